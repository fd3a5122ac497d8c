// Quartz protocol lines read in place from a ring: level letters, crosspoint reports
// and name lines, wrap at the ring's end included.
#include <gtest/gtest.h>

#include <string>

#include "drivers/iprouter/quartzmsg.h"

namespace QMX_UNITY_ID {

namespace {

// The line placed so that it wraps when `at` is near the ring's end; its position.
UINT place(IPR_RXBUF& ring, const std::string& line, WORD at) {
  rb_init(ring, 4096);
  ring.put = ring.get1 = at;
  rb_append(ring, line.data(), static_cast<WORD>(line.size()));
  return at;
}

TEST(QuartzLine, LevelLetters) {
  const std::string letters = "VABCDEFG";
  for (WORD n = 0; n < QUARTZ_LEVELS; ++n) {
    EXPECT_EQ(n, quartz_level_index(static_cast<BYTE>(letters[n])));
    EXPECT_EQ(letters[n], quartz_level_letter(n));
  }
  for (BYTE other : {BYTE{'H'}, BYTE{'v'}, BYTE{'Z'}, BYTE{'0'}}) EXPECT_EQ(-1, quartz_level_index(other));
  EXPECT_EQ('?', quartz_level_letter(8));
}

TEST(QuartzLine, StatusReportsByForm) {
  static IPR_RXBUF ring;
  const struct {
    std::string text;  // from the byte after ".A"/".U", with its end
    bool reported;
    std::string letters;
    WORD output, input;
  } cases[] = {
      {"VAB002,002\r", true, "VAB", 2, 2},
      {"V3,6\r", true, "V", 3, 6},
      {"V003,006\r", true, "V", 3, 6},
      {"V4683,44\r", true, "V", 4683, 44},
      {"C316,2424\r", true, "C", 316, 2424},
      {"V65535,1\r", true, "V", 65535, 1},
      {"V65536,1\r", false, "", 0, 0},        // past 65,535: no report, never wrapped
      {"V1,99999999999\r", false, "", 0, 0},
      {"V1,\r", false, "", 0, 0},
      {"V1\r", false, "", 0, 0},
      {"3,6\r", false, "", 0, 0},             // no level letter
      {"V\r", false, "", 0, 0},
  };
  for (WORD at : {WORD{0}, WORD{4093}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " at " + std::to_string(at));
      const UINT pos = place(ring, c.text, at);
      QUARTZ_STATUS s = {};
      EXPECT_EQ(c.reported, quartz_status_parse(ring, pos, static_cast<UINT>(c.text.size()), &s) != FALSE);
      if (!c.reported) continue;
      EXPECT_EQ(c.letters, std::string(s.letters));
      EXPECT_EQ(c.output, s.output);
      EXPECT_EQ(c.input, s.input);
    }
  }
}

TEST(QuartzLine, AStatusScanStopsAtTheLineEnd) {
  static IPR_RXBUF ring;
  // The digits of the next line lie beyond the given length and are never read.
  const std::string bytes = "V12,3456789";
  const UINT pos = place(ring, bytes, 100);
  QUARTZ_STATUS s = {};
  ASSERT_TRUE(quartz_status_parse(ring, pos, 5, &s));
  EXPECT_EQ(12, s.output);
  EXPECT_EQ(3, s.input);
}

TEST(QuartzLine, NameLinesByForm) {
  static IPR_RXBUF ring;
  const struct {
    std::string text;  // from the byte after "RAS"/"RAD"
    BOOL whole;        // a line without a number names the input last asked
    bool usable;
    bool has_number;
    WORD number;
    std::string name;
  } cases[] = {
      {"17,CAM 1   \r", FALSE, true, true, 17, "CAM 1"},
      {"17,\r", FALSE, false, true, 17, ""},
      {"17,    \r", FALSE, false, true, 17, ""},
      {"4091,CAM 3\r", FALSE, true, true, 4091, "CAM 3"},
      {"5,MON\n", FALSE, true, true, 5, "MON"},
      {"2,ABCDEFGHIJKLMNOPQRSTUVWXY\r", FALSE, true, true, 2, "ABCDEFGHIJKLMNOPQRS"},
      {"70000,X\r", FALSE, false, false, 0, ""},
      {"SERV-5  \r", FALSE, false, false, 0, ""},
      {"SERV-5  \r", TRUE, true, false, 0, "SERV-5"},
      {"17\r", FALSE, false, true, 17, ""},
  };
  for (WORD at : {WORD{0}, WORD{4090}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text + " at " + std::to_string(at));
      const UINT pos = place(ring, c.text, at);
      BOOL has_number = FALSE;
      WORD number = 0;
      char name[QUARTZ_NAME_MAX + 1];
      EXPECT_EQ(c.usable, quartz_name_parse(ring, pos, static_cast<UINT>(c.text.size()), c.whole, &has_number,
                                            &number, name) != FALSE);
      if (!c.usable) continue;
      EXPECT_EQ(c.has_number, has_number != FALSE);
      if (c.has_number) {
        EXPECT_EQ(c.number, number);
      }
      EXPECT_EQ(c.name, std::string(name));
    }
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
