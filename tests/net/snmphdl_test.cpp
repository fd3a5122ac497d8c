// The unit's SNMP MIB group: reads and writes of every object, the address table's
// instances, save and discard of network changes.
#include "net/snmphdl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "platform/version.h"

namespace QMX_UNITY_ID {

namespace {

int saves = 0;
int reloads = 0;
int command_in_hand = SnGet;
// The records as the system holds them: what a reload brings back.
DWORD system_rows[COMTCPIP_NETS][NETINFO_COLUMNS] = {};

void record_save() { saves++; }
void record_reload() {
  reloads++;
  std::memcpy(comtcpip_local_network_info, system_rows, sizeof system_rows);
}
int current() { return command_in_hand; }
DWORD serial() { return 1234567; }
WORD subnet_holding(const DWORD (*table)[5], DWORD gateway) {
  for (WORD d = 0; d < comtcpip_number_network_devices; d++)
    if (((table[d][NETINFO_ADDRESS] ^ gateway) & table[d][NETINFO_MASK]) == 0) return d;
  return 4;
}

constexpr DWORD ip(int a, int b, int c, int d) {
  return static_cast<DWORD>(a) << 24 | static_cast<DWORD>(b) << 16 | static_cast<DWORD>(c) << 8 |
         static_cast<DWORD>(d);
}

class Snmp : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_rows_devices_ = comtcpip_number_network_devices;
    std::memcpy(saved_rows_, comtcpip_local_network_info, sizeof saved_rows_);
    saved_interface_ = my_interface_no;
    snmphdl_ops = {current, serial, record_save, record_reload, subnet_holding};
    saves = reloads = 0;
    command_in_hand = SnGet;
    std::memset(system_rows, 0, sizeof system_rows);
    system_rows[0][NETINFO_ADDRESS] = ip(10, 0, 0, 5);
    system_rows[0][NETINFO_MASK] = ip(255, 255, 255, 0);
    system_rows[1][NETINFO_ADDRESS] = ip(192, 168, 1, 9);
    system_rows[1][NETINFO_MASK] = ip(255, 255, 0, 0);
    system_rows[1][NETINFO_GATEWAY] = ip(192, 168, 0, 1);
    std::memcpy(comtcpip_local_network_info, system_rows, sizeof system_rows);
    comtcpip_number_network_devices = 2;
    my_interface_no = 4;
    snmp_init();
  }
  void TearDown() override {
    snmphdl_ops = snmphdl_ops_default;
    comtcpip_number_network_devices = saved_rows_devices_;
    std::memcpy(comtcpip_local_network_info, saved_rows_, sizeof saved_rows_);
    my_interface_no = saved_interface_;
  }
  static int set(SNMP_VALUE_OP op, long value) {
    command_in_hand = SnSetCommit;
    SNMP_VALUE v{value, nullptr, 0};
    const int r = op(&v);
    command_in_hand = SnGet;
    return r;
  }
  static int set_text(SNMP_VALUE_OP op, const std::string& text) {
    command_in_hand = SnSetCommit;
    SNMP_VALUE v{0, text.data(), static_cast<WORD>(text.size())};
    const int r = op(&v);
    command_in_hand = SnGet;
    return r;
  }
  static long get(SNMP_VALUE_OP op) {
    SNMP_VALUE v{-1, nullptr, 0};
    EXPECT_EQ(op(&v), SNMP_OK);
    return v.integer;
  }
  static std::string get_text(SNMP_VALUE_OP op) {
    SNMP_VALUE v{0, nullptr, 0};
    EXPECT_EQ(op(&v), SNMP_OK);
    return v.octets ? std::string(v.octets, v.length) : "<null>";
  }
  WORD saved_rows_devices_ = 0;
  DWORD saved_rows_[COMTCPIP_NETS][NETINFO_COLUMNS] = {};
  WORD saved_interface_ = 0;
};

TEST_F(Snmp, TableHoldsTheTwelveObjectsUnderTheEnterpriseBranch) {
  const DWORD base[] = {1, 3, 6, 1, 4, 1, 32473, 1, 1, 1};
  const SNMP_VALUE_OP ops[] = {f_qmxName, f_qmxInterfaceNumber, f_qmxModelNumber, f_qmxSerialNumber,
                               f_qmxFirmwareVersion, f_vidIruworkCardsIndex, f_vidIruworkIPAddress,
                               f_vidIruworkSubnet, f_vidIruworkGateway, f_vidIruworkSetupSave,
                               f_vidIruworkSetupDiscard, f_qmxComErrorDesc};
  for (int i = 0; i < SNMP_OBJECTS; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(subTable[i].oid, base, sizeof base), 0);
    EXPECT_EQ(subTable[i].value, ops[i]);
    EXPECT_EQ(subTable[i].view_mask, 3722304989u);
    EXPECT_EQ(subTable[i].instance != nullptr, i >= 5 && i <= 8);
  }
  EXPECT_EQ(subTable[6].asn_type, SNMP_ASN_IPADDRESS);
  EXPECT_EQ(subTable[2].access, SNMP_READ_ONLY);
}

TEST_F(Snmp, ScalarsReadAndWrite) {
  EXPECT_EQ(get_text(f_qmxName), "QMX10.0.0.5");
  EXPECT_EQ(set_text(f_qmxName, std::string(31, 'N')), SNMP_OK);
  EXPECT_EQ(get_text(f_qmxName), std::string(31, 'N'));
  EXPECT_EQ(set_text(f_qmxName, std::string(32, 'M')), SNMP_BAD_VALUE);
  EXPECT_EQ(get_text(f_qmxName), std::string(31, 'N'));

  EXPECT_EQ(get(f_qmxInterfaceNumber), 5);
  struct { long value; int result; WORD after; } numbers[] = {
      {1, SNMP_OK, 0}, {56, SNMP_OK, 55}, {0, SNMP_BAD_VALUE, 55}, {57, SNMP_BAD_VALUE, 55}};
  for (const auto& n : numbers) {
    EXPECT_EQ(set(f_qmxInterfaceNumber, n.value), n.result) << n.value;
    EXPECT_EQ(my_interface_no, n.after) << n.value;
  }

  EXPECT_EQ(get_text(f_qmxModelNumber), std::string(QMX_1000_model).substr(0, 32));
  EXPECT_EQ(get_text(f_qmxSerialNumber), "1234567");
  EXPECT_EQ(get_text(f_qmxFirmwareVersion), std::string(QMX_short_version).substr(0, 32));
  // Long model texts are cut at 32.
  char saved_model[sizeof QMX_1000_model];
  std::memcpy(saved_model, QMX_1000_model, sizeof saved_model);
  std::memset(QMX_1000_model, 'X', 40);
  QMX_1000_model[40] = '\0';
  EXPECT_EQ(get_text(f_qmxModelNumber), std::string(32, 'X'));
  std::memcpy(QMX_1000_model, saved_model, sizeof saved_model);

  // The com-error description sets nothing.
  SNMP_VALUE v{77, nullptr, 9};
  EXPECT_EQ(f_qmxComErrorDesc(&v), SNMP_OK);
  EXPECT_EQ(v.integer, 77);
  EXPECT_EQ(v.octets, nullptr);
  EXPECT_EQ(v.length, 9);
}

TEST_F(Snmp, AddressChangesClearGatewaysAndWaitForSave) {
  EXPECT_EQ(netsetup_gateway, ip(192, 168, 0, 1)) << "first non-zero gateway";
  // Save or discard without a change pending is refused.
  EXPECT_EQ(set(f_vidIruworkSetupSave, 1), SNMP_BAD_VALUE);
  EXPECT_EQ(set(f_vidIruworkSetupDiscard, 1), SNMP_BAD_VALUE);
  EXPECT_EQ(saves + reloads, 0);

  // Within the network bits: gateways kept.
  EXPECT_EQ(set(f_vidIruworkIPAddress, ip(10, 0, 0, 6)), SNMP_OK);
  EXPECT_EQ(get(f_vidIruworkIPAddress), ip(10, 0, 0, 6));
  EXPECT_TRUE(netsetup_change);
  EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_GATEWAY], ip(192, 168, 0, 1));
  // Network bits changed: the four gateways cleared.
  EXPECT_EQ(set(f_vidIruworkIPAddress, ip(10, 0, 1, 6)), SNMP_OK);
  EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_GATEWAY], 0u);
  EXPECT_EQ(get(f_vidIruworkGateway), 0);

  EXPECT_EQ(set(f_vidIruworkSetupSave, 1), SNMP_OK);
  EXPECT_EQ(saves, 1);
  EXPECT_FALSE(netsetup_change);
  EXPECT_EQ(set(f_vidIruworkSetupSave, 1), SNMP_BAD_VALUE);
  EXPECT_EQ(saves, 1);
}

TEST_F(Snmp, GatewayAndSubnetAndDiscard) {
  // A gateway outside every subnet is refused.
  EXPECT_EQ(set(f_vidIruworkGateway, ip(172, 16, 0, 1)), SNMP_BAD_VALUE);
  EXPECT_FALSE(netsetup_change);
  // One in device 0's subnet moves there.
  EXPECT_EQ(set(f_vidIruworkGateway, ip(10, 0, 0, 1)), SNMP_OK);
  EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_GATEWAY], ip(10, 0, 0, 1));
  EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_GATEWAY], 0u);
  EXPECT_EQ(get(f_vidIruworkGateway), ip(10, 0, 0, 1));
  // A mask change where the address has no bits keeps the gateway; one where it has clears.
  EXPECT_EQ(set(f_vidIruworkSubnet, ip(255, 255, 255, 128)), SNMP_OK);
  EXPECT_EQ(netsetup_gateway, ip(10, 0, 0, 1));
  EXPECT_EQ(set(f_vidIruworkSubnet, ip(255, 255, 255, 252)), SNMP_OK);  // the address has bit 2
  EXPECT_EQ(get(f_vidIruworkSubnet), ip(255, 255, 255, 252));
  EXPECT_EQ(netsetup_gateway, 0u);
  // Discard brings back the system's records and their gateway.
  EXPECT_EQ(set(f_vidIruworkSetupDiscard, 1), SNMP_OK);
  EXPECT_EQ(reloads, 1);
  EXPECT_EQ(get(f_vidIruworkSubnet), ip(255, 255, 255, 0));
  EXPECT_EQ(netsetup_gateway, ip(192, 168, 0, 1));
  EXPECT_FALSE(netsetup_change);
  // A gateway of 0 only clears.
  EXPECT_EQ(set(f_vidIruworkGateway, 0), SNMP_OK);
  EXPECT_EQ(comtcpip_local_network_info[1][NETINFO_GATEWAY], 0u);
  EXPECT_TRUE(netsetup_change);
}

TEST_F(Snmp, TableInstances) {
  struct Case { int command; DWORD instance; int length; int result; DWORD after; BYTE current; };
  const Case cases[] = {
      {SnGet, 7, 0, SNMP_OK, 0, 0},               // no instance given: the first
      {SnGetNext, 0, 0, SNMP_OK, 1, 1},           // next of none: 0 then incremented
      {SnGet, 1, 1, SNMP_OK, 1, 1},
      {SnGetNext, 1, 1, SNMP_NO_INSTANCE, 0, 0},  // past the device count
      {SnGet, 9, 1, SNMP_NO_INSTANCE, 0, 0},
  };
  for (const Case& c : cases) {
    current_network_instance = 3;
    DWORD instance = c.instance;
    int length = c.length;
    EXPECT_EQ(i_vidIruworkSetupTable(c.command, &instance, &length, 0), c.result) << c.instance;
    EXPECT_EQ(instance, c.after) << c.instance;
    EXPECT_EQ(length, 1) << c.instance;
    EXPECT_EQ(current_network_instance, c.current) << c.instance;
  }
  DWORD instance = 0;
  int length = 1;
  EXPECT_EQ(snmp_instance(2, SnGet, &instance, &length, 0), 0);
  // The cards index reads the instance in hand; the address reads that device.
  current_network_instance = 1;
  EXPECT_EQ(get(f_vidIruworkCardsIndex), 1);
  EXPECT_EQ(get(f_vidIruworkIPAddress), ip(192, 168, 1, 9));
}

TEST_F(Snmp, SetTestChangesNothingAndTrapFillsItsText) {
  SNMP_VALUE v{3, "x", 1};
  EXPECT_EQ(snmp_request(2, &v, SnSetTest), SNMP_OK);
  EXPECT_EQ(my_interface_no, 4);
  EXPECT_EQ(trap_qmxComErrorTrap("link down"), SNMP_OK);
  EXPECT_STREQ(trap_msg, "link down");
  EXPECT_EQ(SnMibInit_kmqmxv02(), 0);
  EXPECT_EQ(SnMibFinish_kmqmxv02(), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
