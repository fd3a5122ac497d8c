// The GCF loader's message check and the in-memory GCF file store: object types,
// files with their header and records, byte ranges, and path sets.
#include "net/gcfmem.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "net/gcfload.h"
#include "platform/report.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {


// The three loops cover 7 x 4 x 4 = 112 combinations of type, source and priority, ordinary values
// as well as the extremes 0 and 0xFFFF, and the check has to accept them all. Only the type is
// printed on a failure.
TEST(GcfLoad, EveryMessageMayAct) {
  const WORD types[] = {2, 3, 9, 45, 46, 0, 0xFFFF};
  const WORD sources[] = {0, 1, 7, 0xFFFF};
  const WORD priorities[] = {0, 128, 255, 0xFFFF};
  // The text holds embedded zeros, so its length is taken with sizeof: 10 bytes, counting both
  // written zeros and the literal's own terminator. A strlen would stop after SNVH.
  const char message[] = "SNVH\0IN1\0";
  for (WORD t : types)
    for (WORD s : sources)
      for (WORD p : priorities) EXPECT_TRUE(gcfload_message_check(t, message, sizeof message, s, p)) << t;
  // No message at all, a null pointer with length 0, is accepted as well.
  EXPECT_TRUE(gcfload_message_check(2, nullptr, 0, 0, 0));
  gcfload_init();
}

// Broken arguments are reported, never stop the test program.
class Gcf : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs the suite set-up again for each round of a repeated run; the flag keeps fmem_init
    // at one call per process.
    static std::once_flag once;
    std::call_once(once, [] { fmem_init(); });
  }
  // With error_fatal off, a reported error returns to the test. The minimum size goes back to 0
  // here because some tests raise it to 100 and later ones count on small contents.
  void SetUp() override {
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    gcf_set_min_gcf_size(0);
  }
  void TearDown() override {
    // Every file of every kind goes again.
    for (WORD k = 0; k < GCF_KINDS; k++) {
      WORD v = VOBJECT_NONE;
      // The numbers are collected before anything is deleted, since v marks the walk's place by an
      // object and deleting that object would take the place away.
      std::vector<WORD> numbers;
      for (WORD fp = fmem_find_first(k, &v); fp != GCF_FILE_NONE; fp = fmem_find_next(k, &v)) numbers.push_back(fp);
      for (WORD fp : numbers) fmem_delete_file1(k, fp);
    }
    // Restored last, so that errors reported by the deletes above do not stop the program either.
    error_fatal = saved_fatal_;
  }
  BOOL saved_fatal_ = TRUE;
};

TEST_F(Gcf, ObjectTypesKeepNamesSortedAndGrowByBlock) {
  struct Case {
    BOOL string;
    WORD name_size;
    std::vector<std::string> names;
  };
  // Both name lists come in the same shuffled order (4th, 1st, 5th, 3rd, 2nd of the alphabet), so
  // names have to be sorted in between older ones and the positions used below mean the same in
  // both rounds.
  const Case cases[] = {
      {TRUE, 8, {"delta", "alpha", "echo", "charlie", "bravo"}},
      {FALSE, 4, {"DDDD", "AAAA", "EEEE", "CCCC", "BBBB"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.string ? "text names" : "fixed-length names");
    // The first argument is the block size: room for 2 objects at once, then 4, then 6 when the
    // fifth name arrives.
    const WORD type = vobject_type_create(2, c.name_size, c.string);
    ASSERT_NE(type, VOBJECT_NONE);
    EXPECT_EQ(vobject_allocated(type), 2);
    std::vector<WORD> index;
    for (const std::string& n : c.names) index.push_back(vobject_create(type, n.c_str(), 16, 4));
    EXPECT_EQ(vobject_used(type), 5);
    EXPECT_EQ(vobject_allocated(type), 6) << "grown by the block size";
    // Sorting by name must not renumber objects: each name still leads to the index its creation
    // returned.
    for (size_t i = 0; i < c.names.size(); i++) EXPECT_EQ(vobject_find(type, c.names[i].c_str()), index[i]);
    EXPECT_EQ(vobject_find(type, c.string ? "foxtrot" : "FFFF"), VOBJECT_NONE);
    // An existing name gives its object back unchanged.
    EXPECT_EQ(vobject_create(type, c.names[2].c_str(), 99, 1), index[2]);
    // The size stays 16 from the first creation; the 99 passed with the repeated name has no
    // effect.
    EXPECT_EQ(vobject_content_size(type, index[2]), 16u);
    // Rename keeps the search working.
    const std::string renamed = c.string ? "zulu" : "ZZZZ";
    vobject_rename(type, index[0], renamed.c_str());
    EXPECT_EQ(vobject_find(type, renamed.c_str()), index[0]);
    EXPECT_EQ(vobject_find(type, c.names[0].c_str()), VOBJECT_NONE);
    for (size_t i = 1; i < c.names.size(); i++) EXPECT_EQ(vobject_find(type, c.names[i].c_str()), index[i]);
    char name[32];
    EXPECT_EQ(vobject_name_get(type, index[0], name, sizeof name), renamed.size());
    EXPECT_EQ(std::string(name), renamed);
    // The return value is the number of characters copied without the terminator: a 3-byte buffer
    // takes 2 characters and the zero, here "zu" or "ZZ".
    EXPECT_EQ(vobject_name_get(type, index[0], name, 3), 2);
    EXPECT_EQ(std::string(name), renamed.substr(0, 2));

    // Creation order: next1 wraps, next2 ends.
    WORD at = VOBJECT_NONE;
    // Starting from VOBJECT_NONE makes the walk begin at the oldest object.
    std::vector<WORD> order;
    while (vobject_next2(type, &at)) order.push_back(at);
    EXPECT_EQ(order, index);
    at = index.back();
    EXPECT_TRUE(vobject_next1(type, &at));
    EXPECT_EQ(at, index.front());
    // Set again because the wrapping step above moved it to the front.
    at = index.back();
    EXPECT_FALSE(vobject_next2(type, &at));

    // Deleting unlinks and frees the name.
    vobject_delete_by_index(type, index[1]);
    vobject_delete_by_name(type, c.names[3].c_str());
    EXPECT_EQ(vobject_used(type), 3);
    EXPECT_EQ(vobject_find(type, c.names[1].c_str()), VOBJECT_NONE);
    at = VOBJECT_NONE;
    order.clear();
    while (vobject_next2(type, &at)) order.push_back(at);
    // The second and fourth objects are gone; the other three keep their indexes and their order
    // of creation.
    EXPECT_EQ(order, (std::vector<WORD>{index[0], index[2], index[4]}));
    vobject_type_delete(type);
    EXPECT_EQ(vobject_used(type), 0);
  }
  // An emptied type is empty for both walks.
  const WORD empty = vobject_type_create(1, 8, TRUE);
  WORD at = VOBJECT_NONE;
  EXPECT_FALSE(vobject_next1(empty, &at));
  EXPECT_FALSE(vobject_next2(empty, &at));
  vobject_type_delete(empty);
}

TEST_F(Gcf, BrokenArgumentsAreReportedAndTouchNothing) {
  // Each call breaks one argument: a type number not in use, an index or file number out of reach,
  // a kind that does not exist, or a block size of 0. The output of all eight is captured
  // together, so the search for FATAL below looks at the whole.
  const std::string out = qmxtest::captured_stdout([] {
    EXPECT_EQ(vobject_create(0x7FFF, "x", 1, 1), VOBJECT_NONE);
    EXPECT_EQ(vobject_find(0x7FFF, "x"), VOBJECT_NONE);
    vobject_delete_by_index(file_vobject_type[GCF_RAW], 300);
    EXPECT_EQ(vobject_memory_pointer(5, 0, 0), nullptr);
    EXPECT_EQ(fmem_create_file(3, "f", 0, 1, 1), GCF_FILE_NONE);
    EXPECT_EQ(fmem_delete_file(7, "f", 0), GCF_FILE_NONE);
    char buffer[4] = "abc";
    fmem_record_read(GCF_RAW, 511, 0, buffer, sizeof buffer);
    EXPECT_EQ(vobject_type_create(0, 8, TRUE), VOBJECT_NONE);
  });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(Gcf, FileContentRecordsAndBlocks) {
  // Two records of 10 bytes need 20, less than this minimum, so the content is allocated with 100
  // bytes. The limits checked further down follow from that difference.
  gcf_set_min_gcf_size(100);
  GCF_FM_HEADER_TAG h{};
  h.vobject_type = GCF_RAW;
  std::strcpy(h.v_name, "cams");
  std::strcpy(h.magic, gcf_magic_name);
  h.section_no = 3;
  h.record_size = 10;
  h.record_count = 2;
  h.section_count = 7;
  const WORD fp = fmem_create_file1(&h);
  ASSERT_NE(fp, GCF_FILE_NONE);
  // vohdl has two meanings in turn: after creation it holds the file number, after
  // fmem_write_header the index of the object behind the file.
  EXPECT_EQ(h.vohdl, fp);
  // The store name is the file name, a colon and the section number in four digits.
  EXPECT_EQ(fmem_open(GCF_RAW, "cams:0003"), fp);
  const WORD index = gcf_fm_ctrl[GCF_RAW][fp].vohdl;
  EXPECT_EQ(vobject_content_size(file_vobject_type[GCF_RAW], index), 100u) << "the minimum size";
  fmem_write_header(fp, &h);
  EXPECT_EQ(h.vohdl, index);

  // The header's fields at their offsets in the image.
  const BYTE* image = vobject_memory_pointer(GCF_RAW, index, 0);
  ASSERT_NE(image, nullptr);
  // Segment 0 is the 448-byte header and segment 1 the content, which follows it directly in one
  // piece of memory.
  EXPECT_EQ(vobject_memory_pointer(GCF_RAW, index, 1), image + 448);
  // Puts a word together from single bytes, low byte first, so the layout is checked without going
  // through the structure. For a wider field it sees the low 16 bits.
  auto word_at = [&](size_t at) { return image[at] | image[at + 1] << 8; };
  EXPECT_EQ(word_at(0), GCF_RAW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 4)), "kmmagic");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image + 142)), "cams");
  EXPECT_EQ(word_at(346), 3);
  EXPECT_EQ(word_at(350), 7);
  EXPECT_EQ(word_at(352), 2);
  EXPECT_EQ(word_at(356), 10);
  EXPECT_EQ(word_at(444), index);
  EXPECT_EQ(offsetof(GCF_FM_HEADER_TAG, update_time), 272u);
  EXPECT_EQ(offsetof(GCF_FM_HEADER_TAG, field_size), 364u);

  // Records: a short write is padded with zeros; a record past the content is refused.
  fmem_record_write(GCF_RAW, fp, 0, "0123456789AB", 12);
  fmem_record_write(GCF_RAW, fp, 1, "xyz", 3);
  char rec[16];
  fmem_record_read(GCF_RAW, fp, 1, rec, sizeof rec);
  EXPECT_EQ(std::string(rec, 10), std::string("xyz") + std::string(7, '\0'));
  // Record 10 would start at 10 x 10 = 100, exactly the end of the content, which makes it the
  // first one refused. The limit is the content size, not the record count of 2.
  const std::string out = qmxtest::captured_stdout([&] { fmem_record_read(GCF_RAW, fp, 10, rec, sizeof rec); });
  EXPECT_NE(out.find("out of file boundary"), std::string::npos) << out;
  // A refused read still clears the whole buffer, so nothing of the earlier record remains in it.
  EXPECT_EQ(std::string(rec, sizeof rec), std::string(sizeof rec, '\0'));

  // A block read from 448 moves the 20 record bytes only.
  char block[64];
  // Block offsets count from the start of the header. The used part ends at 448 + 2 x 10 = 468, so
  // 20 of the 64 requested bytes are moved although the content has 100.
  EXPECT_EQ(fmem_block_read(GCF_RAW, fp, 448, sizeof block, block), 20u);
  EXPECT_EQ(std::string(block, 13), std::string("0123456789xyz"));
  EXPECT_EQ(fmem_block_read(GCF_RAW, fp, 0, 4, block), 4u);
  // From 466 only 2 bytes are left before 468. Q and R land at content bytes 18 and 19, the last
  // two of record 1.
  EXPECT_EQ(fmem_block_write(GCF_RAW, fp, 466, 8, "QRSTUVWX"), 2u);
  fmem_record_read(GCF_RAW, fp, 1, rec, sizeof rec);
  // The length is given because the string constructor would otherwise end at the first zero.
  EXPECT_EQ(std::string(rec, 10), std::string("xyz\0\0\0\0\0QR", 10));

  // Whole-file read and write of a raw file.
  GCF_FM_HEADER_TAG back{};
  fmem_write(fp, &h, "ABCDEFGHIJ", 10);
  fmem_read("cams", &back, rec, sizeof rec);  // section 0 only: not this file
  EXPECT_TRUE(fmem_read_header(GCF_RAW, "cams", 3, &back));
  EXPECT_EQ(back.record_count, 2u);
  EXPECT_TRUE(fmem_read_header1(GCF_RAW, fp, &back));
  EXPECT_FALSE(fmem_read_header1(GCF_RAW, static_cast<WORD>(fp + 1), &back));
}

// A record that starts inside the content but runs past its end is cut there, and a
// header claiming more records than the file holds moves no byte past the file.
TEST_F(Gcf, TransfersStayInsideTheFile) {
  gcf_set_min_gcf_size(100);
  const WORD fp = fmem_create_file(GCF_TEMP, "edge", 0, 30, 3);  // 90 bytes, content 100
  ASSERT_NE(fp, GCF_FILE_NONE);
  const std::string full(30, 'R');
  // Record 3 is one past the three declared, but starts at 90, inside the 100 bytes of content.
  // Ten bytes are stored, and the read below fills the other 20 with zeros.
  fmem_record_write(GCF_TEMP, fp, 3, full.data(), 30);
  char rec[30];
  fmem_record_read(GCF_TEMP, fp, 3, rec, sizeof rec);
  EXPECT_EQ(std::string(rec, 30), std::string(10, 'R') + std::string(20, '\0'));

  GCF_FM_HEADER_TAG h{};
  h.vobject_type = GCF_TEMP;
  h.record_size = 30;
  // The header now claims 30 x 1000 = 30000 bytes of records, and the 40000-byte buffer asks for
  // more still, so neither number may set the limit.
  h.record_count = 1000;
  fmem_write_header(fp, &h);
  std::vector<char> big(40000, 'B');
  // The real end is 448 + 100 = 548. A write from 0 gets all of that, header included, and a read
  // from 500 gets the remaining 48.
  EXPECT_EQ(fmem_block_write(GCF_TEMP, fp, 0, static_cast<DWORD>(big.size()), big.data()), 548u);
  EXPECT_EQ(fmem_block_read(GCF_TEMP, fp, 500, static_cast<DWORD>(big.size()), big.data()), 48u);
}

TEST_F(Gcf, InsertCopiesToAnotherKindAndSameNameKeepsOneNumber) {
  const WORD fp = fmem_create_file(GCF_RAW, "map", 0, 4, 3);
  // Number 0 is free only because TearDown deletes the files of every test before this one.
  ASSERT_EQ(fp, 0) << "file number 0 first";
  // The same store name again: the number already bound, no second object.
  EXPECT_EQ(fmem_create_file(GCF_RAW, "map", 0, 4, 3), fp);
  EXPECT_EQ(vobject_used(file_vobject_type[GCF_RAW]), 1);
  // Another section makes another store name, map:0001, and so a file of its own.
  const WORD other = fmem_create_file(GCF_RAW, "map", 1, 4, 3);
  EXPECT_EQ(other, 1);

  GCF_FM_HEADER_TAG h{};
  h.vobject_type = GCF_RAW;
  h.record_size = 4;
  h.record_count = 3;
  h.section_count = 5;
  fmem_write_header(fp, &h);
  fmem_record_write(GCF_RAW, fp, 2, "wxyz", 4);
  // A successful insert returns the section count from the header, 5 here; a refused one returns
  // 0.
  EXPECT_EQ(fmem_insert_file(GCF_RAW, GCF_FORMAT, "map", 0), 5);
  const WORD f2 = fmem_open(GCF_FORMAT, "map:0000");
  ASSERT_NE(f2, GCF_FILE_NONE);
  GCF_FM_HEADER_TAG copy{};
  ASSERT_TRUE(fmem_read_header1(GCF_FORMAT, f2, &copy));
  // The copied header names the target kind, not the one it came from.
  EXPECT_EQ(copy.vobject_type, GCF_FORMAT);
  char rec[4];
  fmem_record_read(GCF_FORMAT, f2, 2, rec, sizeof rec);
  EXPECT_EQ(std::string(rec, 4), "wxyz");
  // Inserting again is refused: the name exists in the target kind.
  const std::string out = qmxtest::captured_stdout([] { EXPECT_EQ(fmem_insert_file(GCF_RAW, GCF_FORMAT, "map", 0), 0); });
  EXPECT_NE(out.find("GCF: has same vobject name"), std::string::npos) << out;

  // Delete by name gives the number back; it is handed out again.
  EXPECT_EQ(fmem_delete_file(GCF_RAW, "map", 0), fp);
  EXPECT_EQ(fmem_open(GCF_RAW, "map:0000"), GCF_FILE_NONE);
  EXPECT_EQ(fmem_delete_file(GCF_RAW, "map", 0), GCF_FILE_NONE);
  // Number 0 is handed out again although 1 is still in use.
  EXPECT_EQ(fmem_create_file(GCF_RAW, "new", 0, 1, 1), fp);

  // Rename and the creation-order walk.
  fmem_rename(GCF_RAW, other, "renamed:0001");
  EXPECT_EQ(fmem_open(GCF_RAW, "renamed:0001"), other);
  WORD v = VOBJECT_NONE;
  std::vector<WORD> all;
  for (WORD f = fmem_find_first(GCF_RAW, &v); f != GCF_FILE_NONE; f = fmem_find_next(GCF_RAW, &v)) all.push_back(f);
  // The walk follows creation, not numbers: file 1 comes before file 0, whose number was reused
  // for a later file.
  EXPECT_EQ(all, (std::vector<WORD>{other, fp}));
}

TEST(GcfPathSets, TenPathsASet) {
  qmxtest::TempDir dir;
  const std::string root = dir.path();
  // The core is started and the sets are filled in a child process, so none of that state reaches
  // the other tests. The exit status tells which step failed: 3 for the start, 10 to 17 for the
  // checks in order.
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (!qmxtest::start_core_on_root(root)) _exit(3);
    fmpath_init();
    // The eleventh path, /cfg/path10, finds the set full and must not turn up in the walk below.
    for (int i = 0; i < 11; i++) fmpath_create(("/cfg/path" + std::to_string(i)).c_str(), 2);
    fmpath_create(std::string(200, 'p').c_str(), 5);
    char path[64];
    const WORD set = fmpath_find_first_path("pathset0002", path, sizeof path);
    if (set == 0xFFFF || std::string(path) != "/cfg/path0") _exit(10);
    WORD n = 1;
    std::vector<std::string> paths{path};
    // PATH_LIST_MAX with a path in the buffer marks the last path, which still has to be kept;
    // with an empty buffer it means there was nothing to read. Hence the test of path[0] here and
    // the break after the push.
    while ((n = fmpath_find_next_path(set, n, path, sizeof path)) != PATH_LIST_MAX || path[0]) {
      paths.push_back(path);
      if (n == PATH_LIST_MAX) break;
    }
    if (paths.size() != 10 || paths.back() != "/cfg/path9") _exit(11);
    if (fmpath_find_next_path(set, 10, path, sizeof path) != PATH_LIST_MAX || path[0]) _exit(12);
    // The buffer is larger than the 137 characters expected, so the cut from 200 comes from the
    // store and not from the reading.
    char long_path[200];
    if (fmpath_find_first_path("pathset0005", long_path, sizeof long_path) == 0xFFFF ||
        std::string(long_path) != std::string(137, 'p'))
      _exit(13);
    if (fmpath_find_first_path("pathset0009", path, sizeof path) != 0xFFFF || path[0]) _exit(14);
    // The sets by name: two, then none.
    char name[32];
    WORD index = 0;
    if (fmpath_find_first_set(name, sizeof name, &index) != 1 || std::string(name) != "pathset0002") _exit(15);
    // The walk goes from set 2 straight to set 5; unused numbers in between are not reported.
    if (fmpath_find_next_set(name, sizeof name, &index) == FMPATH_NO_SET || std::string(name) != "pathset0005")
      _exit(16);
    if (fmpath_find_next_set(name, sizeof name, &index) != FMPATH_NO_SET) _exit(17);
    _exit(0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
