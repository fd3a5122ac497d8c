// Sony SBE application layer (see sbeappl.h).
#include "drivers/layered/sbeappl.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "comm/comled.h"
#include "drivers/layered/layered_time.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/tally.h"

namespace {

constexpr LONG TX_RETRY_MS = 2000;
// Counts the first send as well. The send sets the count to 1, expiries after 2 and 4 seconds
// raise it to 2 and 3 and resend, and the expiry after 6 seconds makes it 4, which resets the port
// instead.
constexpr WORD TX_TRANSMITS_MAX = 3;
constexpr LONG TBLREQ_DELAY_MS = 3000;
// Wait for the first table data after a request. Each table report that arrives cuts the remaining
// wait to TBLRUN_QUIET_MS, so processing starts once reports have paused for that long.
constexpr LONG TBLRUN_FIRST_MS = 5000;
constexpr LONG TBLRUN_QUIET_MS = 500;
constexpr LONG RX_WATCHDOG_MS = 5000;
constexpr LONG HB_INTERVAL_MS = 3000;
constexpr LONG BG_INTERVAL_MS = 1000;
constexpr DWORD NEWIO_WAIT_MS = 250;
constexpr DWORD SBEAPPL_REMOVE_STEP_MS = 20;
constexpr WORD REQUEST_BYTES = 12;
// List cursor handles below this value are live. This value or more means no cursor is registered.
constexpr WORD SBEAPPL_CURSOR_NONE = 8;
constexpr WORD IPLIST_SCAN = 20;
constexpr WORD PREFS_SIZE = 240;
constexpr WORD SBEAPPL_NAME_CHARS = 20;

// Stack of unused port numbers, with SBEPorttop as its depth. Pushes and pops after SBEa_init are
// made under SBEt_lock(4), which is separate from the per-port locks taken with the port number.
WORD SBEPortfreelist[SBE_PORTS];
WORD SBEPorttop = 0;

bool sbeappl_trace(WORD bits) { return sbe_trace(bits); }

// The modulo keeps the index inside the array. The counters are bytes, so they roll over from 255
// to 0.
void event_count(WORD n) { ++SBEa_event[n % SBE_EVENTS]; }

// Time since the stamp was last used. Callers rely on the stamp moving to the present on each
// call: they add or subtract the result on every pass, and a call whose result is dropped simply
// restarts the measurement.
LONG elapsed(LONG* stamp) { return exec_elapsed_time(stamp); }

DWORD SBEa_task(void* ptr);

// Puts a port record into its unowned state. It overwrites handles and queue ends without
// releasing them, so it may be called only at start-up or on a port just taken from the free list,
// after port_remove has let those resources go.
void port_init(WORD port) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  a.device_info[0] = a.device_info[1] = SBE_DEVICE_INFO{0, 256};
  a.router_index = 0xFFFF;
  a.task_no = SBE_TASK_NONE;
  a.run = FALSE;
  a.comled_handle = 0xFFFF;
  a._tx_queue.start = a._tx_queue.end = 0xFFFF;
  a._tx_ack_queue.start = a._tx_ack_queue.end = 0xFFFF;
  a._tx_table_request_loc = 0xFFFF;
  a._tx_transmits = 0;
  a._tx_timer = a._tx_gtick = a._rx_timer = a._rx_gtick = 0;
  a._hb_timer = a._hb_gtick = 0;
  a._hb_interval = HB_INTERVAL_MS;
  a._tblreq_timer = a._tblreq_gtick = a._tblrun_timer = a._tblrun_gtick = 0;
  a._bg_timer = a._bg_gtick = 0;
  a._bg_interval = BG_INTERVAL_MS;
  a.port_state = SBES_IDLE;
  a.iplist_handle = SBEAPPL_CURSOR_NONE;
  a.iplist_firstcall = TRUE;
  a.iplist_enable = FALSE;
  a.short_name = SNT_DESCR;
  a.long_name = SNT_ALIAS;
  // -1 means no alias channel is chosen yet; the first usable alias record received then picks
  // one, unless a preference has set it.
  a.alias_channel = -1;
  a.device_type_reply_sent = FALSE;
  SBEd_port_init(port);
}

// Drops nodes from the head until the queue is empty. The caller must hold the queue lock. A
// failed removal ends the loop, so a bad node cannot make it spin.
void queue_empty(QUEUE_START& q) {
  while (q.start != 0xFFFF && _unqueuePRMBUF(nullptr, 0, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
  }
}

// Info word `w` of an output or input; when 0, the I/O is queued for set-up and the
// word read again after a short wait.
WORD bound_word(WORD port, MEMIDX io, BOOL output, WORD w) {
  WORD value = 0;
  for (int pass = 0; pass < 2; ++pass) {
    if (output) router_output_info_get(io, w, &value);
    else router_input_info_get(io, w, &value);
    // The second pass returns whatever it read, so an I/O that stays unbound costs one
    // NEWIO_WAIT_MS pause and gives 0. Callers must treat 0 as not set up before they subtract one
    // from it.
    if (value != 0 || pass == 1) break;
    _SBEd_newio_process_request(port, io, output, __FILE__, __LINE__);
    layered_pause(NEWIO_WAIT_MS);
  }
  return value;
}

// Runs on every reset of the port, not just the first. The handle checks keep the communication
// indicator and the input list cursor from being registered a second time; port_remove releases
// both.
BOOL port_setup(WORD port, DWORD ip_address, DWORD id) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  SBEt_lock(port);
  const BOOL ok = SBEt_setup(port, ip_address, id);
  if (a.comled_handle == 0xFFFF)
    a.comled_handle = _comled_register4(RM_SONY_SBE, 0, 1000, ip_address, ip_address,
                                        devidx_from_memidx(a.router_index), __FILE__, __LINE__);
  if (a.iplist_handle >= SBEAPPL_CURSOR_NONE) a.iplist_handle = router_input_list_register(a.router_index);
  SBEt_unlock(port);
  return ok;
}

void port_remove(WORD port) {
  if (port >= SBE_PORTS) return;
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  SBEd_remove(port);
  SBEt_lock(port);
  // Copied while the port is locked, because the task number is still needed after the port's
  // resources have been released.
  const TASKHDL task = a.task_no;
  if (a.iplist_handle < SBEAPPL_CURSOR_NONE) router_input_list_unregister(a.iplist_handle, a.router_index);
  a.iplist_handle = SBEAPPL_CURSOR_NONE;
  if (a.comled_handle != 0xFFFF) comled_unregister(a.comled_handle);
  a.comled_handle = 0xFFFF;
  SBEa_tx_clear(port);
  SBEt_remove(port);
  // Clears the port number stored with the router, so SBEa_port_of stops resolving it. This has to
  // come before router_index is forgotten on the next line.
  if (a.router_index != 0xFFFF) router_info_set(a.router_index, 0, 0);
  a.router_index = 0xFFFF;
  SBEt_unlock(port);
  SBEt_lock(4);
  SBEPortfreelist[SBEPorttop++] = port;
  SBEt_unlock(4);
  if (task != SBE_TASK_NONE && task < 256) exec_task_unassign(task);
  // Cleared as the last step because SBEa_remove polls this field and returns to its caller as
  // soon as it reads SBE_TASK_NONE.
  a.task_no = SBE_TASK_NONE;
}

}  // namespace

tag_SBEa_port_ctrl SBEa_port_ctrl[SBE_PORTS];
BYTE SBEa_event[SBE_EVENTS];
SBERXBUFCTL SBEa_rx_ctrl[SBE_PORTS];

// ---- Driver-table operations ----

BOOL SBEa_init() {
  SBEt_init();
  SBEd_init();
  SBEPorttop = 0;
  // Pushed in descending order, so the first router to be set up pops port 0, the next port 1, and
  // so on.
  for (WORD i = 0; i < SBE_PORTS; ++i) SBEPortfreelist[SBEPorttop++] = static_cast<WORD>(SBE_PORTS - 1 - i);
  for (WORD port = 0; port < SBE_PORTS; ++port) port_init(port);
  memset(SBEa_event, 0, sizeof SBEa_event);
  return TRUE;
}

// Tries name type 0 and falls back to type 1 when that is empty. The result is an empty string
// when neither exists, which callers test for. The size must be at least 1, since the terminator
// is written first.
void SBEa_io_name(MEMIDX router, MEMIDX io, BOOL output, char* name, WORD size) {
  name[0] = '\0';
  for (const WORD type : {WORD{0}, WORD{1}}) {
    if (output) get_router_output_name(router, name, static_cast<WORD>(size - 1), type, io);
    else get_router_input_name(router, name, static_cast<WORD>(size - 1), type, io);
    if (name[0]) return;
  }
}

// Router info word 0 holds the port number plus one, so that 0 can mean no port: a word of 1 gives
// port 0. Anything out of range gives SBE_PORTS, which callers test as the failure value.
WORD SBEa_port_of(MEMIDX router_index) {
  if (router_index == 0xFFFF) return SBE_PORTS;
  WORD info = 0;
  router_info_get(router_index, 0, &info);
  return info >= 1 && info <= SBE_PORTS ? static_cast<WORD>(info - 1) : SBE_PORTS;
}

// Binds a router to a port and starts its task. A router that already has a port keeps it and only
// has its address record replaced; the running task notices the change and reconnects. TRUE is
// returned even if no task could be started, and a later call for the same router tries again
// because task_no is still SBE_TASK_NONE.
BOOL SBEa_setup(LPORT, DWORD device_address1, DWORD device_address2, const char*, WORD, DEVIDX device_index, BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  SBEt_lock(4);
  WORD port = SBE_PORTS;
  for (WORD p = 0; p < SBE_PORTS; ++p)
    if (SBEa_port_ctrl[p].router_index == router) port = p;
  if (port == SBE_PORTS) {
    if (SBEPorttop == 0) {
      // A fifth router finds no port: the four port records stay as they are.
      SBEt_unlock(4);
      REPORT_ERROR(RPT_WARNING, "SBE: no free port for another router");
      return FALSE;
    }
    port = SBEPortfreelist[--SBEPorttop];
    port_init(port);
    SBEa_port_ctrl[port].router_index = router;
    // Stored plus one, the form SBEa_port_of decodes. Later callbacks carry only the router index
    // and find their port through this word.
    router_info_set(router, 0, static_cast<WORD>(port + 1));
  }
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  a.device_info[0] = SBE_DEVICE_INFO{device_address1, device_address2};
  if (a.task_no == SBE_TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      a.task_no = task;
      // Must be on before the task is created, since the task removes its port as soon as it finds
      // this flag off.
      a.run = TRUE;
      if (exec_task_create_ex(task, SBEa_task, 10000, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)),
                              port, TRUE, __FILE__, __LINE__) != RET_OK) {
        exec_task_unassign(task);
        a.task_no = SBE_TASK_NONE;
      }
    }
  }
  SBEt_unlock(4);
  return TRUE;
}

// Asks the port's task to end and blocks until it has cleaned up. The task itself does the
// releasing in port_remove, so the port's resources are not pulled away while it is using them.
BOOL SBEa_remove(LPORT, DEVIDX device_index, BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  SBEt_lock(4);
  WORD port = SBE_PORTS;
  // Free ports carry router index 0xFFFF, so an unknown router must not be allowed to match one of
  // them.
  for (WORD p = 0; p < SBE_PORTS; ++p)
    if (SBEa_port_ctrl[p].router_index == router && router != 0xFFFF) port = p;
  if (port < SBE_PORTS) {
    SBEa_port_ctrl[port].run = FALSE;
    // The task ends itself once it sees `run` off, after the receive wait or connect
    // it is in: told that it is ending, it gives those up at once.
    exec_task_stop_ask(SBEa_port_ctrl[port].task_no);
  }
  // The lock has to be released before the wait below: the ending task takes the same lock to give
  // its port back, and would never finish if it were still held here.
  SBEt_unlock(4);
  if (port == SBE_PORTS) return TRUE;
  while (SBEa_port_ctrl[port].task_no != SBE_TASK_NONE) Sleep(layered_ms(SBEAPPL_REMOVE_STEP_MS));
  return TRUE;
}

BOOL SBEa_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  const WORD port = SBEa_port_of(router_index);
  if (port >= SBE_PORTS) return TRUE;
  char name[SBEAPPL_NAME_CHARS + 1];
  switch (io_event) {
    case RIOE_OUTPUT_NEW: {
      SBEa_io_name(router_index, io_index, TRUE, name, sizeof name);
      if (name[0]) {
        // The class comes from the start of the name, tested in the order confirm, physical,
        // tally, with plain named as the default. SBEa_request_take later reads these bits to
        // choose the kind of take. An empty tally prefix is skipped because a zero-length
        // comparison would match every name.
        WORD bit = SBE_IO_NAMED;
        if (name[0] == SBEd_confirm_bus_prefix) bit = SBE_IO_CONFIRM;
        else if (name[0] == SBEd_physical_io_prefix) bit = SBE_IO_PHYSICAL;
        else if (SBEd_tally_bus_prefix[0] && strncmp(name, SBEd_tally_bus_prefix, strlen(SBEd_tally_bus_prefix)) == 0)
          bit = SBE_IO_TALLY;
        router_output_info_bitset(io_index, 0, bit, bit);
      }
      _SBEd_newio_process_request(port, io_index, TRUE, __FILE__, __LINE__);
      break;
    }
    case 6:
    case 8:
    case 10:
    case 12:
      SBEa_io_name(router_index, io_index, FALSE, name, sizeof name);
      if (name[0]) _SBEd_newio_process_request(port, io_index, FALSE, __FILE__, __LINE__);
      break;
    case RIOE_INPUT_NEW: {
      SBEa_io_name(router_index, io_index, FALSE, name, sizeof name);
      if (name[0]) {
        const WORD bit = name[0] == SBEd_physical_io_prefix ? SBE_IO_PHYSICAL : SBE_IO_NAMED;
        router_input_info_bitset(io_index, 0, bit, bit);
      }
      _SBEd_newio_process_request(port, io_index, FALSE, __FILE__, __LINE__);
      break;
    }
    case RIOE_PREFS:
      SBEa_router_prefs_process(port);
      break;
    default:
      break;
  }
  return TRUE;
}

// Queues a take and returns without waiting for it to be sent. Only the first entry of the input
// list is used. FALSE is returned in one case, when the port is not ready, and then nothing has
// been queued; an empty list counts as done.
BOOL SBEa_take(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
               MEMIDX* input_list) {
  if (event != CTE_REQUEST) return TRUE;
  const WORD port = SBEa_port_of(router_index);
  if (port >= SBE_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "Take aborted, o/p not set up");
    return TRUE;
  }
  if (!SBEd_ready(port)) return FALSE;
  if (list_length == 0 || !input_list) return TRUE;
  SBEa_request_take(port, output_index, input_list[0]);
  return TRUE;
}

// ---- Requests ----

BOOL SBEa_tx_request(WORD port, DWORD code, DWORD info1, DWORD info2) {
  if (port >= SBE_PORTS) return FALSE;
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  const DWORD request[3] = {code, info1, info2};
  queuePRMBUF_lock();
  const BOOL ok = _queuePRMBUF_after(request, REQUEST_BYTES, a._tx_queue.end, &a._tx_queue.start, &a._tx_queue.end,
                                     __FILE__, __LINE__);
  // The append has just made the new node the queue's end, so this records where the table request
  // sits. It must happen under the same lock, before another append can move the end.
  if (ok && code == SBER_TABLES) a._tx_table_request_loc = a._tx_queue.end;
  queuePRMBUF_unlock();
  if (sbeappl_trace(0x10)) dbg_printf("\nSBE: request %u (%u,%u) ", code, info1, info2);
  return ok;
}

void SBEa_request_tables(WORD port) { SBEa_tx_request(port, SBER_TABLES, 0, 0); }
void SBEa_request_device_type_reply(WORD port) { SBEa_tx_request(port, SBER_DEVICE_TYPE, 0, 0); }
void SBEa_request_heartbeat(WORD port) { SBEa_tx_request(port, SBER_HEARTBEAT, 0, 0); }

void SBEa_request_take(WORD port, MEMIDX output_index, MEMIDX input_index) {
  WORD info = 0;
  router_output_info_get(output_index, 0, &info);
  // The physical flag is tested first, so an output that carries both flags is taken as physical.
  const DWORD code = (info & SBE_IO_PHYSICAL) ? SBER_TAKE_PHYSICAL : (info & SBE_IO_CONFIRM) ? SBER_TAKE_CONFIRM : SBER_TAKE;
  SBEa_tx_request(port, code, output_index, input_index);
}

void _SBEa_request_description(WORD port, MEMIDX io_index, BOOL output, const char*, int) {
  WORD info = 0;
  router_input_info_get(io_index, 0, &info);
  if (!output && (info & SBE_IO_PHYSICAL)) return;
  SBEa_tx_request(port, SBER_DESCRIPTION, io_index, output ? 1 : 0);
}

// Walks the links with no data buffer, purely to count nodes. Callers choose between requests
// still to be sent and those sent but not acknowledged. An unknown port counts as empty.
WORD SBEa_tx_count(WORD port, BOOL acknowledge_queue) {
  if (port >= SBE_PORTS) return 0;
  const QUEUE_START& q = acknowledge_queue ? SBEa_port_ctrl[port]._tx_ack_queue : SBEa_port_ctrl[port]._tx_queue;
  WORD n = 0;
  queuePRMBUF_lock();
  for (WORD node = q.start; node != 0xFFFF && n < 0xFFFF; node = queuePRMBUF_forward(nullptr, 0, node)) ++n;
  queuePRMBUF_unlock();
  return n;
}

// ---- Transmit ----

void SBEa_tx_clear(WORD port) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  queuePRMBUF_lock();
  queue_empty(a._tx_queue);
  queue_empty(a._tx_ack_queue);
  a._tx_table_request_loc = 0xFFFF;
  queuePRMBUF_unlock();
  a._tx_transmits = 0;
  a._tx_timer = 0;
  elapsed(&a._tx_gtick);
}

// Retires the oldest unacknowledged request. Acknowledgements are matched by order alone, so the
// acknowledge queue must stay in the order of sending.
void SBEa_tx_finished(WORD port) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  queuePRMBUF_lock();
  if (a._tx_ack_queue.start != 0xFFFF) {
    // The node is about to be freed, so a stored location that refers to it is forgotten first.
    if (a._tx_ack_queue.start == a._tx_table_request_loc) a._tx_table_request_loc = 0xFFFF;
    _unqueuePRMBUF(nullptr, 0, a._tx_ack_queue.start, &a._tx_ack_queue.start, &a._tx_ack_queue.end, __FILE__,
                   __LINE__);
  }
  queuePRMBUF_unlock();
  a._tx_timer = 0;
  elapsed(&a._tx_gtick);
}

// Called when table data arrives, which proves the request was served even if no acknowledgement
// was seen. With no table request pending it does nothing, so the second and later reports of a
// table are harmless here.
void SBEa_tx_table_request_finished(WORD port, BOOL) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  queuePRMBUF_lock();
  const WORD node = a._tx_table_request_loc;
  if (node == 0xFFFF) {
    queuePRMBUF_unlock();
    return;
  }
  // The pending table request sits in one of the two queues.
  BOOL in_ack = FALSE;
  for (WORD n = a._tx_ack_queue.start; n != 0xFFFF; n = queuePRMBUF_forward(nullptr, 0, n))
    if (n == node) in_ack = TRUE;
  // Removal rewrites the start and end of the queue it is given, so it must be given the queue
  // that really holds the node.
  QUEUE_START& q = in_ack ? a._tx_ack_queue : a._tx_queue;
  _unqueuePRMBUF(nullptr, 0, node, &q.start, &q.end, __FILE__, __LINE__);
  a._tx_table_request_loc = 0xFFFF;
  queuePRMBUF_unlock();
  a._tx_timer = 0;
  elapsed(&a._tx_gtick);
}

// Handles one chance to transmit and sends at most one request. An expired timer resends the
// oldest unacknowledged request; otherwise the next waiting request is sent, even while earlier
// ones are still unacknowledged.
void SBEa_tx_execute(WORD port) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  DWORD request[3] = {0, 0, 0};
  BOOL chosen = FALSE;
  if (a._tx_timer != 0) {
    a._tx_timer -= elapsed(&a._tx_gtick);
    if (a._tx_timer <= 0) {
      a._tx_timer = 0;
      ++a._tx_transmits;
      if (a._tx_transmits > TX_TRANSMITS_MAX) {
        a._tx_transmits = 0;
        // The task acts on this state on its next pass: it resets the port and empties both
        // queues, so the unanswered requests are dropped, not carried into the new connection.
        a.port_state = SBES_START;
        event_count(1);
        if (sbeappl_trace(0x10)) dbg_printf("\nSBE: request not acknowledged: reset ");
        return;
      }
      queuePRMBUF_lock();
      if (a._tx_ack_queue.start == 0xFFFF) {
        queuePRMBUF_unlock();
        REPORT_ERROR(RPT_SOFTWARE, "");
        a._tx_transmits = 0;
      } else {
        // Copies the head's data without unlinking it, so the request stays queued for its
        // acknowledgement or for another retry.
        queuePRMBUF_forward(request, sizeof request, a._tx_ack_queue.start);
        queuePRMBUF_unlock();
        chosen = TRUE;
        a._tx_timer = layered_ms(TX_RETRY_MS);
        elapsed(&a._tx_gtick);
        event_count(2);
      }
    }
  }
  if (!chosen) {
    queuePRMBUF_lock();
    if (a._tx_queue.start != 0xFFFF) {
      const WORD node = a._tx_queue.start;
      // The node moves to the acknowledge queue before it is sent, so it is already there when the
      // reply comes. Moving the same node keeps a stored table request location valid.
      queuePRMBUF_unlink(request, sizeof request, node, &a._tx_queue.start, &a._tx_queue.end);
      queuePRMBUF_link_after(node, a._tx_ack_queue.end, &a._tx_ack_queue.start, &a._tx_ack_queue.end);
      chosen = TRUE;
      // A timer that is already running belongs to an earlier request and is not extended by this
      // one. Only a send with no timer running starts it and sets the transmit count to 1.
      if (a._tx_timer == 0) {
        a._tx_timer = layered_ms(TX_RETRY_MS);
        elapsed(&a._tx_gtick);
        a._tx_transmits = 1;
      }
    }
    queuePRMBUF_unlock();
  }
  if (!chosen) return;
  BOOL ok = FALSE;
  switch (request[0]) {
    case SBER_TABLES:
      ok = SBEt_tx_table_request(port);
      break;
    case SBER_DESCRIPTION:
      ok = SBEa_execute_description(port, static_cast<MEMIDX>(request[1]), request[2] != 0);
      break;
    case SBER_TAKE:
      ok = SBEa_execute_take(port, 0, static_cast<MEMIDX>(request[1]), static_cast<MEMIDX>(request[2]), __LINE__);
      break;
    case SBER_TAKE_PHYSICAL:
      ok = SBEa_execute_take(port, 2, static_cast<MEMIDX>(request[1]), static_cast<MEMIDX>(request[2]), __LINE__);
      break;
    case SBER_TAKE_CONFIRM:
      ok = SBEa_execute_take(port, 1, static_cast<MEMIDX>(request[1]), static_cast<MEMIDX>(request[2]), __LINE__);
      break;
    case SBER_HEARTBEAT:
      ok = SBEt_tx_heartbeat(port, FALSE);
      break;
    case SBER_DEVICE_TYPE:
      ok = SBEt_tx_device_type_reply(port);
      break;
    default:
      break;
  }
  if (!ok) {
    REPORT_ERROR(RPT_WARNING, "message TX failed, message aborted ");
    if (debug_flag[SBE_DEBUG_FLAG]) dbg_printf("msg=%u ", request[0]);
    SBEa_tx_finished(port);
  }
}

// A negative acknowledgement retires the request just as a positive one does, so a refused request
// is not sent again.
void SBEa_TransportEvent(WORD port, BYTE msg_type) {
  if (port >= SBE_PORTS) return;
  if (msg_type == SBEM_DP) SBEa_tx_execute(port);
  else if (msg_type == SBEM_AK || msg_type == SBEM_NK) SBEa_tx_finished(port);
}

BOOL SBEa_execute_description(WORD port, MEMIDX io_index, BOOL output) {
  if (output) return FALSE;
  WORD info0 = 0;
  router_input_info_get(io_index, 0, &info0);
  if (info0 & SBE_IO_PHYSICAL) return FALSE;
  // Info word 1 holds the zero-based index plus one, with 0 for unknown. A word of 8 therefore
  // asks for the description of index 7.
  const WORD word1 = bound_word(port, io_index, FALSE, 1);
  if (word1 == 0) {
    REPORT_ERROR(RPT_WARNING, "req-desc: xptidx unknown");
    return FALSE;
  }
  return SBEt_tx_description_request(port, FALSE, static_cast<WORD>(word1 - 1));
}

// Types 0 and 1 find the source by the input's name, and differ only in the flag passed to
// SBEt_tx_take. Type 2 uses the physical numbers stored with the output and the input instead.
// FALSE means nothing was sent, which makes SBEa_tx_execute report the failure.
BOOL SBEa_execute_take(WORD port, WORD take_type, MEMIDX output_index, MEMIDX input_index, int) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  if (take_type == 0 || take_type == 1) {
    const WORD word1 = bound_word(port, output_index, TRUE, 1);
    if (word1 == 0) {
      REPORT_ERROR(RPT_WARNING, "SBE output not set up");
      return FALSE;
    }
    WORD word2 = 0;
    router_output_info_get(output_index, 2, &word2);
    if (word2 == 0) return FALSE;
    char name[SBEAPPL_NAME_CHARS + 1];
    SBEa_io_name(a.router_index, input_index, FALSE, name, sizeof name);
    if (!name[0]) {
      REPORT_ERROR(RPT_SOFTWARE, "SBE input not found ");
      if (debug_flag[SBE_DEBUG_FLAG]) dbg_printf(" (ipidx=%d) ", input_index);
      return FALSE;
    }
    SONY_XPT_TABLE_INDEX src = 0;
    if (!SBEd_src_find2(port, name, &src, __FILE__, __LINE__)) return FALSE;
    event_count(3);
    return SBEt_tx_take(port, take_type == 0, static_cast<WORD>(word1 - 1), src, static_cast<BYTE>(word2 - 1));
  }
  if (take_type == 2) {
    const WORD out4 = bound_word(port, output_index, TRUE, 4);
    const WORD in4 = bound_word(port, input_index, FALSE, 4);
    WORD out2 = 0;
    router_output_info_get(output_index, 2, &out2);
    // Words hold the 1-based physical numbers (and level number) plus one.
    if (out4 < 2 || in4 < 2 || out2 < 2) {
      REPORT_ERROR(RPT_SOFTWARE, "SBE physical take error");
      return FALSE;
    }
    // Two steps lead from the stored word to the number sent. A word of 6 is physical number 5,
    // and 4 goes into the message. The check above for values below 2 keeps both subtractions from
    // wrapping.
    const WORD out_number = static_cast<WORD>(out4 - 1);
    const WORD in_number = static_cast<WORD>(in4 - 1);
    const WORD level_number = static_cast<WORD>(out2 - 1);
    const BOOL sent = SBEt_tx_take(port, FALSE, static_cast<WORD>(out_number - 1), static_cast<WORD>(in_number - 1),
                                   static_cast<BYTE>(level_number - 1));
    // This is the one take type that writes the router's crosspoint here, straight after sending
    // and without waiting for a report. Tallies are recalculated only if the write reports
    // success.
    if (sent && _router_write_inputs(a.router_index, output_index, TRUE, FALSE, 1, &input_index, __FILE__, __LINE__))
      _tally_calc_post(1, __FILE__, __LINE__);
    event_count(4);
    return sent;
  }
  REPORT_ERROR(RPT_SOFTWARE, "");
  return FALSE;
}

// ---- Timed event ----

void SBEa_TimedEvent(WORD port, WORD, BOOL received) {
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  if (a._tblrun_timer > 0) {
    a._tblrun_timer -= elapsed(&a._tblrun_gtick);
    if (a._tblrun_timer <= 0) {
      a._tblrun_timer = 0;
      if (sbeappl_trace(0x10)) dbg_printf("\nSBE: tables done: do memproc ");
      SBEd_memory_process_request(port);
    }
    // Keeps the request timer's stamp current while tables are being collected, so that this time
    // is not charged to it afterwards.
    elapsed(&a._tblreq_gtick);
  } else if (a._tblreq_timer > 0) {
    a._tblreq_timer -= elapsed(&a._tblreq_gtick);
    if (a._tblreq_timer <= 0) {
      if (sbeappl_trace(0x10)) dbg_printf("\nSBE: tblreqtim <= 0: req tables ");
      SBEa_request_tables(port);
      a._tblreq_timer = 0;
      // Starts the collection window. With no reports, processing runs 5 seconds after this point;
      // with the last report at 1.2 seconds it runs at about 1.7 seconds.
      a._tblrun_timer = layered_ms(TBLRUN_FIRST_MS);
      elapsed(&a._tblrun_gtick);
    }
  } else if (a._tx_queue.start == 0xFFFF && a._tx_ack_queue.start == 0xFFFF) {
    a._bg_timer += elapsed(&a._bg_gtick);
    if (a._bg_timer >= static_cast<LONG>(layered_ms(static_cast<DWORD>(a._bg_interval)))) {
      a._bg_timer = 0;
      // The heartbeat is checked only on background ticks. With the default intervals of 1000 and
      // 3000 ms it takes about every third tick, and the other ticks are free for name requests.
      a._hb_timer += elapsed(&a._hb_gtick);
      if (a._hb_timer >= static_cast<LONG>(layered_ms(static_cast<DWORD>(a._hb_interval)))) {
        a._hb_timer = 0;
        SBEa_request_heartbeat(port);
      } else if (a.iplist_enable && a.iplist_handle < SBEAPPL_CURSOR_NONE) {
        // Skips physical inputs, looking at no more than IPLIST_SCAN entries per tick, and stops
        // after one description request. The cursor keeps its place between ticks; at the end of
        // the list it is set to start over on the next tick.
        for (WORD n = 0; n < IPLIST_SCAN; ++n) {
          const MEMIDX input = router_input_list_scan(a.iplist_handle, a.router_index, a.iplist_firstcall);
          a.iplist_firstcall = FALSE;
          if (input == 0xFFFF) {
            a.iplist_firstcall = TRUE;
            break;
          }
          WORD info = 0;
          router_input_info_get(input, 0, &info);
          if (!(info & SBE_IO_PHYSICAL)) {
            _SBEa_request_description(port, input, FALSE, __FILE__, __LINE__);
            break;
          }
        }
      }
    }
  } else {
    // The port is busy transmitting, so the time that passes does not count towards the background
    // interval.
    elapsed(&a._bg_gtick);
  }
  if (received) {
    elapsed(&a._rx_gtick);
    a._rx_timer = 0;
  } else {
    a._rx_timer += elapsed(&a._rx_gtick);
    // Only received messages clear this timer. A connection that stays silent for the whole period
    // is restarted, even if sending still appears to work.
    if (a._rx_timer >= static_cast<LONG>(layered_ms(RX_WATCHDOG_MS))) {
      if (sbeappl_trace(0)) dbg_printf("\nSBE: Rx timeout ");
      a.port_state = SBES_START;
      a._rx_timer = 0;
      event_count(5);
    }
  }
}

// ---- Receive ----

namespace {

// A name field of at most `limit` bytes as text (up to its first NUL).
void name_text(const BYTE* p, int length, int limit, char* out, size_t size) {
  int n = 0;
  while (n < length && n < limit && static_cast<size_t>(n) + 1 < size && p[n]) {
    out[n] = static_cast<char>(p[n]);
    ++n;
  }
  out[n] = '\0';
}

WORD be16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

// Each record is four bytes: a level mask, the low byte of the destination, the two high nibbles,
// and the low byte of the source. Bytes 01 05 12 34 give levels 01, destination 0x105 (261) and
// source 0x234 (564). A trailing partial record is ignored.
void process_xpt(WORD port, BOOL physical, const BYTE* p, int length) {
  BOOL changed = FALSE;
  for (int i = 0; i + 4 <= length; i += 4) {
    const BYTE levels = p[i];
    const WORD d = static_cast<WORD>(p[i + 1] | (p[i + 2] & 0xF0) << 4);
    const WORD s = static_cast<WORD>(p[i + 3] | (p[i + 2] & 0x0F) << 8);
    // Both numbers are 1-based in the message, so 0 names nothing. Skipping it also keeps the
    // subtraction in the logical case from wrapping.
    if (d == 0 || s == 0) continue;
    if (sbeappl_trace(0x01)) dbg_printf("\nSBE: xpt %s d=%u s=%u lvl=%02x ", physical ? "phys" : "log", d, s, levels);
    changed |= physical ? SBEd_router_output_update3(port, d, s, levels)
                        : SBEd_router_output_update2(port, static_cast<WORD>(d - 1), static_cast<WORD>(s - 1), levels);
  }
  // Changes are gathered over the whole message, so many crosspoints cause a single tally
  // recalculation.
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
}

}  // namespace

// Dispatches a message on its two command bytes, joined into one number. Message lengths are
// checked before fields are read, and short or unknown messages are dropped. The return value is 0
// in every case.
int SBEa_RxProcess(WORD port, BYTE fadr, BYTE cc1, BYTE cc2, BYTE* ptr, int length, BOOL) {
  if (port >= SBE_PORTS || !ptr || length < 0) return 0;
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  char name[96];
  switch (cc1 * 256 + cc2) {
    case 0x0100:
    case 0x0900:
      if (fadr == 1) process_xpt(port, cc1 == 0x01, ptr, length);
      break;
    case 0x0300:
      // The reply is requested once per connection. The flag is set when the request is queued and
      // cleared again when the port is reset.
      if (length >= 2 && ptr[0] == 0x1F && ptr[1] == 0xFF && !a.device_type_reply_sent) {
        SBEa_request_device_type_reply(port);
        a.device_type_reply_sent = TRUE;
      }
      break;
    case 0x0400:
    case 0x0C04: {
      // The second form has one extra leading byte. With 10 bytes of that form, the 16-bit word is
      // taken from bytes 1 and 2 and the remaining 7 bytes are passed on as data.
      const int skip = cc1 == 0x04 ? 0 : 1;
      if (length < skip + 2) break;
      SBEa_tx_table_request_finished(port, FALSE);
      SBEd_memory_report(port, cc1 == 0x04 ? 0 : 1, be16(ptr + skip), ptr + skip + 2,
                         static_cast<DWORD>(length - skip - 2));
      // Every report restarts the short quiet period, so table processing is put off until the
      // reports stop.
      a._tblrun_timer = layered_ms(TBLRUN_QUIET_MS);
      elapsed(&a._tblrun_gtick);
      break;
    }
    case 0x0C19: {
      if (length < 4) break;
      const BYTE count = ptr[0];
      if (count > 9) {
        REPORT_ERROR(RPT_WARNING, "");
        break;
      }
      const WORD index = be16(ptr + 2);
      name_text(ptr + 4, length - 4, 81, name, sizeof name);
      if (index != 0)
        for (BYTE n = 0; n < count; ++n) SBEa_process_name(port, ptr[1] & 1, static_cast<WORD>(index - 1), name);
      break;
    }
    case 0x0C1B: {
      if (length < 7) break;
      const WORD index = be16(ptr + 5);
      name_text(ptr + 7, length - 7, 81, name, sizeof name);
      if (index != 0) SBEa_process_name(port, ptr[4] & 1, static_cast<WORD>(index - 1), name);
      break;
    }
    // After two leading bytes come records of 22 bytes: an output flag in byte 2, type bits in
    // byte 3, a 1-based index in bytes 4 and 5, and a 16-byte name. An incomplete record ends the
    // loop, but those before it have already been applied.
    case 0x0C31: {
      int at = 2;
      while (at < length) {
        if (length - at < 22) {
          REPORT_ERROR(RPT_WARNING, "");
          break;
        }
        const BYTE* r = ptr + at;
        const BOOL output = (r[2] & 0x80) != 0;
        const BYTE types = r[3];
        const WORD index = be16(r + 4);
        name_text(r + 6, 16, 16, name, sizeof name);
        if ((types & 1) && index != 0) SBEa_process_name(port, output, static_cast<WORD>(index - 1), name);
        // Type bit 0 marks a description, and bits 1 to 7 mark alias channels 0 to 6. A type byte
        // of 0x05 thus carries a description and an alias for channel 1.
        for (int ch = 0; ch < 7; ++ch) {
          const BOOL set = (types & (1u << (ch + 1))) != 0;
          // With no channel chosen, the first non-empty alias fixes it for the records that
          // follow. The choice is not undone by a reconnect.
          if (a.alias_channel == -1 && set && name[0]) {
            a.alias_channel = static_cast<signed char>(ch);
            if (sbeappl_trace(0x100)) dbg_printf("\nSBE: alias channel=%d ", ch);
          }
          if (a.alias_channel == ch && set && index != 0)
            SBEa_process_alias(port, output, static_cast<WORD>(index - 1), name);
        }
        at += 22;
      }
      break;
    }
    default:
      break;
  }
  return 0;
}

namespace {

BOOL apply_name(WORD port, BOOL output, WORD index, const char* name, BYTE kind) {
  const tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  // Bit 1 stands for the short name and bit 2 for the long name. By default a description gives 1
  // and an alias gives 2. If both names are set to use descriptions, a description gives 3 and an
  // alias gives 0, which is ignored.
  const BYTE typemap = static_cast<BYTE>((a.short_name == kind ? 1 : 0) | (a.long_name == kind ? 2 : 0));
  if (typemap == 0) return FALSE;
  const BOOL changed = output ? SBEd_set_router_output_name1(port, index, name, typemap)
                              : SBEd_set_router_input_name1(port, index, name, typemap);
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
  return changed;
}

}  // namespace

BOOL SBEa_process_name(WORD port, BOOL output, WORD index, const char* name) {
  return apply_name(port, output, index, name, SNT_DESCR);
}

BOOL SBEa_process_alias(WORD port, BOOL output, WORD index, const char* name) {
  return apply_name(port, output, index, name, SNT_ALIAS);
}

// ---- Preferences ----

namespace {

BYTE name_kind(const char* value, BOOL* ok) {
  *ok = TRUE;
  // The first two words match on their beginning, so "description" is accepted as well. "none"
  // must match in full, and case does not matter in any of them.
  if (strncasecmp(value, "desc", 4) == 0) return SNT_DESCR;
  if (strncasecmp(value, "alias", 5) == 0) return SNT_ALIAS;
  if (strcasecmp(value, "none") == 0) return SNT_NONE;
  *ok = FALSE;
  return SNT_NONE;
}

BOOL number_of(const char* value, LONG* number) {
  char* end = nullptr;
  const long v = strtol(value, &end, 10);
  // Rejects text with no digits and text with anything after the number, so "500x" is not read as
  // 500.
  if (end == value || *end) return FALSE;
  *number = static_cast<LONG>(v);
  return TRUE;
}

}  // namespace

// Parses settings such as "BgTime=500; HbTime=2000". Spaces are dropped, and keys and values are
// cut to 19 characters. Parsing stops at the first entry with a missing key, equals sign or value.
// Settings that the text does not mention, or that are out of range, keep their present values.
void SBEa_router_prefs_apply(WORD port, const char* text) {
  if (port >= SBE_PORTS || !text) return;
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    char key[20];
    char value[20];
    size_t k = 0;
    while (*p && *p != '=' && *p != ';') {
      if (k + 1 < sizeof key && *p != ' ') key[k++] = *p;
      ++p;
    }
    key[k] = '\0';
    if (*p != '=') break;
    ++p;
    size_t v = 0;
    while (*p && *p != ';') {
      if (v + 1 < sizeof value && *p != ' ') value[v++] = *p;
      ++p;
    }
    value[v] = '\0';
    if (!key[0] || !value[0]) break;
    // Must be decided before the separator is skipped, because the loop ends on it after this
    // entry has been applied.
    const BOOL last = *p != ';';
    if (!last) ++p;
    LONG number = 0;
    BOOL ok = TRUE;
    if (strcmp(key, "BgNameReq") == 0) {
      if (strcasecmp(value, "on") == 0 || strcasecmp(value, "enable") == 0) a.iplist_enable = TRUE;
      else if (strcasecmp(value, "off") == 0 || strcasecmp(value, "disable") == 0) a.iplist_enable = FALSE;
      else REPORT_ERROR(RPT_WARNING, "");
    } else if (strcmp(key, "BgTime") == 0) {
      if (number_of(value, &number) && number >= 101 && number <= 9999) a._bg_interval = number;
    } else if (strcmp(key, "HbTime") == 0) {
      if (number_of(value, &number) && number >= 101 && number <= 9999) {
        a._hb_interval = number;
        if (sbeappl_trace(0)) dbg_printf("\nSBE: Heartbeat interval %d mS ", static_cast<int>(number));
      }
    } else if (strcmp(key, "ShortName") == 0 || strcmp(key, "LongName") == 0) {
      const BYTE kind = name_kind(value, &ok);
      if (!ok) REPORT_ERROR(RPT_WARNING, "");
      else if (key[0] == 'S') a.short_name = kind;
      else a.long_name = kind;
    } else if (strcmp(key, "AliasChnl") == 0) {
      // Setting a number turns off the automatic choice made on receipt. Received records only
      // offer channels 0 to 6, so 7 matches none of them and no alias is applied.
      if (number_of(value, &number) && number >= 0 && number <= 7) {
        a.alias_channel = static_cast<signed char>(number);
        if (sbeappl_trace(0)) dbg_printf("\nSBE: alias channel=%d ", static_cast<int>(number));
      }
    } else if (strcmp(key, "TlyPfx") == 0) {
      SBEd_set_tally_bus_prefix(port, value);
      if (sbeappl_trace(0)) dbg_printf("\nSBE: Tally bus name prefix is now %s", SBEd_tally_bus_prefix);
    } else {
      REPORT_ERROR(RPT_WARNING, "unknown keyword");
    }
    if (last) break;
  }
  // Heartbeats are sent only on background ticks, so a longer background interval would delay
  // them. BgTime=4000 with the default heartbeat of 3000 becomes 3000. The check comes after the
  // loop so that the order of the settings does not matter.
  if (a._bg_interval > a._hb_interval) a._bg_interval = a._hb_interval;
}

void SBEa_router_prefs_process(WORD port) {
  if (port >= SBE_PORTS || SBEa_port_ctrl[port].router_index == 0xFFFF) return;
  char text[PREFS_SIZE + 1] = "";
  router_prefs_retrieve(SBEa_port_ctrl[port].router_index, text, PREFS_SIZE);
  text[PREFS_SIZE] = '\0';
  SBEa_router_prefs_apply(port, text);
}

// ---- Task ----

namespace {

// One task per port, with the port number carried in the pointer value itself. It sets the port
// up, then loops between resetting and receiving until run is turned off, and releases the port on
// its way out.
DWORD SBEa_task(void* ptr) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (port >= SBE_PORTS) return 0;
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[port];
  SBERXBUFCTL& rx = SBEa_rx_ctrl[port];
  SBEd_setup(port, a.router_index);
  a._tx_timer = a._rx_timer = a._hb_timer = a._bg_timer = a._tblreq_timer = a._tblrun_timer = 0;
  for (LONG* stamp : {&a._tx_gtick, &a._rx_gtick, &a._hb_gtick, &a._bg_gtick, &a._tblreq_gtick, &a._tblrun_gtick})
    elapsed(stamp);
  // Applied before the first connection, so the intervals and name settings are in place when the
  // first messages arrive.
  SBEa_router_prefs_process(port);
  a.port_state = SBES_IDLE;
  for (;;) {
    if (!a.run) {
      port_remove(port);
      if (debug_flag[SBE_DEBUG_FLAG]) dbg_printf("\nThread %s exited ", "SBEa_task");
      return 0;
    }
    switch (a.port_state) {
      case SBES_IDLE:
      case SBES_START:
        // Both states lead through the same full reset. Queued requests are dropped, the
        // connection is set up again, and a fresh table request is scheduled.
        SBEd_reset(port);
        SBEa_tx_clear(port);
        // Record 0 is what SBEa_setup asked for and record 1 is what the connection uses. Copying
        // it before the set-up lets the receive state detect a later change by comparing the two.
        a.device_info[1] = a.device_info[0];
        port_setup(port, a.device_info[1].ip_address, a.device_info[1].id);
        a.port_state = SBES_RX;
        a.device_type_reply_sent = FALSE;
        rx.state = SBER_IDLE;
        // Only ever lengthens the wait: a table request already due later than this keeps its
        // time.
        if (a._tblreq_timer < static_cast<LONG>(layered_ms(TBLREQ_DELAY_MS))) {
          a._tblreq_timer = layered_ms(TBLREQ_DELAY_MS);
          elapsed(&a._tblreq_gtick);
        }
        elapsed(&a._rx_gtick);
        a._rx_timer = 0;
        event_count(6);
        break;
      case SBES_RX: {
        if (memcmp(&a.device_info[0], &a.device_info[1], sizeof a.device_info[0]) != 0) {
          a.port_state = SBES_START;
          break;
        }
        // The receive call also drives sending, since the transport calls SBEa_TransportEvent from
        // here when data may go out or an acknowledgement arrives.
        const COMERR r = SBEt_get_message(port, &rx, SBEa_RxProcess, SBEa_TransportEvent);
        if (r == COMERR_OK) {
          if (a.comled_handle != 0xFFFF) comled_update(a.comled_handle, 1000);
          SBEa_TimedEvent(port, 0, TRUE);
        } else if (r == COMERR_RCVTIMEOUT) {
          SBEa_TimedEvent(port, 0, FALSE);
        } else if (r == COMERR_CONNTIMEOUT || r == 0x100000) {
          a.port_state = SBES_IDLE;
        }
        break;
      }
      default:
        a.port_state = SBES_IDLE;
        break;
    }
    exec_task_return(a.task_no);
  }
}

}  // namespace
