// Limits of the evaluator: nesting depth, result length, the evaluation budget of one
// front-end call, the check of a text before it is applied, the work-area pool and
// overlong expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally/exp_internal.h"
#include "tally/variable.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::BudgetScope;
using tallytest::count_of;
using tallytest::eval_edit;
using tallytest::eval_roc;
using tallytest::eval_sdv;
using tallytest::FatalOff;
using tallytest::Stdout;

std::string nested(const std::string& open, int depth, const std::string& inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += ")";
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LimitsTest, ThirtyNestedCallsEvaluateThe31stIsTooComplex) {
  {
    // 30 nested UC calls: the innermost argument is level 30, still evaluated.
    Stdout out;
    EXPECT_EQ(eval_sdv(nested("UC(", 30, "abc")).text, "ABC");
    EXPECT_EQ(count_of(out.take(), "EvaluateExp - too complex"), 0u);
  }
  {
    Stdout out;
    const auto r = eval_sdv(nested("LEN(", 31, "abc"));
    // The innermost argument (level 31) is empty: its LEN gives 0, every outer one 1.
    EXPECT_EQ(r.text, "1");
    EXPECT_GE(count_of(out.take(), "EvaluateExp - too complex"), 1u);  // the surplus loop tries again
  }
  {
    Stdout out;
    EXPECT_EQ(eval_edit(nested("UC(", 31, "abc")).text, "");
    EXPECT_GE(count_of(out.take(), "EvaluateExp - too complex"), 1u);
  }
}

TEST(LimitsTest, DepthRefusalEndsArgumentLoops) {
  // Refused arguments consume nothing; the group, EQ, ON and surplus loops still end.
  Stdout out;
  for (const char* inner : {"(a b)", "EQ(a,b,c)", "ON(1,a,b)", "LEN(a b c)", "DO(1,x)"}) {
    const auto r = eval_sdv(nested("UC(", 30, inner));
    EXPECT_LE(r.text.size(), 299u) << inner;
    EXPECT_EQ(r.ret, static_cast<int>(r.text.size()) + 1);
  }
}

TEST(LimitsTest, ResultIsCutAt299Characters) {
  EXPECT_EQ(eval_sdv("DO(1,abcd)").text.size(), 299u);
  EXPECT_EQ(eval_sdv("DO(1,abcd)").ret, 300);
  EXPECT_EQ(eval_sdv("UC(DO(1,abcd))").text, repeat("ABCD", 74) + "ABC");
  EXPECT_EQ(eval_sdv("DO(1,abcd)xyz").text, repeat("abcd", 74) + "abc");
  const auto edit = eval_edit("DO(1,abcd)");
  EXPECT_EQ(edit.text.size(), 299u);
  EXPECT_EQ(edit.positions.back(), 10);
  EXPECT_EQ(eval_roc(nested("(", 3, "DO(1,ab)DO(1,cd)")).text.size(), 299u);
}

TEST(LimitsTest, ThreeNestedDoLoopsCompleteWithoutWarning) {
  Stdout out;
  const auto r = eval_sdv("DO(1,DO(1,DO(1,x)))");
  EXPECT_EQ(r.text, repeat("x", 299));
  EXPECT_EQ(count_of(out.take(), "WARNING"), 0u);
}

TEST(LimitsTest, BudgetEndsFiveNestedDoLoopsWithOneWarning) {
  // Five nested DO loops are 10^10 evaluations; the budget (lowered here) cuts the
  // call short with what was appended so far.
  BudgetScope budget(200000);
  Stdout out;
  const auto r = eval_sdv("a" + nested("DO(1,", 5, "x") + "b", 42);
  const std::string text = out.take();
  EXPECT_EQ(count_of(text, "WARNING"), 1u);
  EXPECT_NE(text.find("_GetResultTextSdv(2a) <OBJ42>"), std::string::npos) << text;
  ASSERT_FALSE(r.text.empty());
  EXPECT_EQ(r.text[0], 'a');
  EXPECT_EQ(r.text.find('b'), std::string::npos);  // the level ended before the rest
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
  // The budget belongs to one call: the next one starts afresh.
  Stdout again;
  EXPECT_EQ(eval_sdv("DO(1,x)").text, repeat("x", 100));
  EXPECT_EQ(eval_roc("DO(1,DO(1,x))").text, repeat("x", 299));
  EXPECT_EQ(count_of(again.take(), "WARNING"), 0u);
}

TEST(LimitsTest, ALevelRefusedForDepthCountsAgainstTheBudget) {
  // Levels 0 to 30 are evaluated (31 levels); level 31 is refused, and the refusals
  // count too: a budget of 31 runs out.
  const std::string text = nested("UC(", 31, "abc");
  for (const DWORD budget : {DWORD{31}, EXP_EVALUATION_BUDGET}) {
    EXP top{};
    top.unit_sdv = &tallytest::stub_sdv_unit;
    ExpRun run;
    run.budget = budget;
    ExpRun* const saved = exp_run;
    exp_run = &run;
    _EvaluateExpression<EXPB_SDV>(0, 0, &top, text.c_str(), text.c_str(), FALSE, TRUE, 0, 1, TOOBJ_UMD);
    exp_run = saved;
    EXPECT_GT(run.count, 31u);
    // With 31, the first refused level is the one past the budget.
    EXPECT_EQ(run.exhausted, budget == 31);
    EXPECT_EQ(run.too_deep, budget != 31);
  }
}

// A text that recurses without end (a function calling itself twice) is cut short by the
// budget. The object and text are reported once, then at most once a minute with the
// count of the repeats; and the object is held, not evaluated again, until something it
// depends on changes.
class LimitsRefusalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVar(WORD_NONE, "lim_f", "FN(lim_f)FN(lim_f)", 0xFFFFFFFF, TOOBJ_NULL);
    SetVar(WORD_NONE, "lim_n", "0", 0xFFFFFFFF, TOOBJ_NULL);
    now_ = 1000;
    exp_refusal_clock = [] { return now_; };
  }
  void TearDown() override {
    exp_refusal_clock = saved_clock_;
    exp_refusal_forget();
    destroy_variable(WORD_NONE, 2, "lim_f", nullptr);
    destroy_variable(WORD_NONE, 2, "lim_n", nullptr);
  }
  // Full evaluations so far: the text counts them in lim_n before it recurses.
  static std::string evaluations() {
    char value[32] = "";
    GetVar(WORD_NONE, "lim_n", value, sizeof value, 0xFFFFFFFF, TOOBJ_NULL);
    return value;
  }
  static inline DWORD now_ = 0;
  DWORD (*const saved_clock_)() = exp_refusal_clock;
};

TEST_F(LimitsRefusalTest, ReportedOnceThenOnceAMinuteWithTheRepeatsAndHeldUntilADependencyChanges) {
  const std::string text = "SV(lim_n,ADD(V(lim_n),1))<FN(lim_f)";
  BudgetScope budget(300);
  const struct {
    bool release;       // something the device depends on changed before the request
    DWORD advance_ms;   // the clock moves on before the request
    const char* count;  // full evaluations after it
    const char* report; // the report it gives (null: none)
  } steps[] = {
      {false, 0, "1", "budget exhausted, result cut short"},
      {false, 0, "1", nullptr},        // held: not evaluated again
      {false, 30000, "1", nullptr},    // still held
      {true, 0, "2", nullptr},         // evaluated again: a repeat within the minute
      {true, 20000, "3", nullptr},
      {false, 0, "3", nullptr},
      {true, 10000, "4", "result cut short (3 repeats)"},  // a minute on
      {true, 1000, "5", nullptr},
  };
  std::string first_result;
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].release) exp_refusal_release(TOOBJ_UMD, 42);
    now_ += steps[i].advance_ms;
    Stdout out;
    const auto r = eval_sdv(text, 42);
    const std::string printed = out.take();
    EXPECT_EQ(evaluations(), steps[i].count);
    if (i == 0) first_result = r.text;
    EXPECT_EQ(r.text, first_result);
    EXPECT_EQ(r.ret, static_cast<int>(r.text.size()) + 1);
    if (steps[i].report == nullptr) {
      EXPECT_EQ(count_of(printed, "WARNING"), 0u) << printed;
    } else {
      EXPECT_EQ(count_of(printed, "WARNING"), 1u) << printed;
      EXPECT_NE(printed.find(steps[i].report), std::string::npos) << printed;
      // The object and the first 60 characters of its text.
      EXPECT_NE(printed.find("_GetResultTextSdv(2a) <OBJ42> <" + text.substr(0, 60) + ">"), std::string::npos)
          << printed;
    }
  }
  ASSERT_FALSE(first_result.empty());
  EXPECT_EQ(first_result[0], '<');
  // A release of another object, or of another type of object, holds on.
  exp_refusal_release(TOOBJ_UMD, 43);
  exp_refusal_release(TOOBJ_ROC, 42);
  eval_sdv(text, 42);
  EXPECT_EQ(evaluations(), "5");
  // Another object with the same text, and the same object with another text, are
  // evaluated and reported as first refusals.
  for (const auto& [other_text, index] : {std::pair{text, SDVIDX{43}}, std::pair{text + " ", SDVIDX{42}}}) {
    Stdout out;
    eval_sdv(other_text, index);
    EXPECT_EQ(count_of(out.take(), "budget exhausted"), 1u);
  }
  EXPECT_EQ(evaluations(), "7");
  // The editor evaluates a held text all the same (its positions are wanted).
  tallytest::eval_edit(text, 42);
  EXPECT_EQ(evaluations(), "8");
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
}

TEST_F(LimitsRefusalTest, ADepthRefusalIsReportedOnceAndNotHeld) {
  const std::string text = "SV(lim_n,ADD(V(lim_n),1))" + nested("UC(", 31, "abc");
  for (int i = 1; i <= 3; ++i) {
    Stdout out;
    eval_roc(text, 7);
    EXPECT_EQ(count_of(out.take(), "EvaluateExp - too complex"), i == 1 ? 1u : 0u);
    EXPECT_EQ(evaluations(), std::to_string(i));  // evaluated every time
  }
}

// A check of a text before it is applied: a text the budget or the nesting limit cuts
// short is found, with the refusal's report every time; the variables it sets are its
// own (it reads them back, the store keeps none of them); the device's command-variable
// state is not touched; and the refusal bookkeeping keeps nothing: the device's own
// evaluations of that text or another run and are reported as before.
TEST_F(LimitsRefusalTest, ACheckFindsTextsCutShortAndKeepsNothingOfThem) {
  BudgetScope budget(300);
  struct Case {
    const char* what;
    std::string text;
    bool cut;
    const char* report;  // null: no WARNING
  };
  const Case cases[] = {
      {"a text that defines itself and recurses", "SV(chk_f,'FN(chk_f)FN(chk_f)')FN(chk_f)", true,
       "_GetResultTextEdit(2a) <OBJ42> <SV(chk_f,'FN(chk_f)FN(chk_f)')FN(chk_f)>: expression evaluation budget "
       "exhausted, result cut short"},
      {"two that call each other", "SV(chk_a,'FN(chk_b)FN(chk_b)x')SV(chk_b,'FN(chk_a)FN(chk_a)y')LEN(FN(chk_a))",
       true, "expression evaluation budget exhausted"},
      {"one too deep", nested("UC(", 31, "abc"), true, "EvaluateExp - too complex, result cut short"},
      {"thirty deep", nested("UC(", 30, "abc"), false, nullptr},
      {"a plain text that sets and reads a variable", "SV(chk_v,'7')'V='V(chk_v)V('*DE')", false, nullptr},
      {"unbalanced quotes and parentheses are text", "'abc XPT(( NOSUCH(", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 2; ++round) {
      tallytest::CmdvarRecording cmdvar;
      Stdout out;
      char why[256] = "stale";
      EXPECT_EQ(exp_check_text(c.text.c_str(), 42, &tallytest::stub_sdv_unit, why, sizeof why, __FILE__, __LINE__),
                c.cut ? TRUE : FALSE);
      const std::string printed = out.take();
      if (c.report) {
        EXPECT_EQ(count_of(printed, "WARNING"), 1u) << "round " << round << printed;
        EXPECT_NE(printed.find(c.report), std::string::npos) << printed;
        // The reason is the report's text, whole.
        EXPECT_NE(printed.find(why), std::string::npos) << why;
        EXPECT_EQ(std::string(why).rfind("_GetResultTextEdit(2a) <OBJ42> <", 0), 0u) << why;
        EXPECT_NE(std::string(why).find(c.report), std::string::npos) << why;
      } else {
        EXPECT_EQ(count_of(printed, "WARNING"), 0u) << printed;
        EXPECT_STREQ(why, "");
      }
      EXPECT_TRUE(tallytest::stub_recorder.take().empty()) << "no command-variable event";
    }
  }
  for (const char* name : {"chk_f", "chk_a", "chk_b", "chk_v"}) {
    char value[32] = "x";
    GetVar(WORD_NONE, name, value, sizeof value, 0xFFFFFFFF, TOOBJ_NULL);
    EXPECT_STREQ(value, "") << name << " was set in the store";
  }
  // Nothing held: the device evaluates a plain text, and the runaway text is evaluated
  // and reported as a first refusal of its own.
  EXPECT_EQ(eval_sdv("'D1 'UC(abc)", 42).text, "D1 ABC");
  {
    Stdout out;
    eval_sdv("SV(lim_n,ADD(V(lim_n),1))<FN(lim_f)", 42);
    EXPECT_EQ(count_of(out.take(), "_GetResultTextSdv(2a) <OBJ42>"), 1u);
  }
  EXPECT_EQ(evaluations(), "1");
  // An overlong text is not evaluated.
  EXPECT_FALSE(exp_check_text(std::string(300, 'a').c_str(), 42, &tallytest::stub_sdv_unit, nullptr, 0, __FILE__,
                              __LINE__));
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
}

TEST(LimitsTest, WorkAreaPoolExhaustedRefusesRgbUntilFreed) {
  FatalOff fatal_off;
  std::vector<EXP*> held;
  for (DWORD i = 0; i < EXP_WKSP_COUNT; ++i) held.push_back(exp_wksp_alloc());
  EXPECT_EQ(held.front(), exp_wksp_alloc() == nullptr ? held.front() : nullptr);
  {
    Stdout out;
    const auto r = eval_sdv("x RGB(1,2,3,4)y");
    EXPECT_EQ(r.text, "x ");  // nothing appended; the call's ')' ends the level
    EXPECT_GE(count_of(out.take(), "FATAL"), 1u);
  }
  for (EXP* e : held) exp_wksp_free(e);
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
  Stdout out;
  EXPECT_EQ(eval_sdv("RGB(1,2,3,4)").text, "RGB(67174915)");
  EXPECT_EQ(eval_sdv("POS(b,abc,1)").text, "2");
  EXPECT_EQ(count_of(out.take(), "FATAL"), 0u);
}

TEST(LimitsTest, WorkAreasAreTakenInRisingOrder) {
  // A fresh pool (every work area is free at rest; earlier cases may have left the
  // free stack in another order).
  ASSERT_EQ(expwksptop, EXP_WKSP_COUNT);
  exp_wksp_init();
  EXP* a = exp_wksp_alloc();
  EXP* b = exp_wksp_alloc();
  EXPECT_EQ(b, a + 1);
  exp_wksp_free(b);
  exp_wksp_free(a);
  EXPECT_EQ(exp_wksp_alloc(), a);
  exp_wksp_free(a);
}

// Work areas given back inside an evaluation are kept for that evaluation and go back
// to the pool when it ends, leaving the pool whole and in the order direct gives leave.
TEST(LimitsTest, EvaluationsLeaveThePoolWholeAndInOrder) {
  // The two work areas the pool would give next, whatever earlier work left it in.
  EXP* const first = exp_wksp_alloc();
  EXP* const second = exp_wksp_alloc();
  exp_wksp_free(second);
  exp_wksp_free(first);
  for (const char* text : {"AC(2)LIN(1)IF(EQ(ADD(1,2),3),'ON AIR',UC(off))AJ(5)", "RGB(1,2,3,4)HSB(1,2,3,4)",
                           "DO(3,IF(EQ(1,1),POS(b,abc,1)))"}) {
    eval_sdv(text);
    EXPECT_EQ(expwksptop, EXP_WKSP_COUNT) << text;
    EXP* a = exp_wksp_alloc();
    EXP* b = exp_wksp_alloc();
    EXPECT_EQ(a, first) << text;
    EXPECT_EQ(b, second) << text;
    exp_wksp_free(b);
    exp_wksp_free(a);
  }
}

TEST(LimitsTest, OverlongExpressionIsReportedAndStillEvaluated) {
  FatalOff fatal_off;
  Stdout out;
  const std::string expr = repeat("ab", 200);
  const auto r = eval_sdv(expr);
  EXPECT_EQ(r.text, expr.substr(0, 299));
  EXPECT_EQ(count_of(out.take(), "FATAL"), 1u);
}

TEST(LimitsTest, NormalizeTime) {
  const std::pair<long, long> cases[] = {{1, 5},     {4, 5},       {0, 0},       {6, 10},
                                         {5, 5},     {1275, 1275}, {1276, 1275}, {100000, 1275},
                                         {-10, -5}};
  for (const auto& [in, out] : cases) EXPECT_EQ(NormalizeTime(in), out) << in;
}

TEST(LimitsTest, OptionBitsReachLaterCallsOfTheLevel) {
  EXP top{};
  top.unit_sdv = &tallytest::stub_sdv_unit;
  const char* text = "OPT(MTLY,on)OPT(RENT,1)";
  _EvaluateExpression<EXPB_SDV>(0, 0, &top, text, text, FALSE, TRUE, 0, 1, TOOBJ_UMD);
  EXPECT_EQ(top.option, EXP_OPTION_MTLY | EXP_OPTION_RENT);
  const char* off = "OPT(MTLY,off)OPT(XX,on)OPT(RENT,maybe)";
  _EvaluateExpression<EXPB_SDV>(0, 0, &top, off, off, FALSE, TRUE, 0, 1, TOOBJ_UMD);
  EXPECT_EQ(top.option, EXP_OPTION_RENT);
}

}  // namespace

}  // namespace QMX_UNITY_ID
