// Maintenance around the record store: deleting whole sets of record files, the
// statistics counters, the debug dumps of record files and the local identity file
// "QMX.ID" that tells the unit its interface number.
//
// "QMX.ID" is the one-record file of type AI (31 bytes): the 16-byte file header
// ("KMAI", version 1, used 1, unused 0, CRC), the 12-byte record header and the
// text "ID" + the interface number as one character (0-9, then letters), NUL-padded
// to 3 bytes. The default identity is "ID1".
//
// Locks: the dumps and the identity operations hold cfg_rws; the deletes take none
// (their callers stop configuration traffic first).
#pragma once

#include "qmx_types.h"

// Deletes every type's file with `deleteable` set ("\nDeleting %s " each), clears
// the web users' record permissions, sets the configuration state to DELETED and
// waits 2,000 ms.
void cfg_files_delete();
// Deletes the identity files (every type with `idfile`), then waits 2,000 ms.
void cfg_id_files_delete();
// Deletes "clock.dat" and the CS record file.
void cfg_clock_files_delete();
// Deletes the IP identity file "IP.ID".
void cfg_ipid_files_delete();
// Zeroes the three statistics arrays.
void clear_message_type_counts();
// Hands the DR key table to the key-table dump.
void cfg_file_router_dump();
// Debug dump of one record file; every record file in load order; one with its texts.
void _cfg_file_dump(WORD mtype, BOOL show_message);
void cfg_file_dump_all();
void cfg_file_dump(WORD mtype);
// The identity text into return_buffer (NUL-terminated, at most buffersize - 1
// characters), "ID1" when the file is missing, empty or damaged (the reason
// printed). Always 0.
WORD cfg_read_local_id(char* return_buffer, WORD buffersize);
// Rewrites "QMX.ID" with the first 3 characters of message: written to a temporary
// file and renamed into place, so that a torn write never leaves a damaged file.
// FALSE (reported) when the file cannot be created or written.
BOOL cfg_write_local_id(const char* message);
