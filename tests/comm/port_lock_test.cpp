// The scoped port-lock guard: which lock each form takes, the calls it makes and their
// order through release() and take(), and the position the position-taking calls get.
#include "comm/comm_port_lock.h"
#include "comm_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

constexpr WORD kCoax = 20;       // logical port 9: serial hardware, physical port 9
constexpr WORD kTcpRouter = 2;   // logical port 1: TCP/IP hardware, physical port 1

// A driver's own per-port lock pair that records its calls.
std::vector<std::string> g_calls;
void record_lock(WORD port) { g_calls.push_back("lock " + std::to_string(port)); }
void record_unlock(WORD port) { g_calls.push_back("unlock " + std::to_string(port)); }
using RecordedPortLock = DriverPortLock<record_lock, record_unlock>;

TEST(CommPortLockCalls, EachCallOnceInTheOrderAsked) {
  struct Case {
    const char* steps;  // r: release(), t: take(), then the end of the scope
    std::vector<std::string> calls;
  } cases[] = {
      {"", {"lock 4", "unlock 4"}},
      {"rt", {"lock 4", "unlock 4", "lock 4", "unlock 4"}},
      {"r", {"lock 4", "unlock 4"}},
      {"rr", {"lock 4", "unlock 4"}},
      {"tt", {"lock 4", "unlock 4"}},
      {"rtrt", {"lock 4", "unlock 4", "lock 4", "unlock 4", "lock 4", "unlock 4"}},
  };
  for (const Case& c : cases) {
    g_calls.clear();
    {
      RecordedPortLock lock(4);
      for (const char* s = c.steps; *s; ++s) {
        if (*s == 'r') lock.release();
        if (*s == 't') lock.take();
      }
    }
    EXPECT_EQ(g_calls, c.calls) << '"' << c.steps << '"';
  }
}

TEST_F(CommTest, LogicalPortLocksHoldThePhysicalPortsLockForTheirScope) {
  RW_SEMAPHORE* coax = &rws_comm_port[COMM_HW_SERIAL][9];
  RW_SEMAPHORE* tcp = &rws_comm_port[COMM_HW_TCPIP][1];
  {
    LogicalPortLock lock(kCoax, 9);
    EXPECT_EQ(TRUE, rws_locked(coax));
    lock.release();
    EXPECT_EQ(FALSE, rws_locked(coax));
    lock.take();
    EXPECT_EQ(TRUE, rws_locked(coax));
  }
  EXPECT_EQ(FALSE, rws_locked(coax));
  {
    LogicalPortLockInline lock(kTcpRouter, 1);
    EXPECT_EQ(TRUE, rws_locked(tcp));
    lock.release();
    EXPECT_EQ(FALSE, rws_locked(tcp));
  }
  // Released before the end of its scope: the end gives back nothing more.
  EXPECT_EQ(FALSE, rws_locked(tcp));
}

TEST_F(CommTest, PortSemaphoreLockHoldsItsSemaphore) {
  RW_SEMAPHORE rws{};
  rws_init(&rws, "PortLockTest", COMM_PORT_LOCK_LEVEL);
  {
    RwsPortLock lock(&rws);
    EXPECT_EQ(TRUE, rws_locked(&rws));
  }
  EXPECT_EQ(FALSE, rws_locked(&rws));
  rws_uninit(&rws);
}

// An out-of-range port through the inline form is traced where the guard was made and
// locks nothing, as LOCKW_LOGICAL_PORT written there would be.
TEST_F(CommTest, InlineFormTracesTheHoldersPlace) {
  std::string out = captured([&] {
    LogicalPortLockInline lock(kTcpRouter, 5);
    for (WORD h = 0; h < COMM_HARDWARE_COUNT; ++h)
      for (WORD p = 0; p < COMM_PORT_COUNT; ++p) EXPECT_EQ(FALSE, rws_locked(&rws_comm_port[h][p]));
  });
  // Lock and unlock each print the trace and the report, both naming this file.
  EXPECT_EQ(2u, count_of(out, "\nlockoverflow:")) << out;
  EXPECT_EQ(2u, count_of(out, "Logical port lock index out of range")) << out;
  EXPECT_EQ(4u, count_of(out, "port_lock_test.cpp-")) << out;
  EXPECT_EQ(0u, count_of(out, "comm_port_lock.h")) << out;
  EXPECT_NE(std::string::npos, out.find(":2,5,1,65535;1,1,1,0")) << out;
}

}  // namespace
}  // namespace commtest
}  // namespace QMX_UNITY_ID
