// The switcher-names server in the real program, configured over its console as a user
// configures it: three name devices (extended type "/2C") on a serial port digit
// nothing else uses, "SWA::A1" and "SWA::A2" listening on 9801 and "SWB::B1" on 9802,
// their expressions the names. After the 10 s start-up wait two switchers on 9801 read
// the same frames, A1 and A2 in turn about a second apart, and one on 9802 reads B1's;
// a new expression for A2 is in its next frame (through the tally task's evaluation);
// one 9801 switcher closing leaves the other served.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayClient;

constexpr char kGswrPortDigit = '9';

// The names of the good frames of a byte stream, in order; a frame that does not
// check out gives "<bad>".
std::vector<std::string> gswr_names(const std::vector<uint8_t>& wire) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != 0x02) continue;
    const std::string f(wire.begin() + static_cast<long>(start), wire.begin() + static_cast<long>(i + 1));
    start = i + 1;
    uint8_t sum = 0;
    for (size_t k = 1; k + 3 < f.size(); ++k) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(f[k]));
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", static_cast<uint8_t>(0x100 - sum));
    const bool good = f.size() >= 25 && f.compare(0, 10, "\x01N0NQ\tS\t1\t") == 0 &&
                      f.compare(f.size() - 15, 12, "\tN\t00000001\t") == 0 && f[f.size() - 3] == digits[0] &&
                      f[f.size() - 2] == digits[1];
    out.push_back(good ? f.substr(10, f.size() - 25) : "<bad>");
  }
  return out;
}

bool wait_names(FakeTcpDisplayClient& c, size_t n, long ms) {
  return e2e::wait_for([&] { return gswr_names(c.bytes()).size() >= n; }, ms);
}

TEST(GswrNames, SwitchersReadTheNamesOfTheirServerPortInTurn) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    const std::vector<std::string> messages = {
        e2e::sd_network(1, "/", "2C", 9801, "SWA::A1", "10", "7F000001", kGswrPortDigit),
        e2e::sd_network(2, "/", "2C", 9801, "SWA::A2", "10", "7F000001", kGswrPortDigit),
        e2e::sd_network(3, "/", "2C", 9802, "SWB::B1", "10", "7F000001", kGswrPortDigit),
        e2e::sc_serial(kGswrPortDigit, e2e::display_address(1), "'CAM1'"),
        e2e::sc_serial(kGswrPortDigit, e2e::display_address(2), "'CAM2'"),
        e2e::sc_serial(kGswrPortDigit, e2e::display_address(3), "'CAM3'"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    auto a1 = std::make_unique<FakeTcpDisplayClient>();
    FakeTcpDisplayClient a2, b;
    ASSERT_TRUE(a1->connect_to("127.0.0.1", 9801, 30000)) << unit.log_tail();
    ASSERT_TRUE(a2.connect_to("127.0.0.1", 9801, 30000)) << unit.log_tail();
    ASSERT_TRUE(b.connect_to("127.0.0.1", 9802, 30000)) << unit.log_tail();

    ASSERT_TRUE(wait_names(a2, 4, 40000)) << unit.log_tail();
    ASSERT_TRUE(wait_names(b, 2, 10000)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] { return a1->bytes() == a2.bytes(); }, 5000)) << "both switchers alike";
    const std::vector<std::string> on_a = gswr_names(a2.bytes());
    for (size_t i = 0; i < on_a.size(); ++i) {
      EXPECT_TRUE(on_a[i] == "CAM1" || on_a[i] == "CAM2") << i << ": " << on_a[i];
      if (i > 0) {
        EXPECT_NE(on_a[i], on_a[i - 1]) << "A1 and A2 in turn";
      }
    }
    for (const std::string& n : gswr_names(b.bytes())) EXPECT_EQ(n, "CAM3");
    // Byte for byte, the frame of "CAM1".
    const std::vector<uint8_t> cam1 = {0x01, 0x4E, 0x30, 0x4E, 0x51, 0x09, 0x53, 0x09, 0x31, 0x09,
                                       0x43, 0x41, 0x4D, 0x31, 0x09, 0x4E, 0x09, 0x30, 0x30, 0x30,
                                       0x30, 0x30, 0x30, 0x30, 0x31, 0x09, 0x35, 0x38, 0x02};
    const std::vector<uint8_t> wire = a2.bytes();
    EXPECT_NE(std::search(wire.begin(), wire.end(), cam1.begin(), cam1.end()), wire.end());

    // A new name for A2 is in its next frame.
    ASSERT_TRUE(console.send_message(e2e::sc_serial(kGswrPortDigit, e2e::display_address(2), "'CAM2 NEW'")));
    EXPECT_TRUE(e2e::wait_for([&] {
      const auto n = gswr_names(a2.bytes());
      return std::find(n.begin(), n.end(), "CAM2 NEW") != n.end();
    }, 15000)) << unit.log_tail();

    // One switcher of 9801 goes; the other is still served.
    a1.reset();
    const size_t seen = gswr_names(a2.bytes()).size();
    EXPECT_TRUE(wait_names(a2, seen + 3, 15000)) << unit.log_tail();
    EXPECT_TRUE(b.open());
    const auto all = gswr_names(a2.bytes());
    EXPECT_EQ(std::count(all.begin(), all.end(), "<bad>"), 0);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
