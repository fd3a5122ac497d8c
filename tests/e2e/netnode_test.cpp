// The unit network's node table and settings in the real program, configured over its
// console as a user configures them: the address records of two peer units are stored
// and come back into the node table at the next start; the transfer and transmit-rate
// settings are taken (a rate below one second is refused once) and their read-back
// variables reach a TSL display over TCP.
#include <gtest/gtest.h>

#include "e2e/displays_frames.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/netnode_messages.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayServer;

constexpr unsigned kPeerA = 0x0A000014;  // 10.0.0.20
constexpr unsigned kPeerB = 0x0A000015;  // 10.0.0.21
constexpr unsigned kPeerC = 0x0A000016;  // 10.0.0.22

TEST(NetNode, PeerRecordsAndSettingsThroughTheConsole) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    ASSERT_TRUE(e2e::sh("ip addr add 10.0.0.5/24 dev eth0"));
    FakeTcpDisplayServer tsl("127.0.0.1");
    ASSERT_TRUE(tsl.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::di_record('5', kPeerA, 0)));
    ASSERT_TRUE(console.send_message(e2e::di_record('6', kPeerB, 0)));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TRANSFER", "REDUNDANT")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "999")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_VIDIRU_TXRATE", "1000")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "W", "00", tsl.port(), "NET")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "V('_READVAR_VIDIRU_TXFR')'/'V('_READVAR_VIDIRU_TXRATE')")));

    const std::string shown = e2e::tsl40_line(1, 0x30, "1/1000", 0, 0);
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          const e2e::Frames f = e2e::tsl_stream_lines(tsl.bytes(0), 4);
          for (const std::string& line : f.lines)
            if (line == shown) return true;
          return false;
        },
        40000))
        << unit.log_tail();
    EXPECT_TRUE(e2e::tsl_stream_lines(tsl.bytes(0), 4).error.empty());
    // The peers' address records are kept in the system folder's address file.
    const std::string address_file = unit.root() + "/root/QMXSYS/IP.ID";
    const auto holds = [&](const std::string& record, long ms) {
      return e2e::wait_for([&] { return e2e::read_file(address_file).find(record) != std::string::npos; }, ms);
    };
    EXPECT_TRUE(holds("50a00001400000000", 20000)) << unit.log_tail();
    EXPECT_TRUE(holds("60a00001500000000", 20000)) << unit.log_tail();
    EXPECT_EQ(e2e::count_of(unit.log(), "Bad VIDIRU txrate (ignored)"), 1u) << unit.log_tail();

    // The next start loads the records back into the node table: a rename of unit 6
    // from its stored address to a new one moves its record.
    console.close_link();
    unit.kill_hard();
    Console again;
    ASSERT_TRUE(e2e::start_and_connect(unit, again));
    EXPECT_TRUE(holds("50a00001400000000", 1000));
    EXPECT_TRUE(holds("60a00001500000000", 1000));
    ASSERT_TRUE(again.send_message(e2e::di_record('6', kPeerC, kPeerB)));
    EXPECT_TRUE(holds("60a00001600000000", 20000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(address_file).find("60a00001500000000") == std::string::npos; },
                              20000));
    EXPECT_TRUE(holds("50a00001400000000", 1000));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
