// Executive message queues against a bare std::condition_variable hand-off, in the
// same run and with the same workloads:
//  - latency: two threads play ping-pong; every leg's send -> pend time is recorded
//    (median and 99th percentile in microseconds);
//  - throughput: 1, 4 or 16 sender/receiver pairs stream messages with a window of
//    1,024 unacknowledged messages (the receiver acknowledges every 128), so no
//    executive queue passes its 2,000-message report line; messages per second.
// The executive side runs on real executive tasks with real queues; the bare side on
// std::threads with a mutex, a condition variable and a deque per receiver.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "exec/exec.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/paths.h"

namespace {

enum class Kind { kExec, kCondvar };

struct Msg {
  int64_t stamp_ns;
  uint32_t seq;
};

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

BOOL no_priority(HANDLE, int) { return TRUE; }

// A scratch root folder for the run, removed at the end.
struct ScratchRoot {
  char path[32] = "/tmp/qmxbenchXXXXXX";
  bool made = false;
  ~ScratchRoot() {
    if (made) std::filesystem::remove_all(path);
  }
};
ScratchRoot scratch_root;

// The executive as start-up leaves it, on the scratch root folder, with the debug
// output quiet and no real-time priorities.
void executive_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    scratch_root.made = mkdtemp(scratch_root.path) != nullptr;
    if (scratch_root.made) qmx_root_set(scratch_root.path);
    debug_init();
    standard_output_enable = FALSE;
    debug_output_enable = FALSE;
    pgm_memory_init();
    exec_init1();
    exec_init2();
    exec_task_thread_execute();
    exec_thread_ops.set_priority = no_priority;
  });
}

// One receiver's inbox: an executive task's queue, or a deque under a mutex.
struct Port {
  Kind kind;
  TASKHDL task = TASK_NONE;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Msg> q;
};

void port_send(Port& p, const Msg& msg) {
  if (p.kind == Kind::kExec) {
    exec_message_send(p.task, EXECMSG_DEVICE_UPDATE, &msg, sizeof msg);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(p.m);
    p.q.push_back(msg);
  }
  p.cv.notify_one();
}

// Called only by the port's own thread.
void port_recv(Port& p, Msg& msg) {
  if (p.kind == Kind::kExec) {
    WORD type = 0;
    exec_message_pend(p.task, &type, &msg, sizeof msg, EXEC_PEND_FOREVER, nullptr);
    return;
  }
  std::unique_lock<std::mutex> lock(p.m);
  p.cv.wait(lock, [&] { return !p.q.empty(); });
  msg = p.q.front();
  p.q.pop_front();
}

// A set of workers, one per port, each running on its port's thread (an executive
// task for kExec). run() starts them together and returns the seconds until the
// last one is done.
class Crew {
 public:
  Crew(Kind kind, size_t count) : kind_(kind) {
    for (size_t i = 0; i < count; ++i) {
      auto p = std::make_unique<Port>();
      p->kind = kind;
      if (kind == Kind::kExec) {
        p->task = exec_task_assign();
        exec_message_setup(p->task, TRUE);
      }
      ports_.push_back(std::move(p));
    }
  }
  ~Crew() {
    for (auto& p : ports_)
      if (kind_ == Kind::kExec) exec_message_setup(p->task, FALSE);
  }
  Port& port(size_t i) { return *ports_[i]; }

  double run(const std::vector<std::function<void()>>& bodies) {
    std::latch ready(static_cast<std::ptrdiff_t>(bodies.size() + 1));
    std::latch done(static_cast<std::ptrdiff_t>(bodies.size()));
    std::vector<Job> jobs(bodies.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < bodies.size(); ++i) {
      jobs[i] = Job{&bodies[i], &ready, &done, ports_[i]->task};
      if (kind_ == Kind::kExec) {
        exec_task_create_ex(ports_[i]->task, exec_job, 0, 0, 0, 0, &jobs[i], static_cast<WORD>(i), FALSE, __FILE__,
                            __LINE__);
      } else {
        threads.emplace_back([job = &jobs[i]] { job->run(); });
      }
    }
    ready.arrive_and_wait();
    const auto start = std::chrono::steady_clock::now();
    done.wait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& t : threads) t.join();
    if (kind_ == Kind::kExec) {
      // Each task gave its number back as it ended; wait until all have gone.
      for (auto& p : ports_)
        while (tcb[p->task].handle) std::this_thread::yield();
    }
    return seconds;
  }

 private:
  struct Job {
    const std::function<void()>* body = nullptr;
    std::latch* ready = nullptr;
    std::latch* done = nullptr;
    TASKHDL task = TASK_NONE;
    void run() {
      ready->arrive_and_wait();
      (*body)();
      done->count_down();
    }
  };
  static DWORD exec_job(void* user) {
    auto* job = static_cast<Job*>(user);
    job->run();
    exec_task_terminate(job->task);
  }

  Kind kind_;
  std::vector<std::unique_ptr<Port>> ports_;
};

// ---- Latency ----

constexpr int kWarmUp = 1000;
constexpr int kRoundTrips = 20000;

void BM_SendPendLatency(benchmark::State& state, Kind kind) {
  executive_once();
  for (auto _ : state) {
    Crew crew(kind, 2);
    Port& a = crew.port(0);
    Port& b = crew.port(1);
    std::vector<int64_t> lat_a, lat_b;
    lat_a.reserve(kRoundTrips);
    lat_b.reserve(kRoundTrips);
    const std::vector<std::function<void()>> bodies = {
        [&] {
          for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
            port_send(b, Msg{now_ns(), static_cast<uint32_t>(i)});
            Msg m{};
            port_recv(a, m);
            if (i >= kWarmUp) lat_a.push_back(now_ns() - m.stamp_ns);
          }
        },
        [&] {
          for (int i = 0; i < kWarmUp + kRoundTrips; ++i) {
            Msg m{};
            port_recv(b, m);
            if (i >= kWarmUp) lat_b.push_back(now_ns() - m.stamp_ns);
            port_send(a, Msg{now_ns(), m.seq});
          }
        },
    };
    const double seconds = crew.run(bodies);
    state.SetIterationTime(seconds);
    std::vector<int64_t> all(lat_a);
    all.insert(all.end(), lat_b.begin(), lat_b.end());
    std::sort(all.begin(), all.end());
    state.counters["median_us"] = static_cast<double>(all[all.size() / 2]) / 1000.0;
    state.counters["p99_us"] = static_cast<double>(all[all.size() * 99 / 100]) / 1000.0;
    state.counters["round_trips_per_s"] = (kWarmUp + kRoundTrips) / seconds;
  }
}

BENCHMARK_CAPTURE(BM_SendPendLatency, exec, Kind::kExec)
    ->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SendPendLatency, condvar, Kind::kCondvar)
    ->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Throughput ----

constexpr uint32_t kTotalMessages = 400000;
constexpr uint32_t kWindow = 1024;
constexpr uint32_t kAckEvery = 128;

void BM_Throughput(benchmark::State& state, Kind kind) {
  executive_once();
  const auto pairs = static_cast<size_t>(state.range(0));
  const uint32_t per_pair = kTotalMessages / static_cast<uint32_t>(pairs) / kAckEvery * kAckEvery;
  for (auto _ : state) {
    Crew crew(kind, 2 * pairs);
    std::vector<std::function<void()>> bodies;
    for (size_t p = 0; p < pairs; ++p) {
      Port& sender = crew.port(2 * p);
      Port& receiver = crew.port(2 * p + 1);
      bodies.emplace_back([&sender, &receiver, per_pair] {
        uint32_t sent = 0, acked = 0;
        while (sent < per_pair) {
          if (sent - acked * kAckEvery >= kWindow) {
            Msg ack{};
            port_recv(sender, ack);
            ++acked;
            continue;
          }
          port_send(receiver, Msg{0, sent++});
        }
        while (acked < per_pair / kAckEvery) {
          Msg ack{};
          port_recv(sender, ack);
          ++acked;
        }
      });
      bodies.emplace_back([&sender, &receiver, per_pair] {
        for (uint32_t i = 0; i < per_pair; ++i) {
          Msg m{};
          port_recv(receiver, m);
          if ((i + 1) % kAckEvery == 0) port_send(sender, Msg{0, i});
        }
      });
    }
    const double seconds = crew.run(bodies);
    state.SetIterationTime(seconds);
    state.counters["msgs_per_s"] = static_cast<double>(per_pair) * static_cast<double>(pairs) / seconds;
  }
}

BENCHMARK_CAPTURE(BM_Throughput, exec, Kind::kExec)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Throughput, condvar, Kind::kCondvar)
    ->Arg(1)->Arg(4)->Arg(16)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
