// Kahuna table decoding, on a record bound to router "SW" without port: every edge case
// of the ME, SS and OP tables and of the name tables, applied through learnt cycles.
#include "drivers/switcher/kahuna_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;

class KahunaDecodeTest : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    record_ = attach("SW", kPort, &router_);
    ASSERT_LT(record_, KAHUNA_PORTS);
    me0_ = zeros(27);
    ss0_ = ss_plain();
    op0_ = zeros(10);
    learn(kPort, cycle());
  }
  Bytes cycle() const { return cat({me(0, me0_), ss(ss0_), op(0, op0_)}); }
  // Sends the cycle; what was reported meanwhile.
  std::string send() {
    return qmxtest::captured_stdout([&] { turn(kPort, cat({cycle(), kEndOfCycle})); });
  }
  std::set<std::string> on(const char* bus) const { return sources(router_, bus); }

  WORD record_ = KAHUNA_PORTS;
  MEMIDX router_ = NONE;
  Bytes me0_, ss0_, op0_;
};

TEST_F(KahunaDecodeTest, MixBusesFollowTheirSlotsAndTheKeyersInUseBits) {
  struct Case {
    const char* what;
    BYTE in_use, pgma, slots89;
    std::set<std::string> pgm;
  };
  const Case cases[] = {
      {"BGA and keyer 1 video and key", 0x03, 0x11, 0x00, {"ME1BGA", "ME1K1V", "ME1K1K"}},
      {"keyer 1 key not in use", 0x01, 0x11, 0x00, {"ME1BGA", "ME1K1V"}},
      {"slots 8 and 9", 0x00, 0x01, 0x03, {"ME1BGA", "ME1UT3", "ME1UT4"}},
      {"nothing", 0x00, 0x00, 0x00, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    me0_[1] = c.in_use;
    me0_[3] = c.pgma;
    me0_[23] = c.slots89;
    me0_[19] = c.pgma;  // PVWA: the same slots without 8 and 9
    send();
    EXPECT_EQ(on("ME1PGMA"), c.pgm);
    std::set<std::string> pvw = c.pgm;
    pvw.erase("ME1UT3");
    pvw.erase("ME1UT4");
    EXPECT_EQ(on("ME1PVWA"), pvw);
  }
}

TEST_F(KahunaDecodeTest, ASourceAboveTheLimitIsRefusedAndTheNextGoodCycleShows) {
  me0_[0] = 128;  // SSPLAY8
  send();
  EXPECT_EQ(on("ME1K1V"), std::set<std::string>{"SSPLAY8"});
  me0_[0] = 129;
  me0_[16] = 4;
  const std::string out = send();
  EXPECT_EQ(qmxtest::count_of(out, "Illegal inp in Kahuna table"), 1u) << out;
  EXPECT_NE(out.find("KAHN illegal i/p tbl ME instance 0 byte 0 value 129"), std::string::npos) << out;
  EXPECT_EQ(on("ME1K1V"), std::set<std::string>{"SSPLAY8"});
  EXPECT_EQ(kahuna_port[record_].table_count_sts, 0);  // invalidated
  me0_[0] = 12;
  send();
  send();
  EXPECT_EQ(on("ME1K1V"), std::set<std::string>{"12"});
  EXPECT_EQ(on("ME1BGA"), std::set<std::string>{"4"});
}

TEST_F(KahunaDecodeTest, TheClipKeySourceRuleWritesTheKeyBusFromTheStillStoreTable) {
  struct Case {
    const char* what;
    BYTE player1;
    BYTE k1k;
    std::set<std::string> key;
    bool keyed;
    bool error;
  };
  const Case cases[] = {
      {"player 1 names player 5", 5, 6, {"SSPLAY5"}, true, false},
      {"player 1 names itself", 1, 6, {"6"}, false, false},
      {"clip key source 0", 0, 6, {"6"}, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    me0_[0] = 121;  // K1V: SSPLAY1
    me0_[2] = c.k1k;
    ss0_[3] = c.player1;
    const std::string out = send();
    send();
    EXPECT_EQ(on("ME1K1K"), c.key);
    if (c.keyed) {
      EXPECT_TRUE(keyed(router_, "SSPLAY5"));
    }
    EXPECT_EQ(out.find("Illegal inp in Kahuna table") != std::string::npos, c.error) << out;
  }
}

TEST_F(KahunaDecodeTest, TheOnAirBitsOfAnOutputTableDriveTheOnAirBus) {
  op0_[3] = 0x01;
  op0_[0] = 7;
  send();
  EXPECT_EQ(on("ONAIR"), std::set<std::string>{"OP1"});
  EXPECT_EQ(on("OP1"), std::set<std::string>{"7"});
  op0_[3] = 0x00;
  send();
  EXPECT_TRUE(on("ONAIR").empty());
  // A keyed pair: OP2 (key) marks its source as key source.
  op0_[1] = 0x01;
  op0_[2] = 9;
  send();
  EXPECT_TRUE(keyed(router_, "9"));
}

TEST_F(KahunaDecodeTest, NameTablesLabelInputsOnceAndAgainAfterAnInvalidation) {
  const Bytes name = sn(name_table(5, "CAMERA 5"));
  turn(kPort, name);
  EXPECT_EQ(long_label(router_, "5"), "CAMERA 5");
  {
    std::lock_guard<std::mutex> hold(calls.mx);
    ASSERT_EQ(calls.names.size(), 1u);
    EXPECT_NE(calls.names[0].find("CAMERA 5"), std::string::npos);
  }
  // The same table again changes nothing: cleared by hand, the label stays cleared.
  const MEMIDX five = get_router_input_index(router_, "5", 1);
  set_router_input_label_conditionally(five, "", 0, "", 0);
  turn(kPort, name);
  EXPECT_EQ(long_label(router_, "5"), "");
  // After an invalidation the name is applied once more (not announced: unchanged).
  turn(kPort, {0xD1, 0xD1});
  turn(kPort, name);
  EXPECT_EQ(long_label(router_, "5"), "CAMERA 5");
  std::lock_guard<std::mutex> hold(calls.mx);
  EXPECT_EQ(calls.names.size(), 1u);
}

TEST_F(KahunaDecodeTest, BadNameTablesAreRefused) {
  struct Case {
    const char* what;
    Bytes table;
    const char* report;
  };
  Bytes control = name_table(6, "CAM6");
  control[13] = 0x07;
  const Case cases[] = {
      {"input 129", name_table(129, "X"), "Illegal inp in Kahuna SN table"},
      {"control character in the short name", control, "Kahuna SN table bad characters"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    turn(kPort, cat({cycle(), kEndOfCycle}));
    ASSERT_GT(kahuna_port[record_].table_count_sts, 0);
    const std::string out = qmxtest::captured_stdout([&] { turn(kPort, sn(c.table)); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(kahuna_port[record_].table_count_sts, 0);
  }
  EXPECT_EQ(long_label(router_, "6"), "");
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// An input's configured name changes (Router I/O event 6): the next received chunk
// applies the switcher's name to it again and announces it.
TEST_F(KahunaDecodeTest, AnInputNameEventReappliesTheSwitchersName) {
  turn(kPort, sn(name_table(5, "CAMERA 5")));
  const MEMIDX five = get_router_input_index(router_, "5", 1);
  set_router_input_label_conditionally(five, "", 0, "", 0);
  ASSERT_EQ(long_label(router_, "5"), "");
  EXPECT_TRUE(kahuna_init_fnc(kPort, router_, five, 6));
  EXPECT_TRUE(kahuna_init_fnc(kPort, router_, five, 2));  // other events: nothing queued
  turn(kPort, {0x80});
  EXPECT_EQ(long_label(router_, "5"), "CAMERA 5");
  std::lock_guard<std::mutex> hold(calls.mx);
  ASSERT_EQ(calls.names.size(), 2u);
  EXPECT_EQ(calls.names[1], std::to_string(five) + " CAMERA 5");
  EXPECT_EQ(kahuna_port[record_].inp_list.start, NONE);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
