// String, hexadecimal, faux-hex, IPv4 and bit-list helpers. Single passes over the
// input, no allocation; every write stays inside the bound its count allows.
#include "platform/strutil.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/bformat.h"
#include "platform/report.h"

BOOL _FALSE_ = FALSE;

namespace {

constexpr char kFauxHex[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZghijklmnopqrstuvwxyz";
constexpr char kHex[] = "0123456789ABCDEF";
static_assert(sizeof kFauxHex == 57, "56 faux-hex digits");

inline const char* nz(const char* s) { return s ? s : ""; }

inline bool is_digit(char c) { return isdigit(static_cast<unsigned char>(c)) != 0; }
inline bool is_xdigit(char c) { return isxdigit(static_cast<unsigned char>(c)) != 0; }
inline int lower(char c) { return tolower(static_cast<unsigned char>(c)); }

// Value of a hexadecimal digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Value of a faux-hex digit, or -1.
inline int faux_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'g' && c <= 'z') return c - 'g' + 36;
  return -1;
}

// Copies up to max characters of src then NUL; returns the count. dst holds max + 1.
size_t copy_n_z(char* dst, const char* src, size_t max) {
  src = nz(src);
  size_t i = 0;
  for (; i < max && src[i]; ++i) dst[i] = src[i];
  dst[i] = '\0';
  return i;
}

// Copies [begin, end) trimmed of spaces into dst, within dstlen bytes (dstlen > 0).
void copy_trimmed(char* dst, size_t dstlen, const char* begin, const char* end) {
  while (begin < end && *begin == ' ') ++begin;
  while (end > begin && end[-1] == ' ') --end;
  size_t n = static_cast<size_t>(end - begin);
  if (n > dstlen - 1) n = dstlen - 1;
  memcpy(dst, begin, n);
  dst[n] = '\0';
}

WORD find_n(const char* str, WORD length, const ENUM_STR* array, int (*cmp)(const char*, const char*, size_t)) {
  if (!array || !str) return 0xFFFF;
  for (const ENUM_STR* e = array; e->str; ++e)
    if (cmp(e->str, str, length) == 0) return static_cast<WORD>(e->value);
  return 0xFFFF;
}

// Walk of the resource-name device part shared by the resource-name helpers.
// Returns the offset of the second ':' of the first "::" (device length + 1) or 0.
WORD device_part(char* dst, const char* src, SHORT dst_buffer_length) {
  const size_t cap = static_cast<size_t>(dst_buffer_length) - 1;  // characters that fit
  src = nz(src);
  size_t pos = 0;
  bool held = false;
  for (size_t i = 0; src[i]; ++i) {
    const char c = src[i];
    if (c == ':') {
      if (held) {
        dst[pos] = '\0';
        return static_cast<WORD>(i);
      }
      held = true;
      continue;
    }
    const size_t need = held ? 2 : 1;
    if (pos + need > cap) break;  // full: the device part cannot end inside the buffer
    if (held) dst[pos++] = ':';
    dst[pos++] = c;
    held = false;
  }
  dst[pos] = '\0';
  return 0;
}

// Shared body of extract_resource_names and its list form. `list` ends the I/O part at
// ',' and moves the result past the rest of the entry and the separators after it.
WORD resource_names(char* dev, SHORT devlen, char* ion, SHORT iolen, const char* src, bool list) {
  if (devlen <= 0 || iolen <= 0 || !dev || !ion) return 0;
  src = nz(src);
  const WORD dev_end = device_part(dev, src, devlen);
  if (dev_end == 0) {
    ion[0] = '\0';
    return 0;
  }
  const size_t start = static_cast<size_t>(dev_end) + 1;
  const size_t cap = static_cast<size_t>(iolen) - 1;
  size_t n = 0;
  while (n < cap && src[start + n] && !(list && src[start + n] == ',')) {
    ion[n] = src[start + n];
    ++n;
  }
  ion[n] = '\0';
  size_t end = start + n;
  if (!list) return static_cast<WORD>(end + 1);
  while (src[end] && src[end] != ',') ++end;
  while (src[end] == ',' || src[end] == ' ') ++end;
  return static_cast<WORD>(end);
}

}  // namespace

// ---- Keyword tables ----

WORD n_find_str(const char* str, WORD length, const ENUM_STR* array) { return find_n(str, length, array, strncasecmp); }

WORD n_find_str_cs(const char* str, WORD length, const ENUM_STR* array) { return find_n(str, length, array, strncmp); }

int find_str(const char* str, const ENUM_STR* array) {
  if (!array || !str) return -1;
  for (const ENUM_STR* e = array; e->str; ++e)
    if (strcasecmp(e->str, str) == 0) return e->value;
  return -1;
}

const char* find_cmd(WORD value, const ENUM_STR* array) {
  if (!array) return nullptr;
  for (const ENUM_STR* e = array; e->str; ++e)
    if (static_cast<WORD>(e->value) == value) return e->str;
  return nullptr;
}

// ---- Number conversion ----

LONG ascii_hex_to_long(const char* str, int length) {
  DWORD v = 0;
  ascii_hex_to_long2(str, length, &v);
  return static_cast<LONG>(v);
}

BOOL ascii_hex_to_long2(const char* str, int length, DWORD* longint) {
  DWORD v = 0;
  BOOL ok = TRUE;
  str = nz(str);
  for (int i = 0; i < length && str[i]; ++i) {
    const int d = hex_value(str[i]);
    if (d < 0) {
      ok = FALSE;
      break;
    }
    v = v * 16u + static_cast<DWORD>(d);
  }
  if (longint) *longint = v;
  return ok;
}

WORD ascii_hex_to_int(const char* str, WORD length) { return static_cast<WORD>(ascii_hex_to_long(str, length)); }

WORD ascii_faux_hex_to_int(const char* str, WORD length) {
  unsigned v = 0;
  str = nz(str);
  for (unsigned i = 0; i < length && str[i]; ++i) {
    const int d = faux_hex_value(str[i]);
    if (d < 0) break;
    v = (v * 56u + static_cast<unsigned>(d)) & 0xFFFFu;
  }
  return static_cast<WORD>(v);
}

BYTE get_faux_hex_char(WORD value) { return value < 56 ? static_cast<BYTE>(kFauxHex[value]) : 0; }

BYTE int_to_hexchar(WORD n) { return static_cast<BYTE>(kHex[n & 0xF]); }

DWORD n_atol(const char* str, int length) {
  DWORD v = 0;
  str = nz(str);
  for (int i = 0; i < length && is_digit(str[i]); ++i) v = v * 10u + static_cast<DWORD>(str[i] - '0');
  return v;
}

WORD n_atoi(const char* str, int length) { return static_cast<WORD>(n_atol(str, length)); }

char* ascii_hexipa_to_dot(char* dst, UINT dstlen, const char* hexipa) {
  if (!dst || dstlen == 0) return dst;
  hexipa = nz(hexipa);
  unsigned part[4] = {0, 0, 0, 0};
  size_t pos = 0;
  for (unsigned& p : part) {
    // Each byte is two digits; a text that ends early leaves the rest at 0.
    for (int k = 0; k < 2 && hexipa[pos]; ++k, ++pos) {
      const int d = hex_value(hexipa[pos]);
      if (d < 0) break;
      p = p * 16u + static_cast<unsigned>(d);
    }
  }
  MySnprintf(dst, dstlen, "%u.%03u.%03u.%03u", part[0], part[1], part[2], part[3]);
  return dst;
}

// ---- Value lists ----

BOOL isoneof(WORD value, unsigned n, ...) {
  va_list ap;
  va_start(ap, n);
  BOOL found = FALSE;
  for (unsigned i = 0; i < n; ++i)
    if (static_cast<WORD>(va_arg(ap, int)) == value) found = TRUE;
  va_end(ap);
  return found;
}

int get_max(int n, ...) {
  va_list ap;
  va_start(ap, n);
  int best = 0;
  for (int i = 0; i < n; ++i) {
    const int v = va_arg(ap, int);
    if (v > best) best = v;
  }
  va_end(ap);
  return best;
}

char* string_list(int n, ...) {
  static char buffer[256];
  va_list ap;
  va_start(ap, n);
  size_t pos = 0;
  buffer[0] = '\0';
  for (int i = 0; i < n && pos < sizeof buffer; ++i) {
    const char* s = nz(va_arg(ap, const char*));
    const size_t room = sizeof buffer - pos - 1;
    const size_t len = strnlen(s, room + 1);
    const size_t take = len < room ? len : room;
    memcpy(buffer + pos, s, take);
    buffer[pos + take] = '\0';
    pos += take + 1;
    if (take < len) break;
  }
  va_end(ap);
  return buffer;
}

// ---- Bounded copies ----

WORD strncopy(char* dst, const char* src, WORD len) {
  const SHORT count = static_cast<SHORT>(len);
  if (count <= 0) {
    REPORT_ERROR(RPT_WARNING, "\nstrncopy: zero-length destination buffer");
    return 0;
  }
  if (!dst) {
    printf("\nstrncopy: null destination buffer");
    return 0;
  }
  return static_cast<WORD>(copy_n_z(dst, src, static_cast<size_t>(count)));
}

WORD strncopy2(char* dst, const char* src, int length) {
  if (length < 0) {
    printf("\nstrncopy: zero-length destination buffer");
    return 0;
  }
  if (!dst) {
    printf("\nstrncopy: null destination buffer");
    return 0;
  }
  return static_cast<WORD>(copy_n_z(dst, src, static_cast<size_t>(length)));
}

WORD strncopy3(char* dst, const char* src, WORD* length) {
  if (!length) return 0;
  if (!dst || *length == 0) {
    *length = 0;
    return 0;
  }
  const WORD n = static_cast<WORD>(copy_n_z(dst, src, *length - 1u));
  *length = n;
  return n;
}

WORD strncopy_d(char* dst, const char* src, int length, BYTE delimiter) {
  if (length < 0) {
    printf("\nstrncopy: zero-length destination buffer");
    return 0;
  }
  if (!dst) {
    printf("\nstrncopy: null destination buffer");
    return 0;
  }
  const char delim = static_cast<char>(delimiter);
  int i = 0;
  if (src)
    for (; i < length && src[i] != delim; ++i) dst[i] = src[i];
  dst[i] = delim;
  return static_cast<WORD>(i);
}

WORD strncmpcpy(char* dst, const char* src, SHORT length, WORD* change) {
  WORD changed = 0;
  WORD copied = 0;
  if (length > 0 && dst) {
    src = nz(src);
    SHORT i = 0;
    for (; i < length && src[i]; ++i) {
      if (dst[i] != src[i]) changed = 0xFFFF;
      dst[i] = src[i];
    }
    if (src[i] == '\0' && dst[i] != '\0') changed = 0xFFFF;  // the old text went on beyond the source
    dst[i] = '\0';
    copied = static_cast<WORD>(i);
  }
  if (change) *change = changed;
  return copied;
}

BOOL strn_cmp_copy(char* dst, const char* src, WORD length) {
  WORD n = length;
  return strn_cmp_copy2(dst, src, &n);
}

BOOL strn_cmp_copy2(char* dst, const char* src, WORD* length) {
  if (!dst || !length) return FALSE;
  src = nz(src);
  BOOL changed = FALSE;
  WORD i = 0;
  for (; i < *length && src[i]; ++i) {
    if (dst[i] != src[i]) changed = TRUE;
    dst[i] = src[i];
  }
  if (dst[i] != src[i]) changed = TRUE;  // src[i] is its NUL or the first character left out
  dst[i] = '\0';
  *length = i;
  return changed;
}

BOOL mem_cmp_copy(void* dst, const void* src, WORD length) {
  if (!dst || !src || length == 0) return FALSE;
  const BOOL changed = memcmp(dst, src, length) != 0 ? TRUE : FALSE;
  if (changed) memmove(dst, src, length);
  return changed;
}

WORD strn_checksum_copy(char* dst, const char* src, WORD dst_length, WORD* checksum) {
  if (dst_length == 0 || !dst) return 0;
  src = nz(src);
  WORD sum = checksum ? *checksum : 0;
  WORD i = 0;
  for (; i < dst_length && src[i]; ++i) {
    dst[i] = src[i];
    sum = static_cast<WORD>(sum + static_cast<signed char>(src[i]));
  }
  dst[i] = '\0';
  if (checksum) *checksum = sum;
  return i;
}

WORD memcopy_z(char* dst, const void* src, WORD length) {
  if (!dst) return 0;
  if (src && length) memmove(dst, src, length);
  dst[length] = '\0';
  return length;
}

WORD strcpy_fill(char* dst, const char* src, WORD length) {
  if (length == 0 || !dst) return 0;
  const size_t copied = copy_n_z(dst, src, length - 1u);
  memset(dst + copied, ' ', length - 1u - copied);
  dst[length - 1u] = '\0';
  return static_cast<WORD>(copied);
}

WORD get_name_prefix(char* dst, const char* src, WORD length) {
  if (!dst || length == 0) return 0;
  return static_cast<WORD>(copy_n_z(dst, src, length - 1u));
}

void memxor(void* dst, const void* src, WORD length) {
  if (!dst || !src) return;
  BYTE* d = static_cast<BYTE*>(dst);
  const BYTE* s = static_cast<const BYTE*>(src);
  for (WORD i = 0; i < length; ++i) d[i] ^= s[i];
}

// ---- Blanks ----

WORD strncopy_strip(char* dst, const char* src, SHORT length) {
  if (length <= 0 || !dst) return 0;
  src = nz(src);
  size_t n = strnlen(src, static_cast<size_t>(length));
  while (n > 0 && src[n - 1] == ' ') --n;
  memcpy(dst, src, n);
  dst[n] = '\0';
  return static_cast<WORD>(n);
}

WORD strncopy_strip2(char* dst, const char* src, SHORT length) {
  if (length <= 0 || !dst) return 0;
  src = nz(src);
  const size_t copied = strnlen(src, static_cast<size_t>(length));
  memcpy(dst, src, copied);
  size_t n = copied;
  while (n > 0 && dst[n - 1] == ' ') --n;
  if (n == static_cast<size_t>(length)) --n;  // a full field gives its last byte to the NUL
  dst[n] = '\0';
  return static_cast<WORD>(copied);
}

WORD strncount_strip(const char* src, SHORT) {
  src = nz(src);
  size_t n = strlen(src);
  while (n > 0 && src[n - 1] == ' ') --n;
  return static_cast<WORD>(n);
}

const char* skip_space(const char* str) {
  if (!str) return str;
  while (*str == ' ' || *str == '\t') ++str;
  return str;
}

WORD strip_space(char* str) {
  if (!str) return 0;
  size_t lead = 0;
  while (str[lead] == ' ') ++lead;
  size_t n = strlen(str + lead);
  while (n > 0 && str[lead + n - 1] == ' ') --n;
  memmove(str, str + lead, n);
  str[n] = '\0';
  return static_cast<WORD>(n);
}

// ---- Resource names ----

WORD _extract_resource_device(char* dst, const char* src, SHORT dst_buffer_length) {
  if (dst_buffer_length <= 0 || !dst) return 0;
  return device_part(dst, src, dst_buffer_length);
}

BOOL extract_resource_device(char* dst, const char* src, SHORT dst_buffer_length) {
  return _extract_resource_device(dst, src, dst_buffer_length) != 0 ? TRUE : FALSE;
}

WORD extract_resource_IO(char* dst, const char* src, SHORT dst_buffer_length) {
  if (dst_buffer_length <= 0 || !dst) return 0;
  const char* sep = strstr(nz(src), "::");
  if (!sep) {
    dst[0] = '\0';
    return 0;
  }
  const char* io = sep + 2;
  const size_t cap = static_cast<size_t>(dst_buffer_length) - 1;
  const size_t n = copy_n_z(dst, io, cap);
  if (n == cap && io[n]) return static_cast<WORD>(dst_buffer_length);
  return static_cast<WORD>(n);
}

WORD extract_resource_names(char* dev, SHORT devlen, char* ion, SHORT iolen, const char* src) {
  return resource_names(dev, devlen, ion, iolen, src, false);
}

WORD extract_resource_names_1(char* dev, SHORT devlen, char* ion, SHORT iolen, const char* src) {
  return resource_names(dev, devlen, ion, iolen, src, true);
}

// ---- Character tests ----

BOOL str_numeric(const char* str) {
  if (!str || !*str) return FALSE;
  for (; *str; ++str)
    if (!is_digit(*str)) return FALSE;
  return TRUE;
}

BOOL str_hex(const char* str) {
  if (!str || !*str) return FALSE;
  for (; *str; ++str)
    if (!is_xdigit(*str)) return FALSE;
  return TRUE;
}

BOOL strn_hex(const char* str, WORD length) {
  if (!str || !*str) return FALSE;
  for (WORD i = 0; i < length && str[i]; ++i)
    if (!is_xdigit(str[i])) return FALSE;
  return TRUE;
}

BOOL strn_printable(const char* str, WORD len) {
  if (!str) return TRUE;
  for (WORD i = 0; i < len && str[i]; ++i)
    if (!isprint(static_cast<unsigned char>(str[i]))) return FALSE;
  return TRUE;
}

BOOL strnstr(const char* list, const char* key, UINT key_length) {
  list = nz(list);
  key = nz(key);
  for (UINT i = 0; i < key_length && key[i]; ++i)
    if (!strchr(list, key[i])) return FALSE;
  return TRUE;
}

// ---- Level names ----

WORD strip_levelname(char* str, SHORT string_length) {
  if (string_length <= 0 || !str) return 0;
  // Only the text itself is examined, even when the caller's length runs past its NUL.
  size_t end = strnlen(str, static_cast<size_t>(string_length));
  while (end > 0 && str[end - 1] == ' ') --end;
  if (end == 0 || str[end - 1] != ']') return static_cast<WORD>(string_length);
  const size_t close = end - 1;
  size_t open = close;
  while (open > 0 && str[open - 1] != '[') --open;
  if (open == 0) return static_cast<WORD>(string_length);
  --open;  // position of '['
  bool content = false;
  for (size_t i = open + 1; i < close; ++i)
    if (str[i] != ' ') content = true;
  if (!content) return static_cast<WORD>(string_length);
  str[open] = '\0';
  return static_cast<WORD>(open);
}

BOOL extract_levelname(char* ioname, WORD iolen, char* levelname, WORD levlen, const char* str) {
  str = nz(str);
  const char* end = str + strlen(str);
  const char* open = strchr(str, '[');
  const char* close = open ? strchr(open + 1, ']') : nullptr;
  if (ioname && iolen > 0) copy_trimmed(ioname, iolen, str, close ? open : end);
  if (!levelname) return FALSE;
  if (levlen > 0) {
    if (close)
      copy_trimmed(levelname, levlen, open + 1, close);
    else
      levelname[0] = '\0';
  }
  return close ? TRUE : FALSE;
}

// ---- Other text helpers ----

WORD strip_quotes(char* buffer, WORD string_length) {
  if (!buffer || string_length < 2) return string_length;
  if (buffer[0] != '"' || buffer[string_length - 1] != '"') return string_length;
  const WORD n = static_cast<WORD>(string_length - 2);
  memmove(buffer, buffer + 1, n);
  buffer[n] = '\0';
  return n;
}

WORD str_match(const char* s1, const char* s2) {
  if (!s1 || !s2) return 0;
  WORD n = 0;
  while (s1[n] && s2[n] && lower(s1[n]) == lower(s2[n])) ++n;
  return n;
}

WORD _strnlen(const char* str, WORD len) { return str ? static_cast<WORD>(strnlen(str, len)) : 0; }

const char* strip_lzero(const char* str, UINT maxlen) {
  if (!str || maxlen == 0) return str;
  UINT skipped = 0;
  while (skipped < maxlen - 1 && *str == '0') {
    ++str;
    ++skipped;
  }
  return str;
}

int str_center_justify(char* dst, const char* src, int dstlen) {
  if (!dst || dstlen < 0) return 0;
  src = nz(src);
  const size_t field = static_cast<size_t>(dstlen);
  const size_t len = strnlen(src, field);
  const size_t left = (field - len) / 2;
  memset(dst, ' ', left);
  memcpy(dst + left, src, len);
  memset(dst + left + len, ' ', field - left - len);
  dst[field] = '\0';
  return dstlen;
}

int strcmp_d(const BYTE* str1, const BYTE* str2, BYTE delimiter) {
  if (!str1 || !str2) return 0;
  for (size_t i = 0;; ++i) {
    if (str1[i] == delimiter || str2[i] == delimiter) return 0;
    if (str1[i] != str2[i]) return static_cast<int>(str1[i]) - static_cast<int>(str2[i]);
  }
}

int strlen_d(const BYTE* str1, BYTE delimiter) {
  if (!str1) return 0;
  int n = 0;
  while (str1[n] != delimiter) ++n;
  return n;
}

char* splitstr(const char* src, char* dst, WORD dstlen, char delimeter, WORD n) {
  if (!dst || dstlen == 0) return dst;
  src = nz(src);
  for (WORD field = 0; field < n; ++field) {
    src = strchr(src, delimeter);
    if (!src || delimeter == '\0') {
      dst[0] = '\0';
      return dst;
    }
    ++src;
  }
  size_t i = 0;
  for (; i + 1 < dstlen && src[i] && src[i] != delimeter; ++i) dst[i] = src[i];
  dst[i] = '\0';
  return dst;
}

BOOL str_split_on_punctuation(const char* src, char* first, WORD firstlen, char* second, WORD secondlen) {
  src = nz(src);
  const char* p = src;
  while (*p && !ispunct(static_cast<unsigned char>(*p))) ++p;
  if (first && firstlen > 0) {
    const size_t n = static_cast<size_t>(p - src) < firstlen - 1u ? static_cast<size_t>(p - src) : firstlen - 1u;
    memcpy(first, src, n);
    first[n] = '\0';
  }
  if (second && secondlen > 0) {
    if (*p)
      copy_n_z(second, p + 1, secondlen - 1u);
    else
      second[0] = '\0';
  }
  return *p ? TRUE : FALSE;
}

void do_nothing() {}

// ---- IPv4 addresses and ports ----

DWORD get_dword_ip_address(const char* str_ip_address) {
  const char* s = nz(str_ip_address);
  DWORD address = 0;
  DWORD part = 0;
  int index = 0;  // 0..3, the part being read; its byte sits at bit 24 - 8 * index
  for (;; ++s) {
    const char c = *s;
    if (c == '\0' || c == '.') {
      address |= part << (24 - 8 * index);
      if (c == '\0' || ++index == 4) break;
      part = 0;
    } else if (is_digit(c)) {
      part = part * 10u + static_cast<DWORD>(c - '0');
      if (part > 255) return 0xFFFFFFFF;
    } else {
      return 0xFFFFFFFF;
    }
  }
  return address;
}

char* show_ip_address(char* buffer, UINT buffersize, DWORD ipaddress) {
  show_ip_address2(buffer, buffersize, ipaddress);
  return buffer;
}

int show_ip_address2(char* buffer, UINT buffersize, DWORD ipaddress) {
  return MySnprintf(buffer, buffersize, "%d.%d.%d.%d", static_cast<int>((ipaddress >> 24) & 0xFF),
                     static_cast<int>((ipaddress >> 16) & 0xFF), static_cast<int>((ipaddress >> 8) & 0xFF),
                     static_cast<int>(ipaddress & 0xFF));
}

WORD extract_ip_port(const char* spt, DWORD* port1, DWORD* port2) {
  if (!spt || spt[0] != ':') return 0;
  WORD result = 0;
  DWORD* port = port1;
  WORD bit = 1;
  int colons = 1;
  bool after_colon = true;
  for (int i = 1; i <= 22 && spt[i]; ++i) {
    const char c = spt[i];
    if (c == ':') {
      ++colons;
      port = port2;
      bit = colons == 2 ? 2 : 4;
      after_colon = true;
    } else if (is_digit(c)) {
      if (after_colon && port) *port = 0;
      if (port) *port = *port * 10u + static_cast<DWORD>(c - '0');
      result |= bit;
      after_colon = false;
    } else {
      return 0;
    }
  }
  return result;
}

// ---- File names and bit lists ----

const char* extract_filename(const char* filename) {
  if (!filename) return filename;
  const char* last = nullptr;
  for (const char* p = filename; *p; ++p)
    if (*p == '/' || *p == ':') last = p;
  if (!last || last == filename) return filename;
  return last + 1;
}

char* extract_filename2(char* dst, UINT dstlen, const char* filename) {
  if (!dst || dstlen == 0) return dst;
  const char* p = nz(filename);
  while (*p == '.') ++p;
  size_t n = 0;
  for (; *p && *p != '.'; ++p) {
    if (*p == '/') {
      n = 0;
      continue;
    }
    if (n + 1 < dstlen) dst[n++] = *p;
  }
  dst[n] = '\0';
  return dst;
}

WORD bitmap_to_list(char* str, DWORD length, DDWORD num, DWORD offset) {
  if (!str || length == 0) return 0;
  str[0] = '\0';
  size_t len = 0;
  bool first = true;
  for (unsigned bit = 0; bit < 64 && len < length; ++bit) {
    if (!(num & (DDWORD{1} << bit))) continue;
    const int value = static_cast<int>(bit + offset);
    len += static_cast<size_t>(first ? MySnprintf(str + len, length - len, "%d", value)
                                     : MySnprintf(str + len, length - len, ",%d", value));
    first = false;
    if (len + 1 >= length) break;  // the buffer is full
  }
  return static_cast<WORD>(len);
}

DDWORD list_to_bitmap(const char* str, DWORD offset) {
  DDWORD bits = 0;
  const char* p = nz(str);
  while (*p) {
    if (!is_digit(*p)) {
      ++p;
      continue;
    }
    DWORD number = 0;
    for (; is_digit(*p); ++p)
      if (number <= 63) number = number * 10u + static_cast<DWORD>(*p - '0');  // saturates above 63
    if (number <= 63 && number >= offset) bits |= DDWORD{1} << (number - offset);
  }
  return bits;
}

int strni_wild_compare(const char* str1, const char* str2, UINT length) {
  if (!str1 || !str2) return 0;
  for (UINT i = 0; i < length && str1[i] && str2[i]; ++i) {
    const char c = str1[i];
    const char p = str2[i];
    if (p == '?') continue;
    if (p == '#') {
      if (!is_digit(c)) return -1;
      continue;
    }
    if (p == '*') return 0;
    if (lower(c) != lower(p)) return static_cast<int>(static_cast<unsigned char>(c)) - static_cast<unsigned char>(p);
  }
  return 0;
}
