// System check at start-up (disk space, installed memory, the version-2 web console
// marker), the installed-memory test of the device supervisor, the console-backup
// check of the setup console and the set-up of the second configuration console.
#pragma once

#include <cstddef>

#include "platform/screen.h"
#include "qmx_types.h"

// The system check's error and fatal flags; nothing sets them.
extern BOOL syschk_error;
extern BOOL syschk_fatal;
// Console-backup check mode stored by the option con2bkp_check (1); not read here.
extern WORD syschk_conbkp;
// Second configuration console (console over TCP for console user 1) enabled; option
// console2_enable (FALSE).
extern BOOL console2_enable;
// Characters the console screen model could not store (counted by the screen).
// system_error_count: characters the console screen model could not store (platform/screen.h).

// Holds one backed-up file while its CRC is taken; larger files are taken in pieces
// of this size. Used by syschk_backup_check only, one check at a time.
constexpr size_t SYSCHK_FILE_BUFFER_SIZE = 32768;
extern BYTE file_buffer[SYSCHK_FILE_BUFFER_SIZE];

// Console-backup status values and their texts.
enum CON2BKP_STATUS : WORD {
  CON2BKP_NULL = 0,      // not used as a result
  CON2BKP_OK = 1,        // every listed file present with its size and CRC; the list's CRC matches
  CON2BKP_CRC = 2,       // a file's CRC or the list's CRC differs
  CON2BKP_FILESIZE = 3,  // a file's size differs, or fewer bytes could be read than listed
  CON2BKP_NOTFOUND = 4,  // the list or a listed file is missing
};
constexpr WORD CON2BKP_STATUS_COUNT = 5;
extern const char* const con2bkp_codes[CON2BKP_STATUS_COUNT];

// The console-backup list and the folder of its files (DOS-style, translated).
constexpr const char* SYSCHK_BACKUP_LIST = "C:/QMXBCKUP/CON2BKP.TXT";
constexpr const char* SYSCHK_BACKUP_FOLDER = "C:/QMXBCKUP/";
// Marker file of the version-2 web console.
constexpr const char* SYSCHK_WEB2_MARKER = "C:/WINDEX.HTML";
// Installed memory below this marks the CPU status LED.
constexpr DWORD SYSCHK_MEMORY_MIN = 50000000;
// Debug flag of the backup and disk-space traces ("E - Debug ConBkp").
constexpr int SYSCHK_DEBUG_FLAG = 62;

// Once at start-up: syschk_get_disk_space, syschk_get_memory(TRUE),
// syschk_get_webserver_enable(TRUE).
void system_check();
// show TRUE: prints "\ninstalled memory %ld bytes " and gives TRUE. show FALSE: below
// 50,000,000 bytes prints the insufficient-memory line, registers user 1 of the CPU
// LED (colours 3, 2), sets it to 0 and gives FALSE; otherwise TRUE. Repeated by the
// device supervisor every 5,000 ms.
BOOL syschk_get_memory(BOOL show);
// With the marker file: web server on, web console version 201, and configuration
// sharing from the web console added unless CFGT_WBN is set. `show` is not used.
void syschk_get_webserver_enable(BOOL show);
// Disk space of the system folder's file system; printed with debug flag 62.
void syschk_get_disk_space();
// File system of the configuration folder: free clusters, total clusters and bytes
// per cluster; all 0 when the query fails. Null outputs are skipped.
void syschk_get_disk_space2(DWORD* free, DWORD* total, DWORD* bsize);
// Checks the backup set listed in "C:/QMXBCKUP/CON2BKP.TXT" against its sizes and
// CRCs (front-panel CRC-16 from 0) and the list against its own CRC. Returns the
// status (OK, CRC, FILESIZE, NOTFOUND); a later file's result overwrites an earlier
// one. session_filename receives the session name (at most filename_size - 1
// characters), empty when the list has none.
WORD syschk_backup_check(char* session_filename, WORD filename_size);
// syschk_error and syschk_fatal: FALSE.
BOOL syschk_error_status();
BOOL syschk_fatal_status();
// When the second console is enabled, installs its listening socket
// (qmvnet_server_setup2(1)). Start-up calls it after the drivers are initialised.
void console2_setup();
