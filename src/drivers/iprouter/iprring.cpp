// The receive ring of the TCP router drivers (see iprring.h).
#include "drivers/iprouter/iprring.h"

#include <cstring>

#include "platform/ringbuf.h"

namespace {

// Works as a modulo only because size is a power of two: for 8192 the mask is 0x1FFF, so position
// 8192 becomes 0.
UINT mask(const IPR_RXBUF& ring) { return ring.size - 1u; }

}  // namespace

void rb_init(IPR_RXBUF& ring, WORD size) {
  // A power of two shares no bit with the number below it: 4096 & 4095 is 0 and is kept, while
  // 5000 & 4999 is not 0 and gives IPR_RING_MAX.
  ring.size = (size != 0 && size <= IPR_RING_MAX && (size & (size - 1)) == 0) ? size : IPR_RING_MAX;
  rb_clear(ring);
}

void rb_clear(IPR_RXBUF& ring) {
  ring.put = 0;
  ring.get1 = 0;
  ring.get2 = 0;
  ring.bytes_in_buffer = 0;
  ring.message_length = 0;
}

WORD rb_append(IPR_RXBUF& ring, const char* data, WORD length) {
  WORD n = 0;
  // A full ring ends the copy early and keeps the older bytes, so a result below length tells the
  // caller how much was left over.
  while (n < length && ring.bytes_in_buffer < ring.size) {
    ring.buffer[ring.put] = data[n++];
    ring.put = static_cast<WORD>((ring.put + 1u) & mask(ring));
    ++ring.bytes_in_buffer;
  }
  return n;
}

BYTE rb_byte(const IPR_RXBUF& ring, UINT pos) { return static_cast<BYTE>(ring.buffer[pos & mask(ring)]); }

WORD rb_word(const IPR_RXBUF& ring, UINT pos) {
  return static_cast<WORD>(rb_byte(ring, pos) | (rb_byte(ring, pos + 1) << 8));
}

int rb_memcmp(const IPR_RXBUF& ring, UINT pos, const char* src, UINT length) {
  if (length == 0) return 0;
  // The platform's comparison gives ring byte minus src byte; this family's callers
  // expect the low byte of src byte minus ring byte.
  const int d = ::rb_memcmp(ring.buffer + (pos & mask(ring)), src, static_cast<int>(length), ring.buffer, ring.size);
  // With 'B' in the ring and 'A' in src, d is 1 and the result 255.
  return d == 0 ? 0 : (-d) & 0xFF;
}

int rb_strcmp(const IPR_RXBUF& ring, UINT pos, const char* str) {
  for (UINT i = 0; str[i]; ++i) {
    const BYTE r = rb_byte(ring, pos + i);
    if (r == 0) return 0;
    const BYTE s = static_cast<BYTE>(str[i]);
    if (r != s) return (s - r) & 0xFF;
  }
  return 0;
}

void rb_read(const IPR_RXBUF& ring, UINT pos, char* dst, UINT length) {
  for (UINT i = 0; i < length; ++i) dst[i] = static_cast<char>(rb_byte(ring, pos + i));
}
