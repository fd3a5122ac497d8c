// Keyboard: escape sequences from a pseudo-terminal to PC key codes, the parser's
// fields, the local key ring, the merge of the three key sources and the local
// reader's terminal set-up (through the shell seam, never the real terminal).
#include "platform/keyboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec_standins.h"
#include "exec/handle.h"
#include "platform/paths.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

constexpr char ESC = '\x1b';

// A pseudo-terminal pair whose slave is in raw mode, as "stty cbreak -echo" leaves the
// unit's console (the line discipline passes every byte at once, unchanged).
class Pty {
 public:
  Pty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0) return;
    struct termios t;
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  bool type(const std::string& bytes) const {
    return write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

std::vector<int> drain_ring() {
  std::vector<int> keys;
  while (localkbd_kbhit()) keys.push_back(localkbd_getch());
  return keys;
}

// Feeds bytes to the local reader through a pseudo-terminal and returns the keys it
// stored (the reader takes at most 16 bytes a pass).
std::vector<int> keys_for(const std::string& bytes) {
  Pty pty;
  EXPECT_TRUE(pty.ok());
  localkbd_init();
  EXPECT_TRUE(pty.type(bytes));
  for (size_t passes = 0; passes <= bytes.size() / 16 + 1; ++passes) {
    struct pollfd p{pty.slave(), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    localkbd_read_pass(pty.slave(), 1, 0);
  }
  return drain_ring();
}

std::string esc(const char* rest) { return std::string(1, ESC) + rest; }

struct KeyCase {
  const char* name;
  std::string bytes;
  std::vector<int> keys;
};

std::vector<KeyCase> key_cases() {
  return {
      // Plain keys; a line feed is delivered as carriage return.
      {"plain_and_line_feed", "a\n", {97, 13}},
      {"digits", "09", {'0', '9'}},
      // Arrows and editing keys ("[" table, row 0).
      {"up", esc("[A"), {224, 72}},
      {"down", esc("[B"), {224, 80}},
      {"right", esc("[C"), {224, 77}},
      {"left", esc("[D"), {224, 75}},
      {"insert", esc("[2~"), {224, 82}},
      {"delete", esc("[3~"), {224, 83}},
      {"page_up", esc("[5~"), {224, 73}},
      {"page_down", esc("[6~"), {224, 81}},
      // Control-arrows and other Ctrl forms (row 4, modifier 5).
      {"ctrl_up", esc("[1;5A"), {224, 141}},
      {"ctrl_down", esc("[1;5B"), {224, 145}},
      {"ctrl_right", esc("[1;5C"), {224, 116}},
      {"ctrl_left", esc("[1;5D"), {224, 115}},
      {"ctrl_insert", esc("[2;5~"), {224, 146}},
      {"ctrl_page_down", esc("[6;5~"), {224, 118}},
      // Alt forms of the "[" keys (row 2, modifier 3).
      {"alt_up", esc("[1;3A"), {224, 152}},
      {"alt_delete", esc("[3;3~"), {224, 163}},
      {"alt_f12", esc("[24;3~"), {224, 140}},
      // Function keys.
      {"f1", esc("OP"), {224, 59}},
      {"f2", esc("OQ"), {224, 60}},
      {"f3", esc("OR"), {224, 61}},
      {"f4", esc("OS"), {224, 62}},
      {"f5", esc("[15~"), {224, 63}},
      {"f6", esc("[17~"), {224, 64}},
      {"f10", esc("[21~"), {224, 68}},
      {"f11", esc("[23~"), {224, 133}},
      {"f12", esc("[24~"), {224, 134}},
      {"shift_f1", esc("O1;2P"), {224, 84}},
      {"shift_f4", esc("O1;2S"), {224, 87}},
      {"shift_f5", esc("[15;2~"), {224, 88}},
      {"shift_f12", esc("[24;2~"), {224, 136}},
      {"ctrl_f1", esc("O1;5P"), {224, 94}},
      {"ctrl_f8", esc("[19;5~"), {224, 101}},
      {"alt_f2", esc("O1;3Q"), {224, 105}},
      // Home and End come from the "O" forms; "[F" and "[H" share F5's and F6's columns.
      {"home", esc("OH"), {224, 71}},
      {"end", esc("OF"), {224, 79}},
      {"ctrl_home", esc("O1;5H"), {224, 119}},
      {"alt_end", esc("O1;3F"), {224, 159}},
      {"csi_F_is_f5", esc("[F"), {224, 63}},
      {"csi_H_is_f6", esc("[H"), {224, 64}},
      // Alt with a character.
      {"alt_x", esc("x"), {224, 45}},
      {"alt_a", esc("a"), {224, 30}},
      {"alt_z", esc("z"), {224, 44}},
      {"alt_1", esc("1"), {224, 120}},
      {"alt_9", esc("9"), {224, 128}},
      {"alt_0", esc("0"), {224, 129}},
      {"alt_plus", esc("+"), {224, 78}},
      {"alt_minus", esc("-"), {224, 130}},
      {"alt_equals", esc("="), {224, 131}},
      {"alt_grave", esc("`"), {224, 41}},
      {"alt_backslash", esc("\\"), {224, 43}},
      {"alt_upper_letter_has_no_key", esc("X"), {224, 0}},
      // ESC then a line feed abandons the sequence.
      {"esc_line_feed", esc("\n"), {13}},
      {"esc_in_sequence_restarts", esc("[") + esc("[A"), {224, 72}},
      // Unassigned positions and the empty Shift+Alt row give key 0.
      {"unassigned", esc("[9~"), {224, 0}},
      {"shift_alt_row_empty", esc("[1;4A"), {224, 0}},
      {"beyond_table", esc("[99~"), {224, 0}},
      {"o_with_three_fields", esc("O1P"), {224, 0}},
      // Several keys in one read, more than one pass of 16 bytes.
      {"mixed_burst", "ab" + esc("[A") + esc("OP") + "c" + esc("[1;5D") + esc("x") + "\n",
       {'a', 'b', 224, 72, 224, 59, 'c', 224, 115, 224, 45, 13}},
  };
}

class KeyTable : public ::testing::TestWithParam<KeyCase> {};

TEST_P(KeyTable, PtyBytesBecomePcKeys) {
  const KeyCase& c = GetParam();
  EXPECT_EQ(keys_for(c.bytes), c.keys);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyTable, ::testing::ValuesIn(key_cases()),
                         [](const ::testing::TestParamInfo<KeyCase>& i) { return std::string(i.param.name); });

// ---- Parser ----

struct ParseCase {
  const char* name;
  std::string bytes;
  std::vector<int> results;          // result of each call
  std::vector<std::string> fields;   // fields 0..3 after the last call
  int count;
};

TEST(LocalKbdParse, FieldsAndResultsFollowTheSequence) {
  const ParseCase cases[] = {
      {"up", esc("[A"), {1, 2, -1}, {"[", "A", "", ""}, 2},
      {"f5", esc("[15~"), {1, 2, 2, 2, -1}, {"[", "15", "~", ""}, 3},
      {"ctrl_up", esc("[1;5A"), {1, 2, 2, 2, 2, -1}, {"[", "1", "5", "A"}, 4},
      {"alt_x", esc("x"), {1, -1}, {"\x1bx", "", "", ""}, 0},
      {"plain", "q", {0}, {"q", "", "", ""}, 1},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    localkbd_parse(0, nullptr, nullptr);
    KBD_CODE code = {};
    std::vector<int> results;
    int count = -1;
    for (char ch : c.bytes) results.push_back(localkbd_parse(static_cast<unsigned char>(ch), code, &count));
    EXPECT_EQ(results, c.results);
    for (int f = 0; f < KBD_FIELDS; ++f) EXPECT_EQ(std::string(code[f]), c.fields[static_cast<size_t>(f)]) << f;
    EXPECT_EQ(count, c.count);
  }
}

TEST(LocalKbdParse, OverlongParametersStayInsideTheFieldTable) {
  // Guard bytes around the field table catch any write outside it.
  struct {
    char before[8];
    KBD_CODE code;
    char after[8];
  } area;
  memset(&area, 0x5A, sizeof area);
  localkbd_parse(0, nullptr, nullptr);
  const std::string bytes = esc("[123456;7890;1;2;3;4;5;6;7A");
  int count = 0;
  int last = 0;
  for (char ch : bytes) last = localkbd_parse(static_cast<unsigned char>(ch), area.code, &count);
  EXPECT_EQ(last, -1);
  EXPECT_LE(count, KBD_FIELDS);
  for (char b : area.before) EXPECT_EQ(b, 0x5A);
  for (char b : area.after) EXPECT_EQ(b, 0x5A);
  for (const auto& f : area.code) EXPECT_LT(strnlen(f, KBD_FIELD_SIZE), static_cast<size_t>(KBD_FIELD_SIZE));
  // The parser is ready for the next key.
  KBD_CODE code = {};
  EXPECT_EQ(localkbd_parse('z', code, &count), 0);
  EXPECT_STREQ(code[0], "z");
}

TEST(LocalKbdParse, ZeroResetsAPendingSequence) {
  KBD_CODE code = {};
  localkbd_parse(0, nullptr, nullptr);
  EXPECT_EQ(localkbd_parse(ESC, code, nullptr), 1);
  EXPECT_EQ(localkbd_parse('[', code, nullptr), 2);
  EXPECT_EQ(localkbd_parse(0, nullptr, nullptr), 0);
  EXPECT_EQ(localkbd_parse('A', code, nullptr), 0);  // a plain key, not the end of "ESC [ A"
  EXPECT_STREQ(code[0], "A");
}

TEST(LocalKbdTranslate, TablesHoldExactlyTheListedKeys) {
  // Every entry is 0 or 1000 + a PC key code below 256; the counts are those of the key
  // list (A: 21 symbols and digits + 26 letters; O: 6 + 4 + 6 + 6; [: 16 + 8 + 16 + 16).
  auto count_keys = [](const auto& values, int& n) {
    for (WORD v : values) {
      EXPECT_TRUE(v == 0 || (v > 1000 && v < 1256)) << v;
      n += v ? 1 : 0;
    }
  };
  int a = 0;
  int o = 0;
  int k = 0;
  count_keys(escape_type_A, a);
  for (const auto& row : escape_type_O) count_keys(row, o);
  for (const auto& row : escape_type_K) count_keys(row, k);
  EXPECT_EQ(a, 47);
  EXPECT_EQ(o, 22);
  EXPECT_EQ(k, 56);
  // Row 3 (Shift+Alt) is empty in both sequence tables.
  for (WORD v : escape_type_O[3]) EXPECT_EQ(v, 0);
  for (WORD v : escape_type_K[3]) EXPECT_EQ(v, 0);
}

// ---- Local key ring ----

TEST(LocalKeyRing, Holds254KeysAndLosesThe255th) {
  localkbd_init();
  for (int i = 0; i < LOCAL_KEYBOARD_SIZE - 1; ++i) EXPECT_TRUE(localkbd_putch(1000 + i)) << i;
  EXPECT_FALSE(localkbd_putch(7));
  for (int i = 0; i < LOCAL_KEYBOARD_SIZE - 1; ++i) EXPECT_EQ(localkbd_getch(), 1000 + i);
  EXPECT_EQ(localkbd_kbhit(), 0);
  EXPECT_EQ(localkbd_getch(), 0);
}

TEST(LocalKeyRing, KeepsOrderAcrossTheWrap) {
  localkbd_init();
  int next_in = 0;
  int next_out = 0;
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 17; ++i) ASSERT_TRUE(localkbd_putch(next_in++));
    for (int i = 0; i < 17; ++i) ASSERT_EQ(localkbd_getch(), next_out++);
  }
  EXPECT_EQ(localkbd_kbhit(), 0);
}

TEST(LocalKeyRing, EmptyReadDoesNotDisturbTheWriter) {
  localkbd_init();
  ASSERT_TRUE(localkbd_putch('x'));
  EXPECT_EQ(localkbd_getch(), 'x');
  EXPECT_EQ(localkbd_getch(), 0);
  // A key stored after an empty read is the next one read, and the ring is not refilled
  // with stale entries.
  ASSERT_TRUE(localkbd_putch('y'));
  EXPECT_EQ(localkbd_getch(), 'y');
  EXPECT_EQ(localkbd_kbhit(), 0);
}

TEST(LocalKeyRing, OneWriterOneReaderLoseNothing) {
  localkbd_init();
  constexpr int kKeys = 20000;
  std::thread writer([] {
    for (int i = 1; i <= kKeys;) {
      if (localkbd_putch(i)) ++i;
      else std::this_thread::yield();
    }
  });
  int expected = 1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (expected <= kKeys && std::chrono::steady_clock::now() < deadline) {
    if (localkbd_kbhit())
      ASSERT_EQ(localkbd_getch(), expected++);
    else
      std::this_thread::yield();
  }
  writer.join();
  EXPECT_EQ(expected, kKeys + 1);
}

// ---- Reader pass ----

TEST(LocalKbdReader, SetsTheLocalEventWhenKeysWereStored) {
  kbd_init();
  Pty pty;
  ASSERT_TRUE(pty.ok());
  localkbd_init();
  ASSERT_TRUE(pty.type("k"));
  EXPECT_EQ(localkbd_read_pass(pty.slave(), 1, 0), 1);
  EXPECT_EQ(WaitForSingleObject(KbEventList[KBD_SOURCE_LOCAL], 0), WAIT_OBJECT_0);
  // An incomplete sequence stores nothing and signals nothing.
  ASSERT_TRUE(pty.type(esc("[1")));
  EXPECT_EQ(localkbd_read_pass(pty.slave(), 1, 0), 0);
  EXPECT_EQ(WaitForSingleObject(KbEventList[KBD_SOURCE_LOCAL], 0), WAIT_TIMEOUT);
  EXPECT_EQ(drain_ring(), std::vector<int>{'k'});
  kbd_uninit();
}

TEST(LocalKbdReader, TimeOutStoresNothing) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  localkbd_init();
  EXPECT_EQ(localkbd_read_pass(pty.slave(), 0, 20 * 1000), 0);
  EXPECT_EQ(localkbd_kbhit(), 0);
}

TEST(LocalKbdReader, ClosedInputDoesNotSpin) {
  // Standard input at its end (a unit started without a console) is always "ready";
  // each pass must still take the wait's time rather than return at once.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  localkbd_init();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(localkbd_read_pass(fds[0], 0, 30 * 1000), 0);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::milliseconds(60));
  close(fds[0]);
}

TEST(LocalKbdReader, KbSetInitSelectsOnlyTheDescriptor) {
  fd_set rfds;
  struct timeval tv;
  memset(&rfds, 0xFF, sizeof rfds);
  kb_set_init(5, 2, 300, &rfds, &tv);
  for (int fd = 0; fd < 64; ++fd) EXPECT_EQ(FD_ISSET(fd, &rfds) != 0, fd == 5) << fd;
  EXPECT_EQ(tv.tv_sec, 2);
  EXPECT_EQ(tv.tv_usec, 300);
}

// ---- Three sources ----

TEST(KeySources, LocalThenRemoteThenWeb) {
  kbd_init();
  localkbd_init();
  remterm_standin_reset();
  webterm_standin_reset();
  EXPECT_EQ(lr_kbhit(), 0);
  ASSERT_TRUE(webterm_standin_putch('w'));
  EXPECT_EQ(lr_kbhit(), -1);
  remterm_putch('r');
  remterm_putch(0xE048);  // an extended key: 224, then its code
  ASSERT_TRUE(localkbd_putch('l'));
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(lr_getch());
  EXPECT_EQ(got, (std::vector<int>{'l', 'r', 224, 0x48, 'w'}));
  EXPECT_EQ(lr_kbhit(), 0);
  kbd_uninit();
}

TEST(KeySources, GetchWaitsForAKeyFromAnySource) {
  struct Source {
    const char* name;
    void (*send)();
    int key;
  };
  const Source sources[] = {
      {"local",
       [] {
         localkbd_putch('L');
         kbd_hdlr1(nullptr, 0);
       },
       'L'},
      {"remote", [] { remterm_putch('R'); }, 'R'},
      {"web", [] { webterm_standin_putch('W'); }, 'W'},
  };
  kbd_init();
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    localkbd_init();
    remterm_standin_reset();
    webterm_standin_reset();
    std::thread sender([&s] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      s.send();
    });
    EXPECT_EQ(lr_getch(), s.key);
    sender.join();
  }
  kbd_uninit();
}

// ---- Local reader task and raw terminal set-up, in a child with a pty as stdin ----

int g_passes_left = 0;

int record_shell(const char* command) {
  // Written at once: stop() ends the process without flushing anything.
  std::string line = std::string("SHELL:") + command + "\n";
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) return -1;
  return 0;
}

BOOL stop_after_passes(TASKHDL) { return g_passes_left-- <= 0 ? TRUE : FALSE; }

TEST(LocalKbdTask, SetsCharacterModeReadsKeysAndRestoresTheTerminal) {
  Pty pty;
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.type("h" + esc("[B") + "\n"));
  const int slave = pty.slave();
  qmxtest::ChildResult r = qmxtest::run_in_child([slave] {
    dup2(slave, STDIN_FILENO);
    kbd_system.shell = record_shell;
    kbd_system.task_return = stop_after_passes;
    g_passes_left = 2;
    local_kbd(nullptr);
    printf("KEYS:");
    while (localkbd_kbhit()) printf("%d,", localkbd_getch());
    printf("\n");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0);
  const size_t set = r.output.find("SHELL:stty cbreak -echo\n");
  const size_t keys = r.output.find("KEYS:104,224,80,13,\n");
  const size_t restore = r.output.find("SHELL:stty cooked echo\n");
  ASSERT_NE(set, std::string::npos) << r.output;
  ASSERT_NE(keys, std::string::npos) << r.output;
  ASSERT_NE(restore, std::string::npos) << r.output;
  EXPECT_LT(set, restore);
  EXPECT_LT(restore, keys);
}

TEST(KbAttr, RawModeThenStopRestoresAndEndsWithZero) {
  qmxtest::TempDir root;
  Pty pty;
  ASSERT_TRUE(pty.ok());
  // Start from a cooked terminal so the change and the restore are both visible.
  struct termios cooked;
  ASSERT_EQ(tcgetattr(pty.slave(), &cooked), 0);
  cooked.c_lflag |= ICANON | ECHO;
  cooked.c_iflag |= ICRNL;
  ASSERT_EQ(tcsetattr(pty.slave(), TCSANOW, &cooked), 0);
  const int slave = pty.slave();
  const std::string rootdir = root.path();
  qmxtest::ChildResult r = qmxtest::run_in_child([slave, rootdir] {
    qmx_root_set(rootdir.c_str());
    dup2(slave, STDIN_FILENO);
    kbd_system.shell = record_shell;
    kb_attr_init(1);
    struct termios now;
    tcgetattr(STDIN_FILENO, &now);
    printf("RAW:%d,%d,%d,%d\n", (now.c_lflag & ICANON) ? 1 : 0, (now.c_lflag & ECHO) ? 1 : 0,
           static_cast<int>(now.c_iflag), static_cast<int>(now.c_cc[VMIN]));
    fflush(stdout);
    raise(SIGTERM);
    printf("NOT REACHED\n");
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("RAW:0,0,0,1\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("NOT REACHED"), std::string::npos);
  const std::string sys = rootdir + "/root/QMXSYS/";
  const size_t load = r.output.find("SHELL:loadkeys " + sys + "qmxkey.map\n");
  const size_t cbreak = r.output.find("SHELL:stty cbreak -echo\n");
  const size_t cooked_cmd = r.output.find("SHELL:stty cooked echo\n");
  const size_t pc_map = r.output.find("SHELL:loadkeys " + sys + "PCkey.map\n");
  ASSERT_NE(load, std::string::npos) << r.output;
  ASSERT_NE(cbreak, std::string::npos) << r.output;
  ASSERT_NE(cooked_cmd, std::string::npos) << r.output;
  ASSERT_NE(pc_map, std::string::npos) << r.output;
  EXPECT_LT(load, cbreak);
  EXPECT_LT(cbreak, cooked_cmd);
  EXPECT_LT(cooked_cmd, pc_map);
  // The saved attributes are back.
  struct termios after;
  ASSERT_EQ(tcgetattr(pty.slave(), &after), 0);
  EXPECT_NE(after.c_lflag & ICANON, 0u);
  EXPECT_NE(after.c_lflag & ECHO, 0u);
  EXPECT_NE(after.c_iflag & ICRNL, 0u);
}

}  // namespace

}  // namespace QMX_UNITY_ID
