// Two CRC-16 algorithms. CRC-16/ARC: the checksum of the record files, the state file, the object store
// files, the console protocol frames and several driver frames and files.
// Polynomial 0x8005 processed bit-reversed (0xA001), start value 0, reflected
// input and output, no final XOR; check value of "123456789" is 0xBB3D.
#pragma once

#include "qmx_types.h"

// Byte table of the algorithm: entry i is the remainder of byte i.
extern const WORD crc16_table[256];

// CRC of `length` bytes from start value 0. A length of 0 or less gives 0 and reads
// nothing. `line` is the caller's source line; it does not affect the result.
WORD _calculate_array_CRC(const BYTE* bpt, int length, int line);
// Continues `crc` over `length` more bytes (data kept in pieces). A negative length
// is a FATAL report with an empty comment; the call then returns `crc` unchanged.
WORD _calculate_array_CRC2(const BYTE* bpt, int length, WORD crc, int line);
// One step: the CRC after one more byte `chr`.
WORD calculate_CRC(BYTE chr, WORD crc);

// ---- Table CRC of the controller boards ----
//
// Table CRC-16 of the front-panel and changeover controller boards: boot-loader frames
// and firmware file headers, the networked GPI box frames and the console-backup check.
// Table: for each d, r = d << 8 shifted left eight times in 16 bits, XOR 0xC0C1 after
// each shift that moves out a set top bit. Step per byte b:
// r = (r >> 8) XOR crcTable[(b XOR r) & 0xFF]; no final XOR.
// From remainder 0: "abc" gives 0xFA9A, "123456789" gives 0x4B7A.
//
// The byte table; filled by crcInit (or by the first ZEZ_CalculateCRC), read-only after.
extern WORD crcTable[256];

// Builds crcTable once; later calls do nothing. Safe from any thread.
void crcInit();
// CRC of nBytes bytes of data continued from `remainder` (start with 0; pass a previous
// result to continue over data in pieces). nBytes <= 0 or null data returns `remainder`.
WORD ZEZ_CalculateCRC(const void* data, int nBytes, WORD remainder);

// ---- CRC-16 of polynomial 0x1021, most significant bit first ----
//
// The XMODEM/ZMODEM CRC from start value 0 (check value of "123456789": 0x31C3) and,
// from 0xFFFF, the CRC of frames that use that start value. Entry i is the remainder
// of byte i shifted into the top of a zero register. Run over data followed by its
// CRC (high byte first), the result is 0.
extern const WORD crctable[256];
// One step: the CRC after one more byte `chr`.
inline WORD crc1021_update(BYTE chr, WORD crc) {
  return static_cast<WORD>((crc << 8) ^ crctable[((crc >> 8) ^ chr) & 0xFF]);
}
