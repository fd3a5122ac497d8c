// The unit's private SNMP MIB group (see snmphdl.h).
#include "net/snmphdl.h"

#include <cstring>
#include <mutex>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "exec/etslink.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/version.h"

char qmxname[32] = "";
BYTE current_network_instance = 0;
BOOL netsetup_change = FALSE;
BOOL netsetup_save = FALSE;
BOOL netsetup_discard = FALSE;
DWORD netsetup_gateway = 0;
char trap_msg[256] = "";

namespace {
constexpr size_t kTextMax = 32;      // model, serial and firmware texts are cut here
constexpr size_t kNameMax = 31;      // longest name a write takes
constexpr long kInterfaceMax = 56;   // interface numbers 1-56
constexpr DWORD kViewMask = 0xDDDDDDDDu;

enum SnmpId : int {
  ID_NAME = 1, ID_INTERFACE = 2, ID_MODEL = 3, ID_SERIAL = 4, ID_FIRMWARE = 5, ID_SAVE = 6,
  ID_DISCARD = 7, ID_COMERROR = 8, ID_CARDS_INDEX = 9, ID_ADDRESS = 10, ID_SUBNET = 11, ID_GATEWAY = 12,
};
constexpr int kTrapVars = 2;

DWORD no_serial() { return 0; }

char serial_text[kTextMax + 1] = "";

// Gives the text (cut at 32 characters) as the value.
void give_text(SNMP_VALUE* v, const char* text) {
  v->octets = text;
  v->length = static_cast<WORD>(strnlen(text, kTextMax));
}

DWORD first_gateway() {
  for (int d = 0; d < COMTCPIP_NETS; d++)
    if (comtcpip_local_network_info[d][NETINFO_GATEWAY] != 0) return comtcpip_local_network_info[d][NETINFO_GATEWAY];
  return 0;
}

void clear_gateways() {
  for (int d = 0; d < COMTCPIP_NETS; d++) comtcpip_local_network_info[d][NETINFO_GATEWAY] = 0;
  netsetup_gateway = 0;
}

void changed() {
  netsetup_change = TRUE;
  netsetup_save = FALSE;
  netsetup_discard = FALSE;
}

void clear_flags() { netsetup_change = netsetup_save = netsetup_discard = FALSE; }

int write_address(long value, int column) {
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  DWORD* row = comtcpip_local_network_info[current_network_instance % COMTCPIP_NETS];
  const DWORD v = static_cast<DWORD>(value);
  if (column == NETINFO_ADDRESS) {
    if ((row[NETINFO_ADDRESS] ^ v) & row[NETINFO_MASK]) clear_gateways();
  } else if (row[NETINFO_ADDRESS] & (row[NETINFO_MASK] ^ v)) {
    clear_gateways();
  }
  row[column] = v;
  changed();
  return SNMP_OK;
}

int write_gateway(long value) {
  std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
  const DWORD gateway = static_cast<DWORD>(value);
  const WORD device = snmphdl_ops.gateway_device(comtcpip_local_network_info, gateway);
  if (gateway != 0 && device >= COMTCPIP_NETS) return SNMP_BAD_VALUE;
  clear_gateways();
  if (gateway != 0) comtcpip_local_network_info[device][NETINFO_GATEWAY] = gateway;
  netsetup_gateway = gateway;
  changed();
  return SNMP_OK;
}
}  // namespace

const SNMPHDL_OPS snmphdl_ops_default = {
    .current_command = __p_snmp_SnGetCurrentCommand,
    .serial_number = no_serial,
    .network_save = comtcpip_local_network_info_save2_queue,
    .network_reload = comtcpip_local_network_info_dump,
    .gateway_device = comtcpip_get_system_gateway_local,
};
SNMPHDL_OPS snmphdl_ops = snmphdl_ops_default;

void snmp_init() {
  const DWORD a = comtcpip_local_network_info[0][NETINFO_ADDRESS];
  MySnprintf(qmxname, sizeof qmxname, "QMX%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
             a & 0xFF);
  current_network_instance = 0;
  clear_flags();
  netsetup_gateway = first_gateway();
  SnMibInit_kmqmxv02();
}

int SnMibInit_kmqmxv02() { return __p_snmp_snRegisterMibGroup(); }
int SnMibFinish_kmqmxv02() { return __p_snmp_snUnregisterMibGroup(); }

int snmp_request(int id, SNMP_VALUE* pValue, int command) {
  dbg_printf("\nSNMPHDL: snmp_request: id=%d command=%d", id, command);
  if (!pValue) return SNMP_BAD_VALUE;
  const bool read = command == SnGet || command == SnGetNext;
  const bool write = command == SnSetCommit;
  if (!read && !write) return SNMP_OK;
  switch (id) {
    case ID_NAME:
      if (read) {
        give_text(pValue, qmxname);
        return SNMP_OK;
      }
      if (!pValue->octets || pValue->length > kNameMax) return SNMP_BAD_VALUE;
      std::memset(qmxname, 0, sizeof qmxname);
      std::memcpy(qmxname, pValue->octets, pValue->length);
      return SNMP_OK;
    case ID_INTERFACE:
      if (read) {
        pValue->integer = static_cast<long>(my_interface_no) + 1;
        return SNMP_OK;
      }
      if (pValue->integer < 1 || pValue->integer > kInterfaceMax) return SNMP_BAD_VALUE;
      my_interface_no = static_cast<WORD>(pValue->integer - 1);
      return SNMP_OK;
    case ID_MODEL:
      if (read) give_text(pValue, QMX_1000_model);
      return SNMP_OK;
    case ID_SERIAL:
      if (read) {
        MySnprintf(serial_text, sizeof serial_text, "%u", snmphdl_ops.serial_number());
        give_text(pValue, serial_text);
      }
      return SNMP_OK;
    case ID_FIRMWARE:
      if (read) give_text(pValue, QMX_short_version);
      return SNMP_OK;
    case ID_SAVE:
      if (read) {
        pValue->integer = netsetup_save;
        return SNMP_OK;
      }
      if (pValue->integer != 1) return SNMP_OK;
      if (!netsetup_change) return SNMP_BAD_VALUE;
      clear_flags();
      snmphdl_ops.network_save();
      return SNMP_OK;
    case ID_DISCARD:
      if (read) {
        pValue->integer = netsetup_discard;
        return SNMP_OK;
      }
      if (pValue->integer != 1) return SNMP_OK;
      if (!netsetup_change) return SNMP_BAD_VALUE;
      clear_flags();
      snmphdl_ops.network_reload();
      {
        std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
        netsetup_gateway = first_gateway();
      }
      return SNMP_OK;
    case ID_COMERROR:
      return SNMP_OK;
    case ID_CARDS_INDEX:
      if (read) pValue->integer = current_network_instance;
      return SNMP_OK;
    case ID_ADDRESS:
    case ID_SUBNET: {
      const int column = id == ID_ADDRESS ? NETINFO_ADDRESS : NETINFO_MASK;
      if (read) {
        std::lock_guard<std::recursive_mutex> lock(comtcpip_local_network_mx);
        pValue->integer = static_cast<long>(comtcpip_local_network_info[current_network_instance % COMTCPIP_NETS][column]);
        return SNMP_OK;
      }
      return write_address(pValue->integer, column);
    }
    case ID_GATEWAY:
      if (read) {
        pValue->integer = static_cast<long>(netsetup_gateway);
        return SNMP_OK;
      }
      return write_gateway(pValue->integer);
    default:
      return SNMP_OK;
  }
}

int snmp_instance(int table, int command, DWORD* instance, int* pInstLen, int) {
  if (table != 1 || !instance || !pInstLen) return 0;
  if (*pInstLen == 0) *instance = 0;
  if (command == SnGetNext) (*instance)++;
  *pInstLen = 1;
  if (*instance < comtcpip_number_network_devices) {
    current_network_instance = static_cast<BYTE>(*instance);
    return SNMP_OK;
  }
  *instance = 0;
  current_network_instance = 0;
  return SNMP_NO_INSTANCE;
}

int i_vidIruworkSetupTable(int command, DWORD* instance, int* pInstLen, int object) {
  return snmp_instance(1, command, instance, pInstLen, object);
}

namespace {
int rw_request(int id, SNMP_VALUE* v) { return snmp_request(id, v, snmphdl_ops.current_command()); }
}  // namespace

int f_qmxName(SNMP_VALUE* v) { return rw_request(ID_NAME, v); }
int f_qmxInterfaceNumber(SNMP_VALUE* v) { return rw_request(ID_INTERFACE, v); }
int f_qmxModelNumber(SNMP_VALUE* v) { return snmp_request(ID_MODEL, v, SnGet); }
int f_qmxSerialNumber(SNMP_VALUE* v) { return snmp_request(ID_SERIAL, v, SnGet); }
int f_qmxFirmwareVersion(SNMP_VALUE* v) { return snmp_request(ID_FIRMWARE, v, SnGet); }
int f_vidIruworkSetupSave(SNMP_VALUE* v) { return rw_request(ID_SAVE, v); }
int f_vidIruworkSetupDiscard(SNMP_VALUE* v) { return rw_request(ID_DISCARD, v); }
int f_qmxComErrorDesc(SNMP_VALUE* v) { return snmp_request(ID_COMERROR, v, SnGet); }
int f_vidIruworkCardsIndex(SNMP_VALUE* v) { return snmp_request(ID_CARDS_INDEX, v, SnGet); }
int f_vidIruworkIPAddress(SNMP_VALUE* v) { return rw_request(ID_ADDRESS, v); }
int f_vidIruworkSubnet(SNMP_VALUE* v) { return rw_request(ID_SUBNET, v); }
int f_vidIruworkGateway(SNMP_VALUE* v) { return rw_request(ID_GATEWAY, v); }

#define QMX_OID(...) {1, 3, 6, 1, 4, 1, 32473, 1, 1, 1, __VA_ARGS__}
const snObjDef subTable[SNMP_OBJECTS] = {
    {QMX_OID(1), 11, SNMP_ASN_OCTETS, SNMP_READ_WRITE, f_qmxName, nullptr, kViewMask},
    {QMX_OID(2), 11, SNMP_ASN_INTEGER, SNMP_READ_WRITE, f_qmxInterfaceNumber, nullptr, kViewMask},
    {QMX_OID(3), 11, SNMP_ASN_OCTETS, SNMP_READ_ONLY, f_qmxModelNumber, nullptr, kViewMask},
    {QMX_OID(4), 11, SNMP_ASN_OCTETS, SNMP_READ_ONLY, f_qmxSerialNumber, nullptr, kViewMask},
    {QMX_OID(5), 11, SNMP_ASN_OCTETS, SNMP_READ_ONLY, f_qmxFirmwareVersion, nullptr, kViewMask},
    {QMX_OID(6, 1, 1), 13, SNMP_ASN_INTEGER, SNMP_READ_ONLY, f_vidIruworkCardsIndex, i_vidIruworkSetupTable, kViewMask},
    {QMX_OID(6, 1, 2), 13, SNMP_ASN_IPADDRESS, SNMP_READ_WRITE, f_vidIruworkIPAddress, i_vidIruworkSetupTable,
     kViewMask},
    {QMX_OID(6, 1, 3), 13, SNMP_ASN_IPADDRESS, SNMP_READ_WRITE, f_vidIruworkSubnet, i_vidIruworkSetupTable, kViewMask},
    {QMX_OID(6, 1, 4), 13, SNMP_ASN_IPADDRESS, SNMP_READ_WRITE, f_vidIruworkGateway, i_vidIruworkSetupTable,
     kViewMask},
    {QMX_OID(7), 11, SNMP_ASN_INTEGER, SNMP_READ_WRITE, f_vidIruworkSetupSave, nullptr, kViewMask},
    {QMX_OID(8), 11, SNMP_ASN_INTEGER, SNMP_READ_WRITE, f_vidIruworkSetupDiscard, nullptr, kViewMask},
    {QMX_OID(9), 11, SNMP_ASN_OCTETS, SNMP_READ_ONLY, f_qmxComErrorDesc, nullptr, kViewMask},
};
#undef QMX_OID

int trap_qmxComErrorTrap(const char* data) {
  MySnprintf(trap_msg, sizeof trap_msg, "%s", data ? data : "");
  SNMP_VALUE vars[kTrapVars] = {};
  give_text(&vars[0], qmxname);
  vars[1].octets = trap_msg;
  vars[1].length = static_cast<WORD>(strnlen(trap_msg, sizeof trap_msg));
  // The platform has no agent to send the trap (number 13) through.
  return SNMP_OK;
}
