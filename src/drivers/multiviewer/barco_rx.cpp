// Barco replies: the collector that cuts what a connection delivers into complete
// replies at "</XML>" in the wall's receive area, the small tag parser over a fixed
// table of 19 names, the command result of a reply and the wall controller's module
// list, which makes the module records and their connections.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "comm/comled.h"
#include "drivers/multiviewer/barco_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

BYTE barco_rxbuffer[BARCO_WALLS][BARCO_RX_SIZE];
WORD barco_rxbuffer_free[BARCO_WALLS];
WORD barco_rxbuffer_put[BARCO_WALLS];
BARCO_RXCTRL barco_rxbuffer_ctrl[BARCO_WALLS][BARCO_RX_REPLIES];

namespace {

constexpr int kBarcoRxTokens = BARCO_TK_NONE;
constexpr size_t kBarcoRxTokenSize = 25;
const char barco_rx_token_list[kBarcoRxTokens][kBarcoRxTokenSize] = {
    "ADDRESS", "COMMAND", "COMMANDRESULT", "ERROR",  "GETLISTALARMS",     "ID",          "MODE",
    "MODULE",  "PACKETRESULT", "PACKET",  "SERIAL", "SOURCE",            "STATE",       "TALLY",
    "TRANSACTIONRESULT",       "TRANSACTION",       "VERSION",           "WALL",        "XML"};
int barco_rx_token_length[kBarcoRxTokens];

constexpr WORD kBarcoRxAttribs = 20;
constexpr WORD kBarcoRxAttribSize = 60;
constexpr WORD kBarcoRxEndTagSize = 60;
constexpr size_t kBarcoRxAddressMax = 19;  // an ADDRESS of 20 or more characters is refused
constexpr DWORD kBarcoRxLedMs = 4000;
const char kBarcoRxTerminator[] = "</XML>";
constexpr WORD kBarcoRxTerminatorLength = 6;

bool barco_rx_alnum(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 128 && std::isalnum(u) != 0;
}
bool barco_rx_alpha(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return u < 128 && std::isalpha(u) != 0;
}

// The value of the last attribute of `code` in a tag's lists; null when none.
const char* barco_rx_attribute(const WORD* list, const char (*values)[kBarcoRxAttribSize], WORD code) {
  const char* found = nullptr;
  for (WORD i = 0; i < kBarcoRxAttribs && list[i] != BARCO_TK_NONE; ++i)
    if (list[i] == code) found = values[i];
  return found;
}

// Dotted decimal, first octet in the top byte; parsing stops after four parts.
DWORD barco_rx_address(const char* text) {
  DWORD address = 0;
  DWORD part = 0;
  int parts = 0;
  for (const char* p = text;; ++p) {
    if (*p >= '0' && *p <= '9') {
      part = part * 10 + static_cast<DWORD>(*p - '0');
      continue;
    }
    address = address * 256 + part;
    part = 0;
    if (++parts == 4 || *p == '\0') break;
  }
  return address;
}

// Connects a module to `address_text` (cs_wall held); true on success.
bool barco_rx_connect(BARCOMODULE& mod, const char* connection) {
  WORD handle = BARCO_NO_HANDLE;
  if (barco_seams.tcp_install(connection, &handle) == 0 && handle != BARCO_NO_HANDLE) {
    mod.socket = handle;
    return true;
  }
  mod.socket = BARCO_NO_HANDLE;
  return false;
}

// One MODULE element of the list (cs_wall held); true when the module has a
// connection to its listed address.
bool barco_rx_module(WORD wall_no, const char* id, const char* address_text) {
  BARCOWALL& wall = barco_wall[wall_no];
  if (std::strlen(address_text) > kBarcoRxAddressMax) {
    barco_report(RPT_WARNING, "", __LINE__);
    return false;
  }
  const DWORD address = barco_rx_address(address_text);
  char connection[kBarcoRxAttribSize + 8];
  MySnprintf(connection, sizeof connection, "%s:%u", address_text, static_cast<unsigned>(BARCO_IPPORT));
  std::lock_guard<std::recursive_mutex> cs_wall(wall.cs_wall);
  WORD m = BARCO_NO_MODULE;
  for (WORD n = 0; n < BARCO_MODULES && m == BARCO_NO_MODULE; ++n)
    if (wall.module[n].name[0] != '\0' && std::strcmp(wall.module[n].name, id) == 0) m = n;
  bool result = false;
  if (m != BARCO_NO_MODULE) {
    BARCOMODULE& mod = wall.module[m];
    if (mod.ipaddress == 0) {
      if (barco_rx_connect(mod, connection)) {
        mod.ipaddress = address;
        result = true;
      }
    } else if (mod.ipaddress == address) {
      result = true;
    } else {
      if (mod.socket != BARCO_NO_HANDLE) barco_seams.tcp_uninstall(mod.socket);
      if (barco_rx_connect(mod, connection)) {
        mod.ipaddress = address;
        result = true;
      }
    }
  } else {
    if (wall.modidxtop == 0) {
      // A wall controller listing a seventeenth module must not stop the unit.
      barco_report(RPT_WARNING, "Too many Barco modules ", __LINE__);
      return false;
    }
    m = wall.modidxfreelist[--wall.modidxtop];
    barco_module_clear(wall_no, m);
    BARCOMODULE& mod = wall.module[m];
    MySnprintf(mod.name, sizeof mod.name, "%.79s", id);
    mod.ipaddress = address;
    result = barco_rx_connect(mod, connection);
  }
  BARCOMODULE& mod = wall.module[m];
  if (mod.comled_handle == BARCO_NO_HANDLE)
    mod.comled_handle = _comled_register4(BARCONET_MODEL, 0, kBarcoRxLedMs, mod.ipaddress, 0, wall.device_index,
                                          __FILE__, __LINE__);
  if (wall.comled_handle == BARCO_NO_HANDLE) barco_report(RPT_FATAL, "", __LINE__);
  return result;
}

}  // namespace

// ---- Trace ----

void barco_print_message(const char* str, WORD socket, const char* message, WORD message_length, int line) {
  if (!barco_traced(0x01)) return;
  const DWORD remote = TCPIPgetIPaddr(socket);
  if (debug_ipaddress != 0 && debug_ipaddress != remote) return;
  dbg_printf("\n%03d.%03d.%03d.%03d:%05d:%s(%02d): ", static_cast<int>((remote >> 24) & 0xFF),
             static_cast<int>((remote >> 16) & 0xFF), static_cast<int>((remote >> 8) & 0xFF),
             static_cast<int>(remote & 0xFF), line, str, socket);
  for (WORD i = 0; i < message_length; ++i) {
    const unsigned char b = static_cast<unsigned char>(message[i]);
    if (b >= 32 && b < 127)
      dbg_printf_raw("%c", b);
    else
      dbg_printf_raw("<%02x>", b);
  }
}

// ---- Reply collection ----

BOOL _barco_receiver(WORD wall_no, WORD socket, WORD timeout, int line_no) {
  if (wall_no >= BARCO_WALLS) return FALSE;
  BYTE* const area = barco_rxbuffer[wall_no];
  WORD& free = barco_rxbuffer_free[wall_no];
  WORD& put = barco_rxbuffer_put[wall_no];
  BARCO_RXCTRL* const ctrl = barco_rxbuffer_ctrl[wall_no];
  put = 0;
  free = BARCO_RX_SIZE;
  ctrl[0] = BARCO_RXCTRL{area, 0};
  const bool traced = barco_traced(0x10);
  if (traced) dbg_printf("\nBARCO Rx'r(%d) enter %d", socket, line_no);
  static thread_local BYTE read_buffer[BARCO_RX_SIZE];
  WORD pending = 0;  // bytes of the incomplete reply at ctrl[put].ptr
  COMERR code = 0;
  BOOL result = TRUE;
  bool overrun = false;
  for (;;) {
    WORD size = BARCO_RX_SIZE;
    code = barco_seams.tcp_receive(socket, read_buffer, &size, timeout);
    if (code != 0) break;
    if (size == 0) {
      if (traced) dbg_printf("(nullmsg) ");
      break;
    }
    barco_print_message("BARCO RX", socket, reinterpret_cast<const char*>(read_buffer), size, line_no);
    // A wall or module that sends more than the area holds without ending a reply, or
    // more replies than one collection keeps, is the device's doing, not a fault of the
    // unit's state: the collection gives up (FALSE) or keeps what it holds, and says so
    // under the receiver's trace.
    if (size >= free - pending) {
      if (traced)
        dbg_printf("\nBARCO Rx'r(%d) tcpip buffer overrun: %u bytes, %u free", socket, static_cast<unsigned>(size),
                   static_cast<unsigned>(free - pending));
      return FALSE;
    }
    BYTE* at = ctrl[put].ptr;
    for (WORD i = 0; i < size && !overrun; ++i) {
      const BYTE b = read_buffer[i];
      if (b != '\r' && b != '\n') at[pending++] = b;
      if (size - i - 1 < kBarcoRxTerminatorLength ||
          strncasecmp(reinterpret_cast<const char*>(read_buffer + i + 1), kBarcoRxTerminator,
                      kBarcoRxTerminatorLength) != 0)
        continue;
      std::memcpy(at + pending, read_buffer + i + 1, kBarcoRxTerminatorLength);
      pending = static_cast<WORD>(pending + kBarcoRxTerminatorLength);
      i = static_cast<WORD>(i + kBarcoRxTerminatorLength);
      at[pending] = '\0';
      if (put == BARCO_RX_REPLIES - 1) {
        if (traced) dbg_printf("\nBARCO Rx'r(%d) possible tcpip buffer overrun: reply %d not kept", socket, put + 1);
        overrun = true;
        result = i + 1 == size ? TRUE : FALSE;
        break;
      }
      ctrl[put].length = pending;
      free = static_cast<WORD>(free - pending);
      ++put;
      at += pending;
      ctrl[put] = BARCO_RXCTRL{at, 0};
      pending = 0;
    }
    if (overrun || pending == 0) break;
  }
  if (traced) dbg_printf("\nBARCO Rx'r loopdone put=%d errcode=0x%x", put, static_cast<unsigned>(code));
  if (overrun) return result;
  return put > 0 ? TRUE : FALSE;
}

// ---- Tag parser ----

void get_tag_init() {
  for (int i = 0; i < kBarcoRxTokens; ++i) barco_rx_token_length[i] = static_cast<int>(std::strlen(barco_rx_token_list[i]));
}

int mycmp(const void* s1, const void* s2) {
  const char* a = static_cast<const char*>(s1);
  const char* b = static_cast<const char*>(s2);
  for (;; ++a, ++b) {
    const bool a_end = !barco_rx_alnum(*a);
    const bool b_end = !barco_rx_alnum(*b);
    if (a_end && b_end) return 0;
    if (a_end || b_end || *a != *b) return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
  }
}

int get_token(const char* key, WORD* length) {
  for (int i = 0; i < kBarcoRxTokens; ++i)
    if (mycmp(key, barco_rx_token_list[i]) == 0) {
      if (length != nullptr) *length = static_cast<WORD>(barco_rx_token_length[i]);
      return i;
    }
  if (length != nullptr) *length = 0;
  return -1;
}

WORD get_tag(const char* source, WORD* tag, WORD* attrib_list, char* attrib_value, WORD max_attrib,
             WORD attrib_length, char* contents, WORD contents_buffer_length, WORD* contents_length,
             WORD* source_used_length) {
  if (source == nullptr || source[0] != '<') return 0;
  if (contents != nullptr && contents_buffer_length > 0) std::memset(contents, 0, contents_buffer_length);
  if (contents_length != nullptr) *contents_length = 0;
  const bool attributes = attrib_list != nullptr && attrib_value != nullptr;
  if (attrib_value != nullptr) std::memset(attrib_value, 0, static_cast<size_t>(max_attrib) * attrib_length);
  if (attrib_list != nullptr)
    for (WORD i = 0; i < max_attrib; ++i) attrib_list[i] = BARCO_TK_NONE;

  const char* p = source + 1;
  WORD name_length = 0;
  const int code = get_token(p, &name_length);
  if (code < 0) return 0;
  *tag = static_cast<WORD>(code);
  char end_tag[kBarcoRxEndTagSize];
  MySnprintf(end_tag, sizeof end_tag, "</%.*s>", static_cast<int>(name_length), p);
  const size_t end_length = std::strlen(end_tag);
  p += name_length;

  if (attributes) {
    for (WORD n = 0; n < max_attrib; ++n) {
      while (*p != '\0' && *p != '>' && !barco_rx_alpha(*p)) ++p;
      if (*p == '\0') return 0;
      if (*p == '>') {
        attrib_list[n] = BARCO_TK_NONE;
        ++p;
        break;
      }
      WORD length = 0;
      const int attribute = get_token(p, &length);
      if (attribute >= 0) {
        attrib_list[n] = static_cast<WORD>(attribute);
        p += length;
      }
      if (p[0] != '=' || p[1] != '"') return 0;
      p += 2;
      // The value stays within its slot; the rest up to the closing quote is skipped.
      char* slot = attrib_value + static_cast<size_t>(n) * attrib_length;
      WORD copied = 0;
      for (; *p != '\0' && *p != '"'; ++p)
        if (copied + 1 < attrib_length) slot[copied++] = *p;
      if (attrib_length > 0) slot[copied] = '\0';
      if (*p == '"') ++p;
    }
  }
  const char* const start = p;

  // The end tag is matched as the text goes by; a character that breaks a match is not
  // tried again as the end tag's first.
  size_t match = 0;
  if (contents != nullptr && contents_buffer_length > 0) {
    WORD copied = 0;
    for (;;) {
      if (*p == '\0') {
        std::fputs("\nEnd tag not found", stdout);
        copied = static_cast<WORD>(copied - match);
        // Text that ends just as the buffer fills is cut like text that goes on.
        if (copied == contents_buffer_length) --copied;
        contents[copied] = '\0';
        break;
      }
      if (copied == contents_buffer_length) {
        copied = static_cast<WORD>(contents_buffer_length - 1);
        contents[copied] = '\0';
        break;
      }
      const char c = *p++;
      contents[copied++] = c;
      match = c == end_tag[match] ? match + 1 : 0;
      if (match == end_length) {
        copied = static_cast<WORD>(copied - match);
        contents[copied] = '\0';
        break;
      }
    }
    if (contents_length != nullptr) *contents_length = copied;
  } else if (source_used_length != nullptr) {
    for (;;) {
      if (*p == '\0') {
        std::fputs("\nEnd tag not found", stdout);
        break;
      }
      const char c = *p++;
      match = c == end_tag[match] ? match + 1 : 0;
      if (match == end_length) break;
    }
    *source_used_length = static_cast<WORD>(p - source);
  }
  return static_cast<WORD>(start - source);
}

BOOL get_command_result(const char* source, WORD* serial, WORD* error, char* contents, WORD contents_length) {
  const char* p = std::strstr(source, "<TRANSACTIONRESULT");
  if (p == nullptr) return FALSE;
  WORD list[kBarcoRxAttribs];
  char values[kBarcoRxAttribs][kBarcoRxAttribSize];
  WORD tag = BARCO_TK_NONE;
  const WORD head = get_tag(p, &tag, list, values[0], kBarcoRxAttribs, kBarcoRxAttribSize, contents, contents_length,
                            nullptr, nullptr);
  if (head == 0 || tag != TK_TRANSACTIONRESULT) return FALSE;
  WORD inner = BARCO_TK_NONE;
  if (get_tag(p + head, &inner, list, values[0], kBarcoRxAttribs, kBarcoRxAttribSize, contents, contents_length,
              nullptr, nullptr) == 0 ||
      inner != TK_COMMANDRESULT)
    return FALSE;
  const char* s = barco_rx_attribute(list, values, TK_SERIAL);
  const char* e = barco_rx_attribute(list, values, TK_ERROR);
  if (serial != nullptr && s != nullptr) *serial = static_cast<WORD>(std::strtoul(s, nullptr, 10));
  if (error != nullptr && e != nullptr) *error = static_cast<WORD>(std::strtoul(e, nullptr, 10));
  return TRUE;
}

// ---- Module list ----

BOOL setup_module(WORD wall_no, const char* source) {
  if (wall_no >= BARCO_WALLS) return FALSE;
  WORD list[kBarcoRxAttribs];
  char values[kBarcoRxAttribs][kBarcoRxAttribSize];
  // The whole receive area: a wall of sixteen modules lists them in about 800 characters.
  static thread_local char wall_contents[BARCO_RX_SIZE];
  WORD tag = BARCO_TK_NONE;
  if (get_tag(source, &tag, list, values[0], kBarcoRxAttribs, kBarcoRxAttribSize, wall_contents,
              sizeof wall_contents, nullptr, nullptr) == 0 ||
      tag != TK_WALL)
    return FALSE;
  BOOL result = FALSE;
  const char* p = wall_contents;
  while (*p != '\0') {
    WORD element = BARCO_TK_NONE;
    WORD used = 0;
    if (get_tag(p, &element, list, values[0], kBarcoRxAttribs, kBarcoRxAttribSize, nullptr, 0, nullptr, &used) == 0 ||
        used == 0) {
      // Text that is no element: the walk goes on at the next tag.
      const char* next = std::strchr(p + 1, '<');
      if (next == nullptr) break;
      p = next;
      continue;
    }
    p += used;
    if (element != TK_MODULE) continue;
    const char* address = barco_rx_attribute(list, values, TK_ADDRESS);
    const char* id = barco_rx_attribute(list, values, TK_ID);
    if (address == nullptr || id == nullptr) {
      if (barco_traced(0x02)) dbg_printf("\nRx'd module list: ID/Address tag not found ");
      continue;
    }
    if (barco_rx_module(wall_no, id, address)) result = TRUE;
  }
  return result;
}

BOOL get_module_ip_address(const char* source, const char* module_name, char* ip_address, WORD ip_address_length) {
  WORD list[kBarcoRxAttribs];
  char values[kBarcoRxAttribs][kBarcoRxAttribSize];
  for (const char* p = std::strstr(source, "<MODULE"); p != nullptr; p = std::strstr(p + 1, "<MODULE")) {
    WORD tag = BARCO_TK_NONE;
    if (get_tag(p, &tag, list, values[0], kBarcoRxAttribs, kBarcoRxAttribSize, nullptr, 0, nullptr, nullptr) == 0 ||
        tag != TK_MODULE)
      continue;
    const char* id = barco_rx_attribute(list, values, TK_ID);
    const char* address = barco_rx_attribute(list, values, TK_ADDRESS);
    if (id != nullptr && address != nullptr && std::strcmp(id, module_name) == 0) {
      MySnprintf(ip_address, ip_address_length, "%s", address);
      return TRUE;
    }
  }
  return FALSE;
}
