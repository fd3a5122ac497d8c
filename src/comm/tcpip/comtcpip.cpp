// TCP handle layer: the handle table, installing and removing handles, the queries,
// the traffic bits and the dump. Transfers are in comtcpip_xfer.cpp, the accept
// thread in comtcpip_accept.cpp.
#include "comm/tcpip/comtcpip.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "comm/tcpip/comtcpip_internal.h"
#include "comm/comm_hooks.h"
#include "platform/dbgout.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/timebase.h"
#include "system/option_globals.h"

// Static storage, so all records start as zeros. A handle is simply an index into this table, and
// records are never moved or released, only marked free through inuse.
SOCKET_CTRL sock[COMTCPIP_HANDLES];
BOOL TCPIP_installed = FALSE;
WORD comtcpip_used_socket = 0;
int TCPIPevent[16];
DWORD comtcpip_server_retry_ms = 1000;

namespace {

CRITICAL_SECTION cs_socket_search;
CRITICAL_SECTION cs_event_flag;

// The record of a handle in use, or null (bad handles reported).
SOCKET_CTRL* used_record(WORD handle) {
  // Gives no report of its own, so a query on a handle of 256 or more quietly returns its fallback
  // value. bad_handle is the check that reports.
  if (handle >= COMTCPIP_HANDLES) return nullptr;
  return sock[handle].inuse ? &sock[handle] : nullptr;
}

// Counts a handle up or down (nothing when `change` is FALSE).
void TCPIPSocketCount(BOOL change, BOOL inc, int line) {
  // free_handle passes the record's inuse here, so freeing a handle that is already free leaves
  // the count alone.
  if (!change) return;
  if (inc) {
    comtcpip_used_socket++;
  } else if (comtcpip_used_socket == 0) {
    // Without this case the WORD counter would wrap from 0 to 65535 on a close too many.
    _report_error(RPT_SOFTWARE, "TCPIPSock close before open (1)", __FILE__, line, FALSE, FALSE);
  } else {
    comtcpip_used_socket--;
  }
}

// A stamp of 0 means nothing reported yet, so the next traffic in either direction reaches
// comtcpip_zez_report's hook at once instead of waiting out the interval.
void clear_report_stamps(SOCKET_CTRL& rec) {
  rec.zez_tx_report_gtick = 0;
  rec.zez_rx_report_gtick = 0;
}

}  // namespace

namespace comtcpip {

// Guards what the accept thread shares with install, reset and removal: shutDown, listen_restart
// and the closing of the listening socket. Reset and removal take it while already holding the
// handle's active, so code that holds listen_mx must not go on to wait for active.
std::mutex listen_mx;
BOOL listen_restart[COMTCPIP_HANDLES];

// Both are needed: the debug flag switched on and the given bit set in the verbosity mask.
bool trace_on(WORD verbosity_bit) {
  return debug_flag[FLAG_TCP_DEBUG] && (debug_output_verbosity & verbosity_bit) != 0;
}

bool quiet() { return debug_flag[FLAG_QUIET] != FALSE; }

// TRUE means the handle is unusable and has been reported, so callers return at once, before they
// index sock with it.
bool bad_handle(WORD handle, const char* cfile, int line) {
  if (handle < COMTCPIP_HANDLES) return false;
  _report_error(RPT_SOFTWARE, "Invalid handle ", cfile, line, FALSE, FALSE);
  dbg_printf("%d ", handle);
  return true;
}

// Holds active for the lifetime of the object, so every return path of the caller releases it. The
// caller's file and line go to both the enter and the leave call.
ActiveLock::ActiveLock(SOCKET_CTRL& rec, const char* cfile, int line) : rec_(rec), cfile_(cfile), line_(line) {
  _EnterCriticalSection(&rec_.active, cfile_, line_);
}

ActiveLock::~ActiveLock() { _LeaveCriticalSection(&rec_.active, cfile_, line_); }

// Read without a lock while another thread changes it. The acquire load pairs with the release
// store in server_state_set, so a reader that sees SERVER_STOPPED also sees what the storing
// thread wrote before it. The cast works because the enum is declared with WORD as its underlying
// type.
TCPIP_SERVER_STATE server_state_get(const SOCKET_CTRL& rec) {
  return static_cast<TCPIP_SERVER_STATE>(__atomic_load_n(reinterpret_cast<const WORD*>(&rec.server_state),
                                                         __ATOMIC_ACQUIRE));
}

void server_state_set(SOCKET_CTRL& rec, TCPIP_SERVER_STATE state) {
  __atomic_store_n(reinterpret_cast<WORD*>(&rec.server_state), static_cast<WORD>(state), __ATOMIC_RELEASE);
}

BOOL shutdown_get(const SOCKET_CTRL& rec) { return __atomic_load_n(&rec.shutDown, __ATOMIC_ACQUIRE); }

DWORD remaining(DWORD entry, DWORD timeout) {
  // The unsigned difference survives a wrap of the tick: entry 0xFFFFFF00 and tick 0x100 give
  // 0x200, or 512 ms.
  const DWORD elapsed = getElapsed(entry);
  // Clamped to 0, because the subtraction is unsigned: time-out 500 with 120 elapsed leaves 380,
  // but with 700 elapsed it would give 4294967096 instead of a finished wait.
  return elapsed >= timeout ? 0 : timeout - elapsed;
}

// Gives the lowest free handle, or COMTCPIP_HANDLES (256) when the table is full, after a report
// at the level the caller chose. Callers must test for 256 before indexing sock. Apart from the
// callback the record keeps its previous user's values, so the caller has to set the rest.
WORD getLocalHandle(const char* requester, WORD full_level) {
  if (trace_on(V_CONNECT)) dbg_printf("\nTCP/IP: getLocalHandle (%s) ", requester);
  EnterCriticalSection(&cs_socket_search);
  for (WORD h = 0; h < COMTCPIP_HANDLES; h++) {
    SOCKET_CTRL& rec = sock[h];
    if (rec.inuse) continue;
    TCPIPSocketCount(TRUE, TRUE, __LINE__);
    // Marked while the search lock is still held, so two threads allocating at once cannot get the
    // same record.
    rec.inuse = TRUE;
    rec.CallBackFunction = nullptr;
    LeaveCriticalSection(&cs_socket_search);
    return h;
  }
  // Released before the report, so no other allocation waits on the output.
  LeaveCriticalSection(&cs_socket_search);
  REPORT_ERROR(full_level, "");
  return COMTCPIP_HANDLES;
}

void free_handle(SOCKET_CTRL& rec) {
  // Must come before inuse is cleared, since that flag decides whether the count goes down.
  TCPIPSocketCount(rec.inuse, FALSE, __LINE__);
  rec.inuse = FALSE;
}

// Also sets server_state back to NOT_SERVER, so a listening handle must call this before it sets
// SERVER_STARTING. ConnectDelay, shutDown and the address fields are not touched.
void clear_transfer_state(SOCKET_CTRL& rec) {
  clear_report_stamps(rec);
  rec.abort = 0;
  rec.event_flag = 0;
  rec.timeout = 0;
  rec.rxBufCheck = rec.rxBuf = nullptr;
  rec.rxBufsize = rec.rxBuflen = 0;
  rec.txBuf = nullptr;
  rec.txBufsize = rec.txBuflen = 0;
  server_state_set(rec, NOT_SERVER);
}

// hSock keeps the closed number, which the system may soon give to another socket. From here on
// state alone tells that nothing is open, so callers check it before they use or close hSock. An
// accepted connection becomes TCPIP_UNCONNECTABLE because it has no remote end this side could
// dial again.
void _setToNoSocket(SOCKET_CTRL& rec, const char* cfile, int line) {
  _closesocket(rec.hSock, cfile, line);
  rec.state = rec.acceptedConnection ? TCPIP_UNCONNECTABLE : TCPIP_NOSOCKET;
  clear_report_stamps(rec);
}

// The bits add up until comtcpip_event_flag reads them. The lock keeps this read-modify-write from
// bringing back bits that a reader has just cleared.
void event_set(SOCKET_CTRL& rec, UINT bits) {
  EnterCriticalSection(&cs_event_flag);
  rec.event_flag |= bits;
  LeaveCriticalSection(&cs_event_flag);
}

void comtcpip_zez_report(SOCKET_CTRL& rec, WORD event, int line) {
  // Every event other than UIPDEVT_IPTX uses the receive stamp, so sending and receiving are
  // limited independently.
  LONG& stamp = event == UIPDEVT_IPTX ? rec.zez_tx_report_gtick : rec.zez_rx_report_gtick;
  // Limits reports per handle and direction: a busy connection is reported again only once
  // exec_elapsed_check gives more than 1000.
  if (stamp != 0 && exec_elapsed_check(stamp) <= 1000) return;
  const DWORD values[3] = {0, rec.index, 0};
  comm_hooks.zez_data_event(0, event, line, nullptr, nullptr, 3, values);
  exec_elapsed_time(&stamp);
}

void zez_socket_event(const SOCKET_CTRL& rec, WORD event, int line) {
  // Address and port are stored in network order and handed to the hook in host order.
  const DWORD values[4] = {0, rec.index, ntohl(rec.remote_address), ntohs(rec.port)};
  comm_hooks.zez_data_event(0, event, line, nullptr, nullptr, 4, values);
}

void connect_delay(SOCKET_CTRL& rec) {
  DWORD ms = 0;
  // The handle's own delay wins, even while the global one is off: own 50 with global 200 waits 50
  // ms, own 0 with global 200 switched on waits 200 ms, and own 0 with the global one off does not
  // wait.
  if (rec.ConnectDelay != 0) {
    ms = rec.ConnectDelay;
  } else if (TCPIP_connect_delay && TCPIP_connect_delay_time != 0) {
    ms = TCPIP_connect_delay_time;
  }
  if (ms == 0) return;
  if (trace_on(V_DELAY))
    dbg_printf("\n%s:%d: TCP/IP ConnectDelay %d mS (%d) ", rec.hostname, ntohs(rec.port), static_cast<int>(ms),
               static_cast<int>(rec.index));
  exec_task_delay(0, ms);
}

ThreadName::ThreadName() { exec_get_current_thread_name(text, sizeof text); }

}  // namespace comtcpip

using namespace comtcpip;

// ---- Set-up ----

BOOL comtcpip_sock_init() {
  // A second pass would mark handles in use as free and initialise critical sections that may be
  // held.
  if (TCPIP_installed) return TRUE;
  for (WORD h = 0; h < COMTCPIP_HANDLES; h++) {
    SOCKET_CTRL& rec = sock[h];
    // Set only here. Reports, traces and removal get the handle number back from the record
    // through it.
    rec.index = h;
    rec.inuse = FALSE;
    rec.shutDown = FALSE;
    rec.event_flag = 0;
    rec.timeout = 0;
    rec.ConnectDelay = 0;
    rec.hSock = 0;
    rec.cfile = nullptr;
    rec.line = 0;
    rec.hostname[0] = '\0';
    rec.hsrvtask = nullptr;
    rec.task_no = TASK_NONE;
    rec.rxBufsize = 0;
    rec.rxBuflen = 0;
    rec.txBuflen = 0;
    InitializeCriticalSection(&rec.active, 0);
    exec_set_cs_debug_name(&rec.active, __FILE__, __LINE__);
  }
  InitializeCriticalSection(&cs_socket_search, 0);
  InitializeCriticalSection(&cs_event_flag, 0);
  // Every record was just marked free, so the search must give 0; anything else is a failure. It
  // has to follow the initialisation of cs_socket_search, which getLocalHandle enters, and it
  // leaves the used count at 1 before the first user installs anything.
  if (getLocalHandle("TCPIPinit", RPT_FATAL) != 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  TCPIP_installed = TRUE;
  return TRUE;
}

// ---- Installing ----

namespace {

COMERR install(WORD hardware_port, const char* address, TCPIP_CALLBACK callback, WORD connect_mode, WORD* handle,
               WORD connect_delay_ms, BOOL own_login, const char* cfile, int line) {
  // Checked first because before set-up the search lock used by getLocalHandle is not initialised.
  if (!TCPIP_installed) {
    dbg_printf("\nTCP/IP install failed, no TCP/IP support");
    return COMERR_SOCKET;
  }
  const WORD h = getLocalHandle("TCPIPintstall", RPT_FATAL);
  *handle = h;
  if (h >= COMTCPIP_HANDLES) {
    dbg_printf("\nTCP/IP install failed, no local handles available");
    return COMERR_NOHANDLE;
  }
  SOCKET_CTRL& rec = sock[h];
  // Set apart from the other fields because clear_transfer_state leaves it alone; without this the
  // handle would inherit its previous user's delay.
  rec.ConnectDelay = connect_delay_ms;
  // A new connection: whatever failed on the handle's earlier user is not its own.
  connect_failure_reset(h);
  // From here on the handle is allocated, so each failing return has to free it. *handle still
  // holds its number then, and the caller must go by the result code.
  if (hardware_port != 0) {
    dbg_printf("\nTCP/IP install failed, hardware port must 0");
    free_handle(rec);
    return COMERR_HWPORT;
  }
  char host[COMTCPIP_HOSTNAME_SIZE];
  WORD port = 0;
  const COMERR parsed = comtcpip_parse_address(address ? address : "", host, &port);
  if (parsed == COMERR_BADPORT) {
    dbg_printf("\nTCP/IP install failed, bad port number");
    free_handle(rec);
    return parsed;
  }
  if (parsed == COMERR_BADHOST) {
    dbg_printf("\nTCP/IP install failed, bad host name/number");
    free_handle(rec);
    return parsed;
  }
  // Copies the whole array; both buffers are COMTCPIP_HOSTNAME_SIZE bytes and the text ends in
  // NUL.
  memcpy(rec.hostname, host, sizeof host);
  // The port is kept twice: for 9100 (0x238C) ServerPort holds 9100, while port holds the network
  // order value, which reads as 35875 (0x8C23) on a little-endian machine. Use ntohs on port,
  // never on ServerPort.
  rec.port = htons(port);
  rec.ServerPort = port;
  // Only dotted numbers are converted, with no name lookup; a host name gives all ones.
  rec.remote_address = inet_addr(rec.hostname);
  rec.state = TCPIP_NOSOCKET;
  rec.acceptedConnection = FALSE;
  rec.own_login = connect_mode == 1 ? own_login : FALSE;
  clear_transfer_state(rec);
  if (trace_on(V_INSTALL))
    dbg_printf("\nTCP/IP install %d %s:%d mode %d", static_cast<int>(h), rec.hostname, static_cast<int>(port),
               static_cast<int>(connect_mode));
  if (connect_mode == 1) {
    // Counted before the thread is started, so a listener whose thread fails to start is included.
    TCPIPevent[0]++;
    {
      std::lock_guard<std::mutex> lock(listen_mx);
      // Removing an earlier listener leaves shutDown TRUE in the record. It has to be cleared
      // before the new accept thread exists, as that flag is the request to stop.
      __atomic_store_n(&rec.shutDown, FALSE, __ATOMIC_RELEASE);
      listen_restart[h] = FALSE;
    }
    // State and callback are in place before the thread starts, because it may run at once. A
    // state other than NOT_SERVER is also what makes removal stop the thread.
    server_state_set(rec, SERVER_STARTING);
    rec.CallBackFunction = callback;
    rec.hsrvtask = nullptr;
    // The handle number itself travels in the pointer argument, so there is no memory for either
    // side to free.
    const HANDLE thread = __beginthread(serverConnectAccept, 16384, reinterpret_cast<void*>(static_cast<uintptr_t>(h)),
                                        __FILE__, __LINE__);
    if (thread == nullptr || thread == INVALID_HANDLE_VALUE) {
      dbg_printf("\nTCP/IP install failed, unable to begin server thread");
      free_handle(rec);
      return COMERR_THREAD;
    }
    std::lock_guard<std::mutex> lock(listen_mx);
    // The thread may already have ended (never while the handle is installed).
    if (server_state_get(rec) != SERVER_STOPPED) rec.hsrvtask = thread;
  }
  // Recorded only once the install has succeeded; comtcpip_dump prints them as the place that owns
  // the handle.
  rec.cfile = cfile;
  rec.line = line;
  // No connection is made here: a client handle stays in TCPIP_NOSOCKET until its first transfer.
  if (connect_mode != 1) {
    connect_failure_resume(rec);
    zez_socket_event(rec, UIPDEVT_NEW_SOCKET, __LINE__);
  }
  return COMERR_OK;
}

}  // namespace

COMERR _TCPIPInstall(WORD hardware_port, const char* address, TCPIP_CALLBACK callback, WORD, WORD connect_mode,
                     WORD* handle, WORD connect_delay_ms, const char* cfile, int line) {
  // own_login is FALSE, so a listener installed this way has its peers checked against
  // trusted_hosts.
  return install(hardware_port, address, callback, connect_mode, handle, connect_delay_ms, FALSE, cfile, line);
}

COMERR _TCPIPInstallOwnLogin(const char* address, TCPIP_CALLBACK callback, WORD* handle, const char* cfile, int line) {
  return install(0, address, callback, 1, handle, 0, TRUE, cfile, line);
}

// ---- Removing ----

namespace {

// Closes whatever socket the handle holds; a listener's accept thread is stopped
// (and closes the listening socket itself). Caller holds `active`.
void close_for_removal(SOCKET_CTRL& rec, BOOL no_linger, const char* cfile, int line) {
  // For a listener this waits, without a time limit, until the accept thread reports
  // SERVER_STOPPED. It must therefore not run on that accept thread, which would be waiting for
  // its own end.
  const WORD h = rec.index;
  if (no_linger && (rec.state == TCPIP_CONNECTING || rec.state == TCPIP_CONNECTED)) {
    // Lingering on with a time of 0 makes the close drop unsent data and reset the connection
    // instead of finishing it in order. It has to be set before the switch below closes the
    // socket.
    const struct linger off = {.l_onoff = 1, .l_linger = 0};
    setsockopt(rec.hSock, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  }
  if (server_state_get(rec) != NOT_SERVER) {
    {
      // Why: close() does not wake a thread blocked in accept() on Linux; shutting
      // the socket down does, and the accept thread then closes it itself, so the
      // number is closed exactly once.
      std::lock_guard<std::mutex> lock(listen_mx);
      // Set before shutdown(), so the thread woken from accept() finds the request. The lock ends
      // with this block, ahead of the wait loop; keeping it would block an accept thread that
      // needs it to finish.
      __atomic_store_n(&rec.shutDown, TRUE, __ATOMIC_RELEASE);
      // In other states there is no listening socket to wake, and hSock may hold the number of a
      // closed one.
      if (rec.state == TCPIP_LISTENING) shutdown(rec.hSock, SHUT_RDWR);
    }
    while (server_state_get(rec) != SERVER_STOPPED) Sleep(10);
    if (trace_on(V_UNINSTALL)) dbg_printf("\nCOMTCPIP: listener %d stopped ", static_cast<int>(h));
    return;
  }
  switch (rec.state) {
    case TCPIP_CONNECTING:
    case TCPIP_CONNECTED:
      // Only these two states own an open socket here. In TCPIP_NOSOCKET and TCPIP_UNCONNECTABLE
      // it is already closed, and closing the old number again could hit a socket opened since.
      _setToNoSocket(rec, cfile, line);
      break;
    case TCPIP_LISTENING:
    case TCPIP_NOSOCKET:
    case TCPIP_UNCONNECTABLE:
      break;
    default:
      _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
      break;
  }
}

void remove_handle(WORD handle, const char* cfile, int line, WORD event, BOOL no_linger) {
  if (bad_handle(handle, cfile, line)) return;
  SOCKET_CTRL& rec = sock[handle];
  // Comes before the inuse test, so a free handle is reported as well; UIPDEVT_DEL_SRVPORT serves
  // as the marker for no report.
  if (event != UIPDEVT_DEL_SRVPORT) zez_socket_event(rec, event, __LINE__);
  if (!rec.inuse) {
    if (trace_on(V_UNINSTALL)) dbg_printf("\nCOMTCPIP: uninstall of \"out of use\" socket ignored ");
    return;
  }
  // Held to the end of the function, so removal waits for a transfer pass in progress, including
  // its connect wait and delay.
  ActiveLock lock(rec, cfile, line);
  if (trace_on(V_UNINSTALL))
    dbg_printf("\nCOMTCPIP: uninstall %d %s:%d ", static_cast<int>(handle), rec.hostname, ntohs(rec.port));
  close_for_removal(rec, no_linger, cfile, line);
  connect_failure_leave(rec);
  connect_failure_reset(handle);
  free_handle(rec);
  rec.cfile = nullptr;
  rec.line = 0;
  clear_report_stamps(rec);
}

}  // namespace

void TCPIPUninstall_ex(WORD handle, const char* cfile, int line, WORD event) {
  remove_handle(handle, cfile, line, event, FALSE);
}

void _TCPIPUninstall(WORD handle, const char* cfile, int line) {
  TCPIPUninstall_ex(handle, cfile, line, UIPDEVT_DEL_SOCKET);
}

void _TCPIPUninstall2(WORD handle, const char* cfile, int line) {
  TCPIPUninstall_ex(handle, cfile, line, UIPDEVT_DEL_SRVPORT);
}

// Takes no caller position, so traces and reports name this file instead.
void TCPIPAbort(WORD handle) { remove_handle(handle, __FILE__, __LINE__, UIPDEVT_DEL_SRVPORT, TRUE); }

// A client is closed on the spot, while a listener is only flagged and woken, its accept thread
// doing the rest. The handle, its address and its callback stay as they are.
void TCPIPReset(WORD handle) {
  if (bad_handle(handle, __FILE__, __LINE__)) return;
  SOCKET_CTRL& rec = sock[handle];
  if (!rec.inuse) return;
  ActiveLock lock(rec, __FILE__, __LINE__);
  switch (rec.state) {
    case TCPIP_CONNECTING:
    case TCPIP_CONNECTED:
      _setToNoSocket(rec, __FILE__, __LINE__);
      break;
    case TCPIP_LISTENING: {
      // The accept thread wakes from accept(), closes the listener and builds a new one.
      std::lock_guard<std::mutex> guard(listen_mx);
      // The switch read the state before listen_mx was taken. Without this second look, shutdown()
      // could be applied to a number that now belongs to another socket.
      if (rec.state != TCPIP_LISTENING) break;  // the accept thread closed it meanwhile
      // Set before the shutdown, so the woken thread can tell a rebuild from a stop, which is
      // requested through shutDown.
      listen_restart[handle] = TRUE;
      shutdown(rec.hSock, SHUT_RDWR);
      dbg_printf("\n%s:%d: TCPIPReset during listening: restarting CommAccept task !!", rec.hostname,
                 static_cast<int>(rec.ServerPort));
      break;
    }
    case TCPIP_NOSOCKET:
      if (trace_on(V_CONNECT))
        dbg_printf("\n%s:%d: TCPIPReset %d: NOSOCKET (no reset)", rec.hostname, ntohs(rec.port),
                   static_cast<int>(handle));
      break;
    case TCPIP_UNCONNECTABLE:
      if (trace_on(V_CONNECT))
        dbg_printf("\n%s:%d: TCPIPReset %d: UNCONNECTABLE (no reset)", rec.hostname, ntohs(rec.port),
                   static_cast<int>(handle));
      break;
    default:
      dbg_printf("\n%s:%d: TCPIPReset: Unknown socket state !", rec.hostname, ntohs(rec.port));
      break;
  }
  // Needed for the states that do not pass through _setToNoSocket, which clears the stamps itself.
  clear_report_stamps(rec);
}

void TCPIPReceiveAbort(WORD) {}

void TCPIPAdressChange(DWORD) {}

BOOL comtcpip_attempt_traced() { return trace_on(V_CONNECT) ? TRUE : FALSE; }

// ---- Queries ----

const char* TCPIPgetHostname(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  // Points into the record, so the text changes when the handle is installed again; copy it to
  // keep it.
  return rec ? rec->hostname : nullptr;
}

WORD TCPIPgetIPport(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  return rec ? ntohs(rec->port) : 0;
}

WORD TCPIPgetHostPort(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  // Already in host order, unlike port, so it is returned without conversion.
  return rec ? rec->ServerPort : 0xFFFF;
}

DWORD TCPIPgetIPaddr(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  return rec ? ntohl(rec->remote_address) : 0xFFFFFFFFu;
}

DWORD TCPIPgetTimeout(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  return rec ? rec->timeout : 0;
}

SOCKET TCPIPgetSocket(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  // After a close this is still the old number, so a value other than -1 does not prove an open
  // socket; ask comtcpip_socket_connected for that.
  return rec ? rec->hSock : -1;
}

WORD TCPIPgetState(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  if (!rec) return 0;
  // An open accepted connection gives 3, one that was closed gives 2, a connected client 1 and a
  // client without a connection 0.
  return static_cast<WORD>((rec->state == TCPIP_CONNECTED ? 1 : 0) | (rec->acceptedConnection ? 2 : 0));
}

SOCKET_CTRL* TCPIPgetHandle(WORD handle) { return handle < COMTCPIP_HANDLES ? &sock[handle] : nullptr; }

SOCKET comtcpip_get_raw_socket(WORD handle) {
  if (handle >= COMTCPIP_HANDLES) {
    REPORT_ERROR(RPT_WARNING, "INVALID SOCKET HANDLE!!");
    return 0xFFFF;
  }
  return sock[handle].hSock;
}

BOOL comtcpip_socket_connected(WORD handle) {
  const SOCKET_CTRL* rec = used_record(handle);
  return rec && rec->state == TCPIP_CONNECTED ? TRUE : FALSE;
}

BOOL comtcpip_socket_scan(BOOL first, WORD* handle, char* host, WORD size) {
  // Continuing from 255 starts at 256, so the loop does not run and the scan ends with FALSE.
  WORD h = first ? 0 : static_cast<WORD>(*handle + 1);
  for (; h < COMTCPIP_HANDLES; h++) {
    const SOCKET_CTRL& rec = sock[h];
    // Handle 0 is in use from set-up but has no address, so this leaves it out. Host names are
    // stored as all ones and do appear.
    if (!rec.inuse || rec.remote_address == 0) continue;
    *handle = h;
    if (host && size > 0) strncopy2(host, rec.hostname, size - 1);
    return TRUE;
  }
  *handle = COMTCPIP_HANDLES;
  return FALSE;
}

UINT comtcpip_event_flag(WORD handle) {
  // Before set-up cs_event_flag is not initialised and must not be entered.
  if (!TCPIP_installed) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (bad_handle(handle, __FILE__, __LINE__)) return 0;
  EnterCriticalSection(&cs_event_flag);
  // Read and cleared under one lock, so a bit set by event_set at the same moment is either
  // returned now or kept for the next call.
  const UINT bits = sock[handle].event_flag;
  sock[handle].event_flag = 0;
  LeaveCriticalSection(&cs_event_flag);
  return bits;
}

void comtcpip_dump() {
  int used = 0;
  int unused = 0;
  int never = 0;
  for (const SOCKET_CTRL& rec : sock) {
    if (rec.inuse) {
      used++;
    } else if (rec.hSock != 0) {
      // Works because closing never puts hSock back to 0: a free record with a number has had a
      // socket before. The three counts add up to 256.
      unused++;
    } else {
      never++;
    }
    // A handle in use that has not had a socket yet, such as handle 0, is counted above but not
    // listed.
    if (rec.hSock == 0) continue;
    dbg_printf("\n%02d: %s:%05d hsock=%02d used=%d ", static_cast<int>(rec.index), rec.hostname,
               static_cast<int>(ntohs(rec.port)), rec.hSock, rec.inuse ? 1 : 0);
    if (rec.cfile) dbg_printf("%s-%d ", extract_filename(rec.cfile), rec.line);
  }
  dbg_printf("\nsockets: used=%d  currently unused=%d  never used=%d ", used, unused, never);
  dbg_printf("\nServerSetupCalls: %ld", static_cast<long>(TCPIPevent[0]));
  dbg_printf("\nServerTaskStarts: %ld", static_cast<long>(TCPIPevent[1]));
  dbg_printf("\nServerRunError:\t %ld", static_cast<long>(TCPIPevent[2]));
  dbg_printf("\nServerRunLastErr: %ld", static_cast<long>(TCPIPevent[3]));
}

// ---- Socket helpers ----

SOCKET _socket(int af, int type, int protocol, const char* cfile, int line) {
  const SOCKET s = socket(af, type, protocol);
  // Traced after the call, so the line shows the new number, or -1 for a failure.
  if (trace_on(V_SOCKET)) {
    ThreadName name;
    dbg_printf("\nOpenSock: sock=%d %-11s:%d %s ", s, extract_filename(cfile), line, name.text);
  }
  return s;
}

int _closesocket(SOCKET s, const char* cfile, int line) {
  // Traced before the close, while the number still belongs to this socket; afterwards another
  // thread could be given it at once.
  if (trace_on(V_SOCKET)) {
    ThreadName name;
    dbg_printf("\nClosSock: sock=%d %-11s:%d %s ", s, extract_filename(cfile), line, name.text);
  }
  return closesocket(s);
}

// errno belongs to the calling thread and later calls may overwrite it, so read it directly after
// the call that failed.
int get_last_error(WORD, int) { return errno; }

// Why milliseconds: every wait takes the remaining time as milliseconds, so the
// elapsed time is counted in them too (a count in stamp units, twice the tick,
// ended every wait after half its time-out).
DWORD getElapsed(DWORD entry) { return read_timer_tick() - entry; }

int WSAStartup(WORD, LPWSADATA data) {
  // A null pointer is accepted; 257 is 0x0101, a 1 in each byte.
  if (data) data->wVersion = 257;
  return 0;
}
