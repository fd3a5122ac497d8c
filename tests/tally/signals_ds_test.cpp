// DS records on real routers: storing, deleting, rebuilding, moving inputs between
// signals, name limits, the "_PREDEF" source, the routers' I/O events, the exact bytes
// of the deleting record and of the rebuilt text, and bounded parsing.
#include <algorithm>
#include <cstring>

#include "signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;

// Adds no state to SignalTest: the tests make the routers they need themselves, since the set of
// bound routers decides how many I/O events a record raises.
class DsRecord : public SignalTest {};

TEST_F(DsRecord, CountZeroIsStoredWithoutDestinations) {
  const MEMIDX r = router("SRC1");
  const std::string body = ds_body("SIG0", '0', "SRC1", "OUT1", {});
  WORD length = 0;
  ASSERT_TRUE(ds(body, 1, &length));
  // The reported length covers the whole body: "SIG0" and its NUL are 5 bytes, type 1, count 3,
  // then two NUL-ended source strings of 5 each, 19 in all.
  EXPECT_EQ(length, body.size());
  const MEMIDX s = signal("SIG0");
  ASSERT_NE(s, NONE);
  EXPECT_TRUE(destinations(s).empty());
  EXPECT_EQ(signal_output(s), get_router_output_index(r, "OUT1", 1));
  EXPECT_EQ(signal_router(s), r);
  EXPECT_EQ(signal_type(s), SIGT_OFFAIR);
  EXPECT_EQ(signal_onair_bit(s), NONE);  // off air: no bit
  EXPECT_EQ(cfg_calls, (std::vector<CfgCall>{{true, body, 1}}));
  // With one router bound and no destinations there is one 13 and one 16, and no 14 between them.
  EXPECT_EQ(signal_events(), (std::vector<IoEvent>{{r, NONE, 13}, {r, NONE, 16}}));
}

TEST_F(DsRecord, EmptySourceDeletesTheSignal) {
  const MEMIDX r = router("SRC1");
  ASSERT_TRUE(ds(ds_body("CAM1", '1', "SRC1", "OUT1", {{"SRC1", "IN1"}})));
  const MEMIDX s = signal("CAM1");
  ASSERT_NE(s, NONE);
  const MEMIDX in = get_router_input_index(r, "IN1", 1);
  EXPECT_EQ(router_input_signal(in), s);
  cfg_calls.clear();
  io_events.clear();
  // Either half of the source being empty is enough to delete. Each round applies the full record
  // again first, because the round before removed the signal.
  for (const auto& [srouter, soutput] : {std::pair<std::string, std::string>{"", "OUT1"}, {"SRC1", ""}}) {
    SCOPED_TRACE(srouter + "/" + soutput);
    ASSERT_TRUE(ds(ds_body("CAM1", '1', "SRC1", "OUT1", {{"SRC1", "IN1"}})));
    const MEMIDX again = signal("CAM1");
    // Drops what re-creating the signal recorded, so the checks below see the deleting record's
    // calls alone.
    cfg_calls.clear();
    io_events.clear();
    const std::string body = ds_body("CAM1", '1', srouter, soutput, {});
    EXPECT_TRUE(ds(body));
    EXPECT_EQ(signal("CAM1"), NONE);
    EXPECT_EQ(router_input_signal(in), NONE);
    EXPECT_EQ(cfg_calls, (std::vector<CfgCall>{{false, body, 0}}));
    // Event 15 carries the signal's index in the I/O field, not an input's. It comes once because
    // SRC1 is both source and destination router.
    EXPECT_EQ(signal_events(), (std::vector<IoEvent>{{r, again, 15}}));
  }
  // Deleting a signal that never existed: made and removed again, still TRUE.
  EXPECT_TRUE(ds(ds_body("NEVER", '0', "", "", {})));
  EXPECT_EQ(signal("NEVER"), NONE);
}

TEST_F(DsRecord, SameRecordTwiceKeepsItsBitAndIsStoredOnce) {
  router("SRC1");
  const std::string body = ds_body("PGM1", '1', "SRC1", "OUT1", {{"DST1", "IN1"}});
  forget("DST1");
  ASSERT_TRUE(ds(body));
  const WORD bit = signal_onair_bit(signal("PGM1"));
  EXPECT_EQ(bit, 0);
  ASSERT_TRUE(ds(body));
  const MEMIDX s = signal("PGM1");
  EXPECT_EQ(signal_onair_bit(s), bit);
  EXPECT_EQ(onair_bit_signal(bit), s);
  // The 16 program bits less the one held. If the second pass took a fresh bit without giving back
  // the old one, this would be 14.
  EXPECT_EQ(onair_free_bits(0), 15);
  EXPECT_EQ(destinations(s).size(), 1u);
  EXPECT_EQ(cfg_calls.size(), 1u);
  // Records from drivers, the network and the deleting record are never stored.
  for (WORD source : {4, 5, 6}) ASSERT_TRUE(ds(ds_body("PGM2", '2', "SRC1", "OUT2", {}), source));
  EXPECT_EQ(cfg_calls.size(), 1u);
  // Preset bits are numbered after the program bits 0 to 15, so a type '2' signal starts at 16
  // although 15 program bits are still free.
  EXPECT_EQ(signal_onair_bit(signal("PGM2")), 16);  // the first preset bit
}

TEST_F(DsRecord, AnInputOfAnotherSignalMovesOver) {
  const MEMIDX d = router("DST1");
  router("SRC1");
  ASSERT_TRUE(ds(ds_body("A", '0', "SRC1", "OUT1", {{"DST1", "IN1"}, {"DST1", "IN2"}})));
  ASSERT_TRUE(ds(ds_body("B", '0', "SRC1", "OUT2", {{"DST1", "IN2"}})));
  const MEMIDX in1 = get_router_input_index(d, "IN1", 1), in2 = get_router_input_index(d, "IN2", 1);
  // The move has to update both sides: the input now names B, and A's own list must lose it as
  // well.
  EXPECT_EQ(destinations(signal("A")), (std::vector<MEMIDX>{in1}));
  EXPECT_EQ(destinations(signal("B")), (std::vector<MEMIDX>{in2}));
  EXPECT_EQ(router_input_signal(in2), signal("B"));
  // A is rebuilt without the input: B keeps it.
  ASSERT_TRUE(ds(ds_body("A", '0', "SRC1", "OUT1", {{"DST1", "IN1"}})));
  // Applying A again drops A's former destinations first. A leftover reference to IN2 there would
  // let this rebuild cut the input off from B.
  EXPECT_EQ(router_input_signal(in2), signal("B"));
}

// One row of the limits table: a single destination pair under a signal name, and whether the
// record as a whole is accepted.
struct NameCase {
  std::string signal_name;
  std::string dest_router;
  std::string dest_input;
  bool accepted;
};

// The limits differ by one: router and input names may have 19 characters, a signal name 20. Each
// is tried at its limit and one above.
TEST_F(DsRecord, NameLimits) {
  router("SRC1");
  const std::vector<NameCase> cases = {
      {"S", std::string(19, 'R'), "IN", true},
      {"S", std::string(20, 'R'), "IN", false},
      {"S", "DST1", std::string(19, 'I'), true},
      {"S", "DST1", std::string(20, 'I'), false},
      {std::string(20, 'N'), "DST1", "IN", true},
      {std::string(21, 'N'), "DST1", "IN", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.signal_name + " " + c.dest_router + " " + c.dest_input);
    forget(c.dest_router);
    cfg_calls.clear();
    EXPECT_EQ(ds(ds_body(c.signal_name, '0', "SRC1", "OUT1", {{c.dest_router, c.dest_input}})) != FALSE, c.accepted);
    EXPECT_EQ(signal(c.signal_name.c_str()) != NONE, c.accepted);
    // A refused record leaves no trace: no signal under that name and no call to the configuration
    // store.
    EXPECT_EQ(cfg_calls.size(), c.accepted ? 1u : 0u);
    // Five rows share the name "S", so a signal left over from an accepted row would make the
    // lookup in the next refused row find it.
    if (c.accepted) signal_remove(signal(c.signal_name.c_str()));
  }
}

TEST_F(DsRecord, TypeCharactersAndDebugSwitch) {
  router("SRC1");
  EXPECT_FALSE(ds(ds_body("X", '3', "SRC1", "OUT1", {})));
  EXPECT_EQ(signal("X"), NONE);
  debug_flag[1] = FALSE;  // "message process" off: accepted, nothing done
  // TRUE therefore does not prove that a signal exists; callers have to look it up.
  EXPECT_TRUE(ds(ds_body("X", '0', "SRC1", "OUT1", {})));
  EXPECT_EQ(signal("X"), NONE);
}

TEST_F(DsRecord, UnknownRoutersBecomeNullRouters) {
  forget("NEWSRC");
  forget("NEWDST");
  ASSERT_TRUE(ds(ds_body("S", '0', "NEWSRC", "O", {{"NEWDST", "I"}})));
  MEMIDX src = NONE, dst = NONE;
  ASSERT_TRUE(find_router_index("NEWSRC", &src));
  ASSERT_TRUE(find_router_index("NEWDST", &dst));
  EXPECT_TRUE(router_is_implicit(src));
  EXPECT_EQ(router_model(src), NULL_ROUTER);
  // The input is made on the implicit router too, so the link is complete before any real router
  // of that name turns up.
  const MEMIDX in = get_router_input_index(dst, "I", 1);
  ASSERT_NE(in, NONE);
  EXPECT_EQ(router_input_signal(in), signal("S"));
}

TEST_F(DsRecord, IoEventsPerDestinationAndOnError) {
  const MEMIDX src = router("SRC1"), d1 = router("DST1"), d2 = router("DST2");
  ASSERT_TRUE(ds(ds_body("S", '0', "SRC1", "O", {{"DST1", "A"}, {"DST2", "B"}, {"DST1", "C"}})));
  const MEMIDX a = get_router_input_index(d1, "A", 1), b = get_router_input_index(d2, "B", 1),
               c = get_router_input_index(d1, "C", 1);
  // 13 and 16 go to every bound router; 14 only to the router of the input.
  auto codes_of = [](MEMIDX r) {
    std::vector<std::pair<MEMIDX, WORD>> out;
    for (const IoEvent& e : signal_events())
      if (e.router == r) out.emplace_back(e.io, e.event);
    return out;
  };
  using Codes = std::vector<std::pair<MEMIDX, WORD>>;
  EXPECT_EQ(codes_of(src), (Codes{{NONE, 13}, {NONE, 16}}));
  // The 14s follow the order of the pairs in the record: A is first and C third, with DST2's B
  // left out.
  EXPECT_EQ(codes_of(d1), (Codes{{NONE, 13}, {a, 14}, {c, 14}, {NONE, 16}}));
  EXPECT_EQ(codes_of(d2), (Codes{{NONE, 13}, {b, 14}, {NONE, 16}}));
  std::vector<WORD> order;
  for (const IoEvent& e : signal_events()) order.push_back(e.event);
  // Sorting is enough as a check because the codes rise with the phases: three routers and three
  // pairs give 13 13 13 14 14 14 16 16 16.
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "13s, then 14s, then 16s";

  // A destination input that cannot be made: the signal goes, event 17, FALSE.
  const MEMIDX full = router("FULL");
  // Fills the router to its capacity, so that "EXTRA" is the first input it cannot make.
  for (int i = 0; i < ROUTER_IO_CAPACITY; ++i) ASSERT_NE(input(full, "I" + std::to_string(i)), NONE);
  io_events.clear();
  // The failing pair comes first on purpose: "DST1", "D" would be linked before the failure if the
  // two were swapped.
  EXPECT_FALSE(ds(ds_body("T", '0', "SRC1", "O2", {{"FULL", "EXTRA"}, {"DST1", "D"}})));
  EXPECT_EQ(signal("T"), NONE);
  ASSERT_FALSE(signal_events().empty());
  EXPECT_EQ(signal_events().back().event, 17);
  EXPECT_EQ(get_router_input_index(d1, "D", 1), NONE);  // pairs after a failure are not linked
}

TEST_F(DsRecord, PredefinedSourceIsMadeRoutedAndNamed) {
  // The predefined source is built on the default router, so its index has to be set before the
  // record is applied.
  default_router_index = router(default_router_name);
  ASSERT_NE(default_router_index, NONE);
  router("DST1");
  ASSERT_TRUE(ds(ds_body("CAMS", '1', "_PREDEF", "CAM9,Camera Nine,3,2,3", {{"DST1", "IN"}})));
  const MEMIDX out = get_router_output_index(default_router_index, "CAM9", 1);
  const MEMIDX in = get_router_input_index(default_router_index, "CAM9", 1);
  ASSERT_NE(out, NONE);
  ASSERT_NE(in, NONE);
  // CAM9 names both an output and an input; the selected crosspoint is what carries the input to
  // the output the signal starts from.
  EXPECT_TRUE(router_xpt_selected(out, in));
  EXPECT_EQ(signal_output(signal("CAMS")), out);
  EXPECT_EQ(signal_router(signal("CAMS")), default_router_index);
  {
    // The record pointer is used only between lock and unlock. The checks in between are EXPECTs,
    // since a failing ASSERT would return with the element still locked.
    auto* rec = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, in, __FILE__, __LINE__));
    EXPECT_STREQ(rec->short_name, "CAM9");
    EXPECT_STREQ(rec->long_name, "Camera Nine");
    EXPECT_EQ(rec->priority, 3);
    EXPECT_EQ(rec->styleA, DS_LONG);
    EXPECT_EQ(rec->styleB, DS_SHORT);
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
  }
  // Fields longer than their buffers are cut, not overrun.
  const std::string long_field(300, 'L');
  EXPECT_TRUE(ds(ds_body("CAMX", '0', "_PREDEF", "CAMX," + long_field + "," + long_field + ",1," + long_field, {})));
  EXPECT_NE(signal_output(signal("CAMX")), NONE);
  // A source router name other than "_PREDEF" yields no output, even with a well-formed field
  // list.
  EXPECT_EQ(signal_source_create("OTHER", "X,Y"), NONE);
}

// ---- Exact bytes ----

TEST_F(DsRecord, RemoveRecordBytesDeleteTheSignal) {
  router("SRC1");
  ASSERT_TRUE(ds(ds_body("CAM1", '0', "SRC1", "OUT1", {})));
  char buffer[320];
  // The filler shows that every NUL compared below was written by the call.
  memset(buffer, 'x', sizeof buffer);
  char name[] = "CAM1";
  signal_message_remove(name, buffer, sizeof buffer);
  // Name and NUL, type '0', count "000", then four NULs: 5 + 1 + 3 + 4 = 13 bytes. The empty
  // source strings make it a deleting record.
  const char expected[] = {'C', 'A', 'M', '1', '\0', '0', '0', '0', '0', '\0', '\0', '\0', '\0'};
  EXPECT_EQ(std::string(buffer, sizeof expected), std::string(expected, sizeof expected));
  EXPECT_TRUE(ds(std::string(buffer, sizeof expected)));
  EXPECT_EQ(signal("CAM1"), NONE);
  // Without a buffer the record is applied at once.
  ASSERT_TRUE(ds(ds_body("CAM2", '0', "SRC1", "OUT1", {})));
  char name2[] = "CAM2";
  signal_message_remove(name2, nullptr, 0);
  EXPECT_EQ(signal("CAM2"), NONE);
  // A buffer of 31 bytes is refused untouched.
  char small[31];
  memset(small, 'x', sizeof small);
  signal_message_remove(name, small, sizeof small);
  EXPECT_EQ(small[0], 'x');
}

TEST_F(DsRecord, RebuiltTextOfAProgramSignal) {
  router("SRC1");
  router("DST1");
  router("DST2");
  ASSERT_TRUE(ds(ds_body("PGM", '1', "SRC1", "OUT1", {{"DST1", "IN1"}, {"DST2", "IN2"}})));
  char buffer[320];
  const WORD n = build_signal_definition_message(signal("PGM"), buffer, sizeof buffer);
  // The count "002" is the number of pairs, not of strings. The text is 38 bytes: 20 up to the end
  // of the source, 18 for the pairs.
  const std::string expected = std::string("DS") + "PGM" + '\0' + "1" + "002" + "SRC1" + '\0' + "OUT1" + '\0' +
                               "DST1" + '\0' + "IN1" + '\0' + "DST2" + '\0' + "IN2" + '\0';
  // The returned length is needed to read the text, as a C string would end at the NUL after
  // "PGM".
  EXPECT_EQ(std::string(buffer, n), expected);
  // Bounded by the buffer; a signal without source or references is "DS" alone.
  EXPECT_EQ(build_signal_definition_message(signal("PGM"), buffer, 7), 7);
  // The cut falls right after the type, with no NUL added. The literal is split because "\01"
  // would be read as one octal escape.
  EXPECT_EQ(std::string(buffer, 7), std::string("DSPGM\0" "1", 7));
  ASSERT_TRUE(ds(ds_body("EMPTY", '0', "SRC1", "OUT2", {})));
  signal_source_disconnect(signal("EMPTY"));
  EXPECT_EQ(build_signal_definition_message(signal("EMPTY"), buffer, sizeof buffer), 2);
}

// ---- Bounded parsing ----

TEST_F(DsRecord, CountBeyondThePairsIsRefused) {
  router("SRC1");
  for (int count : {3, 0xFFF}) {
    SCOPED_TRACE(count);
    // The last argument sets the written count apart from the two real pairs: 3 is just one too
    // many, 0xFFF the largest that three hexadecimal digits hold.
    const std::string body = ds_body("OVER", '0', "SRC1", "OUT1", {{"SRC1", "A"}, {"SRC1", "B"}}, count);
    EXPECT_FALSE(ds(body));
    EXPECT_EQ(signal("OVER"), NONE);
    EXPECT_TRUE(cfg_calls.empty());
  }
  // A body cut inside its fields: the last pair without its NUL is one pair short.
  std::string cut = ds_body("CUT", '0', "SRC1", "OUT1", {{"SRC1", "A"}});
  // Takes the NUL that ends "A", leaving the count at 1 with no complete pair behind it.
  cut.pop_back();
  EXPECT_FALSE(ds(cut));
  // Five bytes of name, the type and a single count digit: the body ends inside the count field.
  EXPECT_FALSE(ds(std::string("NAME\0" "0" "0", 7)));  // count shorter than 3 digits
  EXPECT_FALSE(ds(std::string("NAME\0" "0" "0g0", 9)));  // not hexadecimal
  EXPECT_EQ(signal("CUT"), NONE);
}

}  // namespace

}  // namespace QMX_UNITY_ID
