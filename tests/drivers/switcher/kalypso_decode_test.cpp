// Kalypso table decoding, on a record bound to router "SW" without port, through
// validated cycles: the EX loop signals, the defeat flag, key-source marks by bus kind,
// the on-air bits, rejected sources, names, and the model with the Zodiak names.
#include "drivers/switcher/kalypso_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::kltest;

namespace kltest {
namespace {

// Edits single bytes of a simulated switcher cycle, feeds the whole cycle to the decoder, then
// checks the router model and the printed reports. The fixture attaches a record and sends one
// cycle before each test body, so later sends show what changed bytes do. The edited cycle
// persists between sends, so a byte keeps its value until a test sets it again. Connect and name
// announcements land in a shared call log guarded by a mutex. Name tables are fed on their own,
// outside the cycle, and the last tests build further router models beside the fixture's.
constexpr LPORT kPort = 5;

class KalypsoDecodeTest : public KalypsoTest {
 protected:
  void SetUp() override {
    KalypsoTest::SetUp();
    record_ = attach("SW", kPort, &router_);
    ASSERT_LT(record_, KALYPSO_PORTS);
    // The first complete cycle ends the record's start-up, in which no bus is written until all
    // thirteen status tables have arrived. Without it a test's first send would be that full
    // refresh.
    send();
  }
  // Sends the cycle; what was reported meanwhile.
  std::string send() {
    return qmxtest::captured_stdout([&] { feed(kPort, cycle_.bytes()); });
  }
  std::set<std::string> on(const char* bus) const { return sources(router_, bus); }
  // The inputs the named signal leads to, by device name; "?" when there is no signal.
  std::set<std::string> destinations(const char* signal) const {
    // signal_find has to return 2 and give an index for the signal to count as found. The "?"
    // keeps a missing signal apart from one that leads nowhere, which gives an empty set.
    MEMIDX index = NONE;
    if (signal_find(signal, &index) != 2 || index == NONE) return {"?"};
    MEMIDX inputs[16];
    const WORD n = signal_destinations(index, inputs, 16);
    std::set<std::string> names;
    for (WORD i = 0; i < n; ++i) {
      // The array starts zeroed and the call is offered one byte less than its size, so the last
      // byte stays zero and the name is always terminated.
      char name[32] = "";
      get_router_input_name(router_, name, sizeof name - 1, 1, inputs[i]);
      names.insert(name);
    }
    return names;
  }
  // Takes the log's mutex itself, so a caller must not already hold it: std::mutex can't be locked
  // twice by one thread.
  size_t connects() const {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    return swtest::calls.connects.size();
  }

  WORD record_ = KALYPSO_PORTS;
  MEMIDX router_ = NONE;
  Cycle cycle_;
};

// Byte 1 of EX0 names the input that the mix channel feeds. Steps 12 and 15 each replace the
// previous destination and add one connect call; 0 takes the destination away without a call.
TEST_F(KalypsoDecodeTest, TheLoopByteMovesTheMixChannelsSignal) {
  struct Step {
    BYTE loop;
    std::set<std::string> to;
    bool announced;
  };
  const Step steps[] = {{12, {"12"}, true}, {15, {"15"}, true}, {0, {}, false}};
  for (const Step& s : steps) {
    SCOPED_TRACE(static_cast<int>(s.loop));
    const size_t before = connects();
    cycle_.ex[0][1] = s.loop;
    send();
    EXPECT_EQ(destinations("SWEXAMIX1"), s.to);
    // An assertion that stops the test, because back() below needs at least one recorded call.
    ASSERT_EQ(connects(), before + (s.announced ? 1 : 0));
    if (!s.announced) continue;
    {
      // The lock lives in its own block, so it is released before the next step calls connects().
      std::lock_guard<std::mutex> hold(swtest::calls.mx);
      // Router name and input name, each ended by a null. The lengths are given because a string
      // built from a bare literal would stop at the first null. For 12 the list is S, W, null, 1,
      // 2, null: six bytes.
      const std::string list = std::string("SW\0", 3) + std::to_string(s.loop) + std::string("\0", 1);
      EXPECT_EQ(swtest::calls.connects.back(), "SWEXAMIX1 SW EXAMIX1 " + list);
    }
    // The signal leads from the mix channel's output and is marked announced.
    MEMIDX signal = NONE;
    ASSERT_EQ(signal_find("SWEXAMIX1", &signal), 2);
    EXPECT_EQ(signal_output(signal), get_router_output_index(router_, "EXAMIX1", 1));
    EXPECT_EQ(signal_flags(signal) & 1, 1u);
  }
}

// A destination of 12 is set first, so that keeping the old state can be told from never having
// had one.
TEST_F(KalypsoDecodeTest, ALoopByteAboveTheLimitMovesNothingAndInvalidates) {
  cycle_.ex[0][1] = 12;
  send();
  ASSERT_EQ(destinations("SWEXAMIX1"), std::set<std::string>{"12"});
  const size_t before = connects();
  cycle_.ex[0][1] = 200;
  const std::string out = send();
  EXPECT_NE(out.find("KLPS illegal i/p tbl EX0 instance 0 byte 1 value 200"), std::string::npos) << out;
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(destinations("SWEXAMIX1"), std::set<std::string>{"12"});
  EXPECT_EQ(connects(), before);
  // The send carried a full cycle, so a count of 0 shows that the rejected byte discarded the
  // tables already counted.
  EXPECT_EQ(kalypso_port[record_].table_count_sts, 0);
}

TEST_F(KalypsoDecodeTest, WithTheDefeatFlagTheExChannelsKeepTheirState) {
  cycle_.ex[0][0] = 0x01;  // EXAMIX1: pair 1 A
  cycle_.ex[0][1] = 12;
  cycle_.ex[0][13] = 3;  // EXASRC1A
  send();
  ASSERT_EQ(on("EXAMIX1"), std::set<std::string>{"EXASRC1A"});
  debug_flag[KALYPSO_DEBUG_FLAG_EXDVE] = TRUE;
  // All three bytes now differ from the decoded state: the bit for pair 1 A is gone, the loop
  // moves from 12 to 15 and the source from 3 to 4. Any of them getting through would show in the
  // checks below.
  cycle_.ex[0][0] = 0x02;
  cycle_.ex[0][1] = 15;
  cycle_.ex[0][13] = 4;
  send();
  EXPECT_EQ(on("EXAMIX1"), std::set<std::string>{"EXASRC1A"});
  EXPECT_EQ(on("EXASRC1A"), std::set<std::string>{"3"});
  EXPECT_EQ(destinations("SWEXAMIX1"), std::set<std::string>{"12"});
  // Other tables still decode.
  cycle_.me[0][16] = 6;
  send();
  EXPECT_EQ(on("ME1BGA"), std::set<std::string>{"6"});
}

TEST_F(KalypsoDecodeTest, ExSourcesAreMarkedByTheirBusKindWhateverTheModeByteSays) {
  for (BYTE mode : {0x00, 0x0F}) {
    SCOPED_TRACE(static_cast<int>(mode));
    cycle_.ex[0][12] = mode;
    // Each pass uses its own inputs, 21 and 23 first, then 20 and 22, so a key mark left by the
    // first pass can't satisfy the second.
    cycle_.ex[0][13] = static_cast<BYTE>(mode ? 20 : 21);  // EXASRC1A
    cycle_.ex[0][14] = static_cast<BYTE>(mode ? 22 : 23);  // EXASRC1B
    send();
    EXPECT_FALSE(keyed(router_, mode ? "20" : "21"));
    EXPECT_TRUE(keyed(router_, mode ? "22" : "23"));
    // The mode byte does reach its own bus: 0x0F has four bits set and gives four sources, 0x00
    // gives none.
    EXPECT_EQ(on("EXAMODE").size(), mode ? 4u : 0u);
  }
}

TEST_F(KalypsoDecodeTest, MeMixBusesFollowTheirSlotsAndTheKeyersInUseBits) {
  struct Case {
    const char* what;
    BYTE in_use, pgma;
    std::set<std::string> pgm;
  };
  const Case cases[] = {
      {"BGA and keyer 1 video and key", 0x03, 0x11, {"ME1BGA", "ME1K1V", "ME1K1K"}},
      {"keyer 1 key not in use", 0x01, 0x11, {"ME1BGA", "ME1K1V"}},
      {"UT2 and keyer 4", 0xC0, 0x88, {"ME1UT2", "ME1K4V", "ME1K4K"}},
      {"nothing", 0x00, 0x00, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keyer 1 has bits 0 (video) and 1 (key), keyer 4 has bits 6 and 7. A keyer's slot puts only
    // its in-use halves on the bus, so 0x01 with slot 0x11 leaves ME1K1K out.
    cycle_.me[0][1] = c.in_use;
    // The low four bits select backgrounds (bit 0 BGA, bit 3 UT2), the high four the keyers (bit 4
    // keyer 1, bit 7 keyer 4). 0x88 is therefore UT2 with keyer 4.
    cycle_.me[0][3] = c.pgma;
    send();
    EXPECT_EQ(on("ME1PGMA"), c.pgm);
  }
}

TEST_F(KalypsoDecodeTest, OnAirBitsPutTheOutputsReentryOnTheOnAirBus) {
  // Each of the six OP tables carries eight on-air bits: table 5, bit 7 is output 5 * 8 + 7 + 1 =
  // 48.
  cycle_.op[5][3] = 0x80;  // OP48
  cycle_.op[0][3] = 0x01;  // OP1
  send();
  EXPECT_EQ(on("ONAIR"), (std::set<std::string>{"OP1", "OP48"}));
  cycle_.op[0][3] = 0x00;
  send();
  EXPECT_EQ(on("ONAIR"), std::set<std::string>{"OP48"});
  // A key output marks its source by its pair's key-mode bit.
  cycle_.op[0][1] = 0x01;
  cycle_.op[0][2] = 9;  // OP2
  send();
  EXPECT_EQ(on("OP2"), std::set<std::string>{"9"});
  EXPECT_TRUE(keyed(router_, "9"));
  // The source stays 9 and only the mode bit changes, so this checks that the mark is taken back
  // as well as set.
  cycle_.op[0][1] = 0x00;
  send();
  EXPECT_FALSE(keyed(router_, "9"));
}

// 128 is the highest source accepted and 129 the first refused. Each refusal prints the table line
// and resets the count; the separate warning is expected for OP, EX and SS sources but not for
// keyer video.
TEST_F(KalypsoDecodeTest, RejectedSourcesStopTheTableWithOrWithoutAWarning) {
  struct Case {
    const char* what;
    int table;  // 0 ME0, 7 OP0, 4 EX0, 6 SS0
    WORD byte;
    const char* line;
    bool warning;
  };
  const Case cases[] = {
      {"keyer video 129", 0, 0, "KLPS illegal i/p tbl ME0 instance 0 byte 0 value 129", false},
      {"OP1 source 129", 7, 0, "KLPS illegal i/p tbl OP0 instance 0 byte 0 value 129", true},
      {"EXASRC1A source 129", 4, 13, "KLPS illegal i/p tbl EX0 instance 0 byte 13 value 129", true},
      {"SSREC1 source 129", 6, 0, "KLPS illegal i/p tbl SS0 instance 0 byte 0 value 129", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A reference, so that the writes below change the cycle that send() transmits. A table number
    // other than 0, 7 or 4 selects SS.
    Bytes& t = c.table == 0 ? cycle_.me[0] : c.table == 7 ? cycle_.op[0] : c.table == 4 ? cycle_.ex[0] : cycle_.ss;
    t[c.byte] = 128;  // accepted: SSPLAY8
    send();
    t[c.byte] = 129;
    const std::string out = send();
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_EQ(qmxtest::count_of(out, "Illegal input in Kalypso table"), c.warning ? 1u : 0u) << out;
    EXPECT_EQ(kalypso_port[record_].table_count_sts, 0);
    // The cycle is shared by the cases, so a 129 left here would be rejected again during the next
    // one.
    t[c.byte] = 0;
    send();
    send();
  }
}

TEST_F(KalypsoDecodeTest, NameTablesLabelInputsOnceAndAgainAfterAnInvalidation) {
  const Bytes name = sn(0, name_table(5, "CAMERA FIVE", "CAM5"));
  feed(kPort, name);
  EXPECT_EQ(long_label(router_, "5"), "CAMERA FIVE");
  {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    ASSERT_EQ(swtest::calls.names.size(), 1u);
  }
  const MEMIDX five = get_router_input_index(router_, "5", 1);
  // Blanking the label by hand makes a second application visible. The same name through SN
  // instance 1 must leave it blank; only after the reset marker does the identical table label the
  // input again.
  set_router_input_label_conditionally(five, "", 0, "", 0);
  feed(kPort, sn(1, name_table(5, "CAMERA FIVE", "CAM5")));
  EXPECT_EQ(long_label(router_, "5"), "");
  feed(kPort, kReset);
  feed(kPort, name);
  EXPECT_EQ(long_label(router_, "5"), "CAMERA FIVE");
  std::lock_guard<std::mutex> hold(swtest::calls.mx);
  EXPECT_EQ(swtest::calls.names.size(), 2u);
}

TEST_F(KalypsoDecodeTest, BadNameTablesAreRefused) {
  Bytes control = name_table(6, "CAM6", "C6");
  control[14] = 0x07;
  struct Case {
    const char* what;
    Bytes table;
    const char* report;
  };
  const Case cases[] = {
      {"input 129", name_table(129, "X", "X"), "Illegal input in Kalypso SN table"},
      {"control character in the short name", control, "Kalypso SN table bad characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A complete cycle brings the count back to full before each case, so the later 0 can only
    // come from the bad name table.
    send();
    ASSERT_EQ(kalypso_port[record_].table_count_sts, KALYPSO_STATUS_TABLES);
    const std::string out = qmxtest::captured_stdout([&] { feed(kPort, sn(0, c.table)); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(kalypso_port[record_].table_count_sts, 0);
  }
  // The long name "CAM6" was valid, yet it isn't applied either: one bad character refuses the
  // whole table.
  EXPECT_EQ(long_label(router_, "6"), "");
}

// Mend: a re-entry signal the signal store refuses (router name and bus name over 20
// characters) stopped the building; the building goes on with the next bus.
TEST_F(KalypsoDecodeTest, ARefusedReentrySignalCostsOnlyThatBusItsLink) {
  MEMIDX r = NONE;
  std::string out;
  WORD record = KALYPSO_PORTS;
  out = qmxtest::captured_stdout([&] { record = attach("ABCDEFGHIJKLMN", 6, &r); });
  ASSERT_LT(record, KALYPSO_PORTS);
  MEMIDX signal = NONE;
  // "ABCDEFGHIJKLMN" + "ME1PGMA": 21 characters, refused; "OP48": 18, made.
  EXPECT_NE(out.find("ABCDEFGHIJKLMNME1PGMA"), std::string::npos) << out;
  EXPECT_NE(signal_find("ABCDEFGHIJKLMNME1PGMA", &signal), 2);
  EXPECT_EQ(signal_find("ABCDEFGHIJKLMNOP48", &signal), 2);
  // Only the signal is lost. The re-entry input of the refused bus exists, and OP48 and its signal
  // are still built.
  EXPECT_NE(get_router_input_index(r, "ME1PGMA", 1), NONE);
  EXPECT_NE(get_router_output_index(r, "OP48", 1), NONE);
  EXPECT_NE(kalypso_bus_ctrl[record][181].output_index, NONE);
}

// An input's configured name changes (Router I/O event 6): the next received chunk
// applies the switcher's names to it again and announces them.
TEST_F(KalypsoDecodeTest, AnInputNameEventReappliesTheSwitchersNames) {
  feed(kPort, sn(0, name_table(5, "CAMERA FIVE", "CAM5")));
  const MEMIDX five = get_router_input_index(router_, "5", 1);
  set_router_input_label_conditionally(five, "", 0, "", 0);
  ASSERT_EQ(long_label(router_, "5"), "");
  EXPECT_TRUE(kalypso_init_fnc(kPort, router_, five, 6));
  EXPECT_TRUE(kalypso_init_fnc(kPort, router_, five, 2));  // other events: nothing queued
  // A single byte completes no name table, so the label can only come from the name kept by the
  // driver. Any received chunk works off the queue.
  feed(kPort, {0x80});
  EXPECT_EQ(long_label(router_, "5"), "CAMERA FIVE");
  std::lock_guard<std::mutex> hold(swtest::calls.mx);
  // One announcement from the table and one from event 6; event 2 adds none.
  ASSERT_EQ(swtest::calls.names.size(), 2u);
  EXPECT_EQ(swtest::calls.names[1], std::to_string(five) + " CAMERA FIVE");
  EXPECT_EQ(kalypso_port[record_].input_list.start, NONE);
}

// Another model than 23 builds the model with the Zodiak names: output 48 is AUX13.
TEST_F(KalypsoDecodeTest, TheZodiakNamesComeWithAnotherModel) {
  const MEMIDX z = make_router("ZD");
  ASSERT_TRUE(_kalypso_setup(RM_KALYPSO + 1, 6, "", z, TRUE));
  EXPECT_NE(get_router_output_index(z, "AUX13", 1), NONE);
  EXPECT_NE(get_router_output_index(z, "SWPVW", 1), NONE);
  EXPECT_EQ(get_router_output_index(z, "OP48", 1), NONE);
  EXPECT_NE(get_router_output_index(z, "OP7", 1), NONE);
  Cycle c;
  // The same bit that puts OP48 on air in the Kalypso model; only the output's name differs here.
  c.op[5][3] = 0x80;
  feed(6, c.bytes());
  EXPECT_EQ(sources(z, "ONAIR"), std::set<std::string>{"AUX13"});
  // The partner unit's model: outputs, re-entries and their signals, Kalypso names.
  const MEMIDX remote = make_router("RM");
  EXPECT_TRUE(kalypso_remote_setup(remote));
  EXPECT_NE(get_router_output_index(remote, "OP48", 1), NONE);
  EXPECT_NE(get_router_input_index(remote, "EXBSRC4B", 1), NONE);
  // The partner's model is built without the EX loop outputs.
  EXPECT_EQ(get_router_output_index(remote, "EXALOOP1", 1), NONE);
  MEMIDX signal = NONE;
  EXPECT_EQ(signal_find("RMOP48", &signal), 2);
}

}  // namespace
}  // namespace kltest

}  // namespace QMX_UNITY_ID
