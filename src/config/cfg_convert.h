// Format check and conversion of the stored configuration, and the file operations
// of the web configuration sets.
//
// Early in start-up, before the load, cfg_file_format_check converts every record
// file of an older version into the current one (20-byte record headers with the web
// permissions) through a temporary file "tmp_<file>" that replaces the original in
// one rename; "NP.ID" is converted from its older layouts the same way. A file that
// cannot be checked or converted disables the web server for the run
// (web_server_status 0).
//
// Web configuration sets: up to eight saved copies of the configuration, set n in
// the folder "cfg_<n>" ("c:/cfg_<n>/<file>", resolved by the file layer like the
// root files). Copies are queued as DWORDs (bits 0-7 source set, 8-15 destination
// set, 16-31 web user; set 8 is the root) and made by the buffer task.
//
// Locks: the check runs on the start-up thread before any task uses the store and
// takes none. web_write_config_file takes cfg_rws around each file; the copy queue is
// guarded by cs_web_sub_dir.
#pragma once

#include "config/cfg_file.h"
#include "queue/queue.h"
#include "qmx_types.h"

// ---- Format check and conversion ----

struct TMP_CONVERT_FILE_NAME_TAG {
  WORD msg_type;
  char name[20];
};
struct OLD_NP_ID_VERSION_TAG {
  WORD version;
  WORD message_len;
};
constexpr int CFG_TMP_CONVERT_ROWS = 37;
extern const TMP_CONVERT_FILE_NAME_TAG tmp_convert_file_name[CFG_TMP_CONVERT_ROWS];
extern const OLD_NP_ID_VERSION_TAG old_np_id_version[3];
// 1 for each type converted in this run.
extern WORD converted_cfg_file[50];
// 0 disables the web server for this run (1 at start).
extern WORD web_server_status;

// Walks the load chain, converts record files of an older version and "NP.ID";
// prints "\ncfg_file_format_check: err=N: webserver disabled (file NAME) " and clears
// web_server_status when a file cannot be checked (3), its header read (2) or a
// conversion fails (1, which ends the check with every record file unchanged).
// A current-version file whose length holds other than its counted records counts
// as sound: the load repairs it.
void cfg_file_format_check();
WORD web_get_web_server_status();
// Writes the type's temporary file in the current version from the old file fd
// (positioned after its header). FALSE on a damaged record or a failed write.
BOOL cfg_convert_cfg_file(WORD mtype, const CFG_FILE* old_file_header, CFG_FHDL fd);
// TRUE: deletes all 37 temporary files; FALSE: deletes the record file of every
// converted type.
void cfg_delete_http_cfg_file(BOOL flag);
// Renames the temporary file of every converted type over the type's record file,
// each in one step.
void cfg_rename_tmp_cfg_file();
// Converts "NP.ID" when its size or name is not the current one; TRUE unless it
// cannot be read. A failed conversion removes "NP.ID".
BOOL np_file_check();
// Writes "tmp_NP.ID" in the current layout from the old file fd (after its header).
BOOL convert_np_to_current(const CFG_FILE* old_file_header, CFG_FHDL fd);

// ---- Web configuration sets ----

extern const char sub_dir_prefix_name[];  // "cfg_"
extern char web_sub_dir_name[8][21];
extern QUEUE_START web_sub_dir_queue;     // DWORD copy requests
extern CRITICAL_SECTION cs_web_sub_dir;
extern WORD web_cfg_resetup_flag;         // a copy request waits

// Creates cs_web_sub_dir (once), empties the copy queue and clears the flag.
void web_sub_dir_init();
// Copies every record file of set sub_index1 into set sub_index2 (8 = the root:
// records replayed as messages with source 7, executed in batches of 200).
void web_write_config_file(WORD sub_index1, WORD sub_index2, WORD user_idx);
// Queues a copy: exactly one of the sets must be 8. FALSE otherwise.
BOOL web_sub_dir_write(WORD sub_index1, WORD sub_index2, WORD user_idx);
// Asks the store to remove every record file of set 0..7 ("FFFFFFFF" requests).
BOOL web_sub_dir_delete(WORD sub_index);
// Names set 0..7 (at most 20 characters).
void web_sub_dir_rename(WORD sub_index, const char* new_name);
// Writes the empty header of a set's record file just created.
void web_sub_empty_file(WORD user, WORD mtype, const char* file_name);
// Makes sure a directory (a resolved path) exists; FALSE after the SYSTEM reports
// "Sub dir. create" and the directory when it cannot be made.
BOOL check_make_dir(const char* dir);
// Creates a set's record file (and its folder) with an empty header.
BOOL web_sub_file_create(WORD mtype, const char* file_name);
// TRUE when the unit file name (resolved by the file layer) names an existing file.
BOOL cfg_file_exists(const char* file_name);
