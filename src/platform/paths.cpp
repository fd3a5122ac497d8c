// Root folder and fixed directories.
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

char filesystem_root_path[QMX_PATH_MAX] = "/";
char fileuser_system_path[QMX_PATH_MAX] = "/root/QMXSYS";
char fileuser_log_path[QMX_PATH_MAX] = "/home/QMXLOG";
char fileuser_script_path[QMX_PATH_MAX] = "/usr/sbin";
char fileuser_cfg_path[QMX_PATH_MAX] = "";
char fileuser_permissions_path[QMX_PATH_MAX] = "";
char fileuser_net_rules_filename[QMX_PATH_MAX] = "";
FURPS fileuser_cfg_path_state = RPS_IDLE;
BOOL fileuser_legacy_path = FALSE;
BOOL use_multi_partition = FALSE;

namespace {

char g_root[QMX_PATH_MAX] = "/";

// Joins root and an absolute unit path without doubling the separator.
size_t join_root(char* dst, size_t dstlen, const char* root, const char* unit_path) {
  if (!dst || dstlen == 0) return 0;
  const bool plain = strcmp(root, "/") == 0;
  int n = plain ? snprintf(dst, dstlen, "%s", unit_path) : snprintf(dst, dstlen, "%s%s", root, unit_path);
  if (n < 0 || static_cast<size_t>(n) >= dstlen) {
    dst[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}

}  // namespace

BOOL qmx_root_set(const char* root) {
  if (!root || !*root) root = "/";
  size_t len = strnlen(root, QMX_ROOT_MAX + 1);
  if (len > QMX_ROOT_MAX) return FALSE;
  char clean[QMX_ROOT_MAX + 1];
  memcpy(clean, root, len);
  clean[len] = '\0';
  while (len > 1 && clean[len - 1] == '/') clean[--len] = '\0';

  // The root is short, so every fixed directory fits its setting.
  memcpy(g_root, clean, len + 1);
  join_root(fileuser_system_path, sizeof fileuser_system_path, g_root, "/root/QMXSYS");
  join_root(fileuser_log_path, sizeof fileuser_log_path, g_root, "/home/QMXLOG");
  join_root(fileuser_script_path, sizeof fileuser_script_path, g_root, "/usr/sbin");
  join_root(filesystem_root_path, sizeof filesystem_root_path, g_root, "/");
  return TRUE;
}

const char* qmx_root_get() { return g_root; }

BOOL qmx_root_from_environment() {
  const char* env = getenv("QMX_ROOT");
  if (!env || !*env) return TRUE;
  return qmx_root_set(env);
}

int qmx_root_check() {
  struct stat st {};
  if (stat(g_root, &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return access(g_root, W_OK | X_OK) == 0 ? 0 : errno;
}

size_t qmx_root_resolve(char* dst, size_t dstlen, const char* unit_path) {
  return join_root(dst, dstlen, g_root, unit_path);
}

size_t fileuser_log_file_path(char* dst, size_t dstlen, const char* name) {
  if (!dst || dstlen == 0) return 0;
  int n = snprintf(dst, dstlen, "%s/%s", fileuser_log_path, name);
  if (n < 0 || static_cast<size_t>(n) >= dstlen) {
    dst[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n);
}
