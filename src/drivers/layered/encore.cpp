// The Encore driver's ports, areas, names and settings (see encore.h).
#include "drivers/layered/encore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <set>
#include <strings.h>
#include <thread>

#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serlib.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "system/qmxarg_options.h"
#include "tally/exp.h"
#include "tally/variable.h"

ENCORE_PORT_CTRL encore_port_ctrl[ENCORE_PORTS];
HARDWARE_PORT encore_device_handle[ENCORE_PORTS];
WORD encore_logical_port[ENCORE_PORTS] = {ENCORE_NONE, ENCORE_NONE, ENCORE_NONE, ENCORE_NONE};
WORD encore_lportfreelist[ENCORE_PORTS];
WORD encore_lporttop = 0;
DWORD encore_new_ip[ENCORE_PORTS][2];
OBTHDL sb_qd_request_object_type[ENCORE_PORTS] = {ENCORE_NONE, ENCORE_NONE, ENCORE_NONE, ENCORE_NONE};
BYTE sb_qd_request_flag[ENCORE_PORTS][ENCORE_REQUEST_NAMES];
TASKHDL encore_task_no[ENCORE_PORTS] = {TASK_NONE, TASK_NONE, TASK_NONE, TASK_NONE};
std::atomic<BOOL> encore_stopping[ENCORE_PORTS] = {FALSE, FALSE, FALSE, FALSE};
BYTE encorea_event[256];
char encore_area_translate[2][ENCORE_ALIASES][ENCORE_ALIAS_SIZE];
WORD encore_area_count = 0;

WORD encore_sb_delay = 10;
WORD encore_connect_delay[ENCORE_PORTS];
BOOL encore_unique_sources = FALSE;
BOOL encore_qd_all_flag = FALSE;
BOOL encore_subscribe_background = FALSE;
BOOL encore_take_msg_TS = FALSE;
WORD encore_polltime = 500;

namespace {

constexpr WORD ENCORE_CURSOR_NONE = 8;
constexpr WORD ENCORE_TCP_LED = 11;
constexpr DWORD ENCORE_STACK_EXTRA = 18000;
constexpr WORD ENCORE_CONNECT_DELAY_MAX = 1800;

char router_delimiter = '&';
CRITICAL_SECTION encore_port_locks[ENCORE_PORTS][ENCORE_USERS];
CRITICAL_SECTION encore_new_ip_lock[ENCORE_PORTS];
// New outputs of each port: router index << 16 | output index. One critical section
// per port guards each queue between init_fnc and the port task.
CRITICAL_SECTION new_bus_lock[ENCORE_PORTS];
std::deque<DWORD> encore_new_bus_queue[ENCORE_PORTS];
std::atomic<int> encore_hardware_writers[ENCORE_PORTS];
std::atomic<int> port_writers[ENCORE_PORTS];
BOOL encore_locks_ready = FALSE;
BOOL encore_tables_ready = FALSE;
// Serial routers bound to a line another device's driver holds (a display, another
// model's router): bound but not served, their removal leaves the line alone. Changed
// on the configuration thread only.
std::set<MEMIDX> encore_unserved;

bool encore_user_ok(WORD device_no, WORD user) {
  if (device_no < ENCORE_PORTS && user < ENCORE_USERS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

void port_record_clear(WORD d) {
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  p = ENCORE_PORT_CTRL{};
  p.type = ENCORE_NONE;
  p.logical_port = ENCORE_NONE;
  p.area_object_type = ENCORE_NONE;
  p.next_area = ENCORE_NONE;
  p.next_area2 = ENCORE_NONE;
  encore_logical_port[d] = ENCORE_NONE;
  HARDWARE_PORT& h = encore_device_handle[d];
  h.main = h.backup = h.current = ENCORE_NONE;
}

void encore_tables_init() {
  if (encore_tables_ready) return;
  encore_lock_init();
  for (WORD d = 0; d < ENCORE_PORTS; ++d) {
    InitializeCriticalSection(&encore_new_ip_lock[d], 0);
    InitializeCriticalSection(&new_bus_lock[d], 0);
    port_record_clear(d);
    encore_new_ip[d][0] = encore_new_ip[d][1] = 0;
    encore_new_bus_queue[d].clear();
    sb_qd_request_object_type[d] = ENCORE_NONE;
  }
  encore_lporttop = ENCORE_PORTS;
  for (WORD i = 0; i < ENCORE_PORTS; ++i) encore_lportfreelist[i] = static_cast<WORD>(ENCORE_PORTS - 1 - i);
  encore_tables_ready = TRUE;
}

void report(BYTE level, const char* text) { REPORT_ERROR(level, text); }

// Releases a port record that the failing set-up created (mend: a failed set-up keeps
// nothing, since the port layer never removes a router whose set-up failed).
void port_release(WORD d) {
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  if (p.area_object_type != ENCORE_NONE) object_type_delete2(p.area_object_type);
  if (encore_lporttop < ENCORE_PORTS) encore_lportfreelist[encore_lporttop++] = d;
  port_record_clear(d);
  EnterCriticalSection(&encore_new_ip_lock[d]);
  encore_new_ip[d][0] = encore_new_ip[d][1] = 0;
  LeaveCriticalSection(&encore_new_ip_lock[d]);
}

void task_stop(WORD d) {
  const TASKHDL task = encore_task_no[d];
  if (task == TASK_NONE) return;
  exec_task_delete(task);
  exec_task_unassign(task);
  encore_task_no[d] = TASK_NONE;
}

void task_start(WORD d) {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  encore_task_no[d] = task;
  const DWORD stack = ENCORE_STACK_EXTRA + static_cast<DWORD>(expression_handler_stack) * expression_complexity;
  if (exec_task_create_ex(task, encore_task, stack, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(d)), d,
                          TRUE, __FILE__, __LINE__) != RET_OK) {
    exec_task_unassign(task);
    encore_task_no[d] = TASK_NONE;
  }
}

void links_uninstall(WORD d, const ENCORE_TRANSPORT& tr) {
  HARDWARE_PORT& h = encore_device_handle[d];
  if (h.main != ENCORE_NONE) tr.uninstall(d, h.main);
  if (h.backup != h.main && h.backup != ENCORE_NONE) tr.uninstall(d, h.backup);
  h.main = h.backup = h.current = ENCORE_NONE;
}

BOOL setup(const ENCORE_TRANSPORT& tr, LPORT logical_port, DWORD address1, DWORD address2, const char* format,
           MEMIDX router, BOOL first_device) {
  encore_tables_init();
  const WORD type = tr.tcp ? 1 : 0;
  if (tr.tcp && ((address1 == 0 && address2 == 0) || (address1 == 0xFFFFFFFF && address2 == 0xFFFFFFFF))) {
    report(RPT_WARNING, "ENCORE: invalid IP address - setup ignored");
    return FALSE;
  }
  char router_name[ENCORE_NAME_MAX + 1] = {};
  if (get_router_name(router_name, sizeof router_name, router) == 0) {
    report(RPT_WARNING, "ENCORE: no such router");
    return FALSE;
  }
  char port_name[ENCORE_NAME_MAX + 1] = {};
  char area_name[ENCORE_NAME_MAX + 1] = {};
  rcl_get_port_area_name_from_router_name(router_name, port_name, area_name, ENCORE_NAME_MAX);

  WORD d = ENCORE_NONE;
  bool new_addresses = false;
  for (WORD i = 0; i < ENCORE_PORTS; ++i) {
    const ENCORE_PORT_CTRL& p = encore_port_ctrl[i];
    if (p.type != type) continue;
    if (!tr.tcp && p.logical_port == logical_port) {
      if (strcmp(p.port_name, port_name) != 0) {
        report(RPT_WARNING, "ENCORE: port name conflict - setup ignored");
        return FALSE;
      }
      d = i;
      break;
    }
    if (tr.tcp && strcmp(p.port_name, port_name) == 0) {
      d = i;
      new_addresses = encore_check_ip_address(static_cast<WORD>(p.ip_addr1 >> 16), static_cast<WORD>(p.ip_addr1),
                                              static_cast<WORD>(address1 >> 16), static_cast<WORD>(address1)) != 0 ||
                      encore_check_ip_address(static_cast<WORD>(p.ip_addr2 >> 16), static_cast<WORD>(p.ip_addr2),
                                              static_cast<WORD>(address2 >> 16), static_cast<WORD>(address2)) != 0;
      break;
    }
  }
  const bool new_port = d == ENCORE_NONE;
  // A serial line that is no Encore port of ours and already holds another device stays
  // that device's: installed here, the line would go from under its driver, and this
  // router's removal would uninstall it.
  if (new_port && !tr.tcp && !first_device) {
    report(RPT_WARNING, "ENCORE: attempt to assign a router to a port in use");
    encore_unserved.insert(router);
    return TRUE;
  }
  if (new_port) {
    if (encore_lporttop == 0) {
      report(RPT_WARNING, "ENCORE: install too many ports");
      return FALSE;
    }
    d = encore_lportfreelist[--encore_lporttop];
    encore_port_lockw(d);
    ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
    encore_logical_port[d] = logical_port;
    p.type = type;
    MySnprintf(p.port_name, sizeof p.port_name, "%s", port_name);
    p.logical_port = logical_port;
    p.ip_addr1 = address1;
    p.ip_addr2 = address2;
    strncopy2(p.format, format ? format : "", static_cast<int>(sizeof p.format - 1));
    p.area_object_type = object_type_create(4, sizeof(ENCORE_ROUTER_AREA), ENCORE_NAME_MAX + 1, TRUE);
    p.next_area = ENCORE_NONE;
    p.next_area2 = ENCORE_NONE;
    p.area_num = 0;
    if (p.area_object_type == ENCORE_NONE) {
      report(RPT_FATAL, "");
      port_release(d);
      encore_port_unlockw(d);
      return FALSE;
    }
    encore_port_unlockw(d);
  }
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  // Whatever this call created goes again when a later step fails.
  auto fail = [&](BYTE level, const char* text) {
    if (text) report(level, text);
    if (new_port) {
      encore_port_lockw(d);
      port_release(d);
      encore_port_unlockw(d);
    }
    return FALSE;
  };
  WORD info = 0;
  if (p.area_object_type == ENCORE_NONE) return fail(RPT_FATAL, "");
  if (object_find(p.area_object_type, area_name) != ENCORE_NONE)
    return fail(RPT_WARNING, "ENCORE: area already created");
  router_info_get(router, 0, &info);
  if (info != 0) return fail(RPT_WARNING, "ENCORE: router already installed");
  const WORD cursor = router_output_list_register(router);
  if (cursor >= ENCORE_CURSOR_NONE) return fail(RPT_FATAL, "");
  const ENCORE_ROUTER_AREA area = {router, cursor};
  const OBJIDX object = object_create2(p.area_object_type, area_name, &area);
  if (object == ENCORE_NONE) {
    router_output_list_unregister(cursor, router);
    return fail(RPT_WARNING, "ENCORE: area already created");
  }
  ++p.area_num;
  router_info_set(router, 0, static_cast<WORD>(object + 1));
  BOOL result = TRUE;
  if (new_port) {
    encore_port_lockw(d);
    HARDWARE_PORT& h = encore_device_handle[d];
    if (!tr.tcp) {
      const char* f = p.format[0] ? p.format : "9600/8/n/1";
      result = tr.install(d, router, &h.main, 0, f, encore_connect_delay[d]);
      h.backup = h.main;
      h.current = h.backup;
    } else {
      if (address1 != 0) result = tr.install(d, router, &h.main, address1, nullptr, encore_connect_delay[d]);
      h.backup = h.main;
      if (result && address2 != 0 && address2 != address1)
        result = tr.install(d, router, &h.backup, address2, nullptr, encore_connect_delay[d]);
      led_write(ENCORE_TCP_LED, 1, 1);
      if (h.main == ENCORE_NONE) h.main = h.backup;
      h.current = h.backup;
    }
    if (result) task_start(d);
    encore_port_unlockw(d);
    if (!result) {
      // Mend: nothing of the failed set-up stays (links, area, cursor, record).
      links_uninstall(d, tr);
      object_delete_by_index(p.area_object_type, object);
      router_output_list_unregister(cursor, router);
      router_info_set(router, 0, 0);
      --p.area_num;
      return fail(RPT_WARNING, nullptr);
    }
  }
  comm_device_port_register(router, d);
  if (!tr.tcp && new_port) {
    AsyncEnableInterrupt(encore_device_handle[d].current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  } else if (tr.tcp && !new_port && new_addresses) {
    EnterCriticalSection(&encore_new_ip_lock[d]);
    encore_new_ip[d][0] = address1;
    encore_new_ip[d][1] = address2;
    LeaveCriticalSection(&encore_new_ip_lock[d]);
  }
  return result;
}

BOOL encore_remove(const ENCORE_TRANSPORT& tr, MEMIDX router) {
  encore_tables_init();
  if (encore_unserved.erase(router) != 0) return TRUE;
  const WORD d = get_device_logical_port(router);
  // Mend: a router whose set-up never registered a port gives 0xFFFF here.
  if (d >= ENCORE_PORTS || encore_port_ctrl[d].area_num == 0) {
    report(RPT_SOFTWARE, "");
    return FALSE;
  }
  ENCORE_PORT_CTRL& p = encore_port_ctrl[d];
  // The last area's removal stops the port task. The task is told before the write
  // lock is taken: the lock waits for the task's turn, and the delete alone is seen
  // only at the turn's end, after its reply waits and link probes (seconds on a link
  // that is down). The area count changes only on this (the configuration) thread.
  const bool last = p.area_num == 1;
  if (last) {
    encore_stopping[d] = TRUE;
    // The serial link's receive task reads under the hardware lock the port task takes
    // on its way out: it is told too, so that its read ends at once.
    exec_task_stop_ask(encore_rx_service_task_no[d]);
  }
  encore_port_lockw(d);
  WORD info = 0;
  router_info_get(router, 0, &info);
  if (info == 0 || p.area_object_type == ENCORE_NONE) {
    encore_stopping[d] = FALSE;
    encore_port_unlockw(d);
    report(RPT_SOFTWARE, "");
    return FALSE;
  }
  const OBJIDX object = static_cast<OBJIDX>(info - 1);
  ENCORE_ROUTER_AREA area = {ENCORE_NONE, ENCORE_CURSOR_NONE};
  object_get_by_index(p.area_object_type, object, &area);
  --p.area_num;
  if (p.area_num == 0) {
    if (encore_task_no[d] != TASK_NONE) {
      encore_port_unlockw(d);
      task_stop(d);
      encore_port_lockw(d);
    }
    encore_stopping[d] = FALSE;
    if (sb_qd_request_object_type[d] != ENCORE_NONE) {
      object_type_delete2(sb_qd_request_object_type[d]);
      sb_qd_request_object_type[d] = ENCORE_NONE;
    }
    encore_new_output_clear(d);
    if (object_valid(p.area_object_type, object)) object_delete_by_index(p.area_object_type, object);
    if (area.router_index == router) router_output_list_unregister(area.oplist_handle, router);
    router_info_set(router, 0, 0);
    object_type_delete2(p.area_object_type);
    p.area_object_type = ENCORE_NONE;
    encore_port_unlockw(d);
    links_uninstall(d, tr);
    encore_port_lockw(d);
    port_release(d);
  } else {
    if (object_valid(p.area_object_type, object)) object_delete_by_index(p.area_object_type, object);
    if (area.router_index == router) router_output_list_unregister(area.oplist_handle, router);
    router_info_set(router, 0, 0);
    // The walks' cursors may stand on the deleted area: they start again.
    p.next_area = ENCORE_NONE;
    p.next_area2 = ENCORE_NONE;
  }
  encore_port_unlockw(d);
  comm_device_port_register(router, ENCORE_NONE);
  return TRUE;
}

BOOL init_fnc(MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  if (io_event != 1) return FALSE;
  char name[ENCORE_NAME_MAX + 1] = {};
  if (get_router_name(name, sizeof name, router_index) == 0) {
    report(RPT_WARNING, "ENCORE: no such router");
    return FALSE;
  }
  const WORD d = get_device_logical_port(router_index);
  if (d >= ENCORE_PORTS) return FALSE;
  char oname[ENCORE_NAME_MAX + 1] = {};
  if (get_router_output_name(router_index, oname, ENCORE_NAME_MAX, 1, io_index) == 0 || oname[0] == '\0') return FALSE;
  EnterCriticalSection(&new_bus_lock[d]);
  encore_new_bus_queue[d].push_back((static_cast<DWORD>(router_index) << 16) | io_index);
  LeaveCriticalSection(&new_bus_lock[d]);
  return TRUE;
}

bool is_on(const char* v) { return strcasecmp(v, "on") == 0 || strcasecmp(v, "enable") == 0; }
bool is_off(const char* v) { return strcasecmp(v, "off") == 0 || strcasecmp(v, "disable") == 0; }

// A switch: TRUE when the value took effect.
bool switch_set(BOOL* flag, const char* value) {
  if (is_on(value)) {
    *flag = TRUE;
    return true;
  }
  if (is_off(value)) {
    *flag = FALSE;
    return true;
  }
  return false;
}

bool key_is(const char* key, const char* a, const char* b) { return strcasecmp(key, a) == 0 || strcasecmp(key, b) == 0; }

}  // namespace

bool encore_stop_asked(WORD device_no) {
  if (device_no >= ENCORE_PORTS) return false;
  const TASKHDL task = encore_task_no[device_no];
  return encore_stopping[device_no] || (task != TASK_NONE && exec_task_abort(task));
}

void encore_area_list(const char* value) {
  const char* p = value;
  WORD n = 0;
  // Mend: at most 32 pairs, each name at most 15 characters (a longer one ends the list).
  while (n < ENCORE_ALIASES) {
    char from[33] = {};
    char to[33] = {};
    int used = 0;
    if (my_sscanf(p, "%32s>%32s|%n", from, to, &used) < 2 || used <= 0) break;
    if (strlen(from) >= ENCORE_ALIAS_SIZE || strlen(to) >= ENCORE_ALIAS_SIZE) break;
    MySnprintf(encore_area_translate[0][n], ENCORE_ALIAS_SIZE, "%s", from);
    MySnprintf(encore_area_translate[1][n], ENCORE_ALIAS_SIZE, "%s", to);
    if (debug_flag[ENCORE_FLAG_DEBUG]) dbg_printf("\nEncore alias area name %s>%s ", from, to);
    ++n;
    p += used;
  }
  encore_area_count = n;
  if (debug_flag[ENCORE_FLAG_DEBUG]) dbg_printf("\n%d Encore alias area names found ", n);
}

namespace {

void yes_no(const char* var, BOOL flag) { glbvar_printf(var, "%s", flag ? "yes" : "no"); }

}  // namespace

// ---- Locks ----

void encore_hardware_lock_init() {
  for (HARDWARE_PORT& h : encore_device_handle)
    for (CRITICAL_SECTION& cs : h.cs) InitializeCriticalSection(&cs, 0);
}
void encore_lock_init() {
  if (encore_locks_ready) return;
  for (auto& port : encore_port_locks)
    for (CRITICAL_SECTION& cs : port) InitializeCriticalSection(&cs, 0);
  encore_hardware_lock_init();
  encore_locks_ready = TRUE;
}
void encore_port_lock(WORD device_no, WORD user) {
  if (!encore_user_ok(device_no, user)) return;
  // The port task and the receive task take their section again right after each
  // turn: while set-up or removal waits for all four, they stand back.
  while (port_writers[device_no].load(std::memory_order_acquire) > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EnterCriticalSection(&encore_port_locks[device_no][user]);
}
void encore_port_unlock(WORD device_no, WORD user) {
  if (encore_user_ok(device_no, user)) LeaveCriticalSection(&encore_port_locks[device_no][user]);
}
void encore_port_lockw(WORD device_no) {
  if (!encore_user_ok(device_no, 0)) return;
  port_writers[device_no].fetch_add(1, std::memory_order_acq_rel);
  for (CRITICAL_SECTION& cs : encore_port_locks[device_no]) EnterCriticalSection(&cs);
}
void encore_port_unlockw(WORD device_no) {
  if (!encore_user_ok(device_no, 0)) return;
  for (WORD u = ENCORE_USERS; u-- > 0;) LeaveCriticalSection(&encore_port_locks[device_no][u]);
  port_writers[device_no].fetch_sub(1, std::memory_order_acq_rel);
}
void encore_hardware_lock(WORD device_no, WORD user) {
  if (!encore_user_ok(device_no, user)) return;
  // The receive task takes user 0 again right after each block: while a switch of
  // `current` waits for all four, it stands back. Only user 0 stands back: the receive
  // task writes its acknowledgements as user 1 while it holds user 0 for the block, and
  // a switch waiting for user 0 gets it only when that block has ended, so a block
  // standing back from user 1 would wait for ever.
  if (user == 0)
    while (encore_hardware_writers[device_no].load(std::memory_order_acquire) > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EnterCriticalSection(&encore_device_handle[device_no].cs[user]);
}
void encore_hardware_unlock(WORD device_no, WORD user) {
  if (encore_user_ok(device_no, user)) LeaveCriticalSection(&encore_device_handle[device_no].cs[user]);
}
void encore_hardware_lockw(WORD device_no) {
  if (!encore_user_ok(device_no, 0)) return;
  encore_hardware_writers[device_no].fetch_add(1, std::memory_order_acq_rel);
  for (CRITICAL_SECTION& cs : encore_device_handle[device_no].cs) EnterCriticalSection(&cs);
}
void encore_hardware_unlockw(WORD device_no) {
  if (!encore_user_ok(device_no, 0)) return;
  for (WORD u = ENCORE_USERS; u-- > 0;) LeaveCriticalSection(&encore_device_handle[device_no].cs[u]);
  encore_hardware_writers[device_no].fetch_sub(1, std::memory_order_acq_rel);
}
int encore_hardware_switches(WORD device_no) {
  return device_no < ENCORE_PORTS ? encore_hardware_writers[device_no].load(std::memory_order_acquire) : 0;
}

// ---- Names ----

void rcl_set_router_delimiter(char ch) { router_delimiter = ch; }

const char* encore_get_router_area_name(const char* area) {
  for (WORD i = 0; i < encore_area_count && i < ENCORE_ALIASES; ++i)
    if (strcmp(encore_area_translate[0][i], area) == 0) return encore_area_translate[1][i];
  return nullptr;
}

void rcl_get_port_area_name_from_router_name(const char* router, char* port, char* area, WORD len) {
  WORD i = 0;
  while (i < ENCORE_NAME_MAX && router[i] && router[i] != router_delimiter) {
    port[i] = router[i];
    ++i;
  }
  port[i] = '\0';
  const char* delim = strchr(router, router_delimiter);
  const char* text = delim ? delim + 1 : ENCORE_DEF_AREA_NAME;
  const char* alias = encore_get_router_area_name(text);
  if (alias) text = alias;
  strncopy2(area, text, len);
  if (area[0] == '\0') strncopy2(area, ENCORE_DEF_AREA_NAME, len);
}

void rcl_get_area_name(char* full_name, char* area_name, WORD buffer_len) {
  WORD i = 0;
  while (i < 8 && i < buffer_len && full_name[i] && full_name[i] != ':') {
    area_name[i] = full_name[i];
    ++i;
  }
  area_name[i] = '\0';
  if (i < buffer_len && full_name[i] == ':') {
    WORD to = 0;
    for (WORD from = static_cast<WORD>(i + 1); from < buffer_len; ++from) {
      full_name[to++] = full_name[from];
      if (full_name[from] == '\0') break;
    }
    if (to < buffer_len) full_name[to] = '\0';
  } else if (i >= buffer_len || full_name[i] == '\0') {
    area_name[0] = '\0';
  } else {
    full_name[0] = '\0';
  }
}

const char* rcl_get_string(const char* buffer, char* str, WORD maxlen) {
  if (maxlen == 0) return buffer;
  memset(str, 0, maxlen);
  WORD n = 0;
  while (buffer[n] && buffer[n] != '\t') {
    if (n < maxlen) str[n] = buffer[n];
    ++n;
    if (n >= maxlen) break;
  }
  str[maxlen - 1] = '\0';
  // The field's rest is skipped up to its end.
  while (buffer[n] && buffer[n] != '\t') ++n;
  return buffer + n;
}

const char* encore_get_word(const char* buffer, WORD* num) {
  unsigned value = 0;
  while (*buffer >= '0' && *buffer <= '9') {
    value = (value * 10 + static_cast<unsigned>(*buffer - '0')) & 0xFFFF;
    ++buffer;
  }
  *num = static_cast<WORD>(value);
  return buffer;
}

WORD encore_check_ip_address(WORD ip1_1, WORD ip1_2, WORD ip2_1, WORD ip2_2) {
  return ip2_1 == ip1_1 && ip2_2 == ip1_2 ? 0 : 1;
}

void encore_wire_name(char* out, const char* area, const char* name) {
  char full[64];
  if (strcmp(area, ENCORE_DEF_AREA_NAME) == 0 || area[0] == '\0')
    MySnprintf(full, sizeof full, ":%.40s", name);
  else
    MySnprintf(full, sizeof full, "%.20s:%.40s", area, name);
  strncopy2(out, full, ENCORE_NAME_MAX);
}

WORD encore_device_of_router(MEMIDX router_index) {
  const WORD d = get_device_logical_port(router_index);
  return d < ENCORE_PORTS && encore_port_ctrl[d].type != ENCORE_NONE ? d : ENCORE_NONE;
}

BOOL encore_new_output_take(WORD device_no, DWORD* entry) {
  if (device_no >= ENCORE_PORTS) return FALSE;
  EnterCriticalSection(&new_bus_lock[device_no]);
  const bool any = !encore_new_bus_queue[device_no].empty();
  if (any) {
    *entry = encore_new_bus_queue[device_no].front();
    encore_new_bus_queue[device_no].pop_front();
  }
  LeaveCriticalSection(&new_bus_lock[device_no]);
  return any ? TRUE : FALSE;
}

void encore_new_output_clear(WORD device_no) {
  if (device_no >= ENCORE_PORTS) return;
  EnterCriticalSection(&new_bus_lock[device_no]);
  encore_new_bus_queue[device_no].clear();
  LeaveCriticalSection(&new_bus_lock[device_no]);
}

void encore_area_name(WORD device_no, OBJIDX object, char* name) {
  name[0] = '\0';
  const OBTHDL t = encore_port_ctrl[device_no].area_object_type;
  if (t == ENCORE_NONE || !object_valid(t, object)) return;
  object_name_get(t, object, name, ENCORE_NAME_MAX + 1);
}

// Taking the new addresses of a TCP port (the port task).
BOOL encore_new_ip_take(WORD device_no, DWORD* address1, DWORD* address2) {
  EnterCriticalSection(&encore_new_ip_lock[device_no]);
  const bool any = encore_new_ip[device_no][0] != 0 || encore_new_ip[device_no][1] != 0;
  if (any) {
    *address1 = encore_new_ip[device_no][0];
    *address2 = encore_new_ip[device_no][1];
    encore_new_ip[device_no][0] = encore_new_ip[device_no][1] = 0;
  }
  LeaveCriticalSection(&encore_new_ip_lock[device_no]);
  return any ? TRUE : FALSE;
}

// ---- Driver-table operations ----

BOOL encorea_init() {
  encore_unique_sources = FALSE;
  encore_qd_all_flag = FALSE;
  encore_subscribe_background = FALSE;
  encore_tables_init();
  rcl_set_router_delimiter('&');
  return encorea_transport_init();
}

BOOL encoree_init() { return encoree_transport_init(); }

BOOL encorea_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format, WORD,
                   DEVIDX device_index, BOOL first_device) {
  return setup(encorea_transport, logical_port, device_address1, device_address2, format,
               memidx_from_devidx(device_index), first_device);
}

BOOL encoree_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format, WORD,
                   DEVIDX device_index, BOOL first_device) {
  return setup(encoree_transport, logical_port, device_address1, device_address2, format,
               memidx_from_devidx(device_index), first_device);
}

BOOL encorea_remove(LPORT, DEVIDX device_index, BOOL) {
  return encore_remove(encorea_transport, memidx_from_devidx(device_index));
}

BOOL encoree_remove(LPORT, DEVIDX device_index, BOOL) {
  return encore_remove(encoree_transport, memidx_from_devidx(device_index));
}

BOOL encorea_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return init_fnc(router_index, io_index, io_event);
}

BOOL encoree_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return init_fnc(router_index, io_index, io_event);
}

// ---- Settings ----

void encore_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (type != SV_ENCORE_PARM || !str || !str[0]) return;
  const char* p = str;
  for (;;) {
    char key[101] = {};
    char value[101] = {};
    int used = 0;
    if (my_sscanf(p, "%100s=%100s;%n", key, value, &used) < 2 || used <= 0) break;
    p += used;
    if (strcasecmp(key, "area") == 0) {
      encore_area_list(value);
    } else if (key_is(key, "unique_source", "UniqueSource")) {
      if (switch_set(&encore_unique_sources, value))
        glbvar_printf("_READVAR_ENCORE_SOURCE", "%s", encore_unique_sources ? "combined" : "unique");
    } else if (key_is(key, "query_all_dest", "QueryAllDest")) {
      if (switch_set(&encore_qd_all_flag, value)) yes_no("_READVAR_ENCORE_AUTOQUERY", encore_qd_all_flag);
    } else if (key_is(key, "subscribe_background", "SubscribeBackground")) {
      if (switch_set(&encore_subscribe_background, value))
        yes_no("_READVAR_ENCORE_SUBBKGD", encore_subscribe_background);
    } else if (key_is(key, "subscribe_delay", "SubscribeDelay")) {
      WORD v = 0;
      encore_get_word(value, &v);
      if (v > 0) encore_sb_delay = v;
      glbvar_printf("_READVAR_ENCORE_QUERYTIME", "%d mS", static_cast<int>(v));
    } else if (key_is(key, "use_salvos", "UseSalvos")) {
      if (switch_set(&encore_take_msg_TS, value)) yes_no("_READVAR_ENCORE_SALVO", encore_take_msg_TS);
    } else if (key_is(key, "connect_delay", "ConnectDelay")) {
      WORD v = 0;
      encore_get_word(value, &v);
      if (v > ENCORE_CONNECT_DELAY_MAX) {
        v = 0;
        report(RPT_WARNING, "Encore:Connect delay too long");
      }
      for (WORD& delay : encore_connect_delay) delay = v;
      glbvar_printf("_READVAR_ENCORE_CONDELAY", "%d mS", static_cast<int>(encore_connect_delay[0]));
    }
  }
}

// ---- Start-up option ----

bool opt_encore_polltime(const char*, const char* text) {
  char* end = nullptr;
  const long v = strtol(text ? text : "", &end, 10);
  if (!text || end == text) return false;
  if (!qmxopt::rest_is_blank(end)) return false;
  if (v < 500 || v > 0xFFFF) {
    std_printf("\nQMXARG: new \"encore_polltime\" ignored (using %ld) ", static_cast<long>(encore_polltime));
    return false;
  }
  encore_polltime = static_cast<WORD>(v);
  return true;
}
