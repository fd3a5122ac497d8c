// TSL 5.0 UDP display driver: driver ports by name, binding of displays, remove
// requests and their slots, posts, evaluation and the port's UDP port. The packet and
// the send are in rdutsl5u_output.cpp, the port task in rdutsl5u_task.cpp.
#include "drivers/umd/rdutsl5u.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "comm/udp/comudp2.h"
#include "drivers/umd/rdutsl5u_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_update.h"
#include "tally/tally_sdr.h"
#include "tally/variable.h"

TSL5U_CTRL* const rdutsl5u_ctrl = new TSL5U_CTRL[RDUTSL5U_PORTS];
const UMD_NETPORT_TEXTS rdutsl5u_texts = {.tag = "RDUTSL5U",
                                          .watchdog_name = "RDUTSL5U",
                                          .send1_name = "rdutsl5u_send",
                                          .send2_name = "rdutsl5u_send",
                                          .send4_name = "rdutsl5u_send"};

namespace {

constexpr BYTE kRdutsl5uDriverLockLevel = 32;
constexpr BYTE kRdutsl5uPortLockLevel = 37;
constexpr LONG kRdutsl5uHoldoffMs = 1000;
constexpr LONG kStartupMs = 10000;
constexpr WORD kNoSlot = 0xFFFF;

// Driver-wide state under the driver lock: the free port numbers (a stack, 0 handed
// out first) and the port names in use. Never destroyed (see rdutsl5u_ctrl).
RW_SEMAPHORE rdutsl5u_rws;
std::vector<WORD>& rdutsl5u_port_free_list = *new std::vector<WORD>;
std::map<std::string, WORD>& rdutsl5u_port_names = *new std::map<std::string, WORD>;
// Removal slots common to every port: a free stack (slot 0 first). The section also
// guards every port's removal list.
std::recursive_mutex& cs_remove = *new std::recursive_mutex;
std::vector<WORD>& remove_free = *new std::vector<WORD>;
bool rdutsl5u_initialised = false;

bool rdutsl5u_port_handle_none(SDVIDX sdvidx) { return ((sdvidx >> 16) & 0x7FF) == 0x7FF; }
WORD rdutsl5u_word_get(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
void rdutsl5u_word_set(SDVIDX index, WORD n, WORD v) { statdev_info_set(index, n, v); }

// Empties a mailbox: post, then take it with a short wait.
void rdutsl5u_mailbox_empty(MAILBOX* mbx) {
  exec_mailbox_post(MAILBOX_DATA{}, mbx);
  exec_mailbox_pend(nullptr, mbx, 20);
}

// The port for a port name, made when new (driver lock held); RDUTSL5U_PORTS when
// all 64 are taken.
WORD rdutsl5u_port_for_name(const char* port_name, SDVIDX index, WORD device_model, DWORD address) {
  const auto known = rdutsl5u_port_names.find(port_name);
  if (known != rdutsl5u_port_names.end()) return known->second;
  if (rdutsl5u_port_free_list.empty()) return RDUTSL5U_PORTS;
  const WORD port = rdutsl5u_port_free_list.back();
  rdutsl5u_port_free_list.pop_back();
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  Tsl5uPortLock lock(port);
  c.ipaddress = address;
  c.ipport = rdutsl5u_get_ipport(port_name);
  if (c.ipport == 0) c.ipport = comm_get_device_ipport(device_model, index);
  MySnprintf(c.port_name, sizeof c.port_name, "%s", port_name);
  // Every port has users of its own, whatever `first_device` says: lists sharing a
  // user would refuse each other's displays.
  for (WORD& user : c.sdv_queue_user) user = queueSDV_user_alloc();
  c.changed_rdu = c.new_rdu = c.device_list = c.evaluation_list = QUEUE_START{0xFFFF, 0xFFFF};
  c.sdvalloc_port = 0x17FF0FFF;
  c.in_use = true;
  rdutsl5u_port_names.emplace(port_name, port);
  return port;
}

// The port's first display, or the first after its task ended: a task (port lock held).
void rdutsl5u_task_start(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  rdutsl5u_mailbox_empty(&c.rdy);
  rdutsl5u_mailbox_empty(&c.startup);
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  c.task_no = task;
  exec_task_create_ex(task, rdutsl5u_task, static_cast<DWORD>(expression_complexity) * expression_handler_stack, 1,
                      0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, FALSE, __FILE__, __LINE__);
}

// Unlinks a bound display from its port's device list and clears its marker (driver
// lock held). Its port, RDUTSL5U_PORTS when it was not bound.
WORD unlink_device(SDVIDX index) {
  if (rdutsl5u_word_get(index, 0) != RDUTSL5U_MARKER) return RDUTSL5U_PORTS;
  const WORD port = rdutsl5u_word_get(index, 1);
  const WORD node = rdutsl5u_word_get(index, 2);
  if (port >= RDUTSL5U_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return RDUTSL5U_PORTS;
  }
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  // Under the port lock: the task rotates the device list.
  Tsl5uPortLock lock(port);
  rdutsl5u_word_set(index, 0, 0);
  unqueueSDV(c.sdv_queue_user[TSL5U_USER_DEVICES], nullptr, node, &c.device_list.start, &c.device_list.end);
  return port;
}

}  // namespace

// ---- Locks and helpers ----

void rdutsl5u_lockw() { rws_lockw(&rdutsl5u_rws); }
void rdutsl5u_unlockw() { rws_unlockw(&rdutsl5u_rws); }
void rdutsl5u_port_lockw(WORD port) { rws_lockw(&rdutsl5u_ctrl[port].port_rws); }
void rdutsl5u_port_unlockw(WORD port) { rws_unlockw(&rdutsl5u_ctrl[port].port_rws); }

bool rdutsl5u_bound_here(SDVIDX index, WORD port) {
  return rdutsl5u_word_get(index, 0) == RDUTSL5U_MARKER && rdutsl5u_word_get(index, 1) == port;
}

SDVIDX rdutsl5u_list_take(WORD user, QUEUE_START* list) {
  SDVIDX index = SDVIDX_NULL;
  if (list->start == 0xFFFF) return index;
  unqueueSDV(user, &index, list->start, &list->start, &list->end);
  return index;
}

WORD rdutsl5u_get_port(SDVIDX index) {
  if (rdutsl5u_word_get(index, 0) != RDUTSL5U_MARKER) return RDUTSL5U_PORTS;
  const WORD port = rdutsl5u_word_get(index, 1);
  return port < RDUTSL5U_PORTS ? port : RDUTSL5U_PORTS;
}

// ---- Driver-table operations ----

BOOL rdutsl5u_init() {
  if (rdutsl5u_initialised) return TRUE;
  rdutsl5u_initialised = true;
  UDP3Init();
  rws_init(&rdutsl5u_rws, "rdutsl5u", kRdutsl5uDriverLockLevel);
  rdutsl5u_port_free_list.clear();
  for (int p = RDUTSL5U_PORTS - 1; p >= 0; --p) rdutsl5u_port_free_list.push_back(static_cast<WORD>(p));
  {
    std::lock_guard<std::recursive_mutex> g(cs_remove);
    remove_free.clear();
    for (int s = RDUTSL5U_REMOVE_SLOTS - 1; s >= 0; --s) remove_free.push_back(static_cast<WORD>(s));
  }
  for (WORD p = 0; p < RDUTSL5U_PORTS; ++p) {
    TSL5U_CTRL& c = rdutsl5u_ctrl[p];
    rws_init2(&c.port_rws, "rdutsl5uport", p, kRdutsl5uPortLockLevel);
    exec_mailbox_setup(&c.rdy);
    exec_mailbox_setup(&c.startup);
    umd_netport_init(&c.net, &rdutsl5u_texts, p);
  }
  return TRUE;
}

BOOL rdutsl5u_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  if (device_address1 == 0 || device_address1 == 0xFFFFFFFF) {
    REPORT_ERROR(RPT_WARNING, "Invalid IP address - setup ignored");
    return FALSE;
  }
  char socket_name[UMD_NAME_SIZE] = "";
  char port_name[UMD_NAME_SIZE] = "";
  statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "RDUTSL5U~");

  {
    Tsl5uDriverLock driver;
    const WORD port = rdutsl5u_port_for_name(port_name, index, device_model, device_address1);
    if (port >= RDUTSL5U_PORTS) {
      // Reporting success would leave a display that is never shown.
      REPORT_ERROR(RPT_WARNING, "Too many RDUTSL5U ports Installed ");
      return FALSE;
    }
    TSL5U_CTRL& c = rdutsl5u_ctrl[port];
    if (!rdutsl5u_port_handle_none(c.sdvalloc_port) && ((c.sdvalloc_port ^ index) & 0xE7FF0000) != 0) {
      // The port's lists tell displays apart by device number within one status-device
      // port: a display of another (one renamed onto this port name) would be refused
      // by them or take another display's place. Refused here instead.
      REPORT_ERROR(RPT_WARNING, "RDUTSL5U display of another status-device port - setup ignored");
      return FALSE;
    }
    c.sdvalloc_port = index | 0x0FFF;
    // A display bound before (an update, or a rename onto another port) leaves the
    // list of the port it was on.
    unlink_device(index);
    Tsl5uPortLock lock(port);
    queueSDV_after(c.sdv_queue_user[TSL5U_USER_DEVICES], index, c.device_list.end, &c.device_list.start,
                   &c.device_list.end);
    statdev_info_dw_set(index, 3, 0xFFFFFFFF);
    statdev_port_idx_register(index, port);
    rdutsl5u_word_set(index, 2, c.device_list.end);
    rdutsl5u_word_set(index, 1, port);
    rdutsl5u_word_set(index, 0, RDUTSL5U_MARKER);
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_startup);
      c.startup_time = kStartupMs;
    }
    if (c.task_no == TASK_NONE) rdutsl5u_task_start(port);
  }
  rdutsl5u_new_post(index);
  return TRUE;
}

BOOL rdutsl5u_remove(LPORT, DEVIDX index, BOOL) {
  rdutsl5u_remove_request(index);
  return TRUE;
}

BOOL rdutsl5u_remove_request(SDVIDX index) {
  Tsl5uDriverLock driver;
  const WORD port = unlink_device(index);
  char address[64] = "";
  if (statdev_get_address(address, sizeof address, index) == 0) return FALSE;
  if (port >= RDUTSL5U_PORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(cs_remove);
    if (remove_free.empty()) {
      REPORT_ERROR(RPT_WARNING, "Too many RDUs removed");
      return FALSE;
    }
    const WORD slot = remove_free.back();
    remove_free.pop_back();
    _queue_after(slot, c.removed_rdu.end, &c.removed_rdu.start, &c.removed_rdu.end, __FILE__, __LINE__);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

BOOL rdutsl5u_remove_execute(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  Tsl5uPortLock lock(port);
  std::lock_guard<std::recursive_mutex> g(cs_remove);
  if (c.removed_rdu.start == 0xFFFF) return FALSE;
  WORD slot = kNoSlot;
  _unqueue(&slot, c.removed_rdu.start, &c.removed_rdu.start, &c.removed_rdu.end, __FILE__, __LINE__);
  if (slot < RDUTSL5U_REMOVE_SLOTS) remove_free.push_back(slot);
  return TRUE;
}

void rdutsl5u_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {
  for (WORD p = 0; p < RDUTSL5U_PORTS; ++p) {
    TSL5U_CTRL& c = rdutsl5u_ctrl[p];
    if (c.task_no == TASK_NONE) continue;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
      c.evaluation_request = TRUE;
    }
    exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  }
}

// ---- Posts, evaluation, start-up ----

void rdutsl5u_change_post(SDVIDX index) {
  const WORD port = rdutsl5u_get_port(index);
  if (port >= RDUTSL5U_PORTS) return;
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> dt(c.cs_direct_text);
    std::lock_guard<std::recursive_mutex> ch(c.cs_changed_rdu);
    queueSDV_after(c.sdv_queue_user[TSL5U_USER_CHANGED], index, c.changed_rdu.end, &c.changed_rdu.start,
                   &c.changed_rdu.end);
    c.holdoff_time = kRdutsl5uHoldoffMs;
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

void rdutsl5u_new_post(SDVIDX index) {
  const WORD port = rdutsl5u_get_port(index);
  if (port >= RDUTSL5U_PORTS) return;
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
    queueSDV_after(c.sdv_queue_user[TSL5U_USER_NEW], index, c.new_rdu.end, &c.new_rdu.start, &c.new_rdu.end);
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
}

BOOL rdutsl5u_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD, SDVIDX index) {
  if (display_type != EXP_STATDEV || statdev_model(sd_type) != RDUTSL5U_MODEL) return TRUE;
  const WORD port = rdutsl5u_get_port(index);
  if (port >= RDUTSL5U_PORTS) return TRUE;
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  if (c.task_no == TASK_NONE) return TRUE;
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    queueSDV_after(c.sdv_queue_user[TSL5U_USER_EVALUATE], index, c.evaluation_list.end, &c.evaluation_list.start,
                   &c.evaluation_list.end);
    c.evaluation_request = TRUE;
  }
  exec_mailbox_post(MAILBOX_DATA{}, &c.rdy);
  return TRUE;
}

void rdutsl5u_single_evaluate(SDVIDX index) {
  if (__tally_single(index, &statdev_unit, __FILE__, __LINE__) == 0) return;
  rdutsl5u_change_post(index);
  tally_sdr_update_request(index);
}

void rdutsl5u_evaluate(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  {
    std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
    if (!c.evaluation_request) return;
    c.evaluation_request = FALSE;
  }
  Tsl5uPortLock lock(port);
  for (;;) {
    SDVIDX index = SDVIDX_NULL;
    {
      std::lock_guard<std::recursive_mutex> g(c.cs_evaluate);
      index = rdutsl5u_list_take(c.sdv_queue_user[TSL5U_USER_EVALUATE], &c.evaluation_list);
    }
    if (index == SDVIDX_NULL) break;
    if (rdutsl5u_bound_here(index, port)) rdutsl5u_single_evaluate(index);
  }
  if (tally_queue_logic_enable) return;
  for (WORD node = c.device_list.start; node != 0xFFFF;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(c.sdv_queue_user[TSL5U_USER_DEVICES], &index, node);
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    rdutsl5u_single_evaluate(index);
    node = next;
  }
}

void rdutsl5u_new_device() {
  for (WORD p = 0; p < RDUTSL5U_PORTS; ++p) {
    TSL5U_CTRL& c = rdutsl5u_ctrl[p];
    std::lock_guard<std::recursive_mutex> g(c.cs_startup);
    if (c.startup_time >= 1 && c.startup_time <= 1999) c.startup_time = 4000;
  }
}

WORD rdutsl5u_get_ipport(const char* port_name) {
  char name[64];
  MySnprintf(name, sizeof name, "DefaultPort_%.27s", port_name);
  name[25] = '\0';
  char value[32] = "";
  if (get_variable(0, 2, name, value, sizeof value) == 0) return 0;
  // Only a decimal port number names a port; anything else leaves the default.
  char* end = nullptr;
  const unsigned long n = strtoul(value, &end, 10);
  if (end == value || n > 0xFFFF) return 0;
  return static_cast<WORD>(n);
}

// ---- Port life ----

void rdutsl5u_port_free(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  if (!c.in_use) return;
  c.in_use = false;
  // The name goes with the port: a later display of that name makes a new port
  // instead of joining a number that is back on the free list.
  rdutsl5u_port_names.erase(c.port_name);
  c.port_name[0] = '\0';
  {
    // A port made anew traces its displays' first failures again.
    std::lock_guard<std::recursive_mutex> tx(c.net.cs_tx);
    c.tx_failing.clear();
  }
  for (WORD& user : c.sdv_queue_user) {
    if (user != QUEUESDV_NO_USER) queueSDV_user_free(user);
    user = QUEUESDV_NO_USER;
  }
  c.sdvalloc_port = 0x17FF0FFF;
  c.ipaddress = 0xFFFFFFFF;
  c.ipport = 0;
  if (rdutsl5u_port_free_list.size() < RDUTSL5U_PORTS) rdutsl5u_port_free_list.push_back(port);
}

void rdutsl5u_remove_entries_discard(WORD port) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  std::lock_guard<std::recursive_mutex> g(cs_remove);
  while (c.removed_rdu.start != 0xFFFF) {
    WORD slot = kNoSlot;
    _unqueue(&slot, c.removed_rdu.start, &c.removed_rdu.start, &c.removed_rdu.end, __FILE__, __LINE__);
    if (slot < RDUTSL5U_REMOVE_SLOTS) remove_free.push_back(slot);
  }
}

// ---- Inspection ----

WORD rdutsl5u_port_of(const char* port_name) {
  Tsl5uDriverLock driver;
  const auto it = rdutsl5u_port_names.find(port_name);
  return it == rdutsl5u_port_names.end() ? RDUTSL5U_PORTS : it->second;
}
TASKHDL rdutsl5u_task_no(WORD port) { return port < RDUTSL5U_PORTS ? rdutsl5u_ctrl[port].task_no.load() : TASK_NONE; }
WORD rdutsl5u_udp_handle(WORD port) {
  if (port >= RDUTSL5U_PORTS) return TSL5U_NO_HANDLE;
  Tsl5uPortLock lock(port);
  return rdutsl5u_ctrl[port].udp_handle;
}
WORD rdutsl5u_ipport(WORD port) {
  if (port >= RDUTSL5U_PORTS) return 0;
  Tsl5uPortLock lock(port);
  return rdutsl5u_ctrl[port].ipport;
}
WORD rdutsl5u_free_remove_slots() {
  std::lock_guard<std::recursive_mutex> g(cs_remove);
  return static_cast<WORD>(remove_free.size());
}
WORD rdutsl5u_free_ports() {
  Tsl5uDriverLock driver;
  return static_cast<WORD>(rdutsl5u_port_free_list.size());
}

const DRIVER_DESC rdutsl5u_driver = {
    .name = "RDUTSL5U",
    .eval_form = SD_EVAL_PORT_IDX,
    .eval_result = TRUE,
    .evaluation_request = rdutsl5u_evaluation_request,
    .change_post = rdutsl5u_change_post,
    .takes_direct_text = TRUE,
    .get_ipport = rdutsl5u_get_ipport,
    .new_device = rdutsl5u_new_device,
};
