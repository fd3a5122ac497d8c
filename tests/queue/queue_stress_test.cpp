// Eight threads running mixed operations on shared and private queues of every
// payload pool for a bounded time, while the pools grow under them and one thread
// dumps the pools now and then. Afterwards every private list matches its thread's
// model, the shared lists hold what their invariants say, the dumps written during
// and after the run show no chain error, and every node is back in its pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "queue/qdebug.h"
#include "queue_test_util.h"
#include "queue_variants.h"

namespace QMX_UNITY_ID {

namespace {

using queuetest::NONE;
using queuetest::Side;

constexpr int THREADS = 8;
constexpr auto RUN_TIME = std::chrono::milliseconds(2000);
constexpr size_t PRIVATE_MOST = 300;  // a private list's length stays below this

// One thread's own lists, one per payload variant, each with its model.
struct PrivateList {
  std::unique_ptr<queuetest::Variant> v;
  std::deque<DWORD> model;
};

// State shared by every thread; everything here is read and changed only under
// queue_lockw (the gate of every queue pool).
struct Shared {
  QUEUE_START fifo{NONE, NONE};     // values: producer << 16 | sequence
  DWORD last_seen[THREADS] = {};    // last sequence taken per producer (+1)
  QUEUEBM_START members{};          // bitmap-guarded list of objects 0..99
  QUEUE_START sorted{NONE, NONE};   // sorted list
  QUEUE_START chain_a{NONE, NONE};  // two 32-bit lists swapping chains
  QUEUE_START chain_b{NONE, NONE};
  long chain_total = 0;
  long errors = 0;
};

DWORD list_length32(const QUEUE_START& h) {
  DWORD n = 0;
  for (WORD q = h.start; q != NONE && n < 70000; ++n) q = queueDW_forward(nullptr, q);
  return n;
}

void shared_step(Shared& s, int self, DWORD& seq, std::mt19937& rng) {
  queue_lockw();
  switch (rng() % 6) {
    case 0:  // produce
      if (_queue_after(static_cast<WORD>((self << 12) | (seq & 0xFFF)), s.fifo.end, &s.fifo.start, &s.fifo.end,
                       QMX_HERE))
        ++seq;
      break;
    case 1: {  // consume: each producer's values come out in the order it put them in
      WORD v = 0;
      if (s.fifo.start != NONE && _unqueue(&v, s.fifo.start, &s.fifo.start, &s.fifo.end, QMX_HERE)) {
        const int producer = v >> 12;
        const DWORD n = v & 0xFFFu;
        if (producer >= THREADS || n != (s.last_seen[producer] & 0xFFFu)) ++s.errors;
        s.last_seen[producer] = s.last_seen[producer] + 1;
      }
      break;
    }
    case 2: {  // membership: an insert succeeds exactly when the object is not queued
      const WORD o = static_cast<WORD>(rng() % 100);
      const BOOL was = queueBM_queued(&s.members, o);
      const BOOL linked = __queueBM_after(&s.members, o, s.members.end, &s.members.start, &s.members.end, QMX_HERE);
      if (linked == was) ++s.errors;
      if (rng() % 2 && s.members.start != NONE)
        __unqueueBM(&s.members, nullptr, s.members.start, &s.members.start, &s.members.end, QMX_HERE);
      break;
    }
    case 3:  // sorted insert, and drop the head now and then
      _queue_insert(static_cast<WORD>(rng() % 1000), &s.sorted.start, &s.sorted.end, queuetest::compare_values<WORD>,
                    QMX_HERE);
      if (rng() % 3 == 0 && s.sorted.start != NONE)
        _unqueue(nullptr, s.sorted.start, &s.sorted.start, &s.sorted.end, QMX_HERE);
      break;
    case 4: {  // chains move between the two 32-bit lists
      if (_queueDW_after(rng(), s.chain_a.end, &s.chain_a.start, &s.chain_a.end, QMX_HERE)) ++s.chain_total;
      QUEUE_START* from = rng() % 2 ? &s.chain_a : &s.chain_b;
      QUEUE_START* to = from == &s.chain_a ? &s.chain_b : &s.chain_a;
      WORD src = from->start;
      for (DWORD k = rng() % 4; k > 0 && src != NONE; --k) src = queueDW_forward(nullptr, src);
      if (src != NONE && !_queue_append_after(to->end, src, &to->start, &to->end, &from->start, &from->end)) ++s.errors;
      break;
    }
    default:  // trim the 32-bit lists
      for (QUEUE_START* h : {&s.chain_a, &s.chain_b}) {
        if (h->start != NONE && rng() % 2 && _unqueueDW(nullptr, h->start, &h->start, &h->end, QMX_HERE))
          --s.chain_total;
      }
      break;
  }
  queue_unlockw();
}

// A single-producer single-consumer list that relies on the pool lock alone, as the
// console-over-TCP transmit queues do: the producer appends after the end it read,
// the consumer removes the start it read, with no lock held between the read and
// the operation. Only the reads of the head are made under the gate.
struct Handoff {
  QUEUE_START q{NONE, NONE};
  bool text = false;  // configuration-text nodes, else 16-bit nodes
  DWORD produced = 0;
  DWORD consumed = 0;  // values come out as 0, 1, 2 ...
  long errors = 0;
};

WORD read_under_gate(const WORD* field) {
  queue_lockw();
  const WORD v = *field;
  queue_unlockw();
  return v;
}

void produce(Handoff& h) {
  if (h.produced - h.consumed > 2) return;  // short: head and tail are neighbours
  const WORD current = read_under_gate(&h.q.end);
  BOOL r;
  if (h.text) {
    const std::string t = "msg " + std::to_string(h.produced);
    r = _queueCFGBUF_after(0, t.c_str(), static_cast<WORD>(t.size()), 0, 0, current, &h.q.start, &h.q.end, QMX_HERE);
  } else {
    r = _queue_after(static_cast<WORD>(h.produced), current, &h.q.start, &h.q.end, QMX_HERE);
  }
  if (r) ++h.produced;
}

void consume(Handoff& h) {
  const WORD current = read_under_gate(&h.q.start);
  if (current == NONE) return;
  if (h.text) {
    char buf[1500] = {};
    WORD copied = 0;
    if (!_unqueueCFGBUF(nullptr, buf, sizeof buf, &copied, nullptr, nullptr, current, &h.q.start, &h.q.end, QMX_HERE) ||
        std::string(buf, copied) != "msg " + std::to_string(h.consumed))
      ++h.errors;
  } else {
    WORD v = 0;
    if (!_unqueue(&v, current, &h.q.start, &h.q.end, QMX_HERE) || v != static_cast<WORD>(h.consumed)) ++h.errors;
  }
  ++h.consumed;
}

// One operation on a private list, checked against its model at once.
void private_step(PrivateList& p, std::mt19937& rng, DWORD& next_value, long& errors) {
  const DWORD r = rng() % 100;
  DWORD out = 0;
  if ((r < 45 && p.model.size() < PRIVATE_MOST) || p.model.empty()) {
    const DWORD v = next_value++ & 0x7FFF;
    if (r % 2) {
      if (!p.v->insert(Side::AFTER, false, v, *p.v->end())) ++errors;
      p.model.push_back(v);
    } else {
      if (!p.v->insert(Side::BEFORE, false, v, *p.v->start())) ++errors;
      p.model.push_front(v);
    }
  } else if (r < 75) {
    if (!p.v->unqueue(*p.v->start(), &out) || out != p.model.front()) ++errors;
    p.model.pop_front();
  } else if (r < 90) {
    const WORD node = *p.v->start();
    if (!p.v->unlink(node, &out) || out != p.model.front() || !p.v->reinsert(node)) ++errors;
    p.model.push_back(p.model.front());
    p.model.pop_front();
  } else {
    const WORD node = *p.v->end();
    if (!p.v->unlink(node, &out) || out != p.model.back()) ++errors;
    p.v->release(node);
    p.model.pop_back();
  }
}

class QueueStressTest : public queuetest::QueueTest {};

TEST_F(QueueStressTest, EightThreadsOfMixedOperationsLeaveEveryChainIntact) {
  Shared shared;
  queueBM_setup(&shared.members);
  // Threads t and t + 4 share handoff list t: t produces, t + 4 consumes.
  Handoff handoffs[THREADS / 2];
  handoffs[1].text = true;
  handoffs[3].text = true;
  const std::vector<std::string> private_variants = {
      "queue", "queueDW", "queueDD", "queueMSG", "queueEvent", "queueBuf", "queueTally", "queueCFGBUF", "queuePRMBUF"};
  std::vector<std::vector<PrivateList>> lists(THREADS);
  for (auto& mine : lists) {
    for (const auto& name : private_variants) {
      PrivateList p{queuetest::make_variant(name), {}};
      p.v->setup();
      mine.push_back(std::move(p));
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<long> private_errors{0};
  std::atomic<long> operations{0};
  debug_file_open("w");  // the dumps of the run go to the debug file
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(1000 + t);
      DWORD seq = 0;
      DWORD next_value = 0;
      long errors = 0;
      long done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        const DWORD pick = rng() % 8;
        if (pick < 2) {
          shared_step(shared, t, seq, rng);
        } else if (pick < 4) {
          Handoff& h = handoffs[t % (THREADS / 2)];
          if (t < THREADS / 2)
            produce(h);
          else
            consume(h);
        } else {
          auto& mine = lists[static_cast<size_t>(t)];
          private_step(mine[rng() % mine.size()], rng, next_value, errors);
        }
        if (t == 0 && ++done % 5000 == 0) queue_dump("run", FALSE);
        operations.fetch_add(1, std::memory_order_relaxed);
      }
      private_errors += errors;
    });
  }
  std::this_thread::sleep_for(RUN_TIME);
  stop = true;
  for (auto& th : threads) th.join();

  EXPECT_GT(operations.load(), THREADS);
  EXPECT_EQ(private_errors.load(), 0) << "a private list disagreed with its model";
  EXPECT_EQ(shared.errors, 0) << "a shared list broke its invariant";
  for (const Handoff& h : handoffs) {
    EXPECT_EQ(h.errors, 0) << "a handoff list lost, repeated or reordered a value";
    EXPECT_GT(h.consumed, 0u);
  }
  EXPECT_GT(array_allocated(atp_queueMSG), 128) << "the run never grew a pool under the threads";

  // Every private list walks as its model says, both ways.
  for (auto& mine : lists) {
    for (auto& p : mine) {
      SCOPED_TRACE(p.v->name());
      std::vector<DWORD> forward;
      for (WORD q = *p.v->start(); q != NONE && forward.size() <= PRIVATE_MOST;) {
        DWORD v = 0;
        q = p.v->step(true, q, &v);
        forward.push_back(v);
      }
      EXPECT_EQ(forward, std::vector<DWORD>(p.model.begin(), p.model.end()));
      std::vector<DWORD> backward;
      for (WORD q = *p.v->end(); q != NONE && backward.size() <= PRIVATE_MOST;) {
        DWORD v = 0;
        q = p.v->step(false, q, &v);
        backward.push_back(v);
      }
      EXPECT_EQ(backward, std::vector<DWORD>(p.model.rbegin(), p.model.rend()));
    }
  }
  // The sorted list is in order; the chain lists hold every node put in.
  WORD prev_value = 0;
  for (WORD q = shared.sorted.start; q != NONE;) {
    WORD v = 0;
    q = queue_forward(&v, q);
    EXPECT_LE(prev_value, v);
    prev_value = v;
  }
  EXPECT_EQ(static_cast<long>(list_length32(shared.chain_a) + list_length32(shared.chain_b)), shared.chain_total);

  queue_dump_all(FALSE);
  queueDD_dump("DD", FALSE);
  queueTally_dump("Tally", FALSE);
  debug_file_close();
  const std::string text = queuetest::read_text(queuetest::debug_file_path());
  EXPECT_NE(text.find("Queue #001"), std::string::npos);
  EXPECT_EQ(text.find("has Error(s)"), std::string::npos) << "a dump found a broken chain";

  // Drained, every pool has all its nodes back.
  for (auto& mine : lists) {
    for (auto& p : mine) {
      DWORD v = 0;
      while (*p.v->start() != NONE) p.v->unqueue(*p.v->start(), &v);
    }
  }
  for (Handoff& h : handoffs) {
    while (h.q.start != NONE) {
      if (h.text)
        _unqueueCFGBUF(nullptr, nullptr, 0, nullptr, nullptr, nullptr, h.q.start, &h.q.start, &h.q.end, QMX_HERE);
      else
        _unqueue(nullptr, h.q.start, &h.q.start, &h.q.end, QMX_HERE);
    }
  }
  for (QUEUE_START* h : {&shared.fifo, &shared.sorted})
    while (h->start != NONE) _unqueue(nullptr, h->start, &h->start, &h->end, QMX_HERE);
  while (shared.members.start != NONE)
    __unqueueBM(&shared.members, nullptr, shared.members.start, &shared.members.start, &shared.members.end, QMX_HERE);
  for (QUEUE_START* h : {&shared.chain_a, &shared.chain_b})
    while (h->start != NONE) _unqueueDW(nullptr, h->start, &h->start, &h->end, QMX_HERE);
  for (MEMHDL pool : {atp_queue, atp_queueDW, atp_queueDD, atp_queueMSG, atp_queueEvent, atp_queueTally,
                      atp_queueCFGBUF, atp_queuePRMBUF}) {
    EXPECT_EQ(array_available(pool), array_allocated(pool)) << "pool " << pool;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
