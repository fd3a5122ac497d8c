// Ring-buffer string and byte-run helpers: wrapping, index movement, argument checks.
#include "platform/ringbuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace QMX_UNITY_ID {

namespace {

// Lays `text` (bytes, NULs included) into a ring of `size` bytes from `start`, wrapping.
std::vector<char> make_ring(int size, int start, const std::string& text, char fill = '#') {
  std::vector<char> ring(static_cast<size_t>(size), fill);
  // The modulo carries the text over the end: with size 8 and start 6, byte 2 lands in cell 0.
  // Cells that the text does not reach keep the fill character.
  for (size_t i = 0; i < text.size(); ++i) ring[(static_cast<size_t>(start) + i) % ring.size()] = text[i];
  return ring;
}

// Runs f with standard output captured and returns what it printed.
template <typename F>
std::string printed(F f) {
  // Failed expectations inside f print to standard output too, so they end up in the returned text
  // and also upset the message comparison.
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

// Marks bytes that a call must leave alone. It occurs in none of the test texts and is positive
// whether char is signed or not.
constexpr char kFill = '\x7f';

// ---- rb_src_strncopy --------------------------------------------------------------

struct StrOutCase {
  const char* name;
  int size;
  int start;
  std::string ring_text;  // laid from `start`
  // Counts characters without the terminator, so the destination needs one byte more than this.
  int length;
  const char* copied;
  int result;
  // One past the string's terminator in the ring, wrapped, whether or not the copy was cut.
  int index_after;
};

// GoogleTest uses this to print a parameter in its messages; without it the struct would appear as
// a dump of bytes.
std::ostream& operator<<(std::ostream& os, const StrOutCase& c) { return os << c.name; }

// In terminator_at_last_cell the NUL lies in cell 7, so the index wraps to 0. In
// cut_string_wrapping six characters fill cells 5 to 7 and 0 to 2 with the NUL in 3; two are
// copied, yet the index goes to 4.
const StrOutCase kStrOut[] = {
    // ABCDE and its NUL from index 6 of 8 wrap to index 3; the index ends at 4.
    {"wrapping_string", 8, 6, std::string("ABCDE\0", 6), 10, "ABCDE", 5, 4},
    {"plain_string", 16, 2, std::string("hello\0", 6), 10, "hello", 5, 8},
    {"exactly_length", 16, 0, std::string("abc\0", 4), 3, "abc", 3, 4},
    {"empty_string", 8, 5, std::string("\0", 1), 4, "", 0, 6},
    {"terminator_at_last_cell", 8, 3, std::string("abcd\0", 5), 9, "abcd", 4, 0},
    // A cut string: the index still ends past the string's own terminator.
    {"cut_string", 16, 1, std::string("abcdefgh\0", 9), 3, "abc", 3, 10},
    {"cut_string_wrapping", 8, 5, std::string("abcdef\0", 7), 2, "ab", 2, 4},
};

class RbSrcStrncopy : public ::testing::TestWithParam<StrOutCase> {};

TEST_P(RbSrcStrncopy, CopiesAndMovesIndex) {
  const StrOutCase& c = GetParam();
  auto ring = make_ring(c.size, c.start, c.ring_text);
  const auto before = ring;
  char dst[32];
  memset(dst, kFill, sizeof dst);
  int index = c.start;
  EXPECT_EQ(c.result, rb_src_strncopy(dst, c.length, ring.data(), &index, c.size));
  EXPECT_STREQ(c.copied, dst);
  EXPECT_EQ(c.index_after, index);
  // The check starts after length + 1 bytes, the most the call may write. Bytes between a short
  // string's terminator and that limit are not checked.
  for (size_t i = static_cast<size_t>(c.length) + 1; i < sizeof dst; ++i) ASSERT_EQ(kFill, dst[i]) << "dst byte " << i;
  // Reading moves the index but must not change the ring.
  EXPECT_EQ(before, ring);
}

INSTANTIATE_TEST_SUITE_P(Cases, RbSrcStrncopy, ::testing::ValuesIn(kStrOut),
                         [](const auto& info) { return std::string(info.param.name); });

// Regression: a string cut at the caller's length used to leave the index one
// character into its own tail, so the field stored after it (here a two-byte
// object index) was read from the string's characters.
TEST(RingStrings, FieldAfterCutStringStaysInStep) {
  char ring[64];
  memset(ring, 0, sizeof ring);
  // Ten characters and the NUL take cells 60 to 63 and 0 to 6, so the two id bytes land in 7 and 8
  // and put ends at 9.
  int put = 60;
  ASSERT_EQ(10, rb_dst_strncopy("/a/long/pa", 100, ring, &put, sizeof ring));
  // Neither byte occurs in the path, so a read from a wrong index inside the string cannot pass by
  // chance.
  const char id[2] = {0x12, 0x34};
  ASSERT_EQ(2, rb_dst_memcpy(id, 2, ring, &put, sizeof ring));

  int get = 60;
  char path[5];
  // Only four characters are wanted, but get must still move from 60 to 7, where the id starts.
  EXPECT_EQ(4, rb_src_strncopy(path, 4, ring, &get, sizeof ring));
  EXPECT_STREQ("/a/l", path);
  char got[2];
  EXPECT_EQ(2, rb_src_memcpy(got, 2, ring, &get, sizeof ring, FALSE));
  EXPECT_EQ(0x12, got[0]);
  EXPECT_EQ(0x34, got[1]);
  // Equal indices show that the reader consumed exactly what the writer stored.
  EXPECT_EQ(put, get);
}

TEST(RingStrings, WrittenStringReadsBackToTheSameIndex) {
  // Trying each start puts the wrap at every place in the string and its terminator, including
  // starts where nothing wraps.
  for (int start = 0; start < 12; ++start) {
    std::vector<char> ring(12, '#');
    int put = start;
    EXPECT_EQ(7, rb_dst_strncopy("network", 20, ring.data(), &put, 12));
    int get = start;
    char dst[21];
    EXPECT_EQ(7, rb_src_strncopy(dst, 20, ring.data(), &get, 12));
    EXPECT_STREQ("network", dst);
    // Seven characters and the NUL take eight cells: from start 11 the index ends at 19 % 12 = 7.
    EXPECT_EQ((start + 8) % 12, put) << "start " << start;
    EXPECT_EQ(put, get) << "start " << start;
  }
}

TEST(RingStrings, DstStrncopyCutsAtLengthAndTerminates) {
  std::vector<char> ring(8, '#');
  int put = 6;
  EXPECT_EQ(3, rb_dst_strncopy("abcdef", 3, ring.data(), &put, 8));
  // The cut text lies in cells 6, 7 and 0 and its terminator in 1, which leaves the index at 2.
  EXPECT_EQ(2, put);
  // Comparing the whole ring also shows that cells 2 to 5 were not touched.
  EXPECT_EQ(make_ring(8, 6, std::string("abc\0", 4)), ring);
}

struct StrArgCase {
  const char* name;
  int length;
  // Replaces the caller's buffer with null: the destination when reading from the ring, the source
  // string when writing to it.
  bool null_buffer;
  int index;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const StrArgCase& c) { return os << c.name; }

// The ring has 8 cells, so 8 is the first index past its end and -1 the last one before its start.
// Each row breaks a single rule, which keeps the expected message unambiguous.
const StrArgCase kStrArgs[] = {
    {"zero_length", 0, false, 0, "\nrb_strncopy: zero-length destination buffer"},
    {"negative_length", -4, false, 0, "\nrb_strncopy: zero-length destination buffer"},
    {"null_buffer", 5, true, 0, "\nrb_strncopy: null destination buffer"},
    {"index_at_size", 5, false, 8, "\nrb_strncopy: ring buffer string - out of ring buffer!"},
    {"negative_index", 5, false, -1, "\nrb_strncopy: ring buffer string - out of ring buffer!"},
};

class RingStringArgs : public ::testing::TestWithParam<StrArgCase> {};

// Runs the same bad arguments through the reading, the writing and the pointer form, which must
// refuse them with the same message and a result of 0.
TEST_P(RingStringArgs, RefusedWithMessage) {
  const StrArgCase& c = GetParam();
  auto ring = make_ring(8, 0, std::string("abc\0", 4));
  const auto before = ring;
  char dst[16];
  memset(dst, kFill, sizeof dst);

  int index = c.index;
  std::string out =
      printed([&] { EXPECT_EQ(0, rb_src_strncopy(c.null_buffer ? nullptr : dst, c.length, ring.data(), &index, 8)); });
  EXPECT_EQ(c.message, out);
  // A refused call must not move the index, or the caller would lose its place in the ring.
  EXPECT_EQ(c.index, index);

  index = c.index;
  out = printed(
      [&] { EXPECT_EQ(0, rb_dst_strncopy(c.null_buffer ? nullptr : "xyz", c.length, ring.data(), &index, 8)); });
  EXPECT_EQ(c.message, out);
  EXPECT_EQ(c.index, index);
  EXPECT_EQ(before, ring);

  // The pointer form has no index argument, so the bad index becomes an address just outside the
  // ring.
  const char* at = ring.data() + c.index;
  out = printed([&] {
    EXPECT_EQ(0u, rb_strncopy(c.null_buffer ? nullptr : dst, at, static_cast<short>(c.length), ring.data(), 8));
  });
  EXPECT_EQ(c.message, out);
  // Only an out-of-ring start may write dst, and then an empty text.
  EXPECT_TRUE(dst[0] == kFill || dst[0] == '\0');
  for (size_t i = 1; i < sizeof dst; ++i) ASSERT_EQ(kFill, dst[i]);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingStringArgs, ::testing::ValuesIn(kStrArgs),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingStrings, PointerCopyLeavesRingAndReturnsCount) {
  auto ring = make_ring(8, 6, std::string("ABCDE\0", 6));
  char dst[11];
  // The pointer is passed by value, so nothing advances and the next call can read the same string
  // again with a smaller length.
  EXPECT_EQ(5u, rb_strncopy(dst, ring.data() + 6, 10, ring.data(), 8));
  EXPECT_STREQ("ABCDE", dst);
  // When cut, the result is the number of characters copied and not the length of the string in
  // the ring.
  EXPECT_EQ(3u, rb_strncopy(dst, ring.data() + 6, 3, ring.data(), 8));
  EXPECT_STREQ("ABC", dst);
}

// ---- byte runs ----------------------------------------------------------------------

TEST(RingBytes, SrcMemcpyWrapsAndAdvances) {
  auto ring = make_ring(8, 6, "0123");
  char dst[8];
  memset(dst, kFill, sizeof dst);
  // Two bytes come from cells 6 and 7 and two from 0 and 1, so the index ends at 2.
  int index = 6;
  EXPECT_EQ(4, rb_src_memcpy(dst, 4, ring.data(), &index, 8, FALSE));
  EXPECT_EQ(std::string("0123"), std::string(dst, 4));
  // Byte runs get no terminator, unlike the string copies.
  EXPECT_EQ(kFill, dst[4]);
  EXPECT_EQ(2, index);
}

TEST(RingBytes, CheckContentTurnsHighBytesIntoDots) {
  // The three bytes lie in cells 3, 0 and 1, so the byte to be replaced is also the first one
  // after the wrap.
  auto ring = make_ring(4, 3, "\x41\x9F\x42");
  char dst[3];
  int index = 3;
  EXPECT_EQ(3, rb_src_memcpy(dst, 3, ring.data(), &index, 4, TRUE));
  EXPECT_EQ(std::string("\x41\x2E\x42"), std::string(dst, 3));
  // The first read moved the index. Reading the same cells again without the check returns 0x9F,
  // which shows that the dot was put into the copy only and not into the ring.
  index = 3;
  EXPECT_EQ(3, rb_src_memcpy(dst, 3, ring.data(), &index, 4, FALSE));
  EXPECT_EQ(std::string("\x41\x9F\x42"), std::string(dst, 3));
}

TEST(RingBytes, DstMemcpyWrapsAndAdvances) {
  std::vector<char> ring(8, '#');
  int index = 5;
  EXPECT_EQ(5, rb_dst_memcpy("vwxyz", 5, ring.data(), &index, 8));
  EXPECT_EQ(2, index);
  // Cell 2, just after the run, still holds the fill character, so no terminator was added.
  EXPECT_EQ(make_ring(8, 5, "vwxyz"), ring);
}

struct MemArgCase {
  const char* name;
  int index;
  int length;
  int result;
  const char* message;
};

std::ostream& operator<<(std::ostream& os, const MemArgCase& c) { return os << c.name; }

// A bad index is an error with a message and -1, while a length of zero or less is a silent copy
// of nothing with result 0.
const MemArgCase kMemArgs[] = {
    {"index_at_size", 8, 2, -1, "\nrb_memcpy: ring buffer memory area - out of ring buffer!"},
    {"index_far_out", 1000, 2, -1, "\nrb_memcpy: ring buffer memory area - out of ring buffer!"},
    {"negative_index", -1, 2, -1, "\nrb_memcpy: ring buffer memory area - out of ring buffer!"},
    {"zero_length", 3, 0, 0, ""},
    {"negative_length", 3, -5, 0, ""},
};

class RingByteArgs : public ::testing::TestWithParam<MemArgCase> {};

TEST_P(RingByteArgs, CopiesNothing) {
  const MemArgCase& c = GetParam();
  auto ring = make_ring(8, 0, "abcdefgh");
  const auto before = ring;
  char dst[8];
  memset(dst, kFill, sizeof dst);

  int index = c.index;
  EXPECT_EQ(c.message,
            printed([&] { EXPECT_EQ(c.result, rb_src_memcpy(dst, c.length, ring.data(), &index, 8, TRUE)); }));
  EXPECT_EQ(c.index, index);
  for (char ch : dst) ASSERT_EQ(kFill, ch);

  // Reuses the index that the refused read had to leave unchanged, so both directions see the same
  // arguments.
  EXPECT_EQ(c.message, printed([&] { EXPECT_EQ(c.result, rb_dst_memcpy("zz", c.length, ring.data(), &index, 8)); }));
  EXPECT_EQ(c.index, index);
  EXPECT_EQ(before, ring);
}

INSTANTIATE_TEST_SUITE_P(Cases, RingByteArgs, ::testing::ValuesIn(kMemArgs),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- comparisons --------------------------------------------------------------------

struct CmpCase {
  const char* name;
  std::string ring_text;  // laid from index 6 of an 8-byte ring
  std::string other;
  // Used by the rb_memcmp cases only; the rb_strcmp cases set it to 0 because their strings end at
  // a terminator.
  int length;
  // The exact difference of the first unequal bytes, ring byte minus other byte, and not just its
  // sign.
  int result;
};

std::ostream& operator<<(std::ostream& os, const CmpCase& c) { return os << c.name; }

// Bytes count as signed: 0x80 is -128, and -128 - 1 gives -129. In difference_after_wrap "wx"
// fills cells 6 and 7, so the unequal byte is found in cell 1. The last case differs only beyond
// its length of 2 and so compares equal.
const CmpCase kMemcmp[] = {
    {"equal_wrapping", "wxyz", "wxyz", 4, 0},
    {"first_byte_lower", "\x01yz", "\x02yz", 3, -1},
    {"first_byte_higher", "\x05yz", "\x02yz", 3, 3},
    {"signed_high_byte", "\x80", "\x01", 1, -129},
    {"difference_after_wrap", "wxyz", "wxya", 4, 'z' - 'a'},
    {"only_length_compared", "wxyz", "wxAB", 2, 0},
};

class RbMemcmp : public ::testing::TestWithParam<CmpCase> {};

TEST_P(RbMemcmp, ComparesSignedBytes) {
  const CmpCase& c = GetParam();
  auto ring = make_ring(8, 6, c.ring_text);
  EXPECT_EQ(c.result, rb_memcmp(ring.data() + 6, c.other.data(), c.length, ring.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, RbMemcmp, ::testing::ValuesIn(kMemcmp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingCompare, MemcmpArgumentChecks) {
  auto ring = make_ring(8, 0, "abcdefgh");
  // A result of -1 can also be an ordinary difference, as in the first_byte_lower case, so only
  // the message identifies a refused address.
  EXPECT_EQ("\nrb_memcmp: ring buffer memory area - out of ring buffer!",
            printed([&] { EXPECT_EQ(-1, rb_memcmp(ring.data() + 8, "a", 1, ring.data(), 8)); }));
  EXPECT_EQ("\nrb_memcmp: ring buffer memory area - out of ring buffer!",
            printed([&] { EXPECT_EQ(-1, rb_memcmp(ring.data() - 1, "a", 1, ring.data(), 8)); }));
  // With nothing to compare the areas count as equal, even though 'a' and 'z' differ.
  EXPECT_EQ("\nrb_memcmp: 0 length!", printed([&] { EXPECT_EQ(0, rb_memcmp(ring.data(), "zz", 0, ring.data(), 8)); }));
}

// The terminator takes part in the comparison: when the ring's "wx" ends against "wxyz" the result
// is 0 - 'y', and the reverse case gives 'y' - 0.
const CmpCase kStrcmp[] = {
    {"equal_wrapping", std::string("wxyz\0", 5), "wxyz", 0, 0},
    {"ring_shorter", std::string("wx\0", 3), "wxyz", 0, -'y'},
    {"ring_longer", std::string("wxyz\0", 5), "wx", 0, 'y'},
    {"differs_after_wrap", std::string("wxyz\0", 5), "wxya", 0, 'z' - 'a'},
    {"signed_high_byte", std::string("\x80\0", 2), "\x01", 0, -129},
    {"both_empty", std::string("\0", 1), "", 0, 0},
};

class RbStrcmp : public ::testing::TestWithParam<CmpCase> {};

TEST_P(RbStrcmp, ComparesUpToTerminator) {
  const CmpCase& c = GetParam();
  auto ring = make_ring(8, 6, c.ring_text);
  EXPECT_EQ(c.result, rb_strcmp(ring.data() + 6, c.other.c_str(), ring.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, RbStrcmp, ::testing::ValuesIn(kStrcmp),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingCompare, StrcmpAndStrcpyOutsideTheRing) {
  auto ring = make_ring(8, 0, std::string("abc\0", 4));
  char dst[8];
  EXPECT_EQ("\nrb_strcmp: ring buffer string - out of ring buffer!",
            printed([&] { EXPECT_EQ(-1, rb_strcmp(ring.data() + 8, "abc", ring.data(), 8)); }));
  // The copy refuses a bad start with the same message text as the comparison.
  EXPECT_EQ("\nrb_strcmp: ring buffer string - out of ring buffer!",
            printed([&] { EXPECT_EQ(-1, rb_strcpy(dst, ring.data() + 9, ring.data(), 8)); }));
}

// ---- whole-string copies, numbers, dumps, positions ---------------------------------

TEST(RingCopy, StrcpyCopiesWrappedStringWithTerminator) {
  // The string takes cells 5 to 7 and 0 to 1, with its terminator in cell 2.
  auto ring = make_ring(8, 5, std::string("abcde\0", 6));
  char dst[8];
  memset(dst, kFill, sizeof dst);
  EXPECT_EQ(5, rb_strcpy(dst, ring.data() + 5, ring.data(), 8));
  EXPECT_STREQ("abcde", dst);
  // Five characters and the NUL fill bytes 0 to 5, so byte 6 is the first that must stay
  // untouched.
  EXPECT_EQ(kFill, dst[6]);
}

// A ring holding no terminator at all: the copy stops after one lap.
TEST(RingCopy, StrcpyWithoutTerminatorStopsAfterOneLap) {
  std::vector<char> ring(8, 'q');
  char dst[8];
  // Seven characters and a terminator are exactly the ring's size, so a destination as large as
  // the ring is enough even for this input.
  EXPECT_EQ(7, rb_strcpy(dst, ring.data() + 3, ring.data(), 8));
  EXPECT_STREQ("qqqqqqq", dst);
}

struct AtoiCase {
  const char* name;
  std::string ring_text;  // laid from index 6 of an 8-byte ring filled with 'x'
  int result;
};

std::ostream& operator<<(std::ostream& os, const AtoiCase& c) { return os << c.name; }

// In wrapping_digits '1' and '2' lie in cells 6 and 7, '3' and '4' in 0 and 1, and the ';' in 2
// ends the number. Text that starts with anything but a digit, a minus sign included, gives 0, the
// same as a real zero.
const AtoiCase kAtoi[] = {
    {"wrapping_digits", "1234;", 1234},
    {"leading_non_digit", ";12", 0},
    {"no_sign", "-5", 0},
    {"single_digit", "7x", 7},
    {"digits_to_terminator", std::string("42\0", 3), 42},
};

class RbAtoi : public ::testing::TestWithParam<AtoiCase> {};

TEST_P(RbAtoi, ReadsUnsignedDigits) {
  const AtoiCase& c = GetParam();
  // The 'x' fill ends a number that the case's own text does not end.
  auto ring = make_ring(8, 6, c.ring_text, 'x');
  EXPECT_EQ(c.result, rb_atoi(ring.data() + 6, ring.data(), 8));
}

INSTANTIATE_TEST_SUITE_P(Cases, RbAtoi, ::testing::ValuesIn(kAtoi),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RingNumber, AtoiChecksStartAndStopsOnAllDigitRing) {
  std::vector<char> ring(4, '9');
  EXPECT_EQ("\nrb_atoi: number located out of ring buffer!",
            printed([&] { EXPECT_EQ(-1, rb_atoi(ring.data() + 4, ring.data(), 4)); }));
  // With no other character to stop at, each of the four digits is read once, starting from the
  // middle of the ring.
  EXPECT_EQ(9999, rb_atoi(ring.data() + 2, ring.data(), 4));
}

TEST(RingDump, CopiesWrappedMessageCutToBuffer) {
  auto ring = make_ring(8, 6, std::string("ABCDE\0", 6));
  // Room for three characters and the terminator, so "ABCDE" is cut to "ABC".
  char dump[4];
  EXPECT_EQ(dump, rb_dump(dump, ring.data() + 6, sizeof dump, ring.data(), 8));
  EXPECT_STREQ("ABC", dump);
  char big[16];
  EXPECT_STREQ("ABCDE", rb_dump(big, ring.data() + 6, sizeof big, ring.data(), 8));
  // The buffer still holds the earlier dump; a start outside the ring must yield an empty text and
  // not the old one.
  EXPECT_STREQ("", rb_dump(big, ring.data() + 8, sizeof big, ring.data(), 8));
}

struct PosCase {
  int pos;
  int increment;
  int size;
  int result;
};

TEST(RingPositions, IncrementsWrapIntoTheRing) {
  // Increments may be negative or longer than the ring: 2 + 16 makes two laps back to 2, and 0 -
  // 17 gives 7. A plain % would leave -1 there, because C++ keeps the sign of the dividend.
  const PosCase cases[] = {
      {0, 3, 8, 3}, {6, 3, 8, 1}, {7, 1, 8, 0}, {2, 16, 8, 2}, {2, -3, 8, 7}, {0, -17, 8, 7}, {5, 0, 8, 5},
  };
  // Only addresses within this array are compared; its contents are never read.
  char ring[8];
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, rb_pos_increment(c.pos, c.increment, c.size)) << c.pos << "+" << c.increment;
    // rb_ptr_increment counts from the ring's start.
    EXPECT_EQ(ring + rb_pos_increment(0, c.increment, c.size), rb_ptr_increment(ring, c.increment, c.size));
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
