// Bounded formatting: stored bytes, results and the overrun reports.
#include "platform/bformat.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <regex>
#include <string>

#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

constexpr char kFill = '\x7f';
constexpr size_t kArea = 48;

std::string tid3() {
  char b[16];
  snprintf(b, sizeof b, "%03d", static_cast<int>(FindCurrentThreadId()));
  return b;
}

// Escapes regex specials of a literal text.
std::string lit(const std::string& s) {
  static const std::regex specials(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, specials, R"(\$&)");
}

std::string report_re(const char* level, const std::string& comment) {
  return "\n" + tid3() + " " + level + ": bformat\\.cpp-[0-9]+ " + lit(comment);
}

class BformatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmx_root_set(dir_.path().c_str()));
    EtsSetDebugName(GetCurrentThread(), "fmtthread");
  }
  TempDir dir_;
};

struct FormatCase {
  const char* name;
  size_t length;
  const char* word;
  const char* stored;  // text the buffer must hold
  int result;
  bool small_report;
  bool cut_report;
};

const FormatCase kCases[] = {
    {"fits", 10, "abcde", "abcde", 5, false, false},
    {"exactly_fills", 10, "abcdefghi", "abcdefghi", 9, false, false},
    {"one_too_long", 10, "abcdefghij", "abcdefghi", 9, false, true},
    {"far_too_long", 10, "abcdefghijklmnopqrstuvwxy", "abcdefghi", 9, false, true},
    {"empty_text", 10, "", "", 0, false, false},
    {"size_five_not_small", 5, "abcd", "abcd", 4, false, false},
    {"size_four_small", 4, "abc", "abc", 3, true, false},
    {"size_three_small_fits", 3, "ab", "ab", 2, true, false},
    {"size_three_small_cut", 3, "abcdef", "ab", 2, true, true},
    {"size_one_small_cut", 1, "x", "", 0, true, true},
    {"size_one_empty", 1, "", "", 0, true, false},
};

std::ostream& operator<<(std::ostream& os, const FormatCase& c) { return os << c.name; }

class MySnprintfCase : public BformatTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(MySnprintfCase, StoresReturnsAndReports) {
  const FormatCase& c = GetParam();
  char area[kArea];
  memset(area, kFill, sizeof area);

  testing::internal::CaptureStdout();
  const int n = MySnprintf(area, c.length, "%s", c.word);
  const std::string out = qmxtest::console_text(testing::internal::GetCapturedStdout());

  EXPECT_EQ(c.result, n);
  const size_t stored = strlen(c.stored);
  EXPECT_EQ(std::string(c.stored), std::string(area, stored));
  EXPECT_EQ('\0', area[stored]);
  for (size_t i = c.length; i < kArea; ++i) ASSERT_EQ(kFill, area[i]) << "byte " << i << " past the buffer";

  std::string expected;
  if (c.small_report) expected += report_re("SOFTWARE", "fmtthread:small buffer found:%s");
  // On a cut the format string, not the text, follows the report.
  if (c.cut_report) expected += report_re("SOFTWARE", "sprintf() overrun (truncated (2)) ") + lit("%s");
  EXPECT_TRUE(std::regex_match(out, std::regex(expected))) << "output: [" << out << "]";
}

INSTANTIATE_TEST_SUITE_P(Cases, MySnprintfCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BformatTest, ZeroLengthTouchesNothing) {
  char area[kArea];
  memset(area, kFill, sizeof area);
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, MySnprintf(area, 0, "%s", "abc"));
  EXPECT_EQ("", qmxtest::console_text(testing::internal::GetCapturedStdout()));
  for (char ch : area) ASSERT_EQ(kFill, ch);
}

TEST_F(BformatTest, RunningPositionNeverPassesTheEnd) {
  char buf[16];
  size_t pos = 0;
  testing::internal::CaptureStdout();
  for (int i = 0; i < 10; ++i) pos += static_cast<size_t>(MySnprintf(buf + pos, sizeof buf - pos, "%d,", 1000 + i));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(sizeof buf - 1, pos);
  EXPECT_EQ(std::string("1000,1001,1002,"), std::string(buf));
}

TEST_F(BformatTest, SmallBufferCommentIsCutTo247Characters) {
  const std::string fmt = std::string(400, 'f') + "%s";
  char buf[4];
  testing::internal::CaptureStdout();
  EXPECT_EQ(3, MySnprintf(buf, sizeof buf, fmt.c_str(), "x"));
  const std::string out = qmxtest::console_text(testing::internal::GetCapturedStdout());
  const std::string comment = ("fmtthread:small buffer found:" + fmt).substr(0, 247);
  ASSERT_EQ(247u, comment.size());
  // The console line is bounded by the screen's own 198 characters, so it shows the
  // start of the (already cut) comment.
  const std::string first = out.substr(0, out.find('\n', 1));
  std::smatch m;
  ASSERT_TRUE(std::regex_match(first, m, std::regex("\n[0-9]{3} SOFTWARE: bformat\\.cpp-[0-9]+ (.*)"))) << out;
  EXPECT_GE(m[1].length(), 100);
  EXPECT_EQ(0u, comment.rfind(m[1].str(), 0)) << m[1];
  EXPECT_NE(std::string::npos, out.find(" SOFTWARE: bformat.cpp-")) << out;
  EXPECT_NE(std::string::npos, out.find("sprintf() overrun (truncated (2)) ")) << out;
}

TEST_F(BformatTest, VaListVariantFormatsTheSame) {
  auto call = [](char* b, size_t l, const char* f, ...) {
    va_list ap;
    va_start(ap, f);
    int n = MyVsnprintf(b, l, f, ap);
    va_end(ap);
    return n;
  };
  char buf[32];
  EXPECT_EQ(11, call(buf, sizeof buf, "%s-%04d", "abcdef", 42));
  EXPECT_EQ(std::string("abcdef-0042"), buf);
}

// A conversion the formatter cannot carry out (a wide character outside the C
// locale's range) makes vsnprintf fail.
TEST_F(BformatTest, FormatterFailureReportsAndLeavesEmptyBuffer) {
  char buf[16];
  memset(buf, kFill, sizeof buf);
  const BOOL saved = error_fatal;
  error_fatal = FALSE;
  testing::internal::CaptureStdout();
  const int n = MySnprintf(buf, sizeof buf, "ab%lc", static_cast<wint_t>(0x100));
  const std::string out = qmxtest::console_text(testing::internal::GetCapturedStdout());
  error_fatal = saved;
  EXPECT_EQ(0, n);
  EXPECT_EQ('\0', buf[0]);
  const std::string fatal = "\nFATAL: bformat\\.cpp-[0-9]+ " + lit("sprintf() overrun thread-") +
                            std::to_string(FindCurrentThreadId()) + "-fmtthread";
  EXPECT_TRUE(std::regex_match(out, std::regex(fatal + report_re("SOFTWARE", "sprintf() ret'd invalid length"))))
      << "output: [" << out << "]";
}

TEST_F(BformatTest, FormatterFailureStopsWithFatalSwitchOn) {
  auto r = run_in_child([] {
    error_fatal = TRUE;
    char buf[16];
    MySnprintf(buf, sizeof buf, "%lc", static_cast<wint_t>(0x100));
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, r.status);
  EXPECT_NE(std::string::npos, qmxtest::console_text(r.output).find("sprintf() overrun thread-")) << r.output;
}

TEST_F(BformatTest, UnboundedSprintfIsRefused) {
  char buf[16];
  memset(buf, kFill, sizeof buf);
  const BOOL saved = error_fatal;
  error_fatal = FALSE;
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, _sprintf(buf, "%d", 12345));
  const std::string out = qmxtest::console_text(testing::internal::GetCapturedStdout());
  error_fatal = saved;
  for (char ch : buf) ASSERT_EQ(kFill, ch);
  EXPECT_TRUE(
      std::regex_match(out, std::regex("\nFATAL: bformat\\.cpp-[0-9]+ " + lit("use SPRINTF() or _snprintf() thread-") +
                                       std::to_string(FindCurrentThreadId()) + "-fmtthread")))
      << "output: [" << out << "]";
}

}  // namespace

}  // namespace QMX_UNITY_ID
