// Remote text terminal on TCP port 10001.
#include "diag/remterm.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "comm/hostlist.h"
#include "config/cfg_hooks.h"
#include "diag/diag_tcp.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"

REMTERM_PORT RemTermPortCtrl[REMTERM_PORTS] = {};
WORD RemTermPortServerSocket = REMTERM_NO_SOCKET;

int remterm_chr_buffer[REMTERM_CHR_BUFFER_SIZE] = {};
int remterm_chr_buffer_put = 0;
int remterm_chr_buffer_get = 0;

namespace {
// Beside each key ring entry: TRUE when the terminal that typed it is on a host that
// trusted_hosts lists. The console keyboard takes the guarded maintenance sequences
// only from such a terminal (remterm_key_trusted).
BYTE remterm_chr_trusted[REMTERM_CHR_BUFFER_SIZE] = {};
// The mark of the entry remterm_getch read last (console keyboard task only).
BOOL last_key_trusted = FALSE;
}  // namespace

namespace {

constexpr BYTE ESC = 0x1B;
constexpr DWORD kRemtermSendTimeoutMs = 500;
constexpr DWORD kThreadStack = 20000;
constexpr DWORD kMoveSleepMs = 10;
constexpr int kLockOrder = 260;

// The send lock: staging, send rings, key decoding.
CRITICAL_SECTION cs_RemTermPortSendBuffer = nullptr;

// Connection tasks waiting for the send lock. A page redraws without pause and takes
// the send lock for every line it writes, at the connection tasks' own priority; the
// lock is not fair, so on a busy core the page task took it back each time before a
// woken connection task ran, and the terminal got no key in and no screen out for
// tens of seconds. Other takers give way while a connection task waits (for at most
// kGiveWayMs, so a taker never waits for good on a connection that cannot go on).
std::atomic<int> send_lock_waiters{0};
std::mutex give_way_mx;
std::condition_variable give_way_cv;
constexpr auto kGiveWayMs = std::chrono::milliseconds(1000);

// The send lock's owner and its depth (the lock is re-entrant): a nested take by the
// owner never gives way.
std::atomic<std::thread::id> send_lock_owner{};
int send_lock_depth = 0;

BYTE remterm_send_temp_buf[REMTERM_STAGING_SIZE];
int remterm_send_temp_buf_ptr = 0;
DWORD put_message_gtick = 0;

struct SEND_CHUNK {
  BYTE length;
  BYTE data[REMTERM_STAGING_SIZE];
};
SEND_CHUNK remterm_send_buffer[REMTERM_PORTS][REMTERM_SEND_CHUNKS];
int remterm_send_buffer_put[REMTERM_PORTS];
int remterm_send_buffer_get[REMTERM_PORTS];

// Sequence bytes kept from the end of the previous block.
BYTE key_macro_string[REMTERM_PENDING_MAX];
int key_macro_string_ptr = 0;

// Guards the slots between the accept thread and the ending connection threads.
std::mutex slot_mx;

int ring_next(int index, int size) { return (index + 1) % size; }

void panel_message(const char* what, DWORD address) {
  char text[64];
  snprintf(text, sizeof text, "\x04%s: %u.%u.%u.%u", what, static_cast<unsigned>((address >> 24) & 0xFF),
           static_cast<unsigned>((address >> 16) & 0xFF), static_cast<unsigned>((address >> 8) & 0xFF),
           static_cast<unsigned>(address & 0xFF));
  cfg_hooks.zez_program_message(text, 4000);
}

// The debug-message lock, then the send lock; the calling thread's own debug output
// is dropped meanwhile (it would wait for the send lock it holds).
void locks_take(DWORD thread_id) {
  dbg_lock();
  dbg_printf_enable = thread_id;
  remterm_lock_for_connection();
}

void locks_release() {
  remterm_unlock();
  dbg_printf_enable = 0;
  dbg_unlock();
}

// Reports of the decoding, made once the locks are released: a report prints to the
// console, whose screen takes locks below the send lock.
int decode_key_overruns = 0;
int decode_buffer_overruns = 0;

// Stores one key value with the mark of its terminal; false when the ring has no room.
bool ring_store(int chr, BOOL trusted);

// Applies one decoded key value.
void apply_key(int value, DWORD* poll_ms, BOOL trusted) {
  if (value == '>') {
    *poll_ms = *poll_ms >= REMTERM_POLL_MIN_MS + 20 ? *poll_ms - 20 : REMTERM_POLL_MIN_MS;
  } else if (value == '<') {
    *poll_ms = *poll_ms + 20 <= REMTERM_POLL_MAX_MS ? *poll_ms + 20 : REMTERM_POLL_MAX_MS;
  } else if (value != 0) {
    if (!ring_store(value, trusted) && decode_key_overruns < INT_MAX) ++decode_key_overruns;
  }
}

// The four characters after ESC as a 16-bit hexadecimal value.
int sequence_value(const BYTE* four) {
  char text[5];
  memcpy(text, four, 4);
  text[4] = '\0';
  return static_cast<int>(static_cast<WORD>(strtol(text, nullptr, 16)));
}

DWORD now_ms() { return read_timer_tick(); }

void* receive_task(void* arg);

}  // namespace

// ---- VT100 sequences ----

int vt100_reset(char* buffer) {
  memcpy(buffer, "\x1b" "c", 3);
  return 2;
}
int vt100_erase_screen(char* buffer) {
  memcpy(buffer, "\x1b[2J", 5);
  return 4;
}
int vt100_scroll_enable(char* buffer) {
  memcpy(buffer, "\x1b[r", 4);
  return 3;
}
int vt100_wrap_enable(char* buffer) {
  memcpy(buffer, "\x1b[7h", 5);
  return 4;
}
int vt100_set_cursor(int row, int column, char* buffer, int buffer_length) {
  const int n = (row != 0 && column != 0) ? snprintf(buffer, static_cast<size_t>(buffer_length), "\x1b[%d;%dH", row, column)
                                          : snprintf(buffer, static_cast<size_t>(buffer_length), "\x1b[H");
  if (n < 0 || n >= buffer_length) {
    if (buffer_length > 0) buffer[0] = '\0';
    return 0;
  }
  return n;
}

// ---- Locks ----

namespace {

void send_lock_enter() {
  EnterCriticalSection(&cs_RemTermPortSendBuffer);
  if (send_lock_depth++ == 0) send_lock_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

// Waits while a connection task waits for the send lock, unless the caller holds it.
void give_way() {
  if (send_lock_waiters.load(std::memory_order_acquire) == 0) return;
  if (send_lock_owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) return;
  std::unique_lock<std::mutex> lk(give_way_mx);
  give_way_cv.wait_for(lk, kGiveWayMs, [] { return send_lock_waiters.load(std::memory_order_acquire) == 0; });
}

}  // namespace

void remterm_lock() {
  if (!cs_RemTermPortSendBuffer) return;
  give_way();
  send_lock_enter();
}
void remterm_unlock() {
  if (!cs_RemTermPortSendBuffer) return;
  if (send_lock_owner.load(std::memory_order_relaxed) == std::this_thread::get_id() && --send_lock_depth == 0)
    send_lock_owner.store(std::thread::id(), std::memory_order_relaxed);
  LeaveCriticalSection(&cs_RemTermPortSendBuffer);
}

void remterm_lock_for_connection() {
  if (!cs_RemTermPortSendBuffer) return;
  send_lock_waiters.fetch_add(1, std::memory_order_acq_rel);
  send_lock_enter();
  if (send_lock_waiters.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    // Taken under the gate's mutex so that a taker between its check and its wait
    // cannot miss the wake-up.
    { std::lock_guard<std::mutex> g(give_way_mx); }
    give_way_cv.notify_all();
  }
}

int remterm_lock_waiters() { return send_lock_waiters.load(std::memory_order_acquire); }

// ---- Staging and send rings ----

void remterm_dump_to_send_buffer() {
  for (int slot = 0; slot < REMTERM_PORTS; ++slot) {
    const int next = ring_next(remterm_send_buffer_put[slot], REMTERM_SEND_CHUNKS);
    if (next == remterm_send_buffer_get[slot]) continue;  // full: this slot loses the chunk
    SEND_CHUNK& c = remterm_send_buffer[slot][next];
    c.length = static_cast<BYTE>(remterm_send_temp_buf_ptr);
    memcpy(c.data, remterm_send_temp_buf, static_cast<size_t>(remterm_send_temp_buf_ptr));
    remterm_send_buffer_put[slot] = next;
  }
  remterm_send_temp_buf_ptr = 0;
}

void remterm_putc(int chr) {
  remterm_lock();
  if (page_type == STDOUT_PAGE) {
    if (remterm_send_temp_buf_ptr >= REMTERM_STAGING_SIZE) remterm_dump_to_send_buffer();
    remterm_send_temp_buf[remterm_send_temp_buf_ptr++] = static_cast<BYTE>(chr);
  }
  put_message_gtick = now_ms();
  remterm_unlock();
}

void remterm_clear_screen() {
  remterm_lock();
  for (int slot = 0; slot < REMTERM_PORTS; ++slot) remterm_send_buffer_get[slot] = remterm_send_buffer_put[slot];
  remterm_send_temp_buf_ptr = 0;
  char erase[8];
  const int n = vt100_erase_screen(erase);
  for (int i = 0; i < n; ++i) remterm_putc(erase[i]);
  remterm_unlock();
}

int remterm_take_chunk(int slot, BYTE* out) {
  if (slot < 0 || slot >= REMTERM_PORTS) return 0;
  if (remterm_send_buffer_get[slot] == remterm_send_buffer_put[slot]) return 0;
  const int next = ring_next(remterm_send_buffer_get[slot], REMTERM_SEND_CHUNKS);
  const SEND_CHUNK& c = remterm_send_buffer[slot][next];
  memcpy(out, c.data, c.length);
  remterm_send_buffer_get[slot] = next;
  return c.length;
}

int remterm_chunks_waiting(int slot) {
  return (remterm_send_buffer_put[slot] - remterm_send_buffer_get[slot] + REMTERM_SEND_CHUNKS) % REMTERM_SEND_CHUNKS;
}

int remterm_staged() { return remterm_send_temp_buf_ptr; }

int remterm_screen_image(char* buffer, int size) {
  int n = vt100_set_cursor(0, 0, buffer, size);
  const int rows = video_max_row();
  const int cols = video_max_col();
  for (int row = 0; row < rows; ++row) {
    const int need = cols + (row + 1 < rows ? 2 : 0);
    if (n + need + 1 > size) break;  // the image is cut rather than written past its buffer
    video_read(buffer + n, nullptr, static_cast<WORD>(row), 0, static_cast<WORD>(cols));
    n += cols;
    if (row + 1 < rows) {
      buffer[n++] = '\r';
      buffer[n++] = '\n';
    }
  }
  buffer[n] = '\0';
  return n;
}

// ---- Key ring ----

namespace {

bool ring_store(int chr, BOOL trusted) {
  const int need = chr > 256 ? 2 : 1;
  const int get = __atomic_load_n(&remterm_chr_buffer_get, __ATOMIC_ACQUIRE);
  const int used = (remterm_chr_buffer_put - get + REMTERM_CHR_BUFFER_SIZE) % REMTERM_CHR_BUFFER_SIZE;
  if (used + need > REMTERM_CHR_BUFFER_SIZE - 1) return false;
  int put = remterm_chr_buffer_put;
  if (need == 2) {
    put = ring_next(put, REMTERM_CHR_BUFFER_SIZE);
    remterm_chr_buffer[put] = (chr >> 8) & 0xFF;
    remterm_chr_trusted[put] = trusted ? TRUE : FALSE;
    put = ring_next(put, REMTERM_CHR_BUFFER_SIZE);
    remterm_chr_buffer[put] = chr & 0xFF;
    remterm_chr_trusted[put] = trusted ? TRUE : FALSE;
  } else {
    put = ring_next(put, REMTERM_CHR_BUFFER_SIZE);
    remterm_chr_buffer[put] = chr;
    remterm_chr_trusted[put] = trusted ? TRUE : FALSE;
  }
  // The reader reads without a lock: the entries are in place before the index moves.
  __atomic_store_n(&remterm_chr_buffer_put, put, __ATOMIC_RELEASE);
  kbd_hdlr2(nullptr, 0);
  return true;
}

}  // namespace

void remterm_report_decode_overruns() {
  remterm_lock();
  int keys = decode_key_overruns;
  int bytes = decode_buffer_overruns;
  decode_key_overruns = 0;
  decode_buffer_overruns = 0;
  remterm_unlock();
  for (; keys > 0; --keys) REPORT_ERROR(RPT_SOFTWARE, "Remote key buffer overrun");
  for (; bytes > 0; --bytes) REPORT_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
}

void remterm_putch(int chr) {
  if (!ring_store(chr, FALSE)) REPORT_ERROR(RPT_SOFTWARE, "Remote key buffer overrun");
}

int remterm_kbhit() {
  return __atomic_load_n(&remterm_chr_buffer_put, __ATOMIC_ACQUIRE) != remterm_chr_buffer_get ? TRUE : FALSE;
}

int remterm_getch() {
  if (!remterm_kbhit()) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const int get = ring_next(remterm_chr_buffer_get, REMTERM_CHR_BUFFER_SIZE);
  const int value = remterm_chr_buffer[get];
  last_key_trusted = remterm_chr_trusted[get];
  __atomic_store_n(&remterm_chr_buffer_get, get, __ATOMIC_RELEASE);
  return value;
}

BOOL remterm_key_trusted() { return last_key_trusted; }

// ---- Decoding ----

void remterm_decoder_reset() { key_macro_string_ptr = 0; }

void remterm_check_input_key(const BYTE* data, int length, DWORD* poll_ms) {
  remterm_check_input_key_from(data, length, poll_ms, FALSE);
}

void remterm_check_input_key_from(const BYTE* data, int length, DWORD* poll_ms, BOOL trusted) {
  // Pending bytes and a full block.
  BYTE buf[REMTERM_PENDING_MAX + REMTERM_RECEIVE_SIZE];
  int n = 0;
  if (length > 0 && data[0] != ESC) {
    memcpy(buf, key_macro_string, static_cast<size_t>(key_macro_string_ptr));
    n = key_macro_string_ptr;
  }
  key_macro_string_ptr = 0;
  for (int i = 0; i < length; ++i) {
    if (n >= static_cast<int>(sizeof buf)) {
      if (decode_buffer_overruns < INT_MAX) ++decode_buffer_overruns;
      break;
    }
    buf[n++] = data[i];
  }
  int at = 0;
  while (at < n) {
    if (buf[at] != ESC) {
      apply_key(buf[at], poll_ms, trusted);
      ++at;
      continue;
    }
    if (n - at < 5) {
      // ESC and up to three characters: the rest of the sequence comes next block.
      key_macro_string_ptr = n - at;
      memcpy(key_macro_string, buf + at, static_cast<size_t>(key_macro_string_ptr));
      return;
    }
    apply_key(sequence_value(buf + at + 1), poll_ms, trusted);
    at += 5;
  }
}

// ---- Connections ----

COMERR RemTermPortSendMessage(WORD handle, const BYTE* data, WORD length, DWORD timeout) {
  if (handle == REMTERM_NO_SOCKET) return COMERR_OK;
  return diag_tcp_send_all(handle, data, length, timeout, TRUE);
}

void RemTermPortCallback(WORD handle, WORD event_code) {
  dbg_printf("\nRemTermPortCallback code %d ", event_code);
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  std::lock_guard<std::mutex> g(slot_mx);
  // A slot whose previous thread is still ending is not free yet.
  int slot = 0;
  while (slot < REMTERM_PORTS &&
         (RemTermPortCtrl[slot].socket != REMTERM_NO_SOCKET || RemTermPortCtrl[slot].taskHandle != nullptr))
    ++slot;
  if (slot == REMTERM_PORTS) {
    dbg_printf("\nToo many sockets open ");
    // Closed at once: left open it would hold one of the unit's TCP handles for good.
    _TCPIPUninstall2(handle, __FILE__, __LINE__);
    return;
  }
  REMTERM_PORT& p = RemTermPortCtrl[slot];
  p.socket = handle;
  p.running = FALSE;
  p.taskHandle = __beginthreadex(nullptr, kThreadStack, receive_task, reinterpret_cast<void*>(static_cast<intptr_t>(slot)),
                                 0, nullptr, __FILE__, __LINE__);
  if (!p.taskHandle) {
    REPORT_ERROR(RPT_FATAL, "");
    p.socket = REMTERM_NO_SOCKET;
    _TCPIPUninstall2(handle, __FILE__, __LINE__);
    return;
  }
  if (!SetThreadPriority(p.taskHandle, -2)) REPORT_ERROR(RPT_FATAL, "");
  exec_task_register(p.taskHandle, __FILE__, __LINE__, static_cast<WORD>(slot));
}

namespace {

void* receive_task(void* arg) {
  const int slot = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  const DWORD me = GetCurrentThreadId();
  DWORD poll_ms = REMTERM_POLL_MIN_MS;
  if (slot < 0 || slot >= REMTERM_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  REMTERM_PORT& p = RemTermPortCtrl[slot];
  const WORD socket = p.socket;
  dbg_printf("\nReceive task started sockidx=%d sockhdl=%d ", slot, socket);
  {
    char reset[16];
    int n = vt100_reset(reset);
    n += vt100_erase_screen(reset + n);
    n += vt100_scroll_enable(reset + n);
    n += vt100_wrap_enable(reset + n);
    RemTermPortSendMessage(socket, reinterpret_cast<BYTE*>(reset), static_cast<WORD>(n), kRemtermSendTimeoutMs);
  }
  remterm_lock();
  put_message_gtick = now_ms();
  remterm_unlock();
  const DWORD address = TCPIPgetIPaddr(socket);
  // The terminal's keys may run the guarded maintenance sequences only from a host the
  // station trusts: two bytes from anyone on the network used to end or erase the unit.
  const BOOL trusted = hostlist_listed(address);
  panel_message("Remote opened", address);
  p.running = TRUE;

  // On the heap: the thread's stack is small, and thread-local storage would take
  // its room from every thread of the process.
  std::unique_ptr<BYTE[]> received_buffer(new BYTE[REMTERM_RECEIVE_SIZE]);
  std::unique_ptr<char[]> image_buffer(new char[REMTERM_SCREEN_IMAGE_SIZE]);
  BYTE* const received = received_buffer.get();
  char* const image = image_buffer.get();
  BYTE chunk[REMTERM_STAGING_SIZE];
  while (p.running) {
    WORD size = REMTERM_RECEIVE_SIZE;
    const COMERR rc = _TCPIPReceiveBuffer(socket, received, &size, poll_ms, TRUE, __FILE__, __LINE__);
    if (rc == COMERR_OK && size > 0) {
      locks_take(me);
      remterm_check_input_key_from(received, size, &poll_ms, trusted);
      locks_release();
      remterm_report_decode_overruns();
    }
    if (rc == COMERR_OK || rc == 26) {
      if (page_type == STDOUT_PAGE) {
        locks_take(me);
        int length = remterm_take_chunk(slot, chunk);
        if (length == 0 && remterm_send_temp_buf_ptr > 0 && now_ms() - put_message_gtick >= REMTERM_QUIET_MS) {
          remterm_dump_to_send_buffer();
          put_message_gtick = now_ms();
        }
        locks_release();
        // Sent outside the locks: a terminal that does not read never holds up the console.
        if (length > 0) RemTermPortSendMessage(socket, chunk, static_cast<WORD>(length), kRemtermSendTimeoutMs);
        Sleep(kMoveSleepMs);
      } else {
        locks_take(me);
        const int length = remterm_screen_image(image, REMTERM_SCREEN_IMAGE_SIZE);
        locks_release();
        RemTermPortSendMessage(socket, reinterpret_cast<BYTE*>(image), static_cast<WORD>(length), kRemtermSendTimeoutMs);
      }
    } else if (rc == 32 || rc == 1 || rc == 0x40000) {
      // Peer closed (also a dead socket or a lost handle: passing on would spin).
      dbg_printf("\nREMTRM socket %d closing ", socket);
      p.running = FALSE;
    }
  }
  dbg_printf("\nReceive task exiting sockidx=%d sockhdl=%d ", slot, socket);
  _TCPIPUninstall2(socket, __FILE__, __LINE__);
  panel_message("Remote closed", address);
  std::lock_guard<std::mutex> g(slot_mx);
  p.socket = REMTERM_NO_SOCKET;
  HANDLE own = p.taskHandle;
  exec_task_unregister(own);
  pthread_detach(pthread_self());
  p.taskHandle = nullptr;
  CloseHandle(own);
  return nullptr;
}

}  // namespace

void RemTermPortInit() {
  if (!cs_RemTermPortSendBuffer) InitializeCriticalSection(&cs_RemTermPortSendBuffer, kLockOrder);
}

void RemTermPortStart() {
  {
    std::lock_guard<std::mutex> g(slot_mx);
    for (REMTERM_PORT& p : RemTermPortCtrl) {
      p.socket = REMTERM_NO_SOCKET;
      p.taskHandle = nullptr;
      p.running = FALSE;
    }
  }
  WORD handle = REMTERM_NO_SOCKET;
  const COMERR rc = diag_tcp_listen(REMTERM_TCP_PORT, RemTermPortCallback, &handle);
  if (rc != COMERR_OK) {
    dbg_printf("Server setup error %d", static_cast<int>(rc));
    RemTermPortServerSocket = REMTERM_NO_SOCKET;
    return;
  }
  RemTermPortServerSocket = handle;
}

void RemTermPortStop() {
  if (RemTermPortServerSocket != REMTERM_NO_SOCKET) {
    _TCPIPUninstall2(RemTermPortServerSocket, __FILE__, __LINE__);
    RemTermPortServerSocket = REMTERM_NO_SOCKET;
  }
  for (REMTERM_PORT& p : RemTermPortCtrl) p.running = FALSE;
  for (int tries = 0; tries < 500; ++tries) {
    bool busy = false;
    {
      std::lock_guard<std::mutex> g(slot_mx);
      for (const REMTERM_PORT& p : RemTermPortCtrl) busy = busy || p.taskHandle != nullptr;
    }
    if (!busy) return;
    Sleep(10);
  }
}
