// Record keys: one extractor per message type builds, from a record's content (the
// message without its mnemonic), the key that identifies the record within its type.
//
// A key is the record's key fields in order (a string field with its NUL, a fixed
// field as raw bytes), then the terminator 0x04, then the rest of the buffer zeroed.
// The result is the key's length with the terminator; 0 for the types that have no
// record file (rows 16 to 33), which write nothing. Keys compare byte by byte up to
// the terminator, so NUL bytes inside a key count.
//
// Every caller hands a key buffer of CFG_KEY_BUFFER_SIZE bytes and content inside a
// zeroed buffer, so that a string field always ends inside it. A key that does not
// fit the buffer is cut inside it and reported as "QMV message too long" (WARNING);
// msg_name_DR and msg_name_PRR refuse a buffer of 18 bytes or less (SOFTWARE report,
// result 0). `message_source` is not used (callers pass 0). No locks, no state.
#pragma once

#include "qmx_types.h"

constexpr WORD CFG_KEY_BUFFER_SIZE = 323;
constexpr char CFG_KEY_END = 0x04;

WORD msg_name_DR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DP(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_SN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RI_pri(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RI_sec(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RO_pri(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RCI(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RCO(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_AI(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DS(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_SD(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_SC(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_SA(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_VC(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_OC(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DI(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_CS(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_IP(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DG(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_NP(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_PI(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_VS(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_TA(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_PRR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_PRI(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_PRO(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_DT(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_LDN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_LSN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_GN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_WO(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_PD(char* name, WORD name_buffer_length, const char* message, WORD message_source);

// The types without a record file: no key, nothing written, 0.
WORD msg_name_DO(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_LR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QC(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QD(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QDN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QO(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QSN(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QT(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QV(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_RT(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_SR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_TR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_TS(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_XD(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_YS(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_YR(char* name, WORD name_buffer_length, const char* message, WORD message_source);
WORD msg_name_QY(char* name, WORD name_buffer_length, const char* message, WORD message_source);
