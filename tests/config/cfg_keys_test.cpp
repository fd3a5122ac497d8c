// Record key tables: a version-3 key through its states, the two keys of RI, the
// entry names and the tables of the older layout.
#include "config/cfg_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "config/cfg_hooks.h"
#include "config/cfg_msgtab.h"
#include "config/msg_name.h"
#include "config_test_util.h"
#include "memory/nametbl.h"

namespace QMX_UNITY_ID {

namespace {

using cfgtest::bytes;
using cfgtest::captured;

constexpr WORD DN = 2;
constexpr WORD RI = 4;
constexpr WORD AI = 8;
constexpr WORD DS = 9;

std::string s(const char* text) { return std::string(text) + '\0'; }

// Default permissions as the web console would give them, with a count of calls.
int g_default_calls = 0;
void fake_default_info(WORD, RECORD_INFO_TAG* info) {
  g_default_calls++;
  info->admin_bit[0] = 0x5A;
  info->admin_bit[1] = 0x01;
  info->user_bit[0] = 0;
  info->user_bit[1] = 0;
  info->display = 0;
}

// Content inside a zeroed buffer, as the store's callers hand it.
struct Msg {
  explicit Msg(const std::string& c) : length(static_cast<WORD>(c.size())) { memcpy(buf, c.data(), c.size()); }
  char buf[420] = {};
  WORD length;
};

class KeyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    for (WORD t : {DN, RI, AI, DS}) message_type[t].ht = hash_cfg_setup(message_type[t].cfg_file);
    cfg_hooks.web_set_default_info = fake_default_info;
    g_default_calls = 0;
  }
  void TearDown() override {
    for (WORD t : {DN, RI, AI, DS}) {
      hash_cfg_remove(message_type[t].ht);
      message_type[t].ht = 0xFFFF;
    }
    cfg_hooks = cfg_hooks_default;
  }
  static RECORD_INFO_TAG get(WORD mtype, const Msg& m, BOOL* found = nullptr) {
    RECORD_INFO_TAG info{};
    const BOOL f = cfg_get_header_info(mtype, m.buf, m.length, &info);
    if (found) *found = f;
    return info;
  }
};

TEST_F(KeyTable, VersionThreeKeyPassesThroughItsStates) {
  const Msg dn(bytes({s("rtr"), s("out"), "display"}));
  BOOL found = FALSE;

  // New: accepted, not yet written.
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_CONSOLE);
  RECORD_INFO_TAG info = get(DN, dn, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(info.record_no, 0xFFFF);
  EXPECT_EQ(info.display, 0);
  EXPECT_EQ(info.admin_bit[0], 0x5A);
  EXPECT_EQ(g_default_calls, 1);

  // Written as record 3, with permissions the web console changed since.
  info.record_no = 3;
  info.admin_bit[0] = 0x11;
  cfg_put_header_info(DN, dn.buf, dn.length, &info);
  EXPECT_EQ(get(DN, dn).record_no, 3);

  // A store of a stored key changes nothing.
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_CONSOLE);
  info = get(DN, dn);
  EXPECT_EQ(info.record_no, 3);
  EXPECT_EQ(info.admin_bit[0], 0x11);
  EXPECT_EQ(g_default_calls, 1);

  // Deletion pending: marked, record number kept.
  cfg_delete_msg_header_info(DN, dn.buf, dn.length);
  info = get(DN, dn, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(info.display, 0xFFFF);
  EXPECT_EQ(info.record_no, 3);

  // Stored again: record number kept, mark cleared, permissions renewed.
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_CONSOLE);
  info = get(DN, dn);
  EXPECT_EQ(info.record_no, 3);
  EXPECT_EQ(info.display, 0);
  EXPECT_EQ(info.admin_bit[0], 0x5A);
  EXPECT_EQ(g_default_calls, 2);
}

TEST_F(KeyTable, StoreAgainFromAWebSetKeepsPermissionsAndClearsTheMark) {
  // Regression: a re-store from source 7 kept the deletion mark, so the record
  // stayed unreadable and was deleted after all.
  const Msg dn(bytes({s("rtr"), s("out2"), "display"}));
  RECORD_INFO_TAG info{};
  info.record_no = 6;
  info.admin_bit[0] = 0x22;
  cfg_put_header_info(DN, dn.buf, dn.length, &info);
  cfg_delete_msg_header_info(DN, dn.buf, dn.length);
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_WEBSET);
  info = get(DN, dn);
  EXPECT_EQ(info.record_no, 6);
  EXPECT_EQ(info.display, 0);
  EXPECT_EQ(info.admin_bit[0], 0x22);
  EXPECT_EQ(g_default_calls, 0);
}

TEST_F(KeyTable, DeletingANeverWrittenKeyRemovesIt) {
  const Msg dn(bytes({s("rtr"), s("new"), "x"}));
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_WEB);
  BOOL found = FALSE;
  get(DN, dn, &found);
  ASSERT_TRUE(found);
  cfg_delete_msg_header_info(DN, dn.buf, dn.length);
  get(DN, dn, &found);
  EXPECT_FALSE(found);
}

TEST_F(KeyTable, DeleteByKeyMarksTheEntry) {
  const Msg dn(bytes({s("rtr"), s("keyed"), "x"}));
  RECORD_INFO_TAG info{};
  info.record_no = 1;
  cfg_put_header_info(DN, dn.buf, dn.length, &info);
  char key[CFG_KEY_BUFFER_SIZE] = {};
  const WORD n = msg_name_DN(key, sizeof key, dn.buf, 0);
  cfg_delete_msg_header_info_index(DN, key, n);
  EXPECT_EQ(get(DN, dn).display, 0xFFFF);
}

TEST_F(KeyTable, RiEntryIsFoundByEitherKey) {
  // The load enters both keys of a stored RI record.
  const Msg stored(bytes({s("rtr"), s("pri"), s("sec")}));
  RECORD_INFO_TAG info{};
  info.record_no = 5;
  for (int which = 0; which < 2; which++) {
    char key[CFG_KEY_BUFFER_SIZE] = {};
    message_type[RI].msg_name[which](key, sizeof key, stored.buf, 0);
    ASSERT_TRUE(hash_cfg_insert(message_type[RI].ht, key, message_type[RI].index_length, &info, nullptr));
  }
  const Msg by_primary(bytes({s("rtr"), s("pri"), s("other")}));
  const Msg by_secondary(bytes({s("rtr"), s("other"), s("sec")}));
  const Msg neither(bytes({s("rtr"), s("x"), s("y")}));
  BOOL found = FALSE;
  EXPECT_EQ(get(RI, by_primary, &found).record_no, 5);
  EXPECT_TRUE(found);
  EXPECT_EQ(get(RI, by_secondary, &found).record_no, 5);
  EXPECT_TRUE(found);
  get(RI, neither, &found);
  EXPECT_FALSE(found);
}

// A new key is entered before the web defaults are taken; meanwhile its entry must
// read as unwritten to a reader that takes no cfg_hash_rws (the scan of the stored
// records), and the defaults start from an all-zero record information as before.
RECORD_INFO_TAG g_hook_saw{};
WORD g_entry_record_no = 0;
std::string g_entry_key;
void probing_default_info(WORD mtype, RECORD_INFO_TAG* info) {
  g_hook_saw = *info;
  RECORD_INFO_TAG entry{};
  if (hash_cfg_get(message_type[mtype].ht, g_entry_key.data(), message_type[mtype].index_length, &entry) != 0xFFFF)
    g_entry_record_no = entry.record_no;
  fake_default_info(mtype, info);
}

TEST_F(KeyTable, NewKeyReadsAsUnwrittenWhileItsDefaultsAreTaken) {
  cfg_hooks.web_set_default_info = probing_default_info;
  const Msg dn(bytes({s("rtr"), s("probe"), "display"}));
  char key[CFG_KEY_BUFFER_SIZE] = {};
  ASSERT_NE(message_type[DN].msg_name[0](key, sizeof key, dn.buf, 0), 0);
  g_entry_key.assign(key, sizeof key);
  g_entry_record_no = 0;
  g_hook_saw.record_no = 1;
  cfg_update_msg_header_info(DN, dn.buf, dn.length, CFG_SRC_CONSOLE);
  EXPECT_EQ(g_entry_record_no, CFG_RECORD_UNWRITTEN);
  EXPECT_EQ(g_hook_saw.record_no, 0);
  EXPECT_EQ(g_hook_saw.display, 0);
  EXPECT_EQ(g_hook_saw.admin_bit[0], 0);
  BOOL found = FALSE;
  const RECORD_INFO_TAG info = get(DN, dn, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(info.record_no, CFG_RECORD_UNWRITTEN);
  EXPECT_EQ(info.admin_bit[0], 0x5A);
}

TEST_F(KeyTable, NewRiStoreEntersTheLastKeyTried) {
  const Msg ri(bytes({s("rtr"), s("pri"), s("sec")}));
  cfg_update_msg_header_info(RI, ri.buf, ri.length, CFG_SRC_CONSOLE);
  const Msg same_secondary(bytes({s("rtr"), s("changed"), s("sec")}));
  const Msg same_primary(bytes({s("rtr"), s("pri"), s("changed")}));
  BOOL found = FALSE;
  get(RI, same_secondary, &found);
  EXPECT_TRUE(found);
  get(RI, same_primary, &found);
  EXPECT_FALSE(found);
}

TEST_F(KeyTable, EntryNamesAndIndices) {
  const Msg ds(bytes({s("sig"), "rest"}));
  RECORD_INFO_TAG info{};
  info.record_no = 2;
  cfg_put_header_info(DS, ds.buf, ds.length, &info);
  char key[CFG_KEY_BUFFER_SIZE] = {};
  msg_name_DS(key, sizeof key, ds.buf, 0);
  const WORD index = cfgsave_record_index2(DS, key);
  ASSERT_NE(index, 0xFFFF);
  EXPECT_EQ(cfgsave_record_index("DS", key), index);
  EXPECT_EQ(cfgsave_record_index("ZZ", key), 0xFFFF);
  EXPECT_EQ(cfgsave_record_index("DS", "nokey\x04"), 0xFFFF);

  // The key "sig" NUL before its 0x04 is 4 bytes long.
  char name[CFG_KEY_BUFFER_SIZE];
  memset(name, 0x7E, sizeof name);
  EXPECT_EQ(cfgsave_get_record_name(DS, index, name, 64, ','), 5);
  EXPECT_EQ(std::string(name, 5), s("sig") + ",");
  memset(name, 0x7E, sizeof name);
  std::string out = captured([&] { EXPECT_EQ(cfgsave_get_record_name(DS, index, name, 4, ','), 4); });
  EXPECT_EQ(std::string(name, 4), s("sig"));
  EXPECT_NE(name[4], ',');
}

TEST_F(KeyTable, OlderLayoutCarriesTheRecordNumberOnly) {
  const Msg ai("1");
  RECORD_INFO_TAG info{};
  info.record_no = 7;
  info.admin_bit[0] = 0xFF;
  info.display = 9;
  cfg_put_header_info(AI, ai.buf, ai.length, &info);
  BOOL found = FALSE;
  info = get(AI, ai, &found);
  ASSERT_TRUE(found);
  EXPECT_EQ(info.record_no, 7);
  EXPECT_EQ(info.admin_bit[0], 0);
  EXPECT_EQ(info.display, 0);
  // The store and delete requests leave types without cfg_file alone.
  cfg_delete_msg_header_info(AI, ai.buf, ai.length);
  EXPECT_EQ(get(AI, ai).record_no, 7);
  const Msg other("2");  // every AI record has the one key "ID"
  EXPECT_EQ(get(AI, other).record_no, 7);
}

TEST_F(KeyTable, OversizedMessageIsAnInternalFault) {
  const Msg dn(bytes({s("rtr"), s("out")}));
  RECORD_INFO_TAG info{};
  BOOL found = TRUE;
  const std::string out = captured([&] { found = cfg_get_header_info(DN, dn.buf, 78, &info); });
  EXPECT_FALSE(found);
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(KeyTable, TypesWithoutKeyTableFindNothing) {
  const Msg m("anything");
  RECORD_INFO_TAG info{};
  info.record_no = 1;
  EXPECT_FALSE(cfg_get_header_info(24, m.buf, m.length, &info));
  EXPECT_EQ(info.record_no, 0);
  EXPECT_EQ(cfgsave_record_index2(24, "x\x04"), 0xFFFF);
}

}  // namespace

}  // namespace QMX_UNITY_ID
