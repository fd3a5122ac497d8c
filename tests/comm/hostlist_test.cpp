// Trusted hosts: the list's parser (a table of texts and what each gives), the one
// decision of the doors and its once-a-minute line.
#include "comm/hostlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

// The first octet goes in the top byte, so ip(192, 168, 7, 0) is 0xC0A80700, the layout the
// parser's network and mask values are compared in. An octet above 255 would spill into its
// neighbour, so pass 0 to 255.
constexpr DWORD ip(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// One text and what the parser must make of it. A refused row leaves entries empty, and the test
// never looks at them.
struct ParseCase {
  const char* text;
  bool taken;
  std::vector<HOSTLIST_ENTRY> entries;  // network, mask
};

// Taken rows cover bare addresses, prefixes, blanks around an entry and a trailing line end.
// Refused rows each break one rule, such as an octet of 256, a prefix of 33, an empty entry
// between commas or a leading zero.
const ParseCase kParseCases[] = {
    {"127.0.0.1", true, {{ip(127, 0, 0, 1), 0xFFFFFFFF}}},
    {"10.1.2.3/32", true, {{ip(10, 1, 2, 3), 0xFFFFFFFF}}},
    {"192.168.7.0/24", true, {{ip(192, 168, 7, 0), 0xFFFFFF00}}},
    {"192.168.7.99/24", true, {{ip(192, 168, 7, 0), 0xFFFFFF00}}},  // host bits dropped
    {"0.0.0.0/0", true, {{0, 0}}},
    {"10.0.0.0/8,127.0.0.1", true, {{ip(10, 0, 0, 0), 0xFF000000}, {ip(127, 0, 0, 1), 0xFFFFFFFF}}},
    {" 10.0.0.1 , 10.0.0.2 ", true, {{ip(10, 0, 0, 1), 0xFFFFFFFF}, {ip(10, 0, 0, 2), 0xFFFFFFFF}}},
    {"10.0.0.1\r\n", true, {{ip(10, 0, 0, 1), 0xFFFFFFFF}}},
    {"172.16.0.0/12", true, {{ip(172, 16, 0, 0), 0xFFF00000}}},
    {"", false, {}},
    {"   ", false, {}},
    {"10.0.0", false, {}},
    {"10.0.0.1.5", false, {}},
    {"256.0.0.1", false, {}},
    {"10.0.0.1/33", false, {}},
    {"10.0.0.1/", false, {}},
    {"10.0.0.1/-1", false, {}},
    {"10.0.0.1,", false, {}},
    {",10.0.0.1", false, {}},
    {"10.0.0.1,,10.0.0.2", false, {}},
    {"10.0.0.1 10.0.0.2", false, {}},
    {"host.example", false, {}},
    {"0010.0.0.1", false, {}},
    {"10.0.0.1;", false, {}},
    {"10.0.0.1\nx", false, {}},
};

TEST(HostList, ParserTakesAddressesAndPrefixesAndRefusesEverythingElse) {
  for (const ParseCase& c : kParseCases) {
    HOSTLIST list = {};
    list.count = 99;  // untouched on a refusal
    const bool taken = hostlist_parse(c.text, &list);
    // A wrong verdict stops the whole test here, so the rows after it are not run; the text in the
    // message tells which row it was.
    ASSERT_EQ(c.taken, taken) << "'" << c.text << "'";
    if (!taken) {
      EXPECT_EQ(99, list.count) << c.text;
      continue;
    }
    EXPECT_TRUE(list.set);
    // The count must agree before the loop below, which indexes the parsed entries by the size of
    // the expected ones.
    ASSERT_EQ(c.entries.size(), list.count) << c.text;
    for (size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(c.entries[i].network, list.entry[i].network) << c.text << " entry " << i;
      EXPECT_EQ(c.entries[i].mask, list.entry[i].mask) << c.text << " entry " << i;
    }
  }
}

std::string entries(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += (i ? "," : "") + std::string("10.0.0.") + std::to_string(i + 1);
  return text;
}

// Both sides of the limit: 16 entries fit, and a 17th makes the parser refuse the whole text
// instead of dropping the surplus.
TEST(HostList, SixteenEntriesAtMost) {
  HOSTLIST list = {};
  EXPECT_TRUE(hostlist_parse(entries(16).c_str(), &list));
  EXPECT_EQ(16, list.count);
  EXPECT_FALSE(hostlist_parse(entries(17).c_str(), &list));
}

// The list in force and the report interval are shared by the whole process, so the list is
// cleared on both sides of every test here.
class HostListDoors : public ::testing::Test {
 protected:
  void SetUp() override { hostlist_clear(); }
  void TearDown() override {
    hostlist_clear();
    // One test sets the interval to 0 to get its next line at once; without this the later tests
    // would run with that value.
    hostlist_report_interval_ms = 60000;
  }
};

// With no list, the two questions give opposite answers: a door admits any host, yet no host
// counts as listed, loopback included. Code that needs a trusted peer must therefore ask
// hostlist_listed and not infer trust from an admitted connection.
TEST_F(HostListDoors, UnsetEveryDoorServesEveryHostAndNothingIsTrusted) {
  EXPECT_FALSE(hostlist_is_set());
  EXPECT_TRUE(hostlist_door_admits(HostDoor::Tcp, 10001, ip(203, 0, 113, 9)));
  EXPECT_TRUE(hostlist_door_admits(HostDoor::Udp, 10021, ip(203, 0, 113, 9)));
  EXPECT_FALSE(hostlist_listed(ip(127, 0, 0, 1)));
  EXPECT_FALSE(hostlist_listed(ip(203, 0, 113, 9)));
}

TEST_F(HostListDoors, SetOnlyListedPeersAreServedLoopbackIncluded) {
  ASSERT_TRUE(hostlist_set("10.20.0.0/16,192.0.2.7"));
  struct {
    DWORD address;
    bool served;
  } const kPeers[] = {
      {ip(10, 20, 0, 1), true},  {ip(10, 20, 255, 254), true}, {ip(10, 21, 0, 1), false},
      {ip(192, 0, 2, 7), true},  {ip(192, 0, 2, 8), false},    {ip(127, 0, 0, 1), false},
  };
  // Refusals print lines, so the output is captured to keep them out of the test log.
  qmxtest::captured_stdout([&] {
    for (const auto& p : kPeers) {
      EXPECT_EQ(p.served, hostlist_door_admits(HostDoor::Tcp, 10003, p.address) == TRUE) << std::hex << p.address;
      EXPECT_EQ(p.served, hostlist_door_admits(HostDoor::Udp, 10021, p.address) == TRUE) << std::hex << p.address;
      EXPECT_EQ(p.served, hostlist_listed(p.address) == TRUE) << std::hex << p.address;
    }
  });
}

// A port number is no exemption: every TCP door on port 3000 meets the list (the
// websocket's own listener is exempt in the TCP layer, by its install).
TEST_F(HostListDoors, PortThreeThousandIsADoorLikeAnyOther) {
  ASSERT_TRUE(hostlist_set("127.0.0.1"));
  qmxtest::captured_stdout([] {
    EXPECT_FALSE(hostlist_door_admits(HostDoor::Tcp, 3000, ip(198, 51, 100, 1)));
    EXPECT_FALSE(hostlist_door_admits(HostDoor::Tcp, 10015, ip(198, 51, 100, 1)));
  });
}

// A refused text must not empty or half replace the list: the old address is still listed and the
// count is still one.
TEST_F(HostListDoors, ABadListLeavesTheOneInForce) {
  ASSERT_TRUE(hostlist_set("192.0.2.1"));
  EXPECT_FALSE(hostlist_set("192.0.2.300"));
  EXPECT_TRUE(hostlist_listed(ip(192, 0, 2, 1)));
  EXPECT_EQ(1, hostlist_trusted.count);
}

TEST_F(HostListDoors, EachDoorSaysAtMostOnceAMinuteWhatItRefused) {
  ASSERT_TRUE(hostlist_set("127.0.0.1"));
  const std::string first = qmxtest::captured_stdout([] {
    // Only the first of these 50 refusals prints; the other 49 are held back within the interval.
    for (int i = 0; i < 50; ++i) hostlist_door_admits(HostDoor::Tcp, 10001, ip(198, 51, 100, 7));
    // The UDP door has its own limit, so it prints although the TCP door has just done so.
    hostlist_door_admits(HostDoor::Udp, 10021, ip(198, 51, 100, 7));
  });
  EXPECT_EQ(1u, qmxtest::count_of(first, "trusted_hosts: refused TCP port 10001 to 198.51.100.7")) << first;
  EXPECT_EQ(1u, qmxtest::count_of(first, "trusted_hosts: refused UDP port 10021 to 198.51.100.7")) << first;
  // The total of two proves that no line came out under some other port or peer.
  EXPECT_EQ(2u, qmxtest::count_of(first, "trusted_hosts: refused")) << first;
  EXPECT_NE(std::string::npos, first.find("refused TCP port 10001 to 198.51.100.7 (the first refused at this door)"))
      << first;
  // Once the minute has passed the next refusal names the ones kept back and the span
  // they were counted over (regression: a line said "in the last minute" of 88 s).
  hostlist_report_interval_ms = 0;
  // A different peer is used to show that the line names the host refused now, not the one that
  // opened the count.
  const std::string later =
      qmxtest::captured_stdout([] { hostlist_door_admits(HostDoor::Tcp, 10001, ip(198, 51, 100, 8)); });
  EXPECT_NE(std::string::npos, later.find("refused TCP port 10001 to 198.51.100.8 (50 refused in the last "))
      << later;
  // The number of seconds depends on how fast the test runs, so only the unit after it is checked.
  EXPECT_NE(std::string::npos, later.find(" s)")) << later;
}

// Walks one process through the three states in order: unset, refused, set. The steps build on
// each other, since the refused case needs no earlier list in force.
TEST_F(HostListDoors, StartUpLineNamesTheListTheDoorsAndWhatKeepsItsLogin) {
  const std::string open = qmxtest::captured_stdout([] { hostlist_startup_report("TCP 10001", "web logins"); });
  EXPECT_NE(std::string::npos, open.find("trusted_hosts not set: every door without a login serves every host (TCP 10001)"))
      << open;
  EXPECT_EQ(HostlistState::Unset, hostlist_state());
  // A refused value: the line says that every door is open because of it.
  const std::string refused = qmxtest::captured_stdout([] {
    // The refused option leaves the doors as open as an unset one; the separate state lets the
    // start-up line tell the two apart.
    EXPECT_FALSE(hostlist_option("trusted_hosts", "10.0.0.300"));
    hostlist_startup_report("TCP 10001", "web logins");
  });
  EXPECT_EQ(HostlistState::Refused, hostlist_state());
  EXPECT_NE(std::string::npos,
            refused.find("trusted_hosts refused (its value was ignored): every door without a login serves every host "
                         "(TCP 10001)"))
      << refused;
  qmxtest::captured_stdout([] { EXPECT_TRUE(hostlist_option("trusted_hosts", "127.0.0.1,10.9.0.0/16")); });
  EXPECT_EQ(HostlistState::Set, hostlist_state());
  char text[64];
  hostlist_text(text, sizeof text);
  // A single address is written back without "/32", so this text equals the one that was set.
  EXPECT_STREQ("127.0.0.1,10.9.0.0/16", text);
  const std::string closed = qmxtest::captured_stdout([] { hostlist_startup_report("TCP 10001", "web logins"); });
  EXPECT_NE(std::string::npos,
            closed.find("trusted_hosts: the doors without a login serve only 127.0.0.1,10.9.0.0/16 (TCP 10001); web logins"))
      << closed;
}

}  // namespace

}  // namespace QMX_UNITY_ID
