// Record files as the unit stores its configuration, written and read from their
// documented layout (not through the program's code): the scenarios that give a unit a
// stored configuration before its start, and those that check what it stored.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"

namespace e2e {

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
inline uint16_t crc16_arc(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

inline void put16(std::string* out, unsigned value) {
  out->push_back(static_cast<char>(value & 0xFF));
  out->push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Text bytes per record slot of a type (its message length).
inline size_t record_text_size(const std::string& mnemonic) {
  if (mnemonic == "DR") return 60;
  if (mnemonic == "SD") return 55;
  return 320;  // SC, OC, TA, DS, VC, VS, CS
}

// A version-3 record file of `mnemonic` holding `texts` (each a message without its
// mnemonic and ETX), all in use: the 16-byte header ("KM" and the mnemonic, version,
// used, unused, header CRC), then per record 8 zero bytes of key information, used 1,
// next and previous none, the text length, the CRC of the NUL-padded text area and the
// CRC of those five words, then the text area.
inline std::string record_file_image(const std::string& mnemonic, const std::vector<std::string>& texts) {
  const size_t area = record_text_size(mnemonic);
  std::string out = "KM" + mnemonic;
  out.resize(8, '\0');
  put16(&out, 3);
  put16(&out, static_cast<unsigned>(texts.size()));
  put16(&out, 0);
  put16(&out, crc16_arc(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  for (const std::string& text : texts) {
    std::string padded = text;
    padded.resize(area, '\0');
    std::string words;
    put16(&words, 1);
    put16(&words, 0xFFFF);
    put16(&words, 0xFFFF);
    put16(&words, static_cast<unsigned>(text.size()));
    put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(padded.data()), padded.size()));
    put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(words.data()), words.size()));
    out += std::string(8, '\0') + words + padded;
  }
  return out;
}

// The identity file "QMX.ID" of interface `id` (one "ID<n>" record, `id` a faux-hex
// digit), as the unit writes it: header ("KMAI", version 1, one record, its CRC), then
// the record's used, next, previous, length, text CRC and record CRC words and its three
// characters. Written before the first start, it gives the unit that interface.
inline void write_identity(const Unit& unit, char id) {
  std::string out = "KMAI";
  out.resize(8, '\0');
  put16(&out, 1);
  put16(&out, 1);
  put16(&out, 0);
  put16(&out, crc16_arc(reinterpret_cast<const uint8_t*>(out.data()), out.size()));
  const std::string text = std::string("ID") + id;
  std::string words;
  put16(&words, 1);
  put16(&words, 0xFFFF);
  put16(&words, 0xFFFF);
  put16(&words, static_cast<unsigned>(text.size()));
  put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  put16(&words, crc16_arc(reinterpret_cast<const uint8_t*>(words.data()), words.size()));
  std::ofstream(unit.root() + "/root/QMXSYS/QMX.ID", std::ios::binary) << out << words << text;
}

// Writes `image` as the unit's record file of `mnemonic`.
inline void write_record_image(const Unit& unit, const std::string& mnemonic, const std::string& image) {
  std::ofstream(unit.record_file(mnemonic), std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
}

// Writes the record file of `mnemonic` into the unit's configuration folder, holding
// `messages` as the console sends them (mnemonic first, no ETX): a record's text is
// its message without the mnemonic.
inline void write_record_file(const Unit& unit, const std::string& mnemonic, const std::vector<std::string>& messages) {
  std::vector<std::string> texts;
  for (const std::string& message : messages) texts.push_back(message.substr(mnemonic.size()));
  write_record_image(unit, mnemonic, record_file_image(mnemonic, texts));
}

// The texts (exactly their stated length) of the records in use in a version-3 record
// file image; `ok` FALSE when the image is not such a file of `mnemonic`.
struct RecordTexts {
  bool ok = false;
  std::vector<std::string> texts;
  bool holds(const std::string& needle) const {
    for (const std::string& t : texts)
      if (t.find(needle) != std::string::npos) return true;
    return false;
  }
};

inline RecordTexts record_texts(const std::string& image, const std::string& mnemonic) {
  RecordTexts r;
  const auto word = [&](size_t at) {
    return static_cast<unsigned>(static_cast<uint8_t>(image[at]) | (static_cast<uint8_t>(image[at + 1]) << 8));
  };
  std::string name = "KM" + mnemonic;
  name.resize(8, '\0');
  if (image.size() < 16 || image.compare(0, 8, name) != 0 || word(8) != 3) return r;
  const size_t area = record_text_size(mnemonic);
  const size_t slot = 20 + area;
  const size_t slots = static_cast<size_t>(static_cast<int16_t>(word(10))) + static_cast<size_t>(static_cast<int16_t>(word(12)));
  if (image.size() < 16 + slots * slot) return r;
  for (size_t i = 0; i < slots; ++i) {
    const size_t at = 16 + i * slot;
    if (word(at + 8) != 1) continue;
    const size_t length = word(at + 14);
    if (length > area) return r;
    r.texts.push_back(image.substr(at + 20, length));
  }
  r.ok = true;
  return r;
}

// The records in use of the unit's record file of `mnemonic`, as it is now.
inline RecordTexts unit_records(const Unit& unit, const std::string& mnemonic) {
  return record_texts(read_file(unit.record_file(mnemonic)), mnemonic);
}

}  // namespace e2e
