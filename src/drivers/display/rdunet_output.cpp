// Networked RDU driver output: the frame message composer, the transmit buffer and
// the send to every online connection, direct text, the posts and evaluation requests
// that feed the port task, the intensity follow-up and the busy indication.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/display/rdunet_internal.h"
#include "drivers/umd/tsl31_text.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_clock.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "tally/tally_sdr.h"

namespace rdunet {

namespace {

constexpr WORD rdunet_changeover_node = 56;
// Ids up to and including 4096 are accepted. The 0xFFFF that rdu2110e_message_output starts with
// lies above it, so a device that could not be read never qualifies.
constexpr WORD rdunet_id_max = 4096;
constexpr WORD rdunet_flag_frame_id = 0x0200;
// Limit on the direct-text characters waiting in one port's buffer; setup cuts what goes beyond
// it.
constexpr WORD rdunet_direct_text_max = 49;
constexpr WORD rdunet_esc_count = 10;
constexpr DWORD rdunet_message_timeout = 1000;
// Quiet time after an evaluation is queued or taken. The port task sends nothing until it has run
// out or the queue is empty, so a burst of requests is evaluated first.
constexpr LONG rdunet_settle_ms = 20;
constexpr int rdunet_debug_flag_output = 19;

// The global intensity last passed on to the ports; rdu2110e_msg_intensity_update compares against
// it.
WORD rdunet_intensity_seen = 255;

// An SD_RDU_HVFRM device qualifies by its type and id alone, while the two 2110 types also need
// flag 0x0200 before their id counts as a frame id.
bool rdunet_qualifies(SDTYPE type, WORD id, WORD flags) {
  if (id > rdunet_id_max) return false;
  if (type == SD_RDU_HVFRM) return true;
  return (type == SD_RDU_2110NET || type == SD_RDU_2110FRM) && (flags & rdunet_flag_frame_id) != 0;
}

// Besides SDVIDX_NULL, an index whose low twelve bits are all set counts as no device.
bool rdunet_direct_text_active(const DIRECT_TEXT_CTL& t) {
  return t.device != SDVIDX_NULL && (t.device & 0xFFF) != 0xFFF;
}

void rdunet_put(WORD port, const char* s) { rdu2110e_msg_buffer_write(port, s, static_cast<WORD>(std::strlen(s))); }

// Builds one display command: n = 5 with code 'S' gives "%5S".
void rdunet_put_escape(WORD port, unsigned n, char code) {
  char piece[16];
  std::snprintf(piece, sizeof piece, "%%%u%c", n, code);
  rdunet_put(port, piece);
}

void rdunet_put_escapes(WORD port) {
  char esc[rdunet_esc_count];
  std::memset(esc, 0x1B, sizeof esc);
  rdu2110e_msg_buffer_write(port, esc, sizeof esc);
}

// The direct-text phase (cs_direct_text held): TRUE when a direct text runs on the
// port, so that this call sends no frame content.
bool rdunet_direct_text_phase(WORD port, SDVIDX device, WORD id) {
  DIRECT_TEXT_CTL& t = rdu_msg_ctrl[port].rdu_direct_text;
  if (!rdunet_direct_text_active(t)) return false;
  // Another device owns the direct text. TRUE keeps this device's normal text off the port until
  // the owner stops.
  if (t.device != device) return true;
  // The header goes out once per direct text: ten escape bytes, then for id 7 "%7D%2X". Later
  // pieces follow without it.
  if (t.start) {
    t.start = FALSE;
    rdunet_put_escapes(port);
    rdunet_put_escape(port, id, 'D');
    rdunet_put(port, "%2X");
  }
  // Sends what was added since the last call: with get = 0 and put = 5, five characters are
  // written and get moves to 5.
  if (t.get < t.put) {
    const WORD end = t.put < rdunet_direct_text_max ? t.put : rdunet_direct_text_max;
    if (t.get < end) rdu2110e_msg_buffer_write(port, t.text + t.get, static_cast<WORD>(end - t.get));
    t.get = t.put;
  }
  // With everything written, both indexes return to 0 and the next piece has the full room again.
  // A stop is handled after the pending text, so the last characters still go out before the
  // closing escapes. Clearing the device lets normal texts through again, and the global refresh
  // is requested to bring them back.
  if (t.get == t.put) {
    t.get = t.put = 0;
    if (t.stop) {
      t.stop = FALSE;
      t.device = SDVIDX_NULL;
      rdunet_put_escapes(port);
      statdev_id_global_refresh_request();
    }
  }
  return true;
}

}  // namespace

// ---- Transmit buffer and send ----

WORD rdu2110e_msg_buffer_write(WORD port, const char* bytes, WORD length) {
  if (port >= RDUNET_PORTS || length == 0) return 0;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // In simulation the bytes are printed and never stored. The buffer then stays empty, and
  // _rdu2110e_msg_send returns COMERR_OK at once.
  if (rdunet_simulated()) {
    dbg_printf("%.*s", static_cast<int>(length), bytes);
    return 0;
  }
  rdunet_guard tx(c.cs_tx);
  // A piece is stored whole or not at all, and one byte of the buffer stays free. What was stored
  // earlier is kept.
  if (c._tx_put + length > RDUNET_TXBUFFER_SIZE - 1) {
    REPORT_ERROR(RPT_SOFTWARE, "RDUNET tx buffer overflow !");
    return 0;
  }
  std::memcpy(c.txbuffer + c._tx_put, bytes, length);
  c._tx_put += length;
  return length;
}

// Sends the buffered message to every online connection and empties the buffer whatever the
// outcome. An error is returned only when at least one connection was tried and none took the
// message: with two connections of which one fails, that one goes offline and the result is
// COMERR_OK. With no connection to try, the result is also COMERR_OK.
COMERR _rdu2110e_msg_send(WORD port, WORD timeout, int line) {
  (void)line;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // Held for the whole send, so no other writer can add bytes between the first connection's copy
  // and the last one's.
  rdunet_guard tx(c.cs_tx);
  if (c._tx_put == 0) return COMERR_OK;
  COMERR first_error = COMERR_OK;
  bool taken = false;
  bool eligible = false;
  for (WORD i = 0; i < c.socket_count; ++i) {
    RDUNET_SOCKET_COPY& e = c.socket_list[i];
    if (e.objidx == 0xFFFF || e.offline || e.socket == RDUNET_NO_HANDLE) continue;
    eligible = true;
    COMERR rc = COMERR_OK;
    int sent = 0;
    // tcp_send returns in size how much it took, so a partly sent message continues from there:
    // 300 bytes with 200 taken leaves a second call for 100.
    while (sent < c._tx_put) {
      WORD size = static_cast<WORD>(c._tx_put - sent);
      rc = rdunet_seams.tcp_send(e.socket, c.txbuffer + sent, &size, timeout);
      if (rc != COMERR_OK) break;
      // Success with nothing taken would repeat forever, so it is turned into an error that ends
      // the loop.
      if (size == 0) {
        rc = 27;
        break;
      }
      sent += size;
    }
    if (rc != COMERR_OK) {
      // Each failed send while the display is away: a trace of the TCP layer's attempt flag.
      if (rdunet_traced(port) && comtcpip_attempt_traced())
        dbg_printf("\nRDUNET[%02d]: %s : TxErr=0x%02x ", port, c.port_name, static_cast<unsigned>(rc));
      // From here on sends skip this connection, and in the normal state the offline timer starts,
      // which leads to its reinstallation.
      rdu2110e_set_socket_offline(port, i, __LINE__);
      if (first_error == COMERR_OK) first_error = rc;
      if (e.comled_handle != 0xFFFF) _comled_update_zez(e.comled_handle, 1, e.socket, __FILE__, __LINE__);
    } else {
      taken = true;
      // The wait for a heartbeat starts only when none is running. Restarting it on each send
      // would keep a silent display online for as long as messages go out.
      if (e.heartbeat_timer == 0) {
        e.heartbeat_timer = static_cast<LONG>(umd_ms(static_cast<DWORD>(rdu_rx_timeout.load())));
        e.heartbeat_gtick = exec_timer_tick();
      }
      if (e.comled_handle != 0xFFFF)
        _comled_update_zez(e.comled_handle, rdu_background_refresh.load() + 2000u, e.socket, __FILE__, __LINE__);
    }
  }
  c._tx_put = 0;
  if (taken || !eligible) return COMERR_OK;
  return first_error;
}

// Compares the first four bytes without regard to case; anything after them is ignored, and a
// block shorter than four bytes is no heartbeat.
bool rdu2110e_is_heartbeat(const BYTE* block, size_t length) {
  static const char beat[] = "%D%Z";
  if (block == nullptr || length < 4) return false;
  for (size_t i = 0; i < 4; ++i)
    if (std::toupper(block[i]) != beat[i]) return false;
  return true;
}

// Only fills the buffer; the caller has to send it. The port task uses this message as its
// connection probe, and as the background message when null refresh is on.
void rdu2110e_null_message(WORD port) { rdunet_put(port, "%0D%7S %24S %Z"); }

// ---- Composer ----

void rdu2110e_compose_text(WORD port, WORD id, WORD intensity, const char* text, BOOL sync) {
  if (port >= RDUNET_PORTS) return;
  char head[32];
  // Id 12 at intensity 3 gives "%12D%3I". Each text carries the intensity, which is why one
  // message per port is enough to pass on a change of it.
  std::snprintf(head, sizeof head, "%%%uD%%%uI", static_cast<unsigned>(id), static_cast<unsigned>(intensity));
  rdunet_put(port, head);
  rdunet_put(port, "%1S");
  bool has_text = false;
  // Walks the text once: function codes become display commands, other characters are copied. A
  // null text is treated as an empty one.
  for (const char* s = text != nullptr ? text : ""; *s != '\0';) {
    WORD length = 0;
    DWORD n = 0;
    // The number is masked to the range of its command: 33 & 31 gives "%1S". The other codes work
    // the same way with masks 255 and 3.
    if (check_function_text(s, "LIN", TRUE, &length, &n)) {
      rdunet_put_escape(port, n & 31, 'S');
    } else if (check_function_text(s, "AC", TRUE, &length, &n)) {
      rdunet_put_escape(port, n & 255, 'C');
    } else if (check_function_text(s, "AF", TRUE, &length, &n)) {
      rdunet_put_escape(port, n & 3, 'A');
    } else if (check_function_text(s, "AJ", TRUE, &length, &n)) {
      rdunet_put_escape(port, n & 3, 'J');
    } else {
      // A percent sign starts a command, so a literal one is doubled: "50%" goes out as "50%%".
      if (*s == '%')
        rdunet_put(port, "%%");
      else
        rdu2110e_msg_buffer_write(port, s, 1);
      has_text = true;
      ++s;
      continue;
    }
    // A code reported with length 0 still moves on by one character; otherwise the loop would
    // never end.
    s += length != 0 ? length : 1;
  }
  // A text without a visible character, empty or made of codes alone, gets one blank so that the
  // message still has content.
  rdunet_put(port, has_text ? "%0S%Z" : " %0S%Z");
  // Adds the bytes that the task's own heartbeat consists of, so the beat travels with this text
  // instead of in a send of its own.
  if (sync) rdunet_put(port, "%D%Z");
}

// Sends one device's current content: its direct text if that runs on the port, otherwise its
// normal text. A wrong type or id is reported but gives no error code, because the empty buffer
// then sends as COMERR_OK. So a configuration mistake does not drive the port task into a reset;
// only a failed send does.
COMERR rdu2110e_message_output(WORD port, SDVIDX device, BOOL, BOOL sync) {
  if (port >= RDUNET_PORTS) return COMERR_OK;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  SDTYPE type = SD_NULL;
  WORD id = 0xFFFF;
  WORD flags = 0;
  bool direct = false;
  {
    // rdu2110e_direct_text_setup changes the same start, stop and index fields under this lock.
    rdunet_guard dt(c.cs_direct_text);
    {
      STATDEV_READ(r, device);
      if (r.sd != nullptr) {
        type = r.sd->type;
        id = r.sd->id;
        flags = r.sd->flags;
      }
    }
    if (rdunet_qualifies(type, id, flags)) {
      direct = rdunet_direct_text_phase(port, device, id);
    } else if (type != SD_RDU_2110NET && type != SD_RDU_HVNET) {
      char comment[64];
      std::snprintf(comment, sizeof comment, "RDUNET idx %d id %d or type %d error ", static_cast<int>(device), id,
                    static_cast<int>(type));
      REPORT_ERROR(RPT_WARNING, comment);
    }
  }
  if (!direct) {
    char text[sizeof(STATUS_DEVICE::text[1])] = "";
    bool qualifies = false;
    {
      // The device is read again after the direct-text lock is released, so the id and the text
      // sent come from one and the same read.
      STATDEV_READ(r, device);
      if (r.sd != nullptr && rdunet_qualifies(r.sd->type, r.sd->id, r.sd->flags)) {
        qualifies = true;
        id = r.sd->id;
        std::memcpy(text, r.sd->text[1], sizeof text);
        // Ends the copy even if the stored text fills its whole field.
        text[sizeof text - 1] = '\0';
      }
    }
    if (qualifies) {
      if (c.port_intensity != rdu_global_intensity) c.port_intensity = rdu_global_intensity;
      rdu2110e_compose_text(port, id, rdu_global_intensity, text, sync);
    } else if (type != SD_RDU_2110NET && type != SD_RDU_HVNET && type != SD_NULL) {
      char comment[64];
      if (id < rdunet_id_max)
        std::snprintf(comment, sizeof comment, "RDUNET wrong type %d on sdv %d ", static_cast<int>(type),
                      static_cast<int>(device));
      else
        std::snprintf(comment, sizeof comment, "RDUNET id not assigned on sdv %d ", static_cast<int>(device));
      REPORT_ERROR(RPT_WARNING, comment);
    }
  }
  // Runs in every case: it is also what sends the direct-text bytes written above, and it does
  // nothing when the buffer is empty.
  const COMERR rc = _rdu2110e_msg_send(port, rdunet_message_timeout, __LINE__);
  if (rc != COMERR_OK && debug_flag[rdunet_debug_flag_output]) {
    char comment[48];
    std::snprintf(comment, sizeof comment, "RDUNET: message send error %x ", static_cast<unsigned>(rc));
    REPORT_ERROR(RPT_WARNING, comment);
  }
  return rc;
}

// ---- Direct text ----

BOOL rdu2110e_direct_text_setup(SDVIDX device, WORD, const char* text) {
  const WORD port = rdunet_port_of_device(device);
  // A device without a port has nothing to set up, which counts as success.
  if (port == RDUNET_NO_PORT) return TRUE;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  const char* s = text != nullptr ? text : "";
  bool refresh_all = false;
  {
    rdunet_guard dt(c.cs_direct_text);
    DIRECT_TEXT_CTL& t = c.rdu_direct_text;
    // An empty text asks for the end. The stop is carried out later by the direct-text phase,
    // after the characters still waiting.
    if (*s == '\0') {
      if (rdunet_direct_text_active(t)) t.stop = TRUE;
    } else if (std::strcmp(s, "***SSN1") == 0 || std::strcmp(s, "***SSN0") == 0) {
      statdev_flag_global_update(SDFLAG_DIRECT_TEXT, s[6] == '1' ? TRUE : FALSE);
      refresh_all = true;
    } else {
      // Only a change of device raises start; further pieces for the same device are appended
      // without a new header.
      if (t.device != device) {
        t.start = TRUE;
        t.device = device;
      }
      // With 45 characters waiting there is room for 4, so a ten-character piece is cut to its
      // first 4.
      const size_t room = t.put < rdunet_direct_text_max ? rdunet_direct_text_max - t.put : 0;
      const size_t n = std::min(std::strlen(s), room);
      std::memcpy(t.text + t.put, s, n);
      t.put = static_cast<WORD>(t.put + n);
    }
  }
  // The refresh is requested after the direct-text lock has been released.
  if (refresh_all) statdev_text_global_refresh_request();
  statdev_change_post(device, TRUE);
  return TRUE;
}

// ---- Posts ----

void rdu2110e_msg_change_post(SDVIDX device) {
  // Word 2 is read as a port number only once word 0 shows the driver's marker.
  if (rdunet_word(device, 0) != RDUNET_MARKER) {
    if (debug_output_verbosity & 4) dbg_printf("\nRDNET: sdv %d change post failed (1)", static_cast<int>(device));
    return;
  }
  const WORD port = rdunet_word(device, 2);
  if (port >= RDUNET_PORTS) {
    if (debug_output_verbosity & 4) dbg_printf("\nRDNET: sdv %d change post failed (2)", static_cast<int>(device));
    return;
  }
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // An inactive port queues no changes.
  if (c.task_state == TASK_INACTIVE) return;
  {
    // Lock order: direct text before changed list, as in the port task, which takes the port lock
    // ahead of both. Another order could deadlock with it.
    rdunet_guard dt(c.cs_direct_text);
    rdunet_guard ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[RDUNET_USER_CHANGED], device, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    // Counts posts, whatever queueSDV_after answers; the task sets it back to 0 when the list is
    // empty.
    ++c.changed_rdu_count;
    rdu2110e_changed_bit(port, true);
    const WORD background = rdu_background_refresh.load();
    // Holds the background send back after a change by half the background interval, but at least
    // 1000 ms: an interval of 2001 gives 1000, one of 5000 gives 2500.
    c.rdu_holdoff_time = static_cast<LONG>(umd_ms(background < 2002 ? 1000u : background / 2u));
  }
  // Wakes the task after the locks are released, so it does not run straight into them.
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void rdu2110e_msg_new_post(SDVIDX device) {
  // Takes the same checks as a change post, but not the task state: a new device is queued on an
  // inactive port too.
  if (rdunet_word(device, 0) != RDUNET_MARKER) {
    if (debug_output_verbosity & 4) dbg_printf("\nRDUNET: sdv %d new-rdu post failed (1)", static_cast<int>(device));
    return;
  }
  const WORD port = rdunet_word(device, 2);
  if (port >= RDUNET_PORTS) {
    if (debug_output_verbosity & 4) dbg_printf("\nRDUNET: sdv %d new-rdu post failed (2)", static_cast<int>(device));
    return;
  }
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  {
    rdunet_guard g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[RDUNET_USER_NEW], device, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

// ---- Evaluation ----

BOOL rdu2110e_evaluation_queue_insert(WORD port, SDVIDX device) {
  // TRUE means the device was newly queued, and each such entry restarts the settle time. The port
  // number is not checked here, so the caller must pass a valid one.
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  rdunet_guard g(c.cs_evaluate);
  const BOOL queued = queueSDV_after(c.sdv_queue_user[RDUNET_USER_EVALUATE], device, c.eval_queueSDV.end,
                                     &c.eval_queueSDV.start, &c.eval_queueSDV.end);
  if (queued) {
    c.rdu_evaluation_gtick = exec_timer_tick();
    c.rdu_evaluation_time = static_cast<LONG>(umd_ms(rdunet_settle_ms));
  }
  return queued;
}

// Takes the oldest waiting device; FALSE when the queue is empty. The settle time restarts in
// either case. With a null device pointer the entry is still removed.
BOOL rdu2110e_evaluation_queue_extract(WORD port, SDVIDX* device) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  rdunet_guard g(c.cs_evaluate);
  c.rdu_evaluation_gtick = exec_timer_tick();
  c.rdu_evaluation_time = static_cast<LONG>(umd_ms(rdunet_settle_ms));
  const SDVIDX taken = umd_list_take(c.sdv_queue_user[RDUNET_USER_EVALUATE], &c.eval_queueSDV);
  if (taken == SDVIDX_NULL) return FALSE;
  c.rdu_evaluation_gtick = exec_timer_tick();
  c.rdu_evaluation_time = static_cast<LONG>(umd_ms(rdunet_settle_ms));
  if (device != nullptr) *device = taken;
  return TRUE;
}

// TRUE means the caller need do nothing more, even where nothing was queued: on the inactive
// changeover side or without a task. FALSE means the device has no port or its port is not in the
// normal state.
BOOL _rdu2110e_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX device, const char* file, int line) {
  const WORD port = rdunet_port_of_device(device);
  if (port == RDUNET_NO_PORT) return FALSE;
  if (!umd_hooks.xover_local_active2(rdunet_changeover_node, FALSE)) return TRUE;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  if (c.task_state != TASK_NORMAL) {
    if (debug_output_verbosity & 4)
      dbg_printf("\nRDUNET evaluate request aborted (device not ready) sdv=%d (%s-%d) ", static_cast<int>(device),
                 file != nullptr ? file : "", line);
    return FALSE;
  }
  const TASKHDL task = c.task_no;
  if (task == TASK_NONE) return TRUE;
  // The device is queued before the message goes out, so the task finds it on waking. The body
  // stays blank because the device travels in the queue.
  if (rdu2110e_evaluation_queue_insert(port, device)) {
    char body[RDUNET_NAME_SIZE] = {};
    exec_message_send(task, EXECMSG_DEVICE_UPDATE, body, sizeof body);
    exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  }
  return TRUE;
}

// A result of 0 from __tally_single ends the call, with no change post and no tally update.
void rdu2110e_msg_single_evaluate(WORD, SDVIDX device) {
  if (__tally_single(device, &rdu2110e_unit, __FILE__, __LINE__) == 0) return;
  rdu2110e_msg_change_post(device);
  tally_sdr_update_request(device);
}

void rdu2110e_msg_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { umd_change_all(rdu_msg_ctrl, RDUNET_PORTS); }

void rdu2110e_msg_evaluate(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // umd_evaluation_take is called first, so it has its effect even when tally_queue_logic_enable
  // then ends the call.
  if (!umd_evaluation_take(c) || tally_queue_logic_enable) return;
  RdunetPortLock lock(port);
  umd_devices_walk(c.sdv_queue_user[RDUNET_USER_DEVICES], c.device_list,
                   [&](SDVIDX device) { rdu2110e_msg_single_evaluate(port, device); });
}

WORD rdu2110e_get_pport(SDVIDX device) { return rdunet_port_of_device(device); }

// Handed to __tally_single together with a device index, so the tally code reaches a display
// through these functions.
const UNIT_SDV rdu2110e_unit = {
    .type = EXP_STATDEV,
    .get_name = statdev_get_name,
    .get_size = statdev_get_size,
    .get_id = statdev_get_id,
    .get_model = [](SDVIDX index) -> int { return statdev_get_model(index); },
    .get_pport = rdu2110e_get_pport,
    .get_port_idx = statdev_get_port_idx,
    .get_variable_handle = statdev_get_variable_handle,
    .clock_assignment_setup = statdev_clock_assignment_setup,
    .clock_assignment_check = [](SDVIDX) {},
    .cmdvar_event = statdev_cmdvar_event,
};

// ---- Intensity and busy ----

void rdu2110e_msg_global_port_change() {
  // Posts the first device of each port. Its message carries the global intensity, so the port's
  // other displays need no post. The device is looked up under the port lock and posted after its
  // release.
  for (WORD p = 0; p < RDUNET_PORTS; ++p) {
    RDUNET_CTRL& c = rdu_msg_ctrl[p];
    SDVIDX first = SDVIDX_NULL;
    {
      RdunetPortLock lock(p);
      if (c.device_list.start != RDUNET_NO_NODE)
        queueSDV_forward(c.sdv_queue_user[RDUNET_USER_DEVICES], &first, c.device_list.start);
    }
    if (first != SDVIDX_NULL) rdu2110e_msg_change_post(first);
  }
}

void rdu2110e_msg_intensity_update() {
  if (rdu_global_intensity == rdunet_intensity_seen) return;
  rdu2110e_msg_global_port_change();
  rdunet_intensity_seen = rdu_global_intensity;
}

// Busy as long as any word of changed_rdu_port is nonzero.
BOOL rdu2110e_msg_busy() {
  for (const auto& w : changed_rdu_port)
    if (w.load() != 0) return TRUE;
  return FALSE;
}

}  // namespace rdunet

namespace rdunet {

// The table through which the driver is called. The same busy test answers both report_busy and
// release_busy.
const DRIVER_DESC rdu2110e_driver = {
    .name = "RDU2110E",
    .eval_form = SD_EVAL_TRACED,
    .traced_evaluation_request = _rdu2110e_evaluation_request,
    .change_post = rdu2110e_msg_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdu2110e_direct_text_setup,
    .prelock = rdu2110e_msg_prelock,
    .port_name_extract = rdu2110net_port_name_extract,
    .frame_interface_no = rdu2110e_frame_interface_no,
    .intensity_update = rdu2110e_msg_intensity_update,
    .report_busy = rdu2110e_msg_busy,
    .release_busy = rdu2110e_msg_busy,
    .new_device = rdu2110e_msg_new_device,
};

}  // namespace rdunet
