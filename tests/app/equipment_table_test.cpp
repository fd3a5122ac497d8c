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

// Each row's example as the page prints it (`\0` for a NUL): the first DR or SD message
// of its set-up column; empty when the row is set up by no message.
std::string example_of(const std::string& page, WORD row) {
  const std::string head = "| " + std::to_string(row) + " | `";
  const size_t at = page.find(head, page.find("## The rows"));
  if (at == std::string::npos) return "";
  const std::string line = page.substr(at, page.find('\n', at) - at);
  // Backticks pair up from the model's opening one.
  for (size_t tick = head.size() - 1; tick != std::string::npos; tick = line.find('`', tick + 1)) {
    const size_t end = line.find('`', tick + 1);
    if (end == std::string::npos) break;
    const std::string text = line.substr(tick + 1, end - tick - 1);
    if (text.rfind("DR", 0) == 0 || text.rfind("SD", 0) == 0) return text;
    tick = end;
  }
  return "";
}

// The serial configuration console holds port 1 by default and refuses a device there:
// no example may use it, and every row but the console's own has an example.
TEST(EquipmentTable, NoExampleUsesThePortTheConsoleHolds) {
  const std::string page = equipment::page();
  for (const equipment::Note& note : equipment::notes()) {
    SCOPED_TRACE(note.name);
    const std::string example = example_of(page, note.row);
    if (std::string(note.name) == "QMXCONA") {
      EXPECT_TRUE(example.empty());
      continue;
    }
    // A row with no example to send names the case that sets it up.
    if (example.empty() && note.setup && std::string(note.setup).find("see `tests/e2e/") != std::string::npos) continue;
    ASSERT_GT(example.size(), 4u) << "row " << note.row << " has no example";
    EXPECT_NE('1', example[3]) << "row " << note.row << ": " << example;
  }
}

// A window's example names the device of its screen row's example, at another address.
TEST(EquipmentTable, EachWindowNamesItsScreensDeviceAtAnotherAddress) {
  const std::string page = equipment::page();
  int windows = 0;
  for (const equipment::Note& note : equipment::notes()) {
    const std::string marker = "| " + std::to_string(note.row) + " | `" + note.name + "` |";
    const size_t at = page.find(marker);
    ASSERT_NE(std::string::npos, at) << note.name;
    const std::string line = page.substr(at, page.find('\n', at) - at);
    const std::string via = "through its screen's connection (row ";
    const size_t v = line.find(via);
    if (v == std::string::npos) continue;
    ++windows;
    SCOPED_TRACE(note.name);
    const WORD screen = static_cast<WORD>(std::stoi(line.substr(v + via.size())));
    const std::string window = example_of(page, note.row), device = example_of(page, screen);
    if (window.empty()) continue;  // no example: the row names its own case
    ASSERT_FALSE(device.empty()) << "screen row " << screen;
    const size_t key_end = window.find("\\0"), device_key_end = device.find("\\0");
    EXPECT_NE(window.substr(0, key_end), device.substr(0, device_key_end)) << "window and screen share an address";
    EXPECT_NE(std::string::npos, window.find("MV1::")) << window;
    EXPECT_NE(std::string::npos, device.find("MV1\\0")) << device;
  }
  EXPECT_GE(windows, 5);
}

// Every row cites a case, and the page says what the console really does with the ETX.
TEST(EquipmentTable, EveryRowCitesACaseAndTheEtxIsTheSenders) {
  const std::string page = equipment::page();
  EXPECT_EQ(std::string::npos, page.find("none yet"));
  EXPECT_EQ(std::string::npos, page.find("adds the ETX"));
  EXPECT_NE(std::string::npos, page.find("a message without its ETX is ignored"));
  EXPECT_NE(std::string::npos, page.find("running.md#a-first-display-step-by-step"));
}

TEST(EquipmentTable, ThePageIsAsTheProgramWritesIt) {
  const std::string page = equipment::page();
  for (const equipment::Note& note : equipment::notes())
    EXPECT_NE(std::string::npos, page.find("| " + std::to_string(note.row) + " | `" + note.name + "` |")) << note.name;
  EXPECT_EQ(page, read_file(std::string(QMX_SOURCE_DIR) + "/docs/equipment.md"))
      << "docs/equipment.md differs from the driver table: ninja -C build/test equipment_doc writes it again";
}

}  // namespace QMX_UNITY_ID
