// Software reboot paths, the board watchdog and the boot-loop guard.
#include "system/watchdog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/dbgout.h"
#include "exec/exec.h"
#include "system/option_globals.h"
#include "system/system_hooks.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/timebase.h"

const char* const watchog_enable_codes[WDTSTATE_COUNT] = {"WDTINIT", "WDTREQ", "WDTOFF", "WDTON"};

TASKHDL watchdog_task_no = TASK_NONE;
LONG watchdog_schedule_time = 120000;
INT reboot_timeout = 0;
BOOL VOD4000_exit_enabled = TRUE;
BOOL reboot_on_rename_enable = TRUE;

tag_bootctrl boot_ctrl = {};
WORD bootctrl_time = 0;
WORD bootctrl_retry = 0;

namespace {

// Wait of a watchdog task whose start time is 0.
constexpr DWORD kImmediateArmWait = 30000;
// Step of the watchdog task's wait and of the boot-loop stop.
constexpr DWORD kWaitStep = 1000;
// File times count 100 ns.
constexpr int64_t kFileTimePerSecond = 10000000;

void standin_delay(DWORD ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

LONG standin_program_ms() { return static_cast<LONG>(read_timer_tick() & 0x7FFFFFFF); }

TASKHDL standin_task_assign() { return 0; }

BOOL standin_task_create(TASKHDL, void (*entry)()) {
  try {
    std::thread(entry).detach();
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

void standin_port_out(WORD port, BYTE value) { outp(port, value); }

void port_sequence(BYTE second) {
  watchdog_ops.port_out(WATCHDOG_PORT, WATCHDOG_UNLOCK);
  watchdog_ops.port_out(WATCHDOG_PORT, second);
}

const char* state_text() { return watchdog_enable_code(watchdog_enabled); }

// Takes a task number and starts the watchdog task on it.
void watchdog_task_start() {
  TASKHDL task = watchdog_ops.task_assign();
  watchdog_task_no = task;
  if (task == TASK_NONE || !watchdog_ops.task_create(task, watchdog_task)) watchdog_task_no = TASK_NONE;
}

void arm_watchdog() {
  watchdog_enabled = WDTON;
  port_sequence(WATCHDOG_ARM);
}

}  // namespace

const WATCHDOG_OPS watchdog_ops_standin = {
    .system_time = GetSystemTime,
    .task_delay = standin_delay,
    .program_ms = standin_program_ms,
    .task_assign = standin_task_assign,
    .task_create = standin_task_create,
    .port_out = standin_port_out,
};

WATCHDOG_OPS watchdog_ops = watchdog_ops_standin;

void watchdog_exec_attach(const WATCHDOG_OPS* ops) {
  if (ops) watchdog_ops = *ops;
}

// ---- Reboot ----

void watchdog_reboot() { watchdog_reboot_status(0); }

void watchdog_reboot_status(int status) {
  if (!VOD4000_exit_enabled) return;
  fflush(stdout);
  fflush(stderr);
  // Other threads keep running: leave without static destructors or atexit hooks.
  _exit(status);
}

void _watchdog_enable(BOOL enablew, int line) {
  if (enablew) watchdog_reboot();
  dbg_printf("\nwatchdog_enable() %s (%d) ", state_text(), line);
  if (!enablew) {
    dbg_printf("\nWatchdog disabled ");
    watchdog_enabled = WDTOFF;
    port_sequence(WATCHDOG_DISARM);
    return;
  }
  switch (watchdog_enabled) {
    case WDTINIT:
      watchdog_enabled = WDTREQ;
      watchdog_task_start();
      dbg_printf("\nWatchdog task created (1,%d) ", line);
      break;
    case WDTREQ:
      if (watchdog_task_no != TASK_NONE) {
        dbg_printf("\nWatchdog task already running - waiting for task timeout and WD enable (%d) ", line);
        return;
      }
      port_sequence(WATCHDOG_DISARM);
      watchdog_enabled = WDTREQ;
      watchdog_task_start();
      dbg_printf("\nWatchdog task created (2,%d) ", line);
      break;
    case WDTOFF:
    case WDTON:
      arm_watchdog();
      dbg_printf("\nWatchdog enabled (3,%d) ", line);
      system_hooks.zez_set_watchdog_update(0, WATCHDOG_PANEL_TIMEOUT);
      break;
  }
}

void watchdog_timed_reboot(INT timeout) {
  if (!reboot_on_rename_enable) return;
  reboot_timeout = timeout;
  watchdog_ops.task_delay(timeout > 0 ? static_cast<DWORD>(timeout) : 0);
  watchdog_reboot();
}

void watchdog_reboot_set(INT timeout) { reboot_timeout = timeout; }

void watchdog_reboot_check() {
  if (reboot_timeout) watchdog_timed_reboot(reboot_timeout);
}

const char* watchdog_enable_code(UINT code) {
  if (code < WDTSTATE_COUNT) return watchog_enable_codes[code];
  REPORT_ERROR(RPT_FATAL, "");
  return "";
}

void watchdog_scheduled_check() {}

void watchdog_scheduled_enable(LONG ms) {
  if (ms > watchdog_ops.program_ms()) {
    watchdog_schedule_time = ms;
    dbg_printf("\nwatchdog scheduling: %ld mS ", static_cast<long>(ms));
  } else {
    watchdog_schedule_time = 0;
    dbg_printf("\nwatchdog scheduling: enable immediately ");
  }
}

void watchdog_task() {
  dbg_printf("\nwatch task started");
  if (watchdog_schedule_time == 0) {
    watchdog_ops.task_delay(kImmediateArmWait);
  } else {
    dbg_printf("\nwatchdog scheduled to turn on at %d mS ", static_cast<int>(watchdog_schedule_time));
    while (watchdog_enabled == WDTREQ && watchdog_ops.program_ms() < watchdog_schedule_time) {
      // Keep the liveness heartbeat fed until the watchdog is armed.
      if (TaskCheckCounter) TaskCheckCounter = 1;
      watchdog_ops.task_delay(kWaitStep);
    }
  }
  dbg_printf("\nwatch task timeout ");
  switch (watchdog_enabled) {
    case WDTREQ:
      TaskCheckCounter = (exec_task_check_enable || debug_flag[44]) ? 1 : 0;
      arm_watchdog();
      dbg_printf("\nWatchdog enabled");
      system_hooks.zez_set_watchdog_update(0, WATCHDOG_PANEL_TIMEOUT);
      break;
    case WDTINIT:
    case WDTOFF:
    case WDTON:
      dbg_printf("\nWatchdog status %s (%d) ", state_text(), static_cast<int>(watchdog_enabled));
      break;
    default:
      dbg_printf("\nWatchdog state %d unknown", static_cast<int>(watchdog_enabled));
      break;
  }
  system_hooks.sysvar_printf(SV_VIZ1000_WATCHDOG, "Watchdog %s", state_text());
  watchdog_task_no = TASK_NONE;
}

void reboot_task() {
  dbg_printf("\nrebooting VIZ1000 in %ld seconds...", static_cast<long>(reboot_timeout / 1000));
  DWORD delay = reboot_timeout > 0 ? static_cast<DWORD>(reboot_timeout) : 0;
  system_hooks.zez_set_watchdog_update(0, delay > WATCHDOG_PANEL_TIMEOUT ? delay : WATCHDOG_PANEL_TIMEOUT);
  watchdog_ops.task_delay(delay);
}

// ---- Boot-loop guard ----

namespace {

int64_t file_time(const SYSTEMTIME& st) {
  FILETIME ft{};
  if (!SystemTimeToFileTime(&st, &ft)) return 0;
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void trace_time(const char* label, const SYSTEMTIME& st) {
  dbg_printf("\n%s: %d:%d:%d:%d %d:%d:%d:%d", label, st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute,
             st.wSecond, st.wMilliseconds);
}

// Writes the record to `path` through a temporary file in the same folder and a
// rename, so that the file always holds a whole record. FALSE when the file could
// not be made at all; *short_write tells a write that did not take all 18 bytes.
bool bootctrl_store(const std::string& path, const tag_bootctrl& record, bool* short_write) {
  BYTE bytes[BOOTCTRL_FILE_SIZE];
  bootctrl_encode(&record, bytes);
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  ssize_t written = write(fd, bytes, sizeof bytes);
  bool complete = written == static_cast<ssize_t>(sizeof bytes) && fsync(fd) == 0;
  close(fd);
  *short_write = !complete;
  if (!complete || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    *short_write = true;
  }
  return true;
}

void bootctrl_write(const std::string& path, const tag_bootctrl& record) {
  bool short_write = false;
  if (bootctrl_store(path, record, &short_write) && short_write)
    REPORT_ERROR(RPT_WARNING, "Boot Ctrl file write error (2)");
}

}  // namespace

void bootctrl_encode(const tag_bootctrl* record, BYTE (&bytes)[BOOTCTRL_FILE_SIZE]) {
  const WORD words[9] = {record->systime.wYear,   record->systime.wMonth,        record->systime.wDayOfWeek,
                         record->systime.wDay,    record->systime.wHour,         record->systime.wMinute,
                         record->systime.wSecond, record->systime.wMilliseconds, record->boot_count};
  for (int i = 0; i < 9; ++i) {
    bytes[2 * i] = static_cast<BYTE>(words[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(words[i] >> 8);
  }
}

void bootctrl_decode(const BYTE* bytes, size_t count, tag_bootctrl* record) {
  // A short read replaces only the bytes it brought; the rest of the record stays.
  BYTE image[BOOTCTRL_FILE_SIZE];
  bootctrl_encode(record, image);
  if (count > sizeof image) count = sizeof image;
  if (bytes && count) memcpy(image, bytes, count);
  WORD words[9];
  for (int i = 0; i < 9; ++i) words[i] = static_cast<WORD>(image[2 * i] | (image[2 * i + 1] << 8));
  record->systime = SYSTEMTIME{words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
  record->boot_count = words[8];
}

LONG system_time_compare(SYSTEMTIME st1, SYSTEMTIME* st2) {
  watchdog_ops.system_time(st2);
  const int64_t t1 = file_time(st1);
  const int64_t t2 = file_time(*st2);
  dbg_printf("\nSysTimeCompare: ");
  dbg_printf("t1=%08x:%08x ", static_cast<unsigned>(static_cast<uint64_t>(t1) >> 32),
             static_cast<unsigned>(t1 & 0xFFFFFFFF));
  dbg_printf("t2=%08x:%08x ", static_cast<unsigned>(static_cast<uint64_t>(t2) >> 32),
             static_cast<unsigned>(t2 & 0xFFFFFFFF));
  const int64_t seconds = (t2 - t1) / kFileTimePerSecond;
  const LONG result = seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : static_cast<LONG>(seconds);
  dbg_printf("\nSysTimeCompare: %08x ", static_cast<unsigned>(result));
  return result;
}

void system_time_display() {
  SYSTEMTIME now;
  watchdog_ops.system_time(&now);
  const int64_t t = file_time(now);
  dbg_printf("t1=%08x:%08x ", static_cast<unsigned>(static_cast<uint64_t>(t) >> 32),
             static_cast<unsigned>(t & 0xFFFFFFFF));
}

void bootctrl_init() {}

BOOL bootctrl_check() {
  if (bootctrl_time == 0 || bootctrl_retry == 0) return FALSE;
  char translated[QMX_PATH_MAX];
  if (!_fileuser_path_translate(translated, sizeof translated, BOOTCTRL_FILE_NAME, __FILE__, __LINE__)) return FALSE;
  const std::string path = translated;
  dbg_printf("\nbootctrl_check ");

  FILE* fp = fopen(path.c_str(), "rb");
  if (!fp) {
    // First boot with the guard on: start a series here.
    watchdog_ops.system_time(&boot_ctrl.systime);
    boot_ctrl.boot_count = 0;
    bootctrl_write(path, boot_ctrl);
    return FALSE;
  }
  BYTE bytes[BOOTCTRL_FILE_SIZE];
  size_t got = fread(bytes, 1, sizeof bytes, fp);
  fclose(fp);
  if (got < sizeof bytes) REPORT_ERROR(RPT_WARNING, "Boot Ctrl file read error");
  bootctrl_decode(bytes, got, &boot_ctrl);

  dbg_printf("\nCurrent count:%d retry limit:%d ", boot_ctrl.boot_count, bootctrl_retry);
  SYSTEMTIME now;
  const LONG elapsed = system_time_compare(boot_ctrl.systime, &now);
  trace_time("File", boot_ctrl.systime);
  trace_time("Curr", now);

  // Whole seconds as an unsigned count: a stored time after now (clock set back)
  // lies outside the window.
  const DWORD seconds = static_cast<DWORD>(elapsed);
  BOOL stop = FALSE;
  if (seconds < bootctrl_time) {
    dbg_printf("(%dS<%dS since last reboot) ", static_cast<int>(elapsed), bootctrl_time);
    ++boot_ctrl.boot_count;
    if (boot_ctrl.boot_count > bootctrl_retry) {
      dbg_printf("(bootCnt %d>%d: stopping system) ", boot_ctrl.boot_count, bootctrl_retry);
      boot_ctrl.boot_count = 0;
      boot_ctrl.systime = now;
      stop = TRUE;
    }
  } else {
    dbg_printf("(%dS>%dS since last reboot: clear bootCnt) ", static_cast<int>(elapsed), bootctrl_time);
    boot_ctrl.boot_count = 0;
    boot_ctrl.systime = now;
  }
  bootctrl_write(path, boot_ctrl);
  return stop;
}

void bootctrl_wait() {
  if (!bootctrl_check()) return;
  std_printf("\nBoot control has been triggered - waiting for user intervention ");
  for (;;) watchdog_ops.task_delay(kWaitStep);
}
