// Kayenne table decoding: the switcher model (300 buses, re-entries, DPM signals), the
// ME, EX, SS and OP decoders with the suite assignment and the on-air bus, illegal
// source values, and the source names with the delayed tally calculation.
#include "drivers/switcher/kayenne_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::kytest;

namespace kytest {
namespace {

// The tests share this one port, so a test that attaches once per case has to detach before its
// next pass.
constexpr LPORT kPort = 4;

using KayenneDecodeTest = KayenneTest;

using Edit = void (*)(Set&);
// One expectation about the crosspoints: `source` is, or with `on` false is not, among the sources
// of `bus`. The false rows catch a decoder that puts a source on a neighbouring bus or confuses
// fill with key.
struct Want {
  const char* bus;
  const char* source;
  bool on;
};

// Each case edits a fresh Set, sends it whole to a fresh record and looks up the named buses. The
// edits touch just the bytes under test, so a row that fails points at one byte offset or bit.
TEST_F(KayenneDecodeTest, EachTableLayoutPutsItsSourcesOnItsBuses) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas below cannot capture; what a case needs must be
    // written into the Set it is handed.
    Edit edit;
    std::vector<Want> wants;
  };
  const Case cases[] = {
      {"ME1 keyer 1 on PGMA with its fill flag only",
       [](Set& s) {
         // Byte 5 picks the keyers on PGMA, byte 1 carries the fill flags and byte 3 the key
         // flags, bit 0 for keyer 1. With byte 3 at zero the key stays off although the keyer
         // itself is on the bus.
         s.me[0][5] = 0x01;
         s.me[0][1] = 0x01;
         s.me[0][3] = 0x00;
       },
       {{"ME1PGMA", "ME1K1V", true}, {"ME1PGMA", "ME1K1K", false}, {"ME1PGMB", "ME1K1V", false}}},
      {"ME1 keyer 2 key on PGMB",
       [](Set& s) {
         // Bit 1 stands for keyer 2. Byte 8 puts it on PGMB and byte 3 lets its key through; the
         // fill flag in byte 1 is not set here, so ME1K2V must stay off.
         s.me[0][8] = 0x02;
         s.me[0][3] = 0x02;
       },
       {{"ME1PGMB", "ME1K2K", true}, {"ME1PGMB", "ME1K2V", false}}},
      {"ME3 PSTA keyer 1 fill: bytes 17 and 1 both set",
       [](Set& s) {
         // PSTA takes its keyers from byte 17 but shares the fill flags of byte 1 with PGMA. The
         // case after this one drops byte 1 and expects no fill; the one after that sets 0x09 in
         // byte 18, bits 0 and 3, for ME3BGA and ME3UT2.
         s.me[2][17] = 0x01;
         s.me[2][1] = 0x01;
       },
       {{"ME3PSTA", "ME3K1V", true}, {"ME3PGMA", "ME3K1V", false}}},
      {"ME3 PSTA keyer 1 without the fill flag", [](Set& s) { s.me[2][17] = 0x01; },
       {{"ME3PSTA", "ME3K1V", false}}},
      {"ME3 PSTA backgrounds from byte 18", [](Set& s) { s.me[2][18] = 0x09; },
       {{"ME3PSTA", "ME3BGA", true}, {"ME3PSTA", "ME3UT2", true}, {"ME3PSTA", "ME3BGB", false}}},
      {"ME5 PVW2 from bytes 32 and 33", [](Set& s) { s.me[4][33] = 0x04; }, {{"ME5PVW2", "ME5UT1", true}}},
      {"ME source bytes",
       [](Set& s) {
         // A source byte is an input number, shown under that input's name: 12 and 96 are named by
         // their digits, 146 is SSPLAY6. 146 is also the highest value that passes, as 147 is
         // refused in the tests further down.
         s.me[1][0] = 12;
         s.me[1][7] = 146;
         s.me[1][37] = 96;
       },
       {{"ME2BGA", "12", true}, {"ME2UT2", "SSPLAY6", true}, {"ME2K6K", "96", true}}},
      {"ME2 byte 38 0x13: ME2's outputs on suite 1 ME3",
       [](Set& s) { s.me[1][38] = 0x13; },
       {{"S1ME3PGMA", "ME2PGMA", true},
        {"S1ME3PVW2", "ME2PVW2", true},
        {"S1ME3PSTD", "ME2PSTD", true},
        {"S1ME2PGMA", "ME2PGMA", false},
        {"S2ME3PGMA", "ME2PGMA", false},
        {"S1ME3PGMA", "ME3PGMA", false}}},
      {"ME1 byte 38 0x20: suite 2 PP", [](Set& s) { s.me[0][38] = 0x20; },
       {{"S2PPPGMA", "ME1PGMA", true}, {"S1PPPGMA", "ME1PGMA", false}}},
      {"OP instance 2 byte 0 0x01: OP17 on air", [](Set& s) { s.op[2][0] = 0x01; },
       {{"ONAIR", "OP17", true}, {"ONAIR", "OP16", false}, {"ONAIR", "OP18", false}}},
      {"OP instance 5 byte 1 0x08: OP48 on air", [](Set& s) { s.op[5][1] = 0x08; },
       {{"ONAIR", "OP48", true}, {"ONAIR", "OP47", false}}},
      {"OP source bytes",
       [](Set& s) {
         // An OP table covers eight outputs, with sources from byte 2: instance 5 byte 9 gives 5 *
         // 8 + 7 + 1 = OP48. The on-air bits of the two cases above sit four to a byte: instance 5
         // byte 1 bit 3 gives 40 + 4 + 3 + 1 = 48.
         s.op[0][2] = 5;
         s.op[5][9] = 136;
       },
       {{"OP1", "5", true}, {"OP48", "BLACK", true}}},
      {"EX: DPM 1 mixes DPMIN1V and DPMIN1K, DPMIN2V on source 7",
       [](Set& s) {
         // The channels lie three bytes apart: video source, key source, flags. Channel 1 has its
         // flags in byte 2 and channel 4 in byte 11; channel 2's video source is byte 3 and
         // channel 4's key source byte 10. In 0x11 one bit is for video and one for key.
         s.ex[2] = 0x11;
         s.ex[3] = 7;
         s.ex[10] = 8;
       },
       {{"DPMOUT1V", "DPMIN1V", true},
        {"DPMOUT1V", "DPMIN1K", true},
        {"DPMOUT1V", "DPMIN2V", false},
        {"DPMIN2V", "7", true},
        {"DPMIN4K", "8", true}}},
      {"EX: DPM 4 flags in byte 11", [](Set& s) { s.ex[11] = 0x88; },
       {{"DPMOUT4V", "DPMIN4V", true}, {"DPMOUT4V", "DPMIN4K", true}, {"DPMOUT3V", "DPMIN4V", false}}},
      {"SS: flags and sources",
       [](Set& s) {
         // The recorder sources come in A and B pairs, so byte 2 is SSREC2A and byte 5 is SSREC3B.
         // Bytes 6 and 7 have three bits set between them, which account for the three flag pairs
         // expected on.
         s.ss[2] = 12;
         s.ss[5] = 13;
         s.ss[6] = 0x21;
         s.ss[7] = 0x02;
       },
       {{"SSREC2A", "12", true},
        {"SSREC3B", "13", true},
        {"SSFLG2", "SSREC2", true},
        {"SSFLG2", "SSOMD2", true},
        {"SSFLG1", "SSIMD1", true},
        {"SSFLG1", "SSREC1", false}}},
  };
  // Gives each pass a router name of its own (SW0, SW1 and on), so crosspoints from an earlier
  // case cannot satisfy a later one.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kayenne_init());
    MEMIDX r = NONE;
    ASSERT_LT(attach(("SW" + std::to_string(n++)).c_str(), kPort, &r), KAYENNE_PORTS);
    Set s;
    c.edit(s);
    // A complete set with its closing message is needed even for a one-byte case, because status
    // tables are not decoded before thirteen of them have been counted.
    feed(kPort, s.bytes());
    for (const Want& w : c.wants)
      EXPECT_EQ(sources(r, w.bus).count(w.source), w.on ? 1u : 0u) << w.bus << " " << w.source;
    switcher_frame_detach(kayenne_frame, kPort);
  }
}

// The suite buses are derived from byte 38 of each ME table: high digit the suite, low digit the
// stage, so 0x13 is suite 1 ME3 and 0x20 is suite 2 PP. Going to 0x00 must take the stage's
// outputs off without disturbing another stage assigned to the same place.
TEST_F(KayenneDecodeTest, SuiteAssignmentFollowsByte38AndZeroRemovesItEverywhere) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  Set s;
  s.me[1][38] = 0x13;
  s.me[3][38] = 0x13;  // two stages on one logical stage: both on
  feed(kPort, s.bytes());
  EXPECT_EQ(sources(r, "S1ME3PGMA"), (std::set<std::string>{"ME2PGMA", "ME4PGMA"}));
  s.me[1][38] = 0x00;
  feed(kPort, s.bytes());
  EXPECT_EQ(sources(r, "S1ME3PGMA"), std::set<std::string>{"ME4PGMA"});
  // Walks the whole suite range, since a leftover could sit on a bus other than PGMA. rfind with
  // position 0 matches at the start of the name alone, so npos means that the source is not an ME2
  // output.
  for (WORD bus = KAYENNE_BUS_SUITE; bus < KAYENNE_BUSES; ++bus)
    for (const std::string& src : sources(r, kayenne_bus_name(bus))) EXPECT_EQ(src.rfind("ME2", 0), std::string::npos) << kayenne_bus_name(bus);
}

TEST_F(KayenneDecodeTest, AnIllegalKeyerSourceKeepsTheBusWritesTheRestAndInvalidatesTheSet) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  debug_channel = kPort;
  Set s;
  s.me[0][10] = 5;
  feed(kPort, s.bytes());
  // The bus needs a known source first; otherwise a kept source could not be told from one never
  // written.
  ASSERT_EQ(sources(r, "ME1K1V"), std::set<std::string>{"5"});
  s.me[0][10] = 147;
  s.me[0][0] = 9;   // later in the same table
  s.op[0][2] = 6;   // a later table
  const std::string out = qmxtest::captured_stdout([&] { feed(kPort, s.bytes()); });
  EXPECT_NE(out.find("KLPS illegal i/p tbl ME0 instance 0 byte 10 value 147 "), std::string::npos) << out;
  EXPECT_EQ(sources(r, "ME1K1V"), std::set<std::string>{"5"});
  // Decoding goes on past the bad byte to the end of that table, but the OP table behind it is
  // held back and the count falls to 0, so thirteen tables are needed again.
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  EXPECT_TRUE(sources(r, "OP1").count("6") == 0);
  EXPECT_EQ(port_of(kPort).table_count_sts, 0);
  // The next complete set with legal values shows.
  s.me[0][10] = 4;
  feed(kPort, s.bytes());
  EXPECT_EQ(sources(r, "ME1K1V"), std::set<std::string>{"4"});
  // The OP table is the same as in the refused set. That it shows now proves the refusal did not
  // leave it marked as already decoded.
  EXPECT_EQ(sources(r, "OP1"), std::set<std::string>{"6"});
}

// ---- The model ----

std::set<std::string> kayenne_test_destinations(MEMIDX router, const char* signal) {
  // Returns the names of the inputs that a signal feeds, read through `router`. An unknown signal
  // gives the one-element set "no signal", so a failed comparison prints the reason. At most eight
  // destinations are fetched, and equal names fall together in the set.
  MEMIDX index = NONE;
  if (signal_find(signal, &index) != RETVAL_FOUND) return {"no signal"};
  MEMIDX inputs[8];
  const WORD n = signal_destinations(index, inputs, 8);
  std::set<std::string> names;
  for (WORD i = 0; i < n; ++i) {
    char name[32] = "";
    get_router_input_name(router, name, sizeof name - 1, 1, inputs[i]);
    names.insert(name);
  }
  return names;
}

TEST_F(KayenneDecodeTest, TheModelHas300BusesReentriesAndDpmSignalsWithOrWithoutARecord) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KAYENNE_PORTS);
  const MEMIDX remote = make_router("RSW");
  const WORD top = kayenne_frame.top;
  EXPECT_TRUE(kayenne_remote_setup(remote));
  // A remote router gets the full model but takes no record, so the frame's top must not move.
  EXPECT_EQ(kayenne_frame.top, top);
  for (MEMIDX router : {r, remote}) {
    SCOPED_TRACE(router == r ? "with a record" : "remote");
    const char* name = router == r ? "SW" : "RSW";
    int outputs = 0;
    for (WORD bus = 0; bus < KAYENNE_BUSES; ++bus)
      if (get_router_output_index(router, kayenne_bus_name(bus), 1) != NONE) ++outputs;
    EXPECT_EQ(outputs, 300);
    // The suite part has 2 suites of 5 stages with 10 outputs each. From 200, S1PP takes 200-209,
    // S1ME1 starts at 210, and the last output of S2ME4 is 200 + 100 - 1 = 299.
    EXPECT_STREQ(kayenne_bus_name(200), "S1PPPGMA");
    EXPECT_STREQ(kayenne_bus_name(210), "S1ME1PGMA");
    EXPECT_STREQ(kayenne_bus_name(299), "S2ME4PSTD");
    EXPECT_STREQ(kayenne_input_name(291), "SS0MD3");
    int reentries = 0;
    for (WORD bus = 0; bus < KAYENNE_BUSES; ++bus) {
      // A re-entry number at or above KAYENNE_INPUTS means that the bus does not come back as an
      // input. That leaves 186 of the 300 buses, each with a signal named router plus bus that
      // feeds the input of the same name.
      if (kayenne_bus_info(bus).reentry_input >= KAYENNE_INPUTS) continue;
      ++reentries;
      EXPECT_EQ(kayenne_test_destinations(router, (std::string(name) + kayenne_bus_name(bus)).c_str()),
                std::set<std::string>{kayenne_bus_name(bus)});
    }
    EXPECT_EQ(reentries, 186);
    // The DPM channel's output feeds its video and its key source.
    for (int n = 1; n <= 4; ++n) {
      const std::string ch = std::to_string(n);
      EXPECT_EQ(kayenne_test_destinations(router, (std::string(name) + "DPMOUT" + ch + "V").c_str()),
                (std::set<std::string>{"DPM" + ch + "V", "DPM" + ch + "K"}));
    }
  }
  // Re-entry inputs cached with their source number and the driver's mark.
  const MEMIDX op48 = kayenne_input_ctrl[record][282].input_index;
  ASSERT_NE(op48, NONE);
  // Both start at 0, a value neither check accepts, so a slot that was never filled fails the
  // test. Slot 0 holds the source number, slot 1 the mark.
  WORD number = 0, mark = 0;
  router_input_info_get(op48, 0, &number);
  router_input_info_get(op48, 1, &mark);
  EXPECT_EQ(number, 282);
  EXPECT_EQ(mark, 1);
}

// Mend: a re-entry signal the store refused stopped the model there; the buses after it
// are built.
TEST_F(KayenneDecodeTest, ARefusedReentrySignalLeavesTheRestOfTheModelBuilt) {
  MEMIDX r = NONE;
  WORD record = KAYENNE_PORTS;
  const std::string out = qmxtest::captured_stdout([&] { record = attach("ABCDEFGHIJKLMN", kPort, &r); });
  ASSERT_LT(record, KAYENNE_PORTS);
  MEMIDX signal = NONE;
  // "ABCDEFGHIJKLMN" + "ME1PGMA": 21 characters, refused; "OP48": 18, made.
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(signal_find("ABCDEFGHIJKLMNME1PGMA", &signal), RETVAL_FOUND);
  EXPECT_EQ(signal_find("ABCDEFGHIJKLMNOP48", &signal), RETVAL_FOUND);
  // The input exists although its signal was refused: input and output creation do not depend on
  // the signal.
  EXPECT_NE(kayenne_input_ctrl[record][97].input_index, NONE);  // ME1PGMA's re-entry input
  for (WORD bus = 0; bus < KAYENNE_BUSES; ++bus) EXPECT_NE(kayenne_bus_ctrl[record][bus].output_index, NONE) << bus;
}

// ---- Source names ----

TEST_F(KayenneDecodeTest, ANameTableLabelsTheSourceOnceUntilAnInvalidation) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  // Counts the recorded name writes under the recorder's mutex. The tests compare this count
  // because the label text alone cannot show whether an identical name was written twice.
  const auto names = [] {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    return swtest::calls.names.size();
  };
  const Bytes t = sn(0, name_table(5, "CAMERA FIVE", "CAM5"));
  feed(kPort, t);
  EXPECT_EQ(long_label(r, "5"), "CAMERA FIVE");
  EXPECT_EQ(names(), 1u);
  // A running timer means that a tally calculation is pending. The invalidation below stops it and
  // also makes the unchanged table count as new, hence the second write.
  EXPECT_GT(port_of(kPort).calc_timer, 0);
  feed(kPort, t);
  EXPECT_EQ(names(), 1u);
  kayenne_invalidate_tables(record_of(kPort), __LINE__);
  EXPECT_EQ(port_of(kPort).calc_timer, 0);
  feed(kPort, t);
  EXPECT_EQ(names(), 2u);
  // A changed name applies at once.
  feed(kPort, sn(1, name_table(5, "CAMERA 5", "CAM5")));
  EXPECT_EQ(long_label(r, "5"), "CAMERA 5");
  EXPECT_EQ(names(), 3u);
}

// Each name restarts the wait. The names arrive at 0, 100, 200, 300 and 400 ms; a timer left
// running from the first would expire at 500, before `posts` is read, and the count of one below
// would fail.
TEST_F(KayenneDecodeTest, FiveNamesGiveOneDelayedTallyCalculation500MsAfterTheLast) {
  ASSERT_LT(attach("SW", kPort), KAYENNE_PORTS);
  for (BYTE source = 1; source <= 5; ++source) {
    feed(kPort, sn(0, name_table(source, "CAM " + std::to_string(source), "C" + std::to_string(source))));
    swtest::advance(100);
    kayenne_cycle_end(kPort, static_cast<COMERR>(ASYNC_TIMEOUT | ASYNC_NOTHING_RECEIVED));
  }
  const DWORD posts = tally_event.calc_post[1];
  std::string out;
  for (int step = 0; step < 8; ++step) {
    // Step 0 is 150 ms after the fifth name, step 6 is 450 and step 7 reaches 500, so the post
    // must fall in the last pass.
    swtest::advance(50);
    out += qmxtest::captured_stdout([&] {
      kayenne_cycle_end(kPort, 0);
      dbg_printf("\n");  // ends the line in hand
    });
    // 100 ms had passed after the fifth name: the calculation comes at 500.
    if (step < 7) {
      EXPECT_EQ(tally_event.calc_post[1], posts) << step;
    }
  }
  EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);
  EXPECT_EQ(qmxtest::count_of(out, "Kayenne delayed tally calc "), 1u) << out;
  swtest::advance(1000);
  kayenne_cycle_end(kPort, 0);
  EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);
}

TEST_F(KayenneDecodeTest, BadNameTablesAreErrorsAndSourceZeroIsIgnored) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KAYENNE_PORTS);
  debug_channel = kPort;
  struct Case {
    const char* what;
    Bytes table;
    bool error;
    const char* line;
  };
  // Byte 3 lies in the long name and byte 14 in the short one; the expected messages tell them
  // apart by (1) and (2).
  Bytes control = name_table(5, "CAM", "C5");
  control[3] = 0x07;
  Bytes short_control = name_table(5, "CAM", "C5");
  short_control[14] = 0x1B;
  const Case cases[] = {
      {"source 0", name_table(0, "NOTHING", "NONE"), false, nullptr},
      {"a control character in the long name", control, true, "Kayenne SN table instance 0 bad characters (1)"},
      {"a control character in the short name", short_control, true, "Kayenne SN table instance 0 bad characters (2)"},
      {"source 147", name_table(147, "CAM", "C"), true, "Illegal input in Kayenne SN table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BOOL error = FALSE;
    const std::string out = qmxtest::captured_stdout([&] {
      // Called directly, without the link, so that the error flag itself can be checked. It starts
      // FALSE and must stay so for source 0, which is ignored without being an error.
      kayenne_tblproc_sn(record, 0, c.table.data(), &error);
      dbg_printf("\n");  // ends the line in hand
    });
    EXPECT_EQ(error == TRUE, c.error);
    if (c.line) {
      EXPECT_NE(out.find(c.line), std::string::npos) << out;
    }
    EXPECT_EQ(long_label(r, "5").find("CAM"), std::string::npos);
  }
  {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    EXPECT_TRUE(swtest::calls.names.empty());
  }
  // Through the link, an error invalidates the set.
  Set s;
  feed(kPort, s.tables());
  ASSERT_EQ(port_of(kPort).table_count_sts, KAYENNE_STATUS_TABLES);
  feed(kPort, sn(1, control));
  EXPECT_EQ(port_of(kPort).table_count_sts, 0);
}

TEST_F(KayenneDecodeTest, AChangedConfiguredNameIsAppliedAgainOnTheNextRead) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KAYENNE_PORTS);
  feed(kPort, sn(0, name_table(7, "CAMERA SEVEN", "CAM7")));
  const MEMIDX seven = kayenne_input_index(record, 7);
  const MEMIDX stranger = switcher_input_create(r, "STRANGER");
  QUEUE_START& q = kayenne_port[record].input_list;
  // Event 6 on one of the driver's inputs queues it for renaming. The other two calls also return
  // TRUE but must queue nothing, which the single post and the two recorded names below confirm.
  EXPECT_TRUE(kayenne_init_fnc(kPort, r, seven, 6));
  EXPECT_TRUE(kayenne_init_fnc(kPort, r, seven, 2));  // other events: nothing queued
  EXPECT_TRUE(kayenne_init_fnc(kPort, r, stranger, 6));  // not one of the driver's inputs
  const DWORD posts = tally_event.calc_post[1];
  // One byte that cannot open a table: it serves just to give the driver a read, during which it
  // works off the queue.
  feed(kPort, {0x01});
  EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);
  EXPECT_TRUE(kayenne_input_ctrl[record][7].startup);
  EXPECT_EQ(q.start, WORD_NONE);
  std::lock_guard<std::mutex> hold(swtest::calls.mx);
  ASSERT_EQ(swtest::calls.names.size(), 2u);
  EXPECT_EQ(swtest::calls.names[1], std::to_string(seven) + " CAMERA SEVEN");
}

}  // namespace
}  // namespace kytest

}  // namespace QMX_UNITY_ID
