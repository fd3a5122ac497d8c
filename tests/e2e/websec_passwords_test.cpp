// No password leaves the unit towards a web client, on the real program: web users
// "op1" (User, password "pw1") and "boss" (Admin, "pw2") and the web account "user_1"
// of op1 are defined over the console, each user opens the web console's websocket.
// - The web users' "PI" set and the web accounts' "NP" set, asked for by the User and by
//   the Admin, list every user and account without its password, whether the unit
//   answers from what it holds in memory (wcm_from_mem on) or from its record files
//   (wcm_from_mem off), and the built-in account's "vobre" is not listed either.
// - An Admin's "CM" of a user's "PI" record and of a web account's "NP" record is
//   applied and stored with its password, and echoed to both clients without it; the
//   same record as a list shows it (password field empty) leaves the user's password
//   as it was.
// - The "UD" echo of a definition carries no password, the stored one neither when the
//   definition sent none, and the other client gets nothing that holds it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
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

std::string cm(const std::string& user, const std::string& record) { return WE + "CM" + user + NUL + record + ETX; }

std::string cr(const std::string& user, const std::vector<std::string>& mnemonics) {
  std::string r = WE + "CR" + user + NUL + "Users" + NUL + e2e::hex(static_cast<unsigned>(mnemonics.size()), 3);
  for (const std::string& m : mnemonics) r += m + NUL;
  return r + ETX;
}

// The payloads of the frames that arrive within ms, alive messages left out.
std::vector<std::string> frames(WsClient& ws, int ms) {
  std::vector<std::string> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const std::string f = ws.frame(static_cast<int>(left.count()) + 1);
    if (f.empty()) break;
    const std::string p = e2e::ws_payload(f);
    if (p.compare(0, 3, "WS" + NUL) != 0) out.push_back(p);
  }
  return out;
}

// The next payload starting with `head` within ms (others are passed over); empty when
// none arrives.
std::string next_with(WsClient& ws, const std::string& head, int ms = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    const std::string f = ws.frame(static_cast<int>(left.count()) + 1);
    if (f.empty()) return "";
    const std::string p = e2e::ws_payload(f);
    if (p.compare(0, head.size(), head) == 0) return p;
  }
  return "";
}

// Asks for the sets of `mnemonics` as `user` and gathers their numbered replies, the
// records (ETX included) by mnemonic; a set missing from the answer within the time
// given is missing from the map.
std::map<std::string, std::vector<std::string>> list_sets(WsClient& ws, const std::string& user,
                                                          const std::vector<std::string>& mnemonics) {
  std::map<std::string, std::vector<std::string>> sets;
  if (!ws.send(qmxtest::ws_text(cr(user, mnemonics)))) return sets;
  const std::string head = "WE" + NUL + "04,";
  // "WE" NUL "04," part "," total NUL "00" NUL "CM" NUL, then the record.
  constexpr size_t kHead = 3 + 3 + 4 + 1 + 4 + 1 + 3 + 3;
  std::map<std::string, bool> done;
  while (done.size() < mnemonics.size()) {
    const std::string p = next_with(ws, head, 60000);
    if (p.size() < kHead + 2) break;
    const unsigned part = static_cast<unsigned>(strtoul(p.substr(6, 4).c_str(), nullptr, 16));
    const unsigned total = static_cast<unsigned>(strtoul(p.substr(11, 4).c_str(), nullptr, 16));
    const std::string record = p.substr(kHead);
    const std::string mnemonic = record.substr(0, 2);
    if (total != 0) sets[mnemonic].push_back(record);
    else sets[mnemonic];
    if (part == total) done[mnemonic] = true;
  }
  return sets;
}

// TRUE when the system folder's file `name` (the web users' "PI.CFG", the web accounts'
// "NP.ID") holds `needle` within ms.
bool sys_file_holds(const Unit& unit, const std::string& name, const std::string& needle, long ms) {
  return e2e::wait_for(
      [&] { return e2e::read_file(unit.root() + "/root/QMXSYS/" + name).find(needle) != std::string::npos; }, ms);
}

// A text frame carries 7-bit text: the unit sends every byte from 0x80 up as ".".
std::string as_sent(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) >= 0x80) c = '.';
  return text;
}

const std::vector<std::string> kSecrets = {"pw1", "pw2", "vobre"};

// Every record of both sets is free of the passwords; the users and accounts are there.
void expect_listed_without_passwords(WsClient& ws, const std::string& user, const Unit& unit) {
  SCOPED_TRACE("listed to " + user);
  const auto sets = list_sets(ws, user, {"PI", "NP"});
  ASSERT_EQ(sets.count("PI"), 1u) << unit.log_tail();
  ASSERT_EQ(sets.count("NP"), 1u) << unit.log_tail();
  for (const auto& [mnemonic, records] : sets)
    for (const std::string& record : records)
      for (const std::string& secret : kSecrets)
        EXPECT_EQ(record.find(secret), std::string::npos) << mnemonic << " lists " << secret << ": " << record;
  // The users with their index and privilege, the password field empty.
  for (const std::string& shown : {"~UDef" + NUL + "op1" + NUL + "0002" + NUL + "User" + NUL,
                                   "~UDef" + NUL + "boss" + NUL + "0003" + NUL + "Admin" + NUL}) {
    bool found = false;
    for (const std::string& record : sets.at("PI")) found = found || record.find(shown) != std::string::npos;
    EXPECT_TRUE(found) << "no PI record holds " << shown;
  }
  // Every account slot, the built-in one and op1's among them, the password field empty.
  EXPECT_EQ(sets.at("NP").size(), 25u);
  for (const std::string& shown : {"user_0" + NUL + "Admin" + NUL + NUL + "0" + NUL,
                                   "user_1" + NUL + "op1" + NUL + NUL + "1" + NUL}) {
    bool found = false;
    for (const std::string& record : sets.at("NP")) found = found || record.find(shown) != std::string::npos;
    EXPECT_TRUE(found) << "no NP record holds " << shown;
  }
}

class WebSecPasswordsLists : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(WebSecPasswordsLists, UsersAndAccountsListedWithoutTheirPasswords) {
  const std::string option = GetParam();
  const qmxtest::ChildResult r = e2e::in_own_namespace([option] {
    Unit unit("webserver=on\nwcm_from_mem=" + option + "\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));
    // The passwords are the unit's all the same: each user logs in with its own.
    ASSERT_TRUE(sys_file_holds(unit, "PI.CFG", "0002pw1" + NUL, 30000)) << unit.log_tail();
    ASSERT_TRUE(sys_file_holds(unit, "NP.ID", "op1" + NUL + "pw1" + NUL, 30000)) << unit.log_tail();
    expect_listed_without_passwords(user, "op1", unit);
    expect_listed_without_passwords(admin, "boss", unit);
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(FromMemoryAndFromTheRecordFiles, WebSecPasswordsLists, ::testing::Values("on", "off"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "on" ? "FromMemory" : "FromTheRecordFiles";
                         });

TEST(WebSecPasswords, AnAdminsChangeOfAUserOrAccountIsEchoedWithoutItsPassword) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));

    // boss gives op1 a new password with op1's "PI" record.
    const std::string record = e2e::web_user_record("op1", "0002", "pw1new");
    ASSERT_TRUE(admin.send(qmxtest::ws_text(cm("boss", record))));
    std::string shown = record;
    shown.erase(shown.find("pw1new"), 6);
    const std::string echo = WE + "CM" + "boss" + NUL + shown + ETX;
    EXPECT_EQ(next_with(admin, WE + "CM"), echo) << unit.log_tail();
    EXPECT_EQ(next_with(user, WE + "CM"), echo) << unit.log_tail();
    EXPECT_TRUE(sys_file_holds(unit, "PI.CFG", "0002pw1new" + NUL + "User" + NUL, 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([] { return !e2e::web_login("op1", "pw1new").empty(); }, 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::web_login("op1", "pw1").empty());

    // The record as the lists show it, sent back (its privilege changed): applied, and
    // the password stays.
    const std::string listed = e2e::web_user_record("op1", "0002", "", "Admin");
    ASSERT_TRUE(admin.send(qmxtest::ws_text(cm("boss", listed))));
    EXPECT_EQ(next_with(admin, WE + "CM"), WE + "CM" + "boss" + NUL + listed + ETX) << unit.log_tail();
    EXPECT_EQ(next_with(user, WE + "CM"), WE + "CM" + "boss" + NUL + listed + ETX) << unit.log_tail();
    EXPECT_TRUE(sys_file_holds(unit, "PI.CFG", "0002pw1new" + NUL + "Admin" + NUL, 30000)) << unit.log_tail();
    EXPECT_TRUE(e2e::web_login("op1", "").empty());
    EXPECT_FALSE(e2e::web_login("op1", "pw1new").empty()) << unit.log_tail();

    // boss changes op1's web account: stored with the password, echoed without it.
    const std::string account = e2e::web_account_record("user_1", "op1", "npsecret");
    ASSERT_TRUE(admin.send(qmxtest::ws_text(cm("boss", account))));
    std::string account_shown = account;
    account_shown.erase(account_shown.find("npsecret"), 8);
    const std::string account_echo = as_sent(WE + "CM" + "boss" + NUL + account_shown + ETX);
    EXPECT_EQ(next_with(admin, WE + "CM"), account_echo) << unit.log_tail();
    EXPECT_EQ(next_with(user, WE + "CM"), account_echo) << unit.log_tail();
    EXPECT_TRUE(sys_file_holds(unit, "NP.ID", "op1" + NUL + "npsecret" + NUL, 30000)) << unit.log_tail();
    // The account as listed, sent back, keeps its password too.
    ASSERT_TRUE(admin.send(qmxtest::ws_text(cm("boss", e2e::web_account_record("user_1", "op1", "")))));
    EXPECT_EQ(next_with(admin, WE + "CM"), account_echo) << unit.log_tail();
    EXPECT_EQ(next_with(user, WE + "CM"), account_echo) << unit.log_tail();
    EXPECT_FALSE(e2e::wait_for(
        [&] {
          return e2e::read_file(unit.root() + "/root/QMXSYS/NP.ID").find("op1" + NUL + "npsecret" + NUL) ==
                 std::string::npos;
        },
        15000))
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

TEST(WebSecPasswords, AUserDefinitionIsEchoedWithoutAPassword) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("webserver=on\n");
    WsClient user, admin;
    ASSERT_TRUE(e2e::start_with_user_and_admin(unit, user, admin));
    const std::string pi = "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + "op2" + NUL;
    const std::string echo = WE + "UD" + "op2" + NUL + pi + "0004" + NUL + "User" + NUL + ETX;

    // A new user with its password: the echo to boss holds none.
    ASSERT_TRUE(admin.send(qmxtest::ws_text(WE + "UD" + "boss" + NUL + pi + "0000" + "pw3new" + NUL + "User" + NUL +
                                            ETX)));
    EXPECT_EQ(next_with(admin, WE + "UD"), echo) << unit.log_tail();
    EXPECT_TRUE(sys_file_holds(unit, "PI.CFG", "0004pw3new" + NUL, 30000)) << unit.log_tail();
    // The same user defined again without a password (a list's record): the echo holds
    // none either, and the password stays.
    ASSERT_TRUE(admin.send(qmxtest::ws_text(WE + "UD" + "boss" + NUL + pi + "0004" + NUL + "User" + NUL + ETX)));
    EXPECT_EQ(next_with(admin, WE + "UD"), echo) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([] { return !e2e::web_login("op2", "pw3new").empty(); }, 30000)) << unit.log_tail();
    // op1's client got nothing that holds the password.
    for (const std::string& p : frames(user, 3000)) EXPECT_EQ(p.find("pw3new"), std::string::npos) << p;
    for (const std::string& p : frames(admin, 1000)) EXPECT_EQ(p.find("pw3new"), std::string::npos) << p;
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace QMX_UNITY_ID
