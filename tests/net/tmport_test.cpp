// The TM port's message table: pings, the "ZMSG" prefix and the message source it
// selects for configuration messages (recorded by a table whose rows record), and the
// crosspoint query of an unknown router; the pass-through of sends; and the binding
// of QMXTM status devices (on a port whose devices' indexes use bits 16 and up) to a
// registered client's slot and their removal from an idle slot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/console/qmxcona.h"
#include "net/tmport.h"
#include "router/router_test_util.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "support/debug_capture.h"
#include "support/empty_message_table.h"

namespace QMX_UNITY_ID {

namespace {

const std::string ETX(1, '\x03');

std::vector<std::string> sent;
COMERR record_send(WORD, const BYTE* bytes, WORD* size, DWORD) {
  sent.emplace_back(reinterpret_cast<const char*>(bytes), *size);
  return 0;
}

struct Applied {
  std::string content;
  WORD source;
  WORD priority;
};
std::vector<Applied> applied;
BOOL record_cfg(char* message, WORD* length, WORD content_length, WORD source, WORD priority) {
  applied.push_back({std::string(message, content_length), source, priority});
  if (length) *length = content_length;
  return TRUE;
}

class TmPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sent.clear();
    applied.clear();
    saved_send_ = tmport_send_op;
    tmport_send_op = record_send;
    saved_table_ = QMXMStrings;
    saved_count_ = QMXMStrings_count;
    const QMXM_STRING* empty = qmxtest::empty_message_table();
    for (WORD i = 0; i < CFG_MTYPE_COUNT; ++i) rows_[i] = empty[i];
    rows_[cfgsave_mtype_get("VC")].fnc = record_cfg;
    cfg_message_table_set(rows_, CFG_MTYPE_COUNT);
    ASSERT_TRUE(QMXcona_mnemonic_init());
  }
  void TearDown() override {
    tmport_send_op = saved_send_;
    cfg_message_table_set(saved_table_, saved_count_);
    QMXcona_mnemonic_init();
  }
  // Handles one message on slot 0, connection 4; what was sent back.
  static std::string reply(const std::string& message) {
    sent.clear();
    std::string copy = message;
    copy.resize(message.size() + 1, '\0');
    TmPortMessage(0, 4, copy.data(), static_cast<WORD>(message.size()));
    std::string all;
    for (const std::string& s : sent) all += s;
    return all;
  }
  TMPORT_SEND_OP saved_send_ = nullptr;
  const QMXM_STRING* saved_table_ = nullptr;
  WORD saved_count_ = 0;
  QMXM_STRING rows_[CFG_MTYPE_COUNT];
};

TEST_F(TmPortTest, PingsAreAnsweredUnlessPing0) {
  EXPECT_EQ(reply("ZPING1"), "ZPING" + ETX);
  EXPECT_EQ(reply("ZPINGx"), "ZPING" + ETX);
  EXPECT_EQ(reply("ZPING"), "ZPING" + ETX);
  EXPECT_EQ(reply("ZPING0"), "");
  EXPECT_EQ(reply("ZMSG0001ZPING1"), "ZPING" + ETX);
}

TEST_F(TmPortTest, MessagePrefixSelectsTheSource) {
  struct Case {
    std::string message;
    WORD source;
  };
  const std::vector<Case> cases = {
      {"VCA", 9},               // no prefix
      {"ZMSG0001VCA", 8},       // odd
      {"ZMSG000FVCA", 8},       // odd, hex digit
      {"ZMSG0002VCA", 9},       // even
      {"ZMSGxx01VCA", 9},       // not all hex: 9, the message still starts after the prefix
  };
  for (const Case& c : cases) {
    applied.clear();
    EXPECT_EQ(reply(c.message), "") << c.message;
    ASSERT_EQ(applied.size(), 1u) << c.message;
    EXPECT_EQ(applied[0].content, "A") << c.message;
    EXPECT_EQ(applied[0].source, c.source) << c.message;
    EXPECT_EQ(applied[0].priority, 255) << c.message;
  }
  applied.clear();
  reply("ZMSG01");  // too short for the prefix: nothing
  EXPECT_TRUE(applied.empty());
}

TEST_F(TmPortTest, CrosspointQueryOfUnknownRouterSendsNothing) {
  const std::string query = std::string("ZQXD000NOROUTER") + '\0' + "OUT" + '\0';
  EXPECT_EQ(reply(query), "");
  EXPECT_EQ(reply("ZQXD0"), "");           // cut short
  EXPECT_EQ(reply("ZCXD001VID"), "");      // no output name
}

TEST_F(TmPortTest, SendPassesBytesUnchanged) {
  const std::string message = std::string("A\xE9\\") + ETX;
  EXPECT_EQ(TmPortSendMessage(3, message.data(), static_cast<WORD>(message.size()), 1000), 0u);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], message);
  EXPECT_EQ(TmPortSendMessage(TMPORT_NONE, message.data(), 4, 1000), 0u);
  EXPECT_EQ(sent.size(), 1u);
}

// ---- Binding ----

class TmPortBindTest : public routertest::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    static const bool ready = [] {
      sdvalloc_init();
      return true;
    }();
    ASSERT_TRUE(ready);
    port_ = sdvalloc_port_create("QMXTM~TEST", 0, 110, 0, 4);
    ASSERT_NE(port_, SDVIDX_NULL);
    TmPortClear();
  }
  void TearDown() override {
    TmPortClear();
    RouterTest::TearDown();
  }
  SDVIDX device_of_client(DWORD client) {
    const SDVIDX d = sdvalloc_device_create(port_);
    if (d == SDVIDX_NULL) return d;
    STATDEV_WRITE(w, d);
    if (w.sd) w.sd->ipaddress = client;
    return d;
  }
  static WORD info(SDVIDX d, WORD word) { return statdev_info_get(d, word, nullptr); }
  SDVIDX port_ = SDVIDX_NULL;
};

TEST_F(TmPortBindTest, DevicesBindToTheirClientsSlotInOrderAndLeaveAnIdleSlotAtOnce) {
  TmPortCtrl[3].ClientID = 5;  // registered, no connection: an idle slot
  const SDVIDX first = device_of_client(5), second = device_of_client(5), other = device_of_client(6);
  ASSERT_NE(first, SDVIDX_NULL);
  ASSERT_NE(second, SDVIDX_NULL);
  ASSERT_NE(other, SDVIDX_NULL);
  EXPECT_NE(first & 0xFFFF0000u, 0u);  // the port sits in the index's upper bits
  for (SDVIDX d : {first, second, other, first}) EXPECT_TRUE(QmxTmPortStatdevSetup(2, 0, 0, "", 110, d, FALSE));
  ASSERT_EQ(tmport_bound_count(3), 2);  // bound once each; client 6 has no slot
  EXPECT_EQ(tmport_bound_device(3, 0), first);
  EXPECT_EQ(tmport_bound_device(3, 1), second);
  EXPECT_EQ(info(first, 0), TMPORT_BOUND);
  EXPECT_EQ(info(first, 1), 2);
  EXPECT_EQ(info(first, 2), 3);
  EXPECT_EQ(info(first, 5), 5);
  EXPECT_EQ(info(first, 6), 1);
  EXPECT_EQ(info(other, 6), 0);
  for (WORD slot = 0; slot < TMPORT_SLOTS; ++slot) {
    if (slot == 3) continue;
    EXPECT_EQ(tmport_bound_count(slot), 0) << slot;
  }

  EXPECT_TRUE(TmPortStatdevRemove(2, first, FALSE));
  ASSERT_EQ(tmport_bound_count(3), 1);
  EXPECT_EQ(tmport_bound_device(3, 0), second);
  EXPECT_EQ(info(first, 0), 0xFFFF);
  EXPECT_EQ(info(first, 6), 0);
  // Set up again, it binds again, after the other.
  EXPECT_TRUE(QmxTmPortStatdevSetup(2, 0, 0, "", 110, first, FALSE));
  EXPECT_EQ(tmport_bound_device(3, 1), first);
  for (SDVIDX d : {first, second}) EXPECT_TRUE(TmPortStatdevRemove(2, d, TRUE));
  EXPECT_EQ(tmport_bound_count(3), 0);
  // A device that never found its client's slot is removed without a word: set-up left
  // it unbound on purpose, so its removal is no fault of the unit's own.
  const std::string quiet = qmxtest::captured_stdout([&] { EXPECT_TRUE(TmPortStatdevRemove(2, other, TRUE)); });
  EXPECT_EQ(quiet.find("SOFTWARE"), std::string::npos) << quiet;
  EXPECT_EQ(info(other, 6), 0);
  for (SDVIDX d : {first, second, other}) sdvalloc_device_delete(d);
}

}  // namespace

}  // namespace QMX_UNITY_ID
