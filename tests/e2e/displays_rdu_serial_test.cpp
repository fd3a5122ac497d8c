// The maker's serial displays in the real program, configured over its console as a
// user configures them: two RDU displays on serial port 3 (ttyXR8) with the port's
// intensity set by its parameter string, a Vezizod multiviewer window on port 4
// (ttyXR7), each with an expression. The lines stay silent for the 10 s start-up wait
// after the last set-up; then port 3 carries the ID reset, each display's ID message,
// the intensity broadcast and the contents with their lamps, port 4 only its content;
// a replaced expression brings its new content and report; a deleted display gets its
// zero ID, the port's last one whole on a line at its slowest pacing before the port
// stops. Every byte up to then is read by the strict reader of the display language.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <thread>

#include "e2e/displays_frames.h"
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

// The unit's serial devices but the displays', resolved under its root folder.
const char* const kOtherDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                     "ttyXR6", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr size_t kPort3 = 0;  // ttyXR8
constexpr size_t kPort4 = 1;  // ttyXR7

// A display record of size 0: the display is deleted.
std::string rdu_e2e_delete(char port, const std::string& address, const std::string& type, const std::string& name) {
  return std::string("SD") + "1" + port + address + '\0' + type + "00" + "00" + name + '\0' + "00";
}

// The first line from `from` on that starts with `head` and holds `part`; -1 none.
long rdu_e2e_find(const e2e::Frames& f, size_t from, const std::string& head, const std::string& part = "") {
  for (size_t i = from; i < f.lines.size(); ++i)
    if (f.lines[i].rfind(head, 0) == 0 && f.lines[i].find(part) != std::string::npos) return static_cast<long>(i);
  return -1;
}

TEST(DisplaysRduSerial, IdsIntensityContentChangeAndZeroIdAfterTheStartUpWait) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines others(kOtherDevices);
    FakeSerialLines lines(2);
    ASSERT_TRUE(others.ok() && lines.ok());
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, others,
                                    {{"ttyXR8", lines.slave_path(kPort3)}, {"ttyXR7", lines.slave_path(kPort4)}}));

    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "3,RDU:intensity=200;")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "AB1", "1", "00", "RDUAB")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "AB1", "AC(257)'CAM 1'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('3', "CD1", "1", "00", "RDUCD")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "CD1", "AC(1)'CAM 2'")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('4', "VEZ0011", "T", "00", "VEZ")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('4', "VEZ0011", "AC(18)'MV 1'")));
    const auto set_up = e2e::Clock::now();
    const auto port3 = [&lines] { return e2e::rdu_lines(lines.bytes(kPort3)); };
    const auto port4 = [&lines] { return e2e::rdu_lines(lines.bytes(kPort4)); };

    // The start-up wait: nothing for 10 s after the last set-up.
    e2e::wait_for([&] { return !lines.bytes(kPort3).empty() || !lines.bytes(kPort4).empty(); }, 30000);
    const long first_byte = e2e::ms_since(set_up);
    EXPECT_GE(first_byte, 9000) << "the start-up wait was cut short";
    printf("first byte %.1f s after the last set-up\n", static_cast<double>(first_byte) / 1000.0);

    // Port 3: the ID reset, the IDs, the intensity broadcast and both contents.
    const std::string ab_content = "%1S%0F%1C%16A %0A%2CCAM 1%6S%0F %0S%Z";
    e2e::wait_for([&] {
      const e2e::Frames f = port3();
      return !f.error.empty() || (rdu_e2e_find(f, 0, "%", ab_content) >= 0 && rdu_e2e_find(f, 0, "%", "CAM 2%6S") >= 0);
    }, 20000);
    e2e::Frames f3 = port3();
    ASSERT_TRUE(f3.error.empty()) << f3.error << e2e::lines_from(f3, 0, 40);
    ASSERT_FALSE(f3.lines.empty());
    EXPECT_EQ(f3.lines[0], "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W%0N%-0N%114W%-114W");
    // Each ID message carries the unit's address body and its ID, with no pause byte.
    std::smatch m;
    const long ab_id_at = rdu_e2e_find(f3, 0, "%0S%2UAB%");
    const long cd_id_at = rdu_e2e_find(f3, 0, "%0S%2UCD%");
    ASSERT_GE(ab_id_at, 0) << e2e::lines_from(f3, 0, 40);
    ASSERT_GE(cd_id_at, 0) << e2e::lines_from(f3, 0, 40);
    const std::string ab_id_line = f3.lines[static_cast<size_t>(ab_id_at)];
    ASSERT_TRUE(std::regex_match(ab_id_line, m, std::regex("%0S%2UAB%([0-9]+)N%-\\1N%1[0-9]+W%-1[0-9]+W")))
        << ab_id_line;
    const std::string ab_id = m[1];
    EXPECT_NE(ab_id, "0");
    const long intensity_at = rdu_e2e_find(f3, 0, "%D%200I");
    const long ab_content_at = rdu_e2e_find(f3, 0, "%" + ab_id + "D", ab_content);
    ASSERT_GE(intensity_at, 0) << e2e::lines_from(f3, 0, 40);
    ASSERT_GE(ab_content_at, 0) << e2e::lines_from(f3, 0, 40);
    EXPECT_LT(ab_id_at, ab_content_at);
    EXPECT_LT(intensity_at, ab_content_at);

    // Port 4: no reset and no ID; the colour of AC(18) cut to four bits.
    e2e::wait_for([&] { return rdu_e2e_find(port4(), 0, "%", "MV 1%6S") >= 0; }, 10000);
    const e2e::Frames f4 = port4();
    ASSERT_TRUE(f4.error.empty()) << f4.error << e2e::lines_from(f4, 0, 20);
    const long vz_at = rdu_e2e_find(f4, 0, "%", "MV 1%6S");
    ASSERT_GE(vz_at, 0) << e2e::lines_from(f4, 0, 20);
    EXPECT_NE(f4.lines[static_cast<size_t>(vz_at)].find("%2C"), std::string::npos) << f4.lines[static_cast<size_t>(vz_at)];
    EXPECT_EQ(f4.lines[static_cast<size_t>(vz_at)].find("%18C"), std::string::npos);
    EXPECT_EQ(rdu_e2e_find(f4, 0, "%D%0N"), -1) << e2e::lines_from(f4, 0, 20);
    EXPECT_EQ(rdu_e2e_find(f4, 0, "%0S%"), -1) << e2e::lines_from(f4, 0, 20);

    // The replaced expression: its content and its status report.
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "AB1", "RDUAB", "AC(257)CAM 1"), 10000));
    const size_t mark = port3().lines.size();
    ASSERT_TRUE(console.send_message(e2e::sc_serial('3', "AB1", "AC(1)'CAM 9'")));
    e2e::wait_for([&] { return rdu_e2e_find(port3(), mark, "%" + ab_id + "D", "CAM 9%6S") >= 0; }, 10000);
    f3 = port3();
    EXPECT_GE(rdu_e2e_find(f3, mark, "%" + ab_id + "D", "CAM 9%6S"), 0) << e2e::lines_from(f3, mark, 20);
    EXPECT_TRUE(console.receives(e2e::sr_serial('3', "AB1", "RDUAB", "AC(1)CAM 9"), 10000));

    // "AB" deleted: its zero ID; then "CD" alone goes on.
    const size_t before_delete = port3().lines.size();
    ASSERT_TRUE(console.send_message(rdu_e2e_delete('3', "AB1", "1", "RDUAB")));
    // The whole line, its stop fields too: a look while the line still arrives sees only
    // its start.
    e2e::wait_for([&] { return rdu_e2e_find(port3(), before_delete, "%0S%2UAB%0N%-0N%1") >= 0; }, 10000);
    f3 = port3();
    EXPECT_GE(rdu_e2e_find(f3, before_delete, "%0S%2UAB%0N%-0N%1"), 0) << e2e::lines_from(f3, before_delete, 20);
    EXPECT_TRUE(f3.error.empty()) << f3.error;

    // "CD", the port's last display, deleted with the line at its slowest pacing (one
    // byte, then 160 ms): its zero ID goes out whole before the port stops. Regression:
    // the port stopped at once, cutting the frame, and the display kept its old ID.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_RDUMSG_VERSIONK", "enable")));
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "3,RDU:txdelay=160;txcount=1;")));
    const size_t before_last = lines.bytes(kPort3).size();
    ASSERT_TRUE(console.send_message(rdu_e2e_delete('3', "CD1", "1", "RDUCD")));
    const std::regex cd_zero_id("%0S%2UCD%0N%-0N%1[0-9]+W%-1[0-9]+W");
    const auto last_bytes = [&] {
      const std::vector<uint8_t> all = lines.bytes(kPort3);
      return std::string(all.begin() + static_cast<long>(std::min(before_last, all.size())), all.end());
    };
    e2e::wait_for([&] { return std::regex_search(last_bytes(), cd_zero_id); }, 20000);
    // Nothing more comes: the port has stopped.
    const std::string last = last_bytes();
    EXPECT_TRUE(std::regex_search(last, cd_zero_id)) << rdulang::show(last);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(last_bytes(), last) << rdulang::show(last_bytes());

    // 38400 baud and two stop bits (a pty keeps neither the data bits nor the parity).
    termios t{};
    ASSERT_TRUE(lines.slave_settings(kPort3, &t));
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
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
