// Remote text terminal: key decoding and the key ring, staging and the send rings, the
// screen image, and the server on port 10001 (in a network namespace of its own):
// the reset sequence, console text, front-panel messages, a ninth client, keys typed
// and terminals that never read.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_hooks.h"
#include "diag/remterm.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/netns_rerun.h"
#include "support/tcp_text_client.h"
#include "support/unit_root.h"
#include "support/wait_until.h"
#include "system/kbdcon.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::wait_until;

// Checks the remote terminal from single functions up to the running server. The environment
// starts the core on a temporary directory once for the whole program; after that the key tests
// feed blocks to the decoder and read the key ring, and the output tests put characters into the
// staging and take chunks from each slot's ring. The server tests run the same path over real
// connections, each in a child process with its own network namespace. Ring, staging, decoder
// state and page_type are global, so tests clear or set what they depend on before they start.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    ASSERT_TRUE(qmxtest::start_core_on_root(dir_->path()));
    exec_init2();
    RemTermPortInit();
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  // A pointer, because the environment object is made before main, while the directory should
  // exist only from SetUp to TearDown.
  qmxtest::TempDir* dir_ = nullptr;
};
::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

// Equal indices mean an empty ring. A half-received escape sequence is not held in the ring, so
// tests that care also call remterm_decoder_reset.
void ring_clear() {
  remterm_chr_buffer_put = 0;
  remterm_chr_buffer_get = 0;
}

// Reading empties the ring. An extended key shows up as two entries, 0xE0 and then its code.
std::vector<int> ring_entries() {
  std::vector<int> out;
  while (remterm_kbhit()) out.push_back(remterm_getch());
  return out;
}

// Empties the staging and every slot's ring.
void output_clear() {
  remterm_lock();
  // Staged text has to move into the rings before they are drained; the other way round it would
  // be left there for the next test. The lock keeps both steps together.
  remterm_dump_to_send_buffer();
  BYTE chunk[REMTERM_STAGING_SIZE];
  for (int s = 0; s < REMTERM_PORTS; ++s)
    while (remterm_take_chunk(s, chunk) > 0) {
    }
  remterm_unlock();
}

// ---- Keys ----

struct KeyCase {
  const char* name;
  // Each string goes to the decoder in a call of its own, so a sequence can be cut at a chosen
  // place.
  std::vector<std::string> blocks;
  std::vector<int> entries;
  // Poll time-out after the last block, starting from REMTERM_POLL_MIN_MS.
  DWORD poll_ms;
};

// ESC is followed by four characters read as a hexadecimal number. A value with a high byte
// becomes two entries, E048 giving 0xE0 and 0x48, while 0041 gives the single entry 0x41. The keys
// < and > are not stored: they raise and lower the poll time-out within 15 to 250 ms, and <<> ends
// 20 ms above the floor.
TEST(RemtermKeys, DecodedBlocksAsRingEntries) {
  // The literals are split after \x1b because a hex escape takes in every hex digit that follows,
  // so E048 would become part of it. The NUL case gives its length, since the text would otherwise
  // end at the NUL.
  const std::vector<KeyCase> cases = {
      {"plain key", {"a"}, {0x61}, 15},
      {"extended key", {"\x1b" "E048"}, {0xE0, 0x48}, 15},
      {"small value", {"\x1b" "0041"}, {0x41}, 15},
      {"ESC E then 048", {"\x1b" "E", "048"}, {0xE0, 0x48}, 15},
      {"ESC E04 then 8", {"\x1b" "E04", "8"}, {0xE0, 0x48}, 15},
      {"lone ESC then E048", {"\x1b", "E048"}, {0xE0, 0x48}, 15},
      {"keys around a sequence", {"x\x1b" "0062y"}, {'x', 'b', 'y'}, 15},
      {"pending dropped by a block starting with ESC", {"\x1b" "E0", "\x1b" "0041"}, {0x41}, 15},
      {"blank and sign accepted", {"\x1b" " 0x4"}, {0x04}, 15},
      {"NUL ignored", {std::string("\0b", 2)}, {'b'}, 15},
      {"value 0 ignored", {"\x1b" "0000"}, {}, 15},
      {"> twenty times", {std::string(20, '>')}, {}, 15},
      {"< twenty times", {std::string(20, '<')}, {}, 250},
      {"< twice then >", {"<<>"}, {}, 35},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ring_clear();
    // Without this, an unfinished sequence from one case would swallow the first characters of the
    // next.
    remterm_decoder_reset();
    DWORD poll = REMTERM_POLL_MIN_MS;
    for (const std::string& b : c.blocks)
      remterm_check_input_key(reinterpret_cast<const BYTE*>(b.data()), static_cast<int>(b.size()), &poll);
    EXPECT_EQ(ring_entries(), c.entries);
    EXPECT_EQ(poll, c.poll_ms);
  }
  remterm_decoder_reset();
}

// The ring holds 149 unread entries. What arrives at a full ring is dropped and the older keys
// stay, which is why all 149 entries read back are k and the z is missing.
TEST(RemtermKeys, FullRingDropsTheKeyWithOverrunReport) {
  ring_clear();
  const std::string out = qmxtest::captured_stdout([] {
    for (int i = 0; i < 149; ++i) remterm_putch('k');
  });
  EXPECT_EQ(out.find("Remote key buffer overrun"), std::string::npos);
  const std::string over = qmxtest::captured_stdout([] { remterm_putch('z'); });
  EXPECT_NE(over.find("Remote key buffer overrun"), std::string::npos) << over;
  const std::vector<int> got = ring_entries();
  EXPECT_EQ(got.size(), 149u);
  EXPECT_EQ(std::count(got.begin(), got.end(), 'k'), 149);
  // An extended key needs two entries: with one left it is dropped whole.
  for (int i = 0; i < 148; ++i) remterm_putch('k');
  // 148 entries are in use and the key needs two, 150 in all. Storing only its 0xE0 would leave a
  // prefix without a code.
  qmxtest::captured_stdout([] { remterm_putch(0xE048); });
  EXPECT_EQ(ring_entries().size(), 148u);
  // Keys decoded from a block: the 150th unread key is the one reported, once the
  // decoding is over.
  remterm_decoder_reset();
  DWORD poll = REMTERM_POLL_MIN_MS;
  const std::string keys(150, 'q');
  remterm_check_input_key(reinterpret_cast<const BYTE*>(keys.data()), 150, &poll);
  const std::string reported = qmxtest::captured_stdout([] { remterm_report_decode_overruns(); });
  EXPECT_EQ(qmxtest::count_of(reported, "Remote key buffer overrun"), 1u) << reported;
  EXPECT_EQ(ring_entries().size(), 149u);
}

// The console reads through the executive's hooks, so they are pointed at the ring and put back
// afterwards. Entry 0xE0 marks an extended key and the next one, 0x48 = 72, is added to 1000,
// which gives 1072.
TEST(RemtermKeys, KeyboardConsoleReadsTheExtendedKey) {
  ring_clear();
  const EXEC_HOOKS saved = exec_hooks;
  exec_hooks.remterm_kbhit = remterm_kbhit;
  exec_hooks.remterm_getch = remterm_getch;
  DWORD poll = REMTERM_POLL_MIN_MS;
  const std::string up = "\x1b" "E048";
  remterm_check_input_key(reinterpret_cast<const BYTE*>(up.data()), 5, &poll);
  EXPECT_EQ(kbdcon_read_key(), 1072);
  exec_hooks = saved;
}

// ---- Output ----

TEST(RemtermOutput, Vt100Sequences) {
  char b[32];
  EXPECT_EQ(vt100_reset(b), 2);
  EXPECT_STREQ(b, "\x1b" "c");
  EXPECT_EQ(vt100_erase_screen(b), 4);
  EXPECT_STREQ(b, "\x1b[2J");
  EXPECT_EQ(vt100_scroll_enable(b), 3);
  EXPECT_STREQ(b, "\x1b[r");
  EXPECT_EQ(vt100_wrap_enable(b), 4);
  EXPECT_STREQ(b, "\x1b[7h");
  EXPECT_EQ(vt100_set_cursor(0, 0, b, sizeof b), 3);
  EXPECT_STREQ(b, "\x1b[H");
  EXPECT_EQ(vt100_set_cursor(12, 40, b, sizeof b), 8);
  EXPECT_STREQ(b, "\x1b[12;40H");
  EXPECT_EQ(vt100_set_cursor(12, 40, b, 4), 0);
}

TEST(RemtermOutput, StagingFillsChunksAndEachRingKeeps59) {
  output_clear();
  page_type = STDOUT_PAGE;
  for (int i = 0; i < REMTERM_STAGING_SIZE; ++i) remterm_putc('a' + i % 26);
  // A full staging is not passed on by the character that fills it but by the next one.
  EXPECT_EQ(remterm_staged(), 150);
  for (int s = 0; s < REMTERM_PORTS; ++s) EXPECT_EQ(remterm_chunks_waiting(s), 0);
  // The 151st character sends the 150 before it to every slot's ring and is then the only one
  // staged.
  remterm_putc('!');
  EXPECT_EQ(remterm_staged(), 1);
  BYTE chunk[REMTERM_STAGING_SIZE];
  for (int s = 0; s < REMTERM_PORTS; ++s) {
    ASSERT_EQ(remterm_chunks_waiting(s), 1);
  }
  ASSERT_EQ(remterm_take_chunk(3, chunk), 150);
  EXPECT_EQ(chunk[0], 'a');
  EXPECT_EQ(chunk[149], 'a' + 149 % 26);
  // This makes 100 more chunks, well above the 59 a ring keeps, and nothing is taken out
  // meanwhile.
  for (int i = 0; i < 150 * 100; ++i) remterm_putc('x');
  for (int s = 0; s < REMTERM_PORTS; ++s) EXPECT_EQ(remterm_chunks_waiting(s), 59);
  // While a debug page is shown nothing is staged.
  output_clear();
  page_type = 1;
  remterm_putc('q');
  EXPECT_EQ(remterm_staged(), 0);
  page_type = STDOUT_PAGE;
}

TEST(RemtermOutput, ClearScreenEmptiesRingsAndStagesErase) {
  output_clear();
  page_type = STDOUT_PAGE;
  // 400 characters leave two chunks in each ring and 100 characters staged. The clear drops both,
  // so exactly the 4 bytes of the erase sequence remain.
  for (int i = 0; i < 400; ++i) remterm_putc('x');
  remterm_clear_screen();
  for (int s = 0; s < REMTERM_PORTS; ++s) EXPECT_EQ(remterm_chunks_waiting(s), 0);
  ASSERT_EQ(remterm_staged(), 4);
  remterm_lock();
  // Four bytes do not fill a chunk, so they are pushed into the rings by hand before one is taken.
  remterm_dump_to_send_buffer();
  BYTE chunk[REMTERM_STAGING_SIZE];
  const int n = remterm_take_chunk(0, chunk);
  remterm_unlock();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk), static_cast<size_t>(n)), "\x1b[2J");
  output_clear();
}

TEST(RemtermOutput, ScreenImageIsHomeAndRowsJoinedByCrLf) {
  scr_clear_screen();
  scr_puts(1, 1, "TOP ROW");
  scr_puts(3, 5, "THIRD");
  static char image[REMTERM_SCREEN_IMAGE_SIZE];
  const int n = remterm_screen_image(image, sizeof image);
  const int rows = video_max_row();
  const int cols = video_max_col();
  // Three bytes of home sequence, the cells, and CR LF between rows but not after the last, where
  // it would scroll the terminal. With 25 rows of 80 that is 3 + 2000 + 48 = 2051.
  ASSERT_EQ(n, 3 + rows * cols + (rows - 1) * 2);
  const std::string s(image, static_cast<size_t>(n));
  EXPECT_EQ(s.substr(0, 3), "\x1b[H");
  EXPECT_EQ(s.substr(3, 7), "TOP ROW");
  EXPECT_EQ(s.substr(3 + cols, 2), "\r\n");
  // Row 3 starts after two rows with their CR LF, and column 5 lies 4 cells further in.
  EXPECT_EQ(s.substr(3 + 2 * (cols + 2) + 4, 5), "THIRD");
  EXPECT_NE(s.substr(s.size() - 2), "\r\n");
  // A small buffer gets whole rows only, never more than it holds.
  char small[200];
  const int m = remterm_screen_image(small, sizeof small);
  // With 80 columns two rows and their CR LF end at 3 + 2 * 82 = 167; a third row would need 247
  // of the 200 bytes.
  EXPECT_EQ(m, 3 + 2 * (cols + 2));
}

// ---- The send lock ----

// A page redraws without pause and takes the send lock for each line it writes. When it
// lets go while a connection task waits, its next take comes after the connection
// task's, not before: a lock that is simply taken back leaves the terminal without keys
// and screens on a busy core.
TEST(RemtermLocks, TakersGiveWayToAWaitingConnectionTask) {
  std::mutex order_mx;
  std::vector<std::string> order;
  // Called with the send lock held, so the order of the notes is the order in which the lock was
  // taken.
  const auto note = [&](const char* who) {
    std::lock_guard<std::mutex> g(order_mx);
    order.emplace_back(who);
  };
  // A single round could come out right by lucky scheduling.
  for (int round = 0; round < 20; ++round) {
    order.clear();
    remterm_lock();
    std::thread connection([&] {
      remterm_lock_for_connection();
      note("connection");
      remterm_unlock();
    });
    // The release below proves something only if the connection task is already waiting by then.
    ASSERT_TRUE(wait_until([] { return remterm_lock_waiters() == 1; }, 10000)) << "round " << round;
    // The holder's nested take and release leave the connection task waiting.
    remterm_lock();
    remterm_unlock();
    EXPECT_EQ(remterm_lock_waiters(), 1);
    remterm_unlock();
    // Must block until the connection task has had its turn, although this thread asks again at
    // once.
    remterm_lock();
    note("page");
    remterm_unlock();
    connection.join();
    EXPECT_EQ(order, (std::vector<std::string>{"connection", "page"})) << "round " << round;
    EXPECT_EQ(remterm_lock_waiters(), 0);
  }
}

// ---- The server on port 10001 ----

constexpr const char* kNetns = "QMX_REMTERM_NETNS";

// A terminal on 127.0.0.1:10001.
class Terminal : public qmxtest::TcpTextClient {
 public:
  Terminal() : TcpTextClient(REMTERM_TCP_PORT) {}
};

// The hook can be called while the test thread reads the lists, so both go through this mutex.
std::mutex panel_mx;
std::vector<std::string> panel_texts;
std::vector<DWORD> panel_timeouts;
void record_panel(char* text, DWORD timeout) {
  std::lock_guard<std::mutex> g(panel_mx);
  panel_texts.emplace_back(text);
  panel_timeouts.push_back(timeout);
}
size_t panel_count(const std::string& t) {
  std::lock_guard<std::mutex> g(panel_mx);
  return static_cast<size_t>(std::count(panel_texts.begin(), panel_texts.end(), t));
}

// The same four sequences, in the same order, as in Vt100Sequences: 2 + 4 + 3 + 4 = 13 bytes.
const std::string kReset = "\x1b" "c" "\x1b[2J" "\x1b[r" "\x1b[7h";

class RemtermServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // The outer process only starts the child, so it must not open the server; TearDown has the
    // same test to match.
    if (!qmxtest::in_own_netns(kNetns)) return;
    ASSERT_TRUE(comtcpip_sock_init());
    // Set before the server starts, so that the first opened message is recorded too.
    cfg_hooks.zez_program_message = record_panel;
    page_type = STDOUT_PAGE;
    output_clear();
    ring_clear();
    RemTermPortStart();
    ASSERT_NE(RemTermPortServerSocket, REMTERM_NO_SOCKET);
  }
  void TearDown() override {
    if (!qmxtest::in_own_netns(kNetns)) return;
    RemTermPortStop();
    cfg_hooks.zez_program_message = cfg_hooks_default.zez_program_message;
  }
  static std::unique_ptr<Terminal> connect_terminal() {
    std::unique_ptr<Terminal> t;
    // Each try builds a new Terminal, since constructing one is the attempt to connect. After a
    // time-out the last, unconnected one is returned and the caller's reads show the failure.
    wait_until([&] {
      t = std::make_unique<Terminal>();
      return t->connected();
    });
    return t;
  }
};

TEST_F(RemtermServer, ResetTextPanelKeysNinthClientAndSlotReuse) {
  if (!qmxtest::in_own_netns(kNetns)) {
    // The name must match this test exactly, as the child runs just the test named here.
    EXPECT_EQ(qmxtest::run_alone_in_netns("RemtermServer.ResetTextPanelKeysNinthClientAndSlotReuse", kNetns), 0);
    return;
  }
  std::string console;
  std::vector<std::unique_ptr<Terminal>> t;
  console = qmxtest::captured_stdout([&] {
    t.push_back(connect_terminal());
    std::string got = t[0]->read_until(kReset);
    EXPECT_EQ(got.substr(0, kReset.size()), kReset);
    EXPECT_TRUE(wait_until([] { return panel_count("\x04Remote opened: 127.0.0.1") == 1; }));
    // Seven characters are far from a full chunk of 150, so their arrival shows that a partly
    // filled staging is sent as well.
    for (const char ch : std::string("hello\r\n")) remterm_putc(ch);
    got = t[0]->read_until("hello\r\n");
    EXPECT_NE(got.find(kReset + "hello\r\n"), std::string::npos);
    // A key typed reaches the ring.
    ASSERT_TRUE(t[0]->send_text("a"));
    EXPECT_TRUE(wait_until([] { return remterm_kbhit() != 0; }));
    EXPECT_EQ(remterm_getch(), 'a');
    for (int i = 1; i < REMTERM_PORTS; ++i) {
      t.push_back(connect_terminal());
      EXPECT_NE(t.back()->read_until(kReset).find(kReset), std::string::npos) << i;
    }
    // The ninth is closed at once.
    Terminal ninth;
    // The connection itself succeeds; the refusal shows only as the end of the stream.
    ASSERT_TRUE(ninth.connected());
    EXPECT_TRUE(ninth.reads_eof());
    // One leaves; its slot serves the next.
    t[2]->close_now();
    EXPECT_TRUE(wait_until([] { return panel_count("\x04Remote closed: 127.0.0.1") == 1; }));
    // The slot is free once both its socket and its task are gone. Connecting earlier could meet a
    // full table and be closed like the ninth.
    EXPECT_TRUE(wait_until([] {
      for (const REMTERM_PORT& p : RemTermPortCtrl)
        if (p.socket == REMTERM_NO_SOCKET && p.taskHandle == nullptr) return true;
      return false;
    }));
    Terminal tenth;
    EXPECT_NE(tenth.read_until(kReset).find(kReset), std::string::npos);
  });
  EXPECT_NE(console.find("Too many sockets open"), std::string::npos);
  // The server is still running and the terminals of the block above have just closed, so the hook
  // may still be adding entries.
  std::lock_guard<std::mutex> g(panel_mx);
  for (DWORD ms : panel_timeouts) EXPECT_EQ(ms, 4000u);
}

TEST_F(RemtermServer, TerminalsThatNeverReadDoNotHoldUpTheConsole) {
  if (!qmxtest::in_own_netns(kNetns)) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("RemtermServer.TerminalsThatNeverReadDoNotHoldUpTheConsole", kNetns), 0);
    return;
  }
  std::vector<std::unique_ptr<Terminal>> t;
  qmxtest::captured_stdout([&] {
    for (int i = 0; i < REMTERM_PORTS; ++i) t.push_back(connect_terminal());
    // Every slot must be served before the flood, or the test would not cover a full set of
    // terminals that do not read.
    EXPECT_TRUE(wait_until([] {
      for (const REMTERM_PORT& p : RemTermPortCtrl)
        if (!p.running) return false;
      return true;
    }));
    // One MiB is about 6,990 chunks against 59 per ring. The loop can end only if a full ring
    // never makes remterm_putc wait.
    for (int i = 0; i < 1024 * 1024; ++i) remterm_putc('0' + i % 10);
    remterm_lock();
    for (int s = 0; s < REMTERM_PORTS; ++s) EXPECT_LE(remterm_chunks_waiting(s), 59);
    remterm_unlock();
  });
}

TEST_F(RemtermServer, DebugPageSendsScreenImages) {
  if (!qmxtest::in_own_netns(kNetns)) {
    EXPECT_EQ(qmxtest::run_alone_in_netns("RemtermServer.DebugPageSendsScreenImages", kNetns), 0);
    return;
  }
  // Debug lines would land on the screen model too.
  debug_output_enable = FALSE;
  scr_clear_screen();
  scr_puts(2, 1, "PAGE LINE");
  auto t = connect_terminal();
  t->read_until(kReset);
  page_type = 1;
  const int rows = video_max_row();
  const int cols = video_max_col();
  // Row 1 is blank and the text stands on row 2, so this pattern marks the start of a whole image.
  const std::string image_start = "\x1b[H" + std::string(static_cast<size_t>(cols), ' ') + "\r\nPAGE LINE";
  t->read_until(image_start);
  // The text awaited does not occur, so this simply collects what arrives in 300 ms, enough for
  // more than one image.
  const std::string got = t->read_until("never", 300);
  // The globals are put back before the assertions, which may leave the test early.
  page_type = STDOUT_PAGE;
  debug_output_enable = TRUE;
  const size_t at = got.find(image_start);
  ASSERT_NE(at, std::string::npos) << got.size();
  const size_t image_size = 3 + static_cast<size_t>(rows * cols + (rows - 1) * 2);
  ASSERT_GE(got.size(), at + image_size + 3);
  const std::string image = got.substr(at, image_size);
  EXPECT_EQ(std::count(image.begin(), image.end(), '\n'), rows - 1);
  // The next pass sends the next image right after, with no CR LF between.
  EXPECT_EQ(got.substr(at + image_size, 3), "\x1b[H");
}

}  // namespace

}  // namespace QMX_UNITY_ID
