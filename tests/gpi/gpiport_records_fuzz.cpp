// libFuzzer target of the GPI records (DG, DT, GN): the first byte picks the record,
// the rest is its body. Each body is applied twice: in a cleared 420-byte buffer as the
// message table hands it over, and on a heap copy of exactly its length, so that ASan
// catches any read past the content. The length reported never passes the content.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "comm/comm_addr.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_internal.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr size_t kBuffer = 420;

void check(bool ok) {
  if (!ok) abort();
}

BOOL no_store(WORD, const char*, WORD, WORD, const char*, int) { return TRUE; }
BOOL no_delete(WORD, const char*, WORD) { return TRUE; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path()) || !pgm_memory_init()) abort();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  gpiport_init();
  my_interface_no = 1;
  gpiport_cfg_calls = {.store = no_store, .remove = no_delete};
  gpi_hooks.get_statdev_type = [](WORD code) { return static_cast<SDTYPE>(code < 6 ? 11 + code : 0xFFFF); };
  gpi_hooks.webserver_enable = []() -> BOOL { return TRUE; };
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > kBuffer + 1) return 0;
  using Handler = BOOL (*)(char*, WORD*, WORD, WORD, WORD);
  const Handler handlers[] = {gpiport_port_create, gpiport_device_type, gpiport_input_name_define};
  const Handler handler = handlers[data[0] % 3];
  const size_t length = size - 1;
  const WORD source = (data[0] & 0x10) ? 2 : 1;
  ignore_console_dt = (data[0] & 0x20) ? TRUE : FALSE;
  {
    char buffer[kBuffer] = {};
    std::memcpy(buffer, data + 1, length);
    WORD used = 0xFFFF;
    handler(buffer, &used, static_cast<WORD>(length), source, 128);
    check(used <= length);
  }
  {
    auto record = std::make_unique<char[]>(length == 0 ? 1 : length);
    if (length != 0) std::memcpy(record.get(), data + 1, length);
    WORD used = 0xFFFF;
    handler(record.get(), &used, static_cast<WORD>(length), source, 128);
    check(used <= length);
  }
  // Every input starts from empty event queues and an empty name store.
  {
    std::lock_guard<std::mutex> hold(gpiport_detail::cs_event_found);
    for (auto& kind : gpiport_detail::gpiport_event_ctrl) kind.queue.clear();
  }
  gpiport_iv_request = IVR_IDLE;
  gpiport_input_name_init();
  return 0;
}
