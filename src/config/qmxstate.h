// The configuration state file "QMXSTATE.BIN": a 16-byte record of how the stored
// configuration last stood (deleted, in error, freshly initialised, written), kept
// across restarts, and the same word for the IP identity files.
//
// File (little-endian): filetag "QMXSTAT\0", crc (CRC-16/ARC over all 16 bytes with
// this field 0), version 1, cfgstate, ipidstate. It lies in the system folder.
//
// Locks: cs_cfgstate guards the current states and the record in memory; file I/O
// runs outside it on a copy. Updates come from the store's threads; save and
// retrieve run on the configuration-change buffer task.
#pragma once

#include "qmx_types.h"

enum CFGF_STATE : WORD {
  CFGF_UNKNOWN = 0,  // start-up value; also when no state file exists
  CFGF_DELETED = 1,  // record files deleted, or one could not be opened or made
  CFGF_ERROR = 2,    // a record file failed its checks and none is missing
  CFGF_INITD = 3,    // new, empty record files
  CFGF_WRITTEN = 4,  // record files present, sound and holding records
};

struct QMXSTATE {
  char filetag[8];
  WORD crc;
  WORD version;
  WORD cfgstate;
  WORD ipidstate;
};
static_assert(sizeof(QMXSTATE) == 16);

// Properties of _qmxstate_update.
constexpr WORD QMXSTATE_CFG = 0;
constexpr WORD QMXSTATE_IPID = 1;

extern QMXSTATE qmxstate;
extern WORD cfgsave_cfg_file_status;
extern WORD cfgsave_ipid_file_status;
extern const char qmxstate_file[];      // "QMXSTATE.BIN"
extern const char qmxstate_file_tag[];  // "QMXSTAT"

// Initialises cs_cfgstate (once) and sets both state words of the record to all ones,
// so that the first save always writes.
void qmxstate_init();
// Sets the current state of property 0 (configuration files) or 1 (IP identity
// files); any other property is a FATAL report. Traces with debug flag 62.
void _qmxstate_update(WORD property, WORD value, int line);
// Writes the file when a current state differs from the record; a file that cannot
// be created is skipped silently (the record already holds the new states).
void qmxstate_save();
// Reads the file and adopts its states when its CRC and tag are right: otherwise
// WARNING "QMX state file not found ", "QMX state file error (2)" (CRC, tested first)
// or "QMX state file error (1)" (tag). The record takes the bytes read either way.
void qmxstate_retrieve();
// Copies the record's state words (either pointer may be null).
void qmxstate_read(WORD* cfgstate, WORD* ipidstate);
// Display name of a state; "?" above 4.
const char* qmxstate_name(WORD state);

#define qmxstate_update(property, value) _qmxstate_update((property), (value), __LINE__)
