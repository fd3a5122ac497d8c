// An Avitek multiviewer in the real program, configured over its console as a user
// configures it: two windows on serial port 4 (ttyXR7), a label window at "010231"
// (serial number 10203) and a clock window at "010991" (serial number 10999), and a
// two-colour RDU display on port 5 (ttyXR6). After the 10 s start-up wait the Avitek
// line carries each window's commands; with the background refresh switched off, a
// replaced expression with another plain text brings that text, one with functions
// its lamp, colour and text; the port's parameters are read back through a variable;
// a double quote never reaches the line; a direct text goes out raw and holds the
// window commands; a deleted window is cleared by its own serial number. The
// two-colour display's status report carries its text as the display shows it.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "support/fake_serial_line.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeSerialLines;

const char* const kAvitekOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2",  "ttyXR3",  "ttyXR4", "ttyXR5",
                                           "ttyXR8", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr size_t kAvitekLine = 0;  // ttyXR7, port 4
constexpr size_t kRduLine = 1;     // ttyXR6, port 5

std::string avitek_delete(char port, const std::string& address, const std::string& type, const std::string& name) {
  return std::string("SD") + "1" + port + address + '\0' + type + "00" + "00" + name + '\0' + "00";
}

std::string avitek_xd(char port, const std::string& address, const std::string& text) {
  return std::string("XD") + "1" + port + address + '\0' + text + '\0';
}

std::string avitek_text(FakeSerialLines& lines) {
  const std::vector<uint8_t> b = lines.bytes(kAvitekLine);
  return std::string(b.begin(), b.end());
}

// The CR-ended commands of a stream from `from` on.
std::vector<std::string> avitek_commands(const std::string& s, size_t from = 0) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = from; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += s[i];
    }
  }
  return out;
}

// Whether `run` appears as consecutive commands in `all`.
bool avitek_has_run(const std::vector<std::string>& all, const std::vector<std::string>& run) {
  if (run.size() > all.size()) return false;
  for (size_t i = 0; i + run.size() <= all.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < run.size() && match; ++k) match = all[i + k] == run[k];
    if (match) return true;
  }
  return false;
}

std::string avitek_show(const std::string& s, size_t from = 0) {
  return e2e::printable(s.substr(std::min(from, s.size())));
}

TEST(Avitek, WindowsLampsColoursParametersDirectTextAndClearOverTheConsole) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines others(kAvitekOtherDevices);
    FakeSerialLines lines(2);
    ASSERT_TRUE(others.ok() && lines.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others,
                                    {{"ttyXR7", lines.slave_path(kAvitekLine)},
                                     {"ttyXR6", lines.slave_path(kRduLine)}}));

    ASSERT_TRUE(console.send_message(e2e::sd_serial('4', "010231", "P", "00", "AVTK1")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "'Cam 1'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('4', "010991", "P", "00", "AVCLK")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010991", "'CLK'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('5', "EF1", "2", "00", "RDUEF")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('5', "EF1", "AC(257)'CAM 1'")));
    const auto set_up = e2e::Clock::now();

    // The start-up wait, then each window's commands.
    const std::vector<std::string> cam1 = {"ZC 010203 label 000000000", "ZC 010203 border 190190190",
                                           "ZT 010203 1 0",
                                           "ZT 010203 2 0",
                                           "ZT 010203 3 0",
                                           "ZX 010203 \"Cam 1\" 3",
                                           "ZL 010203 0 255255255 000000000 \"Cam 1\""};
    const std::vector<std::string> clk = {"ZC 010999 clk 255255255", "ZT 010999 1 0", "ZT 010999 2 0",
                                          "ZT 010999 3 0", "ZL 010999 0 255255255 000000000 \"CLK\""};
    e2e::wait_for([&] { return !lines.bytes(kAvitekLine).empty(); }, 30000);
    const long first_byte = e2e::ms_since(set_up);
    EXPECT_GE(first_byte, 9000) << "the start-up wait was cut short";
    e2e::wait_for([&] {
      const std::vector<std::string> all = avitek_commands(avitek_text(lines));
      return avitek_has_run(all, cam1) && avitek_has_run(all, clk);
    }, 20000);
    std::string line = avitek_text(lines);
    EXPECT_TRUE(avitek_has_run(avitek_commands(line), cam1)) << avitek_show(line);
    EXPECT_TRUE(avitek_has_run(avitek_commands(line), clk)) << avitek_show(line);

    // The background refresh off (in time it re-sends every window's text), read back
    // onto the window; then a replaced expression with another plain text only: the
    // change itself sends the new text.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "4,AVTK:background=0;")));
    size_t mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "V('_READVAR_AVTKBGND-04')")));
    e2e::wait_for([&] { return avitek_text(lines).find("ZL 010203 0 255255255 000000000 \"0\"\r", mark) !=
                               std::string::npos; }, 20000);
    line = avitek_text(lines);
    EXPECT_NE(line.find("ZL 010203 0 255255255 000000000 \"0\"\r", mark), std::string::npos)
        << avitek_show(line, mark);
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "'Cam 3'")));
    const std::vector<std::string> cam3 = {"ZX 010203 \"Cam 3\" 3", "ZL 010203 0 255255255 000000000 \"Cam 3\""};
    e2e::wait_for([&] { return avitek_has_run(avitek_commands(avitek_text(lines), mark), cam3); }, 15000);
    line = avitek_text(lines);
    EXPECT_TRUE(avitek_has_run(avitek_commands(line, mark), cam3)) << avitek_show(line, mark);

    // A replaced expression: lamp 2 on, the text colour red, the new text. The tally
    // language's RGB(r, g, b, target) leaves RGB(16711680) in the result text.
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "RGB(255,0,0,0)AC(5)'Cam 2'")));
    const std::vector<std::string> cam2 = {"ZT 010203 2 1", "ZX 010203 \"Cam 2\" 3",
                                           "ZL 010203 0 255000000 000000000 \"Cam 2\""};
    e2e::wait_for([&] { return avitek_has_run(avitek_commands(avitek_text(lines), mark), cam2); }, 15000);
    line = avitek_text(lines);
    EXPECT_TRUE(avitek_has_run(avitek_commands(line, mark), cam2)) << avitek_show(line, mark);

    // The port's parameters, read back through their variable onto the window.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "4,AVTK:txcount=32;txdelay=20;")));
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "V('_READVAR_AVTKTXDELAY-04')")));
    e2e::wait_for([&] { return avitek_text(lines).find("ZL 010203 0 255255255 000000000 \"20\"\r", mark) !=
                               std::string::npos; }, 20000);
    line = avitek_text(lines);
    EXPECT_NE(line.find("ZL 010203 0 255255255 000000000 \"20\"\r", mark), std::string::npos)
        << avitek_show(line, mark);

    // A double quote in the text never reaches the line.
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "'A\"B'")));
    e2e::wait_for([&] {
      return avitek_text(lines).find("ZL 010203 0 255255255 000000000 \"AB\"\r", mark) != std::string::npos;
    }, 15000);
    line = avitek_text(lines);
    EXPECT_NE(line.find("ZX 010203 \"AB\" 3\r", mark), std::string::npos) << avitek_show(line, mark);
    EXPECT_NE(line.find("ZL 010203 0 255255255 000000000 \"AB\"\r", mark), std::string::npos)
        << avitek_show(line, mark);
    EXPECT_EQ(line.find("A\"B", mark), std::string::npos) << avitek_show(line, mark);

    // A direct text of six characters: its last five go out raw; no window command
    // follows while it shows, for a changed expression neither.
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(avitek_xd('4', "010231", "XHELLO")));
    e2e::wait_for([&] { return avitek_text(lines).find("HELLO", mark) != std::string::npos; }, 15000);
    // A background command may have been under way when it came.
    const size_t hello = avitek_text(lines).find("HELLO", mark);
    ASSERT_NE(hello, std::string::npos) << avitek_show(avitek_text(lines), mark);
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "AC(1)'Cam 5'")));
    e2e::wait_for([&] { return avitek_text(lines).size() > hello + 5; }, 3000);
    line = avitek_text(lines);
    EXPECT_EQ(line.substr(hello), "HELLO") << avitek_show(line, mark);
    ASSERT_TRUE(console.send_message(avitek_xd('4', "010231", "")));
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "010231", "AC(2)'Cam 6'")));
    e2e::wait_for([&] { return avitek_text(lines).find("ZX 010203 \"Cam 6\" 3\r", mark) != std::string::npos; },
                  15000);
    line = avitek_text(lines);
    EXPECT_NE(line.find("ZX 010203 \"Cam 6\" 3\r", mark), std::string::npos) << avitek_show(line, mark);

    // The clock window never got a text, label-colour or border command.
    for (const std::string& c : avitek_commands(avitek_text(lines))) {
      if (c.find(" 010999 ") == std::string::npos) continue;
      EXPECT_NE(c.rfind("ZX ", 0), 0u) << c;
      EXPECT_EQ(c.find(" label "), std::string::npos) << c;
      EXPECT_EQ(c.find(" border "), std::string::npos) << c;
    }

    // The two-colour display reports its text as it shows it.
    EXPECT_TRUE(console.receives(e2e::sr_serial('5', "EF1", "RDUEF", "AJ(0)AC(1)AF(16) AC(2)AF(0)CAM 1"), 15000));

    // The deleted window is cleared by its own serial number.
    mark = avitek_text(lines).size();
    ASSERT_TRUE(console.send_message(avitek_delete('4', "010231", "P", "AVTK1")));
    e2e::wait_for([&] { return avitek_text(lines).find("ZL 010203 0 255000000 000000255 \" \"\r", mark) !=
                               std::string::npos; }, 15000);
    line = avitek_text(lines);
    EXPECT_NE(line.find("ZL 010203 0 255000000 000000255 \" \"\r", mark), std::string::npos)
        << avitek_show(line, mark);

    // One stop bit (a pty keeps neither the data bits nor the parity, and takes no
    // custom rate such as 57600 baud).
    termios t{};
    ASSERT_TRUE(lines.slave_settings(kAvitekLine, &t));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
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
