// Console screen: the 25 x 80 screen model and the copies of its output to standard
// output, the remote terminal and the web terminal.
#include "platform/screen.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/dbgout.h"
#include "exec/exec.h"
#include "exec/handle.h"

BOOL vga_output = TRUE;
WORD system_error_count = 0;
char videobuf[VIDEO_SIZE];
WORD videostart = 0;
BYTE xvideo = 0;
BYTE yvideo = 0;
WORD max_row = SCREEN_ROWS;
WORD max_col = SCREEN_COLS;

BOOL screen_enable = TRUE;
BOOL screen_ready = FALSE;
CRITICAL_SECTION cs_cursor = nullptr;

namespace {

constexpr int ESC = 0x1B;
constexpr int CR = 13;
constexpr int LF = 10;
constexpr size_t kFormatBuffer = 200;  // scr_printf: at most 198 characters
constexpr size_t kFormatChars = 198;

bool screen_on() { return screen_enable && screen_ready; }

// Holds the remote terminal's lock for a positioned write.
class RemtermLock {
 public:
  RemtermLock() { exec_hooks.remterm_lock(); }
  ~RemtermLock() { exec_hooks.remterm_unlock(); }
  RemtermLock(const RemtermLock&) = delete;
  RemtermLock& operator=(const RemtermLock&) = delete;
};

void stdout_text(const char* s) {
  if (vga_output) fputs(s, stdout);
}

// Sends what standard output holds, so that a message shows before the next one starts.
void stdout_flush() {
  if (vga_output) fflush(stdout);
}

void web_text(const char* s) {
  for (; *s; ++s) exec_hooks.wapi_debug_buffer_put(static_cast<unsigned char>(*s), page_type);
}

void model_reset() {
  stdout_text("\x1b[2J");
  memset(videobuf, ' ', sizeof videobuf);
  xvideo = 0;
  yvideo = 0;
  videostart = 0;
}

// One character into the model and to the remote terminal (standard output apart).
void model_store(int chr) {
  // Read the position once: several tasks write without a lock, and the store must
  // stay inside the model whatever they do meanwhile.
  const WORD pos = videostart;
  if (pos < VIDEO_SIZE) {
    videobuf[pos] = static_cast<char>(chr);
    videostart = static_cast<WORD>(pos + 1);
  } else {
    ++system_error_count;
  }
  if (chr == LF) exec_hooks.remterm_putc(CR);
  exec_hooks.remterm_putc(chr);
}

// One character to every copy; the caller flushes standard output.
void put_char(int ch) {
  video_putc(ch);
  if (ch != CR) exec_hooks.wapi_debug_buffer_put(ch, page_type);
}

// The formatted text goes out as scr_write sends text: standard output gets it in one
// piece, so another task's line cannot land inside it (a report cut in two).
void put_formatted(const char* format, va_list ap) {
  char text[kFormatBuffer];
  int n = vsnprintf(text, kFormatChars + 1, format, ap);
  if (n < 0) return;
  scr_write(text);
}

void set_cursor(WORD line, WORD column) {
  if (line < 1) line = 1;
  if (line > SCREEN_ROWS) line = SCREEN_ROWS;
  if (column < 1) column = 1;
  if (column > SCREEN_COLS) column = SCREEN_COLS;
  video_set_cursor(static_cast<WORD>(line - 1), static_cast<WORD>(column - 1));
  char seq[16];
  snprintf(seq, sizeof seq, "\n%c[%d;%df", ESC, line, column);
  web_text(seq);
}

}  // namespace

// ---- Screen ----

void scr_init(WORD) {
  if (!cs_cursor) InitializeCriticalSection(&cs_cursor, SCREEN_CURSOR_LOCK_ORDER);
  video_set_mode();
  stdout_flush();
  screen_ready = TRUE;
}

int scr_putc(int ch) {
  if (!screen_on()) return 0;
  put_char(ch);
  stdout_flush();
  return ch;
}

int scr_write(const char* text) {
  if (!screen_on() || !text) return 0;
  // Standard output is unbuffered: its copy of the text is gathered here (each LF
  // preceded by CR, as video_putc writes it) and written in one piece.
  const bool to_stdout = vga_output != FALSE;
  char out[512];
  size_t used = 0;
  int put = 0;
  for (; text[put]; ++put) {
    const int ch = static_cast<unsigned char>(text[put]);
    if (to_stdout) {
      if (used + 2 > sizeof out) {
        fwrite(out, 1, used, stdout);
        used = 0;
      }
      if (ch == LF) out[used++] = static_cast<char>(CR);
      out[used++] = static_cast<char>(ch);
    }
    model_store(ch);
    if (ch != CR) exec_hooks.wapi_debug_buffer_put(ch, page_type);
  }
  if (used > 0) fwrite(out, 1, used, stdout);
  stdout_flush();
  return put;
}

int scr_puts(WORD line, WORD col, const char* str) {
  if (!screen_on() || !str) return 0;
  RemtermLock lock;
  if (line == 0) line = 1;
  if (col == 0) col = 1;
  if (line <= SCREEN_ROWS - 1 && col < SCREEN_COLS) set_cursor(line, col);
  const int limit = col < SCREEN_COLS ? SCREEN_COLS - col : 1;
  int put = 0;
  for (; str[put] && put < limit; ++put) put_char(static_cast<unsigned char>(str[put]));
  stdout_flush();
  return put;
}

int scr_printf(const char* format, ...) {
  if (!screen_on() || !format) return 0;
  va_list ap;
  va_start(ap, format);
  put_formatted(format, ap);
  va_end(ap);
  stdout_flush();
  return 1;
}

int scr_printf_at(WORD line, WORD column, const char* format, ...) {
  if (!screen_on() || !format) return 0;
  RemtermLock lock;
  set_cursor(line, column);
  va_list ap;
  va_start(ap, format);
  put_formatted(format, ap);
  va_end(ap);
  stdout_flush();
  return 1;
}

void scr_set_cursor(WORD line, WORD column) {
  if (!screen_on()) return;
  set_cursor(line, column);
  stdout_flush();
}

void scr_clear_screen() {
  if (!screen_on()) return;
  video_clear();
  stdout_flush();
  if (page_type == STDOUT_PAGE) exec_hooks.remterm_clear_screen();
  char seq[8];
  snprintf(seq, sizeof seq, "\n%c[2J", ESC);
  web_text(seq);
}

void scr_lock() {
  if (screen_on()) EnterCriticalSection(&cs_cursor);
}

void scr_unlock() {
  if (screen_on()) LeaveCriticalSection(&cs_cursor);
}

void scr_out() {
  if (screen_on()) stdout_flush();
}

int scr_ready() { return screen_on() ? 1 : 0; }

void scr_put_ascii_hex(BYTE ch) {
  static constexpr char digits[] = "0123456789ABCDEF";
  const char text[3] = {digits[ch >> 4], digits[ch & 0x0F], '\0'};
  scr_printf("%s", text);
}

void scr_put_ascii_decimal(BYTE ch) { scr_printf("%03u", static_cast<unsigned>(ch)); }

int scr_clear_line(WORD line, WORD col) {
  if (!screen_on()) return 0;
  RemtermLock lock;
  if (col == 0) col = 1;
  if (col > SCREEN_COLS) return 0;
  set_cursor(line, col);
  const int count = SCREEN_COLS + 1 - col;
  for (int i = 0; i < count; ++i) put_char(' ');
  stdout_flush();
  return count;
}

int fpsub(int c) {
  scr_putc(c);
  return 0;
}

// ---- Screen model ----

void video_set_mode() {
  model_reset();
  max_row = SCREEN_ROWS;
  max_col = SCREEN_COLS;
}

void video_clear() { model_reset(); }

void video_set_cursor(WORD line, WORD column) {
  if (vga_output) printf("%c[%03d;%03df", ESC, line + 1, column + 1);
  xvideo = static_cast<BYTE>(column);
  yvideo = static_cast<BYTE>(line);
  videostart = static_cast<WORD>(line * SCREEN_COLS + column);
}

void video_putc(int chr) {
  if (vga_output) {
    if (chr == LF) putc(CR, stdout);
    putc(chr, stdout);
  }
  model_store(chr);
}

void video_read(char* pbuffer, BYTE*, WORD row, WORD col, WORD length) {
  if (!pbuffer) return;
  const size_t start = static_cast<size_t>(row) * SCREEN_COLS + col;
  if (start >= VIDEO_SIZE) return;
  const size_t n = length < VIDEO_SIZE - start ? length : VIDEO_SIZE - start;
  memcpy(pbuffer, videobuf + start, n);
}

WORD video_max_row() { return max_row; }
WORD video_max_col() { return max_col; }

int UpCall(void*) { return 0; }
