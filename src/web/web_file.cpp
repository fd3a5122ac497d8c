// Request path to served file.
#include "web/web_file.h"

#include <strings.h>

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

// The part of name below folder, or null when name does not lie below it.
const char* below(const char* name, const char* folder) {
  return web_file_inside(name, folder) ? name + strlen(folder) + 1 : nullptr;
}

// TRUE when a dot-separated part of the file or folder name [c, c + n) after its first
// is `word` (case ignored): "PI.CFG", "PI.CFG.damaged-20240101-120000", "tmp_NP.ID" and
// "QMX.ID.boss" all carry a record or identity file's extension.
bool carries_extension(const char* c, size_t n, const char* word) {
  const size_t w = strlen(word);
  for (const char* dot = static_cast<const char*>(memchr(c, '.', n)); dot;) {
    const char* part = dot + 1;
    const size_t left = n - static_cast<size_t>(part - c);
    const char* next = static_cast<const char*>(memchr(part, '.', left));
    const size_t len = next ? static_cast<size_t>(next - part) : left;
    if (len == w && strncasecmp(part, word, w) == 0) return true;
    dot = next;
  }
  return false;
}

// TRUE when a folder or file name on the way from the system folder to the file is
// one the unit keeps its records, identities or backups in.
bool closed_component(const char* rest) {
  for (const char* c = rest; *c;) {
    const char* end = strchr(c, '/');
    const size_t n = end ? static_cast<size_t>(end - c) : strlen(c);
    if ((n == 8 && strncasecmp(c, "QMXBCKUP", 8) == 0) || carries_extension(c, n, "CFG") ||
        carries_extension(c, n, "ID"))
      return true;
    if (!end) break;
    c = end + 1;
  }
  return false;
}

bool ends_with(const char* name, const char* tail) {
  const size_t n = strlen(name), t = strlen(tail);
  return n > t && strcasecmp(name + n - t, tail) == 0;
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

WEB_FILE_KIND web_file_kind(const char* resolved) {
  if (!resolved || !resolved[0] || has_dotdot_component(resolved) || strchr(resolved, '\\')) return WEB_FILE_CLOSED;
  // The permission folder and the configuration folder hold the unit's records; either
  // may lie in the system folder (the configuration folder may even be it).
  if (fileuser_permissions_path[0] && web_file_inside(resolved, fileuser_permissions_path)) return WEB_FILE_CLOSED;
  const bool cfg_elsewhere = fileuser_cfg_path[0] && strcmp(fileuser_cfg_path, fileuser_system_path) != 0 &&
                             !web_file_inside(fileuser_system_path, fileuser_cfg_path);
  if (cfg_elsewhere && web_file_inside(resolved, fileuser_cfg_path)) return WEB_FILE_CLOSED;
  if (const char* rest = below(resolved, fileuser_system_path)) {
    if (closed_component(rest)) return WEB_FILE_CLOSED;
    if (strcmp(rest, WEB_FILE_OPTIONS_NAME) == 0) return WEB_FILE_OPTIONS;
    if (strncmp(rest, "qmxweb/", 7) == 0 && ends_with(rest, ".js")) return WEB_FILE_CONSOLE;
    if (ends_with(rest, ".html") || ends_with(rest, ".htm")) return WEB_FILE_PAGE;
    return WEB_FILE_SYSTEM;
  }
  if (const char* rest = below(resolved, fileuser_log_path)) {
    if (strcmp(rest, "debug.txt") == 0 || strcmp(rest, "qmxcoredump.log") == 0) return WEB_FILE_LOG;
  }
  return WEB_FILE_CLOSED;
}

WEB_FILE_READER web_file_reader(WEB_FILE_KIND kind) {
  switch (kind) {
    case WEB_FILE_CONSOLE: return WEB_FILE_ANYONE;
    case WEB_FILE_PAGE:
    case WEB_FILE_LOG: return WEB_FILE_LOGGED_IN;
    case WEB_FILE_OPTIONS:
    case WEB_FILE_SYSTEM: return WEB_FILE_ADMIN;
    default: return WEB_FILE_NOBODY;
  }
}

BOOL web_file_writable(WEB_FILE_KIND kind) { return kind != WEB_FILE_LOG && kind != WEB_FILE_CLOSED; }

BOOL web_file_readable(WEB_FILE_KIND kind, BOOL logged_in, BOOL admin) {
  switch (web_file_reader(kind)) {
    case WEB_FILE_ANYONE: return TRUE;
    case WEB_FILE_LOGGED_IN: return logged_in || admin;
    case WEB_FILE_ADMIN: return admin;
    default: return FALSE;
  }
}
