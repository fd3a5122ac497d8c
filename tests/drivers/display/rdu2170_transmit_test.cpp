// The RDU-2170 transmit path on a pty: bursts of 80 bytes with 10 ms pauses whose count
// carries over, the pause bytes, a writer that appends while the line is busy, the
// token of an empty message, the 1,023-byte bound and the direct write. Bytes are
// recorded where the serial layer writes them (serial_device_ops.write); every pause
// the path takes is recorded through the time seam with the bytes sent before it, so
// burst boundaries are exact and nothing depends on a measured duration.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/serial_test_util.h"
#include "display_test_util.h"
#include "drivers/common/drv_task.h"
#include "drivers/display/rdu2170.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
using serialtest::wait_until;
namespace r2 = rdu2170;

constexpr LPORT kLine = 2;

struct Rdu2170Pause {
  DWORD nominal;
  size_t sent_before;
};

struct Rdu2170LineLog {
  std::mutex m;
  std::string sent;
  std::vector<size_t> writes;  // the length of each write the serial layer made
  std::vector<Rdu2170Pause> pauses;
  DWORD open_wait_ms = 500;
};
Rdu2170LineLog* g_r2_line = nullptr;

ssize_t r2_recording_write(int fd, const void* data, size_t length) {
  const ssize_t n = ::write(fd, data, length);
  if (n > 0 && g_r2_line != nullptr && fd == comasync_port_fd(kLine)) {
    std::lock_guard<std::mutex> hold(g_r2_line->m);
    g_r2_line->sent.append(static_cast<const char*>(data), static_cast<size_t>(n));
    g_r2_line->writes.push_back(static_cast<size_t>(n));
  }
  return n;
}

DWORD r2_recording_duration(DWORD nominal) {
  if (g_r2_line == nullptr) return nominal;
  std::lock_guard<std::mutex> hold(g_r2_line->m);
  if (nominal == r2::RDU2170_OPEN_WAIT_MS) return g_r2_line->open_wait_ms;
  // The path's own pauses: pacing, 0xFE and 0xFD (the timer task's wait is not one).
  if (nominal == r2::RDU2170_PACE_MS || nominal == r2::RDU2170_PAUSE_LONG_MS || nominal == r2::rdu2170_delay)
    g_r2_line->pauses.push_back({nominal, g_r2_line->sent.size()});
  return nominal;
}

class Rdu2170TransmitTest : public ::testing::Test {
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
    g_r2_line = &log_;
    serial_tx_delay = 0;
    serial_device_ops.write = r2_recording_write;
    umd_time.duration = r2_recording_duration;
    qmxtest::captured_stdout([] { r2::rdu2170_init(); });
    ASSERT_TRUE(AsyncInstall(kLine, PS_STD, "38400/8/n/1", r2::rdu2170_intpt, nullptr));
    r2::RDU2170_PORT& p = r2::rdu2170_port[kLine];
    p.txbuf_index = r2::txbuffreelist[--r2::txbuftop];
    ASSERT_TRUE(r2::rdu2170_tx_task_start(kLine));
  }
  void TearDown() override {
    r2::rdu2170_tx_task_stop(kLine);
    r2::RDU2170_PORT& p = r2::rdu2170_port[kLine];
    r2::txbuffreelist[r2::txbuftop++] = p.txbuf_index;
    p.txbuf_index = r2::RDU2170_TXBUFFER_NONE;
    AsyncUninstall(kLine);
    qmxtest::captured_stdout([] { r2::rdu2170_shutdown(); });
    umd_time = umd_time_default;
    g_r2_line = nullptr;
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  static void send(const std::string& bytes) {
    r2::rdu2170_buffer_open(kLine);
    ASSERT_EQ(r2::rdu2170_buffer_write(kLine, bytes.data(), static_cast<WORD>(bytes.size())), bytes.size());
    r2::rdu2170_buffer_close(kLine);
  }
  static bool idle() { return r2::rdu2170_port[kLine].tx_state.load() == r2::RDU2170_TX_IDLE; }
  static bool token_free() {
    // The token is there when an open gets it at once.
    MAILBOX_DATA value = {};
    if (exec_mailbox_pend(&value, &r2::rdu2170_port[kLine].tx_open, 1) != RET_OK) return false;
    exec_mailbox_post(value, &r2::rdu2170_port[kLine].tx_open);
    return true;
  }
  size_t sent_count() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.sent.size();
  }
  std::string sent() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.sent;
  }
  std::vector<Rdu2170Pause> pauses() {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.pauses;
  }
  void forget() {
    std::lock_guard<std::mutex> hold(log_.m);
    log_.sent.clear();
    log_.writes.clear();
    log_.pauses.clear();
  }
  bool wait_done(size_t count) {
    return wait_until([&] { return sent_count() >= count && idle(); }, 10000);
  }

  Rdu2170LineLog log_;
  qmxtest::TempDir dir_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

std::string r2_pattern(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(first + static_cast<char>(i % 26));
  return s;
}

TEST_F(Rdu2170TransmitTest, TwoHundredBytesGoAsEightyEightyFortyAndTheCountCarriesOver) {
  // The whole message is in the buffer before the transmit task starts its first burst.
  const std::string msg = r2_pattern(200);
  r2::rdu2170_buffer_open(kLine);
  {
    std::lock_guard<std::mutex> hold(r2::rdu2170_port[kLine].cs_tx);
    // cs_tx held: the task cannot start a burst until the whole message is written.
    r2::RDU2170_PORT& p = r2::rdu2170_port[kLine];
    std::memcpy(r2::rdu2170_txbuffer[p.txbuf_index], msg.data(), msg.size());
    p.tx_put = static_cast<int>(msg.size());
    p.tx_state = r2::RDU2170_TX_START;
    MAILBOX_DATA value = {};
    exec_mailbox_post(value, &p.tx_task_rdy);
  }
  r2::rdu2170_buffer_close(kLine);
  ASSERT_TRUE(wait_done(200));
  EXPECT_EQ(sent(), msg);
  std::vector<Rdu2170Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].nominal, 10u);
  EXPECT_EQ(p[0].sent_before, 80u);
  EXPECT_EQ(p[1].nominal, 10u);
  EXPECT_EQ(p[1].sent_before, 160u);
  EXPECT_EQ(r2::rdu2170_port[kLine].tx_count.load(), 40);
  // The next message: at most 40 bytes before its first pause.
  forget();
  send(r2_pattern(60, 'A'));
  ASSERT_TRUE(wait_done(60));
  p = pauses();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0].sent_before, 40u);
}

// A burst count at or above 80 when a message's first burst starts (a message of exactly
// 80 bytes before it, or a direct write of 300) is a pause of 10 ms before the first
// byte, then the message as usual: never a fatal report.
TEST_F(Rdu2170TransmitTest, ABurstCountAtOrAboveEightyAtABurstStartPausesFirst) {
  struct Case {
    const char* what;
    int count;  // the burst count the first message leaves
    void (*before)();
  };
  const Case cases[] = {
      {"a message of 80 bytes", 80, [] { send(r2_pattern(80)); }},
      {"a direct write of 300 bytes", 300,
       [] {
         r2::rdu2170_buffer_open(kLine);
         {
           std::lock_guard<std::mutex> hold(r2::rdu2170_port[kLine].cs_tx);
           const std::string clock = r2_pattern(300, 'A');
           EXPECT_EQ(r2::rdu2170_buffer_write_direct(kLine, clock.data(), 300), 300);
         }
         r2::rdu2170_buffer_close(kLine);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    forget();
    r2::rdu2170_port[kLine].tx_count = 0;
    c.before();
    ASSERT_TRUE(wait_done(static_cast<size_t>(c.count)));
    EXPECT_TRUE(pauses().empty());
    EXPECT_EQ(r2::rdu2170_port[kLine].tx_count.load(), c.count);
    forget();
    const std::string next = r2_pattern(30, 'A');
    const std::string out = serialtest::captured([&] {
      send(next);
      ASSERT_TRUE(wait_done(30));
    });
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    EXPECT_EQ(sent(), next);
    const std::vector<Rdu2170Pause> p = pauses();
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].nominal, r2::RDU2170_PACE_MS);
    EXPECT_EQ(p[0].sent_before, 0u) << "the pause comes before the first byte";
    EXPECT_EQ(r2::rdu2170_port[kLine].tx_count.load(), 30);
    EXPECT_TRUE(token_free());
  }
}

TEST_F(Rdu2170TransmitTest, AWriterAppendingWhileTheLineIsBusyGetsAllItsBytesOut) {
  r2::rdu2170_buffer_open(kLine);
  ASSERT_EQ(r2::rdu2170_buffer_write(kLine, "abcdef", 6), 6);
  // Everything written so far has gone before the writer goes on.
  ASSERT_TRUE(wait_until([&] { return sent_count() >= 6; }, 10000));
  ASSERT_TRUE(wait_until([&] { return r2::rdu2170_port[kLine].tx_state.load() == r2::RDU2170_TX_OPEN; }, 10000));
  EXPECT_FALSE(token_free());  // the writer still holds the buffer
  const std::string more = r2_pattern(30, 'A');
  ASSERT_EQ(r2::rdu2170_buffer_write(kLine, more.data(), 30), 30);
  r2::rdu2170_buffer_close(kLine);
  ASSERT_TRUE(wait_done(36));
  EXPECT_EQ(sent(), "abcdef" + more);
  EXPECT_TRUE(token_free());
}

TEST_F(Rdu2170TransmitTest, PauseBytesPauseAndAreNotSent) {
  const std::string head = r2_pattern(10), tail = r2_pattern(20, 'A');
  send(head + "\xFE" + tail + "\xFD");
  ASSERT_TRUE(wait_until([&] { return sent_count() >= 30 && pauses().size() >= 2 && idle(); }, 10000));
  EXPECT_EQ(sent(), head + tail);
  const std::vector<Rdu2170Pause> p = pauses();
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].nominal, 160u);
  EXPECT_EQ(p[0].sent_before, 10u);
  EXPECT_EQ(p[1].nominal, 1u);
  EXPECT_EQ(p[1].sent_before, 30u);
  EXPECT_EQ(r2::rdu2170_port[kLine].tx_count.load(), 0);  // a pause byte resets the count
  EXPECT_TRUE(token_free());
}

TEST_F(Rdu2170TransmitTest, OpenAndCloseWithoutAWritePostTheTokenAtOnce) {
  r2::rdu2170_buffer_open(kLine);
  EXPECT_FALSE(token_free());
  r2::rdu2170_buffer_close(kLine);
  EXPECT_TRUE(idle());
  EXPECT_TRUE(token_free());
  EXPECT_EQ(sent_count(), 0u);
}

TEST_F(Rdu2170TransmitTest, AWritePastTheBoundIsDroppedWithAReportAndTheRestGoes) {
  const std::string a = r2_pattern(100), b = r2_pattern(1000, 'A');
  std::string out = serialtest::captured([&] {
    r2::rdu2170_buffer_open(kLine);
    EXPECT_EQ(r2::rdu2170_buffer_write(kLine, a.data(), 100), 100);
    EXPECT_EQ(r2::rdu2170_buffer_write(kLine, b.data(), 1000), 0);
    r2::rdu2170_buffer_close(kLine);
  });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  ASSERT_TRUE(wait_done(100));
  EXPECT_EQ(sent(), a);
}

TEST_F(Rdu2170TransmitTest, ADirectWriteOf300BytesIsOneBurst) {
  send(r2_pattern(70));  // the pacing count is at 70 now
  ASSERT_TRUE(wait_done(70));
  forget();
  const std::string clock = r2_pattern(300, 'A');
  r2::rdu2170_buffer_open(kLine);
  {
    std::lock_guard<std::mutex> hold(r2::rdu2170_port[kLine].cs_tx);
    EXPECT_EQ(r2::rdu2170_buffer_write_direct(kLine, clock.data(), 300), 300);
  }
  r2::rdu2170_buffer_close(kLine);
  ASSERT_TRUE(wait_done(300));
  EXPECT_EQ(sent(), clock);
  EXPECT_TRUE(pauses().empty());
  EXPECT_TRUE(token_free());
}

TEST_F(Rdu2170TransmitTest, AnOpenThatTimesOutStopsTheLineAndTakesTheBuffer) {
  log_.open_wait_ms = 30;
  r2::rdu2170_buffer_open(kLine);  // the token is never given back
  std::string out = serialtest::captured([&] { r2::rdu2170_buffer_open(kLine); });
  EXPECT_NE(out.find("RDU transmit timeout on COM3"), std::string::npos) << out;
  EXPECT_EQ(r2::rdu2170_port[kLine].tx_state.load(), r2::RDU2170_TX_OPEN);
  ASSERT_EQ(r2::rdu2170_buffer_write(kLine, "xyz", 3), 3);
  r2::rdu2170_buffer_close(kLine);
  ASSERT_TRUE(wait_done(3));
  EXPECT_EQ(sent(), "xyz");
}

TEST_F(Rdu2170TransmitTest, AnOpenTimingOutDuringABurstSwitchesTheHandlerOffFirst) {
  // A burst is on the line while the token is overdue: the forced step must find the
  // path idle and the transmit event off, and the next message arrives whole.
  serial_tx_delay = 2000;
  log_.open_wait_ms = 5;
  r2::rdu2170_buffer_open(kLine);
  const std::string first = r2_pattern(70);
  ASSERT_EQ(r2::rdu2170_buffer_write(kLine, first.data(), 70), 70);
  ASSERT_TRUE(wait_until([&] { return sent_count() >= 2; }, 10000));
  serialtest::captured([&] { r2::rdu2170_buffer_open(kLine); });
  const size_t before = sent_count();
  serial_tx_delay = 0;
  ASSERT_EQ(r2::rdu2170_buffer_write(kLine, "NEXT", 4), 4);
  r2::rdu2170_buffer_close(kLine);
  ASSERT_TRUE(wait_until([&] { return sent().find("NEXT") != std::string::npos && idle(); }, 10000));
  const std::string all = sent();
  // Nothing of the first message after the second began.
  EXPECT_EQ(all.substr(all.size() - 4), "NEXT");
  EXPECT_LE(all.size(), before + 4 + 1);
}


// A port task being ended (its last display removed) while the message before its own
// is still on the line: its timed waits end early, and its open still waits for the
// line to take that message, with no time-out report and nothing of the two mixed.
struct Rdu2170EndedOpener {
  std::atomic<bool> go{false};
  std::atomic<bool> opened{false};
  std::atomic<size_t> sent_at_open{0};
  std::atomic<TASKHDL> task{TASK_NONE};
  Rdu2170LineLog* log = nullptr;
};
Rdu2170EndedOpener* g_r2_opener = nullptr;

DWORD r2_ended_opener(void*) {
  Rdu2170EndedOpener& o = *g_r2_opener;
  while (!o.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  r2::rdu2170_buffer_open(kLine);
  {
    std::lock_guard<std::mutex> hold(o.log->m);
    o.sent_at_open = o.log->sent.size();
  }
  o.opened = true;
  r2::rdu2170_buffer_write(kLine, "NEXT", 4);
  r2::rdu2170_buffer_close(kLine);
  // Ends as a port task does, at its checkpoint.
  while (!exec_task_return(o.task.load())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 0;
}

TEST_F(Rdu2170TransmitTest, AnOpenByATaskBeingEndedWaitsForTheLineWithoutATimeOut) {
  log_.open_wait_ms = 5000;
  serial_tx_delay = 3000;  // 60 bytes: some 180 ms on the line, many of the task's slices
  const std::string first = r2_pattern(60);
  Rdu2170EndedOpener opener;
  opener.log = &log_;
  g_r2_opener = &opener;
  std::atomic<TASKHDL>& task = opener.task;
  std::atomic<bool> stop{false};
  const std::string out = serialtest::captured([&] {
    r2::rdu2170_buffer_open(kLine);
    ASSERT_EQ(r2::rdu2170_buffer_write(kLine, first.data(), 60), 60);
    r2::rdu2170_buffer_close(kLine);
    ASSERT_TRUE(drv_task_start(task, stop, r2_ended_opener, 0, 0, kLine, __FILE__, __LINE__));
    exec_task_stop_ask(task.load());
    opener.go = true;
    ASSERT_TRUE(wait_until([&] { return opener.opened.load(); }, 10000));
    ASSERT_TRUE(wait_until([&] { return sent().find("NEXT") != std::string::npos && idle(); }, 10000));
  });
  drv_task_stop(task, stop, &r2::rdu2170_port[kLine].tx_task_rdy);
  g_r2_opener = nullptr;
  EXPECT_EQ(out.find("RDU transmit timeout"), std::string::npos) << out;
  EXPECT_EQ(opener.sent_at_open.load(), 60u) << "the open did not wait for the line";
  EXPECT_EQ(sent(), first + "NEXT");
}

}  // namespace

}  // namespace QMX_UNITY_ID
