// Table CRC-16 of the controller boards.
#include "panel/zez_crc.h"

#include <mutex>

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
