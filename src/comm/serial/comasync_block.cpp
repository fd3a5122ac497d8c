// Serial block transfer: a port installed without a handler has its events served by
// this engine on its callback task. Received data goes into the port's 16,384-byte
// cache, or straight into the buffer a receive call is waiting on; a send writes the
// caller's buffer and its completion is signalled by the next transmit event.
//
// port_rcs guards every block field and is held by the engine for a whole event; the
// calls take it to arm, copy and reset, and wait on RXwait / TXwait outside it.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "comm/serial/comasync.h"
#include "comm/serial/comasync_internal.h"
#include "comm/serial/serdev.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "system/option_globals.h"

namespace {

constexpr int kDebugFlagOverrunSim = 6;  // "6 - kalypso overun sim"

using Guard = std::lock_guard<std::recursive_mutex>;

void cache_reset(PORT_CTRL& c) {
  c.cache.buffer = c.RXcache;
  c.cache.length = static_cast<WORD>(ASYNC_RXCACHE_SIZE);
  c.cache.put = 0;
  c.cache.block = 0;
  c.cache.err = 0;
  c.rxptr = &c.cache;
}

// Takes the first n cached bytes out of the cache; what lies beyond them moves to the
// start of the cache, so a frame read in parts loses nothing.
void cache_take(PORT_CTRL& c, WORD n) {
  const WORD left = static_cast<WORD>(c.cache.block - n);
  if (left) memmove(c.RXcache, c.RXcache + n, left);
  c.cache.put = left;
  c.cache.block = left;
  c.cache.length = static_cast<WORD>(ASYNC_RXCACHE_SIZE - left);
}

LONG stamp_now() { return static_cast<LONG>(2 * exec_timer_tick()); }

void raise(HANDLE h) {
  // A semaphore closed by an uninstall is skipped.
  if (h) ReleaseSemaphore(h, 1, nullptr);
}

// Discards what the device still has, without waiting for more.
void drain_pending(int fd) {
  BYTE scrap[256];
  for (;;) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    if (serial_device_ops.read(fd, scrap, sizeof scrap) <= 0) return;
  }
}

void overrun(WORD port, PORT_CTRL& c) {
  cache_reset(c);
  dbfile_printf("\nAsyncInterruptHandler port=%d (overrun) put=%d RXcache=%d len=%d blk=%d ", port, c.cache.put,
                static_cast<int>(ASYNC_RXCACHE_SIZE), c.cache.length, c.cache.block);
  comasync_flush(port, TCIFLUSH);
  const int fd = comasync_port_fd(port);
  if (fd >= 0) drain_pending(fd);
  if (serial_port_reset(port) < 0)
    dbfile_printf("\n%s [perror: %s] ", "AsyncInterruptHandler RXBufOverrun(3): ", strerror(errno));
}

void receive_event(WORD port, PORT_CTRL& c) {
  RXBUFFER& rb = *c.rxptr;
  if (rb.put > ASYNC_RXCACHE_SIZE - 1 || debug_flag[kDebugFlagOverrunSim]) {
    overrun(port, c);
    return;
  }
  const COMASYNC_DEVICE_USE use = comasync_device_use(port);
  if (use.fd >= 0 && rb.length > 0 && !comasync_device_down(port)) {
    const ssize_t n = serial_device_ops.read(use.fd, rb.buffer + rb.put, rb.length);
    const int error = errno;
    rb.err = 0;
    comasync_count(port, 0);
    if (n > 0) {
      rb.put = static_cast<WORD>(rb.put + n);
      rb.block = static_cast<WORD>(rb.block + n);
      rb.length = static_cast<WORD>(rb.length - n);
    } else {
      comasync_device_result(port, use, true, n, error);
    }
  }
  rb.timestamp = stamp_now();
  raise(c.RXwait);
}

// A send to a device that is down ends short (TXget tells how far it got), so that its
// caller is not held until its time-out and the transmit events stop.
void transmit_event(WORD port, PORT_CTRL& c) {
  if (c.TXget < c.TXlength && !comasync_device_down(port)) {
    c.TXerr = 0;
    const COMASYNC_DEVICE_USE use = comasync_device_use(port);
    const ssize_t n = use.fd < 0 ? -1
                                 : serial_device_ops.write(use.fd, c.TXbuffer + c.TXget,
                                                           static_cast<size_t>(c.TXlength - c.TXget));
    const int error = errno;
    if (n > 0)
      c.TXget = static_cast<WORD>(c.TXget + n);
    else
      comasync_device_result(port, use, false, n, error);
    comasync_count(port, 4);
    return;
  }
  if (c.TXget < c.TXlength) comasync_device_refused(port);
  _AsyncEnableInterrupt(port, ASYNC_TX_ENABLE, 0, __LINE__);
  raise(c.TXwait);
}

// A block call on a port that is not installed: the task of a device removed while it
// was between two calls (its port given back, or taken by the next model) winds down
// through the same calls. The port is a silent line to it: the call waits out its time
// and returns nothing, so that the task neither stops the unit nor spins until its
// driver has ended it. The wait is the executive's, in slices: a task being ended (the
// removal that gave the port up waits for it, often under the driver's port lock) ends
// it at once. A port number beyond the table is still a caller's fault.
bool installed_or_silent(WORD port, WORD timeout_ms) {
  if (port < ASYNC_PORT_COUNT && async_port_ctrl[port].installed) return true;
  if (port >= ASYNC_PORT_COUNT) {
    REPORT_ERROR(RPT_SOFTWARE, "block transfer on a port beyond the table");
    return false;
  }
  exec_task_delay(0, std::clamp<DWORD>(timeout_ms, 1, 1000));
  return false;
}

// Waits for a block call's event in slices, so that a task asked to end (its device
// removed) is not held for the whole time-out of a silent line. TRUE: the event came.
// The port's semaphore is waited for again only while it is still the port's: an
// uninstall closes it.
bool wait_event(PORT_CTRL& c, HANDLE wait, bool receive, WORD timeout_ms) {
  constexpr WORD kSliceMs = 50;
  if (!wait) return false;
  for (DWORD left = timeout_ms;;) {
    const DWORD slice = std::min<DWORD>(left, kSliceMs);
    if (_WaitForSingleObject(wait, slice, __FILE__, __LINE__) == WAIT_OBJECT_0) return true;
    left -= slice;
    if (left == 0 || exec_own_task_delete_pending()) return false;
    Guard hold(c.port_rcs);
    if (!c.installed || (receive ? c.RXwait : c.TXwait) != wait) return false;
  }
}

}  // namespace

BOOL AsyncInstallEx(WORD port, PORT_STYLE, const char* format, ASYNC_HANDLER handler) {
  if (comasync_install_refused(port, false)) return FALSE;
  comasync_port_keeper_release(port);
  DWORD baud = 0;
  WORD data = 0, parity = 0, stop = 0;
  comasync_format_record(port, format, &baud, &data, &parity, &stop);
  PORT_CTRL& c = async_port_ctrl[port];
  {
    Guard hold(c.port_rcs);
    c.user = RXBUFFER{};
    cache_reset(c);
    c.TXbuffer = nullptr;
    c.TXlength = 0;
    c.TXget = 0;
    if (c.RXwait) CloseHandle(c.RXwait);
    if (c.TXwait) CloseHandle(c.TXwait);
    c.RXwait = CreateSemaphore(nullptr, 0, 1, nullptr);
    c.TXwait = CreateSemaphore(nullptr, 0, 1, nullptr);
    if (!c.RXwait || !c.TXwait) REPORT_ERROR(RPT_FATAL, "");
  }
  comasync_apply_format(port, baud, data, parity, stop);
  std_printf("\nAsync_installEx lport %u baud %u data %d par %c stop %d ", port, baud, data, parity, stop);
  {
    std::lock_guard<std::mutex> hold(c.lock);
    c.intpt_hdlr = handler;
  }
  if (serial_enable && !comasync_callback_install(port)) return FALSE;
  c.installed = TRUE;
  return TRUE;
}

COMERR AsyncReceiveBuffer(WORD port, BYTE* buffer, WORD* length, WORD timeout_ms, LONG* timestamp) {
  if (!serial_enable) return ASYNC_NOTHING_RECEIVED;
  _exec_task_report(__FILE__, __LINE__);
  if (!installed_or_silent(port, timeout_ms)) return ASYNC_NOTHING_RECEIVED;
  // A task asked to end returns to its checkpoint however busy its line is.
  if (exec_own_task_delete_pending()) return ASYNC_NOTHING_RECEIVED;
  PORT_CTRL& c = async_port_ctrl[port];
  WORD n = 0;
  HANDLE wait;
  {
    Guard hold(c.port_rcs);
    if (buffer) {
      n = std::min(*length, c.cache.block);
      memcpy(buffer, c.RXcache, n);
      if (timestamp) *timestamp = c.cache.timestamp;
      c.user.buffer = buffer;
      c.user.put = n;
      c.user.length = static_cast<WORD>(*length - n);
      *length = n;
    } else {
      if (!c.user.buffer) {
        REPORT_ERROR(RPT_FATAL, "");
        return ASYNC_NOTHING_RECEIVED;
      }
      n = std::min(c.cache.block, c.user.length);
      memcpy(c.user.buffer + c.user.put, c.RXcache, n);
      c.user.timestamp = c.cache.timestamp;
      c.user.length = static_cast<WORD>(c.user.length - n);
      c.user.put = static_cast<WORD>(c.user.put + n);
      *length = static_cast<WORD>(*length + n);
    }
    cache_take(c, n);
    c.user.block = 0;
    c.user.err = 0;
    c.rxptr = &c.user;
    wait = c.RXwait;
  }
  COMERR result = 0;
  if (!wait_event(c, wait, true, timeout_ms)) result = ASYNC_TIMEOUT;
  Guard hold(c.port_rcs);
  if (c.user.err) result |= c.user.err;
  if (c.user.block == 0 && n == 0) result |= ASYNC_NOTHING_RECEIVED;
  *length = static_cast<WORD>(*length + c.user.block);
  c.user.block = 0;
  c.rxptr = &c.cache;
  // What is still cached is data that arrived since this call: the next call returns
  // it at once.
  if (c.cache.block) raise(c.RXwait);
  return result;
}

COMERR AsyncSendBuffer(WORD port, const BYTE* buffer, WORD* length, WORD timeout_ms) {
  if (!serial_enable) return 0;
  _exec_task_report(__FILE__, __LINE__);
  if (!installed_or_silent(port, timeout_ms)) return ASYNC_TIMEOUT;
  PORT_CTRL& c = async_port_ctrl[port];
  HANDLE wait;
  {
    Guard hold(c.port_rcs);
    if (buffer) {
      c.TXbuffer = const_cast<BYTE*>(buffer);
      c.TXlength = *length;
      c.TXget = 0;
    }
    if (c.TXget >= c.TXlength) return ASYNC_NOTHING_TO_SEND;
    // A device that is down is left alone: the transmit event ends the send.
    if (!comasync_device_down(port)) {
      const COMASYNC_DEVICE_USE use = comasync_device_use(port);
      const ssize_t n = use.fd < 0 ? -1
                                   : serial_device_ops.write(use.fd, c.TXbuffer + c.TXget,
                                                             static_cast<size_t>(c.TXlength - c.TXget));
      const int error = errno;
      comasync_count(port, 1);
      if (n > 0)
        c.TXget = static_cast<WORD>(c.TXget + n);
      else
        comasync_device_result(port, use, false, n, error);
    }
    _AsyncEnableInterrupt(port, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE, __LINE__);
    wait = c.TXwait;
  }
  const bool timed_out = !wait_event(c, wait, false, timeout_ms);
  Guard hold(c.port_rcs);
  *length = c.TXget;
  return timed_out ? ASYNC_TIMEOUT : 0;
}

COMERR AsyncSendBuffer_old(WORD port, const BYTE* buffer, WORD* length, WORD timeout_ms) {
  if (!serial_enable || port >= ASYNC_PORT_COUNT || !buffer) return 0;
  PORT_CTRL& c = async_port_ctrl[port];
  ssize_t n = -1;
  if (comasync_device_down(port)) {
    comasync_device_refused(port);
    comasync_count(port, 4);
  } else {
    const COMASYNC_DEVICE_USE use = comasync_device_use(port);
    n = use.fd < 0 ? -1 : serial_device_ops.write(use.fd, buffer, *length);
    const int error = use.fd < 0 ? EBADF : errno;
    if (n > 0) {
      comasync_count(port, 1);
    } else {
      // A failed device is reported once, where it is marked failed.
      if (comasync_device_result(port, use, false, n, error) != COMASYNC_IO_FAILED)
        std_printf("\n%s [perror: %s]", "AsyncSendBuffer ", strerror(error));
      comasync_count(port, 4);
    }
  }
  HANDLE wait;
  {
    Guard hold(c.port_rcs);
    wait = c.TXwait;
  }
  const bool timed_out = !wait_event(c, wait, false, timeout_ms);
  *length = static_cast<WORD>(n > 0 ? n : 0);
  return timed_out ? ASYNC_TIMEOUT : 0;
}

void AsyncInterruptHandler(WORD port, WORD event, void*) {
  if (!serial_enable || port >= ASYNC_PORT_COUNT) return;
  PORT_CTRL& c = async_port_ctrl[port];
  Guard hold(c.port_rcs);
  if (event == AE_RECEIVE) {
    receive_event(port, c);
  } else if (event == AE_TX_READY) {
    transmit_event(port, c);
  }
}

int serial_port_reset(WORD port) {
  if (port >= ASYNC_PORT_COUNT) return -1;
  const int old = comasync_port_fd(port);
  // The callback task is woken to wait on the new handle; the old one is closed only
  // after the new one is in place, so the task never polls a reused number.
  int fresh = -1;
  {
    std::lock_guard<std::mutex> hold(async_port_ctrl[port].lock);
    port_fd[port] = -1;
  }
  fresh = serial_port_open(port);
  if (fresh < 0) {
    comasync_port_fd_set(port, old);
    return -1;
  }
  comasync_port_fd_set(port, fresh);
  if (old >= 0) serial_device_ops.close(old);
  return fresh;
}
