// The VikinX driver: lines fed through a port record's ring and the line parser (no
// connection), the levels its new outputs announce, then the port task against fake
// VikinX routers on port 4381 of two loopback addresses, inside a network namespace of
// the test's own.
#include <cstring>

#include "iprouter_test_util.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char NETNS[] = "QMX_IPROUTER_NETNS";
constexpr char PING[] = "ping\n\n";

class VikinxParserTest : public ScratchPortTest<&vikinx_driver> {
 protected:
  IPR_PORT& attach(MEMIDX router) {
    IPR_PORT& p = bind_scratch(router);
    p.ping_response_timer = 5000;
    p.request_response_timer = 5000;
    p.tx_take_timeout = 0;
    p.level_put = p.level_get = 0;
    memset(p.level_bitmap, 0, sizeof p.level_bitmap);
    return p;
  }
};

struct LineCase {
  const char* name;
  std::vector<std::string> chunks;
  UINT bits;
  std::vector<std::pair<std::string, std::string>> sources;  // output -> its source ("" none)
  bool ping_cleared;
  bool request_cleared;
  bool take_ended;
};

TEST_F(VikinxParserTest, LinesByForm) {
  const LineCase cases[] = {
      {"a crosspoint report", {"x l3 5 7\n"}, VIKINX_RX_XPT, {{"007[3]", "005[3]"}}, true, true, true},
      {"a report split between reads", {"x l3 ", "5 7", "\n"}, VIKINX_RX_XPT, {{"007[3]", "005[3]"}}, true, true, true},
      {"a level status reply: the k-th number is output k's input",
       {"s l3 4 9\n"},
       VIKINX_RX_XPT,
       {{"000[3]", "004[3]"}, {"001[3]", "009[3]"}},
       true,
       true,
       false},
      {"an empty field reports nothing", {"s l3 4  9\n"}, VIKINX_RX_XPT, {{"000[3]", "004[3]"}, {"001[3]", ""},
       {"002[3]", "009[3]"}}, true, true, false},
      {"pong clears only the ping time-out", {"pong\n"}, VIKINX_RX_PONG, {{"007[3]", ""}}, true, false, false},
      {"event lines are skipped", {"event x l3 5 7\n"}, 0, {{"007[3]", ""}}, false, false, false},
      {"star lines are skipped", {"*x l3 5 7\n"}, 0, {{"007[3]", ""}}, false, false, false},
      {"question lines are skipped", {"?x l3 5 7\n"}, 0, {{"007[3]", ""}}, false, false, false},
      {"percent lines are skipped", {"%x l3 5 7\n"}, 0, {{"007[3]", ""}}, false, false, false},
      {"a level past 256 reports nothing", {"x l259 5 7\n"}, VIKINX_RX_XPT, {{"007[3]", ""}}, true, true, true},
      {"an output past 65535 does not wrap onto output 7", {"x l3 5 65543\n"}, VIKINX_RX_XPT, {{"007[3]", ""}},
       true, true, true},
      {"an input past 65535 does not wrap onto input 5", {"x l3 65541 7\n"}, VIKINX_RX_XPT, {{"007[3]", ""}}, true,
       true, true},
      {"an unknown output is ignored", {"x l3 5 8\n"}, VIKINX_RX_XPT, {{"007[3]", ""}}, true, true, true},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = make_router(("VK" + std::to_string(&c - cases)).c_str());
    for (int n : {0, 1, 2, 7}) output_on(r, n, 3);
    IPR_PORT& p = attach(r);
    p.tx_take_timeout = 700;
    UINT bits = 0;
    for (const std::string& chunk : c.chunks) bits |= feed(chunk);
    EXPECT_EQ(c.bits, bits & ~IPR_RX_BYTES);
    for (const auto& [output, source] : c.sources) EXPECT_EQ(source, source_of(r, output.c_str())) << output;
    EXPECT_EQ(c.ping_cleared ? 0 : 5000, p.ping_response_timer);
    EXPECT_EQ(c.request_cleared ? 0 : 5000, p.request_response_timer);
    EXPECT_EQ(c.take_ended ? 0 : 700, p.tx_take_timeout);
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(VikinxParserTest, EightThousandBytesWithoutLfOverflowAndTheNextLineParses) {
  const MEMIDX r = make_router("VK");
  output_on(r, 7, 3);
  IPR_PORT& p = attach(r);
  const std::string out = routertest::captured([&] { feed(std::string(8000, 'a')); feed("\nx l3 5 7\n"); });
  EXPECT_NE(std::string::npos, out.find("Buffer Overflow")) << out;
  EXPECT_EQ("005[3]", source_of(r, "007[3]"));
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

TEST_F(VikinxParserTest, NewOutputsAnnounceTheirLevels) {
  const MEMIDX r = make_router("VK");
  IPR_PORT& p = attach(r);
  struct Case {
    const char* name;
    int number;
    const char* level;
    const char* warning;  // "" none
    std::vector<WORD> levels;
    WORD level_get;
  };
  p.level_get = 1;
  const Case cases[] = {
      {"a first level", 1, "3", "", {3}, 1},
      {"a second output on it: all levels again", 2, "3", "", {3}, 0},
      {"a new level is appended", 1, "4", "", {3, 4}, 0},
      {"level 0", 12, "0", "null level", {3, 4}, 0},
      {"level 300", 12, "300", "level out of range", {3, 4}, 0},
      {"a level that is no number", 12, "A", "", {3, 4}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = (c.number < 10 ? "00" : "0") + std::to_string(c.number) + "[" + c.level + "]";
    const MEMIDX o = create_router_output(r, name.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    ASSERT_NE(NONE, o);
    p.request_timer = 0;
    const std::string out = routertest::captured([&] { vikinx_init_fnc_execute(p, o, RIOE_OUTPUT_NEW); });
    if (*c.warning) {
      EXPECT_NE(std::string::npos, out.find(std::string("WARNING")) ) << out;
      EXPECT_NE(std::string::npos, out.find(c.warning)) << out;
    } else {
      EXPECT_EQ(std::string::npos, out.find("WARNING")) << out;
    }
    EXPECT_EQ(c.levels, std::vector<WORD>(p.level_list, p.level_list + p.level_put));
    EXPECT_EQ(c.level_get, p.level_get);
    EXPECT_EQ(1000, p.request_timer);
  }
}

// ---- Port task, in a namespace of its own (port 4381) ----

class VikinxTaskTest : public IpRouterTest {
 protected:
  static IPR_PORT* vk_port(MEMIDX router) { return iprframe_port_of_router(vikinx_ports, router); }
  static bool vk_normal(MEMIDX router) {
    const IPR_PORT* p = vk_port(router);
    return p && p->task_state == TSKS_NORMAL;
  }
  static bool saw(FakeHub& hub, const std::string& request, size_t from = 0) {
    return wait_until([&] {
      const std::vector<std::string> r = hub.requests();
      return std::find(r.begin() + static_cast<long>(std::min(from, r.size())), r.end(), request) != r.end();
    });
  }
  static size_t count(FakeHub& hub, const std::string& request) {
    const std::vector<std::string> r = hub.requests();
    return static_cast<size_t>(std::count(r.begin(), r.end(), request));
  }
  // One second of the executive's clock, and the task's part of it: the second's ping
  // reaches the router and its pong is taken in before the clock moves on. A router
  // answers within milliseconds; a clock moved on while its pong is still on the way
  // would count the fake router's or the task's turn on the processor as the router's
  // silence. A level request that falls due goes out before the ping.
  static void second(FakeHub& hub, MEMIDX router) {
    const size_t pings = count(hub, PING);
    advance(1000);
    ASSERT_TRUE(wait_until([&] { return count(hub, PING) > pings; })) << "no ping in this second";
    ASSERT_TRUE(wait_until([&] { return vk_port(router)->ping_response_timer == 0; })) << "its pong not taken in";
  }
};

std::string answer(const std::string& request) {
  if (request == PING) return "pong\n";
  if (request == "s l3 \n\n") return "s l3 4 9\n";
  if (request == "s l4 \n\n") return "s l4 9 9 1\n";
  if (request.rfind("x l", 0) == 0) return request.substr(0, request.size() - 1);  // the take done, reported
  return "";
}

TEST_F(VikinxTaskTest, PingLevelsReportsSwitchOverAndTakesOnPort4381) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("VikinxTaskTest.PingLevelsReportsSwitchOverAndTakesOnPort4381", NETNS));
    return;
  }
  FakeHub main_vk("127.0.0.1", "\n\n", 4381);
  FakeHub backup_vk("127.0.0.2", "\n\n", 4381);
  ASSERT_EQ(4381, main_vk.port());
  main_vk.script(answer);
  backup_vk.script(answer);
  const MEMIDX r = make_router("VK");
  ASSERT_TRUE(vikinx_setup(0, LOOP1, LOOP2, "", RM_VIKINX, r, TRUE));
  router_register(0, r, TRUE, vikinx_init_fnc);
  // The quiet drain, the ping, its pong: the normal state.
  ASSERT_TRUE(wait_until([&] { return vk_normal(r); })) << vk_port(r)->task_state << " " << main_vk.received() << "|" << backup_vk.received();
  EXPECT_EQ(std::string(PING), main_vk.received());

  // Outputs on levels 3 and 4: level 3 is asked for, level 4 ten seconds later.
  for (int n : {0, 1, 7}) output_on(r, n, 3);
  output_on(r, 2, 4);
  ASSERT_TRUE(wait_until([&] { return vk_port(r)->level_put == 2; }));
  ASSERT_NO_FATAL_FAILURE(second(main_vk, r));
  ASSERT_TRUE(saw(main_vk, "s l3 \n\n"));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "001[3]") == "009[3]"; }));
  EXPECT_EQ("004[3]", source_of(r, "000[3]"));
  for (int s = 0; s < 9; ++s) ASSERT_NO_FATAL_FAILURE(second(main_vk, r));
  EXPECT_EQ(0u, count(main_vk, "s l4 \n\n"));
  ASSERT_NO_FATAL_FAILURE(second(main_vk, r));
  ASSERT_TRUE(saw(main_vk, "s l4 \n\n"));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "002[4]") == "001[4]"; }));
  // The router's own report.
  main_vk.send_text("x l3 5 7\n");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "007[3]") == "005[3]"; }));
  // Pings a second apart.
  const size_t pings = count(main_vk, PING);
  ASSERT_NO_FATAL_FAILURE(second(main_vk, r));
  EXPECT_EQ(pings + 1, count(main_vk, PING));

  // A take of two inputs sends nothing: the next second brings its ping only.
  MEMIDX two[2] = {get_router_input_index(r, "005[3]", 1), get_router_input_index(r, "009[3]", 1)};
  const std::string before = main_vk.received();
  vikinx_take_event(CTE_REQUEST, 0, r, get_router_output_index(r, "000[3]", 1), 2, two);
  ASSERT_NO_FATAL_FAILURE(second(main_vk, r));
  EXPECT_EQ(before + PING, main_vk.received());

  // No pong within 5 s of a ping, the pings going on a second apart: reset, and the ping
  // goes to the other router. Each second ends with its ping to the silent router or
  // with the ping to the other one.
  main_vk.silent(true);
  int seconds = 0;
  for (; seconds < 12 && count(backup_vk, PING) == 0; ++seconds) {
    const size_t main_pings = count(main_vk, PING);
    advance(1000);
    ASSERT_TRUE(wait_until([&] { return count(main_vk, PING) > main_pings || count(backup_vk, PING) > 0; }))
        << "second " << seconds + 1 << ": no ping";
  }
  EXPECT_LE(seconds, 8);
  ASSERT_TRUE(saw(backup_vk, PING));
  ASSERT_TRUE(wait_until([&] { return vk_normal(r) && backup_vk.connected(); }));

  // A take through router output control: 007[3] to 005[3] was reported; wish 004[3].
  wish.output = get_router_output_index(r, "007[3]", 1);
  wish.wanted = get_router_input_index(r, "004[3]", 1);
  wish.asked = 0;
  iprframe_output_update = wishing_update;
  backup_vk.send_text("x l3 5 7\n");
  ASSERT_TRUE(saw(backup_vk, "x l3 4 7\n\n"));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "007[3]") == "004[3]"; }));
  EXPECT_EQ(1, wish.asked.load());
}

TEST_F(VikinxTaskTest, AFifthRouterIsRefused) {
  const std::string out = routertest::captured([&] {
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(vikinx_setup(0, 0, 0, "", RM_VIKINX, make_router(("V" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(vikinx_setup(0, 0, 0, "", RM_VIKINX, make_router("V4"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
