// TSL 3.1 display text: the display-code reader of the frame, the 18-byte frame and the
// console form of a display's result text.
//
// A TSL display's result text is display text with embedded display codes. `AC(n)`
// carries the tally lamps (the last code wins), `AF(n)` and `AJ(n)` are removed, every
// other character is display text. The frame carries the first 16 characters of what
// is left and the tally bits. These calls keep no state and take no lock.
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr WORD TSL31_FRAME_SIZE = 18;
constexpr WORD TSL31_TEXT_CHARS = 16;
constexpr WORD TSL31_MAX_ID = 126;
// The ")" of a code lies within this many characters of its "(".
constexpr WORD TSL31_CODE_SPAN = 30;

// TRUE when `text` starts with `keyword` (as written, case counts) directly followed by
// "(", then (numeric) one or more decimal digits, or (not numeric) any characters, and
// a ")" within TSL31_CODE_SPAN characters of the "(". *code_length (may be null) gets
// the length of the whole code and *value (may be null) its number modulo 2^32 (the
// low bits are what the frame uses).
BOOL check_function_text(const char* text, const char* keyword, BOOL numeric, WORD* code_length = nullptr,
                         DWORD* value = nullptr);

// The frame's code reader: copies `result` into `text` (at most text_size - 1 characters
// and a NUL) without its AC, AF and AJ codes; *tally_bits gets the number of the last
// AC code (0 when none). Returns the length of `text`.
WORD tsl_text_read(const char* result, char* text, WORD text_size, WORD* tally_bits);

// The TSL 3.1 frame into `frame` (at least TSL31_FRAME_SIZE bytes): 0x80 + id, 0x30 +
// the low four tally bits (brightness 3), then the first 16 characters of the text
// (text_length characters at most, a NUL ends it earlier) padded with spaces. A byte
// with bit 7 set is sent as a space: every display on the line would take it for an
// address byte. Returns 18; 0 (nothing written) for an id above 126.
WORD tsl_form_cmd(WORD id, const char* text, size_t text_length, WORD tally_bits, BYTE* frame);

// The console form of a result text (the status-device report): AC codes re-coded to
// console colours through colour_map, the LIN, AJ, AG, AF, AT, GC and SP codes removed,
// the rest copied; keywords match without regard to case. At most dst_length
// characters are produced; the result is NUL-terminated within dst_length (on its last
// character when full). Returns the number of characters in dst. `pport` selects the
// debug channel of the trace line only.
WORD tsl_text_copy(PPORT pport, char* dst, const char* src, WORD dst_length);
// The same machine for any serial display driver that shows AC colours: its trace
// line reads "\n<prefix>:SDR text <%s>".
WORD rdu_msg_text_copy(const char* prefix, PPORT pport, char* dst, const char* src, WORD dst_length);

// Console colour code of a TSL tally value's low two bits: {2, 1, 3, 2}.
extern const BYTE tsl_colour_map[4];
