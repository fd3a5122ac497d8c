// The synchronous port's line: the byte framing on its own, and an installed port on a
// pty at its device path with a strict bus master (tests/support/fake_sbus_master.h,
// framing code of its own) on the far side.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/serial/comsync.h"
#include "comm/serial/comsync_line.h"
#include "serial_test_util.h"
#include "support/fake_sbus_master.h"

namespace QMX_UNITY_ID {

namespace {

using Bytes = std::vector<BYTE>;

struct Got {
  Bytes frame;
  int status;
};

void collect(const BYTE* frame, WORD size, int status, void* context) {
  static_cast<std::vector<Got>*>(context)->push_back({Bytes(frame, frame + size), status});
}

Bytes encoded(const Bytes& frame) {
  Bytes out(frame.size() * 2 + 6);
  out.resize(comsync_line_encode(frame.data(), static_cast<WORD>(frame.size()), out.data(), out.size()));
  return out;
}

TEST(SyncLineFraming, CheckSequenceIsTheHdlcOne) {
  const char* digits = "123456789";
  // The FCS-16 check value of "123456789", complemented as sent.
  EXPECT_EQ(static_cast<WORD>(~comsync_line_fcs(reinterpret_cast<const BYTE*>(digits), 9)), 0x906E);
  // The receiver's remainder over a frame and its check sequence.
  const Bytes frame = {0x23, 0x80, 0x01};
  const Bytes line = encoded(frame);
  ASSERT_EQ(line.size(), 7u);
  EXPECT_EQ(comsync_line_fcs(line.data() + 1, 5), 0xF0B8);
  // The fake master's framing agrees byte for byte.
  EXPECT_EQ(line, qmxtest::sbus_line_frame(frame));
}

TEST(SyncLineFraming, FramesSurviveTheLineWhateverTheirBytes) {
  const std::vector<Bytes> frames = {
      {0x23, 0x80, 0x01},
      {0x7E, 0x7D, 0x7E},
      {0x01, 0x4C, 0x23, 0x1B, 0x7E, 0x7D, 0x5E, 0x5D, 0x20, 0x00, 0xFF},
      Bytes(1024, 0x7E),
  };
  for (const Bytes& f : frames) {
    const Bytes line = encoded(f);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.front(), SYNC_LINE_FLAG);
    EXPECT_EQ(line.back(), SYNC_LINE_FLAG);
    for (size_t i = 1; i + 1 < line.size(); ++i) EXPECT_NE(line[i], SYNC_LINE_FLAG) << i;
    EXPECT_EQ(line, qmxtest::sbus_line_frame(f));
    // Fed whole, and byte by byte.
    Bytes room(2048);
    for (int bytewise = 0; bytewise < 2; ++bytewise) {
      SYNC_LINE_RX rx{room.data(), room.size(), 0, false, false};
      std::vector<Got> got;
      if (bytewise)
        for (BYTE b : line) comsync_line_feed(rx, &b, 1, collect, &got);
      else
        comsync_line_feed(rx, line.data(), line.size(), collect, &got);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].frame, f);
      EXPECT_EQ(got[0].status, 0);
    }
  }
  // The encoder refuses a buffer too small for the stuffed frame.
  BYTE small[8];
  const Bytes f = {0x7E, 0x7E, 0x7E};
  EXPECT_EQ(comsync_line_encode(f.data(), 3, small, sizeof small), 0u);
}

TEST(SyncLineFraming, DamagedFramesAreFlaggedOrDropped) {
  const Bytes good = {0x23, 0x84, 0x01, 0x00, 0x10, 0xAA};
  struct Case {
    const char* what;
    Bytes line;
    std::vector<int> statuses;  // of the frames handed on, in order
  };
  Bytes aborted = qmxtest::sbus_line_frame(good);
  aborted.insert(aborted.end() - 1, SYNC_LINE_ESCAPE);  // 0x7D right before the closing flag
  Bytes runt = {0x7E, 0x23, 0x80, 0x7E};                 // 2 bytes: no room for a check sequence
  Bytes too_long = qmxtest::sbus_line_frame(Bytes(40, 0x11));
  const std::vector<Case> cases = {
      {"bad check sequence", qmxtest::sbus_line_frame(good, true), {4}},
      {"aborted", aborted, {}},
      {"runt", runt, {}},
      {"empty frames between flags", {0x7E, 0x7E, 0x7E}, {}},
      {"longer than the area", too_long, {}},
  };
  for (const Case& c : cases) {
    Bytes room(32);  // frames up to 30 bytes and their check sequence
    SYNC_LINE_RX rx{room.data(), room.size(), 0, false, false};
    std::vector<Got> got;
    Bytes line = c.line;
    // A good frame after each damaged one is still taken whole.
    const Bytes after = qmxtest::sbus_line_frame(good);
    line.insert(line.end(), after.begin(), after.end());
    comsync_line_feed(rx, line.data(), line.size(), collect, &got);
    ASSERT_EQ(got.size(), c.statuses.size() + 1) << c.what;
    for (size_t i = 0; i < c.statuses.size(); ++i) {
      EXPECT_EQ(got[i].status, c.statuses[i]) << c.what;
      EXPECT_EQ(got[i].frame, good) << c.what;  // a flagged frame is handed on without its check
    }
    EXPECT_EQ(got.back().frame, good) << c.what;
    EXPECT_EQ(got.back().status, 0) << c.what;
  }
}

// A bus slave of address 5 played by the test on the port's handler: data frames are
// acknowledged, a poll releases the waiting frame.
std::mutex heard_lock;
std::vector<Got> heard;
Bytes waiting;
void slave(WORD port, WORD event, void*) {
  if (event != 2) return;
  WORD offset = 0, length = 0;
  const int status = SyncReceiveBuffer(port, &offset, &length);
  const BYTE* area = sync_workspace[port].rbuf;
  Bytes frame(area + offset, area + offset + length);
  std::lock_guard<std::mutex> g(heard_lock);
  heard.push_back({frame, status});
  if (status != 0 || frame.size() < 3) return;
  if (frame[1] == 0x80 && frame[0] == 5 && !waiting.empty()) {
    SyncSendBuffer(port, waiting.data(), static_cast<WORD>(waiting.size()));
    waiting.clear();
  } else if ((frame[1] & 0x8F) == 0x84 || (frame[1] & 0x8F) == 0x89) {
    const BYTE ack[] = {1, 0x0D, 5};
    SyncSendBuffer(port, ack, sizeof ack);
  }
}
size_t heard_count() {
  std::lock_guard<std::mutex> g(heard_lock);
  return heard.size();
}

using SyncLine = serialtest::SerialTest;

TEST_F(SyncLine, AnInstalledPortCarriesFramesBothWaysOnItsDevice) {
  sr_init();
  qmxtest::FakeSbusMaster master(5);
  ASSERT_TRUE(master.ok());
  ASSERT_EQ(symlink(master.slave_path().c_str(), (dir_.path() + "/dev/ttySB1").c_str()), 0);
  {
    std::lock_guard<std::mutex> g(heard_lock);
    heard.clear();
    waiting.clear();
  }
  static BYTE rbuf[4096];
  const std::string said = serialtest::captured(
      [] { ASSERT_TRUE(SyncInstall(1, PS_SBUS, 5, slave, rbuf, sizeof rbuf, nullptr)); });
  EXPECT_NE(said.find("Sync line lport 1 on /dev/ttySB1"), std::string::npos) << said;

  // Data frames with flag and escape bytes inside reach the handler whole, each
  // acknowledged on the line.
  const Bytes report = {5, 0x84, 1, 0x00, 0x00, 0x7E, 0x7D, 0x43, 0x41, 0x4D};
  const Bytes message = {5, 0x89, 1, 0x01, 0x01, 0x00, 0x7E};
  master.send_data(report);
  master.send_data(message);
  ASSERT_TRUE(serialtest::wait_until([&] { return master.acknowledged() == 2; }));
  // A poll releases the waiting frame, exactly once.
  const Bytes record = {1, 0x4C, 5, 0x1B, 0x30, 0x7E, 0x01, 0x01, 0x01, 0x00, 0x01, 'C', 'A', 'M'};
  {
    std::lock_guard<std::mutex> g(heard_lock);
    waiting = record;
  }
  master.polling(true);
  ASSERT_TRUE(serialtest::wait_until([&] { return master.answer_count() >= 1 && master.polls() >= 5; }));
  master.polling(false);
  // A frame with a bad check sequence reaches the handler flagged as a receive error.
  master.send_raw(qmxtest::sbus_line_frame({5, 0x84, 1, 0x12, 0x34}, true));
  ASSERT_TRUE(serialtest::wait_until([&] {
    std::lock_guard<std::mutex> g(heard_lock);
    return !heard.empty() && heard.back().status == 4;
  }));
  {
    std::lock_guard<std::mutex> g(heard_lock);
    ASSERT_GE(heard.size(), 3u);
    EXPECT_EQ(heard[0].frame, report);
    EXPECT_EQ(heard[0].status, 0);
    EXPECT_EQ(heard[1].frame, message);
    EXPECT_EQ(heard.back().status, 4);
  }
  const auto answers = master.answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], record);
  EXPECT_TRUE(master.protocol_errors().empty()) << master.protocol_error_text();

  // Uninstalled: the reader has stopped; frames on the line reach nobody.
  EXPECT_TRUE(SyncUninstall(1));
  const size_t after = heard_count();
  master.send_data({5, 0x84, 1, 0x00});
  usleep(200000);
  EXPECT_EQ(heard_count(), after);
  EXPECT_EQ(master.acknowledged(), 2u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
