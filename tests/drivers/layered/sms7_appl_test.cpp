// The SMS-7000 application layer without a link: replies read and applied to a real
// Router, takes built from the Router's names, the system variables, and set-ups that
// fail or find no free channel.
#include <cstring>
#include <string>
#include <vector>

#include "layered_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

// One reply text and what reading it must give. The fields after ok are compared only when ok is
// TRUE, so the refused rows just fill them with empty values.
struct ParseCase {
  const char* name;
  SMS7_MSG_TYPE type;
  std::string text;
  BOOL ok;
  std::string destination;
  WORD entries;
  std::vector<std::string> sources;
  // Bitwise OR of the hexadecimal level bitmaps of the entries kept: 1 and 00000010 give 0x01 |
  // 0x10 = 0x11. AQ entries carry no bitmap, so their rows expect 0.
  DWORD combined;
};

TEST(Sms7Reply, RepliesAreReadFieldByField) {
  // 21 characters, one more than is kept: the reader drops the U and still accepts the reply.
  // Adding a V makes 22, which refuses the whole reply.
  const std::string d21 = "ABCDEFGHIJKLMNOPQRSTU";
  // The longest unused field that is accepted. One more x loses the entry but not the reply, which
  // still returns TRUE with 0 entries.
  const std::string long40(40, 'x');
  const std::vector<ParseCase> cases = {
      {"one entry, two levels", MSG_DQ, "MON1\t1\ta\tb\tCAM3\t00000006\tc\td", TRUE, "MON1", 1, {"CAM3"}, 6},
      {"two entries", MSG_DQ, "MON1\t2\ta\tb\tCAM3\t1\tc\td\ta\tb\tCAM4\t00000010\tc\td", TRUE, "MON1", 2,
       {"CAM3", "CAM4"}, 0x11},
      {"AQ with the QA-bus prefix", MSG_AQ, "BUS1\t1\tCAM3", TRUE, "#BUS1", 1, {"#CAM3"}, 0},
      {"count 0", MSG_DQ, "MON1\t0", TRUE, "MON1", 0, {}, 0},
      {"count 0 and a TAB", MSG_DQ, "MON1\t0\t", TRUE, "MON1", 0, {}, 0},
      {"count 3, two entries", MSG_AQ, "BUS1\t3\tA\tB", TRUE, "#BUS1", 2, {"#A", "#B"}, 0},
      {"count 31", MSG_AQ, "BUS1\t31\tA", TRUE, "#BUS1", 1, {"#A"}, 0},
      {"count 32", MSG_AQ, "BUS1\t32\tA", FALSE, "", 0, {}, 0},
      {"count not a number", MSG_DQ, "MON1\tx\t", FALSE, "", 0, {}, 0},
      {"count followed by a letter", MSG_DQ, "MON1\t1x\t", FALSE, "", 0, {}, 0},
      {"21-character destination: its first 20", MSG_AQ, d21 + "\t1\tA", TRUE, "#" + d21.substr(0, 20), 1,
       {"#A"}, 0},
      {"22-character destination", MSG_AQ, d21 + "V\t1\tA", FALSE, "", 0, {}, 0},
      {"destination without TAB", MSG_DQ, "MON1", FALSE, "", 0, {}, 0},
      {"40-character unused field", MSG_DQ, "MON1\t1\t" + long40 + "\tb\tCAM3\t2\tc\td", TRUE, "MON1", 1, {"CAM3"}, 2},
      {"41-character unused field: no entry", MSG_DQ, "MON1\t1\t" + long40 + "x\tb\tCAM3\t2\tc\td", TRUE, "MON1", 0,
       {}, 0},
      {"9-digit bitmap: its first 8", MSG_DQ, "MON1\t1\ta\tb\tCAM3\t000000021\tc\td", TRUE, "MON1", 1, {"CAM3"}, 2},
      {"10-digit bitmap: no entry", MSG_DQ, "MON1\t1\ta\tb\tCAM3\t0000000021\tc\td", TRUE, "MON1", 0, {}, 0},
      {"entry cut short: no entry", MSG_DQ, "MON1\t2\ta\tb\tCAM3\t2\tc\td\ta\tb", TRUE, "MON1", 0, {}, 0},
  };
  for (const ParseCase& c : cases) {
    SMS7_REPLY reply;
    EXPECT_EQ(sms7000_reply_parse(c.text.c_str(), c.type, &reply), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(reply.destination, c.destination) << c.name;
    EXPECT_EQ(reply.entries, c.entries) << c.name;
    std::vector<std::string> sources;
    // Bounded by the entries actually read, not by the count in the text: the row that announces 3
    // but holds two entries gives entries = 2.
    for (WORD i = 0; i < reply.entries; ++i) sources.emplace_back(reply.entry[i].source);
    EXPECT_EQ(sources, c.sources) << c.name;
    EXPECT_EQ(reply.combined, c.combined) << c.name;
  }
}

// Gives each test a Router with known outputs and a channel bound to it, so that parsing, applying
// and takes can be driven by direct calls.
class ApplTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    router_ = make_router("SMS");
    // MON1 exists both without a level and with levels 1 to 3, so a test can see which of them a
    // reply changes and which it leaves alone. The # marks a QA-bus name.
    for (const char* o : {"MON1", "MON1[1]", "MON1[2]", "MON1[3]", "#BUS1", "MON2"}) add_output(router_, o);
    channel_ = test_channel(router_);
  }
  // Parses and applies one reply on the channel.
  WORD apply(SMS7_MSG_TYPE type, const std::string& text, char seq = '0') {
    SMS7_REPLY reply;
    // 0xFFFF stands for a text the parser refused, which keeps it apart from the 0 of a reply that
    // was read but applied nothing.
    if (!sms7000_reply_parse(text.c_str(), type, &reply)) return 0xFFFF;
    return sms7000_reply_apply(channel_, reply, seq);
  }
  MEMIDX router_ = NONE;
  WORD channel_ = SMS7_CHANNEL_NONE;
};

// Bit n-1 of the bitmap stands for level n: 00000006 is binary 110, levels 2 and 3, and 00000004
// is level 3 alone. A bitmap of 0 sets the unlevelled names, as for MON2.
TEST_F(ApplTest, AReplySetsTheCrosspointsOfEachLevelBit) {
  struct Case {
    const char* name;
    SMS7_MSG_TYPE type;
    std::string text;
    std::vector<std::pair<const char*, std::string>> expected;  // output, inputs
  };
  // The rows share one Router and must stay in this order. The count 32 row expects the CAM3
  // crosspoints left by the level 3 row, and the count 0 row then clears them.
  const std::vector<Case> cases = {
      {"levels 2 and 3: the unlevelled output untouched", MSG_DQ, "MON1\t1\ta\tb\tCAM3\t00000006\tc\td",
       {{"MON1", ""}, {"MON1[1]", ""}, {"MON1[2]", "CAM3[2]"}, {"MON1[3]", "CAM3[3]"}}},
      {"level 3 alone: the unlevelled output too", MSG_DQ, "MON1\t1\ta\tb\tCAM3\t00000004\tc\td",
       {{"MON1", "CAM3"}, {"MON1[2]", ""}, {"MON1[3]", "CAM3[3]"}}},
      {"AQ: the QA-bus names", MSG_AQ, "BUS1\t1\tCAM3", {{"#BUS1", "#CAM3"}}},
      {"count 32 changes nothing", MSG_DQ, "MON1\t32\ta\tb\tCAM4\t00000004\tc\td",
       {{"MON1", "CAM3"}, {"MON1[3]", "CAM3[3]"}}},
      {"count 0 clears the destination and its levels", MSG_DQ, "MON1\t0", {{"MON1", ""}, {"MON1[3]", ""}}},
      {"count 3 with two entries: both applied", MSG_DQ,
       "MON2\t3\ta\tb\tCAM5\t00000000\tc\td\ta\tb\tCAM6\t00000000\tc\td", {{"MON2", "CAM5,CAM6"}}},
  };
  for (const Case& c : cases) {
    // Each row goes out with the default flag '0' and so is a complete sequence, which clears its
    // destination first. That is why the level 3 row finds MON1[2] empty although the row before
    // had set it.
    apply(c.type, c.text);
    for (const auto& [output, inputs] : c.expected) EXPECT_EQ(selected(router_, output), inputs) << c.name << " " << output;
  }
  // Levels 2 and 3 make no input of the unlevelled name.
  EXPECT_EQ(get_router_input_index(router_, "CAM3[2]", 1) != NONE, true);
}

// The flag '1' says more replies of the same sequence follow, and '0' marks the last one. A reply
// that comes after a '0' therefore starts a new sequence, and only that first reply clears the
// destination.
TEST_F(ApplTest, ARepliesSequenceClearsItsDestinationOnce) {
  apply(MSG_DQ, "MON1\t1\ta\tb\tOLD\t00000002\tc\td");
  ASSERT_EQ(selected(router_, "MON1[2]"), "OLD[2]");
  // A new sequence of two replies: the first clears, the second adds.
  apply(MSG_DQ, "MON1\t1\ta\tb\tCAM3\t00000002\tc\td", '1');
  // This reply continues the sequence opened with '1', so CAM4 joins CAM3 instead of replacing it.
  apply(MSG_DQ, "MON1\t1\ta\tb\tCAM4\t00000002\tc\td", '0');
  EXPECT_EQ(selected(router_, "MON1[2]"), "CAM3[2],CAM4[2]");
  // A malformed entry still starts (and clears) a sequence, but applies nothing.
  EXPECT_EQ(apply(MSG_DQ, "MON1\t1\ta\tb\tCAM5\t0000000002\tc\td"), 0);
  // The bitmap above has ten digits, which drops the entry. The empty selection shows that the
  // clearing does not depend on an entry being read.
  EXPECT_EQ(selected(router_, "MON1[2]"), "");
}

TEST_F(ApplTest, TakesNameTheOutputAndInputWithoutLevelAndTheLevelBit) {
  const MEMIDX mon2 = get_router_output_index(router_, "MON1[2]", 1);
  const MEMIDX mon = get_router_output_index(router_, "MON1", 1);
  MEMIDX cam = add_input(router_, "CAM3[2]");
  // Level 32 is the top bit, 80000000. It is paired with CAM3[2] below to show that the bit comes
  // from the output's level and not from the input's.
  const MEMIDX level32 = add_output(router_, "MON9[32]");
  sms7000_take_event(CTE_REQUEST, 0, router_, mon2, 1, &cam);
  sms7000_take_msg_TA = FALSE;
  // With the flag FALSE the take has the TD form, which lacks the field "1" between output and
  // input. A retry sends a message just as a request does.
  sms7000_take_event(CTE_RETRY, 0, router_, mon2, 1, &cam);
  sms7000_take_event(CTE_REQUEST, 0, router_, level32, 1, &cam);
  sms7000_take_msg_TA = TRUE;
  // Nothing goes out for an output without a numeric level, or without an input.
  sms7000_take_event(CTE_REQUEST, 0, router_, mon, 1, &cam);
  sms7000_take_event(CTE_REQUEST, 0, router_, mon2, 0, nullptr);
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"TA\tMON1\t1\tCAM3\t00000002", "TD\tMON1\tCAM3\t00000002",
                                                    "TD\tMON9\tCAM3\t80000000"}));
  // A channel without a running task sends nothing.
  sms7000_channel[channel_].task_no = TASK_NONE;
  sms7000_take_event(CTE_REQUEST, 0, router_, mon2, 1, &cam);
  // The recorded texts add up over the test, so a size still at 3 means the last call added none.
  EXPECT_EQ(sent_texts().size(), 3u);
}

// Two TCP routers on the same logical port: each take goes out on its own router's link.
TEST_F(ApplTest, ATakeGoesToTheChannelOfItsRouter) {
  const MEMIDX other = make_router("SMS2");
  add_output(other, "MON7[1]");
  const WORD other_channel = test_channel(other);
  // Without two distinct channels the comparison of channels at the end would prove nothing.
  ASSERT_NE(other_channel, channel_);
  MEMIDX cam = add_input(other, "CAM1[1]");
  sms7000_take_event(CTE_REQUEST, 0, other, get_router_output_index(other, "MON7[1]", 1), 1, &cam);
  MEMIDX cam3 = add_input(router_, "CAM3[2]");
  sms7000_take_event(CTE_REQUEST, 0, router_, get_router_output_index(router_, "MON1[2]", 1), 1, &cam3);
  // Held while texts and channels are compared, since both lists belong to the same record and are
  // matched by position.
  std::lock_guard<std::mutex> lock(sent.mx);
  EXPECT_EQ(sent.texts, (std::vector<std::string>{"TA\tMON7\t1\tCAM1\t00000001", "TA\tMON1\t1\tCAM3\t00000002"}));
  EXPECT_EQ(sent.channels, (std::vector<WORD>{other_channel, channel_}));
}

TEST_F(ApplTest, PollTimeAndTakeMessageSettings) {
  // The rows run in order, and a refused value leaves the one before it: x still shows 100. 65636
  // is taken as its low 16 bits, 65636 - 65536 = 100, which differs from the 20 set just before.
  const struct {
    const char* value;
    WORD polltime;
  } cases[] = {{"19", 40}, {"101", 40}, {"59", 40}, {"100", 100}, {"20", 20}, {"65636", 100}, {"x", 100}};
  sms7000a_polltime = 40;
  for (const auto& c : cases) {
    system_variable_execute("_SYSVAR_SMS7000_POLLTIME", c.value);
    EXPECT_EQ(sms7000a_polltime, c.polltime) << c.value;
    EXPECT_EQ(readback("_READVAR_SMS7000_POLLTIME"), "SMS7000 polltime=" + std::to_string(c.polltime)) << c.value;
  }
  // The variable reaches the first row of its name only: the TCP build keeps 40.
  EXPECT_EQ(sms7000e_polltime, 40);
  // Calls the TCP build's handler directly, because setting the variable by name does not reach
  // this build.
  sms7000e_variable_hdlr(SV_SMS7000E_POLLTIME, "80");
  EXPECT_EQ(sms7000e_polltime, 80);
  sms7000e_polltime = 40;

  // The order matters: XX follows TD and keeps FALSE, while td follows TA and keeps TRUE. An
  // unknown value thus changes nothing, and the match is case-sensitive.
  for (const auto& [value, ta] : std::vector<std::pair<const char*, BOOL>>{{"TD", FALSE}, {"XX", FALSE}, {"TA", TRUE}, {"td", TRUE}}) {
    system_variable_execute("_SYSVAR_SMS7000_TAKEMSG", value);
    EXPECT_EQ(sms7000_take_msg_TA, ta) << value;
  }
  EXPECT_EQ(readback("_READVAR_SMS7000_TAKEMSG"), "SMS7000 polltime=100");
  sms7000a_polltime = 40;
}

TEST_F(ApplTest, AQaBusOutputMarksTheChannel) {
  EXPECT_FALSE(sms7000e_init_fnc(0, router_, get_router_output_index(router_, "MON1", 1), 2));
  EXPECT_TRUE(sms7000e_init_fnc(0, router_, get_router_output_index(router_, "MON1", 1), 1));
  // Checked between the two accepted calls, so that the mark seen afterwards can only come from
  // #BUS1.
  EXPECT_EQ(sms7000_qa_bus_mark[channel_], 0);
  EXPECT_TRUE(sms7000e_init_fnc(0, router_, get_router_output_index(router_, "#BUS1", 1), 1));
  EXPECT_EQ(sms7000_qa_bus_mark[channel_], 1);
}

// A set-up whose install fails keeps nothing: after any number of them a link can still
// be set up, and a fifth link is refused.
TEST_F(LayeredTest, FailedSetUpsKeepNoChannelAndAFifthLinkIsRefused) {
  std::vector<MEMIDX> routers;
  // One router more than the four links that can exist at once.
  for (int i = 0; i < 5; ++i) routers.push_back(make_router(("S" + std::to_string(i)).c_str()));
  // Every TCP handle taken: the installs fail.
  std::vector<WORD> taken;
  // Installs until one is refused, keeping each handle so that it can be given back later. The
  // set-ups tried meanwhile find none free.
  for (;;) {
    WORD handle = 0xFFFF;
    if (TCPIPInstall(0, "127.0.0.1:1", nullptr, 0, 0, &handle, 0) != COMERR_OK) break;
    taken.push_back(handle);
  }
  ASSERT_FALSE(taken.empty());
  // Six failures are more than the four channels available, so a channel kept by each failure
  // would leave none for the links set up below.
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(sms7000e_setup(0, LOOP1, LOOP2, "", RM_SMS7000E, routers[0], TRUE)) << i;
  // The handles must be free again before the set-ups that are expected to succeed.
  for (WORD handle : taken) TCPIPUninstall2(handle);
  EXPECT_EQ(sms7000_lporttop, SMS7_CHANNELS);
  for (WORD d = 0; d < SMS7_CHANNELS; ++d) {  // the native protocol's channels
    const SMS7_CHANNEL& ch = sms7000_channel[d];
    EXPECT_EQ(ch.build, nullptr);
    EXPECT_EQ(ch.task_no, TASK_NONE);
    EXPECT_EQ(ch.oplist_handle, 8);
    EXPECT_EQ(sms7000_device_handle[d].main, SMS7_HANDLE_NONE);
  }
  // Four links (no address: nothing to connect to), the fifth refused.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(sms7000e_setup(0, 0, 0, "", RM_SMS7000E, routers[static_cast<size_t>(i)], TRUE));
  EXPECT_FALSE(sms7000e_setup(0, 0, 0, "", RM_SMS7000E, routers[4], TRUE));
  for (int i = 0; i < 4; ++i) EXPECT_NE(sms7000_channel_of_router(routers[static_cast<size_t>(i)]), SMS7_CHANNEL_NONE);
  EXPECT_EQ(sms7000_channel_of_router(routers[4]), SMS7_CHANNEL_NONE);
  // Removing one frees its channel for the fifth router.
  EXPECT_TRUE(sms7000e_remove(0, routers[1], TRUE));
  // The same router was refused above with all four links in use, so success here depends on the
  // channel just released.
  EXPECT_TRUE(sms7000e_setup(0, 0, 0, "", RM_SMS7000E, routers[4], TRUE));
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
