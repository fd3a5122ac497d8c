// The local network settings: gateway validation, settings queued by the setup
// console, and the interface file written for the next start (inside a namespace the
// test made, so the settings table is filled from real interfaces).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/comm_hooks.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "comm/tcpip/netns_util.h"

namespace QMX_UNITY_ID {

namespace {

// Each recorder below appends one text line here, so a test can compare both the calls and their
// order with a single vector comparison.
std::vector<std::string> calls;

void rec_ipr_all(WORD unit, DWORD n, DWORD o) {
  char t[64];
  snprintf(t, sizeof t, "ipr_all %u %08x %08x", unit, n, o);
  calls.push_back(t);
}
void rec_shutdown(DWORD a) {
  char t[64];
  snprintf(t, sizeof t, "interface_shutdown %08x", a);
  calls.push_back(t);
}
void rec_sleep(DWORD ms) { calls.push_back("sleep " + std::to_string(ms)); }
// The text is built from exactly length bytes, so the recorder does not depend on a terminator.
// The last two arguments are left out of the log. TRUE makes the code under test go on as after a
// successful store.
BOOL rec_store(WORD mtype, const char* m, WORD length, WORD source, const char*, int) {
  calls.push_back("store " + std::to_string(mtype) + " " + std::string(m, length) + " " + std::to_string(source));
  return TRUE;
}
BOOL rec_remove(WORD mtype, const char* m, WORD length) {
  calls.push_back("delete " + std::to_string(mtype) + " " + std::string(m, length));
  return TRUE;
}

// Call this after start_network: it empties the log, so calls made by the start-up do not count.
// The hooks are not put back, so it belongs inside a child process body, where every caller here
// has it.
void record_everything() {
  calls.clear();
  comm_hooks.vidiru_ipr_update_request_all = rec_ipr_all;
  comm_hooks.vidiru_netdevice_interface_shutdown = rec_shutdown;
  comtcpip_netcfg_ops.sleep = rec_sleep;
  comm_addr_store.store = rec_store;
  comm_addr_store.remove = rec_remove;
}

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string read_file(const std::string& path) { return qmxtest::read_text(path); }

// Brings the child from a clean state to a running network. The setup has to succeed, because the
// tests then rely on the rows and device numbers it fills in from the interfaces of the namespace.
void start_network(nstest::ChildChecks& c) {
  comtcpip_netcfg_reset();
  comm_tcpip_init();
  NS_CHECK(c, comm_tcpip_setup() == TRUE);
}

// Builds a small unit root in a temporary folder. Passing false leaves out etc/network, which
// makes writing the interface file fail. MYIP.ID is there so that a test can see whether a save
// removed it or left it alone.
void make_root(const std::string& root, bool with_network_folder) {
  qmx_root_set(root.c_str());
  mkdir((root + "/etc").c_str(), 0755);
  if (with_network_folder) mkdir((root + "/etc/network").c_str(), 0755);
  FILE* f = fopen((root + "/MYIP.ID").c_str(), "wb");
  if (f) {
    fwrite("\x05\x01\x09\x0a", 1, 4, f);
    fclose(f);
  }
}

// Row 0 is written as eth1 and row 1 as eth0, because the stanzas follow the NET order and not the
// eth numbers. The second net has neither a gateway line nor an alias stanza, since those columns
// are zero in two_net_example.
const char* const kTwoNetFile =
    "auto lo\n"
    "iface lo inet loopback\n"
    "auto eth1\n"
    "iface eth1 inet static\n"
    "\taddress 192.0.2.5\n"
    "\tnetmask 255.255.255.0\n"
    "\tgateway 192.0.2.1\n"
    "auto eth1:1\n"
    "iface eth1:1 inet static\n"
    "\taddress 192.0.2.6\n"
    "\tnetmask 255.255.255.0\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "\taddress 198.51.100.5\n"
    "\tnetmask 255.255.255.0\n";

void two_net_example() {
  const DWORD row0[NETINFO_COLUMNS] = {0xC0000205, 0xFFFFFF00, 0xC0000201, 0xC0000206, 0xFFFFFF00};
  const DWORD row1[NETINFO_COLUMNS] = {0xC6336405, 0xFFFFFF00, 0, 0, 0};
  memcpy(comtcpip_local_network_info[0], row0, sizeof row0);
  memcpy(comtcpip_local_network_info[1], row1, sizeof row1);
}

// Follows one complete save. The save does nothing until it is queued; then it writes the file,
// removes MYIP.ID and moves the unit address from the old value to the new one in a fixed order.
TEST(NetCfg, InterfaceFileOfTwoNetsWrittenAndPeersTold) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    make_root(root, true);
    start_network(c);
    record_everything();
    // This number comes back in the recorded calls: as the unit of ipr_all and as the first digit
    // of the deleted and stored texts.
    my_interface_no = 3;
    two_net_example();
    NS_CHECK(c, comtcpip_local_network_info_save2() == FALSE);  // not asked
    NS_CHECK(c, !exists(root + "/etc/network/interfaces.new"));
    comtcpip_local_network_info_save2_queue();
    NS_CHECK(c, comtcpip_local_network_info_save2() == TRUE);
    NS_CHECK(c, read_file(root + "/etc/network/interfaces.new") == kTwoNetFile);
    // A leftover temporary file would mean the text never fully reached its final name.
    NS_CHECK(c, !exists(root + "/etc/network/interfaces.new.tmp"));
    NS_CHECK(c, !exists(root + "/MYIP.ID"));
    // The unit network is on row 0: its old address (10.9.1.5) goes, the new one comes.
    const std::vector<std::string> expected = {
        "ipr_all 3 00000000 0a090105", "sleep 100", "interface_shutdown 0a090105",
        "delete 15 30a09010500000000", "store 15 3c000020500000000 2"};
    // Order counts here: the update request goes out and 100 ms pass before the old address is
    // shut down, and the old entry is deleted before the new one is stored.
    NS_CHECK(c, calls == expected);
    // The child's output is attached to the failed expectations below, so the printed calls show
    // what differed.
    for (const std::string& s : calls) printf("\ncall: %s", s.c_str());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(NetCfg, RowsWithoutAddressOrAliasWriteNoStanza) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    start_network(c);
    // Clears the addresses read at start-up but not the device numbers, so row 1 is still written
    // as eth0. Row 0 has no address now and must leave no trace in the text.
    memset(comtcpip_local_network_info, 0, sizeof comtcpip_local_network_info);
    comtcpip_local_network_info[1][NETINFO_ADDRESS] = 0x0A000001;
    comtcpip_local_network_info[1][NETINFO_MASK] = 0xFF000000;
    comtcpip_local_network_info[1][NETINFO_VMASK] = 0xFF000000;  // no alias address: no stanza
    char text[1100];
    comtcpip_interfaces_text(text, sizeof text);
    NS_CHECK(c, std::string(text) ==
                    "auto lo\niface lo inet loopback\nauto eth0\niface eth0 inet static\n\taddress 10.0.0.1\n"
                    "\tnetmask 255.0.0.0\n");
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// The file cannot be written: nothing else changes and the unit is not restarted.
TEST(NetCfg, UnwritableInterfaceFolderChangesNothing) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    // Without etc/network there is no folder to hold the new file, so the write must fail.
    make_root(root, false);
    start_network(c);
    record_everything();
    two_net_example();
    comtcpip_local_network_info_save2_queue();
    NS_CHECK(c, comtcpip_local_network_info_save2() == FALSE);
    NS_CHECK(c, exists(root + "/MYIP.ID"));
    NS_CHECK(c, calls.empty());
    NS_CHECK(c, comtcpip_local_network_info_save() == FALSE);  // no restart marked
  });
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Write interface.new failed"), std::string::npos);
}

// Checks that a gateway ends up on the row whose subnet contains it, whichever row it was entered
// on. The result is that row's index, 0 when there is no gateway to place, or -1 when no subnet
// fits.
TEST(NetCfg, GatewayValidationMovesGatewayToItsSubnet) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    NS_CHECK(c, nstest::sh("ip link add eth2 type veth peer name vpeer") && nstest::sh("ip link set eth2 up") &&
                    nstest::sh("ip addr add 10.9.2.5/24 dev eth2"));
    NS_CHECK(c, commtcpip_local_network_gateway_validate(0) == 0);  // before the start-up
    start_network(c);
    NS_CHECK(c, comtcpip_number_network_devices == 3);
    struct Case {
      WORD row;
      DWORD gateway;
      int result;
      int holder;  // row that holds a gateway afterwards; -1: the table as before
    };
    const Case cases[] = {
        {0, 0x0A090201, 2, 2},   // entered on NET1, belongs to NET3
        {1, 0x0A090001, 1, 1},   // its own subnet
        {2, 0x0A090101, 0, 0},   // NET1's subnet
        {3, 0, 0, -1},           // no gateway
        {0, 0xAC100001, -1, -1}, // in no subnet: nothing changes
    };
    for (const Case& k : cases) {
      DWORD before[COMTCPIP_NETS][NETINFO_COLUMNS];
      // Earlier cases move or clear this gateway, so it is set again each time. It also gives the
      // validation a second gateway to clear when the entered one finds its row.
      comtcpip_local_network_info[1][NETINFO_GATEWAY] = 0x0A090001;
      comtcpip_local_network_info[k.row][NETINFO_GATEWAY] = k.gateway;
      // Taken after the new gateway is entered: on -1 the validation leaves even the bad value in
      // place. Putting the old values back is the job of the save.
      memcpy(before, comtcpip_local_network_info, sizeof before);
      const int result = commtcpip_local_network_gateway_validate(k.row);
      NS_CHECK(c, result == k.result);
      if (k.holder < 0) {
        NS_CHECK(c, memcmp(before, comtcpip_local_network_info, sizeof before) == 0);
        continue;
      }
      for (int row = 0; row < COMTCPIP_NETS; row++)
        NS_CHECK(c, comtcpip_local_network_info[row][NETINFO_GATEWAY] == (row == k.holder ? k.gateway : 0));
    }
    DWORD front[COMTCPIP_NETS][NETINFO_COLUMNS] = {};
    memcpy(front, comtcpip_local_network_info, sizeof front);
    NS_CHECK(c, comtcpip_get_system_gateway_local(front, 0x0A090263) == 2);
    // 4 is the answer for an address that lies in no row's subnet.
    NS_CHECK(c, comtcpip_get_system_gateway_local(front, 0xAC100001) == 4);
    // A device without an address (mask 0) holds no gateway.
    front[1][NETINFO_ADDRESS] = front[1][NETINFO_MASK] = 0;
    // With mask 0 a plain subnet comparison would be 0 == 0 and match every address, so such a row
    // has to be passed over.
    NS_CHECK(c, comtcpip_get_system_gateway_local(front, 0xAC100001) == 4);
    NS_CHECK(c, comtcpip_get_system_gateway_local(front, 0x0A090263) == 2);
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// Runs queued settings through the save, which works over two calls: the first handles the queued
// values and returns FALSE, and a later one returns TRUE if a restart is still due.
TEST(NetCfg, QueuedSettingsSavedOrRefused) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    make_root(root, true);
    start_network(c);
    record_everything();
    const DWORD good_address = 0x0A090114, mask = 0xFFFFFF00, far_gateway = 0xAC100001, dns = 0;
    const DWORD before[NETINFO_COLUMNS] = {comtcpip_local_network_info[0][0], comtcpip_local_network_info[0][1],
                                           comtcpip_local_network_info[0][2], comtcpip_local_network_info[0][3],
                                           comtcpip_local_network_info[0][4]};
    // Refused by validation: values back, no file, and no restart for nothing.
    comtcpip_local_network_info_queue(0, &good_address, &mask, &far_gateway, &dns, "unit", FALSE);
    // The changed values alone mark the restart, although the last argument is FALSE.
    NS_CHECK(c, qmx_network_info_write == TRUE && qmx_network_restart == TRUE);
    NS_CHECK(c, comtcpip_local_network_info_save() == FALSE);
    NS_CHECK(c, memcmp(before, comtcpip_local_network_info[0], sizeof before) == 0);
    NS_CHECK(c, save2_execute == FALSE);
    // This second call would return TRUE if the refusal had left the restart mark standing.
    NS_CHECK(c, comtcpip_local_network_info_save() == FALSE);
    NS_CHECK(c, comtcpip_local_network_info_save2() == FALSE);
    NS_CHECK(c, !exists(root + "/etc/network/interfaces.new"));
    // The same refused change with a unit-number change: that restart stays.
    const DWORD other_gateway = 0xAC100002;
    // The gateway differs from the refused one so that the request counts as a change; repeated
    // values mark nothing, as QueueMarksOnlyChanges shows.
    comtcpip_local_network_info_queue(0, &good_address, &mask, &other_gateway, &dns, "unit", TRUE);
    NS_CHECK(c, comtcpip_local_network_info_save() == FALSE);
    NS_CHECK(c, comtcpip_local_network_info_save() == TRUE);
    // Accepted: the row takes the values, the gateway moves to NET2's subnet.
    const DWORD good_gateway = 0x0A090001;
    comtcpip_local_network_info_queue(0, &good_address, &mask, &good_gateway, &dns, "unit", FALSE);
    NS_CHECK(c, comtcpip_local_network_info_save() == FALSE);
    NS_CHECK(c, comtcpip_local_network_info[0][NETINFO_ADDRESS] == good_address);
    NS_CHECK(c, comtcpip_local_network_info[1][NETINFO_GATEWAY] == good_gateway);
    NS_CHECK(c, comtcpip_local_network_info[0][NETINFO_GATEWAY] == 0);
    NS_CHECK(c, save2_execute == TRUE);
    NS_CHECK(c, comtcpip_local_network_info_save() == TRUE);
    // No separate queue call is needed: the accepted save has already set save2_execute.
    NS_CHECK(c, comtcpip_local_network_info_save2() == TRUE);
    NS_CHECK(c, read_file(root + "/etc/network/interfaces.new").find("\taddress 10.9.1.20\n") != std::string::npos);
  });
  EXPECT_EQ(r.status, 0) << r.output;
  // These messages count from the row index, so NET0 is row 0, which the comments here call NET1.
  EXPECT_NE(r.output.find(" commtcpip save: NET0 validation error!"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(" commtcpip save: NET0 has been updated!"), std::string::npos);
}

// Runs in the test process itself and not in a child, so the shared settings are reset at both
// ends.
TEST(NetCfg, QueueMarksOnlyChanges) {
  comtcpip_netcfg_reset();
  const DWORD a = 0x0A000001, m = 0xFF000000, g = 0, d = 0;
  const std::string long_name(70, 'h');
  comtcpip_local_network_info_queue(2, &a, &m, &g, &d, long_name.c_str(), FALSE);
  EXPECT_EQ(qmx_network_info_write, TRUE);
  EXPECT_EQ(qmx_network_info_write_device_no, 2);
  // Of the 70 characters 63 are kept. The repeat below passes the long name again and must still
  // count as unchanged, so the cut must not look like a difference.
  EXPECT_EQ(std::string(qmx_netinfo.hostname), std::string(63, 'h'));
  // Cleared by hand, as if the first request had been dealt with, so that a mark set by the next
  // call is visible.
  qmx_network_info_write = FALSE;
  qmx_network_restart = FALSE;
  comtcpip_local_network_info_queue(2, &a, &m, &g, &d, long_name.c_str(), FALSE);
  EXPECT_EQ(qmx_network_info_write, FALSE);
  EXPECT_EQ(qmx_network_restart, FALSE);
  comtcpip_local_network_info_queue(2, &a, &m, &g, &d, long_name.c_str(), TRUE);
  EXPECT_EQ(qmx_network_info_write, FALSE);
  EXPECT_EQ(qmx_network_restart, TRUE);
  // No values are waiting to be written, so the first call already reports the restart.
  EXPECT_EQ(comtcpip_local_network_info_save(), TRUE);
  comtcpip_netcfg_reset();
}

TEST(NetCfg, InterfaceNamesByIndex) {
  char buffer[8];
  EXPECT_STREQ(comtcpip_ethname1(2), "eth2");
  EXPECT_STREQ(comtcpip_ethname2(3, buffer, sizeof buffer), "eth3");
}

}  // namespace

}  // namespace QMX_UNITY_ID
