// libFuzzer target of the multiviewer layout control's discovery: the multiviewer's
// answers come from the input (split at 0x01 bytes) through the transfer seam into the
// root request, the parse, the grafting of linked documents, the monitor extraction
// and the connection check. No crash, no hang, no value published that the variable
// store refuses (a FATAL report would stop the run: the fatal switch is on), no layout
// name or uid past its room, no more than 32 monitors.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/tmvctrl_internal.h"
#include "drivers/umd/umd_program_start.h"
#include "platform/report.h"
#include "support/fuzz_flags.h"

namespace {

constexpr size_t kTmvFuzzMaxInput = 16 * 1024;
constexpr WORD kTmvFuzzPort = 0;
constexpr int kTmvFuzzSteps = 48;

std::vector<std::string> tmv_fuzz_answers;
size_t tmv_fuzz_next = 0;
bool tmv_fuzz_delivered = false;

// One answer per request: the first receive call of a request gets it whole, the next
// one nothing (as a peer that keeps the connection open).
COMERR tmv_fuzz_receive(WORD, BYTE* buffer, WORD* size, DWORD) {
  if (tmv_fuzz_delivered || tmv_fuzz_next >= tmv_fuzz_answers.size()) {
    *size = 0;
    return TMVCTRL_ERR_NOTHING;
  }
  const std::string& a = tmv_fuzz_answers[tmv_fuzz_next++];
  const size_t n = std::min<size_t>(a.size(), *size);
  memcpy(buffer, a.data(), n);
  *size = static_cast<WORD>(n);
  tmv_fuzz_delivered = true;
  return n > 0 ? COMERR_OK : TMVCTRL_ERR_NOTHING;
}

COMERR tmv_fuzz_send(WORD, const BYTE*, WORD*, DWORD) {
  tmv_fuzz_delivered = false;
  return COMERR_OK;
}

void tmv_fuzz_fixture() {
  static bool made = false;
  if (made) return;
  made = true;
  umdtest::bench_program_start();
  tmvctrl_init();
  error_fatal = TRUE;
  multiviewer_time.duration = [](DWORD) -> DWORD { return 0; };
  tmvctrl_transfer.send = tmv_fuzz_send;
  tmvctrl_transfer.receive = tmv_fuzz_receive;
  TMVCTRL_CTRL& c = tmvctrl_ctrl[kTmvFuzzPort];
  umd_netport_init(&c.net, &tmvctrl_texts, kTmvFuzzPort);
  UMD_SOCKET s;
  s.socket = 5;  // a handle the seam answers for
  s.ip_address = 0x0A000001;
  s.usage = 1;
  s.change = FALSE;
  umd_socket_create(&c.net, "FZ::0a000001", s);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  qmxtest::fuzz_default_flags(argc, argv, __FILE__, "ezxml_fuzz.dict", "tmvctrl_seeds", kTmvFuzzMaxInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kTmvFuzzMaxInput) return 0;
  tmv_fuzz_fixture();
  tmv_fuzz_answers.clear();
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0x01) {
      tmv_fuzz_answers.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  tmv_fuzz_answers.push_back(current);
  tmv_fuzz_next = 0;

  TMVCTRL_CTRL& c = tmvctrl_ctrl[kTmvFuzzPort];
  TMV_MONITORS& tmv = c.monitors;
  tmv = TMV_MONITORS{};
  tmv.ctrl_port = kTmvFuzzPort;
  strcpy(tmv.port_name, "FZ");
  strcpy(tmv.ip, "10.0.0.1");
  for (int step = 0; step < kTmvFuzzSteps && tmv_fuzz_next < tmv_fuzz_answers.size(); ++step) {
    if (tmv.state == TVM_IDLE) tmv.connect_timer = 0;
    tmvctrl_xmlupdate(&tmv, tmvctrl_xml_buffer(), TMVCTRL_XML_BUFFER_SIZE);
    if (tmv.n > TMVCTRL_MAX_MONITORS) __builtin_trap();
  }
  {
    TmvctrlPortLock lock(kTmvFuzzPort);
    for (const auto& [name, uid] : c.layouts)
      if (name.size() > 63 || uid.size() > 32) __builtin_trap();
    c.layouts.clear();
  }
  tmvctrl_clear_ez(&tmv);
  return 0;
}
