// The Linux interface layer and the network start-up: reading the interfaces and the
// default route, the NET numbering, applying settings (only ever inside a network
// namespace the test made), and the guard that keeps changes off the host.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/udp/comudp.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/loopback.h"
#include "system/option_globals.h"
#include "comm/tcpip/netns_util.h"

namespace QMX_UNITY_ID {

namespace {

// Returns all the output of a shell command. If the command cannot be started the result is empty,
// so a search in it fails instead of crashing.
std::string run(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

bool has_default_route() { return run("cat /proc/net/route").find("\t00000000\t0100090A") != std::string::npos; }

TEST(NetLinux, InterfaceNumbersFromNames) {
  struct Case {
    const char* name;
    int index;
    int alias;
  };
  // The index is the first number in the name, so enp0s3 gives 0, and a name without digits gives
  // -1. The third column is the interface number again, given only for alias 1: eth3:1 yields 3,
  // while eth1:2 yields -1.
  const Case cases[] = {
      {"eth0", 0, -1},  {"eth1", 1, -1},  {"eth12", 12, -1}, {"lo", -1, -1},  {"eth1:1", 1, 1},
      {"eth1:2", 1, -1}, {"eth3:1", 3, 3}, {"enp0s3", 0, -1}, {"", -1, -1},   {"eth", -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getEthIndex(c.name), c.index) << c.name;
    EXPECT_EQ(getEthIndexVirtual(c.name), c.alias) << c.name;
  }
  EXPECT_EQ(getEthIndex(nullptr), -1);
}

// The argument is in host order, unlike the network-order values that inet_addr gives elsewhere in
// these tests.
TEST(NetLinux, DottedTextOfHostOrderAddress) {
  char text[16];
  EXPECT_STREQ(TCPIP_ntoa(0xC0000205, text, sizeof text), "192.0.2.5");
  EXPECT_STREQ(TCPIP_ntoa(0, text, sizeof text), "0.0.0.0");
  EXPECT_EQ(TCPIP_ntoa(1, nullptr, 0), nullptr);
  char small[8];
  TCPIP_ntoa(0xFFFFFFFF, small, sizeof small);
  EXPECT_EQ(strlen(small), sizeof small - 1);
}

// Goes through the start-up in two stages: first the interfaces as Linux numbers them, then the
// NET table built from them. The two differ in index and in byte order, so each stage is checked
// with its own numbers.
TEST(NetLinux, NamespaceReadAndStartUp) {
  const qmxtest::ChildResult r = nstest::in_namespace([](nstest::ChildChecks& c) {
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    MySnprintf(comtcpip_str_vidiru_network_device, COMTCPIP_DEVICE_NAME_SIZE, "Card2");
    NS_CHECK(c, comm_tcpip_init_linux() == 2);
    // These records are indexed by eth number and hold addresses in network order, hence the
    // comparisons with inet_addr. The NET table further down is in host order.
    IFINFO r0, r1, r2;
    comtcpip_ifinfo_get(0, &r0);
    comtcpip_ifinfo_get(1, &r1);
    comtcpip_ifinfo_get(2, &r2);
    NS_CHECK(c, strcmp(r0.name, "eth0") == 0);
    NS_CHECK(c, r0.default_net == TRUE);
    NS_CHECK(c, r0.gateway == inet_addr("10.9.0.1"));
    NS_CHECK(c, r0.ip_addr == inet_addr("10.9.0.5"));
    NS_CHECK(c, r0.net_mask == inet_addr("255.255.255.0"));
    NS_CHECK(c, strcmp(r1.name, "eth1") == 0);
    NS_CHECK(c, r1.default_net == FALSE);
    NS_CHECK(c, r1.ip_addr == inet_addr("10.9.1.5"));
    NS_CHECK(c, r1.vip_addr == inet_addr("10.9.1.6"));
    NS_CHECK(c, r1.vnet_mask == inet_addr("255.255.255.0"));
    // A slot with no interface behind it has an empty name.
    NS_CHECK(c, r2.name[0] == '\0');
    in_addr_t gw = 0;
    char name[64] = "";
    NS_CHECK(c, TCPIP_getGatewayIP(&gw, name, sizeof name) == TRUE);
    NS_CHECK(c, gw == inet_addr("10.9.0.1") && strcmp(name, "eth0") == 0);

    NS_CHECK(c, comm_tcpip_setup() == TRUE);
    NS_CHECK(c, comtcpip_number_network_devices == 2);
    char eth[16] = "";
    // The argument is a NET number counted from 1 and the result is the eth number: NET 1 is eth1
    // and NET 2 is eth0. 0 and 3 lie outside the two nets and give -1.
    NS_CHECK(c, comm_tcpip_get_ethname(1, eth, sizeof eth) == 1 && strcmp(eth, "eth1") == 0);
    NS_CHECK(c, comm_tcpip_get_ethname(2, eth, sizeof eth) == 0 && strcmp(eth, "eth0") == 0);
    NS_CHECK(c, comm_tcpip_get_ethname(3, eth, sizeof eth) == -1);
    NS_CHECK(c, comm_tcpip_get_ethname(0, eth, sizeof eth) == -1);
    const DWORD* row0 = comtcpip_local_network_info[0];
    const DWORD* row1 = comtcpip_local_network_info[1];
    NS_CHECK(c, row0[NETINFO_ADDRESS] == 0x0A090105 && row0[NETINFO_MASK] == 0xFFFFFF00);
    // Only the row of the interface that carries the default route gets a gateway, and that is row
    // 1 here.
    NS_CHECK(c, row0[NETINFO_GATEWAY] == 0);
    NS_CHECK(c, row0[NETINFO_VADDRESS] == 0x0A090106 && row0[NETINFO_VMASK] == 0xFFFFFF00);
    NS_CHECK(c, row1[NETINFO_ADDRESS] == 0x0A090005 && row1[NETINFO_GATEWAY] == 0x0A090001);
    NS_CHECK(c, comtcpip_network_device[COMTCPIP_EPORT_VIDIRU] == 1);
    NS_CHECK(c, comtcpip_network_device[COMTCPIP_EPORT_GBLNET] == 0);
    // The broadcast adapters: adapter p is NET p+1's interface; no socket yet.
    NS_CHECK(c, comudp_tx_adapter[0].ip_address == 0x0A090105 && comudp_tx_adapter[1].ip_address == 0x0A090005);
    NS_CHECK(c, comudp_tx_adapter[0].subnetmask == 0xFFFFFF00 && comudp_tx_adapter[2].ip_address == 0);
    NS_CHECK(c, comudp_tx_adapter[0].hsock == -1 && comudp_tx_adapter[3].hsock == -1);
    // TCP handles can be installed now.
    WORD handle = 0;
    char address[32];
    MySnprintf(address, sizeof address, "127.0.0.1:%u", static_cast<unsigned>(qmxtest::free_port()));
    NS_CHECK(c, TCPIPInstall(0, address, nullptr, 0, 0, &handle, 0) == 0);
    TCPIPUninstall2(handle);
    // Address texts for the debug keyboard.
    char text[40];
    // ether0 means row 0 and so eth1, not eth0. The result is the length of the text, 22 here, and
    // 0 for a net that does not exist.
    NS_CHECK(c, comtcpip_get_local_IP("ether0", text, sizeof text) == static_cast<int>(strlen("10.9.1.5 255.255.255.0")));
    NS_CHECK(c, strcmp(text, "10.9.1.5 255.255.255.0") == 0);
    NS_CHECK(c, comtcpip_get_local_IP("ether3", text, sizeof text) == 0);
    // Starting from 1 makes it visible that the call wrote the values. Without a device name it
    // answers with the row that has the default route, and outputs that are not wanted may be
    // null.
    DWORD a = 1, m = 1, g = 1;
    NS_CHECK(c, comtcpip_local_network_info_get(nullptr, &a, &m, &g, nullptr, nullptr, nullptr) == 0);
    NS_CHECK(c, a == 0x0A090005 && g == 0x0A090001);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("comtcpip_init done"), std::string::npos);
}

// A fresh network namespace has no eth interface, so the setup must return FALSE and count no
// devices. It uses run_in_child directly, because nstest::in_namespace would supply eth0 and eth1.
TEST(NetLinux, NoInterfaceLeavesTcpOff) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    // 90 keeps a refused namespace apart from a failed check, which exits with 1.
    if (unshare(CLONE_NEWNET) != 0) _exit(90);
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    char text[40];
    const bool before = comtcpip_get_local_IP("ether0", text, sizeof text) > 0 && strcmp(text, "No ethernet") == 0;
    const bool off = comm_tcpip_setup() == FALSE && comtcpip_number_network_devices == 0;
    // With no device to answer for, the result is 0xFFFFFFFF, even when every output is null.
    const bool get = comtcpip_local_network_info_get("ether0", nullptr, nullptr, nullptr, nullptr, nullptr,
                                                     nullptr) == 0xFFFFFFFF;
    _exit(before && off && get ? 0 : 1);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Setting an address must also raise an interface that is down, and must refresh the stored
// interface record, not just the kernel's state.
TEST(NetLinux, SetIpBringsDownedInterfaceUp) {
  const qmxtest::ChildResult r = nstest::in_namespace([](nstest::ChildChecks& c) {
    NS_CHECK(c, nstest::sh("ip link set eth1 down"));
    NS_CHECK(c, TCPIP_SetIP("eth1", "10.9.1.7", "255.255.255.0", nullptr) == 0);
    short flags = 0;
    NS_CHECK(c, comtcpip_if_ops_system.get_flags("eth1", &flags) == 0 && (flags & IFF_UP));
    NS_CHECK(c, run("ip -4 addr show dev eth1").find("10.9.1.7/24") != std::string::npos);
    // The null gateway leaves the routes alone, so the default route through eth0 must still be
    // there.
    NS_CHECK(c, has_default_route());
    IFINFO r1;
    comtcpip_ifinfo_get(1, &r1);
    NS_CHECK(c, r1.ip_addr == inet_addr("10.9.1.7"));  // read again after the change
    NS_CHECK(c, TCPIP_GetStatus("eth1") == 0);
    // An interface that does not exist and a null name both return 1, not a crash.
    NS_CHECK(c, TCPIP_SetIP("eth9", "10.9.9.9", nullptr, nullptr) == 1);
    NS_CHECK(c, TCPIP_SetIP(nullptr, nullptr, nullptr, nullptr) == 1);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// A row without a gateway must not take the default route away.
TEST(NetLinux, ApplyingRowWithoutGatewayKeepsDefaultRoute) {
  const qmxtest::ChildResult r = nstest::in_namespace([](nstest::ChildChecks& c) {
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    NS_CHECK(c, comm_tcpip_setup() == TRUE);
    comtcpip_local_network_info[0][NETINFO_ADDRESS] = 0x0A090109;  // NET1 = eth1, no gateway
    // Only the addresses are changed; the masks from the start-up stay in the row, which is why
    // both addresses show up with /24 below.
    comtcpip_local_network_info[0][NETINFO_VADDRESS] = 0x0A09010A;
    NS_CHECK(c, comm_tcpip_set_netaddress(0) == 0);
    NS_CHECK(c, has_default_route());
    const std::string addresses = run("ip -4 addr show dev eth1");
    NS_CHECK(c, addresses.find("10.9.1.9/24") != std::string::npos);
    NS_CHECK(c, addresses.find("10.9.1.10/24") != std::string::npos);
    // The row with the gateway replaces the route through it.
    comtcpip_local_network_info[1][NETINFO_GATEWAY] = 0x0A090002;
    comm_tcpip_set_netaddress(1);
    NS_CHECK(c, run("cat /proc/net/route").find("\t00000000\t0200090A") != std::string::npos);
    // Row 2 has no interface in this namespace, so there is nothing to apply it to.
    NS_CHECK(c, comm_tcpip_set_netaddress(2) == -1);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The virtual address goes on the label eth1:1. Filtering by that label keeps the main address of
// eth1 from satisfying the check.
TEST(NetLinux, VirtualAddressOnAlias) {
  const qmxtest::ChildResult r = nstest::in_namespace([](nstest::ChildChecks& c) {
    NS_CHECK(c, TCPIP_SetVirtualIP("eth1", "10.9.1.8", "255.255.255.0") == 0);
    const std::string alias = run("ip -4 addr show label eth1:1");
    NS_CHECK(c, alias.find("10.9.1.8/24") != std::string::npos);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Virtual IP eth1:1: setting address and mask."), std::string::npos);
}

// ---- The guard over a recording operations table ----

std::vector<std::string> if_calls;
// What fake_namespace answers; each case sets it before the call under test.
BOOL fake_own_namespace = FALSE;

// Reporting the interface as down makes the code under test take the step that brings it up, so
// that step shows in the log.
int fake_get_flags(const char* name, short* flags) {
  if_calls.push_back(std::string("get ") + name);
  *flags = 0;  // down
  return 0;
}
int fake_set_flags(const char* name, short) {
  if_calls.push_back(std::string("up ") + name);
  return 0;
}
// The address arrives in network order, as inet_ntoa expects. That function reuses one static
// buffer, so its text is copied into the log at once.
int fake_set_address(const char* name, in_addr_t a) {
  in_addr v{a};
  if_calls.push_back(std::string("address ") + name + " " + inet_ntoa(v));
  return 0;
}
int fake_set_netmask(const char* name, in_addr_t a) {
  in_addr v{a};
  if_calls.push_back(std::string("netmask ") + name + " " + inet_ntoa(v));
  return 0;
}
int fake_route_delete() {
  if_calls.push_back("route delete");
  return 0;
}
int fake_route_add(in_addr_t a) {
  in_addr v{a};
  if_calls.push_back(std::string("route add ") + inet_ntoa(v));
  return 0;
}
BOOL fake_namespace() { return fake_own_namespace; }

// Changes may go through when the root is "/" or the process has its own network namespace. With
// neither, the flags may be read but nothing may be set. The fakes stand in for the system calls,
// so all four combinations can run in the test process.
TEST(NetLinux, ChangesReachTheInterfacesOnlyWhereAllowed) {
  qmxtest::TempDir dir;
  const std::string saved_root = qmx_root_get();
  // The table and the root are shared by the whole process, so both are saved here and restored at
  // the end. The checks in between are EXPECT and not ASSERT, so a failure still reaches the
  // restore.
  const COMTCPIP_IF_OPS saved = comtcpip_if_ops;
  comtcpip_if_ops = {
      .get_flags = fake_get_flags,
      .set_flags = fake_set_flags,
      .set_address = fake_set_address,
      .set_netmask = fake_set_netmask,
      .route_delete_default = fake_route_delete,
      .route_add_default = fake_route_add,
      .own_network_namespace = fake_namespace,
      .route_file = "/proc/net/route",
  };
  struct Case {
    bool unit_root;
    BOOL own_namespace;
    bool applied;
  };
  const Case cases[] = {{true, FALSE, true}, {true, TRUE, true}, {false, TRUE, true}, {false, FALSE, false}};
  // The order is part of the check: the interface comes up before it is given an address and mask,
  // and the old default route goes before the new one is added.
  const std::vector<std::string> applied = {"get eth7",          "up eth7",       "address eth7 10.1.2.3",
                                            "netmask eth7 255.255.255.0", "route delete", "route add 10.1.2.1"};
  for (const Case& k : cases) {
    qmx_root_set(k.unit_root ? "/" : dir.path().c_str());
    fake_own_namespace = k.own_namespace;
    if_calls.clear();
    // Neither outcome yields -1, so a result that was never assigned would show.
    int rc = -1;
    const std::string out = qmxtest::captured_stdout([&] { rc = TCPIP_SetIP("eth7", "10.1.2.3", "255.255.255.0", "10.1.2.1"); });
    EXPECT_EQ(comtcpip_if_change_allowed(), k.applied ? TRUE : FALSE);
    if (k.applied) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(if_calls, applied);
      EXPECT_EQ(out.find("not applied"), std::string::npos);
    } else {
      EXPECT_EQ(rc, 1);
      // The flags are read before the guard applies, so this one entry is expected even when the
      // change is refused.
      EXPECT_EQ(if_calls, std::vector<std::string>{"get eth7"});  // reads only
      EXPECT_NE(out.find("network change not applied (host interfaces): interface up eth7"), std::string::npos) << out;
    }
  }
  // The alias follows the same rule.
  qmx_root_set(dir.path().c_str());
  fake_own_namespace = FALSE;
  if_calls.clear();
  // A refused alias returns -1, while a refused TCPIP_SetIP returns 1.
  EXPECT_EQ(TCPIP_SetVirtualIP("eth7", "10.1.2.4", "255.255.255.0"), -1);
  EXPECT_EQ(if_calls, std::vector<std::string>{"get eth7:1"});
  comtcpip_if_ops = saved;
  qmx_root_set(saved_root.c_str());
}

// A failed gateway lookup must leave the caller's variables as they were, so both start with
// values that are recognisable afterwards.
TEST(NetLinux, NoDefaultRouteLeavesGatewayUntouched) {
  qmxtest::TempDir dir;
  const std::string routes = dir.path() + "/route";
  FILE* f = fopen(routes.c_str(), "w");
  // This ASSERT can end the test early, which does no harm here because the shared table has not
  // been changed yet.
  ASSERT_NE(f, nullptr);
  // The eth0 line has destination 0 but also gateway 0, so it names no gateway and must not count
  // as one. The lo line has a destination other than zero and is no default route either.
  fputs("Iface\tDestination\tGateway \tFlags\nlo\t0000007F\t00000000\t0001\neth0\t00000000\t00000000\t0001\n", f);
  fclose(f);
  const COMTCPIP_IF_OPS saved = comtcpip_if_ops;
  // The table keeps only a pointer into the string, so routes has to outlive its use; the saved
  // table goes back before the test ends.
  comtcpip_if_ops.route_file = routes.c_str();
  in_addr_t gw = 1234;
  char name[8] = "keep";
  EXPECT_EQ(TCPIP_getGatewayIP(&gw, name, sizeof name), FALSE);
  EXPECT_EQ(gw, 1234u);
  EXPECT_STREQ(name, "keep");
  comtcpip_if_ops = saved;
}

}  // namespace

}  // namespace QMX_UNITY_ID
