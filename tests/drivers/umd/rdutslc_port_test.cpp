// TSL TCP client driver over loopback: driver ports and sockets, the probes and the
// first messages, versions, the default port name, removal and the port's life.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "rdutslc_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using tslctest::FakeDisplay;
using tslctest::hex;
using tslctest::message_hex;
using tslctest::wait_until;

const std::string kProbe = "FF 30 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 51 02 00 00";

class RdutslcPort : public tslctest::RdutslcTest {};

TEST_F(RdutslcPort, DisplaysOfOneAddressShareAConnectionProbesThenEveryDisplay) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX cam1 = bind("PA::cam1", 1, "AC(1)CAM 1", display.address(), display.port());
  bind("PA::cam2", 2, "CAM 2", display.address(), display.port());
  // Low 8 bits above 126: never sent.
  bind("PA::cam3", 0x17F, "CAM 3", display.address(), display.port());
  const WORD port = rdutslc_port_of("PA");
  ASSERT_LT(port, RDUTSLC_PORTS);
  EXPECT_EQ(rdutslc_socket_usage(port, "PA::7f000002"), 3);
  EXPECT_EQ(rdutslc_socket_count(port), 1);

  ASSERT_TRUE(wait_until([&] { return display.messages().size() >= 4; }));
  const auto m = display.messages();
  EXPECT_EQ(hex(m[0]), kProbe);
  EXPECT_EQ(hex(m[1]), kProbe);
  EXPECT_EQ(hex(m[2]), "81 30 43 41 4D 20 31 20 20 20 20 20 20 20 20 20 20 20 4D 02 04 00");
  EXPECT_EQ(hex(m[3]), message_hex(2, "CAM 2"));
  EXPECT_EQ(display.accepted(), 1) << "one connection for the address";
  EXPECT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL; }));
  // Nothing ever carries the third display's address byte 0xFF beyond the probes.
  ASSERT_TRUE(wait_until([&] { return display.messages().size() >= 10; }));
  for (size_t i = 2; i < display.messages().size(); ++i) EXPECT_NE(display.messages()[i][0], 0xFF) << i;
  (void)cam1;
}

// A host away during the reset: its probes wait for its connection, but with the port
// lock given up, so a removal on the port and a take of its lock get in at once while
// the good host has its probes.
TEST_F(RdutslcPort, AHostAwayDuringTheProbesHoldsNoRemovalOrTakeOfThePortLock) {
  FakeDisplay good("127.0.0.2");
  bind("PW::good", 1, "GOOD", good.address(), good.port());
  std::vector<SDVIDX> away;
  for (DWORD address : {0x7F000003u, 0x7F000004u, 0x7F000005u})
    away.push_back(bind(("PW::away" + std::to_string(address & 0xFF)).c_str(), static_cast<WORD>(address & 0xFF), "X",
                        address, good.port()));
  const WORD port = rdutslc_port_of("PW");
  ASSERT_LT(port, RDUTSLC_PORTS);
  ASSERT_TRUE(wait_until([&] { return !good.messages().empty() && hex(good.messages()[0]) == kProbe; }, 10000));
  ASSERT_EQ(rdutslc_task_state(port), TASK_RESET) << "the probes to the away hosts ended at once";
  auto since = [](std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  const auto removal = std::chrono::steady_clock::now();
  EXPECT_TRUE(rdutslc_remove(0, away[0], FALSE));
  const long removal_ms = since(removal);
  std::vector<long> takes;
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto start = std::chrono::steady_clock::now();
    { TslcPortLock lock(port); }
    takes.push_back(since(start));
  }
  EXPECT_EQ(rdutslc_task_state(port), TASK_RESET) << "the takes were not made during the probes";
  // Room for a loaded machine, under the probes' wait for each away host.
  EXPECT_LT(removal_ms, 400) << "the removal waited for the probes";
  for (size_t i = 0; i < takes.size(); ++i) EXPECT_LT(takes[i], 400) << "take " << i << " waited for the probes";
}

TEST_F(RdutslcPort, Version31GivesEighteenByteProbesAndMessages) {
  option("TslVer_PB", "3.1");
  FakeDisplay display("127.0.0.2");
  bind("PB::cam1", 1, "CAM 1", display.address(), display.port());
  ASSERT_TRUE(wait_until([&] { return display.messages(18).size() >= 3; }));
  const auto m = display.messages(18);
  EXPECT_EQ(hex(m[0]), kProbe.substr(0, 18 * 3 - 1));
  EXPECT_EQ(hex(m[1]), kProbe.substr(0, 18 * 3 - 1));
  EXPECT_EQ(hex(m[2]), message_hex(1, "CAM 1", 3));
}

TEST_F(RdutslcPort, DisplayWithoutPortNameUsesTheDefaultPort) {
  FakeDisplay display("127.0.0.2");
  bind("plain", 4, "X", display.address(), display.port());
  const WORD port = rdutslc_port_of("RDUTSLC~");
  ASSERT_LT(port, RDUTSLC_PORTS);
  EXPECT_EQ(rdutslc_socket_usage(port, "RDUTSLC~::7f000002"), 1);
  ASSERT_TRUE(wait_until([&] { return display.messages().size() >= 3; }));
  EXPECT_EQ(hex(display.messages()[2]), message_hex(4, "X"));
}

// Displays without a port name share the default port, also at two addresses: one
// status-device port for the driver port, a socket for each address, and each display
// gets its own messages (the first display's TCP port serves both sockets).
TEST_F(RdutslcPort, DisplaysWithoutPortNameShareTheDefaultPortAtTwoAddresses) {
  FakeDisplay first("127.0.0.2");
  FakeDisplay second("127.0.0.3", first.port());
  std::string out = qmxtest::captured_stdout([&] {
    const SDVIDX a = bind("plainA", 5, "AAA", first.address(), first.port());
    const SDVIDX b = bind("plainB", 6, "BBB", second.address(), second.port());
    EXPECT_EQ(sdvalloc_port_number(a), sdvalloc_port_number(b));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  const WORD port = rdutslc_port_of("RDUTSLC~");
  ASSERT_LT(port, RDUTSLC_PORTS);
  EXPECT_EQ(rdutslc_socket_usage(port, "RDUTSLC~::7f000002"), 1);
  EXPECT_EQ(rdutslc_socket_usage(port, "RDUTSLC~::7f000003"), 1);
  const auto sent = [](FakeDisplay& d, const std::string& message) {
    return wait_until([&] {
      for (const auto& m : d.messages())
        if (hex(m) == message) return true;
      return false;
    });
  };
  EXPECT_TRUE(sent(first, message_hex(5, "AAA")));
  EXPECT_TRUE(sent(second, message_hex(6, "BBB")));
  // One port name at two addresses likewise.
  out = qmxtest::captured_stdout([&] {
    const SDVIDX c = bind("PN::c", 7, "C", first.address(), first.port());
    const SDVIDX d = bind("PN::d", 8, "D", second.address(), second.port());
    EXPECT_EQ(sdvalloc_port_number(c), sdvalloc_port_number(d));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_TRUE(sent(second, message_hex(8, "D")));
}

// A display of another status-device port than the port's displays (renamed onto the
// port name after it was made) is refused with a warning, nothing bound.
TEST_F(RdutslcPort, DisplayOfAnotherStatusDevicePortIsRefused) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX a = bind("plain", 4, "X", display.address(), display.port());
  const SDVIDX b = umdtest::make_display("OTHER::moved", "KMOVED", SD_RDU_TSLC, 9, 1, "Y", display.address());
  ASSERT_NE(sdvalloc_port_number(a), sdvalloc_port_number(b));
  sname_delete_by_index(b);
  ASSERT_TRUE(sname_insert("moved", b));
  const std::string out =
      qmxtest::captured_stdout([&] { EXPECT_FALSE(rdutslc_setup(0, display.address(), 0, "", 121, b, TRUE)); });
  EXPECT_NE(out.find("RDUTSLC display of another status-device port - setup ignored"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(statdev_info_get(b, 0, nullptr), RDUTSLC_MARKER);
  EXPECT_EQ(rdutslc_socket_usage(rdutslc_port_of("RDUTSLC~"), "RDUTSLC~::7f000002"), 1);
}

TEST_F(RdutslcPort, InvalidAddressIsRefused) {
  const SDVIDX index = umdtest::make_display("PX::d", "KX", SD_RDU_TSLC, 1, 1);
  for (DWORD address : {0u, 0xFFFFFFFFu}) {
    const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(rdutslc_setup(0, address, 0, "", 121, index, TRUE)); });
    EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos);
  }
  EXPECT_EQ(rdutslc_port_of("PX"), RDUTSLC_PORTS);
}

// Removing the last display closes and deletes its socket; the task ends and the
// port's number and name are free again.
TEST_F(RdutslcPort, RemovingTheLastDisplaysEndsThePort) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX a = bind("PD::a", 1, "A", display.address(), display.port());
  const SDVIDX b = bind("PD::b", 2, "B", display.address(), display.port());
  const WORD port = rdutslc_port_of("PD");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_NORMAL && display.open_connections() == 1; }));
  unbind(a);
  EXPECT_EQ(rdutslc_socket_usage(port, "PD::7f000002"), 1);
  unbind(b);
  EXPECT_EQ(rdutslc_socket_count(port), 0);
  EXPECT_TRUE(wait_until([&] { return display.open_connections() == 0; })) << "the connection is closed";
  EXPECT_TRUE(wait_until([&] { return rdutslc_task_no(port) == TASK_NONE; }));
  EXPECT_EQ(rdutslc_port_of("PD"), RDUTSLC_PORTS);
  EXPECT_EQ(statdev_info_get(a, 0, nullptr), 0);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), RDUTSLC_PORTS);
}

// A port whose displays go while no display answers (the task in its reset) still
// ends.
TEST_F(RdutslcPort, PortRemovedDuringTheResetEnds) {
  FakeDisplay display("127.0.0.2");
  const WORD listen_port = display.port();
  display.stop();
  const SDVIDX a = bind("PR::a", 1, "A", display.address(), listen_port);
  const WORD port = rdutslc_port_of("PR");
  ASSERT_TRUE(wait_until([&] { return rdutslc_task_state(port) == TASK_RESET || rdutslc_task_state(port) == TASK_RESTART; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  unbind(a);
  EXPECT_TRUE(wait_until([&] { return rdutslc_task_no(port) == TASK_NONE; }));
  EXPECT_EQ(rdutslc_port_of("PR"), RDUTSLC_PORTS);
}

// Ports that come and go keep one change callback at most: one per live port.
TEST_F(RdutslcPort, CreateAndRemoveCyclesLeaveOneChangeEntry) {
  tslctest::time_divisor = 200;
  FakeDisplay display("127.0.0.2");
  const WORD before = change_entries();
  for (int cycle = 0; cycle < 20; ++cycle) {
    const SDVIDX d = bind("PE::d", 1, "D", display.address(), display.port());
    const WORD port = rdutslc_port_of("PE");
    EXPECT_EQ(change_entries(), before + 1) << cycle;
    unbind(d);
    ASSERT_TRUE(wait_until([&] { return rdutslc_task_no(port) == TASK_NONE; })) << cycle;
    EXPECT_EQ(change_entries(), before) << cycle;
  }
  bind("PE::d", 1, "D", display.address(), display.port());
  EXPECT_EQ(change_entries(), before + 1);
}

TEST_F(RdutslcPort, NinthPortNameIsRefusedAndNothingIsPosted) {
  tslctest::time_divisor = 200;
  FakeDisplay display("127.0.0.2");
  std::vector<std::string> names;
  for (int p = 0; p < RDUTSLC_PORTS; ++p) {
    names.push_back("P" + std::to_string(p) + "::d");
    bind(names.back().c_str(), 1, "D", display.address(), display.port());
  }
  const SDVIDX ninth = umdtest::make_display("P9::d", "K9th", SD_RDU_TSLC, 1, 1, "D", display.address());
  std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(rdutslc_setup(0, display.address(), 0, "", 121, ninth, TRUE)); });
  EXPECT_NE(out.find("Too many RDUTSLC ports Installed "), std::string::npos);
  EXPECT_NE(statdev_info_get(ninth, 0, nullptr), RDUTSLC_MARKER);
  EXPECT_EQ(rdutslc_port_of("P9"), RDUTSLC_PORTS);
}

// Two displays with one name and address, set up again: nothing changes.
TEST_F(RdutslcPort, SettingUpAgainChangesNothing) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX a = bind("PS::a", 1, "A", display.address(), display.port());
  bind("PS::b", 2, "B", display.address(), display.port());
  const WORD port = rdutslc_port_of("PS");
  const WORD node = statdev_info_get(a, 2, nullptr);
  EXPECT_TRUE(rdutslc_setup(0, display.address(), 0, "", 121, a, FALSE));
  EXPECT_EQ(rdutslc_socket_usage(port, "PS::7f000002"), 2);
  EXPECT_EQ(statdev_info_get(a, 2, nullptr), node);
}

// The default TCP ports of the two models: the first display of a port fixes it.
TEST_F(RdutslcPort, ModelDefaultPorts) {
  tslctest::time_divisor = 200;
  bind("P4003::d", 1, "D", 0x7F000002, 0, 131, SD_RDU_PRD2);
  bind("P9800::d", 1, "D", 0x7F000002, 0, 121, SD_RDU_TSLC);
  EXPECT_EQ(rdutslc_ctrl[rdutslc_port_of("P4003")].net.ip_port, 4003);
  EXPECT_EQ(rdutslc_ctrl[rdutslc_port_of("P9800")].net.ip_port, 9800);
}

}  // namespace

namespace {

// The fixed default ports, inside a network namespace of the test's own: the test
// program runs itself again under `unshare --net` with this test alone.
TEST_F(RdutslcPort, ModelDefaultPortsAreDialledInANamespace) {
  if (!umdtest::in_own_netns()) {
    EXPECT_EQ(umdtest::run_alone_in_netns("RdutslcPort.ModelDefaultPortsAreDialledInANamespace"), 0);
    return;
  }
  tslctest::time_divisor = 200;
  FakeDisplay prd2("127.0.0.2", 4003);
  FakeDisplay tslc("127.0.0.3", 9800);
  bind("NS4003::d", 1, "PRD2", prd2.address(), 0, 131, SD_RDU_PRD2);
  bind("NS9800::d", 2, "TSLC", tslc.address(), 0, 121, SD_RDU_TSLC);
  EXPECT_TRUE(wait_until([&] {
    bool a = false, b = false;
    for (const auto& m : prd2.messages()) a = a || hex(m) == message_hex(1, "PRD2");
    for (const auto& m : tslc.messages()) b = b || hex(m) == message_hex(2, "TSLC");
    return a && b;
  }));
}

}  // namespace

namespace {

// A display renamed onto another port name moves to that port; its old socket is
// counted down in the old port's table, where the last display's leaving marks it
// for removal.
TEST_F(RdutslcPort, DisplayMovedToAnotherPortCountsDownItsOldSocket) {
  FakeDisplay display("127.0.0.2");
  const SDVIDX a = bind("PO::a", 1, "MOVED", display.address(), display.port());
  bind("PO::b", 2, "STAYS", display.address(), display.port());
  const WORD old_port = rdutslc_port_of("PO");
  ASSERT_EQ(rdutslc_socket_usage(old_port, "PO::7f000002"), 2);
  ASSERT_TRUE(sname_delete_by_index(a));
  ASSERT_TRUE(sname_insert("PQ::a", a));
  EXPECT_TRUE(rdutslc_setup(0, display.address(), 0, "", 121, a, FALSE));
  const WORD new_port = rdutslc_port_of("PQ");
  ASSERT_LT(new_port, RDUTSLC_PORTS);
  EXPECT_NE(new_port, old_port);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), new_port);
  EXPECT_EQ(rdutslc_socket_usage(old_port, "PO::7f000002"), 1);
  EXPECT_EQ(rdutslc_socket_usage(new_port, "PQ::7f000002"), 1);
  EXPECT_TRUE(wait_until([&] {
    for (const auto& m : display.messages())
      if (hex(m) == message_hex(1, "MOVED")) return true;
    return false;
  }));
}

}  // namespace

}  // namespace QMX_UNITY_ID
