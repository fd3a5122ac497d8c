// SMS-7000 routers of the indexed dialect in the real program, configured over its
// console: one on serial port 2 (model SMS7NDXA; its device a pty, every other tty
// device of the unit's table a pty too) and one over TCP at 127.0.0.1 (SMS7NDXE, port
// 12345), each with outputs 005[1], 010[1], 010[2], an input 003[2] and an output
// control that wants 003[2] on 010[2], and a display that shows a crosspoint and a
// label of each. Strict fake routers play the peers: the start-up requests and "QJ"
// polls arrive framed with their checksums, the routers' flag word brings the name
// requests and its confirmation, the "JQ" replies set the crosspoints and the "NQ"
// replies the labels the display shows, the output controls' wishes leave as framed
// "TJ" takes by index, and a reply of no handled kind resets the TCP link only.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "support/fake_sms7ndx.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSms7000;
using qmxtest::FakeSms7ndx;

// An indexed SMS-7000 router on serial port `port` (model 61 = 0x3D), 32 inputs and
// outputs, no addresses, no format.
std::string dr_sms7ndxa(char port, const std::string& name) {
  return std::string("DR") + "1" + port + "00000000" + "00000000" + "3D" + "020" + "020" + name + '\0' + '\0';
}
// One over TCP (model 62 = 0x3E) of this unit (interface 1, port 0) at 127.0.0.1
// without a backup.
std::string dr_sms7ndxe(const std::string& name) {
  return std::string("DR") + "10" + "7F000001" + "00000000" + "3E" + "020" + "020" + name + '\0' + '\0';
}
const char* const kOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4", "ttyXR5",
                                     "ttyXR6", "ttyXR7", "ttyXR8", "ttyXR10", "ttyXR14", "ttyXR15"};

std::string ro_output(const std::string& router, const std::string& device) {
  return std::string("RO") + router + '\0' + device + '\0' + device + '\0' + "10";
}
std::string ri_input(const std::string& router, const std::string& device) {
  return std::string("RI") + router + '\0' + device + '\0' + device + '\0';
}
// The display's part for one router: "8" when 005[1] shows 008[1] ("x" otherwise),
// then the short labels of 005[1] and 008[1].
std::string shows(const std::string& router) {
  return "IF(EQ(XPT('" + router + "::005[1]'),'" + router + "::008[1]'),'8','x')S('" + router + "::005[1]',2)S('" +
         router + "::008[1]',2)";
}
// A router's state: 005 <- 008 on level 1, 010 <- 012 on levels 1 and 2, names of
// destination 005 and source 008, and the flags asking for both name lists.
void seed(FakeSms7ndx& router, const std::string& label) {
  router.route(4, 7, 0x1);
  router.route(9, 11, 0x3);
  router.destination_name(4, label, 0x1);
  router.source_name(7, "SRC 8", 0x1);
  router.raise_flags(0x14);
}

TEST(Sms7ndx, SerialAndTcpPollNamesReportAndTakeByIndex) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeSms7ndx serial(FakeSms7000::Serial{});
    FakeSms7ndx tcp("127.0.0.1", 12345);
    e2e::OtherSerialLines others(kOtherDevices);
    qmxtest::FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(serial.line().bound() && tcp.line().bound() && others.ok() && display.bound());
    seed(serial, "CAM A");
    seed(tcp, "CAM E");
    Unit unit("serial_enable=on\n");
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others, {{"ttyXR9", serial.line().slave_path()}}));

    for (const auto& [dr, name] : {std::pair{dr_sms7ndxa('2', "NA"), "NA"}, std::pair{dr_sms7ndxe("NE"), "NE"}}) {
      ASSERT_TRUE(console.send_message(dr));
      for (const char* o : {"005[1]", "010[1]", "010[2]"}) ASSERT_TRUE(console.send_message(ro_output(name, o)));
      ASSERT_TRUE(console.send_message(ri_input(name, "003[2]")));
    }
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, display.port(), "D1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, shows("NA") + "|" + shows("NE"))));
    ASSERT_TRUE(console.send_message(e2e::oc_control("NA", "010[2]", "sv(*RE,ROC_TAKE)003[2]")));
    ASSERT_TRUE(console.send_message(e2e::oc_control("NE", "010[2]", "sv(*RE,ROC_TAKE)003[2]")));

    // The serial router: 9600/8/n/1, the start-up requests, then "QJ" polls, each
    // frame with its checksum and acknowledged both ways.
    ASSERT_TRUE(e2e::wait_for([&] { return serial.line().count("QJ\t") >= 2; }, 30000)) << unit.log_tail();
    const std::vector<std::string> sm = serial.line().messages();
    EXPECT_EQ(std::vector<std::string>(sm.begin(), sm.begin() + 4),
              (std::vector<std::string>{"BK\tE\tON\t", "BK\tI\t0\t", "BK\tD\t", "QJ\t"}));
    EXPECT_NE(serial.line().raw().find(std::string("\x01\x4E\x30\x51\x4A\x09\x44\x45\x04", 9)), std::string::npos);
    termios line{};
    ASSERT_TRUE(serial.line().slave_settings(&line));
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));

    // The TCP router: the link probe, then the start-up requests of the TCP build.
    ASSERT_TRUE(e2e::wait_for([&] { return tcp.line().count("QJ\t") >= 1; }, 30000)) << unit.log_tail();
    const std::vector<std::string> tm = tcp.line().messages();
    ASSERT_GE(tm.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(tm.begin(), tm.begin() + 5),
              (std::vector<std::string>{"BK\tE\tON\t", "BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QJ\t"}));
    EXPECT_EQ(tcp.line().raw().find(FakeSms7000::frame("BK\tE\tON\t")), 0u);

    // The flag word asks for both name lists and is confirmed; the "JQ" replies set
    // the crosspoints and the "NQ" replies the labels the display shows.
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "8CAM ASRC 8|8CAM ESRC 8"), 60000))
        << console.received() << unit.log_tail();
    for (FakeSms7ndx* f : {&serial, &tcp}) {
      EXPECT_GE(f->line().count("QN\tID\t"), 1u);
      // A source the unit did not know yet may put the source names off by 30 polls.
      EXPECT_TRUE(e2e::wait_for([&] { return f->line().count("QN\tIS\t") >= 1; }, 30000)) << f->line().raw();
      EXPECT_TRUE(e2e::wait_for([&] { return !f->confirmations().empty(); }, 30000)) << f->line().raw();
      EXPECT_EQ(f->confirmations(), std::vector<std::string>{"0014"});
    }

    // The output controls' wishes leave as framed takes by index, and the routers
    // carry them out.
    const std::string take = "TJ\t0009\t1\t0002\t00000002";
    for (FakeSms7ndx* f : {&serial, &tcp}) {
      EXPECT_TRUE(e2e::wait_for([&] { return f->line().count(take) >= 1; }, 30000)) << f->line().raw();
      EXPECT_NE(f->line().raw().find(FakeSms7000::frame(take)), std::string::npos);
      EXPECT_EQ(f->routed(9).source, 2u);
      EXPECT_EQ(f->line().protocol_errors(), 0) << f->line().last_error();
    }
    // A change at a router reaches the display on a later poll.
    serial.route(4, 5, 0x1);
    EXPECT_TRUE(console.receives(e2e::sr_report(1, "D1", "xCAM ASRC 8|8CAM ESRC 8"), 30000)) << console.received();
    // A reply of no handled kind: the serial link goes on polling, the TCP link is
    // reset (a new probe and start-up).
    serial.line().send_frame("XX\t");
    tcp.line().send_frame("XX\t");
    EXPECT_TRUE(e2e::wait_for([&] { return tcp.line().count("BK\tI\t15\t") >= 2; }, 30000)) << tcp.line().raw();
    const size_t polls = serial.line().count("QJ\t");
    EXPECT_TRUE(e2e::wait_for([&] { return serial.line().count("QJ\t") >= polls + 10; }, 30000));
    EXPECT_EQ(serial.line().count("BK\tI\t0\t"), 1u);
    EXPECT_TRUE(serial.line().naks_received().empty());
    EXPECT_GE(serial.line().acks_received(), 4);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
