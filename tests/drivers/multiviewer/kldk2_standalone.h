// Support of the Kaleido-K2 / Alto fuzz target and benchmark: the program environment
// without node tasks, one node "<name>" at 127.0.0.3 with its frame "<name>::12", and
// the wire at the seams (transfers kept, each answered with "<ack/>" while answers are
// on). Aborts on a failure.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "drivers/umd/umd_program_start.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

namespace kldk2standalone {

inline std::vector<std::string> sent;
inline bool keep_sent = true;
inline bool answering = true;
inline bool pending = false;

inline COMERR send(WORD, const BYTE* buffer, WORD* size, DWORD) {
  if (keep_sent) sent.emplace_back(reinterpret_cast<const char*>(buffer), *size);
  pending = answering;
  return 0;
}
inline COMERR receive(WORD, BYTE* buffer, WORD* size, DWORD) {
  if (!pending) {
    *size = 0;
    return 26;  // the wait ran out
  }
  pending = false;
  std::memcpy(buffer, "<ack/>\r", 7);
  *size = 7;
  return 0;
}

inline SDVIDX device(const char* name, SDTYPE type, DWORD address) {
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, 0, sdvalloc_count);
  const SDVIDX index = port == SDVIDX_NULL ? port : sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) abort();
  statdev_clear(index);
  if (!sname_insert(name, index) || !statdev_setup(index, 1, 0, address, 0, 1, 0, 250, type)) abort();
  return index;
}

struct Frame {
  WORD srvnode;
  SDVIDX index;
};

// The environment (once) and the node with its frame, its connection open as far as the
// output can tell.
inline Frame node_with_frame(const std::string& name) {
  static bool started = false;
  if (!started) {
    started = true;
    umdtest::bench_program_start();
    kldk2net_init();
    kldk2_seams.send = send;
    kldk2_seams.receive = receive;
    kldk2_seams.task_start = [](WORD) { return true; };  // the caller runs the output itself
  }
  const DWORD address = 0x7F000003;
  const SDVIDX node = device(name.c_str(), SD_RDU_KLDALTONET, address);
  if (!kldAltoNet_setup(0, address, 0, "", KLDALTONET_MODEL, node, TRUE)) abort();
  const WORD n = kldk2_node_of(name.c_str());
  if (n >= KLDK2_NODES) abort();
  const SDVIDX frame = device((name + "::12").c_str(), SD_RDU_KLDALTOFRM, 0);
  if (!kldk2frm_setup(0, 0, 0, "", KLDALTOFRM_MODEL, frame, FALSE)) abort();
  kldk2_servicenode[n].socket = 1;
  return Frame{n, frame};
}

inline void result_set(SDVIDX index, const std::string& text) {
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (sd == nullptr) abort();
  snprintf(sd->text[1], sizeof sd->text[1], "%s", text.c_str());
  _sdvalloc_unlock(index, __FILE__, __LINE__);
}

}  // namespace kldk2standalone
