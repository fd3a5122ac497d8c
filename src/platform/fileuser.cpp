// Directory listings over glob, and per-thread accounting of the system's open files.
#include "platform/fileuser.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/report.h"

// Does two main jobs: it offers _findfirst-style directory listings on top of glob, and it
// accounts for open files by thread. A listing borrows a slot from a fixed pool, and its slot
// number is the handle. An accounted open enters the calling thread's critical section and stays
// in it until the matching close, so fileuser_open_w, which enters all sections, waits until other
// threads have closed their accounted files. The set-up also picks the network script names.
SHORT fileuser_count[FILEUSER_THREADS] = {};

char fileuser_script_interfaces_set_filename[64] = "";
char fileuser_script_modify_rules_filename[64] = "";
const char* const fileuser_script_interfaces_set_menu[3] = {"qmx_interfaces_set.sh", "interfaces_set", nullptr};
const char* const fileuser_script_modify_rules_menu[3] = {"qmx_modify_rules.sh", "modify_rules", nullptr};

namespace {

// Linux paths built by this module.
constexpr size_t kPathBuffer = 1024;

// ---- Listing slots ----

// Guards only the free stack; a slot in use belongs to the thread that opened it.
CRITICAL_SECTION cs_filelist = nullptr;
// The index field does two jobs: -1 marks a free slot, and any other value is the position of the
// next glob result to hand out.
FILELIST flist[FILELIST_SLOTS];
// Stack of free slot numbers; the top entry is handed out next.
WORD flistpoolfreelist[FILELIST_SLOTS];
// Counts the free slots; the entry just below it is the next one handed out.
WORD flistpooltop = 0;
std::once_flag g_filelist_once;

// Drops every listing, open ones included, so handles given out earlier mean nothing afterwards.
// It takes no lock itself: the caller holds cs_filelist or runs inside the one-time set-up.
void filelist_reset() {
  for (FILELIST& fl : flist) {
    globfree(&fl.g);
    memset(&fl.g, 0, sizeof fl.g);
    if (fl.dp) closedir(fl.dp);
    fl.dp = nullptr;
    fl.index = -1;
  }
  // Filled in descending order so that the top of the stack is slot 0 and the first listings get
  // the lowest numbers.
  for (int i = 0; i < FILELIST_SLOTS; ++i) flistpoolfreelist[i] = static_cast<WORD>(FILELIST_SLOTS - 1 - i);
  flistpooltop = FILELIST_SLOTS;
}

// Sets the listings up on first use, whoever comes first.
bool filelist_first_init() {
  bool first = false;
  std::call_once(g_filelist_once, [&first] {
    InitializeCriticalSection(&cs_filelist, 0);
    filelist_reset();
    first = true;
  });
  // True only for the call that did the set-up, which tells filelist_init that the pool is fresh
  // and needs no second reset.
  return first;
}

// Fills fileinfo from one matched path; false (nothing changed) when the name does not
// fit the record.
bool fill_fileinfo(struct _finddata_t* fileinfo, const char* path) {
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  const size_t len = strnlen(name, FINDDATA_NAME_SIZE);
  if (len >= FINDDATA_NAME_SIZE) {
    // Cutting it could name another file, which the caller might open or delete.
    _report_error(RPT_WARNING, "listing: name too long, skipped", __FILE__, __LINE__, FALSE, FALSE);
    return false;
  }
  // lstat describes a symbolic link itself, not its target, so a link to a directory is not marked
  // as one. If the entry has vanished since glob ran, it is still listed, as a non-directory with
  // zero times.
  if (lstat(path, &fileinfo->statbuf) != 0) memset(&fileinfo->statbuf, 0, sizeof fileinfo->statbuf);
  if (S_ISDIR(fileinfo->statbuf.st_mode))
    fileinfo->attrib |= FILE_ATTRIB_DIRECTORY;
  else
    fileinfo->attrib &= ~FILE_ATTRIB_DIRECTORY;
  memcpy(fileinfo->name, name, len);
  fileinfo->name[len] = '\0';
  // On Linux st_ctime is the time of the last status change, so time_create moves when, for
  // example, the permissions change.
  fileinfo->time_create = fileinfo->statbuf.st_ctime;
  fileinfo->time_access = fileinfo->statbuf.st_atime;
  return true;
}

// Hands out the slot's next entry whose name fits; false at the end.
bool next_entry(FILELIST& fl, struct _finddata_t* fileinfo) {
  while (fl.index >= 0 && static_cast<size_t>(fl.index) < fl.g.gl_pathc) {
    // The position moves on before the name is checked, so a name that is too long is skipped once
    // and not met again.
    const char* path = fl.g.gl_pathv[fl.index++];
    if (fill_fileinfo(fileinfo, path)) return true;
  }
  return false;
}

// ---- File-user locks ----

CRITICAL_SECTION cs_fileuser[FILEUSER_THREADS] = {};
// Set up and never entered.
CRITICAL_SECTION cs_thid = nullptr;
std::once_flag g_sections_once;

void sections_ready() {
  // Each entry and exit passes through here, so the sections exist even if a file is opened before
  // fileuser_init has run.
  std::call_once(g_sections_once, [] {
    InitializeCriticalSection(&cs_thid, 0);
    for (CRITICAL_SECTION& cs : cs_fileuser) InitializeCriticalSection(&cs, 0);
  });
}

// The id is used as an array index without a check; callers test it with valid_thread first.
void enter_thread(DWORD thid) {
  sections_ready();
  EnterCriticalSection(&cs_fileuser[thid]);
}

void leave_thread(DWORD thid) {
  sections_ready();
  LeaveCriticalSection(&cs_fileuser[thid]);
}

bool valid_thread(DWORD thid) { return thid < FILEUSER_THREADS; }

using PathBuilder = UINT (*)(char*, LONG, const char*, const char*, int);

// The two public opens differ only in the builder that turns the name into a path. On success the
// thread's section stays entered and its count goes up by one, and _file_close undoes both. On
// failure the section is left at once, so a null result needs no close.
FILE* accounted_open(PathBuilder build, const char* name, const char* format, const char* cfile, int line) {
  if (!format) format = "";
  char path[kPathBuffer];
  build(path, sizeof path, name, cfile, line);
  if (strnlen(path, FILEUSER_PATH_LIMIT) >= FILEUSER_PATH_LIMIT || strnlen(format, FILEUSER_MODE_LIMIT) >= FILEUSER_MODE_LIMIT)
    _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
  const DWORD thid = fileuser_thid();
  // fileuser_thid has already reported an id out of range; this test keeps the id from being used
  // as an index should that report return.
  if (!valid_thread(thid)) return nullptr;
  enter_thread(thid);
  FILE* fp = path[0] ? fopen(path, format) : nullptr;
  if (fp)
    ++fileuser_count[thid];
  else
    leave_thread(thid);
  return fp;
}

// One network script: its candidates, where the name found goes, the report text.
struct ScriptRow {
  const char* const* menu;
  char* found;
  size_t found_size;
  const char* missing;
};

const ScriptRow kScripts[] = {
    {.menu = fileuser_script_interfaces_set_menu,
     .found = fileuser_script_interfaces_set_filename,
     .found_size = sizeof fileuser_script_interfaces_set_filename,
     .missing = "\"interfaces set\" script not found !"},
    {.menu = fileuser_script_modify_rules_menu,
     .found = fileuser_script_modify_rules_filename,
     .found_size = sizeof fileuser_script_modify_rules_filename,
     .missing = "\"modify rules\" script not found !"},
};

}  // namespace

// ---- Listings ----

void filelist_init() {
  if (filelist_first_init()) return;
  EnterCriticalSection(&cs_filelist);
  filelist_reset();
  LeaveCriticalSection(&cs_filelist);
}

long filelist_open() {
  filelist_first_init();
  long slot = -1;
  EnterCriticalSection(&cs_filelist);
  if (flistpooltop > 0) {
    // The slot closed last is handed out first. When none is free the result is -1; 0 is a valid
    // handle.
    slot = flistpoolfreelist[--flistpooltop];
    flist[slot].index = 0;  // in use from here on
  }
  LeaveCriticalSection(&cs_filelist);
  return slot;
}

void filelist_close(long index) {
  if (index < 0 || index >= FILELIST_SLOTS) return;
  FILELIST& fl = flist[index];
  // A free slot may already belong to another listing: leave it alone.
  if (fl.index == -1) return;
  // The glob results and the directory are released before the slot goes back on the stack,
  // because from then on another thread may take it. The mark -1 is written under the same lock;
  // written later, it could wipe out the new owner's mark.
  globfree(&fl.g);
  memset(&fl.g, 0, sizeof fl.g);
  if (fl.dp) closedir(fl.dp);
  fl.dp = nullptr;
  EnterCriticalSection(&cs_filelist);
  if (flistpooltop < FILELIST_SLOTS) flistpoolfreelist[flistpooltop++] = static_cast<WORD>(index);
  fl.index = -1;
  LeaveCriticalSection(&cs_filelist);
}

long _findfirst(const char* filespec, struct _finddata_t* fileinfo) {
  if (!filespec || !fileinfo) return -1;
  const size_t len = strnlen(filespec, FILELIST_PATTERN_MAX);
  if (len >= FILELIST_PATTERN_MAX) return -1;
  char dir[FILELIST_PATTERN_MAX];
  memcpy(dir, filespec, len + 1);
  char* slash = strrchr(dir, '/');
  if (!slash)
    memcpy(dir, ".", 2);
  else if (slash == dir)
    dir[1] = '\0';
  else
    *slash = '\0';

  fileinfo->dp = opendir(dir);
  if (!fileinfo->dp) {
    dbg_printf("\nWARNING: Cannot open directory %s ", dir);
    return -1;
  }
  const long slot = filelist_open();
  if (slot < 0) {
    // The directory does not belong to a slot yet, so it has to be closed here.
    closedir(fileinfo->dp);
    fileinfo->dp = nullptr;
    return -1;
  }
  FILELIST& fl = flist[slot];
  fl.dp = fileinfo->dp;
  // glob also returns non-zero when nothing matches, so an empty result and a failure both end in
  // -1. The matches are collected here once; files created later do not show up in _findnext.
  if (glob(filespec, 0, nullptr, &fl.g) != 0 || !next_entry(fl, fileinfo)) {
    filelist_close(slot);  // closes the directory too
    fileinfo->dp = nullptr;
    return -1;
  }
  return slot;
}

int _findnext(long handle, struct _finddata_t* fileinfo) {
  if (!fileinfo) return -1;
  if (handle < 0 || handle >= FILELIST_SLOTS) {
    // Every directory handed out belongs to its listing's slot and is closed with
    // it; closing it here as well would close it twice.
    fileinfo->dp = nullptr;
    return -1;
  }
  FILELIST& fl = flist[handle];
  if (fl.index < 0) return -1;
  if (next_entry(fl, fileinfo)) return 0;
  // Reaching the end closes the listing by itself, so the caller must not use fileinfo->dp or ask
  // for more entries with this handle.
  filelist_close(handle);
  fileinfo->dp = nullptr;
  return -1;
}

BOOL _findclose(HANDLE hFindFile) {
  filelist_close(static_cast<long>(reinterpret_cast<intptr_t>(hFindFile)));
  return TRUE;
}

// ---- Accounting ----

void fileuser_init() {
  sections_ready();
  // Clears the counts without leaving any section, so it belongs before the first accounted open.
  memset(fileuser_count, 0, sizeof fileuser_count);
  // Has to come before the script search, which prints through std_printf and so takes the
  // debug-file locks.
  debug_file_lock_init();
  fileuser_script_path_setup();
}

DWORD fileuser_thid() {
  const DWORD thid = GetCurrentThreadId();
  if (!valid_thread(thid)) _report_error(RPT_FATAL, "", __FILE__, __LINE__, FALSE, FALSE);
  return thid;
}

FILE* _file_open(WORD, const char* name, const char* format, const char* cfile, int line) {
  return accounted_open(_fileuser_path_translate, name, format, cfile, line);
}

FILE* _file_open_path(WORD, const char* name, const char* format, const char* cfile, int line) {
  return accounted_open(_fileuser_path_convert, name, format, cfile, line);
}

// Neither enters a section nor counts, so its stream must go to _file_close_raw; _file_close would
// lower a count and leave a section that this open never touched.
FILE* _file_open_raw(WORD, const char* name, const char* format, const char* cfile, int line) {
  char path[kPathBuffer];
  _fileuser_path_translate(path, sizeof path, name, cfile, line);
  if (!path[0] || !format) return nullptr;
  return fopen(path, format);
}

void _file_close(WORD, FILE* fp, const char* cfile, int line) {
  if (!fp) {
    _report_error(RPT_FATAL, "file_close():1", cfile, line, FALSE, FALSE);
    return;
  }
  // The count and the section are those of the calling thread, so a file has to be closed by the
  // thread that opened it.
  const DWORD thid = fileuser_thid();
  if (!valid_thread(thid)) {
    fclose(fp);
    return;
  }
  if (fileuser_count[thid] == 0) {
    dbg_printf("\nfp=%d thid=%d ", static_cast<int>(reinterpret_cast<intptr_t>(fp)), static_cast<int>(thid));
    _report_error(RPT_FATAL, "file_close():2", cfile, line, FALSE, FALSE);
  }
  --fileuser_count[thid];
  // Closed before the section is left, so a thread waiting in fileuser_open_w gets in only after
  // the stream is flushed and closed.
  fclose(fp);
  leave_thread(thid);
}

void _file_close_raw(WORD, FILE* fp, const char*, int) {
  if (fp) fclose(fp);
}

int file_open_ub(WORD, const char* name, int format) {
  char path[kPathBuffer];
  _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
  const DWORD thid = fileuser_thid();
  if (!valid_thread(thid)) return -1;
  enter_thread(thid);
  const int h = path[0] ? open(path, format, format) : -1;
  if (h == 0) {
    leave_thread(thid);
    return 0;
  }
  return h;
}

void file_close_ub(WORD, int h) {
  // A handle of -1 skips the close but still leaves the section, which file_open_ub keeps entered
  // when its open fails.
  if (h != -1) close(h);
  const DWORD thid = fileuser_thid();
  if (valid_thread(thid)) leave_thread(thid);
}

void fileuser_enter(WORD) {
  const DWORD thid = fileuser_thid();
  if (!valid_thread(thid)) return;
  enter_thread(thid);
  // Pairs with fileuser_leave, which lowers the count again. The _r pair below uses the section
  // alone, so mixing the two pairs would leave the count wrong.
  ++fileuser_count[thid];
}

void fileuser_leave(WORD) {
  const DWORD thid = fileuser_thid();
  if (!valid_thread(thid)) return;
  if (fileuser_count[thid] == 0) _report_error(RPT_FATAL, "file_close()", __FILE__, __LINE__, FALSE, FALSE);
  --fileuser_count[thid];
  leave_thread(thid);
}

void fileuser_open_r(WORD) {
  const DWORD thid = fileuser_thid();
  if (valid_thread(thid)) enter_thread(thid);
}

void fileuser_close_r(WORD) {
  const DWORD thid = fileuser_thid();
  if (valid_thread(thid)) leave_thread(thid);
}

void fileuser_open_w() {
  sections_ready();
  // Entered in ascending order by every caller, then the debug file's writer lock. From here until
  // fileuser_close_w, other threads cannot make an accounted open.
  for (DWORD i = 0; i < FILEUSER_THREADS; ++i) EnterCriticalSection(&cs_fileuser[i]);
  debug_file_lockw();
}

void fileuser_close_w() {
  sections_ready();
  debug_file_unlockw();
  // Unwinds in reverse order. The test lowers i after comparing it, so the body runs from
  // FILEUSER_THREADS - 1 down to 0 without the unsigned counter being used below zero.
  for (DWORD i = FILEUSER_THREADS; i-- > 0;) LeaveCriticalSection(&cs_fileuser[i]);
}

int fileuser_stat(const char* filename, struct stat* buf) {
  char path[kPathBuffer];
  _fileuser_path_translate(path, sizeof path, filename, __FILE__, __LINE__);
  // Follows symbolic links, unlike the listings, and enters no section.
  return stat(path, buf);
}

void fileuser_permission_path_update() {
  // The result is a copy built from fileuser_cfg_path, so this must run again whenever that path
  // changes.
  MySnprintf(fileuser_permissions_path, sizeof fileuser_permissions_path, "%s/WAPI", fileuser_cfg_path);
}

// ---- Network scripts ----

void fileuser_script_path_setup() {
  for (const ScriptRow& row : kScripts) {
    // Cleared first, so that a repeated search does not keep a name whose script has gone.
    row.found[0] = '\0';
    for (const char* const* cand = row.menu; *cand; ++cand) {
      char path[kPathBuffer];
      const int n = snprintf(path, sizeof path, "%s/%s", fileuser_script_path, *cand);
      struct stat st;
      // A path too long for the buffer is treated like a missing script: the next candidate is
      // tried, and the first one that exists wins.
      if (n < 0 || static_cast<size_t>(n) >= sizeof path || stat(path, &st) != 0) continue;
      // Stores the bare name only; whoever uses it has to put fileuser_script_path in front.
      snprintf(row.found, row.found_size, "%s", *cand);
      std_printf("\nusing scriptname %s ", *cand);
      break;
    }
    if (!row.found[0]) _report_error(RPT_WARNING, row.missing, __FILE__, __LINE__, FALSE, FALSE);
  }
}

void fileuser_script_path_dump() {
  dbg_printf("\ninterfaces set script: %s ",
             fileuser_script_interfaces_set_filename[0] ? fileuser_script_interfaces_set_filename : "not found");
  dbg_printf("\nmodify rules script: %s ",
             fileuser_script_modify_rules_filename[0] ? fileuser_script_modify_rules_filename : "not found");
}
