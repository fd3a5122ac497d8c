// The session pool: random ids, validation of a page request's session, removal of an
// account's sessions with the lock-order check on, and the selection bits.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "exec/rws.h"
#include "web/web_page.h"
#include "web/web_session.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

// The id a generator seeded with the time in seconds would give first that second.
std::string seeded_id(time_t second) {
  srand(static_cast<unsigned>(second));
  const int r0 = rand(), r1 = rand(), r2 = rand(), r3 = rand();
  char text[40];
  snprintf(text, sizeof text, "%04x%04x%04x%04x", r3, r2, r1, r0);
  return std::string(text, 16);
}

bool lower_hex(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// A random source of the test's own: a queue of 8-byte draws, then failures.
std::vector<std::string>& draws() {
  static std::vector<std::string> d;
  return d;
}
int draws_taken = 0;
ssize_t scripted_random(void* buffer, size_t length, unsigned int) {
  if (draws().empty()) {
    errno = ENOSYS;
    return -1;
  }
  std::string next = draws().front();
  draws().erase(draws().begin());
  ++draws_taken;
  const size_t n = length < next.size() ? length : next.size();
  memcpy(buffer, next.data(), n);
  return static_cast<ssize_t>(n);
}

WEB_SESSION_OBJECT_TAG session_of(const char* id) {
  WEB_SESSION_OBJECT_TAG s{};
  object_find2(web_session_object_type, id, &s);
  return s;
}

void set_account(WORD slot, const char* name, char level) {
  WEB_ACCOUNT_OBJECT_TAG& a = web_account[slot];
  a = WEB_ACCOUNT_OBJECT_TAG{};
  snprintf(a.name, sizeof a.name, "%s", name);
  a.level = level;
  a.row = static_cast<BYTE>(10 + slot);
  a.index_char = static_cast<WORD>(100 + slot);
}

// These cases are about the pool itself: every user index counts as a user that may
// use its sessions (the live check against the user list has cases of its own).
BOOL every_index_live(WORD, BOOL* admin) {
  if (admin) *admin = FALSE;
  return TRUE;
}

bool start_pool(const std::string& root) {
  if (!start_web_store(root)) return false;
  web_session_ops.user_state = every_index_live;
  return true;
}

}  // namespace

// 1,000 ids made within about a second: 16 lower-case hex digits, all different, and
// none of them the id a time-seeded generator gives in that second.
TEST(WebSessions, IdsAreRandomAndDistinct) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_pool(root));
    const time_t from = time(nullptr);
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
      char id[WEB_SESSION_ID_SIZE] = {};
      ASSERT_TRUE(web_session_open(0, id));
      EXPECT_TRUE(lower_hex(id)) << id;
      ids.insert(id);
    }
    const time_t to = time(nullptr);
    EXPECT_EQ(ids.size(), 1000u);
    for (time_t second = from; second <= to; ++second) EXPECT_EQ(ids.count(seeded_id(second)), 0u);
    // A shorter buffer gets as many digits as it holds.
    BYTE shorter[9] = {};
    rws_lockw(&rws_session_pool);
    web_create_session_id(shorter, sizeof shorter);
    rws_unlockw(&rws_session_pool);
    EXPECT_EQ(strlen(reinterpret_cast<char*>(shorter)), 8u);
    cfg_files_close();
  });
}

// A drawn id that a session already has is drawn again; without a random source no
// session is made.
TEST(WebSessions, CollisionDrawsAgainAndNoSourceMakesNoSession) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_pool(root));
        web_session_ops.getrandom = scripted_random;
        const std::string a("\x01\x23\x45\x67\x89\xab\xcd\xef", 8);
        const std::string b("\xfe\xdc\xba\x98\x76\x54\x32\x10", 8);
        draws() = {a, a.substr(0, 3), a.substr(3), b};
        char first[WEB_SESSION_ID_SIZE], second[WEB_SESSION_ID_SIZE], third[WEB_SESSION_ID_SIZE];
        ASSERT_TRUE(web_session_open(4, first));
        EXPECT_STREQ(first, "0123456789abcdef");
        // The second draw comes in two pieces and repeats the first id: drawn again.
        ASSERT_TRUE(web_session_open(5, second));
        EXPECT_STREQ(second, "fedcba9876543210");
        EXPECT_EQ(draws_taken, 4);
        EXPECT_EQ(session_of(first).account_index, 4);
        EXPECT_EQ(session_of(second).account_index, 5);
        EXPECT_EQ(session_of(second).session_timeout, web_session_timeout);
        EXPECT_FALSE(web_session_open(6, third));
        EXPECT_STREQ(third, "");
        EXPECT_EQ(object_count(web_session_object_type), 2);
        web_session_ops = web_session_ops_default;
        cfg_files_close();
      },
      &output);
  EXPECT_NE(output.find("SOFTWARE: web_session.cpp-"), std::string::npos) << output;
  EXPECT_NE(output.find("Web: no random source for session ids"), std::string::npos) << output;
}

// Validating a page request's session, as a table of ids and of account levels by
// table types; a valid one renews the session's time-out.
TEST(WebSessions, ValidationTable) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_pool(root));
    set_account(0, "Admin", '0');
    set_account(1, "op1", '1');
    set_account(2, "op2", '2');
    web_account[3] = WEB_ACCOUNT_OBJECT_TAG{};
    char ids[4][WEB_SESSION_ID_SIZE];
    for (WORD a = 0; a < 4; ++a) ASSERT_TRUE(web_session_open(a, ids[a]));
    char upper[WEB_SESSION_ID_SIZE];
    for (int i = 0; i < 17; ++i) upper[i] = static_cast<char>(toupper(ids[0][i]));

    struct Form {
      std::string query;
      WORD table_type;
      WORD result;
    };
    std::vector<Form> forms = {
        {"_se=", 9, WEB_SESSION_REFUSED},
        {"x=1", 9, WEB_SESSION_REFUSED},
        {"_se=" + std::string(ids[0]).substr(0, 15), 9, WEB_SESSION_REFUSED},
        {"_se=" + std::string(ids[0]).substr(0, 15) + "g", 9, WEB_SESSION_REFUSED},
        {"_se=0123456789abcdef", 9, WEB_SESSION_UNKNOWN},
        {"_se=" + std::string(upper), 9, WEB_SESSION_UNKNOWN},
        {"_se=" + std::string(ids[3]), 9, WEB_SESSION_REFUSED},  // its account slot is empty
    };
    const WORD types[] = {1, 4, 8, 9};
    const char levels[] = {'0', '1', '2'};
    for (WORD a = 0; a < 3; ++a) {
      for (WORD type : types) {
        bool ok = true;
        if (type == 1) ok = levels[a] == '0';
        if (type >= 4 && type <= 8) ok = levels[a] != '2';
        forms.push_back({"_se=" + std::string(ids[a]), type, ok ? a : WEB_SESSION_REFUSED});
      }
    }
    web_session_timeout = 1234;
    for (const Form& f : forms) {
      std::vector<char> query(f.query.begin(), f.query.end());
      query.push_back('\0');
      short error = 0;
      FORM_VARIABLE* list = GetFormVariableList(query.data(), &error);
      WEB_ACCOUNT_OBJECT_TAG account{};
      account.level = 'z';
      char id[40] = {};
      const std::string before_id = f.query.size() > 4 ? f.query.substr(4) : "";
      const int64_t before = session_of(before_id.c_str()).session_timeout;
      EXPECT_EQ(web_check_session_valid(f.table_type, list, id, sizeof id, &account), f.result)
          << f.query << " type " << f.table_type;
      if (f.result < WEB_ACCOUNT_MAX) {
        EXPECT_STREQ(account.name, web_account[f.result].name);
        EXPECT_EQ(session_of(id).session_timeout, 1234);
      } else {
        EXPECT_EQ(account.level, '\0') << f.query;
        EXPECT_EQ(session_of(before_id.c_str()).session_timeout, before) << f.query;
      }
      web_free_request_param_list(list);
    }
    // A refused check leaves the time-out of a known session as it was.
    EXPECT_EQ(session_of(ids[2]).session_timeout, 1234);  // renewed by type 9
    EXPECT_EQ(session_of(ids[3]).session_timeout, 1800000);
    cfg_files_close();
  });
}

// Removing account 3's sessions, whatever their place in the pool, clears bit 3 of
// every Admin-level session's selection; with the lock-order check on and the account
// lock already held, as the NP remove handler calls it.
TEST(WebSessions, DeletingAnAccountsSessions) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_pool(root));
        set_account(0, "Admin", '0');
        set_account(1, "op1", '1');
        set_account(3, "op3", '2');
        set_account(4, "op4", '2');
        lock_level_error_detect = TRUE;
        const WORD owners[] = {3, 0, 3, 1, 4, 3, 0};
        std::vector<std::string> ids;
        for (WORD owner : owners) {
          char id[WEB_SESSION_ID_SIZE];
          ASSERT_TRUE(web_session_open(owner, id));
          ids.push_back(id);
        }
        for (size_t i : {1u, 3u, 6u}) {
          char name[8];
          snprintf(name, sizeof name, "op3");
          update_get_selected_user(ids[i].data(), name, '1');
          snprintf(name, sizeof name, "op4");
          update_get_selected_user(ids[i].data(), name, '1');
        }
        rws_lockw(&rws_user_account);
        EXPECT_EQ(web_delete_session(3), 1);
        rws_unlockw(&rws_user_account);
        lock_level_error_detect = FALSE;
        for (size_t i = 0; i < ids.size(); ++i) {
          const bool gone = owners[i] == 3;
          EXPECT_EQ(object_find(web_session_object_type, ids[i].c_str()) == 0xFFFF, gone) << i;
        }
        EXPECT_EQ(session_of(ids[1].c_str()).user[0], 0x10);  // Admin level: bit 3 cleared, bit 4 kept
        EXPECT_EQ(session_of(ids[6].c_str()).user[0], 0x10);
        EXPECT_EQ(session_of(ids[3].c_str()).user[0], 0x18);  // level '1': left as it was
        EXPECT_EQ(object_count(web_session_object_type), 4);
        cfg_files_close();
      },
      &output);
  EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
  EXPECT_EQ(output.find("locklvl"), std::string::npos) << output;
}

// Selection bits, the layout settings of a session's account and the time-out of every
// session.
TEST(WebSessions, SelectionLayoutAndTimeouts) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_pool(root));
    set_account(0, "Admin", '0');
    set_account(9, "op9", '1');
    char admin[WEB_SESSION_ID_SIZE], op[WEB_SESSION_ID_SIZE];
    ASSERT_TRUE(web_session_open(0, admin));
    ASSERT_TRUE(web_session_open(9, op));
    char op9[] = "op9", nobody[] = "nobody";
    char missing[] = "0000000000000000";
    struct Step {
      char* session;
      char* name;
      char value;
      char result;
      BYTE byte1;  // the admin session's selection byte 1 after the step
    };
    const Step steps[] = {
        {admin, op9, '9', '0', 0x00}, {admin, op9, '1', '0', 0x02}, {admin, op9, '9', '1', 0x02},
        {admin, nobody, '1', '0', 0x02}, {missing, op9, '9', '0', 0x02}, {admin, op9, '5', '0', 0x02},
        {admin, op9, '0', '0', 0x00}, {admin, op9, '9', '0', 0x00},
    };
    for (const Step& s : steps) {
      EXPECT_EQ(update_get_selected_user(s.session, s.name, s.value), s.result) << s.name << s.value;
      EXPECT_EQ(session_of(admin).user[1], s.byte1) << s.name << s.value;
    }
    BYTE row = 0;
    WORD index_char = 0;
    EXPECT_EQ(web_get_max_row_index_char(op, &row, &index_char), 0);
    EXPECT_EQ(row, 19);
    EXPECT_EQ(index_char, 109);
    EXPECT_EQ(web_get_max_row_index_char(missing, &row, &index_char), 0);
    EXPECT_EQ(row, 0);
    EXPECT_EQ(index_char, 0);
    WEB_ACCOUNT_OBJECT_TAG account{};
    EXPECT_EQ(web_get_account(op, &account), 9);
    EXPECT_STREQ(account.name, "op9");
    EXPECT_EQ(web_get_account(missing, &account), 0xFFFF);
    EXPECT_EQ(account.name[0], '\0');
    web_update_session_time_all(42);
    EXPECT_EQ(session_of(admin).session_timeout, 42);
    EXPECT_EQ(session_of(op).session_timeout, 42);
    WEB_SESSION_OBJECT_TAG changed = session_of(op);
    changed.account_index = 7;
    web_update_session(&changed);
    EXPECT_EQ(session_of(op).account_index, 7);
    EXPECT_TRUE(web_session_close(op));
    EXPECT_FALSE(web_session_close(op));
    web_update_session(&changed);  // gone: nothing is made again
    EXPECT_EQ(object_count(web_session_object_type), 1);
    cfg_files_close();
  });
}

}  // namespace QMX_UNITY_ID

namespace QMX_UNITY_ID {
namespace {
int64_t fake_now_ms = 0;
int64_t fake_now() { return fake_now_ms; }
// Users 2 (User) and 3 (Admin) may use their sessions; user 3's level can drop.
bool user3_admin = true;
BOOL two_users(WORD index, BOOL* admin) {
  if (admin) *admin = index == 3 && user3_admin;
  return index == 2 || index == 3;
}
}  // namespace

// The pool's bounds, the time-out and the live check: a user's ninth session ends its
// oldest; the pool refuses its 33rd with the reason; a session unused for its time-out
// ends, a touched one lives; a session of an Admin lowered to User ends; only exact
// 16-digit lower-case ids are ids.
TEST(WebSessions, BoundsTimeOutAndLiveCheck) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_pool(root));
        web_session_ops.now = fake_now;
        web_session_ops.user_state = two_users;
        web_session_timeout_set(1);
        char ids[9][WEB_SESSION_ID_SIZE];
        for (auto& id : ids) ASSERT_TRUE(web_session_open(2, id));
        EXPECT_EQ(web_session_count(), WEB_SESSION_PER_ACCOUNT);
        EXPECT_EQ(web_session_user(ids[0]), 0xFFFF);
        EXPECT_EQ(web_session_user(ids[8]), 2);
        // Users 4-6 count as live here only to fill the pool.
        web_session_ops.user_state = every_index_live;
        char id[WEB_SESSION_ID_SIZE];
        for (WORD a = 4; a < 7; ++a)
          for (int n = 0; n < WEB_SESSION_PER_ACCOUNT; ++n) ASSERT_TRUE(web_session_open(a, id));
        WEB_SESSION_REFUSAL why = WEB_SESSION_NOT_REFUSED;
        EXPECT_FALSE(web_session_open(7, id, &why));
        EXPECT_EQ(why, WEB_SESSION_POOL_FULL);
        EXPECT_EQ(web_session_count(), WEB_SESSION_POOL_MAX);
        web_session_ops.user_state = two_users;
        // The sessions of users 4-6 are not live with the two-user list: swept.
        EXPECT_EQ(web_session_sweep(), 24);
        char admin[WEB_SESSION_ID_SIZE];
        ASSERT_TRUE(web_session_open(3, admin));
        fake_now_ms += 50000;
        EXPECT_TRUE(web_session_touch(ids[8]));
        EXPECT_TRUE(web_session_touch(admin));
        fake_now_ms += 20000;  // ids[1..7] unused for 70 s, ids[8] and admin for 20 s
        EXPECT_EQ(web_session_sweep(), 7);
        EXPECT_EQ(web_session_user(ids[8]), 2);
        EXPECT_FALSE(web_session_touch(ids[1]));
        EXPECT_TRUE(web_session_touch(admin));
        user3_admin = false;
        EXPECT_EQ(web_session_user(admin), 0xFFFF);
        EXPECT_EQ(web_session_count(), 1);  // ids[8]
        const struct {
          const char* text;
          BOOL id;
        } forms[] = {{"0123456789abcdef", TRUE}, {"0123456789abcdefX", FALSE}, {"0123456789ABCDEF", FALSE},
                     {"0123456789abcde", FALSE}, {"", FALSE}, {"0123456789abcdeg", FALSE}};
        for (const auto& f : forms) EXPECT_EQ(web_session_is_id(f.text), f.id) << f.text;
        web_session_timeout_set(0);
        EXPECT_EQ(web_session_timeout, 1800000);
        cfg_files_close();
      },
      &output);
  EXPECT_NE(output.find("login refused, 32 sessions held"), std::string::npos) << output;
  EXPECT_NE(output.find("not used for its time-out"), std::string::npos) << output;
  EXPECT_EQ(output.find("FATAL"), std::string::npos) << output;
}

}  // namespace QMX_UNITY_ID
