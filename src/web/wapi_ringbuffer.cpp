// Web console transmit rings.
#include "web/wapi_ringbuffer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "web/websocket.h"

WAPI_RB wapi_ringbuffer_ctrl[WAPI_RB_USERS];
CRITICAL_SECTION cs_wapi_ringbuffer;

namespace {

std::atomic<bool> lock_made{false};
constexpr DWORD kMask = WAPI_RB_SIZE - 1;

struct RingLock {
  RingLock() { EnterCriticalSection(&cs_wapi_ringbuffer); }
  ~RingLock() { LeaveCriticalSection(&cs_wapi_ringbuffer); }
  RingLock(const RingLock&) = delete;
  RingLock& operator=(const RingLock&) = delete;
};

void report(const char* text, int line) { _report_error(RPT_SOFTWARE, text, __FILE__, line, TRUE, FALSE); }
void report_fatal(int line) { _report_error(RPT_FATAL, "", __FILE__, line, TRUE, FALSE); }

void write_bytes(WAPI_RB& rb, const BYTE* bytes, DWORD length) {
  if (length == 0) return;
  const DWORD first = std::min<DWORD>(length, WAPI_RB_SIZE - rb.put);
  memcpy(rb.buffer + rb.put, bytes, first);
  if (first < length) memcpy(rb.buffer, bytes + first, length - first);
  rb.put = (rb.put + length) & kMask;
  rb.count += static_cast<LONG>(length);
}

void read_bytes(const WAPI_RB& rb, DWORD from, BYTE* out, DWORD length) {
  if (length == 0) return;
  from &= kMask;
  const DWORD first = std::min<DWORD>(length, WAPI_RB_SIZE - from);
  memcpy(out, rb.buffer + from, first);
  if (first < length) memcpy(out + first, rb.buffer, length - first);
}

// One framed record into a ring, under the caller's lock; false when it was dropped.
bool framed_put(BYTE type, WORD user, const BYTE* message, UINT message_length);

void resync(WAPI_RB& rb, const char* equal_text, const char* differ_text) {
  if (rb.put == rb.get && rb.count != 0) {
    report(equal_text, __LINE__);
    dbg_printf("cnt=%d pet=%u get=%u ", static_cast<int>(rb.count), rb.put, rb.get);
    rb.count = 0;
  } else if (rb.put != rb.get && rb.count <= 0) {
    report(differ_text, __LINE__);
    dbg_printf("cnt=%d pet=%u get=%u ", static_cast<int>(rb.count), rb.put, rb.get);
    rb.put = rb.get;
  }
}

}  // namespace

void wapi_ringbuffer_init() {
  if (lock_made.exchange(true)) return;
  InitializeCriticalSection(&cs_wapi_ringbuffer, 0);
  exec_set_cs_debug_name(&cs_wapi_ringbuffer, __FILE__, __LINE__);
}

void wapi_ringbuffer_buffer_put(WORD user, const BYTE* message, UINT message_length) {
  wapi_ringbuffer_buffer_put2(WAPI_RB_TYPE_ORDINARY, user, message, message_length);
}

void wapi_ringbuffer_buffer_put2(BYTE type, WORD user, const BYTE* message, UINT message_length) {
  bool stored = false;
  {
    RingLock lock;
    stored = framed_put(type, user, message, message_length);
  }
  // The websocket task drains rings 0 and 2: it is woken now rather than at its next
  // poll (after the lock is let go, so it never wakes to a held ring).
  if (stored && (user == 0 || user == 2)) WebsocketPost();
}

namespace {

bool framed_put(BYTE type, WORD user, const BYTE* message, UINT message_length) {
  WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
  const DWORD total = message_length + 4;
  bool stored = false;
  if (static_cast<DWORD>(rb.count) + total > WAPI_RB_LIMIT || total < message_length) {
    report("WAPI_TX overrun (1) ", __LINE__);
    dbg_printf("cnt=%d len=%u ", static_cast<int>(rb.count), total);
  } else {
    stored = true;
    // The header byte by byte (it may wrap anywhere), host order.
    for (int i = 0; i < 4; ++i) {
      rb.buffer[rb.put] = static_cast<BYTE>(total >> (8 * i));
      rb.put = (rb.put + 1) & kMask;
    }
    rb.count += 4;
    write_bytes(rb, message, message_length);
  }
  rb.type = type;
  return stored;
}

}  // namespace

UINT wapi_ringbuffer_data_put(WORD user, const BYTE* buffer, UINT length) {
  RingLock lock;
  WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
  if (static_cast<DWORD>(rb.count) + length > WAPI_RB_LIMIT || length > WAPI_RB_LIMIT) {
    report("WAPI_TX overrun (2) ", __LINE__);
    dbg_printf("cnt=%d len=%u ", static_cast<int>(rb.count), length);
  } else {
    write_bytes(rb, buffer, length);
  }
  return length;
}

BOOL wapi_ringbuffer_data_get(WORD user, WAPI_RBGET_FNC* fnc, BOOL immediate) {
  // The record taken out. Framed gets are serialised by their own lock, which no
  // producer takes, so the copy is handed to the callback after the ring lock is free.
  static std::mutex get_lock;
  static BYTE record[WAPI_RB_SIZE];
  std::lock_guard<std::mutex> serial(get_lock);
  int length = -1;
  {
    RingLock lock;
    WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
    if (rb.put != rb.get) {
      if (rb.count < 0) report_fatal(__LINE__);
      BYTE header[4];
      read_bytes(rb, rb.get, header, 4);
      DWORD total = 0;
      memcpy(&total, header, 4);
      if (total < 4 || total > WAPI_RB_LIMIT) {
        report_fatal(__LINE__);
        total = std::max<DWORD>(4, std::min<DWORD>(total, static_cast<DWORD>(std::max<LONG>(rb.count, 4))));
      }
      rb.count -= static_cast<LONG>(total);
      length = static_cast<int>(total - 4);
      read_bytes(rb, rb.get + 4, record, total - 4);
      rb.get = (rb.get + total) & kMask;
    }
    resync(rb, "ringbuffer resync (1) ", "ringbuffer resync (2) ");
  }
  if (length < 0) return FALSE;
  int pos = 0;
  fnc(reinterpret_cast<char*>(record), length, &pos, static_cast<int>(WAPI_RB_SIZE), immediate);
  return TRUE;
}

WORD wapi_ringbuffer_data_get2(WORD user, BYTE* message_buffer, WORD message_buffer_length, WORD* message_length) {
  RingLock lock;
  WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
  WORD copied = 0;
  if (rb.put != rb.get) {
    if (rb.count < 0) report_fatal(__LINE__);
    DWORD n = rb.count > 0 ? static_cast<DWORD>(rb.count) : 0;
    if (n > message_buffer_length) {
      report_fatal(__LINE__);
      n = message_buffer_length;
    }
    read_bytes(rb, rb.get, message_buffer, n);
    for (DWORD i = 0; i < n; ++i)
      if (message_buffer[i] >= 0x80) message_buffer[i] = '.';
    rb.count -= static_cast<LONG>(n);
    rb.get = (rb.get + n) & kMask;
    if (rb.count < 0) report_fatal(__LINE__);
    copied = static_cast<WORD>(n);
  }
  resync(rb, "ringbuffer resync (3) ", "ringbuffer resync (4) ");
  if (message_length) *message_length = copied;
  return copied;
}

BYTE wapi_ringbuffer_get_type(WORD user) {
  RingLock lock;
  return wapi_ringbuffer_ctrl[user].type;
}

void _wapi_ringbuffer_clear(WORD user, int line) {
  RingLock lock;
  WAPI_RB& rb = wapi_ringbuffer_ctrl[user];
  if (rb.count != 0 || rb.put != rb.get) {
    report("ringbuffer reset ", line);
    dbg_printf("cnt=%d pet=%u get=%u ", static_cast<int>(rb.count), rb.put, rb.get);
  }
  rb.count = 0;
  rb.get = 0;
  rb.put = 0;
  rb.type = 0;
}
