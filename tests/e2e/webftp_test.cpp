// Text file transfer on the real program: web user "op1" (an Admin), defined over the
// console, logs in and opens the web console. "FT" reads a 1,300-byte text file of the system
// folder block by block (a size query, then blocks 1-3) byte for byte; an upload of
// two blocks and a commit put a second file on disk; a name climbing out of the
// system folder and a full path outside the unit's folders get the refusal ("NT") with
// its reason.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');

// The next reply of those letters ("FT" or "NT"), its payload; empty when none arrives
// within ms.
std::string next_of(WsClient& ws, const char* letters, int ms = 20000) {
  for (int i = 0; i < 60; ++i) {
    const std::string frame = ws.frame(ms);
    if (frame.empty()) return "";
    const std::string p = e2e::ws_payload(frame);
    if (p.compare(0, 8, "WE" + NUL + "00" + NUL + letters) == 0) return p;
  }
  return "";
}
std::string next_ft(WsClient& ws) { return next_of(ws, "FT"); }
std::string next_nt(WsClient& ws) { return next_of(ws, "NT"); }

std::string ft(const std::string& flags, char code, const std::string& block, const std::string& size,
               const std::string& name, const std::string& payload = "") {
  return "WE" + NUL + "00" + NUL + "FT" + "op1" + NUL + flags + code + block + size + name + NUL + payload + ETX;
}
std::string reply(const std::string& flags, char code, const std::string& count, const std::string& length,
                  const std::string& name, const std::string& data = "") {
  return "WE" + NUL + "00" + NUL + "FT" + "op1" + NUL + flags + code + count + length + name + NUL + data + NUL + ETX;
}

}  // namespace

TEST(WebFileTransfer, ReadsAndUploadsTextFilesOfTheSystemFolder) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    std::string text;
    for (int i = 0; i < 1300; ++i) text += static_cast<char>('A' + i % 26);
    {
      std::ofstream(unit.root() + "/root/QMXSYS/NOTES.TXT", std::ios::binary) << text;
    }
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    // Changes over the web console are an Admin's.
    ASSERT_TRUE(e2e::define_web_user(unit, "op1", "pw1", "Admin")) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(e2e::open_web_console(ws, "op1", "pw1")) << unit.log_tail();

    // Download: the size query, then the three blocks.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'Q', "000", "200", "/NOTES.TXT"))));
    EXPECT_EQ(next_ft(ws), reply("00", 'Q', "003", "200", "/NOTES.TXT")) << unit.log_tail();
    const char* lengths[] = {"200", "200", "114"};
    for (int block = 1; block <= 3; ++block) {
      SCOPED_TRACE(block);
      ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'R', "00" + std::to_string(block), "200", "/NOTES.TXT"))));
      EXPECT_EQ(next_ft(ws), reply("00", 'R', "00" + std::to_string(block), lengths[block - 1], "/NOTES.TXT",
                                   text.substr(static_cast<size_t>(block - 1) * 512, 512)))
          << unit.log_tail();
    }

    // Upload: start, two blocks, commit; the file is then on disk.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("01", 'Q', "002", "200", "/NEW.TXT"))));
    EXPECT_EQ(next_ft(ws), reply("01", 'Q', "002", "200", "/NEW.TXT")) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'W', "001", "200", "/NEW.TXT", "first line\n"))));
    EXPECT_EQ(next_ft(ws), reply("00", 'W', "001", "00b", "/NEW.TXT")) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'W', "002", "200", "/NEW.TXT", "second\n"))));
    EXPECT_EQ(next_ft(ws), reply("00", 'W', "002", "007", "/NEW.TXT")) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("04", 'Q', "000", "200", "/NEW.TXT"))));
    EXPECT_EQ(next_ft(ws), reply("04", 'Q', "000", "000", "/NEW.TXT")) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.root() + "/root/QMXSYS/NEW.TXT"), "first line\nsecond\n");

    // Outside the unit's folders: the refusal with its reason, nothing read.
    const std::string outside = "WE" + NUL + "00" + NUL + "NT" + "op1" + NUL + "FT" + NUL + NUL +
                                "user op1 (Admin) may not read that file: the unit serves no record, identity or "
                                "permission file and nothing outside its system folder" + NUL + ETX;
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'R', "001", "200", "/../QMXSYS.ID"))));
    EXPECT_EQ(next_nt(ws), outside) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(ft("00", 'R', "001", "200", "\\etc\\hostname"))));
    EXPECT_EQ(next_nt(ws), outside) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
