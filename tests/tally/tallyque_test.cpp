// Dependency queues and the change list: registration on each kind of input object,
// the change list's length and age rules, execution of changes into evaluation
// requests, refusals and their rerun, names, checks and the output types of units.
#include <chrono>
#include <set>
#include <thread>

#include "tally_queue_support.h"

namespace QMX_UNITY_ID {
using namespace ::tallyq;

namespace tallyq {
namespace {

using tallytest::count_of;
using tallytest::Stdout;

constexpr DEVIDX A = 0x11, B = 0x22, C = 0x33;
constexpr SDVIDX kDevice = 0x10000005;  // a status-device index of the right form

// ---- Registration ----

TEST_F(TallyQueueTest, RegisteringTwiceOnARouterInputLeavesOneEntryUnlessSearchIsOff) {
  depends(0, A);
  depends(0, A);
  EXPECT_EQ(queue_of(false, in_[0], 1), (std::vector<Request>{{TOOBJ_ROC, A}}));
  debug_flag[113] = TRUE;  // "No TlyQue search"
  depends(1, A);
  depends(1, A);
  EXPECT_EQ(queue_of(false, in_[1], 1), (std::vector<Request>{{TOOBJ_ROC, A}, {TOOBJ_ROC, A}}));
  // Router outputs and variables take the same path.
  _tally_queue_object_insert(1, out_[0], TIOBJ_ROP, kDevice, TOOBJ_UMD, __FILE__, __LINE__);
  EXPECT_EQ(queue_of(true, out_[0], 1), (std::vector<Request>{{TOOBJ_UMD, kDevice}}));
}

// GPI registrations cover `length` inputs; an input already holding the object is
// skipped (it keeps one entry).
TEST_F(TallyQueueTest, GpiRegistrationCoversTheRangeAndSkipsHolders) {
  using Entry = std::vector<std::pair<TALLY_OBJECT_TYPE, DEVIDX>>;
  gpiport_gpi_input_tally_queue(11, A, TOOBJ_ROC);  // 11 holds the object already
  _tally_queue_object_insert(3, 10, TIOBJ_GPI, A, TOOBJ_ROC, __FILE__, __LINE__);
  for (WORD g : {10, 11, 12}) EXPECT_EQ(gpi_rec::update_queue(g), (Entry{{TOOBJ_ROC, A}})) << g;
  EXPECT_TRUE(gpi_rec::update_queue(9).empty());
  EXPECT_TRUE(gpi_rec::update_queue(13).empty());
}

// The range stops at the last GPI input (10,239): a length of 65,535 from input 0 no
// longer runs past it.
TEST_F(TallyQueueTest, GpiRangeStopsAtTheLastInput) {
  _tally_queue_object_insert(65535, 0, TIOBJ_GPI, A, TOOBJ_ROC, __FILE__, __LINE__);
  size_t holders = 0;
  for (WORD g = 0; g < 10240; ++g) holders += gpi_rec::update_queue(g).size();
  EXPECT_EQ(holders, 10240u);
  EXPECT_EQ(gpi_rec::update_queue(0).size(), 1u);
  EXPECT_EQ(gpi_rec::update_queue(10239).size(), 1u);
  gpi_rec::install();
  _tally_queue_object_insert(5, 10238, TIOBJ_GPI, B, TOOBJ_ROC, __FILE__, __LINE__);
  _tally_queue_object_insert(1, 10240, TIOBJ_GPI, B, TOOBJ_ROC, __FILE__, __LINE__);
  size_t tail = 0;
  for (WORD g = 10230; g < 10240; ++g) tail += gpi_rec::update_queue(g).size();
  EXPECT_EQ(tail, 2u);
  EXPECT_EQ(gpi_rec::update_queue(10238).size(), 1u);
  EXPECT_EQ(gpi_rec::update_queue(10239).size(), 1u);
}

struct NullCase {
  const char* name;
  MEMIDX input;
  TALLY_OBJECT_TYPE tiotype;
  DEVIDX output;
  TALLY_OBJECT_TYPE tootype;
  const char* trace;  // the debug line (flag 71, verbosity 0x20)
};

TEST_F(TallyQueueTest, NullObjectsRegisterNothing) {
  const NullCase cases[] = {
      {"output none", 0, TIOBJ_RIN, 0xFFFFFFFF, TOOBJ_ROC, "TQ_ObjectInsert fail (1)"},
      {"input none", 0xFFFF, TIOBJ_GPI, A, TOOBJ_ROC, "TQ_ObjectInsert fail (1)"},
      {"null input type", 0, TIOBJ_NULL, A, TOOBJ_ROC, "TQ_ObjectInsert fail (2)"},
      {"null output type", 0, TIOBJ_GPI, A, TOOBJ_NULL, "TQ_ObjectInsert fail (3)"},
  };
  debug_flag[71] = TRUE;
  debug_output_verbosity = 0x20;
  for (const NullCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX input = c.input == 0 ? (c.tiotype == TIOBJ_RIN ? in_[0] : 7) : c.input;
    Stdout out;
    _tally_queue_object_insert(1, input, c.tiotype, c.output, c.tootype, __FILE__, __LINE__);
    EXPECT_NE(out.take().find(c.trace), std::string::npos);
    EXPECT_TRUE(queue_of(false, in_[0], 1).empty());
    EXPECT_TRUE(gpi_rec::update_queue(7).empty());
  }
}

TEST_F(TallyQueueTest, BadTypesAndIndicesAreFatalReports) {
  Stdout out;
  _tally_queue_object_insert(1, in_[0], 9, A, TOOBJ_ROC, __FILE__, __LINE__);   // input type above 8
  _tally_queue_object_insert(1, in_[0], TIOBJ_RIN, 5, TOOBJ_UMD, __FILE__, __LINE__);  // not an SDVIDX
  _tally_queue_object_insert(2, in_[0], TIOBJ_RIN, B, TOOBJ_ROC, __FILE__, __LINE__);  // length 2: still registered
  const std::string text = out.take();
  // Type 9: above 8, and no owner to register with (two reports); the index; the length.
  EXPECT_EQ(count_of(text, "FATAL"), 4u) << text;
  EXPECT_EQ(queue_of(false, in_[0], 1), (std::vector<Request>{{TOOBJ_UMD, 5}, {TOOBJ_ROC, B}}));
}

// ---- The change list ----

TEST_F(TallyQueueTest, TheLimitDropsTheOldestEntry) {
  for (MEMIDX i = 0; i < 2001; ++i) _tally_queue_change_list_update(i, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(tally_queue_change_list_count, 2000u);
  const std::vector<TALLY_QUEUE_ENTRY> list = change_entries();
  ASSERT_EQ(list.size(), 2000u);
  EXPECT_EQ(list.front(), (TALLY_QUEUE_ENTRY{TIOBJ_GPI, 1}));
  EXPECT_EQ(list.back(), (TALLY_QUEUE_ENTRY{TIOBJ_GPI, 2000}));
  // With debug flag 86 the limit is not applied.
  debug_flag[86] = TRUE;
  _tally_queue_change_list_update(3000, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(tally_queue_change_list_count, 2001u);
}

// The age rule looks at the head entry once per change, and only when the limit
// dropped nothing in that call.
TEST_F(TallyQueueTest, AnOldHeadEntryGoesAtTheNextChangeOnePerCall) {
  _tally_queue_change_list_update(1, TIOBJ_GPI, __FILE__, __LINE__);
  _tally_queue_change_list_update(2, TIOBJ_GPI, __FILE__, __LINE__);
  fake_now += 30000;  // exactly the age limit: not older
  _tally_queue_change_list_update(3, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(change_entries().size(), 3u);
  fake_now += 1;
  _tally_queue_change_list_update(4, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(change_entries(), (std::vector<TALLY_QUEUE_ENTRY>{{TIOBJ_GPI, 2}, {TIOBJ_GPI, 3}, {TIOBJ_GPI, 4}}));
  _tally_queue_change_list_update(5, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(change_entries().front(), (TALLY_QUEUE_ENTRY{TIOBJ_GPI, 3}));
  // A call whose limit drops the head ages nothing more.
  tally_queue_change_list_limit = 3;
  fake_now += 60000;
  _tally_queue_change_list_update(6, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(change_entries(), (std::vector<TALLY_QUEUE_ENTRY>{{TIOBJ_GPI, 4}, {TIOBJ_GPI, 5}, {TIOBJ_GPI, 6}}));
  // No age limit: nothing goes.
  tally_queue_change_list_limit = 0;
  tally_queue_change_list_timeout = 0;
  fake_now += 60000;
  _tally_queue_change_list_update(7, TIOBJ_GPI, __FILE__, __LINE__);
  EXPECT_EQ(change_entries().size(), 4u);
}

// With no length limit an execution still runs (its passes are bounded by 100).
TEST_F(TallyQueueTest, WithNoLimitAChangeIsStillExecuted) {
  tally_queue_change_list_limit = 0;
  depends(0, A);
  changed(0);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
  EXPECT_TRUE(change_entries().empty());
}

// Each change entry posts a status change (counted while the task is not running).
TEST_F(TallyQueueTest, EachChangePostsAStatusChange) {
  changed(0);
  _tally_queue_change_list_update2(in_[1], TIOBJ_RIN, __FILE__, __LINE__);
  EXPECT_EQ(tally_event.calc_post[1], 2u);
  EXPECT_EQ(change_entries(), (std::vector<TALLY_QUEUE_ENTRY>{{TIOBJ_RIN, in_[0]}, {TIOBJ_RIN, in_[1]}}));
}

// ---- Execution ----

TEST_F(TallyQueueTest, OnlyTheDependentsOfTheChangedInputAreAskedEachOnce) {
  depends(0, A);
  depends(0, B);
  depends(0, A);
  depends(1, C);
  _tally_queue_object_insert(1, out_[0], TIOBJ_ROP, C, TOOBJ_ROC, __FILE__, __LINE__);
  changed(0);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}, {TOOBJ_ROC, B}}));
  // A router output's change asks its own dependents.
  _tally_queue_change_list_update(out_[0], TIOBJ_ROP, __FILE__, __LINE__);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, C}}));
}

// The dependencies follow the expressions: an object that stopped reading the input is
// asked once more (it was registered before), then never again.
TEST_F(TallyQueueTest, AnObjectThatStoppedReadingIsAskedOnceMoreThenNever) {
  depends(0, A);
  depends(0, B);
  changed(0);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}, {TOOBJ_ROC, B}}));
  depends(0, B);  // B's evaluation read the input again; A's did not
  changed(0);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, B}}));
  changed(0);
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_TRUE(take_requests().empty());
}

TEST_F(TallyQueueTest, AnInputChangedTwiceBeforeARunAsksNothingTheSecondTime) {
  depends(0, A);
  changed(0);
  changed(0);
  EXPECT_EQ(change_entries().size(), 2u);  // the list does not merge entries
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
  EXPECT_TRUE(change_entries().empty());
}

TEST_F(TallyQueueTest, AnEmptyListReturnsWithoutAReport) {
  debug_flag[71] = TRUE;
  debug_output_verbosity = 0x100;
  Stdout out;
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  const std::string text = out.take();
  EXPECT_EQ(text.find("FATAL"), std::string::npos) << text;
  EXPECT_EQ(text.find("(done)"), std::string::npos) << text;
  EXPECT_TRUE(take_requests().empty());
}

// A refused request arms the 15,000 ms rerun; the refused object stays registered and
// its entry goes back on the list, so the rerun asks it again; every node taken on the
// way is back in the pool at the end.
TEST_F(TallyQueueTest, ARefusedRequestIsAskedAgainAtTheRerunAndNoNodeIsLost) {
  depends(0, A);
  const WORD free_before = array_available(atp_queueTally);
  changed(0);
  requests.refuse = true;
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
  EXPECT_EQ(change_entries(), (std::vector<TALLY_QUEUE_ENTRY>{{TIOBJ_RIN, in_[0]}}));
  EXPECT_EQ(queue_of(false, in_[0], 1), (std::vector<Request>{{TOOBJ_ROC, A}}));
  requests.refuse = false;
  // The task's rerun: 15,000 ms later, not before.
  tally_task_running = FALSE;
  fake_now += 14000;
  tally_task_turn();  // a 500 ms time-out
  EXPECT_TRUE(take_requests().empty());
  fake_now += 600;
  tally_task_turn();
  EXPECT_EQ(take_requests(), (std::vector<Request>{{TOOBJ_ROC, A}}));
  EXPECT_TRUE(change_entries().empty());
  // What is left registered: A in the iteration queue, as after any execution.
  tally_queue_shift(in_[0], TIOBJ_RIN);
  EXPECT_EQ(array_available(atp_queueTally), free_before + 1);
}

// A queue node linked to itself ends the walk with a FATAL report and gives the node
// back.
TEST_F(TallyQueueTest, ASelfLinkedChangeNodeEndsTheWalk) {
  changed(0);
  changed(1);
  const WORD first = tally_queue_change_list.start;
  const WORD free_before = array_available(atp_queueTally);
  auto* nodes = static_cast<QUEUE_TALLY*>(array_lock(atp_queueTally));
  const WORD second = nodes[first].next;
  nodes[first].next = first;
  array_unlock(atp_queueTally);
  Stdout out;
  _tally_queue_change_list_execute(__FILE__, __LINE__);
  EXPECT_EQ(count_of(out.take(), "FATAL"), 1u);
  queueTally_release(second);  // cut off by the broken link: the test gives it back
  EXPECT_EQ(array_available(atp_queueTally), free_before + 2);
}

// ---- Requests, names and checks ----

TEST_F(TallyQueueTest, RequestsGoToTheEvaluatorOfTheirKind) {
  tally_queue_ops = tally_queue_ops_default;
  EXPECT_TRUE(_tally_queue_output_object_request_evaluate(7, TOOBJ_ROC, __FILE__, __LINE__));
  EXPECT_TRUE(_tally_queue_output_object_request_evaluate(3, TOOBJ_BTN, __FILE__, __LINE__));
  EXPECT_TRUE(_tally_queue_output_object_request_evaluate(3, TIOBJ_RIN, __FILE__, __LINE__));
  // A device that no longer exists has nothing to evaluate: done, nothing sent.
  EXPECT_TRUE(_tally_queue_output_object_request_evaluate(kDevice, TOOBJ_UMD, __FILE__, __LINE__));
  tally_queue_evaluation_request(TOOBJ_UMD, kDevice);
  tally_queue_evaluation_request(TOOBJ_BTN, 4);
  tally_queue_evaluation_request(TOOBJ_ROC, 9);
  EXPECT_EQ(drain_task_queue(), (std::vector<QueuedMessage>{{EXECMSG_SINGLE_EVALUATION_REQUEST, EXP_ROPC, 7},
                                                            {EXECMSG_SINGLE_EVALUATION_REQUEST, EXP_STATDEV, kDevice},
                                                            {EXECMSG_SINGLE_EVALUATION_REQUEST, EXP_ROPC, 9}}));
  Stdout out;
  EXPECT_TRUE(_tally_queue_output_object_request_evaluate(0x10000, TOOBJ_ROC, __FILE__, __LINE__));
  tally_queue_evaluation_request(TIOBJ_VAR, 1);
  EXPECT_EQ(count_of(out.take(), "FATAL"), 2u);
  EXPECT_EQ(drain_task_queue().size(), 1u);  // the misfit index is still sent
}

TEST_F(TallyQueueTest, TypeNamesAndOutputTypes) {
  EXPECT_STREQ(tally_queue_type_name(9), "");
  EXPECT_STREQ(tally_queue_type_name(7), "TLO:ROC");
  EXPECT_STREQ(tally_queue_type_name(0), "TOBJ_NULL");
  EXPECT_STREQ(tally_queue_type_name(3), "TLI:GPI");
  EXPECT_EQ(tally_queue_output_object_type(EXP_ROPC, 1), TOOBJ_ROC);
  EXPECT_EQ(tally_queue_output_object_type(EXP_NULL, 1), TOOBJ_NULL);
  EXPECT_EQ(tally_queue_output_object_type(EXP_QMXTM, 1), TOOBJ_NULL);
  EXPECT_EQ(tally_queue_output_object_type(EXP_RESOURCE, 1), TOOBJ_NULL);
  EXPECT_EQ(tally_queue_output_object_type(EXP_STATDEV, kDevice), TOOBJ_UMD);
  Stdout out;
  EXPECT_EQ(tally_queue_output_object_type(EXP_BUTTON, 1), TOOBJ_NULL);
  EXPECT_EQ(count_of(out.take(), "FATAL"), 1u);
}

struct IndexCase {
  DEVIDX index;
  TALLY_OBJECT_TYPE type;
  BOOL valid;
};

TEST_F(TallyQueueTest, IndexChecksAndValidation) {
  const IndexCase cases[] = {
      {0xFFFFFFFF, TOOBJ_UMD, TRUE}, {5, TOOBJ_NULL, TRUE},        {kDevice, TOOBJ_UMD, TRUE},
      {kDevice, TOOBJ_GPO, TRUE},    {5, TOOBJ_UMD, FALSE},        {0x10001000, TOOBJ_GPO, FALSE},
      {0x18000001, TOOBJ_UMD, FALSE}, {0xFFFF, TOOBJ_ROC, TRUE},    {0x08000001, TOOBJ_BTN, TRUE},
      {0x10000, TOOBJ_ROC, FALSE},   {0x80000000, TOOBJ_BTN, FALSE},
  };
  for (const IndexCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.index << " type " << int(c.type));
    Stdout out;
    EXPECT_EQ(tallyqueue_output_object_index_is_valid(c.index, c.type, FALSE), c.valid);
    EXPECT_EQ(out.take().find("FATAL"), std::string::npos);
  }
  Stdout out;
  EXPECT_FALSE(tallyqueue_output_object_index_is_valid(5, TOOBJ_UMD, TRUE));
  EXPECT_FALSE(tallyqueue_output_object_index_is_valid(5, TIOBJ_RIN, FALSE));
  EXPECT_TRUE(tally_output_object_validate(TOOBJ_BTN, "/x/y/file.cpp", 12));
  EXPECT_FALSE(tally_output_object_validate(TIOBJ_VAR, "/x/y/file.cpp", 12));
  const std::string text = out.take();
  EXPECT_EQ(count_of(text, "FATAL"), 3u) << text;
  EXPECT_NE(text.find("file.cpp-12 tally output object error"), std::string::npos) << text;
}

TEST_F(TallyQueueTest, ObjectNames) {
  char name[64];
  EXPECT_STREQ(_tally_input_object_name(12, TIOBJ_GPI, name, sizeof name, __FILE__, __LINE__), "012");
  const std::string router_name = std::string(_tally_input_object_name(in_[0], TIOBJ_RIN, name, sizeof name,
                                                                       __FILE__, __LINE__));
  EXPECT_NE(router_name.find("::IN0"), std::string::npos) << router_name;
  const std::vector<MEMIDX> records = roc_records(2);
  ASSERT_EQ(records.size(), 2u);
  std::set<std::string> roc_names;
  for (MEMIDX r : records) roc_names.insert(_tally_output_object_name(r, TOOBJ_ROC, name, sizeof name, __FILE__, __LINE__));
  EXPECT_EQ(roc_names, (std::set<std::string>{roc_router_name_ + "::OC0", roc_router_name_ + "::OC1"}));
  // An index without a record has no name.
  EXPECT_STREQ(_tally_output_object_name(records[1] + 1, TOOBJ_ROC, name, sizeof name, __FILE__, __LINE__), "");
  Stdout out;
  _tally_input_object_name(1, TOOBJ_UMD, name, sizeof name, __FILE__, __LINE__);
  _tally_output_object_name(1, TIOBJ_VAR, name, sizeof name, __FILE__, __LINE__);
  EXPECT_EQ(count_of(out.take(), "FATAL"), 2u);
}

// The debug locks take, and their unlocks release, the same things: with flag 71 the
// router array too, so another thread's array lock waits for the unlock.
TEST_F(TallyQueueTest, DebugLocksReleaseWhatTheyTook) {
  for (BOOL expcode : {FALSE, TRUE}) {
    tally_queue_roc_debug_lock(expcode);
    tally_queue_roc_debug_unlock(expcode);
  }
  debug_flag[71] = TRUE;
  tally_queue_debug_lock(TRUE);
  std::atomic<bool> got{false};
  std::thread other([&] {
    array_lock(atp_router);
    got = true;
    array_unlock(atp_router);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  tally_queue_debug_unlock(TRUE);
  other.join();
  EXPECT_TRUE(got.load());
  EXPECT_EQ(DEBUG_TP_TALLY_QUEUE(1, 2, 3), 0);
}

}  // namespace
}  // namespace tallyq

}  // namespace QMX_UNITY_ID
