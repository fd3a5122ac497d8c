// Object store, record access and walks: pointers under the record lock, copies with
// read-modify-write, the walk edge cases and the memory-use dump.
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "object_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using objtest::captured;
using objtest::count_of;
using objtest::StoreTest;
using namespace std::chrono_literals;

class ObjectWalk : public StoreTest {};

TEST_F(ObjectWalk, CircularAndEndingWalksOverTwoObjects) {
  const OBTHDL h = make(4, 4, 0xFFFF, 8, ONT_STRINGZ);
  OBJIDX c = 0xFFFF;
  EXPECT_FALSE(object_next1(h, &c, nullptr));
  EXPECT_FALSE(object_next2(h, &c, nullptr));
  EXPECT_EQ(c, 0xFFFF);
  c = 7;
  EXPECT_FALSE(object_next1(h, &c, nullptr));
  EXPECT_FALSE(object_prev2(h, &c, nullptr));
  EXPECT_EQ(c, 7);  // an empty type leaves the cursor alone

  const DWORD pv = 100, qv = 200;
  const OBJIDX p = object_create2(h, "Q-second-by-name", &pv);  // P first in creation order
  const OBJIDX q = object_create2(h, "P-first-by-name", &qv);
  c = 0xFFFF;
  DWORD got = 0;
  const OBJIDX circular[] = {p, q, p, q, p};
  for (OBJIDX want : circular) {
    ASSERT_TRUE(object_next1(h, &c, &got));
    EXPECT_EQ(c, want);
    EXPECT_EQ(got, want == p ? pv : qv);
  }
  c = 0xFFFF;
  for (OBJIDX want : {q, p, q}) {
    ASSERT_TRUE(object_prev1(h, &c, nullptr));
    EXPECT_EQ(c, want);
  }
  c = 0xFFFF;
  ASSERT_TRUE(object_next2(h, &c, nullptr));
  EXPECT_EQ(c, p);
  ASSERT_TRUE(object_next2(h, &c, nullptr));
  EXPECT_EQ(c, q);
  EXPECT_FALSE(object_next2(h, &c, nullptr));
  EXPECT_EQ(c, 0xFFFF);
}

TEST_F(ObjectWalk, SlotScansStartWhereTheySay) {
  const OBTHDL h = make(8, 0, 0xFFFF, 0, ONT_NONE);
  for (int i = 0; i < 4; ++i) object_create(h, nullptr);
  object_delete_by_index(h, 0);
  object_delete_by_index(h, 2);  // in use: 1, 3
  OBJIDX c = 0xFFFF;
  EXPECT_FALSE(object_scan3(h, &c));
  c = 0xFFFF;
  ASSERT_TRUE(object_scan2(h, &c));
  EXPECT_EQ(c, 1);
  ASSERT_TRUE(object_scan2(h, &c));
  EXPECT_EQ(c, 3);
  EXPECT_FALSE(object_scan2(h, &c));
  EXPECT_EQ(c, 0xFFFF);
  c = 1;
  ASSERT_TRUE(object_scan3(h, &c));
  EXPECT_EQ(c, 1);
  c = 2;
  ASSERT_TRUE(object_scan3(h, &c));
  EXPECT_EQ(c, 3);
  c = 3;
  ASSERT_TRUE(object_scan1(h, &c));
  EXPECT_EQ(c, 1);  // wraps past the last slot
  c = 4;
  EXPECT_FALSE(object_scan4(h, &c, nullptr, nullptr, 0));
  EXPECT_EQ(c, 0xFFFF);
  object_type_clear(h);
  c = 5;
  EXPECT_FALSE(object_scan4(h, &c, nullptr, nullptr, 0));
  EXPECT_EQ(c, 0xFFFF);
  c = 0xFFFF;
  EXPECT_TRUE(object_scan1(h, &c));  // slots exist, none in use: still TRUE
}

TEST_F(ObjectWalk, Next3CopiesTheNameSlotAsItStands) {
  const OBTHDL h = make(4, 0, 0xFFFF, 8, ONT_STRINGZ);
  object_create(h, "abc");
  char big[16];
  memset(big, 'x', sizeof big);
  OBJIDX c = 0xFFFF;
  ASSERT_TRUE(object_next3(h, &c, nullptr, big, sizeof big));
  EXPECT_STREQ(big, "abc");
  EXPECT_EQ(big[8], 'x');  // the whole 8-byte slot, nothing past it
  char small[2];
  memset(small, 'x', sizeof small);
  c = 0xFFFF;
  ASSERT_TRUE(object_next3(h, &c, nullptr, small, sizeof small));
  EXPECT_EQ(small[0], 'a');
  EXPECT_EQ(small[1], 'b');  // no terminator added
}

TEST_F(ObjectWalk, Scan4CopiesPayloadAndNameLikeNameGet) {
  const OBTHDL h = make(4, 4, 0xFFFF, 12, ONT_STRINGZ);
  const DWORD v = 42;
  object_create2(h, "abcdefghij", &v);
  char name[6];
  DWORD got = 0;
  OBJIDX c = 0;
  const std::string out = captured([&] { ASSERT_TRUE(object_scan4(h, &c, &got, name, sizeof name)); });
  EXPECT_EQ(got, v);
  EXPECT_STREQ(name, "abcde");
  EXPECT_NE(out.find("Name buffer too short"), std::string::npos) << out;
}

TEST_F(ObjectWalk, LockGivesThePayloadAndNoneGivesTheStartOfTheSpace) {
  const OBTHDL h = make(4, 8, 0xFFFF, 8, ONT_STRINGZ);
  const BYTE v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const OBJIDX a = object_create2(h, "a", v);
  object_create2(h, "b", v);
  BYTE* start = static_cast<BYTE*>(object_lock(h, 0xFFFF));
  object_unlock(h);
  BYTE* pa = static_cast<BYTE*>(object_lock(h, a));
  object_unlock(h);
  EXPECT_EQ(start, pa);  // a is index 0
  EXPECT_EQ(memcmp(pa, v, sizeof v), 0);
  EXPECT_EQ(static_cast<BYTE*>(object_memory_ptr(h, 1)), start + 8);
  const OBTHDL none = make(4, 0, 0xFFFF, 8, ONT_STRINGZ);
  object_create(none, "x");
  EXPECT_EQ(object_lock(none, 0), nullptr);
  object_unlock(none);
  EXPECT_EQ(object_memory_ptr(none, 0), nullptr);
}

TEST_F(ObjectWalk, LockOfAnObjectNotInUseIsFatalAndTheLockStaysPaired) {
  const OBTHDL h = make(4, 8, 0xFFFF, 8, ONT_STRINGZ);
  object_create(h, "a");
  const std::string out = captured([&] {
    EXPECT_EQ(object_lock(h, 2), nullptr);
    object_unlock(h);
    EXPECT_EQ(object_memory_ptr(h, 3), nullptr);
  });
  EXPECT_EQ(count_of(out, "FATAL"), 2u) << out;
  // The lock was released: another thread takes it at once.
  auto other = std::async(std::launch::async, [&] {
    object_lock(h, 0);
    object_unlock(h);
  });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

TEST_F(ObjectWalk, ReadModifyWriteHoldsTheStoreLockAgainstOtherThreads) {
  const OBTHDL h = make(4, 4, 0xFFFF, 8, ONT_STRINGZ);
  const DWORD zero = 0;
  const OBJIDX a = object_create2(h, "counter", &zero);
  DWORD value = 0;
  ASSERT_NE(object_read(h, a, &value, 0, TRUE), nullptr);
  std::atomic<bool> locked{false};
  auto other = std::async(std::launch::async, [&] {
    DWORD* p = static_cast<DWORD*>(object_lock(h, a));
    locked = true;
    const DWORD seen = *p;
    object_unlock(h);
    return seen;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(locked.load());
  value += 5;
  object_write(h, a, &value, 0, TRUE);
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(other.get(), 5u);  // it saw the write, never the middle of it
}

TEST_F(ObjectWalk, ConcurrentReadModifyWritesLoseNoUpdate) {
  const OBTHDL h = make(4, 4, 0xFFFF, 8, ONT_STRINGZ);
  const DWORD zero = 0;
  const OBJIDX a = object_create2(h, "sum", &zero);
  auto bump = [&] {
    for (int i = 0; i < 500; ++i) {
      DWORD v = 0;
      object_read(h, a, &v, 0, TRUE);
      ++v;
      object_write(h, a, &v, 0, TRUE);
    }
  };
  std::thread t1(bump), t2(bump), t3(bump);
  t1.join();
  t2.join();
  t3.join();
  DWORD v = 0;
  object_read(h, a, &v, 0, FALSE);
  EXPECT_EQ(v, 1500u);
}

// Read and write copied the whole payload whatever `length` said: a read into a buffer
// of `length` bytes overran it, a write of `length` bytes read past the caller's data.
TEST_F(ObjectWalk, ReadAndWriteCopyNoMoreThanTheLengthAsked) {
  const OBTHDL h = make(4, 38, 0xFFFF, 8, ONT_STRINGZ);
  std::vector<BYTE> initial(38, 0xAA);
  const OBJIDX a = object_create2(h, "rec", initial.data());
  std::vector<BYTE> one{0x55};  // exactly one byte: copying 38 would read past it
  object_write(h, a, one.data(), 1, FALSE);
  std::vector<BYTE> all(38, 0);
  object_read(h, a, all.data(), 0, FALSE);
  EXPECT_EQ(all[0], 0x55);
  EXPECT_EQ(all[1], 0xAA);
  EXPECT_EQ(all[37], 0xAA);
  std::vector<BYTE> four(4, 0);  // exactly four bytes
  EXPECT_EQ(object_read(h, a, four.data(), 4, FALSE), object_memory_ptr(h, a));
  EXPECT_EQ(four, (std::vector<BYTE>{0x55, 0xAA, 0xAA, 0xAA}));
  std::vector<BYTE> whole(38, 0x11);
  object_write(h, a, whole.data(), 38, FALSE);
  object_read(h, a, all.data(), 38, FALSE);
  EXPECT_EQ(all, whole);
}

TEST_F(ObjectWalk, ReadAndWriteFaultsAreFatalAtTheCallersPositionAndReleaseTheLock) {
  const OBTHDL h = make(4, 4, 0xFFFF, 8, ONT_STRINGZ);
  const OBJIDX a = object_create(h, "a");
  const OBTHDL unnamed = make(4, 4, 0xFFFF, 0, ONT_NONE);
  object_create(unnamed, nullptr);
  DWORD v = 0;
  std::string out = captured([&] {
    EXPECT_EQ(object_read(h, a, &v, 5, FALSE), nullptr);
    EXPECT_EQ(object_read(h, 3, &v, 0, FALSE), nullptr);
    EXPECT_EQ(object_read(h, 900, &v, 0, FALSE), nullptr);
    EXPECT_EQ(object_read(unnamed, 0, &v, 0, FALSE), nullptr);
  });
  EXPECT_EQ(count_of(out, "object_read"), 4u) << out;
  EXPECT_NE(out.find("object_walk_test.cpp"), std::string::npos) << out;
  out = captured([&] {
    object_write(h, a, &v, 5, FALSE);
    object_write(h, 3, &v, 0, FALSE);
    object_write(unnamed, 0, &v, 0, FALSE);
  });
  EXPECT_NE(out.find("objidx=0 length=5,4"), std::string::npos) << out;
  EXPECT_NE(out.find("objidx=3 "), std::string::npos) << out;
  EXPECT_NE(out.find("(name size zero)"), std::string::npos) << out;
  EXPECT_EQ(count_of(out, "object_write"), 3u + 3u) << out;  // three lines, three reports
  auto other = std::async(std::launch::async, [&] {
    object_lock(h, a);
    object_unlock(h);
  });
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
}

TEST_F(ObjectWalk, GetByIndexReturnsWhatAFreeSlotLastHeld) {
  const OBTHDL h = make(4, 4, 0xFFFF, 8, ONT_STRINGZ);
  const DWORD v = 0xFEEDBEEF;
  const OBJIDX a = object_create2(h, "gone", &v);
  object_delete_by_index(h, a);
  DWORD got = 0;
  EXPECT_TRUE(object_get_by_index(h, a, &got));
  EXPECT_EQ(got, v);
  const std::string out = captured([&] { EXPECT_FALSE(object_get_by_index(h, 4, &got)); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
}

TEST_F(ObjectWalk, SortedNextAndValidAndCount) {
  const OBTHDL h = make(4, 0, 0xFFFF, 8, ONT_STRINGZ);
  const OBJIDX c = object_create(h, "c"), a = object_create(h, "a"), b = object_create(h, "b");
  OBJIDX got = 0;
  const OBJIDX expect[] = {a, b, c};
  for (WORD pos = 0; pos < 3; ++pos) {
    ASSERT_TRUE(object_sorted_next(h, pos, &got));
    EXPECT_EQ(got, expect[pos]);
  }
  EXPECT_FALSE(object_sorted_next(h, 3, &got));
  EXPECT_EQ(got, 0xFFFF);
  EXPECT_EQ(object_count(h), 3);
  EXPECT_TRUE(object_valid(h, b));
  EXPECT_FALSE(object_valid(h, 3));
  EXPECT_FALSE(object_valid(h, 5000));
}

TEST_F(ObjectWalk, MemoryDumpCountsEachTypesBytes) {
  const OBTHDL h = keep(&obj_store_spare, vr_object_type_create(4, 10, 8, TRUE));
  for (const char* n : {"a", "b", "c"}) vr_object_create(h, n);
  const std::string quiet = captured([] { vr_object_memory_dump(FALSE); });
  EXPECT_EQ(quiet.find("ObjType="), std::string::npos);
  EXPECT_NE(quiet.find("Object total use="), std::string::npos);
  const std::string out = captured([] { vr_object_memory_dump(TRUE); });
  // 4 slots of (10 payload + 8 name + 8 index and link) bytes, and 1 byte of usage bits.
  EXPECT_NE(out.find("used=0003 alloc=0004 objsz=0010 namesz=0008 total=00105 "), std::string::npos) << out;
  // The total is the sum of the lines.
  long sum = 0;
  for (size_t pos = out.find("total="); pos != std::string::npos; pos = out.find("total=", pos + 1))
    sum += std::stol(out.substr(pos + 6));
  const size_t tpos = out.find("Object total use=");
  ASSERT_NE(tpos, std::string::npos);
  EXPECT_EQ(std::stol(out.substr(tpos + 17)), sum);
}

}  // namespace

}  // namespace QMX_UNITY_ID
