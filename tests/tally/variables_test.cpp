// The keywords' variable access: classes by name prefix, auto-variable namespaces of
// one evaluation, the hidden copies of SetIntVar and the peer update of changed
// global variables through the tally hook table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory/nametbl.h"
#include "tally/tally_hooks.h"
#include "tally/variable.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

std::vector<std::string> peer_updates;
BOOL unit_active = TRUE;

// Recording fakes in the tally hook table for the scope of a test.
class HookScope {
 public:
  HookScope() {
    peer_updates.clear();
    unit_active = TRUE;
    tally_hooks.xover_local_active = [] { return unit_active; };
    tally_hooks.vidiru_variable_update_request = [](const char* name) { peer_updates.emplace_back(name); };
  }
  ~HookScope() { tally_hooks = tally_hooks_default; }
  HookScope(const HookScope&) = delete;
  HookScope& operator=(const HookScope&) = delete;
};

std::string get(HASH_HDL table, const char* name) {
  char value[600];
  GetVar(table, name, value, sizeof value, 0xFFFFFFFF, TOOBJ_NULL);
  return value;
}

TEST(VariablesTest, NamePrefixSelectsTheClass) {
  HookScope hooks;
  const HASH_HDL device = hash_vas_setup();
  ASSERT_NE(device, WORD_NONE);
  EXPECT_EQ(SetVar(device, "*mode", "static", 1, TOOBJ_UMD), 6);
  EXPECT_EQ(SetVar(device, "!tmp", "auto", 1, TOOBJ_UMD), 4);
  EXPECT_EQ(SetVar(device, "gvar_test", "global", 1, TOOBJ_UMD), 6);
  // '*' is removed from the name; '!' stays part of it; others are global.
  char value[32];
  EXPECT_EQ(get_variable3(device, 0, "mode", value, sizeof value, 0, TOOBJ_NULL), 6);
  EXPECT_STREQ(value, "static");
  EXPECT_EQ(get_variable3(device, 1, "!tmp", value, sizeof value, 0, TOOBJ_NULL), 4);
  EXPECT_EQ(get_variable3(WORD_NONE, 2, "gvar_test", value, sizeof value, 0, TOOBJ_NULL), 6);
  EXPECT_EQ(get(device, "*mode"), "static");
  EXPECT_EQ(get(device, "gvar_test"), "global");
  EXPECT_EQ(get(device, "*missing"), "");
  // A value is cut to what the destination holds.
  EXPECT_EQ(GetVar(device, "*mode", value, 4, 0, TOOBJ_NULL), 3);
  EXPECT_STREQ(value, "sta");
  destroy_variables_in_namespace(device, 0);
  EXPECT_EQ(get(device, "*mode"), "");
  hash_vas_remove(device);
}

TEST(VariablesTest, ChangedGlobalVariableGoesToPeersOnlyFromTheActiveUnit) {
  HookScope hooks;
  SetVar(WORD_NONE, "peer_a", "1", 1, TOOBJ_UMD);
  SetVar(WORD_NONE, "peer_a", "1", 1, TOOBJ_UMD);  // unchanged: nothing sent
  SetVar(WORD_NONE, "peer_a", "2", 1, TOOBJ_UMD);
  unit_active = FALSE;
  SetVar(WORD_NONE, "peer_a", "3", 1, TOOBJ_UMD);  // standby unit: nothing sent
  const HASH_HDL device = hash_vas_setup();
  unit_active = TRUE;
  SetVar(device, "*local", "x", 1, TOOBJ_UMD);  // not global: nothing sent
  EXPECT_EQ(peer_updates, (std::vector<std::string>{"peer_a", "peer_a"}));
  destroy_variables_in_namespace(device, 0);
  hash_vas_remove(device);
}

TEST(VariablesTest, SetIntVarTellsWhetherTheValueChanged) {
  HookScope hooks;
  const HASH_HDL device = hash_vas_setup();
  EXPECT_TRUE(SetIntVar(device, "*pos", "5", 1, TOOBJ_UMD));
  EXPECT_FALSE(SetIntVar(device, "*pos", "5", 1, TOOBJ_UMD));
  EXPECT_TRUE(SetIntVar(device, "*pos", "6", 1, TOOBJ_UMD));
  EXPECT_FALSE(SetIntVar(device, "", "6", 1, TOOBJ_UMD));
  // The hidden copy sits in the same class: "~~pos" of the device's own table.
  char value[32];
  EXPECT_EQ(get_variable3(device, 0, "~~pos", value, sizeof value, 0, TOOBJ_NULL), 1);
  EXPECT_STREQ(value, "6");
  EXPECT_EQ(get(device, "*pos"), "");  // the variable itself is not set
  EXPECT_TRUE(SetIntVar(device, "!cnt", "1", 1, TOOBJ_UMD));
  EXPECT_EQ(get_variable3(device, 1, "!~~cnt", value, sizeof value, 0, TOOBJ_NULL), 1);
  EXPECT_TRUE(SetIntVar(device, "gint_test", "a", 1, TOOBJ_UMD));
  EXPECT_EQ(get_variable3(WORD_NONE, 2, "~~gint_test", value, sizeof value, 0, TOOBJ_NULL), 1);
  EXPECT_TRUE(peer_updates.empty());  // hidden copies are not sent to peers
  destroy_variables_in_namespace(device, 0);
  hash_vas_remove(device);
}

TEST(VariablesTest, AutoVariablesLiveForOneNamespace) {
  const DWORD free_before = expavhnulltop + expavhreadytop;
  const DWORD a = exp_auto_variable_alloc();
  const DWORD b = exp_auto_variable_alloc();
  ASSERT_LT(a, EXP_AVH_COUNT);
  ASSERT_LT(b, EXP_AVH_COUNT);
  EXPECT_NE(a, b);
  EXPECT_EQ(exp_auto_variable_set(a, "!x", "one", 1, TOOBJ_UMD), 3);
  char value[16];
  EXPECT_EQ(exp_auto_variable_get(a, "!x", value, sizeof value, 1, TOOBJ_UMD), 3);
  EXPECT_STREQ(value, "one");
  EXPECT_EQ(exp_auto_variable_get(b, "!x", value, sizeof value, 1, TOOBJ_UMD), 0);  // separate tables
  exp_auto_variable_free(a);
  exp_auto_variable_free(b);
  EXPECT_EQ(expavhnulltop + expavhreadytop, free_before);
  // The slot comes back with its table kept and emptied.
  const DWORD again = exp_auto_variable_alloc();
  EXPECT_EQ(exp_auto_variable_get(again, "!x", value, sizeof value, 1, TOOBJ_UMD), 0);
  exp_auto_variable_free(again);
}

TEST(VariablesTest, AllNamespacesTakenIsReported) {
  tallytest::FatalOff fatal_off;
  std::vector<DWORD> held;
  for (DWORD i = 0; i < EXP_AVH_COUNT; ++i) held.push_back(exp_auto_variable_alloc());
  tallytest::Stdout out;
  EXPECT_EQ(exp_auto_variable_alloc(), EXP_AVH_COUNT);
  // A front end still evaluates without a namespace.
  EXPECT_EQ(tallytest::eval_sdv("LEN(abc)").text, "3");
  EXPECT_GE(tallytest::count_of(out.take(), "FATAL"), 2u);
  for (DWORD slot : held) exp_auto_variable_free(slot);
  EXPECT_EQ(expavhnulltop + expavhreadytop, EXP_AVH_COUNT);
}

}  // namespace

}  // namespace QMX_UNITY_ID
