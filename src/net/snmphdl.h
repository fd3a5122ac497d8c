// The unit's private SNMP MIB group (kmqmxv02, under 1.3.6.1.4.1.32473.1.1.1): the
// unit's name, interface number, model, serial number and firmware version, and a
// table of its network devices' addresses with save and discard of the changes.
//
// No SNMP agent runs on this platform: the group's registration goes to the platform's
// inert agent calls and nothing calls snmp_init. Built so that a platform with an agent
// can use it.
#pragma once

#include "qmx_types.h"

// Agent commands.
enum SNMP_COMMAND : int { SnGet = 0, SnGetNext = 1, SnSetTest = 2, SnSetCommit = 3 };
// Results.
constexpr int SNMP_OK = 0;
constexpr int SNMP_BAD_VALUE = 10;
constexpr int SNMP_NO_INSTANCE = 102;

// ASN types and access of the objects.
constexpr BYTE SNMP_ASN_INTEGER = 2;
constexpr BYTE SNMP_ASN_OCTETS = 4;
constexpr BYTE SNMP_ASN_IPADDRESS = 64;
constexpr BYTE SNMP_READ_ONLY = 1;
constexpr BYTE SNMP_READ_WRITE = 2;

// A value as the agent hands it over: numbers and addresses in `integer` (an address
// with its first byte most significant), texts in `octets` / `length`.
struct SNMP_VALUE {
  long integer;
  const char* octets;
  WORD length;
};

typedef int (*SNMP_VALUE_OP)(SNMP_VALUE* pValue);
typedef int (*SNMP_INSTANCE_OP)(int command, DWORD* instance, int* pInstLen, int object);
struct snObjDef {
  DWORD oid[14];  // base OID
  BYTE oid_length;
  BYTE asn_type;
  BYTE access;
  SNMP_VALUE_OP value;
  SNMP_INSTANCE_OP instance;  // null for scalars
  DWORD view_mask;
};
constexpr int SNMP_OBJECTS = 12;
extern const snObjDef subTable[SNMP_OBJECTS];

// The group's state.
extern char qmxname[32];
extern BYTE current_network_instance;
extern BOOL netsetup_change;
extern BOOL netsetup_save;
extern BOOL netsetup_discard;
extern DWORD netsetup_gateway;
extern char trap_msg[256];

// Calls out of the group; tests replace them.
struct SNMPHDL_OPS {
  int (*current_command)();     // the agent's command of the request in hand
  DWORD (*serial_number)();     // the unit serial number
  void (*network_save)();       // queue the saving of the network set-up
  void (*network_reload)();     // reload the device records from the system
  // First device (0-3) whose subnet holds the gateway; 4 none.
  WORD (*gateway_device)(const DWORD (*table)[5], DWORD gateway);
};
extern SNMPHDL_OPS snmphdl_ops;
extern const SNMPHDL_OPS snmphdl_ops_default;

void snmp_init();
int SnMibInit_kmqmxv02();
int SnMibFinish_kmqmxv02();

int snmp_request(int id, SNMP_VALUE* pValue, int command);
int snmp_instance(int table, int command, DWORD* instance, int* pInstLen, int object);
int i_vidIruworkSetupTable(int command, DWORD* instance, int* pInstLen, int object);

int f_qmxName(SNMP_VALUE* pValue);
int f_qmxInterfaceNumber(SNMP_VALUE* pValue);
int f_qmxModelNumber(SNMP_VALUE* pValue);
int f_qmxSerialNumber(SNMP_VALUE* pValue);
int f_qmxFirmwareVersion(SNMP_VALUE* pValue);
int f_vidIruworkSetupSave(SNMP_VALUE* pValue);
int f_vidIruworkSetupDiscard(SNMP_VALUE* pValue);
int f_qmxComErrorDesc(SNMP_VALUE* pValue);
int f_vidIruworkCardsIndex(SNMP_VALUE* pValue);
int f_vidIruworkIPAddress(SNMP_VALUE* pValue);
int f_vidIruworkSubnet(SNMP_VALUE* pValue);
int f_vidIruworkGateway(SNMP_VALUE* pValue);

// Fills the trap's two variables (name and description); no trap is sent.
int trap_qmxComErrorTrap(const char* data);
