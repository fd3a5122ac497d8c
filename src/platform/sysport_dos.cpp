// DOS-era helpers kept under their old names for the ported drivers: port I/O and
// interrupt masking (nothing to do on this platform), number text and case helpers.
#include <cctype>
#include <cstdlib>

#include "platform/keyboard.h"
#include "platform/sysport.h"

void _disable() {}
void _enable() {}

void outp(WORD, int) {}

int inp(WORD) { return 0; }

int kbhit() { return localkbd_kbhit(); }

int getch() { return localkbd_getch(); }

long long _atoi64(const char* text) { return atoll(text); }

int memicmp(const void* a, const void* b, unsigned int count) {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (unsigned int i = 0; i < count; ++i) {
    if (toupper(pa[i]) != toupper(pb[i])) {
      // The result is the pair as stored, read as signed characters.
      return static_cast<signed char>(pa[i]) - static_cast<signed char>(pb[i]);
    }
  }
  return 0;
}

char* itoa(int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = '\0';
    return buffer;
  }
  // A negative value gets a sign in radix 10 and is taken as its 32-bit pattern in
  // other radices; digits of a negative remainder would be no characters at all.
  char* p = buffer;
  uint32_t magnitude = static_cast<uint32_t>(value);
  if (value < 0 && radix == 10) {
    *p++ = '-';
    magnitude = 0u - magnitude;
  }
  char* first = p;
  do {
    const uint32_t digit = magnitude % static_cast<uint32_t>(radix);
    *p++ = static_cast<char>(digit < 10 ? '0' + digit : 'a' + (digit - 10));
    magnitude /= static_cast<uint32_t>(radix);
  } while (magnitude != 0);
  *p = '\0';
  for (char* q = p - 1; first < q; ++first, --q) {
    const char t = *first;
    *first = *q;
    *q = t;
  }
  return buffer;
}

char* strupr(char* text) {
  for (char* p = text; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return text;
}

char* _strlwr(char* text) {
  for (char* p = text; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  return text;
}
