// The equipment page against the program: one note per driver-table row that has a
// driver and none for a row without, each note naming its row's model, each case it
// cites present in tests/e2e/, and docs/equipment.md as the program writes it today.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "comm/comm_model.h"
#include "comm_models.h"
#include "equipment_table.h"

namespace QMX_UNITY_ID {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return in ? text.str() : std::string();
}

TEST(EquipmentTable, EveryRowWithADriverHasOneNoteAndEveryNoteNamesSuchARow) {
  std::set<WORD> noted;
  for (const equipment::Note& note : equipment::notes()) {
    SCOPED_TRACE(note.name);
    ASSERT_LT(note.row, NUM_DEVICE_MODEL);
    EXPECT_TRUE(noted.insert(note.row).second) << "row " << note.row << " noted twice";
    EXPECT_STREQ(comm_models_table[note.row].name, note.name) << "row " << note.row;
    EXPECT_TRUE(equipment::has_driver(note.row)) << "row " << note.row << " has no driver";
    EXPECT_TRUE(note.kind && note.kind[0]);
  }
  for (WORD row = 0; row < NUM_DEVICE_MODEL; ++row)
    if (equipment::has_driver(row)) EXPECT_TRUE(noted.count(row)) << "row " << row << " (" << comm_models_table[row].name << ") has a driver and no note";
}

// The test's own fixture: a row without a driver is not taken for one.
TEST(EquipmentTable, RowsWithTheNullSetupHaveNoDriver) {
  for (WORD row : {WORD{0}, WORD{12}, WORD{73}, WORD{90}, WORD{96}, WORD{136}}) {
    EXPECT_EQ(null_setup, comm_models_table[row].setup) << row;
    EXPECT_FALSE(equipment::has_driver(row)) << row;
  }
  EXPECT_FALSE(equipment::has_driver(NUM_DEVICE_MODEL));
}

TEST(EquipmentTable, EveryCitedCaseIsInItsFile) {
  for (const equipment::Note& note : equipment::notes()) {
    if (!note.e2e_file) continue;
    SCOPED_TRACE(note.name);
    const std::string text = read_file(std::string(QMX_SOURCE_DIR) + "/tests/e2e/" + note.e2e_file);
    ASSERT_FALSE(text.empty()) << note.e2e_file;
    EXPECT_NE(std::string::npos, text.find(std::string("(") + note.e2e_case + ")")) << note.e2e_case;
  }
}

TEST(EquipmentTable, ThePageIsAsTheProgramWritesIt) {
  const std::string page = equipment::page();
  for (const equipment::Note& note : equipment::notes())
    EXPECT_NE(std::string::npos, page.find("| " + std::to_string(note.row) + " | `" + note.name + "` |")) << note.name;
  EXPECT_EQ(page, read_file(std::string(QMX_SOURCE_DIR) + "/docs/equipment.md"))
      << "docs/equipment.md differs from the driver table: ninja -C build/test equipment_doc writes it again";
}

}  // namespace QMX_UNITY_ID
