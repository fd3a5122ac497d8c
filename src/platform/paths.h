// The unit's fixed directories and the root folder under which they all resolve.
//
// Every fixed path of the unit ("/home/QMXROOT.TXT", "/root/QMXSYS", "/home/QMXLOG",
// "/usr/sbin", "/etc/network/interfaces.new" ...) is written in code as the unit's
// absolute path and resolved with qmx_root_resolve(). The root folder is "/" on a
// unit; tests and the bundled example point it at a folder of their own (environment
// QMX_ROOT).
//
// The directory settings are read without a lock: they change only during start-up
// and on a configuration-folder change.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// Size of each directory setting (characters + NUL).
constexpr size_t QMX_PATH_MAX = 4096;
// Longest root folder accepted (characters). Accounted files (fileuser.h) must stay
// below 100 characters, a longer path being a FATAL report; the unit's own part of a
// path ("/home/QMXCFG/<folder>/WAPI/<name>.<ext>", "/root/QMXSYS/QMXBCKUP/<name>")
// takes up to about 55, so the root may not take more than this.
constexpr size_t QMX_ROOT_MAX = 40;

// Where the configuration folder was set from.
enum FURPS : WORD {
  RPS_IDLE = 0,      // not set yet
  RPS_QMXARG = 1,    // from the start-up options
  RPS_CONSOLE = 2,   // from the root file or the setup console
  RPS_OVERRIDE = 3,  // root_file_override: later changes are ignored
};

// Root of the file system: the root folder itself, "/" on a unit.
extern char filesystem_root_path[QMX_PATH_MAX];
// The system folder (the system drive of DOS-style paths), "/root/QMXSYS".
extern char fileuser_system_path[QMX_PATH_MAX];
// Folder of the debug file and of bitmaps, "/home/QMXLOG".
extern char fileuser_log_path[QMX_PATH_MAX];
// Where the network scripts are looked for, "/usr/sbin".
extern char fileuser_script_path[QMX_PATH_MAX];
// The configuration folder; empty until set from the root file or the options.
extern char fileuser_cfg_path[QMX_PATH_MAX];
// The web permission folder, fileuser_cfg_path + "/WAPI" (fileuser_permission_path_update).
extern char fileuser_permissions_path[QMX_PATH_MAX];
// Not used; kept empty.
extern char fileuser_net_rules_filename[QMX_PATH_MAX];
// Where fileuser_cfg_path came from (RPS_IDLE at start).
extern FURPS fileuser_cfg_path_state;
// A later root_file option also moves the system folder (FALSE at start).
extern BOOL fileuser_legacy_path;
// Multi-partition layout of the root file and the configuration folders (FALSE).
extern BOOL use_multi_partition;

// Sets the root folder and re-derives filesystem_root_path, fileuser_system_path,
// fileuser_log_path and fileuser_script_path from it. A null or empty root means "/";
// trailing "/" are dropped. Returns FALSE (and keeps the old settings) when the root
// is longer than QMX_ROOT_MAX characters.
BOOL qmx_root_set(const char* root);
// The root folder as set ("/" by default), without a trailing "/" unless it is "/".
const char* qmx_root_get();
// Reads QMX_ROOT from the environment (if set) and applies it; called first in main.
// FALSE when the value is refused by qmx_root_set.
BOOL qmx_root_from_environment();
// 0 when the root folder is a directory the program may write in; otherwise the
// errno that says why not (ENOENT missing, ENOTDIR not a folder, EACCES or EROFS not
// writable). Start-up stops on it before any task: every fixed path lives below.
int qmx_root_check();
// Writes the root-resolved form of the absolute unit path `unit_path` into dst
// (dstlen bytes). Returns the length written, or 0 when it does not fit.
size_t qmx_root_resolve(char* dst, size_t dstlen, const char* unit_path);
// Writes fileuser_log_path + "/" + name into dst; 0 when it does not fit.
size_t fileuser_log_file_path(char* dst, size_t dstlen, const char* name);
