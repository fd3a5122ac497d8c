// Thomson serial display frames (see rdu_thma_text.h).
#include "drivers/umd/rdu_thma_text.h"

#include <cstdio>
#include <cstring>

#include "drivers/umd/tsl31_text.h"
#include "platform/report.h"

// Turns one display section's text and tally bits into the serial bytes of a Thomson frame; a
// blank takes the same path with an empty text, so both obey one set of limits.
const BYTE rdu_thma_section_table[3][3] = {{1, 255, 255}, {2, 1, 255}, {3, 2, 1}};

WORD rdu_thma_form_cmd(WORD id, WORD section, WORD count, const char* text, size_t text_length, WORD tally_bits,
                       BYTE* frame, WORD frame_size) {
  if (id > RDU_THMA_MAX_ID) return 0;
  if (count < 1 || count > 3 || section < 1 || section > 3 || frame_size <= 22 || !frame) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // The table counts from 0: with two sections, section 1 goes out as 2 and section 2 as 1. The
  // check above keeps both indexes within 0-2.
  const int wire = rdu_thma_section_table[count - 1][section - 1];
  // The text centred in eight characters, floor(pad / 2) spaces before it.
  size_t length = 0;
  while (text && length < text_length && text[length] != '\0') ++length;
  if (length > RDU_THMA_TEXT_CHARS) length = RDU_THMA_TEXT_CHARS;
  char field[RDU_THMA_TEXT_CHARS + 1];
  std::memset(field, ' ', RDU_THMA_TEXT_CHARS);
  field[RDU_THMA_TEXT_CHARS] = '\0';
  // Five characters leave three spare: one space goes before them and two stay after.
  const size_t before = (RDU_THMA_TEXT_CHARS - length) / 2;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    field[before + i] = (c == '\r' || c == '\n') ? ' ' : c;
  }
  char out[RDU_THMA_FRAME_MAX + 1];
  // ID 5, section 1 of 1, "CAM 1" and tally_bits 2 give "ZD051 CAM 1  " CR "ZT05110" CR, 22 bytes.
  const int n = std::snprintf(out, sizeof out, "ZD%02x%d%s\rZT%02x%d%c%c\r", id, wire, field, id, wire,
                              (tally_bits & 2) ? '1' : '0', (tally_bits & 1) ? '1' : '0');
  if (n < 0 || n > static_cast<int>(frame_size) || n > RDU_THMA_FRAME_MAX) return 0;
  std::memcpy(frame, out, static_cast<size_t>(n));
  return static_cast<WORD>(n);
}

WORD rdu_thma_blank_form(WORD id, WORD section, WORD count, BYTE* frame, WORD frame_size) {
  return rdu_thma_form_cmd(id, section, count, "", 0, 0, frame, frame_size);
}

WORD rdu_thma_text_copy(PPORT pport, char* dst, const char* src, WORD dst_length) {
  return rdu_msg_text_copy("THMA", pport, dst, src, dst_length);
}
