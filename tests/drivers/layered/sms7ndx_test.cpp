// The SMS-7000 indexed protocol driver: without a link, its frame and classifier, the
// task's requests step by step (start-up, poll cycle, name requests, flag
// confirmations), status and name replies applied to a real Router, takes built from
// the Router's names, and the system variables; and the TCP build against strict fake
// routers on 127.0.0.1:12345 and 127.0.0.2:12345, each such test alone in a network
// namespace of its own.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/layered/sms7ndx.h"
#include "layered_test_util.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "router/router.h"
#include "support/fake_sms7ndx.h"

namespace QMX_UNITY_ID {
using namespace ::layeredtest;

namespace layeredtest {
namespace {

using M = SMS7NDX_MSG;

inline WORD ndx_device_no[SMS7_LPORTS_TCP] = {SMS7NDX_SLOT_NONE, SMS7NDX_SLOT_NONE};
inline WORD ndx_polltime = SMS7_POLLTIME_DEFAULT;
inline const SMS7_BUILD recording_ndx_build = {
    .name = "ndxtest",
    .transport = &recording_transport,
    .tcp = TRUE,
    .second_message = "BK\tI\t15\t",
    .device_no = ndx_device_no,
    .logical_ports = SMS7_LPORTS_TCP,
    .polltime = &ndx_polltime,
    .reset_sole_link = TRUE,
    .send_step = sms7ndx_send_step,
    .reply_act = sms7ndx_reply_act,
    .after_reset = sms7ndx_after_reset,
};

// Short and long labels of an input or output.
std::pair<std::string, std::string> labels(BOOL output, MEMIDX io) {
  std::pair<std::string, std::string> result;
  const WORD array = output ? atp_router_output : atp_router_input;
  void* p = array_lock_element(array, io, __FILE__, __LINE__);
  if (!p) return result;
  if (output)
    result = {static_cast<ROUTER_OUTPUT*>(p)->short_name, static_cast<ROUTER_OUTPUT*>(p)->long_name};
  else
    result = {static_cast<ROUTER_INPUT*>(p)->short_name, static_cast<ROUTER_INPUT*>(p)->long_name};
  array_unlock_element(array, __FILE__, __LINE__);
  return result;
}

class NdxTest : public LayeredTest {
 protected:
  void SetUp() override {
    LayeredTest::SetUp();
    static bool initialised = false;
    if (!initialised) {
      ASSERT_TRUE(sms7ndxa_init() && sms7ndxe_init());
    }
    initialised = true;
  }
  void TearDown() override {
    for (WORD s = 0; s < SMS7NDX_SLOTS; ++s) {
      const WORD d = sms7ndx_channel(s);
      SMS7_CHANNEL& ch = sms7000_channel[d];
      if (ch.build == &recording_ndx_build) release_test_channel(d, sms7ndx_pool);
      sms7ndx_qa_bus_mark[s] = 0;
      sms7ndx_next_dstname_req[s] = 0;
      sms7ndx_next_srcname_req[s] = 0;
      sms7ndx_next_bkf_req[s] = 0;
    }
    sms7ndx_take_msg_TA = FALSE;
    sms7ndxa_polltime = sms7ndxe_polltime = SMS7_POLLTIME_DEFAULT;
    sms7ndxa_namereqtime = sms7ndxe_namereqtime = 0;
    LayeredTest::TearDown();
  }

  // A slot of the recording build serving `router`, as set-up leaves one (no task
  // runs; its number is marked so takes are sent).
  static WORD slot_channel(MEMIDX router) { return test_channel(router, sms7ndx_pool, recording_ndx_build); }
  // The conversation after a link reset, as the task begins it.
  static void conversation(WORD d) {
    SMS7_CHANNEL& ch = sms7000_channel[d];
    ch.t = SMS7_TASK_STATE{};
    ch.t.task_state = 1;
    auto* r = static_cast<ROUTER*>(array_lock_element(atp_router, ch.device_index, __FILE__, __LINE__));
    ch.t.names = r ? r->output_names[1] : 0xFFFF;
    if (r) array_unlock_element(atp_router, __FILE__, __LINE__);
    sms7ndx_after_reset(d);
  }
  // The texts of `n` transmit steps.
  static std::vector<std::string> steps(WORD d, int n) {
    const size_t before = sent_texts().size();
    for (int i = 0; i < n; ++i) sms7ndx_send_step(d);
    const std::vector<std::string> all = sent_texts();
    return std::vector<std::string>(all.begin() + static_cast<long>(before), all.end());
  }
  // A message as the transport hands it out.
  static bool act(WORD d, const std::string& text, char seq = '0') {
    RX_MSG_INFO m = {};
    m.seq_flag = seq;
    m.type = static_cast<WORD>(sms7ndx_classify(text.c_str(), &m.data_ptr));
    return sms7ndx_reply_act(d, m);
  }
  static MEMIDX output_io(MEMIDX router, const char* device) {
    const MEMIDX o = add_output(router, device);
    sms7ndxa_init_fnc(0, router, o, 1);
    return o;
  }
};

TEST(Sms7ndxWire, FrameAndClassifier) {
  char frame[SMS7_RX_DATA];
  const WORD n = sms7000_frame_build("QJ\t", frame);
  EXPECT_EQ(std::string(frame, n), std::string("\x01\x4E\x30\x51\x4A\x09\x44\x45\x04", 9));

  struct Case {
    const char* text;
    M type;
    const char* rest;
  };
  const Case cases[] = {
      {"JQ\t0009\t1", M::MSG_DQ, "0009\t1"},
      {"AQ\tPGM\t1\tX", M::MSG_AQ, "PGM\t1\tX"},
      {"NQ\tD\t1", M::MSG_NQID, "1"},
      {"NQ\tS\t", M::MSG_NQIS, ""},
      {"ER\t00\tQA\t", M::MSG_ER_00_QA, ""},
      {"ER\t00\tQJ\t", M::MSG_ER_00_QD, ""},
      {"ER\t00\tTA\t", M::MSG_ER_00_TA, ""},
      {"ER\t43\tTA\t", M::MSG_ER_43_TA, ""},
      {"ER\t00\tTJ\t", M::MSG_ER_00_TD, ""},
      {"ER\t93\tTJ\t", M::MSG_ER_43_TD, ""},
      {"ER\t01\tMC\t", M::MSG_ER_01_MC, ""},
      {"ER\t92\tQJ\t", M::MSG_ER_42, ""},
      {"ER\t92\tTJ\t", M::MSG_ER_42_TA, ""},
      {"ER\t80\tQA\t", M::MSG_ER_80_QA, ""},
      {"ER\t05\tBK\t", M::MSG_ER_05_BK, ""},
      {"ER\tB1\tTJ\t", M::MSG_ER_B1_TA, ""},
      {"ER\t00\tBK\t", M::MSG_ER_00_BK, ""},
      {"KB\tE\tON\t", M::MSG_KB_E_ON, ""},
      {"KB\tI\t15\t", M::MSG_KB_I_xx, "15\t"},
      {"KB\tF\t0014", M::MSG_KB_F_xxxx, "0014"},
      // The native protocol's keywords are not this dialect's.
      {"DQ\tMON1\t1", M::MSG_OTHER, "DQ\tMON1\t1"},
      {"ER\t00\tQD\t", M::MSG_OTHER, "ER\t00\tQD\t"},
      {"JQ", M::MSG_OTHER, "JQ"},
      {"", M::MSG_OTHER, ""},
  };
  for (const Case& c : cases) {
    const char* rest = nullptr;
    EXPECT_EQ(sms7ndx_classify(c.text, &rest), c.type) << c.text;
    EXPECT_STREQ(rest, c.rest) << c.text;
  }
  // Channels 4-7 classify by this dialect, 0-3 by the native one.
  EXPECT_EQ(&sms7_family(SMS7NDX_FIRST_CHANNEL), &sms7ndx_family);
  EXPECT_EQ(&sms7_family(SMS7NDX_FIRST_CHANNEL - 1), &sms7000_family);
}

TEST_F(NdxTest, StartUpPollCycleNameRequestsAndFlags) {
  const MEMIDX r = make_router("NDX");
  const WORD d = slot_channel(r);
  for (const char* o : {"005[1]", "010[1]", "010[2]", "#PGM"}) output_io(r, o);
  EXPECT_EQ(sms7ndx_qa_bus_mark[sms7ndx_slot(d)], 1);
  conversation(d);
  // A QA-bus router: "BK\tA\t" and "QA\t" follow the first status request.
  EXPECT_EQ(steps(d, 6), (std::vector<std::string>{"BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QJ\t", "BK\tA\t", "QA\t"}));
  // Poll steps k = 1 to 8: full polls alternate, 4 keeps alive, 6 asks for the flags,
  // 0 asks for one destination by its index (005 is index 4).
  EXPECT_EQ(steps(d, 8), (std::vector<std::string>{"QJ\t", "QA\t", "QJ\t", "BK\tE\tON\t", "QA\t", "BK\tF\t", "QJ\t",
                                                   "QJ\t0004\t"}));
  // The single-destination polls walk the outputs in creation order; "#PGM" by name.
  std::vector<std::string> singles;
  for (int round = 0; round < 3; ++round) singles.push_back(steps(d, 8).back());
  EXPECT_EQ(singles, (std::vector<std::string>{"QJ\t0009\t", "QJ\t0009\t", "QA\tPGM\t"}));
  // The destination names at the 100th poll step after the reset, the source names at
  // the next one.
  const std::vector<std::string> to_100 = steps(d, 100 - 32);
  EXPECT_EQ(to_100.back(), "QN\tID\t");
  EXPECT_EQ(std::count(to_100.begin(), to_100.end(), "QN\tID\t"), 1);
  EXPECT_EQ(steps(d, 1), std::vector<std::string>{"QN\tIS\t"});

  // Flags 0x14: both name requests at the next steps, then the confirmation at k = 6.
  ASSERT_TRUE(act(d, "KB\tF\t0014"));
  const std::vector<std::string> after = steps(d, 10);
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[0], "QN\tID\t");
  EXPECT_EQ(after[1], "QN\tIS\t");
  EXPECT_EQ(std::count(after.begin(), after.end(), "BK\tf\t0014\t"), 1);
  EXPECT_EQ(std::count(after.begin(), after.end(), "BK\tF\t"), 0);
  EXPECT_EQ(sms7ndx_next_bkf_req[sms7ndx_slot(d)], 0u);

  // A new output asks for the destination names 30 poll steps later.
  output_io(r, "020[1]");
  const std::vector<std::string> next30 = steps(d, 30);
  EXPECT_EQ(std::count(next30.begin(), next30.end(), "QN\tID\t"), 1);
  EXPECT_EQ(next30.back(), "QN\tID\t");
}

TEST_F(NdxTest, PollsWithoutQaBusAndWithRequestsDisabled) {
  const MEMIDX r = make_router("NDX");
  const WORD d = slot_channel(r);
  output_io(r, "003");
  conversation(d);
  EXPECT_EQ(steps(d, 4), (std::vector<std::string>{"BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QJ\t"}));
  EXPECT_EQ(steps(d, 8), (std::vector<std::string>{"QJ\t", "QJ\t", "QJ\t", "BK\tE\tON\t", "QJ\t", "BK\tF\t", "QJ\t",
                                                   "QJ\t0002\t"}));
  debug_flag[SMS7_FLAG_REQUEST_DISABLE] = TRUE;
  EXPECT_EQ(steps(d, 8).back(), "QJ\t");
}

TEST_F(NdxTest, StatusRepliesSetCrosspointsOfTheLevels) {
  const MEMIDX r = make_router("NDX");
  const WORD d = slot_channel(r);
  for (const char* o : {"005[1]", "010[1]", "010[2]", "010"}) output_io(r, o);
  add_input(r, "003[1]");
  add_input(r, "003[2]");
  conversation(d);
  steps(d, 4);  // up to "QJ\t"
  EXPECT_TRUE(act(d, "JQ\t0009\t1\ta\tb\t0002\t00000003\tc\td"));
  EXPECT_EQ(selected(r, "010[1]"), "003[1]");
  EXPECT_EQ(selected(r, "010[2]"), "003[2]");
  EXPECT_EQ(selected(r, "010"), "");  // two levels in the message: no plain crosspoint
  EXPECT_EQ(sms7ndx_next_srcname_req[sms7ndx_slot(d)], 100);  // every input was known

  // A source the router lacks asks for the source names 30 poll steps later; one
  // level in the message: the plain names as well.
  EXPECT_TRUE(act(d, "JQ\t0004\t1\ta\tb\t0007\t00000001\tc\td"));
  EXPECT_EQ(selected(r, "005[1]"), "008[1]");
  EXPECT_NE(get_router_input_index(r, "008", 1), NONE);
  EXPECT_EQ(sms7ndx_next_srcname_req[sms7ndx_slot(d)], 30);

  struct Case {
    const char* name;
    std::string text;
    BOOL ok;
    std::string destination;
    WORD entries;
    std::vector<std::string> sources;
  };
  const std::string long40(40, 'x');
  const Case cases[] = {
      {"two records", "0009\t2\ta\tb\t0002\t1\tc\td\ta\tb\t000A\t2\tc\td", TRUE, "010", 2, {"003", "011"}},
      {"count 32", "0009\t32\ta\tb\t0002\t1\tc\td", FALSE, "", 0, {}},
      {"count 31, one record", "0009\t31\ta\tb\t0002\t1\tc\td", TRUE, "010", 1, {"003"}},
      {"no TAB after the count", "0009\t1", FALSE, "", 0, {}},
      {"no TAB after the destination", "0009", FALSE, "", 0, {}},
      {"record cut short", "0009\t2\ta\tb\t0002\t1\tc\td\ta\tb", TRUE, "010", 0, {}},
      {"41-character ignored field", "0009\t1\t" + long40 + "x\tb\t0002\t1\tc\td", TRUE, "010", 0, {}},
      {"lower-case index", "000a\t1\ta\tb\t000f\t1\tc\td", TRUE, "011", 1, {"016"}},
  };
  for (const Case& c : cases) {
    SMS7_REPLY reply;
    EXPECT_EQ(sms7ndx_status_parse(c.text.c_str(), M::MSG_DQ, &reply), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(reply.destination, c.destination) << c.name;
    ASSERT_EQ(reply.entries, c.entries) << c.name;
    for (WORD i = 0; i < reply.entries; ++i) EXPECT_EQ(reply.entry[i].source, c.sources[i]) << c.name;
  }
  SMS7_REPLY aq;
  ASSERT_TRUE(sms7ndx_status_parse("PGM\t1\tCAM", M::MSG_AQ, &aq));
  EXPECT_STREQ(aq.destination, "#PGM");
  ASSERT_EQ(aq.entries, 1);
  EXPECT_STREQ(aq.entry[0].source, "#CAM");

  // Out of place (after a start-up request that is no status request): a reset.
  conversation(d);
  steps(d, 1);
  EXPECT_FALSE(act(d, "JQ\t0009\t1\ta\tb\t0002\t00000003\tc\td"));
  EXPECT_FALSE(act(d, "NQ\tD\t0"));
  EXPECT_FALSE(act(d, "XX\t"));
  EXPECT_TRUE(act(d, "ER\t93\tTJ\t"));
}

TEST_F(NdxTest, NameRepliesLabelOutputsAndInputs) {
  const MEMIDX r = make_router("NDX");
  const WORD d = slot_channel(r);
  const MEMIDX o5 = output_io(r, "005");
  const MEMIDX o51 = output_io(r, "005[1]");
  const MEMIDX o52 = output_io(r, "005[2]");
  const MEMIDX i1 = add_input(r, "001[1]");
  conversation(d);
  steps(d, 4);
  EXPECT_TRUE(act(d, "NQ\tD\t1\tCAM A\t0004\tx\t00000001"));
  EXPECT_EQ(labels(TRUE, o5), std::make_pair(std::string("CAM A"), std::string("CAM A")));
  EXPECT_EQ(labels(TRUE, o51), std::make_pair(std::string("CAM A"), std::string("CAM A")));
  EXPECT_EQ(labels(TRUE, o52).first, "");  // level 2 not in the bitmap
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    EXPECT_EQ(rec.names, (std::vector<std::string>{"out " + std::to_string(r) + " " + std::to_string(o5) + " CAM A/CAM A",
                                                   "out " + std::to_string(r) + " " + std::to_string(o51) +
                                                       " CAM A/CAM A"}));
    rec.names.clear();
  }
  // Sources; a record missing a TAB keeps the records before it.
  EXPECT_TRUE(act(d, "NQ\tS\t2\tVTR 1\t0000\tx\t00000001\tBROKEN\t0001"));
  EXPECT_EQ(labels(FALSE, i1).first, "VTR 1");
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    EXPECT_EQ(rec.names.size(), 1u);
  }
  struct Case {
    const char* text;
    BOOL ok;
    WORD entries;
  };
  const Case cases[] = {
      {"2\tA\t0000\tx\t1\tB\t0001\tx\t2", TRUE, 2},
      {"32\tA\t0000\tx\t1", FALSE, 0},
      {"1", FALSE, 0},
      {"3\tA\t0000\tx\t1", TRUE, 1},  // the payload ended early
      {"1\tA\t0000", TRUE, 0},
  };
  for (const Case& c : cases) {
    SMS7NDX_NAMES names;
    EXPECT_EQ(sms7ndx_names_parse(c.text, &names), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(names.entries, c.entries) << c.text;
    }
  }
}

TEST_F(NdxTest, TakesByIndexOrByNameAndOnlyForValidLevels) {
  const MEMIDX r = make_router("NDX");
  slot_channel(r);
  const MEMIDX o = add_output(r, "010[2]");
  MEMIDX in = add_input(r, "003[2]");
  sms7ndx_take_event(CTE_REQUEST, 0, r, o, 1, &in);
  sms7ndxa_variable_hdlr(SV_SMS7NDX_TAKEMSG, "TA");
  sms7ndx_take_event(CTE_REQUEST, 0, r, o, 1, &in);
  EXPECT_EQ(sent_texts(), (std::vector<std::string>{"TJ\t0009\t1\t0002\t00000002", "TA\t010\t1\t003\t00000002"}));
  sms7ndxa_variable_hdlr(SV_SMS7NDX_TAKEMSG, "TJ");
  // Level 0, no level, a level above 32, and names without a number of 1 or more.
  MEMIDX in1 = add_input(r, "003[1]");
  for (const char* bad : {"005[0]", "005", "005[33]", "ABC[1]", "000[1]"}) {
    const MEMIDX b = add_output(r, bad);
    sms7ndx_take_event(CTE_REQUEST, 0, r, b, 1, &in1);
  }
  MEMIDX in0 = add_input(r, "000[1]");
  const MEMIDX o1 = add_output(r, "010[1]");
  sms7ndx_take_event(CTE_REQUEST, 0, r, o1, 1, &in0);
  sms7ndx_take_event(CTE_REQUEST, 0, r, o1, 0, nullptr);
  EXPECT_EQ(sent_texts().size(), 2u);
  sms7ndx_take_event(CTE_REQUEST, 0, r, o1, 1, &in1);
  EXPECT_EQ(sent_texts().back(), "TJ\t0009\t1\t0002\t00000001");
}

TEST_F(NdxTest, SettingsReachBothBuildsAndAreReadBack) {
  struct Case {
    SYSVAR_TYPE type;
    const char* value;
    WORD polltime;
    WORD namereqtime;
    BOOL ta;
  };
  const Case cases[] = {
      {SV_SMS7NDXA_POLLTIME, "55", 40, 0, FALSE},     {SV_SMS7NDXA_POLLTIME, "100", 100, 0, FALSE},
      {SV_SMS7NDXA_POLLTIME, "19", 100, 0, FALSE},    {SV_SMS7NDXA_POLLTIME, "101", 100, 0, FALSE},
      {SV_SMS7NDXA_POLLTIME, "x", 100, 0, FALSE},     {SV_SMS7NDX_NAMEREQTIME, "65001", 100, 0, FALSE},
      {SV_SMS7NDX_NAMEREQTIME, "70000", 100, 4464, FALSE}, {SV_SMS7NDX_NAMEREQTIME, "65000", 100, 65000, FALSE},
      {SV_SMS7NDX_TAKEMSG, "TA", 100, 65000, TRUE},   {SV_SMS7NDX_TAKEMSG, "TD", 100, 65000, TRUE},
      {SV_SMS7NDX_TAKEMSG, "TJ", 100, 65000, FALSE},
  };
  for (const Case& c : cases) {
    sms7ndxa_variable_hdlr(c.type, c.value);
    EXPECT_EQ(sms7ndxa_polltime, c.polltime) << c.value;
    EXPECT_EQ(sms7ndxe_polltime, c.polltime) << c.value;  // the TCP build runs with them too
    EXPECT_EQ(sms7ndxa_namereqtime, c.namereqtime) << c.value;
    EXPECT_EQ(sms7ndxe_namereqtime, c.namereqtime) << c.value;
    EXPECT_EQ(sms7ndx_take_msg_TA, c.ta) << c.value;
  }
  EXPECT_EQ(readback("_READVAR_SMS7NDX_TAKEMSG"), "SMS7NDX polltime=100, namereqtime=65000");
}

TEST_F(NdxTest, NoFifthSlot) {
  std::vector<MEMIDX> routers;
  for (int i = 0; i < SMS7NDX_SLOTS; ++i) {
    routers.push_back(make_router(("N" + std::to_string(i)).c_str()));
    slot_channel(routers.back());
  }
  const MEMIDX fifth = make_router("N4");
  EXPECT_FALSE(sms7ndxe_setup(1, LOOP1, 0, "", RM_SMS7NDXE, fifth, TRUE));
  EXPECT_EQ(sms7ndx_lporttop, 0);
}

TEST_F(NdxTest, TcpProbesTheMainAndResetsItsSoleLinkOnceThenPolls) {
  LAYERED_IN_OWN_NETNS();
  qmxtest::FakeSms7ndx router("127.0.0.1", 12345);
  ASSERT_TRUE(router.line().bound());
  router.route(4, 7, 0x1);
  router.destination_name(4, "CAM A", 0x1);
  router.raise_flags(0x04);
  const MEMIDX r = make_router("NDX");
  ASSERT_TRUE(sms7ndxe_setup(0, LOOP1, 0, "", RM_SMS7NDXE, r, TRUE));
  router_register(0, r, TRUE, sms7ndxe_init_fnc);
  const MEMIDX o = add_output(r, "005[1]");
  ASSERT_TRUE(wait_until([&] { return selected(r, "005[1]") == "008[1]"; }, 10000)) << router.line().raw();
  const std::vector<std::string> m = router.line().messages();
  ASSERT_GE(m.size(), 5u);
  // The probe, then (after the sole link was reset and reconnected) the start-up.
  EXPECT_EQ(std::vector<std::string>(m.begin(), m.begin() + 5),
            (std::vector<std::string>{"BK\tE\tON\t", "BK\tE\tON\t", "BK\tI\t15\t", "BK\tD\t", "QJ\t"}));
  EXPECT_EQ(router.line().connections(), 2);
  // The flag word brings the destination names.
  EXPECT_TRUE(wait_until([&] { return labels(TRUE, o).first == "CAM A"; }, 10000)) << router.line().raw();
  EXPECT_TRUE(wait_until([&] { return router.confirmations() == std::vector<std::string>{"0004"}; }, 10000));
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    ASSERT_FALSE(rec.watchdogs.empty());
    EXPECT_EQ(rec.watchdogs.front(), "reg SMS7NDX");
  }
  // A reply of no handled kind resets a TCP link: a new probe and start-up follow.
  router.line().send_frame("XX\t");
  EXPECT_TRUE(wait_until([&] { return router.line().count("BK\tI\t15\t") >= 2; }, 10000)) << router.line().raw();
  EXPECT_EQ(router.line().protocol_errors(), 0) << router.line().last_error();
  EXPECT_TRUE(sms7ndxe_remove(0, r, TRUE));
  EXPECT_EQ(sms7ndx_channel_of_router(r), SMS7NDX_CHANNEL_NONE);
  EXPECT_EQ(sms7ndx_lporttop, SMS7NDX_SLOTS);
}

TEST_F(NdxTest, TcpFirstProbeGoesToTheMain) {
  LAYERED_IN_OWN_NETNS();
  qmxtest::FakeSms7ndx main("127.0.0.1", 12345);
  qmxtest::FakeSms7ndx backup("127.0.0.2", 12345);
  ASSERT_TRUE(main.line().bound() && backup.line().bound());
  const MEMIDX r = make_router("NDX");
  ASSERT_TRUE(sms7ndxe_setup(0, LOOP1, LOOP2, "", RM_SMS7NDXE, r, TRUE));
  ASSERT_TRUE(wait_until([&] { return main.line().count("QJ\t") >= 1; }, 10000)) << main.line().raw();
  EXPECT_EQ(main.line().messages().front(), "BK\tE\tON\t");
  EXPECT_TRUE(backup.line().messages().empty());
  EXPECT_TRUE(sms7ndxe_remove(0, r, TRUE));
}

}  // namespace
}  // namespace layeredtest

}  // namespace QMX_UNITY_ID
