// Configuration folders (see setupqmx_cfd.h).
#include "net/setupqmx_cfd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bformat.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "system/qmxarg.h"
#include "system/watchdog.h"

int (*SetupQMX_rootfile_commit)(const char* temporary, const char* root_file) = ::rename;
void (*SetupQMX_reboot)() = watchdog_reboot;

namespace {

constexpr BYTE FN_CFD = 0x15;
constexpr BYTE SETUPQMX_CFD_FN_LAST = 0x16;
constexpr int SETUPQMX_CFD_FIELDS_MAX = 23;
constexpr int ACTION_LAST = 7;

const char* base_unit_path() { return use_multi_partition ? QMXARG_ROOT_DIR_MP : QMXARG_ROOT_DIR; }

// The base folder resolved under the root folder, with its trailing "/".
std::string base_folder() {
  char resolved[QMX_PATH_MAX];
  if (qmx_root_resolve(resolved, sizeof resolved, base_unit_path()) == 0) return std::string();
  std::string s = resolved;
  if (s.empty() || s.back() != '/') s += '/';
  return s;
}

std::string in_base(const char* name) {
  const std::string base = base_folder();
  return base.empty() ? std::string() : base + name;
}

void refuse(const char* what, const char* name) {
  char comment[200];
  MySnprintf(comment, sizeof comment, "CFD %s refused: %.100s", what, name ? name : "");
  REPORT_ERROR(RPT_WARNING, comment);
}

// The longest name a use leaves room for, as the unit's 100-character commands did
// with the base "/home/" ("/home/QMXCFG/"); the two names of a rename or a copy count
// together (checked by the operation).
size_t limit_of(SETUPQMX_CFD_USE use) {
  const bool mp = use_multi_partition;
  switch (use) {
    case CFD_USE_RENAME:
      return mp ? 65 : 79;
    case CFD_USE_COPY_NEW:
      return mp ? 78 : 85;
    case CFD_USE_DELETE:
      return mp ? 79 : 86;
    case CFD_USE_SELECT:
    default:
      return SETUPQMX_CFD_ARG_MAX;
  }
}

bool is_dir(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool hex_value(char c, int* v) {
  if (c >= '0' && c <= '9') *v = c - '0';
  else if (c >= 'a' && c <= 'f') *v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') *v = c - 'A' + 10;
  else return false;
  return true;
}

bool hex2(const char* p, int* v) {
  int hi = 0, lo = 0;
  if (!hex_value(p[0], &hi) || !hex_value(p[1], &lo)) return false;
  *v = hi * 16 + lo;
  return true;
}

// Writes the root file through a temporary file and a rename, so that a stop between
// the two leaves the old root file. TRUE when the new one is in place.
bool write_root_file(const char* name) {
  char root_file[QMX_PATH_MAX];
  if (qmx_root_resolve(root_file, sizeof root_file, use_multi_partition ? QMXARG_ROOT_FILE_MP : QMXARG_ROOT_FILE) == 0)
    return false;
  const std::string temporary = std::string(root_file) + ".tmp";
  FILE* f = fopen(temporary.c_str(), "wb");
  if (!f) return false;
  const size_t n = strnlen(name, SETUPQMX_CFD_ARG_MAX);
  bool ok = fwrite(name, 1, n, f) == n;
  ok = fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = fclose(f) == 0 && ok;
  if (!ok || SetupQMX_rootfile_commit(temporary.c_str(), root_file) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

void select_folder(const char* name) {
  if (fileuser_cfg_path_state == RPS_OVERRIDE) return;
  if (!SetupQMX_cfd_name_valid(name, CFD_USE_SELECT)) return;
  const std::string path = in_base(name);
  if (path.empty() || path.size() >= QMX_PATH_MAX) return;
  MySnprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", path.c_str());
  if (!write_root_file(name)) REPORT_ERROR(RPT_WARNING, "CFD root file not written");
  fileuser_cfg_path_state = RPS_CONSOLE;
  SetupQMX_reboot();
}

// The commands of one field-15 value (value[0..length), no NUL inside).
void folder_commands(const char* value, size_t length) {
  char slot[ACTION_LAST + 1][SETUPQMX_CFD_ARG_MAX + 1] = {};
  bool have[ACTION_LAST + 1] = {};
  size_t at = 0;
  while (at < length) {
    int action = 0, code = 0;
    if (length - at < 4 || !hex2(value + at, &action) || !hex2(value + at + 2, &code) || action > ACTION_LAST) {
      REPORT_ERROR(RPT_WARNING, "CFD command action code out of range ");
      return;
    }
    at += 4;
    size_t end = at;
    while (end < length && value[end] != ',') end++;
    const size_t n = end - at;
    const bool fits = n <= SETUPQMX_CFD_ARG_MAX;
    if (fits) {
      memcpy(slot[action], value + at, n);
      slot[action][n] = '\0';
    } else {
      slot[action][0] = '\0';
      refuse("argument too long", "");
    }
    have[action] = fits;
    at = end < length ? end + 1 : end;
    if (!fits) continue;
    switch (action) {
      case 2:
        select_folder(slot[2]);
        break;
      case 4:
        if (have[3]) SetupQMX_cfd_rename(slot[3], slot[4]);
        break;
      case 6:
        if (have[5]) SetupQMX_cfd_copy(slot[5], slot[6]);
        break;
      case 7:
        SetupQMX_cfd_delete(slot[7]);
        break;
      default:
        break;
    }
  }
}

}  // namespace

BOOL SetupQMX_cfd_name_valid(const char* name, SETUPQMX_CFD_USE use) {
  static const char kShell[] = "\"$`'\\;&|<>()*?[]{}!~#";
  if (!name || !*name) {
    refuse("empty name", "");
    return FALSE;
  }
  const size_t n = strnlen(name, SETUPQMX_CFD_ARG_MAX + 1);
  if (n > limit_of(use)) {
    refuse("name too long", name);
    return FALSE;
  }
  if (strcmp(name, ".") == 0 || strstr(name, "..")) {
    refuse("name", name);
    return FALSE;
  }
  for (size_t i = 0; i < n; i++) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || strchr(kShell, c)) {
      refuse("name", name);
      return FALSE;
    }
  }
  return TRUE;
}

BOOL SetupQMX_cfd_rename(const char* src, const char* dst) {
  if (!SetupQMX_cfd_name_valid(src, CFD_USE_RENAME) || !SetupQMX_cfd_name_valid(dst, CFD_USE_RENAME)) return FALSE;
  if (strlen(src) + strlen(dst) > limit_of(CFD_USE_RENAME)) {
    refuse("rename names too long", dst);
    return FALSE;
  }
  const std::string from = in_base(src), to = in_base(dst);
  if (from.empty() || !is_dir(from)) return FALSE;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    refuse("rename onto an existing name", dst);
    return FALSE;
  }
  return rename(from.c_str(), to.c_str()) == 0 ? TRUE : FALSE;
}

BOOL SetupQMX_cfd_copy(const char* src, const char* dst) {
  if (!SetupQMX_cfd_name_valid(src, CFD_USE_RENAME) || !SetupQMX_cfd_name_valid(dst, CFD_USE_COPY_NEW)) return FALSE;
  const size_t limit = use_multi_partition ? 61 : 75;
  if (strlen(src) + strlen(dst) > limit) {
    refuse("copy names too long", dst);
    return FALSE;
  }
  const std::string from = in_base(src), to = in_base(dst);
  if (from.empty()) return FALSE;
  if (mkdir(to.c_str(), 0777) != 0 && errno != EEXIST) return FALSE;
  if (!is_dir(to) || !is_dir(from)) return FALSE;
  DIR* d = opendir(from.c_str());
  if (!d) return FALSE;
  BOOL all = TRUE;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.' || !strchr(e->d_name, '.')) continue;
    const std::string file = from + "/" + e->d_name;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::error_code ec;
    std::filesystem::copy_file(file, to + "/" + e->d_name, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) all = FALSE;
  }
  closedir(d);
  return all;
}

BOOL SetupQMX_cfd_delete(const char* src) {
  if (!SetupQMX_cfd_name_valid(src, CFD_USE_DELETE)) return FALSE;
  const std::string path = in_base(src);
  if (path.empty() || !is_dir(path)) return FALSE;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);  // links inside are removed, never followed
  return ec ? FALSE : TRUE;
}

BOOL SetupQMX_cfd_check(const char* cfd, const char* checkfile) {
  if (!cfd) return FALSE;
  struct stat st;
  if (stat(cfd, &st) != 0 || !S_ISDIR(st.st_mode)) return FALSE;
  if (!checkfile || !*checkfile) return TRUE;
  char file[SETUPQMX_CFD_ARG_MAX + 1];
  MySnprintf(file, sizeof file, "%s/%s", cfd, checkfile);
  return stat(file, &st) == 0 ? TRUE : FALSE;
}

void SetupQMX_cfd_newfolder(const char* path) {
  if (!path || !*path || SetupQMX_cfd_check(path, nullptr)) return;
  // mkdir(2) takes the name as it stands: nothing in it is ever run.
  if (mkdir(path, 0777) == 0) return;
  std::string comment = "configuration folder not created: ";
  comment += path;
  comment += " (";
  comment += strerror(errno);
  comment += ")";
  REPORT_ERROR(RPT_WARNING, comment.c_str());
}

void SetupQMX_select_config_folder(DWORD, WORD, const BYTE* data, WORD length, BOOL selected) {
  if (!data) return;
  const char* p = reinterpret_cast<const char*>(data);
  size_t at = 0;
  for (int fields = 0; fields < SETUPQMX_CFD_FIELDS_MAX && at + 3 <= length; fields++) {
    int number = 0;
    if (!hex2(p + at, &number) || number > SETUPQMX_CFD_FN_LAST) return;
    const size_t value = at + 3;  // past the number and its colon
    const void* nul = memchr(p + value, 0, length - value);
    if (!nul) return;  // the value runs past the data: nothing of it is read
    const size_t end = static_cast<size_t>(static_cast<const char*>(nul) - p);
    if (number == FN_CFD && !selected) folder_commands(p + value, end - value);
    at = end + 1;
  }
}

int find_and_send_config_folders(char* buffer, WORD* buflen, WORD* bufidx, const char* path, int level) {
  if (!buffer || !buflen || !bufidx || !path || !*path || level + 1 > 7) {
    REPORT_ERROR(RPT_WARNING, "");
    return -1;
  }
  std::string folder(path, strnlen(path, 200));
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      if (is_dir(folder + "/" + e->d_name)) names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  // The current folder: the word after the base folder in the configuration path.
  std::string current = fileuser_cfg_path;
  const size_t slash = current.find_last_of('/');
  if (slash != std::string::npos) current = current.substr(slash + 1);
  std::string list;
  if (!names.empty()) {
    list = "15:0101" + current;
    for (const std::string& n : names)
      if (n != current) list += ",0101" + n;
  }
  if (list.size() + 1 > *buflen) {
    REPORT_ERROR(RPT_WARNING, "CFD folder list does not fit");
    return -1;
  }
  memcpy(buffer + *bufidx, list.data(), list.size());
  buffer[*bufidx + list.size()] = '\0';
  const WORD written = static_cast<WORD>(list.size() + 1);
  *bufidx = static_cast<WORD>(*bufidx + written);
  *buflen = static_cast<WORD>(*buflen - written);
  return written;
}
