// Path translation of DOS-style and bare file names into the unit's directories.
#include "platform/pathxlate.h"

#include <cstring>
#include <strings.h>

#include "platform/paths.h"
#include "platform/report.h"

namespace {

// Chooses the directory by the name and its extension.
const char* directory_for(const char* src, const char* cfile, int line) {
  if (strcasecmp(src, "debug.txt") == 0) return fileuser_log_path;
  if (strcasecmp(src, "PI.CFG") == 0) return fileuser_system_path;
  const char* ext = strrchr(src, '.');
  if (ext && strcasecmp(ext, ".CFG") == 0) {
    if (fileuser_cfg_path[0] == '\0') _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return fileuser_cfg_path;
  }
  if (ext && strcasecmp(ext, ".bmp") == 0) return fileuser_log_path;
  return fileuser_system_path;
}

// Writes dir + "/" (when dir is given) + name with "\" turned into "/" into dst.
// Returns the bytes written including NUL, or 0 with dst empty when it does not fit.
UINT compose(char* dst, size_t dstlen, const char* dir, const char* name) {
  const size_t dirlen = dir ? strlen(dir) : 0;
  const size_t head = dir ? dirlen + 1 : 0;
  const size_t total = head + strlen(name) + 1;
  if (total > dstlen) {
    dst[0] = '\0';
    return 0;
  }
  if (dir) {
    memcpy(dst, dir, dirlen);
    dst[dirlen] = '/';
  }
  for (size_t i = 0; name[i]; ++i) dst[head + i] = name[i] == '\\' ? '/' : name[i];
  dst[total - 1] = '\0';
  return static_cast<UINT>(total);
}

}  // namespace

UINT _fileuser_path_translate(char* dst, LONG dstlen, const char* src, const char* cfile, int line) {
  if (!dst || dstlen <= 0) return 0;
  if (!src) src = "";
  const char* dir = directory_for(src, cfile, line);
  const char* rest = src;
  if (rest[0] == '\\' || rest[0] == '/') {
    dir = filesystem_root_path;
    rest += 1;
  } else if ((rest[0] == 'C' || rest[0] == 'c') && rest[1] == ':' && (rest[2] == '\\' || rest[2] == '/')) {
    rest += 3;
  } else if (rest[0] == '.') {
    rest += 1;
  }
  return compose(dst, static_cast<size_t>(dstlen), dir, rest);
}

UINT _fileuser_path_convert(char* dst, LONG dstlen, const char* src, const char*, int) {
  if (!dst || dstlen <= 0) return 0;
  return compose(dst, static_cast<size_t>(dstlen), nullptr, src ? src : "");
}
