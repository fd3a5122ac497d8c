// The Pro-Bel driver set up through its driver-table operation on a serial port whose
// device is a pty, with its tasks and the serial callback running: the fake router on
// the other end acknowledges every frame. A byte the serial device operations mark as
// a line error inside a frame loses only that frame; a second router on the port is
// refused, and its removal leaves the first one polled.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "comm/comled.h"
#include "comm/serial/serdev.h"
#include "config/cfg_setup.h"
#include "platform/paths.h"
#include "probel_test_util.h"
#include "support/fake_probel.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {
using namespace ::probeltest;

namespace probeltest {
namespace {

using qmxtest::FakeProbelRouter;
using Clock = std::chrono::steady_clock;

bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
  const auto start = Clock::now();
  while (!pred()) {
    if (Clock::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A received byte of 0xEE stands for a byte that came with line-error bits: the read
// fails as the UART driver's error marking makes it.
ssize_t marking_read(int fd, void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.read(fd, buffer, length);
  if (n == 1 && static_cast<BYTE*>(buffer)[0] == 0xEE) {
    errno = EIO;
    return -1;
  }
  return n;
}

class LineTest : public ProbelTest {
 protected:
  void SetUp() override {
    ProbelTest::SetUp();
    static bool started = false;
    if (!started) {
      ASSERT_TRUE(cfg_init());
      exec_task_thread_execute();  // tasks asked for from here start at once
      started = true;
    }
    comled_reset();
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    // Every device of the table is a line; port 2's (ttyXR9) is the fake router's.
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      const std::string link = dir_.path() + port_name[port];
      if (port == 2) {
        ASSERT_EQ(symlink(router_.slave_path().c_str(), link.c_str()), 0);
        continue;
      }
      spare_.push_back(std::make_unique<FakeProbelRouter>(FakeProbelRouter::Framing::rs485));
      ASSERT_EQ(symlink(spare_.back()->slave_path().c_str(), link.c_str()), 0);
    }
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serial_device_ops = serial_device_ops_system;
    serial_device_ops.read = marking_read;
    comm_async_init();
  }
  void TearDown() override {
    for (MEMIDX r : served_) probelGRP_remove(2, r, TRUE);
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    error_fatal = saved_fatal_;
    qmx_root_set(saved_root_.c_str());
    ProbelTest::TearDown();
  }
  size_t interrogates() {
    size_t n = 0;
    for (const Bytes& f : router_.frames())
      if (!f.empty() && f[0] == 0x01) ++n;
    return n;
  }

  qmxtest::TempDir dir_;
  FakeProbelRouter router_{FakeProbelRouter::Framing::dle};
  std::vector<std::unique_ptr<FakeProbelRouter>> spare_;
  std::vector<MEMIDX> served_;
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(LineTest, ALineErrorLosesOnlyItsFrameAndASecondRouterIsRefused) {
  const MEMIDX r = router("L3", {"001[17]", "002[17]", "003[17]", "004[17]"});
  ASSERT_TRUE(probelGRP_setup(2, 0, 0, "", RM_PROBSYS3, r, TRUE));
  served_.push_back(r);
  // The router is interrogated, each frame acknowledged.
  ASSERT_TRUE(wait_until([&] { return interrogates() >= 2; })) << router_.protocol_errors();

  // Two tallies, then a tally broken by a line error, then a good one: in one write, so
  // the first two are published before the error.
  const Bytes t1 = FakeProbelRouter::frame(FakeProbelRouter::Framing::dle, {0x03, 0x10, 0x00, 0x00, 0x01});
  const Bytes t2 = FakeProbelRouter::frame(FakeProbelRouter::Framing::dle, {0x03, 0x10, 0x00, 0x01, 0x00});
  const Bytes t3 = FakeProbelRouter::frame(FakeProbelRouter::Framing::dle, {0x03, 0x10, 0x00, 0x02, 0x02});
  const Bytes t4 = FakeProbelRouter::frame(FakeProbelRouter::Framing::dle, {0x03, 0x10, 0x00, 0x03, 0x01});
  Bytes wire = cat({t1, t2});
  wire.insert(wire.end(), t3.begin(), t3.begin() + 5);
  wire.push_back(0xEE);
  wire.insert(wire.end(), t3.begin() + 5, t3.end());
  wire.insert(wire.end(), t4.begin(), t4.end());
  router_.send_raw(wire);
  ASSERT_TRUE(wait_until([&] { return source(r, "004[17]") == "002[17]"; })) << source(r, "004[17]");
  EXPECT_EQ(source(r, "001[17]"), "002[17]");
  EXPECT_EQ(source(r, "002[17]"), "001[17]");
  EXPECT_EQ(source(r, "003[17]"), "");  // the broken frame
  EXPECT_EQ(router_.protocol_errors(), 0);

  // A second router on the port is refused; removing it leaves the first polled.
  const MEMIDX second = router("L4", {"001[17]"});
  EXPECT_TRUE(probelGRP_setup(2, 0, 0, "", RM_PROBSYS3, second, FALSE));
  EXPECT_TRUE(probelGRP_remove(2, second, FALSE));
  ASSERT_NE(probel_port(probelGRP, 2), nullptr);
  EXPECT_EQ(probel_port(probelGRP, 2)->device_index, r);
  const size_t before = interrogates();
  EXPECT_TRUE(wait_until([&] { return interrogates() >= before + 2; }));
}

}  // namespace
}  // namespace probeltest

}  // namespace QMX_UNITY_ID
