// Fuzz target: arbitrary bytes through the console-over-TCP message assembly and
// dispatch (known messages go to every record-key extractor from the cleared copy a
// handler gets), and arbitrary values through the target variable. Input byte 0
// chooses the target rule set (0-2); the bytes up to the first NUL after it are the
// target value; the rest is the received stream, in reads of at most 1,000 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/console/fuzz/key_extract.h"
#include "config/console/console_options.h"
#include "config/console/qmvnet.h"
#include "config/console/qmxcona.h"
#include "exec/exec.h"
#include "platform/report.h"

namespace {

BOOL any_message(const char*, WORD length) { return length >= 2 ? TRUE : FALSE; }

// What the handler may read: the message and the cleared bytes after it.
void extract_keys(const char* message, WORD length, WORD, WORD) {
  if (length >= QMVNET_ASSEMBLY_SIZE) abort();
  fuzz_extract_all_keys(message, length + QMVNET_EXEC_MARGIN);
}
BOOL no() { return FALSE; }

// Each reading moves a second on, so the pause after a close request ends at once.
DWORD racing_tick() {
  static DWORD now = 0;
  return now += 1000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  error_fatal = FALSE;
  error_report_level = RPT_FATAL + 1;
  exec_timer_tick = racing_tick;
  exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000001; };
  qmxcona_ops = {.known = any_message, .execute = extract_keys, .hold_console = no, .activity = no};
  static bool ready = false;
  if (!ready) {
    qmvnet_init();
    qmvnet_client_define(0, nullptr, 0, 0x0A000002, 0, 0);
    qmvnet_client_define(1, nullptr, 0, 0x0A000003, 0, 0);
    ready = true;
  }
  qmvnet_target_required = data[0] % 3;
  size_t at = 1;
  std::string value;
  while (at < size && data[at] != 0 && value.size() < 600) value += static_cast<char>(data[at++]);
  qmvnet_variable_hdlr(SV_QMVNET_TARGET, value.c_str());
  if (at < size) ++at;
  char assembly[QMVNET_ASSEMBLY_SIZE];
  WORD fill = 0;
  while (at < size) {
    const WORD n = static_cast<WORD>(size - at < 1000 ? size - at : 1000);
    qmvnet_receive_bytes(0, data + at, n, assembly, &fill);
    if (fill >= QMVNET_ASSEMBLY_SIZE) abort();
    at += n;
  }
  return 0;
}
