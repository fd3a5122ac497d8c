// File work of the whole system: DOS-style directory listings over glob, and the
// per-thread file accounting through which the system's files are opened and closed.
//
// Listings. At most FILELIST_SLOTS listings are open at once; a listing's handle is
// its slot number. Entries come in glob's order (sorted by name) and include
// directories. A caller opens a listing, walks it to its end (which closes it) and
// may close it again with _findclose without effect. A name that does not fit
// _finddata_t::name (100 characters or more) is skipped, not cut, so that no caller
// opens or deletes a different file of the cut name.
//
// Accounting. Each thread (thread number 1..2047) has a recursive file-user lock and
// an open-file count. A file opened through _file_open holds its thread's lock until
// _file_close, which must run on the same thread. fileuser_open_w takes every
// thread's lock (waiting until no other thread has an accounted file open) and then
// suspends the debug file; from then on every other thread's accounted open waits
// until fileuser_close_w. The `u` arguments are ignored; cfile and line are the
// caller's source position.
#pragma once

#include <dirent.h>
#include <glob.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "qmx_types.h"

// ---- Listings ----

constexpr int FILELIST_SLOTS = 8;
constexpr size_t FINDDATA_NAME_SIZE = 100;
// Patterns must be shorter than this.
constexpr size_t FILELIST_PATTERN_MAX = 1024;
constexpr unsigned FILE_ATTRIB_DIRECTORY = 0x10;

// One open listing; `index` is the next entry to hand out, -1 when the slot is free.
// A slot belongs to the thread that opened it until it is closed.
struct filelist_tag {
  glob_t g;
  DIR* dp;
  int index;
};
typedef filelist_tag FILELIST;

// The caller's record of one entry.
struct _finddata_t {
  unsigned int attrib;       // FILE_ATTRIB_DIRECTORY for a directory, else 0
  time_t time_create;        // status-change time
  time_t time_access;        // last access time
  time_t time_write;         // not filled
  char name[FINDDATA_NAME_SIZE];  // name without its directory
  DIR* dp;                   // the listing's directory (owned by the listing)
  struct dirent* entry;      // not filled
  struct stat statbuf;       // lstat of the entry (a link describes itself)
};

// Frees every slot, fills the free stack (slot 0 handed out first) and sets up the
// lock of the free stack. Called by the emulation layer's set-up; again is harmless
// while no listing is open.
void filelist_init();
// Opens a listing of `filespec` (a Linux path whose last part may hold "*" and "?";
// the directory before the last "/" must exist) and fills fileinfo with its first
// entry. Returns the handle 0..7, or -1: pattern too long, directory missing (then
// "\nWARNING: Cannot open directory %s " on the debug output), no free slot, or no
// entry. A failed call keeps neither a slot nor the directory.
long _findfirst(const char* filespec, struct _finddata_t* fileinfo);
// Fills fileinfo with the next entry and returns 0; at the end closes the listing
// and returns -1. A handle outside 0..7 or of a free slot returns -1.
int _findnext(long handle, struct _finddata_t* fileinfo);
// Closes the listing; TRUE. Closing twice, or an invalid handle, does nothing.
BOOL _findclose(HANDLE hFindFile);
// Takes a free slot (-1 when none) / releases one (a free slot stays free).
long filelist_open();
void filelist_close(long index);

// ---- Accounting ----

constexpr DWORD FILEUSER_THREADS = 2048;
// Accounted paths and modes must be shorter than these (a FATAL report otherwise;
// the open still goes ahead).
constexpr size_t FILEUSER_PATH_LIMIT = 100;
constexpr size_t FILEUSER_MODE_LIMIT = 10;

// Open-file count of each thread number (accounted opens minus closes).
extern SHORT fileuser_count[FILEUSER_THREADS];

// Sets up the per-thread locks (once), clears the counts, sets up the debug file's
// locks, then finds the network scripts. Called once in start-up.
void fileuser_init();
// The calling thread's number; above 2047 a FATAL report.
DWORD fileuser_thid();

// Accounted open of the translated name (fopen mode `format`); the thread's lock is
// held from a successful open until _file_close. Null on failure (nothing held).
FILE* _file_open(WORD u, const char* name, const char* format, const char* cfile, int line);
// As _file_open for a name that is already a Linux path (only "\" becomes "/").
FILE* _file_open_path(WORD u, const char* name, const char* format, const char* cfile, int line);
// Translated, not accounted (no lock, no count); the debug file uses it.
FILE* _file_open_raw(WORD u, const char* name, const char* format, const char* cfile, int line);
// Closes an accounted file on the thread that opened it and leaves its lock. Null:
// FATAL "file_close():1", nothing else. No accounted file open on this thread:
// "\nfp=%d thid=%d " on the debug output and FATAL "file_close():2", then closes.
void _file_close(WORD u, FILE* fp, const char* cfile, int line);
// fclose only.
void _file_close_raw(WORD u, FILE* fp, const char* cfile, int line);
// POSIX open of the translated name with flags `format` (also the creation mode),
// under the thread's lock. 0: lock left again, 0 returned (do not close). Any other
// result (also -1) comes back with the lock held: pass it to file_close_ub.
int file_open_ub(WORD u, const char* name, int format);
// Closes h (-1: nothing to close) and leaves the thread's lock.
void file_close_ub(WORD u, int h);
// Enter the thread's lock and count one file / uncount one and leave (a count of 0 is
// a FATAL report "file_close()"). For file work outside _file_open.
void fileuser_enter(WORD u);
void fileuser_leave(WORD u);
// Enter / leave the thread's lock without counting.
void fileuser_open_r(WORD u);
void fileuser_close_r(WORD u);
// Exclusive hold: every thread's lock in ascending order, then debug_file_lockw. The
// calling thread's own lock is re-entrant, so it may hold files itself.
void fileuser_open_w();
// Releases the exclusive hold: debug_file_unlockw, then the locks 2047 down to 0.
void fileuser_close_w();
// stat of the translated name.
int fileuser_stat(const char* filename, struct stat* buf);
// fileuser_permissions_path = fileuser_cfg_path + "/WAPI".
void fileuser_permission_path_update();

// ---- Network scripts ----

// Names found by fileuser_script_path_setup (the file name alone), empty when none.
extern char fileuser_script_interfaces_set_filename[64];
extern char fileuser_script_modify_rules_filename[64];
// Candidates in the order they are tried, each list ended by null.
extern const char* const fileuser_script_interfaces_set_menu[3];
extern const char* const fileuser_script_modify_rules_menu[3];

// For each script the first candidate present in fileuser_script_path becomes its
// name ("\nusing scriptname %s " through std_printf); none: a WARNING report
// "\"interfaces set\" script not found !" / "\"modify rules\" script not found !".
void fileuser_script_path_setup();
// "\ninterfaces set script: %s " and "\nmodify rules script: %s " on the debug output
// ("not found" for a missing script).
void fileuser_script_path_dump();
