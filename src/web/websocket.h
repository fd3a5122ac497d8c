// The websocket server of the web console: TCP port 3000, at most 8 clients, one task
// that polls every client, answers the opening handshake, reads frames and hands their
// text to the web console, sends alive messages and drains the transmit rings.
//
// A client's slot index 0-7 addresses the browser throughout the web console. The
// slot lock cs_WebClient is taken after the ring lock, never before it.
#pragma once

#include <cstddef>

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD WEBSOCKET_CLIENTS = 8;
constexpr WORD WEBSOCKET_PORT = 3000;
constexpr WORD WEBSOCKET_FREE = 0xFFFF;      // socket of a free slot
constexpr WORD WEBSOCKET_BUFFER = 1024;      // rxbuf, txbuf, wsmsg
constexpr WORD WEBSOCKET_HANDSHAKE_MAX = 1024;
constexpr WORD WEBSOCKET_TEXT_MAX = 64;      // characters of path and proto
constexpr DWORD WEBSOCKET_IDLE_MS = 999;     // idle time after which a check expires
constexpr DWORD WEBSOCKET_POLL_MS = 100;
constexpr WORD WEBSOCKET_TASK_NONE = 256;
// Bounds of the slots. A connection that has not finished its handshake counts against
// no account: at most WEBSOCKET_PENDING_MAX of them are kept, and none outlives
// WEBSOCKET_HANDSHAKE_MS from its accept, however it trickles. One client address keeps
// at most WEBSOCKET_PENDING_PER_ADDRESS of them: its next connection takes the place of
// its own oldest, whatever its age, so one address that floods the port holds that many
// slots and no more. Once WEBSOCKET_PENDING_MAX are kept (or no slot is free), a new
// connection takes the place of the oldest unfinished handshake of an address that
// holds its whole share, else of the oldest one that has waited
// WEBSOCKET_PENDING_GRACE_MS: another address's younger handshake never gives way (the
// task reads it long before), so a stream of new connections cannot push out a
// browser's handshake before it is read.
// An address that opened more than WEBSOCKET_CROWD_ACCEPTS connections within
// WEBSOCKET_CROWD_MS crowds the port: its unfinished handshakes give way to any other
// address's connection, young as they are, and its connections never take the place of
// another address's (the last slot left by open sockets included).
constexpr DWORD WEBSOCKET_CROWD_MS = 1000;
constexpr WORD WEBSOCKET_CROWD_ACCEPTS = 8;
constexpr DWORD WEBSOCKET_HANDSHAKE_MS = 3000;
// After its own close frame (a session that ended) the unit waits for the client's close
// frame, at most this long, before it ends the connection (RFC 6455 section 7.1.1: the
// server closes the TCP connection once the close frames have crossed; closed at once,
// the client's answer met a closed socket, whose reset could reach a busy browser before
// it read the close frame, and the page saw the close as not clean).
constexpr DWORD WEBSOCKET_CLOSE_WAIT_MS = 2000;
constexpr WORD WEBSOCKET_PENDING_MAX = 4;
constexpr WORD WEBSOCKET_PENDING_PER_ADDRESS = 2;
constexpr DWORD WEBSOCKET_PENDING_GRACE_MS = 500;
// The last WEBSOCKET_ADMIN_SLOTS slots go to an Admin's handshake only: however many
// sockets User accounts open, an Admin still gets one.
constexpr WORD WEBSOCKET_ADMIN_SLOTS = 1;
// No account holds more than WEBSOCKET_ACCOUNT_SLOTS open sockets (the Admin's slot
// included): however many pages one account opens, another account's page gets one.
// The built-in Admin, the only account of a unit without web users, is not bounded.
constexpr WORD WEBSOCKET_ACCOUNT_SLOTS = 4;

// WS_CLOSING: the unit's close frame is sent; nothing more is sent or dispatched, and the
// connection ends at the client's close frame, its end or WEBSOCKET_CLOSE_WAIT_MS.
enum WS_STATE : WORD { WS_IDLE = 0, WS_OPEN = 1, WS_CLOSE = 2, WS_CLOSING = 3 };
enum WS_EVENT : WORD {
  WSE_NULL = 0, WSE_TICK = 1, WSE_CFG_REQ_START = 2, WSE_CFG_REQ_RUN = 3, WSE_CFG_REQ_DONE = 4, WSE_CFG_REQ_STATE = 5
};
enum WSREQ_STATE : WORD { WSRS_IDLE = 0, WSRS_RUN = 1, WSRS_DONE = 2 };

struct WEBPORT {
  ULONG id;
  WORD socket;   // TCP handle; WEBSOCKET_FREE when free
  WORD txerr;    // failed sends: nonzero closes the client
  WORD rxerr;    // idle checks that found the handshake not done: nonzero closes
  WORD errcode;  // status of the last close frame received
  WORD txuser;   // transmit user of the TCP layer, 8 when none
  WORD restart;
  LONG timer;    // ms since the last data received or alive message
  LONG tick;     // time mark of the last idle check (set at the accept)
  LONG req_timer, req_tick;
  char path[WEBSOCKET_TEXT_MAX + 1];
  char proto[WEBSOCKET_TEXT_MAX + 1];  // user '.' session; empty until open
  WS_STATE state;
  int dbgh_getptr;
  int term_getptr, term2_getptr;
  BOOL dbgh_enable;
  BOOL live_enable;
  // Bytes of an unfinished handshake (WS_IDLE) or frame (WS_OPEN) kept for the next read.
  WORD held;
  char hold[WEBSOCKET_BUFFER + 16];
  // Time mark and order number of the accept: the handshake's deadline and which
  // unfinished handshake is the oldest.
  LONG accepted;
  DWORD accept_no;
  // The client's IPv4 address (host order, 0 when unknown), set at the accept.
  DWORD peer;
  // Time mark of the unit's close frame (WS_CLOSING).
  LONG closing;
};

extern WEBPORT WebsocketCtrl[WEBSOCKET_CLIENTS];
extern WORD WebsocketClientCount;
extern WORD WebsocketLiveClientCount;
extern WORD websocket_taskno;
extern WORD server_socket;
extern CRITICAL_SECTION cs_WebClient;
extern CRITICAL_SECTION cs_WebSocketPrintf;

// The clock of the task: its idle wait and the time marks of the idle checks.
struct WEBSOCKET_TIME {
  DWORD (*now)();            // a millisecond count
  void (*wait)(DWORD ms);    // the wait of a pass that did nothing
};
extern WEBSOCKET_TIME websocket_time;
extern const WEBSOCKET_TIME websocket_time_default;

// The web console's command reader: consumed bytes of the command at msg.
typedef WORD (*WEBSOCKET_DISPATCH_FNC)(BYTE idx, BYTE* msg, int len, BOOL immediate);
extern WEBSOCKET_DISPATCH_FNC websocket_dispatch;

// ---- Start-up and connections ----
BOOL WebsocketInit();
BOOL WebsocketStart();
BOOL WebsocketInstall(WORD* socket);
void Websocket_Callback(WORD socket, WORD eventCode);
void WebsocketClear();
void WebsocketClearItem(WEBPORT* item);
// One pass over the clients as the task makes it; TRUE when it did something.
BOOL Websocket_pass();

// ---- Receiving (the task's) ----
int WebSocket_rxprocess(BYTE socket_ctrl_index, char* buf, int buflen, WORD* msglen);
BOOL Websocket_validation(const char* proto);
BOOL WebSocket_rx_buffer_process(BYTE socket_ctrl_index, BYTE* wsmsg, int wmsglen);
// The subprotocol text (user '.' session) of an open client into proto; FALSE (proto
// empty) for a free slot, a client not open or an index above 7.
BOOL websocket_client_proto(BYTE idx, char* proto, size_t size);
// A web session ended (logout, its account removed): every client whose subprotocol
// names that session is marked under cs_WebClient, and the websocket task sends it a
// close frame and closes it on its next pass; nothing here touches a socket. The
// number of clients marked.
WORD websocket_session_ended(const char* session_id);
extern char txbuf[WEBSOCKET_BUFFER];

// ---- Sending ----
COMERR _WebSocket_Send(BYTE idx, const char* message, WORD messageLength, DWORD timeout, BOOL immediate, int line);
COMERR _WebSocket_Send_Text_Message(BYTE idx, const char* message, WORD messageLength, DWORD timeout, BOOL immediate,
                                    int line);
COMERR _WebSocket_Flush(BYTE idx, DWORD timeout, int line);
void Websocket_global_flush();
void Websocket_global_tx(char* ringbuffer, int length, int* rb_pos, int rb_length, BOOL immediate);
// The 6-byte alive message payload into buf (7 bytes with its NUL); its length.
WORD Webmsg_sys_status(char* buf);

// ---- Client settings (indexes above 7 are ignored, reads give 0 / FALSE) ----
int websocket_getptr(BYTE idx);
void websocket_setptr(BYTE idx, int value);
int websocket_term_getptr(BYTE idx);
void websocket_term_setptr(BYTE idx, int value);
int websocket_term2_getptr(BYTE idx);
void websocket_term2_setptr(BYTE idx, int value);
void websocket_dbgh_setstatus(BYTE idx, BOOL enable);
BOOL websocket_dbgh_status(BYTE idx);
void websocket_live_enable(BYTE idx, BOOL enable);
void websocket_newtermpage();

// ---- Status ----
BOOL websocket_online();
BOOL websocket_liveenable();
WORD Websocket_event(BYTE idx, WORD event);
WORD Websocket_global_event_state(WORD event, WORD state);
// Wakes the task from its idle wait (an eventfd): work was queued for it (a record in
// ring 0 or 2, a numbered reply). Any task may call it; it never waits. Before
// WebsocketInit it does nothing. A client's bytes wake the wait too; without either the
// task still polls every WEBSOCKET_POLL_MS.
void WebsocketPost();
