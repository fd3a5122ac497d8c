// Object store builds: the four stores side by side with their own tags and state,
// handles refused across builds, and the status-device store with its per-type
// reader/writer locks and no growth.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "object_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using objtest::captured;
using objtest::count_of;
using objtest::record_of;
using objtest::RootScope;
using objtest::StoreTest;
using namespace std::chrono_literals;

// One build's calls, so the same checks run on each.
struct BuildCase {
  // Doubles as the suffix of the generated test name, so it must be unique in kBuilds and hold
  // only letters, digits and underscores.
  const char* name;
  OBJECT_STORE* store;
  WORD tag;
  OBTHDL (*type_create_ext2)(WORD, WORD, WORD, WORD, OBJ_OPTION);
  OBJIDX (*create2)(OBTHDL, const char*, const void*);
  // The last two arguments are the caller's source file and line; the tests pass __FILE__ and
  // __LINE__.
  OBJIDX (*find2)(OBTHDL, const char*, void*, const char*, int);
  void (*delete_by_index)(OBTHDL, OBJIDX);
  BOOL (*next2)(OBTHDL, OBJIDX*, void*);
  WORD (*count)(OBTHDL);
  void (*type_delete)(OBTHDL);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BuildCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const BuildCase& c, std::ostream* os) { *os << c.name; }

// Each row must take its store, tag and functions from one build. The compiler can't catch a
// mix-up, since the same call has the same signature in all four builds.
const BuildCase kBuilds[] = {
    {"general", &obj_store_general, OBJECT_TAG_GENERAL, object_type_create_ext2, object_create2, _object_find2,
     object_delete_by_index, object_next2, object_count, object_type_delete},
    {"names", &obj_store_names, OBJECT_TAG_NAMES, hobject_type_create_ext2, hobject_create2, _hobject_find2,
     hobject_delete_by_index, hobject_next2, hobject_count, hobject_type_delete},
    {"status_devices", &obj_store_sdv, OBJECT_TAG_SDV, sdv_object_type_create_ext2, sdv_object_create2,
     _sdv_object_find2, sdv_object_delete_by_index, sdv_object_next2, sdv_object_count, sdv_object_type_delete},
    {"spare", &obj_store_spare, OBJECT_TAG_SPARE, vr_object_type_create_ext2, vr_object_create2, _vr_object_find2,
     vr_object_delete_by_index, vr_object_next2, vr_object_count, vr_object_type_delete},
};

class ObjectBuild : public StoreTest, public ::testing::WithParamInterface<BuildCase> {};

// Six objects fit the eight asked for at creation, so the same steps also pass on the
// status-device store, which does not grow.
TEST_P(ObjectBuild, EachBuildKeepsItsOwnTypesUnderItsOwnTag) {
  const BuildCase& b = GetParam();
  // Other tests in this program may have left types in the store, so the count is compared with
  // this starting value and not with zero.
  const WORD before = b.store->type_used;
  const OBTHDL h = keep(b.store, b.type_create_ext2(8, 4, 0xFFFF, 8, ONT_STRINGZ));
  ASSERT_NE(h, 0xFFFF);
  EXPECT_EQ(h & OBJECT_TAG_MASK, b.tag);
  EXPECT_EQ(b.store->type_used, before + 1);

  // The payload is the object's own index, a four-byte DWORD that matches the record size given
  // above. A later find can thus show that it copied the right record.
  for (DWORD i = 0; i < 6; ++i) EXPECT_EQ(b.create2(h, ("o" + std::to_string(i)).c_str(), &i), static_cast<OBJIDX>(i));
  // Deleting from the middle leaves a hole: o4 must still be found at index 4, and the count drops
  // from 6 to 5.
  b.delete_by_index(h, 2);
  EXPECT_EQ(b.count(h), 5);
  DWORD got = 0;
  EXPECT_EQ(b.find2(h, "o4", &got, __FILE__, __LINE__), 4);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(b.find2(h, "o2", &got, __FILE__, __LINE__), 0xFFFF);
  // 0xFFFF starts the walk before the first object, and next2 moves c on until it returns false.
  // Indexes 0, 1, 3, 4 and 5 remain, hence five steps.
  OBJIDX c = 0xFFFF;
  int walked = 0;
  while (b.next2(h, &c, nullptr)) ++walked;
  EXPECT_EQ(walked, 5);
}

// Runs each build against the tags of the other three. Only the FATAL report is checked, not the
// value that count returns.
TEST_P(ObjectBuild, AnotherBuildsHandleIsFatal) {
  const BuildCase& b = GetParam();
  const OBTHDL h = keep(b.store, b.type_create_ext2(4, 4, 0xFFFF, 8, ONT_STRINGZ));
  for (const BuildCase& other : kBuilds) {
    if (other.store == b.store) continue;
    // The slot stays that of a live type in b's store and only the tag changes, so the tag alone
    // can give the handle away.
    const OBTHDL foreign = static_cast<OBTHDL>((h & OBJECT_SLOT_MASK) | other.tag);
    const std::string out = captured([&] { b.count(foreign); });
    EXPECT_NE(out.find("FATAL"), std::string::npos) << b.name << " given " << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Store, ObjectBuild, ::testing::ValuesIn(kBuilds),
                         [](const ::testing::TestParamInfo<BuildCase>& info) { return std::string(info.param.name); });

using ObjectBuilds = StoreTest;

// The zero count afterwards shows that the refused create put nothing into the name table.
TEST_F(ObjectBuilds, ANameTableHandleGivenToObjectCreateIsFatal) {
  const OBTHDL h = keep(&obj_store_names, hobject_type_create(4, 2, 8, TRUE));
  const std::string out = captured([&] { EXPECT_EQ(object_create(h, "x"), 0xFFFF); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(hobject_count(h), 0);
  // A bare slot is this build's own.
  const OBTHDL g = keep(&obj_store_general, object_type_create(4, 2, 8, TRUE));
  // The order matters: the create fills index 0 of the fresh type, and the find then has to return
  // that same index through the untagged handle.
  const std::string quiet = captured([&] {
    EXPECT_EQ(object_create(g & OBJECT_SLOT_MASK, "y"), 0);
    EXPECT_EQ(object_find3(g & OBJECT_SLOT_MASK, "y", 0xFFFF, nullptr), 0);
  });
  EXPECT_EQ(quiet.find("FATAL"), std::string::npos) << quiet;
}

// ---- Status-device store ----

class SdvStore : public StoreTest {
 protected:
  // A device table as the status-device allocator makes it: no names, own lock.
  OBTHDL device_table(WORD devices, WORD record) {
    // The device count goes in twice, as the starting size and as the limit, so the table is full
    // once that many exist. The cast is needed because OR-ing the option values yields an integer.
    // 48 is the lock level that a test below reads back.
    return keep(&obj_store_sdv, sdv_object_type_create_ext3(devices, record, devices, 0,
                                                            static_cast<OBJ_OPTION>(ONT_NONE | OOPT_LOCK), 48));
  }
};

// Indexes 0 to 7 are handed out in order. The ninth create returns 0xFFFF and reports FATAL, while
// count and allocated both stay at 8, so the refusal neither adds an object nor enlarges the
// table.
TEST_F(SdvStore, EightDeviceTableTakesEightAndRefusesTheNinth) {
  const OBTHDL h = device_table(8, 16);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sdv_object_create2(h, nullptr, nullptr), i);
  const std::string out = captured([&] { EXPECT_EQ(sdv_object_create2(h, nullptr, nullptr), 0xFFFF); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
  // A substring search, so it matches with or without a prefix before the function name.
  EXPECT_NE(out.find("object_create2("), std::string::npos) << out;
  EXPECT_EQ(sdv_object_count(h), 8);
  EXPECT_EQ(record_of(&obj_store_sdv, h)->allocated, 8);
}

TEST_F(SdvStore, OwnLockHasTheGivenLevelAndTheTableLockIsReady) {
  const OBTHDL h = device_table(4, 8);
  const MEM_OBJECT* r = record_of(&obj_store_sdv, h);
  EXPECT_TRUE(r->own_lock);
  EXPECT_EQ(r->object_rws.lock_level, 48);
  // The table lock is picked by slot alone, so the tag bits must be masked off before the base is
  // added.
  pthread_rwlock_t* lock = &rwlock[SDV_OBJECT_RWLOCK_BASE + (h & OBJECT_SLOT_MASK)];
  // A fatal assertion, because the unlock below is only valid if this thread really got the lock.
  ASSERT_EQ(pthread_rwlock_trywrlock(lock), 0);
  pthread_rwlock_unlock(lock);
}

TEST_F(SdvStore, NewDevicesStartZeroedAndScanFindsThem) {
  const OBTHDL h = device_table(4, 8);
  for (int i = 0; i < 3; ++i) sdv_object_create2(h, nullptr, nullptr);
  // The pointer is kept across the delete and the new create; index 1 is handed out again and its
  // record is read through the same address.
  BYTE* p = static_cast<BYTE*>(sdv_object_nolock(h, 1));
  memset(p, 0x5A, 8);
  sdv_object_delete_by_index(h, 1);
  EXPECT_EQ(sdv_object_create2(h, nullptr, nullptr), 1);
  EXPECT_EQ(p[0], 0);  // zeroed again
  sdv_object_delete_by_index(h, 1);
  // The scan tests the index in c itself before moving on, unlike the next2 walk above that starts
  // from 0xFFFF. With 0 and 2 in use, starting at 0 gives 0, starting at 1 gives 2, and starting
  // at 3 fails and sets c to 0xFFFF.
  OBJIDX c = 0;
  ASSERT_TRUE(sdv_object_scan3(h, &c));
  EXPECT_EQ(c, 0);
  c = 1;
  ASSERT_TRUE(sdv_object_scan3(h, &c));
  EXPECT_EQ(c, 2);
  c = 3;
  EXPECT_FALSE(sdv_object_scan3(h, &c));
  EXPECT_EQ(c, 0xFFFF);
  EXPECT_EQ(sdv_object_count(h), 2);
}

TEST_F(SdvStore, LockwWithNoneGivesTheStartOfThePayloadSpace) {
  const OBTHDL h = device_table(4, 8);
  sdv_object_create2(h, nullptr, nullptr);
  // Index 0xFFFF names no object but still takes the write lock, so the unlock is needed as for
  // any other index. Afterwards the pointer is only compared, never read through.
  BYTE* start = static_cast<BYTE*>(sdv_object_lockw(h, 0xFFFF));
  sdv_object_unlockrw(h);
  EXPECT_EQ(start, sdv_object_nolock(h, 0));
  EXPECT_EQ(start, sdv_object_memory_ptr(h, 0));
}

TEST_F(SdvStore, AWriterBlocksReadersAndNolockDoesNotWait) {
  const OBTHDL h = device_table(4, 8);
  sdv_object_create2(h, nullptr, nullptr);
  BYTE* mine = static_cast<BYTE*>(sdv_object_lockw(h, 0));
  ASSERT_NE(mine, nullptr);
  std::atomic<bool> got_read{false};
  // The reader needs its own thread, since it has to block while this one holds the write lock.
  auto reader = std::async(std::launch::async, [&] {
    void* p = sdv_object_lockr(h, 0);
    got_read = true;
    const BYTE seen = *static_cast<BYTE*>(p);
    sdv_object_unlockrw(h);
    return seen;
  });
  // Runs while the write lock is held; if nolock waited for it, this would not be ready within the
  // ten seconds.
  auto peek = std::async(std::launch::async, [&] { return sdv_object_nolock(h, 0); });
  ASSERT_EQ(peek.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(peek.get(), mine);
  // Gives the reader time to reach the lock. On a slow machine it may not have started yet, which
  // still passes the check below.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(got_read.load());
  // Written before the unlock, so a reader that returns 0x77 must have waited for the writer to
  // finish.
  mine[0] = 0x77;
  sdv_object_unlockrw(h);
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0x77);
}

TEST_F(SdvStore, ReadersShareTheLock) {
  const OBTHDL h = device_table(4, 8);
  sdv_object_create2(h, nullptr, nullptr);
  ASSERT_NE(sdv_object_lockr(h, 0), nullptr);
  // This thread still holds its read lock here, so the second reader can finish only if the two
  // share it.
  auto second = std::async(std::launch::async, [&] {
    void* p = sdv_object_lockr(h, 0);
    sdv_object_unlockrw(h);
    return p;
  });
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready);
  sdv_object_unlockrw(h);
  // and a writer gets in once both readers are gone
  auto writer = std::async(std::launch::async, [&] {
    sdv_object_lockw(h, 0);
    sdv_object_unlockrw(h);
  });
  EXPECT_EQ(writer.wait_for(10s), std::future_status::ready);
}

// lockw/lockr took reader/writer lock 512 + slot before checking the handle: a wrong
// tag locked some other type's entry, and a slot of 512 or more named a lock past the
// end of the table.
TEST_F(SdvStore, LockCallsCheckTheHandleBeforeTouchingAnyLock) {
  const OBTHDL h = device_table(4, 8);
  sdv_object_create2(h, nullptr, nullptr);
  // The first two calls below reuse this slot under the wrong tags. A call that ignored the tag
  // would take h's own lock, which is the one tried at the end.
  const WORD slot = h & OBJECT_SLOT_MASK;
  const std::string out = captured([&] {
    EXPECT_EQ(sdv_object_lockw(static_cast<OBTHDL>(OBJECT_TAG_GENERAL | slot), 0), nullptr);
    EXPECT_EQ(sdv_object_lockr(static_cast<OBTHDL>(OBJECT_TAG_NAMES | slot), 0), nullptr);
    EXPECT_EQ(sdv_object_lockw(static_cast<OBTHDL>(OBJECT_TAG_SDV | 600), 0), nullptr);
    EXPECT_EQ(sdv_object_lockr(static_cast<OBTHDL>(OBJECT_TAG_SDV | 8191), 0), nullptr);
    // Unlock checks the handle as well, and its report is one of the six counted below.
    sdv_object_unlockrw(static_cast<OBTHDL>(OBJECT_TAG_SDV | 600));
    EXPECT_EQ(sdv_object_nolock(static_cast<OBTHDL>(OBJECT_TAG_SDV | 8191), 0), nullptr);
  });
  EXPECT_EQ(count_of(out, "FATAL"), 6u) << out;
  pthread_rwlock_t* lock = &rwlock[SDV_OBJECT_RWLOCK_BASE + slot];
  EXPECT_EQ(pthread_rwlock_trywrlock(lock), 0);  // nothing was left held
  pthread_rwlock_unlock(lock);
}

// Only index 0 exists, so index 3 lies within the table but is not in use. Unlike a bad handle,
// this failure returns null with the write lock held, so the caller must still call unlockrw.
TEST_F(SdvStore, ObjectNotInUseIsFatalAndTheLockStaysUntilUnlock) {
  const OBTHDL h = device_table(4, 8);
  sdv_object_create2(h, nullptr, nullptr);
  const std::string out = captured([&] { EXPECT_EQ(sdv_object_lockw(h, 3), nullptr); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  pthread_rwlock_t* lock = &rwlock[SDV_OBJECT_RWLOCK_BASE + (h & OBJECT_SLOT_MASK)];
  EXPECT_NE(pthread_rwlock_tryrdlock(lock), 0);
  sdv_object_unlockrw(h);
  EXPECT_EQ(pthread_rwlock_tryrdlock(lock), 0);
  pthread_rwlock_unlock(lock);
}

TEST_F(SdvStore, RecordCallsUseTheTypesOwnLock) {
  const OBTHDL h = device_table(2, 4);
  sdv_object_create2(h, nullptr, nullptr);
  const DWORD v = 0x01020304;
  // lock/unlock take the type's own lock (there is no store-wide one here).
  DWORD* p = static_cast<DWORD*>(sdv_object_lock(h, 0));
  ASSERT_NE(p, nullptr);
  *p = v;
  std::atomic<bool> entered{false};
  // The second thread has to wait for the type's own lock, so entered stays false until this
  // thread unlocks.
  auto other = std::async(std::launch::async, [&] {
    sdv_object_lock(h, 0);
    entered = true;
    sdv_object_unlock(h);
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(entered.load());
  sdv_object_unlock(h);
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  // Without an own lock there is nothing to take.
  const OBTHDL plain = keep(&obj_store_sdv, sdv_object_type_create_ext2(2, 4, 2, 0, ONT_NONE));
  // Object 0 exists, so the null from lock below comes from the missing own lock and not from a
  // missing object. Lock and unlock each report once, giving two.
  sdv_object_create2(plain, nullptr, nullptr);
  const std::string out = captured([&] {
    EXPECT_EQ(sdv_object_lock(plain, 0), nullptr);
    sdv_object_unlock(plain);
  });
  EXPECT_EQ(count_of(out, "FATAL"), 2u) << out;
}

// With no type in use at all, a type delete writes the debug log to the emptied debug
// file before its FATAL report.
TEST_F(ObjectBuilds, DeletingATypeFromAnEmptyStoreDumpsTheDebugLog) {
  RootScope root;
  {
    // Seeds the file so that the test can tell an emptied log from one that was appended to.
    std::ofstream old(root.log_file("debug.txt"));
    old << "old content";
  }
  const auto result = memtest::fatal_off([] {
    // Empty the store first (types left by other tests of this program).
    const WORD records = obj_store_sdv.type_allocated.load();
    for (WORD slot = 0; slot < records; ++slot) {
      const OBTHDL h = ostore_handle(&obj_store_sdv, slot);
      // Slots without a live type are skipped, because deleting one would add a FATAL report and
      // exactly one is expected.
      if (ostore_lookup(&obj_store_sdv, h)) sdv_object_type_delete(h);
    }
    const OBTHDL h = sdv_object_type_create(4, 4, 0, FALSE);
    // The first delete succeeds and leaves the store empty. The second uses the now stale handle
    // with no type in use, which triggers the dump and the single FATAL.
    sdv_object_type_delete(h);
    sdv_object_type_delete(h);
  });
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(count_of(result.output, "FATAL"), 1u) << result.output;
  std::ifstream in(root.log_file("debug.txt"));
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("old content"), std::string::npos);
  EXPECT_NE(text.find("Dumping debug log"), std::string::npos);
  EXPECT_NE(text.find("Dump done"), std::string::npos);
}

}  // namespace

}  // namespace QMX_UNITY_ID
