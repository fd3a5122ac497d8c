// Console screen of the engineering consoles: a screen model of 25 rows of 80 columns
// whose every character is also copied to standard output (while vga_output is on,
// start-up option vga_output=), to the remote terminal and to the web terminal's
// debug buffer. Cursor positioning and clearing go out as ANSI escape sequences.
//
// Coordinates: the scr_ calls take 1-based lines and columns, the video_ calls
// 0-based ones. Every scr_ call does nothing (and returns 0 where it returns a value)
// while screen_enable or screen_ready is FALSE; scr_init sets screen_ready.
//
// Locks: scr_puts, scr_printf_at and scr_clear_line hold the remote terminal's lock
// across positioning and writing, so a positioned text is never split. scr_putc takes
// no lock; debug output serialises its own callers.
#pragma once

#include "qmx_types.h"

// ---- Screen model ----

constexpr WORD SCREEN_ROWS = 25;
constexpr WORD SCREEN_COLS = 80;
constexpr WORD VIDEO_SIZE = SCREEN_ROWS * SCREEN_COLS;

// Screen output also to standard output (TRUE); the start-up option vga_output= writes it.
extern BOOL vga_output;
// Characters the model could not store (counted here; the system check reports them).
extern WORD system_error_count;
extern char videobuf[VIDEO_SIZE];  // the characters written since the last clear or cursor move
extern WORD videostart;            // next write position; nothing is stored from VIDEO_SIZE on
extern BYTE xvideo;                // cursor column, 0-based
extern BYTE yvideo;                // cursor row, 0-based
extern WORD max_row;               // 25 after video_set_mode
extern WORD max_col;               // 80 after video_set_mode

// Characters that find the screen model full are counted in system_error_count
// (platform/syscheck.h) instead of being stored.

// Screen output on/off: switched by the debug console and the error reporter (TRUE).
extern BOOL screen_enable;
// Set by scr_init; output before it is dropped.
extern BOOL screen_ready;
// Lock for scr_lock / scr_unlock (lock order 173); made by scr_init.
extern CRITICAL_SECTION cs_cursor;
constexpr DWORD SCREEN_CURSOR_LOCK_ORDER = 173;

// ---- Screen ----

// Creates cs_cursor, sets the video mode (ESC [ 2 J to standard output, model cleared)
// and sets screen_ready. port is not used.
void scr_init(WORD port);
// Puts one character: the screen model, standard output and the remote terminal,
// then, unless it is a carriage return, the web terminal. Returns ch (0 when off).
int scr_putc(int ch);
// Puts every character of text as scr_putc does, and sends standard output once at the
// end (one write for a line of debug text). Returns the characters put (0 when off).
int scr_write(const char* text);
// Under the remote terminal's lock: a line or column of 0 counts as 1; when line <= 24
// and col < 80 the cursor is set there, else the text continues where the cursor is;
// puts at most 80 - col characters (1 when col >= 80). Returns the characters put.
int scr_puts(WORD line, WORD col, const char* str);
// Formats within 200 bytes (at most 198 characters) and puts each character; 1.
int scr_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Under the remote terminal's lock: sets the cursor (scr_set_cursor), then as scr_printf; 1.
int scr_printf_at(WORD line, WORD column, const char* format, ...) __attribute__((format(printf, 3, 4)));
// 1-based; line limited to 1..25, column to 1..80. Moves the model's cursor (ESC [ lll
// ; ccc f to standard output) and sends newline, ESC [ line ; column f (one or two
// digits each) to the web terminal.
void scr_set_cursor(WORD line, WORD column);
// Clears the model (ESC [ 2 J to standard output), the remote terminal when no debug
// page is shown, and sends newline, ESC [ 2 J to the web terminal.
void scr_clear_screen();
// Enter / leave cs_cursor (the debug console's tally-queue pages).
void scr_lock();
void scr_unlock();
// Called after page output by the debug console: sends what standard output holds.
void scr_out();
// 1.
int scr_ready();
// Two upper-case hexadecimal digits of ch.
void scr_put_ascii_hex(BYTE ch);
// Three decimal digits of ch.
void scr_put_ascii_decimal(BYTE ch);
// Under the remote terminal's lock: spaces from column col (0 counts as 1) to column
// 80 of line; returns 81 - col (0 for a column beyond 80).
int scr_clear_line(WORD line, WORD col);
// Puts one character; 0.
int fpsub(int c);

// ---- Screen model (0-based) ----

// ESC [ 2 J to standard output when vga_output; model filled with spaces; cursor and
// write position 0; max_row 25, max_col 80.
void video_set_mode();
// As video_set_mode without touching max_row and max_col.
void video_clear();
// ESC [ line+1 ; column+1 f (three digits each) to standard output when vga_output;
// cursor and write position to line * 80 + column.
void video_set_cursor(WORD line, WORD column);
// Standard output when vga_output (a newline as CR LF); stored at the write position
// while it is below 2,000, else counted in system_error_count; then to the remote
// terminal (a newline as CR LF).
void video_putc(int chr);
// Copies length characters of the model from row * 80 + col into pbuffer (no
// terminator); pattr is not filled. The copy is cut at the end of the model.
void video_read(char* pbuffer, BYTE* pattr, WORD row, WORD col, WORD length);
WORD video_max_row();
WORD video_max_col();
// Empty input-event hook; 0.
int UpCall(void* pEvent);
