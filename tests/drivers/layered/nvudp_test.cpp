// The NVISION UDP driver: status and take-reply datagrams read within the bytes
// received and applied to a real Router, the address a message goes to, the take
// message of an output, and, against a strict fake router across a veth pair in a
// namespace of the test's own, requests, takes, the move to the backup address, a
// fifth router and the release of port 5194.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/layered/nvudp.h"
#include "layered_test_util.h"
#include "platform/dbgout.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "support/debug_capture.h"
#include "support/fake_nvision_udp.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

// Index into debug_flag. The take test sets it so that the outgoing message is printed as a TX
// line that can be captured; TearDown clears it, which also covers a test left early by a failed
// ASSERT.
constexpr WORD SIMULATE_NETWORK = 47;

// Each word is laid out most significant byte first, whatever the host's own order: 0x8000005E
// becomes 80 00 00 5E.
std::vector<BYTE> bytes_of(const std::vector<DWORD>& words) {
  std::vector<BYTE> b;
  for (DWORD w : words)
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<BYTE>(w >> s));
  return b;
}

// A record serving the router as a set-up leaves it, without its tasks.
class NvudpTest : public LayeredTest {
 protected:
  // Fills the record by hand, so no task or socket is involved and feed() alone drives it. Outputs
  // 005[2] to 025[2] exist, more than the 16 destinations one status may set, so a seventeenth one
  // set by mistake would show.
  void SetUp() override {
    LayeredTest::SetUp();
    ASSERT_TRUE(nvudp_init());
    router_ = make_router("NV");
    for (int d = 5; d <= 25; ++d) add_output(router_, name(d, 2).c_str());
    // The output whose name is not a number; the take test needs it for a take that must send
    // nothing.
    add_output(router_, "MON[2]");
    NVUDP_PORT& p = nvudp_port_ctrl[0];
    p.router_index = router_;
    p.run = NVUDP_RUN_ALL;
    router_info_set(router_, 0, 1);
  }
  void TearDown() override {
    debug_flag[SIMULATE_NETWORK] = FALSE;
    nvudp_init();
    LayeredTest::TearDown();
  }
  // Pads the number to three digits: name(5, 2) gives "005[2]", the form in which the tests look
  // up both outputs and inputs.
  static std::string name(int number, int level) {
    char text[24];
    snprintf(text, sizeof text, "%03d[%d]", number, level);
    return text;
  }
  // The cut is made after the length word was filled in, so a cut message still claims its full
  // length and only the byte count tells the driver that the end is lacking. Returns the driver's
  // own count of records read.
  WORD feed(const std::vector<DWORD>& words, size_t cut = 0) {
    std::vector<BYTE> b = bytes_of(words);
    if (cut) b.resize(b.size() - cut);
    return nvudp_rx_message_process(0, b.data(), static_cast<unsigned>(b.size()));
  }
  // Selected inputs of destinations first..last on level 2, ";"-joined.
  std::string row(int first, int last) {
    // An output without a source gives an empty field, so a trailing ";" in an expected row means
    // that the last output is still unset.
    std::string out;
    for (int d = first; d <= last; ++d) out += (d > first ? ";" : "") + selected(router_, name(d, 2).c_str());
    return out;
  }
  MEMIDX router_ = NONE;
};

// 0x8000005E: header, one unused word, level, destination, ndest, then (flag, source).
std::vector<DWORD> status(DWORD dest, DWORD ndest, const std::vector<DWORD>& sources, DWORD level = 2) {
  // ndest is independent of the number of sources, which lets a case announce more records than
  // the message carries.
  std::vector<DWORD> w = {12, 1, 0, 0x8000005E, 0, level, dest, ndest};
  for (DWORD s : sources) {
    w.push_back(0x1);
    w.push_back(s);
  }
  // The length counts words, header included: three sources give 8 + 3 * 2 = 14.
  w[2] = static_cast<DWORD>(w.size());
  return w;
}
// 0x80000052: header, one unused word, width, level, destination, ndest, records.
std::vector<DWORD> status_width(DWORD width, DWORD dest, DWORD ndest, const std::vector<DWORD>& sources) {
  // A destination takes width pairs of words, and only the first pair holds the source that should
  // be applied. The others carry 900 + source, so a reader that took the wrong pair would select
  // 931 in place of 31.
  std::vector<DWORD> w = {12, 1, 0, 0x80000052, 0, width, 2, dest, ndest};
  for (DWORD s : sources) {
    w.push_back(0);
    w.push_back(s);
    for (DWORD k = 1; k < width; ++k) {
      w.push_back(0);
      w.push_back(900 + s);  // the skipped second record
    }
  }
  w[2] = static_cast<DWORD>(w.size());
  return w;
}

// Checks both the returned count and the resulting crosspoints, because an ignored message is
// recognised only by the previous selection still being there.
TEST_F(NvudpTest, StatusMessagesFeedConsecutiveDestinations) {
  std::vector<DWORD> twenty;
  for (DWORD i = 0; i < 20; ++i) twenty.push_back(100 + i);
  // Sources 100 to 115 for destinations 5 to 20. The row is read up to destination 21, whose empty
  // field shows that the seventeenth record was not applied.
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += (i ? ";" : "") + name(100 + i, 2);
  struct Case {
    const char* name;
    std::vector<DWORD> words;
    size_t cut;  // bytes cut off the end
    int first, last;
    std::string expected;
    WORD applied;
  };
  // The order of the cases matters, as they share one router and keep its state. "031[2]" in the
  // later rows was left by the width 2 case. Likewise 107 and 109 come from the ndest 20 case,
  // where destination d received 100 + (d - 5): destination 12 has 107 and destination 14 has 109.
  // The level 1 case returns 1 although no crosspoint changes, since the count is of records read.
  const std::vector<Case> cases = {
      {"ndest 3", status(5, 3, {11, 12, 13}), 0, 5, 8, "011[2];012[2];013[2];", 3},
      {"ndest 20: the first 16", status(5, 20, twenty), 0, 5, 21, sixteen + ";", 16},
      {"width 2: the second record skipped", status_width(2, 5, 2, {31, 32}), 0, 5, 6, "031[2];032[2]", 2},
      {"width 1", status_width(1, 7, 1, {33}), 0, 7, 7, "033[2]", 1},
      {"width 3: ignored", status_width(3, 5, 1, {41}), 0, 5, 5, "031[2]", 0},
      {"ndest 10 with 2 records inside: 2", status(10, 10, {51, 52}), 0, 10, 12, "051[2];052[2];" + name(107, 2), 2},
      {"a record cut short is not read", status(13, 2, {53, 54}), 2, 13, 14, "053[2];" + name(109, 2), 1},
      {"protocol 11: ignored", [] { auto w = status(5, 1, {61}); w[0] = 11; return w; }(), 0, 5, 5, "031[2]", 0},
      {"level 1: no such outputs", status(5, 1, {62}, 1), 0, 5, 5, "031[2]", 1},
      {"a take as the driver sends it: no effect", {12, 1, 9, 0x50, 1, 2, 0xF000, 63, 5}, 0, 5, 5, "031[2]", 0},
      {"header only", {12, 1, 4, 0x8000005E}, 0, 5, 5, "031[2]", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed(c.words, c.cut), c.applied) << c.name;
    EXPECT_EQ(row(c.first, c.last), c.expected) << c.name;
  }
}

// A reply holds a count and then one status word for each take. The returned value is the number
// of statuses read, whether they failed or not.
TEST_F(NvudpTest, TakeRepliesShowTheirErrorsWithinTheBytesReceived) {
  struct Case {
    const char* name;
    std::vector<DWORD> words;
    std::vector<std::string> shown;
    size_t count;
    WORD read;
  };
  // Only the low 16 bits of a status are an error: 0x00010007 is reported as 7, while 0x00050000
  // is no error. In the last case the count says 5 but the message ends after one status, so one
  // is read.
  const std::vector<Case> cases = {
      {"two statuses, one failed", {12, 1, 8, 0x80000050, 0, 2, 0, 0x00010007}, {"NVUDP take error 7 "}, 1, 2},
      {"high half only: fine", {12, 1, 7, 0x80000050, 0, 1, 0x00050000}, {}, 0, 1},
      {"count 5 with one status inside", {12, 1, 7, 0x80000050, 0, 5, 3}, {"NVUDP take error 3 "}, 1, 1},
  };
  for (const Case& c : cases) {
    WORD read = 0;
    const std::string out = qmxtest::captured_stdout([&] { read = feed(c.words); });
    EXPECT_EQ(read, c.read) << c.name;
    // Counting the lines as well as searching for them catches a report too many, such as one for
    // the status that is 0.
    EXPECT_EQ(qmxtest::count_of(out, "NVUDP take error"), c.count) << c.name << out;
    for (const std::string& s : c.shown) EXPECT_NE(out.find(s), std::string::npos) << c.name;
  }
}

// A timer above zero means that the address was heard lately. The main wins while its timer runs,
// and also when neither is heard; the backup is used when it alone is heard or when there is no
// main. A leftover main timer must not select address 0.
TEST_F(NvudpTest, MessagesGoToTheHeardAddressElseToTheMain) {
  NVUDP_PORT& p = nvudp_port_ctrl[0];
  struct Case {
    const char* name;
    DWORD a1, a2;
    LONG t1, t2;
    DWORD expected;
  };
  const std::vector<Case> cases = {
      {"main heard", LOOP1, LOOP2, 100, 100, LOOP1},
      {"main silent, backup heard", LOOP1, LOOP2, 0, 100, LOOP2},
      {"neither heard", LOOP1, LOOP2, 0, 0, LOOP1},
      {"no main", 0, LOOP2, 0, 0, LOOP2},
      {"no main, a stale main timer", 0, LOOP2, 100, 0, LOOP2},
      {"no addresses", 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    p.ip_addr1 = c.a1;
    p.ip_addr2 = c.a2;
    p.rx_timer1 = c.t1;
    p.rx_timer2 = c.t2;
    EXPECT_EQ(nvudp_get_ip_address(0), c.expected) << c.name;
  }
}

// The take callback's message, read from the "TX" dump of the simulated network.
TEST_F(NvudpTest, ATakeNamesCountLevelLpridSourceAndDestination) {
  debug_flag[SIMULATE_NETWORK] = TRUE;
  add_input(router_, "012[2]");
  add_input(router_, "CAM[2]");
  NVUDP_PORT& p = nvudp_port_ctrl[0];
  // The message carries the counter as it stands, 41 or 0x29, and the counter moves to 42
  // afterwards.
  p.tx_sequence_no = 41;
  MEMIDX input = get_router_input_index(router_, "012[2]", 1);
  const MEMIDX out5 = get_router_output_index(router_, "005[2]", 1);
  std::string out = qmxtest::captured_stdout([&] { nvudp_take_event(COMTAKE_EVENT{}, 0, router_, out5, 1, &input); });
  // In order: protocol 12, sequence 41, length 9 words, command 0x50, count 1, level 2, lprid
  // 0xf000, source 0xc (12) and destination 5. The numbers of source and destination come from the
  // names "012[2]" and "005[2]".
  EXPECT_NE(out.find("NVUDP[00]TX:0000000c 00000029 00000009 00000050 00000001 00000002 0000f000 0000000c 00000005 "),
            std::string::npos)
      << out;
  EXPECT_EQ(p.tx_sequence_no, 42u);
  EXPECT_TRUE(p.take_event);
  // An output or an input whose name is not numeric: nothing is sent.
  const MEMIDX mon = get_router_output_index(router_, "MON[2]", 1);
  out = qmxtest::captured_stdout([&] { nvudp_take_event(COMTAKE_EVENT{}, 0, router_, mon, 1, &input); });
  EXPECT_EQ(out.find("TX:"), std::string::npos) << out;
  MEMIDX cam = get_router_input_index(router_, "CAM[2]", 1);
  out = qmxtest::captured_stdout([&] { nvudp_take_event(COMTAKE_EVENT{}, 0, router_, out5, 1, &cam); });
  EXPECT_EQ(out.find("TX:"), std::string::npos) << out;
  // Still 42: the two refused takes used up no sequence number.
  EXPECT_EQ(p.tx_sequence_no, 42u);
}

// ---- Against the fake router, in a namespace of the test's own ----

bool in_netns() { return getenv("QMX_LAYERED_NETNS") != nullptr; }

// Probes by binding the port on all local addresses without SO_REUSEADDR, so the bind fails while
// another socket in this namespace holds it. The probe is closed at once, or it would itself keep
// the port from the driver.
bool port_5194_free() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(5194);
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

class NvudpLinkTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    // Outside the namespace the test body only starts itself again in a child process, so the
    // driver is left alone here.
    if (!in_netns()) return;
    ASSERT_TRUE(nvudp_init());
  }
  static DWORD addr(const char* dotted) { return qmxtest::FakeNvisionUdp::address_of(dotted); }
  // Word 3 of a message is its command. The search covers what the fake has received so far, so a
  // test can wait for a command and then fetch it with a second call.
  static std::vector<qmxtest::FakeNvisionUdp::Datagram> of_command(qmxtest::FakeNvisionUdp& fake, DWORD command) {
    std::vector<qmxtest::FakeNvisionUdp::Datagram> out;
    for (auto& d : fake.received())
      if (d.words[3] == command) out.push_back(d);
    return out;
  }
};

TEST_F(NvudpLinkTest, RequestsStatusTakesAndTheBackupAddress) {
  if (!in_netns()) {
    std::string output;
    // The string must be this test's own suite and name, since it selects what runs in the
    // namespace. There in_netns() is true and the body below is executed; here only the exit
    // status is judged.
    EXPECT_EQ(run_alone_in_netns("NvudpLinkTest.RequestsStatusTakesAndTheBackupAddress", &output), 0) << output;
    return;
  }
  qmxtest::FakeNvisionUdp fake("nvl", "10.77.0.10/24", "10.77.0.1", "10.77.0.2");
  ASSERT_TRUE(fake.ready());
  const MEMIDX router = make_router("NVL");
  ASSERT_TRUE(nvudp_setup(0, addr("10.77.0.1"), addr("10.77.0.2"), "", RM_NVUDP, router, TRUE));
  const WORD port = nvudp_record_of_router(router);
  ASSERT_LT(port, NVUDP_RECORDS);
  // A new output 005[2]: the request goes to the main address.
  const MEMIDX out5 = add_output(router, "005[2]");
  // Gets no request of its own, which keeps the request count below at one, but gives the second
  // record of the status an output to land on.
  add_output(router, "006[2]");
  std::string out = qmxtest::captured_stdout([&] {
    // A failed ASSERT inside the lambda leaves only the lambda, not the test; the size check on
    // req below is what stops the test before req[0] is read.
    ASSERT_TRUE(nvudp_init_fnc(0, router, out5, 1));
    ASSERT_TRUE(wait_until([&] { return !of_command(fake, 0x5E).empty(); }, 5000));
    // The debug line is written by the printer after the send; give it its turn.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  EXPECT_NE(out.find("NVUDP: query new bus 005[B] "), std::string::npos) << out;
  auto req = of_command(fake, 0x5E);
  ASSERT_EQ(req.size(), 1u);
  EXPECT_EQ(req[0].to, 0);
  // Requests leave from the record's own socket, not from the shared one on port 5194.
  EXPECT_EQ(req[0].from_port != 5194, true);
  // The sequence number is copied from the message because its starting value is not fixed here;
  // the take further down must carry the next one. The last three words are level 2, destination 5
  // and one destination.
  EXPECT_EQ(req[0].words, (std::vector<uint32_t>{12, req[0].words[1], 7, 0x5E, 2, 5, 1}));
  // A status from the backup, sent to port 5194: crosspoints of 005[2] and 006[2].
  ASSERT_TRUE(fake.send(1, addr("10.77.0.10"), 5194, fake.dest_status(2, 5, 2, {12, 13})));
  // Waits on 006[2] because it is the last record of the status; 005[2] can then be checked
  // without a wait.
  EXPECT_TRUE(wait_until([&] { return selected(router, "006[2]") == "013[2]"; }, 5000)) << selected(router, "006[2]");
  EXPECT_EQ(selected(router, "005[2]"), "012[2]");
  // The main silent, the backup heard: a take goes to the backup, next sequence number.
  fake.mute(0, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(4300));
  // Sent after the silence so that the backup counts as heard while the main does not. If neither
  // were heard, the address would fall back to the main.
  ASSERT_TRUE(fake.send(1, addr("10.77.0.10"), 5194, fake.dest_status(2, 5, 1, {12})));
  ASSERT_TRUE(wait_until([&] { return nvudp_get_ip_address(port) == addr("10.77.0.2"); }, 5000));
  add_input(router, "014[2]");
  MEMIDX in14 = get_router_input_index(router, "014[2]", 1);
  nvudp_take_event(COMTAKE_EVENT{}, 0, router, out5, 1, &in14);
  ASSERT_TRUE(wait_until([&] { return !of_command(fake, 0x50).empty(); }, 5000));
  auto take = of_command(fake, 0x50);
  EXPECT_EQ(take[0].to, 1);
  EXPECT_EQ(take[0].words, (std::vector<uint32_t>{12, req[0].words[1] + 1, 9, 0x50, 1, 2, 0xF000, 14, 5}));
  // A second set-up with new addresses: no second task, both addresses unheard, the
  // messages to the new main.
  const TASKHDL task = nvudp_port_ctrl[port].task_no;
  ASSERT_TRUE(nvudp_setup(0, addr("10.77.0.2"), addr("10.77.0.1"), "", RM_NVUDP, router, TRUE));
  EXPECT_EQ(nvudp_port_ctrl[port].task_no, task);
  EXPECT_TRUE(wait_until([&] { return nvudp_port_ctrl[port].ip_addr1 == addr("10.77.0.2") &&
                                      nvudp_port_ctrl[port].new_ip[0] == 0; }, 5000));
  EXPECT_EQ(nvudp_get_ip_address(port), addr("10.77.0.2"));
  EXPECT_EQ(fake.protocol_errors(), 0);
  ASSERT_TRUE(nvudp_remove(0, router, TRUE));
}

TEST_F(NvudpLinkTest, DatagramsFromAnUnknownAddressChangeNothing) {
  if (!in_netns()) {
    std::string output;
    EXPECT_EQ(run_alone_in_netns("NvudpLinkTest.DatagramsFromAnUnknownAddressChangeNothing", &output), 0) << output;
    return;
  }
  qmxtest::FakeNvisionUdp fake("nvu", "10.77.0.10/24", "10.77.0.1", "10.77.0.2");
  ASSERT_TRUE(fake.ready());
  const MEMIDX router = make_router("NVU");
  // Only a main address: the fake's second address is a stranger.
  ASSERT_TRUE(nvudp_setup(0, addr("10.77.0.1"), 0, "", RM_NVUDP, router, TRUE));
  const MEMIDX out5 = add_output(router, "005[2]");
  ASSERT_TRUE(nvudp_init_fnc(0, router, out5, 1));
  ASSERT_TRUE(wait_until([&] { return !of_command(fake, 0x5E).empty(); }, 5000));
  // The port of the record's own socket is learned from the request it sent, so that the stranger
  // can be tried on that socket as well as on 5194.
  const uint16_t record_port = of_command(fake, 0x5E)[0].from_port;
  const std::string out = qmxtest::captured_stdout([&] {
    ASSERT_TRUE(fake.send(1, addr("10.77.0.10"), record_port, fake.dest_status(2, 5, 1, {21})));
    ASSERT_TRUE(fake.send(1, addr("10.77.0.10"), 5194, fake.dest_status(2, 5, 1, {22})));
    // The main's own status afterwards: the strangers' went first and changed nothing.
    ASSERT_TRUE(fake.send(0, addr("10.77.0.10"), record_port, fake.dest_status(2, 5, 1, {23})));
    // The main's source 23 serves as an end mark: once it shows, the strangers' earlier datagrams
    // have had their turn.
    ASSERT_TRUE(wait_until([&] { return selected(router, "005[2]") == "023[2]"; }, 5000)) << selected(router, "005[2]");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  });
  // Two datagrams came from the stranger, yet exactly one line is expected.
  EXPECT_EQ(qmxtest::count_of(out, "NVUDP: message received from unknown device "), 1u) << out;
  // A status makes the inputs it names, as 012[2] and 013[2] in the test above. That 021[2] and
  // 022[2] do not exist shows that the strangers' statuses were not applied even briefly, which
  // the final selection alone could not tell.
  EXPECT_EQ(get_router_input_index(router, "021[2]", 1), NONE);
  EXPECT_EQ(get_router_input_index(router, "022[2]", 1), NONE);
  ASSERT_TRUE(nvudp_remove(0, router, TRUE));
}

TEST_F(NvudpLinkTest, AFifthRouterIsRefusedAndTheLastRemovalFreesPort5194) {
  if (!in_netns()) {
    std::string output;
    EXPECT_EQ(run_alone_in_netns("NvudpLinkTest.AFifthRouterIsRefusedAndTheLastRemovalFreesPort5194", &output), 0)
        << output;
    return;
  }
  std::vector<MEMIDX> routers;
  for (int i = 0; i < 5; ++i) routers.push_back(make_router(("R" + std::to_string(i)).c_str()));
  // No router needs to answer on the loopback address; only the use of records and of the shared
  // socket is tested.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(nvudp_setup(0, LOOP1, 0, "", RM_NVUDP, routers[i], TRUE)) << i;
  // Router 0 set up again: still one use of the shared socket per record.
  ASSERT_TRUE(nvudp_setup(0, LOOP1, LOOP2, "", RM_NVUDP, routers[0], TRUE));
  EXPECT_EQ(nvudp_broadcast_socket_usage, 4);
  EXPECT_FALSE(nvudp_setup(0, LOOP1, 0, "", RM_NVUDP, routers[4], TRUE));
  // The refused set-up must leave the four records with their routers, in the order in which they
  // were set up.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nvudp_port_ctrl[i].router_index, routers[i]) << i;
  EXPECT_EQ(nvudp_record_of_router(routers[4]), 0xFFFF);
  // The shared socket is opened by a task some time after the set-up, so the port can be probed
  // only once the socket number is there.
  ASSERT_TRUE(wait_until([] { return nvudp_broadcast_socket != 0xFFFF; }, 5000));
  EXPECT_FALSE(port_5194_free());
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(nvudp_remove(0, routers[i], TRUE)) << i;
  // The shared task ends by itself after the last removal. Its socket is checked without a further
  // wait, so it has to be closed before the task number is cleared.
  EXPECT_TRUE(wait_until([] { return nvudp_broadcast_task_no == TASK_NONE; }, 5000));
  EXPECT_EQ(nvudp_broadcast_socket, 0xFFFF);
  EXPECT_TRUE(port_5194_free());
  for (int i = 0; i < 4; ++i) EXPECT_EQ(nvudp_port_ctrl[i].router_index, NONE) << i;
  // Set up again and removed again: the port goes again.
  ASSERT_TRUE(nvudp_setup(0, LOOP1, 0, "", RM_NVUDP, routers[4], TRUE));
  // The same router with another address must not count as a second use of the shared socket;
  // otherwise the single removal below would leave one use and port 5194 would stay taken.
  ASSERT_TRUE(nvudp_setup(0, LOOP2, 0, "", RM_NVUDP, routers[4], TRUE));
  // Without this wait the port might never have been opened, and finding it free at the end would
  // prove nothing.
  ASSERT_TRUE(wait_until([] { return nvudp_broadcast_socket != 0xFFFF; }, 5000));
  ASSERT_TRUE(nvudp_remove(0, routers[4], TRUE));
  EXPECT_TRUE(wait_until([] { return nvudp_broadcast_task_no == TASK_NONE; }, 5000));
  EXPECT_TRUE(port_5194_free());
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
