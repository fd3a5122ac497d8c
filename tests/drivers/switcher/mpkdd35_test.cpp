// The DD35 / Kayak reader: buses from output device names, status bits onto the bus
// output, source names, the parameter string, byte-in values and set-up limits. Frames
// are handed to the line's task pass as the link commits them.
#include "drivers/switcher/mpkdd35.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/comasync.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/switcher_frame.h"
#include "platform/timebase.h"
#include "support/debug_capture.h"
#include "support/fake_peer.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 7;

using Set = std::set<std::string>;

class MpkDd35Test : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(mpkDD35_init());
  }
  void TearDown() override {
    for (LPORT l = 0; l < 13; ++l)
      if (mpkDD35_port_lookup[l].swtr_idx < MPKDD35_SWITCHERS) mpkDD35_remove(l, port(l).router_index, TRUE);
    SwitcherTest::TearDown();
  }
  static MPKDD35_PORT& port(LPORT lport = kPort) { return mpkDD35_port[mpkDD35_port_lookup[lport].port_idx]; }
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
  static void pass() { mpkDD35_task_pass(kPort, TRUE); }
  // A switcher on kPort whose router has the bus output `name` (device name).
  MEMIDX switcher(MEMIDX* output, const char* name = "12") {
    const MEMIDX r = make_router("DD");
    *output = create_router_output(r, name, 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    EXPECT_TRUE(mpkDD35_attach(kPort, 0xFFFFFFFF, r));
    EXPECT_TRUE(mpkDD35_bus_create(kPort, r, *output));
    return r;
  }
  static std::vector<DWORD> long_polls() {
    std::vector<DWORD> out;
    const MPKDD35_PORT& p = port();
    for (WORD i = 0; i < p.device_count; ++i) out.push_back(mpkDD35_device_ctrl[p.devices[i]].link.long_poll_no);
    return out;
  }
  static std::set<std::string> on(MEMIDX router, MEMIDX output) {
    std::set<std::string> names;
    MEMIDX list[64];
    const WORD n = get_router_status5(output, list, 64);
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, list[i]);
      names.insert(name);
    }
    return names;
  }
};

TEST_F(MpkDd35Test, AHexOutputNameMakesThreeDevicesAndARedefinedOutputKeepsThem) {
  MEMIDX o = NONE;
  const MEMIDX r = switcher(&o);
  EXPECT_EQ(long_polls(), (std::vector<DWORD>{0x12, 0x13, 0x14}));
  EXPECT_TRUE(mpkDD35_bus_create(kPort, r, o));  // event 2: the same bus
  EXPECT_EQ(long_polls(), (std::vector<DWORD>{0x12, 0x13, 0x14}));
  const MEMIDX bad = create_router_output(r, "12ZZ", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  EXPECT_TRUE(mpkDD35_bus_create(kPort, r, bad));
  EXPECT_EQ(long_polls().size(), 3u);
}

TEST_F(MpkDd35Test, StatusBitsSwitchSourcesOnAndOffOnTheBusOutput) {
  MEMIDX o = NONE;
  const MEMIDX r = switcher(&o);
  mdp(0x12, 0x30);
  frame(0x30, {MPK_POT, 0, 0x05});
  pass();
  EXPECT_EQ(on(r, o), (Set{"1", "3"}));
  frame(0x30, {MPK_POT, 0, 0x04});
  pass();
  EXPECT_EQ(on(r, o), Set{"3"});
  frame(0x30, {MPK_POT, 4, 0x01});
  pass();
  EXPECT_EQ(on(r, o), (Set{"3", "MAIN"}));
  // A POS promising more values than it carries takes only those carried.
  frame(0x30, {MPK_POS, 0, 3, 0x02});
  pass();
  EXPECT_EQ(on(r, o), (Set{"2", "MAIN"}));
}

TEST_F(MpkDd35Test, KayakLinesNameBitsFromTheirOwnTable) {
  const MEMIDX r = make_router("KY");
  const MEMIDX o = create_router_output(r, "20", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_attach(kPort, 0xFFFFFFFF, r));
  port().input_names = &kayak_inputs;
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  mdp(0x20, 0x31);
  mdp(0x22, 0x32);
  frame(0x31, {MPK_POT, 4, 0x01});
  frame(0x32, {MPK_POT, 0, 0x01});
  pass();
  EXPECT_EQ(on(r, o), (Set{"33", "81"}));
}

TEST_F(MpkDd35Test, SourceNamesComeFromInputNameDevices) {
  MEMIDX o = NONE;
  const MEMIDX r = switcher(&o);
  mdp(0x1003, 0x40);
  mdp(0x1021, 0x41);
  pass();
  const std::string text = "  CAM 9  ";
  Bytes dps = {MPK_DPS, 2, 0, 0, static_cast<BYTE>(text.size())};
  dps.insert(dps.end(), text.begin(), text.end());
  frame(0x40, dps);
  Bytes other = dps;
  other[1] = 2;
  frame(0x41, other);
  pass();
  EXPECT_EQ(long_label(r, "9"), "CAM 9");
  EXPECT_EQ(get_router_input_index(r, "63", 1), NONE);
  // Blanks only: the name stays.
  frame(0x40, {MPK_DPS, 2, 0, 0, 3, ' ', ' ', ' '});
  pass();
  EXPECT_EQ(long_label(r, "9"), "CAM 9");
}

TEST_F(MpkDd35Test, TheParameterStringSetsThePollTimeout) {
  MEMIDX o = NONE;
  switcher(&o);
  struct Case {
    const char* text;
    LONG timeout;
  };
  const Case cases[] = {{"DD35PT:3000", 3000}, {"DD35PT:10", 3000}, {"DD35:4000", 4000}, {"XYZ", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    mpkdd35_paramset_fnc(kPort, c.text);
    EXPECT_EQ(port().poll_timeout.load(), c.timeout);
  }
  EXPECT_EQ(variable(("MPKDD35_POLL_TIMEOUT(" + std::to_string(kPort) + ")").c_str()), "4000");
}

TEST_F(MpkDd35Test, ByteInValuesComeFromTheTableAtAssignment) {
  MEMIDX o = NONE;
  switcher(&o);
  mpkdd35_paramset_fnc(kPort, "DD35PI:12:0A0B");
  mdp(0x12, 0x30);
  pass();
  frame(0x30, {MPK_PIN, 1});
  pass();
  const MPKDD35_DEVICE& d = mpkDD35_device_ctrl[port().devices[0]];
  ASSERT_EQ(mpk_link_queued(d.link), 2);  // MIB, then the byte-in
  const MPK_TXSLOT& slot = d.link.tx[d.link.tx_put2.load()];
  const Bytes got(slot.buffer, slot.buffer + slot.bytecount);
  EXPECT_EQ(got, (Bytes{0x02, 0x30, 0x04, 0x42, 0x01, 0x0B, static_cast<BYTE>(0 - (0x30 + 4 + 0x42 + 1 + 0x0B))}));
}

TEST_F(MpkDd35Test, ASeventhSwitcherIsRefusedAndARemovedOneFreesItsRecord) {
  std::vector<MEMIDX> routers;
  for (LPORT l = 1; l <= 6; ++l) {
    routers.push_back(make_router(("S" + std::to_string(l)).c_str()));
    ASSERT_TRUE(mpkDD35_attach(l, 0xFFFFFFFF, routers.back()));
  }
  const MEMIDX r = make_router("S7");
  EXPECT_FALSE(mpkDD35_attach(8, 0xFFFFFFFF, r));
  EXPECT_EQ(mpkDD35_port_lookup[8].port_idx, MPKDD35_PORTS);
  EXPECT_TRUE(mpkDD35_remove(3, routers[2], TRUE));
  EXPECT_TRUE(mpkDD35_attach(8, 0xFFFFFFFF, r));
  EXPECT_TRUE(mpkDD35_setup(9, 0, 0, "", 22, r, FALSE));  // a second device: nothing done
  EXPECT_EQ(mpkDD35_port_lookup[9].port_idx, MPKDD35_PORTS);
}

TEST_F(MpkDd35Test, QuietLinesAndUnpolledNumbersLoseTheirDevices) {
  MEMIDX o = NONE;
  switcher(&o);
  mdp(0x12, 0x30);
  mdp(0x13, 0x31);
  pass();
  mpkDD35_task_pass(kPort, FALSE);
  mpkDD35_task_pass(kPort, FALSE);
  EXPECT_EQ(mpkDD35_device_ctrl[port().devices[0]].link.poll_no.load(), 0x30);
  mpkDD35_task_pass(kPort, FALSE);  // the third quiet second
  for (WORD i = 0; i < 2; ++i) EXPECT_EQ(mpkDD35_device_ctrl[port().devices[i]].link.poll_no.load(), MPK_POLL_NONE);
  // Assigned again; 0x31 is polled, 0x30 not: after the poll time-out only 0x30 goes.
  mdp(0x12, 0x30);
  mdp(0x13, 0x31);
  pass();
  advance(5001);
  port().link.poll_time[0x31].store(test_tick.load());
  pass();
  EXPECT_EQ(mpkDD35_device_ctrl[port().devices[0]].link.poll_no.load(), MPK_POLL_NONE);
  EXPECT_EQ(mpkDD35_device_ctrl[port().devices[1]].link.poll_no.load(), 0x31);
}

// ---- Lines on real ports (ptys played as the bus master), with their tasks ----

// A frame from the master as the wire carries it: a break (FF 00 00 in break mode), its
// bytes (a data 0xFF doubled) and the checksum.
std::string mpkdd35_wire(BYTE s, const Bytes& message) {
  Bytes f = {s, static_cast<BYTE>(message.empty() ? 0xFF : message.size() + 1)};
  f.insert(f.end(), message.begin(), message.end());
  if (!message.empty()) {
    BYTE sum = 0;
    for (BYTE b : f) sum = static_cast<BYTE>(sum + b);
    f.push_back(static_cast<BYTE>(0 - sum));
  }
  std::string out("\xFF\x00\x00", 3);
  for (BYTE b : f) {
    out += static_cast<char>(b);
    if (b == 0xFF) out += static_cast<char>(0xFF);
  }
  return out;
}

class MpkDd35LineTest : public MpkDd35Test {
 protected:
  static constexpr LPORT kSecond = 8;
  // The master side marks nothing: the break mode reads FF 00 00 as a break.
  void unmark(LPORT lport) {
    const int fd = open(peer(lport).slave_path().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    slaves_.push_back(fd);
  }
  void TearDown() override {
    MpkDd35Test::TearDown();
    for (int fd : slaves_) close(fd);
  }
  // The master names long poll number L with s on `lport`; the line's task takes it.
  bool name_device(LPORT lport, DWORD long_poll, BYTE s) {
    peer(lport).send(mpkdd35_wire(MPK_ALL, {MPK_MDP, static_cast<BYTE>(long_poll >> 24),
                                             static_cast<BYTE>(long_poll >> 16), static_cast<BYTE>(long_poll >> 8),
                                             static_cast<BYTE>(long_poll), s}));
    return qmxtest::FakePeer::wait_until([&] { return mpk_link_device_on(port(lport).link, s) != MPK_NONE; }, 10000);
  }
  // What the line carried after `from` bytes, once `count` bytes have come.
  std::string answer(LPORT lport, size_t from, size_t count) {
    qmxtest::FakePeer::wait_until([&] { return peer(lport).received().size() >= from + count; }, 5000);
    return peer(lport).received().substr(from);
  }

  std::vector<int> slaves_;
};

// Both lines of a switcher run 38400 baud, 8 data bits, even parity, 2 stop bits (read
// as the serial layer applies them: a pty keeps no parity).
TEST_F(MpkDd35LineTest, BothLinesRun38400EightDataBitsEvenParityTwoStopBits) {
  serialtest::record_applied_settings();
  ASSERT_TRUE(mpkDD35_setup(kPort, kSecond, 0, "", 22, make_router("DD"), TRUE));
  for (const LPORT lport : {kPort, kSecond}) EXPECT_EQ(serialtest::applied_line(lport), "38400/8/e/2") << lport;
}

TEST_F(MpkDd35LineTest, TheTransmitterIsSwitchedAroundEveryAnswerAndTheTimerHookedOnceForTwoLines) {
  const MEMIDX r = make_router("DD");
  const std::string out = qmxtest::captured_stdout(
      [&] { ASSERT_TRUE(mpkDD35_setup(kPort, kSecond, 0, "", 22, r, TRUE)); });
  EXPECT_EQ(qmxtest::count_of(out, "Timer hook alrady installed"), 0u) << out;
  ASSERT_EQ(mpkDD35_port_lookup[kPort].other_lport, kSecond);
  ASSERT_EQ(mpkDD35_port_lookup[kSecond].other_lport, kPort);
  for (LPORT l : {kPort, kSecond}) {
    SCOPED_TRACE(l);
    ASSERT_NE(async_TXE_register[l], ASYNC_TXE_NONE);
    EXPECT_EQ(async_TXE_timer[async_TXE_register[l]].line, 0);  // off at set-up
    unmark(l);
  }
  const MEMIDX o = create_router_output(r, "12", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  ASSERT_TRUE(name_device(kPort, 0x12, 0x30));

  ASYNC_TXE_SLOT& slot = async_TXE_timer[async_TXE_register[kPort]];
  const Bytes mib = {0x02, 0x30, 0x02, 0x05, static_cast<BYTE>(0 - (0x30 + 7))};
  struct Case {
    const char* what;
    std::string frame;
    std::string answer;
  };
  const Case cases[] = {
      {"a reply", mpkdd35_wire(0x30, {}), std::string(mib.begin(), mib.end())},
      {"an acknowledge of a poll", mpkdd35_wire(0x30, {}), "\x04"},
      {"an acknowledge of a frame", mpkdd35_wire(0x30, {MPK_POT, 19, 0}), "\x04"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t from = peer(kPort).received().size();
    const int active = async_TXE_active;
    peer(kPort).send(c.frame);
    EXPECT_EQ(answer(kPort, from, c.answer.size()), c.answer);
    // Switched on for the answer and handed to the TX-empty timer after its last byte.
    ASSERT_TRUE(qmxtest::FakePeer::wait_until([&] { return async_TXE_active == active + 1; }, 5000));
    EXPECT_EQ(slot.line, 1);
    EXPECT_EQ(slot.timer, slot.timeout);
    while (slot.timer > 0) AsyncTXETimer();
    EXPECT_EQ(slot.line, 0);
  }

  // Removed with the switcher: the hook is free again.
  ASSERT_TRUE(mpkDD35_remove(kPort, r, TRUE));
  EXPECT_EQ(async_TXE_register[kPort], ASYNC_TXE_NONE);
  EXPECT_EQ(async_TXE_register[kSecond], ASYNC_TXE_NONE);
  const std::string again = qmxtest::captured_stdout([] { timer_hook(AsyncTXETimer); });
  EXPECT_EQ(qmxtest::count_of(again, "Timer hook alrady installed"), 0u) << again;
  timer_unhook(AsyncTXETimer);
}

TEST_F(MpkDd35LineTest, TheDebugPageListsBusAndInputNameDevicesOfLinesWithATask) {
  const MEMIDX r = make_router("DD");
  ASSERT_TRUE(mpkDD35_setup(kPort, 0xFFFFFFFF, 0, "", 22, r, TRUE));
  unmark(kPort);
  const MEMIDX o = create_router_output(r, "12", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  ASSERT_TRUE(name_device(kPort, 0x12, 0x30));
  ASSERT_TRUE(name_device(kPort, 0x1003, 0x40));
  peer(kPort).send(mpkdd35_wire(0x30, {MPK_POT, 0, 0x05}));
  ASSERT_TRUE(qmxtest::FakePeer::wait_until([&] { return sources(r, "12") == Set{"1", "3"}; }, 10000));

  static std::vector<std::pair<WORD, std::string>> lines;
  lines.clear();
  {
    SwitcherPortLock hold(22, kPort);
    mpkDD35_port_dump([](char* text, WORD kind, WORD, WORD, WORD) { lines.emplace_back(kind, text); });
  }
  // The bus's three devices (only 0x12 polled), then the input-name device.
  ASSERT_EQ(lines.size(), 4u);
  std::string bytes = "05 ";
  for (int b = 1; b < 20; ++b) bytes += "00 ";
  EXPECT_EQ(lines[0].first, 3);
  EXPECT_EQ(lines[0].second.substr(0, 34), "port 07 dev 00 lp 00000012 sp 048 ");
  EXPECT_EQ(lines[0].second.substr(34, 60), bytes);
  EXPECT_NE(lines[0].second.find("12", 94), std::string::npos) << lines[0].second;
  EXPECT_EQ(lines[1].second.substr(0, 34), "port 07 dev 01 lp 00000013 sp 255 ");
  EXPECT_EQ(lines[3].first, 2);
  EXPECT_EQ(lines[3].second, "port 07 dev 03 lp 00001003 sp 064 ip 07,08,09 " + std::string(16, ' '));
  // A line without a task shows nothing.
  const MEMIDX other = make_router("DE");
  ASSERT_TRUE(mpkDD35_attach(9, 0xFFFFFFFF, other));
  lines.clear();
  mpkDD35_port_dump([](char* text, WORD kind, WORD p, WORD, WORD) {
    if (mpkDD35_port[p].logical_port == 9) lines.emplace_back(kind, text);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(MpkDd35LineTest, TheSecondLineOfAKayakSwitcherNamesBitsFromTheKayakTable) {
  const MEMIDX r = make_router("KY");
  ASSERT_TRUE(kayak_setup(kPort, kSecond, 0, "", 55, r, TRUE));
  EXPECT_EQ(port(kPort).input_names, &kayak_inputs);
  EXPECT_EQ(port(kSecond).input_names, &kayak_inputs);
  unmark(kSecond);
  const MEMIDX o = create_router_output(r, "20", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  // Only the second line's devices are polled: its task applies the bits.
  ASSERT_TRUE(name_device(kSecond, 0x20, 0x31));
  ASSERT_TRUE(name_device(kSecond, 0x22, 0x32));
  peer(kSecond).send(mpkdd35_wire(0x31, {MPK_POT, 4, 0x01}));
  peer(kSecond).send(mpkdd35_wire(0x32, {MPK_POT, 0, 0x01}));
  EXPECT_TRUE(qmxtest::FakePeer::wait_until([&] { return sources(r, "20") == Set{"33", "81"}; }, 10000))
      << *sources(r, "20").begin();
  // Removed: both lines give the DD35 table back.
  ASSERT_TRUE(kayak_remove(kPort, r, TRUE));
  EXPECT_EQ(mpkDD35_port_lookup[kSecond].port_idx, MPKDD35_PORTS);
}

// A line stays with the device that holds it. The second line's port is bound to no
// device of the switcher: one another model's device holds (a display on the line) is
// not installed, and the switcher is served on its main port alone.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(MpkDd35LineTest, ASecondLineOnAPortAnotherDeviceHoldsIsLeftToItAndTheMainPortServed) {
  ASSERT_TRUE(AsyncInstall(kSecond, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  COMCTRL* record = get_logical_port_info(22, kSecond);
  ASSERT_NE(record, nullptr);
  record->device_list.push_back({107, 0x1234});  // an RDU-2170 display bound there
  const MEMIDX r = make_router("DD");
  BOOL ok = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { ok = mpkDD35_setup(kPort, kSecond, 0, "", 22, r, TRUE); });
  record->device_list.pop_back();
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("MPKDD35: second port in use by another device"), std::string::npos) << out;
  ASSERT_LT(mpkDD35_port_lookup[kPort].port_idx, MPKDD35_PORTS);
  EXPECT_EQ(mpkDD35_port_lookup[kPort].other_lport, WORD_NONE);
  EXPECT_EQ(mpkDD35_port_lookup[kSecond].port_idx, MPKDD35_PORTS);
  EXPECT_EQ(mpkDD35_swtr[mpkDD35_port_lookup[kPort].swtr_idx].port_asn, 1);
  EXPECT_EQ(async_TXE_register[kSecond], ASYNC_TXE_NONE);
  // The main line is served: its task names a device.
  unmark(kPort);
  const MEMIDX o = create_router_output(r, "12", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  EXPECT_TRUE(name_device(kPort, 0x12, 0x30));
  // The other driver gets its line's bytes, before and after the switcher's removal.
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "after the removal" : "with the switcher served");
    if (removed) {
      EXPECT_TRUE(mpkDD35_remove(kPort, r, TRUE));
      EXPECT_FALSE(AsyncInstalled(kPort));
    }
    EXPECT_TRUE(AsyncInstalled(kSecond));
    other_driver_events = 0;
    peer(kSecond).send("x");
    EXPECT_TRUE(qmxtest::FakePeer::wait_until([] { return other_driver_events.load() > 0; }, 5000));
  }
  AsyncUninstall(kSecond);
}

// A DD35 or Kayak bound to a port whose switcher is another router's (the binding's
// second device) is not served: its set-up and its removal leave that switcher as it
// was, its lines, tasks and source-name table.
struct MpkDd35Row {
  const char* what;
  const char* name;
  WORD model;
  BOOL (*setup)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
  BOOL (*remove)(LPORT, DEVIDX, BOOL);
  const MPKDD35_NAMES* names;
};
const MpkDd35Row kMpkDd35Rows[] = {
    {"a DD35", "DD", 22, mpkDD35_setup, mpkDD35_remove, &mpkDD35_inputs},
    {"a Kayak", "KY", 55, kayak_setup, kayak_remove, &kayak_inputs},
};

TEST_F(MpkDd35LineTest, ARouterThePortDoesNotServeLeavesTheServedSwitcherAsItWas) {
  for (const MpkDd35Row& s : kMpkDd35Rows) {
    SCOPED_TRACE(std::string("served: ") + s.what);
    const MEMIDX served = make_router((std::string(s.name) + "S").c_str());
    ASSERT_TRUE(s.setup(kPort, kSecond, 0, "", s.model, served, TRUE));
    const WORD swtr = mpkDD35_port_lookup[kPort].swtr_idx;
    const TASKHDL main_task = port(kPort).task_no;
    const TASKHDL second_task = port(kSecond).task_no;
    for (const MpkDd35Row& c : kMpkDd35Rows) {
      SCOPED_TRACE(std::string("not served: ") + c.what);
      const MEMIDX other = make_router((std::string(c.name) + "O" + s.name).c_str());
      qmxtest::captured_stdout([&] { EXPECT_TRUE(c.setup(kPort, 0xFFFFFFFF, 0, "", c.model, other, FALSE)); });
      EXPECT_EQ(port(kPort).input_names, s.names);
      EXPECT_EQ(port(kSecond).input_names, s.names);
      EXPECT_TRUE(c.remove(kPort, other, FALSE));
      ASSERT_EQ(mpkDD35_port_lookup[kPort].swtr_idx, swtr);
      ASSERT_EQ(mpkDD35_port_lookup[kSecond].swtr_idx, swtr);
      EXPECT_EQ(mpkDD35_port_lookup[kPort].other_lport, kSecond);
      EXPECT_EQ(port(kPort).task_no, main_task);
      EXPECT_EQ(port(kSecond).task_no, second_task);
      EXPECT_EQ(port(kPort).router_index, served);
      EXPECT_EQ(port(kPort).input_names, s.names);
      EXPECT_EQ(port(kSecond).input_names, s.names);
      EXPECT_TRUE(AsyncInstalled(kPort));
      EXPECT_TRUE(AsyncInstalled(kSecond));
    }
    // Both lines still serve the switcher.
    unmark(kPort);
    unmark(kSecond);
    const MEMIDX o = create_router_output(served, "20", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    ASSERT_TRUE(mpkDD35_bus_create(kPort, served, o));
    EXPECT_TRUE(name_device(kPort, 0x20, 0x31));
    EXPECT_TRUE(name_device(kSecond, 0x21, 0x32));
    // The served router's removal gives both lines back.
    EXPECT_TRUE(s.remove(kPort, served, TRUE));
    EXPECT_EQ(mpkDD35_port_lookup[kPort].swtr_idx, MPKDD35_SWITCHERS);
    EXPECT_EQ(mpkDD35_port_lookup[kSecond].swtr_idx, MPKDD35_SWITCHERS);
    EXPECT_FALSE(AsyncInstalled(kPort));
    EXPECT_FALSE(AsyncInstalled(kSecond));
  }
}

TEST_F(MpkDd35Test, AnOutputWithoutDeviceNameIsRefusedUnreportedAndTakenWhenItHasOne) {
  const MEMIDX r = make_router("DD");
  ASSERT_TRUE(mpkDD35_attach(kPort, 0xFFFFFFFF, r));
  // Made under its configured name first, as a record makes it.
  const MEMIDX o = create_router_output(r, "CAM BUS", 0, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(o, NONE);
  BOOL taken = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { taken = mpkDD35_bus_create(kPort, r, o); });
  EXPECT_FALSE(taken);
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_EQ(port().device_count, 0);
  // Offered again with its device name: one bus of three devices, however often.
  ASSERT_EQ(create_router_output(r, "12", 1, OPT_NULL, CT_NULL, CM_CREATE_EXISTING, o), o);
  EXPECT_TRUE(mpkDD35_bus_create(kPort, r, o));
  EXPECT_TRUE(mpkDD35_bus_create(kPort, r, o));
  EXPECT_EQ(long_polls(), (std::vector<DWORD>{0x12, 0x13, 0x14}));
}

TEST_F(MpkDd35Test, OneLockOfTheSwitcherGuardsTheBusesOfBothLines) {
  const MEMIDX r = make_router("DD");
  const MEMIDX o = create_router_output(r, "12", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_TRUE(mpkDD35_attach(kPort, 8, r));
  ASSERT_EQ(mpkDD35_port_lookup[kPort].other_lport, 8);
  ASSERT_TRUE(mpkDD35_bus_create(kPort, r, o));
  mdp(0x12, 0x30, 8);
  frame(0x30, {MPK_POT, 0, 0x05}, 8);
  // While the first line's holder keeps the switcher's lock, the second line's pass
  // waits for it.
  MPKDD35_SWTR& swtr = mpkDD35_swtr[mpkDD35_port_lookup[kPort].swtr_idx];
  EXPECT_EQ(mpkDD35_port_lookup[8].swtr_idx, mpkDD35_port_lookup[kPort].swtr_idx);
  std::atomic<bool> started{false};
  std::atomic<bool> done{false};
  swtr.buses.lock();
  std::thread second([&] {
    started = true;
    mpkDD35_task_pass(8, TRUE);
    done = true;
  });
  ASSERT_TRUE(qmxtest::FakePeer::wait_until([&] { return started.load(); }, 5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done.load());
  EXPECT_TRUE(on(r, o).empty());
  swtr.buses.unlock();
  second.join();
  EXPECT_EQ(on(r, o), (Set{"1", "3"}));
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
