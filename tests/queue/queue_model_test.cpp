// Operation sequences run against every queue variant and, step by step, against a
// std::deque model: after every step the results agree, the forward and backward
// walks give the model's nodes and payloads, the head names the model's ends, the
// pool's free count accounts for every node in use, and (bitmap-guarded variants)
// membership and count match. Each sequence ends with the list drained and the
// pool's free count back where it started.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "queue_test_util.h"
#include "queue_variants.h"

namespace QMX_UNITY_ID {

namespace {

using queuetest::DupRule;
using queuetest::NONE;
using queuetest::Side;
using queuetest::Variant;

enum class Op {
  AFTER,        // insert after node `pos`
  BEFORE,       // insert before node `pos`
  AFTER_NODUP,  // the _nodup forms
  BEFORE_NODUP,
  SORTED,       // sorted insert of `value`
  UNQUEUE,      // remove node `pos`
  UNLINK,       // unlink node `pos`, keeping it held
  LINK_BEFORE,  // link the last held node before node `pos`
  LINK_AFTER,   // ... after node `pos`
  REINSERT,     // link the last held node at the end
  RELEASE,      // give the last held node back to the pool
  SEARCH,       // search `value` from node `pos`
  SIDE_APPEND,  // append `value` to the side list
  MOVE_CHAIN,   // move the side list from its node `pos2` on after node `pos`
};

constexpr int END = -1;      // the last node (0xFFFF when the list is empty)
constexpr int NOWHERE = -2;  // 0xFFFF

struct Step {
  Op op;
  int pos;
  DWORD value;
  int pos2;
};

Step after(DWORD v, int pos = END) { return {Op::AFTER, pos, v, 0}; }
Step before(DWORD v, int pos = 0) { return {Op::BEFORE, pos, v, 0}; }
Step after_nodup(DWORD v, int pos = END) { return {Op::AFTER_NODUP, pos, v, 0}; }
Step before_nodup(DWORD v, int pos = 0) { return {Op::BEFORE_NODUP, pos, v, 0}; }
Step sorted(DWORD v) { return {Op::SORTED, 0, v, 0}; }
Step unqueue(int pos = 0) { return {Op::UNQUEUE, pos, 0, 0}; }
Step unlink(int pos) { return {Op::UNLINK, pos, 0, 0}; }
Step link_before(int pos) { return {Op::LINK_BEFORE, pos, 0, 0}; }
Step link_after(int pos) { return {Op::LINK_AFTER, pos, 0, 0}; }
Step reinsert() { return {Op::REINSERT, 0, 0, 0}; }
Step release() { return {Op::RELEASE, 0, 0, 0}; }
Step search(DWORD v, int pos = 0) { return {Op::SEARCH, pos, v, 0}; }
Step side_append(DWORD v) { return {Op::SIDE_APPEND, 0, v, 0}; }
Step move_chain(int dst_pos, int src_pos) { return {Op::MOVE_CHAIN, dst_pos, 0, src_pos}; }

struct Sequence {
  const char* name;
  std::vector<Step> steps;
};

const std::vector<Sequence>& sequences() {
  static const std::vector<Sequence> table = {
      {"fifo", {after(10), after(20), after(30), unqueue(), after(40), unqueue(), unqueue(), unqueue(), unqueue(END)}},
      {"before_after_middle",
       {after(10), after(20), before(15, 1), after(12, 0), before(5, 0), after(13, 2), after(99, END), before(98, END),
        unqueue(2), unqueue(END), unqueue(1), before(1, 0), unqueue(0)}},
      {"nodup_at_current",
       {after(10), after_nodup(10), after_nodup(20), before_nodup(10, 0), after_nodup(20, 0), before_nodup(20, END),
        after_nodup(10, END), before_nodup(30, 0), after(20), after_nodup(20, 1)}},
      {"nodup_equal_only_earlier",
       {after(7), after(8), after(9), after_nodup(7), before_nodup(9, 0), after_nodup(8, 2)}},
      {"sorted_newest_of_equals_first",
       {sorted(30), sorted(10), sorted(20), sorted(20), sorted(40), sorted(5), sorted(30), sorted(20), sorted(41),
        unqueue(2), sorted(20)}},
      {"sorted_into_empty_and_append", {sorted(3), sorted(9), sorted(9), sorted(1), unqueue(0), unqueue(0), sorted(2)}},
      {"unlink_link_reinsert",
       {after(1), after(2), after(3), after(4), after(5), unlink(2), link_before(0), unlink(4), link_after(1),
        unlink(0), reinsert(), unlink(END), release(), unlink(1), link_after(END), unlink(0), link_before(END)}},
      {"unlink_only_node_and_link_into_empty",
       {after(7), unlink(0), link_after(END), unlink(0), link_before(NOWHERE), unlink(END), reinsert(), unqueue()}},
      {"reinsert_then_nodup_of_same_object",
       {after(5), after(6), unlink(0), reinsert(), after_nodup(5), before_nodup(5, 0), after(5, 0)}},
      {"search",
       {after(1), after(2), after(3), after(2), search(2), search(9), search(1, 1), search(2, END), search(3, 2),
        search(3, 3), search(1, NOWHERE)}},
      {"chain_move_middle_and_end",
       {side_append(100), side_append(101), side_append(102), after(1), after(2), move_chain(0, 1), move_chain(END, 0),
        side_append(103), move_chain(2, 0)}},
      {"chain_move_into_empty_and_from_empty",
       {side_append(5), side_append(6), side_append(7), move_chain(NOWHERE, 0), move_chain(0, 0), side_append(8),
        unqueue(0), unqueue(0), unqueue(0), move_chain(NOWHERE, 0)}},
      {"held_nodes_released", {after(1), after(2), after(3), unlink(1), unlink(0), release(), release()}},
  };
  return table;
}

// A long deterministic mixture, crossing the pool's growth step several times.
Sequence generated_sequence() {
  Sequence s{"generated_mixture", {}};
  std::mt19937 rng(12345);
  int size = 0;
  int held = 0;
  for (int i = 0; i < 700; ++i) {
    const int r = static_cast<int>(rng() % 100);
    const DWORD v = rng() % 200;
    const int pos = size > 0 ? static_cast<int>(rng() % static_cast<DWORD>(size)) : END;
    if (r < 30 || size < 2) {
      s.steps.push_back(after(v, size > 0 ? pos : END));
      ++size;
    } else if (r < 40) {
      s.steps.push_back(before(v, pos));
      ++size;
    } else if (r < 48) {
      s.steps.push_back(after_nodup(v, pos));
    } else if (r < 53) {
      s.steps.push_back(before_nodup(v, pos));
    } else if (r < 60) {
      s.steps.push_back(sorted(v));
    } else if (r < 75) {
      s.steps.push_back(unqueue(pos));
      --size;
    } else if (r < 82) {
      s.steps.push_back(unlink(pos));
      --size;
      ++held;
    } else if (r < 92 && held > 0) {
      const int choice = static_cast<int>(rng() % 4);
      s.steps.push_back(choice == 0   ? link_before(pos)
                        : choice == 1 ? link_after(pos)
                        : choice == 2 ? reinsert()
                                      : release());
      if (choice != 3) ++size;
      --held;
    } else {
      s.steps.push_back(search(v, pos));
    }
  }
  // Sizes above are estimates (refused inserts do not grow the list); the runner
  // skips a step whose position the model does not have.
  return s;
}

struct Entry {
  WORD node;
  DWORD value;
  bool operator==(const Entry& o) const { return node == o.node && value == o.value; }
};

std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << "[" << e.node << ":" << e.value << "]"; }

class Runner {
 public:
  explicit Runner(Variant& v) : v_(v), initial_free_(array_available(v.pool())) { v_.setup(); }

  void run(const Sequence& seq) {
    for (size_t i = 0; i < seq.steps.size() && !::testing::Test::HasFatalFailure(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      apply(seq.steps[i]);
      verify();
      if (::testing::Test::HasFailure()) return;
    }
    drain();
  }

 private:
  // Index of a position in the main list, -1 for none (0xFFFF).
  int index_of(int pos) const {
    if (pos == NOWHERE || main_.empty()) return -1;
    if (pos == END) return static_cast<int>(main_.size()) - 1;
    return pos < static_cast<int>(main_.size()) ? pos : -2;  // -2: not in the model (step skipped)
  }
  WORD node_at(int index) const { return index >= 0 ? main_[static_cast<size_t>(index)].node : NONE; }

  // The node the variant placed at model position `at` (read from the list itself).
  WORD real_node_at(size_t at) {
    WORD q = *v_.start();
    for (size_t k = 0; k < at && q != NONE; ++k) {
      DWORD ignored = 0;
      q = v_.step(true, q, &ignored);
    }
    return q;
  }

  bool member(DWORD v) const { return bits_.count(v) != 0; }
  void mark(DWORD v) {
    if (!v_.has_membership()) return;
    if (!member(v)) ++count_;
    bits_.insert(v);
  }
  void unmark(DWORD v) {
    if (!v_.has_membership()) return;
    bits_.erase(v);
    if (count_ > 0) --count_;
  }

  void link_new(size_t at, DWORD value) {
    const WORD node = real_node_at(at);
    ASSERT_NE(node, NONE);
    for (const Entry& e : main_) ASSERT_NE(e.node, node) << "a node in use was handed out again";
    for (const Entry& e : held_) ASSERT_NE(e.node, node) << "a held node was handed out again";
    main_.insert(main_.begin() + static_cast<long>(at), Entry{node, value});
  }

  void apply(const Step& s) {
    seen_.insert(s.value);
    switch (s.op) {
      case Op::AFTER:
      case Op::BEFORE:
      case Op::AFTER_NODUP:
      case Op::BEFORE_NODUP: {
        const int idx = index_of(s.pos);
        if (idx == -2) return;
        const bool nodup = s.op == Op::AFTER_NODUP || s.op == Op::BEFORE_NODUP;
        const Side side = (s.op == Op::AFTER || s.op == Op::AFTER_NODUP) ? Side::AFTER : Side::BEFORE;
        const bool at_current = nodup && idx >= 0 && main_[static_cast<size_t>(idx)].value == s.value;
        bool refused = false;
        switch (v_.dup_rule()) {
          case DupRule::NONE:
            break;
          case DupRule::CURRENT:
            refused = at_current;
            break;
          case DupRule::MEMBER:
            refused = member(s.value);
            break;
          case DupRule::MEMBER_AND_CURRENT:
            refused = member(s.value) || at_current;
            break;
        }
        const BOOL r = v_.insert(side, nodup, s.value, node_at(idx));
        ASSERT_EQ(r, refused ? FALSE : TRUE);
        if (refused) return;
        const size_t at = idx < 0 ? 0 : static_cast<size_t>(side == Side::AFTER ? idx + 1 : idx);
        link_new(at, s.value);
        mark(s.value);
        return;
      }
      case Op::SORTED: {
        if (!v_.has_sorted()) return;
        size_t at = main_.size();
        int last = -1;
        for (size_t k = 0; k < main_.size(); ++k) {
          const DWORD q = main_[k].value;
          last = s.value < q ? -1 : (s.value > q ? 1 : 0);
          if (last <= 0) {
            at = k;
            break;
          }
        }
        const WORD expected = last == 0 ? main_[at].node : NONE;
        const bool refused =
            v_.dup_rule() == DupRule::MEMBER || v_.dup_rule() == DupRule::MEMBER_AND_CURRENT ? member(s.value) : false;
        ASSERT_EQ(v_.sorted(s.value), expected);
        if (refused) return;
        link_new(at, s.value);
        mark(s.value);
        return;
      }
      case Op::UNQUEUE:
      case Op::UNLINK: {
        const int idx = index_of(s.pos);
        if (idx == -2) return;
        DWORD out = 0xFFFFFFFF;
        const BOOL r = s.op == Op::UNQUEUE ? v_.unqueue(node_at(idx), &out) : v_.unlink(node_at(idx), &out);
        if (idx < 0) {
          ASSERT_EQ(r, FALSE);
          return;
        }
        ASSERT_EQ(r, TRUE);
        const Entry e = main_[static_cast<size_t>(idx)];
        ASSERT_EQ(out, e.value);
        main_.erase(main_.begin() + idx);
        unmark(e.value);
        if (s.op == Op::UNLINK) held_.push_back(e);
        return;
      }
      case Op::LINK_BEFORE:
      case Op::LINK_AFTER: {
        const int idx = index_of(s.pos);
        if (idx == -2 || held_.empty()) return;
        const Entry e = held_.back();
        held_.pop_back();
        const Side side = s.op == Op::LINK_AFTER ? Side::AFTER : Side::BEFORE;
        ASSERT_EQ(v_.link(side, e.node, node_at(idx)), TRUE);
        const size_t at = idx < 0 ? 0 : static_cast<size_t>(side == Side::AFTER ? idx + 1 : idx);
        main_.insert(main_.begin() + static_cast<long>(at), e);
        mark(e.value);
        return;
      }
      case Op::REINSERT: {
        if (held_.empty()) return;
        const Entry e = held_.back();
        held_.pop_back();
        ASSERT_EQ(v_.reinsert(e.node), TRUE);
        main_.push_back(e);  // reinsert marks no membership
        return;
      }
      case Op::RELEASE: {
        if (held_.empty()) return;
        v_.release(held_.back().node);
        held_.pop_back();
        return;
      }
      case Op::SEARCH: {
        const int idx = index_of(s.pos);
        if (idx == -2) return;
        bool found = false;
        if (idx >= 0 && v_.search_compares()) {
          for (size_t k = static_cast<size_t>(idx); k < main_.size(); ++k) found = found || main_[k].value == s.value;
        }
        ASSERT_EQ(v_.search(s.value, node_at(idx)), found ? TRUE : FALSE);
        return;
      }
      case Op::SIDE_APPEND: {
        if (!v_.has_append()) return;
        ASSERT_EQ(v_.side_append(s.value), TRUE);
        side_.push_back(Entry{*v_.side_end(), s.value});
        return;
      }
      case Op::MOVE_CHAIN: {
        if (!v_.has_append()) return;
        const int dst = index_of(s.pos);
        if (dst == -2) return;
        if (side_.empty() || s.pos2 >= static_cast<int>(side_.size())) {
          ASSERT_EQ(v_.append(node_at(dst), side_.empty() ? NONE : side_.front().node), FALSE);
          return;
        }
        const auto first = side_.begin() + s.pos2;
        ASSERT_EQ(v_.append(node_at(dst), first->node), TRUE);
        std::deque<Entry> segment(first, side_.end());
        side_.erase(first, side_.end());
        const size_t at = dst < 0 ? 0 : static_cast<size_t>(dst + 1);
        main_.insert(main_.begin() + static_cast<long>(at), segment.begin(), segment.end());
        return;
      }
    }
  }

  // Forward walk from start and backward walk from end of one list.
  std::vector<Entry> walk(WORD from, bool forward) {
    std::vector<Entry> out;
    for (WORD q = from; q != NONE && out.size() <= 70000;) {
      DWORD value = 0;
      const WORD next = v_.step(forward, q, &value);
      out.push_back(Entry{q, value});
      q = next;
    }
    return out;
  }

  void verify_list(const std::deque<Entry>& model, WORD* start, WORD* end, const char* which) {
    SCOPED_TRACE(which);
    const std::vector<Entry> expect(model.begin(), model.end());
    ASSERT_EQ(*start, model.empty() ? NONE : model.front().node);
    ASSERT_EQ(*end, model.empty() ? NONE : model.back().node);
    ASSERT_EQ(walk(*start, true), expect);
    ASSERT_EQ(walk(*end, false), std::vector<Entry>(expect.rbegin(), expect.rend()));
  }

  void verify() {
    verify_list(main_, v_.start(), v_.end(), "main list");
    if (v_.has_append()) verify_list(side_, v_.side_start(), v_.side_end(), "side list");
    const size_t in_use = main_.size() + side_.size() + held_.size();
    ASSERT_EQ(array_available(v_.pool()) + in_use, initial_free_ + (array_allocated(v_.pool()) - initial_alloc_));
    if (v_.counted()) {
      ASSERT_EQ(v_.count(), count_);
    }
    if (v_.has_membership()) {
      for (DWORD v : seen_) ASSERT_EQ(v_.queued(v), member(v) ? TRUE : FALSE) << "object " << v;
    }
  }

  void drain() {
    while (!main_.empty()) {
      DWORD out = 0;
      ASSERT_EQ(v_.unqueue(*v_.start(), &out), TRUE);
      ASSERT_EQ(out, main_.front().value);
      main_.pop_front();
    }
    if (!side_.empty()) {
      // The side list drains through the chain move into the (now empty) main list.
      ASSERT_EQ(v_.append(NONE, side_.front().node), TRUE);
      while (!side_.empty()) {
        DWORD out = 0;
        ASSERT_EQ(v_.unqueue(*v_.start(), &out), TRUE);
        ASSERT_EQ(out, side_.front().value);
        side_.pop_front();
      }
    }
    for (const Entry& e : held_) v_.release(e.node);
    held_.clear();
    EXPECT_EQ(*v_.start(), NONE);
    EXPECT_EQ(*v_.end(), NONE);
    EXPECT_EQ(array_available(v_.pool()), initial_free_ + (array_allocated(v_.pool()) - initial_alloc_))
        << "the pool's free count is not back where it started";
    if (v_.counted()) {
      EXPECT_EQ(v_.count(), 0);
    }
  }

  Variant& v_;
  WORD initial_free_;
  WORD initial_alloc_ = array_allocated(v_.pool());
  std::deque<Entry> main_;
  std::deque<Entry> side_;
  std::vector<Entry> held_;
  std::set<DWORD> bits_;
  std::set<DWORD> seen_;
  WORD count_ = 0;
};

class QueueModelTest : public queuetest::QueueTest,
                       public ::testing::WithParamInterface<std::tuple<std::string, size_t>> {};

TEST_P(QueueModelTest, MatchesDequeModelStepByStep) {
  const auto& [variant_name, sequence_index] = GetParam();
  auto variant = queuetest::make_variant(variant_name);
  ASSERT_NE(variant, nullptr);
  const Sequence seq = sequence_index < sequences().size() ? sequences()[sequence_index] : generated_sequence();
  SCOPED_TRACE(std::string(variant_name) + " / " + seq.name);
  Runner runner(*variant);
  runner.run(seq);
}

std::vector<size_t> sequence_indices() {
  std::vector<size_t> v;
  for (size_t i = 0; i <= sequences().size(); ++i) v.push_back(i);  // the last is the generated mixture
  return v;
}

std::string param_name(const ::testing::TestParamInfo<std::tuple<std::string, size_t>>& info) {
  const size_t i = std::get<1>(info.param);
  return std::get<0>(info.param) + "_" + (i < sequences().size() ? sequences()[i].name : "generated_mixture");
}

INSTANTIATE_TEST_SUITE_P(AllVariants, QueueModelTest,
                         ::testing::Combine(::testing::ValuesIn(queuetest::variant_names()),
                                            ::testing::ValuesIn(sequence_indices())),
                         param_name);

}  // namespace

}  // namespace QMX_UNITY_ID
