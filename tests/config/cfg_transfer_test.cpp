// The record-file transfer between units: order of the walk, one message per call,
// empty slots, damaged records, the end, and the lock released on every way out.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "config/cfg_transfer.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

constexpr WORD GN = 47, WO = 48, PD = 49;

int hook_calls = 0;
void count_hook(CFGTFR_HOOK*) { hook_calls++; }

class CfgTransferTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    hook_calls = 0;
    put(AI, "ab1");
    put(DI, di_text("0A0B0C0D"));
    put(DI, di_text("1A1B1C1D"));
    for (int i = 0; i < 3; i++) put(VC, "v" + std::to_string(i) + std::string(10, 'c'));
    put(GN, std::string("gname") + '\0' + "rest");
    put(WO, std::string(12, 'w'));
    put(NP, std::string("user1") + '\0' + "pw");
    // PD's file holds exactly its first block: its last record is in its last slot.
    for (int i = 1; i <= message_type[PD].block_size; i++) put(PD, "pd" + std::to_string(i) + std::string(8, 'x'));
    drain();
    cfg_files_close();
  }
  static void put(WORD mtype, const std::string& text) {
    char buf[CFG_WORK_BUFFER_SIZE] = {};
    memcpy(buf, text.data(), text.size());
    cfg_store(mtype, buf, static_cast<WORD>(text.size()), CFG_SRC_CONSOLE);
  }
  static bool takes_part(WORD m) { return message_type[m].index_length != 0 && message_type[m].transferable; }
  // What the walk must give, from the files themselves, in chain order.
  static std::vector<std::string> expected(int* empty_slots) {
    std::vector<std::string> out;
    *empty_slots = 0;
    for (WORD m = first_message_type[0]; m < CFG_MTYPE_COUNT; m = message_type[m].next[0]) {
      if (!takes_part(m)) continue;
      const FileImage img = image(m);
      for (size_t i = 0; i < static_cast<size_t>(img.used + img.unused) && i < img.recs.size(); i++) {
        const Rec& r = img.recs[i];
        if (!r.header_crc_ok || !r.text_crc_ok) continue;
        if (r.used)
          out.push_back(std::string(message_type[m].name + 2) + r.text.substr(0, r.length));
        else
          (*empty_slots)++;
      }
    }
    return out;
  }
  struct Walk {
    std::vector<std::string> messages;
    std::vector<BOOL> results;
    int calls = 0;
  };
  static Walk walk(int limit = 100000) {
    Walk w;
    WORD mt = CFG_TRANSFER_START, rno = 0;
    CFGTFR_HOOK hook{count_hook, 0, 0, 1};
    for (BOOL more = TRUE; more && w.calls < limit; w.calls++) {
      char buf[2048];
      WORD length = sizeof buf;
      more = cfg_file_transfer(buf, &length, &mt, &rno, &hook);
      if (length) {
        w.messages.emplace_back(buf, length);
        w.results.push_back(more);
      }
    }
    return w;
  }
};

TEST_F(CfgTransferTest, WalksTheTransferableTypesInChainOrder) {
  int empty_slots = 0;
  const std::vector<std::string> want = expected(&empty_slots);
  ASSERT_GE(want.size(), 7u);
  const Walk w = walk();
  EXPECT_EQ(w.messages, want);
  ASSERT_FALSE(w.messages.empty());
  EXPECT_EQ(w.messages.front().substr(0, 2), "DI");
  for (const std::string& m : w.messages) {
    EXPECT_NE(m.substr(0, 2), "AI");
    EXPECT_NE(m.substr(0, 2), "WO");
  }
  // The last PD record comes with FALSE; every earlier message with TRUE.
  EXPECT_EQ(w.messages.back().substr(0, 5), "PDpd" + std::to_string(message_type[PD].block_size));
  EXPECT_FALSE(w.results.back());
  for (size_t i = 0; i + 1 < w.results.size(); i++) EXPECT_TRUE(w.results[i]) << i;
  EXPECT_EQ(hook_calls, empty_slots);
}

TEST_F(CfgTransferTest, DamagedRecordIsReportedAndPassedOver) {
  // Second VC record: one text byte changed.
  const std::string path = cfg_path(message_type[VC].filename);
  std::string b = read_bytes(path);
  const size_t rec = 20 + message_type[VC].message_length;
  b[16 + rec + 20 + 3] ^= 0x20;
  write_bytes(path, b);
  int empty_slots = 0;
  const std::vector<std::string> want = expected(&empty_slots);
  Walk w;
  const std::string out = captured([&] { w = walk(); });
  EXPECT_EQ(w.messages, want);
  size_t vc = 0;
  for (const std::string& m : w.messages) vc += m.substr(0, 2) == "VC";
  EXPECT_EQ(vc, 2u);
  EXPECT_NE(out.find("msg_crc 0x"), std::string::npos);
  EXPECT_NE(out.find(message_type[VC].filename), std::string::npos);
}

TEST_F(CfgTransferTest, FileThatCannotBeOpenedIsPassedOver) {
  ASSERT_EQ(unlink(cfg_path(message_type[VC].filename).c_str()), 0);
  Walk w;
  captured([&] { w = walk(); });
  ASSERT_FALSE(w.messages.empty());
  for (const std::string& m : w.messages) EXPECT_NE(m.substr(0, 2), "VC");
  EXPECT_EQ(w.messages.back().substr(0, 5), "PDpd" + std::to_string(message_type[PD].block_size));
  EXPECT_FALSE(w.results.back());
}

TEST_F(CfgTransferTest, MessageLongerThanTheBufferIsNotSent) {
  WORD mt = CFG_TRANSFER_START, rno = 0;
  CFGTFR_HOOK hook{count_hook, 0, 0, 1};
  char buf[8];
  WORD length = sizeof buf;  // shorter than every stored message
  BOOL more = TRUE;
  const std::string out = captured([&] { more = cfg_file_transfer(buf, &length, &mt, &rno, &hook); });
  // Nothing fits: every record is reported and passed over, and the walk ends.
  EXPECT_EQ(length, 0);
  EXPECT_FALSE(more);
  EXPECT_NE(out.find("Message too long"), std::string::npos);
}

TEST_F(CfgTransferTest, CorruptHeaderEndsTheTransferAndReleasesTheLock) {
  const std::string path = cfg_path(message_type[GN].filename);
  std::string b = read_bytes(path);
  b[14] ^= 0x11;  // header CRC
  write_bytes(path, b);
  Walk w;
  captured([&] { w = walk(); });
  ASSERT_FALSE(w.messages.empty());
  for (const std::string& m : w.messages) EXPECT_NE(m.substr(0, 2), "GN");
  // It ended at GN: no NP or PD record followed.
  EXPECT_NE(w.messages.back().substr(0, 2), "PD");
  // A reader on another thread gets the store's lock at once.
  auto other = std::async(std::launch::async, [] {
    char buf[512];
    cfg_read(DR, "nothing\x04", buf, sizeof buf);
    return true;
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(other.get());
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
