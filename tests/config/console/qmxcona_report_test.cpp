// Report records of the serial console: byte-exact builders, and senders that keep
// one pending buffer per report and subject, over the pty console.
#include "config/console/qmxcona_report.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "comm/comm_addr.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "config/console/console_test_util.h"
#include "platform/strutil.h"

namespace QMX_UNITY_ID {

namespace {

using namespace consoletest;

// ---- A fake status-device store behind the console hooks ----

struct FakeDevice {
  std::string address, name, text;
  WORD sdrbuf[13];
  bool no_report = false;  // local clocks with a cursor
};
std::map<SDVIDX, FakeDevice> g_devices;
std::recursive_mutex g_device_lock;
std::vector<std::pair<SDVIDX, WORD>> g_references_deleted;

WORD fake_address(char* out, WORD size, SDVIDX index) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  auto it = g_devices.find(index);
  if (it == g_devices.end() || it->second.address.empty()) return 0;
  return strncopy(out, it->second.address.c_str(), static_cast<WORD>(size - 1));
}
WORD fake_name(char* out, WORD size, SDVIDX index) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  auto it = g_devices.find(index);
  if (it == g_devices.end() || it->second.name.empty()) return 0;
  return strncopy(out, it->second.name.c_str(), static_cast<WORD>(size - 1));
}
INT fake_text(SDVIDX index, char* out, WORD room) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  auto it = g_devices.find(index);
  if (it == g_devices.end()) return -1;
  return strncopy(out, it->second.text.c_str(), static_cast<WORD>(room - 1));
}
BOOL fake_sdrbuf(SDVIDX index, WORD port, WORD (*update)(WORD, void*), void* ctx) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  auto it = g_devices.find(index);
  if (it == g_devices.end() || it->second.no_report) return FALSE;
  it->second.sdrbuf[port] = update(it->second.sdrbuf[port], ctx);
  return TRUE;
}
void fake_reference_delete(SDVIDX index, WORD buffer, WORD type) {
  EXPECT_EQ(type, QMXCONA_REF_CONSOLE);
  g_references_deleted.emplace_back(index, buffer);
}
BOOL fake_node(WORD node, WORD* id, DWORD* ip) {
  *id = node;
  *ip = 0x0A000000u + node;
  return TRUE;
}

constexpr SDVIDX kCam = 0x90010001;
constexpr SDVIDX kMon = 0x90010002;

void add_device(SDVIDX index, const std::string& address, const std::string& name, const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  FakeDevice d{address, name, text, {}, false};
  for (WORD& b : d.sdrbuf) b = QMXCONA_NONE;
  g_devices[index] = d;
}
void set_text(SDVIDX index, const std::string& text) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  g_devices[index].text = text;
}
WORD slot_of(SDVIDX index) {
  std::lock_guard<std::recursive_mutex> hold(g_device_lock);
  return g_devices[index].sdrbuf[kPort];
}

void install_fake_devices() {
  g_devices.clear();
  g_references_deleted.clear();
  console_hooks.statdev_get_return_address = fake_address;
  console_hooks.statdev_get_name = fake_name;
  console_hooks.statdev_sdr_text = fake_text;
  console_hooks.statdev_sdrbuf_update = fake_sdrbuf;
  console_hooks.statdev_reference_delete = fake_reference_delete;
  console_hooks.vidiru_node_address = fake_node;
}

std::string bytes(const char* text, size_t n) { return std::string(text, n); }

// ---- Builders ----

struct BuildCase {
  const char* name;
  std::string (*build)();
  std::string expected;
};

std::string sr(BOOL with_name, const char* text, BOOL never_null) {
  install_fake_devices();
  add_device(kCam, "0101", "Cam", text);
  char out[QMXCONA_REPORT_SIZE];
  const WORD n = with_name ? build_status_device_report2(kCam, out, sizeof out, never_null)
                           : build_status_device_report(kCam, out, sizeof out, never_null);
  console_hooks = console_hooks_default;
  return bytes(out, n);
}

std::vector<BuildCase> build_cases() {
  return {
      {"SrWithoutName", [] { return sr(FALSE, "Camera 1", TRUE); }, bytes("SR0101\0Camera 1\0", 16)},
      {"SrWithName", [] { return sr(TRUE, "Camera 1", TRUE); }, bytes("SR0101\0Cam\0Camera 1\0", 20)},
      {"SrEmptyTextIsASpace", [] { return sr(FALSE, "", TRUE); }, bytes("SR0101\0 \0", 9)},
      {"SrEmptyTextMayStayEmpty", [] { return sr(FALSE, "", FALSE); }, bytes("SR0101\0\0", 8)},
      {"SrOfNoDevice",
       [] {
         char out[64];
         return bytes(out, build_status_device_report(kCam, out, sizeof out, TRUE));
       },
       ""},
      {"GrOfPort1Address5OnUnit2",
       [] {
         const WORD saved = my_interface_no;
         my_interface_no = 2;
         char out[64];
         const WORD n = build_gpi_report(0, 1, 5, TRUE, out, sizeof out);
         my_interface_no = saved;
         return bytes(out, n);
       },
       bytes("GR0100051\0" "2100051\0" "1\0", 20)},
      {"GrThatDoesNotFit",
       [] {
         char out[19];
         return bytes(out, build_gpi_report(0, 1, 5, TRUE, out, sizeof out));
       },
       ""},
      {"DiOfUnit3",
       [] {
         char out[32];
         return bytes(out, build_IPR_report(3, 0x0A000001, out, sizeof out));
       },
       "DI30a00000100000000"},
      {"DiInEighteenBytes",
       [] {
         char out[18];
         return bytes(out, build_IPR_report(3, 0x0A000001, out, sizeof out));
       },
       ""},
  };
}

class ReportBuild : public ::testing::TestWithParam<BuildCase> {
 protected:
  void SetUp() override {
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
  }
  void TearDown() override { error_fatal = saved_fatal_; }
  BOOL saved_fatal_ = FALSE;
};

TEST_P(ReportBuild, GivesTheRecordByteForByte) {
  EXPECT_EQ(GetParam().build(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReportBuild, ::testing::ValuesIn(build_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportBuildClock, TimeAndDateRecordsCarryTheSyncStatesAndTheClock) {
  console_hooks = console_hooks_default;
  char out[32];
  const std::string tr = bytes(out, build_time_report(out, sizeof out));
  ASSERT_EQ(tr.size(), 14u);
  EXPECT_EQ(tr.substr(0, 4), "TR01");  // not synchronised, no reference
  EXPECT_EQ(tr.substr(12), "29");
  EXPECT_EQ(tr.find_first_not_of("0123456789", 4), std::string::npos);
  console_hooks.clock_time_synched = [] { return '7'; };
  console_hooks.clock_reference_present = [] { return TRUE; };
  EXPECT_EQ(bytes(out, build_time_report(out, sizeof out)).substr(0, 4), "TR70");

  console_hooks.clock_date_synched = [] { return WORD{2}; };
  const std::string yr = bytes(out, build_date_report(out, sizeof out));
  ASSERT_EQ(yr.size(), 12u);
  EXPECT_EQ(yr.substr(0, 3), "YR2");
  RDATE today{};
  get_current_date(&today);
  EXPECT_EQ(yr.substr(3, 4), hex(today.wYear, "%04u"));
  console_hooks = console_hooks_default;
}

TEST(ReportBuildModel, DeviceModelRecordsCarryBothDescriptions) {
  comm_models = comm_models_table;
  max_device_model = NUM_DEVICE_MODEL;
  char out[QMXCONA_REPORT_SIZE];
  WORD model = 0;
  while (model < NUM_DEVICE_MODEL && !(comm_short_device_name(model) && comm_long_device_name(model))) ++model;
  ASSERT_LT(model, NUM_DEVICE_MODEL);
  const std::string s = comm_short_device_name(model), l = comm_long_device_name(model);
  EXPECT_EQ(bytes(out, build_RDT_report(model, out, sizeof out)), "RT" + hex(model, "%02x") + s + '\0' + l + '\0');
  // A model without descriptions gives no record.
  WORD blank = 0;
  while (blank < NUM_DEVICE_MODEL && comm_short_device_name(blank) && comm_long_device_name(blank)) ++blank;
  ASSERT_LT(blank, NUM_DEVICE_MODEL);
  EXPECT_EQ(build_RDT_report(blank, out, sizeof out), 0);
}

// ---- Senders over the console ----

class ReportTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    if (HasFatalFailure()) return;
    install_fake_devices();
    comm_models = comm_models_table;
    max_device_model = NUM_DEVICE_MODEL;
  }
  // Acknowledges a frame the unit sent.
  void acknowledge(const std::string& sent) {
    const std::string body = sent.substr(1, 3 + std::stoul(sent.substr(1, 3), nullptr, 16));
    exchange(frame("@" + hex(crc_of(body), "%x")));
  }
};

TEST_F(ReportTest, NothingIsSentWhileTheConsoleIsOffline) {
  add_device(kCam, "0101", "", "A");
  EXPECT_TRUE(send_status_device_report(kCam));
  EXPECT_TRUE(send_time_report());
  EXPECT_TRUE(send_date_report());
  EXPECT_EQ(pty().drain(kPort), "");
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
  EXPECT_EQ(slot_of(kCam), QMXCONA_NONE);
}

TEST_F(ReportTest, TwoChangesWhileQueuedGiveOneFrameWithTheNewerText) {
  add_device(kCam, "0101", "", "first");
  go_online();
  {
    // The serial thread cannot move on while the test holds the pools.
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    send_status_device_report(kCam);  // goes to the transmitter
    set_text(kCam, "second");
    send_status_device_report(kCam);  // queued behind it
    set_text(kCam, "third");
    send_status_device_report(kCam);  // rebuilds the queued one
  }
  const std::string one = next_frame(), two = next_frame();
  EXPECT_EQ(payload_of(one), bytes("SR0101\0first\0", 13));
  EXPECT_EQ(payload_of(two), bytes("SR0101\0third\0", 13));
  EXPECT_EQ(pty().drain(kPort), "");
  // The acknowledgement of the newer one clears the slot and deletes its reference.
  const WORD pending = slot_of(kCam);
  ASSERT_NE(pending, QMXCONA_NONE);
  acknowledge(two);
  EXPECT_EQ(slot_of(kCam), QMXCONA_NONE);
  ASSERT_EQ(g_references_deleted.size(), 1u);
  EXPECT_EQ(g_references_deleted[0], std::make_pair(kCam, pending));
  EXPECT_EQ(QMXcona_led_ltime, 250);
  // The older one's acknowledgement leaves the (now empty) slot alone.
  acknowledge(one);
  EXPECT_EQ(slot_of(kCam), QMXCONA_NONE);
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
}

TEST_F(ReportTest, ADisabledConsoleRefusesStatusReportsAndADeviceWithACursorClockGetsNone) {
  add_device(kCam, "0101", "", "A");
  go_online();
  console1_enable = FALSE;
  EXPECT_FALSE(send_status_device_report(kCam));
  console1_enable = TRUE;
  g_devices[kCam].no_report = true;
  EXPECT_TRUE(send_status_device_report(kCam));
  EXPECT_EQ(pty().drain(kPort), "");
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
}

// Pending slots survive a pool reset: a slot naming a buffer that now holds another
// report must not make the sender rebuild that report's buffer.
TEST_F(ReportTest, AfterAPoolResetNoReportIsLost) {
  add_device(kCam, "0101", "", "cam");
  add_device(kMon, "0102", "", "mon");
  go_online();
  send_status_device_report(kCam);
  const WORD stale = slot_of(kCam);
  ASSERT_NE(stale, QMXCONA_NONE);
  ASSERT_FALSE(next_frame().empty());
  // The console is taken down and set up again, as around ZMODEM.
  restart_console();
  go_online();
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    async_workspace[kPort]._tx_handle = QMXCONA_TXBUF_COUNT - 1;  // the transmitter looks busy
    send_status_device_report(kMon);
    ASSERT_EQ(slot_of(kMon), stale) << "the first buffer taken is the stale one";
    set_text(kCam, "cam2");
    send_status_device_report(kCam);
    EXPECT_NE(slot_of(kCam), stale);
    EXPECT_EQ(QMXcona_txbuffer[stale].device, kMon);
    async_workspace[kPort]._tx_handle = QMXCONA_NONE;
  }
  // Both reports go out on the next retry passes (one due buffer per pass).
  QMXcona_transmit_task(2000);
  QMXcona_transmit_task(2000);
  std::vector<std::string> seen;
  for (std::string f = next_frame(500); !f.empty(); f = next_frame(500)) seen.push_back(payload_of(f));
  EXPECT_NE(std::find(seen.begin(), seen.end(), bytes("SR0102\0mon\0", 11)), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), bytes("SR0101\0cam2\0", 12)), seen.end());
}

TEST_F(ReportTest, ARetryThatCanNoLongerBeBuiltIsFreedLikeAFinalFailure) {
  add_device(kCam, "0101", "", "A");
  go_online();
  send_status_device_report(kCam);
  ASSERT_FALSE(next_frame().empty());
  {
    std::lock_guard<std::recursive_mutex> hold(g_device_lock);
    g_devices[kCam].address.clear();  // the device has lost its address
  }
  QMXcona_transmit_task(2000);
  EXPECT_EQ(pty().drain(kPort), "");
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
  EXPECT_EQ(slot_of(kCam), QMXCONA_NONE);
}

TEST_F(ReportTest, ATimeReportIsRebuiltOnEachRetryAndItsSlotClearedWhenGivenUp) {
  go_online();
  send_time_report();
  EXPECT_EQ(payload_of(next_frame()).substr(0, 2), "TR");
  const WORD pending = time_report_txbufno[kPort];
  ASSERT_NE(pending, QMXCONA_NONE);
  for (int retry = 0; retry < 3; ++retry) {
    send("\r");  // the console stays online
    QMXcona_transmit_task(2000);
    const std::string p = payload_of(next_frame());
    EXPECT_EQ(p.size(), 14u) << retry;
    EXPECT_EQ(p.substr(0, 2), "TR") << retry;
  }
  QMXcona_transmit_task(2000);
  EXPECT_EQ(time_report_txbufno[kPort], QMXCONA_NONE);
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
}

TEST_F(ReportTest, APollSendsTimeDateAndTheDeviceModelsInTurn) {
  qmxcona_rdt_enable = TRUE;
  exchange(frame(""));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("")));
  EXPECT_EQ(payload_of(next_frame()).substr(0, 2), "TR");
  EXPECT_EQ(payload_of(next_frame()).substr(0, 2), "YR");
  const std::string rt0 = next_frame();
  EXPECT_EQ(payload_of(rt0).substr(0, 4), "RT00");
  // Its acknowledgement brings the next model.
  acknowledge(rt0);
  const std::string rt1 = next_frame();
  EXPECT_EQ(payload_of(rt1).substr(0, 4), "RT01");
  EXPECT_NE(RDT_report_txbufno[kPort], QMXCONA_NONE);
  // With the busy store, a poll sends no time or date; with reports disabled, no RT.
  g_activity = TRUE;
  qmxcona_rdt_enable = FALSE;
  exchange(frame(""));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("")));
  EXPECT_EQ(pty().drain(kPort), "");
  // A release clears the RT slot even while reports are disabled.
  acknowledge(rt1);
  EXPECT_EQ(RDT_report_txbufno[kPort], QMXCONA_NONE);
}

TEST_F(ReportTest, GoingOfflineRestartsTheDeviceModelSequence) {
  qmxcona_rdt_enable = TRUE;
  go_online();
  send_RDT_report();
  send_RDT_report();
  EXPECT_EQ(qmxcona_rdt_model, 2);
  QMXcona_transmit_task(QMXCONA_RX_ONLINE_MS);
  EXPECT_FALSE(QMXcona_online());
  EXPECT_EQ(qmxcona_rdt_model, 0);
}

// Room for every node: 56 requests give 56 DI records.
TEST_F(ReportTest, EveryOneOfFiftySixIpReportRequestsIsSent) {
  go_online();
  for (WORD node = 0; node < QMXCONA_NODE_COUNT; ++node) QMXcona_ipr_request(node);
  QMXcona_ipr_request(7);   // already queued
  QMXcona_ipr_request(56);  // no such node
  EXPECT_EQ(QMXcona_ipr_pending(), QMXCONA_NODE_COUNT);
  QMXcona_ipr_execute();
  EXPECT_EQ(QMXcona_ipr_pending(), 0);
  for (WORD node = 0; node < QMXCONA_NODE_COUNT; ++node) {
    char expected[32];
    build_IPR_report(node, 0x0A000000u + node, expected, sizeof expected);
    EXPECT_EQ(payload_of(next_frame()), std::string(expected, 19)) << node;
  }
  EXPECT_EQ(pty().drain(kPort), "");
}

TEST_F(ReportTest, AForwardedRecordGoesOutAsItIs) {
  go_online();
  const std::string record = bytes("SR0101\0Fwd\0", 11);
  EXPECT_TRUE(send_console_message(record.data(), static_cast<WORD>(record.size())));
  EXPECT_EQ(payload_of(next_frame()), record);
}

}  // namespace

}  // namespace QMX_UNITY_ID
