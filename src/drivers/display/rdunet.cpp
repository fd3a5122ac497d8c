// Networked RDU driver: the registry of driver ports, connections and frames, their
// set-up and removal, the connection list and the TCP install of connections. See
// rdunet.h; the output is in rdunet_output.cpp, the port task in rdunet_task.cpp.
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/display/rdunet_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "router/router_hooks.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

namespace rdunet {

RDUNET_CTRL* const rdu_msg_ctrl = new RDUNET_CTRL[RDUNET_PORTS];
std::atomic<DWORD> changed_rdu_port[RDUNET_PORTS / 32];
HANDLE rdu_msg_tcr_event = nullptr;
BYTE rdu2110e_msg_event[RDUNET_PORTS][RDUNET_EVENT_COUNTERS] = {};
// A test that replaces a member can go back to the defaults by assigning this table to
// rdunet_seams. exit_decided is null here, so its caller has to test it before the call.
const RDUNET_SEAMS rdunet_seams_default = {
    .exit_decided = nullptr,
    .tcp_send = [](WORD handle, const BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      return TCPIPSendBuffer2(handle, buffer, size, timeout);
    },
    .tcp_reset = [](WORD handle) { TCPIPReset(handle); },
};
RDUNET_SEAMS rdunet_seams = rdunet_seams_default;

namespace {

constexpr int rdunet_flag_simulate = 47;
constexpr int rdunet_flag_bad_address = 55;
constexpr DWORD rdunet_startup_ms = 10000;

// Driver-wide state under the driver lock: the free port numbers (a stack, port 0
// handed out first, a released number next) and the port names in use.
std::vector<WORD>& rdunet_free_list = *new std::vector<WORD>;
// Both containers are heap objects behind references, so no destructor runs at program exit and a
// port task still running then can go on using them.
std::map<std::string, WORD>& rdunet_port_names = *new std::map<std::string, WORD>;
// One mutex per port, indexed by port number. They are recursive because holders call helpers that
// lock again: rdu2110net_remove_execute, for one, holds the lock while rdu2110e_set_socket_list
// takes it.
std::recursive_mutex* const rdunet_port_locks = new std::recursive_mutex[RDUNET_PORTS];
bool rdunet_initialised = false;

void rdunet_report(WORD level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a fixed buffer first, since _report_error takes a finished text; anything past 159
// characters is cut. The attribute on the declaration lets the compiler check the arguments
// against the format.
void rdunet_report(WORD level, int line, const char* format, ...) {
  char comment[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, __FILE__, line, FALSE, FALSE);
}

// A new port number for a port name (driver lock held): queue users, an empty port
// block. RDUNET_NO_PORT when all 256 are in use.
WORD rdunet_port_make(const char* port_name) {
  if (rdunet_free_list.empty()) return RDUNET_NO_PORT;
  const WORD port = rdunet_free_list.back();
  rdunet_free_list.pop_back();
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  // The queue users belong to the port number until rdunet_port_free gives them back and clears
  // the flag, so they are allocated once per use of the number.
  if (!c.users_allocated) {
    for (WORD& u : c.sdv_queue_user) u = queueSDV_user_alloc();
    c.users_allocated = true;
  }
  c.connections.clear();
  c.connections_made = false;
  MySnprintf(c.port_name, sizeof c.port_name, "%s", port_name);
  // The map key and c.port_name must be the same text, because rdunet_port_free looks the entry up
  // by c.port_name. Both set-ups therefore pass names of at most 27 characters, which the copy
  // above does not cut.
  rdunet_port_names.emplace(port_name, port);
  return port;
}

// Writes the marker last: rdunet_port_of_device relies on word 2 as soon as word 0 holds
// RDUNET_MARKER, so port and node have to be in place before it.
void rdunet_register(SDVIDX device, WORD node, WORD port) {
  rdunet_word_set(device, 2, port);
  rdunet_word_set(device, 1, node);
  rdunet_word_set(device, 0, RDUNET_MARKER);
}

// False for a failed look-up and for an empty name alike. The first byte is cleared before the
// call, so `size` must be at least 1 and the caller has a terminated string when the look-up
// writes nothing.
bool rdunet_device_name(SDVIDX device, char* name, WORD size) {
  name[0] = '\0';
  return statdev_get_name(name, size, device) != 0 && name[0] != '\0';
}

}  // namespace

// ---- Shared helpers ----

std::recursive_mutex& rdunet_driver_lock() {
  static std::recursive_mutex* const lock = new std::recursive_mutex;
  return *lock;
}

RdunetPreLock::RdunetPreLock() { statdev_port_prelock(TRUE); }
RdunetPreLock::~RdunetPreLock() { statdev_port_prelock(FALSE); }

// Indexes the lock array without a range check: the caller must have ruled out RDUNET_NO_PORT
// (256), and each lock needs its own unlock from the same thread.
void rdu2110e_port_lockw(WORD port) { rdunet_port_locks[port].lock(); }
void rdu2110e_port_unlockw(WORD port) { rdunet_port_locks[port].unlock(); }

WORD rdunet_word(SDVIDX device, WORD n) { return statdev_info_get(device, n, nullptr); }
void rdunet_word_set(SDVIDX device, WORD n, WORD value) { statdev_info_set(device, n, value); }

// The result is either a valid index into the port arrays or RDUNET_NO_PORT. An unregistered
// device gives 256, and so does a registered one whose word 2 is out of range, for example 300.
WORD rdunet_port_of_device(SDVIDX device) {
  if (rdunet_word(device, 0) != RDUNET_MARKER) return RDUNET_NO_PORT;
  const WORD port = rdunet_word(device, 2);
  return port < RDUNET_PORTS ? port : RDUNET_NO_PORT;
}

bool rdunet_simulated() { return debug_flag[rdunet_flag_simulate] != FALSE; }

// debug_channel names one port, or all of them with 255: a value of 3 traces port 3 alone.
bool rdunet_traced(WORD port) { return debug_channel == port || debug_channel == 255; }

// Counters are single bytes and wrap from 255 to 0, so they show activity rather than totals.
// Numbers out of range are ignored.
void rdunet_count(WORD port, WORD counter) {
  if (port < RDUNET_PORTS && counter < RDUNET_EVENT_COUNTERS) ++rdu2110e_msg_event[port][counter];
}

// Port 70 is bit 6 of word 2 (70 / 32 = 2, 70 % 32 = 6). The atomic or/and changes that bit
// without a lock and without losing a simultaneous change to one of the other 31 ports in the
// word.
void rdu2110e_changed_bit(WORD port, bool set) {
  if (port >= RDUNET_PORTS) return;
  const DWORD bit = 1u << (port % 32);
  if (set)
    changed_rdu_port[port / 32].fetch_or(bit);
  else
    changed_rdu_port[port / 32].fetch_and(~bit);
}

// Exact, case-sensitive match; 0xFFFF when there is none. The index holds only while the port lock
// is kept, because erasing a connection moves the later ones down.
WORD rdunet_connection_find(const RDUNET_CTRL& c, const char* name) {
  for (size_t i = 0; i < c.connections.size(); ++i)
    if (c.connections[i].name == name) return static_cast<WORD>(i);
  return 0xFFFF;
}

void rdunet_led_register(RDUNET_CTRL& c, RDUNET_SOCKET& s) {
  // A connection whose device is gone waits for the task to erase it: no lamp, and no
  // look-up of a name given up with its device.
  if (s.comled_handle != 0xFFFF || s.device_index == SDVIDX_NULL) return;
  // The interval is the background refresh plus two seconds: the default of 1,000 ms gives 3,000.
  // It is read once, at registration, so a later change of the refresh does not reach a lamp that
  // already has its handle.
  s.comled_handle = _comled_register_zez(c.screen_device_model, 0,
                                         static_cast<LONG>(rdu_background_refresh.load()) + 2000, s.ip_address, 0,
                                         s.device_index, s.socket, __FILE__, __LINE__);
}

// The caller must hold the driver lock, since the name map and the free list change here. TCP
// handles, lamps and the watchdog are not released here; rdu2110e_port_remove does that, and
// clearing the connections first would lose their handles.
void rdunet_port_free(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  {
    RdunetPortLock lock(port);
    // Has to come before port_name is cleared, as the name is the key. The entry goes only if it
    // still leads to this port, so a name that now belongs to another number is left alone.
    const auto it = rdunet_port_names.find(c.port_name);
    if (it != rdunet_port_names.end() && it->second == port) rdunet_port_names.erase(it);
    c.port_name[0] = '\0';
    c.connections.clear();
    c.connections_made = false;
    c.socket_count = 0;
    if (c.users_allocated) {
      for (WORD& u : c.sdv_queue_user) {
        queueSDV_user_free(u);
        // 4 is the value the array also starts with in RDUNET_CTRL, outside the users 0 to 3 that
        // index it.
        u = 4;
      }
      c.users_allocated = false;
    }
    c.device_list = c.changed_rdu = c.new_rdu = c.eval_queueSDV = QUEUE_START{0xFFFF, 0xFFFF};
    c.rdu_count = 0;
    c.interface_no = RDUNET_NO_INTERFACE;
    c.task_state = TASK_RESTART;
  }
  // A number must be on the stack once at most: listed twice, it would be handed to two port
  // names, which would then share one block.
  for (WORD p : rdunet_free_list)
    if (p == port) return;
  rdunet_free_list.push_back(port);
}

// ---- Start ----

BOOL rdu2110e_msg_init() {
  RdunetDriverLock driver;
  // Later calls change nothing and succeed, so ports already in use keep their numbers and state.
  if (rdunet_initialised) return TRUE;
  rdunet_initialised = true;
  rdunet_free_list.clear();
  // Pushed from 255 down to 0, which leaves 0 at the back, where rdunet_port_make takes the next
  // number.
  for (int p = RDUNET_PORTS - 1; p >= 0; --p) rdunet_free_list.push_back(static_cast<WORD>(p));
  rdunet_port_names.clear();
  for (auto& w : changed_rdu_port) w = 0;
  for (WORD p = 0; p < RDUNET_PORTS; ++p) {
    RDUNET_CTRL& c = rdu_msg_ctrl[p];
    c.rdu_direct_text = DIRECT_TEXT_CTL{};
    c.rdu_direct_text.device = SDVIDX_NULL;
    c.port_intensity = 255;
    c.rdu_count = 0;
    c.rdu_startup_time = static_cast<LONG>(rdunet_startup_ms);
    c.rdu_holdoff_time = 0;
    c.rdu_evaluation_time = 0;
    c.task_no = TASK_NONE;
    c.evaluation_request = FALSE;
    c.interface_no = RDUNET_NO_INTERFACE;
    c.heartbeat_request = FALSE;
    c._tx_put = 0;
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
  }
  rdu2110e_parameters_default();
  // A manual-reset event without a name, not signalled at first: once set, it stays set until it
  // is reset explicitly.
  rdu_msg_tcr_event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  if (rdu_msg_tcr_event == nullptr) REPORT_ERROR(RPT_FATAL, "");
  return TRUE;
}

// ---- Names ----

WORD rdu2110net_port_name_extract(char* port_name, WORD port_name_size, const char* socket_name,
                                  WORD socket_name_size) {
  if (port_name == nullptr || port_name_size == 0) return 0;
  port_name[0] = '\0';
  const char* s = socket_name != nullptr ? socket_name : "";
  // A non-zero size bounds the scan, so a fixed-size field that is full and has no NUL can be
  // passed.
  size_t n = socket_name_size != 0 ? strnlen(s, socket_name_size) : std::strlen(s);
  size_t cut = n;
  bool found = false;
  for (size_t i = n; i-- > 0;) {
    // The cast matters: isdigit and ispunct are undefined for negative values, which a plain char
    // above 127 can have.
    const unsigned char ch = static_cast<unsigned char>(s[i]);
    if (std::isdigit(ch)) continue;
    cut = std::ispunct(ch) ? i : n;
    found = true;
    break;
  }
  if (!found) {
    char shown[RDUNET_NAME_SIZE * 2];
    MySnprintf(shown, sizeof shown, "%.*s", static_cast<int>(n < sizeof shown - 1 ? n : sizeof shown - 1), s);
    rdunet_report(RPT_SOFTWARE, __LINE__, "RDUNET name %s invalid ! ", shown);
    return 0;
  }
  // Keeps one byte for the NUL: with a 28-byte buffer at most 27 characters are copied, and the
  // returned length is that of the cut name.
  const size_t copy = cut < static_cast<size_t>(port_name_size - 1) ? cut : static_cast<size_t>(port_name_size - 1);
  std::memcpy(port_name, s, copy);
  port_name[copy] = '\0';
  return static_cast<WORD>(copy);
}

BOOL rdu2110net_name_extract(SDVIDX device, char* socket_name, WORD socket_name_size, char* port_name,
                             WORD port_name_size, const char*) {
  char own[RDUNET_NAME_SIZE];
  // A caller that wants just the port name may pass no socket buffer; the name is then read into a
  // local one.
  if (socket_name == nullptr || socket_name_size == 0) {
    socket_name = own;
    socket_name_size = sizeof own;
  }
  // Limited to 28 bytes even for a larger buffer, so a socket name has the same length limit here
  // as in the connection list and the delete message.
  const WORD size = socket_name_size < RDUNET_NAME_SIZE ? socket_name_size : RDUNET_NAME_SIZE;
  if (!rdunet_device_name(device, socket_name, size)) {
    REPORT_ERROR(RPT_WARNING, "RDUNET name not found !");
    return FALSE;
  }
  return rdu2110net_port_name_extract(port_name, port_name_size, socket_name, 0) != 0 ? TRUE : FALSE;
}

// A null name is looked up as an empty one. The driver lock is released on return, so a caller
// that needs the port to stay the same must already hold it; the lock is recursive, which allows
// that.
WORD rdu2110e_port_of(const char* port_name) {
  RdunetDriverLock driver;
  const auto it = rdunet_port_names.find(port_name != nullptr ? port_name : "");
  return it == rdunet_port_names.end() ? RDUNET_NO_PORT : it->second;
}

WORD rdu2110e_frame_interface_no(const char* port_name) {
  const WORD port = rdu2110e_port_of(port_name);
  if (port == RDUNET_NO_PORT) {
    if (debug_flag[rdunet_flag_bad_address])
      dbg_printf("\nRDUNET[%02d]: frame interface name %s not found ", 0, port_name != nullptr ? port_name : "");
    return RDUNET_NO_INTERFACE;
  }
  return rdu_msg_ctrl[port].interface_no;
}

WORD rdu2110e_connection_count(WORD port) {
  // Also catches RDUNET_NO_PORT, so the result of rdu2110e_port_of can be passed straight in.
  if (port >= RDUNET_PORTS) return 0;
  RdunetPortLock lock(port);
  return static_cast<WORD>(rdu_msg_ctrl[port].connections.size());
}

void rdu2110e_msg_prelock(BOOL) {}

// ---- Set-up ----

BOOL rdu2110net_msg_setup(LPORT logical_port, DWORD device_address1, DWORD, const char*, WORD device_model,
                          DEVIDX device, BOOL) {
  if (logical_port == RDUNET_NULL_LPORT) {
    REPORT_ERROR(RPT_WARNING, "Null comm port ignored");
    return FALSE;
  }
  // Rejects the all-zero and all-ones addresses before anything is registered, so a refused device
  // leaves no port behind.
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  WORD interface_no = RDUNET_NO_INTERFACE;
  {
    STATDEV_READ(r, device);
    if (r.sd != nullptr) interface_no = r.sd->interface_no;
  }
  char socket_name[RDUNET_NAME_SIZE] = "";
  char port_name[RDUNET_NAME_SIZE] = "";
  if (!rdu2110net_name_extract(device, socket_name, sizeof socket_name, port_name, sizeof port_name, nullptr))
    return FALSE;

  WORD port = RDUNET_NO_PORT;
  {
    RdunetDriverLock driver;
    // Connections whose names reduce to the same port name meet here: "CR3-1" makes port "CR3" and
    // "CR3-2" finds it.
    const auto known = rdunet_port_names.find(port_name);
    if (known != rdunet_port_names.end()) {
      port = known->second;
    } else {
      port = rdunet_port_make(port_name);
      if (port == RDUNET_NO_PORT) {
        REPORT_ERROR(RPT_WARNING, " Install too many RDUNET ports");
        return FALSE;
      }
      rdu_msg_ctrl[port].ip_port = comm_get_device_ipport(device_model, device);
    }
    RDUNET_CTRL& c = rdu_msg_ctrl[port];
    RdunetPortLock lock(port);
    c.connections_made = true;
    const WORD at = rdunet_connection_find(c, socket_name);
    if (at == 0xFFFF) {
      RDUNET_CONNECTION made;
      made.name = socket_name;
      made.s.ip_address = device_address1;
      made.s.device_index = device;
      // A new entry has `change` TRUE from its initialiser, which marks it for installation. The
      // push may move the whole vector, so no pointer to a connection may be kept beyond the port
      // lock.
      c.connections.push_back(made);
    } else if (c.connections[at].s.ip_address != device_address1) {
      c.connections[at].s.ip_address = device_address1;
      // The open socket still leads to the old address; the flag asks the task to install the
      // connection again. Setting up with the same address leaves a working connection
      // undisturbed.
      c.connections[at].s.change = TRUE;
    }
    rdunet_register(device, RDUNET_NO_NODE, port);
    // Tested under the port lock, so two set-ups of the same port cannot both start a task. Later
    // connections find the task number set and skip this block.
    if (c.task_no == TASK_NONE) {
      c.watchdog_handle = 0xFFFF;
      rdu2110e_changed_bit(port, false);
      // Posts left from an earlier task of this port number must not reach the new one, so both
      // mailboxes are emptied before the task exists.
      umd_mailbox_empty(&c.rdy);
      umd_mailbox_empty(&c.startup);
      {
        rdunet_guard g(c.cs_startup);
        c.rdu_startup_time = static_cast<LONG>(umd_ms(rdunet_startup_ms));
      }
      c.interface_no = interface_no;
      c.screen_device_model = device_model;
      ++c.rdu_count;
      // State, interface and model are all set before umd_task_create, because the new task may
      // run at once.
      c.task_state = TASK_RESTART;
      umd_task_create(&c.task_no, rdu2110e_msg_task, port);
      // The flag keeps the change function from being registered twice for a port;
      // rdu2110e_port_remove unregisters it and clears the flag.
      if (!c.change_registered) {
        comm_change_register3(device_model, port, rdu2110e_msg_change_fnc);
        c.change_registered = true;
      }
    }
  }
  // Comes after the block above has released the port and driver locks, when the device's words
  // already name its port.
  rdu2110e_msg_new_post(device);
  return TRUE;
}

BOOL rdu2110frm_msg_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD device_model, DEVIDX device, BOOL) {
  if (logical_port == RDUNET_NULL_LPORT) {
    REPORT_ERROR(RPT_WARNING, "Null comm port ignored");
    return FALSE;
  }
  char name[RDUNET_NAME_SIZE * 2] = "";
  if (!rdunet_device_name(device, name, sizeof name)) {
    REPORT_ERROR(RPT_WARNING, "RDUNET name not found !");
    return FALSE;
  }
  const char* colons = std::strstr(name, "::");
  // Both halves must be present: "CR3", "::MV1" and "CR3::" are all refused, while "CR3::MV1" is
  // frame MV1 on port CR3.
  if (colons == nullptr || colons == name || colons[2] == '\0') {
    REPORT_ERROR(RPT_WARNING, "RDUNET invalid name !");
    return FALSE;
  }
  // Cut to 27 characters, the limit for port names from connections too, so that a frame and a
  // connection of one port arrive at the same map key.
  const std::string port_name(name, static_cast<size_t>(colons - name) < RDUNET_NAME_SIZE - 1
                                        ? static_cast<size_t>(colons - name)
                                        : RDUNET_NAME_SIZE - 1);
  {
    RdunetDriverLock driver;
    WORD port = RDUNET_NO_PORT;
    const auto known = rdunet_port_names.find(port_name);
    if (known != rdunet_port_names.end()) {
      port = known->second;
    } else {
      // A frame may come before any connection. Its port then has a block and a device list but no
      // task; the first connection finds the port by name and starts one.
      port = rdunet_port_make(port_name.c_str());
      if (port == RDUNET_NO_PORT) {
        REPORT_ERROR(RPT_WARNING, " Install too many RDUNET ports");
        return FALSE;
      }
    }
    RDUNET_CTRL& c = rdu_msg_ctrl[port];
    RdunetPortLock lock(port);
    rdu2110e_changed_bit(port, false);
    if (rdunet_word(device, 0) == RDUNET_MARKER) {
      // Set up again: off the list it is on (its old port's, or this one's).
      const WORD node = rdunet_word(device, 1);
      const WORD old_port = rdunet_word(device, 2);
      rdunet_word_set(device, 1, RDUNET_NO_NODE);
      rdunet_word_set(device, 0, 0);
      if (node == RDUNET_NO_NODE || old_port >= RDUNET_PORTS) {
        REPORT_ERROR(RPT_FATAL, "");
      } else {
        RDUNET_CTRL& o = rdu_msg_ctrl[old_port];
        // Two port locks may be held here. The driver lock, held since before the first, keeps two
        // set-ups from taking them in opposite orders; if both are the same port, the recursive
        // mutex allows it.
        RdunetPortLock old_lock(old_port);
        unqueueSDV(o.sdv_queue_user[RDUNET_USER_DEVICES], nullptr, node, &o.device_list.start, &o.device_list.end);
        if (o.rdu_count > 0) --o.rdu_count;
      }
    }
    queueSDV_after(c.sdv_queue_user[RDUNET_USER_DEVICES], device, c.device_list.end, &c.device_list.start,
                   &c.device_list.end);
    // The frame was just queued after the old tail, so device_list.end is now its own node. It
    // must be read before the port lock is released, or another frame could be the tail.
    rdunet_register(device, c.device_list.end, port);
    {
      rdunet_guard g(c.cs_startup);
      c.rdu_startup_time = static_cast<LONG>(umd_ms(rdunet_startup_ms));
    }
    c.umd_device_model = device_model;
    ++c.rdu_count;
  }
  rdu2110e_msg_new_post(device);
  return TRUE;
}

// ---- Removal ----

BOOL rdu2110net_remove(LPORT, DEVIDX device, BOOL) {
  const WORD port = rdunet_port_of_device(device);
  if (port == RDUNET_NO_PORT) return FALSE;
  char name[RDUNET_NAME_SIZE] = "";
  if (!rdunet_device_name(device, name, sizeof name)) return TRUE;
  {
    // The task erases the connection when it takes the message below; the device's name
    // and index are given up at once, so from here the connection names no device (its
    // lamp is not registered again under that name, nor under a device made at the index).
    RdunetPortLock lock(port);
    for (RDUNET_CONNECTION& k : rdu_msg_ctrl[port].connections)
      if (k.s.device_index == device) k.s.device_index = SDVIDX_NULL;
    // Sent under the port lock: the task clears its number under it when it decides to
    // end, and only then gives up its message queue, so a number read here still has its
    // queue (read outside the lock, the task could end between the read and the send:
    // "Inter-task message to uninit'd task skipped").
    const TASKHDL task = rdu_msg_ctrl[port].task_no;
    // Sends the whole 28-byte buffer, not just the text. Without a task nothing is sent.
    if (task != TASK_NONE) exec_message_send(task, EXECMSG_DEVICE1_DELETE, name, sizeof name);
  }
  return TRUE;
}

BOOL rdu2110frm_remove(LPORT, DEVIDX device, BOOL) {
  const WORD port = rdunet_port_of_device(device);
  if (port == RDUNET_NO_PORT) return FALSE;
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // Taken before the port lock, as the lock order asks, and kept to the end: rdunet_port_free
  // needs it, and no set-up can take the port between the two port-locked parts below.
  RdunetDriverLock driver;
  {
    RdunetPortLock lock(port);
    const WORD node = rdunet_word(device, 1);
    if (node == RDUNET_NO_NODE) {
      REPORT_ERROR(RPT_FATAL, "");
      return FALSE;
    }
    // The frame leaves its list and the driver at once, under the port lock the task
    // holds for every walk of the list: a set-up that follows (even before the task
    // ran again) finds it new and queues it afresh.
    rdunet_word_set(device, 1, RDUNET_NO_NODE);
    rdunet_word_set(device, 0, 0);
    // Gets the node read earlier, because word 1 has already been overwritten with RDUNET_NO_NODE.
    rdu2110frm_remove_execute(port, node);
    if (c.task_no != TASK_NONE) {
      // The task checks for its port's end at its next pass.
      exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
      return TRUE;
    }
  }
  // A port without task (frames only) goes with its last frame.
  RdunetPortLock lock(port);
  // Each condition covers something that would still need the block: a task, a queued frame, a
  // connection or a counted device. Once freed, the number is the next to be handed out.
  if (c.task_no == TASK_NONE && c.device_list.start == RDUNET_NO_NODE && c.connections.empty() && c.rdu_count == 0)
    rdunet_port_free(port);
  return TRUE;
}

void rdu2110net_remove_execute(WORD port, const char* socket_name) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  // The count is an unsigned WORD; without the test a decrement at 0 would wrap to 65535 and the
  // port would never look empty.
  if (c.rdu_count > 0) --c.rdu_count;
  char port_name[RDUNET_NAME_SIZE];
  // The extracted port name is not used; the call serves as a check that the socket name is valid.
  if (rdu2110net_port_name_extract(port_name, sizeof port_name, socket_name, RDUNET_NAME_SIZE) != 0) {
    const WORD at = rdunet_connection_find(c, socket_name);
    if (at != 0xFFFF) {
      RDUNET_SOCKET& s = c.connections[at].s;
      for (WORD i = 0; i < c.socket_count; ++i) {
        if (c.socket_list[i].socket != s.socket) continue;
        for (WORD k = i; k + 1 < c.socket_count; ++k) c.socket_list[k] = c.socket_list[k + 1];
        --c.socket_count;
        break;
      }
      // Lamp and TCP handle have to be released before the erase below, which destroys the
      // connection's record of them.
      if (s.comled_handle != 0xFFFF) comled_unregister(s.comled_handle);
      s.comled_handle = 0xFFFF;
      if (s.socket != RDUNET_NO_HANDLE) _rdu2110e_uninstall(port, &s, __LINE__);
      c.connections.erase(c.connections.begin() + at);
    }
  }
  // Erasing shifts the later connections down: with three, removing index 1 turns index 2 into 1.
  // The objidx and location values are wrong until this rebuild.
  rdu2110e_set_socket_list(port);
}

// Takes the frame off the device list and lowers the count; the status device's words are left to
// the caller. The node must belong to this port's list.
void rdu2110frm_remove_execute(WORD port, WORD node) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  if (node == RDUNET_NO_NODE) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  unqueueSDV(c.sdv_queue_user[RDUNET_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
  if (c.rdu_count > 0) --c.rdu_count;
}

// ---- Connection list ----

void rdu2110e_set_socket_list(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  RdunetPortLock lock(port);
  c.socket_count = 0;
  for (size_t i = 0; i < c.connections.size(); ++i) {
    if (c.socket_count >= RDUNET_SOCKETS) {
      REPORT_ERROR(RPT_WARNING, "Too many sockets defined");
      break;
    }
    RDUNET_SOCKET& s = c.connections[i].s;
    // Before the copy of comled_handle below, so that the entry receives a newly registered
    // handle.
    rdunet_led_register(c, s);
    RDUNET_SOCKET_COPY& e = c.socket_list[c.socket_count];
    e.socket = s.socket;
    e.objidx = static_cast<WORD>(i);
    // Depends on the handle alone: an entry marked offline after a failure is back in transmission
    // after a rebuild if its connection still has a socket. The heartbeat timer also goes back to
    // 0, not running.
    e.offline = s.socket == RDUNET_NO_HANDLE ? TRUE : FALSE;
    e.heartbeat_timer = 0;
    e.heartbeat_gtick = exec_timer_tick();
    e.comled_handle = s.comled_handle;
    s.location = c.socket_count++;
  }
  // Frees the entries behind the last one in use, so that handles from a longer earlier list do
  // not remain there.
  for (WORD i = c.socket_count; i < RDUNET_SOCKETS; ++i) {
    RDUNET_SOCKET_COPY& e = c.socket_list[i];
    e.objidx = 0xFFFF;
    e.socket = RDUNET_NO_HANDLE;
    e.offline = FALSE;
    e.heartbeat_timer = 0;
  }
}

BOOL _rdu2110e_install(WORD port, RDUNET_SOCKET* s, int line) {
  if (rdunet_simulated()) {
    // In simulation handle 0 stands for an installed connection: it differs from RDUNET_NO_HANDLE,
    // so the list shows it online without a TCP call.
    s->socket = 0;
    return TRUE;
  }
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  char address[32];
  // The most significant byte is printed first: a top byte of 0x0A becomes a leading 10. The
  // longest text, four 3-digit parts and a 5-digit port, takes 21 characters and fits the buffer.
  const DWORD a = s->ip_address;
  MySnprintf(address, sizeof address, "%u.%u.%u.%u:%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
             c.ip_port);
  WORD handle = RDUNET_NO_HANDLE;
  const COMERR result = _TCPIPInstall(0, address, nullptr, 0, 0, &handle, 250, __FILE__, __LINE__);
  if (result != COMERR_OK) {
    // A failed install leaves no handle, which rdu2110e_set_socket_list turns into an offline
    // entry.
    s->socket = RDUNET_NO_HANDLE;
    if (rdunet_traced(port)) dbg_printf("\nrdu2110e_install(%04d): (port=%d) failed ", line, port);
    return FALSE;
  }
  s->socket = handle;
  if (rdunet_traced(port)) dbg_printf("\nrdu2110e_install(%04d): port=%d ipa=%s ", line, port, address);
  return TRUE;
}

// May be called for a connection without a socket: it then just traces. A simulated handle is
// dropped without a TCP call, since the TCP layer did not issue it.
BOOL _rdu2110e_uninstall(WORD port, RDUNET_SOCKET* s, int line) {
  if (rdunet_traced(port)) dbg_printf("\nrdu2110e_uninstall(%04d): port=%d ipa=%08lx ", line, port,
                                      static_cast<unsigned long>(s->ip_address));
  if (!rdunet_simulated() && s->socket != RDUNET_NO_HANDLE) _TCPIPUninstall(s->socket, __FILE__, __LINE__);
  s->socket = RDUNET_NO_HANDLE;
  return TRUE;
}

// ---- Port start and end (the port task) ----

BOOL rdu2110e_port_setup(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  // The pre-lock comes before the port lock, as the lock order in rdunet.h requires.
  RdunetPreLock pre;
  RdunetPortLock lock(port);
  for (RDUNET_CONNECTION& k : c.connections) {
    // One failing address does not stop the others. The failed connection is left without a handle
    // and its `change` flag is not cleared; the function still returns TRUE.
    if (!_rdu2110e_install(port, &k.s, __LINE__)) {
      k.s.socket = RDUNET_NO_HANDLE;
      REPORT_ERROR(RPT_SOFTWARE, "socket install error");
    } else {
      k.s.change = FALSE;
    }
  }
  if (c.watchdog_handle == 0xFFFF) c.watchdog_handle = umd_hooks.xover_watchdog_register("RDU2110E");
  return TRUE;
}

// Releases what the port holds outside its block: list nodes, lamps, sockets, watchdog and change
// registration. The port keeps its number, name and connection objects; rdunet_port_free gives
// those up and has to come afterwards.
BOOL rdu2110e_port_remove(WORD port) {
  RDUNET_CTRL& c = rdu_msg_ctrl[port];
  dbg_printf("\nrdunet: port %d removed ", port);
  RdunetPortLock lock(port);
  {
    // Held around both steps so that the list and its count are cleared together; umd_list_clear
    // is handed the same mutex, which is recursive.
    rdunet_guard g(c.cs_changed_rdu);
    umd_list_clear(c.sdv_queue_user[RDUNET_USER_CHANGED], &c.changed_rdu, c.cs_changed_rdu);
    c.changed_rdu_count = 0;
  }
  rdu2110e_changed_bit(port, false);
  umd_list_clear(c.sdv_queue_user[RDUNET_USER_NEW], &c.new_rdu, c.cs_new_rdu);
  umd_list_clear(c.sdv_queue_user[RDUNET_USER_EVALUATE], &c.eval_queueSDV, c.cs_evaluate);
  for (RDUNET_CONNECTION& k : c.connections) {
    if (k.s.comled_handle != 0xFFFF) comled_unregister(k.s.comled_handle);
    k.s.comled_handle = 0xFFFF;
    _rdu2110e_uninstall(port, &k.s, __LINE__);
  }
  if (c.watchdog_handle != 0xFFFF) {
    umd_hooks.xover_watchdog_unregister(static_cast<WORD>(c.watchdog_handle));
    c.watchdog_handle = 0xFFFF;
  }
  // Needs the port's name, so it has to run before rdunet_port_free clears it.
  umd_hooks.zez_data_event(0, UIPDEVT_DEL_IPPORT, __LINE__, c.port_name, nullptr, 0, nullptr);
  if (c.change_registered) {
    // Must name the same model, port and function as the registration. screen_device_model still
    // matches, because the set-up changes it only when it starts a task.
    comm_change_unregister3(c.screen_device_model, port, rdu2110e_msg_change_fnc);
    c.change_registered = false;
  }
  c.interface_no = RDUNET_NO_INTERFACE;
  return TRUE;
}

void rdu2110e_device_dump() {
  for (WORD p = 0; p < RDUNET_PORTS; ++p) {
    dbg_printf("\nrdunet_port=%d ", p);
    RDUNET_CTRL& c = rdu_msg_ctrl[p];
    // Ports without a task show just their heading line; for the others the port lock keeps the
    // connection list still while it is printed.
    if (c.task_no == TASK_NONE) continue;
    RdunetPortLock lock(p);
    int n = 0;
    for (const RDUNET_CONNECTION& k : c.connections)
      dbg_printf("\n\t%02d:socket=%d ip=%08lx ", n++, k.s.socket, static_cast<unsigned long>(k.s.ip_address));
  }
}

}  // namespace rdunet
