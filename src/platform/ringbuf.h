// String and byte-run helpers for circular buffers.
//
// A ring is a byte array `ringbuf` of `ringbufsize` bytes whose positions wrap from
// ringbufsize - 1 back to 0. A position is either an int index the helper advances
// through a pointer, or a pointer into the ring (its index is the distance from
// `ringbuf`). Strings in a ring end with a NUL and may wrap past the end of the array.
// The helpers keep no state and take no lock: the ring's owner guards it. Argument
// faults print a console line and return the value given below; no helper reads or
// writes outside the ring or the caller's buffer.
#pragma once

#include "qmx_types.h"

// Copies the string at *intRBIndex out of the ring: at most `length` characters, then
// a NUL (dst holds length + 1 bytes). The index ends just past the string's terminator
// (also when the string was cut at `length`), so the next field read starts in step.
// Returns the characters copied; 0 for length <= 0, a null dst or an index outside the ring.
int rb_src_strncopy(char* dst, int length, const char* ringbuf, int* intRBIndex, int ringbufsize);
// Writes `src` (at most `length` characters) into the ring at *intRBIndex, then a NUL;
// the index ends past the NUL. Returns the characters written; 0 for length <= 0,
// a null src or an index outside the ring.
int rb_dst_strncopy(const char* src, int length, char* ringbuf, int* intRBIndex, int ringbufsize);
// Copies `length` bytes out of the ring from *intRBMemIndex and advances it; with
// `checkcontent` every byte of 0x80 or above is stored as '.'. Returns the bytes copied,
// 0 for length <= 0, -1 (nothing copied) for an index outside the ring.
int rb_src_memcpy(char* dst, int length, const char* ringbuf, int* intRBMemIndex, int ringbufsize, BOOL checkcontent);
// Copies `length` bytes into the ring at *intRBMemIndex and advances it. Returns the
// bytes copied, 0 for length <= 0, -1 (nothing copied) for an index outside the ring.
int rb_dst_memcpy(const char* src, int length, char* ringbuf, int* intRBMemIndex, int ringbufsize);
// Compares `length` ring bytes from rbMemArea with regMemArea: 0 when equal, else ring
// byte minus other byte (signed bytes) at the first difference; -1 for a start outside
// the ring, 0 for length < 1.
int rb_memcmp(const char* rbMemArea, const char* regMemArea, int length, const char* ringbuf, int ringbufsize);
// Compares the ring string at rbStr with str up to a NUL on either side: ring character
// minus other character (signed) at the end; -1 for a start outside the ring.
int rb_strcmp(const char* rbStr, const char* str, const char* ringbuf, int ringbufsize);
// Copies the ring string at rbStr with its NUL into dst; at most ringbufsize - 1
// characters are taken (dst must hold ringbufsize bytes). Returns the characters copied;
// -1 for a start outside the ring.
int rb_strcpy(char* dst, const char* rbStr, const char* ringbuf, int ringbufsize);
// As rb_src_strncopy, from a pointer into the ring and without moving any index.
WORD rb_strncopy(char* dst, const char* rbSrc, short length, const char* ringbuf, int ringbufsize);
// Decimal value of the digits at strRBNumber, up to the first non-digit (no sign;
// wraps on overflow); -1 for a start outside the ring.
int rb_atoi(const char* strRBNumber, const char* ringbuf, int ringbufsize);
// Copies the ring string at rbMsg into dump_buffer (dump_buffer_size bytes, always
// terminated when the size is above 0) and returns dump_buffer; a start outside the
// ring gives an empty text.
char* rb_dump(char* dump_buffer, const char* rbMsg, int dump_buffer_size, const char* ringbuf, int ringbufsize);
// ringbuf + (increment modulo ringbufsize), the modulo taken into 0..ringbufsize - 1;
// ringbuf itself for ringbufsize <= 0.
char* rb_ptr_increment(char* ringbuf, int increment, int ringbufsize);
// (pos + increment) modulo ringbufsize, taken into 0..ringbufsize - 1; pos itself for
// ringbufsize <= 0.
int rb_pos_increment(int pos, int increment, int ringbufsize);
