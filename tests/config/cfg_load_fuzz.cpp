// Fuzz target: the format check (conversion) and the load of an arbitrary record
// file.
//
// Input: byte 0 chooses the type (DR, DI, SD or the web accounts "NP.ID"), the rest
// is the whole file, written into a temporary configuration folder. The format check
// converts it when its header says an older version, then the per-file load reads,
// repairs and replays it (handlers absent: nothing is executed). Every file the two
// write must be left either sound or removed.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config/cfg_convert.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfg_setup.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "exec/thread.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/timebase.h"
#include "support/unit_root.h"

namespace {

const QMXM_STRING* empty_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  static bool made = false;
  if (!made) {
    for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) {
      rows[i].text = message_type[i].name + 2;
      rows[i].length = message_type[i].prefix_length;
      rows[i].msgtype = i;
    }
    made = true;
  }
  return rows;
}

void no_sleep(DWORD) {}

std::string root;

bool setup() {
  char tmpl[] = "/tmp/qmxfzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  root = tmpl;
  if (!qmxtest::start_core_on_root(root)) return false;
  error_report_level = RPT_FATAL + 1;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  cfg_message_table_set(empty_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init()) return false;
  cfg_hooks.Sleep = no_sleep;
  // Every type handled in its current version, key tables made, as after a load.
  return cfg_setup() != FALSE;
}

void write_file(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f) return;
  if (size) fwrite(data, 1, size, f);
  fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready || size < 1) return 0;
  static const WORD types[4] = {0, 15, 10, CFG_MTYPE_NP};
  const WORD mtype = types[data[0] & 3];
  const char* name = message_type[mtype].filename;
  const bool in_cfg = std::string(name).find(".CFG") != std::string::npos;
  const std::string path = (in_cfg ? root + "/cfg/" : root + "/root/QMXSYS/") + name;
  write_file(path, data + 1, size - 1);
  cfg_file_format_check();
  cfg_setup_one_file(mtype, 1, CFG_ROOT, CFG_ROOT, nullptr, 0xFFFF);
  // After the load the file is sound: its length is exactly what its header counts.
  if (mtype != CFG_MTYPE_NP) {
    CFG_FHDL fd = fopen(path.c_str(), "rb+");
    if (fd) {
      if (!cfg_file_check(mtype, fd, nullptr)) __builtin_trap();
      fclose(fd);
    }
  }
  unlink(path.c_str());
  return 0;
}
