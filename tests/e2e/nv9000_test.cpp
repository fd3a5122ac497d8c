// An NV9000 router in the real program, configured over its console as a user configures
// it: the parameter variable "_SYSVAR_NV9000_PARAMETER" (read back by a display through
// the "_READVAR_NV9000_..." variables), a router of the "NV9000" model with its main
// controller at 127.0.0.1 and its backup at 127.0.0.2 (port 9193, as the protocol
// fixes), and its removal. Strict fake controllers play both addresses.
#include <gtest/gtest.h>

#include <string>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_nv9000.h"
#include "support/fake_udp_display.h"

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeNv9000;

// An NV9000 router (model 37 = 0x25) of this unit at 127.0.0.1 with its backup at
// 127.0.0.2: 16 inputs and outputs (0 and 0: the router's removal), its name, no format.
std::string dr_nv9000(const std::string& name, const char* counts = "010010") {
  return std::string("DR") + "10" + "7F000001" + "7F000002" + "25" + counts + name + '\0' + '\0';
}

TEST(Nv9000, ParametersReadBackAndSetUpAndRemovalLeaveNoConnection) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeNv9000 main("127.0.0.1");
    FakeNv9000 backup("127.0.0.2");
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(main.bound() && backup.bound() && display.bound());
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    ASSERT_TRUE(console.send_message(
        e2e::vc_variable("_SYSVAR_NV9000_PARAMETER", "tx_delay=50;user_id=7;connect_delay=5000;LevelMerge=NV,2;")));
    ASSERT_TRUE(console.send_message(dr_nv9000("NV")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(
        1, "V('_READVAR_NV9000_TXDELAY')'/'V('_READVAR_NV9000_USERID')'/'V('_READVAR_NV9000_CONDELAY')")));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "200 mS/7/1800 mS"), 60000))
        << console.received() << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_NE(log.find("NV9000:Tx delay is too short,use min. value(200 ms)"), std::string::npos) << unit.log_tail();
    EXPECT_NE(log.find("NV9000:Connect delay too long (set to max of 1800mS)"), std::string::npos);

    // The router's removal leaves no connection behind at either controller.
    ASSERT_TRUE(console.send_message(dr_nv9000("NV", "000000")));
    EXPECT_TRUE(e2e::wait_for([&] { return !main.connected() && !backup.connected(); }, 20000)) << unit.log_tail();
    EXPECT_EQ(main.protocol_errors(), 0) << main.last_error();
    EXPECT_EQ(backup.protocol_errors(), 0) << backup.last_error();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
