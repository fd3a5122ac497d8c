// Root folder and fixed directories.
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

char fileuser_system_path[QMX_PATH_MAX] = "/root/QMXSYS";
char fileuser_cfg_path[QMX_PATH_MAX] = "";
char fileuser_log_path[QMX_PATH_MAX] = "/home/QMXLOG";
char filesystem_root_path[QMX_PATH_MAX] = "/";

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
  char clean[QMX_PATH_MAX];
  if (!root || !*root) root = "/";
  size_t len = strlen(root);
  // Leave room for the longest fixed path the unit composes under the root.
  if (len + 64 >= QMX_PATH_MAX) return FALSE;
  memcpy(clean, root, len + 1);
  while (len > 1 && clean[len - 1] == '/') clean[--len] = '\0';

  char sys[QMX_PATH_MAX], log[QMX_PATH_MAX], fsroot[QMX_PATH_MAX];
  if (!join_root(sys, sizeof sys, clean, "/root/QMXSYS") || !join_root(log, sizeof log, clean, "/home/QMXLOG") ||
      !join_root(fsroot, sizeof fsroot, clean, "/"))
    return FALSE;
  memcpy(g_root, clean, len + 1);
  memcpy(fileuser_system_path, sys, sizeof sys);
  memcpy(fileuser_log_path, log, sizeof log);
  memcpy(filesystem_root_path, fsroot, sizeof fsroot);
  return TRUE;
}

const char* qmx_root_get() { return g_root; }

BOOL qmx_root_from_environment() {
  const char* env = getenv("QMX_ROOT");
  if (!env || !*env) return TRUE;
  return qmx_root_set(env);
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
