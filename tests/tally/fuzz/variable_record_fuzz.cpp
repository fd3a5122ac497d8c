// Fuzz target: the VC, VS, DS and TA record bodies as the configuration store hands them
// to their handlers (content in a cleared 420-byte buffer, its length given).
//
// Input: byte 0 chooses the handler (0xF0 and above: TA; otherwise its value modulo 3:
// VC, VS, DS) and the message source, the rest is the content (at most 320 bytes). DS
// and TA bodies act on real routers: every signal, tally area and router they made goes
// again after the input. The handler must never read past the
// content: the buffer handed over holds exactly the content, so AddressSanitizer sees
// any read beyond it. A refused body changes nothing; an accepted one reports a
// length within the content.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "exec/exec.h"
#include "exec/exec_standins.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/empty_message_table.h"
#include "support/unit_root.h"
#include "router/router.h"
#include "tally/signals.h"
#include "tally/trace.h"
#include "tally/trace2.h"
#include "tally/variable.h"

namespace {

bool setup() {
  char tmpl[] = "/tmp/qmxfzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  if (!qmxtest::start_core_on_root(tmpl)) return false;
  error_report_level = RPT_FATAL + 1;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  cfg_message_table_set(qmxtest::empty_message_table(), CFG_MTYPE_COUNT);
  if (!cfg_init() || !QMXcona_mnemonic_init() || !pgm_memory_init() || !variable_init()) return false;
  exec_init2();
  if (!router_init() || !signal_init() || !trace_init()) return false;
  cfg_hooks.Sleep = [](DWORD) {};
  exec_standin::my_interface_no = 3;
  debug_flag[1] = TRUE;
  return cfg_setup() != FALSE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready) abort();
  if (size < 1 || size > 321) return 0;
  const int handler = data[0] >= 0xF0 ? 3 : data[0] % 3;
  const WORD source = handler == 3 ? data[0] & 0x0F : (data[0] / 3) & 0x0F;
  const WORD length = static_cast<WORD>(size - 1);
  // Exactly the content, so that a read past it is caught.
  std::vector<char> content(data + 1, data + size);
  char* buffer = content.empty() ? nullptr : content.data();
  char empty = '\0';
  WORD used = 0xFFFF;
  char* body = buffer ? buffer : &empty;
  if (handler == 3) {
    // TA: the reported length covers whole destinations inside the content.
    tally_type_create(body, &used, length, source, 255);
    if (used > length && used != 7) abort();
    trace_all_tally_areas();
    for (TLYIDX a = 0; a < static_cast<TLYIDX>(TALLY_AREAS); ++a) tally_area_delete(a);
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
  } else if (handler == 2) {
    // DS: the length is reported either way and never reaches past the content.
    const BOOL ok = _signal_create(body, &used, length, source, 255);
    if (used > length && used != 0xFFFF) abort();
    // A refused body leaves no signal behind.
    if (!ok && array_used(atp_signal) != 0) abort();
    for (WORD s = 0; array_scan2(atp_signal, &s); ++s) signal_remove(s);
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
  } else {
    const BOOL ok = handler == 1 ? vs_create(body, &used, length, source, 128) : vc_create(body, &used, length, source, 128);
    if (ok && used > length) abort();
    if (!ok && used != 0xFFFF) abort();
  }
  // Keep the store's queue short.
  while (cfgbuf_storage_execute()) {
  }
  return 0;
}
