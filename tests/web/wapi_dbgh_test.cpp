// Console screens and keyboard of the web console: the recorder fed through the core's
// real screen layer, the debug screen's history and live sections to a client, and
// the web keyboard behind "DBC"/"DBQ".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/screen.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_dbgh.h"
#include "web/websocket.h"
#include "web_store_util.h"

namespace QMX_UNITY_ID {

namespace {

const std::string Z(1, '\0');
const std::string ETX(1, '\x03');

std::string section(const std::string& user, char letter, const std::string& text) {
  return "WE" + Z + "00" + Z + "HT" + user + Z + "QMXDBGH" + Z + letter + text + Z + ETX;
}

std::vector<std::string> sent() {
  std::vector<std::string> out;
  for (const auto& s : webtest::sent_to_clients()) out.push_back(s.message);
  webtest::sent_to_clients().clear();
  return out;
}

// The core, its screen and the web rows of the core's hook table, as the program has them.
bool start(const std::string& root) {
  if (!webtest::start_web_store(root)) return false;
  exec_hooks.wapi_debug_buffer_put = wapi_debug_buffer_put;
  exec_hooks.webterm_kbhit = webterm_kbhit;
  exec_hooks.webterm_getch = webterm_getch;
  wapi_dbgh_init();
  wapi_install(webtest::recording_send);
  webtest::sent_to_clients().clear();
  return true;
}

void put(const std::string& text, WORD type = 0) {
  for (char c : text) wapi_debug_buffer_put(static_cast<unsigned char>(c), type);
}

}  // namespace

TEST(WebDebugScreen, RecorderThroughTheScreenLayer) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    page_type = 0;
    scr_write("abc\nde");
    WAPI_DBGH_STATE s = wapi_dbgh_state();
    EXPECT_EQ(s.put, 6);
    EXPECT_EQ(s.put2, 4);
    EXPECT_EQ(s.len2, 4);
    // A clear screen on standard output: newline, ESC, "[", "2" recorded, "J" not.
    wapi_dbgh_init();
    scr_clear_screen();
    put("\xE9\n");
    s = wapi_dbgh_state();
    EXPECT_EQ(s.put, 6);
    websocket_setptr(0, 0);
    EXPECT_TRUE(wapi_qmxdbgh_send(0));
    EXPECT_EQ(sent(), std::vector<std::string>{section("", 'A', "\x1b[2.") + Z + ETX});

    // A debug page: it starts with newline ESC [2J, standard output stops until its own
    // clear screen.
    wapi_dbgh_init();
    put("\n\x1b[2J", 1);
    s = wapi_dbgh_state();
    EXPECT_EQ(s.term_put, 5);
    EXPECT_FALSE(s.recording);
    put("lost\n", 0);
    EXPECT_EQ(wapi_dbgh_state().put, 0);
    // Recording resumes with the "J": the sequence before it is not recorded either.
    put("\n\x1b[2J", 0);
    put("kept\n", 0);
    EXPECT_EQ(wapi_dbgh_state().put, 5);
    // The page holds 4,095 characters; the next ones go to the overflow ring.
    put(std::string(4095 - 5, 'x'), 1);
    EXPECT_EQ(wapi_dbgh_state().term_put, 4095);
    EXPECT_EQ(wapi_dbgh_state().term2_put, 0);
    put("y\n", 1);
    s = wapi_dbgh_state();
    EXPECT_EQ(s.term_put, 4095);
    EXPECT_EQ(s.term2_put, 2);
    EXPECT_EQ(s.term2_put2, 2);
  });
}

TEST(WebDebugScreen, HistoryAndLiveLinesReachTheClient) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    // More than the ring holds: the history starts after the end, at a whole line.
    std::string line;
    for (int i = 0; i < 70; ++i) line += static_cast<char>('a' + i % 26);
    for (int i = 0; i < 1000; ++i) put(line + "\n");
    ASSERT_TRUE(wapi_qmxdbgh_return(0, "HT", "op1", "QMXDBGH", TRUE));
    const std::vector<std::string> history = sent();
    ASSERT_GT(history.size(), 60u);
    EXPECT_EQ(history[0], section("op1", 'T',
                                  "{ \"background\":\"black\",\"color\":\"white\",\"font\":\"normal 73% Courier\","
                                  "\"textAlign\":\"left\" }"));
    const std::string head_s = "WE" + Z + "00" + Z + "HTop1" + Z + "QMXDBGH" + Z + "S";
    ASSERT_EQ(history[1].compare(0, head_s.size(), head_s), 0);
    size_t total = 0;
    for (size_t i = 2; i < history.size(); ++i) {
      const std::string head_c = "WE" + Z + "00" + Z + "HTop1" + Z + "QMXDBGH" + Z + "C";
      ASSERT_EQ(history[i].compare(0, head_c.size(), head_c), 0) << i;
      const std::string text = history[i].substr(head_c.size(), history[i].size() - head_c.size() - 2);
      EXPECT_EQ(text[0], '\n');
      if (i + 1 < history.size()) {
        EXPECT_GE(text.size(), 512u);
      }
      EXPECT_LE(text.size(), 1008u);
      total += text.size();
    }
    EXPECT_GT(total, 60000u);
    EXPECT_TRUE(websocket_dbgh_status(0));
    EXPECT_EQ(websocket_getptr(0), wapi_dbgh_state().put2);

    // Live: "abc" once its newline is there, "de" after its own.
    put("abc\nde");
    EXPECT_TRUE(wapi_qmxdbgh_send(0));
    EXPECT_EQ(sent(), std::vector<std::string>{section("", 'A', "abc") + Z + ETX});
    EXPECT_FALSE(wapi_qmxdbgh_send(0));
    put("\n");
    EXPECT_TRUE(wapi_qmxdbgh_send(0));
    EXPECT_EQ(sent(), std::vector<std::string>{section("", 'A', "de") + Z + ETX});
    // A line of 3,000 characters goes out in pieces, each within one frame.
    std::string long_line;
    for (int i = 0; i < 3000; ++i) long_line += static_cast<char>('0' + i % 10);
    put(long_line + "\n");
    std::string joined;
    for (int i = 0; i < 10 && wapi_qmxdbgh_send(0); ++i) {
      for (const std::string& frame : sent()) {
        EXPECT_LE(frame.size(), 1008u);
        const std::string head = "WE" + Z + "00" + Z + "HT" + Z + "QMXDBGH" + Z + "A";
        size_t at = 0;
        while (frame.compare(at, head.size(), head) == 0) {
          const size_t end = frame.find('\0', at + head.size());
          joined += frame.substr(at + head.size(), end - at - head.size());
          at = end + 2;
        }
      }
    }
    EXPECT_EQ(joined, long_line);

    // The debug page: its chunks as section "i".
    put("\n\x1b[2J", 1);
    put("page line\n", 1);
    EXPECT_TRUE(wapi_term_send(0));
    EXPECT_EQ(sent(), std::vector<std::string>{section("", 'i', "\n\x1b[2Jpage line\n")});
  });
}

// A history of lines longer than a frame, asked for by the longest account name: every
// section of the history and of the debug page still fits one frame, where the first
// section once overflowed it and stopped the unit.
TEST(WebDebugScreen, SectionsOfLongLinesFitOneFrame) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    std::string long_line;
    for (int i = 0; i < 3000; ++i) long_line += static_cast<char>('0' + i % 10);
    for (int i = 0; i < 4; ++i) put(long_line + "\n");
    const std::string user(WAPI_ACCOUNT_NAME_MAX, 'u');
    ASSERT_TRUE(wapi_qmxdbgh_return(0, "HT", user.c_str(), "QMXDBGH", TRUE));
    const std::vector<std::string> history = sent();
    ASSERT_GT(history.size(), 2u);
    const std::string head_s = "WE" + Z + "00" + Z + "HT" + user + Z + "QMXDBGH" + Z + "S";
    EXPECT_EQ(history[1].compare(0, head_s.size(), head_s), 0);
    for (const std::string& m : history) EXPECT_LE(m.size(), WAPI_REPLY_MAX);
    put("\n\x1b[2J", 1);
    put(long_line + "\n", 1);
    EXPECT_TRUE(wapi_term_send(0));
    const std::vector<std::string> page = sent();
    ASSERT_FALSE(page.empty());
    for (const std::string& m : page) EXPECT_LE(m.size(), WAPI_REPLY_MAX);
  });
}

TEST(WebDebugScreen, WebKeysQueueAndReachTheKeyboard) {
  webtest::in_child([](const std::string& root) {
    ASSERT_TRUE(start(root));
    EXPECT_TRUE(wapi_debug_usercontrol_return(0, "DBQ", "op1", "04", "2410D", FALSE));
    EXPECT_TRUE(sent().empty());
    ASSERT_TRUE(lr_kbhit());
    EXPECT_EQ(lr_getch(), 0x41);
    EXPECT_EQ(lr_getch(), 0x0D);
    EXPECT_FALSE(webterm_kbhit());
    // The count digit claims more keys than the parameter holds: only those it holds.
    EXPECT_TRUE(wapi_debug_usercontrol_return(0, "DBQ", "op1", "04", "F41", FALSE));
    EXPECT_EQ(webterm_getch(), 0x41);
    EXPECT_FALSE(webterm_kbhit());
    // No parameter: nothing queued, an empty echo for the other codes.
    EXPECT_TRUE(wapi_debug_usercontrol_return(0, "DBQ", "op1", "04", nullptr, FALSE));
    EXPECT_FALSE(webterm_kbhit());
    EXPECT_TRUE(wapi_debug_usercontrol_return(0, "DBC", "op1", "01", nullptr, FALSE));
    EXPECT_EQ(sent(), std::vector<std::string>{"WE" + Z + "00" + Z + "DBS" + Z + "01" + ETX});
    // "05": the debug screen on, echoed.
    EXPECT_TRUE(wapi_debug_usercontrol_return(0, "DBC", "op1", "05", "1", FALSE));
    EXPECT_EQ(sent(), std::vector<std::string>{"WE" + Z + "00" + Z + "DBS" + Z + "05" + "1" + ETX});
    EXPECT_TRUE(websocket_dbgh_status(0));
    // 254 keys fit; the 255th is dropped.
    const std::string fifteen = "F" + std::string(30, '7');
    for (int i = 0; i < 17; ++i) wapi_debug_usercontrol_return(0, "DBQ", "op1", "04", fifteen.c_str(), FALSE);
    int keys = 0;
    while (webterm_kbhit()) {
      EXPECT_EQ(webterm_getch(), 0x77);
      ++keys;
    }
    EXPECT_EQ(keys, 254);
  });
}

}  // namespace QMX_UNITY_ID
