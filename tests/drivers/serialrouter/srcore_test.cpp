// The serial router core through a test driver on it (the reference form with its own
// poll request, take command and a parser that keeps every message): receive framing
// and ring limits, the transmit ring, the poll cycle, the take path and its supervision,
// the record pool and the mended set-up and removal rules, the transmitter hand-over.
#include <fcntl.h>

#include <cstring>

#include "serialrouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

class CoreTest : public SerialRouterTest {
 protected:
  // A router on the test driver's port whose outputs are given; the port served.
  MEMIDX serve(const char* name, const std::vector<std::string>& outputs) {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(bind_test(r));
    EXPECT_NE(nullptr, srcore_port(gnr_state, TEST_PORT_NO));
    return r;
  }
  static SRCORE_PORT& port() { return *srcore_port(gnr_state, TEST_PORT_NO); }
};

// ---- Receive framing ----

TEST_F(CoreTest, SevenUnreadRepliesAreKeptAndTheEighthIsDroppedWhole) {
  gnr_hold = true;
  serve("GR", {});
  std::string replies;
  for (int i = 1; i <= 8; ++i) replies += "REPLY" + std::to_string(i) + "\r";
  ASSERT_TRUE(peer(TEST_PORT_NO).send(replies));
  // Each character of the eighth reply but its CR found the ring full.
  ASSERT_TRUE(wait_until([] { return gnr_event[SRE_RX_RING_FULL] >= 6; }));
  EXPECT_EQ(7, port()._rx_put2.load());
  gnr_hold = false;
  ASSERT_TRUE(wait_until([] { return gnr_messages().size() >= 7; }));
  pause_ms(100);
  const std::vector<std::string> expected = {"REPLY1\r", "REPLY2\r", "REPLY3\r", "REPLY4\r",
                                             "REPLY5\r", "REPLY6\r", "REPLY7\r"};
  EXPECT_EQ(expected, gnr_messages());
  // The ring has room again: the next reply is delivered.
  ASSERT_TRUE(peer(TEST_PORT_NO).send("NEXT\r"));
  ASSERT_TRUE(wait_until([] { return gnr_messages().size() == 8; }));
  EXPECT_EQ("NEXT\r", gnr_messages().back());
}

TEST_F(CoreTest, LengthLimitAndCarriageReturnsBetweenReplies) {
  serve("GR", {});
  const std::string longest(511, 'a');
  const std::string too_long(512, 'b');
  // CRs before, between and after replies make no messages; 511 characters and the CR
  // (512 stored) are delivered; 512 and the CR are discarded at the CR.
  ASSERT_TRUE(peer(TEST_PORT_NO).send("\r\r" + longest + "\r\r" + too_long + "\r\r\rOK\r\r"));
  ASSERT_TRUE(wait_until([] { return gnr_messages().size() >= 2; }));
  pause_ms(100);
  const std::vector<std::string> expected = {longest + "\r", "OK\r"};
  EXPECT_EQ(expected, gnr_messages());
  EXPECT_EQ(1, gnr_event[SRE_RX_TOO_LONG]);
}

TEST_F(CoreTest, CharactersAfterTheDiscardedOneBeginANewMessage) {
  serve("GR", {});
  ASSERT_TRUE(peer(TEST_PORT_NO).send(std::string(512, 'c') + "XYZ\r"));
  ASSERT_TRUE(wait_until([] { return !gnr_messages().empty(); }));
  pause_ms(100);
  EXPECT_EQ(std::vector<std::string>{"YZ\r"}, gnr_messages());
}

// ---- Transmit ----

TEST_F(CoreTest, AnEighthQueuedMessageIsRefusedAndTheRestGoOutInOrder) {
  serve("GR", {});
  // A slow line: each transmit event waits 100 ms, so the first message (20 bytes) is
  // still going out while the others are queued.
  const DWORD saved = serial_tx_delay;
  serial_tx_delay = 100000;
  std::vector<BOOL> queued;
  // The port is the debug channel: the refusal is printed.
  const WORD saved_channel = debug_channel;
  debug_channel = TEST_PORT_NO;
  const std::string out = qmxtest::captured_stdout([&] {
    for (int i = 0; i < 9; ++i) {
      const std::string m = i == 0 ? "M0-----------------\r" : "M" + std::to_string(i) + "\r";
      queued.push_back(srcore_tx_write(gnr_state, TEST_PORT_NO, static_cast<WORD>(m.size()), m.c_str()));
    }
  });
  debug_channel = saved_channel;
  serial_tx_delay = saved;
  EXPECT_NE(std::string::npos, out.find("GNR[4] no tx buffers")) << out;
  EXPECT_EQ((std::vector<BOOL>{TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE}), queued);
  EXPECT_EQ(1, gnr_event[SRE_TX_RING_FULL]);
  const std::string expected = "M0-----------------\rM1\rM2\rM3\rM4\rM5\rM6\rM7\r";
  ASSERT_TRUE(peer(TEST_PORT_NO).wait_for("M7\r", 20000)) << peer(TEST_PORT_NO).received();
  pause_ms(50);
  EXPECT_EQ(expected, peer(TEST_PORT_NO).received());
}

TEST_F(CoreTest, WritesThatCannotBeQueuedSendNothing) {
  serve("GR", {});
  const std::string big(512, 'x');
  const BOOL fatal_enabled = error_fatal;
  error_fatal = FALSE;
  EXPECT_FALSE(srcore_tx_write(gnr_state, TEST_PORT_NO, 0, "x"));
  EXPECT_FALSE(srcore_tx_write(gnr_state, TEST_PORT_NO, static_cast<WORD>(big.size()), big.c_str()));
  error_fatal = fatal_enabled;
  const std::string out =
      qmxtest::captured_stdout([] { EXPECT_FALSE(srcore_tx_write(gnr_state, 9, 2, "x\r")); });
  EXPECT_NE(std::string::npos, out.find("GNR[9] tx_write failed: port not set up")) << out;
  pause_ms(50);
  EXPECT_EQ("", peer(TEST_PORT_NO).received());
  EXPECT_EQ("", peer(9).received());
}

// The transmit-ready event held between its count-down and its test of the ring while
// tx_write queues: the idle transmitter is started once, and both messages go out whole.
std::atomic<int> probe_state{0};  // 0 off, 1 armed, 2 holding, 3 released
std::atomic<bool> writer_started{false};
void holding_probe(SRCORE_PORT& p) {
  if (probe_state != 1 || p._tx_dncount != -1) return;
  probe_state = 2;
  wait_until([] { return writer_started.load(); }, 5000);
  pause_ms(30);  // the writer is now waiting to queue
  probe_state = 3;
}

TEST_F(CoreTest, AHeldTransmitReadyEventAndAWriterStartTheTransmitterOnce) {
  serve("GR", {});
  probe_state = 1;
  writer_started = false;
  srcore_tx_ready_probe = holding_probe;
  ASSERT_TRUE(srcore_tx_write(gnr_state, TEST_PORT_NO, 6, "FIRST\r"));
  ASSERT_TRUE(wait_until([] { return probe_state.load() == 2; }));
  std::thread writer([] {
    writer_started = true;
    srcore_tx_write(gnr_state, TEST_PORT_NO, 7, "SECOND\r");
  });
  writer.join();
  ASSERT_TRUE(peer(TEST_PORT_NO).wait_for("SECOND\r"));
  pause_ms(50);
  EXPECT_EQ(3, probe_state.load());
  EXPECT_EQ("FIRST\rSECOND\r", peer(TEST_PORT_NO).received());
  // One start for each message: the writer's, after the event had made the line idle.
  EXPECT_EQ(2u, port().tx_starts);
}

TEST_F(CoreTest, TenThousandMessagesQueuedWhileTheLineDrainsGoOutOnceInOrder) {
  serve("GR", {});
  const DWORD saved = serial_tx_delay;
  serial_tx_delay = 0;
  std::string expected;
  for (int i = 0; i < 10000; ++i) {
    char m[16];
    const int n = snprintf(m, sizeof m, "%05d\r", i);
    expected.append(m, static_cast<size_t>(n));
    // A full ring refuses the message: queue it again once there is room.
    while (!srcore_tx_write(gnr_state, TEST_PORT_NO, static_cast<WORD>(n), m)) std::this_thread::yield();
  }
  const bool all = peer(TEST_PORT_NO).wait_for("09999\r", 60000);
  serial_tx_delay = saved;
  ASSERT_TRUE(all) << peer(TEST_PORT_NO).received().size();
  pause_ms(50);
  EXPECT_TRUE(expected == peer(TEST_PORT_NO).received());
}

// ---- Poll cycle ----

TEST_F(CoreTest, EveryNumberedOutputIsPolledInTurnAndANonNumericOneIsSkipped) {
  std::string out = qmxtest::captured_stdout([&] {
    serve("GR", {"005[1]", "12A", "010[3]"});
    ASSERT_TRUE(peer(TEST_PORT_NO).wait_for("Q2,A\r", 10000, 2));
  });
  const std::string wire = peer(TEST_PORT_NO).received();
  EXPECT_EQ(0u, wire.find("Q0,5\rQ2,A\rQ0,5\rQ2,A\r")) << wire;
  EXPECT_GE(qmxtest::count_of(out, "Generic bus non-numeric or missing level"), 2u) << out;
  // The numbers went into the outputs' info words.
  const MEMIDX o = get_router_output_index(port().device_index, "010[3]", 1);
  EXPECT_EQ(1, router_output_info_get(o, 0, nullptr));
  EXPECT_EQ(10, router_output_info_get(o, 1, nullptr));
  EXPECT_EQ(3, router_output_info_get(o, 2, nullptr));
}

TEST_F(CoreTest, ARouterWithoutOutputsIsReportedAndNotPolled) {
  const std::string out = qmxtest::captured_stdout([&] {
    serve("GR", {});
    pause_ms(300);
  });
  EXPECT_GE(qmxtest::count_of(out, "No dest defined on GENERIC port"), 3u) << out;
  EXPECT_EQ("", peer(TEST_PORT_NO).received());
}

TEST(DeviceName, NumberInThreeOrMoreDigitsAndLevelInBrackets) {
  struct Case {
    WORD number;
    WORD level;
    const char* name;
  };
  const Case cases[] = {{0, 0, "000[0]"},   {5, 1, "005[1]"},       {26, 1, "026[1]"},     {999, 2, "999[2]"},
                        {1000, 16, "1000[16]"}, {65535, 65535, "65535[65535]"}};
  for (const Case& c : cases) {
    char name[SRCORE_NAME_SIZE];
    srcore_device_name(name, sizeof name, c.number, c.level);
    EXPECT_STREQ(c.name, name);
  }
  char small[5];
  srcore_device_name(small, sizeof small, 26, 1);
  EXPECT_STREQ("026[", small);  // cut to the buffer, always ended
}

// ---- Takes ----

TEST_F(CoreTest, ATakeRequestWithOneInputIsSentByThePortTask) {
  const MEMIDX r = serve("GR", {});
  const MEMIDX output = add_output(r, "007[2]");
  MEMIDX input = add_input(r, "012[2]");
  ASSERT_TRUE(srcore_take_request(gnr_state, CTE_REQUEST, r, output, 1, &input));
  ASSERT_TRUE(peer(TEST_PORT_NO).wait_for("T1,7,C\r")) << peer(TEST_PORT_NO).received();
  EXPECT_EQ(1, gnr_event[SRE_TAKE]);
}

TEST_F(CoreTest, ATakeRequestWithTwoInputsEndsTheTakeAndSendsNothing) {
  const MEMIDX r = serve("GR", {});
  const MEMIDX output = add_output(r, "007[2]");
  MEMIDX inputs[2] = {add_input(r, "012[2]"), add_input(r, "013[2]")};
  ASSERT_TRUE(srcore_take_request(gnr_state, CTE_START, r, output, 2, inputs));
  EXPECT_EQ(TXS_TAKE_START, port()._tx_state);
  ASSERT_TRUE(srcore_take_request(gnr_state, CTE_REQUEST, r, output, 2, inputs));
  EXPECT_EQ(TXS_IDLE, port()._tx_state);
  EXPECT_EQ(0, port()._tx_take_pendcount);
  pause_ms(200);
  EXPECT_EQ(std::string::npos, peer(TEST_PORT_NO).received().find('T')) << peer(TEST_PORT_NO).received();
}

TEST_F(CoreTest, AnUnendedTakeIsClearedByItsSupervision) {
  const MEMIDX r = serve("GR", {});
  const MEMIDX output = add_output(r, "007[2]");
  ASSERT_TRUE(srcore_take_request(gnr_state, CTE_START, r, output, 0, nullptr));
  ASSERT_TRUE(srcore_take_request(gnr_state, CTE_START, r, output, 0, nullptr));
  EXPECT_EQ(TXS_TAKE_START, port()._tx_state);
  EXPECT_EQ(2, port()._tx_take_pendcount);
  ASSERT_TRUE(wait_until([&] { return port()._tx_state == TXS_IDLE; }));
  EXPECT_EQ(0, port()._tx_take_pendcount);
  EXPECT_EQ(0, port()._tx_take_timeout);
}

TEST_F(CoreTest, TakeEventsStepThePendingCount) {
  const MEMIDX r = serve("GR", {});
  struct Step {
    COMTAKE_EVENT event;
    int pending;
    int state;
  };
  const Step steps[] = {{CTE_START, 1, TXS_TAKE_START}, {CTE_START, 2, TXS_TAKE_START},
                        {CTE_END, 1, TXS_TAKE_START},   {CTE_RETRY, 1, TXS_TAKE_START},
                        {CTE_END, 0, TXS_IDLE},         {CTE_END, 0, TXS_IDLE},
                        {CTE_TIMEOUT, 0, TXS_IDLE}};
  for (const Step& s : steps) {
    EXPECT_TRUE(srcore_take_request(gnr_state, s.event, r, 0, 0, nullptr));
    EXPECT_EQ(s.pending, port()._tx_take_pendcount) << s.event;
    EXPECT_EQ(s.state, port()._tx_state) << s.event;
  }
  const MEMIDX other = make_router("OTHER");
  EXPECT_FALSE(srcore_take_request(gnr_state, CTE_START, other, 0, 0, nullptr));
}

// ---- Records, set-up and removal ----

TEST_F(CoreTest, RecordsAreTakenFromZeroAndAFreedOneIsTakenNext) {
  const MEMIDX a = make_router("A");
  const MEMIDX b = make_router("B");
  const MEMIDX c = make_router("C");
  ASSERT_TRUE(bind_test(a, 4));
  ASSERT_TRUE(bind_test(b, 5));
  EXPECT_EQ(0, srcore_port(gnr_state, 4)->index);
  EXPECT_EQ(1, srcore_port(gnr_state, 5)->index);
  ASSERT_TRUE(srcore_remove(gnr_state, 4, a, TRUE));
  ASSERT_TRUE(bind_test(c, 6));
  EXPECT_EQ(0, srcore_port(gnr_state, 6)->index);
  // The mailbox of record 0 was made once and kept.
  EXPECT_TRUE(srcore_port(gnr_state, 6)->ready);
}

TEST_F(CoreTest, AFifthRouterIsRefusedAndTheOthersKeepTheirPorts) {
  std::vector<MEMIDX> routers;
  for (int i = 0; i < 5; ++i) routers.push_back(make_router(("R" + std::to_string(i)).c_str()));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(bind_test(routers[i], static_cast<LPORT>(4 + i)));
  EXPECT_EQ(0, free_records(gnr_state));
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(bind_test(routers[4], 9)); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  EXPECT_EQ(nullptr, srcore_port(gnr_state, 9));
  EXPECT_EQ(0, free_records(gnr_state));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(routers[i], srcore_port(gnr_state, static_cast<LPORT>(4 + i))->device_index);
}

TEST_F(CoreTest, ASecondRouterOnAPortIsRefusedWithAWarning) {
  const MEMIDX a = serve("A", {"001[1]"});
  const MEMIDX b = make_router("B");
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(bind_test(b, TEST_PORT_NO, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple Generic routers on one port")) << out;
  EXPECT_EQ(a, port().device_index);
  EXPECT_EQ(3, free_records(gnr_state));
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
