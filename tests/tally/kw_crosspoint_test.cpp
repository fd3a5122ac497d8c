// SETX on real routers (crosspoints of a virtual router's output set, reset and
// inverted from an expression, the change handed on) and SETI's signal connections on
// real routers, neither acting in a check of a text; AT and SP, which evaluate their
// arguments and append nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "router/rxpt.h"
#include "signals_test_support.h"
#include "tally/signals.h"
#include "tally_queue_support.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::eval_roc;
using tallytest::eval_sdv;

class KwSetxTest : public tallyq::TallyQueueTest {
 protected:
  void SetUp() override {
    TallyQueueTest::SetUp();
    static int serial = 0;
    name_ = "KWX" + std::to_string(++serial);
    ASSERT_EQ(get_router_index(name_.c_str(), &virtual_), RETVAL_CREATED);
    ASSERT_TRUE(router_is_virtual(virtual_));
    // The change is handed on as the composition root wires it; the unit network's
    // update request is recorded.
    router_hooks._tally_queue_change_list_update = _tally_queue_change_list_update;
    router_hooks.vidiru_xpt_update_request = [](MEMIDX output) { announced.push_back(output); };
    announced.clear();
  }
  void TearDown() override {
    if (physical_ != WORD_NONE) router_destroy(physical_);
    router_destroy(virtual_);
    TallyQueueTest::TearDown();
  }
  // Whether input `input` of router r is switched to `output` (false when either is missing).
  static bool selected(MEMIDX r, const char* output, const char* input) {
    const MEMIDX o = find_router_output(r, output, FALSE, FALSE);
    const MEMIDX i = find_router_input(r, input, FALSE, FALSE);
    return o != WORD_NONE && i != WORD_NONE && router_xpt_selected(o, i);
  }
  std::string setx(const std::string& args) { return eval_roc("SETX(" + name_ + "::1," + args + ")x").text; }

  static inline std::vector<MEMIDX> announced;
  std::string name_;
  MEMIDX virtual_ = WORD_NONE;
  MEMIDX physical_ = WORD_NONE;
};

TEST_F(KwSetxTest, SetsTheInputOnTheOutputAndHandsTheChangeOn) {
  EXPECT_EQ(setx("1,0,1,1,1,3"), "x");
  EXPECT_TRUE(selected(virtual_, "1", "3"));
  const MEMIDX output = find_router_output(virtual_, "1", FALSE, FALSE);
  const auto entries = change_entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), TALLY_QUEUE_ENTRY{TIOBJ_ROP, output}), entries.end());
  EXPECT_EQ(announced, std::vector<MEMIDX>{output});
  // Unchanged crosspoints hand nothing on, nor does a change without the process flag.
  tally_queue_init();
  announced.clear();
  setx("1,0,1,1,1,3");
  setx("1,0,1,0,0,3");
  EXPECT_FALSE(selected(virtual_, "1", "3"));
  EXPECT_TRUE(change_entries().empty());
  EXPECT_TRUE(announced.empty());
}

TEST_F(KwSetxTest, TriggerZeroChangesNothing) {
  EXPECT_EQ(setx("1,0,0,1,1,3"), "x");
  EXPECT_EQ(find_router_output(virtual_, "1", FALSE, FALSE), WORD_NONE);  // not even created
  setx("1,0,1,1,1,3");
  setx("1,0,0,0,1,3");  // a reset without trigger
  EXPECT_TRUE(selected(virtual_, "1", "3"));
}

TEST_F(KwSetxTest, SetTwoTogglesAtEveryEvaluation) {
  const bool expected[] = {true, false, true, false};
  for (bool on : expected) {
    setx("1,0,1,2,1,3");
    EXPECT_EQ(selected(virtual_, "1", "3"), on);
  }
}

TEST_F(KwSetxTest, ClearResetsEveryOtherInputAndSeveralInputsAreSet) {
  setx("1,0,1,1,1,2");
  setx("1,1,1,1,1,4,5");  // clear first, then 4 and 5
  EXPECT_FALSE(selected(virtual_, "1", "2"));
  EXPECT_TRUE(selected(virtual_, "1", "4"));
  EXPECT_TRUE(selected(virtual_, "1", "5"));
  setx("1,0,1,0,1,4");  // reset one
  EXPECT_FALSE(selected(virtual_, "1", "4"));
  EXPECT_TRUE(selected(virtual_, "1", "5"));
}

TEST_F(KwSetxTest, WithoutCreateAMissingOutputIsNotMade) {
  EXPECT_EQ(setx("0,0,1,1,1,3"), "x");
  EXPECT_EQ(find_router_output(virtual_, "1", FALSE, FALSE), WORD_NONE);
}

TEST_F(KwSetxTest, ARouterThatIsNotVirtualGetsNoCrosspoint) {
  ASSERT_EQ(get_router_index("KWXPHYS", &physical_), RETVAL_CREATED);
  ASSERT_TRUE(router_setup(physical_, 16, 16, 1, 3, 2, 0, 0, FALSE, FALSE, TRUE, "9600,8,N,1"));
  ASSERT_FALSE(router_is_virtual(physical_));
  tally_queue_init();
  // The refused input ends the keyword: the remaining inputs are evaluated and
  // discarded, and the closing parenthesis then ends the level.
  EXPECT_EQ(eval_roc("SETX(KWXPHYS::1,1,0,1,1,1,3,4)x").text, "");
  EXPECT_FALSE(selected(physical_, "1", "3"));
  EXPECT_FALSE(selected(physical_, "1", "4"));
  EXPECT_TRUE(change_entries().empty());
}

TEST_F(KwSetxTest, AnInputTheBudgetCutsShortSetsNothing) {
  // Complete, the input is the length of a 299-character text.
  const std::string input = "LEN(DO(1,DO(1,x)))";
  EXPECT_EQ(setx("1,0,1,1,1," + input), "x");
  EXPECT_TRUE(selected(virtual_, "1", "299"));
  {
    // Cut short inside the input, the length read so far would name another input:
    // nothing is set, not even the output made.
    tallytest::BudgetScope budget(300);
    tallytest::Stdout capture;
    EXPECT_EQ(eval_roc("SETX(" + name_ + "::2,1,0,1,1,1," + input + ")x").text, "");
    EXPECT_EQ(tallytest::count_of(capture.take(), "budget exhausted"), 1u);
  }
  EXPECT_EQ(find_router_output(virtual_, "2", FALSE, FALSE), WORD_NONE);
}

// A check of a text (exp_check_text) reads SETX's arguments and sets nothing: no output
// is made, no crosspoint set, nothing handed on.
TEST_F(KwSetxTest, ACheckOfTheTextSetsNothing) {
  const std::string text = "SETX(" + name_ + "::1,1,0,1,1,1,3)x";
  EXPECT_FALSE(exp_check_text(text.c_str(), 5, &tallystub::stub_sdv_unit, nullptr, 0, __FILE__, __LINE__));
  EXPECT_EQ(find_router_output(virtual_, "1", FALSE, FALSE), WORD_NONE);
  EXPECT_TRUE(change_entries().empty());
  EXPECT_TRUE(announced.empty());
  // Applied, the same text sets the crosspoint.
  EXPECT_EQ(eval_sdv(text).text, "x");
  EXPECT_TRUE(selected(virtual_, "1", "3"));
}

// ---- SETI: the signal connection on real routers ----

using sigtest::NONE;

class KwSetiTest : public sigtest::SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    src_ = router("r");
    dst_ = router("d");
    out_ = output(src_, "1");
  }
  bool feeds(const char* name, const char* input) {
    const MEMIDX in = find_router_input(dst_, input, FALSE, FALSE);
    return in != NONE && router_input_signal(in) == signal(name) && signal(name) != NONE;
  }
  MEMIDX src_ = NONE, dst_ = NONE, out_ = NONE;
};

TEST_F(KwSetiTest, TrueTriggerConnectsExactlyTheListedDestinations) {
  EXPECT_EQ(eval_sdv("SETI(sig,r::1,1,1,d::5,d::6)x").text, "x");
  EXPECT_TRUE(feeds("sig", "5"));
  EXPECT_TRUE(feeds("sig", "6"));
  EXPECT_EQ(destinations(signal("sig")).size(), 2u);
  EXPECT_EQ(signal_output(signal("sig")), out_);
  EXPECT_EQ(signal_router(signal("sig")), src_);
  // The named call resets the signal: a later list replaces the earlier one.
  eval_sdv("SETI(sig,r::1,1,1,d::7)");
  EXPECT_FALSE(feeds("sig", "5"));
  EXPECT_FALSE(feeds("sig", "6"));
  EXPECT_TRUE(feeds("sig", "7"));
  EXPECT_EQ(destinations(signal("sig")).size(), 1u);
}

TEST_F(KwSetiTest, FalseTriggerDisconnectsEveryDestination) {
  eval_sdv("SETI(sig,r::1,1,1,d::5,d::6)");
  ASSERT_EQ(destinations(signal("sig")).size(), 2u);
  EXPECT_EQ(eval_sdv("SETI(sig,r::1,1,0,d::5)x").text, "x");
  EXPECT_TRUE(destinations(signal("sig")).empty());
  EXPECT_FALSE(feeds("sig", "5"));
  EXPECT_FALSE(feeds("sig", "6"));
}

TEST_F(KwSetiTest, InvalidDestinationsAreSkipped) {
  // No "::", an empty router half, an empty input half: none is valid, none is made.
  eval_sdv("SETI(sig2,r::1,1,1,d5,::5,d::)");
  ASSERT_NE(signal("sig2"), NONE);
  EXPECT_TRUE(destinations(signal("sig2")).empty());
  // The first valid destination is taken.
  eval_sdv("SETI(sig2,r::1,1,1,d5,d::7)");
  EXPECT_EQ(destinations(signal("sig2")).size(), 1u);
  EXPECT_TRUE(feeds("sig2", "7"));
  // A destination is taken from its first 20 characters.
  router("dddddddddd");
  eval_sdv("SETI(sig2,r::1,1,1,dddddddddd::1234567890123)");
  MEMIDX longr = NONE;
  ASSERT_TRUE(find_router_index("dddddddddd", &longr));
  const MEMIDX cut = find_router_input(longr, "12345678", FALSE, FALSE);
  ASSERT_NE(cut, NONE);
  EXPECT_EQ(router_input_signal(cut), signal("sig2"));
  EXPECT_EQ(find_router_input(longr, "1234567890123", FALSE, FALSE), NONE);
}

TEST_F(KwSetiTest, ACheckOfTheTextConnectsNothing) {
  eval_sdv("SETI(sig4,r::1,1,1,d::5)");
  ASSERT_TRUE(feeds("sig4", "5"));
  // Neither a new list nor a false trigger changes the signal in a check.
  for (const char* text : {"SETI(sig4,r::1,1,1,d::6)", "SETI(sig4,r::1,1,0,d::5)", "SETI(sig5,r::1,1,1,d::7)"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(exp_check_text(text, 5, &tallystub::stub_sdv_unit, nullptr, 0, __FILE__, __LINE__));
    EXPECT_TRUE(feeds("sig4", "5"));
    EXPECT_EQ(destinations(signal("sig4")).size(), 1u);
  }
  EXPECT_EQ(signal("sig5"), NONE);
  EXPECT_EQ(find_router_input(dst_, "7", FALSE, FALSE), NONE);
}

TEST_F(KwSetiTest, ADestinationTheBudgetCutsShortConnectsNothing) {
  const std::string call = "SETI(sig3,r::1,1,1,d::LEN(DO(1,DO(1,x))))";
  eval_sdv("SETI(sig3,r::1,1,1,d::5)");
  ASSERT_TRUE(feeds("sig3", "5"));
  {
    // Cut short inside the destination: the signal keeps its destinations, and no
    // input named after the length read so far is connected.
    tallytest::BudgetScope budget(300);
    tallytest::Stdout capture;
    eval_sdv(call);
    EXPECT_EQ(tallytest::count_of(capture.take(), "budget exhausted"), 1u);
  }
  EXPECT_TRUE(feeds("sig3", "5"));
  EXPECT_EQ(destinations(signal("sig3")).size(), 1u);
  // Complete, the call connects exactly the input of the 299-character text's length.
  eval_sdv(call);
  EXPECT_TRUE(feeds("sig3", "299"));
  EXPECT_FALSE(feeds("sig3", "5"));
  EXPECT_EQ(destinations(signal("sig3")).size(), 1u);
}

TEST(KwClockTokenTest, AtAndSpAppendNothing) {
  struct Case {
    const char* expr;
    const char* expected;
  } const cases[] = {
      {"aAT(CLOCK1)b", "a"},  // the argument is discarded and ')' ends the level
      {"aAT()b", "ab"},
      {"aSP(1)b", "a"},
      {"aSP()b", "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(eval_sdv(c.expr).text, c.expected) << c.expr;
}

}  // namespace

}  // namespace QMX_UNITY_ID
