// String, hex, faux-hex, IPv4 and bit-list helpers: results, bounds and guard bytes.
#include "platform/strutil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;

// A destination whose bytes past the allowed bound must stay untouched. Every byte
// starts as the guard value, or as an old text followed by guard bytes.
class Guarded {
 public:
  // Texts handed to a Guarded buffer must not contain this character, because a helper that
  // wrongly wrote a '#' past its bound would go unseen.
  static constexpr char kGuard = '#';
  Guarded() { mem_.fill(kGuard); }
  // Copies the bytes of the old text and adds no terminator, so a test that needs a terminated old
  // text appends '\0' itself. The text must fit into the 128 bytes of the array.
  explicit Guarded(const std::string& old) : Guarded() { memcpy(mem_.data(), old.data(), old.size()); }
  char* p() { return mem_.data(); }
  const char* c() const { return mem_.data(); }
  // Reads up to the first NUL, so it may be used only after the helper under test has written a
  // terminator. On a buffer still full of guard bytes it would run off the end of the array;
  // untouched() is the check for that case.
  std::string str() const { return std::string(mem_.data()); }
  // TRUE when every byte from `from` on still holds the guard value.
  bool intact_from(size_t from) const {
    // A start at or past the array size checks nothing and yields true, so the bounds given in the
    // tables have to stay well below 128.
    for (size_t i = from; i < mem_.size(); ++i)
      if (mem_[i] != kGuard) return false;
    return true;
  }
  bool untouched() const { return intact_from(0); }

 private:
  std::array<char, 128> mem_{};
};

// Builds the string from a count instead of a terminator, which lets a comparison include embedded
// and trailing NUL bytes.
std::string bytes(const char* p, size_t n) { return std::string(p, n); }

// ---------------------------------------------------------------- keyword tables

const ENUM_STR kTable[] = {{"ROUTER", 1}, {"RTR", 2}, {"SIGNAL", 3}, {"Big", 0x12345}, {nullptr, 0}};

TEST(Keywords, PrefixLookupIgnoresCaseAndTakesFirstMatch) {
  EXPECT_EQ(1, n_find_str("router", 6, kTable));
  EXPECT_EQ(1, n_find_str("ROUTx", 4, kTable));  // only the first 4 characters compared
  EXPECT_EQ(2, n_find_str("rtr", 3, kTable));
  EXPECT_EQ(3, n_find_str("sig", 3, kTable));
  // 0xFFFF is the "not found" result of the prefix lookups, so an entry whose low 16 bits are
  // 0xFFFF could not be told from a miss.
  EXPECT_EQ(0xFFFF, n_find_str("RTX", 3, kTable));
  EXPECT_EQ(0xFFFF, n_find_str("ROUTERS", 7, kTable));  // the entry's terminator differs
  EXPECT_EQ(0x2345, n_find_str("big", 3, kTable));      // value returned as 16 bits
}

TEST(Keywords, CaseSensitivePrefixLookup) {
  EXPECT_EQ(0xFFFF, n_find_str_cs("router", 6, kTable));
  EXPECT_EQ(1, n_find_str_cs("ROUTER", 6, kTable));
}

TEST(Keywords, ExactLookupAndReverseLookup) {
  // The exact lookup still ignores case, but the whole keyword must match: "rt" is a leading part
  // of "RTR" and fails. Its miss is -1, not the 0xFFFF of the prefix lookups.
  EXPECT_EQ(2, find_str("rtr", kTable));
  EXPECT_EQ(-1, find_str("rt", kTable));
  EXPECT_EQ(-1, find_str("ROUTERX", kTable));
  EXPECT_STREQ("SIGNAL", find_cmd(3, kTable));
  EXPECT_STREQ("Big", find_cmd(0x2345, kTable));  // values compared as 16 bits
  EXPECT_EQ(nullptr, find_cmd(9, kTable));
}

// ---------------------------------------------------------------- hexadecimal

struct HexCase {
  const char* str;
  int length;
  // On a bad digit this is the value of the digits before it: "12G4" with a count of 4 stores 0x12
  // and reports FALSE.
  DWORD value;
  BOOL ok;
};

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stay in the namespace of its
// type. Without it a failing row would be shown as raw bytes instead of its text and count.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.str << "/" << c.length; }

// A digit shifts the value left by four bits, so the ninth digit of "FFFFFFFF1" pushes the first
// one out and leaves 0xFFFFFFF1. An empty text and a count of 0 both succeed with the value 0.
const HexCase kHexCases[] = {
    {"1A2b", 4, 0x1A2B, TRUE},          {"1A2b", 2, 0x1A, TRUE},
    {"12G4", 4, 0x12, FALSE},           {"12G4", 2, 0x12, TRUE},  // the bad digit lies beyond the count
    {"12", 8, 0x12, TRUE},              {"", 4, 0, TRUE},
    {"xyz", 3, 0, FALSE},               {"FFFFFFFF1", 9, 0xFFFFFFF1u, TRUE},  // 32-bit wrap
    {"deadBEEF", 8, 0xDEADBEEFu, TRUE}, {"12", 0, 0, TRUE},
};

class HexConversion : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexConversion, AllThreeForms) {
  const HexCase& c = GetParam();
  // Starts with a pattern that no row expects, so a conversion that left the output unwritten
  // would fail, also in the rows whose expected value is 0.
  DWORD v = 0x55555555;
  EXPECT_EQ(c.ok, ascii_hex_to_long2(c.str, c.length, &v));
  EXPECT_EQ(c.value, v);
  // The two forms that return the value have no success flag: for "xyz" they give 0, the same as
  // for "". The 16-bit form keeps the low half, so "deadBEEF" gives 0xBEEF.
  EXPECT_EQ(static_cast<LONG>(c.value), ascii_hex_to_long(c.str, c.length));
  EXPECT_EQ(static_cast<WORD>(c.value), ascii_hex_to_int(c.str, static_cast<WORD>(c.length)));
}

// GoogleTest runs the TEST_P body once for each table row. These tests run under the name
// "Table/HexConversion", so a filter on the bare suite name does not select them.
INSTANTIATE_TEST_SUITE_P(Table, HexConversion, ::testing::ValuesIn(kHexCases));

TEST(Hex, DigitOfLowFourBits) {
  EXPECT_EQ('0', int_to_hexchar(0));
  EXPECT_EQ('A', int_to_hexchar(10));
  // 0x1F & 0x0F is 15, hence 'F'; the higher bits do not matter and no value is out of range.
  EXPECT_EQ('F', int_to_hexchar(0x1F));
  EXPECT_EQ('3', int_to_hexchar(0xFFF3));
}

TEST(Hex, HexAddressToDottedText) {
  char buf[32];
  // The pairs C0, A8, 01 and 0A become 192, 168, 1 and 10. The last three parts are padded to
  // three digits, while the first is written without padding, as the single 0 for an empty text
  // shows.
  EXPECT_STREQ("192.168.001.010", ascii_hexipa_to_dot(buf, sizeof buf, "C0A8010A"));
  EXPECT_STREQ("10.000.000.001", ascii_hexipa_to_dot(buf, sizeof buf, "0a000001"));
  EXPECT_STREQ("0.000.000.000", ascii_hexipa_to_dot(buf, sizeof buf, ""));
}

// ---------------------------------------------------------------- faux hex

TEST(FauxHex, EveryDigitRoundTrips) {
  // The alphabet has 56 digits: 0-9 (10), A-Z (26) and g-z (20). The letters a-f are left out
  // because the parser reads them as A-F, which is why 'g' follows 'Z' with the value 36.
  for (WORD v = 0; v < 56; ++v) {
    const char digit[2] = {static_cast<char>(get_faux_hex_char(v)), '\0'};
    ASSERT_NE('\0', digit[0]) << v;
    EXPECT_EQ(v, ascii_faux_hex_to_int(digit, 1)) << v;
  }
}

TEST(FauxHex, DigitsOfTheAlphabet) {
  EXPECT_EQ('0', get_faux_hex_char(0));
  EXPECT_EQ('A', get_faux_hex_char(10));
  EXPECT_EQ('Z', get_faux_hex_char(35));
  EXPECT_EQ('g', get_faux_hex_char(36));
  EXPECT_EQ('z', get_faux_hex_char(55));
  // 56 is the first value without a digit. NUL is the result there, so a caller that puts the
  // character into a text would end the text at that place.
  EXPECT_EQ('\0', get_faux_hex_char(56));
  EXPECT_EQ('\0', get_faux_hex_char(0xFFFF));
}

struct FauxCase {
  const char* str;
  WORD length;
  WORD value;
};

void PrintTo(const FauxCase& c, std::ostream* os) { *os << c.str << "/" << c.length; }

// Digits are weighted by 56: "1g" is 1 * 56 + 36 = 92 and "zz" is 55 * 56 + 55 = 3135. "zzz" would
// be 175615, which leaves 44543 in 16 bits.
const FauxCase kFauxCases[] = {
    {"g", 1, 36},
    {"a", 1, 10},  // lower-case a-f read like A-F
    {"f", 1, 15},
    {"F", 1, 15},
    {"z", 1, 55},
    {"10", 2, 56},
    {"1g", 2, 56 + 36},
    {"zz", 2, 55 * 56 + 55},
    {"zzz", 3, static_cast<WORD>((55 * 56 + 55) * 56 + 55)},  // 16-bit wrap
    {"zz", 1, 55},
    {"A-B", 3, 10},  // stops at a non-digit
    {"", 3, 0},
};

class FauxHexParse : public ::testing::TestWithParam<FauxCase> {};

TEST_P(FauxHexParse, Value) {
  const FauxCase& c = GetParam();
  EXPECT_EQ(c.value, ascii_faux_hex_to_int(c.str, c.length)) << c.str;
}

INSTANTIATE_TEST_SUITE_P(Table, FauxHexParse, ::testing::ValuesIn(kFauxCases));

// ---------------------------------------------------------------- decimal and value lists

TEST(Decimal, LeadingDigitsWithinCount) {
  EXPECT_EQ(123, n_atoi("123", 3));
  EXPECT_EQ(12, n_atoi("123", 2));
  EXPECT_EQ(12, n_atoi("12a3", 4));
  // A sign is not a digit, so parsing stops at once and gives 0. A caller cannot tell this from a
  // real "0", nor from 65536, which wraps to 0; 70000 becomes 4464.
  EXPECT_EQ(0, n_atoi("-5", 2));
  EXPECT_EQ(0, n_atoi("65536", 5));
  EXPECT_EQ(static_cast<WORD>(70000), n_atoi("70000", 5));
  EXPECT_EQ(123456u, n_atol("123456", 6));
  EXPECT_EQ(0u, n_atol("4294967296", 10));  // 2^32 wraps to 0
}

TEST(ValueLists, IsOneOf) {
  // The second argument is the number of candidates that follow. It has to agree with the list,
  // since a variadic function cannot find the end by itself.
  EXPECT_TRUE(isoneof(5, 3, 1, 5, 9));
  EXPECT_FALSE(isoneof(4, 2, 1, 2));
  EXPECT_FALSE(isoneof(5, 0));
  EXPECT_TRUE(isoneof(0xFFFF, 1, -1));  // compared as 16 bits
}

TEST(ValueLists, MaxNeverBelowZero) {
  EXPECT_EQ(7, get_max(3, -5, 7, 2));
  // The maximum starts from 0, so a list of negative values gives 0, and so does an empty list.
  EXPECT_EQ(0, get_max(2, -5, -7));
  EXPECT_EQ(0, get_max(0));
}

TEST(ValueLists, StringListJoinsWithTerminators) {
  const char* out = string_list(3, "ab", "c", "");
  // The six bytes are "ab" and its NUL, "c" and its NUL, and the lone NUL of the empty string. The
  // comparison needs the byte count, as a plain string comparison would end after "ab".
  EXPECT_EQ(std::string("ab\0c\0\0", 6), bytes(out, 6));
}

TEST(ValueLists, StringListStaysInItsBuffer) {
  const std::string long_text(300, 'x');
  const char* out = string_list(2, long_text.c_str(), "next");
  EXPECT_EQ(255u, strlen(out));  // cut to the 256-byte buffer, terminator included
}

// ---------------------------------------------------------------- strncopy family

struct CopyCase {
  const char* src;
  int count;
  const char* text;
  // Characters copied, without the terminator.
  WORD copied;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.src << "/" << c.count; }

const CopyCase kCopyCases[] = {
    {"abcdef", 3, "abc", 3}, {"ab", 5, "ab", 2}, {"", 4, "", 0}, {"abc", 3, "abc", 3}, {"abcdef", 1, "a", 1},
};

class BoundedCopy : public ::testing::TestWithParam<CopyCase> {};

// Each copy writes the characters and then the terminator: count + 1 bytes at most.
TEST_P(BoundedCopy, StrncopyAndStrncopy2) {
  const CopyCase& c = GetParam();
  Guarded a, b;
  // The count limits the characters and the terminator comes on top: "abc" with a count of 3
  // writes four bytes. A destination must therefore be one byte larger than the count passed to
  // these two functions.
  EXPECT_EQ(c.copied, strncopy(a.p(), c.src, static_cast<WORD>(c.count)));
  EXPECT_EQ(c.copied, strncopy2(b.p(), c.src, c.count));
  EXPECT_EQ(c.text, a.str());
  EXPECT_EQ(c.text, b.str());
  // Starts right behind the terminator instead of at the bound, so it also shows that a short text
  // is not padded: "ab" with a count of 5 leaves the bytes from index 3 on alone.
  EXPECT_TRUE(a.intact_from(c.copied + 1u));
  EXPECT_TRUE(b.intact_from(c.copied + 1u));
}

// Within-N copies keep the terminator inside the count.
TEST_P(BoundedCopy, WithinCountCopies) {
  const CopyCase& c = GetParam();
  const WORD size = static_cast<WORD>(c.count);
  // The table must not hold a count of 0 here: size - 1u would wrap to a huge number and the
  // expected text would be the whole source. A count of 1 leaves room for the terminator alone, so
  // the text is empty.
  const std::string expect = std::string(c.src).substr(0, size - 1u);
  Guarded a, b;
  // The variable carries the buffer size in and the number of characters copied out, so it must be
  // set again before any further call.
  WORD inout = size;
  EXPECT_EQ(expect.size(), strncopy3(a.p(), c.src, &inout));
  EXPECT_EQ(expect.size(), inout);
  EXPECT_EQ(expect.size(), get_name_prefix(b.p(), c.src, size));
  EXPECT_EQ(expect, a.str());
  EXPECT_EQ(expect, b.str());
  EXPECT_TRUE(a.intact_from(size));
  EXPECT_TRUE(b.intact_from(size));
}

INSTANTIATE_TEST_SUITE_P(Table, BoundedCopy, ::testing::ValuesIn(kCopyCases));

TEST(BoundedCopy, StrncopyZeroOrNegativeCountReportsAndLeavesDestination) {
  // 0x8000 and 0xFFFF are negative when the 16 bits are read as a signed number, and they are
  // refused just like 0.
  for (WORD count : {WORD{0}, WORD{0x8000}, WORD{0xFFFF}}) {
    // The report goes to the output of the process, so the call runs in a child whose output is
    // captured. The results are printed there too, since changes to variables in the child do not
    // reach the parent: "|0|1|" means nothing copied and the buffer untouched.
    auto r = run_in_child([count] {
      Guarded g;
      WORD n = strncopy(g.p(), "abc", count);
      printf("|%u|%d|", static_cast<unsigned>(n), g.untouched() ? 1 : 0);
    });
    ASSERT_TRUE(r.exited);
    EXPECT_NE(std::string::npos, r.output.find("WARNING")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("strncopy: zero-length destination buffer")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("|0|1|")) << r.output;
  }
}

TEST(BoundedCopy, NullDestinationIsPrintedNotWritten) {
  auto r = run_in_child([] {
    // The arguments are evaluated before printf writes, so the three messages come before the
    // results. Their order among themselves is unspecified, which does not matter as the three
    // functions print the same text.
    printf("|%u|%u|%u|", static_cast<unsigned>(strncopy(nullptr, "abc", 3)),
           static_cast<unsigned>(strncopy2(nullptr, "abc", 3)),
           static_cast<unsigned>(strncopy_d(nullptr, "abc", 3, '|')));
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(
      "\nstrncopy: null destination buffer\nstrncopy: null destination buffer\nstrncopy: null destination buffer|0|0|0|",
      r.output);
}

TEST(BoundedCopy, Strncopy2NegativeAndZeroLength) {
  auto r = run_in_child([] {
    Guarded g;
    // A negative length is reported and leaves the buffer alone, while a length of 0 is accepted
    // and writes the terminator. In strncopy above, 0 is refused as well.
    WORD n = strncopy2(g.p(), "abc", -1);
    printf("|%u|%d|", static_cast<unsigned>(n), g.untouched() ? 1 : 0);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ("\nstrncopy: zero-length destination buffer|0|1|", r.output);

  Guarded g;
  EXPECT_EQ(0, strncopy2(g.p(), "abc", 0));
  EXPECT_EQ("", g.str());
  EXPECT_TRUE(g.intact_from(1));
}

struct DelimCase {
  // A std::string, because one source holds a NUL in its middle that a plain C string would end
  // at.
  std::string src;
  int length;
  std::string written;  // bytes written, delimiter included
  WORD copied;
};

void PrintTo(const DelimCase& c, std::ostream* os) { *os << c.src.substr(0, 3) << "/" << c.length; }

// Copying ends at the delimiter or after `length` characters, and the delimiter is then written in
// both cases. "abcdef|" with a length of 3 gives the four bytes "abc|" and the result 3, so the
// destination needs length + 1 bytes.
const DelimCase kDelimCases[] = {
    {"ab|cd", 10, "ab|", 2},
    {std::string("ab\0cd|x", 7), 10, std::string("ab\0cd|", 6), 5},  // NUL is an ordinary byte
    {"abcdef|", 3, "abc|", 3},
    {"abc|", 0, "|", 0},
};

class DelimitedCopy : public ::testing::TestWithParam<DelimCase> {};

TEST_P(DelimitedCopy, EndsAtDelimiterAndWritesIt) {
  const DelimCase& c = GetParam();
  Guarded g;
  EXPECT_EQ(c.copied, strncopy_d(g.p(), c.src.data(), c.length, '|'));
  EXPECT_EQ(c.written, bytes(g.c(), c.written.size()));
  // The guard byte right behind the delimiter shows that no NUL is added. The result must be read
  // with the delimiter-based helpers or by its count, not as a C string.
  EXPECT_TRUE(g.intact_from(c.written.size()));
}

INSTANTIATE_TEST_SUITE_P(Table, DelimitedCopy, ::testing::ValuesIn(kDelimCases));

// ---------------------------------------------------------------- change-detecting copies

struct CmpCopyCase {
  const char* old_text;
  const char* src;
  WORD length;
  const char* result;
  WORD copied;
  // The two kinds of change flag differ when the length cuts the source. For "abcdef" <- "abcxyz"
  // with a length of 3, strncmpcpy sees three equal characters and gives 0, while strn_cmp_copy
  // also compares the next one, 'd' with 'x', and gives TRUE.
  WORD change;      // strncmpcpy
  BOOL changed;     // strn_cmp_copy
  // With a length of 3 over "abcdef", the copy and its terminator take the indexes 0 to 3, and the
  // old 'e' and 'f' remain: a tail of 2.
  size_t old_tail;  // bytes past the copy + terminator that keep the old text
};

void PrintTo(const CmpCopyCase& c, std::ostream* os) { *os << c.old_text << "<-" << c.src << "/" << c.length; }

const CmpCopyCase kCmpCopyCases[] = {
    {"abc", "abc", 10, "abc", 3, 0, FALSE, 0},
    {"abc", "abd", 10, "abd", 3, 0xFFFF, TRUE, 0},
    {"abc", "ab", 10, "ab", 2, 0xFFFF, TRUE, 0},   // the old text was longer
    {"ab", "abc", 10, "abc", 3, 0xFFFF, TRUE, 0},  // the new text is longer
    {"abcdef", "abcdef", 3, "abc", 3, 0, FALSE, 2},
    {"abcdef", "abcxyz", 3, "abc", 3, 0, TRUE, 2},  // the character after the copy differs
    {"abc", "abcdef", 3, "abc", 3, 0, TRUE, 0},
    {"abcd", "abc", 3, "abc", 3, 0xFFFF, TRUE, 0},  // whole source copied, old text went on
    {"", "", 5, "", 0, 0, FALSE, 0},
};

class CompareCopy : public ::testing::TestWithParam<CmpCopyCase> {};

TEST_P(CompareCopy, Strncmpcpy) {
  const CmpCopyCase& c = GetParam();
  // The explicit '\0' gives the old text its terminator, which the comparison needs to find where
  // the old text ends.
  Guarded g(std::string(c.old_text) + '\0');
  // Neither of the two possible results, 0 and 0xFFFF, so a flag left unset would be noticed.
  WORD change = 0x1234;
  EXPECT_EQ(c.copied, strncmpcpy(g.p(), c.src, static_cast<SHORT>(c.length), &change));
  EXPECT_EQ(c.change, change);
  EXPECT_EQ(c.result, g.str());
  const size_t old_len = strlen(c.old_text) + 1;
  // Bytes of the longer of the two texts may differ from the guard value. With "abc" <- "ab" the
  // new text ends at index 2 but the old terminator still stands at index 3, so the check starts
  // at 4.
  EXPECT_TRUE(g.intact_from(std::max(old_len, static_cast<size_t>(c.copied) + 1)));
  for (size_t i = c.copied + 1u; i < c.copied + 1u + c.old_tail; ++i) EXPECT_EQ(c.old_text[i], g.c()[i]);
}

TEST_P(CompareCopy, StrnCmpCopyAndCountForm) {
  const CmpCopyCase& c = GetParam();
  Guarded a(std::string(c.old_text) + '\0'), b(std::string(c.old_text) + '\0');
  EXPECT_EQ(c.changed, strn_cmp_copy(a.p(), c.src, c.length));
  // Passes the limit in and receives the number of characters copied, like the count of strncopy3.
  WORD n = c.length;
  EXPECT_EQ(c.changed, strn_cmp_copy2(b.p(), c.src, &n));
  EXPECT_EQ(c.copied, n);
  EXPECT_EQ(c.result, a.str());
  EXPECT_EQ(c.result, b.str());
  const size_t old_len = strlen(c.old_text) + 1;
  EXPECT_TRUE(a.intact_from(std::max(old_len, static_cast<size_t>(c.copied) + 1)));
}

INSTANTIATE_TEST_SUITE_P(Table, CompareCopy, ::testing::ValuesIn(kCmpCopyCases));

TEST(CompareCopy, ZeroLengthWritesNothing) {
  Guarded g;
  WORD change = 7;
  EXPECT_EQ(0, strncmpcpy(g.p(), "abc", 0, &change));
  // The flag is cleared even when nothing is copied, so a value left from an earlier call cannot
  // pass for a change.
  EXPECT_EQ(0, change);
  EXPECT_EQ(0, strncmpcpy(g.p(), "abc", -3, &change));
  EXPECT_TRUE(g.untouched());
}

TEST(CompareCopy, MemCmpCopy) {
  char dst[4] = {1, 2, 3, 4};
  const char same[4] = {1, 2, 3, 4};
  const char other[4] = {1, 2, 3, 9};
  EXPECT_FALSE(mem_cmp_copy(dst, same, 4));
  // The arrays differ at index 3, outside the count, so the result is FALSE and dst[3] keeps its
  // 4. The next call with a count of 4 sees the difference and copies.
  EXPECT_FALSE(mem_cmp_copy(dst, other, 3));  // only the first three bytes count
  EXPECT_EQ(4, dst[3]);
  EXPECT_TRUE(mem_cmp_copy(dst, other, 4));
  EXPECT_EQ(0, memcmp(dst, other, 4));
  EXPECT_FALSE(mem_cmp_copy(dst, same, 0));
}

// ---------------------------------------------------------------- checksum, fixed and raw copies

TEST(ChecksumCopy, AddsSignedBytesAndStaysBounded) {
  Guarded g;
  // The sum is added to and not reset, which lets a caller run one checksum over several fields.
  // Starting from 10, the two characters 65 and 66 give 141.
  WORD sum = 10;
  EXPECT_EQ(2, strn_checksum_copy(g.p(), "ABCD", 2, &sum));
  EXPECT_EQ("AB", g.str());
  EXPECT_TRUE(g.intact_from(3));
  EXPECT_EQ(10 + 'A' + 'B', sum);

  Guarded h;
  sum = 0;
  EXPECT_EQ(2, strn_checksum_copy(h.p(), "\xFF\x80", 8, &sum));
  // 0xFF counts as -1 and 0x80 as -128; the sum of -129 is 0xFF7F in 16 bits. Unsigned bytes would
  // give 383 instead, so the signedness is part of the checksum's definition.
  EXPECT_EQ(static_cast<WORD>(-1 - 128), sum);  // bytes added as signed values

  Guarded z;
  sum = 5;
  EXPECT_EQ(0, strn_checksum_copy(z.p(), "abc", 0, &sum));
  EXPECT_EQ(5, sum);
  EXPECT_TRUE(z.untouched());
}

TEST(RawCopy, MemcopyZCopiesExactlyAndTerminates) {
  Guarded g;
  const char src[] = {'a', '\0', 'b', 'c'};
  // The NUL at index 1 does not end the copy, and the terminator is added behind the three bytes.
  // The destination therefore needs one byte more than the count.
  EXPECT_EQ(3, memcopy_z(g.p(), src, 3));
  EXPECT_EQ(std::string("a\0b\0", 4), bytes(g.c(), 4));
  EXPECT_TRUE(g.intact_from(4));
}

TEST(RawCopy, MemxorTwiceRestores) {
  BYTE a[3] = {0x0F, 0xF0, 0x55};
  const BYTE k[3] = {0xFF, 0xFF, 0x00};
  memxor(a, k, 3);
  EXPECT_EQ(0xF0, a[0]);
  EXPECT_EQ(0x0F, a[1]);
  EXPECT_EQ(0x55, a[2]);
  // XOR with the same key undoes itself: 0x0F becomes 0xF0 and then 0x0F again. The key byte 0x00
  // had left the third byte unchanged in the first pass.
  memxor(a, k, 2);
  EXPECT_EQ(0x0F, a[0]);
  EXPECT_EQ(0xF0, a[1]);
}

struct FillCase {
  const char* src;
  WORD length;
  // The whole field with its blanks and final NUL, held as a std::string so that the NUL takes
  // part in the comparison.
  std::string field;
  WORD copied;
};

void PrintTo(const FillCase& c, std::ostream* os) { *os << c.src << "/" << c.length; }

// The last byte of the field is reserved for the NUL and the rest is filled with blanks: "ab" in 5
// bytes is 'a', 'b', two blanks and NUL. The result counts source characters, not the padding, so
// it is 2 here.
const FillCase kFillCases[] = {
    {"ab", 5, std::string("ab  \0", 5), 2},
    {"abcdef", 5, std::string("abcd\0", 5), 4},
    {"", 3, std::string("  \0", 3), 0},
    {"ab", 1, std::string("\0", 1), 0},
};

class FillCopy : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillCopy, FixedWidthField) {
  const FillCase& c = GetParam();
  Guarded g;
  EXPECT_EQ(c.copied, strcpy_fill(g.p(), c.src, c.length));
  EXPECT_EQ(c.field, bytes(g.c(), c.length));
  EXPECT_TRUE(g.intact_from(c.length));
}

INSTANTIATE_TEST_SUITE_P(Table, FillCopy, ::testing::ValuesIn(kFillCases));

TEST(FillCopy, ZeroLengthWritesNothing) {
  Guarded g;
  EXPECT_EQ(0, strcpy_fill(g.p(), "ab", 0));
  EXPECT_TRUE(g.untouched());
}

// ---------------------------------------------------------------- blanks

struct StripCase {
  const char* src;
  SHORT length;
  const char* strip;  // strncopy_strip
  // The length after stripping, whereas copied2 below counts the characters taken before
  // stripping: for "ab cd  " these are 5 and 7.
  WORD written;
  const char* strip2;  // strncopy_strip2
  WORD copied2;
};

void PrintTo(const StripCase& c, std::ostream* os) { *os << "[" << c.src << "]/" << c.length; }

const StripCase kStripCases[] = {
    {"ab cd  ", 10, "ab cd", 5, "ab cd", 7},
    {"ab  cd", 3, "ab", 2, "ab", 3},
    {"   ", 3, "", 0, "", 3},
    {"abc", 3, "abc", 3, "ab", 3},  // a full field without trailing blanks loses its last character
    {"ab ", 3, "ab", 2, "ab", 3},
    {"ab", 5, "ab", 2, "ab", 2},
    {"a  ", 5, "a", 1, "a", 3},
};

class StripCopy : public ::testing::TestWithParam<StripCase> {};

TEST_P(StripCopy, BothForms) {
  const StripCase& c = GetParam();
  Guarded a, b;
  EXPECT_EQ(c.written, strncopy_strip(a.p(), c.src, c.length));
  EXPECT_EQ(c.strip, a.str());
  // The two forms need different buffers. strncopy_strip may write `length` characters plus a
  // terminator, while strncopy_strip2 stays within `length` bytes in total.
  EXPECT_TRUE(a.intact_from(static_cast<size_t>(c.length) + 1));
  EXPECT_EQ(c.copied2, strncopy_strip2(b.p(), c.src, c.length));
  EXPECT_EQ(c.strip2, b.str());
  EXPECT_TRUE(b.intact_from(static_cast<size_t>(c.length)));
}

INSTANTIATE_TEST_SUITE_P(Table, StripCopy, ::testing::ValuesIn(kStripCases));

TEST(Blanks, ZeroLengthWritesNothing) {
  Guarded g;
  EXPECT_EQ(0, strncopy_strip(g.p(), "abc", 0));
  EXPECT_EQ(0, strncopy_strip2(g.p(), "abc", 0));
  EXPECT_TRUE(g.untouched());
}

TEST(Blanks, CountSkipAndStrip) {
  EXPECT_EQ(2, strncount_strip("ab  ", 0));
  EXPECT_EQ(0, strncount_strip("  ", 0));
  EXPECT_EQ(3, strncount_strip("a b", 1));  // the length argument is not used
  EXPECT_STREQ("x y", skip_space(" \t x y"));
  char s[] = "  a b  ";
  // Works in place, so it needs a writable array and not a string literal. Both ends are stripped,
  // the inner blank stays, and the result is the new length.
  EXPECT_EQ(3, strip_space(s));
  EXPECT_STREQ("a b", s);
}

// ---------------------------------------------------------------- resource names

struct DeviceCase {
  const char* src;
  SHORT buflen;
  const char* device;
  // The offset of the "::" plus 1, so that a separator at the very start still gives a result
  // other than 0: "::x" gives 1, and "rtr::in1" gives 4. 0 means no usable device part.
  WORD result;
};

void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.src << "/" << c.buflen; }

// The text is copied while the separator is looked for, so the buffer holds text even when the
// result is 0: "rtr" for "rtrx::in1" in 4 bytes. Callers have to go by the result and not by the
// buffer.
const DeviceCase kDeviceCases[] = {
    {"rtr::in1", 16, "rtr", 4},
    {"rtr:a::in1", 16, "rtr:a", 6},  // a single ':' is an ordinary character
    {"rtr", 16, "rtr", 0},
    {"rtr::in1", 4, "rtr", 4},  // a device part of buffer size - 1 fits
    {"rtrx::in1", 4, "rtr", 0},  // a device part of the buffer size does not
    {"rt:a::x", 4, "rt", 0},     // the held ':' and its follower would not fit
    {"::x", 16, "", 1},
    {"a:b", 16, "a:b", 0},
    {"r::", 1, "", 0},
};

class ResourceDevice : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(ResourceDevice, DevicePart) {
  const DeviceCase& c = GetParam();
  Guarded a, b;
  EXPECT_EQ(c.result, _extract_resource_device(a.p(), c.src, c.buflen));
  EXPECT_EQ(c.device, a.str());
  EXPECT_TRUE(a.intact_from(static_cast<size_t>(c.buflen)));
  // The variant without the underscore reduces the offset to TRUE or FALSE.
  EXPECT_EQ(c.result != 0 ? TRUE : FALSE, extract_resource_device(b.p(), c.src, c.buflen));
  if (c.result) {
    EXPECT_EQ(0, strncmp(c.src + c.result - 1, "::", 2));  // the I/O part starts at src + result + 1
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceDevice, ::testing::ValuesIn(kDeviceCases));

struct IoCase {
  const char* src;
  SHORT buflen;
  const char* io;
  WORD result;
};

void PrintTo(const IoCase& c, std::ostream* os) { *os << c.src << "/" << c.buflen; }

// The split is at the first "::", so "a::b::c" gives "b::c". A text that fits has at most buflen -
// 1 characters, so a result equal to the buffer length marks a cut. An empty I/O part gives 0, the
// same as a missing separator.
const IoCase kIoCases[] = {
    {"rtr::in1", 16, "in1", 3}, {"rtr::in1", 4, "in1", 3},  {"rtr::in12", 4, "in1", 4},  // cut: the buffer length
    {"rtr", 16, "", 0},         {"a::b::c", 16, "b::c", 4}, {"a::", 16, "", 0},
};

class ResourceIo : public ::testing::TestWithParam<IoCase> {};

TEST_P(ResourceIo, IoPart) {
  const IoCase& c = GetParam();
  Guarded g;
  EXPECT_EQ(c.result, extract_resource_IO(g.p(), c.src, c.buflen));
  EXPECT_EQ(c.io, g.str());
  EXPECT_TRUE(g.intact_from(static_cast<size_t>(c.buflen)));
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceIo, ::testing::ValuesIn(kIoCases));

struct NamesCase {
  const char* src;
  SHORT devlen;
  SHORT iolen;
  const char* dev;
  const char* io;
  WORD result;
};

void PrintTo(const NamesCase& c, std::ostream* os) { *os << c.src << "/" << c.devlen << "/" << c.iolen; }

// "rtr::in1" has 8 characters, hence 9. With an I/O buffer of 3, "in" ends at offset 7, hence 8,
// so the result of a cut name does not reach the end of the source.
const NamesCase kNamesCases[] = {
    {"rtr::in1", 16, 16, "rtr", "in1", 9},  // text length + 1
    {"rtr::in123", 16, 3, "rtr", "in", 8},  // end of the copied part + 1
    {"rtr", 16, 16, "rtr", "", 0},
    {"router::in1", 4, 16, "rou", "", 0},  // device part too long
};

class ResourceNames : public ::testing::TestWithParam<NamesCase> {};

TEST_P(ResourceNames, BothParts) {
  const NamesCase& c = GetParam();
  Guarded dev, io;
  EXPECT_EQ(c.result, extract_resource_names(dev.p(), c.devlen, io.p(), c.iolen, c.src));
  EXPECT_EQ(c.dev, dev.str());
  EXPECT_EQ(c.io, io.str());
  EXPECT_TRUE(dev.intact_from(static_cast<size_t>(c.devlen)));
  EXPECT_TRUE(io.intact_from(static_cast<size_t>(c.iolen)));
}

INSTANTIATE_TEST_SUITE_P(Table, ResourceNames, ::testing::ValuesIn(kNamesCases));

TEST(ResourceNames, ZeroLengthsWriteNothing) {
  Guarded dev, io;
  // A zero length for one part stops the whole call: the other buffer has room for 8 bytes and is
  // still not written.
  EXPECT_EQ(0, extract_resource_names(dev.p(), 0, io.p(), 8, "a::b"));
  EXPECT_EQ(0, extract_resource_names(dev.p(), 8, io.p(), 0, "a::b"));
  EXPECT_EQ(0, extract_resource_IO(io.p(), "a::b", 0));
  EXPECT_EQ(0, _extract_resource_device(dev.p(), "a::b", 0));
  EXPECT_TRUE(dev.untouched());
  EXPECT_TRUE(io.untouched());
}

TEST(ResourceNames, ListFormWalksEntries) {
  const char* list = "rtr::in1, ,vid::out22,x::y";
  char dev[16], io[16];
  const char* p = list;
  WORD n = extract_resource_names_1(dev, sizeof dev, io, sizeof io, p);
  EXPECT_STREQ("rtr", dev);
  EXPECT_STREQ("in1", io);
  // The result is the distance to the next entry, past the comma and past the blank entry:
  // "rtr::in1, ," is 11 characters. A caller steps through the list by adding it to the pointer.
  p += n;
  EXPECT_EQ(0, strncmp(p, "vid::", 5));
  // A cut I/O part still moves on to the next entry.
  char small[4];
  n = extract_resource_names_1(dev, sizeof dev, small, sizeof small, p);
  EXPECT_STREQ("vid", dev);
  EXPECT_STREQ("out", small);
  p += n;
  EXPECT_STREQ("x::y", p);
  n = extract_resource_names_1(dev, sizeof dev, io, sizeof io, p);
  EXPECT_STREQ("y", io);
  // The last entry leads to the terminator of the list, which is the condition for ending a walk.
  EXPECT_EQ('\0', p[n]);
}

// ---------------------------------------------------------------- character tests

TEST(CharacterTests, DigitsAndHexDigits) {
  EXPECT_TRUE(str_numeric("123"));
  EXPECT_FALSE(str_numeric(""));
  EXPECT_FALSE(str_numeric("12a"));
  EXPECT_FALSE(str_numeric("-1"));
  EXPECT_TRUE(str_hex("09afAF"));
  EXPECT_FALSE(str_hex(""));
  EXPECT_FALSE(str_hex("0x1"));
  EXPECT_TRUE(strn_hex("12zz", 2));
  EXPECT_FALSE(strn_hex("12zz", 3));
  // An empty text is not hexadecimal, although the count allows a text shorter than itself, as the
  // next line shows. strn_printable below differs and accepts an empty text.
  EXPECT_FALSE(strn_hex("", 3));
  EXPECT_TRUE(strn_hex("ab", 10));
}

TEST(CharacterTests, PrintableAndCharacterSet) {
  EXPECT_TRUE(strn_printable("", 5));
  EXPECT_TRUE(strn_printable("ab\x01", 2));
  EXPECT_FALSE(strn_printable("ab\x01", 3));
  EXPECT_FALSE(strn_printable("a\tc", 4));
  // This is a character set test and not a substring search: the first n characters of the second
  // text must occur somewhere in the first, in any order. "cab" passes against "abc"; "abd" fails
  // at 'd' unless the count stops before it.
  EXPECT_TRUE(strnstr("abc", "cab", 3));
  EXPECT_FALSE(strnstr("abc", "abd", 3));
  EXPECT_TRUE(strnstr("abc", "abd", 2));
  EXPECT_TRUE(strnstr("abc", "a", 5));  // the key's terminator counts as present
  EXPECT_FALSE(strnstr("", "a", 1));
}

// ---------------------------------------------------------------- level names

struct StripLevelCase {
  const char* text;
  SHORT length;
  // The length that remains: the position of the '[' after a cut, or the unchanged length when
  // there is nothing to cut.
  WORD result;
  const char* after;
};

void PrintTo(const StripLevelCase& c, std::ostream* os) { *os << c.text; }

// The last bracket pair counts, so "a [x] [y]" is cut at offset 6. Blanks behind the ']' do not
// prevent the cut, and the blank before the '[' stays in the text. Brackets that are empty or hold
// just a blank are no level name and stay.
const StripLevelCase kStripLevelCases[] = {
    {"Cam [L1]", 8, 4, "Cam "},   {"Cam []", 6, 6, "Cam []"},     {"Cam [L1]  ", 10, 4, "Cam "},
    {"Cam [ ]", 7, 7, "Cam [ ]"}, {"Cam", 3, 3, "Cam"},           {"L1]", 3, 3, "L1]"},
    {"[x]", 3, 0, ""},            {"a [x] [y]", 9, 6, "a [x] "},  {"", 0, 0, ""},
};

class StripLevel : public ::testing::TestWithParam<StripLevelCase> {};

TEST_P(StripLevel, CutsAtBracket) {
  const StripLevelCase& c = GetParam();
  char buf[32];
  // The cut is made in place, so the literal from the table is first copied into a writable
  // buffer.
  snprintf(buf, sizeof buf, "%s", c.text);
  EXPECT_EQ(c.result, strip_levelname(buf, c.length));
  EXPECT_STREQ(c.after, buf);
}

INSTANTIATE_TEST_SUITE_P(Table, StripLevel, ::testing::ValuesIn(kStripLevelCases));

struct LevelCase {
  const char* text;
  WORD iolen;
  WORD levlen;
  const char* io;
  const char* level;
  BOOL found;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.text; }

// Blanks are trimmed around both parts, and text behind the ']' is dropped. A '[' that is never
// closed belongs to the name. Cutting does not change the result: "Camera [Video]" with sizes 4
// and 3 gives "Cam" and "Vi" and still TRUE.
const LevelCase kLevelCases[] = {
    {"  Cam 1  [ Video ]", 16, 16, "Cam 1", "Video", TRUE},
    {"Cam 1", 16, 16, "Cam 1", "", FALSE},
    {"Cam [", 16, 16, "Cam [", "", FALSE},
    {"[Video]", 16, 16, "", "Video", TRUE},
    {"Camera [Video]", 4, 3, "Cam", "Vi", TRUE},  // both parts bounded
    {" a [b] c ", 16, 16, "a", "b", TRUE},
};

class LevelName : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LevelName, SplitsAndTrims) {
  const LevelCase& c = GetParam();
  Guarded io, lev;
  EXPECT_EQ(c.found, extract_levelname(io.p(), c.iolen, lev.p(), c.levlen, c.text));
  EXPECT_EQ(c.io, io.str());
  EXPECT_EQ(c.level, lev.str());
  EXPECT_TRUE(io.intact_from(c.iolen));
  EXPECT_TRUE(lev.intact_from(c.levlen));
}

INSTANTIATE_TEST_SUITE_P(Table, LevelName, ::testing::ValuesIn(kLevelCases));

TEST(LevelName, NullBuffers) {
  char lev[16], io[16];
  EXPECT_TRUE(extract_levelname(nullptr, 0, lev, sizeof lev, "Cam [Video]"));
  EXPECT_STREQ("Video", lev);
  EXPECT_FALSE(extract_levelname(nullptr, 0, lev, sizeof lev, "Cam"));
  EXPECT_STREQ("", lev);
  // Without a level buffer the result is FALSE even though the text has a level, so it cannot be
  // used to ask whether one is present. The name is still split off at the bracket.
  EXPECT_FALSE(extract_levelname(io, sizeof io, nullptr, 0, "Cam [Video]"));
  EXPECT_STREQ("Cam", io);
}

// ---------------------------------------------------------------- other text helpers

TEST(TextHelpers, StripQuotes) {
  char a[] = "\"abc\"";
  EXPECT_EQ(3, strip_quotes(a, 5));
  EXPECT_STREQ("abc", a);
  char b[] = "\"\"";
  EXPECT_EQ(0, strip_quotes(b, 2));
  EXPECT_STREQ("", b);
  char c[] = "\"abc";
  // Both quotes are needed. A text with one of them keeps its content and length, and a lone '"'
  // does not serve as both the opening and the closing quote.
  EXPECT_EQ(4, strip_quotes(c, 4));
  EXPECT_STREQ("\"abc", c);
  char d[] = "\"";
  EXPECT_EQ(1, strip_quotes(d, 1));
}

TEST(TextHelpers, MatchLengthAndLeadingZeros) {
  EXPECT_EQ(5, str_match("Router", "ROUTE"));
  EXPECT_EQ(0, str_match("abc", "xyz"));
  EXPECT_EQ(0, str_match("", "a"));
  EXPECT_EQ(3, _strnlen("abcdef", 3));
  EXPECT_EQ(2, _strnlen("ab", 10));
  EXPECT_STREQ("7", strip_lzero("007", 8));
  // A text made up of zeros can come back empty, so a caller who wants to show "0" has to choose
  // maxlen no larger than the length of the text: "0" with a maxlen of 1 keeps its zero.
  EXPECT_STREQ("", strip_lzero("000", 8));
  EXPECT_STREQ("0", strip_lzero("0000", 4));  // at most maxlen - 1 zeros passed over
  EXPECT_STREQ("100", strip_lzero("100", 8));
  EXPECT_STREQ("0", strip_lzero("0", 1));
}

struct CenterCase {
  const char* src;
  int width;
  const char* field;
};

void PrintTo(const CenterCase& c, std::ostream* os) { *os << c.src << "/" << c.width; }

// "ab" in a width of 5 leaves 3 blanks: 3 / 2 = 1 on the left and 2 on the right. A longer text is
// cut to the width. The terminator comes on top, so the buffer needs width + 1 bytes.
const CenterCase kCenterCases[] = {
    {"ab", 5, " ab  "},  // the odd space goes to the right
    {"abc", 5, " abc "},
    {"abcdef", 4, "abcd"},
    {"", 3, "   "},
    {"x", 0, ""},
};

class CenterJustify : public ::testing::TestWithParam<CenterCase> {};

TEST_P(CenterJustify, Field) {
  const CenterCase& c = GetParam();
  Guarded g;
  EXPECT_EQ(c.width, str_center_justify(g.p(), c.src, c.width));
  EXPECT_EQ(c.field, g.str());
  EXPECT_TRUE(g.intact_from(static_cast<size_t>(c.width) + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, CenterJustify, ::testing::ValuesIn(kCenterCases));

TEST(TextHelpers, DelimitedCompareAndLength) {
  auto b = [](const char* s) { return reinterpret_cast<const BYTE*>(s); };
  EXPECT_EQ(0, strcmp_d(b("AB\x04"), b("ABC\x04"), 0x04));  // a leading part compares equal
  EXPECT_EQ(1, strcmp_d(b("ABD\x04"), b("ABC\x04"), 0x04));
  // These arrays have no terminating NUL; the 0x04 is their sole end mark, so they must not be
  // passed to ordinary string functions.
  const char x[] = {'A', '\0', 'C', 0x04};
  const char y[] = {'A', '\0', 'D', 0x04};
  EXPECT_EQ('C' - 'D', strcmp_d(b(x), b(y), 0x04));  // NUL is an ordinary byte
  // The result is 127 with unsigned bytes. Signed ones would give -129 and reverse the order.
  EXPECT_EQ(0x80 - 0x01, strcmp_d(b("\x80\x04"), b("\x01\x04"), 0x04));  // unsigned bytes
  EXPECT_EQ(3, strlen_d(b(x), 0x04));
  EXPECT_EQ(0, strlen_d(b("\x04"), 0x04));
}

struct SplitCase {
  const char* src;
  WORD dstlen;
  WORD field;
  const char* out;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.src << "/" << c.dstlen << "/" << c.field; }

// Fields are numbered from 0. A missing field and an empty one both give "", so the result does
// not tell them apart. The size limits just the field asked for: in "long:xy" with 3 bytes, "long"
// is passed over and "xy" is complete.
const SplitCase kSplitCases[] = {
    {"a:b:c", 8, 0, "a"}, {"a:b:c", 8, 1, "b"},    {"a:b:c", 8, 2, "c"}, {"a:b:c", 8, 3, ""},
    {"a::c", 8, 1, ""},   {"abc:d", 2, 0, "a"},    {"abc:d", 1, 0, ""},  {"", 8, 0, ""},
    {"x", 8, 1, ""},      {"long:xy", 3, 1, "xy"},
};

class SplitField : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitField, Field) {
  const SplitCase& c = GetParam();
  Guarded g;
  EXPECT_EQ(g.p(), splitstr(c.src, g.p(), c.dstlen, ':', c.field));
  EXPECT_EQ(c.out, g.str());
  EXPECT_TRUE(g.intact_from(c.dstlen));
}

INSTANTIATE_TEST_SUITE_P(Table, SplitField, ::testing::ValuesIn(kSplitCases));

TEST(TextHelpers, SplitOnPunctuation) {
  Guarded a, b;
  EXPECT_TRUE(str_split_on_punctuation("name.ext", a.p(), 8, b.p(), 8));
  EXPECT_EQ("name", a.str());
  EXPECT_EQ("ext", b.str());
  Guarded c, d;
  // Without punctuation the whole text goes to the first buffer and the second becomes an empty
  // string, so both can be read whatever the result is.
  EXPECT_FALSE(str_split_on_punctuation("plain", c.p(), 8, d.p(), 8));
  EXPECT_EQ("plain", c.str());
  EXPECT_EQ("", d.str());
  Guarded e, f;
  EXPECT_TRUE(str_split_on_punctuation("abcdef-ghijk", e.p(), 4, f.p(), 3));
  EXPECT_EQ("abc", e.str());
  EXPECT_EQ("gh", f.str());
  EXPECT_TRUE(e.intact_from(4));
  EXPECT_TRUE(f.intact_from(3));
}

// ---------------------------------------------------------------- IPv4

constexpr DWORD ip(DWORD a, DWORD b, DWORD c, DWORD d) { return a << 24 | b << 16 | c << 8 | d; }

struct IpCase {
  const char* text;
  DWORD address;
};

void PrintTo(const IpCase& c, std::ostream* os) { *os << c.text; }

const IpCase kIpCases[] = {
    {"192.168.1.10", ip(192, 168, 1, 10)},
    {"192.168.1.256", 0xFFFFFFFF},
    {"192.168.1.x", 0xFFFFFFFF},
    {"10.1", ip(10, 1, 0, 0)},  // fewer parts fill from the top byte
    {"", 0},
    {"1..3.4", ip(1, 0, 3, 4)},  // an empty part is 0
    {"1.2.3.4.99x", ip(1, 2, 3, 4)},  // after the fourth "." the rest is ignored
    {"1.2.3.4.5", ip(1, 2, 3, 4)},
    {"0.0.0.0", 0},
    {" 1.2.3.4", 0xFFFFFFFF},
    {"1.2.3.4 ", 0xFFFFFFFF},
    {"99999999999999999999.1", 0xFFFFFFFF},
    {"127.0.0.1", ip(127, 0, 0, 1)},
};

class IpParse : public ::testing::TestWithParam<IpCase> {};

TEST_P(IpParse, Address) {
  const IpCase& c = GetParam();
  EXPECT_EQ(c.address, get_dword_ip_address(c.text)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, IpParse, ::testing::ValuesIn(kIpCases));

struct IpShowCase {
  DWORD address;
  const char* text;
};

void PrintTo(const IpShowCase& c, std::ostream* os) { *os << c.text; }

const IpShowCase kIpShowCases[] = {
    {ip(192, 168, 1, 10), "192.168.1.10"},
    {0, "0.0.0.0"},
    {0xFFFFFFFF, "255.255.255.255"},
    {ip(10, 0, 0, 254), "10.0.0.254"},
};

class IpShow : public ::testing::TestWithParam<IpShowCase> {};

TEST_P(IpShow, FormatsAndParsesBack) {
  const IpShowCase& c = GetParam();
  char buf[32];
  EXPECT_EQ(buf, show_ip_address(buf, sizeof buf, c.address));
  EXPECT_STREQ(c.text, buf);
  EXPECT_EQ(static_cast<int>(strlen(c.text)), show_ip_address2(buf, sizeof buf, c.address));
  EXPECT_EQ(c.address, get_dword_ip_address(buf));
}

INSTANTIATE_TEST_SUITE_P(Table, IpShow, ::testing::ValuesIn(kIpShowCases));

TEST(IpShow, SmallBufferIsCutAndBounded) {
  Guarded g;
  // The result is the number of characters stored, 7 in a buffer of 8, and not the 12 the whole
  // text would need. A cut therefore cannot be detected in the way it is with snprintf.
  EXPECT_EQ(7, show_ip_address2(g.p(), 8, ip(192, 168, 1, 10)));
  EXPECT_EQ("192.168", g.str());
  EXPECT_TRUE(g.intact_from(8));
}

struct PortCase {
  std::string text;
  // One bit for each ':' found: 1 for the first port, 2 for the second and 4 for a third ':'.
  // "::5" still gives just 2, as its first port has no digits. 0 stands for no port or a bad
  // character.
  WORD result;
  DWORD port1;  // expected; both start as 7 and 8
  DWORD port2;
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.text; }

// A bad character gives 0, but the digits read before it are already stored: ":80x" leaves 80 in
// the first port. Callers have to test the result before using the ports. In the last two rows the
// 'x' stands at index 23, where it is not read, and at index 22, where it is.
const PortCase kPortCases[] = {
    {":10001:2", 3, 10001, 2},
    {":", 0, 7, 8},
    {"80", 0, 7, 8},
    {":80", 1, 80, 8},
    {"::5", 2, 7, 5},
    {":80x", 0, 80, 8},
    {":1:2:3", 1 | 2 | 4, 1, 3},  // a third ':' starts the second port again
    {":1:" + std::string(20, '0') + "x", 3, 1, 0},  // the 'x' lies past the 22 characters read
    {":1:" + std::string(19, '0') + "x", 0, 1, 0},
};

class IpPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(IpPort, Ports) {
  const PortCase& c = GetParam();
  DWORD p1 = 7, p2 = 8;
  EXPECT_EQ(c.result, extract_ip_port(c.text.c_str(), &p1, &p2)) << c.text;
  EXPECT_EQ(c.port1, p1);
  EXPECT_EQ(c.port2, p2);
}

INSTANTIATE_TEST_SUITE_P(Table, IpPort, ::testing::ValuesIn(kPortCases));

TEST(IpPort, NullPortSkipsItsDigits) {
  DWORD p2 = 0;
  // The result still has the bit of the first port, although there was no place to store it.
  EXPECT_EQ(3, extract_ip_port(":80:90", nullptr, &p2));
  EXPECT_EQ(90u, p2);
}

// ---------------------------------------------------------------- file names

struct FileNameCase {
  const char* path;
  const char* name;
  const char* stem;
};

void PrintTo(const FileNameCase& c, std::ostream* os) { *os << c.path; }

// The two functions treat separators differently. For "C:file.c" the name starts after the ':' but
// the stem keeps "C:", and for "/abs" the name keeps the '/' while the stem drops it. The stem
// ends at the first '.' of the name, so "name.tar.gz" gives "name".
const FileNameCase kFileNameCases[] = {
    {"src/platform/strutil.cpp", "strutil.cpp", "strutil"},
    {"/abs", "/abs", "abs"},  // the only separator is the first character
    {"plain.c", "plain.c", "plain"},
    {"C:file.c", "file.c", "C:file"},
    {"../x/name.tar.gz", "name.tar.gz", "name"},
    {".hidden", ".hidden", "hidden"},
    {"dir/", "", ""},
};

class FileName : public ::testing::TestWithParam<FileNameCase> {};

TEST_P(FileName, NameAndStem) {
  const FileNameCase& c = GetParam();
  EXPECT_STREQ(c.name, extract_filename(c.path));
  char stem[32];
  EXPECT_EQ(stem, extract_filename2(stem, sizeof stem, c.path));
  EXPECT_STREQ(c.stem, stem);
}

INSTANTIATE_TEST_SUITE_P(Table, FileName, ::testing::ValuesIn(kFileNameCases));

TEST(FileName, StemIsBounded) {
  Guarded a, b;
  extract_filename2(a.p(), 4, "abcdef.c");
  EXPECT_EQ("abc", a.str());
  EXPECT_TRUE(a.intact_from(4));
  extract_filename2(b.p(), 4, "longdirname/ab.c");  // the copy starts over after "/"
  EXPECT_EQ("ab", b.str());
  EXPECT_TRUE(b.intact_from(4));
}

// ---------------------------------------------------------------- bit lists

constexpr DDWORD bit(unsigned n) { return DDWORD{1} << n; }

TEST(BitList, WritesSetBitsWithOffset) {
  char buf[64];
  // The offset is added to each bit number, so bits 0, 17 and 40 are written as 1, 18 and 41. The
  // result is the text length without the terminator.
  EXPECT_EQ(7, bitmap_to_list(buf, sizeof buf, bit(0) | bit(17) | bit(40), 1));
  EXPECT_STREQ("1,18,41", buf);
  EXPECT_EQ(0, bitmap_to_list(buf, sizeof buf, 0, 1));
  EXPECT_STREQ("", buf);
  EXPECT_EQ(2, bitmap_to_list(buf, sizeof buf, bit(63), 0));
  EXPECT_STREQ("63", buf);
}

TEST(BitList, AllBits) {
  // The longest list with offset 0 has 10 one-digit and 54 two-digit numbers and 63 commas, which
  // is 181 characters plus the terminator.
  char buf[300];
  std::string expect;
  for (int i = 0; i < 64; ++i) expect += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(expect.size(), bitmap_to_list(buf, sizeof buf, ~DDWORD{0}, 0));
  EXPECT_EQ(expect, buf);
}

TEST(BitList, SmallBufferStaysBounded) {
  Guarded g;
  // The exact place of the cut is left open on purpose by the checks below: any leading part of up
  // to 4 characters passes, provided that the result matches the text.
  WORD n = bitmap_to_list(g.p(), 5, bit(0) | bit(17) | bit(40), 1);
  EXPECT_EQ(n, strlen(g.c()));
  EXPECT_LE(n, 4);
  EXPECT_EQ(0, strncmp("1,18,41", g.c(), n));  // a leading part of the whole list
  EXPECT_TRUE(g.intact_from(5));
}

struct ListCase {
  const char* text;
  DWORD offset;
  DDWORD bits;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.text << "/" << c.offset; }

// The offset is subtracted from the number to get the bit. Numbers that fall outside bits 0 to 63
// are dropped without ending the parse, so "70,5" still sets bit 5. Any non-digit separates
// numbers, as in "a5b7", and an oversized number does not wrap onto some bit.
const ListCase kListCases[] = {
    {"70,5", 0, bit(5)},
    {"1,18,41", 1, bit(0) | bit(17) | bit(40)},
    {"0", 1, 0},  // below the offset: nothing
    {"63", 0, bit(63)},
    {"64", 0, 0},
    {"a5b7", 0, bit(5) | bit(7)},
    {"99999999999999999999,3", 0, bit(3)},
    {"", 0, 0},
};

class ListParse : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListParse, Bits) {
  const ListCase& c = GetParam();
  EXPECT_EQ(c.bits, list_to_bitmap(c.text, c.offset)) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Table, ListParse, ::testing::ValuesIn(kListCases));

TEST(BitList, RoundTrip) {
  const DDWORD masks[] = {bit(0), bit(5) | bit(9) | bit(33), 0x00F0F0F0F0F0F0F0ull, bit(62)};
  char buf[300];
  for (DDWORD m : masks) {
    // Writing and reading must use the same offset, otherwise the bits come back shifted. With
    // offset 1, bit 62 is written as "63" and read back as 62.
    for (DWORD offset : {0u, 1u}) {
      bitmap_to_list(buf, sizeof buf, m, offset);
      EXPECT_EQ(m, list_to_bitmap(buf, offset)) << buf;
    }
  }
}

// ---------------------------------------------------------------- wildcard comparison

struct WildCase {
  const char* text;
  const char* pattern;
  UINT length;
  int result;
};

void PrintTo(const WildCase& c, std::ostream* os) { *os << c.text << "~" << c.pattern; }

// Letters are compared without regard to case, yet a mismatch returns the raw difference: 'd' -
// 'C' is 100 - 67 = 33. '#' accepts the digits but not 'X', which gives -1. A 0 does not prove
// equal lengths, since the comparison also ends with 0 when one text runs out.
const WildCase kWildCases[] = {
    {"IN12", "IN##", 4, 0},
    {"INX2", "IN##", 4, -1},
    {"abc", "AB*", 3, 0},
    {"abc", "a?c", 3, 0},
    {"abd", "ABC", 3, 'd' - 'C'},  // the difference of the characters as they stand
    {"xbc", "abc", 3, 'x' - 'a'},
    {"ab", "abc", 3, 0},   // one text ran out
    {"abX", "abc", 2, 0},  // beyond the length
    {"", "#", 1, 0},
};

class WildCompare : public ::testing::TestWithParam<WildCase> {};

TEST_P(WildCompare, Result) {
  const WildCase& c = GetParam();
  EXPECT_EQ(c.result, strni_wild_compare(c.text, c.pattern, c.length)) << c.text << " / " << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(Table, WildCompare, ::testing::ValuesIn(kWildCases));

}  // namespace

}  // namespace QMX_UNITY_ID
