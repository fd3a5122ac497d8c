// The bus simulator's answer window: the test plays the unit on the slave of a pty and
// holds the simulator while it writes, so that the simulator reads a request together
// with what the unit sent after it, as a starved simulator thread does.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/rpp_bus_sim.h"

namespace QMX_UNITY_ID {

namespace {

using rppsim::Bytes;

constexpr int kAddress = 5;

class BusSimWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    for (int fd : {master_, slave_}) {
      termios t{};
      ASSERT_EQ(tcgetattr(fd, &t), 0);
      cfmakeraw(&t);
      ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    }
    sim_ = std::make_unique<rppsim::BusSim>(master_);
    rppsim::Device d = rppsim::make_device("", 0x82);
    d.address = kAddress;
    device_ = sim_->add(d);
  }
  void TearDown() override {
    sim_.reset();
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
  }

  // Writes the bytes while the simulator is held, then lets it read them at once and
  // waits until it has taken every one; what it answered.
  Bytes exchange(const Bytes& unit) {
    sim_->hold(true);
    const uint64_t before = sim_->taken();
    const uint64_t answered = sim_->written();
    EXPECT_EQ(write(slave_, unit.data(), unit.size()), static_cast<ssize_t>(unit.size()));
    // Every byte waits on the master's side before the simulator may read.
    EXPECT_TRUE(wait([&] {
      int queued = 0;
      return ioctl(master_, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= unit.size();
    }));
    sim_->hold(false);
    EXPECT_TRUE(wait([&] { return sim_->taken() == before + unit.size(); }));
    // Every answer byte is written before the byte after its request is taken.
    const uint64_t expect = sim_->written() - answered;
    Bytes got;
    uint8_t buf[64];
    EXPECT_TRUE(wait([&] {
      while (readable(slave_)) {
        const ssize_t n = read(slave_, buf, sizeof buf);
        if (n <= 0) break;
        got.insert(got.end(), buf, buf + n);
      }
      return got.size() >= expect;
    }));
    return got;
  }

  static Bytes fillers(size_t n) { return Bytes(n, 0xFF); }
  static Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  static bool readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }
  template <class F>
  static bool wait(F f) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!f()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<rppsim::BusSim> sim_;
  size_t device_ = 0;
};

const Bytes kPoll = {0xF2, kAddress};

// What the unit sent after its poll decides whether the answer is still awaited.
struct WindowCase {
  const char* name;
  Bytes after;
  bool answered;
};

TEST_F(BusSimWindow, APollIsAnsweredOnlyWhileItsWindowIsOpen) {
  sim_->set_input(device_, 3, true);  // news in group 0: the answer is 0x01
  const WindowCase cases[] = {
      {"nothing after the poll", {}, true},
      {"one filler short of the window", fillers(rppsim::BusSim::kAnswerWindow - 1), true},
      {"fillers broken by a frame byte", join(fillers(10), join({0xF4, 0x05}, fillers(10))), true},
      {"a full window of fillers", fillers(rppsim::BusSim::kAnswerWindow), false},
      {"the next poll", {0xF2, 0x06}, false},
  };
  uint64_t late = 0;
  for (const WindowCase& c : cases) {
    const Bytes got = exchange(join(kPoll, c.after));
    if (c.answered) {
      EXPECT_EQ(got, Bytes{0x01}) << c.name;
    } else {
      EXPECT_TRUE(got.empty()) << c.name << ": " << got.size() << " bytes answered";
      ++late;
    }
    EXPECT_EQ(sim_->late(), late) << c.name;
  }
  EXPECT_EQ(sim_->polls(kAddress), 5);
}

// Of a late poll and the next one read together, only the next is answered: the unit
// gets one answer for the exchange it waits on.
TEST_F(BusSimWindow, OfALatePollAndItsRepeatOnlyTheRepeatIsAnswered) {
  sim_->set_input(device_, 3, true);
  const Bytes got = exchange(join(join(kPoll, fillers(rppsim::BusSim::kAnswerWindow)), join(kPoll, fillers(3))));
  EXPECT_EQ(got, Bytes{0x01});
  EXPECT_EQ(sim_->late(), 1u);
}

// A confirm whose answer came too late leaves the device as it was: the memory byte of
// the read in progress goes at the next confirm, and the news is still reported.
TEST_F(BusSimWindow, ALateConfirmPutsItsMemoryByteBackInFrontOfTheRead) {
  sim_->set_input(device_, 3, true);
  sim_->with(device_, [](rppsim::Device& d) {
    d.reading = {'A', 'B'};
    return 0;
  });
  // Memory byte and news: 0x40 | 0x01.
  ASSERT_EQ(exchange(kPoll), Bytes{0x41});
  EXPECT_TRUE(exchange(join({0xF3, 0x41}, fillers(rppsim::BusSim::kAnswerWindow))).empty());
  ASSERT_EQ(exchange(kPoll), Bytes{0x41});
  EXPECT_EQ(exchange({0xF3, 0x41}), (Bytes{0x08, 'A'}));
  ASSERT_EQ(exchange(kPoll), Bytes{0x40});
  EXPECT_EQ(exchange({0xF3, 0x40}), Bytes{'B'});
  EXPECT_EQ(sim_->late(), 1u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
