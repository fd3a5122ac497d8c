// Tally logger server: logging hosts connecting over loopback to the port given as the
// devices' IP port, the banner and the lines, the refresh at the client timer, device
// registration and removal, a host that stops reading, standby, port removal, network
// simulation and the output-format variable.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_port.h"
#include "comm/serial/serlib.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/names/logger_line.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_srvport.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_logger_s.h"
#include "drivers/umd/rdutsls_test_util.h"
#include "logger_test_util.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_net.h"
#include "support/fake_tcp_display.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::FakeTcpDisplayClient;
using tslctest::wait_until;

// Built from pointer and size instead of as a C string, so the zero byte at the end stays part of
// the value. kLsvBanner.size() is then the exact number of bytes that lsv_lines has to skip.
const std::string kLsvBanner(logger_server_banner, sizeof logger_server_banner);
// Event numbers as they arrive in lsv_panel_record. The tests expect 7 when a host is admitted and
// 8 when one is dropped or closed. In both, values[1] names the device involved, or is 0xFFFF when
// there is none.
constexpr WORD kLsvNewSrvport = 7;
constexpr WORD kLsvDelSrvport = 8;

// Fixed waits run at 1/divisor of their length (10 s start-up: 200 ms at 50).
std::atomic<DWORD> lsv_divisor{50};
// Answer of the xover_local_active2 hook. Clearing it puts the server in standby. It is atomic
// because the port task can ask while a test is changing it.
std::atomic<BOOL> lsv_active{TRUE};

struct LsvPanelEvent {
  WORD event;
  std::vector<DWORD> values;
};
std::mutex lsv_panel_mx;
std::vector<LsvPanelEvent> lsv_panel_events;
// Copies the values while the call lasts, so a recorded event does not depend on the caller's
// array afterwards. The mutex is needed because the hook can run on the port task's thread while a
// test reads the list.
BOOL lsv_panel_record(WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) {
  std::lock_guard<std::mutex> g(lsv_panel_mx);
  lsv_panel_events.push_back({event, std::vector<DWORD>(values, values + count)});
  return TRUE;
}
// Returns a copy, so a test can loop over the events without holding the mutex while further ones
// are being recorded.
std::vector<LsvPanelEvent> lsv_panel_seen() {
  std::lock_guard<std::mutex> g(lsv_panel_mx);
  return lsv_panel_events;
}

// Takes a snapshot of what the host has received so far. Two calls can differ, so a test that
// computes positions has to keep one result. Building from iterators preserves the banner's zero
// byte.
std::string lsv_text(FakeTcpDisplayClient& c) {
  const std::vector<uint8_t> b = c.bytes();
  return std::string(b.begin(), b.end());
}

// The lines after the banners, each with its CR LF taken off.
std::vector<std::string> lsv_lines(const std::string& bytes) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < bytes.size()) {
    // The banner has to be recognised before looking for a line end, since its bytes would
    // otherwise become part of the first line.
    if (bytes.compare(at, kLsvBanner.size(), kLsvBanner) == 0) {
      at += kLsvBanner.size();
      continue;
    }
    const size_t end = bytes.find("\r\n", at);
    // A tail without CR LF is a line still on its way and is left out. For example, banner +
    // "A\r\nB" gives just "A", and "B" appears once its line end has arrived.
    if (end == std::string::npos) break;
    out.push_back(bytes.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

// The line of format 7 for a stamp and text: date, blank, time, TAB, text.
std::string lsv_line7(const LOGGER_STAMP& s, const std::string& text) {
  // The prefix is 23 characters: 10 for the date, 1 blank, 11 for the time with hundredths, 1 TAB.
  // That is where the substr(23) in the tests comes from; it leaves the bare text.
  char b[40];
  snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d.%02d\t", s.year, s.month, s.day, s.hour, s.minute, s.second,
           s.hsecond);
  return b + text;
}

// Compares whole lines, stamp included, so the same text sent with another stamp does not count.
size_t lsv_count(const std::vector<std::string>& lines, const std::string& line) {
  size_t n = 0;
  for (const std::string& l : lines) n += l == line ? 1 : 0;
  return n;
}

// Fixture that runs the real driver task with shortened waits and a recorded panel hook. Tests
// create devices with bind(), connect hosts to tcp_port_ and poll with wait_until, because the
// task works on its own thread and nothing is finished when a call returns.
class LoggerServerTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    static std::once_flag once;
    // The driver's state is shared by all tests of the process, so its initialisation runs once
    // and not per test.
    std::call_once(once, [] { rdu_logger_s_init(); });
    lsv_divisor = 50;
    lsv_active = TRUE;
    // The divisor is read at each call, so a test can change lsv_divisor while the task is running
    // and the next wait follows it. At 50, a wait of 10000 ms becomes 200 ms.
    names_time.duration = [](DWORD ms) { return ms / lsv_divisor; };
    // The defaults go in first; assigning them after the two overrides below would wipe those out.
    names_hooks = names_hooks_default;
    names_hooks.zez_data_event = lsv_panel_record;
    names_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return lsv_active; };
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
    dispatch_fake_set(SD_RDU_LOGSRV, &rdu_logger_s_driver);
    rdu_logger_s_output_format = 7;
    {
      std::lock_guard<std::mutex> g(lsv_panel_mx);
      lsv_panel_events.clear();
    }
    tcp_port_ = qmxtest::free_port();
  }
  void TearDown() override {
    lsv_active = TRUE;
    // Covers the devices a test leaves set up. A test that removes its device itself clears
    // bound_, so that the removal is not repeated here.
    for (SDVIDX index : bound_) rdu_logger_s_remove(0, index, FALSE);
    // Removal is carried out by the port task, not by the call. The hooks and the shortened waits
    // must stay in place until the task has ended, because it still uses them; hence this wait
    // comes before the defaults are restored.
    EXPECT_TRUE(wait_until([] { return rdu_logger_s_task_no() == TASK_NONE; }, 20000)) << "the port task did not end";
    debug_flag[19] = FALSE;
    // Set by the network simulation test. Resetting it here also covers a test that was left early
    // by a failed ASSERT.
    debug_flag[47] = FALSE;
    names_hooks = names_hooks_default;
    names_time = names_time_default;
    comm_hooks = comm_hooks_default;
    rdu_logger_s_output_format = 7;
    sdvtest::RegistryTest::TearDown();
  }

  // A logger-server device named `name` with result `text`; not set up.
  SDVIDX device(const char* name, const char* text, DWORD address = 0x7F000001) {
    // The status-device port is created with the first device and shared by the later ones of the
    // same test. The default address 0x7F000001 is 127.0.0.1.
    if (sdv_port_ == SDVIDX_NULL) sdv_port_ = sdvalloc_port_create("LSVTEST", 1, RM_RDU_LOGSRV, 0, 1200);
    EXPECT_NE(sdv_port_, SDVIDX_NULL);
    const SDVIDX index = sdvalloc_device_create(sdv_port_);
    EXPECT_NE(index, SDVIDX_NULL);
    statdev_clear(index);
    char key[32];
    // The counter gives each device an address key of its own: LS1, LS2 and so on.
    snprintf(key, sizeof key, "LS%u", ++keys_);
    EXPECT_TRUE(sname_insert(name, index));
    EXPECT_TRUE(saddr_insert(key, index));
    // tcp_port_ is passed as the device's IP port; this is the port number the server listens on
    // and connect_client() dials.
    EXPECT_TRUE(statdev_setup(index, 1, 0, address, tcp_port_, 1, 0, 16, SD_RDU_LOGSRV));
    text_set(index, text);
    return index;
  }
  SDVIDX bind(const char* name, const char* text) {
    const SDVIDX index = device(name, text);
    EXPECT_TRUE(rdu_logger_s_setup(0, 0x7F000001, 0, "", RM_RDU_LOGSRV, index, TRUE)) << name;
    // Recorded even when the set-up above was reported as failed, so TearDown still asks for its
    // removal.
    bound_.push_back(index);
    return index;
  }
  static void text_set(SDVIDX index, const std::string& text) {
    // Both text slots get the same string, so the new text does not show up as a difference
    // between them. The driver is not told: unless rdu_logger_s_change_post follows, the text goes
    // out at the next refresh.
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text.c_str());
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  static LOGGER_STAMP stamp_of(SDVIDX index) {
    STATDEV_READ(r, index);
    return r.sd->device_info.time;
  }
  static void stamp_set(SDVIDX index, const LOGGER_STAMP& s) {
    STATDEV_WRITE(w, index);
    w.sd->device_info.time = s;
  }
  static WORD word(SDVIDX index, WORD n) { return statdev_info_get(index, n, nullptr); }
  // 0xFFFF is the handle value while no listener is open.
  static bool listening() { return rdu_logger_s_server_handle() != 0xFFFF; }
  std::unique_ptr<FakeTcpDisplayClient> connect_client() {
    auto c = std::make_unique<FakeTcpDisplayClient>();
    // The function returns a value, so a failed connection is reported with EXPECT and the test
    // goes on with an unconnected client.
    EXPECT_TRUE(c->connect_to("127.0.0.1", tcp_port_, 5000));
    return c;
  }
  static bool greeted(FakeTcpDisplayClient& c) {
    // A banner that has arrived only in part compares unequal, so the wait ends once it is
    // complete. The limit of 20 s leaves room for the start-up wait that comes before admission.
    return wait_until([&] { return lsv_text(c).compare(0, kLsvBanner.size(), kLsvBanner) == 0; }, 20000);
  }
  // Waits until the host has `n` copies of `line`.
  static bool has_line(FakeTcpDisplayClient& c, const std::string& line, size_t n = 1, long ms = 20000) {
    // Satisfied by n or more copies, as a refresh may add another. A test that needs an exact
    // number counts again with lsv_count.
    return wait_until([&] { return lsv_count(lsv_lines(lsv_text(c)), line) >= n; }, ms);
  }

  std::vector<SDVIDX> bound_;
  SDVIDX sdv_port_ = SDVIDX_NULL;
  unsigned keys_ = 0;
  WORD tcp_port_ = 0;
};

TEST_F(LoggerServerTest, PendingHostGetsTheBannerAfterTheStartUpThenOneLinePerChange) {
  lsv_divisor = 5;  // a start-up wait of 2 s
  const SDVIDX cam = bind("CAM1", "CAM 1");
  EXPECT_EQ(word(cam, 4), RDU_LOGGER_S_MARKER);
  EXPECT_EQ(word(cam, 7), tcp_port_);
  EXPECT_EQ(word(cam, 8), 0);
  EXPECT_EQ(rdu_logger_s_get_port(cam), 0);
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  // Either count will do: the host may already have been admitted by the time the condition is
  // first checked.
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_pending_count() == 1 || rdu_logger_s_client_count() == 1; }));
  ASSERT_TRUE(greeted(*host));
  EXPECT_EQ(rdu_logger_s_client_count(), 1);
  // The banner with its zero byte, and no line in the pass that admitted the host.
  EXPECT_EQ(lsv_text(*host).substr(0, kLsvBanner.size()), kLsvBanner);
  EXPECT_EQ(kLsvBanner.back(), '\0');

  text_set(cam, "CAM 1 LIVE");
  rdu_logger_s_change_post(cam);
  // The stamp is read after the post because the post sets it. Read earlier, it would be the
  // previous one and the expected line would not match.
  const std::string line = lsv_line7(stamp_of(cam), "CAM 1 LIVE");
  ASSERT_TRUE(has_line(*host, line));
  EXPECT_EQ(lsv_count(lsv_lines(lsv_text(*host)), line), 1u);
  const std::vector<LsvPanelEvent> events = lsv_panel_seen();
  bool admitted = false;
  for (const LsvPanelEvent& e : events)
    if (e.event == kLsvNewSrvport && e.values.size() == 6 && e.values[0] == RM_RDU_LOGSRV && e.values[3] == tcp_port_)
      admitted = e.values[1] == 0xFFFF;  // admitted before the task logged any device
  EXPECT_TRUE(admitted);
}

TEST_F(LoggerServerTest, StoredStampGoesOutAtTheRefreshInFormatSeven) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  LOGGER_STAMP fixed{};
  fixed.year = 2024;
  fixed.month = 3;
  fixed.day = 5;
  fixed.hour = 7;
  fixed.minute = 8;
  fixed.second = 9;
  fixed.hsecond = 10;
  // Stored directly and without a change post, which would replace it with the present time. The
  // line that arrives can therefore only come from the refresh.
  stamp_set(cam, fixed);
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  // The search begins behind the banner, so a CR LF within the banner could not be mistaken for
  // the end of a line.
  ASSERT_TRUE(wait_until([&] { return lsv_text(*host).find("\r\n", kLsvBanner.size()) != std::string::npos; }));
  // The expected line is 23 + 5 + 2 = 30 bytes long. Taking up to 32 makes the comparison fail as
  // well if something else already follows it.
  EXPECT_EQ(lsv_text(*host).substr(kLsvBanner.size(), 32), std::string("2024-03-05 07:08:09.10\tCAM 1\r\n"));
}

struct LsvFormatCase {
  DWORD from;
  const char* value;
  DWORD expected;
};

TEST(LoggerServerVariable, ItemsChangeTheOutputFormat) {
  // The two lengths on either side of the limit: an item of 99 characters is merely unknown and
  // the next one still applies, while one of 100 ends the evaluation. So before_long goes from 7
  // to 1 by newline=none and its timestamp=off is not reached.
  const std::string item99(99, 'x');
  const std::string item100(100, 'x');
  const std::string before_long = "newline=none;" + item100 + ";timestamp=off;";
  const std::string after_99 = item99 + ";timestamp=off;";
  const std::string long_first = item100 + ";timestamp=off;";
  // Bits as the cases show them: 1 stamp, 2 CR, 4 LF, 8 LF before CR, 0x10 TAB between date and
  // time. A newline item adds bits without clearing others, so newline=lf leaves 7 at 7. After
  // newline=none, 7 becomes 1 and newline=lf then makes it 5.
  const LsvFormatCase cases[] = {
      {7, "timestamp=off", 7},           // no ";": nothing
      {7, "timestamp=off;", 6},
      {7, "TIMESTAMP=OFF;", 6},
      {7, "  timestamp=off;", 6},         // blanks before an item are skipped
      {7, "timestamp=off ;", 7},          // a blank before ";" belongs to the item
      {7, "newline=none;bogus;timestamp=off;", 0},
      {7, "newline=lf;", 7},
      {7, "newline=none;newline=lf;", 5},
      {7, "newline=lfcr;", 0x0F},
      {7, "newline=none;newline=lfcr;", 0x0D},
      {1, "newline=crlf;", 7},
      {1, "newline=cr;", 3},
      {7, "newline=off;", 1},
      {7, "separator=tab;", 0x17},
      {0x17, "separator=space;", 7},
      {0, "timestamp=on;", 1},
      {7, "", 7},
      {7, "timestamp=off;newline=none", 6},  // the text after the last ";" is ignored
      {7, after_99.c_str(), 6},              // 99 characters: an unknown item
      {7, long_first.c_str(), 7},            // 100 characters end the value
      {7, before_long.c_str(), 1},           // the items before it stay applied
  };
  for (const LsvFormatCase& c : cases) {
    rdu_logger_s_output_format = c.from;
    rdu_logger_s_variable_hdlr(SV_RDULOGS_PARM, c.value);
    EXPECT_EQ(rdu_logger_s_output_format.load(), c.expected) << '"' << c.value << '"';
  }
  rdu_logger_s_output_format = 7;
  // Both this call and the one with a null value must leave the format at 7; the handler takes
  // nothing but its own variable type.
  rdu_logger_s_variable_hdlr(SV_RDUTSL_VERSION, "timestamp=off;");
  EXPECT_EQ(rdu_logger_s_output_format.load(), 7u) << "another variable's type";
  rdu_logger_s_variable_hdlr(SV_RDULOGS_PARM, nullptr);
  EXPECT_EQ(rdu_logger_s_output_format.load(), 7u);
}

TEST_F(LoggerServerTest, FormatChangesTheNextLines) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  rdu_logger_s_variable_hdlr(SV_RDULOGS_PARM, "timestamp=off;");
  text_set(cam, "BARE");
  rdu_logger_s_change_post(cam);
  // Matches the whole line, so it also proves that no stamp stands in front of the text.
  ASSERT_TRUE(has_line(*host, "BARE"));
  // The order matters: newline=none has to clear the CR bit before newline=lf adds its own. From 6
  // the value goes to 7, 0x17, 0x11 and finally 0x15.
  rdu_logger_s_variable_hdlr(SV_RDULOGS_PARM, "timestamp=on;separator=tab;newline=none;newline=lf;");
  text_set(cam, "TABBED");
  rdu_logger_s_change_post(cam);
  ASSERT_TRUE(wait_until([&] { return lsv_text(*host).find("\tTABBED\n") != std::string::npos; }));
  const std::string all = lsv_text(*host);
  const size_t end = all.find("\tTABBED\n");
  // The 22 characters before the TAB are the stamp. Index 10 is the place between the date and the
  // time, where a TAB has replaced the blank.
  const std::string stamp = all.substr(end - 22, 22);
  EXPECT_EQ(stamp[10], '\t') << stamp;
  EXPECT_EQ(all.find("\tTABBED\r"), std::string::npos);
  EXPECT_EQ(rdu_logger_s_client_count(), 1) << "hosts stay connected";
}

// The refresh queues every device without stamping it: each host receives the current
// line of every device with the stamp of its last change; a device never stamped takes
// the present time.
TEST_F(LoggerServerTest, RefreshSendsStoredStampsToEveryHost) {
  const SDVIDX x = bind("CAMX", "CAM X");
  const SDVIDX y = bind("CAMY", "CAM Y");
  const SDVIDX z = bind("CAMZ", "CAM Z");
  LOGGER_STAMP fixed{};
  fixed.year = 2024;
  fixed.month = 3;
  fixed.day = 5;
  fixed.hour = 7;
  fixed.minute = 8;
  fixed.second = 9;
  fixed.hsecond = 10;
  stamp_set(y, fixed);
  ASSERT_TRUE(wait_until(listening));
  auto a = connect_client();
  ASSERT_TRUE(greeted(*a));
  rdu_logger_s_change_post(x);
  const LOGGER_STAMP t1 = stamp_of(x);
  ASSERT_TRUE(has_line(*a, lsv_line7(t1, "CAM X")));
  auto b = connect_client();
  ASSERT_TRUE(greeted(*b));
  for (FakeTcpDisplayClient* host : {a.get(), b.get()}) {
    // The first host has already received this line for the change itself, so its second copy
    // proves the refresh. The second host connected later and gets its one copy from the refresh
    // alone.
    EXPECT_TRUE(has_line(*host, lsv_line7(t1, "CAM X"), host == a.get() ? 2 : 1));
    EXPECT_TRUE(has_line(*host, lsv_line7(fixed, "CAM Y")));
  }
  // Read after the waits above, when the refresh has already handled the device. It was set up
  // without a stamp and without a change post, so a year other than 0 was put there by the
  // refresh.
  const LOGGER_STAMP tz = stamp_of(z);
  EXPECT_NE(tz.year, 0) << "stamped at its first refresh";
  EXPECT_TRUE(has_line(*b, lsv_line7(tz, "CAM Z")));
  // The refresh must send the stored stamp and leave it unchanged.
  EXPECT_EQ(stamp_of(x).hsecond, t1.hsecond);
  EXPECT_EQ(stamp_of(x).second, t1.second);
}

TEST_F(LoggerServerTest, SecondPortNameAndAllOnesAddressAreNotRegistered) {
  const SDVIDX first = bind("CAM1", "CAM 1");
  const SDVIDX other = device("OTHER::CAM2", "CAM 2");
  // Returns TRUE although the device is not taken: the part before "::" names a second port. A
  // caller sees the refusal from the missing marker and from rdu_logger_s_get_port returning
  // RDU_LOGGER_S_PORTS, which stands for no port. Names without such a part belong to
  // "RDU_LOGGER~".
  EXPECT_TRUE(rdu_logger_s_setup(0, 0x7F000001, 0, "", RM_RDU_LOGSRV, other, TRUE));
  EXPECT_NE(word(other, 4), RDU_LOGGER_S_MARKER);
  EXPECT_EQ(rdu_logger_s_get_port(other), RDU_LOGGER_S_PORTS);
  EXPECT_EQ(rdu_logger_s_port_of("OTHER"), RDU_LOGGER_S_PORTS);
  EXPECT_EQ(rdu_logger_s_port_of("RDU_LOGGER~"), 0);
  const SDVIDX invalid = device("CAM3", "CAM 3", 0xFFFFFFFF);
  EXPECT_FALSE(rdu_logger_s_setup(0, 0xFFFFFFFF, 0, "", RM_RDU_LOGSRV, invalid, TRUE));
  EXPECT_EQ(rdu_logger_s_get_port(invalid), RDU_LOGGER_S_PORTS);
  EXPECT_EQ(rdu_logger_s_get_port(first), 0);
  EXPECT_EQ(rdu_logger_s_ip_port(), tcp_port_);
}

TEST_F(LoggerServerTest, DeviceSetUpTwiceMovesToTheEndAndStaysOnce) {
  const SDVIDX a = bind("CAMA", "CAM A");
  const SDVIDX b = bind("CAMB", "CAM B");
  // The list was A, B. Setting A up again takes it out and appends it, giving B, A, the order in
  // which the refresh sends the lines below.
  EXPECT_TRUE(rdu_logger_s_setup(0, 0x7F000001, 0, "", RM_RDU_LOGSRV, a, FALSE));
  EXPECT_EQ(rdu_logger_s_get_port(a), 0);
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  ASSERT_TRUE(wait_until([&] { return lsv_lines(lsv_text(*host)).size() >= 2; }));
  const std::vector<std::string> lines = lsv_lines(lsv_text(*host));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(23), "CAM B");
  EXPECT_EQ(lines[1].substr(23), "CAM A");
  EXPECT_EQ(lines.size(), 2u) << "one line per device";
  (void)b;
}

TEST_F(LoggerServerTest, LinesWithoutHostsAreLost) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  text_set(cam, "LOST");
  rdu_logger_s_change_post(cam);
  // The change has to be taken from the queue while no host is connected. Connecting earlier could
  // still deliver the line this test expects to be lost.
  ASSERT_TRUE(wait_until([] { return !rdu_logger_s_changed(); }));
  // No change post here: the host gets this text through the refresh, which sends the current text
  // and not the one queued before.
  text_set(cam, "NOW");
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  ASSERT_TRUE(wait_until([&] { return !lsv_lines(lsv_text(*host)).empty(); }));
  for (const std::string& l : lsv_lines(lsv_text(*host))) EXPECT_EQ(l.find("LOST"), std::string::npos) << l;
  EXPECT_EQ(lsv_lines(lsv_text(*host))[0].substr(23), "NOW");
}

TEST_F(LoggerServerTest, HostThatStopsReadingIsDroppedAndTheOthersGoOn) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  auto reader = connect_client();
  ASSERT_TRUE(greeted(*reader));
  tslstest::Client stalled(tcp_port_, false);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_client_count() == 2; }));
  ASSERT_TRUE(tslstest::small_send_buffer(stalled));
  const std::string long_text(290, 'L');
  int posts = 0;
  // The condition itself produces the traffic: each poll posts another line of 291 characters
  // until the unread data blocks the host and it is dropped. The changing last digit makes each
  // text differ from the one before.
  ASSERT_TRUE(wait_until([&] {
    text_set(cam, long_text + std::to_string(posts++ % 10));
    rdu_logger_s_change_post(cam);
    return rdu_logger_s_client_count() == 1;
  }, 120000));
  // A drop caused by a failed line carries the index of that line's device in values[1]. A close
  // in standby carries 0xFFFF there instead.
  bool dropped = false;
  for (const LsvPanelEvent& e : lsv_panel_seen())
    dropped = dropped || (e.event == kLsvDelSrvport && e.values.size() == 6 && e.values[1] == cam &&
                          e.values[3] == tcp_port_ && e.values[5] != 0xFFFF);
  EXPECT_TRUE(dropped);
  text_set(cam, "AFTER");
  rdu_logger_s_change_post(cam);
  EXPECT_TRUE(wait_until([&] { return lsv_text(*reader).find("\tAFTER\r\n") != std::string::npos; }));
}

TEST_F(LoggerServerTest, UnregisteredDeviceHasNoEffect) {
  bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  const SDVIDX stranger = device("CAM9", "CAM 9");
  // Taken before the calls, to show that removing an unknown device uses up no removal slot. The
  // calls still return TRUE, so their result does not tell whether the device was registered.
  const size_t free_slots = rdu_logger_s_remove_free_count();
  rdu_logger_s_change_post(stranger);
  EXPECT_FALSE(rdu_logger_s_changed());
  EXPECT_TRUE(rdu_logger_s_evaluation_request(EXP_STATDEV, SD_RDU_LOGSRV, 0, stranger));
  EXPECT_TRUE(rdu_logger_s_remove(0, stranger, FALSE));
  EXPECT_EQ(rdu_logger_s_remove_free_count(), free_slots);
  EXPECT_EQ(word(stranger, 0), 0);
  EXPECT_EQ(rdu_logger_s_get_port(stranger), RDU_LOGGER_S_PORTS);
}

TEST_F(LoggerServerTest, EvaluationRequestLogsTheChangedResult) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  {
    STATDEV_WRITE(w, cam);
    // Slot 0 alone is written, unlike in text_set, so the two slots differ when the evaluation is
    // requested.
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", "EVALUATED");
  }
  EXPECT_TRUE(rdu_logger_s_evaluation_request(EXP_STATDEV, SD_RDU_LOGSRV, 0, cam));
  EXPECT_TRUE(wait_until([&] { return lsv_text(*host).find("\tEVALUATED\r\n") != std::string::npos; }, 20000));
}

// Standby closes the listener and the hosts; a connection still waiting for admission
// then is closed, never admitted later; active again reopens the listener.
TEST_F(LoggerServerTest, StandbyClosesEverythingAndActiveReopens) {
  lsv_divisor = 5;  // a start-up wait of 2 s: the connection waits through it
  bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  auto pending = connect_client();
  // The connection must be seen waiting before standby begins; otherwise the test would not cover
  // the case of a host that has not been admitted yet.
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_pending_count() == 1; }));
  lsv_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return !pending->open(); }, 20000)) << "the waiting connection is closed";
  EXPECT_FALSE(listening());
  EXPECT_EQ(rdu_logger_s_pending_count(), 0);
  EXPECT_EQ(rdu_logger_s_client_count(), 0);
  EXPECT_EQ(lsv_text(*pending).find(kLsvBanner), std::string::npos) << "never admitted";
  FakeTcpDisplayClient refused;
  EXPECT_FALSE(refused.connect_to("127.0.0.1", tcp_port_, 300));

  lsv_active = TRUE;
  ASSERT_TRUE(wait_until(listening, 20000));
  auto again = connect_client();
  ASSERT_TRUE(greeted(*again));
  lsv_divisor = 50;
  lsv_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return !again->open(); }, 20000)) << "an admitted host is closed";
  // The host was closed by standby and not by a failed line, so the event must name no device.
  bool closed_event = false;
  for (const LsvPanelEvent& e : lsv_panel_seen())
    closed_event = closed_event || (e.event == kLsvDelSrvport && e.values.size() == 6 && e.values[1] == 0xFFFF &&
                                    e.values[2] != 0xFFFFFFFF);
  EXPECT_TRUE(closed_event);
  lsv_active = TRUE;
  ASSERT_TRUE(wait_until(listening, 20000));
}

TEST_F(LoggerServerTest, RemovingEveryDeviceClosesHostsAndServerAndEndsTheTask) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  EXPECT_TRUE(rdu_logger_s_remove(0, cam, FALSE));
  bound_.clear();
  EXPECT_EQ(rdu_logger_s_get_port(cam), RDU_LOGGER_S_PORTS);
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_task_no() == TASK_NONE; }, 20000));
  // The host sees its connection end as a separate event on its own side, so this is polled even
  // though the task is already gone.
  EXPECT_TRUE(wait_until([&] { return !host->open(); }));
  EXPECT_FALSE(listening());
  // All removal slots are free again, so the task handed back the one this removal had used.
  EXPECT_EQ(rdu_logger_s_remove_free_count(), NSRV_REMOVE_SLOTS);
}

// A set-up racing the task's end-of-pass check either finds the port with its task or
// makes a new port and task: over a few rounds the device always ends up logged.
TEST_F(LoggerServerTest, SetUpRightAfterTheLastRemovalEndsWithATask) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const SDVIDX cam = bind("CAM1", "CAM 1");
    ASSERT_TRUE(wait_until(listening));
    EXPECT_TRUE(rdu_logger_s_remove(0, cam, FALSE));
    bound_.clear();
    // The task takes the request in its next pass and then finds the list empty.
    EXPECT_TRUE(rdu_logger_s_setup(0, 0x7F000001, 0, "", RM_RDU_LOGSRV, cam, TRUE));
    bound_.push_back(cam);
    ASSERT_NE(rdu_logger_s_task_no(), TASK_NONE);
    ASSERT_TRUE(wait_until(listening, 20000));
    auto host = connect_client();
    ASSERT_TRUE(greeted(*host));
    text_set(cam, "ROUND " + std::to_string(round));
    rdu_logger_s_change_post(cam);
    EXPECT_TRUE(wait_until([&] {
      return lsv_text(*host).find("\tROUND " + std::to_string(round) + "\r\n") != std::string::npos;
    }));
    EXPECT_NE(rdu_logger_s_task_no(), TASK_NONE);
    EXPECT_TRUE(rdu_logger_s_remove(0, cam, FALSE));
    bound_.clear();
    ASSERT_TRUE(wait_until([] { return rdu_logger_s_task_no() == TASK_NONE; }, 20000));
    // Done after the task has ended, so that it no longer works with the device. The next round
    // creates CAM1 anew.
    statdev_destroy(cam);
  }
}

TEST_F(LoggerServerTest, NetworkSimulationOpensNothingAndEverySendSucceeds) {
  // Set before the device is bound, because the task opens the server soon after the set-up and
  // has to find the simulation switched on by then.
  debug_flag[47] = TRUE;
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_server_handle() == 2; }));
  EXPECT_EQ(rdu_logger_s_message_output(0, cam, FALSE), COMERR_OK);
  FakeTcpDisplayClient nobody;
  EXPECT_FALSE(nobody.connect_to("127.0.0.1", tcp_port_, 300));
}

// A connection taken by a listener that is not the port's (another port number) is
// closed at once rather than left for a later port to admit.
TEST_F(LoggerServerTest, ConnectionAcceptedForNoPortIsClosed) {
  bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until(listening));
  const WORD other = qmxtest::free_port();
  char address[32];
  snprintf(address, sizeof address, "0.0.0.0:%d", other);
  WORD handle = 0xFFFF;
  // Opens a second listener with the server's own callback. The connection below therefore reaches
  // the driver through a handle that its port does not own.
  ASSERT_EQ(_TCPIPInstall(0, address, rdu_logger_s_PortCallback, 0, 1, &handle, 0, __FILE__, __LINE__), COMERR_OK);
  FakeTcpDisplayClient stray;
  ASSERT_TRUE(stray.connect_to("127.0.0.1", other, 5000));
  EXPECT_TRUE(wait_until([&] { return !stray.open(); }));
  EXPECT_EQ(rdu_logger_s_pending_count(), 0);
  EXPECT_EQ(rdu_logger_s_client_count(), 0);
  // The test opened this listener itself, so removing the devices in TearDown would not close it.
  TCPIPUninstall2(handle);
}

// The server's activity LED, read from the LED image: registered when the server opens
// (a server link of model 137, logical port 0, named by the port, with the status-device
// port of the device that made it), lit by a line a host took, not by one nobody took,
// released in standby, registered again on the return to active, gone with the port.
TEST_F(LoggerServerTest, TheActivityLedFollowsTheLinesHostsTakeAndGoesWithTheServer) {
  const SDVIDX cam = bind("CAM1", "CAM 1");
  ASSERT_TRUE(wait_until([] { return listening() && rdu_logger_s_led_handle() < COMLED_HANDLES; }));
  // Two different numbers: led is the handle that indexes comled_ctrl, image is the position in
  // the LED image. The handle is released in standby and fetched again later, while the position
  // is used unchanged to the end.
  WORD led = rdu_logger_s_led_handle();
  const WORD image = comm_led_no(RM_RDU_LOGSRV, 0);
  ASSERT_LT(image, COMLED_LEDS);
  EXPECT_EQ(comled_ctrl[led].model, RM_RDU_LOGSRV);
  EXPECT_EQ(comled_ctrl[led].lport, 0);
  EXPECT_EQ(comled_ctrl[led].led_no, image);
  // Clearing the low 12 bits leaves the status-device port: a device index of 0x1234 would give
  // 0x1000.
  EXPECT_EQ(comled_ctrl[led].device_index, cam & ~DEVIDX{0x0FFF});
  EXPECT_STREQ(comled_ctrl[led].name, "RDU_LOGGER~");
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 1) << "lit while the task opens the server";
  EXPECT_EQ(led_read(image), 0x01);

  auto host = connect_client();
  ASSERT_TRUE(greeted(*host));
  // Lets the light from the registration run out, so that the next time it is lit can be put down
  // to the line.
  comled_cycle(NSRV_LED_REGISTER_MS + 1);
  EXPECT_EQ(comled_get_runmode(led), 0);
  EXPECT_EQ(led_read(image), 0x02);
  text_set(cam, "CAM 1 LIVE");
  rdu_logger_s_change_post(cam);
  ASSERT_TRUE(has_line(*host, lsv_line7(stamp_of(cam), "CAM 1 LIVE")));
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 1) << "a line a host took lights it";
  EXPECT_EQ(led_read(image), 0x01);

  // The host goes; lines go on until one fails and drops it.
  host.reset();
  // One line may not be enough: TCP can still accept data for a peer that has gone and report the
  // failure on a later send. The loop stops at the first drop, or after 200 lines.
  for (int i = 0; i < 200 && rdu_logger_s_client_count() != 0; ++i) {
    text_set(cam, "CAM 1 #" + std::to_string(i));
    rdu_logger_s_change_post(cam);
    wait_until([] { return rdu_logger_s_changed() == FALSE; }, 2000);
  }
  ASSERT_EQ(rdu_logger_s_client_count(), 0);
  // Lines accepted before the drop may have lit the LED again, so its time has to run out before
  // the check for a line nobody takes.
  comled_cycle(NSRV_LED_MS + 1);
  EXPECT_EQ(comled_get_runmode(led), 0);
  text_set(cam, "CAM 1 NOBODY");
  rdu_logger_s_change_post(cam);
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_changed() == FALSE; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(names_ms(3000)));  // a few passes
  comled_cycle(1);
  EXPECT_EQ(comled_get_runmode(led), 0) << "a line nobody took leaves it dark";
  EXPECT_EQ(led_read(image), 0x02);

  lsv_active = FALSE;
  // Waits for both conditions, since the listener and the LED are two separate things to release.
  ASSERT_TRUE(wait_until([] { return !listening() && rdu_logger_s_led_handle() == 0xFFFF; }, 20000));
  EXPECT_EQ(comled_get_runmode(led), 255) << "released in standby";
  EXPECT_EQ(led_read(image), 0x00);
  lsv_active = TRUE;
  ASSERT_TRUE(wait_until([] { return listening() && rdu_logger_s_led_handle() < COMLED_HANDLES; }, 20000));
  // Registration may hand out another handle than before, so the old value must not be used any
  // further.
  led = rdu_logger_s_led_handle();
  EXPECT_EQ(comled_ctrl[led].model, RM_RDU_LOGSRV);

  EXPECT_TRUE(rdu_logger_s_remove(0, cam, FALSE));
  bound_.clear();
  ASSERT_TRUE(wait_until([] { return rdu_logger_s_task_no() == TASK_NONE; }, 20000));
  EXPECT_EQ(rdu_logger_s_led_handle(), 0xFFFF);
  // The driver has given up its handle, so the copy kept in led is used to ask for the state; 255
  // means released.
  EXPECT_EQ(comled_get_runmode(led), 255) << "released with the port";
  EXPECT_EQ(led_read(image), 0x00);
}

}  // namespace

}  // namespace QMX_UNITY_ID
