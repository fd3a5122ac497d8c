// The two boards' messages as the port tasks hand them over, with the task's outside
// calls recorded.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/cfgbuf.h"
#include "panel/panel_records.h"
#include "panel/panel_task_util.h"
#include "panel/zez_detail.h"
#include "panel/zez_unit.h"
#include "platform/pathxlate.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::task_calls;

// A message with its NUL, as the board sends it.
std::string msg(const std::string& text) { return text + std::string(1, '\0'); }

// The tests here feed bytes straight to a receive processor through front() (port 0) or
// changeover() (port 1), then look at what the message left behind: flags in zez_control, globals,
// the recorded outside calls and the captured text. Those globals outlive a call, so a test clears
// the flag or call list it is about to check; otherwise an earlier message could satisfy the
// check.
class ZezRxTest : public paneltest::PanelTaskTest {
 protected:
  void SetUp() override {
    PanelTaskTest::SetUp();
    // Saved after the base SetUp, so the copies hold the state in which the test body starts,
    // including anything the base has set.
    saved_lttng_ = lttng_report_enable;
    std::memcpy(table_before_, comtcpip_local_network_info, sizeof table_before_);
  }
  void TearDown() override {
    // NoticesAndCommands changes these three flags; they are put back here so that later tests in
    // the same process don't inherit a pending delete or restart.
    lttng_report_enable = saved_lttng_;
    cfgbuf_files_delete = FALSE;
    cfgbuf_net_rules_restart = FALSE;
    PanelTaskTest::TearDown();
  }
  // The message through the front panel's processor; its standard output.
  std::string front(const std::string& m) {
    return qmxtest::captured_stdout([&] {
      // The size passed includes the NUL that msg() appends. The processor gets a length, so a
      // test can also put NULs between items or bytes after the last one.
      zez_main_rx_process(0, RXE_READY, reinterpret_cast<const BYTE*>(m.data()), static_cast<WORD>(m.size()));
    });
  }
  std::string changeover(const std::string& m) {
    return qmxtest::captured_stdout([&] {
      vur_main_rx_process(1, RXE_READY, reinterpret_cast<const BYTE*>(m.data()), static_cast<WORD>(m.size()));
    });
  }
  bool table_unchanged() {
    // Compares all four rows of five values, so a change to a device other than the first one is
    // noticed too.
    return std::memcmp(table_before_, comtcpip_local_network_info, sizeof table_before_) == 0;
  }
  std::string log_file(const char* name) {
    char path[4096];
    // Uses the program's own path translation, so the test looks where the code under test puts
    // its files.
    _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
    return path;
  }
  static std::string read_file(const std::string& path) {
    // A file that can't be opened reads as an empty string, so an empty result doesn't tell a
    // missing file from an emptied one.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  // One row per network device. The tests use column 0 as the address, column 1 as the subnet mask
  // and column 2 as the gateway.
  DWORD table_before_[4][5] = {};
  BOOL saved_lttng_ = FALSE;
};

// One message and all its expected effects. heard stands for _comm_status and reset for
// _panel_reset after the message; calls must match exactly and in order, so an empty list means
// that no outside call was recorded.
struct FrontCase {
  const char* name;
  std::string message;
  bool heard;
  std::vector<std::string> calls;
  const char* output;  // null: none of the refusal texts
  bool table_same;
  bool reset;
};

// Shows that a message takes effect as a whole. With unreadable bytes after a valid restart
// notice, neither the notice nor the sign of life counts; with a refused identity, the restart
// command in the same message is not carried out, though the board does count as heard.
TEST_F(ZezRxTest, FrontPanelMessages) {
  const FrontCase cases[] = {
      {"restart notice", msg(">|G.a.0"), true, {}, "\nZEZ: Device has started", true, true},
      {"restart notice and bytes that break the parse", msg(">|G.a.0") + msg("X#"), false, {}, nullptr, true, false},
      {"identity out of range with a restart command", msg(">|D.a.57.G.a.1"), true, {},
       "\nSave and reboot not accepted! (QMX ID Invalid)", true, false},
      {"gateway outside every subnet", msg(">|D.c.C0A80102.D.d.FFFFFF00.D.b.0A000001"), true, {},
       "\nSave and reboot not accepted! (Gateway Address Invalid)", true, false},
      {"gateway removed, new address", msg(">|D.b.0.D.c.C0A80102"), true, {"set_netaddress 0", "save"},
       "\nSave and reboot accepted setnet=0x1 ", false, false},
      {"same values again", msg(">|D.c.C0A8010A.D.d.FFFFFF00"), true, {}, nullptr, true, false},
      {"not from the board", msg("<|G.a.0"), false, {}, nullptr, true, false},
      {"missing point", msg(">|Ga.0"), false, {}, nullptr, true, false},
      {"decimal that is no number", msg(">|G.a.x"), false, {}, nullptr, true, false},
      {"restart command", msg(">|G.a.1"), true, {"reboot"}, "\nZEZ: COMMAND - Restart QMX", true, false},
  };
  for (const FrontCase& c : cases) {
    SCOPED_TRACE(c.name);
    zez_control[0]._comm_status = FALSE;
    zez_control[0]._panel_reset = FALSE;
    task_calls().take();
    // The accepted address case changes the table, so the starting values go back in before the
    // next message; table_same would otherwise depend on the order of the cases.
    std::memcpy(comtcpip_local_network_info, table_before_, sizeof table_before_);
    const std::string out = front(c.message);
    EXPECT_EQ(c.heard, zez_control[0]._comm_status != FALSE);
    EXPECT_EQ(c.calls, task_calls().take());
    // With no text expected, the search is for the words that the refusals and the acceptance
    // share, so neither may appear.
    if (c.output)
      EXPECT_NE(std::string::npos, out.find(c.output)) << out;
    else
      EXPECT_EQ(std::string::npos, out.find("Save and reboot")) << out;
    EXPECT_EQ(c.table_same, table_unchanged());
    EXPECT_EQ(c.reset, zez_control[0]._panel_reset != FALSE);
  }
}

TEST_F(ZezRxTest, AcceptedAddressRemovesEveryGateway) {
  comtcpip_number_network_devices = 2;
  comtcpip_local_network_info[1][0] = 0x0A000005;
  comtcpip_local_network_info[1][1] = 0xFF000000;
  // Gateway 0 means none. It is cleared in both rows, although the new address goes to the first
  // device alone.
  front(msg(">|D.b.0.D.c.C0A80102"));
  EXPECT_EQ(0xC0A80102u, comtcpip_local_network_info[0][0]);
  EXPECT_EQ(0u, comtcpip_local_network_info[0][2]);
  EXPECT_EQ(0u, comtcpip_local_network_info[1][2]);
  // A new gateway in the second device's subnet moves it there.
  task_calls().take();
  front(msg(">|D.b.0A000001"));
  EXPECT_EQ(0x0A000001u, comtcpip_local_network_info[1][2]);
  EXPECT_EQ(0u, comtcpip_local_network_info[0][2]);
  const std::vector<std::string> want = {"set_netaddress 1", "save"};
  EXPECT_EQ(want, task_calls().take());
}

TEST_F(ZezRxTest, RefusedNetworkValuesNeverReachTheTable) {
  // The refused message's address would have been stored while read; the next accepted
  // message (here an identity change) saves the table, which must not hold it.
  front(msg(">|D.c.0B000001.D.d.FFFFFF00.D.b.0A000001"));
  EXPECT_TRUE(table_unchanged());
  task_calls().take();
  front(msg(">|D.a.3"));
  // The message counts identities from 1 and my_interface_no from 0, so 3 is stored as 2.
  EXPECT_EQ(2, my_interface_no);
  EXPECT_EQ(std::vector<std::string>{"save"}, task_calls().take());
  EXPECT_TRUE(table_unchanged());
  // An identity refusal leaves an address of the same message out too.
  front(msg(">|D.c.0B000001.D.a.99"));
  EXPECT_TRUE(table_unchanged());
}

// The report gives version, CRC and a third value. A differing CRC requests a reset when that
// value is 0, but not when it is 1. The last case shows the precedence: its CRC matches and its
// third value is 1, yet the platform conflict is what gets reported.
TEST_F(ZezRxTest, FirmwareReportAgainstTheFile) {
  struct Case {
    DWORD file_crc;
    const char* report;
    bool reset;
    const char* trace;
  } cases[] = {
      {0xABCD, ">|Z.a.1234 ABCD 0", false, "\nZEZ firmware version/CRC/platform verified: 1234/abcd/0 - 0"},
      {0x1111, ">|Z.a.1234 ABCD 0", true, "\nZEZ firmware not present or different version/CRC/platform: 1234/abcd/0 - 0"},
      {0x1111, ">|Z.a.1234 ABCD 1", false, "\nZEZ firmware will not be loaded due to jumper position"},
      {0xABCD, ">|Z.a.1234 ABCD 1.Z.c.3", false, "\nZEZ firmware will not be loaded due to platform conflict"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    write_system_file("UIPPGM.BIN", boardsim::firmware_file(0x1234, c.file_crc, std::string(32, 'x')));
    // The reset request is a bit that stays set, so it is cleared before each report.
    zez_control[0]._tx_request_bitmap.store(0);
    const std::string out = front(msg(c.report));
    EXPECT_NE(std::string::npos, out.find(c.trace)) << out;
    EXPECT_EQ(c.reset, (zez_control[0]._tx_request_bitmap.load() & TXQ_PNL_RST) != 0);
  }
}

TEST_F(ZezRxTest, DifferentFirmwareLeadsToResetAndBootLoaderRun) {
  write_system_file("UIPPGM.BIN", boardsim::firmware_file(0x1234, 0x1111, std::string(32, 'x')));
  start_port(0);
  zez_control[0]._panel_reset = FALSE;
  // With the startup flag off, the reset goes out as <|Y.a.1 and leaves a boot-loader run pending.
  // The startup sequence ends with <|Y.a.4 instead.
  zez_control[0]._qmx_startup = FALSE;
  zez_control[0]._tx_request_bitmap.store(0);
  board_says(0, msg(">|Z.a.1234 ABCD 0"));
  // The receipt's own pages first, the reset page last; then the run at the next tick.
  ASSERT_TRUE(run_until([&] {
    const auto f = board().frames();
    return !f.empty() && paneltest::record_items(f.back())[0] == "<|Y.a.1";
  }));
  EXPECT_TRUE(zez_control[0]._btl_pending);
  // Drops the calls recorded so far, so the count below covers just the run made after the reset
  // page.
  task_calls().take();
  ASSERT_TRUE(run_until([] { return task_calls().count("btl 0") == 1; }, 10));
}

TEST_F(ZezRxTest, ScreenCaptureFile) {
  // The items set the position to 0, the count to 12C00 and the fill colour to F800, then move the
  // position to the end. 12C00 is 76800, or 320 x 240 pixels.
  front(msg(">|Y.c.0.Y.d.12C00.Y.f.F800.Y.c.12C00"));
  const std::string bmp = read_file(log_file("screen_capture_001.bmp"));
  // The picture has a border of two pixels on each side: 324 x 244 x 3 = 237168 bytes, plus a
  // 54-byte header, makes 237222. A row of 972 bytes is a multiple of 4 and needs no padding. The
  // check is an ASSERT because the pixel reads below index into the data.
  ASSERT_EQ(237222u, bmp.size());
  const std::string header = paneltest::bytes({'B', 'M', 0xA6, 0x9E, 0x03, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0,
                                               0x44, 0x01, 0, 0, 0xF4, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
                                               0x70, 0x9E, 0x03, 0});
  EXPECT_EQ(header, bmp.substr(0, header.size()));
  EXPECT_EQ(std::string(16, '\0'), bmp.substr(38, 16));
  // BMP rows run from the bottom up, hence 243 - y: row 243 comes first after the header.
  auto pixel = [&](int x, int y) { return bmp.substr(54 + static_cast<size_t>((243 - y) * 324 + x) * 3, 3); };
  // Bytes are in blue, green, red order. F800 has all five red bits set, and 1F shifted left by 3
  // gives F8, not FF.
  const std::string red = paneltest::bytes({0, 0, 0xF8}), black(3, '\0');
  for (int x : {0, 1, 322, 323}) EXPECT_EQ(black, pixel(x, 100));
  for (int y : {0, 1, 242, 243}) EXPECT_EQ(black, pixel(100, y));
  for (auto [x, y] : {std::pair{2, 2}, {321, 2}, {2, 241}, {321, 241}, {160, 120}}) EXPECT_EQ(red, pixel(x, y));
  // A second capture takes the next name.
  front(msg(">|Y.c.0.Y.c.12C00"));
  EXPECT_EQ(237222u, read_file(log_file("screen_capture_002.bmp")).size());
}

TEST_F(ZezRxTest, ScreenCapturePixelsAndPositions) {
  // Four hex digits make one pixel. The fifth, A, is left over and stores nothing, so the position
  // advances by one.
  front(msg(">|Y.c.0.Y.e.1234A"));
  EXPECT_EQ(0x1234, screen_capture_data[0]);
  EXPECT_EQ(0, screen_capture_data[1]);
  EXPECT_EQ(1u, screen_capture_pos);
  // Out of sequence: the position jumps; past the buffer: ignored; a fill that would
  // pass the end is not taken.
  front(msg(">|Y.c.10.Y.e.00G1"));
  EXPECT_EQ(17u, screen_capture_pos);
  EXPECT_EQ(0x0001, screen_capture_data[16]);
  front(msg(">|Y.c.12C01.Y.d.FFFFFF.Y.f.1"));
  EXPECT_EQ(17u, screen_capture_pos);
  EXPECT_EQ(0, screen_capture_data[17]);
}

TEST_F(ZezRxTest, ManufacturerRowAndItemsWithoutLetter) {
  // Row numbers in the message start at 1, so row 2 is index 1. Of the 20 letters 13 are kept.
  front(msg(">|X.a.2.X.b.ABCDEFGHIJKLMNOPQRST"));
  EXPECT_STREQ("ABCDEFGHIJKLM", zez_mfr_info[1]);
  // The letter left out: the item takes the letter before it.
  front(msg(">|X.a.4") + msg(".b.third"));
  EXPECT_STREQ("third", zez_mfr_info[3]);
  // The board can't set the first row: the text is dropped and the row stays empty.
  front(msg(">|X.a.1.X.b.nope"));
  EXPECT_STREQ("", zez_mfr_info[0]);
}

TEST_F(ZezRxTest, MemberListQueuesChanges) {
  // Unit numbers are zero-based here and one-based in the message's E.b item, so E.b.1 is unit 0.
  task_calls().units = {{0, 0x0A000001, 0}, {1, 0x0A000002, 0}, {2, 0x0A000003, 0}};
  // Unit 1 is listed with its known address and stays, while the two units missing from the
  // message are deleted. The changes are queued between lock and unlock, and execute follows once
  // the lock is released.
  front(msg(">|E.a.0.E.b.1.E.c.0A000001"));
  const std::vector<std::string> want = {"lock", "delete 1 0a000002", "delete 2 0a000003", "unlock", "execute"};
  EXPECT_EQ(want, task_calls().take());
  // A changed address: the old entry out, the new one in; a row past the list added.
  front(msg(">|E.a.0.E.b.1.E.c.0A000009.E.a.1.E.b.2.E.c.0A000002.E.a.2.E.b.3.E.c.0A000003.E.a.3.E.b.9.E.c.0A00000A"));
  const std::vector<std::string> want2 = {"lock", "delete 0 0a000001", "add 0 0a000009", "add 8 0a00000a", "unlock",
                                          "execute"};
  EXPECT_EQ(want2, task_calls().take());
}

TEST_F(ZezRxTest, NoticesAndCommands) {
  lttng_report_enable = TRUE;
  std::string out = front(msg(">|G.a.21"));
  const std::vector<std::string> lttng = {"shell lttng start", "delay 5000", "shell lttng stop"};
  EXPECT_EQ(lttng, task_calls().take());
  EXPECT_NE(std::string::npos, out.find("\nZEZ: NOTIFY - Resetting CPU in 60 seconds (watchdog)")) << out;
  EXPECT_NE(std::string::npos, out.find("\nLTTNG trace will now run for 5 seconds")) << out;
  EXPECT_NE(std::string::npos, out.find("\nLTTNG trace finished")) << out;
  // With the trace switched off, a notice of this kind must run no shell command and cause no
  // delay.
  lttng_report_enable = FALSE;
  front(msg(">|G.a.23"));
  EXPECT_TRUE(task_calls().take().empty());
  front(msg(">|G.a.2"));
  EXPECT_TRUE(cfgbuf_files_delete);
  EXPECT_EQ(3u, qmx_ports_closing);
  front(msg(">|G.a.5"));
  EXPECT_TRUE(cfgbuf_net_rules_restart);
  EXPECT_EQ(7u, qmx_ports_closing);
  out = front(msg(">|G.b.14.G.c.30"));
  EXPECT_NE(std::string::npos,
            out.find("\nZEZ: Startup 30 sec. ago - POWER - Power was interrupted (power to last state is set)"))
      << out;
  // The manufacturer request marks the empty rows.
  std::snprintf(zez_mfr_info[2], sizeof zez_mfr_info[2], "%s", "row2");
  zez_control[0]._qmx_mfr_send = 0;
  zez_control[0]._tx_request_bitmap.store(0);
  front(msg(">|G.a.3"));
  // Row 2 has text, so bits 1 and 3 are set: 2 + 8 = 0x0A. Bit 0 isn't requested.
  EXPECT_EQ(0x0A, zez_control[0]._qmx_mfr_send);
  EXPECT_TRUE(zez_control[0]._tx_request_bitmap.load() & TXQ_QMXMFR_STS);
}

TEST_F(ZezRxTest, DetailAndOnlineRequests) {
  zez_control[0]._tx_request_bitmap.store(0);
  front(msg(">|H.a.RTR-A") + msg(".b.2"));
  EXPECT_STREQ("RTR-A", zez_control[0]._detail_device_name);
  EXPECT_EQ(2, zez_control[0]._detail_request);
  EXPECT_TRUE(zez_control[0]._tx_request_bitmap.load() & TXQ_DEV_DET);
  BOOL roq = FALSE;
  unsigned long long mac = 0, ip = 0, subnet = 0, gateway = 0;
  // Empties the queue of online requests first, so the entry read after the message is the one it
  // made.
  while (zez_setup_online_device_now(&roq, &mac, &ip, &subnet, &gateway)) {
  }
  front(msg(">|Q.e.1A2B3C4D5E6F.Q.f.0A000007.Q.g.FF000000.Q.h.0A000001"));
  ASSERT_TRUE(zez_setup_online_device_now(&roq, &mac, &ip, &subnet, &gateway));
  EXPECT_EQ(0x1A2B3C4D5E6FULL, mac);
  EXPECT_EQ(0x0A000007ULL, ip);
  EXPECT_EQ(0xFF000000ULL, subnet);
  EXPECT_EQ(0x0A000001ULL, gateway);
}

TEST_F(ZezRxTest, ManufacturerFile) {
  // The three lines go to rows 1 to 3, cut to 12 characters, and bits 1 to 3 (0x0E) ask for them
  // to be sent. Afterwards the file no longer has any content to read.
  write_system_file("UIPMFRINFO.TXT", "LINE-ONE\r\nLINE-TWO\r\nLINE-THREE-LONGER\r\n");
  zez_control[0]._qmx_mfr_send = 0;
  get_zez_mfr_info();
  EXPECT_STREQ("LINE-ONE", zez_mfr_info[1]);
  EXPECT_STREQ("LINE-TWO", zez_mfr_info[2]);
  EXPECT_STREQ("LINE-THREE-L", zez_mfr_info[3]);
  EXPECT_EQ(0x0E, zez_control[0]._qmx_mfr_send);
  EXPECT_TRUE(read_file(dir_.path() + "/root/QMXSYS/UIPMFRINFO.TXT").empty());
  // Two lines are too few: no row is marked for sending and the file keeps its content.
  write_system_file("UIPMFRINFO.TXT", "ONLY\nTWO\n");
  zez_control[0]._qmx_mfr_send = 0;
  get_zez_mfr_info();
  EXPECT_EQ(0, zez_control[0]._qmx_mfr_send);
  EXPECT_EQ("ONLY\nTWO\n", read_file(dir_.path() + "/root/QMXSYS/UIPMFRINFO.TXT"));
  // The changeover board's file stays.
  write_system_file("ACOMFRINFO.TXT", "A\nB\nC\n");
  // Here the lines fill rows 0 to 2, so the send bits are 0x07 where the front panel had 0x0E.
  get_vur_mfr_info();
  EXPECT_STREQ("C", vur_mfr_info[2]);
  EXPECT_EQ(0x07, zez_control[1]._qmx_mfr_send);
  EXPECT_EQ("A\nB\nC\n", read_file(dir_.path() + "/root/QMXSYS/ACOMFRINFO.TXT"));
}

// A status needs all four values. With one missing, or with an item this board doesn't report,
// there is no changeover update and the board doesn't count as heard.
TEST_F(ZezRxTest, ChangeoverStatusReports) {
  debug_output_verbosity = 1;
  struct Case {
    const char* message;
    const char* update;  // null: ignored, not heard
    const char* trace;
  } cases[] = {
      {">|P.c.7,0,0,0", "xover_update 0 0 1 0 1 1", "\nVUR status: A, active, auto, no override, no faults"},
      {">|P.c.7,3,4,0", "xover_update 0 0 1 1 1 1", "\nVUR QMX status A: not ready 4, B: ready 0"},
      {">|P.c.7,5,0,0", "xover_update 1 0 0 1 1 1", ", indeterminate/reserved, not detected"},
      {">|P.c.7,40,3,0", "xover_update 1 1 1 0 0 1", ", manual, no override, fault"},
      {">|P.c.7,3,4", nullptr, nullptr},
      {">|Q.a.1", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    zez_control[1]._comm_status = FALSE;
    task_calls().take();
    const std::string out = changeover(msg(c.message));
    std::vector<std::string> updates;
    // Other outside calls may be recorded as well; the comparison is limited to the changeover
    // updates.
    for (const std::string& l : task_calls().take())
      if (l.rfind("xover", 0) == 0) updates.push_back(l);
    if (!c.update) {
      EXPECT_TRUE(updates.empty());
      EXPECT_FALSE(zez_control[1]._comm_status);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>{c.update}, updates);
    EXPECT_TRUE(zez_control[1]._comm_status);
    EXPECT_NE(std::string::npos, out.find(c.trace)) << out;
  }
  // The start notice is checked with the verbosity back at 0, as it is printed without it.
  debug_output_verbosity = 0;
  zez_control[1]._panel_reset = FALSE;
  const std::string out = changeover(msg(">|G.a.0"));
  EXPECT_TRUE(zez_control[1]._panel_reset);
  EXPECT_NE(std::string::npos, out.find("\nVUR: Device has started")) << out;
}

TEST_F(ZezRxTest, ChangeoverFirmwareAge) {
  write_system_file("ACOPGM.BIN", boardsim::firmware_file(0x0200, 0x2222, std::string(32, 'y')));
  // The request bit stays set until the test clears it, so the bitmap is reset wherever an earlier
  // report has set it.
  auto reset_requested = [] { return (zez_control[1]._tx_request_bitmap.load() & TXQ_PNL_RST) != 0; };
  // Older board: reset for the upload.
  zez_control[1]._tx_request_bitmap.store(0);
  changeover(msg(">|Z.a.0100 1111 0"));
  EXPECT_TRUE(reset_requested());
  // Newer board: kept, until the override, then one upload.
  zez_control[1]._tx_request_bitmap.store(0);
  std::string out = changeover(msg(">|Z.a.0300 3333 0"));
  EXPECT_FALSE(reset_requested());
  EXPECT_NE(std::string::npos,
            out.find("\nVUR firmware will not be loaded due to version age - use shift+F5 to override"))
      << out;
  // The override is good for one report: the next 0300 report requests the reset and clears the
  // flag, and the same report after that is refused again.
  qmxtest::captured_stdout([] { vur_version_override_enable(); });
  changeover(msg(">|Z.a.0300 3333 0"));
  EXPECT_TRUE(reset_requested());
  EXPECT_FALSE(vur_version_override);
  zez_control[1]._tx_request_bitmap.store(0);
  changeover(msg(">|Z.a.0300 3333 0"));
  EXPECT_FALSE(reset_requested());
  // The same version: verified.
  changeover(msg(">|Z.a.0200 2222 0"));
  EXPECT_FALSE(reset_requested());
}

}  // namespace

}  // namespace QMX_UNITY_ID
