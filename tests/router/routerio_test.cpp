// Input and output lookup and creation, with a recording driver callback bound
// through the port registry.
#include <cstring>
#include <string>

#include "comm/comm_port.h"
#include "queue/queuetly.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// Each test gets a fresh router bound to port 5. A test may load io_answers, then makes a call,
// and reads what the driver callback was offered from io_events. Effects that leave the router
// code (network events, tally dependencies, supervisor events) are read from recorded. With no
// answer loaded the callback accepts, so tests that say nothing about answers run on accepted
// outputs.
class RouterIoTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    r_ = make_router("RIO");
    // Registration takes the router index, so the router has to be made first. TRUE binds port and
    // callback; the same call with FALSE takes both away again.
    router_register(5, r_, TRUE, recording_init_fnc);
  }
  // Type 1 reads the name the device uses, type 0 the second name slot. The buffer starts zeroed
  // and is larger than the limit of 20 passed on, so an absent name compares equal to "".
  std::string output_name(MEMIDX o, WORD type) {
    char name[32] = {};
    get_router_output_name(r_, name, 20, type, o);
    return name;
  }
  std::string input_name(MEMIDX i, WORD type) {
    char name[32] = {};
    get_router_input_name(r_, name, 20, type, i);
    return name;
  }
  // Copies the flags while the element is locked and unlocks only when the lock gave a pointer. An
  // index without an element also yields 0, so a test that expects a bit to be clear must first
  // know that the index is valid.
  DWORD output_flags(MEMIDX o) {
    auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
    const DWORD flags = p ? p->flags : 0;
    if (p) array_unlock_element(atp_router_output, __FILE__, __LINE__);
    return flags;
  }
  // Returns the event codes in call order and empties the record, so each check covers only the
  // calls made since the previous one.
  std::vector<WORD> events() {
    std::vector<WORD> codes;
    for (const IoEvent& e : io_events) codes.push_back(e.event);
    io_events.clear();
    return codes;
  }
  MEMIDX r_ = NONE;
};

TEST_F(RouterIoTest, RegistryKeepsPortAndCallback) {
  EXPECT_EQ(get_device_physical_port(r_), 5);
  EXPECT_EQ(router_init_fnc_get(r_), &recording_init_fnc);
  // The logical port is kept apart from the physical one: 3 here against 5 above, so mixing them
  // up would show.
  comm_device_port_register(r_, 3);
  EXPECT_EQ(get_device_logical_port(r_), 3);
  router_register(5, r_, FALSE, nullptr);
  EXPECT_EQ(get_device_physical_port(r_), NONE);
  EXPECT_EQ(router_init_fnc_get(r_), nullptr);
}

TEST_F(RouterIoTest, UnknownOutputFoundWithCreateIsOfferedWithEventOneAndNamedByDevice) {
  // The third argument allows creation, the fourth asks for status.
  const MEMIDX o = find_router_output(r_, "001[1]", TRUE, FALSE);
  ASSERT_NE(o, NONE);
  ASSERT_EQ(io_events.size(), 1u);
  EXPECT_EQ(io_events[0].event, 1);
  EXPECT_EQ(io_events[0].port, 5);
  EXPECT_EQ(io_events[0].router, r_);
  EXPECT_EQ(io_events[0].io, o);
  EXPECT_EQ(output_name(o, 1), "001[1]");
  EXPECT_EQ(output_name(o, 0), "");
  EXPECT_TRUE(output_flags(o) & RIO_FLAG_ACCEPTED);
  // A new output of a router that is neither locally defined nor networked is
  // announced to router sharing, and the supervisor hears of the creation.
  ASSERT_EQ(recorded.gblnet.size(), 1u);
  EXPECT_EQ(recorded.gblnet[0].first, GBLEVT_OUTPUT_CREATE);
  EXPECT_EQ(recorded.supervisor_events, 1);
}

TEST_F(RouterIoTest, RefusedOutputIsOfferedAgainUntilAccepted) {
  // Answers are used one per callback call, in order. This single FALSE refuses the one offer made
  // on creation; the output exists all the same, only without its accepted bit.
  io_answers = {FALSE};
  const MEMIDX o = find_router_output(r_, "OUT", TRUE, FALSE);
  ASSERT_NE(o, NONE);
  EXPECT_EQ(events(), std::vector<WORD>({1}));
  EXPECT_FALSE(output_flags(o) & RIO_FLAG_ACCEPTED);

  // An existing output that is not accepted is offered with event 2 first and, if that is refused,
  // with event 1. That takes two calls, hence two answers.
  io_answers = {FALSE, FALSE};
  EXPECT_EQ(find_router_output(r_, "OUT", FALSE, FALSE), o);
  EXPECT_EQ(events(), std::vector<WORD>({2, 1}));

  // Accepting event 2 ends the sequence, so event 1 does not follow.
  io_answers = {TRUE};
  EXPECT_EQ(find_router_output(r_, "OUT", FALSE, FALSE), o);
  EXPECT_EQ(events(), std::vector<WORD>({2}));
  EXPECT_TRUE(output_flags(o) & RIO_FLAG_ACCEPTED);

  // Once accepted, neither a lookup nor a create call on the held name reaches the driver, and
  // both return the existing index.
  EXPECT_EQ(find_router_output(r_, "OUT", TRUE, FALSE), o);
  EXPECT_EQ(create_router_output(r_, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE), o);
  EXPECT_TRUE(events().empty());

  // The reset clears the accepted bit but keeps the output, so the next lookup starts with event 2
  // as for a known output, not with event 1 as for a new one.
  router_outputs_reset(r_);
  EXPECT_FALSE(output_flags(o) & RIO_FLAG_ACCEPTED);
  EXPECT_EQ(find_router_output(r_, "OUT", FALSE, FALSE), o);
  EXPECT_EQ(events(), std::vector<WORD>({2}));

  // Binding offers every output with event 1, whatever its bit.
  router_outputs_init(r_);
  EXPECT_EQ(events(), std::vector<WORD>({1}));
}

// A driver that took a refused output in by itself marks it accepted: lookups stop
// offering it, and only that output.
TEST_F(RouterIoTest, OutputMarkedAcceptedIsNotOfferedAgain) {
  // One refusal for each of the two creations; a new output is offered just once, with event 1.
  io_answers = {FALSE, FALSE};
  const MEMIDX o = find_router_output(r_, "OUT", TRUE, FALSE);
  const MEMIDX other = find_router_output(r_, "OTHER", TRUE, FALSE);
  ASSERT_NE(o, NONE);
  ASSERT_NE(other, NONE);
  EXPECT_EQ(events(), std::vector<WORD>({1, 1}));
  EXPECT_FALSE(output_flags(o) & RIO_FLAG_ACCEPTED);

  router_output_accepted(o);
  EXPECT_TRUE(output_flags(o) & RIO_FLAG_ACCEPTED);
  EXPECT_FALSE(output_flags(other) & RIO_FLAG_ACCEPTED);
  EXPECT_EQ(find_router_output(r_, "OUT", FALSE, FALSE), o);
  EXPECT_EQ(create_router_output(r_, "OUT", 1, OPT_MIXER, CT_DISCRETE, CM_CREATE_NONE, NONE), o);
  EXPECT_TRUE(events().empty());

  // An index without an output changes nothing: the other output is still offered.
  router_output_accepted(NONE);
  EXPECT_FALSE(output_flags(other) & RIO_FLAG_ACCEPTED);
  // Both refusals are used up by this one lookup, which shows that OTHER still goes through the
  // full 2, 1 sequence.
  io_answers = {FALSE, FALSE};
  EXPECT_EQ(find_router_output(r_, "OTHER", FALSE, FALSE), other);
  EXPECT_EQ(events(), std::vector<WORD>({2, 1}));
}

TEST_F(RouterIoTest, NewInputIsAnnouncedWithEighteenOnce) {
  const MEMIDX i = find_router_input(r_, "IN1", TRUE, FALSE);
  ASSERT_NE(i, NONE);
  EXPECT_EQ(events(), std::vector<WORD>({18}));
  EXPECT_EQ(input_name(i, 1), "IN1");
  EXPECT_EQ(input_name(i, 0), "");
  // The create flag is set again, yet the held name is found and nothing is announced a second
  // time.
  EXPECT_EQ(find_router_input(r_, "IN1", TRUE, FALSE), i);
  EXPECT_TRUE(events().empty());
}

TEST_F(RouterIoTest, SalvoMarkOnlyForTildeNames) {
  const struct {
    // The whole prefix "~SALVO" is needed: "SALVO1" lacks the tilde and "~SALV" is one letter
    // short, while the bare prefix already counts.
    const char* name;
    bool salvo;
  } cases[] = {{"~SALVO1", true}, {"SALVO1", false}, {"~SALV", false}, {"~SALVO", true}};
  for (const auto& c : cases) {
    const MEMIDX o = create_router_output(r_, c.name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    ASSERT_NE(o, NONE) << c.name;
    EXPECT_EQ((output_flags(o) & RIO_FLAG_SALVO) != 0, c.salvo) << c.name;
  }
}

TEST_F(RouterIoTest, CreateExistingWithAHeldNameReturnsTheHolder) {
  const MEMIDX a = create_router_input(r_, "DEV-A", 1, CM_CREATE_NEW, NONE);
  const MEMIDX b = create_router_input(r_, "DEV-B", 1, CM_CREATE_NEW, NONE);
  ASSERT_NE(a, NONE);
  ASSERT_NE(b, NONE);
  // The name wins over the index passed in: b is requested, but a holds "DEV-A", so a comes back.
  // Callers must go on with the returned index.
  EXPECT_EQ(create_router_input(r_, "DEV-A", 1, CM_CREATE_EXISTING, b), a);
  // A free name goes to the existing index.
  EXPECT_EQ(create_router_input(r_, "CFG-B", 0, CM_CREATE_EXISTING, b), b);
  EXPECT_EQ(input_name(b, 0), "CFG-B");
}

TEST_F(RouterIoTest, EmptyNameGivesNoneEverywhere) {
  // Counts are compared with a baseline, so the check does not depend on what the set-up already
  // allocated.
  const WORD inputs = array_used(atp_router_input);
  const WORD outputs = array_used(atp_router_output);
  // The cast gives both list elements the type const char*; a bare nullptr would keep the list
  // type from being deduced.
  for (const char* name : {"", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(create_router_input(r_, name, 1, CM_CREATE_NEW, NONE), NONE);
    EXPECT_EQ(create_router_input2(r_, name, 0, CM_CREATE_NEW, NONE, 7, TOOBJ_UMD), NONE);
    EXPECT_EQ(create_router_output(r_, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE), NONE);
    EXPECT_EQ(create_router_output2(r_, name, 0, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE, 7, TOOBJ_UMD), NONE);
    EXPECT_EQ(find_router_input(r_, name, TRUE, TRUE), NONE);
    EXPECT_EQ(find_router_output(r_, name, TRUE, TRUE), NONE);
    EXPECT_EQ(find_router_input2(r_, name, TRUE, TRUE, 7, TOOBJ_UMD), NONE);
    EXPECT_EQ(find_router_output2(r_, name, TRUE, TRUE, 7, TOOBJ_UMD), NONE);
    EXPECT_EQ(get_router_input_index(r_, name, 1), NONE);
    EXPECT_EQ(get_router_output_index(r_, name, 0), NONE);
  }
  EXPECT_EQ(array_used(atp_router_input), inputs);
  EXPECT_EQ(array_used(atp_router_output), outputs);
  EXPECT_TRUE(io_events.empty());
  EXPECT_TRUE(recorded.dependencies.empty());
}

TEST_F(RouterIoTest, LookupRecordsTheTallyDependency) {
  const MEMIDX i = find_router_input2(r_, "SRC", TRUE, FALSE, 42, TOOBJ_UMD);
  ASSERT_EQ(recorded.dependencies.size(), 1u);
  EXPECT_EQ(recorded.dependencies[0], std::make_pair(i, DEVIDX{42}));
  // The argument order differs here: type before object index, whereas find_router_input2 takes
  // the index first.
  EXPECT_EQ(get_router_input_index2(r_, "SRC", 1, TOOBJ_UMD, 43), i);
  EXPECT_EQ(recorded.dependencies.size(), 2u);
}

// Regression: the tally object index was cut to 16 bits on its way through the lookups,
// so a status device (0x90000000 and up) reached the tally queue as another index.
TEST_F(RouterIoTest, EveryLookupHandsTheWholeTallyObjectIndexOn) {
  const MEMIDX in = create_router_input(r_, "IN", 1, CM_CREATE_NEW, NONE);
  const MEMIDX out = create_router_output(r_, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(in, NONE);
  ASSERT_NE(out, NONE);
  struct Case {
    const char* what;
    MEMIDX expected;
    MEMIDX (*lookup)(MEMIDX router, DEVIDX too);
  };
  // Captureless lambdas convert to the plain function pointer and hide the differing argument
  // orders. The create calls use CM_CREATE_NONE on held names, so they act as lookups.
  const Case cases[] = {
      {"find_router_input2", in,
       [](MEMIDX r, DEVIDX too) { return find_router_input2(r, "IN", FALSE, FALSE, too, TOOBJ_UMD); }},
      {"find_router_output2", out,
       [](MEMIDX r, DEVIDX too) { return find_router_output2(r, "OUT", FALSE, FALSE, too, TOOBJ_UMD); }},
      {"get_router_input_index2", in,
       [](MEMIDX r, DEVIDX too) { return get_router_input_index2(r, "IN", 1, TOOBJ_UMD, too); }},
      {"get_router_output_index2", out,
       [](MEMIDX r, DEVIDX too) { return get_router_output_index2(r, "OUT", 1, TOOBJ_UMD, too); }},
      {"create_router_input2", in,
       [](MEMIDX r, DEVIDX too) { return create_router_input2(r, "IN", 1, CM_CREATE_NONE, NONE, too, TOOBJ_UMD); }},
      {"create_router_output2", out,
       [](MEMIDX r, DEVIDX too) {
         return create_router_output2(r, "OUT", 1, OPT_NULL, CT_NULL, CM_CREATE_NONE, NONE, too, TOOBJ_UMD);
       }},
  };
  // Each value has bits above the low 16: cut short, 0x90010003 would arrive as 0x0003 and
  // 0x9123FFFF as 0xFFFF.
  for (const DEVIDX too : {DEVIDX{0x90000000}, DEVIDX{0x90010003}, DEVIDX{0x9123FFFF}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " " + std::to_string(too));
      // Cleared for every case, so the single entry expected below belongs to this lookup.
      recorded.dependencies.clear();
      EXPECT_EQ(c.lookup(r_, too), c.expected);
      ASSERT_EQ(recorded.dependencies.size(), 1u);
      EXPECT_EQ(recorded.dependencies[0], std::make_pair(c.expected, too));
    }
  }
  // No tally object: the 32-bit none, or type TOOBJ_NULL with any index, registers nothing.
  recorded.dependencies.clear();
  EXPECT_EQ(find_router_output2(r_, "OUT", FALSE, FALSE, DEVIDX_NONE, TOOBJ_UMD), out);
  EXPECT_EQ(find_router_output2(r_, "OUT", FALSE, FALSE, 0x90000000, TOOBJ_NULL), out);
  EXPECT_EQ(find_router_output(r_, "OUT", FALSE, FALSE), out);
  EXPECT_TRUE(recorded.dependencies.empty());
}

TEST_F(RouterIoTest, DualNamedInputMergesAndDestroysTheOther) {
  MEMIDX inputs[10];
  for (int n = 0; n < 10; ++n) {
    const std::string name = "I" + std::to_string(n);
    inputs[n] = create_router_input(r_, name.c_str(), 1, CM_CREATE_NEW, NONE);
    ASSERT_NE(inputs[n], NONE);
  }
  const MEMIDX five = inputs[5];
  const MEMIDX nine = inputs[9];
  // Input five now holds "PRIMARY" in slot 0 beside "I5" in slot 1. The rename below returns TRUE
  // because it replaces "I9".
  ASSERT_TRUE(router_input_insert(r_, five, "PRIMARY", 0));
  ASSERT_TRUE(router_input_rename(r_, nine, "SECONDARY", 1));
  const WORD used = array_used(atp_router_input);

  // Five is found by the first name and nine by the second. Five takes over "SECONDARY" and loses
  // "I5"; nine is freed, so the count drops by one.
  EXPECT_TRUE(create_dual_named_input(r_, "PRIMARY", "SECONDARY", DEVIDX_NONE, TOOBJ_NULL));
  EXPECT_EQ(input_name(five, 0), "PRIMARY");
  EXPECT_EQ(input_name(five, 1), "SECONDARY");
  EXPECT_EQ(array_item_used(atp_router_input, nine), 0);
  EXPECT_EQ(array_used(atp_router_input), used - 1);
  EXPECT_EQ(get_router_input_index(r_, "SECONDARY", 1), five);
  EXPECT_EQ(get_router_input_index(r_, "I9", 1), NONE);
  EXPECT_EQ(get_router_input_index(r_, "I5", 1), NONE);
}

TEST_F(RouterIoTest, DualNamedOutputNeverCreates) {
  const WORD used = array_used(atp_router_output);
  // No output holds either name, so the call fails and leaves the array as it was.
  EXPECT_FALSE(create_dual_named_output(r_, "X1", "X2"));
  EXPECT_EQ(array_used(atp_router_output), used);
}

TEST_F(RouterIoTest, RenameAndDeleteNames) {
  const MEMIDX i = create_router_input(r_, "DEV", 1, CM_CREATE_NEW, NONE);
  // The result tells whether an old name was removed, not whether the call worked: slot 0 was
  // empty, so FALSE; slot 1 held "DEV", so TRUE.
  EXPECT_FALSE(router_input_rename(r_, i, "", 0));
  EXPECT_EQ(input_name(i, 0), "");
  EXPECT_TRUE(router_input_rename(r_, i, "", 1));
  EXPECT_EQ(input_name(i, 1), "");
  EXPECT_EQ(get_router_input_index(r_, "DEV", 1), NONE);
  EXPECT_FALSE(delete_router_input_name(r_, i, 1));
  // Returns FALSE although "NEW" is stored, since slot 1 was empty beforehand.
  EXPECT_FALSE(router_input_rename(r_, i, "NEW", 1));
  EXPECT_EQ(get_router_input_index(r_, "NEW", 1), i);
  EXPECT_TRUE(delete_router_input_name(r_, i, 1));
  EXPECT_EQ(get_router_input_index(r_, "NEW", 1), NONE);
}

TEST_F(RouterIoTest, ReferenceDeleteOfEveryEntryEmptiesTheQueue) {
  const MEMIDX o = find_router_output(r_, "O", TRUE, FALSE);
  const MEMIDX i = find_router_input(r_, "I", TRUE, FALSE);
  // Baselines are taken after both creations, so only the references inserted below change the
  // counts: three for each side, six in all.
  const WORD refs = array_used(atp_reference);
  const WORD nodes = array_used(atp_queue);
  for (WORD n = 0; n < 3; ++n) {
    ASSERT_TRUE(router_output_reference_insert(o, n, REF_SIGNAL));
    ASSERT_TRUE(router_input_reference_insert(i, n, REF_ROUTER_INPUT));
  }
  EXPECT_EQ(array_used(atp_reference), refs + 6);
  // Index and type select one entry, leaving five.
  router_input_reference_delete(i, 1, REF_ROUTER_INPUT);
  EXPECT_EQ(array_used(atp_reference), refs + 5);
  // 0xFFFF with REF_NULL matches every entry: three go from the output, the remaining two from the
  // input. The queue nodes must be released as well, and the list ends return to NONE.
  router_output_reference_delete(o, 0xFFFF, REF_NULL);
  router_input_reference_delete(i, 0xFFFF, REF_NULL);
  EXPECT_EQ(array_used(atp_reference), refs);
  EXPECT_EQ(array_used(atp_queue), nodes);
  auto* p = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, o, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->reference.start, NONE);
  EXPECT_EQ(p->reference.end, NONE);
  array_unlock_element(atp_router_output, __FILE__, __LINE__);
}

TEST_F(RouterIoTest, StatusRequiredRaisesTheSubscriptionOnce) {
  const MEMIDX o = find_router_output(r_, "SUB", TRUE, TRUE);
  // The status bit is already set by the first lookup, so this one sends no further request.
  find_router_output(r_, "SUB", FALSE, TRUE);
  size_t stsreq = 0;
  // The creation is recorded in the same list, so only the status requests are counted; each match
  // adds 1.
  for (const auto& e : recorded.gblnet) stsreq += e.first == GBLEVT_OUTPUT_STSREQ;
  EXPECT_EQ(stsreq, 1u);
  EXPECT_TRUE(output_flags(o) & RIO_FLAG_STATUS_REQUIRED);
}

TEST_F(RouterIoTest, NameOfAnotherRoutersRecordIsAFatalReport) {
  const MEMIDX other = make_router("OTHER");
  const MEMIDX i = create_router_input(other, "X", 1, CM_CREATE_NEW, NONE);
  char name[32];
  // The input index is valid but belongs to the other router, so the mismatch is reported exactly
  // once.
  std::string out = captured([&] { get_router_input_name(r_, name, 20, 1, i); });
  EXPECT_EQ(count_of(out, "rtridx mismatch"), 1u) << out;
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
