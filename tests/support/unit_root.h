// Test support: a unit's root folder in a temporary folder, and the core started on
// it as start-up does before the areas above (used by test programs, fuzz targets
// and benchmarks alike, so each does not repeat the sequence).
#pragma once

#include <sys/stat.h>

#include <cerrno>

#include <cstdio>
#include <string>

#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"

namespace qmxtest {

// Makes the unit's fixed folders under root: the log folder, the system folder and
// the record-file folder "cfg". FALSE when one cannot be made.
inline bool make_unit_folders(const std::string& root) {
  for (const std::string& dir :
       {root + "/home", root + "/home/QMXLOG", root + "/root", root + "/root/QMXSYS", root + "/cfg"}) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// The light start most area tests need: the root folder (with its log folder), the
// debug output, the screen model and the read-write semaphores.
inline bool start_debug_on_root(const std::string& root) {
  const bool folders = make_unit_folders(root);
  qmx_root_set(root.c_str());
  debug_init();
  scr_init(0);
  rws_module_init();
  return folders;
}

// The whole core as start-up brings it up before the configuration store: time base,
// emulation layer, threads, root folder and its folders, record-file folder, debug
// output, executive, file accounting, screen and object store; the fatal switch off.
inline bool start_core_on_root(const std::string& root) {
  read_timer_tick_init();
  rws_module_init();
  Win32Function_init();
  filelist_init();
  main_thread_init();
  qmx_root_set(root.c_str());
  if (!make_unit_folders(root)) return false;
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s/cfg", root.c_str());
  debug_init();
  exec_init1();
  fileuser_init();
  scr_init(0);
  object_init();
  hobject_init();
  error_fatal = FALSE;
  return true;
}

}  // namespace qmxtest
