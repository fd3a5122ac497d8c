// Changeover of an A/B pair (see xover.h).
#include "panel/xover.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_private.h"
#include "comm/serial/comasync.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/zovir.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "panel/xover_watchdog.h"
#include "panel/zez_port.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "statdev/statdev_changeover.h"
#include "tally/tally.h"

// Decides whether this unit of an A/B pair is active or standing by, and starts or stops its
// devices to match. Controller reports reach xover_update, which packs them into two bytes;
// xover_check compares these with the last ones acted on and calls _xover_execute, which chooses
// by mode between _xover_active and _xover_backup. Those set xover_active_status and work on the
// devices through xover_ops. The active query reads the same atomics and the cached partner answer
// without a lock. A simulation byte can take the place of the port data, and a timed simulation
// and the master state each have their own mutex.
std::atomic<WORD> xover_port_data{static_cast<WORD>(XPD2_ABSENT) << 8};
// Bit 0x01 turns the simulation on, and bit 0x20 is the active flag it shows.
std::atomic<BYTE> XoverPortData2test{0};
// The port bytes of the last change acted on, not simply the last ones read.
BYTE OldXoverPortData1 = 0, OldXoverPortData2 = 0;
// A value of 0, 1 or 2 overrides what a controller report says in xover_update; any other value,
// such as the initial -1, lets the report stand.
std::atomic<int> qmx_vur_detect_state{-1};
std::atomic<WORD> xover_qmx_type{QMXT_IDLE}, xover_qmx_mode{QMXM_IDLE};
std::atomic<WORD> xover_active_status{XAS_UNKNOWN}, xover_default_active_status{XAS_UNKNOWN};
// One bit for each of two users that must agree. Starting at 0x02 means the second has agreed
// already, so user 1 alone completes the pair.
std::atomic<BYTE> xover_toggle_flag_user{0x02};
std::atomic<BYTE> XoverToggleFlags{0};
std::atomic<short> xover_delay_timer{0};
std::atomic<BOOL> xover_check_permission{FALSE};
BYTE xover_event[4];
BOOL xover_master = FALSE;
// The partner test of the queries: the unit network's last answer, refreshed by every
// set-up check and every pass of the check task (xover_partner_refresh).
static std::atomic<bool> xover_partner_seen{false};
void (*xover_call_observer)(const char* line) = nullptr;

namespace {

BOOL no_partner(WORD) { return FALSE; }
void nothing() {}
void calc_post(WORD origin) { _tally_calc_post(origin, __FILE__, __LINE__); }

// Simulation state (simulation lock) and master state (master lock).
std::mutex sim_lock;
WORD xover_simulate = XSIM_OFF;
LONG xover_simulate_timer = 0;
LONG xover_simulate_stamp = 0;
std::mutex master_lock;
LONG master_accumulator = 0;
LONG master_stamp = 0;

constexpr WORD kAnyNode = 56;

void byte_pair(WORD word, BYTE& d1, BYTE& d2) {
  d1 = static_cast<BYTE>(word & 0xFF);
  d2 = static_cast<BYTE>(word >> 8);
}

// Changes the upper nibbles of both bytes by compare-and-swap; f gets and returns the
// two bytes.
template <class F>
void change_port_data(F f) {
  // On a failed exchange old is reloaded and f runs again on the new bytes, so f must do nothing
  // but compute its two results.
  WORD old = xover_port_data.load();
  for (;;) {
    BYTE d1, d2;
    byte_pair(old, d1, d2);
    BYTE n1 = d1, n2 = d2;
    f(n1, n2);
    // The lower nibbles are put back from the old bytes, so f may assign whole bytes: 0x73 with f
    // writing 0x50 becomes 0x53.
    n1 = static_cast<BYTE>((n1 & 0xF0) | (d1 & 0x0F));
    n2 = static_cast<BYTE>((n2 & 0xF0) | (d2 & 0x0F));
    const WORD next = static_cast<WORD>(n1 | (n2 << 8));
    if (xover_port_data.compare_exchange_weak(old, next)) return;
  }
}

bool simulating() { return (XoverPortData2test.load() & 0x01) != 0; }

// The port data as the queries and decisions see them (one read).
void snapshot(BYTE& d1, BYTE& d2) {
  // Under simulation the first byte is a constant and the second holds just the simulated active
  // bit, so real reports have no effect on the decisions. Otherwise a single load ensures that
  // both bytes come from the same update.
  const BYTE test = XoverPortData2test.load();
  if (test & 0x01) {
    d1 = 0x70;
    d2 = static_cast<BYTE>(test & 0x20);
    return;
  }
  byte_pair(xover_port_data.load(), d1, d2);
}


void trace_xsts(BYTE d1, BYTE d2) { dbg_printf("xsts=%02x,%02x,%02x ", xover_mode, d1, d2); }

// A PD record of the changeover: "~ZERERED\0~ZERERED\0<name>\0<value>\0".
void save_record(const char* name, int value) {
  char message[64];
  // The zero arguments put terminators inside the text, so the length must come from snprintf's
  // count and not from strlen. "MST" with 1 gives 23, and one more for the final terminator makes
  // 24.
  const int n = std::snprintf(message, sizeof message, "~ZERERED%c~ZERERED%c%s%c%d", 0, 0, name, 0, value);
  if (n <= 0) return;
  (xover_ops.record_store)(COMM_MSGTYPE_PD, message, static_cast<WORD>(n + 1), 2, __FILE__, __LINE__);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Any other character counts as 0, so a malformed key yields a wrong number rather than an
  // error.
  return 0;
}
DWORD hex32(const char* p) {
  DWORD v = 0;
  // Exactly 8 characters are read, highest digit first, without looking for a terminator;
  // "00000012" gives 18.
  for (int i = 0; i < 8; ++i) v = (v << 4) | static_cast<DWORD>(hex_digit(p[i]));
  return v;
}

// Every router whose address key and format exist and that belongs to this unit (or is
// a networked router read by it): f(index, key, format, local).
template <class F>
void for_each_unit_router(F f) {
  const char mine = router_key_char(exec_hooks.my_interface_no());
  for (WORD r = 0; array_scan2(atp_router, &r); ++r) {
    // The key holds the unit character, one hex digit for the port and two 8-digit hex numbers at
    // offsets 2 and 10. Both buffers belong to this pass, so f must not keep the pointers.
    char key[20] = "";
    char format[16] = "";
    if (get_router_address(key, sizeof key, r) == 0 || get_router_comm_format(r, format, sizeof format) == 0) continue;
    const bool local = key[0] == mine;
    if (!local && !xover_ops.comm_network_router3(r, TRUE)) continue;
    f(static_cast<MEMIDX>(r), key, format, local);
  }
}

}  // namespace

// The default partner test answers no, and without a partner the active query says active in every
// known mode unless the simulation is on.
const XOVER_OPS xover_ops_default = {
    .vidiru_partner = no_partner,
    .vidiru_wapi_user_refresh_request = nothing,
    .comm_device_restart = comm_device_restart,
    .comm_device_shutdown = comm_device_shutdown,
    .comm_network_router3 = comm_network_router3,
    .router_outputs_reset = router_outputs_reset,
    .router_outputs_clear = router_outputs_clear,
    .router_is_virtual = router_is_virtual,
    .router_control_task_shutdown = router_control_task_shutdown,
    .router_control_task_restart = router_control_task_restart,
    .statdev_shutdown = statdev_shutdown,
    .statdev_restart = statdev_restart,
    .dio5311_shutdown = dio5311_shutdown,
    .dio5311_restart = dio5311_restart,
    .zovir_restart = zovir_restart,
    .comled_cancel = comled_cancel,
    .tally_calc_post = calc_post,
    .cfg_setup_wait_start = cfg_setup_wait_start,
    .cfg_setup_wait_end = cfg_setup_wait_end,
    .set_grace_period = set_grace_period,
    .record_store = _cfg_store,
    .set_virtual_ip = set_virtual_ip,
    .port_read = AyncPortRead,
    .debug_vur_report = debug_vur_report,
};
XOVER_OPS xover_ops = xover_ops_default;

BOOL xover_init() {
  // The controller goes back to "not reported", with the present bit cleared and the absent bit
  // set in one exchange. The active status, the master flag and the simulation byte are left
  // alone, so a caller that wants those fresh must reset them too.
  xover_toggle_flag_user = 0x02;
  XoverToggleFlags = 0;
  change_port_data([](BYTE& d1, BYTE& d2) {
    d1 = static_cast<BYTE>(d1 & ~XPD1_PRESENT);
    d2 = static_cast<BYTE>(d2 | XPD2_ABSENT);
  });
  xover_delay_timer = 0;
  {
    std::lock_guard<std::mutex> hold(sim_lock);
    xover_simulate = XSIM_OFF;
    xover_simulate_timer = 0;
  }
  xover_watchdog_init();
  return TRUE;
}

void xover_init_step() { xover_init(); }
void xover_master_event_post(WORD event) { xover_master_event(event); }

// ---- Controller reports ----

void xover_update(BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready, BOOL remote_ready, int line) {
  const int state = qmx_vur_detect_state.load();
  const BYTE first = static_cast<BYTE>(XPD1_PRESENT | (fault ? XPD1_FAULT : 0) | (remote_ready ? XPD1_REMOTE_READY : 0) |
                                       (local_ready ? XPD1_LOCAL_READY : 0));
  char which = 'c';
  // A detected state of 0 or 1 decides the active bit itself, 0 being active, whatever the active
  // argument says. Only here does the unit get a type of A or B.
  if (state == 0 || state == 1) {
    which = 'a';
    const BYTE second =
        static_cast<BYTE>((manual ? XPD2_MANUAL : 0) | (local_b ? XPD2_SIDE_B : 0) | (state == 0 ? XPD2_ACTIVE : 0));
    change_port_data([&](BYTE& d1, BYTE& d2) {
      d1 = first;
      d2 = second;
    });
    // The side comes from local_b, and xover_qmx_a_or_b_text shows it; the other two branches set
    // a type for which that text is empty.
    xover_qmx_type = local_b ? QMXT_B : QMXT_A;
  } else if (state == 2) {
    which = 'b';
    change_port_data([](BYTE& d1, BYTE& d2) {
      d1 = 0;
      d2 = XPD2_ABSENT;
    });
    xover_qmx_type = QMXT_NOACO;
    xover_qmx_mode = QMXM_N;
  } else {
    const BYTE second =
        static_cast<BYTE>((manual ? XPD2_MANUAL : 0) | (local_b ? XPD2_SIDE_B : 0) | (active ? XPD2_ACTIVE : 0));
    change_port_data([&](BYTE& d1, BYTE& d2) {
      d1 = first;
      d2 = second;
    });
    xover_qmx_type = QMXT_NOACO;
  }
  // State 2 has set its own mode above, so the report's active flag is used only for the other
  // cases.
  if (which != 'b') xover_qmx_mode = active ? QMXM_A : QMXM_B;
  if (debug_flag[14]) {
    BYTE d1, d2;
    byte_pair(xover_port_data.load(), d1, d2);
    dbg_printf("\n%s-%d(%c) f=%d m=%d act=%d b=%d lr=%d rr=%d xp1=%x xp2=%x", "xover_update", line, which, fault ? 1 : 0,
               manual ? 1 : 0, active ? 1 : 0, local_b ? 1 : 0, local_ready ? 1 : 0, remote_ready ? 1 : 0, d1, d2);
  }
}

int xover_read_state() {
  // The state bits are read only when the first port gives the expected answer. The result is 0 to
  // 3, or -1, which xover_update treats as nothing detected.
  if (xover_ops.port_read(12, 0x8D) != 0x88) return -1;
  return xover_ops.port_read(12, 0x90) & 3;
}

// ---- Queries ----

namespace {

// The rare paths (trace, bad mode) are kept out of line and reached by tail calls, so
// the common path is a leaf that saves no registers.
[[gnu::noinline, gnu::cold]] BOOL active_query_bad_mode() {
  REPORT_ERROR(RPT_FATAL, "");
  return FALSE;
}
[[gnu::noinline, gnu::cold]] BOOL active_query_traced(WORD status, int answer) {
  dbg_printf("\nxover_local_active sts=%d ", status);
  if (answer < 0) return active_query_bad_mode();
  return answer ? TRUE : FALSE;
}

// The query as every driver asks it before a transmission (no simulation count-down):
// one read each of the simulation byte, the port data, the partner test and the status.
// Kept inline in each query, since it runs on every transmission.
__attribute__((always_inline)) inline BOOL active_query() {
  const BYTE test = XoverPortData2test.load();
  // These start values serve the simulation and match what snapshot gives; the real port data
  // replaces them otherwise.
  BYTE d1 = 0x70, d2 = static_cast<BYTE>(test & 0x20);
  if (!(test & 0x01)) {
    const WORD data = xover_port_data.load();
    d1 = static_cast<BYTE>(data & 0xFF);
    d2 = static_cast<BYTE>(data >> 8);
  }
  // The simulation implies a partner. Without that, a unit on its own would answer active at once
  // and a simulated standby could never show.
  const bool with_partner = (test & 0x01) || xover_partner_seen.load(std::memory_order_relaxed);
  const WORD status = xover_active_status.load();
  const bool unhealthy = (d1 & XPD1_FAULT) || !(d1 & XPD1_PRESENT) || (d2 & XPD2_ABSENT);
  int answer;  // 1 active, 0 standby, -1 unknown mode
  switch (xover_mode) {
    case XOM_DISABLE:
    case XOM_FAIL_OFF:
      // A status already decided wins over the port data here, so the controller's health matters
      // only while the status is unknown. With a partner, an unknown status and a fault, the
      // answer is standby.
      if (!with_partner || status == XAS_ACTIVE)
        answer = 1;
      else if (status == XAS_INACTIVE || unhealthy)
        answer = 0;
      else
        answer = (d2 & XPD2_ACTIVE) ? 1 : 0;
      break;
    case XOM_FAIL_ON:
      // Here a bad controller wins even over a status of XAS_INACTIVE: the same fault that gives
      // standby in the modes above gives active.
      if (!with_partner || unhealthy || status == XAS_ACTIVE)
        answer = 1;
      else if (status == XAS_INACTIVE)
        answer = 0;
      else
        answer = (d2 & XPD2_ACTIVE) ? 1 : 0;
      break;
    case XOM_HOLD:
      // The port data plays no part in hold mode. Only a partner together with a decided standby
      // gives 0, so an unknown status counts as active.
      answer = (!with_partner || status != XAS_INACTIVE) ? 1 : 0;
      break;
    default:
      answer = -1;
      break;
  }
  if (debug_flag[14]) [[unlikely]]
    return active_query_traced(status, answer);
  if (answer < 0) [[unlikely]]
    return active_query_bad_mode();
  return answer;
}

}  // namespace

BOOL xover_local_active2(WORD, BOOL simulate_allowed) {
  if (simulate_allowed) {
    std::lock_guard<std::mutex> hold(sim_lock);
    // The count-down moves only when a query comes in, by the time since the previous one. The
    // query that uses it up turns the simulation off and goes on to the real answer.
    if (xover_simulate != XSIM_OFF && xover_simulate_timer > 0) {
      xover_simulate_timer -= exec_elapsed_time(&xover_simulate_stamp);
      if (xover_simulate_timer <= 0) {
        xover_simulate_timer = 0;
        xover_simulate = XSIM_OFF;
        dbg_printf("\nVUR simulation done ");
      }
    }
    if (xover_simulate == XSIM_ACTIVE) return TRUE;
    if (xover_simulate == XSIM_INACTIVE) return FALSE;
  }
  return active_query();
}

BOOL xover_partner_refresh() {
  // The answer is cached because the active query runs before every transmission and should not
  // call into the network. Until the next refresh the queries go on using the old answer. The flag
  // guards no other data, so relaxed order is enough.
  const bool seen = xover_ops.vidiru_partner(kAnyNode) != FALSE;
  xover_partner_seen.store(seen, std::memory_order_relaxed);
  return seen ? TRUE : FALSE;
}

BOOL xover_local_active(WORD) { return active_query(); }
BOOL xover_local_active_any() { return active_query(); }
// An unknown status counts as active, and neither the mode nor the port data is looked at.
BOOL xover_local_mode() { return xover_active_status.load() == XAS_INACTIVE ? FALSE : TRUE; }

BOOL xover_present() {
  BYTE d1, d2;
  snapshot(d1, d2);
  return (!(d1 & XPD1_FAULT) && (d1 & XPD1_PRESENT) && !(d2 & XPD2_ABSENT)) ? TRUE : FALSE;
}

BOOL xover_local_B() {
  // The simulation has no side, so it never reports B.
  if (simulating()) return FALSE;
  return (xover_port_data.load() >> 8) & XPD2_SIDE_B ? TRUE : FALSE;
}

BOOL xover_local_master() { return xover_mode != XOM_DISABLE ? xover_master : FALSE; }
BOOL xover_report_ready() { return (XoverToggleFlags.load() & 0x02) ? TRUE : FALSE; }

BYTE xover_get_detected_state() {
  const int s = qmx_vur_detect_state.load();
  // A byte cannot carry -1, so 0 stands both for nothing detected and for a detected state 0.
  return static_cast<BYTE>(s < 0 ? 0 : s);
}

WORD xover_mode_get() { return xover_mode; }

const char* xover_qmx_a_or_b_text() {
  switch (xover_qmx_type.load()) {
    case QMXT_A:
      return "A";
    case QMXT_B:
      return "B";
    default:
      return "";
  }
}

const char* xover_qmx_active_text() {
  const WORD type = xover_qmx_type.load();
  if (type == QMXT_IDLE || type == QMXT_NOACO) return "";
  switch (xover_qmx_mode.load()) {
    case QMXM_A:
      return "1:";
    case QMXM_B:
      return "0:";
    case QMXM_N:
      return "N:";
    default:
      return "";
  }
}

// ---- Decisions ----

void xover_check() {
  BYTE d1, d2;
  snapshot(d1, d2);
  if (d1 == OldXoverPortData1 && d2 == OldXoverPortData2) return;
  // Only bits 0xC0 of the first byte and 0x60 of the second call for a decision. A change from
  // 0x50 to 0x70 returns here, and the old bytes are kept, so later reads are still compared with
  // the last change acted on.
  if (((d1 ^ OldXoverPortData1) & 0xC0) == 0 && ((d2 ^ OldXoverPortData2) & 0x60) == 0) return;
  dbg_printf("\nxover change xpd1=%02x->%02x xpd2=%02x->%02x ", OldXoverPortData1 & 0xC0, d1 & 0xC0,
             OldXoverPortData2 & 0x60, d2 & 0x60);
  _xover_execute(__LINE__);
  // The bytes stored are those compared above, while _xover_execute takes its own snapshot. If a
  // watched bit changes in between, the next check still sees a difference and decides again.
  OldXoverPortData1 = d1;
  OldXoverPortData2 = d2;
}

void _xover_execute(int line) {
  dbg_printf("\nxover_execute %d ", line);
  BYTE d1, d2;
  snapshot(d1, d2);
  const bool f = d1 & XPD1_FAULT, p = d1 & XPD1_PRESENT, a = d2 & XPD2_ABSENT, act = d2 & XPD2_ACTIVE;
  // Each branch prints its reason before switching, so the trace shows the cause ahead of the
  // device work.
  auto go = [&](const char* message, bool xsts, bool active) {
    dbg_printf("%s", message);
    if (xsts) trace_xsts(d1, d2);
    if (active)
      _xover_active(line);
    else
      _xover_backup(line);
  };
  switch (xover_mode) {
    case XOM_DISABLE:
    case XOM_FAIL_OFF:
      // The three failure tests differ only in the message: in these modes any of them makes the
      // unit inactive, while XOM_FAIL_ON makes it active for the same three.
      if (f)
        go("\nQMX going inactive...(no switchover (1))", true, false);
      else if (!p)
        go("\nQMX going inactive...(no switchover (2))", true, false);
      else if (a)
        go("\nQMX going inactive...(no switchover (3))", true, false);
      else if (act)
        go("\nQMX going active...(1)", false, true);
      else
        go("\nQMX going inactive...(2)", false, false);
      break;
    case XOM_FAIL_ON:
      if (f)
        go("\nQMX going active...(no switchover (4)) ", true, true);
      else if (!p)
        go("\nQMX going active...(no switchover (5)) ", true, true);
      else if (a)
        go("\nQMX going active...(no switchover (6)) ", true, true);
      else if (act)
        go("\nQMX going active...(3)", false, true);
      else
        go("\nQMX going inactive...(4)", false, false);
      break;
    case XOM_HOLD:
      // Only a present controller without a fault can move the unit in hold mode.
      if (!f && p && !a && act) {
        go("\nQMX going active...(5)", false, true);
      } else if (!f && p && !a) {
        go("\nQMX going inactive...(6)", false, false);
      } else {
        dbg_printf("\nNo switchover in hold mode ");
        WORD status = xover_active_status.load();
        // Hold mode keeps the current status, falls back on the saved one if none has been decided
        // yet, and goes active when that is unknown too. So after a start with a failed
        // controller, a saved XAS_INACTIVE keeps the unit standing by.
        if (status == XAS_UNKNOWN) {
          dbg_printf("- active status uknown, switching to previously saved state ");
          status = xover_default_active_status.load();
        }
        if (status == XAS_ACTIVE)
          go("\nQMX going active...(no switchover in hold mode) ", true, true);
        else if (status == XAS_INACTIVE)
          go("\nQMX going inactive...(no switchover in hold mode) ", true, false);
        else
          go("\nQMX going active in hold mode (no switchover and previous switchover state unknown) ", false, true);
      }
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      break;
  }
  // Saving here also covers the first activation, where _xover_active returns before its own save.
  xover_state_save(xover_active_status.load());
  dbg_printf("\nxover DONE");
}

void _xover_active(int line) {
  xover_ops.debug_vur_report(TRUE, line);
  // The first decision after a start only marks the unit ready and active; no device is restarted
  // and no virtual address is set.
  if (xover_active_status.load() == XAS_UNKNOWN) {
    if (debug_flag[14]) dbg_printf("\nxover_active(): switchover not required on startup ");
    xover_toggle_enable(3, TRUE);
    xover_active_status = XAS_ACTIVE;
    return;
  }
  xover_toggle_enable(3, TRUE);
  // The status changes before the devices restart, so a driver that asks the active query during
  // its restart is already told it is active.
  xover_active_status = XAS_ACTIVE;
  xover_state_save(XAS_ACTIVE);
  dbg_printf("\nXOVER: activate virtual ips");
  xover_ops.set_virtual_ip(0x0F, TRUE);
  xover_active_execute();
  xover_ops.cfg_setup_wait_end(0);
  xover_ops.set_grace_period(0, 2);
}

void xover_active_execute() {
  // The watch is armed for the whole run and released at the end; a return added in between would
  // leave it armed.
  xover_watch_arm(TRUE);
  for_each_unit_router([](MEMIDX r, const char* key, const char* format, bool) {
    // The outputs are reset before the device restarts, for each router in turn.
    xover_ops.router_outputs_reset(r);
    WORD model = 0, port = 0;
    router_info(r, &model, &port);
    xover_ops.comm_device_restart(exec_hooks.my_interface_no(), static_cast<WORD>(hex_digit(key[1])), hex32(key + 2),
                                  hex32(key + 10), model, model, format, r, TRUE);
  });
  xover_ops.dio5311_restart();
  xover_ops.zovir_restart();
  xover_ops.statdev_restart();
  // The router control tasks come back after the router devices have been restarted.
  xover_ops.router_control_task_restart();
  xover_ops.tally_calc_post(1);
  xover_ops.vidiru_wapi_user_refresh_request();
  xover_watch_arm(FALSE);
}

void _xover_backup(int line) {
  xover_ops.debug_vur_report(FALSE, line);
  // A repeated standby decision cancels the comled work and nothing else. _xover_active has no
  // such shortcut once the unit is active and runs its restarts again.
  if (xover_active_status.load() == XAS_INACTIVE) {
    xover_ops.comled_cancel();
    return;
  }
  // The status goes first here as well, so the active query can already answer standby while the
  // devices are being shut down.
  xover_active_status = XAS_INACTIVE;
  xover_state_save(XAS_INACTIVE);
  xover_watchdog_stop();
  xover_ops.set_virtual_ip(0x0F, FALSE);
  xover_backup_execute();
  xover_ops.cfg_setup_wait_start(0);
  xover_ops.set_grace_period(0, 0);
  xover_ops.vidiru_wapi_user_refresh_request();
}

void xover_backup_execute() {
  xover_watch_arm(TRUE);
  // The control tasks stop before any router device does, the reverse of the order in
  // xover_active_execute.
  xover_ops.router_control_task_shutdown();
  for_each_unit_router([](MEMIDX r, const char* key, const char*, bool local) {
    WORD model = 0, port = 0;
    router_info(r, &model, &port);
    xover_ops.comm_device_shutdown(r, static_cast<WORD>(hex_digit(key[1])), model);
    // Outputs are cleared only for this unit's own routers that are not virtual; a networked
    // router belongs to another unit and only has its device shut down.
    if (local && !xover_ops.router_is_virtual(r)) xover_ops.router_outputs_clear(r);
  });
  xover_ops.statdev_shutdown();
  xover_ops.dio5311_shutdown();
  xover_ops.comled_cancel();
  xover_watch_arm(FALSE);
  xover_ops.vidiru_wapi_user_refresh_request();
}

// ---- Readiness, hold-off, master, saved records ----

namespace {
void observe(const char* format, long a, long b = -1) {
  if (!xover_call_observer) return;
  char line[64];
  // A negative b, the default, means a format with one number, so a format with two must be given
  // a b of 0 or more.
  if (b < 0)
    std::snprintf(line, sizeof line, format, a);
  else
    std::snprintf(line, sizeof line, format, a, b);
  xover_call_observer(line);
}
}  // namespace

void xover_toggle_enable(WORD user, BOOL enable) {
  observe("xover_toggle_enable %ld %ld", user, enable ? 1 : 0);
  if (enable) {
    // fetch_or returns the value from before, so the user's bits are added again to get the new
    // one. From 0x02, user 1 gives 3 and sets the ready bit; user 2 leaves 0x02 and does not.
    const BYTE now = static_cast<BYTE>(xover_toggle_flag_user.fetch_or(static_cast<BYTE>(user & 3)) | (user & 3));
    if (now == 3) XoverToggleFlags.fetch_or(0x02);
  } else {
    // One user withdrawing is enough to end readiness, whatever the other has said.
    XoverToggleFlags.fetch_and(static_cast<BYTE>(~0x02));
    xover_toggle_flag_user.fetch_and(static_cast<BYTE>(~(user & 3)));
  }
}

void xover_delay(DWORD delay_time, BOOL refresh) {
  observe("xover_delay %ld %ld", static_cast<long>(delay_time), refresh ? 1 : 0);
  // The timer is a short, so delay_time must not exceed 32767.
  const short t = static_cast<short>(delay_time);
  if (!refresh) {
    xover_delay_timer = t;
    ++xover_event[2];
  } else if (xover_delay_timer.load() > 0) {
    xover_delay_timer = t;
    ++xover_event[3];
  }
}

BOOL xover_master_event(WORD event) {
  // The observer sees the event even when the mode makes the rest of the method ignore it.
  observe("xover_master_event %ld", event);
  if (xover_mode == XOM_DISABLE) return FALSE;
  if (debug_flag[53]) dbg_printf("\nxover_master_event=%d ", event);
  if (event == XME_IDLE) {
    // While nothing has accumulated, the stamp is kept fresh, so the first console event does not
    // count the idle time before it.
    if (master_accumulator == 0) exec_elapsed_time(&master_stamp);
    return FALSE;
  }
  std::lock_guard<std::mutex> hold(master_lock);
  switch (event) {
    case XME_MASTER_FROM_FILE:
      xover_master = TRUE;
      return FALSE;
    case XME_SLAVE_FROM_FILE:
      xover_master = FALSE;
      return FALSE;
    case XME_LOCAL_CONSOLE_ONLINE:
    case XME_REMOTE_CONSOLE_ONLINE: {
      const bool local = event == XME_LOCAL_CONSOLE_ONLINE;
      // An event that agrees with the present role changes nothing; only the side that would swap
      // the role gathers time.
      if ((local && xover_master) || (!local && !xover_master)) return FALSE;
      // At least 1 marks the count as started, which stops idle events from renewing the stamp and
      // losing the time in between.
      if (master_accumulator < 1) master_accumulator = 1;
      master_accumulator += exec_elapsed_time(&master_stamp);
      // With events 1000 apart the count runs 1001, 2001 and so on, so the 60th reaches 60001 and
      // swaps the role. Only this path returns TRUE; the records read from file set the flag and
      // return FALSE.
      if (master_accumulator > 59999) {
        xover_master = local ? TRUE : FALSE;
        master_accumulator = 0;
        xover_master_status_save(xover_master);
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

void xover_master_status_save(BOOL master) {
  if (xover_mode == XOM_DISABLE) return;
  dbg_printf("\nxover_master_status_save=%d", master ? 1 : 0);
  save_record("MST", master ? 1 : 0);
}

void xover_state_save(WORD status) {
  if (xover_mode == XOM_DISABLE) return;
  dbg_printf("\nxover_status_save=%d", status);
  save_record("STATE", status);
}

void xover_saved_status_read(const char* device_name, const char* record_name, const char* info) {
  // The mode must be set before saved records are read, because they are ignored while it is
  // XOM_DISABLE.
  if (xover_mode == XOM_DISABLE || !record_name || !info) return;
  dbg_printf("\nxover_saved_status_read=%s:%s:%s", device_name ? device_name : "", record_name, info);
  char* end = nullptr;
  const long v = std::strtol(info, &end, 10);
  if (std::strcmp(record_name, "MST") == 0) {
    // A text without a number reads as 0 and so as slave, while the STATE record refuses such a
    // text.
    xover_master_event(v == 0 ? XME_SLAVE_FROM_FILE : XME_MASTER_FROM_FILE);
  } else if (std::strcmp(record_name, "STATE") == 0) {
    if (end == info || v < 0 || v > 2) {
      REPORT_ERROR(RPT_SOFTWARE, "Bad saved xover status");
      return;
    }
    // This sets only the fallback that hold mode uses while no status has been decided; the
    // current status is not touched.
    xover_default_active_status = static_cast<WORD>(v);
    if (debug_flag[53]) dbg_printf("default active status=%ld", v);
  }
}

// ---- Simulation ----

void xover_simulate3(BOOL test) {
  // Each TRUE call flips the simulated side and keeps the simulation on: from 0 the byte goes to
  // 0x21, then 0x01, then 0x21 again. FALSE clears both bits.
  if (test)
    XoverPortData2test = static_cast<BYTE>((XoverPortData2test.load() ^ 0x20) | 0x01);
  else
    XoverPortData2test = 0;
}

void xover_simulate2(BOOL test) {
  // The byte is changed first because the message below reads the new side from it.
  xover_simulate3(test);
  if (test)
    dbg_printf("\nSimulating Xover %s mode ", (XoverPortData2test.load() & 0x20) ? "ACTIVE" : "BACKUP");
  else
    dbg_printf("\nXover Simulation off ");
}

void xover_active_simulate() {
  std::lock_guard<std::mutex> hold(sim_lock);
  xover_simulate = XSIM_ACTIVE;
  xover_simulate_timer = 15000;
  // The result is dropped on purpose: the call renews the stamp, so the first query does not
  // subtract time from before the start.
  exec_elapsed_time(&xover_simulate_stamp);
  dbg_printf("\nVUR simulation: simulating active state ");
}

// ---- Set-up (the tasks follow) ----

void xover_check_activate() { xover_check_permission = TRUE; }
