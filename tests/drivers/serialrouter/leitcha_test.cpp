// The Leitch and Harris driver against a fake Leitch router on a pty: the transmission
// slots and their pacing by the prompt, status replies into the Router, takes through
// router output control's callback, the port parameters, and the record rules of
// set-up and removal (a ninth router, a port that does not open, a refused second
// router, repeated set-ups).
#include <cstring>

#include "serialrouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

class LeitchTest : public SerialRouterTest {
 protected:
  // Router "LTC" with outputs 026[1] and 010[2], bound on the fake router's port.
  MEMIDX serve(WORD model = RM_LEITCH32A, const std::vector<std::string>& outputs = {"026[1]", "010[2]"}) {
    const MEMIDX r = router_with_outputs("LTC", outputs);
    EXPECT_TRUE(bind_leitch(r, LEITCH_PORT_NO, model));
    return r;
  }
  static LEITCH_PORT& record() { return leitch_port_ctrl[srcore_port(leitch_state, LEITCH_PORT_NO)->index]; }
  // Requests of the fake router from index `from` on.
  std::vector<std::string> requests_from(size_t from) {
    const std::vector<std::string> all = router().requests();
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<std::string>{};
  }
  static bool is_status(const std::string& r) { return r.rfind("@ X?", 0) == 0 || r.rfind("@ X^", 0) == 0; }
};

// ---- Slots ----

TEST_F(LeitchTest, KeepAliveThenSevenStatusRequestsInTurnThenTheOtherKeepAlive) {
  router().route(0, 0x1A, 3);
  router().route(1, 0xA, 5);
  const MEMIDX r = serve();
  ASSERT_TRUE(router().peer().wait_for("@ ?\r", 10000, 2)) << router().received();
  const std::vector<std::string> expected = {"@ ?\r",     "@ X?01A\r", "@ X?1A\r", "@ X?01A\r", "@ X?1A\r",
                                             "@ X?01A\r", "@ X?1A\r",  "@ X?01A\r", "T F\r",     "@ X?1A\r",
                                             "@ X?01A\r", "@ X?1A\r",  "@ X?01A\r", "@ X?1A\r",  "@ X?01A\r",
                                             "@ X?1A\r",  "@ ?\r"};
  const std::vector<std::string> got = router().requests();
  ASSERT_GE(got.size(), expected.size());
  EXPECT_EQ(expected, std::vector<std::string>(got.begin(), got.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ("003[1]", selected(r, "026[1]"));
  EXPECT_EQ("005[2]", selected(r, "010[2]"));
  // One tally post per crosspoint that changed; the repeated reports changed nothing.
  EXPECT_EQ(2, tally_posts());
  EXPECT_EQ(0, router().protocol_errors());
}

TEST_F(LeitchTest, EachCommandWaitsForThePromptOrTwiceTheTransmitPeriod) {
  router().silent(true);
  serve();
  // Without prompts each slot follows the reply wait's end.
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= 3; }));
  EXPECT_GE(leitcha_event[SRE_REPLY_TIMEOUT], 2);
  EXPECT_EQ(0, leitcha_event[SRE_PROMPT]);
  // With prompts the commands go on as the prompts come: waited for by the prompts' own
  // count. (A count of requests can be reached first: a prompt that a loaded machine
  // delivers after the reply wait is counted when it comes, after the next command.)
  router().silent(false);
  const size_t from = router().requests().size();
  EXPECT_TRUE(wait_until([&] { return leitcha_event[SRE_PROMPT] >= 3; }));
  EXPECT_GE(router().requests().size(), from + 3);
}

// ---- Replies ----

TEST_F(LeitchTest, StatusRepliesSetTheCrosspointsAndOthersAreDropped) {
  router().silent(true);
  const MEMIDX r = serve();
  add_output(r, "00A[1]");  // no such device name form: the reply for output A of level 1 finds nothing
  struct Case {
    const char* reply;
    int parsed;  // crosspoint replies among the lines
    const char* output;
    const char* input;
  };
  const Case cases[] = {
      {"S:01A,3\r>", 1, "026[1]", "003[1]"},
      {"S:1a,X\r", 1, "010[2]", "999[2]"},
      {"s:01A,9\r", 0, "026[1]", "003[1]"},     // lower-case prefix: not a status reply
      {"S:01A,\n4\r", 1, "026[1]", "004[1]"},   // a line feed anywhere is ignored
      {"S:01A;5\r", 0, "026[1]", "004[1]"},     // malformed
      {"S:01AG,6\r", 0, "026[1]", "004[1]"},    // not hex
      {"S:00A,7\r", 1, "010[1]", "?"},          // an output the router lacks: ignored
      {"S:01a,b\rtail", 1, "026[1]", "011[1]"}, // bytes after the CR belong to the next line
  };
  SRCORE_PORT& p = *srcore_port(leitch_state, LEITCH_PORT_NO);
  for (const Case& c : cases) {
    const int replies = leitcha_event[SRE_RX_REPLY];
    const int parsed = leitcha_event[SRE_XPT];
    ASSERT_TRUE(router().send(c.reply));
    // The task takes the reply once its reply wait is over; the port lock, which the
    // parsing holds, is free again once it is done.
    ASSERT_TRUE(wait_until([&] { return leitcha_event[SRE_RX_REPLY] > replies && p._rx_get == p._rx_put2; }))
        << c.reply;
    LOCKW_LOGICAL_PORT(RM_LEITCH32A, LEITCH_PORT_NO);
    UNLOCKW_LOGICAL_PORT(RM_LEITCH32A, LEITCH_PORT_NO);
    EXPECT_EQ(c.parsed, leitcha_event[SRE_XPT] - parsed) << c.reply;
    EXPECT_EQ(c.input, selected(r, c.output)) << c.reply;
  }
}

TEST_F(LeitchTest, TheReplyParserTable) {
  struct Case {
    std::string text;
    BOOL ok;
    SRCORE_XPT xpt;
  };
  const Case cases[] = {
      {"S:01A,3\r", TRUE, {0x1A, 3, 1}},
      {"S:1a,X\r", TRUE, {0xA, 999, 2}},
      {"S:F0,FFFF\r", TRUE, {0, 0xFFFF, 16}},
      {"S:0FFFF,1\r", TRUE, {0xFFFF, 1, 1}},
      {"S:010000,1\r", FALSE, {}},  // an output beyond 16 bits
      {"S:01A,3", FALSE, {}},       // no CR
      {"s:01A,3\r", FALSE, {}},
      {"S:,3\r", FALSE, {}},
      {"S:0\r", FALSE, {}},
      {"S", FALSE, {}},
      {"", FALSE, {}},
  };
  for (const Case& c : cases) {
    SRCORE_XPT xpt = {};
    EXPECT_EQ(c.ok, leitcha_parse_reply(reinterpret_cast<const BYTE*>(c.text.data()),
                                        static_cast<WORD>(c.text.size()), &xpt))
        << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(c.xpt.output, xpt.output) << c.text;
    EXPECT_EQ(c.xpt.input, xpt.input) << c.text;
    EXPECT_EQ(c.xpt.level, xpt.level) << c.text;
  }
}

TEST_F(LeitchTest, AnOutputWithoutNumberAndLevelIsReportedWhileTheOthersArePolled) {
  const std::string out = qmxtest::captured_stdout([&] {
    serve(RM_LEITCH32A, {"026[1]", "12A", "010[2]"});
    ASSERT_TRUE(router().peer().wait_for("@ X?1A\r", 10000, 2));
  });
  EXPECT_GE(qmxtest::count_of(out, "Leitch bus non-numeric or missing level"), 1u) << out;
  EXPECT_GE(router().peer().count_of("@ X?01A\r"), 2u);
  EXPECT_EQ(0, router().protocol_errors());
}

// ---- Takes ----

// Router output control as it behaves for a controlled output: a report that differs
// from the wanted input asks for a take (CTE_REQUEST), a later differing report asks
// again (CTE_RETRY), the wanted input ends it.
struct FakeControl {
  MEMIDX output = NONE;
  MEMIDX wanted = NONE;
  bool asked = false;
  long timeout = 0;
  std::vector<COMTAKE_EVENT> events;
  std::atomic<bool> done{false};
};
FakeControl* control = nullptr;

DWORD control_update(WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD ctrlbits,
                     long timeout, ROC_TAKE_CALLBACK fnc) {
  const DWORD result = router_control_output_update(lport, router, output, n, names, ctrlbits, timeout, fnc);
  if (!control || n != 1 || output != control->output || control->done) return result;
  control->timeout = timeout;
  if (get_router_input_index(router, names, 1) == control->wanted) {
    control->done = true;
    return result;
  }
  const COMTAKE_EVENT event = control->asked ? CTE_RETRY : CTE_REQUEST;
  control->asked = true;
  control->events.push_back(event);
  fnc(event, lport, router, output, 1, &control->wanted);
  return result;
}

TEST_F(LeitchTest, ATakeIsSentAndSentAgainWhileTheStatusShowsAnotherInput) {
  router().route(1, 0xA, 5);
  router().obey_takes(false);
  const MEMIDX r = router_with_outputs("LTC", {"010[2]"});
  FakeControl fake;
  fake.output = get_router_output_index(r, "010[2]", 1);
  fake.wanted = add_input(r, "003[2]");
  control = &fake;
  srcore_output_update = control_update;
  ASSERT_TRUE(bind_leitch(r));
  ASSERT_TRUE(router().peer().wait_for("@ X:1/A,3\r", 10000, 2)) << router().received();
  router().obey_takes(true);
  ASSERT_TRUE(wait_until([&] { return fake.done.load(); })) << router().received();
  control = nullptr;
  EXPECT_EQ("003[2]", selected(r, "010[2]"));
  ASSERT_GE(fake.events.size(), 2u);
  EXPECT_EQ(CTE_REQUEST, fake.events[0]);
  for (size_t i = 1; i < fake.events.size(); ++i) EXPECT_EQ(CTE_RETRY, fake.events[i]);
  // Each take on the wire, and nothing else but polls and keep-alives.
  for (const auto& t : router().takes()) {
    EXPECT_EQ(1u, t.level);
    EXPECT_EQ(0xAu, t.output);
    EXPECT_EQ(3u, t.input);
  }
  EXPECT_EQ(fake.events.size(), router().takes().size());
  // The take time handed over is the 500 ms of the driver, on the scaled clock.
  EXPECT_EQ(50, fake.timeout);
  EXPECT_EQ(0, router().protocol_errors());
}

TEST_F(LeitchTest, TakesWithoutNumbersSendNothingAndSimulateNetworkShowsTheTakeAtOnce) {
  router().silent(true);
  const MEMIDX r = serve();
  MEMIDX named = add_input(r, "CAM");
  MEMIDX input = add_input(r, "003[2]");
  const MEMIDX output = get_router_output_index(r, "010[2]", 1);
  leitcha_take_event(CTE_REQUEST, LEITCH_PORT_NO, r, output, 1, &named);
  leitcha_take_event(CTE_REQUEST, LEITCH_PORT_NO, r, output, 0, &input);
  leitcha_take_event(CTE_REQUEST, 9, r, output, 1, &input);  // no record on port 9
  EXPECT_EQ(0, leitcha_event[SRE_TAKE]);
  debug_flag[LEITCH_FLAG_SIMULATE] = TRUE;
  leitcha_take_event(CTE_REQUEST, LEITCH_PORT_NO, r, output, 1, &input);
  EXPECT_EQ("003[2]", selected(r, "010[2]"));
  ASSERT_TRUE(router().peer().wait_for("@ X:1/A,3\r")) << router().received();
  EXPECT_EQ(1u, router().takes().size());
}

// ---- Parameters ----

TEST_F(LeitchTest, ParameterTextsSetThePacingAndArePublished) {
  serve();
  struct Case {
    const char* text;
    LONG tx_timeout;
    WORD nul;
    WORD req;
    const char* variable;
    const char* value;
  };
  const Case cases[] = {
      {"LEITCH:TxReqDuty=4;", 250, 0, 4, "_READVAR_LTCH_REQDUTY", "1 in 4"},
      {"LEITCH:TxReqDuty=4;", 250, 0, 4, "_READVAR_LTCH_NULDUTY", "3 in 4"},
      {"LEITCH:TxTime=100;", 250, 0, 4, "_READVAR_LTCH_TXTIME", "250"},
      {"LEITCH:TxTime=20000;", 10000, 0, 4, "_READVAR_LTCH_TXTIME", "10000"},
      {"LEITCH:txtime=400;TxNulDuty=2;", 400, 2, 0, "_READVAR_LTCH_TXTIME", "400"},
      {"LEITCH:TxReqDuty=0;", 400, 2, 0, "_READVAR_LTCH_NULDUTY", "1 in 2"},
      {"LEITCH:TxReqDuty=0;", 400, 2, 0, "_READVAR_LTCH_REQDUTY", "1 in 2"},
      {"LEITCH:TxNulDuty=500;", 400, 100, 0, "_READVAR_LTCH_TXTIME", "400"},
      {"LEITCH:Protocol=xyz;", 400, 100, 0, "_READVAR_LTCH_PTCL", "???"},
      {"LEITCH:Protocol=harrisX;", 400, 100, 0, "_READVAR_LTCH_PTCL", "harrisX"},
      {"LEITCH:Protocol=Test1;", 400, 100, 0, "_READVAR_LTCH_TEST", "1"},
      {"LEITCH:Protocol=Test0;", 400, 100, 0, "_READVAR_LTCH_TEST", "0"},
      {"leitch:TxTime=300;", 400, 100, 0, "_READVAR_LTCH_TXTIME", "400"},           // prefix case
      {"LEITCH:TxTime=300", 400, 100, 0, "_READVAR_LTCH_TXTIME", "400"},  // no ";"
      {"LEITCH:TxTime=500;bad;TxReqDuty=3;", 500, 100, 0, "_READVAR_LTCH_TXTIME", "500"},
      {"", 500, 100, 0, "_READVAR_LTCH_TXTIME", "500"},
  };
  for (const Case& c : cases) {
    leitcha_paramset_fnc(LEITCH_PORT_NO, c.text);
    EXPECT_EQ(c.tx_timeout, record().tx_timeout.load()) << c.text;
    EXPECT_EQ(c.nul, record().tx_nul_freq.load()) << c.text;
    EXPECT_EQ(c.req, record().tx_req_freq.load()) << c.text;
    EXPECT_EQ(c.value, variable(c.variable)) << c.text;
  }
  EXPECT_EQ(PRT_HARRIS, record().protocol.load());
}

TEST_F(LeitchTest, OneStatusRequestInFourSlots) {
  router().route(0, 0x1A, 3);
  router().route(1, 0xA, 5);
  serve();
  ASSERT_TRUE(router().peer().wait_for("@ X?1A\r"));
  leitcha_paramset_fnc(LEITCH_PORT_NO, "LEITCH:TxReqDuty=4;");
  const size_t from = router().requests().size() + 1;  // one slot may be on its way
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= from + 16; }));
  const std::vector<std::string> window = requests_from(from);
  std::vector<size_t> status_at;
  for (size_t i = 0; i < window.size(); ++i)
    if (is_status(window[i])) status_at.push_back(i);
  ASSERT_GE(status_at.size(), 3u);
  for (size_t i = 1; i < status_at.size(); ++i) EXPECT_EQ(4u, status_at[i] - status_at[i - 1]);
}

TEST_F(LeitchTest, TheHarrisFormHoldsUntilTheNextSetUpAndTheHarrisRowUsesIt) {
  const MEMIDX r = serve();
  ASSERT_TRUE(router().peer().wait_for("@ X?01A\r"));
  leitcha_paramset_fnc(LEITCH_PORT_NO, "LEITCH:Protocol=Harris;");
  ASSERT_TRUE(router().peer().wait_for("@ X^01A\r"));
  size_t from = router().requests().size() + 1;
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= from + 4; }));
  for (const std::string& q : requests_from(from)) EXPECT_TRUE(!is_status(q) || q.rfind("@ X^", 0) == 0) << q;
  EXPECT_EQ(0, router().protocol_errors());
  // (A removal may cut the command on its way: the fake's count stops here.)
  ASSERT_TRUE(leitcha_remove(LEITCH_PORT_NO, r, TRUE));
  ASSERT_TRUE(bind_leitch(r));
  from = router().requests().size() + 1;
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= from + 4; }));
  for (const std::string& q : requests_from(from)) EXPECT_TRUE(!is_status(q) || q.rfind("@ X?", 0) == 0) << q;
  ASSERT_TRUE(leitcha_remove(LEITCH_PORT_NO, r, TRUE));
  // The Harris row asks in its own form.
  ASSERT_TRUE(bind_leitch(r, LEITCH_PORT_NO, RM_HARRIS));
  from = router().requests().size() + 1;
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= from + 4; }));
  for (const std::string& q : requests_from(from)) EXPECT_TRUE(!is_status(q) || q.rfind("@ X^", 0) == 0) << q;
}

TEST_F(LeitchTest, TheEchoControlWithoutBlankAfterTest1) {
  serve();
  leitcha_paramset_fnc(LEITCH_PORT_NO, "LEITCH:Protocol=Test1;TxNulDuty=2;");
  ASSERT_TRUE(router().peer().wait_for("TF\r")) << router().received();
  EXPECT_EQ(0, router().protocol_errors());
}

// ---- Set-up and removal ----

TEST_F(LeitchTest, AStoredPortFormatWinsAndIsPublished) {
  snprintf(logical_port_format[LEITCH_PORT_NO], COMM_PORT_FORMAT_SIZE, "%s", "19200/8/n/1");
  serve();
  EXPECT_EQ("19200/8/n/1", variable("_READVAR_COMM3_FORMAT"));
  EXPECT_STREQ("19200/8/n/1", comm_async_format[LEITCH_PORT_NO]);
  logical_port_format[LEITCH_PORT_NO][0] = '\0';
}

TEST_F(LeitchTest, AnEmptyFormatOpensThePortAt9600Baud) {
  serve();
  EXPECT_STREQ("9600/8/n/1", comm_async_format[LEITCH_PORT_NO]);
}

TEST_F(LeitchTest, ANinthRouterIsRefusedAndTheOthersAreUntouched) {
  std::vector<MEMIDX> routers;
  for (int i = 0; i < 9; ++i) routers.push_back(make_router(("L" + std::to_string(i)).c_str()));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(bind_leitch(routers[i], static_cast<LPORT>(1 + i)));
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(bind_leitch(routers[8], 9)); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  EXPECT_EQ(nullptr, srcore_port(leitch_state, 9));
  EXPECT_EQ(0, free_records(leitch_state));
  for (int i = 0; i < 8; ++i) {
    const SRCORE_PORT* p = srcore_port(leitch_state, static_cast<LPORT>(1 + i));
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(routers[i], p->device_index);
    EXPECT_EQ(i, p->index);
  }
  // The served ports go on: the router on port 3 is still polled.
  const size_t before = router().requests().size();
  EXPECT_TRUE(wait_until([&] { return router().requests().size() > before; }));
}

TEST_F(LeitchTest, APortThatDoesNotOpenFailsAndHoldsNothing) {
  const MEMIDX r = router_with_outputs("LTC", {"026[1]"});
  make_unopenable(11);
  for (int i = 0; i < 10; ++i) {
    EXPECT_FALSE(bind_leitch(r, 11));
    EXPECT_EQ(nullptr, srcore_port(leitch_state, 11));
    EXPECT_EQ(LEITCH_RECORDS, free_records(leitch_state));
    EXPECT_EQ(0, rec.held);
  }
  // Ten failed set-ups gave back their two cursors each: a set-up on a good port works.
  ASSERT_TRUE(bind_leitch(r));
  EXPECT_TRUE(router().peer().wait_for("@ X?01A\r"));
}

TEST_F(LeitchTest, RemovingTheServedRouterReleasesThePortAndTheRefusedOneOnlyWarns) {
  const MEMIDX a = serve();
  const MEMIDX b = make_router("B");
  EXPECT_TRUE(bind_leitch(b, LEITCH_PORT_NO, RM_LEITCH32A, "", FALSE));
  EXPECT_EQ(a, srcore_port(leitch_state, LEITCH_PORT_NO)->device_index);
  // The refused router's removal, even as the port's last, leaves the served one alone.
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(leitcha_remove(LEITCH_PORT_NO, b, TRUE)); });
  EXPECT_NE(std::string::npos, out.find("Leitch port removed more than once")) << out;
  ASSERT_NE(nullptr, srcore_port(leitch_state, LEITCH_PORT_NO));
  const size_t before = router().requests().size();
  EXPECT_TRUE(wait_until([&] { return router().requests().size() > before + 2; }));
  EXPECT_EQ(1, rec.held);
  // The served router's removal, though not the port's last, releases everything.
  EXPECT_TRUE(leitcha_remove(LEITCH_PORT_NO, a, FALSE));
  EXPECT_EQ(nullptr, srcore_port(leitch_state, LEITCH_PORT_NO));
  EXPECT_EQ(LEITCH_RECORDS, free_records(leitch_state));
  EXPECT_EQ(0, rec.held);
  pause_ms(100);
  const size_t bytes = router().received().size();
  pause_ms(300);
  EXPECT_EQ(bytes, router().received().size()) << "bytes for a removed router";
  EXPECT_TRUE(leitcha_remove(LEITCH_PORT_NO, b, TRUE));
}

TEST_F(LeitchTest, HarrisRemovedAndSetUpTenTimesKeepsItsCursors) {
  const MEMIDX r = router_with_outputs("HRS", {"026[1]"});
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(bind_leitch(r, LEITCH_PORT_NO, RM_HARRIS)) << i;
    ASSERT_TRUE(harrisa_remove(LEITCH_PORT_NO, r, TRUE)) << i;
    EXPECT_EQ(0, rec.held);
  }
  // All eight cursors of each list are free again.
  std::vector<WORD> status;
  std::vector<WORD> controlled;
  for (int i = 0; i < 8; ++i) {
    status.push_back(router_output_list_register(r));
    controlled.push_back(router_ctrl_output_list_register(r));
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_LT(status[static_cast<size_t>(i)], 8) << i;
    EXPECT_LT(controlled[static_cast<size_t>(i)], 8) << i;
  }
  for (int i = 0; i < 8; ++i) {
    router_output_list_unregister(status[static_cast<size_t>(i)], r);
    router_ctrl_output_list_unregister(controlled[static_cast<size_t>(i)], r);
  }
  ASSERT_TRUE(bind_leitch(r, LEITCH_PORT_NO, RM_HARRIS));
  EXPECT_TRUE(router().peer().wait_for("@ X^01A\r"));
}

TEST_F(LeitchTest, TheIoHookAcceptsNewOutputsOnly) {
  const MEMIDX r = serve();
  const MEMIDX o = get_router_output_index(r, "026[1]", 1);
  EXPECT_TRUE(leitcha_init_fnc(LEITCH_PORT_NO, r, o, 1));
  EXPECT_TRUE(harrisa_init_fnc(LEITCH_PORT_NO, r, o, 1));
  for (WORD event : {0, 2, 18}) {
    EXPECT_FALSE(leitcha_init_fnc(LEITCH_PORT_NO, r, o, event));
    EXPECT_FALSE(harrisa_init_fnc(LEITCH_PORT_NO, r, o, event));
  }
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
