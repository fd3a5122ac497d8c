// Asynchronous serial ports over the unit's tty devices (see comasync.h): the port
// tables, start-up, the installs, the callback task that turns device readiness into
// handler events, the break-character parser, event enabling with its transmit
// wake-up, the transmit-complete signal, single-character I/O, and a device that fails
// (its reports and its bounded reopen).
#include "comm/serial/comasync.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "comm/serial/comasync_internal.h"
#include "comm/serial/serdev.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

constexpr DWORD kCallbackStack = 32768;
constexpr int kSendTries = 5;            // a failing single-character write, at most
constexpr int kSendWritableWaitMs = 100; // wait for writability after EAGAIN

// The port records hold their start-up values (comm_async_init has run).
bool ports_ready = false;

bool port_ok(WORD port) { return port < ASYNC_PORT_COUNT; }

void print_perror(const char* label, int error) { std_printf("\n%s [perror: %s]", label, strerror(error)); }

void diag_count(WORD port, int index) {
  if (comasync_diag_channel == 255 || comasync_diag_channel == port) ++comasync_event_count[index & 0xFF];
}

// The wake-up: add 1 (set_tx_enable) or reset to 0 (set_tx_disable), under port_rcs.
void set_tx_enable(WORD port) {
  std::lock_guard<std::recursive_mutex> hold(async_port_ctrl[port].port_rcs);
  const int efd = serial_tx_efd[port];
  if (efd < 0) return;
  const uint64_t one = 1;
  if (write(efd, &one, sizeof one) != static_cast<ssize_t>(sizeof one)) print_perror("set_tx_enable ", errno);
}

void set_tx_disable(WORD port) {
  std::lock_guard<std::recursive_mutex> hold(async_port_ctrl[port].port_rcs);
  const int efd = serial_tx_efd[port];
  if (efd < 0) return;
  uint64_t value = 0;
  // The wake-up is non-blocking: clearing one that is not signalled does nothing.
  if (read(efd, &value, sizeof value) < 0 && errno != EAGAIN) print_perror("set_tx_disable ", errno);
}

void comasync_tx_signal(WORD port) {
  PORT_CTRL& c = async_port_ctrl[port];
  std::lock_guard<std::mutex> hold(c.tx_mutex);
  c.tx_cond_state = 1;
  c.tx_cond.notify_one();
}

int tx_flag_check(WORD port) {
  std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
  return tx_flag[port];
}

void port_read_buf_init(WORD port) {
  port_read[port] = port_read_buf{};
}

// Break-character mode: reads one byte into the parser; 2 deliver, 3 break, 0 nothing
// (also for a read to try again, a line error, or one that found the device failed:
// reported there).
int check_for_break(WORD port) {
  port_read_buf& r = port_read[port];
  const COMASYNC_DEVICE_USE use = comasync_device_use(port);
  if (use.fd < 0 || comasync_device_down(port)) return 0;
  BYTE byte = 0;
  const ssize_t n = serial_device_ops.read(use.fd, &byte, 1);
  if (n != 1) {
    const int error = errno;
    if (comasync_device_result(port, use, true, n, error) == COMASYNC_IO_LINE_ERROR)
      print_perror("Read single char error ", error);
    return 0;
  }
  comasync_count(port, 0);
  const int state = r.char_buf_put;
  r.char_buf[state] = byte;
  switch (state) {
    case 0:
      if (byte != 0xFF) {
        r.char_buf_get = 0;
        return 2;
      }
      r.char_buf_put = 1;
      return 0;
    case 1:
      if (byte == 0x00) {
        r.char_buf_put = 2;
        return 0;
      }
      // 0xFF 0xFF is one 0xFF; 0xFF and any other byte deliver that byte.
      r.char_buf_get = 1;
      r.char_buf_put = 0;
      return 2;
    default:
      if (byte == 0x00) {
        r.break_found = TRUE;
        return 3;
      }
      r.char_buf_get = 2;
      r.char_buf_put = 0;
      return 2;
  }
}

void async_callback(WORD port, WORD event) {
  PORT_CTRL& c = async_port_ctrl[port];
  ASYNC_HANDLER handler;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    handler = c.intpt_hdlr;
  }
  if (!handler) {
    AsyncInterruptHandler(port, event, nullptr);
    return;
  }
  if (c.allow_break_char && event == AE_RECEIVE) {
    const int result = check_for_break(port);
    if (result == 2 || result == 3) handler(port, static_cast<WORD>(result), nullptr);
    return;
  }
  handler(port, event, nullptr);
}

// The stop of the port's callback task, signalled (under the port's lock).
int stop_fd(WORD port) {
  std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
  return serial_stop_efd[port];
}

void stop_signal(WORD port) {
  const int efd = stop_fd(port);
  const uint64_t one = 1;
  if (efd >= 0 && write(efd, &one, sizeof one) < 0) print_perror("comasync stop ", errno);
}

void stop_clear(WORD port) {
  const int efd = stop_fd(port);
  uint64_t value = 0;
  if (efd >= 0 && read(efd, &value, sizeof value) < 0 && errno != EAGAIN) print_perror("comasync stop ", errno);
}

// Waits until the device is ready for `events`; false when the port's callback task
// was stopped first (or the wait failed).
bool wait_device(WORD port, int fd, short events) {
  pollfd p[2] = {{fd, events, 0}, {stop_fd(port), POLLIN, 0}};
  for (;;) {
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      dbg_printf("\n%s", "select error");
      return false;
    }
    if (p[1].revents & POLLIN) return false;
    return true;
  }
}

void comasync_wait_writable(WORD port, int fd) { wait_device(port, fd, POLLOUT); }

// The end of a callback task that was asked to stop: it ends at its checkpoint once the
// uninstall's delete holds its stop permit. It never ends itself: that would give its
// number back while the uninstall has still to wait for it, and an install on another
// thread (a panel taking port 12) could take the number meanwhile; the delete would then
// wait on that port's task and stop the unit. The uninstall gives the number back once
// the delete returns. The task sleeps between looks, so that it never keeps the
// uninstalling thread off its processor at a real-time priority. Returns only for a
// number that is no task's (reported by the checkpoint).
void callback_task_leave(TASKHDL self) {
  while (!exec_task_return(self)) Sleep(1);
}

// The callback task of one port: waits on the device and on the transmit wake-up and
// dispatches the events. The handles are read under the port's lock on every pass,
// so that a reopened device is waited on from the next pass on. While the device is
// down the task does not wait on it: it reopens it when its retry time comes, and
// meanwhile serves the transmit events (whose bytes the failed device drops), so that
// a driver's frame still ends.
DWORD comasync_callback_task(void* user) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(user));
  if (!port_ok(port)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  PORT_CTRL& c = async_port_ctrl[port];
  for (;;) {
    if (c.stop.load(std::memory_order_acquire)) {
      callback_task_leave(c.serial_callback_task_no);
      return 0;
    }
    int wait_ms = -1;
    const bool down = comasync_device_down(port);
    if (down) {
      wait_ms = comasync_device_retry(port);
      // Back: waited on again from the next pass.
      if (wait_ms < 0) continue;
    }
    const COMASYNC_DEVICE_USE use = comasync_device_use(port);
    const int fd = use.fd;
    int efd, sfd;
    {
      std::lock_guard<std::mutex> hold(c.lock);
      efd = serial_tx_efd[port];
      sfd = serial_stop_efd[port];
    }
    pollfd p[3] = {{down ? -1 : fd, POLLIN, 0}, {efd, POLLIN, 0}, {sfd, POLLIN, 0}};
    diag_count(port, 208);
    if (poll(p, 3, wait_ms) < 0) {
      diag_count(port, 208);
      continue;
    }
    if (c.stop.load(std::memory_order_acquire)) continue;
    diag_count(port, 209);
    const short dev = down ? 0 : p[0].revents;
    if (fd >= 0 && (dev & (POLLHUP | POLLERR | POLLNVAL))) {
      // A device that hung up stays so: it is failed (reported once, reopened at a
      // bounded rate). A handle replaced meanwhile is waited on from the next pass.
      comasync_device_failed(port, use, "hang-up", 0);
    } else if (fd >= 0 && (dev & POLLIN)) {
      if (tx_flag_check(port) & ASYNC_RX_ENABLE) {
        diag_count(port, 210);
        diag_count(port, 224 + port);
        async_callback(port, AE_RECEIVE);
      } else {
        diag_count(port, 240 + port);
        async_callback(port, AE_LINE);
        comasync_flush(port, TCIFLUSH);
        if (!(tx_flag_check(port) & ASYNC_TX_ENABLE)) sched_yield();
      }
    }
    if (efd >= 0 && (p[1].revents & POLLIN)) {
      if (tx_flag_check(port) & ASYNC_TX_ENABLE) {
        if (serial_tx_delay) std::this_thread::sleep_for(std::chrono::microseconds(serial_tx_delay));
        if (serial_tx_wait && fd >= 0 && !comasync_device_down(port)) comasync_wait_writable(port, fd);
        if (tx_flag_check(port) & ASYNC_TX_ENABLE) async_callback(port, AE_TX_READY);
      } else {
        set_tx_disable(port);
      }
    }
  }
}

}  // namespace

BOOL comasync_callback_install(WORD port) {
  PORT_CTRL& c = async_port_ctrl[port];
  if (c.serial_callback_task_no != TASK_NONE) return TRUE;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) {
    // Without a task the port would never raise an event: the install fails.
    REPORT_ERROR(RPT_SOFTWARE, "No task free for the serial port callback ");
    return FALSE;
  }
  stop_clear(port);
  c.stop.store(false);
  c.serial_callback_task_no = task;
  const int priority = c.allow_break_char ? 1 : 0;
  if (exec_task_create_ex(task, comasync_callback_task, kCallbackStack, priority, 0, 0,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port, TRUE, __FILE__,
                          __LINE__) != RET_OK) {
    c.serial_callback_task_no = TASK_NONE;
    exec_task_unassign(task);
    REPORT_ERROR(RPT_SOFTWARE, "Serial port callback task not started ");
    return FALSE;
  }
  exec_task_protect(task);
  c.serial_callback_running = 1;
  return TRUE;
}

namespace {

// Ends the port's callback task and waits until it has: its handler is not called
// again. A task that is the caller itself (an uninstall from the port's own handler)
// cannot be waited for and keeps running. The task's number stays the port's until the
// delete has returned, and is given back here (see callback_task_leave).
void callback_task_end(WORD port) {
  PORT_CTRL& c = async_port_ctrl[port];
  const TASKHDL task = c.serial_callback_task_no;
  if (task == TASK_NONE || exec_task_no(pthread_self()) == task) return;
  c.stop.store(true, std::memory_order_release);
  stop_signal(port);
  _exec_task_delete(task, __LINE__);
  // A task that has not ended (the delete reported it) keeps its number: another task
  // given the number would share its block with a thread that is still running.
  if (exec_thread_handle(task) == 0) exec_task_unassign(task);
  c.serial_callback_task_no = TASK_NONE;
  c.serial_callback_running = 0;
}

// Frees the reservation of port 0 or 12 taken by a failed install.
void reservation_release(WORD port) {
  if (port == 0) com_zez_logical_port = ASYNC_PORT_NONE;
  if (port == 12) com_vur_logical_port = ASYNC_PORT_NONE;
}

BOOL async_install(WORD port, const char* format, ASYNC_HANDLER handler, DWORD option) {
  if (!serial_enable) return FALSE;
  if (comasync_install_refused(port, (option & ASYNC_OPT_RESERVED) != 0)) return FALSE;
  comasync_port_keeper_release(port);
  if (port == 0) {
    if (com_zez_logical_port != ASYNC_PORT_NONE) {
      REPORT_ERROR(RPT_WARNING, "Attempt to re-open ZEZ port");
      return FALSE;
    }
    com_zez_logical_port = 0;
  } else if (port == 12) {
    if (com_vur_logical_port != ASYNC_PORT_NONE) {
      REPORT_ERROR(RPT_WARNING, "Attempt to re-open VUR port");
      return FALSE;
    }
    com_vur_logical_port = 12;
  }
  DWORD baud = 0;
  WORD data = 0, parity = 0, stop = 0;
  comasync_format_record(port, format, &baud, &data, &parity, &stop);
  std_printf("\n%s: lport %u baud %u data %d par %c stop %d ", "Async_install", port, baud, data, parity, stop);
  PORT_CTRL& c = async_port_ctrl[port];
  // Break-character mode decides the line settings, so it is set before them.
  c.allow_break_char = (option & ASYNC_OPT_BREAK_CHAR) ? TRUE : FALSE;
  c.detect_serial_error = FALSE;
  port_read_buf_init(port);
  comasync_apply_format(port, baud, data, parity, stop);
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.intpt_hdlr = handler;
  }
  if (!comasync_callback_install(port)) {
    reservation_release(port);
    return FALSE;
  }
  c.installed = TRUE;
  return TRUE;
}

void port_reset(WORD port) {
  PORT_CTRL& c = async_port_ctrl[port];
  c.user = RXBUFFER{};
  c.cache = RXBUFFER{};
  c.rxptr = &c.cache;
  c.RXwait = nullptr;
  c.TXbuffer = nullptr;
  c.TXlength = 0;
  c.TXget = 0;
  c.TXerr = 0;
  c.TXblock = 0;
  c.TXwait = nullptr;
  c.installed = FALSE;
  c.intpt_hdlr = nullptr;
  c.serial_callback_task_no = TASK_NONE;
  c.serial_callback_running = 0;
  c.tx_cond_state = 1;
  c.allow_break_char = FALSE;
  c.detect_serial_error = FALSE;
  c.stop.store(false);
  async_workspace[port] = WKSPC_ASYNC{};
  async_workspace[port]._watchdog_handle = 0xFFFF;
  async_workspace[port]._comled_handle = 0xFFFF;
  port_fd[port] = -1;
  serial_tx_efd[port] = -1;
  serial_stop_efd[port] = -1;
  tx_flag[port] = 0;
  tx_sig[port] = 0;
  port_read_buf_init(port);
  comasync_device_reset(port);
}

}  // namespace

// ---- Tables ----

const char* const port_name[ASYNC_PORT_COUNT] = {
    "/dev/ttyXR14", "/dev/ttyXR10", "/dev/ttyXR9", "/dev/ttyXR8", "/dev/ttyXR7", "/dev/ttyXR6", "/dev/ttyXR5",
    "/dev/ttyXR4",  "/dev/ttyXR3",  "/dev/ttyXR2", "/dev/ttyXR1", "/dev/ttyXR0", "/dev/ttyXR15",
};
int port_fd[ASYNC_PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int serial_tx_efd[ASYNC_PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int serial_stop_efd[ASYNC_PORT_COUNT] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int tx_flag[ASYNC_PORT_COUNT] = {};
int tx_sig[ASYNC_PORT_COUNT] = {};
port_read_buf port_read[ASYNC_PORT_COUNT] = {};
char comm_async_format[ASYNC_PORT_COUNT + 1][ASYNC_FORMAT_SIZE] = {};
char comm_async_port_error[ASYNC_PORT_COUNT] = {};
WORD com_zez_logical_port = ASYNC_PORT_NONE;
WORD com_vur_logical_port = ASYNC_PORT_NONE;
BOOL serial_enable = TRUE;
BOOL serial_blocking_enable = TRUE;
DWORD serial_tx_delay = 300;
BOOL serial_tx_wait = TRUE;
PORT_CTRL async_port_ctrl[ASYNC_PORT_COUNT];
WKSPC_ASYNC async_workspace[ASYNC_PORT_COUNT] = {};
BYTE comasync_diag_channel = 254;
BYTE comasync_event_count[256] = {};

void comasync_count(WORD port, int index) {
  if (port_ok(port) && index >= 0 && index < 8) ++serial_debug_error[port][index];
}

BOOL comasync_install_refused(WORD port, bool reserved_allowed) {
  if (!port_ok(port)) {
    std_printf("\nlport=%d ", port);
    REPORT_ERROR(RPT_SOFTWARE, "Port out of range - hardware not set up");
    return TRUE;
  }
  if (!reserved_allowed && port == 0) {
    REPORT_ERROR(RPT_WARNING, "Attempt to overrwrite ZEZ port");
    return TRUE;
  }
  if (!reserved_allowed && port == 12) {
    REPORT_ERROR(RPT_WARNING, "Attempt to overrwrite VUR port");
    return TRUE;
  }
  // With serial on, a port whose device did not open at start has nothing to wait on.
  if (serial_enable && comasync_port_fd(port) < 0) {
    std_printf("\nlport=%d ", port);
    REPORT_ERROR(RPT_SOFTWARE, "Serial device not open: port not installed ");
    return TRUE;
  }
  return FALSE;
}

namespace {
std::atomic<ASYNC_PORT_KEEPER> port_keeper[ASYNC_PORT_COUNT];
std::atomic<WORD> port_keeper_model[ASYNC_PORT_COUNT];
}  // namespace

void comasync_port_keeper_set(WORD port, ASYNC_PORT_KEEPER give_up, WORD model) {
  if (!port_ok(port)) return;
  port_keeper_model[port].store(model);
  port_keeper[port].store(give_up);
}

void comasync_port_keeper_give_up(WORD port, WORD model) {
  if (!port_ok(port) || port_keeper[port].load() == nullptr || port_keeper_model[port].load() == model) return;
  const ASYNC_PORT_KEEPER give_up = port_keeper[port].exchange(nullptr);
  if (give_up) give_up(port);
}

namespace {
// A port whose device was removed while its driver still had it installed (the driver
// gives it up from its own task, later): the next install takes it over, and the old
// owner's late uninstall is then owed and swallowed, or it would uninstall the port
// under the next model's driver. An owed uninstall that has not come in kOwedMs is
// forgotten, so that the new owner's own uninstall is never the one swallowed for long.
// Only an uninstall from a thread of the removed driver counts as the owed one: a task
// that started before the take-over and is not the thread that took the port over (the
// configuration's, which also removes the next model synchronously).
constexpr long long kOwedMs = 10000;
std::atomic<bool> port_owner_gone[ASYNC_PORT_COUNT];
std::atomic<long long> port_owed_until[ASYNC_PORT_COUNT];
std::atomic<DWORD> port_owed_seq[ASYNC_PORT_COUNT];
std::atomic<pthread_t> port_owed_taker[ASYNC_PORT_COUNT];

long long owed_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

BOOL AsyncInstalled(WORD port) { return port_ok(port) && async_port_ctrl[port].installed ? TRUE : FALSE; }

BOOL comasync_port_kept(WORD port) { return port_ok(port) && port_keeper[port].load() != nullptr ? TRUE : FALSE; }

void comasync_port_owner_gone(WORD port) {
  if (port_ok(port) && async_port_ctrl[port].installed) port_owner_gone[port].store(true);
}

void comasync_port_take_over(WORD port) {
  if (!port_ok(port) || !port_owner_gone[port].exchange(false)) return;
  if (!async_port_ctrl[port].installed) return;
  std_printf("\nAsync port %u taken over from a removed device's driver ", port);
  port_owed_until[port].store(0);
  AsyncUninstall(port);
  port_owed_seq[port].store(exec_task_start_seq_now());
  port_owed_taker[port].store(pthread_self());
  port_owed_until[port].store(owed_now_ms() + kOwedMs);
}

bool comasync_uninstall_owed(WORD port) {
  if (!port_ok(port)) return false;
  const long long until = port_owed_until[port].load();
  if (until == 0) return false;
  if (owed_now_ms() > until) {
    port_owed_until[port].store(0);
    return false;
  }
  const DWORD caller = exec_task_start_seq();
  if (caller == 0 || caller > port_owed_seq[port].load() || pthread_equal(pthread_self(), port_owed_taker[port].load()))
    return false;
  port_owed_until[port].store(0);
  std_printf("\nAsync port %u: a removed device's late uninstall ignored ", port);
  return true;
}

void comasync_port_keeper_release(WORD port) {
  if (!port_ok(port)) return;
  comasync_port_take_over(port);
  // Taken before the call: the keeper's release uninstalls the port, and the port is
  // given up once.
  const ASYNC_PORT_KEEPER give_up = port_keeper[port].exchange(nullptr);
  if (give_up) give_up(port);
}

void comasync_format_record(WORD port, const char* format, DWORD* baud, WORD* data, WORD* parity, WORD* stop) {
  MySnprintf(comm_async_format[port], ASYNC_FORMAT_SIZE, "%s", format ? format : "");
  const WORD fields = get_comm_format(format, baud, data, parity, stop);
  comm_format_defaults(fields, baud, data, parity, stop);
}

BOOL comasync_read_status(WORD port) {
  if (!port_ok(port)) return FALSE;
  const BOOL found = port_read[port].break_found;
  port_read[port].break_found = FALSE;
  return found;
}

// ---- Device handles ----

int comasync_port_fd(WORD port) {
  if (!port_ok(port)) return -1;
  std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
  return port_fd[port];
}

void comasync_port_fd_set(WORD port, int fd) {
  if (!port_ok(port)) return;
  {
    std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
    port_fd[port] = fd;
  }
  // The callback task waits on the handles it read at the start of its pass: wake it
  // so that it takes the new one.
  set_tx_enable(port);
}

void comasync_callback_wake(WORD port) {
  if (port_ok(port)) set_tx_enable(port);
}

void comasync_flush(WORD port, int selector) {
  const int fd = comasync_port_fd(port);
  if (fd >= 0) serial_device_ops.tcflush(fd, selector);
}

namespace {

// A port's wake-up or stop eventfd (non-blocking); -1 reported (FATAL) with errno kept.
int port_eventfd_open() {
  const int efd = eventfd(0, EFD_NONBLOCK);
  if (efd < 0) {
    const int error = errno;
    REPORT_ERROR(RPT_FATAL, "");
    print_perror("Can not open serial port ttyXR ", error);
    errno = error;
  }
  return efd;
}

}  // namespace

int serial_port_open(WORD port) {
  if (!port_ok(port)) return -1;
  int fd = comasync_port_fd(port);
  if (fd < 0) {
    char path[512];
    qmx_root_resolve(path, sizeof path, port_name[port]);
    const int flags = O_RDWR | O_NOCTTY | (serial_blocking_enable ? 0 : O_NONBLOCK);
    fd = serial_device_ops.open(path, flags);
    if (fd < 0) {
      const int error = errno;
      // The installer's next step: which device is missing, and how to run without
      // the serial card.
      std_printf("\nserial device %s cannot be opened (%s): serial_enable=off runs the unit without the serial card ",
                 path, strerror(error));
      REPORT_ERROR(RPT_FATAL, path);
      print_perror("Can not open serial port ttyXR ", error);
      errno = error;
      return -1;
    }
    const int current = fcntl(fd, F_GETFL);
    if (current >= 0) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
    std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
    port_fd[port] = fd;
  }
  if (serial_tx_efd[port] < 0) {
    const int efd = port_eventfd_open();
    if (efd < 0) return -1;
    serial_tx_efd[port] = efd;
  }
  if (stop_fd(port) < 0) {
    const int efd = port_eventfd_open();
    if (efd < 0) return -1;
    std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
    serial_stop_efd[port] = efd;
  }
  return fd;
}

// ---- Start-up ----

void comm_async_init() {
  comm_async_uninit();
  memset(comm_async_format, 0, sizeof comm_async_format);
  memset(comm_async_port_error, 0, sizeof comm_async_port_error);
  AsyncTXEInit();
  for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
    port_reset(port);
    if (serial_enable && serial_port_open(port) < 0) print_perror("Can not open serial port ", errno);
  }
  ports_ready = true;
}

void comm_async_uninit() {
  if (!ports_ready) return;
  for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
    PORT_CTRL& c = async_port_ctrl[port];
    callback_task_end(port);
    int fd, sfd;
    {
      std::lock_guard<std::mutex> hold(c.lock);
      fd = port_fd[port];
      port_fd[port] = -1;
      sfd = serial_stop_efd[port];
      serial_stop_efd[port] = -1;
      c.intpt_hdlr = nullptr;
    }
    if (fd >= 0) serial_device_ops.close(fd);
    if (sfd >= 0) close(sfd);
    if (serial_tx_efd[port] >= 0) close(serial_tx_efd[port]);
    serial_tx_efd[port] = -1;
    c.installed = FALSE;
    tx_flag[port] = 0;
  }
  com_zez_logical_port = ASYNC_PORT_NONE;
  com_vur_logical_port = ASYNC_PORT_NONE;
}

// ---- Installs ----

BOOL AsyncInstall(WORD port, PORT_STYLE, const char* format, ASYNC_HANDLER handler, void*) {
  return async_install(port, format, handler, 0);
}

BOOL AsyncInstallZEZ(WORD port, PORT_STYLE, const char* format, ASYNC_HANDLER handler, void*) {
  return async_install(port, format, handler, ASYNC_OPT_RESERVED);
}

BOOL AsyncInstallEx2(WORD port, PORT_STYLE, const char* format, ASYNC_HANDLER handler, void*, DWORD option) {
  return async_install(port, format, handler, option);
}

void AsyncInstallInterruptHandlerOnly(WORD port, ASYNC_HANDLER handler) {
  if (!port_ok(port)) return;
  std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
  async_port_ctrl[port].intpt_hdlr = handler;
}

void switch_intpt(WORD port, ASYNC_HANDLER handler) { AsyncInstallInterruptHandlerOnly(port, handler); }

BOOL AsyncUninstall(WORD port) {
  if (!port_ok(port)) return FALSE;
  if (comasync_uninstall_owed(port)) return TRUE;
  port_owner_gone[port].store(false);
  if (port == 0) {
    if (com_zez_logical_port == ASYNC_PORT_NONE) {
      REPORT_ERROR(RPT_WARNING, "Attempt to re-close ZEZ port");
      return FALSE;
    }
    com_zez_logical_port = ASYNC_PORT_NONE;
  } else if (port == 12) {
    if (com_vur_logical_port == ASYNC_PORT_NONE) {
      REPORT_ERROR(RPT_WARNING, "Attempt to re-close VUR port");
      return FALSE;
    }
    com_vur_logical_port = ASYNC_PORT_NONE;
  }
  PORT_CTRL& c = async_port_ctrl[port];
  if (serial_enable && c.serial_callback_task_no != TASK_NONE) {
    _AsyncEnableInterrupt(port, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0, __LINE__);
    c.serial_callback_running = 0;
    // The task ends here, not at the next install: left running, it would call the
    // removed driver's handler for input that arrives meanwhile, and race the next
    // install's line settings and flush with a read of input that is gone.
    callback_task_end(port);
  }
  {
    // The engine holds port_rcs for a whole event, so the semaphores are never closed
    // under it.
    std::lock_guard<std::recursive_mutex> hold(c.port_rcs);
    if (c.RXwait) CloseHandle(c.RXwait);
    if (c.TXwait) CloseHandle(c.TXwait);
    c.RXwait = nullptr;
    c.TXwait = nullptr;
  }
  c.installed = FALSE;
  sr_txctrl_automode(port, FALSE);
  comm_async_port_error[port] = 0;
  return TRUE;
}

// ---- Events ----

void _AsyncEnableInterrupt(WORD port, BYTE mask, BYTE values, int) {
  if (!serial_enable || !port_ok(port)) return;
  PORT_CTRL& c = async_port_ctrl[port];
  int before, after;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    before = tx_flag[port];
    after = (before & ~static_cast<int>(mask)) | values;
    tx_flag[port] = after;
  }
  if ((before & ASYNC_TX_ENABLE) && !(after & ASYNC_TX_ENABLE)) {
    set_tx_disable(port);
    if (tx_sig[port]) comasync_tx_signal(port);
  }
  if (values > 1) set_tx_enable(port);
}

int comasync_tx_wait(int port, DWORD ms) {
  if (!serial_enable || port < 0 || port >= ASYNC_PORT_COUNT) return 0;
  PORT_CTRL& c = async_port_ctrl[port];
  std::unique_lock<std::mutex> hold(c.tx_mutex);
  const auto ready = [&c] { return c.tx_cond_state == 1; };
  if (ms == 0xFFFFFFFF) {
    c.tx_cond.wait(hold, ready);
  } else {
    // The deadline is on the monotonic clock: the unit's wall clock follows time code.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (!c.tx_cond.wait_until(hold, deadline, ready)) return 110;
  }
  c.tx_cond_state = 0;
  return 0;
}

void comasync_tx_signal_enable(int port, int on) {
  if (port < 0 || port >= ASYNC_PORT_COUNT) return;
  comasync_cs_enter(static_cast<WORD>(port));
  tx_sig[port] = on;
  comasync_cs_exit(static_cast<WORD>(port));
}

void comasync_cs_enter(WORD port) {
  if (port_ok(port)) async_port_ctrl[port].port_rcs.lock();
}

void comasync_cs_exit(WORD port) {
  if (port_ok(port)) async_port_ctrl[port].port_rcs.unlock();
}

void AsyncLockCreate(LPORT port) {
  if (!port_ok(port)) REPORT_ERROR(RPT_FATAL, "");
}
void AsyncLockEnter(LPORT port) {
  if (!port_ok(port)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  async_port_ctrl[port].lock.lock();
}
void AsyncLockExit(LPORT port) {
  if (!port_ok(port)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  async_port_ctrl[port].lock.unlock();
}
void AsyncLockRemove(LPORT port) {
  if (!port_ok(port)) REPORT_ERROR(RPT_FATAL, "");
}

// ---- Characters ----

int AsyncReceiveChar(WORD port, BYTE* byte) {
  if (!serial_enable || !port_ok(port)) return 0;
  port_read_buf& r = port_read[port];
  if (async_port_ctrl[port].allow_break_char) {
    *byte = r.char_buf[r.char_buf_get];
    r.char_buf_put = 0;
    r.char_buf_get = 0;
    return 0;
  }
  if (comasync_device_down(port)) {
    comasync_device_refused(port);
    comasync_count(port, 2);
    return 4;
  }
  const COMASYNC_DEVICE_USE use = comasync_device_use(port);
  // The wait ends when the port's callback task is stopped, so that an uninstall never
  // waits on a handler reading input that a flush took away.
  if (use.fd < 0 || !wait_device(port, use.fd, POLLIN)) {
    comasync_count(port, 2);
    return 4;
  }
  const ssize_t n = serial_device_ops.read(use.fd, byte, 1);
  if (n != 1) {
    comasync_device_result(port, use, true, n, errno);
    comasync_count(port, 2);
    return 4;
  }
  comasync_count(port, 0);
  return 0;
}

namespace {

// One byte out. "Try again" is retried a bounded number of times, so that a device that
// stays busy does not hang the driver and callback tasks: EAGAIN after the device
// accepts output (or 100 ms), EINTR at once. Any other failure marks the device failed
// (reported there, once) and the byte is dropped, as it is while the device is down: a
// device that is gone answers every write at once with the same error, and retrying and
// reporting each byte kept the port's tasks busy and filled the output.
void send_byte(WORD port, BYTE byte, bool counted, const char* again_label) {
  if (!serial_enable || !port_ok(port)) return;
  for (int attempt = 0; attempt < kSendTries; ++attempt) {
    if (comasync_device_down(port)) {
      comasync_device_refused(port);
      if (counted) comasync_count(port, 3);
      return;
    }
    const COMASYNC_DEVICE_USE use = comasync_device_use(port);
    const ssize_t n = use.fd < 0 ? -1 : serial_device_ops.write(use.fd, &byte, 1);
    if (n == 1) {
      if (counted && attempt == 0) comasync_count(port, 1);
      return;
    }
    const int error = use.fd < 0 ? EBADF : errno;
    if (n < 0 && error == EAGAIN) {
      print_perror(again_label, error);
      if (counted) comasync_count(port, 4);
      pollfd p = {use.fd, POLLOUT, 0};
      poll(&p, 1, kSendWritableWaitMs);
      continue;
    }
    if (counted) comasync_count(port, 3);
    if (comasync_device_result(port, use, false, n, error) == COMASYNC_IO_FAILED) return;
  }
}

}  // namespace

void AsyncSendChar(WORD port, BYTE byte) {
  send_byte(port, byte, true, "Single char send error2:\n");
}

void AsyncSendSingleChar(WORD port, BYTE byte) {
  send_byte(port, byte, false, "AsyncSnedSingleChar Error:\n");
}

// ---- A device that fails (see comasync.h) ----
//
// A device that hangs up stays hung up: a pty whose other side closed, or a tty whose
// line hung up, answers every read with nothing and every write with an I/O error, at
// once and for ever. Retried and reported byte by byte, it kept the port's tasks busy
// and filled the output and the debug file; so a failure is reported once, the device
// left alone, and its path opened again at a bounded rate until it answers.

namespace {

using Clock = std::chrono::steady_clock;

// One port's failure state. `down` is read without a lock by every I/O call; `lock`
// guards the count and the retry time; `generation` (bumped by each reopen) is guarded by
// the port's own lock, with the device handle it belongs to.
struct DEVICE_FAILURE {
  std::atomic<bool> down{false};
  std::mutex lock;
  DWORD failures = 0;  // failed or refused operations and failed reopens since the failure
  Clock::time_point next_try;
  DWORD generation = 0;
};
DEVICE_FAILURE device_failure[ASYNC_PORT_COUNT];

Clock::duration retry_period() { return std::chrono::milliseconds(comasync_retry_ms); }

// TRUE when the device at `fd` has hung up (or the handle is not open).
bool hung_up(int fd) { return fd < 0 || serial_device_ops.hung_up(fd); }

// Opens the port's device path again: the handle, or -1 when it does not open or has
// hung up already. Opened without waiting for a carrier, as the port's callback task
// must not block here; the handle is then made blocking, as at start.
int device_reopen(WORD port) {
  char path[512];
  qmx_root_resolve(path, sizeof path, port_name[port]);
  const int fd = serial_device_ops.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  if (hung_up(fd)) {
    serial_device_ops.close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// Puts the reopened device in the place of the failed one, under the port's locks: the
// handle number stays the port's, so a driver or task holding it reaches the new device
// and never a number the system gave to something else meanwhile. FALSE when the port has
// no handle to replace.
bool device_put_in_place(WORD port, int fresh) {
  PORT_CTRL& c = async_port_ctrl[port];
  bool placed = false;
  {
    std::lock_guard<std::mutex> hold(c.lock);
    const int fd = port_fd[port];
    placed = fd >= 0 && serial_device_ops.replace(fresh, fd) == 0;
    if (placed) ++device_failure[port].generation;
  }
  serial_device_ops.close(fresh);
  return placed;
}

// The port's format, as last given, applied to the reopened device (under port_rcs).
void format_again(WORD port) {
  char format[ASYNC_FORMAT_SIZE];
  MySnprintf(format, sizeof format, "%s", comm_async_format[port]);
  if (format[0] == '\0') return;
  DWORD baud = 0;
  WORD data = 0, parity = 0, stop = 0;
  const WORD fields = get_comm_format(format, &baud, &data, &parity, &stop);
  comm_format_defaults(fields, &baud, &data, &parity, &stop);
  comasync_apply_format(port, baud, data, parity, stop);
}

int ms_until(Clock::time_point now, Clock::time_point then) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(then - now).count();
  return ms < 1 ? 1 : static_cast<int>(ms);
}

}  // namespace

DWORD comasync_retry_ms = 1000;

BOOL comasync_device_down(WORD port) {
  return port_ok(port) && device_failure[port].down.load(std::memory_order_acquire) ? TRUE : FALSE;
}

COMASYNC_DEVICE_USE comasync_device_use(WORD port) {
  if (!port_ok(port)) return {-1, 0};
  std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
  return {port_fd[port], device_failure[port].generation};
}

bool comasync_try_again(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

void comasync_device_failed(WORD port, const COMASYNC_DEVICE_USE& use, const char* what, int error) {
  if (!port_ok(port) || use.fd < 0) return;
  DEVICE_FAILURE& f = device_failure[port];
  {
    // A handle replaced since (a reopen, the block engine's reset) is not the port's
    // device any more: what failed on it says nothing about the new one.
    std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
    if (port_fd[port] != use.fd || f.generation != use.generation) return;
  }
  {
    std::lock_guard<std::mutex> hold(f.lock);
    if (f.down.load()) {
      ++f.failures;
      return;
    }
    f.failures = 1;
    f.next_try = Clock::now() + retry_period();
    f.down.store(true, std::memory_order_release);
  }
  char comment[200];
  MySnprintf(comment, sizeof comment, "Serial port %u device %s failed (%s%s%s): opened again every %lu ms ",
             static_cast<unsigned>(port), port_name[port], what, error ? ": " : "", error ? strerror(error) : "",
             static_cast<unsigned long>(comasync_retry_ms));
  LOG_ERROR(RPT_WARNING, comment);
  // The port's callback task may be waiting on the device: it takes up the retries now.
  comasync_callback_wake(port);
}

COMASYNC_IO_RESULT comasync_device_result(WORD port, const COMASYNC_DEVICE_USE& use, bool reading, ssize_t result,
                                          int error) {
  if (result < 0 && comasync_try_again(error)) return COMASYNC_IO_AGAIN;
  const bool gone = hung_up(use.fd) || (result < 0 && (error == ENXIO || error == ENODEV));
  if (result >= 0) {
    // Nothing moved and no error: the device's end only when it has hung up.
    if (!gone) return COMASYNC_IO_AGAIN;
    comasync_device_failed(port, use, "end of file", 0);
    return COMASYNC_IO_FAILED;
  }
  if (reading && !gone) return COMASYNC_IO_LINE_ERROR;
  comasync_device_failed(port, use, reading ? "read" : "write", error);
  return COMASYNC_IO_FAILED;
}

void comasync_device_refused(WORD port) {
  if (!port_ok(port)) return;
  DEVICE_FAILURE& f = device_failure[port];
  std::lock_guard<std::mutex> hold(f.lock);
  if (f.down.load()) ++f.failures;
}

int comasync_device_retry(WORD port) {
  if (!port_ok(port)) return -1;
  DEVICE_FAILURE& f = device_failure[port];
  {
    std::lock_guard<std::mutex> hold(f.lock);
    if (!f.down.load()) return -1;
    const Clock::time_point now = Clock::now();
    if (now < f.next_try) return ms_until(now, f.next_try);
    f.next_try = now + retry_period();
  }
  const int fresh = device_reopen(port);
  PORT_CTRL& c = async_port_ctrl[port];
  std::lock_guard<std::recursive_mutex> rcs(c.port_rcs);
  if (fresh < 0 || !device_put_in_place(port, fresh)) {
    std::lock_guard<std::mutex> hold(f.lock);
    ++f.failures;
    return ms_until(Clock::now(), f.next_try);
  }
  DWORD failures = 0;
  {
    std::lock_guard<std::mutex> hold(f.lock);
    failures = f.failures;
    f.failures = 0;
    f.down.store(false, std::memory_order_release);
  }
  format_again(port);
  char comment[160];
  MySnprintf(comment, sizeof comment, "Serial port %u device %s back after %lu failures ", static_cast<unsigned>(port),
             port_name[port], static_cast<unsigned long>(failures));
  LOG_ERROR(RPT_WARNING, comment);
  return -1;
}

void comasync_device_reset(WORD port) {
  if (!port_ok(port)) return;
  DEVICE_FAILURE& f = device_failure[port];
  std::lock_guard<std::mutex> hold(f.lock);
  f.down.store(false);
  f.failures = 0;
  f.next_try = Clock::time_point{};
}
