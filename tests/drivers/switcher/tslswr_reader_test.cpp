// TSL UMD 3.1 / 4.0 switcher reader: the parser and the processing of the serial and
// TCP builds on real routers.
#include <memory>

#include "drivers/switcher/tsl_reader_test_util.h"
#include "drivers/switcher/tslswr_reader.h"
#include "platform/dbgout.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

// Drives the reader with hand-built TSL messages and checks the routes and labels that result on a
// router. The fixture binds one reader to a router; bytes then go in through tslswr_read_chunk,
// which parses and processes them, or through tslswr_parse_byte, which leaves messages in the ring
// until tslswr_rx_message_process runs. The reader must be started on a router before it gets
// bytes. Both builds go through the same table of cases, so their differences show up as different
// expected rows.
const TSLSWR_BUILD kSerial = {"TSLSWR", TSLSWR_RING_SERIAL, FALSE, 120000};
const TSLSWR_BUILD kTcp = {"TSLSWRC", TSLSWR_RING_TCP, TRUE, 4000};

// The list is static because an initializer_list only refers to its array; returned from a plain
// local it would dangle.
std::initializer_list<std::string> tally_outputs() {
  static const std::initializer_list<std::string> names = {"1", "2",  "3",  "4",  "5",  "6",  "7",  "8",
                                                           "9", "10", "11", "12", "13", "14", "15", "16"};
  return names;
}

class TslswrReaderTest : public TslReaderTest {
 protected:
  void TearDown() override {
    // The flag is global, so it is cleared here too, or a test that ends early would leave
    // checksums ignored for the tests after it.
    debug_flag[63] = FALSE;
    TslReaderTest::TearDown();
  }
  // A fresh router with the sixteen tally outputs and bus output OP5, and a reader on it.
  void start(const TSLSWR_BUILD& build) {
    // The counter gives each start within a test its own router name (TSL1, TSL2, ...), so routes
    // and labels of one case cannot show up in the next.
    router_ = tsl_router("TSL" + std::to_string(++routers_), tally_outputs(), {"OP5"});
    tslswr_reader_start(rd_, build, router_);
  }
  void feed(const Bytes& bytes) { tslswr_read_chunk(rd_, bytes.data(), bytes.size(), TRUE); }
  // The tally outputs (1-16) carrying input "5".
  std::set<int> tallies_of_5() const {
    std::set<int> on;
    for (int k = 1; k <= 16; ++k)
      if (all_sources(router_, std::to_string(k)).count("5")) on.insert(k);
    return on;
  }

  TSLSWR_READER rd_;
  MEMIDX router_ = NONE;
  int routers_ = 0;
};

TEST_F(TslswrReaderTest, EdgeCasesOfTheMessagesOnBothBuilds) {
  struct Case {
    const char* what;
    const TSLSWR_BUILD* build;
    BOOL ignore_checksums;
    Bytes before;          // sent and applied first, with every tally bit of 5 set
    Bytes bytes;           // the case's bytes
    std::set<int> on;      // tally outputs then carrying input 5
    std::string label;     // labels of input 5
    std::string op5;       // OP5's sources
  };
  const Bytes all_on = tsl40(5, 0x0F, "OLD", {0x3F, 0x3F});
  const Bytes cam3 = tsl31(5, 0x03, "CAM 3");
  Bytes cut = tsl31(5, 0x0F, "CUTCUTCUTCUTCUTC");
  // Keeps the two leading bytes and 10 of the 16 name characters, so the next message's header
  // arrives in the middle of a name.
  cut.resize(2 + 10);
  // Control bits 0-3 drive outputs 1-4, the first extra byte 5-10 and the second 11-16: 0x03 with
  // 0x01 0x20 gives 1, 2, 5 and 16. Outputs whose byte is not in the message keep their state, so
  // a 3.1 message leaves 5-16 alone and VBC 1 leaves 11-16. OP5 follows the label: on TCP address
  // 5 can be its own match, on serial it cannot, hence "5" against no source.
  const Case cases[] = {
      {"CAM 3 sets outputs 1 and 2 and its label", &kSerial, FALSE, all_on, cam3, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "CAM 3|CAM 3", ""},
      {"serial: OP5 from address 2", &kSerial, FALSE, tsl31(2, 0, "CAM 3"), cam3, {1, 2}, "CAM 3|CAM 3", "2"},
      {"TCP: OP5 from address 2, the lowest", &kTcp, FALSE, tsl31(2, 0, "CAM 3"), cam3, {1, 2}, "CAM 3|CAM 3", "2"},
      {"TCP: OP5 from itself", &kTcp, FALSE, {}, cam3, {1, 2}, "CAM 3|CAM 3", "5"},
      {"4.0 with VBC 2, 0x01 0x20", &kTcp, FALSE, all_on, tsl40(5, 0x03, "CAM 3", {0x01, 0x20}), {1, 2, 5, 16}, "CAM 3|CAM 3", "5"},
      {"4.0 with VBC 1 sets ten outputs", &kTcp, FALSE, all_on, tsl40(5, 0x00, "X", {0x3F}), {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "X|X", "5"},
      {"checksum off by one is dropped", &kTcp, FALSE, all_on, tsl40(5, 0x00, "BAD", {0, 0}, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "OLD|OLD", "5"},
      {"serial: flag 63 does not help", &kSerial, TRUE, all_on, tsl40(5, 0x00, "BAD", {0, 0}, 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "OLD|OLD", ""},
      {"TCP: flag 63 accepts it", &kTcp, TRUE, all_on, tsl40(5, 0x00, "BAD", {0, 0}, 1), {}, "BAD|BAD", "5"},
      {"VBC 0 never completes", &kTcp, FALSE, all_on, tsl40(5, 0x00, "ZERO", {}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "OLD|OLD", "5"},
      {"a cut message is dropped, the next applied", &kSerial, FALSE, all_on, cat({cut, cam3}), {1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, "CAM 3|CAM 3", ""},
      {"16 spaces clear the label and OP5", &kTcp, FALSE, tsl31(5, 0, "CAM 3"), tsl31(5, 0x01, ""), {1}, "|", ""},
      {"a NUL ends a 3.1 name", &kTcp, FALSE, {}, tsl31(5, 0, std::string("AB\0CD", 5)), {}, "AB|AB", "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start(*c.build);
    feed(c.before);
    // Set only after the preparing message, so that one still passes the normal checksum test.
    debug_flag[63] = c.ignore_checksums;
    feed(c.bytes);
    debug_flag[63] = FALSE;
    EXPECT_EQ(tallies_of_5(), c.on);
    EXPECT_EQ(labels(router_, "5"), c.label);
    std::set<std::string> op5;
    if (!c.op5.empty()) op5.insert(c.op5);
    EXPECT_EQ(all_sources(router_, "OP5"), op5);
  }
}

TEST_F(TslswrReaderTest, MissingOutputsAreSkippedAndTheLabelStillSet) {
  router_ = tsl_router("TSLFEW", {"2"});
  tslswr_reader_start(rd_, kTcp, router_);
  // 0x0F asks for outputs 1-4 but only 2 exists; the label also loses its outer spaces.
  feed(tsl31(9, 0x0F, "  CAM 9  "));
  EXPECT_EQ(all_sources(router_, "2"), std::set<std::string>{"9"});
  EXPECT_EQ(labels(router_, "9"), "CAM 9|CAM 9");
}

TEST_F(TslswrReaderTest, ABurstBeyondTheRingIsAllAppliedOnTcp) {
  start(kTcp);
  Bytes dump;
  for (BYTE a = 0; a < 128; ++a) dump = cat({dump, tsl31(a, 0x01, "N" + std::to_string(a))});
  // All 128 messages arrive in one chunk, so the ring has to be emptied while the chunk is being
  // parsed; emptying it only at the end would lose whatever did not fit.
  feed(dump);
  EXPECT_EQ(all_sources(router_, "1").size(), 128u);
  EXPECT_EQ(labels(router_, "127"), "N127|N127");
  EXPECT_EQ(rd_._rx_get, rd_._rx_put2);
}

TEST_F(TslswrReaderTest, AStandbyUnitParsesAndDrops) {
  start(kTcp);
  const Bytes m = tsl31(5, 0x01, "CAM 5");
  tslswr_read_chunk(rd_, m.data(), m.size(), FALSE);
  EXPECT_EQ(all_sources(router_, "1"), std::set<std::string>{});
  EXPECT_EQ(rd_._rx_get, rd_._rx_put2);
  // Shows that the message did reach the ring: equal indexes alone would also hold if nothing had
  // been parsed.
  EXPECT_EQ(rd_._rx_put2, 1);
}

TEST_F(TslswrReaderTest, TheSerialRingHoldsSevenAndDropsTheNewest) {
  start(kSerial);
  // Parsing byte by byte skips the processing, so the ring fills: addresses 0-6 are kept, 7 and 8
  // are dropped.
  for (BYTE a = 0; a < 9; ++a)
    for (BYTE b : tsl31(a, 0x01, "S")) tslswr_parse_byte(rd_, b);
  EXPECT_EQ(rd_._rx_put2, 7);
  tslswr_rx_message_process(rd_);
  EXPECT_EQ(all_sources(router_, "1"), (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6"}));
}

TEST_F(TslswrReaderTest, AMessageInPiecesIsApplied) {
  start(kSerial);
  const Bytes m = tsl40(5, 0x01, "PIECES", {0x01, 0x00});
  // Pieces of three bytes split the message at points unrelated to its fields, so the parser's
  // progress must survive in rd_ between calls.
  for (size_t k = 0; k < m.size(); k += 3) {
    const size_t n = std::min<size_t>(3, m.size() - k);
    tslswr_read_chunk(rd_, m.data() + k, n, TRUE);
  }
  EXPECT_EQ(tallies_of_5(), (std::set<int>{1, 5}));
}

TEST_F(TslswrReaderTest, TheNameStepRefusesAddressesFrom128) {
  start(kTcp);
  EXPECT_FALSE(tslswr_update_input_name(rd_, 128, "X", 1));
  EXPECT_TRUE(tslswr_update_input_name(rd_, 3, "X", 1));
  // Trimmed, this is the name set just before, and the step returns FALSE for it.
  EXPECT_FALSE(tslswr_update_input_name(rd_, 3, " X ", 3));
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
