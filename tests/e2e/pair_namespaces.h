// Two units' network namespaces for the black-box cases that run two real programs: the
// case's own namespace (unit A: loopback, eth1 at 10.0.0.5/24 on a veth pair, eth0 on a
// veth pair without address) and a peer namespace (unit B: the pair's other end renamed
// eth1 at 10.0.0.7/24, its own eth0), and a way to run code inside the peer's.
#pragma once

#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "comm/tcpip/netns_util.h"
#include "e2e/e2e_unit.h"

namespace e2e {

// Makes both namespaces; the calling process (a case's child) enters A's. Where they
// cannot be made the child ends with status 90 and says so.
inline void enter_pair_namespaces(nstest::PeerNamespace& b) {
  const bool made = unshare(CLONE_NEWNET) == 0 && sh("ip link set lo up") && b.join("eth1", "10.0.0.5/24", "10.0.0.7/24") &&
         sh("ip link add eth0 type veth peer name x0") && sh("ip link set eth0 up") && sh("ip link set x0 up") &&
         b.sh_in_peer("ip link set peer0 down") && b.sh_in_peer("ip link set peer0 name eth1") &&
         b.sh_in_peer("ip link set eth1 up") && b.sh_in_peer("ip link add eth0 type veth peer name x0") &&
         b.sh_in_peer("ip link set eth0 up") && b.sh_in_peer("ip link set x0 up");
  if (made) return;
  printf("\nnetwork namespaces not made\n");
  fflush(stdout);
  _exit(90);
}

// Runs `body` on a thread that has entered the namespace `fd`: a program started, a
// socket made or a console connected there belongs to that namespace.
inline bool in_namespace(int fd, const std::function<void()>& body) {
  bool entered = false;
  std::thread t([&] {
    entered = setns(fd, CLONE_NEWNET) == 0;
    if (entered) body();
  });
  t.join();
  return entered;
}

// Starts unit A here and unit B in the peer namespace `b`, connects each one's console
// from its own namespace and waits until both have loaded their stored configuration.
// Empty when all went well; otherwise what failed, with the logs' tails.
inline std::string start_pair(nstest::PeerNamespace& b, Unit& unit_a, Unit& unit_b, Console& console_a,
                              Console& console_b) {
  if (!unit_a.start()) return "unit A not started";
  bool done = false;
  if (!in_namespace(b.fd(), [&] { done = unit_b.start(); }) || !done) return "unit B not started";
  if (!console_a.connect()) return "console A not connected" + unit_a.log_tail();
  done = false;
  if (!in_namespace(b.fd(), [&] { done = console_b.connect(); }) || !done)
    return "console B not connected" + unit_b.log_tail();
  if (!unit_a.loaded() || !unit_b.loaded()) return "not loaded" + unit_a.log_tail() + unit_b.log_tail();
  return "";
}

}  // namespace e2e
