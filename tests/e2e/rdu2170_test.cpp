// RDU-2170 displays in the real program, configured over its console as a user
// configures them: two sections on serial port 3 (ttyXR8), "AB" section 2 with a plain
// expression and "CD" section 1 whose expression defines a box through its command
// variable. The line stays silent for the 10 s start-up wait after the last set-up;
// then it carries the ID reset, each display's ID with the ID the unit assigned, the
// intensity broadcast once, and both contents; the box goes out in its ID form after
// the display's first content. A replaced expression brings its new message, the
// show-address switch of an XD record shows the unit and section and goes back, a
// deleted display gets its zero ID. Every byte is read by the strict reader.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_serial_line.h"
#include "support/rdu_lang_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSerialLines;

const char* const kRdu2170OtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                            "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};

std::string rdu2170_e2e_delete(char port, const std::string& address, const std::string& type,
                               const std::string& name) {
  return std::string("SD") + "1" + port + address + '\0' + type + "00" + "00" + name + '\0' + "00";
}

std::string rdu2170_e2e_direct(char port, const std::string& address, const std::string& text) {
  return std::string("XD") + "1" + port + address + '\0' + text + '\0';
}

std::string rdu2170_e2e_hex2(unsigned v) {
  char s[8];
  std::snprintf(s, sizeof s, "%02X", v);
  return s;
}

TEST(Rdu2170, IdsBoxContentShowAddressAndZeroIdOnTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines others(kRdu2170OtherDevices);
    FakeSerialLines lines(1);
    ASSERT_TRUE(others.ok() && lines.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others, {{"ttyXR8", lines.slave_path(0)}}));

    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "ABA2", "I", "00", "R2AB")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "ABA2", "'CAM 1'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "CDA1", "I", "00", "R2CD")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "CDA1", "SV(*DE,'T;5;10')AC(3)'VTR'")));
    const auto set_up = e2e::Clock::now();
    const auto wire = [&lines] {
      const std::vector<uint8_t> b = lines.bytes(0);
      return std::string(b.begin(), b.end());
    };
    // The stream must stay in the language (an escape still arriving may cut it).
    const auto in_grammar = [](const std::string& s) {
      const rdulang::Decoded d = rdulang::decode(s, false);
      return d.ok() || d.cut;
    };

    // The start-up wait: nothing for 10 s after the last set-up.
    e2e::wait_for([&] { return !wire().empty(); }, 30000);
    const long first_byte = e2e::ms_since(set_up);
    EXPECT_GE(first_byte, 9000) << "the start-up wait was cut short";
    printf("first byte %.1f s after the last set-up\n", static_cast<double>(first_byte) / 1000.0);

    const std::string reset = "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W";
    const std::regex ab_id_re("%2UAB%([0-9]+)N%-\\1N%112W%-112W");
    const std::regex cd_id_re("%2UCD%([0-9]+)N%-\\1N%111W%-111W");
    std::smatch m;
    std::string ab_id, cd_id;
    e2e::wait_for([&] {
      const std::string s = wire();
      if (!in_grammar(s)) return true;
      std::smatch a, c;
      if (!std::regex_search(s, a, ab_id_re) || !std::regex_search(s, c, cd_id_re)) return false;
      return s.find("%" + std::string(a[1]) + "D") != std::string::npos &&
             s.find("%" + std::string(c[1]) + "D") != std::string::npos && s.find("%21N%-21N%242W%-242W") != std::string::npos;
    }, 20000);
    std::string s = wire();
    ASSERT_TRUE(in_grammar(s)) << rdulang::show(s);
    EXPECT_EQ(s.rfind(reset, 0), 0u) << rdulang::show(s.substr(0, 200));
    EXPECT_EQ(s.find(reset, 1), std::string::npos);
    ASSERT_TRUE(std::regex_search(s, m, ab_id_re)) << rdulang::show(s);
    ab_id = m[1];
    ASSERT_TRUE(std::regex_search(s, m, cd_id_re)) << rdulang::show(s);
    cd_id = m[1];
    EXPECT_NE(ab_id, "0");
    EXPECT_NE(cd_id, "0");
    // One intensity broadcast, then the contents with the unit's intensity.
    std::smatch g;
    ASSERT_TRUE(std::regex_search(s, g, std::regex("%D%([0-9]+)I"))) << rdulang::show(s);
    const std::string intensity = g[1];
    EXPECT_EQ(std::regex_search(s.substr(static_cast<size_t>(g.position(0)) + g.length(0)), std::regex("%D%[0-9]+I")),
              false);
    const std::string ab_content = "%" + ab_id + "D%" + intensity + "I%1S%170CCAM 1%Z";
    const std::string cd_content = "%" + cd_id + "D%" + intensity + "I%1S%3CVTR%Z";
    e2e::wait_for([&] {
      const std::string w = wire();
      return w.find(ab_content) != std::string::npos && w.find(cd_content) != std::string::npos;
    }, 10000);
    s = wire();
    const size_t ab_at = s.find(ab_content), cd_at = s.find(cd_content);
    ASSERT_NE(ab_at, std::string::npos) << rdulang::show(s);
    ASSERT_NE(cd_at, std::string::npos) << rdulang::show(s);
    // The box: section 1, 0x30, the ID, start 04, top 00, end 0D, bottom 07, FF; after
    // the display's first content.
    const std::string box = "%2UCD%8N%-8N%241W%-241W01" + std::string("30") +
                            rdu2170_e2e_hex2(static_cast<unsigned>(std::stoul(cd_id))) + "04000D07FF%21N%-21N%242W%-242W";
    const size_t box_at = s.find(box);
    ASSERT_NE(box_at, std::string::npos) << rdulang::show(s);
    EXPECT_GT(box_at, cd_at);
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "ABA2", "R2AB", "CAM 1"), 10000));

    // A replaced expression: its new message within about 1.5 s.
    size_t mark = wire().size();
    const auto replaced = e2e::Clock::now();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "ABA2", "AC(5)'CAM 9'")));
    const std::string ab_new = "%" + ab_id + "D%" + intensity + "I%1S%5CCAM 9%Z";
    e2e::wait_for([&] { return wire().find(ab_new, mark) != std::string::npos; }, 10000);
    const long took = e2e::ms_since(replaced);
    ASSERT_NE(wire().find(ab_new, mark), std::string::npos) << rdulang::show(wire().substr(mark));
    EXPECT_LE(took, 3000);
    printf("replaced expression on the line after %.2f s\n", static_cast<double>(took) / 1000.0);
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "ABA2", "R2AB", "AC(5)CAM 9"), 10000));

    // Show-address mode and back.
    mark = wire().size();
    ASSERT_TRUE(console.send_message(rdu2170_e2e_direct('3', "ABA2", "***SSN1")));
    const std::string ab_address = "%" + ab_id + "D%" + intensity + "I%1SABA%Z";
    e2e::wait_for([&] { return wire().find(ab_address, mark) != std::string::npos; }, 10000);
    ASSERT_NE(wire().find(ab_address, mark), std::string::npos) << rdulang::show(wire().substr(mark));
    mark = wire().size();
    ASSERT_TRUE(console.send_message(rdu2170_e2e_direct('3', "ABA2", "***SSN0")));
    e2e::wait_for([&] { return wire().find(ab_new, mark) != std::string::npos; }, 10000);
    ASSERT_NE(wire().find(ab_new, mark), std::string::npos) << rdulang::show(wire().substr(mark));

    // "CD" deleted: its zero ID.
    mark = wire().size();
    ASSERT_TRUE(console.send_message(rdu2170_e2e_delete('3', "CDA1", "I", "R2CD")));
    const std::string zero = "%2UCD%0N%-0N%111W%-111W";
    e2e::wait_for([&] { return wire().find(zero, mark) != std::string::npos; }, 10000);
    s = wire();
    EXPECT_NE(s.find(zero, mark), std::string::npos) << rdulang::show(s.substr(mark));
    EXPECT_TRUE(in_grammar(s));

    // 38400 baud and two stop bits on the line (a pty keeps neither the data bits nor
    // the parity); the unit installed 7 data bits and even parity.
    termios t{};
    ASSERT_TRUE(lines.slave_settings(0, &t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(unit.log_tail(200000).find("Async_install: lport 3 baud 38400 data 7 par e stop 2"), std::string::npos);
    others.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    if (::testing::Test::HasFailure()) printf("%s\n", unit.log_tail(4000).c_str());
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status == 0) printf("%s", r.output.c_str());
}

}  // namespace

}  // namespace QMX_UNITY_ID
