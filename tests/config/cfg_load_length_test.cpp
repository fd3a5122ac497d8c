// Loading a record file whose length disagrees with its header's counts. The store
// writes a file's records before the header that counts them, so a process ended at
// any point leaves at least the counted records, perhaps with uncounted whole or
// partial records after them: such a file is repaired quietly. A file holding fewer
// whole records than its header counts lost records that were stored (a copy that
// ended early, a full disk, a cut transfer): it is kept as found and named before the
// repair cuts it to what is left.
#include <string>
#include <vector>

#include "config/cfg_damaged.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class CfgLoadLengthTest : public StoreTest {
 protected:
  static void store(const std::string& text) {
    cfg_store(DR, text.data(), static_cast<WORD>(text.size()), CFG_SRC_CONSOLE);
  }
};

// How a case changes a sound file of three used records and one free one (DR grows by
// two records, so four slots are counted).
enum class Shape { CutInsideUsed, CutAtUsedBoundary, CutInsideFree, PartialBeyond, WholeBeyond, WholeAndPartialBeyond };

struct LengthCase {
  const char* name;
  Shape shape;
  bool kept;          // a copy of the file as found is made and named
  size_t whole;       // whole records in the file as found
  uint16_t used;      // header counts after the load
  uint16_t unused;
  size_t replayed;    // records handed to the handler
};

const LengthCase kLengthCases[] = {
    {"CutInsideAUsedRecord", Shape::CutInsideUsed, true, 2, 2, 0, 2},
    {"CutAtAUsedRecordsStart", Shape::CutAtUsedBoundary, true, 2, 2, 0, 2},
    {"CutInsideTheFreeRecord", Shape::CutInsideFree, true, 3, 3, 0, 3},
    {"PartialRecordBeyondTheCounted", Shape::PartialBeyond, false, 4, 3, 1, 3},
    {"UncountedWholeRecordAppended", Shape::WholeBeyond, false, 5, 3, 2, 3},
    {"UncountedWholeAndPartialAppended", Shape::WholeAndPartialBeyond, false, 5, 3, 2, 3},
};

class CfgLoadLengthCases : public CfgLoadLengthTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(CfgLoadLengthCases, FewerWholeRecordsThanCountedAreKeptBeforeTheRepair) {
  const LengthCase& c = GetParam();
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 3; i++) store(dr_text("R" + std::to_string(i)));
  drain();
  cfg_files_close();
  const FileImage sound = dr_image();
  ASSERT_EQ(sound.used, 3);
  ASSERT_EQ(sound.unused, 1);
  ASSERT_EQ(sound.recs.size(), 4u);
  ASSERT_EQ(sound.recs[3].used, 0);
  const size_t rec = 20 + message_type[DR].message_length;
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  ASSERT_EQ(bytes.size(), 16 + 4 * rec);
  // A whole free record as growth appends it: the file's own free one.
  const std::string free_record = bytes.substr(16 + 3 * rec, rec);
  switch (c.shape) {
    case Shape::CutInsideUsed: bytes.resize(16 + 2 * rec + rec / 2); break;
    case Shape::CutAtUsedBoundary: bytes.resize(16 + 2 * rec); break;
    case Shape::CutInsideFree: bytes.resize(16 + 3 * rec + 7); break;
    case Shape::PartialBeyond: bytes += free_record.substr(0, rec / 3); break;
    case Shape::WholeBeyond: bytes += free_record; break;
    case Shape::WholeAndPartialBeyond: bytes += free_record + free_record.substr(0, 5); break;
  }
  ASSERT_EQ((bytes.size() - 16) / rec, c.whole);
  write_bytes(cfg_path("DR.CFG"), bytes);
  handler_calls().clear();

  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });

  const std::vector<std::string> copies = cfg_damaged_copies("DR.CFG");
  if (c.kept) {
    ASSERT_EQ(copies.size(), 1u) << out;
    EXPECT_EQ(read_bytes(copies[0]), bytes);
    const std::string line = "record file DR.CFG damaged (it holds " + std::to_string(c.whole) +
                             " whole records of the 4 its header counts): copy kept as " + copies[0];
    EXPECT_EQ(count_of(out, line), 1u) << out;
  } else {
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  }
  EXPECT_EQ(count_of(out, "record file DR.CFG damaged ("), c.kept ? 1u : 0u) << out;
  // Repaired either way: what is left whole is loaded and counted.
  size_t replayed = 0;
  for (const HandlerCall& h : handler_calls()) replayed += h.row == DR;
  EXPECT_EQ(replayed, c.replayed);
  const FileImage img = dr_image();
  EXPECT_TRUE(img.crc_ok);
  EXPECT_EQ(img.used, c.used);
  EXPECT_EQ(img.unused, c.unused);
  EXPECT_EQ(img.length, 16 + (c.used + c.unused) * rec);
}

INSTANTIATE_TEST_SUITE_P(Shapes, CfgLoadLengthCases, ::testing::ValuesIn(kLengthCases),
                         [](const ::testing::TestParamInfo<LengthCase>& i) { return std::string(i.param.name); });

// A second load of the repaired file finds it sound: the copy is made once, for the
// file as it was found.
TEST_F(CfgLoadLengthTest, TheRepairedFileLoadsWithoutAnotherCopy) {
  cfg_file_fast_save = FALSE;
  for (int i = 0; i < 3; i++) store(dr_text("S" + std::to_string(i)));
  drain();
  cfg_files_close();
  const size_t rec = 20 + message_type[DR].message_length;
  std::string bytes = read_bytes(cfg_path("DR.CFG"));
  bytes.resize(16 + rec + 11);
  write_bytes(cfg_path("DR.CFG"), bytes);
  ASSERT_TRUE(cfg_setup());
  ASSERT_EQ(cfg_damaged_copies("DR.CFG").size(), 1u);
  const std::string out = captured([] { ASSERT_TRUE(cfg_setup()); });
  EXPECT_EQ(cfg_damaged_copies("DR.CFG").size(), 1u);
  EXPECT_EQ(out.find("damaged"), std::string::npos) << out;
  EXPECT_EQ(dr_image().used, 1);
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
