// TSL TCP server display driver: the listening server of each driver port, accepted
// connections, admission, the write of every message to every client, the client
// refresh and the changeover closing. The port frame is rdutsls_frame.cpp.
#include "drivers/umd/rdutsls.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/umd/rdutsls_frame.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"

namespace {

constexpr WORD kDefaultPort = 9800;
constexpr DWORD kFirstClientRefreshMs = 15000;
constexpr DWORD kClientRefreshMs = 5000;

// The server side of a port. `server_handle`, `listen_port` and `new_client` are
// guarded by accept_mx (the accept thread's only lock: a port lock there could wait
// for a task that is closing the listener and waits for the accept thread);
// `socket_list` by cs_socket_list; the rest belongs to the port task.
struct TSLS_SERVER {
  WORD server_handle = 0xFFFF;
  WORD listen_port = 0;            // the port a connection must have come in on; 0: none
  std::deque<WORD> new_client;     // accepted, not yet admitted, oldest first
  std::recursive_mutex cs_socket_list;
  std::vector<WORD> socket_list;   // admitted clients, in admission order
  int clients_no = 0;
  LONG client_timer = 0;
  bool client_added = false;
  bool change_registered = false;
};

std::mutex accept_mx;
TSLS_SERVER* const servers = new TSLS_SERVER[RDUTSLS_PORTS];

BOOL port_setup(WORD port);
void standby(WORD port);
void port_close(WORD port);
COMERR send(WORD port, SDVIDX index, DWORD timeout);
void pass_step(WORD port, DWORD elapsed_ms);
void loop_start(WORD port) {
  servers[port].client_timer = static_cast<LONG>(umd_ms(kFirstClientRefreshMs));
  servers[port].client_added = false;
}

WORD form(SDVIDX index, char* text, WORD tally_bits, BYTE colour1, BYTE colour2, WORD, WORD version) {
  return rdutsls::tsl_form_cmd2(index, text, tally_bits, colour1, colour2, version);
}

DWORD task(void* ptr);

constexpr UNIT_SDV unit = tsln_unit([](SDVIDX index) -> WORD { return rdutsls_get_port(index); });

const TSLN_CONFIG config = {
    .tag = "RDUTSLS",
    .default_port_name = "RDUTSLS~",
    .lock_name = "rdutsls",
    .port_lock_name = "rdutslsport",
    .too_many_ports = "Too many RDUTSLS ports Installed ",
    .other_sdv_port = "RDUTSLS display of another status-device port - setup ignored",
    .startup_done = "\nrdutsls_ startup done, sending IDs... ",
    .model = RDUTSLS_MODEL,
    .marker = RDUTSLS_MARKER,
    .ports = RDUTSLS_PORTS,
    .refuse_no_address = FALSE,
    .write_word4 = TRUE,
    .pair_always = FALSE,
    .startup_step_ms = 500,
    .form = form,
    .unit = &unit,
    .task = task,
    .ops = {.port_setup = port_setup,
            .standby = standby,
            .port_close = port_close,
            .send = send,
            .loop_start = loop_start,
            .first_pass = nullptr,
            .pass_step = pass_step,
            .led_update = nullptr},
};

TSLN_DRIVER& drv = *new TSLN_DRIVER(config, new TSLN_CTRL[RDUTSLS_PORTS]);

DWORD task(void* ptr) { return tsln_task(drv, static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr))); }

bool simulate() { return debug_flag[47] != FALSE; }

// UIPDEVT_DEL_SRVPORT: a client (its address, the listening port, its handle) or the
// listener itself (address all-ones, port 0, handle all-ones).
void front_panel_del(WORD port, DWORD statdev_index, DWORD address, WORD handle) {
  const DWORD ip_port = address == 0xFFFFFFFF ? 0 : drv.ctrl[port].ip_port;
  const DWORD values[6] = {RDUTSLS_MODEL, statdev_index, address, ip_port, 0, handle};
  umd_hooks.zez_data_event(0, UIPDEVT_DEL_SRVPORT, __LINE__, drv.ctrl[port].port_name, nullptr, 6, values);
}

void uninstall(WORD* handle) {
  if (!simulate()) TCPIPUninstall2(*handle);
  *handle = 0xFFFF;
}

// Closes the listener, the admitted clients (each reported to the front panel when
// `report_clients`) and the connections still waiting for admission.
void server_close(WORD port, bool report_clients) {
  TSLS_SERVER& s = servers[port];
  WORD listener = 0xFFFF;
  std::deque<WORD> pending;
  {
    std::lock_guard<std::mutex> g(accept_mx);
    listener = s.server_handle;
    s.server_handle = 0xFFFF;
    s.listen_port = 0;
    pending.swap(s.new_client);
  }
  for (WORD h : pending) uninstall(&h);
  {
    std::lock_guard<std::recursive_mutex> g(s.cs_socket_list);
    for (WORD h : s.socket_list) {
      const DWORD address = TCPIPgetIPaddr(h);
      if (report_clients) front_panel_del(port, 0xFFFFFFFF, address, h);
      uninstall(&h);
    }
    s.socket_list.clear();
  }
  if (tsln_debug_lines()) dbg_printf("\nrdutsls: Server[%d] uninstalled. socket=%d", port, listener);
  if (listener != 0xFFFF) uninstall(&listener);
  front_panel_del(port, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFF);
  if (s.change_registered) {
    comm_change_unregister2(RDUTSLS_MODEL, port, rdutsls_change_fnc);
    s.change_registered = false;
  }
}

BOOL port_setup(WORD port) {
  if (port >= RDUTSLS_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  TslnDriverLock driver(drv);
  TSLN_CTRL& c = drv.ctrl[port];
  if (!c.in_use) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  TSLS_SERVER& s = servers[port];
  const WORD listen_port = (c.ip_port == 0 || c.ip_port == 0xFFFF) ? kDefaultPort : c.ip_port;
  WORD handle = 0xFFFF;
  if (simulate()) {
    handle = 2;
  } else {
    char address[32];
    snprintf(address, sizeof address, "0.0.0.0:%d", listen_port);
    const COMERR rc = _TCPIPInstall(0, address, rdutsls_PortCallback, 0, 1, &handle, 0, __FILE__, __LINE__);
    if (rc != COMERR_OK) {
      dbg_printf("Server setup error %d", static_cast<int>(rc));
      REPORT_ERROR(RPT_WARNING, "");
      return FALSE;
    }
  }
  if (tsln_debug_lines())
    dbg_printf("\nrdutsls: Server[%d] Installed. socket=%d ipport=%d", port, handle, listen_port);
  if (!s.change_registered) {
    comm_change_register2(RDUTSLS_MODEL, port, rdutsls_change_fnc);
    s.change_registered = true;
  }
  std::lock_guard<std::mutex> g(accept_mx);
  s.server_handle = handle;
  s.listen_port = listen_port;
  return TRUE;
}

void standby(WORD port) { server_close(port, true); }

void port_close(WORD port) { server_close(port, false); }

// The buffer to one client. On failure the buffer stays for the next client.
COMERR send1(WORD port, WORD socket, SDVIDX index, DWORD timeout) {
  TSLN_CTRL& c = drv.ctrl[port];
  std::lock_guard<std::recursive_mutex> g(c.net.cs_tx);
  if (simulate()) {
    c.net._tx_put = 0;
    return COMERR_OK;
  }
  if (c.net._tx_put == 0) return COMERR_OK;
  if (socket == 0xFFFF) {
    c.net._tx_put = 0;
    return COMERR_OK;
  }
  if (tsln_debug_lines()) {
    dbg_printf("\nRDUTSLS[%x] %x: %s:", port, static_cast<unsigned>(index), "TX");
    for (int i = 0; i < c.net._tx_put; ++i) {
      const BYTE b = c.net.txbuffer[i];
      if (i < 2 || i > 17)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  WORD size = static_cast<WORD>(c.net._tx_put);
  const COMERR rc = _TCPIPSendBuffer(socket, c.net.txbuffer, &size, timeout, FALSE, __FILE__, __LINE__);
  if (rc == COMERR_OK) {
    if (size == c.net._tx_put) c.net._tx_put = 0;
  } else if (tsln_debug_lines()) {
    dbg_printf("\nRDUTSLS(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, socket,
               static_cast<unsigned long>(TCPIPgetIPaddr(socket)), static_cast<unsigned>(rc));
  }
  return rc;
}

COMERR send(WORD port, SDVIDX index, DWORD timeout) {
  TSLN_CTRL& c = drv.ctrl[port];
  TSLS_SERVER& s = servers[port];
  TslnPortLock lock(drv, port);
  int length = 0;
  {
    std::lock_guard<std::recursive_mutex> g(c.net.cs_tx);
    length = c.net._tx_put;
  }
  if (length == 0) return COMERR_OK;
  std::lock_guard<std::recursive_mutex> list(s.cs_socket_list);
  s.clients_no = 0;
  COMERR last = COMERR_OK;
  for (size_t i = 0; i < s.socket_list.size();) {
    const WORD socket = s.socket_list[i];
    ++s.clients_no;
    {
      std::lock_guard<std::recursive_mutex> g(c.net.cs_tx);
      c.net._tx_put = length;
    }
    const COMERR rc = send1(port, socket, index, timeout);
    if (rc == COMERR_OK) {
      ++i;
      continue;
    }
    last = rc;
    if (tsln_debug_lines()) dbg_printf("\nrdutsls_task[%d]: Removing socket:%d", port, socket);
    front_panel_del(port, index, TCPIPgetIPaddr(socket), socket);
    WORD closing = socket;
    uninstall(&closing);
    --s.clients_no;
    s.socket_list.erase(s.socket_list.begin() + static_cast<long>(i));
  }
  // The message is dropped when no client took it, too: left in the buffer it would
  // go out in front of the next display's message.
  umd_buffer_clear(&c.net);
  return s.clients_no > 0 || s.socket_list.empty() ? COMERR_OK : last;
}

// Admission of waiting connections, then the client timer and its refresh.
void pass_step(WORD port, DWORD elapsed_ms) {
  const TSLN_CTRL& c = drv.ctrl[port];
  TSLS_SERVER& s = servers[port];
  TslnPortLock lock(drv, port);
  for (;;) {
    WORD socket = 0xFFFF;
    {
      std::lock_guard<std::mutex> g(accept_mx);
      if (s.new_client.empty()) break;
      socket = s.new_client.front();
      s.new_client.pop_front();
    }
    const DWORD address = TCPIPgetIPaddr(socket);
    if ((address == 0 || address == 0xFFFFFFFF) && tsln_debug_lines()) dbg_printf("\nError!");
    if (tsln_debug_lines())
      dbg_printf("\nrdutsls[%d]:ADDED Client IP= %X, Portname = %s socket = %d ", port, static_cast<unsigned>(address),
                 c.port_name, socket);
    std::lock_guard<std::recursive_mutex> g(s.cs_socket_list);
    s.socket_list.push_back(socket);
    s.client_added = true;
  }
  s.client_timer -= static_cast<LONG>(elapsed_ms);
  if (s.client_timer > 0) return;
  s.client_timer = static_cast<LONG>(umd_ms(kClientRefreshMs));
  if (!s.client_added) return;
  s.client_added = false;
  if (tsln_debug_lines()) dbg_printf("\nRDUTSLS[%d]: clients_no=%d ", port, s.clients_no);
  tsln_post_every_display(drv, port);
}

}  // namespace

// ---- Driver-table operations ----

BOOL rdutsls_init() { return tsln_init(drv); }

BOOL rdutsls_setup(LPORT, DWORD device_address1, DWORD, const char*, WORD device_model, DEVIDX index, BOOL) {
  return tsln_setup(drv, device_address1, device_model, index);
}

BOOL rdutsls_remove(LPORT, DEVIDX index, BOOL) {
  tsln_remove_request(drv, index);
  return TRUE;
}

void rdutsls_change_fnc(LPORT, UNIT_TYPE, MEMIDX) { tsln_change_fnc(drv); }
void rdutsls_change_post(SDVIDX index) { tsln_change_post(drv, index); }
void rdutsls_new_post(SDVIDX index) { tsln_new_post(drv, index); }
BOOL rdutsls_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD, SDVIDX index) {
  return tsln_evaluation_request(drv, display_type, sd_type, index);
}
WORD rdutsls_get_port(SDVIDX index) { return tsln_get_port(drv, index); }

// ---- TCP layer ----

void rdutsls_PortCallback(WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED) {
    if (tsln_debug_lines()) dbg_printf("\nrdutsls_PortCallback code %d ", event_code);
    return;
  }
  const WORD host_port = TCPIPgetHostPort(socket);
  {
    std::lock_guard<std::mutex> g(accept_mx);
    for (WORD p = 0; p < RDUTSLS_PORTS; ++p) {
      TSLS_SERVER& s = servers[p];
      if (s.listen_port == 0 || s.listen_port != host_port) continue;
      s.new_client.push_back(socket);
      if (tsln_debug_lines())
        dbg_printf("\nrdutsls_PortCallback: Request from Client %X:%d socket=%d on port=%d",
                   static_cast<unsigned>(TCPIPgetIPaddr(socket)), host_port, socket, p);
      return;
    }
  }
  // No port listens there any more (removed or gone to standby): the handle is closed
  // rather than left for a later port with that number to admit.
  TCPIPUninstall2(socket);
}

// ---- Inspection ----

WORD rdutsls_port_of(const char* port_name) { return tsln_port_of(drv, port_name); }
TASKHDL rdutsls_task_no(WORD port) { return tsln_task_no(drv, port); }
BOOL rdutsls_new_displays_done(WORD port) { return tsln_new_displays_done(drv, port) ? TRUE : FALSE; }
WORD rdutsls_server_handle(WORD port) {
  if (port >= RDUTSLS_PORTS) return 0xFFFF;
  std::lock_guard<std::mutex> g(accept_mx);
  return servers[port].server_handle;
}
WORD rdutsls_listen_port(WORD port) { return port < RDUTSLS_PORTS ? drv.ctrl[port].ip_port : 0; }
WORD rdutsls_client_count(WORD port) {
  if (port >= RDUTSLS_PORTS) return 0;
  std::lock_guard<std::recursive_mutex> g(servers[port].cs_socket_list);
  return static_cast<WORD>(servers[port].socket_list.size());
}
WORD rdutsls_pending_count(WORD port) {
  if (port >= RDUTSLS_PORTS) return 0;
  std::lock_guard<std::mutex> g(accept_mx);
  return static_cast<WORD>(servers[port].new_client.size());
}
