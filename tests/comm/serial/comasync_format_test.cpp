// Serial format texts and the line settings they give a port.
#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

struct FormatCase {
  const char* text;
  WORD fields;
  DWORD baud;  // after the callers' defaults
  WORD data;
  WORD parity;
  WORD stop;
};

const FormatCase kFormats[] = {
    {"9600/8/n/1", 4, 9600, 8, 'n', 1},
    {"38400/8/E/2", 4, 38400, 8, 'e', 2},
    {"9600 8 none 1", 4, 9600, 8, 'n', 1},
    {"9600", 1, 9600, 7, 'e', 2},
    {"", 0, 9600, 7, 'e', 2},
    {"9600/8/n", 3, 9600, 8, 'n', 2},
    {"9600,8,n,1", 2, 9600, 8, 'e', 2},
    {"9600/8/nx/1", 2, 9600, 8, 'e', 2},
    {"19200/8/ODD/1", 4, 19200, 8, 'o', 1},
    {"9600/8/NONE/2", 4, 9600, 8, 'n', 2},
    {"9600/8/n/3", 4, 9600, 8, 'n', 3},
    {"115200/7/odd", 3, 115200, 7, 'o', 2},
};

class GetCommFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(GetCommFormat, FieldsThenCallerDefaults) {
  const FormatCase& c = GetParam();
  DWORD baud = 0;
  WORD data = 0, parity = 0, stop = 0;
  const WORD fields = get_comm_format(c.text, &baud, &data, &parity, &stop);
  EXPECT_EQ(fields, c.fields) << c.text;
  comm_format_defaults(fields, &baud, &data, &parity, &stop);
  EXPECT_EQ(baud, c.baud) << c.text;
  EXPECT_EQ(data, c.data) << c.text;
  EXPECT_EQ(parity, c.parity) << c.text;
  EXPECT_EQ(stop, c.stop) << c.text;
  // Every out pointer may be null.
  EXPECT_EQ(get_comm_format(c.text, nullptr, nullptr, nullptr, nullptr), c.fields);
}

INSTANTIATE_TEST_SUITE_P(Texts, GetCommFormat, ::testing::ValuesIn(kFormats));

TEST(CommFormat, ParityLeftAsItWasWhenNoneIsGiven) {
  WORD parity = 'o';
  EXPECT_EQ(get_comm_format("4800/7", nullptr, nullptr, &parity, nullptr), 2);
  EXPECT_EQ(parity, 'o');
  EXPECT_TRUE(cpchar('A', 'a'));
  EXPECT_FALSE(cpchar('a', 'b'));
}

// ---- On a pty ----

using PortFormat = SerialTest;

TEST_F(PortFormat, InstallSetsRawLineOfTheFormat) {
  record_applied_settings();
  const std::string out = captured([] { EXPECT_TRUE(AsyncInstall(3, PS_STD, "38400/8/e/2", reading_handler, nullptr)); });
  EXPECT_NE(out.find("\nAsync_install: lport 3 baud 38400 data 8 par e stop 2 "), std::string::npos) << out;
  const termios t = slave_settings(3);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  // Parity as applied: the pty itself keeps no parity.
  const termios applied = applied_settings(3);
  EXPECT_TRUE(applied.c_cflag & PARENB);
  EXPECT_FALSE(applied.c_cflag & PARODD);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_TRUE(t.c_cflag & CREAD);
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  EXPECT_TRUE(t.c_iflag & INPCK);
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_EQ(t.c_oflag, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_STREQ(comm_async_format[3], "38400/8/e/2");
}

struct RefusedCase {
  const char* format;
  const char* message;
};

class RefusedLine : public SerialTest, public ::testing::WithParamInterface<RefusedCase> {};

// A refused value changes neither the speed nor the line (the port stays usable).
TEST_P(RefusedLine, LeavesTheLineAsItWas) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "38400/8/e/2", reading_handler, nullptr));
  const termios before = slave_settings(3);
  record_applied_settings();
  const std::string out = captured([] { AsyncPortFormat(3, GetParam().format); });
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
  EXPECT_EQ(applied_calls(), 0);
  const termios after = slave_settings(3);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
  EXPECT_STREQ(comm_async_format[3], GetParam().format);
}

INSTANTIATE_TEST_SUITE_P(Values, RefusedLine,
                         ::testing::Values(RefusedCase{"9600/5/n/1", "Unsupported data size "},
                                           RefusedCase{"9600/6/n/1", "Unsupported data size "},
                                           RefusedCase{"9600/8/n/3", "Do not support stopbit "}));

TEST_F(PortFormat, CustomRateFailsOnAPtyThenAGoodFormatClearsTheError) {
  ASSERT_TRUE(AsyncInstall(3, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  std::string out = captured([] { AsyncPortFormat(3, "57600/8/n/1"); });
  EXPECT_NE(out.find("\nAsyncPortFormat lport 3 baud 57600 data 8 par n stop 1 "), std::string::npos) << out;
  EXPECT_NE(out.find("Fail to set non standarded baud rate "), std::string::npos) << out;
  EXPECT_NE(out.find("BAUD RATE INVALID FOR PORT !"), std::string::npos) << out;
  EXPECT_EQ(comm_async_port_error[3] & 1, 1);
  // The previous speed stays.
  termios t = slave_settings(3);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  record_applied_settings();
  out = captured([] { AsyncPortFormat(3, "19200/7/o/1"); });
  EXPECT_NE(out.find("\nAsync_installEx lport 3 baud 19200 data 7 par o stop 1 "), std::string::npos) << out;
  EXPECT_EQ(comm_async_port_error[3] & 1, 0);
  t = slave_settings(3);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B19200));
  const termios applied = applied_settings(3);
  EXPECT_EQ(applied.c_cflag & (PARENB | PARODD), static_cast<tcflag_t>(PARENB | PARODD));
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_FALSE(applied.c_cflag & CSTOPB);
}

SERIAL_INFO g_serial_record{};
int g_serial_sets = 0;
int fake_get_serial(int, SERIAL_INFO* info) {
  *info = g_serial_record;
  return 0;
}
int fake_set_serial(int, const SERIAL_INFO* info) {
  g_serial_record = *info;
  ++g_serial_sets;
  return 0;
}

TEST_F(PortFormat, CustomRateThroughTheSerialRecord) {
  g_serial_record = SERIAL_INFO{.baud_base = 921600, .custom_divisor = 0, .flags = 0x1010 | 0x4};
  g_serial_sets = 0;
  serial_device_ops.get_serial = fake_get_serial;
  serial_device_ops.set_serial = fake_set_serial;
  ASSERT_TRUE(AsyncInstall(4, PS_STD, "57600/8/n/1", reading_handler, nullptr));
  EXPECT_EQ(g_serial_sets, 1);
  EXPECT_EQ(g_serial_record.custom_divisor, 921600 / 57600);
  EXPECT_EQ(g_serial_record.flags, 0x0030 | 0x4);
  EXPECT_EQ(comm_async_port_error[4] & 1, 0);
  const termios t = slave_settings(4);
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B38400));
  // A rate above the base gives divisor 1.
  EXPECT_TRUE(set_custom_speed(2000000, comasync_port_fd(4)));
  EXPECT_EQ(g_serial_record.custom_divisor, 1);
}

TEST_F(PortFormat, PortThirteenRecordsTheTextOnly) {
  const std::string out = captured([] { AsyncPortFormat(13, "9600/8/n/1"); });
  EXPECT_STREQ(comm_async_format[13], "9600/8/n/1");
  EXPECT_NE(out.find("\nAsyncPortFormat lport 13 baud 9600 data 8 par n stop 1 "), std::string::npos) << out;
  EXPECT_EQ(out.find("Async_installEx"), std::string::npos) << out;
}

TEST_F(PortFormat, LongFormatTextIsCutTo19Characters) {
  ASSERT_TRUE(AsyncInstall(5, PS_STD, "9600/8/none/1      trailing", reading_handler, nullptr));
  EXPECT_EQ(strlen(comm_async_format[5]), 19u);
}

TEST_F(PortFormat, SerialOffChangesNothing) {
  serial_enable = FALSE;
  EXPECT_FALSE(serial_port_baudrateset(3, 9600));
  EXPECT_EQ(serial_port_setdsp(3, 8, 1, 'n', 16), 0);
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
