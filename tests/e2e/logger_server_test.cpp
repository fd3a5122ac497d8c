// The tally logger server in the real program, started with the output format's time
// stamp switched off by a start-up option and configured over its console as a user
// configures it: two logger-server devices (extended type "/32") on IP port 9803 with
// the texts 'CAM 1' and 'CAM 2'. A logging host connecting at once reads, after the
// 10 s start-up wait, the banner with its zero byte, then the bare lines at the first
// client-timer expiry; the system variable switches to date TAB time TAB text LF; a
// second host joins and, at the next client-timer expiry, both read every device's
// current line with the stamp of its last change; a new text gives one line to both.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeTcpDisplayClient;

constexpr uint16_t kLogSrvPort = 9803;
const std::string kLogSrvBanner = std::string("Kelmora Tally logger V1.0 online\r\n") + '\0';

// The lines after the banner, split at LF, a CR before it taken off.
std::vector<std::string> logsrv_lines(const std::vector<uint8_t>& bytes) {
  const std::string all(bytes.begin(), bytes.end());
  std::vector<std::string> out;
  size_t at = all.compare(0, kLogSrvBanner.size(), kLogSrvBanner) == 0 ? kLogSrvBanner.size() : 0;
  for (size_t end; (end = all.find('\n', at)) != std::string::npos; at = end + 1) {
    std::string line = all.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    out.push_back(line);
  }
  return out;
}

// A stamped line's text and stamp ("date TAB time"); empty stamp for a bare line.
struct LogSrvLine {
  std::string stamp;
  std::string text;
};
LogSrvLine logsrv_split(const std::string& line) {
  if (line.size() >= 23 && line[10] == '\t' && line[13] == ':' && line[22] == '\t')
    return {line.substr(0, 22), line.substr(23)};
  return {"", line};
}

size_t logsrv_count(const std::vector<uint8_t>& bytes, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : logsrv_lines(bytes)) n += l == line ? 1 : 0;
  return n;
}

// The stamps of the stamped lines of `text`, in order.
std::vector<std::string> logsrv_stamps(const std::vector<uint8_t>& bytes, const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& l : logsrv_lines(bytes)) {
    const LogSrvLine s = logsrv_split(l);
    if (!s.stamp.empty() && s.text == text) out.push_back(s.stamp);
  }
  return out;
}

TEST(LoggerServer, HostsReadTheBannerThenTheLinesInTheConfiguredFormat) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("SYSVAR=_SYSVAR_RDULOGS_PARAMETER,timestamp=off;");
    Console console;
    ASSERT_TRUE(e2e::start_and_connect(unit, console));

    const std::vector<std::string> messages = {
        e2e::sd_network(1, "/", "32", kLogSrvPort, "LSV1"),
        e2e::sd_network(2, "/", "32", kLogSrvPort, "LSV2"),
        e2e::sc(1, "'CAM 1'"),
        e2e::sc(2, "'CAM 2'"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    FakeTcpDisplayClient a;
    ASSERT_TRUE(a.connect_to("127.0.0.1", kLogSrvPort, 30000)) << unit.log_tail();
    // The banner after the start-up wait, then the bare lines at the client timer.
    ASSERT_TRUE(e2e::wait_for([&] {
      const auto b = a.bytes();
      return logsrv_count(b, "CAM 1") >= 1 && logsrv_count(b, "CAM 2") >= 1;
    }, 60000)) << unit.log_tail();
    {
      const auto b = a.bytes();
      ASSERT_GE(b.size(), kLogSrvBanner.size());
      EXPECT_EQ(std::string(b.begin(), b.begin() + static_cast<long>(kLogSrvBanner.size())), kLogSrvBanner);
      const std::string all(b.begin(), b.end());
      EXPECT_NE(all.find("CAM 1\r\n"), std::string::npos) << "bare text, CR LF";
    }

    // Stamps on, TAB between date and time, LF alone.
    ASSERT_TRUE(console.send_message(
        e2e::vc_variable("_SYSVAR_RDULOGS_PARAMETER", "timestamp=on;separator=tab;newline=none;newline=lf;")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "'CAM 1 B'")));
    ASSERT_TRUE(console.send_message(e2e::sc(2, "'CAM 2 B'")));
    ASSERT_TRUE(e2e::wait_for([&] {
      const auto b = a.bytes();
      return !logsrv_stamps(b, "CAM 1 B").empty() && !logsrv_stamps(b, "CAM 2 B").empty();
    }, 20000)) << unit.log_tail();
    const std::string one_stamp = logsrv_stamps(a.bytes(), "CAM 1 B").front();
    const std::string two_stamp = logsrv_stamps(a.bytes(), "CAM 2 B").front();
    {
      const auto b = a.bytes();
      const std::string all(b.begin(), b.end());
      EXPECT_NE(all.find(one_stamp + "\tCAM 1 B\n"), std::string::npos);
      EXPECT_EQ(all.find("CAM 1 B\r"), std::string::npos) << "no CR";
    }

    // A second host: at the next client-timer expiry both read every device's current
    // line with the stamp of its last change.
    FakeTcpDisplayClient b;
    ASSERT_TRUE(b.connect_to("127.0.0.1", kLogSrvPort, 30000)) << unit.log_tail();
    ASSERT_TRUE(e2e::wait_for([&] {
      const auto got = b.bytes();
      return logsrv_stamps(got, "CAM 1 B").size() == 1 && logsrv_stamps(got, "CAM 2 B").size() == 1;
    }, 30000)) << unit.log_tail();
    {
      const auto got = b.bytes();
      EXPECT_EQ(std::string(got.begin(), got.begin() + static_cast<long>(kLogSrvBanner.size())), kLogSrvBanner);
      EXPECT_EQ(logsrv_stamps(got, "CAM 1 B").front(), one_stamp);
      EXPECT_EQ(logsrv_stamps(got, "CAM 2 B").front(), two_stamp);
    }
    EXPECT_TRUE(e2e::wait_for([&] {
      const auto got = a.bytes();
      return logsrv_stamps(got, "CAM 1 B").size() == 2 && logsrv_stamps(got, "CAM 2 B").size() == 2;
    }, 10000)) << "the first host refreshed too";
    for (const std::string& s : logsrv_stamps(a.bytes(), "CAM 1 B")) EXPECT_EQ(s, one_stamp);
    for (const std::string& s : logsrv_stamps(a.bytes(), "CAM 2 B")) EXPECT_EQ(s, two_stamp);

    // A new text: one line to both.
    ASSERT_TRUE(console.send_message(e2e::sc(2, "'CAM 2 C'")));
    for (FakeTcpDisplayClient* host : {&a, &b})
      EXPECT_TRUE(e2e::wait_for([&] { return logsrv_stamps(host->bytes(), "CAM 2 C").size() == 1; }, 20000))
          << unit.log_tail();
    EXPECT_TRUE(a.open() && b.open());
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
