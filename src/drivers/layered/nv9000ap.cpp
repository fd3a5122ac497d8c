// The NV9000 application layer (see nv9000.h): device numbers, set-up and removal, the
// parameter variable, the level-merge table, the locks and the request builder.
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "comm/comm_port.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "drivers/layered/nv9000.h"
#include "exec/exec.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "queue/queuedw.h"
#include "router/router.h"
#include "tally/exp.h"
#include "tally/variable.h"

NV9000_HARDWARE_PORT nv9000_device_handle[NV9000_DEVICES];
NV9000_PORT_CTRL nv9000_port_ctrl[NV9000_DEVICES];
WORD nv9000_logical_port[NV9000_DEVICES] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};

BOOL nv9000_tx_compact = FALSE;
WORD nv9000_polltime = 1000;
WORD nv9000_connect_delay = 400;
DWORD nv9000_requestor_user_id = 0;
WORD nv9000_sb_delay = 200;
DWORD nv9000_tx_subscription_holdoff = 60000;
DWORD nv9000_rx_timeout = 10000;
BOOL nv9000_force_vidiru_report = FALSE;

WORD nv9000_lportfreelist[NV9000_DEVICES];
WORD nv9000_lporttop = 0;
volatile TASKHDL nv9000_task_no[NV9000_DEVICES] = {TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE};
QUEUE_START nv9000_new_bus_queue[NV9000_DEVICES];
QUEUE_START nv9000_new_input_queue[NV9000_DEVICES];
DWORD nv9000_new_ip[NV9000_DEVICES][2];
BYTE nv9000_query_input_name_flag[NV9000_INPUT_FLAGS];
OBTHDL obt_level_merge = 0xFFFF;

namespace {

constexpr MEMIDX NV9000AP_NONE = 0xFFFF;
constexpr WORD POLLTIME_MIN = 200;
constexpr WORD NV9000AP_CONNECT_DELAY_MAX = 1800;
constexpr WORD STATUS_LED = 11;
constexpr DWORD NV9000AP_STACK_EXTRA = 18000;
constexpr WORD NV9000AP_LEVELS = 64;
constexpr size_t LIST_MAX = 100;
constexpr size_t TEXT_SIZE = 200;
constexpr WORD REQUEST_TIMEOUT_MS = 2000;

CRITICAL_SECTION nv9000ap_port_locks[NV9000_DEVICES][NV9000_USERS];
std::mutex nv9000ap_new_ip_lock;
std::mutex queue_lock;  // the new-output and new-input queues of every device
// One request at a time per device: takes come from output control's threads too.
std::mutex send_locks[NV9000_DEVICES];
// Whole-device takes (set-up, removal) waiting for a device's lock. The lock is not
// fair: a task that gives it back at the end of a pass and takes it again at once would
// keep them out for as long as it is busy. The task lets each one in before its next pass.
struct WHOLE_WAIT {
  std::mutex lock;
  std::condition_variable done;
  int waiting = 0;
};
WHOLE_WAIT whole_wait[NV9000_DEVICES];
BOOL nv9000ap_locks_ready = FALSE;
BOOL hardware_locks_ready = FALSE;

bool device_ok(WORD device_no, WORD user = 0) {
  if (device_no < NV9000_DEVICES && user < NV9000_USERS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

void queue_clear(QUEUE_START& q) {
  DWORD entry = 0;
  while (q.start != 0xFFFF && _unqueueDW(&entry, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
  }
}

void device_clear(WORD d) {
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
  h.main = h.backup = h.current = NV9000_HANDLE_NONE;
  nv9000_logical_port[d] = 0xFFFF;
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  p.router_name[0] = '\0';
  p.router_index = NV9000AP_NONE;
  p.level_merge_idx = 0xFFFF;
  p.oplist_handle = p.oplist_handle1 = p.iplist_handle = NV9000_CURSOR_NONE;
  // A sender number's own "none" (the cursors' is another number).
  p.tcptx_user = TCPTX_USERS;
  p.ip_addr1 = p.ip_addr2 = 0;
  p._req_seq_no = 0;
  p.running = TRUE;
}

// The cursors and the compact-transmit user of a device given back (each that is held).
void release_users(WORD d, MEMIDX router) {
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  if (router != NV9000AP_NONE) {
    if (p.oplist_handle < NV9000_CURSOR_NONE) router_output_list_unregister(p.oplist_handle, router);
    if (p.oplist_handle1 < NV9000_CURSOR_NONE) router_output_list_unregister(p.oplist_handle1, router);
    if (p.iplist_handle < NV9000_CURSOR_NONE) router_input_list_unregister(p.iplist_handle, router);
  }
  p.oplist_handle = p.oplist_handle1 = p.iplist_handle = NV9000_CURSOR_NONE;
  if (p.tcptx_user < TCPTX_USERS) tcptx_unregister(p.tcptx_user);
  p.tcptx_user = TCPTX_USERS;
}

void free_number(WORD d) {
  if (nv9000_lporttop < NV9000_DEVICES) nv9000_lportfreelist[nv9000_lporttop++] = d;
}

void publish(const char* name, const char* format, int value) { glbvar_printf(name, format, value); }

bool word_is(const char* value, const char* a) { return strcasecmp(value, a) == 0; }

}  // namespace

// ---- Locks ----

void nv9000_lock_init() {
  if (nv9000ap_locks_ready) return;
  for (auto& device : nv9000ap_port_locks)
    for (CRITICAL_SECTION& cs : device) InitializeCriticalSection(&cs, 0);
  nv9000ap_locks_ready = TRUE;
}
void nv9000_port_lock(WORD device_no, WORD user) {
  if (device_ok(device_no, user)) EnterCriticalSection(&nv9000ap_port_locks[device_no][user]);
}
void nv9000_port_unlock(WORD device_no, WORD user) {
  if (device_ok(device_no, user)) LeaveCriticalSection(&nv9000ap_port_locks[device_no][user]);
}
void nv9000_port_lockw(WORD device_no) {
  if (!device_ok(device_no)) return;
  WHOLE_WAIT& w = whole_wait[device_no];
  {
    std::lock_guard<std::mutex> g(w.lock);
    ++w.waiting;
  }
  for (WORD u = 0; u < NV9000_USERS; ++u) nv9000_port_lock(device_no, u);
  {
    std::lock_guard<std::mutex> g(w.lock);
    --w.waiting;
  }
  w.done.notify_all();
}
void nv9000_port_lock_pass(WORD device_no) {
  if (!device_ok(device_no)) return;
  WHOLE_WAIT& w = whole_wait[device_no];
  {
    std::unique_lock<std::mutex> g(w.lock);
    w.done.wait(g, [&w] { return w.waiting == 0; });
  }
  nv9000_port_lock(device_no, 0);
}
bool nv9000_port_lock_wanted(WORD device_no) {
  if (device_no >= NV9000_DEVICES) return false;
  WHOLE_WAIT& w = whole_wait[device_no];
  std::lock_guard<std::mutex> g(w.lock);
  return w.waiting > 0;
}
void nv9000_port_unlockw(WORD device_no) {
  for (WORD u = NV9000_USERS; u-- > 0;) nv9000_port_unlock(device_no, u);
}
void nv9000_hardware_lock_init() {
  if (hardware_locks_ready) return;
  for (NV9000_HARDWARE_PORT& h : nv9000_device_handle)
    for (CRITICAL_SECTION& cs : h.cs) InitializeCriticalSection(&cs, 0);
  hardware_locks_ready = TRUE;
}
void nv9000_hardware_lockw(WORD device_no) {
  if (!device_ok(device_no)) return;
  for (CRITICAL_SECTION& cs : nv9000_device_handle[device_no].cs) EnterCriticalSection(&cs);
}
void nv9000_hardware_unlockw(WORD device_no) {
  if (!device_ok(device_no)) return;
  for (WORD u = NV9000_USERS; u-- > 0;) LeaveCriticalSection(&nv9000_device_handle[device_no].cs[u]);
}

// ---- Level merge ----

void nv9000_level_merge_init() {
  if (obt_level_merge == 0xFFFF) obt_level_merge = object_type_create(4, 8, NV9000_NAME_SIZE, TRUE);
}

void nv9000_level_merge_create(const char* router_name, const char* level_list) {
  BYTE bitmap[8] = {};
  DWORD number = 0;
  size_t i = 0;
  const char* list = level_list ? level_list : "";
  for (;; ++i) {
    if (i >= LIST_MAX) {
      // A longer list is cut here (the handler's value holds at most 99 characters).
      REPORT_ERROR(RPT_WARNING, "NV9000: level list too long");
      break;
    }
    const char ch = list[i];
    if (ch >= '0' && ch <= '9') {
      number = number * 10 + static_cast<DWORD>(ch - '0');
      if (number > 0xFFFF) number = 0xFFFF;
      continue;
    }
    if (number < NV9000AP_LEVELS) bitmap[number / 8] = static_cast<BYTE>(bitmap[number / 8] | 1u << (number % 8));
    number = 0;
    if (ch == '\0') break;
  }
  nv9000_level_merge_init();
  if (obt_level_merge != 0xFFFF) object_create2(obt_level_merge, router_name, bitmap);
}

OBJIDX nv9000_level_merge_install(const char* router_name) {
  if (obt_level_merge == 0xFFFF || !router_name || !router_name[0]) return 0xFFFF;
  return object_find(obt_level_merge, router_name);
}

BOOL nv9000_level_merge(OBJIDX objidx, WORD level_no) {
  if (level_no >= NV9000AP_LEVELS) {
    REPORT_ERROR(RPT_WARNING, "NV9000: level out ofrange");
    return FALSE;
  }
  if (objidx == 0xFFFF || obt_level_merge == 0xFFFF) return FALSE;
  BYTE bitmap[8] = {};
  if (!object_read(obt_level_merge, objidx, bitmap, sizeof bitmap, FALSE)) return FALSE;
  return (bitmap[level_no / 8] >> (level_no % 8) & 1u) != 0;
}

// ---- Driver-table operations ----

BOOL nv9000_init() {
  for (WORD n = 0; n < NV9000_DEVICES; ++n) nv9000_lportfreelist[n] = static_cast<WORD>(NV9000_DEVICES - 1 - n);
  nv9000_lporttop = NV9000_DEVICES;
  for (WORD d = 0; d < NV9000_DEVICES; ++d) {
    device_clear(d);
    nv9000_new_bus_queue[d] = QUEUE_START{0xFFFF, 0xFFFF};
    nv9000_new_input_queue[d] = QUEUE_START{0xFFFF, 0xFFFF};
    nv9000_task_no[d] = TASK_NONE;
    nv9000_new_ip[d][0] = nv9000_new_ip[d][1] = 0;
  }
  memset(nv9000_query_input_name_flag, 0, sizeof nv9000_query_input_name_flag);
  nv9000_lock_init();
  nv9000_hardware_lock_init();
  nv9000_level_merge_init();
  return nv9000_transport_init();
}

WORD nv9000_device_of_router(MEMIDX router_index) {
  if (router_index == NV9000AP_NONE) return NV9000_DEVICE_NONE;
  for (WORD d = 0; d < NV9000_DEVICES; ++d)
    if (nv9000_port_ctrl[d].router_index == router_index) return d;
  return NV9000_DEVICE_NONE;
}

BOOL nv9000_setup(LPORT logical_port, DWORD address1, DWORD address2, const char*, WORD, DEVIDX device_index, BOOL) {
  if (nv9000_trace()) dbg_printf("\nNVISION dual port router setup ");
  if ((address1 == 0 && address2 == 0) || (address1 == 0xFFFFFFFF && address2 == 0xFFFFFFFF)) {
    REPORT_ERROR(RPT_WARNING, "NV9000: invalid IP address - setup ignored");
    return FALSE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  char name[NV9000_NAME_SIZE] = {};
  if (router == NV9000AP_NONE || get_router_name(name, sizeof name, router) == 0) {
    // Caused by the configuration: reported, never stopping the program.
    REPORT_ERROR(RPT_WARNING, "NV9000: no such router");
    return FALSE;
  }
  WORD d = NV9000_DEVICE_NONE;
  bool fresh = false;
  for (;;) {
    d = nv9000_device_of_router(router);
    fresh = d == NV9000_DEVICE_NONE;
    if (fresh) {
      if (nv9000_lporttop == 0) {
        REPORT_ERROR(RPT_WARNING, "NV9000: install too many routers");
        return FALSE;
      }
      d = nv9000_lportfreelist[--nv9000_lporttop];
      if (nv9000_trace()) dbg_printf("\nNV9000 allocate device %d ", d);
    }
    nv9000_port_lockw(d);
    // A pending removal may have been carried out while this waited for the lock: the
    // router is then looked up again (and gets a device afresh).
    if (fresh || nv9000_port_ctrl[d].router_index == router) break;
    nv9000_port_unlockw(d);
  }
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
  if (fresh) {
    device_clear(d);
  } else if (!p.running) {
    // A removal is pending (remove, then set-up: an address or model change): it is
    // cancelled, the device runs on with the new settings.
    p.running = TRUE;
  }
  nv9000_logical_port[d] = logical_port;
  comm_device_port_register(router, d);
  p.registered = true;
  MySnprintf(p.router_name, sizeof p.router_name, "%s", name);
  p.router_index = router;
  // A set-up of a bound router keeps its cursors and transmit user.
  if (p.oplist_handle >= NV9000_CURSOR_NONE) p.oplist_handle = router_output_list_register(router);
  if (p.oplist_handle1 >= NV9000_CURSOR_NONE) p.oplist_handle1 = router_output_list_register(router);
  if (p.iplist_handle >= NV9000_CURSOR_NONE) p.iplist_handle = router_input_list_register(router);
  if (p.tcptx_user >= TCPTX_USERS) p.tcptx_user = tcptx_register(nv9000_print_message, "");
  if (p.oplist_handle >= NV9000_CURSOR_NONE || p.oplist_handle1 >= NV9000_CURSOR_NONE ||
      p.iplist_handle >= NV9000_CURSOR_NONE || p.tcptx_user >= TCPTX_USERS) {
    REPORT_ERROR(RPT_WARNING, "NV9000: no free list cursor or transmit user - setup ignored");
    if (fresh) {
      // Nothing of a refused set-up is kept: the port layer never removes such a router.
      release_users(d, router);
      comm_device_port_register(router, 0xFFFF);
      p.registered = false;
      device_clear(d);
      free_number(d);
    }
    nv9000_port_unlockw(d);
    return FALSE;
  }
  const bool changed = address1 != p.ip_addr1 || address2 != p.ip_addr2;
  p.ip_addr1 = address1;
  p.ip_addr2 = address2;
  BOOL result = TRUE;
  if (fresh || changed || (h.main == NV9000_HANDLE_NONE && h.backup == NV9000_HANDLE_NONE)) {
    // The connections of an earlier set-up are closed (a bound router's unchanged
    // addresses keep theirs); the receiver starts afresh.
    if (h.main != NV9000_HANDLE_NONE) TCPIPUninstall(h.main);
    if (h.backup != NV9000_HANDLE_NONE && h.backup != h.main) TCPIPUninstall(h.backup);
    h.main = h.backup = h.current = NV9000_HANDLE_NONE;
    nv9000_transport_reset(d);
    if (address1 != 0) result = nv9000_install(d, router, &h.main, address1, nv9000_connect_delay);
    h.backup = h.main;
    if (result && address2 != 0 && address2 != address1)
      result = nv9000_install(d, router, &h.backup, address2, nv9000_connect_delay);
    if (h.main == NV9000_HANDLE_NONE) h.main = h.backup;
    h.current = h.backup;
  }
  led_write(STATUS_LED, 1, 1);
  if (nv9000_task_no[d] == TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      if (nv9000_trace()) dbg_printf("\nnv9000 task created ");
      nv9000_task_no[d] = task;
      const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + NV9000AP_STACK_EXTRA;
      if (exec_task_create_ex(task, nv9000_task, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(d)), d,
                              TRUE, __FILE__, __LINE__) != RET_OK) {
        exec_task_unassign(task);
        nv9000_task_no[d] = TASK_NONE;
      }
    }
  }
  p.level_merge_idx = nv9000_level_merge_install(p.router_name);
  nv9000_mc_outputs_scan(d);
  nv9000_port_unlockw(d);
  if (changed && result) {
    std::lock_guard<std::mutex> g(nv9000ap_new_ip_lock);
    nv9000_new_ip[d][0] = address1;
    nv9000_new_ip[d][1] = address2;
  }
  return result;
}

BOOL nv9000_remove(LPORT, DEVIDX device_index, BOOL) {
  const WORD d = nv9000_device_of_router(memidx_from_devidx(device_index));
  if (d == NV9000_DEVICE_NONE) return TRUE;
  if (nv9000_trace()) dbg_printf("\n%s devidx=%u device_no=%d ", "nv9000_remove", static_cast<unsigned>(device_index), d);
  // The router names no device of this driver from the removal on: a model change at
  // its key gives it to another driver at once, which registers its own port, and the
  // task's later removal must not take that registration away.
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  if (p.registered.exchange(false)) comm_device_port_register(memidx_from_devidx(device_index), 0xFFFF);
  p.running = FALSE;
  return TRUE;
}

BOOL nv9000_remove_execute(WORD device_no) {
  if (!device_ok(device_no)) return FALSE;
  const WORD d = device_no;
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[d];
  NV9000_HARDWARE_PORT& h = nv9000_device_handle[d];
  if (nv9000_trace()) dbg_printf("\n%s dev=%d oplist=%d ", "nv9000_remove_execute", d, p.oplist_handle);
  nv9000_port_lockw(d);
  if (p.running) {
    // A set-up came in between and cancelled the removal.
    nv9000_port_unlockw(d);
    return FALSE;
  }
  if (nv9000_task_no[d] != TASK_NONE) {
    if (nv9000_trace()) dbg_printf("\nnv9000 task terminated ");
    nv9000_task_no[d] = TASK_NONE;
  }
  {
    std::lock_guard<std::mutex> g(queue_lock);
    queue_clear(nv9000_new_bus_queue[d]);
    queue_clear(nv9000_new_input_queue[d]);
  }
  memset(nv9000_query_input_name_flag, 0, sizeof nv9000_query_input_name_flag);
  const WORD main = h.main;
  const WORD backup = h.backup;
  nv9000_uninstall(d, main);
  if (backup != main) nv9000_uninstall(d, backup);
  nv9000_logical_port[d] = 0xFFFF;
  h.current = h.main = h.backup = NV9000_HANDLE_NONE;
  const MEMIDX router = p.router_index;
  if (p.oplist_handle < NV9000_CURSOR_NONE && nv9000_trace())
    dbg_printf("\n%s dev=%d (output list %d device=%u unregistered) ", "nv9000_remove_execute", d, p.oplist_handle,
               static_cast<unsigned>(router));
  release_users(d, router);
  p.router_index = NV9000AP_NONE;
  {
    std::lock_guard<std::mutex> g(nv9000ap_new_ip_lock);
    nv9000_new_ip[d][0] = nv9000_new_ip[d][1] = 0;
  }
  p.ip_addr1 = p.ip_addr2 = 0;
  p.router_name[0] = '\0';
  p.level_merge_idx = 0xFFFF;
  if (nv9000_trace()) dbg_printf("\nNV9000 deallocate device %d ", d);
  free_number(d);
  // Given up here only when no removal gave it up (a task ended by the executive).
  if (router != NV9000AP_NONE && p.registered.exchange(false)) comm_device_port_register(router, 0xFFFF);
  nv9000_port_unlockw(d);
  return TRUE;
}

// Takes the posted addresses (both 0 when nothing is posted).
void nv9000_take_posted(WORD device_no, DWORD* main, DWORD* backup) {
  std::lock_guard<std::mutex> g(nv9000ap_new_ip_lock);
  *main = nv9000_new_ip[device_no][0];
  *backup = nv9000_new_ip[device_no][1];
  nv9000_new_ip[device_no][0] = nv9000_new_ip[device_no][1] = 0;
}
bool nv9000_posted(WORD device_no) {
  std::lock_guard<std::mutex> g(nv9000ap_new_ip_lock);
  return nv9000_new_ip[device_no][0] != 0 || nv9000_new_ip[device_no][1] != 0;
}
void nv9000_queue_put(bool output, WORD device_no, DWORD entry) {
  std::lock_guard<std::mutex> g(queue_lock);
  QUEUE_START& q = output ? nv9000_new_bus_queue[device_no] : nv9000_new_input_queue[device_no];
  _queueDW_after(entry, q.end, &q.start, &q.end, __FILE__, __LINE__);
}
bool nv9000_queue_take(bool output, WORD device_no, DWORD* entry) {
  std::lock_guard<std::mutex> g(queue_lock);
  QUEUE_START& q = output ? nv9000_new_bus_queue[device_no] : nv9000_new_input_queue[device_no];
  return q.start != 0xFFFF && _unqueueDW(entry, q.start, &q.start, &q.end, __FILE__, __LINE__);
}
bool nv9000_queue_empty(bool output, WORD device_no) {
  std::lock_guard<std::mutex> g(queue_lock);
  return (output ? nv9000_new_bus_queue[device_no] : nv9000_new_input_queue[device_no]).start == 0xFFFF;
}
void nv9000_queues_clear(WORD device_no) {
  std::lock_guard<std::mutex> g(queue_lock);
  queue_clear(nv9000_new_bus_queue[device_no]);
  queue_clear(nv9000_new_input_queue[device_no]);
}

// ---- Parameters ----

void nv9000_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_NV9000_PARM || !str) return;
  const char* at = str;
  for (;;) {
    char key[101] = "";
    char value[101] = "";
    int used = 0;
    const UINT got = my_sscanf(at, "%100s=%100s;%n", key, value, &used);
    if (got != 2 && got != 3) return;
    const long number = strtol(value, nullptr, 10);
    if (word_is(key, "user_id") || word_is(key, "UserId")) {
      nv9000_requestor_user_id = static_cast<DWORD>(number);
      publish("_READVAR_NV9000_USERID", "%d", static_cast<int>(nv9000_requestor_user_id));
    } else if (word_is(key, "subscribe_delay") || word_is(key, "SubscribeDelay")) {
      if (number > 0) nv9000_sb_delay = static_cast<WORD>(number > 0xFFFF ? 0xFFFF : number);
      publish("_READVAR_NV9000_SUBSDELAY", "%d mS", nv9000_sb_delay);
    } else if (word_is(key, "subscribe_holdoff") || word_is(key, "SubscribeHoldoff")) {
      if (number > 0) nv9000_tx_subscription_holdoff = static_cast<DWORD>(number);
      publish("_READVAR_NV9000_SUBSHOLDOFF", "%d mS", static_cast<int>(nv9000_tx_subscription_holdoff));
    } else if (word_is(key, "connect_delay") || word_is(key, "ConnectDelay")) {
      if (number > NV9000AP_CONNECT_DELAY_MAX || number < 0) {
        nv9000_connect_delay = NV9000AP_CONNECT_DELAY_MAX;
        REPORT_ERROR(RPT_WARNING, "NV9000:Connect delay too long (set to max of 1800mS)");
      } else {
        nv9000_connect_delay = static_cast<WORD>(number);
      }
      publish("_READVAR_NV9000_CONDELAY", "%d mS", nv9000_connect_delay);
    } else if (word_is(key, "tx_delay") || word_is(key, "TxDelay")) {
      if (number > 0) nv9000_polltime = static_cast<WORD>(number > 0xFFFF ? 0xFFFF : number);
      if (nv9000_polltime < POLLTIME_MIN) {
        nv9000_polltime = POLLTIME_MIN;
        REPORT_ERROR(RPT_WARNING, "NV9000:Tx delay is too short,use min. value(200 ms)");
      }
      publish("_READVAR_NV9000_TXDELAY", "%d mS", nv9000_polltime);
    } else if (word_is(key, "tx_compact") || word_is(key, "TxCompact")) {
      if (word_is(value, "on") || word_is(value, "enable") || strcmp(value, "1") == 0) nv9000_tx_compact = TRUE;
      if (word_is(value, "off") || word_is(value, "disable") || strcmp(value, "0") == 0) nv9000_tx_compact = FALSE;
      glbvar_printf("_READVAR_NV9000_TXCOMP", "%s", nv9000_tx_compact ? "on" : "off");
    } else if (word_is(key, "rx_timeout") || word_is(key, "RxTimeout")) {
      nv9000_rx_timeout = word_is(value, "off") ? 0 : static_cast<DWORD>(number < 0 ? 0 : number);
      publish("_READVAR_NV9000_RXTMO", "%d", static_cast<int>(nv9000_rx_timeout));
    } else if (word_is(key, "force_vidiru_report") || word_is(key, "ForceVidiruReport")) {
      if (word_is(value, "on")) nv9000_force_vidiru_report = TRUE;
      if (word_is(value, "off")) nv9000_force_vidiru_report = FALSE;
      publish("_READVAR_NV9000_REPORT", "%d", nv9000_force_vidiru_report ? 1 : 0);
    } else if (word_is(key, "level_merge") || word_is(key, "LevelMerge")) {
      const char* comma = strchr(value, ',');
      if (!comma || comma - value > NV9000_NAME_SIZE - 1) {
        REPORT_ERROR(RPT_WARNING, "level merge setup invalid");
      } else {
        char router_name[NV9000_NAME_SIZE] = {};
        memcpy(router_name, value, static_cast<size_t>(comma - value));
        nv9000_level_merge_create(router_name, comma + 1);
      }
    }
    if (got != 3 || used <= 0) return;
    at += used;
  }
}

// ---- Requests ----

WORD convert_string_to_dword(char* message, WORD msg_len) {
  DWORD words[TEXT_SIZE / 4] = {};
  const WORD groups = static_cast<WORD>(msg_len / 8 > TEXT_SIZE / 8 ? TEXT_SIZE / 8 : msg_len / 8);
  for (WORD g = 0; g < groups; ++g) {
    char digits[9] = {};
    memcpy(digits, message + 8 * g, 8);
    words[g] = static_cast<DWORD>(strtoul(digits, nullptr, 16));
  }
  memcpy(message, words, 4u * groups);
  return static_cast<WORD>(4 * groups);
}

COMERR _nv9000_send_client_message(WORD device_no, WORD flag, const char* destname, DWORD level, const char* inname,
                                   BOOL flush, int line) {
  if (!device_ok(device_no)) return COMERR_OK;
  std::lock_guard<std::mutex> serial(send_locks[device_no]);
  NV9000_PORT_CTRL& p = nv9000_port_ctrl[device_no];
  const DWORD seq = ++p._req_seq_no;
  const DWORD destination = static_cast<DWORD>(strtoul(destname ? destname : "", nullptr, 10));
  // Room for 50 words of 8 hex digits and the terminator; the work area is 4-aligned.
  alignas(4) char text[TEXT_SIZE + 8] = {};
  int n = MySnprintf(text, sizeof text, "%08x%08x%08x", static_cast<unsigned>(NV9000_PROTOCOL_ID),
                     static_cast<unsigned>(seq), 0u);
  const bool trace = nv9000_trace();
  switch (flag) {
    case NV9000_REQ_SUBSCRIBE:
      if (trace) dbg_printf("\nNV9000(%d,%d): TxSubReq", device_no, line);
      n += MySnprintf(text + n, sizeof text - static_cast<size_t>(n), "%08x%08x%08x%08x%08x",
                      static_cast<unsigned>(NV9000_CMD_SUBSCRIBE), 1u, 0u, static_cast<unsigned>(level),
                      static_cast<unsigned>(destination));
      break;
    case NV9000_REQ_QUERY:
      if (trace) dbg_printf("\nNV9000(%d,%d): TxDstReq", device_no, line);
      n += MySnprintf(text + n, sizeof text - static_cast<size_t>(n), "%08x%08x%08x%08x",
                      static_cast<unsigned>(NV9000_CMD_QUERY), 1u, static_cast<unsigned>(level),
                      static_cast<unsigned>(destination));
      break;
    case NV9000_REQ_NAME:
      if (trace) dbg_printf("\nNV9000(%d,%d): TxNameReq", device_no, line);
      n += MySnprintf(text + n, sizeof text - static_cast<size_t>(n), "%08x%08x%08x%08x%08x%08x",
                      static_cast<unsigned>(NV9000_CMD_NAME), 0u, 1u, static_cast<unsigned>(level),
                      static_cast<unsigned>(destination), inname ? 1u : 0u);
      break;
    case NV9000_REQ_TAKE: {
      if (trace) dbg_printf("\nNV9000(%d,%d): TxTake", device_no, line);
      const DWORD source = static_cast<DWORD>(strtoul(inname ? inname : "", nullptr, 10));
      n += MySnprintf(text + n, sizeof text - static_cast<size_t>(n), "%08x%08x%08x%08x%08x%08x%08x",
                      static_cast<unsigned>(NV9000_CMD_TAKE), static_cast<unsigned>(nv9000_requestor_user_id), 1u,
                      static_cast<unsigned>(source), static_cast<unsigned>(level), static_cast<unsigned>(destination),
                      0xFF00FFFFu);
      break;
    }
    default:
      break;
  }
  char length[9];
  MySnprintf(length, sizeof length, "%08x", static_cast<unsigned>(n / 2));
  memcpy(text + 16, length, 8);
  if (n < 32) return COMERR_OK;
  const WORD bytes = convert_string_to_dword(text, static_cast<WORD>(n));
  const COMERR e = nv9000_send_message(device_no, reinterpret_cast<DWORD*>(text), bytes, REQUEST_TIMEOUT_MS, flush);
  return debug_flag[NV9000_FLAG_SIMULATE] ? COMERR_OK : e;
}
