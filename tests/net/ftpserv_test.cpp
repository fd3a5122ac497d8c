// FTP server hooks and the keyboard maintenance hold.
#include "net/ftpserv.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <fstream>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_hooks.h"
#include "config/cfg_maint.h"
#include "config/cfg_msgtab.h"
#include "net/vidiru_time.h"
#include "platform/keyboard.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {
namespace fs = std::filesystem;

// Debug lines without their time stamp and task number.
std::string plain(const std::string& text) {
  static const std::regex stamp("\n[0-9:.]+ [0-9]{3} ");
  std::string out = std::regex_replace(text, stamp, "\n");
  std::erase(out, '\r');
  return out;
}

template <class Body>
std::string captured(const Body& body) {
  return plain(qmxtest::captured_stdout(body));
}

// A stepped clock: every wait moves it on at once.
DWORD fake_ms = 0;
std::vector<DWORD> waits;
DWORD fake_now() { return fake_ms; }
void fake_wait(DWORD ms) {
  waits.push_back(ms);
  fake_ms += ms;
}

class FtpServ : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_time_ = vidiru_time;
    vidiru_time.now_ms = fake_now;
    vidiru_time.wait_ms = fake_wait;
    fake_ms = 0;
    waits.clear();
    saved_tcpip_ = TCPIP_installed;
    localkbd_init();
  }
  void TearDown() override {
    vidiru_time = saved_time_;
    TCPIP_installed = saved_tcpip_;
    localkbd_init();
  }
  VIDIRU_TIME saved_time_{};
  BOOL saved_tcpip_ = FALSE;
};

TEST_F(FtpServ, WithTcpipTheStartFailsAtOnce) {
  TCPIP_installed = TRUE;
  localkbd_putch('q');  // no hold is entered with TCP/IP, the key stays unread
  const std::string out = captured([] { EXPECT_FALSE(FTPserv_setup()); });
  EXPECT_NE(out.find("\nFTP server startup failed"), std::string::npos) << out;
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(localkbd_getch(), 'q');
}

TEST_F(FtpServ, WithoutTcpipAndNoKeyStartUpGoesOn) {
  TCPIP_installed = FALSE;
  EXPECT_FALSE(FTPserv_setup());
  EXPECT_EQ(waits, std::vector<DWORD>{1000});
}

TEST_F(FtpServ, KeysOtherThanQAreReadAndStartUpGoesOn) {
  TCPIP_installed = FALSE;
  for (int k : {'a', 'x'}) localkbd_putch(k);
  EXPECT_FALSE(FTPserv_setup());
  EXPECT_EQ(localkbd_kbhit(), 0) << "both keys read";
  EXPECT_EQ(waits, std::vector<DWORD>{1000}) << "one hold check wait only";
}

TEST_F(FtpServ, CallbacksAnswerAsAServerExpects) {
  const std::string out = captured([] {
    FtpServerError(TRUE, "disk");
    FtpServerError(FALSE, "link");
    EXPECT_EQ(FtpAuthenticate("u", "p"), 3);
  });
  EXPECT_NE(out.find("\nFTP server error disk (fatal)"), std::string::npos) << out;
  EXPECT_NE(out.find("\nFTP server error link"), std::string::npos) << out;
}

// ---- The hold, in a child process the test ends by its id ----

// Port writes of the hold, written to standard output as "[out] port=value".
void print_port(WORD port, int value) {
  const std::string line = "\n[out] " + std::to_string(port) + "=" + std::to_string(value);
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) return;
}
void no_sleep(DWORD) {}
// A clock step that also yields a little, so the endless hold stays cheap until killed.
void yielding_wait(DWORD ms) {
  fake_ms += ms;
  usleep(200);
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
  return n;
}

// Runs the hold with the given keys typed; collects output until `until` shows,
// then ends the child by its id.
std::string run_hold(const std::string& root, const std::vector<int>& keys, const std::string& until) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    if (!qmxtest::start_core_on_root(root)) _exit(2);
    cfg_hooks.Sleep = no_sleep;
    vidiru_time.now_ms = fake_now;
    vidiru_time.wait_ms = yielding_wait;
    ftpserv_ops.port_out = print_port;
    TCPIP_installed = FALSE;
    localkbd_init();
    for (int k : keys) localkbd_putch(k);
    FTPserv_setup();
    printf("\n[returned]");
    fflush(stdout);
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while (out.find(until) == std::string::npos && (n = read(fds[0], buf, sizeof buf)) > 0)
    out.append(buf, static_cast<size_t>(n));
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return plain(out);
}

struct HoldCase {
  const char* name;
  std::vector<int> keys;  // after the 'q'
  const char* echoes;     // '.' and '?' in order
  bool deletes;
};

TEST(FtpServHold, AltOneTwoCClearsTheConfiguration) {
  const HoldCase cases[] = {
      {"sequence", {0, 120, 0, 121, 0, 46}, "...", true},
      {"extended prefix 224", {224, 120, 224, 121, 224, 46}, "...", true},
      {"wrong key restarts", {0, 120, 'x', 0, 120, 0, 121, 0, 46}, ".?...", true},
      {"wrong order", {0, 121, 0, 120, 0, 46}, "?.?", false},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    qmxtest::TempDir dir;
    const std::string root = dir.path();
    std::vector<std::string> deleteable;
    fs::create_directories(root + "/cfg");
    for (WORD t = 0; t < CFG_MTYPE_COUNT; t++)
      if (message_type[t].deleteable && message_type[t].filename && message_type[t].filename[0]) {
        deleteable.push_back(root + "/cfg/" + message_type[t].filename);
        std::ofstream(deleteable.back()) << "x";
      }
    ASSERT_FALSE(deleteable.empty());
    std::vector<int> keys{'q'};
    keys.insert(keys.end(), c.keys.begin(), c.keys.end());
    // The first blink of the lamps comes after the typed keys are taken.
    const std::string out = run_hold(root, keys, "[out] 791=8");
    const std::string prompt = "\nPress Alt:1,2,C to clear user config>";
    ASSERT_NE(out.find(" stopped " + prompt), std::string::npos) << out;
    EXPECT_EQ(out.find("[returned]"), std::string::npos) << out;
    // Ports 788-791 cleared on entry, before any key is taken.
    const size_t entry = out.find("[out] 788=0\n[out] 789=0\n[out] 790=0\n[out] 791=0");
    EXPECT_NE(entry, std::string::npos) << out;
    // Each key's echo is the character just before the prompt that follows it (or
    // before the delete line the completed sequence prints).
    std::string echoes;
    for (size_t at = out.find(prompt, entry); at != std::string::npos; at = out.find(prompt, at + 1)) {
      const size_t del = out.rfind("\nDeleting .cfg files", at);
      const size_t mark = (del != std::string::npos && del > entry && out.find(prompt, del) == at) ? del : at;
      if (out[mark - 1] == '.' || out[mark - 1] == '?') echoes += out[mark - 1];
    }
    EXPECT_EQ(echoes, std::string(c.echoes)) << out;
    const size_t typed = static_cast<size_t>(std::count_if(c.keys.begin(), c.keys.end(), [](int k) {
                           return k != 0 && k != 224;
                         }));
    EXPECT_EQ(count_of(out, prompt), 1 + typed) << "the prompt follows every key\n" << out;
    EXPECT_EQ(count_of(out, "\nDeleting .cfg files"), c.deletes ? 1u : 0u) << out;
    for (const std::string& f : deleteable) EXPECT_EQ(fs::exists(f), !c.deletes) << f;
    EXPECT_NE(out.find("[out] 790=64\n[out] 791=4"), std::string::npos) << out;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
