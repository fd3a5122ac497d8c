// Socket and port names of networked devices, their network addresses, and the
// status-device parameter variable.
#pragma once

#include "qmx_types.h"
#include "system/option_globals.h"

enum STATDEV_SOCKET_NAME_FORMAT : WORD { SNFMT_USE_IPPORT = 0, SNFMT_USE_NO_IPPORT = 1 };

extern WORD statdev_socket_name_format;  // SNFMT_USE_NO_IPPORT at start
extern BOOL statdev_dup_id_allowed;      // FALSE at start
extern BOOL statdev_auxvar_enable;       // TRUE at start

// Socket and port names of a device: the port name is the part of the name before
// "::" (else default_port_name, else the whole name); the socket name "%s::%08lx" of
// port name and IP address (":%d" and the IP port added in the use-ipport format).
// force_segmented_socket_name: a name without "::" gives FALSE and no socket name.
// TRUE when the port name is not empty.
BOOL _statdev_name_extract(SDVIDX status_device_index, char* socket_name, WORD socket_name_size, char* port_name,
                           WORD port_name_size, const char* default_port_name, BOOL force_segmented_socket_name);
BOOL statdev_name_extract(SDVIDX status_device_index, char* socket_name, WORD socket_name_size, char* port_name,
                          WORD port_name_size, const char* default_port_name);
// The port name of a network parent model: the device's own name.
BOOL statdev_port_name(SDVIDX status_device_index, char* socket_name, WORD socket_name_size, char* port_name,
                       WORD port_name_size, const char* default_port_name);
const char* statdev_get_default_port_name(SDVIDX statdev_index);
BOOL statdev_get_netinfo(SDVIDX statdev_index, DWORD* ipaddress, WORD* ipport);
DWORD statdev_get_ipaddress(SDVIDX statdev_index);
WORD statdev_get_ipport(SDVIDX statdev_index);
// The same as statdev_get_ipaddress / statdev_get_ipport, as 32-bit values.
DWORD statdev_ipaddress_by_index(SDVIDX statdev_index);
DWORD statdev_ipport_by_index(SDVIDX statdev_index);
// IP address of the device named `name`; 0 when there is none.
DWORD statdev_ipaddress(const char* name);
// Port id (0-1023; 1024 none) of the driver port serving the device, made on first use.
WORD statdev_port_id(SDVIDX statdev_index);
// "%d.%d.%d.%d" of the IP address (top byte first); FALSE and "" for address 0.
BOOL statdev_ipadot_address(SDVIDX statdev_index, char* ipadot, WORD length);
void statdev_physical_port_asssign(SDVIDX statdev_index, WORD port);
MEMIDX statdev_qmvumd_loc(SDVIDX statdev_index, MEMIDX qloc1, BOOL set);
// Handler of _SYSVAR_STATDEV_PARAMETER: "name=value" pairs.
void statdev_variable_hdlr(SYSVAR_TYPE type, const char* text);
