// TDC frames: the ID and colour commands, the first AC code's colour, 16 characters,
// CR LF, and the limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/umd/rdutdca_text.h"

namespace QMX_UNITY_ID {

namespace {

// Runs a result text through the reader and then the frame builder. The string is made from the
// returned length, so a refused ID, which gives length 0, compares equal to "".
std::string tdc_frame(WORD id, const std::string& result) {
  // Larger than every case's text, so the cut to 16 characters can't come from this buffer.
  char text[300];
  WORD colour = 0;
  const WORD length = rdutdca_text_read(result.c_str(), text, sizeof text, &colour);
  BYTE frame[RDUTDCA_FRAME_MAX];
  const WORD n = rdutdca_form_cmd(id, text, length, colour, frame);
  return std::string(reinterpret_cast<const char*>(frame), n);
}

struct Case {
  WORD id;
  std::string result;
  std::string expected;
};

TEST(RdutdcaFrame, Frames) {
  // Without a code the colour is HG; AC(5) gives HR just as AC(1) does.
  const std::vector<Case> cases = {
      {0x1A, "AC(1)CAM 1", "<ID1A><HR>CAM 1\r\n"},
      {0x1A, "AC(2)X", "<ID1A><HG>X\r\n"},
      {0x1A, "AC(3)X", "<ID1A><HY>X\r\n"},
      {0x1A, "AC(1)AC(3)X", "<ID1A><HR>X\r\n"},  // the first code wins
      {0x1A, "X AC(3)AF(1)AJ(2)Y", "<ID1A><HY>X Y\r\n"},
      {0x1A, "", "<ID1A><HG>\r\n"},
      {0x1A, "ABCDEFGHIJKLMNOPQRST", "<ID1A><HG>ABCDEFGHIJKLMNOP\r\n"},
      {0x1A, "A\rB\nC", "<ID1A><HG>A B C\r\n"},  // CR and LF would end the frame
      {0x1A, "ac(1)AC( 1)", "<ID1A><HG>ac(1)AC( 1)\r\n"},
      {0x7E, "AC(5)Z", "<ID7E><HR>Z\r\n"},
      {4097, "Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(tdc_frame(c.id, c.result), c.expected);
  }
  // 6 for the ID command, 4 for the colour, 5 for the text and 2 for CR LF.
  EXPECT_EQ(tdc_frame(0x1A, "AC(1)CAM 1").size(), 17u);
  EXPECT_EQ(tdc_frame(0x1A, "").size(), 12u);
}

TEST(RdutdcaFrame, ReaderBoundsAndBlank) {
  // Room for four characters and the terminator; the AC(3) ahead of them takes up none of it.
  char text[5];
  // Starts at a value other than the expected 3, so the reader must have stored it.
  WORD colour = 9;
  EXPECT_EQ(rdutdca_text_read("AC(3)ABCDEFG", text, sizeof text, &colour), 4);
  EXPECT_STREQ(text, "ABCD");
  EXPECT_EQ(colour, 3);
  BYTE frame[RDUTDCA_FRAME_MAX];
  const WORD n = rdutdca_blank_form(0x1A, frame);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), n), "<ID1A><HG>\r\n");
}

}  // namespace

}  // namespace QMX_UNITY_ID
