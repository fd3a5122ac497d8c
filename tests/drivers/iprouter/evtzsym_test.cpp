// The Symphony driver: replies fed through a port record's ring and the reply parser
// (no connection), then the port task against fake Symphony routers on port 23 of two
// loopback addresses, inside a network namespace of the test's own.
#include <cstring>

#include "iprouter_test_util.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char NETNS[] = "QMX_IPROUTER_NETNS";
constexpr char ETX = '\x03';
constexpr char REQUEST_END[] = "\" }";

MEMIDX named_output(MEMIDX router, const char* name) {
  return create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
}
class EvtzsymParserTest : public ScratchPortTest<&evtzsym_driver> {
 protected:
  IPR_PORT& attach(MEMIDX router, IPR_REQUEST_TYPE outstanding) {
    IPR_PORT& p = bind_scratch(router);
    p.request_type = outstanding;
    p.response_timer = outstanding == RQT_NULL ? 0 : 250;
    return p;
  }
};

struct ReplyCase {
  const char* name;
  IPR_REQUEST_TYPE outstanding;
  std::vector<std::string> chunks;  // bytes as they arrive
  UINT bits;                        // parser result bits (besides "bytes arrived")
  const char* output;               // the output looked at afterwards
  const char* source;               // its source then ("" none)
  bool request_ends;                // the outstanding request is over
  const char* debug;                // a debug line the reply prints ("" none looked for)
};

TEST_F(EvtzsymParserTest, RepliesByKindAndOutstandingRequest) {
  const std::string nine = "NT(){\"MON 3\",\"CAM 4\",\"a\",\"b\",\"c\",\"d\",\"e\",\"f\",\"g\",\"h\"}";
  const ReplyCase cases[] = {
      {"status acknowledged with two names", RQT_STATUS, {std::string("OK(0){\"VTR 1\",\"CAM 2\"}") + ETX},
       EVTZSYM_RX_STATUS, "VTR 1", "CAM 2", true, ""},
      {"a reply split between reads", RQT_STATUS, {"OK(0){\"VT", "R 1\",\"CA", std::string("M 2\"}") + ETX},
       EVTZSYM_RX_STATUS, "VTR 1", "CAM 2", true, ""},
      {"notification with two names", RQT_NULL, {std::string("NT(){\"MON 3\",\"CAM 4\"}") + ETX},
       EVTZSYM_RX_NOTIFY, "MON 3", "CAM 4", false, ""},
      {"notification with one name", RQT_NULL, {std::string("NT(){\"MON 3\"}") + ETX}, EVTZSYM_RX_NOTIFY, "MON 3",
       "", false, ""},
      {"a notification leaves the outstanding query", RQT_STATUS, {std::string("NT(){\"MON 3\",\"CAM 4\"}") + ETX},
       EVTZSYM_RX_NOTIFY, "MON 3", "CAM 4", false, ""},
      {"strings past the eighth are dropped", RQT_NULL, {nine + ETX}, EVTZSYM_RX_NOTIFY, "MON 3", "CAM 4", false, ""},
      {"error reply", RQT_STATUS, {std::string("ERR(12)") + ETX}, EVTZSYM_RX_ERROR, "VTR 1", "", true,
       "EvtzSym: error 12 response received "},
      {"take acknowledged", RQT_TAKE, {std::string("OK(0){\"VTR 1\",\"CAM 2\"}") + ETX}, EVTZSYM_RX_TAKE, "VTR 1",
       "", true, ""},
      {"no parentheses: no names", RQT_STATUS, {std::string("OK{\"VTR 1\",\"CAM 2\"}") + ETX}, EVTZSYM_RX_STATUS,
       "VTR 1", "", true, ""},
      {"acknowledgement of nothing", RQT_NULL, {std::string("OK(0){\"VTR 1\",\"CAM 2\"}") + ETX}, 0, "VTR 1", "",
       false, "EvtzSym: unexpected message received"},
      {"a reply of another kind is ignored", RQT_STATUS, {std::string("XYZ(0){\"VTR 1\",\"CAM 2\"}") + ETX}, 0,
       "VTR 1", "", false, ""},
      {"an unknown output is ignored", RQT_STATUS, {std::string("OK(0){\"VTR 9\",\"CAM 2\"}") + ETX},
       EVTZSYM_RX_STATUS, "VTR 9", "?", true, ""},
  };
  for (const ReplyCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = make_router(("SYM" + std::to_string(&c - cases)).c_str());
    named_output(r, "VTR 1");
    named_output(r, "MON 3");
    IPR_PORT& p = attach(r, c.outstanding);
    UINT bits = 0;
    const std::string out = routertest::captured([&] {
      for (const std::string& chunk : c.chunks) bits |= feed(chunk);
    });
    EXPECT_EQ(c.bits, bits & ~IPR_RX_BYTES);
    EXPECT_EQ(c.source, source_of(r, c.output));
    if (c.request_ends) {
      EXPECT_EQ(RQT_NULL, p.request_type);
      EXPECT_EQ(0, p.response_timer);
    } else {
      EXPECT_EQ(c.outstanding, p.request_type);
    }
    if (*c.debug) {
      EXPECT_NE(std::string::npos, out.find(c.debug)) << out;
    }
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(EvtzsymParserTest, TheSourceIsCreatedUnderItsName) {
  const MEMIDX r = make_router("SYM");
  named_output(r, "VTR 1");
  attach(r, RQT_STATUS);
  EXPECT_EQ(NONE, get_router_input_index(r, "CAM 2", 1));
  feed(std::string("OK(0){\"VTR 1\",\"CAM 2\"}") + ETX);
  EXPECT_NE(NONE, get_router_input_index(r, "CAM 2", 1));
  EXPECT_EQ(1, tally_posts());
}

TEST_F(EvtzsymParserTest, ALongStringIsCutTo39Bytes) {
  const MEMIDX r = make_router("SYM");
  named_output(r, "VTR 1");
  attach(r, RQT_NULL);
  // The source named by 45 bytes is kept as its first 39, of which the Router keeps a
  // device name's 20; nothing past the parse buffer is touched.
  const std::string long_name(45, 'Q');
  feed("NT(){\"VTR 1\",\"" + long_name + "\"}" + ETX);
  EXPECT_EQ(std::string(20, 'Q'), source_of(r, "VTR 1"));
  feed(std::string("NT(){\"VTR 1\",\"CAM 2\"}") + ETX);
  EXPECT_EQ("CAM 2", source_of(r, "VTR 1"));
}

TEST_F(EvtzsymParserTest, MoreThan256BytesWithoutEndOfTextEmptyTheRing) {
  const MEMIDX r = make_router("SYM");
  named_output(r, "MON 3");
  IPR_PORT& p = attach(r, RQT_NULL);
  const std::string out = routertest::captured([&] {
    feed("NT(){\"" + std::string(300, 'x'));
    feed(std::string(300, 'y'));
  });
  EXPECT_NE(std::string::npos, out.find("Buffer Overflow")) << out;
  // The ring starts afresh: the next whole reply is parsed.
  feed(std::string("\x03NT(){\"MON 3\",\"CAM 4\"}") + ETX);
  EXPECT_EQ("CAM 4", source_of(r, "MON 3"));
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

// ---- Port task, in a namespace of its own (port 23) ----

class EvtzsymTaskTest : public IpRouterTest {
 protected:
  static BOOL bind_sym(MEMIDX router) {
    const BOOL ok = evtzsym_setup(0, LOOP1, LOOP2, "", RM_EVTZSYM, router, TRUE);
    if (ok) router_register(0, router, TRUE, evtzsym_init_fnc);
    return ok;
  }
  static IPR_PORT* sym_port(MEMIDX router) { return iprframe_port_of_router(evtzsym_ports, router); }
  static bool sym_normal(MEMIDX router) {
    const IPR_PORT* p = sym_port(router);
    return p && p->task_state == TSKS_NORMAL;
  }
  static bool idle_request(MEMIDX router) {
    return wait_until([&] { return sym_port(router)->request_type == RQT_NULL; });
  }
};

std::string status_query(const std::string& output) { return "DI() { dst = \"" + output + "\" }"; }

TEST_F(EvtzsymTaskTest, QueriesRepliesPollsAndTakesOnPort23) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("EvtzsymTaskTest.QueriesRepliesPollsAndTakesOnPort23", NETNS));
    return;
  }
  FakeHub main_sym("127.0.0.1", REQUEST_END, 23);
  FakeHub backup_sym("127.0.0.2", REQUEST_END, 23);
  ASSERT_EQ(23, main_sym.port());
  std::atomic<int> kind{0};  // 0 OK, 1 ERR, 2 another kind, 3 silence
  auto answer = [&](const std::string& request) -> std::string {
    if (request.rfind("RT()", 0) == 0) return std::string("OK(0)") + ETX;
    switch (kind.load()) {
      case 0: {
        // The queried output, with CAM 2 as its source.
        const size_t from = request.find("dst = \"") + 7;
        return "OK(0){\"" + request.substr(from, request.size() - 3 - from) + "\",\"CAM 2\"}" + ETX;
      }
      case 1:
        return std::string("ERR(12)") + ETX;
      case 2:
        return std::string("HELLO") + ETX;
      default:
        return "";
    }
  };
  main_sym.script(answer);
  backup_sym.script(answer);
  const MEMIDX r = make_router("SYM");
  ASSERT_TRUE(bind_sym(r));
  ASSERT_TRUE(wait_until([&] { return sym_normal(r) && main_sym.connected(); }));
  // No output: nothing is polled, however long.
  advance(3000);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0u, main_sym.request_count());

  named_output(r, "VTR 1");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "VTR 1") == "CAM 2"; }));
  EXPECT_EQ(status_query("VTR 1"), main_sym.received());
  ASSERT_TRUE(idle_request(r));

  // A notification from the router, unasked.
  named_output(r, "MON 3");
  ASSERT_TRUE(wait_until([&] { return main_sym.request_count() == 2; }));
  ASSERT_TRUE(idle_request(r));
  main_sym.send_text(std::string("NT(){\"MON 3\",\"CAM 4\"}") + ETX);
  ASSERT_TRUE(wait_until([&] { return source_of(r, "MON 3") == "CAM 4"; }));

  // The refresh goes on a second apart after an error reply and after a reply of
  // another kind (that one is ended by its time-out, which resets onto the backup).
  kind = 1;
  const std::string out = routertest::captured([&] {
    advance(1000);
    ASSERT_TRUE(wait_until([&] { return main_sym.request_count() == 3; }));
    ASSERT_TRUE(idle_request(r));
  });
  EXPECT_NE(std::string::npos, out.find("EvtzSym: error 12 response received ")) << out;
  kind = 2;
  advance(1000);
  ASSERT_TRUE(wait_until([&] { return main_sym.request_count() == 4; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(RQT_STATUS, sym_port(r)->request_type);
  advance(250);
  ASSERT_TRUE(wait_until([&] { return backup_sym.connected() && sym_normal(r); }));
  kind = 0;
  for (int i = 0; i < 4 && backup_sym.request_count() == 0; ++i) {
    advance(1000);
    wait_until([&] { return backup_sym.request_count() > 0; }, 300);
  }
  ASSERT_GT(backup_sym.request_count(), 0u);
  EXPECT_EQ(0u, backup_sym.received().find("DI() { dst = \"")) << backup_sym.received();

  // A take of two 20-character names goes out whole.
  const std::string dst(20, 'D');
  const std::string src(20, 'S');
  wish.output = named_output(r, dst.c_str());
  wish.wanted = create_router_input(r, src.c_str(), 1, CM_CREATE_NEW, NONE);
  iprframe_output_update = wishing_update;
  ASSERT_TRUE(idle_request(r));
  const std::string take = "RT() { dst = \"" + dst + "\" src = \"" + src + "\" }";
  EXPECT_EQ(66u, take.size());
  for (int i = 0; i < 4 && backup_sym.received().find(take) == std::string::npos; ++i) {
    advance(1000);
    wait_until([&] { return backup_sym.received().find(take) != std::string::npos; }, 300);
  }
  EXPECT_NE(std::string::npos, backup_sym.received().find(take)) << backup_sym.received();
  EXPECT_EQ(1, wish.asked.load());
  ASSERT_TRUE(idle_request(r));
}

TEST_F(EvtzsymTaskTest, TenSetUpAndRemovalRoundsLeaveWordZeroClear) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("EvtzsymTaskTest.TenSetUpAndRemovalRoundsLeaveWordZeroClear", NETNS));
    return;
  }
  FakeHub sym("127.0.0.1", REQUEST_END, 23);
  sym.script([](const std::string&) { return std::string("OK(0){\"VTR 1\",\"CAM 2\"}") + ETX; });
  const MEMIDX a = make_router("SYMA");
  const MEMIDX b = make_router("SYMB");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(evtzsym_setup(0, LOOP1, 0, "", RM_EVTZSYM, a, TRUE));
    ASSERT_TRUE(wait_until([&] {
      const IPR_PORT* p = iprframe_port_of_router(evtzsym_ports, a);
      return p && p->oplist_handle < IPR_NOT_REGISTERED && p->ctrl_oplist_handle < IPR_NOT_REGISTERED;
    }));
    ASSERT_TRUE(evtzsym_remove(0, a, TRUE));
    EXPECT_EQ(0, router_info_get(a, 0, nullptr));
    // A second removal of the same router finds no port and stops nothing.
    ASSERT_TRUE(evtzsym_setup(0, LOOP1, 0, "", RM_EVTZSYM, b, TRUE));
    routertest::captured([&] { EXPECT_TRUE(evtzsym_remove(0, a, TRUE)); });
    EXPECT_NE(nullptr, iprframe_port_of_router(evtzsym_ports, b));
    ASSERT_TRUE(evtzsym_remove(0, b, TRUE));
  }
  EXPECT_EQ(4, evtzsym_ports.top);
  // The cursors and watchdog users went back each round: every watchdog user registered
  // was given back. Router a's task always registers (the round waits for its lists);
  // router b is removed at once, and on a loaded machine its task may be stopped before
  // it registers anything, which then has nothing to give back.
  std::lock_guard<std::mutex> lock(rec.mx);
  size_t reg = 0;
  size_t unreg = 0;
  for (const std::string& w : rec.watchdogs) (w.rfind("reg ", 0) == 0 ? reg : unreg)++;
  EXPECT_GE(reg, 10u);
  EXPECT_LE(reg, 20u);
  EXPECT_EQ(reg, unreg);
}

TEST_F(EvtzsymTaskTest, AFifthRouterIsRefused) {
  const std::string out = routertest::captured([&] {
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(evtzsym_setup(0, 0, 0, "", RM_EVTZSYM, make_router(("S" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(evtzsym_setup(0, 0, 0, "", RM_EVTZSYM, make_router("S4"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
