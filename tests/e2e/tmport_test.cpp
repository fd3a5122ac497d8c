// A client-side display application on the TM port (10013), through the real program:
// it registers as client 5; the user configures a router of model 0 and a QMXTM status
// device of client 5 whose expression reads the router's output, over the console. A
// crosspoint request "DO" on the External Interface Port changes that output, and the
// TM client's status query is answered with the device's new report. Crosspoint
// queries and sets and a configuration message behind a "ZMSG" prefix are served on
// the TM connection.
#include <gtest/gtest.h>

#include <thread>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/extport_client.h"
#include "support/fake_videohub.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::dr_model0;
using e2e::RawClient;
using e2e::Unit;

const std::string ETX(1, '\x03');
const std::string NUL(1, '\0');

// A QMXTM status device at `address` (its first digit is the client id).
std::string sd_qmxtm(const std::string& address, const std::string& name) {
  return std::string("SD") + "10" + address + NUL + "Z" + "00" + "10" + name + NUL;
}
std::string crosspoint(const std::string& prefix, const std::string& output, const std::string& input,
                       const std::string& router = "VID") {
  return prefix + (input.empty() ? "000" : "001") + router + NUL + output + NUL + (input.empty() ? "" : input + NUL) +
         ETX;
}

// The device's status query until `text` arrives.
bool query_until(RawClient& tm, const std::string& text) { return e2e::asked_until(tm, "SQ105001" + ETX, text); }

TEST(TmPort, ClientGetsStatusReportsAndCrosspoints) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    RawClient tm(10013);
    ASSERT_TRUE(tm.connect()) << unit.log_tail();
    ASSERT_TRUE(tm.send("ZZREG15" + ETX));
    EXPECT_TRUE(e2e::pinged_until_answered(tm)) << tm.received() << unit.log_tail();

    ASSERT_TRUE(console.send_message(dr_model0("VID")));
    ASSERT_TRUE(console.send_message(sd_qmxtm("5001", "TM1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc_at("5001", "IF(EQ(XPT('VID::001[1]'),'VID::002[1]'),AC(1)AC(1)'TM IN2',AC(2)AC(2)'TM IN1')")));
    // The crosspoint request below needs the router: the unit has made it (VID itself:
    // the unit makes a predefined router of its own at start-up, logged the same way).
    ASSERT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Router create 10000000000000000000010010VID") != std::string::npos; }, 60000))
        << unit.log_tail();

    RawClient ext(10002);
    ASSERT_TRUE(ext.connect()) << unit.log_tail();
    ASSERT_TRUE(ext.send("DO001VID" + NUL + "001[1]" + NUL + "002[1]" + NUL + ETX));
    // A status query evaluates the device and answers with its report (asked again
    // until the request on the other connection has been applied).
    EXPECT_TRUE(query_until(tm, "TM IN2" + NUL + ETX)) << tm.received() << unit.log_tail();
    const size_t sr = tm.received().find("SR");
    ASSERT_NE(sr, std::string::npos) << tm.received();
    EXPECT_LT(sr, tm.received().find("TM IN2"));

    // A crosspoint query answers with the output's inputs; a missing output with nothing.
    ASSERT_TRUE(tm.send(crosspoint("ZQXD", "001[1]", "")));
    EXPECT_TRUE(tm.receives("ZRXD001VID" + NUL + "001[1]" + NUL + "002[1]" + NUL + ETX)) << tm.received();
    ASSERT_TRUE(tm.send(crosspoint("ZQXD", "NOPE", "")));
    // A crosspoint set answers with the output's state (a router of model 0 takes
    // its crosspoints from "DO" requests only, so the state stays).
    ASSERT_TRUE(tm.send(crosspoint("ZCXD", "001[1]", "003[1]")));
    EXPECT_TRUE(tm.receives("ZRXD001VID" + NUL + "001[1]" + NUL + "002[1]" + NUL + ETX, 10000, 2)) << tm.received();
    EXPECT_EQ(e2e::count_of(tm.received(), "ZRXD"), 2u) << tm.received();
    // The device follows a new crosspoint.
    ASSERT_TRUE(ext.send("DO001VID" + NUL + "001[1]" + NUL + "003[1]" + NUL + ETX));
    EXPECT_TRUE(query_until(tm, "TM IN1" + NUL + ETX)) << tm.received() << unit.log_tail();
    // A "ZMSG" prefix carries a configuration message, applied at once.
    ASSERT_TRUE(tm.send("ZMSG0001" + dr_model0("TMR") + ETX));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("Router create 10000000000000000000010010TMR") !=
                                           std::string::npos; }, 10000)) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

// A video hub router: every change the hub reports reaches the TM client as the
// device's "SR" report without any query; a "ZCXD" sets the output as the unit sees
// it, which the answer, a later "ZQXD" and the device's unasked report show.
TEST(TmPort, HubChangesReachTheClientUnaskedAndZcxdSetsTheOutput) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeVideoHub hub("127.0.0.1", 16, 16);
    ASSERT_TRUE(hub.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", 16, 16, hub.port())));
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    RawClient tm(10013);
    ASSERT_TRUE(tm.connect()) << unit.log_tail();
    ASSERT_TRUE(tm.send("ZZREG15" + ETX));
    ASSERT_TRUE(e2e::pinged_until_answered(tm)) << tm.received() << unit.log_tail();

    ASSERT_TRUE(console.send_message(sd_qmxtm("5001", "TM1")));
    ASSERT_TRUE(console.send_message(
        e2e::sc_at("5001", "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)'TM IN2',AC(2)AC(2)'TM IN1')")));
    const std::string in1 = "TM IN1" + NUL + ETX;
    const std::string in2 = "TM IN2" + NUL + ETX;
    // The device's first result reaches the client unasked.
    ASSERT_TRUE(tm.receives(in1, 10000)) << tm.received() << unit.log_tail();

    // The hub switches output 1 to input 2 on its own: the client is told, unasked.
    ASSERT_TRUE(hub.route(0, 1));
    EXPECT_TRUE(tm.receives(in2, 10000)) << tm.received() << unit.log_tail();
    const size_t sr = tm.received().rfind("SR");
    ASSERT_NE(sr, std::string::npos) << tm.received();
    EXPECT_LT(sr, tm.received().rfind(in2));
    EXPECT_EQ(tm.received().find("SQ"), std::string::npos);

    // The hub reports input 3 and then input 2 again (the unit now knows input 3):
    // each change reaches the client unasked.
    ASSERT_TRUE(hub.route(0, 2));
    EXPECT_TRUE(tm.receives(in1, 10000, 2)) << tm.received() << unit.log_tail();
    ASSERT_TRUE(hub.route(0, 1));
    EXPECT_TRUE(tm.receives(in2, 10000, 2)) << tm.received() << unit.log_tail();
    // "ZCXD" adds input 3 to output 1's set as the unit sees the hub (the port's set is a
    // mixing update): the answer and a later query end with it, and the device's new
    // result reaches the client unasked. The driver asks the hub for its routing from
    // time to time, and the hub's answer sets output 1 back as the hub has it (input 2,
    // the client told so): an attempt during which the hub was asked is made again.
    const std::string with3 = "003[1]" + NUL + ETX;
    bool shown = false;
    for (int attempt = 0; attempt < 5 && !shown; ++attempt) {
      const int requests = hub.routing_requests();
      const size_t answers = e2e::count_of(tm.received(), with3);
      const size_t results = e2e::count_of(tm.received(), in1);
      ASSERT_TRUE(tm.send(crosspoint("ZCXD", "001[1]", "003[1]", "VH")));
      const bool set = tm.receives(with3, 10000, answers + 1);
      const bool told = tm.receives(in1, 10000, results + 1);
      ASSERT_TRUE(tm.send(crosspoint("ZQXD", "001[1]", "", "VH")));
      const bool queried = tm.receives(with3, 10000, answers + 2);
      if (hub.routing_requests() != requests) continue;
      EXPECT_TRUE(set) << tm.received();
      EXPECT_TRUE(told) << tm.received() << unit.log_tail();
      EXPECT_TRUE(queried) << tm.received();
      shown = true;
    }
    EXPECT_TRUE(shown) << "the hub was asked for its routing during every attempt: " << tm.received();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
