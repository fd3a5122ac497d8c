// The video hub driver's port task against fake video hubs on loopback addresses:
// requests and polls, status and labels, takes through a recording router output
// control, main/backup switch-over and connection resets, removal, the record table's
// limits. Time on the executive's clock moves only when a test advances it.
#include <cstring>

#include "iprouter_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char ROUTING[] = "VIDEO OUTPUT ROUTING:\r\r";
constexpr char INPUTS[] = "INPUT LABELS:\r\r";
constexpr char OUTPUTS[] = "OUTPUT LABELS:\r\r";

// A hub that answers each request with the block given for it ("" nothing).
std::function<std::string(const std::string&)> answers(std::string routing, std::string inputs = "",
                                                       std::string outputs = "") {
  return [=](const std::string& request) {
    if (request == ROUTING) return routing;
    if (request == INPUTS) return inputs;
    if (request == OUTPUTS) return outputs;
    return std::string();
  };
}

class TaskTest : public IpRouterTest {
 protected:
  // Binds the router to the hub(s) and waits until the port reads its connection.
  void start(MEMIDX router, FakeHub& main_hub, FakeHub* backup = nullptr) {
    const WORD backup_port = backup ? backup->port() : main_hub.port();
    ASSERT_TRUE(bind(router, LOOP1, backup ? LOOP2 : 0, format(main_hub.port(), backup_port).c_str()));
    // Up and past its first transmit check, which starts the poll timer.
    ASSERT_TRUE(wait_until([&] { return in_normal(router) && port_of(router)->request_timer != 0; }));
  }
  // Advances the clock and waits (real time) for the hub's request count to reach n.
  static bool requests_reach(FakeHub& hub, size_t n, long ms = 3000) {
    return wait_until([&] { return hub.request_count() >= n; }, ms);
  }
  // Waits until the port awaits no answer (the last request was answered).
  static bool answered(MEMIDX router) {
    return wait_until([&] { return port_of(router)->response_timer == 0; });
  }
  // Moves the clock a poll period at a time until the hub has seen n requests.
  static bool poll_until(FakeHub& hub, size_t n) {
    for (int i = 0; i < 10; ++i) {
      advance(1000);
      if (requests_reach(hub, n, 300)) return true;
    }
    return false;
  }
};

TEST_F(TaskTest, NewOutputsAndInputsAreQueriedThenPollsAlternateASecondApart) {
  FakeHub hub("127.0.0.1");
  hub.script(answers("VIDEO OUTPUT ROUTING:\r0 5\r\r", "INPUT LABELS:\r2 Camera 3\r\r", "OUTPUT LABELS:\r0 PGM\r\r"));
  const MEMIDX r = make_router("HUB");
  start(r, hub);
  add_output(r, 1);
  ASSERT_TRUE(requests_reach(hub, 1));
  ASSERT_TRUE(wait_until([&] { return selected(r, 1) == "006[1]"; }));
  // The input the report created is announced and asked for like any new input.
  ASSERT_TRUE(requests_reach(hub, 2));
  const MEMIDX in3 = add_input(r, 3);
  ASSERT_TRUE(requests_reach(hub, 3));
  ASSERT_TRUE(wait_until([&] { return labels(FALSE, in3).first == "Camera 3"; }));
  ASSERT_TRUE(answered(r));
  // Nothing more until the poll timer runs out.
  advance(990);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(3u, hub.request_count());
  advance(10);
  ASSERT_TRUE(requests_reach(hub, 4));
  ASSERT_TRUE(answered(r));
  ASSERT_TRUE(poll_until(hub, 5));
  ASSERT_TRUE(answered(r));
  ASSERT_TRUE(poll_until(hub, 6));
  const std::vector<std::string> expected = {ROUTING, INPUTS, INPUTS, ROUTING, OUTPUTS, ROUTING};
  EXPECT_EQ(expected, hub.requests());
  EXPECT_EQ(std::string(ROUTING) + INPUTS + INPUTS + ROUTING + OUTPUTS + ROUTING, hub.received());
  ASSERT_TRUE(wait_until([&] { return labels(TRUE, get_router_output_index(r, "001[1]", 1)).first == "PGM"; }));
  EXPECT_EQ(1, hub.connections());
  EXPECT_EQ(TSKS_NORMAL, port_of(r)->task_state);
  // Read once the task has gone: one post for the crosspoint (the polls repeated it
  // unchanged) and one for each label set.
  ASSERT_TRUE(bmvhe_remove(0, r, TRUE));
  EXPECT_EQ(3, tally_posts());
}

TEST_F(TaskTest, ARouterWithoutOutputsAsksOnlyForOutputLabels) {
  FakeHub hub("127.0.0.1");
  hub.script(answers("", "", "OUTPUT LABELS:\r0 PGM\r\r"));
  const MEMIDX r = make_router("EMPTY");
  start(r, hub);
  const WORD saved_level = error_report_level;
  error_report_level = RPT_INFO;
  const std::string out = routertest::captured([&] { EXPECT_TRUE(poll_until(hub, 1)); });
  error_report_level = saved_level;
  EXPECT_NE(std::string::npos, out.find("No dest defined on BMVH port")) << out;
  EXPECT_EQ(std::vector<std::string>{OUTPUTS}, hub.requests());
}

// Router output control as the take engine behaves for ctrlbits 0: a report that
// differs from the wanted input asks for a take (CTE_REQUEST) and starts the take
// timer; a report within the take time that still differs asks again (CTE_RETRY);
// the report of the wanted input ends it.
struct FakeControl {
  MEMIDX output = NONE;
  MEMIDX wanted = NONE;
  bool timer = false;
  DWORD started = 0;
  std::vector<COMTAKE_EVENT> events;
};
FakeControl control;
std::atomic<bool> control_done{false};

DWORD control_update(WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD ctrlbits, long timeout,
                     IPR_TAKE_FNC fnc) {
  const DWORD result = program_output_update(lport, router, output, n, names, ctrlbits, timeout, fnc);
  if (n != 1 || output != control.output) return result;
  const MEMIDX reported = get_router_input_index(router, names, 1);
  if (reported == control.wanted) {
    control.timer = false;
    control_done = true;
    return result;
  }
  COMTAKE_EVENT event = CTE_REQUEST;
  if (control.timer) {
    if (manual_tick.load() - control.started >= static_cast<DWORD>(timeout)) return result;
    event = CTE_RETRY;
  } else {
    control.timer = true;
    control.started = manual_tick.load();
  }
  control.events.push_back(event);
  fnc(event, lport, router, output, 1, &control.wanted);
  return result;
}

TEST_F(TaskTest, ATakeIsSentAndRepeatedWhileTheReportShowsTheOldInput) {
  FakeHub hub("127.0.0.1");
  const std::string take = "VIDEO OUTPUT ROUTING:\r1 6\r\r";
  int takes = 0;
  hub.script([&](const std::string& request) -> std::string {
    if (request == ROUTING) return "VIDEO OUTPUT ROUTING:\r1 5\r\r";
    // The first take is not carried out yet; the second is.
    if (request == take) return ++takes == 1 ? "VIDEO OUTPUT ROUTING:\r1 5\r\r" : "VIDEO OUTPUT ROUTING:\r1 6\r\r";
    return "";
  });
  const MEMIDX r = make_router("HUB");
  control = FakeControl{};
  control_done = false;
  control.wanted = add_input(r, 7);
  add_input(r, 6);  // so the reports create no input (whose label would be asked for)
  control.output = add_output(r, 2);
  iprframe_output_update = control_update;
  debug_flag[IPR_FLAG_TRACE_CHANGES] = TRUE;
  start(r, hub);
  advance(1000);  // the first poll asks for the routing
  ASSERT_TRUE(wait_until([&] { return control_done.load(); }));
  EXPECT_EQ((std::vector<std::string>{ROUTING, take, take}), hub.requests());
  EXPECT_EQ(std::string(ROUTING) + take + take, hub.received());
  EXPECT_EQ((std::vector<COMTAKE_EVENT>{CTE_REQUEST, CTE_RETRY}), control.events);
  EXPECT_EQ("007[1]", selected(r, 2));
  // The report ended the take's wait: no reset followed.
  advance(300);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(1, hub.connections());
}

TEST_F(TaskTest, TakeCallbackSendsNothingWithoutNumbers) {
  FakeHub hub("127.0.0.1");
  const MEMIDX r = make_router("HUB");
  const MEMIDX named = create_router_output(r, "PGM", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  MEMIDX in = add_input(r, 2);
  const MEMIDX numbered = add_output(r, 1);
  start(r, hub);
  IPR_PORT* p = port_of(r);
  // The callback normally runs on the port task; with no traffic here it can be
  // called from the test.
  bmvhe_take_event(CTE_REQUEST, 0, r, named, 1, &in);
  bmvhe_take_event(CTE_REQUEST, 0, r, numbered, 0, nullptr);
  EXPECT_FALSE(p->take_event);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ("", hub.received());
}

TEST_F(TaskTest, ASilentMainSwitchesToTheBackupAndResetTimeResetsBoth) {
  FakeHub main_hub("127.0.0.1");
  FakeHub backup_hub("127.0.0.2");
  main_hub.silent(true);
  backup_hub.script(answers("VIDEO OUTPUT ROUTING:\r0 5\r\r"));
  const MEMIDX r = make_router("HUB");
  add_input(r, 6);
  start(r, main_hub, &backup_hub);
  DWORD advanced = 0;
  add_output(r, 1);
  ASSERT_TRUE(requests_reach(main_hub, 1));
  EXPECT_EQ(0u, backup_hub.request_count());
  // 250 ms without an answer: the port resets onto the backup, whose answer to the
  // next request is applied.
  advance(300);
  advanced += 300;
  ASSERT_TRUE(wait_until([&] { return port_of(r)->sock_current == port_of(r)->sock_backup; }));
  advance(700);
  advanced += 700;
  ASSERT_TRUE(requests_reach(backup_hub, 1));
  ASSERT_TRUE(wait_until([&] { return selected(r, 1) == "006[1]"; }));
  EXPECT_EQ(std::vector<std::string>{ROUTING}, main_hub.requests());
  EXPECT_EQ(std::vector<std::string>{ROUTING}, backup_hub.requests());
  // Both silent now: every poll times out, each reset alternates the connections, and
  // once more than 5 s of reset time have been counted both are connected anew.
  backup_hub.silent(true);
  DWORD first_reconnect = 0;
  for (int i = 0; i < 60 && (main_hub.connections() < 2 || backup_hub.connections() < 2); ++i) {
    advance(400);
    advanced += 400;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!first_reconnect && (main_hub.connections() > 1 || backup_hub.connections() > 1)) first_reconnect = advanced;
  }
  EXPECT_EQ(2, main_hub.connections());
  EXPECT_EQ(2, backup_hub.connections());
  EXPECT_GE(first_reconnect, 5000u);
  EXPECT_GT(main_hub.request_count(), 1u);
  EXPECT_GT(backup_hub.request_count(), 1u);
}

TEST_F(TaskTest, ALineCutByADroppedConnectionHoldsNeitherTaskNorRemoval) {
  FakeHub hub("127.0.0.1");
  hub.silent(true);
  const MEMIDX r = router_with_outputs("HUB", {1, 2});
  start(r, hub);
  add_output(r, 3);
  ASSERT_TRUE(requests_reach(hub, 1));
  hub.send_text("VIDEO OUTPUT ROUTING:\r0 5\r1 ");
  ASSERT_TRUE(wait_until([&] { return selected(r, 1) == "006[1]"; }));
  hub.drop();
  // The task goes on: the next poll reconnects and asks again.
  hub.silent(false);
  hub.script(answers("VIDEO OUTPUT ROUTING:\r2 8\r\r"));
  for (int i = 0; i < 40 && selected(r, 3) != "009[1]"; ++i) {
    advance(300);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(2, hub.connections());
  ASSERT_TRUE(wait_until([&] { return selected(r, 3) == "009[1]"; }));
  EXPECT_EQ("", selected(r, 2));
  // A line that never ends while the removal comes.
  hub.silent(true);
  hub.send_text("VIDEO OUTPUT ROUTING:\r0 1");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const auto t0 = Clock::now();
  EXPECT_TRUE(bmvhe_remove(0, r, TRUE));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(nullptr, port_of(r));
  EXPECT_EQ(0, router_info_get(r, 0, nullptr));
}

TEST_F(TaskTest, AnUnendedFlowOverflowsTheRingAndTheNextBlockParses) {
  FakeHub hub("127.0.0.1");
  hub.silent(true);
  const MEMIDX r = router_with_outputs("HUB", {1});
  start(r, hub);
  const std::string out = routertest::captured([&] {
    hub.send_text(std::string(4000, 'x'));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    hub.send_text("\r\rVIDEO OUTPUT ROUTING:\r0 9\r\r");
    EXPECT_TRUE(wait_until([&] { return selected(r, 1) == "010[1]"; }));
  });
  EXPECT_EQ(1u, routertest::count_of(out, "Buffer Overflow")) << out;
}

TEST_F(TaskTest, RemovalFromTheIdleStateReturnsWithinAbout750Ms) {
  const MEMIDX r = make_router("IDLE");
  ASSERT_TRUE(bind(r, 0, 0, ""));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> lock(rec.mx);
    return port_of(r)->task_state == TSKS_IDLE && rec.watchdogs.size() == 1;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // into the 500 ms sleep
  const auto t0 = Clock::now();
  EXPECT_TRUE(bmvhe_remove(0, r, TRUE));
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  EXPECT_EQ(nullptr, port_of(r));
  // A router without a port: at once, with a SOFTWARE report.
  const std::string out = routertest::captured([&] { EXPECT_TRUE(bmvhe_remove(0, r, TRUE)); });
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
}

TEST_F(TaskTest, AFifthRouterIsRefused) {
  std::vector<MEMIDX> routers;
  for (int i = 0; i < 5; ++i) routers.push_back(make_router(("R" + std::to_string(i)).c_str()));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(bind(routers[i], 0, 0, "")) << i;
  // The first record taken is 0, then 1, 2 and 3; info word 0 holds index + 1.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(i + 1, router_info_get(routers[i], 0, nullptr));
  const std::string out = routertest::captured([&] { EXPECT_FALSE(bind(routers[4], 0, 0, "")); });
  EXPECT_NE(std::string::npos, out.find("no free port")) << out;
  EXPECT_EQ(0, router_info_get(routers[4], 0, nullptr));
  // Setting a bound router up again keeps its record.
  EXPECT_TRUE(bind(routers[1], 0, 0, ""));
  EXPECT_EQ(2, router_info_get(routers[1], 0, nullptr));
  ASSERT_TRUE(bmvhe_remove(0, routers[2], TRUE));
  EXPECT_TRUE(bind(routers[4], 0, 0, ""));
  EXPECT_EQ(3, router_info_get(routers[4], 0, nullptr));
}

TEST_F(TaskTest, SetUpAndRemovalTenTimesKeepsCursorsAndWatchdogUsers) {
  FakeHub hub("127.0.0.1");
  hub.script(answers("VIDEO OUTPUT ROUTING:\r0 1\r6 2\r\r"));
  const MEMIDX a = router_with_outputs("A", {1});
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    start(a, hub);
    ASSERT_TRUE(bmvhe_remove(0, a, TRUE));
  }
  // Every cursor slot of the router is free again.
  std::vector<WORD> slots;
  for (int i = 0; i < 8; ++i) slots.push_back(router_output_list_register(a));
  for (WORD s : slots) EXPECT_LT(s, 8) << "a cursor slot was lost";
  for (WORD s : slots) router_output_list_unregister(s, a);
  {
    std::lock_guard<std::mutex> lock(rec.mx);
    EXPECT_EQ(20u, rec.watchdogs.size());
    EXPECT_EQ(10, std::count(rec.watchdogs.begin(), rec.watchdogs.end(), "reg bmvhe"));
  }
  // Another router on the freed record polls its own outputs.
  const MEMIDX b = router_with_outputs("B", {7});
  add_input(b, 3);
  start(b, hub);
  advance(1000);
  ASSERT_TRUE(wait_until([&] { return selected(b, 7) == "003[1]"; }));
  EXPECT_EQ(7, port_of(b)->request_io);
  EXPECT_EQ("", selected(a, 1));
}

// A read never takes more than the ring's free space: with the unconsumed bytes
// wrapping round the end, the space up to the end is larger.
TEST_F(TaskTest, AReadIsBoundedByTheFreeSpace) {
  static IPR_DRIVER roomy = bmvhe_driver;
  roomy.overflow_level = 4096;  // no overflow: the ring may fill completely
  static IPR_DRIVER_STATE state = {.driver = &roomy, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                   .initialised = FALSE};
  iprframe_init(state);
  FakeHub hub("127.0.0.1");
  const std::string address = "127.0.0.1:" + std::to_string(hub.port());
  WORD handle = IPR_SOCKET_NONE;
  ASSERT_EQ(COMERR_OK, TCPIPInstall(0, address.c_str(), nullptr, 0, 0, &handle, 0));
  IPR_PORT& p = state.port_ctrl[0];
  p.sock_current = handle;
  p.run = TRUE;
  IPR_RXBUF& ring = p.rx_ctrl;
  rb_clear(ring);
  ring.get1 = ring.put = 3000;
  std::string old(3800, ' ');
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i % 26);
  rb_append(ring, old.data(), static_cast<WORD>(old.size()));
  ring.get2 = ring.bytes_in_buffer;  // scanned: a line still without its end
  ring.message_length = ring.bytes_in_buffer;
  BYTE probe = 0;
  WORD probe_size = 1;
  TCPIPReceiveBuffer(handle, &probe, &probe_size, 50, FALSE);  // connects
  ASSERT_TRUE(wait_until([&] { return hub.connected(); }));
  hub.send_text(std::string(1000, '#'));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  iprframe_message_receive(p, 100, FALSE);
  EXPECT_EQ(4096, ring.bytes_in_buffer);
  std::string kept(old.size(), '\0');
  rb_read(ring, ring.get1, kept.data(), static_cast<UINT>(kept.size()));
  EXPECT_EQ(old, kept);
  std::string added(296, '\0');
  rb_read(ring, ring.get1 + 3800u, added.data(), 296);
  EXPECT_EQ(std::string(296, '#'), added);
  TCPIPUninstall(handle);
  p.sock_current = IPR_SOCKET_NONE;
  p.run = FALSE;
}

// A removal that begins while the port resets its connection: the reset closes it,
// and nothing of the port (the reset's drain, a poll) connects again before the task
// has freed its record. The removal is made to begin right there: the driver's parser
// restart, the reset's first step, starts the remover and waits until it has asked the
// task to end.
IPR_DRIVER reset_driver = bmvhe_driver;
IPR_DRIVER_STATE reset_state = {.driver = &reset_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                .initialised = FALSE};
std::atomic<bool> remove_at_reset{false};
MEMIDX reset_router = NONE;
std::thread reset_remover;

TEST_F(TaskTest, ARemovalThatBeginsInAResetOpensNoNewConnection) {
  reset_driver.rx_start = [](IPR_PORT& port) {
    bmvhe_driver.rx_start(port);
    if (!remove_at_reset.exchange(false)) return;
    reset_remover = std::thread([] { iprframe_remove(reset_state, reset_router); });
    wait_until([&] { return !port.run; });
  };
  iprframe_init(reset_state);
  FakeHub hub("127.0.0.1");
  hub.silent(true);
  reset_router = make_router("GOING");
  ASSERT_TRUE(iprframe_setup(reset_state, LOOP1, 0, format(hub.port(), hub.port()).c_str(), reset_router));
  router_register(0, reset_router, TRUE, [](PPORT physical, MEMIDX router, MEMIDX io, WORD event) {
    return iprframe_init_fnc(reset_state, physical, router, io, event);
  });
  const auto port = [] { return iprframe_port_of_router(reset_state, reset_router); };
  ASSERT_TRUE(wait_until([&] { return port() && port()->task_state == TSKS_NORMAL && port()->request_timer != 0; }));
  ASSERT_TRUE(wait_until([&] { return hub.connections() == 1; }));
  // A query that is never answered; past its time-out and the reset time the port
  // resets both connections, and the removal begins in that reset.
  remove_at_reset = true;
  add_output(reset_router, 1);
  ASSERT_TRUE(requests_reach(hub, 1));
  advance(6000);
  ASSERT_TRUE(wait_until([&] { return !remove_at_reset && reset_remover.joinable(); }));
  reset_remover.join();
  EXPECT_EQ(nullptr, port());
  EXPECT_FALSE(wait_until([&] { return hub.connections() > 1; }, 500)) << "a port being removed connected again";
  EXPECT_FALSE(hub.connected());
  EXPECT_EQ(1u, hub.request_count());
}

// A removal that comes while the port task sends to a router that refuses every
// connection: the send connects on demand and, refused, tries again after each
// connect delay until its time-out. Told that it is ending, the task gives that up
// instead of trying the address again and again for the rest of the send's time. The
// driver's query and poll send here with a long time-out (10 s), so that the send is
// surely still connecting when the removal asks.
IPR_DRIVER refused_driver = bmvhe_driver;
IPR_DRIVER_STATE refused_state = {.driver = &refused_driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                  .initialised = FALSE};
constexpr DWORD LONG_SEND_MS = 10000;
std::atomic<bool> refused_in_send{false};
std::atomic<bool> refused_sent{false};
std::atomic<COMERR> refused_code{COMERR_OK};

// A send of the routing request as the frame makes it, with the long time-out.
void refused_send(IPR_PORT& port) {
  if (!port.run || port.sock_current == IPR_SOCKET_NONE) return;
  static const char text[] = "VIDEO OUTPUT ROUTING:\r\r";
  WORD size = sizeof text - 1;
  refused_in_send = true;
  refused_code = TCPIPSendBuffer(port.sock_current, reinterpret_cast<const BYTE*>(text), &size, LONG_SEND_MS, FALSE);
  refused_in_send = false;
  refused_sent = true;
}

TEST_F(TaskTest, ARemovalWhileASendConnectsToARouterThatRefusesEndsTheTaskAtOnce) {
  refused_driver.poll = [](IPR_PORT& port) { refused_send(port); };
  refused_driver.query_new = [](IPR_PORT& port, BOOL, WORD, WORD) { refused_send(port); };
  iprframe_init(refused_state);
  // A port nobody listens on: every connect is refused.
  const int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, ::bind(probe, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t length = sizeof a;
  ASSERT_EQ(0, getsockname(probe, reinterpret_cast<sockaddr*>(&a), &length));
  close(probe);
  const WORD refusing = ntohs(a.sin_port);
  const MEMIDX r = router_with_outputs("REFUSES", {1});
  ASSERT_TRUE(iprframe_setup(refused_state, LOOP1, 0, format(refusing, refusing).c_str(), r));
  router_register(0, r, TRUE, [](PPORT physical, MEMIDX router, MEMIDX io, WORD event) {
    return iprframe_init_fnc(refused_state, physical, router, io, event);
  });
  add_output(r, 2);
  // The query of the new output, or a poll once the clock moves, is the send.
  for (int i = 0; i < 500 && !refused_in_send; ++i) {
    if (i % 50 == 49) advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(refused_in_send) << "the port never sent";
  // Several connect delays into it: refused, and trying again.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(refused_in_send && !refused_sent) << "the send ended before its time";
  const auto t0 = Clock::now();
  EXPECT_TRUE(iprframe_remove(refused_state, r));
  const auto removal = Clock::now() - t0;
  EXPECT_TRUE(refused_sent);
  EXPECT_NE(COMERR_OK, refused_code.load());
  EXPECT_EQ(nullptr, iprframe_port_of_router(refused_state, r));
  EXPECT_LT(removal, std::chrono::milliseconds(1000)) << "the removal waited out the send";
}

TEST_F(TaskTest, SimulateNetworkSendsNothingAndNeverTimesOut) {
  FakeHub hub("127.0.0.1");
  hub.silent(true);
  const MEMIDX r = router_with_outputs("SIM", {1});
  start(r, hub);
  debug_flag[IPR_FLAG_SIMULATE] = TRUE;
  for (int i = 0; i < 4; ++i) {
    advance(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  EXPECT_EQ("", hub.received());
  EXPECT_EQ(TSKS_NORMAL, port_of(r)->task_state);
  EXPECT_GE(port_of(r)->tx_cycle, 2);
  EXPECT_EQ(1, hub.connections());
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
