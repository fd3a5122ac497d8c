// The display-port register list: registration, the unregister reports, and the
// global lock of every registered port against other threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "comm/comm_port.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::RegistryTest;

// TRUE when another thread can take the comm lock of (kind, port) at once.
bool other_thread_can_take(WORD hdw, WORD port) {
  bool taken = false;
  std::thread([&] {
    HANDLE mutex = rws_comm_port[hdw][port].semaphore;
    if (WaitForSingleObject(mutex, 0) == WAIT_OBJECT_0) {
      taken = true;
      ReleaseMutex(mutex);
    }
  }).join();
  return taken;
}

using PortTest = RegistryTest;

TEST_F(PortTest, NetworkPortsRegisterAsPortZeroOnce) {
  statdev_port_register(5, 1);
  statdev_port_register(5, 1);
  statdev_port_register(0, 1);
  EXPECT_TRUE(statdev_port_registered(0, 1));
  EXPECT_TRUE(statdev_port_registered(9, 1));  // any network port is port 0
  const std::string out = sdvtest::captured([] { statdev_port_unregister(0, 1); });
  EXPECT_TRUE(out.empty()) << out;
  EXPECT_FALSE(statdev_port_registered(0, 1));  // one entry only
}

TEST_F(PortTest, UnregisterOfAPortNotRegistered) {
  std::string out = sdvtest::captured([] { statdev_port_unregister2(3, 0); });
  EXPECT_TRUE(out.empty()) << out;
  // Two drivers that had the port in turn both give it up: nothing to stop for.
  out = sdvtest::captured([] { statdev_port_unregister(3, 0); });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(statdev_port_registered(3, 0));
  statdev_port_register(3, 0);
  statdev_port_unregister(3, 0);
  out = sdvtest::captured([] { statdev_port_unregister(3, 0); });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(statdev_port_registered(3, 0));
}

TEST_F(PortTest, ArgumentsOutOfRangeAreReported) {
  const std::pair<WORD, WORD> bad[] = {{14, 0}, {0, 5}, {0xFFFF, 0xFFFF}};
  for (const auto& b : bad) {
    const WORD port = b.first;
    const WORD hdw = b.second;
    std::string out = sdvtest::captured([&] { statdev_port_register(port, hdw); });
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    out = sdvtest::captured([&] { statdev_port_unregister2(port, hdw); });
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  }
}

TEST_F(PortTest, LockHoldsEveryRegisteredPort) {
  statdev_port_register(2, 0);
  statdev_port_register(4, 0);
  statdev_port_register(7, 1);
  EXPECT_TRUE(other_thread_can_take(0, 2));
  statdev_port_lock();
  EXPECT_FALSE(other_thread_can_take(0, 2));
  EXPECT_FALSE(other_thread_can_take(0, 4));
  EXPECT_FALSE(other_thread_can_take(1, 0));
  EXPECT_TRUE(other_thread_can_take(0, 3));  // not registered
  // Unregistering meanwhile frees that port at once; the others stay held.
  statdev_port_unregister(4, 0);
  EXPECT_TRUE(other_thread_can_take(0, 4));
  EXPECT_FALSE(other_thread_can_take(0, 2));
  statdev_port_unlock();
  EXPECT_TRUE(other_thread_can_take(0, 2));
  EXPECT_TRUE(other_thread_can_take(1, 0));
  // An unlock without a lock is a caller fault.
  statdev_port_prelock(TRUE);
  const std::string out = sdvtest::captured([] { statdev_port_unlock(); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(PortTest, PrelockHoldsTheListAgainstOtherThreads) {
  statdev_port_prelock(TRUE);
  bool registered = false;
  std::thread other([&] {
    statdev_port_register(6, 0);
    registered = true;
  });
  // The other thread waits on the list lock; it is not registered while held.
  EXPECT_FALSE(statdev_port_registered(6, 0));
  statdev_port_prelock(FALSE);
  other.join();
  EXPECT_TRUE(registered);
  EXPECT_TRUE(statdev_port_registered(6, 0));
}

// The order of the locks: the list lock (24), the comm locks, then the device
// tables; with the order check on, nothing here is reported.
TEST_F(PortTest, LockOrderRaisesNoLevelReport) {
  const BOOL saved = lock_level_error_detect;
  lock_level_error_detect = TRUE;
  const std::string out = sdvtest::captured([] {
    const SDVIDX a = sdvtest::make_device({.name = "CAM1", .key = "12ABC1"});
    const SDVIDX b = sdvtest::make_device({.name = "NET1", .key = "1NABC1", .type = SD_RDU_VIPNET, .port_no = 0});
    statdev_port_lock();
    statdev_flag_global_update(SDFLAG_DIRECT_TEXT, TRUE);
    statdev_port_unlock();
    statdev_text_global_refresh_request();
    statdev_port_prelock(TRUE);
    statdev_port_register(3, 0);
    statdev_port_prelock(FALSE);
    statdev_destroy(a);
    statdev_destroy(b);
  });
  lock_level_error_detect = saved;
  EXPECT_EQ(out.find("locklvl"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
