// Test support for the network set-up: a network namespace of the test's own with a
// veth pair named eth0/eth1 (the dummy link type is missing on these machines), and
// checks that work inside a forked child (the child's exit status counts failures).
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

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

// A second namespace joined to the caller's by a veth pair, for tests that play a
// peer at its own address while the program listens on the wildcard address of the
// same port in the caller's namespace. A small forked process holds the namespace;
// sockets are made in it by a short-lived thread that joins it (a socket keeps the
// namespace it was made in).
class PeerNamespace {
 public:
  PeerNamespace() = default;
  ~PeerNamespace() {
    if (nsfd_ >= 0) close(nsfd_);
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
  }
  PeerNamespace(const PeerNamespace&) = delete;
  PeerNamespace& operator=(const PeerNamespace&) = delete;

  // Makes the namespace with a veth pair: `local_if` at local_cidr here, "peer0" at
  // peer_cidr there, both up, loopback up there. FALSE when a step failed.
  bool join(const std::string& local_if, const std::string& local_cidr, const std::string& peer_cidr) {
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t parent = getpid();
    holder_ = fork();
    if (holder_ < 0) return false;
    if (holder_ == 0) {
      // Only async-signal-safe calls here: the parent may have threads. The holder lets
      // go of the output a test's parent collects, so that never waits for it.
      const int null_fd = ::open("/dev/null", O_RDWR);
      if (null_fd >= 0) {
        dup2(null_fd, 1);
        dup2(null_fd, 2);
      }
      // The holder goes with the test program, however that ends (a FATAL stop, a
      // fixture that never runs its destructor): left behind, it would wait forever.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(0);
      const char ok = unshare(CLONE_NEWNET) == 0 ? '1' : '0';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char ok = '0';
    const bool got = read(ready[0], &ok, 1) == 1 && ok == '1';
    close(ready[0]);
    if (!got) return false;
    const std::string pid = std::to_string(holder_);
    const std::string there = "nsenter --net=/proc/" + pid + "/ns/net ";
    nsfd_ = open(("/proc/" + pid + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    return nsfd_ >= 0 && sh("ip link add " + local_if + " type veth peer name peer0") &&
           sh("ip link set peer0 netns " + pid) && sh("ip addr add " + local_cidr + " dev " + local_if) &&
           sh("ip link set " + local_if + " up") && sh(there + "ip link set lo up") &&
           sh(there + "ip addr add " + peer_cidr + " dev peer0") && sh(there + "ip link set peer0 up");
  }

  // Runs a shell command in the peer's namespace (e.g. another address on peer0).
  bool sh_in_peer(const std::string& command) const {
    return holder_ > 0 && sh("nsenter --net=/proc/" + std::to_string(holder_) + "/ns/net " + command);
  }

  // The peer namespace's handle (for setns(2) in a thread that acts there); -1 none.
  int fd() const { return nsfd_; }

  // A socket of the given type made in the peer's namespace; -1 on failure.
  int socket_in_peer(int type = SOCK_STREAM) const {
    int fd = -1;
    std::thread maker([&] {
      if (setns(nsfd_, CLONE_NEWNET) == 0) fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    });
    maker.join();
    return fd;
  }

 private:
  pid_t holder_ = -1;
  int nsfd_ = -1;
};

}  // namespace nstest
