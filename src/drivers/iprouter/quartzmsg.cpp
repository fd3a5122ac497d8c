// Quartz protocol lines (see quartzmsg.h).
#include "drivers/iprouter/quartzmsg.h"

namespace {

constexpr char LETTERS[] = "VABCDEFG";

bool is_digit(BYTE c) { return c >= '0' && c <= '9'; }
bool is_letter(BYTE c) { return c >= 'A' && c <= 'Z'; }
bool is_end(BYTE c) { return c == '\r' || c == '\n'; }

// Reads decimal digits from *i; FALSE when none or the value passes the limit (the
// digits are consumed either way).
bool read_number(const IPR_RXBUF& ring, UINT pos, UINT length, UINT* i, WORD* value) {
  DWORD v = 0;
  bool any = false;
  bool over = false;
  while (*i < length) {
    const BYTE c = rb_byte(ring, pos + *i);
    if (!is_digit(c)) break;
    if (!over) {
      v = v * 10 + static_cast<DWORD>(c - '0');
      over = v > QUARTZ_NUMBER_MAX;
    }
    any = true;
    ++*i;
  }
  if (!any || over) return false;
  *value = static_cast<WORD>(v);
  return true;
}

}  // namespace

int quartz_level_index(BYTE letter) {
  for (int n = 0; n < QUARTZ_LEVELS; ++n)
    if (static_cast<BYTE>(LETTERS[n]) == letter) return n;
  return -1;
}

char quartz_level_letter(WORD level) { return level < QUARTZ_LEVELS ? LETTERS[level] : '?'; }

BOOL quartz_status_parse(const IPR_RXBUF& ring, UINT pos, UINT length, QUARTZ_STATUS* status) {
  status->letter_count = 0;
  status->letters[0] = '\0';
  UINT i = 0;
  while (i < length) {
    const BYTE c = rb_byte(ring, pos + i);
    if (!is_letter(c)) break;
    if (status->letter_count < QUARTZ_LEVEL_LETTERS_MAX) status->letters[status->letter_count++] = static_cast<char>(c);
    ++i;
  }
  status->letters[status->letter_count] = '\0';
  if (status->letter_count == 0) return FALSE;
  if (!read_number(ring, pos, length, &i, &status->output)) return FALSE;
  if (i >= length || is_end(rb_byte(ring, pos + i))) return FALSE;
  ++i;  // the separator
  return read_number(ring, pos, length, &i, &status->input) ? TRUE : FALSE;
}

BOOL quartz_name_parse(const IPR_RXBUF& ring, UINT pos, UINT length, BOOL whole_without_number, BOOL* has_number,
                       WORD* number, char* name) {
  name[0] = '\0';
  *has_number = FALSE;
  UINT i = 0;
  if (i < length && is_digit(rb_byte(ring, pos + i))) {
    if (!read_number(ring, pos, length, &i, number)) return FALSE;
    *has_number = TRUE;
    if (i >= length || is_end(rb_byte(ring, pos + i))) return FALSE;
    ++i;  // the separator
  } else if (!whole_without_number) {
    return FALSE;
  }
  while (i < length && rb_byte(ring, pos + i) == ' ') ++i;
  WORD n = 0;
  while (i < length && n < QUARTZ_NAME_MAX) {
    const BYTE c = rb_byte(ring, pos + i++);
    if (is_end(c)) break;
    name[n++] = static_cast<char>(c);
  }
  while (n > 0 && name[n - 1] == ' ') --n;
  name[n] = '\0';
  return n > 0 ? TRUE : FALSE;
}
