// Multiviewer layout control: transfers on a port's sockets, the HTTP requests, the
// discovery of monitors and layouts, and the output of a device's selection.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/tmvctrl_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "tally/variable.h"

// Learns from the multiviewer which monitors and layouts exist and sends it the selected ones.
// Each call of tmvctrl_xmlupdate makes one step: START fetches the root document, LOCATE replaces
// one link by the document it names or, with none left, publishes what was found, and IDLE checks
// the connection from time to time and returns to START on a failure or a new time stamp.
// tmvctrl_message_output turns a device's text into a URI and uid found that way and POSTs it.
// Requests pass through tmvctrl_httpsend, answers through tmvctrl_httpreceive, which try the
// port's sockets in turn.
const TMVCTRL_TRANSFER tmvctrl_transfer_default = {
    .send = [](WORD handle, const BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      return _TCPIPSendBuffer(handle, buffer, size, timeout, FALSE, __FILE__, __LINE__);
    },
    .receive = [](WORD handle, BYTE* buffer, WORD* size, DWORD timeout) -> COMERR {
      return _TCPIPReceiveBuffer(handle, buffer, size, timeout, FALSE, __FILE__, __LINE__);
    },
};
TMVCTRL_TRANSFER tmvctrl_transfer = tmvctrl_transfer_default;

namespace tmvctrl {

// The transfer trace: "\nTMVCTRL[port] tag:" then each byte, printable ones as
// characters, the others as "<%02x>".
void print_message(WORD port, WORD socket, const char* str, const char* buffer, int length) {
  if (!tmvctrl_traced()) return;
  dbg_printf("\nTMVCTRL[%d] %s:", port, str);
  (void)socket;
  for (int i = 0; i < length; ++i) {
    // As a plain char, a byte of 0x80 or more could be negative and print with its sign extended;
    // unsigned, 0xE9 prints as "<e9>".
    const unsigned char b = static_cast<unsigned char>(buffer[i]);
    if (b >= 32 && b <= 127)
      dbg_printf_raw("%c", b);
    else
      dbg_printf_raw("<%02x>", b);
  }
}

}  // namespace tmvctrl

namespace {

constexpr const char* kTmvctrlRoot = "multiviewer";
constexpr size_t kTmvctrlRequestSize = 512;
constexpr size_t kTmvctrlValueMax = 120;  // a published value is shorter

std::mutex tmvctrl_xml_lock;
char tmvctrl_xml_text[TMVCTRL_XML_BUFFER_SIZE];

void tmvctrl_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void tmvctrl_trace(const char* format, ...) {
  if (!tmvctrl_traced()) return;
  char text[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  // The finished text goes through "%s", so a percent sign in a device's answer is not read as a
  // format again. Traces longer than 255 characters are cut.
  dbg_printf("%s", text);
}

// A socket's transfer failed: it goes offline and its LED dark at once.
void tmvctrl_socket_offline(TMVCTRL_CTRL& c, WORD port, UMD_SOCKET* s) {
  // The handle itself stays open here; only the flag and the LED change.
  s->offline = TRUE;
  if (s->comled_handle != 0xFFFF && s->comled_handle != COMLED_NO_HANDLE)
    _comled_update(s->comled_handle, 1, __FILE__, __LINE__);
  (void)c;
  tmvctrl_trace("\nTMVCTRL(%d): %u.%u.%u.%u offline (2) ", port, (s->ip_address >> 24) & 0xFF,
                (s->ip_address >> 16) & 0xFF, (s->ip_address >> 8) & 0xFF, s->ip_address & 0xFF);
}

void tmvctrl_socket_good(TMVCTRL_CTRL& c, UMD_SOCKET* s) {
  if (s->comled_handle != 0xFFFF && s->comled_handle != COMLED_NO_HANDLE)
    _comled_update(s->comled_handle, c.net.comled_timeout, __FILE__, __LINE__);
}

// A variable published: names past the store's 26 characters and values of 120
// characters or more are left out (they would land on another name or be cut).
void tmvctrl_publish(const char* name, const char* value) {
  if (strlen(name) > VAR_NAME_MAX) {
    tmvctrl_trace("\r\nTMVCTRL: name too long, not published: %s", name);
    return;
  }
  if (strlen(value) >= kTmvctrlValueMax) {
    tmvctrl_trace("\r\nTMVCTRL: value too long, not published: %s", name);
    return;
  }
  tmvctrl_trace("\r\n%s=%s ", name, value);
  glbvar_printf(name, "%s", value);
}

void tmvctrl_definemonitors(const char* port_name, const char* path, const char* uri, WORD n) {
  char name[TMVCTRL_LAYOUT_NAME];
  snprintf(name, sizeof name, "%s::MONITOR%d-PTH", port_name, n);
  // A monitor without a path element still gets its variable, with an empty value.
  tmvctrl_publish(name, path != nullptr ? path : "");
  snprintf(name, sizeof name, "%s::MONITOR%d-URI", port_name, n);
  tmvctrl_publish(name, uri);
}

void tmvctrl_definelayouts(WORD ctrl_port, const char* port_name, const char* layout, const char* uid, WORD n,
                           WORD nlayout) {
  tmvctrl_trace("\r\n%s::MONITOR%d:%s, %s", port_name, n, layout, uid);
  char name[TMVCTRL_LAYOUT_NAME];
  // snprintf cuts a long key at TMVCTRL_LAYOUT_NAME - 1 characters. tmvctrl_message_output cuts
  // its lookup key to the same length, so both still meet.
  snprintf(name, sizeof name, "%s::MONITOR%d:%s", port_name, n, layout);
  {
    // The table is read under the same lock when a device is sent, which may happen while a
    // discovery step fills it.
    TmvctrlPortLock lock(ctrl_port);
    tmvctrl_ctrl[ctrl_port].layouts[name] = std::string(uid, strnlen(uid, TMVCTRL_UID_SIZE - 1));
  }
  snprintf(name, sizeof name, "%s::MONITOR%d-LT%d", port_name, n, nlayout);
  tmvctrl_publish(name, layout);
}

// `text` serialised into the buffer (at most its size less one); the text's length.
size_t tmvctrl_serialise(ezxml_t xml, char* buf, size_t bufsize) {
  // ezxml_toxml returns an allocated string, so it is freed here after the copy. A document longer
  // than the buffer is cut to fit, and the buffer ends in a NUL in each case, also when there was
  // no text.
  char* text = ezxml_toxml(xml);
  size_t n = 0;
  if (text != nullptr) {
    n = strnlen(text, bufsize - 1);
    memcpy(buf, text, n);
    free(text);
  }
  buf[n] = '\0';
  return n;
}

// A parsed document, or null when it did not parse.
ezxml_t tmvctrl_parse(const char* buf, size_t length) {
  ezxml_t xml = ezxml_parse_buffer(buf, length);
  // ezxml reports a parse error through a tree that carries an error text. That tree has to be
  // freed too, and returning null leaves callers with one test to make.
  if (xml != nullptr && ezxml_error(xml)[0] != '\0') {
    ezxml_free(xml);
    xml = nullptr;
  }
  return xml;
}

// ezxml keeps attributes as a list of name, value, name, value, so entry 1 is the first
// attribute's value, whatever its name. The pointer leads into the tree and ends with it.
const char* tmvctrl_first_attr(ezxml_t xml) {
  if (xml == nullptr || xml->attr == nullptr || xml->attr[0] == nullptr) return nullptr;
  return xml->attr[1];
}

bool tmvctrl_present(const char* s) { return s != nullptr && s[0] != '\0'; }

// Handles one link per call and leaves the state at LOCATE until no link is found. A document with
// three links therefore takes three calls to complete and a fourth to read the monitors, provided
// the fetched documents bring no links of their own.
void tmvctrl_locate_step(TMV_MONITORS* tmv, char* buf, size_t bufsize, bool* entered_idle) {
  ezxml_t link = tmvctrl_find(tmv->xml, "link", "layouts");
  if (link != nullptr && link == tmv->xml) link = nullptr;  // a root named "link" names no sub-document
  if (link == nullptr) {
    tmvctrl_processmonitors(tmv);
    // Without a monitor there is nothing to watch in IDLE, so the next call starts over with the
    // root document.
    if (tmv->n > 0) {
      tmv->state = TVM_IDLE;
      tmv->connect_gtick = exec_timer_tick();
      tmv->connect_timer = static_cast<LONG>(multiviewer_ms(TMVCTRL_CHECK_PERIOD_MS));
      *entered_idle = true;
    } else {
      tmv->state = TVM_START;
    }
    // The tree can go only now: tmvctrl_processmonitors reads it, and copies what it needs into
    // variables and the layout table.
    tmvctrl_clear_ez(tmv);
    tmvctrl_trace("\r\n%d Monitors Located!", tmv->n);
    return;
  }
  tmv->link = link;
  const char* uri = tmvctrl_first_attr(link);
  if (uri == nullptr) {
    // A link without an address names nothing to fetch: it is dropped.
    ezxml_free(ezxml_cut(link));
    tmv->link = nullptr;
    return;
  }
  tmvctrl_trace("\n TMVCTRL : uri link:%s", uri);
  // A copy of its own, so the address does not depend on the tree or the buffer while the fetch
  // overwrites the buffer.
  const std::string address(uri);
  const WORD length = tmv_httpget_xml(tmv, address.c_str(), buf, bufsize);
  ezxml_t sub = nullptr;
  if (length == 0)
    tmvctrl_trace("\r\n link not found->%s", address.c_str());
  else
    sub = tmvctrl_parse(buf, length);
  // The link stays in the tree and the state stays LOCATE, so the next call asks for the same
  // address again.
  if (sub == nullptr) {
    tmvctrl_trace("\r\n xml link error!");
    return;
  }
  // The place for the sub-document is noted before the link is freed, since the link's parent
  // pointer goes with it.
  tmv->info = link->parent != nullptr ? link->parent : tmv->xml;
  ezxml_free(ezxml_cut(link));
  tmv->link = nullptr;
  tmv->info->off = 0;
  ezxml_insert(ezxml_cut(sub), tmv->info, 0);
  // The joined tree is written out as text and parsed again below, which gives one tree in place
  // of nodes from two documents. The text must be taken before the old tree is freed.
  tmvctrl_serialise(tmv->xml, buf, bufsize);
  ezxml_removeall(sub);
  ezxml_free(tmv->xml);
  tmv->xml = nullptr;
  tmv->info = nullptr;
  tmv->xml = ezxml_parse_buffer(buf, strlen(buf));
}

void tmvctrl_idle_step(TMV_MONITORS* tmv, char* buf, size_t bufsize) {
  const DWORD now = exec_timer_tick();
  if (tmv->connect_timer > 0) {
    // Subtracts the time since the last call: with 5000 left and 300 ticks passed, 4700 remain.
    // The unsigned difference stays right when the tick counter wraps.
    tmv->connect_timer -= static_cast<LONG>(now - tmv->connect_gtick);
    tmv->connect_gtick = now;
  }
  if (tmv->connect_timer >= 1) return;
  // Set again before the check, so a check that finds nothing new is followed by a full period of
  // waiting.
  tmv->connect_timer = static_cast<LONG>(multiviewer_ms(TMVCTRL_CHECK_PERIOD_MS));
  if (tmv_check_connection(tmv, buf, bufsize) != COMERR_OK) {
    tmv->state = TVM_START;
    return;
  }
  size_t start = 0;
  const WORD n = tmvctrl_get_timestamp(buf, &start);
  // An answer without a time stamp gives n = 0 and counts as unchanged. n is at most 19, which
  // leaves room for the NUL in stamp.
  if (n > 0 && strncmp(buf + start, tmv->time_stamp, n) != 0) {
    char stamp[20];
    memcpy(stamp, buf + start, n);
    stamp[n] = '\0';
    tmvctrl_trace("\r\nHTTP RX[%d]:GET response time_stamp=%s has changed!", tmv->ctrl_port, stamp);
    tmv->state = TVM_START;
  }
}

}  // namespace

char* tmvctrl_xml_buffer() { return tmvctrl_xml_text; }

// ---- Socket transfers ----

COMERR tmvctrl_send2(WORD port, WORD socket, const char* text, WORD length, DWORD timeout) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  std::lock_guard<std::recursive_mutex> tx(c.net.cs_tx);
  // Simulation reports success without looking at the socket, so it works with no connection at
  // all.
  if (tmvctrl_simulated()) {
    tmvctrl::print_message(port, socket, "TX!", text, length);
    return COMERR_OK;
  }
  UMD_SOCKET* s = umd_socket_get(&c.net, socket);
  if (s == nullptr || s->socket == UMD_NO_HANDLE) return TMVCTRL_ERR_NO_SOCKET;
  tmvctrl::print_message(port, socket, "TX", text, length);
  WORD sent = 0;
  // One call may take only part of the data: if 200 of 300 bytes go out, the next call starts at
  // byte 200 and offers the remaining 100.
  while (sent < length) {
    WORD size = static_cast<WORD>(length - sent);
    COMERR result = tmvctrl_transfer.send(s->socket, reinterpret_cast<const BYTE*>(text) + sent, &size, timeout);
    // Success with nothing sent is turned into an error; otherwise sent would not grow and the
    // loop would not end.
    if (result == COMERR_OK && size == 0) result = 27;
    if (result != COMERR_OK) {
      tmvctrl_trace("\nTMVCTRL(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, s->socket,
                    static_cast<unsigned long>(s->ip_address), static_cast<unsigned>(result));
      return result;
    }
    sent = static_cast<WORD>(sent + size);
  }
  return COMERR_OK;
}

// On entry *length is the size of text, on return the number of bytes read. One byte is kept for
// the NUL, so a buffer of 8192 takes at most 8191. Reading ends when the buffer is full, the time
// is used up, the task is being ended, or a call fails or brings nothing. Bytes received before
// that still count, and the result is TRUE if there are any.
BOOL tmvctrl_receive3(WORD port, WORD socket, char* text, WORD* length, DWORD timeout) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  std::lock_guard<std::recursive_mutex> tx(c.net.cs_tx);
  const WORD capacity = *length;
  *length = 0;
  if (capacity == 0) return FALSE;
  text[0] = '\0';
  if (tmvctrl_simulated()) return FALSE;
  UMD_SOCKET* s = umd_socket_get(&c.net, socket);
  if (s == nullptr || s->socket == UMD_NO_HANDLE) return FALSE;
  // The answer is read for `timeout` in all, not for `timeout` after each piece: a
  // device that keeps sending (noise, an answer that never ends) would otherwise hold
  // the port lock for good, and with it a removal on the configuration task. A task
  // being ended stops reading at once.
  WORD got = 0;
  const DWORD start = exec_timer_tick();
  while (got < capacity - 1) {
    const DWORD spent = exec_timer_tick() - start;
    if (spent >= timeout || exec_own_task_delete_pending()) break;
    WORD size = static_cast<WORD>(capacity - 1 - got);
    const COMERR result =
        tmvctrl_transfer.receive(s->socket, reinterpret_cast<BYTE*>(text) + got, &size, timeout - spent);
    if (result != COMERR_OK || size == 0) break;
    // The reported size is limited to the room that was offered, so got cannot pass the place of
    // the NUL.
    got = static_cast<WORD>(got + std::min<WORD>(size, static_cast<WORD>(capacity - 1 - got)));
  }
  text[got] = '\0';
  *length = got;
  if (got > 0) tmvctrl::print_message(port, socket, "RX", text, got);
  return got > 0 ? TRUE : FALSE;
}

COMERR tmvctrl_httpsend(WORD port, const char* text, WORD length, DWORD timeout) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  TmvctrlPortLock lock(port);
  // The result when no socket has a device in use. After failures it is the last socket's error.
  COMERR result = TMVCTRL_ERR_NO_SOCKET;
  for (size_t i = 0; i < c.net.sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
    // A socket whose devices all moved away waits for the restart to drop it.
    if (s == nullptr || s->usage <= 0) continue;
    if (s->socket == UMD_NO_HANDLE && !tmvctrl_simulated()) {
      tmvctrl_trace("\nTMVCTRL(%d) NULL socket (1) ", port);
      return COMERR_OK;
    }
    result = tmvctrl_send2(port, static_cast<WORD>(i), text, length, timeout);
    if (result == COMERR_OK) {
      tmvctrl_socket_good(c, s);
      return result;
    }
    // The next socket is tried with the whole text from its beginning.
    tmvctrl_socket_offline(c, port, s);
  }
  return result;
}

COMERR tmvctrl_httpreceive(WORD port, char* text, WORD* length, DWORD timeout) {
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  TmvctrlPortLock lock(port);
  // Saved before *length is cleared, because each socket tried below is offered the full buffer
  // again.
  const WORD capacity = *length;
  *length = 0;
  if (capacity > 0) text[0] = '\0';
  COMERR result = TMVCTRL_ERR_NO_SOCKET;
  for (size_t i = 0; i < c.net.sockets.size(); ++i) {
    UMD_SOCKET* s = umd_socket_get(&c.net, static_cast<WORD>(i));
    // A socket whose devices all moved away waits for the restart to drop it.
    if (s == nullptr || s->usage <= 0) continue;
    if (s->socket == UMD_NO_HANDLE) {
      tmvctrl_trace("\nTMVCTRL(%d) NULL socket (1) ", port);
      return COMERR_OK;
    }
    // tmvctrl_receive3 overwrites its length argument, so every attempt gets a fresh copy of the
    // capacity.
    WORD n = capacity;
    if (tmvctrl_receive3(port, static_cast<WORD>(i), text, &n, timeout)) {
      *length = n;
      tmvctrl_socket_good(c, s);
      return COMERR_OK;
    }
    result = TMVCTRL_ERR_NOTHING;
    tmvctrl_socket_offline(c, port, s);
  }
  return result;
}

// ---- HTTP requests ----

WORD tmvctrl_gethttprespond(const char* buffer, int* code, char* text, size_t text_size) {
  if (strncmp(buffer, "HTTP/", 5) != 0) return 0;
  const char* space = strchr(buffer, ' ');
  const size_t n = space != nullptr ? static_cast<size_t>(space - buffer) : strnlen(buffer, text_size - 1);
  const size_t kept = std::min(n, text_size - 1);
  memcpy(text, buffer, kept);
  text[kept] = '\0';
  *code = space != nullptr ? atoi(space + 1) : 0;
  return 1;
}

namespace {

// A GET of `uri` and its answer into `buf`: the transfer's result (26 for nothing
// received); *code the answer's status, 200 when it has no status line.
COMERR tmvctrl_get_exchange(TMV_MONITORS* tmv, const char* uri, char* buf, size_t bufsize, int* code) {
  buf[0] = '\0';
  *code = 200;
  char request[kTmvctrlRequestSize];
  const int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\n\r\n", uri);
  COMERR result = TMVCTRL_ERR_POST_SIZE;
  // A URI too long for the request buffer is not sent cut; the size error set above is returned
  // instead.
  if (n > 0 && static_cast<size_t>(n) < sizeof request)
    result = tmvctrl_httpsend(tmv->ctrl_port, request, static_cast<WORD>(n), 100);
  // The length is a WORD, so a larger buffer is offered only up to 0xFFFF bytes.
  WORD length = static_cast<WORD>(std::min<size_t>(bufsize, 0xFFFF));
  if (result == COMERR_OK) {
    result = tmvctrl_httpreceive(tmv->ctrl_port, buf, &length, 1000);
    // tmvctrl_httpreceive can also return COMERR_OK with length 0, when it meets a socket without
    // a handle. Turned into an error here, so callers get no empty answer marked as good.
    if (result == COMERR_OK && length == 0) result = TMVCTRL_ERR_NOTHING;
  }
  if (result != COMERR_OK) {
    tmvctrl_trace("\r\nHTTP TX[%d]: GET Failed!", tmv->ctrl_port);
    return result;
  }
  char version[32];
  if (tmvctrl_gethttprespond(buf, code, version, sizeof version))
    tmvctrl_trace("\r\nHTTP RX[%d]:GET response code=%d %s", tmv->ctrl_port, *code, version);
  return COMERR_OK;
}

}  // namespace

// 0 stands for a failed transfer and for a status other than 200 alike. Otherwise buf holds the
// answer as received, with any status line and headers still in front, and the length runs to the
// first NUL.
WORD tmv_httpget_xml(TMV_MONITORS* tmv, const char* uri, char* buf, size_t bufsize) {
  int code = 0;
  if (tmvctrl_get_exchange(tmv, uri, buf, bufsize, &code) != COMERR_OK || code != 200) return 0;
  tmvctrl_trace("\r\nHTTP RX[%d]:GET response len=%d bytes.", tmv->ctrl_port, static_cast<int>(strlen(buf)));
  return static_cast<WORD>(strlen(buf));
}

// Fetches the root document like the START step, but tells a transfer error from a bad status. The
// answer stays in buf, where tmvctrl_idle_step looks for the time stamp.
COMERR tmv_check_connection(TMV_MONITORS* tmv, char* buf, size_t bufsize) {
  char uri[64];
  snprintf(uri, sizeof uri, "http://%s/%s", tmv->ip, kTmvctrlRoot);
  int code = 0;
  const COMERR result = tmvctrl_get_exchange(tmv, uri, buf, bufsize, &code);
  if (result != COMERR_OK) return result;
  return code == 200 ? COMERR_OK : TMVCTRL_ERR_STATUS;
}

COMERR tmv_httppost(WORD ctrl_port, const char* uri, const char* uid, char* buf, size_t bufsize) {
  char body[80];
  // "ActiveLayout=" has 13 characters and the uid is cut at 63, so the body is at most 76 long and
  // fits. body_length is therefore the true length and can be sent as Content-Length.
  const int body_length = snprintf(body, sizeof body, "ActiveLayout=%.63s", uid);
  tmvctrl_trace("\r\nTMVCTRL[%d]: POST %s (len=%d)", ctrl_port, uri, body_length);
  const int n = snprintf(buf, bufsize, "POST %s HTTP/1.1\r\nContent-Length: %d\r\nContent-Type: application/xml\r\n\r\n%s",
                         uri, body_length, body);
  // snprintf returns the length the whole text would have had, so a value of bufsize or more means
  // it was cut. A cut POST would announce more bytes than it carries and is not sent.
  if (n < 0 || static_cast<size_t>(n) >= bufsize) {
    tmvctrl_trace("\r\nHTTP TX[%d]: POST Buffer error!", ctrl_port);
    return TMVCTRL_ERR_POST_SIZE;
  }
  const COMERR result = tmvctrl_httpsend(ctrl_port, buf, static_cast<WORD>(n), 100);
  if (result == COMERR_OK) {
    // The check follows the POST: its answer still waits on the connection and is
    // what the check's receive reads first.
    TMV_MONITORS& tmv = tmvctrl_ctrl[ctrl_port].monitors;
    tmv.connect_timer = static_cast<LONG>(multiviewer_ms(TMVCTRL_POST_CHECK_MS));
    tmv.connect_gtick = exec_timer_tick();
  } else {
    tmvctrl_trace("\r\nHTTP TX[%d]: POST Failed!", ctrl_port);
  }
  return result;
}

// For "<time_stamp>abc</time_stamp>" start becomes 12 and the result is 3. The result is limited
// to 19, so a stamp and its NUL fit in 20 bytes. With either tag absent the result is 0 and start
// is not written.
WORD tmvctrl_get_timestamp(const char* buffer, size_t* start) {
  const char* open = strstr(buffer, "<time_stamp>");
  if (open == nullptr) return 0;
  const char* text = open + strlen("<time_stamp>");
  const char* close = strstr(text, "</time_stamp>");
  if (close == nullptr) return 0;
  *start = static_cast<size_t>(text - buffer);
  return static_cast<WORD>(std::min<ptrdiff_t>(close - text, 19));
}

// ---- Discovery ----

void tmvctrl_clear_ez(TMV_MONITORS* tmv) {
  if (tmv->xml != nullptr) ezxml_free(tmv->xml);
  tmv->xml = nullptr;
  // Both point into the tree just freed, so they must not outlive it.
  tmv->info = nullptr;
  tmv->link = nullptr;
}

// Puts the discovery back to its beginning. The port's layout table is left alone, so layouts
// found earlier can still be looked up while a new discovery runs.
void tmvctrl_xmlinit(TMV_MONITORS* tmv) {
  tmvctrl_clear_ez(tmv);
  tmv->state = TVM_START;
  tmv->n = 0;
}

// Each pass takes the first "layouts" element still in the tree, reads one monitor from it and
// cuts it out, so the next search finds the following one. The pass limit is the monitor count,
// and the tree is used up by the work, so this can run only once per document.
void tmvctrl_processmonitors(TMV_MONITORS* tmv) {
  tmv->n = 0;
  while (tmv->n < TMVCTRL_MAX_MONITORS) {
    ezxml_t layouts = tmvctrl_find(tmv->xml, "layouts", nullptr);
    if (layouts == nullptr) break;
    std::string uri;
    const char* uid = nullptr;
    const char* name = nullptr;
    WORD count = 0;
    ezxml_t path = tmvctrl_find(layouts, "path", nullptr);
    const char* path_text = path != nullptr ? path->txt : nullptr;
    for (ezxml_t info = tmvctrl_find(path, "info", nullptr); info != nullptr; info = info->next) {
      if (ezxml_t u = tmvctrl_find(info, "uid", nullptr); u != nullptr) uid = u->txt;
      if (ezxml_t l = tmvctrl_find(info, "link", nullptr); l != nullptr) {
        name = l->txt;
        if (uri.empty()) {
          const char* a = tmvctrl_first_attr(l);
          uri = a != nullptr ? a : "";
          // The monitor's URI is the part of a layout's address in front of "/layout/":
          // "/m1/layout/7" gives "/m1". An address without that part is kept whole.
          const size_t cut = uri.find("/layout/");
          if (cut != std::string::npos) uri.erase(cut);
          if (!uri.empty() && tmvctrl_present(uid) && tmvctrl_present(name)) {
            ++tmv->n;
            tmvctrl_definemonitors(tmv->port_name, path_text, uri.c_str(), tmv->n);
          }
        }
      }
      // The entry that defined the monitor above comes through here as well, so it becomes layout
      // 1 and the following ones count up from there.
      if (!uri.empty() && tmvctrl_present(uid) && tmvctrl_present(name) && tmv->n > 0) {
        ++count;
        tmvctrl_definelayouts(tmv->ctrl_port, tmv->port_name, name, uid, tmv->n, count);
      }
    }
    if (layouts == tmv->xml) break;  // the whole document: freed with the tree
    ezxml_free(ezxml_cut(layouts));
  }
}

bool tmvctrl_xmlupdate(TMV_MONITORS* tmv, char* buf, size_t bufsize) {
  // Held during the whole step, network exchange included, because buf may be the buffer shared by
  // all ports. Another port's step waits until this one is done.
  std::lock_guard<std::mutex> xml_lock(tmvctrl_xml_lock);
  // Becomes true only in the LOCATE step that found monitors, so the caller learns once per
  // discovery that the layouts are ready.
  bool entered_idle = false;
  switch (tmv->state) {
    case TVM_START: {
      tmvctrl_xmlinit(tmv);
      char uri[64];
      snprintf(uri, sizeof uri, "http://%s/%s", tmv->ip, kTmvctrlRoot);
      const WORD length = tmv_httpget_xml(tmv, uri, buf, bufsize);
      ezxml_t xml = length > 0 ? tmvctrl_parse(buf, length) : nullptr;
      // No answer or no valid document: the state stays START and the next call fetches again.
      if (xml == nullptr) break;
      // Writing the parsed tree back leaves the XML alone in buf, without the answer's headers.
      // The time stamp and the final parse below both work on this text.
      tmvctrl_serialise(xml, buf, bufsize);
      ezxml_free(xml);
      size_t start = 0;
      // Without a stamp in the document the one from the last discovery is kept.
      if (const WORD n = tmvctrl_get_timestamp(buf, &start); n > 0) {
        memcpy(tmv->time_stamp, buf + start, n);
        tmv->time_stamp[n] = '\0';
        tmvctrl_trace("\r\nHTTP RX[%d]: NEW time_stamp=%s", tmv->ctrl_port, tmv->time_stamp);
      }
      tmv->xml = ezxml_parse_buffer(buf, strlen(buf));
      tmv->state = TVM_LOCATE;
      break;
    }
    case TVM_LOCATE:
      tmvctrl_locate_step(tmv, buf, bufsize, &entered_idle);
      break;
    case TVM_IDLE:
      tmvctrl_idle_step(tmv, buf, bufsize);
      break;
  }
  return entered_idle;
}

// ---- Output ----

COMERR tmvctrl_message_output(WORD port, SDVIDX index) {
  if (port >= TMVCTRL_PORTS) return COMERR_OK;
  // A device removed (or moved) after it was queued has nothing to send here.
  if (statdev_info_get(index, 4, nullptr) != TMVCTRL_MARKER || statdev_info_get(index, 5, nullptr) != port)
    return COMERR_OK;
  TMVCTRL_CTRL& c = tmvctrl_ctrl[port];
  char text[kTmvctrlRequestSize];
  {
    // The text is copied while the device is held, and the block ends before any network traffic.
    STATDEV_WRITE(w, index);
    if (w.sd == nullptr) return COMERR_OK;
    // On port "ROOM" the text "MONITOR2=Wide" becomes "ROOM::MONITOR2=Wide". From that come the
    // variable name "ROOM::MONITOR2-URI" and, with '=' turned into ':', the layout key
    // "ROOM::MONITOR2:Wide", the forms the discovery wrote.
    snprintf(text, sizeof text, "%s::%.299s", c.monitors.port_name, w.sd->text[1]);
  }
  char* equals = strchr(text, '=');
  // A text without '=' selects no layout, so a mark left from an earlier text is taken off too.
  if (equals == nullptr) {
    tmvctrl_unmark(port, index);
    return COMERR_OK;
  }
  // The monitor's URI variable: a name past the store's limit was never published.
  const std::string uri_name = std::string(text, static_cast<size_t>(equals - text)) + "-URI";
  if (uri_name.size() > VAR_NAME_MAX) {
    tmvctrl_trace("\r\nTMVCTRL[%d]: name too long: %s", port, uri_name.c_str());
    tmvctrl_unmark(port, index);
    return COMERR_OK;
  }
  *equals = ':';
  const std::string layout_name(text, strnlen(text, TMVCTRL_LAYOUT_NAME - 1));
  std::string uid;
  {
    // The uid is copied out under the lock, so a discovery that replaces the entry meanwhile does
    // not disturb the POST.
    TmvctrlPortLock lock(port);
    const auto it = c.layouts.find(layout_name);
    if (it != c.layouts.end()) uid = it->second;
  }
  char uri[kTmvctrlRequestSize] = "";
  if (uid.empty() || get_variable(0, 2, uri_name.c_str(), uri, sizeof uri) == 0 || uri[0] == '\0') {
    // Not known yet: sent once the discovery has found it.
    tmvctrl_mark(port, index);
    return COMERR_OK;
  }
  // A buffer of its own instead of the shared XML buffer, so sending does not have to wait for a
  // discovery step of another port.
  char buf[kTmvctrlRequestSize];
  const COMERR result = tmv_httppost(port, uri, uid.c_str(), buf, sizeof buf);
  // After a failed POST an existing mark stays, but none is added here; the caller gets the error.
  if (result == COMERR_OK) tmvctrl_unmark(port, index);
  return result;
}
