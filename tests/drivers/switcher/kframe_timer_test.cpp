// The K-Frame link's timers on the test tick, against a strict simulator: the request
// cadence (authentication, then the six table requests while a table is incomplete,
// heartbeats once all are complete) and the reset of the link when a request stays
// unanswered for the response time (4,000 ms, or the "rx_time" set). The client's
// main/backup alternation and its 5,000 ms reset are the shared client's, shown with the
// TSL readers.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/switcher_tcpclient.h"
#include "platform/version.h"
#include "support/fake_kframe.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

bool kframe_timer_until(const std::function<bool()>& done, int ms = 10000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::vector<std::string> kframe_timer_names(qmxtest::FakeKframe& f) {
  std::vector<std::string> names;
  for (const auto& r : f.requests()) names.push_back(r.name);
  return names;
}

class KframeTimerTest : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    ASSERT_TRUE(comtcpip_sock_init());
    ASSERT_TRUE(kframe_init());
    kframe_rx_timeout = 4000;
    // The simulator knows the unit by this model name.
    snprintf(QMX_1000_model, sizeof QMX_1000_model, "%s", "QMX-4000");
  }
  void TearDown() override {
    switcher_tcpclient_close(p().client);
    kframe_rx_timeout = 4000;
    SwitcherTest::TearDown();
  }
  static KFRM_PORT& p() { return kframe_port_ctrl[0]; }
  // The record's client connected to `kf`, as the task adopts the address; the
  // connection is made by the first reads, as the task's receive loop makes it.
  void connect(qmxtest::FakeKframe& kf) {
    p().client.ip_port[0] = p().client.ip_port[1] = kf.port();
    switcher_tcpclient_address(p().client, 0x7F000001, 0);
    ASSERT_TRUE(switcher_tcpclient_adopt(p().client));
    ASSERT_TRUE(kframe_timer_until([&] {
      BYTE byte = 0;
      WORD count = 1;
      _TCPIPReceiveBuffer(switcher_tcpclient_current(p().client), &byte, &count, 10, FALSE, __FILE__, __LINE__);
      return kf.connections() == 1;
    }));
  }
};

TEST_F(KframeTimerTest, AnUnansweredRequestResetsTheLinkAtItsResponseTime) {
  const struct {
    const char* variable;  // _SYSVAR_KFRAME_PARAMETER text, or null
    LONG response_ms;
  } cases[] = {{nullptr, 4000}, {"rx_time=3000;", 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.response_ms);
    qmxtest::FakeKframe kf("127.0.0.1");
    kf.set_silent(true);
    connect(kf);
    if (c.variable) kframe_variable_hdlr(SV_KFRAME_PARM, c.variable);
    p().run = TRUE;  // a port in service: a removed one asks for no tables
    p().task_state = KFRAME_TSKS_NORMAL;
    p().tx_cycle = 2;
    p().response_timer = p().heartbeat_timer = 0;
    const BYTE resets = kframe_event[0x11];
    // The first check arms the heartbeat timer and sends nothing.
    ASSERT_TRUE(kframe_tx_request_check(p()));
    advance(999);
    ASSERT_TRUE(kframe_tx_request_check(p()));
    // A second later: the authentication request; the response timer runs from here.
    advance(1);
    ASSERT_TRUE(kframe_tx_request_check(p()));
    ASSERT_TRUE(kframe_timer_until([&] { return kf.requests().size() == 1; }));
    EXPECT_EQ(kf.requests()[0].name, "Authentication-Request");
    // One ms short of the response time: no reset; the tables are incomplete, so the
    // heartbeat time brings the six table requests.
    advance(static_cast<DWORD>(c.response_ms - 1));
    EXPECT_TRUE(kframe_tx_request_check(p()));
    EXPECT_EQ(p().task_state.load(), KFRAME_TSKS_NORMAL);
    ASSERT_TRUE(kframe_timer_until([&] { return kf.requests().size() == 7; }));
    std::vector<std::string> expected = {"Authentication-Request"};
    for (const auto& n : qmxtest::FakeKframe::table_requests()) expected.push_back(n);
    EXPECT_EQ(kframe_timer_names(kf), expected);
    // At the response time: the link resets and nothing more is sent.
    advance(1);
    EXPECT_FALSE(kframe_tx_request_check(p()));
    EXPECT_EQ(p().task_state.load(), KFRAME_TSKS_RESET);
    EXPECT_EQ(kframe_event[0x11], static_cast<BYTE>(resets + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(kf.requests().size(), 7u);
    switcher_tcpclient_close(p().client);
  }
}

TEST_F(KframeTimerTest, WithEveryTableCompleteOnlyHeartbeatsGoOutOncePerSecond) {
  qmxtest::FakeKframe kf("127.0.0.1");
  kf.set_silent(true);
  connect(kf);
  p().task_state = KFRAME_TSKS_NORMAL;
  p().tally_complete = KFRAME_ALL_TABLES;
  p().tx_cycle = 3;
  p().heartbeat_timer = 1000;
  exec_elapsed_time(&p().heartbeat_timer_gtick);
  p().response_timer = 0;
  // Steps 3-7 and 1 of the eight-step cycle send a heartbeat, step 0 nothing, step 2 the
  // authentication request; each a second after the previous check that sent.
  const size_t sent_after[] = {1, 2, 3, 4, 5, 5, 6, 7};
  for (size_t n : sent_after) {
    advance(999);
    ASSERT_TRUE(kframe_tx_request_check(p()));
    advance(1);
    ASSERT_TRUE(kframe_tx_request_check(p()));
    ASSERT_TRUE(kframe_timer_until([&] { return kf.requests().size() == n; })) << n;
  }
  std::vector<std::string> expected(6, "Heartbeat-Request");
  expected.push_back("Authentication-Request");
  EXPECT_EQ(kframe_timer_names(kf), expected);
  EXPECT_EQ(p().task_state.load(), KFRAME_TSKS_NORMAL);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
