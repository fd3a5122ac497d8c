// Kaleido serial driver: the conversion of a result text into a window's text and
// colours, the window commands built from it, and the console's rendering of a
// window's text.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/multiviewer/kldo.h"

namespace QMX_UNITY_ID {

namespace {

using namespace kldo;

struct ConvertCase {
  const char* src;
  const char* text;
  WORD text_colour;
  WORD background;
  bool tally;
};

TEST(KaleidoConvert, CodesBecomeColoursAndTally) {
  const ConvertCase cases[] = {
      {"AC(33)Name", "Name", 1, 2, false},
      {"AC(300)Name", "Name", 2, 0, true},  // the tally flag, the default colours kept
      {"AC()", "AC()", 2, 0, false},
      {"ACME", "ACME", 2, 0, false},
      {"AJ(1)", "", 2, 0, false},
      {"AC( 5)", " ", 5, 0, false},
      {"ac(18)Cam aj(2)1", "Cam 1", 2, 1, false},
      {"AC(3 )X", "X", 3, 0, false},
      {"AC(1", "AC(1", 2, 0, false},  // still open at the end: unwound
      {"SP(2)Cam", "SP(2)Cam", 2, 0, false},
  };
  for (const ConvertCase& c : cases) {
    SCOPED_TRACE(c.src);
    char out[KLDO_TEXT_SIZE] = {};
    const KLDO_CONVERSION r = kldo_convert(c.src, out);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(r.length, std::strlen(c.text));
    EXPECT_EQ(r.text_colour, c.text_colour);
    EXPECT_EQ(r.background, c.background);
    EXPECT_EQ(r.tally, c.tally);
    EXPECT_FALSE(r.parse_error);
  }
}

TEST(KaleidoConvert, AFullBufferStopsAt299) {
  const std::string src(400, 'x');
  char out[KLDO_TEXT_SIZE] = {};
  const KLDO_CONVERSION r = kldo_convert(src.c_str(), out);
  EXPECT_EQ(r.length, KLDO_TEXT_MAX);
  EXPECT_EQ(std::strlen(out), KLDO_TEXT_MAX);
}

std::vector<std::string> commands_of(WORD id, const char* src, WORD size, BOOL background) {
  char text[KLDO_TEXT_SIZE] = {};
  const KLDO_CONVERSION c = kldo_convert(src, text);
  char commands[6][KLDO_BUFFER_SIZE] = {};
  WORD lengths[6] = {};
  const WORD n = kldo_window_commands(id, c, text, size, background, commands, lengths);
  std::vector<std::string> out;
  for (WORD i = 0; i < n; ++i) out.emplace_back(commands[i], lengths[i]);
  return out;
}

TEST(KaleidoWindowCommands, ColoursTallyAndText) {
  EXPECT_EQ(commands_of(0, "AC(33)Name", 60, FALSE),
            (std::vector<std::string>{"TCW1 16 ", "TBW1 13 ", "SXW1 \"Name\" "}));
  EXPECT_EQ(commands_of(0, "AC(300)Name", 60, TRUE),
            (std::vector<std::string>{"WTW1 1 ", "IXW1 S ", "ITW1 G ", "TCW1 13 ", "TBW1 1 ", "SXW1 \"Name\" "}));
  EXPECT_EQ(commands_of(17, "Cam", 60, TRUE),
            (std::vector<std::string>{"WTI2 0 ", "IXI2 S ", "TCI2 13 ", "TBI2 1 ", "SXI2 \"Cam\" "}));
  // A text over the window's size is cut before SX is built.
  EXPECT_EQ(commands_of(0, "ABCDEFGH", 5, FALSE).back(), "SXW1 \"ABCDE\" ");
}

// A window larger than the SX payload holds gets the text cut to fill it: 124 bytes.
TEST(KaleidoWindowCommands, ALargeWindowFillsTheSxPayload) {
  const std::string long_text(200, 'n');
  for (WORD id : {WORD{0}, WORD{15}, WORD{31}}) {
    SCOPED_TRACE(id);
    const std::vector<std::string> c = commands_of(id, long_text.c_str(), 200, FALSE);
    EXPECT_EQ(c.back().size(), KLDO_PAYLOAD_MAX) << c.back();
  }
  // W16: 115 characters of text.
  const std::string sx16 = commands_of(15, long_text.c_str(), 200, FALSE).back();
  EXPECT_EQ(sx16, "SXW16 \"" + std::string(115, 'n') + "\" ");
}

struct CopyCase {
  const char* src;
  const char* dst;
};

TEST(KaleidoTextCopy, ColourCodesAreTranslatedAndTheOthersDropped) {
  const CopyCase cases[] = {
      {"Cam1", "AJ(1)Cam1"},
      {"AC(33)Cam", "AJ(1)AC(1)Cam"},
      {"AC(300)Cam", "AJ(1)Cam"},
      {"SP(2)AT(4)Cam", "AJ(1)Cam"},
      {"ACME", "AJ(1)ACME"},
      {"SPORT", "AJ(1)SPORT"},
      {"AC(0)AC(17)AC(255)X", "AJ(1)AC(0)AC(0)AC(0)X"},
      {"AC(68)AC(71)AC(5)Y", "AJ(1)AC(0)AC(2)AC(2)Y"},
      {"DUR(5)LIN(2)GC(1)AF(3)AG(1)Z", "AJ(1)Z"},
      {"AC(2 )W", "AJ(1)AC(2)W"},
  };
  for (const CopyCase& c : cases) {
    SCOPED_TRACE(c.src);
    char dst[64] = {};
    const WORD n = kaleido_text_copy(0, dst, c.src, sizeof dst);
    EXPECT_STREQ(dst, c.dst);
    EXPECT_EQ(n, std::strlen(c.dst));
  }
}

// For every room the text ends inside dst and the count is its length (a full room
// counts the characters left, never the terminator's place).
TEST(KaleidoTextCopy, EveryRoomEndsInsideAndCountsWhatIsThere) {
  const char* const sources[] = {"Cam1 in studio four", "AC(33)Camera AC(18)two", "SP(2)AT(4)Cam", "AC(1"};
  for (const char* src : sources) {
    for (WORD room = 1; room <= 40; ++room) {
      SCOPED_TRACE(std::string(src) + " room " + std::to_string(room));
      auto dst = std::make_unique<char[]>(room);  // exact size, for the sanitizer
      const WORD n = kaleido_text_copy(0, dst.get(), src, room);
      const size_t len = strnlen(dst.get(), room);
      ASSERT_LT(len, room);
      EXPECT_EQ(n, len);
    }
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
