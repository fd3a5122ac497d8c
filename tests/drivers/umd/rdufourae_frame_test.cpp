// For-A frames: the 70-byte layout and checksum, display codes into tally bytes and
// the control byte, pairs sharing one frame, the ID rules and the text bytes that
// could pass for a header.
#include <gtest/gtest.h>

#include "rdufourae_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using fouraetest::frame_hex;

using fouraetest::spaces;

std::string render(WORD id, const char* own, WORD own_section, const char* pair = nullptr, WORD pair_section = 1) {
  BYTE frame[RDUFOURAE_FRAME_SIZE];
  if (!rdufourae_render(id, own, own_section, pair, pair_section, frame)) return "none";
  return umdtest::hex(frame, sizeof frame);
}

TEST(RdufouraeFrame, ResetFrameBytes) {
  char text[RDUFOURAE_FRAME_SIZE + 1] = "";
  ASSERT_EQ(rdufourae_form_cmd3(127, text, 0, 0, 0), RDUFOURAE_FRAME_SIZE);
  EXPECT_EQ(umdtest::hex(text, RDUFOURAE_FRAME_SIZE), "FF 30 " + spaces(64) + " 51 02 00 00");
  EXPECT_EQ(fouraetest::kResetFrame, "FF 30 " + spaces(64) + " 51 02 00 00");
}

TEST(RdufouraeFrame, TwoColourCodesGiveTheTallyByteOfTheDisplaysHalf) {
  EXPECT_EQ(render(5, "AC(1)AC(2)ABC", 1), "85 30 41 42 43 " + spaces(61) + " 65 02 26 00");
  EXPECT_EQ(render(5, "AC(1)AC(2)ABC", 2), "85 30 41 42 43 " + spaces(61) + " 65 02 00 26");
}

struct CodeCase {
  const char* result;
  BYTE ctrl;
  BYTE tally;
  const char* text;
};

TEST(RdufouraeFrame, DisplayCodes) {
  const CodeCase cases[] = {
      {"PLAIN", 0x30, 0x00, "PLAIN"},
      {"AC(3)X", 0x30, 0x0C, "X"},                       // first: bits 2-3
      {"AC(1)AC(2)AC(3)X", 0x30, 0x27, "X"},             // third replaces bits 0-1
      {"AC(1)AC(2)AC(3)AC(9)X", 0x39, 0x27, "X"},        // fourth: the control byte
      {"AC(1)AC(2)AC(3)AC(9)AC(2)X", 0x39, 0x27, "X"},   // fifth: nothing
      {"AF(2)AJ(1)MID", 0x30, 0x00, "MID"},              // skipped
      {"AC(x)Y", 0x30, 0x00, "AC(x)Y"},                  // not a code: text
      {"ac(1)Y", 0x30, 0x00, "ac(1)Y"},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(render(9, c.result, 1), frame_hex(0x89, c.ctrl, c.text, c.tally, 0));
  }
}

// Two displays with one ID share a frame: the lower section takes characters 0-31
// and the first tally byte, whichever display is being output.
TEST(RdufouraeFrame, PairSharesOneFrameLowerSectionFirst) {
  const std::string expected = frame_hex(0x87, 0x30, "LEFT" + std::string(28, ' ') + "RIGHT", 0x04, 0x08);
  EXPECT_EQ(render(7, "AC(1)LEFT", 1, "AC(2)RIGHT", 2), expected);
  EXPECT_EQ(render(7, "AC(2)RIGHT", 2, "AC(1)LEFT", 1), expected);
  // Text beyond a half is dropped; codes beyond it still count.
  const std::string long_text(40, 'L');
  EXPECT_EQ(render(7, (long_text + "AC(3)").c_str(), 1, "R", 2),
            frame_hex(0x87, 0x30, std::string(32, 'L') + "R", 0x0C, 0x00));
}

TEST(RdufouraeFrame, IdRules) {
  EXPECT_EQ(render(126, "A", 1), frame_hex(0xFE, 0x30, "A", 0, 0));
  EXPECT_EQ(render(127, "A", 1), "none");
  EXPECT_EQ(render(255, "A", 1), "none");
  EXPECT_EQ(render(300, "A", 1), frame_hex(0x80 + 44, 0x30, "A", 0, 0)) << "low byte addresses the display";
  EXPECT_EQ(render(4096, "A", 1), frame_hex(0x80, 0x30, "A", 0, 0));
  EXPECT_EQ(render(4097, "A", 1), "none");
}

// A text byte with bit 7 set would read as a frame header on the stream; NUL bytes
// and such bytes go out as spaces.
TEST(RdufouraeFrame, HighBytesAndNulGoOutAsSpaces) {
  char text[RDUFOURAE_FRAME_SIZE + 1] = "A\x85" "B\xFF" "C";
  rdufourae_form_cmd3(3, text, 0, 0, 0);
  EXPECT_EQ(umdtest::hex(text, RDUFOURAE_FRAME_SIZE), frame_hex(0x83, 0x30, "A B C", 0, 0));
  EXPECT_EQ(render(3, "A\xC3\xA9Z", 1), frame_hex(0x83, 0x30, "A  Z", 0, 0));
}

class RdufouraeFrameDevice : public sdvtest::RegistryTest {};

TEST_F(RdufouraeFrameDevice, FormFromTheDisplaysId) {
  const SDVIDX low = umdtest::make_display("FF::a", "KF1", SD_RDU_FOURAE, 300, 1);
  const SDVIDX high = umdtest::make_display("FF::b", "KF2", SD_RDU_FOURAE, 0x17F, 1);
  char text[RDUFOURAE_FRAME_SIZE + 1] = "HI";
  ASSERT_EQ(rdufourae_form_cmd2(low, text, 2, 1, 3), RDUFOURAE_FRAME_SIZE);
  EXPECT_EQ(umdtest::hex(text, RDUFOURAE_FRAME_SIZE), frame_hex(0x80 + 44, 0x32, "HI", 1, 3));
  char other[RDUFOURAE_FRAME_SIZE + 1] = "HI";
  EXPECT_EQ(rdufourae_form_cmd2(high, other, 0, 0, 0), 0);
  EXPECT_EQ(other[0], '\0');
}

}  // namespace

}  // namespace QMX_UNITY_ID
