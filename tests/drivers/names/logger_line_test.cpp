// Tally logger lines: the client's fixed layout and the server's output formats, built
// from a fixed time stamp, and the banners with their zero byte.
#include <gtest/gtest.h>

#include <string>

#include "logger_test_util.h"

namespace QMX_UNITY_ID {

namespace {

// Every field has a different value, so two swapped fields change the expected text, and the
// one-digit month, day, hour, minute and second show a missing leading zero.
constexpr LOGGER_STAMP kStamp = {.year = 2024, .month = 3, .day = 5, .hour = 7, .minute = 8, .second = 9, .hsecond = 10};

std::string built(DWORD format, const std::string& text) {
  char line[LOGGER_LINE_SIZE];
  const WORD n = logger_line_build(format, kStamp, text.c_str(), line);
  // The returned count sets the length, not a terminator, so a wrong count or a stray zero byte
  // fails the comparison.
  return std::string(line, n);
}

// Formats 7 and 0x17 differ only in bit 0x10, which here turns the space between date and time
// into a tab. Formats 0 and 6 leave out the stamp together with the tab after it.
TEST(LoggerLine, LinesOfEachFormat) {
  const std::string long_text(299, 'x');
  const struct {
    const char* what;
    DWORD format;
    std::string text;
    std::string line;
  } cases[] = {
      {"client", LOGGER_CLIENT_FORMAT, "CAM 1", "2024-03-05\t07:08:09.10\tCAM 1\r\n"},
      {"client, empty text: 25 bytes", LOGGER_CLIENT_FORMAT, "", "2024-03-05\t07:08:09.10\t\r\n"},
      {"client, 299 characters: 324 bytes", LOGGER_CLIENT_FORMAT, long_text,
       "2024-03-05\t07:08:09.10\t" + long_text + "\r\n"},
      {"client, display codes as written", LOGGER_CLIENT_FORMAT, "AC(2)AJ(1)CAM 1",
       "2024-03-05\t07:08:09.10\tAC(2)AJ(1)CAM 1\r\n"},
      {"server 7: space between date and time", 7, "CAM 1", "2024-03-05 07:08:09.10\tCAM 1\r\n"},
      {"server 0x17: the client's bytes", 0x17, "CAM 1", "2024-03-05\t07:08:09.10\tCAM 1\r\n"},
      {"server 0x0D: LF CR", 0x0D, "CAM 1", "2024-03-05 07:08:09.10\tCAM 1\n\r"},
      {"server 0: the bare text", 0, "CAM 1", "CAM 1"},
      {"server 6: text CR LF", 6, "CAM 1", "CAM 1\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(built(c.format, c.text), c.line);
  }
  // Date 10, tab 1, time 11, tab 1 and CR LF 2 make 25 bytes around the text; 299 more give 324.
  EXPECT_EQ(built(LOGGER_CLIENT_FORMAT, "").size(), 25u);
  EXPECT_EQ(built(LOGGER_CLIENT_FORMAT, long_text).size(), 324u);
}

TEST(LoggerLine, BannersCarryTheirZeroByte) {
  // sizeof counts the array's closing zero, which a string made from a literal drops, so the
  // expected side appends it. The two banners differ in the case of one letter, "Logger" and
  // "logger".
  EXPECT_EQ(std::string(logger_client_banner, sizeof logger_client_banner),
            std::string("Kelmora Tally Logger V1.0 online\r\n") + '\0');
  EXPECT_EQ(std::string(logger_server_banner, sizeof logger_server_banner),
            std::string("Kelmora Tally logger V1.0 online\r\n") + '\0');
}

class LoggerDeviceLine : public loggertest::LoggerTest {};

// A device's line: the stamp as its driver words hold it and its result text, at most
// the 299 characters a text line holds.
TEST_F(LoggerDeviceLine, TheDevicesStampAndResult) {
  // Made with device() and not bind(), so the driver is never set up for it and no host is needed.
  const SDVIDX d = device("LINE1", "", 0x7F000001, 9800);
  const std::string full(STATDEV_TEXT_SIZE - 1, 'y');
  for (const std::string& text : {std::string("AC(1)CAM 1"), std::string(), full}) {
    {
      // The inner block ends the write access before the line is built from the same device.
      STATDEV_WRITE(w, d);
      w.sd->device_info.time = kStamp;
      // Only the result is written; the expression in text[0] stays empty, so text in the line
      // must come from text[1].
      snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
    }
    char line[LOGGER_LINE_SIZE];
    const WORD n = logger_line_of_device(LOGGER_CLIENT_FORMAT, d, line);
    EXPECT_EQ(std::string(line, n), "2024-03-05\t07:08:09.10\t" + text + "\r\n");
  }
  char line[LOGGER_LINE_SIZE];
  EXPECT_EQ(logger_line_of_device(LOGGER_CLIENT_FORMAT, SDVIDX_NULL, line), 0) << "no device, no line";
}

}  // namespace

}  // namespace QMX_UNITY_ID
