// TCP handle layer: the accept thread of a listening handle. It builds the listener,
// accepts connections and gives each its own handle, and rebuilds the listener after
// errors and on reset. It alone closes the listening socket (see listen_mx).
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "comm/hostlist.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_internal.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/report.h"

using namespace comtcpip;

namespace {

void callback(const SOCKET_CTRL& listener, WORD handle, WORD event) {
  if (listener.CallBackFunction) listener.CallBackFunction(handle, event);
}

// Builds the listening socket; -1 after the failure message.
SOCKET build_listener(SOCKET_CTRL& rec) {
  const SOCKET s = _socket(AF_INET, SOCK_STREAM, 0, __FILE__, __LINE__);
  if (s < 0) {
    dbg_printf("\n%s:%d: TCP/IP server failed, can't create socket", rec.hostname, static_cast<int>(rec.ServerPort));
    return -1;
  }
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = rec.port;
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int error = errno;
    _closesocket(s, __FILE__, __LINE__);
    dbg_printf("\n%s:%d: TCP/IP server failed, error %d during bind()", rec.hostname, static_cast<int>(rec.ServerPort),
               error);
    return -1;
  }
  if (listen(s, 128) != 0) {
    const int error = errno;
    _closesocket(s, __FILE__, __LINE__);
    dbg_printf("\n%s:%d: TCP/IP server failed, error %d listening on port", rec.hostname,
               static_cast<int>(rec.ServerPort), error);
    return -1;
  }
  return s;
}

// Publishes a new listener unless a stop was asked meanwhile (then it is closed).
void publish_listener(SOCKET_CTRL& rec, SOCKET s) {
  bool state_changed = false;
  {
    std::lock_guard<std::mutex> lock(listen_mx);
    if (shutdown_get(rec)) {
      _closesocket(s, __FILE__, __LINE__);
      return;
    }
    listen_restart[rec.index] = FALSE;
    state_changed = server_state_get(rec) != SERVER_RUNNING;
    rec.hSock = s;
    rec.state = TCPIP_LISTENING;
  }
  if (state_changed) callback(rec, rec.index, TCPIP_SEVT_RESTARTED);
}

// Closes the listener (the accept thread's own socket).
void close_listener(SOCKET_CTRL& rec, SOCKET s) {
  std::lock_guard<std::mutex> lock(listen_mx);
  _closesocket(s, __FILE__, __LINE__);
  rec.state = TCPIP_NOSOCKET;
  rec.zez_tx_report_gtick = 0;
  rec.zez_rx_report_gtick = 0;
}

// Gives an accepted connection a handle and tells the installer.
void take_connection(SOCKET_CTRL& listener, SOCKET s, const sockaddr_in& peer) {
  // Every door decides here, before the connection has a handle or its installer hears
  // of it: a peer that trusted_hosts does not list gets no byte of service. A listener
  // with its own login (the websocket) asks each client itself.
  if (!listener.own_login &&
      !hostlist_door_admits(HostDoor::Tcp, listener.ServerPort, ntohl(peer.sin_addr.s_addr))) {
    _closesocket(s, __FILE__, __LINE__);
    return;
  }
  // Why: any peer opening connections can fill the table; that is the peer's doing,
  // not a broken invariant, so it is a SOFTWARE report, never a stop of the unit.
  const WORD h = getLocalHandle("ServerConnect", RPT_SOFTWARE);
  if (h >= COMTCPIP_HANDLES) {
    if (!quiet())
      dbg_printf("\n%s:%d: TCP/IP server failed, no local handles available", listener.hostname,
                 static_cast<int>(listener.ServerPort));
    _closesocket(s, __FILE__, __LINE__);
    callback(listener, listener.index, TCPIP_SEVT_NOHANDLE);
    return;
  }
  SOCKET_CTRL& rec = sock[h];
  char text[INET_ADDRSTRLEN];
  if (inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text) == nullptr) {
    dbg_printf("\n%s:%d: TCP/IP server failed, unable to convert remote IP address", listener.hostname,
               static_cast<int>(listener.ServerPort));
    callback(listener, listener.index, TCPIP_SEVT_NOHANDLE);
    _closesocket(s, __FILE__, __LINE__);
    free_handle(rec);
    return;
  }
  memcpy(rec.hostname, text, sizeof text);
  rec.port = peer.sin_port;
  rec.hSock = s;
  rec.state = TCPIP_CONNECTED;
  rec.acceptedConnection = TRUE;
  rec.own_login = FALSE;
  rec.remote_address = peer.sin_addr.s_addr;
  rec.inetaddr = peer.sin_addr;
  rec.ServerPort = listener.ServerPort;
  rec.CallBackFunction = listener.CallBackFunction;
  rec.ConnectDelay = 0;
  clear_transfer_state(rec);
  rec.cfile = listener.cfile;
  rec.line = listener.line;
  callback(listener, h, TCPIP_SEVT_ACCEPTED);
}

// One blocking accept and its outcome.
void accept_once(SOCKET_CTRL& rec) {
  const SOCKET listener = rec.hSock;
  struct sockaddr_in peer = {};
  socklen_t len = sizeof peer;
  const SOCKET s = accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
  if (s >= 0) {
    take_connection(rec, s, peer);
    return;
  }
  const int error = errno;
  {
    std::lock_guard<std::mutex> lock(listen_mx);
    if (shutdown_get(rec) || listen_restart[rec.index]) {
      // Woken by uninstall or reset: close the listener; a reset builds a new one.
      _closesocket(listener, __FILE__, __LINE__);
      rec.state = TCPIP_NOSOCKET;
      if (listen_restart[rec.index]) {
        listen_restart[rec.index] = FALSE;
        server_state_set(rec, SERVER_STARTING);
      }
      return;
    }
  }
  if (error == EINTR || error == EWOULDBLOCK || error == EAGAIN || error == EINPROGRESS) {
    server_state_set(rec, SERVER_RUNNING_DELAY);
    return;
  }
  if (!quiet())
    dbg_printf("\n%s:%d: TCP/IP server error %d during accept()", rec.hostname, static_cast<int>(rec.ServerPort),
               error);
  if (error == ECONNRESET || error == ECONNABORTED) return;
  TCPIPevent[2]++;
  TCPIPevent[3] = error;
  close_listener(rec, listener);
  server_state_set(rec, SERVER_START_DELAY);
}

// The pause before the listener is built again (or the next accept after one that was
// interrupted): it ends early when the handle is uninstalled, whose removal waits for
// this thread to stop (a whole second's pause held the configuration meanwhile).
void retry_pause(const SOCKET_CTRL& rec) {
  constexpr DWORD kSliceMs = 10;
  for (DWORD waited = 0; waited < comtcpip_server_retry_ms && !shutdown_get(rec); waited += kSliceMs)
    Sleep(std::min(kSliceMs, comtcpip_server_retry_ms - waited));
}

}  // namespace

void* comtcpip::serverConnectAccept(void* arg) {
  const auto handle = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &saved);
  TCPIPevent[1]++;
  if (trace_on(0x10) && !quiet()) dbg_printf("\nCommAccept task starting ");
  if (handle >= COMTCPIP_HANDLES) {
    REPORT_ERROR(RPT_SOFTWARE, "Invalid handle ");
    dbg_printf("%d ", handle);
    _endthread();
  }
  SOCKET_CTRL& rec = sock[handle];
  bool running = true;
  while (running) {
    exec_task_report();
    switch (server_state_get(rec)) {
      case SERVER_START_DELAY:
        server_state_set(rec, SERVER_STARTING);
        retry_pause(rec);
        break;
      case SERVER_STARTING: {
        server_state_set(rec, SERVER_RUNNING);
        const SOCKET s = build_listener(rec);
        if (s < 0) {
          server_state_set(rec, SERVER_START_DELAY);
        } else {
          publish_listener(rec, s);
        }
        break;
      }
      case SERVER_RUNNING_DELAY:
        server_state_set(rec, SERVER_RUNNING);
        retry_pause(rec);
        break;
      case SERVER_RUNNING:
        if (rec.state == TCPIP_LISTENING) accept_once(rec);
        break;
      case SERVER_STOPPING:
        if (!quiet()) dbg_printf("\n%s:%d: TCP/IP server shutdown", rec.hostname, static_cast<int>(rec.ServerPort));
        running = false;
        break;
      default:
        running = false;
        break;
    }
    if (shutdown_get(rec)) running = false;
  }
  {
    std::lock_guard<std::mutex> lock(listen_mx);
    if (rec.state == TCPIP_LISTENING) {
      _closesocket(rec.hSock, __FILE__, __LINE__);
      rec.state = TCPIP_NOSOCKET;
    }
    if (rec.hsrvtask) exec_task_unregister(rec.hsrvtask);
    rec.hsrvtask = nullptr;
    server_state_set(rec, SERVER_STOPPED);
  }
  if (!quiet()) dbg_printf("\nCommAccept task exiting ");
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  _endthread();
}
