// The 5311 driver's poll cycle: the request and reply formats, the reply reads and the
// two poll tasks (see dio5311.h).
//
// Request: F0, N, then per group in use (ascending) three bytes: bit 6 output 0 and
// bits 0-5 the group; outputs 1-7 in bits 0-6; 0x00. Then S & 0x7F, (S >> 7) & 0x7F
// and F1, S being the 16-bit sum of N and the group bytes. A 5311A box answers a pair
// per requested group (bit 6 input 0 and the group; inputs 1-7); a 5311V answers
// frames in the request's own format.
#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "system/option_globals.h"

namespace {

// One frame of all 64 groups: F0 and N (2), 64 groups of three bytes (192), two check bytes and F1
// (3), 197 in all. The virtual task's answer buffer has this size.
constexpr WORD kVirtualReplySize = 197;
// Event numbers for dio5311_count: 16-21 follow a read, 32-33 the request build, 34-37 the parsing
// of a reply, 41-43 whether a change was posted at once, held, or posted after a hold.
constexpr WORD kEvtReadBegun = 16, kEvtReadAttempt = 17, kEvtReadError = 18, kEvtReadOk = 19, kEvtReadPause = 20,
               kEvtReadEnd = 21, kEvtGroupExamined = 32, kEvtGroupPut = 33, kEvtReplyBytes = 34,
               kEvtReplyAccepted = 35, kEvtPairExamined = 36, kEvtPairRequested = 37, kEvtPostNow = 41,
               kEvtHeld = 42, kEvtPostHeld = 43;
// Receive results that only say nothing (more) came.
constexpr COMERR kQuietResult = ASYNC_TIMEOUT | ASYNC_NOTHING_RECEIVED;

// The port index is tested before it indexes dio5311_port_ctrl, so an unknown logical port just
// prints nothing. A debug_channel of 255 selects no port.
bool verbose_port(WORD port_idx, WORD bit) {
  return (debug_output_verbosity & bit) && debug_channel != 255 && port_idx < DIO5311_PORTS &&
         dio5311_port_ctrl[port_idx].logical_port == debug_channel;
}

void print_message(const char* str, const BYTE* message, WORD length) {
  dbg_printf("\n%s: ", str);
  for (WORD i = 0; i < length; ++i) dbg_printf("%02x ", message[i]);
}

WORD dio5311_poll_port_of(LPORT logical_port) { return dio5311_port_index(logical_port); }

}  // namespace

// Builds the frame into buf, returns its length (5 + 3 per group) and leaves in *groups one bit
// for each group put in, which the reply readers later use as a filter. With no group in use the
// frame is still sent, as F0 00 00 00 F1. Bytes between the markers stay below 0x80, so neither F0
// nor F1 can occur inside.
WORD dio5311_request_build(WORD port_idx, BYTE* buf, DDWORD* groups, bool outputs_only) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  WORD sum = 0, n = 0, at = 2;
  *groups = 0;
  for (WORD g = 0; g < DIO5311_GROUPS; ++g) {
    dio5311_count(port_idx, kEvtGroupExamined);
    // Held for one group at a time: the status and bitmaps of a group belong together, while other
    // groups may change between two passes.
    Dio5311Hold info(&p.rws_tally_info);
    const DIO5311GROUP& grp = p.group[g];
    const bool in_use = outputs_only ? grp.output_defined_bitmap != 0
                                     : (grp.input_defined_bitmap != 0 || grp.output_defined_bitmap != 0);
    if (!in_use) continue;
    // Group 5 with output_status 0x83 gives 0x45 (output 0 in bit 6, group 5) and 0x41 (outputs
    // 1-7). Alone in a request it makes F0 01 45 41 00 07 01 F1: the sum is 0x87, split into 0x07
    // and 0x01.
    const BYTE b0 = static_cast<BYTE>(((grp.output_status & 1) << 6) | g);
    const BYTE b1 = static_cast<BYTE>(grp.output_status >> 1);
    buf[at++] = b0;
    buf[at++] = b1;
    buf[at++] = 0x00;
    sum = static_cast<WORD>(sum + b0 + b1);
    *groups |= DDWORD{1} << g;
    ++n;
    dio5311_count(port_idx, kEvtGroupPut);
  }
  buf[0] = 0xF0;
  buf[1] = static_cast<BYTE>(n);
  sum = static_cast<WORD>(sum + n);
  // Even 64 groups at 0x7F twice plus the count come to 16320, below 2^14, so the two 7-bit halves
  // carry the whole sum.
  buf[at++] = static_cast<BYTE>(sum & 0x7F);
  buf[at++] = static_cast<BYTE>((sum >> 7) & 0x7F);
  buf[at++] = 0xF1;
  return at;
}

// Called once per accepted message. More than one change is posted at once; a single change is
// held for one further message, so that a second change close behind it shares the post. One
// change in message 1 sets message_count to 1; message 2 without a change raises it to 2 and
// posts. With no change pending nothing happens.
void dio5311_tally_post(DIO5311_POST* post) {
  if (post->change_count > 1) {
    gpi_hooks._tally_calc_post(1, __FILE__, __LINE__);
    post->change_count = 0;
    post->message_count = 0;
  } else if (post->change_count == 1) {
    ++post->message_count;
    if (post->message_count > 1) {
      gpi_hooks._tally_calc_post(1, __FILE__, __LINE__);
      post->change_count = 0;
      post->message_count = 0;
    }
  }
}

void dio5311_alive(WORD port_idx) {
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  // A handle of 0xFFFF means the port has no comled; the online timer is restarted either way.
  if (p.comled_handle != 0xFFFF) comled_update(p.comled_handle, DIO5311_ONLINE_MS);
  p.online_timer = DIO5311_ONLINE_MS;
  if (verbose_port(port_idx, 2))
    dbg_printf(p.virtual_gpio ? "\n5311V[%d] ComledUpdate portidx=%d hdl=%d " : "\n5311[%d] ComledUpdate portidx=%d hdl=%d ",
               p.logical_port, port_idx, p.comled_handle);
}

// Takes a reply as pairs, without a checksum, and returns true when it was accepted. An empty,
// oversized or odd-length reply is refused whole, before any group is touched, and does not
// restart the online timer.
bool dio5311_reply_apply(WORD port_idx, const BYTE* reply, WORD length, DDWORD groups, DIO5311_POST* post) {
  if (length == 0) return false;
  dio5311_count(port_idx, kEvtReplyBytes);
  if (length > DIO5311_REPLY_SIZE) {
    REPORT_ERROR(RPT_WARNING, "");
    return false;
  }
  if (length & 1) return false;
  dio5311_count(port_idx, kEvtReplyAccepted);
  for (WORD i = 0; i + 1 < length; i = static_cast<WORD>(i + 2)) {
    dio5311_count(port_idx, kEvtPairExamined);
    const WORD g = reply[i] & 0x3F;
    // Drops pairs for groups that were not in this request. The group number is masked to 0-63, so
    // the shift stays within the 64 bits.
    if (!((groups >> g) & 1)) continue;
    dio5311_count(port_idx, kEvtPairRequested);
    // Undoes the request's bit layout: 0x45 0x41 is group 5 with state 0x01 | 0x82 = 0x83.
    const BYTE state = static_cast<BYTE>(((reply[i] >> 6) & 1) | ((reply[i + 1] << 1) & 0xFE));
    dio5311_group_apply(port_idx, g, state, post);
  }
  // Kept because dio5311_tally_post may zero the count; the three events below are told apart by
  // comparing before and after.
  const DWORD before = post->change_count;
  dio5311_tally_post(post);
  if (before > 1) dio5311_count(port_idx, kEvtPostNow);
  if (post->change_count == 1) dio5311_count(port_idx, kEvtHeld);
  if (before == 1 && post->change_count == 0) dio5311_count(port_idx, kEvtPostHeld);
  dio5311_alive(port_idx);
  return true;
}

// Searches the answer for frames, applies those whose check bytes match and returns their number.
// Noise in front of a frame is passed over, and one answer may carry several frames. A frame with
// a count of 0 and a matching sum is accepted too and keeps the port online.
WORD dio5311_virtual_apply(WORD port_idx, const BYTE* answer, WORD length, DDWORD groups, DIO5311_POST* post) {
  if (length == 0) return 0;
  dio5311_count(port_idx, kEvtReplyBytes);
  // A full answer (197 bytes) is read like any other: one frame of all 64 groups is
  // exactly that long and must not be thrown away.
  if (length > kVirtualReplySize) {
    REPORT_ERROR(RPT_WARNING, "");
    return 0;
  }
  WORD frames = 0;
  DWORD at = 0;
  while (at < length) {
    while (at < length && answer[at] != 0xF0) ++at;
    if (at + 1 >= length) break;
    const BYTE nbyte = answer[at + 1];
    // Seven bits of count: a full frame of 64 groups must not read as empty.
    const DWORD n = nbyte & 0x7Fu;
    const DWORD first = at + 2;
    // With one group at offset 0 the triple is at 2-4 and the check bytes at 5 and 6; with 64
    // groups they are at 194 and 195, still inside 197 bytes.
    const DWORD check = first + 3 * n;
    const DWORD next = at + 2;
    // A count above 64, or a frame running past the received bytes, is not a frame.
    if (n > DIO5311_GROUPS || check + 1 >= length) {
      at = next;
      continue;
    }
    // Starts from the raw count byte, bit 7 included, and adds all three bytes of each triple. The
    // request builder can leave its third byte out of the sum because that byte is 0.
    WORD sum = nbyte;
    for (DWORD i = first; i < check; ++i) sum = static_cast<WORD>(sum + answer[i]);
    if (answer[check] != (sum & 0x7F) || answer[check + 1] != ((sum >> 7) & 0x7F)) {
      at = next;
      continue;
    }
    dio5311_count(port_idx, kEvtReplyAccepted);
    for (DWORD t = first; t < check; t += 3) {
      dio5311_count(port_idx, kEvtPairExamined);
      const WORD g = answer[t] & 0x3F;
      if (!((groups >> g) & 1)) continue;
      dio5311_count(port_idx, kEvtPairRequested);
      const BYTE state = static_cast<BYTE>(((answer[t] >> 6) & 1) | ((answer[t + 1] << 1) & 0xFE));
      if (dio5311_debug_port(port_idx)) dbg_printf("\n5311V[%d]=%d,%X", port_idx, g, state);
      dio5311_group_apply(port_idx, g, state, post);
    }
    // Counted per frame, not per answer: a single change held by the first frame can be posted by
    // the second frame of the same answer.
    dio5311_tally_post(post);
    dio5311_alive(port_idx);
    ++frames;
    at = next;
  }
  return frames;
}

COMERR dio5311_send_message(LPORT logical_port, const BYTE* buffer, WORD length, WORD timeout) {
  if (verbose_port(dio5311_poll_port_of(logical_port), 1)) print_message("DIOTX", buffer, length);
  // A partial write goes on with the rest of the frame, never with its start again.
  WORD sent = 0;
  COMERR rc = 0;
  while (sent < length) {
    // In: the bytes still to send. Out: the bytes taken. A call that takes none ends the loop,
    // which would otherwise spin without progress.
    WORD n = static_cast<WORD>(length - sent);
    rc = AsyncSendBuffer(logical_port, buffer + sent, &n, timeout);
    if (rc != 0 || n == 0) break;
    sent = static_cast<WORD>(sent + n);
  }
  return rc;
}

// Collects a reply in up to four receives, about 10 ms apart, and returns the bytes gathered, also
// after an error or when the length is not the expected one; dio5311_reply_apply then judges the
// length. It stops early on exactly bytes_expected, on a full buffer, or on a result that is more
// than "nothing came".
WORD dio5311_receive_message(LPORT logical_port, BYTE* buffer, WORD length, WORD bytes_expected) {
  const WORD port_idx = dio5311_poll_port_of(logical_port);
  const bool verbose = verbose_port(port_idx, 2);
  dio5311_count(port_idx, kEvtReadBegun);
  WORD count = 0;
  const DWORD start = GetTickCount();
  DWORD next_pause = 100;
  for (int attempt = 0; attempt < 4; ++attempt) {
    dio5311_count(port_idx, kEvtReadAttempt);
    // Each receive lands in the room that is left: the buffer can never overflow.
    WORD n = static_cast<WORD>(length - count);
    COMERR rc = 0;
    if (n > 0) rc = AsyncReceiveBuffer(logical_port, buffer + count, &n, 0, nullptr);
    else n = 0;
    // A reported size larger than the room left counts as nothing received, which keeps count at
    // or below length.
    count = static_cast<WORD>(count + (n <= length - count ? n : 0));
    if (rc & ~kQuietResult) {
      dio5311_count(port_idx, kEvtReadError);
      if (verbose) dbg_printf("\n5311[%d] RxErrCode=%x length=%d ", logical_port, rc, count);
      break;
    }
    if (count == bytes_expected) {
      dio5311_count(port_idx, kEvtReadOk);
      if (verbose) dbg_printf("\n5311[%d] RxErrCode=(OK) length=%d ", logical_port, count);
      break;
    }
    if (verbose) dbg_printf("(unexpected length - not %d) ", bytes_expected);
    if (count >= length) break;
    Sleep(10);
    // Once the read has run past 100 ms, and again for each further 100 ms, it gives up another 10
    // ms.
    if (GetTickCount() - start > next_pause) {
      dio5311_count(port_idx, kEvtReadPause);
      Sleep(10);
      next_pause += 100;
    }
  }
  dio5311_count(port_idx, kEvtReadEnd);
  if (count && verbose_port(port_idx, 1)) print_message("DIORX", buffer, count);
  return count;
}

// One receive with no waiting for more: the length of a virtual answer is not known beforehand,
// and dio5311_virtual_apply finds the frames in whatever came. On an error the bytes are dropped
// and 0 is returned.
WORD dio5311_receive_virtual_message(LPORT logical_port, BYTE* buffer, WORD length) {
  WORD n = length;
  const COMERR rc = AsyncReceiveBuffer(logical_port, buffer, &n, 0, nullptr);
  if (rc & ~kQuietResult) {
    dio5311_count(dio5311_poll_port_of(logical_port), kEvtReadError);
    if (verbose_port(dio5311_poll_port_of(logical_port), 2))
      dbg_printf("\n5311[%d] RxErrCode=%x length=%d ", logical_port, rc, 0);
    return 0;
  }
  return n <= length ? n : length;
}

namespace {

void settle(TASKHDL self) {
  while (gpiport_setup_wait_in_progress()) exec_task_return(self);
}

// The pause after each 1000 ms of running cycle time.
struct CycleClock {
  DWORD last = GetTickCount();
  DWORD total = 0;
  void step() {
    const DWORD now = GetTickCount();
    // Unsigned subtraction, so the difference stays right when GetTickCount wraps to 0.
    total += now - last;
    last = now;
    if (total > 1000) {
      // last was taken before this sleep, so the pause itself counts towards the next 1000 ms.
      Sleep(10);
      total = 0;
    }
  }
};

// The start of a poll task: its running flag set, the configuration settled. The
// port index; DIO5311_PORTS for a bad one.
WORD poll_task_begin(void* ptr, bool virtual_task) {
  // The task argument is the port index itself carried in the pointer value; it must not be
  // dereferenced.
  const WORD port_idx = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port_idx >= DIO5311_PORTS) return DIO5311_PORTS;
  DIO5311PORT& p = dio5311_port_ctrl[port_idx];
  (virtual_task ? p.virtual_task_running : p.tx_task_running) = TRUE;
  // The running flag is already set here, so it reads TRUE while the task still waits for the
  // set-up to finish.
  settle(virtual_task ? p.virtual_task_no.load() : p.tx_task_no.load());
  return port_idx;
}

}  // namespace

// Runs request, reply and tally for one port in an endless loop; it returns only when the port
// index is bad. The task handle and logical port are read once, after the set-up has settled.
DWORD dio5311_tx_task(void* ptr) {
  const WORD port_idx = poll_task_begin(ptr, false);
  if (port_idx >= DIO5311_PORTS) return 0;
  const TASKHDL self = dio5311_port_ctrl[port_idx].tx_task_no;
  const LPORT lport = dio5311_port_ctrl[port_idx].logical_port;
  BYTE request[DIO5311_REQUEST_SIZE];
  BYTE reply[DIO5311_REPLY_SIZE];
  // Lives across cycles: a single change held after one reply is completed by the next.
  DIO5311_POST post{};
  CycleClock clock;
  for (;;) {
    DDWORD groups = 0;
    const WORD length = dio5311_request_build(port_idx, request, &groups, false);
    // Two reply bytes per three-byte group: 3 groups make a 14-byte request, and 2 * 9 / 3 = 6
    // bytes are expected.
    const WORD expected = static_cast<WORD>(2 * (length - 5) / 3);
    {
      // Held from the send to the end of the apply, so that another holder of this lock cannot put
      // its own message between a request and its reply. It is released before the pause below.
      Dio5311PortLock hold(DIO5311_MODEL, lport);
      dio5311_send_message(lport, request, length, 100);
      if (dio5311_delay) Sleep(dio5311_delay_time);
      const WORD got = dio5311_receive_message(lport, reply, sizeof reply, expected);
      dio5311_reply_apply(port_idx, reply, got, groups, &post);
    }
    if (!debug_flag[104]) Sleep(10);
    clock.step();
    exec_task_return(self);
  }
}

// The counterpart of dio5311_tx_task for a 5311V. It requests only groups with defined outputs,
// and the groups mask then limits the answer to those same groups.
DWORD dio5311_virtual_task(void* ptr) {
  const WORD port_idx = poll_task_begin(ptr, true);
  if (port_idx >= DIO5311_PORTS) return 0;
  const TASKHDL self = dio5311_port_ctrl[port_idx].virtual_task_no;
  const LPORT lport = dio5311_port_ctrl[port_idx].logical_port;
  BYTE request[DIO5311_REQUEST_SIZE];
  BYTE answer[kVirtualReplySize];
  DIO5311_POST post{};
  CycleClock clock;
  for (;;) {
    {
      Dio5311PortLock hold(DIO5311V_MODEL, lport);
      DDWORD groups = 0;
      const WORD length = dio5311_request_build(port_idx, request, &groups, true);
      dio5311_send_message(lport, request, length, 100);
      Sleep(10);
      const WORD got = dio5311_receive_virtual_message(lport, answer, sizeof answer);
      dio5311_virtual_apply(port_idx, answer, got, groups, &post);
    }
    clock.step();
    exec_task_return(self);
  }
}
