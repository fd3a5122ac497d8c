// The serial 5311 GPI box driver: its ports on ptys, the request it builds from its
// output devices, the replies and frames it applies to its inputs, the input map and
// reads, the output devices and the test keys.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <thread>

#include "comm/serial/comasync.h"
#include "gpi/dio5311_test_support.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using dio5311test::box;
using dio5311test::Dio5311Test;

constexpr SDVIDX kDev1 = 0x90000001, kDev2 = 0x90000002, kDev3 = 0x90000003;

std::vector<BYTE> bytes(std::initializer_list<int> list) {
  std::vector<BYTE> v;
  for (int b : list) v.push_back(static_cast<BYTE>(b));
  return v;
}

// ---- Ports ----

// "DP" names a 5311 port of a unit for the configuration program; the unit takes the
// record whole and acts on nothing in it.
TEST(Dio5311PortRecord, ADpRecordIsTakenWholeAndChangesNothing) {
  char body[] = "120000";  // unit 1, port 2, the rest as the configuration program wrote it
  WORD used = 0;
  EXPECT_TRUE(dio5311_port_create(body, &used, 6, 2, 0));
  EXPECT_EQ(used, 6);
  EXPECT_STREQ(body, "120000");
}

TEST_F(Dio5311Test, APortIsSetUpOnItsSerialLineAndItsIndexComesBackAfterRemoval) {
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 2));
  EXPECT_EQ(dio5311_port_index(2), 0);
  EXPECT_EQ(dio5311_get_logical_port(0), 2);
  termios t{};
  const int slave = open(ptsname(ptys_->master(2)), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  ASSERT_EQ(tcgetattr(slave, &t), 0);
  close(slave);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0u);
  // A pty keeps no parity bits: the even parity shows in the port's format record.
  EXPECT_STREQ(comm_async_format[2], "38400/8/e/2");
  // The link is registered under the driver's name.
  EXPECT_NE(dio5311_port_ctrl[0].comled_handle, 0xFFFF);
  EXPECT_NE(dio5311_port_ctrl[0].main_task_no.load(), DIO5311_TASK_NONE);
  EXPECT_NE(dio5311_port_ctrl[0].tx_task_no.load(), DIO5311_TASK_NONE);
  // A second set-up of the port, also for the other model, does nothing.
  EXPECT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311V_MODEL, 2));
  EXPECT_EQ(dio5311_port_index(2), 0);
  EXPECT_FALSE(dio5311_port_ctrl[0].virtual_gpio);

  dio5311_port_remove_execute(0, 2, TRUE);
  EXPECT_EQ(dio5311_port_index(2), DIO5311_PORT_NONE);
  EXPECT_EQ(dio5311_get_logical_port(0), 0xFFFF);
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 3));
  EXPECT_EQ(dio5311_port_index(3), 0);
}

// Logical ports 0 and 12 belong to the front panel and the changeover link: the serial
// layer refuses them, so eleven boxes are the most a unit can carry. Each refused
// port leaves its lookup free; every other port gets the next index.
TEST_F(Dio5311Test, ElevenPortsAreSetUpAndTheReservedOnesStayFree) {
  for (WORD l = 1; l <= 11; ++l) {
    EXPECT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, l)) << l;
    EXPECT_EQ(dio5311_port_index(l), l - 1) << l;
  }
  EXPECT_FALSE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 12));
  EXPECT_EQ(dio5311_port_index(12), DIO5311_PORT_NONE);
  EXPECT_FALSE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 13));  // out of range
  // The one index left is still free: a removed port's index is handed out again.
  dio5311_port_remove_execute(4, 5, TRUE);
  EXPECT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 5));
  EXPECT_EQ(dio5311_port_index(5), 4);
}

TEST_F(Dio5311Test, APortWhoseDeviceDidNotOpenGivesItsIndexBack) {
  // Logical port 0 is the front panel's: the serial layer refuses it (a FATAL report,
  // switched off here). The set-up answers FALSE and warns; the index is free again,
  // so a later set-up is not told TRUE on a dead port and the next port gets index 0.
  const std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(dio5311_port_setup(0xFFFFFFFF, 94, 0)); });
  EXPECT_NE(out.find("5311: serial port 0 not installed"), std::string::npos) << out;
  EXPECT_EQ(dio5311_port_index(0), DIO5311_PORT_NONE);
  EXPECT_FALSE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 0));  // tried again, not TRUE
  EXPECT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 5));
  EXPECT_EQ(dio5311_port_index(5), 0);
}

// ---- The request ----

TEST_F(Dio5311Test, TheRequestCarriesTheOutputsOfTheGroupsInUse) {
  ASSERT_TRUE(output_device(kDev1, 0, 1));
  ASSERT_TRUE(output_device(kDev2, 40, 8));
  result(kDev1, "1");
  result(kDev2, "255");
  DDWORD groups = 0;
  EXPECT_EQ(request(0, &groups), bytes({0xF0, 0x02, 0x40, 0x00, 0x00, 0x45, 0x7F, 0x00, 0x06, 0x02, 0xF1}));
  EXPECT_EQ(groups, (DDWORD{1} << 0) | (DDWORD{1} << 5));
  // The information words of the two devices: marker, port index, slots 0 and 1.
  EXPECT_EQ(box().devices[kDev1].info[0], DIO5311_MARKER);
  EXPECT_EQ(box().devices[kDev1].info[1], 0);
  EXPECT_EQ(box().devices[kDev1].info[2], 0);
  EXPECT_EQ(box().devices[kDev2].info[2], 1);
}

TEST_F(Dio5311Test, AnIdleBoxGetsTheEmptyRequestAndIsNotReArmed) {
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 2));
  EXPECT_EQ(request(0), bytes({0xF0, 0x00, 0x00, 0x00, 0xF1}));
  DIO5311_POST post{};
  dio5311_port_ctrl[0].online_timer = 0;
  EXPECT_FALSE(dio5311_reply_apply(0, nullptr, 0, 0, &post));
  EXPECT_EQ(dio5311_port_ctrl[0].online_timer.load(), 0);
  // A processed reply arms the timer for 4,000 ms; the main task's ticks run it down.
  const BYTE none[2] = {0x00, 0x00};
  EXPECT_TRUE(dio5311_reply_apply(0, none, 2, 0, &post));
  EXPECT_EQ(dio5311_port_ctrl[0].online_timer.load(), 4000);
  dio5311_online_tick(0, 2500);
  EXPECT_EQ(dio5311_port_ctrl[0].online_timer.load(), 1500);
  dio5311_online_tick(0, 1500);
  EXPECT_EQ(dio5311_port_ctrl[0].online_timer.load(), 0);
}

// ---- Replies ----

class Dio5311Inputs : public Dio5311Test {
 protected:
  void SetUp() override {
    Dio5311Test::SetUp();
    const DWORD list[1] = {(2u << 16) | 1024u};
    ASSERT_TRUE(dio5311_inputs_setup(1, list));
    ASSERT_EQ(dio5311_port_index(2), 0);
  }
};

TEST_F(Dio5311Inputs, AnInputThatTurnsOnReachesTheTallyEngineAndThePanel) {
  EXPECT_FALSE(dio_input_read(1035));  // group 1 is polled from now on
  DDWORD groups = 0;
  request(0, &groups);
  EXPECT_EQ(groups, DDWORD{1} << 1);
  DIO5311_POST post{};
  // Group 1, inputs 1-7 in the second byte: input 11 is bit 3, i.e. bit 2 there.
  const BYTE reply[2] = {0x01, 0x04};
  ASSERT_TRUE(dio5311_reply_apply(0, reply, 2, groups, &post));
  EXPECT_TRUE(dio_input_read(1035));
  EXPECT_EQ(box().change_list, std::vector<MEMIDX>{1035});
  ASSERT_EQ(box().zez.size(), 1u);
  EXPECT_EQ(box().zez[0], (std::vector<DWORD>{24, 2, 0, 1035, 1}));
  // A lone change is posted after the next processed reply.
  EXPECT_EQ(box().calc_posts, 0);
  ASSERT_TRUE(dio5311_reply_apply(0, reply, 2, groups, &post));
  EXPECT_EQ(box().calc_posts, 1);
  // Two inputs at once are posted at once.
  const BYTE two[2] = {0x41, 0x05};  // inputs 8 and 11 (and 9) of group 1
  ASSERT_TRUE(dio5311_reply_apply(0, two, 2, groups, &post));
  EXPECT_EQ(box().calc_posts, 2);
}

TEST_F(Dio5311Inputs, UnrequestedGroupsAndOddRepliesAreIgnored) {
  DIO5311_POST post{};
  const DDWORD groups = DDWORD{1} << 1;
  const BYTE other[2] = {0x42, 0x7F};  // group 2 was not requested
  EXPECT_TRUE(dio5311_reply_apply(0, other, 2, groups, &post));
  const BYTE odd[3] = {0x41, 0x7F, 0x00};
  EXPECT_FALSE(dio5311_reply_apply(0, odd, 3, groups, &post));
  EXPECT_EQ(dio5311_port_ctrl[0].group[2].input_status[0], 0);
  EXPECT_EQ(dio5311_port_ctrl[0].group[1].input_status[0], 0);
  EXPECT_TRUE(box().change_list.empty());
}

// A 5311V frame of (group, inputs) triples with its checksum.
std::vector<BYTE> frame(const std::vector<std::pair<int, int>>& groups) {
  std::vector<BYTE> f = {0xF0, static_cast<BYTE>(groups.size())};
  unsigned sum = static_cast<unsigned>(groups.size());
  for (const auto& [g, state] : groups) {
    const BYTE b0 = static_cast<BYTE>(g | ((state & 1) << 6)), b1 = static_cast<BYTE>(state >> 1);
    f.insert(f.end(), {b0, b1, 0x00});
    sum += b0 + b1;
  }
  f.push_back(static_cast<BYTE>(sum & 0x7F));
  f.push_back(static_cast<BYTE>((sum >> 7) & 0x7F));
  f.push_back(0xF1);
  return f;
}

TEST_F(Dio5311Inputs, VirtualFramesAreAppliedWhenValidAndSkippedWhenNot) {
  const DDWORD all = ~DDWORD{0};
  struct Case {
    const char* name;
    std::vector<BYTE> answer;
    WORD frames;
    std::vector<std::pair<int, int>> states;  // group, input state afterwards
  };
  std::vector<BYTE> two = frame({{1, 0x08}});
  const std::vector<BYTE> second = frame({{3, 0x81}});
  two.insert(two.end(), second.begin(), second.end());
  std::vector<BYTE> bad = frame({{4, 0x10}});
  bad[bad.size() - 3] ^= 1;  // checksum
  const std::vector<BYTE> good = frame({{5, 0x20}});
  bad.insert(bad.end(), good.begin(), good.end());
  std::vector<std::pair<int, int>> sixty_four;
  for (int g = 0; g < 64; ++g) sixty_four.push_back({g, g == 63 ? 0x80 : 0});
  std::vector<BYTE> truncated = frame({{6, 0x02}, {7, 0x02}});
  truncated.resize(truncated.size() - 4);
  const Case cases[] = {
      {"two frames", two, 2, {{1, 0x08}, {3, 0x81}}},
      {"bad checksum, then a good frame", bad, 1, {{4, 0x00}, {5, 0x20}}},
      {"a full frame of 64 groups", frame(sixty_four), 1, {{63, 0x80}}},
      {"a frame running past the bytes", truncated, 0, {{6, 0x00}, {7, 0x00}}},
  };
  for (const Case& c : cases) {
    DIO5311_POST post{};
    EXPECT_EQ(dio5311_virtual_apply(0, c.answer.data(), static_cast<WORD>(c.answer.size()), all, &post), c.frames)
        << c.name;
    for (const auto& [g, state] : c.states)
      EXPECT_EQ(dio5311_port_ctrl[0].group[g].input_status[0], state) << c.name << " group " << g;
  }
}

// A box flooding the line with 600 bytes: the reply read stops at its 128-byte buffer.
TEST_F(Dio5311Test, AFloodNeverRunsPastTheReplyBuffer) {
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 2));
  ptys_->send(2, std::string(600, '\x41'));
  serialtest::wait_until([] { return false; }, 100);
  struct Guarded {
    BYTE reply[DIO5311_REPLY_SIZE];
    BYTE after[64];
  } g{};
  memset(g.after, 0xEE, sizeof g.after);
  const WORD n = dio5311_receive_message(2, g.reply, DIO5311_REPLY_SIZE, 4);
  EXPECT_EQ(n, DIO5311_REPLY_SIZE);
  for (BYTE b : g.after) ASSERT_EQ(b, 0xEE);
}

// ---- The input map and the reads ----

TEST_F(Dio5311Test, PortListsMapTheirInputs) {
  struct Case {
    std::vector<DWORD> list;
    std::vector<std::tuple<WORD, WORD, WORD>> ranges;  // logical port, first, last
  };
  const Case cases[] = {
      {{(2u << 16) | 0, (3u << 16) | 256}, {{2, 0, 255}, {3, 256, 767}}},
      {{(4u << 16) | 5888}, {{4, 5888, 6143}}},
      {{(5u << 16) | 13}, {{5, 8, 519}}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(dio5311_inputs_setup(static_cast<WORD>(c.list.size()), c.list.data()));
    for (const auto& [lport, first, last] : c.ranges) {
      const WORD idx = dio5311_port_index(lport);
      ASSERT_LT(idx, DIO5311_PORTS);
      if (first > 0) {
        EXPECT_NE(dio5311_input_ctrl[first - 1].port_idx, idx) << first;
      }
      EXPECT_EQ(dio5311_input_ctrl[first].port_idx, idx) << first;
      EXPECT_EQ(dio5311_input_ctrl[first].group, 0) << first;
      EXPECT_EQ(dio5311_input_ctrl[last].port_idx, idx) << last;
      EXPECT_EQ(dio5311_input_ctrl[last].group, (last - first) / 8) << last;
      EXPECT_EQ(dio5311_input_ctrl[last].bit, 1u << ((last - first) % 8)) << last;
      if (last + 1 < DIO5311_INPUTS) {
        EXPECT_NE(dio5311_input_ctrl[last + 1].port_idx, idx) << last;
      }
      EXPECT_EQ(dio5311_port_ctrl[idx].input_start_group, first / 8);
    }
  }
  const DWORD odd[1] = {(5u << 16) | 13};
  const std::string out = qmxtest::captured_stdout([&] { dio5311_inputs_setup(1, odd); });
  EXPECT_NE(out.find("DIO53111 DP: base adress must be a multiple of 8 (adjusted)"), std::string::npos) << out;
}

TEST_F(Dio5311Test, WithoutPortsTheFirstGroupReadSetsUpTheDefaultPort) {
  ASSERT_TRUE(dio5311_inputs_setup(0, nullptr));
  const std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(dio_input_read(5)); });
  EXPECT_NE(out.find("DIO5311 IV(): no port found"), std::string::npos) << out;
  EXPECT_EQ(dio5311_port_index(6), DIO5311_PORT_NONE);
  EXPECT_EQ(dio_input_toggle_read(5, 3, 2), 0);
  const WORD idx = dio5311_port_index(6);
  ASSERT_LT(idx, DIO5311_PORTS);
  EXPECT_EQ(dio5311_input_ctrl[0].port_idx, idx);
  EXPECT_EQ(dio5311_input_ctrl[511].port_idx, idx);
  EXPECT_EQ(dio5311_input_ctrl[512].port_idx, DIO5311_PORT_NONE);
}

TEST_F(Dio5311Inputs, EdgesAreCountedAndEachReaderTakesItsOwn) {
  DIO5311_POST post{};
  const DDWORD all = ~DDWORD{0};
  const auto group0 = [&](BYTE state) {
    const BYTE pair[2] = {static_cast<BYTE>((state & 1) << 6), static_cast<BYTE>(state >> 1)};
    dio5311_reply_apply(0, pair, 2, all, &post);
  };
  // Input 1024 goes 0 -> 1 -> 0.
  group0(0x01);
  group0(0x00);
  EXPECT_EQ(dio5311_port_ctrl[0].group[0].input_trncnt[0][0], 1);
  EXPECT_EQ(dio5311_port_ctrl[0].group[0].input_trncnt[1][0], 1);
  EXPECT_EQ(dio_input_toggle_read(1024, 3, 2), 0);
  EXPECT_EQ(dio_input_toggle_read(1024, 1, 2), 1);
  EXPECT_EQ(dio_input_toggle_read(1024, 1, 0), 0);
  char text[32];
  EXPECT_EQ(dio_input_mixer_group_read(text, sizeof text, 1024, 8, 1, 0, ""), 1);
  EXPECT_STREQ(text, "0");
  EXPECT_EQ(dio_input_mixer_group_read(text, sizeof text, 1024, 8, 3, 100, "X"), 9);
  EXPECT_STREQ(text, "100,100,X");
  // Reader 3 takes its rising edge; reader 4 still has its own.
  EXPECT_TRUE(dio_input_change_flag_read(1024, 1, 3));
  EXPECT_FALSE(dio_input_change_flag_read(1024, 1, 3));
  EXPECT_TRUE(dio_input_change_flag_read(1024, 1, 4));
  EXPECT_FALSE(dio_input_change_flag_read(1024, 1, 8));
  // Inputs 2 and 5 rise: a select over 0-7 for reader 3 (whose edge of input 0 is
  // taken) names 2 and clears both.
  group0(0x24);
  EXPECT_EQ(dio_input_select_group_read(text, sizeof text, 1024, 8, 1, 0, 3, ""), 1);
  EXPECT_STREQ(text, "2");
  EXPECT_EQ(dio_input_select_group_read(text, sizeof text, 1024, 8, 1, 0, 3, "none"), 4);
  EXPECT_STREQ(text, "none");
  // The reset clears the pending edges and the rising count, not the falling count.
  group0(0x00);
  dio_input_status_reset(1024, 8);
  EXPECT_EQ(dio5311_port_ctrl[0].group[0].input_trncnt[0][2], 0);
  EXPECT_EQ(dio5311_port_ctrl[0].group[0].input_trncnt[1][2], 1);
  EXPECT_FALSE(dio_input_change_flag_read(1026, 3, 1));
}

// ---- Output devices ----

TEST_F(Dio5311Test, ResultTextsSwitchTheDevicesOutputs) {
  ASSERT_TRUE(output_device(kDev1, 10, 4));
  struct Case {
    const char* text;
    std::vector<bool> on;  // outputs 10-13 afterwards
  };
  const Case cases[] = {
      {"5", {true, false, true, false}},
      {"0 1", {false, false, true, false}},  // only output 10 is selected
      {"15", {true, true, true, true}},
      {"5 1", {true, true, true, true}},
      {"", {false, false, false, false}},
  };
  for (const Case& c : cases) {
    result(kDev1, c.text);
    for (WORD k = 0; k < 4; ++k) EXPECT_EQ(output_on(0, static_cast<WORD>(10 + k)), c.on[k]) << c.text << " " << k;
  }
  EXPECT_EQ(outputs(0, 0) & 0x03, 0);  // outputs 8 and 9 untouched
}

TEST_F(Dio5311Test, ADeviceOf40OutputsDrivesOutputsBeyond31) {
  ASSERT_TRUE(output_device(kDev1, 0, 40));
  result(kDev1, std::to_string(DDWORD{1} << 35));
  for (WORD c = 0; c < 40; ++c) EXPECT_EQ(output_on(0, c), c == 35) << c;
  dio5311_boolean_output_update(0, 7, TRUE);
  EXPECT_TRUE(output_on(0, 7));
  dio5311_boolean_output_update(0, 7, FALSE);
  EXPECT_FALSE(output_on(0, 7));
}

TEST_F(Dio5311Test, ADeviceMayEndAtTheLastOutputButNotPastIt) {
  ASSERT_TRUE(output_device(kDev1, 500, 12));
  result(kDev1, "2048");
  EXPECT_TRUE(output_on(0, 511));
  EXPECT_EQ(dio5311_port_ctrl[0].group[63].output_defined_bitmap, 0xFF);
  const std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(output_device(kDev2, 501, 12)); });
  EXPECT_NE(out.find("Statdev base/size too large - GPI O/P not created "), std::string::npos) << out;
  EXPECT_EQ(box().devices[kDev2].info[0], 0);
}

TEST_F(Dio5311Test, ARemovedDeviceSwitchesOffAndGivesItsSlotToTheNext) {
  ASSERT_TRUE(output_device(kDev1, 8, 8));
  ASSERT_TRUE(output_device(kDev2, 16, 8));
  result(kDev1, "255");
  EXPECT_EQ(outputs(0, 1), 0xFF);
  EXPECT_TRUE(dio5311_output_remove_execute(0, kDev1));
  EXPECT_EQ(outputs(0, 1), 0x00);
  EXPECT_EQ(dio5311_port_ctrl[0].group[1].output_defined_bitmap, 0);
  EXPECT_TRUE(box().devices[kDev1].destroyed);
  EXPECT_EQ(box().devices[kDev1].info[0], 0);
  EXPECT_EQ(box().devices[kDev1].info[1], 12);
  EXPECT_EQ(box().devices[kDev1].info[2], 512);
  ASSERT_TRUE(output_device(kDev3, 24, 8));
  EXPECT_EQ(box().devices[kDev3].info[2], 0);  // slot 0 again
  DDWORD groups = 0;
  request(0, &groups);
  EXPECT_EQ(groups, (DDWORD{1} << 2) | (DDWORD{1} << 3));
}

TEST_F(Dio5311Test, AnUpdateMarksNoGroupPastTheLastOutput) {
  ASSERT_TRUE(output_device(kDev1, 0, 8));
  box().devices[kDev1].base = 508;
  box().devices[kDev1].size = 12;
  EXPECT_TRUE(dio5311_output_update(2, kDev1));
  DDWORD groups = 0;
  const std::vector<BYTE> r = request(0, &groups);
  EXPECT_EQ(groups, DDWORD{1});  // nothing past group 63, no stray group
  EXPECT_EQ(r.size(), 8u);
}

// ---- Test keys ----

TEST_F(Dio5311Test, TestKeysSetTheBlockAndWalkIt) {
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 2));
  const auto keys = [](const std::string& s) {
    for (char k : s) dio5311_test(2, static_cast<WORD>(k));
  };
  keys("12b");
  EXPECT_EQ(dio5311_test_get(2), 12);
  keys("600b");
  EXPECT_EQ(dio5311_test_get(2), 88);
  keys("99s");
  dio5311_test_set(2, 510);
  keys("t");  // the block is outputs 510-511
  EXPECT_EQ(outputs(0, 63), 0xC0);
  keys("t");
  EXPECT_EQ(outputs(0, 63), 0x00);
  keys("1s");
  dio5311_test_set(2, 511);
  dio5311_test_manual(2);
  dio5311_test_next(2);
  EXPECT_EQ(dio5311_test_get(2), 0);
  dio5311_test_prev(2);
  EXPECT_EQ(dio5311_test_get(2), 0);
  // Auto mode, direction on: three steps from 0 leave only output 3 on.
  dio5311_test_auto_on(2);
  for (int i = 0; i < 3; ++i) dio5311_test_next(2);
  EXPECT_EQ(outputs(0, 0), 0x08);
  // Direction off: a step switches the new block off and leaves the old one.
  dio5311_test_set(2, 5);
  dio5311_test_set_next(2);  // output 6 on
  dio5311_test_auto_off(2);
  dio5311_test_prev(2);
  EXPECT_EQ(outputs(0, 0), 0x48);
  // Keys for a logical port without a port do nothing.
  dio5311_test(7, 't');
  EXPECT_EQ(outputs(0, 0), 0x48);
}

TEST_F(Dio5311Test, TheOverviewPageListsEachPortsInputs) {
  const DWORD list[1] = {(4u << 16) | 1024u};
  ASSERT_TRUE(dio5311_inputs_setup(1, list));
  dio5311c_dump(0, 0);
  ASSERT_EQ(box().dump1.size(), DIO5311_PORTS);
  EXPECT_EQ(box().dump1[0], (std::vector<WORD>{0, 0, 4, 128, 1024, 512}));
  EXPECT_EQ(box().dump1[1][5], 0);
}

}  // namespace

namespace {

// ---- The tasks ----

// A box on the master side of the port's pty: checks each request's checksum and
// answers the requested groups from its inputs.
class Simulator {
 public:
  Simulator(int master, std::array<BYTE, 64>* inputs) : master_(master), inputs_(inputs) {
    thread_ = std::thread([this] { run(); });
  }
  ~Simulator() {
    running_ = false;
    thread_.join();
  }
  int good() const { return good_; }
  int bad() const { return bad_; }

 private:
  void run() {
    std::vector<BYTE> pending;
    while (running_) {
      pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, 5) <= 0) continue;
      BYTE buf[256];
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) continue;
      pending.insert(pending.end(), buf, buf + n);
      while (pending.size() >= 5 && pending[0] == 0xF0 && pending.size() >= 3u * pending[1] + 5) {
        const size_t count = pending[1], length = 3 * count + 5;
        unsigned sum = static_cast<unsigned>(count);
        for (size_t i = 2; i < 2 + 3 * count; ++i) sum += pending[i];
        const bool ok = pending[length - 3] == (sum & 0x7F) && pending[length - 2] == ((sum >> 7) & 0x7F) &&
                        pending[length - 1] == 0xF1;
        std::vector<BYTE> answer;
        for (size_t k = 0; k < count; ++k) {
          const BYTE g = pending[2 + 3 * k] & 0x3F;
          const BYTE state = (*inputs_)[g];
          answer.push_back(static_cast<BYTE>(g | ((state & 1) << 6)));
          answer.push_back(static_cast<BYTE>(state >> 1));
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(length));
        if (!ok) {
          ++bad_;
          continue;
        }
        ++good_;
        if (!answer.empty() && write(master_, answer.data(), answer.size()) < 0) ++bad_;
      }
      if (!pending.empty() && pending[0] != 0xF0) {
        ++bad_;
        pending.erase(pending.begin());
      }
    }
  }
  int master_;
  std::array<BYTE, 64>* inputs_;
  std::atomic<int> good_{0}, bad_{0};
  std::atomic<bool> running_{true};
  std::thread thread_;
};

TEST_F(Dio5311Inputs, ThePollTaskBringsABoxInputToTheTallyEngine) {
  std::array<BYTE, 64> inputs{};
  inputs[1] = 0x08;  // input 11
  Simulator sim(ptys_->master(2), &inputs);
  EXPECT_FALSE(dio_input_read(1035));
  gpiport_setup_wait_end();
  EXPECT_TRUE(serialtest::wait_until([] { return dio_input_read(1035) != FALSE; }, 5000));
  EXPECT_TRUE(serialtest::wait_until(
      [] {
        std::lock_guard<std::mutex> g(box().lock);
        return box().calc_posts > 0;
      },
      5000));
  {
    std::lock_guard<std::mutex> g(box().lock);
    EXPECT_EQ(box().change_list, std::vector<MEMIDX>{1035});
  }
  EXPECT_GT(sim.good(), 0);
  EXPECT_EQ(sim.bad(), 0);
  EXPECT_EQ(dio5311_port_ctrl[0].online_timer.load() > 0, true);
}

TEST_F(Dio5311Test, TheMainTaskEvaluatesRemovesAndSkipsWholePortPassesUnderQueueLogic) {
  ASSERT_TRUE(output_device(kDev1, 0, 8));
  ASSERT_TRUE(output_device(kDev2, 8, 8));
  gpiport_setup_wait_end();
  const auto evaluated = [] {
    std::lock_guard<std::mutex> g(box().lock);
    return box().evaluated;
  };
  // Queue logic on (the hooks' default): the general pass is skipped; the single
  // evaluation sent after it shows that it was handled.
  dio5311_change_fnc(2, static_cast<UNIT_TYPE>(0), 0);
  dio5311_evaluation_request(static_cast<UNIT_TYPE>(1), static_cast<SDTYPE>(11), 2, kDev2);
  EXPECT_TRUE(serialtest::wait_until([&] { return !evaluated().empty(); }, 5000));
  EXPECT_EQ(evaluated(), std::vector<SDVIDX>{kDev2});
  // Queue logic off: every device of the port, in set-up order.
  gpi_hooks.tally_queue_logic_enable = []() -> BOOL { return FALSE; };
  dio5311_change_fnc(2, static_cast<UNIT_TYPE>(0), 0);
  EXPECT_TRUE(serialtest::wait_until([&] { return evaluated().size() == 3; }, 5000));
  EXPECT_EQ(evaluated(), (std::vector<SDVIDX>{kDev2, kDev1, kDev2}));
  // A removal goes through the main task.
  result(kDev1, "255");
  EXPECT_TRUE(dio5311_output_remove(2, kDev1));
  EXPECT_TRUE(serialtest::wait_until(
      [] {
        std::lock_guard<std::mutex> g(box().lock);
        return box().devices[kDev1].destroyed;
      },
      5000));
  EXPECT_EQ(outputs(0, 0), 0);
}

}  // namespace

namespace {

// A device that takes at most three bytes per write: the request still reaches the
// box once, whole and in order (never its start again).
ssize_t short_write(int fd, const void* buffer, size_t length) {
  return serial_device_ops_system.write(fd, buffer, length < 3 ? length : 3);
}

TEST_F(Dio5311Test, AShortWriteSendsTheRestOfTheRequest) {
  ASSERT_TRUE(output_device(kDev1, 0, 1));
  ASSERT_TRUE(output_device(kDev2, 40, 8));
  result(kDev1, "1");
  result(kDev2, "255");
  const std::vector<BYTE> frame = request(0);
  serial_device_ops.write = short_write;
  const COMERR rc = dio5311_send_message(2, frame.data(), static_cast<WORD>(frame.size()), 1000);
  serial_device_ops = serial_device_ops_system;
  EXPECT_EQ(rc, 0);
  const std::string got = ptys_->receive(2, frame.size() + 1, 300);
  EXPECT_EQ(got, std::string(frame.begin(), frame.end()));
}

// An output removed before the GPI port set-up reached it (a burst of changes, the
// set-up seconds later): nothing to undo on the port and no fault of the unit's. Its
// status device is left alone: the configuration task may have made a new device at its
// key by the time the port's task gets the removal.
TEST_F(Dio5311Test, AnOutputRemovedBeforeItsSetUpIsNoFaultAndLeavesItsRecordAlone) {
  box().devices[kDev1] = dio5311test::Device{};  // a 5311 output the set-up never reached
  const std::string out = qmxtest::captured_stdout([] { EXPECT_TRUE(dio5311_output_remove_execute(0, kDev1)); });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_FALSE(box().devices[kDev1].destroyed);
}

// A 5311 output on a serial line another model's device holds (a display, a router),
// with no 5311 port of ours there, is refused as a display refuses such a line: no
// port, no install, the other driver keeps its line; its update is refused the same.
// Outputs of either 5311 model join the port their line already has.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(Dio5311Test, AnOutputOnALineAnotherModelHoldsIsRefusedAndOutputsJoinTheirOwnPort) {
  COMCTRL* record2 = get_logical_port_info(DIO5311_MODEL, 2);
  COMCTRL* record4 = get_logical_port_info(DIO5311_MODEL, 4);
  ASSERT_NE(record2, nullptr);
  ASSERT_NE(record4, nullptr);
  ASSERT_TRUE(record2->device_list.empty());
  ASSERT_TRUE(record4->device_list.empty());
  struct Unbind {
    COMCTRL* records[2];
    ~Unbind() {
      for (COMCTRL* r : records) r->device_list.clear();
    }
  } unbind{{record2, record4}};
  record2->device_list.push_back({107, 0x1234});  // an RDU-2170 display bound on the line
  ASSERT_TRUE(AsyncInstall(2, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  for (WORD model : {DIO5311_MODEL, DIO5311V_MODEL}) {
    SCOPED_TRACE(model);
    const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(output_device(kDev1, 0, 8, 2, model)); });
    EXPECT_NE(out.find("Port conflict"), std::string::npos) << out;
    const std::string update = qmxtest::captured_stdout([] { EXPECT_FALSE(dio5311_output_update(2, kDev1)); });
    EXPECT_NE(update.find("Port conflict"), std::string::npos) << update;
    EXPECT_EQ(dio5311_port_index(2), DIO5311_PORT_NONE);
    EXPECT_EQ(box().devices[kDev1].info[0], 0);
    EXPECT_TRUE(AsyncInstalled(2));
  }
  other_driver_events = 0;
  ASSERT_EQ(write(ptys_->master(2), "x", 1), 1);
  EXPECT_TRUE(serialtest::wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(2);

  // The line's own 5311 port (the input port list sets it up whoever is bound there):
  // outputs of both models join it.
  ASSERT_TRUE(dio5311_port_setup(0xFFFFFFFF, DIO5311_MODEL, 2));
  const WORD idx = dio5311_port_index(2);
  ASSERT_LT(idx, DIO5311_PORTS);
  EXPECT_TRUE(output_device(kDev1, 0, 8, 2, DIO5311_MODEL));
  EXPECT_TRUE(output_device(kDev2, 8, 8, 2, DIO5311V_MODEL));
  EXPECT_TRUE(dio5311_output_update(2, kDev2));
  for (SDVIDX d : {kDev1, kDev2}) {
    EXPECT_EQ(box().devices[d].info[0], DIO5311_MARKER) << d;
    EXPECT_EQ(box().devices[d].info[1], idx) << d;
  }
  // A line whose first bound device is a 5311 output of the other model: the first
  // output set up there makes the port.
  record4->device_list.push_back({DIO5311_MODEL, kDev3});
  EXPECT_TRUE(output_device(kDev3, 0, 8, 4, DIO5311V_MODEL));
  EXPECT_LT(dio5311_port_index(4), DIO5311_PORTS);
  EXPECT_EQ(box().devices[kDev3].info[0], DIO5311_MARKER);
}

// A box that answers before the set-up gave its port a first group: the change is kept,
// reaches nobody yet, and is no fault of the unit's.
TEST_F(Dio5311Test, AnInputChangeBeforeThePortsFirstGroupIsKeptQuietly) {
  ASSERT_TRUE(output_device(kDev1, 0, 8));  // port 0 up, no input list yet
  DIO5311_POST post{};
  const BYTE reply[2] = {0x00, 0x04};
  std::string out = qmxtest::captured_stdout([&] { dio5311_reply_apply(0, reply, 2, DDWORD{1}, &post); });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_TRUE(box().change_list.empty());
}

}  // namespace

}  // namespace QMX_UNITY_ID
