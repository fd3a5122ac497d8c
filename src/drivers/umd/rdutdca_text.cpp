// TDC serial display frames (see rdutdca_text.h).
#include "drivers/umd/rdutdca_text.h"

#include <cstdio>
#include <cstring>

#include "drivers/umd/tsl31_text.h"
#include "platform/dbgout.h"

WORD rdutdca_text_read(const char* result, char* text, WORD text_size, WORD* colour) {
  WORD value = 0;
  bool coloured = false;
  WORD out = 0;
  if (!text || text_size == 0) {
    if (colour) *colour = 0;
    return 0;
  }
  // text_size is at least 1 here, so the subtraction cannot wrap; a size of 10 leaves 9 characters
  // and the NUL.
  const WORD limit = text_size - 1u < RDUTDCA_TEXT_CHARS ? static_cast<WORD>(text_size - 1u) : RDUTDCA_TEXT_CHARS;
  for (const char* p = result ? result : ""; *p != '\0';) {
    if (p[0] == 'A' && (p[1] == 'C' || p[1] == 'F' || p[1] == 'J') && p[2] == '(') {
      const char keyword[3] = {p[0], p[1], '\0'};
      WORD length = 0;
      DWORD number = 0;
      // A match is skipped whole by its length; letters that only resemble a code fall through and
      // are copied as text.
      if (check_function_text(p, keyword, TRUE, &length, &number)) {
        if (p[1] == 'C' && !coloured) {
          value = static_cast<WORD>(number & 3);
          coloured = true;
        }
        p += length;
        continue;
      }
    }
    // A full buffer does not end the scan, so an AC code after the last copied character still
    // sets the colour.
    if (out < limit) text[out++] = *p;
    ++p;
  }
  text[out] = '\0';
  if (colour) *colour = value;
  return out;
}

WORD rdutdca_form_cmd(WORD id, const char* text, size_t text_length, WORD colour, BYTE* frame) {
  if (id > RDUTDCA_MAX_ID) {
    dbg_printf("\nTDCU: ID %d out of range ", id);
    return 0;
  }
  if (!frame) return 0;
  // Bit 1 alone counts as green: 0 and 2 give G, 1 gives R, 3 gives Y.
  const char letter = (colour & 3) == 3 ? 'Y' : (colour & 1) ? 'R' : 'G';
  char head[16];
  const int n = std::snprintf(head, sizeof head, "<ID%02X><H%c>", id, letter);
  if (n < 0 || n > 12) return 0;  // IDs above 0xFFF do not fit the command
  std::memcpy(frame, head, static_cast<size_t>(n));
  WORD at = static_cast<WORD>(n);
  // A null text sends just the head and CR LF. At most 12 head bytes, 16 of text and 2 of ending
  // make 30, within RDUTDCA_FRAME_MAX.
  for (size_t i = 0; i < RDUTDCA_TEXT_CHARS && text && i < text_length && text[i] != '\0'; ++i) {
    const char c = text[i];
    frame[at++] = static_cast<BYTE>((c == '\r' || c == '\n') ? ' ' : c);
  }
  frame[at++] = '\r';
  frame[at++] = '\n';
  return at;
}

WORD rdutdca_blank_form(WORD id, BYTE* frame) { return rdutdca_form_cmd(id, "", 0, 0, frame); }
