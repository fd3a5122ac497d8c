// The report of a configuration message taken from outside the web console: which
// sources report, a refused two-letter message reports nothing while a three-letter one
// always does, and the report carries the body bytes the handler used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfg_hooks.h"
#include "config/cfgbuf.h"
#include "config_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace {

constexpr WORD kSD = 10;
constexpr WORD kPRO = 43;

struct Taken {
  WORD source;
  std::string message;  // mnemonic and body, as handed over
  WORD mnemonic_length;
};
std::vector<Taken> taken;

void record_taken(WORD source, const char* message, WORD mnemonic_length, WORD body_length) {
  taken.push_back({source, std::string(message, mnemonic_length + body_length), mnemonic_length});
}

// SD: refuses a body that starts with "X", otherwise uses all of it but its last byte
// (the part of a message a handler reads need not be all that was sent).
BOOL sd_create(char* message_buffer, WORD* message_length, WORD content_length, WORD, WORD) {
  if (content_length > 0 && message_buffer[0] == 'X') {
    if (message_length) *message_length = 0;
    return FALSE;
  }
  if (message_length) *message_length = content_length > 0 ? static_cast<WORD>(content_length - 1) : 0;
  return TRUE;
}
// PRO: refuses every message, using all of it.
BOOL pro_create(char*, WORD* message_length, WORD content_length, WORD, WORD) {
  if (message_length) *message_length = content_length;
  return FALSE;
}

const QMXM_STRING* table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) rows[i] = recording_table()[i];
  rows[kSD].fnc = sd_create;
  rows[kPRO].fnc = pro_create;
  return rows;
}

class CfgbufTakenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    taken.clear();
    cfg_hooks = cfg_hooks_default;
    cfg_hooks.wapi_console_change_push = record_taken;
    cfg_message_table_set(table(), CFG_MTYPE_COUNT);
  }
  void TearDown() override {
    cfg_message_table_set(recording_table(), CFG_MTYPE_COUNT);
    cfg_hooks = cfg_hooks_default;
  }
  static void execute(const std::string& message, WORD source) {
    cfgbuf_message_execute(message.data(), static_cast<WORD>(message.size()), source, 128);
  }
};

const std::string kSdMessage = std::string("SD10") + "00011" + '\0' + "/0010" + "7F000001" + "D1" + '\0' + "33";

TEST_F(CfgbufTakenTest, EachSourceFromOutsideTheWebConsoleReportsWhatTheHandlerUsed) {
  const std::string used = kSdMessage.substr(0, kSdMessage.size() - 1);
  for (WORD source : {CFG_SRC_CONSOLE, CFG_SRC_PEER, CFG_SRC_EXTPORT, CFG_SRC_TM_SAVE, CFG_SRC_TM}) {
    taken.clear();
    execute(kSdMessage, source);
    ASSERT_EQ(taken.size(), 1u) << "source " << source;
    EXPECT_EQ(taken[0].source, source);
    EXPECT_EQ(taken[0].mnemonic_length, 2);
    EXPECT_EQ(taken[0].message, used) << "source " << source;
  }
}

TEST_F(CfgbufTakenTest, TheLoadTheWebConsoleAndTheStoresOwnSourcesReportNothing) {
  for (WORD source : {CFG_SRC_STORE, CFG_SRC_LOAD, CFG_SRC_SWITCHER, CFG_SRC_REMOVE, CFG_SRC_WEBSET, CFG_SRC_SBE,
                      CFG_SRC_SPARE, CFG_SRC_NONVOLATILE, CFG_SRC_WEB}) {
    execute(kSdMessage, source);
    EXPECT_TRUE(taken.empty()) << "source " << source;
  }
}

TEST_F(CfgbufTakenTest, ARefusedTwoLetterMessageReportsNothingAThreeLetterOneIsReported) {
  execute("SDX0garbage", CFG_SRC_CONSOLE);
  EXPECT_TRUE(taken.empty());
  // The three-letter type's handler refused it too: reported whatever it returned, as
  // the web console echoes its own.
  const std::string pro = std::string("PRO") + "1" + "0" + "VH" + '\0' + "001[1]" + '\0';
  execute(pro, CFG_SRC_CONSOLE);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].mnemonic_length, 3);
  EXPECT_EQ(taken[0].message, pro);
  // A message of no known type reaches no handler and reports nothing.
  taken.clear();
  execute("ZQ123", CFG_SRC_CONSOLE);
  EXPECT_TRUE(taken.empty());
}

// Queries and commands of types the unit keeps no records of change nothing a page
// shows: taken, and not reported.
TEST_F(CfgbufTakenTest, TypesWithoutRecordsReportNothing) {
  for (const char* m : {"QT", "QY", "TS120000", "YS010124", "XD1000011"}) {
    const size_t before = handler_calls().size();
    execute(m, CFG_SRC_CONSOLE);
    EXPECT_EQ(handler_calls().size(), before + 1) << m << " reached its handler";
    EXPECT_TRUE(taken.empty()) << m;
  }
  execute("DP1D", CFG_SRC_TM);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].message, "DP1D");
}

// The ports that call their handlers themselves report through the same rule; a
// handler's word of more bytes than it was given is held to what it was given.
TEST_F(CfgbufTakenTest, APortsOwnCallReportsAtMostTheBodyItHad) {
  const std::string m = "SD10abc";
  cfgbuf_message_taken(CFG_SRC_TM, m.data(), 2, 40, 5, TRUE);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].message, m);
  cfgbuf_message_taken(CFG_SRC_TM, m.data(), 2, 3, 5, FALSE);
  cfgbuf_message_taken(CFG_SRC_WEB, m.data(), 2, 5, 5, TRUE);
  EXPECT_EQ(taken.size(), 1u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
