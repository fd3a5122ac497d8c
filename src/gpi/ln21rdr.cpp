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

LN21RDR_PORT_CTRL ln21rdr_port_ctrl[LN21RDR_PORTS];

namespace {

// Taken by the handler for a whole event and by every call of the port task that
// reads or changes the block; recursive because the pass asks the model for the next
// request, which starts a read here.
std::recursive_mutex link_locks[LN21RDR_PORTS];
using Hold = std::lock_guard<std::recursive_mutex>;

constexpr BYTE kPoll = 0xF2, kConfirm = 0xF3, kEscape = 0xF0, kFiller = 0xFF;
constexpr BYTE kNoAddress = 255;
constexpr BYTE kFullRead = 0xBF;  // the answer that asks for every group

enum : BYTE {
  ST_IDLE = 1, ST_POLL = 2, ST_POLL_ADDRESS = 3, ST_ANSWER = 4, ST_CONFIRM = 5, ST_CONFIRM_ESCAPE = 6,
  ST_CONFIRM_MASK = 7, ST_GROUPS = 8,
};
enum : int { NC_NO_DATA = 1, NC_DATA = 2, NC_GIVEN_UP = 3, NC_TIME_OUT = 4 };

#define FIELD(name) static_cast<WORD>(offsetof(RPP_LN21_DEVICE_CTRL, name))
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
static_assert(kRegisterCount + 160 == LN21RDR_MESSAGES);

struct Table {
  RPP_LN21_MESSAGE m[LN21RDR_MESSAGES];
};
constexpr Table make_table() {
  Table t{};
  for (WORD i = 0; i < kRegisterCount; ++i) t.m[i] = RPP_LN21_MESSAGE{kRegisters[i].start, kRegisters[i].length};
  for (DWORD k = 0; k < 160; ++k)
    t.m[kRegisterCount + k] =
        RPP_LN21_MESSAGE{0x1000 + (k / 40) * 0x1000 + ((k / 8) % 5) * 0x100 + (k % 8) * 0x20, LN21_RECORD_DATA};
  return t;
}
constexpr Table kTable = make_table();

WORD port_of(WORD logical_port) { return kml21_port_of(logical_port); }

// The device number of a decoder id on the port; LN21RDR_DEVICES none.
WORD device_of(const LN21RDR_PORT_CTRL& p, BYTE id) {
  if (id == 0 || id == kNoAddress) return LN21RDR_DEVICES;
  for (WORD d = 0; d < LN21RDR_DEVICES; ++d)
    if (p.device_on_port[d] && p.device_id[d] == id) return d;
  return LN21RDR_DEVICES;
}

void clear_device_data(LN21RDR_PORT_CTRL& p, WORD d) { std::memset(&p.device_ctrl[d], 0, sizeof p.device_ctrl[d]); }

void drop_read(LN21RDR_PORT_CTRL& p, BYTE id) {
  if ((p.mt_mode == 1 || p.mt_mode == 2) && p.mt_device == id) p.mt_mode = 0;
}

void next_cstate(LN21RDR_PORT_CTRL& p, int flag) {
  if (flag == NC_NO_DATA || flag == NC_GIVEN_UP || flag == NC_TIME_OUT) {
    // A memory command frame goes out whole: a poll inside it would split the frame
    // (a decoder that answers at once would get one frame byte per poll). The next
    // poll follows the frame's last byte.
    if (p.out_count != 0) {
      p.cstate = ST_IDLE;
      return;
    }
    for (WORD i = 0; i < LN21RDR_DEVICES; ++i) {
      const WORD d = static_cast<WORD>((p.next_device_no + i) % LN21RDR_DEVICES);
      if (!p.device_on_port[d]) continue;
      p.next_device_no = static_cast<WORD>((d + 1) % LN21RDR_DEVICES);
      p.address = p.device_id[d];
      p.cstate = ST_POLL;
      p.q_attempt = 0;
      ++p.q_count;
      return;
    }
    p.address = kNoAddress;
    p.cstate = ST_IDLE;
    return;
  }
  if (p.mt_start) {
    p.cstate = ST_IDLE;
  } else if (p.mt_mode == 1 && p.cstate == ST_GROUPS) {
    p.cstate = ST_POLL;
    p.address = p.mt_device;
    p.q_attempt = 0;
  } else {
    p.cstate = ST_IDLE;
  }
}

void give_up(WORD logical_port, LN21RDR_PORT_CTRL& p, WORD d) {
  if (d < LN21RDR_DEVICES) p.device_offline[d] = TRUE;
  kml21_wake(logical_port);
}

void send(WORD logical_port, BYTE b) { AsyncSendChar(logical_port, b); }

// A full read (every group: a decoder coming online or reset) whose group bytes did
// not all come is asked again at the decoder's next answer; otherwise the repeated
// poll would be read as an ordinary one and the decoder would stay without its type.
void full_read_lost(LN21RDR_PORT_CTRL& p, WORD d) {
  if (p.cstate == ST_GROUPS && p.groups == kFullRead && p.in_count > 0 && d < LN21RDR_DEVICES) p.device_reset[d] = TRUE;
}

void transmit_ready(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  const WORD d = device_of(p, p.address);
  ++p.t_count;
  if (p.n_count > 14 || (p.cstate == ST_IDLE && p.out_count == 0)) {
    p.n_count = 0;
    if (p.cstate == ST_ANSWER || p.cstate == ST_GROUPS) {
      full_read_lost(p, d);
      ++p.q_attempt;
      if (p.q_attempt == 1) {
        p.cstate = ST_POLL;
      } else {
        if (p.mt_mode == 1 && p.mt_device == p.address) p.mt_mode = 0;
        next_cstate(p, NC_GIVEN_UP);
        give_up(logical_port, p, d);
      }
    } else {
      next_cstate(p, NC_TIME_OUT);
    }
  }
  switch (p.cstate) {
    case ST_POLL:
      p.qic_in_tx_mt_flag = p.tx_mt_device_id == p.address;
      p.n_count = 0;
      p.cstate = ST_POLL_ADDRESS;
      // Nothing on the line answers this poll yet: input still pending is a late
      // answer of an exchange given up, which would otherwise be taken for this one's
      // and shift every byte after it (a full read of zeros: a decoder without type).
      comasync_flush(logical_port, TCIFLUSH);
      send(logical_port, kPoll);
      return;
    case ST_POLL_ADDRESS: {
      p.q_time0 = p.t_count;
      const WORD polled = device_of(p, p.address);
      if (polled < LN21RDR_DEVICES) p.q_time[polled] = p.t_count;
      p.last_address = p.address;
      p.cstate = ST_ANSWER;
      send(logical_port, p.address);
      return;
    }
    case ST_CONFIRM:
      p.n_count = 0;
      p.cstate = p.groups >= 0xF0 ? ST_CONFIRM_ESCAPE : ST_CONFIRM_MASK;
      send(logical_port, kConfirm);
      return;
    case ST_CONFIRM_ESCAPE:
      p.cstate = ST_CONFIRM_MASK;
      send(logical_port, kEscape);
      return;
    case ST_CONFIRM_MASK:
      p.cstate = ST_GROUPS;
      send(logical_port, p.groups >= 0xF0 ? static_cast<BYTE>(p.groups & 0x7F) : p.groups);
      return;
    case ST_IDLE:
    case ST_ANSWER:
    case ST_GROUPS:
      break;
    default:
      // A state the link never sets: start over from idle.
      p.cstate = ST_IDLE;
      break;
  }
  if (p.out_count == 0 || p.out_index >= LN21RDR_OUT_DATA) {
    p.out_count = 0;
    ++p.n_count;
    send(logical_port, kFiller);
    return;
  }
  p.n_count = 0;
  --p.out_count;
  send(logical_port, p.out_data[p.out_index++]);
  if (p.out_count == 0) {
    p.tx_mt_device_id = kNoAddress;
    kml21_wake(logical_port);
  }
}

void error_rule(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  if (p.cstate != ST_ANSWER && p.cstate != ST_GROUPS) return;
  full_read_lost(p, device_of(p, p.address));
  ++p.q_attempt;
  if (p.q_attempt < 2) {
    p.cstate = ST_POLL;
    return;
  }
  p.cstate = ST_IDLE;
  if (p.mt_mode == 1) p.mt_start = TRUE;
  give_up(logical_port, p, device_of(p, p.address));
}

void answer_byte(LN21RDR_PORT_CTRL& p, WORD d, BYTE b) {
  p.n_count = 0;
  if (!p.device_active[d]) {
    p.device_online[d] = TRUE;
    b = kFullRead;
  }
  if (p.device_reset[d]) {
    p.device_reset[d] = FALSE;
    b = kFullRead;
  }
  if (p.mt_mode != 1) b &= static_cast<BYTE>(~0x40);
  if (b == 0) {
    next_cstate(p, NC_NO_DATA);
    return;
  }
  p.groups = b;
  p.in_count = static_cast<BYTE>(std::popcount(b));
  p.in_index = 0;
  p.cstate = ST_CONFIRM;
}

// The memory byte (group 6) of a running read of this decoder.
void memory_byte(LN21RDR_PORT_CTRL& p, BYTE b) {
  if (p.mt_mode != 1 || p.mt_device != p.address || p.qic_in_tx_mt_flag || p.out_count != 0 || !p.mt_data) return;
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
    p.mt_mode = 3;
  }
}

void group_byte(WORD logical_port, LN21RDR_PORT_CTRL& p, WORD d, BYTE b) {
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
      memory_byte(p, v);
    } else {
      dev.input_change[g] |= static_cast<BYTE>(v ^ dev.input_state[g]);
      dev.input_state[g] = v;
    }
  }
  next_cstate(p, NC_DATA);
  kml21_wake(logical_port);
}

void receive(WORD logical_port, LN21RDR_PORT_CTRL& p) {
  BYTE b = 0;
  if (AsyncReceiveChar(logical_port, &b) == 4) {
    error_rule(logical_port, p);
    return;
  }
  const WORD d = device_of(p, p.address);
  if (d >= LN21RDR_DEVICES) return;
  if (p.cstate == ST_ANSWER) {
    answer_byte(p, d, b);
  } else if (p.cstate == ST_GROUPS) {
    group_byte(logical_port, p, d, b);
  }
}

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

void read_message(LN21RDR_PORT_CTRL& p, BYTE device_id, int message) {
  const RPP_LN21_MESSAGE& m = kTable.m[message];
  p.current_msg_no = message;
  read_device_memory(p, device_id, 0, m.start, p.read_buffer, m.length);
  ++p.req_msg_start_no;
}

BOOL get_next_req_msg(LN21RDR_PORT_CTRL& p) {
  if (p.req_msg_start_no > p.req_msg_end_no || p.req_msg_start_no < 0 ||
      p.req_msg_start_no >= static_cast<int>(LN21RDR_MESSAGES))
    return FALSE;
  if (device_of(p, p.mt_device) >= LN21RDR_DEVICES) return FALSE;
  read_message(p, p.mt_device, p.req_msg_start_no);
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

void ln21rdr_init() {
  for (WORD i = 0; i < LN21RDR_PORTS; ++i) {
    Hold hold(link_locks[i]);
    LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[i];
    std::memset(&p, 0, sizeof p);
    p.cstate = ST_IDLE;
    p.address = p.last_address = p.out_select = p.tx_mt_device_id = kNoAddress;
    p.mt_data = nullptr;
    p.req_msg_end_no = -1;
  }
}

void ln21rdr_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS) return;
  Hold hold(link_locks[port]);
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
      transmit_ready(logical_port, p);
      break;
    case AE_RECEIVE:
      receive(logical_port, p);
      break;
    case AE_LINE: {
      BYTE b;
      AsyncReceiveChar(logical_port, &b);
      error_rule(logical_port, p);
      break;
    }
    default:
      break;
  }
}

void ln21rdr_process(WORD logical_port) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS) return;
  bool post = false;
  {
    Hold hold(link_locks[port]);
    LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
    if (p.address == kNoAddress) return;
    for (WORD d = 0; d < LN21RDR_DEVICES; ++d) {
      LN21RDR_DEVICE_CTRL& dev = p.device_ctrl[d];
      dev.store.video_channel_status[0] = dev.input_state[3];
      dev.store.video_channel_status[1] = dev.input_state[4];
      dev.device_type = dev.input_state[7];
      dev.device_status = dev.input_state[5];
      if (dev.device_status & 1) {
        p.device_reset[d] = TRUE;
        clear_device_data(p, d);
        drop_read(p, p.device_id[d]);
      }
      if (p.device_offline[d]) {
        p.device_offline[d] = FALSE;
        p.device_active[d] = FALSE;
        p.device_reset[d] = FALSE;
        clear_device_data(p, d);
        drop_read(p, p.device_id[d]);
      }
      if (p.device_online[d]) {
        p.device_online[d] = FALSE;
        p.device_active[d] = TRUE;
        p.device_reset[d] = TRUE;
      }
      if (!p.device_active[d] || dev.device_type != RPP_TYPE_LN21 || p.out_count != 0) continue;
      if (p.mt_mode == 1 && p.t_count - p.rx_message_time_count >= LN21RDR_READ_UNITS) {
        p.mt_mode = 0;
        p.rx_message_time_count = p.t_count;
      }
      if (p.mt_mode == 3) {
        const WORD owner = device_of(p, p.mt_device);
        if (owner < LN21RDR_DEVICES && process_rx_data(p, owner)) post = true;
        p.rx_valid_message = TRUE;
        p.mt_mode = 0;
      }
      if (p.mt_mode == 0 && !get_next_req_msg(p)) kml21_request_check(logical_port);
      if (p.mt_start && p.mt_mode == 1) {
        p.mt_start = FALSE;
        p.out_select = p.mt_device;
        p.out_index = 0;
        p.out_count = rpp_memory_frame(p.out_data, p.mt_device, p.mt_nvm, 1, p.mt_address, p.mt_length, 0);
      }
    }
  }
  if (post) gpi_hooks._tally_calc_post(1, __FILE__, __LINE__);
}

BOOL ln21rdr_isr(WORD logical_port) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS) return FALSE;
  Hold hold(link_locks[port]);
  const BOOL r = ln21rdr_port_ctrl[port].rx_valid_message;
  ln21rdr_port_ctrl[port].rx_valid_message = FALSE;
  return r;
}

void ln21rdr_device_setup(WORD logical_port, WORD device_no) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  const WORD id = kml21_device_id(logical_port, device_no);
  if (id == 0 || id > 128) return;
  Hold hold(link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  bool any = false;
  for (BOOL on : p.device_on_port) any = any || on;
  p.device_id[device_no] = static_cast<BYTE>(id);
  p.device_online[device_no] = TRUE;
  p.device_active[device_no] = TRUE;
  p.device_on_port[device_no] = TRUE;
  if (!any) {
    p.cstate = ST_IDLE;
    p.address = static_cast<BYTE>(id);
    _AsyncEnableInterrupt(logical_port, 2, 2, __LINE__);
  }
}

void ln21rdr_device_remove(WORD logical_port, WORD device_no) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  Hold hold(link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  p.device_offline[device_no] = TRUE;
  p.device_online[device_no] = FALSE;
  p.device_reset[device_no] = FALSE;
  p.device_active[device_no] = FALSE;
  p.device_on_port[device_no] = FALSE;
  clear_device_data(p, device_no);
  drop_read(p, p.device_id[device_no]);
  p.device_id[device_no] = 0;
  bool any = false;
  for (BOOL on : p.device_on_port) any = any || on;
  if (!any) {
    p.address = kNoAddress;
    p.cstate = ST_IDLE;
    p.out_count = 0;
    _AsyncEnableInterrupt(logical_port, 2, 0, __LINE__);
  }
}

BOOL ln21rdr_read_memory_data(WORD logical_port, WORD device_id, DWORD location, WORD length) {
  const WORD port = port_of(logical_port);
  if (port >= LN21RDR_PORTS || device_id == 0 || device_id > 128 || length == 0) return FALSE;
  Hold hold(link_locks[port]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port];
  const WORD d = device_of(p, static_cast<BYTE>(device_id));
  if (d >= LN21RDR_DEVICES || !p.device_active[d]) return FALSE;
  const int first = ln21_message_at_or_after(kTable.m, LN21RDR_MESSAGES, location);
  const int last = ln21_message_at_or_before(kTable.m, LN21RDR_MESSAGES, location + length - 1);
  if (last < first) return FALSE;
  p.req_msg_start_no = first;
  p.req_msg_end_no = last;
  read_message(p, static_cast<BYTE>(device_id), first);
  return TRUE;
}

void ln21rdr_get_request_data(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location,
                              WORD length, WORD format) {
  if (buffer_length > 0) buffer[0] = 0;
  if (port_no >= LN21RDR_PORTS || device_no >= LN21RDR_DEVICES) return;
  Hold hold(link_locks[port_no]);
  LN21RDR_PORT_CTRL& p = ln21rdr_port_ctrl[port_no];
  ln21_store_text(ln21rdr_map, &p.device_ctrl[device_no].store, buffer, buffer_length, location, length, format,
                  &p.received_char_flag);
}
