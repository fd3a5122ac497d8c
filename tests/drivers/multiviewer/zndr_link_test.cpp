// The Zandar driver's serial link on real ptys: the line's settings, the PIP commands
// byte for byte from result texts and command variables, the answers the receiver
// takes as ACK or NAK, the retries of the display output, the colour names, and the
// console rendering of a PIP's text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "zndr_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using zndrtest::set_answer;
using zndrtest::ZNDR_TEST_PORT;
using zndrtest::ZndrTest;

class ZndrLinkTest : public ZndrTest {
 protected:
  // A bound port whose task is stopped: the case alone sends.
  SDVIDX quiet_pip(const char* name = "1") {
    const SDVIDX d = device(name);
    EXPECT_TRUE(bind(d));
    stop_task();
    return d;
  }
  // The commands the fake read since `from`, each ending in CR.
  std::vector<std::string> commands(size_t from = 0) {
    const std::vector<std::string> all = fake().requests();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
  }
};

TEST_F(ZndrLinkTest, LineIsAlways9600EightBitsNoParityOneStopWhateverTheFormat) {
  const SDVIDX d = device("1");
  ASSERT_TRUE(bind(d, ZNDR_TEST_PORT, "38400/7/e/2"));
  const int fd = open(fake().slave_path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  close(fd);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
}

struct TextRow {
  const char* result;
  const char* cmdvar;  // nullptr: never written
  const char* command;
};
const TextRow kTextRows[] = {
    {"AC(84)CAM 1", nullptr, "PIP_TXT_SET 1 'CAM 1' 0x54 0xf8\r"},
    {"CAM1", nullptr, "PIP_TXT_SET 1 CAM1 0x0f 0xf8\r"},
    {"CAM1", "R;B", "PIP_TXT_SET 1 CAM1 0x54 0x62\r"},
    {"CAM1", "G10;g16", "PIP_TXT_SET 1 CAM1 0x09 0x0f\r"},
    // An unknown or over-long name keeps that colour.
    {"CAM1", "XX;G100", "PIP_TXT_SET 1 CAM1 0x0f 0xf8\r"},
    {"", nullptr, "PIP_TEXT_OFF 1\r"},
    {"AC(2)AJ(1)", nullptr, "PIP_TEXT_OFF 1\r"},
    {"**", nullptr, "PIP_TXT_SET 1  0x0f 0xf8\r"},
    // AC() and ACE stay in the text (their brackets then fall to the character filter).
    {"AC()", nullptr, "PIP_TXT_SET 1 AC 0x0f 0xf8\r"},
    {"ACE", nullptr, "PIP_TXT_SET 1 ACE 0x0f 0xf8\r"},
    {"AJ(1)LIVE", nullptr, "PIP_TXT_SET 1 LIVE 0x0f 0xf8\r"},
    {"AC(300)X", nullptr, "PIP_TXT_SET 1 X 0x2c 0xf8\r"},
    {"ABCDEFGHIJKLMNOPQRST", nullptr, "PIP_TXT_SET 1 ABCDEFGHIJKLMNOP 0x0f 0xf8\r"},
    {"ABCDEFGHIJ KLMNOPQRS", nullptr, "PIP_TXT_SET 1 'ABCDEFGHIJ KLM' 0x0f 0xf8\r"},
    {"CAM#1!", nullptr, "PIP_TXT_SET 1 CAM1 0x0f 0xf8\r"},
};

TEST_F(ZndrLinkTest, ResultTextsAndCommandVariablesGiveTheirPipCommands) {
  quiet_pip("anchor::2");
  for (const TextRow& row : kTextRows) {
    SCOPED_TRACE(row.result);
    // PIP 1 of a layout of its own, beside a first PIP that keeps the port open.
    const SDVIDX d = device(("L" + std::to_string(keys_ + 1) + "::1").c_str());
    ASSERT_TRUE(bind(d));
    set_result(d, row.result);
    if (row.cmdvar) set_cmdvar(d, row.cmdvar);
    const size_t before = fake().requests().size();
    EXPECT_TRUE(zndr::dspy_message_output(ZNDR_TEST_PORT, d, 1, FALSE));
    const std::vector<std::string> sent = commands(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], row.command);
    unbind(d);
  }
}

TEST_F(ZndrLinkTest, PipNumberFollowsTheIdAndTheSizeCutsTheText) {
  const SDVIDX d = device("Quad::16");
  ASSERT_TRUE(bind(d));
  stop_task();
  EXPECT_EQ(field(d, &STATUS_DEVICE::id), 15);
  {
    STATUS_DEVICE* sd = _sdvalloc_lock(d, TRUE, __FILE__, __LINE__);
    ASSERT_NE(sd, nullptr);
    sd->size = 3;
    _sdvalloc_unlock(d, __FILE__, __LINE__);
  }
  set_result(d, "CAMERA");
  const size_t before = fake().requests().size();
  EXPECT_TRUE(zndr::dspy_message_output(ZNDR_TEST_PORT, d, 1, FALSE));
  EXPECT_EQ(commands(before), std::vector<std::string>{"PIP_TXT_SET 16 CAM 0x0f 0xf8\r"});
}

TEST_F(ZndrLinkTest, CommandsOf127BytesGoOutAndLongerOnesAreRefused) {
  quiet_pip();
  error_fatal = FALSE;
  std::string ok(126, 'A');
  ok += '\r';
  zndr_comm_ctrl[ZNDR_TEST_PORT]._tx_state = ZNDR_TX_TEXT;
  EXPECT_EQ(_zndr_buffer_write(ZNDR_TEST_PORT, ok.c_str(), 127, ZNDR_ANSWER_MS, __LINE__, __FILE__), 0u);
  EXPECT_TRUE(fake().wait_for(ok));
  const std::string too_long(128, 'B');
  EXPECT_EQ(_zndr_buffer_write(ZNDR_TEST_PORT, too_long.c_str(), 128, ZNDR_ANSWER_MS, __LINE__, __FILE__),
            ZNDR_ERR_NOT_SENT);
  EXPECT_EQ(_zndr_buffer_write(ZNDR_TEST_PORT, "", 0, ZNDR_ANSWER_MS, __LINE__, __FILE__), ZNDR_ERR_NOT_SENT);
  EXPECT_EQ(fake().count_of("B"), 0u);
}

// The answer wait runs from the command's last byte: a command whose bytes go out
// slower than that wait (40 ms a byte here, as a loaded machine can make them) still
// goes out whole and gets its answer, not cut on the line when the wait runs out.
TEST_F(ZndrLinkTest, ASlowCommandGoesOutWholeBeforeItsAnswerWaitEnds) {
  quiet_pip();
  zndr_comm_ctrl[ZNDR_TEST_PORT]._tx_state = ZNDR_TX_TEXT;
  const std::string command = "PIP_TXT_SET 1 'ABCDEFGHIJ KLM' 0x0f 0xf8\r";  // 1.6 s at 40 ms
  const DWORD saved_delay = serial_tx_delay;
  serial_tx_delay = 40000;
  const DWORD result = _zndr_buffer_write(ZNDR_TEST_PORT, command.c_str(), static_cast<WORD>(command.size()),
                                          ZNDR_ANSWER_MS, __LINE__, __FILE__);
  serial_tx_delay = saved_delay;
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(zndr_comm_ctrl[ZNDR_TEST_PORT]._tx_state.load(), ZNDR_TX_ACKD);
  EXPECT_EQ(commands(), std::vector<std::string>{command});
  EXPECT_EQ(zandar_event[ZNDR_EV_TIMEOUT], 0);
}

struct AnswerRow {
  const char* name;
  std::string answer;
  DWORD result;
  WORD state;
};

TEST_F(ZndrLinkTest, AnswersAreAckedOrNakedAndSilenceTimesOut) {
  const AnswerRow rows[] = {
      {"failure line", "FAIL\r\n>", ZNDR_ERR_NAK, ZNDR_TX_NAKD},
      {"OK", "OK\r\n>", 0, ZNDR_TX_ACKD},
      {"bare prompt", "\r\n>", 0, ZNDR_TX_ACKD},
      {"no prompt", "\r\nX", ZNDR_ERR_NAK, ZNDR_TX_NAKD},
      {"silence", "", ZNDR_ERR_NAK, ZNDR_TX_POLL},
  };
  quiet_pip();
  for (const AnswerRow& row : rows) {
    SCOPED_TRACE(row.name);
    set_answer(row.answer);
    zndr_comm_ctrl[ZNDR_TEST_PORT]._rx_state = 0;
    zndr_comm_ctrl[ZNDR_TEST_PORT]._tx_state = ZNDR_TX_POLL;
    const size_t timeouts = zndrtest::waits_of(ZNDR_ANSWER_MS);
    EXPECT_EQ(_zndr_buffer_write(ZNDR_TEST_PORT, "ECHO_OFF\r", 9, ZNDR_ANSWER_MS, __LINE__, __FILE__), row.result);
    EXPECT_EQ(zndr_comm_ctrl[ZNDR_TEST_PORT]._tx_state.load(), row.state);
    // Each command waits its 1,000 ms for the answer.
    EXPECT_EQ(zndrtest::waits_of(ZNDR_ANSWER_MS), timeouts + 1);
  }
  EXPECT_EQ(zandar_event[ZNDR_EV_ACK], 2);
  EXPECT_EQ(zandar_event[ZNDR_EV_NAK], 2);
  EXPECT_EQ(zandar_event[ZNDR_EV_TIMEOUT], 1);
  EXPECT_EQ(zandar_event[ZNDR_EV_FAILURE], 1);
  // The failure line is kept for diagnosis: the transmit state, then the line.
  const tag_zndr_ctrl& c = ctrl();
  const BYTE* line = c.rxbuffer[zndr_comm_ctrl[ZNDR_TEST_PORT]._rx_put];
  EXPECT_EQ(line[0], ZNDR_TX_POLL);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(line + 1)), "FAIL");
}

TEST_F(ZndrLinkTest, DisplayRetriesUpToItsAttemptsAndTheNextStillGoesOut) {
  const SDVIDX a = quiet_pip("1");
  const SDVIDX b = device("2");
  ASSERT_TRUE(bind(b));
  set_result(a, "A1");
  set_result(b, "B2");
  set_answer("FAIL\r\n>");
  size_t before = fake().requests().size();
  EXPECT_FALSE(zndr::dspy_message_output(ZNDR_TEST_PORT, a, 3, FALSE));
  EXPECT_EQ(commands(before), std::vector<std::string>(3, "PIP_TXT_SET 1 A1 0x0f 0xf8\r"));
  set_answer("\r\n>");
  before = fake().requests().size();
  EXPECT_TRUE(zndr::dspy_message_output(ZNDR_TEST_PORT, b, 3, FALSE));
  EXPECT_EQ(commands(before), std::vector<std::string>{"PIP_TXT_SET 2 B2 0x0f 0xf8\r"});
}

TEST_F(ZndrLinkTest, TextThatCannotBeParsedIsDealtWithAndNothingIsSent) {
  const SDVIDX d = quiet_pip();
  set_result(d, std::string(299, 'x').c_str());
  const size_t before = fake().requests().size();
  EXPECT_TRUE(zndr::dspy_message_output(ZNDR_TEST_PORT, d, 3, FALSE));
  EXPECT_EQ(commands(before).size(), 0u);
  EXPECT_EQ(zandar_event[ZNDR_EV_PARSE], 1);
  error_fatal = FALSE;
  EXPECT_FALSE(zndr::dspy_message_output(ZNDR_TEST_PORT, SDVIDX_NULL, 1, FALSE));
}

TEST(ZndrColours, NamesAreFoundWholeAndWithoutRegardToCase) {
  const struct {
    const char* name;
    BYTE value;
  } rows[] = {{"G", 55}, {"G1", 0}, {"G10", 9}, {"g16", 15}, {"G01", 0}, {"Y", 27}, {"o", 119}, {"H9", 248},
              {"H16", 255}, {"R", 84}, {"B", 98}, {"X", 255}, {"G17", 255}, {"G100", 255}, {"", 255}, {"#", 255}};
  for (const auto& row : rows) EXPECT_EQ(zandar_colour_lookup(row.name), row.value) << row.name;
}

struct CopyRow {
  const char* src;
  const char* cmdvar;
  const char* shown;
};
const CopyRow kCopyRows[] = {
    {"CAM1", nullptr, "AC(2)CAM1"},
    {"CAM1", "R;B", "AC(1)CAM1"},
    {"CAM1", "Y;B", "AC(3)CAM1"},
    {"CAM1", "X;C", "AC(2)CAM1"},
    {"AC(84)CAM 1", nullptr, "AC(2)AC(1)CAM 1"},
    {"AJ(1)GC(5)SP(2)DUR(10)LIN(2)X", nullptr, "AC(2)X"},
    {"CAM*1#", nullptr, "AC(2)CAM1"},
    {"AC(2)AC(27)Y", nullptr, "AC(2)AC(2)AC(3)Y"},
    // A code left open at the end is copied as it stands, a removed one too.
    {"CAM AJ(1", nullptr, "AC(2)CAM AJ(1"},
    {"CAM dur(", nullptr, "AC(2)CAM dur("},
    {"CAM GC", nullptr, "AC(2)CAM GC"},
    {"CAM AC(1", nullptr, "AC(2)CAM AC(1"},
};

TEST_F(ZndrLinkTest, ConsoleTextTable) {
  for (const CopyRow& row : kCopyRows) {
    SCOPED_TRACE(row.src);
    const SDVIDX d = device(("T" + std::to_string(keys_ + 1)).c_str(), ZNDR_TEST_PORT, SD_RDU_ZANDAR);
    if (row.cmdvar) set_cmdvar(d, row.cmdvar);
    char dst[64] = {};
    const WORD n = zandar_text_copy(0, dst, row.src, sizeof dst, d);
    EXPECT_STREQ(dst, row.shown);
    EXPECT_EQ(n, std::strlen(row.shown));
  }
}

TEST_F(ZndrLinkTest, ConsoleTextStaysInsideEveryBufferLength) {
  const SDVIDX d = device("1", ZNDR_TEST_PORT, SD_RDU_ZANDAR);
  const char* src = "AC(84)CAMERA ONE AJ(1)LIVE AC(27)SPARE GC(5)END";
  for (WORD length = 1; length <= 30; ++length) {
    SCOPED_TRACE(length);
    std::vector<char> dst(length, '\x7f');
    const WORD n = zandar_text_copy(0, dst.data(), src, length, d);
    ASSERT_LE(n, length);
    EXPECT_NE(std::find(dst.begin(), dst.end(), '\0'), dst.end());
    if (n == length) {
      EXPECT_EQ(dst[length - 1], '\0');
    }
    // Ten bytes or fewer leave out the leading colour code.
    if (length <= 10) {
      EXPECT_NE(std::string(dst.data()).rfind("AC(2)", 0), 0u) << dst.data();
    }
  }
  char dst[11] = {};
  EXPECT_EQ(zandar_text_copy(0, dst, "ABCDEFGHIJKLMNOP", sizeof dst, d), sizeof dst);
  EXPECT_STREQ(dst, "AC(2)ABCDE");
}

}  // namespace

}  // namespace QMX_UNITY_ID
