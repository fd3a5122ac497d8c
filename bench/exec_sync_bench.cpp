// Cost of the emulation layer's hottest calls: an uncontended critical-section
// pair against a bare recursive POSIX mutex pair, and an event set waking a
// waiting thread (round trip: set, wake, set back, wake), with 1 and 8 pairs.
#include <benchmark/benchmark.h>
#include <pthread.h>

#include <atomic>
#include <thread>

#include "exec/handle.h"

namespace {

void BM_CriticalSectionPair(benchmark::State& state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 0);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionPair);

void BM_CriticalSectionPairWithLevel(benchmark::State& state) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs, 257);
  for (auto _ : state) {
    EnterCriticalSection(&cs);
    LeaveCriticalSection(&cs);
  }
  DeleteCriticalSection(&cs);
}
BENCHMARK(BM_CriticalSectionPairWithLevel);

void BM_RecursivePthreadMutexPair(benchmark::State& state) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_t m;
  pthread_mutex_init(&m, &attr);
  for (auto _ : state) {
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
  }
  pthread_mutex_destroy(&m);
  pthread_mutexattr_destroy(&attr);
}
BENCHMARK(BM_RecursivePthreadMutexPair);

// Each benchmark thread plays ping-pong with a waiter thread of its own.
void event_round_trip(benchmark::State& state, bool any_of) {
  HANDLE ping = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE idle = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    HANDLE set[2] = {idle, ping};
    for (;;) {
      DWORD r = any_of ? WaitForMultipleObjects(2, set, FALSE, INFINITE) : WaitForSingleObject(ping, INFINITE);
      if (stop) break;
      if (r == WAIT_OBJECT_0 + (any_of ? 1 : 0)) SetEvent(pong);
    }
  });
  for (auto _ : state) {
    SetEvent(ping);
    WaitForSingleObject(pong, INFINITE);
  }
  stop = true;
  SetEvent(ping);
  waiter.join();
  CloseHandle(ping);
  CloseHandle(pong);
  CloseHandle(idle);
}

void BM_SetEventWake(benchmark::State& state) { event_round_trip(state, false); }
BENCHMARK(BM_SetEventWake)->Threads(1)->Threads(8)->UseRealTime();

void BM_SetEventWakeAnyOf(benchmark::State& state) { event_round_trip(state, true); }
BENCHMARK(BM_SetEventWakeAnyOf)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
