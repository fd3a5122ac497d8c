// The SMS-7000 serial build set up through its driver-table operation on a serial port
// whose device is a pty, with its tasks and the serial callback running, against a
// strict fake router on the other end: the line settings, the frames and their
// acknowledgements both ways, the start-up sequence and the poll cycle, a router that
// never answers, and one that asks for delays for ever.
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/comasync.h"
#include "layered_test_util.h"
#include "platform/paths.h"
#include "support/fake_serial_line.h"
#include "support/fake_sms7000.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using qmxtest::FakeSms7000;

constexpr WORD PORT = 2;  // /dev/ttyXR9

class SerialTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    ASSERT_TRUE(router_.bound() && others_.ok());
    for (WORD port = 0, other = 0; port < ASYNC_PORT_COUNT; ++port) {
      const std::string link = dir_.path() + port_name[port];
      const std::string target = port == PORT ? router_.slave_path() : others_.slave_path(other++);
      ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    }
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    comm_async_init();
  }
  void TearDown() override {
    for (WORD d = 0; d < SMS7_CHANNELS; ++d)
      if (sms7000_channel[d].build == &sms7000a_build) sms7000a_remove(PORT, sms7000_channel[d].device_index, TRUE);
    comm_async_uninit();
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    qmx_root_set(saved_root_.c_str());
    LayeredTest::TearDown();
  }
  BOOL bind(MEMIDX router, const char* format) {
    const BOOL ok = sms7000a_setup(PORT, 0, 0, format, RM_SMS7000A, router, TRUE);
    if (ok) router_register(PORT, router, TRUE, sms7000a_init_fnc);
    return ok;
  }

  qmxtest::TempDir dir_;
  FakeSms7000 router_{FakeSms7000::Serial{}};
  qmxtest::FakeSerialLines others_{ASYNC_PORT_COUNT - 1};
  std::string saved_root_;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(SerialTest, FramesStartUpAndPollsWithTheirAcknowledgements) {
  router_.route("MON1", "CAM3", 0x2);
  const MEMIDX r = make_router("SMS");
  ASSERT_TRUE(bind(r, "38400/7/e/2"));
  add_output(r, "MON1[2]");
  // The router's line settings, whatever the configuration's format says.
  termios t{};
  ASSERT_TRUE(router_.slave_settings(&t));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB), 0u);

  ASSERT_TRUE(wait_until([&] { return router_.count("QD\tMON1\t") >= 1; }, 10000)) << router_.raw();
  const std::vector<std::string> m = router_.messages();
  ASSERT_GE(m.size(), 12u);
  // After the link reset: the start-up sequence, then poll cycles 1-8 (4: the
  // keep-alive, 8: a per-destination request for the router's only output).
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 12),
            (std::vector<std::string>{"BK\tE\tON\t", "BK\tI\t0\t", "BK\tD\t", "QD\t", "QD\t", "QD\t", "QD\t",
                                      "BK\tE\tON\t", "QD\t", "QD\t", "QD\t", "QD\tMON1\t"}));
  EXPECT_NE(router_.raw().find(std::string{0x01, 0x4E, 0x30, 0x51, 0x44, 0x09, 0x45, 0x34, 0x04}), std::string::npos);
  // The router's status reply reached the Router, and every frame of it was
  // acknowledged.
  ASSERT_TRUE(wait_until([&] { return selected(r, "MON1[2]") == "CAM3[2]"; })) << router_.raw();
  EXPECT_GE(router_.acks_received(), 4);
  EXPECT_TRUE(router_.naks_received().empty());

  // With debug flag 2 the per-destination request is left out.
  debug_flag[SMS7_FLAG_REQUEST_DISABLE] = TRUE;
  const size_t per_destination = router_.count("QD\tMON1\t");
  const size_t keep_alive = router_.count("BK\tE\tON\t");
  ASSERT_TRUE(wait_until([&] { return router_.count("BK\tE\tON\t") >= keep_alive + 1; }, 10000));
  EXPECT_LE(router_.count("QD\tMON1\t"), per_destination + 1);  // one may have been under way
  const size_t later = router_.count("QD\tMON1\t");
  // Two more rounds of eight cycles, each with its turn for a per-destination request.
  ASSERT_TRUE(wait_until([&] { return router_.count("BK\tE\tON\t") >= keep_alive + 3; }, 10000));
  EXPECT_EQ(router_.count("QD\tMON1\t"), later);
  debug_flag[SMS7_FLAG_REQUEST_DISABLE] = FALSE;

  // A take goes out framed and acknowledged; the router's next status shows it.
  MEMIDX cam = add_input(r, "CAM4[2]");
  sms7000_take_event(CTE_REQUEST, PORT, r, get_router_output_index(r, "MON1[2]", 1), 1, &cam);
  // (Sent from the test's thread, the take may lose its acknowledgement to the task's
  // own request running at the same time, and go out again.)
  ASSERT_TRUE(wait_until([&] { return router_.count("TA\tMON1\t1\tCAM4\t00000002") >= 1; })) << router_.raw();
  EXPECT_TRUE(wait_until([&] { return selected(r, "MON1[2]") == "CAM4[2]"; }, 10000));
  EXPECT_EQ(router_.protocol_errors(), 0) << router_.last_error();
  EXPECT_TRUE(router_.naks_received().empty());
}

TEST_F(SerialTest, AMuteRouterGetsThreeAttemptsThenTheLinkIsReset) {
  router_.acknowledge(false);
  const MEMIDX r = make_router("SMS");
  ASSERT_TRUE(bind(r, ""));
  // The request goes out three times, then the link reset starts the sequence again.
  ASSERT_TRUE(wait_until([&] { return router_.messages().size() >= 4; }, 10000));
  const std::vector<std::string> m = router_.messages();
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 4), std::vector<std::string>(4, "BK\tE\tON\t"));
  EXPECT_EQ(router_.protocol_errors(), 0) << router_.last_error();
}

// The router's NAK decides what the sender does: 71 ends the send (taken as done, no
// retry), 73 asks for the frame again at once and 7A is ignored (each attempt then
// waits out its answer): after three attempts the link is reset.
TEST_F(SerialTest, TheRoutersNakCodesEndOrRepeatTheSend) {
  const struct {
    const char* code;
    std::vector<std::string> first;
  } cases[] = {
      {"71", {"BK\tE\tON\t", "BK\tI\t0\t", "BK\tD\t", "QD\t"}},
      {"73", std::vector<std::string>(4, "BK\tE\tON\t")},
      {"7A", std::vector<std::string>(4, "BK\tE\tON\t")},
  };
  const MEMIDX r = make_router("SMS");
  for (const auto& c : cases) {
    router_.nak_all(c.code);
    const size_t from = router_.messages().size();
    ASSERT_TRUE(bind(r, "")) << c.code;
    ASSERT_TRUE(wait_until([&] { return router_.messages().size() >= from + c.first.size(); }, 10000)) << c.code;
    const std::vector<std::string> m = router_.messages();
    EXPECT_EQ(std::vector<std::string>(m.begin() + static_cast<long>(from),
                                       m.begin() + static_cast<long>(from + c.first.size())),
              c.first)
        << c.code;
    EXPECT_TRUE(sms7000a_remove(PORT, r, TRUE)) << c.code;
  }
  EXPECT_EQ(router_.protocol_errors(), 0) << router_.last_error();
}

// A router that answers every frame with NAK 72 asks for a delay and a new attempt for
// ever; once the channel is being removed the send ends, so the removal does too.
TEST_F(SerialTest, ARouterAskingForDelaysForEverDoesNotHoldRemoval) {
  router_.nak_all("72");
  const MEMIDX r = make_router("SMS");
  ASSERT_TRUE(bind(r, ""));
  ASSERT_TRUE(wait_until([&] { return router_.messages().size() >= 4; }, 10000));
  for (const std::string& text : router_.messages()) EXPECT_EQ(text, "BK\tE\tON\t");
  testing::internal::CaptureStdout();
  EXPECT_TRUE(sms7000a_remove(PORT, r, TRUE));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.find("Task exit timeout"), std::string::npos) << printed;
  EXPECT_EQ(sms7000_channel_of_router(r), SMS7_CHANNEL_NONE);
  EXPECT_EQ(sms7000_lporttop, SMS7_CHANNELS);
  // The port can carry a router again.
  ASSERT_TRUE(bind(r, ""));
}

// The serial transport alone on a channel, read and written from the test's thread as
// the channel task would: the receive task runs, the application layer does not.
class SerialTransportTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    ack_pause_ms = 1;
    layered_time.duration = [](DWORD nominal) { return nominal == ACK_DELAY_MS ? ack_pause_ms.load() : nominal / 10; };
    router_.silent(true);
    ASSERT_TRUE(sms7000a_transport_init());
    r_ = make_router("SMS");
    d_ = sms7_channel_take(sms7000_pool, sms7000a_build, PORT, r_);
    ASSERT_NE(d_, SMS7_NO_CHANNEL);
    ASSERT_TRUE(sms7000a_transport_reset(d_));
    // As set-up does it: the receive task's first pass waits until `current` is set.
    sms7000_port_lockw(d_);
    HARDWARE_PORT& h = sms7000_device_handle[d_];
    const BOOL installed = sms7000a_install(d_, r_, &h.main, 0, "9600/8/n/1");
    h.backup = h.current = h.main;
    sms7000_port_unlockw(d_);
    ASSERT_TRUE(installed);
    AsyncEnableInterrupt(h.current, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
  }
  void TearDown() override {
    if (d_ != SMS7_NO_CHANNEL) {
      sms7000a_uninstall(d_, sms7000_device_handle[d_].main);
      sms7_channel_release(sms7000_pool, d_);
    }
    SerialTest::TearDown();
  }
  // The receive task has published a frame the reader has not taken yet.
  bool published() {
    const CHAN_INFO& c = sms7000_chan_info[d_];
    return std::atomic_ref<const WORD>(c.rx_msg_put2).load() != std::atomic_ref<const WORD>(c.rx_msg_get).load();
  }
  std::string text(const RX_MSG_INFO& m) const { return sms7000_rx_msg_buf[d_][m.lock_handle].data + 2; }

  static constexpr DWORD ACK_DELAY_MS = 11;  // the nominal pause before each acknowledgement
  static inline std::atomic<DWORD> ack_pause_ms{1};
  MEMIDX r_ = NONE;
  WORD d_ = SMS7_NO_CHANNEL;
};

// The reader holds the router's last frame while it acts on it, and what it does may
// send a frame (a take): the router's ACK of that frame reaches the sender at once; the
// receive task does not wait for the held frame to be released first.
TEST_F(SerialTransportTest, AFrameSentWhileTheLastReceivedIsHeldGetsItsAcknowledgement) {
  router_.send_frame("DQ\tMON1\t1\tx\tx\tCAM3\t00000002\tx\tx");
  ASSERT_TRUE(wait_until([&] { return published(); }, 10000)) << router_.raw();
  RX_MSG_INFO held = {};
  ASSERT_EQ(sms7000a_receive_message(d_, &held, 10000), COMERR_OK);
  EXPECT_EQ(held.type, MSG_DQ);
  const COMERR e = sms7000a_send_message(d_, "TA\tMON1\t1\tCAM4\t00000002", 0, 0);
  EXPECT_EQ(e & SMS7_ERR_TIMEOUT, 0) << router_.raw();
  EXPECT_TRUE(sms7000a_release_message(d_, &held));
  EXPECT_GE(router_.count("TA\tMON1\t1\tCAM4\t00000002"), 1u);
  EXPECT_EQ(router_.protocol_errors(), 0) << router_.last_error();
  EXPECT_TRUE(router_.naks_received().empty());
}

// A reader that took a pass's frame before the pass ended is woken later by that
// pass's post with nothing new. Its wait goes on: the next frame, which the receive
// task takes up only after the previous frame's acknowledgement pause, is still read
// within the time-out rather than taken for the end of the reply.
TEST_F(SerialTransportTest, AWakeUpWithNothingNewWaitsOnForTheNextFrame) {
  // A frame taken by the reader as soon as it is published, before its pass ends.
  router_.send_frame("KB\tE\tON\t");
  ASSERT_TRUE(wait_until([&] { return published(); }, 10000)) << router_.raw();
  RX_MSG_INFO m = {};
  ASSERT_EQ(sms7000a_receive_message(d_, &m, 10000), COMERR_OK);
  EXPECT_EQ(text(m), "KB\tE\tON\t");
  sms7000a_release_message(d_, &m);
  ASSERT_TRUE(wait_until([&] { return router_.acks_received() >= 1; }, 10000));
  // A reply of two frames; the second is taken up after the first one's (now long)
  // acknowledgement pause.
  ack_pause_ms = 1000;
  router_.send_raw(FakeSms7000::frame("DQ\tMON1\t1\tx\tx\tCAM3\t00000002\tx\tx", '1') +
                   FakeSms7000::frame("DQ\tMON2\t1\tx\tx\tCAM5\t00000002\tx\tx"));
  ASSERT_TRUE(wait_until([&] { return published(); }, 10000)) << router_.raw();
  ASSERT_EQ(sms7000a_receive_message(d_, &m, 10000), COMERR_OK);
  EXPECT_EQ(text(m), "DQ\tMON1\t1\tx\tx\tCAM3\t00000002\tx\tx");
  sms7000a_release_message(d_, &m);
  ASSERT_EQ(sms7000a_receive_message(d_, &m, 10000), COMERR_OK) << router_.raw();
  EXPECT_EQ(text(m), "DQ\tMON2\t1\tx\tx\tCAM5\t00000002\tx\tx");
  sms7000a_release_message(d_, &m);
  ack_pause_ms = 1;
  EXPECT_TRUE(wait_until([&] { return router_.acks_received() >= 3; }, 10000));
  EXPECT_EQ(router_.protocol_errors(), 0) << router_.last_error();
  EXPECT_TRUE(router_.naks_received().empty());
}

// A link reset asks for every hardware lock while the receive task is in the middle of a
// pass (it holds its own lock for the whole pass) and about to acknowledge a frame of the
// router, as when a late reply arrives just after the sender gave up. The
// acknowledgement still goes out, the pass ends and the reset gets its locks: neither
// waits for the other for ever. Without that the serial link stopped for good. Run in a
// child of its own, which a deadlock cannot outlive.
using SerialTransportDeathTest = SerialTransportTest;
TEST_F(SerialTransportDeathTest, AResetAskingForTheLocksLetsThePassAcknowledgeItsFrame) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static std::atomic<WORD> channel{SMS7_NO_CHANNEL};
  static std::atomic<bool> in_pause{false};
  channel = d_;
  EXPECT_EXIT(
      {
        // The first acknowledgement pause of the receive task lasts until the reset is
        // waiting for the locks.
        layered_time.duration = [](DWORD nominal) -> DWORD {
          if (nominal != ACK_DELAY_MS) return nominal / 10;
          if (in_pause.exchange(true)) return 1;
          wait_until([] { return sms7000_hardware_switches(channel) > 0; }, 10000);
          return 1;
        };
        router_.send_frame("KB\tE\tON\t");
        if (!wait_until([] { return in_pause.load(); }, 10000)) _exit(2);
        std::atomic<bool> locked{false};
        std::thread reset([&] {
          sms7000_hardware_lockw(channel);
          locked = true;
          sms7000_hardware_unlockw(channel);
        });
        const bool reset_locked = wait_until([&] { return locked.load(); }, 10000);
        const bool acknowledged = wait_until([&] { return router_.acks_received() >= 1; }, 10000);
        if (reset_locked)
          reset.join();
        else
          reset.detach();  // it waits for ever; the child's exit ends it
        _exit(reset_locked && acknowledged ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
