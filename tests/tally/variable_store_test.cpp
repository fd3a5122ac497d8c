// The variable store: classes and name prefixes, change detection and what a change
// registers and posts, reading, deleting, the dependent-object queues and the dumps.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/cfg_load.h"
#include "memory/nametbl.h"
#include "tally/tally.h"
#include "tally/tallyque.h"
#include "support/tally_change_list.h"
#include "tally/variable.h"
#include "tally_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using tallytest::FatalOff;

// The buffer is larger than the 512 characters a text is kept to, so a full-length value comes
// back whole with its terminator and the store's own limit is what a comparison sees.
std::string read_global(const char* name) {
  char value[600];
  get_variable(WORD_NONE, 2, name, value, sizeof value);
  return value;
}

// Works only for a global variable that exists, so the caller sets it first. The check is EXPECT
// because a function returning a value can't use ASSERT; after a miss the test runs on with a
// useless index.
MEMIDX index_of(const char* name) {
  MEMIDX index = WORD_NONE;
  EXPECT_EQ(find_variable_index(WORD_NONE, 2, name, &index), RETVAL_FOUND) << name;
  return index;
}

// The dependent objects in a variable's update queue, in order.
std::vector<std::pair<DEVIDX, TALLY_OBJECT_TYPE>> update_queue(MEMIDX index) {
  std::vector<std::pair<DEVIDX, TALLY_OBJECT_TYPE>> out;
  // WORD_NONE as the position asks for the head of the queue; each call then hands back one entry
  // and, in next, the position of the one after it.
  MEMIDX q = WORD_NONE, next = WORD_NONE;
  DEVIDX object = 0;
  TALLY_OBJECT_TYPE type = 0;
  while (variable_tally_update_next(index, q, &next, &object, &type)) {
    out.emplace_back(object, type);
    // Without the break WORD_NONE would be passed in again as the position and the walk would
    // restart at the head for ever. With two entries the first call gives entry 1 and the position
    // of entry 2, the second gives entry 2 and WORD_NONE.
    if (next == WORD_NONE) break;
    q = next;
  }
  return out;
}

// One name in one class with the two flags its record must carry. Class 2 is global; 0 and 1 live
// in a table of their own.
struct PrefixCase {
  const char* name;
  WORD type;
  bool tally_on_change;
  bool nonvolatile;
};

// Both characters count in either order ("$#pa", "#$pa"), but a name that is nothing but "$" or
// "#" sets no flag, and neither does a prefix in class 0 or 1.
const PrefixCase kPrefixCases[] = {
    {"$pa", 2, true, false},   {"#pa", 2, false, true},   {"$#pa", 2, true, true}, {"#$pa", 2, true, true},
    {"$", 2, false, false},    {"#", 2, false, false},    {"pa", 2, false, false}, {"$pa", 0, false, false},
    {"#pa", 0, false, false},  {"$#pa", 1, false, false},
};

class VariablePrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(VariablePrefix, SetsTheFlagsOfGlobalNamesOnly) {
  const PrefixCase& c = GetParam();
  const HASH_HDL table = hash_vas_setup();
  const HASH_HDL handle = c.type == 2 ? WORD_NONE : table;
  MEMIDX index = WORD_NONE;
  // Accepts created as well as found: the clean-up below empties only the table, so a global name
  // stays in the store and a repeated run in the same process finds it.
  ASSERT_NE(get_variable_index(handle, c.type, c.name, &index), RETVAL_FAIL);
  // The record pointer is used only while the lock is held; the two queries by name and by index
  // follow after the unlock.
  variable_lock();
  const VAR* var = variable_record(index);
  EXPECT_EQ(var->tally_on_change != FALSE, c.tally_on_change);
  EXPECT_EQ(var->nonvolatile != FALSE, c.nonvolatile);
  EXPECT_FALSE(var->read_only);
  variable_unlock();
  EXPECT_EQ(variable_nonvolatile(c.name, c.type) != FALSE, c.nonvolatile);
  EXPECT_EQ(variable_tallies_on_change(index) != FALSE, c.tally_on_change);
  destroy_variables_in_namespace(table, 0);
  hash_vas_remove(table);
}

INSTANTIATE_TEST_SUITE_P(Names, VariablePrefix, ::testing::ValuesIn(kPrefixCases));

TEST(VariableStore, NewRecordStartsFromItsCreationValues) {
  MEMIDX index = WORD_NONE;
  // Expects a creation, so no other test in the same process may use this global name before.
  ASSERT_EQ(get_variable_index(WORD_NONE, 2, "fresh_rec", &index), RETVAL_CREATED);
  EXPECT_EQ(get_variable_index(WORD_NONE, 2, "fresh_rec", &index), RETVAL_FOUND);
  variable_lock();
  const VAR* var = variable_record(index);
  EXPECT_EQ(var->tvar_loc, WORD_NONE);
  EXPECT_EQ(var->display_model, VAR_NO_MODEL);
  EXPECT_EQ(var->pport, WORD_NONE);
  EXPECT_EQ(var->port_idx, WORD_NONE);
  EXPECT_EQ(var->display_index, 0xFFFFFFFFu);
  EXPECT_EQ(var->timer, 0);
  EXPECT_STREQ(var->value, "");
  EXPECT_EQ(var->tally_queue[0].start, WORD_NONE);
  EXPECT_EQ(var->tally_queue[1].end, WORD_NONE);
  EXPECT_FALSE(var->tq_state);
  variable_unlock();
  char name[40];
  // The length returned leaves out the terminator: "fresh_rec" has 9 characters.
  EXPECT_EQ(variable_get_name(WORD_NONE, 2, name, sizeof name, index), 9);
  EXPECT_STREQ(name, "fresh_rec");
}

TEST(VariableStore, SetReportsChangeAndCountsCharacters) {
  BOOL chg = FALSE;
  // The return value is the number of characters stored, whether or not the text changed; the
  // change is told only through chg. A new record holds "", so the first "abc" is a change.
  EXPECT_EQ(set_variable2(WORD_NONE, 2, "chg_var", "abc", &chg, 0xFFFFFFFF, TOOBJ_NULL), 3);
  EXPECT_TRUE(chg);
  EXPECT_EQ(set_variable2(WORD_NONE, 2, "chg_var", "abc", &chg, 0xFFFFFFFF, TOOBJ_NULL), 3);
  EXPECT_FALSE(chg);
  // Same length, one other character: the contents are compared, not just the count.
  EXPECT_EQ(set_variable2(WORD_NONE, 2, "chg_var", "abd", &chg, 0xFFFFFFFF, TOOBJ_NULL), 3);
  EXPECT_TRUE(chg);
  // A text is kept to 512 characters.
  const std::string long_text(600, 'x');
  EXPECT_EQ(set_variable(WORD_NONE, 2, "chg_var", long_text.c_str()), 512);
  EXPECT_EQ(read_global("chg_var"), std::string(512, 'x'));
  // Reading copies at most length - 1 characters.
  char small[4];
  // With room for 4 the result is 3 characters and the terminator, and the count is that of the
  // copy, not the 512 stored.
  EXPECT_EQ(get_variable(WORD_NONE, 2, "chg_var", small, sizeof small), 3);
  EXPECT_STREQ(small, "xxx");
  // The change word: bit n tested and cleared once.
  const MEMIDX index = index_of("chg_var");
  set_variable(WORD_NONE, 2, "chg_var", "new");
  // Bits are independent: using up bit 3 leaves bit 0 set for its own reader.
  EXPECT_TRUE(variable_change(index, 3));
  EXPECT_FALSE(variable_change(index, 3));
  EXPECT_TRUE(variable_change(index, 0));
  // Bit 1 has not been tested since the text became "new", yet it is expected clear once the same
  // text is set again. A reader therefore has to test its bit before the next set, or it misses
  // the change.
  set_variable(WORD_NONE, 2, "chg_var", "new");
  EXPECT_FALSE(variable_change(index, 1));
}

TEST(VariableStore, MissingVariablesAndBadClasses) {
  FatalOff fatal_off;
  char value[16] = "junk";
  EXPECT_EQ(get_variable(WORD_NONE, 2, "never_set_var", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  // Refills the buffer the read above emptied, so the next check shows that a refused class also
  // writes an empty string and leaves no old text behind.
  strcpy(value, "junk");
  EXPECT_EQ(get_variable(WORD_NONE, 3, "x", value, sizeof value), 0);
  EXPECT_STREQ(value, "");
  EXPECT_EQ(set_variable(WORD_NONE, 3, "x", "y"), 0);
  // Class 0 is a valid class but needs a table, so WORD_NONE as the handle is refused.
  EXPECT_EQ(set_variable(WORD_NONE, 0, "x", "y"), 0);
  MEMIDX index = WORD_NONE;
  EXPECT_EQ(find_variable_index(WORD_NONE, 5, "x", &index), RETVAL_FAIL);
  EXPECT_EQ(get_variable_index(WORD_NONE, 5, "x", &index), RETVAL_FAIL);
  EXPECT_EQ(find_variable_index(WORD_NONE, 2, "never_set_var", nullptr), RETVAL_FAIL);
  destroy_variables_in_namespace(WORD_NONE, 2);  // refused: global variables stay
  EXPECT_EQ(destroy_variable(WORD_NONE, 2, "never_set_var", nullptr), FALSE);
}

// A tally-on-change variable: the same text registers its setter but posts nothing;
// a new text puts one change entry on the list and posts; exactly the objects that
// read or set it wait in its queue. A plain variable registers nothing.
TEST(VariableStore, TallyOnChangeRegistersAndPosts) {
  // Both variables get their first text before the queues are initialised, so the changes made
  // here don't show up among the entries checked below.
  set_variable(WORD_NONE, 2, "$toc", "one");
  set_variable(WORD_NONE, 2, "plain_toc", "one");
  const MEMIDX index = index_of("$toc");
  constexpr SDVIDX kDevice = 0x10000005;  // a status-device index of the right form
  tally_queue_init();
  // The counter is not assumed to start at zero; posts are judged by the difference.
  const DWORD posts_before = tally_event.calc_post[1];
  char value[16];
  get_variable3(WORD_NONE, 2, "$toc", value, sizeof value, kDevice, TOOBJ_UMD);
  get_variable3(WORD_NONE, 2, "$toc", value, sizeof value, kDevice, TOOBJ_UMD);  // once only
  // A read with no object leaves no entry, so the three reads and the set below make two entries:
  // the device once, then setter 9.
  get_variable3(WORD_NONE, 2, "$toc", value, sizeof value, 0xFFFFFFFF, TOOBJ_NULL);
  set_variable2(WORD_NONE, 2, "$toc", "one", nullptr, 9, TOOBJ_ROC);
  EXPECT_EQ(change_entries(), std::vector<TALLY_QUEUE_ENTRY>{});
  EXPECT_EQ(tally_event.calc_post[1], posts_before);
  const std::vector<std::pair<DEVIDX, TALLY_OBJECT_TYPE>> expected = {{kDevice, TOOBJ_UMD}, {9, TOOBJ_ROC}};
  EXPECT_EQ(update_queue(index), expected);
  EXPECT_TRUE(variable_tally_object_queued(index, 9, TOOBJ_ROC));
  // An object is recognised by number and type together; 9 is queued as TOOBJ_ROC only.
  EXPECT_FALSE(variable_tally_object_queued(index, 9, TOOBJ_UMD));

  // Outside the configuration start-up a change counts in the event byte.
  const BOOL saved_startup = cfg_file_startup;
  cfg_file_startup = FALSE;
  BYTE before = 0, after = 0;
  // Reads without naming an object, so fetching the event byte adds nothing to the queue.
  get_variable2(WORD_NONE, 2, "$toc", value, sizeof value, &before);
  set_variable(WORD_NONE, 2, "$toc", "two");
  get_variable2(WORD_NONE, 2, "$toc", value, sizeof value, &after);
  cfg_file_startup = saved_startup;
  // The sum is computed as int and cast back because the byte wraps: 255 is followed by 0, not
  // 256.
  EXPECT_EQ(static_cast<BYTE>(before + 1), after);
  // One change entry for the variable, and at least the status change it posts.
  EXPECT_EQ(change_entries(), (std::vector<TALLY_QUEUE_ENTRY>{{TIOBJ_VAR, index}}));
  EXPECT_GE(tally_event.calc_post[1], posts_before + 1);

  // Starts the plain variable's half with a clear change list and a fresh post count, so nothing
  // left by "$toc" is counted.
  tally_queue_init();
  const DWORD posts_plain = tally_event.calc_post[1];
  const MEMIDX plain = index_of("plain_toc");
  get_variable3(WORD_NONE, 2, "plain_toc", value, sizeof value, kDevice, TOOBJ_UMD);
  set_variable2(WORD_NONE, 2, "plain_toc", "other", nullptr, 9, TOOBJ_ROC);
  EXPECT_TRUE(update_queue(plain).empty());
  EXPECT_EQ(change_entries(), std::vector<TALLY_QUEUE_ENTRY>{});
  EXPECT_EQ(tally_event.calc_post[1], posts_plain);
}

TEST(VariableStore, QueueShiftMovesTheUpdateQueueToIteration) {
  set_variable(WORD_NONE, 2, "$shift", "a");
  const MEMIDX index = index_of("$shift");
  variable_tally_queue(index, 1, TOOBJ_UMD);
  variable_tally_queue(index, 2, TOOBJ_GPO);
  // The shift switches the roles of the record's two queues: the waiting entries become the ones
  // to iterate, and the update queue is empty for new registrations.
  variable_tally_queue_shift(index);
  EXPECT_TRUE(update_queue(index).empty());
  std::vector<DEVIDX> seen;
  MEMIDX q = WORD_NONE, next = WORD_NONE;
  DEVIDX object = 0;
  TALLY_OBJECT_TYPE type = 0;
  while (variable_tally_iterate_next(index, q, &next, &object, &type)) {
    seen.push_back(object);
    if (next == WORD_NONE) break;
    q = next;
  }
  EXPECT_EQ(seen, (std::vector<DEVIDX>{1, 2}));
  variable_lock();
  // After one shift tq_state is TRUE and tally_queue[0] is the queue being iterated, so its start
  // is the entry of object 1.
  const MEMIDX first = variable_record(index)->tally_queue[0].start;
  EXPECT_TRUE(variable_record(index)->tq_state);
  variable_unlock();
  variable_tally_unqueue(index, first);
  ASSERT_TRUE(variable_tally_iterate_next(index, WORD_NONE, &next, &object, &type));
  EXPECT_EQ(object, 2u);
  EXPECT_EQ(next, WORD_NONE);
  // A second shift frees the old iteration queue.
  variable_tally_queue_shift(index);
  // With nothing to iterate the call returns FALSE and also overwrites both outputs with their
  // "none" values.
  EXPECT_FALSE(variable_tally_iterate_next(index, WORD_NONE, &next, &object, &type));
  EXPECT_EQ(next, WORD_NONE);
  EXPECT_EQ(object, 0xFFFFFFFFu);
}

TEST(VariableStore, DestroyFreesRecordsAndNames) {
  const HASH_HDL table = hash_vas_setup();
  const WORD used_before = array_used(atp_var);
  set_variable(table, 0, "s1", "1");
  set_variable(table, 0, "s2", "2");
  set_variable(table, 0, "s3", "3");
  EXPECT_EQ(array_used(atp_var), used_before + 3);
  // Takes out the middle one of three, so the reads below show that its neighbour is still found
  // by name.
  EXPECT_TRUE(destroy_variable(table, 0, "s2", nullptr));
  char value[8];
  EXPECT_EQ(get_variable(table, 0, "s2", value, sizeof value), 0);
  EXPECT_EQ(get_variable(table, 0, "s3", value, sizeof value), 1);
  EXPECT_EQ(array_used(atp_var), used_before + 2);
  destroy_variables_in_namespace(table, 0);
  EXPECT_EQ(array_used(atp_var), used_before);
  EXPECT_EQ(get_variable(table, 0, "s1", value, sizeof value), 0);
  // The table stays and is used again.
  EXPECT_EQ(set_variable(table, 0, "s1", "again"), 5);
  destroy_variables_in_namespace(table, 0);
  hash_vas_remove(table);
}

TEST(VariableStore, DumpsScanInCreationOrder) {
  const HASH_HDL table = hash_vas_setup();
  // The names are deliberately not in alphabetical order, so a sorted scan would give d_a first
  // and fail.
  for (const char* n : {"d_b", "d_a", "d_c"}) set_variable(table, 0, n, "v");
  HASHSCAN_WKSPC scan{};
  std::vector<std::string> names;
  char name[8];
  WORD index = 0;
  // Only the first call passes the workspace, which starts the scan; nullptr continues it. The
  // workspace must therefore outlive the loop.
  for (HASHSCAN_WKSPC* w = &scan; variable_static_dump(table, w, name, sizeof name, &index); w = nullptr)
    names.emplace_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"d_b", "d_a", "d_c"}));
  set_variable(WORD_NONE, 2, "dump_global_probe", "v");
  std::set<std::string> globals;
  char gname[40];
  for (HASHSCAN_WKSPC* w = &scan; variable_global_dump(w, gname, sizeof gname, &index); w = nullptr)
    globals.insert(gname);
  // Globals of other tests may be in the store too, so only the probe is looked for, not an exact
  // list or order.
  EXPECT_EQ(globals.count("dump_global_probe"), 1u);
  destroy_variables_in_namespace(table, 0);
  hash_vas_remove(table);
}

}  // namespace

}  // namespace QMX_UNITY_ID
