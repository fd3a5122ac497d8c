// Outside applications on the External Interface Port, through the real program: raw
// TCP clients on the plain port 10002 and the registration ports 10012 and 10014,
// checking the bytes both ways. A router of model 0 is given on port 10002 and a
// TSL 5.0 display with an expression reading its output over the console; a crosspoint
// request "DO" on port 10002 then changes what the console is told of the display.
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/extport_client.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::dr_model0;
using e2e::RawClient;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;

const std::string ETX(1, '\x03');
const std::string NUL(1, '\0');
const std::string PONG = "ZPING" + ETX;
const std::string OPENED = "ZZERROR0" + NUL + ETX;
const std::string FULL = "ZZERROR1" + NUL + ETX;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST(ExtPort, PlainPortRepliesEscapesConfigurationAndCrosspoints) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(display.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    RawClient a(10002);
    ASSERT_TRUE(a.connect()) << unit.log_tail();
    // Only "ZPING1" is answered.
    ASSERT_TRUE(a.send("ZPING0" + ETX + "ZPING" + ETX + "ZPINGx" + ETX + "ZPING1" + ETX));
    EXPECT_TRUE(a.receives(PONG)) << unit.log_tail();
    pause_ms(500);
    EXPECT_EQ(a.received(), PONG);
    // An escaped byte is decoded, also when a read ends after its "\5".
    ASSERT_TRUE(a.send("\\5"));
    pause_ms(400);
    ASSERT_TRUE(a.send("APING1" + ETX));
    EXPECT_TRUE(a.receives(PONG, 10000, 2)) << a.received();
    // The version exchange answers with the unit's own version and capability.
    ASSERT_TRUE(a.send("ZCONV:5;ABCDE" + ETX));
    EXPECT_TRUE(a.receives("ZQMXV:102;3000" + ETX)) << a.received();

    // A configuration message on the plain port is applied at once (the crosspoint
    // requests below need its router).
    ASSERT_TRUE(a.send(dr_model0("VID") + ETX));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Router create 10000000000000000000010010VID") !=
                                           std::string::npos; }, 15000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc(1, "IF(EQ(XPT('VID::001[1]'),'VID::002[1]'),AC(1)AC(1)'D1 IN2',AC(2)AC(2)'D1 IN1')")));
    pause_ms(1000);
    // A crosspoint request on the plain port sets the router; the display follows.
    ASSERT_TRUE(a.send("DO001VID" + NUL + "001[1]" + NUL + "002[1]" + NUL + ETX));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)D1 IN2"), 20000))
        << console.received() << unit.log_tail();
    ASSERT_TRUE(a.send("DO001VID" + NUL + "001[1]" + NUL + "003[1]" + NUL + ETX));
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(2)AC(2)D1 IN1"), 20000))
        << console.received() << unit.log_tail();

    // A second connection to the plain port takes it over and the first is closed.
    RawClient b(10002);
    ASSERT_TRUE(b.connect());
    ASSERT_TRUE(b.send("ZPING1" + ETX));
    EXPECT_TRUE(b.receives(PONG)) << unit.log_tail();
    EXPECT_TRUE(a.closed_by_unit(5000));
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(ExtPort, RegistrationPortsBindClientsToSixteenSlots) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    // "ZZOPEN" takes a slot; the connection is then served.
    RawClient open(10012);
    ASSERT_TRUE(open.connect());
    ASSERT_TRUE(open.send("ZZOPEN" + ETX));
    EXPECT_TRUE(open.receives(OPENED)) << unit.log_tail();
    ASSERT_TRUE(open.send("ZPING1" + ETX));
    EXPECT_TRUE(open.receives(PONG)) << open.received();

    // Client id 0, "WE" and anything else close the connection.
    for (const std::string& refused : {std::string("ZZREG10"), std::string("WE00"), std::string("ZPING1")}) {
      RawClient c(10014);
      ASSERT_TRUE(c.connect());
      ASSERT_TRUE(c.send(refused + ETX));
      EXPECT_TRUE(c.closed_by_unit(5000)) << refused;
      EXPECT_EQ(c.received(), "") << refused;
    }

    // A registered client that registers again moves to its new connection at once.
    RawClient first(10014);
    ASSERT_TRUE(first.connect());
    ASSERT_TRUE(first.send("ZZREG17" + ETX));
    pause_ms(300);
    ASSERT_TRUE(first.send("ZPING1" + ETX));
    EXPECT_TRUE(first.receives(PONG)) << unit.log_tail();
    RawClient again(10014);
    ASSERT_TRUE(again.connect());
    ASSERT_TRUE(again.send("ZZREG17" + ETX));
    EXPECT_TRUE(first.closed_by_unit(3000));
    ASSERT_TRUE(again.send("ZPING1" + ETX));
    EXPECT_TRUE(again.receives(PONG)) << unit.log_tail();
    // A configuration message of the console's second connection is applied.
    ASSERT_TRUE(again.send(dr_model0("CON2") + ETX));
    EXPECT_TRUE(unit.file_holds("DR", "CON2", 15000)) << unit.log_tail();
    // Unregistering closes that connection.
    RawClient leave(10012);
    ASSERT_TRUE(leave.connect());
    ASSERT_TRUE(leave.send("ZZREG07" + ETX));
    EXPECT_TRUE(leave.closed_by_unit(5000));

    // Two slots serve connections: fourteen more open, the next is refused and closed.
    std::vector<std::unique_ptr<RawClient>> more;
    int opened = 0;
    for (int i = 0; i < 15; ++i) {
      more.push_back(std::make_unique<RawClient>(10012));
      RawClient& c = *more.back();
      ASSERT_TRUE(c.connect());
      ASSERT_TRUE(c.send("ZZOPEN" + ETX));
      if (i < 14) {
        EXPECT_TRUE(c.receives(OPENED)) << i << unit.log_tail();
        ++opened;
      } else {
        EXPECT_TRUE(c.receives(FULL)) << c.received();
        EXPECT_TRUE(c.closed_by_unit(5000));
      }
    }
    EXPECT_EQ(opened, 14);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
