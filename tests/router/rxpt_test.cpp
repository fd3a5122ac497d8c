// Crosspoint state: write modes, change detection and hand-over, readers, the
// destruction of selected inputs and pool round trips with crosspoints set.
#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "platform/bformat.h"
#include "router/rxpt.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// Runs body on the locked output record.
template <class Body>
void with_output(MEMIDX o, Body body) {
  // The lock is taken by pool and index, while the unlock names just the pool, so the two calls
  // must stay paired around body. A failed assertion returns from this helper alone: body is
  // skipped and the calling test runs on. The ASSERT macros need a void function, which is why
  // results leave through references captured by body.
  auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  body(p);
  array_unlock_element(atp_router_output, __FILE__, __LINE__);
}

// Writes the model straight into the router record under its pool lock. Whatever else may depend
// on the model is not told, so a test should set it after its setup writes and set it again before
// it reads results.
void set_model(MEMIDX r, WORD model) {
  auto* p = static_cast<ROUTER*>(array_lock_element(atp_router, r, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  p->model = model;
  array_unlock_element(atp_router, __FILE__, __LINE__);
}

// Fixture with one router "R" and one switch output "OUT", built anew for each test. The members
// are public because the lambdas in the mode table work on the fixture from outside the class.
class XptTest : public RouterTest {
 public:
  void SetUp() override {
    RouterTest::SetUp();
    r_ = make_router("R");
    // A NONE here would make the later calls work on no output, so the check is fatal and gtest
    // skips the test body.
    o_ = create_router_output(r_, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    ASSERT_NE(o_, NONE);
  }
  // Tests call this with names the router has not seen yet and expect an index back, so the
  // look-up has to create a missing input. Calling it again with the same name gives the input
  // already there, which lets the mode cases repeat in("A") freely.
  MEMIDX in(const char* name) {
    const MEMIDX i = find_router_input(r_, name, TRUE, FALSE);
    EXPECT_NE(i, NONE) << name;
    return i;
  }
  // The selected inputs as "X,Y".
  std::string selected(MEMIDX o = NONE) {
    // The text starts zeroed, so a read that writes nothing comes back as "". A default argument
    // cannot be a non-static member, hence NONE stands for o_ and is replaced in the body.
    char text[600] = {};
    char resource[64];
    char name[32] = {};
    // The output's current name is fetched first because the status read goes by resource text.
    // The router part is fixed as "R", so the helper works just for outputs of that router.
    get_router_output_name(r_, name, 20, 1, o == NONE ? o_ : o);
    MySnprintf(resource, sizeof resource, "R::%s", name);
    get_router_status(resource, text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL);
    return text;
  }
  bool has_bitmap() {
    // Tells whether the output holds a separate allocation for its inputs. The mode table shows
    // the rule: a single exclusive input needs none, a second selected input brings one, and it
    // stays when mixing goes back down to one input.
    bool b = false;
    with_output(o_, [&](ROUTER_OUTPUT* p) { b = p->inputs != nullptr; });
    return b;
  }
  // The address of the by-value parameter serves as a list of one input. The two helpers differ in
  // the fourth argument: FALSE replaces the selection, TRUE adds to it or takes from it.
  BOOL exclusive(MEMIDX i, BOOL on = TRUE) { return router_write_inputs(r_, o_, on, FALSE, 1, &i); }
  BOOL mixing(MEMIDX i, BOOL on = TRUE) { return router_write_inputs(r_, o_, on, TRUE, 1, &i); }

  MEMIDX r_ = NONE;
  MEMIDX o_ = NONE;
};

// ---- Hand-over ----

TEST_F(XptTest, FirstReportCallsNewDeviceOnceEvenWhenItSelectsNothing) {
  const MEMIDX a = in("A");
  // Switching off on an output that holds nothing changes nothing, so the result is FALSE, yet the
  // report still counts as the first one for the output.
  EXPECT_FALSE(exclusive(a, FALSE));
  // The whole list is compared, so an extra hand-over fails as well. The trailing 0 marks a report
  // without a change; a changed one carries 1.
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"newdev", "gblnet " + std::to_string(o_) + " 0"}));
  recorded.handover.clear();
  EXPECT_TRUE(exclusive(a));
  EXPECT_TRUE(exclusive(in("B")));
  // B has replaced A by now, so taking A out of the mix finds nothing to remove and reports no
  // change.
  EXPECT_FALSE(mixing(a, FALSE));
  for (const std::string& h : recorded.handover) EXPECT_NE(h, "newdev");
}

TEST_F(XptTest, ChangedReportIsHandedOnInOrderAndRepeatOnlyTellsSharing) {
  const MEMIDX a = in("A");
  // Selecting B uses up the first report and its "newdev" call. After the clear, the list holds
  // nothing but what the change from B to A causes.
  exclusive(in("B"));
  recorded.handover.clear();
  const std::string o = std::to_string(o_);
  EXPECT_TRUE(exclusive(a));
  // The order is part of the expectation because vectors compare element by element: the same
  // three entries in another order would fail.
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"vidiru " + o, "gblnet " + o + " 1", "tally " + o + " 2"}));
  recorded.handover.clear();
  // Reporting A again while A is selected returns FALSE and leaves out "vidiru" and "tally"; what
  // remains is the sharing call with 0.
  EXPECT_FALSE(exclusive(a));
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"gblnet " + o + " 0"}));
}

TEST_F(XptTest, ReconcileHandsTheTallyChangeListFirst) {
  exclusive(in("B"));
  recorded.handover.clear();
  const MEMIDX a = in("A");
  // The same change from B to A as in the exclusive write, but made through the reconcile path,
  // which puts "tally" in front of the other two calls.
  EXPECT_TRUE(router_reconcile_inputs(r_, o_, 1, &a));
  const std::string o = std::to_string(o_);
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"tally " + o + " 2", "vidiru " + o, "gblnet " + o + " 1"}));
  EXPECT_EQ(selected(), "A");
}

TEST_F(XptTest, OutputClearHandsNothingOn) {
  exclusive(in("A"));
  recorded.handover.clear();
  // The clear does change the selection and returns TRUE, but unlike the write functions it makes
  // no recorded call. Code that needs the hand-over cannot rely on this function for it.
  EXPECT_TRUE(router_output_clear(r_, "OUT"));
  EXPECT_TRUE(recorded.handover.empty());
  EXPECT_EQ(selected(), "");
}

// ---- Write modes ----

struct ModeCase {
  // gtest uses this as the suffix of the test name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  // Gets the fixture of the running test, so a case starts from an output with nothing selected
  // and builds its own inputs.
  std::function<BOOL(XptTest&)> run;  // the last step's result
  const char* expected;
  BOOL result;
  // Whether the output must still own its input allocation when the sequence is over.
  bool bitmap;
};

// The parameter is an index into the table rather than the case itself, so the same number serves
// the test body and the name generator.
class XptModeTest : public XptTest, public ::testing::WithParamInterface<int> {};

// The table is a static inside a function, built on the first call. The name generator may call it
// before the first test runs, and this form does not depend on the order in which namespace-scope
// objects are set up.
const std::vector<ModeCase>& mode_cases() {
  // Two entries need a closer look. In the long-name case the second name has 21 letters, and the
  // list ends there: IN1 is selected and IN2 is not reached. An empty entry, as in "IN1,,IN2", is
  // passed over and the list goes on.
  static const std::vector<ModeCase> cases = {
      {"exclusive_a_b", [](XptTest& t) { t.exclusive(t.in("A")); return t.exclusive(t.in("B")); }, "B", TRUE, false},
      {"exclusive_off_names_other",
       [](XptTest& t) {
         // An exclusive "off" empties the output even when it names an input that is not selected:
         // A is held, C is switched off, and nothing remains.
         t.exclusive(t.in("A"));
         return t.exclusive(t.in("C"), FALSE);
       },
       "", TRUE, false},
      {"mixing_a_b_off_a",
       [](XptTest& t) {
         // After A and B the output has its allocation. Removing A leaves B alone, but the
         // allocation is kept, so bitmap is true with one input selected.
         t.mixing(t.in("A"));
         t.mixing(t.in("B"));
         return t.mixing(t.in("A"), FALSE);
       },
       "B", TRUE, true},
      {"mixing_same_twice",
       [](XptTest& t) {
         // One input by mixing is stored without the allocation, and the repeat is recognised as
         // no change, hence FALSE.
         t.mixing(t.in("A"));
         return t.mixing(t.in("A"));
       },
       "A", FALSE, false},
      {"update7_skips_empty_entry", [](XptTest& t) { return router_replace_name_list(t.r_, t.o_, "IN1,,IN2"); },
       "IN1,IN2", TRUE, true},
      {"update7_long_name_ends_list",
       [](XptTest& t) { return router_replace_name_list(t.r_, t.o_, "IN1,ABCDEFGHIJKLMNOPQRSTU,IN2"); }, "IN1", TRUE,
       false},
      {"update7_replaces_set",
       [](XptTest& t) {
         // OLD must be gone afterwards: the name list replaces the selection and is not added to
         // it.
         t.exclusive(t.in("OLD"));
         return router_replace_name_list(t.r_, t.o_, "IN1");
       },
       "IN1", TRUE, false},
      {"updateA_replaces_set",
       [](XptTest& t) {
         t.exclusive(t.in("OLD"));
         const MEMIDX list[2] = {t.in("X"), t.in("Y")};
         return router_replace_inputs(t.r_, t.o_, 2, list);
       },
       "X,Y", TRUE, true},
      {"update8_empty_list_on_held_output",
       [](XptTest& t) {
         // A count of 0 with a null list is a valid report meaning that nothing is selected. On an
         // output that holds A it is a change and gives TRUE; on an empty output the next case
         // expects FALSE.
         t.exclusive(t.in("A"));
         return router_reconcile_inputs(t.r_, t.o_, 0, nullptr);
       },
       "", TRUE, false},
      {"update8_empty_list_on_empty_output",
       [](XptTest& t) { return router_reconcile_inputs(t.r_, t.o_, 0, nullptr); }, "", FALSE, false},
      {"update8_same_set", [](XptTest& t) {
         // The first call sets X and Y, the second finds the same set. The expected FALSE belongs
         // to the second call, as just the last result is returned.
         const MEMIDX list[2] = {t.in("X"), t.in("Y")};
         router_reconcile_inputs(t.r_, t.o_, 2, list);
         return router_reconcile_inputs(t.r_, t.o_, 2, list);
       },
       "X,Y", FALSE, true},
      {"update2_names_by_device_name",
       [](XptTest& t) {
         // A and B are made beforehand and NOPE is not. The list holds three names, each ended by
         // a NUL, and the unknown one in the middle must neither be selected nor stop the walk
         // before B.
         t.in("A");
         t.in("B");
         return router_write_names(t.r_, t.o_, 1, TRUE, TRUE, 3, "A\0NOPE\0B\0");
       },
       "A,B", TRUE, true},
      {"update_by_output_name",
       [](XptTest& t) {
         // Here the output is found by its name; A is made first so that the list has an input to
         // resolve to.
         t.in("A");
         return router_write_names_by_output_name(t.r_, "OUT", 1, TRUE, FALSE, 1, "A\0");
       },
       "A", TRUE, false},
      {"update4_by_router_name",
       [](XptTest& t) {
         // Router and output are both given by name, so this covers the look-up of both before the
         // same single write.
         t.in("A");
         return router_write_names_by_router_name("R", "OUT", TRUE, FALSE, 1, "A\0");
       },
       "A", TRUE, false},
  };
  return cases;
}

TEST_P(XptModeTest, SequenceGivesSelectedSet) {
  const ModeCase& c = mode_cases()[GetParam()];
  BOOL result = FALSE;
  // Messages printed by the sequence, for instance about a refused name, are caught and not
  // compared. The result leaves through the reference capture because captured returns the text.
  captured([&] { result = c.run(*this); });
  // The selection is checked before the result and the storage, and the case name is added to each
  // failure since the body is shared.
  EXPECT_EQ(selected(), c.expected) << c.name;
  EXPECT_EQ(result, c.result) << c.name;
  EXPECT_EQ(has_bitmap(), c.bitmap) << c.name;
}

// Range excludes its end, so 0 to 13 covers the 14 entries. A new entry needs a higher bound or it
// never runs, and a bound beyond the table would index past the vector.
INSTANTIATE_TEST_SUITE_P(Cases, XptModeTest, ::testing::Range(0, 14),
                         [](const ::testing::TestParamInfo<int>& info) { return mode_cases()[info.param].name; });

TEST_F(XptTest, Update8KeepsAtMost256NewInputs) {
  std::vector<MEMIDX> list;
  for (int n = 0; n < 300; ++n) {
    char name[16];
    // Gives names from "000[0]" to "299[0]", six characters and a NUL, so the 300 inputs are
    // distinct.
    MySnprintf(name, sizeof name, "%03d[0]", n);
    list.push_back(in(name));
  }
  BOOL result = FALSE;
  const std::string out = captured([&] { result = router_reconcile_inputs(r_, o_, 300, list.data()); });
  EXPECT_TRUE(result);
  // There is room for 400 entries, more than were reported, so a result of 256 is the limit of the
  // output and not of this buffer.
  MEMIDX got[400];
  EXPECT_EQ(get_router_status5(o_, got, 400), 256);
  // Each input beyond the limit is reported on its own: 300 - 256 = 44 messages.
  EXPECT_EQ(count_of(out, "Too many inputs selected on one output (1) "), 44u);
}

TEST_F(XptTest, InputIndexAtLimitIsRefusedAndChangesNothing) {
  exclusive(in("A"));
  recorded.handover.clear();
  // Passed as a plain index that in() did not give out; the write must refuse it before it touches
  // the selection.
  const MEMIDX bad = 16384;
  // Starts as TRUE so that the FALSE below has to come from the call.
  BOOL result = TRUE;
  const std::string out = captured([&] { result = exclusive(bad); });
  EXPECT_FALSE(result);
  EXPECT_EQ(count_of(out, "Too many inputs def'd "), 1u);
  EXPECT_EQ(selected(), "A");
}

TEST_F(XptTest, ExpressionClearOfPhysicalRouterChangesNothing) {
  const MEMIDX a = in("A");
  exclusive(a);
  // The model is changed after A was selected, so the setup write runs on the router as it was
  // made.
  set_model(r_, 5);
  recorded.handover.clear();
  BYTE snapshot[512] = {};
  MEMIDX r = NONE, o = NONE;
  // With this model the edit step must refuse: it returns FALSE, A stays selected and nothing is
  // handed on.
  EXPECT_FALSE(router_expression_edit_step("R::OUT", "B", FALSE, TRUE, TRUE, FALSE, TRUE, &r, &o,
                                           snapshot, sizeof snapshot));
  set_model(r_, 0);
  EXPECT_EQ(selected(), "A");
  EXPECT_TRUE(recorded.handover.empty());
}

TEST_F(XptTest, ExpressionEditOfVirtualRouterStepByStep) {
  BYTE snapshot[512] = {};
  MEMIDX r = NONE, o = NONE;
  // The opening step names the resource and fills r and o. The following steps pass a null
  // resource and rely on r, o and the snapshot, so the same three variables must go through the
  // whole sequence.
  EXPECT_TRUE(router_expression_edit_step("R::OUT", "A", FALSE, TRUE, TRUE, FALSE, FALSE, &r, &o,
                                          snapshot, sizeof snapshot));
  EXPECT_EQ(r, r_);
  EXPECT_EQ(o, o_);
  EXPECT_TRUE(router_expression_edit_step(nullptr, "B", FALSE, FALSE, TRUE, FALSE, FALSE, &r, &o,
                                          snapshot, sizeof snapshot));
  // Cleared before the last step, so the entries checked below come from that step and not from
  // the two edits before it.
  recorded.handover.clear();
  // The closing step takes A out again. A and B were both added before, so B is what remains.
  EXPECT_TRUE(router_expression_edit_step(nullptr, "A", FALSE, FALSE, FALSE, TRUE, TRUE, &r, &o,
                                          snapshot, sizeof snapshot));
  EXPECT_EQ(selected(), "B");
  // Must be fatal: back() on an empty vector is undefined.
  ASSERT_FALSE(recorded.handover.empty());
  EXPECT_EQ(recorded.handover.back(), "tally " + std::to_string(o_) + " 2");
}

// ---- Readers ----

TEST_F(XptTest, RouterStatusTextPerUnitType) {
  const MEMIDX list[2] = {in("X"), in("Y")};
  router_replace_inputs(r_, o_, 2, list);
  char text[64];
  // The unit type picks the format. EXP_STATDEV gives full resource names parted by a space, 4 + 1
  // + 4 = 9 characters; EXP_NULL gives bare names parted by a comma, 3 characters.
  EXPECT_EQ(get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, DEVIDX_NONE, TOOBJ_NULL), 9);
  EXPECT_STREQ(text, "R::X R::Y");
  EXPECT_EQ(get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL), 3);
  EXPECT_STREQ(text, "X,Y");
  // Entries are written whole: room for "X" only, then for nothing.
  EXPECT_EQ(get_router_status("R::OUT", text, 3, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL), 1);
  EXPECT_STREQ(text, "X");
  // "R::X" needs five bytes with its NUL, so four bytes hold no entry and the text is emptied. In
  // the read before, three bytes held "X" and its NUL but not "X,Y", which needs four.
  EXPECT_EQ(get_router_status("R::OUT", text, 4, FALSE, FALSE, EXP_STATDEV, DEVIDX_NONE, TOOBJ_NULL), 0);
  EXPECT_STREQ(text, "");
  // An empty output name and an unknown router both read as no text with length 0, the same answer
  // as an output with nothing selected.
  EXPECT_EQ(get_router_status("R::", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL), 0);
  EXPECT_EQ(get_router_status("NOPE::OUT", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL), 0);
  char list_text[64];
  EXPECT_EQ(get_router_status2("R::OUT", list_text, sizeof list_text, "|"), 9);
  EXPECT_STREQ(list_text, "R::X|R::Y");
  WORD count = 0;
  // The names come back to back, each with its NUL: X, NUL, Y, NUL make the 4 bytes returned.
  EXPECT_EQ(get_router_selected_names(r_, o_, &count, list_text, sizeof list_text), 4);
  EXPECT_EQ(count, 2);
  // Compared with an explicit length because a C string comparison would stop after X. The fifth
  // byte shows that another NUL closes the list.
  EXPECT_EQ(std::string(list_text, 5), std::string("X\0Y\0\0", 5));
  // The crosspoints are left alone and just the type is changed, so the empty answer comes from
  // the type.
  with_output(o_, [](ROUTER_OUTPUT* p) { p->output_type = OPT_NULL; });
  EXPECT_EQ(get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL), 0);
}

// A read by resource text keeps what the names resolved to; every change of a name or
// a record behind it shows on the very next read.
TEST_F(XptTest, StatusReadFollowsEveryChangeOfNamesAndRecordsAtOnce) {
  const MEMIDX x = in("X");
  exclusive(x);
  // Reads through a fresh zeroed buffer, so text from an earlier read cannot pass for an answer; a
  // name that no longer resolves gives "".
  const auto read = [](const char* resource) {
    char text[64] = {};
    get_router_status(resource, text, sizeof text, FALSE, FALSE, EXP_STATDEV, DEVIDX_NONE, TOOBJ_NULL);
    return std::string(text);
  };
  // A second router whose names do not change. Its reads show that dropping what was kept for "R"
  // leaves the answers for "S" correct, and the last case turns this round.
  const MEMIDX other = make_router("S");
  const MEMIDX other_out = create_router_output(other, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX z = find_router_input(other, "Z", TRUE, FALSE);
  router_write_inputs(other, other_out, TRUE, FALSE, 1, &z);
  // The cases build on each other and must run in this order. The input goes from X to X2, then
  // reads as CAM while it has a configured name (last argument 0), and as X2 again once that name
  // is deleted: the configured name goes before the device name.
  const struct {
    const char* change;
    std::function<void()> apply;
    std::vector<std::pair<const char*, const char*>> reads;  // resource, text
  } cases[] = {
      {"nothing", [] {}, {{"R::OUT", "R::X"}, {"S::OUT", "S::Z"}}},
      {"input renamed", [&] { ASSERT_TRUE(router_input_rename(r_, x, "X2", 1)); }, {{"R::OUT", "R::X2"}}},
      {"configured input name given",
       [&] { ASSERT_TRUE(router_input_insert(r_, x, "CAM", 0)); },
       {{"R::OUT", "R::CAM"}, {"S::OUT", "S::Z"}}},
      {"configured input name deleted",
       [&] { ASSERT_TRUE(delete_router_input_name(r_, x, 0)); },
       {{"R::OUT", "R::X2"}}},
      {"output renamed",
       [&] { ASSERT_TRUE(router_output_rename(r_, o_, "PGM", 1)); },
       {{"R::OUT", ""}, {"R::PGM", "R::X2"}, {"S::OUT", "S::Z"}}},
      {"crosspoint changed",
       [&] {
         // This changes the record behind the name and no name at all, so the kept resolution may
         // stay but the selection must be read afresh.
         const MEMIDX y = in("Y");
         exclusive(y);
       },
       {{"R::PGM", "R::Y"}}},
      {"router deleted", [&] { router_destroy(r_); }, {{"R::PGM", ""}, {"S::OUT", "S::Z"}}},
      {"router made again",
       [&] {
         // r_ and o_ are set again because the old indexes died with the router, and in() and
         // exclusive() work through them.
         r_ = make_router("R");
         o_ = create_router_output(r_, "PGM", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
         exclusive(in("W"));
       },
       {{"R::PGM", "R::W"}, {"R::OUT", ""}, {"S::OUT", "S::Z"}}},
      {"other router deleted", [&] { router_destroy(other); }, {{"S::OUT", ""}, {"R::PGM", "R::W"}}},
  };
  for (const auto& c : cases) {
    // The change and its first read have nothing between them, so a stale resolution would show at
    // once.
    c.apply();
    for (const auto& [resource, text] : c.reads) EXPECT_EQ(read(resource), text) << c.change << ": " << resource;
    // The second read (from what was kept) answers the same.
    for (const auto& [resource, text] : c.reads) EXPECT_EQ(read(resource), text) << c.change << ": " << resource;
  }
}

// What a read by name does besides the look-up is done on every read: the reader is
// registered on the output each time, and an output its router's driver has not
// accepted is offered to the driver again.
TEST_F(XptTest, EveryStatusReadRegistersTheReaderAndOffersAnUnacceptedOutput) {
  // Makes the read return text, so the registrations below are seen beside normal answers.
  exclusive(in("X"));
  char text[64];
  for (int n = 0; n < 3; ++n)
    get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  // Three reads give three equal entries: repeated registration by device 7 is passed on each time
  // and not filtered out.
  EXPECT_EQ(recorded.dependencies, (std::vector<std::pair<MEMIDX, DEVIDX>>(3, {o_, 7})));
  // A driver that refuses the output on two reads, then accepts it: offered on each read
  // until accepted, not after; offered again once its acceptance is reset.
  router_port_set(r_, 1, recording_init_fnc);
  // Dropped so that events caused by setting the port are not counted as offers.
  io_events.clear();
  // Two reads with two offers each use up the four refusals. The fifth offer finds no scripted
  // answer and is accepted.
  io_answers = {FALSE, FALSE, FALSE, FALSE};
  const auto offers = [] {
    return std::count_if(io_events.begin(), io_events.end(), [](const IoEvent& e) { return e.event == 1 || e.event == 2; });
  };
  get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  EXPECT_EQ(offers(), 2);  // "again", then "new", both refused
  get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  // The second read repeats both offers, 2 + 2 = 4, so a refusal is not remembered.
  EXPECT_EQ(offers(), 4);
  get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  // Acceptance on the first of the two offers ends the read's offering, hence 4 + 1 and not 4 + 2.
  EXPECT_EQ(offers(), 5);  // accepted on "again"
  for (int n = 0; n < 2; ++n)
    get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  EXPECT_EQ(offers(), 5);
  // The reset takes the acceptance back. Of the two reads that follow, the first offers once and
  // is accepted and the second offers nothing, so the count goes from 5 to 6.
  router_outputs_reset(r_);
  for (int n = 0; n < 2; ++n)
    get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_STATDEV, 7, TOOBJ_UMD);
  EXPECT_EQ(offers(), 6);
  EXPECT_STREQ(text, "R::X");
  // 3 reads before the driver was set, then 1 + 1 + 1 + 2 + 2 = 10. Reads whose offers were
  // refused registered the reader too.
  EXPECT_EQ(recorded.dependencies.size(), 10u);
}

TEST_F(XptTest, SnapshotCopyAndCompare) {
  const MEMIDX a = in("A");
  exclusive(a);
  BYTE small[100];
  // Filled with a non-zero pattern, so the 100 zeros counted below must have been written by the
  // call. A buffer that is too small is cleared whole and reported, and no partial copy is left in
  // it.
  memset(small, 0xAA, sizeof small);
  const std::string out = captured([&] { router_xpt_copy(o_, small, sizeof small); });
  EXPECT_EQ(std::count(small, small + 100, 0), 100);
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u);
  BYTE snap[512];
  router_xpt_copy(o_, snap, sizeof snap);
  WORD number = 0;
  {
    // The bit position comes from the number stored in the input record, not from the pool index
    // a, so it is read under the lock.
    auto* p = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, a, __FILE__, __LINE__));
    number = p->input_no;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
  }
  // One bit per input number, lowest bit first. Number 10, for example, is byte 10 / 8 = 1 and bit
  // 10 % 8 = 2, value 4. Equality also shows that no other bit of that byte is set.
  EXPECT_EQ(snap[number / 8], 1 << (number % 8));
  EXPECT_FALSE(router_xpt_changed(o_, snap, sizeof snap));
  EXPECT_TRUE(router_xpt_selected(o_, a));
  MEMIDX single = NONE;
  // The second form of the snapshot holds one input index instead of a bitmap; the matching
  // compare takes the index by value, and NONE stands for an empty output.
  router_xpt_copy2(o_, &single);
  EXPECT_EQ(single, a);
  EXPECT_FALSE(router_xpt_changed2(o_, a));
  EXPECT_TRUE(router_xpt_changed2(o_, NONE));
  // Four bytes cover the numbers 0 to 31, which is enough for the first input made on this router.
  BYTE map[4] = {};
  router_xpt_map(map, sizeof map, &a, 1);
  EXPECT_EQ(map[number / 8], 1 << (number % 8));
}

// ---- Corrupt records and destroyed inputs ----

TEST_F(XptTest, CorruptOutputTypeEndsTheWalkWithOneDump) {
  exclusive(in("A"));
  // Put into the record under the lock, behind the back of the functions that normally keep the
  // type in range.
  with_output(o_, [](ROUTER_OUTPUT* p) { p->output_type = static_cast<OUTPUT_TYPE>(65535); });
  char text[64];
  // A start value other than 0, so that the expected 0 is known to come from the read.
  WORD len = 1;
  const std::string out = captured([&] { len = get_router_status("R::OUT", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL); });
  EXPECT_EQ(len, 0);
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
  const std::string dump = qmxtest::read_text(qmxtest::debug_file_path());
  // The message and the dump are each expected once: the walk has to stop at the bad record
  // instead of reporting it again. The dump names the value found.
  EXPECT_EQ(count_of(dump, "opt="), 1u) << dump;
  EXPECT_EQ(count_of(dump, "type=65535"), 1u) << dump;
  // A valid type is put back so that whatever still works on the output after the test does not
  // meet the corrupt record.
  with_output(o_, [](ROUTER_OUTPUT* p) { p->output_type = OPT_SWITCH; });
}

TEST_F(XptTest, InputDestroyedByMergeLeavesEveryOutput) {
  const MEMIDX mix = create_router_output(r_, "MIX", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX keep = find_router_input(r_, "KEEP", TRUE, FALSE);
  // X under its device name, and a configured name "PRIMARY" on another input: the
  // merge keeps the configured one and destroys X.
  const MEMIDX x = find_router_input(r_, "X", TRUE, FALSE);
  const MEMIDX primary = create_router_input(r_, "PRIMARY", 0, CM_CREATE_NEW, NONE);
  ASSERT_NE(primary, NONE);
  // X is now the single input of OUT and, after the two mixing writes, one of two on MIX. This
  // covers both ways an output can hold an input that is destroyed.
  exclusive(x);
  router_write_inputs(r_, mix, TRUE, TRUE, 1, &keep);
  router_write_inputs(r_, mix, TRUE, TRUE, 1, &x);
  recorded.handover.clear();
  captured([&] { create_dual_named_input(r_, "PRIMARY", "X", DEVIDX_NONE, TOOBJ_NULL); });
  // The device name X now leads to the input that carried the configured name. The selection does
  // not move with it: OUT ends up empty and MIX keeps KEEP alone.
  EXPECT_EQ(get_router_input_index(r_, "X", 1), primary);
  EXPECT_EQ(selected(), "");
  EXPECT_EQ(selected(mix), "KEEP");
  // Both changes were handed on.
  EXPECT_EQ(count_of([&] {
              // The entries are joined with a separator so that a match cannot arise across the
              // end of one and the start of the next. One "tally" per affected output makes two.
              std::string all;
              for (auto& h : recorded.handover) all += h + ";";
              return all;
            }(),
                     "tally "),
            2u);
  // A new input on X's element and number is selected nowhere.
  const MEMIDX next = find_router_input(r_, "NEXT", TRUE, FALSE);
  EXPECT_FALSE(router_xpt_selected(o_, next));
  EXPECT_FALSE(router_xpt_selected(mix, next));
  EXPECT_EQ(selected(mix), "KEEP");
}

TEST_F(XptTest, RoundTripsWithCrosspointsGiveNodesAndHeapBack) {
  // The rounds run with the default hooks, since a record that grew with each hand-over would
  // spoil the heap comparison. Debug output is switched off for the same stretch and restored
  // afterwards because the flag is global.
  router_hooks = router_hooks_default;
  comm_hooks = comm_hooks_default;
  const BOOL saved_debug = debug_output_enable;
  debug_output_enable = FALSE;
  const WORD nodes = array_used(atp_queue);
  // The baseline is taken after the first round, because memory allocated once and then kept is
  // not a leak. From there on the use may fall but not rise.
  size_t heap_after_first = 0;
  const std::string out = captured([&] {
    for (int round = 0; round < 200; ++round) {
      const MEMIDX a = find_router_input(r_, "A", TRUE, FALSE);
      const MEMIDX b = find_router_input(r_, "B", TRUE, FALSE);
      const MEMIDX mix = find_router_output(r_, "MIX", TRUE, FALSE);
      const MEMIDX list[2] = {a, b};
      // MIX holds two inputs and OUT holds one of them, so the deletes below meet crosspoints that
      // are still set.
      router_reconcile_inputs(r_, mix, 2, list);
      router_write_inputs(r_, o_, TRUE, FALSE, 1, &a);
      // The order covers three cases: B goes while selected on MIX, MIX goes while it still holds
      // A, and A goes while selected on OUT.
      router_input_destroy(r_, b);
      router_output_destroy(r_, mix);
      router_input_destroy(r_, a);
      MEMIDX whole = NONE;
      get_router_index("WHOLE", &whole);
      const MEMIDX wo = find_router_output(whole, "WO", TRUE, FALSE);
      router_replace_name_list(whole, wo, "P,Q,S");
      // The router is destroyed with its output and three selected inputs in place, so its own
      // clean-up has to give their nodes and memory back.
      router_destroy(whole);
      if (round == 0) heap_after_first = heap_in_use();
    }
  });
  debug_output_enable = saved_debug;
  // Queue nodes must match exactly, as a single lost node per round would add up to 200.
  EXPECT_EQ(array_used(atp_queue), nodes);
  EXPECT_LE(heap_in_use(), heap_after_first);
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out.substr(0, 2000);
  EXPECT_EQ(count_of(out, "SOFTWARE"), 0u) << out.substr(0, 2000);
}

}  // namespace
}  // namespace routertest

namespace routertest {
namespace {

// Derives straight from the base fixture because the test makes its own routers and has no use for
// "R" and "OUT".
class XptConcurrencyTest : public RouterTest {};

// Four reporters on four 256 x 256 routers, two readers of the status text and the
// cursors, with the lock-order check on.
TEST_F(XptConcurrencyTest, ReportsAndReadersEndOnTheLastReports) {
  constexpr int kRouters = 4;
  constexpr int kSize = 256;
  constexpr int kRounds = 6;
  router_hooks = router_hooks_default;
  comm_hooks = comm_hooks_default;
  std::vector<MEMIDX> routers;
  std::vector<std::vector<MEMIDX>> outputs(kRouters), inputs(kRouters);
  const std::string setup = captured([&] {
    for (int r = 0; r < kRouters; ++r) {
      char name[16];
      MySnprintf(name, sizeof name, "CR%d", r);
      routers.push_back(make_router(name));
      for (int n = 0; n < kSize; ++n) {
        char io[16];
        MySnprintf(io, sizeof io, "%03d[0]", n);
        // Output n and input n share an element number in these vectors, which is what the closing
        // check relies on to compute the expected input.
        outputs[r].push_back(create_router_output(routers[r], io, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
        inputs[r].push_back(create_router_input(routers[r], io, 1, CM_CREATE_NEW, NONE));
      }
    }
  });
  // The check is switched on after the setup and restored after the threads have ended, so it
  // covers the concurrent part alone.
  const BOOL saved_check = lock_level_error_detect;
  lock_level_error_detect = TRUE;
  std::atomic<bool> done{false};
  const std::string out = captured([&] {
    std::vector<std::thread> threads;
    for (int r = 0; r < kRouters; ++r)
      threads.emplace_back([&, r] {
        // A reporter writes to its own router, so the last value of an output depends on one
        // thread and is known in advance although the threads run in any order.
        for (int round = 0; round < kRounds; ++round)
          for (int o = 0; o < kSize; ++o) {
            // Moves each output one input further per round, wrapping at 256: output 255 goes to
            // input 255 in round 0 and to (255 + 1) % 256 = 0 in round 1. Every write after the
            // first round is therefore a change.
            const MEMIDX i = inputs[r][(o + round) % kSize];
            router_write_inputs(routers[r], outputs[r][o], TRUE, FALSE, 1, &i);
          }
      });
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&, t] {
        const MEMIDX r = routers[t];
        // The number returned identifies this reader's cursor in the next and scan calls, and the
        // same thread gives it back after the loop.
        const WORD user = router_output_list_register(r);
        char text[64];
        while (!done.load()) {
          // The text is not compared, since the selection changes underneath. What counts is that
          // the reads raise no lock-order or fatal message.
          get_router_status(t ? "CR1::005[0]" : "CR0::007[0]", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL);
          router_output_next(user, r);
          router_output_list_scan(user, r, FALSE);
        }
        router_output_list_unregister(user, r);
      });
    // The reporters are threads 0 to 3 and are joined first. The readers loop until done is set,
    // so joining them before that would wait for ever.
    for (int r = 0; r < kRouters; ++r) threads[r].join();
    done = true;
    threads[kRouters].join();
    threads[kRouters + 1].join();
  });
  lock_level_error_detect = saved_check;
  EXPECT_EQ(count_of(out, "locklvl"), 0u) << out.substr(0, 2000);
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out.substr(0, 2000);
  for (int r = 0; r < kRouters; ++r)
    for (int o = 0; o < kSize; ++o) {
      // Room for two, so a second input left selected by a race would give a count of 2 and fail.
      MEMIDX got[2];
      ASSERT_EQ(get_router_status5(outputs[r][o], got, 2), 1);
      // The last round is kRounds - 1 = 5, so output 0 ends on input 5 and output 255 on input
      // (255 + 5) % 256 = 4.
      EXPECT_EQ(got[0], inputs[r][(o + kRounds - 1) % kSize]);
    }
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
