// The configuration-message types: the two parallel tables that describe the 50
// message types and the lookups that find a type by its mnemonic.
//
// Row n of `message_type` (this area's own columns: record file, key lengths, load
// order, key extractors, file-set flags) and row n of `QMXMStrings` (mnemonic and the
// create and remove handlers owned by the areas above) describe the same type; the
// row number is the message type (`mtype`, 0..49) used by the record files, the
// consoles and peer units.
//
// `QMXMStrings` names handlers of every area, so it lives with the composition root;
// the root hands it in once with cfg_message_table_set before cfg_init, and every
// lookup here reads it through that pointer.
//
// Locks: the tables are constant after start except `message_type[].ht` (set by the
// load) and `ht_QMXM_names` (set once during start-up). The lookups take no lock of
// their own; the name table is atomic per call. `QMXMStrings_disable` and the
// statistics counters are read and written without a lock.
#pragma once

#include "qmx_types.h"

constexpr WORD CFG_MTYPE_COUNT = 50;
// "No such type" of the mnemonic lookups.
constexpr WORD CFG_MTYPE_NONE = 0xFFFF;
// End of a load-order chain.
constexpr BYTE CFG_NEXT_END = 255;
// Rows of the two queries that may be executed with their terminating NUL.
constexpr WORD CFG_MTYPE_QT = 24;
constexpr WORD CFG_MTYPE_QY = 33;
// Web accounts: the one type whose file is never examined by the checks.
constexpr WORD CFG_MTYPE_NP = 37;

// ---- Message sources (who sent a configuration message; decides what is stored) ----
enum CFG_MSG_SOURCE : WORD {
  CFG_SRC_STORE = 0,      // the store's own delete requests
  CFG_SRC_LOAD = 1,       // replay of the record files at start-up
  CFG_SRC_CONSOLE = 2,    // serial console, console over TCP, the unit's own records
  CFG_SRC_PEER = 3,       // forwarded by a peer unit
  CFG_SRC_SWITCHER = 4,   // signals created by switcher drivers
  CFG_SRC_EXTPORT = 5,    // direct updates through the External Interface Port
  CFG_SRC_REMOVE = 6,     // records applied at once by a remove handler
  CFG_SRC_WEBSET = 7,     // replay of a web configuration set; web accounts
  CFG_SRC_TM_SAVE = 8,    // TM port, message flagged to be saved
  CFG_SRC_TM = 9,         // TM port, any other message
  CFG_SRC_SBE = 10,       // the SBE router driver's name saves
  CFG_SRC_SPARE = 11,     // no sender
  CFG_SRC_NONVOLATILE = 12,  // values of non-volatile variables
  CFG_SRC_WEB = 13,       // the web console
};

// ---- Handler contract ----
//
// Create handler: applies one record. `message_buffer` points at the content (after
// the mnemonic); `message_length` (may be null) receives the content bytes the record
// occupies; `messsage_content_length` is the content bytes available; the source is
// passed on unchanged to the store; the priority is the caller's
// (qmv_message_default_priority through the dispatcher, mostly 255 for direct calls).
// TRUE when the record was accepted.
typedef BOOL (*QMXM_CREATE_FN)(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                               WORD message_source, WORD message_priority);
// Remove handler: `name` is the stored key of the record to take away. With a buffer,
// writes there (within message_buffer_length bytes) the content of a record that
// removes it; without one, builds and applies that record itself (source 6, priority
// 255).
typedef void (*QMXM_REMOVE_FN)(char* name, char* message_buffer, WORD message_buffer_length);
// Key extractor: builds the key of a record's content into `name` (buffer of
// name_buffer_length bytes) and returns its length with the 0x04 terminator, 0 for a
// type without key. `message_source` is not used.
typedef WORD (*MSG_NAME_FN)(char* name, WORD name_buffer_length, const char* message, WORD message_source);

// One row of QMXMStrings.
struct QMXM_STRING {
  const char* text;    // mnemonic, 2 or 3 upper-case letters
  WORD length;         // letters of the mnemonic
  WORD msgtype;        // the row number
  QMXM_CREATE_FN fnc;  // create handler, null where the type cannot be applied
  QMXM_REMOVE_FN rem;  // remove handler, null for most types
};

// One row of message_type (how the type's records are stored).
struct MESSAGE_TYPE {
  BOOL skip;                // passed over by load, checks, dumps and transfers (FALSE everywhere)
  const char* name;         // "KM" + mnemonic; the record file header's name
  const char* filename;     // the type's record file
  BYTE prefix_length;       // letters of the mnemonic
  WORD index_length;        // key bytes compared in the key table; 0: no record file
  WORD message_length;      // record-text bytes per record slot
  WORD block_size;          // growth step in records
  BYTE next[2];             // load-order links of the two passes; 255 ends a chain
  MEMHDL* atp_stack;        // where the handle of the type's record pool is kept
  MSG_NAME_FN msg_name[2];  // primary and secondary key extractor
  WORD version;             // record-header version of a new file (1, 3 or 4)
  HASH_HDL ht;              // key table, 0xFFFF until the load creates it
  BOOL deleteable;          // in the set removed by "delete all configuration files"
  BOOL transferable;        // sent to a peer unit by the record-file transfer
  BOOL idfile;              // in the identity set
  BOOL cfg_file;            // ".CFG" kind: key table carries record header information
  BOOL allow_fastsave;      // set for SD, SC and SA; nothing reads it
  BOOL sd_type;             // FALSE everywhere
};

// ---- The tables ----

extern MESSAGE_TYPE message_type[CFG_MTYPE_COUNT];
extern WORD message_type_count;                  // 50
extern const BYTE first_message_type[2];         // {8, 13}: first row of each load pass
extern WORD message_type_count1[CFG_MTYPE_COUNT];  // records replayed at load
extern WORD message_type_count2[CFG_MTYPE_COUNT];  // records stored or read
extern WORD message_type_count3[CFG_MTYPE_COUNT];  // successful executing lookups

// The mnemonic table as handed in by the composition root (null until then).
extern const QMXM_STRING* QMXMStrings;
extern WORD QMXMStrings_count;
// A TRUE entry makes the executing lookups refuse that row (all FALSE at start).
extern BOOL QMXMStrings_disable[CFG_MTYPE_COUNT];
// Name table of the mnemonics, 0xFFFF until QMXcona_mnemonic_init builds it.
extern HASH_HDL ht_QMXM_names;
// Priority given to every message passed through the dispatcher (128).
extern WORD qmv_message_default_priority;

// Hands the mnemonic table to the store: `count` rows from `table`. Called once by
// the composition root before cfg_init; tests hand in tables of their own.
void cfg_message_table_set(const QMXM_STRING* table, WORD count);

// ---- Message-type functions ----

// The row's cfg_file; mtype must be below 50 (FATAL otherwise, FALSE).
BOOL is_cfg_file(WORD mtype);
// The row's sd_type below 50, FALSE above.
BOOL is_statdev_mtype(WORD mtype);
// Row whose mnemonic equals `mtype` exactly (first match), 0xFFFF when none.
WORD cfgsave_mtype_get(const char* mtype);
// The mnemonic of row mtype (name less "KM"); null above 49.
const char* cfgsave_mtype_name_get(WORD mtype);

// ---- Mnemonic lookups (the name table ht_QMXM_names) ----

// Builds ht_QMXM_names once with the 50 mnemonics of QMXMStrings, each under its row.
// FALSE when the table cannot be created or an insert fails (WARNING report); TRUE
// otherwise and on every later call.
BOOL QMXcona_mnemonic_init();
// Enters mnemonic `name` with payload `user_index`; TRUE.
BOOL QMXM_insert(HASH_HDL handle, const char* name, WORD name_length, WORD user_index);
// The executing lookup of the first `name_length` (2 or 3) characters: TRUE with the
// create handler in *fptr and the row in *mtype_ptr (when given). Not found: FALSE,
// nothing reported. Found but disabled: FALSE silently (row stored). A length
// mismatch (except QT and QY): "Suspicious console msg prefix (1) ". A NUL among the
// characters (except QT and QY): "Suspicious console msg prefix (2) ". No create
// handler: "Message type not supported". Counts hits in message_type_count3.
BOOL QMXM_lookup3(const char* name, WORD name_length, QMXM_CREATE_FN* fptr, WORD* mtype_ptr);
// QMXM_lookup3 without the row.
BOOL QMXM_lookup(const char* name, WORD name_length, QMXM_CREATE_FN* fptr);
// The loading lookup: no disable switches, no QT/QY exemptions, no statistics.
BOOL QMXM_lookup2(const char* name, WORD name_length, QMXM_CREATE_FN* fptr);
// Row only: TRUE with the row, or FALSE with 50 (each only when mtype_ptr is given).
BOOL QMXM_lookup4(const char* name, WORD name_length, WORD* mtype_ptr);
// Create handler of row mtype in *fnc1 and remove handler in *fnc2 (each when given);
// TRUE unless a requested handler is none. mtype must be below 50.
BOOL QMXM_index(WORD mtype, QMXM_CREATE_FN* fnc1, QMXM_REMOVE_FN* fnc2);
