// The alarm-controller network in the real program, configured over its console: a
// KMALMS router "ALMNET" on port 3 (ttyXR8), where a fake network master polls the unit
// and plays controller "ALM1" (one channel, six signals, two conditions). The unit
// joins under its router's name, asks for ALM1's address and reads its configuration
// and statuses one request per poll turn; the remote terminal's "Kmalm devices" page
// lists the model and follows a condition into alarm and back, while broken reports
// change nothing. About 50 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dbgcon_screen.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/fake_alarm_network.h"
#include "support/tcp_text_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using qmxtest::FakeAlarmNetwork;
using qmxtest::TcpTextClient;
using Bytes = std::vector<uint8_t>;

constexpr char kAlarmDevice[] = "ttyXR8";  // logical port 3
constexpr unsigned kModelAlarm = 0x13;
constexpr int kCtrlPgDn = 1118;
constexpr uint8_t kAlm1 = 0x10;

Bytes alm_named(Bytes head, const char* name) {
  std::string n = (std::string(name) + std::string(11, ' ')).substr(0, 11);
  head.insert(head.end(), n.begin(), n.end());
  return head;
}

// The last debug-page image holds `want` on some row.
bool page_holds(TcpTextClient& term, size_t from, const std::string& want, long ms) {
  return e2e::wait_for(
      [&] {
        for (const std::string& row : e2e::last_image(term.text(), from))
          if (row.find(want) != std::string::npos) return true;
        return false;
      },
      ms);
}

std::string alm_hex(const std::vector<Bytes>& frames) {
  std::string out;
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].size() == 5 && frames[i][4] == 0xF4) continue;
    out += "\n";
    for (uint8_t b : frames[i]) {
      char h[4];
      snprintf(h, sizeof h, "%02x ", b);
      out += h;
    }
  }
  return out;
}

// A condition's page line: its name in 16 places, then the status text.
std::string alm_cond(int id, const char* name, const char* text) {
  return "COND" + std::to_string(id) + ": " + (std::string(name) + std::string(16, ' ')).substr(0, 16) + " " + text;
}

TEST(AlarmNetwork, AControllerIsAddressedConfiguredAndListed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    const char* const devices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5",
                                   "ttyXR6", "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
    e2e::OtherSerialLines lines(devices);
    FakeAlarmNetwork net(50);
    qmxtest::AlarmController alm1{"ALM1", kAlm1, {}};
    qmxtest::AlarmChannel channel{"CHAN1", 10, {}};
    for (int s = 0; s < 6; ++s) channel.signals.push_back({"S" + std::to_string(s), {}});
    channel.signals[0].conditions = {{"FIRE", 0}, {"FLOOD", 0}};
    alm1.channels.push_back(channel);
    net.add(alm1);
    ASSERT_TRUE(lines.ok() && net.ok());

    Unit unit("serial_enable=on\ntly_bgnd_full_eval=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kAlarmDevice, net.slave_path()}}));
    ASSERT_TRUE(console.send_message(e2e::dr_serial("ALMNET", kModelAlarm, '3', 16, 16)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("ALMNET", "C1", "ALM1")));

    // Joined, addressed, configured: the channel status request comes last.
    const Bytes chnlsts = {0xF6, 0x03, 0x4E, 0x00};
    auto requests_to_alm1 = [&] {
      std::vector<Bytes> out;
      for (const Bytes& f : net.frames()) {
        if (f.size() < 5 || f[1] != kAlm1 || f[4] != 0xF6) continue;
        Bytes req(f.begin() + 4, f.end());
        if (out.empty() || out.back() != req) out.push_back(req);
      }
      return out;
    };
    ASSERT_TRUE(e2e::wait_for(
        [&] {
          const std::vector<Bytes> got = requests_to_alm1();
          return std::find(got.begin(), got.end(), chnlsts) != got.end();
        },
        40000))
        << unit.log_tail() << alm_hex(net.frames()) << net.protocol_errors();

    const std::vector<Bytes> frames = net.frames();
    ASSERT_FALSE(frames.empty());
    // The discovery reply from origin 0, then the address request for ALM1.
    EXPECT_EQ(frames.front(), alm_named({0x81, 0x01, 0x81, 0x00, 0xF3}, "ALMNET"));
    EXPECT_NE(std::find(frames.begin(), frames.end(), alm_named({0x81, 0x01, 0x81, 0x05, 0xF0}, "ALM1")),
              frames.end());
    std::vector<Bytes> want = {{0xF6, 0x02, 0x10}, {0xF6, 0x03, 0x20, 0x00}};
    for (uint8_t s = 0; s < 6; ++s) want.push_back({0xF6, 0x04, 0x22, 0x00, s});
    want.push_back({0xF6, 0x07, 0x42, 0x00, 0x00, 0x00, 0x00, 0x02});
    want.push_back({0xF6, 0x07, 0x42, 0x00, 0x00, 0x00, 0x00, 0x04});
    want.push_back(chnlsts);
    std::vector<Bytes> got = requests_to_alm1();
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want);
    // Every request leaves in a poll turn that the unit ends with its poll back.
    for (size_t i = 0; i < frames.size(); ++i) {
      if (frames[i].size() < 5 || frames[i][4] != 0xF6) continue;
      size_t j = i + 1;
      while (j < frames.size() && frames[j].size() >= 5 && frames[j][4] == 0xF6) ++j;
      if (j == frames.size()) break;  // a turn still going on
      EXPECT_EQ(frames[j], Bytes({0x81, 0x01, 0x81, 0x05, 0xF4})) << i;
    }

    // The line as the unit set it: 38400 8N1 whatever the configuration said.
    termios t{};
    const int fd = open(net.slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_FALSE(t.c_cflag & CSTOPB);

    // The remote terminal's page lists the model.
    TcpTextClient term(10001);
    ASSERT_TRUE(term.connected());
    ASSERT_NE(term.read_until(e2e::kVt100Start, 10000).find(e2e::kVt100Start), std::string::npos);
    // Ctrl+PgDn twice: Help (no page drawn), then the debug flags. From there each key
    // moves to the next page type on show; its page is drawn before the next key goes,
    // however long a loaded unit takes to draw it.
    size_t from = term.text().size();
    ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn) + e2e::terminal_key(kCtrlPgDn)));
    ASSERT_TRUE(e2e::image_shows(term, from, 0, "Debug flags ", 20000)) << term.text().substr(from, 4000);
    std::string title = e2e::image_title(term.text(), from);
    bool found = false;
    for (int step = 0; step < 40 && !found; ++step) {
      from = term.text().size();
      ASSERT_TRUE(term.send_text(e2e::terminal_key(kCtrlPgDn)));
      title = e2e::next_title(term, from, title, 20000);
      ASSERT_FALSE(title.empty()) << "step " << step << ": no page drawn after the key\n" << e2e::image_text(term, from);
      found = title.find("Kmalm devices ") != std::string::npos;
    }
    ASSERT_TRUE(found) << e2e::image_text(term, from);
    for (const char* line : {"PORT: COM3 mst=81,01 lcl=81,05 ", "DEV01: addr=81,10 ", "CHNL: CHAN1",
                             "SIG0: S0", "SIG5: S5"})
      EXPECT_TRUE(page_holds(term, from, line, 15000)) << line << "\n" << e2e::image_text(term, from);
    EXPECT_TRUE(page_holds(term, from, alm_cond(0, "FIRE", "[cfg,enb,nal,ackd]"), 15000)) << e2e::image_text(term, from);
    EXPECT_TRUE(page_holds(term, from, alm_cond(1, "FLOOD", "[cfg,enb,nal,ackd]"), 15000)) << e2e::image_text(term, from);

    // The controller raises FIRE: the unit's next status refresh (every 3 s) reads it
    // and the page rewrites that line.
    net.set_status("ALM1", 0, 0, 0, 2);
    EXPECT_TRUE(e2e::screen_holds(term, alm_cond(0, "FIRE", "[cfg,enb,ALM,ackd]"), 30000))
        << e2e::screen_text(term) << unit.log_tail();
    EXPECT_TRUE(e2e::screen_holds(term, alm_cond(1, "FLOOD", "[cfg,enb,nal,ackd]"), 1000)) << e2e::screen_text(term);

    // Two broken reports that would clear FIRE and raise FLOOD: one with a bad
    // checksum, one whose message runs past its frame. Neither changes anything.
    qmxtest::AlarmChannel changed = channel;
    changed.signals[0].conditions = {{"FIRE", 0}, {"FLOOD", 2}};
    const Bytes status = FakeAlarmNetwork::channel_status(changed, 0);
    Bytes report = {FakeAlarmNetwork::kLine, FakeAlarmNetwork::kUnit, FakeAlarmNetwork::kLine, kAlm1, 0xF6,
                    static_cast<uint8_t>(status.size() + 2), 0x4F};
    report.insert(report.end(), status.begin(), status.end());
    Bytes overlong = report;
    overlong[5] = static_cast<uint8_t>(status.size() + 12);
    const int turns = net.turns();
    net.inject(qmxtest::alarm_line_frame(report, 1));
    net.inject(qmxtest::alarm_line_frame(overlong));
    ASSERT_TRUE(e2e::wait_for([&] { return net.turns() > turns + 2; }, 30000));
    EXPECT_TRUE(e2e::screen_holds(term, alm_cond(0, "FIRE", "[cfg,enb,ALM,ackd]"), 1000)) << e2e::screen_text(term);
    EXPECT_TRUE(e2e::screen_holds(term, alm_cond(1, "FLOOD", "[cfg,enb,nal,ackd]"), 1000)) << e2e::screen_text(term);
    // The next good report applies.
    net.set_status("ALM1", 0, 0, 0, 0);
    EXPECT_TRUE(e2e::screen_holds(term, alm_cond(0, "FIRE", "[cfg,enb,nal,ackd]"), 30000)) << e2e::screen_text(term);
    EXPECT_EQ(net.protocol_errors(), 0) << (net.error_texts().empty() ? "" : net.error_texts().front());

    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
