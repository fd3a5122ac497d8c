// Element arrays on their own (no program memory map): the three kinds, assignment
// order and reuse, growth, scans, locks, the misuse reports, and the two mended
// faults (deletion racing assignment on a gate-less array; growth failure).
#include "memory/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "exec/handle.h"
#include "memory_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using memtest::count_of;
using memtest::fatal_off;

class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override { array_init(); }
};

MEMIDX assign(WORD t) { return array_element_assign(t); }
BOOL remove(WORD t, WORD index) { return array_element_delete(t, index, __FILE__, __LINE__); }

// ---- Kinds and creation ----

TEST_F(ArrayTest, HandlesAreHandedOutFromZero) {
  for (WORD i = 0; i < 5; ++i) EXPECT_EQ(i, array_type_create(2, 4, 0, nullptr));
}

TEST_F(ArrayTest, ThreeKindsByElementSize) {
  struct KindCase {
    DWORD size;
    bool memory, stack;
    WORD available;
  };
  const KindCase cases[] = {{0, false, true, 10}, {1, true, false, 0}, {2, true, true, 10}, {300, true, true, 10}};
  for (const KindCase& c : cases) {
    MEMHDL t = array_type_create(10, c.size, 0, nullptr);
    ASSERT_NE(WORD_NONE, t);
    const ARRAY& a = array_info[t];
    EXPECT_EQ(c.memory, a.memory != nullptr) << "size " << c.size;
    EXPECT_EQ(c.stack, a.stack != nullptr) << "size " << c.size;
    EXPECT_EQ(c.stack, a.status != nullptr) << "size " << c.size;
    EXPECT_EQ(10, array_allocated(t));
    EXPECT_EQ(c.available, array_available(t));
    EXPECT_EQ(0, a.lock_count.load());
  }
}

TEST_F(ArrayTest, FreshMemoryCarriesTheFillByte) {
  for (BYTE fill : {BYTE{0}, BYTE{0xFF}, BYTE{0xA5}}) {
    MEMHDL t = array_type_create(33, 7, fill, nullptr);
    const BYTE* m = static_cast<const BYTE*>(array_info[t].memory);
    size_t wrong = 0;
    for (size_t i = 0; i < 33 * 7; ++i) wrong += m[i] != fill;
    EXPECT_EQ(0u, wrong) << "fill " << int(fill);
  }
}

TEST_F(ArrayTest, CallerSuppliedMemoryIsUsedAsIs) {
  std::vector<BYTE> block(4 * 16, 0x5A);
  MEMHDL t = array_type_create(4, 16, 0, block.data());
  EXPECT_EQ(block.data(), array_info[t].memory);
  EXPECT_EQ(0x5A, block[0]) << "no fill over a supplied block";
  // Its first growth moves it into a block of its own, contents kept.
  ASSERT_TRUE(array_realloc(t, 8, 16, nullptr, nullptr));
  EXPECT_NE(block.data(), array_info[t].memory);
  EXPECT_EQ(0, memcmp(block.data(), array_info[t].memory, block.size()));
}

TEST_F(ArrayTest, IndexOnlyArrayAllocatesNumbers) {
  MEMHDL t = array_type_create(3, 0, 0, nullptr);
  EXPECT_EQ(nullptr, array_info[t].memory);
  EXPECT_EQ(0, assign(t));
  EXPECT_EQ(1, assign(t));
  EXPECT_TRUE(remove(t, 0));
  EXPECT_EQ(0, assign(t));
  EXPECT_EQ(2, assign(t));
  EXPECT_EQ(0, array_available(t));
}

// ---- Assignment order and reuse ----

struct ReuseCase {
  const char* name;
  WORD count;
  std::vector<WORD> deletes;
  bool sort;
  std::vector<WORD> next;
};

class ArrayReuse : public ::testing::TestWithParam<ReuseCase> {
 protected:
  void SetUp() override { array_init(); }
};

TEST_P(ArrayReuse, FreedIndicesComeBackInStackOrder) {
  const ReuseCase& c = GetParam();
  MEMHDL t = array_type_create(c.count, 12, 0, nullptr);
  for (WORD i = 0; i < c.count; ++i) ASSERT_EQ(i, assign(t));
  for (WORD d : c.deletes) ASSERT_TRUE(remove(t, d));
  if (c.sort) array_stack_sort(t);
  for (WORD expected : c.next) EXPECT_EQ(expected, assign(t));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrayReuse,
                         ::testing::Values(ReuseCase{"last_freed_first", 4, {2, 0}, false, {0, 2}},
                                           ReuseCase{"top_is_last_deleted", 4, {1, 3}, false, {3, 1}},
                                           ReuseCase{"sorted_lowest_first", 4, {1, 3}, true, {1, 3}},
                                           ReuseCase{"sorted_three", 6, {5, 1, 3}, true, {1, 3, 5}},
                                           ReuseCase{"unsorted_three", 6, {5, 1, 3}, false, {3, 1, 5}}),
                         [](const ::testing::TestParamInfo<ReuseCase>& info) { return std::string(info.param.name); });

// ---- Growth ----

struct GrowCase {
  const char* name;
  DWORD size;
  WORD count;
  std::vector<WORD> deletes;  // after assigning every element
  WORD grow_to;
  std::vector<WORD> next;
};

class ArrayGrow : public ::testing::TestWithParam<GrowCase> {
 protected:
  void SetUp() override { array_init(); }
};

TEST_P(ArrayGrow, OldFreeIndicesFirstThenAddedOnesAscending) {
  const GrowCase& c = GetParam();
  MEMHDL t = array_type_create(c.count, c.size, 0, nullptr);
  for (WORD i = 0; i < c.count; ++i) ASSERT_EQ(i, assign(t));
  for (WORD d : c.deletes) ASSERT_TRUE(remove(t, d));
  ASSERT_TRUE(array_realloc(t, c.grow_to, c.size, nullptr, nullptr));
  EXPECT_EQ(c.grow_to, array_allocated(t));
  EXPECT_EQ(c.grow_to - c.count + c.deletes.size(), array_available(t));
  for (WORD expected : c.next) EXPECT_EQ(expected, assign(t));
  EXPECT_EQ(0, array_available(t));
}

INSTANTIATE_TEST_SUITE_P(Cases, ArrayGrow,
                         ::testing::Values(GrowCase{"one_free_then_new", 8, 4, {1}, 8, {1, 4, 5, 6, 7}},
                                           GrowCase{"full_array", 8, 4, {}, 8, {4, 5, 6, 7}},
                                           GrowCase{"index_only", 0, 3, {0, 2}, 5, {2, 0, 3, 4}},
                                           GrowCase{"two_free_kept_order", 24, 5, {4, 0}, 7, {0, 4, 5, 6}}),
                         [](const ::testing::TestParamInfo<GrowCase>& info) { return std::string(info.param.name); });

TEST_F(ArrayTest, GrowthKeepsContentsAndTheElementAddresses) {
  MEMHDL t = array_type_create(4, 32, 0, nullptr);
  std::vector<BYTE*> elements;
  for (WORD i = 0; i < 4; ++i) {
    MEMIDX e = assign(t);
    auto* p = static_cast<BYTE*>(array_lock_element(t, e, __FILE__, __LINE__));
    ASSERT_NE(nullptr, p);
    memset(p, 0x10 + e, 32);
    elements.push_back(p);
    array_unlock_element(t, __FILE__, __LINE__);
  }
  void* base = array_info[t].memory;
  for (WORD n = 8; n <= 4096; n = static_cast<WORD>(n * 2)) ASSERT_TRUE(array_realloc(t, n, 32, nullptr, nullptr));
  // The block never moves: pointers taken before the growth still reach their elements.
  EXPECT_EQ(base, array_info[t].memory);
  for (WORD e = 0; e < 4; ++e) {
    EXPECT_EQ(elements[e], array_lock_element(t, e, __FILE__, __LINE__));
    array_unlock_element(t, __FILE__, __LINE__);
    for (int b = 0; b < 32; ++b) ASSERT_EQ(0x10 + e, elements[e][b]);
  }
  // Added elements are usable to the last byte.
  auto* last = static_cast<BYTE*>(array_info[t].memory) + size_t{4095} * 32;
  memset(last, 0x77, 32);
  EXPECT_EQ(0x77, last[31]);
}

TEST_F(ArrayTest, ReallocNeverShrinksAndReportsChange) {
  struct ReallocCase {
    WORD count;
    DWORD size;
    BOOL changed;
    WORD count_after;
    DWORD size_after;
  };
  MEMHDL t = array_type_create(10, 20, 0, nullptr);
  const ReallocCase cases[] = {
      {10, 20, FALSE, 10, 20},  // same count and size
      {5, 20, FALSE, 10, 20},   // smaller count: the larger is kept
      {10, 8, FALSE, 10, 20},   // smaller size likewise
      {5, 24, TRUE, 10, 24},    // only the size grows
      {12, 4, TRUE, 12, 24},    // only the count grows
  };
  for (const ReallocCase& c : cases) {
    EXPECT_EQ(c.changed, array_realloc(t, c.count, c.size, nullptr, nullptr)) << c.count << "x" << c.size;
    EXPECT_EQ(c.count_after, array_allocated(t));
    EXPECT_EQ(c.size_after, array_info[t].element_size);
  }
}

TEST_F(ArrayTest, ByteBufferGrowsWithoutStack) {
  MEMHDL t = array_type_create(64, 1, 0x11, nullptr);
  ASSERT_TRUE(array_realloc(t, 640, 1, nullptr, nullptr));
  EXPECT_EQ(640, array_allocated(t));
  EXPECT_EQ(nullptr, array_info[t].stack);
  EXPECT_EQ(0x11, static_cast<BYTE*>(array_info[t].memory)[63]);
}

std::vector<std::pair<WORD, BOOL>> g_resize_calls;
WORD record_resize(WORD index, BOOL is_new) {
  g_resize_calls.emplace_back(index, is_new);
  return 1;
}
struct InitCall {
  void* memory;
  WORD old_count;
  DWORD old_size;
  WORD new_count;
  DWORD new_size;
};
std::vector<InitCall> g_init_calls;
void record_init(void* memory, WORD oc, DWORD os, WORD nc, DWORD ns) {
  g_init_calls.push_back({memory, oc, os, nc, ns});
}

TEST_F(ArrayTest, GrowthCallsInitializeThenResizeNewElementsFirst) {
  g_resize_calls.clear();
  g_init_calls.clear();
  MEMHDL t = array_type_create(2, 10, 0, nullptr);
  ASSERT_TRUE(array_realloc(t, 4, 12, record_resize, record_init));
  ASSERT_EQ(1u, g_init_calls.size());
  EXPECT_EQ(array_info[t].memory, g_init_calls[0].memory);
  EXPECT_EQ(2, g_init_calls[0].old_count);
  EXPECT_EQ(10u, g_init_calls[0].old_size);
  EXPECT_EQ(4, g_init_calls[0].new_count);
  EXPECT_EQ(12u, g_init_calls[0].new_size);
  const std::vector<std::pair<WORD, BOOL>> expected = {{2, TRUE}, {3, TRUE}, {0, FALSE}, {1, FALSE}};
  EXPECT_EQ(expected, g_resize_calls);
}

TEST_F(ArrayTest, FillZeroesTheAddedRangeOnly) {
  MEMHDL t = array_type_create(8, 4, 0xEE, nullptr);
  array_fill(t, 5, 4, 8, 4);
  const BYTE* m = static_cast<const BYTE*>(array_info[t].memory);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(i < 20 ? 0xEE : 0x00, m[i]) << i;
  array_fill(t, 6, 4, 60, 4);  // beyond the array: kept within it
  EXPECT_EQ(0xEE, m[19]);
}

// ---- Scans and counts ----

TEST_F(ArrayTest, ScansVisitElementsInUse) {
  MEMHDL t = array_type_create(8, 4, 0, nullptr);
  for (int i = 0; i < 6; ++i) assign(t);
  remove(t, 1);
  remove(t, 4);
  const std::vector<WORD> in_use = {0, 2, 3, 5};

  std::vector<WORD> seen;
  WORD index = 0;
  for (BOOL more = array_scan(t, &index); more; more = array_scan(WORD_NONE, &index)) seen.push_back(index);
  EXPECT_EQ(in_use, seen);

  seen.clear();
  for (WORD i = 0; array_scan2(t, &i); ++i) seen.push_back(i);
  EXPECT_EQ(in_use, seen);

  for (WORD i = 0; i < 8; ++i) {
    const bool used = std::find(in_use.begin(), in_use.end(), i) != in_use.end();
    EXPECT_EQ(used ? 1 : 0, array_item_used(t, i)) << i;
  }
  EXPECT_EQ(0, array_item_used(t, 8));
  EXPECT_EQ(4, array_used(t));
  EXPECT_EQ(4, array_available(t));
  EXPECT_EQ(8, array_allocated(t));
}

TEST_F(ArrayTest, Scan2OnAnAllFreeArrayStopsAtTheCapacity) {
  MEMHDL t = array_type_create(9, 4, 0, nullptr);
  WORD index = 0;
  EXPECT_FALSE(array_scan2(t, &index));
  EXPECT_EQ(9, index);
}

// ---- Locks ----

// True when another thread finds the gate's mutex taken.
bool gate_held_elsewhere(GATE* gate) {
  DWORD rc = WAIT_FAILED;
  std::thread th([&] {
    rc = __WaitForSingleObject(gate->semaphore, 20, __FILE__, __LINE__);
    if (rc == WAIT_OBJECT_0) ReleaseMutex(gate->semaphore);
  });
  th.join();
  return rc == WAIT_TIMEOUT;
}

TEST_F(ArrayTest, ReaderLocksAreCountedAndTakeTheGate) {
  GATE gate;
  rws_init(&gate, "test_gate", 80);
  MEMHDL t = array_type_create(4, 8, 0, nullptr);
  array_info[t].task_gate = &gate;
  EXPECT_EQ(array_info[t].memory, array_lock(t));
  EXPECT_EQ(array_info[t].memory, array_lock(t));
  EXPECT_EQ(2, array_info[t].lock_count.load());
  EXPECT_TRUE(gate_held_elsewhere(&gate));
  array_unlock(t);
  array_unlock(t);
  EXPECT_EQ(0, array_info[t].lock_count.load());
  EXPECT_FALSE(gate_held_elsewhere(&gate));

  array_lockw(t);
  EXPECT_EQ(0, array_info[t].lock_count.load()) << "writer locks are not counted";
  EXPECT_TRUE(gate_held_elsewhere(&gate));
  array_unlockw(t);
  EXPECT_FALSE(gate_held_elsewhere(&gate));
  rws_uninit(&gate);
}

TEST_F(ArrayTest, LockElementOnAFreeOrMissingElementLeavesNoLock) {
  GATE gate;
  rws_init(&gate, "test_gate", 80);
  MEMHDL t = array_type_create(4, 8, 0, nullptr);
  array_info[t].task_gate = &gate;
  MEMIDX e = assign(t);
  for (MEMIDX index : {MEMIDX{1}, MEMIDX{3}, MEMIDX{4}, WORD_NONE}) {
    EXPECT_EQ(nullptr, array_lock_element(t, index, __FILE__, __LINE__)) << index;
    EXPECT_EQ(0, array_info[t].lock_count.load());
    EXPECT_FALSE(gate_held_elsewhere(&gate));
  }
  auto* p = static_cast<BYTE*>(array_lock_element(t, e, __FILE__, __LINE__));
  EXPECT_EQ(static_cast<BYTE*>(array_info[t].memory) + e * 8, p);
  array_unlock_element(t, __FILE__, __LINE__);
  // The second form accepts free elements below the capacity.
  EXPECT_NE(nullptr, _array_lock_element2(t, 3, __FILE__, __LINE__));
  _array_unlock_element2(t, __FILE__, __LINE__);
  EXPECT_EQ(nullptr, _array_lock_element2(t, 4, __FILE__, __LINE__));
  EXPECT_EQ(0, array_info[t].lock_count.load());
  rws_uninit(&gate);
}

// ---- Reports ----

struct ReportCase {
  const char* name;
  std::function<void()> body;
  std::vector<std::pair<const char*, size_t>> expected;  // text and how often it appears
  const char* marker;                                    // printed by the body at its end
};

class ArrayReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(ArrayReports, MisuseIsReportedAndTheCallGoesOn) {
  const ReportCase& c = GetParam();
  auto r = fatal_off([&] {
    array_init();
    c.body();
  });
  ASSERT_TRUE(r.exited) << r.output;
  for (const auto& [text, times] : c.expected) EXPECT_EQ(times, count_of(r.output, text)) << text << "\n" << r.output;
  EXPECT_NE(std::string::npos, r.output.find(c.marker)) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArrayReports,
    ::testing::Values(ReportCase{"unlock_without_lock",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   array_unlock(t);
                                   MEMTEST_MARK("<count=%d>", array_info[t].lock_count.load());
                                 },
                                 {{"FATAL: array_test.cpp-", 1}, {"unlock of unlocked array attempted", 1}},
                                 "<count=0>"},
                      ReportCase{"assign_while_reader_locked",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   array_lock(t);
                                   MEMTEST_MARK("<index=%d>", assign(t));
                                   array_unlock(t);
                                 },
                                 {{"Array assignment while locked", 1}},
                                 "<index=0>"},
                      ReportCase{"realloc_while_reader_locked",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   array_lock(t);
                                   MEMTEST_MARK("<changed=%d>", array_realloc(t, 8, 8, nullptr, nullptr));
                                   array_unlock(t);
                                 },
                                 {{"Array realloc while locked", 1}},
                                 "<changed=1>"},
                      ReportCase{"delete_twice",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   assign(t);
                                   MEMIDX e = assign(t);
                                   remove(t, e);
                                   WORD before = array_available(t);
                                   BOOL second = remove(t, e);
                                   MEMTEST_MARK("<second=%d same=%d>", second, array_available(t) == before);
                                 },
                                 {{"already deleted array_type 0 index 1 thread ", 1},
                                  {"WARNING: array_test.cpp-", 2},  // console line and raw copy
                                  {"Element already deleted", 2}},
                                 "<second=0 same=1>"},
                      ReportCase{"delete_beyond_capacity",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   assign(t);
                                   MEMTEST_MARK("<result=%d>", remove(t, 4));
                                 },
                                 {{"SOFTWARE: array_test.cpp-", 2}, {"invalid array element", 2}},
                                 "<result=0>"},
                      ReportCase{"out_of_elements",
                                 [] {
                                   MEMHDL t = array_type_create(2, 8, 0, nullptr);
                                   assign(t);
                                   assign(t);
                                   MEMTEST_MARK("<index=%d>", assign(t));
                                 },
                                 {{"out of array elements type 0", 1}, {"FATAL: array_test.cpp-", 1}},
                                 "<index=65535>"},
                      ReportCase{"handle_above_127",
                                 [] { MEMTEST_MARK("<index=%d allocated=%d>", assign(128), array_allocated(200)); },
                                 {{"FATAL: array_test.cpp-", 1}, {"FATAL: array.cpp-", 1}},
                                 "<index=65535 allocated=0>"},
                      ReportCase{"no_free_handle",
                                 [] {
                                   for (int i = 0; i < 128; ++i) array_type_create(1, 0, 0, nullptr);
                                   MEMTEST_MARK("<handle=%d>", array_type_create(1, 0, 0, nullptr));
                                 },
                                 {{"FATAL: array.cpp-", 1}},
                                 "<handle=65535>"},
                      ReportCase{"destroy_twice",
                                 [] {
                                   MEMHDL t = array_type_create(1, 0, 0, nullptr);
                                   array_type_destroy(t);
                                   array_type_destroy(t);
                                   MEMTEST_MARK("<reused=%d>", array_type_create(1, 0, 0, nullptr) == t);
                                 },
                                 {{"Array type already deleted", 2}},
                                 "<reused=1>"},
                      ReportCase{"check_lock_count",
                                 [] {
                                   MEMHDL t = array_type_create(4, 8, 0, nullptr);
                                   array_lock(t);
                                   array_lock(t);
                                   check_lock_count(t, 2, "caller.cpp", 7);
                                   check_lock_count(t, 1, "caller.cpp", 8);
                                   array_unlock(t);
                                   array_unlock(t);
                                   MEMTEST_MARK("<done>");
                                 },
                                 {{"FATAL: caller.cpp-8 Array assignment while locked", 1}, {"FATAL: caller.cpp-7", 0}},
                                 "<done>"}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A growth whose memory cannot be had leaves the array exactly as it was.
TEST(ArrayGrowthFailure, LeavesCountSizeAndStackUnchanged) {
  auto r = fatal_off([] {
    array_init();
    MEMHDL t = array_type_create(4, 16, 0, nullptr);
    assign(t);
    assign(t);
    remove(t, 0);
    void* base = array_info[t].memory;
    BOOL changed = array_realloc(t, 8, 0x7FFFFFFF, nullptr, nullptr);
    MEMTEST_MARK("<changed=%d count=%d size=%u free=%d same=%d>", changed, array_allocated(t),
                 static_cast<unsigned>(array_info[t].element_size), array_available(t), base == array_info[t].memory);
    // The free stack still works as before: 0, then 2, 3.
    MEMIDX a = assign(t), b = assign(t), c = assign(t);
    MEMTEST_MARK("<next=%d,%d,%d>", a, b, c);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<changed=0 count=4 size=16 free=3 same=1>")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("<next=0,2,3>")) << r.output;
  EXPECT_EQ(1u, count_of(r.output, "malloc fail: request=17179869176 bytes array type 0 ")) << r.output;
}

// Deletion takes cs_array like assignment, so on a gate-less array the two never
// hand out one index twice or lose one.
TEST_F(ArrayTest, AssignAndDeleteFromManyThreadsKeepTheStackExact) {
  constexpr WORD kCount = 64;
  MEMHDL t = array_type_create(kCount, 0, 0, nullptr);
  std::vector<std::atomic<int>> owner(kCount);
  for (auto& o : owner) o = 0;
  std::atomic<int> duplicates{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&] {
      std::vector<MEMIDX> mine;
      for (int round = 0; round < 3000; ++round) {
        if (mine.size() < 8) {
          MEMIDX e = assign(t);
          if (e == WORD_NONE) continue;
          if (owner[e].exchange(1) != 0) ++duplicates;
          mine.push_back(e);
        } else {
          MEMIDX e = mine.back();
          mine.pop_back();
          owner[e] = 0;
          remove(t, e);
        }
      }
      for (MEMIDX e : mine) {
        owner[e] = 0;
        remove(t, e);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, duplicates.load());
  EXPECT_EQ(kCount, array_available(t));
  std::vector<WORD> free_list(array_info[t].stack, array_info[t].stack + kCount);
  std::sort(free_list.begin(), free_list.end());
  for (WORD i = 0; i < kCount; ++i) EXPECT_EQ(i, free_list[i]);
}

}  // namespace

}  // namespace QMX_UNITY_ID
