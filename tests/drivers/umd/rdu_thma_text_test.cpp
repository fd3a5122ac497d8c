// Thomson frames: the ZD/ZT command pair of a display section, its wire section, tally
// digits, centred text and the limits; the console copy under the Thomson name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/tsl31_text.h"
#include "platform/report.h"
#include "tsl31_test_util.h"

namespace QMX_UNITY_ID {

namespace {

// The frame of a result text as a Thomson port builds it.
std::string thma_frame(WORD id, WORD section, WORD count, const std::string& result, WORD size = 64) {
  char text[300];
  WORD bits = 0;
  const WORD length = tsl_text_read(result.c_str(), text, sizeof text, &bits);
  std::vector<BYTE> frame(size);
  const WORD n = rdu_thma_form_cmd(id, section, count, text, length, bits, frame.data(), size);
  return std::string(reinterpret_cast<const char*>(frame.data()), n);
}

struct Case {
  WORD id, section, count;
  std::string result;
  std::string expected;
};

TEST(RduThmaFrame, Frames) {
  const std::vector<Case> cases = {
      {0x1A, 1, 1, "AC(1)CAM", "ZD1a1  CAM   \rZT1a101\r"},
      {0x1A, 1, 3, "X", "ZD1a3   X    \rZT1a300\r"},      // three sections: 1 goes out as 3
      {0x1A, 3, 3, "X", "ZD1a1   X    \rZT1a100\r"},      // ... and 3 as 1
      {0x1A, 2, 2, "X", "ZD1a1   X    \rZT1a100\r"},      // two sections: 2 goes out as 1
      {0x1A, 2, 1, "X", "ZD1a255   X    \rZT1a25500\r"},  // a section above the count
      {5, 1, 1, "AC(3)", "ZD051        \rZT05111\r"},
      {5, 1, 1, "AC(2)", "ZD051        \rZT05110\r"},
      {5, 1, 1, "AC(0)", "ZD051        \rZT05100\r"},
      {5, 1, 1, "AB", "ZD051   AB   \rZT05100\r"},
      {5, 1, 1, "ABCDEFGHIJ", "ZD051ABCDEFGH\rZT05100\r"},
      {5, 1, 1, "A\rB\nC", "ZD051 A B C  \rZT05100\r"},    // CR and LF would end the command
      {256, 1, 1, "Z", "ZD1001   Z    \rZT100100\r"},
      {257, 1, 1, "Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result + " id " + std::to_string(c.id));
    EXPECT_EQ(thma_frame(c.id, c.section, c.count, c.result), c.expected);
  }
  EXPECT_EQ(thma_frame(0x1A, 1, 1, "AC(1)CAM").size(), 22u);
}

TEST(RduThmaFrame, SectionOrBufferOutOfRangeIsFatalAndSendsNothing) {
  const BOOL saved = error_fatal;
  error_fatal = FALSE;
  struct Bad {
    WORD section, count, size;
  };
  for (const Bad& b : {Bad{0, 1, 64}, Bad{4, 3, 64}, Bad{1, 0, 64}, Bad{1, 4, 64}, Bad{1, 1, 22}}) {
    std::string frame;
    const std::string out = umdtest::captured([&] { frame = thma_frame(5, b.section, b.count, "X", b.size); });
    EXPECT_EQ(frame, "");
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  }
  error_fatal = saved;
}

TEST(RduThmaFrame, BlankOfARemovedSection) {
  BYTE frame[RDU_THMA_FRAME_MAX];
  const WORD n = rdu_thma_blank_form(0x1A, 2, 3, frame, sizeof frame);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(frame), n), "ZD1a2        \rZT1a200\r");
}

TEST(RduThmaTextCopy, SameMachineAsTsl) {
  for (const char* src : {"AC(2)CAM", "ac (1)X", "LIN(2)AJ(4)Y", "SPORT", "AC(300)Z"}) {
    char a[64], b[64];
    EXPECT_EQ(rdu_thma_text_copy(0, a, src, sizeof a), tsl_text_copy(0, b, src, sizeof b));
    EXPECT_STREQ(a, b);
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
