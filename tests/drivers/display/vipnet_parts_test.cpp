// VIPNET driver parts without a running port: the message composer's cases, the
// transmit buffer's limit, the naming rule, the entries that answer without a task.
#include <gtest/gtest.h>

#include "vipnet_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace viptest;

// Both the composing cases and the buffer limit test write straight into this port's transmit
// buffer, so each has to empty it before composing.
constexpr WORD kComposePort = 127;

// Returns the exact bytes that composing one display text leaves in the transmit buffer. Emptying
// first keeps earlier bytes out of the result, and emptying afterwards leaves nothing for the next
// case. An ID that yields no message gives an empty string.
std::string composed(WORD id, const std::string& result) {
  vp::vipnet_buffer_empty(kComposePort);
  vp::vipnet_compose(kComposePort, id, result.c_str());
  BYTE out[1100];
  const int n = vp::vipnet_buffer_used(kComposePort, out, sizeof out);
  vp::vipnet_buffer_empty(kComposePort);
  return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

class VipnetParts : public ::testing::Test {
 protected:
  // The start-up behind this call runs once per process, so tests can run in any order or alone.
  void SetUp() override { vipnet_program_ready(); }
};

TEST_F(VipnetParts, MessagesFollowTheDialect) {
  struct Case {
    WORD id;
    const char* result;
    const char* wire;
  };
  // Codes become escapes and their numbers wrap: AC(300) gives 44, which is 300 - 256, and LIN(33)
  // gives 1. A code with a missing or negative number, or an unknown one such as DUR(5), stays as
  // plain text. A result with no plain text gets one space, and a literal percent sign is doubled.
  // 4096 is the highest ID that produces a message.
  const Case cases[] = {
      {12, "CAM 1", "%12D%0I%1SCAM 1%0S%Z"},
      {12, "", "%12D%0I%1S %0S%Z"},
      {12, "LIN(2)AC(3)VTR", "%12D%0I%1S%2S%3CVTR%0S%Z"},
      {12, "VTRAC(1)", "%12D%0I%1SVTR%1C%0S%Z"},
      {12, "AC(2)", "%12D%0I%1S%2C %0S%Z"},
      {12, "50%", "%12D%0I%1S50%%%0S%Z"},
      {12, "AC(300)", "%12D%0I%1S%44C %0S%Z"},
      {12, "DUR(5)X", "%12D%0I%1SDUR(5)X%0S%Z"},
      {12, "LIN()", "%12D%0I%1SLIN()%0S%Z"},
      {12, "AC(-1)", "%12D%0I%1SAC(-1)%0S%Z"},
      {12, "LIN(33)AF(7)AJ(258)", "%12D%0I%1S%1S%7A%2J %0S%Z"},
      {4096, "A", "%4096D%0I%1SA%0S%Z"},
      {4097, "A", ""},
      {65535, "CAM 1", ""},
  };
  for (const Case& c : cases) {
    const std::string got = composed(c.id, c.result);
    EXPECT_EQ(got, c.wire) << c.result;
    // The strict reader checks the grammar separately from the expected string, and must also
    // accept the empty output of the refused IDs.
    const rdulang::Decoded dec = rdulang::decode(got);
    EXPECT_TRUE(dec.ok()) << c.result << ": " << dec.error;
  }
}

TEST_F(VipnetParts, TheBufferNeverHoldsMoreThan1023Bytes) {
  // Each percent sign is sent as two, so 600 of them need 1200 bytes, more than the buffer takes.
  const std::string percent(600, '%');
  std::string out = qmxtest::captured_stdout([&] {
    vp::vipnet_buffer_empty(kComposePort);
    vp::vipnet_compose(kComposePort, 1, percent.c_str());
  });
  // Larger than the limit, so a buffer holding too much would show in the count.
  BYTE buffer[1100];
  const int n = vp::vipnet_buffer_used(kComposePort, buffer, sizeof buffer);
  EXPECT_LE(n, 1023);
  // The lower bound shows that an overlong message is cut, not dropped whole.
  EXPECT_GT(n, 1000);
  EXPECT_NE(out.find("VIPNET tx buffer overflow !"), std::string::npos);
  // Emptied, the buffer takes messages again.
  vp::vipnet_buffer_empty(kComposePort);
  EXPECT_EQ(vp::vipnet_buffer_used(kComposePort, buffer, sizeof buffer), 0);
}

TEST_F(VipnetParts, NamesGivePortAndSocket) {
  struct Case {
    const char* name;
    const char* default_port;
    const char* port;
    const char* socket;
  };
  // The port is the text before the first "::", or the default when there is none. The socket name
  // adds the address as eight lowercase hex digits.
  const Case cases[] = {
      {"STUDIO::CAM1", "VIPNET~", "STUDIO", "STUDIO::7f000001"},
      {"STUDIO::CAM1::X", "VIPNET~", "STUDIO", "STUDIO::7f000001"},
      {"CAM1", "VIPNET~", "VIPNET~", "VIPNET~::7f000001"},
      {"MV1", "ULMNET~", "ULMNET~", "ULMNET~::7f000001"},
  };
  for (const Case& c : cases) {
    char socket[vp::VIPNET_NAME_SIZE];
    char port_name[vp::VIPNET_NAME_SIZE];
    EXPECT_TRUE(vp::vipnet_names(c.name, 0x7F000001, 9800, c.default_port, socket, port_name)) << c.name;
    EXPECT_STREQ(port_name, c.port) << c.name;
    EXPECT_STREQ(socket, c.socket) << c.name;
  }
  // With the TCP port in the socket name.
  const WORD saved = statdev_socket_name_format;
  statdev_socket_name_format = SNFMT_USE_IPPORT;
  char socket[vp::VIPNET_NAME_SIZE];
  char port_name[vp::VIPNET_NAME_SIZE];
  vp::vipnet_names("P::D", 0x0A000001, 9801, "VIPNET~", socket, port_name);
  // The format is global, so it is put back before anything else runs.
  statdev_socket_name_format = saved;
  EXPECT_STREQ(socket, "P::0a000001:9801");
  // A long name stays within the names' size.
  const std::string long_name(80, 'N');
  vp::vipnet_names(long_name.c_str(), 1, 1, nullptr, socket, port_name);
  EXPECT_LT(strlen(socket), sizeof socket);
  EXPECT_LT(strlen(port_name), sizeof port_name);
}

class VipnetEntries : public VipnetTest {};

TEST_F(VipnetEntries, SetUpRefusesBadInputAndKnowsItsModels) {
  // Only creates the record; unlike display(), it does not call the driver's setup.
  const SDVIDX d = make("BAD::D", 1, "X", 0x7F000002, 9800);
  std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(vp::vipnet_setup(13, 0x7F000002, 0, "", vp::VIPNET_MODEL, d, TRUE));
    EXPECT_FALSE(vp::vipnet_setup(0, 0, 0, "", vp::VIPNET_MODEL, d, TRUE));
    EXPECT_FALSE(vp::vipnet_setup(0, 0xFFFFFFFF, 0, "", vp::VIPNET_MODEL, d, TRUE));
    // An unknown model returns TRUE yet registers nothing, as the marker and port checks below
    // confirm.
    EXPECT_TRUE(vp::vipnet_setup(0, 0x7F000002, 0, "", 121, d, TRUE));
  });
  EXPECT_NE(out.find("Null comm port ignored"), std::string::npos);
  EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos);
  EXPECT_NE(out.find("unknown VIPNET type"), std::string::npos);
  EXPECT_NE(statdev_info_get(d, 0, nullptr), vp::VIPNET_MARKER);
  EXPECT_EQ(port("BAD"), vp::VIPNET_NO_PORT);
  // Not registered: its evaluation requests are refused, its port is none.
  EXPECT_FALSE(vp::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 0, d));
  EXPECT_EQ(vp::vipnet_get_pport(d), 256);
  vp::vipnet_change_post(d);  // does nothing
}

}  // namespace

}  // namespace QMX_UNITY_ID
