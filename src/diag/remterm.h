// Remote text terminal: the console reachable with a VT100 terminal on TCP port 10001.
//
// Up to eight terminals at once. Every character the console screen writes is staged
// (150 bytes) and copied in chunks into one send ring per slot; each connection's
// thread sends at most one chunk per pass, outside the locks, so console output never
// waits for the network. Received bytes become console keys: a plain byte is a key,
// ESC and four characters are a hexadecimal key value; ">" and "<" shorten and lengthen
// the connection's poll time-out. While a debug page is shown each pass sends a full
// image of the console screen instead.
#pragma once

#include "comm/tcpip/comtcpip.h"
#include "qmx_types.h"

constexpr int REMTERM_PORTS = 8;
constexpr WORD REMTERM_TCP_PORT = 10001;
constexpr WORD REMTERM_NO_SOCKET = 0xFFFF;
constexpr int REMTERM_CHR_BUFFER_SIZE = 150;   // key ring entries (149 usable)
constexpr int REMTERM_STAGING_SIZE = 150;      // staging bytes, also the chunk size
constexpr int REMTERM_SEND_CHUNKS = 60;        // chunks per slot's ring (59 usable)
constexpr int REMTERM_RECEIVE_SIZE = 1000;     // bytes one receive takes
constexpr int REMTERM_PENDING_MAX = 4;         // ESC and three characters
constexpr DWORD REMTERM_POLL_MIN_MS = 15;
constexpr DWORD REMTERM_POLL_MAX_MS = 250;
constexpr DWORD REMTERM_QUIET_MS = 100;        // staging flushed after this much quiet
constexpr int REMTERM_SCREEN_IMAGE_SIZE = 5000;

struct REMTERM_PORT {
  WORD socket;        // connection handle; REMTERM_NO_SOCKET = free
  HANDLE taskHandle;  // the connection thread; 0 = none
  BOOL running;
};

extern REMTERM_PORT RemTermPortCtrl[REMTERM_PORTS];
extern WORD RemTermPortServerSocket;

// Key ring: put is the last entry written, get the last entry read.
extern int remterm_chr_buffer[REMTERM_CHR_BUFFER_SIZE];
extern int remterm_chr_buffer_put;
extern int remterm_chr_buffer_get;

// ---- VT100 sequences: each writes the bytes and a NUL, returns the length ----
int vt100_reset(char* buffer);
int vt100_erase_screen(char* buffer);
int vt100_scroll_enable(char* buffer);
int vt100_wrap_enable(char* buffer);
// ESC [ then "row;column" when both are non-zero, then H. 0 when it does not fit.
int vt100_set_cursor(int row, int column, char* buffer, int buffer_length);

// ---- Start-up ----
// Creates the send lock (before the console screen writes anything).
void RemTermPortInit();
// Frees the slots and installs the listener on 0.0.0.0:10001.
void RemTermPortStart();
// Closes the listener and waits for the connection threads to end (tests, shut-down).
void RemTermPortStop();

// The listener's accept callback.
void RemTermPortCallback(WORD handle, WORD event_code);
// Sends all bytes on the connection; 0 or the transport's code. REMTERM_NO_SOCKET: 0.
COMERR RemTermPortSendMessage(WORD handle, const BYTE* data, WORD length, DWORD timeout);

// ---- The console's side ----
void remterm_putc(int chr);
void remterm_clear_screen();
int remterm_kbhit();
int remterm_getch();
// TRUE when the entry remterm_getch read last was typed at a terminal on a host that
// trusted_hosts lists (never while the list is unset); the console keyboard takes the
// guarded maintenance sequences only from such a terminal.
BOOL remterm_key_trusted();
void remterm_lock();
void remterm_unlock();
// The send lock as a connection task takes it: other takers give way while it waits.
void remterm_lock_for_connection();
// Connection tasks waiting for the send lock.
int remterm_lock_waiters();
// Stores one key value (two entries above 256); "Remote key buffer overrun" when full.
void remterm_putch(int chr);

// ---- Pieces the connection threads use (exposed for tests) ----
// Decodes one received block into keys; *poll_ms is the connection's poll time-out.
// Takes no lock (the caller holds the send lock). Keys without room in the ring and
// bytes beyond the decoding buffer are counted, not reported: reports print to the
// console, whose screen takes locks the send lock must not be held over.
// The keys are marked as typed on an untrusted host; remterm_check_input_key_from marks
// them with `trusted` (the connection's peer is listed in trusted_hosts).
void remterm_check_input_key(const BYTE* data, int length, DWORD* poll_ms);
void remterm_check_input_key_from(const BYTE* data, int length, DWORD* poll_ms, BOOL trusted);
// Reports what the decoding counted ("Remote key buffer overrun" per key, "tcpip
// buffer overrun" per block cut), without holding the send lock.
void remterm_report_decode_overruns();
// Forgets pending sequence bytes (tests).
void remterm_decoder_reset();
// Copies the staging into every slot's send ring and empties it (send lock held).
void remterm_dump_to_send_buffer();
// Takes the slot's next chunk into out (at least REMTERM_STAGING_SIZE bytes); its
// length, 0 when the ring is empty (send lock held).
int remterm_take_chunk(int slot, BYTE* out);
// Chunks waiting in the slot's ring.
int remterm_chunks_waiting(int slot);
// Characters in the staging.
int remterm_staged();
// Builds the screen image (ESC [ H and the rows joined by CR LF); its length.
int remterm_screen_image(char* buffer, int size);
