// The web console's own record sets as one table: tally-area names written by "TN",
// user options of message "WO", kept tally areas and GPI lists, and the numbered
// replies of the "PI", "TA", "WO", "DG" and "DT" sets, byte for byte. Each case runs in
// a child of its own on a fresh unit root.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "comm/comm_addr.h"
#include "web/wapi_console.h"
#include "web/wapi_records.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
constexpr WORD kDG = 36, kPI = 38, kTA = 40, kDT = 44, kWO = 48;

// The record texts of the numbered replies queued for slot 0, after their heads.
std::vector<std::string> replies() {
  sent_to_clients().clear();
  while (wapi_console_message_reply_queue_get(0, FALSE)) {
  }
  std::vector<std::string> texts;
  for (const Sent& s : sent_to_clients()) {
    const std::string& m = s.message;
    const size_t at = m.find(std::string("CM") + NUL);
    texts.push_back(at == std::string::npos ? m : m.substr(at + 3));
  }
  return texts;
}

BOOL wo(const std::string& body) {
  char buffer[CFG_WORK_BUFFER_SIZE] = {};
  memcpy(buffer, body.data(), body.size());
  WORD used = 0;
  return wapi_user_option(buffer, &used, static_cast<WORD>(body.size()), 2, 255);
}

WORD dispatch(const std::string& command) {
  std::vector<BYTE> bytes(command.begin(), command.end());
  return wapi_event_receive(0, bytes.data(), static_cast<int>(bytes.size()), FALSE);
}

std::string pi(const std::string& kind, const std::string& name, const std::string& info) {
  return "PI~WEBCONSOLE" + NUL + kind + NUL + name + NUL + info;
}

}  // namespace

TEST(WebRecords, RecordSetsAsOneTable) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    wapi_install(recording_send);
    ASSERT_FALSE(open_console_slot(0, 0, "vobre").empty());
    websocket_taskno = 1;
    WebsocketClientCount = 1;
    my_interface_no = 3;
    drain();

    // Empty sets: the marker naming the type.
    const std::pair<WORD, const char*> sets[] = {{kDT, "DT"}, {kDG, "DG"}, {kTA, "TA"}, {kWO, "WO"}};
    for (const auto& [mtype, mnemonic] : sets) {
      SCOPED_TRACE(mnemonic);
      wapi_console_message_requestEx(0, "op1", "Routers", mtype);
      const std::vector<std::string> r = replies();
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0], mnemonic + NUL + ETX);
    }

    // "TN": stored and kept; reported with its index and the name cut to 63.
    const std::string name70(70, 'n');
    ASSERT_GT(dispatch("TNop1" + NUL + pi("~TlyN", "03", "Studio A") + NUL + ETX), 0);
    ASSERT_GT(dispatch("TNop1" + NUL + pi("~TlyN", "04", name70) + NUL + ETX), 0);
    EXPECT_GT(stores(), 0);
    EXPECT_EQ(stored(kPI, "~WEBCONSOLE" + NUL + "~TlyN" + NUL + "03" + NUL + "\x04").substr(0, 30),
              ("~WEBCONSOLE" + NUL + "~TlyN" + NUL + "03" + NUL + "Studio A" + NUL + NUL).substr(0, 30));
    // Users: the password never goes out.
    ASSERT_NE(define_user("op1", "0000", "secret"), 0);
    drain();
    // An editor permission of count 15: both 30-character bitmaps.
    const std::string bitmaps = std::string(30, 'a') + std::string(30, 'b');
    wapi_private_info_retrieve("~WEBCONSOLE", "~PEdit", "ed1", (std::string("\x04") + "0f" + bitmaps).c_str());
    wapi_console_message_requestEx(0, "op1", "Routers", kPI);
    std::vector<std::string> r = replies();
    const std::vector<std::string> expected_pi = {
        "PI~WEBCONSOLE" + NUL + "~TlyN" + NUL + "03" + NUL + "Studio A" + NUL + ETX,
        "PI~WEBCONSOLE" + NUL + "~TlyN" + NUL + "04" + NUL + name70.substr(0, 63) + NUL + ETX,
        "PI~WEBCONSOLE" + NUL + "~UDef" + NUL + "op1" + NUL + "0002" + NUL + "User" + NUL + ETX,
        "PI~WEBCONSOLE" + NUL + "~PEdit" + NUL + "ed1" + NUL + "\x04" + "0f" + bitmaps + ETX,
    };
    std::sort(r.begin(), r.end());
    std::vector<std::string> sorted = expected_pi;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(r, sorted);

    // A listed user sent back with its empty password keeps the stored one.
    ASSERT_NE(define_user("op1", "0002", ""), 0);
    drain();
    EXPECT_EQ(stored(kPI, pi_key("op1")).substr(0, udef_body("op1", "0002", "secret", "User").size()),
              udef_body("op1", "0002", "secret", "User"));
    WAPI_USER user{};
    ASSERT_NE(object_find2(wapi_user_list, "op1", &user), 0xFFFF);
    EXPECT_STREQ(user.password, "secret");

    // "WO": another unit's option changes nothing; a new option is kept and stored, the
    // same again stores nothing, an empty text deletes both.
    struct Case {
      const char* what;
      std::string body;
      bool stores;
      std::vector<std::string> listed;
    };
    const std::string mine = "3op1" + NUL + "theme" + NUL;
    const Case cases[] = {
        {"another unit", "4op1" + NUL + "theme" + NUL + "dark" + NUL, false, {}},
        {"new option", mine + "dark" + NUL, true, {"WO" + mine + "dark" + NUL + ETX}},
        {"same again", mine + "dark" + NUL, false, {"WO" + mine + "dark" + NUL + ETX}},
        {"changed", mine + "light" + NUL, true, {"WO" + mine + "light" + NUL + ETX}},
        {"emptied", mine + NUL, true, {}},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      EXPECT_TRUE(wo(c.body));
      EXPECT_EQ(stores() > 0, c.stores);
      wapi_console_message_requestEx(0, "op1", "Routers", kWO);
      const std::vector<std::string> listed = replies();
      if (c.listed.empty()) {
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0], "WO" + NUL + ETX);
      } else {
        EXPECT_EQ(listed, c.listed);
      }
    }

    // Kept "TA", "DG", "DT": each new record replaces the kept copy.
    wapi_tally_area_retrieve("1  12first", 10);
    wapi_tally_area_retrieve("1  12second", 11);
    wapi_gpiport_retrieve('3', "1,2", FALSE);
    wapi_gpiport_retrieve('3', "1,2,3", FALSE);
    wapi_gpiport_retrieve('3', "A", TRUE);
    wapi_console_message_requestEx(0, "op1", "Routers", kTA);
    EXPECT_EQ(replies(), std::vector<std::string>{"TA1  12second" + NUL + ETX});
    wapi_console_message_requestEx(0, "op1", "Routers", kDG);
    EXPECT_EQ(replies(), std::vector<std::string>{"DG31,2,3" + NUL + ETX});
    wapi_console_message_requestEx(0, "op1", "Routers", kDT);
    EXPECT_EQ(replies(), std::vector<std::string>{"DT3A" + NUL + ETX});
  });
}

}  // namespace QMX_UNITY_ID
