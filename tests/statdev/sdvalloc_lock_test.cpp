// Per-thread counted port locks.
#include <atomic>
#include <latch>
#include <string>
#include <thread>

#include "statdev_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

class SdvLock : public StatdevTest {
 protected:
  void SetUp() override {
    StatdevTest::SetUp();
    port_ = sdvalloc_port_create("LOCKS::D", 0, kNetworkModel, 0, 16);
    ASSERT_NE(port_, SDVIDX_NULL);
    device_ = sdvalloc_device_create(port_);
    ASSERT_NE(device_, SDVIDX_NULL);
  }
  WORD port_number() const { return sdvalloc_port_number(device_); }
  void expect_counts(LONG write, LONG read) const {
    EXPECT_EQ(sdvalloc_lock_count_write(port_number()), write);
    EXPECT_EQ(sdvalloc_lock_count_read(port_number()), read);
  }
  SDVIDX port_ = SDVIDX_NULL;
  SDVIDX device_ = SDVIDX_NULL;
};

TEST_F(SdvLock, RecordPointersAreTheTableSlots) {
  const SDVIDX second = sdvalloc_device_create(port_);
  STATUS_DEVICE* table = sdvalloc_port_lock(port_);
  ASSERT_NE(table, nullptr);
  STATUS_DEVICE* first_record = sdvalloc_lock(device_, TRUE);
  STATUS_DEVICE* second_record = sdvalloc_lock(second, TRUE);
  EXPECT_EQ(first_record, table);
  EXPECT_EQ(second_record, table + 1);
  // A new record is zero-filled.
  const BYTE* bytes = reinterpret_cast<const BYTE*>(second_record);
  for (size_t i = 0; i < sizeof(STATUS_DEVICE); ++i) ASSERT_EQ(bytes[i], 0) << i;
  reinterpret_cast<BYTE*>(second_record)[sizeof(STATUS_DEVICE) - 1] = 0x5A;
  sdvalloc_unlock(second);
  sdvalloc_unlock(device_);
  sdvalloc_port_unlock(port_);
  STATUS_DEVICE* read_back = sdvalloc_lockr(second);
  EXPECT_EQ(reinterpret_cast<const BYTE*>(read_back)[sizeof(STATUS_DEVICE) - 1], 0x5A);
  EXPECT_EQ(sdvalloc_nolock(second), read_back);
  sdvalloc_unlockr(second);
  expect_counts(0, 0);
}

// write, write, read, read-unlock, write-unlock, write-unlock: the port's lock is
// taken once; a reader of another thread waits until the last unlock.
TEST_F(SdvLock, NestedLevelsTakeThePortOnce) {
  ASSERT_EQ(probe_read(device_), 0);
  ASSERT_NE(sdvalloc_lock(device_, TRUE), nullptr);
  expect_counts(1, 0);
  EXPECT_EQ(probe_read(device_), EBUSY);

  std::latch reader_started(1);
  std::atomic<bool> reader_in{false};
  std::thread reader([&] {
    reader_started.count_down();
    STATUS_DEVICE* r = sdvalloc_lockr(device_);
    reader_in = true;
    EXPECT_NE(r, nullptr);
    sdvalloc_unlockr(device_);
  });
  reader_started.wait();

  ASSERT_NE(sdvalloc_lock(device_, TRUE), nullptr);
  ASSERT_NE(sdvalloc_lockr(device_), nullptr);
  expect_counts(2, 1);
  sdvalloc_unlockr(device_);
  expect_counts(2, 0);
  EXPECT_EQ(probe_read(device_), EBUSY);
  sdvalloc_unlock(device_);
  expect_counts(1, 0);
  EXPECT_EQ(probe_read(device_), EBUSY);
  EXPECT_FALSE(reader_in);
  sdvalloc_unlock(device_);
  expect_counts(0, 0);
  reader.join();
  EXPECT_TRUE(reader_in);
  EXPECT_EQ(probe_write(device_), 0);
}

TEST_F(SdvLock, NestedReadsShareOneReadLock) {
  ASSERT_NE(sdvalloc_lockr(device_), nullptr);
  ASSERT_NE(sdvalloc_lockr(device_), nullptr);
  expect_counts(0, 2);
  EXPECT_EQ(probe_read(device_), 0);
  EXPECT_EQ(probe_write(device_), EBUSY);
  sdvalloc_unlockr(device_);
  EXPECT_EQ(probe_write(device_), EBUSY);
  sdvalloc_unlockr(device_);
  EXPECT_EQ(probe_write(device_), 0);
  expect_counts(0, 0);
}

// A write lock asked for under the thread's own read lock is reported at the caller's
// position and served under the read lock: no wait for itself.
TEST_F(SdvLock, WriteInsideReadIsReportedNotDeadlocked) {
  int line = 0;
  STATUS_DEVICE* w = nullptr;
  const std::string out = captured([&] {
    ASSERT_NE(sdvalloc_lockr(device_), nullptr);
    line = __LINE__ + 1;
    w = sdvalloc_lock(device_, TRUE);
  });
  EXPECT_NE(w, nullptr);
  expect_counts(1, 1);
  EXPECT_EQ(count_of(out, "Writelock inside readlock"), 1u) << out;
  EXPECT_NE(out.find(std::string("sdvalloc_lock_test.cpp-") + std::to_string(line)), std::string::npos) << out;
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  // Still held for reading only.
  EXPECT_EQ(probe_read(device_), 0);
  EXPECT_EQ(probe_write(device_), EBUSY);
  sdvalloc_unlock(device_);
  EXPECT_EQ(probe_write(device_), EBUSY);
  sdvalloc_unlockr(device_);
  expect_counts(0, 0);
  EXPECT_EQ(probe_write(device_), 0);
}

// write, read, write-unlock, read-unlock releases the port's lock exactly once: the
// read unlock does it, and the lock works as before afterwards.
TEST_F(SdvLock, ReadInsideWriteReleasedOnceWhenWriteGoesFirst) {
  const std::string out = captured([&] {
    ASSERT_NE(sdvalloc_lock(device_, TRUE), nullptr);
    ASSERT_NE(sdvalloc_lockr(device_), nullptr);
    sdvalloc_unlock(device_);
    expect_counts(0, 1);
    // Still held exclusively: the write lock serves the read level.
    EXPECT_EQ(probe_read(device_), EBUSY);
    sdvalloc_unlockr(device_);
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  expect_counts(0, 0);
  EXPECT_EQ(probe_read(device_), 0);
  EXPECT_EQ(probe_write(device_), 0);

  // A writer in this thread still excludes a reader in another.
  ASSERT_NE(sdvalloc_lock(device_, TRUE), nullptr);
  std::latch reader_started(1);
  std::atomic<bool> reader_in{false};
  std::thread reader([&] {
    reader_started.count_down();
    sdvalloc_lockr(device_);
    reader_in = true;
    sdvalloc_unlockr(device_);
  });
  reader_started.wait();
  EXPECT_EQ(probe_read(device_), EBUSY);
  EXPECT_FALSE(reader_in);
  sdvalloc_unlock(device_);
  reader.join();
  EXPECT_TRUE(reader_in);
  EXPECT_EQ(probe_write(device_), 0);
}

// An unlock without a lock changes no counter and releases nothing, not even a lock
// another thread holds.
TEST_F(SdvLock, UnlockWithoutLockReleasesNothing) {
  std::latch held(1);
  std::latch checked(1);
  std::thread holder([&] {
    sdvalloc_lock(device_, TRUE);
    held.count_down();
    checked.wait();
    sdvalloc_unlock(device_);
  });
  held.wait();
  sdvalloc_unlock(device_);
  sdvalloc_unlockr(device_);
  sdvalloc_port_unlock(port_);
  expect_counts(0, 0);
  EXPECT_EQ(probe_read(device_), EBUSY);
  checked.count_down();
  holder.join();
  EXPECT_EQ(probe_write(device_), 0);
}

struct NullCall {
  const char* name;
  bool (*call)(int* line);
};

const NullCall kNullCalls[] = {
    {"lock", [](int* line) { *line = __LINE__; return _sdvalloc_lock(SDVIDX_NULL, TRUE, __FILE__, __LINE__) == nullptr; }},
    {"lockr", [](int* line) { *line = __LINE__; return _sdvalloc_lockr(SDVIDX_NULL, __FILE__, __LINE__) == nullptr; }},
    {"__lockr", [](int* line) { *line = __LINE__; return __sdvalloc_lockr(SDVIDX_NULL, __FILE__, __LINE__) == nullptr; }},
    {"nolock", [](int* line) { *line = __LINE__; return _sdvalloc_nolock(SDVIDX_NULL, __FILE__, __LINE__) == nullptr; }},
    {"unlock", [](int* line) { *line = __LINE__; _sdvalloc_unlock(SDVIDX_NULL, __FILE__, __LINE__); return true; }},
    {"unlockr", [](int* line) { *line = __LINE__; _sdvalloc_unlockr(SDVIDX_NULL, __FILE__, __LINE__); return true; }},
};

TEST_F(SdvLock, NullIndexIsReportedAtTheCaller) {
  for (const NullCall& c : kNullCalls) {
    SCOPED_TRACE(c.name);
    int line = 0;
    bool null_result = false;
    const std::string out = captured([&] { null_result = c.call(&line); });
    EXPECT_TRUE(null_result);
    EXPECT_EQ(count_of(out, "unexpected null sdvidx value"), 1u) << out;
    EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_NE(out.find(std::string("sdvalloc_lock_test.cpp-") + std::to_string(line)), std::string::npos) << out;
  }
  expect_counts(0, 0);
  EXPECT_EQ(probe_write(device_), 0);
}

// Indices the counters cannot take, or naming no lockable table, are refused with a
// FATAL report: nothing is counted or locked.
TEST_F(SdvLock, IndicesWithoutLockableTableAreRefused) {
  SDVIDX no_port = device_;
  sdvalloc_port_set(&no_port, 2047);
  SDVIDX never_made = 0;
  sdvalloc_index_create(&never_made, 0x8000 | 500, 0);
  for (SDVIDX index : {no_port, never_made}) {
    SCOPED_TRACE(index);
    STATUS_DEVICE* r = sdvalloc_nolock(device_);
    const std::string out = captured([&] { r = sdvalloc_lock(index, TRUE); });
    EXPECT_EQ(r, nullptr);
    EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
    sdvalloc_unlock(index);
  }
  expect_counts(0, 0);
}

TEST_F(SdvLock, LockAllTakesEveryPortAndUnlockAllReleasesThem) {
  const SDVIDX other = sdvalloc_port_create("LOCKS2::D", 0, kNetworkModel, 0, 4);
  ASSERT_NE(other, SDVIDX_NULL);
  sdvalloc_lock_all();
  EXPECT_EQ(probe_read(port_), EBUSY);
  EXPECT_EQ(probe_read(other), EBUSY);
  // Counted: a device lock inside lock_all only counts.
  ASSERT_NE(sdvalloc_lock(device_, TRUE), nullptr);
  sdvalloc_unlock(device_);
  sdvalloc_unlock_all();
  EXPECT_EQ(probe_write(port_), 0);
  EXPECT_EQ(probe_write(other), 0);
  expect_counts(0, 0);
}

// Each thread counts on its own row: two threads holding read levels on one port at
// once, each releasing its own.
TEST_F(SdvLock, CountsArePerThread) {
  std::latch both_in(2);
  std::latch release(1);
  auto nested_reader = [&] {
    sdvalloc_lockr(device_);
    sdvalloc_lockr(device_);
    EXPECT_EQ(sdvalloc_lock_count_read(port_number()), 2);
    both_in.count_down();
    release.wait();
    sdvalloc_unlockr(device_);
    sdvalloc_unlockr(device_);
    EXPECT_EQ(sdvalloc_lock_count_read(port_number()), 0);
  };
  std::thread a(nested_reader);
  std::thread b(nested_reader);
  both_in.wait();
  expect_counts(0, 0);
  EXPECT_EQ(probe_write(device_), EBUSY);
  release.count_down();
  a.join();
  b.join();
  EXPECT_EQ(probe_write(device_), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
