// The K-Frame tally connection: records, set-up and removal, the per-switcher task and
// its states, the requests with their timing, the response and heartbeat timers, the
// receive loop, the settings and the diagnostics.
#include "drivers/switcher/kframe.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_hooks.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "platform/version.h"
#include "queue/queuebm.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "tally/variable.h"

// Runs one task for each K-Frame connection, on a record taken from this fixed array. kframe_setup
// binds a router to a record and starts the task; kframe_pass then moves it from idle through
// reset to normal, where each pass sends a request if one is due and reads the answers. Two
// countdowns in the record steer this: the heartbeat timer spaces the requests, and the response
// timer sends the task back to reset when no answer comes. kframe_remove clears `run`, and the
// task gives its record back itself. kframe_init must come first, since it fills the free list.
KFRM_PORT kframe_port_ctrl[KFRAME_PORTS];
// Time allowed for an answer to an authentication or heartbeat request, in milliseconds. Atomic
// because kframe_variable_hdlr may change it while port tasks read it.
std::atomic<DWORD> kframe_rx_timeout{4000};
std::atomic<DWORD> kframe_tx_delay{50};
// Counters of one byte each, which wrap after 255; they show that an event took place more than
// how often.
BYTE kframe_event[KFRAME_EVENTS];
char kframe_info[KFRAME_INFO_LINES][KFRAME_INFO_SIZE];

namespace {

// Value of task_no for a record without task; kframe_remove waits for it to appear.
constexpr WORD kframe_no_task = 256;
constexpr int kframe_flag_simulate = 47;  // "F - Simulate network"
constexpr DWORD kframe_gap_ms = 50;
constexpr DWORD kframe_read_ms = 20;
constexpr DWORD kframe_idle_ms = 500;
constexpr DWORD kframe_remove_step_ms = 20;
constexpr LONG kframe_heartbeat_ms = 1000;
// Wait before the next request once an answer has come, in place of the one second between
// unanswered steps.
constexpr LONG kframe_answered_ms = 5000;
// Time the connection may go on without a further answer, counted from the last one.
constexpr LONG kframe_response_ms = 240000;
constexpr DWORD kframe_window_ms = 2000;
constexpr DWORD kframe_longest_call = 4;  // a call lasts at most four times its time-out

// Recursive because kframe_remove calls kframe_port_remove with the lock held, and that takes it
// again.
std::recursive_mutex cs_kframe;
// A stack of free record numbers, with kframe_top as its depth; the record released last is handed
// out first.
WORD kframe_freelist[KFRAME_PORTS];
WORD kframe_top = 0;
// Created by the first kframe_setup that needs a record and shared by the pools of all records.
OBTHDL kframe_pool_type = 0;

bool kframe_debug(WORD bit) { return debug_flag[KFRAME_DEBUG_FLAG] && (debug_output_verbosity & bit) != 0; }
// The mask keeps any index inside the array, which needs KFRAME_EVENTS to be a power of two.
void kframe_count(WORD index) { ++kframe_event[index & (KFRAME_EVENTS - 1)]; }
BOOL kframe_client_debug() { return debug_flag[KFRAME_DEBUG_FLAG] && (debug_output_verbosity & 0x20) != 0; }

// In the order of the codes TN_Configuration_Request to TN_OutputTallyMap_Request, since the table
// request step indexes it by the distance from the first code.
const char* const kframe_requests[6] = {
    "Configuration-Request", "EngineeringSourceMap-Request", "LogicalSourceMap-Request",
    "VPEOutputMap-Request", "VPEInputMap-Request", "OutputTallyMap-Request"};

// Printable characters appear as they are and all others as hex in brackets, so a line feed shows
// as [0A].
void kframe_dump(const KFRM_PORT& p, const char* what, const BYTE* bytes, size_t count) {
  if (!kframe_debug(4)) return;
  dbg_printf("\nKFRM[%02d]%s:", p.port, what);
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
      dbg_printf("%c", bytes[i]);
    else
      dbg_printf("[%02X]", bytes[i]);
  }
}

// ---- Sending ----

COMERR kframe_message_send(KFRM_PORT& p, const char* text, int length) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text);
  if (debug_flag[kframe_flag_simulate]) {
    kframe_dump(p, "TX", bytes, length);
    return COMERR_OK;
  }
  const WORD handle = switcher_tcpclient_current(p.client);
  if (handle == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "tx with null socket");
    return COMERR_OK;
  }
  if (!TCPIP_installed) return COMERR_OK;
  kframe_dump(p, "TX", bytes, length);
  int sent = 0;
  // The send call writes back through size how much it took, so a partial send goes on from there.
  while (sent < length) {
    WORD size = static_cast<WORD>(length - sent);
    const COMERR rc = _TCPIPSendBuffer(handle, bytes + sent, &size, 1000, FALSE, __FILE__, __LINE__);
    if (rc != COMERR_OK) {
      if (kframe_debug(0x20)) dbg_printf("\nKFRM_message_send: TXERR:%x ", static_cast<unsigned>(rc));
      kframe_count(0x21);
      return rc;
    }
    sent += size;
  }
  kframe_count(0x20);
  return COMERR_OK;
}

// Reading the elapsed time here restarts the tick, so that the first countdown step does not
// charge the time before the timer was armed.
void kframe_arm_response(KFRM_PORT& p, LONG ms) {
  p.response_timer = ms;
  exec_elapsed_time(&p.response_timer_gtick);
}
void kframe_arm_heartbeat(KFRM_PORT& p, LONG ms) {
  p.heartbeat_timer = ms;
  exec_elapsed_time(&p.heartbeat_timer_gtick);
}

// ---- Record binding ----

WORD kframe_lookup(MEMIDX router) {
  const WORD info = router == 0xFFFF ? 0 : router_info_get(router, 0, nullptr);
  if (info == 0 || info > KFRAME_PORTS) return KFRAME_PORTS;
  const WORD record = static_cast<WORD>(info - 1);
  return kframe_port_ctrl[record].router_index.load() == router ? record : KFRAME_PORTS;
}

// TCP ports: the format's ":main[:backup]", then "_KFRMP1:<router>"/"_KFRMP2:<router>".
void kframe_read_ports(KFRM_PORT& p, const char* format, const char* router_name) {
  bool digit = false;
  // A format without digits cannot hold a port, so the ports already in the record stay as they
  // are.
  for (const char* f = format; f != nullptr && *f != '\0'; ++f) digit = digit || (*f >= '0' && *f <= '9');
  if (digit) {
    DWORD port1 = p.client.ip_port[0], port2 = p.client.ip_port[1];
    if (extract_ip_port(format, &port1, &port2) != 0) {
      p.client.ip_port[0] = port1;
      p.client.ip_port[1] = port2;
    }
  }
  const char* const names[2] = {"_KFRMP1:%s", "_KFRMP2:%s"};
  // The variables are read after the format and win over it. With ":5000:5001" as format and 6001
  // in the second variable, the ports become 5000 and 6001.
  for (int i = 0; i < 2; ++i) {
    char variable[40];
    snprintf(variable, sizeof variable, names[i], router_name);
    char value[513];
    if (get_variable(0, 2, variable, value, sizeof value) == 0 || value[0] == '\0') continue;
    p.client.ip_port[i] = static_cast<DWORD>(atol(value));
  }
}

// Runs at the start of each task pass. A handle is requested only while it still has its unset
// mark (0xFFFF or 8), so a registration that failed is tried again on the next pass and one that
// succeeded is kept.
void kframe_port_setup(KFRM_PORT& p) {
  const MEMIDX router = p.router_index.load();
  if (p.comled_handle == 0xFFFF) {
    const WORD handle =
        _comled_register4(RM_KFRAME, 0, 6000, p.client.ip_addr1, p.client.ip_addr2, router, __FILE__, __LINE__);
    p.comled_handle = handle < COMLED_HANDLES ? handle : 0xFFFF;
  }
  if (p.ctrl_oplist_handle == 8) p.ctrl_oplist_handle = router_ctrl_output_list_register(router);
  if (p.oplist_handle == 8) p.oplist_handle = router_output_list_register(router);
  if (p.iplist_handle == 8) p.iplist_handle = router_input_list_register(router);
}

// The record's end, on its task or, for a record without task, in removal.
void kframe_port_remove(KFRM_PORT& p) {
  const MEMIDX router = p.router_index.load();
  if (p.comled_handle != 0xFFFF) {
    comled_unregister(p.comled_handle);
    p.comled_handle = 0xFFFF;
  }
  // The lists are released with the router they were registered for, so this must come before
  // router_index is cleared below.
  if (router != 0xFFFF) {
    if (p.ctrl_oplist_handle != 8) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, router);
    if (p.oplist_handle != 8) router_output_list_unregister(p.oplist_handle, router);
    if (p.iplist_handle != 8) router_input_list_unregister(p.iplist_handle, router);
  }
  p.ctrl_oplist_handle = p.oplist_handle = p.iplist_handle = 8;
  switcher_tcpclient_close(p.client);
  DWORD node[4];
  // Takes the entries off one by one until the queue is empty or a removal fails; the start marks
  // are then reset in either case.
  while (p.init_fnc_queue.start != 0xFFFF &&
         _unqueuePRMBUF(node, sizeof node, p.init_fnc_queue.start, &p.init_fnc_queue.start, &p.init_fnc_queue.end,
                        __FILE__, __LINE__)) {
  }
  p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
  for (QUEUEBM_START* q : {&p.new_bus_queue, &p.new_inp_queue}) {
    while (q->start != 0xFFFF && __unqueueBM(q, nullptr, q->start, &q->start, &q->end, __FILE__, __LINE__)) {
    }
    queueBM_setup(q);
  }
  // The number goes back on the free list under the same lock as the binding and the pool are
  // cleared, so kframe_setup cannot take the record half released.
  std::lock_guard<std::recursive_mutex> g(cs_kframe);
  if (kframe_top < KFRAME_PORTS) kframe_freelist[kframe_top++] = p.port;
  if (router != 0xFFFF) router_info_set(router, 0, 0);
  p.router_index = 0xFFFF;
  if (p.xml_pool != 0 && kframe_pool_type != 0) object_delete_by_index(kframe_pool_type, p.xml_pool);
  p.xml_pool = 0;
  p.pool = nullptr;
}

// ---- Receive loop ----

UINT kframe_receive(KFRM_PORT& p, DWORD timeout_ms) {
  LONG start = 0;
  exec_elapsed_time(&start);
  kframe_call_start(p);
  KFRAME_CALL& c = p.call;
  DWORD timeout = timeout_ms;
  const DWORD longest = timeout_ms * kframe_longest_call;
  // Arriving data moves the end forward when at most two seconds are left, up to four times the
  // first time-out. With 2000 ms, data at 300 ms moves the end to 4000, data at 1000 ms leaves it,
  // and data at 2100 ms moves it to 6000; 8000 is the limit. With 50 ms the limit of 200 is
  // reached at once.
  const auto extend = [&](DWORD elapsed) {
    if (timeout - elapsed <= kframe_window_ms) timeout = timeout + kframe_window_ms > longest ? longest : timeout + kframe_window_ms;
  };
  COMERR rc = COMERR_OK;
  bool ran_out = true;
  while (static_cast<DWORD>(exec_elapsed_check(start)) < timeout) {
    if (!p.run) {
      ran_out = false;
      break;
    }
    bool got = false;
    const WORD handle = switcher_tcpclient_current(p.client);
    // Collects what is waiting until a read brings nothing or the buffer is full, and scans after
    // that, so a burst is scanned in one go.
    while (p.rx_used < KFRAME_RX_SIZE) {
      WORD count = static_cast<WORD>(KFRAME_RX_SIZE - p.rx_used);
      rc = _TCPIPReceiveBuffer(handle, p.rx_buffer + p.rx_used, &count, switcher_ms(kframe_read_ms), FALSE, __FILE__,
                               __LINE__);
      if (rc != COMERR_OK || count == 0) break;
      kframe_dump(p, "RX", p.rx_buffer + p.rx_used, count);
      p.rx_used = static_cast<WORD>(p.rx_used + count);
      got = true;
      kframe_count(0x30);
      extend(static_cast<DWORD>(exec_elapsed_check(start)));
    }
    // An element still open also keeps the call going without new bytes, so a message cut between
    // two packets can be completed.
    if (c.depth > 0) extend(static_cast<DWORD>(exec_elapsed_check(start)));
    if (rc != COMERR_OK && rc != COMERR_RCVTIMEOUT) {
      // Cycle 8 makes the next due request ask for all tables again, since changes may have been
      // lost with the failed read.
      if (p.task_state.load() == KFRAME_TSKS_NORMAL) p.tx_cycle = 8;
      // Nothing to wait on: the read's time passes all the same.
      switcher_pause(kframe_read_ms);
    }
    // While cycle 8 is pending the bytes stay unscanned in the buffer; scanning resumes once the
    // table requests are out and the cycle has moved on.
    if (p.tx_cycle != 8 && got) kframe_xml_scan(p);
    // A complete set ends the call early, but not in the middle of an element: with c.depth above
    // 0 the loop goes on until that is closed or the time is up.
    if (c.set_complete) {
      if (c.depth == 0) {
        if (kframe_debug(1)) dbg_printf("\nKFRM set_complete");
        ran_out = false;
        break;
      }
      if (kframe_debug(1)) dbg_printf("\nKFRM delay of set_complete");
    }
  }
  UINT result = c.result;
  if ((result & (KFRAME_RX_CLOSED | KFRAME_RX_HEARTBEAT)) != 0) {
    if (p.comled_handle != 0xFFFF) _comled_update(p.comled_handle, 25000, __FILE__, __LINE__);
    // The short wait for this answer is replaced by the long limit of 240 seconds, so the timer
    // keeps running and a later silence still leads to a reset.
    kframe_arm_response(p, kframe_response_ms);
    if (kframe_debug(2)) dbg_printf("\nKframe ComLedUpdate %d (response timer cleared) ", p.comled_handle);
    if (p.task_state.load() == KFRAME_TSKS_NORMAL) kframe_arm_heartbeat(p, kframe_answered_ms);
  }
  if (ran_out && p.run) {
    result |= KFRAME_RX_TIMEOUT;
    kframe_count(0x31);
    if (kframe_debug(2))
      dbg_printf("\nKFRM rx timeout t=%u rxcode=0x%02x retcode=%u bufbytes=%u ", static_cast<unsigned>(timeout),
                 static_cast<unsigned>(rc), result, p.rx_used);
  }
  if (debug_flag[kframe_flag_simulate] && p.task_state.load() == KFRAME_TSKS_NORMAL && p.heartbeat_timer == 0)
    kframe_arm_heartbeat(p, kframe_heartbeat_ms);
  kframe_call_end(p);
  return result;
}

// ---- The task ----

void kframe_pass(KFRM_PORT& p) {
  switch (p.task_state.load()) {
    case KFRAME_TSKS_IDLE:
      kframe_reset_port(p);
      if (switcher_tcpclient_active(p.client)) {
        if (kframe_debug(0x20)) dbg_printf("\nKFRM[%02d]: task reset %d ", p.port, __LINE__);
        p.task_state = KFRAME_TSKS_RESET;
      } else {
        // Without an active client the task looks again every half second instead of spinning.
        switcher_pause(kframe_idle_ms);
      }
      switcher_tcpclient_reset_clear(p.client);
      break;
    case KFRAME_TSKS_RESET:
      kframe_reset_port(p);
      kframe_count(0x10);
      // Cycle 2 is the authentication request, so a new connection starts with it; clearing
      // tally_complete makes the tables be requested after that.
      p.tx_cycle = 2;
      p.tally_complete = 0;
      kframe_status_tables(p);
      if (!switcher_tcpclient_reset(p.client)) {
        p.task_state = KFRAME_TSKS_IDLE;
        break;
      }
      if (!debug_flag[kframe_flag_simulate]) {
        // Reads off answers that are still under way, until a short call brings none, so that they
        // are not taken for replies to the new authentication. Simulation has no such data.
        while (p.run && (kframe_receive(p, kframe_gap_ms) & (KFRAME_RX_CLOSED | KFRAME_RX_HEARTBEAT)) != 0) {
        }
      }
      p.task_state = KFRAME_TSKS_NORMAL;
      break;
    case KFRAME_TSKS_NORMAL:
      kframe_router_pass(p);
      // A false return means the state has just become reset, so there is nothing to wait for.
      if (kframe_tx_request_check(p)) kframe_receive(p, kframe_window_ms);
      break;
    default:
      p.task_state = KFRAME_TSKS_IDLE;
      break;
  }
}

// Addresses are adopted at the top of each pass, which is how a repeated kframe_setup reaches a
// task that is already running.
DWORD kframe_task(void* user) {
  KFRM_PORT& p = *static_cast<KFRM_PORT*>(user);
  const TASKHDL self = p.task_no.load();
  _cfg_setup_wait(__FILE__, __LINE__);
  p.task_state = KFRAME_TSKS_IDLE;
  p.tx_cycle = 0;
  while (p.run) {
    kframe_port_setup(p);
    switcher_tcpclient_adopt(p.client);
    kframe_pass(p);
    if (exec_task_return(self)) return 0;
  }
  kframe_port_remove(p);
  // Cleared after the record has been released, because kframe_remove takes this value as the sign
  // that the removal is complete.
  p.task_no = kframe_no_task;
  exec_task_terminate(self);
}

}  // namespace

// ---- Requests ----

int kframe_auth_request(char* text, size_t size) {
  const char* const* t = kframe_tag_names;
  return snprintf(text, size, "<%s>\n<%s>\n<%s>%s</%s>\n<%s>%s</%s>\n<%s>%s</%s>\n<%s>%s</%s>\n<%s>%s</%s>\n</%s>\n</%s>\n",
                  t[TN_ETP], t[TN_Authentication_Request], t[TN_Protocol], "GV Ethernet Tally", t[TN_Protocol],
                  t[TN_ProtocolVersion], "1.0", t[TN_ProtocolVersion], t[TN_AppName], QMX_1000_model, t[TN_AppName],
                  t[TN_AppVersion], QMX_short_version, t[TN_AppVersion], t[TN_Suite], "All", t[TN_Suite],
                  t[TN_Authentication_Request], t[TN_ETP]);
}

int kframe_table_request(char* text, size_t size, short code) {
  return snprintf(text, size, "<%s>\n<%s/>\n</%s>\n", kframe_tag_names[TN_ETP], kframe_tag_names[code],
                  kframe_tag_names[TN_ETP]);
}

// Counts both timers down and sends at most one step of the request cycle. Returns FALSE only when
// the response timer has run out and the port must be reset; TRUE tells the caller to go on and
// read, whether or not something was sent.
BOOL kframe_tx_request_check(KFRM_PORT& p) {
  if (p.response_timer > 0) {
    p.response_timer -= exec_elapsed_time(&p.response_timer_gtick);
    if (p.response_timer <= 0 && !debug_flag[kframe_flag_simulate]) {
      p.response_timer = 0;
      p.task_state = KFRAME_TSKS_RESET;
      kframe_count(0x11);
      if (kframe_debug(2)) dbg_printf("\nKFRM[%02d]: task reset %d (response timer expired) ", p.port, __LINE__);
      return FALSE;
    }
  }
  // A heartbeat timer that is not running is started first, so the first request goes out one
  // interval later.
  if (p.heartbeat_timer <= 0) {
    kframe_arm_heartbeat(p, kframe_heartbeat_ms);
    return TRUE;
  }
  p.heartbeat_timer -= exec_elapsed_time(&p.heartbeat_timer_gtick);
  if (p.heartbeat_timer > 0) return TRUE;
  // Missing tables turn cycles 3-7 into 8. After a reset the steps are thus 2 (authentication), 8
  // (tables), 1 (heartbeat) and 2 again. Cycles 1 and 2 are left alone, so authentication still
  // gets its turn while tables are missing.
  if ((p.tally_complete & KFRAME_ALL_TABLES) != KFRAME_ALL_TABLES && p.tx_cycle > 2) p.tx_cycle = 8;
  char text[256];
  switch (p.tx_cycle) {
    case 2: {
      const int n = kframe_auth_request(text, sizeof text);
      kframe_message_send(p, text, n);
      kframe_arm_response(p, static_cast<LONG>(kframe_rx_timeout.load()));
      if (kframe_debug(2)) dbg_printf("\nKFRM[%02d]: %s (response timer set) ", p.port, kframe_tag_names[TN_Authentication_Request]);
      break;
    }
    case 8:
      // A port being removed asks for no more tables: each request is a send (a connect
      // again on a connection that is down) and a pause.
      for (short code = TN_Configuration_Request; code <= TN_OutputTallyMap_Request && p.run; ++code) {
        const int n = kframe_table_request(text, sizeof text, code);
        kframe_message_send(p, text, n);
        if (kframe_debug(0x20)) dbg_printf("\nKFRM[%02d]: %s", p.port, kframe_requests[code - TN_Configuration_Request]);
        // Spaces the table requests; no response timer is set here, so one that is already running
        // goes on counting.
        switcher_pause(kframe_gap_ms);
      }
      break;
    case 0: break;
    default: {
      const int n = kframe_table_request(text, sizeof text, TN_Heartbeat_Request);
      kframe_message_send(p, text, n);
      kframe_arm_response(p, static_cast<LONG>(kframe_rx_timeout.load()));
      if (kframe_debug(2)) dbg_printf("\nKFRM[%02d]: %s (response timer set) ", p.port, kframe_tag_names[TN_Heartbeat_Request]);
      break;
    }
  }
  // The mask takes 8 on to 1 and 7 on to 0. With all tables present, cycles 3 to 7 send
  // heartbeats, 0 sends nothing, 1 sends a heartbeat and 2 authenticates again.
  p.tx_cycle = static_cast<WORD>((p.tx_cycle + 1) & 7);
  // One second to the next step; an answer read afterwards stretches this to five.
  kframe_arm_heartbeat(p, kframe_heartbeat_ms);
  return TRUE;
}

UINT kframe_message_receive(KFRM_PORT& p, DWORD timeout_ms) { return kframe_receive(p, timeout_ms); }

WORD kframe_record_of(MEMIDX router_index) { return kframe_lookup(router_index); }

// ---- Driver operations ----

BOOL kframe_init() {
  std::lock_guard<std::recursive_mutex> g(cs_kframe);
  for (WORD r = 0; r < KFRAME_PORTS; ++r) {
    KFRM_PORT& p = kframe_port_ctrl[r];
    p.task_state = KFRAME_TSKS_IDLE;
    kframe_reader_reset(p);
    p.router_index = 0xFFFF;
    p.iplist_handle = p.oplist_handle = p.ctrl_oplist_handle = 8;
    p.comled_handle = 0xFFFF;
    switcher_tcpclient_init(p.client, "KFRM", KFRAME_DEFAULT_PORT, 1000, kframe_client_debug);
    queueBM_setup(&p.new_bus_queue);
    queueBM_setup(&p.new_inp_queue);
    p.init_fnc_queue = QUEUE_START{0xFFFF, 0xFFFF};
    p.port = r;
    p.run = FALSE;
    p.task_no = kframe_no_task;
    p.response_timer = p.heartbeat_timer = 0;
    p.tx_cycle = 0;
    p.xml_pool = 0;
    p.pool = nullptr;
    p.batch_changes = 0;
    p.batches = 0;
    // Filled in reverse, so that the first record taken from the top of the stack is number 0.
    kframe_freelist[r] = static_cast<WORD>(KFRAME_PORTS - 1 - r);
  }
  kframe_top = KFRAME_PORTS;
  memset(kframe_info, 0, sizeof kframe_info);
  return TRUE;
}

// Serves both a new router and one that is already bound. The second case keeps its record, pool
// and task, and takes over the addresses and ports. FALSE means that the router has no name or
// that no record is free.
BOOL kframe_setup(LPORT, DWORD device_address1, DWORD device_address2, const char* format, WORD, DEVIDX device_index,
                  BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  std::lock_guard<std::recursive_mutex> g(cs_kframe);
  char name[21] = "";
  if (router == 0xFFFF || get_router_name(name, sizeof name, router) == 0 || name[0] == '\0') {
    REPORT_ERROR(RPT_SOFTWARE, "Kframe port setup failed (2)");
    return FALSE;
  }
  WORD record = kframe_lookup(router);
  if (record >= KFRAME_PORTS) {
    if (kframe_top == 0) {
      REPORT_ERROR(RPT_SOFTWARE, "Kframe port setup failed (1)");
      return FALSE;
    }
    record = kframe_freelist[--kframe_top];
    KFRM_PORT& p = kframe_port_ctrl[record];
    p.router_index = router;
    p.port = record;
    kframe_reader_reset(p);
    if (kframe_pool_type == 0) kframe_pool_type = object_type_create(1, KFRAME_POOL_SIZE, 2, FALSE);
    char pool_name[2] = {static_cast<char>('0' + record), '\0'};
    p.xml_pool = object_create(kframe_pool_type, pool_name);
    p.pool = static_cast<BYTE*>(object_memory_ptr(kframe_pool_type, p.xml_pool));
    // Defaults are set for a new record only; on a repeated set-up, ports that neither the format
    // nor a variable gives keep their earlier value.
    p.client.ip_port[0] = p.client.ip_port[1] = KFRAME_DEFAULT_PORT;
  }
  KFRM_PORT& p = kframe_port_ctrl[record];
  kframe_read_ports(p, format, name);
  // Both addresses under the client's lock: the task adopts both or neither.
  switcher_tcpclient_address(p.client, device_address1, device_address2);
  // Stored plus one because 0 stands for no record; kframe_lookup undoes this.
  router_info_set(router, 0, static_cast<WORD>(record + 1));
  switcher_hooks.gblnet_startup_event(SWITCHER_GLBEV_DRS, RM_KFRAME, record);
  // Set before the task starts: a removal from here on is never undone.
  p.run = TRUE;
  // If no task can be assigned or created, the record stays bound without one and the result is
  // still TRUE. A later kframe_setup tries to start the task again, and kframe_remove then
  // releases the record directly.
  if (p.task_no.load() == kframe_no_task) {
    const TASKHDL task = exec_task_assign();
    if (task != TASK_NONE) {
      p.task_no = task;
      DWORD stack = 10000;
      if (cfg_hooks.expression_handler_stack != nullptr && cfg_hooks.expression_complexity != nullptr)
        stack += static_cast<DWORD>(*cfg_hooks.expression_handler_stack) * *cfg_hooks.expression_complexity;
      if (exec_task_create_ex(task, kframe_task, stack, 1, 0, 0, &p, record, TRUE, __FILE__, __LINE__) != RET_OK) {
        exec_task_unassign(task);
        p.task_no = kframe_no_task;
      }
    }
  }
  return TRUE;
}

// Clears `run` under the lock and then either releases the record here, if it has no task, or
// leaves that to the task and waits for it. An unknown router is reported but still returns TRUE.
BOOL kframe_remove(LPORT, DEVIDX device_index, BOOL) {
  const MEMIDX router = memidx_from_devidx(device_index);
  KFRM_PORT* port = nullptr;
  {
    std::lock_guard<std::recursive_mutex> g(cs_kframe);
    const WORD record = kframe_lookup(router);
    if (record >= KFRAME_PORTS) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return TRUE;
    }
    port = &kframe_port_ctrl[record];
    port->run = FALSE;
    if (port->task_no.load() == kframe_no_task) {
      kframe_port_remove(*port);
      return TRUE;
    }
    // The task ends itself once it sees `run` off: told that it is ending, it gives up
    // the reply wait, connect or pause it is in at once.
    exec_task_stop_ask(port->task_no.load());
  }
  // Waits with the lock released, because the ending task needs it in kframe_port_remove. After
  // KFRAME_REMOVE_WAIT_MS the wait is given up with a warning; `run` stays off, so the task still
  // releases its record when it gets there.
  for (DWORD waited = 0; port->task_no.load() != kframe_no_task; waited += kframe_remove_step_ms) {
    if (waited >= KFRAME_REMOVE_WAIT_MS) {
      REPORT_ERROR(RPT_WARNING, "Kframe task did not end");
      break;
    }
    switcher_pause(kframe_remove_step_ms);
  }
  return TRUE;
}

// Reads a list of name=value; pairs and skips names it does not know. For
// "rx_time=3000;tx_delay=20;" the first pass sets 3000 and moves on by 13 characters to the second
// pair.
void kframe_variable_hdlr(SYSVAR_TYPE type, const char* text) {
  if (type != SV_KFRAME_PARM || text == nullptr) return;
  const char* at = text;
  while (*at != '\0') {
    char name[101] = "";
    char value[101] = "";
    int used = 0;
    const UINT n = my_sscanf(at, "%100s=%100s;%n", name, value, &used);
    if (n < 2) break;
    if (strcasecmp(name, "rx_time") == 0 || strcasecmp(name, "RxTime") == 0) {
      const long v = atol(value);
      // Values below 100 are ignored, and the line after this one then publishes the time-out
      // still in force.
      if (v >= 100) kframe_rx_timeout = static_cast<DWORD>(v);
      exec_hooks.glbvar_printf("_READVAR_KFRAME_RXTMO", "%u", static_cast<unsigned>(kframe_rx_timeout.load()));
    } else if (strcasecmp(name, "tx_delay") == 0 || strcasecmp(name, "TxDelay") == 0) {
      kframe_tx_delay = static_cast<DWORD>(atol(value));
      exec_hooks.glbvar_printf("_READVAR_KFRAME_TXDEL", "%u", static_cast<unsigned>(kframe_tx_delay.load()));
    }
    if (used <= 0) break;  // no ";" after the pair: the list ends
    at += used;
  }
}

void kframe_event_clear() { memset(kframe_event, 0, sizeof kframe_event); }

// Lists the numbers of the events that have a count, sixteen to a line, and not the counts
// themselves.
void kframe_event_dump() {
  dbg_printf("\nKframe events (non-zero) ");
  int shown = 0;
  for (int i = 0; i < KFRAME_EVENTS; ++i) {
    if (kframe_event[i] == 0) continue;
    if (shown++ % 16 == 0) dbg_printf("\n");
    dbg_printf("0x%02x ", i);
  }
}

// Prints the lines that hold text, each with its index; kframe_init empties them all.
void kframe_info_dump() {
  dbg_printf("\nKframe events (non-zero) ");
  for (int i = 0; i < KFRAME_INFO_LINES; ++i)
    if (kframe_info[i][0] != '\0') dbg_printf("\n%02d: %s ", i, kframe_info[i]);
}

const DRIVER_DESC kframe_driver = {
    .name = "KFRAME",
    .event_clear = kframe_event_clear,
    .event_dump = kframe_event_dump,
    .info_dump = kframe_info_dump,
};
