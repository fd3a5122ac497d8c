// The web console's user list: the login check, user definitions as one table, the
// stored "~UDef" records byte for byte and their reload through the "PI" handler, the
// records sent to a partner unit and the private records of the other kinds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "net/vidiru.h"
#include "net/vidiru_conn.h"
#include "net/vidiru_update.h"
#include "web/wapi_private.h"
#include "web/wapi_user.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

std::string out_of(const std::function<void()>& body) { return qmxtest::captured_stdout(body); }

std::string padded_pi(const std::string& body) {
  std::string t = body;
  t.resize(message_type[WAPI_MTYPE_PI].message_length, '\0');
  return t;
}

// Applies a "~WEBCONSOLE" record through the "PI" handler as the configuration path
// hands it over: the body with its 64 info bytes, in a cleared buffer.
void apply_pi(const std::string& body, WORD source) {
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buffer, body.data(), body.size());
  size_t names = 0, at = 0;
  while (names < 3 && at < body.size()) {
    if (body[at] == '\0') ++names;
    ++at;
  }
  WORD used = 0;
  webconsole_info_store(buffer, &used, static_cast<WORD>(at + WAPI_PI_INFO_SIZE), source, 255);
}

std::vector<std::string>& sent() {
  static std::vector<std::string> s;
  return s;
}
COMERR recording_tx(BYTE, const char* message, WORD length, DWORD timeout, BOOL, int) {
  sent().push_back(std::string(message, length) + "|" + std::to_string(timeout));
  return 0;
}

// This unit as unit 1 at 10.0.0.5 on the unit network, with its partner (unit 1 too)
// at 10.0.0.6; the partner's node.
WORD partner_node() {
  TCPIP_installed = TRUE;
  exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
  vidiru_init();
  vidiru_local_node_assign(1, 0x0A000005);
  _vidiru_node_assign(1, 0x0A000006, 0, __FILE__, __LINE__);
  return vidiru_node_find(0x0A000006);
}

// The messages waiting in a node's DI-message queue, oldest first.
std::vector<std::string> dimsg_queued(WORD node) {
  std::vector<std::string> out;
  char buffer[400];
  for (WORD n; (n = vidiru_dimsg_update_execute(node, buffer, sizeof buffer)) != 0;) out.emplace_back(buffer, n);
  return out;
}

std::string user_name(WORD index) {
  char name[24] = {};
  wapi_user_name_retrieve(index, name, sizeof name);
  return name;
}

}  // namespace

// With no user defined only the built-in Admin user logs in, with index 0.
TEST(WebUsers, LoginWithAnEmptyList) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    struct Case {
      const char* name;
      const char* password;
      int index;
      const char* report;
    };
    const Case cases[] = {
        {"vobre", "vobre", 0, nullptr},
        {"vobre", "x", -1, "WARNING: wapi_user.cpp-"},
        {"vobre", "VOBRE", -1, "Unknown user (1)"},
        {"bob", "vobre", -1, "Unknown user (2)"},
        {"VOBRE", "vobre", -1, "Unknown user (2)"},
    };
    for (const Case& c : cases) {
      int index = 99;
      const std::string out = out_of([&] { index = wapi_loginuser_index_retrieve(c.name, c.password); });
      EXPECT_EQ(index, c.index) << c.name << "/" << c.password;
      if (c.report) {
        EXPECT_NE(out.find(c.report), std::string::npos) << out;
      } else {
        EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
      }
    }
    EXPECT_NE(out_of([] { wapi_loginuser_index_retrieve("vobre", "x"); }).find("Unknown user (1)"), std::string::npos);
    // Its look-up gives the index its login used and makes no user.
    EXPECT_EQ(wapi_user_index_retrieve("VOBRE", __LINE__), 0);
    EXPECT_EQ(object_count(wapi_user_list), 0);
    EXPECT_EQ(wapi_user_index_available(), 2);
    cfg_files_close();
  });
}

// User definitions through "UD" records as one table.
TEST(WebUsers, DefinitionsTable) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    const WORD partner = partner_node();
    struct Step {
      std::string user;
      std::string index;
      std::string privilege;
      WORD held;           // the index the user holds afterwards (0xFFFF: no user)
      const char* report;  // expected in the output, or null for none at WARNING or above
    };
    const std::vector<Step> steps = {
        {"u1", "0000", "User", 2, nullptr},
        {"u2", "0000", "User", 3, nullptr},
        {"boss", "0005", "admin", 5, nullptr},
        {"rival", "0005", "User", 0, "User Index Confict!"},
        {"wide", "000A", "User", 0xFFFF, "user index out of range"},
        {"rival", "0005", "User", 0, "User Index Confict!"},  // left without an index: 5 stays boss's
        {"rival", "0006", "User", 6, nullptr},
        {"u1", "0003", "User", 2, "User Index Confict!"},  // asks another's index: keeps its own
        {"guest", "0000", "Guest", 4, nullptr},
        {"u6", "0000", "User", 7, nullptr},
        {"u7", "0000", "User", 8, nullptr},  // the seventh unit-chosen index: none left
        {"u1", "0000", "User", 2, nullptr},
    };
    for (const Step& s : steps) {
      WORD consumed = 0;
      const std::string out = out_of([&] { consumed = define_user(s.user, s.index, "pw-" + s.user, s.privilege); });
      EXPECT_EQ(consumed, ud_record(s.user, s.index, "pw-" + s.user, s.privilege).size() - 1) << s.user;
      EXPECT_EQ(user_index(s.user), s.held) << s.user << " " << s.index;
      if (s.report) {
        EXPECT_NE(out.find(s.report), std::string::npos) << s.user << out;
      } else {
        EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << s.user << out;
      }
    }
    EXPECT_EQ(user_name(2), "u1");
    EXPECT_EQ(user_name(5), "boss");
    EXPECT_EQ(user_name(6), "rival");
    EXPECT_EQ(user_name(1), "");
    EXPECT_EQ(user_name(8), "");  // index 8 names no slot
    EXPECT_EQ(user_name(0xFFFF), "");
    // Logins against the list: the privilege in any case, a stored but unknown privilege
    // never logs in, and the built-in Admin user is gone.
    EXPECT_EQ(wapi_loginuser_index_retrieve("boss", "pw-boss"), 5);
    EXPECT_TRUE(wapi_user_privilege("boss"));
    EXPECT_FALSE(wapi_user_privilege("u1"));
    EXPECT_TRUE(wapi_user_validate("u1", FALSE));
    EXPECT_FALSE(wapi_user_validate("u1", TRUE));
    EXPECT_EQ(wapi_loginuser_index_retrieve("u1", "pw-u1"), 2);
    EXPECT_EQ(wapi_loginuser_index_retrieve("guest", "pw-guest"), -1);
    define_user(std::string(23, 'L'), "0000", "long");
    EXPECT_EQ(wapi_loginuser_index_retrieve(std::string(23, 'L').c_str(), "long"), 8);
    EXPECT_EQ(wapi_loginuser_index_retrieve(std::string(24, 'L').c_str(), "long"), -1);
    EXPECT_NE(out_of([] { EXPECT_EQ(wapi_loginuser_index_retrieve("u1", "pw"), -1); }).find("Wrong Password "),
              std::string::npos);
    const WORD users = object_count(wapi_user_list);
    std::string out = out_of([] { EXPECT_EQ(wapi_loginuser_index_retrieve("vobre", "vobre"), -1); });
    EXPECT_NE(out.find("Unknown user "), std::string::npos) << out;
    // With users defined a look-up of the built-in Admin user creates nothing.
    out = out_of([] { EXPECT_EQ(wapi_user_index_retrieve("vobre", 1234), 0); });
    EXPECT_NE(out.find("WARNING: wapi_user.cpp-1234 Unknown user "), std::string::npos) << out;
    EXPECT_EQ(object_count(wapi_user_list), users);
    EXPECT_EQ(wapi_user_index_retrieve("boss", __LINE__), 5);
    // Every definition asked for the partner's user list to be refreshed.
    EXPECT_EQ(vidiru_node[partner].cfg_refresh_state, CFGRQ_REQ);
    cfg_files_close();
  });
}

// The index slots' own operations.
TEST(WebUsers, IndexSlots) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        EXPECT_EQ(wapi_user_index_bitmap, 0x03);
        EXPECT_FALSE(wapi_user_index_add(0));
        EXPECT_FALSE(wapi_user_index_add(8));
        EXPECT_FALSE(wapi_user_index_add(1));
        EXPECT_TRUE(wapi_user_index_add(4));
        EXPECT_EQ(wapi_user_index_bitmap, 0x13);
        EXPECT_EQ(wapi_user_index_available(), 2);
        OBJIDX object = 0xFFFF;
        WORD index = 0;
        EXPECT_TRUE(wapi_user_index_create("made", "pass", "Admin", &object, &index));
        EXPECT_EQ(index, 2);
        EXPECT_TRUE(wapi_user_privilege2(object));
        EXPECT_FALSE(wapi_user_index_create("made", "other", "User", nullptr, nullptr));
        wapi_user_index_delete(4);
        EXPECT_EQ(wapi_user_index_bitmap, 0x07);
        wapi_user_index_delete(0);
        EXPECT_EQ(wapi_user_index_bitmap, 0x07);
        cfg_files_close();
      },
      &output);
  for (const char* report : {"WARNING: wapi_user.cpp-", "Null user index", "User index out of range", "user index in use",
                             "new user created"})
    EXPECT_NE(output.find(report), std::string::npos) << report << output;
}

// The stored record of a definition, byte for byte, the echo to the client and the
// canonical record the "PI" handler rebuilds from.
TEST(WebUsers, RecordsByteForByte) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    EXPECT_FALSE(wapi_vidiru_user_update2(3));  // nothing stored yet
    wapi_tx_fnc = recording_tx;
    define_user("op1", "0000", "pw");
    EXPECT_EQ(stores(), 1);
    const std::string body = std::string("~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op1" + '\0' + "0002pw" + '\0' +
                             "User" + '\0';
    EXPECT_EQ(stored(WAPI_MTYPE_PI, pi_key("op1")), padded_pi(body));
    ASSERT_EQ(sent().size(), 1u);
    // The echo is the stored record without its password.
    const std::string shown = std::string("~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op1" + '\0' + "0002" + '\0' +
                              "User" + '\0';
    EXPECT_EQ(sent()[0], std::string("WE") + '\0' + "00" + '\0' + "UDop1" + '\0' + "PI" + shown + '\x03' + "|250");
    char buffer[200] = {};
    const OBJIDX op1 = object_find(wapi_user_list, "op1");
    EXPECT_EQ(wapi_user_console_message_write(buffer, sizeof buffer, op1), body.size());
    EXPECT_EQ(std::string(buffer, body.size()), body);
    EXPECT_EQ(wapi_user_console_message_write(buffer, 10, op1), 0);
    EXPECT_EQ(wapi_user_console_message_write(buffer, sizeof buffer, 0xFFFF), 0);
    // The private record of the user keeps the same info.
    WAPI_PRIVATE_INFO_STRUCT pi{};
    ASSERT_NE(object_find2(wapi_private_info_object, "~WEBCONSOLE~UDefop1", &pi), 0xFFFF);
    EXPECT_EQ(std::string(pi.info, 12), std::string("0002pw") + '\0' + "User" + '\0');

    // A partner unit gets every stored "~UDef" record framed "PI" ... ETX.
    define_user("op2", "0006", "secret", "Admin");
    stores();
    const WORD partner = partner_node();
    EXPECT_TRUE(wapi_vidiru_user_update2(partner));
    const std::vector<std::string> queued = dimsg_queued(partner);
    ASSERT_EQ(queued.size(), 2u);
    const std::string op2 = std::string("PI~WEBCONSOLE") + '\0' + "~UDef" + '\0' + "op2" + '\0' + "0006secret" + '\0' +
                            "Admin" + '\0' + '\x03';
    EXPECT_TRUE((queued[0] == "PI" + body + '\x03' && queued[1] == op2) ||
                (queued[1] == "PI" + body + '\x03' && queued[0] == op2))
        << queued[0] << "|" << queued[1];
    cfg_file_startup = TRUE;
    EXPECT_FALSE(wapi_vidiru_user_update2(partner));
    cfg_file_startup = FALSE;
    wapi_tx_fnc = nullptr;
    cfg_files_close();
  });
}

// Stored definitions rebuild the same users when a second process loads the record
// files; a record from the console whose index is taken gets the lowest free one and
// is stored again with it.
TEST(WebUsers, StoredDefinitionsReloadThroughThePiHandler) {
  qmxtest::TempDir dir;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        define_user("op1", "0000", "one");
        define_user("op2", "0000", "two");
        define_user("boss", "0005", "three", "Admin");
        stores();
        cfg_files_close();
      },
      nullptr, dir.path());
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        EXPECT_EQ(user_index("op1"), 2);
        EXPECT_EQ(user_index("op2"), 3);
        EXPECT_EQ(user_index("boss"), 5);
        EXPECT_EQ(user_name(5), "boss");
        EXPECT_EQ(wapi_loginuser_index_retrieve("boss", "three"), 5);
        EXPECT_EQ(stores(), 0);  // loaded records are not stored again
        // From the console: the index asked for is taken, the lowest free one is given.
        apply_pi(udef_body("late", "0002", "pw", "User"), 2);
        EXPECT_EQ(user_index("late"), 4);
        EXPECT_EQ(stores(), 1);
        EXPECT_EQ(stored(WAPI_MTYPE_PI, pi_key("late")), padded_pi(udef_body("late", "0004", "pw", "User")));
        // A known user with a free index asked for moves to it.
        apply_pi(udef_body("op2", "0007", "two", "User"), 2);
        EXPECT_EQ(user_index("op2"), 7);
        EXPECT_EQ(user_name(7), "op2");
        EXPECT_EQ(user_name(3), "");
        stores();
        cfg_files_close();
      },
      nullptr, dir.path());
}

// Private records of the other kinds: kept whole up to the longest valid one, refused
// with a report when they do not fit, never read past their end.
TEST(WebUsers, PrivateRecordsKeepTheirOwnBytes) {
  std::string output;
  in_child(
      [](const std::string& root) {
        ASSERT_TRUE(start_web_store(root));
        const std::string editor(23, 'e'), column(23, 'c'), bitmaps(30, 'a');
        const std::string longest =
            std::string("PI~WEBCONSOLE") + '\0' + "~PColn" + '\0' + "rec" + '\0' + '\x04' + editor + '\0' + column +
            '\0' + "0f" + bitmaps + std::string(30, 'b');
        std::vector<char> exact(longest.begin(), longest.end());
        const OBJIDX kept = wapi_private_info_update(exact.data(), static_cast<WORD>(exact.size()));
        ASSERT_NE(kept, 0xFFFF);
        WAPI_PRIVATE_INFO_STRUCT pi{};
        object_read(wapi_private_info_object, kept, &pi, 0, FALSE);
        EXPECT_STREQ(pi.device_name, "~PColn");
        EXPECT_STREQ(pi.record_name, "rec");
        EXPECT_EQ(std::string(pi.info, WAPI_PRIVATE_INFO_SIZE), longest.substr(longest.size() - 111));
        const std::vector<std::string> refused = {
            longest.substr(0, longest.size() - 1),                                  // a bitmap cut short
            std::string("PI~WEBCONSOLE") + '\0' + "~PEdit" + '\0' + "r" + '\0' + '\x04' + "10" + std::string(64, 'x'),
            std::string("PI~WEBCONSOLE") + '\0' + "~PColn" + '\0' + "r" + '\0' + '\x04' + "ed",  // no NUL
            std::string("PI~WEBCONSOLE") + '\0' + "~TlyN" + '\0' + std::string(24, 'r') + '\0' + "name" + '\0',
            std::string("PI~WEBCONSOLE") + '\0' + "~TlyN",
        };
        for (const std::string& r : refused) {
          std::vector<char> copy(r.begin(), r.end());
          EXPECT_EQ(wapi_private_info_update(copy.data(), static_cast<WORD>(copy.size())), 0xFFFF) << r;
        }
        const std::string edit =
            std::string("PI~WEBCONSOLE") + '\0' + "~PEdit" + '\0' + "ed1" + '\0' + '\x04' + "02" + "xyzwabcd";
        std::vector<char> copy(edit.begin(), edit.end());
        const OBJIDX e = wapi_private_info_update(copy.data(), static_cast<WORD>(copy.size()));
        ASSERT_NE(e, 0xFFFF);
        object_read(wapi_private_info_object, e, &pi, 0, FALSE);
        EXPECT_EQ(std::string(pi.info, 12), std::string("\x04") + "02xyzwabcd" + '\0');
        // Other device names of the web console are kept as private records, no user.
        char info[WAPI_PI_INFO_SIZE] = "Studio A";
        EXPECT_EQ(wapi_user_definition_retrieve("~TlyN", "03", info), 0xFFFF);
        EXPECT_NE(object_find(wapi_private_info_object, "~WEBCONSOLE~TlyN03"), 0xFFFF);
        // A "~UDef" info without the terminators of its fields makes no user.
        char unterminated[WAPI_PI_INFO_SIZE];
        memset(unterminated, 'z', sizeof unterminated);
        EXPECT_EQ(wapi_user_definition_retrieve("~UDef", "zed", unterminated), 0xFFFF);
        EXPECT_EQ(user_index("zed"), 0xFFFF);
        cfg_files_close();
      },
      &output);
  EXPECT_GE(qmxtest::count_of(output, "private record does not fit"), 6u) << output;
}

// A debug dump prints no frame or message that holds a web user's or account's record:
// the debug screen mirrors the output to every client, a User's too.
TEST(WebUsers, DumpsLeaveOutTextsThatHoldAPassword) {
  const std::string N(1, '\0');
  const struct {
    const char* what;
    std::string text;
    bool secret;
  } cases[] = {
      {"a UD definition", "WE" + N + "00" + N + "UDboss" + N + "PI~WEBCONSOLE" + N + "~UDef" + N + "op1" + N +
                              "0002" + N + "pw1" + N + "User" + N + "\x03", true},
      {"a CM of a web account", "WE" + N + "00" + N + "CMboss" + N + "NPuser_3" + N + "op1" + N + "pw1" + N, true},
      {"a CM of a router", "WE" + N + "00" + N + "CMboss" + N + "DR1000001" + N + "VH" + N, false},
      {"a status request", "WE" + N + "00" + N + "QRop1" + N + "SR" + N + "\x03", false},
      {"an empty text", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wapi_text_carries_password(c.text.data(), c.text.size()) != FALSE, c.secret) << c.what;
  EXPECT_FALSE(wapi_text_carries_password(nullptr, 4));
}

// The password of a web account or a web user's record left out of what web clients
// get, every other byte kept; a record whose fields run past its end keeps its letters.
TEST(WebUsers, PasswordsLeftOutOfRecordsForWebClients) {
  const std::string N(1, '\0');
  const std::string udef = "PI~WEBCONSOLE" + N + "~UDef" + N + "op1" + N;
  const std::string np = "NPuser_1" + N + "op1" + N;
  const std::string tail = "1" + N + "222222" + N + "222222" + N + "111111" + N + std::string(18, '\xff') + "\x06\x06" +
                           N;
  struct Case {
    const char* what;
    WORD mtype;
    std::string record;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"web user", WAPI_MTYPE_PI, udef + "0002secret" + N + "User" + N + "\x03", udef + "0002" + N + "User" + N + "\x03"},
      {"web user, kind in lower case, padding kept", WAPI_MTYPE_PI,
       "PI~WEBCONSOLE" + N + "~udef" + N + "op1" + N + "0002pw" + N + "Admin" + N + N + N,
       "PI~WEBCONSOLE" + N + "~udef" + N + "op1" + N + "0002" + N + "Admin" + N + N + N},
      {"web user listed without one already", WAPI_MTYPE_PI, udef + "0002" + N + "User" + N, udef + "0002" + N + "User" + N},
      {"web user cut in its password", WAPI_MTYPE_PI, udef + "0002secr", "PI"},
      {"web user cut in its index", WAPI_MTYPE_PI, udef + "00", "PI"},
      {"web user cut in its name", WAPI_MTYPE_PI, "PI~WEBCONSOLE" + N + "~UDef" + N + "op", "PI"},
      {"editor permission", WAPI_MTYPE_PI, "PI~WEBCONSOLE" + N + "~PEdit" + N + "op1" + N + "\x04" + "01a5c3",
       "PI~WEBCONSOLE" + N + "~PEdit" + N + "op1" + N + "\x04" + "01a5c3"},
      {"web account", 37, np + "secret" + N + tail, np + N + tail},
      {"web account of 20-character password", 37, np + std::string(20, 'p') + N + tail, np + N + tail},
      {"web account cut in its password", 37, np + "secr", "NP"},
      {"web account cut in its key", 37, "NPuser_1", "NP"},
      {"another type", 10, "SDsecret" + N, "SDsecret" + N},
      {"letters alone", 37, "NP", "NP"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.record.begin(), c.record.end());
    const WORD n = wapi_record_password_blank(c.mtype, buffer.data(), static_cast<WORD>(buffer.size()));
    EXPECT_EQ(std::string(buffer.data(), n), c.shown) << c.what;
  }
}

// A listed user's record (its password field empty) sent back through the "PI" handler,
// as an Admin's "CM" does, changes the privilege and keeps the password; a new user's
// record takes the password it carries.
TEST(WebUsers, AListedRecordSentBackKeepsThePassword) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    define_user("op1", "0000", "pw1");
    stores();
    apply_pi(udef_body("op1", "0002", "", "Admin"), 13);
    EXPECT_EQ(stores(), 1);
    EXPECT_TRUE(wapi_user_privilege("op1"));
    EXPECT_EQ(wapi_loginuser_index_retrieve("op1", "pw1"), 2);
    EXPECT_EQ(wapi_loginuser_index_retrieve("op1", ""), -1);
    EXPECT_EQ(stored(WAPI_MTYPE_PI, pi_key("op1")), padded_pi(udef_body("op1", "0002", "pw1", "Admin")));
    apply_pi(udef_body("op1", "0002", "pw9", "Admin"), 13);
    EXPECT_EQ(wapi_loginuser_index_retrieve("op1", "pw9"), 2);
    stores();
    cfg_files_close();
  });
}

}  // namespace QMX_UNITY_ID
