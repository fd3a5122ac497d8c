// The unit's own network settings: the network start-up, the naming of the
// interfaces as NET1..NET4, which NET each networked service uses, the table of local
// settings per NET, settings queued by the setup console and the interface file
// written for the next start.
//
// NET1 is always "eth1", NET2 "eth0", NET3 "eth2", NET4 "eth3"; a NET exists when at
// least that many interfaces were found. Rows of the settings table are NET number
// less 1; values are host byte order (first octet in the top byte), 0 none.
//
// Locks: comtcpip_local_network_mx guards comtcpip_local_network_info (front panel,
// setup console, configuration-change buffer task and debug console all write it);
// cs_netinfo guards qmx_netinfo and its flags. When both are taken, cs_netinfo first.
#pragma once

#include <mutex>

#include "qmx_types.h"

constexpr WORD COMTCPIP_EPORT_VIDIRU = 0;  // the unit-to-unit network
constexpr WORD COMTCPIP_EPORT_GBLNET = 1;  // router-resource sharing
constexpr WORD COMTCPIP_EPORT_NDFHDL = 2;  // the network definition file handler
constexpr WORD COMTCPIP_EPORT_WEB = 3;     // the web console
constexpr WORD COMTCPIP_NO_NETWORK_DEVICE_SELECTED = 0xFFFF;
constexpr int COMTCPIP_NETS = 4;

// Columns of a settings row.
enum COMTCPIP_NETINFO_COLUMN : int {
  NETINFO_ADDRESS = 0,
  NETINFO_MASK = 1,
  NETINFO_GATEWAY = 2,
  NETINFO_VADDRESS = 3,
  NETINFO_VMASK = 4,
  NETINFO_COLUMNS = 5,
};

extern WORD comtcpip_number_network_devices;  // interfaces found, 0-4
extern DWORD comtcpip_local_network_info[COMTCPIP_NETS][NETINFO_COLUMNS];
extern std::recursive_mutex comtcpip_local_network_mx;
extern BYTE comtcpip_local_network_macaddress[COMTCPIP_NETS][6];
// Row used by each service (index COMTCPIP_EPORT_*), from the NC-* start-up options.
extern WORD comtcpip_network_device[4];
// Row the setup console's settings apply to (0 at start).
extern WORD comtcpip_network_devices_selected;

// Settings queued by the setup console.
struct VIDIRUINFO {
  DWORD ipaddress;
  DWORD subnetmask;
  DWORD gateway;
  DWORD DNSServer;  // stored, not applied
  char hostname[64];
  DWORD vipaddress;
  DWORD vsubnetmask;
};
extern VIDIRUINFO qmx_netinfo;
extern std::mutex cs_netinfo;
extern BOOL qmx_network_info_write;             // settings wait to be saved
extern WORD qmx_network_info_write_device_no;   // their row; 0xFFFF none
extern BOOL qmx_network_restart;                // the unit is to be restarted
extern BOOL save2_execute;                      // the interface file is to be written

// The unit's paths (resolved under the root folder when used).
extern const char* const interfaces_file_name;  // "/etc/network/interfaces.new"
extern const char* const my_ip_addr_file_name;  // "MYIP.ID", in the root folder

// ---- Start-up ----

// Early start-up: UDP adapter table, TCP handle records without task, the NC option
// texts emptied, the interfaces read.
void comm_tcpip_init();
// The network start-up: counts the interfaces, selects each service's NET, fills the
// settings table and sets up the TCP handle table. FALSE (TCP/IP stays off) when no
// interface numbered 0-3 was found.
BOOL comm_tcpip_setup();
// Re-reads the interfaces; fills the settings table and the UDP adapters.
void comm_tcpip_set_local_network_info();
// TRUE once comm_tcpip_setup has succeeded.
BOOL comtcpip_network_started();

// ---- Settings table ----

// Interface index of NET n (1-4) and its name into buffer (when given); -1 none.
int comm_tcpip_get_ethname(int n, char* buffer, WORD size);
// Address, mask, gateway (host order), name server (0), host name (empty) and MAC of
// the NET named by device ("ether0".."ether3"; null: the default-route interface).
// 0; 0xFFFFFFFF before the network start-up; 0 and nothing written for no interface.
DWORD comtcpip_local_network_info_get(const char* device, DWORD* address, DWORD* mask, DWORD* gateway,
                                      DWORD* dns, char* hostname, BYTE* mac);
// The same for a row (0-3); above 3 a FATAL report and 0xFFFFFFFF.
DWORD comtcpip_local_network_info_get2(WORD row, DWORD* address, DWORD* mask, DWORD* gateway, DWORD* dns,
                                       char* hostname, BYTE* mac);
// Refreshes address, mask, gateway and MAC of every row (virtual columns kept).
void comtcpip_local_network_info_dump();
// Moves the row's gateway to the first row whose subnet holds it: that row; -1 none
// (nothing changed); 0 when the row has no gateway or before the start-up.
int commtcpip_local_network_gateway_validate(WORD row);
// First row of `table` whose subnet holds gateway; 4 none or before the start-up.
WORD comtcpip_get_system_gateway_local(const DWORD (*table)[NETINFO_COLUMNS], DWORD gateway);
WORD comtcpip_get_system_gateway_device(DWORD gateway);
// Stores the setup console's settings; marks them for saving when they differ.
void comtcpip_local_network_info_queue(WORD row, const DWORD* address, const DWORD* mask, const DWORD* gateway,
                                       const DWORD* dns, const char* hostname, BOOL restart);
// Applies queued settings to their row (gateway validated) and asks for the file.
// TRUE when the unit is to be restarted. A change refused by validation clears the
// restart it marked (a restart asked for by a unit-number change stays).
BOOL comtcpip_local_network_info_save();
void comtcpip_local_network_info_save2_queue();
// Writes the interface file when asked (temporary file, then rename), then removes
// "MYIP.ID" and tells the peers. TRUE when written; FALSE when not asked, or when the
// file could not be written (reported, nothing else changed).
BOOL comtcpip_local_network_info_save2();
// "address mask" of the NET named by device into buffer (cut to size); its length.
// "No ethernet" before the start-up; 0 and "Null TCP handle" for no interface.
int comtcpip_get_local_IP(const char* device, char* buffer, WORD size);
// The same for the debug keyboard (an int size; nothing returned).
void comtcpip_get_local_IP_text(const char* device, char* buffer, int size);
// The row of the unit network's NET (comtcpip_network_device entry 0).
int comtcpip_network_device_vidiru();
// "eth0".."eth3" of index 0-3 (above 3: FATAL report, "").
const char* comtcpip_ethname1(WORD index);
char* comtcpip_ethname2(WORD index, char* buffer, WORD size);
// Takes what the interface file builder writes for the current table (at most
// size - 1 characters); its length, or -1 when more than four interfaces are counted.
int comtcpip_interfaces_text(char* buffer, WORD size);

// ---- Seams ----

struct COMTCPIP_NETCFG_OPS {
  void (*sleep)(DWORD ms);  // the 100 ms pause after telling the peers
};
extern COMTCPIP_NETCFG_OPS comtcpip_netcfg_ops;
extern const COMTCPIP_NETCFG_OPS comtcpip_netcfg_ops_default;

// Forgets the start-up (tests): not started, counts and tables cleared, flags reset.
void comtcpip_netcfg_reset();
