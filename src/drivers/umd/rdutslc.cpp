// TSL TCP client display driver: driver ports, binding and removal of displays,
// posting, evaluation and message output. The port task is in rdutslc_task.cpp.
#include "drivers/umd/rdutslc.h"

#include <cstring>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "drivers/umd/rdutslc_internal.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "tally/tally_sdr.h"

// Binds each display to a driver port and a socket, queues displays that are new or changed, and
// forms and sends their messages. Set-up finds or makes the port by name, attaches the socket,
// records both in the display's driver words, starts the port task if none runs, and posts the
// display as new. Later calls read those words to find the port again. Posts only fill a list and
// wake the task; the task does the sending through the output functions here. The driver lock
// guards names and free numbers, and is taken before a port lock.
TSLC_CTRL* const rdutslc_ctrl = new TSLC_CTRL[RDUTSLC_PORTS];
std::atomic<DWORD> changed_tslc_port{0};
const UMD_NETPORT_TEXTS rdutslc_texts = {.tag = "RDUTSLC",
                                         .watchdog_name = "RDUTSLC",
                                         .send1_name = "rdutslc_send1",
                                         .send2_name = "rdutslc_send2",
                                         .send4_name = "rdutslc_send4"};

namespace {

// One past the last port number. rdutslc_remove stores the same value in word 1, so a single test
// against RDUTSLC_PORTS turns away a removed display as well as a failed lookup.
constexpr WORD kRdutslcNoPort = RDUTSLC_PORTS;
constexpr BYTE kRdutslcDriverLockLevel = 32;
constexpr BYTE kRdutslcPortLockLevel = 37;
constexpr DWORD kRdutslcHoldoffMs = 1000;

// Driver-wide state under the driver lock: the free driver-port numbers (a stack, 0
// handed out first) and the port names in use.
RW_SEMAPHORE rdutslc_rws;
// Both containers are allocated once and never deleted, because port tasks may still reach them
// through rdutslc_port_free while the process exits.
std::vector<WORD>& rdutslc_port_free_list = *new std::vector<WORD>;
std::map<std::string, WORD>& rdutslc_port_names = *new std::map<std::string, WORD>;
bool rdutslc_initialised = false;

// Bits 16 to 26 all set mean that no status-device port is recorded yet. The start value
// 0x17FF0FFF gives 0x17FF, masked to 0x7FF, so it counts as none.
bool rdutslc_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }

WORD rdutslc_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void rdutslc_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

// Appends the display to the port's device list; its node.
WORD rdutslc_device_list_append(TSLC_CTRL& c, SDVIDX index) {
  // The display goes in after the present end, so the list's new end is its own node. The caller
  // must hold the port lock and keep the node in word 2, since rdutslc_remove and rdutslc_rebind
  // unlink by it.
  queueSDV_after(c.sdv_queue_user[TSLC_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                 &c.device_list.end);
  return c.device_list.end;
}

// The port for a port name, made when new; kRdutslcNoPort when all 8 are taken.
WORD rdutslc_port_for_name(const char* port_name, SDVIDX index, WORD device_model) {
  const auto known = rdutslc_port_names.find(port_name);
  if (known != rdutslc_port_names.end()) return known->second;
  if (rdutslc_port_free_list.empty()) return kRdutslcNoPort;
  const WORD port = rdutslc_port_free_list.back();
  rdutslc_port_free_list.pop_back();
  TSLC_CTRL& c = rdutslc_ctrl[port];
  TslcPortLock lock(port);
  umd_netport_init(&c.net, &rdutslc_texts, port);
  c.net.ip_port = comm_get_device_ipport(device_model, index);
  // The copy must equal the map key, since rdutslc_port_free erases the name by this field. The
  // set-up's buffer has the same UMD_NAME_SIZE, so nothing is cut off.
  strncpy(c.port_name, port_name, sizeof c.port_name - 1);
  c.port_name[sizeof c.port_name - 1] = '\0';
  c.sdv_queue_user[TSLC_USER_NEW] = queueSDV_user_alloc();
  c.sdv_queue_user[TSLC_USER_CHANGED] = queueSDV_user_alloc();
  c.sdv_queue_user[TSLC_USER_DEVICES] = queueSDV_user_alloc();
  c.changed_rdu = c.new_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  // Back to "none", so that the first display of this life may come from any status-device port.
  // rdutslc_port_free leaves the old value standing.
  c.sdvalloc_port = 0x17FF0FFF;
  c.version = 4;
  c.buddy_logic_enable = FALSE;
  c.in_use = true;
  rdutslc_port_names.emplace(port_name, port);
  return port;
}

// The port's first display (or the first after the task ended): a task.
void rdutslc_task_start(WORD port, WORD device_model) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  if (rdutslc_debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new task)");
  // One change callback per port life: a port that comes and goes must not fill the
  // communication layer's change table.
  if (c.change_model == 0) {
    comm_change_register(device_model, port);
    // Kept apart from net.device_model, which each set-up overwrites, so that rdutslc_port_free
    // unregisters with the model that was registered here.
    c.change_model = device_model;
  }
  // rdutslc_port_setup registers a watchdog only when it finds this value, so it must be reset for
  // each new task.
  c.watchdog_handle = 0xFFFF;
  rdutslc_changed_bit(port, false);
  umd_mailbox_empty(&c.rdy);
  umd_mailbox_empty(&c.startup);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    c.tslc_startup_time = static_cast<LONG>(umd_ms(10000));
  }
  // Set before the task exists: whatever state an earlier task left, evaluation requests are
  // refused until the reset has sent every display.
  c._task_state = TASK_RESET;
  umd_task_create(&c.task_no, rdutslc_task, port);
}

// Moves the usage of a display from its old socket (in its old port's table) to the
// new one, and the display to the new port's device list when the port changed.
// Returns the display's node.
WORD rdutslc_rebind(SDVIDX index, WORD port, WORD new_socket) {
  const WORD old_port = rdutslc_word_get(index, 1);
  const WORD node = rdutslc_word_get(index, 2);
  const WORD old_socket = rdutslc_word_get(index, 3);
  if (old_port >= RDUTSLC_PORTS || node == 0xFFFF || old_socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  TSLC_CTRL& c = rdutslc_ctrl[port];
  if (old_port >= RDUTSLC_PORTS) {
    // Not bound to any port after all: a first binding.
    umd_socket_use(&c.net, new_socket);
    return rdutslc_device_list_append(c, index);
  }
  // Same port and same socket: the display is already counted, so an update that moves nothing
  // must not touch the usage.
  if (old_port == port && old_socket == new_socket) return node;
  TSLC_CTRL& o = rdutslc_ctrl[old_port];
  // Taken on top of the new port's lock, which rdutslc_setup holds. When only the socket changed,
  // it is the same lock entered a second time.
  TslcPortLock old_lock(old_port);
  umd_socket_unuse(&o.net, old_socket);
  umd_socket_use(&c.net, new_socket);
  if (old_port == port) return node;
  // A node belongs to one port's list, so the move gives up the old node and the append returns a
  // new one. A display going from port 2 to port 3 leaves port 2's list here and joins the end of
  // port 3's.
  unqueueSDV(o.sdv_queue_user[TSLC_USER_DEVICES], nullptr, node, &o.device_list.start, &o.device_list.end);
  return rdutslc_device_list_append(c, index);
}

}  // namespace

// ---- Locks ----

void rdutslc_lockw() { rws_lockw(&rdutslc_rws); }
void rdutslc_unlockw() { rws_unlockw(&rdutslc_rws); }
void rdutslc_port_lockw(WORD port) { rws_lockw(&rdutslc_ctrl[port].port_rws); }
void rdutslc_port_unlockw(WORD port) { rws_unlockw(&rdutslc_ctrl[port].port_rws); }

// Each update is one atomic operation, so tasks that change different ports' bits do not lose each
// other's. Port 3 uses bit 0x8.
void rdutslc_changed_bit(WORD port, bool set) {
  if (set)
    changed_tslc_port |= (1u << port);
  else
    changed_tslc_port &= ~(1u << port);
}

bool rdutslc_debug_lines() { return debug_flag[19] || debug_flag[65]; }

// ---- Driver-table operations ----

BOOL rdutslc_init() {
  // A second pass would refill the free list and hand out numbers of ports already in use.
  if (rdutslc_initialised) return TRUE;
  rdutslc_initialised = true;
  rws_init(&rdutslc_rws, "rdutslc", kRdutslcDriverLockLevel);
  rdutslc_port_free_list.clear();
  // Pushed from 7 down to 0, so that back() yields 0 first.
  for (int p = RDUTSLC_PORTS - 1; p >= 0; --p) rdutslc_port_free_list.push_back(static_cast<WORD>(p));
  for (WORD p = 0; p < RDUTSLC_PORTS; ++p) {
    TSLC_CTRL& c = rdutslc_ctrl[p];
    rws_init2(&c.port_rws, "rdutslcport", p, kRdutslcPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &rdutslc_texts, p);
    rdutslc_changed_bit(p, false);
  }
  return TRUE;
}

// Serves first binding and update alike; the marker in word 0 tells them apart. The driver lock is
// held to the end, the port lock only while the port's tables and the display's words change. Each
// refusal comes before the display's words are written, so an existing binding stays as it was.
BOOL rdutslc_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "RDUTSLC~");

  TslcDriverLock driver;
  const WORD port = rdutslc_port_for_name(port_name, index, device_model);
  if (port == kRdutslcNoPort) {
    // Nothing is bound and nothing posted: the display has no port to stand on.
    REPORT_ERROR(RPT_WARNING, "Too many RDUTSLC ports Installed ");
    return FALSE;
  }
  TSLC_CTRL& c = rdutslc_ctrl[port];
  {
    TslcPortLock lock(port);
    // The mask compares the status-device port bits and leaves out the low 16 bits, which hold the
    // device number. With 0x00050FFF recorded, index 0x00050012 differs only in low bits and
    // passes, while 0x00060012 leaves 0x00030000 and is refused.
    if (!rdutslc_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) {
      // The port's lists tell displays apart by device number within one status-device
      // port: a display of another (one renamed onto this port name) would be refused
      // by them or take another display's place. Refused here, nothing bound.
      REPORT_ERROR(RPT_WARNING, "RDUTSLC display of another status-device port - setup ignored");
      return FALSE;
    }
    // All twelve device bits set make this a port index: 0x00050012 becomes 0x00050FFF.
    c.sdvalloc_port = index | 0x0FFF;
    c.buddy_logic_enable = FALSE;
    c.net.device_model = device_model;
    statdev_port_idx_register(index, port);

    bool made = false;
    const WORD socket = umd_socket_attach(&c.net, socket_name, device_address1, index, &made);
    if (made && rdutslc_debug_lines() && (debug_output_verbosity & 1)) dbg_printf("(new socket) ");
    WORD node = 0xFFFF;
    // A display already bound must have its usage moved, not added. Counted twice, its old socket
    // would never reach zero usage and the port would never lose its last socket.
    if (rdutslc_word_get(index, 0) == RDUTSLC_MARKER) {
      node = rdutslc_rebind(index, port, socket);
    } else {
      umd_socket_use(&c.net, socket);
      node = rdutslc_device_list_append(c, index);
    }
    statdev_info_dw_set(index, 4, 0xFFFFFFFF);
    rdutslc_word_set(index, 2, node);
    rdutslc_word_set(index, 3, socket);
    rdutslc_word_set(index, 1, port);
    // On a first binding the marker goes last, because rdutslc_get_pport and rdutslc_send rely on
    // words 1 and 3 once they see it.
    rdutslc_word_set(index, 0, RDUTSLC_MARKER);
    if (c.task_no == TASK_NONE) rdutslc_task_start(port, device_model);
  }
  // Must follow the writes above, since rdutslc_new_post finds the port through word 1. It also
  // follows rdutslc_task_start, which empties the mailbox.
  rdutslc_new_post(index);
  return TRUE;
}

// Gives back the node and the socket use but leaves the port itself alone: the port's task removes
// it in its own exit check. The result is TRUE even when there was nothing to undo.
BOOL rdutslc_remove(LPORT, DEVIDX index, BOOL) {
  TslcDriverLock driver;
  // A display this driver never listed (its set-up refused, or it was listed by another
  // driver before a change of model) has nothing here to give back.
  if (rdutslc_word_get(index, 0) != RDUTSLC_MARKER) {
    REPORT_ERROR(RPT_WARNING, "TSL client: removal of a display not listed here");
    return TRUE;
  }
  const WORD port = rdutslc_word_get(index, 1);
  const WORD node = rdutslc_word_get(index, 2);
  const WORD socket = rdutslc_word_get(index, 3);
  if (port >= RDUTSLC_PORTS || node == 0xFFFF || socket == 0xFFFF) {
    REPORT_ERROR(RPT_WARNING, "TSL client: removal of a display without its port, node or socket");
    return TRUE;
  }
  TSLC_CTRL& c = rdutslc_ctrl[port];
  {
    TslcPortLock lock(port);
    unqueueSDV(c.sdv_queue_user[TSLC_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
    umd_socket_release(&c.net, socket);
  }
  // Port number 8 makes later posts for this display return early.
  rdutslc_word_set(index, 1, RDUTSLC_PORTS);
  rdutslc_word_set(index, 2, 0xFFFF);
  rdutslc_word_set(index, 3, 0xFFFF);
  rdutslc_word_set(index, 0, 0);
  return TRUE;
}

void rdutslc_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { umd_change_all(rdutslc_ctrl, RDUTSLC_PORTS); }

// ---- Posting and evaluation ----

void rdutslc_change_post(SDVIDX index) {
  const WORD port = rdutslc_word_get(index, 1);
  if (port >= RDUTSLC_PORTS) return;
  TSLC_CTRL& c = rdutslc_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[TSLC_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    // Set inside the section in which the normal pass empties the list and clears the bit. Set
    // later, it could announce a list the task had already emptied.
    rdutslc_changed_bit(port, true);
    // Holds back the background refresh after a change. The normal pass subtracts its nominal wait
    // each time and refreshes only at zero: with waits of 250 ms, 1000 runs down in four passes.
    c.tslc_holdoff_time = static_cast<LONG>(umd_ms(kRdutslcHoldoffMs));
    if (debug_output_verbosity & 4)
      dbg_printf("\nRDUTSLC posting changed UMD sdv=%d id=%d ", static_cast<int>(index), statdev_get_id(index));
  }
  // Posted after both sections are released, so the woken task does not run straight into them.
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void rdutslc_new_post(SDVIDX index) {
  const WORD port = rdutslc_word_get(index, 1);
  if (port >= RDUTSLC_PORTS) return;
  TSLC_CTRL& c = rdutslc_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[TSLC_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  if (debug_output_verbosity & 4)
    dbg_printf("\nposting new RDUTSLC %d id %d", static_cast<int>(index), statdev_get_id(index));
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

// Asks the port task to do the evaluation instead of doing it in the caller. FALSE is given only
// outside the normal state, and the request is then remembered for the whole port, not for the one
// display.
BOOL rdutslc_evaluation_request(UNIT_TYPE, SDTYPE, WORD port, SDVIDX index) {
  if (port >= RDUTSLC_PORTS) return TRUE;
  TSLC_CTRL& c = rdutslc_ctrl[port];
  if (c._task_state != TASK_NORMAL) {
    c.evaluation_refused = true;
    return FALSE;
  }
  // rdutslc_setup admits only displays of one status-device port, so a mismatch here means the
  // caller paired a display with the wrong driver port.
  if (((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) REPORT_ERROR(RPT_FATAL, "");
  const TASKHDL task = c.task_no;
  if (task == TASK_NONE) return TRUE;
  exec_message_send(task, EXECMSG_DEVICE_UPDATE, &index, sizeof index);
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

// A result of 0 from the tally evaluation posts nothing. Otherwise the display is only queued
// here; the task sends it when it next works through the changed list.
void rdutslc_single_evaluate(WORD port, SDVIDX index) {
  if (__tally_single(index, &rdutslc_unit, __FILE__, __LINE__) == 0) return;
  (void)port;
  rdutslc_change_post(index);
  tally_sdr_update_request(index);
}

void rdutslc_evaluate(WORD port) {
  if (port >= RDUTSLC_PORTS) return;
  TSLC_CTRL& c = rdutslc_ctrl[port];
  // The request is taken first, so it is used up even when tally_queue_logic_enable then skips the
  // walk.
  if (!umd_evaluation_take(c) || tally_queue_logic_enable) return;
  TslcPortLock lock(port);
  umd_devices_walk(c.sdv_queue_user[TSLC_USER_DEVICES], c.device_list,
                   [&](SDVIDX index) { rdutslc_single_evaluate(port, index); });
}

WORD rdutslc_get_pport(SDVIDX index) {
  if (rdutslc_word_get(index, 0) != RDUTSLC_MARKER) return 256;
  const WORD port = rdutslc_word_get(index, 1);
  return port < 256 ? port : 256;
}

const UNIT_SDV rdutslc_unit = {
    .type = EXP_STATDEV,
    .get_name = statdev_get_name,
    .get_size = statdev_get_size,
    .get_id = statdev_get_id,
    .get_model = [](SDVIDX index) -> int { return statdev_get_model(index); },
    .get_pport = rdutslc_get_pport,
    .get_port_idx = statdev_get_port_idx,
    .get_variable_handle = statdev_get_variable_handle,
    .clock_assignment_setup = [](SDVIDX) {},
    .clock_assignment_check = [](SDVIDX) {},
    .cmdvar_event = [](SDVIDX, WORD) {},
};

// ---- Message output ----

COMERR rdutslc_message_output(WORD port, SDVIDX index, BOOL, BOOL) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  char text[TSL4_RESULT_TEXT_SIZE] = "";
  WORD length = 0;
  {
    STATDEV_WRITE(w, index);
    if (w.sd != nullptr && w.sd->id <= 4096) {
      BYTE colour_a = 0;
      BYTE colour_b = 0;
      TSL4_SHARED shared;
      tsl4_halves_read(tsl4_halves(w.sd->text[1], w.sd->section, nullptr, 0), text, &colour_a, &colour_b, &shared);
      length = tsl4_form(tsl4_former_tcp_client, w.sd->id, text, shared.tally_bits, colour_a, colour_b, shared.justify,
                         c.version);
    }
  }
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  return rdutslc_send(port, index, 1000, FALSE);
}

COMERR rdutslc_send(WORD port, SDVIDX index, DWORD timeout, BOOL check_offline) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  // A port index such as 0x00050FFF goes to every socket, while 0x00050012 goes to its own.
  // check_offline counts only on the first path.
  if (index == SDVIDX_NULL || (index & 0x0FFF) == 0x0FFF) return umd_send2(&c.net, timeout, check_offline);
  // Stays so for a display without the marker, such as one removed while still waiting in the new
  // or changed list, since rdutslc_remove unlinks the device list alone.
  WORD socket = UMD_NO_SOCKET;
  if (rdutslc_word_get(index, 0) == RDUTSLC_MARKER) socket = rdutslc_word_get(index, 3);
  return umd_send1(&c.net, socket, index, timeout);
}

// ---- Inspection ----

TSLC_TASK_STATE rdutslc_task_state(WORD port) {
  return port < RDUTSLC_PORTS ? rdutslc_ctrl[port]._task_state.load() : TASK_INACTIVE;
}
TASKHDL rdutslc_task_no(WORD port) { return port < RDUTSLC_PORTS ? rdutslc_ctrl[port].task_no.load() : TASK_NONE; }

WORD rdutslc_port_of(const char* port_name) {
  TslcDriverLock driver;
  const auto it = rdutslc_port_names.find(port_name);
  return it == rdutslc_port_names.end() ? kRdutslcNoPort : it->second;
}

WORD rdutslc_socket_count(WORD port) {
  if (port >= RDUTSLC_PORTS) return 0;
  TslcPortLock lock(port);
  return umd_socket_count(&rdutslc_ctrl[port].net);
}

int rdutslc_socket_usage(WORD port, const char* socket_name) {
  if (port >= RDUTSLC_PORTS) return -1;
  TslcPortLock lock(port);
  UMD_NETPORT& net = rdutslc_ctrl[port].net;
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  return s == nullptr ? -1 : s->usage;
}

DWORD rdutslc_changed_ports() { return changed_tslc_port; }

// Must run after rdutslc_port_remove, which still needs the queue users freed here to clear the
// lists. The name map and free list it changes belong to the driver lock.
void rdutslc_port_free(WORD port) {
  TSLC_CTRL& c = rdutslc_ctrl[port];
  // A second call ends here, so the number cannot go onto the free list twice.
  if (!c.in_use) return;
  c.in_use = false;
  // Erased before the name is blanked, because the name is the key.
  rdutslc_port_names.erase(c.port_name);
  c.port_name[0] = '\0';
  umd_netport_init(&c.net, &rdutslc_texts, port);
  for (WORD u : {TSLC_USER_NEW, TSLC_USER_CHANGED, TSLC_USER_DEVICES}) {
    if (c.sdv_queue_user[u] != QUEUESDV_NO_USER) queueSDV_user_free(c.sdv_queue_user[u]);
    c.sdv_queue_user[u] = QUEUESDV_NO_USER;
  }
  if (c.change_model != 0) {
    comm_change_unregister(c.change_model, port);
    c.change_model = 0;
  }
  // The number goes on top of the stack, so the next new port name gets the port freed last.
  if (rdutslc_port_free_list.size() < RDUTSLC_PORTS) rdutslc_port_free_list.push_back(port);
}

const DRIVER_DESC rdutslc_driver = {
    .name = "RDUTSLC",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = rdutslc_evaluation_request,
    .change_post = rdutslc_change_post,
    .takes_direct_text = TRUE,
};
