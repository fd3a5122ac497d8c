// The network the equipment page's devices live on, for the cases that play them: the
// calling process (a forked child) enters a network namespace of its own, whose eth1
// (192.168.10.5, the unit's NET1) is joined by a veth pair to a second namespace
// holding the devices' addresses 192.168.10.20 (routers) and .30 (the other devices),
// so that a device's port never meets one the unit holds itself; eth0 is up as well.
#pragma once

#include <sched.h>

#include <cstdio>
#include <functional>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"

namespace e2e {

// The unit's own address on the devices' network.
inline constexpr const char* kDeviceSiteUnitAddress = "192.168.10.5";

// TRUE when the namespaces and links are made.
inline bool join_device_site(nstest::PeerNamespace& site) {
  return unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up") &&
         site.join("eth1", std::string(kDeviceSiteUnitAddress) + "/24", "192.168.10.20/24") &&
         site.sh_in_peer("ip addr add 192.168.10.30/24 dev peer0") && sh("ip link add eth0 type veth peer name x0") &&
         sh("ip link set eth0 up") && sh("ip link set x0 up");
}

// Runs `body` on the devices' network in a forked child, whose failed checks fail the
// calling case; what the child printed is printed after it.
inline void on_device_site(const std::function<void(nstest::PeerNamespace&)>& body) {
  const qmxtest::ChildResult result = qmxtest::run_in_child([&] {
    [&] {
      nstest::PeerNamespace site;
      ASSERT_TRUE(join_device_site(site));
      body(site);
    }();
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  printf("%s", result.output.c_str());
}

}  // namespace e2e
