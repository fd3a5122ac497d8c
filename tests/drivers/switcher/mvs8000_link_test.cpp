// The MVS-8000 link: the receive machine on the seam clock (framing, gaps, the full
// ring, acknowledgements), tx_write's failures, the parameter string, the simulated
// network, and the source-name buttons.
#include <chrono>
#include <thread>

#include "drivers/switcher/mvs8000_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::mvstest;

namespace mvstest {
namespace {

constexpr LPORT kPort = 4;

using Mvs8000LinkTest = Mvs8000Test;

// ---- Receiving ----

TEST_F(Mvs8000LinkTest, TheReceiveMachineFramesMessagesByTheirLengthByte) {
  struct Case {
    const char* what;
    Bytes bytes;
    DWORD gap_ms;
    int delivered;
    Bytes last;  // the last delivered message
  };
  Bytes long_message = {32};
  for (BYTE i = 0; i < 32; ++i) long_message.push_back(static_cast<BYTE>(0x40 + i));
  const Case cases[] = {
      {"one message", {0x03, 0x30, 0x80, 0x05}, 0, 1, {0x30, 0x80, 0x05}},
      {"idle bytes above 32 are ignored", {0x50, 0x84, 0x85, 0x02, 0x31, 0x80}, 0, 1, {0x31, 0x80}},
      {"32 data bytes whole", long_message, 0, 1, Bytes(long_message.begin() + 1, long_message.end())},
      {"a length of 0 delivers nothing", {0x00, 0x01, 0x02}, 0, 0, {}},
      {"2 ms between bytes still frames", {0x02, 0x31, 0x80}, 2, 1, {0x31, 0x80}},
      {"3 ms abandons the message, the byte starts the next", {0x03, 0x30, 0x02, 0x31, 0x80}, 3, 0, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mvs8000_init());
    const WORD r = attach(false, ("MV" + std::to_string(n++)).c_str(), kPort);
    ASSERT_LT(r, MVS_PORTS);
    bytes_in(false, r, c.bytes, c.gap_ms);
    EXPECT_EQ(undelivered(false, r), c.delivered);
    if (c.delivered > 0) {
      const MVS_RXBUFFER& slot = mvs8000_port[r].rx_buffer[mvs8000_port[r].rx_put2];
      EXPECT_EQ(Bytes(slot.buffer, slot.buffer + slot.bytecount), c.last);
    }
    switcher_frame_detach(mvs8000_frame, kPort);
  }
}

TEST_F(Mvs8000LinkTest, AGapAbandonsThePartialMessageAndWithFifteenUndeliveredTheLengthByteIsDropped) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  bytes_in(false, r, {0x03, 0x30, 0x80});
  now += 3;
  bytes_in(false, r, {0x05});  // a new message after the gap
  EXPECT_EQ(mvs8000_port[r].rx_char_timeout_event, 1u);
  bytes_in(false, r, {0x30, 0x80, 0x01, 0x02, 0x03});
  EXPECT_EQ(undelivered(false, r), 1);
  for (int i = 0; i < 14; ++i) bytes_in(false, r, {0x01, 0x70});
  EXPECT_EQ(undelivered(false, r), 15);
  // The sixteenth length byte is dropped; what follows is judged as idle bytes.
  bytes_in(false, r, {0x02, 0x31, 0x80});
  EXPECT_EQ(undelivered(false, r), 15);
  EXPECT_EQ(mvs8000_port[r].rx_state, MVS_RXS_IDLE);
}

TEST_F(Mvs8000LinkTest, AcknowledgementsAnswerABreakOrANameOnly) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  bytes_in(false, r, {0x84});  // nothing pending
  EXPECT_FALSE(p.port_online);
  p.tx_state = MVS_TXS_BRK;
  bytes_in(false, r, {0x85});
  EXPECT_FALSE(p.port_online);
  EXPECT_EQ(p.tx_state, MVS_TXS_IDLE);
  EXPECT_EQ(exec_mailbox_pend(nullptr, &p.tx_rdy, 1), RET_OK);
  p.tx_state = MVS_TXS_BRK;
  bytes_in(false, r, {0x84});
  EXPECT_TRUE(p.port_online);
  EXPECT_TRUE(p.port_online_event);
  EXPECT_EQ(exec_mailbox_pend(nullptr, &p.tx_rdy, 1), RET_OK);
  p.tx_state = MVS_TXS_NAME;
  bytes_in(false, r, {0x85});
  EXPECT_FALSE(p.port_online);
  EXPECT_EQ(exec_mailbox_pend(nullptr, &p.rx_rdy, 1), RET_OK);
}

TEST_F(Mvs8000LinkTest, TheXBuildEmptiesItsReceiveRingWhenTheTaskAsks) {
  const WORD r = attach(true, "MX", kPort);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000x_port[r];
  bytes_in(true, r, {0x03, 0x30, 0xC0, 0x01, 0x02, 0x31});
  EXPECT_EQ(undelivered(true, r), 1);
  p.ring_reset = true;
  bytes_in(true, r, {0xC0});  // the handler's next event does the reset first
  EXPECT_EQ(undelivered(true, r), 0);
  EXPECT_EQ(p.rx_state, MVS_RXS_IDLE);
  EXPECT_FALSE(p.ring_reset);
}

// ---- Transmitting ----

// A serial port that cannot be installed: both builds refuse the set-up, take no record
// and start no task (the MVS8000 build as the X build does).
TEST_F(Mvs8000LinkTest, APortThatCannotBeInstalledIsRefusedWithoutRecordOrTask) {
  const BOOL saved = serial_enable;
  for (bool x : {false, true}) {
    SCOPED_TRACE(x ? "MVS8000X" : "MVS8000");
    const SWITCHER_FRAME& frame = *build(x).frame;
    const WORD free_before = frame.top;
    serial_enable = FALSE;
    const MEMIDX router = make_router(x ? "MX" : "MV");
    const BOOL result = x ? mvs8000x_setup(kPort, 0, 0, "", RM_MVS8000X, router, TRUE)
                          : mvs8000_setup(kPort, 0, 0, "", RM_MVS8000, router, TRUE);
    serial_enable = saved;
    EXPECT_FALSE(result);
    EXPECT_EQ(switcher_frame_record(frame, kPort), MVS_PORTS) << "no record serves the port";
    EXPECT_EQ(frame.top, free_before) << "every record still free";
    for (WORD r = 0; r < MVS_PORTS; ++r) EXPECT_EQ(frame.records[r].task_no, TASK_NONE) << "record " << r;
  }
}

TEST_F(Mvs8000LinkTest, AFrameNotSentIsNoExchange) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  const BYTE frame[3] = {0x02, 0x30, 0x00};
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;  // no wait for an answer
  // Ring full: three frames wait.
  p.tx_get = 0;
  p.tx_put = 3;
  p.tx_dncount = 2;
  EXPECT_FALSE(mvs8000::tx_write(kPort, 3, frame));
  EXPECT_EQ(p.tx_put, 3);
  // Transmitter busy: the ring is reset and the frame lost.
  p.tx_put = 1;
  p.tx_dncount = 2;
  EXPECT_FALSE(mvs8000::tx_write(kPort, 3, frame));
  EXPECT_EQ(p.tx_dncount, -1);
  EXPECT_EQ(p.tx_put, 0);
  // No record on the port.
  EXPECT_FALSE(mvs8000x::tx_write(9, 3, frame));
  // An idle transmitter sends.
  EXPECT_TRUE(mvs8000::tx_write(kPort, 3, frame));
  EXPECT_TRUE(peer(kPort).wait_until([&] { return peer(kPort).received().size() >= 1; }, 5000));
  EXPECT_EQ(peer(kPort).received()[0], 0x02);
}

// The switcher's answer to a frame can be handled before the transmitter-ready event of
// that frame's last byte (the callback task reads first): the next frame waits for that
// event and goes out, instead of meeting a "busy" transmitter and being discarded.
TEST_F(Mvs8000LinkTest, AFrameRightAfterAnAnswerWaitsForTheLastBytesReadyEvent) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  // The last frame's bytes all handed to the line; its last ready event still to come.
  p.tx_get = 1;
  p.tx_put = 1;
  p.tx_upcount = 3;
  p.tx_dncount = 0;
  // The ready event 50 ms late; the switcher's answer once the new frame is on the line.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mvs_tx_ready(mvs8000_build, r);
    peer(kPort).wait_until([&] { return !peer(kPort).received().empty(); }, 5000);
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
  });
  const BYTE frame[3] = {0x02, 0x31, 0x00};
  EXPECT_TRUE(mvs8000::tx_write(kPort, 3, frame));
  late.join();
  EXPECT_TRUE(peer(kPort).wait_until([&] { return peer(kPort).received().size() >= 1; }, 5000));
  EXPECT_EQ(peer(kPort).received().substr(0, 1), std::string(1, '\x02'));
}

TEST_F(Mvs8000LinkTest, AMissedRequestCostsItsBusACreditAndTheSimulatedNetworkSendsNoBreak) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;
  // Ring full: the request is not queued, the bus loses a credit and the link is down.
  p.tx_get = 0;
  p.tx_put = 3;
  p.tx_dncount = 5;
  swtest::advance(600);
  mvs_task_pass(mvs8000_build, r);
  WORD lost = 0;
  for (WORD bus = 0; bus < MVS8000_BUSES; ++bus)
    if (p.bus_ctrl[bus].available == MVS_CREDIT - 1) ++lost;
  EXPECT_EQ(lost, 1);
  EXPECT_EQ(p.startup_bus_count, 0xFFFF);
  // Sent: the credit is whole again and the sweep starts.
  mvs_tx_ready(mvs8000_build, r);  // the ring drains
  p.tx_get = 0;
  p.tx_put = 0;
  p.tx_dncount = -1;
  for (WORD bus = 0; bus < MVS8000_BUSES; ++bus) p.bus_ctrl[bus].available = MVS_CREDIT;
  swtest::advance(2500);
  mvs_task_pass(mvs8000_build, r);
  EXPECT_EQ(p.startup_bus_count, 0);
  const std::string wire = peer(kPort).received();
  EXPECT_EQ(wire.find('\x30'), wire.find("\x30\x00"));  // no lone break byte
}

// The X build's null-message timer: armed by an all-zero tally-enable mask while
// DetectNullMsg is on, it takes the link down 30,000 ms later (the executive's tick)
// unless a non-empty mask comes first.
TEST_F(Mvs8000LinkTest, TheNullMessageTimerTakesTheXLinkDownAfter30sUnlessAMaskComes) {
  struct Case {
    const char* what;
    bool detect;
    DWORD some_after_ms;  // a non-empty mask this long after the empty one; 0 none
    DWORD wait_ms;        // the tick moved on after the empty mask, in all
    bool online;
  };
  const Case cases[] = {
      {"29,999 ms: still online", true, 0, 29999, true},
      {"30,000 ms: offline", true, 0, 30000, false},
      {"a non-empty mask at 20 s disarms it", true, 20000, 40000, true},
      {"detection off: never armed", false, 0, 40000, true},
  };
  const Bytes some = {0x24, 0xD1, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x01};
  const Bytes none = {0x24, 0xD1, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(mvs8000x_init());
    const WORD r = attach(true, ("MX" + std::to_string(n++)).c_str(), kPort);
    ASSERT_LT(r, MVS_PORTS);
    MVS_PORT& p = mvs8000x_port[r];
    debug_flag[MVS_FLAG_SIMULATE] = TRUE;  // no break, no wait for answers
    mvs8000x_settings.null_message_detect = c.detect ? TRUE : FALSE;
    p.port_online = true;
    const BYTE offline_events = mvs8000_event[80];
    process(true, r, none);
    DWORD waited = 0;
    const auto wait = [&](DWORD ms) {
      swtest::advance(ms);
      waited += ms;
      mvs_task_pass(mvs8000x_build, r);
    };
    if (c.some_after_ms) {
      wait(c.some_after_ms);
      process(true, r, some);
    }
    wait(c.wait_ms - waited);
    EXPECT_EQ(p.port_online.load(), c.online);
    EXPECT_EQ(mvs8000_event[80] != offline_events, !c.online);
    // Still armed (1 ms left) only in the first case.
    EXPECT_EQ(p.rx_null_timer, c.online && c.detect && !c.some_after_ms ? 1 : 0);
    switcher_frame_detach(mvs8000x_frame, kPort);
  }
}

// ---- Parameters ----

TEST_F(Mvs8000LinkTest, TheParameterStringSwitchesEveryPortOfItsBuild) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  mvs8000_paramset_fnc(kPort, "MVS8000:BtnBackground=off;BrkBackground=on");
  EXPECT_FALSE(mvs8000_settings.button_background_enable);
  EXPECT_TRUE(mvs8000_settings.break_background_enable);
  EXPECT_EQ(variable("MVS8KX-BtnBgnd"), "off");
  EXPECT_EQ(variable("MVS8KX-BrkBgnd"), "on");
  EXPECT_EQ(variable("MVS8000_NAME_REQUEST(4)"), "disabled");
  mvs8000_paramset_fnc(kPort, "MVS8000:RxTimeout=5;NameRx=enable;Background=maybe");
  EXPECT_EQ(mvs8000_settings.offline_wait_period, 5000);
  EXPECT_EQ(variable("MVS8K-RxTmo"), "5000");
  EXPECT_TRUE(mvs8000_settings.background_enable);
  EXPECT_EQ(variable("MVS8000_NAME_REQUEST(4)"), "enabled");
  mvs8000_paramset_fnc(kPort, "MVS8000:RxTimeout=0;PollSpeed=2x");
  EXPECT_EQ(mvs8000_settings.offline_wait_period, 5000);
  EXPECT_EQ(mvs8000_settings.online_request_period, 200);
  // The X build's settings are its own.
  EXPECT_TRUE(mvs8000x_settings.button_background_enable);
}

TEST_F(Mvs8000LinkTest, AWrongPrefixIsReportedOncePerChangeNotAtEveryRequest) {
  const WORD r = attach(false, "MV", kPort);
  ASSERT_LT(r, MVS_PORTS);
  comm_paramset_register(kPort, mvs8000_paramset_fnc);
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;
  const std::string out = qmxtest::captured_stdout([&] {
    mvs8000_paramset_fnc(kPort, "TSL:BtnBackground=off");
    glbvar_printf("_dummy", "%d", 0);
    for (int i = 0; i < 6; ++i) {
      swtest::advance(2500);
      mvs_task_pass(mvs8000_build, r);
    }
  });
  size_t warnings = 0;
  for (size_t at = out.find("invalid paramset command"); at != std::string::npos;
       at = out.find("invalid paramset command", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 1u) << out;
  EXPECT_TRUE(mvs8000_settings.button_background_enable);
  EXPECT_EQ(variable("MVS8000_NAME_REQUEST(4)"), "disabled");
  comm_paramset_unregister(kPort);
}

// ---- Buttons ----

class Mvs8000ButtonTest : public Mvs8000Test {
 protected:
  // An input of the router with that device name and short label.
  static MEMIDX input(MEMIDX router, const char* name, const char* label) {
    const MEMIDX i = switcher_input_create(router, name);
    set_router_input_name(i, label, "");
    return i;
  }
  // What the handler's transmitter-ready events would send of the frame in the ring.
  static void drain(bool x, WORD record) {
    for (int i = 0; i < 40 && build(x).ports[record].tx_dncount >= 0; ++i) mvs_tx_ready(build(x), record);
  }
  static std::vector<WORD> queue(MVS_PORT& p, const MVS_BUTTON_QUEUE& q) {
    WORD list[MVS_BUTTONS_MAX];
    const WORD n = mvs_button_queue_list(p, q, list, MVS_BUTTONS_MAX);
    return std::vector<WORD>(list, list + n);
  }
};

TEST_F(Mvs8000ButtonTest, OnlyNAndANumberWithinTheCountAreButtons) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  struct Case {
    const char* name;
    bool x;
    bool button;
  };
  const Case cases[] = {{"N12", false, true}, {"n80", false, true}, {"N0", false, false}, {"N81", false, false},
                        {"Nx", false, false}, {"N12a", false, false}, {"N", false, false}, {"N310", true, true},
                        {"N311", true, false}};
  MEMIDX routerx = NONE;
  const WORD rx = attach(true, "MX", 5, &routerx);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX i = input(c.x ? routerx : router, c.name, "A");
    mvs_button_create(build(c.x), c.x ? rx : r, i);
    WORD k = 0;
    router_input_info_get(i, 0, &k);
    EXPECT_EQ(k != 0, c.button);
  }
}

TEST_F(Mvs8000ButtonTest, NamesAreCutTo16AndSentOnceWhileUnchanged) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;
  const MEMIDX i12 = input(router, "N12", "CAM12");
  const MEMIDX i3 = input(router, "N3", "ABCDEFGHIJKLMNOPQRST");
  mvs_button_create(mvs8000_build, r, i12);
  mvs_button_create(mvs8000_build, r, i3);
  EXPECT_EQ(queue(p, p.button_def_queue), (std::vector<WORD>{11, 2}));
  EXPECT_EQ(queue(p, p.button_upd_queue), (std::vector<WORD>{11, 2}));
  EXPECT_TRUE(mvs_button_refresh_new(mvs8000_build, r));
  EXPECT_EQ(mvs_button_transmit_check(mvs8000_build, r), 3);
  drain(false, r);
  EXPECT_TRUE(mvs_button_refresh_new(mvs8000_build, r));
  EXPECT_STREQ(p.button_ctrl[2].name, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(mvs_button_transmit_check(mvs8000_build, r), 3);
  drain(false, r);
  EXPECT_EQ(mvs_button_transmit_check(mvs8000_build, r), 0);
  const std::string frame12 = std::string("\x09\x20\xF0\x10\x0C", 5) + "CAM12";
  const std::string frame3 = std::string("\x14\x20\xF0\x10\x03", 5) + "ABCDEFGHIJKLMNOP";
  ASSERT_TRUE(peer(kPort).wait_until([&] { return peer(kPort).received().size() >= frame12.size() + frame3.size(); },
                                     5000));
  EXPECT_EQ(peer(kPort).received(), frame12 + frame3);
  // A general re-evaluation queues only changed names: the cut one is unchanged.
  mvs8000_change_fnc(kPort, EXP_BUTTON, WORD_NONE);
  mvs8000_change_fnc(kPort, EXP_BUTTON, WORD_NONE);
  EXPECT_EQ(p.evaluation_request, 2);
  mvs_evaluate(mvs8000_build, r);
  EXPECT_TRUE(queue(p, p.button_tx_queue).empty());
  set_router_input_name(i12, "CAM 12", "");
  mvs8000_change_fnc(kPort, EXP_BUTTON, WORD_NONE);
  mvs_evaluate(mvs8000_build, r);
  EXPECT_EQ(queue(p, p.button_tx_queue), std::vector<WORD>{11});
}

TEST_F(Mvs8000ButtonTest, TheXFrameCarriesATwoByteNumber) {
  MEMIDX router = NONE;
  const WORD r = attach(true, "MX", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  debug_flag[MVS_FLAG_SIMULATE] = TRUE;
  mvs_button_create(mvs8000x_build, r, input(router, "N12", "CAM12"));
  EXPECT_TRUE(mvs_button_refresh_new(mvs8000x_build, r));
  EXPECT_EQ(mvs_button_transmit_check(mvs8000x_build, r), 7);  // first attempt of the button
  drain(true, r);
  const std::string frame = std::string("\x0A\x20\xF0\x50\x00\x0C", 6) + "CAM12";
  ASSERT_TRUE(peer(kPort).wait_until([&] { return peer(kPort).received().size() >= frame.size(); }, 5000));
  EXPECT_EQ(peer(kPort).received(), frame);
}

TEST_F(Mvs8000ButtonTest, DeletingTheButtonAtTheCursorLeavesTheBackgroundRefreshRunning) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  const MEMIDX i1 = input(router, "N1", "A");
  const MEMIDX i2 = input(router, "N2", "B");
  const MEMIDX i3 = input(router, "N3", "C");
  for (MEMIDX i : {i1, i2, i3}) mvs_button_create(mvs8000_build, r, i);
  mvs_button_background_refresh(mvs8000_build, r);  // button 1; the cursor on button 2
  EXPECT_EQ(p.current_button, 1);
  mvs_button_delete(mvs8000_build, r, i2);
  EXPECT_EQ(p.current_button, 2);
  EXPECT_FALSE(mvs_button_queued(p.button_upd_queue, 1));
  EXPECT_FALSE(mvs_button_queued(p.button_tx_queue, 1));
  mvs_button_background_refresh(mvs8000_build, r);
  EXPECT_EQ(queue(p, p.button_tx_queue), (std::vector<WORD>{0, 2}));
  mvs_button_background_refresh(mvs8000_build, r);  // round again to button 1
  EXPECT_EQ(p.current_button, 2);
}

TEST_F(Mvs8000ButtonTest, RequestsFromOtherThreadsAreQueuedForTheTask) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  const MEMIDX i12 = input(router, "N12", "CAM12");
  mvs_button_create(mvs8000_build, r, i12);
  mvs_button_refresh_new(mvs8000_build, r);
  const std::string out = qmxtest::captured_stdout([&] {
    std::thread other([&] { mvs8000_single_button_evaluate(r, i12); });
    other.join();
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(queue(p, p.button_upd_queue), std::vector<WORD>{11});
  EXPECT_TRUE(mvs_button_refresh_new(mvs8000_build, r));
  EXPECT_STREQ(p.button_ctrl[11].name, "CAM12");
}

TEST_F(Mvs8000ButtonTest, RouterEventsReachTheTaskThroughItsQueue) {
  MEMIDX router = NONE;
  const WORD r = attach(false, "MV", kPort, &router);
  ASSERT_LT(r, MVS_PORTS);
  MVS_PORT& p = mvs8000_port[r];
  const PPORT pport = async_physical_port[kPort];
  const MEMIDX i12 = input(router, "N12", "CAM12");
  const MEMIDX i81 = switcher_input_create(router, "81");
  const MEMIDX i128 = switcher_input_create(router, "128");
  EXPECT_TRUE(mvs8000_init_fnc(pport, router, i12, 18));
  EXPECT_TRUE(mvs8000_init_fnc(pport, router, i81, 18));
  EXPECT_TRUE(mvs8000_init_fnc(pport, router, i128, 12));
  EXPECT_TRUE(mvs8000_init_fnc(pport, router, i12, 7));  // not queued
  while (mvs_init_fnc_check(mvs8000_build, r)) {
  }
  EXPECT_EQ(queue(p, p.button_def_queue), std::vector<WORD>{11});
  EXPECT_EQ(long_label(router, "81"), "BLK");
  EXPECT_EQ(long_label(router, "128"), "DME8");
  mvs_button_refresh_new(mvs8000_build, r);
  mvs_button_refresh_all(mvs8000_build, r);
  EXPECT_TRUE(mvs_button_queued(p.button_tx_queue, 11));
  EXPECT_TRUE(mvs8000_init_fnc(pport, router, i12, 10));
  EXPECT_TRUE(mvs_init_fnc_check(mvs8000_build, r));
  EXPECT_FALSE(mvs_button_queued(p.button_def_queue, 11));
  EXPECT_FALSE(mvs_button_queued(p.button_tx_queue, 11));
  EXPECT_EQ(p.input_ctrl[11].variable_handle[0], NONE);
  EXPECT_STREQ(p.button_ctrl[11].name, "CAM12");
}

}  // namespace
}  // namespace mvstest

}  // namespace QMX_UNITY_ID
