// Hand-over of the serial console port to the file transfers.
#include "diag/zmodem/zmodem.h"

#include <strings.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "comm/serial/comasync.h"
#include "config/console/console_options.h"
#include "config/console/qmxcona_status.h"
#include "diag/zmodem/rz.h"
#include "diag/zmodem/sz.h"
#include "exec/exec.h"
#include "platform/dbgout.h"

// Watches the bytes arriving on port 1 for a break followed by three plus signs, then runs a typed
// command line on that port from a task of its own. zmodem_char only asks for the change, by
// setting zmodem_run_state to ZMR_START and posting the mailbox; zmodem_task then takes the port
// and moves on to ZMR_RUN. From there the bytes travel through a small ring to run_step, which
// echoes them, gathers a line and runs it. zmodem_init has to come first, as both sides use its
// mailbox.
std::atomic<int> zmodem_run_state{ZMR_IDLE};
std::atomic<int> zmodem_logon_state{ZMS_IDLE};
BYTE zmodem_event[ZMODEM_EVENT_COUNT];
TASKHDL zmodem_task_no = TASK_NONE;

namespace {

LONG gtick1 = 0;
int ptime = 0;
int pcount = 0;
BYTE rx_buffer[ZMODEM_RING];
// Both indexes name the last slot used, so equal means empty and one of the 16 slots stays unused:
// the ring holds 15 bytes. Only zmodem_char advances rx_put and only run_step advances rx_get.
std::atomic<int> rx_put{0};
std::atomic<int> rx_get{0};
MAILBOX zmodem_rdy;
LONG gtick2 = 0;
int zmodem_user_timeout = 0;
constexpr int ZMODEM_IDLE_MS = 300000;
constexpr DWORD ZMODEM_TASK_STACK = 256 * 1024;

void count(int n) { zmodem_event[n] = static_cast<BYTE>(zmodem_event[n] + 1); }

void post() {
  MAILBOX_DATA d{};
  exec_mailbox_post(d, &zmodem_rdy);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void install_port() {
  AsyncInstall(ZMODEM_PORT, PS_STD, zmodem_fmt, zmodem_intpt, nullptr);
  AsyncEnableInterrupt(ZMODEM_PORT, ASYNC_RX_ENABLE, ASYNC_RX_ENABLE);
}

void console_back() {
  // The console's set-up flushes the line: the last message is given the time to leave
  // first, or "Zmodem done" would be cut from the line.
  pause_ms(20);
  AsyncUninstall(ZMODEM_PORT);
  QMXcona_start(ZMODEM_PORT);
}

// Reads the stamp and drops the result, so that time already spent, such as a long transfer, is
// not added to the idle time by the next run_step.
void restart_idle() {
  zmodem_user_timeout = 0;
  exec_elapsed_time(&gtick2);
}

void run_receiver(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD]) {
  count(10);
  zmodem_tx("\r\nZmodem receiver starting\n\n");
  pause_ms(20);
  AsyncUninstall(ZMODEM_PORT);
  char* argv[ZMODEM_WORDS + 1] = {};
  for (int i = 0; i < argc; ++i) argv[i] = words[i];
  RzMain(argc, argv);
  pause_ms(20);
  install_port();
  zmodem_tx("\r\nZmodem receiver done\r\n");
  restart_idle();
}

// "sz" with its words.
void run_sender(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD]) {
  count(15);
  char* argv[ZMODEM_WORDS + 2] = {};
  const int n = zmodem_sender_argv(argc, words, argv);
  zmodem_tx("\r\nZmodem transmitter starting\r\n");
  pause_ms(20);
  AsyncUninstall(ZMODEM_PORT);
  SzMain(n, argv);
  install_port();
  zmodem_tx("\r\nZmodem transmitter done\r\n");
  pause_ms(20);
  restart_idle();
}

// One typed line (ending in its carriage return).
void command(const char* line, int length) {
  char words[ZMODEM_WORDS][ZMODEM_WORD];
  const int n = zmodem_split(line, length, words);
  switch (zmodem_command_kind(n, words)) {
    case ZMC_RECEIVER:
      run_receiver(n, words);
      break;
    case ZMC_SENDER:
      run_sender(n, words);
      break;
    case ZMC_SETUP:
      count(12);
      break;
    case ZMC_EXIT:
      count(13);
      zmodem_tx("\r\nZmodem done\r\n");
      // Idle once the console has the port again.
      console_back();
      zmodem_run_state = ZMR_IDLE;
      break;
    default:
      count(11);
      break;
  }
}

// The command line's typed line and its length (task-local state).
char g_line[ZMODEM_LINE];
int g_count = 0;

void run_step() {
  zmodem_user_timeout += exec_elapsed_time(&gtick2);
  if (zmodem_user_timeout >= ZMODEM_IDLE_MS) {
    count(14);
    zmodem_tx("\r\nZmodem timed out - returning console setup\r\n");
    console_back();
    zmodem_run_state = ZMR_IDLE;
    return;
  }
  // The state is tested again for every byte, because command may handle "exit" and hand the port
  // back; bytes still in the ring are then not echoed onto the console's line.
  while (rx_get.load() != rx_put.load() && zmodem_run_state == ZMR_RUN) {
    const int g = (rx_get.load() + 1) % ZMODEM_RING;
    const BYTE b = rx_buffer[g];
    // Moved only after the byte is copied, since this frees the slot for zmodem_char.
    rx_get = g;
    AsyncSendChar(ZMODEM_PORT, b);
    g_line[g_count % ZMODEM_LINE] = static_cast<char>(b);
    ++g_count;
    if (b == '\r') {
      pause_ms(10);
      AsyncSendChar(ZMODEM_PORT, '\n');
      const int length = g_count < ZMODEM_LINE ? g_count : ZMODEM_LINE;
      g_count = 0;
      command(g_line, length);
    }
    restart_idle();
  }
}

}  // namespace

int zmodem_command_kind(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD]) {
  if (argc <= 0) return ZMC_IGNORED;
  if (strcasecmp(words[0], "rz") == 0 || strcmp(words[0], "rb") == 0) return ZMC_RECEIVER;
  if (strcasecmp(words[0], "sz") == 0 && argc >= 2) return ZMC_SENDER;
  if (strcasecmp(words[0], "setup") == 0) return ZMC_SETUP;
  if (strcasecmp(words[0], "exit") == 0) return ZMC_EXIT;
  return ZMC_IGNORED;
}

// Fills argv with pointers into words, so words has to outlive argv. "sz a.bin" becomes sz, -e,
// a.bin and returns 3, while three or more words pass through unchanged; ten words and the null
// take 11 of the 12 entries.
int zmodem_sender_argv(int argc, char words[ZMODEM_WORDS][ZMODEM_WORD], char* argv[ZMODEM_WORDS + 2]) {
  static char e_option[] = "-e";
  int n = 0;
  argv[n++] = words[0];
  if (argc == 2) argv[n++] = e_option;
  for (int i = 1; i < argc; ++i) argv[n++] = words[i];
  argv[n] = nullptr;
  return n;
}

int zmodem_split(const char* typed, int length, char words[ZMODEM_WORDS][ZMODEM_WORD]) {
  // Backspaces first: each removes the character before it.
  char kept[ZMODEM_LINE + 1];
  int k = 0;
  for (int i = 0; i < length && k < ZMODEM_LINE; ++i) {
    const char c = typed[i];
    if (c == '\r') break;
    if (c == 0x08) {
      if (k > 0) --k;
      continue;
    }
    kept[k++] = c;
  }
  kept[k] = '\0';
  memset(words, 0, static_cast<size_t>(ZMODEM_WORDS) * ZMODEM_WORD);
  int n = 0;
  int start = 0;
  // Runs up to and including k, so the end of the line closes the last word as a space would: "sz
  // a" has k = 4, closes words at 2 and 4 and gives 2. Two spaces in a row give an empty word, and
  // words after the tenth are dropped.
  for (int i = 0; i <= k && n < ZMODEM_WORDS; ++i) {
    if (i == k || kept[i] == ' ') {
      const int len = i - start;
      if (len > ZMODEM_WORD - 1) return -1;
      memcpy(words[n], kept + start, static_cast<size_t>(len));
      words[n][len] = '\0';
      ++n;
      start = i + 1;
    }
  }
  return n;
}

void zmodem_init() {
  rx_put = rx_get = 0;
  exec_elapsed_time(&gtick1);
  exec_elapsed_time(&gtick2);
  exec_mailbox_setup(&zmodem_rdy);
  if (!console1_enable) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  // Stored before the task is created, because zmodem_task passes it to exec_task_return.
  zmodem_task_no = task;
  // The receiver runs on this task with several path buffers of QMX_PATH_MAX bytes on
  // its stack: 16,000 bytes would overflow.
  exec_task_create(task, zmodem_task, ZMODEM_TASK_STACK, 1, 0, 0, __FILE__, __LINE__);
}

void zmodem_char(int chr, WORD errcode) {
  const int logon = zmodem_logon_state.load();
  if (logon == ZMS_IDLE && zmodem_run_state == ZMR_RUN) {
    const int p = (rx_put.load() + 1) % ZMODEM_RING;
    if (p == rx_get.load()) {
      // Full: unread bytes are never overwritten.
      count(0);
    } else {
      rx_buffer[p] = static_cast<BYTE>(chr);
      // Published after the byte is stored, or run_step could read the slot's old content.
      rx_put = p;
      count(1);
      post();
    }
    exec_elapsed_time(&gtick1);
    return;
  }
  const bool first = gtick1 == 0;
  const LONG elapsed = exec_elapsed_time(&gtick1);
  switch (logon) {
    case ZMS_IDLE:
      if ((errcode & 0x08) && (elapsed > 3000 || first)) {
        count(2);
        QMXcona_break();
        ptime = 0;
        pcount = 0;
        zmodem_logon_state = ZMS_GETPROMPT;
      }
      break;
    case ZMS_GETPROMPT:
      // Plus signs that arrive before zmodem_format has finished the prompt are not counted; a gap
      // of more than 10 s gives the attempt up.
      if (elapsed > 10000) zmodem_logon_state = ZMS_IDLE;
      break;
    case ZMS_GETPLUS:
      // Sums the gaps between bytes, starting from the last byte seen before the first plus: gaps
      // of 4000 and 1500 ms make 5500 and end the attempt, while 2000, 200 and 200 pass. Any
      // character other than a plus ends it too.
      ptime += static_cast<int>(elapsed);
      if (ptime > 5000 || chr != '+') {
        count(3);
        zmodem_logon_state = ZMS_IDLE;
        break;
      }
      if (++pcount == 3) {
        int run = zmodem_run_state.load();
        if (run == ZMR_IDLE) {
          zmodem_run_state = ZMR_START;
          post();
        } else if (run == ZMR_RUN) {
          zmodem_run_state = ZMR_FINISH;
          post();
        }
        count(4);
        pcount = 0;
        zmodem_logon_state = ZMS_IDLE;
      }
      break;
    default:
      break;
  }
}

void zmodem_format() {
  count(5);
  AsyncPortFormat(ZMODEM_PORT, zmodem_fmt);
  for (const char* p = zmodem_prompt; *p; ++p) {
    AsyncSendChar(ZMODEM_PORT, static_cast<BYTE>(*p));
    pause_ms(10);
  }
  int expected = ZMS_GETPROMPT;
  // Moves on only from ZMS_GETPROMPT: zmodem_char may have given the attempt up while the prompt
  // was being sent, and that must not be revived.
  if (!zmodem_logon_state.compare_exchange_strong(expected, ZMS_GETPLUS)) zmodem_logon_state = ZMS_IDLE;
}

DWORD zmodem_task(void*) {
  for (;;) {
    MAILBOX_DATA d{};
    // The 500 ms limit brings the loop round without a post too, which is what lets run_step
    // notice an idle line.
    exec_mailbox_pend(&d, &zmodem_rdy, 500);
    switch (zmodem_run_state.load()) {
      case ZMR_START:
        count(6);
        QMXcona_stop(ZMODEM_PORT);
        install_port();
        // Set once the port is installed; from here zmodem_char puts bytes into the ring instead
        // of looking for a break.
        zmodem_run_state = ZMR_RUN;
        g_count = 0;
        restart_idle();
        zmodem_tx("\r\nZmodem installed\r\n");
        break;
      case ZMR_RUN:
        run_step();
        break;
      case ZMR_FINISH:
        count(7);
        zmodem_tx("\r\nZmodem done\r\n");
        console_back();
        zmodem_run_state = ZMR_IDLE;
        break;
      default:
        break;
    }
    if (exec_task_return(zmodem_task_no)) return 0;
  }
}

void zmodem_intpt(WORD logical_port, WORD interrupt_type, void*) {
  if (interrupt_type == AE_MODEM) {
    (void)AsyncGetPortStatus(logical_port, 4);
  } else if (interrupt_type == AE_RECEIVE) {
    BYTE b = 0;
    // The result doubles as the status word in which zmodem_char looks for the break bit.
    const int err = AsyncReceiveChar(logical_port, &b);
    zmodem_char(b, static_cast<WORD>(err));
  }
}

void zmodem_tx(const char* str) {
  // Sent byte by byte in order, then the NUL that ends every message; nothing that
  // follows can cut a message short.
  const size_t n = strnlen(str, 99);
  for (size_t i = 0; i < n; ++i) AsyncSendChar(ZMODEM_PORT, static_cast<BYTE>(str[i]));
  AsyncSendChar(ZMODEM_PORT, 0);
  char shown[101];
  size_t k = 0;
  for (size_t i = 0; i < n && k < 100; ++i)
    if (str[i] != '\r' && str[i] != '\n') shown[k++] = str[i];
  shown[k] = '\0';
  dbg_printf("\n%s", shown);
}
