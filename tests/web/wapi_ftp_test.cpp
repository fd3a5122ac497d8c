// Text file transfer over the web console: block reads, size queries, uploads and
// commits, deletes, file lists, and names that would reach outside the system and log
// folders, as one table of requests and replies on a temporary unit root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "web/wapi_console.h"
#include "web/wapi_ftp.h"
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

// One request; the replies it gave.
std::vector<std::string> ft(const std::string& user, BYTE flags, char code, WORD block, WORD size,
                            const std::string& name, const std::string& payload = "") {
  webtest::sent_to_clients().clear();
  const std::string body = payload + '\0';
  wapi_Text_file_transfer_return(0, user.c_str(), "FT", code, flags, block, size, name.c_str(), body.c_str(),
                                 static_cast<WORD>(payload.size()), TRUE);
  std::vector<std::string> out;
  for (const auto& s : webtest::sent_to_clients()) out.push_back(s.message);
  return out;
}

}  // namespace

TEST(TextFileTransfer, RequestsAndRepliesAsOneTable) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(webtest::start_web_store(root));
    wapi_install(webtest::recording_send);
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
        {"outside full path", 0, 'R', 1, 512, "\\etc\\passwd", "", {reply("op1", "00", 'R', "000", "000", "\\etc\\passwd")}},
        {"climbing name", 0, 'R', 1, 512, "/../x", "", {reply("op1", "00", 'R', "000", "000", "/../x")}},
        {"climbing once a leading dot is dropped", 0, 'R', 1, 512, ".../x\\y", "",
         {reply("op1", "00", 'R', "000", "000", ".../x\\y")}},
        {"climbing delete", 0x08, 'Q', 0, 512, "/../QMXLOG/debug.txt", "",
         {reply("op1", "08", 'Q', "000", "000", "/../QMXLOG/debug.txt")}},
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
    // A user name that would move the upload file: refused, nothing written.
    EXPECT_EQ(ft("a/b", 0, 'W', 1, 512, "/U.TXT", "zz"), std::vector<std::string>{reply("a/b", "00", 'W', "000", "000", "/U.TXT")});
    EXPECT_EQ(read_all(sys + "/U.TXT"), "abcd");
    // Delete.
    EXPECT_EQ(ft("op1", 0x08, 'Q', 0, 512, "/U.TXT"), std::vector<std::string>{reply("op1", "08", 'Q', "000", "000", "/U.TXT")});
    EXPECT_FALSE(exists(sys + "/U.TXT"));
  });
}

}  // namespace QMX_UNITY_ID
