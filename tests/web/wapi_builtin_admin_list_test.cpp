// Record lists asked for by the built-in administrator: while the unit has no web user
// its session is listed every stored type, as a web user of the unit's own is (a unit
// out of its box is read and restored before its web users exist); an unknown name on
// its client is not; once the first web user is defined its session runs nothing, and a
// request naming it gets the empty set. Passwords stay out of every list. Each case runs
// in a child of its own on a fresh unit root.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/extport_cfgreq.h"
#include "web/wapi_console.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

using namespace webtest;

namespace {

const std::string NUL(1, '\0');
const std::string ETX(1, '\x03');
constexpr WORD kDR = 0;

void store_dr(const std::string& name) {
  const std::string r = std::string("10") + "7F000001" + "00000000" + "44" + "004" + "004" + name + NUL;
  _cfg_store(kDR, r.data(), static_cast<WORD>(r.size()), CFG_SRC_CONSOLE, __FILE__, __LINE__);
  drain();
}

// The buffer task's idle passes over the record ring until it has nothing left, then the
// numbered replies slot 0 got, each as the text after its "CM" head ("" for the empty set).
std::vector<std::string> listed() {
  HASHSCAN_WKSPC workspace{};
  BOOL first = TRUE;
  WORD count = 0, total = 0;
  while (ExtPortCfgRequestExecute2(&workspace, &first, &count, &total)) {
  }
  sent_to_clients().clear();
  while (wapi_console_message_reply_queue_get(0, TRUE)) {
  }
  std::vector<std::string> texts;
  for (const Sent& s : sent_to_clients()) {
    const std::string head = "CM" + NUL;
    const size_t at = s.message.find(head, 6);
    const std::string text = at == std::string::npos ? s.message : s.message.substr(at + head.size());
    texts.push_back(s.message.find("04,0000,0000") != std::string::npos ? "" : text);
  }
  return texts;
}

// A "CR" of one type as the page sends it, through the dispatcher (the session's user).
WORD cr(const std::string& mnemonic) {
  const std::string command = "CRvobre" + NUL + mnemonic + NUL + "001" + mnemonic + NUL;
  std::vector<BYTE> bytes(command.begin(), command.end());
  return wapi_event_receive(0, bytes.data(), static_cast<int>(bytes.size()), FALSE);
}

}  // namespace

TEST(WebConsole, BuiltInAdministratorIsListedEveryStoredTypeUntilTheFirstWebUser) {
  in_child([](const std::string& root) {
    ASSERT_TRUE(start_web_store(root));
    ExtPortInit();
    wapi_install(recording_send);
    websocket_taskno = 1;
    WebsocketClientCount = 1;
    for (const char* name : {"HUB1", "HUB2"}) store_dr(name);
    // A web account of the account table, its password stored.
    ASSERT_TRUE(apply_np(np_record("user_1", "panel", "secret9", '1')));
    drain();
    ASSERT_FALSE(open_console_slot(0, 0, "vobre").empty());

    // Routers are a type the unit lists to a web user of its own: the built-in
    // administrator gets them all, numbered, as such a user does.
    ASSERT_GT(cr("DR"), 0u);
    std::vector<std::string> got = listed();
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].compare(0, 2, "DR"), 0) << got[i];
      EXPECT_NE(got[i].find(i == 0 ? "HUB1" : "HUB2"), std::string::npos) << got[i];
    }
    // The web accounts, without the password.
    ASSERT_GT(cr("NP"), 0u);
    got = listed();
    bool panel = false;
    for (const std::string& t : got) {
      EXPECT_EQ(t.find("secret9"), std::string::npos) << t;
      EXPECT_EQ(t.find("vobre"), std::string::npos) << t;
      if (t.find("user_1" + NUL + "panel" + NUL + NUL) != std::string::npos) panel = true;
    }
    EXPECT_TRUE(panel) << "the account user_1 listed with its password empty";

    // Another name on the built-in administrator's client is no session's user: the
    // empty set.
    wapi_console_message_requestEx(0, "nobody", "DR", kDR);
    EXPECT_EQ(listed(), std::vector<std::string>{""});

    // The first web user ends the built-in administrator's session: its client runs
    // nothing, and a request naming it is answered with the empty set.
    ASSERT_NE(define_user("chief", "0000", "pw", "Admin"), 0);
    drain();
    sent_to_clients().clear();
    cr("DR");
    EXPECT_EQ(sent_to_clients().size(), 1u);
    EXPECT_NE(sent_to_clients().at(0).message.find("no logged-in session"), std::string::npos);
    wapi_console_message_requestEx(0, "vobre", "DR", kDR);
    EXPECT_EQ(listed(), std::vector<std::string>{""});
  });
}

}  // namespace QMX_UNITY_ID
