// The Line 21 reader link (see ln21rdr.h).
#include "gpi/ln21rdr.h"

#include <termios.h>

#include <bit>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "comm/serial/comasync.h"
#include "gpi/gpi_hooks.h"
#include "gpi/kml21.h"
#include "gpi/rpp/rpp.h"

// Runs the line as two sides that meet in one port block under its link lock. The serial handler
// moves an exchange on by one byte per event: poll, answer mask, confirm, group bytes. The pass in
// the port task turns the results into decoder states, files completed reads into the copy, picks
// the next message and loads its command frame, which the handler then sends between polls. The
// sides signal each other by flags in the block and by waking the task. A decoder must be set up
// before anything is polled, and a port without one stays silent.
LN21RDR_PORT_CTRL ln21rdr_port_ctrl[LN21RDR_PORTS];

namespace {

// Taken by the handler for a whole event and by every call of the port task that
// reads or changes the block; recursive because the pass asks the model for the next
// request, which starts a read here.
std::recursive_mutex ln21rdr_link_locks[LN21RDR_PORTS];
using Ln21rdrHold = std::lock_guard<std::recursive_mutex>;

constexpr BYTE kLn21rdrPoll = 0xF2, kLn21rdrConfirm = 0xF3, kLn21rdrEscape = 0xF0, kFiller = 0xFF;
constexpr BYTE kNoAddress = 255;
constexpr BYTE kLn21rdrFullRead = 0xBF;  // the answer that asks for every group

// Transmit-ready events move the link through the poll and confirm states, one byte each. ANSWER
// and GROUPS wait for received bytes and are left by the receive side, a line error or the
// time-out.
enum : BYTE {
  LN21RDR_ST_IDLE = 1, LN21RDR_ST_POLL = 2, LN21RDR_ST_POLL_ADDRESS = 3, LN21RDR_ST_ANSWER = 4,
  LN21RDR_ST_CONFIRM = 5, LN21RDR_ST_CONFIRM_ESCAPE = 6, LN21RDR_ST_CONFIRM_MASK = 7, LN21RDR_ST_GROUPS = 8,
};
// The next-state rule treats NO_DATA, GIVEN_UP and TIME_OUT alike, going on to another decoder;
// DATA may stay with the same one.
enum : int { LN21RDR_NC_NO_DATA = 1, LN21RDR_NC_DATA = 2, LN21RDR_NC_GIVEN_UP = 3, LN21RDR_NC_TIME_OUT = 4 };

#define FIELD(name) static_cast<WORD>(offsetof(RPP_LN21_DEVICE_CTRL, name))
// Rows are in ascending address order, and their index is also the message number. The row for
// 0x94 files from byte 2 of video_channel_status because bytes 0 and 1 are filled from groups 3
// and 4 by the pass.
constexpr LN21_REGISTER kRegisters[] = {
    {0x00, 32, FIELD(read_only_memory)},
    {0x20, 2, FIELD(read_only_memory) + 32},
    {0x22, 2, FIELD(read_only_memory) + 34},
    {0x24, 2, FIELD(read_only_memory) + 36},
    {0x26, 2, FIELD(read_only_memory) + 38},
    {0x2C, 1, FIELD(number_input)},
    {0x2D, 1, FIELD(device_error)},
    {0x37, 1, FIELD(input_report_en)},
    {0x38, 8, FIELD(group_report_en)},
    {0x80, 16, FIELD(device_name)},
    {0x94, 2, FIELD(video_channel_status) + 2},
    {0xA0, 4, FIELD(video_control_reg)},
    {0xA4, 4, FIELD(video_filter_reg)},
    {0xA8, 4, FIELD(video_cctt_status)},
};
#undef FIELD
constexpr WORD kRegisterCount = sizeof kRegisters / sizeof kRegisters[0];
// Ties the table size in the header to the rows here; adding a register row without raising
// LN21RDR_MESSAGES stops the build instead of running past the array.
static_assert(kRegisterCount + 160 == LN21RDR_MESSAGES);

struct Table {
  RPP_LN21_MESSAGE m[LN21RDR_MESSAGES];
};
// Registers come first, then 4 blocks of 5 rows of 8 records. For k = 47 the block is 1, the row 0
// and the record 7, so message 61 starts at 0x2000 + 0xE0 = 0x20E0; the last one, k = 159, starts
// at 0x44E0.
constexpr Table ln21rdr_make_table() {
  Table t{};
  for (WORD i = 0; i < kRegisterCount; ++i) t.m[i] = RPP_LN21_MESSAGE{kRegisters[i].start, kRegisters[i].length};
  for (DWORD k = 0; k < 160; ++k)
    t.m[kRegisterCount + k] =
        RPP_LN21_MESSAGE{0x1000 + (k / 40) * 0x1000 + ((k / 8) % 5) * 0x100 + (k % 8) * 0x20, LN21_RECORD_DATA};
  return t;
}
constexpr Table kTable = ln21rdr_make_table();

WORD ln21rdr_port_of(WORD logical_port) { return kml21_port_of(logical_port); }

// The device number of a decoder id on the port; LN21RDR_DEVICES none.
WORD ln21rdr_device_of(const LN21RDR_PORT_CTRL& p, BYTE id) {
  // Free device numbers hold id 0, so 0 must not be looked up as a decoder. Callers compare the
  // result with LN21RDR_DEVICES before using it as an index.
  if (id == 0 || id == kNoAddress) return LN21RDR_DEVICES;
  for (WORD d = 0; d < LN21RDR_DEVICES; ++d)
    if (p.device_on_port[d] && p.device_id[d] == id) return d;
  return LN21RDR_DEVICES;
}

// Clears the group states along with the memory copy. The type becomes 0 too, so the pass starts
// no reads on behalf of this decoder until a full read brings its type again.
void ln21rdr_clear_device_data(LN21RDR_PORT_CTRL& p, WORD d) {
  std::memset(&p.device_ctrl[d], 0, sizeof p.device_ctrl[d]);
}

// Leaves a completed read (mode 3) alone: the pass files it only if its decoder is still on the
// port, and then frees the reader.
void drop_read(LN21RDR_PORT_CTRL& p, BYTE id) {
  if ((p.mt_mode == 1 || p.mt_mode == 2) && p.mt_device == id) p.mt_mode = 0;
}

// Chooses what follows an exchange. Without data the turn passes to the next decoder; with data a
// running read keeps polling its own decoder, because each answer carries at most one memory byte.
void ln21rdr_next_cstate(LN21RDR_PORT_CTRL& p, int flag) {
  if (flag == LN21RDR_NC_NO_DATA || flag == LN21RDR_NC_GIVEN_UP || flag == LN21RDR_NC_TIME_OUT) {
    // A memory command frame goes out whole: a poll inside it would split the frame
    // (a decoder that answers at once would get one frame byte per poll). The next
    // poll follows the frame's last byte.
    if (p.out_count != 0) {
      p.cstate = LN21RDR_ST_IDLE;
      return;
    }
    // Round robin from next_device_no. With decoders at numbers 1 and 5 and a start of 3, number 5
    // is polled and the start becomes 6; the next search wraps round to 1.
    for (WORD i = 0; i < LN21RDR_DEVICES; ++i) {
      const WORD d = static_cast<WORD>((p.next_device_no + i) % LN21RDR_DEVICES);
      if (!p.device_on_port[d]) continue;
      p.next_device_no = static_cast<WORD>((d + 1) % LN21RDR_DEVICES);
      p.address = p.device_id[d];
      p.cstate = LN21RDR_ST_POLL;
      p.q_attempt = 0;
      ++p.q_count;
      return;
    }
    p.address = kNoAddress;
    p.cstate = LN21RDR_ST_IDLE;
    return;
  }
  // A read whose frame is not loaded yet has nothing to collect, so the link goes idle rather than
  // polling for its bytes.
  if (p.mt_start) {
    p.cstate = LN21RDR_ST_IDLE;
  } else if (p.mt_mode == 1 && p.cstate == LN21RDR_ST_GROUPS) {
    p.cstate = LN21RDR_ST_POLL;
    p.address = p.mt_device;
    p.q_attempt = 0;
  } else {
    p.cstate = LN21RDR_ST_IDLE;
  }
}

// Only marks the decoder; the pass does the actual change to inactive. The number can be
// LN21RDR_DEVICES when the polled decoder was removed during the exchange.
void ln21rdr_give_up(WORD logical_port, LN21RDR_PORT_CTRL& p, WORD d) {
  if (d < LN21RDR_DEVICES) p.device_offline[d] = TRUE;
  kml21_wake(logical_port);
}

void ln21rdr_send(WORD logical_port, BYTE b) { AsyncSendChar(logical_port, b); }

// A full read (every group: a decoder coming online or reset) whose group bytes did
// not all come is asked again at the decoder's next answer; otherwise the repeated
// poll would be read as an ordinary one and the decoder would stay without its type.
void ln21rdr_full_read_lost(LN21RDR_PORT_CTRL& p, WORD d) {
  if (p.cstate == LN21RDR_ST_GROUPS && p.groups == kLn21rdrFullRead && p.in_count > 0 && d < LN21RDR_DEVICES)
    p.device_reset[d] = TRUE;
}

// The link's clock: each event sends one byte and counts one unit. The time-out is settled first,
// so that a state it changes to POLL sends its poll byte in the same event.
void ln21rdr_transmit_ready(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  const WORD d = ln21rdr_device_of(p, p.address);
  ++p.t_count;
  if (p.n_count > 14 || (p.cstate == LN21RDR_ST_IDLE && p.out_count == 0)) {
    p.n_count = 0;
    if (p.cstate == LN21RDR_ST_ANSWER || p.cstate == LN21RDR_ST_GROUPS) {
      ln21rdr_full_read_lost(p, d);
      ++p.q_attempt;
      // The first failure polls the same decoder again; the second ends a read running on it,
      // moves on and reports it offline.
      if (p.q_attempt == 1) {
        p.cstate = LN21RDR_ST_POLL;
      } else {
        if (p.mt_mode == 1 && p.mt_device == p.address) p.mt_mode = 0;
        ln21rdr_next_cstate(p, LN21RDR_NC_GIVEN_UP);
        ln21rdr_give_up(logical_port, p, d);
      }
    } else {
      ln21rdr_next_cstate(p, LN21RDR_NC_TIME_OUT);
    }
  }
  switch (p.cstate) {
    case LN21RDR_ST_POLL:
      // Notes whether the read command for this decoder is still unsent as the poll starts. A
      // memory byte in such an exchange cannot belong to the new read, and ln21rdr_memory_byte
      // drops it.
      p.qic_in_tx_mt_flag = p.tx_mt_device_id == p.address;
      p.n_count = 0;
      p.cstate = LN21RDR_ST_POLL_ADDRESS;
      // Nothing on the line answers this poll yet: input still pending is a late
      // answer of an exchange given up, which would otherwise be taken for this one's
      // and shift every byte after it (a full read of zeros: a decoder without type).
      comasync_flush(logical_port, TCIFLUSH);
      ln21rdr_send(logical_port, kLn21rdrPoll);
      return;
    case LN21RDR_ST_POLL_ADDRESS: {
      p.q_time0 = p.t_count;
      const WORD polled = ln21rdr_device_of(p, p.address);
      if (polled < LN21RDR_DEVICES) p.q_time[polled] = p.t_count;
      p.last_address = p.address;
      p.cstate = LN21RDR_ST_ANSWER;
      ln21rdr_send(logical_port, p.address);
      return;
    }
    case LN21RDR_ST_CONFIRM:
      p.n_count = 0;
      // A mask of 0xF0 or more would look like a control byte, so it goes out as the escape and
      // the mask without its top bit: 0xF8 becomes 0xF0, 0x78. A mask of 0xBF goes as it is.
      p.cstate = p.groups >= 0xF0 ? LN21RDR_ST_CONFIRM_ESCAPE : LN21RDR_ST_CONFIRM_MASK;
      ln21rdr_send(logical_port, kLn21rdrConfirm);
      return;
    case LN21RDR_ST_CONFIRM_ESCAPE:
      p.cstate = LN21RDR_ST_CONFIRM_MASK;
      ln21rdr_send(logical_port, kLn21rdrEscape);
      return;
    case LN21RDR_ST_CONFIRM_MASK:
      p.cstate = LN21RDR_ST_GROUPS;
      ln21rdr_send(logical_port, p.groups >= 0xF0 ? static_cast<BYTE>(p.groups & 0x7F) : p.groups);
      return;
    case LN21RDR_ST_IDLE:
    case LN21RDR_ST_ANSWER:
    case LN21RDR_ST_GROUPS:
      break;
    default:
      // A state the link never sets: start over from idle.
      p.cstate = LN21RDR_ST_IDLE;
      break;
  }
  // Reached while idle or waiting for input: a pending frame byte goes out if there is one,
  // otherwise a filler. Only fillers advance the time-out count, so sending a frame cannot time
  // out an exchange.
  if (p.out_count == 0 || p.out_index >= LN21RDR_OUT_DATA) {
    p.out_count = 0;
    ++p.n_count;
    ln21rdr_send(logical_port, kFiller);
    return;
  }
  p.n_count = 0;
  --p.out_count;
  ln21rdr_send(logical_port, p.out_data[p.out_index++]);
  if (p.out_count == 0) {
    // The command is now out completely, so later polls of this decoder may return its bytes. The
    // wake lets the pass run its read steps, which it skips while a frame is pending.
    p.tx_mt_device_id = kNoAddress;
    kml21_wake(logical_port);
  }
}

// Errors count only while an answer or group bytes are awaited. They share q_attempt with the
// time-out, so one error and one time-out in the same exchange also use up both attempts.
void ln21rdr_error_rule(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  if (p.cstate != LN21RDR_ST_ANSWER && p.cstate != LN21RDR_ST_GROUPS) return;
  ln21rdr_full_read_lost(p, ln21rdr_device_of(p, p.address));
  ++p.q_attempt;
  if (p.q_attempt < 2) {
    p.cstate = LN21RDR_ST_POLL;
    return;
  }
  p.cstate = LN21RDR_ST_IDLE;
  if (p.mt_mode == 1) p.mt_start = TRUE;
  ln21rdr_give_up(logical_port, p, ln21rdr_device_of(p, p.address));
}

void ln21rdr_answer_byte(LN21RDR_PORT_CTRL& p, WORD d, BYTE b) {
  p.n_count = 0;
  // An inactive decoder that answers is back on the line. Whatever mask it sent, every group but
  // memory is requested, since nothing held about it is current.
  if (!p.device_active[d]) {
    p.device_online[d] = TRUE;
    b = kLn21rdrFullRead;
  }
  if (p.device_reset[d]) {
    p.device_reset[d] = FALSE;
    b = kLn21rdrFullRead;
  }
  // Without a running read, group 6 is not asked for: a mask of 0x48 becomes 0x08, and 0x40 alone
  // becomes 0, which counts as no data.
  if (p.mt_mode != 1) b &= static_cast<BYTE>(~0x40);
  if (b == 0) {
    ln21rdr_next_cstate(p, LN21RDR_NC_NO_DATA);
    return;
  }
  p.groups = b;
  // One byte will follow for each set bit, so 0xBF makes the link wait for 7.
  p.in_count = static_cast<BYTE>(std::popcount(b));
  p.in_index = 0;
  p.cstate = LN21RDR_ST_CONFIRM;
}

// The memory byte (group 6) of a running read of this decoder.
void ln21rdr_memory_byte(LN21RDR_PORT_CTRL& p, BYTE b) {
  if (p.mt_mode != 1 || p.mt_device != p.address || p.qic_in_tx_mt_flag || p.out_count != 0 || !p.mt_data) return;
  // A record's first byte gives its data length and replaces the length asked for. A first byte of
  // 5 makes mt_length 6, the length byte itself included; 32 gives 33, the longest accepted.
  if (p.current_msg_no >= kRegisterCount && p.mt_index == 0) {
    // A length byte announcing more than a whole record (one length byte and 32 data
    // bytes) ends the read: nothing is stored, nothing passes read_buffer.
    if (b + 1 > 1 + LN21_RECORD_DATA) {
      p.mt_mode = 0;
      return;
    }
    p.mt_length = static_cast<WORD>(b + 1);
  }
  if (p.mt_index >= LN21RDR_READ_BUFFER) {
    p.mt_mode = 0;
    return;
  }
  p.mt_data[p.mt_index++] = b;
  if (p.mt_index >= p.mt_length) {
    p.current_msg_no = 0;
    // Hands the buffer to the pass, which files it and returns the mode to 0. Until then no new
    // read may start, as it would overwrite read_buffer.
    p.mt_mode = 3;
  }
}

// Nothing is interpreted until the last group byte is in, so a broken exchange leaves the states
// untouched. Bytes come lowest group first: with mask 0x28, in_data[0] is group 3 and in_data[1]
// is group 5.
void ln21rdr_group_byte(WORD logical_port, LN21RDR_PORT_CTRL& p, WORD d, BYTE b) {
  p.n_count = 0;
  if (p.in_index < 8) p.in_data[p.in_index++] = b;
  if (p.in_count > 0) --p.in_count;
  if (p.in_count > 0) return;
  LN21RDR_DEVICE_CTRL& dev = p.device_ctrl[d];
  BYTE next = 0;
  for (WORD g = 0; g < 8 && next < p.in_index; ++g) {
    if (!(p.groups & (1u << g))) continue;
    const BYTE v = p.in_data[next++];
    if (g == 6) {
      ln21rdr_memory_byte(p, v);
    } else {
      // Changed bits are gathered over several exchanges; a bit that flips and flips back stays
      // marked.
      dev.input_change[g] |= static_cast<BYTE>(v ^ dev.input_state[g]);
      dev.input_state[g] = v;
    }
  }
  ln21rdr_next_cstate(p, LN21RDR_NC_DATA);
  kml21_wake(logical_port);
}

void ln21rdr_receive(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  BYTE b = 0;
  if (AsyncReceiveChar(logical_port, &b) == 4) {
    ln21rdr_error_rule(logical_port, p);
    return;
  }
  const WORD d = ln21rdr_device_of(p, p.address);
  if (d >= LN21RDR_DEVICES) return;
  if (p.cstate == LN21RDR_ST_ANSWER) {
    ln21rdr_answer_byte(p, d, b);
  } else if (p.cstate == LN21RDR_ST_GROUPS) {
    ln21rdr_group_byte(logical_port, p, d, b);
  }
}

// Only describes the read. The frame is built later by the pass, which sees mt_start; the start
// time is kept for the read time-out.
void read_device_memory(LN21RDR_PORT_CTRL& p, BYTE device_id, BYTE nvm, DWORD address, BYTE* buffer, WORD length) {
  p.tx_mt_device_id = device_id;
  p.mt_device = device_id;
  p.mt_nvm = nvm;
  p.mt_address = address;
  p.mt_length = length;
  p.mt_index = 0;
  p.mt_data = buffer;
  p.mt_mode = 1;
  p.mt_start = TRUE;
  p.rx_message_time_count = p.t_count;
}

void ln21rdr_read_message(LN21RDR_PORT_CTRL& p, BYTE device_id, int message) {
  const RPP_LN21_MESSAGE& m = kTable.m[message];
  p.current_msg_no = message;
  read_device_memory(p, device_id, 0, m.start, p.read_buffer, m.length);
  // Moves the range on at the start of the read, not at its end. A range from 1 to 3 stands at 4
  // once message 3 is started, and get_next_req_msg then reports it finished.
  ++p.req_msg_start_no;
}

BOOL get_next_req_msg(LN21RDR_PORT_CTRL& p) {
  if (p.req_msg_start_no > p.req_msg_end_no || p.req_msg_start_no < 0 ||
      p.req_msg_start_no >= static_cast<int>(LN21RDR_MESSAGES))
    return FALSE;
  if (ln21rdr_device_of(p, p.mt_device) >= LN21RDR_DEVICES) return FALSE;
  ln21rdr_read_message(p, p.mt_device, p.req_msg_start_no);
  return TRUE;
}

BOOL process_rx_data(LN21RDR_PORT_CTRL& p, WORD d) {
  BYTE work[LN21RDR_READ_BUFFER] = {};
  const WORD n = p.mt_length < LN21RDR_READ_BUFFER ? p.mt_length : LN21RDR_READ_BUFFER;
  std::memcpy(work, p.read_buffer, n);
  if (p.mt_nvm) return FALSE;
  return ln21_store_file(ln21rdr_map, &p.device_ctrl[d].store, p.mt_address, work, n);
}

}  // namespace

const LN21_MAP ln21rdr_map = {kRegisters, kRegisterCount};
const RPP_LN21_MESSAGE* const ln21rdr_start_message_location = kTable.m;

// Fields whose rest value is not zero are set after the clearing. An end of -1 below a start of 0
// makes the message range empty, so the first pass asks the model for a request.
void ln21rdr_init() {
  for (WORD i = 0; i < LN21RDR_PORTS; ++i) {
    Ln21rdrHold hold(ln21rdr_link_locks[i]);
    LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[i];
    std::memset(&p, 0, sizeof p);
    p.cstate = LN21RDR_ST_IDLE;
    p.address = p.last_address = p.out_select = p.tx_mt_device_id = kNoAddress;
    p.mt_data = nullptr;
    p.req_msg_end_no = -1;
  }
}

void ln21rdr_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS) return;
  Ln21rdrHold hold(ln21rdr_link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  if (p.address == kNoAddress) {
    // Silent: a byte that arrives is taken off the line and dropped.
    if (interrupt_type == AE_RECEIVE || interrupt_type == AE_LINE) {
      BYTE b;
      AsyncReceiveChar(logical_port, &b);
    }
    return;
  }
  switch (interrupt_type) {
    case AE_TX_READY:
      ln21rdr_transmit_ready(logical_port, p);
      break;
    case AE_RECEIVE:
      ln21rdr_receive(logical_port, p);
      break;
    case AE_LINE: {
      BYTE b;
      AsyncReceiveChar(logical_port, &b);
      ln21rdr_error_rule(logical_port, p);
      break;
    }
    default:
      break;
  }
}

void ln21rdr_process(WORD logical_port) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS) return;
  bool post = false;
  {
    Ln21rdrHold hold(ln21rdr_link_locks[port]);
    LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
    if (p.address == kNoAddress) return;
    for (WORD d = 0; d < LN21RDR_DEVICES; ++d) {
      LN21RDR_DEVICE_CTRL& dev = p.device_ctrl[d];
      dev.store.video_channel_status[0] = dev.input_state[3];
      dev.store.video_channel_status[1] = dev.input_state[4];
      dev.device_type = dev.input_state[7];
      dev.device_status = dev.input_state[5];
      // Clearing the record also clears the reset bit just seen, so one report is handled once.
      // The reset mark makes the next answer a full read.
      if (dev.device_status & 1) {
        p.device_reset[d] = TRUE;
        ln21rdr_clear_device_data(p, d);
        drop_read(p, p.device_id[d]);
      }
      // Offline is handled before online. A number removed and set up again between two passes
      // carries both marks and must end active; in the other order it would end inactive.
      if (p.device_offline[d]) {
        p.device_offline[d] = FALSE;
        p.device_active[d] = FALSE;
        p.device_reset[d] = FALSE;
        ln21rdr_clear_device_data(p, d);
        drop_read(p, p.device_id[d]);
      }
      if (p.device_online[d]) {
        p.device_online[d] = FALSE;
        p.device_active[d] = TRUE;
        p.device_reset[d] = TRUE;
      }
      if (!p.device_active[d] || dev.device_type != RPP_TYPE_LN21 || p.out_count != 0) continue;
      // The unsigned difference stays right when t_count wraps. A read given up here is not
      // repeated: the steps below go on to the next message or request.
      if (p.mt_mode == 1 && p.t_count - p.rx_message_time_count >= LN21RDR_READ_UNITS) {
        p.mt_mode = 0;
        p.rx_message_time_count = p.t_count;
      }
      if (p.mt_mode == 3) {
        const WORD owner = ln21rdr_device_of(p, p.mt_device);
        if (owner < LN21RDR_DEVICES && process_rx_data(p, owner)) post = true;
        p.rx_valid_message = TRUE;
        p.mt_mode = 0;
      }
      // Finishes the current range before asking the model. Its request check can start a read
      // through ln21rdr_read_memory_data, whose frame is then loaded just below in the same pass.
      if (p.mt_mode == 0 && !get_next_req_msg(p)) kml21_request_check(logical_port);
      if (p.mt_start && p.mt_mode == 1) {
        p.mt_start = FALSE;
        p.out_select = p.mt_device;
        p.out_index = 0;
        p.out_count = rpp_memory_frame(p.out_data, p.mt_device, p.mt_nvm, 1, p.mt_address, p.mt_length, 0);
      }
    }
  }
  // Posted after the link lock is released, and once per pass however many reads were filed.
  if (post) gpi_hooks._tally_calc_post(1, __FILE__, __LINE__);
}

// Test and clear happen under one lock, so a read filed at the same moment is not lost.
BOOL ln21rdr_isr(WORD logical_port) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS) return FALSE;
  Ln21rdrHold hold(ln21rdr_link_locks[port]);
  const BOOL r = ln21rdr_port_ctrl[port].rx_valid_message;
  ln21rdr_port_ctrl[port].rx_valid_message = FALSE;
  return r;
}

void ln21rdr_device_setup(WORD logical_port, WORD device_no) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  const WORD id = kml21_device_id(logical_port, device_no);
  if (id == 0 || id > 128) return;
  Ln21rdrHold hold(ln21rdr_link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  // Taken before this decoder is marked: only the first one has to give the silent link an address
  // and turn transmission on. Later ones are picked up by the polling round.
  bool any = false;
  for (BOOL on : p.device_on_port) any = any || on;
  p.device_id[device_no] = static_cast<BYTE>(id);
  p.device_online[device_no] = TRUE;
  p.device_active[device_no] = TRUE;
  p.device_on_port[device_no] = TRUE;
  if (!any) {
    p.cstate = LN21RDR_ST_IDLE;
    p.address = static_cast<BYTE>(id);
    _AsyncEnableInterrupt(logical_port, 2, 2, __LINE__);
  }
}

void ln21rdr_device_remove(WORD logical_port, WORD device_no) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  Ln21rdrHold hold(ln21rdr_link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  // Left for the next pass. If this was the last decoder the pass returns early, and the mark
  // waits until a decoder is set up on the port again.
  p.device_offline[device_no] = TRUE;
  p.device_online[device_no] = FALSE;
  p.device_reset[device_no] = FALSE;
  p.device_active[device_no] = FALSE;
  p.device_on_port[device_no] = FALSE;
  ln21rdr_clear_device_data(p, device_no);
  // Needs the id, so it must come before the id is cleared.
  drop_read(p, p.device_id[device_no]);
  p.device_id[device_no] = 0;
  bool any = false;
  for (BOOL on : p.device_on_port) any = any || on;
  if (!any) {
    p.address = kNoAddress;
    p.cstate = LN21RDR_ST_IDLE;
    p.out_count = 0;
    _AsyncEnableInterrupt(logical_port, 2, 0, __LINE__);
  }
}

// Turns the range into first and last message numbers and starts the first; the pass reads the
// rest one by one. It replaces whatever range and read are current, so it should be called only
// when the reader is idle.
BOOL ln21rdr_read_memory_data(WORD logical_port, WORD device_id, DWORD location, WORD length) {
  const WORD port = ln21rdr_port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_id == 0 || device_id > 128 || length == 0) return FALSE;
  Ln21rdrHold hold(ln21rdr_link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  const WORD d = ln21rdr_device_of(p, static_cast<BYTE>(device_id));
  if (d >= LN21RDR_DEVICES || !p.device_active[d]) return FALSE;
  const int first = ln21_message_at_or_after(kTable.m, LN21RDR_MESSAGES, location);
  const int last = ln21_message_at_or_before(kTable.m, LN21RDR_MESSAGES, location + length - 1);
  if (last < first) return FALSE;
  p.req_msg_start_no = first;
  p.req_msg_end_no = last;
  ln21rdr_read_message(p, static_cast<BYTE>(device_id), first);
  return TRUE;
}

// Takes the KML21 port number, not a logical port as the other calls do. The buffer is emptied
// first, so a wrong port or device number gives empty text; with a buffer length of 0 that first
// write is skipped.
void ln21rdr_get_request_data(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location,
                              WORD length, WORD format) {
  if (buffer_length > 0) buffer[0] = 0;
  if (port_no >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  Ln21rdrHold hold(ln21rdr_link_locks[port_no]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port_no];
  ln21_store_text(ln21rdr_map, &p.device_ctrl[device_no].store, buffer, buffer_length, location, length, format,
                  &p.received_char_flag);
}
