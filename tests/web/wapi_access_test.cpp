// Who runs a web console command: each command runs for the account of its client's
// session, whatever user name it carries; a User's changes are refused with the NT
// reply to that client alone (and a WARNING), nothing applied, echoed or passed on,
// while the read-only commands and an Admin's changes run; a CM of a record an Admin
// allowed the user runs; a CM the unit did not take is answered with NT and its
// reason. Each case runs in a child of its own on a fresh unit root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/cfg_keys.h"
#include "config/msg_name.h"
#include "net/extport_cfgreq.h"
#include "platform/fileuser.h"
#include "platform/report.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_perm.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string EOT(1, '\x04');
const std::string WE = "WE" + NUL + "00" + NUL;
constexpr WORD kDR = 0, kSN = 3, kSD = 10;
constexpr BYTE kAdminSlot = 0, kUserSlot = 1, kListedAdminSlot = 2;

// What the handlers applied and what was passed on to the unit network.
std::vector<std::string>& applied() {
  static std::vector<std::string> a;
  return a;
}
std::vector<std::string>& shared() {
  static std::vector<std::string> s;
  return s;
}
void record_cfg_share(const char* message, WORD length, WORD, QMXM_CREATE_FN) {
  shared().emplace_back(message, length);
}
void record_msg_share(const char* message, WORD length, BOOL, int) { shared().emplace_back(message, length); }

// The body up to its NUL (included).
WORD body_length(const char* body, WORD available) {
  const void* nul = memchr(body, '\0', available);
  return nul ? static_cast<WORD>(static_cast<const char*>(nul) - body + 1) : 0;
}
// "DR": applies every body.
BOOL apply_dr(char* body, WORD* used, WORD available, WORD, WORD) {
  *used = body_length(body, available);
  applied().emplace_back(body, *used);
  return TRUE;
}
// "SD": refuses a body that does not start with "OK", saying why.
BOOL check_sd(char* body, WORD* used, WORD available, WORD, WORD) {
  *used = body_length(body, available);
  if (*used < 2 || body[0] != 'O' || body[1] != 'K') {
    REPORT_ERROR(RPT_WARNING, "status device type not known ");
    return FALSE;
  }
  applied().emplace_back(body, *used);
  return TRUE;
}
// "SN": refuses everything without a word.
BOOL refuse_sn(char* body, WORD* used, WORD available, WORD, WORD) {
  *used = body_length(body, available);
  return FALSE;
}

const QMXM_STRING* access_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  memcpy(rows, web_message_table(), sizeof rows);
  rows[kDR].fnc = apply_dr;
  rows[kSD].fnc = check_sd;
  rows[kSN].fnc = refuse_sn;
  return rows;
}

// A DR record body: address, ports and its name.
std::string dr(const std::string& name) {
  return std::string("10") + "7F000001" + "00000000" + "44" + "004" + "004" + name + NUL;
}

// The NT reply as the client gets it.
std::string nt(const std::string& user, const std::string& command, const std::string& mnemonic,
               const std::string& reason) {
  return WE + "NT" + user + NUL + command + NUL + mnemonic + NUL + reason + NUL + ETX;
}

// The store and the web console: slot 0 a client of the built-in Admin, slot 1 one of
// op1 (privilege "User"), slot 2 one of boss (privilege "Admin").
WORD op1_index = 0;
bool start(const std::string& root) {
  if (!start_web_store(root)) return false;
  fileuser_permission_path_update();
  wapi_record_permission_directory_setup();
  cfg_message_table_set(access_table(), CFG_MTYPE_COUNT);
  ExtPortInit();
  if (define_user("op1", "0000", "pw") == 0 || define_user("boss", "0000", "pw", "Admin") == 0) return false;
  op1_index = wapi_user_index_retrieve("op1", __LINE__);
  if (op1_index == 0) return false;
  wapi_install(recording_send);
  if (open_console_slot(kAdminSlot, 0, "vobre").empty()) return false;
  if (open_console_slot(kUserSlot, op1_index, "op1").empty()) return false;
  if (open_console_slot(kListedAdminSlot, wapi_user_index_retrieve("boss", __LINE__), "boss").empty()) return false;
  websocket_taskno = 1;
  WebsocketClientCount = 3;
  wapi_cfg_share = record_cfg_share;
  wapi_msg_share = record_msg_share;
  drain();
  return true;
}

void clear() {
  applied().clear();
  shared().clear();
  sent_to_clients().clear();
  ring_records(0);
}

// A command at the start of exactly its own bytes, from a slot; the bytes consumed.
WORD dispatch(BYTE slot, const std::string& command) {
  std::vector<BYTE> bytes(command.begin(), command.end());
  return wapi_event_receive(slot, bytes.data(), static_cast<int>(bytes.size()), FALSE);
}

// The stored record of a DR name, and its index in the store's key table.
WORD store_dr(const std::string& name) {
  const std::string body = dr(name);
  _cfg_store(kDR, body.data(), static_cast<WORD>(body.size()), CFG_SRC_CONSOLE, __FILE__, __LINE__);
  drain();
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buffer, body.data(), body.size());
  char key[CFG_KEY_BUFFER_SIZE] = {};
  CfgLock keys(&cfg_hash_rws);
  return cfgsave_key_search(kDR, buffer, key, nullptr);
}

std::vector<std::string> messages_to(BYTE slot) {
  std::vector<std::string> m;
  for (const Sent& s : sent_to_clients())
    if (s.slot == slot) m.push_back(s.message);
  return m;
}

}  // namespace

// A User's CM is refused whatever user name it carries: the NT reply to its client
// alone, a WARNING, nothing applied, echoed or shared, the message consumed up to its
// ETX. The same CM of an Admin (built-in or listed) is applied, echoed and shared.
TEST(WebAccess, UsersChangesAreRefusedAdminsRun) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string refusal = "user op1 (User) may not change DR records";
    for (const char* claimed : {"op1", "vobre", "boss"}) {
      SCOPED_TRACE(claimed);
      clear();
      const std::string command = "CM" + std::string(claimed) + NUL + "DR" + dr("HUB1");
      std::string out = qmxtest::captured_stdout([&] {
        EXPECT_EQ(dispatch(kUserSlot, command + ETX + "WE"), command.size());
      });
      EXPECT_TRUE(applied().empty());
      EXPECT_TRUE(shared().empty());
      EXPECT_TRUE(ring_records(0).empty());
      ASSERT_EQ(sent_to_clients().size(), 1u);
      EXPECT_EQ(sent_to_clients()[0].slot, kUserSlot);
      EXPECT_EQ(sent_to_clients()[0].message, nt("op1", "CM", "DR", refusal));
      EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
      EXPECT_NE(out.find("Web console refused CM [DR] from op1: " + refusal), std::string::npos) << out;
    }
    for (const auto& [slot, session_user] : {std::pair<BYTE, std::string>{kAdminSlot, "vobre"},
                                             std::pair<BYTE, std::string>{kListedAdminSlot, "boss"}}) {
      SCOPED_TRACE(slot);
      clear();
      const std::string command = "CMop1" + NUL + "DR" + dr("HUB1");
      EXPECT_EQ(dispatch(slot, command + ETX), command.size());
      EXPECT_EQ(applied(), std::vector<std::string>{dr("HUB1")});
      EXPECT_EQ(shared(), std::vector<std::string>{"DR" + dr("HUB1")});
      // The echo names the session's user, not the name the command carried.
      EXPECT_EQ(ring_records(0), std::vector<std::string>{WE + "CM" + session_user + NUL + "DR" + dr("HUB1") + ETX});
      EXPECT_TRUE(sent_to_clients().empty());
    }
  });
}

// A User's CM of a record runs when an Admin allowed the user that record (the Admin
// database, under any record type name); a refusal under any record type name wins; the
// user's own database grants nothing; another record and a record not stored stay
// refused.
TEST(WebAccess, RecordPermissionsAllowAUsersChange) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const WORD hub1 = store_dr("HUB1"), hub2 = store_dr("HUB2");
    ASSERT_NE(hub1, 0xFFFF);
    ASSERT_NE(hub2, 0xFFFF);
    ASSERT_NE(hub1, hub2);
    const auto runs = [](const std::string& name) {
      clear();
      const std::string command = "CMop1" + NUL + "DR" + dr(name);
      EXPECT_EQ(dispatch(kUserSlot, command + ETX), command.size());
      return !applied().empty() && messages_to(kUserSlot).empty() && ring_records(0).size() == 1;
    };
    EXPECT_FALSE(runs("HUB1"));
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1_index, "Routers", kDR, hub1, TRUE, TRUE));
    EXPECT_TRUE(runs("HUB1"));
    EXPECT_EQ(applied(), std::vector<std::string>{dr("HUB1")});
    EXPECT_FALSE(runs("HUB2"));
    EXPECT_EQ(messages_to(kUserSlot),
              std::vector<std::string>{nt("op1", "CM", "DR", "user op1 (User) may not change DR records")});
    EXPECT_FALSE(runs("HUB9"));  // not stored
    // The user's own database: no grant.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1_index, "Routers", kDR, hub2, FALSE, TRUE));
    EXPECT_FALSE(runs("HUB2"));
    // Refused under another record type name: refused.
    ASSERT_TRUE(wapi_record_permssion_database_write_record(op1_index, "Panels", kDR, hub1, TRUE, FALSE));
    EXPECT_FALSE(runs("HUB1"));
    // Another user's permission is not op1's.
    const WORD boss = wapi_user_index_retrieve("boss", __LINE__);
    ASSERT_TRUE(wapi_record_permssion_database_write_record(boss, "Routers", kDR, hub2, TRUE, TRUE));
    EXPECT_FALSE(runs("HUB2"));
  });
}

// Record permissions kept in a stored file (an Admin's save before a restart) allow
// the change as well: the user's stored files are read when a change asks.
TEST(WebAccess, StoredRecordPermissionsAllowAUsersChange) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const WORD hub1 = store_dr("HUB1"), hub2 = store_dr("HUB2");
    ASSERT_NE(hub1, 0xFFFF);
    char path[200];
    ASSERT_NE(wapi_record_permission_file_path_and_name(path, sizeof path, op1_index, "Studio", kDR, TRUE, TRUE, FALSE),
              0);
    // HUB1 permitted, HUB2 refused: the value bits, then the mask bits, from the lower.
    const WORD first = hub1 < hub2 ? hub1 : hub2;
    const WORD count = static_cast<WORD>((hub1 < hub2 ? hub2 : hub1) - first + 1);
    const size_t area = (count + 7) / 8;
    std::vector<BYTE> image(2 * area, 0);
    const auto set = [&](size_t at, WORD record) {
      BYTE& b = image[at + (record - first) / 8];
      b = static_cast<BYTE>(b | (1u << ((record - first) % 8)));
    };
    set(0, hub1);
    set(area, hub1);
    set(area, hub2);
    ASSERT_TRUE(wapi_record_permission_file_write_execute2(path, first, count, image.data()));
    for (const auto& [name, taken] : {std::pair<const char*, bool>{"HUB1", true}, {"HUB2", false}}) {
      SCOPED_TRACE(name);
      clear();
      const std::string command = "CMop1" + NUL + "DR" + dr(name);
      EXPECT_EQ(dispatch(kUserSlot, command + ETX), command.size());
      EXPECT_EQ(applied().size(), taken ? 1u : 0u);
      EXPECT_EQ(messages_to(kUserSlot).size(), taken ? 0u : 1u);
    }
  });
}

// The other changes of a User are refused, each consumed as it would have been, with
// its own reason; nothing of them is done. The read-only commands run for the User.
TEST(WebAccess, UsersOtherChangesAreRefusedReadsRun) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string sys = fileuser_system_path;
    const std::string pi = "PI~WEBCONSOLE" + NUL;
    struct Case {
      const char* what;
      std::string command;
      std::string mnemonic, reason;
    };
    const Case refused[] = {
        {"UD", "UDvobre" + NUL + pi + "~UDef" + NUL + "op9" + NUL + "0000pw" + NUL + "Admin" + NUL + ETX, "PI",
         "define users"},
        {"PE", "PEop1" + NUL + pi + "~PEdit" + NUL + "ed" + NUL + EOT + "01a5c3" + ETX, "PI",
         "change editor permissions"},
        {"PC", "PCop1" + NUL + pi + "~PColn" + NUL + "r" + NUL + EOT + "ed" + NUL + "c" + NUL + "01a5c3" + ETX, "PI",
         "change column permissions"},
        {"TN", "TNop1" + NUL + pi + "~TlyN" + NUL + "1" + NUL + "Studio" + ETX, "PI", "name tally areas"},
        {"PR save", "PRop1" + NUL + "op1" + NUL + "Routers" + NUL + "DR" + NUL + "01" + "001" + "HUB1" + EOT, "DR",
         "change record permissions"},
        {"FT write", "FTop1" + NUL + "00" + "W" + "001" + "010" + "/NEW.TXT" + NUL + "text" + ETX, "", "write files"},
        {"FT remove", "FTop1" + NUL + "08" + "Q" + "000" + "200" + "/T.TXT" + NUL + ETX, "",
         "remove or replace files"},
        {"FT commit", "FTop1" + NUL + "04" + "Q" + "000" + "200" + "/T.TXT" + NUL + ETX, "",
         "remove or replace files"},
        // Regression: the start of an upload empties the target, and a User's went through.
        {"FT upload start", "FTop1" + NUL + "01" + "Q" + "001" + "200" + "/T.TXT" + NUL + ETX, "",
         "remove or replace files"},
        {"web keys", "DBCop1" + NUL + "04" + "141" + ETX, "", "type on the unit's console"},
    };
    FILE* f = fopen((sys + "/T.TXT").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("kept", f);
    fclose(f);
    mkdir((sys + "/qmxweb").c_str(), 0755);
    FILE* js = fopen((sys + "/qmxweb/T.js").c_str(), "w");
    ASSERT_NE(js, nullptr);
    fputs("kept", js);
    fclose(js);
    for (const Case& c : refused) {
      SCOPED_TRACE(c.what);
      clear();
      const std::string letters = c.command.substr(0, c.command.compare(0, 3, "DBC") == 0 ? 3 : 2);
      const WORD n = dispatch(kUserSlot, c.command);
      // "PR" leaves nothing after its last name; the PI records and "FT" end with ETX.
      EXPECT_EQ(n, c.command.size());
      EXPECT_EQ(messages_to(kUserSlot),
                std::vector<std::string>{nt("op1", letters, c.mnemonic, "user op1 (User) may not " + c.reason)});
      EXPECT_TRUE(ring_records(0).empty());
      EXPECT_TRUE(shared().empty());
    }
    struct stat st;
    EXPECT_NE(stat((sys + "/NEW.TXT.op1").c_str(), &st), 0);
    EXPECT_EQ(stat((sys + "/T.TXT").c_str(), &st), 0);
    EXPECT_EQ(wapi_user_index_retrieve("op9", __LINE__), 0);
    EXPECT_FALSE(wapi_record_permission_save_execute());

    // The same commands of the listed Admin run: the user is defined.
    const auto no_nt = [](BYTE slot) {
      for (const std::string& m : messages_to(slot)) EXPECT_NE(m.compare(0, WE.size() + 2, WE + "NT"), 0) << m;
    };
    clear();
    EXPECT_EQ(dispatch(kListedAdminSlot, refused[0].command), refused[0].command.size());
    EXPECT_NE(wapi_user_index_retrieve("op9", __LINE__), 0);
    no_nt(kListedAdminSlot);

    // Reads: none gets NT; each does what it does for anyone.
    const std::string reads[] = {
        // A User reads the web console's own files.
        "FTop1" + NUL + "00" + "R" + "001" + "200" + "/qmxweb/T.js" + NUL + ETX,
        "FTop1" + NUL + "00" + "Q" + "000" + "200" + "/qmxweb/T.js" + NUL + ETX,
        "DBCop1" + NUL + "05" + "1" + ETX,
        "PRop1" + NUL + "op1" + NUL + "Routers" + NUL + "DR" + NUL + "01" + "000",
        "CRop1" + NUL + "Routers" + NUL + "001" + "DR" + NUL,
        "HTop1" + NUL + "QMXINFO" + NUL,
        "ESop1" + NUL + "ed" + NUL + "rec" + NUL + "col" + NUL + "12:00" + NUL + "01" + "a" + NUL,
        "CQop1" + NUL + "D" + ETX,
    };
    for (const std::string& r : reads) {
      SCOPED_TRACE(r.substr(0, 3));
      clear();
      EXPECT_EQ(dispatch(kUserSlot, r + ETX), r.size());
      no_nt(kUserSlot);
    }
    clear();
    dispatch(kUserSlot, reads[0]);
    ASSERT_EQ(messages_to(kUserSlot).size(), 1u);
    EXPECT_NE(messages_to(kUserSlot)[0].find("kept"), std::string::npos);
  });
}

// A CM the unit does not take gets NT with why, whoever sends it: an unknown or
// disabled mnemonic (only the header consumed, as always), a handler that refuses with
// a report (its text) or without one. A taken message gets its echo and no NT.
TEST(WebAccess, MessagesNotTakenAreAnsweredWithTheirReason) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    struct Case {
      const char* what;
      std::string message;
      WORD consumed;  // after the header
      std::string mnemonic, reason;
      bool echoed;
    };
    const std::string unknown = "unknown or disabled message type: the unit did not take the message";
    const Case cases[] = {
        {"unknown", "ZZ?" + NUL, 0, "ZZ?", unknown, false},
        {"refused with a report", "SDbad" + NUL, 6, "SD", "status device type not known", false},
        {"refused without one", "SNx" + NUL, 4, "SN", "the unit did not take the message", false},
        {"taken", "SDOK" + NUL, 5, "", "", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      clear();
      const std::string command = "CMvobre" + NUL + c.message;
      EXPECT_EQ(dispatch(kAdminSlot, command + ETX), 8 + c.consumed);
      const std::vector<std::string> echoes = ring_records(0);
      if (c.echoed) {
        EXPECT_EQ(echoes, std::vector<std::string>{WE + "CMvobre" + NUL + c.message + ETX});
        EXPECT_TRUE(sent_to_clients().empty());
      } else {
        EXPECT_TRUE(echoes.empty());
        ASSERT_EQ(sent_to_clients().size(), 1u);
        EXPECT_EQ(sent_to_clients()[0].slot, kAdminSlot);
        EXPECT_EQ(sent_to_clients()[0].message, nt("vobre", "CM", c.mnemonic, c.reason));
      }
    }
    // A disabled type: not looked up, so not taken; the mnemonic field holds the three
    // characters looked up.
    QMXMStrings_disable[kSD] = TRUE;
    clear();
    EXPECT_EQ(dispatch(kAdminSlot, "CMvobre" + NUL + "SDOK" + NUL + ETX), 8);
    EXPECT_EQ(messages_to(kAdminSlot), std::vector<std::string>{nt("vobre", "CM", "SDO", unknown)});
    EXPECT_TRUE(applied().empty());
    QMXMStrings_disable[kSD] = FALSE;
  });
}

// A client that is not logged in runs nothing: no open client in the slot, or the
// session ended (logout) while its websocket was still open. Nothing consumed, NT with
// the cause.
TEST(WebAccess, ClientsWithoutASessionRunNothing) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string cause = "no logged-in session: the session ended or its user is gone";
    const std::string command = "CMvobre" + NUL + "DR" + dr("HUB1") + ETX;
    clear();
    EXPECT_EQ(dispatch(5, command), 0);
    EXPECT_EQ(messages_to(5), std::vector<std::string>{nt("", "CM", "", cause)});
    const std::string id = open_console_slot(6, 0, "vobre");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(web_session_close(id.c_str()));
    clear();
    EXPECT_EQ(dispatch(6, "CRvobre" + NUL + "Routers" + NUL + "001" + "DR" + NUL), 0);
    EXPECT_EQ(messages_to(6), std::vector<std::string>{nt("", "CR", "", cause)});
    EXPECT_TRUE(applied().empty());
    EXPECT_TRUE(ring_records(0).empty());
  });
}

// A session's end marks every client whose subprotocol names it, and no other.
TEST(WebAccess, EndedSessionsMarkTheirClients) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    char proto[WEBSOCKET_TEXT_MAX + 1];
    ASSERT_TRUE(websocket_client_proto(kUserSlot, proto, sizeof proto));
    const std::string id = strrchr(proto, '.') + 1;
    EXPECT_EQ(websocket_session_ended(id.c_str()), 1);
    EXPECT_EQ(websocket_session_ended("0123456789abcdef"), 0);
    EXPECT_EQ(websocket_session_ended(""), 0);
    EXPECT_FALSE(websocket_client_proto(7, proto, sizeof proto));
  });
}

}  // namespace QMX_UNITY_ID
