// VIPNET and ULM-4HD driver: driver ports and their names, registering and removing
// displays, sockets shared per address, the entries of the status-device core and the
// tally engine, and the socket dump. The output is in vipnet_output.cpp, the port task
// and the refresh manager in vipnet_task.cpp.
#include "drivers/display/vipnet.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "drivers/display/rdunet.h"
#include "drivers/display/vipnet_internal.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_porttask.h"
#include "drivers/umd/umd_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_update.h"

namespace vipnet {

BYTE vipnet_event[VIPNET_PORTS][VIPNET_EVENT_COUNTERS] = {};
std::atomic<WORD> vipnet_global_intensity{0};
VIPNET_CTRL* const vipnet_ctrl = new VIPNET_CTRL[VIPNET_PORTS];
std::atomic<WORD> vipnet_port_running{0};
std::atomic<TASKHDL> vipnet_mgr_task_id{TASK_NONE};
const UMD_NETPORT_TEXTS vipnet_texts = {.tag = "VIPNET",
                                        .watchdog_name = "VIPNET",
                                        .send1_name = "vipnet_send1",
                                        .send2_name = "vipnet_send2",
                                        .send4_name = "vipnet_send4"};

namespace {

constexpr BYTE vipnet_driver_lock_level = 36;
constexpr BYTE vipnet_port_lock_level = 37;
constexpr BYTE vipnet_new_lock_level = 43;
constexpr LPORT vipnet_null_lport = 13;
constexpr int vipnet_flag_trace1 = 19;
constexpr int vipnet_flag_trace2 = 65;

// Driver-wide state under the driver lock: the free ports (a stack, 0 handed out
// first) and the port names in use.
RW_SEMAPHORE vipnet_rws;
std::vector<WORD>& vipnet_free_ports = *new std::vector<WORD>;
std::map<std::string, WORD>& vipnet_port_names = *new std::map<std::string, WORD>;
// The change callback is one entry for the model while any port exists.
bool vipnet_change_registered = false;

WORD vipnet_word(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void vipnet_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

bool vipnet_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }

// Appends the display to the port's device list: its node, 0xFFFF when the queue pool
// has no node left. The list is queued without the queue user's guard: the guard tells
// displays apart by device number alone, and a port takes displays of several
// status-device ports (ULM-4HD windows of one address, each its own status-device port
// and each device 0 of it), which it would refuse all but the first of. A display is on
// the list once all the same: only an unregistered display is appended, and a
// registered one set up again keeps its node or moves it.
WORD vipnet_list_append(VIPNET_CTRL& c, SDVIDX index) {
  if (!queueSDV_after(QUEUESDV_NO_USER, index, c.device_list.end, &c.device_list.start, &c.device_list.end)) {
    REPORT_ERROR(RPT_SOFTWARE, "Status Device Index Port conflict");
    return 0xFFFF;
  }
  return c.device_list.end;
}

// The port of a port name, made when new; VIPNET_NO_PORT when all 128 are taken.
WORD vipnet_port_for_name(const char* port_name) {
  const auto known = vipnet_port_names.find(port_name);
  if (known != vipnet_port_names.end()) return known->second;
  if (vipnet_free_ports.empty()) return VIPNET_NO_PORT;
  const WORD port = vipnet_free_ports.back();
  vipnet_free_ports.pop_back();
  VIPNET_CTRL& c = vipnet_ctrl[port];
  VipnetPortLock lock(port);
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  umd_netport_init(&c.net, &vipnet_texts, port);
  c.net.device_model = VIPNET_MODEL;
  c.net.ip_port = 9800;
  c.net.simulate_keeps_buffer = true;
  c.net.report_sends = true;
  c.new_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  MySnprintf(c.port_name, sizeof c.port_name, "%s", port_name);
  c.in_use = true;
  vipnet_port_names.emplace(port_name, port);
  return port;
}

// The port's task, when it has none (under the driver lock).
void vipnet_task_start(WORD port) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  if (!vipnet_change_registered) {
    comm_change_register3(VIPNET_MODEL, port, vipnet_change_fnc);
    vipnet_change_registered = true;
  }
  c.watchdog_handle = 0xFFFF;
  umd_mailbox_empty(&c.rdy);
  umd_mailbox_empty(&c.startup);
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    c.vip_startup_time = 30000;
  }
  c._task_state = TASK_INACTIVE;
  umd_task_create(&c.task_no, vipnet_task, port);
}

// A registered display set up again: it moves to its new socket, and to the new port's
// device list whenever the port changed (socket indices are per port, so equal
// indices in two ports are two sockets). Its node.
WORD vipnet_move(SDVIDX index, WORD port, WORD new_socket) {
  const WORD old_port = vipnet_word(index, 1);
  const WORD node = vipnet_word(index, 2);
  const WORD old_socket = vipnet_word(index, 3);
  VIPNET_CTRL& c = vipnet_ctrl[port];
  // A node of 0xFFFF is a display its list refused (see vipnet_list_append).
  if (old_port >= VIPNET_PORTS || old_socket == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    umd_socket_use(&c.net, new_socket);
    return vipnet_list_append(c, index);
  }
  if (old_port != port) REPORT_ERROR(RPT_WARNING, "vipnet UMD port changed");
  if (old_port == port && old_socket == new_socket) return node;
  VIPNET_CTRL& o = vipnet_ctrl[old_port];
  VipnetPortLock old_lock(old_port);
  if (umd_socket_get(&o.net, old_socket) == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
  } else {
    umd_socket_unuse(&o.net, old_socket);
  }
  umd_socket_use(&c.net, new_socket);
  if (old_port == port) return node;
  if (node != 0xFFFF)
    unqueueSDV(o.sdv_queue_user[VIPNET_USER_DEVICES], nullptr, node, &o.device_list.start, &o.device_list.end);
  return vipnet_list_append(c, index);
}

}  // namespace

// ---- Locks ----

void vipnet_lockw() { rws_lockw(&vipnet_rws); }
void vipnet_unlockw() { rws_unlockw(&vipnet_rws); }
void vipnet_port_lockw(WORD port) { rws_lockw(&vipnet_ctrl[port].port_rws); }
void vipnet_port_unlockw(WORD port) { rws_unlockw(&vipnet_ctrl[port].port_rws); }

bool vipnet_debug_lines() { return debug_flag[vipnet_flag_trace1] || debug_flag[vipnet_flag_trace2]; }

// ---- Naming ----

BOOL vipnet_names(const char* device_name, DWORD ip_address, WORD ipport, const char* default_port_name,
                  char* socket_name, char* port_name) {
  socket_name[0] = '\0';
  port_name[0] = '\0';
  const char* name = device_name != nullptr ? device_name : "";
  if (!extract_resource_device(port_name, name, VIPNET_NAME_SIZE))
    MySnprintf(port_name, VIPNET_NAME_SIZE, "%s", default_port_name != nullptr ? default_port_name : name);
  port_name[VIPNET_NAME_SIZE - 1] = '\0';
  if (statdev_socket_name_format == SNFMT_USE_IPPORT)
    MySnprintf(socket_name, VIPNET_NAME_SIZE, "%s::%08lx:%d", port_name, static_cast<unsigned long>(ip_address),
               ipport);
  else
    MySnprintf(socket_name, VIPNET_NAME_SIZE, "%s::%08lx", port_name, static_cast<unsigned long>(ip_address));
  return port_name[0] != '\0' ? TRUE : FALSE;
}

// ---- Driver-table operations ----

BOOL vipnet_init() {
  static bool locks_made = false;
  if (!locks_made) {
    rws_init(&vipnet_rws, "vipnet", vipnet_driver_lock_level);
    for (WORD p = 0; p < VIPNET_PORTS; ++p) {
      VIPNET_CTRL& c = vipnet_ctrl[p];
      rws_init2(&c.port_rws, "vipnetport", p, vipnet_port_lock_level);
      rws_init2(&c.rws_new_rdu, "vipnetnewrdu", p, vipnet_new_lock_level);
      exec_mailbox_setup(&c.rdy);
      exec_mailbox_setup(&c.startup);
    }
    locks_made = true;
  }
  // Both rows name this operation; the second run starts from empty state again, which
  // holds as long as no port exists yet.
  VipnetDriverLock driver;
  bool any_port = false;
  for (WORD p = 0; p < VIPNET_PORTS; ++p) any_port = any_port || vipnet_ctrl[p].in_use;
  if (any_port) return TRUE;
  vipnet_free_ports.clear();
  for (int p = VIPNET_PORTS - 1; p >= 0; --p) vipnet_free_ports.push_back(static_cast<WORD>(p));
  vipnet_port_names.clear();
  for (WORD p = 0; p < VIPNET_PORTS; ++p) {
    VIPNET_CTRL& c = vipnet_ctrl[p];
    c.sdvalloc_port = 0x17FF0FFF;
    c.new_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
    c.vip_startup_time = 30000;
    c.reset_rounds = 0;
    c.connection_resets = 0;
    umd_netport_init(&c.net, &vipnet_texts, p);
  }
  ::vipnet_background_refresh = 500;
  return TRUE;
}

BOOL vipnet_setup(LPORT logical_port, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index,
                  BOOL) {
  if (logical_port == vipnet_null_lport) {
    REPORT_ERROR(RPT_WARNING, "Null comm port ignored");
    return FALSE;
  }
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  const char* default_port = nullptr;
  if (device_model == VIPNET_MODEL)
    default_port = "VIPNET~";
  else if (device_model == VIPNET_MODEL_ULM4HD)
    default_port = "ULMNET~";
  if (default_port == nullptr) {
    REPORT_ERROR(RPT_WARNING, "unknown VIPNET type");
    return TRUE;
  }
  char name[VIPNET_NAME_SIZE + 4] = "";
  statdev_get_name(name, VIPNET_NAME_SIZE, index);
  WORD ipport = 0;
  statdev_get_netinfo(index, nullptr, &ipport);
  char socket_name[VIPNET_NAME_SIZE] = "";
  char port_name[VIPNET_NAME_SIZE] = "";
  vipnet_names(name, device_address1, ipport, default_port, socket_name, port_name);

  {
    VipnetDriverLock driver;
    const WORD port = vipnet_port_for_name(port_name);
    if (port == VIPNET_NO_PORT) {
      REPORT_ERROR(RPT_WARNING, "Too many VIPNET ports Installed ");
      return FALSE;
    }
    VIPNET_CTRL& c = vipnet_ctrl[port];
    VipnetPortLock lock(port);
    if (!vipnet_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0)
      REPORT_ERROR(RPT_WARNING, "Status Device Index Port conflict");
    c.sdvalloc_port = (c.sdvalloc_port & 0x1800F000) | (index & 0xE7FF0000) | 0x10000000 | 0xFFF;

    bool made = false;
    const WORD socket = umd_socket_attach(&c.net, socket_name, device_address1, index, &made);
    if (socket == UMD_NO_SOCKET) {
      REPORT_ERROR(RPT_FATAL, "");
      return FALSE;
    }
    if (made) {
      umd_socket_get(&c.net, socket)->ip_port = comm_get_device_ipport(device_model, index);
      if (vipnet_debug_lines()) dbg_printf("(new socket) ");
    }
    WORD node = 0xFFFF;
    if (vipnet_word(index, 0) == VIPNET_MARKER) {
      node = vipnet_move(index, port, socket);
    } else {
      umd_socket_use(&c.net, socket);
      node = vipnet_list_append(c, index);
    }
    vipnet_word_set(index, 2, node);
    vipnet_word_set(index, 3, socket);
    vipnet_word_set(index, 1, port);
    vipnet_word_set(index, 0, VIPNET_MARKER);
    if (c.task_no == TASK_NONE) vipnet_task_start(port);
  }
  vipnet_new_post(index);
  vipnet_mgr_setup();
  return TRUE;
}

BOOL vipnet_remove(LPORT, DEVIDX index, BOOL) {
  VipnetDriverLock driver;
  if (vipnet_word(index, 0) != VIPNET_MARKER) return TRUE;
  const WORD port = vipnet_word(index, 1);
  const WORD node = vipnet_word(index, 2);
  const WORD socket = vipnet_word(index, 3);
  if (port >= VIPNET_PORTS || socket == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
  if (port >= VIPNET_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "uninitialized vipnet device ignored");
    return TRUE;
  }
  VIPNET_CTRL& c = vipnet_ctrl[port];
  {
    VipnetPortLock lock(port);
    if (node != 0xFFFF)
      unqueueSDV(c.sdv_queue_user[VIPNET_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
    umd_socket_release(&c.net, socket);
  }
  vipnet_word_set(index, 1, VIPNET_NO_PORT);
  vipnet_word_set(index, 2, 0xFFFF);
  vipnet_word_set(index, 3, 0xFFFF);
  vipnet_word_set(index, 0, 0);
  return TRUE;
}

void vipnet_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
  for (WORD p = 0; p < VIPNET_PORTS; ++p)
    if (vipnet_ctrl[p].task_no != TASK_NONE) exec_mailbox_post(MAILBOX_DATA{}, &vipnet_ctrl[p].rdy);
}

// ---- Posting ----

WORD vipnet_get_local_port(SDVIDX index) {
  STATDEV_READ(r, index);
  if (r.sd == nullptr) return VIPNET_NO_PORT;
  const WORD port = vipnet_word(index, 1);
  return vipnet_word(index, 0) == VIPNET_MARKER && port < VIPNET_PORTS ? port : VIPNET_NO_PORT;
}

void vipnet_new_post(SDVIDX index) {
  const WORD port = vipnet_get_local_port(index);
  if (port >= VIPNET_PORTS) return;
  VIPNET_CTRL& c = vipnet_ctrl[port];
  {
    VipnetPortLock lock(port);
    rws_lockw(&c.rws_new_rdu);
    bool waiting = false;
    umd_devices_walk(c.sdv_queue_user[VIPNET_USER_NEW], c.new_rdu, [&](SDVIDX i) { waiting = waiting || i == index; });
    if (!waiting)
      queueSDV_after(c.sdv_queue_user[VIPNET_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
    rws_unlockw(&c.rws_new_rdu);
  }
  if (debug_output_verbosity & 4)
    dbg_printf("\nposting new VIPNET %02d id %02d", static_cast<int>(index), statdev_get_id(index));
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

// ---- Status-device core and tally engine ----

BOOL vipnet_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX index) {
  const WORD port = vipnet_word(index, 1);
  if (vipnet_word(index, 0) != VIPNET_MARKER || port >= 256) return FALSE;
  if (port >= VIPNET_PORTS) return TRUE;
  if (!umd_hooks.xover_local_active2(VIPNET_CHANGEOVER_NODE, FALSE)) return TRUE;
  VIPNET_CTRL& c = vipnet_ctrl[port];
  if (c._task_state != TASK_NORMAL) return FALSE;
  const TASKHDL task = c.task_no;
  if (task == TASK_NONE) return TRUE;
  const SDVIDX body = index;
  exec_message_send(task, EXECMSG_DEVICE_UPDATE, &body, sizeof body);
  return TRUE;
}

void vipnet_change_post(SDVIDX) {}

void vipnet_port_prelock() { vipnet_lockw(); }
void vipnet_port_unprelock() { vipnet_unlockw(); }

WORD vipnet_get_pport(SDVIDX index) {
  if (vipnet_word(index, 0) != VIPNET_MARKER) return 256;
  const WORD port = vipnet_word(index, 1);
  return port < 256 ? port : 256;
}

namespace {
UNIT_SDV vipnet_unit_make() {
  UNIT_SDV u = statdev_unit;
  u.get_pport = vipnet_get_pport;
  return u;
}
}  // namespace

const UNIT_SDV vipnet_unit = vipnet_unit_make();

// ---- Debug console ----

void vipnet_socket_dump() {
  for (WORD p = 0; p < VIPNET_PORTS; ++p) {
    VIPNET_CTRL& c = vipnet_ctrl[p];
    VipnetPortLock lock(p);
    if (c.device_list.start == 0xFFFF) continue;
    dbg_printf("\n\nVIP sockets on port %02d ", p);
    for (size_t i = 0; i < c.net.sockets.size(); ++i) {
      const UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
      if (s == nullptr) continue;
      char name[VIPNET_NAME_SIZE + 4] = "";
      statdev_get_name(name, VIPNET_NAME_SIZE, s->device_index);
      char socket_name[VIPNET_NAME_SIZE] = "";
      char port_name[VIPNET_NAME_SIZE] = "";
      vipnet_names(name, s->ip_address, s->ip_port, "VIPNET~", socket_name, port_name);
      dbg_printf("\nVIPNET sdv=%08lx socket %03d %s %s ip=%08lx offline=%02d usage=%02d ",
                 static_cast<unsigned long>(s->device_index), s->socket, socket_name, port_name,
                 static_cast<unsigned long>(s->ip_address), s->offline, s->usage);
    }
  }
}

// ---- Task numbers and teardown ----

void vipnet_mgr_setup() {
  static std::mutex vipnet_mgr_guard;
  std::lock_guard<std::mutex> g(vipnet_mgr_guard);
  if (vipnet_mgr_task_id != TASK_NONE) return;
  umd_task_create(&vipnet_mgr_task_id, vipnet_mgr_task, 0);
}

void vipnet_port_release(WORD port) {
  VIPNET_CTRL& c = vipnet_ctrl[port];
  if (!c.in_use) return;
  c.in_use = false;
  // The name and the socket table go with the number: a later port of another name
  // on this number starts empty, and the old name makes a port of its own again.
  vipnet_port_names.erase(c.port_name);
  c.port_name[0] = '\0';
  umd_netport_init(&c.net, &vipnet_texts, port);
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  c.new_rdu = c.device_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  // The reset counts are the port's own: a later port on this number counts afresh.
  c.reset_rounds = 0;
  c.connection_resets = 0;
  bool others = false;
  for (WORD p = 0; p < VIPNET_PORTS; ++p) others = others || vipnet_ctrl[p].in_use;
  if (!others && vipnet_change_registered) {
    comm_change_unregister3(VIPNET_MODEL, port, vipnet_change_fnc);
    vipnet_change_registered = false;
  }
  if (vipnet_free_ports.size() < VIPNET_PORTS) vipnet_free_ports.push_back(port);
}

// ---- Inspection ----

UMD_TASK_STATE vipnet_task_state(WORD port) {
  return port < VIPNET_PORTS ? vipnet_ctrl[port]._task_state.load() : TASK_INACTIVE;
}
TASKHDL vipnet_task_no(WORD port) { return port < VIPNET_PORTS ? vipnet_ctrl[port].task_no.load() : TASK_NONE; }
TASKHDL vipnet_mgr_task_no() { return vipnet_mgr_task_id; }

WORD vipnet_port_of(const char* port_name) {
  VipnetDriverLock driver;
  const auto it = vipnet_port_names.find(port_name);
  return it == vipnet_port_names.end() ? VIPNET_NO_PORT : it->second;
}

WORD vipnet_socket_count(WORD port) {
  if (port >= VIPNET_PORTS) return 0;
  VipnetPortLock lock(port);
  return umd_socket_count(&vipnet_ctrl[port].net);
}

int vipnet_socket_usage(WORD port, const char* socket_name) {
  if (port >= VIPNET_PORTS) return -1;
  VipnetPortLock lock(port);
  UMD_NETPORT& net = vipnet_ctrl[port].net;
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  return s == nullptr ? -1 : s->usage;
}

BOOL vipnet_socket_state(WORD port, const char* socket_name, WORD* handle, BOOL* offline) {
  if (port >= VIPNET_PORTS) return FALSE;
  VipnetPortLock lock(port);
  UMD_NETPORT& net = vipnet_ctrl[port].net;
  const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
  if (s == nullptr) return FALSE;
  if (handle != nullptr) *handle = s->socket;
  if (offline != nullptr) *offline = s->offline;
  return TRUE;
}

WORD vipnet_device_count(WORD port) {
  if (port >= VIPNET_PORTS) return 0;
  VIPNET_CTRL& c = vipnet_ctrl[port];
  VipnetPortLock lock(port);
  WORD n = 0;
  if (c.device_list.start != 0xFFFF)
    umd_devices_walk(c.sdv_queue_user[VIPNET_USER_DEVICES], c.device_list, [&](SDVIDX) { ++n; });
  return n;
}

WORD vipnet_port_count() { return vipnet_port_running; }
DWORD vipnet_reset_rounds(WORD port) { return port < VIPNET_PORTS ? vipnet_ctrl[port].reset_rounds.load() : 0; }
DWORD vipnet_connection_resets(WORD port) {
  return port < VIPNET_PORTS ? vipnet_ctrl[port].connection_resets.load() : 0;
}

}  // namespace vipnet

namespace vipnet {

namespace {
// The status-device core holds one row for the pair taken around status-device creation.
void vipnet_port_prelock_row(BOOL lock) {
  if (lock)
    vipnet_port_prelock();
  else
    vipnet_port_unprelock();
}
}  // namespace

const DRIVER_DESC vipnet_driver = {
    .name = "VIPNET",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = TRUE,
    .evaluation_request = vipnet_evaluation_request,
    .change_post = vipnet_change_post,
    .takes_direct_text = TRUE,
    .port_prelock = vipnet_port_prelock_row,
    .info_dump = vipnet_socket_dump,
};

}  // namespace vipnet
