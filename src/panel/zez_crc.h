// Table CRC-16 of the front-panel and changeover controller boards: boot-loader frames
// and firmware file headers, the networked GPI box frames and the console-backup check.
// Table: for each d, r = d << 8 shifted left eight times in 16 bits, XOR 0xC0C1 after
// each shift that moves out a set top bit. Step per byte b:
// r = (r >> 8) XOR crcTable[(b XOR r) & 0xFF]; no final XOR.
// From remainder 0: "abc" gives 0xFA9A, "123456789" gives 0x4B7A.
#pragma once

#include "qmx_types.h"

// The byte table; filled by crcInit (or by the first ZEZ_CalculateCRC), read-only after.
extern WORD crcTable[256];

// Builds crcTable once; later calls do nothing. Safe from any thread.
void crcInit();
// CRC of nBytes bytes of data continued from `remainder` (start with 0; pass a previous
// result to continue over data in pieces). nBytes <= 0 or null data returns `remainder`.
WORD ZEZ_CalculateCRC(const void* data, int nBytes, WORD remainder);
