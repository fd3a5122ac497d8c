// Quartz protocol lines (see quartzmsg.h).
#include "drivers/iprouter/quartzmsg.h"

namespace {

constexpr char LETTERS[] = "VABCDEFG";

bool quartzmsg_is_digit(BYTE c) { return c >= '0' && c <= '9'; }
bool quartzmsg_is_letter(BYTE c) { return c >= 'A' && c <= 'Z'; }
bool is_end(BYTE c) { return c == '\r' || c == '\n'; }

// A line's bytes in a ring (positions wrap) or in a buffer.
struct InRing {
  const IPR_RXBUF& ring;
  UINT pos;
  BYTE operator[](UINT i) const { return rb_byte(ring, pos + i); }
};
struct InText {
  const BYTE* text;
  BYTE operator[](UINT i) const { return text[i]; }
};

// Reads decimal digits from *i (their text, at most QUARTZ_DIGITS_MAX, into digits when
// given); FALSE when none, when the value passes the limit or the text is too long (the
// digits are consumed either way).
template <typename Line>
bool quartzmsg_read_number(const Line& at, UINT length, UINT* i, WORD* value, char* digits) {
  DWORD v = 0;
  UINT n = 0;
  bool over = false;
  while (*i < length) {
    const BYTE c = at[*i];
    if (!quartzmsg_is_digit(c)) break;
    if (!over) {
      v = v * 10 + static_cast<DWORD>(c - '0');
      over = v > QUARTZ_NUMBER_MAX;
    }
    if (digits && n < QUARTZ_DIGITS_MAX) digits[n] = static_cast<char>(c);
    ++n;
    ++*i;
  }
  if (digits) digits[n < QUARTZ_DIGITS_MAX ? n : QUARTZ_DIGITS_MAX] = '\0';
  if (n == 0 || over || n > QUARTZ_DIGITS_MAX) return false;
  *value = static_cast<WORD>(v);
  return true;
}

template <typename Line>
BOOL status_parse(const Line& at, UINT length, QUARTZ_STATUS* status) {
  status->letter_count = 0;
  status->letters[0] = '\0';
  UINT i = 0;
  while (i < length) {
    const BYTE c = at[i];
    if (!quartzmsg_is_letter(c)) break;
    if (status->letter_count < QUARTZ_LEVEL_LETTERS_MAX) status->letters[status->letter_count++] = static_cast<char>(c);
    ++i;
  }
  status->letters[status->letter_count] = '\0';
  if (status->letter_count == 0) return FALSE;
  if (!quartzmsg_read_number(at, length, &i, &status->output, status->output_digits)) return FALSE;
  if (i >= length || is_end(at[i])) return FALSE;
  ++i;  // the separator
  return quartzmsg_read_number(at, length, &i, &status->input, status->input_digits) ? TRUE : FALSE;
}

template <typename Line>
BOOL name_parse(const Line& at, UINT length, BOOL whole_without_number, BOOL* has_number, WORD* number, char* name) {
  name[0] = '\0';
  *has_number = FALSE;
  UINT i = 0;
  if (i < length && quartzmsg_is_digit(at[i])) {
    if (!quartzmsg_read_number(at, length, &i, number, nullptr)) return FALSE;
    *has_number = TRUE;
    if (i >= length || is_end(at[i])) return FALSE;
    ++i;  // the separator
  } else if (!whole_without_number) {
    return FALSE;
  }
  while (i < length && at[i] == ' ') ++i;
  WORD n = 0;
  while (i < length && n < QUARTZ_NAME_MAX) {
    const BYTE c = at[i++];
    if (is_end(c)) break;
    name[n++] = static_cast<char>(c);
  }
  while (n > 0 && name[n - 1] == ' ') --n;
  name[n] = '\0';
  return n > 0 ? TRUE : FALSE;
}

}  // namespace

int quartz_level_index(BYTE letter) {
  for (int n = 0; n < QUARTZ_LEVELS; ++n)
    if (static_cast<BYTE>(LETTERS[n]) == letter) return n;
  return -1;
}

char quartz_level_letter(WORD level) { return level < QUARTZ_LEVELS ? LETTERS[level] : '?'; }

BOOL quartz_status_parse(const IPR_RXBUF& ring, UINT pos, UINT length, QUARTZ_STATUS* status) {
  return status_parse(InRing{ring, pos}, length, status);
}

BOOL quartz_status_parse_text(const BYTE* text, UINT length, QUARTZ_STATUS* status) {
  return status_parse(InText{text}, length, status);
}

BOOL quartz_name_parse(const IPR_RXBUF& ring, UINT pos, UINT length, BOOL whole_without_number, BOOL* has_number,
                       WORD* number, char* name) {
  return name_parse(InRing{ring, pos}, length, whole_without_number, has_number, number, name);
}

BOOL quartz_name_parse_text(const BYTE* text, UINT length, BOOL whole_without_number, BOOL* has_number,
                            WORD* number, char* name) {
  return name_parse(InText{text}, length, whole_without_number, has_number, number, name);
}
