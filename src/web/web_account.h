// Web accounts: up to 16 accounts with their page access and layout settings, the
// session time-out and the names of the eight web configuration sub-folders, kept as
// "NP" configuration records (type 37) keyed "user_<slot>".
//
// Slots 0-15 of an NP record are the accounts, slot 16 carries the session time-out in
// minutes, slots 17-24 the sub-folder names. The table is guarded by rws_user_account
// ("webuacc", level 120): taken after the configuration store's lock and before the
// session pool's. The handlers of "NP" run in the configuration-message path.
#pragma once

#include "config/cfg_file.h"
#include "qmx_types.h"

constexpr WORD WEB_ACCOUNT_MAX = 16;
constexpr WORD WEB_NP_SLOTS = 25;
constexpr WORD WEB_NP_TIMEOUT_SLOT = 16;
constexpr WORD WEB_NP_SUBDIR_SLOT = 17;
constexpr WORD WEB_PAGE_TYPES = 6;
// An NP record body is shorter than this; its numeric tail is 21 bytes.
constexpr WORD WEB_NP_LENGTH_MAX = 96;
constexpr WORD WEB_NP_NUMERIC = 21;
constexpr WORD WEB_MTYPE_NP = 37;
// Source of the records this table writes.
constexpr WORD WEB_NP_SOURCE = 7;

struct WEB_ACCOUNT_OBJECT_TAG {
  char name[21];                 // empty: a free slot
  char password[21];             // compared exactly
  char level;                    // '0' Admin, '1', '2'; NUL in a free slot
  char account_page_type[2][7];  // per page type 0-5: '0' none, '1' all, '2' record by record
  char show_all[7];              // per page type: '1' ignores row 1
  WORD column[9];                // record-table column selection
  BYTE row;                      // rows per page
  WORD index_char;               // index-character page setting
};

extern WEB_ACCOUNT_OBJECT_TAG web_account[WEB_ACCOUNT_MAX];

// ---- Page and table types ----
// Table types 2-7 are page types 0-5; anything else 0xFFFF.
WORD web_get_page_type(WORD table_type);
WORD web_get_table_type(WORD page_type);
// The page types a configuration message type touches ("DN" 1 2, "SN" 0 2, "DS" 5,
// "OC" 4) into pages (at most 2); their number.
WORD web_get_page_index(WORD mtype, WORD pages[2]);

// ---- The configuration store's calls ----

// Start-up and re-load: loads the table from its records, or creates the default
// "Admin" account and all 25 records when none is stored.
void web_account_init();
// Create handler of "NP": applies one account record. FALSE when refused (WARNING
// with the reason) or, for source 1, not applied; TRUE when applied and stored.
BOOL web_user_name_pass(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                        WORD message_source, WORD message_priority);
// Remove handler of "NP": removes the account named in the record (its sessions too)
// and stores the emptied record for its slot.
void web_user_name_pass_remove(char* name, char* message_buffer, WORD message_buffer_length);
// A stored NP record re-read for slot user_idx (0-15): when name and password match
// the slot's, its columns, row and index character are taken and the slot stored.
void web_update_user(char* message, WORD length, WORD user_idx);
// The web access fields of a new record of type mtype: every account's bits cleared
// and display 0, then per page type of mtype the Admin-view bit of each account whose
// row 0 is '1'; row 1 of that page type becomes '2' (the account stored when changed).
void web_set_default_info(WORD mtype, RECORD_INFO_TAG* info);

// ---- The table ----

// Slot of the account with exactly that name; 0xFFFF when none or name is empty.
WORD web_check_user_name(const char* name);
// Reads stored record idx ("user_<idx>") into account; nonzero when found.
WORD web_read_account_info(WORD idx, WEB_ACCOUNT_OBJECT_TAG* account);
// Stores an account as the record of slot index (message type 37, source 7). 1.
WORD _web_account_add_update(WORD index, const WEB_ACCOUNT_OBJECT_TAG* account, const char* filename, int line);
#define web_account_add_update(index, account) _web_account_add_update((index), (account), __FILE__, __LINE__)
// The 21 numeric bytes of an NP record (columns, row, index character, little-endian)
// into buffer; 21.
WORD web_append_new_item(void* buffer, const WORD* column_value, BYTE row, WORD index_char);
// Builds the NP record body of slot index into buffer (at least WEB_NP_LENGTH_MAX
// bytes); its length.
WORD web_account_record(WORD index, const WEB_ACCOUNT_OBJECT_TAG* account, char* buffer);
// Copy of the account called name and its slot; a cleared record and 0xFFFF when none.
WORD web_account_info(const char* name, WEB_ACCOUNT_OBJECT_TAG* account);
// Copy of slot index under the lock; FALSE for an index out of range.
BOOL web_account_copy(WORD index, WEB_ACCOUNT_OBJECT_TAG* account);
// Stores an emptied record for slot index (the slot itself is left as it is).
void web_account_delete(WORD index);
// Whether account may see a record of page type page_type with these web access
// fields (Admin-level accounts see every record); *display gets the record's display
// value, 0 read as 255.
BOOL web_record_display_check(const WEB_ACCOUNT_OBJECT_TAG* account, WORD account_index, WORD page_type,
                              const RECORD_INFO_TAG* info, WORD* display);
