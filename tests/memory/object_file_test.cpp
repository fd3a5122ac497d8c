// Object store files: the bytes written (checked against bytes built here from the
// file layout, with a CRC computed here), loading back, damaged headers and slots,
// the registry of file names, and the refusal of unusable headers.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "object_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using objtest::captured;
using objtest::record_of;
using objtest::RootScope;
using objtest::StoreTest;

using Bytes = std::vector<BYTE>;

// CRC-16/ARC, bit by bit: reflected polynomial 0xA001, start 0.
WORD arc_crc(const Bytes& data, WORD crc = 0) {
  // The `crc` argument lets a second call carry on where a first one ended, so two byte runs give
  // the same result as one joined run. `slot_bytes` relies on this, and a call without it starts
  // from 0.
  for (BYTE b : data) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
  }
  return crc;
}

// Puts the low byte first, so 0x1234 is appended as 0x34, 0x12. The bytes are built by shifting
// rather than by copying the WORD, which keeps the expected layout independent of how the machine
// stores it.
void le16(Bytes& out, WORD v) {
  out.push_back(static_cast<BYTE>(v));
  out.push_back(static_cast<BYTE>(v >> 8));
}

// Builds the 24 bytes every expected file starts with: 8 of signature, seven words (14 bytes) and
// a CRC word. The tests use 24 as the offset of slot 0, so a change here moves all their offsets.
Bytes header_bytes(WORD block, WORD object_size, WORD name_size, DWORD option, WORD used) {
  Bytes h = {'O', 'B', 'J', 'E', 'C', 'T', 0, 0};
  le16(h, 1);
  le16(h, block);
  le16(h, object_size);
  le16(h, name_size);
  // The 32-bit option goes out as two words, low word first, which gives the same four bytes as
  // one little-endian DWORD.
  le16(h, static_cast<WORD>(option));
  le16(h, static_cast<WORD>(option >> 16));
  le16(h, used);
  // The CRC is worked out before `le16` appends to `h`, so it covers exactly the 22 bytes already
  // there and not itself.
  le16(h, arc_crc(h));
  return h;
}

// A slot is the padded name, the payload and a CRC word, with no gaps: an 8-byte name and a 2-byte
// payload make 12 bytes. The CRC runs through name and payload as one stretch, by seeding the
// second call with the result of the first.
Bytes slot_bytes(const Bytes& name_slot, const Bytes& payload) {
  Bytes s = name_slot;
  s.insert(s.end(), payload.begin(), payload.end());
  le16(s, arc_crc(payload, arc_crc(name_slot)));
  return s;
}

// Pads with zeros up to `size`. The name may fill the slot completely, leaving no terminator, but
// must not be longer, because the copy is bounded only by the name's own length.
Bytes name_slot(const std::string& name, size_t size) {
  Bytes s(size, 0);
  std::copy(name.begin(), name.end(), s.begin());
  return s;
}

// A file that can't be opened gives an empty vector rather than an error, and so does an empty
// file. The unknown-name store test uses this to check that nothing was written.
Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Saves a whole type the way its users do.
int store_all(OBTHDL h, const char* file) {
  // The cursor starts at 0xFFFF, which asks for the first object, and the store call moves it on.
  // Each TRUE stands for one object written, so three objects return 3; the loading side counts
  // differently. `h` is a local copy, so the caller's handle can't change.
  OBJIDX c = 0xFFFF;
  int n = 0;
  while (object_type_store(&h, file, &c)) ++n;
  return n;
}

// Loads a whole file the way the web console does (64-byte names, given payload room);
// returns the calls that answered TRUE.
int load_all(OBTHDL* h, const char* file, WORD payload_room) {
  // The 64-byte name buffer sets a limit of its own: a file with wider name slots can't be loaded
  // through this helper. `h` is passed straight on, so a caller starting with 0xFFFF receives the
  // type the loader registers. The call that loads the last slot already answers FALSE, so the
  // result is one less than the number of slots walked.
  BYTE name[64];
  std::vector<BYTE> payload(payload_room);
  WORD c = 0xFFFF;
  int n = 0;
  while (object_type_retrieve(h, file, &c, name, sizeof name, payload.data(), payload_room)) ++n;
  return n;
}

// Fixture for tests that touch the disk. The store functions get a bare file name, while the test
// reads or writes the same file through `root_.system_file`; both must name the same file for a
// check to mean anything.
class ObjectFile : public StoreTest {
 protected:
  RootScope root_;
};

// Compares the whole file, so a stray, missing or reordered byte anywhere fails. The expected size
// is 24 + 3 * (10 + 6 + 2) = 78 bytes, with the slots in order of creation.
TEST_F(ObjectFile, ThreeObjectsGiveTheDocumentedBytes) {
  const OBTHDL h = make(4, 6, 0xFFFF, 10, ONT_STRINGZ);
  // The third payload holds zeros and 0xFF, so a store that treated payloads as text and stopped
  // at a zero would be caught.
  const BYTE pa[6] = {1, 2, 3, 4, 5, 6}, pb[6] = {9, 8, 7, 6, 5, 4}, pc[6] = {0, 0, 0xFF, 0, 0, 1};
  object_create2(h, "alpha", pa);
  object_create2(h, "bravo", pb);
  object_create2(h, "charlie", pc);
  EXPECT_EQ(store_all(h, "THREE.RPN"), 3);

  Bytes expect = header_bytes(4, 6, 10, ONT_STRINGZ, 3);
  // Putting the arrays into pairs turns them into plain pointers and loses their length, which is
  // why the 6 is spelled out again below.
  for (const auto& [n, p] : {std::pair{"alpha", pa}, std::pair{"bravo", pb}, std::pair{"charlie", pc}}) {
    const Bytes s = slot_bytes(name_slot(n, 10), Bytes(p, p + 6));
    expect.insert(expect.end(), s.begin(), s.end());
  }
  EXPECT_EQ(read_all(root_.system_file("THREE.RPN")), expect);
}

TEST_F(ObjectFile, LoadingAFileRebuildsItsObjectsInANewType) {
  const OBTHDL h = make(4, 4, 0xFFFF, 12, ONT_STRINGZ);
  for (DWORD i = 0; i < 9; ++i) object_create2(h, ("user" + std::to_string(i)).c_str(), &i);
  EXPECT_EQ(store_all(h, "USERS.RPN"), 9);

  // Handle 0xFFFF means no type yet: the loader has to create one from the sizes in the file's
  // header and hand it back.
  OBTHDL loaded = 0xFFFF;
  // Nine slots give eight TRUE answers, because the ninth call loads its slot and answers FALSE.
  // The count of 9 below proves that the last one was not lost.
  EXPECT_EQ(load_all(&loaded, "USERS.RPN", 4), 8);  // TRUE while slots remain
  ASSERT_NE(loaded, 0xFFFF);
  keep(&obj_store_general, loaded);
  EXPECT_EQ(loaded & OBJECT_TAG_MASK, OBJECT_TAG_GENERAL);
  EXPECT_EQ(object_type_file_reference("USERS.RPN"), loaded);
  EXPECT_EQ(object_count(loaded), 9);
  for (DWORD i = 0; i < 9; ++i) {
    // Starts at a value no object holds, so a find that returns an index but copies nothing out is
    // noticed.
    DWORD got = 99;
    EXPECT_NE(object_find2(loaded, ("user" + std::to_string(i)).c_str(), &got), 0xFFFF);
    EXPECT_EQ(got, i);
  }
  EXPECT_TRUE(object_type_valid(loaded, 4, 4, 12, static_cast<OBJ_OPTION>(ONT_STRINGZ)));
}

TEST_F(ObjectFile, AnyFlippedHeaderByteMakesTheFileIgnored) {
  const OBTHDL h = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  const WORD v = 7;
  object_create2(h, "one", &v);
  object_create2(h, "two", &v);
  ASSERT_EQ(store_all(h, "HDR.RPN"), 2);
  const Bytes good = read_all(root_.system_file("HDR.RPN"));
  // Offsets 0 to 21 are the bytes the header CRC covers; the CRC word itself sits at 22 and 23. A
  // CRC-16 catches every single-bit change, so each of these files must be turned down by
  // registering and by loading alike.
  for (size_t i = 0; i < 22; ++i) {
    Bytes bad = good;
    bad[i] ^= 0x01;
    // Each damaged copy gets its own name, so the registry can't answer for one file with what it
    // learned from another.
    const std::string file = "H" + std::to_string(i) + ".RPN";
    write_all(root_.system_file(file), bad);
    OBTHDL t = 0xFFFF;
    EXPECT_FALSE(object_types_register(&t, file.c_str())) << i;
    WORD c = 0xFFFF;
    BYTE name[64], payload[2];
    EXPECT_FALSE(object_type_retrieve(&t, file.c_str(), &c, name, sizeof name, payload, sizeof payload)) << i;
    // The handle must stay 0xFFFF as well: a refused header may leave neither a type nor a
    // registry entry behind.
    EXPECT_EQ(t, 0xFFFF) << i;
    EXPECT_EQ(object_type_file_reference(file.c_str()), 0xFFFF) << i;
  }
}

TEST_F(ObjectFile, AFlippedSlotByteSkipsOnlyThatSlot) {
  const OBTHDL h = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  const char* names[] = {"s0", "s1", "s2"};
  for (WORD i = 0; i < 3; ++i) object_create2(h, names[i], &i);
  ASSERT_EQ(store_all(h, "SLOT.RPN"), 3);
  Bytes bytes = read_all(root_.system_file("SLOT.RPN"));
  // Slot 1 starts at 24 + 12 = 36: name at 36 to 43, payload at 44 and 45, CRC at 46 and 47.
  // Adding 9 reaches byte 45, the high byte of the payload, so only this slot's CRC stops
  // matching.
  bytes[24 + 1 * (8 + 2 + 2) + 9] ^= 0x40;  // payload of slot 1
  write_all(root_.system_file("SLOT.RPN"), bytes);
  const OBTHDL target = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  OBTHDL t = target;
  // Here 2 counts calls, not objects: the calls for slots 0 and 1 answer TRUE, although slot 1 is
  // skipped, and the call for slot 2 loads it and answers FALSE. A damaged slot must therefore not
  // look like the end of the file.
  EXPECT_EQ(load_all(&t, "SLOT.RPN", 2), 2);
  EXPECT_EQ(t, target);
  EXPECT_EQ(object_count(target), 2);
  EXPECT_NE(object_find(target, "s0"), 0xFFFF);
  EXPECT_EQ(object_find(target, "s1"), 0xFFFF);
  EXPECT_NE(object_find(target, "s2"), 0xFFFF);
}

// A header with a block size of 0 registered a type that could never hold an object
// (its first create overran the type's arrays).
TEST_F(ObjectFile, AHeaderWithBlockSizeZeroIsRefused) {
  // The CRC is computed over the zero block size, so the header is intact in every other respect
  // and the refusal can only come from the block size.
  Bytes file = header_bytes(0, 2, 8, ONT_STRINGZ, 1);
  const Bytes s = slot_bytes(name_slot("x", 8), Bytes{1, 2});
  file.insert(file.end(), s.begin(), s.end());
  write_all(root_.system_file("ZERO.RPN"), file);
  OBTHDL t = 0xFFFF;
  EXPECT_FALSE(object_types_register(&t, "ZERO.RPN"));
  EXPECT_EQ(t, 0xFFFF);
  EXPECT_EQ(load_all(&t, "ZERO.RPN", 2), 0);
  EXPECT_EQ(t, 0xFFFF);
  EXPECT_EQ(object_type_file_reference("ZERO.RPN"), 0xFFFF);
}

// A header whose sizes exceed the loader's buffers registered a type nothing could
// ever be loaded into.
TEST_F(ObjectFile, AHeaderLargerThanTheBuffersIsNotRegistered) {
  // Names of 80 bytes exceed the 64-byte buffer in `load_all`, while header and slot CRCs are
  // correct. The refusal thus rests on the sizes alone.
  Bytes file = header_bytes(4, 1, 80, ONT_STRINGZ, 2);
  for (const char* n : {"a", "b"}) {
    const Bytes s = slot_bytes(name_slot(n, 80), Bytes{5});
    file.insert(file.end(), s.begin(), s.end());
  }
  write_all(root_.system_file("WIDE.RPN"), file);
  OBTHDL t = 0xFFFF;
  EXPECT_EQ(load_all(&t, "WIDE.RPN", 1), 0);
  EXPECT_EQ(object_type_file_reference("WIDE.RPN"), 0xFFFF);
  // Given a type of its own, the loader skips the slots silently while they last.
  const OBTHDL target = make(4, 1, 0xFFFF, 80, ONT_STRINGZ);
  t = target;
  // With a type supplied, the two slots give one TRUE and then FALSE, as for any two-slot file,
  // yet neither is stored.
  const std::string out = captured([&] { EXPECT_EQ(load_all(&t, "WIDE.RPN", 1), 1); });
  EXPECT_EQ(object_count(target), 0);
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(ObjectFile, StoringAHighIndexFirstLeavesZeroSlotsThatLoadAsEmptyNames) {
  const OBTHDL h = make(8, 2, 0xFFFF, 8, ONT_STRINGZ);
  for (WORD i = 0; i < 6; ++i) object_create2(h, ("n" + std::to_string(i)).c_str(), &i);
  OBTHDL hv = h;
  // Writes only index 5, with no name or payload passed in. The file still has to reach slot 5, so
  // slots 0 to 4 come into being as filler.
  object_store(&hv, 5, "GAP.RPN", nullptr, 0, nullptr, 0);
  const Bytes bytes = read_all(root_.system_file("GAP.RPN"));
  ASSERT_EQ(bytes.size(), 24u + 6 * 12);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), header_bytes(8, 2, 8, ONT_STRINGZ, 6));
  // The filler is five slots of 12 zero bytes. With a start value of 0, the CRC of zero bytes is
  // 0, so these slots pass their check and load as objects with an empty name instead of being
  // skipped as damaged.
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 24 + 5 * 12), Bytes(5 * 12, 0));
  const OBTHDL target = make(8, 2, 0xFFFF, 8, ONT_STRINGZ);
  OBTHDL t = target;
  const std::string out = captured([&] { load_all(&t, "GAP.RPN", 2); });
  EXPECT_NE(out.find("Object namestring is null"), std::string::npos) << out;
  EXPECT_EQ(object_count(target), 2);  // the empty name once, and "n5"
  EXPECT_NE(object_find(target, ""), 0xFFFF);
  WORD got = 0;
  EXPECT_NE(object_find2(target, "n5", &got), 0xFFFF);
  EXPECT_EQ(got, 5);
}

TEST_F(ObjectFile, TheHeaderKeepsTheCountOfItsCreation) {
  const OBTHDL h = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  const WORD v = 1;
  object_create2(h, "a", &v);
  object_create2(h, "b", &v);
  ASSERT_EQ(store_all(h, "KEEP.RPN"), 2);
  object_create2(h, "c", &v);
  // The second store adds a third slot, giving 24 + 36 = 60 bytes, but leaves the header's count
  // at 2.
  ASSERT_EQ(store_all(h, "KEEP.RPN"), 3);
  const Bytes bytes = read_all(root_.system_file("KEEP.RPN"));
  EXPECT_EQ(bytes.size(), 24u + 3 * 12);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24), header_bytes(4, 2, 8, ONT_STRINGZ, 2));
  const OBTHDL target = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  OBTHDL t = target;
  // The loader goes by the count in the header, not by the file length, so "c" is on disk and
  // still isn't loaded.
  load_all(&t, "KEEP.RPN", 2);
  EXPECT_EQ(object_count(target), 2);
  EXPECT_EQ(object_find(target, "c"), 0xFFFF);
}

TEST_F(ObjectFile, RegistryTiesNamesAndTypesBothWays) {
  OBTHDL a = 0xFFFF, again = 0xFFFF;
  ASSERT_TRUE(object_type_file_register(&a, "REGA.RPN", 4, 2, 8));
  keep(&obj_store_general, a);
  // Registering a known name with the same sizes gives back the existing type instead of making a
  // second one.
  ASSERT_TRUE(object_type_file_register(&again, "REGA.RPN", 4, 2, 8));
  EXPECT_EQ(again, a);
  OBTHDL b = 0xFFFF;
  ASSERT_TRUE(object_type_file_register(&b, "REGB.RPN", 4, 2, 8));
  keep(&obj_store_general, b);
  EXPECT_NE(a, b);

  EXPECT_EQ(object_type_file_reference("REGA.RPN"), a);
  OBTHDL via = 0;
  const OBJIDX entry = object_type_file_referenceX(&via, "REGB.RPN");
  EXPECT_NE(entry, 0xFFFF);
  EXPECT_EQ(via, b);
  // A miss also resets the handle to 0xFFFF, so `via` can't keep the type found by the call
  // before.
  EXPECT_EQ(object_type_file_referenceX(&via, "NONE.RPN"), 0xFFFF);
  EXPECT_EQ(via, 0xFFFF);

  char name[13] = {};
  EXPECT_TRUE(object_file_get_name(b, name, sizeof name));
  EXPECT_STREQ(name, "REGB.RPN");
  // The buffer must hold the longest name plus terminator, 13 bytes, whatever the actual name is:
  // "REGB.RPN" needs only 9, yet a size of 12 is refused.
  const std::string out = captured([&] { EXPECT_FALSE(object_file_get_name(b, name, 12)); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);

  // Registration order walk: both files appear, each with its type.
  bool seen_a = false, seen_b = false;
  OBJIDX c = 0xFFFF;
  OBTHDL t = 0;
  char fn[13];
  while (object_file_next(&t, &c, fn, sizeof fn)) {
    if (std::string(fn) == "REGA.RPN") seen_a = (t == a);
    if (std::string(fn) == "REGB.RPN") seen_b = (t == b);
  }
  EXPECT_TRUE(seen_a);
  EXPECT_TRUE(seen_b);
  // The walk leaves its cursor at 0xFFFF, ready to start again from the first file.
  EXPECT_EQ(c, 0xFFFF);
}

// A file name longer than the registry keeps was stored cut, so registering it again
// made a second type; cut to 12 it could also meet another file's name.
TEST_F(ObjectFile, FileNamesLongerThanTwelveAreNotRegistered) {
  OBTHDL t = 0xFFFF;
  EXPECT_FALSE(object_type_file_register(&t, "FOURTEEN_1.RPN", 4, 2, 8));
  EXPECT_EQ(t, 0xFFFF);
  EXPECT_EQ(object_type_file_reference("FOURTEEN_1.RPN"), 0xFFFF);
  OBTHDL twelve = 0xFFFF;
  ASSERT_TRUE(object_type_file_register(&twelve, "TWELVE12.RPN", 4, 2, 8));
  keep(&obj_store_general, twelve);
  // Thirteen characters whose first twelve match a registered name. The lookup has to compare the
  // full name; cutting it first would wrongly find `twelve`.
  EXPECT_EQ(object_type_file_reference("TWELVE12.RPNX"), 0xFFFF);
  EXPECT_EQ(object_type_file_reference("TWELVE12.RPN"), twelve);
}

TEST_F(ObjectFile, RetrieveByRegisteredHandleFindsItsFileAndKeepsTheTag) {
  const OBTHDL src = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  for (WORD i = 0; i < 3; ++i) object_create2(src, ("r" + std::to_string(i)).c_str(), &i);
  ASSERT_EQ(store_all(src, "BYHDL.RPN"), 3);
  OBTHDL reg = 0xFFFF;
  // Registering reads only the header, so the type exists but its objects come in through the loop
  // below. With a null file name, the loader has to find the file from the handle.
  ASSERT_TRUE(object_types_register(&reg, "BYHDL.RPN"));
  keep(&obj_store_general, reg);
  OBTHDL h = reg;
  WORD c = 0xFFFF;
  BYTE name[64], payload[2];
  int calls = 0;
  while (object_type_retrieve(&h, nullptr, &c, name, sizeof name, payload, sizeof payload)) {
    EXPECT_EQ(h, reg);
    ++calls;
  }
  // Three slots, so two TRUE answers; the third object arrives with the final FALSE.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(h, reg);
  EXPECT_EQ(object_count(reg), 3);
}

TEST_F(ObjectFile, StoreFindsTheTypeByFileNameAndAnUnknownNameDoesNothing) {
  OBTHDL reg = 0xFFFF;
  ASSERT_TRUE(object_type_file_register(&reg, "BYNAME.RPN", 4, 2, 8));
  keep(&obj_store_general, reg);
  const WORD v = 3;
  object_create2(reg, "k", &v);
  OBJIDX c = 0xFFFF;
  // With a null handle pointer, the type comes from the registry by file name. Unlike loading,
  // storing the last object still answers TRUE, and only the next call says there is nothing left.
  EXPECT_TRUE(object_type_store(nullptr, "BYNAME.RPN", &c));
  EXPECT_EQ(c, 0);
  EXPECT_FALSE(object_type_store(nullptr, "BYNAME.RPN", &c));
  EXPECT_EQ(read_all(root_.system_file("BYNAME.RPN")).size(), 24u + 12);
  OBTHDL none = 0xFFFF;
  c = 0xFFFF;
  EXPECT_FALSE(object_type_store(&none, "UNKNOWN.RPN", &c));
  EXPECT_TRUE(read_all(root_.system_file("UNKNOWN.RPN")).empty());
}

TEST_F(ObjectFile, FileFindListsMatchingNames) {
  for (const char* n : {"A.rpn", "B.rpn", "C.txt"}) write_all(root_.system_file(n), Bytes{1});
  std::vector<std::string> found;
  // A handle of -1 starts a new search, and later calls continue it. It is set back to -1 before
  // the second pattern so that the finished search isn't continued.
  LONG handle = -1;
  char name[32];
  while (object_file_find("*.rpn", name, sizeof name - 1, &handle)) found.emplace_back(name);
  EXPECT_EQ(found, (std::vector<std::string>{"A.rpn", "B.rpn"}));
  handle = -1;
  EXPECT_FALSE(object_file_find("*.none", name, sizeof name - 1, &handle));
}

// Storing into an existing file placed the slot by whatever its first 24 bytes said;
// a file that is not a store file is now left as it is.
TEST_F(ObjectFile, AnExistingFileWithoutAValidHeaderIsNotWritten) {
  // Forty bytes are more than a header's 24, so the file is refused for its content and not for
  // being short.
  const Bytes junk(40, 0x33);
  write_all(root_.system_file("JUNK.RPN"), junk);
  const OBTHDL h = make(4, 2, 0xFFFF, 8, ONT_STRINGZ);
  const WORD v = 1;
  object_create2(h, "a", &v);
  OBJIDX c = 0xFFFF;
  OBTHDL hv = h;
  EXPECT_FALSE(object_type_store(&hv, "JUNK.RPN", &c));
  EXPECT_EQ(read_all(root_.system_file("JUNK.RPN")), junk);
}

// A slot loaded into a type whose names are longer than the file's was read as a
// name of the type's size straight from the caller's buffer, past the bytes read.
TEST_F(ObjectFile, ASlotWithoutTerminatorLoadsIntoAWiderTypeWithinTheBuffers) {
  Bytes file = header_bytes(4, 2, 8, ONT_STRINGZ, 1);
  // Eight characters fill the 8-byte slot, so no zero ends the name within it.
  const Bytes s = slot_bytes(name_slot("ABCDEFGH", 8), Bytes{7, 0});
  file.insert(file.end(), s.begin(), s.end());
  write_all(root_.system_file("NOTERM.RPN"), file);
  const OBTHDL target = make(4, 4, 0xFFFF, 32, ONT_STRINGZ);
  OBTHDL t = target;
  // Buffers of exactly the file's sizes leave no slack, so reading 32 name bytes or 4 payload
  // bytes, as the target type would suggest, would leave the allocation.
  std::vector<BYTE> name(8), payload(2);  // exactly the file's sizes
  WORD c = 0xFFFF;
  object_type_retrieve(&t, "NOTERM.RPN", &c, name.data(), 8, payload.data(), 2);
  // Starting with all bits set shows that the upper two bytes were really zeroed: anything left
  // over would make the value differ from 7.
  DWORD got = 0xFFFFFFFF;
  EXPECT_NE(object_find2(target, "ABCDEFGH", &got), 0xFFFF);
  EXPECT_EQ(got, 7u);  // the two payload bytes, the rest zero
}

TEST_F(ObjectFile, TheNameTableStoreHasARegistryOfItsOwn) {
  OBTHDL h = 0xFFFF;
  ASSERT_TRUE(hobject_type_file_register(&h, "NAMES.RPN", 4, 2, 8));
  keep(&obj_store_names, h);
  EXPECT_EQ(h & OBJECT_TAG_MASK, OBJECT_TAG_NAMES);
  EXPECT_EQ(hobject_type_file_reference("NAMES.RPN"), h);
  // The same file name must be unknown to the general store; sharing one registry would return a
  // handle carrying the other store's tag.
  EXPECT_EQ(object_type_file_reference("NAMES.RPN"), 0xFFFF);
  const WORD v = 4;
  hobject_create2(h, "x", &v);
  OBJIDX c = 0xFFFF;
  EXPECT_TRUE(hobject_type_store(&h, "NAMES.RPN", &c));
  // The status-device store has no registry: nothing can be registered there.
  OBTHDL s = 0xFFFF;
  EXPECT_FALSE(sdv_object_type_file_register(&s, "SDV.RPN", 4, 2, 8));
  EXPECT_EQ(sdv_object_type_file_reference("SDV.RPN"), 0xFFFF);
}

}  // namespace

}  // namespace QMX_UNITY_ID
