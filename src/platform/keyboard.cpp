// Keyboard of the engineering consoles: the local reader with its escape-sequence
// parser and key tables, the local key ring, and the merge of the three key sources.
#include "platform/keyboard.h"
#include "platform/shell.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/paths.h"

HANDLE KbEventList[KBD_EVENT_COUNT] = {nullptr, nullptr, nullptr};
TASKHDL pc_kbd_task_no = TASK_NONE;
TASKHDL local_kbd_task_no = TASK_NONE;

int local_keyboard_buffer[LOCAL_KEYBOARD_SIZE] = {};
std::atomic<int> local_keyboard_put{0};
std::atomic<int> local_keyboard_get{0};

namespace {

// ---- Key tables ----

constexpr WORD key(int pc_code) { return static_cast<WORD>(1000 + pc_code); }

constexpr ESCAPE_TABLE_A make_type_a() {
  ESCAPE_TABLE_A t{};
  auto set = [&t](char c, int pc_code) { t[static_cast<size_t>(c - 0x2B)] = key(pc_code); };
  set('+', 78);
  set(',', 51);
  set('-', 130);
  set('.', 52);
  set('/', 53);
  set('0', 129);
  for (int d = 1; d <= 9; ++d) set(static_cast<char>('0' + d), 119 + d);
  set(';', 39);
  set('=', 131);
  set('[', 26);
  set('\\', 43);
  set(']', 27);
  set('`', 41);
  // Alt with a letter gives the PC scan code of the letter key.
  constexpr int letters[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                               49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
  for (int i = 0; i < 26; ++i) set(static_cast<char>('a' + i), letters[i]);
  return t;
}

// Column of the "O" table: the final character - "F".
constexpr size_t o_col(char c) { return static_cast<size_t>(c - 'F'); }

constexpr ESCAPE_TABLE_O make_type_o() {
  ESCAPE_TABLE_O t{};
  // Rows none, Shift, Alt and Ctrl (Shift+Alt has no keys): End, Home, F1 (F2..F4 follow).
  struct Row {
    size_t row;
    int end, home, f1;
  };
  constexpr Row rows[] = {{0, 79, 71, 59}, {1, 0, 0, 84}, {2, 159, 151, 104}, {4, 117, 119, 94}};
  for (const Row& r : rows) {
    if (r.end) t[r.row][o_col('F')] = key(r.end);
    if (r.home) t[r.row][o_col('H')] = key(r.home);
    for (int i = 0; i < 4; ++i) t[r.row][o_col(static_cast<char>('P' + i))] = key(r.f1 + i);
  }
  return t;
}

constexpr ESCAPE_TABLE_K make_type_k() {
  ESCAPE_TABLE_K t{};
  // Column: the number of "ESC [ n ~", or a final letter - 0x37 ("A" 10 .. "O" 24).
  // Keys in order: Insert, Delete, Page Up, Page Down, Up, Down, Right, Left, F5,
  // F6..F10, F11, F12; 0 where the modifier has no key.
  constexpr size_t cols[16] = {2, 3, 5, 6, 10, 11, 12, 13, 15, 17, 18, 19, 20, 21, 23, 24};
  constexpr int plain[16] = {82, 83, 73, 81, 72, 80, 77, 75, 63, 64, 65, 66, 67, 68, 133, 134};
  constexpr int shift[16] = {0, 0, 0, 0, 0, 0, 0, 0, 88, 89, 90, 91, 92, 93, 135, 136};
  constexpr int alt[16] = {162, 163, 153, 161, 152, 160, 157, 155, 108, 109, 110, 111, 112, 113, 139, 140};
  constexpr int ctrl[16] = {146, 147, 132, 118, 141, 145, 116, 115, 98, 99, 100, 101, 102, 103, 137, 138};
  for (size_t i = 0; i < 16; ++i) {
    t[0][cols[i]] = key(plain[i]);
    if (shift[i]) t[1][cols[i]] = key(shift[i]);
    t[2][cols[i]] = key(alt[i]);
    t[4][cols[i]] = key(ctrl[i]);
  }
  return t;
}

constexpr int ESC = 0x1B;
constexpr int LF = 10;
constexpr int CR = 13;
constexpr size_t kReadChunk = 16;

// ---- Parser state, kept between calls (the local reader is its only user) ----

LOCALKBD_STATE parse_state = LOCALKBD_STATE::IDLE;
int parse_count = 0;   // fields completed
int parse_index = 0;   // characters in the current field
bool parse_escaped = false;

// The local reader's parsed sequence.
KBD_CODE reader_code = {};

void field_append(KBD_CODE code, char c) {
  if (parse_count >= KBD_FIELDS || parse_index >= KBD_FIELD_SIZE - 1) return;
  code[parse_count][parse_index++] = c;
  code[parse_count][parse_index] = '\0';
}

void field_close() {
  if (parse_count < KBD_FIELDS) ++parse_count;
  parse_index = 0;
}

void parse_idle(int ch, KBD_CODE code) {
  parse_escaped = false;
  parse_count = 0;
  parse_index = 0;
  memset(code, 0, sizeof(KBD_CODE));
  if (ch == ESC) {
    parse_state = LOCALKBD_STATE::ESCED;
    return;
  }
  code[0][0] = static_cast<char>(ch);
  parse_count = 1;
}

void parse_esced(int ch, KBD_CODE code) {
  parse_escaped = true;
  if (ch == '[' || ch == 'O') {
    code[0][0] = static_cast<char>(ch);
    code[0][1] = '\0';
    parse_count = 1;
    parse_index = 0;
    parse_state = LOCALKBD_STATE::ESCC;
    return;
  }
  // ESC and a character: an Alt key.
  code[0][0] = static_cast<char>(ESC);
  code[0][1] = static_cast<char>(ch);
  code[0][2] = '\0';
  parse_count = 0;
  parse_state = LOCALKBD_STATE::IDLE;
}

void parse_escc(int ch, KBD_CODE code) {
  if (ch >= '0' && ch <= '9') {
    field_append(code, static_cast<char>(ch));
    return;
  }
  if (ch == ';') {
    field_close();
    return;
  }
  // The final character goes into the current field when it is empty, else the next.
  if (parse_index != 0) field_close();
  field_append(code, static_cast<char>(ch));
  field_close();
  parse_state = LOCALKBD_STATE::IDLE;
}

// Decimal number of a field (its leading digits).
int field_number(const char* f) {
  int n = 0;
  for (int i = 0; i < KBD_FIELD_SIZE - 1 && f[i] >= '0' && f[i] <= '9'; ++i) n = n * 10 + (f[i] - '0');
  return n;
}

// Entry of a sequence table; 0 outside it.
template <size_t Rows, size_t Cols>
WORD table_at(const std::array<std::array<WORD, Cols>, Rows>& t, int row, int col) {
  if (row < 0 || col < 0 || static_cast<size_t>(row) >= Rows || static_cast<size_t>(col) >= Cols) return 0;
  return t[static_cast<size_t>(row)][static_cast<size_t>(col)];
}

BOOL field_is(const char* f, char c) { return f[0] == c && f[1] == '\0'; }

int default_shell(const char* command) { return platform_shell(command); }

struct termios old_attr;
struct termios new_attr;

void run_shell(const char* command) {
  if (kbd_system.shell) kbd_system.shell(command);
}

void set_event(int source) {
  if (KbEventList[source]) SetEvent(KbEventList[source]);
}

// Runs "loadkeys <system directory>/<map>".
void load_key_map(const char* map) {
  char command[QMX_PATH_MAX + 64];
  int n = snprintf(command, sizeof command, "loadkeys %s/%s", fileuser_system_path, map);
  if (n > 0 && static_cast<size_t>(n) < sizeof command) run_shell(command);
}

void print_attr_error(const char* what) {
  char text[128];
  const char* reason = strerror_r(errno, text, sizeof text);
  dbg_printf_raw("\n%s [perror: %s]", what, reason);
}

void pause_for(long sec, long usec) {
  struct timespec ts{sec, usec * 1000};
  nanosleep(&ts, nullptr);
}

}  // namespace

const ESCAPE_TABLE_A escape_type_A = make_type_a();
const ESCAPE_TABLE_O escape_type_O = make_type_o();
const ESCAPE_TABLE_K escape_type_K = make_type_k();

KBD_SYSTEM_OPS kbd_system = {default_shell, exec_task_return};
const KBD_SYSTEM_OPS kbd_system_default = {default_shell, exec_task_return};

// ---- Sources and events ----

void kbd_init() {
  KbEventList[KBD_SOURCE_LOCAL] = CreateEvent(nullptr, FALSE, FALSE, "LclKbEvent");
  KbEventList[KBD_SOURCE_REMOTE] = CreateEvent(nullptr, FALSE, FALSE, "RmtKbEvent");
  KbEventList[KBD_SOURCE_WEB] = CreateEvent(nullptr, FALSE, FALSE, "WebKbEvent");
}

namespace {

DWORD local_kbd_entry(void* ptr) {
  local_kbd(ptr);
  return 0;
}

// A protected task exempt from the liveness check: the console waits for keys for as
// long as nobody types. The number is stored before the thread exists, because a task
// started at once reads its own number from *task_no at its first checkpoint.
void kbd_task_create(TASKHDL* task_no, EXEC_TASK_ENTRY entry) {
  const TASKHDL task = exec_task_assign();
  *task_no = task;
  if (task == TASK_NONE) return;
  exec_task_protect(task);
  exec_task_report_except2(task);
  exec_task_create(task, entry, KBD_TASK_STACK, KBD_TASK_PRIORITY, 0, 0, __FILE__, __LINE__);
}

}  // namespace

void kbd_tasks_start_with(DWORD (*console)(void* ptr)) {
  if (pc_kbd_task_no == TASK_NONE && console) kbd_task_create(&pc_kbd_task_no, console);
  if (local_kbd_task_no == TASK_NONE) kbd_task_create(&local_kbd_task_no, local_kbd_entry);
}

void kbd_uninit() {
  for (HANDLE& h : KbEventList) {
    if (h) CloseHandle(h);
    h = nullptr;
  }
}

int lr_kbhit() { return localkbd_kbhit() || exec_hooks.remterm_kbhit() || exec_hooks.webterm_kbhit() ? -1 : 0; }

namespace {
// The source of the key lr_getch returned last and, for the remote terminal, whether
// its host is trusted (the console keyboard task alone reads keys).
KBD_SOURCE last_source = KBD_SOURCE_LOCAL;
BOOL last_remote_trusted = FALSE;
}  // namespace

int lr_getch() {
  for (;;) {
    if (localkbd_kbhit()) {
      last_source = KBD_SOURCE_LOCAL;
      return localkbd_getch();
    }
    if (exec_hooks.remterm_kbhit()) {
      const int key = exec_hooks.remterm_getch();
      last_source = KBD_SOURCE_REMOTE;
      last_remote_trusted = exec_hooks.remterm_key_trusted();
      return key;
    }
    if (exec_hooks.webterm_kbhit()) {
      last_source = KBD_SOURCE_WEB;
      return exec_hooks.webterm_getch();
    }
    kbd_wait();
  }
}

KBD_SOURCE lr_last_source() { return last_source; }

BOOL lr_last_key_may_maintain() { return last_source != KBD_SOURCE_REMOTE || last_remote_trusted ? TRUE : FALSE; }

int kbd_hdlr1(void*, DWORD) {
  set_event(KBD_SOURCE_LOCAL);
  return 1;
}

int kbd_hdlr2(void*, DWORD) {
  set_event(KBD_SOURCE_REMOTE);
  return 1;
}

int kbd_hdlr3(void*, DWORD) {
  set_event(KBD_SOURCE_WEB);
  return 1;
}

void kbd_wait() {
  if (!KbEventList[0] || !KbEventList[1] || !KbEventList[2]) {
    // Before kbd_init there is nothing to wait on: pace the caller's polling instead.
    pause_for(0, 100 * 1000);
    return;
  }
  WaitForMultipleObjects(KBD_EVENT_COUNT, KbEventList, FALSE, INFINITE);
}

// ---- Local key ring ----

void localkbd_init() {
  local_keyboard_get.store(0);
  local_keyboard_put.store(0);
  localkbd_parse(0, nullptr, nullptr);
}

int localkbd_kbhit() { return local_keyboard_put.load() != local_keyboard_get.load() ? 1 : 0; }

int localkbd_getch() {
  const int get = local_keyboard_get.load();
  // An empty ring leaves both positions alone: the put position belongs to the writer,
  // and moving it from here could race with a store into a ring of stale keys.
  if (get == local_keyboard_put.load()) return 0;
  const int keycode = local_keyboard_buffer[get];
  local_keyboard_get.store((get + 1) % LOCAL_KEYBOARD_SIZE);
  return keycode;
}

BOOL localkbd_putch(int keycode) {
  const int put = local_keyboard_put.load();
  const int next = (put + 1) % LOCAL_KEYBOARD_SIZE;
  if (next == local_keyboard_get.load()) return FALSE;
  local_keyboard_buffer[put] = keycode;
  local_keyboard_put.store(next);
  return TRUE;
}

// ---- Parser ----

int localkbd_parse(int ch, KBD_CODE code, int* ncount) {
  if (ch == 0) {
    parse_state = LOCALKBD_STATE::IDLE;
    parse_count = 0;
    parse_index = 0;
    parse_escaped = false;
    return 0;
  }
  if (parse_state != LOCALKBD_STATE::IDLE && (ch == ESC || ch == LF)) parse_state = LOCALKBD_STATE::IDLE;
  switch (parse_state) {
    case LOCALKBD_STATE::IDLE:
      parse_idle(ch, code);
      break;
    case LOCALKBD_STATE::ESCED:
      parse_esced(ch, code);
      break;
    case LOCALKBD_STATE::ESCC:
      parse_escc(ch, code);
      break;
  }
  if (ncount) *ncount = parse_count;
  if (parse_state == LOCALKBD_STATE::IDLE && parse_escaped) return -1;
  return static_cast<int>(parse_state);
}

BYTE localkbd_translate(const KBD_CODE code, int count) {
  WORD value = 0;
  const char* f0 = code[0];
  if (f0[0] == ESC) {
    const int c = static_cast<unsigned char>(f0[1]);
    if (c >= 0x2B && c <= 0x7A) value = escape_type_A[static_cast<size_t>(c - 0x2B)];
  } else if (field_is(f0, 'O')) {
    // Three fields (or any other count) name no key.
    if (count == 2)
      value = table_at(escape_type_O, 0, code[1][0] - 'F');
    else if (count == 4)
      value = table_at(escape_type_O, code[2][0] - '1', code[3][0] - 'F');
  } else if (field_is(f0, '[')) {
    if (count == 2 || count == 3) {
      const int c = static_cast<unsigned char>(code[1][0]);
      value = table_at(escape_type_K, 0, c > 0x40 ? c - 0x37 : field_number(code[1]));
    } else if (count == 4) {
      const int col = code[3][0] == '~' ? field_number(code[1]) : static_cast<unsigned char>(code[3][0]) - 0x37;
      value = table_at(escape_type_K, code[2][0] - '1', col);
    }
  }
  // value + 24 = 1024 + the PC key code: its low byte is the key code.
  return value > 1000 ? static_cast<BYTE>(value + 24) : 0;
}

// ---- Local reader ----

void kb_set_init(int fd, long sec, long usec, fd_set* rfds, struct timeval* tv) {
  FD_ZERO(rfds);
  FD_SET(fd, rfds);
  tv->tv_sec = sec;
  tv->tv_usec = usec;
}

int localkbd_read_pass(int fd, long sec, long usec) {
  fd_set rfds;
  struct timeval tv;
  kb_set_init(fd, sec, usec, &rfds, &tv);
  const int ready = select(fd + 1, &rfds, nullptr, nullptr, &tv);
  if (ready == 0) return 0;
  unsigned char bytes[kReadChunk];
  const ssize_t n = ready > 0 ? read(fd, bytes, sizeof bytes) : -1;
  if (n <= 0) {
    // A failed wait, a closed or failing standard input: nothing to read now. Keep the
    // pass as long as a time-out would be, so the reader never spins on it.
    pause_for(sec, usec);
    return 0;
  }
  int stored = 0;
  int attempted = 0;
  for (ssize_t i = 0; i < n; ++i) {
    int fields = 0;
    const int r = localkbd_parse(bytes[i], reader_code, &fields);
    if (r == 0) {
      ++attempted;
      stored += localkbd_putch(bytes[i] == LF ? CR : bytes[i]) ? 1 : 0;
    } else if (r == -1) {
      attempted += 2;
      stored += localkbd_putch(KBD_EXTENDED) ? 1 : 0;
      stored += localkbd_putch(localkbd_translate(reader_code, fields)) ? 1 : 0;
    }
  }
  if (attempted > 0) kbd_hdlr1(nullptr, 0);
  return stored;
}

void local_kbd(void*) {
  run_shell("stty cbreak -echo");
  // The executive's checkpoint ends the thread of a deleted task without returning;
  // the thread's unwinding still runs this, so the terminal is always given back.
  struct CookedOnExit {
    ~CookedOnExit() { run_shell("stty cooked echo"); }
  } cooked_on_exit;
  localkbd_init();
  while (!kbd_system.task_return(local_kbd_task_no)) localkbd_read_pass(STDIN_FILENO, 1, 0);
}

// ---- Raw terminal set-up ----

void kb_attr_init(int) {
  constexpr int signals[] = {SIGINT,  SIGHUP,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGFPE, SIGKILL,
                             SIGSEGV, SIGPIPE, SIGTERM, SIGCONT, SIGSTOP, SIGTSTP, SIGTTIN};
  // SIGKILL and SIGSTOP cannot be caught; the system refuses those two.
  for (int s : signals) signal(s, stop);
  if (tcgetattr(STDIN_FILENO, &old_attr) != 0) print_attr_error("tcgetattr for keyboard");
  new_attr = old_attr;
  new_attr.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  new_attr.c_iflag = 0;
  new_attr.c_cc[VMIN] = 1;
  new_attr.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &new_attr) != 0) print_attr_error("tcsetattr for keyboard");
  lseek(STDIN_FILENO, 0, SEEK_END);
  load_key_map("qmxkey.map");
  run_shell("stty cbreak -echo");
}

void stop(int) {
  run_shell("stty cooked echo");
  load_key_map("PCkey.map");
  tcsetattr(STDIN_FILENO, TCSANOW, &old_attr);
  fflush(stdout);
  _exit(0);
}
