// Console screens and keyboard of the web console.
#include "web/wapi_dbgh.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/keyboard.h"
#include "platform/strutil.h"
#include "web/wapi_access.h"
#include "web/wapi_console.h"
#include "web/wapi_user.h"
#include "web/websocket.h"

namespace {

constexpr char ESC = 0x1B;
constexpr char WAPI_DBGH_ETX = 0x03;
constexpr size_t kChunkMin = 512;
constexpr size_t kChunkMax = 1008;
// The longest piece of one log line in one "A" message: a longer line goes out in
// pieces of this size, so that the live log never stops at it.
constexpr size_t kLinePiece = 900;

std::mutex cs_dbgh;
char dbgh_buffer[WAPI_DBGH_SIZE];
int dbgh_put = 0, dbgh_put2 = 0, dbgh_len = 0, dbgh_len2 = 0;
BOOL dbgh_recording = TRUE;
char term_buffer[WAPI_TERM_SIZE];
int term_put = 0;
char term2_buffer[WAPI_TERM_SIZE];
int term2_put = 0, term2_put2 = 0;
char lastcommand[4];
int lastcommand_at = 0;

int webterm_keyboard_buffer[WEBTERM_RING];
std::atomic<int> webterm_keyboard_put{0}, webterm_keyboard_get{0};

// A page section's header: "WE", NUL, "00", NUL, "HT", user, NUL, "QMXDBGH", NUL, letter.
// The user is the session's (an account name); it is bounded all the same, so that no
// name makes a section that the room left for its text (section_room) does not hold.
std::string wapi_dbgh_header(const char* user, char letter) {
  std::string h("WE\0" "00\0" "HT", 8);
  h.append(user, strnlen(user, WAPI_ACCOUNT_NAME_MAX));
  h += '\0';
  h += "QMXDBGH";
  h += '\0';
  h += letter;
  return h;
}

void send(BYTE idx, const std::string& m, BOOL immediate) {
  wapi_send(idx, m.data(), static_cast<WORD>(m.size()), immediate);
}
void send_section(BYTE idx, const char* user, char letter, const std::string& text, BOOL immediate) {
  send(idx, wapi_dbgh_header(user, letter) + text + '\0' + WAPI_DBGH_ETX, immediate);
}

// The most text a section of this user holds after `before` bytes of its own, so that
// the section with its NUL and ETX fits one frame; never more than kChunkMax.
size_t section_room(const char* user, size_t before) {
  const size_t around = wapi_dbgh_header(user, 'S').size() + before + 2;
  const size_t room = around < WAPI_REPLY_MAX ? WAPI_REPLY_MAX - around : 0;
  return room < kChunkMax ? room : kChunkMax;
}

// One chunk of a recording from `at` towards `end` (positions modulo `size`): from the
// next newline, at least kChunkMin bytes and up to a newline, at most `most` (a line
// longer than that is cut there; the next chunk starts at the next newline). FALSE when
// no newline remains, or no room; `at` then stays.
bool chunk(const char* ring, int size, int& at, int end, std::string& out, size_t most = kChunkMax) {
  if (most == 0) return false;
  int p = at;
  while (p != end && ring[p] != '\n') p = (p + 1) % size;
  if (p == end) return false;
  out.clear();
  while (p != end && out.size() < most) {
    if (out.size() >= kChunkMin && ring[p] == '\n') break;
    out += ring[p];
    p = (p + 1) % size;
  }
  at = p;
  return true;
}

}  // namespace

// ---- Recording ----

void wapi_dbgh_init() {
  std::lock_guard<std::mutex> lock(cs_dbgh);
  dbgh_put = dbgh_put2 = dbgh_len = dbgh_len2 = 0;
  term_put = term2_put = term2_put2 = 0;
  dbgh_recording = TRUE;
  lastcommand_at = 0;
  memset(lastcommand, 0, sizeof lastcommand);
  webterm_init();
}

void wapi_debug_buffer_put(int c, WORD type) {
  char ch = (c & 0xFF) >= 0x80 ? '.' : static_cast<char>(c);
  bool new_page = false;
  {
    std::lock_guard<std::mutex> lock(cs_dbgh);
    if (ch == ESC) lastcommand_at = 0;
    lastcommand[lastcommand_at++] = ch;
    bool store = true;
    if (lastcommand_at == 4) {
      lastcommand_at = 0;
      if (lastcommand[1] == '[' && lastcommand[2] == '2' && lastcommand[3] == 'J') {
        store = false;
        if (type == 0) {
          dbgh_recording = TRUE;
        } else {
          dbgh_recording = FALSE;
          term2_put = term2_put2 = 0;
          term_buffer[0] = '\n';
          memcpy(term_buffer + 1, lastcommand, 4);
          term_put = 5;
          memset(lastcommand, 0, sizeof lastcommand);
          new_page = true;
        }
      }
    }
    if (store && type != 0) {
      if (term_put == 0) {
        // No page yet.
      } else if (term_put < WAPI_TERM_SIZE - 1) {
        term_buffer[term_put++] = ch;
        term2_put = term2_put2 = 0;
      } else {
        term2_buffer[term2_put] = ch;
        term2_put = (term2_put + 1) % WAPI_TERM_SIZE;
        if (ch == '\n') term2_put2 = term2_put;
      }
    } else if (store && dbgh_recording) {
      dbgh_buffer[dbgh_put] = ch;
      dbgh_put = (dbgh_put + 1) % WAPI_DBGH_SIZE;
      if (dbgh_len < WAPI_DBGH_SIZE) ++dbgh_len;
      if (ch == '\n') {
        dbgh_put2 = dbgh_put;
        dbgh_len2 = dbgh_len;
      }
    }
  }
  if (new_page) websocket_newtermpage();
}

WAPI_DBGH_STATE wapi_dbgh_state() {
  std::lock_guard<std::mutex> lock(cs_dbgh);
  return {dbgh_put, dbgh_put2, dbgh_len, dbgh_len2, term_put, term2_put, term2_put2, dbgh_recording};
}

// ---- Web keyboard ----

void webterm_init() { webterm_keyboard_put = webterm_keyboard_get = 0; }
int webterm_kbhit() { return webterm_keyboard_put != webterm_keyboard_get ? 1 : 0; }
int webterm_getch() {
  const int get = webterm_keyboard_get;
  if (get == webterm_keyboard_put) return 0;
  const int key = webterm_keyboard_buffer[get];
  webterm_keyboard_get = (get + 1) % WEBTERM_RING;
  return key;
}

namespace {

bool webterm_put(int key) {
  const int put = webterm_keyboard_put;
  if ((put + 1) % WEBTERM_RING == webterm_keyboard_get) return false;
  webterm_keyboard_buffer[put] = key;
  webterm_keyboard_put = (put + 1) % WEBTERM_RING;
  return true;
}

// The value of n hex digits at text; -1 when one is not a hex digit.
int wapi_dbgh_hex_value(const char* text, int n) {
  DWORD value = 0;
  return ascii_hex_to_long2(text, n, &value) ? static_cast<int>(value) : -1;
}

}  // namespace

BOOL wapi_debug_usercontrol_return(BYTE web_socket_index, const char*, const char*, const char* Code,
                                   const char* Param, BOOL immediate) {
  const size_t plen = Param ? strlen(Param) : 0;
  if (strcmp(Code, "04") == 0) {
    // Only the keys the parameter holds; none without a parameter.
    const int n = plen > 0 ? wapi_dbgh_hex_value(Param, 1) : -1;
    int queued = 0;
    bool full = false;
    for (int k = 0; n > 0 && k < n && 1 + 2 * static_cast<size_t>(k) + 2 <= plen; ++k) {
      const int key = wapi_dbgh_hex_value(Param + 1 + 2 * k, 2);
      if (key < 0) break;
      if (!webterm_put(key)) {
        full = true;
        break;
      }
      ++queued;
    }
    if (!full && queued > 0) kbd_hdlr3(nullptr, 0);
    return TRUE;
  }
  if (strcmp(Code, "05") == 0 && plen > 0) {
    const int on = wapi_dbgh_hex_value(Param, 1);
    websocket_dbgh_setstatus(web_socket_index, on > 0 ? TRUE : FALSE);
  }
  if (!wapi_tx_fnc) return FALSE;
  std::string reply("WE\0" "00\0" "DBS\0", 10);
  reply.append(Code, 2);
  reply.append(Param ? Param : "", plen > 63 ? 63 : plen);
  reply += WAPI_DBGH_ETX;
  send(web_socket_index, reply, immediate);
  return TRUE;
}

// ---- The debug screen ----

BOOL wapi_qmxdbgh_return(BYTE web_socket_index, const char*, const char* UserName, const char*, BOOL immediate) {
  if (!wapi_tx_fnc) return FALSE;
  websocket_dbgh_setstatus(web_socket_index, TRUE);
  send_section(web_socket_index, UserName, 'T',
               "{ \"background\":\"black\",\"color\":\"white\",\"font\":\"normal 73% Courier\",\"textAlign\":\"left\" }",
               immediate);
  int end, at;
  {
    std::lock_guard<std::mutex> lock(cs_dbgh);
    end = dbgh_put2;
    at = dbgh_len2 >= WAPI_DBGH_SIZE ? (end + 1) % WAPI_DBGH_SIZE : 0;
  }
  const std::string title =
      "<center style=\"background:#373746;color:orange;font:normal bold 73% Courier;\"><pre>QMX Diagnostic Log</pre>"
      "</center>";
  bool first = true;
  std::string text;
  while (at != end &&
         chunk(dbgh_buffer, WAPI_DBGH_SIZE, at, end, text, section_room(UserName, first ? title.size() : 0))) {
    send_section(web_socket_index, UserName, first ? 'S' : 'C', first ? title + text : text, immediate);
    first = false;
  }
  websocket_setptr(web_socket_index, at);
  return TRUE;
}

BOOL wapi_qmxdbgh_send(BYTE web_socket_index) {
  int at = websocket_getptr(web_socket_index);
  int end;
  {
    std::lock_guard<std::mutex> lock(cs_dbgh);
    end = dbgh_put;
  }
  if (at < 0 || !wapi_tx_fnc) return FALSE;
  std::string frame;
  const std::string head = wapi_dbgh_header("", 'A');
  int lines = 0;
  while (at != end) {
    int p = at;
    if (dbgh_buffer[p] == '\n') p = (p + 1) % WAPI_DBGH_SIZE;
    std::string line;
    while (p != end && dbgh_buffer[p] != '\n' && line.size() < kLinePiece) {
      line += dbgh_buffer[p];
      p = (p + 1) % WAPI_DBGH_SIZE;
    }
    // A line is sent once complete, or in pieces once it is longer than one piece.
    const bool complete = p != end && dbgh_buffer[p] == '\n';
    if (!complete && line.size() < kLinePiece) break;
    const std::string message = head + line + '\0' + WAPI_DBGH_ETX;
    if (frame.size() + message.size() + 2 > kChunkMax) break;
    frame += message;
    ++lines;
    at = p;
  }
  if (lines == 0) return FALSE;
  frame += '\0';
  frame += WAPI_DBGH_ETX;
  send(web_socket_index, frame, FALSE);
  websocket_setptr(web_socket_index, at);
  return TRUE;
}

BOOL wapi_term_send(BYTE web_socket_index) {
  if (!wapi_tx_fnc) return TRUE;
  int end;
  {
    std::lock_guard<std::mutex> lock(cs_dbgh);
    end = term_put;
  }
  int at = websocket_term_getptr(web_socket_index);
  if (end > WAPI_TERM_SIZE - 2 && at >= end) return FALSE;
  std::string text;
  while (at < end && chunk(term_buffer, WAPI_TERM_SIZE, at, end, text, section_room("", 0))) {
    send_section(web_socket_index, "", 'i', text, FALSE);
    websocket_term_setptr(web_socket_index, at);
  }
  return TRUE;
}

BOOL wapi_term2_send(BYTE web_socket_index) {
  int end;
  {
    std::lock_guard<std::mutex> lock(cs_dbgh);
    end = term2_put2;
  }
  const int start = websocket_term2_getptr(web_socket_index);
  if (!wapi_tx_fnc || start == end) return FALSE;
  std::string text;
  int at = start;
  while (at != end && text.size() <= kChunkMin) {
    int p = at;
    while (p != end && term2_buffer[p] != ESC) p = (p + 1) % WAPI_TERM_SIZE;
    if (p == end) {
      at = end;
      break;
    }
    std::string segment;
    while (p != end && term2_buffer[p] != '\n') {
      segment += term2_buffer[p];
      p = (p + 1) % WAPI_TERM_SIZE;
    }
    if (text.size() + segment.size() > kChunkMax - 64) break;
    text += segment;
    at = p;
  }
  // A new page meanwhile has set the client back: its position stays.
  if (websocket_term2_getptr(web_socket_index) == start) websocket_term2_setptr(web_socket_index, at);
  if (text.empty()) return FALSE;
  send_section(web_socket_index, "", 'I', text, FALSE);
  return TRUE;
}
