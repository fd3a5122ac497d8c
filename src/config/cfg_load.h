// Loading the stored configuration: the start-up load that checks, repairs and
// replays every record file, the replay of a web configuration set, and the
// random-access readers of single records used by the web console and the External
// Interface Port.
//
// Load order: two chains through message_type[].next, started by first_message_type
// ({8, 13}); chain 0 visits every stored type (AI, DI, VC, DP ... PD), chain 1 VC and
// DP once more.
//
// Locks: cfg_setup runs on the buffer task before any other user of the record files
// (they wait for the configuration-done event) and takes only cfg_hash_rws around
// each record's key work. The readers hold cfg_rws for their whole work.
#pragma once

#include "memory/nametbl.h"
#include "qmx_types.h"

// TRUE from the start of cfg_setup until its end.
extern BOOL cfg_file_startup;

// The start-up load (on the buffer task): pass 1 checks versions and remakes files
// whose header cannot be read; pass 2 deletes files of another version ("\nOld
// version file %s deleted: Please reload configuration ") and unusable files, and
// repairs files whose header is sound but whose length holds other than the counted
// records; pass 3 makes the key tables; pass 4 replays every file. FALSE when a key
// table cannot be made.
BOOL cfg_setup();
// Replays every root file again (load thread only; FATAL report otherwise): keys
// entered again and each sound used record executed with source 1. Repairs nothing,
// builds no record pools, creates no files. TRUE.
BOOL cfg_resetup();
// Reads one record file and hands its records on. first = 1: the start-up load of
// the root file (pools and keys rebuilt, records replayed with source 1, damaged
// records rewritten free with 0x99, the header rewritten with the counts found, a
// missing or bad file made anew). first = 0: replay of set sub_index1 (version-3
// types and type 37 only): into the root as queued messages (source 7) when
// sub_index2 is 8, else as storage requests into set sub_index2; *total_record
// counts the messages queued. Pauses 250 ms after record 1, 51, 101 ... (first = 1).
BOOL cfg_setup_one_file(WORD mtype, WORD first, WORD sub_index1, WORD sub_index2, WORD* total_record, WORD user_idx);
// Reads the record stored under a key into message (its text without mnemonic, NUL
// padded; the buffer must hold message_length bytes). FALSE when the key is absent,
// not yet written or pending deletion, or the record is free or fails its CRCs.
WORD cfg_read(WORD mtype, const char* index_buffer, char* message, WORD message_buffer_length);
// Reads record record_no, mnemonic first, into message; *message_length (may be
// null) receives its length plus the mnemonic's. TRUE when both CRCs are right.
BOOL cfg_read2(WORD mtype, WORD record_no, char* message, WORD message_buffer_length, WORD* message_length);
// Steps through the type's key table (from the first entry when firstcall) and reads
// each entry's record with cfg_read2; FALSE at the end of the table, or for an entry
// whose record cannot be read, which ends a caller's walk.
BOOL cfgsave_scan(WORD mtype, BOOL firstcall, HASHSCAN_WKSPC* wkspc_ptr, MEMIDX* ptr_record_no, char* message,
                  WORD message_buffer_length, WORD* message_length);
