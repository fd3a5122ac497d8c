// System check, installed-memory test, console-backup check and second console set-up.
#include "system/syscheck.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "exec/etslink.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "system/option_globals.h"
#include "system/system_hooks.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/scan.h"
#include "platform/strutil.h"
#include "platform/sysport.h"

BOOL syschk_error = FALSE;
BOOL syschk_fatal = FALSE;
WORD syschk_conbkp = 1;
BOOL console2_enable = FALSE;
BYTE file_buffer[SYSCHK_FILE_BUFFER_SIZE];

const char* const con2bkp_codes[CON2BKP_STATUS_COUNT] = {"NULL", "OK", "CRC", "FILESIZE", "NOTFOUND"};

namespace {

// Line buffer of the backup list.
constexpr int kListLineSize = 240;
// Longest backed-up file name in the list.
constexpr int kBackupNameSize = 80;
// Version of the web console the marker file selects.
constexpr WORD kWebConsoleVersion2 = 201;

// file_buffer is shared: one backup check at a time.
std::mutex g_backup_mutex;

bool debug_conbkp() { return debug_flag[SYSCHK_DEBUG_FLAG] != FALSE; }

// Translates a DOS-style name; false when it does not fit.
bool translate(char (&dst)[QMX_PATH_MAX], const char* name) {
  return _fileuser_path_translate(dst, sizeof dst, name, __FILE__, __LINE__) != 0;
}

WORD crc_of(const char* text, size_t length, WORD crc) { return ZEZ_CalculateCRC(text, static_cast<int>(length), crc); }

// Checks one listed file; the status it gives, or CON2BKP_OK when nothing is wrong
// (or the file could not be opened to be read).
WORD backup_file_status(const char* name, long listed_size, bool crc_listed, WORD listed_crc) {
  std::string dos_name = std::string(SYSCHK_BACKUP_FOLDER) + name;
  struct stat st;
  if (fileuser_stat(dos_name.c_str(), &st) != 0) return CON2BKP_NOTFOUND;
  if (static_cast<long long>(st.st_size) != listed_size) return CON2BKP_FILESIZE;
  if (!crc_listed) return CON2BKP_OK;
  FILE* fp = _file_open(0, dos_name.c_str(), "rb", __FILE__, __LINE__);
  if (!fp) return CON2BKP_OK;
  // A file larger than the buffer is taken in pieces, the CRC carried across them.
  WORD crc = 0;
  long long total = 0;
  size_t got;
  while ((got = fread(file_buffer, 1, sizeof file_buffer, fp)) > 0) {
    crc = ZEZ_CalculateCRC(file_buffer, static_cast<int>(got), crc);
    total += static_cast<long long>(got);
  }
  _file_close(0, fp, __FILE__, __LINE__);
  if (total < listed_size) return CON2BKP_FILESIZE;
  return crc == listed_crc ? CON2BKP_OK : CON2BKP_CRC;
}

}  // namespace

void system_check() {
  syschk_get_disk_space();
  syschk_get_memory(TRUE);
  syschk_get_webserver_enable(TRUE);
}

BOOL syschk_get_memory(BOOL show) {
  ETSMEMORYSTATS stats{};
  EtsGetMemoryStats_ex(&stats);
  const long total = static_cast<long>(stats.dwTotal);
  if (show) {
    // The real amount: the 32-bit figure saturates on every machine with 4 GB or more.
    dbg_printf("\ninstalled memory %llu bytes ", static_cast<unsigned long long>(etslink_installed_memory()));
    return TRUE;
  }
  if (stats.dwTotal < SYSCHK_MEMORY_MIN) {
    dbg_printf("\n********* Insufficient installed memory (%ld bytes) **************", total);
    system_hooks.cpuled_register(1, 3, 2);
    system_hooks.cpuled_update(1, 0);
    return FALSE;
  }
  return TRUE;
}

void syschk_get_webserver_enable(BOOL) {
  char marker[QMX_PATH_MAX];
  struct stat st;
  if (!translate(marker, SYSCHK_WEB2_MARKER) || stat(marker, &st) != 0) return;
  system_hooks.webserver_enable_set(TRUE);
  webserver_version = kWebConsoleVersion2;
  dbg_printf("\nVersion 2 Webserver is enabled ");
  if (cfg_transfer_enable & CFGT_WBN) {
    dbg_printf("\nConfig share from Webserver disabled ");
  } else {
    cfg_transfer_enable |= CFGT_WBC;
    dbg_printf("\nConfig share from Webserver enabled ");
  }
}

void syschk_get_disk_space() {
  char root[QMX_PATH_MAX];
  if (!translate(root, "C:/")) return;
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpace(root, &sectors, &bytes, &free_clusters, &total_clusters)) return;
  if (debug_conbkp()) {
    const long long cluster = static_cast<long long>(sectors) * bytes;
    dbg_printf("\nFree disk space: %ld of %ld bytes ", static_cast<long>(free_clusters * cluster),
               static_cast<long>(total_clusters * cluster));
  }
}

void syschk_get_disk_space2(DWORD* free, DWORD* total, DWORD* bsize) {
  DWORD sectors = 0, bytes = 0, free_clusters = 0, total_clusters = 0;
  if (!GetDiskFreeSpace(fileuser_cfg_path, &sectors, &bytes, &free_clusters, &total_clusters)) {
    sectors = bytes = free_clusters = total_clusters = 0;
  }
  if (free) *free = free_clusters;
  if (total) *total = total_clusters;
  if (bsize) *bsize = sectors * bytes;
  if (debug_conbkp()) {
    dbg_printf("\nFree disk space reported: SectPerClust %u BytesPerSect %u FreeClust %u TotalClust %u ",
               static_cast<unsigned>(sectors), static_cast<unsigned>(bytes), static_cast<unsigned>(free_clusters),
               static_cast<unsigned>(total_clusters));
  }
}

WORD syschk_backup_check(char* session_filename, WORD filename_size) {
  std::lock_guard<std::mutex> hold(g_backup_mutex);
  WORD status = CON2BKP_OK;
  WORD crc = 0;
  WORD expected_crc = 0;
  int crc_lines = 0, session_lines = 0, comment_lines = 0;
  if (session_filename && filename_size) session_filename[0] = '\0';

  FILE* fp = _file_open(0, SYSCHK_BACKUP_LIST, "r", __FILE__, __LINE__);
  if (!fp) {
    if (debug_conbkp()) dbg_printf("\nConsole backup info file not found ");
    status = CON2BKP_NOTFOUND;
  } else {
    char line[kListLineSize];
    while (fgets(line, sizeof line, fp)) {
      int number = 0;
      char name_probe[2] = "";
      // The "=" of a matched line: the list's CRC covers the line up to it.
      const char* equals = strchr(line, '=');
      const size_t through_equals = equals ? static_cast<size_t>(equals - line) + 1 : 0;
      if (my_sscanf(line, "ThisFileCRC=%d", &number) == 1) {
        ++crc_lines;
        expected_crc = static_cast<WORD>(number);
        crc = crc_of(line, through_equals, crc);
      } else if (my_sscanf(line, "session_filename=%2s", name_probe) == 1 && name_probe[0]) {
        ++session_lines;
        if (session_filename && filename_size)
          my_sscanf(line, "session_filename=%*s", static_cast<int>(filename_size), session_filename);
        // Up to the end of the name: the line without its line ending.
        crc = crc_of(line, strcspn(line, "\r\n"), crc);
      } else if (line[0] == ';') {
        ++comment_lines;
        crc = crc_of(line, 1, crc);
      } else {
        const size_t length = strlen(line);
        if (length > 0) crc = crc_of(line, length - 1, crc);
        int index = 0, size = 0, file_crc = 0, after_size = 0;
        char name[kBackupNameSize] = "";
        // Index, name, size and the position after the size: 4 fields; 5 with a CRC.
        const UINT fields = my_sscanf(line, "BkpFile%d=%80s,%d%n,%d", &index, name, &size, &after_size, &file_crc);
        if (fields >= 4) {
          const bool crc_listed = fields >= 5;
          WORD result = backup_file_status(name, size, crc_listed, static_cast<WORD>(file_crc));
          if (result == CON2BKP_OK && !crc_listed) {
            dbg_printf("\nConsole backup error (1): scanret=%d evt=%d,%d,%d <%s> ", static_cast<int>(fields), crc_lines,
                       session_lines, comment_lines, line);
          }
          if (result != CON2BKP_OK) status = result;
        }
      }
    }
    _file_close(0, fp, __FILE__, __LINE__);
    if (status == CON2BKP_OK && crc != expected_crc) status = CON2BKP_CRC;
  }
  if (debug_conbkp()) {
    if (status == CON2BKP_OK)
      dbg_printf("\nConsole backup status OK ");
    else
      dbg_printf("\nConsole backup status %s ", con2bkp_codes[status < CON2BKP_STATUS_COUNT ? status : 0]);
  }
  return status;
}

BOOL syschk_error_status() { return syschk_error; }
BOOL syschk_fatal_status() { return syschk_fatal; }

void console2_setup() {
  if (console2_enable) system_hooks.qmvnet_server_setup2(1);
}
