// The unit network's frame, sending primitives, transmit pass and receive dispatch
// (see vidiru_conn.h).
#include <cctype>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_status.h"
#include "net/rdevice.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_time.h"
#include "net/vidiru_var.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_text.h"
#include "system/option_globals.h"
#include "system/watchdog.h"

VIDIRU_PASS_OPS vidiru_pass_ops = {
    .dimsg_execute = vidiru_dimsg_update_execute,
    .xpt_execute = vidiru_xpt_update_execute,
    .msg_execute = vidiru_msg_update_execute,
    .sdr_execute = vidiru_sdr_update_execute,
    .xpt_refresh = vidiru_xpt_update_refresh,
    .xpt_background_refresh = vidiru_xpt_background_refresh,
    .signal_refresh = vidiru_signal_update_refresh,
    .sdr_refresh = vidiru_sdr_update_refresh,
    .output_request_refresh = vidiru_output_request_refresh,
    .file_transfer = cfg_file_transfer,
};
WORD vidiru_debug_channel = 255;
BOOL vidiru_debug_dump = FALSE;

namespace {

std::mutex vidiru_proc_cs_debug;  // keeps message dumps of different tasks apart

bool vidiru_proc_valid(WORD node) { return node < VIDIRU_NODES; }

void count(VIDIRU_EVENT_ROW row, WORD node) {
  if (vidiru_proc_valid(node)) ++vidiru_event[row][node];
}

LONG vidiru_proc_elapsed_since(LONG* stamp) {
  const DWORD now = vidiru_time.now_ms();
  const auto elapsed = static_cast<LONG>(now - static_cast<DWORD>(*stamp));
  *stamp = static_cast<LONG>(now);
  return elapsed;
}

// The first four characters of a message, for the debug console.
void keep_text(char* dst, const char* message, WORD length) {
  const WORD n = length < 4 ? length : 4;
  for (WORD i = 0; i < n; ++i) dst[i] = isprint(static_cast<unsigned char>(message[i])) ? message[i] : '.';
  dst[n] = '\0';
}

bool starts(const char* message, WORD length, const char* text, WORD n) {
  return length >= n && memcmp(message, text, n) == 0;
}

bool dump_selected(WORD node) {
  return vidiru_debug_dump && (vidiru_debug_channel == 255 || vidiru_debug_channel == node);
}

// A node's transmit failure: the connection goes and the node starts over.
void tx_failure(WORD node, int line) {
  VIDIRU_NODE& n = vidiru_node[node];
  WORD socket;
  {
    VIDIRU_NODE_LOCK guard(n);
    socket = n.txhdlr.socket;
    n.txhdlr.socket = VIDIRU_NO_SOCKET;
    n.state = NDS_RESET;
  }
  if (socket != VIDIRU_NO_SOCKET) vidiru_socket_remove(socket);
  dbg_printf("\n%08lx: txfail line-%d - removing txsocket", static_cast<unsigned long>(n.cur_ip_address), line);
}

COMERR vidiru_proc_send_text(WORD socket, WORD node, const char* text, DWORD timeout = VIDIRU_SEND_TIMEOUT) {
  char frame[32];
  const size_t n = strnlen(text, sizeof frame - 2);
  memcpy(frame, text, n);
  frame[n] = VIDIRU_ETX;
  return vidiru_send_message(socket, node, frame, static_cast<WORD>(n + 1), timeout);
}

bool configuring() { return QMXcona_configuring() != FALSE; }
bool loading() { return cfg_file_startup || cfgbuf_startup; }

// Outcome of a refresh step: TRUE when the step failed (a transmit failure).
bool refresh_outcome(WORD result, std::atomic<bool>* flag, void (*reset_cursor)(TX_WORKSPACE*), TX_WORKSPACE* ws) {
  if (result == 0) return false;
  if (result & VIDIRU_REFRESH_DONE) {
    if (flag) *flag = false;
    reset_cursor(ws);
    return false;
  }
  return true;
}

}  // namespace

// ---- Debug events ----

void vidiru_debug_path(VIDIRU_PATH path, WORD qmxnode) {
  if (!vidiru_proc_valid(qmxnode) || path >= VIDIRU_DEBUG_PERMITTED) return;
  if (vidiru_debug_channel != 255 && vidiru_debug_channel != qmxnode) return;
  ++vidiru_debug_event[path];
}

void vidiru_debug_node_state(WORD qmxnode) {
  if (!vidiru_proc_valid(qmxnode)) return;
  const VIDIRU_NODE& n = vidiru_node[qmxnode];
  vidiru_debug_event[VIDIRU_DEBUG_PERMITTED + qmxnode % 16] = n.cfg_transfer_permitted ? 1 : 0;
  vidiru_debug_event[VIDIRU_DEBUG_STATE + qmxnode % 16] = static_cast<BYTE>(n.state);
}

// ---- Sending ----

COMERR _vidiru_send_message(WORD socket, WORD qmxnode, const char* message, WORD message_length, DWORD timeout,
                            const char* cfile, int line) {
  if (!TCPIP_installed) return 0;
  if (socket == VIDIRU_NO_SOCKET) {
    _report_error(RPT_SOFTWARE, "tx with null socket", cfile, line, FALSE, FALSE);
    return 0;
  }
  count(VEV_MSG_TX, qmxnode);
  if (dump_selected(qmxnode)) {
    std::lock_guard<std::mutex> guard(vidiru_proc_cs_debug);
    dbg_printf("\nTO   %02d:%08lx ", vidiru_proc_valid(qmxnode) ? vidiru_node[qmxnode].id : 0,
               static_cast<unsigned long>(vidiru_proc_valid(qmxnode) ? vidiru_node[qmxnode].cur_ip_address : 0));
    for (WORD i = 0; i < message_length; ++i)
      dbg_printf(message[i] == '\0' ? "<0>" : "%c", message[i] == VIDIRU_ETX ? '|' : message[i]);
  }
  bool garbage = false;
  for (WORD i = 0; i < message_length; ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (!isprint(c) && c != VIDIRU_ETX && c != 0) garbage = true;
  }
  if (garbage) {
    _report_error(RPT_SOFTWARE, "vidiru garbage message sent", cfile, line, FALSE, FALSE);
    std::lock_guard<std::mutex> guard(vidiru_proc_cs_debug);
    dbg_printf("\nTX GARBAGE: (length=%03d) line %ld\n", message_length, static_cast<long>(line));
    for (WORD i = 0; i < message_length; ++i) {
      const auto c = static_cast<unsigned char>(message[i]);
      if (isprint(c) || c == VIDIRU_ETX)
        dbg_printf("%c", c);
      else
        dbg_printf("[%02x]", c);
      if ((i + 1) % 60 == 0) dbg_printf("\n");
    }
  }
  if (vidiru_proc_valid(qmxnode)) keep_text(vidiru_msg_tx_dspy[qmxnode], message, message_length);
  WORD sent = message_length;
  COMERR result = _TCPIPSendBuffer(socket, reinterpret_cast<const BYTE*>(message), &sent, timeout, FALSE, cfile, line);
  WORD total = sent;
  while (result == 0 && total < message_length) {
    WORD more = static_cast<WORD>(message_length - total);
    result = _TCPIPSendBuffer(socket, nullptr, &more, timeout, FALSE, cfile, line);
    total = static_cast<WORD>(total + more);
    if (more == 0 && result == 0) break;  // the layer made no progress: stop rather than spin
  }
  if (result != 0)
    dbg_printf("\nTCPIPSendBuffer() timeout %lu IP %08lx code %lu ", static_cast<unsigned long>(timeout),
               static_cast<unsigned long>(vidiru_proc_valid(qmxnode) ? vidiru_node[qmxnode].cur_ip_address : 0),
               static_cast<unsigned long>(result));
  return result;
}

COMERR _vidiru_write_txbuffer(WORD socket, WORD qmxnode, const char* message, WORD message_length, DWORD timeout,
                              BOOL* flushed, const char* cfile, int line) {
  if (!vidiru_proc_valid(qmxnode)) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0;
  }
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  if (socket != n.txhdlr.socket || timeout != VIDIRU_SEND_TIMEOUT) _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
  if (flushed) *flushed = FALSE;
  if (n.txmsg_put > VIDIRU_TXBUFFER_BYTES) {
    // A count past the buffer: flushing it would send bytes from beyond the buffer.
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    n.txmsg_put = 0;
    return 0;
  }
  COMERR result = 0;
  if (!message) {
    if (n.txmsg_put == 0) return 0;
    result = _vidiru_send_message(socket, qmxnode, reinterpret_cast<const char*>(n.txmsg_buffer), n.txmsg_put, timeout,
                                  cfile, line);
    n.txmsg_put = 0;
    if (flushed) *flushed = TRUE;
    return result;
  }
  if (n.txmsg_put + message_length > VIDIRU_TXBUFFER_BYTES && n.txmsg_put > 0) {
    result = _vidiru_send_message(socket, qmxnode, reinterpret_cast<const char*>(n.txmsg_buffer), n.txmsg_put, timeout,
                                  cfile, line);
    n.txmsg_put = 0;
    if (flushed) *flushed = TRUE;
  }
  if (n.txmsg_put >= VIDIRU_TXBUFFER_BYTES || n.txmsg_put + message_length > VIDIRU_TXBUFFER_BYTES) {
    // No message of this network is longer than the buffer: a caller broke that.
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return result;
  }
  memcpy(n.txmsg_buffer + n.txmsg_put, message, message_length);
  n.txmsg_put = static_cast<WORD>(n.txmsg_put + message_length);
  return result;
}

COMERR vidiru_send_txbuffer(WORD socket, WORD qmxnode) {
  if (!vidiru_proc_valid(qmxnode)) return 0;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  if (socket != n.txhdlr.socket) REPORT_ERROR(RPT_FATAL, "");
  if (n.txmsg_put == 0) return 0;
  vidiru_send_message(socket, qmxnode, reinterpret_cast<const char*>(n.txmsg_buffer), n.txmsg_put,
                      VIDIRU_SEND_TIMEOUT);
  n.txmsg_put = 0;
  return 0;
}

// ---- Transmit pass ----

void vidiru_transmit_refresh_restart(WORD qmxnode, TX_WORKSPACE* ws) {
  if (!vidiru_proc_valid(qmxnode) || !ws) return;
  ws->output_index = 0;
  ws->statdev_index = 0;
  ws->signal_index = 0;
  VIDIRU_REQUEST_FLAG& f = vidiru_node[qmxnode].request_flag;
  f.orq = f.xpt = f.sig = f.sdr = true;
}

void _vidiru_transmit_process_restart(WORD qmxnode, CFGTFR_HOOK* hook, TX_WORKSPACE* ws, int line) {
  if (!vidiru_proc_valid(qmxnode) || !hook || !ws) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  n.request_flag.orq = n.request_flag.xpt = n.request_flag.sig = n.request_flag.sdr = true;
  n.cfg_transfer_done = FALSE;
  n.cfg_transfer_permitted = FALSE;
  const auto now = static_cast<LONG>(vidiru_time.now_ms());
  hook->fnc = qmxmsg_dummy_hook;
  hook->elapsed = 0;
  hook->qmxnode = qmxnode;
  hook->gtick = now;
  *ws = {};
  ws->cfg_mtype = CFG_TRANSFER_START;
  ws->transfer_delay = 20000;
  ws->gtick = now;
  ws->console_wait_gtick = ws->null_message_gtick = ws->console_message_gtick = now;
  dbg_printf("\nqmxnet transmit process restart %08lx line-%d ", static_cast<unsigned long>(n.cur_ip_address), line);
}

void qmxmsg_dummy_hook(CFGTFR_HOOK* hook) {
  if (!hook || !vidiru_proc_valid(hook->qmxnode)) return;
  hook->elapsed += vidiru_proc_elapsed_since(&hook->gtick);
  if (hook->elapsed < 1000) return;
  vidiru_proc_send_text(vidiru_node[hook->qmxnode].txhdlr.socket, hook->qmxnode, "ZNULL");
  hook->elapsed = 0;
}

BOOL vidiru_transmit_process(WORD qmxnode, CFGTFR_HOOK* hook, TX_WORKSPACE* ws, DWORD* call_interval) {
  static DWORD unused_interval;
  if (!call_interval) call_interval = &unused_interval;
  *call_interval = 1000;
  if (!vidiru_proc_valid(qmxnode) || !hook || !ws) return FALSE;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  VIDIRU_REQUEST_FLAG& f = n.request_flag;
  {
    VIDIRU_NODE_LOCK guard(n);
    vidiru_debug_node_state(qmxnode);
  }
  if (n.txhdlr.socket == VIDIRU_NO_SOCKET) {
    n.reply_request = 0;
    return FALSE;
  }
  vidiru_debug_path(VPATH_PASS, qmxnode);
  // Liveness probes: up to reply_request hellos 500 ms apart until something arrives.
  while (n.reply_request > 0) {
    vidiru_proc_send_text(n.txhdlr.socket, qmxnode, "ZHELLO?");
    vidiru_debug_path(VPATH_PROBE, qmxnode);
    vidiru_time.wait_ms(500);
    WORD dropped = VIDIRU_NO_SOCKET;
    {
      VIDIRU_NODE_LOCK guard(n);
      if (n.reply_request < 0) {
        n.reply_request = 0;
      } else if (--n.reply_request == 0) {
        dbg_printf("\n%08lx: timeout on reply request: ", static_cast<unsigned long>(n.cur_ip_address));
        dropped = n.txhdlr.socket;
        n.txhdlr.socket = VIDIRU_NO_SOCKET;
        n.state = NDS_RESET;
      }
    }
    if (dropped != VIDIRU_NO_SOCKET) vidiru_socket_remove(dropped);
  }
  const WORD socket = n.txhdlr.socket;
  if (socket == VIDIRU_NO_SOCKET) return FALSE;
  if (f.rst.exchange(false)) vidiru_transmit_refresh_restart(qmxnode, ws);

  char buffer[VIDIRU_RX_BUFFER_BYTES];
  bool item = true;
  bool failed = false;
  int fail_line = 0;
  auto fail = [&](int line) {
    failed = true;
    fail_line = line;
  };
  WORD length = 0;
  if (f.hlo) {
    vidiru_debug_path(VPATH_HELLO_REPLY, qmxnode);
    if (vidiru_proc_send_text(socket, qmxnode, "ZHELLO!")) fail(__LINE__);
    f.hlo = false;
  } else if ((length = vidiru_pass_ops.dimsg_execute(qmxnode, buffer, sizeof buffer)) != 0) {
    vidiru_debug_path(VPATH_DIMSG, qmxnode);
    if (vidiru_write_txbuffer(socket, qmxnode, buffer, length, VIDIRU_SEND_TIMEOUT, nullptr)) fail(__LINE__);
  } else if ((length = vidiru_pass_ops.xpt_execute(qmxnode, buffer, sizeof buffer)) != 0) {
    vidiru_debug_path(VPATH_XPT, qmxnode);
    // While the console configures, reports gather until the buffer fills. Otherwise
    // the report goes now, after what the buffer holds: sent on its own it would
    // overtake the address messages taken before it.
    COMERR r = vidiru_write_txbuffer(socket, qmxnode, buffer, length, VIDIRU_SEND_TIMEOUT, nullptr);
    if (r == 0 && !configuring()) r = vidiru_write_txbuffer(socket, qmxnode, nullptr, 0, VIDIRU_SEND_TIMEOUT, nullptr);
    if (r) fail(__LINE__);
  } else if (n.console_detected > 0) {
    vidiru_debug_path(VPATH_CONSOLE, qmxnode);
    if (QMXcona_online()) {
      if (vidiru_proc_send_text(socket, qmxnode, configuring() ? "ZCONSOL2" : "ZCONSOL1")) fail(__LINE__);
    }
    vidiru_proc_elapsed_since(&ws->console_message_gtick);
    ws->console_message_check = 0;
    --n.console_detected;
  } else {
    ws->null_message_delay += vidiru_proc_elapsed_since(&ws->null_message_gtick);
    const bool partner = vidiru_partner(qmxnode) != FALSE;
    const bool active = xover_local_active(qmxnode) != FALSE;
    if (ws->null_message_delay < vidiru_txrate) {
      if (f.xpt && !loading() && !configuring()) {
        vidiru_debug_path(VPATH_XPT_REFRESH, qmxnode);
        if (!active || (partner && !vidiru_backup_xpt_update_enable)) f.xpt = false;
        if (f.xpt && refresh_outcome(vidiru_pass_ops.xpt_refresh(qmxnode, &ws->output_index), &f.xpt,
                                     [](TX_WORKSPACE* w) { w->output_index = 0; }, ws))
          fail(__LINE__);
      } else if (vidiru_orq_enable && f.orq && !loading() && !configuring() && active) {
        vidiru_debug_path(VPATH_ORQ_REFRESH, qmxnode);
        if (partner)
          f.orq = false;
        else if (refresh_outcome(vidiru_pass_ops.output_request_refresh(qmxnode, &ws->output_index), &f.orq,
                                 [](TX_WORKSPACE* w) { w->output_index = 0; }, ws))
          fail(__LINE__);
      } else if (f.sig && !loading() && !configuring()) {
        vidiru_debug_path(VPATH_SIG_REFRESH, qmxnode);
        if (!active || (partner && !vidiru_backup_xpt_update_enable))
          f.sig = false;
        else if (refresh_outcome(vidiru_pass_ops.signal_refresh(qmxnode, &ws->signal_index), &f.sig,
                                 [](TX_WORKSPACE* w) { w->signal_index = 0; }, ws))
          fail(__LINE__);
      } else if (f.sdr && n.console_online && !loading() && !configuring()) {
        vidiru_debug_path(VPATH_SDR_REFRESH, qmxnode);
        if (!active || partner)
          f.sdr = false;
        else if (refresh_outcome(vidiru_pass_ops.sdr_refresh(qmxnode, &ws->statdev_index), &f.sdr,
                                 [](TX_WORKSPACE* w) { w->statdev_index = 0; }, ws))
          fail(__LINE__);
      } else {
        // The hold-off before a record-file transfer may begin.
        if (ws->transfer_delay > 0) {
          const LONG elapsed = vidiru_proc_elapsed_since(&ws->gtick);
          if (QMXcona_online()) {
            if (configuring()) {
              ws->transfer_delay = 0;
              dbg_printf("\nqmxnet config file transfer timer cleared");
            } else {
              ws->console_wait += vidiru_proc_elapsed_since(&ws->console_wait_gtick);
              ws->transfer_delay = ws->console_wait < 30000 ? 10000 : 0;
            }
          } else {
            ws->transfer_delay -= elapsed;
            if (ws->transfer_delay <= 1) {
              ws->transfer_delay = 0;
              dbg_printf("\nqmxnet config file transfer delay done");
            }
          }
        }
        item = false;
        if (n.cfg_transfer_permitted) {
          if ((length = vidiru_pass_ops.msg_execute(qmxnode, buffer, sizeof buffer)) != 0) {
            item = true;
            vidiru_debug_path(VPATH_GENERAL, qmxnode);
            if (vidiru_write_txbuffer(socket, qmxnode, buffer, length, VIDIRU_SEND_TIMEOUT, nullptr)) fail(__LINE__);
          } else if ((length = vidiru_pass_ops.sdr_execute(qmxnode, buffer, sizeof buffer)) != 0) {
            item = true;
            vidiru_debug_path(VPATH_SDR, qmxnode);
            if (vidiru_write_txbuffer(socket, qmxnode, buffer, length, VIDIRU_SEND_TIMEOUT, nullptr)) fail(__LINE__);
          } else if (!n.cfg_transfer_done && (cfg_transfer_enable & CFGT_BKP) && !cfg_file_startup &&
                     ws->transfer_delay == 0 && !cfgbuf_busy()) {
            if (partner && (xover_present() || xover_local_master()) && active && !configuring()) {
              item = true;
              vidiru_debug_path(VPATH_TRANSFER, qmxnode);
              WORD got = sizeof buffer;
              if (!vidiru_pass_ops.file_transfer(buffer, &got, &ws->cfg_mtype, &ws->cfg_record_no, hook)) {
                n.cfg_transfer_done = TRUE;
                ws->cfg_mtype = CFG_TRANSFER_START;
              }
              if (got > sizeof buffer) REPORT_ERROR(RPT_FATAL, "");
              vidiru_time.wait_ms(50);
              if (got == 0) {
                REPORT_ERROR(RPT_INFO, "zero-length message");
              } else {
                if (got + 1 < static_cast<WORD>(sizeof buffer)) buffer[got++] = VIDIRU_ETX;
                count(VEV_SR_TX, qmxnode);
                BOOL flushed = FALSE;
                if (vidiru_write_txbuffer(socket, qmxnode, buffer, got, VIDIRU_SEND_TIMEOUT, &flushed)) fail(__LINE__);
                if (!flushed) *call_interval = 1;
              }
              if (n.cfg_transfer_done) {
                dbg_printf("\nsending xfer_done");
                if (vidiru_send_txbuffer(socket, qmxnode) || vidiru_proc_send_text(socket, qmxnode, "ZXFERD")) fail(__LINE__);
              }
            } else {
              ws->cfg_mtype = CFG_TRANSFER_START;
            }
          }
        }
      }
    } else {
      // The null period: a status message, alternating console state and run state.
      ws->null_message_delay = 0;
      vidiru_debug_path(VPATH_NULL_PERIOD, qmxnode);
      f.con = (f.con + 1) % 2;
      if (!f.xpt && !loading() && !configuring()) {
        if (refresh_outcome(vidiru_pass_ops.xpt_background_refresh(qmxnode, &ws->output_index), nullptr,
                            [](TX_WORKSPACE* w) { w->output_index = 0; }, ws))
          fail(__LINE__);
      }
      vidiru_output_request_transmit();
      const char* status;
      if (f.con == 0) {
        status = !QMXcona_online() ? "ZCONSOL0" : configuring() ? "ZCONSOL2" : "ZCONSOL1";
        vidiru_proc_elapsed_since(&ws->console_message_gtick);
        ws->console_message_check = 0;
      } else {
        status = cfg_file_startup ? "ZSTARTING" : "ZRUNNING";
      }
      count(VEV_NULLMSG_TX, qmxnode);
      if (!failed && vidiru_proc_send_text(socket, qmxnode, status)) fail(__LINE__);
    }
  }
  if (failed) {
    vidiru_debug_path(VPATH_TX_FAIL, qmxnode);
    tx_failure(qmxnode, fail_line);
    return TRUE;
  }
  if (!item) vidiru_debug_path(VPATH_IDLE, qmxnode);
  if (item)
    vidiru_post_tx_task(qmxnode);
  else if (!configuring())
    vidiru_send_txbuffer(socket, qmxnode);
  return TRUE;
}

void vidiru_queue_check(const char* str, WORD qmxnode, WORD* start, WORD* end, WORD* queue_count) {
  if (!vidiru_proc_valid(qmxnode) || !start || !end || !queue_count) return;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  // The queue head is a QUEUE_START of the node's record: start and end side by side.
  auto* queue = reinterpret_cast<QUEUE_START*>(start);
  auto drop = [&](int which) {
    if (*queue_count == 0) {
      REPORT_ERROR(RPT_SOFTWARE, "Bad queue count");
      return;
    }
    if (!vidiru_queue_drop_oldest(qmxnode, queue)) return;
    --*queue_count;
    dbg_printf("\nqmxnet ip %08lx msg dropped from long %s queue (%d) (cnt=%d state=%d) ",
               static_cast<unsigned long>(n.cur_ip_address), str ? str : "", which, *queue_count,
               static_cast<int>(n.state));
  };
  if (n.state == NDS_RUN) {
    if (*queue_count > VIDIRU_QUEUE_LIMIT) drop(1);
    n.offline_timer = 0;
    n.offline_timer_gtick = static_cast<LONG>(vidiru_time.now_ms());
  } else if (n.offline_timer < VIDIRU_OFFLINE_LIMIT_MS) {
    n.offline_timer += vidiru_proc_elapsed_since(&n.offline_timer_gtick);
  } else {
    drop(2);
  }
}

// ---- Receiving ----

WORD vidiru_receive_bytes(WORD qmxnode, VIDIRU_RX_ASSEMBLY* rx, const BYTE* data, WORD length) {
  if (!vidiru_proc_valid(qmxnode) || !rx || !data) return 0;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  WORD recognised = 0;
  for (WORD i = 0; i < length; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c != VIDIRU_ETX) {
      rx->buffer[rx->put++] = c;
      if (rx->put < sizeof rx->buffer) continue;
      // No ETX within the buffer: the rest of this read goes, assembly starts over.
      REPORT_ERROR(RPT_SOFTWARE, "local tcpip buffer overrun");
      {
        std::lock_guard<std::mutex> guard(vidiru_proc_cs_debug);
        dbg_printf("\nBUFOVR %08lx (%u bytes of the read dropped)", static_cast<unsigned long>(n.cur_ip_address),
                   static_cast<unsigned>(length - i - 1));
      }
      rx->put = 0;
      break;
    }
    const WORD message_length = rx->put;
    rx->put = 0;
    if (n.comled_handle != 0xFFFF) _comled_update(n.comled_handle, static_cast<DWORD>(vidiru_txrate + 1000), __FILE__, __LINE__);
    if (message_length == 0) continue;
    recognised = static_cast<WORD>(recognised + vidiru_receive_message(qmxnode, rx->buffer, message_length));
  }
  return recognised;
}

WORD vidiru_receive_message(WORD qmxnode, const char* message, WORD length) {
  if (!vidiru_proc_valid(qmxnode) || !message || length == 0) return 0;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  keep_text(vidiru_msg_rx_dspy[qmxnode], message, length);
  vidiru_debug_path(VPATH_RECEIVED, qmxnode);
  WORD recognised = 1;
  if (length == 5 && starts(message, length, "ZKILL", 5)) {
    dbg_printf("kill message received ");
    vidiru_local_netdevice_shutdown();
    VIDIRU_NODE_LOCK guard(n);
    n.state = NDS_SHUTDOWN;
  } else if (length == 5 && starts(message, length, "ZGONE", 5)) {
    dbg_printf("dead message received ");
    n.request_flag.ded = true;
    {
      VIDIRU_NODE_LOCK guard(n);
      n.state = NDS_SHUTDOWN;
    }
    vidiru_post_tx_task(qmxnode);
  } else if (starts(message, length, "ZERASE", 6)) {
    dbg_printf("erase message received ");
    if (length >= 14) {
      char hex[9];
      memcpy(hex, message + 6, 8);
      hex[8] = '\0';
      const WORD erased = vidiru_node_find_str(hex);
      if (vidiru_proc_valid(erased)) vidiru_node[erased].request_flag.ers = true;
    }
  } else if (starts(message, length, "ZCLNTCFG?", 9)) {
    REPORT_ERROR(RPT_SOFTWARE, "unexpected client config request");
    recognised = 0;
  } else {
    recognised = vidiru_receive_process(qmxnode, message, length);
  }
  if (recognised) {
    VIDIRU_NODE_LOCK guard(n);
    n.reply_request = -1;
  } else {
    dbg_printf("\n%08lx: unknown message rx'd leng=%d [%.*s]", static_cast<unsigned long>(n.cur_ip_address), length,
               static_cast<int>(length), message);
  }
  return recognised;
}

WORD vidiru_receive_process(WORD qmxnode, const char* local_buffer, WORD message_length) {
  if (!vidiru_proc_valid(qmxnode) || !local_buffer) return 0;
  VIDIRU_NODE& n = vidiru_node[qmxnode];
  VIDIRU_REQUEST_FLAG& f = n.request_flag;
  if (QMXcona_online()) {
    if (configuring()) {
      n.console_configuring = TRUE;
    } else if (n.console_configuring) {
      n.console_configuring = FALSE;
      f.rst = true;  // the upload has ended: the node gets full refreshes
    }
  }
  const char* m = local_buffer;
  const WORD len = message_length;
  if (starts(m, len, "ZHELLO?", 7)) {
    f.hlo = true;
  } else if (starts(m, len, "ZHELLO!", 7)) {
  } else if (starts(m, len, "ZXFERD", 6)) {
    std_printf("\ngot xfer_done");
    n.cfg_transfer_done = TRUE;
    xover_toggle_enable(1, TRUE);
  } else if (starts(m, len, "ZCONSOL1", 8)) {
    count(VEV_NULLMSG_RX, qmxnode);
    n.console_online = TRUE;
    xover_master_event(XME_REMOTE_CONSOLE_ONLINE);
    if (n.console_configuring) {
      f.rst = true;
      n.console_configuring = FALSE;
    }
  } else if (starts(m, len, "ZCONSOL2", 8)) {
    count(VEV_NULLMSG_RX, qmxnode);
    n.console_online = n.console_configuring = TRUE;
  } else if (starts(m, len, "ZCONSOL0", 8)) {
    count(VEV_NULLMSG_RX, qmxnode);
    xover_master_event(XME_IDLE);
    if (n.console_configuring) {
      f.rst = true;
      n.console_configuring = FALSE;
    }
    n.console_online = FALSE;
  } else if (starts(m, len, "ZRUNNING", 8)) {
    count(VEV_NULLMSG_RX, qmxnode);
    if (!n.cfg_transfer_permitted) {
      n.cfg_transfer_done = FALSE;
      std_printf("\n%08lx: Config transfer permitted", static_cast<unsigned long>(n.cur_ip_address));
    }
    n.cfg_transfer_permitted = TRUE;
  } else if (starts(m, len, "ZSTARTING", 9) || starts(m, len, "ZNULL", 5)) {
    count(VEV_NULLMSG_RX, qmxnode);
  } else if (starts(m, len, "ZREBOOT", 7)) {
    watchdog_reboot();
  } else if (starts(m, len, "DO", 2)) {
    routput_rx_process(m, len);
    count(VEV_DO_RX, qmxnode);
  } else if (starts(m, len, "DQ", 2)) {
    routput_request_process(m, len);
    count(VEV_DQ_RX, qmxnode);
  } else if (starts(m, len, "DC", 2)) {
    routput_request_reply_process(m, len);
    count(VEV_DQ_RX, qmxnode);
  } else if (starts(m, len, "SR", 2)) {
    rdevice_sdr_process(m, len);
    count(VEV_SR_XFER, qmxnode);
  } else if (starts(m, len, "VC", 2)) {
    variable_rx_process(m, len);
    count(VEV_VC_RX, qmxnode);
  } else if (starts(m, len, "SG", 2)) {
    count(VEV_SG_RX, qmxnode);
    rdevice_signal_connect_process(m, len);
  } else if (starts(m, len, "ON", 2)) {
    rdevice_io_name_update_process(TRUE, m, len);
  } else if (starts(m, len, "IN", 2)) {
    rdevice_io_name_update_process(FALSE, m, len);
  } else if (starts(m, len, "WE", 2)) {
  } else {
    count(VEV_CF_RX, qmxnode);
    if (cfg_file_startup) {
      dbg_printf("\nqmxnet rx'd message discarded (cfg_init() in progress)");
      return 1;
    }
    QMXM_CREATE_FN handler = nullptr;
    if (len < 2) return 0;
    if (!(len >= 3 && QMXM_lookup(m, 3, &handler) && handler) && !(QMXM_lookup(m, 2, &handler) && handler))
      return 0;
    if (!n.cfg_transfer_done) {
      const BOOL refresh = handler == statdev_create || handler == sdvtext_create;
      xover_delay(1000, refresh);
    }
    cfgbuf_message_execute(m, len, 3, qmv_message_default_priority);
  }
  return 1;
}
