// External Interface Port: outside client applications (above all the configuration
// console's second connection) reach the unit over TCP here.
//
// Ten servers: eight plain ports (10002, 10003, 10006-10011) that serve one connection
// each, and two registration ports (10012, 10014) whose connections first register
// ("ZZOPEN", "ZZREG1<id>", "ZZREG0<id>") and are then bound to one of the 16 client
// slots. Each slot has one receive task for the life of the process that reads
// ETX-terminated messages ("\XX" hex escapes both ways) and handles them through the
// message table (ExtPortMessage).
//
// Port 10014 is the console-2 mode: configuration messages go through the
// configuration-change buffer (source 2) and count for the traffic pacing; every other
// port applies them at once (source 5).
//
// Locks: cs_ExtPort (extport_cfgreq.h) guards slot assignment, the hand-over of a new
// connection (new_socket) and the unregistration; cs_ExtPortTraffic the pacing timers;
// cs_ExtPortTDQuery the time and date report counters.
#pragma once

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD EXTPORT_SLOTS = 16;
constexpr WORD EXTPORT_NONE = 0xFFFF;          // no connection, task or LED
constexpr WORD EXTPORT_MESSAGE_SIZE = 1000;    // a received message before its ETX
constexpr WORD EXTPORT_SEND_LARGEST = 341;     // the largest message sent (3 x 341 < 1024)
constexpr DWORD EXTPORT_TIMEOUT_MS = 30000;    // silence limit of a served connection
constexpr WORD EXTPORT_CONSOLE2_PORT = 10014;

struct EXTPORTET {
  WORD socket;          // connection the task serves
  WORD new_socket;      // connection handed over and not yet taken by the task
  BOOL has_task;
  BOOL running;
  DWORD PortNumber;
  DWORD ClientID;       // registered client; 0: free for registration
  WORD comled_handle;
};

struct EXTPORT_SERVER {
  DWORD PortNumber;     // 0: no server
  BOOL registration;    // accept through the registration exchange
  DWORD timeout;        // ms
};

extern const EXTPORT_SERVER ExtPortInfo[EXTPORT_SLOTS];
extern EXTPORTET ExtPortCtrl[EXTPORT_SLOTS];
extern WORD ExtPortServerSocket[EXTPORT_SLOTS];

extern DWORD QM1000_console2_message_version;
extern DWORD QM1000_console2_message_capability;
extern DWORD QM1000_message_version;      // 102
extern DWORD QM1000_message_capability;   // 3

// ---- Wire encoding ----

// Receive state of one connection: the message being assembled and an escape that a
// read may have split.
struct EXTPORT_RX {
  char message[EXTPORT_MESSAGE_SIZE + 16];  // NUL margin after the text for the handlers
  WORD fill;
  BYTE escape;   // 0 none, 1 after the backslash, 2 after the first digit
  BYTE high;     // the first digit's value
};
typedef void (*EXTPORT_MESSAGE_FNC)(void* context, char* message, WORD length);

void extport_rx_clear(EXTPORT_RX* rx);
// Walks received bytes: "\XX" gives one byte (never an end of message), ETX completes
// a message (given without its ETX). A message that reaches 1000 bytes without ETX is
// a "tcpip buffer overrun" (SOFTWARE): it and the rest of these bytes are dropped. A
// backslash not followed by two hex digits is kept as it stands.
void extport_rx_feed(EXTPORT_RX* rx, const BYTE* data, WORD size, EXTPORT_MESSAGE_FNC fnc, void* context);
// Escapes a message for sending: bytes with the top bit set and the backslash as "\XX"
// (upper case). The escaped length; 0 when it would not fit `capacity`.
WORD extport_escape(const BYTE* message, WORD length, BYTE* out, WORD capacity);

// ---- Sending ----

// Escapes and sends one message on a connection; a connection of none or a message of
// 342 bytes or more sends nothing and gives 0 (the latter a SOFTWARE report).
COMERR ExtPortSendMessage(WORD socket, const char* message, WORD length, DWORD timeout);
// Where sends go (the TCP layer by default; tests record them).
typedef COMERR (*EXTPORT_SEND_OP)(WORD socket, const BYTE* bytes, WORD* size, DWORD timeout);
extern EXTPORT_SEND_OP extport_send_op;

// ---- Message table ----

// Handles one message (without its ETX) received on `slot`'s connection `socket`;
// console2 selects the console-2 mode.
void ExtPortMessage(WORD slot, WORD socket, BOOL console2, char* message, WORD length);

// ---- Pacing and reports ----

// One configuration message in console-2 mode.
void ExtPortTrafficEvent();
// Whether pacing user 0-3 is to hold back (0: tally change posts, 1: status-display
// reports, 2: a display driver's console monitor, 3: none).
BOOL ExtPortTrafficBusy(WORD user);
// Back to the state after start-up (tests).
void extport_traffic_reset();
void ExtPortRequestTimeReport();
void ExtPortRequestDateReport();
void ExtPortExecuteTimeReport(WORD slot);
void ExtPortExecuteDateReport(WORD slot);

// ---- Connections ----

// Installs the servers (nothing while extport_enable is off).
void ExtPortStart();
void ExtPortStop();
void ExtPortClear();
// Accept operations of the plain and the registration ports.
void ExtPortCallback(WORD socket, WORD event_code);
void ExtPortCallbackEx(WORD socket, WORD event_code);
// The registration exchange's handling of one message on connection `socket`.
void extport_registration_message(WORD socket, const char* message, WORD length);
// ---- Shared with the TM port ----

bool extport_prefix(const char* message, WORD length, const char* prefix);
int extport_hex_digit(BYTE b);  // -1 for a character that is no hex digit
// A registration's client id: each character (up to a NUL when stop_at_nul) counts as
// its code minus '0'.
DWORD extport_client_id(const char* text, WORD length, bool stop_at_nul);
// Sends all bytes through `op`, continuing a partial send; the last result.
COMERR extport_send_all(EXTPORT_SEND_OP op, WORD socket, const BYTE* bytes, WORD length, DWORD timeout);
// The registration exchange of an accepted connection: reads (30,000 ms at most,
// on the clock seam) up to the first ETX and hands that message to `fnc`, which
// takes the connection over or closes it; without one the connection is closed.
typedef void (*EXTPORT_REGISTRATION_FNC)(WORD socket, const char* message, WORD length);
void extport_registration_receive(WORD socket, EXTPORT_REGISTRATION_FNC fnc, const char* no_message_trace);

// Trace of one message while the "ExtPort debug" flag is on.
void PrintMessage(WORD socket, const char* direction, const char* message, WORD length);
void dump_extport();
