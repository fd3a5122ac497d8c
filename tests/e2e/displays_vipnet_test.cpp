// VIPNET and ULM-4HD displays in the real program, configured over its console: two
// VIPNET displays "STUDIO::CAM1" and "STUDIO::CAM2" at one listener and a ULM-4HD
// display "MV1" at another, both listeners on 127.0.0.1 in the test's own namespace.
// Nothing reaches them during the driver's 30 s start-up; then each display gets its
// message with its ID, the two STUDIO displays share one connection, a replaced
// expression's message and its status report follow, short null messages keep the
// connections alive, and deleting the displays closes a connection only with its last.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "e2e/displays_frames.h"
#include "e2e/displays_messages.h"
#include "e2e/displays_scenario.h"
#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayServer;

const std::string kVipNull = "%0D%7S %24S %Z";
const std::string kVipShortNull = "%0D%7S %Z";

std::string vipnet_line(int id, const std::string& text) {
  return "%" + std::to_string(id) + "D%0I%1S" + text + "%0S%Z";
}

bool vipnet_filler(const std::string& line) { return line == kVipNull || line == kVipShortNull; }

TEST(DisplaysVipnet, DisplaysShareTheirConnectionAndShowTheirTextsAfterTheStartup) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTcpDisplayServer studio("127.0.0.1");
    FakeTcpDisplayServer mv("127.0.0.1");
    ASSERT_TRUE(studio.bound() && mv.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "Q", "00", studio.port(), "STUDIO::CAM1")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'CAM 1'")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(2, "Q", "00", studio.port(), "STUDIO::CAM2")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "AC(2)'CAM 2'")));
    ASSERT_TRUE(console.send_message(e2e::sd_network(3, "U", "00", mv.port(), "MV1")));
    ASSERT_TRUE(console.send_message(e2e::sc(3, "'MV'")));
    const auto configured = std::chrono::steady_clock::now();

    // The start-up delay: nothing reaches the displays.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    EXPECT_TRUE(studio.bytes().empty()) << "sent during the start-up";
    EXPECT_TRUE(mv.bytes().empty()) << "sent during the start-up";

    const auto read_studio = [&studio] { return e2e::rdu_lines(studio.bytes()); };
    const auto read_mv = [&mv] { return e2e::rdu_lines(mv.bytes()); };
    std::vector<e2e::DisplayCase> cases;
    // CAM2's messages share the connection: for CAM1's course they are fillers.
    const auto studio_filler = [](const std::string& line) { return vipnet_filler(line) || line.rfind("%2D", 0) == 0; };
    cases.push_back({"STUDIO::CAM1", read_studio, studio_filler, "", vipnet_line(1, "CAM 1"),
                     e2e::sc(1, "'CAM 1B'"), vipnet_line(1, "CAM 1B"), e2e::sr_report(1, "STUDIO::CAM1", "AJ(0)AC(2)AJ(1)CAM 1AJ(2)"),
                     e2e::sr_report(1, "STUDIO::CAM1", "AJ(0)AC(2)AJ(1)CAM 1BAJ(2)")});
    cases.push_back({"MV1", read_mv, vipnet_filler, "", vipnet_line(3, "MV"), e2e::sc(3, "AC(1)'MV B'"),
                     vipnet_line(3, "%1CMV B"), e2e::sr_report(3, "MV1", "AJ(0)AC(2)AJ(1)MVAJ(2)"),
                     e2e::sr_report(3, "MV1", "AJ(0)AC(2)AJ(1)AC(01)MV BAJ(2)")});
    e2e::run_display_cases(unit, console, cases);
    const double served = std::chrono::duration<double>(std::chrono::steady_clock::now() - configured).count();
    printf("displays served %.1f s after configuration\n", served);
    EXPECT_GE(served, 29.0) << "the 30 s start-up";

    // The second STUDIO display on the same connection; null messages first.
    const e2e::Frames s = e2e::rdu_lines(studio.bytes());
    ASSERT_FALSE(s.lines.empty());
    EXPECT_EQ(s.lines.front(), kVipNull);
    EXPECT_GE(e2e::find_line(s, 0, vipnet_line(2, "%2CCAM 2")), 0) << e2e::lines_from(s, 0);
    EXPECT_EQ(studio.connections(), 1u);
    // Keep-alives between refreshes.
    EXPECT_TRUE(e2e::wait_for([&] {
      const e2e::Frames f = e2e::rdu_lines(studio.bytes());
      for (const std::string& l : f.lines)
        if (l == kVipShortNull) return true;
      return false;
    }, 15000)) << e2e::lines_from(e2e::rdu_lines(studio.bytes()), 0);

    // One STUDIO display deleted: the connection stays; the other too: it closes.
    ASSERT_TRUE(console.send_message(e2e::sd_network(1, "Q", "00", studio.port(), "STUDIO::CAM1", "00")));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(studio.open_connections(), 1);
    ASSERT_TRUE(console.send_message(e2e::sd_network(2, "Q", "00", studio.port(), "STUDIO::CAM2", "00")));
    EXPECT_TRUE(e2e::wait_for([&] { return studio.open_connections() == 0; }, 15000)) << unit.log_tail();
    EXPECT_EQ(mv.open_connections(), 1);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  if (r.status == 0) printf("%s", r.output.c_str());
}

}  // namespace

}  // namespace QMX_UNITY_ID
