// libFuzzer target of the serial RDU driver's settings: a selector byte, then a text
// (cut at 128 characters) that goes to the parameter-string callback of a running port
// (with or without the "RDU:" head) or to the handler of "_SYSVAR_RDUMSG_VERSIONK" or
// "_SYSVAR_RDUMSG_VERSION". Checked: no crash, no hang, the pacing settings within
// their bounds (txdelay 1-160, txcount not 0) and every read-back printable.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/display/rdu_msge_port.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "sysvar_type.h"
#include "tally/variable.h"

namespace {

constexpr WORD kPort = 3;

void rdu_param_fuzz_check_at(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "check failed at line %d\n", line);
  abort();
}
#define RDU_PARAM_FUZZ_CHECK(ok) rdu_param_fuzz_check_at((ok), __LINE__)

void rdu_param_fuzz_printable(const char* name) {
  char value[200] = {};
  get_variable(static_cast<HASH_HDL>(-1), 2, name, value, sizeof value);
  for (const char* s = value; *s; ++s) RDU_PARAM_FUZZ_CHECK(std::isprint(static_cast<unsigned char>(*s)));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path()) || !pgm_memory_init()) abort();
  object_init();
  sdvalloc_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  serial_enable = FALSE;
  comm_setup();
  if (!statdev_init() || !variable_init()) abort();
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  rdu_msge::rdu_msg_tx_init();
  // The callback acts only while the port has a task: a task number stands in.
  rdu_msge::rdu_port_ctrl[kPort].task_no = 250;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const BYTE selector = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  if (text.size() > 128) text.resize(128);
  switch (selector & 0x03) {
    case 0:
      rdu_msge::rdu_msg_paramset_fnc(kPort, ("RDU:" + text).c_str());
      break;
    case 1:
      rdu_msge::rdu_msg_paramset_fnc(kPort, text.c_str());
      break;
    case 2:
      rdu_msge::rdu_msg_variable_hdlr(SV_RDUMSG_VERSIONK, text.c_str());
      break;
    default:
      rdu_msge::rdu_msg_variable_hdlr(SV_RDUMSG_VERSION, ("version=" + text).c_str());
      break;
  }
  const rdu_msge::RDU_MSG_CTRL& c = rdu_msge::rdu_msg_ctrl[kPort];
  RDU_PARAM_FUZZ_CHECK(c.txmaxchar_time >= 1 && c.txmaxchar_time <= 160);
  RDU_PARAM_FUZZ_CHECK(c.txmaxchar_count != 0);
  rdu_param_fuzz_printable("_READVAR_INTNS-03");
  rdu_param_fuzz_printable("_READVAR_RDUTXDELAY-03");
  rdu_param_fuzz_printable("_READVAR_RDUTXCOUNT-03");
  rdu_param_fuzz_printable("_READVAR_RDUMSG_VERSION");
  return 0;
}

#undef RDU_PARAM_FUZZ_CHECK
