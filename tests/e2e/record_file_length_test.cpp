// Record files whose length disagrees with their header, through the real program. The
// unit writes a file's records before the header that counts them, so a file holding
// fewer whole records than counted lost stored records (a copy that ended early, a
// full disk): it is kept as found and named before the load repairs it. A file with
// records beyond the counted ones is what a process ended mid-write leaves: it is
// repaired without a copy.
#include <dirent.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;

// Names in `folder` that begin with `prefix`.
std::vector<std::string> copies_in(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

// Three TSL 5.0 displays' records, as the console sends them without their mnemonic.
std::vector<std::string> three_displays() {
  std::vector<std::string> texts;
  for (int id = 1; id <= 3; id++) texts.push_back(e2e::sd_tsl5(id, static_cast<uint16_t>(9100 + id), "D" + std::to_string(id)).substr(2));
  return texts;
}

constexpr size_t kSdRecord = 20 + 55;

// SD.CFG cut in the middle of its third counted record (203 of its 241 bytes): the
// bytes as found are kept beside it under the damaged-copy name, one line names the
// file, what is wrong and the copy, and the file is repaired to its two whole records.
TEST(DamagedRecords, AFileCutInsideACountedRecordIsKeptAsFoundAndNamed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    const std::vector<std::string> texts = three_displays();
    std::string image = e2e::record_file_image("SD", texts);
    ASSERT_EQ(image.size(), 16 + 3 * kSdRecord);
    image.resize(16 + 2 * kSdRecord + 37);
    e2e::write_record_image(unit, "SD", image);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::vector<std::string> copies = copies_in(unit.config_dir(), "SD.CFG.damaged-");
    ASSERT_EQ(copies.size(), 1u) << unit.log_tail();
    const std::string copy = unit.config_dir() + "/" + copies[0];
    EXPECT_EQ(e2e::read_file(copy), image);
    const std::string log = unit.log();
    EXPECT_EQ(e2e::count_of(log, "record file SD.CFG damaged ("), 1u) << unit.log_tail();
    EXPECT_NE(log.find("record file SD.CFG damaged (it holds 2 whole records of the 3 its header counts): copy kept as " +
                       copy),
              std::string::npos)
        << unit.log_tail();
    // Repaired to what was left whole.
    const std::string now = e2e::read_file(unit.record_file("SD"));
    EXPECT_EQ(now.size(), 16 + 2 * kSdRecord);
    const e2e::RecordTexts left = e2e::record_texts(now, "SD");
    EXPECT_TRUE(left.ok);
    EXPECT_EQ(left.texts, std::vector<std::string>(texts.begin(), texts.begin() + 2));
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// SD.CFG whose header counts two records while a third whole one follows (a header
// not yet rewritten after its records): the load takes all three and counts them,
// and keeps no copy and names no damage.
TEST(DamagedRecords, AFileWithAnUncountedWholeRecordIsRepairedWithoutACopy) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    const std::vector<std::string> texts = three_displays();
    std::string image = e2e::record_file_image("SD", texts);
    // The header counts two used records, its CRC made anew.
    std::string header = image.substr(0, 10);
    e2e::put16(&header, 2);
    e2e::put16(&header, 0);
    e2e::put16(&header, e2e::crc16_arc(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    image.replace(0, 16, header);
    e2e::write_record_image(unit, "SD", image);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_TRUE(copies_in(unit.config_dir(), "SD.CFG.damaged-").empty()) << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_EQ(log.find("damaged"), std::string::npos) << unit.log_tail();
    const std::string now = e2e::read_file(unit.record_file("SD"));
    EXPECT_EQ(now.size(), 16 + 3 * kSdRecord);
    EXPECT_EQ(e2e::record_texts(now, "SD").texts, texts);
    EXPECT_EQ(now.substr(16), image.substr(16));
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
