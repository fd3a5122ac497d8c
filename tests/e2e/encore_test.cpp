// Grass Valley Encore routers in the real program, configured over its console as a
// user configures them: the routers STUDIO&NEWS and STUDIO&SPORT (two areas of one
// Encore port) on serial port 3 (ttyXR8, a pty played by a strict fake Encore), every
// other serial device a silent pty, and a router NET&MAIN over TCP to 127.0.0.1 (port
// 12345, as the protocol fixes), with the settings variable set by a VC message. The
// frames leave with their exact bytes, both areas share one link, the fake's frames are
// acknowledged (a bad checksum refused with its NAK), and the TCP port reaches its
// listener.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_encore.h"
#include "support/fake_udp_display.h"
#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeEncore;
using qmxtest::FakeUdpDisplay;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kEncoreDevice[] = "ttyXR8";
constexpr char kEncorePort = '3';
constexpr unsigned kModelSerial = 0x21;

// An Encore router over TCP (model 0x22) of this unit at 127.0.0.1, no backup.
std::string dr_encore_tcp(const std::string& name) {
  return std::string("DR") + "10" + "7F000001" + "00000000" + "22" + "010" + "010" + name + '\0' + '\0';
}

// The fake's answers: the session, acknowledgements of the link's set-up requests, and
// a destination status for NEWS:VTR1.
std::vector<std::string> answer(const std::string& text) {
  if (text == "RD\t") return {"KB\tE\tON\t"};
  if (text == "RC\t") return {"RA\t"};
  if (text == "BK\tE\tON\t") return {"KB\tE\tON\t"};
  if (text == "BK\tD\t") return {"ER\t00\tBK\t"};
  if (text == "QD\t") return {"ER\t00\tQD\t"};
  if (text.rfind("SB\tDS\t", 0) == 0) return {"ER\t00\tSB\t"};
  if (text == "QD\tNEWS:VTR1\t") return {"NY\tDS\tNEWS:VTR1\t1\ta\tb\tNEWS:CAM1\t00000003\te\tf"};
  if (text.rfind("QD\t", 0) == 0) return {"ER\t00\tQD\t"};
  return {};
}

std::string texts(FakeEncore& f) {
  std::string out;
  for (const std::string& t : f.texts()) out += "\n[" + t + "]";
  return out;
}

TEST(Encore, AreasShareOneSerialLinkAndTheTcpPortReachesItsListener) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeEncore encore(FakeEncore::Serial{});
    FakeEncore net("127.0.0.1", 12345);
    ASSERT_TRUE(lines.ok() && encore.ok() && net.ok());
    encore.session(5);
    encore.script(answer);
    net.script(answer);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kEncoreDevice, encore.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_ENCORE_PARAMETER", "query_all_dest=on;")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("STUDIO&NEWS", kModelSerial, kEncorePort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO&NEWS", "VTR1A", "VTR1[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO&NEWS", "VTR1B", "VTR1[2]")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("STUDIO&SPORT", kModelSerial, kEncorePort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO&SPORT", "CAMA", "CAM9[1]")));
    ASSERT_TRUE(console.send_message(dr_encore_tcp("NET&MAIN")));

    // The link's first frame: "RC" with session 0 and message 0, byte for byte.
    ASSERT_TRUE(FakeEncore::wait_until([&] { return encore.count("RC\t") >= 1; }, 60000)) << unit.log_tail();
    const std::string rc = std::string("\x01R") + std::string(10, '0') + "FFFFRC\t18\x04";
    EXPECT_EQ(encore.raw().substr(0, rc.size()), rc);
    // With "query_all_dest" on: the whole query before the walk; one walk subscribes the
    // destinations of both areas on this one link.
    ASSERT_TRUE(FakeEncore::wait_until([&] { return encore.count("SB\tDS\tSPORT:CAM9") >= 1; }, 60000))
        << texts(encore) << unit.log_tail();
    ASSERT_TRUE(FakeEncore::wait_until([&] { return encore.count("SB\tDS\tNEWS:VTR1") >= 1; }, 60000))
        << texts(encore);
    const std::vector<std::string> t = encore.texts();
    ASSERT_GE(t.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 4),
              (std::vector<std::string>{"RC\t", "BK\tE\tON\t", "BK\tD\t", "QD\t"}));
    EXPECT_EQ(encore.count("RC\t"), 1u) << texts(encore);
    // Every later frame carries the session of the answer to "RC".
    for (size_t i = 1; i < encore.headers().size(); ++i) EXPECT_EQ(encore.headers()[i].substr(0, 3), "R05") << i;
    // Each of the fake's frames was acknowledged; one with a lower-case checksum is refused.
    const size_t before = encore.raw().size();
    // (The checksum of this one, 9D, has a letter.)
    ASSERT_TRUE(encore.send(FakeEncore::frame("RA\tx", 5, 0, 0, true)));
    EXPECT_TRUE(FakeEncore::wait_until([&] {
      return encore.raw().find(std::string("\x15" "75\x04"), before) != std::string::npos;
    }, 10000)) << texts(encore);
    EXPECT_GE(encore.answers().size(), 4u);
    EXPECT_EQ(encore.answers()[0], "ACK");

    // The TCP port probes its listener, then starts the same way.
    ASSERT_TRUE(FakeEncore::wait_until([&] { return net.count("RC\t") >= 1; }, 60000)) << texts(net);
    EXPECT_EQ(net.texts()[0], "RD\t");
    EXPECT_GE(net.connections(), 1);

    EXPECT_EQ(encore.protocol_errors(), 0) << encore.last_error();
    EXPECT_EQ(net.protocol_errors(), 0) << net.last_error();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The port task's work in the real program: the serial port of STUDIO&NEWS (outputs
// VTR1[1], VTR1[2], input CAM3[2]) and STUDIO (MON[1]) subscribes and queries each
// destination once, the Encore's destination status sets both levels of VTR1 (shown by
// a TSL 5.0 display), and an output control wanting CAM3[2] on VTR1[2] leaves as a
// framed take; then the same take over TCP to a listener on 127.0.0.1:12345.
TEST(Encore, StatusRepliesSetCrosspointsAndOutputControlTakesLeaveFramed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeEncore encore(FakeEncore::Serial{});
    FakeEncore net("127.0.0.1", 12345);
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && encore.ok() && net.ok() && display.bound());
    encore.session(5);
    encore.script(answer);
    net.script(answer);

    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kEncoreDevice, encore.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("STUDIO&NEWS", kModelSerial, kEncorePort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO&NEWS", "VTR1A", "VTR1[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO&NEWS", "VTR1B", "VTR1[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("STUDIO&NEWS", "CAM3B", "CAM3[2]")));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("STUDIO", kModelSerial, kEncorePort, 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("STUDIO", "MONA", "MON[1]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(
        1, "IF(EQ(XPT('STUDIO&NEWS::VTR1[1]'),'STUDIO&NEWS::CAM1[1]'),"
           "IF(EQ(XPT('STUDIO&NEWS::VTR1[2]'),'STUDIO&NEWS::CAM1[2]'),AC(1)AC(1)'BOTH',AC(2)AC(2)'ONE'),"
           "AC(3)AC(3)'NONE')")));

    // The start-up and the walk, framed with the session of the answer to "RC".
    ASSERT_TRUE(FakeEncore::wait_until([&] { return encore.count("QD\t:MON\t") >= 1; }, 60000))
        << texts(encore) << unit.log_tail();
    const std::vector<std::string> t = encore.texts();
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(t.begin(), t.begin() + 6),
              (std::vector<std::string>{"RC\t", "BK\tE\tON\t", "SB\tDS\tNEWS:VTR1", "QD\tNEWS:VTR1\t",
                                        "SB\tDS\t:MON", "QD\t:MON\t"}));
    EXPECT_EQ(encore.count("SB\tDS\tNEWS:VTR1"), 1u) << texts(encore);
    // The destination status of NEWS:VTR1 set both of its levels.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "AC(1)AC(1)BOTH"), 60000))
        << console.received() << texts(encore);

    // The output control's wish leaves as a take on the line.
    const std::string take = "TA\t\tNEWS:VTR1\t1\tNEWS:CAM3\t00000002\t";
    ASSERT_TRUE(console.send_message(e2e::oc_control("STUDIO&NEWS", "VTR1[2]", "sv(*RE,ROC_TAKE)CAM3[2]")));
    EXPECT_TRUE(FakeEncore::wait_until([&] { return encore.count(take) >= 1; }, 60000)) << texts(encore);
    // (The fake checked its frame: header, session 05, checksum.)
    const std::vector<std::string> after_take = encore.texts();
    for (size_t i = 0; i < after_take.size(); ++i)
      if (after_take[i] == take) {
        EXPECT_EQ(encore.headers()[i].substr(0, 3), "R05");
      }

    // The same over TCP.
    ASSERT_TRUE(console.send_message(dr_encore_tcp("NET&NEWS")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NET&NEWS", "VTR1A", "VTR1[1]")));
    ASSERT_TRUE(console.send_message(e2e::ro_output("NET&NEWS", "VTR1B", "VTR1[2]")));
    ASSERT_TRUE(console.send_message(e2e::ri_input("NET&NEWS", "CAM3B", "CAM3[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("NET&NEWS", "VTR1[2]", "sv(*RE,ROC_TAKE)CAM3[2]")));
    EXPECT_TRUE(FakeEncore::wait_until([&] { return net.count(take) >= 1; }, 60000)) << texts(net);
    EXPECT_EQ(net.texts().empty() ? "" : net.texts()[0], "RD\t");

    EXPECT_EQ(encore.protocol_errors(), 0) << encore.last_error();
    EXPECT_EQ(net.protocol_errors(), 0) << net.last_error();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
