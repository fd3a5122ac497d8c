// The display-ID writers of the display language: the unit address, the ID and zero-ID
// messages, the start-up ID reset, and the glyph download body (see rdu_msge.h).
#include <cctype>
#include <cstdio>
#include <cstring>

#include "comm/comm_port.h"
#include "drivers/display/rdu_msge.h"
#include "drivers/display/rdu_msge_internal.h"
#include "statdev/statdev_internal.h"

namespace rdu_msge {

// Turns unit addresses, IDs and the fill glyphs into display escapes. The two ID writers both give
// up while direct text has started on the port, then open the port's buffer, share one helper that
// writes the address escape before the ID pairs, and close the buffer. The zero-ID and reset
// writers send nothing on a port whose control block counts certain display types. The glyph body
// is only formatted here; the composer sends it behind the display's ID escape.
const char rdu_id_reset_text[] =
    "%D%0N%-0N%111W%-111W%0N%-0N%112W%-112W%0N%-0N%113W%-113W%0N%-0N%114W%-114W";

namespace {

// The address's last digit is added to this, so an address ending in 3 gives 113.
constexpr WORD rdu_ids_section_base = 110;
constexpr WORD rdu_glyph_space = 80;  // record bytes of one glyph download

// The five fill glyphs 0x1B-0x1F: width, then the columns.
constexpr BYTE rdu_ids_glyphs[] = {
    3, 0x49, 0x24, 0x12,           // 0x1B
    2, 0x49, 0x24,                 // 0x1C
    1, 0x49,                       // 0x1D
    5, 0x7F, 0x7F, 0x7F, 0x7F, 0x7F,  // 0x1E
    1, 0x7F,                       // 0x1F
};

bool rdu_ids_id_type(SDTYPE type) {
  return type == SD_RDU_3COLOUR || type == SD_RDU_2COLOUR || type == SD_RDU_1COLOUR || type == SD_RDU_STATIC ||
         type == SD_RDU_2170 || type == SD_RDU_ULM4;
}

// An empty address or a last character that is no digit counts as section 0.
WORD rdu_ids_section(const char* address, size_t length) {
  const char s = length ? address[length - 1] : '0';
  return static_cast<WORD>(std::isdigit(static_cast<unsigned char>(s)) ? s - '0' : 0);
}

WORD rdu_ids_write(LPORT lport, const char* s, size_t n) {
  return _rdu_msg_buffer_write(lport, s, static_cast<WORD>(n), __LINE__, 0);
}

// Port, address escape and the ID / section pairs of one display.
WORD rdu_ids_assign(LPORT lport, const char* address, WORD id, bool pause_after_address) {
  char piece[96];
  WORD n = format_rdu_address(piece, sizeof piece, address);
  // Without an address escape the ID pairs are not sent either.
  if (n == 0) return 0;
  WORD written = rdu_ids_write(lport, piece, n);
  if (pause_after_address) {
    const char pause = static_cast<char>(RDU_PAUSE_LONG);
    written = static_cast<WORD>(written + rdu_ids_write(lport, &pause, 1));
  }
  const unsigned w = rdu_ids_section_base + rdu_ids_section(address, std::strlen(address));
  // ID 12 with an address ending in 3 gives "%12N%-12N%113W%-113W".
  const int m = std::snprintf(piece, sizeof piece, "%%%uN%%-%uN%%%uW%%-%uW", static_cast<unsigned>(id),
                              static_cast<unsigned>(id), w, w);
  if (m > 0) written = static_cast<WORD>(written + rdu_ids_write(lport, piece, static_cast<size_t>(m)));
  return written;
}

}  // namespace

// Drops the first two characters and the last one, and puts the count of the rest in the escape:
// "12ABC3" becomes "%0S%3UABC". Returns the length without the terminator, or 0 for a null or too
// short address or a buffer that is too small.
WORD format_rdu_address(char* buffer, WORD buffer_size, const char* address) {
  const size_t length = address ? strnlen(address, RDU_MSG_ADDRESS_SIZE) : 0;
  if (length < 3 || buffer == nullptr) return 0;
  const size_t body = length - 3;
  char head[16];
  const int h = std::snprintf(head, sizeof head, "%%0S%%%uU", static_cast<unsigned>(body));
  if (h <= 0 || static_cast<size_t>(h) + body + 1 > buffer_size) return 0;
  std::memcpy(buffer, head, static_cast<size_t>(h));
  std::memcpy(buffer + h, address + 2, body);
  buffer[static_cast<size_t>(h) + body] = '\0';
  return static_cast<WORD>(static_cast<size_t>(h) + body);
}

BOOL _rdu_id_output(WORD logical_port, SDVIDX statdev_index, BOOL delay, DWORD current_thread) {
  if (logical_port >= RDU_MSG_PORTS) return FALSE;
  if (rdu_direct_text_started(logical_port)) return FALSE;
  char address[RDU_MSG_ADDRESS_SIZE] = {};
  statdev_get_address(address, sizeof address, statdev_index);
  _rdu_msg_buffer_open(logical_port, __LINE__, current_thread);
  WORD id = 0;
  SDTYPE type = SD_NULL;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd != nullptr) {
      id = r.sd->id;
      type = r.sd->type;
    }
  }
  WORD written = 0;
  if (rdu_ids_id_type(type) && address[0] != '\0') {
    written = rdu_ids_assign(logical_port, address, id, true);
    // The closing pause is sent only after an assignment that wrote something.
    if (written && delay) {
      const char pause = static_cast<char>(RDU_PAUSE_SHORT);
      written = static_cast<WORD>(written + rdu_ids_write(logical_port, &pause, 1));
    }
  }
  _rdu_msg_buffer_close(logical_port, static_cast<WORD>(current_thread));
  return written ? TRUE : FALSE;
}

// Returns the logical port, or 0xFFFF when the address or port is refused. The port also comes
// back when the counts below kept the message from being sent, so it is no proof of output.
WORD _rdu_zero_id_output(const char* address, DWORD current_thread) {
  if (address == nullptr || strnlen(address, RDU_MSG_ADDRESS_SIZE) < 3) return 0xFFFF;
  const char p = address[1];
  if (!std::isxdigit(static_cast<unsigned char>(p))) return 0xFFFF;
  // The address's second character is the physical port in hex: '7' gives 7, 'b' or 'B' gives 11.
  const WORD pport = static_cast<WORD>(std::isdigit(static_cast<unsigned char>(p)) ? p - '0'
                                                                                   : std::tolower(p) - 'a' + 10);
  const WORD lport = _get_logical_port(RDU_MODEL_RDUHDLR, pport, FALSE);
  if (lport >= RDU_MSG_PORTS) return 0xFFFF;
  if (rdu_direct_text_started(lport)) return 0xFFFF;
  const RDU_MSG_CTRL& c = rdu_msg_ctrl[lport];
  if (c.vezizod_count == 0 && c.rdu_2110_count == 0) {
    _rdu_msg_buffer_open(lport, __LINE__, current_thread);
    rdu_ids_assign(lport, address, 0, false);
    _rdu_msg_buffer_close(lport, static_cast<WORD>(current_thread));
  }
  return lport;
}

WORD rdu_msg_id_reset_output(WORD logical_port, DWORD current_thread) {
  if (logical_port >= RDU_MSG_PORTS) return 0;
  const RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  if (c.vezizod_count != 0 || c.rdu_2110_count != 0) return 0;
  _rdu_msg_buffer_open(logical_port, __LINE__, current_thread);
  // The size less one leaves out the terminating zero.
  const WORD written = rdu_ids_write(logical_port, rdu_id_reset_text, sizeof rdu_id_reset_text - 1);
  _rdu_msg_buffer_close(logical_port, static_cast<WORD>(current_thread));
  return written;
}

WORD rdu_glyph_download_format(char* buffer, WORD buffer_size) {
  BYTE records[rdu_glyph_space];
  size_t used = 0;
  for (size_t i = 0; i < sizeof rdu_ids_glyphs;) {
    const size_t w = rdu_ids_glyphs[i];
    // A record is copied whole or not at all, so a width byte never stands without its columns.
    if (w + 1 < rdu_glyph_space - used) {
      std::memcpy(records + used, rdu_ids_glyphs + i, w + 1);
      used += w + 1;
    }
    i += w + 1;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < used; ++i) sum += records[i];
  // Makes the record bytes and the check byte add up to 0 modulo 256. The 17 bytes of the table
  // sum to 1083, low byte 0x3B, so the check is 0xC5.
  const BYTE check = static_cast<BYTE>(0x100 - (sum & 0xFF));
  // Two hex digits a byte, check included: 17 record bytes give 36 digits and the head "%Y%36L".
  const size_t digits = 2 * (used + 1);
  char head[16];
  const int h = std::snprintf(head, sizeof head, "%%Y%%%uL", static_cast<unsigned>(digits));
  if (h <= 0 || static_cast<size_t>(h) + digits + 1 > buffer_size) return 0;
  std::memcpy(buffer, head, static_cast<size_t>(h));
  size_t n = static_cast<size_t>(h);
  static constexpr char hex[] = "0123456789ABCDEF";
  // The pass at i == used writes the check byte.
  for (size_t i = 0; i <= used; ++i) {
    const BYTE b = i < used ? records[i] : check;
    buffer[n++] = hex[b >> 4];
    buffer[n++] = hex[b & 0x0F];
  }
  buffer[n] = '\0';
  return static_cast<WORD>(n);
}

}  // namespace rdu_msge
