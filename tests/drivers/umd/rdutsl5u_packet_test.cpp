// TSL 5.0 display message: the reading of result texts, the packet's bytes, the
// port's UDP port from "DefaultPort_<port name>", and exact datagrams at a loopback
// display.
#include <gtest/gtest.h>

#include "rdutsl5u_test_util.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

using tsl5test::FakeUdpDisplay;
using tsl5test::hex;
using tsl5test::packet_hex;
using tsl5test::wait_until;

struct PacketCase {
  const char* name;
  WORD id;
  const char* result;
  const char* packet;
};

TEST(Tsl5Packet, ResultTextsGiveTheirBytes) {
  const PacketCase cases[] = {
      {"text tally", 5, "AC(1)CAM 1", "0F 00 00 00 00 00 05 00 C4 00 05 00 43 41 4D 20 31"},
      {"side tallies", 5, "AC(1)AC(2)CAM 1", "0F 00 00 00 00 00 05 00 E6 00 05 00 43 41 4D 20 31"},
      {"right tally replaced", 5, "AC(1)AC(2)AC(3)CAM 1", "0F 00 00 00 00 00 05 00 E7 00 05 00 43 41 4D 20 31"},
      {"fourth AC ignored", 5, "AC(1)AC(2)AC(3)AC(1)X", "0B 00 00 00 00 00 05 00 E7 00 01 00 58"},
      {"empty", 5, "", "0A 00 00 00 00 00 05 00 C0 00 00 00"},
      {"only codes", 5, "AC(2)AF(3)AJ(1)", "0A 00 00 00 00 00 05 00 C8 00 00 00"},
      {"AF and AJ dropped", 7, "AF(3)AJ(1)X", "0B 00 00 00 00 00 07 00 C0 00 01 00 58"},
      {"colour number modulo 4", 1, "AC(6)Y", "0B 00 00 00 00 00 01 00 C8 00 01 00 59"},
      {"code without digits is text", 1, "AC()X", "0F 00 00 00 00 00 01 00 C0 00 05 00 41 43 28 29 58"},
      {"lower case is text", 1, "ac(1)", "0F 00 00 00 00 00 01 00 C0 00 05 00 61 63 28 31 29"},
      {"index little-endian", 0x1234, "A", "0B 00 00 00 00 00 34 12 C0 00 01 00 41"},
      {"twenty characters cut to 16", 5, "ABCDEFGHIJKLMNOPQRST",
       "1A 00 00 00 00 00 05 00 C0 00 10 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"},
      {"bit-7 bytes kept", 2, "\xC9", "0B 00 00 00 00 00 02 00 C0 00 01 00 C9"},
  };
  for (const PacketCase& c : cases) EXPECT_EQ(packet_hex(c.id, c.result), c.packet) << c.name;
}

TEST(Tsl5Packet, BuilderTakesAtMost64CharactersAndAllTallyArguments) {
  char text[TSL5_MESSAGE_SIZE + 16];
  memset(text, 'Z', 70);
  text[70] = '\0';
  EXPECT_EQ(tsl5_form(3, text, 0, 0, 0), TSL5_HEADER_SIZE + 64);
  const auto* b = reinterpret_cast<const BYTE*>(text);
  EXPECT_EQ(b[0], 64 + 10);
  EXPECT_EQ(b[10], 64);
  EXPECT_EQ(b[TSL5_HEADER_SIZE + 63], 'Z');
  text[0] = '\0';
  tsl5_form(3, text, 1, 2, 3);  // (1 << 2) | 0xC0 | 2 | (3 << 4)
  EXPECT_EQ(b[8], 0xF6);
  EXPECT_EQ(b[9], 0);
}

TEST(Tsl5Packet, ResultTextWithoutTerminatorStaysBounded) {
  std::string long_text(400, 'Q');
  char text[TSL5_DISPLAY_TEXT + 1];
  BYTE tally = 1;
  tsl5_result_read(long_text.c_str(), text, &tally);
  EXPECT_EQ(std::string(text), std::string(16, 'Q'));
  EXPECT_EQ(tally, 0);
}

class Tsl5uDefaultPort : public tsl5test::Tsl5uTest {};

TEST_F(Tsl5uDefaultPort, VariableGivesThePortOfAName) {
  struct Case {
    const char* variable;
    const char* value;
    const char* port_name;
    WORD port;
  } cases[] = {
      {"DefaultPort_DP1", "9001", "DP1", 9001},
      {"DefaultPort_DP2", "", "DP2", 0},
      {"DefaultPort_DP3", "studio", "DP3", 0},
      {"DefaultPort_DP4", "70000", "DP4", 0},
      // The variable name is cut to 25 characters.
      {"DefaultPort_ABCDEFGHIJKLM", "4321", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", 4321},
  };
  for (const Case& c : cases) {
    option(c.variable, c.value);
    EXPECT_EQ(rdutsl5u_get_ipport(c.port_name), c.port) << c.variable;
  }
  EXPECT_EQ(rdutsl5u_get_ipport("NoSuchPortName"), 0);
}

class Tsl5uDatagrams : public tsl5test::Tsl5uTest {};

// The result texts of the table, posted as the core posts a change, each arrive as
// the one exact datagram; a section-2 display shows its own tally lamps; an ID above
// 4,096 sends nothing.
TEST_F(Tsl5uDatagrams, ChangesArriveAsExactDatagrams) {
  FakeUdpDisplay display("127.0.0.2");
  FakeUdpDisplay silent("127.0.0.3");
  const SDVIDX cam = bind("DG::cam", 5, "START", display);
  const SDVIDX second = bind("DG::second", 6, "START", display, 2);
  const SDVIDX big = bind("DG::big", 4097, "BIG", silent);
  ASSERT_TRUE(receives(display, packet_hex(5, "START")));
  ASSERT_TRUE(taken_in(cam));
  const struct {
    SDVIDX index;
    const char* result;
    const char* datagram;
  } cases[] = {
      {cam, "AC(1)CAM 1", "0F 00 00 00 00 00 05 00 C4 00 05 00 43 41 4D 20 31"},
      {cam, "AC(1)AC(2)CAM 1", "0F 00 00 00 00 00 05 00 E6 00 05 00 43 41 4D 20 31"},
      {cam, "AC(1)AC(2)AC(3)CAM 1", "0F 00 00 00 00 00 05 00 E7 00 05 00 43 41 4D 20 31"},
      {cam, "ABCDEFGHIJKLMNOPQRST",
       "1A 00 00 00 00 00 05 00 C0 00 10 00 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50"},
      {cam, "", "0A 00 00 00 00 00 05 00 C0 00 00 00"},
      {second, "AC(1)X", "0B 00 00 00 00 00 06 00 C4 00 01 00 58"},
  };
  for (const auto& c : cases) {
    change(big, c.result);
    change(c.index, c.result);
    EXPECT_TRUE(receives(display, c.datagram)) << c.result;
  }
  // Background refreshes of all three have gone by; the display of ID 4,097 got nothing.
  display.clear();
  ASSERT_TRUE(wait_until([&] { return display.count() >= 4; }));
  EXPECT_EQ(silent.count(), 0u);
  for (const auto& d : display.datagrams()) EXPECT_EQ(d.bytes.size(), d.bytes[0] + 2u) << hex(d.bytes);
}

// A display without a usable UDP port gets nothing, and its packet does not ride in
// front of the next display's: that datagram holds exactly one packet.
TEST_F(Tsl5uDatagrams, DisplayWithoutPortGetsNothingAndTheNextDatagramIsOnePacket) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX lost = bind("NP::lost", 8, "LOST", display);
  const SDVIDX next = bind("NP::next", 9, "NEXT", display);
  ASSERT_TRUE(receives(display, packet_hex(9, "NEXT")));
  ASSERT_TRUE(taken_in(next));
  {
    STATDEV_WRITE(w, lost);
    w.sd->ipport = 0;
  }
  display.clear();
  change(lost, "AC(1)GONE");
  change(next, "AC(2)HERE");
  ASSERT_TRUE(receives(display, packet_hex(9, "AC(2)HERE")));
  // Background refreshes of both have gone by since.
  ASSERT_TRUE(wait_until([&] { return display.count() >= 5; }));
  const std::string gone = packet_hex(8, "AC(1)GONE");
  for (const auto& d : display.datagrams()) {
    EXPECT_EQ(d.bytes.size(), d.bytes[0] + 2u) << "one packet a datagram: " << hex(d.bytes);
    EXPECT_NE(hex(d.bytes), gone) << "the display without a port got its packet";
  }
}

// The status-device core's evaluation request for a display of this model evaluates
// it and sends the new result; another model's request does nothing.
TEST_F(Tsl5uDatagrams, EvaluationRequestEvaluatesAndSends) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX index = bind("EV::d", 11, "OLD", display);
  ASSERT_TRUE(receives(display, packet_hex(11, "OLD")));
  ASSERT_TRUE(taken_in(index));
  expression_set(index, "AC(3)NEW");
  EXPECT_TRUE(rdutsl5u_evaluation_request(EXP_STATDEV, SD_RDU_TSLC, 0, index));
  EXPECT_FALSE(receives(display, packet_hex(11, "AC(3)NEW"), 300));
  EXPECT_TRUE(rdutsl5u_evaluation_request(EXP_STATDEV, SD_RDU_TSL5U, 0, index));
  EXPECT_TRUE(receives(display, packet_hex(11, "AC(3)NEW")));
}

// After a general evaluation, with the tally engine's queue logic off, every display
// of every port is evaluated.
TEST_F(Tsl5uDatagrams, GeneralEvaluationWithoutQueueLogicEvaluatesEveryDisplay) {
  FakeUdpDisplay display("127.0.0.2");
  const SDVIDX a = bind("GE1::a", 21, "A0", display);
  const SDVIDX b = bind("GE2::b", 22, "B0", display);
  ASSERT_TRUE(receives(display, packet_hex(22, "B0")));
  tally_queue_logic_enable = FALSE;
  expression_set(a, "A1");
  expression_set(b, "B1");
  rdutsl5u_change_fnc(0, EXP_NULL, 0xFFFF);
  EXPECT_TRUE(receives(display, packet_hex(21, "A1")));
  EXPECT_TRUE(receives(display, packet_hex(22, "B1")));
}

TEST_F(Tsl5uDatagrams, InvalidAddressIsRefused) {
  const SDVIDX index = make("IA::d", 1, "X", 0x7F000002, 9);
  for (DWORD address : {0u, 0xFFFFFFFFu}) {
    const std::string out =
        qmxtest::captured_stdout([&] { EXPECT_FALSE(rdutsl5u_setup(0, address, 0, "", 138, index, TRUE)); });
    EXPECT_NE(out.find("Invalid IP address - setup ignored"), std::string::npos);
  }
  EXPECT_EQ(rdutsl5u_port_of("IA"), RDUTSL5U_PORTS);
  EXPECT_NE(statdev_info_get(index, 0, nullptr), RDUTSL5U_MARKER);
}

}  // namespace

}  // namespace QMX_UNITY_ID
