// Task liveness check. Tasks report at every loop turn and every executive wait; a
// checker task looks at the enrolled threads once per check period and finds those
// that reported at least once and then made no report during a whole period. The
// first finding stops the process (the fatal check) or is reported. Also the
// per-thread event counters and the thread lines of the debug console.
//
// cs_task_check guards the bit tables, the report counts and times; it has no lock
// level, is held only for a few stores and never while sleeping or printing. The
// event counters are plain bytes bumped without a lock.
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/exec.h"
#include "platform/shell.h"
#include "exec/exec_internal.h"
#include "exec/etslink.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "platform/bformat.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using exec_detail::bump;
using exec_detail::Section;

// Two sides meet in a few bit sets indexed by thread id. A reporting thread sets its own bits
// through _exec_task_report, while the checker reads them and clears the report bit through
// exec_task_check_fnc, so a bit still clear at the next pass means silence. Enrolment calls decide
// which ids count, and exec_thread_enable_toggle makes a thread wait inside its own report.
// exec_task_report_init has to run before any enrolment, because it wipes the tables. The console
// functions at the end only read this state and format it.
WORD exec_task_check_enable = 0;
BOOL exec_task_check_fatal = TRUE;
// Compared with the milliseconds gathered in exec_task_check_timer at each checker call. With
// calls about 120000 ms apart, 200000 skips one call and checks at the next, near 240000. A value
// below kCheckPeriod does not make the checker task look more often.
DWORD exec_task_check_timeout = 120000;
// Read when exec_message_setup_ex opens a queue, so a later change reaches only queues set up
// after it. A send drops a stale head only where the queue's own limit is above 0.
LONG exec_message_expiry_time = 30000;
BOOL lttng_report_enable = FALSE;
// Stays 0 unless checking was on in exec_task_report_init. A running count is set back to 1 by
// each check pass that gets as far as the table walk, trace bit 0x40 aside.
DWORD TaskCheckCounter = 0;
BOOL exec_task_thread_enable = TRUE;
LONG exec_task_check_timer = 0;
LONG exec_task_check_gtick = 0;
WORD exec_task_report_error = 0;
WORD exec_task_report_error_copy = 0;
// Null until exec_task_report_init makes it. Section does not enter a null section, so calls made
// before that run unlocked.
CRITICAL_SECTION cs_task_check = nullptr;
DWORD exec_current_thread = 0;
// One row per thread id. Slots 1 to 4 are bumped by the checker, 0 and 11 upwards by the reporting
// thread. Slots 8 to 10 are bumped in row 0, since the caller's id is not yet looked up there.
// Each byte wraps from 255 to 0.
BYTE exec_task_report_event[EXEC_THREAD_IDS][16];
BYTE exec_task_debug[EXEC_THREAD_IDS][16];
BYTE exec_task_activity_counter[EXEC_THREAD_IDS];
// Silent findings per thread, shown as err= by dump_thread_activity3.
BYTE exec_task_report_log[EXEC_THREAD_IDS];

namespace {

constexpr DWORD kCheckPeriod = 120000;      // ms between the checker's calls
constexpr LONG kStartupQuiet = 119999;      // no check while the uptime is this or less
constexpr DWORD kHoldStep = 1000;           // ms a held thread sleeps between looks
constexpr DWORD kCheckerStack = 8000;
constexpr const char* kChecker = "exec_task_check_thread";

// Per-thread state (cs_task_check).
std::bitset<EXEC_THREAD_IDS> exec_task_found_flag;     // reported since enrolment or restart
std::bitset<EXEC_THREAD_IDS> exec_task_report_flag;    // reported since the last check
std::bitset<EXEC_THREAD_IDS> exec_task_registry_flag;  // enrolled
std::bitset<EXEC_THREAD_IDS> exec_task_except_flag;    // exempt
// Flipped only by exec_thread_enable_toggle and cleared by exec_task_report_init; enrolling or
// removing a thread leaves a hold in place.
std::bitset<EXEC_THREAD_IDS> exec_task_disable;        // held at its next report
LONG exec_task_exec_task_activity_timer[EXEC_THREAD_IDS];

bool trace_on(WORD verbosity_bit) { return debug_flag[45] && (debug_output_verbosity & verbosity_bit) != 0; }

// The last step printed tells where a pass ended: 1 alone means the timeout has not built up,
// while 2 without 3 means checking is off, the uptime is too short or the gpiport set-up is still
// in progress.
void check_trace(int step) {
  if (trace_on(0x1)) dbg_printf("\n%s-%d ", "exec_task_check", step);
}

// A thread id given to an enrolment call: 0 (no thread) is ignored, ids above the
// thread range are a broken invariant.
bool usable_id(DWORD id, const char* cfile, int line) {
  if (id == 0) return false;
  if (id >= EXEC_THREAD_IDS) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return false;
  }
  return true;
}

struct Bits {
  bool registered, exempt, found, reported;
};

// Takes the four bits in one lock hold, so a console line cannot mix states from before and after
// a report.
Bits bits_of(DWORD id) {
  Section section(&cs_task_check);
  return {exec_task_registry_flag[id], exec_task_except_flag[id], exec_task_found_flag[id], exec_task_report_flag[id]};
}

// The fatal stop after a silent finding.
void check_stop() {
  if (lttng_report_enable) {
    printf("\nLTTNG trace will now run for 5 seconds");
    fflush(stdout);
    // The command's result changes nothing: without a trace the stop still goes on to the thread
    // dump.
    if (platform_shell("lttng start") != 0) {
    }
    Sleep(5000);
    if (platform_shell("lttng stop") != 0) {
    }
    printf("\nLTTNG trace finished");
    fflush(stdout);
  }
  // The dump is written through the debug file, so it has to come before the close.
  EtsDumpThreads(dbfile_printf);
  if (debug_file_writeable()) debug_file_close();
  REPORT_ERROR(RPT_FATAL, "");
}

}  // namespace

// Evaluated afresh at each call, so debug flag 44 can switch checking on or off at run time.
// Threads whose enrolment call came while it was off stay unenrolled.
BOOL exec_task_check_enabled() { return (exec_task_check_enable || debug_flag[44]) ? TRUE : FALSE; }

// ---- Reports ----

void _exec_task_report(const char* cfile, int line) {
  bump(exec_task_report_event[0][8]);
  // With checking off, reports still go on while the thread page is shown, because that page
  // displays the activity count and time stored below.
  if (!exec_task_check_enabled() && !exec_hooks.thread_page_shown()) {
    bump(exec_task_report_event[0][9]);
    return;
  }
  bump(exec_task_report_event[0][10]);
  const DWORD id = exec_detail::current_thread_id_listed();
  // Also catches 0xFFFFFFFF, the id of an unlisted thread, before it can index the tables.
  if (id >= EXEC_THREAD_IDS) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return;
  }
  {
    // Stored before the hold loop, so for a held thread the page shows when it arrived here, not
    // when it was let go.
    Section section(&cs_task_check);
    bump(exec_task_activity_counter[id]);
    exec_task_exec_task_activity_timer[id] = exec_time_stamp();
  }
  // The lock is dropped before each sleep; otherwise the toggle that ends the hold could not get
  // in. A release is noticed after at most about kHoldStep ms. The report bit is not set
  // meanwhile, so an enrolled thread held through a whole period counts as silent.
  for (;;) {
    bool held;
    {
      Section section(&cs_task_check);
      held = exec_task_disable[id];
    }
    if (!held) break;
    bump(exec_task_report_event[id][11]);
    Sleep(kHoldStep);
  }
  bump(exec_task_report_event[id][12]);
  // Asked again because the call may have come this far only for the thread page, or checking may
  // have been switched off during the hold.
  if (!exec_task_check_enabled()) return;
  bump(exec_task_report_event[id][0]);
  if (trace_on(0x2)) dbg_printf("\nexec_task_report %d ", static_cast<int>(id));
  bump(exec_task_report_event[id][14]);
  {
    Section section(&cs_task_check);
    exec_task_report_flag.set(id);
    exec_task_found_flag.set(id);
  }
  bump(exec_task_report_event[id][15]);
}

// Starts the id from a blank state: whatever an earlier thread left under the same id is cleared,
// and the new one cannot be found silent until its first report. The exemption is cleared too, so
// _exec_task_report_except must come after this call.
void _exec_task_report_setup(HANDLE thread, const char* cfile, int line) {
  if (!exec_task_check_enabled()) return;
  const DWORD id = win32_handle_no(thread);
  if (!usable_id(id, cfile, line)) return;
  if (debug_flag[44] && trace_on(0x4)) dbg_printf("\nexec_task_report_setup %d ", static_cast<int>(id));
  Section section(&cs_task_check);
  exec_task_registry_flag.set(id);
  exec_task_found_flag.reset(id);
  exec_task_report_flag.reset(id);
  exec_task_except_flag.reset(id);
}

void _exec_task_report_setup2(TASKHDL task_no, const char* cfile, int line) {
  if (!exec_task_check_enabled()) return;
  if (task_no >= EXEC_TASK_COUNT) {
    _report_error(RPT_FATAL, "taskno out of range", cfile, line, FALSE, FALSE);
    return;
  }
  // The task must already have its thread, since enrolment goes by the id behind the handle.
  if (!tcb[task_no].handle) {
    _report_error(RPT_FATAL, "null handle", cfile, line, FALSE, FALSE);
    return;
  }
  _exec_task_report_setup(tcb[task_no].handle, cfile, line);
}

// Does not ask whether checking is on, so an enrolment made earlier is also undone after checking
// has been switched off.
void exec_task_report_remove(HANDLE thread) {
  const DWORD id = win32_handle_no(thread);
  if (!usable_id(id, __FILE__, __LINE__)) return;
  if (debug_flag[44] && debug_flag[45]) dbg_printf("\nexec_task_report_remove %d ", static_cast<int>(id));
  Section section(&cs_task_check);
  exec_task_registry_flag.reset(id);
  exec_task_found_flag.reset(id);
  exec_task_report_flag.reset(id);
  exec_task_except_flag.reset(id);
}

// Clears the found bit of enrolled tasks, which puts them back to "not seen yet": a thread that
// reported once and then waited is left alone until it reports again. Enrolment and exemption stay
// as they are.
void exec_task_report_restart() {
  Section section(&cs_task_check);
  for (const WIN32_TCB& t : tcb) {
    const DWORD id = win32_handle_no(t.handle);
    if (id == 0 || id >= EXEC_THREAD_IDS || !exec_task_registry_flag[id]) continue;
    exec_task_found_flag.reset(id);
    exec_task_report_flag.reset(id);
  }
}

void _exec_task_report_except(HANDLE thread, const char* cfile, int line) {
  if (!exec_task_check_enabled()) return;
  const DWORD id = win32_handle_no(thread);
  if (!usable_id(id, cfile, line)) return;
  if (debug_flag[44] && debug_flag[45]) dbg_printf("\nexec_task_report_except %d ", static_cast<int>(id));
  Section section(&cs_task_check);
  exec_task_except_flag.set(id);
}

// Marks the control block rather than the bit table, so it needs neither a thread handle nor the
// lock.
void _exec_task_report_except2(TASKHDL task_no, const char* cfile, int line) {
  if (!exec_task_check_enabled()) return;
  if (task_no >= EXEC_TASK_COUNT) {
    _report_error(RPT_FATAL, "taskno out of range", cfile, line, FALSE, FALSE);
    return;
  }
  tcb[task_no].check_allowed = FALSE;
}

// The hold takes effect at the thread's next report, not at once. The enable field is derived from
// the flipped bit inside the same lock hold, so the two agree: a first call gives bit 1 and enable
// FALSE, a second gives bit 0 and TRUE.
void exec_thread_enable_toggle(TASKHDL task_no) {
  if (task_no >= EXEC_TASK_COUNT) return;
  const DWORD id = win32_handle_no(tcb[task_no].handle);
  if (id == 0 || id >= EXEC_THREAD_IDS) return;
  Section section(&cs_task_check);
  exec_task_disable.flip(id);
  tcb[task_no].enable = exec_task_disable[id] ? FALSE : TRUE;
}

// ---- Set-up and the checker ----

void exec_task_report_init() {
  // Made once; a repeated call keeps the section and only resets the state it guards.
  if (!cs_task_check) {
    InitializeCriticalSection(&cs_task_check, 0);
    exec_set_cs_debug_name(&cs_task_check, __FILE__, __LINE__);
  }
  {
    Section section(&cs_task_check);
    exec_task_found_flag.reset();
    exec_task_report_flag.reset();
    exec_task_registry_flag.reset();
    exec_task_except_flag.reset();
    exec_task_disable.reset();
    memset(exec_task_exec_task_activity_timer, 0, sizeof exec_task_exec_task_activity_timer);
    memset(exec_task_activity_counter, 0, sizeof exec_task_activity_counter);
    memset(exec_task_report_log, 0, sizeof exec_task_report_log);
    memset(exec_task_report_event, 0, sizeof exec_task_report_event);
    memset(exec_task_debug, 0, sizeof exec_task_debug);
    exec_task_check_timer = 0;
    exec_task_check_gtick = 0;
    exec_task_report_error = 0;
    exec_task_report_error_copy = 0;
  }
  if (exec_task_check_enabled()) TaskCheckCounter = 1;
}

void exec_task_check_init() {
  if (!exec_task_check_enabled() || !exec_task_thread_enable) return;
  const TASKHDL task_no = exec_task_assign();
  // With no free task number the program runs on without a checker, and nothing is reported here.
  if (task_no == TASK_NONE) return;
  exec_task_create_ex2(task_no, exec_task_check_thread, kCheckerStack, -1, 0, 0, 0, 0, nullptr, 0xFFFF, TRUE, TRUE,
                       __FILE__, __LINE__);
}

DWORD exec_task_check_thread(void*) {
  dbg_printf("\n%s waiting for config ", kChecker);
  exec_hooks.cfg_setup_wait();
  dbg_printf("\n%s started ", kChecker);
  // Silence during start-up does not count.
  exec_task_report_restart();
  for (;;) {
    dbg_printf("\n%s running ", kChecker);
    exec_task_check();
    exec_task_delay(0, kCheckPeriod);
  }
}

// Runs a pass once enough time has gathered, then walks the task table and acts on the finding
// count. The early returns leave the report bits untouched, so a report made before a skipped pass
// still counts at the next one.
void exec_task_check() {
  check_trace(1);
  exec_task_check_timer += exec_elapsed_time(&exec_task_check_gtick);
  if (exec_task_check_timer < static_cast<LONG>(exec_task_check_timeout)) return;
  // Reset before the remaining conditions, so a pass given up below waits for the full timeout
  // again.
  exec_task_check_timer = 0;
  check_trace(2);
  if (!exec_task_check_enabled()) return;
  // An uptime of 119999 ms still returns; 120000 goes on.
  if (exec_elapsed_check(0) <= kStartupQuiet) return;
  if (exec_hooks.gpiport_setup_wait_in_progress()) return;
  check_trace(3);
  // With verbosity bit 0x40 and debug flag 45 the heartbeat is left to grow, so the
  // time base stops feeding the watchdog (a deliberate test of the reboot path).
  if (!(trace_on(0x40))) {
    Section section(&cs_task_check);
    if (TaskCheckCounter) TaskCheckCounter = 1;
  }
  check_trace(4);
  for (WIN32_TCB& t : tcb) {
    // Loaded once, so the name and the id below belong to the same handle even if the slot changes
    // meanwhile. An empty slot is passed on with an empty name.
    const HANDLE h = std::atomic_ref<HANDLE>(t.handle).load(std::memory_order_acquire);
    char name[101] = "";
    if (h) EtsGetDebugName_ex(h, name, sizeof name);
    exec_task_check_fnc(win32_handle_no(h), name, 0, 0);
  }
  check_trace(5);
  if (exec_task_report_error) {
    if (exec_task_check_fatal) {
      // The count grows with each finding and is not reset after a pass, so the copy limits the
      // log to passes with new ones. Count 1 against copy 0 logs; if the thread then recovers, 1
      // against 1 is quiet; if it stays silent, 2 against 1 logs again.
      check_stop();
    } else if (exec_task_report_error != exec_task_report_error_copy) {
      exec_task_report_error_copy = exec_task_report_error;
      LOG_ERROR(RPT_SOFTWARE, "Some tasks have not reported: (non-fatal report)");
    }
  } else if (trace_on(0x1)) {
    dbg_printf("\nexec_task_check OK ");
  }
  if (trace_on(0x4) && exec_task_check_enabled())
    dbg_printf("\nexec_task_report_time %d ", static_cast<int>(exec_task_check_timer));
}

// Judges one thread by its bits. An enrolled thread that reports, then stops, passes the first
// check with its report bit set and is found at the second, when the bit is still clear. Id 0
// cannot be enrolled, so it falls out at the silence test.
void exec_task_check_fnc(DWORD thread_id, const char* name, WORD, WORD) {
  if (!exec_task_check_enabled()) return;
  if (thread_id >= EXEC_THREAD_IDS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  Bits b;
  {
    Section section(&cs_task_check);
    b = {exec_task_registry_flag[thread_id], exec_task_except_flag[thread_id], exec_task_found_flag[thread_id],
         exec_task_report_flag[thread_id]};
    // Cleared in the same lock hold as the read: a report landing between the two would be wiped
    // unseen, and the thread could look silent at the next check.
    exec_task_report_flag.reset(thread_id);
    bump(exec_task_report_event[thread_id][1]);
  }
  // Silent: enrolled, not exempt, seen once, and no report during the whole period.
  if (!b.registered || b.exempt || !b.found || b.reported) return;
  bump(exec_task_report_event[thread_id][2]);
  bump(exec_task_report_log[thread_id]);
  // Only the first finding opens the debug file, ahead of the message below and the dump in
  // check_stop. This relies on the count being raised last.
  if (exec_task_check_fatal && exec_task_report_error == 0) {
    bump(exec_task_report_event[thread_id][3]);
    if (!debug_file_writeable()) {
      bump(exec_task_report_event[thread_id][4]);
      debug_file_open(debug_file_open_mode);
    }
  }
  // One copy serves both the choice of unit and the printed number: 500 gives "500 ms", 1500 gives
  // "1 sec", 120000 gives "120 sec".
  const DWORD timeout = exec_task_check_timeout;
  if (timeout < 1000)
    dbfile_printf("\nexec_task_check task %d,%s has not reported for more than %d ms ", static_cast<int>(thread_id),
                  name ? name : "", static_cast<int>(timeout));
  else
    dbfile_printf("\nexec_task_check task %d,%s has not reported for more than %d sec ", static_cast<int>(thread_id),
                  name ? name : "", static_cast<int>(timeout / 1000));
  ++exec_task_report_error;
}

// ---- Debug console lines ----

void exec_thread_dump() {
  dbg_printf("\nThread %d events: ", static_cast<int>(exec_current_thread));
  // The heading has already shown the number, so an id out of range prints its heading and no
  // bytes.
  if (exec_current_thread >= EXEC_THREAD_IDS) return;
  for (BYTE v : exec_task_debug[exec_current_thread]) dbg_printf("%02x ", static_cast<unsigned>(v));
}

void dump_threads() {
  for (TASKHDL n = 0; n < EXEC_TASK_COUNT; ++n) {
    const DWORD id = win32_handle_no(tcb[n].handle);
    if (id == 0 || id >= EXEC_THREAD_IDS) continue;
    char name[101];
    EtsGetDebugName_ex(tcb[n].handle, name, sizeof name);
    const Bits b = bits_of(id);
    dbg_printf("\n%02d: %-30s: ID=%02d reprt=%d,%d,%d,%d", static_cast<int>(n), name, static_cast<int>(id),
               b.registered, b.exempt, b.found, b.reported);
  }
}

namespace {

// Common head of the four page lines: 1 past the table; the "null task" line for a
// task without a thread (0, *id = 0); otherwise 0 with the thread id and name.
int activity_line_head(char* buffer, int length, WORD task_no, DWORD* id, char* name, int name_size) {
  // The buffer is left untouched here, so callers must go by the return value.
  if (task_no >= EXEC_TASK_COUNT) return 1;
  *id = win32_handle_no(tcb[task_no].handle);
  // An id of 0 tells the caller that the line is finished and that the name was not filled in.
  if (*id == 0 || *id >= EXEC_THREAD_IDS) {
    *id = 0;
    MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ", static_cast<int>(task_no), "null task");
    return 0;
  }
  EtsGetDebugName_ex(tcb[task_no].handle, name, name_size);
  return 0;
}

}  // namespace

int dump_thread_activity1(char* buffer, int length, WORD task_no) {
  DWORD id = 0;
  char name[101];
  if (activity_line_head(buffer, length, task_no, &id, name, sizeof name) != 0) return 1;
  if (id == 0) return 0;
  const Bits b = bits_of(id);
  LONG last;
  {
    Section section(&cs_task_check);
    last = exec_task_exec_task_activity_timer[id];
  }
  // The reprt bits stand in the order enrolled, exempt, found, reported. The last column is whole
  // seconds since the stored report time, so 45300 ms shows 45; a thread with no report yet has
  // time 0 and shows the uptime.
  MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ID=%02d enb=%d reprt=%d,%d,%d,%d %03d %-8d",
             static_cast<int>(task_no), name, static_cast<int>(id), static_cast<int>(tcb[task_no].enable),
             b.registered, b.exempt, b.found, b.reported, static_cast<int>(exec_task_activity_counter[id]),
             static_cast<int>(exec_elapsed_check(last) / 1000));
  return 0;
}

int dump_thread_activity2(char* buffer, int length, WORD task_no) {
  DWORD id = 0;
  char name[101];
  if (activity_line_head(buffer, length, task_no, &id, name, sizeof name) != 0) return 1;
  if (id == 0) return 0;
  MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ID=%02d msgcnt=%d ", static_cast<int>(task_no), name,
             static_cast<int>(id), static_cast<int>(tcb[task_no].message_count));
  return 0;
}

int dump_thread_activity3(char* buffer, int length, WORD task_no) {
  DWORD id = 0;
  char name[101];
  if (activity_line_head(buffer, length, task_no, &id, name, sizeof name) != 0) return 1;
  if (id == 0) return 0;
  const BYTE* e = exec_task_report_event[id];
  MySnprintf(buffer, static_cast<size_t>(length),
             "%02d: %-23.23s ID=%02d err=%03d evts=%03d %03d %03d %03d %03d %03d %03d %03d ", static_cast<int>(task_no),
             name, static_cast<int>(id), exec_task_report_log[id], e[0], e[1], e[2], e[3], e[4], e[5], e[6], e[7]);
  return 0;
}

int dump_thread_activity4(char* buffer, int length, WORD task_no) {
  DWORD id = 0;
  char name[101];
  if (activity_line_head(buffer, length, task_no, &id, name, sizeof name) != 0) return 1;
  if (id == 0) return 0;
  const BYTE* e = exec_task_report_event[id];
  MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ID=%02d evts=%03d %03d %03d %03d %03d %03d %03d %03d ",
             static_cast<int>(task_no), name, static_cast<int>(id), e[8], e[9], e[10], e[11], e[12], e[13], e[14],
             e[15]);
  return 0;
}

int dump_thread_activity5(char* buffer, int length, WORD task_no) {
  DWORD id = 0;
  char name[101];
  if (activity_line_head(buffer, length, task_no, &id, name, sizeof name) != 0) return 1;
  if (id == 0) return 0;
  THREAD_STACK_USE use{};
  // Not every thread has stack figures; such a line says so instead of printing the zeroed record.
  if (!thread_stack_of_thread(id, &use)) {
    MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ID=%02d stack: not watched ",
               static_cast<int>(task_no), name, static_cast<int>(id));
    return 0;
  }
  MySnprintf(buffer, static_cast<size_t>(length), "%02d: %-23.23s ID=%02d stack=%-8u peak=%-8u ",
             static_cast<int>(task_no), name, static_cast<int>(id), static_cast<unsigned>(use.size),
             static_cast<unsigned>(use.peak));
  return 0;
}
