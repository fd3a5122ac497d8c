// A message whose mnemonic the message table does not know is dropped by both consoles
// and named on the unit's output, so that a mistyped mnemonic never passes for a message
// taken: the report's text, the console over TCP (its message assembly, as its receive
// task hands the bytes on) and the serial console (a sound frame over its pty).
#include <gtest/gtest.h>

#include <string>

#include "config/console/console_test_util.h"
#include "config/console/qmvnet.h"
#include "config/console/qmxcona.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using namespace consoletest;

TEST(UnknownMnemonic, TheReportShowsTheMessagesFirstCharacters) {
  struct Case {
    const char* name;
    std::string message;
    const char* text;
  } cases[] = {
      {"Short", "ZZ1", "unknown message \"ZZ1\" (dropped)"},
      {"NulsShownAsBackslashZero", std::string("QQ1500011\0L0010CAM1\0", 20) + "00",
       "unknown message \"QQ1500011\\0L0010CAM1\\000\" (dropped)"},
      {"ControlBytesInHex", std::string("S\x01\x7f") + "D", "unknown message \"S\\x01\\x7FD\" (dropped)"},
      {"LongerThan24Cut", "XX" + std::string(30, '9'), "unknown message \"XX9999999999999999999999...\" (dropped)"},
      {"Empty", "", "unknown message \"\" (dropped)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char text[160];
    const size_t n = qmxcona_unknown_text(text, sizeof text, c.message.data(), static_cast<WORD>(c.message.size()));
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(n, std::string(c.text).size());
  }
  // A buffer too small keeps its bound and its NUL.
  char tiny[12];
  EXPECT_EQ(qmxcona_unknown_text(tiny, sizeof tiny, "ZZ123", 5), sizeof tiny - 1);
  EXPECT_STREQ(tiny, "unknown mes");
}

// The TCP console's assembly (slot 0, as its receive task calls it): the unknown message
// is named at WARNING level and not executed, the next message runs, a bare ETX says
// nothing.
TEST(UnknownMnemonic, TheConsoleOverTcpNamesItAndTakesTheNextMessage) {
  error_fatal = FALSE;
  qmvnet_init();
  qmxcona_ops = {.known = fake_known, .execute = fake_execute, .hold_console = fake_hold, .activity = fake_activity};
  g_executed.clear();
  const std::string unknown = std::string("QQ1500011\0L0010CAM1\0", 20) + "00";
  const std::string good = std::string("SD1500011\0L0010CAM1\0", 20) + "00";
  const std::string bytes = unknown + "\x03" + good + "\x03" + "\x03";
  char assembly[QMVNET_ASSEMBLY_SIZE];
  WORD fill = 0;
  const std::string out = qmxtest::captured_stdout([&] {
    qmvnet_receive_bytes(0, reinterpret_cast<const BYTE*>(bytes.data()), static_cast<WORD>(bytes.size()), assembly,
                         &fill);
  });
  EXPECT_NE(out.find("WARNING: qmvnet.cpp-"), std::string::npos) << out;
  EXPECT_NE(out.find("unknown message \"QQ1500011\\0L0010CAM1\\000\" (dropped)"), std::string::npos) << out;
  EXPECT_EQ(qmxtest::count_of(out, "unknown message"), 1u) << out;
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, good);
  qmxcona_ops = qmxcona_ops_system;
}

// The serial console names it the same way (its frame is sound and acknowledged-less).
TEST_F(ConsoleTest, TheSerialConsoleNamesAnUnknownMnemonic) {
  const std::string out = qmxtest::captured_stdout([&] { exchange(frame("ZZ123")); });
  EXPECT_NE(out.find("WARNING: qmxcona.cpp-"), std::string::npos) << out;
  EXPECT_NE(out.find("unknown message \"ZZ123\" (dropped)"), std::string::npos) << out;
  EXPECT_TRUE(g_executed.empty());
  exchange(frame("SDnext"));
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, "SDnext");
}

}  // namespace

}  // namespace QMX_UNITY_ID
