// The configuration console over TCP: listening ports 10005 (console user 0) and
// 10015 (console user 1) for the console program or a peer unit, and outbound
// connections to port 10005 of peer units, to which the unit forwards the
// configuration messages its own consoles accept.
//
// Messages are ETX-terminated configuration-message texts; the control messages are
// "ZCONSOL1" (the user is client active for 4,000 ms; sent by the unit every 2 s
// while its serial console is online), "ZCONSOL0" (answered "ZCLOSE", then closed),
// "ZEND" (ignored). A configuration message is executed with the serial console's
// source (2) and the default priority when its mnemonic is known.
//
// 64 connection slots: an inbound slot serves one user's port (a new connection
// replaces the old), an outbound slot one peer. Each slot's task is a plain thread
// that runs until qmvnet_uninit. Times (keep-alive, inactivity, flush, the pause
// after "ZCLOSE") are counted on the executive's tick, which tests replace.
#pragma once

#include <atomic>

#include "qmx_types.h"
#include "sysvar_type.h"

constexpr WORD QMVNET_SLOTS = 64;
constexpr WORD QMVNET_NONE = 0xFFFF;
constexpr WORD QMVNET_PORT_USER0 = 10005;
constexpr WORD QMVNET_PORT_USER1 = 10015;
constexpr WORD QMVNET_ASSEMBLY_SIZE = 2000;
constexpr WORD QMVNET_EXEC_MARGIN = 100;  // cleared bytes kept after every message handed on
constexpr LONG QMVNET_CLIENT_ACTIVE_MS = 4000;
constexpr LONG QMVNET_INACTIVITY_MS = 10000;
constexpr LONG QMVNET_KEEPALIVE_MS = 1999;
constexpr LONG QMVNET_CLOSE_WAIT_MS = 1000;
constexpr LONG QMVNET_FLUSH_MS = 99;
constexpr WORD QMVNET_FORWARD_MAX = 319;  // characters of a forwarded message kept
constexpr WORD QMVNET_REPLY_SIZE = 1500;

extern BOOL qmvnet_enabled;  // forwarding is active (set by the first client set-up)
// While set together with qmvnet_enabled, serial-console messages other than "VC"
// are forwarded but not executed here.
extern std::atomic<BOOL> QMXcona_local_console_ignore;

// ---- Start-up and the listeners ----
void qmvnet_init();
// Ends every slot's task, closes every connection and listener and frees the slots
// (the unit's tasks otherwise run for the life of the process).
void qmvnet_uninit();
// Installs the listener of user 0 (port 10005) or 1 (port 10015) unless installed.
void qmvnet_server_setup2(WORD user);
void qmvnet_server_setup();
void qmvnet_callback1(WORD socket, WORD event);
void qmvnet_callback2(WORD socket, WORD event);
// TRUE while a user's client-active counter runs; either user.
BOOL qmvnet_client_active_check(WORD user);
BOOL qmvnet_client_active_any();

// ---- Forwarding to peers ----
// A peer address of the network definition file: reserves an outbound slot (not for
// the unit's own address).
void qmvnet_client_define(WORD index, const char* text, WORD unused, DWORD ip_address, WORD p2, WORD p3);
// Line code 10 sets the auto set-up flag to p1 != 0.
void qmvnet_autosetup_fnc(WORD line, const char* str1, const char* str2, DWORD p1, DWORD p2, DWORD p3);
// Installs the outbound slots' client handles and starts their transmit tasks.
void qmvnet_client_setup(BOOL manual);
void qmvnet_client_remove(BOOL manual);
// Queues a copy of an accepted configuration message for every enabled peer.
void qmvnet_message_output(const char* message, WORD length);
// The target system variable: which peers receive, whether this unit executes.
void qmvnet_variable_hdlr(SYSVAR_TYPE type, const char* info);

// ---- The receive tasks' message assembly ----
// Moves received bytes into a slot's assembly buffer (QMVNET_ASSEMBLY_SIZE bytes,
// *fill used) and hands on every ETX-terminated message: control messages, or a
// known configuration message executed from a cleared copy. 2,000 bytes without ETX
// are an overrun: the buffer is cleared and the rest of the bytes dropped.
void qmvnet_receive_bytes(WORD slot, const BYTE* data, WORD size, char* assembly, WORD* fill);

// ---- Trace and test views ----
void qmvnet_print_message(const char* str, const char* message, WORD length);
// The listening handle of a user, QMVNET_NONE when not installed.
WORD qmvnet_server_socket_get(WORD user);
// A slot's peer address (0xFFFFFFFF none), its `enabled`, the slot of a peer address.
DWORD qmvnet_slot_address(WORD slot);
BOOL qmvnet_slot_enabled(WORD slot);
WORD qmvnet_slot_of(DWORD ip_address);
