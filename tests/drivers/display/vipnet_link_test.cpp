// VIPNET driver with its port tasks over loopback listeners: shared sockets, the
// start-up and bring-up, the reset loop against an address that refuses, the managed
// refresh of two ports, offline sockets and their retry, standby, pre-lock, traffic
// pacing, moves between sockets and ports, and port teardown. Time runs scaled.
#include <algorithm>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "statdev/statdev_create_util.h"
#include "vipnet_test_util.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {

namespace {

using namespace viptest;

class VipnetLink : public VipnetTest {};

TEST_F(VipnetLink, TwoDisplaysShareOneSocketUntilBothAreRemoved) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX a = display("SH::A", 1, "ONE", l.address(), l.port());
  const SDVIDX b = display("SH::B", 2, "TWO", l.address(), l.port());
  const WORD p = port("SH");
  ASSERT_LT(p, vp::VIPNET_PORTS);
  const std::string sock = socket_name("SH", l.address());
  EXPECT_EQ(vp::vipnet_socket_count(p), 1);
  EXPECT_EQ(vp::vipnet_socket_usage(p, sock.c_str()), 2);
  EXPECT_EQ(statdev_info_get(a, 0, nullptr), vp::VIPNET_MARKER);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), p);
  EXPECT_EQ(statdev_info_get(a, 3, nullptr), statdev_info_get(b, 3, nullptr));
  EXPECT_EQ(vp::vipnet_get_pport(a), p);
  ASSERT_TRUE(wait_until([&] {
    const auto v = lines(l);
    return count(v, message(1, "ONE")) >= 1 && count(v, message(2, "TWO")) >= 1;
  }, 15000));
  EXPECT_EQ(l.accepted(), 1);
  remove(a);
  EXPECT_EQ(vp::vipnet_socket_usage(p, sock.c_str()), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(l.open_connections(), 1) << "the other display still uses the socket";
  const WORD running = vp::vipnet_port_count();
  remove(b);
  EXPECT_EQ(vp::vipnet_socket_usage(p, sock.c_str()), -1) << "deleted with its last display";
  EXPECT_TRUE(wait_until([&] { return l.open_connections() == 0; }));
  // The empty port is torn down by its task, from the normal state.
  EXPECT_TRUE(wait_until([&] { return vp::vipnet_task_no(p) == TASK_NONE; }, 15000));
  EXPECT_EQ(vp::vipnet_port_count(), running - 1);
  EXPECT_EQ(port("SH"), vp::VIPNET_NO_PORT) << "the name goes with the port";
}

TEST_F(VipnetLink, NamesWithoutAPortGoToTheModelsDefaultPort) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX v = display("PLAIN1", 3, "V", l.address(), l.port(), vp::VIPNET_MODEL);
  const SDVIDX u = display("PLAIN2", 4, "U", l.address(), l.port(), vp::VIPNET_MODEL_ULM4HD);
  EXPECT_EQ(statdev_info_get(v, 1, nullptr), port("VIPNET~"));
  EXPECT_EQ(statdev_info_get(u, 1, nullptr), port("ULMNET~"));
  EXPECT_NE(port("VIPNET~"), port("ULMNET~"));
  EXPECT_EQ(vp::vipnet_socket_usage(port("ULMNET~"), socket_name("ULMNET~", l.address()).c_str()), 1);
}

// With every port taken, a new port name is refused: FALSE, nothing registered.
TEST_F(VipnetLink, The129thPortNameIsRefused) {
  time_divisor = 1;  // the tasks stay in their start-up while the ports are made
  FakeDisplay l("127.0.0.2");
  for (int p = 0; p < vp::VIPNET_PORTS; ++p) {
    const std::string name = "P" + std::to_string(p) + "::d";
    display(name.c_str(), 1, "D", l.address(), l.port());
  }
  const SDVIDX extra = make("P128::d", 1, "D", l.address(), l.port());
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(vp::vipnet_setup(0, l.address(), 0, "", vp::VIPNET_MODEL, extra, TRUE)); });
  EXPECT_NE(out.find("Too many VIPNET ports Installed "), std::string::npos);
  EXPECT_NE(statdev_info_get(extra, 0, nullptr), vp::VIPNET_MARKER);
  EXPECT_FALSE(vp::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 0, extra));
  EXPECT_EQ(port("P128"), vp::VIPNET_NO_PORT);
  time_divisor = 50;
}

TEST_F(VipnetLink, OneDisplayWaitsOutTheStartupThenGetsTwoNullMessagesAndItsOwn) {
  FakeDisplay l("127.0.0.2");
  time_divisor = 10;  // 30 s start-up: 3 s
  const auto start = std::chrono::steady_clock::now();
  display("ONE::A", 12, "CAM 1", l.address(), l.port());
  const WORD p = port("ONE");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_TRUE(l.bytes().empty()) << "sent during the start-up";
  ASSERT_TRUE(wait_until([&] { return normal(p) && lines(l).size() >= 3; }, 20000));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 3.0) << "the start-up lasts 30,000 ms (scaled)";
  const auto v = lines(l);
  ASSERT_GE(v.size(), 3u) << text(l.bytes());
  EXPECT_EQ(v[0], kNull);
  EXPECT_EQ(v[1], kNull);
  EXPECT_EQ(v[2], message(12, "CAM 1"));
  EXPECT_GE(vp::vipnet_connection_resets(p), 1u);
  // Every successful send is reported to the front panel with the handle.
  WORD handle = 0xFFFF;
  ASSERT_TRUE(vp::vipnet_socket_state(p, socket_name("ONE", l.address()).c_str(), &handle, nullptr));
  std::lock_guard<std::mutex> g(g_events_guard);
  size_t reports = 0;
  for (const auto& e : g_events)
    if (e[0] == UIPDEVT_IPTX && e[1] == 0 && e[2] == handle) ++reports;
  EXPECT_GE(reports, 3u);
}

TEST_F(VipnetLink, AnAddressThatRefusesKeepsTheResetLoopGoing) {
  FakeDisplay l("127.0.0.2");
  const WORD refused_port = l.port();
  l.stop();
  const SDVIDX d = display("REF::A", 5, "X", l.address(), refused_port);
  const WORD p = port("REF");
  ASSERT_TRUE(wait_until([&] { return vp::vipnet_reset_rounds(p) >= 21; }, 60000));
  // The task goes on while the counts are read: the resets are read between two
  // readings of the rounds.
  const DWORD rounds_before = vp::vipnet_reset_rounds(p);
  const DWORD resets = vp::vipnet_connection_resets(p);
  const DWORD rounds_after = vp::vipnet_reset_rounds(p);
  // Rounds 0, 10, 20 ... reset the connections.
  EXPECT_GE(resets, (rounds_before + 9) / 10);
  EXPECT_LE(resets, (rounds_after + 10) / 10);
  EXPECT_NE(vp::vipnet_task_state(p), TASK_NORMAL);
  // The resetting task reads no messages, and the manager's refreshes (a round every 500
  // ms, scaled) are not queued for it to expire there.
  const TASKHDL task = vp::vipnet_task_no(p);
  ASSERT_NE(task, TASK_NONE);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(tcb[task].message_count, 0u) << "refreshes queued for a resetting port";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // An evaluation request while the port is not normal is refused.
  EXPECT_FALSE(vp::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 0, d));
  // Its last display removed, the port is torn down from the reset.
  const WORD running = vp::vipnet_port_count();
  remove(d);
  EXPECT_TRUE(wait_until([&] { return vp::vipnet_task_no(p) == TASK_NONE; }, 20000));
  EXPECT_EQ(vp::vipnet_port_count(), running - 1);
}

TEST_F(VipnetLink, TwoPortsAreRefreshedInTurnDisplaysAndShortNullsAlternating) {
  FakeDisplay one("127.0.0.2");
  FakeDisplay two("127.0.0.3");
  display("R1::A", 1, "A", one.address(), one.port());
  display("R1::B", 2, "B", one.address(), one.port());
  display("R1::C", 3, "C", one.address(), one.port());
  display("R2::D", 4, "D", two.address(), two.port());
  const WORD p1 = port("R1");
  const WORD p2 = port("R2");
  ASSERT_TRUE(wait_until([&] { return normal(p1) && normal(p2); }, 20000));
  // The bring-up's own sends may still be arriving when the port reports normal: the
  // managed refreshes are read from the first short null on.
  const size_t from = lines(one).size();
  ASSERT_TRUE(wait_until(
      [&] {
        const auto l = lines(one);
        const auto first = std::find(l.begin() + static_cast<long>(from), l.end(), kShortNull);
        return first != l.end() && l.end() - first >= 12;
      },
      20000));
  const auto v = lines(one);
  // Six managed refreshes of R1: each display once and three short nulls (one socket).
  std::vector<std::string> tail(std::find(v.begin() + static_cast<long>(from), v.end(), kShortNull), v.end());
  int displays = 0;
  int nulls = 0;
  for (size_t i = 0; i + 1 < tail.size(); ++i) {
    EXPECT_NE(tail[i] == kShortNull, tail[i + 1] == kShortNull) << "refreshes alternate at " << i;
    if (tail[i] == kShortNull) ++nulls; else ++displays;
  }
  EXPECT_GE(nulls, 5);
  EXPECT_GE(displays, 5);
  for (WORD id : {1, 2, 3}) EXPECT_GE(count(tail, message(id, std::string(1, static_cast<char>('A' + id - 1)))), 1u);
  // The other port got refreshes too, in turn.
  EXPECT_TRUE(wait_until([&] { return count(lines(two), kShortNull) >= 2; }, 20000));
  EXPECT_EQ(vp::vipnet_port_count(), 2);
  EXPECT_EQ(vipnet_background_refresh.load(), 1000);

  // Null-refresh mode: only short nulls from now on.
  rdu2110e_null_refresh = TRUE;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const size_t mark = lines(one).size();
  ASSERT_TRUE(wait_until([&] { return lines(one).size() >= mark + 6; }, 20000));
  const auto w = lines(one);
  for (size_t i = mark + 1; i < w.size(); ++i) EXPECT_EQ(w[i], kShortNull) << i;
}

// The manager's own thread samples its processor time (getrusage of the thread) each
// time it asks the seam for its 500 ms round.
std::atomic<bool> g_sampling{false};
std::atomic<long> g_first_cpu{-1};
std::atomic<long> g_first_at{0};
std::atomic<long> g_last_cpu{-1};
std::atomic<long> g_last_at{0};

long now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_F(VipnetLink, WithNoPortRunningTheManagerRestsBetweenRounds) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX d = display("IDLE::A", 1, "X", l.address(), l.port());
  const WORD p = port("IDLE");
  remove(d);
  ASSERT_TRUE(wait_until([&] { return vp::vipnet_task_no(p) == TASK_NONE; }, 20000));
  ASSERT_NE(vp::vipnet_mgr_task_no(), TASK_NONE);
  g_first_cpu = -1;
  g_last_cpu = -1;
  umd_time.duration = [](DWORD ms) -> DWORD {
    if (ms == 500 && g_sampling) {
      rusage u{};
      getrusage(RUSAGE_THREAD, &u);
      const long cpu = u.ru_utime.tv_sec * 1000000L + u.ru_utime.tv_usec + u.ru_stime.tv_sec * 1000000L +
                       u.ru_stime.tv_usec;
      if (g_first_cpu < 0) {
        g_first_cpu = cpu;
        g_first_at = now_us();
      } else {
        g_last_cpu = cpu;
        g_last_at = now_us();
      }
    }
    return ms;  // real length: the manager's rounds as the unit has them
  };
  g_sampling = true;
  ASSERT_TRUE(wait_until([] { return g_last_cpu >= 0 && g_last_at - g_first_at >= 2000000; }, 10000));
  g_sampling = false;
  const double share = static_cast<double>(g_last_cpu - g_first_cpu) / static_cast<double>(g_last_at - g_first_at);
  // A manager that rests uses a few tenths of a per cent (more on a loaded machine with
  // the sanitizers); one that spun between its rounds would use most of a core.
  EXPECT_LT(share, 0.05) << "the manager used " << share * 100 << " % of a core";
  umd_time.duration = [](DWORD ms) { return ms / time_divisor; };
}

TEST_F(VipnetLink, AFailedSocketGoesOfflineIsClosedAndReinstalled) {
  FakeDisplay good("127.0.0.2");
  FakeDisplay bad("127.0.0.3");
  display("OFF::A", 1, "A", good.address(), good.port());
  display("OFF::B", 2, "B", bad.address(), bad.port());
  const WORD p = port("OFF");
  const std::string bad_socket = socket_name("OFF", bad.address());
  ASSERT_TRUE(wait_until([&] { return normal(p) && count(lines(bad), message(2, "B")) >= 1; }, 20000));
  bad.stop();
  WORD handle = 0;
  BOOL offline = FALSE;
  ASSERT_TRUE(wait_until([&] {
    vp::vipnet_socket_state(p, bad_socket.c_str(), &handle, &offline);
    return offline == TRUE;
  }, 20000)) << "a failed send marks the socket offline";
  // The first expiry closes it; the port stays normal (the other socket is online).
  ASSERT_TRUE(wait_until([&] {
    vp::vipnet_socket_state(p, bad_socket.c_str(), &handle, &offline);
    return handle == 0xFFFF;
  }, 20000));
  EXPECT_EQ(vp::vipnet_task_state(p), TASK_NORMAL);
  // The next one installs it again.
  ASSERT_TRUE(bad.start());
  ASSERT_TRUE(wait_until([&] {
    vp::vipnet_socket_state(p, bad_socket.c_str(), &handle, &offline);
    return handle != 0xFFFF && offline == FALSE;
  }, 20000));
  // Every socket offline at an expiry: the port resets.
  good.stop();
  bad.stop();
  EXPECT_TRUE(wait_until([&] { return vp::vipnet_task_state(p) != TASK_NORMAL; }, 30000));
}

// A socket without a handle takes nothing and stops nobody: the null message still
// reaches the next socket, and a one-display send to it is not counted as sent.
TEST_F(VipnetLink, ASocketWithoutAHandleIsSkippedAndNotCountedAsSent) {
  time_divisor = 1;  // the task stays in its start-up
  FakeDisplay first("127.0.0.2");
  FakeDisplay second("127.0.0.3");
  const SDVIDX a = display("NH::A", 1, "A", first.address(), first.port());
  display("NH::B", 2, "B", second.address(), second.port());
  const WORD p = port("NH");
  vp::VIPNET_CTRL& c = vp::vipnet_ctrl[p];
  // The task has installed the port's sockets (it is in its start-up now).
  ASSERT_TRUE(wait_until([&] { return vp::vipnet_task_state(p) == TASK_RESET; }));
  {
    // The first socket without a handle, the second installed.
    vp::VipnetPortLock lock(p);
    const WORD s0 = umd_socket_find(&c.net, socket_name("NH", first.address()).c_str());
    const WORD s1 = umd_socket_find(&c.net, socket_name("NH", second.address()).c_str());
    ASSERT_EQ(s0, 0) << "the first in the table";
    ASSERT_EQ(s1, 1);
    umd_uninstall(&c.net, umd_socket_get(&c.net, s0));
    UMD_SOCKET* s = umd_socket_get(&c.net, s1);
    if (s->socket == UMD_NO_HANDLE) {
      ASSERT_TRUE(umd_install(&c.net, s));
    }
  }
  vp::vipnet_null_write(p);
  EXPECT_EQ(vp::vipnet_send2(p, 1000, FALSE), COMERR_OK);
  EXPECT_TRUE(wait_until([&] { return text(second.bytes()) == kNull; }));
  EXPECT_TRUE(first.bytes().empty());
  vp::vipnet_compose(p, 1, "A");
  EXPECT_EQ(vp::vipnet_send1(p, a, 1000, FALSE), UMD_SEND_NONE);
  BYTE rest[8];
  EXPECT_EQ(vp::vipnet_buffer_used(p, rest, sizeof rest), 0) << "emptied";
  time_divisor = 50;
}

TEST_F(VipnetLink, StandbyClosesTheSocketsAndActiveReopensAndResets) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX d = display("SB::A", 7, "LIVE", l.address(), l.port());
  const WORD p = port("SB");
  ASSERT_TRUE(wait_until([&] { return normal(p) && count(lines(l), message(7, "LIVE")) >= 1; }, 20000));
  unit_active = FALSE;
  ASSERT_TRUE(wait_until([&] { return l.open_connections() == 0 && vp::vipnet_task_state(p) == TASK_INACTIVE; }));
  const size_t before = l.bytes().size();
  result_set(d, "STANDBY");
  EXPECT_TRUE(vp::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 0, d));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(l.bytes().size(), before) << "nothing sent on standby";
  const size_t nulls = count(lines(l), kNull);
  unit_active = TRUE;
  ASSERT_TRUE(wait_until([&] { return normal(p) && count(lines(l), message(7, "STANDBY")) >= 1; }, 20000));
  EXPECT_GT(count(lines(l), kNull), nulls) << "the port was reset";
  EXPECT_GE(l.accepted(), 2);
}

TEST_F(VipnetLink, EvaluationRequestSendsTheChangedDisplay) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX d = display("EV::A", 9, "OLD", l.address(), l.port());
  const WORD p = port("EV");
  ASSERT_TRUE(wait_until([&] { return normal(p) && count(lines(l), message(9, "OLD")) >= 1; }, 20000));
  result_set(d, "NEW");
  EXPECT_TRUE(vp::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 200, d)) << "its own port, not the argument";
  EXPECT_TRUE(wait_until([&] { return count(lines(l), message(9, "NEW")) >= 1; }));
}

TEST_F(VipnetLink, PreLockHoldsTheDriverLockOnlyWhileADeviceIsCreated) {
  static std::atomic<int> taken{0};
  static std::atomic<int> given{0};
  taken = 0;
  given = 0;
  static const DRIVER_DESC counting = {.name = "VIPNET", .port_prelock = [](BOOL lock) {
                                          if (lock) {
                                            vp::vipnet_port_prelock();
                                            ++taken;
                                          } else {
                                            ++given;
                                            vp::vipnet_port_unprelock();
                                          }
                                        }};
  test_drivers().add(&counting);
  FakeDisplay l("127.0.0.2");
  char address[32];
  snprintf(address, sizeof address, "%08X:%04X", static_cast<unsigned>(l.address()), l.port());
  const std::vector<char> record = sdvtest::sd_record('1', '0', "00011", 'Q', "00", "10",
                                                      std::string(address) + "PL::A");
  std::vector<char> copy(record);
  WORD used = 0;
  const auto saved_interface = exec_hooks.my_interface_no;
  exec_hooks.my_interface_no = [] { return WORD{1}; };
  const BOOL created_ok = statdev_create(copy.data(), &used, static_cast<WORD>(copy.size()), 2, 128);
  exec_hooks.my_interface_no = saved_interface;
  EXPECT_TRUE(created_ok);
  EXPECT_GE(taken.load(), 1) << "creation takes the pre-lock";
  EXPECT_EQ(taken.load(), given.load()) << "and gives it back";
  SDVIDX created = SDVIDX_NULL;
  ASSERT_TRUE(sname_get_index("PL::A", &created));
  made_.push_back(created);
  // The driver lock is free again: a set-up from another thread goes through.
  auto done = std::async(std::launch::async, [&] { return vp::vipnet_setup(0, l.address(), 0, "", 115, created, TRUE); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "set-up blocked";
  EXPECT_TRUE(done.get());
  // While it is held, a set-up waits for it.
  vp::vipnet_port_prelock();
  auto held = std::async(std::launch::async, [&] { return vp::vipnet_setup(0, l.address(), 0, "", 115, created, FALSE); });
  EXPECT_EQ(held.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  vp::vipnet_port_unprelock();
  EXPECT_TRUE(held.get());
}

TEST_F(VipnetLink, TrafficOnTheInterfacePortHoldsTheTaskInOneSecondWaits) {
  FakeDisplay l("127.0.0.2");
  traffic_busy = TRUE;
  display("TB::A", 1, "HELD", l.address(), l.port());
  const WORD p = port("TB");
  ASSERT_TRUE(wait_until([&] { return waits_1000.load() >= 5; }, 20000));
  EXPECT_EQ(traffic_asked_user.load(), 2);
  EXPECT_TRUE(l.bytes().empty());
  EXPECT_NE(vp::vipnet_task_state(p), TASK_NORMAL);
  traffic_busy = FALSE;
  EXPECT_TRUE(wait_until([&] { return count(lines(l), message(1, "HELD")) >= 1; }, 20000));
}

TEST_F(VipnetLink, AnAddressChangeMovesTheDisplayToAnotherSocket) {
  FakeDisplay one("127.0.0.2");
  FakeDisplay two("127.0.0.3");
  const SDVIDX a = display("MV::A", 1, "A", one.address(), one.port());
  display("MV::B", 2, "B", two.address(), two.port());
  const WORD p = port("MV");
  ASSERT_TRUE(wait_until([&] { return normal(p); }, 20000));
  const std::string s1 = socket_name("MV", one.address());
  const std::string s2 = socket_name("MV", two.address());
  redefine(a, nullptr, two.address(), two.port());
  ASSERT_TRUE(vp::vipnet_setup(0, two.address(), 0, "", 115, a, FALSE));
  EXPECT_EQ(vp::vipnet_socket_usage(p, s2.c_str()), 2) << "joined the existing socket";
  EXPECT_LE(vp::vipnet_socket_usage(p, s1.c_str()), 0) << "no display uses it";
  EXPECT_EQ(vp::vipnet_device_count(p), 2);
  // The port task closes the unused socket and drops it from the table.
  EXPECT_TRUE(wait_until([&] { return one.open_connections() == 0; }, 20000));
  EXPECT_TRUE(wait_until([&] { return vp::vipnet_socket_usage(p, s1.c_str()) == -1; }, 20000));
  EXPECT_TRUE(wait_until([&] { return count(lines(two), message(1, "A")) >= 1; }, 20000));
  // To an address of its own: a new socket.
  FakeDisplay three("127.0.0.4");
  redefine(a, nullptr, three.address(), three.port());
  ASSERT_TRUE(vp::vipnet_setup(0, three.address(), 0, "", 115, a, FALSE));
  EXPECT_EQ(vp::vipnet_socket_usage(p, socket_name("MV", three.address()).c_str()), 1);
  EXPECT_EQ(vp::vipnet_socket_usage(p, s2.c_str()), 1);
  EXPECT_TRUE(wait_until([&] { return count(lines(three), message(1, "A")) >= 1; }, 20000));
}

// Both ports' sockets have index 0: the display still moves between the lists, and
// its removal takes it off the new port's list.
TEST_F(VipnetLink, ARenameToAnotherPrefixMovesTheDisplayBetweenPorts) {
  FakeDisplay l("127.0.0.2");
  const SDVIDX a = display("OLDP::A", 1, "A", l.address(), l.port());
  // The device lists tell displays apart by device number: B is not number 0.
  make("NEWP::Z", 3, "Z", l.address(), l.port());
  const SDVIDX b = display("NEWP::B", 2, "B", l.address(), l.port());
  ASSERT_NE(a & 0x0FFF, b & 0x0FFF);
  const WORD old_port = port("OLDP");
  const WORD new_port = port("NEWP");
  ASSERT_EQ(statdev_info_get(a, 3, nullptr), 0);
  redefine(a, "NEWP::A", l.address(), l.port());
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_TRUE(vp::vipnet_setup(0, l.address(), 0, "", 115, a, FALSE)); });
  EXPECT_NE(out.find("vipnet UMD port changed"), std::string::npos);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), new_port);
  EXPECT_EQ(statdev_info_get(a, 3, nullptr), 0);
  EXPECT_EQ(vp::vipnet_device_count(old_port), 0);
  EXPECT_EQ(vp::vipnet_device_count(new_port), 2);
  EXPECT_EQ(vp::vipnet_socket_usage(new_port, socket_name("NEWP", l.address()).c_str()), 2);
  EXPECT_EQ(vp::vipnet_socket_usage(old_port, socket_name("OLDP", l.address()).c_str()), 0);
  remove(a);
  EXPECT_EQ(vp::vipnet_device_count(new_port), 1);
  EXPECT_EQ(vp::vipnet_socket_usage(new_port, socket_name("NEWP", l.address()).c_str()), 1);
  // The old port, without displays and (its socket dropped) without sockets, goes.
  EXPECT_TRUE(wait_until([&] { return vp::vipnet_task_no(old_port) == TASK_NONE; }, 20000));
  EXPECT_EQ(port("OLDP"), vp::VIPNET_NO_PORT);
}

}  // namespace

}  // namespace QMX_UNITY_ID
