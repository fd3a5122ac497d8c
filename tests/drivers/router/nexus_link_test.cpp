// The Nexus protocol of one port: frames, receiver, messages and the command cycle,
// against frames built by the strict fake (CRC computed bit by bit, not by the table).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "drivers/router/nexus_link.h"
#include "support/fake_nexus.h"

namespace QMX_UNITY_ID {

namespace {

using Bytes = std::vector<BYTE>;

// The strict fake's own CRC (bit by bit) and frame builder.
WORD crc_bitwise(const Bytes& b) { return qmxtest::FakeNexus::crc(b); }
Bytes wire(WORD command, BYTE source, BYTE dest, const Bytes& body) {
  return qmxtest::FakeNexus::frame(command, source, dest, body);
}

Bytes dword(DWORD v) {
  return {static_cast<BYTE>(v >> 24), static_cast<BYTE>(v >> 16), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
}
Bytes entry(WORD input, WORD output) {
  return {static_cast<BYTE>(input >> 8), static_cast<BYTE>(input), static_cast<BYTE>(output >> 8),
          static_cast<BYTE>(output)};
}
Bytes nodes_body(DWORD config, DWORD available, int extra = 4) {
  Bytes b = dword(config);
  const Bytes a = dword(available);
  b.insert(b.end(), a.begin(), a.end());
  b.insert(b.end(), static_cast<size_t>(extra), 0);
  return b;
}

struct Recorder {
  std::vector<Bytes> commands;
  std::vector<Bytes> answers;
  std::vector<std::pair<WORD, WORD>> xpts;
};

void rec_write(NEXUS_LINK& l, const BYTE* b, int n, BOOL command) {
  auto* r = static_cast<Recorder*>(l.user);
  (command ? r->commands : r->answers).push_back(Bytes(b, b + n));
}
void rec_status(NEXUS_LINK& l, WORD output, WORD input) {
  static_cast<Recorder*>(l.user)->xpts.push_back({output, input});
}

class NexusLink : public ::testing::Test {
 protected:
  void SetUp() override {
    memset(&link, 0, sizeof link);
    link.write = rec_write;
    link.status = rec_status;
    link.user = &rec;
    link.lport = 2;
    nexus_link_reset(link);
  }
  void feed(const Bytes& b) {
    for (BYTE c : b) nexus_receive(link, c, FALSE);
  }
  void online(DWORD mask, DWORD available) {
    link.bitmap_router = mask;
    feed(wire(NEXUS_CMD_NODES, 0x10, 0x05, nodes_body(0, available)));
    nexus_link_pass(link, 0);
  }
  Bytes query(BYTE node) { return wire(NEXUS_CMD_QUERY, 0x05, node, {}); }
  NEXUS_LINK link;
  Recorder rec;
};

TEST(NexusFrame, CrcAndNames) {
  const BYTE check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(nexus_crc16(check, 9), 0x29B1);
  char name[8];
  const std::pair<WORD, const char*> names[] = {{12, "012"}, {7, "007"}, {999, "999"}, {1000, "1000"}, {65535, "65535"}};
  for (const auto& [n, text] : names) {
    get_io_name(n, name, sizeof name);
    EXPECT_STREQ(name, text);
  }
  const std::pair<const char*, BOOL> checks[] = {{"012", TRUE}, {"12", FALSE}, {"12345", TRUE}, {"123456", FALSE}, {"01a", FALSE}};
  for (const auto& [text, ok] : checks) EXPECT_EQ(check_io_name(text), ok) << text;
}

TEST(NexusFrame, EncodeMatchesHandBuiltFrames) {
  const Bytes bodies[] = {{}, entry(34, 12), {0xFF, 0xFE, 0x00, 0x01}};
  for (const Bytes& body : bodies) {
    BYTE out[NEXUS_TX_SIZE];
    const int n = nexus_frame(NEXUS_CMD_SWITCH, 0xFE, 0xFF, body.data(), static_cast<int>(body.size()), out);
    EXPECT_EQ(Bytes(out, out + n), wire(NEXUS_CMD_SWITCH, 0xFE, 0xFF, body));
  }
}

// Each case: bytes in, the answer owed, the response recorded, frames published.
struct RxCase {
  const char* what;
  Bytes bytes;
  WORD owed;
  WORD response;
  int published;
};

TEST_F(NexusLink, ReceiverTable) {
  Bytes bad = wire(NEXUS_CMD_SWITCH, 1, 2, entry(1, 2));
  bad[4] ^= 0x40;
  Bytes data_fe_fd = {0x00, 0x28, 0x01, 0x02, 0xFE, 0x00, 0xFD};  // body FE FD, not a NAK
  const RxCase cases[] = {
      {"ACK", {0xFE, 0xFE}, 0, NEXUS_RESPONSE_ACK, 0},
      {"NAK", {0xFE, 0xFD}, 0, NEXUS_RESPONSE_NAK, 0},
      {"FE 05 then terminator", {0x00, 0xFE, 0x05, 0x01, 0xFF}, NEXUS_RESPONSE_NAK, 0, 0},
      {"FE directly before terminator", {0x00, 0xFE, 0xFF}, NEXUS_RESPONSE_NAK, 0, 0},
      {"bad CRC", bad, NEXUS_RESPONSE_NAK, 0, 0},
      {"4 payload bytes acked", wire(NEXUS_CMD_SWITCH, 1, 2, {}), NEXUS_RESPONSE_ACK, 0, 1},
      {"2 payload bytes acked, dropped", {0x00, 0x28, 0xB8, 0x65, 0xFF}, NEXUS_RESPONSE_ACK, 0, 0},
      {"good SWITCH", wire(NEXUS_CMD_SWITCH, 1, 2, entry(1, 2)), NEXUS_RESPONSE_ACK, 0, 1},
      {"too short", {0x01, 0xFF}, NEXUS_RESPONSE_NAK, 0, 0},
      {"too long", Bytes(80, 0x01), NEXUS_RESPONSE_NAK, 0, 0},
  };
  for (const RxCase& c : cases) {
    nexus_link_reset(link);
    feed(c.bytes);
    EXPECT_EQ(link.tx_ack, c.owed) << c.what;
    EXPECT_EQ(link.rx_response, c.response) << c.what;
    EXPECT_EQ(link.rx_put2 != link.rx_get ? 1 : 0, c.published) << c.what;
    // Online, a published frame of 4 payload bytes or less is ignored.
    link.online = TRUE;
    link.task_status = NEXUS_TASK_QUERY;
    nexus_message_check(link);
    EXPECT_EQ(rec.xpts.size(), strcmp(c.what, "good SWITCH") == 0 ? 1u : 0u) << c.what;
    rec.xpts.clear();
  }
  // Escaped data bytes FE FD and FE FE are data, not answers.
  nexus_link_reset(link);
  const WORD crc = crc_bitwise({0x00, 0x28, 0x01, 0x02, 0xFE, 0xFD});
  data_fe_fd.push_back(static_cast<BYTE>(crc >> 8));
  data_fe_fd.push_back(static_cast<BYTE>(crc));
  data_fe_fd.push_back(0xFF);
  feed(data_fe_fd);
  EXPECT_EQ(link.rx_response, NEXUS_RESPONSE_NONE);
  EXPECT_EQ(link.tx_ack, NEXUS_RESPONSE_ACK);
  nexus_link_reset(link);
  feed(wire(NEXUS_CMD_SWITCH, 1, 2, {0xFE, 0xFE, 0x00, 0x01}));
  EXPECT_EQ(link.rx_response, NEXUS_RESPONSE_NONE);
  ASSERT_EQ(link.rx_put2, 1);
  EXPECT_EQ(link.rx_buf[1][4], 0xFE);
  EXPECT_EQ(link.rx_buf[1][5], 0xFE);
}

TEST_F(NexusLink, NodesTakesAddressesAndQueriesTheUnionInOrder) {
  online(0x00000006u | NEXUS_ALL_NODES, 0x0000000Fu);
  EXPECT_TRUE(link.online);
  EXPECT_EQ(link.source_addr, 0x05);
  EXPECT_EQ(link.dest_addr, 0x10);
  ASSERT_EQ(rec.answers.size(), 1u);
  EXPECT_EQ(rec.answers[0], (Bytes{0xFE, 0xFE}));
  // Node 0 is never in a router mask; 1, 2, 3 follow in order, each after an ACK.
  std::vector<Bytes> expected = {query(1), query(2), query(3)};
  for (size_t i = 0; i < expected.size(); ++i) {
    nexus_link_pass(link, 100);
    ASSERT_EQ(rec.commands.size(), i + 1);
    EXPECT_EQ(rec.commands[i], expected[i]);
    feed({0xFE, 0xFE});
  }
  nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.size(), 3u);
}

TEST_F(NexusLink, ShortNodesLeavesTheLinkOffline) {
  link.bitmap_router = 6;
  feed(wire(NEXUS_CMD_NODES, 0x10, 0x05, nodes_body(0, 6, 3)));
  nexus_link_pass(link, 0);
  nexus_link_pass(link, 100);
  EXPECT_FALSE(link.online);
  EXPECT_TRUE(rec.commands.empty());
}

TEST_F(NexusLink, SwitchEntriesReachStatusAndBadLengthAppliesNothing) {
  online(6, 0);
  Bytes body = entry(34, 12);
  const Bytes second = entry(1000, 7);
  body.insert(body.end(), second.begin(), second.end());
  feed(wire(NEXUS_CMD_SWITCH, 0x10, 0x05, body));
  nexus_link_pass(link, 0);
  EXPECT_EQ(rec.xpts, (std::vector<std::pair<WORD, WORD>>{{12, 34}, {7, 1000}}));
  body.push_back(0);
  feed(wire(NEXUS_CMD_SWITCH, 0x10, 0x05, body));
  nexus_link_pass(link, 0);
  EXPECT_EQ(rec.xpts.size(), 2u);
}

TEST_F(NexusLink, TakesGoBeforeQueriesAndNakThreeTimesDropsTheTake) {
  online(6, 6);
  nexus_link_pass(link, 100);
  ASSERT_EQ(rec.commands.size(), 1u);  // query of node 1
  nexus_take_queue(link, 12, 34);
  nexus_take_queue(link, 7, 1);
  feed({0xFE, 0xFE});
  nexus_link_pass(link, 100);
  const Bytes take = wire(NEXUS_CMD_SWITCH, 0x05, 0x00, entry(34, 12));
  ASSERT_EQ(rec.commands.size(), 2u);
  EXPECT_EQ(rec.commands[1], take);
  for (int i = 0; i < 3; ++i) {
    feed({0xFE, 0xFD});
    nexus_link_pass(link, 100);
  }
  // Sent three times in all, then the next take.
  ASSERT_EQ(rec.commands.size(), 5u);
  EXPECT_EQ(rec.commands[2], take);
  EXPECT_EQ(rec.commands[3], take);
  EXPECT_EQ(rec.commands[4], wire(NEXUS_CMD_SWITCH, 0x05, 0x00, entry(1, 7)));
  feed({0xFE, 0xFE});
  nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.back(), query(2));
}

TEST_F(NexusLink, UnansweredCommandIsSentThreeTimesThreeSecondsApart) {
  online(6, 6);
  nexus_link_pass(link, 100);
  ASSERT_EQ(rec.commands.size(), 1u);
  for (int i = 0; i < 29; ++i) nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.size(), 1u);
  for (int i = 0; i < 2; ++i) nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.size(), 2u);
  EXPECT_EQ(rec.commands[1], query(1));
  for (int i = 0; i < 31; ++i) nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.size(), 3u);
  // A keep-alive frame holds the line up; after the third wait the next node.
  feed(wire(NEXUS_CMD_ERROR, 0x10, 0x05, {0, 1, 0, 0, 0, 2}));
  for (int i = 0; i < 32; ++i) nexus_link_pass(link, 100);
  ASSERT_EQ(rec.commands.size(), 4u);
  EXPECT_EQ(rec.commands[3], query(2));
}

TEST_F(NexusLink, SilenceTakesTheLinkDownAndEmptiesTheTakeQueue) {
  online(6, 6);
  nexus_take_queue(link, 12, 34);
  nexus_link_pass(link, 10001);
  EXPECT_FALSE(link.online);
  EXPECT_EQ(link.take_count, 0);
  const size_t sent = rec.commands.size();
  feed({0xFE, 0xFE});
  nexus_link_pass(link, 100);
  EXPECT_EQ(rec.commands.size(), sent);
}

// Lengths given to the link (as the driver gives the time seam's) replace the answer
// time and the line silence, and survive a reset.
TEST_F(NexusLink, GivenAnswerAndSilenceLengthsGovernRetriesAndTheLineSurvivingAReset) {
  link.answer_ms = 300;
  link.silence_ms = 1000;
  nexus_link_reset(link);
  EXPECT_EQ(link.answer_ms, 300);
  EXPECT_EQ(link.silence_ms, 1000);
  online(6, 6);
  nexus_link_pass(link, 10);
  ASSERT_EQ(rec.commands.size(), 1u);
  nexus_link_pass(link, 290);
  EXPECT_EQ(rec.commands.size(), 1u);
  nexus_link_pass(link, 20);
  ASSERT_EQ(rec.commands.size(), 2u);
  EXPECT_EQ(rec.commands[1], query(1));
  nexus_take_queue(link, 12, 34);
  nexus_link_pass(link, 700);
  EXPECT_FALSE(link.online);
  EXPECT_EQ(link.take_count, 0);
}

TEST_F(NexusLink, LaterNodesRequeriesOnlyNewNodesUnlessBitZero) {
  online(0xE, 0x2);
  feed({0xFE, 0xFE});
  nexus_link_pass(link, 100);  // node 1 answered, nothing left
  EXPECT_EQ(link.query_flag, 0u);
  feed(wire(NEXUS_CMD_NODES, 0x10, 0x05, nodes_body(0, 0x6)));
  nexus_message_check(link);
  EXPECT_EQ(link.query_flag, 0x4u);
  feed(wire(NEXUS_CMD_NODES, 0x10, 0x05, nodes_body(1, 0xE)));
  nexus_message_check(link);
  EXPECT_EQ(link.query_flag, 0xEu);
}

}  // namespace

}  // namespace QMX_UNITY_ID
