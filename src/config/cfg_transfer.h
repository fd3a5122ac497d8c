// The record-file transfer between paired units: the reader behind the copy of the
// stored configuration to a partner. Each call walks the record files of the
// transferable types in load order from a cursor the caller keeps, and returns at
// most one stored record as a message (mnemonic + record text, no terminator).
//
// Locks: a call holds cfg_rws for its whole file work, so stores and deletes wait for
// it; the store's held file of the type is closed first (counts written). The lock is
// released and the file closed on every way out.
#pragma once

#include "qmx_types.h"

// Given by the caller: fnc is called once for every unused record slot passed over
// (the unit network keeps the partner link alive from it).
struct tag_cfg_hook {
  void (*fnc)(tag_cfg_hook* hook);
  LONG gtick;
  LONG elapsed;
  WORD qmxnode;
};
typedef tag_cfg_hook CFGTFR_HOOK;

// Cursor type of a new transfer.
constexpr WORD CFG_TRANSFER_START = 0xFFFF;

// buffer: where the message goes; *buffer_length: capacity on entry, message length
// on return (0: no message this time). *mt, *rno: the cursor (type row, record slot).
// TRUE while more may follow; FALSE when the walk has passed the last type (the call
// may still carry the last record) or a record file failed its checks. A type whose
// file cannot be opened is passed over with a WARNING, and a record that cannot be
// read likewise, so that a transfer always ends.
BOOL cfg_file_transfer(char* buffer, WORD* buffer_length, WORD* mt, WORD* rno, CFGTFR_HOOK* hook);
