// Chained hash table over the element arrays and the queue pool: bucket rule, chain
// order, lookups, deletions, renames, scans, the re-hash and the reports.
#include "memory/hashchain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "exec/rws.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "memory_test_util.h"
#include "object_test_support.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

constexpr WORD NONE = 0xFFFF;
constexpr WORD BUCKETS = 32;

class HashChain : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pgm_memory_init());
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    table_ = hash_vaa_setup();
    ASSERT_NE(table_, NONE);
  }
  void TearDown() override { error_fatal = saved_fatal_; }

  // The buckets that hold entries, found through the per-bucket dump.
  std::vector<WORD> filled_buckets() {
    std::vector<WORD> filled;
    objtest::captured([&] {
      for (WORD b = 0; b < BUCKETS; ++b)
        if (hash_node_dump(table_, b)) filled.push_back(b);
    });
    return filled;
  }
  // Every entry in scan order (name, payload).
  std::vector<std::pair<std::string, WORD>> scan_all() {
    std::vector<std::pair<std::string, WORD>> all;
    HASHSCAN_WKSPC w{};
    char name[VAA_NAME_SIZE];
    WORD payload = 0;
    for (HASH_HDL start = table_; hash_vaa_scan2(start, &w, name, sizeof name, &payload); start = NONE)
      all.emplace_back(name, payload);
    return all;
  }

  HASH_HDL table_ = NONE;

 private:
  BOOL saved_fatal_ = TRUE;
};

// The bucket is the 16-bit sum of the name's bytes taken as signed values, modulo 32.
TEST_F(HashChain, BucketIsSignedByteSumModuloBucketCount) {
  struct Case {
    const char* name;
    WORD bucket;
  };
  const Case cases[] = {
      {"abc", 6},        // 97 + 98 + 99 = 294
      {"cba", 6},        // the same letters
      {"ABC", 6},        // 198
      {"\xE9", 9},       // -23: 65,513
      {"", 0},           // nothing to add
      {"\x80\x7F", 31},  // -128 + 127 = -1: 65,535
      {"a\xFF", 0},      // 97 - 1 = 96
      {"\xC1", 1},       // -63: 65,473
      {"z", 26},         // 122
  };
  EXPECT_EQ(hash_vaa_resize(table_, TRUE), BUCKETS);
  for (const Case& c : cases) {
    hash_vaa_clear(table_);
    NAME_LOC loc = NONE;
    ASSERT_TRUE(hash_vaa_insert(table_, c.name, 1, &loc)) << c.name;
    EXPECT_NE(loc, NONE);
    EXPECT_EQ(filled_buckets(), std::vector<WORD>{c.bucket}) << c.name;
    WORD payload = 0;
    EXPECT_TRUE(hash_vaa_get_index(table_, c.name, &payload)) << c.name;
  }
}

// With 32 buckets a signed and an unsigned byte sum give the same bucket (the 16-bit
// wrap is a multiple of 32). A row of 33 buckets (132-byte elements) tells them
// apart: bytes above 0x7F count negative.
TEST_F(HashChain, BytesAboveSevenFCountNegative) {
  hash_vaa_remove(table_);
  psz_vaa_hashtable = 33 * sizeof(VAA_HASHTABLE);
  ASSERT_TRUE(array_realloc(atp_vaa_hashtable, pct_vaa_hashtable, psz_vaa_hashtable, nullptr, nullptr));
  table_ = hash_vaa_setup();
  ASSERT_NE(table_, NONE);
  EXPECT_EQ(hash_vaa_resize(table_, TRUE), 33u);
  struct Case {
    const char* name;
    WORD bucket;
  };
  const Case cases[] = {
      {"\xE9", 8},       // 65,513 % 33 (unsigned: 233 % 33 = 2)
      {"\x80\x7F", 30},  // 65,535 % 33 (unsigned: 255 % 33 = 24)
      {"\xFF\xFF", 29},  // 65,534 % 33 (unsigned: 510 % 33 = 15)
      {"abc", 30},       // 294 % 33
  };
  for (const Case& c : cases) {
    hash_vaa_clear(table_);
    ASSERT_TRUE(hash_vaa_insert(table_, c.name, 1, nullptr));
    std::vector<WORD> filled;
    objtest::captured([&] {
      for (WORD b = 0; b < 33; ++b)
        if (hash_node_dump(table_, b)) filled.push_back(b);
    });
    EXPECT_EQ(filled, std::vector<WORD>{c.bucket}) << c.name;
  }
}

// Entries come bucket by bucket in ascending order, each bucket in chain order; names
// of one bucket are told apart by comparison.
TEST_F(HashChain, ScanOrderAndSharedBucket) {
  ASSERT_TRUE(hash_vaa_insert(table_, "z", 26, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "abc", 1, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "\xE9", 9, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "cba", 2, nullptr));
  const std::vector<std::pair<std::string, WORD>> expected = {{"abc", 1}, {"cba", 2}, {"\xE9", 9}, {"z", 26}};
  EXPECT_EQ(scan_all(), expected);
  WORD payload = 0;
  ASSERT_TRUE(hash_vaa_get_index(table_, "abc", &payload));
  EXPECT_EQ(payload, 1);
  ASSERT_TRUE(hash_vaa_get_index(table_, "cba", &payload));
  EXPECT_EQ(payload, 2);
  payload = 0x5A5A;
  EXPECT_FALSE(hash_vaa_get_index(table_, "bca", &payload));
  EXPECT_EQ(payload, 0x5A5A);
}

// A second insert of a name adds a second entry behind the first; deleting by name
// meets the first, and the second is then found.
TEST_F(HashChain, DuplicateNamesChainedBehindEachOther) {
  NAME_LOC first = NONE, second = NONE;
  ASSERT_TRUE(hash_vaa_insert(table_, "level", 10, &first));
  ASSERT_TRUE(hash_vaa_insert(table_, "level", 20, &second));
  EXPECT_NE(first, second);
  WORD payload = 0;
  ASSERT_TRUE(hash_vaa_get_index(table_, "level", &payload));
  EXPECT_EQ(payload, 10);
  EXPECT_TRUE(hash_vaa_delete(table_, "level"));
  ASSERT_TRUE(hash_vaa_get_index(table_, "level", &payload));
  EXPECT_EQ(payload, 20);
  EXPECT_TRUE(hash_vaa_delete(table_, "level"));
  EXPECT_FALSE(hash_vaa_get_index(table_, "level", &payload));
  // Empty bucket now: FALSE (with an INFO report, which is never shown).
  EXPECT_FALSE(hash_vaa_delete(table_, "level"));
}

// A name longer than 26 characters is kept as its first 26, and it is hashed and
// compared in that form: the full name and its kept part find the same entry, even
// when the full name's own sum would pick another bucket.
TEST_F(HashChain, LongNameCutBeforeHashing) {
  const std::string kept = "abcdefghijklmnopqrstuvwxyz";  // 26
  const std::string full = kept + "!!!!";                 // 30; its 4 extra bytes move the sum by 132 (bucket + 4)
  ASSERT_TRUE(hash_vaa_insert(table_, full.c_str(), 77, nullptr));
  WORD payload = 0;
  ASSERT_TRUE(hash_vaa_get_index(table_, full.c_str(), &payload));
  EXPECT_EQ(payload, 77);
  ASSERT_TRUE(hash_vaa_get_index(table_, kept.c_str(), &payload));
  const auto all = scan_all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].first, kept);
  // a..z sum to 2,847: bucket 31.
  EXPECT_EQ(filled_buckets(), std::vector<WORD>{31});
  EXPECT_TRUE(hash_vaa_delete(table_, full.c_str()));
  EXPECT_TRUE(scan_all().empty());
}

// Rename re-creates the entry at the end of its new bucket with a new location.
TEST_F(HashChain, RenameMovesToEndOfNewBucket) {
  NAME_LOC abc = NONE, x = NONE;
  ASSERT_TRUE(hash_vaa_insert(table_, "abc", 1, &abc));
  ASSERT_TRUE(hash_vaa_insert(table_, "xyz", 2, &x));
  NAME_LOC moved = x;
  // "bca" shares bucket 6 with "abc" and goes behind it.
  ASSERT_TRUE(hash_vaa_rename(table_, "bca", 3, &moved));
  EXPECT_NE(moved, NONE);
  WORD payload = 0;
  EXPECT_FALSE(hash_vaa_get_index(table_, "xyz", &payload));
  ASSERT_TRUE(hash_vaa_get_index(table_, "bca", &payload));
  EXPECT_EQ(payload, 3);
  const std::vector<std::pair<std::string, WORD>> expected = {{"abc", 1}, {"bca", 3}};
  EXPECT_EQ(scan_all(), expected);
  char name[VAA_NAME_SIZE];
  EXPECT_EQ(hash_vaa_get_name(table_, name, VAA_NAME_SIZE - 1, moved), 3);
  EXPECT_STREQ(name, "bca");

  // A location that is gone: WARNING, FALSE, nothing changed.
  NAME_LOC stale = x == moved ? NONE : x;
  std::string out = objtest::captured([&] { EXPECT_FALSE(hash_vaa_rename(table_, "qqq", 4, &stale)); });
  EXPECT_NE(out.find("WARNING"), std::string::npos);
  EXPECT_EQ(scan_all(), expected);
}

// get_name copies at most name_length characters and a NUL; the null location and
// the null handle are reported by name.
TEST_F(HashChain, GetNameBoundsAndReports) {
  NAME_LOC loc = NONE;
  ASSERT_TRUE(hash_vaa_insert(table_, "variable", 1, &loc));
  char name[8];
  memset(name, 0x7F, sizeof name);
  EXPECT_EQ(hash_vaa_get_name(table_, name, 5, loc), 5);
  EXPECT_STREQ(name, "varia");
  EXPECT_EQ(name[6], 0x7F);

  WORD n = 1;
  std::string out = objtest::captured([&] { n = hash_vaa_get_name(table_, name, 5, NONE); });
  EXPECT_EQ(n, 0);
  EXPECT_NE(out.find("Null qindex"), std::string::npos);
  out = objtest::captured([&] { n = hash_vaa_get_name(NONE, name, 5, loc); });
  EXPECT_EQ(n, 0);
  EXPECT_NE(out.find("Null hashhdl"), std::string::npos);
}

// The scan treats name_length as the buffer size, and holds the next node already:
// deleting what it returned last is safe, and a teardown by name meets every entry.
TEST_F(HashChain, ScanBufferSizeAndTeardown) {
  HASHSCAN_WKSPC w{};
  char name[VAA_NAME_SIZE];
  EXPECT_FALSE(hash_vaa_scan2(table_, &w, name, sizeof name, nullptr));

  const char* names[] = {"abc", "cba", "bac", "z", "\xE9"};
  for (WORD i = 0; i < 5; ++i) ASSERT_TRUE(hash_vaa_insert(table_, names[i], i, nullptr));

  char small[4];
  memset(small, 0x7F, sizeof small);
  WORD payload = 0;
  ASSERT_TRUE(hash_vaa_scan2(table_, &w, small, sizeof small, &payload));
  EXPECT_STREQ(small, "abc");
  ASSERT_TRUE(hash_vaa_scan2(NONE, &w, small, 3, &payload));
  EXPECT_STREQ(small, "cb");
  EXPECT_EQ(payload, 1);

  std::vector<std::string> torn;
  for (HASH_HDL start = table_; hash_vaa_scan2(start, &w, name, sizeof name, &payload); start = NONE) {
    torn.emplace_back(name);
    ASSERT_TRUE(hash_vaa_delete(table_, name));
  }
  EXPECT_EQ(torn, (std::vector<std::string>{"abc", "cba", "bac", "\xE9", "z"}));
  EXPECT_TRUE(scan_all().empty());
}

// Deleting by location clears it; 0xFFFF and a location no longer chained are
// refused with SOFTWARE reports and change nothing.
TEST_F(HashChain, DeleteByIndex) {
  NAME_LOC a = NONE, b = NONE;
  ASSERT_TRUE(hash_vaa_insert(table_, "abc", 1, &a));
  ASSERT_TRUE(hash_vaa_insert(table_, "cba", 2, &b));
  NAME_LOC gone = a;
  ASSERT_TRUE(hash_vaa_delete_by_index(table_, &gone));
  EXPECT_EQ(gone, NONE);
  WORD payload = 0;
  EXPECT_FALSE(hash_vaa_get_index(table_, "abc", &payload));

  std::string out = objtest::captured([&] {
    NAME_LOC none = NONE;
    EXPECT_FALSE(hash_vaa_delete_by_index(table_, &none));
    NAME_LOC stale = a;
    EXPECT_FALSE(hash_vaa_delete_by_index(table_, &stale));
    EXPECT_EQ(stale, a);
  });
  EXPECT_EQ(memtest::count_of(out, "SOFTWARE"), 2u);
  const std::vector<std::pair<std::string, WORD>> expected = {{"cba", 2}};
  EXPECT_EQ(scan_all(), expected);
}

// Handle 0xFFFF: SOFTWARE reports, nothing done; get_index names the name.
TEST_F(HashChain, NullHandleReported) {
  WORD payload = 0;
  NAME_LOC loc = 5;
  std::string out = objtest::captured([&] {
    EXPECT_FALSE(hash_vaa_get_index(NONE, "gain", &payload));
    EXPECT_FALSE(hash_vaa_insert(NONE, "gain", 1, &loc));
    EXPECT_EQ(hash_vaa_resize(NONE, FALSE), BUCKETS);
    EXPECT_FALSE(hash_vaa_delete(NONE, "gain"));
  });
  EXPECT_NE(out.find("NULL hash handle: hash_get_index() for gain"), std::string::npos);
  EXPECT_EQ(memtest::count_of(out, "SOFTWARE"), 4u);
  EXPECT_EQ(loc, NONE);
}

// remove and clear give every hash node and chain node back; many entries make the
// node arrays grow and stay reachable.
TEST_F(HashChain, GrowthAndRemovalGiveEverythingBack) {
  const WORD nodes_before = array_used(atp_vaa_hashnode);
  const WORD chains_before = array_used(atp_queue);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) names.push_back("var" + std::to_string(i));
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(hash_vaa_insert(table_, names[i].c_str(), static_cast<WORD>(i), nullptr)) << i;
  EXPECT_GE(array_allocated(atp_vaa_hashnode), 200);
  EXPECT_EQ(array_used(atp_vaa_hashnode), nodes_before + 200);
  for (size_t i = 0; i < names.size(); ++i) {
    WORD payload = NONE;
    ASSERT_TRUE(hash_vaa_get_index(table_, names[i].c_str(), &payload)) << names[i];
    EXPECT_EQ(payload, i);
  }
  EXPECT_EQ(scan_all().size(), names.size());

  hash_vaa_clear(table_);
  EXPECT_EQ(array_used(atp_vaa_hashnode), nodes_before);
  EXPECT_EQ(array_used(atp_queue), chains_before);
  EXPECT_TRUE(scan_all().empty());
  ASSERT_TRUE(hash_vaa_insert(table_, "again", 1, nullptr));

  const WORD tables_before = array_used(atp_vaa_hashtable);
  hash_vaa_remove(table_);
  EXPECT_EQ(array_used(atp_vaa_hashtable), tables_before - 1);
  EXPECT_EQ(array_used(atp_vaa_hashnode), nodes_before);
  EXPECT_EQ(array_used(atp_queue), chains_before);
}

// The re-hash puts every chain node at the front of its name's bucket: entries stay
// findable and a shared bucket comes out in reverse order.
TEST_F(HashChain, RehashRelinksAtFront) {
  ASSERT_TRUE(hash_vaa_insert(table_, "abc", 1, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "cba", 2, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "z", 3, nullptr));
  EXPECT_EQ(hash_vaa_resize(table_, FALSE), BUCKETS);
  const std::vector<std::pair<std::string, WORD>> expected = {{"cba", 2}, {"abc", 1}, {"z", 3}};
  EXPECT_EQ(scan_all(), expected);
  for (const char* n : {"abc", "cba", "z"}) {
    WORD payload = 0;
    EXPECT_TRUE(hash_vaa_get_index(table_, n, &payload)) << n;
  }
  EXPECT_EQ(filled_buckets(), (std::vector<WORD>{6, 26}));
}

// The dump writes one line per entry of a bucket with payload, bucket, hash node and
// name.
TEST_F(HashChain, NodeDumpLines) {
  ASSERT_TRUE(hash_vaa_insert(table_, "abc", 7, nullptr));
  ASSERT_TRUE(hash_vaa_insert(table_, "cba", 8, nullptr));
  const std::string out = objtest::captured([&] { hash_vaa_dump(table_); });
  EXPECT_NE(out.find("user idx 007 hash value 006 node idx 000 abc"), std::string::npos);
  EXPECT_NE(out.find("user idx 008 hash value 006 node idx 001 cba"), std::string::npos);
  EXPECT_LT(out.find("node idx 000 abc"), out.find("node idx 001 cba"));
}

// With the lock-order check on, every call takes its locks in rising order (the
// arrays' gate 148 before the queue pools' 176), growth of the pools included.
TEST_F(HashChain, LockOrderHolds) {
  const BOOL saved = lock_level_error_detect;
  lock_level_error_detect = TRUE;
  const std::string out = objtest::captured([&] {
    std::vector<NAME_LOC> locs(150, NONE);
    for (WORD i = 0; i < locs.size(); ++i) {
      const std::string n = "v" + std::to_string(i);
      EXPECT_TRUE(hash_vaa_insert(table_, n.c_str(), i, &locs[i]));
    }
    WORD payload = 0;
    EXPECT_TRUE(hash_vaa_get_index(table_, "v7", &payload));
    EXPECT_TRUE(hash_vaa_delete(table_, "v8"));
    EXPECT_TRUE(hash_vaa_delete_by_index(table_, &locs[9]));
    EXPECT_TRUE(hash_vaa_rename(table_, "w10", 10, &locs[10]));
    char name[VAA_NAME_SIZE];
    EXPECT_EQ(hash_vaa_get_name(table_, name, VAA_NAME_SIZE - 1, locs[10]), 3);
    HASHSCAN_WKSPC w{};
    EXPECT_TRUE(hash_vaa_scan2(table_, &w, name, sizeof name, &payload));
    EXPECT_EQ(hash_vaa_resize(table_, FALSE), BUCKETS);
    hash_vaa_dump(table_);
    hash_vaa_clear(table_);
    hash_vaa_remove(table_);
  });
  lock_level_error_detect = saved;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out.substr(0, 2000);
}

// Growth callback: added tables are emptied whole; a larger element size empties the
// added buckets of each table.
TEST(HashChainInitialize, EmptiesAddedBuckets) {
  std::vector<BYTE> memory(64, 0x00);
  hash_vaa_initialize(memory.data(), 1, 16, 3, 16);
  for (size_t i = 0; i < 16; ++i) EXPECT_EQ(memory[i], 0x00) << i;
  for (size_t i = 16; i < 48; ++i) EXPECT_EQ(memory[i], 0xFF) << i;
  for (size_t i = 48; i < 64; ++i) EXPECT_EQ(memory[i], 0x00) << i;

  std::vector<BYTE> grown(32, 0x00);
  hash_vaa_initialize(grown.data(), 2, 8, 2, 16);
  for (size_t t = 0; t < 2; ++t) {
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(grown[t * 16 + i], 0x00) << t << ":" << i;
    for (size_t i = 8; i < 16; ++i) EXPECT_EQ(grown[t * 16 + i], 0xFF) << t << ":" << i;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
