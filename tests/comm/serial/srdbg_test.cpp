// The debug port's serial side: its handler on a pty port, the serial debug channel
// and the system snapshot.
#include "comm/comm_driver.h"
#include "comm/comm_port.h"
#include "comm/serial/srdbg.h"
#include "platform/crash.h"
#include "serial_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::serialtest;

namespace serialtest {
namespace {

using DebugPort = SerialTest;

TEST_F(DebugPort, HandlerFillsTheReceiveRingAndPostsTheMailbox) {
  static bool mailbox = false;
  if (!mailbox) {
    exec_mailbox_setup(&debug_rx_rdy);
    mailbox = true;
  }
  BYTE stale = 0;
  while (debug_rx_get(&stale)) {
  }
  ASSERT_TRUE(AsyncInstall(9, PS_STD, "38400/8/n/1", debug_intpt, nullptr));
  AsyncEnableInterrupt(9, 3, 1);
  pty().send(9, "dbg");
  MAILBOX_DATA data{};
  ASSERT_EQ(exec_mailbox_pend(&data, &debug_rx_rdy, 3000), RET_OK);
  std::string got;
  ASSERT_TRUE(wait_until([&] {
    BYTE b = 0;
    while (debug_rx_get(&b)) got.push_back(static_cast<char>(b));
    return got.size() >= 3;
  }));
  EXPECT_EQ(got, "dbg");
  // The transmit ring goes out through transmit events, which end when it is empty.
  for (char c : std::string("out!")) ASSERT_TRUE(debug_tx_put(static_cast<BYTE>(c)));
  AsyncEnableInterrupt(9, 2, 2);
  EXPECT_EQ(pty().receive(9, 4), "out!");
  ASSERT_TRUE(wait_until([] { return (tx_flag[9] & ASYNC_TX_ENABLE) == 0; }));
  const WORD errors = rx_error;
  debug_intpt(9, AE_LINE, nullptr);
  EXPECT_EQ(rx_error, errors + 1);
}

TEST_F(DebugPort, SerialDebugChannelOnlyWithFlag4) {
  const BOOL saved = debug_flag[4];
  debug_flag[4] = FALSE;
  std::string out = captured([] { srdbg_init(); });
  EXPECT_EQ(out.find("Async_install"), std::string::npos) << out;
  EXPECT_EQ(async_port_ctrl[0].serial_callback_task_no, TASK_NONE);
  // With the flag on the channel asks for port 0, which the plain install refuses.
  debug_flag[4] = TRUE;
  out = captured([] { srdbg_init(); });
  EXPECT_NE(out.find("Attempt to overrwrite ZEZ port"), std::string::npos) << out;
  EXPECT_EQ(async_port_ctrl[0].serial_callback_task_no, TASK_NONE);
  debug_flag[4] = saved;
}

// Two drivers of the ordered list with snapshot calls, and one without between them:
// the clear comes before the counters, each dump after the port lines, in list order.
std::vector<std::string> g_snapshot_calls;
constexpr DRIVER_DESC kSwitcherDriver = {
    .name = "switcher",
    .event_clear = [] { g_snapshot_calls.push_back("switcher clear"); },
    .event_dump = [] { dbg_printf("\n<switcher events>"); },
    .info_dump = [] { dbg_printf("\n<switcher info>"); },
};
constexpr DRIVER_DESC kQuietDriver = {.name = "quiet"};
constexpr DRIVER_DESC kDisplayDriver = {.name = "display", .info_dump = [] { dbg_printf("\n<display sockets>"); }};
constexpr const DRIVER_DESC* kSnapshotDrivers[] = {&kSwitcherDriver, &kQuietDriver, &kDisplayDriver, nullptr};

TEST_F(DebugPort, SystemDumpPrintsTasksAndThePorts) {
  g_snapshot_calls.clear();
  const DRIVER_DESC* const* saved_drivers = comm_drivers;
  comm_drivers = kSnapshotDrivers;
  ASSERT_TRUE(AsyncInstall(2, PS_STD, "9600/8/n/1", reading_handler, nullptr));
  debug_system_serial_log[0][0] = 7;
  const std::string out = captured([] { debug_system_dump(FALSE); });
  comm_drivers = saved_drivers;
  EXPECT_NE(out.find("\nCOM02:TCP_TX=00000 TCP_RX=00000 SER_TX=00000 SER_RX=00000 THD_REP=00000 "),
            std::string::npos)
      << out;
  EXPECT_EQ(qmxtest::count_of(out, "TCP_TX="), qmxtest::count_of(out, "THD_REP="));
  // 13 port lines, and at least the callback task's line.
  size_t port_lines = 0;
  for (WORD p = 0; p < ASYNC_PORT_COUNT; ++p)
    if (out.find(std::string("\n") + get_comm_port_name(p) + ":TCP_TX=") != std::string::npos) ++port_lines;
  EXPECT_EQ(port_lines, 13u);
  EXPECT_GE(qmxtest::count_of(out, "TCP_TX="), 14u);
  EXPECT_EQ(out.find("accumulating"), std::string::npos);
  EXPECT_EQ(g_snapshot_calls, std::vector<std::string>{"switcher clear"});
  const std::string last_port = std::string("\n") + get_comm_port_name(ASYNC_PORT_COUNT - 1) + ":TCP_TX=";
  const size_t events = out.find("\n<switcher events>");
  const size_t info = out.find("\n<switcher info>");
  const size_t sockets = out.find("\n<display sockets>");
  ASSERT_NE(sockets, std::string::npos) << out;
  EXPECT_LT(out.find(last_port), events);
  EXPECT_LT(events, info);
  EXPECT_LT(info, sockets);
  EXPECT_EQ(qmxtest::count_of(out, "\n<"), 3u) << out;
}

TEST_F(DebugPort, SnapshotCountsDownWithWait) {
  const auto saved = debug_system_dump_delay;
  debug_system_dump_delay = [](DWORD) {};
  const std::string out = captured([] { debug_system_dump(TRUE); });
  debug_system_dump_delay = saved;
  EXPECT_EQ(qmxtest::count_of(out, "\naccumulating system snapshot "), 15u);
  EXPECT_LT(out.find("snapshot 15 "), out.find("snapshot 01 "));
}

}  // namespace
}  // namespace serialtest

}  // namespace QMX_UNITY_ID
