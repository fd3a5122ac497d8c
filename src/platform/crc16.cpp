// CRC-16/ARC, table driven.
#include "platform/crc16.h"

#include <mutex>

#include "platform/report.h"

// clang-format off
const WORD crc16_table[256] = {
    0x0000, 0xC0C1, 0xC181, 0x0140, 0xC301, 0x03C0, 0x0280, 0xC241,
    0xC601, 0x06C0, 0x0780, 0xC741, 0x0500, 0xC5C1, 0xC481, 0x0440,
    0xCC01, 0x0CC0, 0x0D80, 0xCD41, 0x0F00, 0xCFC1, 0xCE81, 0x0E40,
    0x0A00, 0xCAC1, 0xCB81, 0x0B40, 0xC901, 0x09C0, 0x0880, 0xC841,
    0xD801, 0x18C0, 0x1980, 0xD941, 0x1B00, 0xDBC1, 0xDA81, 0x1A40,
    0x1E00, 0xDEC1, 0xDF81, 0x1F40, 0xDD01, 0x1DC0, 0x1C80, 0xDC41,
    0x1400, 0xD4C1, 0xD581, 0x1540, 0xD701, 0x17C0, 0x1680, 0xD641,
    0xD201, 0x12C0, 0x1380, 0xD341, 0x1100, 0xD1C1, 0xD081, 0x1040,
    0xF001, 0x30C0, 0x3180, 0xF141, 0x3300, 0xF3C1, 0xF281, 0x3240,
    0x3600, 0xF6C1, 0xF781, 0x3740, 0xF501, 0x35C0, 0x3480, 0xF441,
    0x3C00, 0xFCC1, 0xFD81, 0x3D40, 0xFF01, 0x3FC0, 0x3E80, 0xFE41,
    0xFA01, 0x3AC0, 0x3B80, 0xFB41, 0x3900, 0xF9C1, 0xF881, 0x3840,
    0x2800, 0xE8C1, 0xE981, 0x2940, 0xEB01, 0x2BC0, 0x2A80, 0xEA41,
    0xEE01, 0x2EC0, 0x2F80, 0xEF41, 0x2D00, 0xEDC1, 0xEC81, 0x2C40,
    0xE401, 0x24C0, 0x2580, 0xE541, 0x2700, 0xE7C1, 0xE681, 0x2640,
    0x2200, 0xE2C1, 0xE381, 0x2340, 0xE101, 0x21C0, 0x2080, 0xE041,
    0xA001, 0x60C0, 0x6180, 0xA141, 0x6300, 0xA3C1, 0xA281, 0x6240,
    0x6600, 0xA6C1, 0xA781, 0x6740, 0xA501, 0x65C0, 0x6480, 0xA441,
    0x6C00, 0xACC1, 0xAD81, 0x6D40, 0xAF01, 0x6FC0, 0x6E80, 0xAE41,
    0xAA01, 0x6AC0, 0x6B80, 0xAB41, 0x6900, 0xA9C1, 0xA881, 0x6840,
    0x7800, 0xB8C1, 0xB981, 0x7940, 0xBB01, 0x7BC0, 0x7A80, 0xBA41,
    0xBE01, 0x7EC0, 0x7F80, 0xBF41, 0x7D00, 0xBDC1, 0xBC81, 0x7C40,
    0xB401, 0x74C0, 0x7580, 0xB541, 0x7700, 0xB7C1, 0xB681, 0x7640,
    0x7200, 0xB2C1, 0xB381, 0x7340, 0xB101, 0x71C0, 0x7080, 0xB041,
    0x5000, 0x90C1, 0x9181, 0x5140, 0x9301, 0x53C0, 0x5280, 0x9241,
    0x9601, 0x56C0, 0x5780, 0x9741, 0x5500, 0x95C1, 0x9481, 0x5440,
    0x9C01, 0x5CC0, 0x5D80, 0x9D41, 0x5F00, 0x9FC1, 0x9E81, 0x5E40,
    0x5A00, 0x9AC1, 0x9B81, 0x5B40, 0x9901, 0x59C0, 0x5880, 0x9841,
    0x8801, 0x48C0, 0x4980, 0x8941, 0x4B00, 0x8BC1, 0x8A81, 0x4A40,
    0x4E00, 0x8EC1, 0x8F81, 0x4F40, 0x8D01, 0x4DC0, 0x4C80, 0x8C41,
    0x4400, 0x84C1, 0x8581, 0x4540, 0x8701, 0x47C0, 0x4680, 0x8641,
    0x8201, 0x42C0, 0x4380, 0x8341, 0x4100, 0x81C1, 0x8081, 0x4040,
};
// clang-format on

namespace {

WORD crc_run(const BYTE* bpt, int length, WORD crc) {
  if (!bpt) return crc;
  for (int i = 0; i < length; ++i) crc = calculate_CRC(bpt[i], crc);
  return crc;
}

}  // namespace

WORD calculate_CRC(BYTE chr, WORD crc) { return static_cast<WORD>((crc >> 8) ^ crc16_table[(crc ^ chr) & 0xFF]); }

WORD _calculate_array_CRC(const BYTE* bpt, int length, int /*line*/) {
  // A negative length covers no bytes: the loop in crc_run never starts.
  return crc_run(bpt, length, 0);
}

WORD _calculate_array_CRC2(const BYTE* bpt, int length, WORD crc, int /*line*/) {
  if (length < 0) {
    _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
    return crc;
  }
  return crc_run(bpt, length, crc);
}

// ---- Table CRC of the controller boards ----

WORD crcTable[256];

namespace {

std::once_flag g_table_once;

void build_table() {
  for (unsigned d = 0; d < 256; ++d) {
    WORD r = static_cast<WORD>(d << 8);
    for (int bit = 0; bit < 8; ++bit) {
      r = (r & 0x8000) ? static_cast<WORD>((r << 1) ^ 0xC0C1) : static_cast<WORD>(r << 1);
    }
    crcTable[d] = r;
  }
}

}  // namespace

void crcInit() { std::call_once(g_table_once, build_table); }

WORD ZEZ_CalculateCRC(const void* data, int nBytes, WORD remainder) {
  // Built on first use as well, so a CRC taken before start-up ran crcInit is still right.
  crcInit();
  if (!data) return remainder;
  const auto* p = static_cast<const BYTE*>(data);
  for (int i = 0; i < nBytes; ++i) {
    remainder = static_cast<WORD>((remainder >> 8) ^ crcTable[(p[i] ^ remainder) & 0xFF]);
  }
  return remainder;
}

// ---- CRC-16 of polynomial 0x1021 ----

namespace {

struct Crc1021Table {
  WORD v[256];
};

constexpr Crc1021Table make_crc1021_table() {
  Crc1021Table t{};
  for (unsigned d = 0; d < 256; ++d) {
    unsigned r = d << 8;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x8000) ? ((r << 1) ^ 0x1021) : (r << 1);
    t.v[d] = static_cast<WORD>(r & 0xFFFF);
  }
  return t;
}

constexpr Crc1021Table kCrc1021 = make_crc1021_table();
static_assert(kCrc1021.v[1] == 0x1021 && kCrc1021.v[255] == 0x1EF0);

}  // namespace

// Filled at compile time, so it is right before any start-up step has run.
const WORD crctable[256] = {
#define QMX_CRC_ROW(i)                                                                                        \
  kCrc1021.v[i], kCrc1021.v[i + 1], kCrc1021.v[i + 2], kCrc1021.v[i + 3], kCrc1021.v[i + 4], kCrc1021.v[i + 5], \
      kCrc1021.v[i + 6], kCrc1021.v[i + 7]
    QMX_CRC_ROW(0),   QMX_CRC_ROW(8),   QMX_CRC_ROW(16),  QMX_CRC_ROW(24),  QMX_CRC_ROW(32),  QMX_CRC_ROW(40),
    QMX_CRC_ROW(48),  QMX_CRC_ROW(56),  QMX_CRC_ROW(64),  QMX_CRC_ROW(72),  QMX_CRC_ROW(80),  QMX_CRC_ROW(88),
    QMX_CRC_ROW(96),  QMX_CRC_ROW(104), QMX_CRC_ROW(112), QMX_CRC_ROW(120), QMX_CRC_ROW(128), QMX_CRC_ROW(136),
    QMX_CRC_ROW(144), QMX_CRC_ROW(152), QMX_CRC_ROW(160), QMX_CRC_ROW(168), QMX_CRC_ROW(176), QMX_CRC_ROW(184),
    QMX_CRC_ROW(192), QMX_CRC_ROW(200), QMX_CRC_ROW(208), QMX_CRC_ROW(216), QMX_CRC_ROW(224), QMX_CRC_ROW(232),
    QMX_CRC_ROW(240), QMX_CRC_ROW(248),
#undef QMX_CRC_ROW
};
