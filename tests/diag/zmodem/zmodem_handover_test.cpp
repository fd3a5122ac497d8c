// The hand-over of the console port: the recogniser, the prompt, the command line on
// the port's pty and a file received through it. A pty carries no line break, so the
// test hands the recogniser the break as the console does (status bit value 8); the
// console itself is switched off here, so taking the port from it and giving it back
// change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "config/console/console_options.h"
#include "diag/zmodem/rz_test_env.h"
#include "diag/zmodem/zmodem.h"
#include "exec/exec.h"
#include "platform/dbgout.h"

namespace QMX_UNITY_ID {

namespace {

using zmtest::RzTest;

// The executive's tick, moved on by the test so that the hand-over's quiet times pass
// at once.
std::atomic<DWORD> g_tick{1000};
DWORD test_tick() { return g_tick.load(); }
void quiet_for(DWORD ms) { g_tick += ms; }

class HandOver : public RzTest {
 protected:
  void SetUp() override {
    RzTest::SetUp();
    // The task outlives a test: a message it writes after the test's end must not
    // find the debug output uninitialised (a FATAL stop once the fixture restored it).
    if (!debug_init_done) debug_init();
    saved_tick_ = exec_timer_tick;
    exec_timer_tick = test_tick;
    saved_console_ = console1_enable;
    console1_enable = TRUE;
    if (zmodem_task_no == TASK_NONE) zmodem_init();
    ASSERT_NE(TASK_NONE, zmodem_task_no);
    console1_enable = FALSE;
    ASSERT_EQ(ZMR_IDLE, zmodem_run_state.load());
    zmodem_logon_state = ZMS_IDLE;
  }
  void TearDown() override {
    console1_enable = saved_console_;
    exec_timer_tick = saved_tick_;
    RzTest::TearDown();
  }
  // Reads until `text` has been seen; everything read.
  std::string until(const std::string& text, int ms = 5000) {
    std::string got;
    const auto start = serialtest::Clock::now();
    while (got.find(text) == std::string::npos &&
           std::chrono::duration_cast<std::chrono::milliseconds>(serialtest::Clock::now() - start).count() < ms)
      got += pty().receive(PDCOMM_PORT, 1, 50);
    return got;
  }
  // Brings the command line up: a break after the quiet, the prompt, "+++".
  void log_on() {
    quiet_for(3001);
    zmodem_char(0, 0x08);
    ASSERT_EQ(ZMS_GETPROMPT, zmodem_logon_state.load());
    zmodem_format();
    for (int i = 0; i < 3; ++i) zmodem_char('+', 0);
    const std::string installed = std::string("\r\nZmodem installed\r\n") + '\0';
    EXPECT_NE(std::string::npos, until(installed).find(installed));
    ASSERT_EQ(ZMR_RUN, zmodem_run_state.load());
  }
  BOOL saved_console_ = TRUE;
  DWORD (*saved_tick_)() = nullptr;
};

TEST_F(HandOver, BreakPromptPlusThenRzReceivesAFileAndExitGivesThePortBack) {
  // A break after more than 3 s of quiet.
  quiet_for(3001);
  zmodem_char(0, 0x08);
  EXPECT_EQ(ZMS_GETPROMPT, zmodem_logon_state.load());
  zmodem_format();
  EXPECT_EQ(std::string(zmodem_prompt), pty().receive(PDCOMM_PORT, strlen(zmodem_prompt)));
  EXPECT_EQ(ZMS_GETPLUS, zmodem_logon_state.load());
  for (int i = 0; i < 3; ++i) zmodem_char('+', 0);
  EXPECT_EQ(std::string("\r\nZmodem installed\r\n") + '\0', pty().receive(PDCOMM_PORT, 21));
  EXPECT_EQ(ZMR_RUN, zmodem_run_state.load());

  // Typing is echoed; a backspace removes the character before it.
  pty().send(PDCOMM_PORT, "rx\x08z -q\r");
  const std::string started = until(std::string("Zmodem receiver starting\n\n") + '\0');
  EXPECT_EQ(0u, started.find("rx\x08z -q\r\n"));
  ASSERT_TRUE(zpeer::write_file(far_ + "/hand.bin", zpeer::random_bytes(5000, 9)));
  // The sender is started once the receiver listens: sz's own "rz\r" must not reach
  // the command line before the receiver has the port.
  until_hex(ZRINIT);
  // sz is relayed through a socket: on the master itself its closing flush of the
  // terminal it runs on could throw away the unit's "receiver done" already written.
  std::string relayed;
  {
    zpeer::RelayedLrzsz peer(master(), far_, {"sz", "-q", "hand.bin"});
    EXPECT_EQ(0, peer.wait());
    relayed = peer.from_unit();
  }
  const std::string done = std::string("\r\nZmodem receiver done\r\n") + '\0';
  if (relayed.find(done) == std::string::npos) relayed += until(done);
  EXPECT_NE(std::string::npos, relayed.find(done)) << relayed.substr(relayed.size() > 80 ? relayed.size() - 80 : 0);
  EXPECT_TRUE(zpeer::read_file(far_ + "/hand.bin") == zpeer::read_file(area_ + "/hand.bin"));

  // An unknown line is ignored; "exit" gives the port back.
  pty().send(PDCOMM_PORT, "RB\r");
  EXPECT_EQ("RB\r\n", pty().receive(PDCOMM_PORT, 4));
  EXPECT_EQ("", pty().drain(PDCOMM_PORT, 200));
  pty().send(PDCOMM_PORT, "EXIT\r");
  EXPECT_NE(std::string::npos, until(std::string("\r\nZmodem done\r\n") + '\0').find("Zmodem done"));
  EXPECT_TRUE(serialtest::wait_until([] { return zmodem_run_state.load() == ZMR_IDLE; }));
}

TEST_F(HandOver, MissedTimingLeavesTheConsoleThePort) {
  struct Case {
    const char* what;
    std::string after_prompt;
  };
  const Case cases[] = {{"another byte among the plus signs", "++x"},
                        {"two plus signs only", "++"},
                        {"the third plus after 5,000 ms", "++5+"}};
  for (const Case& c : cases) {
    quiet_for(3001);
    zmodem_char(0, 0x08);
    ASSERT_EQ(ZMS_GETPROMPT, zmodem_logon_state.load()) << c.what;
    zmodem_format();
    pty().drain(PDCOMM_PORT, 50);
    // A digit in the text stands for that many seconds of quiet.
    for (char ch : c.after_prompt) {
      if (ch >= '0' && ch <= '9')
        quiet_for(static_cast<DWORD>(ch - '0') * 1000 + 1);
      else
        zmodem_char(ch, 0);
    }
    EXPECT_EQ(ZMR_IDLE, zmodem_run_state.load()) << c.what;
    zmodem_logon_state = ZMS_IDLE;
    // A break right after traffic, or 2,000 ms after it, is not a hand-over.
    zmodem_char('a', 0);
    zmodem_char(0, 0x08);
    EXPECT_EQ(ZMS_IDLE, zmodem_logon_state.load()) << c.what;
    quiet_for(2000);
    zmodem_char(0, 0x08);
    EXPECT_EQ(ZMS_IDLE, zmodem_logon_state.load()) << c.what;
  }
  EXPECT_EQ("", pty().drain(PDCOMM_PORT, 100));
}

TEST_F(HandOver, FiveMinutesWithoutAByteGiveThePortBack) {
  log_on();
  quiet_for(299000);
  EXPECT_EQ("", pty().drain(PDCOMM_PORT, 1000));
  EXPECT_EQ(ZMR_RUN, zmodem_run_state.load());
  quiet_for(1000);
  const std::string text = std::string("\r\nZmodem timed out - returning console setup\r\n") + '\0';
  EXPECT_EQ(text, until(text));
  EXPECT_TRUE(serialtest::wait_until([] { return zmodem_run_state.load() == ZMR_IDLE; }));
}

// While the task is busy (here in a receiver run) the ring keeps the first 15 bytes
// and drops and counts the rest; the task takes the kept ones afterwards. A long line
// wraps in the 100-byte line buffer: only what follows the wrap is the command.
TEST_F(HandOver, AFullRingDropsNewBytesAndALongLineWraps) {
  log_on();
  pty().send(PDCOMM_PORT, "rz\r");
  until(std::string("Zmodem receiver starting\n\n") + '\0');
  until_hex(ZRINIT);
  const BYTE dropped = zmodem_event[0];
  const std::string typed = "abcdefghijklmnopqrst";
  for (char ch : typed) zmodem_char(ch, 0);
  EXPECT_EQ(static_cast<BYTE>(dropped + 5), zmodem_event[0]);
  pty().send(PDCOMM_PORT, std::string(10, '\x18'));
  const std::string after = until(typed.substr(0, 15), 10000);
  EXPECT_NE(std::string::npos, after.find(std::string("\r\nZmodem receiver done\r\n") + '\0' + typed.substr(0, 15))) << after;
  EXPECT_EQ("", pty().drain(PDCOMM_PORT, 200));
  // 85 more characters fill the line to 100; then "exit" and its carriage return wrap
  // to the line's start.
  for (int i = 0; i < 85; i += 5) {
    pty().send(PDCOMM_PORT, "xxxxx");
    pty().receive(PDCOMM_PORT, 5, 2000);
  }
  pty().send(PDCOMM_PORT, "exit\r");
  EXPECT_NE(std::string::npos, until(std::string("\r\nZmodem done\r\n") + '\0').find("Zmodem done"));
  EXPECT_TRUE(serialtest::wait_until([] { return zmodem_run_state.load() == ZMR_IDLE; }));
}

TEST(CommandLine, TypedLinesSplitIntoWords) {
  struct Case {
    const char* what;
    std::string typed;
    std::vector<std::string> words;  // empty with -1: ignored
    int count;
  };
  const Case cases[] = {
      {"backspace", "ab\x08" "c\r", {"ac"}, 1},
      {"backspace at the start", "\x08\x08rz\r", {"rz"}, 1},
      {"two spaces give an empty word", "rz  -v\r", {"rz", "", "-v"}, 3},
      {"eleven words keep ten", "a b c d e f g h i j k\r", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, 10},
      {"a 40-character word is refused", "rz " + std::string(40, 'w') + "\r", {}, -1},
      {"39 characters are kept", "RZ " + std::string(39, 'w') + "\r", {"RZ", std::string(39, 'w')}, 2},
      {"an empty line", "\r", {""}, 1},
  };
  for (const Case& c : cases) {
    char words[ZMODEM_WORDS][ZMODEM_WORD];
    const int n = zmodem_split(c.typed.data(), static_cast<int>(c.typed.size()), words);
    EXPECT_EQ(c.count, n) << c.what;
    for (int i = 0; i < n && i < static_cast<int>(c.words.size()); ++i) EXPECT_EQ(c.words[static_cast<size_t>(i)], words[i]) << c.what;
  }
}

// What each line asks for, and the sender's words.
TEST(CommandLine, FirstWordsChooseTheCommand) {
  struct Case {
    std::string typed;
    int kind;
    std::vector<std::string> sender;  // the sender's words
  };
  const Case cases[] = {
      {"rz\r", ZMC_RECEIVER, {}},         {"RZ\r", ZMC_RECEIVER, {}},
      {"Rz -v\r", ZMC_RECEIVER, {}},      {"rb\r", ZMC_RECEIVER, {}},
      {"RB\r", ZMC_IGNORED, {}},          {"Rb\r", ZMC_IGNORED, {}},
      {"sz\r", ZMC_IGNORED, {}},          {"sz f\r", ZMC_SENDER, {"sz", "-e", "f"}},
      {"SZ f\r", ZMC_SENDER, {"SZ", "-e", "f"}}, {"sz -k f\r", ZMC_SENDER, {"sz", "-k", "f"}},
      {"sz a b\r", ZMC_SENDER, {"sz", "a", "b"}}, {"sz  f\r", ZMC_SENDER, {"sz", "", "f"}},
      {"exit\r", ZMC_EXIT, {}},           {"EXIT now\r", ZMC_EXIT, {}},
      {"setup\r", ZMC_SETUP, {}},         {"rzx\r", ZMC_IGNORED, {}},
      {"\r", ZMC_IGNORED, {}},            {"sz " + std::string(40, 'f') + "\r", ZMC_IGNORED, {}},
  };
  for (const Case& c : cases) {
    char words[ZMODEM_WORDS][ZMODEM_WORD];
    const int n = zmodem_split(c.typed.data(), static_cast<int>(c.typed.size()), words);
    EXPECT_EQ(c.kind, zmodem_command_kind(n, words)) << c.typed;
    if (c.kind != ZMC_SENDER) continue;
    char* argv[ZMODEM_WORDS + 2];
    const int k = zmodem_sender_argv(n, words, argv);
    std::vector<std::string> got;
    for (int i = 0; i < k; ++i) got.push_back(argv[i]);
    EXPECT_EQ(c.sender, got) << c.typed;
    EXPECT_EQ(nullptr, argv[k]);
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
