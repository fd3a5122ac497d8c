// The websocket server of the web console.
#include "web/websocket.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>
#include <thread>
#include <sys/eventfd.h>
#include <unistd.h>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "panel/panel_standin.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_ringbuffer.h"
#include "web/wapi_perm.h"
#include "web/wapi_dbgh.h"
#include "web/wapi_user.h"
#include "web/web_options.h"
#include "web/web_host.h"
#include "web/web_session.h"
#include "web/websocket_frame.h"

WEBPORT WebsocketCtrl[WEBSOCKET_CLIENTS];
WORD WebsocketClientCount = 0;
WORD WebsocketLiveClientCount = 0;
WORD websocket_taskno = WEBSOCKET_TASK_NONE;
WORD server_socket = WEBSOCKET_FREE;
CRITICAL_SECTION cs_WebClient;
CRITICAL_SECTION cs_WebSocketPrintf;
char txbuf[WEBSOCKET_BUFFER];

namespace {

// The task's wake-up: an eventfd that WebsocketPost counts up and the idle wait reads
// back to zero. -1 until WebsocketInit made it (a post before then has nobody to wake).
std::atomic<int> wake_fd{-1};

DWORD default_now() { return GetTickCount(); }
void default_wait(DWORD ms);
// Wakes of the idle wait by a client's bytes since the last busy pass (the task's own).
int idle_wakes = 0;
constexpr int kIdleWakesMost = 20;
constexpr DWORD kIdleWakePollMs = 10;

constexpr WORD kDebugFlag = 89;
constexpr DWORD kTaskStack = 262144;
constexpr char kMaxClients[] = "\nWS(%d):Reached to Max Concurrent Clients numbers of %d (limit=%d)";

std::atomic<bool> websocket_locks_made{false};
std::atomic<bool> started{false};
char rxbuf[WEBSOCKET_BUFFER + 1];
char wsmsg[WEBSOCKET_BUFFER + 1];
BYTE ring1buf[WAPI_RB_SIZE];
// Set (under cs_WebClient) when the client's session ended: the task closes the
// client on its next pass. Cleared with the slot.
std::atomic<bool> close_asked[WEBSOCKET_CLIENTS];
// Set when the client's connection takes nothing more: the read that brought its last
// bytes saw its peer close, or a send to it failed. What it sent before is still
// handled, but nothing more is sent to it: a send on a connection its peer has closed
// waits out its whole time-out, and one task serves every client, so a long answer (the
// debug screen's history is some sixty frames) to a client that left at once would hold
// every other client, an operator's page that logs in again among them, for half a
// minute. The task closes the client at the end of its turn. Cleared with the slot.
std::atomic<bool> send_gone[WEBSOCKET_CLIENTS];
// Set by the task around a drain of the live ring: the record goes to live clients only.
bool tx_live_only = false;
// The slot the task is serving (-1 between turns), written under cs_WebClient: the
// accept callback never hands that slot to a new connection under the task's feet.
std::atomic<int> task_turn{-1};
// Accepts so far: the order number of the next one (cs_WebClient).
DWORD accept_count = 0;

struct ClientLock {
  ClientLock() { EnterCriticalSection(&cs_WebClient); }
  ~ClientLock() { LeaveCriticalSection(&cs_WebClient); }
  ClientLock(const ClientLock&) = delete;
  ClientLock& operator=(const ClientLock&) = delete;
};

// The idle wait ends at the first post (WebsocketPost), at the first bytes of a client
// (a request, a handshake, a peer's close) or after `ms`, whichever comes first: a
// client's request is read when it comes, not at the next poll. The time-out keeps the
// poll as the fallback for work nobody posts.
void default_wait(DWORD ms) {
  if (ms == 0) return;
  const int fd = wake_fd.load(std::memory_order_acquire);
  if (fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  WORD handles[WEBSOCKET_CLIENTS];
  WORD n = 0;
  {
    ClientLock lock;
    for (const WEBPORT& c : WebsocketCtrl)
      if (c.socket != WEBSOCKET_FREE) handles[n++] = c.socket;
  }
  // A client whose bytes the passes do not take (which they always do, or close it)
  // would wake the wait at once, again and again: after a few such wakes in a row
  // without a busy pass, the wait is the plain poll until a pass is busy again.
  if (idle_wakes >= kIdleWakesMost) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, kIdleWakePollMs)));
    return;
  }
  const bool came = _TCPIPReceiveWaitAny(handles, n, fd, ms) == 0;
  uint64_t posts = 0;
  if (read(fd, &posts, sizeof posts) < 0) posts = 0;  // nothing posted: EAGAIN
  if (came && posts == 0) ++idle_wakes;
}

bool debug_on() { return debug_flag[kDebugFlag] && (debug_output_verbosity & 1); }

// No output shows a whole session id: in a text that carries the subprotocol
// ("km.qmx.<user>.<id>", a handshake or its 101 answer) every character of the id after
// its first WEB_SESSION_ID_SHOWN becomes '*'. The debug screen mirrors the output to
// every client, a User's as well.
void mask_session_ids(char* text, size_t length) {
  static constexpr char kPrefix[] = "km.qmx.";
  constexpr size_t kPrefixLength = sizeof kPrefix - 1;
  for (size_t at = 0; at + kPrefixLength <= length; ++at) {
    if (memcmp(text + at, kPrefix, kPrefixLength) != 0) continue;
    size_t end = at + kPrefixLength;
    while (end < length && text[end] != '\r' && text[end] != '\n' && text[end] != ' ' && text[end] != '\0') ++end;
    size_t dot = end;
    while (dot > at + kPrefixLength && text[dot - 1] != '.') --dot;
    if (dot == at + kPrefixLength) continue;  // no '.': no id
    for (size_t i = dot + WEB_SESSION_ID_SHOWN; i < end; ++i) text[i] = '*';
    at = end;
  }
}
bool send_failed(COMERR e) { return e != 0 && e != 0x200000; }

void _PrintMessage(BYTE idx, const char* label, const char* raw, int length, int line) {
  if (length <= 0 || !debug_flag[kDebugFlag]) return;
  std::string message(raw, static_cast<size_t>(length));
  mask_session_ids(message.data(), message.size());
  EnterCriticalSection(&cs_WebSocketPrintf);
  dbg_printf("\nWS(%d): %04d: %s(len=%d): ", idx, line, label, length);
  if (wapi_text_carries_password(message.data(), message.size())) {
    dbg_printf("(a web user's or account's record, not shown)");
    LeaveCriticalSection(&cs_WebSocketPrintf);
    return;
  }
  for (int i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(message[i]);
    if (c < 32 || c > 127) dbg_printf("<%02x>", c);
    else dbg_printf("%c", c);
  }
  LeaveCriticalSection(&cs_WebSocketPrintf);
}

void _PrintMessage2(const char* label, const BYTE* raw, WORD length) {
  if (!debug_flag[kDebugFlag]) return;
  std::string masked(reinterpret_cast<const char*>(raw), length);
  mask_session_ids(masked.data(), masked.size());
  const BYTE* message = reinterpret_cast<const BYTE*>(masked.data());
  const bool empty_text = length == 2 && message[0] == 0x81 && message[1] == 0;
  if (empty_text && !(debug_output_verbosity & 1)) return;
  EnterCriticalSection(&cs_WebSocketPrintf);
  dbg_printf("\nWSTX: %s(len=%d): ", label ? label : "", length);
  if (wapi_text_carries_password(masked.data(), masked.size())) {
    dbg_printf("(a web user's or account's record, not shown)");
    LeaveCriticalSection(&cs_WebSocketPrintf);
    return;
  }
  for (WORD i = 0; i < length; ++i) {
    const BYTE c = message[i];
    if (empty_text || c < 32 || c > 127) dbg_printf("<%02x>", c);
    else dbg_printf("%c", c);
  }
  LeaveCriticalSection(&cs_WebSocketPrintf);
}

void* websocket_task_arg(WORD task) { return reinterpret_cast<void*>(static_cast<uintptr_t>(task)); }

// Reads what the connection holds without waiting; *gone when the peer closed.
int WebSocket_Read(WORD socket, char* buf, int buflen, bool* gone) {
  int got = 0;
  while (got < buflen) {
    WORD size = static_cast<WORD>(buflen - got);
    const COMERR e = _TCPIPReceiveBuffer(socket, reinterpret_cast<BYTE*>(buf + got), &size, 0, TRUE, __FILE__, __LINE__);
    if (e != 0) {
      if (e == 32 || e == 1) *gone = true;
      break;
    }
    if (size == 0) break;
    if (debug_output_verbosity & 8) _PrintMessage(0, "Rx", buf + got, size, __LINE__);
    got += size;
  }
  return got;
}

// Whether `name` is the user of a session's user index: index 0 is the built-in Admin
// user (its session lives only while no user is listed), any other the listed user of
// that index, spelt exactly. An unknown name is nobody's.
bool websocket_user_is(WORD index, const char* name) {
  if (index == 0) return strcasecmp(name, "vobre") == 0;
  char listed[24] = "";
  return wapi_user_name_retrieve(index, listed, sizeof listed) > 0 && strcmp(listed, name) == 0;
}

// The session id of a client's subprotocol text (after its last '.'), "" when none.
const char* proto_session(const char* proto) {
  const char* dot = strrchr(proto, '.');
  return dot ? dot + 1 : "";
}

// When the task last swept the pool for sessions that ended.
DWORD last_sweep = 0;
constexpr DWORD kSweepMs = 1000;

// ---- Opening handshake ----

enum { HEADER_GET, HEADER_HOST, HEADER_UPGRADE, HEADER_CONNECT, HEADER_WEBKEY, HEDAER_WEBPROTO, HEADER_WEBVER,
       HEADER_ORG, HEADER_NUM };
struct WSHANDSHAKE {
  char header[33];
  char token;
};
const WSHANDSHAKE headers[HEADER_NUM] = {
    {"GET", ' '},         {"Host:", ':'},         {"Upgrade:", ':'},
    {"Connection:", ':'}, {"Sec-WebSocket-Key:", ':'}, {"Sec-WebSocket-Protocol:", ':'},
    {"Sec-WebSocket-Version:", ':'}, {"Origin:", ':'},
};

// The value of header `name` (any case) on a line of its own after the request line,
// blanks trimmed, into out: 1 found, 0 present but unusable (longer than out holds, or
// given twice), -1 absent. Only line starts count, so a request path cannot pose as a
// header.
int handshake_header(const char* text, const char* name, char* out, size_t size) {
  const size_t nlen = strlen(name);
  int found = -1;
  for (const char* line = strstr(text, "\r\n"); line; line = strstr(line, "\r\n")) {
    line += 2;
    if (strncasecmp(line, name, nlen) != 0 || line[nlen] != ':') continue;
    if (found >= 0) return 0;
    const char* v = line + nlen + 1;
    while (*v == ' ' || *v == '\t') ++v;
    size_t n = strcspn(v, "\r\n");
    while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == '\t')) --n;
    found = n < size ? 1 : 0;
    if (found == 0) return 0;
    memcpy(out, v, n);
    out[n] = '\0';
  }
  return found;
}

// A browser names the page that opens the socket in Origin: a page of another site
// (its host not the one the handshake was sent to, ports aside, since the page comes
// from port 80 and the socket is on 3000 or a relayed port) is refused. A handshake
// without Origin comes from a tool, not a page, and passes.
bool handshake_origin_allowed(const char* text) {
  char origin[2 * WEBSOCKET_TEXT_MAX + 1];
  const int found = handshake_header(text, "Origin", origin, sizeof origin);
  if (found < 0) return true;
  char host[2 * WEBSOCKET_TEXT_MAX + 1];
  const bool ok = found > 0 && handshake_header(text, "Host", host, sizeof host) > 0 && web_same_host(origin, host);
  if (!ok) {
    char shown[WEBSOCKET_TEXT_MAX + 1];
    size_t n = 0;
    for (const char* q = found > 0 ? origin : "(too long or given twice)"; *q && n + 1 < sizeof shown; ++q)
      shown[n++] = (*q >= 0x20 && *q < 0x7F) ? *q : '?';
    shown[n] = '\0';
    std_printf("\nWS: Handshake of a page of another site refused (Origin %s)", shown);
  }
  return ok;
}

// A page reached by a name the unit does not answer to (a name of another site pointed
// at the unit's address: DNS rebinding) gets no socket either: the Host the handshake
// was sent to passes the web server's own check (web_host.h). A handshake without Host
// passes, as it does there.
bool handshake_host_allowed(const char* text) {
  char host[2 * WEBSOCKET_TEXT_MAX + 1];
  const int found = handshake_header(text, "Host", host, sizeof host);
  if (found < 0) return true;
  if (found > 0 && web_host_allowed(host)) return true;
  char shown[WEBSOCKET_TEXT_MAX + 1];
  size_t n = 0;
  for (const char* q = found > 0 ? host : "(too long or given twice)"; *q && n + 1 < sizeof shown; ++q)
    shown[n++] = (*q >= 0x20 && *q < 0x7F) ? *q : '?';
  shown[n] = '\0';
  std_printf("\nWS: Handshake to a name the unit does not answer to refused (Host %s)", shown);
  return false;
}

// The slot bounds of open clients, for a handshake already checked whose slot is open
// for the moment: no account holds more than WEBSOCKET_ACCOUNT_SLOTS, and the last
// WEBSOCKET_ADMIN_SLOTS slots are an Admin's. The built-in Admin (user index 0) logs in
// only while the unit has no web users, so no other account can want a slot: it may
// hold all eight. FALSE, with a WARNING saying why, when the client may not stay.
bool handshake_slot_allowed(BYTE idx) {
  WAPI_CLIENT_ACCOUNT account{};
  if (!wapi_client_account(idx, &account)) return false;
  WORD open = 0;
  WORD own = 0;
  {
    ClientLock lock;
    for (BYTE i = 0; i < WEBSOCKET_CLIENTS; ++i) {
      const WEBPORT& o = WebsocketCtrl[i];
      if (i == idx || o.socket == WEBSOCKET_FREE || o.state != WS_OPEN || o.proto[0] == '\0') continue;
      ++open;
      const char* dot = strrchr(o.proto, '.');
      const size_t n = dot ? static_cast<size_t>(dot - o.proto) : 0;
      if (n == strlen(account.user) && strncasecmp(o.proto, account.user, n) == 0) ++own;
    }
  }
  char why[120];
  if (account.index != 0 && own >= WEBSOCKET_ACCOUNT_SLOTS) {
    snprintf(why, sizeof why, "WS: websocket of %s refused: it holds its share of %d of the unit's %d", account.user,
             WEBSOCKET_ACCOUNT_SLOTS, WEBSOCKET_CLIENTS);
    REPORT_ERROR(RPT_WARNING, why);
    return false;
  }
  if (account.admin || open < WEBSOCKET_CLIENTS - WEBSOCKET_ADMIN_SLOTS) return true;
  snprintf(why, sizeof why, "WS: websocket of %s refused: the last free one is kept for an Admin", account.user);
  REPORT_ERROR(RPT_WARNING, why);
  return false;
}

// The whole handshake text: a 101 or 400 reply in txbuf, its length.
int handshake_reply(BYTE idx, const char* text) {
  WEBPORT& c = WebsocketCtrl[idx];
  char content[HEADER_NUM][WEBSOCKET_TEXT_MAX + 1] = {};
  char path[WEBSOCKET_TEXT_MAX + 1] = "";
  char version[4] = "";
  char proto[WEBSOCKET_TEXT_MAX + 1] = "";
  char accept[32] = "";
  unsigned found = 0;
  if (debug_on()) dbg_printf("\nWS Handshake Process:");
  for (int row = 0; row < HEADER_NUM; ++row) {
    int len = 0;
    const char* value = readheader(text, headers[row].header, headers[row].token, &len);
    if (!value) continue;
    const int n = len < WEBSOCKET_TEXT_MAX ? len : WEBSOCKET_TEXT_MAX;
    memcpy(content[row], value, static_cast<size_t>(n));
    content[row][n] = '\0';
    alltrim(content[row]);
    if (debug_on()) {
      char shown[WEBSOCKET_TEXT_MAX + 1];
      memcpy(shown, content[row], sizeof shown);
      mask_session_ids(shown, strlen(shown));
      dbg_printf("\n%s %s", headers[row].header, shown);
    }
    found |= 1u << row;
    if (row == HEADER_GET) {
      if (sscanf(content[row], "%64s HTTP/%3s", path, version) != 2 || strcmp(version, "1.1") != 0)
        found &= ~(1u << row);
    } else if (row == HEADER_WEBKEY) {
      if (!webkey_calc(accept, content[row], WEBSOCKET_TEXT_MAX)) found &= ~(1u << row);
    } else if (row == HEDAER_WEBPROTO) {
      if (sscanf(content[row], "km.qmx.%64s", proto) != 1) {
        proto[0] = '\0';
        found &= ~(1u << row);
      }
    }
  }
  const unsigned needed = (1u << HEADER_GET) | (1u << HEADER_HOST) | (1u << HEADER_UPGRADE) | (1u << HEADER_WEBKEY);
  bool ok = (found & needed) == needed && handshake_origin_allowed(text) && handshake_host_allowed(text) &&
            Websocket_validation(proto);
  if (ok) {
    {
      ClientLock lock;
      snprintf(c.path, sizeof c.path, "%s", path);
      snprintf(c.proto, sizeof c.proto, "%s", proto);
      c.state = WS_OPEN;
    }
    // Open only for the check: nothing is sent to the slot before its 101.
    if (!handshake_slot_allowed(idx)) {
      ClientLock lock;
      c.path[0] = '\0';
      c.proto[0] = '\0';
      c.state = WS_CLOSE;
      ok = false;
    }
  }
  int n;
  if (ok) {
    n = snprintf(txbuf, sizeof txbuf,
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Accept: %s\r\nSec-WebSocket-Protocol: km.qmx.%s\r\n\r\n",
                 accept, proto);
  } else {
    n = snprintf(txbuf, sizeof txbuf,
                 "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: km.qmx.%s\r\n\r\n",
                 proto);
    c.state = WS_CLOSE;
  }
  return n;
}

// Bytes of a handshake: gathered up to the blank line (at most 1,024 bytes).
int handshake_bytes(BYTE idx, const char* buf, int buflen) {
  WEBPORT& c = WebsocketCtrl[idx];
  const int room = WEBSOCKET_HANDSHAKE_MAX - c.held;
  const int take = buflen < room ? buflen : room;
  memcpy(c.hold + c.held, buf, static_cast<size_t>(take));
  c.held = static_cast<WORD>(c.held + take);
  c.hold[c.held] = '\0';
  const bool whole = memmem(c.hold, c.held, "\r\n\r\n", 4) != nullptr;
  if (!whole && c.held < WEBSOCKET_HANDSHAKE_MAX && take == buflen) return 0;
  c.held = 0;
  if (!whole) {
    // Too long without its end: refused.
    c.state = WS_CLOSE;
    return snprintf(txbuf, sizeof txbuf,
                    "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: km.qmx.\r\n\r\n");
  }
  return handshake_reply(idx, c.hold);
}

// A client's frame bytes kept from its last read, followed by the new ones.
char frame_work[sizeof(WEBPORT::hold) + WEBSOCKET_BUFFER];

// Puts the kept bytes and the new ones in frame_work: their count.
int frames_gather(WEBPORT& c, const char* buf, int buflen) {
  memcpy(frame_work, c.hold, c.held);
  memcpy(frame_work + c.held, buf, static_cast<size_t>(buflen));
  const int total = c.held + buflen;
  c.held = 0;
  return total;
}

// Keeps an unfinished frame (frame_work from `pos` to `total`) until the rest arrives
// (never longer than the hold).
void frames_keep(WEBPORT& c, int pos, int total) {
  c.held = static_cast<WORD>(total - pos);
  memcpy(c.hold, frame_work + pos, c.held);
}

// The frame in frame_work at `pos`: deframe's answer (the payload in wsmsg), its opcode
// and the bytes it took.
int frames_next(int pos, int total, OPCODE* op, WORD* parsed) {
  BOOL last = TRUE;
  return deframe(wsmsg, WEBSOCKET_BUFFER, op, frame_work + pos, total - pos, parsed, &last);
}

// Frames of an open client: the reply frame's length in txbuf.
int frame_bytes(BYTE idx, const char* buf, int buflen, WORD* msglen) {
  WEBPORT& c = WebsocketCtrl[idx];
  char* const work = frame_work;
  const int total = frames_gather(c, buf, buflen);
  int reply = 0;
  int pos = 0;
  while (pos < total) {
    const WORD bad = deframe_check(work + pos, total - pos, WEBSOCKET_BUFFER);
    if (bad != 0) {
      // RFC 6455 section 7.1.7: the close frame with the reason, then the connection goes
      // (the rest of the batch is not read).
      if (debug_on()) dbg_printf("\nWS(%d): RX frame refused, closing (code=%d)", idx, bad);
      const BYTE status[2] = {static_cast<BYTE>(bad >> 8), static_cast<BYTE>(bad & 0xFF)};
      reply = enframe_control(txbuf, sizeof txbuf, OP_CLOSE, status, 2);
      c.state = WS_CLOSE;
      break;
    }
    OPCODE op = OP_CONT;
    WORD parsed = 0;
    const int r = frames_next(pos, total, &op, &parsed);
    if (r == WS_FRAME_INCOMPLETE) {
      frames_keep(c, pos, total);
      break;
    }
    if (r < 0) {
      // The check above refuses every frame deframe refuses: this is its safety net.
      const BYTE status[2] = {WS_CLOSE_TOO_BIG >> 8, WS_CLOSE_TOO_BIG & 0xFF};
      reply = enframe_control(txbuf, sizeof txbuf, OP_CLOSE, status, 2);
      c.state = WS_CLOSE;
      break;
    }
    _PrintMessage(idx, "rx", work + pos, parsed, __LINE__);
    if (op == OP_TEXT) {
      *msglen = static_cast<WORD>(r);
      if (r > 0 && debug_on()) _PrintMessage(idx, "RX", wsmsg, r, __LINE__);
      WebSocket_rx_buffer_process(idx, reinterpret_cast<BYTE*>(wsmsg), r);
    } else if (op == OP_CLOSE) {
      if (r == 2) c.errcode = static_cast<WORD>((static_cast<BYTE>(wsmsg[0]) << 8) | static_cast<BYTE>(wsmsg[1]));
      if (debug_on()) dbg_printf("\nWS(socket=%d): RX-CLOSE(len=%d) code=%d", idx, r, c.errcode);
      reply = enframe(txbuf, sizeof txbuf, OP_CLOSE, "", 0);
      c.state = WS_CLOSE;
      break;  // nothing is read after a close
    } else if (op == OP_PING) {
      // Answered at once with the same payload (RFC 6455 section 5.5.3), in order with
      // the replies already staged for the client.
      char pong[2 + 125];
      const WORD n = enframe_control(pong, sizeof pong, OP_PONG, reinterpret_cast<const BYTE*>(wsmsg), r);
      if (n > 0 && send_failed(_WebSocket_Send(idx, pong, n, 0, TRUE, __LINE__))) ++c.txerr;
    }
    pos += parsed;
  }
  return reply;
}

// Frames of a client the unit has sent its close frame to: nothing is dispatched or
// answered (its session has ended); its close frame ends the connection, and so does a
// frame that cannot be read.
void closing_bytes(BYTE idx, const char* buf, int buflen) {
  WEBPORT& c = WebsocketCtrl[idx];
  char* const work = frame_work;
  const int total = frames_gather(c, buf, buflen);
  int pos = 0;
  while (pos < total) {
    if (deframe_check(work + pos, total - pos, WEBSOCKET_BUFFER) != 0) {
      c.state = WS_CLOSE;
      return;
    }
    OPCODE op = OP_CONT;
    WORD parsed = 0;
    const int r = frames_next(pos, total, &op, &parsed);
    if (r == WS_FRAME_INCOMPLETE) {
      frames_keep(c, pos, total);
      return;
    }
    if (r < 0 || op == OP_CLOSE) {
      if (op == OP_CLOSE && debug_on()) dbg_printf("\nWS(socket=%d): RX-CLOSE answered our close", idx);
      c.state = WS_CLOSE;
      return;
    }
    pos += parsed;
  }
}

// Recent accepts of each address (cs_WebClient): the addresses that crowd the port.
struct AcceptRate {
  DWORD peer;
  LONG since;   // start of its window
  WORD accepts; // in the window
};
AcceptRate accept_rates[2 * WEBSOCKET_CLIENTS];

// Counts an accept of `peer` at `now`.
void accept_counted(DWORD peer, LONG now) {
  AcceptRate* room = &accept_rates[0];
  for (AcceptRate& r : accept_rates) {
    if (r.accepts && r.peer == peer) {
      if (now - r.since >= static_cast<LONG>(WEBSOCKET_CROWD_MS)) r = {peer, now, 0};
      if (r.accepts < 0xFFFF) ++r.accepts;
      return;
    }
    if (room->accepts && (!r.accepts || r.since - room->since < 0)) room = &r;
  }
  *room = {peer, now, 1};
}

// Whether `peer` crowds the port (cs_WebClient).
bool crowding(DWORD peer, LONG now) {
  for (const AcceptRate& r : accept_rates)
    if (r.accepts && r.peer == peer)
      return now - r.since < static_cast<LONG>(WEBSOCKET_CROWD_MS) && r.accepts > WEBSOCKET_CROWD_ACCEPTS;
  return false;
}

// Whether slot a's handshake came before slot b's.
bool accepted_before(const WEBPORT& a, const WEBPORT& b) { return static_cast<int32_t>(a.accept_no - b.accept_no) < 0; }

// The slot a new connection from `peer` takes (cs_WebClient held), -1 when none: the
// bounds of unfinished handshakes (websocket.h). The slot the task is reading never
// gives way.
int accept_slot(DWORD peer, LONG now) {
  WORD pending = 0;
  WORD per_address[WEBSOCKET_CLIENTS] = {};  // of each pending slot: its address's count
  int free_slot = -1;
  for (int i = 0; i < WEBSOCKET_CLIENTS; ++i) {
    const WEBPORT& c = WebsocketCtrl[i];
    if (c.socket == WEBSOCKET_FREE) {
      if (free_slot < 0) free_slot = i;
      continue;
    }
    if (c.state != WS_IDLE) continue;
    ++pending;
    for (const WEBPORT& o : WebsocketCtrl)
      if (o.socket != WEBSOCKET_FREE && o.state == WS_IDLE && o.peer == c.peer) ++per_address[i];
  }
  const int turn = task_turn.load();
  // The oldest unfinished handshake among the slots `eligible` takes.
  const auto oldest = [&](auto eligible) {
    int found = -1;
    for (int i = 0; i < WEBSOCKET_CLIENTS; ++i) {
      const WEBPORT& c = WebsocketCtrl[i];
      if (c.socket == WEBSOCKET_FREE || c.state != WS_IDLE || i == turn || !eligible(i, c)) continue;
      if (found < 0 || accepted_before(c, WebsocketCtrl[found])) found = i;
    }
    return found;
  };
  // An address that holds its share gives way to itself.
  WORD own = 0;
  for (const WEBPORT& c : WebsocketCtrl)
    if (c.socket != WEBSOCKET_FREE && c.state == WS_IDLE && c.peer == peer) ++own;
  if (own >= WEBSOCKET_PENDING_PER_ADDRESS)
    return oldest([peer](int, const WEBPORT& c) { return c.peer == peer; });
  if (free_slot >= 0 && pending < WEBSOCKET_PENDING_MAX) return free_slot;
  // Full. A crowding address takes no other address's place; otherwise a crowding
  // address gives way first, then an address over its share, then any handshake past
  // its grace.
  if (crowding(peer, now)) return -1;
  const int crowd = oldest([now](int, const WEBPORT& c) { return crowding(c.peer, now); });
  if (crowd >= 0) return crowd;
  const int greedy = oldest([&](int i, const WEBPORT&) { return per_address[i] >= WEBSOCKET_PENDING_PER_ADDRESS; });
  if (greedy >= 0) return greedy;
  return oldest([now](int, const WEBPORT& c) {
    return now - c.accepted >= static_cast<LONG>(WEBSOCKET_PENDING_GRACE_MS);
  });
}

// The clients in use with their live flag (cs_WebClient held).
WORD live_clients_held() {
  WORD n = 0;
  for (const WEBPORT& c : WebsocketCtrl)
    if (c.socket != WEBSOCKET_FREE && c.live_enable) ++n;
  return n;
}

void close_client(BYTE idx, WORD* count, WORD* live) {
  WEBPORT& c = WebsocketCtrl[idx];
  if (debug_flag[kDebugFlag]) dbg_printf("\nWS(%d):Closing Client!", idx);
  WORD socket;
  {
    ClientLock lock;
    if (*count > 0) --*count;
    if (c.live_enable && *live > 0) --*live;
    socket = c.socket;
    WebsocketClearItem(&c);
  }
  if (socket != WEBSOCKET_FREE) _TCPIPUninstall(socket, __FILE__, __LINE__);
}

DWORD Websocket_task(void*) {
  if (debug_on()) dbg_printf("\nWS:Server Task Started!\n");
  BOOL busy = FALSE;
  for (;;) {
    if (!busy) websocket_time.wait(WEBSOCKET_POLL_MS);
    exec_task_report();
    busy = Websocket_pass();
    if (busy) idle_wakes = 0;
  }
}

}  // namespace

const WEBSOCKET_TIME websocket_time_default = {.now = default_now, .wait = default_wait};
WEBSOCKET_TIME websocket_time = websocket_time_default;
WEBSOCKET_DISPATCH_FNC websocket_dispatch = wapi_event_receive;

// ---- Start-up and connections ----

void WebsocketClearItem(WEBPORT* item) {
  if (item->txuser < TCPTX_USERS) tcptx_unregister(item->txuser);
  // Numbered replies still queued were meant for the client that left, not for the
  // next one to take its slot; the edits it left open are closed to the others.
  if (item >= WebsocketCtrl && item < WebsocketCtrl + WEBSOCKET_CLIENTS) {
    wapi_console_message_reply_queue_clear(static_cast<BYTE>(item - WebsocketCtrl));
    wapi_edit_status_client_left(static_cast<BYTE>(item - WebsocketCtrl));
  }
  item->socket = WEBSOCKET_FREE;
  item->state = WS_IDLE;
  item->id = 0;
  item->txerr = 0;
  item->rxerr = 0;
  item->errcode = 0;
  item->restart = 0;
  item->timer = 0;
  item->tick = 0;
  item->req_timer = 0;
  item->req_tick = 0;
  item->txuser = TCPTX_USERS;
  item->path[0] = '\0';
  item->proto[0] = '\0';
  item->dbgh_getptr = -1;
  item->term_getptr = 0;
  item->term2_getptr = 0;
  item->dbgh_enable = FALSE;
  item->live_enable = FALSE;
  item->held = 0;
  item->accepted = 0;
  item->accept_no = 0;
  item->peer = 0;
  item->closing = 0;
  if (item >= WebsocketCtrl && item < WebsocketCtrl + WEBSOCKET_CLIENTS) {
    close_asked[item - WebsocketCtrl] = false;
    send_gone[item - WebsocketCtrl] = false;
  }
}

void WebsocketClear() {
  for (WEBPORT& c : WebsocketCtrl) {
    c.txuser = TCPTX_USERS;
    WebsocketClearItem(&c);
  }
  WebsocketClientCount = 0;
  WebsocketLiveClientCount = 0;
  websocket_taskno = WEBSOCKET_TASK_NONE;
}

BOOL WebsocketInit() {
  wapi_init();
  wapi_ringbuffer_init();
  if (!websocket_locks_made.exchange(true)) {
    InitializeCriticalSection(&cs_WebClient, 0);
    InitializeCriticalSection(&cs_WebSocketPrintf, 0);
    WebsocketClear();
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) REPORT_ERROR(RPT_WARNING, "websocket wake-up not made: the task polls its clients");
    wake_fd.store(fd, std::memory_order_release);
  }
  return TRUE;
}

BOOL WebsocketStart() {
  if (started.exchange(true)) return TRUE;
  return WebsocketInstall(&server_socket);
}

BOOL WebsocketInstall(WORD* socket) {
  wapi_install(_WebSocket_Send_Text_Message);
  char address[32];
  snprintf(address, sizeof address, "0.0.0.0:%d", WEBSOCKET_PORT);
  // The websocket asks every client for its session: trusted_hosts does not decide here.
  if (_TCPIPInstallOwnLogin(address, Websocket_Callback, socket, __FILE__, __LINE__) != 0) {
    if (debug_on()) dbg_printf("\nERROR:Kelmora Websocket Installation failed! (socket=%d)", *socket);
    return FALSE;
  }
  if (debug_on()) dbg_printf("\nWS(%d):Server Installed!", *socket);
  if (websocket_taskno != WEBSOCKET_TASK_NONE) return FALSE;
  const WORD task = exec_task_assign();
  if (task == TASK_NONE) return FALSE;
  websocket_taskno = task;
  exec_task_create_ex(task, Websocket_task, kTaskStack, websocket_task_priority, 0, 0, websocket_task_arg(task), 0,
                      TRUE, __FILE__, __LINE__);
  return TRUE;
}

void Websocket_Callback(WORD socket, WORD eventCode) {
  if (eventCode >= 1 && eventCode <= 3) {
    if (debug_on()) dbg_printf("\nWS:Websocket_PortCallback code %d ", eventCode);
    return;
  }
  if (eventCode != 0) return;
  bool taken = false;
  WORD dropped = WEBSOCKET_FREE;
  const DWORD peer = TCPIPgetIPaddr(socket);
  {
    ClientLock lock;
    const LONG now = static_cast<LONG>(websocket_time.now());
    accept_counted(peer, now);
    const int slot = accept_slot(peer, now);
    if (slot >= 0) {
      const WORD user = tcptx_register(_PrintMessage2, "TX");
      if (user >= TCPTX_USERS) {
        REPORT_ERROR(RPT_SYSTEM, "");
      } else {
        WEBPORT& c = WebsocketCtrl[slot];
        dropped = c.socket;
        WebsocketClearItem(&c);
        c.socket = socket;
        c.txuser = user;
        // Stamped now: the handshake's windows (1 s idle, its deadline) start at the accept.
        c.tick = now;
        c.accepted = now;
        c.accept_no = ++accept_count;
        c.peer = peer;
        taken = true;
      }
    }
  }
  if (dropped != WEBSOCKET_FREE) {
    _TCPIPUninstall(dropped, __FILE__, __LINE__);
    if (debug_on()) dbg_printf("\nWS(%d):Unfinished handshake closed for a new client!", dropped);
  }
  if (taken) {
    if (debug_on()) dbg_printf("\nWS(%d):New Client!", socket);
    // The task reads the handshake at once rather than at its next poll.
    WebsocketPost();
    return;
  }
  _TCPIPUninstall(socket, __FILE__, __LINE__);
  if (debug_on()) dbg_printf(kMaxClients, socket, WEBSOCKET_CLIENTS, WEBSOCKET_CLIENTS);
}

BOOL Websocket_pass() {
  // Sessions time out here (the login and every live check sweep as well); each that
  // ends marks its clients, which this pass closes.
  const DWORD sweep_now = websocket_time.now();
  if (sweep_now - last_sweep >= kSweepMs) {
    last_sweep = sweep_now;
    web_session_sweep();
  }
  BOOL busy = FALSE;
  BOOL screen = FALSE;
  WORD count = 0;
  WORD live = 0;
  for (BYTE idx = 0; idx < WEBSOCKET_CLIENTS; ++idx) {
    WEBPORT& c = WebsocketCtrl[idx];
    WORD socket;
    {
      ClientLock lock;
      socket = c.socket;
      if (socket == WEBSOCKET_FREE) continue;
      task_turn = idx;
      ++count;
      if (c.live_enable) ++live;
    }
    bool gone = false;
    const int n = WebSocket_Read(socket, rxbuf, WEBSOCKET_BUFFER, &gone);
    // Known before the bytes are handled: their answers are not sent.
    if (gone) send_gone[idx] = true;
    int reply = 0;
    WORD msglen = 0;
    if (n > 0) {
      // The idle window starts again at the bytes: time the task spent before it got to
      // read them (a late pass on a loaded machine) is not silence of the client's.
      c.timer = 0;
      c.tick = static_cast<LONG>(websocket_time.now());
      rxbuf[n] = '\0';
      reply = WebSocket_rxprocess(idx, rxbuf, n, &msglen);
      busy = TRUE;
      // Bytes from an open client are a use of its session; a session that is no
      // longer live closes the client.
      if (c.state == WS_OPEN && c.proto[0] != '\0' && !web_session_touch(proto_session(c.proto)))
        close_asked[idx] = true;
    } else {
      WORD got = 0;
      wapi_ringbuffer_data_get2(1, ring1buf, static_cast<WORD>(sizeof ring1buf - 1), &got);
    }
    bool turn_done = false;
    if (reply > WEBSOCKET_BUFFER - 1) {
      REPORT_ERROR(RPT_WARNING, "web reply too long for one frame: not sent");
      reply = 0;
    }
    if (reply > 0) {
      _PrintMessage(idx, "Tx", txbuf, reply, __LINE__);
      if (send_failed(_WebSocket_Send(idx, txbuf, static_cast<WORD>(reply), 0, TRUE, __LINE__))) {
        ++c.txerr;
        if (debug_on()) dbg_printf("\nWS(%d):failed to transmit!", idx);
      }
      busy = TRUE;
    }
    if (reply == 0 && msglen == 0 && c.state != WS_CLOSING) {
      if (wapi_console_message_reply_queue_get(idx, TRUE)) busy = TRUE;
      if (wapi_record_permission_save_execute()) busy = TRUE;
      if (!busy) {
        const LONG now = static_cast<LONG>(websocket_time.now());
        c.timer += now - c.tick;
        c.tick = now;
        if (c.timer > static_cast<LONG>(WEBSOCKET_IDLE_MS)) {
          if (c.state == WS_OPEN) {
            char alive[8];
            const WORD len = Webmsg_sys_status(alive);
            if (send_failed(_WebSocket_Send_Text_Message(idx, alive, len, 1000, TRUE, __LINE__))) {
              ++c.txerr;
              if (debug_on()) dbg_printf("\nWS(%d):failed to transmit alive message!", idx);
            } else {
              c.timer = 0;
              busy = TRUE;
              turn_done = true;
            }
          } else {
            ++c.rxerr;
          }
        }
      }
    }
    if (!turn_done && c.dbgh_enable && !busy && c.state == WS_OPEN) {
      if (wapi_qmxdbgh_send(idx)) screen = TRUE;
      else if (!wapi_term_send(idx)) wapi_term2_send(idx);
    }
    if ((gone || send_gone[idx]) && c.state != WS_CLOSE) c.state = WS_CLOSE;
    if (close_asked[idx].exchange(false) && c.state != WS_CLOSING) {
      // The session ended: a close frame, and the connection goes once the client's
      // close frame answers it (or its wait runs out, below).
      const bool open = c.state == WS_OPEN && !gone && !send_gone[idx] && c.txerr == 0;
      c.state = WS_CLOSE;
      if (open) {
        char frame[4];
        const WORD framed = enframe(frame, sizeof frame, OP_CLOSE, "", 0);
        if (framed > 0 && !send_failed(_WebSocket_Send(idx, frame, framed, 0, TRUE, __LINE__))) {
          c.state = WS_CLOSING;
          c.closing = static_cast<LONG>(websocket_time.now());
        }
      }
    }
    if (c.state == WS_CLOSING &&
        static_cast<LONG>(websocket_time.now()) - c.closing >= static_cast<LONG>(WEBSOCKET_CLOSE_WAIT_MS)) {
      if (debug_on()) dbg_printf("\nWS(%d):No close frame answered ours in time!", idx);
      c.state = WS_CLOSE;
    }
    if (c.state == WS_IDLE &&
        static_cast<LONG>(websocket_time.now()) - c.accepted >= static_cast<LONG>(WEBSOCKET_HANDSHAKE_MS)) {
      // However slowly its bytes come, a handshake ends at its deadline.
      if (debug_on()) dbg_printf("\nWS(%d):Handshake not done in time!", idx);
      ++c.rxerr;
    }
    if (c.state == WS_CLOSE || c.txerr || c.rxerr || (c.state == WS_OPEN && c.proto[0] == '\0'))
      close_client(idx, &count, &live);
    task_turn = -1;
  }
  {
    ClientLock lock;
    WebsocketClientCount = count;
    // Counted again here: a client whose query made it live during this pass (after its
    // turn was counted above) is live from now on, not from the next pass.
    live = live_clients_held();
    WebsocketLiveClientCount = live;
  }
  if (count > 0 && !busy) {
    tx_live_only = false;
    BOOL sent = wapi_ringbuffer_data_get(0, Websocket_global_tx, FALSE);
    if (!sent && live > 0) {
      tx_live_only = true;
      sent = wapi_ringbuffer_data_get(2, Websocket_global_tx, FALSE);
      tx_live_only = false;
    }
    if (sent) {
      busy = TRUE;
      Websocket_global_flush();
    }
  }
  return busy || screen;
}

// ---- Receiving ----

int WebSocket_rxprocess(BYTE socket_ctrl_index, char* buf, int buflen, WORD* msglen) {
  *msglen = 0;
  if (socket_ctrl_index >= WEBSOCKET_CLIENTS || buflen < 0) return 0;
  WEBPORT& c = WebsocketCtrl[socket_ctrl_index];
  switch (c.state) {
    case WS_IDLE:
      c.errcode = 0;
      return handshake_bytes(socket_ctrl_index, buf, buflen);
    case WS_OPEN:
      c.errcode = 0;
      return frame_bytes(socket_ctrl_index, buf, buflen, msglen);
    case WS_CLOSING:
      closing_bytes(socket_ctrl_index, buf, buflen);
      return 0;
    default:
      return enframe(txbuf, sizeof txbuf, OP_CLOSE, "", 0);
  }
}

BOOL Websocket_validation(const char* proto) {
  const char* dot = strrchr(proto, '.');
  if (!dot) {
    if (debug_on()) dbg_printf("\nWS: Protocol string format error!");
    return FALSE;
  }
  const size_t user_len = static_cast<size_t>(dot - proto);
  if (user_len > 23) {
    if (debug_on()) dbg_printf("\nWS: Long user name!");
    return FALSE;
  }
  char user[24];
  memcpy(user, proto, user_len);
  user[user_len] = '\0';
  // The id is exactly what the unit made: 16 lower-case hex digits and nothing after
  // them (a suffix would open a second socket on the session that its logout misses).
  const char* session = dot + 1;
  if (!web_session_is_id(session)) {
    if (debug_on()) dbg_printf("\nWS: Session id format error!");
    return FALSE;
  }
  for (const WEBPORT& c : WebsocketCtrl) {
    ClientLock lock;
    if (c.socket != WEBSOCKET_FREE && c.proto[0] != '\0' && strcmp(c.proto, proto) == 0) {
      if (debug_on()) dbg_printf("\nWS: Exisiting session id!");
      return FALSE;
    }
  }
  BOOL ok = TRUE;
  const WORD account = web_session_user(session);
  if (account == 0xFFFF) {
    if (debug_on()) dbg_printf("\nWS: Session id not found!");
    ok = FALSE;
  } else if (!websocket_user_is(account, user)) {
    if (debug_on()) dbg_printf("\nWS: Wrong user for this session!");
    ok = FALSE;
  }
  // Only the first four digits of a session id are ever printed.
  char shown[WEB_SESSION_ID_SHOWN + 1];
  web_session_id_shown(session, shown);
  if (debug_on()) dbg_printf("\nWS: Validation OK: %s %s", user, shown);
  if (!ok) std_printf("\nWS: Validation Error!: %s %s", user, shown);
  return ok;
}

BOOL websocket_client_proto(BYTE idx, char* proto, size_t size) {
  if (!proto || size == 0) return FALSE;
  proto[0] = '\0';
  if (idx >= WEBSOCKET_CLIENTS || !websocket_locks_made) return FALSE;
  ClientLock lock;
  const WEBPORT& c = WebsocketCtrl[idx];
  if (c.socket == WEBSOCKET_FREE || c.state != WS_OPEN || c.proto[0] == '\0') return FALSE;
  snprintf(proto, size, "%s", c.proto);
  return TRUE;
}

WORD websocket_session_ended(const char* session_id) {
  if (!session_id || session_id[0] == '\0' || !websocket_locks_made) return 0;
  WORD marked = 0;
  {
    ClientLock lock;
    for (BYTE idx = 0; idx < WEBSOCKET_CLIENTS; ++idx) {
      const WEBPORT& c = WebsocketCtrl[idx];
      if (c.socket == WEBSOCKET_FREE || c.proto[0] == '\0') continue;
      const char* dot = strrchr(c.proto, '.');
      if (!dot || strcmp(dot + 1, session_id) != 0) continue;
      close_asked[idx] = true;
      ++marked;
    }
  }
  if (marked > 0) WebsocketPost();
  return marked;
}

BOOL WebSocket_rx_buffer_process(BYTE idx, BYTE* msg, int wmsglen) {
  if (wmsglen <= 0) return TRUE;
  const auto tag_at = [&](int p, int left) {
    return left >= 3 && (msg[p] == 'W' || msg[p] == 'w') && (msg[p + 1] == 'E' || msg[p + 1] == 'e') && msg[p + 2] == 0;
  };
  int p = 0;
  int left = wmsglen;
  int state = 0;
  while (left > 0) {
    if (state == 0) {
      if (tag_at(p, left)) {
        p += 3;
        left -= 3;
      }
      state = 1;
    } else if (state == 1) {
      WORD action, param1, param2;
      const int n = WebsocketMCFParse(msg + p, left, &action, &param1, &param2);
      p += n;
      left -= n;
      state = 2;
    } else if (state == 2) {
      int n = websocket_dispatch(idx, msg + p, left, FALSE);
      if (n <= 0) {
        REPORT_ERROR(RPT_WARNING, "parse error");
        if (debug_flag[kDebugFlag]) dbg_printf("parsed len=%d ", p);
        _PrintMessage(idx, "er", reinterpret_cast<const char*>(msg + p), left, __LINE__);
        break;
      }
      if (n > left) n = left;
      p += n;
      left -= n;
      state = 3;
    } else {
      if (msg[p] == 0x03) {
        ++p;
        --left;
        state = 0;
      } else if (tag_at(p, left)) {
        p += 3;
        left -= 3;
        state = 1;
      } else {
        state = 2;
      }
    }
  }
  _WebSocket_Flush(idx, 1000, __LINE__);
  return left == 0;
}

// ---- Sending ----

COMERR _WebSocket_Send(BYTE idx, const char* message, WORD messageLength, DWORD timeout, BOOL immediate, int) {
  if (idx >= WEBSOCKET_CLIENTS) return 25;
  WORD socket, user;
  bool closing;
  {
    ClientLock lock;
    socket = WebsocketCtrl[idx].socket;
    user = WebsocketCtrl[idx].txuser;
    closing = WebsocketCtrl[idx].state == WS_CLOSING;
  }
  if (socket == WEBSOCKET_FREE) return 25;
  // Nothing follows the unit's close frame (RFC 6455 section 5.5.1).
  if (closing) return COMERR_CONNCLOSED;
  // A connection that failed once is not waited on again (see send_gone).
  if (send_gone[idx]) return COMERR_CONNCLOSED;
  const COMERR e =
      tcptx_send_message(user, socket, reinterpret_cast<const BYTE*>(message), messageLength, timeout, immediate);
  if (send_failed(e)) send_gone[idx] = true;
  return e;
}

COMERR _WebSocket_Send_Text_Message(BYTE idx, const char* message, WORD messageLength, DWORD timeout, BOOL immediate,
                                    int line) {
  char frame[WEBSOCKET_BUFFER];
  const WORD n = enframe(frame, sizeof frame, OP_TEXT, message, messageLength);
  if (n == 0) {
    if (messageLength > 0) REPORT_ERROR(RPT_WARNING, "web reply too long for one frame: not sent");
    return COMERR_BADHANDLE;
  }
  return _WebSocket_Send(idx, frame, n, timeout, immediate, line);
}

COMERR _WebSocket_Flush(BYTE idx, DWORD timeout, int line) {
  return _WebSocket_Send(idx, nullptr, 0, timeout, TRUE, line);
}

void Websocket_global_flush() {
  for (BYTE idx = 0; idx < WEBSOCKET_CLIENTS; ++idx) _WebSocket_Send(idx, nullptr, 0, 1000, TRUE, __LINE__);
}

void Websocket_global_tx(char* ringbuffer, int length, int* rb_pos, int rb_length, BOOL immediate) {
  static char frame[WEBSOCKET_BUFFER];
  const WORD n = rb_enframe(frame, sizeof frame, OP_TEXT, ringbuffer, length, rb_pos, rb_length);
  if (n == 0) {
    // The record is already out of its ring: dropped, and the next one goes on.
    if (length > 0) REPORT_ERROR(RPT_WARNING, "web broadcast too long for one frame: not sent");
    return;
  }
  struct Target {
    BYTE idx;
    WORD socket, user;
  } targets[WEBSOCKET_CLIENTS];
  int count = 0;
  {
    ClientLock lock;
    // Only clients whose session is alive and whose connection still takes bytes: one
    // whose session ended, or whose peer has gone, is closed on the task's next pass and
    // gets nothing meanwhile.
    for (BYTE idx = 0; idx < WEBSOCKET_CLIENTS; ++idx) {
      const WEBPORT& c = WebsocketCtrl[idx];
      if (c.socket != WEBSOCKET_FREE && c.state == WS_OPEN && !close_asked[idx] && !send_gone[idx] &&
          (!tx_live_only || c.live_enable))
        targets[count++] = {idx, c.socket, c.txuser};
    }
  }
  for (int i = 0; i < count; ++i) {
    const COMERR e = tcptx_send_message(targets[i].user, targets[i].socket, reinterpret_cast<const BYTE*>(frame), n,
                                        1000, immediate);
    if (send_failed(e)) send_gone[targets[i].idx] = true;
  }
}

WORD Webmsg_sys_status(char* buf) {
  const int flags = (xover_local_mode() ? 1 : 0) | (cfgbuf_full_upload_status() ? 2 : 0);
  snprintf(buf, 7, "WS%c%02x%c", 0, flags, 3);
  return 6;
}

// ---- Client settings ----

namespace {
template <class T, class F>
T slot_read(BYTE idx, F f) {
  if (idx >= WEBSOCKET_CLIENTS) return T{};
  ClientLock lock;
  return f(WebsocketCtrl[idx]);
}
template <class F>
void slot_write(BYTE idx, F f) {
  if (idx >= WEBSOCKET_CLIENTS) return;
  ClientLock lock;
  f(WebsocketCtrl[idx]);
}
}  // namespace

int websocket_getptr(BYTE idx) { return slot_read<int>(idx, [](WEBPORT& c) { return c.dbgh_getptr; }); }
void websocket_setptr(BYTE idx, int v) { slot_write(idx, [v](WEBPORT& c) { c.dbgh_getptr = v; }); }
int websocket_term_getptr(BYTE idx) { return slot_read<int>(idx, [](WEBPORT& c) { return c.term_getptr; }); }
void websocket_term_setptr(BYTE idx, int v) { slot_write(idx, [v](WEBPORT& c) { c.term_getptr = v; }); }
int websocket_term2_getptr(BYTE idx) { return slot_read<int>(idx, [](WEBPORT& c) { return c.term2_getptr; }); }
void websocket_term2_setptr(BYTE idx, int v) { slot_write(idx, [v](WEBPORT& c) { c.term2_getptr = v; }); }
void websocket_dbgh_setstatus(BYTE idx, BOOL v) { slot_write(idx, [v](WEBPORT& c) { c.dbgh_enable = v; }); }
BOOL websocket_dbgh_status(BYTE idx) { return slot_read<BOOL>(idx, [](WEBPORT& c) { return c.dbgh_enable; }); }
// The published count follows the flag at once: a report pushed right after the answer
// that made a client live (the next change of its display, say) is pushed while the task
// has not yet run its next pass.
void websocket_live_enable(BYTE idx, BOOL v) {
  slot_write(idx, [v](WEBPORT& c) {
    const bool counted = c.socket != WEBSOCKET_FREE && c.live_enable;
    c.live_enable = v;
    const bool counts = c.socket != WEBSOCKET_FREE && c.live_enable;
    if (counts && !counted) ++WebsocketLiveClientCount;
    if (counted && !counts && WebsocketLiveClientCount > 0) --WebsocketLiveClientCount;
  });
}
void websocket_newtermpage() {
  ClientLock lock;
  for (WEBPORT& c : WebsocketCtrl) c.term_getptr = c.term2_getptr = 0;
}

BOOL websocket_online() {
  ClientLock lock;
  return websocket_taskno != WEBSOCKET_TASK_NONE && WebsocketClientCount > 0;
}
BOOL websocket_liveenable() {
  ClientLock lock;
  return websocket_taskno != WEBSOCKET_TASK_NONE && WebsocketLiveClientCount > 0;
}
WORD Websocket_event(BYTE, WORD) { return WSRS_IDLE; }
WORD Websocket_global_event_state(WORD event, WORD state) {
  WORD n = 0;
  for (BYTE idx = 0; idx < WEBSOCKET_CLIENTS; ++idx) {
    bool used;
    {
      ClientLock lock;
      used = WebsocketCtrl[idx].socket != WEBSOCKET_FREE;
    }
    if (used && Websocket_event(idx, event) == state) ++n;
  }
  return n;
}
void WebsocketPost() {
  const int fd = wake_fd.load(std::memory_order_acquire);
  if (fd < 0) return;
  const uint64_t one = 1;
  if (write(fd, &one, sizeof one) < 0) return;  // the count is full: the task is woken anyway
}
