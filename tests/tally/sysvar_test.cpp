// System variables: the dispatcher over exact and prefix rows, the replies into
// "_READVAR_" variables, the reply limit and the VC message a unit sends a peer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tally/variable.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::FatalOff;
using tallytest::Stdout;

struct Call {
  SYSVAR_TYPE type;
  std::string suffix;
  std::string text;
  bool prefix;
};
std::vector<Call> calls;

void exact(SYSVAR_TYPE type, const char* text) { calls.push_back({type, "", text, false}); }
void prefixed(SYSVAR_TYPE type, const char* suffix, const char* text) { calls.push_back({type, suffix, text, true}); }

// A list of the shape of the program's: exact rows, then the prefix rows; row 3 has
// no handler yet (its owner is not built).
const SYSTEM_VARIABLE kList[] = {
    {.name = "", .length = 0, .type = SV_NULL, .hdlr1 = nullptr, .hdlr2 = nullptr},
    {.name = "_SYSVAR_SMS7000_POLLTIME", .length = 0, .type = SV_SMS7000A_POLLTIME, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_SMS7000_POLLTIME", .length = 0, .type = SV_SMS7000E_POLLTIME, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_VIZ1000_BOOT", .length = 0, .type = SV_VIZ1000_BOOT, .hdlr1 = nullptr, .hdlr2 = nullptr},
    {.name = "_SYSVAR_COMM_FORMAT", .length = 0, .type = SV_COMM_FORMAT, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_DEBUG_FILE", .length = 0, .type = SV_DEBUG_FILE, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_COMM_PARAMETERX", .length = 0, .type = SV_COMM_PARAMETERX, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_COMM_FORMATX", .length = 0, .type = SV_COMM_FORMATX, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_RDUTSL_VERSION", .length = 0, .type = SV_RDUTSL_VERSION, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_VIZ1000_DA_DEV", .length = 0, .type = SV_VIZ1000_DA_DEV, .hdlr1 = exact, .hdlr2 = nullptr},
    {.name = "_SYSVAR_PREFS_", .length = 14, .type = SV_ROUTER_PREFS, .hdlr1 = nullptr, .hdlr2 = prefixed},
    {.name = "_SYSVAR_QMXARG", .length = 14, .type = SV_QMXARG, .hdlr1 = nullptr, .hdlr2 = nullptr},
    {.name = "_SYSVAR_COMM_FORMAT", .length = 19, .type = SV_COMM_FORMATN, .hdlr1 = nullptr, .hdlr2 = prefixed},
    {.name = "_SYSVAR_COMM_PARAMETER", .length = 22, .type = SV_COMM_PARAMETERN, .hdlr1 = nullptr, .hdlr2 = prefixed},
};

class SysvarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    system_variable_list_set(kList, static_cast<WORD>(std::size(kList)));
  }
  void TearDown() override { system_variable_list_set(nullptr, 0); }
};

struct DispatchCase {
  const char* name;
  std::vector<Call> expected;
};

class SysvarDispatch : public SysvarTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(SysvarDispatch, ReachesTheRowsItNames) {
  const DispatchCase& c = GetParam();
  system_variable_execute(c.name, "cmd");
  ASSERT_EQ(calls.size(), c.expected.size()) << c.name;
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].type, c.expected[i].type) << c.name;
    EXPECT_EQ(calls[i].suffix, c.expected[i].suffix) << c.name;
    EXPECT_EQ(calls[i].prefix, c.expected[i].prefix) << c.name;
    EXPECT_EQ(calls[i].text, "cmd");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names, SysvarDispatch,
    ::testing::Values(
        DispatchCase{"_SYSVAR_COMM_PARAMETERX", {{SV_COMM_PARAMETERX, "", "cmd", false}}},
        DispatchCase{"_SYSVAR_COMM_PARAMETER12", {{SV_COMM_PARAMETERN, "12", "cmd", true}}},
        DispatchCase{"_SYSVAR_COMM_FORMAT", {{SV_COMM_FORMAT, "", "cmd", false}}},
        DispatchCase{"_SYSVAR_COMM_FORMATX", {{SV_COMM_FORMATX, "", "cmd", false}}},
        DispatchCase{"_SYSVAR_COMM_FORMAT3", {{SV_COMM_FORMATN, "3", "cmd", true}}},
        DispatchCase{"_SYSVAR_PREFS_MAIN", {{SV_ROUTER_PREFS, "MAIN", "cmd", true}}},
        DispatchCase{"_sysvar_debug_file", {{SV_DEBUG_FILE, "", "cmd", false}}},
        // The first row of a shared name only.
        DispatchCase{"_SYSVAR_SMS7000_POLLTIME", {{SV_SMS7000A_POLLTIME, "", "cmd", false}}},
        // A row without a handler is passed over; the exact pass then ends.
        DispatchCase{"_SYSVAR_VIZ1000_BOOT", {}}, DispatchCase{"_SYSVAR_QMXARGx", {}},
        DispatchCase{"SYSVAR_COMM_FORMAT", {}}, DispatchCase{"_SYSVA", {}}));

TEST_F(SysvarTest, RepliesLandInReadVariables) {
  sysvar_printf(SV_RDUTSL_VERSION, "v%d", 57);
  sysvar_printf(SV_VIZ1000_DA_DEV, "%s", "dev53");
  char value[64];
  get_variable(WORD_NONE, 2, "_READVAR_RDUTSL_VERSION", value, sizeof value);
  EXPECT_STREQ(value, "v57");
  get_variable(WORD_NONE, 2, "_READVAR_VIZ1000_DA_DEV", value, sizeof value);
  EXPECT_STREQ(value, "dev53");
  glbvar_printf("glb_reply_probe", "%s-%d", "x", 1);
  get_variable(WORD_NONE, 2, "glb_reply_probe", value, sizeof value);
  EXPECT_STREQ(value, "x-1");
  EXPECT_STREQ(system_variable_name(SV_COMM_PARAMETERN), "_SYSVAR_COMM_PARAMETER");
  EXPECT_STREQ(system_variable_name(SV_CLOCK_FRAMEADVANCE), "");
  set_variable(WORD_NONE, 2, "_SYSVAR_COMM_FORMATX", "9600");
  EXPECT_EQ(sysvar_retreive(SV_COMM_FORMATX, value, sizeof value), 4);
  EXPECT_STREQ(value, "9600");
  EXPECT_EQ(sysvar_retreive(SV_ROUTER_PREFS, value, sizeof value), 0);  // a prefix row
}

// A reply made from a text an installer typed must never stop the unit: one of 120
// characters or more is cut at the reply size with one WARNING, never a FATAL report.
TEST_F(SysvarTest, ReplyOfOneHundredTwentyCharactersOrMoreIsCutWithAWarning) {
  FatalOff fatal_off;
  struct ReplyCase {
    const char* what;
    size_t length;
    size_t warnings;
  };
  const ReplyCase cases[] = {
      {"119 characters", 119, 0},
      {"120 characters", 120, 1},
      {"200 characters", 200, 1},
  };
  struct Path {
    const char* what;
    const char* variable;
    void (*reply)(const std::string&);
  };
  const Path paths[] = {
      {"sysvar_printf", "_READVAR_RDUTSL_VERSION",
       [](const std::string& text) { sysvar_printf(SV_RDUTSL_VERSION, "%s", text.c_str()); }},
      {"glbvar_printf", "glb_reply_probe", [](const std::string& text) { glbvar_printf("glb_reply_probe", "%s", text.c_str()); }},
  };
  char fill = 'a';
  for (const Path& path : paths) {
    for (const ReplyCase& c : cases) {
      SCOPED_TRACE(std::string(path.what) + ", " + c.what);
      const std::string text(c.length, fill++);
      Stdout out;
      path.reply(text);
      const std::string reports = out.take();
      EXPECT_EQ(reports.find("FATAL"), std::string::npos) << reports;
      EXPECT_EQ(tallytest::count_of(reports, "WARNING"), c.warnings) << reports;
      char value[300];
      get_variable(WORD_NONE, 2, path.variable, value, sizeof value);
      EXPECT_EQ(std::string(value), text.substr(0, 119));
    }
  }
}

TEST_F(SysvarTest, VcMessageBuild) {
  char buffer[64];
  const WORD n = vc_message_build(SV_VIZ1000_BOOT, "reboot", buffer, sizeof buffer);
  const char expected[] = "VC_SYSVAR_VIZ1000_BOOT\0reboot";
  ASSERT_EQ(n, sizeof expected);
  EXPECT_EQ(0, memcmp(buffer, expected, sizeof expected));
  // Cut to what fits, both terminators kept.
  char small[10];
  const WORD m = vc_message_build(SV_VIZ1000_BOOT, "reboot", small, sizeof small);
  EXPECT_EQ(m, 10);
  EXPECT_EQ(small[8], '\0');
  EXPECT_EQ(small[9], '\0');
  FatalOff fatal_off;
  EXPECT_EQ(vc_message_build(63, "x", buffer, sizeof buffer), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
