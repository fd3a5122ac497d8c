// M-2100 master-control decoding: the classic and QMC layouts through the task's pass
// on a record fed directly (no port), bus clearing, short messages, unchanged messages,
// the first refresh after a task start, and the 512-bit maps.
#include "drivers/switcher/m2100_test_util.h"
#include "router/rxpt.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 6;
using M2100DecodeTest = M2100Test;
using Names = std::set<std::string>;
using namespace m2100;

TEST_F(M2100DecodeTest, MessagesDecodeIntoTheirOutputs) {
  struct Expect {
    const char* output;
    Names carries;
  };
  struct Case {
    const char* what;
    Bytes message;
    std::vector<Expect> expect;
  };
  const Case cases[] = {
      {"program source 3, preset source 0", m21_classic({{4, 3}, {5, 0}}),
       {{"PGMV", {"3"}}, {"PGMVBUS", {"3"}}}},
      {"a transition from 3 to 9", m21_classic({{4, 3}, {5, 9}}), {{"PGMV", {"3", "9"}}, {"PGMVBUS", {"3"}}}},
      {"keyer 1 and squeeze-back", m21_classic({{4, 3}, {7, 0x11}}),
       {{"PGMV", {"3", "K1", "K1FILL", "SQZBACK"}}}},
      {"keyers 2 and 4 on preset", m21_classic({{8, 16}, {11, 0x0A}}),
       {{"PSTV", {"16", "K2", "K2FILL", "K4", "K4FILL"}}, {"PSTVBUS", {"16"}}}},
      {"audio level 1 over", m21_classic({{16, 33}}), {{"PGMA1", {"OVR1A1"}}, {"PGMA1BUS", {"OVR1A1"}}}},
      {"audio level 2 transition with an over", m21_classic({{23, 1}, {24, 17}, {28, 35}}),
       {{"PGMA2", {"EMB1A2", "AES1A2", "OVR3A2"}}}},
      {"audio level 4 preset", m21_classic({{41, 36}, {42, 34}}),
       {{"PSTA4", {"OVR4A4", "OVR2A4"}}, {"PSTA4BUS", {"OVR4A4"}}}},
      {"aux 3 source 7 on every level", m21_classic({{14, 7}}),
       {{"AUX3V", {"7"}}, {"AUX3A1", {"EMB7A1"}}, {"AUX3A4", {"EMB7A4"}}}},
      {"QMC tally map 0x05", m21_qmc({{3, 0x05}}), {{"PGMVTLY", {"1", "3"}}}},
      {"QMC program 200, preset 17", m21_qmc({{0, 200}, {4, 17}}),
       {{"PGMV", {"200"}}, {"PGMVBUS1", {"200"}}, {"PSTV", {"17"}}, {"PSTVBUS1", {"17"}}}},
      {"QMC program keys", m21_qmc({{0, 1}, {3, 0x12}}), {{"PGMV", {"1", "K2", "K2FILL", "DVE"}}}},
      {"QMC audio with both voice-overs", m21_qmc({{12, 240}, {13, 2}, {14, 0x03}}),
       {{"PGMA", {"A240", "A2", "VO1", "VO2"}}, {"PGMABUS1", {"A240"}}, {"PGMABUS2", {"A2"}}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MEMIDX r = attach_mc(kPort, ("MC" + std::to_string(n++)).c_str());
    restart_decoding(kPort);
    push(kPort, c.message);
    EXPECT_TRUE(pass(kPort));
    for (const Expect& e : c.expect) EXPECT_EQ(sources(r, e.output), e.carries) << e.output;
  }
}

// The QMC program's fourth byte carries the keyers' and the extra sources' bits.
TEST_F(M2100DecodeTest, QmcVideoMixerKeyBitsNameKeyersFillsAndTheExtraSources) {
  const MEMIDX r = attach_mc(kPort, "MC");
  push(kPort, m21_qmc({{0, 5}, {3, 0xF1}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "PGMV"), (Names{"5", "K1", "K1FILL", "DVE", "FTB", "BYP", "EMG"}));
}

TEST_F(M2100DecodeTest, QmcTallyMapsAreDecodedWithoutConfigurationNamingThem) {
  const MEMIDX r = attach_mc(kPort, "MC");
  for (WORD pos = 0; pos < OUTPUTS; ++pos) m2100a_swr_ctrl[kPort].outputData[pos].used = FALSE;
  push(kPort, m21_qmc({{3, 0x05}, {0, 9}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "PGMVTLY"), (Names{"1", "3"}));
  EXPECT_EQ(sources(r, "PGMV"), Names{});  // not used: not decoded
}

// Mend: a bus value outside its range decoded to input 0 ("1"), so an empty bus showed
// camera 1. It clears the bus.
TEST_F(M2100DecodeTest, ABusValueOutsideItsRangeClearsTheBus) {
  struct Case {
    BYTE value;
    Names aux;
  };
  const Case cases[] = {{5, {"5"}}, {0, {}}, {16, {"16"}}, {17, {}}, {1, {"1"}}, {255, {}}};
  const MEMIDX r = attach_mc(kPort, "MC");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const DWORD posts = tally_event.calc_post[1];
    push(kPort, m21_classic({{12, c.value}}));
    EXPECT_TRUE(pass(kPort));
    EXPECT_EQ(sources(r, "AUX1V"), c.aux);
    EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);  // the change is handed on
  }
  // An audio bus value outside 1-36 clears it too.
  push(kPort, m21_classic({{16, 20}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "PGMA1BUS"), Names{"AES4A1"});
  push(kPort, m21_classic({{16, 37}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "PGMA1BUS"), Names{});
}

// Mend: a short message was decoded from whatever the buffer held before. Positions
// reading past its end keep their state.
TEST_F(M2100DecodeTest, AShortMessageLeavesThePositionsBeyondItAsTheyWere) {
  const MEMIDX r = attach_mc(kPort, "MC");
  push(kPort, m21_classic({{4, 1}, {8, 2}, {12, 4}}));
  pass(kPort);
  ASSERT_EQ(sources(r, "PSTV"), Names{"2"});
  push(kPort, m21_classic({{4, 6}, {8, 7}}, 10));
  EXPECT_TRUE(pass(kPort));
  EXPECT_EQ(sources(r, "PGMV"), Names{"6"});     // reads bytes 4, 5 and 7
  EXPECT_EQ(sources(r, "PGMVBUS"), Names{"6"});
  EXPECT_EQ(sources(r, "PSTVBUS"), Names{"7"});  // reads byte 8
  EXPECT_EQ(sources(r, "PSTV"), Names{"2"});     // would read byte 11
  EXPECT_EQ(sources(r, "AUX1V"), Names{"4"});    // would read byte 12
  // A whole message again decodes every position.
  push(kPort, m21_classic({{4, 6}, {8, 7}, {12, 9}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "PSTV"), Names{"7"});
  EXPECT_EQ(sources(r, "AUX1V"), Names{"9"});
}

TEST_F(M2100DecodeTest, AnUnchangedMessageIsSkippedAndOnlyChangedBitsReachTheRouter) {
  const MEMIDX r = attach_mc(kPort, "MC");
  push(kPort, m21_classic({{4, 3}, {5, 4}}));
  EXPECT_TRUE(pass(kPort));
  const DWORD posts = tally_event.calc_post[1];
  push(kPort, m21_classic({{4, 3}, {5, 4}}));
  EXPECT_FALSE(pass(kPort));
  EXPECT_EQ(mc_events(M2100E_UNCHANGED), 1);
  EXPECT_EQ(tally_event.calc_post[1], posts);
  push(kPort, m21_classic({{4, 3}, {5, 0}}));
  EXPECT_TRUE(pass(kPort));
  EXPECT_EQ(sources(r, "PGMV"), Names{"3"});
  const DWORD status = m2100a_swr_ctrl[kPort].outputData[0].status[0];
  EXPECT_EQ(status, 1u << 2);
}

TEST_F(M2100DecodeTest, TheFirstMessageAfterATaskStartUpdatesEveryBusEvenWhenUnchanged) {
  const MEMIDX r = attach_mc(kPort, "MC");
  const Bytes msg = m21_classic({{12, 5}});
  push(kPort, msg);
  pass(kPort);
  ASSERT_EQ(sources(r, "AUX1V"), Names{"5"});
  // Someone else moves the bus; an unchanged message leaves it.
  router_write_names_by_output_name(r, "AUX1V", 1, TRUE, FALSE, 1, "9");
  push(kPort, m21_classic({{12, 5}, {4, 1}}));
  pass(kPort);
  EXPECT_EQ(sources(r, "AUX1V"), Names{"9"});
  // After a task start the first message sets every bus again.
  restart_decoding(kPort);
  push(kPort, m21_classic({{12, 5}, {4, 1}}));
  EXPECT_TRUE(pass(kPort));
  EXPECT_EQ(sources(r, "AUX1V"), Names{"5"});
  EXPECT_EQ(sources(r, "AUX4V"), Names{});  // value 0: cleared
}

TEST_F(M2100DecodeTest, AnOutputEventForcesTheNextMessageToBeDecoded) {
  const MEMIDX r = attach_mc(kPort, "MC");
  push(kPort, m21_classic({{4, 2}}));
  pass(kPort);
  router_write_names_by_output_name(r, "PGMVBUS", 1, TRUE, FALSE, 1, "8");
  m2100a_swr_ctrl[kPort].forceRefresh = true;
  push(kPort, m21_classic({{4, 2}}));
  pass(kPort);
  EXPECT_EQ(mc_events(M2100E_DECODED), 2);
  EXPECT_FALSE(m2100a_swr_ctrl[kPort].forceRefresh);
}

TEST_F(M2100DecodeTest, MapsHold512BitsAndNothingPast) {
  DWORD words[STATUS_WORDS] = {};
  for (DWORD bit : {0u, 31u, 32u, 269u, 509u, 511u}) {
    bit32set(words, bit);
    EXPECT_TRUE(bit32test(words, bit)) << bit;
  }
  bit32set(words, 512);
  bit32set(words, 0xFFFFFFFF);
  EXPECT_FALSE(bit32test(words, 512));
  EXPECT_EQ(words[0], 0x80000001u);
  EXPECT_EQ(words[1], 1u);
  EXPECT_EQ(words[15], 0xA0000000u);
}

TEST_F(M2100DecodeTest, InputNamesFollowTheLayouts) {
  struct Case {
    const char* const* table;
    WORD index;
    const char* name;
  };
  const Case cases[] = {{inputName, 0, "1"},         {inputName, 16, "SQZBACK"},   {inputName, 21, "K1FILL"},
                        {inputName, 25, "EMB1A1"},   {inputName, 41, "AES1A1"},    {inputName, 57, "OVR1A1"},
                        {inputName, 61, "EMB1A2"},   {inputName, 168, "OVR4A4"},   {QMC_InputName, 255, "256"},
                        {QMC_InputName, 260, "DVE"}, {QMC_InputName, 263, "EMG"},  {QMC_InputName, 264, "K1FILL"},
                        {QMC_InputName, 269, "VO2"}, {QMC_InputName, 270, "A1"},   {QMC_InputName, 509, "A240"}};
  for (const Case& c : cases) EXPECT_STREQ(c.table[c.index], c.name) << c.index;
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
