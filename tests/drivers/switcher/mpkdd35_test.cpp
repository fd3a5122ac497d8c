// The DD35 / Kayak reader: buses from output device names, status bits onto the bus
// output, source names, the parameter string, byte-in values and set-up limits. Frames
// are handed to the line's task pass as the link commits them.
#include "drivers/switcher/mpkdd35.h"

#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"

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
      if (mpkDD35_port_lookup[l].swtr_idx < MPKDD35_SWITCHERS) mpkDD35_remove(l, 0, TRUE);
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
  static void mdp(DWORD long_poll, BYTE s) {
    frame(MPK_ALL, {MPK_MDP, static_cast<BYTE>(long_poll >> 24), static_cast<BYTE>(long_poll >> 16),
                    static_cast<BYTE>(long_poll >> 8), static_cast<BYTE>(long_poll), s});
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
  for (LPORT l = 1; l <= 6; ++l)
    ASSERT_TRUE(mpkDD35_attach(l, 0xFFFFFFFF, make_router(("S" + std::to_string(l)).c_str())));
  const MEMIDX r = make_router("S7");
  EXPECT_FALSE(mpkDD35_attach(8, 0xFFFFFFFF, r));
  EXPECT_EQ(mpkDD35_port_lookup[8].port_idx, MPKDD35_PORTS);
  EXPECT_TRUE(mpkDD35_remove(3, 0, TRUE));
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

}  // namespace
}  // namespace swtest
