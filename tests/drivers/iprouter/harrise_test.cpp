// The Harris/Leitch Telnet driver: bytes fed through a port record's ring and the
// dialogue's scan (no connection), then the port task against fake Harris routers on
// loopback addresses at the ports its format names: the login, the polling cycle,
// status lines, takes, switch-over, removal and the record table's limit.
#include <cstring>

#include "iprouter_test_util.h"
#include "support/fake_harris.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

using qmxtest::FakeHarris;

class HarriseScanTest : public ScratchPortTest<&harrise_driver> {
 protected:
  IPR_PORT& attach(MEMIDX router) {
    IPR_PORT& p = bind_scratch(router);
    p.prompt_found = TRUE;
    p.request_response_timer = 5000;
    return p;
  }
};

struct ScanCase {
  const char* name;
  std::vector<std::string> chunks;
  UINT bits;
  const char* output;
  const char* source;  // "" none
  bool reply_cleared;
};

TEST_F(HarriseScanTest, StatusLinesInTheirForms) {
  const ScanCase cases[] = {
      {"a status line", {"S:05,3\r"}, HARRISE_RX_STATUS, "005[1]", "003[1]", true},
      {"split between reads", {"S:0", "5,3", "\r"}, HARRISE_RX_STATUS, "005[1]", "003[1]", true},
      {"input X is 999", {"S:05,X\r"}, HARRISE_RX_STATUS, "005[1]", "999[1]", true},
      {"hexadecimal, level 2", {"S:11A,1F\r"}, HARRISE_RX_STATUS, "026[2]", "031[2]", true},
      {"ended by LF: no report", {"S:05,3\n"}, 0, "005[1]", "", false},
      {"a control character loses the line before it", {"S:0\x01" "5,3\r"}, 0, "005[1]", "", false},
      {"an output past 16 bits does not wrap onto output 5", {"S:010005,3\r"}, 0, "005[1]", "", false},
      {"an input past 16 bits does not wrap onto input 3", {"S:05,10003\r"}, 0, "005[1]", "", false},
      {"a bare prompt answers the query", {">"}, 0, "005[1]", "", true},
      {"other text is discarded", {"Leitch>\r\n"}, 0, "005[1]", "", true},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.name);
    const MEMIDX r = make_router(("HR" + std::to_string(&c - cases)).c_str());
    output_on(r, 5, 1);
    output_on(r, 26, 2);
    IPR_PORT& p = attach(r);
    UINT bits = 0;
    for (const std::string& chunk : c.chunks) bits |= feed(chunk);
    EXPECT_EQ(c.bits, bits & ~IPR_RX_BYTES);
    EXPECT_EQ(c.source, source_of(r, c.output));
    EXPECT_EQ(c.reply_cleared ? 0 : 5000, p.request_response_timer);
    EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  }
}

TEST_F(HarriseScanTest, LoginElements) {
  const MEMIDX r = make_router("HR");
  IPR_PORT& p = attach(r);
  p.prompt_found = FALSE;
  EXPECT_EQ(0u, feed("Welcome to LEITCH Telnet\n\n") & ~IPR_RX_BYTES);
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
  // A prompt that has partly come is not recognised until the rest is in.
  EXPECT_EQ(0u, feed("logi") & ~IPR_RX_BYTES);
  EXPECT_EQ(4, p.rx_ctrl.bytes_in_buffer);
  EXPECT_EQ(HARRISE_RX_LOGIN, feed("n: ") & ~IPR_RX_BYTES);
  EXPECT_EQ(HARRISE_RX_PASSWORD, feed("password: ") & ~IPR_RX_BYTES);
  // The password's echo is swallowed; the first ">" ends the login.
  EXPECT_EQ(HARRISE_RX_PROMPT, feed("***********\r\n>") & ~IPR_RX_BYTES);
  EXPECT_TRUE(p.prompt_found);
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

TEST_F(HarriseScanTest, LongFlowsWithoutLineEndsAreDropped) {
  const MEMIDX r = make_router("HR");
  output_on(r, 5, 1);
  IPR_PORT& p = attach(r);
  const std::string out = routertest::captured([&] {
    feed(std::string(5000, 'a'));
    feed(std::string(10, 'b'));
  });
  EXPECT_NE(std::string::npos, out.find("Buffer Overflow")) << out;
  feed("\rS:05,3\r");
  EXPECT_EQ("003[1]", source_of(r, "005[1]"));
  EXPECT_EQ(0, p.rx_ctrl.bytes_in_buffer);
}

// ---- Port task ----

class HarriseTaskTest : public IpRouterTest {
 protected:
  static BOOL bind_harris(MEMIDX router, FakeHarris& main, FakeHarris* backup, WORD model = RM_HARRISIP) {
    const std::string f = format(main.port(), backup ? backup->port() : main.port());
    const BOOL ok = model == RM_HARRIS2E ? harrise_setup2(0, LOOP1, backup ? LOOP2 : 0, f.c_str(), model, router, TRUE)
                                         : harrise_setup(0, LOOP1, backup ? LOOP2 : 0, f.c_str(), model, router, TRUE);
    if (ok) router_register(0, router, TRUE, harrise_init_fnc);
    return ok;
  }
  static IPR_PORT* hr_port(MEMIDX router) { return iprframe_port_of_router(harrise_ports, router); }
  static bool hr_normal(MEMIDX router) {
    const IPR_PORT* p = hr_port(router);
    return p && p->task_state == TSKS_NORMAL;
  }
  static size_t count(FakeHarris& h, const std::string& command) {
    const std::vector<std::string> c = h.commands();
    return static_cast<size_t>(std::count(c.begin(), c.end(), command));
  }
  // Moves the clock a second at a time until the router has seen `n` commands.
  static bool step_until(FakeHarris& h, size_t n) {
    for (int i = 0; i < 12; ++i) {
      if (wait_until([&] { return h.commands().size() >= n; }, 200)) return true;
      advance(1000);
    }
    return false;
  }
};

TEST_F(HarriseTaskTest, LoginPollingCycleStatusAndTake) {
  FakeHarris main_hr("127.0.0.1", '^');
  FakeHarris backup_hr("127.0.0.2", '^');
  main_hr.preset(1, 5, 3);
  main_hr.preset(2, 26, 4);
  const MEMIDX r = make_router("HR");
  ASSERT_TRUE(bind_harris(r, main_hr, &backup_hr));
  ASSERT_TRUE(wait_until([&] { return hr_normal(r) && main_hr.commands().size() >= 4; }));
  EXPECT_EQ(std::string("leitch\rquornbexlat\rT F\r@ ?\r"), main_hr.received());
  EXPECT_EQ(0, main_hr.protocol_errors());

  // A new output is queried at once.
  output_on(r, 26, 2);
  ASSERT_TRUE(wait_until([&] { return source_of(r, "026[2]") == "004[2]"; }));
  EXPECT_EQ(1u, count(main_hr, "@ X^11A"));
  output_on(r, 5, 1);
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[1]") == "003[1]"; }));

  // Unasked status lines.
  main_hr.send_text("S:05,X\r");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[1]") == "999[1]"; }));
  main_hr.send_text("S:05,7\n");
  main_hr.send_text("S:05,3\r");
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[1]") == "003[1]"; }));

  // Eight steps a second apart: six queries, then "@ ?" and "T F".
  const size_t before = main_hr.commands().size();
  for (size_t n = before + 1; n <= before + 8; ++n) ASSERT_TRUE(step_until(main_hr, n)) << n;
  const std::vector<std::string> c = main_hr.commands();
  const std::vector<std::string> cycle(c.begin() + static_cast<long>(before), c.begin() + static_cast<long>(before) + 8);
  for (int i = 0; i < 6; ++i)
    EXPECT_TRUE(cycle[static_cast<size_t>(i)] == "@ X^11A" || cycle[static_cast<size_t>(i)] == "@ X^05") << cycle[static_cast<size_t>(i)];
  EXPECT_EQ("@ ?", cycle[6]);
  EXPECT_EQ("T F", cycle[7]);

  // A take: 005[1] to 003[1] wanted while the router reports 007[1].
  wish.output = get_router_output_index(r, "005[1]", 1);
  wish.wanted = get_router_input_index(r, "003[1]", 1);
  wish.asked = 0;
  iprframe_output_update = wishing_update;
  main_hr.send_text("S:05,7\r");
  ASSERT_TRUE(wait_until([&] { return count(main_hr, "@ X:0/5,3") == 1; }));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[1]") == "003[1]"; }));
  iprframe_output_update = program_output_update;

  // A router gone silent while the cycle goes on querying it once a second: 5 s after
  // the first unanswered query the port logs into the other router.
  main_hr.silent(true);
  int seconds = 0;
  for (; seconds < 12 && !backup_hr.logged_in(); ++seconds) {
    const size_t sent = main_hr.commands().size();
    advance(1000);
    wait_until([&] { return main_hr.commands().size() > sent || backup_hr.logged_in(); }, 300);
  }
  EXPECT_LE(seconds, 8);
  EXPECT_TRUE(backup_hr.logged_in()) << hr_port(r)->task_state << " " << backup_hr.received() << "|" << backup_hr.connections();
  EXPECT_EQ(0, main_hr.protocol_errors());
  EXPECT_EQ(0, backup_hr.protocol_errors());
}

TEST_F(HarriseTaskTest, Harris2eQueriesWithItsOwnMark) {
  FakeHarris hr("127.0.0.1", '?');
  hr.preset(2, 26, 1);
  const MEMIDX r = make_router("HR2");
  ASSERT_TRUE(bind_harris(r, hr, nullptr, RM_HARRIS2E));
  ASSERT_TRUE(wait_until([&] { return hr_normal(r); }));
  output_on(r, 26, 2);
  ASSERT_TRUE(wait_until([&] { return source_of(r, "026[2]") == "001[2]"; }));
  EXPECT_EQ(1u, count(hr, "@ X?11A"));
  EXPECT_EQ(0, hr.protocol_errors());
}

TEST_F(HarriseTaskTest, AMainThatNeverPromptsGivesWayToTheBackup) {
  FakeHarris main_hr("127.0.0.1", '^');
  FakeHarris backup_hr("127.0.0.2", '^');
  main_hr.never_prompt(true);
  const MEMIDX r = make_router("HR");
  ASSERT_TRUE(bind_harris(r, main_hr, &backup_hr));
  ASSERT_TRUE(wait_until([&] { return main_hr.connected(); }));
  for (int i = 0; i < 12 && !hr_normal(r); ++i) {
    advance(1000);
    wait_until([&] { return hr_normal(r); }, 100);
  }
  EXPECT_TRUE(hr_normal(r));
  EXPECT_TRUE(backup_hr.logged_in());
  EXPECT_EQ("", main_hr.received());
}

TEST_F(HarriseTaskTest, RemovalDuringTheLoginReturnsWithoutTheLoginsTime) {
  FakeHarris hr("127.0.0.1", '^');
  hr.never_prompt(true);
  const MEMIDX r = make_router("HR");
  ASSERT_TRUE(bind_harris(r, hr, nullptr));
  ASSERT_TRUE(wait_until([&] { return hr.connected(); }));
  // The executive's clock stands still: the login's receive would never end by time.
  const DWORD at = manual_tick.load();
  ASSERT_TRUE(harrise_remove(0, r, TRUE));
  EXPECT_EQ(at, manual_tick.load());
  EXPECT_EQ(nullptr, hr_port(r));
  EXPECT_EQ(0, router_info_get(r, 0, nullptr));
}

TEST_F(HarriseTaskTest, ANinthRouterIsRefusedAndRoundsOfSetUpAndRemovalKeepWorking) {
  const std::string out = routertest::captured([&] {
    for (int i = 0; i < 8; ++i)
      EXPECT_TRUE(harrise_setup(0, 0, 0, "", RM_HARRISIP, make_router(("H" + std::to_string(i)).c_str()), TRUE));
    EXPECT_FALSE(harrise_setup(0, 0, 0, "", RM_HARRISIP, make_router("H8"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  for (int i = 0; i < 8; ++i) {
    MEMIDX router = NONE;
    get_router_index(("H" + std::to_string(i)).c_str(), &router);
    ASSERT_TRUE(harrise_remove(0, router, TRUE));
    EXPECT_EQ(0, router_info_get(router, 0, nullptr));
  }
  // Ten rounds on one router, a second removal each time finding no port.
  MEMIDX a = NONE;
  get_router_index("H0", &a);
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(harrise_setup(0, 0, 0, "", RM_HARRISIP, a, TRUE));
    ASSERT_TRUE(wait_until([&] {
      const IPR_PORT* p = hr_port(a);
      return p && p->oplist_handle < IPR_NOT_REGISTERED && p->ctrl_oplist_handle < IPR_NOT_REGISTERED;
    }));
    ASSERT_TRUE(harrise_remove(0, a, TRUE));
    EXPECT_EQ(0, router_info_get(a, 0, nullptr));
    routertest::captured([&] { EXPECT_TRUE(harrise_remove(0, a, TRUE)); });
  }
  EXPECT_EQ(8, harrise_ports.top);
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
