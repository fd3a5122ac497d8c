// Storing and deleting records: the request operations that handlers call on their
// own thread (the key table changes at once, a storage request is queued for the
// configuration-change buffer task) and the executions that the buffer task runs
// later to write the record files.
//
// Record numbers come from the type's record pool (an element array, handle at
// message_type[].atp_stack): a number in use is a record slot holding a record.
//
// Fast saving (cfg_file_fast_save, the default): a root file stays open between
// stores; a record appended at the end raises only the counts of the type's
// cfg_file_ctrl entry, and the header gets them when the file is closed
// (cfg_files_close, or any other operation that needs the file, through
// cfg_file_close_held). Every record written is flushed to the file at once, so a
// process that ends in between leaves a file whose length holds every record; the
// next load repairs its header from that length (see cfg_file_check_repair).
// Secure saving: each store opens the file, updates the header and closes it.
//
// Sub-index of an operation: 8 the root files, 0..7 a web configuration set
// ("c:/cfg_<n>/<file>").
//
// Locks: executions hold cfg_rws for their whole file work and take cfg_hash_rws
// inside it for each key-table access. Requests never take cfg_rws. Once the load has
// begun only its thread (the buffer task) may execute (FATAL report otherwise).
// Files held open by fast saving are opened outside the per-thread file accounting,
// so that any thread holding cfg_rws may close them.
#pragma once

#include <cstddef>

#include "config/cfg_file.h"
#include "qmx_types.h"

// Debug flags the store's lines are gated on.
constexpr int CFG_DBG_STORE = 8;       // "8 - show cfg store & read"
constexpr int CFG_DBG_TRACE = 37;      // "5 - Trace Changes"
constexpr int CFG_DBG_SETUPQMX = 61;   // "D - Debug SetupQMX"
constexpr int CFG_DBG_NO_SAVE = 80;    // "0 - No cfg save "
constexpr int CFG_DBG_CFGBUF = 115;    // "3 - Show normal tly-eval"
// Sub-index of the root files.
constexpr BYTE CFG_ROOT = 8;
// Actions of a storage request.
constexpr WORD CFG_ACTION_STORE = 0;
constexpr WORD CFG_ACTION_DELETE = 1;
constexpr WORD CFG_ACTION_DELETE_INDEX = 2;
// Size of every buffer handed to a key extractor or a handler by the store and the
// buffer task: cleared, so that the fields of a short or damaged record end inside.
constexpr WORD CFG_WORK_BUFFER_SIZE = 420;
// The text that removes a whole file of a web configuration set.
constexpr char CFG_SET_REMOVE_TEXT[] = "FFFFFFFF";

// TRUE while the load hands a stored record to its handler.
extern BOOL cfg_initializing;
// Thread that runs the load (0 before it begins).
extern DWORD cfg_setup_thid;

// ---- Requests (any thread; TRUE) ----

BOOL _cfg_store(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                int line);
#define cfg_store(mtype, message, length, source) _cfg_store((mtype), (message), (length), (source), __FILE__, __LINE__)
// Two texts joined; FALSE with a WARNING "cfg_append message too long" above 320 bytes.
BOOL cfg_append(WORD mtype, const char* message, WORD message_length, const char* append, WORD append_length,
                WORD message_source);
BOOL cfg_delete(WORD mtype, const char* message, WORD message_length);
BOOL cfg_delete_by_index(WORD mtype, const char* index_name, WORD length);

// ---- Executions (buffer task once the load has begun) ----

// Writes one record. TRUE when written, and when nothing is to be written (flag 80,
// sub-index above 8, load replay, a source that is not stored, a type without file,
// a version-3 key no longer in the table, a new record for a set). FALSE: text
// longer than the type's message_length ("Message too long"), a file that cannot be
// opened, grown or written, no record number to give; a failed new record leaves
// neither key nor number behind.
BOOL cfg_store_execute(BYTE sub_index, WORD mtype, const char* message, WORD message_length, WORD message_source);
BOOL cfg_store_local_execute(WORD mtype, const char* message, WORD message_length, WORD message_source);
// Frees one record (0x55 filler), or with "FFFFFFFF" for a set removes the set's
// file. TRUE also when there is nothing to free ("(not found)"); FALSE during the
// load replay or when the free record cannot be written.
BOOL cfg_delete_execute(BYTE sub_index, WORD mtype, const char* message, WORD message_length);
BOOL cfg_delete_local_execute(WORD mtype, const char* message, WORD message_length);
// The same for a key given as such (root files only; a set gives TRUE).
BOOL cfg_delete_by_index_execute(BYTE sub_index, WORD mtype, const char* index_name, WORD length);
// Writes the counts of every held file into its header, checks and closes it; TRUE
// when one was open.
BOOL cfg_files_close();

// At the buffer task's start, unless cfgbuf_filecheck_enabled is off: every root
// file of a record-file type with keys is examined, and the configuration state
// becomes, first match, DELETED (a file missing), ERROR (a file unusable), WRITTEN
// (records in a file), INITD. A file the load will repair counts as sound.
void cfgsave_file_check();

// Frees every record of a type (load thread only; FATAL report otherwise): a new,
// empty key table, the header counting all records free, each record rewritten
// free (0x55 filler). The record pool is not changed. FALSE (CFGERR_FILE, WARNING)
// when the file cannot be opened or rewritten.
BOOL cfg_file_clear(WORD mtype);
// Executes a stored text as a message: the mnemonic, then the first message_length
// bytes of `message` (which must hold them), through cfgbuf_message_execute with
// the default priority. Nothing for a type without create handler.
void cfgsave_message_execute(WORD mtype, const char* message, WORD message_source);
// The same with the text the type's remove handler writes for `name` (mnemonic and
// text at most CFG_KEY_BUFFER_SIZE bytes). Nothing for a type without one.
void cfgsave_message_remove_execute(WORD mtype, char* name, WORD message_source);

// ---- Locks and lookups ----

void cfg_lock();
void cfg_unlock();
// Is a key stored (each present key function tried)? FALSE for a type without file.
BOOL cfg_check(WORD mtype, const char* index_buffer, const char* message, WORD message_buffer_length);
BOOL cfg_message_check(WORD mtype, const char* index_buffer);
// With debug flag 8: "\n%s:" and the bytes, "<%02x>" for the unprintable ones.
void cfgsave_print_message(const char* str, const char* message, WORD length);

// ---- Shared with the load, the sets and the maintenance ----

// The file name of a type in a set (0..7, "c:/cfg_<n>/<file>") or the root (8) into
// buf; FALSE when it does not fit or the sub-index is above 8.
BOOL cfg_set_file_name(BYTE sub_index, WORD mtype, char* buf, size_t size);
// Copies a key given by a caller (ending with 0x04 within CFG_KEY_BUFFER_SIZE - 1
// bytes) into a zeroed key buffer; FALSE for anything else.
BOOL cfg_key_copy(char* key, const char* index_buffer);
// Record pools: a new pool of `count` numbers, all taken (TRUE) or all free; a pool
// grown by `count` free numbers; a number given back.
BOOL cfg_pool_create(WORD mtype, WORD count, BOOL taken);
BOOL cfg_pool_grow(WORD mtype, WORD count);
BOOL cfg_pool_free(WORD mtype, WORD record_no);
// The CRC-16/ARC `crc` continued over n NUL bytes (a record text's padding): the
// value _calculate_array_CRC2 gives over n NULs, without walking them byte by byte.
WORD cfg_crc_nul_run(WORD crc, size_t n);
// Builds a record of the type (header of the view's form, text NUL-padded to
// message_length, both CRCs) into out (header_size + message_length bytes).
void cfg_record_build(WORD mtype, const CFG_RECORD_VIEW& view, const char* text, WORD length, BYTE* out);
// A free record (filler bytes, used 0, length message_length, info zeroed).
void cfg_record_build_free(WORD mtype, const CFG_RECORD_VIEW& view, BYTE filler, BYTE* out);
