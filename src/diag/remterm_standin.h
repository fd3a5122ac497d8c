// Remote terminal, debug console pages and web terminal: the calls the keyboard,
// the screen model and the crash handling make into them, in a minimal form until
// the diagnostics subsystem and the web console are built (they replace this file).
//
// The stand-ins keep what they are given so that tests of the callers can see it:
// the characters sent to each terminal, the keys waiting in each key ring and the
// calls made to the debug console.
#pragma once

#include <string>

#include "qmx_types.h"

// ---- Remote terminal ----

constexpr int REMTERM_KEY_RING_SIZE = 150;

// While page_type is 0, queues one character for the remote terminal (under
// remterm_lock). The stand-in keeps the characters (the newest 8,192).
void remterm_putc(int chr);
// Empties what was queued and queues the VT100 erase-screen sequence ESC [ 2 J.
void remterm_clear_screen();
// Non-zero when the remote terminal's key ring holds a key.
int remterm_kbhit();
// The next key of the ring; an empty ring is a FATAL report and gives 0, so callers
// test remterm_kbhit first.
int remterm_getch();
// Stores a received key: one entry for codes up to 256, else two (high byte, then low
// byte). A key that does not fit is dropped with the SOFTWARE report "Remote key
// buffer overrun". Then signals the keyboard (kbd_hdlr2).
void remterm_putch(int chr);

// Stand-in observation: the characters queued so far, and forgetting them and the keys.
std::string remterm_standin_sent();
void remterm_standin_reset();

// ---- Web terminal ----

constexpr int WEBTERM_KEY_RING_SIZE = 255;

// Appends one character to the web terminal's debug screen buffer (bytes with bit 7
// set are kept as "."); `type` is the debug page type on show.
void wapi_debug_buffer_put(int c, WORD type);
// Non-zero when the web terminal's key ring holds a key.
int webterm_kbhit();
// The next key of the web terminal's ring; 0 when it is empty.
int webterm_getch();

// Stand-in observation and input: the characters put so far; storing a key as the
// web console's user-control command does (the ring, then kbd_hdlr3; FALSE when the
// ring is full); forgetting characters and keys.
std::string wapi_standin_buffer();
BOOL webterm_standin_putch(int key);
void webterm_standin_reset();

// ---- Debug console pages ----

// Initialises the debug pages and starts the debug console; TRUE. The stand-in counts
// its calls.
BOOL display_page_init();
int display_page_init_standin_calls();
// Write "\n\nROUTER INPUT NAMES: ", "\n\nROUTER OUTPUT NAMES: " and "\n\nSIGNAL
// INTERCONNECTS: " to the debug file (the stand-in has no lines to follow them).
void dump_router_input_names();
void dump_router_output_names();
void dump_signal_array2();
