// Text file transfer over the web console: block reads, size queries, uploads and
// commits, deletes, file lists, and names that would reach outside the system and log
// folders, as one table of requests and replies on a temporary unit root; then which
// files each account may have, as one table of names by account.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_ftp.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

namespace {

const std::string Z(1, '\0');

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void write_all(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::string reply(const std::string& user, const char* flags, char code, const char* count, const char* length,
                  const std::string& name, const std::string& data = "") {
  return "WE" + Z + "00" + Z + "FT" + user + Z + flags + code + count + length + name + Z + data + Z + "\x03";
}

// The refusal a client gets: "NT", the session's user, "FT", no mnemonic, the reason.
std::string refusal(const std::string& user, const std::string& reason) {
  return "WE" + Z + "00" + Z + "NT" + user + Z + "FT" + Z + Z + reason + Z + "\x03";
}

// The clients: slot 0 web user op1 (an Admin), slot 1 viewer (a User).
constexpr BYTE kAdmin = 0, kUser = 1;
bool start(const std::string& root) {
  if (!webtest::start_web_store(root)) return false;
  if (webtest::define_user("op1", "0000", "pw", "Admin") == 0 || webtest::define_user("viewer", "0000", "pw2") == 0)
    return false;
  wapi_install(webtest::recording_send);
  if (webtest::open_console_slot(kAdmin, webtest::user_index("op1"), "op1").empty()) return false;
  if (webtest::open_console_slot(kUser, webtest::user_index("viewer"), "viewer").empty()) return false;
  websocket_taskno = 1;
  WebsocketClientCount = 2;
  return true;
}

// One request from a slot; the replies it gave.
std::vector<std::string> ft_from(BYTE slot, const std::string& user, BYTE flags, char code, WORD block, WORD size,
                                 const std::string& name, const std::string& payload = "") {
  webtest::sent_to_clients().clear();
  const std::string body = payload + '\0';
  wapi_Text_file_transfer_return(slot, user.c_str(), "FT", code, flags, block, size, name.c_str(), body.c_str(),
                                 static_cast<WORD>(payload.size()), TRUE);
  std::vector<std::string> out;
  for (const auto& s : webtest::sent_to_clients()) out.push_back(s.message);
  return out;
}
std::vector<std::string> ft(const std::string& user, BYTE flags, char code, WORD block, WORD size,
                            const std::string& name, const std::string& payload = "") {
  return ft_from(kAdmin, user, flags, code, block, size, name, payload);
}

const std::string kClosed = "may not read that file: the unit serves no record, identity or permission file and "
                            "nothing outside its system folder";

}  // namespace

TEST(TextFileTransfer, RequestsAndRepliesAsOneTable) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string sys = fileuser_system_path, log = fileuser_log_path;
    std::string text;
    for (int i = 0; i < 1300; ++i) text += static_cast<char>('a' + i % 26);
    write_all(sys + "/T.TXT", text);
    write_all(log + "/debug.txt", "log line\n");
    ASSERT_EQ(mkdir((sys + "/L0").c_str(), 0755), 0);
    write_all(sys + "/L1.TXT", "1");
    write_all(sys + "/L2.TXT", "2");
    const std::string list = "{\"filetype\":\"maplist\",\"list\":[\"L1.TXT\",\"L2.TXT\"]}";
    char list_length[4];
    snprintf(list_length, sizeof list_length, "%03zx", list.size());

    struct Case {
      const char* what;
      BYTE flags;
      char code;
      WORD block, size;
      std::string name, payload;
      std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"size query", 0, 'Q', 0, 512, "/T.TXT", "", {reply("op1", "00", 'Q', "003", "200", "/T.TXT")}},
        {"block 1", 0, 'R', 1, 512, "/T.TXT", "", {reply("op1", "00", 'R', "001", "200", "/T.TXT", text.substr(0, 512))}},
        {"block 2", 0, 'R', 2, 512, "/T.TXT", "",
         {reply("op1", "00", 'R', "002", "200", "/T.TXT", text.substr(512, 512))}},
        {"block 3", 0, 'R', 3, 512, "/T.TXT", "", {reply("op1", "00", 'R', "003", "114", "/T.TXT", text.substr(1024))}},
        {"block 4", 0, 'R', 4, 512, "/T.TXT", "", {reply("op1", "00", 'R', "000", "000", "/T.TXT")}},
        {"block size 0x300", 0, 'R', 2, 0x300, "/T.TXT", "",
         {reply("op1", "00", 'R', "002", "200", "/T.TXT", text.substr(512, 512))}},
        {"missing file", 0, 'Q', 0, 0x40, "/NONE.TXT", "", {reply("op1", "00", 'Q', "000", "040", "/NONE.TXT")}},
        {"list", 0x02, 'Q', 0, 512, "/L*", "", {reply("op1", "02", 'Q', "000", list_length, "/L*", list)}},
        {"list cut", 0x02, 'Q', 0, 20, "/L*", "", {reply("op1", "02", 'Q', "000", "014", "/L*", list.substr(0, 20))}},
        {"code X", 0, 'X', 1, 512, "/T.TXT", "", {}},
        {"log folder full path", 0, 'R', 1, 512, "\\home\\QMXLOG\\debug.txt", "",
         {reply("op1", "00", 'R', "001", "009", "\\home\\QMXLOG\\debug.txt", "log line\n")}},
        {"outside full path", 0, 'R', 1, 512, "\\etc\\passwd", "", {refusal("op1", "user op1 (Admin) " + kClosed)}},
        {"climbing name", 0, 'R', 1, 512, "/../x", "", {refusal("op1", "user op1 (Admin) " + kClosed)}},
        {"climbing once a leading dot is dropped", 0, 'R', 1, 512, ".../x\\y", "",
         {refusal("op1", "user op1 (Admin) " + kClosed)}},
        {"climbing delete", 0x08, 'Q', 0, 512, "/../QMXLOG/debug.txt", "",
         {refusal("op1",
                  "user op1 (Admin) may not write that file: the unit serves no record, identity or permission file "
                  "and nothing outside its system folder")}},
        {"log file removed", 0x08, 'Q', 0, 512, "\\home\\QMXLOG\\debug.txt", "",
         {refusal("op1", "user op1 (Admin) may not write the unit's log files")}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_EQ(ft("op1", c.flags, c.code, c.block, c.size, c.name, c.payload), c.replies);
    }
    EXPECT_EQ(read_all(log + "/debug.txt"), "log line\n");

    // Upload: a stale upload file and the old target are emptied by the start; two
    // blocks and a commit leave "abcd" and no upload file.
    write_all(sys + "/U.TXT", "old");
    write_all(sys + "/U.TXT.op1", "stale");
    EXPECT_EQ(ft("op1", 0x01, 'Q', 2, 512, "/U.TXT"), std::vector<std::string>{reply("op1", "01", 'Q', "002", "200", "/U.TXT")});
    EXPECT_EQ(read_all(sys + "/U.TXT"), "");
    EXPECT_FALSE(exists(sys + "/U.TXT.op1"));
    EXPECT_EQ(ft("op1", 0, 'W', 1, 512, "/U.TXT", "ab"), std::vector<std::string>{reply("op1", "00", 'W', "001", "002", "/U.TXT")});
    // A payload with a zero byte: the bytes appended are reported.
    EXPECT_EQ(ft("op1", 0, 'W', 2, 512, "/U.TXT", std::string("cd\0ef", 5)),
              std::vector<std::string>{reply("op1", "00", 'W', "002", "002", "/U.TXT")});
    EXPECT_EQ(ft("op1", 0x04, 'Q', 0, 512, "/U.TXT"), std::vector<std::string>{reply("op1", "04", 'Q', "000", "000", "/U.TXT")});
    EXPECT_EQ(read_all(sys + "/U.TXT"), "abcd");
    EXPECT_FALSE(exists(sys + "/U.TXT.op1"));
    // The upload file is the session user's, whatever name the request carries: one
    // naming viewer (or a name with a "/") appends to op1's.
    EXPECT_EQ(ft("viewer", 0, 'W', 1, 512, "/U.TXT", "zz"),
              std::vector<std::string>{reply("viewer", "00", 'W', "001", "002", "/U.TXT")});
    EXPECT_EQ(ft("a/b", 0, 'W', 2, 512, "/U.TXT", "y"), std::vector<std::string>{reply("a/b", "00", 'W', "002", "001", "/U.TXT")});
    EXPECT_FALSE(exists(sys + "/U.TXT.viewer"));
    EXPECT_EQ(read_all(sys + "/U.TXT.op1"), "zzy");
    EXPECT_EQ(read_all(sys + "/U.TXT"), "abcd");
    remove((sys + "/U.TXT.op1").c_str());
    // Delete.
    EXPECT_EQ(ft("op1", 0x08, 'Q', 0, 512, "/U.TXT"), std::vector<std::string>{reply("op1", "08", 'Q', "000", "000", "/U.TXT")});
    EXPECT_FALSE(exists(sys + "/U.TXT"));
  });
}

// Which files each account reaches: every name read by the Admin and by the User, and
// written by the Admin (a User's writes are refused before they reach the transfer).
TEST(TextFileTransfer, WhoReadsAndWritesWhichFile) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    const std::string sys = fileuser_system_path, log = fileuser_log_path;
    ASSERT_EQ(mkdir((sys + "/qmxweb").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((sys + "/QMXBCKUP").c_str(), 0755), 0);
    mkdir(fileuser_cfg_path, 0755);
    fileuser_permission_path_update();
    mkdir(fileuser_permissions_path, 0755);
    const std::string permission = std::string(fileuser_permissions_path) + "/DR.RPF";
    const std::string permission_name =
        "\\" + permission.substr(strlen(filesystem_root_path) + (std::string(filesystem_root_path) == "/" ? 0 : 1));
    std::string permission_dos = permission_name;
    for (char& c : permission_dos)
      if (c == '/') c = '\\';
    enum Reader { ANYONE, LOGGED_IN, ADMIN, NOBODY };
    struct Row {
      const char* name;  // as FT names it
      std::string file;  // the file written for the case
      Reader reader;
    };
    const Row rows[] = {
        {"/qmxweb/main.js", sys + "/qmxweb/main.js", ANYONE},
        {"/notes.html", sys + "/notes.html", LOGGED_IN},
        {"\\home\\QMXLOG\\debug.txt", log + "/debug.txt", LOGGED_IN},
        {"/QMXARG.TXT", sys + "/QMXARG.TXT", ADMIN},
        {"/NOTES.TXT", sys + "/NOTES.TXT", ADMIN},
        {"/PI.CFG", sys + "/PI.CFG", NOBODY},
        {"/pi.cfg", sys + "/pi.cfg", NOBODY},
        {"/DR.CFG.damaged-20240101-120000", sys + "/DR.CFG.damaged-20240101-120000", NOBODY},
        {"/tmp_PI.CFG", sys + "/tmp_PI.CFG", NOBODY},
        {"/QMX.ID", sys + "/QMX.ID", NOBODY},
        {"/NP.ID", sys + "/NP.ID", NOBODY},
        {"/tmp_NP.ID", sys + "/tmp_NP.ID", NOBODY},
        {"/QMXBCKUP/CON2BKP.TXT", sys + "/QMXBCKUP/CON2BKP.TXT", NOBODY},
        {"\\home\\QMXLOG\\x.log", log + "/x.log", NOBODY},
        {permission_dos.c_str(), permission, NOBODY},
        {"/NOTES.TXT.viewer", sys + "/NOTES.TXT.viewer", NOBODY},  // viewer's unfinished upload: op1 is refused too
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      write_all(row.file, "secret\n");
      const std::string served = reply("x", "00", 'R', "001", "007", row.name, "secret\n");
      const auto read = [&](BYTE slot) { return ft_from(slot, "x", 0, 'R', 1, 512, row.name); };
      const std::vector<std::string> by_admin = read(kAdmin), by_user = read(kUser);
      ASSERT_EQ(by_admin.size(), 1u);
      ASSERT_EQ(by_user.size(), 1u);
      EXPECT_EQ(by_admin[0] == served, row.reader != NOBODY) << by_admin[0];
      EXPECT_EQ(by_user[0] == served, row.reader == ANYONE || row.reader == LOGGED_IN) << by_user[0];
      if (by_user[0] != served) EXPECT_EQ(by_user[0].compare(0, 8, "WE" + Z + "00" + Z + "NT"), 0) << by_user[0];
      // The size query tells a refused file from a missing one.
      const std::vector<std::string> size = ft_from(kUser, "x", 0, 'Q', 0, 512, row.name);
      ASSERT_EQ(size.size(), 1u);
      EXPECT_EQ(size[0].compare(0, 8, "WE" + Z + "00" + Z + "FT") == 0, row.reader == ANYONE || row.reader == LOGGED_IN)
          << size[0];
      // The Admin's write: the start of an upload empties the file it may write.
      const bool writable = row.reader != NOBODY && std::string(row.name) != "\\home\\QMXLOG\\debug.txt";
      ft_from(kAdmin, "op1", 0x01, 'Q', 1, 512, row.name);
      EXPECT_EQ(read_all(row.file), writable ? "" : "secret\n");
    }
    // Files the web console may not have are left out of a list.
    const std::string list = "{\"filetype\":\"maplist\",\"list\":[\"NOTES.TXT\"]}";
    char list_length[4];
    snprintf(list_length, sizeof list_length, "%03zx", list.size());
    EXPECT_EQ(ft("op1", 0x02, 'Q', 0, 512, "/N*"),
              std::vector<std::string>{reply("op1", "02", 'Q', "000", list_length, "/N*", list)});
    // A User lists nothing; a client with no session runs nothing.
    EXPECT_EQ(ft_from(kUser, "viewer", 0x02, 'Q', 0, 512, "/qmxweb/*"),
              std::vector<std::string>{refusal("viewer", "user viewer (User) may not list files other than the web "
                                                         "console's own")});
    EXPECT_EQ(ft_from(5, "op1", 0, 'R', 1, 512, "/qmxweb/main.js"),
              std::vector<std::string>{refusal("", "no logged-in session: the session ended or its user is gone")});
  });
}

}  // namespace QMX_UNITY_ID
