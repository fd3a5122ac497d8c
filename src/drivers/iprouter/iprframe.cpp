// The frame of the TCP router drivers (see iprframe.h).
#include "drivers/iprouter/iprframe.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_class.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "router/routeroc.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "tally/exp.h"
#include "tally/variable.h"

IPR_OUTPUT_UPDATE_FNC iprframe_output_update = router_control_output_update;
DWORD iprframe_transport_wait_ms = 250;
void (*iprframe_pause)(DWORD ms) = [](DWORD ms) { exec_task_delay(0, ms); };

namespace {

constexpr MEMIDX IPRFRAME_NONE = 0xFFFF;
constexpr WORD IPRFRAME_LED_NONE = 0xFFFF;
constexpr LONG LED_ACTIVE_MS = 4000;
constexpr LONG IPRFRAME_IDLE_SLEEP_MS = 500;
constexpr DWORD IPRFRAME_REMOVE_STEP_MS = 20;
constexpr LONG IPRFRAME_DRAIN_MS = 50;
constexpr LONG IPRFRAME_RECEIVE_MS = 250;
constexpr DWORD SEND_TIMEOUT_MS = 1000;
constexpr DWORD IPRFRAME_ERROR_PAUSE_MS = 20;
constexpr WORD PRM_BYTES = 16;  // an I/O event: physical port, router, I/O, event

// A held critical section, released at the end of the scope.
class IprframeCsLock {
 public:
  explicit IprframeCsLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~IprframeCsLock() { LeaveCriticalSection(cs_); }
  IprframeCsLock(const IprframeCsLock&) = delete;
  IprframeCsLock& operator=(const IprframeCsLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

const IPR_DRIVER& drv(const IPR_PORT& port) { return *port.owner->driver; }
BOOL iprframe_simulate() { return debug_flag[IPR_FLAG_SIMULATE]; }

// Back to the values of a free record (critical sections and index untouched).
void record_clear(IPR_PORT& p) {
  p.task_state = TSKS_IDLE;
  p.router_index = IPRFRAME_NONE;
  p.iplist_handle = p.oplist_handle = p.ctrl_oplist_handle = IPR_NOT_REGISTERED;
  p.ip_addr1 = p.ip_addr2 = 0;
  p.sock_main = p.sock_backup = p.sock_current = IPR_SOCKET_NONE;
  p.new_bus_queue = p.new_inp_queue = p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
  p.watchdog_handle = IPR_WATCHDOG_NONE;
  p.comled_handle = IPRFRAME_LED_NONE;
  p.new_ip[0] = p.new_ip[1] = 0;
  p.run = FALSE;
  p.task_no = IPR_TASK_NONE;
  p.boolSwitchSocket = FALSE;
  p.request_timer = p.request_timer_gtick = 0;
  p.response_timer = p.response_timer_gtick = 0;
  p.transmit_timer = p.transmit_timer_gtick = 0;
  p.reset_timer = p.reset_timer_gtick = 0;
  rb_init(p.rx_ctrl, drv(p).ring_size);
  p.skip_lf = FALSE;
  p.tx_cycle = 0;
  p.request_type = RQT_NULL;
  p.request_io = p.request_lvl = 0;
  p.level_defined = 0;
  p.take_event = FALSE;
  p.ip_port[0] = p.ip_port[1] = drv(p).default_ip_port;
  p.rx_state = 0;
  p.request_io_index = IPRFRAME_NONE;
  p.model = drv(p).model;
  p.prompt_found = FALSE;
  p.request_response_timer = p.request_response_timer_gtick = 0;
  p.ping_response_timer = p.ping_response_timer_gtick = 0;
  p.tx_take_timeout = p.take_timer_gtick = 0;
  memset(p.level_bitmap, 0, sizeof p.level_bitmap);
  memset(p.level_list, 0, sizeof p.level_list);
  p.level_put = p.level_get = 0;
}

// ---- Sockets ----

void uninstall(WORD& handle) {
  if (handle != IPR_SOCKET_NONE) TCPIPUninstall(handle);
  handle = IPR_SOCKET_NONE;
}

// Uninstalls main and backup (once when they are the same handle); all three none.
void sockets_release(IPR_PORT& p) {
  if (p.sock_backup == p.sock_main) p.sock_backup = IPR_SOCKET_NONE;
  uninstall(p.sock_backup);
  uninstall(p.sock_main);
  p.sock_current = IPR_SOCKET_NONE;
}

BOOL install(const IPR_PORT& p, DWORD address, DWORD ipport, WORD* handle) {
  char text[32];
  MySnprintf(text, sizeof text, "%d.%d.%d.%d:%d", static_cast<int>((address >> 24) & 0xFF),
             static_cast<int>((address >> 16) & 0xFF), static_cast<int>((address >> 8) & 0xFF),
             static_cast<int>(address & 0xFF), static_cast<int>(ipport));
  const COMERR e = TCPIPInstall(0, text, nullptr, 0, 0, handle, 0);
  if (iprframe_debug())
    dbg_printf("\n%se: port %sinstalled at %s ", drv(p).name, e == COMERR_OK ? "" : "NOT ", text);
  if (e != COMERR_OK) *handle = IPR_SOCKET_NONE;
  return e == COMERR_OK;
}

// Applies addresses handed over by set-up; FALSE when an installation failed.
BOOL iprframe_new_socket_check(IPR_PORT& p) {
  IprframeCsLock lock(&p.cs_port);
  if (p.new_ip[0] == 0 && p.new_ip[1] == 0) return TRUE;
  sockets_release(p);
  p.ip_addr1 = p.new_ip[0];
  p.ip_addr2 = p.new_ip[1];
  p.new_ip[0] = p.new_ip[1] = 0;
  if (p.ip_addr1 == 0 && p.ip_addr2 != 0) p.ip_addr1 = p.ip_addr2;
  BOOL ok = TRUE;
  if (p.ip_addr1 != 0) ok = install(p, p.ip_addr1, p.ip_port[0], &p.sock_main);
  p.sock_backup = p.sock_main;
  if (ok && p.ip_addr2 != 0 && p.ip_addr2 != p.ip_addr1) ok = install(p, p.ip_addr2, p.ip_port[1], &p.sock_backup);
  // Starting on the backup handle makes the first reset switch to the main one.
  p.sock_current = p.sock_backup;
  if (!ok) sockets_release(p);
  return ok;
}

// ---- Registration and release of what a port holds ----

void iprframe_port_setup(IPR_PORT& p) {
  const IPR_DRIVER& d = drv(p);
  if (p.comled_handle == IPRFRAME_LED_NONE)
    p.comled_handle = _comled_register4(d.model, 0, d.led_timeout_ms, p.ip_addr1, p.ip_addr2, p.router_index,
                                        __FILE__, __LINE__);
  if (p.ctrl_oplist_handle == IPR_NOT_REGISTERED) p.ctrl_oplist_handle = router_ctrl_output_list_register(p.router_index);
  if (p.oplist_handle == IPR_NOT_REGISTERED) p.oplist_handle = router_output_list_register(p.router_index);
  if (p.iplist_handle == IPR_NOT_REGISTERED) p.iplist_handle = router_input_list_register(p.router_index);
  if (p.watchdog_handle == IPR_WATCHDOG_NONE) p.watchdog_handle = iprouter_hooks.xover_watchdog_register(d.watchdog_name);
}

// Drops every queued entry of the record (events and new I/Os of the router that goes).
void queues_drain(IPR_PORT& p) {
  DWORD m[4];
  while (p.init_fnc_queue.start != 0xFFFF &&
         _unqueuePRMBUF(m, PRM_BYTES, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                        __FILE__, __LINE__)) {
  }
  IprframeCsLock lock(&p.cs_new_bus);
  for (QUEUE_START* q : {&p.new_bus_queue, &p.new_inp_queue})
    while (q->start != 0xFFFF && _unqueue(nullptr, q->start, &q->start, &q->end, __FILE__, __LINE__)) {
    }
}

// The task's last act: gives back everything the port obtained and frees the record.
void iprframe_port_remove(IPR_PORT& p) {
  IPR_DRIVER_STATE& s = *p.owner;
  const MEMIDX router = p.router_index;
  exec_task_unassign(p.task_no);
  if (p.comled_handle != IPRFRAME_LED_NONE && p.comled_handle < 256) comled_unregister(p.comled_handle);
  p.comled_handle = IPRFRAME_LED_NONE;
  {
    IprframeCsLock lock(&p.cs_port);
    sockets_release(p);
  }
  // The list cursors and the watchdog user go back with the record: left in it, they
  // would serve the next router on this record while this router's slots were lost.
  if (p.ctrl_oplist_handle < IPR_NOT_REGISTERED) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, router);
  if (p.oplist_handle < IPR_NOT_REGISTERED) router_output_list_unregister(p.oplist_handle, router);
  if (p.iplist_handle < IPR_NOT_REGISTERED) router_input_list_unregister(p.iplist_handle, router);
  if (p.watchdog_handle < 256) iprouter_hooks.xover_watchdog_unregister(p.watchdog_handle);
  queues_drain(p);
  IprframeCsLock lock(&s.cs);
  if (s.top < s.driver->ports) s.freelist[s.top++] = p.port;
  router_info_set(router, 0, 0);
  comm_router_ipport_note(router, 0);
  record_clear(p);  // router none, task number 256: the remover's wait ends here
}

// ---- Receive ----

// Consumes `increment` bytes: the line just handled.
void update_rxptr(IPR_PORT& p, UINT increment, int line) {
  IPR_RXBUF& r = p.rx_ctrl;
  if (increment > r.bytes_in_buffer) {
    char comment[80];
    MySnprintf(comment, sizeof comment, "%s buffer increment error %d", drv(p).name, line);
    REPORT_ERROR(RPT_SOFTWARE, comment);
    dbg_printf("bytes=%d inc=%u get1=%d ", r.bytes_in_buffer, increment, r.get1);
  } else {
    r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer - increment);
    r.get1 = static_cast<WORD>((r.get1 + increment) & (r.size - 1u));
  }
  r.get2 = 0;
  r.message_length = 0;
}

bool is_line_end(const IPR_DRIVER& d, BYTE c) {
  for (const char* e = d.line_ends; *e; ++e)
    if (static_cast<BYTE>(*e) == c) return true;
  return false;
}

// ms left of the awaited response (read without restarting its tick); 1 when none is awaited.
LONG response_left(const IPR_PORT& p) {
  if (p.response_timer <= 0) return 1;
  return p.response_timer - exec_elapsed_check(p.response_timer_gtick);
}

// More unconsumed bytes than the driver allows (a line without an end): reported and
// dropped, so the next bytes start afresh. TRUE when that happened.
bool overflow_check(IPR_PORT& port, LONG timeout, BOOL reset) {
  IPR_RXBUF& r = port.rx_ctrl;
  if (r.bytes_in_buffer <= drv(port).overflow_level) return false;
  if (FILE* f = debug_file_open("a")) {
    fprintf(f, "\nQrtzEMsgRx1Err:lin=%d rst=%d buflen=%d len=%ld put=%d get=%d bytes=%d msglen=%u txtmr=%ld ",
            __LINE__, reset, r.size, static_cast<long>(timeout), r.put, r.get1, r.bytes_in_buffer, r.message_length,
            static_cast<long>(port.transmit_timer));
    debug_file_close();
  }
  REPORT_ERROR(RPT_SOFTWARE, "Buffer Overflow");
  rb_clear(r);
  port.skip_lf = FALSE;
  return true;
}

// ---- I/O events ----

void init_fnc_execute(IPR_PORT& p, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  const BOOL output = io_event == RIOE_OUTPUT_NEW;
  if (router_index != p.router_index) return;
  if (drv(p).io_event) {
    drv(p).io_event(p, io_index, io_event);
    return;
  }
  if (!iprframe_queue_new_io(p, output, io_index)) return;
  WORD number = 0;
  WORD level = 0;
  if (drv(p).io_number(p, output, io_index, &number, &level) && level <= 7)
    p.level_defined = static_cast<WORD>(p.level_defined | (1u << level));
}

UINT scan(IPR_PORT& p) { return drv(p).scan ? drv(p).scan(p) : iprframe_scan(p); }

BOOL init_fnc_check(IPR_PORT& p) {
  DWORD m[4] = {};
  if (p.init_fnc_queue.start == 0xFFFF) return FALSE;
  if (!_unqueuePRMBUF(m, PRM_BYTES, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                      __FILE__, __LINE__))
    return FALSE;
  init_fnc_execute(p, static_cast<MEMIDX>(m[1]), static_cast<MEMIDX>(m[2]), static_cast<WORD>(m[3]));
  return TRUE;
}

// Takes the head of the new-output (new-input) queue and queries it; FALSE when empty.
bool new_io_query(IPR_PORT& p, BOOL output) {
  MEMIDX io = IPRFRAME_NONE;
  {
    IprframeCsLock lock(&p.cs_new_bus);
    QUEUE_START& q = output ? p.new_bus_queue : p.new_inp_queue;
    if (q.start == 0xFFFF) return false;
    WORD taken = 0xFFFF;
    if (!_unqueue(&taken, q.start, &q.start, &q.end, __FILE__, __LINE__)) return false;
    io = taken;
    if (output)
      router_output_info_set(io, 4, 0);
    else
      router_input_info_set(io, 4, 0);
  }
  WORD number = 0;
  WORD level = 0;
  if (drv(p).io_number(p, output, io, &number, &level)) drv(p).query_new(p, output, number, level);
  return true;
}

}  // namespace

// FALSE only when the response time-out sent the port to TSKS_RESET.
BOOL iprframe_tx_request_check(IPR_PORT& p) {
  const IPR_DRIVER& d = drv(p);
  if (p.ctrl_oplist_handle < IPR_NOT_REGISTERED) {
    const MEMIDX output = router_ctrl_output_next(p.ctrl_oplist_handle, p.router_index, TRUE);
    if (output != IPRFRAME_NONE)
      iprframe_output_update(p.port, p.router_index, output, 0, nullptr, 0, d.take_timeout_ms, d.take_event);
  }
  if (p.take_event) {
    p.take_event = FALSE;
    return TRUE;
  }
  if (p.response_timer > 0) {
    p.response_timer -= exec_elapsed_time(&p.response_timer_gtick);
    if (p.response_timer <= 0 && !iprframe_simulate()) {
      p.response_timer = 0;
      if (iprframe_debug()) dbg_printf("\n%s task reset %d ", d.name, p.port);
      p.task_state = TSKS_RESET;
      return FALSE;
    }
  }
  if (new_io_query(p, TRUE) || new_io_query(p, FALSE)) {
    p.transmit_timer = 0;
    exec_elapsed_time(&p.transmit_timer_gtick);
    return TRUE;
  }
  if (p.request_timer > 0) {
    p.request_timer -= exec_elapsed_time(&p.request_timer_gtick);
    if (p.request_timer > 0) return TRUE;
    ++p.tx_cycle;
    d.poll(p);
  }
  p.request_timer = d.poll_ms;
  exec_elapsed_time(&p.request_timer_gtick);
  return TRUE;
}

namespace {

// ---- Task states ----

void iprframe_state_idle(IPR_PORT& p) {
  rb_clear(p.rx_ctrl);
  {
    IprframeCsLock lock(&p.cs_port);
    if (p.new_ip[0] || p.new_ip[1] || p.sock_main != IPR_SOCKET_NONE || p.sock_backup != IPR_SOCKET_NONE)
      p.task_state = TSKS_RESET;
  }
  if (p.task_state == TSKS_IDLE) {
    if (iprframe_debug()) dbg_printf("\n%se task idle ", drv(p).name);
    iprframe_pause(IPRFRAME_IDLE_SLEEP_MS);
  }
  p.reset_timer = 0;
  exec_elapsed_time(&p.reset_timer_gtick);
}

void iprframe_state_reset(IPR_PORT& p) {
  const IPR_DRIVER& d = drv(p);
  rb_clear(p.rx_ctrl);
  p.skip_lf = FALSE;
  p.tx_cycle = 0;
  // A reset ends whatever was awaited.
  p.request_type = RQT_NULL;
  p.response_timer = 0;
  d.rx_start(p);
  // A port being removed neither resets nor drains its connections: the reset's reads
  // (and a driver's log-in) would connect again a router that is going. The task ends
  // at the end of this cycle.
  if (!p.run) return;
  if (p.sock_main == IPR_SOCKET_NONE) {
    p.task_state = TSKS_IDLE;
    return;
  }
  if (iprframe_debug()) dbg_printf("\n%se task reset ", d.name);
  p.reset_timer += exec_elapsed_time(&p.reset_timer_gtick);
  if (p.reset_timer > d.reset_ms) {
    p.reset_timer = 0;
    if (p.sock_backup != IPR_SOCKET_NONE && p.sock_backup != p.sock_main) TCPIPReset(p.sock_backup);
    TCPIPReset(p.sock_main);
  }
  // Each pass alternates between main and backup; without a backup it stays on main.
  if (p.sock_backup != IPR_SOCKET_NONE) {
    if (p.sock_current != p.sock_main)
      p.sock_current = p.sock_main;
    else if (p.sock_backup != p.sock_main)
      p.sock_current = p.sock_backup;
  }
  if (d.reset) {
    d.reset(p);
    return;
  }
  const LONG drain = d.drain_ms ? d.drain_ms : IPRFRAME_DRAIN_MS;
  if (!iprframe_simulate()) {
    UINT result = iprframe_message_receive(p, drain, TRUE);
    while ((result & IPR_RX_USEFUL) && p.run) result = iprframe_message_receive(p, drain, FALSE);
  }
  p.task_state = TSKS_NORMAL;
}

void state_normal(IPR_PORT& p) {
  if (drv(p).normal) {
    drv(p).normal(p);
    return;
  }
  init_fnc_check(p);
  if (drv(p).tx_check ? drv(p).tx_check(p) : iprframe_tx_request_check(p)) {
    // A line may span calls while its bytes keep coming. The loop ends when the ring is
    // empty, and also when a call brought no byte at all, when the awaited response ran
    // out or when the port is being removed: a line whose end never comes cannot hold
    // the task (its bytes stay in the ring for the next cycle, or go at the reset).
    UINT result = iprframe_message_receive(p, IPRFRAME_RECEIVE_MS, FALSE);
    while ((result & IPR_RX_LEFT) && (result & IPR_RX_BYTES) && p.run && response_left(p) > 0)
      result = iprframe_message_receive(p, IPRFRAME_RECEIVE_MS, FALSE);
    if (iprframe_simulate() && p.request_timer == 0) p.request_timer = drv(p).poll_ms;
  }
}

DWORD iprframe_port_task(void* ptr) {
  IPR_PORT& p = *static_cast<IPR_PORT*>(ptr);
  _cfg_setup_wait(__FILE__, __LINE__);
  p.task_state = TSKS_IDLE;
  drv(p).rx_start(p);
  while (p.run) {
    iprframe_port_setup(p);
    iprframe_new_socket_check(p);
    p.boolSwitchSocket = FALSE;
    if (drv(p).inactive && drv(p).inactive(p)) {
      exec_task_return(p.task_no);
      continue;
    }
    switch (p.task_state) {
      case TSKS_IDLE:
        iprframe_state_idle(p);
        break;
      case TSKS_RESET:
        iprframe_state_reset(p);
        break;
      case TSKS_NORMAL:
        state_normal(p);
        break;
      case TSKS_INACTIVE:
        break;
    }
    if (p.boolSwitchSocket) p.task_state = TSKS_RESET;
    exec_task_return(p.task_no);
  }
  iprframe_port_remove(p);
  return 0;
}

}  // namespace

// ---- Driver-table operations ----

BOOL iprframe_init(IPR_DRIVER_STATE& state) {
  if (state.initialised) return TRUE;
  const WORD ports = std::min<WORD>(state.driver->ports, IPR_PORTS_MAX);
  for (WORD i = 0; i < ports; ++i) {
    IPR_PORT& p = state.port_ctrl[i];
    p.owner = &state;
    p.port = i;
    record_clear(p);
    InitializeCriticalSection(&p.cs_port, 0);
    InitializeCriticalSection(&p.cs_new_bus, 0);
    state.freelist[i] = static_cast<WORD>(ports - 1 - i);
  }
  state.top = ports;
  InitializeCriticalSection(&state.cs, 0);
  state.initialised = TRUE;
  return TRUE;
}

BOOL iprframe_setup(IPR_DRIVER_STATE& state, DWORD device_address1, DWORD device_address2, const char* format,
                    MEMIDX router_index) {
  const IPR_DRIVER& d = *state.driver;
  IprframeCsLock lock(&state.cs);
  IPR_PORT* p = iprframe_port_of_router(state, router_index);
  if (!p) {
    if (state.top == 0) {
      char comment[80];
      MySnprintf(comment, sizeof comment, "%s: no free port for router %d", d.name, router_index);
      REPORT_ERROR(RPT_WARNING, comment);
      return FALSE;
    }
    p = &state.port_ctrl[state.freelist[--state.top]];
    p->router_index = router_index;
    p->ip_port[0] = p->ip_port[1] = d.default_ip_port;
    d.set_ports(*p, format ? format : "");
    // The port channel tells the port this router is reached at.
    comm_router_ipport_note(router_index, static_cast<WORD>(p->ip_port[0]));
    router_info_set(router_index, 0, static_cast<WORD>(p->port + 1));
  }
  {
    // Both addresses change together under the lock the task applies them under.
    IprframeCsLock port_lock(&p->cs_port);
    p->new_ip[0] = device_address1;
    p->new_ip[1] = device_address2;
  }
  if (p->task_no == IPR_TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      p->task_no = task;
      p->run = TRUE;  // before the task starts, so a removal that comes first still ends it
      const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
      if (exec_task_create_ex(task, iprframe_port_task, stack, 1, 0, 0, p, p->port, TRUE, __FILE__, __LINE__) != RET_OK) {
        exec_task_unassign(task);
        p->run = FALSE;
        p->task_no = IPR_TASK_NONE;
      }
    }
  }
  return TRUE;
}

BOOL iprframe_remove(IPR_DRIVER_STATE& state, MEMIDX router_index) {
  IPR_PORT* p = nullptr;
  {
    IprframeCsLock lock(&state.cs);
    p = iprframe_port_of_router(state, router_index);
    if (!p) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return TRUE;
    }
    p->run = FALSE;
    // The task ends itself once it sees `run` off, after the reply wait, connect or
    // pause it is in: told that it is ending, it gives those up at once.
    exec_task_stop_ask(p->task_no);
  }
  while (p->task_no != IPR_TASK_NONE) exec_task_delay(0, IPRFRAME_REMOVE_STEP_MS);
  return TRUE;
}

BOOL iprframe_init_fnc(IPR_DRIVER_STATE& state, PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                       WORD io_event) {
  IPR_PORT* p = iprframe_port_of_router(state, router_index);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (io_event != RIOE_OUTPUT_NEW && (io_event != RIOE_INPUT_NEW || state.driver->outputs_only)) return FALSE;
  const DWORD m[4] = {physical_port, router_index, io_index, io_event};
  _queuePRMBUF_after(m, PRM_BYTES, p->init_fnc_queue.end, &p->init_fnc_queue.start, &p->init_fnc_queue.end, __FILE__,
                     __LINE__);
  return TRUE;
}

void iprframe_take_event(IPR_DRIVER_STATE& state, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                         WORD num_input, const MEMIDX* input_list) {
  IPR_PORT* p = iprframe_port_of_router(state, router_index);
  if (!p) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const IPR_DRIVER& d = *state.driver;
  if (debug_flag[IPR_FLAG_TRACE_CHANGES])
    dbg_printf("\n%s take evt=%d opidx=%d ipidx=%d", d.name, event, output_index,
               num_input && input_list ? input_list[0] : IPRFRAME_NONE);
  if (!d.take(*p, output_index, num_input, input_list)) return;
  p->take_event = TRUE;
  iprframe_arm_response(*p);
  p->request_timer = d.poll_ms;
  exec_elapsed_time(&p->request_timer_gtick);
}

// ---- Services ----

IPR_PORT* iprframe_port_of_router(IPR_DRIVER_STATE& state, MEMIDX router_index) {
  if (router_index == IPRFRAME_NONE) return nullptr;
  const WORD word = router_info_get(router_index, 0, nullptr);
  if (word == 0 || word > state.driver->ports) return nullptr;
  IPR_PORT& p = state.port_ctrl[word - 1];
  return p.router_index == router_index ? &p : nullptr;
}

COMERR iprframe_send(IPR_PORT& port, const char* buffer, WORD length) {
  const IPR_DRIVER& d = drv(port);
  if (iprframe_simulate()) {
    if (iprframe_debug()) dbg_printf("\n%s[%02d]TX: %.*s", d.name, port.port, static_cast<int>(length), buffer);
    return COMERR_OK;
  }
  if (port.sock_current == IPR_SOCKET_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "tx with null socket");
    return COMERR_OK;
  }
  // A send on a closed connection connects it again: a port being removed sends nothing.
  if (!port.run) return COMERR_NOTCONNECTED;
  if (!TCPIP_installed) return COMERR_OK;
  if (iprframe_debug()) dbg_printf("\n%s[%02d]TX: %.*s", d.name, port.port, static_cast<int>(length), buffer);
  WORD sent = length;
  COMERR e = TCPIPSendBuffer(port.sock_current, reinterpret_cast<const BYTE*>(buffer), &sent, SEND_TIMEOUT_MS, FALSE);
  WORD total = sent;
  while (e == COMERR_OK && total < length) {
    WORD more = 0;
    e = TCPIPSendBuffer(port.sock_current, nullptr, &more, SEND_TIMEOUT_MS, FALSE);
    total = static_cast<WORD>(total + more);
    if (more == 0) break;
  }
  if (e != COMERR_OK && iprframe_debug()) dbg_printf("\n%se_message_send: TXERR:%x ", d.name, static_cast<unsigned>(e));
  return e;
}

void iprframe_arm_response(IPR_PORT& port) {
  port.response_timer = drv(port).response_ms;
  exec_elapsed_time(&port.response_timer_gtick);
}

void iprframe_query_done(IPR_PORT& port) {
  port.request_type = RQT_NULL;
  port.request_timer = drv(port).poll_ms;
  exec_elapsed_time(&port.request_timer_gtick);
  port.response_timer = 0;
}

DWORD iprframe_output_report(IPR_PORT& port, MEMIDX output_index, const char* input_name) {
  const IPR_DRIVER& d = drv(port);
  return iprframe_output_update(port.port, port.router_index, output_index, 1, input_name, 0, d.take_timeout_ms,
                                d.take_event);
}

void iprframe_device_name(char* buffer, DWORD number, DWORD level) {
  char digits[12];
  int n = 0;
  int length = 0;
  do {
    digits[n++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  for (int pad = n; pad < 3; ++pad) buffer[length++] = '0';
  while (n > 0) buffer[length++] = digits[--n];
  buffer[length++] = '[';
  do {
    digits[n++] = static_cast<char>('0' + level % 10);
    level /= 10;
  } while (level != 0);
  while (n > 0) buffer[length++] = digits[--n];
  buffer[length++] = ']';
  buffer[length] = '\0';
}

WORD iprframe_ports_from_format(IPR_PORT& port, const char* format) {
  DWORD port1 = 0;
  DWORD port2 = 0;
  const WORD given = extract_ip_port(format, &port1, &port2);
  if ((given & 1) && port1 != 0 && port1 <= 0xFFFF) port.ip_port[0] = port1;
  if ((given & 2) && port2 != 0 && port2 <= 0xFFFF) port.ip_port[1] = port2;
  return given;
}

void iprframe_ports_from_router_variables(IPR_PORT& port) {
  char router_name[22];
  if (router_get_name(port.router_index, router_name, sizeof router_name) == 0) return;
  for (int i = 0; i < 2; ++i) {
    char variable[40];
    char value[16];
    MySnprintf(variable, sizeof variable, "_EQXP%d:%s", i + 1, router_name);
    if (get_variable(0, 2, variable, value, sizeof value) == 0 || !str_numeric(value)) continue;
    const DWORD v = n_atoi(value, sizeof value);
    if (v != 0) port.ip_port[i] = v;
  }
}

void iprframe_led_active(IPR_PORT& port) {
  if (port.comled_handle < 256) comled_update(port.comled_handle, LED_ACTIVE_MS);
}

BOOL iprframe_debug() { return debug_flag[IPR_FLAG_ENET_TRAFFIC] || debug_flag[IPR_FLAG_EQX]; }

// ---- Receive ----

UINT iprframe_scan(IPR_PORT& port) {
  const IPR_DRIVER& d = drv(port);
  IPR_RXBUF& r = port.rx_ctrl;
  UINT result = 0;
  while (r.get2 < r.bytes_in_buffer) {
    const BYTE c = rb_byte(r, static_cast<UINT>(r.get1) + r.get2);
    if (port.skip_lf) {
      port.skip_lf = FALSE;
      if (c == '\n' && r.get2 == 0) {
        update_rxptr(port, 1, __LINE__);
        continue;
      }
    }
    ++r.message_length;
    ++r.get2;
    if (!is_line_end(d, c)) continue;
    const WORD parsed = d.rx_line(port, r, r.get1, r.message_length);
    result |= parsed;
    if ((parsed & IPR_RX_USEFUL) && port.response_timer > 0 && !d.keeps_response) port.response_timer = 0;
    port.skip_lf = d.crlf_one_end && c == '\r';
    update_rxptr(port, r.message_length, __LINE__);
    iprframe_led_active(port);
  }
  return result;
}

UINT iprframe_message_receive(IPR_PORT& port, LONG timeout, BOOL reset) {
  IPR_RXBUF& r = port.rx_ctrl;
  if (reset) {
    rb_clear(r);
    port.skip_lf = FALSE;
  }
  LONG stamp = 0;
  exec_elapsed_time(&stamp);
  LONG elapsed = 0;
  UINT result = 0;
  bool quiet = false;
  // A read on a closed connection connects it again: a port being removed reads nothing.
  while (elapsed < timeout && !(result & IPR_RX_USEFUL) && !quiet && port.run) {
    if (overflow_check(port, timeout, reset)) return 0;
    // Bounded by the end of the buffer and by the free space: unconsumed bytes are
    // never overwritten.
    WORD size = static_cast<WORD>(std::min<UINT>(r.size - r.put, r.size - r.bytes_in_buffer));
    COMERR e = COMERR_NOTCONNECTED;
    if (size == 0) {
      e = COMERR_RCVTIMEOUT;  // a full ring: nothing can be read until lines are consumed
    } else if (port.sock_current != IPR_SOCKET_NONE) {
      // Every read is scanned at once, so the ring never holds unscanned bytes here: the
      // transport may wait (not longer than what is left of the call).
      const DWORD wait = static_cast<DWORD>(std::min<LONG>(static_cast<LONG>(iprframe_transport_wait_ms),
                                                           std::max<LONG>(timeout - elapsed, 1)));
      e = TCPIPReceiveBuffer(port.sock_current, reinterpret_cast<BYTE*>(r.buffer + r.put), &size, wait, FALSE);
    }
    if (e == COMERR_OK && size > 0) {
      r.bytes_in_buffer = static_cast<WORD>(r.bytes_in_buffer + size);
      r.put = static_cast<WORD>((r.put + size) & (r.size - 1u));
      result |= IPR_RX_BYTES;
    } else {
      // Nothing came: the transport waited, or failed (then a short pause, so a broken
      // connection is not retried in a tight loop).
      if (e != COMERR_OK && e != COMERR_RCVTIMEOUT) iprframe_pause(IPRFRAME_ERROR_PAUSE_MS);
      quiet = true;
    }
    result |= scan(port);
    elapsed += exec_elapsed_time(&stamp);
  }
  if (r.bytes_in_buffer) result |= IPR_RX_LEFT;
  if (elapsed >= timeout || quiet) result |= IPR_RX_TIMEOUT;
  return result;
}

UINT iprframe_feed(IPR_PORT& port, const char* data, UINT length) {
  UINT result = 0;
  while (length > 0) {
    if (overflow_check(port, 0, FALSE)) {
      result = 0;
      continue;
    }
    const WORD n = rb_append(port.rx_ctrl, data, static_cast<WORD>(std::min<UINT>(length, 0xFFFF)));
    data += n;
    length -= n;
    result |= IPR_RX_BYTES | scan(port);
  }
  return result;
}

void iprframe_consume(IPR_PORT& port, UINT increment, int line) { update_rxptr(port, increment, line); }

BOOL iprframe_init_fnc_check(IPR_PORT& port) { return init_fnc_check(port); }

MEMIDX iprframe_new_output(IPR_PORT& p) { return iprframe_new_io(p, TRUE); }

MEMIDX iprframe_new_io(IPR_PORT& p, BOOL output) {
  IprframeCsLock lock(&p.cs_new_bus);
  QUEUE_START& q = output ? p.new_bus_queue : p.new_inp_queue;
  if (q.start == 0xFFFF) return IPRFRAME_NONE;
  WORD taken = 0xFFFF;
  if (!_unqueue(&taken, q.start, &q.start, &q.end, __FILE__, __LINE__)) return IPRFRAME_NONE;
  if (output)
    router_output_info_set(taken, 4, 0);
  else
    router_input_info_set(taken, 4, 0);
  return taken;
}

BOOL iprframe_queue_new_io(IPR_PORT& p, BOOL output, MEMIDX io_index) {
  IprframeCsLock lock(&p.cs_new_bus);
  QUEUE_START& q = output ? p.new_bus_queue : p.new_inp_queue;
  if (!_queue_after(io_index, q.end, &q.start, &q.end, __FILE__, __LINE__)) return FALSE;
  const WORD marker = static_cast<WORD>(q.end + 1);
  if (output)
    router_output_info_set(io_index, 4, marker);
  else
    router_input_info_set(io_index, 4, marker);
  return TRUE;
}
