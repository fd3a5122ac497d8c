// The serial configuration console's protocol over a pty: the master plays the
// console program, the test runs the console task's passes with injected time.
#include "config/console/qmxcona.h"

#include <gtest/gtest.h>
#include <termios.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_msgtab.h"
#include "config/console/console_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace consoletest;

TEST_F(ConsoleTest, SetUpSendsTheBannerIn38400Even7Data1Stop) {
  EXPECT_EQ(banner_, expected_banner());
  const termios slave = serialtest::slave_settings(kPort);
  EXPECT_EQ(cfgetospeed(&slave), static_cast<speed_t>(B38400));
  EXPECT_EQ(slave.c_cflag & CSTOPB, 0u);
  const termios applied = serialtest::applied_settings(kPort);
  EXPECT_EQ(applied.c_cflag & CSIZE, static_cast<tcflag_t>(CS7));
  EXPECT_NE(applied.c_cflag & PARENB, 0u);
  EXPECT_EQ(applied.c_cflag & PARODD, 0u);
  EXPECT_TRUE(QMXcona_online() == FALSE);
}

struct FrameCase {
  const char* name;
  std::string bytes;        // what the console program sends
  const char* executed;     // the message executed, nullptr for none
  std::string ack_payload;  // payload whose CRC the acknowledgement carries ("" none)
};

std::vector<FrameCase> frame_cases() {
  return {
      {"Plain", frame("SD0001Camera"), "SD0001Camera", "SD0001Camera"},
      {"UpperCaseCrc", frame("SDabc", "%04X"), "SDabc", "SDabc"},
      {"ShortCrc", frame("SD", "%x"), "SD", "SD"},
      {"EscapedSlash", frame("SDa/2Fb"), "SDa/b", "SDa/2Fb"},
      {"EscapedLowerCase", frame("SD/c3"), "SD\xc3", "SD/c3"},
      {"BadCrc", "$005SDabc0000;\r\n", nullptr, ""},
      {"Length321", frame(std::string(321, 'S')), nullptr, ""},
      {"UnknownMnemonic", frame("ZZ123"), nullptr, ""},
      {"EndsInsideEscape", frame("SDab/2"), nullptr, ""},
      {"BadEscapeDigit", frame("SDa/2Gb"), nullptr, ""},
      {"DollarRestarts", "$00aSDlost" + frame("SDkept"), "SDkept", "SDkept"},
  };
}

class ConsoleFrame : public ConsoleTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ConsoleFrame, IsAcknowledgedAndExecutedOnlyWhenSound) {
  const FrameCase& c = GetParam();
  exchange(c.bytes);
  if (c.executed) {
    ASSERT_EQ(g_executed.size(), 1u);
    EXPECT_EQ(g_executed[0].message, c.executed);
    EXPECT_EQ(g_executed[0].source, 2);
    EXPECT_EQ(g_executed[0].priority, qmv_message_default_priority);
    EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc(c.ack_payload)));
  } else {
    EXPECT_TRUE(g_executed.empty());
  }
  // A poll behind it is acknowledged and answered with the time and the date:
  // nothing else was sent, and the line still works.
  exchange(frame(""));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("")));
  EXPECT_EQ(payload_of(next_frame()).substr(0, 2), "TR");
  EXPECT_EQ(payload_of(next_frame()).substr(0, 2), "YR");
  EXPECT_EQ(pty().drain(kPort), "");
  // Every receive buffer is free again, or held by the port for its next frame.
  EXPECT_EQ(rxbuftop + (async_workspace[kPort]._rx_handle != QMXCONA_NONE ? 1 : 0), QMXCONA_RXBUF_COUNT);
  EXPECT_TRUE(QMXcona_online());
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleFrame, ::testing::ValuesIn(frame_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, AFrameOfTheSd0001ExampleGetsItsSixteenByteAcknowledgement) {
  exchange(frame("SD0001"));
  const std::string ack = pty().receive(kPort, 16);
  ASSERT_EQ(ack.size(), 16u);
  EXPECT_EQ(ack.substr(0, 5), "$005@");
  EXPECT_EQ(ack.substr(13), ";\r\n");
  EXPECT_EQ(ack, ack_of(frame_crc("SD0001")));
}

TEST_F(ConsoleTest, AnAcknowledgementAloneMatchesCrcZeroAndFreesNothing) {
  const WORD before = free_tx();
  const BYTE unmatched = event(61);
  exchange(frame("@"));
  EXPECT_EQ(static_cast<BYTE>(event(61) - unmatched), 1);
  EXPECT_EQ(free_tx(), before);
  EXPECT_EQ(pty().drain(kPort), "");  // an acknowledgement is not acknowledged
}

TEST_F(ConsoleTest, FewerThanNineFreeReceiveBuffersExecuteWithoutAcknowledgement) {
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    rxbuftop = 8;  // buffers 15..8 held elsewhere
  }
  exchange(frame("SDx"));
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(pty().drain(kPort), "");
  EXPECT_EQ(event(84), 1);
}

// A message the unit sends; its frame as it appears on the line.
WORD send_report(const char* payload) {
  std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
  const WORD n = QMXcona_send_message(kPort, payload, static_cast<WORD>(std::strlen(payload)));
  if (n != QMXCONA_NONE) QMXcona_tx_start(kPort, n, FALSE, __LINE__);
  return n;
}

TEST_F(ConsoleTest, AnUnacknowledgedMessageGoesOutFourTimesThenIsGivenUp) {
  const std::string expect = unit_frame("TR12");
  ASSERT_NE(send_report("TR12"), QMXCONA_NONE);
  EXPECT_EQ(pty().receive(kPort, expect.size()), expect);
  for (int retry = 0; retry < 3; ++retry) {
    QMXcona_transmit_task(1999);
    EXPECT_EQ(pty().drain(kPort, 20), "") << "sent again before 2,000 ms";
    QMXcona_transmit_task(1);
    EXPECT_EQ(pty().receive(kPort, expect.size()), expect) << "retry " << retry;
  }
  EXPECT_EQ(event(70), 3);
  QMXcona_transmit_task(2000);
  EXPECT_EQ(pty().drain(kPort, 20), "");
  EXPECT_EQ(event(67), 1);  // "TX timeout"
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
}

// Every transmit pass, with or without a due buffer, ends by letting the report
// refresh go on.
TEST_F(ConsoleTest, EachTransmitPassReleasesTheReportRefresh) {
  static int releases = 0;
  releases = 0;
  console_hooks.SDRwait_release = [] { ++releases; };
  QMXcona_transmit_task(1);
  EXPECT_EQ(releases, 1);
  ASSERT_NE(send_report("TR12"), QMXCONA_NONE);
  pty().receive(kPort, unit_frame("TR12").size());
  QMXcona_transmit_task(2000);
  EXPECT_EQ(releases, 2) << "a retried buffer";
  console_hooks.SDRwait_release = console_hooks_default.SDRwait_release;
}

TEST_F(ConsoleTest, FramesWaitForTheLedStartUpTestWhileTheOtherPassesGoOn) {
  comled_wait_start();  // the port LEDs' start-up test is running
  const std::string report = unit_frame("TR56");
  ASSERT_NE(send_report("TR56"), QMXCONA_NONE);
  ASSERT_EQ(pty().receive(kPort, report.size()), report);
  send(frame("SDearly"));
  // The receive pass returns at once and takes nothing in: no execution, no
  // acknowledgement, the frame still queued.
  QMXcona_receive_task(0);
  EXPECT_TRUE(g_executed.empty());
  EXPECT_EQ(pty().drain(kPort, 20), "");
  {
    std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
    ASSERT_NE(QMXcona_rxqueue.start, QMXCONA_NONE);
    EXPECT_EQ(QMXcona_rxbuffer[QMXcona_rxqueue.start].status, RXB_DONE);
  }
  // The transmit pass still retries the unacknowledged report.
  QMXcona_transmit_task(2000);
  EXPECT_EQ(pty().receive(kPort, report.size()), report);
  // Once the test is over the waiting frame is executed and acknowledged.
  comled_wait_end();
  QMXcona_receive_task(0);
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, "SDearly");
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("SDearly")));
}

TEST_F(ConsoleTest, AnAcknowledgementReleasesTheMessageAndTheStopSwitchMakesItRetry) {
  const std::string expect = unit_frame("YR34");
  ASSERT_NE(send_report("YR34"), QMXCONA_NONE);
  ASSERT_EQ(pty().receive(kPort, expect.size()), expect);
  const std::string ack = "@" + hex(frame_crc("YR34"), "%x");
  qmx_console_stopack = TRUE;
  exchange(frame(ack));
  EXPECT_FALSE(qmx_console_stopack);
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT - 1);
  QMXcona_transmit_task(2000);
  EXPECT_EQ(pty().receive(kPort, expect.size()), expect);
  const BYTE matched = event(60);
  exchange(frame(ack));
  EXPECT_EQ(static_cast<BYTE>(event(60) - matched), 1);
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
}

TEST_F(ConsoleTest, AnAcknowledgementQueuedUnstartedExpiresUnsent) {
  g_hold_console = TRUE;
  exchange(frame("SDheld"));
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(pty().drain(kPort, 20), "");
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT - 1);
  QMXcona_transmit_task(2000);
  EXPECT_EQ(free_tx(), QMXCONA_TXBUF_COUNT);
  EXPECT_EQ(pty().drain(kPort, 20), "");
}

TEST_F(ConsoleTest, TheOnlineTimerRunsOutAfterFiveSecondsOfTaskTime) {
  send("\r");
  EXPECT_TRUE(QMXcona_online());
  QMXcona_transmit_task(4999);
  EXPECT_TRUE(QMXcona_online());
  QMXcona_transmit_task(1);
  EXPECT_FALSE(QMXcona_online());
  send("$");
  EXPECT_TRUE(QMXcona_online());
}

TEST_F(ConsoleTest, TheConsoleTaskAnswersFramesByItselfAndEndsWhenStopped) {
  ASSERT_TRUE(QMXcona_task_start());
  pty().send(kPort, frame("SDtask"));
  EXPECT_EQ(pty().receive(kPort, 16), ack_of(frame_crc("SDtask")));
  QMXcona_task_stop();
  EXPECT_EQ(QMXcona_task_no, TASK_NONE);
  ASSERT_EQ(g_executed.size(), 1u);
  EXPECT_EQ(g_executed[0].message, "SDtask");
  // Without the task nothing answers.
  pty().send(kPort, frame("SDidle"));
  EXPECT_EQ(pty().drain(kPort, 100), "");
  EXPECT_EQ(g_executed.size(), 1u);
}

TEST_F(ConsoleTest, BackPressureFollowsTheFreeTransmitBuffers) {
  struct Step {
    WORD free;
    BOOL busy;
    BOOL available;
  };
  const Step steps[] = {
      {1024, FALSE, TRUE}, {512, FALSE, TRUE}, {511, TRUE, TRUE},  {492, TRUE, TRUE},
      {491, TRUE, FALSE},  {500, TRUE, FALSE}, {532, FALSE, FALSE}, {533, FALSE, TRUE},
      {520, FALSE, TRUE},
  };
  for (const Step& s : steps) {
    {
      std::lock_guard<std::recursive_mutex> hold(qmxcona_lock);
      txbuftop = s.free;
    }
    EXPECT_EQ(QMXcona_tx_busy(), s.busy) << s.free;
    EXPECT_EQ(QMXcona_tx_available(), s.available) << s.free;
  }
}

TEST(ConsoleFrameBuilder, EscapesAndRefusesWhatDoesNotFit) {
  BYTE out[QMXCONA_BUFFER_SIZE];
  WORD crc = 0;
  const std::string payload = std::string("a$b;c/d") + '\0' + "\xff";
  const WORD n = qmxcona_frame(out, sizeof out, payload.data(), static_cast<WORD>(payload.size()), &crc);
  const std::string escaped = std::string("a/24b/3Bc/2Fd") + '\0' + "/FF";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), unit_frame(escaped));
  EXPECT_EQ(crc, frame_crc(escaped));

  QMXcona_reset();
  const std::string dollars(QMXCONA_MAX_PAYLOAD, '$');
  EXPECT_EQ(QMXcona_send_message(kPort, dollars.data(), static_cast<WORD>(dollars.size())), QMXCONA_NONE);
  const std::string too_long(QMXCONA_MAX_PAYLOAD + 1, 'a');
  EXPECT_EQ(QMXcona_send_message(kPort, too_long.data(), static_cast<WORD>(too_long.size())), QMXCONA_NONE);
  EXPECT_EQ(txbuftop, QMXCONA_TXBUF_COUNT);  // a refused frame gives its buffer back
  // The longest plain payload whose frame always fits, whatever its CRC's length.
  const std::string longest(QMXCONA_BUFFER_SIZE - 11, 'a');
  EXPECT_NE(QMXcona_send_message(kPort, longest.data(), static_cast<WORD>(longest.size())), QMXCONA_NONE);
  QMXcona_reset();
}

}  // namespace

}  // namespace QMX_UNITY_ID
