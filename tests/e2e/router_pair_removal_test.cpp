// Two TCP-server production switcher readers that both name no peer address (any peer
// may connect) are set up through the real program and then removed one after the
// other. Neither removal may stop the unit: its console still takes the next message,
// and both records are gone from the record file.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;

struct ServerReader {
  int row;
  const char* name;
};

// The TSL 3.1/4.0 and TSL 5.0 reader rows that listen as TCP servers.
constexpr ServerReader kReaders[] = {{72, "SRVR31"}, {80, "SRVR50"}};

// Sets both readers up at address 00000000, removes them in `order`, and checks that the
// unit lives on and still takes configuration messages.
void pair_removed(const int (&order)[2]) {
  FakeUdpDisplay display("127.0.0.1");
  ASSERT_TRUE(display.bound());
  Unit unit;
  Console console;
  ASSERT_TRUE(e2e::start_and_connect(unit, console));
  ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
  ASSERT_TRUE(console.send_message(e2e::sc(1, "'START'")));
  ASSERT_TRUE(console.receives(e2e::sr_report(1, "D1", "START"), 60000)) << console.received() << unit.log_tail();

  for (const ServerReader& r : kReaders)
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(r.row, r.name, "00000000", 16, 16))) << r.name;
  const auto stored = [&](const char* name) {
    return e2e::read_file(unit.record_file("DR")).find(name) != std::string::npos;
  };
  for (const ServerReader& r : kReaders)
    EXPECT_TRUE(e2e::wait_for([&] { return stored(r.name); }, 20000)) << r.name << " was never stored";
  ASSERT_TRUE(console.send_message(e2e::sc(1, "'BOTH'")));
  ASSERT_TRUE(console.receives(e2e::sr_report(1, "D1", "BOTH"), 30000)) << console.received() << unit.log_tail();

  for (int i : order) {
    const ServerReader& r = kReaders[i];
    const std::string mark = "GONE" + std::to_string(r.row);
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(r.row, r.name, "00000000", 0, 0))) << r.name;
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'" + mark + "'"))) << r.name;
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", mark), 30000))
        << r.name << ": the next message was never taken" << unit.log_tail();
    ASSERT_TRUE(unit.running()) << r.name << "'s removal stopped the unit" << unit.log_tail();
  }
  for (const ServerReader& r : kReaders)
    EXPECT_TRUE(e2e::wait_for([&] { return !stored(r.name); }, 20000)) << r.name << " is still stored";

  // The unit still takes a new setup of the same kind after both removals.
  ASSERT_TRUE(console.send_message(e2e::dr_network_router(kReaders[0].row, "SRVR3B", "00000000", 16, 16)));
  EXPECT_TRUE(e2e::wait_for([&] { return stored("SRVR3B"); }, 20000)) << unit.log_tail();
  ASSERT_TRUE(console.send_message(e2e::sc(1, "'AFTER'")));
  EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AFTER"), 30000)) << console.received() << unit.log_tail();
  EXPECT_TRUE(unit.running()) << unit.log_tail();
}

TEST(ServerSwitcherRemoval, TwoReadersWithNoPeerAddressAreRemovedAndTheUnitTakesTheNextMessage) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] { pair_removed({0, 1}); });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ServerSwitcherRemoval, TheSecondSetUpIsRemovedFirst) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] { pair_removed({1, 0}); });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
