// Kaleido-K2 / Alto wire protocol: message terminators, the sender, the receiver with
// its framer, the messages to a node and the small text routines.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/tcpip/comtcpip.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Index into debug_flag. A nonzero entry turns on the byte traces here and the extra address lines
// of the receiver.
constexpr int kKldk2wireFlagTrace = 19;
// Once one whole message is in, the receiver waits only this long for the next, so messages sent
// back to back are gathered without holding the caller for its full timeout.
constexpr WORD kKldk2wireNextWaitMs = 20;
// The last select slot is never counted in put, so select[put] stays a valid place for the message
// still being built.
constexpr WORD kKldk2wireCounted = KLDK2_RX_MESSAGES - 1;

struct Kldk2wireTerm {
  const char* name;
  const char* term;
};
// Row 0 doubles as the default for a node with no terminator of its own. The names are the values
// a node's variable may hold, compared without regard to case.
const Kldk2wireTerm kldAlto_msg_term_table[7] = {
    {"kx", "\r"}, {"alto", "\r"}, {"solo", "\r\n"}, {"cr", "\r"}, {"lf", "\n"}, {"lfcr", "\n\r"}, {"crlf", "\r\n"},
};

bool kldk2wire_traced() { return debug_flag[kKldk2wireFlagTrace] != FALSE; }

// A trace of bytes with a label, control characters shown as <xx>.
void kldk2wire_trace(const char* label, const BYTE* data, size_t length) {
  if (!kldk2wire_traced()) return;
  std::string line;
  // The limit is tested before each byte is added, so a line can end slightly past it: 159
  // characters plus "<0d>" gives 163.
  for (size_t i = 0; i < length && line.size() < 160; ++i) {
    const BYTE b = data[i];
    if (b >= 0x20 && b < 0x7F) {
      line += static_cast<char>(b);
    } else {
      char hex[8];
      snprintf(hex, sizeof hex, "<%02x>", b);
      line += hex;
    }
  }
  dbg_printf("\n%s%s ", label, line.c_str());
}

DWORD kldk2wire_ip(WORD srvnode) { return srvnode < KLDK2_NODES ? kldk2_servicenode[srvnode].ipaddress : 0; }

// Bounded formatting: the length written (the buffer's room at most).
WORD kldk2wire_length(int written, WORD size) {
  // snprintf returns the length the full text would have had, not what was stored. With size 64, a
  // result of 80 becomes 63 and a result of 40 stays 40; an error counts as nothing written.
  if (size == 0 || written < 0) return 0;
  return static_cast<WORD>(static_cast<unsigned>(written) >= size ? size - 1u : static_cast<unsigned>(written));
}

// An attribute value built from a text: escaped, bounded by the message's size.
std::string kldk2wire_attr(const char* text, WORD size) {
  // The string serves as scratch space of the message's size. Whatever is escaped can't be longer
  // than the message it goes into, and the resize then drops the unused zeros.
  std::string out(size, '\0');
  kldk2_attr_escape(out.data(), out.size(), text);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

// ---- Terminators ----

const char* kdlk2_msg_term(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return kldAlto_msg_term_table[0].term;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // kdlk2_msg_term_check may replace the pointer at the same time. The result stays valid after
  // the unlock because it points into the static table, not into the node.
  std::lock_guard<std::mutex> g(node.cs_msg_term);
  return node.msg_term != nullptr ? node.msg_term : kldAlto_msg_term_table[0].term;
}

// Looks up the node's terminator by name. A missing variable or an unknown value leaves the
// present terminator in place.
void kdlk2_msg_term_check(WORD srvnode) {
  if (srvnode >= KLDK2_NODES) return;
  KLDSERVICENODE& node = kldk2_servicenode[srvnode];
  // The variable's name is cut to 25 characters.
  std::string name = std::string("KxMsgTerm_") + node.name;
  // The min keeps resize from padding a short name with zeros. The prefix takes 10 characters, so
  // 15 of the node's name count, and nodes that agree in those share one variable.
  name.resize(std::min<size_t>(name.size(), 25));
  char value[VAR_VALUE_MAX];
  if (get_variable(0, 2, name.c_str(), value, sizeof value) == 0) return;
  for (const Kldk2wireTerm& row : kldAlto_msg_term_table) {
    if (strcasecmp(value, row.name) != 0) continue;
    std::lock_guard<std::mutex> g(node.cs_msg_term);
    node.msg_term = row.term;
    return;
  }
}

// ---- Sender ----

COMERR _kldk2net_send_message(WORD srvnode, WORD socket, const char* message, WORD message_length, WORD timeout) {
  // This path returns 0 like a full send, so a zero result tells the caller that no send error
  // occurred, not that the bytes went out.
  if (socket == 0xFFFF) {
    kldk2_report(RPT_SOFTWARE, "tx with null socket", __LINE__);
    return 0;
  }
  kldk2wire_trace("TX ", reinterpret_cast<const BYTE*>(message), message_length);
  WORD sent = 0;
  // size goes in as the bytes still to send and comes back as the bytes taken. For 300 bytes of
  // which 200 are taken first, the second pass offers the last 100.
  while (sent < message_length) {
    WORD size = static_cast<WORD>(message_length - sent);
    const COMERR e = kldk2_seams.send(socket, reinterpret_cast<const BYTE*>(message) + sent, &size, timeout);
    if (e != 0) {
      dbg_printf("\nKLDK2(%x): txerr 0x%x ", srvnode, static_cast<unsigned>(e));
      return e;
    }
    // Without this exit a send that succeeds but takes nothing would loop forever. The default
    // send does just that when TCP/IP is not installed.
    if (size == 0) break;
    sent = static_cast<WORD>(sent + size);
  }
  return 0;
}

COMERR kldk2_send_message(WORD srvnode, const char* message, WORD message_length, WORD timeout) {
  // A node without an address is skipped quietly and counts as success.
  if (srvnode >= KLDK2_NODES || kldk2_servicenode[srvnode].ipaddress == 0) return 0;
  return _kldk2net_send_message(srvnode, kldk2_servicenode[srvnode].socket, message, message_length, timeout);
}

// ---- Framer and receiver ----

BOOL xml_parse(char c, XMLPARSE* p, BOOL reset) {
  // Feeds one character and tells whether the text since the last reset is a complete, balanced
  // piece. For <a>x</a> the count goes to 1 at the first '>' and back to 0 at the last, where the
  // result turns TRUE.
  if (reset) {
    p->tag_type = XMLT_NONE;
    p->inside_quote = FALSE;
    p->parse_error = FALSE;
    p->ptag_count = 0;
    p->previous_char = '\0';
  }
  if (c != '\0') {
    // Quotes toggle wherever they stand, and '<', '>' and '/' between them have no meaning, so a
    // '>' in an attribute value does not end the tag.
    if (c == '"') {
      p->inside_quote = !p->inside_quote;
    } else if (!p->inside_quote) {
      if (c == '<') {
        // An error stays set until the next reset, so a malformed message never becomes complete
        // by later characters.
        if (p->tag_type != XMLT_NONE) p->parse_error = TRUE;
        p->tag_type = XMLT_TAG;
      } else if (c == '>') {
        if (p->tag_type == XMLT_NONE) {
          p->parse_error = TRUE;
        } else if (p->tag_type == XMLT_TAG) {
          // A '/' just before '>' marks an element that closes itself. <a/> leaves the count as it
          // was and is complete at its '>'.
          if (p->previous_char != '/') ++p->ptag_count;
        } else if (p->previous_char == '/') {
          p->parse_error = TRUE;
        } else {
          --p->ptag_count;
        }
        p->tag_type = XMLT_NONE;
      } else if (c == '/' && p->previous_char == '<' && p->tag_type == XMLT_TAG) {
        p->tag_type = XMLT_PTAG;
      }
    }
    // Both "</" and "/>" are recognised by looking one character back, so this must follow the
    // tests above.
    p->previous_char = c;
    if (p->src != nullptr) ++p->src;
  }
  return p->tag_type == XMLT_NONE && p->ptag_count == 0 && !p->inside_quote && !p->parse_error;
}

// Collects messages until a wait runs out, then leaves put as their number and select[0] to
// select[put - 1] as their places in the store. Earlier contents of rx are given up at the start.
BOOL _kldk2_receiver(BOOL, WORD srvnode, WORD socket, KLDRXBUFCTL* rx, WORD timeout, int line) {
  rx->put = 0;
  rx->free = KLDK2_RX_STORE;
  rx->select[0].ptr = rx->buffer;
  rx->select[0].length = 0;
  rx->parse_ctrl = XMLPARSE{XMLT_NONE, FALSE, FALSE, 0, '\0', nullptr};
  bool received = false;
  bool done = false;
  DWORD wait = timeout;
  // In simulation the result is TRUE with put still 0, so a caller has to look at put before it
  // reads a message.
  if (kldk2_simulated()) return TRUE;
  BYTE read[KLDK2_RX_READ];
  WORD stored = 0;     // bytes written into the store
  WORD msg_start = 0;  // where the current message begins
  for (;;) {
    WORD size = sizeof read;
    // A timeout ends up here too and is the normal end of a burst. Whether the call succeeded is
    // decided after the loop.
    if (kldk2_seams.receive(socket, read, &size, wait) != 0) break;
    received = true;
    if (size > sizeof read) size = sizeof read;
    kldk2wire_trace("RX2", read, size);
    if (size == 0) break;
    if (size >= rx->free) {
      kldk2_report(RPT_SOFTWARE, "possible tcpip buffer overrun (2) ", line);
      kldk2wire_trace("OR2", read, size);
      return FALSE;
    }
    for (WORD i = 0; i < size; ++i) {
      // Checked for each byte, because stored also counts the zeros put between messages and the
      // bytes of earlier reads.
      if (stored >= KLDK2_RX_STORE) {
        kldk2_report(RPT_SOFTWARE, "possible tcpip buffer overrun (1) ", line);
        if (kldk2wire_traced()) dbg_printf("ip=%08x ", static_cast<unsigned>(kldk2wire_ip(srvnode)));
        kldk2wire_trace("OR1", read, size);
        return FALSE;
      }
      const BYTE b = read[i];
      // The parser starts anew at a message's first byte. If that byte is a line end the reset is
      // skipped, which does no harm, as a completed message leaves the parser at rest.
      const bool first = stored == msg_start;
      rx->buffer[stored++] = b;
      // Line ends are stored but kept from the parser. With no element open it would take a
      // terminator after a message for a complete message of its own.
      if (b == '\r' || b == '\n') continue;
      if (!xml_parse(static_cast<char>(b), &rx->parse_ctrl, first ? TRUE : FALSE)) continue;
      done = true;
      const WORD length = static_cast<WORD>(stored - msg_start);
      // kldk2_rx_message hands the text out as a C string, hence the zero. It is not part of
      // length, and the next message begins behind it.
      if (stored < KLDK2_RX_STORE) rx->buffer[stored++] = '\0';
      rx->select[rx->put].length = length;
      rx->free = static_cast<WORD>(KLDK2_RX_STORE - length);
      kldk2wire_trace("RX ", rx->select[rx->put].ptr, length);
      if (rx->put < kKldk2wireCounted) {
        ++rx->put;
        msg_start = stored;
        rx->select[rx->put].ptr = rx->buffer + stored;
        rx->select[rx->put].length = 0;
      } else {
        kldk2_report(RPT_SOFTWARE, "possible tcpip buffer overrun ", line);
        if (kldk2wire_traced()) dbg_printf("ip=%08x ", static_cast<unsigned>(kldk2wire_ip(srvnode)));
        kldk2wire_trace("OVR", read, size);
        return TRUE;
      }
    }
    // The caller's timeout applies until the first whole message, the short wait from then on.
    wait = done ? kKldk2wireNextWaitMs : timeout;
  }
  // Bytes that never formed a whole message fail the call. A fragment that follows at least one
  // whole message is dropped without a report.
  if (received && !done) {
    kldk2_report(RPT_SOFTWARE, "Lost message segment", line);
    return FALSE;
  }
  return rx->put > 0 ? TRUE : FALSE;
}

const char* kldk2_rx_message(const KLDRXBUFCTL* rx, WORD i) {
  // The text being built at select[put] is out of reach here; such an index gives an empty string,
  // never a null pointer.
  if (i >= rx->put) return "";
  // The terminator of one message is stored at the head of the next. After <a/> CR LF <b/>, the
  // second message has length 6 and the pointer returned skips two bytes to <b/>.
  const char* p = reinterpret_cast<const char*>(rx->select[i].ptr);
  const char* end = p + rx->select[i].length;
  while (p < end && (*p == '\r' || *p == '\n')) ++p;
  return p;
}

// Compares only the beginning, so a word such as "<ack" matches whatever follows it.
BOOL kldk2_rx_is(const KLDRXBUFCTL* rx, WORD i, const char* word) {
  if (i >= rx->put) return FALSE;
  return std::strncmp(kldk2_rx_message(rx, i), word, std::strlen(word)) == 0 ? TRUE : FALSE;
}

// ---- Texts ----

char* kdlk2_address_from_name(char* address, WORD address_length, const char* name) {
  if (address_length == 0) {
    kldk2_report(RPT_SOFTWARE, "", __LINE__);
    return address;
  }
  address[0] = '\0';
  const size_t len = std::strlen(name);
  // Walks back over the digits at the end of the name, then past leading zeros but never the last
  // digit: "CAM007" gives "7", "CAM000" gives "0" and "CAM" an empty address.
  size_t s = len;
  while (s > 0 && std::isdigit(static_cast<unsigned char>(name[s - 1]))) --s;
  if (s == len) return address;
  while (s + 1 < len && name[s] == '0') ++s;
  const size_t n = std::min<size_t>(len - s, address_length - 1u);
  std::memcpy(address, name + s, n);
  address[n] = '\0';
  return address;
}

BOOL get_tag_contents(char* dst, WORD length, const char* str, const char* tag) {
  // Emptied first, so a search that fails still leaves dst a valid string.
  if (length > 0) dst[0] = '\0';
  const char* at = std::strstr(str, tag);
  if (at == nullptr) return FALSE;
  const char* gt = std::strchr(at, '>');
  if (gt == nullptr) return FALSE;
  ++gt;
  size_t n = 0;
  while (gt[n] != '\0' && gt[n] != '>') ++n;
  // With no room for a result the call still tells whether the tag was found.
  if (length == 0) return TRUE;
  n = std::min<size_t>(n, length - 1u);
  std::memcpy(dst, gt, n);
  dst[n] = '\0';
  return TRUE;
}

char* kldk2_attr_escape(char* dst, size_t size, const char* src) {
  if (size == 0) return dst;
  size_t o = 0;
  for (const char* p = src; *p != '\0'; ++p) {
    // These three would end the attribute or start markup inside it. A '>' may stay, since it
    // stands within quotes. Each reference is five characters long.
    const char* ref = *p == '"' ? "&#34;" : *p == '<' ? "&#60;" : *p == '&' ? "&#38;" : nullptr;
    const size_t n = ref != nullptr ? 5 : 1;
    // A reference goes in whole or not at all, and one byte stays for the zero. With size 8, the
    // text ab"c gives ab&#34; and the c is dropped.
    if (o + n >= size) break;
    if (ref != nullptr)
      std::memcpy(dst + o, ref, n);
    else
      dst[o] = *p;
    o += n;
  }
  dst[o] = '\0';
  return dst;
}

// ---- Messages to a node ----

WORD kldk2_msg_open_id(WORD srvnode, char* buffer, WORD size) {
  // A node number out of range still gives a well-formed message, with an empty id.
  const char* id = srvnode < KLDK2_NODES ? kldk2_servicenode[srvnode].id : "";
  return kldk2wire_length(snprintf(buffer, size, "<openID>%s</openID>%s", id, kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_close_id(WORD srvnode, char* buffer, WORD size) {
  const char* id = srvnode < KLDK2_NODES ? kldk2_servicenode[srvnode].id : "";
  return kldk2wire_length(snprintf(buffer, size, "<closeID>%s</closeID>%s", id, kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_set_ktext(WORD srvnode, char* buffer, WORD size, const char* frame_name, const char* text) {
  return kldk2wire_length(
      snprintf(buffer, size, "<setKText>set channelname=\"%s\" level=\"1\" text=\"%s\"</setKText>%s",
               kldk2wire_attr(frame_name, size).c_str(), kldk2wire_attr(text, size).c_str(), kdlk2_msg_term(srvnode)),
      size);
}

WORD kldk2_msg_dynamic_text_id(WORD srvnode, char* buffer, WORD size, int id, const char* text) {
  // The style decides the padding: id 7 is sent as "007" in the kx style and as "7" otherwise.
  const char* fmt = kldk2_use_kx_style_address ? "<setKDynamicText>set address=\"%03d\" text=\"%s\"</setKDynamicText>%s"
                                               : "<setKDynamicText>set address=\"%d\" text=\"%s\"</setKDynamicText>%s";
  return kldk2wire_length(
      snprintf(buffer, size, fmt, id, kldk2wire_attr(text, size).c_str(), kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_dynamic_text_name(WORD srvnode, char* buffer, WORD size, const char* address, const char* text) {
  return kldk2wire_length(snprintf(buffer, size, "<setKDynamicText>set address=\"%s\" text=\"%s\"</setKDynamicText>%s",
                                   kldk2wire_attr(address, size).c_str(), kldk2wire_attr(text, size).c_str(),
                                   kdlk2_msg_term(srvnode)),
                          size);
}

WORD kldk2_msg_dynamic_text_combined(WORD srvnode, char* buffer, WORD size, int number, const char* text,
                                     const char* status) {
  // The two parts are escaped separately and joined by a semicolon. Number 7 with CAM and OK gives
  // address 007 and text CAM;OK. The padding here does not depend on the address style.
  return kldk2wire_length(
      snprintf(buffer, size, "<setKDynamicText>set address=\"%03d\" text=\"%s;%s\"</setKDynamicText>%s", number,
               kldk2wire_attr(text, size).c_str(), kldk2wire_attr(status, size).c_str(), kdlk2_msg_term(srvnode)),
      size);
}

WORD kldk2_msg_status_id(WORD srvnode, char* buffer, WORD size, int id, const char* status) {
  const char* fmt = kldk2_use_kx_style_address
                        ? "<setKStatusMessage>set id=\"%03d\" status=\"%s\" message=\"\"</setKStatusMessage>%s"
                        : "<setKStatusMessage>set id=\"%d\" status=\"%s\" message=\"\"</setKStatusMessage>%s";
  // status goes in as it is, unlike the texts above, so the caller must pass a word without quotes
  // or markup.
  return kldk2wire_length(snprintf(buffer, size, fmt, id, status, kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_status_name(WORD srvnode, char* buffer, WORD size, const char* address, const char* status) {
  return kldk2wire_length(
      snprintf(buffer, size, "<setKStatusMessage>set id=\"%s\" status=\"%s\" message=\"\"</setKStatusMessage>%s",
               kldk2wire_attr(address, size).c_str(), status, kdlk2_msg_term(srvnode)),
      size);
}

WORD kldk2_msg_layout(WORD srvnode, char* buffer, WORD size, const char* layout) {
  const KLDSERVICENODE* node = srvnode < KLDK2_NODES ? &kldk2_servicenode[srvnode] : nullptr;
  // A kx node's name begins with '$', which name + 1 leaves out: node $ROOM with layout L1 gives
  // "set ROOM/L1".
  if (node != nullptr && node->kx)
    return kldk2wire_length(snprintf(buffer, size, "<setKCurrentLayout>set %s/%s</setKCurrentLayout>%s",
                                     node->name + 1, layout, kdlk2_msg_term(srvnode)),
                            size);
  return kldk2wire_length(
      snprintf(buffer, size, "<setKCurrentLayout>set %s</setKCurrentLayout>%s", layout, kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_layout_list(WORD srvnode, char* buffer, WORD size) {
  // The terminator is the end of the text, so it is the first thing lost when the buffer is too
  // small.
  return kldk2wire_length(snprintf(buffer, size, "<getKLayoutList/>%s", kdlk2_msg_term(srvnode)), size);
}

WORD kldk2_msg_parameter_info(WORD srvnode, char* buffer, WORD size) {
  return kldk2wire_length(
      snprintf(buffer, size, "<getParameterInfo key=\"kStatusMessage\"/>%s", kdlk2_msg_term(srvnode)), size);
}
