// Record permissions on the real program: an Admin web user "adm" and a plain user
// "op1" and three TSL 5.0 displays are defined over the console; "adm" logs in, opens
// the web console and, with "PR" saves, refuses op1 the first display and grants the
// other two: each applied change comes back as the update reply. A "PR" request then
// lists the three permissions, numbered 1-3 of 3, byte for byte; an unknown user gets
// the null reply. The permissions folder holds the written file, and after the program
// is killed and started again on the same root the same request gives the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/web_messages.h"
#include "support/ws_client.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;
using qmxtest::WsClient;

const std::string NUL(1, '\0');
const std::string EOT(1, '\x04');
const std::string ETX(1, '\x03');
const std::string WE = "WE" + NUL;

std::string next_reply(WsClient& ws, int ms = 30000) { return e2e::next_web_reply(ws, ms); }

// "~UDef" of a web user with a privilege ("Admin" or "User").
std::string udef(const std::string& user, const std::string& password, const std::string& privilege) {
  std::string info = "0000" + password + NUL + privilege + NUL;
  info.resize(64, '\0');
  return "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + user + NUL + info;
}

const std::string kType = "Displays";
// The display keys: interface, port, address.
const std::string kD1 = "1000011", kD2 = "1000021", kD3 = "1000031";

std::string pr_save(const std::string& action, const std::vector<std::string>& records) {
  std::string r = WE + "00" + NUL + "PR" + "adm" + NUL + "op1" + NUL + kType + NUL + "SD" + NUL + action +
                  e2e::hex(static_cast<unsigned>(records.size()), 3);
  for (const std::string& name : records) r += name + EOT;
  return r + ETX;
}
std::string pr_request(const std::string& user) {
  return WE + "00" + NUL + "PR" + "adm" + NUL + user + NUL + kType + NUL + "SD" + NUL + "00" + "000" + ETX;
}
std::string update(const std::string& action, const std::string& record) {
  return WE + "00" + NUL + "PR" + "op1" + NUL + "op1" + NUL + kType + NUL + "SD" + NUL + action + "001" + record +
         EOT + ETX;
}
std::string listed(int part, const std::string& action, const std::string& record) {
  char control[16];
  snprintf(control, sizeof control, "04,%04x,0003", part);
  return WE + control + NUL + "00" + NUL + "PR" + "adm" + NUL + "op1" + NUL + kType + NUL + "SD" + NUL + action +
         "001" + record + EOT + ETX;
}

// Asks for op1's permissions and checks the three replies byte for byte.
void expect_listed(WsClient& ws, const Unit& unit, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_TRUE(ws.send(qmxtest::ws_text(pr_request("op1"))));
  EXPECT_EQ(next_reply(ws), listed(1, "02", kD1)) << unit.log_tail();
  EXPECT_EQ(next_reply(ws), listed(2, "01", kD2)) << unit.log_tail();
  EXPECT_EQ(next_reply(ws), listed(3, "01", kD3)) << unit.log_tail();
}

}  // namespace

TEST(RecordPermissions, SavedAndListedOverTheWebConsoleAndKeptOverARestart) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    ASSERT_TRUE(e2e::install_console_page(unit));
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    {
      e2e::Console console;
      ASSERT_TRUE(console.connect());
      ASSERT_TRUE(console.send_message(udef("adm", "pw1", "Admin")));
      ASSERT_TRUE(console.send_message(udef("op1", "pw2", "User")));
      ASSERT_TRUE(console.send_message(e2e::web_account_record("user_1", "adm", "pw1")));
      for (int id = 1; id <= 3; ++id)
        ASSERT_TRUE(console.send_message(e2e::sd_tsl5(id, 9990, "UMD" + std::to_string(id))));
    }
    ASSERT_TRUE(e2e::wait_for(
        [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/PI.CFG").find("op1" + NUL + "0003") != std::string::npos; },
        30000))
        << unit.log_tail();
    ASSERT_TRUE(unit.file_holds("SD", "UMD3", 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient ws;
    ASSERT_TRUE(e2e::open_web_console(ws, "adm", "pw1")) << unit.log_tail();

    // Nothing saved yet: the null reply; an unknown user likewise.
    const std::string null_reply = WE + "04,0000,0000" + NUL + "00" + NUL + "PR" + "adm" + NUL + "nobody" + NUL +
                                   kType + NUL + "SD" + NUL + "00" + "000" + NUL + EOT + ETX;
    ASSERT_TRUE(ws.send(qmxtest::ws_text(pr_request("nobody"))));
    EXPECT_EQ(next_reply(ws), null_reply) << unit.log_tail();

    // A refusal, then two grants: one update reply per applied change.
    ASSERT_TRUE(ws.send(qmxtest::ws_text(pr_save("02", {kD1}))));
    EXPECT_EQ(next_reply(ws), update("02", kD1)) << unit.log_tail();
    ASSERT_TRUE(ws.send(qmxtest::ws_text(pr_save("01", {kD2, kD3}))));
    EXPECT_EQ(next_reply(ws), update("01", kD2)) << unit.log_tail();
    EXPECT_EQ(next_reply(ws), update("01", kD3)) << unit.log_tail();
    expect_listed(ws, unit, "first start");

    // The Admin folder of user 3 holds the display type's file.
    const std::string file = unit.config_dir() + "/WAPI/User03/Displays/ADMN/SD.BIN";
    ASSERT_TRUE(e2e::wait_for([&] { return e2e::read_file(file).size() > 22; }, 30000)) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(file).compare(0, 8, "KMRECPM" + NUL), 0);
    EXPECT_TRUE(unit.running()) << unit.log_tail();

    // Killed and started again on the same root: the same answer, read from the file.
    ws.close();
    unit.kill_hard();
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_TRUE(e2e::first_web_page()) << unit.log_tail();
    WsClient again;
    ASSERT_TRUE(e2e::open_web_console(again, "adm", "pw1")) << unit.log_tail();
    expect_listed(again, unit, "after the restart");
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    EXPECT_EQ(unit.log().find("FATAL"), std::string::npos) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
