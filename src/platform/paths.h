// The unit's fixed directories and the root folder under which they all resolve.
//
// Every fixed path of the unit ("/home/QMXROOT.TXT", "/root/QMXSYS", "/home/QMXLOG",
// "/etc/network/interfaces.new" ...) is written in code as the unit's absolute path
// and resolved with qmx_root_resolve(). The root folder is "/" on a unit; tests and
// the bundled example point it at a folder of their own (environment QMX_ROOT).
#pragma once

#include <cstddef>

#include "qmx_types.h"

constexpr size_t QMX_PATH_MAX = 256;

// System, configuration and log directories and the file-system root used by the
// path translation. Changed only during start-up and on a configuration-folder change.
extern char fileuser_system_path[QMX_PATH_MAX];  // "/root/QMXSYS" under the root folder
extern char fileuser_cfg_path[QMX_PATH_MAX];     // set from the root file; empty until then
extern char fileuser_log_path[QMX_PATH_MAX];     // "/home/QMXLOG" under the root folder
extern char filesystem_root_path[QMX_PATH_MAX];  // the root folder itself, "/" on a unit

// Sets the root folder and re-derives the fixed directories from it. A null or
// empty root means "/". Returns FALSE (and keeps the old settings) when the root
// is too long to leave room for the unit's own paths.
BOOL qmx_root_set(const char* root);
// The root folder as set ("/" by default), without a trailing "/" unless it is "/".
const char* qmx_root_get();
// Reads QMX_ROOT from the environment (if set) and applies it; called first in main.
BOOL qmx_root_from_environment();
// Writes the root-resolved form of the absolute unit path `unit_path` into dst
// (dstlen bytes). Returns the length written, or 0 when it does not fit.
size_t qmx_root_resolve(char* dst, size_t dstlen, const char* unit_path);
// Writes fileuser_log_path + "/" + name into dst; 0 when it does not fit.
size_t fileuser_log_file_path(char* dst, size_t dstlen, const char* name);
