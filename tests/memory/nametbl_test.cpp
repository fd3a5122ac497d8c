// Name tables: every family over the name-table store, driven through one table of
// adapters, then the extra calls of single families.
#include "memory/nametbl.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "memory/object.h"
#include "object_test_support.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

constexpr WORD NONE = 0xFFFF;

// The calls of one family, brought to one shape: names are plain strings (the adapter
// builds the key form: a 0x04 end for configuration keys, zero padding for binary
// keys), payloads travel in 64 bits (low bytes first).
struct FamilyCase {
  const char* prefix;
  WORD longest;     // longest name kept whole (binary keys: the key size)
  WORD payload;     // payload bytes
  OBJ_OPTION kind;  // name kind of the store type
  WORD slot;        // name slot bytes as the store keeps them
  WORD max_object;  // entry limit (0xFFFF: the store's own)
  HASH_HDL (*setup)();
  void (*remove)(HASH_HDL);
  BOOL (*insert)(HASH_HDL, const std::string&, DDWORD, NAME_LOC*);
  BOOL (*erase)(HASH_HDL, const std::string&);
  BOOL (*delete_by_index)(HASH_HDL, NAME_LOC*);
  BOOL (*lookup)(HASH_HDL, const std::string&, DDWORD*);
  WORD (*get_name)(HASH_HDL, char*, WORD, NAME_LOC);
  BOOL (*rename)(HASH_HDL, const std::string&, NAME_LOC*);
};

// Test names and failure messages show the family's prefix.
void PrintTo(const FamilyCase& c, std::ostream* os) { *os << c.prefix; }

std::string cfg_key(const std::string& name) { return name + '\x04'; }
std::string bin_key(const std::string& name, WORD size) {
  std::string key = name;
  if (key.size() < size) key.resize(size, '\0');
  return key;
}

#define STRING_FAMILY(P, T, LONGEST)                                                                        \
  FamilyCase {                                                                                              \
#P, LONGEST, sizeof(T), ONT_STRINGZ, (LONGEST) + 1, NONE, [] { return hash_##P##_setup(); },              \
        [](HASH_HDL h) { hash_##P##_remove(h); },                                                             \
        [](HASH_HDL h, const std::string& n, DDWORD v, NAME_LOC* l) {                                         \
          return hash_##P##_insert(h, n.c_str(), static_cast<T>(v), l);                                      \
        },                                                                                                    \
        [](HASH_HDL h, const std::string& n) { return hash_##P##_delete(h, n.c_str()); },                     \
        [](HASH_HDL h, NAME_LOC* l) { return hash_##P##_delete_by_index(h, l); },                             \
        [](HASH_HDL h, const std::string& n, DDWORD* v) {                                                     \
          T t = static_cast<T>(*v);                                                                           \
          const BOOL found = hash_##P##_get_index(h, n.c_str(), &t);                                          \
          *v = t;                                                                                             \
          return found;                                                                                       \
        },                                                                                                    \
        [](HASH_HDL h, char* b, WORD len, NAME_LOC l) { return hash_##P##_get_name(h, b, len, l); },          \
        [](HASH_HDL h, const std::string& n, NAME_LOC* l) { return hash_##P##_rename(h, n.c_str(), 0, l); } \
  }

#define BINARY_FAMILY(P, T, SIZE)                                                                           \
  FamilyCase {                                                                                              \
#P, SIZE, sizeof(T), ONT_BIN, (SIZE) + 1, NONE, [] { return hash_##P##_setup(); },                        \
        [](HASH_HDL h) { hash_##P##_remove(h); },                                                             \
        [](HASH_HDL h, const std::string& n, DDWORD v, NAME_LOC* l) {                                         \
          const std::string k = bin_key(n, SIZE);                                                             \
          return hash_##P##_insert(h, k.data(), static_cast<WORD>(k.size()), static_cast<T>(v), l);           \
        },                                                                                                    \
        [](HASH_HDL h, const std::string& n) {                                                                \
          const std::string k = bin_key(n, SIZE);                                                             \
          return hash_##P##_delete(h, k.data(), static_cast<WORD>(k.size()));                                 \
        },                                                                                                    \
        [](HASH_HDL h, NAME_LOC* l) { return hash_##P##_delete_by_index(h, l); },                             \
        [](HASH_HDL h, const std::string& n, DDWORD* v) {                                                     \
          const std::string k = bin_key(n, SIZE);                                                             \
          T t = static_cast<T>(*v);                                                                           \
          const BOOL found = hash_##P##_get_index(h, k.data(), static_cast<WORD>(k.size()), &t);              \
          *v = t;                                                                                             \
          return found;                                                                                       \
        },                                                                                                    \
        [](HASH_HDL h, char* b, WORD len, NAME_LOC l) { return hash_##P##_get_name(h, b, len, l); },          \
        [](HASH_HDL h, const std::string& n, NAME_LOC* l) {                                                   \
          const std::string k = bin_key(n, SIZE);                                                             \
          return hash_##P##_rename(h, k.data(), static_cast<WORD>(k.size()), 0, l);                           \
        } \
  }

#define CFG_FAMILY(LABEL, NEW_HEADER, LONGEST, PAYLOAD, SLOT, MAX)                                                 \
  FamilyCase {                                                                                                     \
    LABEL, LONGEST, PAYLOAD, ONT_STRINGD, SLOT, MAX, [] { return hash_cfg_setup(NEW_HEADER); },                    \
        [](HASH_HDL h) { hash_cfg_remove(h); },                                                                    \
        [](HASH_HDL h, const std::string& n, DDWORD v, NAME_LOC* l) {                                              \
          return hash_cfg_insert(h, cfg_key(n).c_str(), 0, &v, l);                                                 \
        },                                                                                                         \
        [](HASH_HDL h, const std::string& n) { return hash_cfg_delete(h, cfg_key(n).c_str(), 0); },                \
        [](HASH_HDL h, NAME_LOC* l) { return hash_cfg_delete_by_index(h, l); },                                    \
        [](HASH_HDL h, const std::string& n, DDWORD* v) { return hash_cfg_find(h, cfg_key(n).c_str(), NONE, v); }, \
        [](HASH_HDL h, char* b, WORD len, NAME_LOC l) { return hash_cfg_get_name(h, b, len, l); },                 \
        [](HASH_HDL h, const std::string& n, NAME_LOC* l) {                                                        \
          return l ? hash_cfg_rename(h, cfg_key(n).c_str(), 0, *l) : FALSE;                                        \
        }                                                                                                          \
  }

// The domains with the sizes they are made with.
const FamilyCase kFamilies[] = {
    STRING_FAMILY(raddr, WORD, 18),
    STRING_FAMILY(alm_chnl, WORD, 10),
    STRING_FAMILY(alm_port, WORD, 10),
    STRING_FAMILY(clock, WORD, 26),
    STRING_FAMILY(iname, WORD, 20),
    STRING_FAMILY(layout, WORD, 20),
    STRING_FAMILY(oname, WORD, 20),
    STRING_FAMILY(router, WORD, 20),
    STRING_FAMILY(saddr, SDVIDX, 28),
    BINARY_FAMILY(SDC, WORD, 8),
    STRING_FAMILY(signal, WORD, 20),
    STRING_FAMILY(sname, SDVIDX, 27),
    BINARY_FAMILY(QMXM, QMXM_USER_INDEX, 4),
    STRING_FAMILY(vap, WORD, 26),
    STRING_FAMILY(vas, WORD, 26),
    CFG_FAMILY("cfg_new", TRUE, 63, 8, 64, NONE),
    CFG_FAMILY("cfg_old", FALSE, 65534, 2, 65535, 64),
};

// A payload that uses every byte of its width.
DDWORD pattern(WORD width, DDWORD seed) {
  const DDWORD all = 0x8877665544332211ull ^ seed;
  return width >= 8 ? all : all & ((1ull << (8 * width)) - 1);
}

// A name of `length` characters starting with `lead`, different per lead.
std::string name_of(char lead, size_t length) {
  std::string n(length, 'x');
  for (size_t i = 0; i < length; ++i) n[i] = static_cast<char>('a' + (i * 7 + lead) % 26);
  if (length) n[0] = lead;
  return n;
}

class Family : public ::testing::TestWithParam<FamilyCase> {
 protected:
  void SetUp() override {
    objtest::stores_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    table_ = GetParam().setup();
    ASSERT_NE(table_, NONE);
  }
  void TearDown() override {
    if (table_ != NONE) GetParam().remove(table_);
    error_fatal = saved_fatal_;
  }
  // The name at a location, as the family gives it back (name_length: the longest).
  std::string name_at(NAME_LOC loc) {
    const FamilyCase& f = GetParam();
    std::vector<char> buffer(f.longest + 2u, '\x7F');
    const WORD n = f.get_name(table_, buffer.data(), f.longest, loc);
    return std::string(buffer.data(), n);
  }
  std::string kept(const std::string& name) const {
    return name.substr(0, std::min<size_t>(name.size(), GetParam().longest));
  }
  HASH_HDL table_ = NONE;

 private:
  BOOL saved_fatal_ = TRUE;
};

// The store type behind a table has the domain's block size, payload width, name slot
// and name kind, and a payload using every byte of that width comes back whole.
TEST_P(Family, TableHasTheDomainsSizesAndPayloadWidth) {
  const FamilyCase& f = GetParam();
  EXPECT_EQ(table_ & OBJECT_TAG_MASK, OBJECT_TAG_NAMES);
  EXPECT_TRUE(hobject_type_valid(table_, 16, f.payload, f.slot, f.kind));
  EXPECT_FALSE(hobject_type_valid(table_, 16, static_cast<WORD>(f.payload + 1), f.slot, f.kind));

  const DDWORD value = pattern(f.payload, 0);
  NAME_LOC loc = NONE;
  ASSERT_TRUE(f.insert(table_, "P1", value, &loc));
  DDWORD out = 0;
  ASSERT_TRUE(f.lookup(table_, "P1", &out));
  EXPECT_EQ(out, value);
}

// The longest name is kept whole; one character more is kept cut to the longest, and
// the full name, its kept part and a second insert of the full name all meet the one
// entry.
TEST_P(Family, LongestNameKeptWholeOneMoreCut) {
  const FamilyCase& f = GetParam();
  const std::string whole = name_of('A', f.longest);
  const std::string over = name_of('B', f.longest + 1u);

  NAME_LOC whole_loc = NONE;
  ASSERT_TRUE(f.insert(table_, whole, 11, &whole_loc));
  EXPECT_EQ(name_at(whole_loc), whole);

  NAME_LOC over_loc = NONE;
  ASSERT_TRUE(f.insert(table_, over, 22, &over_loc));
  EXPECT_EQ(name_at(over_loc), kept(over));
  EXPECT_NE(name_at(over_loc), over);

  NAME_LOC again = NONE;
  ASSERT_TRUE(f.insert(table_, over, 33, &again));
  EXPECT_EQ(again, over_loc);
  EXPECT_EQ(hobject_count(table_), 2);

  DDWORD out = 0;
  ASSERT_TRUE(f.lookup(table_, over, &out));
  EXPECT_EQ(out, 33u);
  out = 0;
  ASSERT_TRUE(f.lookup(table_, kept(over), &out));
  EXPECT_EQ(out, 33u);
  out = 0;
  ASSERT_TRUE(f.lookup(table_, whole, &out));
  EXPECT_EQ(out, 11u);
}

// Insert, a second insert of the same name, get_index, get_name, delete by name and by
// location, and rename keeping the location and payload.
TEST_P(Family, CommonOperationsKeepLocations) {
  const FamilyCase& f = GetParam();
  const DDWORD pa = pattern(f.payload, 0x10), pb = pattern(f.payload, 0x20), pc = pattern(f.payload, 0x30);
  NAME_LOC a = NONE, b = NONE, c = NONE;
  ASSERT_TRUE(f.insert(table_, "A1", pa, &a));
  ASSERT_TRUE(f.insert(table_, "B2", pb, &b));
  ASSERT_TRUE(f.insert(table_, "C3", pc, &c));
  EXPECT_EQ(std::vector<NAME_LOC>({a, b, c}), std::vector<NAME_LOC>({0, 1, 2}));

  // Same name, new payload: the entry and its location stay.
  NAME_LOC b2 = NONE;
  const DDWORD pb2 = pattern(f.payload, 0x40);
  ASSERT_TRUE(f.insert(table_, "B2", pb2, &b2));
  EXPECT_EQ(b2, b);
  EXPECT_EQ(hobject_count(table_), 3);
  DDWORD out = 0;
  ASSERT_TRUE(f.lookup(table_, "B2", &out));
  EXPECT_EQ(out, pb2);

  // Absent: FALSE, payload untouched.
  out = 0x5A5A;
  EXPECT_FALSE(f.lookup(table_, "ZZ", &out));
  EXPECT_EQ(out, 0x5A5Au);

  // Rename in place: location and payload stay, the old name is gone.
  EXPECT_TRUE(f.rename(table_, "D4", &a));
  EXPECT_EQ(a, 0);
  EXPECT_EQ(name_at(a).substr(0, 2), "D4");
  EXPECT_FALSE(f.lookup(table_, "A1", &out));
  ASSERT_TRUE(f.lookup(table_, "D4", &out));
  EXPECT_EQ(out, pa);

  // Delete by name: TRUE once.
  EXPECT_TRUE(f.erase(table_, "C3"));
  EXPECT_FALSE(f.erase(table_, "C3"));
  EXPECT_FALSE(f.lookup(table_, "C3", &out));

  // Delete by location: the location is cleared.
  NAME_LOC gone = b;
  EXPECT_TRUE(f.delete_by_index(table_, &gone));
  EXPECT_EQ(gone, NONE);
  EXPECT_FALSE(f.lookup(table_, "B2", &out));
  EXPECT_EQ(hobject_count(table_), 1);

  // Freed locations are handed out last-freed-first.
  NAME_LOC e = NONE;
  ASSERT_TRUE(f.insert(table_, "E5", pattern(f.payload, 0x50), &e));
  EXPECT_EQ(e, b);
}

// A rename to a name another entry bears is not refused: both entries bear it.
TEST_P(Family, RenameToTakenNameLeavesBoth) {
  const FamilyCase& f = GetParam();
  NAME_LOC a = NONE, b = NONE;
  ASSERT_TRUE(f.insert(table_, "A1", 1, &a));
  ASSERT_TRUE(f.insert(table_, "B2", 2, &b));
  EXPECT_TRUE(f.rename(table_, "A1", &b));
  EXPECT_EQ(hobject_count(table_), 2);
  EXPECT_EQ(name_at(a).substr(0, 2), "A1");
  EXPECT_EQ(name_at(b).substr(0, 2), "A1");
  DDWORD out = 0;
  ASSERT_TRUE(f.lookup(table_, "A1", &out));
  EXPECT_TRUE(out == 1u || out == 2u);
  EXPECT_FALSE(f.lookup(table_, "B2", &out));
}

// A location that names no entry: the store reports it, nothing is deleted or renamed.
TEST_P(Family, StaleLocationRefused) {
  const FamilyCase& f = GetParam();
  NAME_LOC a = NONE, b = NONE;
  ASSERT_TRUE(f.insert(table_, "A1", 1, &a));
  ASSERT_TRUE(f.insert(table_, "B2", 2, &b));
  NAME_LOC stale = a;
  ASSERT_TRUE(f.delete_by_index(table_, &stale));
  const std::string out = objtest::captured([&] {
    NAME_LOC again = a;
    EXPECT_FALSE(f.delete_by_index(table_, &again));
    EXPECT_FALSE(f.rename(table_, "C3", &a));
  });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  EXPECT_EQ(hobject_count(table_), 1);
  DDWORD v = 0;
  EXPECT_TRUE(f.lookup(table_, "B2", &v));
  EXPECT_FALSE(f.lookup(table_, "C3", &v));
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, Family, ::testing::ValuesIn(kFamilies),
                         [](const ::testing::TestParamInfo<FamilyCase>& info) {
                           return std::string(info.param.prefix);
                         });

// ---- Single families ----

class NameTable : public objtest::StoreTest {
 protected:
  void TearDown() override {
    for (auto& [remove, h] : tables_) remove(h);
    objtest::StoreTest::TearDown();
  }
  HASH_HDL keep(HASH_HDL h, void (*remove)(HASH_HDL)) {
    EXPECT_NE(h, NONE);
    if (h != NONE) tables_.emplace_back(remove, h);
    return h;
  }

 private:
  std::vector<std::pair<void (*)(HASH_HDL), HASH_HDL>> tables_;
};

// A configuration key of two digits ("K07" and 0x04): keys that are leading parts of
// each other compare equal, so the tests keep them the same length.
std::string cfg_number_key(int i) {
  char text[8];
  snprintf(text, sizeof text, "K%02d\x04", i);
  return text;
}

// The older configuration-key layout holds 64 entries: the 65th makes none (location
// 0xFFFF, FALSE, with or without a location pointer) and only the store's report of a
// full type is given; names already present still take new payloads.
TEST_F(NameTable, OlderCfgLayoutRefusesItsSixtyFifthInsert) {
  const HASH_HDL h = keep(hash_cfg_setup(FALSE), hash_cfg_remove);
  for (WORD i = 0; i < 64; ++i) {
    const std::string key = cfg_number_key(i);
    const WORD payload = static_cast<WORD>(1000 + i);
    NAME_LOC loc = NONE;
    ASSERT_TRUE(hash_cfg_insert(h, key.c_str(), 0, &payload, &loc)) << i;
    ASSERT_NE(loc, NONE);
  }
  const WORD payload = 7;
  NAME_LOC loc = 0;
  BOOL without = TRUE;
  const std::string out = objtest::captured([&] {
    EXPECT_FALSE(hash_cfg_insert(h, "K64\x04", 0, &payload, &loc));
    without = hash_cfg_insert(h, "K65\x04", 0, &payload, nullptr);
  });
  EXPECT_EQ(loc, NONE);
  EXPECT_FALSE(without);
  EXPECT_EQ(objtest::count_of(out, "too many objects defined for object type"), 2u);
  EXPECT_EQ(out.find("FATAL"), std::string::npos);
  EXPECT_EQ(hobject_count(h), 64);

  NAME_LOC present = NONE;
  EXPECT_TRUE(hash_cfg_insert(h, cfg_number_key(5).c_str(), 0, &payload, &present));
  EXPECT_EQ(present, 5);
  WORD back = 0;
  EXPECT_TRUE(hash_cfg_find(h, cfg_number_key(5).c_str(), NONE, &back));
  EXPECT_EQ(back, payload);

  // The newer layout has no limit of its own.
  const HASH_HDL n = keep(hash_cfg_setup(TRUE), hash_cfg_remove);
  const DDWORD wide = 0x0102030405060708ull;
  for (WORD i = 0; i < 65; ++i) {
    const std::string key = cfg_number_key(i);
    ASSERT_TRUE(hash_cfg_insert(n, key.c_str(), 0, &wide, nullptr)) << i;
  }
  EXPECT_EQ(hobject_count(n), 65);
}

// Configuration keys compare up to their 0x04; find, get, read and write reach the
// payload.
TEST_F(NameTable, CfgFindGetReadWrite) {
  const HASH_HDL h = keep(hash_cfg_setup(TRUE), hash_cfg_remove);
  const char key_a[] = "A\0X\0\x04";
  const char key_b[] = "A1\0X\0\x04";
  const DDWORD pa = 0x1111222233334444ull, pb = 0x5555666677778888ull;
  NAME_LOC a = NONE, b = NONE;
  ASSERT_TRUE(hash_cfg_insert(h, key_a, 0, &pa, &a));
  ASSERT_TRUE(hash_cfg_insert(h, key_b, 0, &pb, &b));
  EXPECT_NE(a, b);

  DDWORD out = 0;
  EXPECT_TRUE(hash_cfg_find(h, key_b, 8, &out));
  EXPECT_EQ(out, pb);
  out = 0;
  EXPECT_EQ(hash_cfg_get(h, key_a, 8, &out), a);
  EXPECT_EQ(out, pa);
  EXPECT_EQ(hash_cfg_get(h, "B\0X\0\x04", 8, nullptr), NONE);

  // get_name gives the key with its inner NULs and the closing 0x04.
  char name[65];
  memset(name, 0x7F, sizeof name);
  EXPECT_EQ(hash_cfg_get_name(h, name, 64, b), 5);
  EXPECT_EQ(std::string(name, 6), std::string(key_b, 6));

  DDWORD copy = 0;
  void* at = hash_cfg_read(h, b, &copy, 0, FALSE);
  ASSERT_NE(at, nullptr);
  EXPECT_EQ(copy, pb);
  const DDWORD pc = 0x0F0E0D0C0B0A0908ull;
  hash_cfg_write(h, b, &pc, 0, FALSE);
  EXPECT_EQ(memcmp(at, &pc, sizeof pc), 0);

  // Read-modify-write: the read keeps the write lock for the write that follows.
  DDWORD rmw = 0;
  hash_cfg_read(h, a, &rmw, 0, TRUE);
  rmw += 1;
  hash_cfg_write(h, a, &rmw, 0, TRUE);
  EXPECT_TRUE(hash_cfg_find(h, key_a, 8, &out));
  EXPECT_EQ(out, pa + 1);
}

// Find-or-enter: a new key takes the caller's payload, a present one hands its payload
// out unchanged; a full older-layout table makes nothing, with the store's report only.
TEST_F(NameTable, CfgEnterFindsOrCreatesInOneCall) {
  const HASH_HDL h = keep(hash_cfg_setup(TRUE), hash_cfg_remove);
  const char key[] = "A\0X\0\x04";
  DDWORD io = 0x0102030405060708ull;
  BOOL created = FALSE;
  const NAME_LOC at = hash_cfg_enter(h, key, &io, &created);
  ASSERT_NE(at, NONE);
  EXPECT_TRUE(created);
  DDWORD out = 0;
  EXPECT_EQ(hash_cfg_get(h, key, 8, &out), at);
  EXPECT_EQ(out, io);

  io = 0;
  EXPECT_EQ(hash_cfg_enter(h, key, &io, &created), at);
  EXPECT_FALSE(created);
  EXPECT_EQ(io, 0x0102030405060708ull);
  EXPECT_EQ(hobject_count(h), 1);

  const HASH_HDL old = keep(hash_cfg_setup(FALSE), hash_cfg_remove);
  for (int i = 0; i < 64; ++i) {
    WORD payload = static_cast<WORD>(i);
    ASSERT_NE(hash_cfg_enter(old, cfg_number_key(i).c_str(), &payload, nullptr), NONE) << i;
  }
  WORD payload = 7;
  created = TRUE;
  NAME_LOC loc = 0;
  const std::string printed = objtest::captured([&] { loc = hash_cfg_enter(old, "K64\x04", &payload, &created); });
  EXPECT_EQ(loc, NONE);
  EXPECT_FALSE(created);
  EXPECT_EQ(payload, 7);
  EXPECT_EQ(objtest::count_of(printed, "too many objects defined for object type"), 1u);
  EXPECT_EQ(printed.find("FATAL"), std::string::npos);
  EXPECT_EQ(hobject_count(old), 64);
}

// holds: TRUE only for an entry in use whose stored key is exactly the one given.
TEST_F(NameTable, CfgHoldsComparesTheWholeStoredKey) {
  const HASH_HDL h = keep(hash_cfg_setup(TRUE), hash_cfg_remove);
  const char key_a[] = "A\0X\0\x04";
  const char key_b[] = "A1\0X\0\x04";
  const DDWORD p = 1;
  NAME_LOC a = NONE, b = NONE;
  ASSERT_TRUE(hash_cfg_insert(h, key_a, 0, &p, &a));
  ASSERT_TRUE(hash_cfg_insert(h, key_b, 0, &p, &b));
  struct Row {
    const char* what;
    NAME_LOC loc;
    const char* key;
    BOOL expected;
  };
  const Row rows[] = {
      {"its own key", a, key_a, TRUE},
      {"the other entry's key", a, key_b, FALSE},
      {"a key the stored one begins with", a, "A\0\x04", FALSE},
      {"a key that begins with the stored one", a, "A\0X\0Y\0\x04", FALSE},
      {"no location", NONE, key_a, FALSE},
      {"a slot not in use", 10, key_a, FALSE},
      {"a location past the table", 400, key_a, FALSE},
  };
  for (const Row& r : rows) EXPECT_EQ(hash_cfg_holds(h, r.loc, r.key), r.expected) << r.what;

  // A key longer than the slot is stored cut: it is not the key given any more.
  const std::string longer = std::string(70, 'L') + '\x04';
  NAME_LOC cut = NONE;
  ASSERT_TRUE(hash_cfg_insert(h, longer.c_str(), 0, &p, &cut));
  EXPECT_FALSE(hash_cfg_holds(h, cut, longer.c_str()));

  ASSERT_TRUE(hash_cfg_delete(h, key_b, 0));
  EXPECT_FALSE(hash_cfg_holds(h, b, key_b));  // deleted entry
}

// Binary keys: get_index compares only the key length given; a length above the key
// size plus one is the store's FATAL report.
TEST_F(NameTable, QmxmShortKeyLength) {
  const HASH_HDL h = keep(hash_QMXM_setup(), hash_QMXM_remove);
  NAME_LOC loc = NONE;
  ASSERT_TRUE(hash_QMXM_insert(h, "ABCD", 4, 42, &loc));
  QMXM_USER_INDEX out = 0;
  EXPECT_TRUE(hash_QMXM_get_index(h, "ABzz", 2, &out));
  EXPECT_EQ(out, 42);
  out = 0;
  EXPECT_FALSE(hash_QMXM_get_index(h, "ABzz", 4, &out));
  EXPECT_TRUE(hash_QMXM_get_index(h, "ABCD", 5, &out));
  const std::string text = objtest::captured([&] { hash_QMXM_get_index(h, "ABCDEF", 6, &out); });
  EXPECT_NE(text.find("FATAL"), std::string::npos);
  // insert and delete use the whole key whatever length they are given.
  EXPECT_FALSE(hash_QMXM_delete(h, "ABzz", 2));
  EXPECT_TRUE(hash_QMXM_delete(h, "ABCD", 1));
}

// A name buffer below the longest name is reported by the store and gets what fits.
TEST_F(NameTable, ShortNameBufferReportedAndCut) {
  const HASH_HDL h = keep(hash_router_setup(), hash_router_remove);
  NAME_LOC loc = NONE;
  ASSERT_TRUE(hash_router_insert(h, "SWITCHER-MAIN-01", 3, &loc));
  char name[10];
  memset(name, 0x7F, sizeof name);
  WORD n = 0;
  const std::string out = objtest::captured([&] { n = hash_router_get_name(h, name, 9, loc); });
  EXPECT_NE(out.find("Name buffer too short"), std::string::npos);
  EXPECT_EQ(n, 9);
  EXPECT_STREQ(name, "SWITCHER-");
}

// Input and output names: valid for a live location only.
TEST_F(NameTable, InameOnameValid) {
  struct Case {
    HASH_HDL (*setup)();
    void (*remove)(HASH_HDL);
    BOOL (*insert)(HASH_HDL, const char*, WORD, NAME_LOC*);
    BOOL (*delete_by_index)(HASH_HDL, NAME_LOC*);
    BOOL (*valid)(HASH_HDL, NAME_LOC);
  };
  const Case cases[] = {
      {hash_iname_setup, hash_iname_remove, hash_iname_insert, hash_iname_delete_by_index, hash_iname_valid},
      {hash_oname_setup, hash_oname_remove, hash_oname_insert, hash_oname_delete_by_index, hash_oname_valid},
  };
  for (const Case& c : cases) {
    const HASH_HDL h = keep(c.setup(), c.remove);
    NAME_LOC a = NONE, b = NONE;
    ASSERT_TRUE(c.insert(h, "CAM 1", 1, &a));
    ASSERT_TRUE(c.insert(h, "CAM 2", 2, &b));
    EXPECT_TRUE(c.valid(h, a));
    EXPECT_TRUE(c.valid(h, b));
    EXPECT_FALSE(c.valid(h, NONE));
    EXPECT_FALSE(c.valid(h, 7));
    NAME_LOC gone = a;
    ASSERT_TRUE(c.delete_by_index(h, &gone));
    EXPECT_FALSE(c.valid(h, a));
    EXPECT_TRUE(c.valid(h, b));
  }
}

// ---- Scans ----

struct ScanCase {
  const char* prefix;
  WORD longest;
  HASH_HDL (*setup)();
  void (*remove)(HASH_HDL);
  BOOL (*insert)(HASH_HDL, const std::string&, WORD, NAME_LOC*);
  BOOL (*delete_by_index)(HASH_HDL, NAME_LOC*);
  BOOL (*scan)(HASH_HDL, HASHSCAN_WKSPC*, char*, WORD, WORD*);
};

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.prefix; }

#define SCAN_FAMILY(P, LONGEST)                                                                        \
  ScanCase {                                                                                           \
#P, LONGEST, hash_##P##_setup, hash_##P##_remove,                                                  \
        [](HASH_HDL h, const std::string& n, WORD v,                                                   \
           NAME_LOC* l) { return hash_##P##_insert(h, n.c_str(), v, l); }, hash_##P##_delete_by_index, \
                                                                        hash_##P##_scan2               \
  }

const ScanCase kScans[] = {
    SCAN_FAMILY(alm_chnl, 10),
    SCAN_FAMILY(iname, 20),
    SCAN_FAMILY(oname, 20),
    SCAN_FAMILY(vap, 26),
    SCAN_FAMILY(vas, 26),
    ScanCase{"cfg", 63, [] { return hash_cfg_setup(TRUE); }, hash_cfg_remove,
             [](HASH_HDL h, const std::string& n, WORD v, NAME_LOC* l) {
               const DDWORD wide = v;
               return hash_cfg_insert(h, cfg_key(n).c_str(), 0, &wide, l);
             },
             hash_cfg_delete_by_index,
             [](HASH_HDL h, HASHSCAN_WKSPC* w, char* name, WORD len, WORD* v) {
               DDWORD wide = 0;
               const BOOL more = hash_cfg_scan2(h, w, name, len, &wide);
               if (more && name) {
                 // The key ends with 0x04: make it a C string for the comparisons.
                 char* end = static_cast<char*>(memchr(name, 0x04, len + 1u));
                 if (end) *end = 0;
               }
               if (v) *v = static_cast<WORD>(wide);
               return more;
             }},
};

class Scan : public ::testing::TestWithParam<ScanCase> {
 protected:
  void SetUp() override {
    objtest::stores_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    table_ = GetParam().setup();
    ASSERT_NE(table_, NONE);
  }
  void TearDown() override {
    if (table_ != NONE) GetParam().remove(table_);
    error_fatal = saved_fatal_;
  }
  // One scan step: name and payload of the entry, or nothing at the end.
  bool step(HASH_HDL start, HASHSCAN_WKSPC* w, std::string* name, WORD* payload) {
    std::vector<char> buffer(GetParam().longest + 1u, '\x7F');
    if (!GetParam().scan(start, w, buffer.data(), GetParam().longest, payload)) return false;
    *name = std::string(buffer.data());
    return true;
  }
  HASH_HDL table_ = NONE;

 private:
  BOOL saved_fatal_ = TRUE;
};

// Creation order, each name arriving with its terminator and its payload; a new
// start begins again from the first entry.
TEST_P(Scan, CreationOrderWithNamesAndPayloads) {
  const ScanCase& s = GetParam();
  const std::vector<std::string> names = {"zulu", "alpha", "mike", name_of('Q', s.longest)};
  for (size_t i = 0; i < names.size(); ++i)
    ASSERT_TRUE(s.insert(table_, names[i], static_cast<WORD>(100 + i), nullptr));
  HASHSCAN_WKSPC w{};
  std::vector<std::string> seen;
  std::vector<WORD> payloads;
  std::string name;
  WORD payload = 0;
  for (HASH_HDL start = table_; step(start, &w, &name, &payload); start = NONE) {
    seen.push_back(name);
    payloads.push_back(payload);
  }
  EXPECT_EQ(seen, names);
  EXPECT_EQ(payloads, (std::vector<WORD>{100, 101, 102, 103}));
  ASSERT_TRUE(step(table_, &w, &name, &payload));
  EXPECT_EQ(name, "zulu");
}

// Deleting the entry the scan returned last does not end the scan, nor does deleting
// the entry after it; a teardown loop (scan, delete what it returned) meets every
// entry once and leaves the table empty.
TEST_P(Scan, SurvivesDeletingTheEntryItReturnedLast) {
  const ScanCase& s = GetParam();
  NAME_LOC loc[5];
  const char* names[5] = {"e0", "e1", "e2", "e3", "e4"};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(s.insert(table_, names[i], static_cast<WORD>(i), &loc[i]));

  HASHSCAN_WKSPC w{};
  std::string name;
  WORD payload = 0;
  ASSERT_TRUE(step(table_, &w, &name, &payload));
  EXPECT_EQ(name, "e0");
  NAME_LOC doomed = loc[0];
  ASSERT_TRUE(s.delete_by_index(table_, &doomed));
  ASSERT_TRUE(step(NONE, &w, &name, &payload));
  EXPECT_EQ(name, "e1");
  // The next entry goes while the scan stands on e1: the scan steps over it.
  doomed = loc[2];
  ASSERT_TRUE(s.delete_by_index(table_, &doomed));
  ASSERT_TRUE(step(NONE, &w, &name, &payload));
  EXPECT_EQ(name, "e3");
  EXPECT_EQ(payload, 3);

  // Teardown of what is left, from a new start.
  std::vector<std::string> torn;
  for (HASH_HDL start = table_; step(start, &w, &name, &payload); start = NONE) {
    torn.push_back(name);
    NAME_LOC at = w.current;
    ASSERT_TRUE(s.delete_by_index(table_, &at));
  }
  EXPECT_EQ(torn, (std::vector<std::string>{"e1", "e3", "e4"}));
  EXPECT_EQ(hobject_count(table_), 0);
  EXPECT_FALSE(step(table_, &w, &name, &payload));
}

INSTANTIATE_TEST_SUITE_P(ScanFamilies, Scan, ::testing::ValuesIn(kScans),
                         [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.prefix); });

// Status-device names: exact, linear search in creation order that goes on after the
// entry found, so equal names (after a rename) are met one after the other.
TEST_F(NameTable, SnameNameScan) {
  const HASH_HDL h = keep(hash_sname_setup(), hash_sname_remove);
  NAME_LOC a = NONE, b = NONE, c = NONE;
  ASSERT_TRUE(hash_sname_insert(h, "TALLY", 0x10000001u, &a));
  ASSERT_TRUE(hash_sname_insert(h, "TALLY-2", 0x10000002u, &b));
  ASSERT_TRUE(hash_sname_insert(h, "UMD", 0x10000003u, &c));
  ASSERT_TRUE(hash_sname_rename(h, "TALLY", 0, &c));

  HASHSCAN_WKSPC w{};
  SDVIDX out = 0;
  ASSERT_TRUE(hash_sname_name_scan(h, &w, "TALLY", &out));
  EXPECT_EQ(out, 0x10000001u);
  EXPECT_EQ(w.current, a);
  ASSERT_TRUE(hash_sname_name_scan(NONE, &w, "TALLY", &out));
  EXPECT_EQ(out, 0x10000003u);
  EXPECT_EQ(w.current, c);
  EXPECT_FALSE(hash_sname_name_scan(NONE, &w, "TALLY", &out));
  // A leading part is no match.
  EXPECT_FALSE(hash_sname_name_scan(h, &w, "TALL", &out));
  ASSERT_TRUE(hash_sname_name_scan(h, &w, "TALLY-2", &out));
  EXPECT_EQ(out, 0x10000002u);
}

// Namespace variables: find-or-create gives the location and creates with a zero
// payload; clear empties the table, which stays usable.
TEST_F(NameTable, VasGetIndex2AndClear) {
  const HASH_HDL h = keep(hash_vas_setup(), hash_vas_remove);
  NAME_LOC a = NONE;
  ASSERT_TRUE(hash_vas_insert(h, "level", 0xBEEF, &a));
  ASSERT_TRUE(hash_vas_insert(h, "other", 0x0101, nullptr));

  WORD loc = NONE;
  ASSERT_TRUE(hash_vas_get_index2(h, "level", &loc));
  EXPECT_EQ(loc, a);
  WORD payload = 0;
  ASSERT_TRUE(hash_vas_get_index(h, "level", &payload));
  EXPECT_EQ(payload, 0xBEEF);

  ASSERT_TRUE(hash_vas_get_index2(h, "fresh", &loc));
  EXPECT_EQ(loc, 2);
  payload = 0x7777;
  ASSERT_TRUE(hash_vas_get_index(h, "fresh", &payload));
  EXPECT_EQ(payload, 0);
  EXPECT_EQ(hobject_count(h), 3);

  hash_vas_clear(h);
  EXPECT_EQ(hobject_count(h), 0);
  EXPECT_FALSE(hash_vas_get_index(h, "level", &payload));
  ASSERT_TRUE(hash_vas_insert(h, "level", 5, nullptr));
  ASSERT_TRUE(hash_vas_get_index(h, "level", &payload));
  EXPECT_EQ(payload, 5);
}

// remove deletes the table and its entries: its store type is gone.
TEST_F(NameTable, RemoveDeletesTheType) {
  const HASH_HDL h = hash_signal_setup();
  ASSERT_NE(h, NONE);
  ASSERT_TRUE(hash_signal_insert(h, "PGM", 1, nullptr));
  hash_signal_remove(h);
  const std::string out = objtest::captured([&] { EXPECT_EQ(hobject_count(h), 0); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
}

// The empty calls return their fixed results and leave the table as it was.
TEST_F(NameTable, EmptyCallsChangeNothing) {
  const HASH_HDL h = keep(hash_saddr_setup(), hash_saddr_remove);
  ASSERT_TRUE(hash_saddr_insert(h, "10.0.0.1:5000", 0xA0000001u, nullptr));
  EXPECT_TRUE(hash_saddr_init());
  EXPECT_EQ(hash_saddr_resize(h, FALSE), 0);
  EXPECT_EQ(hash_saddr_table_dump(h, "x"), 0);
  EXPECT_EQ(hash_sname_table_dump(h, "x"), 0);
  hash_saddr_dump(h);
  BYTE block[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  hash_saddr_initialize(block, 1, 4, 2, 4);
  EXPECT_EQ(block[7], 8);
  SDVIDX out = 0;
  ASSERT_TRUE(hash_saddr_get_index(h, "10.0.0.1:5000", &out));
  EXPECT_EQ(out, 0xA0000001u);
  EXPECT_EQ(hobject_count(h), 1);
}

}  // namespace

}  // namespace QMX_UNITY_ID
