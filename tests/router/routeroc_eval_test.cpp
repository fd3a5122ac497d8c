// Output control: OC records and their set-up (take permission rule), evaluation of
// virtual outputs, the pass limit, version 3, the refresh walks and deletion.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "routeroc_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

using Names = std::vector<std::string>;

// An OC record body: router, output and text, each with its NUL.
std::string oc_body(const std::string& router, const std::string& output, const std::string& text) {
  return router + std::string(1, '\0') + output + std::string(1, '\0') + text + std::string(1, '\0');
}

class RouterControlEval : public RocTest {};

TEST_F(RouterControlEval, VirtualOutputFollowsTheResultAndEachChangeIsHandedOn) {
  const MEMIDX r = defined("V", ROUTER_MODEL_USER);
  const MEMIDX rec = control("V", "OUT", "k");
  ASSERT_NE(rec, NONE);
  const MEMIDX o = output(r, "OUT");
  struct Step {
    const char* result;
    Names expected;
  };
  const Step steps[] = {{"A,B", {"A", "B"}}, {"B", {"B"}}, {"", {}}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.result);
    roc_results["k"] = s.result;
    recorded.handover.clear();
    router_control_update(TRUE);
    EXPECT_EQ(selected(r, o), s.expected);
    const std::string id = std::to_string(o);
    EXPECT_EQ(recorded.handover, (std::vector<std::string>{"vidiru " + id, "gblnet " + id + " 1", "tally " + id + " 2"}));
  }
  // An unchanged result hands nothing on.
  recorded.handover.clear();
  router_control_update(TRUE);
  EXPECT_TRUE(recorded.handover.empty());
}

TEST_F(RouterControlEval, NamesAreCutOfTrailingBlanksAndItemsWalkedInOrder) {
  const MEMIDX r = defined("V", ROUTER_MODEL_USER);
  control("V", "OUT", "k1, k2");
  roc_results["k1"] = "A  ,B";
  roc_results["k2"] = " C";
  router_control_update(TRUE);
  EXPECT_EQ(selected(r, output(r, "OUT")), (Names{"A", "B", " C"}));
  EXPECT_EQ(roc_calls, 4);  // a changing pass, then one that finds no change
  router_control_update(TRUE);
  EXPECT_EQ(roc_calls, 6);
  const VROUTER_INFO v = copy_of(record(output(r, "OUT")));
  EXPECT_EQ(v.event[0], 6);
  EXPECT_EQ(v.eval_count, 6);
  EXPECT_EQ(v.input_count, 0);  // virtual outputs keep no count
}

TEST_F(RouterControlEval, OutputsFeedingEachOtherStopAfterTenPasses) {
  defined("V", ROUTER_MODEL_USER);
  control("V", "O1", "a");
  control("V", "O2", "b");
  // Every evaluation gives a new input: the outputs never settle. (The evaluation
  // holding an output's first write ever is not counted as a change.)
  static int fresh = 0;
  roc_script = [](const std::string&, MEMIDX) { return "I" + std::to_string(++fresh); };
  router_control_update(TRUE);
  roc_calls = 0;
  std::string out = captured([] { router_control_update(TRUE); });
  EXPECT_EQ(roc_calls, 20);  // two records, ten passes
  EXPECT_EQ(count_of(out, "ROC infinite loop"), 1u) << out;
  EXPECT_FALSE(roc_debug_infinite_loop.load());
  // Not while the stored configuration is being loaded.
  cfg_file_startup = TRUE;
  out = captured([] { router_control_update(TRUE); });
  EXPECT_EQ(count_of(out, "ROC infinite loop"), 0u) << out;
  // A settled pair ends after the pass that saw no change.
  roc_script = nullptr;
  roc_results["a"] = "X";
  roc_results["b"] = "Y";
  roc_calls = 0;
  router_control_update(TRUE);
  EXPECT_EQ(roc_calls, 4);
}

TEST_F(RouterControlEval, UnknownRouterGivesAnImplicitRouterAndOutputButNoRecord) {
  EXPECT_FALSE(router_control_setup("NEW", "OUT", "x"));
  MEMIDX r = NONE;
  ASSERT_TRUE(find_router_index("NEW", &r));
  EXPECT_TRUE(router_is_implicit(r));
  const MEMIDX o = output(r, "OUT");
  ASSERT_NE(o, NONE);
  EXPECT_EQ(record(o), NONE);
  // A static name ("*") gets its record.
  EXPECT_TRUE(router_control_setup("*S", "OUT", "x"));
  MEMIDX s = NONE;
  ASSERT_TRUE(find_router_index("*S", &s));
  EXPECT_TRUE(router_is_static(s));
  const MEMIDX rec = record(output(s, "OUT"));
  ASSERT_NE(rec, NONE);
  EXPECT_EQ(tally_requests.refresh, (std::vector<MEMIDX>{rec}));
  EXPECT_EQ(tally_requests.evaluate, (std::vector<MEMIDX>{rec}));
  // The same text again changes nothing; another text does.
  EXPECT_FALSE(router_control_setup("*S", "OUT", "x"));
  EXPECT_TRUE(router_control_setup("*S", "OUT", "y"));
  EXPECT_STREQ(copy_of(rec).text, "y");
  EXPECT_EQ(tally_requests.refresh.size(), 1u);
  EXPECT_EQ(tally_requests.evaluate.size(), 2u);
}

struct RuleCase {
  const char* name;
  WORD model;
  bool takes_enabled;
  WORD unit;              // this unit's interface number
  const char* text;
  bool record;            // a record is there afterwards
  const char* kept_text;  // its text
  const char* report;     // WARNING expected ("" none)
};

const RuleCase kRules[] = {
    {"local without prefix", kModelV1, true, 3, "expr", false, "", "ROC take disallowed (2) "},
    {"local with prefix", kModelV1, true, 3, "sv(*RE,ROC_TAKE)expr", true, "expr", ""},
    {"takes disabled", kModelV1, false, 3, "sv(*RE,ROC_TAKE)expr", false, "", "ROC take disallowed (1) "},
    {"network, this unit's number", kModelNet, true, 7, "sv(*RE,ROC_TAKE;7)expr", true, "expr", ""},
    {"network, another unit's number", kModelNet, true, 3, "sv(*RE,ROC_TAKE;7)expr", false, "", ""},
    {"network, plain prefix", kModelNet, true, 3, "sv(*RE,ROC_TAKE)expr", true, "expr", ""},
    {"network, malformed prefix", kModelNet, true, 7, "sv(*RE,ROC_TAKE;7expr", false, "", "ROC take disallowed (4) "},
    {"network, no prefix", kModelNet, true, 7, "expr", false, "", "ROC take disallowed (4) "},
    {"virtual router", ROUTER_MODEL_USER, true, 3, "sv(*RE,ROC_TAKE)expr", true, "sv(*RE,ROC_TAKE)expr", ""},
};

TEST_F(RouterControlEval, TakePermissionRuleAsATable) {
  for (const RuleCase& c : kRules) {
    SCOPED_TRACE(c.name);
    my_interface_no = c.unit;
    const MEMIDX r = defined("R", c.model);
    // A record made first (with a permitted text) shows that a refusal removes it.
    router_control_takes_enabled = TRUE;
    const char* permitted = c.model == ROUTER_MODEL_USER ? "old" : "sv(*RE,ROC_TAKE)old";
    router_control_setup("R", "OUT", permitted);
    const MEMIDX o = output(r, "OUT");
    ASSERT_NE(o, NONE);
    ASSERT_NE(record(o), NONE);
    router_control_takes_enabled = c.takes_enabled ? TRUE : FALSE;
    const std::string out = captured([&] { router_control_setup("R", "OUT", c.text); });
    const MEMIDX rec = record(o);
    EXPECT_EQ(rec != NONE, c.record) << out;
    if (c.record && rec != NONE) {
      EXPECT_STREQ(copy_of(rec).text, c.kept_text);
    }
    if (*c.report) {
      EXPECT_EQ(count_of(out, c.report), 1u) << out;
    } else {
      EXPECT_EQ(count_of(out, "ROC take disallowed"), 0u) << out;
    }
    router_destroy(r);
  }
}

TEST_F(RouterControlEval, OcRecordIsStoredAndRefusedWhenCutShortOrNamesAreBad) {
  // Only the router name's record is stored (no configuration store in these tests:
  // the handler's results and reports are checked).
  struct Case {
    const char* name;
    std::string body;
    WORD content;  // 0: the body's size
    BOOL result;
    const char* report;
  };
  const std::string long_name(21, 'R');
  const Case cases[] = {
      {"good", oc_body("*G", "O", "x"), 0, TRUE, ""},
      {"empty router name", oc_body("", "O", "x"), 0, FALSE, "WARNING"},
      {"router name of 21", oc_body(long_name, "O", "x"), 0, FALSE, "WARNING"},
      {"output name of 21", oc_body("*G", long_name, "x"), 0, FALSE, "WARNING"},
      {"text not ended", std::string("*G\0O\0xyz", 8), 0, FALSE, "OC record cut short"},
      {"content ends in the output name", oc_body("*G", "O", "x"), 4, FALSE, "OC record cut short"},
      {"no content", oc_body("*G", "O", "x"), 0xFFFF, FALSE, "OC record cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<char> buffer(c.body.begin(), c.body.end());
    buffer.resize(c.body.size() + 300, 'z');  // bytes past the content are not NUL
    WORD used = 0;
    const WORD content = c.content == 0 ? static_cast<WORD>(c.body.size()) : c.content == 0xFFFF ? 0 : c.content;
    BOOL result = FALSE;
    const std::string out =
        captured([&] { result = router_control(buffer.data(), &used, content, 2, 128); });
    EXPECT_EQ(result, c.result) << out;
    if (*c.report) {
      EXPECT_NE(out.find(c.report), std::string::npos) << out;
    }
    if (c.result) {
      EXPECT_EQ(used, c.body.size());
    }
  }
  MEMIDX g = NONE;
  ASSERT_TRUE(find_router_index("*G", &g));
  EXPECT_NE(record(output(g, "O")), NONE);
  EXPECT_EQ(tally_requests.calc_posts, (std::vector<WORD>{2}));
  // Message processing off: accepted, nothing done.
  debug_flag[1] = FALSE;
  std::string body = oc_body("*H", "O", "x");
  WORD used = 0;
  EXPECT_TRUE(router_control(body.data(), &used, static_cast<WORD>(body.size()), 2, 128));
  debug_flag[1] = TRUE;
  EXPECT_FALSE(find_router_index("*H", &g));
}

TEST_F(RouterControlEval, VersionThreeHandsEachChangedListOverOnce) {
  const MEMIDX r = defined("P3", kModelV3);
  const MEMIDX rec = control("P3", "OUT", "sv(*RE,ROC_TAKE)k");
  ASSERT_NE(rec, NONE);
  const MEMIDX o = output(r, "OUT");
  router_control_takes_startup = 60000;  // no hold for version 3
  roc_results["k"] = "A,B";
  router_control_update(TRUE);
  router_control_update(TRUE);  // unchanged: nothing
  ASSERT_EQ(takes.size(), 1u);
  EXPECT_EQ(takes[0].event, CTE_REQUEST);
  EXPECT_EQ(takes[0].output, o);
  EXPECT_EQ(takes[0].inputs, (std::vector<MEMIDX>{input(r, "A"), input(r, "B")}));
  EXPECT_STREQ(copy_of(rec).old_text, "A,B");
  EXPECT_TRUE(selected(r, o).empty());  // the router's report moves the crosspoints
  // A refused request is asked again at the next evaluation.
  roc_results["k"] = "C";
  take_answers = {FALSE};
  router_control_update(TRUE);
  router_control_update(TRUE);
  EXPECT_EQ(take_events(), (std::vector<COMTAKE_EVENT>{CTE_REQUEST, CTE_REQUEST, CTE_REQUEST}));
  // A forced update asks again for an unchanged list.
  roc_forced_update_set(1000);
  router_control_update(TRUE);
  EXPECT_EQ(takes.size(), 4u);
  roc_forced_update_set(0);
  // Version 2 is never switched by evaluation: its change flag is set instead.
  defined("P2", kModelV2);
  const MEMIDX rec2 = control("P2", "OUT", "sv(*RE,ROC_TAKE)k");
  roc_evaluate_single(rec2);
  EXPECT_TRUE(roc_non_virtual_change_request(rec2, FALSE, FALSE));
  EXPECT_EQ(takes.size(), 4u);
  EXPECT_EQ(tally_requests.locks, 0);
}

TEST_F(RouterControlEval, EvaluationDropsTheRecordOfARouterNoLongerDefinedHere) {
  const MEMIDX r = defined("P", kModelV1);
  control("P", "OUT", "sv(*RE,ROC_TAKE)k");
  const MEMIDX out = output(r, "OUT");
  ASSERT_NE(record(out), NONE);
  router_control_update(TRUE);
  EXPECT_NE(record(out), NONE);
  EXPECT_TRUE(router_setup(r, 64, 64, kModelV1, 3, 1, 0, 0, TRUE, FALSE, TRUE, ""));  // remote now
  router_control_update(TRUE);
  EXPECT_EQ(record(out), NONE);
}

TEST_F(RouterControlEval, RefreshWalksAndDependencyRegistration) {
  defined("V", ROUTER_MODEL_USER);
  const MEMIDX a = control("V", "O1", "k");
  const MEMIDX b = control("V", "O2", "k");
  MEMIDX cursor = 0;
  std::vector<MEMIDX> seen;
  while (!roc_evaluation_refresh_next(&cursor)) seen.push_back(cursor);
  EXPECT_EQ(cursor, 0);
  EXPECT_EQ(tally_requests.queued, (std::vector<MEMIDX>{a, b}));
  EXPECT_EQ(seen, (std::vector<MEMIDX>{static_cast<MEMIDX>(a + 1), static_cast<MEMIDX>(b + 1)}));
  roc_calls = 0;
  while (!roc_update_refresh_next(&cursor)) {
  }
  EXPECT_EQ(roc_calls, 2);
  roc_tally_all_update();
  EXPECT_EQ(roc_calls, 4);
  tally_requests.evaluate.clear();
  roc_tally_all_evaluate();
  EXPECT_EQ(tally_requests.evaluate, (std::vector<MEMIDX>{a, b}));
  // A result past 300 characters is an overflow, counted in event 2.
  roc_script = [](const std::string&, MEMIDX) { return std::string(); };
  router_hooks._GetResultTextRoc = [](char* result, const char*, MEMIDX, const UNIT_ROC*, WORD*, BOOL, BOOL,
                                      TALLY_OBJECT_TYPE, const char*, int) {
    result[0] = '\0';
    return 301;
  };
  const std::string out = captured([&] { roc_single_update(a); });
  EXPECT_EQ(count_of(out, "Parse Buffer overflow"), 1u) << out;
  EXPECT_EQ(copy_of(a).event[2], 1);
  EXPECT_EQ(tally_requests.locks, 0);
}

TEST_F(RouterControlEval, UnitNamesTheRecordAndDeletionFreesIt) {
  const MEMIDX r = defined("ROUTER", ROUTER_MODEL_USER);
  const MEMIDX rec = control("ROUTER", "OUTPUT", "k");
  char name[64] = {};
  EXPECT_EQ(roc_unit.get_name(name, sizeof name, rec), 14);
  EXPECT_STREQ(name, "ROUTER::OUTPUT");
  EXPECT_EQ(roc_unit.type, EXP_ROPC);
  EXPECT_EQ(roc_unit.get_pport(rec), 1);
  EXPECT_EQ(roc_unit.get_port_idx(rec), 0xFFFF);
  EXPECT_EQ(roc_unit.get_variable_handle(rec), copy_of(rec).variable_handle);
  EXPECT_EQ(roc_get_name(name, sizeof name, 0x3FFF), 0);
  const WORD used = array_used(atp_vrouter_info);
  router_control_delete(output(r, "OUTPUT"));
  EXPECT_EQ(record(output(r, "OUTPUT")), NONE);
  EXPECT_EQ(array_used(atp_vrouter_info), used - 1);
  router_control_delete(output(r, "OUTPUT"));  // no record: nothing
  EXPECT_EQ(array_used(atp_vrouter_info), used - 1);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
