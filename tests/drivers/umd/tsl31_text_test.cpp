// TSL 3.1 display text: the frame's code reader, the 18-byte frame and the console copy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/umd/tsl31_text.h"

namespace QMX_UNITY_ID {

namespace {

// The frame of a result text as the driver builds it.
std::string frame_of(WORD id, const std::string& result) {
  char text[300];
  WORD bits = 0;
  const WORD length = tsl_text_read(result.c_str(), text, sizeof text, &bits);
  BYTE frame[TSL31_FRAME_SIZE + 4] = {};
  const WORD n = tsl_form_cmd(id, text, length, bits, frame);
  return std::string(reinterpret_cast<const char*>(frame), n);
}

std::string spaces(size_t n) { return std::string(n, ' '); }

struct FrameCase {
  WORD id;
  std::string result;
  std::string expected;
};

TEST(Tsl31Frame, FramesOfResultTexts) {
  const std::vector<FrameCase> cases = {
      {5, "AC(3)CAM 1", "\x85\x33" "CAM 1" + spaces(11)},
      {5, "AC(17)X", "\x85\x31X" + spaces(15)},
      {5, "AC(1)AC(2)X", "\x85\x32X" + spaces(15)},  // the last code wins
      {5, "ac(1)AC( 1)LIN(2)", "\x85\x30" "ac(1)AC( 1)LIN(2"},
      {5, "AF(1)AJ(2)AB", "\x85\x30" "AB" + spaces(14)},
      {5, "ABCDEFGHIJKLMNOPQRST", "\x85\x30" "ABCDEFGHIJKLMNOP"},
      {5, "", "\x85\x30" + spaces(16)},
      {0, "AC(15)Z", "\x80\x3F" "Z" + spaces(15)},
      {126, "AC(4)", "\xFE\x34" + spaces(16)},
      {5, "X\xC9Y", "\x85\x30" "X Y" + spaces(13)},  // bit 7 set: sent as a space
      {5, "AC()A", "\x85\x30" "AC()A" + spaces(11)},   // no number: text
      {5, "AC(1x)A", "\x85\x30" "AC(1x)A" + spaces(9)},
      {5, "AC(1" + std::string(29, '0') + ")A", "\x85\x30" "AC(1000000000000" },  // ")" too far
      {5, "AC(99999999999999999999)Q", "\x85\x3F" "Q" + spaces(15)},  // low bits of a long number
      {127, "anything", ""},
  };
  for (const FrameCase& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(frame_of(c.id, c.result), c.expected);
  }
}

TEST(Tsl31Frame, CodeWithinThirtyCharacters) {
  // 29 digits leave the ")" at 30 characters from the "(": still a code.
  const std::string near = "AC(" + std::string(28, '0') + "5)T";
  EXPECT_EQ(frame_of(1, near), "\x81\x35T" + spaces(15));
  WORD length = 0;
  DWORD value = 0;
  EXPECT_TRUE(check_function_text(near.c_str(), "AC", TRUE, &length, &value));
  EXPECT_EQ(length, 33);
  EXPECT_EQ(value, 5u);
  EXPECT_FALSE(check_function_text("AC(", "AC", TRUE));
  EXPECT_FALSE(check_function_text("AC(5", "AC", TRUE));
  EXPECT_FALSE(check_function_text("AD(5)", "AC", TRUE));
  EXPECT_TRUE(check_function_text("DUR(a b)", "DUR", FALSE, &length));
  EXPECT_EQ(length, 8);
}

TEST(Tsl31Frame, ReaderBoundsItsOutput) {
  char text[4];
  WORD bits = 9;
  EXPECT_EQ(tsl_text_read("AC(2)ABCDEF", text, sizeof text, &bits), 3);
  EXPECT_STREQ(text, "ABC");
  EXPECT_EQ(bits, 2);
  // A frame built from a text without a NUL reads only the length given.
  const char raw[3] = {'Q', 'R', 'S'};
  BYTE frame[TSL31_FRAME_SIZE];
  ASSERT_EQ(tsl_form_cmd(2, raw, 2, 0, frame), TSL31_FRAME_SIZE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame) + 2, 3), "QR ");
}

struct CopyCase {
  std::string src;
  std::string expected;
};

std::string copy_of(const std::string& src, WORD dst_length = 100) {
  std::vector<char> dst(dst_length + 1u, '#');
  const WORD n = tsl_text_copy(0, dst.data(), src.c_str(), dst_length);
  const std::string out(dst.data());
  EXPECT_EQ(n, out.size());
  return out;
}

TEST(Tsl31TextCopy, ConsoleForm) {
  const std::vector<CopyCase> cases = {
      {"AC(2)", "AC(3)"},
      {"AC(0)", "AC(2)"},
      {"AC(3)", "AC(2)"},
      {"AC(1)", "AC(1)"},
      {"ac (1)", "AC(1)"},
      {"Ac(6)CAM", "AC(3)CAM"},
      {"AJ(4)", ""},
      {"LIN(2)", ""},
      {"AC(300)", ""},
      {"x AG(1) y", "x  y"},
      {"AF(9)AT(x)GC(1)sp(2)Z", "Z"},
      {"DUR(5)", "DUR(5)"},
      {"AC()", "AC()"},
      {"SPORT", "SPORT"},
      {"LINE 1", "LINE 1"},
      {"ACTION", "ACTION"},
      {"CAM AC(1) 2", "CAM AC(1) 2"},
      {"AC(1 )", "AC(1)"},
      {"AC(1 x", "AC(1 x"},
      {"AC(", "AC("},  // a keyword still being read at the end is copied
      {"LIN(2", "LIN("},  // an unfinished code is given back as far as it was kept
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.src);
    EXPECT_EQ(copy_of(c.src), c.expected);
  }
}

TEST(Tsl31TextCopy, CutAtDestinationLengthAndTerminated) {
  EXPECT_EQ(copy_of("ABCDEFGH", 5), "ABCD");
  EXPECT_EQ(copy_of("ABCD", 5), "ABCD");
  // A marked text or code that does not fit ends the copy.
  EXPECT_EQ(copy_of("AB AC(2)", 6), "AB ");
  EXPECT_EQ(copy_of("ABDUR", 3), "AB");
  char one[1] = {'#'};
  EXPECT_EQ(tsl_text_copy(0, one, "ABC", 1), 0);
  EXPECT_EQ(one[0], '\0');
  EXPECT_EQ(tsl_text_copy(0, one, "ABC", 0), 0);
  EXPECT_EQ(one[0], '\0');  // nothing written at all
}

}  // namespace

}  // namespace QMX_UNITY_ID
