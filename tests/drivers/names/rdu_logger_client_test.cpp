// Tally logger client over loopback: the banner and the lines at every host, hosts
// shared by devices, refusals, the port's life, network simulation and changeover.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "comm/comled.h"
#include "logger_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using loggertest::FakeDisplay;
using loggertest::kBanner;
using loggertest::lines_of;
using loggertest::text_of;
using loggertest::TwoHosts;
using loggertest::wait_until;

class RduLoggerClient : public loggertest::LoggerTest {};

// Each host reads the banner with its zero byte first, then one line per change post
// of any device, stamped at the post with today's date.
TEST_F(RduLoggerClient, BannerThenALinePerChangeAtEveryHost) {
  TwoHosts h;
  const SDVIDX cam1 = bind("CAM1", "CAM 1", h.a.address(), h.a.port());
  const SDVIDX cam2 = bind("CAM2", "CAM 2", h.b.address(), h.b.port());
  EXPECT_STREQ(rdu_logger_port_name(), "RDU_LOGGER~");
  ASSERT_TRUE(greeted(h.a) && greeted(h.b));
  for (FakeDisplay* host : {&h.a, &h.b}) {
    EXPECT_EQ(text_of(host->bytes()), kBanner) << "the banner alone, nothing for a new device";
    EXPECT_EQ(host->connections(), 1u);
  }
  {
    std::lock_guard<std::mutex> g(loggertest::watchdog_lock);
    EXPECT_EQ(loggertest::watchdog_names, std::vector<std::string>{"RDU_LOGGER"});
  }
  rdu_logger_change_post(cam1);
  const LOGGER_STAMP stamp = stamp_of(cam1);
  rdu_logger_change_post(cam2);
  for (FakeDisplay* host : {&h.a, &h.b}) {
    ASSERT_TRUE(wait_until([&] { return lines_of(text_of(host->bytes())).size() >= 2; }));
    const std::string bytes = text_of(host->bytes());
    EXPECT_EQ(bytes.substr(0, kBanner.size()), kBanner);
    const auto lines = lines_of(bytes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "CAM 1");
    EXPECT_EQ(lines[1].text, "CAM 2");
    EXPECT_EQ(lines[0].stamp, loggertest::stamp_text(stamp));
    EXPECT_EQ(bytes.substr(kBanner.size()), loggertest::stamp_text(stamp) + "\tCAM 1\r\n" +
                                                 loggertest::stamp_text(stamp_of(cam2)) + "\tCAM 2\r\n");
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  EXPECT_EQ(stamp.year, local.tm_year + 1900);
  EXPECT_EQ(stamp.month, local.tm_mon + 1);
  EXPECT_EQ(stamp.day, local.tm_mday);
  EXPECT_LT(stamp.hsecond, 100);
}

// A device posted twice before its line is built gives one line, with the second
// post's stamp and the text current when the line is built.
TEST_F(RduLoggerClient, TwoPostsBeforeTheLineGiveOneLineWithTheSecondStamp) {
  FakeDisplay host("127.0.0.1");
  const SDVIDX d = bind("TWICE", "FIRST", host.address(), host.port());
  ASSERT_TRUE(greeted(host));
  LOGGER_STAMP first{};
  LOGGER_STAMP second{};
  {
    // The task waits for the port lock: nothing is built meanwhile.
    RduLoggerPortLock lock(0);
    rdu_logger_change_post(d);
    first = stamp_of(d);
    wait_until([&] { return false; }, 30);
    text_set(d, "SECOND");
    rdu_logger_change_post(d);
    second = stamp_of(d);
  }
  ASSERT_NE(loggertest::stamp_text(first), loggertest::stamp_text(second));
  ASSERT_TRUE(wait_until([&] { return has_line(host, "SECOND"); }));
  wait_until([&] { return false; }, 100);
  const auto lines = lines_of(text_of(host.bytes()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].stamp, loggertest::stamp_text(second));
}

// Two devices naming one host share its connection (usage 2); removing one keeps the
// host, removing the second closes it and deletes its record; the task then ends at
// its next pass without a line, and a new set-up starts a new task and start-up wait.
TEST_F(RduLoggerClient, SharedHostLivesWithItsDevicesAndThePortWithItsHosts) {
  FakeDisplay host("127.0.0.1");
  const SDVIDX a = bind("SHA", "A", host.address(), host.port());
  const SDVIDX b = bind("SHB", "B", host.address(), host.port());
  EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000001"), 2);
  EXPECT_EQ(rdu_logger_socket_count(), 1);
  ASSERT_TRUE(greeted(host));
  EXPECT_EQ(host.connections(), 1u);
  EXPECT_EQ(rdu_logger_get_pport(a), 0);

  rdu_logger_remove(0, a, FALSE);
  EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000001"), 1);
  // The host's connection is made anew and greeted again.
  EXPECT_TRUE(wait_until([&] { return normal() && loggertest::banners_in(text_of(host.bytes())) == 2; }));
  EXPECT_EQ(statdev_info_get(a, 4, nullptr), 0);
  EXPECT_EQ(statdev_info_get(a, 5, nullptr), 1);
  EXPECT_EQ(statdev_info_get(a, 6, nullptr), 0xFFFF);
  EXPECT_EQ(statdev_info_get(a, 7, nullptr), 0xFFFF);
  EXPECT_EQ(rdu_logger_get_pport(a), RDU_LOGGER_NO_PORT);
  rdu_logger_change_post(a);
  rdu_logger_change_post(b);
  EXPECT_TRUE(wait_until([&] { return has_line(host, "B"); })) << "the host still receives";
  EXPECT_FALSE(has_line(host, "A")) << "a removed device is not logged";

  const size_t before = host.bytes().size();
  rdu_logger_remove(0, b, FALSE);
  EXPECT_EQ(rdu_logger_socket_count(), 0);
  EXPECT_TRUE(wait_until([&] { return host.open_connections() == 0; })) << "closed with its last device";
  EXPECT_TRUE(wait_until([] { return rdu_logger_task_no() == TASK_NONE; })) << "the task ends";
  EXPECT_EQ(host.bytes().size(), before);
  EXPECT_STREQ(rdu_logger_port_name(), "");
  {
    std::lock_guard<std::mutex> g(loggertest::watchdog_lock);
    EXPECT_EQ(loggertest::watchdog_freed, std::vector<WORD>{7});
  }

  const size_t connections = host.connections();
  bind("SHC", "C", host.address(), host.port());
  EXPECT_NE(rdu_logger_task_no(), TASK_NONE);
  EXPECT_EQ(rdu_logger_task_state(), TASK_RESET) << "a new start-up wait";
  EXPECT_TRUE(wait_until([&] {
    return host.connections() == connections + 1 && loggertest::banners_in(text_of(host.bytes(connections))) == 1;
  }));
}

// Refused set-ups (an invalid address, a second port name) register nothing, and the
// device is never logged, though its change is posted.
TEST_F(RduLoggerClient, RefusedDevicesAreNeverLogged) {
  FakeDisplay host("127.0.0.1");
  const SDVIDX good = bind("GOOD", "GOOD", host.address(), host.port());
  ASSERT_TRUE(greeted(host));
  const SDVIDX invalid = device("BADIP", "BADIP", 0, host.port());
  const SDVIDX other = device("ELSE::cam", "ELSE", host.address(), host.port());
  std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(rdu_logger_setup(0, 0, 0, "", RM_RDU_LOGGER, invalid, TRUE));
    EXPECT_FALSE(rdu_logger_setup(0, 0xFFFFFFFF, 0, "", RM_RDU_LOGGER, invalid, TRUE));
  });
  EXPECT_EQ(qmxtest::count_of(out, "Invalid IP address - setup ignored"), 2u) << out;
  out = qmxtest::captured_stdout([&] { rdu_logger_setup(0, host.address(), 0, "", RM_RDU_LOGGER, other, TRUE); });
  EXPECT_NE(out.find("Too many RDU_LOGGER ports Installed "), std::string::npos) << out;
  EXPECT_STREQ(rdu_logger_port_name(), "RDU_LOGGER~");
  for (SDVIDX d : {invalid, other}) {
    EXPECT_NE(statdev_info_get(d, 4, nullptr), RDU_LOGGER_MARKER);
    EXPECT_EQ(rdu_logger_get_pport(d), RDU_LOGGER_NO_PORT);
    rdu_logger_change_post(d);
    EXPECT_EQ(stamp_of(d).year, 0) << "not even stamped";
  }
  rdu_logger_change_post(good);
  ASSERT_TRUE(wait_until([&] { return has_line(host, "GOOD"); }));
  wait_until([&] { return false; }, 100);
  EXPECT_FALSE(has_line(host, "BADIP"));
  EXPECT_FALSE(has_line(host, "ELSE"));
  // Removing a device that was never registered changes nothing.
  EXPECT_TRUE(rdu_logger_remove(0, other, FALSE));
  EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000001"), 1);
}

// A host that never connected (its record made while the task waits out its start-up)
// is removed with its device without handing the TCP layer a handle it does not have.
TEST_F(RduLoggerClient, RemovingAHostThatNeverConnectedReportsNothing) {
  loggertest::time_divisor = 1;
  FakeDisplay host("127.0.0.1");
  bind("FIRST", "F", host.address(), host.port());
  ASSERT_TRUE(wait_until([] { return host_record("RDU_LOGGER~::7f000001").socket != UMD_NO_HANDLE; }));
  const std::string out = qmxtest::captured_stdout([&] {
    const SDVIDX late = bind("LATE", "L", 0x7F000003, host.port());
    ASSERT_EQ(rdu_logger_task_state(), TASK_RESET);
    EXPECT_EQ(host_record("RDU_LOGGER~::7f000003").socket, UMD_NO_HANDLE);
    rdu_logger_remove(0, late, FALSE);
    EXPECT_EQ(rdu_logger_socket_usage("RDU_LOGGER~::7f000003"), -1);
  });
  EXPECT_EQ(out.find("Invalid handle "), std::string::npos) << out;
}

// Debug flag 47: nothing is opened, every transmission (banner, lines) is only dumped
// under "TX!".
TEST_F(RduLoggerClient, NetworkSimulationOpensNothingAndDumpsEveryTransmission) {
  FakeDisplay host("127.0.0.1");
  debug_flag[47] = TRUE;
  debug_flag[65] = TRUE;
  const std::string out = qmxtest::captured_stdout([&] {
    const SDVIDX d = bind("SIM", "SIMULATED", host.address(), host.port());
    EXPECT_TRUE(wait_until([] { return normal(); }));
    rdu_logger_change_post(d);
    wait_until([&] { return false; }, 300);
  });
  debug_flag[65] = FALSE;
  EXPECT_NE(out.find("RDU_LOGGER[0] TX!:Kelmora Tally Logger V1.0 online"), std::string::npos) << out;
  EXPECT_NE(out.find("SIMULATED"), std::string::npos) << out;
  EXPECT_EQ(out.find("\tSIMULATED"), std::string::npos) << "bytes below 32 are not printed";
  EXPECT_GE(qmxtest::count_of(out, "RDU_LOGGER[0] TX!:"), 2u) << out;
  EXPECT_EQ(host.connections(), 0u);
}

// On a standby unit nothing is open and nothing is logged; on activation every host is
// connected and greeted again, and the change posted meanwhile is logged.
TEST_F(RduLoggerClient, StandbyClosesEverythingActivationGreetsEveryHostAgain) {
  TwoHosts h;
  const SDVIDX d = bind("SBY", "BEFORE", h.a.address(), h.a.port());
  bind("SBY2", "OTHER", h.b.address(), h.b.port());
  ASSERT_TRUE(greeted(h.a) && greeted(h.b));
  loggertest::unit_active = FALSE;
  EXPECT_TRUE(wait_until([&] { return h.a.open_connections() == 0 && h.b.open_connections() == 0; }));
  EXPECT_EQ(rdu_logger_task_state(), TASK_INACTIVE);
  h.a.clear();
  h.b.clear();
  text_set(d, "STANDBY");
  rdu_logger_change_post(d);
  wait_until([&] { return false; }, 150);
  EXPECT_TRUE(h.a.bytes().empty() && h.b.bytes().empty()) << "a standby unit sends nothing";
  EXPECT_EQ(h.a.connections(), 1u);

  loggertest::unit_active = TRUE;
  for (FakeDisplay* host : {&h.a, &h.b}) {
    EXPECT_TRUE(wait_until([&] { return has_line(*host, "STANDBY"); }));
    EXPECT_EQ(host->connections(), 2u);
    EXPECT_EQ(text_of(host->bytes(1)).substr(0, kBanner.size()), kBanner) << "greeted again";
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
