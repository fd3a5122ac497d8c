// Tally-object queues of inputs and outputs (with a stand-in tally engine that
// registers, shifts and walks), tally-area assignment, flags, full names, dumps, SN / DN
// report texts, pool round trips and concurrent registration.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/bformat.h"
#include "router/routerio_tally.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// Exercises the tally-object queues of router inputs and outputs, then their area bits, flags,
// names and reports. A registration enters an update queue; a shift makes that set the iteration
// queue in place of the former one, and a walk reads it node by node. Engine chooses between the
// output and input functions, so the same steps run against both. The fixture gives each test
// router SW1 with output OUT and input CAM1, plus naming hooks with predictable text. Record
// fields are read or forced under the array lock through with_record.
constexpr const char* kTypeNames[] = {"TOBJ_NULL", "TLI:RIN", "TLI:ROP", "TLI:GPI", "TLI:VAR",
                                      "TLO:UMD",   "TLO:GPO", "TLO:ROC", "TLO:BTN"};

// The engine's object naming, as the dumps and traces see it.
char* object_name(SDVIDX index, TALLY_OBJECT_TYPE type, char* buffer, UINT length, const char*, int) {
  // Type and index are both printed in decimal, so type 7 with index 0x12 reads "obj7.18" in the
  // expected dumps.
  MySnprintf(buffer, length, "obj%u.%u", static_cast<unsigned>(type), static_cast<unsigned>(index));
  return buffer;
}
// The table covers types 0 to 8. A type above that gives an empty name, which the dump test uses
// to reach the numeric form "9:4".
const char* type_name(BYTE type) { return type <= 8 ? kTypeNames[type] : ""; }

// Locks one element, runs the body on it and unlocks. The assertion returns from this helper only,
// so after a failed lock the calling test goes on without the body having run. A return inside the
// body still reaches the unlock.
template <class Record, class Body>
void with_record(WORD array, MEMIDX index, Body body) {
  auto* p = static_cast<Record*>(array_lock_element(array, index, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  body(p);
  array_unlock_element(array, __FILE__, __LINE__);
}

using Entry = std::pair<BYTE, DEVIDX>;

// A stand-in tally engine over one build of the queues.
struct Engine {
  // TRUE selects the output functions, FALSE the input ones; the io index passed to the methods
  // must be of the same kind.
  bool output;
  BOOL queued(MEMIDX io, DEVIDX index, BYTE type) const {
    return output ? router_output_tally_object_queued(io, index, type) : router_input_tally_object_queued(io, index, type);
  }
  void queue(MEMIDX io, DEVIDX index, BYTE type) const {
    output ? router_output_tally_queue(io, index, type) : router_input_tally_queue(io, index, type);
  }
  // Registration as the engine makes it: membership test first.
  void depend(MEMIDX io, DEVIDX index, BYTE type) const {
    // The test and the insertion are two separate calls, so two threads registering the same
    // object on the same I/O could both insert it. The concurrency test gives each thread its own
    // object indexes.
    if (!queued(io, index, type)) queue(io, index, type);
  }
  void shift(MEMIDX io) const {
    // A shift returns the I/O index it was given, which is checked at every use.
    EXPECT_EQ(output ? router_output_tally_queue_shift(io) : router_input_tally_queue_shift(io), io);
  }
  // Queue type 0 is the iteration queue and 1 the update queue. Passing NONE as q starts at the
  // head, and next receives the node to pass on the following call.
  BOOL step(WORD queue_type, MEMIDX io, WORD q, WORD* next, DEVIDX* index, TALLY_OBJECT_TYPE* type) const {
    return output ? router_IO_tally_next(queue_type, io, q, next, index, type)
                  : router_input_tally_next(queue_type, io, q, next, index, type);
  }
  // The evaluation requests a walk of the queue makes.
  std::vector<Entry> walk(MEMIDX io, WORD queue_type = 0) const {
    // With X and Y queued, the first step from NONE gives X and the node of Y, the second gives Y
    // and NONE, and the loop ends with two requests.
    std::vector<Entry> requests;
    WORD q = NONE;
    do {
      WORD next = NONE;
      DEVIDX index = 0;
      TALLY_OBJECT_TYPE type = 0;
      // An empty queue answers FALSE on the first step, so the walk ends with no request instead
      // of recording the cleared values.
      if (!step(queue_type, io, q, &next, &index, &type)) break;
      requests.push_back({type, index});
      q = next;
    } while (q != NONE);
    return requests;
  }
};

class TallyQueueTest : public RouterTest {
 public:
  void SetUp() override {
    RouterTest::SetUp();
    // The hooks are set after the base set-up, which assigns the whole hook table and would
    // overwrite them.
    router_hooks._tally_output_object_name = object_name;
    router_hooks.tally_queue_type_name = type_name;
    r_ = make_router("SW1");
    o_ = create_router_output(r_, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    // Name type 0 makes "CAM1" a configured name, whereas OUT is made with 1 as a device name. The
    // name and dump tests depend on this difference.
    i_ = create_router_input(r_, "CAM1", 0, CM_CREATE_NEW, NONE);
    ASSERT_NE(o_, NONE);
    ASSERT_NE(i_, NONE);
  }
  void TearDown() override {
    // The debug flags are global and a failed assertion can leave a test while they are on, so
    // they are switched off here for the tests that follow.
    debug_flag[111] = FALSE;
    debug_flag[71] = FALSE;
    debug_output_verbosity = saved_verbosity_;
    RouterTest::TearDown();
  }

 protected:
  MEMIDX r_ = NONE, o_ = NONE, i_ = NONE;
  // Taken when the fixture object is built, before any test body can change the verbosity.
  WORD saved_verbosity_ = debug_output_verbosity;
};

// ---- Queue steps ----

enum class Op { DEPEND, QUEUE, SHIFT };
// For a SHIFT the type and index are ignored.
struct Step {
  Op op;
  BYTE type;
  DEVIDX index;
};
// The walked list is what the iteration queue must hold, in order, once all the steps have run.
struct QueueCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Entry> walked;
};

// The shift replaces and does not append. In the second case the first shift moves X and Y across,
// then the second puts the empty update queue in their place. In the last case 1 and 2 are moved,
// 2 is registered again, and the next shift leaves only 2.
const QueueCase kQueueCases[] = {
    {"register X and Y, shift: X then Y",
     {{Op::DEPEND, TOOBJ_UMD, 0x10}, {Op::DEPEND, TOOBJ_ROC, 0x20}, {Op::SHIFT, 0, 0}},
     {{TOOBJ_UMD, 0x10}, {TOOBJ_ROC, 0x20}}},
    {"a second shift without registration: nothing",
     {{Op::DEPEND, TOOBJ_UMD, 0x10}, {Op::DEPEND, TOOBJ_ROC, 0x20}, {Op::SHIFT, 0, 0}, {Op::SHIFT, 0, 0}},
     {}},
    {"X twice without the membership test: two requests",
     {{Op::QUEUE, TOOBJ_GPO, 7}, {Op::QUEUE, TOOBJ_GPO, 7}, {Op::SHIFT, 0, 0}},
     {{TOOBJ_GPO, 7}, {TOOBJ_GPO, 7}}},
    {"X twice with the membership test: one request",
     {{Op::DEPEND, TOOBJ_BTN, 3}, {Op::DEPEND, TOOBJ_BTN, 3}, {Op::SHIFT, 0, 0}},
     {{TOOBJ_BTN, 3}}},
    {"a shift with an empty update queue", {{Op::SHIFT, 0, 0}}, {}},
    {"re-registered after the shift, shifted again: the new set",
     {{Op::DEPEND, TOOBJ_UMD, 1}, {Op::DEPEND, TOOBJ_UMD, 2}, {Op::SHIFT, 0, 0}, {Op::DEPEND, TOOBJ_UMD, 2},
      {Op::SHIFT, 0, 0}},
     {{TOOBJ_UMD, 2}}},
};

TEST_F(TallyQueueTest, QueueStepsOfBothBuilds) {
  for (bool output : {true, false}) {
    for (const QueueCase& c : kQueueCases) {
      SCOPED_TRACE(std::string(output ? "output: " : "input: ") + c.name);
      const Engine engine{output};
      // Each case gets a new I/O, so no queue content carries over from the one before.
      const MEMIDX io = output ? create_router_output(r_, "T", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE)
                               : create_router_input(r_, "T", 1, CM_CREATE_NEW, NONE);
      ASSERT_NE(io, NONE);
      for (const Step& s : c.steps) {
        if (s.op == Op::DEPEND) engine.depend(io, s.index, s.type);
        if (s.op == Op::QUEUE) engine.queue(io, s.index, s.type);
        if (s.op == Op::SHIFT) engine.shift(io);
      }
      EXPECT_EQ(engine.walk(io), c.walked);
      // Every case ends with a shift, so the update queue must be empty whatever was registered.
      EXPECT_TRUE(engine.walk(io, 1).empty());
      if (c.walked.empty()) {
        // The outputs start at 5, unlike any expected value, to prove that an empty queue still
        // writes NONE, 0 and DEVIDX_NONE.
        WORD next = 5;
        DEVIDX index = 5;
        TALLY_OBJECT_TYPE type = 5;
        EXPECT_FALSE(engine.step(0, io, NONE, &next, &index, &type));
        EXPECT_EQ(next, NONE);
        EXPECT_EQ(type, 0);
        EXPECT_EQ(index, DEVIDX_NONE);
      }
      // Destroyed before the next case creates an I/O under the same name "T".
      if (output) {
        router_output_destroy(r_, io);
      } else {
        router_input_destroy(r_, io);
      }
    }
  }
}

TEST_F(TallyQueueTest, MembershipLooksOnlyAtTheUpdateQueueAndTheShiftSetsState) {
  const Engine engine{true};
  engine.depend(o_, 9, TOOBJ_UMD);
  EXPECT_TRUE(router_output_tally_object_queued(o_, 9, TOOBJ_UMD));
  // The type is part of an entry's identity: index 9 is queued as UMD and not as GPO.
  EXPECT_FALSE(router_output_tally_object_queued(o_, 9, TOOBJ_GPO));
  EXPECT_EQ(engine.walk(o_, 1), (std::vector<Entry>{{TOOBJ_UMD, 9}}));
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [](ROUTER_OUTPUT* p) { EXPECT_FALSE(p->tq_state); });
  engine.shift(o_);
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [](ROUTER_OUTPUT* p) { EXPECT_TRUE(p->tq_state); });
  // After the shift the object sits only in the iteration queue and counts as not queued, so it
  // can register again for the next round while the current one is being walked.
  EXPECT_FALSE(router_output_tally_object_queued(o_, 9, TOOBJ_UMD));
  EXPECT_EQ(engine.walk(o_), (std::vector<Entry>{{TOOBJ_UMD, 9}}));
  // Unqueue takes one iteration entry out.
  engine.depend(o_, 1, TOOBJ_UMD);
  engine.depend(o_, 2, TOOBJ_UMD);
  // This shift drops the entry for 9, leaving 1 and 2 to iterate.
  engine.shift(o_);
  WORD first = NONE, next = NONE;
  DEVIDX index = 0;
  TALLY_OBJECT_TYPE type = 0;
  // The unqueue call takes a node index, not an object, so the head node of the iteration queue is
  // read from the record.
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [&](ROUTER_OUTPUT* p) { first = p->tally_queue[0].start; });
  ASSERT_TRUE(router_output_tally_iterate_next(o_, NONE, &next, &index, &type));
  EXPECT_EQ(index, 1u);
  // The head node carries object 1, as the step above confirmed, so only 2 may remain.
  router_output_tally_unqueue(o_, first);
  EXPECT_EQ(engine.walk(o_), (std::vector<Entry>{{TOOBJ_UMD, 2}}));
}

TEST_F(TallyQueueTest, DumpStepsWriteTypeAndObjectNames) {
  router_output_tally_queue(o_, 0x12, TOOBJ_ROC);
  // Type 9 has no name in the table, so this entry is dumped as plain numbers.
  router_output_tally_queue(o_, 4, 9);
  char text[64];
  WORD q = router_output_tally_update_dump(o_, NONE, text, sizeof text);
  EXPECT_STREQ(text, "TLO:ROC:obj7.18");
  // The returned node is where the next dump call continues; NONE after the second entry marks the
  // end.
  ASSERT_NE(q, NONE);
  q = router_output_tally_update_dump(o_, q, text, sizeof text);
  EXPECT_STREQ(text, "9:4");
  EXPECT_EQ(q, NONE);
  // Nothing has been shifted yet, so the iteration queue is empty, and the dump must also clear
  // the text left by the previous call.
  EXPECT_EQ(router_output_tally_iterate_dump(o_, NONE, text, sizeof text), NONE);
  EXPECT_STREQ(text, "");
  router_input_tally_queue(i_, 3, TOOBJ_BTN);
  router_input_tally_queue_shift(i_);
  // Eight bytes hold the seven characters of "TLO:BTN" and the terminator, so the object name is
  // cut off completely.
  EXPECT_EQ(router_input_tally_iterate_dump(i_, NONE, text, 8), NONE);
  EXPECT_STREQ(text, "TLO:BTN");  // bounded by the buffer
  EXPECT_EQ(router_input_tally_update_dump(0x3FFF, NONE, text, sizeof text), NONE);  // not in use
  EXPECT_STREQ(text, "");
}

TEST_F(TallyQueueTest, TracesNameTheIoAndTheObject) {
  // Flag 71 switches on the queue traces; the verbosity bits on the next line are put back by the
  // fixture's tear-down.
  debug_flag[71] = TRUE;
  debug_output_verbosity = 0x8 | 0x2;
  const std::string out = captured([&] {
    router_output_tally_queue(o_, 0x2a, TOOBJ_UMD);
    router_input_tally_queue(i_, 0x2b, TOOBJ_GPO);
  });
  // The trace gives the index twice, in hexadecimal from the queue code and in decimal from the
  // naming hook: 0x2a is 42.
  EXPECT_NE(out.find(":SW1::OUT TLO:UMD#0x2a:obj5.42 into update queue "), std::string::npos) << out;
  EXPECT_NE(out.find("TQROP(" + std::to_string(o_) + ",SW1::OUT) Queue TOObj TLO:UMD#0x2a:obj5.42"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("SW1::CAM1 TLO:GPO#0x2b:obj6.43 intIO_indexo update queue "), std::string::npos) << out;
  EXPECT_NE(out.find("TQRIN(" + std::to_string(i_) + ",SW1::CAM1) Queue TOObj TLO:GPO#0x2b"), std::string::npos)
      << out;
  EXPECT_NE(out.find("TQRO:"), std::string::npos) << out;
  EXPECT_NE(out.find("TQRI:"), std::string::npos) << out;
  // Off: nothing.
  debug_flag[71] = FALSE;
  // The verbosity is still raised here, so the flag alone must silence the trace.
  EXPECT_EQ(count_of(captured([&] { router_output_tally_queue(o_, 1, TOOBJ_UMD); }), "TQRO"), 0u);
}

// With flag 111 on, a registration is looked up again after queueing and reported if it is not
// there.
TEST_F(TallyQueueTest, CheckFlagReportsAMissingEntry) {
  debug_flag[111] = TRUE;
  std::string out = captured([&] { router_output_tally_queue(o_, 1, TOOBJ_UMD); });
  EXPECT_EQ(count_of(out, "Item missing from tally queue"), 0u) << out;
  // Fill the pool, so a registration cannot be kept.
  debug_flag[111] = FALSE;
  // Filling goes through the input, so that destroying that input later frees the nodes while the
  // output keeps its own entry. The bound of 70000 exceeds what a WORD can index, so the pool
  // should refuse first.
  int taken = 0;
  while (taken < 70000 && router_input_tally_queue(i_, static_cast<DEVIDX>(taken), TOOBJ_UMD)) ++taken;
  // Shows that the loop ended on a refused registration and not on its own bound.
  ASSERT_LT(taken, 70000);
  debug_flag[111] = TRUE;
  out = captured([&] { router_output_tally_queue(o_, 2, TOOBJ_UMD); });
  EXPECT_EQ(count_of(out, "Item missing from tally queue"), 1u) << out.substr(0, 2000);
  debug_flag[111] = FALSE;
  router_input_destroy(r_, i_);  // gives the pool back
  const Engine engine{true};
  engine.shift(o_);
  // Object 2 never found a node, so only object 1, queued before the pool was full, is walked.
  EXPECT_EQ(engine.walk(o_), (std::vector<Entry>{{TOOBJ_UMD, 1}}));
}

// ---- Tally areas and flags ----

struct AreaCase {
  // The area selects the byte and the type the bit, 1 << type: area 47 with type 7 is byte 47, bit
  // 0x80, and type 3 gives 0x08.
  const char* name;
  WORD area, type;
  WORD byte;
  BYTE bit;
};
const AreaCase kAreaCases[] = {
    {"area 0 type 0", 0, 0, 0, 0x01},
    {"area 47 type 7", 47, 7, 47, 0x80},
    {"area 5 type 3", 5, 3, 5, 0x08},
};

TEST_F(TallyQueueTest, TallyAreaSetGetClear) {
  for (const AreaCase& c : kAreaCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clear output, which holds because the previous case removed both of
    // its types.
    EXPECT_FALSE(router_output_tally_area_check(o_));
    EXPECT_FALSE(router_output_tally_area_get(o_, c.area, c.type));
    EXPECT_TRUE(router_output_tally_area_set(o_, c.area, c.type));
    // Setting a bit that is already set returns FALSE and must not raise the count, which is
    // checked as 1 below.
    EXPECT_FALSE(router_output_tally_area_set(o_, c.area, c.type));
    EXPECT_TRUE(router_output_tally_area_get(o_, c.area, c.type));
    EXPECT_TRUE(router_output_tally_area_check(o_));
    with_record<ROUTER_OUTPUT>(atp_router_output, o_, [&](ROUTER_OUTPUT* p) {
      EXPECT_EQ(p->tally_type_count, 1);
      EXPECT_EQ(p->tally_type_assignment[c.byte][0], c.bit);
      EXPECT_TRUE(p->flags & RIO_FLAG_TALLY_AREA);
    });
    // A second type of the same area: bit 3 stays until the last one goes.
    const WORD other = static_cast<WORD>((c.type + 1) & 7);
    // For type 7 the other type wraps round to 0, in the same byte. The count runs 1, 2, then 1
    // after the first clear, stays 1 on the repeated clear and ends at 0.
    EXPECT_TRUE(router_output_tally_area_set(o_, c.area, other));
    EXPECT_TRUE(router_output_tally_area_clear(o_, c.area, c.type));
    EXPECT_FALSE(router_output_tally_area_clear(o_, c.area, c.type));
    EXPECT_TRUE(router_output_tally_area_check(o_));
    EXPECT_TRUE(router_output_tally_area_clear(o_, c.area, other));
    with_record<ROUTER_OUTPUT>(atp_router_output, o_, [&](ROUTER_OUTPUT* p) {
      EXPECT_EQ(p->tally_type_count, 0);
      EXPECT_EQ(p->flags & RIO_FLAG_TALLY_AREA, 0u);
      EXPECT_EQ(p->tally_type_assignment[c.byte][0], 0);
    });
    EXPECT_FALSE(router_output_tally_area_check(o_));
  }
}

TEST_F(TallyQueueTest, TallyAreaInconsistencyIsReportedAndTheOperationGoesOn) {
  // Count and flags are forced into the record before the operation runs; the result is what it
  // must return besides printing the message.
  struct Case {
    const char* name;
    WORD count;
    DWORD flags;
    std::function<BOOL()> op;
    const char* message;
    BOOL result;
  };
  // A local copy lets the operations capture the index by value without capturing the fixture.
  const MEMIDX o = o_;
  const Case cases[] = {
      {"set, count without bit 3", 2, 0, [o] { return router_output_tally_area_set(o, 1, 1); },
       "Tally area asssignment error", TRUE},
      {"set, bit 3 without count", 0, RIO_FLAG_TALLY_AREA, [o] { return router_output_tally_area_set(o, 1, 1); },
       "Tally area asssignment error", TRUE},
      {"clear, count without bit 3", 1, 0, [o] { return router_output_tally_area_clear(o, 2, 2); },
       "Tally area de-asssignment error", FALSE},
      {"check, bit 3 without count", 0, RIO_FLAG_TALLY_AREA, [o] { return router_output_tally_area_check(o); },
       "Tally area check error", FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    with_record<ROUTER_OUTPUT>(atp_router_output, o_, [&](ROUTER_OUTPUT* p) {
      // The bits are wiped for every case, so a bit set by an earlier one cannot turn a fresh set
      // into a repeat.
      memset(p->tally_type_assignment, 0, sizeof p->tally_type_assignment);
      p->tally_type_count = c.count;
      // Only the tally-area flag is replaced; the record's other flags keep their values.
      p->flags = (p->flags & ~RIO_FLAG_TALLY_AREA) | c.flags;
    });
    BOOL result = FALSE;
    const std::string out = captured([&] { result = c.op(); });
    // Despite the report, setting a fresh bit still returns TRUE and clearing an absent one FALSE.
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count_of(out, c.message), 1u) << out;
  }
  // A set bit cleared while the count is 0: reported, count and bit 3 stay.
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [](ROUTER_OUTPUT* p) {
    // 0x02 in byte 4 is type 1 of area 4, the pair cleared below.
    p->tally_type_assignment[4][0] = 0x02;
    p->tally_type_count = 0;
    p->flags &= ~RIO_FLAG_TALLY_AREA;
  });
  BOOL cleared = FALSE;
  const std::string out = captured([&] { cleared = router_output_tally_area_clear(o_, 4, 1); });
  EXPECT_TRUE(cleared);
  EXPECT_EQ(count_of(out, "Tally area de-asssignment error"), 1u) << out;
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [](ROUTER_OUTPUT* p) {
    EXPECT_EQ(p->tally_type_assignment[4][0], 0);
    // The count must stay at 0 and not be taken below it.
    EXPECT_EQ(p->tally_type_count, 0);
  });
}

TEST_F(TallyQueueTest, FlagsHostAndSignal) {
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { p->flags = 0x6; });
  // The result reflects the flags before the call: 0x6 gives 2 here while the call sets bit 0, and
  // the next call gives 3 from 0x7.
  EXPECT_EQ(router_keysource(i_, 1, 1), 2u);
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { EXPECT_EQ(p->flags, 0x7u); });
  EXPECT_EQ(router_keysource(i_, 1, 0), 3u);
  EXPECT_TRUE(router_input_status_required(i_));
  EXPECT_FALSE(router_input_is_salvo(i_));
  EXPECT_EQ(router_input_host(i_), r_);
  EXPECT_EQ(router_output_host(o_), r_);
  EXPECT_EQ(router_output_host_model(o_), router_model(r_));
  EXPECT_EQ(router_output_host_pport(o_), router_physical_port(r_));
  EXPECT_EQ(router_input_signal(i_), NONE);
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { p->source = 12; });
  EXPECT_EQ(router_input_signal(i_), 12);
  const MEMIDX salvo = create_router_output(r_, "~SALVO1", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  // The name is the only thing that sets this output apart from OUT, so it is what makes it a
  // salvo.
  EXPECT_TRUE(router_output_is_salvo(salvo));
  EXPECT_FALSE(router_output_is_salvo(o_));
  EXPECT_EQ(router_input_host(NONE), NONE);

  // Status required: the first mark of an output of a router neither local nor on
  // the network raises one event.
  ASSERT_FALSE(router_locally_defined(r_));
  ASSERT_FALSE(router_on_network(r_));
  recorded.gblnet.clear();
  EXPECT_FALSE(router_output_status_required(o_));
  // Passing FALSE is not a mark, so the first TRUE below is still the first one and the second
  // TRUE adds no event.
  router_output_set_status_required(o_, FALSE);
  router_output_set_status_required(o_, TRUE);
  router_output_set_status_required(o_, TRUE);
  EXPECT_TRUE(router_output_status_required(o_));
  int stsreq = 0;
  // Other events may be recorded as well, so only the status-required ones are counted.
  for (const auto& e : recorded.gblnet) stsreq += e.first == GBLEVT_OUTPUT_STSREQ;
  EXPECT_EQ(stsreq, 1);
}

// ---- Names and reports ----

TEST_F(TallyQueueTest, InputReportIsTheSnBodyByteForByte) {
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) {
    p->priority = 5;
    p->styleA = static_cast<STYLE>(3);
    p->styleB = static_cast<STYLE>(4);
    MySnprintf(p->short_name, sizeof p->short_name, "C1");
    MySnprintf(p->long_name, sizeof p->long_name, "Camera 1");
    p->name_priority[0] = 1;
    p->name_priority[1] = 2;
  });
  char buffer[1020];
  const WORD n = build_router_input_report(i_, buffer, sizeof buffer);
  // An octal escape takes at most three digits, so "\0000534" is one null byte followed by "0534":
  // priority 05, then styles 3 and 4. The last "\0000102" is likewise a null and the name
  // priorities 01 and 02. In all 2 + 4 + 5 + 4 + 3 + 9 + 4 = 31 bytes.
  const std::string expected("SNSW1\0CAM1\0000534C1\0Camera 1\0000102", 31);
  ASSERT_EQ(n, 31);
  // Built with an explicit length, because the nulls between the fields would end an ordinary
  // string early.
  EXPECT_EQ(std::string(buffer, n), expected);
  // Bounded by the buffer.
  char small[12];
  const WORD m = build_router_input_report(i_, small, sizeof small);
  EXPECT_LE(m, sizeof small);
  // Where the cut falls is left open; what was written must be a prefix of the full report.
  EXPECT_EQ(std::string(small, m), expected.substr(0, m));
  // An output under its device name only; a nameless record gives the type alone.
  EXPECT_EQ(build_router_output_report(o_, buffer, sizeof buffer), 20);
  EXPECT_EQ(std::string(buffer, 11), std::string("DNSW1\0OUT\0000", 11));
  EXPECT_EQ(build_router_output_report(0x3FFF, buffer, sizeof buffer), 2);
  EXPECT_EQ(std::string(buffer, 2), "DN");
  // One byte cannot hold the two-letter type. The FATAL report returns here because the fixture
  // turns the fatal switch off.
  const std::string out = captured([&] { EXPECT_EQ(build_router_input_report(i_, buffer, 1), 0); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
}

TEST_F(TallyQueueTest, FullNames) {
  char buffer[64];
  EXPECT_STREQ(router_full_output_name(r_, o_, buffer, sizeof buffer), "SW1::OUT");
  EXPECT_STREQ(router_full_input_name(r_, i_, buffer, sizeof buffer), "SW1::CAM1");  // configured name
  EXPECT_STREQ(router_full_input_name(r_, i_, buffer, 6), "SW1");  // 2 characters of room
  // Eight bytes leave seven characters, so the I/O name is cut to "CA".
  EXPECT_STREQ(router_full_input_name(r_, i_, buffer, 8), "SW1::CA");
  EXPECT_STREQ(router_full_input_name2(i_, buffer, sizeof buffer, FALSE), "SW1::CAM1");
  with_record<ROUTER_INPUT>(atp_router_input, i_,
                            [](ROUTER_INPUT* p) { MySnprintf(p->short_name, sizeof p->short_name, "C1"); });
  // TRUE prefers the descriptive names: the short one while it is alone, then the long one once it
  // is set. FALSE above kept to CAM1.
  EXPECT_STREQ(router_full_input_name2(i_, buffer, sizeof buffer, TRUE), "SW1::C1");
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) {
    MySnprintf(p->long_name, sizeof p->long_name, "Camera 1");
  });
  EXPECT_STREQ(router_full_input_name2(i_, buffer, sizeof buffer, TRUE), "SW1::Camera 1");
  // buflen 0: "" and the buffer untouched.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_STREQ(router_full_input_name2(i_, buffer, 0, TRUE), "");
  EXPECT_EQ(buffer[0], 'x');
  // A router name leaving 2 characters of room: "", the buffer holds the router name.
  const char* result = router_full_input_name2(i_, buffer, 6, FALSE);
  EXPECT_STREQ(result, "");
  // The empty result is a separate string while the buffer still holds the router name, so callers
  // must use the returned pointer and not the buffer.
  EXPECT_NE(result, buffer);
  EXPECT_STREQ(buffer, "SW1");
  EXPECT_STREQ(router_full_output_name2(0x3FFF, buffer, sizeof buffer, FALSE), "");
  // The name dump: device names only.
  EXPECT_STREQ(router_output_name_dump(buffer, sizeof buffer, r_, o_), "SW1::OUT");
  // CAM1 is a configured name, so this input has no device name to show after the colons.
  EXPECT_STREQ(router_input_name_dump(buffer, sizeof buffer, r_, i_), "SW1::");
}

TEST_F(TallyQueueTest, TableDumps) {
  // CAM2 is created with name type 1, as a device name, which the table dump shows as "<IO?>".
  create_router_input(r_, "CAM2", 1, CM_CREATE_NEW, NONE);
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { p->priority = 3; });
  std::string out = captured([] { dump_router_inputs(); });
  EXPECT_NE(out.find("dumping router Inputs"), std::string::npos) << out;
  EXPECT_NE(out.find(": I/O SW1::CAM1 pri3 NO SIGNAL "), std::string::npos) << out;
  EXPECT_NE(out.find(": I/O SW1::<IO?> pri0 NO SIGNAL "), std::string::npos) << out;  // device name only
  // The source is written straight into the record and no signal is created, so the dump finds no
  // name for it.
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { p->source = 4; });
  out = captured([] { dump_router_inputs(); });
  EXPECT_NE(out.find(": I/O SW1::CAM1 pri3 signal <SIGNAL?> "), std::string::npos) << out;
  // A record whose router is gone.
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [](ROUTER_OUTPUT* p) { p->router = NONE; });
  out = captured([] { dump_router_outputs(); });
  // The router is put back before the checks, so the tear-down finds the output attached to its
  // router again.
  with_record<ROUTER_OUTPUT>(atp_router_output, o_, [&](ROUTER_OUTPUT* p) { p->router = r_; });
  with_record<ROUTER_INPUT>(atp_router_input, i_, [](ROUTER_INPUT* p) { p->source = NONE; });
  EXPECT_NE(out.find("dumping router Outputs"), std::string::npos) << out;
  EXPECT_NE(out.find(": I/O <ROUTER?>::<IO?> pri0 "), std::string::npos) << out;
}

// ---- Pool round trip ----

TEST_F(TallyQueueTest, QueueNodesGoBackWithTheIo) {
  const Engine outputs{true}, inputs{false};
  // The baseline is taken before any registration, and each round must return to exactly this
  // figure.
  const WORD nodes = array_used(atp_queueTally);
  for (int round = 0; round < 20; ++round) {
    const MEMIDX r = make_router("TQ");
    std::vector<MEMIDX> outs, ins;
    for (int k = 0; k < 8; ++k) {
      char name[16];
      MySnprintf(name, sizeof name, "IO%d", k);
      outs.push_back(create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
      ins.push_back(create_router_input(r, name, 1, CM_CREATE_NEW, NONE));
    }
    for (int k = 0; k < 8; ++k)
      for (DEVIDX obj = 0; obj < 5; ++obj) {
        outputs.depend(outs[k], obj, TOOBJ_UMD);
        inputs.depend(ins[k], obj, TOOBJ_BTN);
        // Odd I/Os are shifted after three objects, leaving three nodes to iterate and two in the
        // update queue; even ones keep all five in the update queue. Destroying must therefore
        // empty both queues.
        if (k % 2 && obj == 2) {
          outputs.shift(outs[k]);
          inputs.shift(ins[k]);
        }
      }
    EXPECT_GT(array_used(atp_queueTally), nodes);
    // Half go one by one, the rest with their router.
    for (int k = 0; k < 4; ++k) {
      // The first four include both even and odd I/Os, so both layouts are freed one by one as
      // well as through the router.
      router_output_destroy(r, outs[k]);
      router_input_destroy(r, ins[k]);
    }
    router_destroy(r);
    // Asserted inside the loop so that the first round to lose a node is the one named.
    ASSERT_EQ(array_used(atp_queueTally), nodes) << "round " << round;
  }
}

// ---- Concurrency ----

TEST_F(TallyQueueTest, ConcurrentRegistrationWhileShiftingAndWalking) {
  // These give 64 * 4 * 40 = 10240 different output and object pairs, the number the walks must
  // collect.
  constexpr int kOutputs = 64;
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<MEMIDX> outs;
  for (int k = 0; k < kOutputs; ++k) {
    char name[16];
    MySnprintf(name, sizeof name, "C%02d", k);
    outs.push_back(create_router_output(r_, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  }
  const WORD nodes_before = array_used(atp_queueTally);
  const Engine engine{true};
  // (output, object) pairs seen by the walks.
  std::map<std::pair<MEMIDX, DEVIDX>, int> walked;
  std::atomic<int> finished{0};
  const BOOL saved_check = lock_level_error_detect;
  // Turns on lock-order checking for this run; its reports are recognised below by "locklvl" in
  // the captured output.
  lock_level_error_detect = TRUE;
  const std::string out = captured([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        // The thread number fills the high half of the object index and the round the low half, so
        // thread 3 in round 39 registers 0x30027. No pair repeats, so a count of 2 would mean an
        // entry was walked twice.
        for (int round = 0; round < kRounds; ++round)
          for (int k = 0; k < kOutputs; ++k)
            engine.depend(outs[k], static_cast<DEVIDX>((t << 16) | round), TOOBJ_UMD);
        // Raised after the thread's last registration, so once all four have reported, one more
        // pass finds everything.
        ++finished;
      });
    // Only this thread shifts and walks, so no iteration queue is replaced during its walk, and it
    // alone writes the map of results.
    threads.emplace_back([&] {
      auto pass = [&] {
        for (MEMIDX o : outs) {
          engine.shift(o);
          for (const Entry& e : engine.walk(o)) ++walked[{o, e.second}];
        }
      };
      while (finished.load() < kThreads) pass();
      pass();  // whatever registered after the last pass
    });
    // The joins must come before the map is read, as it has no lock of its own.
    for (auto& th : threads) th.join();
  });
  lock_level_error_detect = saved_check;
  EXPECT_EQ(count_of(out, "locklvl"), 0u) << out.substr(0, 2000);
  EXPECT_EQ(count_of(out, "FATAL"), 0u) << out.substr(0, 2000);
  // Every registration walked exactly once; nothing left in an update queue.
  EXPECT_EQ(walked.size(), static_cast<size_t>(kOutputs * kThreads * kRounds));
  for (const auto& [key, count] : walked) ASSERT_EQ(count, 1) << key.first << " " << key.second;
  for (MEMIDX o : outs) EXPECT_TRUE(engine.walk(o, 1).empty());
  // The last iteration queues are all that the pool still lends; they go with the outputs.
  for (MEMIDX o : outs) engine.shift(o);
  // Shifting an empty update queue into place frees the nodes of the last iteration queue, so the
  // count is back while the outputs still exist.
  EXPECT_EQ(array_used(atp_queueTally), nodes_before);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
