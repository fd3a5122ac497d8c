// The ADAM label writer against a fake intercom on port 5: the idle cycle and its
// checksum mode, label writes from the Router's name events, label reports, set-up
// and removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "drivers/names/adam_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using adamtest::AdamTest;
using adamtest::cr;
using adamtest::lf;
using adamtest::ADAM_TEST_PORT;
using qmxtest::FakeAdamIntercom;

// Index of the first frame equal to `wire` at or after `from`, or npos.
size_t adam_find(const std::vector<std::string>& frames, const std::string& wire, size_t from = 0) {
  // An exact match on the whole frame: the trailer counts, so a query sent with a checksum is not
  // found by its CR form.
  for (size_t i = from; i < frames.size(); ++i)
    if (frames[i] == wire) return i;
  return std::string::npos;
}

// The mode is followed through three stages, off, on and off again, and each is read from two
// places: the trailer of the frames on the wire and checksum_mode in the port's record.
TEST_F(AdamTest, IdleCycleFollowsTheChecksumModeOfTheIntercomsOkReply) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ASSERT_TRUE(bind(r));
  // Without checksums: the sync and the query end in CR, the init string always
  // carries its checksum.
  ASSERT_TRUE(intercom().wait_for(cr("NAKP?12"))) << intercom().received();
  const std::vector<std::string> first = intercom().wire_frames();
  const size_t q = adam_find(first, cr("NAKP?12"));
  // The two frames before the query are read next, so its index has to be at least 2.
  ASSERT_GE(q, 2u);
  EXPECT_EQ(first[q - 2], "OK\r");
  EXPECT_EQ(first[q - 1], "CSM+F2\n");
  EXPECT_EQ(first[0], "OK\r");
  EXPECT_EQ(first[1], "CSM+F2\n");
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT)->checksum_mode, adam::CSM_OFF);
  // The intercom answers with checksums: "OK66" LF switches the mode on.
  intercom().set_checksum_mode(true);
  // 34 is the checksum of "NAKP?12": its bytes add up to 0x1CC, and 0x100 - 0xCC = 0x34. "OK" adds
  // up to 0x9A and gives 66 in the same way.
  ASSERT_TRUE(intercom().wait_for("NAKP?1234\n")) << intercom().received();
  EXPECT_TRUE(intercom().wait_for("OK66\n"));
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT)->checksum_mode, adam::CSM_ON);
  // "OK" CR switches it off again.
  intercom().set_checksum_mode(false);
  // Queries ending in CR are already in the log from the first stage, so the wait asks for one
  // more than the count taken here.
  const size_t queries = intercom().count_of(cr("NAKP?12"));
  EXPECT_TRUE(intercom().wait_for(cr("NAKP?12"), 10000, queries + 1));
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT)->checksum_mode, adam::CSM_OFF);
  EXPECT_EQ(intercom().bad_trailers(), 0);
  // Exact bytes of the three frames.
  EXPECT_EQ(std::string("\x4F\x4B\x0D"), std::string("OK\r"));
  // F2 goes out as the two characters 0x46 0x32, not as one byte. It is the checksum of "CSM+",
  // whose bytes add up to 0x10E: 0x100 - 0x0E = 0xF2.
  EXPECT_EQ(std::string("\x43\x53\x4D\x2B\x46\x32\x0A"), std::string("CSM+F2\n"));
  EXPECT_EQ(std::string("\x4E\x41\x4B\x50\x3F\x31\x32\x0D"), cr("NAKP?12"));
}

// One name as the Router holds it and the frame it must produce. The short label wins when it is
// not empty, the long one stands in for an empty short one, and with both empty four blanks are
// written.
struct LabelCase {
  const char* short_label;
  const char* long_label;
  bool checksum;
  // The complete frame: text and CR without checksums, or text, two hexadecimal digits and LF with
  // them.
  const char* wire;
};

TEST_F(AdamTest, NameUpdateWritesTheLabelCutOrPaddedToFourCharacters) {
  // The checksummed row adds up to 0x28F, so its trailer is 0x100 - 0x8F = 0x71. CAMERA is cut to
  // CAME and AB is filled up with two blanks.
  const LabelCase cases[] = {
      {"CAM1", "", false, "KP12NACAM1\r"},  {"CAM1", "", true, "KP12NACAM171\n"},
      {"", "LONG", false, "KP12NALONG\r"},  {"SHRT", "LONG", false, "KP12NASHRT\r"},
      {"", "", false, "KP12NA    \r"},    {"CAMERA", "", false, "KP12NACAME\r"},
      {"AB", "", false, "KP12NAAB  \r"},
  };
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ASSERT_TRUE(bind(r));
  for (const LabelCase& c : cases) {
    SCOPED_TRACE(c.wire);
    intercom().set_checksum_mode(c.checksum);
    const int want = c.checksum ? adam::CSM_ON : adam::CSM_OFF;
    // The port changes its mode on a reply from the intercom, not at the call above. Without this
    // wait the label could still go out with the previous row's trailer.
    ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return adam_port_of(ADAM_TEST_PORT)->checksum_mode == want; }));
    set_router_input_name(input(r, "KP12"), c.short_label, c.long_label);
    // Counted before the event is raised, so that a frame already in the log cannot satisfy the
    // wait below.
    const size_t before = intercom().count_of(c.wire);
    ASSERT_TRUE(event(r, "KP12", RIOE_INPUT_NAME_UPDATE));
    EXPECT_TRUE(intercom().wait_for(c.wire, 10000, before + 1)) << intercom().received();
    EXPECT_EQ(info(input(r, "KP12"), ADAM_INFO_LABEL), ADAM_LABEL_NAMED);
  }
  EXPECT_EQ(intercom().bad_trailers(), 0);
}

TEST_F(AdamTest, NameDeleteWritesBlanksAndThePollSkipsTheSourceUntilAHundredAreSkipped) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for(cr("NAKP?12")));
  ASSERT_TRUE(event(r, "KP12", RIOE_INPUT_NAME_DELETE));
  ASSERT_TRUE(intercom().wait_for(cr("KP12NA    "))) << intercom().received();
  EXPECT_TRUE(FakeAdamIntercom::wait_until([&] { return info(input(r, "KP12"), ADAM_INFO_LABEL) == ADAM_LABEL_DELETED; }));
  const std::vector<std::string> at_blank = intercom().wire_frames();
  const size_t blank = adam_find(at_blank, cr("KP12NA    "));
  // Queries sent before the blanks were seen are left out of the wait by this count.
  const size_t queries_before = intercom().count_of(cr("NAKP?12"));
  // The next query of the deleted source comes once 100 of it were skipped.
  ASSERT_TRUE(intercom().wait_for(cr("NAKP?12"), 60000, queries_before + 1)) << intercom().frame_count();
  const std::vector<std::string> frames = intercom().wire_frames();
  // The index of the blanks comes from an earlier copy of the log. It fits this later copy as long
  // as frames are added at the end and none are removed.
  const size_t next_query = adam_find(frames, cr("NAKP?12"), blank + 1);
  ASSERT_NE(next_query, std::string::npos);
  const auto inits = std::count(frames.begin() + static_cast<long>(blank), frames.begin() + static_cast<long>(next_query),
                                std::string("CSM+F2\n"));
  // One init goes out ahead of each query step, so 100 skipped steps and the query itself make 101
  // inits. It is 100 when the first of them went out before the blanks.
  EXPECT_GE(inits, 100);
  EXPECT_LE(inits, 101);
  // Each skipped query left a sync in its place.
  const auto syncs = std::count(frames.begin() + static_cast<long>(blank), frames.begin() + static_cast<long>(next_query),
                                std::string("OK\r"));
  // The sync sent for a skipped query also opens the next round, so the stretch holds about one
  // sync for each init, not two.
  EXPECT_GE(syncs, inits - 1);
}

TEST_F(AdamTest, QueuedLabelsGoOutBackToBackAheadOfTheIdleCycle) {
  const MEMIDX r = adam_router("ADM", {"KP1", "KP2", "KP3"});
  set_router_input_name(input(r, "KP1"), "ONE", "");
  set_router_input_name(input(r, "KP2"), "TWO", "");
  set_router_input_name(input(r, "KP3"), "TRI", "");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  intercom().set_silent(true);
  // The three events come while the task waits for a reply: it takes them in turn.
  const size_t sent = intercom().frame_count();
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().frame_count() > sent; }));
  // The order differs from the router's own KP1, KP2, KP3, so the frames show that labels leave in
  // the order of their events and not in that of the input list.
  for (const char* d : {"KP2", "KP3", "KP1"}) ASSERT_TRUE(event(r, d, RIOE_INPUT_NAME_UPDATE));
  intercom().set_silent(false);
  // The frame sent during the silence got no answer, and turning replies on again does not supply
  // one. This line ends the task's wait by hand.
  ASSERT_TRUE(intercom().send_raw("OK\r"));
  // KP1 was queued last, so once its frame is in the log the other two are there as well.
  ASSERT_TRUE(intercom().wait_for(cr("KP1NAONE "))) << intercom().received();
  const std::vector<std::string> frames = intercom().wire_frames();
  const size_t two = adam_find(frames, cr("KP2NATWO "));
  ASSERT_NE(two, std::string::npos);
  ASSERT_LT(two + 2, frames.size());
  EXPECT_EQ(frames[two + 1], cr("KP3NATRI "));
  EXPECT_EQ(frames[two + 2], cr("KP1NAONE "));
  // Bit 0 of info word 0 is cleared once written; bit 1 stays.
  EXPECT_EQ(info(input(r, "KP1"), ADAM_INFO_QUEUED) & 3, 2);
}

// The first two fields set the Router's side, the report is what the intercom claims to show, and
// the last field is what the port must answer.
struct ReportCase {
  // The input that gets the short label. The report names the same one except in the last row,
  // where KP78 is an id the router does not have.
  const char* device;
  const char* short_label;
  const char* report;   // the line's text
  const char* rewrite;  // the frame that follows, "" none
};

TEST_F(AdamTest, LabelReportsAreRewrittenWhenTheyDifferFromTheRoutersName) {
  // Blanks at the end of a report do not count as a difference. A name longer than four
  // characters, such as CAMERA, cannot equal the four that were reported, so it is written even
  // when the intercom already shows CAME. A report with no label after NA asks for nothing.
  const ReportCase cases[] = {
      {"KP12", "CAM1", "KP12NAxxxx", "KP12NACAM1\r"},
      {"KP12", "CAM1", "KP12NACAM1", ""},
      {"KP12", "CAM1", "KP12NACAM1  ", ""},
      {"KP13", "CAMERA", "KP13NACAME", "KP13NACAME\r"},
      {"SLF2", "LBL1", "SLF2NAabcd", "SLF2NALBL1\r"},
      {"IFP3", "IFPN", "IFP3NAabcd", "IFP3NAIFPN\r"},
      {"IFTN7", "TN7", "IFTN7NAabcd", "IFTN7NATN7 \r"},
      {"KP", "KPKP", "KPNAabcd", "KPNAKPKP\r"},
      {"KP12", "CAM1", "KP12NA", ""},
      {"KP77", "NONE", "KP78NAabcd", ""},
  };
  const MEMIDX r = adam_router("ADM", {"KP12", "KP13", "SLF2", "IFP3", "IFTN7", "KP", "KP77", "KP99"});
  // All names are set before the port is bound, so rows that share a device must agree on its
  // label: the four KP12 rows all use CAM1.
  for (const ReportCase& c : cases) set_router_input_name(input(r, c.device), c.short_label, "");
  set_router_input_name(input(r, "KP99"), "MARK", "");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  for (const ReportCase& c : cases) {
    SCOPED_TRACE(c.report);
    const size_t from = intercom().frame_count();
    const size_t marks = intercom().count_of(cr("KP99NAMARK"));
    // The case's report answers the next frame, a marker report that is always
    // rewritten the frame after: the marker's rewrite comes after the case's.
    intercom().script({c.report, "KP99NAzzzz"});
    // A row without a rewrite gives nothing to wait for. The marker's frame shows that the port
    // has got past the row's report, and from then on a missing frame means something.
    ASSERT_TRUE(intercom().wait_for(cr("KP99NAMARK"), 10000, marks + 1)) << intercom().received();
    const std::vector<std::string> after = wire_from(from);
    if (*c.rewrite) {
      EXPECT_NE(adam_find(after, c.rewrite), std::string::npos);
    } else {
      // The report up to and including NA, which is how a write to the reported id would begin:
      // "KP78NAabcd" gives "KP78NA".
      const std::string reported(c.report, std::string(c.report).find("NA") + 2);
      for (const std::string& f : after) {
        // rfind with position 0 can match at the start alone, so this reads "does not begin with".
        // Queries begin with NA and are not caught.
        EXPECT_NE(f.rfind(std::string(c.device) + "NA", 0), 0u) << f;
        EXPECT_NE(f.rfind(reported, 0), 0u) << f;
      }
    }
  }
  // A five-character name is written after each of its reports.
  const size_t writes = intercom().count_of(cr("KP13NACAME"));
  intercom().script({"KP13NACAME"});
  EXPECT_TRUE(intercom().wait_for(cr("KP13NACAME"), 10000, writes + 1));
}

TEST_F(AdamTest, AChecksummedReportWithLowerCaseDigitsIsTaken) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  set_router_input_name(input(r, "KP12"), "CAM1", "");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  std::string digits = FakeAdamIntercom::checksum_of("KP12NAabcd");
  // The case needs a checksum with a letter in it, as digits alone have no lower case. The text
  // adds up to 0x317, and 0x100 - 0x17 = 0xE9.
  ASSERT_EQ(digits, "E9");
  for (char& d : digits) d = static_cast<char>(std::tolower(d));
  intercom().script_raw("KP12NAabcd" + digits + "\n");
  // The rewrite is expected with CR although the report carried a checksum: the port's mode
  // follows the OK reply, not the reports.
  EXPECT_TRUE(intercom().wait_for(cr("KP12NACAM1"))) << intercom().received();
}

TEST_F(AdamTest, AReportWithNothingAfterNaDoesNotRearmTheLink) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  set_router_input_name(input(r, "KP12"), "CAM1", "");
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  ADAM_PORT* p = adam_port_of(ADAM_TEST_PORT);
  ASSERT_NE(p->comled_handle, 0xFFFF);
  intercom().set_silent(true);
  const size_t frames = intercom().frame_count();
  // Once a frame has gone out into the silence, the replies to earlier frames no longer get in the
  // way of the timer check.
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return intercom().frame_count() > frames; }));
  // The counter is held in a byte and compared for change, not for growth, so a step from 255 to 0
  // is noticed too.
  const BYTE lines = adam_event[1];
  // A value well below the full 6000 makes a rearm visible. The check below allows less than 700,
  // as the timer may run down meanwhile.
  comled_ctrl[p->comled_handle].timer = 700;
  ASSERT_TRUE(intercom().send_raw(cr("KP12NA")));
  ASSERT_TRUE(FakeAdamIntercom::wait_until([&] { return adam_event[1] != lines; }));
  EXPECT_LE(comled_ctrl[p->comled_handle].timer, 700);
  // This report matches the Router's name and needs no rewrite, yet it counts as a valid reply and
  // sets the timer back to 6000.
  ASSERT_TRUE(intercom().send_raw(cr("KP12NACAM1")));
  EXPECT_TRUE(FakeAdamIntercom::wait_until([&] { return comled_ctrl[p->comled_handle].timer == 6000; }));
}

// ---- Set-up and removal ----

TEST_F(AdamTest, ASecondRouterOnAPortIsAcceptedWithAWarningAndItsRemovalLeavesTheFirst) {
  const MEMIDX first = adam_router("ADM", {"KP12"});
  const MEMIDX second = adam_router("ADM2", {"KP40"});
  set_router_input_name(input(first, "KP12"), "CAM1", "");
  ASSERT_TRUE(bind(first));
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(bind(second, ADAM_TEST_PORT, FALSE)); });
  EXPECT_NE(out.find("attempt to assign multiple adam's on one port"), std::string::npos) << out;
  ADAM_PORT* p = adam_port_of(ADAM_TEST_PORT);
  ASSERT_NE(p, nullptr);
  // Kept to show that removing the second router neither ends nor restarts the task that serves
  // the first.
  const TASKHDL task = p->task_no;
  EXPECT_EQ(p->router_index, first);
  // The caller binds the second router to the port too; its removal leaves the port.
  EXPECT_TRUE(adam_remove(ADAM_TEST_PORT, devidx_from_memidx(second), TRUE));
  ASSERT_EQ(adam_port_of(ADAM_TEST_PORT), p);
  EXPECT_EQ(p->task_no, task);
  EXPECT_EQ(p->router_index, first);
  EXPECT_EQ(adamporttop, ADAM_PORTS - 1);
  ASSERT_TRUE(event(first, "KP12", RIOE_INPUT_NAME_UPDATE));
  EXPECT_TRUE(intercom().wait_for(cr("KP12NACAM1"))) << intercom().received();
  // Events of the other router are not this port's.
  const size_t before = intercom().count_of(cr("KP40NA    "));
  EXPECT_TRUE(adam_init_fnc(get_physical_port(RM_ADAM, ADAM_TEST_PORT), second, input(second, "KP40"),
                            RIOE_INPUT_NAME_UPDATE));
  // 0xFFFF marks an empty queue. The task could also have emptied it already, so the frame count
  // is compared as well.
  EXPECT_EQ(p->changed_queueBM.start, 0xFFFF);
  EXPECT_EQ(intercom().count_of(cr("KP40NA    ")), before);
}

TEST_F(AdamTest, RemovingThePortsRouterEndsTheTaskAndFreesTheRecord) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for("CSM+F2\n"));
  // The pointer is taken before the removal, because the lookup by port gives null afterwards
  // while the record's fields can still be read through it.
  ADAM_PORT* p = adam_port_of(ADAM_TEST_PORT);
  const WORD cursor = p->iplist_handle;
  EXPECT_TRUE(adam_remove(ADAM_TEST_PORT, devidx_from_memidx(r), TRUE));
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT), nullptr);
  EXPECT_EQ(adam_port_lookup[ADAM_TEST_PORT], ADAM_NO_RECORD);
  EXPECT_EQ(adamporttop, ADAM_PORTS);
  EXPECT_EQ(p->task_no, TASK_NONE);
  EXPECT_EQ(p->logical_port, 0xFFFF);
  // The input-list cursor was given back: it is the next one handed out.
  EXPECT_EQ(router_input_list_register(r), cursor);
  // Given back at once, since this registration was made just to see which cursor comes next.
  router_input_list_unregister(cursor, r);
  EXPECT_FALSE(async_port_ctrl[ADAM_TEST_PORT].installed);
  // Nothing more goes out.
  const size_t frames = intercom().frame_count();
  // Silence can be shown for a limited time only: a task still running would send its next frame
  // within this pause.
  srtest::pause_ms(200);
  EXPECT_EQ(intercom().frame_count(), frames);
  // The port can be set up again.
  EXPECT_TRUE(bind(r));
  EXPECT_TRUE(intercom().wait_for("CSM+F2\n", 10000, 2));
}

TEST_F(AdamTest, AFifthPortIsRefusedWithAWarningAndItsTtyClosedAgain) {
  std::vector<MEMIDX> routers;
  for (LPORT lport : {5, 6, 7, 8}) {
    const std::string name = "ADM" + std::to_string(lport);
    routers.push_back(adam_router(name.c_str(), {"KP1"}));
    ASSERT_TRUE(bind(routers.back(), lport)) << lport;
  }
  // adamporttop falls by one for each port set up, from ADAM_PORTS with none to 0 with these four.
  // At 0 no record is left for a fifth.
  EXPECT_EQ(adamporttop, 0);
  const MEMIDX fifth = adam_router("ADM9", {"KP1"});
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { ok = bind(fifth, 9); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(adam_port_of(9), nullptr);
  // The refusal comes with the tty already opened, so it has to be closed again or port 9 would
  // stay installed without a record.
  EXPECT_FALSE(async_port_ctrl[9].installed);
  EXPECT_TRUE(intercom().wait_for("CSM+F2\n"));
}

TEST_F(AdamTest, ARouterWithoutAFreeInputListCursorIsRefusedWithAWarning) {
  const MEMIDX r = adam_router("ADM", {"KP12"});
  std::vector<WORD> cursors;
  for (int i = 0; i < 8; ++i) cursors.push_back(router_input_list_register(r));
  // With eight cursors taken, the call returns 8 instead of a usable cursor. The set-up has to
  // recognise that value.
  ASSERT_EQ(router_input_list_register(r), 8);
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { ok = bind(r); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  // A refused set-up must leave no trace: no record for the port, adamporttop back at its empty
  // value and the tty closed.
  EXPECT_EQ(adam_port_of(ADAM_TEST_PORT), nullptr);
  EXPECT_EQ(adamporttop, ADAM_PORTS);
  EXPECT_FALSE(async_port_ctrl[ADAM_TEST_PORT].installed);
  // With a cursor free again the port is set up.
  router_input_list_unregister(cursors.back(), r);
  EXPECT_TRUE(bind(r));
  EXPECT_TRUE(intercom().wait_for("CSM+F2\n"));
  // The last cursor is left out: it was given back above and now belongs to the port, which had no
  // other to take.
  for (size_t i = 0; i + 1 < cursors.size(); ++i) router_input_list_unregister(cursors[i], r);
}

// A query puts the question mark after the first two characters of the id, so KP12 becomes
// NAKP?12. "K" has no such pair.
TEST_F(AdamTest, AOneCharacterSourceIdSendsNoQuery) {
  const MEMIDX r = adam_router("ADM", {"K", "KP12"});
  ASSERT_TRUE(bind(r));
  ASSERT_TRUE(intercom().wait_for(cr("NAKP?12"), 10000, 3)) << intercom().received();
  // frames() gives the text without its trailer, hence the comparison with the bare "NAKP?12";
  // wire_frames() below keeps the trailer.
  for (const std::string& f : intercom().frames()) EXPECT_TRUE(f.rfind("NAK", 0) != 0 || f == "NAKP?12") << f;
  // The query step of "K" sent a sync in its place: two syncs between queries.
  const std::vector<std::string> frames = intercom().wire_frames();
  const size_t q1 = adam_find(frames, cr("NAKP?12"));
  const size_t q2 = adam_find(frames, cr("NAKP?12"), q1 + 1);
  ASSERT_NE(q2, std::string::npos);
  // From one query to the next: sync, init, sync in place of the query for "K", init, query, which
  // is five steps. A further sync to open the second round would make it six.
  EXPECT_EQ(q2 - q1, 5u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
