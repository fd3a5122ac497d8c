// Keyword table and code tree: every keyword is found with its own code, and what a
// keyword call is (a keyword name followed, after any spaces, by '(').
#include <gtest/gtest.h>

#include <string>

#include "tally/codetree.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

TEST(CodeTreeTest, EveryKeywordFindsItsOwnCode) {
  for (WORD code = 0; code < EXP_CODE_COUNT; ++code) {
    ASSERT_NE(pszCodes[code], nullptr);
    const std::string call = std::string(pszCodes[code]) + "(1)";
    WORD found = 0;
    EXPECT_EQ(GetCode(call.c_str(), &found), static_cast<int>(strlen(pszCodes[code])) + 1) << call;
    EXPECT_EQ(found, code) << call;
  }
  EXPECT_EQ(pszCodes[EXP_CODE_COUNT], nullptr);
}

TEST(CodeTreeTest, TableSpellsRgbAndHsbAgainstTheirEnumerators) {
  EXPECT_STREQ(pszCodes[90], "RGB");
  EXPECT_STREQ(pszCodes[91], "HSB");
  EXPECT_EQ(EC_HSB, 90);
  EXPECT_EQ(EC_RGB, 91);
  EXPECT_EQ(EC_LIN, 0);
  EXPECT_EQ(EC_SETI, 97);
  EXPECT_EQ(expc_cfg.numchar, 43);
}

struct CallCase {
  const char* text;
  WORD code;
  int taken;
};

const CallCase kCalls[] = {
    {"ac(2)", EC_AC, 3},
    {"Ac (2)", EC_AC, 4},
    {"AC  (2)", EC_AC, 5},
    {"AC", EXP_CODE_NONE, 0},
    {"AC 2", EXP_CODE_NONE, 0},
    {"AC'2'", EXP_CODE_NONE, 0},
    {"ACX(1)", EXP_CODE_NONE, 0},
    {"SX(1)", EXP_CODE_NONE, 0},
    {"S(1)", EC_S, 2},
    {"SRC(1)", EC_SRC, 4},
    {"SETI(1)", EC_SETI, 5},
    {"sp (x)", EC_SP, 4},
    {"_(1)", EXP_CODE_NONE, 0},
    {"[(1)", EXP_CODE_NONE, 0},
    {"ABAC(2)", EXP_CODE_NONE, 0},
    {"BAC(2)", EXP_CODE_NONE, 0},
    {"", EXP_CODE_NONE, 0},
    {"LINE(1)", EXP_CODE_NONE, 0},
    {"X(1)", EXP_CODE_NONE, 0},
};

class CallTest : public ::testing::TestWithParam<CallCase> {};

TEST_P(CallTest, RecognisesKeywordCalls) {
  const CallCase& c = GetParam();
  WORD code = 0;
  EXPECT_EQ(GetCode(c.text, &code), c.taken) << c.text;
  EXPECT_EQ(code, c.code) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Rows, CallTest, ::testing::ValuesIn(kCalls));

TEST(CodeTreeTest, FindCodeCountsFromTheGivenDepth) {
  int count = 10;
  EXPECT_EQ(find_code(&expc_cfg, code_tree, "AC(2)", &count, 0), EC_AC);
  EXPECT_EQ(count, 13);  // added to what was there
  count = 0;
  EXPECT_EQ(find_code(&expc_cfg, code_tree, "AC(2)", &count, EXP_CODETREE_DEPTH), EXP_CODE_NONE);
  EXPECT_EQ(get_codetree_index(&expc_cfg, 'A'), 17);
}

TEST(CodeTreeTest, BuildingATreeOfAnotherTable) {
  // The same builder serves other keyword tables (a driver keeps colour names so).
  static const char* const names[] = {"RED", "REDX", "GREEN", nullptr};
  static CODETREE tree[EXP_CODETREE_WIDTH];  // its deeper arrays are kept, as the real tree's
  EXPECT_EQ(make_codetree(&expc_cfg, tree, names, "", 0), 3);
  int count = 0;
  EXPECT_EQ(find_code(&expc_cfg, tree, "redx (", &count, 0), 1);
  EXPECT_EQ(count, 6);
  count = 0;
  EXPECT_EQ(find_code(&expc_cfg, tree, "RED(", &count, 0), 0);
  count = 0;
  EXPECT_EQ(find_code(&expc_cfg, tree, "GRE(", &count, 0), EXP_CODE_NONE);
}

}  // namespace

}  // namespace QMX_UNITY_ID
