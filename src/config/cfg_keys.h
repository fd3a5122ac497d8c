// Record key tables: per stored type, in memory, the key of every stored message and
// the number of the record that holds it, so that the store knows whether and where a
// message is kept without reading its file.
//
// A type's table (handle in message_type[].ht, made at load) maps keys (made by the
// type's extractors into a zeroed CFG_KEY_BUFFER_SIZE buffer, compared over
// index_length bytes) to a payload: for cfg_file types a RECORD_INFO_TAG, otherwise
// the WORD record number. A version-3 key passes through these states: new
// (record_no 0xFFFF), stored (record_no set), deletion pending (display 0xFFFF) and
// gone. The message handed in is the record text without its mnemonic.
//
// Every search tries the type's key extractors in order (primary, then secondary), so
// that either key of an RI or RO record finds its entry; an insertion enters the key
// that matched, or the key of the last extractor tried.
//
// Locks: each operation takes cfg_hash_rws itself, except cfgsave_record_index2 and
// cfgsave_get_record_name, which rely on the name table's own atomic calls. None
// takes cfg_rws.
#pragma once

#include "config/cfg_file.h"
#include "qmx_types.h"

// A store was requested (cfg_file types only): a key already present and not marked
// for deletion is left as it is; a key marked for deletion keeps its record number and
// becomes stored again (display 0, permissions renewed unless the source is 7); a new
// key enters with record_no 0xFFFF and the default permissions (unless source 7).
void cfg_update_msg_header_info(WORD mtype, const char* message, WORD message_length, WORD message_source);
// A deletion was requested (cfg_file types only): a never-written key is removed, a
// written one marked (display 0xFFFF).
void cfg_delete_msg_header_info(WORD mtype, const char* message, WORD message_length);
// The same for a key given as such (copied into a zeroed key buffer, looked up once).
void cfg_delete_msg_header_info_index(WORD mtype, const char* index_name, WORD length);
// Sets the payload under the message's first key (any stored type); a refused
// insertion sets CFGERR_FATAL, is reported and the next extractor is tried.
void cfg_put_header_info(WORD mtype, const char* message, WORD message_length, const RECORD_INFO_TAG* header_info);
// Zeroes *header_info, then fetches the payload under the message's key: TRUE when
// found. For a type without cfg_file only record_no is filled.
WORD cfg_get_header_info(WORD mtype, const char* message, WORD message_length, RECORD_INFO_TAG* header_info);
// Entry index of a key in the table of the type named by its mnemonic; 0xFFFF when
// the mnemonic or the key is unknown.
WORD cfgsave_record_index(const char* prefix, const char* msg_name);
// The same by type (no lock taken); a type above 49 is a FATAL report.
WORD cfgsave_record_index2(WORD mtype, const char* msg_name);
// Copies the key of entry record_index into name (name_length + 1 bytes) and appends
// the delimiter unless the key is exactly name_length long; returns the bytes placed.
WORD cfgsave_get_record_name(WORD mtype, MEMIDX record_index, char* name, WORD name_length, BYTE delimiter);
// The search of the store's executions, with cfg_hash_rws held by the caller: tries
// the type's extractors in order with a fetching lookup into *payload (the table's
// payload size). Returns the entry's location or 0xFFFF; key (CFG_KEY_BUFFER_SIZE
// bytes) receives the key that matched, or the key of the last extractor tried.
NAME_LOC cfgsave_key_search(WORD mtype, const char* message, char* key, void* payload);
