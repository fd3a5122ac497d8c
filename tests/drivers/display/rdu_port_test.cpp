// The serial RDU port driver: parameters, system variables, removal pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "display_test_util.h"
#include "drivers/display/rdu_msge_port.h"
#include "sysvar_type.h"

namespace QMX_UNITY_ID {

namespace {

namespace rm = rdu_msge;

std::string rdu_port_test_variable(const std::string& name) {
  char value[80] = {};
  get_variable(static_cast<HASH_HDL>(-1), 2, name.c_str(), value, sizeof value);
  return value;
}

class RduPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    disptest::clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    qmxtest::captured_stdout([] { rm::rdu_msg_init(); });
  }
  void TearDown() override {
    for (LPORT p = 0; p < rm::RDU_MSG_PORTS; ++p) {
      if (rm::rdu_port_ctrl[p].task_no.load() == kFakeTask) rm::rdu_port_ctrl[p].task_no = TASK_NONE;
      rm::rdu_msg_tx_task_stop(p);
      rm::rdu_msg_txbuffer_release(p);
    }
    qmxtest::captured_stdout([] { rm::rdu_msg_shutdown(); });
    disptest::destroy_made_displays();
    error_fatal = saved_fatal_;
  }
  // The parameter callback acts only while the port has a task: a number stands in.
  static constexpr TASKHDL kFakeTask = 250;
  static void pretend_running(LPORT lport) { rm::rdu_port_ctrl[lport].task_no = kFakeTask; }

  BOOL saved_fatal_ = TRUE;
};

TEST_F(RduPortTest, VersionVariableSwitchesPacingAndTestModeDelete) {
  struct Case {
    SYSVAR_TYPE type;
    const char* value;
    BOOL pace;
    BOOL testmode_delete;
    const char* readback;
  };
  const Case cases[] = {
      {SV_RDUMSG_VERSION, "version=1.0k,on,1.1a,off", TRUE, FALSE, "V1.0K=ON, V1.1A/B=OFF"},
      {SV_RDUMSG_VERSION, "version=1.1b,on", TRUE, TRUE, "V1.0K=ON, V1.1A/B=ON "},
      {SV_RDUMSG_VERSION, "version=1.0K,OFF", FALSE, TRUE, "V1.0K=OFF,V1.1A/B=ON "},
      // not one or two whole pairs, unknown versions and flags: nothing changes
      {SV_RDUMSG_VERSION, "version=1.0k,on,1.1a", FALSE, TRUE, "V1.0K=OFF,V1.1A/B=ON "},
      {SV_RDUMSG_VERSION, "version=2.0,on,1.1a,maybe", FALSE, TRUE, "V1.0K=OFF,V1.1A/B=ON "},
      {SV_RDUMSG_VERSIONK, "ENABLE", TRUE, TRUE, "V1.0K=ON, V1.1A/B=ON "},
      {SV_RDUMSG_VERSIONK, "disable", FALSE, TRUE, "V1.0K=OFF,V1.1A/B=ON "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    qmxtest::captured_stdout([&] { rm::rdu_msg_variable_hdlr(c.type, c.value); });
    EXPECT_EQ(rm::rdu_msg_pace.load(), c.pace);
    EXPECT_EQ(rm::rdu_msg_testmode_delete.load(), c.testmode_delete);
    EXPECT_EQ(rdu_port_test_variable("_READVAR_RDUMSG_VERSION"), c.readback);
  }
}

TEST_F(RduPortTest, ParameterStringSetsIntensityAndBoundsTheOthers) {
  constexpr LPORT kPort = 3;
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[kPort];
  // Not running: ignored.
  rm::rdu_msg_paramset_fnc(kPort, "RDU:intensity=55;");
  EXPECT_EQ(c.port_intensity1, 0);
  pretend_running(kPort);
  const std::string out =
      qmxtest::captured_stdout([&] { rm::rdu_msg_paramset_fnc(kPort, "RDU:intensity=200;txdelay=200;txcount=0"); });
  EXPECT_EQ(c.port_intensity1, 200);
  EXPECT_EQ(c.txmaxchar_time, 60);
  EXPECT_EQ(c.txmaxchar_count, 40);
  EXPECT_EQ(rdu_port_test_variable("_READVAR_INTNS-03"), "200");

  struct Case {
    const char* text;
    WORD intensity, time, count;
  };
  const Case cases[] = {
      {"RDU:intensity=7;x=", 7, 60, 40},               // stops at the pair that does not parse
      {"rdu: txdelay = 160 ; txcount=12", 7, 160, 12},  // case and spaces ignored, last ";" optional
      {"RDU:txdelay=0;txcount=5", 7, 160, 5},           // 0 is out of range for txdelay
      {"RDU:colour=3;intensity=9", 9, 160, 5},          // unknown names are skipped
      {"RDU:intensity=abc;txcount=1", 9, 160, 5},       // not a number: parsing stops
      {"intensity=1", 9, 160, 5},                       // no "RDU:"
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    qmxtest::captured_stdout([&] { rm::rdu_msg_paramset_fnc(kPort, k.text); });
    EXPECT_EQ(c.port_intensity1, k.intensity);
    EXPECT_EQ(c.txmaxchar_time, k.time);
    EXPECT_EQ(c.txmaxchar_count, k.count);
  }
  EXPECT_EQ(rdu_port_test_variable("_READVAR_RDUTXDELAY-03"), "160");
  EXPECT_EQ(rdu_port_test_variable("_READVAR_RDUTXCOUNT-03"), "5");
}

TEST_F(RduPortTest, RemovalQueuesOneSlotPerDisplayAndTheZeroIdReturnsIt) {
  const SDVIDX a = disptest::make(SD_RDU_3COLOUR, 5, "AB");
  const SDVIDX b = disptest::make(SD_RDU_3COLOUR, 6, "CD");
  EXPECT_TRUE(rm::_rdu_remove_request(a));
  EXPECT_TRUE(rm::_rdu_remove_request(b));
  EXPECT_EQ(rm::rdu_port_ctrl[3].removed_rdu.size(), 2u);
  EXPECT_EQ(rm::rduremtop, rm::RDU_REMOVE_SLOTS - 2);
  EXPECT_TRUE(rm::_rdu_remove_execute(3));
  EXPECT_TRUE(rm::_rdu_remove_execute(3));
  EXPECT_FALSE(rm::_rdu_remove_execute(3));
  EXPECT_EQ(rm::rduremtop, rm::RDU_REMOVE_SLOTS);
}

TEST_F(RduPortTest, TooManyRemovalsAreReportedAndQueueNothing) {
  const SDVIDX a = disptest::make(SD_RDU_3COLOUR, 7, "AB");
  {
    std::lock_guard<std::recursive_mutex> hold(rm::cs_removed_rdu);
    rm::rduremtop = 0;  // every slot waiting
  }
  BOOL queued = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { queued = rm::_rdu_remove_request(a); });
  EXPECT_FALSE(queued);
  EXPECT_NE(out.find("Too many RDUs removed"), std::string::npos) << out;
  EXPECT_TRUE(rm::rdu_port_ctrl[3].removed_rdu.empty());
}

// A port that stops returns only its own slots: the other port's queued removals keep
// theirs, and no slot is handed out twice.
TEST_F(RduPortTest, PortStopReturnsOnlyItsOwnRemovalSlots) {
  const SDVIDX on3 = disptest::make(SD_RDU_3COLOUR, 8, "AB", "13K81");
  const SDVIDX on4 = disptest::make(SD_RDU_3COLOUR, 9, "CD", "14K91");
  ASSERT_TRUE(rm::_rdu_remove_request(on3));
  ASSERT_TRUE(rm::_rdu_remove_request(on4));
  ASSERT_EQ(rm::rdu_port_ctrl[4].removed_rdu.size(), 1u);
  const WORD held = rm::rdu_port_ctrl[4].removed_rdu.front();
  ASSERT_TRUE(rm::rdu_msg_txbuffer_take(3));
  ASSERT_TRUE(rm::rdu_msg_tx_task_start(3));
  rm::rdu_port_ctrl[3].comled_handle = 0xFFFF;
  qmxtest::captured_stdout([] { rm::rdu_port_remove(3); });
  EXPECT_TRUE(rm::rdu_port_ctrl[3].removed_rdu.empty());
  EXPECT_EQ(rm::rdu_port_ctrl[4].removed_rdu.size(), 1u);
  EXPECT_EQ(rm::rduremtop, rm::RDU_REMOVE_SLOTS - 1);
  std::set<WORD> free_slots(rm::rduremfreelist, rm::rduremfreelist + rm::rduremtop);
  EXPECT_EQ(free_slots.size(), rm::rduremtop) << "a slot is free twice";
  EXPECT_EQ(free_slots.count(held), 0u) << "port 4's queued slot was put back";
  EXPECT_EQ(rm::rdu_msg_ctrl[3].txbuf_index, rm::RDU_MSG_TXBUFFER_NONE);
  EXPECT_EQ(rm::rdu_msg_ctrl[3].tx_task_no.load(), TASK_NONE);
}

TEST_F(RduPortTest, BusyFollowsTheChangedBitsAndRetiredIteratorsWalkNothing) {
  EXPECT_FALSE(rm::rdu_msg_busy());
  rm::changed_rdu_port.fetch_or(1u << 5);
  EXPECT_TRUE(rm::rdu_msg_busy());
  rm::changed_rdu_port = 0;
  EXPECT_FALSE(rm::rdu_msg_port_used(3));
  EXPECT_FALSE(rm::rdu_msg_port_used(13));
  LPORT lport = 0;
  WORD current = 0, next = 0;
  qmxtest::captured_stdout([&] { EXPECT_TRUE(rm::rdu_msg_port_lock(&lport, &current, &next)); });
  EXPECT_TRUE(rm::rdu_msg_port_unlock(lport, &current, &next));
}

}  // namespace

}  // namespace QMX_UNITY_ID
