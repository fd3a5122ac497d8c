// The EQX driver: Quartz lines fed through a port record's ring and the line parser (no
// connection), its parameter variable and TCP ports, then the port task against fake
// EQX routers on two loopback addresses inside a network namespace of the test's own.
#include <algorithm>
#include <cstring>
#include <map>

#include "pesa_test_util.h"
#include "support/netns_rerun.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char NETNS[] = "QMX_IPROUTER_NETNS";

// The cases need no router: feed() puts a line through the scratch record's ring and parser, and
// the results are read from the returned IPR_RX bits, the router's tables and the record's own
// fields.
class QuartzeParserTest : public ScratchPortTest<&quartze_driver> {
 protected:
  // Binds the scratch record to the router with no request outstanding, so a line fed next is
  // taken as unasked for. Bit 0 of levels stands for V and bit 1 for A. A case that needs an open
  // query sets request_type and request_io itself afterwards.
  IPR_PORT& attach(MEMIDX router, WORD levels) {
    IPR_PORT& p = bind_scratch(router);
    p.level_defined = levels;
    p.request_type = RQT_NULL;
    p.response_timer = 0;
    return p;
  }
  static MEMIDX out(MEMIDX r, const char* name) {
    return create_router_output(r, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  static MEMIDX in(MEMIDX r, const char* name) { return create_router_input(r, name, 1, CM_CREATE_NEW, NONE); }
};

TEST_F(QuartzeParserTest, CrosspointReportsByForm) {
  const MEMIDX r = make_router("QX");
  for (const char* o : {"002[V]", "002[A]", "002[B]", "002[C]", "003[V]", "4683[V]", "007[V]"}) ASSERT_NE(NONE, out(r, o));
  IPR_PORT& p = attach(r, 0x01);
  // The cases run in order on one router, so a source set by one is still there for the next:
  // output 3 goes from 006[V] to 009[V]. The record has level V alone in its mask, yet the UVAB
  // line sets A and B too, so the mask does not limit crosspoint reports. Numbers are padded to
  // three digits for the device name (6 gives 006[V]) and longer ones stay as they are (4683[V]).
  const struct {
    const char* line;
    UINT bits;
    std::vector<std::pair<const char*, const char*>> sources;  // output -> its source ("" none)
  } cases[] = {
      {".UVAB002,002\r", IPR_RX_STATUS, {{"002[V]", "002[V]"}, {"002[A]", "002[A]"}, {"002[B]", "002[B]"}, {"002[C]", ""}}},
      {".AV3,6\r", IPR_RX_STATUS, {{"003[V]", "006[V]"}}},
      {".AV003,009\r", IPR_RX_STATUS, {{"003[V]", "009[V]"}}},
      {".AV4683,44\r", IPR_RX_STATUS, {{"4683[V]", "044[V]"}}},
      {".AV9,1\r", IPR_RX_STATUS, {}},  // an output the router lacks: counted, nothing set
      // A number past 65,535 reports nothing: it never wraps onto output 7.
      {".AV65543,5\r", 0, {{"007[V]", ""}}},
      {".AV7,65541\r", 0, {{"007[V]", ""}}},
      {".AV\r", 0, {}},
      {".#01\r", QUARTZE_RX_HEARTBEAT, {}},
      {".E\r", QUARTZE_RX_ERROR, {}},
      {".B12\r", 0, {}},
      {".RAL3,LEVEL\r", 0, {}},
      {"\n", 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Heartbeat and error lines count as useful although they set nothing. Lines with no usable
    // report, such as an empty .AV or a lone line feed, must yield no useful bit.
    EXPECT_EQ(c.bits, feed(c.line) & IPR_RX_USEFUL);
    for (const auto& [o, s] : c.sources) EXPECT_EQ(s, source_of(r, o)) << o;
  }
  // Lines without meaning must leave the ring as well; a remainder would be joined to the next
  // line.
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

// An open query is matched by the output number. Output 5's report is applied to the router but
// leaves the query for output 3 waiting; the report for output 3 closes it and starts the pause
// before the next poll.
TEST_F(QuartzeParserTest, AnAnswerToTheQueryEndsItAnotherLeavesItOpen) {
  const MEMIDX r = make_router("QA");
  ASSERT_NE(NONE, out(r, "003[V]"));
  ASSERT_NE(NONE, out(r, "005[V]"));
  IPR_PORT& p = attach(r, 0x01);
  p.request_type = RQT_OUTPUT;
  p.request_io = 3;
  p.request_timer = 0;
  feed(".AV5,2\r");
  EXPECT_EQ(RQT_OUTPUT, p.request_type);
  EXPECT_EQ("002[V]", source_of(r, "005[V]"));
  feed(".AA3,2\r");  // the level is not compared
  EXPECT_EQ(RQT_NULL, p.request_type);
  // The timer was set to 0 above, so this value can only come from the answer that closed the
  // query.
  EXPECT_EQ(QUARTZE_POLL_MS, p.request_timer);
  EXPECT_EQ(0, p.response_timer);
}

TEST_F(QuartzeParserTest, NamesGoToEveryLevelInUse) {
  const MEMIDX r = make_router("QN");
  const MEMIDX v17 = in(r, "017[V]");
  const MEMIDX a17 = in(r, "017[A]");
  const MEMIDX b17 = in(r, "017[B]");
  const MEMIDX v5 = out(r, "005[V]");
  const MEMIDX a5 = out(r, "005[A]");
  // Input 17 exists at V, A and B, but the mask 0x03 leaves B out, so its name must stay as it
  // was.
  IPR_PORT& p = attach(r, 0x03);  // levels V and A
  // The trailing blanks are cut, and the one text becomes both the short and the long name.
  EXPECT_EQ(IPR_RX_ILABEL, feed(".RAS17,CAM 1   \r") & IPR_RX_USEFUL);
  EXPECT_EQ(std::make_pair(std::string("CAM 1"), std::string("CAM 1")), labels(FALSE, v17));
  EXPECT_EQ(std::make_pair(std::string("CAM 1"), std::string("CAM 1")), labels(FALSE, a17));
  EXPECT_NE("CAM 1", labels(FALSE, b17).second);
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    // One line gives one name report per level in use: two here, for V and A.
    ASSERT_EQ(2u, rec.names.size());
    EXPECT_FALSE(rec.names[0].output);
    EXPECT_EQ("CAM 1", rec.names[1].long_name);
  }
  // IPR_RX_NOLABEL lies outside the useful mask, so it is added here to tell an empty name from a
  // line that was not understood.
  EXPECT_EQ(IPR_RX_NOLABEL, feed(".RAS17,\r") & (IPR_RX_USEFUL | IPR_RX_NOLABEL));
  // 25 characters are cut to 19.
  EXPECT_EQ(IPR_RX_ILABEL, feed(".RAS17,ABCDEFGHIJKLMNOPQRSTUVWXY\r") & IPR_RX_USEFUL);
  EXPECT_EQ("ABCDEFGHIJKLMNOPQRS", labels(FALSE, v17).second);
  // An output name only while a status query is outstanding.
  EXPECT_EQ(IPR_RX_NOLABEL, feed(".RAD5,MON\r") & (IPR_RX_USEFUL | IPR_RX_NOLABEL));
  EXPECT_NE("MON", labels(TRUE, v5).second);
  // With a query for output 5 open, the same line that was refused above is accepted and names the
  // output at V and A.
  p.request_type = RQT_OUTPUT;
  p.request_io = 5;
  EXPECT_EQ(IPR_RX_OLABEL, feed(".RAD5,MON\r") & IPR_RX_USEFUL);
  EXPECT_EQ("MON", labels(TRUE, v5).second);
  EXPECT_EQ("MON", labels(TRUE, a5).second);
}

// The P line carries no data of its own and returns no useful bit; its effect is the queue of
// inputs whose names the port task will ask for.
TEST_F(QuartzeParserTest, APLineAsksForEveryInputNameAgainOnce) {
  const MEMIDX r = make_router("QP");
  const MEMIDX i6 = in(r, "006[A]");
  const MEMIDX i7 = in(r, "007[V]");
  IPR_PORT& p = attach(r, 0x03);
  // The input list cursor is registered by hand here, because no port task runs in this case.
  // Valid handles lie below IPR_NOT_REGISTERED.
  p.iplist_handle = router_input_list_register(r);
  ASSERT_LT(p.iplist_handle, IPR_NOT_REGISTERED);
  ASSERT_TRUE(iprframe_queue_new_io(p, FALSE, i7));  // already waiting: not queued twice
  EXPECT_EQ(0u, feed(".P\r") & IPR_RX_USEFUL);
  std::vector<MEMIDX> queued;
  // Takes entries until the queue is empty. Input 7 comes out first because it was queued before
  // the P line, and it appears once; input 6 was added by that line.
  for (MEMIDX io = iprframe_new_io(p, FALSE); io != NONE; io = iprframe_new_io(p, FALSE)) queued.push_back(io);
  EXPECT_EQ((std::vector<MEMIDX>{i7, i6}), queued);
  router_input_list_unregister(p.iplist_handle, r);
  p.iplist_handle = IPR_NOT_REGISTERED;
}

TEST_F(QuartzeParserTest, ResponseTimeOutFromTheParameterVariable) {
  // The time-out is one value for the whole process, not per port. The case relies on finding 250
  // and ends by setting 250 again, so that later cases see the same start value.
  ASSERT_EQ(250u, quartze_response_timeout);
  char value[16] = "";
  quartze_variable_hdlr(SV_QUARTZE_PARAM, "TxRespTMO=500");
  EXPECT_EQ(500u, quartze_response_timeout);
  ASSERT_NE(0, get_variable(0, 2, "_READVAR_EQX_RESPTMO", value, sizeof value));
  EXPECT_STREQ("500", value);
  // 0 changes nothing and stores the current value; other keys and types are skipped.
  set_variable(0, 2, "_READVAR_EQX_RESPTMO", "");
  // The read variable was emptied just before, so the 500 read below must have been written by
  // this call. The key is recognised in lower case with underscores too.
  quartze_variable_hdlr(SV_QUARTZE_PARAM, "other=7;tx_resp_tmo=0");
  EXPECT_EQ(500u, quartze_response_timeout);
  ASSERT_NE(0, get_variable(0, 2, "_READVAR_EQX_RESPTMO", value, sizeof value));
  EXPECT_STREQ("500", value);
  quartze_variable_hdlr(SV_NULL, "TxRespTMO=700");
  EXPECT_EQ(500u, quartze_response_timeout);
  // Both pairs name the same key in different case; they are applied from left to right and the
  // last one stays.
  quartze_variable_hdlr(SV_QUARTZE_PARAM, "txresptmo=300;TxRespTMO=250");
  EXPECT_EQ(250u, quartze_response_timeout);
}

TEST_F(QuartzeParserTest, TcpPortsFromTheFormatOrThePortVariables) {
  // The format wins over the port variable: with ":5000:5001" the 9990 is not used. Without a port
  // in the format the variable decides, and without either the default 4843 remains. A format with
  // one port changes the main address alone.
  const struct {
    const char* format;
    const char* p1_variable;  // "_EQXP1:<router>" (null none)
    DWORD main, backup;
  } cases[] = {
      {":5000", nullptr, 5000, 4843},
      {":5000:5001", "9990", 5000, 5001},
      {"", "9990", 9990, 4843},
      {"", nullptr, 4843, 4843},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    // A router name of its own for each case, since the variable's key contains the name and a
    // value set for one case would otherwise reach the next.
    const std::string name = "QP" + std::to_string(n++);
    const MEMIDX r = make_router(name.c_str());
    if (c.p1_variable) set_variable(0, 2, ("_EQXP1:" + name).c_str(), c.p1_variable);
    IPR_PORT& p = attach(r, 0);
    // set_ports changes just what the format or a variable gives, so the defaults must be in place
    // before the call.
    p.ip_port[0] = p.ip_port[1] = QUARTZE_IP_PORT;
    quartze_driver.set_ports(p, c.format);
    EXPECT_EQ(c.main, p.ip_port[0]);
    EXPECT_EQ(c.backup, p.ip_port[1]);
  }
}

// ---- Port task, in a namespace of its own ----

// A fake EQX router: ".I<l><n>" is answered with the crosspoint it holds, ".RS<n>" with
// "CAM <n>", ".S<l><o>,<i>" by an update; every request must be a well-formed line.
struct Eqx {
  // Guards routes, which the scripts of both hubs read and change.
  std::mutex mx;
  std::map<std::string, int> routes;  // "<letter><output>" -> input
  std::atomic<int> bad{0};
  std::atomic<bool> mute{false};
  std::string answer(const std::string& request) {
    // The form is checked before mute, so a malformed line is counted even while the router is
    // silent.
    if (request.size() < 3 || request[0] != '.' || request.back() != '\r') {
      ++bad;
      return "";
    }
    if (mute) return "";
    std::lock_guard<std::mutex> lock(mx);
    const std::string body = request.substr(1, request.size() - 2);
    // For ".IV3\r" the body is "IV3" and the key "V3". An output never routed reports input 1,
    // giving ".AV3,1\r".
    if (body[0] == 'I' && body.size() >= 3) {
      const auto it = routes.find(body.substr(1));
      return ".A" + body.substr(1) + "," + std::to_string(it == routes.end() ? 1 : it->second) + "\r";
    }
    if (body.rfind("RS", 0) == 0) return ".RAS" + body.substr(2) + ",CAM " + body.substr(2) + "\r";
    // ".SV3,6\r" stores 6 under "V3" and is confirmed with ".UV3,6\r", so a later query for V3
    // reports 6.
    if (body[0] == 'S') {
      const size_t comma = body.find(',');
      if (comma == std::string::npos) {
        ++bad;
        return "";
      }
      routes[body.substr(1, comma - 1)] = std::stoi(body.substr(comma + 1));
      return ".U" + body.substr(1) + "\r";
    }
    ++bad;
    return "";
  }
};

class QuartzeTaskTest : public IpRouterTest {
 protected:
  static IPR_PORT* port_of(MEMIDX router) { return iprframe_port_of_router(quartze_ports, router); }
};

TEST_F(QuartzeTaskTest, QueriesPollsTakesStandbyAndSwitchOver) {
  // The hubs need the fixed port 4843 on two loopback addresses. Outside the namespace the case
  // just runs itself again inside one and checks that this run returned 0.
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("QuartzeTaskTest.QueriesPollsTakesStandbyAndSwitchOver", NETNS));
    return;
  }
  FakeHub main_hub("127.0.0.1", "\r", 4843);
  FakeHub backup_hub("127.0.0.2", "\r", 4843);
  ASSERT_EQ(4843, main_hub.port());
  Eqx eqx;
  std::atomic<bool> main_mute{false};
  // Both hubs answer from one Eqx, so a take sent to either address shows in the answers of both.
  // main_mute silences the main address alone.
  main_hub.script([&](const std::string& r) { return main_mute ? std::string() : eqx.answer(r); });
  backup_hub.script([&](const std::string& r) { return eqx.answer(r); });
  const MEMIDX r = make_router("EQ");
  AutoClock clock;
  ASSERT_TRUE(quartze_setup(0, LOOP1, LOOP2, "", RM_QUARTZE, r, TRUE));
  router_register(0, r, TRUE, quartze_init_fnc);
  ASSERT_TRUE(wait_until([&] { return main_hub.connections() + backup_hub.connections() >= 1; }, 10000));
  // A new output is asked for at once, a new input's name likewise.
  ASSERT_NE(NONE, create_router_output(r, "003[V]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
  // The main hub's requests followed by the backup's, not in the order of time, so the list serves
  // for searching and counting but not for checking a sequence.
  const auto all = [&] {
    std::vector<std::string> out = main_hub.requests();
    const std::vector<std::string> b = backup_hub.requests();
    out.insert(out.end(), b.begin(), b.end());
    return out;
  };
  // Looks through everything received since the start, so it proves a request was sent at some
  // time, not that it was sent after the call.
  const auto saw = [&](const std::string& request) {
    return wait_until([&] {
      const std::vector<std::string> a = all();
      return std::find(a.begin(), a.end(), request) != a.end();
    }, 10000);
  };
  ASSERT_TRUE(saw(".IV3\r")) << main_hub.received() << "|" << backup_hub.received();
  ASSERT_TRUE(wait_until([&] { return source_of(r, "003[V]") == "001[V]"; }, 10000));
  ASSERT_NE(NONE, create_router_input(r, "006[A]", 1, CM_CREATE_NEW, NONE));
  ASSERT_TRUE(saw(".RS6\r"));
  // Cyclic polls alternate input names and output statuses.
  ASSERT_TRUE(wait_until([&] {
    const std::vector<std::string> a = all();
    return std::count(a.begin(), a.end(), ".IV3\r") >= 3 && std::count(a.begin(), a.end(), ".RS6\r") >= 3;
  }, 10000));
  // A take: the level letter is the output's.
  wish.output = get_router_output_index(r, "003[V]", 1);
  wish.wanted = get_router_input_index(r, "006[A]", 1);
  wish.asked = 0;
  // The wish is complete before the hook is put in place, because the port task may call the hook
  // from then on.
  iprframe_output_update = wishing_update;
  ASSERT_TRUE(saw(".SV3,6\r"));
  iprframe_output_update = program_output_update;
  // Standby: no byte to either router; active again: polls resume.
  rec.standby = true;
  // The count is taken after the task has gone inactive; a poll sent just before would otherwise
  // look like a byte sent in standby.
  ASSERT_TRUE(wait_until([&] { return port_of(r)->task_state == TSKS_INACTIVE; }, 10000));
  const size_t silent_from = all().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(silent_from, all().size());
  rec.standby = false;
  ASSERT_TRUE(wait_until([&] { return all().size() >= silent_from + 4; }, 10000));
  // A new start-up period began; at its end the polls slow to one a second.
  const IPR_PORT* p = port_of(r);
  // Standby restarted the start-up period: less than a minute of it has been used.
  EXPECT_GT(quartze_state[p->port].startup_timer, QUARTZE_STARTUP_MS - 60000);
  // Shortens the period to its last step, so the case does not have to run through it.
  quartze_state[p->port].startup_timer = 1;
  ASSERT_TRUE(wait_until([&] { return quartze_state[p->port].startup_timer == 0 && p->request_timer > 40; }, 10000));
  // The router in use falls silent: after the response time the polls go to the other.
  const bool on_main = p->sock_current == p->sock_main;
  // Which address the port uses is not fixed, so the case reads it from the record and silences
  // that router, whichever it is.
  FakeHub& current = on_main ? main_hub : backup_hub;
  FakeHub& other = on_main ? backup_hub : main_hub;
  if (!on_main) backup_hub.silent(true);
  main_mute = on_main;
  // Two more requests are required at the other address, counted from after the silence began.
  const size_t other_from = other.request_count();
  ASSERT_TRUE(wait_until([&] { return other.request_count() >= other_from + 2; }, 20000))
      << current.received() << "|" << other.received();
  EXPECT_EQ(0, eqx.bad.load());
}

TEST_F(QuartzeTaskTest, SeventeenthRouterIsRefusedAndRoundsGiveEverythingBack) {
  std::vector<MEMIDX> routers;
  std::string out = routertest::captured([&] {
    for (int i = 0; i < QUARTZE_PORTS; ++i) {
      routers.push_back(make_router(("Q" + std::to_string(i)).c_str()));
      EXPECT_TRUE(quartze_setup(0, 0, 0, "", RM_QUARTZE, routers.back(), TRUE));
    }
    // The loop has taken all QUARTZE_PORTS records, even though the routers have no address, so
    // this set-up finds none free, returns false and warns.
    EXPECT_FALSE(quartze_setup(0, 0, 0, "", RM_QUARTZE, make_router("Q16"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  // Frees the records again, which the rounds below need.
  for (const MEMIDX r : routers) EXPECT_TRUE(quartze_remove(0, r, TRUE));
  // Ten rounds on one record: its cursors and watchdog user come back each time.
  const MEMIDX r = make_router("QR");
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(quartze_setup(0, 0, 0, "", RM_QUARTZE, r, TRUE));
    // Waits until the port task has registered its output cursor, so that the removal really has
    // something to give back. The record is tested first because the look-up can return null.
    ASSERT_TRUE(wait_until([&] { return port_of(r) && port_of(r)->oplist_handle < IPR_NOT_REGISTERED; }, 5000));
    ASSERT_TRUE(quartze_remove(0, r, TRUE));
    EXPECT_EQ(nullptr, port_of(r));
  }
  for (const IPR_PORT& p : quartze_ports.port_ctrl) {
    EXPECT_EQ(IPR_NOT_REGISTERED, p.oplist_handle);
    EXPECT_EQ(IPR_NOT_REGISTERED, p.iplist_handle);
    EXPECT_EQ(IPR_NOT_REGISTERED, p.ctrl_oplist_handle);
    EXPECT_EQ(IPR_WATCHDOG_NONE, p.watchdog_handle);
  }
  std::lock_guard<std::mutex> lock(rec.mx);
  // Ten is a lower bound: the routers of the first loop were removed without waiting for their
  // tasks to register, so how many of them did is left open. What must hold exactly is one
  // unregistration for each registration.
  const auto registered = std::count(rec.watchdogs.begin(), rec.watchdogs.end(), std::string("reg quartze"));
  EXPECT_GE(registered, 10);
  EXPECT_EQ(registered, std::count_if(rec.watchdogs.begin(), rec.watchdogs.end(),
                                      [](const std::string& w) { return w.rfind("unreg", 0) == 0; }));
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
