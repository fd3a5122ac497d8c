// The load's status LED, clearing a type's records, replaying the files again and
// executing stored texts as messages.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "store_test_util.h"
#include "system/system_hooks.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

std::vector<std::string> led_calls;

class CfgResetupTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    led_calls.clear();
    system_hooks.cpuled_register = [](WORD user, WORD c1, WORD c2) {
      led_calls.push_back("register " + std::to_string(user) + " " + std::to_string(c1) + " " + std::to_string(c2));
    };
    system_hooks.cpuled_update = [](WORD user, BOOL on) {
      led_calls.push_back("update " + std::to_string(user) + " " + std::to_string(on));
    };
  }
  void TearDown() override {
    system_hooks = system_hooks_default;
    StoreTest::TearDown();
  }
  static void put(WORD mtype, const std::string& text) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, text.data(), text.size());
    cfg_store(mtype, buf, static_cast<WORD>(text.size()), CFG_SRC_CONSOLE);
  }
};

TEST_F(CfgResetupTest, LoadShowsItselfOnLedUserThree) {
  ASSERT_TRUE(cfg_setup());
  EXPECT_EQ(led_calls, std::vector<std::string>({"register 3 3 0", "update 3 1"}));
}

TEST_F(CfgResetupTest, OldVersionFileSwitchesTheLoadLedOff) {
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  bytes[8] = 1;  // version 1
  const uint16_t crc = arc(bytes, 0, 14);
  bytes[14] = static_cast<char>(crc & 0xFF);
  bytes[15] = static_cast<char>(crc >> 8);
  write_bytes(cfg_path("DR.CFG"), bytes);
  captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_EQ(led_calls, std::vector<std::string>({"register 3 3 0", "update 3 1", "update 3 0"}));
}

TEST_F(CfgResetupTest, ClearFreesEveryRecordAndEmptiesTheKeys) {
  for (const char* n : {"A1", "A2", "A3"}) put(DR, dr_text(n));
  drain();
  cfg_files_close();
  const size_t slots = dr_image().recs.size();
  const std::string out = captured([] { EXPECT_TRUE(cfg_file_clear(DR)); });
  EXPECT_NE(out.find("cfg_file_clear done: DR"), std::string::npos) << out;
  const FileImage img = dr_image();
  EXPECT_TRUE(img.crc_ok);
  EXPECT_EQ(img.used, 0);
  EXPECT_EQ(img.unused, slots);
  ASSERT_EQ(img.recs.size(), slots);
  for (const Rec& r : img.recs) {
    EXPECT_EQ(r.used, 0);
    EXPECT_TRUE(r.header_crc_ok);
    EXPECT_TRUE(r.text_crc_ok);
    EXPECT_EQ(r.text, std::string(message_type[DR].message_length, '\x55'));
  }
  RECORD_INFO_TAG info{};
  EXPECT_FALSE(key_of(DR, dr_text("A1"), &info));
  EXPECT_EQ(cfg_file_ctrl[DR].used, 0);
}

TEST_F(CfgResetupTest, ClearFromAnotherThreadIsRefused) {
  put(DR, dr_text("B1"));
  drain();
  auto other = std::async(std::launch::async, [] {
    BOOL r = TRUE;
    captured([&] { r = cfg_file_clear(DR); });
    return r;
  });
  EXPECT_FALSE(other.get());
  RECORD_INFO_TAG info{};
  EXPECT_TRUE(key_of(DR, dr_text("B1"), &info));
}

TEST_F(CfgResetupTest, ResetupReplaysEveryRootFileAgain) {
  put(DR, dr_text("C1"));
  put(SD, sd_text(1));
  put(SD, sd_text(2));
  drain();
  cfg_files_close();
  // The second SD record damaged: reported, not replayed.
  const size_t rec = 20 + message_type[SD].message_length;
  std::string b = read_bytes(cfg_path("SD.CFG"));
  FileImage before = image(SD);
  size_t second = 0;
  for (size_t i = 0, seen = 0; i < before.recs.size(); i++)
    if (before.recs[i].used && ++seen == 2) second = i;
  b[16 + second * rec + 20 + 1] ^= 0x01;
  write_bytes(cfg_path("SD.CFG"), b);
  handler_calls().clear();
  const std::string out = captured([] { EXPECT_TRUE(cfg_resetup()); });
  EXPECT_NE(out.find("file record crc error"), std::string::npos);
  std::vector<int> rows;
  for (const HandlerCall& h : handler_calls()) {
    if (h.row != DR && h.row != SD) continue;
    rows.push_back(h.row);
    EXPECT_EQ(h.source, CFG_SRC_LOAD);
    EXPECT_EQ(h.priority, qmv_message_default_priority);
  }
  EXPECT_EQ(rows, std::vector<int>({DR, SD}));  // chain order, the damaged one left out
  EXPECT_FALSE(cfg_file_startup);
  // Nothing repaired: the damaged record is still there as it was.
  EXPECT_EQ(read_bytes(cfg_path("SD.CFG")), b);
}

TEST_F(CfgResetupTest, StoredTextExecutedWithItsMnemonic) {
  const std::string text = sd_text(5);
  std::string area(message_type[SD].message_length, '\0');
  memcpy(area.data(), text.data(), text.size());
  handler_calls().clear();
  cfgsave_message_execute(SD, area.data(), CFG_SRC_CONSOLE);
  ASSERT_EQ(handler_calls().size(), 1u);
  EXPECT_EQ(handler_calls()[0].row, SD);
  EXPECT_EQ(handler_calls()[0].content, area);
  EXPECT_EQ(handler_calls()[0].source, CFG_SRC_CONSOLE);
  EXPECT_EQ(handler_calls()[0].priority, qmv_message_default_priority);
  // A type without create handler: nothing.
  handler_calls().clear();
  cfgsave_message_execute(16, area.data(), CFG_SRC_CONSOLE);
  EXPECT_TRUE(handler_calls().empty());
}

TEST_F(CfgResetupTest, RemovalTextExecutedThroughTheCreateHandler) {
  char name[] = "Router1\x04";
  handler_calls().clear();
  cfgsave_message_remove_execute(2, name, CFG_SRC_CONSOLE);
  ASSERT_EQ(handler_calls().size(), 2u);
  EXPECT_EQ(handler_calls()[0].content, "remove");  // the remove handler wrote its text
  EXPECT_EQ(handler_calls()[1].row, 2);             // then it was executed as a DN message
  EXPECT_EQ(handler_calls()[1].source, CFG_SRC_CONSOLE);
  handler_calls().clear();
  cfgsave_message_remove_execute(SD, name, CFG_SRC_CONSOLE);  // no remove handler
  EXPECT_TRUE(handler_calls().empty());
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
