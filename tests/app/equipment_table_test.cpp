// The equipment page against the program: one note per driver-table row that has a
// driver and none for a row without, each note naming its row's model, each case it
// cites present in tests/e2e/, and docs/equipment.md as the program writes it today.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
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
    const std::string screen_name = "MV" + std::to_string(screen);
    EXPECT_NE(std::string::npos, window.find(screen_name + "::")) << window;
    EXPECT_NE(std::string::npos, device.find(screen_name + "\\0")) << device;
  }
  EXPECT_GE(windows, 5);
}

// The name an example gives its device (`\0` for a NUL, as the page prints it): a DR's
// name after its 26 fixed characters; an SD's name field after its type, base and size,
// without the IP address (and port) a network device's field starts with.
std::string example_device_name(const std::string& example) {
  const std::string nul = "\\0";
  if (example.rfind("DR", 0) == 0) return example.substr(28, example.find(nul) - 28);
  const size_t field = example.find(nul) + nul.size() + 5;
  std::string name = example.substr(field, example.find(nul, field) - field);
  const auto hex = [](const std::string& s) { return s.find_first_not_of("0123456789ABCDEF") == std::string::npos; };
  if (name.size() > 8 && hex(name.substr(0, 8))) {
    name.erase(0, 8);
    if (name.size() > 5 && name[0] == ':' && hex(name.substr(1, 4))) name.erase(0, 5);
  }
  return name;
}

// A unit takes each name once (a second display of a name is only warned about, a DR of a
// router's name changes that router), and the page says every example may be set up
// together: each example names a device of its own.
TEST(EquipmentTable, EveryExampleNamesADeviceOfItsOwn) {
  EXPECT_EQ(example_device_name("DR15000000000000000008010010R8\\0\\0"), "R8");
  EXPECT_EQ(example_device_name("SD1000011\\0W0010C0A80A1E:2648CAM121\\000"), "CAM121");
  EXPECT_EQ(example_device_name("SD1000011\\0C0010C0A80A1EMV101\\000"), "MV101");
  EXPECT_EQ(example_device_name("SD1000021\\0D0010MV101::1\\000"), "MV101::1");
  const std::string page = equipment::page();
  std::map<std::string, WORD> named;
  for (const equipment::Note& note : equipment::notes()) {
    const std::string example = example_of(page, note.row);
    if (example.empty()) continue;
    const std::string name = example_device_name(example);
    EXPECT_FALSE(name.empty()) << "row " << note.row << ": " << example;
    const auto [at, fresh] = named.emplace(name, note.row);
    EXPECT_TRUE(fresh) << "rows " << at->second << " and " << note.row << " both name " << name;
  }
  EXPECT_GT(named.size(), 100u);
  EXPECT_NE(std::string::npos, page.find("A name is unique in the unit"));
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
