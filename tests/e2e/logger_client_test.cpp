// The tally logger client in the real program, configured over its console as a user
// configures it: three logger devices (two naming the host at 127.0.0.1, one the host
// at 127.0.0.3, both hosts on one TCP port) and one of another port name. After the
// driver's 10 s start-up wait each host reads the banner with its zero byte once, then
// a line per device, stamped with the unit's clock; a new text gives one line at both
// hosts; with 127.0.0.1 stopped, 127.0.0.3 keeps its lines; the refused device is never
// logged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayServer;

const std::string kLoggerBanner = std::string("Kelmora Tally Logger V1.0 online\r\n") + '\0';

struct LoggedLine {
  std::string date;  // "YYYY-MM-DD"
  std::string time;  // "HH:MM:SS.hh"
  std::string text;
};

// The lines after the banner: each "date TAB time TAB text CR LF".
std::vector<LoggedLine> logged_lines(const std::vector<uint8_t>& bytes) {
  std::string all(bytes.begin(), bytes.end());
  std::vector<LoggedLine> out;
  size_t at = all.compare(0, kLoggerBanner.size(), kLoggerBanner) == 0 ? kLoggerBanner.size() : 0;
  for (size_t end; (end = all.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = all.substr(at, end - at);
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string::npos) {
      out.push_back({"", "", line});
      continue;
    }
    out.push_back({line.substr(0, tab1), line.substr(tab1 + 1, tab2 - tab1 - 1), line.substr(tab2 + 1)});
  }
  return out;
}

size_t lines_with(const std::vector<uint8_t>& bytes, const std::string& text) {
  size_t n = 0;
  for (const LoggedLine& l : logged_lines(bytes)) n += l.text == text ? 1 : 0;
  return n;
}

// Seconds between a line's stamp (the unit's local time) and now.
long stamp_age(const LoggedLine& l) {
  std::tm t{};
  if (sscanf(l.date.c_str(), "%4d-%2d-%2d", &t.tm_year, &t.tm_mon, &t.tm_mday) != 3) return 1000000;
  int hundredths = 0;
  if (sscanf(l.time.c_str(), "%2d:%2d:%2d.%2d", &t.tm_hour, &t.tm_min, &t.tm_sec, &hundredths) != 4) return 1000000;
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  return std::labs(static_cast<long>(std::difftime(std::time(nullptr), std::mktime(&t))));
}

TEST(LoggerClient, HostsReadTheBannerThenALinePerChange) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeTcpDisplayServer one("127.0.0.1");
    FakeTcpDisplayServer three("127.0.0.3", one.port());
    ASSERT_TRUE(one.bound() && three.bound());
    Unit unit;
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    const std::vector<std::string> messages = {
        e2e::sd_network(1, "/", "30", one.port(), "LOG1", "10", "7F000001"),
        e2e::sd_network(2, "/", "30", one.port(), "LOG2", "10", "7F000001"),
        e2e::sd_network(3, "/", "30", one.port(), "LOG3", "10", "7F000003"),
        e2e::sd_network(4, "/", "30", one.port(), "ELSEWHERE::LOG4", "10", "7F000001"),
        e2e::sc(1, "'CAM 1'"),
        e2e::sc(2, "'CAM 2'"),
        e2e::sc(3, "'CAM 3'"),
        e2e::sc(4, "'REFUSED'"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    for (FakeTcpDisplayServer* host : {&one, &three}) {
      EXPECT_TRUE(e2e::wait_for([&] {
        const auto b = host->bytes();
        return lines_with(b, "CAM 1") && lines_with(b, "CAM 2") && lines_with(b, "CAM 3");
      }, 60000)) << unit.log_tail();
      const auto bytes = host->bytes();
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::min(bytes.size(), kLoggerBanner.size())),
                kLoggerBanner);
      EXPECT_EQ(e2e::count_of(std::string(bytes.begin(), bytes.end()), kLoggerBanner), 1u);
      EXPECT_EQ(host->connections(), 1u) << "one connection per host";
      for (const LoggedLine& l : logged_lines(bytes)) {
        EXPECT_EQ(l.date.size(), 10u) << l.text;
        EXPECT_EQ(l.time.size(), 11u) << l.text;
        EXPECT_LT(stamp_age(l), 60) << l.date << " " << l.time;
      }
    }

    // A new text: one line at both hosts.
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'CAM 1 NEW'")));
    for (FakeTcpDisplayServer* host : {&one, &three})
      EXPECT_TRUE(e2e::wait_for([&] { return lines_with(host->bytes(), "CAM 1 NEW") == 1; }, 20000)) << unit.log_tail();

    // The host at 127.0.0.1 stopped: the other keeps its lines.
    one.stop();
    ASSERT_TRUE(console.send_message(e2e::sc(3, "'CAM 3 NEW'")));
    EXPECT_TRUE(e2e::wait_for([&] { return lines_with(three.bytes(), "CAM 3 NEW") == 1; }, 20000)) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::sc(2, "'CAM 2 NEW'")));
    EXPECT_TRUE(e2e::wait_for([&] { return lines_with(three.bytes(), "CAM 2 NEW") == 1; }, 20000)) << unit.log_tail();

    for (FakeTcpDisplayServer* host : {&one, &three}) EXPECT_EQ(lines_with(host->bytes(), "REFUSED"), 0u);
    const auto kept = three.bytes();
    EXPECT_EQ(e2e::count_of(std::string(kept.begin(), kept.end()), kLoggerBanner), 1u);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
