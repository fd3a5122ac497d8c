// Variable, name and time keywords: V and SV over the variable classes, command
// variables reported to the unit, the timer variable, NAME/ID/US, TIME and DATE from a
// fixed clock, FN, and the dependencies V and FN register for the evaluated object.
#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "memory/nametbl.h"
#include "platform/sysport.h"
#include "tally/tvar.h"
#include "tally/variable.h"
#include "tally_queue_support.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::eval_sdv;

// A status-device unit whose object has a static variable table of its own. Its
// command-variable events are recorded with the value "*DE" holds when each arrives;
// a read event first writes "fresh" into DE, as a unit refreshing its command variable
// before it is read would.
HASH_HDL g_table = WORD_NONE;
struct CmdvarSeen {
  WORD event;
  std::string de;
};
std::vector<CmdvarSeen> g_cmdvar;

std::string static_value(const char* name) {
  char value[EXP_TEXT_SIZE];
  get_variable(g_table, 0, name, value, sizeof value);
  return value;
}

const UNIT_SDV table_unit = {
    .type = EXP_STATDEV,
    .get_name = [](char* n, WORD s, SDVIDX i) { return tallystub::stub_name(n, s, i); },
    .get_size = [](SDVIDX) -> WORD { return 16; },
    .get_id = [](SDVIDX) -> WORD { return 7; },
    .get_model = [](SDVIDX) -> int { return SD_RDU_3COLOUR; },
    .get_pport = [](SDVIDX) -> WORD { return 2; },
    .get_port_idx = [](SDVIDX) -> WORD { return 3; },
    .get_variable_handle = [](SDVIDX) -> HASH_HDL { return g_table; },
    .clock_assignment_setup = [](SDVIDX) {},
    .clock_assignment_check = [](SDVIDX) {},
    .cmdvar_event =
        [](SDVIDX, WORD event) {
          if (event == EXP_CMDVAR_READ || event == EXP_CMDVAR_WRITE) g_cmdvar.push_back({event, static_value("DE")});
          if (event == EXP_CMDVAR_READ) set_variable(g_table, 0, "DE", "fresh");
        },
};

// A unit whose object has no name.
const UNIT_SDV nameless_unit = [] {
  UNIT_SDV u = tallystub::stub_sdv_unit;
  u.get_name = [](char* n, WORD, SDVIDX) -> WORD {
    n[0] = '\0';
    return 0;
  };
  return u;
}();

std::string eval_with(const UNIT_SDV* unit, const std::string& expr, SDVIDX index = 4) {
  char out[EXP_TEXT_SIZE];
  _GetResultTextSdv(out, expr.c_str(), index, unit, nullptr, FALSE, TRUE, TOOBJ_UMD, __FILE__, __LINE__);
  return out;
}

class KwVariableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_table = hash_vas_setup();
    ASSERT_NE(g_table, WORD_NONE);
    g_cmdvar.clear();
  }
  void TearDown() override {
    destroy_variables_in_namespace(g_table, 0);
    hash_vas_remove(g_table);
    g_table = WORD_NONE;
  }
};

TEST_F(KwVariableTest, CommandVariableReadIsReportedBeforeTheRead) {
  set_variable(g_table, 0, "DE", "stale");
  EXPECT_EQ(eval_with(&table_unit, "V(*DE)"), "fresh");
  ASSERT_EQ(g_cmdvar.size(), 1u);
  EXPECT_EQ(g_cmdvar[0].event, EXP_CMDVAR_READ);
  // Any case of the name is the command variable.
  g_cmdvar.clear();
  eval_with(&table_unit, "V(*de)");
  ASSERT_EQ(g_cmdvar.size(), 1u);
  EXPECT_EQ(g_cmdvar[0].event, EXP_CMDVAR_READ);
}

TEST_F(KwVariableTest, CommandVariableWriteIsReportedBeforeTheSet) {
  set_variable(g_table, 0, "DE", "old");
  EXPECT_EQ(eval_with(&table_unit, "SV(*DE,new)"), "");
  ASSERT_EQ(g_cmdvar.size(), 1u);
  EXPECT_EQ(g_cmdvar[0].event, EXP_CMDVAR_WRITE);
  EXPECT_EQ(g_cmdvar[0].de, "old");  // the unit heard of the write before it happened
  EXPECT_EQ(static_value("DE"), "new");
  // Other static names are not command variables.
  g_cmdvar.clear();
  eval_with(&table_unit, "SV(*mode,x)V(*mode)");
  EXPECT_TRUE(g_cmdvar.empty());
}

TEST_F(KwVariableTest, ClassesOfNames) {
  struct Case {
    const char* expr;
    const char* expected;
  } const cases[] = {
      {"SV(*kwa,st)V(*kwa)", "st"},           // static variable of the object
      {"SV(kwv_global,gl)V(kwv_global)", "gl"},  // global variable
      {"V(kwv_missing)", ""},                 // a missing variable reads as empty
      {"SV(!a,5)V(!a)", "5"},                 // auto variable within one evaluation
      {"V(!a)", ""},                          // ... gone in the next one
  };
  for (const Case& c : cases) EXPECT_EQ(eval_with(&table_unit, c.expr), c.expected) << c.expr;
  EXPECT_EQ(static_value("kwa"), "st");
  char value[16];
  get_variable(WORD_NONE, 2, "kwv_global", value, sizeof value);
  EXPECT_STREQ(value, "gl");
}

TEST_F(KwVariableTest, SvWithAThirdArgumentSetsNothingAndEndsItsLevel) {
  EXPECT_EQ(eval_with(&table_unit, "aSV(*kw3,b,c)tail"), "a");
  EXPECT_EQ(static_value("kw3"), "");
  // Spaces before the closing parenthesis still set.
  EXPECT_EQ(eval_with(&table_unit, "SV(*kw3,b )x"), "x");
  EXPECT_EQ(static_value("kw3"), "b");
}

TEST_F(KwVariableTest, TimerVariableStartsOnNumbersAndStoresOtherText) {
  const WORD running = tvar_running_count();
  EXPECT_EQ(eval_with(&table_unit, "SV(*t,abc)V(*T)"), "abc");
  EXPECT_EQ(tvar_running_count(), running);  // text is kept, no countdown
  EXPECT_EQ(eval_with(&table_unit, "SV(*T,300)V(*T)"), "300");
  EXPECT_EQ(tvar_running_count(), running + 1);
  // The countdown belongs to the object's table: gone with it.
  destroy_variables_in_namespace(g_table, 0);
  EXPECT_EQ(tvar_running_count(), running);
}

TEST_F(KwVariableTest, NameIdAndSizeOfTheObject) {
  EXPECT_EQ(eval_with(&table_unit, "NAME()/ID()/US()", 12), "OBJ12/7/16");
  EXPECT_EQ(eval_with(&nameless_unit, "[NAME()ID()US()]"), "[]");
  EXPECT_EQ(eval_sdv("aTICK()b").text, "ab");
}

// The clock seam answers one fixed local time for the life of the object.
class FixedClock {
 public:
  FixedClock(int year, int month, int day, int hour, int minute, int second, int usec) : saved_(sysport_clock) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    now_.tv_sec = mktime(&t);
    now_.tv_usec = usec;
    sysport_clock.get = [](struct timeval* tv) {
      *tv = now_;
      return 0;
    };
    sysport_clock.set = [](const struct timeval*) { return -1; };
  }
  ~FixedClock() { sysport_clock = saved_; }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

 private:
  SYSPORT_CLOCK_OPS saved_;
  static inline struct timeval now_ {};
};

TEST(KwTimeTest, TimeAndDateFromTheClock) {
  {
    FixedClock clock(2026, 1, 7, 9, 5, 3, 270000);
    EXPECT_EQ(eval_sdv("TIME()").text, "09050327");
    EXPECT_EQ(eval_sdv("DATE()").text, "202601073");  // a Wednesday
  }
  {
    FixedClock clock(2025, 12, 28, 23, 59, 59, 999999);
    EXPECT_EQ(tallytest::eval_roc("TIME() DATE()").text, "23595999 202512280");  // a Sunday
  }
}

TEST(KwFnTest, FnEvaluatesTheVariablesText) {
  SetVar(WORD_NONE, "kwfn_f", "UC(V(kwfn_g))-LEN(abc)", 0xFFFFFFFF, TOOBJ_NULL);
  SetVar(WORD_NONE, "kwfn_g", "ab", 0xFFFFFFFF, TOOBJ_NULL);
  EXPECT_EQ(eval_sdv("<FN(kwfn_f)>").text, "<AB-3>");
  EXPECT_EQ(eval_sdv("<FN(kwfn_none)>").text, "<>");
  // The characters FN appends point at the keyword in the editor.
  const auto edit = tallytest::eval_edit("xFN(kwfn_g)");
  EXPECT_EQ(edit.text, "xab");
  EXPECT_EQ(edit.positions, (std::vector<WORD>{0, 1, 1, 11}));
}

TEST(KwFnTest, SelfCallingFunctionEndsWithinTheBudget) {
  SetVar(WORD_NONE, "kwfn_rec", "FN(kwfn_rec)FN(kwfn_rec)", 0xFFFFFFFF, TOOBJ_NULL);
  const DWORD saved = exp_evaluation_budget;
  exp_evaluation_budget = 500;
  std::string out;
  {
    tallytest::Stdout capture;
    eval_sdv("FN(kwfn_rec)x");
    out = capture.take();
  }
  exp_evaluation_budget = saved;
  EXPECT_EQ(tallytest::count_of(out, "WARNING"), 1u) << out;
  EXPECT_NE(out.find("budget exhausted"), std::string::npos) << out;
  // Every work area is back, and the next evaluation runs as usual.
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
  EXPECT_EQ(eval_sdv("LEN(abc)").text, "3");
}

// ---- SV in an evaluation the budget cuts short ----

// An SV whose value (or the rest of its call) the budget cut short sets nothing, so
// that a cut-short evaluation leaves no state behind that a complete one would not:
// the status-device and editor front ends, called one after the other on the same
// text, in either order, give the same result and leave the variable the same.
struct CutShortCase {
  const char* label;
  std::string expr;
  const char* variable;     // the global variable the text's SV names
  const char* before;       // its text before each evaluation (null: it does not exist)
  DWORD cut_budget;         // a budget that ends the evaluation inside the SV's value
  std::string full_text;    // the result of the complete evaluation
  std::string full_value;   // the variable after the complete evaluation
  std::string cut_value;    // the variable after the cut-short evaluation
};

void PrintTo(const CutShortCase& c, std::ostream* os) { *os << c.label; }

std::string times(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kHundredD = times("D", 100);

const std::vector<CutShortCase> kCutShortCases = {
    // The value's DO call is never closed by its own ')' (it closes the inner DO), so
    // the SV call runs to the end of the text and sets nothing; FN of the empty name
    // reads nothing; every pass appends "D".
    {"found_unbalanced", "DO(1,DFN(SV(,DO(1,x\316)\327", "", nullptr, 5000, kHundredD, "", ""},
    {"named_unbalanced", "DO(1,DFN(SV(kwcut,DO(1,xy)z", "kwcut", "old", 5000, kHundredD, "old", "old"},
    {"no_trailing_text", "DO(1,DFN(SV(kwcut,DO(1,x)", "kwcut", "old", 5000, kHundredD, "old", "old"},
    {"fn_without_text", "DO(1,FN(SV(kwcut,DO(1,x\316)\327", "kwcut", "old", 5000, "", "old", "old"},
    // Balanced: every complete pass sets the full value; the pass the budget cuts
    // short sets nothing, so the value of the last complete pass stays.
    {"balanced", "DO(1,DFN(SV(kwcut,DO(1,xy))))", "kwcut", "old", 5000, kHundredD, times("xy", 100),
     times("xy", 100)},
    // The value itself cut short at level 0: the variable keeps its old text. (V reads
    // at most 298 characters of the 299 set.)
    {"value_cut_short", "SV(kwcut,DO(1,LEN(DO(1,xy))))V(kwcut)", "kwcut", "old", 1000, times("200", 99) + "2",
     times("200", 99) + "20", "old"},
};

class SvCutShortTest : public ::testing::TestWithParam<CutShortCase> {
 protected:
  void TearDown() override {
    destroy_variable(WORD_NONE, 2, "", nullptr);
    destroy_variable(WORD_NONE, 2, "kwcut", nullptr);
  }
  static void reset(const CutShortCase& c) {
    destroy_variable(WORD_NONE, 2, c.variable, nullptr);
    if (c.before != nullptr) set_variable(WORD_NONE, 2, c.variable, c.before);
  }
  static std::string value(const CutShortCase& c) {
    char text[VAR_VALUE_MAX + 1];
    get_variable(WORD_NONE, 2, c.variable, text, sizeof text);
    return text;
  }
  // Evaluates the text with both front ends, `editor_first` choosing the order,
  // without resetting the variable in between; the two results.
  static std::pair<std::string, std::string> both(const CutShortCase& c, bool editor_first) {
    reset(c);
    std::string first = editor_first ? tallytest::eval_edit(c.expr).text : eval_sdv(c.expr).text;
    std::string second = editor_first ? eval_sdv(c.expr).text : tallytest::eval_edit(c.expr).text;
    return {first, second};
  }
};

TEST_P(SvCutShortTest, FrontEndsAgreeAndACutShortSvSetsNothing) {
  const CutShortCase& c = GetParam();
  for (bool editor_first : {false, true}) {
    SCOPED_TRACE(editor_first ? "editor first" : "status device first");
    const auto [first, second] = both(c, editor_first);
    EXPECT_EQ(first, c.full_text);
    EXPECT_EQ(second, c.full_text);
    EXPECT_EQ(value(c), c.full_value);
  }
  for (bool editor_first : {false, true}) {
    SCOPED_TRACE(editor_first ? "cut short, editor first" : "cut short, status device first");
    tallytest::BudgetScope budget(c.cut_budget);
    tallytest::Stdout capture;
    const auto [first, second] = both(c, editor_first);
    const std::string out = capture.take();
    EXPECT_EQ(tallytest::count_of(out, "budget exhausted"), 2u) << out;
    EXPECT_EQ(first, second);
    // What a cut-short evaluation gives is the start of the complete result.
    EXPECT_EQ(c.full_text.compare(0, first.size(), first), 0) << first;
    EXPECT_EQ(value(c), c.cut_value);
  }
  EXPECT_EQ(expwksptop, EXP_WKSP_COUNT);
}

INSTANTIATE_TEST_SUITE_P(Rows, SvCutShortTest, ::testing::ValuesIn(kCutShortCases),
                         [](const ::testing::TestParamInfo<CutShortCase>& info) { return info.param.label; });

// ---- Dependencies: a tally-on-change variable read by V or FN ----

class KwVariableDependencyTest : public tallyq::TallyQueueTest {
 protected:
  static constexpr MEMIDX kObject = 21;
  // The requests a change of $kwdep makes after `expr` was evaluated for the object.
  std::vector<tallyq::Request> requests_after(const std::string& expr) {
    SetVar(WORD_NONE, "$kwdep", "1", 0xFFFFFFFF, TOOBJ_NULL);
    SetVar(WORD_NONE, "kwdep_plain", "1", 0xFFFFFFFF, TOOBJ_NULL);
    tally_queue_init();
    tallyq::take_requests();
    tallytest::eval_roc(expr, kObject);
    SetVar(WORD_NONE, "$kwdep", ++serial_ % 2 ? "2" : "3", 0xFFFFFFFF, TOOBJ_NULL);
    SetVar(WORD_NONE, "kwdep_plain", serial_ % 2 ? "2" : "3", 0xFFFFFFFF, TOOBJ_NULL);
    _tally_queue_change_list_execute(__FILE__, __LINE__);
    return tallyq::take_requests();
  }
  int serial_ = 0;
};

TEST_F(KwVariableDependencyTest, ReadingATallyOnChangeVariableRegistersTheObject) {
  const std::vector<tallyq::Request> asked{{TOOBJ_ROC, kObject}};
  EXPECT_EQ(requests_after("V($kwdep)"), asked);
  EXPECT_TRUE(requests_after("V(kwdep_plain)").empty());
  SetVar(WORD_NONE, "kwdep_fn", "V($kwdep)", 0xFFFFFFFF, TOOBJ_NULL);
  EXPECT_EQ(requests_after("FN(kwdep_fn)"), asked);
}

}  // namespace

}  // namespace QMX_UNITY_ID
