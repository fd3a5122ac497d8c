// Win32- and DOS-style file and directory calls over POSIX: file handles that carry
// descriptors, directory change and creation with path translation and reports, the
// disk-space query, the file search and the console mode switch.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dbgout.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/sysport.h"

namespace {

constexpr size_t kChdirPathMax = 4096;
constexpr size_t kMkdirPathMax = 1024;
constexpr size_t kDeletePathMax = 4096;
constexpr int kFindFirstPathMax = 100;
constexpr uint64_t kSectorBytes = 4096;

// Thread-safe error text (GNU strerror_r may return a static text instead of buf).
const char* error_text(int err, char* buf, size_t len) { return strerror_r(err, buf, len); }

DWORD saturate32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<DWORD>(v); }

// Closes a directory stream when the search leaves its level.
struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

void print_cannot_open(const char* directory) {
  dbg_printf("WARNING: Cannot open directory %s %s-%d", directory, extract_filename(__FILE__), __LINE__);
}

// Searches the open directory `dir` whose absolute path is `path`.
int search_directory(DIR* dir, const std::string& path, const char* name, char* out, int length) {
  const int fd = dirfd(dir);
  while (struct dirent* entry = readdir(dir)) {
    const char* entry_name = entry->d_name;
    if (strcmp(entry_name, ".") == 0 || strcmp(entry_name, "..") == 0) continue;
    struct stat sb {};
    if (fstatat(fd, entry_name, &sb, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(sb.st_mode)) {
      const int sub_fd = openat(fd, entry_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      DirStream sub(sub_fd >= 0 ? fdopendir(sub_fd) : nullptr);
      if (!sub) {
        if (sub_fd >= 0) close(sub_fd);
        print_cannot_open(entry_name);
        continue;
      }
      if (search_directory(sub.get(), path + "/" + entry_name, name, out, length) == 1) return 1;
    } else if (strcmp(entry_name, name) == 0) {
      // A cut path would name another file: pass over a path that does not fit.
      const std::string found = path + "/" + entry_name;
      if (found.size() < static_cast<size_t>(length)) {
        memcpy(out, found.c_str(), found.size() + 1);
        return 1;
      }
    }
  }
  return 0;
}

std::mutex g_console_mode_mutex;
struct termios g_console_saved {};
bool g_console_saved_valid = false;

}  // namespace

// ---- File handles ----

HANDLE sysport_file_handle(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>((static_cast<uintptr_t>(fd) + 1) * SYSPORT_FILE_HANDLE_UNIT);
}

int sysport_file_descriptor(HANDLE file) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(file);
  if (v % SYSPORT_FILE_HANDLE_UNIT != 0) return -1;
  const uintptr_t n = v / SYSPORT_FILE_HANDLE_UNIT;
  if (n == 0 || n - 1 > static_cast<uintptr_t>(INT_MAX)) return -1;
  return static_cast<int>(n - 1);
}

BOOL sysport_is_file_handle(HANDLE handle) { return sysport_file_descriptor(handle) >= 0 ? TRUE : FALSE; }

BOOL sysport_file_close(HANDLE file) {
  const int fd = sysport_file_descriptor(file);
  if (fd < 0) return FALSE;
  return close(fd) == 0 ? TRUE : FALSE;
}

HANDLE CreateFile(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) {
  if (!name) return INVALID_HANDLE_VALUE;
  return sysport_file_handle(open(name, O_RDONLY | O_CREAT, 0700));
}

// An error gives FALSE and a count of 0, never a count of all ones that a caller
// would take as four gigabytes read.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read_count, void*) {
  const int fd = sysport_file_descriptor(file);
  ssize_t n;
  do {
    n = fd < 0 ? (errno = EBADF, -1) : read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  if (read_count) *read_count = n < 0 ? 0 : static_cast<DWORD>(n);
  return n < 0 ? FALSE : TRUE;
}

BOOL SetFileTime(HANDLE, const FILETIME*, const FILETIME*, const FILETIME*) { return TRUE; }

BOOL SetFileAttributes(const char*, DWORD) { return TRUE; }

// ---- Deleting files ----

BOOL DeleteFile(const char* name) {
  char path[kDeletePathMax];
  if (_fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) == 0) return FALSE;
  return unlink(path) == 0 ? TRUE : FALSE;
}

BOOL DeleteSystemFile(const char* name) {
  if (unlink(name ? name : "") == 0) return TRUE;
  char buf[128];
  dbg_printf_raw("\n%s: error:%s ", "DeleteSystemFile", error_text(errno, buf, sizeof buf));
  return FALSE;
}

// ---- Directories ----

BOOL directory_exists(const char* path) {
  struct stat sb {};
  return path && stat(path, &sb) == 0 && S_ISDIR(sb.st_mode) ? TRUE : FALSE;
}

int _chdir(const char* name) {
  if (!name) name = "";
  char path[kChdirPathMax];
  char buf[128];
  int err = 0;
  struct stat sb {};
  if (_fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) == 0) {
    err = ENAMETOOLONG;
  } else if (stat(path, &sb) != 0) {
    err = errno;
  } else if (!S_ISDIR(sb.st_mode)) {
    err = ENOTDIR;
  }
  if (err != 0) {
    _report_error(RPT_SOFTWARE, "chdir error (1)", __FILE__, __LINE__, TRUE, FALSE);
    dbg_printf("\n%s (%s) not found ", name, error_text(err, buf, sizeof buf));
    return -1;
  }
  if (chdir(path) != 0) {
    err = errno;
    _report_error(RPT_SOFTWARE, "chdir error (2)", __FILE__, __LINE__, TRUE, FALSE);
    dbg_printf("\n%s (%s) ", name, error_text(err, buf, sizeof buf));
    return -1;
  }
  return 0;
}

int _mkdir(const char* name, BOOL translate) {
  if (!name) name = "";
  char path[kMkdirPathMax];
  char buf[128];
  int err = 0;
  // A name that does not fit is refused: a cut name would create another directory.
  if (translate) {
    if (_fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) == 0) err = ENAMETOOLONG;
  } else if (strlen(name) >= sizeof path) {
    err = ENAMETOOLONG;
  } else {
    memcpy(path, name, strlen(name) + 1);
  }
  if (err == 0) {
    if (directory_exists(path)) return 0;
    if (mkdir(path, 0775) == 0) return 0;
    err = errno;
  }
  _report_error(RPT_SOFTWARE, "mkdir error", __FILE__, __LINE__, TRUE, FALSE);
  dbg_printf("\n%s (%s) ", name, error_text(err, buf, sizeof buf));
  return -1;
}

char* _getcwd(char* buffer, int length) {
  if (!buffer || length <= 0) return nullptr;
  return getcwd(buffer, static_cast<size_t>(length));
}

// ---- Disk space ----

void sysport_disk_geometry(uint64_t block_size, uint64_t free_blocks, uint64_t total_blocks,
                           DWORD* sectors_per_cluster, DWORD* bytes_per_sector, DWORD* free_clusters,
                           DWORD* total_clusters) {
  // Blocks below 4096 bytes would give 0 sectors per cluster and so no free space at
  // all; they are counted as whole 4096-byte clusters instead. Sizes that 32 bits
  // cannot hold saturate rather than wrap to a small number.
  uint64_t spc = block_size / kSectorBytes;
  if (spc == 0) spc = 1;
  const unsigned __int128 cluster_bytes = static_cast<unsigned __int128>(spc) * kSectorBytes;
  const auto clusters = [&](uint64_t blocks) {
    const unsigned __int128 n = static_cast<unsigned __int128>(blocks) * block_size / cluster_bytes;
    return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(n);
  };
  if (sectors_per_cluster) *sectors_per_cluster = saturate32(spc);
  if (bytes_per_sector) *bytes_per_sector = static_cast<DWORD>(kSectorBytes);
  if (free_clusters) *free_clusters = clusters(free_blocks);
  if (total_clusters) *total_clusters = clusters(total_blocks);
}

BOOL GetDiskFreeSpace(const char* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                      DWORD* free_clusters, DWORD* total_clusters) {
  struct statvfs sv {};
  if (!root || statvfs(root, &sv) != 0) return FALSE;
  const uint64_t block_size = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
  sysport_disk_geometry(block_size, sv.f_bfree, sv.f_blocks, sectors_per_cluster, bytes_per_sector,
                        free_clusters, total_clusters);
  return TRUE;
}

BOOL GetDiskFreeSpaceA(const char*, DWORD*, DWORD*, DWORD*, DWORD*) { return FALSE; }

// ---- File search ----

// The search walks descriptors (openat/fdopendir) instead of changing the working
// directory, so it is safe beside the other threads' relative file names.
int find_file(const char* directory, const char* name, char* out, int length) {
  if (!directory || !name || !out || length <= 0) return -1;
  char real[PATH_MAX];
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DirStream dir(fd >= 0 ? fdopendir(fd) : nullptr);
  if (!dir || !realpath(directory, real)) {
    if (!dir && fd >= 0) close(fd);
    print_cannot_open(directory);
    return -1;
  }
  std::string path = real;
  if (path == "/") path.clear();
  return search_directory(dir.get(), path, name, out, length);
}

HANDLE FindFirstFile(const char* name, void*) {
  char path[kFindFirstPathMax];
  if (find_file(".", name, path, sizeof path) != 1) return INVALID_HANDLE_VALUE;
  return sysport_file_handle(open(path, O_RDWR));
}

// FindFirstFile hands out an open descriptor; closing it here keeps it from leaking.
BOOL FindClose(HANDLE find) { return sysport_file_close(find); }

// ---- Console mode ----

void changemode(int dir) {
  std::lock_guard<std::mutex> lock(g_console_mode_mutex);
  if (dir == 1) {
    struct termios now {};
    if (tcgetattr(STDIN_FILENO, &now) != 0) return;
    // A second switch keeps the settings from before the first, so one restore
    // always gets back to the terminal as it was.
    if (!g_console_saved_valid) {
      g_console_saved = now;
      g_console_saved_valid = true;
    }
    now.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &now);
  } else if (g_console_saved_valid) {
    // Restoring settings never kept would put zeroed settings on the terminal.
    tcsetattr(STDIN_FILENO, TCSANOW, &g_console_saved);
    g_console_saved_valid = false;
  }
}
