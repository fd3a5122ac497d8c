// Test support for the network set-up: a network namespace of the test's own with a
// veth pair named eth0/eth1 (the dummy link type is missing on these machines), and
// checks that work inside a forked child (the child's exit status counts failures).
#pragma once

#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/child_process.h"

namespace nstest {

// Counts failed checks of a child; its exit status.
struct ChildChecks {
  int failures = 0;
  void check(bool ok, const char* what, int line) {
    if (ok) return;
    failures++;
    printf("\nCHECK FAILED line %d: %s\n", line, what);
    fflush(stdout);
  }
};
#define NS_CHECK(checks, cond) (checks).check((cond), #cond, __LINE__)

// Runs a shell command; TRUE when it succeeded.
inline bool sh(const std::string& command) { return system((command + " >/dev/null 2>&1").c_str()) == 0; }

// A new network namespace for the calling process (a forked child): loopback up,
// eth0 10.9.0.5/24 (or the address given, e.g. "10.0.0.5/24") with the default route
// via 10.9.0.1 (or the gateway given), eth1 10.9.1.5/24 with the alias eth1:1
// 10.9.1.6/24. FALSE when it could not be made.
inline bool enter_two_port_namespace(const char* eth0_address = "10.9.0.5/24", const char* gateway = "10.9.0.1") {
  if (unshare(CLONE_NEWNET) != 0) return false;
  return sh("ip link set lo up") && sh("ip link add eth0 type veth peer name eth1") &&
         sh(std::string("ip addr add ") + eth0_address + " dev eth0") && sh("ip link set eth0 up") &&
         sh("ip link set eth1 up") && sh("ip addr add 10.9.1.5/24 dev eth1") &&
         sh("ip addr add 10.9.1.6/24 dev eth1 label eth1:1") && sh(std::string("ip route add default via ") + gateway);
}

// Runs body in a child that has entered the namespace; the child's result.
template <typename Body>
qmxtest::ChildResult in_namespace(Body body, const char* eth0_address = "10.9.0.5/24",
                                  const char* gateway = "10.9.0.1") {
  return qmxtest::run_in_child([&] {
    if (!enter_two_port_namespace(eth0_address, gateway)) {
      printf("\nnamespace not made\n");
      fflush(stdout);
      _exit(90);
    }
    ChildChecks checks;
    body(checks);
    fflush(stdout);
    _exit(checks.failures > 80 ? 80 : checks.failures);
  });
}

}  // namespace nstest
