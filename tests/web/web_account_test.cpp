// The web account table on a record store in a temporary root: its records made on an
// empty store and loaded back by a second process, the NP handlers, the default web
// access of new records and the visibility rule.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "web/web_account.h"
#include "web/web_page.h"
#include "web/web_session.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

std::string padded(const std::string& text) {
  std::string t = text;
  t.resize(message_type[WEB_MTYPE_NP].message_length, '\0');
  return t;
}

std::string out_of(const std::function<void()>& body) { return qmxtest::captured_stdout(body); }

}  // namespace

// An empty store gets 25 records (slot 0 the default Admin account, slot 16 the
// time-out of 30 minutes, the rest emptied), which a second process loads back.
TEST(WebAccounts, EmptyStoreGetsTheDefaultRecordsWhichLoadBack) {
  qmxtest::TempDir dir;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        std::string admin = "user_0";
        admin += std::string(1, '\0') + "Admin" + '\0' + "vobre" + '\0' + "0" + '\0' + "222222" + '\0' + "222222" +
                 '\0' + "111111" + '\0' + std::string(18, '\xff') + '\x06' + '\x06' + '\0';
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(0)), padded(admin));
        const std::string timeout =
            std::string("user_16") + '\0' + "30" + '\0' + '\0' + '\0' + '\0' + '\0' + '\0' + '\0' + std::string(21, '\0');
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(16)), padded(timeout));
        for (int slot = 1; slot < 25; ++slot) {
          if (slot == 16) continue;
          EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(slot)), padded(np_empty(slot))) << slot;
        }
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(25)), "");
        EXPECT_EQ(web_session_timeout, 1800000);
        cfg_files_close();
      },
      nullptr, dir.path());
  in_child(
      [](const std::string& root) {
        web_session_timeout = 1;
        ASSERT_TRUE(start_web_store(root));
        EXPECT_STREQ(web_account[0].name, "Admin");
        EXPECT_STREQ(web_account[0].password, "vobre");
        EXPECT_EQ(web_account[0].level, '0');
        EXPECT_STREQ(web_account[0].account_page_type[0], "222222");
        EXPECT_STREQ(web_account[0].account_page_type[1], "222222");
        EXPECT_STREQ(web_account[0].show_all, "111111");
        for (WORD c : web_account[0].column) EXPECT_EQ(c, 0xFFFF);
        EXPECT_EQ(web_account[0].row, 6);
        EXPECT_EQ(web_account[0].index_char, 6);
        for (int slot = 1; slot < WEB_ACCOUNT_MAX; ++slot) EXPECT_EQ(web_account[slot].name[0], '\0') << slot;
        EXPECT_EQ(web_session_timeout, 1800000);
        // Nothing new was stored: every record was there.
        EXPECT_EQ(drain(), 0);
        cfg_files_close();
      },
      nullptr, dir.path());
}

// A stored time-out slot of "5" gives 300,000 ms, and sub-folder names come from
// slots 17-24; a missing sub-folder record is stored emptied.
TEST(WebAccounts, TimeoutAndSubFolderSlotsLoad) {
  qmxtest::TempDir dir;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        cfg_store(WEB_MTYPE_NP, np_record("user_16", "5", "", '\0', "", "", "", 0, 0, 0).c_str(),
                  static_cast<WORD>(np_record("user_16", "5", "", '\0', "", "", "", 0, 0, 0).size()), 7);
        const std::string folder = np_record("user_18", "news", "", '\0', "", "", "", 0, 0, 0);
        cfg_store(WEB_MTYPE_NP, folder.c_str(), static_cast<WORD>(folder.size()), 7);
        drain();
        cfg_delete(WEB_MTYPE_NP, np_key(20).c_str(), static_cast<WORD>(np_key(20).size()));
        drain();
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(20)), "");
        cfg_files_close();
      },
      nullptr, dir.path());
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        EXPECT_EQ(web_session_timeout, 300000);
        EXPECT_STREQ(web_sub_dir_name[1], "news");
        EXPECT_STREQ(web_sub_dir_name[0], "");
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(20)), padded(np_empty(20)));
        cfg_files_close();
      },
      nullptr, dir.path());
}

// The NP create handler: placing by name, refusals with their reports, source 1.
TEST(WebAccounts, RecordsApplyByNameAndBadOnesAreRefused) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        // A name already present updates its slot in place, whatever slot its key names.
        EXPECT_TRUE(apply_np(np_record("user_9", "Admin", "secret", '0', "111111", "222222", "000000", 3, 9, 2)));
        drain();
        EXPECT_STREQ(web_account[0].password, "secret");
        EXPECT_EQ(web_account[9].name[0], '\0');
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(0)),
                  padded(np_record("user_0", "Admin", "secret", '0', "111111", "222222", "000000", 3, 9, 2)));
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(9)), padded(np_empty(9)));
        // A new name takes the first free slot.
        EXPECT_TRUE(apply_np(np_record("user_7", "op1", "pw", '1')));
        drain();
        EXPECT_STREQ(web_account[1].name, "op1");
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(1)), padded(np_record("user_1", "op1", "pw", '1')));
        // The account as web clients list it (no password) sent back: its other fields
        // change, the password stays.
        EXPECT_TRUE(apply_np(np_record("user_1", "op1", "", '2')));
        drain();
        EXPECT_STREQ(web_account[1].password, "pw");
        EXPECT_EQ(web_account[1].level, '2');
        EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(1)), padded(np_record("user_1", "op1", "pw", '2')));
        EXPECT_TRUE(apply_np(np_record("user_1", "op1", "pw", '1')));
        drain();
        // Replayed from the record file (source 1): checked, not applied.
        EXPECT_TRUE(apply_np(np_record("user_2", "late", "pw", '2'), 1));
        EXPECT_EQ(web_check_user_name("late"), 0xFFFF);
        EXPECT_EQ(web_check_user_name(""), 0xFFFF);
        EXPECT_EQ(web_check_user_name("op1"), 1);

        struct Case {
          std::string record;
          std::string report;
        };
        const std::vector<Case> refused = {
            {np_record("user_2", "x", "pw", '3'), "3"},
            {np_record("", "x", "pw", '1'), ""},
            {np_record("user_1234", "x", "pw", '1'), "user_1234"},
            {np_record("user_2", std::string(21, 'n'), "pw", '1'), std::string(21, 'n')},
            {np_record("user_2", "x", std::string(21, 'p'), '1'), std::string(21, 'p')},
            {np_record("user_200", std::string(20, 'n'), std::string(20, 'p'), '1', "222222", "222222", "1111111"),
             "Web: NP message length error"},
            {std::string("user_2") + '\0' + "x", "Web: NP message length error"},
        };
        for (const Case& c : refused) {
          const std::string out = out_of([&] { EXPECT_FALSE(apply_np(c.record)) << c.report; });
          EXPECT_NE(out.find("WARNING: web_account.cpp-"), std::string::npos) << out;
          if (!c.report.empty()) {
            EXPECT_NE(out.find(" " + c.report), std::string::npos) << out;
          }
          EXPECT_EQ(web_check_user_name("x"), 0xFFFF);
        }
        EXPECT_EQ(drain(), 0);

        // Sixteen accounts fill the table; a seventeenth name is refused.
        for (int i = 2; i < WEB_ACCOUNT_MAX; ++i)
          EXPECT_TRUE(apply_np(np_record("user_" + std::to_string(i), "u" + std::to_string(i), "pw", '2')));
        const std::string out = out_of([] { EXPECT_FALSE(apply_np(np_record("user_3", "u16", "pw", '2'))); });
        EXPECT_NE(out.find("Web: too many users (max 16)"), std::string::npos) << out;
        EXPECT_EQ(web_check_user_name("u16"), 0xFFFF);
        // A present name still updates when the table is full.
        EXPECT_TRUE(apply_np(np_record("user_3", "u15", "new", '2')));
        EXPECT_STREQ(web_account[15].password, "new");
        drain();
        cfg_files_close();
      },
      &output);
}

// Removing "op1" deletes its sessions and stores its emptied record; a name not in the
// table removes nothing and stores nothing.
TEST(WebAccounts, RemovingAnAccountEndsItsSessions) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    EXPECT_TRUE(apply_np(np_record("user_1", "op1", "pw", '1')));
    drain();
    char first[WEB_SESSION_ID_SIZE], second[WEB_SESSION_ID_SIZE], other[WEB_SESSION_ID_SIZE];
    ASSERT_TRUE(web_session_open(1, first));
    ASSERT_TRUE(web_session_open(0, other));
    ASSERT_TRUE(web_session_open(1, second));
    char key[32] = {};
    memcpy(key, "user_1\0op1\0", 11);
    web_user_name_pass_remove(key, nullptr, 0);
    EXPECT_EQ(object_find(web_session_object_type, first), 0xFFFF);
    EXPECT_EQ(object_find(web_session_object_type, second), 0xFFFF);
    EXPECT_NE(object_find(web_session_object_type, other), 0xFFFF);
    EXPECT_EQ(web_check_user_name("op1"), 0xFFFF);
    EXPECT_EQ(stores(), 1);
    EXPECT_EQ(stored(WEB_MTYPE_NP, np_key(1)), padded(np_empty(1)));
    memcpy(key, "user_5\0nobody\0", 14);
    web_user_name_pass_remove(key, nullptr, 0);
    EXPECT_EQ(drain(), 0);
    cfg_files_close();
  });
}

// A stored record re-read for a slot takes the layout settings only when name and
// password match.
TEST(WebAccounts, LayoutUpdateNeedsNameAndPassword) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    std::string match = np_record("user_0", "Admin", "vobre", '0', "111111", "111111", "000000", 5, 20, 3);
    web_update_user(match.data(), static_cast<WORD>(match.size()), 0);
    EXPECT_EQ(web_account[0].column[8], 5);
    EXPECT_EQ(web_account[0].row, 20);
    EXPECT_EQ(web_account[0].index_char, 3);
    EXPECT_STREQ(web_account[0].account_page_type[0], "222222");  // only the layout is taken
    EXPECT_EQ(stores(), 1);
    std::string wrong = np_record("user_0", "Admin", "other", '0', "", "", "", 7, 1, 1);
    web_update_user(wrong.data(), static_cast<WORD>(wrong.size()), 0);
    web_update_user(match.data(), static_cast<WORD>(match.size()), 16);
    EXPECT_EQ(web_account[0].row, 20);
    EXPECT_EQ(drain(), 0);
    cfg_files_close();
  });
}

// The default web access of a new record: "DS" (type 9) touches page type 5 only,
// type 21 only clears the sets and the display value.
TEST(WebAccounts, DefaultAccessOfNewRecords) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    EXPECT_TRUE(apply_np(np_record("user_1", "op1", "pw", '1', "111111", "111111", "000000")));
    EXPECT_TRUE(apply_np(np_record("user_2", "op2", "pw", '2', "222221", "111111", "000000")));
    drain();
    struct Case {
      WORD mtype;
      BYTE admin0;  // the Admin-view set after the call (bits 0-7)
      const char* op1_row1;
      const char* op2_row1;
      int stores;
    };
    const Case cases[] = {
        {9, 0x06, "111112", "111112", 2},   // page type 5: op1 and op2 have row 0 '1'
        {21, 0x00, "111112", "111112", 0},  // no page type
        {2, 0x02, "122112", "122112", 2},   // "DN": page types 1 and 2
    };
    for (const Case& c : cases) {
      RECORD_INFO_TAG info{};
      info.record_no = 77;
      info.admin_bit[0] = 0xFF;
      info.admin_bit[1] = 0xFF;
      info.user_bit[0] = 0xFF;
      info.user_bit[1] = 0xFF;
      info.display = 4;
      web_set_default_info(c.mtype, &info);
      EXPECT_EQ(info.record_no, 77) << c.mtype;
      EXPECT_EQ(info.admin_bit[0], c.admin0) << c.mtype;
      EXPECT_EQ(info.admin_bit[1], 0) << c.mtype;
      EXPECT_EQ(info.user_bit[0], 0) << c.mtype;
      EXPECT_EQ(info.user_bit[1], 0) << c.mtype;
      EXPECT_EQ(info.display, 0) << c.mtype;
      EXPECT_STREQ(web_account[1].account_page_type[1], c.op1_row1) << c.mtype;
      EXPECT_STREQ(web_account[2].account_page_type[1], c.op2_row1) << c.mtype;
      EXPECT_EQ(stores(), c.stores) << c.mtype;
    }
    EXPECT_STREQ(web_account[0].account_page_type[1], "222222");
    cfg_files_close();
  });
}

// Which records an account sees: the rule as one table.
TEST(WebAccounts, Visibility) {
  struct Case {
    char level;
    char show_all;
    char c0;
    char c1;
    bool admin_bit;
    bool user_bit;
    bool visible;
  };
  const Case cases[] = {
      {'0', '0', '0', '0', false, false, true},  // Admin level sees everything
      {'1', '1', '1', '0', false, false, true},  {'1', '1', '2', '0', true, false, true},
      {'1', '1', '2', '1', false, true, false},  {'1', '1', '0', '1', true, true, false},
      {'1', '0', '1', '1', false, false, true},  {'1', '0', '1', '2', false, true, true},
      {'1', '0', '1', '2', true, false, false},  {'2', '0', '2', '1', true, false, true},
      {'2', '0', '2', '1', false, true, false},  {'2', '0', '2', '2', true, true, true},
      {'2', '0', '2', '2', true, false, false},  {'2', '0', '2', '2', false, true, false},
      {'1', '0', '0', '1', true, true, false},   {'1', '0', '1', '0', true, true, false},
      {'1', '0', '2', '0', true, true, false},
  };
  const WORD slot = 9;  // bit 1 of byte 1
  for (const Case& c : cases) {
    WEB_ACCOUNT_OBJECT_TAG a{};
    strcpy(a.name, "op");
    a.level = c.level;
    for (int p = 0; p < WEB_PAGE_TYPES; ++p) {
      a.show_all[p] = c.show_all;
      a.account_page_type[0][p] = c.c0;
      a.account_page_type[1][p] = c.c1;
    }
    RECORD_INFO_TAG info{};
    if (c.admin_bit) info.admin_bit[1] = 0x02;
    if (c.user_bit) info.user_bit[1] = 0x02;
    info.display = 0;
    WORD display = 0;
    EXPECT_EQ(web_record_display_check(&a, slot, 3, &info, &display) != FALSE, c.visible)
        << c.level << c.show_all << c.c0 << c.c1 << c.admin_bit << c.user_bit;
    EXPECT_EQ(display, 255);
  }
  WEB_ACCOUNT_OBJECT_TAG empty{};
  RECORD_INFO_TAG info{};
  info.display = 3;
  WORD display = 0;
  EXPECT_FALSE(web_record_display_check(&empty, 0, 0, &info, &display));
  EXPECT_EQ(display, 3);
}

TEST(WebAccounts, PageAndTableTypes) {
  for (WORD t = 0; t < 10; ++t) {
    const WORD page = web_get_page_type(t);
    EXPECT_EQ(page, t >= 2 && t <= 7 ? t - 2 : 0xFFFF) << t;
    if (page != 0xFFFF) {
      EXPECT_EQ(web_get_table_type(page), t);
    }
  }
  EXPECT_EQ(web_get_table_type(6), 0xFFFF);
  struct Case {
    WORD mtype;
    std::vector<WORD> pages;
  };
  const Case cases[] = {{2, {1, 2}}, {3, {0, 2}}, {9, {5}}, {14, {4}}, {0, {}}, {21, {}}, {37, {}}};
  for (const Case& c : cases) {
    WORD pages[2] = {0xAAAA, 0xAAAA};
    const WORD n = web_get_page_index(c.mtype, pages);
    ASSERT_EQ(n, c.pages.size()) << c.mtype;
    for (WORD i = 0; i < n; ++i) EXPECT_EQ(pages[i], c.pages[i]) << c.mtype;
  }
}

}  // namespace QMX_UNITY_ID
