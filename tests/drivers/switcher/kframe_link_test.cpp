// The K-Frame connection's set-up and removal without a switcher: records, the fifth
// switcher refused, the TCP ports from the format and the global variables, both
// addresses handed over together, the start-up hold-off notice, and removal while the
// task still waits for the configuration.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kframe.h"
#include "support/debug_capture.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

bool kframe_until(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class KframeLinkTest : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(comtcpip_sock_init());
    ASSERT_TRUE(kframe_init());
    // The tasks wait for the configuration: nothing connects.
    ResetEvent(cfg_setup_wait_ctrl[1]);
  }
  void TearDown() override {
    SetEvent(cfg_setup_wait_ctrl[1]);
    for (MEMIDX r : used_)
      if (kframe_record_of(r) < KFRAME_PORTS) kframe_remove(0, r, TRUE);
    SwitcherTest::TearDown();
  }
  MEMIDX router(const std::string& name) {
    const MEMIDX r = make_router(name.c_str());
    used_.push_back(r);
    return r;
  }
  std::vector<MEMIDX> used_;
};

TEST_F(KframeLinkTest, FourSwitchersAtMostTheFifthIsRefused) {
  MEMIDX r[5];
  for (int i = 0; i < 4; ++i) {
    r[i] = router("KF" + std::to_string(i));
    ASSERT_TRUE(kframe_setup(0, 0x7F000001, 0, ":2012", RM_KFRAME, r[i], TRUE)) << i;
    EXPECT_EQ(kframe_record_of(r[i]), i);  // records handed out 0, 1, 2, 3
  }
  r[4] = router("KF4");
  BOOL ok = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { ok = kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, r[4], TRUE); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Kframe port setup failed (1)"), std::string::npos) << out;
  EXPECT_EQ(kframe_record_of(r[4]), KFRAME_PORTS);
  std::lock_guard<std::mutex> hold(calls.mx);
  ASSERT_EQ(calls.startup.size(), 4u);
  for (WORD i = 0; i < 4; ++i) EXPECT_EQ(calls.startup[i], (std::vector<WORD>{SWITCHER_GLBEV_DRS, RM_KFRAME, i}));
}

TEST_F(KframeLinkTest, PortsFromTheFormatAndTheVariables) {
  const struct {
    const char* router;
    const char* format;
    const char* variable;  // "_KFRMP1:<router>" value, or null
    DWORD main, backup;
  } cases[] = {{"PA", ":2100:2101", nullptr, 2100, 2101},
               {"PB", "2100", nullptr, 2012, 2012},
               {"PC", ":2100", "3000", 3000, 2012},
               {"PD", "", nullptr, 2012, 2012}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.router);
    if (c.variable != nullptr)
      set_variable(0, 2, (std::string("_KFRMP1:") + c.router).c_str(), c.variable);
    const MEMIDX r = router(c.router);
    ASSERT_TRUE(kframe_setup(0, 0x7F000001, 0, c.format, RM_KFRAME, r, TRUE));
    const KFRM_PORT& p = kframe_port_ctrl[kframe_record_of(r)];
    EXPECT_EQ(p.client.ip_port[0], c.main);
    EXPECT_EQ(p.client.ip_port[1], c.backup);
    kframe_remove(0, r, TRUE);
  }
}

TEST_F(KframeLinkTest, RepeatedSetUpHandsOverBothAddresses) {
  const MEMIDX r = router("KR");
  ASSERT_TRUE(kframe_setup(0, 0x7F000001, 0x7F000002, "", RM_KFRAME, r, TRUE));
  const WORD record = kframe_record_of(r);
  ASSERT_LT(record, KFRAME_PORTS);
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  // A reader taking the pair as the task does, under the client's lock.
  std::thread reader([&] {
    while (!stop) {
      std::lock_guard<std::recursive_mutex> g(kframe_port_ctrl[record].client.cs_port);
      const DWORD a = kframe_port_ctrl[record].client.new_ip[0], b = kframe_port_ctrl[record].client.new_ip[1];
      if (a != 0 && b != a + 1) ++torn;
    }
  });
  for (DWORD k = 0; k < 2000; ++k) ASSERT_TRUE(kframe_setup(0, 0x0A000001 + 2 * k, 0x0A000002 + 2 * k, "", RM_KFRAME, r, TRUE));
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(kframe_record_of(r), record);  // the same record, re-used
}

// The task waits for the configuration to finish loading before its first pass: a
// removal meanwhile tells it that it is ending, so it gives that wait up, frees its
// record and ends, instead of holding the removal for the whole load.
TEST_F(KframeLinkTest, RemovalDuringTheSettleWaitEndsTheTaskAndFreesTheRecord) {
  const MEMIDX r = router("KW");
  ASSERT_TRUE(kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, r, TRUE));
  BOOL removed = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { removed = kframe_remove(0, r, TRUE); });
  EXPECT_TRUE(removed);
  EXPECT_EQ(out.find("Kframe task did not end"), std::string::npos) << out;
  EXPECT_TRUE(kframe_until([&] { return kframe_record_of(r) == KFRAME_PORTS; }));
  SetEvent(cfg_setup_wait_ctrl[1]);
  // A removal of a router without record answers at once.
  EXPECT_TRUE(kframe_remove(0, r, TRUE));
}

TEST_F(KframeLinkTest, ADeviceWithoutANamedRouterIsRefused) {
  // No router at all, and a device index naming no router.
  for (const DEVIDX device : {static_cast<DEVIDX>(0xFFFFFFFF), static_cast<DEVIDX>(200)}) {
    SCOPED_TRACE(device);
    BOOL ok = TRUE;
    const std::string out =
        qmxtest::captured_stdout([&] { ok = kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, device, TRUE); });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("Kframe port setup failed (2)"), std::string::npos) << out;
  }
  // No record was taken: four switchers still fit.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, router("KN" + std::to_string(i)), TRUE)) << i;
}

TEST_F(KframeLinkTest, WithoutAFreeTaskNumberTheRecordIsKeptAndItsRemovalFreesIt) {
  std::vector<TASKHDL> taken;
  for (TASKHDL t = exec_task_assign(); t != TASK_NONE; t = exec_task_assign()) taken.push_back(t);
  const MEMIDX r = router("KT");
  const BOOL ok = kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, r, TRUE);
  for (TASKHDL t : taken) exec_task_unassign(t);
  ASSERT_TRUE(ok);
  const WORD record = kframe_record_of(r);
  ASSERT_LT(record, KFRAME_PORTS);
  EXPECT_EQ(kframe_port_ctrl[record].task_no.load(), static_cast<TASKHDL>(256));
  // Removal frees the record itself, at once: there is no task to wait for.
  EXPECT_TRUE(kframe_remove(0, r, TRUE));
  EXPECT_EQ(kframe_record_of(r), KFRAME_PORTS);
  EXPECT_EQ(kframe_port_ctrl[record].pool, nullptr);
  EXPECT_EQ(kframe_port_ctrl[record].router_index.load(), 0xFFFF);
  // The record is free again: four switchers fit.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(kframe_setup(0, 0x7F000001, 0, "", RM_KFRAME, router("KU" + std::to_string(i)), TRUE)) << i;
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
