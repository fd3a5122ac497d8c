// Test support: the thread of a played peer.
//
// A played peer stands for a device with a processor of its own: a router or switcher
// answers its line in time however busy the unit is. The program's tasks run at
// real-time priority, so on a loaded test machine a peer thread at the normal policy can
// be held off for a second or more: it then reads a run of bytes at once and stamps them
// all alike, answers after the program's reply window, or polls late. Cases would test
// that starvation instead of the program. The peer's thread therefore runs round-robin
// real time, above every task of a unit (whose top is the policy's maximum less two).
// Peer threads block in poll() between exchanges and never spin. Where real-time policy
// is refused, the thread runs at the normal one.
#pragma once

#include <pthread.h>
#include <sched.h>

#include <thread>
#include <utility>

namespace qmxtest {

// Puts thread `t` (by default the calling one) at the played peer's priority.
inline void peer_thread_priority(pthread_t t = pthread_self()) {
  sched_param above{};
  above.sched_priority = sched_get_priority_max(SCHED_RR) - 1;
  pthread_setschedparam(t, SCHED_RR, &above);
}

// A std::thread running `body` at the played peer's priority.
template <typename Body>
std::thread peer_thread(Body body) {
  return std::thread([body = std::move(body)]() mutable {
    peer_thread_priority();
    body();
  });
}

}  // namespace qmxtest
