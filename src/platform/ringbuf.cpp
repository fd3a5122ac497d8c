// String and byte-run helpers for circular buffers.
#include "platform/ringbuf.h"

#include <cstdint>
#include <cstdio>

namespace {

constexpr const char* kStrZeroLength = "\nrb_strncopy: zero-length destination buffer";
constexpr const char* kStrNullBuffer = "\nrb_strncopy: null destination buffer";
constexpr const char* kStrOutOfRing = "\nrb_strncopy: ring buffer string - out of ring buffer!";
constexpr const char* kMemOutOfRing = "\nrb_memcpy: ring buffer memory area - out of ring buffer!";
constexpr const char* kCmpOutOfRing = "\nrb_memcmp: ring buffer memory area - out of ring buffer!";
constexpr const char* kCmpZeroLength = "\nrb_memcmp: 0 length!";
constexpr const char* kStrcmpOutOfRing = "\nrb_strcmp: ring buffer string - out of ring buffer!";
constexpr const char* kAtoiOutOfRing = "\nrb_atoi: number located out of ring buffer!";

void rb_message(const char* text) {
  std::printf("%s", text);
  std::fflush(stdout);
}

bool index_in_ring(const char* ringbuf, int index, int ringbufsize) {
  return ringbuf && ringbufsize > 0 && index >= 0 && index < ringbufsize;
}

// Index of pointer p in the ring, or -1 when p does not point into it. Compared as
// integers: p may point anywhere.
int ring_index(const char* p, const char* ringbuf, int ringbufsize) {
  if (!p || !ringbuf || ringbufsize <= 0) return -1;
  const auto base = reinterpret_cast<std::uintptr_t>(ringbuf);
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  if (at < base || at - base >= static_cast<std::uintptr_t>(ringbufsize)) return -1;
  return static_cast<int>(at - base);
}

int next(int index, int ringbufsize) { return index + 1 < ringbufsize ? index + 1 : 0; }

int floor_mod(long long value, int ringbufsize) {
  long long m = value % ringbufsize;
  return static_cast<int>(m < 0 ? m + ringbufsize : m);
}

// Copies the ring string at `index` into dst (at most `length` characters, then a
// NUL) and returns the count; *end gets the index just past the string's terminator.
// A string cut at `length` is stepped over to its terminator (at most one lap), so
// that whatever the ring holds after the string is read next and not the string's tail.
int copy_string_out(char* dst, int length, const char* ringbuf, int index, int ringbufsize, int* end) {
  int n = 0;
  while (n < length && ringbuf[index] != '\0') {
    dst[n++] = ringbuf[index];
    index = next(index, ringbufsize);
  }
  for (int guard = 0; ringbuf[index] != '\0' && guard < ringbufsize; ++guard) index = next(index, ringbufsize);
  dst[n] = '\0';
  *end = next(index, ringbufsize);
  return n;
}

}  // namespace

int rb_src_strncopy(char* dst, int length, const char* ringbuf, int* intRBIndex, int ringbufsize) {
  if (length <= 0) {
    rb_message(kStrZeroLength);
    return 0;
  }
  if (!dst) {
    rb_message(kStrNullBuffer);
    return 0;
  }
  if (!intRBIndex || !index_in_ring(ringbuf, *intRBIndex, ringbufsize)) {
    rb_message(kStrOutOfRing);
    dst[0] = '\0';
    return 0;
  }
  return copy_string_out(dst, length, ringbuf, *intRBIndex, ringbufsize, intRBIndex);
}

int rb_dst_strncopy(const char* src, int length, char* ringbuf, int* intRBIndex, int ringbufsize) {
  if (length <= 0) {
    rb_message(kStrZeroLength);
    return 0;
  }
  if (!src) {
    rb_message(kStrNullBuffer);
    return 0;
  }
  if (!intRBIndex || !index_in_ring(ringbuf, *intRBIndex, ringbufsize)) {
    rb_message(kStrOutOfRing);
    return 0;
  }
  int index = *intRBIndex;
  int n = 0;
  while (n < length && src[n] != '\0') {
    ringbuf[index] = src[n++];
    index = next(index, ringbufsize);
  }
  ringbuf[index] = '\0';
  *intRBIndex = next(index, ringbufsize);
  return n;
}

int rb_src_memcpy(char* dst, int length, const char* ringbuf, int* intRBMemIndex, int ringbufsize, BOOL checkcontent) {
  if (!intRBMemIndex || !index_in_ring(ringbuf, *intRBMemIndex, ringbufsize)) {
    rb_message(kMemOutOfRing);
    return -1;
  }
  if (length <= 0 || !dst) return 0;
  int index = *intRBMemIndex;
  for (int i = 0; i < length; ++i) {
    const char c = ringbuf[index];
    dst[i] = (checkcontent && static_cast<unsigned char>(c) >= 0x80) ? '.' : c;
    index = next(index, ringbufsize);
  }
  *intRBMemIndex = index;
  return length;
}

int rb_dst_memcpy(const char* src, int length, char* ringbuf, int* intRBMemIndex, int ringbufsize) {
  if (!intRBMemIndex || !index_in_ring(ringbuf, *intRBMemIndex, ringbufsize)) {
    rb_message(kMemOutOfRing);
    return -1;
  }
  if (length <= 0 || !src) return 0;
  int index = *intRBMemIndex;
  for (int i = 0; i < length; ++i) {
    ringbuf[index] = src[i];
    index = next(index, ringbufsize);
  }
  *intRBMemIndex = index;
  return length;
}

int rb_memcmp(const char* rbMemArea, const char* regMemArea, int length, const char* ringbuf, int ringbufsize) {
  int index = ring_index(rbMemArea, ringbuf, ringbufsize);
  if (index < 0) {
    rb_message(kCmpOutOfRing);
    return -1;
  }
  if (length < 1) {
    rb_message(kCmpZeroLength);
    return 0;
  }
  if (!regMemArea) return -1;
  for (int i = 0; i < length; ++i) {
    const auto a = static_cast<signed char>(ringbuf[index]);
    const auto b = static_cast<signed char>(regMemArea[i]);
    if (a != b) return a - b;
    index = next(index, ringbufsize);
  }
  return 0;
}

int rb_strcmp(const char* rbStr, const char* str, const char* ringbuf, int ringbufsize) {
  int index = ring_index(rbStr, ringbuf, ringbufsize);
  if (index < 0 || !str) {
    rb_message(kStrcmpOutOfRing);
    return -1;
  }
  for (int i = 0;; ++i) {
    const auto a = static_cast<signed char>(ringbuf[index]);
    const auto b = static_cast<signed char>(str[i]);
    if (a != b || a == 0) return a - b;
    index = next(index, ringbufsize);
  }
}

int rb_strcpy(char* dst, const char* rbStr, const char* ringbuf, int ringbufsize) {
  int index = ring_index(rbStr, ringbuf, ringbufsize);
  if (index < 0 || !dst) {
    rb_message(kStrcmpOutOfRing);
    return -1;
  }
  int end = 0;
  return copy_string_out(dst, ringbufsize - 1, ringbuf, index, ringbufsize, &end);
}

WORD rb_strncopy(char* dst, const char* rbSrc, short length, const char* ringbuf, int ringbufsize) {
  if (length <= 0) {
    rb_message(kStrZeroLength);
    return 0;
  }
  if (!dst) {
    rb_message(kStrNullBuffer);
    return 0;
  }
  int index = ring_index(rbSrc, ringbuf, ringbufsize);
  if (index < 0) {
    rb_message(kStrOutOfRing);
    dst[0] = '\0';
    return 0;
  }
  int end = 0;
  return static_cast<WORD>(copy_string_out(dst, length, ringbuf, index, ringbufsize, &end));
}

int rb_atoi(const char* strRBNumber, const char* ringbuf, int ringbufsize) {
  int index = ring_index(strRBNumber, ringbuf, ringbufsize);
  if (index < 0) {
    rb_message(kAtoiOutOfRing);
    return -1;
  }
  unsigned value = 0;
  for (int i = 0; i < ringbufsize && ringbuf[index] >= '0' && ringbuf[index] <= '9'; ++i) {
    value = value * 10u + static_cast<unsigned>(ringbuf[index] - '0');
    index = next(index, ringbufsize);
  }
  return static_cast<int>(value);
}

char* rb_dump(char* dump_buffer, const char* rbMsg, int dump_buffer_size, const char* ringbuf, int ringbufsize) {
  if (!dump_buffer || dump_buffer_size <= 0) return dump_buffer;
  int index = ring_index(rbMsg, ringbuf, ringbufsize);
  if (index < 0) {
    dump_buffer[0] = '\0';
    return dump_buffer;
  }
  int end = 0;
  copy_string_out(dump_buffer, dump_buffer_size - 1, ringbuf, index, ringbufsize, &end);
  return dump_buffer;
}

char* rb_ptr_increment(char* ringbuf, int increment, int ringbufsize) {
  if (ringbufsize <= 0) return ringbuf;
  return ringbuf + floor_mod(increment, ringbufsize);
}

int rb_pos_increment(int pos, int increment, int ringbufsize) {
  if (ringbufsize <= 0) return pos;
  return floor_mod(static_cast<long long>(pos) + increment, ringbufsize);
}
