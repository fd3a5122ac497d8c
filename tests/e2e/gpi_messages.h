// GPI port configuration as a user sends it: the DG (base addresses), DT (device
// types) and GN (input names) messages of the console, and the records the unit keeps
// of them in DG.CFG, DT.CFG and GN.CFG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"

namespace e2e {

// "DG"/"DT": interface character, then 5-character entries (port digit, four hex
// digits) and the list's NUL.
inline std::string gpi_list(const std::string& mnemonic, char interface_char, const std::vector<std::string>& entries) {
  std::string m = mnemonic + std::string(1, interface_char);
  for (const std::string& e : entries) m += e;
  return m + std::string(1, '\0');
}
inline std::string dg(const std::vector<std::string>& entries) { return gpi_list("DG", '1', entries); }
inline std::string dt(const std::vector<std::string>& entries) { return gpi_list("DT", '1', entries); }
// "GN": interface character, port digit, the input's address, NUL, its name, NUL.
inline std::string gn(char port_digit, const std::string& address, const std::string& name) {
  return "GN1" + std::string(1, port_digit) + address + std::string(1, '\0') + name + std::string(1, '\0');
}

// The texts of the records in use of a version-3 record file whose record areas are
// `area` bytes (the type's message length): after the 16-byte header, per slot 8 bytes
// of key information, the used word, next, previous, the text length and two CRCs,
// then the area. Empty when the file is not (yet) such a file.
inline std::vector<std::string> gpi_records(const std::string& image, const std::string& mnemonic, size_t area) {
  std::vector<std::string> texts;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(image[at]) | (static_cast<uint8_t>(image[at + 1]) << 8));
  };
  std::string name = "KM" + mnemonic;
  name.resize(8, '\0');
  if (image.size() < 16 || image.compare(0, 8, name) != 0 || word(8) != 3) return texts;
  const size_t slot = 20 + area;
  const size_t slots = static_cast<size_t>(static_cast<int16_t>(word(10))) +
                       static_cast<size_t>(static_cast<int16_t>(word(12)));
  if (image.size() < 16 + slots * slot) return texts;
  for (size_t i = 0; i < slots; ++i) {
    const size_t at = 16 + i * slot;
    if (word(at + 8) != 1) continue;
    const size_t length = word(at + 14);
    if (length > area) return {};
    texts.push_back(image.substr(at + 20, length));
  }
  return texts;
}

// Message lengths (record areas) of the three types.
inline size_t gpi_record_area(const std::string& mnemonic) {
  if (mnemonic == "DG") return 70;
  if (mnemonic == "DT") return 64;
  return 59;  // GN
}

inline std::vector<std::string> gpi_unit_records(const Unit& unit, const std::string& mnemonic) {
  return gpi_records(read_file(unit.record_file(mnemonic)), mnemonic, gpi_record_area(mnemonic));
}

}  // namespace e2e
