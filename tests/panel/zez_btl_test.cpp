// The boot loader against the simulated board: the frames, an upload of a 1,300-byte
// image, a failed record write, a silent board, bad firmware files, and the answers to
// the board's own frames.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "panel_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using paneltest::bytes;

constexpr DWORD kStart = 0x9D004000;
constexpr WORD kVersion = 0x0102;
constexpr WORD kCrc = 0x5A5A;
constexpr WORD kPlatform = 0x0007;

using boardsim::le32;

// A firmware file: header (its CRC by the boards' table CRC) and `program`.
std::string firmware(const std::string& program, bool good_crc = true) {
  return boardsim::firmware_file((static_cast<DWORD>(kPlatform) << 16) | kVersion, kCrc, program, kStart, good_crc);
}

// 1,300 bytes whose second 512-byte record is all 0xFF.
std::string image() {
  std::string p(1300, '\0');
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<char>(i * 7 + 1);
  for (size_t i = 512; i < 1024; ++i) p[i] = '\xFF';
  return p;
}

std::string record(DWORD address, const std::string& data) {
  return std::string("e") + le32(address) + boardsim::le16(static_cast<unsigned>(data.size())) + '\0' + data;
}

class ZezBtlTest : public paneltest::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    install_front_panel();
    AsyncInstallInterruptHandlerOnly(0, uipbtl_interrupt);
    // The board's own wait (a 520-byte record frame must be out before it runs out);
    // only the silent board's case shortens it, its frames being 6 bytes.
    zez_btl_wait_ms = 1000;
  }
  BOOL run(WORD* version = nullptr) {
    WORD v = 0, c = 0, p = 0;
    const BOOL r = zez_btl_main(0, 0, &v, &c, &p);
    if (version) *version = v;
    return r;
  }
};

TEST_F(ZezBtlTest, UploadsAnImageSkippingBlankRecords) {
  const std::string program = image();
  write_system_file("UIPPGM.BIN", firmware(program));
  board().after_upload_version = kVersion;
  board().after_upload_crc = kCrc;
  WORD version = 0;
  EXPECT_TRUE(run(&version));
  EXPECT_EQ(kVersion, version);
  const std::vector<std::string> want = {
      "b",
      bytes({'d', 0x14, 0x05, 0x01}),
      record(kStart, program.substr(0, 512)),
      record(kStart + 1024, program.substr(1024)),
      bytes({'h', 0}),
      "b",
      bytes({'h', 2}),
  };
  EXPECT_EQ(want, board().btl_messages());
  const std::string raw = board().raw();
  EXPECT_EQ(0u, raw.find(bytes({0xF8, 0x01, 0x00, 0x62, 0x87, 0xE4})));
  EXPECT_NE(std::string::npos, raw.find(bytes({0xF8, 0x04, 0x00, 0x64, 0x14, 0x05, 0x01, 0x8A, 0xF9, 0xFA})))
      << "'d' with its CRC 0xFA8A escaped";
  EXPECT_NE(std::string::npos, raw.find(bytes({0xF8, 0x02, 0x00, 0x68, 0x00, 0xE2, 0x88})));
  EXPECT_NE(std::string::npos, raw.find(bytes({0xF8, 0x02, 0x00, 0x68, 0x02, 0xA1, 0xC9})));
  EXPECT_EQ(0, board().bad_frames());
}

TEST_F(ZezBtlTest, MatchingProgramIsStartedAtOnce) {
  write_system_file("UIPPGM.BIN", firmware(image()));
  board().version = kVersion;
  board().crc = kCrc;
  EXPECT_TRUE(run());
  EXPECT_EQ((std::vector<std::string>{"b", bytes({'h', 2})}), board().btl_messages());
}

// Regression: the position advanced when the record's frame was acknowledged, so a
// failed write went on with the next record and left a hole in the board's program.
TEST_F(ZezBtlTest, FailedRecordWriteSendsTheSameRecordAgain) {
  const std::string program = image();
  write_system_file("UIPPGM.BIN", firmware(program));
  board().after_upload_version = kVersion;
  board().after_upload_crc = kCrc;
  board().write_status = [](int n) { return n == 0 ? 1 : 0; };
  EXPECT_TRUE(run());
  const auto msgs = board().btl_messages();
  ASSERT_GE(msgs.size(), 5u);
  EXPECT_EQ(record(kStart, program.substr(0, 512)), msgs[2]);
  EXPECT_EQ(record(kStart, program.substr(0, 512)), msgs[3]);
  EXPECT_EQ(record(kStart + 1024, program.substr(1024)), msgs[4]);
}

TEST_F(ZezBtlTest, ThreeFailedWritesEndTheUpload) {
  write_system_file("UIPPGM.BIN", firmware(image()));
  board().write_status = [](int) { return 1; };
  BOOL result = TRUE;
  const std::string out = serialtest::captured([&] { result = run(); });
  EXPECT_FALSE(result);
  EXPECT_NE(std::string::npos, out.find("\nBootloader failed to flash write address 0x9d004000 (try=3)")) << out;
}

TEST_F(ZezBtlTest, SilentBoardEndsTheUploadAfterThreeRestarts) {
  write_system_file("UIPPGM.BIN", firmware(image()));
  board().btl_answer = false;
  zez_btl_wait_ms = 100;
  BOOL result = TRUE;
  const std::string out = serialtest::captured([&] { result = run(); });
  EXPECT_FALSE(result);
  EXPECT_NE(std::string::npos, out.find("\nBootloader not responding! (try=3)")) << out;
}

TEST_F(ZezBtlTest, BadFirmwareFilesLoadNothing) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    const char* warning;
  };
  const std::string short_file(20, 'x');
  const std::string bad_crc = firmware(image(), false);
  const Case cases[] = {
      {"no file", nullptr, "Error opening panel controller firmware file"},
      {"20 bytes", short_file.c_str(), "Bad panel controller firmware file header"},
      {"header CRC", bad_crc.c_str(), "Bad panel controller firmware file CRC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file) write_system_file("UIPPGM.BIN", c.file == short_file.c_str() ? short_file : bad_crc);
    WORD version = 0;
    BOOL result = FALSE;
    const std::string out = serialtest::captured([&] { result = run(&version); });
    EXPECT_TRUE(result);
    EXPECT_EQ(0xFFFF, version);
    EXPECT_NE(std::string::npos, out.find(c.warning)) << out;
    EXPECT_EQ("", board().raw()) << "nothing sent";
  }
}

TEST_F(ZezBtlTest, PrepReadsTheHeader) {
  write_system_file("UIPPGM.BIN", firmware(image()));
  WORD v = 0, c = 0, p = 0;
  zez_btl_prep(0, &v, &c, &p);
  EXPECT_EQ(kVersion, v);
  EXPECT_EQ(kCrc, c);
  EXPECT_EQ(kPlatform, p);
  zez_btl_prep(1, &v, &c, &p);  // no ACOPGM.BIN
  EXPECT_EQ(0xFFFF, v);
}

TEST_F(ZezBtlTest, BoardFramesAreAcceptedOrRejectedByTheirCrc) {
  std::string bad = boardsim::btl_frame("c\x01\x02\x03\x04");
  bad[bad.size() - 1] = static_cast<char>(bad[bad.size() - 1] ^ 0x01);
  board().send_raw(bad);
  ASSERT_TRUE(board().wait_raw(1));
  EXPECT_EQ(bytes({0xFB}), board().raw());
  board().clear();
  board().send_btl("c\x01\x02\x03\x04");
  ASSERT_TRUE(board().wait_raw(1));
  EXPECT_EQ(bytes({0xFA}), board().raw());
  // Through the link's own callback too: an F8 with both machines idle.
  AsyncInstallInterruptHandlerOnly(0, zez_interrupt);
  board().clear();
  board().send_btl(std::string("g\0", 2));
  ASSERT_TRUE(board().wait_raw(1));
  EXPECT_EQ(bytes({0xFA}), board().raw());
  std::lock_guard<std::recursive_mutex> hold(zez_mutex);
  EXPECT_EQ(ZEZ_RXS_IDLE, port0()._rx_state);
}

}  // namespace

}  // namespace QMX_UNITY_ID
