// TSL UMD 5.0 switcher reader: the parser, the tally rows, the labels, the Ross Acuity
// sub-type and the options, on real routers.
#include <memory>

#include "drivers/switcher/tsl5swr_reader.h"
#include "drivers/switcher/tsl_reader_test_util.h"
#include "platform/dbgout.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

// The list is static because copying an initializer_list does not copy its elements; returning a
// local one would leave the callers with a dangling array.
std::initializer_list<std::string> tsl5_rows() {
  static const std::initializer_list<std::string> names = {"PGM01", "PGM02", "PGM03", "PGM04", "PGM05",
                                                           "PGM06", "PGM07", "PGM08", "PGM09", "RPGM",
                                                           "RPST",  "TPGM",  "TPST",  "LPGM",  "LPST"};
  return names;
}

// Drives one reader from raw bytes to router state: start() binds it to a router, feed() hands it
// a chunk as if just read, and on(), labels() and variable() read back what it did. A test calls
// start(), or makes its own router, before feeding.
class Tsl5swrReaderTest : public TslReaderTest {
 protected:
  void SetUp() override {
    TslReaderTest::SetUp();
    rd_ = std::make_unique<TSL5SWR_READER>();
    tsl5swr_reader_init(*rd_, "TSL5SWRC", FALSE);
  }
  // Without a name the routers are called T5R1, T5R2 and so on, so a loop can call this for each
  // case and find no tallies or labels of the case before. The reader object itself is kept across
  // calls.
  void start(const std::string& name = "") {
    const std::string n = name.empty() ? "T5R" + std::to_string(++routers_) : name;
    router_ = tsl_router(n, tsl5_rows());
    tsl5swr_reader_start(*rd_, router_, n.c_str());
  }
  // The final TRUE has the messages applied; the standby test passes FALSE instead.
  void feed(const Bytes& bytes) { tsl5swr_read_chunk(*rd_, bytes.data(), bytes.size(), TRUE); }
  // The tally outputs carrying `input`.
  std::set<std::string> on(const std::string& input) const {
    std::set<std::string> rows;
    for (const std::string& o : tsl5_rows())
      if (all_sources(router_, o).count(input)) rows.insert(o);
    return rows;
  }
  std::string variable(const std::string& name) const {
    char value[64] = "";
    // A result of 0 is shown as "<unset>", so a missing variable cannot pass for an expected
    // value.
    if (get_variable(0, 2, name.c_str(), value, sizeof value) == 0) return "<unset>";
    return value;
  }

  std::unique_ptr<TSL5SWR_READER> rd_;
  MEMIDX router_ = NONE;
  int routers_ = 0;
};

// An INDEX feeds input INDEX + 1. CONTROL is read in pairs of bits: the value of a pair picks one
// of three PGM rows, and its two bits the pair's PGM and PST rows. So 0x0003 gives PGM03, RPGM and
// RPST, while 0x0010 is value 1 in the third pair and gives PGM07 and LPGM.
TEST_F(Tsl5swrReaderTest, EdgeCasesOfTheMessages) {
  struct Case {
    const char* what;
    Bytes bytes;
    std::string input;
    std::set<std::string> rows;
    std::string label;
  };
  const Bytes cam1 = tsl5({{0, 0x0001, "CAM 1"}});
  // In the case of 30 characters the first 19 end in a space, which is dropped as well, so the
  // expected label has 18. Cases made with cat() send several packets in one chunk, so they also
  // show that reading goes on after a cleared label or a dropped message.
  const Case cases[] = {
      {"CONTROL 0x0001", cam1, "1", {"PGM01", "RPGM"}, "CAM 1|CAM 1"},
      {"CONTROL 0x0003", tsl5({{0, 0x0003, "CAM 1"}}), "1", {"PGM03", "RPGM", "RPST"}, "CAM 1|CAM 1"},
      {"CONTROL 0x003F", tsl5({{0, 0x003F, "X"}}), "1", {"PGM03", "PGM06", "PGM09", "RPGM", "RPST", "TPGM", "TPST", "LPGM", "LPST"}, "X|X"},
      {"CONTROL 0x00C0 takes it off", cat({cam1, tsl5({{0, 0x00C0, "CAM 1"}})}), "1", {}, "CAM 1|CAM 1"},
      {"LENGTH 0 clears the labels; the next packet reads", cat({cam1, tsl5({{0, 0x0001, ""}}), tsl5({{1, 0x0004, "NEXT"}})}), "1", {"PGM01", "RPGM"}, "|"},
      {"spaces around the name", tsl5({{0, 0, "  CAM 1  "}}), "1", {}, "CAM 1|CAM 1"},
      {"30 characters give 19", tsl5({{0, 0, "ABCDEFGHIJ KLMNOPQ RSTUVWXYZ12"}}), "1", {}, "ABCDEFGHIJ KLMNOPQ|ABCDEFGHIJ KLMNOPQ"},
      {"INDEX 5000 is input 5001", tsl5({{5000, 0x0001, "FAR"}}), "5001", {"PGM01", "RPGM"}, "FAR|FAR"},
      {"LENGTH 4096 is dropped, the next byte a header", cat({tsl5({{0, 0x0001, "", 4096}}, 10), cam1}), "1", {"PGM01", "RPGM"}, "CAM 1|CAM 1"},
      {"PBC 0: LENGTH holds", cat({tsl5({{0, 0x0002, "ZERO"}}, 0), tsl5({{1, 0x0001, "B"}}, 0)}), "1", {"PGM02", "RPST"}, "ZERO|ZERO"},
      {"a two-message packet", tsl5({{3, 0x0001, "C4"}, {0, 0x0010, "TWO"}}), "1", {"PGM07", "LPGM"}, "TWO|TWO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    feed(c.bytes);
    EXPECT_EQ(on(c.input), c.rows);
    EXPECT_EQ(labels(router_, c.input), c.label);
  }
  // The last two packets' other messages were applied too.
  EXPECT_EQ(on("4"), (std::set<std::string>{"PGM01", "RPGM"}));
  EXPECT_EQ(labels(router_, "4"), "C4|C4");
}

TEST_F(Tsl5swrReaderTest, APacketSplitOverTwoReadsIsApplied) {
  start();
  const Bytes p = cat({tsl5({{0, 0x0001, "SPLIT"}}), tsl5({{1, 0x0002, "AFTER"}})});
  // These cuts fall inside the first packet, so the reader must keep the partial bytes until the
  // next call, which brings the rest together with the whole second packet.
  for (size_t cut : {1u, 5u, 13u, 15u}) {
    SCOPED_TRACE(cut);
    start();
    feed(Bytes(p.begin(), p.begin() + static_cast<long>(cut)));
    feed(Bytes(p.begin() + static_cast<long>(cut), p.end()));
    EXPECT_EQ(on("1"), (std::set<std::string>{"PGM01", "RPGM"}));
    EXPECT_EQ(labels(router_, "1"), "SPLIT|SPLIT");
    EXPECT_EQ(on("2"), (std::set<std::string>{"PGM02", "RPST"}));
  }
}

// INDEX 65535 would be input 65536. The range message comes 16 times, one more than the fifteen
// outputs of tsl5_rows().
TEST_F(Tsl5swrReaderTest, AnIndexAbove8191ChangesNothingAndReports) {
  start();
  const std::string out = qmxtest::captured_stdout([&] { feed(tsl5({{65535, 0x0001, "HIGH"}})); });
  EXPECT_EQ(qmxtest::count_of(out, "TSL address ok? "), 1u) << out;
  EXPECT_EQ(qmxtest::count_of(out, "input out of range "), 16u) << out;
  EXPECT_EQ(labels(router_, "65536"), "?");
}

TEST_F(Tsl5swrReaderTest, OnlyDefinedOutputsAreUsedAndTheLabelIsStillSet) {
  // start() would define all fifteen outputs, so the router is made here with RPGM alone. CONTROL
  // 0x0001 also asks for PGM01, which must be passed over without a warning.
  router_ = tsl_router("T5FEW", {"RPGM"});
  tsl5swr_reader_start(*rd_, router_, "T5FEW");
  const std::string out = qmxtest::captured_stdout([&] { feed(tsl5({{7, 0x0001, "CAM 8"}})); });
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(all_sources(router_, "RPGM"), std::set<std::string>{"8"});
  EXPECT_EQ(labels(router_, "8"), "CAM 8|CAM 8");
}

TEST_F(Tsl5swrReaderTest, TheDebugTallyTableTakesTheControlLowByte) {
  start();
  // The table is global, so both entries are cleared first; a value left by another test could
  // otherwise satisfy the checks.
  debug_tally_status[12] = 0;
  debug_tally_status[4095] = 0;
  feed(cat({tsl5({{12, 0x8031, "A"}}), tsl5({{4095, 0x0002, "B"}})}));
  // The table is indexed by INDEX itself, not by the input number, and drops the high byte: 0x8031
  // is stored as 0x31.
  EXPECT_EQ(debug_tally_status[12], 0x31);
  EXPECT_EQ(debug_tally_status[4095], 0x02);
}

// One chunk carries 300 packets, and a single call must work through them without stopping early.
// Indexes 0 to 299 become inputs 1 to 300, which is why the last label, S299, is on input 300.
TEST_F(Tsl5swrReaderTest, ABurstOf300MessagesIsAllApplied) {
  start();
  Bytes burst;
  for (WORD i = 0; i < 300; ++i) burst = cat({burst, tsl5({{i, 0x0001, "S" + std::to_string(i)}})});
  feed(burst);
  EXPECT_EQ(all_sources(router_, "PGM01").size(), 300u);
  EXPECT_EQ(labels(router_, "300"), "S299|S299");
}

TEST_F(Tsl5swrReaderTest, AStandbyUnitParsesAndDrops) {
  start();
  const Bytes p = tsl5({{0, 0x0001, "CAM 1"}});
  tsl5swr_read_chunk(*rd_, p.data(), p.size(), FALSE);
  EXPECT_EQ(on("1"), std::set<std::string>{});
  // Equal positions mean that no completed message is left waiting: the standby unit takes its
  // messages and discards them rather than saving them up.
  EXPECT_EQ(rd_->_rx_get, rd_->_rx_put2);
}

// An index in a named range sends its tally to a re-entry input, by name or by its offset from
// 2000, 3000 or 4000: 3026 is Shift9 or 26. The labels still go to input index + 1, and the table
// name replaces the second one whichever way the tally goes. A filtered index loses its tally but
// keeps its labels.
TEST_F(Tsl5swrReaderTest, TheRossAcuitySubTypeNamesAndFilters) {
  struct Case {
    const char* what;
    const char* named;  // UseNamedReentry value
    const char* filter1;
    WORD index;
    std::string input;  // the tally's input
    std::string label;  // labels of index + 1 ("" unchanged)
    size_t warnings;
  };
  // 1999 lies just below the first range and is treated as a plain index, whereas 2500 lies
  // between two ranges and is refused with one warning for each of the fifteen outputs.
  const Case cases[] = {
      {"2000 named", "on", "", 2000, "ME1-PGMA", "MIX A|ME1-PGMA", 0},
      {"2000 numbered", "off", "", 2000, "0", "MIX A|ME1-PGMA", 0},
      {"3026 named", "ON", "", 3026, "Shift9", "MIX A|Shift9", 0},
      {"3026 numbered", "Off", "", 3026, "26", "MIX A|Shift9", 0},
      {"4094 named", "on", "", 4094, "BLACK", "MIX A|BLACK", 0},
      {"4094 numbered", "off", "", 4094, "94", "MIX A|BLACK", 0},
      {"2500 is out of range", "on", "", 2500, "", "?", 15},
      {"2001 filtered", "on", "2001;2005", 2001, "", "MIX A|ME2-PGMA", 0},
      {"2005 filtered", "on", "2001;2005", 2005, "", "MIX A|ME6-PGMA", 0},
      {"comma: 2005 not filtered", "on", "2001, 2005", 2005, "ME6-PGMA", "MIX A|ME6-PGMA", 0},
      {"1999 keeps its number", "on", "", 1999, "2000", "MIX A|MIX A", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start();
    const std::string r = rd_->router_name;
    // The option names end in the router's name, so the variables can only be set after start(),
    // and they must be set before the check that reads them.
    set_variable(0, 2, ("SubType_" + r).c_str(), "RossAcuity");
    set_variable(0, 2, ("UseNamedReentry_" + r).c_str(), c.named);
    set_variable(0, 2, ("filter1_" + r).c_str(), c.filter1);
    // The reader is shared by the cases and an empty filter1 leaves the filter as it was, so the
    // marks of an earlier case have to be cleared by hand.
    memset(rd_->reentry_filter_A, 0, sizeof rd_->reentry_filter_A);
    tsl5swr_option_check(*rd_);
    const std::string out =
        qmxtest::captured_stdout([&] { feed(tsl5({{c.index, 0x0001, "MIX A"}})); });
    EXPECT_EQ(qmxtest::count_of(out, "input out of range "), c.warnings) << out;
    std::set<std::string> expected;
    if (!c.input.empty()) expected.insert(c.input);
    // An empty expected set means that the tally reached no input at all, as for the filtered and
    // the refused indexes.
    EXPECT_EQ(all_sources(router_, "PGM01"), expected);
    EXPECT_EQ(labels(router_, std::to_string(c.index + 1)), c.label);
  }
}

TEST_F(Tsl5swrReaderTest, FilterListsReadNumbersUntilNoSemicolonFollows) {
  struct Case {
    const char* value;
    std::set<int> marked;  // entries of a filter based at 2000, 97 entries
  };
  // A comma or an empty entry ends the list, so "2001, 2005" and "2001;;2005" mark only entry 1. A
  // number outside 2000 to 2096 is skipped and reading goes on: "1999;2097;2000" marks entry 0. A
  // negative first number marks nothing, not even the 2002 after it.
  const Case cases[] = {
      {"2001;2005", {1, 5}}, {"2001;2005;", {1, 5}}, {"2001, 2005", {1}},   {"2001;;2005", {1}},
      {" 2001 ; 2096", {1, 96}}, {"1999;2097;2000", {0}}, {"-2001;2002", {}}, {"x", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    set_variable(0, 2, "filter1_F", c.value);
    BYTE filter[97];
    // Starting with every entry marked shows that a list with any text clears the old marks first,
    // even one without a number such as "x".
    memset(filter, 1, sizeof filter);
    tsl5swr_option_filter_process("filter1_F", filter, 2000, 97);
    std::set<int> marked;
    for (int k = 0; k < 97; ++k)
      if (filter[k]) marked.insert(k);
    EXPECT_EQ(marked, c.marked);
  }
  BYTE kept[4] = {1, 0, 1, 0};
  set_variable(0, 2, "filter1_F", "");
  tsl5swr_option_filter_process("filter1_F", kept, 2000, 4);
  EXPECT_EQ(kept[0] + kept[2], 2) << "an empty list leaves the filter";
}

TEST_F(Tsl5swrReaderTest, OptionsAreCheckedOncePerSecondAndPublished) {
  start("OPTR");
  set_variable(0, 2, "UseNamedReentry_OPTR", "ON");
  // "on" is no valid sub-type, so it must be reported and leave the sub-type off, while "ON" for
  // the other option is accepted in any case and published as "on".
  set_variable(0, 2, "SubType_OPTR", "on");
  const std::string out = qmxtest::captured_stdout([&] { tsl5swr_option_check(*rd_); });
  EXPECT_TRUE(rd_->use_named_xpt);
  EXPECT_FALSE(rd_->subtype_RossAcuity);
  EXPECT_NE(out.find("invalid RDU-TSL option SubType_OPTR value <on> (ignored) "), std::string::npos) << out;
  EXPECT_EQ(variable("OPTR_NamedReentry"), "on");
  EXPECT_EQ(variable("OPTR_RossAcuity"), "off");

  set_variable(0, 2, "SubType_OPTR", "rossacuity");
  // The next check is due only when more than 1000 ms have passed: nothing happens at exactly
  // 1000, and one millisecond more makes it run.
  advance(1000);
  tsl5swr_option_check(*rd_);
  EXPECT_FALSE(rd_->subtype_RossAcuity) << "not yet due";
  advance(1);
  tsl5swr_option_check(*rd_);
  EXPECT_TRUE(rd_->subtype_RossAcuity);
  EXPECT_EQ(variable("OPTR_RossAcuity"), "on");
}

// Option names are cut to 25 characters. The prefix UseNamedReentry_ takes 16 and leaves 9 of the
// router name, and SubType_ takes 8 and leaves 17. The published names are cut the same way, so a
// name of 20 characters leaves room for "_Name" and "_Ross" only.
TEST_F(Tsl5swrReaderTest, LongRouterNamesCutTheOptionNames) {
  start("ABCDEFGHIJKLMNOPQRST");
  set_variable(0, 2, "UseNamedReentry_ABCDEFGHI", "on");
  set_variable(0, 2, "SubType_ABCDEFGHIJKLMNOPQ", "RossAcuity");
  tsl5swr_option_check(*rd_);
  EXPECT_TRUE(rd_->use_named_xpt);
  EXPECT_TRUE(rd_->subtype_RossAcuity);
  EXPECT_EQ(variable("ABCDEFGHIJKLMNOPQRST_Name"), "on");
  EXPECT_EQ(variable("ABCDEFGHIJKLMNOPQRST_Ross"), "on");
}

TEST_F(Tsl5swrReaderTest, TheRossAcuityNameTables) {
  // The entries sit at the edges of the groups. From 2008 the names run through four SS numbers
  // per ME, so 2012 is ME2-SS1; from 4000 they run in eights, so 4047 is 5 * 8 + 7, or Aux-6:8.
  // From 4048 the name is built from the index itself, except for BLACK at 4094.
  const std::pair<WORD, const char*> cases[] = {
      {2000, "ME1-PGMA"}, {2007, "ME8-PGMA"}, {2008, "ME1-SS1"},  {2012, "ME2-SS1"},      {2039, "ME8-SS4"},
      {2040, "ME1-PGMB"}, {2048, "ME1-PGMC"}, {2087, "ME8-PVWA"}, {2095, "ME8-PVWB"},     {2096, "PVW-Overlay"},
      {3000, "BKGD1"},    {3001, "BKGD2"},    {3002, "MV1A"},     {3010, "MV1B"},         {3018, "Shift1"},
      {4000, "Aux-1:1"},  {4047, "Aux-6:8"},  {4048, "AUX-4048"}, {4093, "AUX-4093"},     {4094, "BLACK"},
      {4095, "AUX-4095"},
  };
  char buffer[24];
  for (const auto& [index, name] : cases) EXPECT_STREQ(tsl5swr_table_name(index, buffer, sizeof buffer), name) << index;
  // The numbers just outside the three ranges have no name and give a null pointer, not an empty
  // string.
  for (WORD outside : {1999, 2097, 2999, 3027, 3999, 4096}) EXPECT_EQ(tsl5swr_table_name(outside, buffer, sizeof buffer), nullptr);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
