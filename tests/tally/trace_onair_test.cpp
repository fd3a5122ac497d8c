// The on-air trace: bits along signal chains, inputs reached through several paths,
// inputs leaving a bit, the mixer whose first input is already marked, exhausted bits,
// the on/off setting, and the path each run keeps of how it gave an input its bit.
#include <algorithm>

#include "signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;

class OnAir : public SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    sw_ = router("SW");
    rr_ = router("RR");
    pgm_ = output(sw_, "PGM", OPT_MIXER);
  }
  // The switcher's program bus takes an input fed from RR's output `rout`.
  MEMIDX feed_switcher(const std::string& rout, const std::string& swin) {
    signal_connect(("F" + swin).c_str(), "RR", rout.c_str(), 0, "SW", swin.c_str(), 0);
    const MEMIDX in = get_router_input_index(sw_, swin.c_str(), 1);
    mix(sw_, pgm_, in);
    return in;
  }
  MEMIDX sw_ = NONE, rr_ = NONE, pgm_ = NONE;
};

using Hops = std::vector<std::pair<MEMIDX, MEMIDX>>;  // (output, input) from the top down

// The path the last run kept for (bit, input), and the signal it names.
Hops path(WORD bit, MEMIDX in, MEMIDX* signal_index = nullptr) {
  ONAIR_HOP hops[8];
  const WORD n = onair_path(bit, in, hops, 8, signal_index);
  Hops out;
  for (WORD k = 0; k < n && k < 8; ++k) out.emplace_back(hops[k].output_index, hops[k].input_index);
  return out;
}

TEST_F(OnAir, ProgramBitFollowsTheChain) {
  const MEMIDX rout = output(rr_, "ROUT"), cam = input(rr_, "CAM1"), other = input(rr_, "CAM2");
  route(rr_, rout, cam);
  const MEMIDX swin = feed_switcher("ROUT", "SWIN");
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  ASSERT_TRUE(ds(ds_body("PSTSIG", '2', "RR", "ROUT", {})));
  trace_all_onair();
  EXPECT_EQ(onair_word(swin), 0x1u);
  EXPECT_EQ(onair_word(cam), 0x1u | (1u << 16));
  EXPECT_TRUE(program_input(cam));
  EXPECT_TRUE(preset_input(cam));
  EXPECT_FALSE(program_input(other));
  // The crosspoint moves: the old input falls off air at the next run.
  route(rr_, rout, other);
  trace_all_onair();
  EXPECT_FALSE(program_input(cam));
  EXPECT_TRUE(program_input(other));
  // Switched off: nothing is traced.
  trace_onair_enable = FALSE;
  route(rr_, rout, cam);
  trace_all_onair();
  EXPECT_TRUE(program_input(other));
  EXPECT_FALSE(program_input(cam));
}

// An input far up the table goes on air, off again and back: each run's words reach
// every input ever marked.
TEST_F(OnAir, HighInputGoesOnAndOffAir) {
  const MEMIDX rout = output(rr_, "ROUT"), low = input(rr_, "LOW");
  MEMIDX high = NONE;
  for (int i = 0; i < 700 && (high == NONE || high < 600); ++i) high = input(rr_, "H" + std::to_string(i));
  ASSERT_GE(high, 600);
  route(rr_, rout, high);
  feed_switcher("ROUT", "SWIN");
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  constexpr DEVIDX kReader = 31;
  // The reader's evaluation requests since the last look (one per input that changed).
  const auto requests = [&] {
    const std::vector<tallyq::Request> r = tallyq::take_requests();
    return std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kReader});
  };
  for (const MEMIDX in : {high, low}) _tally_queue_object_insert(1, in, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  trace_all_onair();
  EXPECT_TRUE(program_input(high));
  EXPECT_EQ(requests(), 1);
  trace_all_onair();
  EXPECT_EQ(requests(), 0) << "nothing changed";
  for (const MEMIDX in : {high, low}) _tally_queue_object_insert(1, in, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  route(rr_, rout, low);
  trace_all_onair();
  EXPECT_FALSE(program_input(high));
  EXPECT_TRUE(program_input(low));
  EXPECT_EQ(onair_word(high), 0u);
  EXPECT_EQ(requests(), 2) << "the high input went off air, the low one on";
  for (const MEMIDX in : {high, low}) _tally_queue_object_insert(1, in, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  route(rr_, rout, high);
  trace_all_onair();
  EXPECT_TRUE(program_input(high));
  EXPECT_FALSE(program_input(low));
}

TEST_F(OnAir, TwoPathsReportOncePerRun) {
  const MEMIDX r1 = output(rr_, "R1"), r2 = output(rr_, "R2"), cam = input(rr_, "CAM1");
  route(rr_, r1, cam);
  route(rr_, r2, cam);
  feed_switcher("R1", "SWIN1");
  feed_switcher("R2", "SWIN2");
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  const WORD saved_level = error_report_level;
  error_report_level = RPT_INFO;
  const std::string out = captured_stdout([] {
    trace_all_onair();
    trace_all_onair();
  });
  error_report_level = saved_level;
  EXPECT_EQ(count_of(out, "Input onair through multiple paths"), 2u) << out;
  EXPECT_TRUE(program_input(cam));
}

TEST_F(OnAir, MixerInputsAfterAMarkedOneStayOnAir) {
  // PGM mixes X and J; J is fed from MIX, which mixes X and Y. X is reached first
  // directly, so the walk of MIX meets it marked; Y must still be on program.
  const MEMIDX x = input(sw_, "X"), y = input(sw_, "Y");
  const MEMIDX mixout = output(sw_, "MIX", OPT_MIXER);
  mix(sw_, mixout, x);
  mix(sw_, mixout, y);
  mix(sw_, pgm_, x);
  signal_connect("LOOPIN", "SW", "MIX", 0, "SW", "J", 0);
  mix(sw_, pgm_, get_router_input_index(sw_, "J", 1));
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  trace_all_onair();
  EXPECT_TRUE(program_input(x));
  EXPECT_TRUE(program_input(y));
}

TEST_F(OnAir, LeavingBitThreeGoesOnTheChangeListOnce) {
  const MEMIDX rout = output(rr_, "ROUT"), cam = input(rr_, "CAM1"), other = input(rr_, "CAM2");
  route(rr_, rout, cam);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ds(ds_body("P" + std::to_string(i), '1', "RR", "X" + std::to_string(i), {})));
  ASSERT_TRUE(ds(ds_body("BIT3", '1', "RR", "ROUT", {})));
  ASSERT_EQ(signal_onair_bit(signal("BIT3")), 3);
  trace_all_onair();
  ASSERT_EQ(onair_word(cam), 1u << 3);
  // An output-control record reads the input's on-air state.
  constexpr DEVIDX kReader = 7;
  _tally_queue_object_insert(1, cam, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  const DWORD posts = tally_event.calc_post[1];
  route(rr_, rout, other);
  trace_all_onair();
  EXPECT_EQ(onair_word(cam), 0u);
  std::vector<tallyq::Request> requests = tallyq::take_requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), tallyq::Request{TOOBJ_ROC, kReader}), 1);
  EXPECT_GT(tally_event.calc_post[1], posts);
  // Nothing changed: no post from a run.
  const DWORD after = tally_event.calc_post[1];
  trace_all_onair();
  EXPECT_EQ(tally_event.calc_post[1], after);
}

TEST_F(OnAir, SeventeenthProgramSignalAndTheFreedBit) {
  const MEMIDX rout = output(rr_, "ROUT"), cam = input(rr_, "CAM1");
  route(rr_, rout, cam);
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(ds(ds_body("P" + std::to_string(i), '1', "RR", "X" + std::to_string(i), {})));
  const WORD saved_level = error_report_level;
  error_report_level = RPT_INFO;
  const std::string out = captured_stdout([&] { ASSERT_TRUE(ds(ds_body("LATE", '1', "RR", "ROUT", {}))); });
  error_report_level = saved_level;
  EXPECT_NE(out.find("Onair outputs exhausted"), std::string::npos) << out;
  trace_all_onair();
  EXPECT_FALSE(program_input(cam));  // a signal without a bit is not traced
  signal_remove(signal("P4"));
  ASSERT_TRUE(ds(ds_body("LATE", '1', "RR", "ROUT", {})));
  EXPECT_EQ(signal_onair_bit(signal("LATE")), 4);
  trace_all_onair();
  EXPECT_EQ(onair_word(cam), 1u << 4);
}

// The switcher's program bus takes SWIN, fed by a signal from RR's output ROUT, which
// takes CAM1: the run keeps CAM1's path on the program bit as two hops, and on the
// preset bit of a signal from ROUT itself as one.
TEST_F(OnAir, PathsRunFromTheSignalsOutputDownToTheInput) {
  const MEMIDX rout = output(rr_, "ROUT"), cam = input(rr_, "CAM1"), other = input(rr_, "CAM2");
  route(rr_, rout, cam);
  const MEMIDX swin = feed_switcher("ROUT", "SWIN");
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  ASSERT_TRUE(ds(ds_body("PSTSIG", '2', "RR", "ROUT", {})));
  const MEMIDX pgmsig = signal("PGMSIG"), pstsig = signal("PSTSIG");
  ASSERT_EQ(signal_onair_bit(pgmsig), 0);
  ASSERT_EQ(signal_onair_bit(pstsig), 16);
  EXPECT_TRUE(path(0, cam).empty()) << "no run yet";
  trace_all_onair();
  struct Case {
    const char* what;
    WORD bit;
    MEMIDX input;
    Hops hops;
    MEMIDX signal;
  };
  const Case cases[] = {
      {"two levels: the program bus, then the router output", 0, cam, {{pgm_, swin}, {rout, cam}}, pgmsig},
      {"the switcher input itself", 0, swin, {{pgm_, swin}}, pgmsig},
      {"the same input on the preset bit: one hop", 16, cam, {{rout, cam}}, pstsig},
      {"an input not on air", 0, other, {}, NONE},
      {"an input on air, another bit", 1, cam, {}, NONE},
      {"a bit past the last", ONAIR_BITS, cam, {}, NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MEMIDX sig = 0;
    EXPECT_EQ(path(c.bit, c.input, &sig), c.hops);
    EXPECT_EQ(sig, c.signal);
  }
  // Room for one hop: the first is written, the count is the whole path's.
  ONAIR_HOP one[1] = {};
  EXPECT_EQ(onair_path(0, cam, one, 1, nullptr), 2);
  EXPECT_EQ(one[0].output_index, pgm_);
  EXPECT_EQ(one[0].input_index, swin);
  EXPECT_EQ(onair_path(0, cam, nullptr, 0, nullptr), 2);

  // The crosspoint moves: the kept path is the last run's until the next run.
  route(rr_, rout, other);
  EXPECT_EQ(path(0, cam), (Hops{{pgm_, swin}, {rout, cam}}));
  EXPECT_TRUE(path(0, other).empty());
  trace_all_onair();
  EXPECT_TRUE(path(0, cam).empty());
  EXPECT_TRUE(path(16, cam).empty());
  EXPECT_EQ(path(0, other), (Hops{{pgm_, swin}, {rout, other}}));
  EXPECT_EQ(path(16, other), (Hops{{rout, other}}));
  // The signal goes: its bit is not traced, and the next run keeps no path on it.
  signal_remove(pstsig);
  trace_all_onair();
  EXPECT_TRUE(path(16, other).empty());
  EXPECT_EQ(path(0, other).size(), 2u);
}

// Reached through two paths of one bit, an input keeps the path the run took first.
TEST_F(OnAir, AnInputReachedTwiceKeepsItsFirstPath) {
  const MEMIDX r1 = output(rr_, "R1"), r2 = output(rr_, "R2"), cam = input(rr_, "CAM1");
  route(rr_, r1, cam);
  route(rr_, r2, cam);
  const MEMIDX swin1 = feed_switcher("R1", "SWIN1");
  feed_switcher("R2", "SWIN2");
  ASSERT_TRUE(ds(ds_body("PGMSIG", '1', "SW", "PGM", {})));
  captured_stdout([] { trace_all_onair(); });
  EXPECT_EQ(path(0, cam), (Hops{{pgm_, swin1}, {r1, cam}}));
}

}  // namespace

}  // namespace QMX_UNITY_ID
