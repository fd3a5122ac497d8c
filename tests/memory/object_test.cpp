// Object store, types and objects: the behaviour of create, find, delete, rename,
// names and the name index, the edge cases as one table, and the regressions of the
// faults mended in the store.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "object_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using objtest::captured;
using objtest::count_of;
using objtest::record_of;
using objtest::StoreTest;

// Flags joined with | are no longer of the enum type, so they need a cast before they can be
// passed on as an option.
OBJ_OPTION opt(DWORD v) { return static_cast<OBJ_OPTION>(v); }

// The names of a type along its name index.
std::vector<std::string> names_in_order(OBTHDL h) {
  // Walks positions from 0 until the index has no more, so equal names appear once per object.
  // Names are read as C strings through an 80-byte buffer, which suits zero-terminated kinds with
  // shorter names only.
  std::vector<std::string> out;
  OBJIDX idx = 0xFFFF;
  for (WORD pos = 0; object_sorted_next(h, pos, &idx); ++pos) {
    char buf[80] = {};
    object_name_get(h, idx, buf, sizeof buf);
    out.emplace_back(buf);
  }
  return out;
}

// ---- Edge cases, one table ----

// Each case runs with the fatal switch off; `reports` must each appear in what the
// case printed, `absent` must not.
struct EdgeCase {
  const char* name;
  // A plain function pointer accepts only lambdas without captures, so a case can't reach the
  // fixture by itself. It gets the fixture and a `make` function as arguments, and the generic
  // `auto make` takes its type from this signature.
  void (*run)(StoreTest& t, OBTHDL (*make)(StoreTest&, WORD, WORD, WORD, WORD, DWORD));
  std::vector<const char*> reports;
  std::vector<const char*> absent;
};

// GoogleTest calls this to show the parameter of a failing case; without it the struct would be
// printed as raw bytes.
void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }

class ObjectEdge : public StoreTest, public ::testing::WithParamInterface<EdgeCase> {
 public:
  // Lets the captureless cases use the fixture's own `make`. The downcast holds because the only
  // caller, the `Case` test, passes its own ObjectEdge as `t`.
  static OBTHDL make_type(StoreTest& t, WORD block, WORD obj, WORD max, WORD name, DWORD option) {
    return static_cast<ObjectEdge&>(t).make(block, obj, max, name, opt(option));
  }
};

const EdgeCase kEdgeCases[] = {
    {"existing_name_is_found_and_create2_overwrites_or_zeroes",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 4, 0xFFFF, 8, ONT_STRINGZ);
       const DWORD first = 0x11111111, second = 0x22222222;
       const OBJIDX a = object_create2(h, "alpha", &first);
       // Starts as the opposite of the expected answer, so the call has to write the flag for the
       // check to pass.
       BOOL isnew = TRUE;
       EXPECT_EQ(object_create_ext(h, "alpha", &isnew), a);
       EXPECT_FALSE(isnew);
       EXPECT_EQ(object_create2(h, "alpha", &second), a);
       DWORD got = 0;
       object_get_by_index(h, a, &got);
       EXPECT_EQ(got, second);
       // A null payload isn't "leave alone" here: on an existing object, `object_create2`
       // overwrites the payload with zeros.
       EXPECT_EQ(object_create2(h, "alpha", nullptr), a);
       object_get_by_index(h, a, &got);
       EXPECT_EQ(got, 0u);
       EXPECT_EQ(object_count(h), 1);
     },
     {},
     {"FATAL"}},
    {"block_4_grows_by_4_up_to_65532_then_refuses",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 2, ONT_BIN);
       // The record pointer is taken once and read throughout the loop, so the case also depends
       // on the record staying in place while the type grows.
       const MEM_OBJECT* r = record_of(&obj_store_general, h);
       EXPECT_EQ(r->allocated, 4);
       // 65532 is 16383 blocks of 4. One more block would make 65536, which doesn't fit in a WORD,
       // and index 0xFFFF is needed to say "none".
       for (DWORD i = 0; i < 65532; ++i) {
         const BYTE key[2] = {static_cast<BYTE>(i >> 8), static_cast<BYTE>(i)};
         ASSERT_EQ(object_create(h, reinterpret_cast<const char*>(key)), static_cast<OBJIDX>(i));
         // Growth happens only when a block is full: index 3 still gives (0 + 1) * 4 = 4, and
         // index 4 gives (1 + 1) * 4 = 8.
         ASSERT_EQ(r->allocated, static_cast<WORD>((i / 4 + 1) * 4)) << i;
       }
       // The loop used the keys 0 to 65531, so 0xFFFF is a new name. An existing one would be
       // found and returned without needing room.
       const BYTE more[2] = {0xFF, 0xFF};
       EXPECT_EQ(object_create(h, reinterpret_cast<const char*>(more)), 0xFFFF);
       EXPECT_EQ(r->allocated, 65532);
       EXPECT_EQ(object_count(h), 65532);
     },
     {"too many objects defined for object type"},
     {"FATAL"}},
    {"block_16_limit_16_holds_exactly_16",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 16, 2, 16, 0, ONT_NONE);
       for (int i = 0; i < 16; ++i) EXPECT_EQ(object_create(h, nullptr), i);
       EXPECT_EQ(object_create(h, nullptr), 0xFFFF);
       EXPECT_EQ(object_count(h), 16);
     },
     {"too many objects defined for object type"},
     {}},
    {"limit_below_block_gets_one_whole_block_and_no_growth",
     [](StoreTest& t, auto make) {
       // The limit of 5 only stops further blocks. The first block is allocated whole, so eight
       // objects fit and the ninth is refused.
       const OBTHDL h = make(t, 8, 2, 5, 0, ONT_NONE);
       EXPECT_EQ(record_of(&obj_store_general, h)->allocated, 8);
       for (int i = 0; i < 8; ++i) EXPECT_EQ(object_create(h, nullptr), i);
       EXPECT_EQ(object_create(h, nullptr), 0xFFFF);
       EXPECT_EQ(record_of(&obj_store_general, h)->allocated, 8);
     },
     {"too many objects defined for object type"},
     {}},
    {"freed_indices_come_back_last_freed_first",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       EXPECT_EQ(object_create(h, "X"), 0);
       EXPECT_EQ(object_create(h, "Y"), 1);
       EXPECT_EQ(object_create(h, "Z"), 2);
       // Index 1 is freed first and 0 second, so 0 comes back first. Only when both are used again
       // does the next create take 3, the first index never handed out.
       object_delete_by_index(h, 1);
       object_delete_by_index(h, 0);
       EXPECT_EQ(object_create(h, "P"), 0);
       EXPECT_EQ(object_create(h, "Q"), 1);
       EXPECT_EQ(object_create(h, "R"), 3);
     },
     {},
     {"FATAL"}},
    {"delete_by_index_keeps_the_name_order",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       // Five names in an unsorted order, one more than a block holds, so the name index has also
       // been through a growth before an entry is taken out of its middle.
       for (const char* n : {"delta", "alpha", "echo", "charlie", "bravo"}) object_create(h, n);
       object_delete_by_index(h, object_find(h, "charlie"));
       EXPECT_EQ(names_in_order(h), (std::vector<std::string>{"alpha", "bravo", "delta", "echo"}));
     },
     {},
     {"FATAL", "null sort"}},
    {"deleting_the_last_object_by_name_reports_nothing_and_type_stays_usable",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       object_create(h, "only");
       EXPECT_TRUE(object_delete_by_name(h, "only"));
       EXPECT_EQ(object_count(h), 0);
       // A second delete finds no name and simply answers FALSE; it counts as a miss and isn't
       // reported as an error.
       EXPECT_FALSE(object_delete_by_name(h, "only"));
       EXPECT_EQ(object_create(h, "again"), 0);
       EXPECT_EQ(object_find(h, "again"), 0);
     },
     {},
     {"FATAL", "SOFTWARE", "null sort"}},
    {"bin_name_size_4_uses_5_byte_slots_and_compares_all_4_bytes",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 4, ONT_BIN);
       EXPECT_EQ(record_of(&obj_store_general, h)->name_size, 5);
       // The keys differ only in their fourth byte, so a comparison that left out the last byte
       // would make them one object.
       const char k1[4] = {1, 2, 3, 4}, k2[4] = {1, 2, 3, 5};
       const OBJIDX a = object_create(h, k1), b = object_create(h, k2);
       EXPECT_NE(a, b);
       EXPECT_EQ(object_find(h, k1), a);
       EXPECT_EQ(object_find(h, k2), b);
       char out[4] = {};
       EXPECT_EQ(object_name_get(h, b, out, 4), 4);
       EXPECT_EQ(memcmp(out, k2, 4), 0);
       // Asking for fewer bytes than the name has gives the leading three and a report. The result
       // is the number of bytes copied, not the full length.
       char shorter[3] = {};
       EXPECT_EQ(object_name_get(h, b, shorter, 3), 3);
       EXPECT_EQ(memcmp(shorter, k2, 3), 0);
     },
     {"Name buffer too short"},
     {"FATAL"}},
    {"bin_find3_with_a_short_key_compares_only_its_bytes",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 4, ONT_BIN);
       // Only the given two bytes take part in the search, so {9, 9} meets {9, 9, 1, 1} although
       // the stored key is longer, while {9, 8} differs within those two bytes.
       const char k1[4] = {9, 9, 1, 1};
       const OBJIDX a = object_create(h, k1);
       const char prefix[2] = {9, 9};
       EXPECT_EQ(object_find3(h, prefix, 2, nullptr), a);
       const char other[2] = {9, 8};
       EXPECT_EQ(object_find3(h, other, 2, nullptr), 0xFFFF);
     },
     {},
     {"FATAL"}},
    {"key_length_above_the_slot_is_fatal",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 4, ONT_BIN);
       // The slot for a 4-byte binary name is 5 bytes, so a length of 6 can't belong to any stored
       // name and is refused before a search.
       const char k[6] = {};
       EXPECT_EQ(object_find3(h, k, 6, nullptr), 0xFFFF);
     },
     {"FATAL"},
     {}},
    {"stringz_21_stores_20_characters_and_finds_the_long_name_again",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 21, ONT_STRINGZ);
       const char* longname = "ABCDEFGHIJKLMNOPQRSTUVWXY";  // 25 characters
       const OBJIDX a = object_create(h, longname);
       char out[32] = {};
       EXPECT_EQ(object_name_get(h, a, out, sizeof out), 20);
       EXPECT_STREQ(out, "ABCDEFGHIJKLMNOPQRST");
       // The name is cut to 20 characters for the search as well as for storing, so the same 25
       // characters lead back to the first object.
       EXPECT_EQ(object_create(h, longname), a);
       EXPECT_EQ(object_find(h, longname), a);
       EXPECT_EQ(object_count(h), 1);
     },
     {},
     {"FATAL"}},
    {"name_get_with_a_short_buffer_cuts_and_reports",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 21, ONT_STRINGZ);
       const OBJIDX a = object_create(h, "ABCDEFGHIJKLMNO");  // 15 characters
       char full[21] = {};
       EXPECT_EQ(object_name_get(h, a, full, sizeof full), 15);
       EXPECT_STREQ(full, "ABCDEFGHIJKLMNO");
       char small[10];
       // Filling the buffer with 'z' shows that the terminator is written by the call: 9
       // characters and a zero use exactly the 10 bytes.
       memset(small, 'z', sizeof small);
       EXPECT_EQ(object_name_get(h, a, small, sizeof small), 9);
       EXPECT_STREQ(small, "ABCDEFGHI");
     },
     {"Name buffer too short"},
     {"FATAL"}},
    {"stringd_leading_part_compares_equal_but_nul_fields_differ",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 16, ONT_STRINGD);
       // Names of this kind end at byte 4, not at zero. "AB" ends while it still matches "ABC", so
       // the two count as equal and the second create returns the first object.
       const OBJIDX ab = object_create(h, "AB\x04");
       EXPECT_EQ(object_create(h, "ABC\x04"), ab);
       // Zeros are ordinary bytes inside these names. `k1` and `k2` part at their second byte, 0
       // against '1', before either has ended, so neither is a leading part of the other.
       const char k1[] = {'A', 0, 'X', 0, 4};
       const char k2[] = {'A', '1', 0, 'X', 0, 4};
       const OBJIDX a = object_create(h, k1), b = object_create(h, k2);
       EXPECT_NE(a, b);
       EXPECT_NE(a, ab);
       EXPECT_EQ(object_find(h, k1), a);
       EXPECT_EQ(object_find(h, k2), b);
       char out[16] = {};
       EXPECT_EQ(object_name_get(h, b, out, sizeof out), 5);
       // The length of 5 leaves out the end byte, but comparing all 6 bytes of `k2` shows that it
       // is copied out too.
       EXPECT_EQ(memcmp(out, k2, sizeof k2), 0);
     },
     {},
     {"FATAL"}},
    {"rename_to_an_existing_name_keeps_both",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       const OBJIDX a = object_create(h, "aa"), b = object_create(h, "bb");
       object_create(h, "cc");
       // Rename doesn't enforce unique names as create does, so two objects now share "aa" and
       // both stay in the index.
       object_rename(h, b, "aa");
       EXPECT_EQ(object_count(h), 3);
       EXPECT_TRUE(object_valid(h, a));
       EXPECT_TRUE(object_valid(h, b));
       // Which of the two is found depends on the order of the search, so either is accepted here;
       // the probe cases further down settle that order.
       const OBJIDX found = object_find(h, "aa");
       EXPECT_TRUE(found == a || found == b);
       EXPECT_EQ(names_in_order(h), (std::vector<std::string>{"aa", "aa", "cc"}));
     },
     {},
     {"FATAL"}},
    {"empty_name_is_reported_and_stored",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       const OBJIDX a = object_create(h, "");
       EXPECT_NE(a, 0xFFFF);
       EXPECT_EQ(object_find(h, ""), a);
     },
     {"Object namestring is null"},
     {"FATAL"}},
    {"a_reused_slot_keeps_its_payload_a_new_slot_is_zero",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 4, 0xFFFF, 8, ONT_STRINGZ);
       const DWORD v = 0xABCDEF01;
       const OBJIDX a = object_create2(h, "one", &v);
       object_delete_by_index(h, a);
       // `object_create` takes no payload and leaves a reused slot's bytes as they were. A caller
       // that needs a known content must write it, or create with `object_create2`.
       EXPECT_EQ(object_create(h, "two"), a);
       DWORD got = 0;
       object_get_by_index(h, a, &got);
       EXPECT_EQ(got, v);
       const OBJIDX fresh = object_create(h, "three");
       object_get_by_index(h, fresh, &got);
       EXPECT_EQ(got, 0u);
     },
     {},
     {"FATAL"}},
    {"create3_copies_out_for_an_existing_object_without_write",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 4, 0xFFFF, 8, ONT_STRINGZ);
       const DWORD v = 77;
       object_create2(h, "k", &v);
       // `io` works in both directions. For an existing object, FALSE fills it from the store and
       // TRUE writes it to the store.
       DWORD io = 5;
       object_create3(h, "k", &io, FALSE);
       EXPECT_EQ(io, 77u);
       io = 9;
       object_create3(h, "k", &io, TRUE);
       DWORD got = 0;
       object_get_by_index(h, object_find(h, "k"), &got);
       EXPECT_EQ(got, 9u);
     },
     {},
     {"FATAL"}},
    {"create4_exchanges_the_payload_as_create3_and_tells_new_from_found",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 4, 0xFFFF, 8, ONT_STRINGZ);
       BOOL created = FALSE;
       DWORD io = 41;
       // Without write, a new object still takes its payload from `io`, because there is nothing
       // stored to copy out. The flag only matters when the name already exists.
       const OBJIDX k = object_create4(h, "k", &io, FALSE, &created);
       EXPECT_TRUE(created);
       DWORD got = 0;
       object_get_by_index(h, k, &got);
       EXPECT_EQ(got, 41u);  // a new object takes the caller's payload even without write
       io = 5;
       EXPECT_EQ(object_create4(h, "k", &io, FALSE, &created), k);
       EXPECT_FALSE(created);
       EXPECT_EQ(io, 41u);  // found without write: copied out
       io = 9;
       EXPECT_EQ(object_create4(h, "k", &io, TRUE, nullptr), k);
       object_get_by_index(h, k, &got);
       EXPECT_EQ(got, 9u);
       EXPECT_EQ(object_create4(h, "k", nullptr, FALSE, &created), k);
       object_get_by_index(h, k, &got);
       EXPECT_EQ(got, 0u);  // no payload given: zeroed
       EXPECT_EQ(object_count(h), 1);
     },
     {},
     {"FATAL"}},
    {"create4_on_a_full_type_reports_without_fatal_and_touches_nothing",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 2, 4, 2, 8, ONT_STRINGZ);
       DWORD v = 1;
       object_create4(h, "a", &v, TRUE, nullptr);
       object_create4(h, "b", &v, TRUE, nullptr);
       BOOL created = TRUE;
       // A value different from the stored 1, so a refused call that copied anything out would
       // show.
       v = 7;
       EXPECT_EQ(object_create4(h, "c", &v, FALSE, &created), 0xFFFF);
       EXPECT_FALSE(created);
       EXPECT_EQ(v, 7u);
       EXPECT_EQ(object_count(h), 2);
       // The leading newline matches only a report line that begins with this function's name, so
       // `object_create4` must not fail by way of the `object_create2` report.
       EXPECT_EQ(object_find(h, "c"), 0xFFFF);
     },
     {"too many objects defined for object type"},
     {"FATAL", "\nobject_create2("}},
    {"create2_on_a_full_type_reports_and_touches_nothing",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 2, 4, 2, 8, ONT_STRINGZ);
       const DWORD v = 1;
       object_create2(h, "a", &v);
       object_create2(h, "b", &v);
       // The same full type as in the case above, but `object_create2` adds a report of its own
       // and the fatal one. Callers that expect to run out of room have to use `object_create4`.
       EXPECT_EQ(object_create2(h, "c", &v), 0xFFFF);
       EXPECT_EQ(object_count(h), 2);
     },
     {"too many objects defined for object type", "\nobject_create2(", "FATAL"},
     {}},
    {"unnamed_types_make_a_new_object_every_time",
     [](StoreTest& t, auto make) {
       // The name size of 20 is dropped for a type without names, leaving 0. With nothing to
       // compare, "same" makes a second object instead of finding the first.
       const OBTHDL h = make(t, 4, 2, 0xFFFF, 20, ONT_NONE);
       EXPECT_EQ(record_of(&obj_store_general, h)->name_size, 0);
       EXPECT_EQ(object_create(h, "same"), 0);
       EXPECT_EQ(object_create(h, "same"), 1);
       EXPECT_EQ(object_create(h, nullptr), 2);
     },
     {},
     {"FATAL"}},
    {"a_name_search_in_an_unnamed_type_is_fatal",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 2, 0xFFFF, 0, ONT_NONE);
       object_create(h, nullptr);
       EXPECT_EQ(object_find(h, "x"), 0xFFFF);
       EXPECT_FALSE(object_delete_by_name(h, "x"));
     },
     {"FATAL"},
     {}},
    {"type_valid_compares_sizes_slot_and_kind",
     [](StoreTest& t, auto make) {
       const OBTHDL bin = make(t, 4, 6, 0xFFFF, 4, ONT_BIN);
       EXPECT_TRUE(object_type_valid(bin, 4, 6, 5, opt(ONT_BIN)));
       // The check compares the slot size kept in the record, which is 5 for a 4-byte binary name,
       // so passing the size given at creation fails.
       EXPECT_FALSE(object_type_valid(bin, 4, 6, 4, opt(ONT_BIN)));
       EXPECT_FALSE(object_type_valid(bin, 4, 6, 5, opt(ONT_STRINGZ)));
       EXPECT_FALSE(object_type_valid(bin, 8, 6, 5, opt(ONT_BIN)));
       const OBTHDL str = make(t, 4, 6, 0xFFFF, 12, ONT_STRINGZ | OOPT_LOCK);
       // The lock option given at creation doesn't count in the comparison; only the name kind
       // must agree.
       EXPECT_TRUE(object_type_valid(str, 4, 6, 12, opt(ONT_STRINGZ)));
     },
     {},
     {"FATAL"}},
    {"object_valid_of_none_is_false_without_a_report",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 2, 0xFFFF, 8, ONT_STRINGZ);
       // An index or handle of 0xFFFF is the normal result of a failed search, so asking about it
       // must be a quiet FALSE.
       EXPECT_FALSE(object_valid(h, 0xFFFF));
       EXPECT_FALSE(object_valid(0xFFFF, 0xFFFF));
     },
     {},
     {"FATAL"}},
    {"a_bad_type_in_find2_find3_and_name_get_is_a_software_report",
     [](StoreTest&, auto) {
       char buf[16] = {};
       EXPECT_EQ(object_find2(0x2000 | 8000, "n", buf), 0xFFFF);
       EXPECT_EQ(object_find3(0x2000 | 8000, "n", 0xFFFF, buf), 0xFFFF);
       EXPECT_EQ(object_name_get(0x2000 | 8000, 0, buf, sizeof buf), 0);
       EXPECT_EQ(object_name_get2(0x2000 | 8000, 0, nullptr), nullptr);
     },
     {"Null object type (2)", "object_find2 error", "Null object type (1)", "object_find3 error",
      "Null object type (3)", "Null object type (4)"},
     {"FATAL"}},
    {"find4_refuses_a_buffer_smaller_than_the_payload",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 8, 0xFFFF, 8, ONT_STRINGZ);
       const BYTE v[8] = {1, 2, 3, 4, 5, 6, 7, 8};
       const OBJIDX a = object_create2(h, "p", v);
       std::vector<BYTE> small(4, 0);  // exactly 4 bytes: a copy of 8 would overrun
       // The name is found and its index returned, yet the copy is refused: the 8 payload bytes
       // don't fit in 4, and nothing is copied, not even a part.
       EXPECT_EQ(object_find4(h, "p", 0xFFFF, small.data(), 4), a);
       EXPECT_EQ(small, std::vector<BYTE>(4, 0));
     },
     {"FATAL"},
     {}},
    {"name_get2_points_at_names_in_use_only",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       const OBJIDX a = object_create(h, "here");
       char* out = nullptr;
       EXPECT_STREQ(object_name_get2(h, a, &out), "here");
       // Both calls give the same address, so the result points into the slot itself and isn't a
       // fresh copy. After the delete the out pointer is set to null, so the old address isn't
       // left in it.
       EXPECT_EQ(out, object_name_get2(h, a, nullptr));
       object_delete_by_index(h, a);
       EXPECT_EQ(object_name_get2(h, a, &out), nullptr);
       EXPECT_EQ(out, nullptr);
       char buf[8] = {'x'};
       EXPECT_EQ(object_name_get(h, a, buf, sizeof buf), 0);  // a freed slot reads empty
     },
     {},
     {"FATAL"}},
    {"type_clear_empties_and_delete2_frees",
     [](StoreTest& t, auto make) {
       const OBTHDL h = make(t, 4, 0, 0xFFFF, 8, ONT_STRINGZ);
       // Five names need a second block, so clearing covers a type that has grown.
       for (const char* n : {"a", "b", "c", "d", "e"}) object_create(h, n);
       object_type_clear(h);
       EXPECT_EQ(object_count(h), 0);
       OBJIDX c = 0xFFFF;
       EXPECT_FALSE(object_next2(h, &c, nullptr));
       EXPECT_EQ(object_create(h, "z"), 4);  // deleted in creation order: "e" went last
       object_type_delete2(h);
       EXPECT_EQ(record_of(&obj_store_general, h), nullptr);
     },
     {},
     {"FATAL"}},
};

// Captures everything the case prints and checks the texts afterwards. A reported text may stand
// anywhere in the output, so the order and number of reports aren't tested here.
TEST_P(ObjectEdge, Case) {
  const EdgeCase& c = GetParam();
  const std::string out = captured([&] { c.run(*this, &ObjectEdge::make_type); });
  for (const char* r : c.reports) EXPECT_NE(out.find(r), std::string::npos) << "missing report: " << r << "\n" << out;
  for (const char* r : c.absent) EXPECT_EQ(out.find(r), std::string::npos) << "unexpected: " << r << "\n" << out;
}

// GoogleTest builds test names from these strings, so they must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Store, ObjectEdge, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

// ---- Probe order among equal names ----

// With equal names in the index (after a rename) the search's probe order decides
// which one is found: the middle entry of an odd range, the lower middle of an even
// one. `position` is where, along the name index, the found object must stand.
struct ProbeCase {
  const char* name;
  std::vector<const char*> names;  // created in this order
  const char* renamed;             // renamed to `to`
  const char* to;
  WORD position;
};

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

// Take six_even_range: renaming "ff" to "bb" gives aa, bb, bb, cc, dd, ee. The lower middle of
// positions 0 to 5 is 2, which already holds a "bb", so the search ends there and never reaches
// the one at 1.
const ProbeCase kProbeCases[] = {
    {"two_equal", {"aa", "bb"}, "bb", "aa", 0},
    {"three_odd_range", {"aa", "bb", "cc"}, "cc", "aa", 1},
    {"four_even_range", {"aa", "bb", "cc", "dd"}, "dd", "aa", 1},
    {"six_even_range", {"aa", "bb", "cc", "dd", "ee", "ff"}, "ff", "bb", 2},
};

class ObjectProbe : public StoreTest, public ::testing::WithParamInterface<ProbeCase> {};

TEST_P(ObjectProbe, FindMeetsTheEqualNameTheProbeOrderReachesFirst) {
  const ProbeCase& c = GetParam();
  const OBTHDL h = make(8, 0, 0xFFFF, 8, ONT_STRINGZ);
  for (const char* n : c.names) object_create(h, n);
  // The rename creates the equal names; creating the second one directly would only return the
  // first object.
  object_rename(h, object_find(h, c.renamed), c.to);
  OBJIDX at = 0xFFFF;
  ASSERT_TRUE(object_sorted_next(h, c.position, &at));
  char stored[8] = {};
  object_name_get(h, at, stored, sizeof stored);
  // Guards the table itself: the given position must really hold the name searched for, or the
  // last check would say nothing about probe order.
  ASSERT_STREQ(stored, c.to);
  EXPECT_EQ(object_find(h, c.to), at);
}

INSTANTIATE_TEST_SUITE_P(Store, ObjectProbe, ::testing::ValuesIn(kProbeCases),
                         [](const ::testing::TestParamInfo<ProbeCase>& info) { return std::string(info.param.name); });

// ---- Types ----

using ObjectTypes = StoreTest;

TEST_F(ObjectTypes, SlotsAreReusedLastFreedFirstAndCarryTheTag) {
  const OBTHDL t1 = object_type_create(4, 2, 8, TRUE);
  const OBTHDL t2 = object_type_create(4, 2, 8, TRUE);
  EXPECT_EQ(t1 & OBJECT_TAG_MASK, OBJECT_TAG_GENERAL);
  EXPECT_NE(t1, t2);
  // `t2` is freed last, so it comes back first. The handles compare equal in full, so the tag is
  // the same on reuse too.
  object_type_delete(t1);
  object_type_delete(t2);
  const OBTHDL n1 = keep(&obj_store_general, object_type_create(4, 2, 8, TRUE));
  const OBTHDL n2 = keep(&obj_store_general, object_type_create(4, 2, 8, TRUE));
  EXPECT_EQ(n1, t2);
  EXPECT_EQ(n2, t1);
}

TEST_F(ObjectTypes, TypeRoomCountsTheFreeSlotsOfTheGeneralStoreOnly) {
  const WORD before = object_type_room();
  const OBTHDL t = object_type_create(4, 2, 8, TRUE);
  EXPECT_EQ(object_type_room(), before - 1);
  // A type made in the names store must not lower the room of the general one.
  const OBTHDL other = hobject_type_create(4, 2, 8, TRUE);
  EXPECT_EQ(object_type_room(), before - 1);
  hobject_type_delete(other);
  object_type_delete(t);
  EXPECT_EQ(object_type_room(), before);
}

TEST_F(ObjectTypes, RecordTableGrowsPast16TypesWithoutMovingRecords) {
  std::vector<OBTHDL> types;
  const MEM_OBJECT* first = nullptr;
  for (int i = 0; i < 40; ++i) {
    types.push_back(keep(&obj_store_general, object_type_create(4, 4, 8, TRUE)));
    if (i == 0) first = record_of(&obj_store_general, types[0]);
  }
  // Forty types outgrow the first 16 entries, yet the first record must keep its address, since
  // record pointers may be held across the creation of other types.
  EXPECT_EQ(record_of(&obj_store_general, types[0]), first);
  std::vector<OBTHDL> sorted = types;
  // Sorting a copy puts equal handles side by side, where `unique` would find them; `types` keeps
  // its order for the payload checks.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end());
  for (size_t i = 0; i < types.size(); ++i) {
    // All types use the same object name with a different payload, so two types sharing storage
    // would read back each other's value.
    const DWORD v = static_cast<DWORD>(i);
    object_create2(types[i], "n", &v);
  }
  for (size_t i = 0; i < types.size(); ++i) {
    DWORD got = 0;
    EXPECT_NE(object_find2(types[i], "n", &got), 0xFFFF);
    EXPECT_EQ(got, i);
  }
}

TEST_F(ObjectTypes, PayloadPointersStayPutWhileTheTypeGrows) {
  const OBTHDL h = make(2, 16, 0xFFFF, 8, ONT_STRINGZ);
  const OBJIDX a = object_create(h, "first");
  void* p = object_memory_ptr(h, a);
  char* n = object_name_get2(h, a, nullptr);
  // With blocks of 2, these 500 creates make the type grow about 250 times. Pointers to the first
  // object's payload and name must survive each growth, because callers hold on to them.
  for (int i = 0; i < 500; ++i) object_create(h, ("n" + std::to_string(i)).c_str());
  EXPECT_GT(record_of(&obj_store_general, h)->allocated, 500);
  EXPECT_EQ(object_memory_ptr(h, a), p);
  EXPECT_EQ(object_name_get2(h, a, nullptr), n);
  EXPECT_STREQ(n, "first");
}

// ---- Regressions of mended faults ----

// Freeing an index that is not in use used to lower `used` and push the index again,
// so that two later creates got the same index.
TEST_F(ObjectTypes, DeletingAFreeIndexIsRefusedAndNoIndexIsHandedOutTwice) {
  const OBTHDL h = make(4, 0, 0xFFFF, 8, ONT_STRINGZ);
  object_create(h, "a");
  const OBJIDX b = object_create(h, "b");
  object_delete_by_index(h, b);
  const std::string out = captured([&] {
    // Three ways of not being in use: index 1 was just freed, 3 lies within the block of 4 but was
    // never handed out, and 900 is beyond the arrays.
    object_delete_by_index(h, b);
    object_delete_by_index(h, 3);
    object_delete_by_index(h, 900);
  });
  EXPECT_EQ(count_of(out, "FATAL"), 3u) << out;
  EXPECT_EQ(object_count(h), 1);
  // The freed index 1 goes to "c" and the unused 2 to "d". Had the refused deletes put 1 on the
  // free list again, both would have received it.
  const OBJIDX c = object_create(h, "c"), d = object_create(h, "d");
  EXPECT_NE(c, d);
  EXPECT_EQ(object_count(h), 3);
  EXPECT_EQ(object_find(h, "c"), c);
  EXPECT_EQ(object_find(h, "d"), d);
}

// Over-long names were stored cut but searched in full: every create of the same
// long name made a new object, and no find could reach it.
TEST_F(ObjectTypes, OverlongNamesAreSearchedAsTheyAreStored) {
  struct Kind {
    DWORD option;
    const char* name;
  };
  for (const Kind k : {Kind{ONT_STRINGZ, "0123456789ABCDEFGHIJ"}, Kind{ONT_STRINGD, "0123456789ABCDEFGHIJ\x04"}}) {
    const OBTHDL h = make(4, 0, 0xFFFF, 8, opt(k.option));
    const OBJIDX a = object_create(h, k.name);
    EXPECT_EQ(object_create(h, k.name), a);
    EXPECT_EQ(object_find(h, k.name), a);
    // An explicit length of 8 equals the slot size and is one more than the 7 characters stored,
    // so the given key must be cut to the stored form here as well.
    EXPECT_EQ(object_find3(h, k.name, 8, nullptr), a);
    EXPECT_EQ(object_count(h), 1);
    EXPECT_TRUE(object_delete_by_name(h, k.name));
    EXPECT_EQ(object_count(h), 0);
  }
}

// A type of block size 0 "grew" by nothing and handed out an index past its arrays.
TEST_F(ObjectTypes, BlockSizeZeroTypeRefusesObjects) {
  // The type itself can be created, but it has no room and a further block would add none, so even
  // the first create has to be refused.
  const OBTHDL h = make(0, 4, 0xFFFF, 8, ONT_STRINGZ);
  std::string out = captured([&] { EXPECT_EQ(object_create(h, "x"), 0xFFFF); });
  EXPECT_NE(out.find("too many objects defined for object type"), std::string::npos) << out;
  EXPECT_EQ(object_count(h), 0);
}

// Renaming a free or foreign index wrote a name into a slot nobody owns (or past the
// type's arrays).
TEST_F(ObjectTypes, RenameOfAnIndexNotInUseIsRefused) {
  const OBTHDL h = make(4, 0, 0xFFFF, 8, ONT_STRINGZ);
  const OBJIDX a = object_create(h, "a");
  const std::string out = captured([&] {
    // Index 2 lies inside the first block but was never handed out, and 4000 is outside the
    // arrays. The valid rename further down shows that the refusals left the type usable.
    object_rename(h, 2, "zz");
    object_rename(h, 4000, "zz");
  });
  EXPECT_EQ(count_of(out, "FATAL"), 2u) << out;
  EXPECT_EQ(object_find(h, "zz"), 0xFFFF);
  object_rename(h, a, "b");
  EXPECT_EQ(object_find(h, "b"), a);
  EXPECT_EQ(object_find(h, "a"), 0xFFFF);
}

// The name index is kept sorted by one binary insert per create or rename; it must
// give the order a full sort gives, whatever order the names arrive in.
TEST_F(ObjectTypes, NameIndexMatchesAFullSortForAnyArrivalOrder) {
  const OBTHDL h = make(8, 0, 0xFFFF, 12, ONT_STRINGZ);
  std::vector<std::string> names;
  unsigned seed = 7;
  for (int i = 0; i < 600; ++i) {
    // Unsigned arithmetic wraps around by definition, so the fixed seed gives the same names on
    // every run and a failure can be repeated.
    seed = seed * 1103515245u + 12345u;
    names.push_back("k" + std::to_string(seed % 100000));
  }
  std::vector<std::string> expect;
  for (const auto& n : names) {
    object_create(h, n.c_str());
    // The modulo can yield a name twice. Create then returns the existing object, so the expected
    // list must take each name only once.
    if (std::find(expect.begin(), expect.end(), n) == expect.end()) expect.push_back(n);
  }
  for (int i = 0; i < 100; ++i) {
    const OBJIDX idx = object_find(h, expect[i].c_str());
    // As 37 and 101 have no common factor, the 100 values of `i` give 100 different numbers: 0,
    // 37, 74, 10 and so on. The "r" keeps them apart from the "k" names, so no rename meets an
    // existing name.
    const std::string renamed = "r" + std::to_string(i * 37 % 101);
    object_rename(h, idx, renamed.c_str());
    expect[i] = renamed;
  }
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(names_in_order(h), expect);
}

TEST_F(ObjectTypes, DeletedTypeHandleIsRefusedNotReused) {
  // Created without `keep`, since the test deletes the type itself.
  const OBTHDL h = object_type_create(4, 4, 8, TRUE);
  object_create(h, "a");
  object_type_delete(h);
  const std::string out = captured([&] {
    EXPECT_EQ(object_create(h, "b"), 0xFFFF);
    EXPECT_EQ(object_find(h, "a"), 0xFFFF);
    object_type_delete(h);  // a second delete must not free the slot twice
  });
  // One report each for the create, the find and the second delete.
  EXPECT_EQ(count_of(out, "FATAL"), 3u) << out;
  // Two types are created because a slot freed twice would be handed out twice, and only the
  // second create would show it.
  const OBTHDL n1 = keep(&obj_store_general, object_type_create(4, 4, 8, TRUE));
  const OBTHDL n2 = keep(&obj_store_general, object_type_create(4, 4, 8, TRUE));
  EXPECT_NE(n1, n2);
}

}  // namespace

}  // namespace QMX_UNITY_ID
