// The RPP device layer (see rpp.h): device records, the output and memory rings, the
// periodic processing and the input reads.
#include <cstring>
#include <mutex>

#include "comm/serial/comasync.h"
#include "gpi/gpi_hooks.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"

// Keeps the records of the bus devices and stands between callers in the unit and the serial link.
// Output frames and memory reads are queued in rings under the port's link lock; the memory queue
// is drained here by the periodic pass, which splits a request into one transfer per decoder
// message, loads the command frame and files the bytes once the link reports the read complete.
// The same pass carries address assignment forward and turns the link's online, offline and reset
// flags into record changes. Input reads use only the user-change guard, so they need not wait for
// the link lock. rpp_init has to run before devices are set up.
void rpp_run_tx_timer(WORD port_no);

namespace {

// The bus port's link lock, held for the scope.
class LinkHold {
 public:
  explicit LinkHold(WORD port_no) : port_(port_no) { rpp_link_lock(port_); }
  ~LinkHold() { rpp_link_unlock(port_); }
  LinkHold(const LinkHold&) = delete;
  LinkHold& operator=(const LinkHold&) = delete;

 private:
  WORD port_;
};

// Scope guard for the input states, counters and user flags. Where both locks are needed, the link
// lock is taken first. rppdev_clear_device_data takes this guard itself, so its callers must have
// let go of theirs.
class UserHold {
 public:
  UserHold() { rpp_lock_user_change(); }
  ~UserHold() { rpp_unlock_user_change(); }
  UserHold(const UserHold&) = delete;
  UserHold& operator=(const UserHold&) = delete;
};

// Port and device numbers index fixed arrays, so the entry points test them here before touching a
// record. The assignment address 127 is refused too.
bool valid(WORD port_no, WORD device_no) { return port_no < RPP_PORT_COUNT && device_no < RPP_DEVICE_COUNT; }

bool is_panel(BYTE type) { return type == RPP_TYPE_PANEL_11 || type == RPP_TYPE_PANEL_41; }

WORD next_slot(WORD index) { return static_cast<WORD>((index + 1) % RPP_RING_SLOTS); }

void calc_post() { gpi_hooks._tally_calc_post(1, __FILE__, __LINE__); }

bool rppdev_trace(WORD port_no) { return rpp_logical_port(port_no) == debug_channel; }

// Builds a frame: control codes as they are, a data byte from 0xF0 up as 0xF0 and the
// byte AND 0x7F.
struct FrameWriter {
  BYTE* out;
  WORD n = 0;
  void put(BYTE b) { out[n++] = b; }
  // Keeps data apart from control codes such as 0xF4 or 0xFA. For example 0xF5 goes out as 0xF0
  // 0x75, while 0xEF goes out unchanged. A data byte can therefore take two places in the frame.
  void data(BYTE b) {
    if (b >= 0xF0) {
      put(0xF0);
      put(static_cast<BYTE>(b & 0x7F));
    } else {
      put(b);
    }
  }
};

void drop_transfer(RPP_PORT_CTRL& p, WORD device_no) {
  if ((p.mt_mode == 1 || p.mt_mode == 2) && p.mt_device == device_no) p.mt_mode = 0;
}

void rppdev_clear_device_data(WORD port_no, WORD device_no) {
  RPP_DEVICE_CTRL& d = rpp_port_ctrl[port_no].device_ctrl[device_no];
  BYTE on[5] = {};
  UserHold guard;
  // The inputs that were on count as changed when the device is read again.
  if (is_panel(d.device_type)) std::memcpy(on, d.input_state, sizeof on);
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.input_change, on, sizeof on);
  d.device_id = 255;
  rpp_init_ln21_device(port_no, device_no);
}

// The memory command frame of the transfer in the mt_ fields, into out_data; its
// length.
WORD set_out_data(RPP_PORT_CTRL& p) {
  return rpp_memory_frame(p.out_data, p.mt_device, p.mt_nvm, p.mt_mode, p.mt_address, p.mt_length,
                          p.mt_data ? p.mt_data[0] : BYTE{0});
}

// Loads the pending command frame once: clearing mt_start keeps later calls from loading it again.
// The frame overwrites out_data, so callers must first see out_count at 0. The time-out in
// rpp_process is measured from here, not from the moment the transfer was set up.
void check_and_send_out_data(RPP_PORT_CTRL& p) {
  if (!p.mt_start || (p.mt_mode != 1 && p.mt_mode != 2)) return;
  p.mt_start = FALSE;
  const WORD length = set_out_data(p);
  p.out_select = p.mt_device;
  p.rw_message_time_count = p.t_count;
  p.check_rw_timeout_flag = 1;
  p.tx_mt_device_id = p.mt_device;
  // A write's first data byte goes with the command frame.
  p.mt_index = p.mt_mode == 2 ? 1 : 0;
  p.out_index = 0;
  p.out_count = length;
}

// Only records the transfer; nothing reaches out_data until check_and_send_out_data runs. The data
// pointer is kept, not the bytes, so the buffer must stay valid until the transfer ends. Callers
// start one only while mt_mode is 0, since the fields describe a single transfer per port.
void start_transfer(RPP_PORT_CTRL& p, BYTE device, DWORD address, BYTE* data, WORD length, BYTE mode) {
  p.mt_device = device;
  p.mt_nvm = 0;
  p.mt_address = address;
  p.mt_length = length;
  p.mt_index = 0;
  p.mt_data = data;
  if (mode == 2) p.mt_next_write = FALSE;
  p.mt_mode = mode;
  p.mt_start = TRUE;
}

int message_at_or_after(DWORD location) {
  return ln21_message_at_or_after(ln21_start_message_location.data(), RPP_LN21_MESSAGES, location);
}
int message_at_or_before(DWORD location) {
  return ln21_message_at_or_before(ln21_start_message_location.data(), RPP_LN21_MESSAGES, location);
}

// mt_device holds 127 during address assignment, which lies outside device_ctrl; such an address
// gives type 0, so it matches no device type.
BYTE device_type_of(const RPP_PORT_CTRL& p, BYTE device) {
  return device < RPP_DEVICE_COUNT ? p.device_ctrl[device].device_type : BYTE{0};
}

// Starts the read of one message and moves req_msg_start_no on at once, so that it names the next
// message to read. A message given up on time-out is therefore not repeated.
void rppdev_read_message(RPP_PORT_CTRL& p, BYTE device, int message) {
  const RPP_LN21_MESSAGE& m = ln21_start_message_location[static_cast<size_t>(message)];
  p.current_msg_no = message;
  start_transfer(p, device, m.start, p.read_buffer, m.length, 1);
  ++p.req_msg_start_no;
}

// Continues the current request. For messages 5 to 6, the first read leaves start at 6, the second
// leaves it at 7, and the next call finds 6 < 7, clears mt_flag and returns FALSE, which lets
// rpp_process take a new request from the ring.
BOOL get_next_mem_msg(RPP_PORT_CTRL& p) {
  if (p.req_msg_end_no < p.req_msg_start_no) {
    p.mt_flag = 0;
    return FALSE;
  }
  if (device_type_of(p, p.mt_device) != RPP_TYPE_LN21) return FALSE;
  if (p.req_msg_start_no < 0 || p.req_msg_start_no >= static_cast<int>(RPP_LN21_MESSAGES)) {
    p.mt_flag = 0;
    return FALSE;
  }
  rppdev_read_message(p, p.mt_device, p.req_msg_start_no);
  return TRUE;
}

// memory_tx_get names the slot consumed last, so it moves on before the slot is read. The device
// is checked again because it may have gone away since the request was queued; such a request is
// used up and dropped, as is one of length 0.
BOOL rpp_check_memory_buffer(RPP_PORT_CTRL& p) {
  if (p.memory_tx_get == p.memory_tx_put2) return FALSE;
  p.memory_tx_get = next_slot(p.memory_tx_get);
  const RPP_MEM_BUFFER_TAG& r = p.memory_buffer[p.memory_tx_get];
  if (r.device_no >= RPP_DEVICE_COUNT || !p.device_active[r.device_no] ||
      p.device_ctrl[r.device_no].device_type != RPP_TYPE_LN21 || r.length == 0)
    return FALSE;
  p.req_msg_start_no = message_at_or_after(r.location);
  // The end is the last byte wanted, not the one after it: location 0x2C with length 2 ends at
  // 0x2D and covers messages 5 and 6. A range that lies in a gap, such as 0x28 to 0x2B, gives
  // start 5 and end 4 and is dropped below.
  p.req_msg_end_no = message_at_or_before(r.location + r.length - 1);
  if (p.req_msg_end_no < p.req_msg_start_no) {
    p.mt_flag = 0;
    return FALSE;
  }
  p.mt_total_length = p.mt_left_length = r.length;
  p.mt_flag = 1;
  rppdev_read_message(p, r.device_no, p.req_msg_start_no);
  return TRUE;
}

// Address assignment, one step per call while nothing else moves on the bus.
void assignment_step(WORD port_no, RPP_PORT_CTRL& p) {
  // The steps share the mt_ fields and out_data with memory reads, so each waits until the
  // previous transfer is over and its frame has left. State 2 starts nothing more here.
  if (p.device_id_assign == 255 || p.mt_mode != 0 || p.out_count != 0) return;
  if (p.device_id_assign >= RPP_DEVICE_COUNT) {
    p.device_id_assign = 255;
    return;
  }
  if (p.device_assign_state == 0) {
    p.device_assign_state = 1;
    RPP_DEVICE_CTRL& d = p.device_ctrl[p.device_id_assign];
    const DWORD serial = zovir_port_ctrl[port_no].devctrl[p.device_id_assign].serial_no;
    std::memset(d.serial_id, 0, sizeof d.serial_id);
    MySnprintf(reinterpret_cast<char*>(d.serial_id), sizeof d.serial_id, "%lu", static_cast<unsigned long>(serial));
    // The transfer points at this copy in the port block, so clearing the device record does not
    // change the text while it is being sent.
    std::memcpy(p.device_serial_id, d.serial_id, sizeof p.device_serial_id);
    WORD n = static_cast<WORD>(strnlen(reinterpret_cast<const char*>(d.serial_id), sizeof d.serial_id - 1));
    // An odd count takes the terminating zero along.
    if (n & 1) ++n;
    start_transfer(p, RPP_ASSIGN_ADDRESS, 128, p.device_serial_id, n, 2);
  } else if (p.device_assign_state == 1) {
    p.device_assign_state = 2;
    // The new bus address goes in a buffer of the port block, since a local variable would be gone
    // before the link sends it.
    p.mt_write_data[0] = p.device_id_assign;
    start_transfer(p, RPP_ASSIGN_ADDRESS, 144, p.mt_write_data, 1, 2);
  }
}

}  // namespace

// A transfer of more than one byte sets 0x05 in the mode byte and 0x10 in the command, and the
// full mode byte then follows the address. Reading 33 bytes at 0x1000 from device 3 gives F4 03 FA
// 10 01 FA 57 00 10 00 05 0B. With every address and data byte escaped a frame takes at most 17
// bytes.
WORD rpp_memory_frame(BYTE* out, BYTE device, BYTE nvm, BYTE mode, DWORD address, WORD length, BYTE first_data) {
  BYTE m = nvm ? 0x08 : 0x00;
  if (length > 1) m |= 0x05;
  const BYTE m1 = static_cast<BYTE>(m & ~0x04);
  BYTE c = mode == 2 ? 0x4F : 0x47;
  if (m & 0x04) c |= 0x10;
  BYTE raw[16];
  WORD n = 0;
  raw[n++] = 0x10;
  raw[n++] = m1;
  BYTE tail[8];
  WORD t = 0;
  tail[t++] = c;
  tail[t++] = static_cast<BYTE>(address & 0xFF);
  tail[t++] = static_cast<BYTE>((address >> 8) & 0xFF);
  tail[t++] = static_cast<BYTE>((address >> 16) & 0xFF);
  if (mode == 2) tail[t++] = first_data;
  if (c & 0x10) tail[t++] = m;
  FrameWriter w{out};
  w.put(0xF4);
  // The address is written without escaping; device numbers and 127 are all below 0xF0.
  w.put(device);
  w.put(0xFA);
  for (WORD i = 0; i < n; ++i) w.data(raw[i]);
  w.put(0xFA);
  for (WORD i = 0; i < t; ++i) w.data(tail[i]);
  w.put(mode == 2 ? 0x0C : 0x0B);
  return w.n;
}

void rpp_init() {
  rpp_port_init();
  for (WORD port = 0; port < RPP_PORT_COUNT; ++port) {
    // One port's lock is held at a time, and released before the next is taken.
    LinkHold hold(port);
    for (WORD d = 0; d < RPP_DEVICE_COUNT; ++d) rppdev_clear_device_data(port, d);
  }
}

void rpp_device_setup(WORD port_no, WORD device_no) {
  if (!valid(port_no, device_no)) return;
  const WORD logical_port = rpp_logical_port(port_no);
  {
    LinkHold hold(port_no);
    RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
    p.device_ctrl[device_no].device_id = static_cast<BYTE>(device_no);
    p.device_online[device_no] = FALSE;
    p.device_active[device_no] = FALSE;
    // Looks for other devices before this one is marked, otherwise the bus would never count as
    // empty. Only the first device starts the link; later ones join the polling already under way.
    bool any = false;
    for (BOOL on : p.device_on_port) any = any || on;
    p.device_on_port[device_no] = TRUE;
    if (!any) {
      p.cstate = 1;
      AsyncSendChar(logical_port, 0x00);
      _AsyncEnableInterrupt(logical_port, 2, 2, __LINE__);
    }
  }
  zovir_wake(logical_port);
  if (rppdev_trace(port_no)) dbg_printf("\ndevice: id=%d  is setup on PORT=%d", device_no, port_no);
}

void rpp_device_remove(WORD port_no, WORD device_no) {
  if (!valid(port_no, device_no)) return;
  const WORD logical_port = rpp_logical_port(port_no);
  {
    LinkHold hold(port_no);
    RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
    // The flag makes the next rpp_process pass handle the device as gone, in addition to the
    // clearing done here at once.
    p.device_offline[device_no] = TRUE;
    p.device_online[device_no] = FALSE;
    p.device_reset[device_no] = FALSE;
    p.device_active[device_no] = FALSE;
    p.device_id_assign_flag[device_no] = FALSE;
    p.device_on_port[device_no] = FALSE;
    rppdev_clear_device_data(port_no, device_no);
    drop_transfer(p, device_no);
    // An assignment of this device still open goes with it, with its write to the
    // unassigned address: left open it would hold every later assignment back.
    if (p.device_id_assign == device_no) {
      drop_transfer(p, RPP_ASSIGN_ADDRESS);
      p.device_id_assign = 255;
      p.device_assign_state = 0;
    }
    // The device's own mark is already off, so this finds out whether another one is left. With
    // none left, the link goes back to state 1 with no device being polled.
    bool any = false;
    for (BOOL on : p.device_on_port) any = any || on;
    if (!any) {
      p.address = 255;
      p.cstate = 1;
      _AsyncEnableInterrupt(logical_port, 2, 0, __LINE__);
    }
  }
  if (rppdev_trace(port_no)) dbg_printf("\ndevice: id=%d  is removed from PORT=%d", device_no, port_no);
}

// The order of steps matters: ending or filing a transfer first sets mt_mode to 0, so that
// assignment or the next message can start in the same pass. Assignment comes before the device
// loop and so gets the free bus ahead of queued reads.
void rpp_process(WORD port_no) {
  if (port_no >= RPP_PORT_COUNT) return;
  bool post = false;
  {
    LinkHold hold(port_no);
    RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
    // 1. Memory time-out: the message is abandoned, the request goes on.
    if ((p.mt_mode == 1 || p.mt_mode == 2) && p.check_rw_timeout_flag && p.t_count - p.rw_message_time_count > 3999) {
      p.check_rw_timeout_flag = 0;
      p.mt_mode = 0;
    }
    // 2. A completed read.
    if (p.mt_mode == 3) {
      p.check_rw_timeout_flag = 0;
      p.rx_valid_message = TRUE;
      // The type is checked again because the device may have been removed after the read
      // completed; its bytes are then discarded.
      if (device_type_of(p, p.mt_device) == RPP_TYPE_LN21 && rpp_ln21_process_rx_data(port_no, p.mt_device))
        post = true;
      p.mt_mode = 0;
    }
    // 3. Address assignment.
    assignment_step(port_no, p);
    // 4. A command frame still to load.
    if (p.mt_start && (p.mt_mode == 1 || p.mt_mode == 2) && p.out_count == 0) check_and_send_out_data(p);
    // 5. The devices.
    for (WORD d = 0; d < RPP_DEVICE_COUNT; ++d) {
      RPP_DEVICE_CTRL& dev = p.device_ctrl[d];
      {
        UserHold guard;
        dev.device_type = dev.input_state[7];
        dev.device_status = dev.input_state[5];
        // Change bits kept by rppdev_clear_device_data wait here while the type is 0, and lead to
        // a recalculation once the device reports itself as a panel again.
        if (is_panel(dev.device_type) &&
            (dev.input_change[0] | dev.input_change[1] | dev.input_change[2] | dev.input_change[3] |
             dev.input_change[4])) {
          std::memset(dev.input_change, 0, sizeof dev.input_change);
          post = true;
        }
      }
      // Clearing the record also clears the status byte, so one reported reset is handled once and
      // not on every pass.
      if (dev.device_status & 1) {
        p.device_reset[d] = TRUE;
        rppdev_clear_device_data(port_no, d);
        drop_transfer(p, d);
      }
      // Offline is handled before online, so a device with both flags set starts from a cleared
      // record and ends up active.
      if (p.device_offline[d]) {
        p.device_offline[d] = FALSE;
        p.device_active[d] = FALSE;
        p.device_reset[d] = FALSE;
        rppdev_clear_device_data(port_no, d);
        drop_transfer(p, d);
      }
      if (p.device_online[d]) {
        p.device_online[d] = FALSE;
        p.device_active[d] = TRUE;
        p.device_reset[d] = TRUE;
        dev.device_id = static_cast<BYTE>(d);
      }
      // Read after the clearing above: a record just cleared has type 0 and starts no bus work in
      // this turn.
      const BYTE type = dev.device_type;
      if (p.device_active[d] && (type == RPP_TYPE_LN21 || is_panel(type)) && p.out_count == 0) {
        // The device in the loop only opens the way; the message started belongs to the running
        // request or to the oldest one in the ring, whichever device that names.
        if (p.mt_mode == 0 && !get_next_mem_msg(p)) rpp_check_memory_buffer(p);
        check_and_send_out_data(p);
      }
    }
    // 6. The transmit timer; an idle link takes a pending command frame.
    rpp_run_tx_timer(port_no);
    if (p.cstate == 1 && p.out_count == 0) check_and_send_out_data(p);
  }
  // Posted after the link lock is released, and once per pass however many devices changed.
  if (post) calc_post();
}

WORD rpp_isr(WORD port_no) {
  if (port_no >= RPP_PORT_COUNT) return 0;
  LinkHold hold(port_no);
  WORD n = 0;
  for (BOOL a : rpp_port_ctrl[port_no].device_active) n = static_cast<WORD>(n + (a ? 1 : 0));
  return n;
}

// One slot stays empty to tell a full ring from an empty one: with get at 0 and put1 at 15 the
// next slot is 0, so the ring is full. The answer holds only for the moment, as the lock is
// released on return; the queueing functions test again.
BOOL rpp_tx_ready(WORD port_no, WORD type) {
  if (port_no >= RPP_PORT_COUNT) return FALSE;
  LinkHold hold(port_no);
  const RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  if (type == RPPRQ_STDOUT) return next_slot(p.output_tx_put1) != p.output_tx_get;
  if (type == RPPRQ_MEM) return next_slot(p.memory_tx_put1) != p.memory_tx_get;
  return FALSE;
}

BOOL rpp_standard_output_write(WORD port_no, WORD device_no, BYTE preset, BYTE mask, const BYTE* data) {
  if (!valid(port_no, device_no)) return FALSE;
  LinkHold hold(port_no);
  RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  if (!p.device_active[device_no] || !is_panel(p.device_ctrl[device_no].device_type)) return FALSE;
  const WORD slot = next_slot(p.output_tx_put1);
  if (slot == p.output_tx_get) return FALSE;
  BYTE* out = p.output_buffer[slot].output_data;
  FrameWriter w{out + 1};
  w.put(0xF4);
  w.put(static_cast<BYTE>(device_no));
  w.put(0xF6);
  w.data(preset);
  w.data(mask);
  // Only groups named in the mask are sent, in rising order, while data is still indexed by group.
  // Device 2 with preset 0, mask 0x05, data[0] 0x01 and data[2] 0xF5 gives F4 02 F6 00 05 01 F0
  // 75, with length 8 in byte 0.
  for (WORD g = 0; g < 5; ++g)
    if (mask & (1u << g)) w.data(data[g]);
  out[0] = static_cast<BYTE>(w.n);  // at most 3 + 2 x 7 = 17 bytes: within the slot
  // The slot is made visible to the sender only after it is filled, and both put indices move
  // together.
  p.output_tx_put1 = slot;
  p.output_tx_put2 = p.output_tx_put1;
  return TRUE;
}

// TRUE means queued, not read. The bytes reach the store in a later rpp_process pass, and a
// request may still be dropped there, for instance when its length is 0.
BOOL rpp_refresh_memory_read(WORD port_no, WORD device_no, DWORD location, WORD length) {
  if (!valid(port_no, device_no)) return FALSE;
  LinkHold hold(port_no);
  RPP_PORT_CTRL& p = rpp_port_ctrl[port_no];
  if (!p.device_active[device_no] || p.device_ctrl[device_no].device_type != RPP_TYPE_LN21) return FALSE;
  const WORD slot = next_slot(p.memory_tx_put1);
  if (slot == p.memory_tx_get) return FALSE;
  RPP_MEM_BUFFER_TAG& r = p.memory_buffer[slot];
  r = RPP_MEM_BUFFER_TAG{};
  r.r_w = 1;
  r.device_no = static_cast<BYTE>(device_no);
  r.location = location;
  r.length = length;
  p.memory_tx_put1 = slot;
  p.memory_tx_put2 = p.memory_tx_put1;
  return TRUE;
}

void rpp_memory_read(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location, WORD length,
                     WORD format) {
  // Ends the text first, so that a refused call leaves an empty string and not old contents.
  if (buffer_length > 0) buffer[0] = 0;
  if (!valid(port_no, device_no)) return;
  LinkHold hold(port_no);
  if (rpp_port_ctrl[port_no].device_ctrl[device_no].device_type == RPP_TYPE_LN21)
    rpp_get_ln21_memory_data(port_no, device_no, buffer, buffer_length, location, length, format);
}

namespace {

// The record of an input of a panel; null otherwise. Called under the user guard.
RPP_DEVICE_CTRL* panel_input(WORD port_no, WORD device_no, WORD input) {
  if (!valid(port_no, device_no) || input >= RPP_INPUTS) return nullptr;
  RPP_DEVICE_CTRL& d = rpp_port_ctrl[port_no].device_ctrl[device_no];
  // device_type is copied from the input bytes by rpp_process, so a panel's inputs read as 0 until
  // a pass has seen its type.
  return is_panel(d.device_type) ? &d : nullptr;
}

}  // namespace

BOOL rpp_standard_input_read(WORD port_no, WORD device_no, WORD input) {
  UserHold guard;
  const RPP_DEVICE_CTRL* d = panel_input(port_no, device_no, input);
  return d && (d->input_state[input / 8] & (1u << (input % 8))) ? TRUE : FALSE;
}

WORD rpp_standard_input_toggle_read(WORD port_no, WORD device_no, WORD input, WORD hi_to_low, WORD modulus) {
  if (modulus == 0) return 0;
  UserHold guard;
  const RPP_DEVICE_CTRL* d = panel_input(port_no, device_no, input);
  if (!d) return 0;
  const WORD g = input / 8, k = input % 8;
  const WORD rises = d->input_trncnt[0][g][k], falls = d->input_trncnt[1][g][k];
  switch (hi_to_low & 3) {
    // The counters are bytes and wrap from 255 to 0. Taking the sum modulo 256 lets it step by one
    // across that wrap: with 3 falls, 255 rises give 2 and the next rise gives 3, where the plain
    // sum would drop from 258 to 3.
    case 3: return static_cast<WORD>(((rises + falls) % 256) % modulus);
    case 1: return static_cast<WORD>(rises % modulus);
    case 2: return static_cast<WORD>(falls % modulus);
    default: return 0;
  }
}

// Reading consumes the flag, for this user and input only, so other users still see the change.
// Bit 0 of hi_to_low selects the went-high flag and bit 1 the went-low flag; with neither set,
// both are cleared and the result is FALSE. Input 13 is group 1, mask 0x20.
BOOL rpp_standard_input_change_flag_read(WORD port_no, WORD device_no, WORD input, WORD hi_to_low,
                                         WORD user_bit_number) {
  if (user_bit_number >= RPP_USERS) return FALSE;
  UserHold guard;
  RPP_DEVICE_CTRL* d = panel_input(port_no, device_no, input);
  if (!d) return FALSE;
  const WORD g = input / 8;
  const BYTE bit = static_cast<BYTE>(1u << (input % 8));
  BYTE& high = d->input_change_user_flag[0][g][user_bit_number];
  BYTE& low = d->input_change_user_flag[1][g][user_bit_number];
  BOOL result = FALSE;
  if (hi_to_low & 1) {
    result = (high & bit) ? TRUE : result;
    high = static_cast<BYTE>(high & ~bit);
  }
  if (hi_to_low & 2) {
    result = (low & bit) ? TRUE : result;
    low = static_cast<BYTE>(low & ~bit);
  }
  if (!(hi_to_low & 3)) {
    high = static_cast<BYTE>(high & ~bit);
    low = static_cast<BYTE>(low & ~bit);
  }
  return result;
}

// Leaves input_state alone, so the input still reads at its present level; only its history starts
// afresh.
void rpp_standard_input_status_reset(WORD port_idx, WORD device_no, WORD input) {
  UserHold guard;
  // Both panel types are reset alike, as both are read alike; only the input's own
  // counters are cleared, so that its neighbours' toggle reads keep their counts.
  RPP_DEVICE_CTRL* d = panel_input(port_idx, device_no, input);
  if (!d) return;
  const WORD g = input / 8, k = input % 8;
  const BYTE bit = static_cast<BYTE>(1u << k);
  d->input_trncnt[0][g][k] = 0;
  d->input_trncnt[1][g][k] = 0;
  for (WORD u = 0; u < RPP_USERS; ++u) {
    d->input_change_user_flag[0][g][u] = static_cast<BYTE>(d->input_change_user_flag[0][g][u] & ~bit);
    d->input_change_user_flag[1][g][u] = static_cast<BYTE>(d->input_change_user_flag[1][g][u] & ~bit);
  }
}

void rpp_dump(char* buffer, WORD bufsize, WORD port_no, WORD device_no, WORD index, WORD data_type) {
  if (bufsize > 0) buffer[0] = 0;
  if (!valid(port_no, device_no) || data_type > 4) return;
  const RPP_DEVICE_CTRL& d = rpp_port_ctrl[port_no].device_ctrl[device_no];
  const WORD g = index % 8;
  const BYTE* bytes = data_type == 0   ? d.input_state
                      : data_type == 1 ? d.input_trncnt[0][g]
                      : data_type == 2 ? d.input_trncnt[1][g]
                      : data_type == 3 ? d.input_change_user_flag[0][g]
                                       : d.input_change_user_flag[1][g];
  size_t used = 0;
  // Each byte takes three characters, so all eight need 25 with the terminator. A shorter buffer
  // ends the loop early: with 10, three bytes fit.
  for (WORD i = 0; i < 8 && used + 1 < bufsize; ++i) {
    const int n = MySnprintf(buffer + used, bufsize - used, "%02x ", bytes[i]);
    if (n <= 0) break;
    used += static_cast<size_t>(n);
    // Keeps the remaining size from reaching zero or wrapping if the returned count is larger than
    // the room that was left.
    if (used >= bufsize) used = bufsize - 1;
  }
}
