// The BKDS-7700 link: the receive machine, the request rotation, the transmit ring, the
// parameter string, the port task on a pty (break recovery, requests and replies),
// set-up and removal on the serial frame.
#include <termios.h>

#include "drivers/switcher/bkds7700_test_util.h"
#include "platform/dbgout.h"

namespace QMX_UNITY_ID {
using namespace ::bktest;

namespace bktest {
namespace {

// Nearly all the tests use this port. The parameter table walks ports 0 to 7 instead, one for each
// of its eight cases, and ports 9 and 11 serve as ports without a record.
constexpr LPORT kPort = 5;
using namespace bkds7700;

using BkdsLinkTest = BkdsTest;

// ---- Receive machine ----

TEST_F(BkdsLinkTest, TheReceiveMachineByStateAndByte) {
  // BKDS7700_PORTS is the answer for no record, so the check must stop the test before the value
  // is used as an index.
  ASSERT_LT(attach("BK", kPort), BKDS7700_PORTS);
  struct Case {
    const char* what;
    int state;
    Bytes bytes;
    int after;
    BOOL online;
  };
  // The count byte counts the bytes after itself. After 0x06 the five bytes 24 11 00 00 01 leave
  // the machine in PST_RXMSG, and the sixth, 08, completes the message; after 0x05 the fifth byte
  // does. 0x04 and 0x16 (22) lie just outside the accepted range of 5 to 21. A bad count drops the
  // message but leaves the port online, while 0x85 takes it offline.
  const Case cases[] = {
      {"break acknowledged", PST_RXAKB, {0x84}, PST_IDLE, TRUE},
      {"break answered otherwise", PST_RXAKB, {0x30}, PST_IDLE, FALSE},
      {"acknowledgement before the message", PST_RXAKM, {0x84}, PST_RXBCT, TRUE},
      {"refusal where a count is awaited", PST_RXAKM, {0x85}, PST_IDLE, FALSE},
      {"count below 5", PST_RXAKM, {0x04}, PST_IDLE, TRUE},
      {"count above 21", PST_RXAKM, {0x16}, PST_IDLE, TRUE},
      {"no 0x24", PST_RXAKM, {0x06, 0x25}, PST_IDLE, TRUE},
      {"no bus", PST_RXAKM, {0x06, 0x24, 0x30, 0x00}, PST_IDLE, TRUE},
      {"a message waits for its data", PST_RXAKM, {0x06, 0x24, 0x11, 0x00, 0x00, 0x01}, PST_RXMSG, TRUE},
      {"a message complete awaits the next", PST_RXAKM, {0x06, 0x24, 0x11, 0x00, 0x00, 0x01, 0x08}, PST_RXBCT, TRUE},
      {"count 5 and no bitmaps is complete at once", PST_RXAKM, {0x05, 0x24, 0x10, 0x00, 0x00, 0x00}, PST_RXBCT, TRUE},
      {"a byte while idle is dropped", PST_IDLE, {0x84}, PST_IDLE, TRUE},
  };
  // One record serves all the cases, so each must set the three fields it checks and not rely on
  // what the case before left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BKDS7700_PORT& p = port_of(kPort);
    p._port_online = TRUE;
    p._port_state = c.state;
    // Starting from zero shows that a received byte reloads the silence timer, even one that is
    // refused or dropped while idle.
    p._rx_timer = 0;
    for (BYTE b : c.bytes) bkds7700_receive(record_of(kPort), b);
    EXPECT_EQ(p._port_state.load(), c.after);
    EXPECT_EQ(p._port_online.load(), c.online);
    EXPECT_EQ(p._rx_timer.load(), BKDS7700_SILENCE_MS);
  }
}

TEST_F(BkdsLinkTest, ATransmitterEventWhileTheReplyIsAwaitedTakesThePortOffline) {
  ASSERT_LT(attach("BK", kPort), BKDS7700_PORTS);
  BKDS7700_PORT& p = port_of(kPort);
  p._port_online = TRUE;
  p._port_state = PST_RXAKM;
  // Put equal to get is an empty ring, here away from its start, so the zero checked below proves
  // that the ring was reset and not merely unused.
  p._tx_put = 2;
  p._tx_get = 2;
  bkds7700_interrupt(kPort, AE_TX_READY, nullptr);
  EXPECT_FALSE(p._port_online);
  EXPECT_EQ(p._port_state.load(), PST_IDLE);
  EXPECT_EQ(p._tx_put.load(), 0);
  // -1 is the idle transmitter; zero or more would mean a transmission still under way.
  EXPECT_EQ(p._tx_dncount.load(), -1);
}

// ---- Requests ----

TEST_F(BkdsLinkTest, TheRotationFollowsTheOutputsAsksPairsForOnAirBusesAndNeverBusZero) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  // These outputs are added after the record was attached, and the rotation must still pick them
  // up.
  configured_output(r, kPort, "EXTBOX3");
  configured_output(r, kPort, "FOO");
  configured_output(r, kPort, "AUX3");
  // The leading 03 counts the three bytes that follow. The list is one full round of fifteen
  // requests and then its first two again, which shows the cursor wrapping at the end of the
  // outputs. AUX3 accounts for the pair 20 82 and 20 02, asked one after the other.
  const std::vector<std::string> expected = {
      "03 24 11 00 ", "03 24 10 00 ", "03 24 11 01 ", "03 24 11 02 ", "03 24 11 03 ", "03 24 10 01 ",
      "03 24 10 02 ", "03 24 10 03 ", "03 24 10 30 ", "03 24 11 ff ", "03 24 10 ff ", "03 24 11 42 ",
      "03 24 10 42 ", "03 24 20 82 ", "03 24 20 02 ", "03 24 11 00 ", "03 24 10 00 ",
  };
  std::vector<std::string> got;
  for (size_t i = 0; i < expected.size(); ++i) got.push_back(hex(next_request(record)));
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(bkds7700_port[record].bus_ctrl[kPgm].assigned_new);
}

// Mend: a walk finding no enabled bus but bus 0 still asked for the last output visited.
TEST_F(BkdsLinkTest, WithEveryBusDisabledNoRequestIsBuilt) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  // A list without a leading + or - enables nothing, so this leaves every bus disabled.
  bkds7700a_paramset_fnc(kPort, "BKDS:buses=AUX1");
  // Repeated calls show that the cursor one fruitless walk leaves behind does not make a later
  // walk produce a request.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(next_request(record).empty());
  // A router without outputs: the report, and no request either.
  const MEMIDX empty = make_router("EMPTY");
  // The record is switched by hand to the router without outputs, and a list is registered for it,
  // so that the walk has no output to visit.
  bkds7700_frame.records[record].router_index = empty;
  bkds7700_port[record].oplist_handle = router_output_list_register(empty);
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(next_request(record).empty()); });
  EXPECT_NE(out.find("BKDS bus not found"), std::string::npos) << out;
  router_output_list_unregister(bkds7700_port[record].oplist_handle, empty);
  bkds7700_frame.records[record].router_index = r;
}

TEST_F(BkdsLinkTest, ParameterStringsSelectTheBusesAndPublishTheirValues) {
  // The expected set is built from two lists: with all_others the buses in disabled are taken out
  // of the full set, otherwise just those in enabled are on.
  struct Case {
    const char* what;
    const char* text;
    std::vector<WORD> enabled;  // empty with all_others: every bus but those in `disabled`
    bool all_others;
    std::vector<WORD> disabled;
    const char* buses;   // "_READVAR_BKDS_BUSES(<port>)", "" unset
    const char* txtime;  // "_READVAR_BKDS_TXTIME(<port>)"
  };
  // The sign applies to the whole list: in "+pgm,PGM;;" the lower-case name matches nothing, PGM
  // enables bus 1, and the count is 1. A txtime of 5 or 10001 falls outside 10 to 10000 and
  // publishes no value. Keys match in either case, but the prefix must be upper case, so "bkds:"
  // changes nothing.
  const Case cases[] = {
      {"a list to enable", "BKDS:buses=+PGM,ME1PGM,AUX3;txtime=100", {1, 3, 30}, false, {}, "count=3", "100 mS"},
      {"a list to disable", "BKDS:buses=-AUX1", {}, true, {28}, "count=155", ""},
      {"no mode: all disabled", "BKDS:buses=AUX1", {}, false, {}, "count=0", ""},
      {"names are exact", "BKDS:buses=+pgm,PGM;;", {1}, false, {}, "count=1", ""},
      {"txtime below 10", "BKDS:txtime=5", {}, true, {}, "", ""},
      {"keys without case", "BKDS:TXTIME=500", {}, true, {}, "", "500 mS"},
      {"a lower-case prefix", "bkds:buses=+PGM", {}, true, {}, "", ""},
      {"txtime above 10000", "BKDS:xx;txtime=10001", {}, true, {}, "", ""},
  };
  LPORT lport = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The published variables carry the port number in their names, so a new port for each case
    // keeps a value set by an earlier case from passing for this one's.
    const WORD record = attach(("BK" + std::to_string(lport)).c_str(), lport);
    ASSERT_LT(record, BKDS7700_PORTS);
    bkds7700a_paramset_fnc(lport, c.text);
    // Strings that name no buses must leave all of them enabled, bus 0 included, which is the
    // state of a newly attached record.
    for (WORD bus = 0; bus < BKDS7700_BUSES; ++bus) {
      bool want = c.all_others;
      for (WORD e : c.enabled) want = want || e == bus;
      for (WORD d : c.disabled) want = want && d != bus;
      EXPECT_EQ(bkds7700_port[record].bus_ctrl[bus].enabled, want ? TRUE : FALSE) << bus;
    }
    const std::string port = "(" + std::to_string(lport) + ")";
    EXPECT_EQ(variable(("_READVAR_BKDS_BUSES" + port).c_str()), c.buses);
    EXPECT_EQ(variable(("_READVAR_BKDS_TXTIME" + port).c_str()), c.txtime);
    // Detaching gives the record back, so the table is not limited by the number of records.
    switcher_frame_detach(bkds7700_frame, lport);
    ++lport;
  }
  // A null string and a port without record are ignored.
  bkds7700a_paramset_fnc(kPort, nullptr);
  bkds7700a_paramset_fnc(11, "BKDS:buses=AUX1");
  EXPECT_EQ(variable("_READVAR_BKDS_BUSES(11)"), "");
}

TEST_F(BkdsLinkTest, OnlyTheSelectedBusesAreAskedAndAux3OnlyWhereBound) {
  MEMIDX r = NONE;
  const WORD record = attach("BK", kPort, &r);
  ASSERT_LT(record, BKDS7700_PORTS);
  bkds7700a_paramset_fnc(kPort, "BKDS:buses=+PGM,ME1PGM,AUX3;txtime=100");
  std::vector<std::string> got;
  for (int i = 0; i < 3; ++i) got.push_back(hex(next_request(record)));
  // AUX3 is enabled but has no output yet, so the walk passes it and returns to PGM. The 10 00
  // that follows PGM in the full rotation is absent too, because its bus is not in the list.
  EXPECT_EQ(got, (std::vector<std::string>{"03 24 11 00 ", "03 24 11 01 ", "03 24 11 00 "}));
  // The cursor stands after PGM from the last call, so the next round starts with ME1PGM's 11 01,
  // goes on to the two AUX3 requests and then comes back to PGM.
  configured_output(r, kPort, "AUX3");
  got.clear();
  for (int i = 0; i < 4; ++i) got.push_back(hex(next_request(record)));
  EXPECT_EQ(got, (std::vector<std::string>{"03 24 11 01 ", "03 24 20 82 ", "03 24 20 02 ", "03 24 11 00 "}));
}

// Mend: a full ring, a busy transmitter or a port without record answered TRUE with
// nothing sent, or waited for a byte that answered nothing.
TEST_F(BkdsLinkTest, ARequestNotSentIsFalseAtOnceAndTheTaskTakesThePortOffline) {
  ASSERT_LT(attach("BK", kPort), BKDS7700_PORTS);
  // The seam logs each wait as an event, which lets the test tell an immediate failure from one
  // that waited.
  switcher_time.duration = seam_duration;
  BKDS7700_PORT& p = port_of(kPort);
  const BYTE request[4] = {0x03, 0x24, 0x11, 0x00};
  struct Case {
    const char* what;
    int put, get, dncount;
  };
  // Put one place behind get is a full ring: one slot stays empty, since put equal to get already
  // means empty. In the second case the ring has room, and the count of 2 alone marks the
  // transmitter as busy.
  const Case cases[] = {{"ring full", 0, 1, -1}, {"transmitter busy", 1, 0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    p._tx_put = c.put;
    p._tx_get = c.get;
    p._tx_dncount = c.dncount;
    EXPECT_FALSE(tx_write(kPort, 4, request));
    EXPECT_TRUE(events().empty());  // no reply wait
    // Through the task: the turn whose request is not sent takes the port offline.
    p._tx_put = c.put;
    // The ring is set up again before the turn, because going offline resets it and the direct
    // call above must not decide the outcome of this one.
    p._tx_get = c.get;
    p._tx_dncount = c.dncount;
    p._port_online = TRUE;
    p._rx_timer = 0;
    p._request_state = RST_IDLE;
    bkds7700_turn(kPort);
    EXPECT_FALSE(p._port_online);
    EXPECT_EQ(p._request_state, RST_IDLE);
    // The single 10 ms wait shows that the turn ended without entering the wait for a reply.
    EXPECT_EQ(events(), std::vector<std::string>{"wait 10"});
    // The log is cleared under its lock, so that the next case's check for no events starts from
    // an empty list.
    std::lock_guard<std::mutex> hold(timeline.mx);
    timeline.events.clear();
  }
  EXPECT_EQ(peer(kPort).received(), "");
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(tx_write(9, 4, request)); });
  EXPECT_NE(out.find("GNR[9] tx_write failed: port not set up"), std::string::npos) << out;
  // A length of zero has nothing to send and counts as success.
  EXPECT_TRUE(tx_write(kPort, 0, request));
}

// ---- The task on a pty ----

class BkdsLineTest : public BkdsTest {
 protected:
  void SetUp() override {
    BkdsTest::SetUp();
    serialtest::record_applied_settings();
    // Both seams go in before start(), because the port task uses them from its first break on.
    serial_device_ops.uart_request = break_request;
    switcher_time.duration = seam_duration;
    router_ = make_router("BK");
  }
  // Starting is left to each test, since some first replace router_ or the reply time and one
  // never starts the port. A failed ASSERT in here leaves only this helper, not the test that
  // called it.
  void start() { ASSERT_TRUE(bkds7700_setup(kPort, 0, 0, "", RM_BKDS7700, router_, TRUE)); }
  std::string wire() { return peer(kPort).received(); }
  std::string wire_hex(size_t from = 0) {
    const std::string w = wire();
    // A start beyond the end gives an empty text instead of an invalid iterator range.
    return from < w.size() ? hex(Bytes(w.begin() + static_cast<long>(from), w.end())) : "";
  }
  // Waits until `pattern` is on the wire at or after `from`; its position, npos.
  size_t wait_wire(const std::string& pattern, size_t from = 0) {
    size_t at = std::string::npos;
    srtest::wait_until([&] {
      at = wire().find(pattern, from);
      return at != std::string::npos;
    });
    return at;
  }
  // The link online: the break's 0x30 answered with 0x84.
  void online() {
    // The acknowledgement is sent only once the 0x30 has been seen, because 0x84 is dropped while
    // the port is idle.
    ASSERT_NE(wait_wire("\x30"), std::string::npos);
    ASSERT_TRUE(peer(kPort).send("\x84"));
  }
  MEMIDX router_ = NONE;
};

TEST_F(BkdsLineTest, WithoutSwitcherTheBreakSequenceRepeatsAndNoRequestIsSent) {
  start();
  ASSERT_TRUE(srtest::wait_until([] {
    int breaks = 0;
    for (const std::string& e : events()) breaks += e == "break on";
    // Four breaks enclose three finished rounds, which leaves at least two to compare after the
    // first is skipped.
    return breaks >= 4;
  }));
  const termios t = serialtest::applied_settings(kPort);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & PARENB);
  // PARODD selects odd parity only together with PARENB, so both are checked. With CS8 and no
  // CSTOPB the line is 8 data bits, odd parity, one stop bit.
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  // Each round: break on, 10 ms, break off (the 0x30 goes), 250 ms: 260 ms of seam time.
  const std::vector<std::string> all = events();
  std::vector<std::string> round;
  int rounds = 0;
  for (const std::string& e : all) {
    if (e == "break on") {
      // A round is judged when the next break begins. The first one collected is not compared, as
      // it may hold events from before the first break, and the last, perhaps unfinished, is never
      // compared.
      if (!round.empty() && rounds++ > 0) {
        EXPECT_EQ(round, (std::vector<std::string>{"break on", "wait 10", "break off", "wait 250"}));
      }
      round.clear();
    }
    round.push_back(e);
  }
  EXPECT_GE(rounds, 2);
  ASSERT_TRUE(srtest::wait_until([&] { return wire().size() >= 3; }));
  EXPECT_EQ(wire().find_first_not_of('\x30'), std::string::npos) << wire_hex();
}

TEST_F(BkdsLineTest, AnAcknowledgedBreakBringsTheRequestsAndAReplyReachesTheModel) {
  start();
  online();
  // The length is given because the request ends in a zero byte, at which a plain literal would be
  // cut off.
  const size_t pgm = wait_wire(std::string("\x03\x24\x11\x00", 4));
  ASSERT_NE(pgm, std::string::npos) << wire_hex() << " ev "
                                    << hex(Bytes(bkds7700_event, bkds7700_event + 0x50)) << " online "
                                    << port_of(kPort)._port_online << " state " << port_of(kPort)._port_state;
  EXPECT_EQ(wire().find('\x03'), pgm);  // the first request is PGM's
  // The reply is the acknowledgement 0x84, the count 6 and six bytes, the first three repeating
  // the request's 24 11 00. It must give PGM the source 4 and PGMOUT the source PGM.
  ASSERT_TRUE(peer(kPort).send(std::string("\x84\x06\x24\x11\x00\x00\x01\x08", 8)));
  // The port task takes in the reply on its own time, so the model is polled and not read once.
  EXPECT_TRUE(srtest::wait_until([&] {
    return sources(router_, "PGM") == std::set<std::string>{"4"} &&
           sources(router_, "PGMOUT") == std::set<std::string>{"PGM"};
  })) << wire_hex() << " ev " << hex(Bytes(bkds7700_event, bkds7700_event + 0x50));
  // The next bus follows at once.
  EXPECT_NE(wait_wire(std::string("\x03\x24\x10\x00", 4), pgm), std::string::npos);
  EXPECT_TRUE(port_of(kPort).bus_ctrl[kPgm].onair_old);
}

TEST_F(BkdsLineTest, NoFirstReplyByteInTimeOrARefusalTakesThePortOfflineAgain) {
  struct Case {
    const char* what;
    std::string answer;  // to PGM's request; empty: none
  };
  const Case cases[] = {{"no reply", ""}, {"0x85 where a count is awaited", "\x85"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With no answer the short wait makes the timeout come soon. With a refusal the long wait
    // leaves the 0x85, not the timeout, to take the port offline.
    reply_wait_ms = c.answer.empty() ? 30 : 3000;
    // The bytes received add up over both cases, so each search starts after those of the case
    // before.
    const size_t base = wire().size();
    // A router of its own: the rotation's cursor starts at its first output.
    router_ = make_router(c.answer.empty() ? "BK1" : "BK2");
    start();
    ASSERT_NE(wait_wire("\x30", base), std::string::npos);
    ASSERT_TRUE(peer(kPort).send("\x84"));
    const size_t pgm = wait_wire(std::string("\x03\x24\x11\x00", 4), base);
    ASSERT_NE(pgm, std::string::npos) << wire_hex(base) << " ev "
                                      << hex(Bytes(bkds7700_event, bkds7700_event + 0x50)) << " online "
                                      << port_of(kPort)._port_online << " state " << port_of(kPort)._port_state;
    if (!c.answer.empty()) {
      ASSERT_TRUE(peer(kPort).send(c.answer));
    }
    // Offline: the break sequence again after the request.
    EXPECT_NE(wait_wire("\x30", pgm + 4), std::string::npos);
    EXPECT_TRUE(bkds7700_remove(kPort, router_, TRUE));
  }
}

// ---- Set-up and removal ----

TEST_F(BkdsLineTest, ASecondDeviceIsRefusedWithAWarningAndTRUE) {
  BOOL result = FALSE;
  const std::string out = qmxtest::captured_stdout(
      [&] { result = bkds7700_setup(kPort, 0, 0, "", RM_BKDS7700, make_router("BK2"), FALSE); });
  // TRUE here does not mean that the port is served: the record lookup below still finds none.
  EXPECT_TRUE(result);
  EXPECT_NE(out.find("attempt to assign multiple bkds7700's on one port"), std::string::npos) << out;
  EXPECT_EQ(record_of(kPort), BKDS7700_PORTS);
}

TEST_F(BkdsLineTest, RemovalGivesEverythingBackAndASetUpAgainClearsTheRecord) {
  start();
  const WORD record = record_of(kPort);
  ASSERT_EQ(record, 0);
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
  EXPECT_NE(bkds7700_frame.records[record].task_no, TASK_NONE);
  // Bit 0 stands for record 0, which the assertion above has established.
  EXPECT_TRUE(bkds7700_port_bitmap & 1u);
  {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    EXPECT_EQ(swtest::calls.pages, std::vector<std::string>{"bkds7700 devices"});
  }
  // A mark left in the map makes it visible below that the next set-up clears the record.
  bkds7700_map_new[record][kPgm][3] = 0x55;
  EXPECT_TRUE(bkds7700_remove(kPort, router_, TRUE));
  EXPECT_EQ(record_of(kPort), BKDS7700_PORTS);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(bkds7700_port_bitmap, 0u);
  EXPECT_EQ(bkds7700_port[record].oplist_handle, BKDS7700_OPLIST_NONE);
  // The eight output-list users are all free again.
  std::vector<WORD> users;
  for (int i = 0; i < 8; ++i) users.push_back(router_output_list_register(router_));
  // Registration answers 8 when no user is free, so eight successes are possible only if the
  // removal gave its own back.
  EXPECT_EQ(std::count(users.begin(), users.end(), 8), 0);
  // The users must be released before the next start(), which needs one for the record.
  for (WORD u : users) router_output_list_unregister(u, router_);
  start();
  EXPECT_EQ(record_of(kPort), record);
  EXPECT_EQ(bkds7700_map_new[record][kPgm][3], 0);
  EXPECT_TRUE(bkds7700_port[record].bus_ctrl[kPgm].startup);
}

// The start-up memory report holds the record's debug ring and the new/old map copies
// of buses 0-8, 12 and 28, once per record: set-ups and removals of the reader over and
// over leave that one line and the report's length as after the first set-up. A copy
// at every set-up would pass the report's 2,000 characters, a FATAL report.
TEST_F(BkdsLineTest, TheMemoryReportHoldsTheRecordsAddressesOnceOverManySetUpsAndRemovals) {
  start();
  const WORD record = record_of(kPort);
  ASSERT_LT(record, BKDS7700_PORTS);
  const auto address = [](const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); };
  char text[64];
  snprintf(text, sizeof text, "\nBKDS(%u) %lx", static_cast<unsigned>(record),
           address(bkds7700_port[record]._rx_debug_buffer));
  // The line is rebuilt in the report's own format, from its leading newline on, so a search finds
  // whole copies only. With addresses of 12 hex digits it has about 307 characters, and seven
  // copies would pass the limit of 2,000.
  std::string line = text;
  for (WORD bus : {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 28}) {
    snprintf(text, sizeof text, " %lx/%lx", address(bkds7700_map_new[record][bus]),
             address(bkds7700_map_old[record][bus]));
    line += text;
  }
  const auto copies = [&] {
    // The text is taken by its recorded length, so only what the report counts as its content is
    // searched.
    const std::string report(memory_info_buffer, memory_info_buffer_length);
    size_t n = 0;
    for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(copies(), 1u) << memory_info_buffer;
  const WORD length = memory_info_buffer_length;
  const std::string out = qmxtest::captured_stdout([&] {
    // Thirty rounds go well past the handful of copies that would fill the report.
    for (int cycle = 0; cycle < 30; ++cycle) {
      EXPECT_TRUE(bkds7700_remove(kPort, router_, TRUE));
      EXPECT_TRUE(bkds7700_setup(kPort, 0, 0, "", RM_BKDS7700, router_, TRUE));
      // The record must stay the same, since another one has other addresses and would rightly add
      // a line of its own.
      EXPECT_EQ(record_of(kPort), record);
    }
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  // The unchanged length also catches text added in any other form than the line searched for.
  EXPECT_EQ(memory_info_buffer_length, length);
  EXPECT_EQ(copies(), 1u) << memory_info_buffer;
}

}  // namespace
}  // namespace bktest

}  // namespace QMX_UNITY_ID
