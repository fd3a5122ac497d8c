// The unit's own network settings and the network start-up (see comtcpip_netcfg.h).
#include "comm/tcpip/comtcpip_netcfg.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comm_addr.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/udp/comudp.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "system/option_globals.h"

WORD comtcpip_number_network_devices = 0;
DWORD comtcpip_local_network_info[COMTCPIP_NETS][NETINFO_COLUMNS];
std::recursive_mutex comtcpip_local_network_mx;
BYTE comtcpip_local_network_macaddress[COMTCPIP_NETS][6];
WORD comtcpip_network_device[4] = {0, 0, 0, 0};
WORD comtcpip_network_devices_selected = 0;

VIDIRUINFO qmx_netinfo;
std::mutex cs_netinfo;
BOOL qmx_network_info_write = FALSE;
WORD qmx_network_info_write_device_no = 0xFFFF;
BOOL qmx_network_restart = FALSE;
BOOL save2_execute = FALSE;

const char* const interfaces_file_name = "/etc/network/interfaces.new";
const char* const my_ip_addr_file_name = "MYIP.ID";

namespace {

constexpr int FLAG_TCP_DEBUG = 3;   // "ComTCPIP debug"
constexpr int FLAG_SETUPQMX = 61;   // "D - Debug SetupQMX"
constexpr WORD V_STARTUP = 0x10;    // start-up traces of "ComTCPIP debug"
constexpr size_t INTERFACES_TEXT_MAX = 1024;

BOOL network_started = FALSE;
// The restart asked for by the setup console's unit-number change (it outlives a
// refused settings change).
BOOL restart_requested = FALSE;

// The NET names and interface names by interface count and position.
const char* const slot_lookup[5][4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"NET1", nullptr, nullptr, nullptr},
    {"NET1", "NET2", nullptr, nullptr},
    {"NET1", "NET2", "NET3", nullptr},
    {"NET1", "NET2", "NET3", "NET4"},
};
const char* const eth_lookup[5][4] = {
    {nullptr, nullptr, nullptr, nullptr},
    {"eth1", nullptr, nullptr, nullptr},
    {"eth1", "eth0", nullptr, nullptr},
    {"eth1", "eth0", "eth2", nullptr},
    {"eth1", "eth0", "eth2", "eth3"},
};
const char* const ethnames[4] = {"eth0", "eth1", "eth2", "eth3"};

// The earlier platform's device list: name and interface record number.
struct DEVICE_LIST_ROW {
  const char* name;
  WORD vendor;
  WORD device;
};
const DEVICE_LIST_ROW device_list[4] = {
    {"usbplug2", 0, 3},
    {"usbplug1", 0, 2},
    {"onboard2", 0, 0},
    {"onboard1", 0, 1},
};

bool trace_startup() { return debug_flag[FLAG_TCP_DEBUG] && (debug_output_verbosity & V_STARTUP) != 0; }

WORD service_row(const char* option) {
  if (strcmp(option, "Card2") == 0) return 1;
  if (strcmp(option, "Card3") == 0) return 2;
  return 0;  // "Card1", "Onboard", anything else, no option
}

bool in_subnet(DWORD address, DWORD mask, DWORD gateway) { return ((address ^ gateway) & mask) == 0; }

// Row index of NET (number from the device name "etherK": NET K+1); -1 none.
int device_net(const char* device) {
  if (!device) return -1;
  const size_t n = strnlen(device, 50);
  if (n == 0 || device[n - 1] < '0' || device[n - 1] > '9') return -1;
  return device[n - 1] - '0' + 1;
}

void sleep_ms(DWORD ms) { Sleep(ms); }

std::string unit_path(const char* path) {
  char resolved[QMX_PATH_MAX];
  std::string absolute = path[0] == '/' ? std::string(path) : std::string("/") + path;
  if (qmx_root_resolve(resolved, sizeof resolved, absolute.c_str()) == 0) return std::string();
  return resolved;
}

// Writes text to path through a temporary file in the same folder and a rename, so a
// power cut leaves either the old file or the new one.
bool write_replacing(const std::string& path, const char* text, size_t length) {
  if (path.empty()) return false;
  const std::string temporary = path + ".tmp";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const bool written = fwrite(text, 1, length, f) == length;
  const bool flushed = fflush(f) == 0 && fsync(fileno(f)) == 0;
  const bool closed = fclose(f) == 0;
  if (!written || !flushed || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void append(std::string& text, const char* format, const char* a, const char* b = nullptr) {
  char line[96];
  MySnprintf(line, sizeof line, format, a, b);
  text += line;
}

}  // namespace

const COMTCPIP_NETCFG_OPS comtcpip_netcfg_ops_default = {.sleep = sleep_ms};
COMTCPIP_NETCFG_OPS comtcpip_netcfg_ops = comtcpip_netcfg_ops_default;

// ---- Start-up ----

void comm_tcpip_init() {
  UDPInit2();
  for (SOCKET_CTRL& rec : sock) rec.task_no = TASK_NONE;
  comtcpip_str_vidiru_network_device[0] = '\0';
  comtcpip_str_gblnet_network_device[0] = '\0';
  comtcpip_str_ndfhdl_network_device[0] = '\0';
  comtcpip_str_web_network_device[0] = '\0';
  comm_tcpip_init_linux();
}

BOOL comm_tcpip_setup() {
  if (trace_startup()) dbg_printf("\nVOD4000 comtcpip_init starting...\n");
  if (!TCPIP_installed) comtcpip_used_socket = 0;  // the table is set up once per process
  comtcpip_network_devices_selected = comtcpip_network_device[COMTCPIP_EPORT_VIDIRU];
  WORD count = 0;
  for (int k = 0; k < 4; k++) {
    const DEVICE_LIST_ROW& row = device_list[comtcpip_use_onboard_network_device ? 3 - k : k];
    IFINFO rec{};
    comtcpip_ifinfo_get(row.device, &rec);
    if (trace_startup())
      dbg_printf("\nLooking for network device type %s dev=%04x vndr=%04x ", row.name, row.device, row.vendor);
    if (rec.name[0]) {
      count++;
      if (trace_startup()) dbg_printf("(found #%d) ", static_cast<int>(count));
    } else if (trace_startup()) {
      dbg_printf("(not found) ");
    }
  }
  comtcpip_number_network_devices = count;
  if (count == 0) return FALSE;
  comtcpip_network_device[COMTCPIP_EPORT_VIDIRU] = service_row(comtcpip_str_vidiru_network_device);
  comtcpip_network_device[COMTCPIP_EPORT_GBLNET] = service_row(comtcpip_str_gblnet_network_device);
  comtcpip_network_device[COMTCPIP_EPORT_NDFHDL] = service_row(comtcpip_str_ndfhdl_network_device);
  comtcpip_network_device[COMTCPIP_EPORT_WEB] = service_row(comtcpip_str_web_network_device);
  network_started = TRUE;
  comm_tcpip_set_local_network_info();
  if (!comtcpip_sock_init()) {
    network_started = FALSE;
    return FALSE;
  }
  dbg_printf("\ncomtcpip_init done");
  return TRUE;
}

BOOL comtcpip_network_started() { return network_started; }

void comm_tcpip_set_local_network_info() {
  comtcpip_number_network_devices = static_cast<WORD>(comm_tcpip_init_linux());
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  for (int p = 0; p < 4; p++) {
    IFINFO rec;
    comtcpip_ifinfo_get(3 - p, &rec);
    char a[16], m[16], g[16];
    if (trace_startup())
      dbg_printf("\nNIC %s IPA %s subnet %s gateway %s (2) ", device_list[p].name, TCPIP_ntoa(ntohl(rec.ip_addr), a, 16),
                 TCPIP_ntoa(ntohl(rec.net_mask), m, 16), TCPIP_ntoa(ntohl(rec.gateway), g, 16));
    if (rec.default_net)
      dbg_printf("\nDefault Interface:%s - Gateway address:%s", rec.name, TCPIP_ntoa(ntohl(rec.gateway), g, 16));
    // Broadcast adapter p is the interface of NET p+1, so the adapters a send walks
    // (0 to the interface count less 1) are the interfaces found, each with its own
    // address to bind to.
    comudp_tx_adapter[p].ip_address = 0;
    comudp_tx_adapter[p].subnetmask = 0;
    const int index = comm_tcpip_get_ethname(p + 1, nullptr, 0);
    IFINFO net;
    if (index >= 0 && comtcpip_ifinfo_get(index, &net)) {
      comudp_tx_adapter[p].ip_address = ntohl(net.ip_addr);
      comudp_tx_adapter[p].subnetmask = ntohl(net.net_mask);
      DWORD* row = comtcpip_local_network_info[p];
      row[NETINFO_ADDRESS] = ntohl(net.ip_addr);
      row[NETINFO_MASK] = ntohl(net.net_mask);
      row[NETINFO_GATEWAY] = ntohl(net.gateway);
      row[NETINFO_VADDRESS] = ntohl(net.vip_addr);
      row[NETINFO_VMASK] = ntohl(net.vnet_mask);
      memcpy(comtcpip_local_network_macaddress[p], net.mac_addr, 6);
    }
  }
}

// ---- Settings table ----

int comm_tcpip_get_ethname(int n, char* buffer, WORD size) {
  const WORD count = comtcpip_number_network_devices;
  if (count == 0 || count > 4 || n < 1) return -1;
  char net[8];
  MySnprintf(net, sizeof net, "NET%1d", n);
  for (int p = 0; p < 4; p++) {
    if (!slot_lookup[count][p] || strcmp(slot_lookup[count][p], net) != 0) continue;
    if (buffer && size) MySnprintf(buffer, size, "%s", eth_lookup[count][p]);
    return getEthIndex(eth_lookup[count][p]);
  }
  return -1;
}

DWORD comtcpip_local_network_info_get(const char* device, DWORD* address, DWORD* mask, DWORD* gateway,
                                      DWORD* dns, char* hostname, BYTE* mac) {
  if (!network_started) return 0xFFFFFFFF;
  IFINFO rec = {};
  bool found = false;
  if (device) {
    const int n = device_net(device);
    const int index = n > 0 ? comm_tcpip_get_ethname(n, nullptr, 0) : -1;
    found = comtcpip_ifinfo_get(index, &rec) && rec.name[0];
  } else {
    for (int i = 0; i < COMTCPIP_IFINFO_COUNT && !found; i++) found = comtcpip_ifinfo_get(i, &rec) && rec.default_net;
  }
  if (!found) return 0;
  if (address) *address = ntohl(rec.ip_addr);
  if (mask) *mask = ntohl(rec.net_mask);
  if (gateway) *gateway = ntohl(rec.gateway);
  if (dns) *dns = 0;
  if (hostname) hostname[0] = '\0';
  if (mac) memcpy(mac, rec.mac_addr, 6);
  return 0;
}

DWORD comtcpip_local_network_info_get2(WORD row, DWORD* address, DWORD* mask, DWORD* gateway, DWORD* dns,
                                       char* hostname, BYTE* mac) {
  if (row > 3) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFFFFFF;
  }
  char device[8];
  MySnprintf(device, sizeof device, "ether%d", static_cast<int>(row));
  return comtcpip_local_network_info_get(device, address, mask, gateway, dns, hostname, mac);
}

void comtcpip_local_network_info_dump() {
  if (network_started) comm_tcpip_init_linux();
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  for (WORD row = 0; row < COMTCPIP_NETS; row++) {
    DWORD* r = comtcpip_local_network_info[row];
    comtcpip_local_network_info_get2(row, &r[NETINFO_ADDRESS], &r[NETINFO_MASK], &r[NETINFO_GATEWAY], nullptr,
                                     nullptr, comtcpip_local_network_macaddress[row]);
  }
}

int commtcpip_local_network_gateway_validate(WORD row) {
  if (!network_started || row >= COMTCPIP_NETS) return 0;
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  const DWORD gateway = comtcpip_local_network_info[row][NETINFO_GATEWAY];
  if (gateway == 0) return 0;
  for (int r = 0; r < comtcpip_number_network_devices && r < COMTCPIP_NETS; r++) {
    const DWORD* info = comtcpip_local_network_info[r];
    if (!in_subnet(info[NETINFO_ADDRESS], info[NETINFO_MASK], gateway)) continue;
    for (auto& each : comtcpip_local_network_info) each[NETINFO_GATEWAY] = 0;
    comtcpip_local_network_info[r][NETINFO_GATEWAY] = gateway;
    return r;
  }
  return -1;
}

WORD comtcpip_get_system_gateway_local(const DWORD (*table)[NETINFO_COLUMNS], DWORD gateway) {
  if (!network_started || !table) return 4;
  // A device without an address has no subnet (its zero mask would hold every gateway).
  for (WORD r = 0; r < comtcpip_number_network_devices && r < COMTCPIP_NETS; r++)
    if (table[r][NETINFO_ADDRESS] != 0 && in_subnet(table[r][NETINFO_ADDRESS], table[r][NETINFO_MASK], gateway))
      return r;
  return 4;
}

WORD comtcpip_get_system_gateway_device(DWORD gateway) {
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  return comtcpip_get_system_gateway_local(comtcpip_local_network_info, gateway);
}

void comtcpip_local_network_info_queue(WORD row, const DWORD* address, const DWORD* mask, const DWORD* gateway,
                                       const DWORD* dns, const char* hostname, BOOL restart) {
  std::lock_guard<std::mutex> lock(cs_netinfo);
  const VIDIRUINFO before = qmx_netinfo;
  qmx_netinfo.ipaddress = *address;
  qmx_netinfo.subnetmask = *mask;
  qmx_netinfo.gateway = *gateway;
  qmx_netinfo.DNSServer = *dns;
  memset(qmx_netinfo.hostname, 0, sizeof qmx_netinfo.hostname);
  MySnprintf(qmx_netinfo.hostname, sizeof qmx_netinfo.hostname, "%.63s", hostname);
  const bool changed = memcmp(&before, &qmx_netinfo, sizeof before) != 0;
  if (changed) {
    qmx_network_info_write = TRUE;
    qmx_network_info_write_device_no = row;
    qmx_network_restart = TRUE;
  }
  if (restart) {
    qmx_network_restart = TRUE;
    restart_requested = TRUE;
  }
  if (debug_flag[FLAG_SETUPQMX]) {
    if (changed)
      dbg_printf("\nLocal network parameters modified ");
    else
      dbg_printf("\nLocal network parameters re-written (no changes) restart=%d ", static_cast<int>(restart));
  }
}

BOOL comtcpip_local_network_info_save() {
  std::lock_guard<std::mutex> lock(cs_netinfo);
  if (!qmx_network_info_write) return qmx_network_restart;
  const WORD row = qmx_network_info_write_device_no;
  qmx_network_info_write = FALSE;
  qmx_network_info_write_device_no = 0xFFFF;
  if (row >= COMTCPIP_NETS) return FALSE;
  dbg_printf("\nselected=%d", static_cast<int>(row));
  std::lock_guard<std::recursive_mutex> table_lock(comtcpip_local_network_mx);
  DWORD* r = comtcpip_local_network_info[row];
  const DWORD old_address = r[NETINFO_ADDRESS], old_mask = r[NETINFO_MASK], old_gateway = r[NETINFO_GATEWAY];
  r[NETINFO_ADDRESS] = qmx_netinfo.ipaddress;
  r[NETINFO_MASK] = qmx_netinfo.subnetmask;
  r[NETINFO_GATEWAY] = qmx_netinfo.gateway;
  if (commtcpip_local_network_gateway_validate(row) == -1) {
    r[NETINFO_ADDRESS] = old_address;
    r[NETINFO_MASK] = old_mask;
    r[NETINFO_GATEWAY] = old_gateway;
    dbg_printf("\n commtcpip save: NET%d validation error!", static_cast<int>(row));
    // A refused change must not restart the unit for nothing; a restart asked for
    // by a unit-number change still follows.
    qmx_network_restart = restart_requested;
    return FALSE;
  }
  dbg_printf("\n commtcpip save: NET%d has been updated!", static_cast<int>(row));
  comtcpip_local_network_info_save2_queue();
  return FALSE;
}

void comtcpip_local_network_info_save2_queue() { save2_execute = TRUE; }

int comtcpip_interfaces_text(char* buffer, WORD size) {
  if (comtcpip_number_network_devices > 4) return -1;
  std::string text = "auto lo\niface lo inet loopback\n";
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  for (int d = 0; d < comtcpip_number_network_devices; d++) {
    char name[16] = "";
    if (comm_tcpip_get_ethname(d + 1, name, sizeof name) < 0) continue;
    const DWORD* r = comtcpip_local_network_info[d];
    if (r[NETINFO_ADDRESS] == 0) continue;
    char a[16], m[16];
    append(text, "auto %s\niface %s inet static\n", name, name);
    append(text, "\taddress %s\n", TCPIP_ntoa(r[NETINFO_ADDRESS], a, sizeof a));
    append(text, "\tnetmask %s\n", TCPIP_ntoa(r[NETINFO_MASK], m, sizeof m));
    if (r[NETINFO_GATEWAY]) append(text, "\tgateway %s\n", TCPIP_ntoa(r[NETINFO_GATEWAY], a, sizeof a));
    if (r[NETINFO_VADDRESS]) {
      append(text, "auto %s:1\niface %s:1 inet static\n", name, name);
      append(text, "\taddress %s\n", TCPIP_ntoa(r[NETINFO_VADDRESS], a, sizeof a));
      append(text, "\tnetmask %s\n", TCPIP_ntoa(r[NETINFO_VMASK], m, sizeof m));
    }
  }
  if (text.size() > INTERFACES_TEXT_MAX) text.resize(INTERFACES_TEXT_MAX);
  return MySnprintf(buffer, size, "%s", text.c_str());
}

BOOL comtcpip_local_network_info_save2() {
  if (!save2_execute) return FALSE;
  if (comtcpip_number_network_devices > 4) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  char text[INTERFACES_TEXT_MAX + 1];
  const int length = comtcpip_interfaces_text(text, sizeof text);
  if (length < 0 || !write_replacing(unit_path(interfaces_file_name), text, static_cast<size_t>(length))) {
    // Nothing else changes: the unit keeps its settings and is not restarted for a
    // file that was never written.
    dbg_printf("\nWrite interface.new failed");
    REPORT_ERROR(RPT_WARNING, "Write interface.new failed");
    return FALSE;
  }
  const std::string my_ip = unit_path(my_ip_addr_file_name);
  if (!my_ip.empty()) unlink(my_ip.c_str());
  const WORD vidiru_row = comtcpip_network_device[COMTCPIP_EPORT_VIDIRU];
  if (vidiru_row < comtcpip_number_network_devices && vidiru_row < COMTCPIP_NETS) {
    DWORD old_address = 0;
    comtcpip_local_network_info_get2(vidiru_row, &old_address, nullptr, nullptr, nullptr, nullptr, nullptr);
    DWORD new_address;
    {
      std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
      new_address = comtcpip_local_network_info[vidiru_row][NETINFO_ADDRESS];
    }
    comm_hooks.vidiru_ipr_update_request_all(my_interface_no, 0, old_address);
    comtcpip_netcfg_ops.sleep(100);
    comm_hooks.vidiru_netdevice_interface_shutdown(old_address);
    comm_update_local_address_files(my_interface_no, my_interface_no, new_address, old_address);
  }
  return TRUE;
}

int comtcpip_get_local_IP(const char* device, char* buffer, WORD size) {
  if (!buffer || size == 0) return 0;
  if (!network_started) return MySnprintf(buffer, size, "No ethernet");
  char name[16] = "";
  const int n = device_net(device);
  IFINFO rec = {};
  bool found = false;
  if (n > 0 && comm_tcpip_get_ethname(n, name, sizeof name) >= 0) {
    for (int i = 0; i < COMTCPIP_IFINFO_COUNT && !found; i++)
      found = comtcpip_ifinfo_get(i, &rec) && rec.name[0] && strcmp(rec.name, name) == 0;
  }
  if (!found) {
    REPORT_ERROR(RPT_WARNING, "Null TCP handle");
    buffer[0] = '\0';
    return 0;
  }
  char a[16], m[16];
  MySnprintf(buffer, size, "%s %s", TCPIP_ntoa(ntohl(rec.ip_addr), a, sizeof a), TCPIP_ntoa(ntohl(rec.net_mask), m, sizeof m));
  return static_cast<int>(strlen(buffer));
}

void comtcpip_get_local_IP_text(const char* device, char* buffer, int size) {
  comtcpip_get_local_IP(device, buffer, static_cast<WORD>(size < 0 ? 0 : (size > 0xFFFF ? 0xFFFF : size)));
}

int comtcpip_network_device_vidiru() { return comtcpip_network_device[COMTCPIP_EPORT_VIDIRU]; }

const char* comtcpip_ethname1(WORD index) {
  if (index > 3) {
    REPORT_ERROR(RPT_FATAL, "");
    return "";
  }
  return ethnames[index];
}

char* comtcpip_ethname2(WORD index, char* buffer, WORD size) {
  const char* name = comtcpip_ethname1(index);
  if (buffer && size) MySnprintf(buffer, size, "%s", name);
  return buffer;
}

int comm_tcpip_set_netaddress(WORD row) {
  char name[16] = "";
  if (row >= comtcpip_number_network_devices || comm_tcpip_get_ethname(row + 1, name, sizeof name) < 0 || !name[0])
    return -1;
  DWORD r[NETINFO_COLUMNS];
  {
    std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
    memcpy(r, comtcpip_local_network_info[row], sizeof r);
  }
  char a[16], m[16], g[16], va[16], vm[16];
  TCPIP_ntoa(r[NETINFO_ADDRESS], a, sizeof a);
  TCPIP_ntoa(r[NETINFO_MASK], m, sizeof m);
  TCPIP_ntoa(r[NETINFO_GATEWAY], g, sizeof g);
  TCPIP_ntoa(r[NETINFO_VADDRESS], va, sizeof va);
  TCPIP_ntoa(r[NETINFO_VMASK], vm, sizeof vm);
  // Only one row holds the gateway: a row without one leaves the default route alone
  // rather than deleting it and failing to add a route through 0.0.0.0.
  TCPIP_SetIP(name, a, m, r[NETINFO_GATEWAY] ? g : nullptr);
  return TCPIP_SetVirtualIP(name, va, vm);
}

void comtcpip_netcfg_reset() {
  std::lock_guard<std::mutex> lock(cs_netinfo);
  std::lock_guard<std::recursive_mutex> table_lock(comtcpip_local_network_mx);
  network_started = FALSE;
  restart_requested = FALSE;
  comtcpip_number_network_devices = 0;
  memset(comtcpip_local_network_info, 0, sizeof comtcpip_local_network_info);
  memset(comtcpip_local_network_macaddress, 0, sizeof comtcpip_local_network_macaddress);
  for (WORD& row : comtcpip_network_device) row = 0;
  comtcpip_network_devices_selected = 0;
  qmx_netinfo = {};
  qmx_network_info_write = FALSE;
  qmx_network_info_write_device_no = 0xFFFF;
  qmx_network_restart = FALSE;
  save2_execute = FALSE;
  comtcpip_netcfg_ops = comtcpip_netcfg_ops_default;
}

// ---- The earlier platform's network calls ----

namespace {

BOOL etslink_gateway(DWORD* gw, char* name, int namelen) {
  in_addr_t value = 0;
  if (!TCPIP_getGatewayIP(&value, name, namelen)) return FALSE;
  if (gw) *gw = value;
  return TRUE;
}

int etslink_ethname(int n, char* name, unsigned namelen) {
  return comm_tcpip_get_ethname(n, name, static_cast<WORD>(namelen > 0xFFFF ? 0xFFFF : namelen));
}

}  // namespace

const ETSLINK_NET_OPS comtcpip_etslink_ops = {
    .ifinfo = ifinfo,
    .ethname2 = comtcpip_ethname2,
    .get_ethname = etslink_ethname,
    .get_gateway_ip = etslink_gateway,
    .get_status = TCPIP_GetStatus,
    .configure_ip = TCPIP_ConfigureIP,
};
