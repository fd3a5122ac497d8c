// The TCP server side of the serving drivers (see umd_server.h).
#include "drivers/umd/umd_server.h"

#include <cstdio>

#include "comm/comm_change.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

constexpr DWORD kUmdServerBannerMs = 1000;

// UIPDEVT_NEW_SRVPORT / UIPDEVT_DEL_SRVPORT with the six values: model, device,
// address, IP port, 0, handle.
void umd_server_panel_event(const UMD_SERVER& s, WORD event, const char* port_name, DWORD device, DWORD address,
                            DWORD ip_port, WORD handle) {
  const DWORD values[6] = {s.cfg.model, device, address, ip_port, 0, handle};
  s.cfg.panel()(0, event, __LINE__, port_name, nullptr, 6, values);
}

void umd_server_uninstall(WORD* handle) {
  if (!umd_server_simulate()) TCPIPUninstall2(*handle);
  *handle = 0xFFFF;
}

// The buffer to one client. On failure the buffer stays for the next client.
COMERR umd_server_send1(UMD_SERVER& s, WORD port, UMD_NETPORT* net, WORD socket, SDVIDX index, DWORD timeout) {
  std::lock_guard<std::recursive_mutex> g(net->cs_tx);
  if (umd_server_simulate()) {
    net->_tx_put = 0;
    return COMERR_OK;
  }
  if (net->_tx_put == 0) return COMERR_OK;
  if (socket == 0xFFFF) {
    net->_tx_put = 0;
    return COMERR_OK;
  }
  if (s.cfg.debug_lines() && s.cfg.dump_head != nullptr) {
    s.cfg.dump_head(port, index);
    if (s.cfg.dump_bytes != nullptr) s.cfg.dump_bytes(net->txbuffer, net->_tx_put);
    for (int i = 0; s.cfg.dump_bytes == nullptr && i < net->_tx_put; ++i) {
      const BYTE b = net->txbuffer[i];
      if (i < 2 || i > 17)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  WORD size = static_cast<WORD>(net->_tx_put);
  COMERR rc = _TCPIPSendBuffer(socket, net->txbuffer, &size, timeout, FALSE, __FILE__, __LINE__);
  if (rc == COMERR_OK) {
    if (size == net->_tx_put) net->_tx_put = 0;
  } else if (s.cfg.debug_lines()) {
    dbg_printf("\n%s(%d,%d): ipa=0x%08lx TxErr=0x%02x ", s.cfg.upper_tag, port, socket,
               static_cast<unsigned long>(TCPIPgetIPaddr(socket)), static_cast<unsigned>(rc));
  }
  return rc;
}

// The banner to a newly admitted client; what the transport answers is not looked at.
void umd_server_banner(const UMD_SERVER& s, WORD socket) {
  if (s.cfg.banner == nullptr || umd_server_simulate()) return;
  const BYTE* at = reinterpret_cast<const BYTE*>(s.cfg.banner);
  WORD left = s.cfg.banner_size;
  while (left > 0) {
    WORD size = left;
    if (_TCPIPSendBuffer(socket, at, &size, kUmdServerBannerMs, FALSE, __FILE__, __LINE__) != COMERR_OK || size == 0)
      return;
    at += size;
    left = static_cast<WORD>(left - size);
  }
}

}  // namespace

bool umd_server_simulate() { return debug_flag[47] != FALSE; }

BOOL umd_server_open(UMD_SERVER& s, WORD port, WORD listen_port, const char* port_name) {
  UMD_SERVER_PORT& p = s.ports[port];
  WORD handle = 0xFFFF;
  if (umd_server_simulate()) {
    handle = 2;
  } else {
    char address[32];
    snprintf(address, sizeof address, "0.0.0.0:%d", listen_port);
    const COMERR rc = _TCPIPInstall(0, address, s.cfg.callback, 0, 1, &handle, 0, __FILE__, __LINE__);
    if (rc != COMERR_OK) {
      dbg_printf("Server setup error %d", static_cast<int>(rc));
      REPORT_ERROR(RPT_WARNING, "");
      return FALSE;
    }
  }
  if (s.cfg.debug_lines())
    dbg_printf("\n%s: Server[%d] Installed. socket=%d ipport=%d", s.cfg.tag, port, handle, listen_port);
  if (!p.change_registered) {
    comm_change_register2(s.cfg.model, port, s.cfg.change_fnc);
    p.change_registered = true;
  }
  {
    std::lock_guard<std::mutex> g(s.accept_mx);
    p.server_handle = handle;
    p.listen_port = listen_port;
  }
  if (s.cfg.srvport_events)
    umd_server_panel_event(s, UMD_SERVER_UIPDEVT_NEW_SRVPORT, port_name, 0, 0xFFFFFFFF, 0, handle);
  return TRUE;
}

void umd_server_close(UMD_SERVER& s, WORD port, const char* port_name, WORD ip_port, bool report_clients) {
  UMD_SERVER_PORT& p = s.ports[port];
  WORD listener = 0xFFFF;
  std::deque<WORD> pending;
  {
    std::lock_guard<std::mutex> g(s.accept_mx);
    listener = p.server_handle;
    p.server_handle = 0xFFFF;
    p.listen_port = 0;
    pending.swap(p.new_client);
  }
  for (WORD h : pending) umd_server_uninstall(&h);
  {
    std::lock_guard<std::recursive_mutex> g(p.cs_socket_list);
    for (WORD h : p.socket_list) {
      const DWORD address = TCPIPgetIPaddr(h);
      if (report_clients)
        umd_server_panel_event(s, UIPDEVT_DEL_SRVPORT, port_name, s.cfg.closed_client_device, address, ip_port, h);
      umd_server_uninstall(&h);
    }
    p.socket_list.clear();
  }
  if (s.cfg.debug_lines()) dbg_printf("\n%s: Server[%d] uninstalled. socket=%d", s.cfg.tag, port, listener);
  if (listener != 0xFFFF) umd_server_uninstall(&listener);
  umd_server_panel_event(s, UIPDEVT_DEL_SRVPORT, port_name, s.cfg.srvport_events ? 0 : 0xFFFFFFFF, 0xFFFFFFFF, 0,
                         s.cfg.srvport_events ? listener : 0xFFFF);
  if (p.change_registered) {
    comm_change_unregister2(s.cfg.model, port, s.cfg.change_fnc);
    p.change_registered = false;
  }
}

void umd_server_accept(UMD_SERVER& s, WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED) {
    if (s.cfg.debug_lines()) dbg_printf("\n%s_PortCallback code %d ", s.cfg.tag, event_code);
    return;
  }
  const WORD host_port = TCPIPgetHostPort(socket);
  {
    std::lock_guard<std::mutex> g(s.accept_mx);
    for (WORD n = 0; n < UMD_SERVER_PORTS; ++n) {
      UMD_SERVER_PORT& p = s.ports[n];
      if (p.listen_port == 0 || p.listen_port != host_port) continue;
      p.new_client.push_back(socket);
      if (s.cfg.debug_lines())
        dbg_printf("\n%s_PortCallback: Request from Client %X:%d socket=%d on port=%d", s.cfg.tag,
                   static_cast<unsigned>(TCPIPgetIPaddr(socket)), host_port, socket, n);
      return;
    }
  }
  // No port listens there any more (removed or gone to standby): the handle is closed
  // rather than left for a later port with that number to admit.
  TCPIPUninstall2(socket);
}

COMERR umd_server_send(UMD_SERVER& s, WORD port, UMD_NETPORT* net, SDVIDX index, DWORD event_device,
                       const char* port_name, WORD ip_port, DWORD timeout) {
  UMD_SERVER_PORT& p = s.ports[port];
  int length = 0;
  {
    std::lock_guard<std::recursive_mutex> g(net->cs_tx);
    length = net->_tx_put;
  }
  if (length == 0) return COMERR_OK;
  std::lock_guard<std::recursive_mutex> list(p.cs_socket_list);
  p.clients_no = 0;
  COMERR last = COMERR_OK;
  for (size_t i = 0; i < p.socket_list.size();) {
    const WORD socket = p.socket_list[i];
    ++p.clients_no;
    {
      std::lock_guard<std::recursive_mutex> g(net->cs_tx);
      net->_tx_put = length;
    }
    const COMERR rc = umd_server_send1(s, port, net, socket, index, timeout);
    if (rc == COMERR_OK) {
      ++i;
      continue;
    }
    last = rc;
    if (s.cfg.debug_lines()) dbg_printf("\n%s_task[%d]: Removing socket:%d", s.cfg.tag, port, socket);
    umd_server_panel_event(s, UIPDEVT_DEL_SRVPORT, port_name, event_device, TCPIPgetIPaddr(socket), ip_port, socket);
    WORD closing = socket;
    umd_server_uninstall(&closing);
    --p.clients_no;
    p.socket_list.erase(p.socket_list.begin() + static_cast<long>(i));
  }
  // The bytes are dropped when no client took them, too: left in the buffer they would
  // go out in front of the next write.
  umd_buffer_clear(net);
  return p.clients_no > 0 || p.socket_list.empty() ? COMERR_OK : last;
}

bool umd_server_admit(UMD_SERVER& s, WORD port, const char* port_name, WORD ip_port, DWORD elapsed_ms) {
  UMD_SERVER_PORT& p = s.ports[port];
  for (;;) {
    WORD socket = 0xFFFF;
    {
      std::lock_guard<std::mutex> g(s.accept_mx);
      if (p.new_client.empty()) break;
      socket = p.new_client.front();
      p.new_client.pop_front();
    }
    const DWORD address = TCPIPgetIPaddr(socket);
    if ((address == 0 || address == 0xFFFFFFFF) && s.cfg.debug_lines()) dbg_printf("\nError!");
    if (s.cfg.debug_lines())
      dbg_printf("\n%s[%d]:ADDED Client IP= %X, Portname = %s socket = %d ", s.cfg.tag, port,
                 static_cast<unsigned>(address), port_name, socket);
    umd_server_banner(s, socket);
    if (s.cfg.srvport_events)
      umd_server_panel_event(s, UMD_SERVER_UIPDEVT_NEW_SRVPORT, port_name,
                             s.cfg.admit_device != nullptr ? s.cfg.admit_device(port) : 0xFFFF, address, ip_port,
                             socket);
    std::lock_guard<std::recursive_mutex> g(p.cs_socket_list);
    p.socket_list.push_back(socket);
    if (s.cfg.srvport_events && s.cfg.debug_lines())
      dbg_printf("\n%s_PortCallback: Added socket %d to the Port:%d", s.cfg.tag, socket, port);
    p.client_added = true;
  }
  p.client_timer -= static_cast<LONG>(elapsed_ms);
  if (p.client_timer > 0) return false;
  p.client_timer = static_cast<LONG>(s.cfg.refresh_ms());
  if (!p.client_added) return false;
  p.client_added = false;
  if (s.cfg.debug_lines()) dbg_printf("\n%s[%d]: clients_no=%d ", s.cfg.upper_tag, port, p.clients_no);
  return true;
}

void umd_server_loop_start(UMD_SERVER& s, WORD port) {
  s.ports[port].client_timer = static_cast<LONG>(s.cfg.first_refresh_ms());
  s.ports[port].client_added = false;
}

void umd_server_discard_input(UMD_SERVER& s, WORD port) {
  if (umd_server_simulate()) return;
  UMD_SERVER_PORT& p = s.ports[port];
  std::lock_guard<std::recursive_mutex> g(p.cs_socket_list);
  for (WORD socket : p.socket_list) {
    for (int reads = 0; reads < 16; ++reads) {
      if (TCPReceiveWait(socket, 0) != COMERR_OK) break;
      BYTE buffer[4000];
      WORD size = sizeof buffer;
      if (TCPIPReadBuffer(socket, buffer, &size, 0, TRUE) != COMERR_OK || size == 0) break;
    }
  }
}

int umd_server_clients_no(const UMD_SERVER& s, WORD port) {
  return port < UMD_SERVER_PORTS ? s.ports[port].clients_no : 0;
}

WORD umd_server_handle(UMD_SERVER& s, WORD port) {
  if (port >= UMD_SERVER_PORTS) return 0xFFFF;
  std::lock_guard<std::mutex> g(s.accept_mx);
  return s.ports[port].server_handle;
}

WORD umd_server_client_count(UMD_SERVER& s, WORD port) {
  if (port >= UMD_SERVER_PORTS) return 0;
  std::lock_guard<std::recursive_mutex> g(s.ports[port].cs_socket_list);
  return static_cast<WORD>(s.ports[port].socket_list.size());
}

WORD umd_server_pending_count(UMD_SERVER& s, WORD port) {
  if (port >= UMD_SERVER_PORTS) return 0;
  std::lock_guard<std::mutex> g(s.accept_mx);
  return static_cast<WORD>(s.ports[port].new_client.size());
}
