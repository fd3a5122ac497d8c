// Changeover watchdog users (handles, time-outs, readiness user 2, the system
// variable, stop) and the virtual address through recording interface operations.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "panel/panel_standin.h"
#include "panel/xover_watchdog.h"
#include "platform/report.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {

class XoverWatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_.path()));
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    xover_watchdog_init();
    panel_standin_reset();
  }
  void TearDown() override {
    error_fatal = saved_fatal_;
    xover_watchdog_init();
  }
  // The readiness calls of user 2 since the last look.
  std::vector<std::string> toggles() {
    std::vector<std::string> out;
    const auto calls = panel_standin_calls();
    for (size_t i = seen_; i < calls.size(); ++i)
      if (calls[i].rfind("xover_toggle_enable 2", 0) == 0) out.push_back(calls[i]);
    seen_ = calls.size();
    return out;
  }
  size_t seen_ = 0;
  qmxtest::TempDir dir_;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(XoverWatchdogTest, HandlesAreHandedOutInOrderAndReused) {
  EXPECT_EQ(0u, xover_watchdog_register("A"));
  EXPECT_EQ(1u, xover_watchdog_register("B"));
  EXPECT_EQ(2u, xover_watchdog_register("C"));
  xover_watchdog_unregister(1);
  EXPECT_EQ(1u, xover_watchdog_register("D"));
  EXPECT_STREQ("D", xover_watchdog_user[1].name);
  EXPECT_EQ(2u, xover_watchdog_high_handle);
  const std::string long_name(70, 'n');
  EXPECT_EQ(3u, xover_watchdog_register(long_name.c_str()));
  EXPECT_EQ(std::string(57, 'n'), xover_watchdog_user[3].name);
}

TEST_F(XoverWatchdogTest, TableFullAndBadHandles) {
  for (DWORD i = 0; i < XOVER_WATCHDOG_USERS; ++i) ASSERT_EQ(i, xover_watchdog_register("u"));
  const std::string out = qmxtest::captured_stdout([] { EXPECT_EQ(XOVER_WATCHDOG_NONE, xover_watchdog_register("x")); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  const std::string out2 = qmxtest::captured_stdout([] {
    xover_watchdog_update(256, 1000);
    xover_watchdog_unregister(300);
  });
  EXPECT_EQ(2u, qmxtest::count_of(out2, "FATAL")) << out2;
}

// Regression: a handle given back twice sat on the free stack twice, and two later
// users shared one timer.
TEST_F(XoverWatchdogTest, HandleGivenBackTwiceIsFreedOnce) {
  const DWORD a = xover_watchdog_register("A");
  xover_watchdog_unregister(a);
  const std::string out = qmxtest::captured_stdout([&] { xover_watchdog_unregister(a); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  const DWORD b = xover_watchdog_register("B");
  const DWORD c = xover_watchdog_register("C");
  EXPECT_NE(b, c) << "two users never share a handle";
}

TEST_F(XoverWatchdogTest, DisabledWatchdogChangesNothing) {
  const DWORD h = xover_watchdog_register("RTR-A");
  xover_watchdog_update(h, 3000);
  EXPECT_EQ(0, xover_watchdog_user[h].timer);
  xover_watchdog_check(5000);
  EXPECT_TRUE(toggles().empty());
  EXPECT_EQ(5000, xover_watchdog_highest_elapsed);
}

TEST_F(XoverWatchdogTest, TimeOutIsReportedOnceAndWithholdsReadinessUntilReArmed) {
  xover_variable_hdlr(SV_XOVER_WATCHDOG, "ENABLE");
  ASSERT_TRUE(xover_watchdog_enabled);
  const DWORD h = xover_watchdog_register("RTR-A");
  const DWORD quiet = xover_watchdog_register("never armed");
  (void)quiet;
  xover_watchdog_update(h, 3000);
  std::string out = qmxtest::captured_stdout([] {
    xover_watchdog_check(1000);
    xover_watchdog_check(1000);
  });
  EXPECT_EQ(std::string::npos, out.find("timeout")) << out;
  EXPECT_EQ((std::vector<std::string>{"xover_toggle_enable 2 1", "xover_toggle_enable 2 1"}), toggles());
  out = qmxtest::captured_stdout([] {
    xover_watchdog_check(1000);
    xover_watchdog_check(1000);
  });
  EXPECT_EQ(1u, qmxtest::count_of(out, "xover_watchdog timeout on RTR-A")) << out;
  EXPECT_EQ((std::vector<std::string>{"xover_toggle_enable 2 0", "xover_toggle_enable 2 0"}), toggles());
  xover_watchdog_update(h, 3000);
  xover_watchdog_check(250);
  EXPECT_EQ((std::vector<std::string>{"xover_toggle_enable 2 1"}), toggles());
  EXPECT_FALSE(xover_watchdog_user[h].timed_out);
}

TEST_F(XoverWatchdogTest, DisableStopAndUnregisterClearTimedOutUsers) {
  struct Case {
    const char* name;
    void (*clear)(DWORD handle);
  };
  const Case cases[] = {
      {"variable disable", [](DWORD) { xover_variable_hdlr(SV_XOVER_WATCHDOG, "disable"); }},
      {"standby", [](DWORD) { xover_watchdog_stop(); }},
      {"unregister", [](DWORD h) { xover_watchdog_unregister(h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    xover_watchdog_init();
    xover_variable_hdlr(SV_XOVER_WATCHDOG, "enable");
    const DWORD h = xover_watchdog_register("RTR-A");
    xover_watchdog_register("RTR-B");  // keeps a user registered after an unregister
    xover_watchdog_update(h, 100);
    qmxtest::captured_stdout([] { xover_watchdog_check(200); });
    ASSERT_TRUE(xover_watchdog_user[h].timed_out);
    toggles();
    c.clear(h);
    EXPECT_FALSE(xover_watchdog_user[h].timed_out);
    if (std::string(c.name) != "unregister") {
      EXPECT_EQ((std::vector<std::string>{"xover_toggle_enable 2 1"}), toggles());
    } else {
      xover_watchdog_check(250);
      EXPECT_EQ((std::vector<std::string>{"xover_toggle_enable 2 1"}), toggles()) << "a removed driver withholds nothing";
    }
  }
  const std::string out = qmxtest::captured_stdout([] { xover_variable_hdlr(SV_VIDIRU_TXRATE, "enable"); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
}

// Recording interface operations for the virtual address.
struct IfLog {
  std::vector<std::string> calls;
  short flags = 0;
};
IfLog if_log;
int rec_get_flags(const char* name, short* flags) {
  if_log.calls.push_back(std::string("get ") + name);
  *flags = if_log.flags;
  return 0;
}
int rec_set_flags(const char* name, short flags) {
  if_log.calls.push_back(std::string("flags ") + name + ((flags & IFF_UP) ? " up" : " down"));
  return 0;
}
int rec_set_address(const char* name, in_addr_t a) {
  char text[32];
  snprintf(text, sizeof text, " %08x", ntohl(a));
  if_log.calls.push_back(std::string("address ") + name + text);
  return 0;
}
int rec_set_netmask(const char* name, in_addr_t a) {
  char text[32];
  snprintf(text, sizeof text, " %08x", ntohl(a));
  if_log.calls.push_back(std::string("mask ") + name + text);
  return 0;
}
BOOL own_namespace() { return TRUE; }
std::vector<std::string> shell_log;
int rec_shell(const char* command) {
  shell_log.push_back(command);
  return 0;
}

TEST_F(XoverWatchdogTest, VirtualAddressFollowsTheActiveUnit) {
  const COMTCPIP_IF_OPS saved_ops = comtcpip_if_ops;
  const WORD saved_count = comtcpip_number_network_devices;
  const auto saved_shell = xover_vip_shell;
  comtcpip_if_ops.get_flags = rec_get_flags;
  comtcpip_if_ops.set_flags = rec_set_flags;
  comtcpip_if_ops.set_address = rec_set_address;
  comtcpip_if_ops.set_netmask = rec_set_netmask;
  comtcpip_if_ops.own_network_namespace = own_namespace;
  xover_vip_shell = rec_shell;
  comtcpip_number_network_devices = 1;
  char eth[16] = "";
  ASSERT_GE(comm_tcpip_get_ethname(1, eth, sizeof eth), 0);
  const std::string alias = std::string(eth) + ":1";
  DWORD saved_row[NETINFO_COLUMNS];
  std::memcpy(saved_row, comtcpip_local_network_info[0], sizeof saved_row);
  comtcpip_local_network_info[0][NETINFO_VADDRESS] = 0x0A000063;
  comtcpip_local_network_info[0][NETINFO_VMASK] = 0xFFFFFF00;

  if_log = {};
  EXPECT_EQ(0, set_virtual_ip(0x0F, TRUE));
  EXPECT_EQ((std::vector<std::string>{"get " + alias, "flags " + alias + " up", "address " + alias + " 0a000063",
                                      "mask " + alias + " ffffff00"}),
            if_log.calls);
  EXPECT_EQ((std::vector<std::string>{"arping -A -c 1 -I " + std::string(eth) + " 10.0.0.99"}), shell_log);

  if_log = {};
  if_log.flags = IFF_UP;
  EXPECT_EQ(0, set_virtual_ip(0x0F, FALSE));
  EXPECT_EQ((std::vector<std::string>{"get " + alias, "flags " + alias + " down"}), if_log.calls);

  // Active without a virtual address: the alias goes down when it is up.
  comtcpip_local_network_info[0][NETINFO_VADDRESS] = 0;
  if_log = {};
  if_log.flags = IFF_UP;
  EXPECT_EQ(0, set_virtual_ip(0x01, TRUE));
  EXPECT_EQ((std::vector<std::string>{"get " + alias, "flags " + alias + " down"}), if_log.calls);

  std::memcpy(comtcpip_local_network_info[0], saved_row, sizeof saved_row);
  comtcpip_number_network_devices = saved_count;
  comtcpip_if_ops = saved_ops;
  xover_vip_shell = saved_shell;
}

}  // namespace

}  // namespace QMX_UNITY_ID
