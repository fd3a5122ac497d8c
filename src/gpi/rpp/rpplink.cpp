// The RPP bus link (see rpp.h): the byte state machine run on the serial callback
// thread of each bus.
//
// Wire: bytes from 0xF0 up are control codes (0xF0 escape, 0xF2 poll, 0xF3 confirm,
// 0xF4 select, 0xF6 output data, 0xFA memory data); a data byte of 0xF0 or more that
// the unit sends goes as 0xF0, byte AND 0x7F. A poll is answered by a group mask; the
// unit confirms it (0xF3, mask) and the device sends one byte per set bit: groups 0-4
// inputs, 5 status, 6 one byte of memory, 7 the device type.
#include <bit>
#include <cstring>
#include <mutex>

#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"

RPP_PORT_CTRL rpp_port_ctrl[RPP_PORT_COUNT];

namespace {

std::mutex rpplink_link_locks[RPP_PORT_COUNT];
std::mutex cs_user_change;

constexpr BYTE kRpplinkPoll = 0xF2, kRpplinkConfirm = 0xF3, kSelect = 0xF4, kMemory = 0xFA, kRpplinkEscape = 0xF0;
constexpr BYTE kRpplinkFullRead = 0xBF;  // the answer that asks for every group

// The link's states (cstate).
enum : BYTE {
  RPPLINK_ST_IDLE = 1, RPPLINK_ST_POLL = 2, RPPLINK_ST_POLL_ADDRESS = 3, RPPLINK_ST_ANSWER = 4,
  RPPLINK_ST_CONFIRM = 5, RPPLINK_ST_CONFIRM_ESCAPE = 6, RPPLINK_ST_CONFIRM_MASK = 7, RPPLINK_ST_GROUPS = 8,
  RPPLINK_ST_NEXT_MEMORY = 16, RPPLINK_ST_NEXT_CODE = 17, RPPLINK_ST_NEXT_ESCAPE = 18, RPPLINK_ST_NEXT_DATA = 19,
  RPPLINK_ST_NEXT_SELECT = 30, RPPLINK_ST_NEXT_DEVICE = 31,
};

// rpplink_next_cstate flags.
enum : int {
  RPPLINK_NC_NO_DATA = 1, RPPLINK_NC_DATA = 2, RPPLINK_NC_GIVEN_UP = 3, RPPLINK_NC_TIME_OUT = 4, RPPLINK_NC_WRITE = 5
};

int send_char(WORD logical_port, BYTE ch) {
  AsyncSendChar(logical_port, ch);
  return 0;
}
int receive_char(WORD logical_port, BYTE* ch) { return AsyncReceiveChar(logical_port, ch); }

void rpplink_timer(RPP_PORT_CTRL& p, LONG ms) {
  p.tx_timer = ms;
  exec_elapsed_time(&p.tx_timer_gtick);
}

bool transfer_runs(const RPP_PORT_CTRL& p) { return p.mt_mode == 1 || p.mt_mode == 2; }

bool ring_empty(const RPP_PORT_CTRL& p) { return p.output_tx_get == p.output_tx_put2; }

// Takes the next frame of the output ring into out_data.
void take_frame(RPP_PORT_CTRL& p) {
  p.output_tx_get = static_cast<WORD>((p.output_tx_get + 1) % RPP_RING_SLOTS);
  const BYTE* slot = p.output_buffer[p.output_tx_get].output_data;
  const BYTE n = slot[0] < sizeof p.output_buffer[0].output_data ? slot[0] : 0;
  std::memcpy(p.out_data, slot + 1, n);
  p.out_index = 0;
  p.out_count = n;
}

// The device a failing exchange is charged to: `address`, 255 counting as 0.
BYTE event_device(const RPP_PORT_CTRL& p) { return p.address == 255 ? 0 : p.address; }

void rpplink_give_up(RPP_PORT_CTRL& p, BYTE device) {
  if (device < RPP_DEVICE_COUNT) {
    p.device_offline[device] = TRUE;
    p.device_id_assign_flag[device] = FALSE;
  }
}

// Searches 16 device numbers from `from` (wrapping) for one whose flags match.
int search(const RPP_PORT_CTRL& p, WORD from, bool want_assigned) {
  for (WORD i = 0; i < RPP_DEVICE_COUNT; ++i) {
    const WORD d = static_cast<WORD>((from + i) % RPP_DEVICE_COUNT);
    if (p.device_on_port[d] && (p.device_id_assign_flag[d] != FALSE) == want_assigned) return d;
  }
  return -1;
}

void poll_device(RPP_PORT_CTRL& p, BYTE device) {
  p.cstate = RPPLINK_ST_POLL;
  p.address = device;
  p.q_attempt = 0;
}

void rpplink_next_cstate(WORD logical_port, RPP_PORT_CTRL& p, int flag) {
  // Opening an assignment (at most one at a time, after 10 polls since the last).
  if (p.q_count >= 10 && p.device_id_assign == 255 && p.device_assign_state == 0) {
    const int d = search(p, p.next_assign_device_no, false);
    if (d >= 0) {
      p.next_assign_device_no = static_cast<BYTE>((d + 1) % RPP_DEVICE_COUNT);
      p.device_id_assign = static_cast<BYTE>(d);
      zovir_wake(logical_port);
      flag = RPPLINK_NC_DATA;
    }
  }
  // The next poll. A next byte of a write that is due goes first: during an address
  // assignment nothing asks for it, and while other devices answer polls with no data a
  // poll would always come before it, so the assignment would stall until the transfer
  // timed out.
  const bool write_due = p.mt_mode == 2 && p.mt_next_write && !p.mt_start;
  if ((flag == RPPLINK_NC_NO_DATA || flag == RPPLINK_NC_GIVEN_UP || flag == RPPLINK_NC_TIME_OUT) && p.out_count == 0 &&
      !write_due) {
    const int d = search(p, p.next_device_no, true);
    if (d >= 0) {
      p.next_device_no = static_cast<WORD>((d + 1) % RPP_DEVICE_COUNT);
      poll_device(p, static_cast<BYTE>(d));
      ++p.q_count;
      return;
    }
    p.address = 255;
    p.cstate = RPPLINK_ST_IDLE;
    p.q_count = 10;
  }
  // A memory transfer.
  if (p.mt_start) {
    p.cstate = RPPLINK_ST_IDLE;
  } else if (p.mt_mode == 2 && p.out_count == 0) {
    if (p.mt_next_write) {
      p.mt_next_write = FALSE;
      p.cstate = RPPLINK_ST_NEXT_SELECT;
    } else if (p.cstate == RPPLINK_ST_ANSWER || p.cstate == RPPLINK_ST_NEXT_DATA) {
      poll_device(p, p.mt_device);
    } else {
      p.cstate = RPPLINK_ST_IDLE;
    }
  } else if (p.mt_mode == 1 && p.out_count == 0 && p.cstate == RPPLINK_ST_GROUPS) {
    poll_device(p, p.mt_device);
  } else {
    p.cstate = RPPLINK_ST_IDLE;
  }
}

void after_write_end(RPP_PORT_CTRL& p) {
  p.check_rw_timeout_flag = 0;
  p.mt_mode = 0;
  if (p.device_id_assign != 255 && p.device_assign_state == 2) {
    if (p.device_id_assign < RPP_DEVICE_COUNT) {
      p.device_id_assign_flag[p.device_id_assign] = TRUE;
      p.device_online[p.device_id_assign] = FALSE;
      p.device_active[p.device_id_assign] = FALSE;
    }
    p.device_assign_state = 0;
    p.device_id_assign = 255;
    p.q_count = 0;
  }
}

bool assignment_writing(const RPP_PORT_CTRL& p) {
  return p.device_id_assign != 255 && (p.device_assign_state == 1 || p.device_assign_state == 2);
}

// States 1, 4 and 8: the frame in out_data goes out byte by byte; with none, a frame of
// the output ring is taken and the line handed to the devices.
void send_frame_byte(WORD logical_port, RPP_PORT_CTRL& p) {
  if (p.out_count == 0) {
    if (!ring_empty(p)) take_frame(p);
    ++p.n_count;
    rpplink_timer(p, 5);
    _AsyncEnableInterrupt(logical_port, 2, 0, __LINE__);
    return;
  }
  --p.out_count;
  p.n_count = 0;
  rpplink_timer(p, 200);
  const BYTE ch = p.out_index < RPP_OUT_DATA_SIZE ? p.out_data[p.out_index] : 0;
  ++p.out_index;
  send_char(logical_port, ch);
  if (p.out_count != 0) return;
  p.tx_mt_device_id = 255;
  if (p.mt_mode == 2) {
    if (p.mt_length == 1) {
      after_write_end(p);
    } else if (assignment_writing(p)) {
      p.mt_next_write = TRUE;
    }
  }
  if (ring_empty(p)) {
    zovir_wake(logical_port);
  } else {
    take_frame(p);
  }
}

// A full read (every group: a device coming online or reset) whose group bytes did not
// all come is asked again at the device's next answer; otherwise the repeated poll
// would be read as an ordinary one and the device would stay without its type.
void rpplink_full_read_lost(RPP_PORT_CTRL& p, BYTE device) {
  if (p.cstate == RPPLINK_ST_GROUPS && p.groups == kRpplinkFullRead && p.in_count > 0 && device < RPP_DEVICE_COUNT)
    p.device_reset[device] = TRUE;
}

void rpplink_transmit_ready(WORD logical_port, RPP_PORT_CTRL& p) {
  const BYTE device = event_device(p);
  ++p.t_count;
  if (p.n_count > 14 || (p.cstate == RPPLINK_ST_IDLE && p.out_count == 0)) {
    p.n_count = 0;
    if (p.cstate == RPPLINK_ST_ANSWER || p.cstate == RPPLINK_ST_GROUPS) {
      rpplink_full_read_lost(p, device);
      if (p.q_attempt == 0) {
        if (p.out_count != 0) {
          p.cstate = RPPLINK_ST_IDLE;
        } else {
          p.cstate = RPPLINK_ST_POLL;
          p.q_attempt = 1;
        }
      } else {
        rpplink_give_up(p, device);
        if (transfer_runs(p) && p.mt_device == p.address) p.mt_mode = 0;
        rpplink_next_cstate(logical_port, p, RPPLINK_NC_GIVEN_UP);
        zovir_wake(logical_port);
      }
    } else {
      rpplink_next_cstate(logical_port, p, RPPLINK_NC_TIME_OUT);
    }
  }
  switch (p.cstate) {
    case RPPLINK_ST_IDLE:
    case RPPLINK_ST_ANSWER:
    case RPPLINK_ST_GROUPS:
      send_frame_byte(logical_port, p);
      return;
    case RPPLINK_ST_POLL:
      p.qic_in_tx_mt_flag = p.tx_mt_device_id == p.address;
      p.n_count = 0;
      p.cstate = RPPLINK_ST_POLL_ADDRESS;
      rpplink_timer(p, 200);
      send_char(logical_port, kRpplinkPoll);
      return;
    case RPPLINK_ST_POLL_ADDRESS:
      p.q_time0 = p.t_count;
      if (p.address < RPP_DEVICE_COUNT) p.q_time[p.address] = p.t_count;
      p.last_address = p.address;
      p.cstate = RPPLINK_ST_ANSWER;
      rpplink_timer(p, 200);
      send_char(logical_port, p.address);
      return;
    case RPPLINK_ST_CONFIRM:
      p.n_count = 0;
      p.cstate = p.groups >= 0xF0 ? RPPLINK_ST_CONFIRM_ESCAPE : RPPLINK_ST_CONFIRM_MASK;
      rpplink_timer(p, 200);
      send_char(logical_port, kRpplinkConfirm);
      return;
    case RPPLINK_ST_CONFIRM_ESCAPE:
      p.cstate = RPPLINK_ST_CONFIRM_MASK;
      rpplink_timer(p, 200);
      send_char(logical_port, kRpplinkEscape);
      return;
    case RPPLINK_ST_CONFIRM_MASK:
      p.cstate = RPPLINK_ST_GROUPS;
      rpplink_timer(p, 200);
      send_char(logical_port, p.groups >= 0xF0 ? static_cast<BYTE>(p.groups & 0x7F) : p.groups);
      return;
    case RPPLINK_ST_NEXT_MEMORY:
      p.cstate = RPPLINK_ST_NEXT_CODE;
      rpplink_timer(p, 200);
      send_char(logical_port, kMemory);
      return;
    case RPPLINK_ST_NEXT_CODE: {
      const bool escape = p.mt_data && p.mt_index < p.mt_length && p.mt_data[p.mt_index] >= 0xF0;
      p.cstate = escape ? RPPLINK_ST_NEXT_ESCAPE : RPPLINK_ST_NEXT_DATA;
      rpplink_timer(p, 200);
      send_char(logical_port, 0x08);
      return;
    }
    case RPPLINK_ST_NEXT_ESCAPE:
      p.cstate = RPPLINK_ST_NEXT_DATA;
      rpplink_timer(p, 200);
      send_char(logical_port, kRpplinkEscape);
      return;
    case RPPLINK_ST_NEXT_DATA: {
      BYTE ch = p.mt_data && p.mt_index < p.mt_length ? p.mt_data[p.mt_index] : 0;
      if (ch >= 0xF0) ch &= 0x7F;
      ++p.mt_index;
      p.tx_mt_device_id = 255;
      rpplink_timer(p, 200);
      send_char(logical_port, ch);
      if (p.mt_index < p.mt_length) {
        if (p.device_id_assign != 255 && p.device_assign_state == 1) p.mt_next_write = TRUE;
      } else {
        after_write_end(p);
        zovir_wake(logical_port);
      }
      rpplink_next_cstate(logical_port, p, RPPLINK_NC_WRITE);
      return;
    }
    case RPPLINK_ST_NEXT_SELECT:
      p.tx_mt_device_id = p.mt_device;
      p.cstate = RPPLINK_ST_NEXT_DEVICE;
      rpplink_timer(p, 200);
      send_char(logical_port, kSelect);
      return;
    case RPPLINK_ST_NEXT_DEVICE:
      p.cstate = RPPLINK_ST_NEXT_MEMORY;
      rpplink_timer(p, 200);
      send_char(logical_port, p.mt_device);
      return;
    default:
      // A state the link never sets: start over from idle.
      p.cstate = RPPLINK_ST_IDLE;
      return;
  }
}

// A read error, or a byte while reception is off, during an exchange.
void rpplink_error_rule(WORD logical_port, RPP_PORT_CTRL& p) {
  if (p.cstate != RPPLINK_ST_ANSWER && p.cstate != RPPLINK_ST_GROUPS) return;
  rpplink_full_read_lost(p, event_device(p));
  if (p.q_attempt <= 1) {
    if (p.out_count == 0) {
      p.cstate = RPPLINK_ST_POLL;
      ++p.q_attempt;
    } else {
      p.cstate = RPPLINK_ST_IDLE;
    }
    return;
  }
  p.cstate = RPPLINK_ST_IDLE;
  rpplink_give_up(p, event_device(p));
  if (transfer_runs(p)) p.mt_start = TRUE;
  zovir_wake(logical_port);
}

void rpplink_answer_byte(WORD logical_port, RPP_PORT_CTRL& p, BYTE device, BYTE b) {
  p.n_count = 0;
  if (!p.device_active[device]) p.device_online[device] = TRUE;
  if (p.device_reset[device]) {
    p.device_reset[device] = FALSE;
    b = kRpplinkFullRead;
  }
  int flag = RPPLINK_NC_NO_DATA;
  if (b != 0) {
    if (!transfer_runs(p)) b &= static_cast<BYTE>(~0x40);
    if (p.mt_mode == 2 && !p.mt_start && p.mt_device == p.address && !p.qic_in_tx_mt_flag && p.out_count == 0 &&
        (b & 0x40)) {
      b &= static_cast<BYTE>(~0x40);
      p.mt_next_write = TRUE;
      flag = RPPLINK_NC_WRITE;
    }
  }
  if (b == 0) {
    rpplink_next_cstate(logical_port, p, flag);
  } else {
    p.groups = b;
    p.in_count = static_cast<BYTE>(std::popcount(b));
    p.in_index = 0;
    p.cstate = RPPLINK_ST_CONFIRM;
  }
  _AsyncEnableInterrupt(logical_port, 3, 3, __LINE__);
}

// The input edges of one answer, reported to the ring together once the answer is in.
struct Edges {
  tag_zovir_gpi_input_report_queue list[RPP_INPUTS];
  size_t count = 0;
};

// One input group byte of a device (groups 0-5 and 7), under the user-change guard.
void input_group(WORD logical_port, RPP_DEVICE_CTRL& d, BYTE device, WORD g, BYTE b, Edges& edges) {
  d.input_change[g] |= static_cast<BYTE>(b ^ d.input_state[g]);
  if (g < 5) {
    for (WORD u = 0; u < RPP_USERS; ++u) {
      d.input_change_user_flag[0][g][u] |= static_cast<BYTE>(b & d.input_change[g]);
      d.input_change_user_flag[1][g][u] |= static_cast<BYTE>(~b & d.input_change[g]);
    }
    const BYTE rose = static_cast<BYTE>(b & ~d.input_state[g]);
    const BYTE fell = static_cast<BYTE>(~b & d.input_state[g]);
    for (WORD k = 0; k < 8; ++k) {
      const BYTE bit = static_cast<BYTE>(1u << k);
      if (!((rose | fell) & bit)) continue;
      const BOOL on = (rose & bit) ? TRUE : FALSE;
      ++d.input_trncnt[on ? 0 : 1][g][k];
      edges.list[edges.count++] = tag_zovir_gpi_input_report_queue{logical_port, device, g * 8u + k, on};
    }
  }
  d.input_state[g] = b;
}

// The device types the bus serves (the group 7 byte of a full read).
bool rpplink_known_type(BYTE type) {
  return type == RPP_TYPE_PANEL_11 || type == RPP_TYPE_PANEL_41 || type == RPP_TYPE_LN21;
}

// The memory byte (group 6) of a running read with this device.
void rpplink_memory_byte(RPP_PORT_CTRL& p, const RPP_DEVICE_CTRL& d, BYTE b) {
  if (p.mt_mode != 1 || p.mt_device != p.address || p.qic_in_tx_mt_flag || p.out_count != 0 || !p.mt_data) return;
  if (d.device_type == RPP_TYPE_LN21 && p.current_msg_no > 14 && p.mt_index == 0) {
    // A length byte announcing more than a whole record (one length byte and 32 data
    // bytes) ends the read: nothing is stored, nothing passes read_buffer.
    if (b + 1 > 1 + LN21_RECORD_DATA) {
      p.mt_mode = 0;
      p.check_rw_timeout_flag = 0;
      return;
    }
    p.mt_length = static_cast<WORD>(b + 1);
  }
  if (p.mt_data == p.read_buffer && p.mt_index >= RPP_READ_BUFFER_SIZE) {
    p.mt_mode = 0;
    return;
  }
  p.mt_data[p.mt_index++] = b;
  if (p.mt_index >= p.mt_length) {
    p.current_msg_no = 0;
    p.mt_mode = 3;
  }
}

void rpplink_group_byte(WORD logical_port, RPP_PORT_CTRL& p, BYTE device, BYTE b) {
  p.n_count = 0;
  if (p.in_index < 8) p.in_data[p.in_index++] = b;
  if (p.in_count > 0) --p.in_count;
  if (p.in_count > 0) return;
  RPP_DEVICE_CTRL& d = p.device_ctrl[device];
  Edges edges;
  {
    std::lock_guard<std::mutex> hold(cs_user_change);
    BYTE next = 0;
    for (WORD g = 0; g < 8 && next < p.in_index; ++g) {
      if (!(p.groups & (1u << g))) continue;
      const BYTE v = p.in_data[next++];
      if (g == 6) {
        rpplink_memory_byte(p, d, v);
      } else {
        input_group(logical_port, d, device, g, v, edges);
      }
    }
    // The answers carry no framing: a late answer of an exchange given up, still on the
    // line, is taken for the first group byte and shifts the others, so that the type
    // byte is some other group's. The type is read only by a full read, so a full read
    // without a known type is asked again at the device's next answer; otherwise the
    // device would stay active without its type, never served.
    if (p.groups == kRpplinkFullRead && !rpplink_known_type(d.input_state[7])) p.device_reset[device] = TRUE;
  }
  zovir_gpi_input_reports(edges.list, edges.count);
  rpplink_next_cstate(logical_port, p, RPPLINK_NC_DATA);
  _AsyncEnableInterrupt(logical_port, 3, 3, __LINE__);
  zovir_wake(logical_port);
}

void rpplink_receive(WORD logical_port, RPP_PORT_CTRL& p) {
  BYTE b = 0;
  if (receive_char(logical_port, &b) == 4) {
    rpplink_error_rule(logical_port, p);
    return;
  }
  rpplink_timer(p, 5);
  const BYTE device = event_device(p);
  if (device >= RPP_DEVICE_COUNT) return;
  if (p.cstate == RPPLINK_ST_ANSWER) {
    rpplink_answer_byte(logical_port, p, device, b);
  } else if (p.cstate == RPPLINK_ST_GROUPS) {
    rpplink_group_byte(logical_port, p, device, b);
  }
}

}  // namespace

void rpp_link_lock(WORD port_no) {
  if (port_no < RPP_PORT_COUNT) rpplink_link_locks[port_no].lock();
}
void rpp_link_unlock(WORD port_no) {
  if (port_no < RPP_PORT_COUNT) rpplink_link_locks[port_no].unlock();
}

void rpp_lock_user_change() { cs_user_change.lock(); }
void rpp_unlock_user_change() { cs_user_change.unlock(); }

WORD rpp_logical_port(WORD port_no) {
  return port_no < RPP_PORT_COUNT ? zovir_port_ctrl[port_no].logical_port : WORD{0xFFFF};
}

void rpp_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  if (logical_port >= ZOVIR_LPORTS) return;
  const WORD bus = zovir_lport[logical_port].port_idx;
  if (bus >= RPP_PORT_COUNT) return;
  RPP_PORT_CTRL& p = rpp_port_ctrl[bus];
  std::lock_guard<std::mutex> hold(rpplink_link_locks[bus]);
  switch (interrupt_type) {
    case AE_TX_READY:
      rpplink_transmit_ready(logical_port, p);
      break;
    case AE_RECEIVE:
      rpplink_receive(logical_port, p);
      break;
    case AE_LINE: {
      BYTE b;
      receive_char(logical_port, &b);
      rpplink_error_rule(logical_port, p);
      break;
    }
    default:
      break;
  }
}

void rpp_port_init() {
  for (WORD i = 0; i < RPP_PORT_COUNT; ++i) {
    std::lock_guard<std::mutex> hold(rpplink_link_locks[i]);
    RPP_PORT_CTRL& p = rpp_port_ctrl[i];
    std::memset(&p, 0, sizeof p);
    p.cstate = RPPLINK_ST_IDLE;
    p.address = p.last_address = p.out_select = p.tx_mt_device_id = p.device_id_assign = 255;
    p.mt_data = nullptr;
    p.req_msg_end_no = -1;
    p.device_assign_state = 0;
    rpplink_timer(p, 200);
  }
}

// The transmit timer of a bus port, run by rpp_process with the link lock held.
void rpp_run_tx_timer(WORD port_no);
void rpp_run_tx_timer(WORD port_no) {
  RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  p.tx_timer -= exec_elapsed_time(&p.tx_timer_gtick);
  if (p.tx_timer <= 0) {
    p.tx_timer = 200;
    p.n_count = 15;
    p.t_count += 15;
    _AsyncEnableInterrupt(rpp_logical_port(port_no), 3, 3, __LINE__);
  }
}

namespace {

void dump_scalar(const char* name, unsigned long value) { dbg_printf("\n%25s: %04lx", name, value); }

template <class T, size_t N>
void dump_array(const char* name, const T (&values)[N]) {
  dbg_printf("\n%25s: ", name);
  for (const T& v : values) dbg_printf("%04lx ", static_cast<unsigned long>(v));
}

}  // namespace

void rpp_port_dump() {
  WORD port = debug_channel < RPP_PORT_COUNT ? debug_channel : debug_index;
  if (port >= RPP_PORT_COUNT) return;
  const RPP_PORT_CTRL& p = rpp_port_ctrl[port];
#define S(field) dump_scalar(#field, static_cast<unsigned long>(p.field))
#define A(field) dump_array(#field, p.field)
  S(cstate); S(t_count); S(q_time0); A(q_time); S(q_count); S(q_attempt); S(ndr); S(n_count); S(groups);
  S(in_index); S(in_count); A(in_data); S(rx_valid_message);
  dump_scalar("intreq_msg_start_no", static_cast<unsigned long>(static_cast<unsigned>(p.req_msg_start_no)));
  dump_scalar("intreq_msg_end_no", static_cast<unsigned long>(static_cast<unsigned>(p.req_msg_end_no)));
  dump_scalar("intcurrent_msg_no", static_cast<unsigned long>(static_cast<unsigned>(p.current_msg_no)));
  S(mt_mode); S(mt_flag); S(mt_start); S(mt_device); S(mt_nvm); S(mt_next_write); S(mt_address); S(mt_length);
  S(mt_index); S(mt_total_length); S(mt_left_length); S(address); S(last_address); S(next_device_no);
  A(device_id_assign_flag); S(device_id_assign); A(device_serial_id); S(device_assign_state);
  S(next_assign_device_no);
  dbg_printf("\ndevices: act res onl ofl onPort");
  for (WORD d = 0; d < RPP_DEVICE_COUNT; ++d)
    dbg_printf("\n%03d: %04x %04x %04x %04x %04x ", d, p.device_active[d], p.device_reset[d], p.device_online[d],
               p.device_offline[d], p.device_on_port[d]);
  S(received_char_flag); S(rw_message_time_count); S(check_rw_timeout_flag); S(tx_mt_device_id);
  S(qic_in_tx_mt_flag); S(out_index); S(out_count); S(out_select); S(memory_tx_get); S(memory_tx_put1);
  S(memory_tx_put2); S(output_tx_get); S(output_tx_put1); S(output_tx_put2);
#undef S
#undef A
}
