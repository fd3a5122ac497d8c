// The serial RDU transmit path on a pty: bursts, pacing, the pause bytes, direct
// writes, the open's wait and time-out. Bytes are recorded where the serial layer
// writes them (serial_device_ops.write), and every pause the transmitter takes is
// recorded through the time seam with the number of bytes sent before it, so burst
// boundaries are exact and no assertion depends on a measured duration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_wait.h"
#include "comm/serial/serial_test_util.h"
#include "display_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
using serialtest::wait_until;

constexpr LPORT kLine = 2;

struct Pause {
  DWORD nominal;
  size_t sent_before;
};

struct LineLog {
  std::mutex m;
  std::string sent;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<Pause> pauses;
  size_t received = 0;
  DWORD open_wait_ms = 300;  // what the 500 ms open wait lasts here
  int lower_count_at = -1;   // the byte after which txcount drops to 15
};
LineLog* g_line = nullptr;

ssize_t recording_write(int fd, const void* data, size_t length) {
  const ssize_t n = ::write(fd, data, length);
  if (n > 0 && g_line != nullptr && fd == comasync_port_fd(kLine)) {
    std::lock_guard<std::mutex> hold(g_line->m);
    g_line->sent.append(static_cast<const char*>(data), static_cast<size_t>(n));
    for (ssize_t i = 0; i < n; ++i) g_line->times.push_back(std::chrono::steady_clock::now());
    if (g_line->lower_count_at >= 0 && g_line->sent.size() == static_cast<size_t>(g_line->lower_count_at))
      rdu_msge::rdu_msg_ctrl[kLine].txmaxchar_count = 15;  // the handler holds cs_tx here
  }
  return n;
}

ssize_t recording_read(int fd, void* data, size_t length) {
  const ssize_t n = ::read(fd, data, length);
  if (n > 0 && g_line != nullptr && fd == comasync_port_fd(kLine)) {
    std::lock_guard<std::mutex> hold(g_line->m);
    g_line->received += static_cast<size_t>(n);
  }
  return n;
}

DWORD recording_duration(DWORD nominal) {
  if (g_line == nullptr) return nominal;
  std::lock_guard<std::mutex> hold(g_line->m);
  if (nominal == rdu_msge::RDU_OPEN_WAIT_MS) return g_line->open_wait_ms;
  g_line->pauses.push_back({nominal, g_line->sent.size()});
  return nominal;
}

class TransmitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    ptys_ = std::make_unique<serialtest::PtySet>(dir_.path());
    ASSERT_TRUE(ptys_->ok());
    clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_device_ops = serial_device_ops_system;
    comm_async_init();
    g_line = &log_;
    serial_tx_delay = 0;
    serial_device_ops.write = recording_write;
    serial_device_ops.read = recording_read;
    umd_time.duration = recording_duration;
    rm::rdu_msg_tx_init();
    ASSERT_TRUE(AsyncInstall(kLine, PS_STD, "38400/8/n/1", rm::rdu_msg_intpt, nullptr));
    AsyncEnableInterrupt(kLine, 1, 1);
    ASSERT_TRUE(rm::rdu_msg_txbuffer_take(kLine));
    ASSERT_TRUE(rm::rdu_msg_tx_task_start(kLine));
  }
  void TearDown() override {
    serial_tx_delay = 0;
    rm::rdu_msg_tx_task_stop(kLine);
    rm::rdu_msg_txbuffer_release(kLine);
    AsyncUninstall(kLine);
    destroy_made_displays();
    rm::rdu_msg_pace = FALSE;
    umd_time = umd_time_default;
    g_line = nullptr;
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  const serialtest::PtySet& pty() const { return *ptys_; }

  static void send(const std::string& bytes) {
    rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
    ASSERT_EQ(rm::_rdu_msg_buffer_write(kLine, bytes.data(), static_cast<WORD>(bytes.size()), __LINE__, 0),
              bytes.size());
    rm::_rdu_msg_buffer_close(kLine, 0);
  }
  static bool idle() {
    std::lock_guard<std::mutex> hold(rm::rdu_msg_ctrl[kLine].cs_tx);
    return rm::rdu_msg_ctrl[kLine]._tx_state == rm::RDU_TX_IDLE;
  }
  size_t sent_count() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.sent.size();
  }
  std::string sent() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.sent;
  }
  std::vector<Pause> pauses() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.pauses;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(log_.m);
    log_.sent.clear();
    log_.times.clear();
    log_.pauses.clear();
  }
  // Milliseconds between byte i-1 and byte i on the line.
  long gap_before(size_t i) {
    std::lock_guard<std::mutex> hold(log_.m);
    return std::chrono::duration_cast<std::chrono::milliseconds>(log_.times[i] - log_.times[i - 1]).count();
  }
  bool wait_done(size_t count) {
    return wait_until([&] { return sent_count() >= count && idle(); }, 10000);
  }

  LineLog log_;
  qmxtest::TempDir dir_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

std::string pattern(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<char>(i % 26));
  return s;
}

// The transmit task waits, before its first message, until every router's data is
// complete (comm_wait without limit). A router whose device is away never completes
// it: a port task started then and ended again (its display removed, or set up anew)
// gives that wait up and ends well inside the delete's exit time-out, the last guard.
TEST_F(TransmitTest, ATaskEndedWhileARoutersDataNeverCompletesEndsAtOnce) {
  rm::rdu_msg_tx_task_stop(kLine);
  comm_wait_init();
  WORD slot = COMM_WAIT_SLOTS;
  comm_wait_start(&slot);
  ASSERT_LT(slot, COMM_WAIT_SLOTS);
  ASSERT_TRUE(rm::rdu_msg_tx_task_start(kLine));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto start = std::chrono::steady_clock::now();
  const std::string out = qmxtest::captured_stdout([] { rm::rdu_msg_tx_task_stop(kLine); });
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(rm::rdu_msg_ctrl[kLine].tx_task_no.load(), TASK_NONE);
  EXPECT_LT(waited, 10000);
  EXPECT_EQ(out.find("Task exit timeout"), std::string::npos) << out;
  EXPECT_EQ(out.find("comm_wait() timeout"), std::string::npos) << out;
  comm_wait_end(&slot);
}

TEST_F(TransmitTest, UnpacedMessageGoesOutInOneBurst) {
  const std::string msg = pattern(100);
  send(msg);
  ASSERT_TRUE(wait_done(100));
  EXPECT_EQ(sent(), msg);
  EXPECT_TRUE(pauses().empty());
}

TEST_F(TransmitTest, PacedMessageGoesInBurstsOf40) {
  rm::rdu_msg_pace = TRUE;
  const std::string msg = pattern(100);
  send(msg);
  ASSERT_TRUE(wait_done(100));
  EXPECT_EQ(sent(), msg);
  const std::vector<Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].nominal, 60u);
  EXPECT_EQ(p[0].sent_before, 40u);
  EXPECT_EQ(p[1].nominal, 60u);
  EXPECT_EQ(p[1].sent_before, 80u);
  EXPECT_GE(gap_before(40), 60);
  EXPECT_GE(gap_before(80), 60);
}

TEST_F(TransmitTest, ThreeLine2110OnThePortPacesIt) {
  rm::rdu_msg_ctrl[kLine].rdu_2110_count = 1;
  rm::rdu_msg_ctrl[kLine].txmaxchar_count = 30;
  rm::rdu_msg_ctrl[kLine].txmaxchar_time = 20;
  send(pattern(70));
  ASSERT_TRUE(wait_done(70));
  const std::vector<Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].sent_before, 30u);
  EXPECT_EQ(p[1].sent_before, 60u);
  EXPECT_EQ(p[0].nominal, 20u);
  rm::rdu_msg_ctrl[kLine].rdu_2110_count = 0;
}

TEST_F(TransmitTest, PauseBytesPauseAndAreNotSent) {
  const std::string head = pattern(10), tail = pattern(20, 'A');
  send(head + "\xFE" + tail + "\xFD");
  ASSERT_TRUE(wait_until([&] { return sent_count() >= 30 && pauses().size() >= 2 && idle(); }, 10000));
  EXPECT_EQ(sent(), head + tail);
  const std::vector<Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].nominal, 160u);
  EXPECT_EQ(p[0].sent_before, 10u);
  EXPECT_GE(gap_before(10), 160);
  EXPECT_EQ(p[1].nominal, rm::rdu_msg_delay);
  EXPECT_EQ(p[1].sent_before, 30u);
}

TEST_F(TransmitTest, PacingBoundaryOnAPauseByteNeverSendsIt) {
  rm::rdu_msg_pace = TRUE;
  send(pattern(40) + "\xFE" + pattern(5, 'A'));
  ASSERT_TRUE(wait_until([&] { return sent_count() >= 45 && idle(); }, 10000));
  EXPECT_EQ(sent(), pattern(40) + pattern(5, 'A'));
}

TEST_F(TransmitTest, PieceThatWouldPass1023IsDroppedAndTheRestGoes) {
  const std::string a = pattern(1000), b = pattern(30, 'A'), c = pattern(23, 'A');
  std::string out = serialtest::captured([&] {
    rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
    rm::_rdu_msg_buffer_write(kLine, a.data(), 1000, __LINE__, 0);
    EXPECT_EQ(rm::_rdu_msg_buffer_write(kLine, b.data(), 30, __LINE__, 0), 0);
    rm::_rdu_msg_buffer_write(kLine, c.data(), 23, __LINE__, 0);
    rm::_rdu_msg_buffer_close(kLine, 0);
  });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  ASSERT_TRUE(wait_done(1023));
  EXPECT_EQ(sent(), a + c);
}

TEST_F(TransmitTest, DirectWriteStartsAtOnceUnpaced) {
  rm::rdu_msg_pace = TRUE;
  send(pattern(40));  // the pacing count is full now
  ASSERT_TRUE(wait_done(40));
  forget();
  const std::string clock = pattern(13, 'A');
  const std::string out = serialtest::captured([&] {
    rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
    EXPECT_EQ(rm::_rdu_msg_buffer_write_direct(kLine, clock.data(), 13, 0), 13);
    EXPECT_GE(sent_count(), 1u);  // the first byte went out in the call
    rm::_rdu_msg_buffer_close(kLine, 0);
    ASSERT_TRUE(wait_done(13));
  });
  EXPECT_EQ(out.find("Unexpected txState"), std::string::npos) << out;
  EXPECT_EQ(sent(), clock);
  EXPECT_TRUE(pauses().empty());
}

// Regression: a direct write of nothing sent the stale byte at offset 0.
TEST_F(TransmitTest, DirectWriteOfNothingSendsNothing) {
  send("Z");
  ASSERT_TRUE(wait_done(1));
  forget();
  const std::string out = serialtest::captured([&] {
    rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
    EXPECT_EQ(rm::_rdu_msg_buffer_write_direct(kLine, "", 0, 0), 0);
    rm::_rdu_msg_buffer_close(kLine, 0);
    EXPECT_TRUE(wait_until([&] { return idle(); }));
    // The buffer is free: the next message goes without a time-out.
    send("NEXT");
    ASSERT_TRUE(wait_done(4));
  });
  EXPECT_EQ(out.find("RDU transmit timeout"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unexpected txState"), std::string::npos) << out;
  EXPECT_EQ(sent(), "NEXT");
}

TEST_F(TransmitTest, OpenWaitsForThePreviousMessage) {
  log_.open_wait_ms = 5000;
  serial_tx_delay = 2000;  // about 2 ms a byte
  const std::string first = pattern(100);
  send(first);
  rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
  EXPECT_EQ(sent(), first);  // all of it left before the open returned
  rm::_rdu_msg_buffer_write(kLine, "SECOND", 6, __LINE__, 0);
  rm::_rdu_msg_buffer_close(kLine, 0);
  ASSERT_TRUE(wait_done(106));
  EXPECT_EQ(sent(), first + "SECOND");
}

// Regression: after the open's time-out the buffer was refilled while the handler
// still sent it, so two messages interleaved on the line.
TEST_F(TransmitTest, OpenTimeoutStopsTheLineAndTheNextMessageArrivesWhole) {
  log_.open_wait_ms = 150;
  const std::string first = pattern(100), second = pattern(30, 'A');
  std::string out = serialtest::captured([&] {
    serial_tx_delay = 20000;  // 20 ms a byte: the first message takes 2 s
    send(first);
    rm::_rdu_msg_buffer_open(kLine, __LINE__, 0);
    // Written in pieces: nothing of it may leave before the close.
    rm::_rdu_msg_buffer_write(kLine, second.data(), 10, __LINE__, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    rm::_rdu_msg_buffer_write(kLine, second.data() + 10, 20, __LINE__, 0);
    serial_tx_delay = 0;
    rm::_rdu_msg_buffer_close(kLine, 0);
    EXPECT_TRUE(wait_until([&] { return sent().size() >= 30 && idle(); }, 10000));
  });
  EXPECT_NE(out.find("RDU transmit timeout on COM3"), std::string::npos) << out;
  EXPECT_EQ(out.find("Unexpected txState"), std::string::npos) << out;
  const std::string line = sent();
  ASSERT_GE(line.size(), 30u);
  EXPECT_EQ(line.substr(line.size() - 30), second);
  const std::string before = line.substr(0, line.size() - 30);
  EXPECT_LT(before.size(), first.size());
  EXPECT_EQ(before, first.substr(0, before.size()));
  // The port goes on normally.
  forget();
  send("AGAIN");
  ASSERT_TRUE(wait_done(5));
  EXPECT_EQ(sent(), "AGAIN");
}

// Regression: a count above "txcount" at a burst start was a FATAL report.
TEST_F(TransmitTest, LoweringTxcountMidMessageIsNoFault) {
  rm::rdu_msg_pace = TRUE;
  log_.lower_count_at = 45;
  const std::string msg = pattern(100);
  std::string out = serialtest::captured([&] {
    send(msg);
    ASSERT_TRUE(wait_done(100));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(sent(), msg);
  const std::vector<Pause> p = pauses();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].sent_before, 40u);
  EXPECT_EQ(p[1].sent_before, 80u);
  EXPECT_EQ(p[2].sent_before, 95u);
}

TEST_F(TransmitTest, PacingSwitchedOnAfterAnUnpacedMessageIsNoFault) {
  rm::rdu_msg_ctrl[kLine].txmaxchar_count = 10;
  send(pattern(25));
  ASSERT_TRUE(wait_done(25));
  rm::rdu_msg_pace = TRUE;  // the count stands at 25, above 10
  forget();
  std::string out = serialtest::captured([&] {
    send(pattern(12));
    ASSERT_TRUE(wait_done(12));
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  const std::vector<Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].sent_before, 0u);  // the pause comes first
  EXPECT_EQ(p[1].sent_before, 10u);
  EXPECT_EQ(sent(), pattern(12));
}

TEST_F(TransmitTest, ReceivedBytesAreReadAndDropped) {
  pty().send(kLine, "XYZ");
  EXPECT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.received >= 3;
  }));
  send("OK");
  ASSERT_TRUE(wait_done(2));
  EXPECT_EQ(sent(), "OK");
}

TEST_F(TransmitTest, ComposedMessageOnTheLineKeepsItsLanguage) {
  const SDVIDX d = make(SD_RDU_3COLOUR, 21, "AC(257)LIN(3)CAM 1", "13TX211");
  ASSERT_NE(d, SDVIDX_NULL);
  ASSERT_TRUE(rm::_rdu_id_output(kLine, d, TRUE, 0));
  ASSERT_TRUE(wait_until([&] { return idle() && pauses().size() >= 2; }, 10000));
  const WORD n = rm::_rdu_message_output(kLine, d, FALSE, FALSE, 0);
  ASSERT_GT(n, 0);
  ASSERT_TRUE(wait_until([&] { return idle() && sent().find("%Z") != std::string::npos; }, 10000));
  const std::string line = sent();
  const rdulang::Decoded dec = rdulang::decode(line);  // on the line: no pause bytes
  ASSERT_TRUE(dec.ok()) << dec.error << ": " << rdulang::show(line);
  EXPECT_EQ(line, "%0S%4UTX21%21N%-21N%111W%-111W"
                  "%21D%0I%1S%0F%1C%16A %0A%2CCAM 1%2S%0FCAM 1%4S%0F %0S%Z");
}

}  // namespace

}  // namespace QMX_UNITY_ID
