// The BTS MPK reader: the status cycle's timing on the test's own clock (each task pass
// is given the time its wait lasted), the mapping of status bits onto "PGM", "PST" and
// "BP", devices sharing a port, set-up limits and the idle reset.
#include "drivers/switcher/mpk3040.h"

#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/switcher/kahuna_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 6;
constexpr BYTE kPoll = 0x21;

using Set = std::set<std::string>;

class Mpk3040Test : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(mpk3040_init());
  }
  void TearDown() override {
    for (LPORT l = 0; l < 13; ++l) {
      const WORD p = mpk3040_port_by_logical_port[l];
      if (p >= MPK3040_PORTS) continue;
      for (WORD i = mpk3040_port_ctrl[p].device_count; i > 0; --i)
        mpk3040_remove(l, mpk3040_device_ctrl[mpk3040_port_ctrl[p].devices[i - 1]].device_index, i == 1);
    }
    SwitcherTest::TearDown();
  }
  static MPK3040_PORT& port(LPORT lport = kPort) { return mpk3040_port_ctrl[mpk3040_port_by_logical_port[lport]]; }
  // A frame as the link commits it.
  static void frame(BYTE s, const Bytes& message, LPORT lport = kPort) {
    MPK_LINK_PORT& link = port(lport).link;
    const WORD slot = static_cast<WORD>((link.rx_put2.load() + 1) % MPK_RX_SLOTS);
    std::copy(message.begin(), message.end(), link.rx[slot].buffer);
    link.rx[slot].bytecount = static_cast<WORD>(message.size());
    link.rx[slot].poll_no = s;
    link.rx_put2.store(slot);
  }
  static void mdp(DWORD long_poll, BYTE s, LPORT lport = kPort) {
    frame(MPK_ALL,
          {MPK_MDP, static_cast<BYTE>(long_poll >> 24), static_cast<BYTE>(long_poll >> 16),
           static_cast<BYTE>(long_poll >> 8), static_cast<BYTE>(long_poll), s},
          lport);
  }
  static void pot(BYTE b, BYTE v, BYTE s = kPoll) { frame(s, {MPK_POT, b, v}); }
  static WORD pass(LONG elapsed, BOOL posted = TRUE, LPORT lport = kPort) {
    return mpk3040_task_pass(lport, posted, elapsed);
  }
  // A device "BT..." on the port, polled under s.
  MEMIDX device(const char* name, DWORD long_poll, BYTE s, BOOL first = TRUE, LPORT lport = kPort) {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(mpk3040_attach(lport, long_poll, r, first));
    mdp(long_poll, s, lport);
    pass(0, TRUE, lport);
    return r;
  }
  // Byte 0 = v applied after the quiet interval.
  static void settle(BYTE b, BYTE v) {
    pot(b, v);
    pass(0);
    pass(20);
  }
};

TEST_F(Mpk3040Test, AByteSettlesTwentyMsAfterTheLastAndMapsOntoTheThreeOutputs) {
  const MEMIDX r = device("BT", 0x1234, kPoll);
  EXPECT_EQ(mpk3040_device_ctrl[0].link.poll_no.load(), kPoll);
  pot(0, 0x01);
  EXPECT_EQ(pass(0), MPK3040_CYCLE_MS);
  EXPECT_EQ(pass(19), MPK3040_CYCLE_MS);
  EXPECT_EQ(sources(r, "PGM"), Set{});
  EXPECT_EQ(pass(1), MPK3040_IDLE_MS);
  EXPECT_EQ(sources(r, "PGM"), Set{"A"});
  EXPECT_EQ(sources(r, "PST"), Set{"B"});
  EXPECT_EQ(sources(r, "BP"), Set{"PGM"});
}

TEST_F(Mpk3040Test, StatusBitsMapOntoTheOutputsAsTheSwitcherShowsThem) {
  struct Step {
    BYTE byte;
    BYTE value;
    Set pgm;
    Set pst;
    Set bp;
  };
  const Step steps[] = {
      {0, 0x01, {"A"}, {"B"}, {"PGM"}},
      {0, 0x03, {"A", "B"}, {"B"}, {"PGM"}},   // a mix: "PST" keeps its source
      {0, 0x00, {"A", "B"}, {"B"}, {"PGM"}},   // never applied
      {0, 0x02, {"B"}, {"A"}, {"PGM"}},
      {0, 0x08, {}, {"A"}, {"BP"}},            // bypass; A and B both off: "PST" kept
      {0, 0x41, {"A", "K1"}, {"B"}, {"PGM"}},
      {1, 0x02, {"A", "K1"}, {"B", "K2"}, {"PGM"}},
      {1, 0x01, {"A", "K1"}, {"B", "K1"}, {"PGM"}},
  };
  const MEMIDX r = device("BT", 0x1234, kPoll);
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << int{s.byte} << "=" << int{s.value});
    settle(s.byte, s.value);
    EXPECT_EQ(sources(r, "PGM"), s.pgm);
    EXPECT_EQ(sources(r, "PST"), s.pst);
    EXPECT_EQ(sources(r, "BP"), s.bp);
  }
}

TEST_F(Mpk3040Test, ATransitionWaitsTwoSecondsThenHalfASecondThenThirtyMs) {
  struct Case {
    int bytes;
    LONG wait;
  };
  const Case cases[] = {{1, 2000}, {2, 500}, {3, 30}, {4, 30}};
  const MEMIDX r = device("BT", 0x1234, kPoll);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    settle(0, 0x02);  // B on air
    for (int i = 0; i < c.bytes; ++i) {
      pot(0, 0x05);
      pass(0);
    }
    pass(c.wait - 1);
    EXPECT_EQ(sources(r, "PGM"), Set{"B"});
    EXPECT_EQ(pass(1), MPK3040_IDLE_MS);
    EXPECT_EQ(sources(r, "PGM"), Set{"A"});
  }
}

TEST_F(Mpk3040Test, PosRunsPastTheFifthByteAreIgnoredAndShortOnesTakeOnlyTheValuesCarried) {
  const MEMIDX r = device("BT", 0x1234, kPoll);
  frame(kPoll, {MPK_POS, 3, 3, 0x01, 0x01, 0x01});
  EXPECT_EQ(pass(0), MPK3040_IDLE_MS);
  // Two values promised, one carried: byte 1 keeps what it had.
  settle(1, 0x00);
  frame(kPoll, {MPK_POS, 0, 2, 0x01});
  pass(0);
  EXPECT_EQ(port().pbyte_message_count, 1);
  EXPECT_TRUE(mpk3040_device_ctrl[0].pbyte[1].first);
  pass(20);
  EXPECT_EQ(sources(r, "PGM"), Set{"A"});
  EXPECT_EQ(sources(r, "PST"), Set{"B"});
  // A full run is taken whole.
  frame(kPoll, {MPK_POS, 0, 2, 0x02, 0x02});
  pass(0);
  pass(20);
  EXPECT_EQ(sources(r, "PGM"), Set{"B"});
  EXPECT_EQ(sources(r, "PST"), (Set{"A", "K2"}));
}

TEST_F(Mpk3040Test, TwoDevicesOnOnePortEachKeepTheirOwnState) {
  const MEMIDX r1 = device("BT", 0x1234, 0x21);
  const MEMIDX r2 = device("BT2", 0x1235, 0x22, FALSE);
  pot(0, 0x01, 0x21);
  pot(0, 0x02, 0x22);
  pot(1, 0x02, 0x21);
  pass(0);
  pass(20);
  EXPECT_EQ(sources(r1, "PGM"), Set{"A"});
  EXPECT_EQ(sources(r1, "PST"), (Set{"B", "K2"}));
  EXPECT_EQ(sources(r2, "PGM"), Set{"B"});
  EXPECT_EQ(sources(r2, "PST"), Set{"A"});
}

TEST_F(Mpk3040Test, ASecondWithoutPostsResetsEveryDeviceWhichThenOwesAMainIsBack) {
  device("BT", 0x1234, 0x21);
  device("BT2", 0x1235, 0x22, FALSE);
  for (WORD d : {WORD{0}, WORD{1}}) EXPECT_FALSE(mpk3040_device_ctrl[d].link.reset);
  // During a status cycle a quiet wait resets nothing.
  pot(0, 0x01, 0x21);
  pass(0);
  pass(10, FALSE);
  EXPECT_EQ(mpk3040_device_ctrl[0].link.poll_no.load(), 0x21);
  pass(10);
  pass(1000, FALSE);
  for (WORD d : {WORD{0}, WORD{1}}) {
    EXPECT_EQ(mpk3040_device_ctrl[d].link.poll_no.load(), MPK_POLL_NONE);
    EXPECT_TRUE(mpk3040_device_ctrl[d].link.reset);
  }
  // The next MDP gives the number back and queues the main-is-back.
  mdp(0x1234, 0x21);
  pass(0);
  EXPECT_EQ(mpk3040_device_ctrl[0].link.poll_no.load(), 0x21);
  EXPECT_EQ(mpk_link_queued(mpk3040_device_ctrl[0].link), 2);  // the first MIB was never polled out
}

TEST_F(Mpk3040Test, ANinthDeviceAndASeventhPortAreRefusedAndGiveBackWhatTheyTook) {
  for (LPORT l = 1; l <= 6; ++l) ASSERT_TRUE(mpk3040_attach(l, 0x100 + l, make_router(("P" + std::to_string(l)).c_str()), TRUE));
  EXPECT_FALSE(mpk3040_attach(7, 0x200, make_router("P7"), TRUE));
  EXPECT_EQ(mpk3040_port_by_logical_port[7], MPK3040_PORTS);
  ASSERT_TRUE(mpk3040_attach(1, 0x300, make_router("Q1"), FALSE));
  ASSERT_TRUE(mpk3040_attach(2, 0x301, make_router("Q2"), FALSE));
  const MEMIDX ninth = make_router("Q3");
  EXPECT_FALSE(mpk3040_attach(3, 0x302, ninth, FALSE));
  EXPECT_EQ(port(3).device_count, 1);
  EXPECT_EQ(get_router_output_index(ninth, "PGM", 1), NONE);
  // The port lock was given back: another thread takes it.
  std::thread other([] {
    SwitcherPortLock lock(16, 7);
    SwitcherPortLock lock3(16, 3);
  });
  other.join();
  // A device removed: its record serves the next. It was its port's only device, and
  // the port went with it: the next device sets the port up again.
  mpk3040_remove(3, mpk3040_device_ctrl[port(3).devices[0]].device_index, FALSE);
  EXPECT_EQ(mpk3040_port_by_logical_port[3], MPK3040_PORTS);
  EXPECT_FALSE(mpk3040_attach(3, 0x302, ninth, FALSE));
  EXPECT_TRUE(mpk3040_attach(3, 0x302, ninth, TRUE));
  EXPECT_EQ(port(3).device_count, 1);
}

// The port serves its own devices: the removal of the last of them gives the port up
// (task, line, LED link, record) also while the port's binding still holds another
// device, a router of another model refused on the line; the removal of a device the
// port does not serve, or of one while another of the port's own is left, keeps all.
TEST_F(Mpk3040Test, ThePortGoesWithItsLastOwnDeviceWhileAnotherDeviceIsStillBound) {
  const MEMIDX r1 = make_router("BT");
  const MEMIDX r2 = make_router("BT2");
  const MEMIDX elsewhere = make_router("BTO");
  ASSERT_TRUE(mpk3040_setup(kPort, 0x1234, 0, "", 16, r1, TRUE));
  ASSERT_TRUE(mpk3040_setup(kPort, 0x1235, 0, "", 16, r2, FALSE));
  ASSERT_TRUE(mpk3040_attach(1, 0x1236, elsewhere, TRUE));
  const WORD record = mpk3040_port_by_logical_port[kPort];
  MPK3040_PORT& p = port();
  const WORD led = p.comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  const TASKHDL task = p.task_no;
  ASSERT_NE(task, TASK_NONE);
  ASSERT_TRUE(AsyncInstalled(kPort));
  struct Kept {
    const char* name;
    MEMIDX router;
    WORD devices_left;
  };
  for (const Kept& k : {Kept{"a device of another port", elsewhere, 2}, Kept{"one of the port's two", r1, 1}}) {
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(mpk3040_remove(kPort, k.router, FALSE));
    EXPECT_EQ(mpk3040_port_by_logical_port[kPort], record);
    EXPECT_EQ(p.device_count, k.devices_left);
    EXPECT_EQ(p.task_no, task);
    EXPECT_EQ(p.comled_handle, led);
    EXPECT_TRUE(AsyncInstalled(kPort));
  }
  EXPECT_EQ(port(1).device_count, 1);
  // The port's last own device, another model's router still bound: the port goes.
  EXPECT_TRUE(mpk3040_remove(kPort, r2, FALSE));
  EXPECT_EQ(mpk3040_port_by_logical_port[kPort], MPK3040_PORTS);
  EXPECT_EQ(p.device_count, 0);
  EXPECT_EQ(p.task_no, TASK_NONE);
  EXPECT_EQ(p.comled_handle, WORD_NONE);
  EXPECT_NE(comled_ctrl[led].model, 16);
  EXPECT_FALSE(p.installed);
  EXPECT_FALSE(AsyncInstalled(kPort));
  // Set up again: the one record, a task and the line.
  ASSERT_TRUE(mpk3040_setup(kPort, 0x1234, 0, "", 16, make_router("BT3"), TRUE));
  EXPECT_EQ(mpk3040_port_by_logical_port[kPort], record);
  EXPECT_EQ(port().device_count, 1);
  EXPECT_NE(port().task_no, TASK_NONE);
  EXPECT_TRUE(AsyncInstalled(kPort));
}

// The line's own settings whatever the configuration says: 38400 baud, 8 data bits, even
// parity, 2 stop bits (read as the serial layer applies them: a pty keeps no parity).
TEST_F(Mpk3040Test, TheLineRuns38400EightDataBitsEvenParityTwoStopBits) {
  serialtest::record_applied_settings();
  ASSERT_TRUE(mpk3040_setup(kPort, 0x1234, 0, "9600/7/n/1", 16, make_router("BT"), TRUE));
  EXPECT_EQ(serialtest::applied_line(kPort), "38400/8/e/2");
}

TEST_F(Mpk3040Test, APortThatCannotBeInstalledIsRefusedAndItsRecordGivenBack) {
  serial_enable = FALSE;
  EXPECT_FALSE(mpk3040_setup(kPort, 0x1234, 0, "", 16, make_router("BT"), TRUE));
  EXPECT_EQ(mpk3040_port_by_logical_port[kPort], MPK3040_PORTS);
  for (LPORT l = 0; l < 6; ++l) EXPECT_TRUE(mpk3040_attach(l, 0x100 + l, make_router(("P" + std::to_string(l)).c_str()), TRUE));
  serial_enable = TRUE;
}

TEST_F(Mpk3040Test, TheDebugPageListsBoundDevicesWithTheirPollNumbers) {
  device("BT", 0x00001234, 0x21);
  char line[256];
  WORD d = 0;
  const WORD n = mpk3040_device_dump(line, sizeof line, &d);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(std::string(line, n).substr(0, 4), "\nBT:");
  EXPECT_NE(std::string(line).find(" spoll 0x0021 lpoll 0x00001234"), std::string::npos) << line;
  d = 1;
  EXPECT_EQ(mpk3040_device_dump(line, sizeof line, &d), 0);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
