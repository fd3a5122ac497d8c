// libFuzzer target of the status-device record handlers (SD, SC, SA, XD): any bytes, on
// a heap copy of exactly their length (so that ASan catches a read past the content),
// are applied to each handler as a record of this unit. The length returned never passes the content; devices made are
// destroyed after each input so that every input starts from an empty registry.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "exec/exec.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_text.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr size_t kMaxInput = 400;

void check(bool ok) {
  if (!ok) abort();
}

// Driver bindings and the store succeed without acting; the rest are the neutral
// defaults.
STATDEV_SERVICES quiet_services() {
  STATDEV_SERVICES s = statdev_services_default;
  s.comm_device_setup = [](WORD, WORD, DWORD, DWORD, WORD, WORD, const char*, DEVIDX, BOOL) -> BOOL { return TRUE; };
  s.comm_device_update = s.comm_device_setup;
  s.comm_device_remove = [](SDVIDX, DEVIDX, WORD, WORD, const char*, int) -> BOOL { return TRUE; };
  s.comm_device_bound = [](DEVIDX, WORD) -> BOOL { return FALSE; };
  s.cfg_store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; };
  s.cfg_delete = [](WORD, const char*, WORD) -> BOOL { return TRUE; };
  s.tcpip_installed = []() -> BOOL { return TRUE; };
  s.comm_remove_lock = [] {};
  s.comm_remove_unlock = [] {};
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path()) || !pgm_memory_init()) abort();
  object_init();
  sdvalloc_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  comm_setup();
  if (!statdev_init()) abort();
  exec_hooks.my_interface_no = [] { return WORD{1}; };
  statdev_services = quiet_services();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  using Handler = BOOL (*)(char*, WORD*, WORD, WORD, WORD);
  for (Handler handler : {statdev_create, sdvtext_create, sdvattr_create, sdvtext_output}) {
    auto record = std::make_unique<char[]>(size == 0 ? 1 : size);
    if (size != 0) std::memcpy(record.get(), data, size);
    WORD length = 0xFFFF;
    handler(record.get(), &length, static_cast<WORD>(size), 2, 128);
    check(length <= size);
  }
  // Back to an empty registry.
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) statdev_destroy(index);
  return 0;
}
