// Console screen: escape output on a pseudo-terminal, the screen model, and the copies
// to the remote terminal and the web terminal.
#include "platform/screen.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec_standins.h"
#include "platform/dbgout.h"
#include "system/syscheck.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

// Everything the terminal side of a pty receives until it stays quiet for a moment.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    struct pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Model tests: standard output off, a clean model and clean terminal copies.
class ScreenModel : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_vga_ = vga_output;
    vga_output = FALSE;
    screen_enable = TRUE;
    page_type = STDOUT_PAGE;
    scr_init(0);
    remterm_standin_reset();
    webterm_standin_reset();
  }
  void TearDown() override {
    vga_output = saved_vga_;
    screen_enable = TRUE;
    page_type = STDOUT_PAGE;
  }
  static std::string row(WORD r, WORD c, WORD n) {
    std::string s(n, '\0');
    video_read(s.data(), nullptr, r, c, n);
    return s;
  }

 private:
  BOOL saved_vga_ = TRUE;
};

TEST(ScreenPty, StartsWithEraseAndPositionsWithThreeDigitFields) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);  // bytes as written, no newline translation by the line discipline
  tcsetattr(slave, TCSANOW, &t);
  qmxtest::ChildResult r = qmxtest::run_in_child([slave] {
    dup2(slave, STDOUT_FILENO);
    vga_output = TRUE;
    screen_ready = FALSE;  // as at program start, whatever this test program did before
    scr_printf("dropped before scr_init");
    scr_init(0);
    scr_printf_at(3, 7, "hi");
    scr_set_cursor(30, 90);
    scr_puts(0, 0, "top");
    scr_printf("\nnext");
    scr_clear_screen();
  });
  ASSERT_TRUE(r.exited);
  const std::string out = read_all(master);
  close(master);
  close(slave);
  EXPECT_EQ(out.rfind("\x1b[2J", 0), 0u) << out;
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  const size_t at = out.find("\x1b[003;007fhi");
  const size_t corner = out.find("\x1b[025;080f");
  const size_t top = out.find("\x1b[001;001ftop");
  const size_t next = out.find("\r\nnext");
  const size_t erase = out.rfind("\x1b[2J");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_NE(corner, std::string::npos) << out;
  ASSERT_NE(top, std::string::npos) << out;
  ASSERT_NE(next, std::string::npos) << out;
  EXPECT_LT(at, corner);
  EXPECT_LT(corner, top);
  EXPECT_LT(top, next);
  EXPECT_GT(erase, next);
}

TEST(ScreenPty, VgaOutputOffKeepsStandardOutputQuiet) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  qmxtest::ChildResult r = qmxtest::run_in_child([slave] {
    dup2(slave, STDOUT_FILENO);
    vga_output = FALSE;
    scr_init(0);
    scr_printf_at(2, 2, "quiet");
    printf("|");
    fflush(stdout);
    remterm_standin_reset();
    scr_printf("x");
    // The other copies still get the text.
    printf("%s", remterm_standin_sent().c_str());
  });
  ASSERT_TRUE(r.exited);
  const std::string out = read_all(master);
  close(master);
  close(slave);
  EXPECT_EQ(out, "|x");
}

TEST_F(ScreenModel, PutsClampLineAndColumn) {
  struct Case {
    WORD line, col;
    const char* text;
    int put;          // characters put
    WORD row, start;  // where the text lands (0-based)
  };
  const Case cases[] = {
      {0, 0, "origin", 6, 0, 0},                   // 0 counts as 1
      {3, 70, "ABCDEFGHIJKLMNOP", 10, 2, 69},      // at most 80 - col characters
      {24, 1, "bottom", 6, 23, 0},
      {12, 79, "xy", 1, 11, 78},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    scr_clear_screen();
    EXPECT_EQ(scr_puts(c.line, c.col, c.text), c.put);
    EXPECT_EQ(row(c.row, c.start, static_cast<WORD>(c.put)), std::string(c.text, static_cast<size_t>(c.put)));
    EXPECT_EQ(videostart, c.row * SCREEN_COLS + c.start + c.put);
  }
}

TEST_F(ScreenModel, PutsBeyondTheScreenContinueAtTheCursor) {
  scr_puts(5, 10, "abc");
  // Line 25 and column 80 do not position: the text follows "abc", one character only
  // for a column of 80 or more.
  EXPECT_EQ(scr_puts(25, 3, "def"), 3);
  EXPECT_EQ(scr_puts(6, 80, "gh"), 1);
  EXPECT_EQ(row(4, 9, 7), "abcdefg");
}

TEST_F(ScreenModel, SetCursorLimitsToTheScreen) {
  scr_set_cursor(30, 90);
  EXPECT_EQ(yvideo, 24);
  EXPECT_EQ(xvideo, 79);
  EXPECT_EQ(videostart, VIDEO_SIZE - 1);
  scr_set_cursor(2, 5);
  EXPECT_EQ(videostart, 1 * SCREEN_COLS + 4);
  EXPECT_EQ(wapi_standin_buffer(), "\n\x1b[25;80f\n\x1b[2;5f");
}

TEST_F(ScreenModel, FullModelCountsButStillSends) {
  scr_clear_screen();
  remterm_standin_reset();
  webterm_standin_reset();
  const WORD before = system_error_count;
  const std::string text(VIDEO_SIZE + 5, 'q');
  for (char c : text) scr_putc(c);
  EXPECT_EQ(static_cast<WORD>(system_error_count - before), 5);
  EXPECT_EQ(remterm_standin_sent(), text);
  EXPECT_EQ(wapi_standin_buffer().size(), text.size());
  // A cursor move makes room again.
  scr_set_cursor(1, 1);
  scr_putc('Z');
  EXPECT_EQ(row(0, 0, 1), "Z");
  EXPECT_EQ(static_cast<WORD>(system_error_count - before), 5);
}

TEST_F(ScreenModel, ReadBackIsPositionalWhateverTheNewlines) {
  scr_clear_screen();
  std::string first(78, 'a');
  scr_printf("%s\nb", first.c_str());  // the newline takes position 78, "b" 79
  scr_printf("\nsecond row");
  EXPECT_EQ(row(0, 78, 2), "\nb");
  EXPECT_EQ(row(1, 0, 11), "\nsecond row");
}

TEST_F(ScreenModel, NewlineAndCarriageReturnCopies) {
  scr_printf("a\nb\rc");
  EXPECT_EQ(remterm_standin_sent(), "a\r\nb\rc");
  EXPECT_EQ(wapi_standin_buffer(), "a\nbc");  // no carriage return to the web terminal
}

// A text put whole reaches the model and the terminal copies as put character by
// character.
TEST_F(ScreenModel, WrittenTextHasTheCopiesOfItsCharacters) {
  scr_clear_screen();
  remterm_standin_reset();
  webterm_standin_reset();
  EXPECT_EQ(scr_write("a\nb\rc"), 5);
  EXPECT_EQ(row(0, 0, 5), "a\nb\rc");
  EXPECT_EQ(remterm_standin_sent(), "a\r\nb\rc");
  EXPECT_EQ(wapi_standin_buffer(), "a\nbc");
  EXPECT_EQ(scr_write(""), 0);
  EXPECT_EQ(scr_write(nullptr), 0);
}

// Standard output (unbuffered) gets a written text in one write: on a packet socket
// every write is one packet. A text whose copy passes 512 bytes goes in two. Characters
// put one by one are one write each.
TEST(ScreenWrite, TextGoesToStandardOutputInOneWrite) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
  const std::string long_text(300, 'w');
  qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    dup2(fds[1], STDOUT_FILENO);
    setvbuf(stdout, nullptr, _IONBF, 0);
    vga_output = TRUE;
    screen_enable = TRUE;
    scr_init(0);
    scr_write("\n12:00:00.00 010 line\rx");
    scr_putc('a');
    scr_putc('b');
    scr_write(("\n" + long_text + "\n" + long_text).c_str());
  });
  ASSERT_TRUE(r.exited);
  close(fds[1]);
  std::vector<std::string> packets;
  char buf[4096];
  for (;;) {
    struct pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) break;
    const ssize_t n = recv(fds[0], buf, sizeof buf, 0);
    if (n <= 0) break;
    packets.emplace_back(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  const auto at = std::find(packets.begin(), packets.end(), "\r\n12:00:00.00 010 line\rx");
  ASSERT_NE(at, packets.end()) << packets.size();
  ASSERT_GE(packets.end() - at, 5);
  EXPECT_EQ(at[1], "a");
  EXPECT_EQ(at[2], "b");
  EXPECT_EQ(at[3] + at[4], "\r\n" + long_text + "\r\n" + long_text);
  EXPECT_EQ(at[3].size(), 511u);  // the gathering buffer's share
  EXPECT_EQ(packets.end() - at, 5);
}

TEST_F(ScreenModel, ClearScreen) {
  scr_printf("junk");
  scr_clear_screen();
  EXPECT_EQ(row(0, 0, 4), "    ");
  EXPECT_EQ(videostart, 0);
  EXPECT_EQ(remterm_standin_sent(), "\x1b[2J");
  EXPECT_EQ(wapi_standin_buffer().substr(4), "\n\x1b[2J");
  // While a debug page is shown the remote terminal is left alone.
  remterm_standin_reset();
  page_type = 3;
  scr_clear_screen();
  EXPECT_EQ(remterm_standin_sent(), "");
}

TEST_F(ScreenModel, PrintfKeepsAtMost198Characters) {
  scr_clear_screen();
  const std::string long_text(300, 'm');
  EXPECT_EQ(scr_printf("%s", long_text.c_str()), 1);
  EXPECT_EQ(videostart, 198);
  EXPECT_EQ(scr_printf_at(4, 1, "%s", long_text.c_str()), 1);
  EXPECT_EQ(videostart, 3 * SCREEN_COLS + 198);
}

TEST_F(ScreenModel, DisabledScreenDoesNothing) {
  scr_clear_screen();
  screen_enable = FALSE;
  EXPECT_EQ(scr_putc('x'), 0);
  EXPECT_EQ(scr_puts(1, 1, "abc"), 0);
  EXPECT_EQ(scr_printf("abc"), 0);
  EXPECT_EQ(scr_printf_at(1, 1, "abc"), 0);
  EXPECT_EQ(scr_write("abc"), 0);
  EXPECT_EQ(scr_clear_line(1, 1), 0);
  EXPECT_EQ(scr_ready(), 0);
  EXPECT_EQ(videostart, 0);
  EXPECT_EQ(remterm_standin_sent(), "\x1b[2J");
  screen_enable = TRUE;
  EXPECT_EQ(scr_ready(), 1);
}

TEST_F(ScreenModel, ClearLineAndNumberHelpers) {
  scr_clear_screen();
  scr_puts(2, 1, std::string(80, 'x').c_str());
  EXPECT_EQ(scr_clear_line(2, 71), 10);
  EXPECT_EQ(row(1, 0, 80), std::string(70, 'x') + std::string(10, ' '));
  EXPECT_EQ(scr_clear_line(2, 81), 0);
  scr_set_cursor(10, 1);
  scr_put_ascii_hex(0xAB);
  scr_put_ascii_decimal(7);
  scr_put_ascii_decimal(255);
  EXPECT_EQ(fpsub('!'), 0);
  EXPECT_EQ(row(9, 0, 9), "AB007255!");
}

TEST_F(ScreenModel, ReadStopsAtTheEndOfTheModel) {
  scr_clear_screen();
  scr_set_cursor(25, 78);
  scr_printf("end");
  char buf[8];
  memset(buf, '#', sizeof buf);
  video_read(buf, nullptr, 24, 77, 8);
  EXPECT_EQ(std::string(buf, 8), "end#####");
  EXPECT_EQ(video_max_row(), 25);
  EXPECT_EQ(video_max_col(), 80);
  EXPECT_EQ(UpCall(nullptr), 0);
}

TEST_F(ScreenModel, CursorLockExcludesOtherTasks) {
  std::atomic<bool> entered{false};
  scr_lock();
  scr_lock();  // re-entrant for its owner
  std::thread other([&entered] {
    scr_lock();
    entered = true;
    scr_unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  scr_unlock();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  scr_unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

}  // namespace

}  // namespace QMX_UNITY_ID
