// Start-up order. main() brings every module up here, in one fixed order on the main
// thread; modules rely on the ones before them being ready. Initialisers of areas not
// yet in the tree are called through startup_hooks (one place).
#include "startup.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/mman.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "include/qmx_exit.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "memory/arraylock.h"
#include "memory/atom.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "system/kbdcon.h"
#include "system/qmxarg.h"
#include "platform/screen.h"
#include "system/syscheck.h"
#include "system/testtasks.h"
#include "platform/timebase.h"
#include "platform/version.h"
#include "system/watchdog.h"
#include "queue/queuebm.h"
#include "queue/queuebmx.h"
#include "queue/queuedb.h"
#include "startup_hooks.h"
#include "wiring.h"
#include "supervisor.h"

WORD printer_port = 0x3BC;
int dummy_int = 0;

namespace {

void unit_set_realtime() {
  struct sched_param sp {};
  // The sanitizer build: the threads that keep the unit's level run at the tasks' one
  // level too, the normal time-sharing policy at a raised weight, which every thread
  // made from here on inherits (exec/thread.h).
  if (thread_sched_one_level) {
    sched_setscheduler(0, SCHED_OTHER, &sp);
    setpriority(PRIO_PROCESS, 0, thread_one_level_nice);
    return;
  }
  sp.sched_priority = sched_get_priority_max(SCHED_RR) - 51;
  if (sp.sched_priority < sched_get_priority_min(SCHED_RR)) sp.sched_priority = sched_get_priority_min(SCHED_RR);
  sched_setscheduler(0, SCHED_RR, &sp);
}

void unit_lock_memory() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer reserves terabytes of shadow address space: locking it all
  // cannot succeed, so a sanitizer build runs without locked memory.
#else
  mlockall(MCL_CURRENT | MCL_FUTURE);
#endif
}

// Reports a failed tested step and ends start-up.
int test_failure(int line) {
  dbg_printf("\nTest failure at %s-%d", __FILE__, line);
  fflush(stdout);
  return QMX_EXIT_STARTUP;
}

// The watchdog's task services, once the executive is up.
DWORD watchdog_task_entry(void* entry) {
  reinterpret_cast<WATCHDOG_TASK_ENTRY>(entry)();
  return 0;
}

BOOL watchdog_exec_task_create(TASKHDL task, WATCHDOG_TASK_ENTRY entry) {
  exec_task_report_except2(task);
  return exec_task_create_ex2(task, watchdog_task_entry, 0, -1, 0, 1, 0, 0, reinterpret_cast<void*>(entry), 0, FALSE,
                              TRUE, __FILE__, __LINE__) == RET_OK
             ? TRUE
             : FALSE;
}

const WATCHDOG_OPS watchdog_ops_exec = {
    .system_time = watchdog_ops_standin.system_time,
    .task_delay = [](DWORD ms) { Sleep(ms); },
    .program_ms = [] { return exec_elapsed_check(0); },
    .task_assign = exec_task_assign,
    .task_create = watchdog_exec_task_create,
    .port_out = watchdog_ops_standin.port_out,
};

}  // namespace

const STARTUP_PROCESS_OPS startup_process_ops_unit = {
    .set_realtime = unit_set_realtime,
    .lock_memory = unit_lock_memory,
};
STARTUP_PROCESS_OPS startup_process_ops = startup_process_ops_unit;

void qmx_breakpoint() { dummy_int = 0; }

#define STARTUP_TEST(call) \
  do {                     \
    if (!(call)) return test_failure(__LINE__); \
  } while (0)

int startup_run(int argc, char** argv) {
  const STARTUP_HOOKS& h = startup_hooks;

  // 0. Every hook table filled before any area's init step.
  wiring_fill();

  // 1. Scheduling and memory.
  startup_process_ops.set_realtime();
  startup_process_ops.lock_memory();

  // 2. Program name from the first word when it fits; the rest are options.
  if (argc > 0 && argv[0] && strlen(argv[0]) < QMX_PROGNAME_SIZE)
    snprintf(qmx_progname, QMX_PROGNAME_SIZE, "%s", argv[0]);
  // 3. Unbuffered standard output.
  setvbuf(stdout, nullptr, _IONBF, 0);

  // The root folder decides where every fixed path of the unit resolves.
  if (!qmx_root_from_environment()) {
    fprintf(stderr, "\nQMX_ROOT is too long: %zu characters, at most %zu\n", strlen(getenv("QMX_ROOT")), QMX_ROOT_MAX);
    return QMX_EXIT_STARTUP;
  }
  // A root folder the unit cannot write in would only show later as a folder not
  // created and a FATAL stop of whichever task first needs a file: say it plainly.
  if (const int error = qmx_root_check()) {
    fprintf(stderr, "\nroot folder %s cannot be used (%s): QMX_ROOT must name an existing folder the program may write in\n",
            qmx_root_get(), strerror(error));
    return QMX_EXIT_STARTUP;
  }

  // 4. Platform base.
  read_timer_tick_init();
  rws_module_init();
  Win32Function_init();
  filelist_init();
  main_thread_init();

  // 5. Main thread, signals.
  main_task_thread = FindCurrentThreadId();
  signal(SIGPIPE, SIG_IGN);
  debug_segment_fault_install();
  main_task_thread = FindCurrentThreadId();

  // 6. Base services.
  dump_memory_size(TRUE);
  debug_init();
  exec_init1();
  queueDB_init();
  queueBMX_init();
  queueBM_init();
  h.RemTermPortInit();
  fileuser_init();
  scr_init(0);
  scr_clear_screen();
  h.wapi_dbgh_init();
  names_init();
  h.comm_tcpip_init();
  h.comm_init();

  // 7. Command-line options, each as one option line (the option file, read later, wins).
  for (int i = 1; i < argc; i++) qmxarg_process(argv[i]);

  // 8. Root file, without default handling.
  qmxarg_rootfile(FALSE);

  // 9. Single-core mode from the command line pins the main thread.
  if (usingSingleCore) {
    _pthread_setcpu(pthread_self(), cpuCoreno, __FILE__, __LINE__);
    dbg_printf("\nWARNING: Running in SINGLE CORE Mode CPU number %d", cpuCoreno);
  }

  // 10. Option file, boot-loop control, root file with defaults, version texts.
  qmxarg_read();
  thread_stack_watch_start();
  bootctrl_wait();
  qmxarg_rootfile(TRUE);
  version_setup();

  // 11. TCP/IP, executive second stage, watchdog, discovery, system check, remote log.
  h.FTPserv_init();
  exec_init2();
  watchdog_exec_attach(&watchdog_ops_exec);
  watchdog_scheduled_check();
  h.QueryQMX_init();
  h.SetupQMX_init();
  h.FTPserv_setup();
  system_check();
  h.rmtlog_init();
  h.rmtlog_setup();
  h.cfg_file_format_check();
  h.RemTermPortStart();
  h.doors_setup();

  // 12.
  dbf_printf("\n%s debug file", QMX_1000_version);

  // 13. Stores and ports.
  h.sr_init();
  object_init();
  hobject_init();
  h.sdvalloc_init();
  h.zez_init();
  h.webcomm_init();
  h.gblnet_init();
  h.gcfload_init();

  // 14. Unit-to-unit network.
  STARTUP_TEST(h.vidiru_init());

  // 15.
  h.comled_init();
  h.cpuled_init();
  h.cfg_init();
  exec_task_check_init();
  h.xover_init();
  kbd_init();
  kbd_tasks_start();
  h.ExpInit();

  // 16. Program memory and the modules on it; the first failure stops start-up.
  STARTUP_TEST(pgm_memory_init());
  STARTUP_TEST(h.variable_init());
  STARTUP_TEST(h.gpiport_init());
  STARTUP_TEST(h.cfgbuf_init());
  STARTUP_TEST(h.comm_setup());
  STARTUP_TEST(h.router_init());
  STARTUP_TEST(h.signal_init());
  STARTUP_TEST(h.statdev_init());
  STARTUP_TEST(h.rdu_msg_init());
  STARTUP_TEST(h.rdu2170_init());
  STARTUP_TEST(h.clock_init());
  STARTUP_TEST(h.tally_init());
  STARTUP_TEST(h.tvar_init());
  STARTUP_TEST(h.trace_init());

  // 17. Read-back variables.
  debug_retrieve_fatal_error();
  debug_retrieve_version();
  debug_retrieve_qmx_address();

  // 18. Supervisor and serial console.
  STARTUP_TEST(device_supervisor_init());
  STARTUP_TEST(h.QMXcona_init());

  // 19.
  h.dio5311_init();
  h.qmvnet_init();
  h.comm_hdlr_init();
  h.ndfhdl_execute();
  console2_setup();
  h.gpiport_setup();
  h.router_default_setup();
  h.web_init();

  // 20. Start every task requested so far; from here on creations start at once.
  exec_task_thread_execute();

  // 21.
  h.zez_start();
  h.ExtPortInit();
  h.cfgbuf_setup();
  h.ExtPortStart();
  h.TmPortInit();
  h.QueryQMX_setup();
  h.SetupQMX_setup();
  h.comtcpip_local_network_info_dump();

  // 22.
  exec_task_thread_execute();
  return QMX_EXIT_OK;
}
