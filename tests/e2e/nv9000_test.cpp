// An NV9000 router in the real program, configured over its console as a user configures
// it: the parameter variable "_SYSVAR_NV9000_PARAMETER" (read back by a display through
// the "_READVAR_NV9000_..." variables), a router of the "NV9000" model with its main
// controller at 127.0.0.1 and its backup at 127.0.0.2 (port 9193, as the protocol
// fixes), outputs 005[2] and 007[1], input 012[2], an output control that wants 012[2]
// on 005[2], and the router's removal. Strict fake controllers play both addresses: the
// bytes both ways (the connection test first, a subscribe and a query per destination,
// a change notice in, the 40-byte take out), the move to the backup when the main falls
// silent, and no connection left behind.
#include <gtest/gtest.h>

#include <string>

#include <algorithm>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_nv9000.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeNv9000;

// An NV9000 router (model 37 = 0x25) of this unit at 127.0.0.1 with its backup at
// 127.0.0.2: 16 inputs and outputs (0 and 0: the router's removal), its name, no format.
std::string dr_nv9000(const std::string& name, const char* counts = "010010") {
  return std::string("DR") + "10" + "7F000001" + "7F000002" + "25" + counts + name + '\0' + '\0';
}

// Whether the controller got a request of `cmd` whose body is `body`.
bool got(FakeNv9000& c, uint32_t cmd, const FakeNv9000::Words& body) {
  const std::vector<FakeNv9000::Request> r = c.requests();
  return std::any_of(r.begin(), r.end(), [&](const FakeNv9000::Request& q) { return q.cmd == cmd && q.body == body; });
}

TEST(Nv9000, ParametersConversationTakeBackupAndRemoval) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeNv9000 main("127.0.0.1");
    FakeNv9000 backup("127.0.0.2");
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(main.bound() && backup.bound() && display.bound());
    main.route(2, 5, 3, false);
    main.route(1, 7, 14, false);
    Unit unit;
    // Takes on physical routers are allowed from the start.
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(
        e2e::vc_variable("_SYSVAR_NV9000_PARAMETER", "tx_delay=50;user_id=7;connect_delay=5000;LevelMerge=NV,3;")));
    ASSERT_TRUE(console.send_message(dr_nv9000("NV")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NV", "005[2]", "005[2]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NV", "007[1]", "007[1]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("NV", "012[2]", "012[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("NV", "005[2]", "sv(*RE,ROC_TAKE)012[2]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1,
                                             "V('_READVAR_NV9000_TXDELAY')'/'V('_READVAR_NV9000_USERID')'/'"
                                             "V('_READVAR_NV9000_CONDELAY')'/'IF(EQ(XPT('NV::007[1]'),'NV::014[1]'),"
                                             "'14',IF(EQ(XPT('NV::007[1]'),'NV::016[1]'),'16','--'))")));
    // The connection test first, then a subscribe and a query per destination; the
    // status reply sets 007[1].
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "200 mS/7/1800 mS/14"), 60000))
        << console.received() << unit.log_tail();
    ASSERT_FALSE(main.requests().empty());
    EXPECT_EQ(main.requests().front().cmd, 0x3007u);
    EXPECT_EQ(main.requests().front().body, (FakeNv9000::Words{1, 1, 1}));
    EXPECT_EQ(main.received().substr(0, 28), FakeNv9000::message(0x3007, {1, 1, 1}, 1));
    EXPECT_TRUE(e2e::wait_for([&] {
      return got(main, 0x3005, {1, 0, 2, 5}) && got(main, 0x3007, {1, 2, 5}) && got(main, 0x3005, {1, 0, 1, 7}) &&
             got(main, 0x3007, {1, 1, 7});
    }, 20000));
    // The output control's wish leaves as the 40-byte take with the user id.
    EXPECT_TRUE(e2e::wait_for([&] { return got(main, 0x3001, {7, 1, 12, 2, 5, 0xFF00FFFF}); }, 30000))
        << unit.log_tail();
    EXPECT_EQ(main.routed(2, 5), 12u);
    // A change notice of the controller's own reaches the display.
    main.route(1, 7, 16);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "200 mS/7/1800 mS/16"), 30000))
        << console.received() << unit.log_tail();
    // The main falls silent: the connection test moves to the backup.
    main.answer(false);
    EXPECT_TRUE(e2e::wait_for([&] { return got(backup, 0x3007, {1, 1, 1}); }, 40000)) << unit.log_tail();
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

}  // namespace QMX_UNITY_ID
