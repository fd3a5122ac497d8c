// The Quartz protocol routers through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given, by messages on its console, a QUARTZE (EQX) router at
// 127.0.0.2 and a QUARTZ router on serial port 3 (ttyXR8, a pty), their port parameter,
// and output control of one output of each. A strict fake EQX listens on
// 127.0.0.2:4843, a strict fake Quartz router plays the pty's far end. Checked both ways
// on the wire: the ".I" status and ".RS" name polls go out, the routers' answers and
// updates change the router outputs (seen through output control following them), and
// the takes arrive as ".S<level><output>,<input>" CR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_eqx.h"
#include "support/fake_quartz.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kEqxModel = 53;
constexpr unsigned kQuartzModel = 25;
// The unit's serial device table, resolved under its root folder; the Quartz router is
// on logical port 3, ttyXR8.
const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};

template <typename Router>
bool took(Router& router, char level, int output, int input, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.level == level && t.output == output && t.input == input) return true;
    return false;
  }, ms);
}

template <typename Router>
bool asked(Router& router, const std::string& request, long ms) {
  return e2e::wait_for([&] {
    const std::vector<std::string> r = router.requests();
    return std::find(r.begin(), r.end(), request) != r.end();
  }, ms);
}

// EQX: output 003[V] follows the source of 002[V]; the router starts with 002[V] on
// input 5 and 003[V] on input 1. The polls read them and 003[V] is taken to 5; the
// router's own change of 002[V] to 9, sent as an update line, is followed by the take of
// 003[V] to 9. Quartz serial: output 3[A] follows 2[A] (2[A] on 4, 3[A] on 1); after the
// name scan of inputs 1 to 3 the polls read them and 3[A] is taken to 4.
TEST(QuartzRouters, EqxAndSerialPollsUpdatesAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    qmxtest::FakeQuartz serial;
    qmxtest::FakeEqx eqx("127.0.0.2");
    ASSERT_TRUE(lines.ok() && serial.ok() && eqx.bound());
    eqx.preset('V', 2, 5);
    eqx.preset('V', 3, 1);
    serial.preset('A', 2, 4);
    serial.preset('A', 3, 1);
    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{"ttyXR8", serial.slave_path()}}));
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kEqxModel, "EQ", "7F000002", 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("EQ", "003[V]", "sv(*RE,ROC_TAKE)XPT('EQ::002[V]')")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("QS", kQuartzModel, '3', 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "3,QUARTZ:MAXINP=3;")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("QS", "3[A]", "sv(*RE,ROC_TAKE)XPT('QS::2[A]')")));
    ASSERT_TRUE(e2e::wait_for([&] { return eqx.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(asked(eqx, ".IV2", 30000)) << eqx.received() << unit.log_tail();
    EXPECT_TRUE(asked(eqx, ".IV3", 30000)) << eqx.received();
    EXPECT_TRUE(asked(eqx, ".RS5", 30000)) << eqx.received();
    EXPECT_TRUE(took(eqx, 'V', 3, 5, 30000)) << eqx.received() << unit.log_tail();
    EXPECT_EQ(5, eqx.source('V', 3));
    eqx.route('V', 2, 9);
    EXPECT_TRUE(took(eqx, 'V', 3, 9, 20000)) << eqx.received() << unit.log_tail();
    EXPECT_NE(std::string::npos, eqx.received().find(".SV3,9\r")) << eqx.received();
    EXPECT_EQ(0, eqx.protocol_errors()) << eqx.received();
    EXPECT_EQ(1, eqx.connections()) << unit.log_tail();

    EXPECT_TRUE(asked(serial, ".RS3", 30000)) << serial.peer().received() << unit.log_tail();
    EXPECT_TRUE(asked(serial, ".IA2", 30000)) << serial.peer().received() << unit.log_tail();
    EXPECT_TRUE(took(serial, 'A', 3, 4, 30000)) << serial.peer().received() << unit.log_tail();
    EXPECT_NE(std::string::npos, serial.peer().received().find(".SA3,4\r")) << serial.peer().received();
    EXPECT_EQ(0, serial.protocol_errors()) << serial.peer().received();
    const std::vector<std::string> q = serial.requests();
    EXPECT_EQ(q.end(), std::find(q.begin(), q.end(), ".RS4")) << serial.peer().received();  // MAXINP=3 held
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
