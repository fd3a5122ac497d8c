// The tally expression language, one row per construct and edge case: expression ->
// exact result through the front ends with stub units. Unless a row names a build, the
// status-device, editor, output-control and button builds must all give its result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpi/gpi_hooks.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::eval_btn;
using tallytest::eval_edit;
using tallytest::eval_roc;
using tallytest::eval_sdv;

// Picks the front ends a row runs through. ALL runs four, SDV_ONLY the status device and the
// editor, ROC_ONLY the output control alone. The button build runs for ALL rows only, so
// restricting a row also drops its button check.
enum Builds { ALL, SDV_ONLY, ROC_ONLY };

// One row of the table. Members are filled by position in the braces, so a new member belongs at
// the end with a default, or each row has to change.
struct LanguageCase {
  // Becomes part of the test's name, so it has to be unique in the table and made of letters,
  // digits and underscores; googletest rejects other names when it registers the tests.
  const char* name;
  const char* expr;
  // A std::string rather than a literal because some rows compute it, as with repeat("abcd", 74) +
  // "abc". Its length also gives the return value the test expects.
  std::string expected;
  // The default lets a row leave the build out and still be checked in all four front ends.
  Builds builds = ALL;
};

// Joins n copies of s; n of 0 or less gives an empty string.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Builds "0,1,2" and so on up to "62", the bit numbers set in 9223372036854775807, which is 2^63 -
// 1. It is the expected text of the b2n_63_bits row.
std::string list_0_to_62() {
  std::string out;
  // The comma goes before each number except the first, so the list has no trailing comma.
  for (int i = 0; i <= 62; ++i) out += (i ? "," : "") + std::to_string(i);
  return out;
}

// Some results need arithmetic to follow. DIV(-6,2) divides as unsigned 64-bit:
// 18446744073709551610 / 2 is 9223372036854775805. EQ(5,1,05,5) gives 2 because 05 equals 5 as a
// number and is the second candidate. HSB(1,2,3,4) packs the fourth argument into the top byte:
// 0x04010203 is 67174915. N2B(0,1) takes offset 1 from bit 0 and wraps to bit 63, hence 2^63.
// DO(1,abcd) is cut at 74 * 4 + 3 = 299 characters.
const LanguageCase kCases[] = {
    // Grammar of the scan.
    {"plain_text", "Hello world", "Hello world"},
    {"comma_ends_level0", "Hello, world", "Hello"},
    {"single_quotes_keep_comma", "'a,b'", "a,b"},
    {"double_quotes_keep_single", "\"it's\"", "it's"},
    {"single_quotes_keep_double", "'say \"hi\"'", "say \"hi\""},
    {"quotes_hide_keywords", "'LEN(abc)'", "LEN(abc)"},
    {"unbalanced_quote_to_end", "ab'c,d)", "abc,d)"},
    {"len_simple", "LEN(abc)", "3"},
    {"len_space_ends_argument", "LEN(ab c)", "2"},
    {"surplus_paren_ends_level", "LEN(ab c)xyz", "2"},
    {"surplus_arguments_end_level", "LEN(a,b)xyz", "1"},
    {"len_quoted_space", "LEN('ab c')", "4"},
    {"eq_leading_space_argument", "EQ(a, a)", "0"},
    {"group_concatenates", "(x y)z", "xyz"},
    {"group_quoted", "(a b 'c d')", "abc d"},
    {"group_empty", "a()b", "ab"},
    {"unterminated_call", "LEN(abc", "3"},
    {"unmatched_paren_ends", "x)y", "x"},
    {"empty_expression", "", ""},
    {"keyword_mid_text", "xAC(1)y", "xAC(1)y"},
    {"keyword_after_non_keyword", "ABAC(2)", "ABAC(2)"},
    {"keyword_lower_case", "ac(2)", "AC(2)"},
    {"keyword_space_before_paren", "Ac (2)", "AC(2)"},
    {"keyword_without_paren", "AC", "AC"},
    {"keyword_space_no_paren", "AC 2", "AC 2"},
    {"keyword_then_quote", "AC'2'", "AC2"},
    {"keyword_longer_name", "ACX(1)", "ACX1"},
    {"nested_calls", "LEN(UC(abcd))", "4"},
    {"quote_after_argument_is_text", "LEN(a,'b')", "1b"},
    // Arithmetic, logic and comparison.
    {"add", "ADD(2,3)", "5"},
    {"sub_negative", "SUB(2,3)", "-1"},
    {"mul_negative", "MUL(4,-2)", "-8"},
    {"div", "DIV(7,2)", "3"},
    {"div_zero", "DIV(7,0)", "0"},
    {"mod_zero", "MOD(7,0)", "7"},
    {"mod", "MOD(7,3)", "1"},
    {"div_unsigned", "DIV(-6,2)", "9223372036854775805"},
    {"bn", "BN(0)", "18446744073709551615"},
    {"ba", "BA(12,10)", "8"},
    {"bo", "BO(12,10)", "14"},
    {"bx", "BX(12,10)", "6"},
    {"not_text", "NOT(abc)", "1"},
    {"and_text", "AND(1,x)", "0"},
    {"or", "OR(0,0)", "0"},
    {"xor", "XOR(5,0)", "1"},
    {"lt_numbers", "LT(10,9)", "0"},
    {"lt_texts", "LT(10,9a)", "1"},
    {"lt_sign_is_text", "LT(-1,0)", "1"},
    {"le", "LE(3,2)", "0"},
    {"gt_texts", "GT(b,a)", "1"},
    {"ge_equal", "GE(2,2)", "1"},
    {"add_beyond_32_bits", "ADD(4294967296,1)", "4294967297"},
    {"add_saturates", "ADD(99999999999999999999,0)", "9223372036854775807"},
    // EQ, VAL, LEN, POS, SS, TR, TL, UC, LC.
    {"eq_numeric", "EQ(5,1,05,5)", "2"},
    {"eq_text", "EQ(b,a,b,b)", "2"},
    {"eq_alone", "EQ(x)", "0"},
    {"val", "VAL(A)", "65"},
    {"val_empty", "VAL()", "0"},
    {"pos", "POS(b,abcb,1)", "2"},
    {"pos_from_3", "POS(b,abcb,3)", "4"},
    {"pos_zero_start", "POS(b,abcb,0)", ""},
    {"pos_mismatch", "POS(a,aab,-1)", "3"},
    {"pos_past_end", "POS(xyz,abxy,1)", "0"},
    {"ss", "SS(abcdef,2,3)", "bcd"},
    {"ss_start_below_1", "SS(abc,0,2)", "ab"},
    {"ss_missing_count", "SS(abc,2)", ""},
    {"tr", "TR('ab  ')", "ab"},
    {"tl", "TL('  ab')", "ab"},
    {"uc", "UC(aB1)", "AB1"},
    {"lc", "LC(aB1)", "ab1"},
    // IF, ON, DO.
    {"if_true", "IF(1,yes,no)", "yes"},
    {"if_text_false", "IF(abc,yes,no)", "no"},
    {"if_missing_else", "IF(0,yes)", ""},
    {"if_nested", "IF(EQ(ADD(1,2),3),'ON AIR',UC(off))", "ON AIR"},
    {"on", "ON(1,a,b,c)", "b"},
    {"on_text_selector", "ON(x,a,b)", ""},
    {"on_out_of_range", "ON(5,a,b)", ""},
    {"do_false", "DO(0,x)", ""},
    {"do_hundred_passes", "DO(1,x)", repeat("x", 100)},
    {"do_cut_at_299", "DO(1,abcd)", repeat("abcd", 74) + "abc"},
    // Display codes.
    {"lin", "LIN(3)", "LIN(3)"},
    {"lin_too_big", "LIN(32)", ""},
    {"lin_negative", "LIN(-1)", ""},
    {"dur_1", "DUR(1)", "DUR(1)"},
    {"dur_6", "DUR(6)", "DUR(2)"},
    {"dur_0", "DUR(0)", "DUR(0)"},
    {"dur_5000", "DUR(5000)", "DUR(255)"},
    {"dur_negative", "DUR(-10)", ""},
    {"ac_number", "AC(2)", "AC(2)"},
    {"ac_colour_on_output_control", "AC(RED)", "AC(0)", ROC_ONLY},
    {"aj", "AJ(10)", "AJ(10)"},
    {"aj_too_big", "AJ(11)", ""},
    {"aj_negative", "AJ(-1)", ""},
    {"af", "AF(16)", "AF(16)"},
    {"af_minus", "AF(-3)", "AF(-3)"},
    // A number beyond the 64-bit range saturates; its magnitude is written modulo 2^32.
    {"af_minus_saturated", "AF(-99999999999999999999)", "AF(-0)"},
    {"af_too_big", "AF(256)", ""},
    {"ag", "AG(1)", "AG(1)"},
    {"ag_zero", "AG(0)", ""},
    {"ag_two", "AG(2)", ""},
    {"ch", "CH(69)", "CH(69)"},
    {"ch_70", "CH(70)", ""},
    {"ch_0", "CH(0)", ""},
    {"gc", "GC(5)", "GC(4)"},
    {"display_expression", "AC(2)LIN(1)IF(EQ(ADD(1,2),3),'ON AIR',UC(off))AJ(5)", "AC(2)LIN(1)ON AIRAJ(5)"},
    // Conversion, colour and option keywords.
    {"chr", "CHR(65)", "A"},
    {"chr_modulo", "CHR(321)", "A"},
    {"chr_zero", "CHR(0)", ""},
    {"chr_256", "CHR(256)", ""},
    {"chr_text", "CHR(x)", ""},
    {"chr_trailing", "CHR(65x)", "A"},
    {"b2n", "B2N(5,0)", "0,2"},
    {"b2n_offset", "B2N(5,1)", "1,3"},
    {"b2n_no_offset", "B2N(5)", "0,2"},
    {"b2n_negative", "B2N(-5,0)", ""},
    {"b2n_text_offset", "B2N(5,x)", ""},
    {"b2n_zero", "B2N(0,0)", ""},
    {"b2n_bit_32", "B2N(4294967296,0)", "32"},
    {"b2n_63_bits", "B2N(9223372036854775807,0)", list_0_to_62()},
    {"n2b", "N2B('0 2',0)", "5"},
    {"n2b_offset", "N2B('1,3',1)", "5"},
    {"n2b_ignores_64", "N2B('70 5',0)", "32"},
    {"n2b_wraps", "N2B(0,1)", "9223372036854775808"},
    {"n2b_text_offset", "N2B(1,x)", ""},
    {"n2b_space_ends_list", "N2B(0 2,0)", ""},
    {"rgb", "RGB(255,0,0)", "RGB(16711680)"},
    {"hsb", "HSB(1,2,3,4)", "HSB(67174915)"},
    {"opt_appends_nothing", "a OPT(MTLY,on)b", "a b"},
    {"hex", "HEX(ff)", "255"},
    {"h2d", "H2D(1A)", "26"},
    {"hex_bad_digit", "HEX(1G)", "0"},
    {"hex_full", "HEX(FFFFFFFFFFFFFFFF)", "18446744073709551615"},
    {"hex_empty", "HEX()", "0"},
    {"d2h", "D2H(255)", "ff"},
    {"d2h_negative", "D2H(-1)", "ffffffffffffffff"},
    {"d2h_text", "D2H(x)", "0"},
    // Variable, name and time keywords (the stub units have no static variable table).
    {"v_missing", "V(kwlang_none)", ""},
    {"sv_then_v_global", "SV(kwlang_g,7)V(kwlang_g)", "7"},
    {"sv_then_v_auto", "SV(!t,5)V(!t)", "5"},
    {"auto_variable_ends_with_evaluation", "V(!t)", ""},
    {"sv_third_argument_ends_level", "SV(kwlang_h,b,c)x", ""},
    {"name_id_us", "NAME()ID()US()", "OBJ1116"},
    {"tick", "aTICK()b", "ab"},
    {"time_digits", "LEN(TIME())", "8"},
    {"date_digits", "LEN(DATE())", "9"},
    {"fn", "SV(kwlang_f,'LEN(abc)')FN(kwlang_f)", "3"},
    {"fn_missing", "aFN(kwlang_none)b", "ab"},
    {"spm", "aSPM(1,2,3)b", "ab"},
    {"at_discards_and_ends_level", "aAT(CLOCK1)b", "a"},
    {"at_empty", "aAT()b", "ab"},
    {"sp", "aSP(1)b", "a"},
    {"setx_without_trigger", "SETX(kwlang::1,1,0,0,1,1,3)x", "x"},
    {"setx_unknown_router", "SETX(kwlang_none::1,1,0,1,1,1,3)x", "x"},
    {"setx_refused_input_ends_level", "SETX(kwlang_none::1,1,0,1,1,1,3,4)x", ""},
    {"seti_without_trigger", "SETI(kwlang_sig,r::1,1,0,d::5)x", "x"},
    // GPI input, alarm and port-status keywords (GPI stand-in without answers, no
    // alarm reader, no registered port).
    {"iv", "IV(12)", "0"},
    {"iv_text_is_hst", "IV(abc)", "abc"},
    {"ivt", "IVT(5)", "0"},
    {"ivc", "IVC(8,4,1,0,1)", "0"},
    {"ivc_text_channel", "aIVC(x)b", "ab"},
    {"ivr", "aIVR()b", "ab"},
    {"igm", "aIGM(0,4,1)b", "ab"},
    {"igs_auto_variable", "aIGS(0,8,1,1,,0,!s)b", "ab"},
    {"gpv_gpm_ic", "GPV(1)GPM(2)IC(3)x", "x"},
    {"alx", "aALX(a,b,c,d,e,f,g,h,i)b", "ab"},
    {"aln", "aALN(a,b,c,d,e)b", "ab"},
    {"alc", "aALC(1)b", "a"},
    {"hst_plain", "HST(abc)", "abc"},
    {"hst_unregistered_port", "HST(p:COM3)", "0"},
    {"hst_unknown_device", "HST(d:kwlang::1,0,1,d)", "d:kwlang::1"},
    {"cf", "aCF(1,2,3)b", "ab"},
};

// An empty fixture that only carries the row. TEST_P suites are registered under the instantiation
// prefix, here Rows/LanguageTest, so the plain TEST cases that also use the name LanguageTest form
// a separate suite and do not clash with it.
class LanguageTest : public ::testing::TestWithParam<LanguageCase> {};

// Runs one row through each front end its builds value allows. The checks are EXPECTs, so a
// mismatch in one front end still lets the others report, and the label in each text message tells
// which one differed.
TEST_P(LanguageTest, ExactResult) {
  const LanguageCase& c = GetParam();
  // The rows check results only: the GPI layer registers no reader (the untagged
  // index 1 names no status device).
  gpi_hooks = gpi_hooks_default;
  // The front ends return the text length plus one: "Hello" gives 6 and an empty result gives 1,
  // not 0.
  const int expected_ret = static_cast<int>(c.expected.size()) + 1;
  // The status device and the editor are checked as a pair. A ROC_ONLY row such as AC(RED) skips
  // both, since its AC(0) is claimed for the output control only.
  if (c.builds != ROC_ONLY) {
    const auto sdv = eval_sdv(c.expr);
    EXPECT_EQ(sdv.text, c.expected) << "status device: " << c.expr;
    EXPECT_EQ(sdv.ret, expected_ret);
    const auto edit = eval_edit(c.expr);
    EXPECT_EQ(edit.text, c.expected) << "editor: " << c.expr;
    EXPECT_EQ(edit.ret, expected_ret);
  }
  if (c.builds != SDV_ONLY) {
    const auto roc = eval_roc(c.expr);
    EXPECT_EQ(roc.text, c.expected) << "output control: " << c.expr;
    EXPECT_EQ(roc.ret, expected_ret);
  }
  // Only the text is compared for the button build; its return value is not checked here.
  if (c.builds == ALL) {
    const auto btn = eval_btn(c.expr);
    EXPECT_EQ(btn.text, c.expected) << "button: " << c.expr;
  }
}

// The lambda replaces googletest's numeric suffix with the row's name, so a failing row can be
// found and filtered by name, for example Rows/LanguageTest.ExactResult/div_zero.
INSTANTIATE_TEST_SUITE_P(Rows, LanguageTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LanguageCase>& info) { return info.param.name; });

// ---- Source positions of the editor build ----

struct PositionCase {
  const char* name;
  const char* expr;
  const char* expected;
  // Entries are 0-based offsets into expr, so the list is one longer than expected. Characters
  // produced by a keyword rather than copied from the text share the offset where the keyword
  // starts.
  std::vector<WORD> positions;  // one per result character, then the end entry
};

// In ab'cd'LEN(xy) the quotes at 2 and 5 produce nothing, so c and d map to 3 and 4; the 2 that
// LEN gives maps to 6, where LEN starts, and the end entry is 13, the length. In ab,cd the end
// entry is 3, just after the comma that ended the evaluation, not the length 5.
const PositionCase kPositionCases[] = {
    {"quotes_and_keyword", "ab'cd'LEN(xy)", "abcd2", {0, 1, 3, 4, 6, 13}},
    {"quoted_upper", "AB'CD'", "ABCD", {0, 1, 3, 4, 6}},
    {"keyword_position", "xAC(1)y", "xAC(1)y", {0, 1, 1, 1, 1, 1, 6, 7}},
    {"group_elements", "(x y)z", "xyz", {1, 3, 5, 6}},
    {"if_chosen_argument", "IF(1,xy,z)", "xy", {5, 6, 10}},
    {"if_else_argument", "IF(0,xy,zw)", "zw", {8, 9, 11}},
    {"ss_skipped", "SS(abcdef,2,3)", "bcd", {4, 5, 6, 14}},
    {"tl_spaces_removed", "TL('  ab')", "ab", {5, 6, 10}},
    {"uc_consecutive", "UC(ab)", "AB", {3, 4, 6}},
    {"comma_end_entry", "ab,cd", "ab", {0, 1, 3}},
};

class PositionTest : public ::testing::TestWithParam<PositionCase> {};

// Uses the editor front end alone, the one whose positions these tests read. Comparing whole
// vectors also checks their length, so a missing or surplus end entry fails the row.
TEST_P(PositionTest, EditorPositions) {
  const PositionCase& c = GetParam();
  const auto r = eval_edit(c.expr);
  EXPECT_EQ(r.text, c.expected);
  EXPECT_EQ(r.positions, c.positions);
}

INSTANTIATE_TEST_SUITE_P(Rows, PositionTest, ::testing::ValuesIn(kPositionCases),
                         [](const ::testing::TestParamInfo<PositionCase>& info) { return info.param.name; });

TEST(LanguageTest, DoBodyPositionsRepeatFromTheBodyStart) {
  const auto r = eval_edit("DO(1,ab)");
  ASSERT_EQ(r.text, repeat("ab", 100));
  // In DO(1,ab) the body characters a and b stand at offsets 5 and 6. Each of the 100 passes maps
  // back to them, so even result indexes give 5 and odd ones 6.
  for (size_t i = 0; i < r.text.size(); ++i) ASSERT_EQ(r.positions[i], i % 2 == 0 ? 5 : 6) << i;
  // The end entry does not follow the repeats: it is 8, just past the closing parenthesis.
  EXPECT_EQ(r.positions.back(), 8);
}

TEST(LanguageTest, PositionsStayWithinTheArgumentTheyCameFrom) {
  // A result longer than its argument's text keeps its last positions on the
  // argument's last character instead of running past the expression.
  const auto r = eval_edit("IF(1,DO(1,x))");
  ASSERT_EQ(r.text, repeat("x", 100));
  // The chosen argument DO(1,x) fills offsets 5 to 11, seven characters. The first seven results
  // therefore count up from 5 to 11, and the other 93 stay on 11, its closing parenthesis.
  for (size_t i = 0; i < r.text.size(); ++i) ASSERT_EQ(r.positions[i], i < 7 ? 5 + i : 11) << i;
  EXPECT_EQ(r.positions.back(), 13);
  for (const char* expr : {"UC(DO(1,abc))", "ON(0,DO(1,ab))", "DO(1,DO(1,x))", "SS(DO(1,xy),3,50)"}) {
    const auto e = eval_edit(expr);
    // The bound is inclusive because the end entry may equal the parsed length. Only the bound is
    // checked for these expressions, not the exact positions.
    for (WORD p : e.positions) EXPECT_LE(p, e.parsed) << expr;
  }
}

// ---- What the front ends report ----

TEST(FrontEndTest, EmptyExpressionReturnsOne) {
  EXPECT_EQ(eval_sdv("").ret, 1);
  // The braces make a list with one element of value 0, not an empty list: even an empty
  // expression has its end entry.
  EXPECT_EQ(eval_edit("").positions, std::vector<WORD>{0});
  EXPECT_EQ(eval_roc("").ret, 1);
  EXPECT_EQ(eval_btn("").ret, 1);
}

// A comma that ends the expression is counted as parsed, an unmatched parenthesis is not: "Hello,
// world" stops at 6, past the comma, but "x)y" stops at 1, on the parenthesis. In "LEN(ab c)xyz"
// the space has already ended the argument, so the parenthesis at offset 8 is surplus and parsing
// stops on it.
TEST(FrontEndTest, ParsedStopsWhereTheExpressionEnded) {
  struct {
    const char* expr;
    WORD parsed;
  } const cases[] = {{"Hello, world", 6}, {"x)y", 1}, {"LEN(ab c)xyz", 8}, {"'a,b'", 5}, {"LEN(abc", 7}};
  for (const auto& c : cases) {
    EXPECT_EQ(eval_sdv(c.expr).parsed, c.parsed) << c.expr;
    EXPECT_EQ(eval_edit(c.expr).parsed, c.parsed) << c.expr;
  }
}

TEST(FrontEndTest, CmdvarEventsBracketEachEvaluation) {
  {
    // Recording covers just this block, while the events are taken after it closes, so they have
    // to outlive this object.
    tallytest::CmdvarRecording recording;
    // Each front end gets its own index, 5 to 8, so a missing or misplaced event shows which call
    // it belongs to.
    eval_sdv("LEN(abc)", 5);
    eval_edit("x", 6);
    eval_roc("y", 7);
    eval_btn("z", 8);
  }
  // Each pair holds the index passed to the call and an event number: 0 when the evaluation
  // begins, 3 when it ends. Comparing the whole list also fixes the order and rules out extra
  // events in between.
  const std::vector<std::pair<DWORD, WORD>> expected = {{5, 0}, {5, 3}, {6, 0}, {6, 3},
                                                        {7, 0}, {7, 3}, {8, 0}, {8, 3}};
  EXPECT_EQ(tallytest::stub_recorder.take(), expected);
}

}  // namespace

}  // namespace QMX_UNITY_ID
