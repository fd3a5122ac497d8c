// TSL UMD 3.1 / 4.0 messages: the wire record every TSL display build sends, the
// reading of a display's result text (display codes AC, AF, AJ) into columns, colour
// tallies, tally lamps and justification, the formers of the four builds (serial, TCP
// client, TCP server, UDP) and the per-port options "TslVer_%s" and "TslPairing_%s".
//
// Everything here is pure except the formers that take a status-device index (they
// read the display's ID) and tsl_option_check (it reads two tally variables).
#pragma once

#include <cstddef>

#include "qmx_types.h"

// The message as it goes on the wire. Version 3.1 sends bytes 0 to 17, 4.0 all 22.
struct TSL4_MESSAGE {
  BYTE header;    // 0x80 + display ID (low 8 bits)
  BYTE ctrl;      // 0x30 + tally bits 0-3 (brightness always full)
  BYTE text[16];  // display data, spaces where nothing was written
  BYTE cs;        // (-(8-bit sum of bytes 0..17)) & 0x7F
  BYTE vbc;       // byte count: 2 extra bytes follow
  BYTE xdata1;    // colour tally byte of half A (left display)
  BYTE xdata2;    // colour tally byte of half B (right display)
};
static_assert(sizeof(TSL4_MESSAGE) == 22, "TSL 4.0 message is 22 bytes on the wire");

constexpr WORD TSL4_COLUMNS = 16;
constexpr WORD TSL4_LENGTH_V31 = 18;
constexpr WORD TSL4_LENGTH_V40 = 22;
// The justification value that centres the text ("AJ(1)" reads as 2).
constexpr WORD TSL4_JUSTIFY_CENTRE = 2;
// Longest result text a display record holds (its text[1] is 300 bytes).
constexpr size_t TSL4_RESULT_TEXT_SIZE = 300;

// The checksum of bytes 0 to 17 of a formed message.
BYTE tsl4_checksum(const BYTE* message18);

// ---- Reading a result text ----

// What the codes of one or two halves set that both halves share.
struct TSL4_SHARED {
  WORD tally_bits = 0;  // tally lamps 1-4 (fourth AC code of a half; the last read wins)
  WORD justify = 0;     // AJ(n) gives n + 1; TSL4_JUSTIFY_CENTRE centres
};

// Reads one half: fills columns[0..column_count) with spaces, clears *colour, then
// scans result_text (at most TSL4_RESULT_TEXT_SIZE - 1 characters): AC codes set the
// colour byte (1st: text tally, 2nd: both side tallies, 3rd: right-hand tally alone,
// 4th: the shared tally bits, later ones nothing), AF codes are dropped, AJ codes set
// the shared justification; any other character goes into the next free column and
// is dropped when the columns are full.
void tsl4_half_read(const char* result_text, char* columns, WORD column_count, BYTE* colour, TSL4_SHARED* shared);

// The halves of one message: an unpaired display fills all 16 columns as half A
// (section 1) or half B (any other section); a pair fills 8 + 8 columns, the lower
// section on the left (the output display on the left on equal sections).
struct TSL4_HALVES {
  const char* text_a = nullptr;  // result text of half A's display, nullptr when empty
  const char* text_b = nullptr;  // result text of half B's display, nullptr when empty
  BOOL paired = FALSE;           // both halves present and sharing the columns
};
// Lays out the halves of the display being output (section `own_section`, result text
// `own_text`) and, when pair_text is not null, its pair (section `pair_section`).
TSL4_HALVES tsl4_halves(const char* own_text, WORD own_section, const char* pair_text, WORD pair_section);

// Reads the halves into text (at least TSL4_COLUMNS + 1 bytes; columns 1-16 and a
// NUL after them), *colour_a, *colour_b and *shared.
void tsl4_halves_read(const TSL4_HALVES& halves, char* text, BYTE* colour_a, BYTE* colour_b, TSL4_SHARED* shared);

// ---- Forming ----

// The rules in which the builds' formers differ.
enum class TSL4_ID_RULE : BYTE {
  UP_TO_4096,   // IDs 0 to 4,096 get a message (serial build)
  LOW_BYTE_126, // the low 8 bits must be 0 to 126 (TCP client)
  UP_TO_126,    // IDs 0 to 126 (TCP server, UDP)
};
enum class TSL4_JUSTIFY_RULE : BYTE {
  CENTRE_15,  // centres at most 15 characters (serial)
  CENTRE_16,  // centres up to 16 characters (TCP client, UDP)
  LEFT,       // always left-justified (TCP server)
};
struct TSL4_FORMER {
  const char* out_of_range;  // debug line, one %d: the ID (low 8 bits for LOW_BYTE_126)
  TSL4_ID_RULE id_rule;
  TSL4_JUSTIFY_RULE justify_rule;
  // Text bytes with bit 7 set go out as spaces: on a byte stream a display would take
  // them for the address byte of a new message. A datagram holds one whole message,
  // so the UDP build keeps them.
  BOOL mask_high_bytes;
};
extern const TSL4_FORMER tsl4_former_serial;
extern const TSL4_FORMER tsl4_former_tcp_client;
extern const TSL4_FORMER tsl4_former_tcp_server;
extern const TSL4_FORMER tsl4_former_udp;

// TRUE when the build gives display `id` a message.
BOOL tsl4_id_in_range(const TSL4_FORMER& rules, WORD id);

// Forms the message for `id` from the NUL-terminated `text` and writes its 22 bytes
// over the start of `text` (a buffer of at least 22 bytes). Returns 18 for version 3,
// 22 for any other version; 0, an empty `text` and the build's debug line when the ID
// is out of the build's range.
WORD tsl4_form(const TSL4_FORMER& rules, WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
               WORD justify, WORD version);
// The same without the range check (every build forms the probe to address 127 so).
WORD tsl4_form_unchecked(const TSL4_FORMER& rules, WORD id, char* text, WORD tally_bits, BYTE tally_bits1,
                         BYTE tally_bits2, WORD justify, WORD version);

// Serial build: the display's ID from the status-device core, IDs 0-4,096.
WORD rdutsla_form_cmd(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                      WORD justify, WORD version);

namespace rdutslc {
// TCP client: the ID's low 8 bits are the address; above 126 nothing is formed.
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version);
// The former behind it for a given address (no range check: the probe uses 127).
WORD tsl_form_cmd3(WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2, WORD justify,
                   WORD version);
}  // namespace rdutslc

namespace rdutsls {
// TCP server: IDs 0-126, always left-justified.
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD version);
}  // namespace rdutsls

namespace rdutslu {
// UDP: IDs 0-126, centres up to 16 characters, bytes with bit 7 sent as they are.
WORD tsl_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version);
}  // namespace rdutslu

// ---- Per-port options ----

// Reads "TslVer_<port_name>" ("3.1" → 3, "4.0" → 4) and "TslPairing_<port_name>"
// ("on"/"off") from the global variables, any letter case; names are cut to 25
// characters. An absent or empty variable leaves the value; any other value gives
// the debug line "\ninvalid TSL option %s value <%s> (ignored) " and leaves it.
// Called from the port task only; no lock.
void tsl_option_check(WORD* version, BOOL* buddy_logic_enable, const char* port_name);

// The same on a control block with `version` and `buddy_logic_enable` fields.
template <typename CTRL>
void tsl_option_check(CTRL* port_ptr, const char* port_name) {
  tsl_option_check(&port_ptr->version, &port_ptr->buddy_logic_enable, port_name);
}
