// CRC-16/ARC: the checksum of the record files, the state file, the object store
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
