// Limits of the evaluator: nesting depth, result length, the evaluation budget of one
// front-end call, the work-area pool and overlong expressions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally/exp_internal.h"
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
