// Asynchronous ports on ptys: installs, character-mode events, the transmit wake-up
// and its completion signal, uninstall, refusals, and the break-character parser.
#include <atomic>

#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

using AsyncPort = SerialTest;

TEST_F(AsyncPort, MasterBytesArriveInOrderAsReceiveEvents) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "38400/8/e/2", reading_handler, nullptr));
  AsyncEnableInterrupt(3, 3, 1);
  pty().send(3, "hello serial");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 12; }));
  std::string got;
  for (const auto& e : g_events.copy()) {
    EXPECT_EQ(e.first, AE_RECEIVE);
    got.push_back(static_cast<char>(e.second));
  }
  EXPECT_EQ(got, "hello serial");
  EXPECT_EQ(serial_debug_error[3][0] >= 12, true);
}

TEST_F(AsyncPort, InputWithReceiveOffIsALineEventAndDiscarded) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  pty().send(3, "xyz");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_LINE) >= 1; }));
  // Switched on afterwards: the discarded bytes never arrive, new ones do.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  g_events.clear();
  AsyncEnableInterrupt(3, 3, 1);
  pty().send(3, "k");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 1; }));
  const auto events = g_events.copy();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, 'k');
}

// A transmit handler sending one byte per event 1, as character-mode drivers do.
struct TxMessage {
  std::string text;
  std::atomic<size_t> next{0};
};
TxMessage g_tx;

void sending_handler(WORD port, WORD event, void*) {
  if (event != AE_TX_READY) return;
  const size_t n = g_tx.next.load();
  if (n >= g_tx.text.size()) {
    AsyncEnableInterrupt(port, 2, 0);
    return;
  }
  g_tx.next = n + 1;
  AsyncSendChar(port, static_cast<BYTE>(g_tx.text[n]));
}

TEST_F(AsyncPort, HandlerSendsAnExactMessageOneBytePerTransmitEvent) {
  ASSERT_TRUE(AsyncInstall(6, PS_STD, "38400/8/n/1", sending_handler, nullptr));
  g_tx.text = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  ASSERT_EQ(g_tx.text.size(), 40u);
  g_tx.next = 1;
  AsyncSendChar(6, static_cast<BYTE>(g_tx.text[0]));
  AsyncEnableInterrupt(6, 2, 2);
  EXPECT_EQ(pty().receive(6, 40), g_tx.text);
  ASSERT_TRUE(wait_until([] { return (tx_flag[6] & ASYNC_TX_ENABLE) == 0; }));
  EXPECT_EQ(pty().drain(6), "");
}

TEST_F(AsyncPort, TransmitCompleteSignal) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "38400/8/n/1", reading_handler, nullptr));
  // The first wait after start returns at once.
  EXPECT_EQ(comasync_tx_wait(3, 1000), 0);
  comasync_tx_signal_enable(3, 1);
  AsyncEnableInterrupt(3, 2, 2);
  std::thread off([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    AsyncEnableInterrupt(3, 3, 0);
  });
  EXPECT_EQ(comasync_tx_wait(3, 1000), 0);
  off.join();
  // Transmit stays on: the wait runs out (a short time-out here; the drivers use 1,000 ms).
  AsyncEnableInterrupt(3, 2, 2);
  const auto start = Clock::now();
  EXPECT_EQ(comasync_tx_wait(3, 150), 110);
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 2000);
  AsyncEnableInterrupt(3, 3, 0);
  // Out of range and serial off: 0 at once.
  EXPECT_EQ(comasync_tx_wait(13, 1000), 0);
  serial_enable = FALSE;
  EXPECT_EQ(comasync_tx_wait(3, 1000), 0);
}

// The line time of a frame: start, data, parity and stop bits at the port's baud rate,
// plus the serial layer's pause before each character; rounded up to whole ms.
TEST_F(AsyncPort, LineTimeFollowsThePortsFormatAndTheLayersOwnPause) {
  struct Case {
    const char* format;
    DWORD tx_delay_us;
    DWORD bytes;
    DWORD ms;
  } const cases[] = {
      {"9600/8/n/1", 0, 96, 100},     // 10 bits a character: 960 characters a second
      {"9600/7/e/2", 0, 96, 110},     // 11 bits
      {"38400/8/e/1", 0, 100, 29},    // 11 bits, 28.6 ms rounded up
      {"1200/8/n/1", 0, 1, 9},        // 8.3 ms rounded up
      {"115200/8/n/1", 300, 40, 16},  // 3.5 ms on the line and 12 ms of pauses
      {"9600/8/n/1", 0, 0, 0},
  };
  const DWORD saved_delay = serial_tx_delay;
  for (const Case& c : cases) {
    ASSERT_TRUE(AsyncInstall(5, PS_STD, c.format, reading_handler, nullptr)) << c.format;
    serial_tx_delay = c.tx_delay_us;
    EXPECT_EQ(comasync_line_time(5, c.bytes), c.ms) << c.format << " " << c.bytes;
    serial_tx_delay = saved_delay;
    AsyncUninstall(5);
  }
  EXPECT_EQ(comasync_line_time(13, 100), 0u);
  // Pacing: a pause before every burst, the first one included.
  EXPECT_EQ(comasync_pacing_time(27, 1, 160), 28u * 160u);
  EXPECT_EQ(comasync_pacing_time(100, 40, 60), 3u * 60u);
  EXPECT_EQ(comasync_pacing_time(80, 40, 60), 3u * 60u);
  EXPECT_EQ(comasync_pacing_time(100, 0, 60), 0u);
}

// The drain before a port stops: it ends as soon as the driver's transmit path and the
// device's output queue are both empty, and at its bound when they never are.
std::atomic<int> g_drain_left{0};
BOOL drain_idle(WORD, const void*) { return g_drain_left.load() <= 0 ? TRUE : FALSE; }
std::atomic<int> g_device_queued{0};
int drain_output_queued(int, int* bytes) {
  *bytes = g_device_queued.load();
  return 0;
}

TEST_F(AsyncPort, TheDrainWaitsForTheDriverAndTheDeviceWithinItsBound) {
  ASSERT_TRUE(AsyncInstall(4, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  serial_device_ops.output_queued = drain_output_queued;
  // Idle already: at once.
  EXPECT_TRUE(comasync_tx_drain(4, 0, 0, drain_idle, nullptr));
  // The driver empties its buffer, then the device its queue: the drain ends after both.
  g_drain_left = 1;
  g_device_queued = 5;
  std::atomic<int> order{0};
  std::thread line([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    g_drain_left = 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    order = 1;
    g_device_queued = 0;
  });
  // A frame of 960 bytes at 9600 baud (1 s) with 1 s of pauses: a bound far beyond.
  EXPECT_TRUE(comasync_tx_drain(4, 960, 1000, drain_idle, nullptr));
  EXPECT_EQ(order.load(), 1) << "the drain ended before the device's queue was empty";
  line.join();
  // Never idle: the bound is the frame's line time, its pauses and the slack.
  g_drain_left = 1;
  const auto start = Clock::now();
  EXPECT_FALSE(comasync_tx_drain(4, 96, 50, drain_idle, nullptr));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(waited, static_cast<long>(100 + 50 + COMASYNC_DRAIN_SLACK_MS) - 5);
  EXPECT_LT(waited, 5000);
  // A device still holding bytes keeps the drain to its bound too.
  g_drain_left = 0;
  g_device_queued = 3;
  EXPECT_FALSE(comasync_tx_drain(4, 0, 0, drain_idle, nullptr));
  g_device_queued = 0;
  // Outside 0-12: FALSE at once.
  EXPECT_FALSE(comasync_tx_drain(13, 0, 0, drain_idle, nullptr));
}

// A driver's handler that reads a byte on every event, as a line driver's does; it
// counts the calls it gets after its port was uninstalled.
std::atomic<bool> g_uninstalled{false};
std::atomic<int> g_calls_after_uninstall{0};
void greedy_handler(WORD port, WORD, void*) {
  if (g_uninstalled.load()) ++g_calls_after_uninstall;
  BYTE b = 0;
  AsyncReceiveChar(port, &b);
}

// Regression: the uninstall left the callback task running with the removed driver's
// handler, so input after the removal still reached that handler and, when the next
// install flushed the line under it, its read took the new driver's first byte.
TEST_F(AsyncPort, AnUninstallEndsTheCallbackTaskAndTheNextInstallStartsItsOwn) {
  ASSERT_TRUE(AsyncInstall(7, PS_STD, "9600/8/n/1", greedy_handler, nullptr));
  AsyncEnableInterrupt(7, 3, 1);
  comm_async_port_error[7] = 1;
  g_calls_after_uninstall = 0;
  g_uninstalled = true;
  ASSERT_TRUE(AsyncUninstall(7));
  EXPECT_EQ(comm_async_port_error[7], 0);
  EXPECT_EQ(tx_flag[7], 0);
  ASSERT_EQ(async_port_ctrl[7].serial_callback_task_no, TASK_NONE);
  pty().send(7, "q");
  ASSERT_TRUE(AsyncInstall(7, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  EXPECT_NE(async_port_ctrl[7].serial_callback_task_no, TASK_NONE);
  AsyncEnableInterrupt(7, 3, 1);
  pty().send(7, "k");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 1; }));
  EXPECT_EQ(g_events.copy()[0].second, 'k');
  EXPECT_EQ(g_calls_after_uninstall.load(), 0);
  g_uninstalled = false;
}

// A handler waiting for a byte that never comes: the uninstall ends that wait (the
// read gives 4) and the task with it, rather than waiting on the handler for ever.
std::atomic<int> g_wait_result{-1};
std::atomic<bool> g_waiting{false};
void waiting_handler(WORD port, WORD event, void*) {
  if (event != AE_TX_READY || g_waiting.exchange(true)) return;
  BYTE b = 0;
  g_wait_result = AsyncReceiveChar(port, &b);
}

TEST_F(AsyncPort, AnUninstallEndsAHandlersWaitForInput) {
  g_waiting = false;
  g_wait_result = -1;
  ASSERT_TRUE(AsyncInstall(5, PS_STD, "9600/8/n/1", waiting_handler, nullptr));
  AsyncEnableInterrupt(5, 2, 2);
  ASSERT_TRUE(wait_until([] { return g_waiting.load(); }));
  ASSERT_TRUE(AsyncUninstall(5));
  EXPECT_EQ(async_port_ctrl[5].serial_callback_task_no, TASK_NONE);
  EXPECT_EQ(g_wait_result.load(), 4);
}

// Regression: a serial device moved to another port (its reader removed and set up
// again) while a panel task installed port 12. The removed port's callback task ended
// itself as soon as it saw its stop and so gave its task number back before the
// uninstall's delete had waited for it; the panel's install took that number, and the
// delete waited for the port-12 task instead, until "Task exit timeout" stopped the unit.
// Here the install comes exactly then: on the uninstalling thread, after its stop signal,
// from the thread-page hook that the delete's first wait asks as it reports, and once
// the old task has done what it does by itself.
struct RemovalProbe {
  pthread_t remover{};
  std::atomic<bool> armed{false};
  TASKHDL old_task = TASK_NONE;
  BYTE old_turns = 0;
  std::atomic<BOOL> installed{FALSE};
};
RemovalProbe g_removal;

BOOL install_port_12_during_the_removal() {
  if (!pthread_equal(pthread_self(), g_removal.remover) || !async_port_ctrl[4].stop.load() ||
      !g_removal.armed.exchange(false))
    return FALSE;
  const TASKHDL old = g_removal.old_task;
  // The old task has seen its stop: it has gone, or it waits at its checkpoint.
  wait_until([old] {
    return std::atomic_ref<HANDLE>(tcb[old].handle).load() == nullptr ||
           std::atomic_ref<BYTE>(tcb[old].run_count).load() != g_removal.old_turns;
  });
  g_removal.installed = AsyncInstallZEZ(12, PS_STD, "38400/8/n/1", reading_handler, nullptr);
  return FALSE;
}

TEST_F(AsyncPort, AnInstallOnAnotherThreadDuringARemovalNeverTakesTheRemovedTasksNumber) {
  ASSERT_TRUE(AsyncInstall(4, PS_STD, "38400/8/e/1", reading_handler, nullptr));
  const TASKHDL old = async_port_ctrl[4].serial_callback_task_no;
  ASSERT_NE(old, TASK_NONE);
  g_removal.remover = pthread_self();
  g_removal.old_task = old;
  g_removal.old_turns = std::atomic_ref<BYTE>(tcb[old].run_count).load();
  g_removal.installed = FALSE;
  g_removal.armed = true;
  const EXEC_HOOKS saved_hooks = exec_hooks;
  const DWORD saved_timeout = exec_task_exit_timeout;
  exec_hooks.thread_page_shown = install_port_12_during_the_removal;
  exec_task_exit_timeout = 3000;
  const std::string out = captured([] { EXPECT_TRUE(AsyncUninstall(4)); });
  exec_hooks = saved_hooks;
  exec_task_exit_timeout = saved_timeout;
  EXPECT_FALSE(g_removal.armed.load()) << "the removal never waited for its task";
  ASSERT_TRUE(g_removal.installed.load());

  EXPECT_EQ(out.find("Task exit timeout"), std::string::npos) << out;
  EXPECT_EQ(async_port_ctrl[4].serial_callback_task_no, TASK_NONE);
  const TASKHDL panel = async_port_ctrl[12].serial_callback_task_no;
  ASSERT_NE(panel, TASK_NONE);
  EXPECT_NE(panel, old) << "port 12 was given the number of the task the removal was waiting for";
  if (out.find("Task exit timeout") != std::string::npos) {
    // The delete took the port-12 task's stop permit: give it back, or the teardown's
    // removal of port 12 would wait for it for ever.
    ReleaseSemaphore(tcb[panel].wait, 1, nullptr);
  }

  // Port 12 keeps its own task, and port 4 set up again gets one of its own.
  AsyncEnableInterrupt(12, 3, 1);
  pty().send(12, "p");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 1; }));
  EXPECT_EQ(g_events.copy()[0].second, 'p');
  ASSERT_TRUE(AsyncInstall(4, PS_STD, "38400/8/e/1", reading_handler, nullptr));
  const TASKHDL again = async_port_ctrl[4].serial_callback_task_no;
  EXPECT_NE(again, TASK_NONE);
  EXPECT_NE(again, panel);
  AsyncEnableInterrupt(4, 3, 1);
  pty().send(4, "q");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 2; }));
  EXPECT_EQ(g_events.copy()[1].second, 'q');
}

struct RefusalCase {
  const char* name;
  std::function<BOOL()> call;
  const char* message;
};

TEST_F(AsyncPort, RefusalsAsATable) {
  const RefusalCase cases[] = {
      {"port 0 without the reserved option", [] { return AsyncInstall(0, PS_STD, "9600", reading_handler, nullptr); },
       "Attempt to overrwrite ZEZ port"},
      {"port 12 without the reserved option",
       [] { return AsyncInstall(12, PS_STD, "9600", reading_handler, nullptr); }, "Attempt to overrwrite VUR port"},
      {"second front-panel install",
       [] {
         AsyncInstallZEZ(0, PS_STD, "9600", reading_handler, nullptr);
         return AsyncInstallZEZ(0, PS_STD, "9600", reading_handler, nullptr);
       },
       "Attempt to re-open ZEZ port"},
      {"changeover port closed twice", [] { return AsyncUninstall(12); }, "Attempt to re-close VUR port"},
      {"port 13", [] { return AsyncInstall(13, PS_STD, "9600", reading_handler, nullptr); },
       "Port out of range - hardware not set up"},
  };
  for (const RefusalCase& c : cases) {
    BOOL result = TRUE;
    const std::string out = captured([&] { result = c.call(); });
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << "\n" << out;
  }
  EXPECT_EQ(com_zez_logical_port, 0);
  EXPECT_TRUE(AsyncUninstall(0));
  EXPECT_EQ(com_zez_logical_port, ASYNC_PORT_NONE);
  const std::string out = captured([] { EXPECT_FALSE(AsyncUninstall(0)); });
  EXPECT_NE(out.find("Attempt to re-close ZEZ port"), std::string::npos) << out;
}

TEST_F(AsyncPort, SerialOffRefusesInstallsAndDoesNothing) {
  serial_enable = FALSE;
  EXPECT_FALSE(AsyncInstall(3, PS_STD, "9600", reading_handler, nullptr));
  EXPECT_FALSE(AsyncInstallZEZ(0, PS_STD, "9600", reading_handler, nullptr));
  BYTE b = 0x55;
  EXPECT_EQ(AsyncReceiveChar(3, &b), 0);
  AsyncSendChar(3, 'x');
  AsyncEnableInterrupt(3, 3, 3);
  EXPECT_EQ(tx_flag[3], 0);
  EXPECT_EQ(pty().drain(3), "");
}

// A unit whose device is missing: the FATAL at start, then every install of that
// port refused (no callback task waiting on nothing).
TEST_F(AsyncPort, MissingDeviceIsFatalAtStartAndRefusedAtInstall) {
  comm_async_uninit();
  unlink((dir_.path() + port_name[5]).c_str());
  std::string out = captured([] { comm_async_init(); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(out.find("Can not open serial port ttyXR "), std::string::npos) << out;
  EXPECT_NE(out.find("Can not open serial port  [perror"), std::string::npos) << out;
  EXPECT_EQ(comasync_port_fd(5), -1);
  out = captured([] { EXPECT_FALSE(AsyncInstall(5, PS_STD, "9600", reading_handler, nullptr)); });
  EXPECT_EQ(async_port_ctrl[5].serial_callback_task_no, TASK_NONE);
  EXPECT_NE(out.find("Serial device not open"), std::string::npos) << out;
  // The other ports are fine.
  EXPECT_TRUE(AsyncInstall(4, PS_STD, "9600", reading_handler, nullptr));
  // A reformat records the text and leaves the missing device alone.
  out = captured([] { AsyncPortFormat(5, "9600/8/n/1"); });
  EXPECT_STREQ(comm_async_format[5], "9600/8/n/1");
  EXPECT_EQ(out.find("Async_installEx"), std::string::npos) << out;
}

// ---- Device failures through the device operations ----

std::atomic<int> g_write_calls{0};
ssize_t busy_write(int, const void*, size_t) {
  ++g_write_calls;
  errno = EAGAIN;
  return -1;
}

// A device that stays busy must not hang the sender: "try again" is retried a bounded
// number of times, each one printed and counted. (A device that fails is another
// matter: see comasync_fail_test.cpp.)
TEST_F(AsyncPort, BusyWritesAreRetriedABoundedNumberOfTimes) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  const BYTE again_before = serial_debug_error[3][4];
  g_write_calls = 0;
  serial_device_ops.write = busy_write;
  std::string out = captured([] { AsyncSendChar(3, 'a'); });
  EXPECT_GT(g_write_calls.load(), 1);
  EXPECT_LE(g_write_calls.load(), 10);
  EXPECT_NE(out.find("Single char send error2:\n"), std::string::npos) << out;
  EXPECT_EQ(static_cast<BYTE>(serial_debug_error[3][4] - again_before), g_write_calls.load());
  g_write_calls = 0;
  out = captured([] { AsyncSendSingleChar(3, 'a'); });
  EXPECT_GT(g_write_calls.load(), 1);
  EXPECT_LE(g_write_calls.load(), 10);
  EXPECT_NE(out.find("AsyncSnedSingleChar Error:\n"), std::string::npos) << out;
  EXPECT_FALSE(comasync_device_down(3));
}

TEST_F(AsyncPort, ReceiveCharFailureReturns4) {
  // A byte is pending on the raw line (no callback task to take it): the read fails.
  AsyncPortFormat(3, "9600/8/n/1");
  pty().send(3, "x");
  serial_device_ops.read = [](int, void*, size_t) -> ssize_t {
    errno = EIO;
    return -1;
  };
  const BYTE before = serial_debug_error[3][2];
  BYTE b = 0;
  EXPECT_EQ(AsyncReceiveChar(3, &b), 4);
  EXPECT_EQ(static_cast<BYTE>(serial_debug_error[3][2] - before), 1);
  EXPECT_EQ(AsyncReceiveChar(13, &b), 0);
}

// The callback task takes a replaced device handle from its next pass on.
TEST_F(AsyncPort, CallbackTaskFollowsAReplacedHandle) {
  ASSERT_TRUE(AsyncInstall(8, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  AsyncEnableInterrupt(8, 3, 1);
  const int old_fd = comasync_port_fd(8);
  char path[512];
  qmx_root_resolve(path, sizeof path, port_name[8]);
  const int fresh = open(path, O_RDWR | O_NOCTTY);
  ASSERT_GE(fresh, 0);
  comasync_port_fd_set(8, fresh);
  close(old_fd);
  pty().send(8, "Z");
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 1; }));
  EXPECT_EQ(g_events.copy()[0].second, 'Z');
}

// ---- Break-character mode: the marked input comes through the device operations ----

struct Script {
  std::mutex m;
  std::string bytes;
  size_t at = 0;
};
Script g_script;

// Reads one real byte (the trigger the test wrote) and hands over the next scripted one.
ssize_t scripted_read(int fd, void* buffer, size_t) {
  char real;
  if (read(fd, &real, 1) != 1) return -1;
  std::lock_guard<std::mutex> hold(g_script.m);
  if (g_script.at >= g_script.bytes.size()) return -1;
  *static_cast<char*>(buffer) = g_script.bytes[g_script.at++];
  return 1;
}

struct BreakCase {
  std::string input;
  std::vector<std::pair<WORD, int>> events;  // event, byte the handler read
  BOOL break_found;
};

class BreakParser : public SerialTest, public ::testing::WithParamInterface<BreakCase> {};

TEST_P(BreakParser, MarkedInput) {
  const BreakCase& c = GetParam();
  {
    std::lock_guard<std::mutex> hold(g_script.m);
    g_script.bytes = c.input;
    g_script.at = 0;
  }
  serial_device_ops.read = scripted_read;
  ASSERT_TRUE(AsyncInstallEx2(3, PS_STD, "9600/8/n/1", reading_handler, nullptr, ASYNC_OPT_BREAK_CHAR));
  EXPECT_TRUE(slave_settings(3).c_iflag & PARMRK);
  AsyncEnableInterrupt(3, 3, 1);
  pty().send(3, std::string(c.input.size(), '.'));
  ASSERT_TRUE(wait_until([&] { return g_script.at >= c.input.size(); }));
  ASSERT_TRUE(wait_until([&] { return g_events.copy().size() >= c.events.size(); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(g_events.copy(), c.events);
  EXPECT_EQ(port_read[3].break_found, c.break_found);
  EXPECT_EQ(port_read[3].char_buf_put, c.break_found ? 2 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, BreakParser,
    ::testing::Values(BreakCase{std::string("\xFF\xFF", 2), {{AE_RECEIVE, 0xFF}}, FALSE},
                      BreakCase{std::string("\xFF\x41", 2), {{AE_RECEIVE, 0x41}}, FALSE},
                      BreakCase{std::string("a\xFF\xFF" "b", 4), {{AE_RECEIVE, 'a'}, {AE_RECEIVE, 0xFF}, {AE_RECEIVE, 'b'}},
                                FALSE},
                      BreakCase{std::string("\xFF\x00\x00", 3), {{AE_LINE, -1}}, TRUE}));

// Regression: a port installed in break-character mode left the doubling of 0xFF on
// its device, so the next plain install (the file transfer on the console port) got
// every 0xFF twice.
TEST_F(AsyncPort, APlainInstallAfterBreakModeTakesBytesAsTheyCome) {
  ASSERT_TRUE(AsyncInstallEx2(3, PS_STD, "9600/8/n/1", reading_handler, nullptr, ASYNC_OPT_BREAK_CHAR));
  EXPECT_TRUE(slave_settings(3).c_iflag & PARMRK);
  ASSERT_TRUE(AsyncUninstall(3));
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "115200/8/n/1", reading_handler, nullptr));
  EXPECT_FALSE(slave_settings(3).c_iflag & PARMRK);
  AsyncEnableInterrupt(3, 3, 1);
  g_events.clear();
  pty().send(3, std::string("\xFF\x41", 2));
  ASSERT_TRUE(wait_until([] { return g_events.count_of(AE_RECEIVE) >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::pair<WORD, int>> want = {{AE_RECEIVE, 0xFF}, {AE_RECEIVE, 0x41}};
  EXPECT_EQ(want, g_events.copy());
}

// After a break the handler's character read gives the marker's 0xFF and restarts
// the parser.
TEST_F(AsyncPort, CharacterReadAfterABreakGivesFFAndResetsTheParser) {
  ASSERT_TRUE(AsyncInstallEx2(3, PS_STD, "9600/8/n/1", reading_handler, nullptr, ASYNC_OPT_BREAK_CHAR));
  port_read[3] = port_read_buf{{0xFF, 0x00, 0x00}, 2, 0, TRUE};
  BYTE b = 0;
  EXPECT_EQ(AsyncReceiveChar(3, &b), 0);
  EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(port_read[3].char_buf_put, 0);
  EXPECT_EQ(port_read[3].char_buf_get, 0);
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
