// The ZIZU names receiver: a router of model SWR-ZIZU on logical port 2 (the MPK side,
// the DD35 / Kayak reader as built on port 2's pty) with ZIZU port 3 (the switcher
// played on port 3's pty), bound through the driver table as its DR record binds it.
// Names, crosspoints, the Router's events, the polls, set-up and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "swr_zizu_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace swrtest;
using qmxtest::zizu_frame;
using qmxtest::zizu_name_response;

const ZizuBytes kNop{0x00, 0x00};
const ZizuBytes kMe2PgmRequest{0x01, 0x03, 0x02, 0x00, 0x01};

bool contains(const ZizuBytes& wire, const ZizuBytes& part, size_t from = 0) {
  return from <= wire.size() && std::search(wire.begin() + static_cast<long>(from), wire.end(), part.begin(), part.end()) != wire.end();
}
size_t position(const ZizuBytes& wire, const ZizuBytes& part) {
  return static_cast<size_t>(std::search(wire.begin(), wire.end(), part.begin(), part.end()) - wire.begin());
}

// The port task's own poll leaves the receiver alone (tests that drive the poll
// operations themselves).
void poll_off(RDU_ZIZU_PORT* p) {
  ASSERT_NE(p, nullptr);
  ZizuCs hold(p->_cs_zizu);
  p->swr_setup = FALSE;
}

TEST_F(SwrZizuTest, ANewInputIsAskedForAndItsLongNameArrives) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_input_name(5, "CAMERA 5");
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  const MEMIDX in5 = add_input(r, "5");
  // Long name first, then short, byte for byte.
  const ZizuBytes long_request{0x02, 0x05, 0x02, 0x01, 0x05, 0x01, 0x01, 0xF6};
  const ZizuBytes short_request{0x02, 0x05, 0x02, 0x01, 0x05, 0x01, 0x00, 0xF7};
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return contains(sw.wire(), short_request); }));
  const ZizuBytes wire = sw.wire();
  ASSERT_TRUE(contains(wire, long_request));
  EXPECT_LT(position(wire, long_request), position(wire, short_request));
  // The switcher's answer, exactly as on the line.
  EXPECT_EQ(zizu_frame(zizu_name_response(true, 5, "CAMERA 5")),
            (ZizuBytes{0x02, 0x0D, 0x02, 0x02, 0x01, 0x01, 0x05, 0x43, 0x41, 0x4D, 0x45, 0x52, 0x41, 0x20, 0x35, 0xF7}));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return label(r, in5, DS_SHORT) == "CAME"; }));
  EXPECT_EQ(label(r, in5, DS_LONG), "CAMERA 5");
  bool sent = false;
  for (const NameSent& n : names_seen()) {
    EXPECT_FALSE(n.isoutput);
    EXPECT_EQ(n.router, r);
    EXPECT_EQ(n.io, in5);
    EXPECT_EQ(n.short_length, 4u);
    EXPECT_EQ(n.long_length, 8u);
    sent = sent || n.long_name == "CAMERA 5";
  }
  EXPECT_TRUE(sent);
  EXPECT_EQ(sw.errors(), 0);
  EXPECT_EQ(sw.naks_received(), 0);
}

TEST_F(SwrZizuTest, ReceivedNamesTrimmedClearedKeptWhenFixedAndIgnoredForUnknownInputs) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  const MEMIDX in5 = add_input(r, "5");
  const MEMIDX in6 = add_input(r, "6");
  // A long label fixed by configuration.
  const BOOL saved_flag = debug_flag[1];
  debug_flag[1] = TRUE;
  BOOL change = FALSE;
  ASSERT_TRUE(_router_input_name("SW", "6", "00", "", "", "", "FIXED", nullptr, nullptr, &change, nullptr));
  debug_flag[1] = saved_flag;
  ASSERT_EQ(label(r, in6, DS_LONG), "FIXED");
  struct Case {
    WORD input;
    bool longname;
    std::string field;
    STYLE style;
    MEMIDX io;
    std::string label;
  };
  const Case cases[] = {
      {5, true, "CAMERA 5", DS_LONG, in5, "CAMERA 5"},
      {5, true, "CAM 5   ", DS_LONG, in5, "CAM 5"},      // trailing blanks go
      {5, false, "C5  ", DS_SHORT, in5, "C5"},
      {5, true, std::string("AB\0CDEFG", 8), DS_LONG, in5, "AB"},  // cut at a NUL
      {5, true, "        ", DS_LONG, in5, ""},           // blanks only clear it
      {6, true, "CAMERA 6", DS_LONG, in6, "FIXED"},      // fixed by configuration
      {6, false, "CAM6", DS_SHORT, in6, "CAM6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.field);
    name_update(kZizuPort, c.longname, c.input, c.field);
    EXPECT_EQ(label(r, c.io, c.style), c.label);
  }
  // An input the router lacks: nothing made, nothing sent.
  const size_t before = names_seen().size();
  name_update(kZizuPort, true, 44, "CAMERA44");
  EXPECT_EQ(get_router_input_index(r, "44", 1), NONE);
  EXPECT_EQ(names_seen().size(), before);
  // A port without a receiver: ignored.
  name_update(7, true, 5, "OTHER   ");
  EXPECT_EQ(label(r, in5, DS_LONG), "");
}

TEST_F(SwrZizuTest, AnInputOf96OrAboveIsNotAskedForAndIsReported) {
  FakeZizuSwitcher sw(master(kZizuPort));
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  std::string out = qmxtest::captured_stdout([&] { add_input(r, "96"); });
  EXPECT_NE(out.find(report_level_names[RPT_SOFTWARE]), std::string::npos) << out;
  EXPECT_NE(out.find("swr_zizu.cpp"), std::string::npos) << out;
  // Names that are no numbers are not asked for either, and not reported.
  out = qmxtest::captured_stdout([&] { add_input(r, "CAM"); });
  EXPECT_EQ(out.find(report_level_names[RPT_SOFTWARE]), std::string::npos) << out;
  add_input(r, "95");
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of({0x02, 0x01, 95, 0x01, 0x00}) == 1; }));
  for (const ZizuBytes& f : sw.frames()) {
    if (f.size() >= 3 && f[0] == 0x02 && f[1] == 0x01) {
      EXPECT_EQ(f[2], 95);
    }
  }
}

// The port task's event wait in the crosspoint-poll case. A NOP left unanswered goes
// out again when the wait runs out, and that repeat is no poll turn: with the
// fixture's 50 ms wait, an ACK that a loaded machine delays past it puts an extra NOP
// among the polls. So while a NOP is out the wait lasts until its ACK comes (bounded
// far beyond any scheduling delay and inside the case's own waits, so a lost ACK
// still shows as a repeat); every other wait is scaled as in the fixture. Called only
// in the port task's own thread, which owns _task_state.
DWORD swr_wait_on_the_nops_ack(DWORD nominal_ms) {
  const WORD e = rdu_zizu_port_lookup[kZizuPort];
  if (e < ZIZU_ENTRIES && rdu_zizu_ctrl[e]._task_state == TSK_NOP) return 8000;
  return scaled_duration(nominal_ms);
}

TEST_F(SwrZizuTest, TheBusCrosspointIsAskedOnEveryFourthPollAndRoutesItsOutputs) {
  names_time.duration = swr_wait_on_the_nops_ack;
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_crosspoint_input(7);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  add_output(r, "ME2PGM");
  add_output(r, "000[2]");
  // The polls (NOPs and crosspoint requests): the 2nd, 6th, 10th ... ask, once the
  // output to ask for is set up (a turn that comes before it, as on a loaded machine,
  // is a NOP): ten polls from the first request on.
  std::vector<ZizuBytes> polls;
  size_t first = 0;
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] {
    polls.clear();
    for (const ZizuBytes& f : sw.frames())
      if (f == kNop || f == kMe2PgmRequest) polls.push_back(f);
    first = static_cast<size_t>(std::find(polls.begin(), polls.end(), kMe2PgmRequest) - polls.begin());
    return polls.size() >= first + 10;
  }, 20000));
  EXPECT_EQ(first % 4, 1u);
  for (size_t i = 0; i < first + 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(polls[i], (i % 4 == 1 && i >= first) ? kMe2PgmRequest : kNop);
  }
  EXPECT_TRUE(contains(sw.wire(), {0x02, 0x05, 0x01, 0x03, 0x02, 0x00, 0x01, 0xF9}));
  EXPECT_EQ(zizu_frame({0x01, 0x02, 0x02, 0x00, 0x07}), (ZizuBytes{0x02, 0x05, 0x01, 0x02, 0x02, 0x00, 0x07, 0xF4}));
  // The answer made the inputs and routed both outputs.
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return selected(r, "ME2PGM") == "7" && selected(r, "000[2]") == "007[2]"; }));
  // The created input "7" is asked for in turn.
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of({0x02, 0x01, 0x07, 0x01, 0x01}) >= 1; }));
  EXPECT_EQ(sw.errors(), 0);
}

std::atomic<int> swr_change_list_entries{0};

// The driver's own evaluation posts, apart from the Router's change work (whose tally
// change-list entry posts one more in the program): the change list only counts here.
TEST_F(SwrZizuTest, EachChangedCrosspointPostsOneTallyEvaluation) {
  router_hooks._tally_queue_change_list_update = [](MEMIDX, BYTE, const char*, int) {
    ++swr_change_list_entries;
  };
  swr_change_list_entries = 0;
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  add_output(r, "ME2PGM");
  add_input(r, "9");
  struct Case {
    WORD level, output, input;
    std::string pgm;
    DWORD posts;  // tally evaluations this answer posts
  };
  const Case cases[] = {
      {2, 0, 9, "9", 1},    // changed
      {2, 0, 9, "9", 0},    // unchanged
      {2, 0, 12, "12", 1},  // changed, input 12 made
      {2, 5, 3, "12", 0},   // a bus the router has no output for
      {99, 0, 3, "12", 0},  // no such bus at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const DWORD before = tally_event.calc_post[1].load();
    const int entries = swr_change_list_entries.load();
    swr_zizu_crosspoint_status_update(kZizuPort, c.level, c.output, c.input);
    EXPECT_EQ(selected(r, "ME2PGM"), c.pgm);
    EXPECT_EQ(tally_event.calc_post[1].load() - before, c.posts);
    EXPECT_EQ(static_cast<DWORD>(swr_change_list_entries.load() - entries), c.posts);
  }
  EXPECT_NE(get_router_input_index(r, "12", 1), NONE);
  // Both outputs change: two evaluations.
  add_output(r, "000[2]");
  const DWORD before = tally_event.calc_post[1].load();
  swr_zizu_crosspoint_status_update(kZizuPort, 2, 0, 4);
  EXPECT_EQ(selected(r, "ME2PGM"), "4");
  EXPECT_EQ(selected(r, "000[2]"), "004[2]");
  EXPECT_EQ(tally_event.calc_post[1].load() - before, 2u);
  // A port without a receiver: nothing.
  swr_zizu_crosspoint_status_update(7, 2, 0, 5);
  EXPECT_EQ(selected(r, "ME2PGM"), "4");
}

TEST_F(SwrZizuTest, OutputEventsGoToTheMpkSideOrQueueTheirBus) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  ASSERT_NE(entry(kZizuPort), nullptr);
  // Eight hexadecimal digits: a bus of the MPK side, no ZIZU request.
  const MEMIDX hex = add_output(r, "00001234");
  bool bus = false;
  for (const MPKDD35_BUS& b : mpkDD35_bus_ctrl) bus = bus || (b.router_index == r && b.output_index == hex);
  EXPECT_TRUE(bus);
  EXPECT_EQ(entry(kZizuPort)->_level_no, 0xFFFF);
  struct Case {
    const char* name;
    WORD level, output;
  };
  const Case cases[] = {{"012[3]", 3, 12}, {"PPK4K", 0, 9}, {"ME4PST", 4, 1}, {"AUX48", 16, 48}, {"AUX1", 16, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    add_output(r, c.name);
    ZizuCs hold(entry(kZizuPort)->_cs_zizu);
    EXPECT_EQ(entry(kZizuPort)->_level_no, c.level);
    EXPECT_EQ(entry(kZizuPort)->_output_no, c.output);
  }
  // An output that is neither: nothing queued.
  add_output(r, "AUX49");
  EXPECT_EQ(entry(kZizuPort)->_output_no, 1);
}

TEST_F(SwrZizuTest, TheInputPollAlternatesLongAndShortNamesAlongTheInputs) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  poll_off(entry(kZizuPort));
  BOOL longname = 7;
  WORD input = 77;
  // No inputs: nothing written.
  EXPECT_FALSE(swr_zizu_get_next_input(kZizuPort, FALSE, &longname, &input));
  EXPECT_EQ(longname, 7);
  EXPECT_EQ(input, 77u);
  add_input(r, "11");
  add_input(r, "12");
  add_input(r, "13");
  const struct {
    WORD input;
    BOOL longname;
  } expected[] = {{11, TRUE}, {12, FALSE}, {12, TRUE}, {13, FALSE}, {13, TRUE}, {11, FALSE}, {11, TRUE}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.input);
    EXPECT_FALSE(swr_zizu_get_next_input(kZizuPort, TRUE, &longname, &input));
    EXPECT_EQ(input, e.input);
    EXPECT_EQ(longname, e.longname);
  }
  // next FALSE: the current input again, nothing moves.
  EXPECT_FALSE(swr_zizu_get_next_input(kZizuPort, FALSE, &longname, &input));
  EXPECT_EQ(input, 11u);
  EXPECT_EQ(longname, TRUE);
  EXPECT_FALSE(swr_zizu_get_next_input(kZizuPort, TRUE, &longname, &input));
  EXPECT_EQ(input, 12u);
  EXPECT_EQ(longname, FALSE);
  // Another port: nothing.
  input = 77;
  EXPECT_FALSE(swr_zizu_get_next_input(5, TRUE, &longname, &input));
  EXPECT_EQ(input, 77u);
}

TEST_F(SwrZizuTest, TheOutputPollWalksTheBusesTheRouterHas) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  WORD level = 0xAAAA;
  WORD output = 0xBBBB;
  WORD position = 0;
  // No bus output yet: unchanged, still TRUE.
  EXPECT_TRUE(swr_zizu_get_next_output(kZizuPort, &level, &output, &position));
  EXPECT_EQ(level, 0xAAAA);
  EXPECT_EQ(output, 0xBBBB);
  add_output(r, "PPPST");
  add_output(r, "ME2PGM");
  add_output(r, "AUX48");
  add_output(r, "012[3]");
  const struct {
    WORD level, output, row;
  } expected[] = {{0, 1, 1}, {2, 0, 20}, {16, 48, 97}, {0, 1, 1}, {2, 0, 20}};
  position = 0;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.row);
    EXPECT_TRUE(swr_zizu_get_next_output(kZizuPort, &level, &output, &position));
    EXPECT_EQ(level, e.level);
    EXPECT_EQ(output, e.output);
    EXPECT_EQ(position, e.row);
  }
  // The table itself: 98 buses and the closing row.
  EXPECT_STREQ(swr_zizu_outputs_name[0], "PPPGM");
  EXPECT_STREQ(swr_zizu_outputs_name[49], "ME4K4K");
  EXPECT_EQ(swr_zizu_outputs_level_output[49][0], 4u);
  EXPECT_EQ(swr_zizu_outputs_level_output[49][1], 9u);
  EXPECT_STREQ(swr_zizu_outputs_name[50], "AUX1");
  EXPECT_STREQ(swr_zizu_outputs_name[98], "");
  EXPECT_EQ(swr_zizu_outputs_level_output[98][0], 0xFFFF);
  EXPECT_EQ(swr_zizu_outputs_level_output[98][1], 0xFFFF);
}

TEST_F(SwrZizuTest, ANameResponseShorterThanItsCountNamesOnlyTheEntriesItHolds) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  add_input(r, "3");
  add_input(r, "4");
  // Says three entries, holds input 3 whole and two bytes of input 4.
  ZizuBytes m = zizu_name_response(true, 3, "CAMERA 3");
  m[3] = 3;
  m.insert(m.end(), {0x04, 'X'});
  // Sent once the port task is on the line (its first request is out): a frame sent
  // before the port is read could meet the receiver's start-up.
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 1; }, 15000));
  sw.send_frame(m);
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return long_label(r, "3") == "CAMERA 3"; }, 15000));
  EXPECT_EQ(long_label(r, "4"), "");
  EXPECT_EQ(get_router_input_index(r, "0", 1), NONE);
}

TEST_F(SwrZizuTest, AnInvalidZizuPortOrAFailingMpkSideFailsTheSetUp) {
  MEMIDX r = NONE;
  get_router_index("SW", &r);
  for (DWORD address : {DWORD{0}, DWORD{0xFFFFFFFF}, DWORD{kMpkPort}}) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(swr_zizu_setup(kMpkPort, address, 0, "", RM_SWR_ZIZU, r, TRUE));
    EXPECT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
    EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_NO_ENTRY);
  }
  // Every switcher record of the MPK reader taken: its set-up fails, and so ours.
  for (LPORT l = 6; l < 12; ++l) {
    MEMIDX other = NONE;
    get_router_index(("M" + std::to_string(l)).c_str(), &other);
    ASSERT_TRUE(mpkDD35_attach(l, 0xFFFFFFFF, other));
  }
  EXPECT_FALSE(swr_zizu_setup(kMpkPort, kZizuPort, 0, "", RM_SWR_ZIZU, r, TRUE));
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(rdu_zizu_port_lookup[kZizuPort], ZIZU_NO_ENTRY);
}

TEST_F(SwrZizuTest, AZizuPortOf13RunsTheMpkSideAloneAndItsRemovalRemovesIt) {
  MEMIDX r = NONE;
  std::string out = qmxtest::captured_stdout([&] { ASSERT_TRUE(bind("SW", kMpkPort, 13, &r)); });
  EXPECT_NE(out.find("ZIZU port out of range"), std::string::npos) << out;
  EXPECT_LT(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
  EXPECT_TRUE(async_port_ctrl[kMpkPort].installed);
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_NO_ENTRY);
  // Its hexadecimal outputs are still the MPK side's buses.
  const MEMIDX hex = add_output(r, "00001234");
  bool bus = false;
  for (const MPKDD35_BUS& b : mpkDD35_bus_ctrl) bus = bus || (b.router_index == r && b.output_index == hex);
  EXPECT_TRUE(bus);
  // The MPK side goes with the router: port, record and buses.
  EXPECT_TRUE(unbind(r, kMpkPort));
  EXPECT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
  EXPECT_FALSE(async_port_ctrl[kMpkPort].installed);
  for (const MPKDD35_BUS& b : mpkDD35_bus_ctrl) EXPECT_NE(b.router_index, r);
  // The MPK reader never spoke unpolled.
  EXPECT_EQ(pending(kMpkPort), "");
}

TEST_F(SwrZizuTest, ASecondRouterOnTheSameZizuPortRunsItsMpkSideAloneAndTheFirstKeepsItsNames) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX first = NONE;
  MEMIDX second = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &first));
  const WORD e = swr_zizu_port_lookup[kZizuPort];
  ASSERT_LT(e, SWR_ZIZU_ENTRIES);
  std::string out = qmxtest::captured_stdout([&] { ASSERT_TRUE(bind("SW2", 4, kZizuPort, &second)); });
  EXPECT_NE(out.find("ZIZU port in use by another router"), std::string::npos) << out;
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], e);
  EXPECT_EQ(swr_mpk_port_lookup[4], SWR_ZIZU_NO_ENTRY);
  EXPECT_LT(mpkDD35_port_lookup[4].swtr_idx, MPKDD35_SWITCHERS);
  const MEMIDX in5 = add_input(first, "5");
  const MEMIDX other5 = add_input(second, "5");
  add_output(first, "ME2PGM");
  add_output(second, "ME2PGM");
  name_update(kZizuPort, true, 5, "CAMERA 5");
  swr_zizu_crosspoint_status_update(kZizuPort, 2, 0, 5);
  EXPECT_EQ(label(first, in5, DS_LONG), "CAMERA 5");
  EXPECT_EQ(selected(first, "ME2PGM"), "5");
  EXPECT_EQ(label(second, other5, DS_LONG), "");
  EXPECT_EQ(selected(second, "ME2PGM"), "");
  // The second goes: its MPK side with it; the first still hears its switcher.
  EXPECT_TRUE(unbind(second, 4));
  EXPECT_EQ(mpkDD35_port_lookup[4].swtr_idx, MPKDD35_SWITCHERS);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], e);
  name_update(kZizuPort, true, 5, "CAMERA 6");
  swr_zizu_crosspoint_status_update(kZizuPort, 2, 0, 8);
  EXPECT_EQ(label(first, in5, DS_LONG), "CAMERA 6");
  EXPECT_EQ(selected(first, "ME2PGM"), "8");
  ASSERT_NE(entry(kZizuPort), nullptr);
  EXPECT_TRUE(entry(kZizuPort)->swr_setup);
}

TEST_F(SwrZizuTest, RemovalFreesTheEntryEndsTheZizuPortAndRemovesTheMpkSide) {
  FakeZizuSwitcher sw(master(kZizuPort));
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  ASSERT_LT(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_ENTRIES);
  const WORD e = swr_mpk_port_lookup[kMpkPort];
  EXPECT_EQ(swr_zizu_ctrl[e].mpk_logical_port, kMpkPort);
  EXPECT_EQ(swr_zizu_ctrl[e].zizu_logical_port, kZizuPort);
  EXPECT_EQ(swr_zizu_ctrl[e].router_index, r);
  EXPECT_LT(swr_zizu_ctrl[e].iplist_handle, SWR_ZIZU_NO_CURSOR);
  EXPECT_EQ(e, 0u);  // entry 0 first
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 1; }));
  EXPECT_TRUE(unbind(r, kMpkPort));
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(swr_zizu_ctrl[e].router_index, NONE);
  EXPECT_EQ(swr_zizu_ctrl[e].iplist_handle, SWR_ZIZU_NO_CURSOR);
  EXPECT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
  ASSERT_TRUE(wait_until([&] { return rdu_zizu_port_lookup[kZizuPort] == ZIZU_NO_ENTRY; }));
  EXPECT_FALSE(async_port_ctrl[kZizuPort].installed);
  // Set up again: the same entry.
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], e);
}

TEST_F(SwrZizuTest, AZizuPortWithStatusDevicesKeepsPollingAfterTheRoutersRemoval) {
  FakeZizuSwitcher sw(master(kZizuPort));
  add_zizu(kZizuPort, 1, 2, "S1");
  MEMIDX r = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &r));
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.frame_count() >= 1; }));
  EXPECT_TRUE(unbind(r, kMpkPort));
  EXPECT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], SWR_ZIZU_NO_ENTRY);
  sw.clear();
  ASSERT_TRUE(FakeZizuSwitcher::wait_for([&] { return sw.count_of(kNop) >= 3; }));
  ASSERT_NE(entry(kZizuPort), nullptr);
  EXPECT_FALSE(entry(kZizuPort)->swr_setup);
  EXPECT_NE(entry(kZizuPort)->_task_no, TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[kZizuPort].installed);
}

// A router refused on its port (the binding's second device: the port's switcher is
// another router's) goes no further: it takes no names entry and starts no ZIZU port,
// and its removal leaves the served router's switcher and names alone.
TEST_F(SwrZizuTest, ARouterRefusedOnItsPortReadsNoNamesAndItsRemovalLeavesTheServedRouter) {
  FakeZizuSwitcher sw(master(kZizuPort));
  sw.set_answer(false);
  MEMIDX first = NONE;
  ASSERT_TRUE(bind("SW", kMpkPort, kZizuPort, &first));
  const WORD e = swr_mpk_port_lookup[kMpkPort];
  ASSERT_LT(e, SWR_ZIZU_ENTRIES);
  const WORD swtr = mpkDD35_port_lookup[kMpkPort].swtr_idx;
  ASSERT_LT(swtr, MPKDD35_SWITCHERS);
  constexpr LPORT kOtherZizu = 5;
  MEMIDX second = NONE;
  qmxtest::captured_stdout([&] { EXPECT_TRUE(bind("SW2", kMpkPort, kOtherZizu, &second)); });
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], e);
  EXPECT_EQ(swr_zizu_ctrl[e].router_index, first);
  EXPECT_EQ(swr_zizu_ctrl[e].zizu_logical_port, kZizuPort);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], e);
  EXPECT_EQ(swr_zizu_port_lookup[kOtherZizu], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(rdu_zizu_port_lookup[kOtherZizu], ZIZU_NO_ENTRY);
  EXPECT_TRUE(unbind(second, kMpkPort));
  ASSERT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, swtr);
  EXPECT_EQ(mpkDD35_port[mpkDD35_port_lookup[kMpkPort].port_idx].router_index, first);
  EXPECT_TRUE(async_port_ctrl[kMpkPort].installed);
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], e);
  EXPECT_EQ(swr_zizu_ctrl[e].router_index, first);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], e);
  // The first still hears its switcher.
  const MEMIDX in5 = add_input(first, "5");
  add_output(first, "ME2PGM");
  name_update(kZizuPort, true, 5, "CAMERA 5");
  swr_zizu_crosspoint_status_update(kZizuPort, 2, 0, 5);
  EXPECT_EQ(label(first, in5, DS_LONG), "CAMERA 5");
  EXPECT_EQ(selected(first, "ME2PGM"), "5");
  ASSERT_NE(entry(kZizuPort), nullptr);
  EXPECT_TRUE(entry(kZizuPort)->swr_setup);
  EXPECT_TRUE(async_port_ctrl[kZizuPort].installed);
}

// The ZIZU port is bound to no device of the router: one that another model's device
// holds (a display on the line) stays that device's. The router runs its MPK side
// alone, and its removal leaves the line.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(SwrZizuTest, AZizuPortAnotherDeviceHoldsIsNotStartedAndTheMpkSideRunsAlone) {
  ASSERT_TRUE(AsyncInstall(kZizuPort, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  COMCTRL* record = get_logical_port_info(RM_RDU_ZIZU, kZizuPort);
  ASSERT_NE(record, nullptr);
  record->device_list.push_back({107, 0x1234});  // an RDU-2170 display bound there
  MEMIDX r = NONE;
  BOOL ok = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { ok = bind("SW", kMpkPort, kZizuPort, &r); });
  record->device_list.pop_back();
  EXPECT_TRUE(ok);
  EXPECT_NE(out.find("ZIZU port in use by another device, no switcher names"), std::string::npos) << out;
  EXPECT_LT(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
  EXPECT_TRUE(async_port_ctrl[kMpkPort].installed);
  EXPECT_EQ(swr_mpk_port_lookup[kMpkPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(swr_zizu_port_lookup[kZizuPort], SWR_ZIZU_NO_ENTRY);
  EXPECT_EQ(rdu_zizu_port_lookup[kZizuPort], ZIZU_NO_ENTRY);
  for (const bool removed : {false, true}) {
    SCOPED_TRACE(removed ? "after the router's removal" : "with the router served");
    if (removed) {
      EXPECT_TRUE(unbind(r, kMpkPort));
      EXPECT_EQ(mpkDD35_port_lookup[kMpkPort].swtr_idx, MPKDD35_SWITCHERS);
    }
    EXPECT_TRUE(async_port_ctrl[kZizuPort].installed);
    other_driver_events = 0;
    ASSERT_EQ(write(master(kZizuPort), "x", 1), 1);
    EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  }
  AsyncUninstall(kZizuPort);
}

}  // namespace

}  // namespace QMX_UNITY_ID
