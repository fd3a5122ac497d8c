// Request path to served file.
#include "web/web_file.h"

#include <cstdio>
#include <cstring>

#include "platform/fileuser.h"
#include "platform/paths.h"

namespace {

bool has_dotdot_component(const char* path) {
  for (const char* c = path; *c;) {
    const char* end = strchr(c, '/');
    const size_t n = end ? static_cast<size_t>(end - c) : strlen(c);
    if (n == 2 && c[0] == '.' && c[1] == '.') return true;
    if (!end) break;
    c = end + 1;
  }
  return false;
}

// TRUE when name lies below folder (folder + "/" + something).
bool web_file_inside(const char* name, const char* folder) {
  const size_t n = strlen(folder);
  return n > 0 && strncmp(name, folder, n) == 0 && name[n] == '/' && name[n + 1] != '\0';
}

BOOL refuse(char* dst, size_t dstlen) {
  if (dst && dstlen) dst[0] = '\0';
  return FALSE;
}

}  // namespace

BOOL web_file_name_resolve(const char* path, char* dst, size_t dstlen) {
  if (!dst || dstlen == 0) return FALSE;
  if (!path || path[0] != '/' || strchr(path, '\\') || has_dotdot_component(path)) return refuse(dst, dstlen);
  char name[WEB_FILE_NAME_MAX + 1];
  if (!strchr(path + 1, '/')) {
    const int n = snprintf(name, sizeof name, "%s%s", fileuser_system_path, path);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) return refuse(dst, dstlen);
  } else if (qmx_root_resolve(name, sizeof name, path) == 0) {
    return refuse(dst, dstlen);
  }
  const size_t len = strlen(name);
  // The file layer stops the unit on a name it cannot account: such a name is missing.
  if (len >= WEB_FILE_NAME_MAX || len >= FILEUSER_PATH_LIMIT || len >= dstlen) return refuse(dst, dstlen);
  if (!web_file_inside(name, fileuser_system_path) && !web_file_inside(name, fileuser_log_path))
    return refuse(dst, dstlen);
  memcpy(dst, name, len + 1);
  return TRUE;
}
