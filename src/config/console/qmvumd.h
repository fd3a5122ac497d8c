// Reports to the console-over-TCP connections: status devices (SR), GPI changes (GR)
// and unit addresses (DI). Other areas ask for a report when something changes; the
// requests wait in three queues shared by both users' connections (a status device
// at most once, guarded by a bitmap; a node at most once; GPI changes each), and a
// connection's receive task takes one entry of each in its read pauses, builds the
// record and sends it.
//
// Requests are queued only while a console user is client active. SR and GR records
// go out encoded: a byte of 0x80 or above as '\' and two upper-case hexadecimal
// digits, '\' itself as "\5C"; DI records go out as they are.
#pragma once

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD QMVNET_REPORT_BUFFER = 2048;
constexpr WORD QMVNET_SDR_MAX = 341;  // longest record whose encoded form fits 1,024 bytes
constexpr DWORD QMVNET_REPORT_TIMEOUT_MS = 2000;
constexpr BYTE QMVNET_ETX = 0x03;

// Start-up: empty queues and a clear bitmap.
void qmvnet_sdr_init();
void qmvnet_ipr_init();

// ---- Requests ----
void qmvnet_sdr_update_request(SDVIDX statdev_index);
// By address text: interface character, port character, address (a closing ETX is
// not part of it).
void qmvnet_sdr_update_request2(const char* message_buffer);
// Every status device of the unit (user 1 only).
void qmvnet_sdr_update_refresh(WORD user);
void qmvnet_gpi_update_request(WORD port, WORD address, BOOL state);
void qmvnet_ipr_update_request(WORD qmxnode);

// ---- Transmit steps of a receive task (one report each) ----
// TRUE while status-device entries remain; *comerr the send result.
BOOL _qmvnet_sdr_update_transmit(WORD txtcp_user, WORD socket, WORD user, COMERR* comerr);
BOOL qmvnet_gpi_update_transmit(WORD txtcp_user, WORD socket, WORD user, COMERR* comerr);
// The send result, 0 when nothing was sent.
COMERR _qmvnet_ipr_update_transmit(WORD txtcp_user, WORD socket, WORD user);
// TRUE while IP-record entries remain.
BOOL qmvnet_ipr_pending();

// ---- Sending ----
COMERR qmvnet_sdr_send(WORD socket, const char* message, WORD length, DWORD timeout);
COMERR qmvnet_ipr_send(WORD socket, const char* message, WORD length, DWORD timeout);
// "ZCLOSE" and ETX.
COMERR qmvnet_close(WORD socket, DWORD timeout);
// The encoded form of a record into `out` (capacity `size`); its length.
WORD qmvnet_encode(const char* message, WORD length, char* out, WORD size);

// ---- The unit network's address record builder, until that network builds it ----
// "DI", the node's identity, its address, "00000000" and ETX, while TCP/IP is up and
// the node is known.
WORD qmvnet_vidiru_build_ipr_report_standin(WORD node, char* buffer, WORD size);
