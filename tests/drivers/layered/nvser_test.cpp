// The NVISION serial driver set up through its driver-table operations on a serial port
// whose device is a pty, with its task and the serial callback running, against a
// strict fake router on the other end (waits scaled to a tenth): the line settings, the
// destination scan, change polls, the fall-backs on error replies and missed replies,
// takes from output control, the receiver's framing, several routers on one port and
// their removal.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "comm/serial/comasync.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/layered/nvser.h"
#include "layered_test_util.h"
#include "platform/paths.h"
#include "router/rinfo.h"
#include "support/debug_capture.h"
#include "support/fake_nvision_serial.h"
#include "support/fake_serial_line.h"
#include "support/unit_root.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeNvisionSerial;
using Bytes = FakeNvisionSerial::Bytes;

constexpr WORD PORT = 2;
const std::string SCAN5 = "FF 0C 01 F0 01 03 51 00 05 57";
const std::string SCAN7 = "FF 0C 01 F0 01 03 51 00 07 59";
const std::string POLL1 = "FF 0C 01 F0 01 01 5A 59";
const std::string TAKE12_5 = "FF 0C 01 F0 01 05 50 00 0C 00 05 64";

// Output control as the driver calls it; a take check of output `take_output` answers
// once with the callback for `take_input`, as output control does for a wanted source.
std::atomic<MEMIDX> take_output{0xFFFF};
std::atomic<MEMIDX> take_input{0xFFFF};
// A crosspoint report of `report_output` meets its new wish, `take_input`: output control
// hands the wish out there, once, as a request.
std::atomic<MEMIDX> report_output{0xFFFF};
DWORD take_calling_update(WORD port, MEMIDX router, MEMIDX output, WORD count, const char* names, WORD bits,
                          long timeout, ROC_TAKE_CALLBACK callback) {
  if (count == 0 && callback && output == take_output.load()) {
    take_output = 0xFFFF;
    MEMIDX input = take_input;
    callback(CTE_START, port, router, output, 1, &input);
    return 1;
  }
  if (count > 0 && output == report_output.load()) {
    report_output = 0xFFFF;
    router_control_output_update(port, router, output, count, names, bits, timeout, nullptr);
    MEMIDX input = take_input;
    if (callback) callback(CTE_REQUEST, port, router, output, 1, &input);
    return ROC_RESULT_REQUESTED;
  }
  return router_control_output_update(port, router, output, count, names, bits, timeout, callback);
}

class NvserTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    ASSERT_TRUE(fake_.ok() && others_.ok());
    for (WORD port = 0, other = 0; port < ASYNC_PORT_COUNT; ++port) {
      const std::string target = port == PORT ? fake_.slave_path() : others_.slave_path(other++);
      ASSERT_EQ(symlink(target.c_str(), (dir_.path() + port_name[port]).c_str()), 0);
    }
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serialtest::record_applied_settings();
    comm_async_init();
    ASSERT_TRUE(nvision_init());
  }
  void TearDown() override {
    for (MEMIDX r : bound_) nvision_remove(PORT, r, TRUE);
    nvision_output_update = router_control_output_update;
    debug_channel = 255;
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    qmx_root_set(saved_root_.c_str());
    LayeredTest::TearDown();
  }
  // Set-up of the row as the communication area calls it, then the I/O hook bound.
  BOOL bind(MEMIDX router, const char* format = "", BOOL first = TRUE) {
    const BOOL ok = nvision_setup(PORT, 0, 0, format, RM_NVISION, router, first);
    if (ok) {
      router_register(PORT, router, TRUE, nvision_init_fnc);
      bound_.push_back(router);
    }
    return ok;
  }
  // A router with outputs whose levels the I/O hook learns.
  MEMIDX router_with(const char* name, std::vector<const char*> outputs) {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(bind(r));
    for (const char* o : outputs) add_output(r, o);
    return r;
  }
  NVISION_ROUTER& slot_of(MEMIDX router) {
    NVISION_PORT* p = nvision_port_of(PORT);
    for (NVISION_ROUTER& r : p->router)
      if (r.router_index == router) return r;
    return p->router[0];
  }
  bool frame_seen(const std::string& f, size_t from = 0, long ms = 8000) {
    return wait_until([&] { return fake_.find(f, from) >= 0; }, ms);
  }
  long index_of(const std::string& f, size_t from = 0) { return fake_.find(f, from); }
  // Routers 12 (an NV3512 with output 5[1]) and 97 (an EN6128 with output 3[2]) on the
  // port, each with a crosspoint the fake router reports.
  std::pair<MEMIDX, MEMIDX> two_routers() {
    fake_.route(12, 1, 5, 12);
    fake_.route(97, 2, 3, 8);
    const MEMIDX a = router_with("NV3512-B", {"5[1]"});
    const MEMIDX b = make_router("EN6128 main");
    EXPECT_TRUE(bind(b, "", FALSE));
    add_output(b, "3[2]");
    return {a, b};
  }

  qmxtest::TempDir dir_;
  FakeNvisionSerial fake_{{12, 97}};
  qmxtest::FakeSerialLines others_{ASYNC_PORT_COUNT - 1};
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
  std::vector<MEMIDX> bound_;
};

TEST_F(NvserTest, TheLineRunsAt38400EightNoParityUnlessOnlyTheSpeedDiffers) {
  struct Case {
    const char* format;
    speed_t speed;
  };
  for (const Case& c : {Case{"", B38400}, Case{"9600/7/e/1", B38400}, Case{"19200/8/n/1", B19200}}) {
    const MEMIDX r = make_router("NV3512-B");
    ASSERT_TRUE(bind(r, c.format)) << c.format;
    const termios t = serialtest::applied_settings(PORT);
    EXPECT_EQ(cfgetospeed(&t), c.speed) << c.format;
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8)) << c.format;
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u) << c.format;
    EXPECT_TRUE(nvision_remove(PORT, r, TRUE));
    bound_.clear();
    router_destroy(r);
  }
}

TEST_F(NvserTest, ScanThenChangePollsThenOneDestinationAfterTheFortyFirstEmptyPoll) {
  // The run counts empty replies, not time: a reply wait that runs out repeats the poll
  // (a change reply has 250 ms from the last reply, 100 ms of it the poll's hold-off, so
  // a fake held up some 150 ms on a loaded machine put 42 polls in the run). The reply
  // waits (250 ms, and 500 ms for one destination) are out of reach here; the poll's
  // hold-off and the start-up pause keep their length (the 250 ms hold-off of a
  // destination request ends at the driver's next idle pass, as it always does). Missed
  // replies and their repeats are ErrorRepliesMismatchesAndMissedReplies' subject.
  layered_time.duration = [](DWORD nominal) -> DWORD { return nominal == 250 || nominal == 500 ? 3600000 : nominal; };
  fake_.route(12, 1, 5, 12);
  fake_.route(12, 1, 7, 3);
  const MEMIDX r = router_with("NV3512-B", {"5[1]", "7[1]"});
  ASSERT_TRUE(frame_seen(POLL1)) << ::testing::PrintToString(fake_.frames());
  const std::vector<std::string> f = fake_.frames();
  ASSERT_GE(f.size(), 3u);
  EXPECT_EQ(f[0], SCAN5);
  EXPECT_EQ(f[1], SCAN7);
  EXPECT_EQ(f[2], POLL1);
  ASSERT_TRUE(wait_until([&] { return selected(r, "5[1]") == "12[1]" && selected(r, "7[1]") == "3[1]"; }));
  EXPECT_EQ(router_output_info_get(get_router_output_index(r, "5[1]", 1), 2, nullptr), 1);
  EXPECT_EQ(router_output_info_get(get_router_output_index(r, "7[1]", 1), 2, nullptr), 1);

  // Empty change replies: 41 polls, then one destination request, then polls again.
  const long first = index_of(POLL1);
  ASSERT_TRUE(wait_until([&] { return fake_.frame_count() > size_t(first) + 43; }, 10000));
  const std::vector<std::string> g = fake_.frames();
  size_t polls = 0;
  size_t k = size_t(first);
  while (k < g.size() && g[k] == POLL1) ++polls, ++k;
  EXPECT_EQ(polls, 41u);
  ASSERT_LT(k + 1, g.size());
  EXPECT_TRUE(g[k] == SCAN5 || g[k] == SCAN7) << g[k];
  EXPECT_EQ(g[k + 1], POLL1);

  // Two changes in one reply: both crosspoints.
  fake_.route(12, 1, 5, 33, true);
  fake_.route(12, 1, 7, 34, true);
  ASSERT_TRUE(wait_until([&] { return selected(r, "5[1]") == "33[1]" && selected(r, "7[1]") == "34[1]"; }));
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

TEST_F(NvserTest, ErrorRepliesMismatchesAndMissedReplies) {
  // The router answers at once, as a device does, and the driver's waits are at full
  // length: each scripted error must be the answer to the request it follows. A late
  // answer on a busy machine, or a poll repeated at the end of a reply window of a tenth
  // (25 ms) and answered normally, would turn polling on again before the case looks.
  fake_.real_time();
  layered_time.duration = [](DWORD nominal) { return nominal; };
  fake_.route(12, 1, 5, 1);
  fake_.route(12, 1, 7, 2);
  const MEMIDX r = router_with("NV3512-B", {"5[1]", "7[1]"});
  ASSERT_TRUE(frame_seen(POLL1));

  // Error 9 to a change poll: one destination at a time until a change reply comes.
  fake_.script(0x5A, {FakeNvisionSerial::error(12, 1, 9)});
  ASSERT_TRUE(wait_until([&] { return !slot_of(r).stspoll_supported; }));
  size_t from = fake_.frame_count();
  ASSERT_TRUE(wait_until([&] { return fake_.frame_count() >= from + 4; }));
  std::vector<std::string> f = fake_.frames();
  for (size_t i = from; i < from + 4; ++i) EXPECT_TRUE(f[i] == SCAN5 || f[i] == SCAN7) << i << " " << f[i];
  // Counted from before the change reply: no poll goes out until it is taken.
  from = fake_.frame_count();
  fake_.send(FakeNvisionSerial::change(12, 1, 0, {}));
  ASSERT_TRUE(frame_seen(POLL1, from));
  EXPECT_TRUE(slot_of(r).stspoll_supported);

  // Error 10 (busy) while polling: the same poll again.
  fake_.script(0x5A, {FakeNvisionSerial::error(12, 1, 10)});
  from = fake_.frame_count();
  ASSERT_TRUE(wait_until([&] { return fake_.frame_count() >= from + 3; }));
  f = fake_.frames();
  EXPECT_EQ(f[from], POLL1);
  EXPECT_EQ(f[from + 1], POLL1);

  // A status of another destination: the mismatch, then the pause in PST_RESYNC. The
  // destination request that takes it goes out after the 41st empty change poll, some 4 s
  // of polls at full length on an idle machine and longer on a loaded one: the wait is
  // for the request (counted in polls, up to twice the number), not for a time.
  debug_channel = PORT;
  const std::string out = qmxtest::captured_stdout([&] {
    fake_.script(0x51, {FakeNvisionSerial::dest_status(12, 1, 4, 9)});
    const size_t polls_from = fake_.frame_count();
    wait_until([&] { return slot_of(r).state == PST_RESYNC || fake_.frame_count() > polls_from + 2 * 41 + 4; }, 60000);
    ASSERT_EQ(slot_of(r).state, PST_RESYNC) << fake_.frame_count() - polls_from << " frames since the script";
    from = fake_.frame_count();
    ASSERT_TRUE(frame_seen(POLL1, from));
  });
  EXPECT_NE(out.find("DESTINIT bus/level mismatch"), std::string::npos) << out;
  debug_channel = 255;

  // Three missed change replies: the full re-read starts with the first output.
  fake_.silent(true);
  from = fake_.frame_count();
  ASSERT_TRUE(frame_seen(SCAN5, from, 10000));
  f = fake_.frames();
  const long scan = index_of(SCAN5, from);
  size_t missed = 0;
  for (long i = long(from); i < scan; ++i) missed += f[size_t(i)] == POLL1;
  EXPECT_GE(missed, 3u);
  fake_.silent(false);
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

TEST_F(NvserTest, AWantedSourceGoesOutAsATakeThenTheTakeWindow) {
  fake_.route(12, 1, 5, 1);
  fake_.route(12, 1, 7, 2);
  const MEMIDX r = router_with("NV3512-B", {"5[1]", "7[1]"});
  const MEMIDX in12 = add_input(r, "12[1]");
  ASSERT_TRUE(frame_seen(POLL1));
  nvision_output_update = take_calling_update;
  take_input = in12;
  router_ctrl_output_insert(r, get_router_output_index(r, "5[1]", 1));
  take_output = get_router_output_index(r, "5[1]", 1);
  ASSERT_TRUE(frame_seen(TAKE12_5));
  ASSERT_TRUE(wait_until([&] { return slot_of(r).state == PST_TAKE; }, 2000));
  // The take is the frame right after the empty change reply that found it.
  const long take = index_of(TAKE12_5);
  EXPECT_EQ(fake_.frames()[size_t(take - 1)], POLL1);
  EXPECT_EQ(fake_.routed(12, 1, 5), 12);
  // The window closes and polling goes on.
  ASSERT_TRUE(frame_seen(POLL1, size_t(take) + 1));
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

// A change reply that reports the output while its new wish waits for the take check
// is where output control hands the wish out: the take goes out from there.
TEST_F(NvserTest, AWishMetByACrosspointReportGoesOutAsATake) {
  fake_.route(12, 1, 5, 1);
  const MEMIDX r = router_with("NV3512-B", {"5[1]"});
  const MEMIDX in12 = add_input(r, "12[1]");
  ASSERT_TRUE(frame_seen(POLL1));
  nvision_output_update = take_calling_update;
  take_input = in12;
  const size_t before = fake_.frames().size();
  report_output = get_router_output_index(r, "5[1]", 1);
  fake_.route(12, 1, 5, 9, true);
  ASSERT_TRUE(wait_until([&] { return report_output.load() == 0xFFFF; }, 8000));
  ASSERT_TRUE(frame_seen(TAKE12_5, before));
  EXPECT_EQ(fake_.routed(12, 1, 5), 12);
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

TEST_F(NvserTest, TheReceiverDropsOnlyTheFrameThatIsWrong) {
  // A record of its own with no task: the ring is read only by this test.
  static NVISION_PORT p;
  const MEMIDX r = make_router("NV3512-B");
  p.logical_port = 99;
  exec_mailbox_setup(&p.rx_rdy);
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_state = NRX_IDLE;
  for (WORD& e : p.router_lookup) e = NVSER_ROUTERS;
  p.router_lookup[12] = 0;
  p.router[0].router_index = r;
  auto feed = [&](const Bytes& b, int error_at = -1) {
    for (size_t i = 0; i < b.size(); ++i) nvision_receive(p, b[i], int(i) == error_at ? TRUE : FALSE);
  };
  const WORD before = p._rx_put2;
  struct Case {
    const char* name;
    Bytes bytes;
    int error_at;
    int complete;  // frames completed
  };
  Bytes bad = FakeNvisionSerial::dest_status(12, 1, 1, 5);
  bad.back() = static_cast<BYTE>(bad.back() + 1);
  const Case cases[] = {
      {"count 0 with a good checksum", FakeNvisionSerial::reply(12, 1, {}), -1, 1},
      {"FF data bytes", FakeNvisionSerial::dest_status(12, 1, 0xFFFF, 0xFFFF), -1, 1},
      {"a bad checksum", bad, -1, 0},
      {"a line error in the data", FakeNvisionSerial::dest_status(12, 1, 1, 5), 7, 0},
  };
  WORD put2 = before;
  for (const Case& c : cases) {
    feed(c.bytes, c.error_at);
    put2 = static_cast<WORD>((put2 + c.complete) % NVSER_RX_SLOTS);
    EXPECT_EQ(p._rx_put2, put2) << c.name;
    EXPECT_EQ(p._rx_state, NRX_IDLE) << c.name;
  }
  // The FF data bytes are data.
  EXPECT_EQ(p._rx_buffer[p._rx_put2].bytecount, 5);
  EXPECT_EQ(p._rx_buffer[p._rx_put2].buffer[1], 0xFF);
  // A full ring drops the new frame only; the frames in it stay.
  for (int i = 0; i < NVSER_RX_SLOTS + 3; ++i) feed(FakeNvisionSerial::dest_status(12, 1, 1, 5));
  EXPECT_EQ(p._rx_put2, static_cast<WORD>((p._rx_get + NVSER_RX_SLOTS - 1) % NVSER_RX_SLOTS));
  const NVSER_REPLY rep = nvision_message_check(p);
  EXPECT_EQ(rep.code, 0xD0);
  EXPECT_EQ(p._rx_get, p._rx_put2);
}

TEST_F(NvserTest, ALineErrorFromTheDeviceDropsTheFrameOnTheLine) {
  static std::atomic<int> fail_next{0};
  serial_device_ops.read = [](int fd, void* b, size_t n) -> ssize_t {
    if (fail_next.load() > 0 && --fail_next == 0) return -1;
    return read(fd, b, n);
  };
  fake_.route(12, 1, 5, 12);
  const MEMIDX r = router_with("NV3512-B", {"5[1]"});
  ASSERT_TRUE(frame_seen(POLL1));
  // The fourth byte of the next reply fails to read: that reply is lost, the next
  // one (the repeated request after the reply wait) is taken.
  fake_.script(0x5A, {});
  fail_next = 4;
  fake_.route(12, 1, 5, 44, true);
  ASSERT_TRUE(wait_until([&] { return selected(r, "5[1]") == "44[1]"; }));
}

TEST_F(NvserTest, SeveralRoutersOnOnePort) {
  const auto routers = two_routers();
  const auto a = std::get<0>(routers);
  const auto b = std::get<1>(routers);
  ASSERT_TRUE(wait_until([&] { return selected(a, "5[1]") == "12[1]" && selected(b, "3[2]") == "8[2]"; }));

  // A second EN6128, and a router without a model after a specific one: refused.
  const MEMIDX dup = make_router("EN6128-X");
  const MEMIDX none = make_router("Studio");
  std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(nvision_setup(PORT, 0, 0, "", RM_NVISION, dup, FALSE));
    EXPECT_FALSE(nvision_setup(PORT, 0, 0, "", RM_NVISION, none, FALSE));
  });
  EXPECT_NE(out.find("Nvision router type assigned to port more than once"), std::string::npos) << out;
  EXPECT_NE(out.find("More than one global Nvision routers on one port (bad router name ?)"), std::string::npos);
  EXPECT_NE(out.find("Could not resolve Nvision router model"), std::string::npos);

  // Removing one leaves the other served, and nothing goes to the removed one.
  ASSERT_TRUE(nvision_remove(PORT, b, FALSE));
  std::erase(bound_, b);
  // A frame of the removed router already on the line ends whole, and on a loaded
  // machine the fake router may read it late: the frames counted are those after the
  // poll that brought the other router's change, which left after it.
  fake_.route(12, 1, 5, 21, true);
  ASSERT_TRUE(wait_until([&] { return selected(a, "5[1]") == "21[1]"; }));
  const size_t from = fake_.frame_count();
  ASSERT_TRUE(wait_until([&] { return fake_.frame_count() > from + 5; }));
  const std::vector<std::string> f = fake_.frames();
  for (size_t i = from; i < f.size(); ++i) EXPECT_EQ(f[i].substr(0, 5), "FF 0C") << f[i];

  // Ten additions and removals of a second router.
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(nvision_setup(PORT, 0, 0, "", RM_NVISION, b, FALSE)) << i;
    EXPECT_EQ(nvision_port_of(PORT)->nvroutertop, NVSER_ROUTERS - 2) << i;
    ASSERT_TRUE(nvision_remove(PORT, b, FALSE)) << i;
    EXPECT_EQ(nvision_port_of(PORT)->nvroutertop, NVSER_ROUTERS - 1) << i;
  }
  // The last removal ends the task and frees the port and its record.
  const WORD task = nvision_port_of(PORT)->task_no;
  EXPECT_LT(task, NVSER_TASK_NONE);
  ASSERT_TRUE(nvision_remove(PORT, a, TRUE));
  bound_.clear();
  EXPECT_EQ(nvision_port_of(PORT), nullptr);
  EXPECT_EQ(nvision_port_lookup[PORT], NVSER_PORTS);
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

// A router removed while one of its frames is on the line (each byte held 5 ms): the
// frame ends whole, from its own buffer. (The removal used to reset the router's queue to
// its first buffer, and the rest of the frame came from there: the router saw a broken
// frame, and a slot set up again at once sent one more.)
TEST_F(NvserTest, ARouterRemovedWhileItsFrameIsOnTheLineLetsTheFrameEnd) {
  const auto routers = two_routers();
  const auto a = std::get<0>(routers);
  const auto b = std::get<1>(routers);
  const DWORD saved_delay = serial_tx_delay;
  serial_tx_delay = 5000;
  NVISION_PORT& p = *nvision_port_of(PORT);
  const WORD slot = static_cast<WORD>(&slot_of(b) - p.router);
  std::set<int> seen;
  const bool on_line = wait_until([&] {
    std::lock_guard<std::mutex> hold(p.tx_lock);
    if (p._tx_dncount >= 0) seen.insert(p.txrtr);
    return p.txrtr == slot && p._tx_dncount > 2;
  });
  if (on_line) {
    ASSERT_TRUE(nvision_remove(PORT, b, FALSE));
    std::erase(bound_, b);
    // Set up again at once: the slot is taken while the frame still leaves.
    ASSERT_TRUE(nvision_setup(PORT, 0, 0, "", RM_NVISION, b, FALSE));
    bound_.push_back(b);
  }
  serial_tx_delay = saved_delay;
  ASSERT_TRUE(on_line) << slot << " " << seen.size() << " " << (seen.empty() ? -1 : *seen.begin());
  const size_t from = fake_.frame_count();
  const bool going_on = wait_until([&] { return fake_.frame_count() > from + 3; });
  std::string last;
  for (const std::string& f : fake_.frames()) last += f + "\n";
  ASSERT_TRUE(going_on) << from << "\n" << last;
  EXPECT_EQ(fake_.protocol_errors(), 0);
  (void)a;
}

// The port's line stays with the device that holds it: an Nvision router bound to a port
// another device's driver installed (a display on the line: the binding's second device)
// is not served, and its removal neither ends a task nor uninstalls the line.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(NvserTest, ARouterOnAPortAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(PORT, PS_STD, "9600/7/e/1", other_driver_handler, nullptr));
  const MEMIDX r = make_router("NV3512-B");
  std::string said = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(nvision_setup(PORT, 0, 0, "", RM_NVISION, r, FALSE));
  });
  EXPECT_NE(said.find("attempt to assign an Nvision router to a port in use"), std::string::npos) << said;
  EXPECT_EQ(nvision_port_of(PORT), nullptr);
  for (WORD i = 0; i < NVSER_PORTS; ++i) EXPECT_EQ(nvision_logical_port_lookup[i], NVSER_LPORTS) << i;
  said = qmxtest::captured_stdout([&] { EXPECT_TRUE(nvision_remove(PORT, r, TRUE)); });
  EXPECT_EQ(said.find("SOFTWARE"), std::string::npos) << said;
  EXPECT_TRUE(AsyncInstalled(PORT));
  // The other driver still gets its line's events.
  other_driver_events = 0;
  ASSERT_TRUE(fake_.send({'x'}));
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(PORT);
}

// A router the port does not serve (refused there, or never set up there) leaves the
// served routers' task and line at its removal, even told it is the port's last device.
TEST_F(NvserTest, TheRemovalOfARouterThePortDoesNotServeLeavesTheServedRouters) {
  const auto routers = two_routers();
  const auto a = std::get<0>(routers);
  const auto b = std::get<1>(routers);
  ASSERT_TRUE(wait_until([&] { return selected(a, "5[1]") == "12[1]" && selected(b, "3[2]") == "8[2]"; }));
  NVISION_PORT* p = nvision_port_of(PORT);
  ASSERT_NE(p, nullptr);
  const WORD task = p->task_no;
  const MEMIDX dup = make_router("EN6128-X");
  const MEMIDX stranger = make_router("NV3512-C");
  qmxtest::captured_stdout([&] { EXPECT_FALSE(nvision_setup(PORT, 0, 0, "", RM_NVISION, dup, FALSE)); });
  for (const MEMIDX r : {dup, stranger}) {
    for (BOOL last : {FALSE, TRUE}) {
      SCOPED_TRACE(std::to_string(r) + (last ? " told it is the last" : " told it is not the last"));
      const std::string said = qmxtest::captured_stdout([&] { EXPECT_TRUE(nvision_remove(PORT, r, last)); });
      EXPECT_EQ(said.find("SOFTWARE"), std::string::npos) << said;
      ASSERT_EQ(nvision_port_of(PORT), p);
      EXPECT_EQ(p->task_no, task);
      EXPECT_EQ(p->nvroutertop, NVSER_ROUTERS - 2);
      EXPECT_TRUE(AsyncInstalled(PORT));
    }
  }
  // Both served routers still get their changes from the line.
  fake_.route(12, 1, 5, 21, true);
  fake_.route(97, 2, 3, 9, true);
  EXPECT_TRUE(wait_until([&] { return selected(a, "5[1]") == "21[1]" && selected(b, "3[2]") == "9[2]"; }));
  EXPECT_EQ(fake_.protocol_errors(), 0);
}

TEST_F(NvserTest, ARefusedFirstRouterGivesBackItsPortRecord) {
  const MEMIDX nameless = make_router("Studio");
  ASSERT_TRUE(bind(nameless));  // a global router
  EXPECT_TRUE(nvision_port_of(PORT)->global);
  const MEMIDX specific = make_router("NV3512-B");
  const std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(nvision_setup(PORT, 0, 0, "", RM_NVISION, specific, FALSE));
  });
  EXPECT_NE(out.find("Global Nvision router found after specific model (bad router name ?)"), std::string::npos);
  ASSERT_TRUE(nvision_remove(PORT, nameless, TRUE));
  bound_.clear();
  // A first router that is refused (the port open fails) leaves no record behind.
  comm_async_uninit();
  unlink((dir_.path() + port_name[PORT]).c_str());
  comm_async_init();
  qmxtest::captured_stdout([&] { EXPECT_FALSE(nvision_setup(PORT, 0, 0, "", RM_NVISION, specific, TRUE)); });
  EXPECT_EQ(nvision_port_of(PORT), nullptr);
}

}  // namespace
}  // namespace layeredtest

namespace layeredtest {
namespace {

// The reply code, sequence and error a batch of one frame returns, by command.
TEST_F(NvserTest, EachReplyCommandGivesItsReplyCode) {
  static NVISION_PORT p;
  const MEMIDX r = make_router("NV3512-B");
  p.logical_port = PORT;
  exec_mailbox_setup(&p.rx_rdy);
  for (WORD& e : p.router_lookup) e = NVSER_ROUTERS;
  p.router_lookup[12] = 0;
  p.router[0].router_index = r;
  struct Case {
    const char* name;
    Bytes frame;
    WORD code;
    WORD slot;
    WORD seq;
    WORD err;
  };
  const Case cases[] = {
      {"destination status", FakeNvisionSerial::dest_status(12, 1, 3, 5), 0xD0, 0, 0, 0},
      {"change reply, two entries", FakeNvisionSerial::change(12, 1, 7, {{1, 5}, {2, 7}}), 0xDA, 0, 7, 0},
      {"change reply, none: sequence 0", FakeNvisionSerial::change(12, 1, 7, {}), 0xDA, 0, 0, 0},
      {"error reply", FakeNvisionSerial::error(12, 1, 10), 0x80, 0, 0, 10},
      {"error reply with sequence", FakeNvisionSerial::reply(12, 1, {0x81, 9, 4}), 0x81, 0, 4, 9},
      {"resync with sequence", FakeNvisionSerial::reply(12, 1, {0x04, 6}), 0x04, 0, 6, 0},
      {"resync", FakeNvisionSerial::reply(12, 1, {0x05}), 0x05, 0, 0, 0},
      {"text", FakeNvisionSerial::reply(12, 1, {0x8F, 'h', 'i'}), 0x8F, 0, 0, 0},
      {"named reply: no code", FakeNvisionSerial::reply(12, 1, {0xD5, 1}), 0, 0, 0, 0},
      {"unknown command", FakeNvisionSerial::reply(12, 1, {0x33}), 0xFFFF, 0, 0, 0},
      {"unknown device id: dropped", FakeNvisionSerial::dest_status(13, 1, 3, 5), 0, NVSER_NONE, 0, 0},
      {"no command: dropped", FakeNvisionSerial::reply(12, 1, {}), 0, NVSER_NONE, 0, 0},
  };
  for (const Case& c : cases) {
    for (BYTE b : c.frame) nvision_receive(p, b, FALSE);
    const NVSER_REPLY rep = nvision_message_check(p);
    EXPECT_EQ(rep.code, c.code) << c.name;
    EXPECT_EQ(rep.slot, c.slot) << c.name;
    EXPECT_EQ(rep.seq, c.seq) << c.name;
    EXPECT_EQ(rep.err, c.err) << c.name;
  }
  // The crosspoints of a two-entry change reply, on the frame's level.
  add_output(r, "5[2]");
  add_output(r, "7[2]");
  for (BYTE b : FakeNvisionSerial::change(12, 2, 8, {{21, 5}, {22, 7}})) nvision_receive(p, b, FALSE);
  EXPECT_EQ(nvision_message_check(p).code, 0xDA);
  EXPECT_EQ(selected(r, "5[2]"), "21[2]");
  EXPECT_EQ(selected(r, "7[2]"), "22[2]");
  EXPECT_EQ(router_output_info_get(get_router_output_index(r, "7[2]", 1), 2, nullptr), 1);
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
