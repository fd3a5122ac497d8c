// The unit's view of its Linux network interfaces: four interface records (index =
// the first number in the interface name, "eth1" is record 1) read from the system's
// interface list and routing table, and the operations that set an interface's
// address, mask and default route and the address of its ":1" alias.
//
// Host safety: interfaces and routes are read as the process sees them; every change
// goes through comtcpip_if_ops, and only while comtcpip_if_change_allowed() holds
// (the root folder is "/", the unit, or the process runs in a network namespace of
// its own). Otherwise the request is printed and refused (EPERM).
//
// Locks: the records are filled aside and published into `ifinfo` under
// comtcpip_ifinfo_mx, so a reader never sees a half-filled table; readers that need
// a consistent record copy it with comtcpip_ifinfo_get.
#pragma once

#include <netinet/in.h>

#include <mutex>

#include "exec/etslink.h"
#include "qmx_types.h"

constexpr int COMTCPIP_IFINFO_COUNT = 4;
constexpr int COMTCPIP_ROUTE_LINE_MAX = 512;

// The interface records. Addresses and masks in network byte order; `gateway` in
// network byte order too, set only on the record of the default route.
extern IFINFO ifinfo[COMTCPIP_IFINFO_COUNT];
extern std::mutex comtcpip_ifinfo_mx;
// The default interface's address and mask as last read (network byte order).
struct TCPIPCFG_LINUX {
  DWORD ip_addr;
  DWORD net_mask;
};
extern TCPIPCFG_LINUX TCPIPCFG_linux;

// ---- Seam: interface and route changes ----

// Each call opens an IPv4 datagram socket, makes its request and closes it. Results
// are 0 or an errno value. Addresses in network byte order.
struct COMTCPIP_IF_OPS {
  int (*get_flags)(const char* name, short* flags);  // a read: never guarded
  int (*set_flags)(const char* name, short flags);
  int (*set_address)(const char* name, in_addr_t address);
  int (*set_netmask)(const char* name, in_addr_t mask);
  int (*route_delete_default)();               // destination, mask and gateway 0.0.0.0
  int (*route_add_default)(in_addr_t gateway);  // flags up and gateway, metric 0
  // TRUE when /proc/self/ns/net differs from PID 1's (a namespace of our own).
  BOOL (*own_network_namespace)();
  // The routing table's path ("/proc/net/route").
  const char* route_file;
};
// The operations in use; tests install recording fakes.
extern COMTCPIP_IF_OPS comtcpip_if_ops;
// The system's socket control requests.
extern const COMTCPIP_IF_OPS comtcpip_if_ops_system;
// TRUE when a change may reach the interfaces: root folder "/" or own namespace.
BOOL comtcpip_if_change_allowed();

// ---- Reading ----

// Clears the records, reads the default route and the interfaces, publishes the
// table and stores the gateway in VsbVars_linux; the number of records filled.
int comm_tcpip_init_linux();
// The default route's gateway (network byte order) and interface name (when a buffer
// is given, at most namelen - 1 characters); FALSE, outputs untouched, when none.
BOOL TCPIP_getGatewayIP(in_addr_t* gateway, char* name, int namelen);
// Fills `table` from the interface list; the number of records marked updated.
int TCPIP_setInterfaceInfo(IFINFO* table, const char* default_name, in_addr_t gateway);
// Copies record i (0-3) under the lock; FALSE for another index.
BOOL comtcpip_ifinfo_get(int i, IFINFO* out);
// The first decimal number in the name; -1 when there is none.
int getEthIndex(const char* name);
// That number when directly followed by ":1"; else -1.
int getEthIndexVirtual(const char* name);
// The record's address (network order) and index for an interface name; FALSE none.
BOOL getEthIpaddress(const char* name, DWORD* address, int* index);
// 0 when the interface is up; 1 when down or unreadable.
int TCPIP_GetStatus(const char* name);

// ---- Setting ----

// Brings the interface up and sets what is given (texts may be null); with a gateway
// the default route is replaced. 0 on success, 1 on failure.
int TCPIP_SetIP(const char* name, const char* address, const char* mask, const char* gateway);
// Address and mask of the name's ":1" alias; 0, or -1 on failure.
int TCPIP_SetVirtualIP(const char* name, const char* address, const char* mask);
// TCPIP_SetIP with a record's name, address, mask and gateway (each when not 0).
int TCPIP_ConfigureIP(IFINFO* record);
// Dotted text of a host-order address into buffer; null when no buffer.
char* TCPIP_ntoa(DWORD address, char* buffer, WORD size);
// Applies row (0-3) of the local settings table to its NET's interface. The default
// route is touched only when the row holds a gateway. 0, or -1.
int comm_tcpip_set_netaddress(WORD row);

// The interface operations behind the earlier platform's network calls
// (exec/etslink.h); the application installs them into etslink_net.
extern const ETSLINK_NET_OPS comtcpip_etslink_ops;
