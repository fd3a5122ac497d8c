// Avenue frame driver: the frames, the transmitter with its answer waits, the link
// reset, the serial event handler with its receiver, and the processing of received
// answers by the port task (see avenue.h).
//
// The receive ring has one writer, the serial callback thread (_rx_put, _rx_put2),
// and one reader, the port task (_rx_get). A frame that finds the ring full is read
// into a scratch slot and dropped; the reader's index is never moved by the writer.
// The resets of the receive state run with receive events off and under rx_mx.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "drivers/common/drv_task.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/mv_line_drain.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

void avenue_lnk_count(AVENUE_EVENT_NO no) { ++avenue_event[no]; }

bool avenue_lnk_traced(LPORT lport, WORD bit) { return lport == debug_channel && (debug_output_verbosity & bit); }

tag_avenue_ctrl* avenue_lnk_port(LPORT lport) {
  const WORD idx = avenue_port_of(lport);
  return idx < AVENUE_PORTS ? &avenue_ctrl[idx] : nullptr;
}

void avenue_lnk_drain(MAILBOX& mbx) {
  exec_mailbox_post(MAILBOX_DATA{}, &mbx);
  exec_mailbox_pend(nullptr, &mbx, multiviewer_ms(AVENUE_DRAIN_MS));
}

// Empties the receive ring and the receiver's state: receive events off while it is
// done, and the receiver's lock held, so no byte is being stored meanwhile.
void avenue_lnk_rx_reset(LPORT lport) {
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE, 0);
  {
    std::lock_guard<std::mutex> hold(k.rx_mx);
    k._rx_get = 0;
    k._rx_put2 = 0;
    k._rx_put = 0;
    k._rx_state = 0;
    k.rx_discard = false;
  }
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
}

void avenue_lnk_print_frame(LPORT lport, const char* head, const BYTE* bytes, WORD n) {
  dbg_printf(head, lport);
  for (WORD i = 0; i < n; ++i) {
    const BYTE b = bytes[i];
    if (i < 3 || i + 1 == n || b < 0x20 || b >= 0x7F)
      dbg_printf("{%02x}", b);
    else
      dbg_printf("%c", b);
  }
}

// ---- Receiver (serial callback thread, rx_mx held) ----

void avenue_lnk_release(tag_avenue_comm_ctrl& k, LPORT lport) {
  if (!k.rx_discard) k._rx_put = async_workspace[lport]._rx_handle;
  k.rx_discard = false;
  k._rx_state = 0;
}

void avenue_lnk_abandon(tag_avenue_comm_ctrl& k, LPORT lport) {
  avenue_lnk_count(AVENUE_EV_ABANDONED);
  avenue_lnk_release(k, lport);
}

void avenue_lnk_refuse(tag_avenue_comm_ctrl& k, LPORT lport) {
  k._tx_state = AVENUE_TX_NAKD;
  avenue_lnk_count(k.rx_discard ? AVENUE_EV_RING_FULL : AVENUE_EV_REFUSED);
  avenue_lnk_release(k, lport);
}

// The command of a type-2 answer against the request in flight.
void avenue_lnk_validate(tag_avenue_ctrl& p, tag_avenue_comm_ctrl& k, AVENUE_RXBUFFER& s) {
  const WORD tx_cmd = p.tx_cmd;
  if (s.type != p.tx_type) {
    k._tx_state = AVENUE_TX_NAKD;
    return;
  }
  bool ok = true;
  switch (s.cmd) {
    case AVRSP_CHH:
    case AVRSP_CNT:
      ok = tx_cmd == AVRSP_CHH;
      break;
    case AVRSP_MDH:
      ok = tx_cmd == AVRSP_MDH;
      break;
    case AVRSP_MNT:
      ok = tx_cmd == AVRPL_STR || tx_cmd == AVRSP_STR || tx_cmd == AVRSP_SCV || tx_cmd == AVRSP_MDH;
      break;
    case AVRPL_STR:
    case AVRSP_STR:
      ok = tx_cmd == s.cmd;
      break;
    case AVRSP_SCV:
      ok = (tx_cmd & 0xFF) == AVRSP_SCV;
      if (ok) s.reply = (tx_cmd & AVENUE_REPLY_FLAG) ? TRUE : FALSE;
      break;
    default:
      break;
  }
  if (!ok) k._tx_state = AVENUE_TX_NAKD;
}

void avenue_lnk_complete(tag_avenue_comm_ctrl& k, LPORT lport, BYTE byte) {
  if (k._rx_dncount != 1 || static_cast<BYTE>(k._rx_checksum + byte) != 0 || k.rx_discard ||
      k._tx_state != AVENUE_TX_SENT) {
    avenue_lnk_refuse(k, lport);
    return;
  }
  k._tx_state = AVENUE_TX_ACKD;
  k._rx_put2 = k._rx_put.load();
  k._rx_state = 0;
  exec_mailbox_post(MAILBOX_DATA{}, &avenue_tx_rdy[lport]);
}

void avenue_lnk_rx_byte(tag_avenue_ctrl& p, tag_avenue_comm_ctrl& k, LPORT lport) {
  BYTE byte = 0;
  const int failed = AsyncReceiveChar(lport, &byte);
  std::lock_guard<std::mutex> hold(k.rx_mx);
  const LONG gap = exec_elapsed_time(&p.rx_gtick);
  if (gap > AVENUE_RX_GAP_MS && k._rx_state != 0) avenue_lnk_abandon(k, lport);
  if (failed != 0) return;
  AVENUE_RXBUFFER& s = k.rx_discard ? p.rx_scratch : p.rxbuffer[k._rx_put];
  const WORD state = k._rx_state;
  switch (state) {
    case 0: {
      async_workspace[lport]._rx_handle = k._rx_put;
      const WORD next = static_cast<WORD>((k._rx_put + 1) % AVENUE_RX_SLOTS);
      if (next == k._rx_get) {
        // Every slot waits for the reader: this frame is read aside and dropped.
        k.rx_discard = true;
      } else {
        k._rx_put = next;
      }
      k._rx_checksum = byte;
      k._rx_dncount = byte;
      k._rx_state = 1;
      break;
    }
    case 1:
      k._rx_dncount = static_cast<short>(k._rx_dncount * 256 + byte - 2);
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      k._rx_state = 2;
      break;
    case 2: {
      s.type = byte;
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      --k._rx_dncount;
      if (byte == AVENUE_TYPE_LINK)
        k._rx_state = 5;
      else if (byte == AVENUE_TYPE_CHASSIS)
        k._rx_state = 3;
      break;
    }
    case 3:
      s.id = byte;
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      --k._rx_dncount;
      k._rx_state = 4;
      break;
    case 4:
      s.id = static_cast<WORD>(s.id * 256 + byte);
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      --k._rx_dncount;
      k._rx_state = 6;
      break;
    case 5:
      s.cmd = byte;
      s.bytecount = 0;
      --k._rx_dncount;
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      k._rx_state = k._rx_dncount <= 1 ? 9 : 8;
      break;
    case 6:
      s.cmd = byte;
      s.channel = static_cast<BYTE>(async_workspace[lport]._tx_handle);
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      --k._rx_dncount;
      k._rx_state = 7;
      break;
    case 7:
      s.cmd = static_cast<WORD>(s.cmd * 256 + byte);
      s.bytecount = 0;
      --k._rx_dncount;
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      s.reply = FALSE;
      avenue_lnk_validate(p, k, s);
      k._rx_state = k._rx_dncount <= 1 ? 9 : 8;
      break;
    case 8:
      if (s.bytecount >= AVENUE_BUFFER_SIZE) {
        avenue_lnk_abandon(k, lport);
        break;
      }
      s.buffer[s.bytecount++] = byte;
      --k._rx_dncount;
      k._rx_checksum = static_cast<WORD>(k._rx_checksum + byte);
      k._rx_state = k._rx_dncount == 1 ? 9 : 8;
      break;
    case 9:
      if (s.bytecount >= AVENUE_BUFFER_SIZE) {
        avenue_lnk_abandon(k, lport);
        break;
      }
      s.buffer[s.bytecount++] = byte;
      avenue_lnk_complete(k, lport, byte);
      break;
    default:
      avenue_lnk_release(k, lport);
      break;
  }
}

void avenue_lnk_tx_ready(tag_avenue_ctrl& p, tag_avenue_comm_ctrl& k, LPORT lport) {
  const WORD state = k._tx_state;
  if (state == AVENUE_TX_SENDING) {
    const WORD at = k._tx_get;
    if (at < k._tx_put && at < AVENUE_BUFFER_SIZE) {
      AsyncSendChar(lport, p.txbuffer[at]);
      k._tx_get = static_cast<WORD>(at + 1);
    }
    if (k._tx_get >= k._tx_put) {
      AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
      k._tx_state = AVENUE_TX_SENT;
    }
  } else if (state >= AVENUE_TX_SENT && state <= 5) {
    AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
  }
}

// ---- Receive processing (port task) ----

void avenue_lnk_value(WORD port_idx, WORD address, BYTE slot, BYTE channel, SDVIDX changed, BYTE flag) {
  if (changed != SDVIDX_NULL)
    avenue_change_execute(port_idx, changed, 0, FALSE);
  else
    avenue_device_debug_set(port_idx, address, slot, channel, flag);
}

void avenue_lnk_control_value(WORD port_idx, WORD address, const AVENUE_RXBUFFER& s) {
  if (!s.reply) return;
  if (s.channel == AVENUE_NO_CHANNEL || s.channel >= AVENUE_CHANNELS || s.bytecount < 5) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  const BYTE slot_no = s.buffer[0];
  if (slot_no < 1 || slot_no > AVENUE_SLOTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  const BYTE slot = static_cast<BYTE>(slot_no - 1);
  const BYTE ch = s.channel;
  const WORD value = static_cast<WORD>(s.buffer[2] << 8 | s.buffer[3]);
  switch (s.buffer[1]) {
    case 7:
      avenue_lnk_value(port_idx, address, slot, ch, avenue_tally_colour_change(port_idx, address, slot, ch, TRUE, value),
                       AVENUE_FLAG_TALLY_A_COLOUR);
      break;
    case 10:
      avenue_lnk_value(port_idx, address, slot, ch, avenue_tally_change(port_idx, address, slot, ch, TRUE, value),
                       AVENUE_FLAG_TALLY_A);
      break;
    case 12:
      avenue_lnk_value(port_idx, address, slot, ch,
                       avenue_tally_colour_change(port_idx, address, slot, ch, FALSE, value),
                       AVENUE_FLAG_TALLY_B_COLOUR);
      break;
    case 13:
      avenue_lnk_value(port_idx, address, slot, ch, avenue_tally_change(port_idx, address, slot, ch, FALSE, value),
                       AVENUE_FLAG_TALLY_B);
      break;
    case 17:
      avenue_lnk_value(port_idx, address, slot, ch, avenue_text_colour_change(port_idx, address, slot, ch, value),
                       AVENUE_FLAG_TEXT_COLOUR);
      break;
    default:
      break;
  }
}

void avenue_lnk_text(WORD port_idx, WORD address, const AVENUE_RXBUFFER& s) {
  if (s.channel != AVENUE_NO_CHANNEL || s.bytecount < 3) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  const BYTE slot_no = s.buffer[0];
  const BYTE channel_no = s.buffer[1];
  if (slot_no < 1 || slot_no > AVENUE_SLOTS || channel_no < 1 || channel_no > AVENUE_CHANNELS) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  // The data without its checksum byte, from byte 2 to the first NUL.
  char text[AVENUE_BUFFER_SIZE + 1] = {};
  const WORD data = static_cast<WORD>(s.bytecount - 1);
  WORD n = 0;
  for (WORD i = 2; i < data && s.buffer[i] != 0; ++i) text[n++] = static_cast<char>(s.buffer[i]);
  const BYTE slot = static_cast<BYTE>(slot_no - 1);
  const BYTE channel = static_cast<BYTE>(channel_no - 1);
  avenue_lnk_value(port_idx, address, slot, channel, avenue_text_change(port_idx, address, slot, channel, text),
                   AVENUE_FLAG_TEXT);
}

void avenue_lnk_process(LPORT lport, WORD port_idx, const AVENUE_RXBUFFER& s) {
  if (s.type == AVENUE_TYPE_LINK) {
    if (avenue_lnk_traced(lport, 0x08)) dbg_printf("\nAVNU(%d) RX: %s ", lport, s.cmd == AVRSP_SYN ? "AVRSP_SYN" : "AVCMD_SYN");
    return;
  }
  if (s.type != AVENUE_TYPE_CHASSIS) return;
  const WORD address = static_cast<WORD>(s.id - 1);
  const bool data = s.bytecount >= 2;  // at least one data byte before the checksum
  switch (s.cmd) {
    case AVRSP_CHH:
      chassis_online(port_idx, address);
      break;
    case AVRSP_CNT:
      chassis_offline(port_idx, address, 3);
      if (lport == debug_channel) dbg_printf("\nAVNU(%d) chassis %d not there: ", lport, address);
      break;
    case AVRSP_MDH:
      if (data && s.buffer[0] >= 1 && s.buffer[0] <= AVENUE_SLOTS)
        module_online(port_idx, address, static_cast<BYTE>(s.buffer[0] - 1));
      else
        REPORT_ERROR(RPT_WARNING, "");
      break;
    case AVRSP_MNT:
      if (data && lport == debug_channel)
        dbg_printf("\nAVNU(%d) module %d/%d not there: ", lport, address, s.buffer[0]);
      if (data && s.buffer[0] >= 1 && s.buffer[0] <= AVENUE_SLOTS)
        module_offline(port_idx, address, static_cast<BYTE>(s.buffer[0] - 1));
      else
        REPORT_ERROR(RPT_WARNING, "");
      break;
    case AVRSP_SCV:
      avenue_lnk_control_value(port_idx, address, s);
      break;
    case AVRPL_STR:
      avenue_lnk_text(port_idx, address, s);
      break;
    default:
      break;
  }
}

}  // namespace

// ---- Transmitter ----

void comm_reset(LPORT lport) {
  if (lport >= AVENUE_LPORTS) return;
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  if (avenue_lnk_traced(lport, 0x01)) dbg_printf("\nAVNU(%d) comm RESET ", lport);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
  multiviewer_pause(AVENUE_RESET_PAUSE_MS);
  avenue_lnk_drain(avenue_tx_rdy[lport]);
  avenue_lnk_rx_reset(lport);
  k._tx_get = 0;
  k._tx_put = 0;
  k._tx_state = AVENUE_TX_IDLE;
}

DWORD _avenue_buffer_write(LPORT lport, WORD address, WORD type, const BYTE* buffer, WORD length, BOOL wait,
                           int line, const char* filename) {
  if (avenue_disable != 0xFFFF) {
    // Stopped: the exchange succeeds without a frame, so the link stays up and the
    // port goes on being served until the stop is lifted.
    const WORD stopped_idx = avenue_port_of(lport);
    if (stopped_idx < AVENUE_PORTS) {
      chassis_comm_ok(stopped_idx, address);
      const WORD led = avenue_ctrl[stopped_idx].comled_handle;
      if (led < COMLED_HANDLES) _comled_update2(led, AVENUE_LINK_MS, filename, line);
    }
    return 0;
  }
  if (length > 127) {
    _report_error(RPT_SOFTWARE, "avenue tx string too long", filename, line, FALSE, FALSE);
    return AVENUE_ERR_NOT_SENT;
  }
  tag_avenue_ctrl* pp = avenue_lnk_port(lport);
  if (length == 0 || !buffer || !pp) return AVENUE_ERR_NOT_SENT;
  // The port task being ended sends nothing more but a removed display's blank (it
  // may have taken the removal's request just before its end): each frame to a frame
  // that does not answer is a whole answer wait, and the removal waits for the task.
  // The frame on the line as the end came keeps its wait (below).
  if (!avenue_removal_blank && exec_own_task_delete_pending()) return AVENUE_ERR_NOT_SENT;
  if (type != AVENUE_TYPE_LINK && type != AVENUE_TYPE_CHASSIS) {
    REPORT_ERROR(RPT_FATAL, "");
    return AVENUE_ERR_NOT_SENT;
  }
  tag_avenue_ctrl& p = *pp;
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  const WORD port_idx = avenue_port_of(lport);
  WORD put = 0;
  p.txbuffer[put++] = 0;
  p.txbuffer[put++] = 0;
  p.txbuffer[put++] = static_cast<BYTE>(type);
  if (type == AVENUE_TYPE_CHASSIS) {
    const WORD wire = static_cast<WORD>(address + 1);
    p.txbuffer[put++] = static_cast<BYTE>(wire >> 8);
    p.txbuffer[put++] = static_cast<BYTE>(wire & 0xFF);
  }
  if (put + length + 1 > AVENUE_BUFFER_SIZE) return AVENUE_ERR_NOT_SENT;
  std::memcpy(p.txbuffer + put, buffer, length);
  put = static_cast<WORD>(put + length);
  const WORD total = static_cast<WORD>(put + 1);
  p.txbuffer[0] = static_cast<BYTE>(total >> 8);
  p.txbuffer[1] = static_cast<BYTE>(total & 0xFF);
  BYTE sum = 0;
  for (WORD i = 0; i < put; ++i) sum = static_cast<BYTE>(sum + p.txbuffer[i]);
  p.txbuffer[put] = static_cast<BYTE>(0x100 - sum);
  k._tx_get = 0;
  k._tx_put = total;
  if (avenue_lnk_traced(lport, 0x01)) avenue_lnk_print_frame(lport, "\nAVNU(%d) tx: ", p.txbuffer, total);

  WORD waits = 0;
  while (k._rx_state != 0 && waits < AVENUE_RX_WAITS) {
    if (lport == debug_channel) dbg_printf("\nAVNU(%d) tx wait for RXdone: ", lport);
    multiviewer_pause(AVENUE_RX_WAIT_MS);
    ++waits;
  }
  if (k._rx_state != 0) {
    if (lport == debug_channel) dbg_printf("\nAVNU(%d) Receiver reset: ", lport);
    avenue_lnk_count(AVENUE_EV_RX_RESET);
    avenue_lnk_rx_reset(lport);
  }

  // Sending from here: an answer that came while the receiver was busy does not
  // stop this request.
  k._tx_state = AVENUE_TX_SENDING;
  avenue_lnk_count(AVENUE_EV_SENT);
  k._tx_get = 1;
  AsyncSendChar(lport, p.txbuffer[0]);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);

  // The answer's wait runs from the frame's last byte on the line, at most the frame's
  // line time and the drain's slack from here: timed from its first byte, a frame whose
  // bytes were slow to go out (a busy machine: the line's task wakes for every byte) ran
  // out of its wait on the line, and the reset below cut it there.
  mv_line_drain(lport, k._tx_get, k._tx_put);

  DWORD result = 0;
  const DWORD answer_ms = multiviewer_ms(wait ? AVENUE_ANSWER_MS : AVENUE_CHASSIS_ANSWER_MS);
  // A port task being ended (its last channel removed) still waits for the answer: its
  // waits end early, and a line reset then would cut the frame (a removal's blank).
  if (!drv_token_take(&avenue_tx_rdy[lport], answer_ms)) {
    result = wait ? AVENUE_ERR_NO_ANSWER : 0;
    avenue_lnk_count(AVENUE_EV_TIMEOUT);
    if (lport == debug_channel) dbg_printf("\nAVNU(%d) tx timeout: code 0x%04x ", lport, static_cast<unsigned>(result));
    comm_reset(lport);
  } else if (k._tx_state == AVENUE_TX_NAKD) {
    if (lport == debug_channel) dbg_printf("\nAVNU(%d) tx NAKD ", lport);
    comm_reset(lport);
    result = AVENUE_ERR_NO_ANSWER;
  } else if (k._tx_state == AVENUE_TX_ACKD) {
    if (avenue_lnk_traced(lport, 0x04)) dbg_printf("\nAVNU(%d) tx ACKD ", lport);
    avenue_lnk_count(AVENUE_EV_ACKD);
    const TASKHDL task = avenue_task_no[lport].load();
    if (task != TASK_NONE) exec_message_wake(task);
    if (p.comled_handle < COMLED_HANDLES) _comled_update2(p.comled_handle, AVENUE_LINK_MS, __FILE__, __LINE__);
  } else {
    dbg_printf("\nAVNU(%d) error: tx_state = %d", lport, k._tx_state.load());
    REPORT_ERROR(RPT_SOFTWARE, "Invalid TX state");
    multiviewer_pause(AVENUE_BAD_STATE_PAUSE_MS);
    comm_reset(lport);
    result = AVENUE_ERR_NO_ANSWER;
  }
  if (port_idx < AVENUE_PORTS) {
    if (result == AVENUE_ERR_NO_ANSWER)
      chassis_offline(port_idx, address, 1);
    else
      chassis_comm_ok(port_idx, address);
  }
  k._tx_state = AVENUE_TX_IDLE;
  return result;
}

#define avenue_buffer_write(lport, address, type, buffer, length, wait) \
  _avenue_buffer_write((lport), (address), (type), (buffer), (length), (wait), __LINE__, __FILE__)

DWORD avenue_write_sync(LPORT lport) {
  tag_avenue_ctrl* p = avenue_lnk_port(lport);
  if (!p) return AVENUE_ERR_NOT_SENT;
  p->tx_type = AVENUE_TYPE_LINK;
  p->tx_cmd = AVRSP_SYN;
  const BYTE data[] = {AVCMD_SYN};
  return avenue_buffer_write(lport, 0, AVENUE_TYPE_LINK, data, sizeof data, TRUE);
}

DWORD avenue_write_chassis_request(LPORT lport, WORD address) {
  tag_avenue_ctrl* p = avenue_lnk_port(lport);
  if (!p) return AVENUE_ERR_NOT_SENT;
  p->tx_type = AVENUE_TYPE_CHASSIS;
  p->tx_cmd = AVRSP_CHH;
  async_workspace[lport]._tx_handle = AVENUE_NO_CHANNEL;
  const BYTE data[] = {0, AVCMD_CHH};
  return avenue_buffer_write(lport, address, AVENUE_TYPE_CHASSIS, data, sizeof data, FALSE);
}

DWORD avenue_write_module_request(LPORT lport, WORD address, BYTE slot) {
  tag_avenue_ctrl* p = avenue_lnk_port(lport);
  if (!p) return AVENUE_ERR_NOT_SENT;
  p->tx_type = AVENUE_TYPE_CHASSIS;
  p->tx_cmd = AVRSP_MDH;
  async_workspace[lport]._tx_handle = AVENUE_NO_CHANNEL;
  const BYTE data[] = {0, AVCMD_MDH, static_cast<BYTE>(slot + 1)};
  return avenue_buffer_write(lport, address, AVENUE_TYPE_CHASSIS, data, sizeof data, TRUE);
}

#undef avenue_buffer_write

// ---- Serial events ----

void avenue_intpt(WORD lport, WORD interrupt_type, void*) {
  tag_avenue_ctrl* p = avenue_lnk_port(lport);
  if (!p) return;
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_TX_READY:
      avenue_lnk_tx_ready(*p, k, lport);
      break;
    case AE_RECEIVE:
      avenue_lnk_rx_byte(*p, k, lport);
      break;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      break;
    default:
      break;
  }
}

void avenue_message_check(LPORT lport) {
  const WORD port_idx = avenue_port_of(lport);
  if (port_idx >= AVENUE_PORTS) return;
  tag_avenue_ctrl& p = avenue_ctrl[port_idx];
  tag_avenue_comm_ctrl& k = avenue_comm_ctrl[lport];
  while (k._rx_get != k._rx_put2) {
    const WORD at = static_cast<WORD>((k._rx_get + 1) % AVENUE_RX_SLOTS);
    const AVENUE_RXBUFFER slot = p.rxbuffer[at];
    k._rx_get = at;
    if (avenue_lnk_traced(lport, 0x01))
      avenue_lnk_print_frame(lport, "\nAVNU(%d) RX: ", slot.buffer, std::min<WORD>(slot.bytecount, AVENUE_BUFFER_SIZE));
    avenue_lnk_process(lport, port_idx, slot);
  }
}
