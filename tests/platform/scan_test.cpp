// Field scanner: every rule of the scan as a table of cases, with the reports it makes.
#include "platform/scan.h"

#include <gtest/gtest.h>

#include "support/child_process.h"

#include <cstring>
#include <ostream>
#include <regex>
#include <string>

#include "exec/thread.h"

namespace QMX_UNITY_ID {

namespace {

// Negative, and the scanner takes no minus sign, so the small numbers in the table cannot produce
// it.
constexpr int kUntouchedInt = -7777;
constexpr char kFill = '\x7f';
// Some cases announce widths of 100 or 200, more than this size. They fit because their source
// texts are short, so a new case must keep its stored text below 64 bytes.
constexpr size_t kStr = 64;

// Where a case's conversions store; everything starts as a sentinel.
struct Out {
  // No call passes the third element; the test checks that it keeps its sentinel.
  int i[3];
  char c[2];
  char s[2][kStr];
  Out() {
    for (int& v : i) v = kUntouchedInt;
    memset(c, kFill, sizeof c);
    memset(s, kFill, sizeof s);
  }
};

// Declared ahead because Call names the case type, and the case type in turn holds a Call.
struct ScanCase;
// Calls my_sscanf with the argument list of the case's format.
using Call = UINT (*)(const ScanCase&, Out&);

struct ScanCase {
  const char* name;
  const char* src;
  const char* fmt;
  // Variadic arguments carry no types, so each row needs the function whose arguments match its
  // format in number, order and kind.
  Call call;
  int width;  // for "%*s"
  // Every completed conversion counts, %n included: "%100s=%100s;%n" gives 3.
  UINT count;
  // Expected values by storage slot, in the order in which the call passes them, so a %n may fill
  // either one.
  int i0, i1;
  const char* s0;  // nullptr: the buffer is untouched
  const char* s1;
  char c0, c1;        // kFill: untouched
  // Reports expected from a string conversion without a width. The plain "%s" row expects this
  // report and a too_short one as well.
  int missing_width;  // "my_sscanf: %s missing length" reports
  int too_short;      // "my_sscanf: string buffer too short" reports
};

std::ostream& operator<<(std::ostream& os, const ScanCase& c) { return os << c.name; }

UINT call_d(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, &o.i[0]); }
// The letters after call_ follow the conversions in the format. This function and call_d_n pass
// the same pointers, and only the order of %n and %d in the format differs.
UINT call_n_d(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, &o.i[0], &o.i[1]); }
UINT call_d_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, &o.i[0], &o.i[1]); }
UINT call_s(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, o.s[0]); }
UINT call_s_d(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, o.s[0], &o.i[0]); }
UINT call_s_d_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, o.s[0], &o.i[0], &o.i[1]); }
UINT call_s_s_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, o.s[0], o.s[1], &o.i[0]); }
// The width goes before the buffer, since a '*' takes an argument of its own ahead of the one for
// the string.
UINT call_ws(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, c.width, o.s[0]); }
UINT call_ws_d(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, c.width, o.s[0], &o.i[0]); }
UINT call_ws_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, c.width, o.s[0], &o.i[0]); }
UINT call_c_c(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, &o.c[0], &o.c[1]); }
UINT call_d_c_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, &o.i[0], &o.c[0], &o.i[1]); }
UINT call_s_n(const ScanCase& c, Out& o) { return my_sscanf(c.src, c.fmt, o.s[0], &o.i[0]); }
// For formats in which no conversion stores anything, such as "abc", "%x" or "%S".
UINT call_none(const ScanCase& c, Out&) { return my_sscanf(c.src, c.fmt); }

// In the table this means that the integer slot must keep its sentinel.
constexpr int U = kUntouchedInt;
constexpr char F = kFill;

// Rows worth tracing: "4294967297" is 2^32 + 1 and wraps to 1. "%4s=%d" stores "abc", goes on at
// 'd', fails to match '=' and returns 1. In "baud = 9600;" the string ends before '=' with its
// blank kept, and %n gives 12, the full length. "%3s" stores two characters because the width
// includes the terminator.
const ScanCase kCases[] = {
    // Width from the argument list; the space before '=' is part of the name, the
    // one after it is skipped.
    {"star_width_name_value", "name = 42", "%*s=%d", call_ws_d, 200, 2, 42, U, "name ", nullptr, F, F, 0, 0},
    {"strings_stop_at_next_format_char", "a=b;c=d;", "%100s=%100s;%n", call_s_s_n, 0, 3, 4, U, "a", "b", F, F, 0, 0},
    {"position_then_number", "port_number=123", "port_number=%n%d", call_n_d, 0, 2, 12, 123, nullptr, nullptr, F, F, 0,
     0},
    {"spaces_skipped_inside_literal", "time out ms = 250", "timeoutms=%d", call_d, 0, 1, 250, U, nullptr, nullptr, F, F,
     0, 0},
    {"number_has_no_sign", "-5", "%d", call_d, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"number_at_end_of_input", "", "%d", call_d, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"number_needs_a_digit", "x5", "%d", call_d, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"number_width_ignored", "12345", "%2d", call_d, 0, 1, 12345, U, nullptr, nullptr, F, F, 0, 0},
    {"number_wraps", "4294967297", "%d", call_d, 0, 1, 1, U, nullptr, nullptr, F, F, 0, 0},
    {"blanks_skipped_before_number", "   77", "%d", call_d, 0, 1, 77, U, nullptr, nullptr, F, F, 0, 0},
    {"tab_not_skipped", "\t5", "%d", call_d, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"format_blank_never_matches", "a b5", "a b%d", call_d, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"literal_at_end_of_input", "ab", "abc", call_none, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"width_is_buffer_size", "abcdef", "%3s", call_s, 0, 1, U, U, "ab", nullptr, F, F, 0, 0},
    {"string_exactly_fits", "abcd", "%5s", call_s, 0, 1, U, U, "abcd", nullptr, F, F, 0, 0},
    {"cut_string_rest_breaks_next_literal", "abcdef=5", "%4s=%d", call_s_d, 0, 1, U, U, "abc", nullptr, F, F, 0, 0},
    {"string_stops_at_cr", "abc\r\ndef", "%20s", call_s, 0, 1, U, U, "abc", nullptr, F, F, 0, 0},
    {"string_stops_at_lf", "abc\ndef", "%20s", call_s, 0, 1, U, U, "abc", nullptr, F, F, 0, 0},
    {"last_string_runs_to_line_end", "  hello world  ", "%20s", call_s, 0, 1, U, U, "hello world  ", nullptr, F, F, 0,
     0},
    {"string_before_conversion_stops_at_percent", "session_filename=f.txt", "session_filename=%*s%n", call_ws_n, 50, 2,
     22, U, "f.txt", nullptr, F, F, 0, 0},
    {"string_at_end_of_input", "", "%10s", call_s, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"star_width_one_stores_empty", "abc", "%*s", call_ws, 1, 1, U, U, "", nullptr, F, F, 0, 0},
    {"star_width_zero_stores_nothing", "abc", "%*s", call_ws, 0, 1, U, U, nullptr, nullptr, F, F, 0, 1},
    {"star_width_negative_is_bounded", "abc", "%*s", call_ws, -3, 1, U, U, nullptr, nullptr, F, F, 0, 1},
    {"missing_width", "abc", "%s", call_s, 0, 1, U, U, nullptr, nullptr, F, F, 1, 1},
    {"missing_width_upper_s_is_literal", "S", "%S", call_none, 0, 0, U, U, nullptr, nullptr, F, F, 1, 0},
    {"chars_skip_blanks", " a b", "%c%c", call_c_c, 0, 2, U, U, nullptr, nullptr, 'a', 'b', 0, 0},
    {"char_at_end_of_input", "a", "%c%c", call_c_c, 0, 1, U, U, nullptr, nullptr, 'a', F, 0, 0},
    {"position_counts_skipped_blanks", "12  ", "%d%n", call_d_n, 0, 2, 12, 4, nullptr, nullptr, F, F, 0, 0},
    // A conversion at the end of the input takes its argument, so %n stores through
    // its own and not through the previous conversion's.
    {"end_of_input_keeps_arguments_paired", "5", "%d%c%n", call_d_c_n, 0, 2, 5, 1, nullptr, nullptr, F, F, 0, 0},
    {"number_at_end_keeps_arguments_paired", "", "%d%n", call_d_n, 0, 1, U, 0, nullptr, nullptr, F, F, 0, 0},
    {"unknown_conversion_is_literal", "x", "%x", call_none, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"unknown_conversion_mismatch", "y", "%xz", call_none, 0, 0, U, U, nullptr, nullptr, F, F, 0, 0},
    {"percent_percent_starts_new_conversion", "7", "%%d", call_d, 0, 1, 7, U, nullptr, nullptr, F, F, 0, 0},
    {"name_value_pair", "baud = 9600;", "%20s=%d;%n", call_s_d_n, 0, 3, 9600, 12, "baud ", nullptr, F, F, 0, 0},
    {"string_then_position", "ab;", "%10s;%n", call_s_n, 0, 2, 3, U, "ab", nullptr, F, F, 0, 0},
    {"multi_digit_width", "abcdefghijklmnop", "%12s", call_s, 0, 1, U, U, "abcdefghijk", nullptr, F, F, 0, 0},
};

// Escapes regex special characters so that a message matches literally. In the replacement "$&"
// stands for the matched character, and the backslash goes in front of it.
std::string lit(const std::string& s) {
  // Static, so the pattern is compiled once and not for each message.
  static const std::regex specials(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, specials, R"(\$&)");
}

// Builds the pattern for a case's entire output: first the missing-length reports, then the
// too-short ones. With both counts at 0 it is empty, and the scan must then print nothing.
std::string reports(int missing, int too_short) {
  char tid[16];
  snprintf(tid, sizeof tid, "%03d", static_cast<int>(FindCurrentThreadId()));
  auto one = [&](const char* comment) {
    // The source line is left open as any digits, so edits that shift lines in the scanner do not
    // break the cases.
    return "\n" + std::string(tid) + " SOFTWARE: scan\\.cpp-[0-9]+ " + lit(comment);
  };
  std::string re;
  for (int k = 0; k < missing; ++k) re += one("my_sscanf: %s missing length");
  for (int k = 0; k < too_short; ++k) re += one("my_sscanf: string buffer too short");
  return re;
}

// Null means that not one byte of the buffer may have changed, whereas "" means that a terminator
// was stored.
void expect_string(const char* expected, const char* buf, const char* what) {
  if (expected) {
    EXPECT_STREQ(expected, buf) << what;
    // Checks all bytes behind the terminator, so padding or a write beyond the string is found
    // too. A failing ASSERT leaves only this helper, and the calling test goes on with its other
    // checks.
    for (size_t i = strlen(expected) + 1; i < kStr; ++i) ASSERT_EQ(kFill, buf[i]) << what << " byte " << i;
  } else {
    for (size_t i = 0; i < kStr; ++i) ASSERT_EQ(kFill, buf[i]) << what << " byte " << i << " written";
  }
}

class MySscanf : public ::testing::TestWithParam<ScanCase> {};

TEST_P(MySscanf, StoresCountsAndReports) {
  const ScanCase& c = GetParam();
  Out o;
  // Capture surrounds the scan alone, so the expectations below print normally.
  testing::internal::CaptureStdout();
  const UINT n = c.call(c, o);
  const std::string out = qmxtest::console_text(testing::internal::GetCapturedStdout());

  EXPECT_EQ(c.count, n);
  EXPECT_EQ(c.i0, o.i[0]);
  EXPECT_EQ(c.i1, o.i[1]);
  EXPECT_EQ(kUntouchedInt, o.i[2]);
  expect_string(c.s0, o.s[0], "s0");
  expect_string(c.s1, o.s[1], "s1");
  EXPECT_EQ(c.c0, o.c[0]);
  EXPECT_EQ(c.c1, o.c[1]);
  // The match covers the whole output, so an extra report fails the case just as a missing one
  // does.
  EXPECT_TRUE(std::regex_match(out, std::regex(reports(c.missing_width, c.too_short)))) << "output: [" << out << "]";
}

INSTANTIATE_TEST_SUITE_P(Cases, MySscanf, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace QMX_UNITY_ID
