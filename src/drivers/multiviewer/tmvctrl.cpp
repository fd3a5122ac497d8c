// Multiviewer layout control: driver ports, binding and removal of devices, posting,
// marks, evaluation requests and the expression unit. The HTTP exchange and the
// discovery are in tmvctrl_http.cpp, the port task in tmvctrl_task.cpp.
#include "drivers/multiviewer/tmvctrl.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/tmvctrl_internal.h"
#include "drivers/umd/umd_porttask.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_update.h"
#include "tally/tally_sdr.h"

// Binds devices to driver ports and passes their changes on to the port tasks. tmvctrl_setup finds
// or makes the port of a name, counts the device on a socket, records the binding in the device's
// driver words and starts the task if none runs; tmvctrl_remove undoes the binding. Later calls
// find the port again through those words: a changed device goes on the port's changed queue and
// the task is woken, while one that cannot be served yet is kept in the port's marked list.
// tmvctrl_init has to run first, since it creates the locks and fills the free list.
TMVCTRL_CTRL* const tmvctrl_ctrl = new TMVCTRL_CTRL[TMVCTRL_PORTS];
const UMD_NETPORT_TEXTS tmvctrl_texts = {.tag = "TMVCTRL",
                                         .watchdog_name = "TMVCTRL",
                                         .send1_name = "tmvctrl_send2",
                                         .send2_name = "tmvctrl_httpsend",
                                         .send4_name = "tmvctrl_httpsend",
                                         .message_size = 0};

namespace {

// One past the last port. A removed device's word 5 holds the same value, so a single test against
// TMVCTRL_PORTS catches both cases.
constexpr WORD kTmvctrlNoPort = TMVCTRL_PORTS;
constexpr BYTE kTmvctrlDriverLockLevel = 36;
constexpr BYTE kTmvctrlPortLockLevel = 37;
constexpr int kTmvctrlFlagTrace1 = 19;
constexpr int kTmvctrlFlagTrace2 = 65;
constexpr int kTmvctrlFlagSimulate = 47;

// Driver-wide state under the driver lock: the free port numbers (a stack, 0 handed
// out first) and the port names bound to them.
RW_SEMAPHORE tmvctrl_rws;
// These two are allocated once and never deleted, so no static destructor can take them away from
// a task that still runs at program exit.
std::vector<WORD>& tmvctrl_free_list = *new std::vector<WORD>;
std::map<std::string, WORD>& tmvctrl_port_names = *new std::map<std::string, WORD>;
bool tmvctrl_initialised = false;

WORD tmvctrl_word(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void tmvctrl_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

WORD tmvctrl_list_append(TMVCTRL_CTRL& c, SDVIDX index) {
  queueSDV_after(c.sdv_queue_user[TMVCTRL_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                 &c.device_list.end);
  return c.device_list.end;
}

// The port bound to a port name, made when new; kTmvctrlNoPort when all 4 are taken.
WORD tmvctrl_port_for_name(const char* port_name, DWORD address, DEVIDX index, WORD device_model) {
  // Address and model count only when the port is made. A later device with the same port name
  // joins the port as it is, and the discovery goes on using the first device's address.
  const auto known = tmvctrl_port_names.find(port_name);
  if (known != tmvctrl_port_names.end()) return known->second;
  if (tmvctrl_free_list.empty()) return kTmvctrlNoPort;
  const WORD port = tmvctrl_free_list.back();
  tmvctrl_free_list.pop_back();
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  TmvctrlPortLock lock(port);
  umd_netport_init(&c.net, &tmvctrl_texts, port);
  c.net.device_model = TMVCTRL_MODEL;
  c.net.ip_port = comm_get_device_ipport(device_model, index);
  c.layouts.clear();
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_marked);
    c.marked.clear();
  }
  // Frees a document tree left in the record. It has to come before the assignment below, which
  // would overwrite the only pointer to that tree.
  tmvctrl_xmlinit(&c.monitors);
  c.monitors = TMV_MONITORS{};
  c.monitors.ctrl_port = port;
  snprintf(c.monitors.port_name, sizeof c.monitors.port_name, "%s", port_name);
  snprintf(c.monitors.ip, sizeof c.monitors.ip, "%u.%u.%u.%u", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
           (address >> 8) & 0xFF, address & 0xFF);
  c.monitors.connect_timer = static_cast<LONG>(multiviewer_ms(TMVCTRL_CHECK_PERIOD_MS));
  c.monitors.connect_gtick = exec_timer_tick();
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  // 0xFFFF as both start and end is the empty list.
  c.changed_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.in_use = true;
  tmvctrl_port_names.emplace(port_name, port);
  return port;
}

// The port's first device (or the first after its task ended): a task.
void tmvctrl_task_start(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  if (tmvctrl_traced()) dbg_printf("(new task)");
  // A non-zero change_model means the port is registered already, so a task started again on the
  // same port does not register twice. tmvctrl_port_free sets it back to 0.
  if (c.change_model == 0) {
    comm_change_register(TMVCTRL_MODEL, port);
    c.change_model = TMVCTRL_MODEL;
  }
  c.watchdog_handle = TMVCTRL_WATCHDOG_NONE;
  // Posts left from an earlier task would otherwise wake the new one for nothing.
  umd_mailbox_empty(&c.rdy);
  umd_mailbox_empty(&c.startup);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    c.tmvctrl_startup_time = 10000;
  }
  // Written before the task is created, because the new task may run at once and the state of the
  // last task must not be seen by then.
  c._task_state = TASK_RESET;
  umd_task_create(&c.task_no, tmvctrl_task, port);
}

// A device bound before: its usage moves from the old socket, counted down in the old
// port's own table, to the new one, and the device to the new port's list when the
// port changed. The device's node.
WORD tmvctrl_rebind(SDVIDX index, WORD port, WORD new_socket) {
  const WORD old_port = tmvctrl_word(index, 5);
  const WORD node = tmvctrl_word(index, 6);
  const WORD old_socket = tmvctrl_word(index, 7);
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  // The old words name no usable binding, so there is nothing to count down and the device is
  // treated like a new one.
  if (old_port >= TMVCTRL_PORTS || node == 0xFFFF) {
    umd_socket_use(&c.net, new_socket);
    return tmvctrl_list_append(c, index);
  }
  // Setting a device up again with nothing changed must not count: a second use without an unuse
  // would keep the socket's usage above zero after the last device went.
  if (old_port == port && old_socket == new_socket) return node;
  TMVCTRL_CTRL& o = tmvctrl_ctrl[old_port];
  // Two port locks are held from here on, as the caller has the new port's. The driver lock taken
  // in tmvctrl_setup keeps a second rebind from taking the same two in the opposite order.
  if (old_port != port) tmvctrl_port_lockw(old_port);
  umd_socket_unuse(&o.net, old_socket);
  umd_socket_use(&c.net, new_socket);
  WORD result = node;
  if (old_port != port) {
    // The node belongs to the old port's list and its queue user, so it is taken out there before
    // the device gets a new node in the new list. The caller stores the returned node in word 6.
    unqueueSDV(o.sdv_queue_user[TMVCTRL_USER_DEVICES], nullptr, node, &o.device_list.start, &o.device_list.end);
    result = tmvctrl_list_append(c, index);
    tmvctrl_unmark(old_port, index);
    tmvctrl_port_unlockw(old_port);
  }
  return result;
}

}  // namespace

// ---- Locks and flags ----

void tmvctrl_lockw() { rws_lockw(&tmvctrl_rws); }
void tmvctrl_unlockw() { rws_unlockw(&tmvctrl_rws); }
void tmvctrl_port_lockw(WORD port) { rws_lockw(&tmvctrl_ctrl[port].port_rws); }
void tmvctrl_port_unlockw(WORD port) { rws_unlockw(&tmvctrl_ctrl[port].port_rws); }

bool tmvctrl_traced() { return debug_flag[kTmvctrlFlagTrace1] || debug_flag[kTmvctrlFlagTrace2]; }
bool tmvctrl_simulated() { return debug_flag[kTmvctrlFlagSimulate] != FALSE; }

// ---- Driver-table operations ----

BOOL tmvctrl_init() {
  // A second pass would put ports that are in use back on the free list and set up locks that may
  // be held.
  if (tmvctrl_initialised) return TRUE;
  tmvctrl_initialised = true;
  tmvctrl_free_list.clear();
  // Pushed as 3, 2, 1, 0, so back() yields port 0 for the first name.
  for (int p = TMVCTRL_PORTS - 1; p >= 0; --p) tmvctrl_free_list.push_back(static_cast<WORD>(p));
  rws_init(&tmvctrl_rws, "tmvctrl", kTmvctrlDriverLockLevel);
  for (WORD p = 0; p < TMVCTRL_PORTS; ++p) {
    TMVCTRL_CTRL& c = tmvctrl_ctrl[p];
    rws_init2(&c.port_rws, "tmvctrlport", p, kTmvctrlPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &tmvctrl_texts, p);
    c.net.device_model = TMVCTRL_MODEL;
    c.monitors.ctrl_port = p;
  }
  return TRUE;
}

BOOL tmvctrl_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[TMVCTRL_NAME_SIZE] = "";
  char port_name[TMVCTRL_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "TMVCTRL~");

  TmvctrlDriverLock driver;
  const WORD port = tmvctrl_port_for_name(port_name, device_address1, index, device_model);
  if (port == kTmvctrlNoPort) {
    // The device stays unbound: its removal later finds nothing of this driver.
    REPORT_ERROR(RPT_WARNING, "Too many TMVCTRL ports Installed ");
    return TRUE;
  }
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  {
    TmvctrlPortLock lock(port);
    bool made = false;
    const WORD socket = umd_socket_attach(&c.net, socket_name, device_address1, index, &made);
    if (made && tmvctrl_traced()) dbg_printf("(new socket) ");
    WORD node = 0xFFFF;
    // Only the marker tells whether words 5 to 7 were written by this driver. Without it they are
    // not read, and the device is counted and listed as new.
    if (tmvctrl_word(index, 4) == TMVCTRL_MARKER) {
      node = tmvctrl_rebind(index, port, socket);
    } else {
      umd_socket_use(&c.net, socket);
      node = tmvctrl_list_append(c, index);
    }
    // On a first binding the marker goes in last, because other functions take words 5 to 7 as
    // valid as soon as they see it.
    tmvctrl_word_set(index, 6, node);
    tmvctrl_word_set(index, 7, socket);
    tmvctrl_word_set(index, 5, port);
    tmvctrl_word_set(index, 4, TMVCTRL_MARKER);
  }
  // Tested outside the port lock but still under the driver lock, so two set-ups cannot both find
  // no task and start one each.
  if (c.task_no == TASK_NONE) tmvctrl_task_start(port);
  return TRUE;
}

BOOL tmvctrl_remove(LPORT, DEVIDX index, BOOL) {
  TmvctrlDriverLock driver;
  // A device this driver never bound (refused set-up, or removed already) has nothing
  // here to undo.
  if (tmvctrl_word(index, 4) != TMVCTRL_MARKER) {
    if (tmvctrl_traced()) dbg_printf("\nTMVCTRL: remove of unbound sdv=%u ", static_cast<unsigned>(index));
    return TRUE;
  }
  const WORD port = tmvctrl_word(index, 5);
  const WORD node = tmvctrl_word(index, 6);
  const WORD socket = tmvctrl_word(index, 7);
  if (port >= TMVCTRL_PORTS || node == 0xFFFF || socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  // The port indexes the array below, so it is tested once more in case the report returns.
  if (port >= TMVCTRL_PORTS) return TRUE;
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  {
    TmvctrlPortLock lock(port);
    if (node != 0xFFFF)
      unqueueSDV(c.sdv_queue_user[TMVCTRL_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
    umd_socket_release(&c.net, socket);
    tmvctrl_unmark(port, index);
  }
  // Word 5 goes out of range first, since tmvctrl_change_post looks at that word alone and from
  // now on returns early for this device. The marker goes last.
  tmvctrl_word_set(index, 5, TMVCTRL_PORTS);
  tmvctrl_word_set(index, 6, 0xFFFF);
  tmvctrl_word_set(index, 7, 0xFFFF);
  tmvctrl_word_set(index, 4, 0);
  return TRUE;
}

void tmvctrl_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { umd_change_all(tmvctrl_ctrl, TMVCTRL_PORTS); }

// ---- Posting, marks and evaluation ----

void tmvctrl_change_post(SDVIDX index) {
  const WORD port = tmvctrl_word(index, 5);
  if (port >= TMVCTRL_PORTS) return;
  statdev_set_timestamp(index);
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    // Both sections are held while the queue's start and end are changed, because the port's task
    // takes entries from the same list.
    queueSDV_after(c.sdv_queue_user[TMVCTRL_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    if (tmvctrl_traced())
      dbg_printf("\nTMVCTRL posting changed UMD sdv=%d id=%d ", static_cast<int>(index), statdev_get_id(index));
  }
  // Posted after the sections are released, so the woken task does not have to wait for them.
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void tmvctrl_mark(WORD port, SDVIDX index) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  std::lock_guard<std::recursive_mutex> g(c.cs_marked);
  // The search keeps each device in the list once, however often it is refused, so
  // tmvctrl_marked_post posts it once per call.
  if (std::find(c.marked.begin(), c.marked.end(), index) == c.marked.end()) c.marked.push_back(index);
}

void tmvctrl_unmark(WORD port, SDVIDX index) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  std::lock_guard<std::recursive_mutex> g(c.cs_marked);
  c.marked.erase(std::remove(c.marked.begin(), c.marked.end(), index), c.marked.end());
}

// Works on a copy of the list, because the loop calls tmvctrl_unmark, which erases from the
// original, and because the section should not be held during evaluations. Devices that are posted
// keep their mark: tmvctrl_message_output takes it off once the POST succeeded or the text turns
// out to select nothing.
void tmvctrl_marked_post(WORD port, bool evaluate) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  std::vector<SDVIDX> marked;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_marked);
    marked = c.marked;
  }
  for (SDVIDX index : marked) {
    // The device was removed or moved to another port after it was marked, so the mark is dropped
    // here.
    if (tmvctrl_word(index, 4) != TMVCTRL_MARKER || tmvctrl_word(index, 5) != port) {
      tmvctrl_unmark(port, index);
      continue;
    }
    // The result is not tested, unlike in tmvctrl_single_evaluate: a marked device still has to be
    // sent even when its text came out the same.
    if (evaluate) __tally_single(index, &tmvctrl_unit, __FILE__, __LINE__);
    tmvctrl_change_post(index);
    if (evaluate) tally_sdr_update_request(index);
  }
}

BOOL tmvctrl_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX index) {
  // The core passes the device's physical port, which says nothing of its driver port:
  // the device's own binding does.
  const WORD port = tmvctrl_word(index, 4) == TMVCTRL_MARKER ? tmvctrl_word(index, 5) : kTmvctrlNoPort;
  if (port >= TMVCTRL_PORTS) return TRUE;
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  if (c._task_state != TASK_NORMAL) {
    // The core drops the refusal: the port evaluates the device itself once normal.
    tmvctrl_mark(port, index);
    return FALSE;
  }
  const TASKHDL task = c.task_no;
  if (task == TASK_NONE) return TRUE;
  // Message first, wake-up second: a task woken by the post finds the request already waiting.
  exec_message_send(task, EXECMSG_DEVICE_UPDATE, &index, sizeof index);
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

void tmvctrl_single_evaluate(WORD, SDVIDX index) {
  // On a result of 0 the device is neither queued nor passed on for an update.
  if (__tally_single(index, &tmvctrl_unit, __FILE__, __LINE__) == 0) return;
  tmvctrl_change_post(index);
  tally_sdr_update_request(index);
}

void tmvctrl_evaluate(WORD port) {
  if (port >= TMVCTRL_PORTS) return;
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  // umd_evaluation_take stands first in the condition, so it is called even when
  // tally_queue_logic_enable then ends the function.
  if (!umd_evaluation_take(c) || tally_queue_logic_enable) return;
  // Set-up and removal change the device list under this lock, so no node can leave the list
  // during the walk.
  TmvctrlPortLock lock(port);
  umd_devices_walk(c.sdv_queue_user[TMVCTRL_USER_DEVICES], c.device_list,
                   [&](SDVIDX index) { tmvctrl_single_evaluate(port, index); });
}

WORD tmvctrl_get_pport(SDVIDX index) {
  if (tmvctrl_word(index, 4) != TMVCTRL_MARKER) return 256;
  const WORD port = tmvctrl_word(index, 5);
  return port < 256 ? port : 256;
}

// A copy of statdev_unit with the port lookup replaced, so evaluations given this unit get the
// driver port from the device's own words and everything else from the general one.
const UNIT_SDV tmvctrl_unit = [] {
  UNIT_SDV unit = statdev_unit;
  unit.get_pport = tmvctrl_get_pport;
  return unit;
}();

// ---- Port end ----

void tmvctrl_port_free(WORD port) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  // A second call for the same port ends here. Otherwise its number would go on the free list
  // twice and two port names could be given the same port.
  if (!c.in_use) return;
  c.in_use = false;
  // The name goes with the port: its number, taken again, starts with empty tables.
  tmvctrl_port_names.erase(c.monitors.port_name);
  umd_netport_init(&c.net, &tmvctrl_texts, port);
  c.layouts.clear();
  tmvctrl_clear_ez(&c.monitors);
  c.monitors.state = TVM_START;
  c.monitors.n = 0;
  if (c.change_model != 0) {
    comm_change_unregister(c.change_model, port);
    c.change_model = 0;
  }
  if (tmvctrl_free_list.size() < TMVCTRL_PORTS) tmvctrl_free_list.push_back(port);
}

// ---- Inspection ----

UMD_TASK_STATE tmvctrl_task_state(WORD port) { return tmvctrl_ctrl[port]._task_state; }
TASKHDL tmvctrl_task_no(WORD port) { return tmvctrl_ctrl[port].task_no; }

WORD tmvctrl_port_of(const char* port_name) {
  TmvctrlDriverLock driver;
  const auto it = tmvctrl_port_names.find(port_name);
  return it == tmvctrl_port_names.end() ? kTmvctrlNoPort : it->second;
}

WORD tmvctrl_socket_count(WORD port) {
  TmvctrlPortLock lock(port);
  return umd_socket_count(&tmvctrl_ctrl[port].net);
}

int tmvctrl_socket_usage(WORD port, const char* socket_name) {
  TmvctrlPortLock lock(port);
  UMD_NETPORT& net = tmvctrl_ctrl[port].net;
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  return s == nullptr ? -1 : s->usage;
}

WORD tmvctrl_discovery_state(WORD port) { return tmvctrl_ctrl[port].monitors.state; }
WORD tmvctrl_monitor_count(WORD port) { return tmvctrl_ctrl[port].monitors.n; }

// Returns a copy, which stays valid after the lock is gone and the table is changed by the next
// discovery.
std::string tmvctrl_layout_uid(WORD port, const char* name) {
  TmvctrlPortLock lock(port);
  const auto& layouts = tmvctrl_ctrl[port].layouts;
  const auto it = layouts.find(name);
  return it == layouts.end() ? std::string() : it->second;
}

size_t tmvctrl_marked_count(WORD port) {
  std::lock_guard<std::recursive_mutex> g(tmvctrl_ctrl[port].cs_marked);
  return tmvctrl_ctrl[port].marked.size();
}

const DRIVER_DESC tmvctrl_driver = {
    .name = "TMVCTRL",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = tmvctrl_evaluation_request,
    .change_post = tmvctrl_change_post,
    .takes_direct_text = TRUE,
};
