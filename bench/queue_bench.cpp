// Queue operations per second at 1, 4 and 16 threads: every thread appends to and
// takes from lists of its own, so the threads meet only at the queue pools' one
// gate (and at the pool's free list); the shared case adds a list that all threads
// use under queue_lockw.
#include <benchmark/benchmark.h>

#include <mutex>

#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "queue/queue.h"
#include "queue/queuebm.h"
#include "queue/queuemsg.h"

namespace {

constexpr WORD NONE = 0xFFFF;
constexpr int PREFILL = 8;  // nodes waiting in each list, so that no operation meets an empty one

std::once_flag pools_ready;
QUEUE_START shared_list{NONE, NONE};

void set_up_pools() {
  std::call_once(pools_ready, [] {
    debug_init();
    pgm_memory_init();
    queueBM_init();
  });
}

// One append at the end and one removal at the start: two operations per iteration.
void BM_QueueAppendUnqueue(benchmark::State& state) {
  set_up_pools();
  QUEUE_START q{NONE, NONE};
  for (WORD i = 0; i < PREFILL; ++i) _queue_after(i, q.end, &q.start, &q.end, QMX_HERE);
  WORD v = 0;
  for (auto _ : state) {
    _queue_after(v, q.end, &q.start, &q.end, QMX_HERE);
    _unqueue(&v, q.start, &q.start, &q.end, QMX_HERE);
  }
  while (q.start != NONE) _unqueue(nullptr, q.start, &q.start, &q.end, QMX_HERE);
  state.SetItemsProcessed(state.iterations() * 2);
}

// A 16-byte message sent to and taken from a task's message queue.
void BM_MessageSendReceive(benchmark::State& state) {
  set_up_pools();
  QUEUE_START q{NONE, NONE};
  BYTE body[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (int i = 0; i < PREFILL; ++i) _queueMSG_after(1, body, sizeof body, q.end, &q.start, &q.end, QMX_HERE);
  WORD type = 0;
  for (auto _ : state) {
    _queueMSG_after(2, body, sizeof body, q.end, &q.start, &q.end, QMX_HERE);
    _unqueueMSG(&type, body, sizeof body, q.start, &q.start, &q.end, QMX_HERE);
  }
  while (q.start != NONE) _unqueueMSG(nullptr, nullptr, 0, q.start, &q.start, &q.end, QMX_HERE);
  state.SetItemsProcessed(state.iterations() * 2);
}

// Bitmap-guarded insert of a new object and removal of the oldest.
void BM_BitmapInsertUnqueue(benchmark::State& state) {
  set_up_pools();
  static thread_local QUEUEBM_START q;
  queueBM_setup(&q);
  WORD next = 0;
  for (; next < PREFILL; ++next) __queueBM_after(&q, next, q.end, &q.start, &q.end, QMX_HERE);
  for (auto _ : state) {
    __queueBM_after(&q, next++, q.end, &q.start, &q.end, QMX_HERE);
    __unqueueBM(&q, nullptr, q.start, &q.start, &q.end, QMX_HERE);
  }
  while (q.start != NONE) __unqueueBM(&q, nullptr, q.start, &q.start, &q.end, QMX_HERE);
  state.SetItemsProcessed(state.iterations() * 2);
}

// One list shared by every thread: append and take the head under queue_lockw.
void BM_SharedListUnderLock(benchmark::State& state) {
  set_up_pools();
  WORD v = 0;
  for (auto _ : state) {
    queue_lockw();
    _queue_after(v, shared_list.end, &shared_list.start, &shared_list.end, QMX_HERE);
    _unqueue(&v, shared_list.start, &shared_list.start, &shared_list.end, QMX_HERE);
    queue_unlockw();
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

BENCHMARK(BM_QueueAppendUnqueue)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_MessageSendReceive)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_BitmapInsertUnqueue)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();
BENCHMARK(BM_SharedListUnderLock)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

}  // namespace
