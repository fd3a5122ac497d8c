// TCP handle layer: connecting on demand and the transfers (receive, send, receive
// wait, one-shot read).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_internal.h"
#include "comm/comm_hooks.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/report.h"
#include "platform/timebase.h"

// ---- A connection that keeps failing (comtcpip_internal.h) ----

namespace {

comtcpip::CONNECT_FAILURE connect_failure[COMTCPIP_HANDLES];

// Client connections uninstalled while they were failing: a driver that closes its handle
// and installs another for the same address from the same task (its reconnection after
// so many failed attempts) goes on with the failure, so a device that stays away is not
// reported as newly failing at every reconnection. Only for a moment after the uninstall
// and only for the same thread: a device set up anew, by the configuration or by a task
// of its own, starts clean.
struct LeftFailure {
  std::thread::id thread;
  char host[COMTCPIP_HOSTNAME_SIZE];
  WORD port;  // network order, as SOCKET_CTRL::port
  std::chrono::steady_clock::time_point at;
  comtcpip::CONNECT_FAILURE failure;
};
constexpr auto kReinstallWithin = std::chrono::seconds(5);
std::mutex left_mx;
std::array<LeftFailure, 16> left_failures{};
size_t left_next = 0;

// What a failure was, as one phrase: the system's text and number, or what the code
// says when there is no system error.
void failure_text(COMERR code, int error, char* text, size_t size) {
  if (error != 0) {
    MySnprintf(text, size, "%s (error %d)", strerror(error), error);
  } else if (code == COMERR_NODNS) {
    MySnprintf(text, size, "the host is not a dotted address (no DNS)");
  } else {
    MySnprintf(text, size, "%s (code %lu)", rx_comerr_name(code), static_cast<unsigned long>(code));
  }
}

}  // namespace

void comtcpip::connect_failure_reset(WORD handle) {
  if (handle < COMTCPIP_HANDLES) connect_failure[handle] = CONNECT_FAILURE{};
}

COMTCPIP_CONNECT_FAILURE comtcpip_connect_failure(WORD handle) {
  if (handle >= COMTCPIP_HANDLES) return {};
  comtcpip::ActiveLock lock(sock[handle], __FILE__, __LINE__);
  return connect_failure[handle];
}

void comtcpip_connect_failure_carry(WORD handle, const COMTCPIP_CONNECT_FAILURE& state) {
  if (handle >= COMTCPIP_HANDLES) return;
  comtcpip::ActiveLock lock(sock[handle], __FILE__, __LINE__);
  connect_failure[handle] = state;
}

void comtcpip::connect_failure_leave(const SOCKET_CTRL& rec) {
  if (rec.index >= COMTCPIP_HANDLES) return;
  const CONNECT_FAILURE& f = connect_failure[rec.index];
  if (f.code == COMERR_OK) return;
  std::lock_guard<std::mutex> lock(left_mx);
  LeftFailure& e = left_failures[left_next];
  left_next = (left_next + 1) % left_failures.size();
  e.thread = std::this_thread::get_id();
  static_assert(sizeof e.host == sizeof rec.hostname);
  memcpy(e.host, rec.hostname, sizeof e.host);
  e.port = rec.port;
  e.at = std::chrono::steady_clock::now();
  e.failure = f;
}

void comtcpip::connect_failure_resume(const SOCKET_CTRL& rec) {
  if (rec.index >= COMTCPIP_HANDLES) return;
  const auto now = std::chrono::steady_clock::now();
  const std::thread::id self = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(left_mx);
  for (LeftFailure& e : left_failures) {
    if (e.thread != self || e.port != rec.port || strcmp(e.host, rec.hostname) != 0) continue;
    const bool recent = now - e.at <= kReinstallWithin;
    if (recent) connect_failure[rec.index] = e.failure;
    e.thread = std::thread::id();
    if (recent) return;
  }
}

const comtcpip::CONNECT_FAILURE* comtcpip::connect_failure_of(WORD handle) {
  return handle < COMTCPIP_HANDLES ? &connect_failure[handle] : nullptr;
}

void comtcpip::connect_attempt_failed(SOCKET_CTRL& rec, COMERR code, int error) {
  CONNECT_FAILURE& f = connect_failure[rec.index];
  const bool first = f.code == COMERR_OK;
  // The same system error is the same failure, whether the connect call gave it at once
  // or the wait for its outcome did.
  const bool changed = !first && (f.error != error || (error == 0 && f.code != code));
  const DWORD before = f.attempts;
  char was[96];
  failure_text(f.code, f.error, was, sizeof was);
  f.code = code;
  f.error = error;
  f.attempts++;
  if ((!first && !changed) || quiet()) return;
  char now[96];
  failure_text(code, error, now, sizeof now);
  char comment[320];
  if (first) {
    MySnprintf(comment, sizeof comment,
             "TCP/IP %s:%d cannot connect: %s; trying again, reported again when the error changes or the "
             "connection is made ",
             rec.hostname, ntohs(rec.port), now);
  } else {
    MySnprintf(comment, sizeof comment, "TCP/IP %s:%d cannot connect: %s, after %lu failed attempts with %s ",
             rec.hostname, ntohs(rec.port), now, static_cast<unsigned long>(before), was);
  }
  LOG_ERROR(RPT_WARNING, comment);
}

void comtcpip::connect_made(SOCKET_CTRL& rec) {
  CONNECT_FAILURE& f = connect_failure[rec.index];
  if (f.code == COMERR_OK) return;
  const DWORD attempts = f.attempts;
  f = CONNECT_FAILURE{};
  if (quiet()) return;
  char comment[160];
  MySnprintf(comment, sizeof comment, "TCP/IP %s:%d connected after %lu failed attempts ", rec.hostname,
           ntohs(rec.port), static_cast<unsigned long>(attempts));
  LOG_ERROR(RPT_WARNING, comment);
}

namespace {

// Outcome of one select: n as select gives it and its error.
struct SelectResult {
  int n;
  int error;
  bool readable;
  bool writable;
  bool exception;
};

// One select on `fd` for reading or writing (and exceptions) of at most `ms`. A
// descriptor beyond the select set's size fails as EBADF instead of writing past it.
SelectResult select_once(SOCKET fd, bool for_write, DWORD ms) {
  SelectResult r{};
  if (fd < 0 || fd >= FD_SETSIZE) {
    r.n = -1;
    r.error = EBADF;
    return r;
  }
  fd_set io;
  fd_set ex;
  FD_ZERO(&io);
  FD_ZERO(&ex);
  FD_SET(fd, &io);
  FD_SET(fd, &ex);
  struct timeval tv = {.tv_sec = static_cast<time_t>(ms / 1000), .tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000)};
  r.n = for_write ? _select(fd + 1, nullptr, &io, &ex, &tv) : _select(fd + 1, &io, nullptr, &ex, &tv);
  r.error = r.n < 0 ? errno : 0;
  if (r.n > 0) {
    r.readable = !for_write && FD_ISSET(fd, &io);
    r.writable = for_write && FD_ISSET(fd, &io);
    r.exception = FD_ISSET(fd, &ex);
  }
  return r;
}

// select_once over `ms`, made in the executive's wait slices: a port task whose delete
// is waiting stops waiting for its socket (as a time-out, n 0) within a slice, instead
// of holding the removal for a whole connect or reply wait.
SelectResult select_one(SOCKET fd, bool for_write, DWORD ms) {
  EXEC_SLICED_WAIT w;
  exec_sliced_wait_begin(&w, ms);
  for (;;) {
    const SelectResult r = select_once(fd, for_write, exec_sliced_wait_next(&w));
    if (r.n != 0 || exec_sliced_wait_over(&w)) return r;
  }
}

bool transient(int error) { return error == EINTR || error == EINPROGRESS || error == EWOULDBLOCK || error == EAGAIN; }

void short_sleep(DWORD left) {
  if (left > 10) Sleep(10);
}

// The connect wait: passes until the non-blocking connect has an outcome or the time
// is over. Each pass waits only the remaining time.
WAITCONN_RET wait_connected(SOCKET_CTRL& rec, COMERR* code, DWORD timeout) {
  const DWORD entry = read_timer_tick();
  for (;;) {
    const DWORD left = comtcpip::remaining(entry, timeout);
    SelectResult s = select_one(rec.hSock, true, left);
    // Probe the connect's outcome: a refused or failed connect shows as a socket error.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    if (getsockopt(rec.hSock, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) so_error = errno;
    if (so_error != 0 && so_error != EWOULDBLOCK && so_error != EINPROGRESS) {
      s.n = -1;
      s.error = so_error;
    }
    bool decided = true;
    WAITCONN_RET result = WAITCONN_OTHER;
    if (s.n == 0) {
      *code = COMERR_CONNTIMEOUT;
      result = WAITCONN_TIMEOUT;
    } else if (s.n < 0 && (s.error == EINTR || s.error == EINPROGRESS)) {
      short_sleep(left);
      decided = false;
    } else if (s.n < 0 && s.error == ENOTSOCK) {
      comtcpip::event_set(rec, TCPEVT_NOTSOCK);
      rec.error_message_done = TCPERRMSG_WAITCONNOTSOCK;
      if (comtcpip::trace_on(comtcpip::V_CONNECT)) {
        comtcpip::ThreadName name;
        dbg_printf("\n%s:%d: TCP/IP wait_connected, error %d during select() line=%d ", rec.hostname,
                   ntohs(rec.port), s.error, __LINE__);
        dbg_printf("\n%s:%d: Server hardware present but server not listening on port %d ?", rec.hostname,
                   ntohs(rec.port), ntohs(rec.port));
        dbg_printf("\n%s:%d: Thread=%s", rec.hostname, ntohs(rec.port), name.text);
      }
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *code = COMERR_SOCKET;
      comtcpip::connect_attempt_failed(rec, *code, s.error);
    } else if (s.n < 0) {
      // A refused or failed connect (the socket's error): each attempt is a trace, the
      // failure reported once (connect_attempt_failed).
      if (comtcpip::trace_on(comtcpip::V_CONNECT) && !comtcpip::quiet())
        dbg_printf("\nWARNING: %s:%d: TCP/IP wait_connected, error %d during select() line=%d ", rec.hostname,
                   ntohs(rec.port), s.error, __LINE__);
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *code = COMERR_SOCKET;
      comtcpip::connect_attempt_failed(rec, *code, s.error);
    } else if (s.n <= 10) {
      if (s.exception) {
        comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
        *code = COMERR_SOCKET;
        result = WAITCONN_FAILED;
      } else {
        if (!s.writable)
          dbg_printf("\nTCP/IP:%s:%d: waitConn, select() reporting unwriteable socket (error ignored) ", rec.hostname,
                     ntohs(rec.port));
        rec.state = TCPIP_CONNECTED;
        *code = COMERR_OK;
        result = WAITCONN_CONNECTED;
      }
    } else {
      dbg_printf("\n%s:%d: TCP/IP wait_connected, select() returned %d", rec.hostname, ntohs(rec.port), s.n);
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *code = COMERR_SOCKET;
    }
    if (rec.abort & 0x02) {
      rec.abort = static_cast<WORD>(rec.abort & ~0x02);
      *code = COMERR_CONNABORT;
      return WAITCONN_TIMEOUT;
    }
    if (decided) return result;
    if (left == 0) {
      *code = COMERR_CONNTIMEOUT;
      return WAITCONN_TIMEOUT;
    }
  }
}

// A failed connect attempt before the wait: close and give the code. The connect
// delay follows here too, so that a host that refuses at once, a host text that is
// not an address or a failing socket call are tried at most once per delay rather
// than in a busy loop for the whole time-out.
BOOL connect_failed(SOCKET_CTRL& rec, COMERR* code, COMERR value, bool close) {
  if (close) comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
  *code = value;
  comtcpip::connect_delay(rec);
  return FALSE;
}

}  // namespace

BOOL comtcpip::_connected(SOCKET_CTRL& rec, COMERR* code, DWORD timeout, int line) {
  // A handle another task gave back while this one still held its number is not
  // connected again: the connection would belong to no one and never be closed.
  if (!rec.inuse) {
    *code = COMERR_BADHANDLE;
    return FALSE;
  }
  if (timeout > rec.timeout) rec.timeout = timeout;
  switch (rec.state) {
    case TCPIP_NOSOCKET: {
      if (rec.acceptedConnection) {
        if (!quiet()) dbg_printf("\nTCP/IP connect failed, cannot restart an accepted connection");
        *code = COMERR_CONNNORESTART;
        return FALSE;
      }
      const SOCKET s = _socket(AF_INET, SOCK_STREAM, 0, __FILE__, line);
      if (s < 0) {
        if (trace_on(V_CONNECT)) dbg_printf("\nTCP/IP connect: socket() failed %d", errno);
        return connect_failed(rec, code, COMERR_SOCKCREATE, false);
      }
      rec.hSock = s;
      DWORD nonblocking = 1;
      if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) {
        const int error = errno;
        if (trace_on(V_CONNECT)) {
          dbg_printf("\nTCP/IP connect failed, can't put socket into non-blocking mode");
          dbg_printf("\n\t\t WSAGetLastError returned %u", static_cast<unsigned>(error));
        }
        connect_attempt_failed(rec, COMERR_NONBLOCK, error);
        return connect_failed(rec, code, COMERR_NONBLOCK, true);
      }
      rec.inetaddr.s_addr = inet_addr(rec.hostname);
      if (rec.inetaddr.s_addr == INADDR_NONE) {
        if (trace_on(V_CONNECT) && !quiet()) dbg_printf("\nTCP/IP DNS failed, no DNS available");
        connect_attempt_failed(rec, COMERR_NODNS, 0);
        return connect_failed(rec, code, COMERR_NODNS, true);
      }
      struct sockaddr_in to = {};
      to.sin_family = AF_INET;
      to.sin_port = rec.port;
      to.sin_addr = rec.inetaddr;
      if (trace_on(V_CONNECT)) dbg_printf("\n%s:%d: TCP/IP connecting ", rec.hostname, ntohs(rec.port));
      if (connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) {
        rec.state = TCPIP_CONNECTED;
        dbg_printf("(connect OK) ");
        break;
      }
      const int error = errno;
      // Each attempt's lines are traces; a failure is reported once (connect_attempt_failed).
      const bool traced = trace_on(V_CONNECT) && !quiet();
      if (error != EINPROGRESS && traced)
        dbg_printf("\n%s [perror(%d): %s]", "\nWARNING: TCP/IP:connect() error", error, strerror(error));
      if (error != EWOULDBLOCK && error != EAGAIN && error != EINPROGRESS) {
        if (traced) {
          dbg_printf("\nTCP/IP install failed, error connecting to host %s", rec.hostname);
          dbg_printf("\n\t\tWSAGetLastError returned %u", static_cast<unsigned>(error));
        }
        connect_attempt_failed(rec, COMERR_CONNFAILED, error);
        return connect_failed(rec, code, COMERR_CONNFAILED, true);
      }
      event_set(rec, TCPEVT_CONNECTING);
      // In progress from here: a wait that runs out of time leaves it so (the next
      // pass waits on the same connect); a failed wait has closed the socket.
      rec.state = TCPIP_CONNECTING;
      if (wait_connected(rec, code, timeout) != WAITCONN_CONNECTED) connect_delay(rec);
      break;
    }
    case TCPIP_CONNECTING:
      if (wait_connected(rec, code, timeout) == WAITCONN_CONNECTED) rec.state = TCPIP_CONNECTED;
      break;
    case TCPIP_CONNECTED:
    case TCPIP_LISTENING:
      break;
    case TCPIP_UNCONNECTABLE:
      exec_task_delay(0, 100);
      break;
  }
  if (rec.state == TCPIP_CONNECTED) {
    connect_made(rec);
    event_set(rec, TCPEVT_CONNECTED);
    return TRUE;
  }
  return FALSE;
}

namespace {

enum class RecvStep { Decided, Again };

// One receive on a connected socket into the caller's buffer (outcomes shared by the
// receive and the one-shot read).
RecvStep receive_once(SOCKET_CTRL& rec, COMERR* code, DWORD left) {
  const WORD room = static_cast<WORD>(rec.rxBufsize - rec.rxBuflen);
  const ssize_t n = recv(rec.hSock, rec.rxBuf, room, 0);
  if (n > 0) {
    // What was read is acknowledged at once. A connection that both asks and answers
    // (a polled router) counts as interactive and has its acknowledgements held back
    // for up to 40 ms; a peer that waits for them before sending its next small
    // message (Nagle) then holds a report that long.
    const int on = 1;
    setsockopt(rec.hSock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    rec.rxBuf += n;
    rec.rxBuflen = static_cast<WORD>(rec.rxBuflen + n);
    *code = COMERR_OK;
    return RecvStep::Decided;
  }
  if (n < 0) {
    const int error = errno;
    if (transient(error)) {
      short_sleep(left);
      return RecvStep::Again;
    }
    if (error == ECONNRESET) {
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      return RecvStep::Again;
    }
    if (!comtcpip::quiet()) dbg_printf("\nTCP/IP rcvBuf error %d during recv()", error);
    comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
    *code = COMERR_SOCKET;
    return RecvStep::Decided;
  }
  dbg_printf("\nTCP/IP:%s:%d: rcv: hdl=%ld closed gracefully by other end ", rec.hostname, ntohs(rec.port),
             static_cast<long>(rec.index));
  comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
  if (!rec.acceptedConnection) return RecvStep::Again;
  if (rec.CallBackFunction) rec.CallBackFunction(rec.index, TCPIP_SEVT_PEERCLOSED);
  *code = COMERR_CONNCLOSED;
  return RecvStep::Decided;
}

// Runs the passes of a transfer until one decides or the time is over, each under
// the handle's `active` lock and after connecting on demand. `pass` runs on the
// connected socket with the remaining time and returns true when it decided (its code
// in *step). The result is the deciding code, else the last failure's, else
// `timeout_code`; `abortable` ends the call with 0x80000 on abort request 1.
template <typename Pass>
COMERR run_passes(SOCKET_CTRL& rec, DWORD entry, DWORD timeout, COMERR timeout_code, bool abortable,
                  const char* cfile, int line, Pass&& pass) {
  COMERR code = COMERR_OK;
  bool have_code = false;
  for (bool decided = false; !decided;) {
    const DWORD left = comtcpip::remaining(entry, timeout);
    comtcpip::ActiveLock lock(rec, cfile, line);
    COMERR step = COMERR_OK;
    const bool connected = comtcpip::_connected(rec, &step, left, line) != FALSE;
    if (connected) decided = pass(left, &step);
    if (step == COMERR_BADHANDLE) return step;
    if (step != COMERR_OK || decided) {
      code = step;
      have_code = step != COMERR_OK;
    }
    if (decided) break;
    if (abortable && (rec.abort & 0x01)) {
      rec.abort = static_cast<WORD>(rec.abort & ~0x01);
      return COMERR_ABORTED;
    }
    // A task being ended connects no more: its connect delay and connect wait end at
    // once then, so the passes would only try the address again and again until the
    // call's time is over, holding whoever waits for the task's end (a removal).
    if (!connected && exec_own_task_delete_pending()) return have_code ? code : timeout_code;
    if (left == 0) return have_code ? code : timeout_code;
  }
  return code;
}

// One send of what is left on a writable socket; true when the call is decided.
bool send_once(SOCKET_CTRL& rec, COMERR* step, DWORD left) {
  const ssize_t n = send(rec.hSock, rec.txBuf, rec.txBuflen, MSG_NOSIGNAL);
  if (n >= 0) {
    rec.txBuf += n;
    rec.txBuflen = static_cast<WORD>(rec.txBuflen - n);
    if (rec.txBuflen != 0) return false;
    *step = COMERR_OK;
    return true;
  }
  const int error = errno;
  if (transient(error)) {
    short_sleep(left);
    return false;
  }
  comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
  if (error == ECONNRESET) return false;  // a client connects again in the next pass
  if (!comtcpip::quiet()) dbg_printf("\n%s:%d: TCP/IP sendBuf error %d during send()", rec.hostname, ntohs(rec.port), error);
  *step = COMERR_SOCKET;
  return true;
}

void print_select_error(const SOCKET_CTRL& rec, const char* what, int error, int line) {
  if (comtcpip::quiet()) return;
  comtcpip::ThreadName name;
  dbg_printf("\nTCP/IP %s error %d during select() line=%d thread=%s ", what, error, line, name.text);
  dbg_printf("\nsock %08lx handle %d pSock %08lx hsock %08lx ", static_cast<unsigned long>(rec.index),
             static_cast<int>(rec.index), static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&rec)),
             static_cast<unsigned long>(rec.hSock));
}

// Checks and buffer set-up shared by the receive and the one-shot read; 0 to go on.
COMERR receive_setup(WORD handle, BYTE* buffer, WORD* size, const char* cfile, int line) {
  exec_task_report();
  if (comtcpip::bad_handle(handle, cfile, line)) return COMERR_BADHANDLE;
  SOCKET_CTRL& rec = sock[handle];
  if (buffer) {
    rec.rxBuf = buffer;
    rec.rxBufCheck = buffer;
    rec.rxBufsize = *size;
    rec.rxBuflen = 0;
  }
  rec.error_message_done = TCPERRMSG_NONE;
  // Why: a receive of zero bytes reads as the peer's close and would drop a healthy
  // connection; a call with no room left is refused and the socket left alone.
  if (rec.rxBuf == nullptr || rec.rxBuflen >= rec.rxBufsize) {
    _report_error(RPT_SOFTWARE, "TCPIP RX - buffer full ", cfile, line, FALSE, FALSE);
    return COMERR_BADHANDLE;
  }
  return COMERR_OK;
}

// Steps after the passes, shared by the receive and the one-shot read.
COMERR receive_finish(SOCKET_CTRL& rec, WORD* size, COMERR code, BOOL raw) {
  if (rec.rxBuf < rec.rxBufCheck) REPORT_ERROR(RPT_FATAL, "");
  *size = rec.rxBuflen;
  if (rec.state == TCPIP_UNCONNECTABLE) return COMERR_CONNCLOSED;
  if (code != COMERR_OK) return code;
  if (comtcpip::server_state_get(rec) == NOT_SERVER && !raw) comtcpip::comtcpip_zez_report(rec, UIPDEVT_IPRX, __LINE__);
  comtcpip::event_set(rec, TCPEVT_RX);
  return COMERR_OK;
}

}  // namespace

COMERR _TCPIPReceiveBuffer(WORD handle, BYTE* buffer, WORD* size, DWORD timeout, BOOL raw, const char* cfile,
                           int line) {
  const DWORD entry = read_timer_tick();
  const COMERR refused = receive_setup(handle, buffer, size, cfile, line);
  if (refused != COMERR_OK) return refused;
  SOCKET_CTRL& rec = sock[handle];
  const COMERR code = run_passes(rec, entry, timeout, COMERR_RCVTIMEOUT, true, cfile, line, [&](DWORD left, COMERR* step) {
    const SelectResult s = select_one(rec.hSock, false, left);
    if (s.n == 0) {
      *step = COMERR_RCVTIMEOUT;
      return true;
    }
    if (s.n < 0 && (s.error == EINTR || s.error == EINPROGRESS)) {
      short_sleep(left);
      return false;
    }
    if (s.n < 0 || s.n > 10) {
      if (s.n < 0) print_select_error(rec, "rcvBuf", s.error, __LINE__);
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *step = COMERR_SOCKET;
      return true;
    }
    bool decided = false;
    if (s.readable) {
      decided = receive_once(rec, step, left) == RecvStep::Decided;
    } else if (!s.exception) {
      dbg_printf("\nTCP/IP:%s:%d: rcvBuf, select() reporting unreadable socket ", rec.hostname, ntohs(rec.port));
    }
    if (s.exception && (rec.state == TCPIP_CONNECTED || rec.state == TCPIP_CONNECTING))
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
    return decided;
  });
  return receive_finish(rec, size, code, raw);
}

COMERR _TCPIPReadBuffer(WORD handle, BYTE* buffer, WORD* size, DWORD, BOOL raw, const char* cfile, int line) {
  const COMERR refused = receive_setup(handle, buffer, size, cfile, line);
  if (refused != COMERR_OK) return refused;
  SOCKET_CTRL& rec = sock[handle];
  COMERR code = COMERR_OK;
  {
    comtcpip::ActiveLock lock(rec, cfile, line);
    if (comtcpip::_connected(rec, &code, 0, line)) {
      receive_once(rec, &code, 0);
    } else {
      dbg_printf("\nTCP/IP:%s:%d: rcvBuf, select() reporting unreadable socket ", rec.hostname, ntohs(rec.port));
    }
  }
  return receive_finish(rec, size, code, raw);
}

COMERR _TCPReceiveWait(WORD handle, DWORD timeout, const char* cfile, int line) {
  const DWORD entry = read_timer_tick();
  if (comtcpip::bad_handle(handle, cfile, line)) return COMERR_BADHANDLE;
  SOCKET_CTRL& rec = sock[handle];
  SOCKET fd = -1;
  {
    // Why: the connect step changes the socket; without `active` another task of the
    // connection could connect or close it meanwhile.
    comtcpip::ActiveLock lock(rec, cfile, line);
    COMERR code = COMERR_OK;
    if (!comtcpip::_connected(rec, &code, timeout, line)) return COMERR_NOTCONNECTED;
    fd = rec.hSock;
  }
  const SelectResult s = select_one(fd, false, comtcpip::remaining(entry, timeout));
  if (s.n == 0) return COMERR_RCVTIMEOUT;
  if (s.n > 0 && s.n <= 10 && !s.exception) return COMERR_OK;
  print_select_error(rec, "rcvBufwait", s.error, __LINE__);
  comtcpip::ActiveLock lock(rec, cfile, line);
  if (rec.hSock == fd && rec.state == TCPIP_CONNECTED) comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
  return COMERR_SOCKET;
}

COMERR _TCPIPReceiveWaitAny(const WORD* handles, WORD count, int wake_fd, DWORD timeout) {
  constexpr WORD kMost = 32;
  std::array<pollfd, kMost + 1> fds{};
  nfds_t n = 0;
  if (wake_fd >= 0) fds[n++] = pollfd{.fd = wake_fd, .events = POLLIN, .revents = 0};
  for (WORD i = 0; i < count && i < kMost; ++i) {
    const WORD handle = handles[i];
    if (handle >= COMTCPIP_HANDLES) continue;
    SOCKET_CTRL& rec = sock[handle];
    SOCKET fd = -1;
    {
      comtcpip::ActiveLock lock(rec, __FILE__, __LINE__);
      if (rec.state == TCPIP_CONNECTED) fd = rec.hSock;
    }
    if (fd >= 0) fds[n++] = pollfd{.fd = fd, .events = POLLIN, .revents = 0};
  }
  // A socket closed by another task meanwhile shows as POLLNVAL: an early return, and
  // the caller's next look finds it gone.
  const int r = poll(fds.data(), n, static_cast<int>(timeout));
  return r > 0 ? COMERR_OK : COMERR_RCVTIMEOUT;
}

COMERR _TCPIPSendBuffer(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout, BOOL raw, const char* cfile,
                        int line) {
  const DWORD entry = read_timer_tick();
  exec_task_report();
  if (comtcpip::bad_handle(handle, cfile, line)) return COMERR_BADHANDLE;
  SOCKET_CTRL& rec = sock[handle];
  if (buffer) {
    rec.txBuf = buffer;
    rec.txBufsize = *size;
    rec.txBuflen = *size;
  } else if (rec.txBuflen == 0) {
    _report_error(RPT_SOFTWARE, "TCPIP TX - nothing to do ", cfile, line, FALSE, FALSE);
    comtcpip::ThreadName name;
    dbg_printf("Thread=%s ", name.text);
    return COMERR_BADHANDLE;
  }
  rec.error_message_done = TCPERRMSG_NONE;
  const COMERR code = run_passes(rec, entry, timeout, COMERR_SNDTIMEOUT, false, cfile, line, [&](DWORD left, COMERR* step) {
    const SelectResult s = select_one(rec.hSock, true, left);
    if (s.n == 0) {
      *step = COMERR_SNDTIMEOUT;
      return true;
    }
    if (s.n < -1 || s.n > 10) {
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *step = COMERR_SOCKET;
      return true;
    }
    if (s.n < 0 && (s.error == EINTR || s.error == EINPROGRESS)) {
      short_sleep(left);
      return false;
    }
    if (s.n < 0) {
      if (!comtcpip::quiet()) {
        comtcpip::ThreadName name;
        dbg_printf("\n%s:%d: TCP/IP txBuf error %d during select() sock=%d,%d line=%d ", rec.hostname, ntohs(rec.port),
                   s.error, static_cast<int>(rec.index), rec.hSock, __LINE__);
        dbg_printf("Thread=%s ", name.text);
      }
      comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
      *step = COMERR_SOCKET;
      return true;
    }
    bool decided = false;
    if (s.writable) {
      decided = send_once(rec, step, left);
    } else {
      dbg_printf("\nTCP/IP:%s:%d: txBuf, select() reporting unwritable socket ", rec.hostname, ntohs(rec.port));
    }
    if (s.exception && rec.state == TCPIP_CONNECTED) comtcpip::_setToNoSocket(rec, __FILE__, __LINE__);
    return decided;
  });
  *size = static_cast<WORD>(rec.txBufsize - rec.txBuflen);
  if (rec.state == TCPIP_UNCONNECTABLE) return COMERR_CONNCLOSED;
  if (code != COMERR_OK) return code;
  if (comtcpip::server_state_get(rec) == NOT_SERVER && !raw) comtcpip::comtcpip_zez_report(rec, UIPDEVT_IPTX, __LINE__);
  comtcpip::event_set(rec, TCPEVT_TX);
  return COMERR_OK;
}

COMERR _TCPIPSendBuffer2(WORD handle, const BYTE* buffer, WORD* size, DWORD timeout, const char* cfile, int line) {
  if (debug_flag[comtcpip::FLAG_SIMULATE]) return COMERR_OK;
  return _TCPIPSendBuffer(handle, buffer, size, timeout, FALSE, cfile, line);
}
