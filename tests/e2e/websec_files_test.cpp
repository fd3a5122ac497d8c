// What files a client can get from the real program: web user "op1" (a User) and "boss"
// (an Admin) are defined over the console and open the web console. Through the file
// transfer ("FT") and the web server (port 80), each file of a table is asked for by a
// stranger (HTTP without a session), by op1 and by boss: the console's own scripts are
// served to anyone, a page of the system folder to a logged-in session, the start-up
// option file to the Admin only, and the unit's users file, its web accounts, its
// identity file, a damaged record copy, its backups and any file outside the system
// folder (also by "..") to nobody. op1 never reads boss's unfinished upload. A refused
// transfer gets the "NT" reply with its reason (never a reply that reads as a missing
// or empty file), a refused GET "403 Forbidden"; neither carries any of the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/http_client.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL + "00" + NUL;

// The next "FT" or "NT" reply, empty when none comes within ms.
std::string next_ft_or_nt(WsClient& ws, int ms = 20000) {
  for (int i = 0; i < 40; ++i) {
    const std::string p = e2e::next_web_reply(ws, ms);
    if (p.empty()) return "";
    if (p.compare(0, WE.size() + 2, WE + "FT") == 0 || p.compare(0, WE.size() + 2, WE + "NT") == 0) return p;
  }
  return "";
}

std::string ft(const std::string& user, const std::string& flags, char code, const std::string& block,
               const std::string& name, const std::string& payload = "") {
  return WE + "FT" + user + NUL + flags + code + block + "200" + name + NUL + payload + ETX;
}

bool is_refusal(const std::string& reply) { return reply.compare(0, WE.size() + 2, WE + "NT") == 0; }

// The file's first block as the client gets it: the size query, then block 1. The reply
// of the first request refused, or of block 1.
std::string read_first_block(WsClient& ws, const std::string& user, const std::string& name) {
  if (!ws.send(qmxtest::ws_text(ft(user, "00", 'Q', "000", name)))) return "<not sent>";
  const std::string size = next_ft_or_nt(ws);
  if (size.empty() || is_refusal(size)) return size;
  if (!ws.send(qmxtest::ws_text(ft(user, "00", 'R', "001", name)))) return "<not sent>";
  return next_ft_or_nt(ws);
}

std::string get(const std::string& target) {
  return qmxtest::http_exchange(80, {"GET " + target + " HTTP/1.1\r\nHost: 127.0.0.2\r\nConnection: close\r\n\r\n"},
                                "127.0.0.1", 10000);
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

enum Who { STRANGER, USER, ADMIN };

}  // namespace

TEST(WebSecFiles, EachFileIsServedOnlyToTheAccountsMeantForIt) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));
    const std::string sys = unit.root() + "/root/QMXSYS";
    ASSERT_EQ(mkdir((sys + "/qmxweb").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir((sys + "/QMXBCKUP").c_str(), 0755) == 0 || errno == EEXIST, true);
    ASSERT_EQ(mkdir((unit.root() + "/etc").c_str(), 0755) == 0 || errno == EEXIST, true);
    // Files of the unit as it keeps them, each with a mark of its own; the users file and
    // the web accounts are the unit's own (they hold "pw2", boss's password).
    struct Made {
      std::string path, text;
    };
    const Made made[] = {
        {sys + "/qmxweb/probe.js", "MARK-CONSOLE"},
        {sys + "/notes.html", "MARK-PAGE"},
        {sys + "/QMX.ID", "MARK-ID"},
        {sys + "/DR.CFG.damaged-20240101-120000", "MARK-DAMAGED"},
        {sys + "/QMXBCKUP/CON2BKP.TXT", "MARK-BACKUP"},
        {unit.root() + "/etc/secret.txt", "MARK-OUTSIDE"},
    };
    for (const Made& m : made) {
      // The unit's own identity file, when it has one, stays as it is.
      if (m.path == sys + "/QMX.ID" && !e2e::read_file(m.path).empty()) continue;
      ASSERT_TRUE(write_file(m.path, m.text)) << m.path;
    }
    ASSERT_NE(e2e::read_file(sys + "/PI.CFG").find("pw2"), std::string::npos);
    const std::string options = e2e::read_file(sys + "/QMXARG.TXT");
    ASSERT_NE(options.find("webserver=on"), std::string::npos) << options;

    // boss starts an upload of NOTES.TXT and leaves it unfinished.
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "01", 'Q', "001", "/NOTES.TXT"))));
    ASSERT_FALSE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "00", 'W', "001", "/NOTES.TXT", "MARK-DRAFT"))));
    ASSERT_FALSE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    ASSERT_EQ(e2e::read_file(sys + "/NOTES.TXT.boss"), "MARK-DRAFT");

    // Sessions for the web server's requests, as the logins give them.
    const std::string user_session = e2e::web_login("op1", "pw1");
    const std::string admin_session = e2e::web_login("boss", "pw2");
    ASSERT_FALSE(user_session.empty());
    ASSERT_FALSE(admin_session.empty());

    struct Row {
      const char* what;
      std::string ft_name;    // as the file transfer names it; empty: not asked that way
      std::string http_path;  // as a GET names it; empty: not asked that way
      std::string mark;       // what the file holds that a refusal must not carry
      bool stranger, user, admin;  // who gets it
    };
    const std::vector<Row> rows = {
        {"the console's own script", "/qmxweb/probe.js", "/root/QMXSYS/qmxweb/probe.js", "MARK-CONSOLE", true, true,
         true},
        {"a page of the system folder", "/notes.html", "/notes.html", "MARK-PAGE", false, true, true},
        {"the start-up option file", "/QMXARG.TXT", "/QMXARG.TXT", "webserver=on", false, false, true},
        {"the option file by its full path", "", "/root/QMXSYS/QMXARG.TXT", "webserver=on", false, false, true},
        {"the users file", "/PI.CFG", "/PI.CFG", "pw2", false, false, false},
        {"the web accounts", "/NP.ID", "/NP.ID", "pw2", false, false, false},
        {"the identity file", "/QMX.ID", "/QMX.ID", "MARK-ID", false, false, false},
        {"a damaged record copy", "/DR.CFG.damaged-20240101-120000", "/DR.CFG.damaged-20240101-120000",
         "MARK-DAMAGED", false, false, false},
        {"the backup list", "/QMXBCKUP/CON2BKP.TXT", "/root/QMXSYS/QMXBCKUP/CON2BKP.TXT", "MARK-BACKUP", false,
         false, false},
        {"a file outside by its full path", "\\etc\\secret.txt", "/etc/secret.txt", "MARK-OUTSIDE", false, false,
         false},
        {"a file outside by climbing", "/../../etc/secret.txt", "/home/QMXLOG/../../etc/secret.txt", "MARK-OUTSIDE",
         false, false, false},
        {"boss's unfinished upload", "/NOTES.TXT.boss", "", "MARK-DRAFT", false, false, true},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what);
      if (!row.ft_name.empty()) {
        for (Who who : {USER, ADMIN}) {
          WsClient& ws = who == USER ? user : admin;
          const std::string name = who == USER ? "op1" : "boss";
          const std::string reply = read_first_block(ws, name, row.ft_name);
          const bool meant = who == USER ? row.user : row.admin;
          ASSERT_FALSE(reply.empty()) << name << " got no answer\n" << unit.log_tail();
          if (meant) {
            EXPECT_EQ(reply.compare(0, WE.size() + 2 + name.size() + 1, WE + "FT" + name + NUL), 0) << name << reply;
            EXPECT_NE(reply.find(row.mark), std::string::npos) << name << " " << reply;
          } else {
            EXPECT_TRUE(is_refusal(reply)) << name << " " << reply;
            EXPECT_EQ(reply.compare(0, WE.size() + 2 + name.size() + 4, WE + "NT" + name + NUL + "FT" + NUL), 0)
                << reply;
            EXPECT_EQ(reply.find(row.mark), std::string::npos) << name << " " << reply;
          }
        }
      }
      if (!row.http_path.empty()) {
        for (Who who : {STRANGER, USER, ADMIN}) {
          const std::string query = who == STRANGER ? "" : "?_se=" + (who == USER ? user_session : admin_session);
          const std::string answer = get(row.http_path + query);
          const bool meant = who == STRANGER ? row.stranger : who == USER ? row.user : row.admin;
          if (meant) {
            EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << who << "\n" << answer.substr(0, 300);
            EXPECT_NE(answer.find(row.mark), std::string::npos) << who << "\n" << answer.substr(0, 300);
          } else {
            EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0u) << who << "\n" << answer.substr(0, 300);
            EXPECT_EQ(answer.find(row.mark), std::string::npos) << who << "\n" << answer.substr(0, 300);
          }
        }
      }
    }

    // An Admin writes the option file; a User's write and the Admin's write of the users
    // file are refused, and neither file changes.
    const std::string users = e2e::read_file(sys + "/PI.CFG");
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "01", 'Q', "001", "/PI.CFG"))));
    EXPECT_TRUE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    ASSERT_TRUE(user.send(qmxtest::ws_text(ft("op1", "01", 'Q', "001", "/QMXARG.TXT"))));
    EXPECT_TRUE(is_refusal(next_ft_or_nt(user))) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(sys + "/PI.CFG"), users);
    EXPECT_EQ(e2e::read_file(sys + "/QMXARG.TXT"), options);
    const std::string edited = "webserver=on\n; written by an Admin\n";
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "01", 'Q', "001", "/QMXARG.TXT"))));
    EXPECT_FALSE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "00", 'W', "001", "/QMXARG.TXT", edited))));
    EXPECT_FALSE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    ASSERT_TRUE(admin.send(qmxtest::ws_text(ft("boss", "04", 'Q', "000", "/QMXARG.TXT"))));
    EXPECT_FALSE(is_refusal(next_ft_or_nt(admin))) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(sys + "/QMXARG.TXT"), edited);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
