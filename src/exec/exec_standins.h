// Neutral defaults of the EXEC_HOOKS rows (exec.h): the calls the core makes into the
// areas above it (debug console, remote log, remote and web terminals, changeover,
// global variables, unit network, router dumps, watchdog, keyboard console), in a
// minimal form that also serves until the owning area is built. app/wiring.cpp points
// a row at the owner's function once it exists; the default then only serves tests.
//
// The defaults keep what they are given so that tests of the callers can see it: the
// characters sent to each terminal, the keys waiting in each key ring, the remote-log
// records and the global variables set. They live in namespace exec_standin, so an
// owner's function of the same name never clashes with them; the names tests use
// directly are brought into the global namespace at the end of this header (include
// it from tests and from the stand-ins only).
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

constexpr int REMTERM_KEY_RING_SIZE = 150;
constexpr int WEBTERM_KEY_RING_SIZE = 255;

namespace exec_standin {

// ---- Remote log ----

// Appends one record: `count` items of `size` bytes from ptr (at most 1,024 bytes are
// kept; the newest 1,024 records are kept). Thread-safe.
void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr);

// ---- Remote terminal ----

// Enter and leave the remote terminal's send-buffer lock (recursive). Taken after the
// debug-file locks by reports and debug output.
void remterm_lock();
void remterm_unlock();
// While page_type is 0, keeps one character (the newest 8,192), under remterm_lock.
void remterm_putc(int chr);
// Empties what was kept and keeps the VT100 erase-screen sequence ESC [ 2 J.
void remterm_clear_screen();
// Non-zero when the key ring holds a key.
int remterm_kbhit();
// The next key of the ring; an empty ring is a FATAL report and gives 0.
int remterm_getch();
// Whether the stand-in's keys come from a trusted host (remterm_standin_trusted).
BOOL remterm_key_trusted();
// Stores a received key: one entry for codes up to 256, else two (high byte, then low
// byte). A key that does not fit is dropped with the SOFTWARE report "Remote key
// buffer overrun". Then signals the keyboard (kbd_hdlr2).
void remterm_putch(int chr);

// ---- Web terminal ----

// Keeps one character of the debug screen buffer (bytes with bit 7 set as ".").
void wapi_debug_buffer_put(int c, WORD type);
int webterm_kbhit();
// The next key of the web terminal's ring; 0 when it is empty.
int webterm_getch();

// ---- Debug console pages and router dumps ----

// Counts its calls; TRUE.
BOOL display_page_init();
// Write "\n\nROUTER INPUT NAMES: ", "\n\nROUTER OUTPUT NAMES: " and "\n\nSIGNAL
// INTERCONNECTS: " to the debug file (no lines follow them).
void dump_router_input_names();
void dump_router_output_names();
void dump_signal_array2();

// ---- Changeover ----

// The unit letter ("", "A", "B") and role text ("", "1:", "0:", "N:") of a changeover
// pair: xover_standin_letter and xover_standin_role (both empty: a single unit).
const char* xover_qmx_a_or_b_text();
const char* xover_qmx_active_text();

// ---- Global variables ----

// Sets the named variable to the formatted text (at most 119 characters are kept).
void glbvar_printf(const char* varname, const char* format, ...) __attribute__((format(printf, 2, 3)));
void variable_lock();
void variable_unlock();

// ---- Unit address ----

// This unit's interface number (56 = none) and the network device in use (0).
extern WORD my_interface_no;
extern int comtcpip_network_device;
WORD my_interface_no_get();
int comtcpip_network_device_get();
// All ones: TCP/IP not available.
DWORD _vidiru_get_local_IPDW(int network_device);

// ---- Watchdog and keyboard console ----

// Ends the program with `status` at once (what a reboot does on this unit).
[[noreturn]] void watchdog_reboot_status(int status);

}  // namespace exec_standin

// ---- Observation and control for tests ----

// One remote-log record as kept.
struct RMTLOG_STANDIN_RECORD {
  WORD event;
  WORD line;
  std::string data;
};
std::vector<RMTLOG_STANDIN_RECORD> rmtlog_standin_records();
void rmtlog_standin_clear();
// Characters kept for the remote terminal; forgetting them and its keys.
std::string remterm_standin_sent();
void remterm_standin_reset();
// Whether the stand-in's keys come from a trusted host (FALSE after the reset).
void remterm_standin_trusted(BOOL trusted);
// Characters kept for the web terminal; storing a key as the web console's
// user-control command does (the ring, then kbd_hdlr3; FALSE when full); forgetting.
std::string wapi_standin_buffer();
BOOL webterm_standin_putch(int key);
void webterm_standin_reset();
int display_page_init_standin_calls();
// Changeover texts the defaults answer.
extern const char* xover_standin_letter;
extern const char* xover_standin_role;
// Current text of a global variable set through the default glbvar_printf; empty
// when never set.
std::string glbvar_standin_value(const char* varname);

// Names the tests use directly.
using exec_standin::my_interface_no;
using exec_standin::remterm_lock;
using exec_standin::remterm_putch;
using exec_standin::remterm_unlock;
