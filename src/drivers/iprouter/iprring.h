// The receive ring of the TCP router drivers: bytes read from the router's connection
// are stored at `put`, lines are cut from `get1` on, and every position wraps modulo
// the ring's size (a power of two up to IPR_RING_MAX). Lines are read and compared in
// place with the rb_ functions below; they are never copied out of the ring.
//
// Invariants: bytes_in_buffer <= size; the unconsumed bytes are the bytes_in_buffer
// bytes from get1 on; get2 (bytes of the current line scanned) <= bytes_in_buffer.
// The ring belongs to its port task; nothing else touches it.
#pragma once

#include "qmx_types.h"

constexpr WORD IPR_RING_MAX = 8192;

struct IPR_RXBUF {
  char buffer[IPR_RING_MAX];
  WORD size;             // ring size in use: a power of two, at most IPR_RING_MAX
  WORD put;              // where the next read is stored
  WORD get1;             // oldest unconsumed byte: start of the line being assembled
  WORD get2;             // bytes of that line scanned so far, counted from get1
  WORD bytes_in_buffer;  // unconsumed bytes
  UINT message_length;   // length of the line being assembled, its end included
};

// An empty ring of `size` bytes (a size that is no power of two up to IPR_RING_MAX
// gives IPR_RING_MAX).
void rb_init(IPR_RXBUF& ring, WORD size);
// Empties the ring (put, get1, get2, bytes_in_buffer and message_length to 0).
void rb_clear(IPR_RXBUF& ring);
// Appends bytes at put (as a transport read does); at most the free space is taken.
// The bytes appended.
WORD rb_append(IPR_RXBUF& ring, const char* data, WORD length);

// The byte at pos.
BYTE rb_byte(const IPR_RXBUF& ring, UINT pos);
// 16-bit value, low byte at pos, high byte at pos + 1.
WORD rb_word(const IPR_RXBUF& ring, UINT pos);
// 0 when the length bytes from pos equal src; otherwise (first differing src byte
// minus ring byte) & 0xFF.
int rb_memcmp(const IPR_RXBUF& ring, UINT pos, const char* src, UINT length);
// Compares up to the end of str; stops with 0 at a NUL byte in the ring; otherwise
// as rb_memcmp.
int rb_strcmp(const IPR_RXBUF& ring, UINT pos, const char* str);
// Copies length bytes out of the ring from pos.
void rb_read(const IPR_RXBUF& ring, UINT pos, char* dst, UINT length);
