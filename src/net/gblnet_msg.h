// Router sharing on the wire (TCP port 10004): ETX-ended ASCII messages, the node's
// 2,048-byte transmit buffer, the receive assembly and both receivers, resource lists
// ("ZQRL", "ZRRL", "ZRRD"), subscriptions ("ZQSS", "ZRSS", "ZRSN") and output status
// ("DO"). Every operation on a node's connection or buffers runs on the node's task.
#pragma once

#include "comm/tcpip/comtcpip.h"
#include "net/gblnet.h"
#include "qmx_types.h"

constexpr BYTE GBLNET_ETX = 0x03;
constexpr WORD GBLNET_RX_BYTES = 2048;
constexpr WORD GBLNET_ZQSS_ENTRIES = 50;
constexpr WORD GBLNET_ZRRL_NAMES = 999;   // the reply's name area
constexpr WORD GBLNET_ZRRL_MAX = 255;     // routers a reply can count in two digits
constexpr WORD GBLNET_SRQLIST_MAX = 116;  // routers of one GBLEVT_SRQLIST message

typedef void (*GBLNET_RXFNC)(WORD node_index, const char* text, WORD length);

// ---- Receiving ----

// 2 without socket, 0 when an ETX arrived during the call, else 1. A message split
// over calls is kept in the node's assembly until its ETX comes.
WORD gblnet_receive(WORD lockusr, WORD node_index, DWORD timeout, GBLNET_RXFNC rxfnc);
void gblnet_client_receiver(WORD node_index, const char* text, WORD length);
void gblnet_server_receiver(WORD node_index, const char* text, WORD length);
// Puts received bytes through the node's assembly, dispatching each whole message;
// GBLNET_RX_ARRIVED when an ETX came, GBLNET_RX_CLOSED when "ZCLOSE" closed the link
// (the rest of the bytes is then not read).
constexpr WORD GBLNET_RX_ARRIVED = 1;
constexpr WORD GBLNET_RX_CLOSED = 2;
WORD gblnet_rx_feed(WORD node_index, const BYTE* data, WORD size, GBLNET_RXFNC rxfnc);
// Drops a partly received message (the node's connection changed).
void gblnet_rx_reset(WORD node_index);

// ---- Sending ----

COMERR _gblnet_write_txbuffer(WORD node_index, const BYTE* message, WORD length, DWORD timeout, BOOL* flushed,
                              int line);
#define gblnet_write_txbuffer(n, m, l, t, f) _gblnet_write_txbuffer((n), (m), (l), (t), (f), __LINE__)
COMERR gblnet_send_txbuffer(WORD node_index, DWORD timeout);
COMERR _gblnet_send_message(WORD node_index, const BYTE* message, WORD length, DWORD timeout, int line);
COMERR gblnet_resource_request_send(WORD node_index, DWORD timeout);
COMERR gblnet_idle_message_send(WORD node_index, DWORD timeout);
COMERR gblnet_idle_message_reply(WORD node_index, DWORD timeout);
COMERR gblnet_close_message_send(WORD node_index, DWORD timeout);

// ---- Resource lists ----

COMERR gblnet_resource_reply_send(WORD node_index, DWORD timeout);
// Routers assigned; the list is read no further than `length` bytes.
WORD gblnet_resource_reply_process(WORD node_index, WORD count, const char* list, WORD length);
void gblnet_resource_delete_process(WORD node_index, WORD count, const char* list, WORD length);

// ---- Subscriptions ----

void gblnet_router_subscription_check(WORD node_index, MEMIDX router_index, WORD* total, WORD* subscribed,
                                      WORD* unsubscribed);
void gblnet_subscription_request_send(WORD node_index, BOOL all);
void gblnet_router_subscription_request_all(WORD node_index, MEMIDX router_index, DWORD timeout);
BOOL gblnet_router_subscription_request_pending(WORD node_index, DWORD timeout);
// Grants what it can; TRUE when every entry was granted. The granted and refused
// entries (bytes with their NULs) and their counts go to the buffers given (may be null).
BOOL gblnet_subscription_request_process(WORD node_index, WORD count, const char* list, WORD length,
                                         char* granted, WORD* granted_length, WORD* granted_count, char* refused,
                                         WORD* refused_length, WORD* refused_count);
void gblnet_subscription_reply_send(WORD node_index, WORD count, const char* outputs, WORD length);
void gblnet_subscription_reply_process(WORD node_index, WORD count, const char* list, WORD length, BOOL subscribed);

// ---- Output status ----

COMERR gblnet_remote_router_status_update(WORD node_index, MEMIDX output_index, BOOL change, DWORD timeout);
COMERR gblnet_output_status_update(WORD node_index, QUEUEBM_START* output_list, BOOL flush, BOOL clear,
                                   DWORD timeout);
void gblnet_local_router_status_update(const char* text, WORD length);
