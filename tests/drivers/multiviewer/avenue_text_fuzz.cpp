// Fuzz target: the Avenue display output's conversion and the console's rendering of
// an Avenue text.
//
// Input (at most 1 KiB): byte 0 selects. Even: the rest up to its first NUL byte is a
// command variable, read as the output reads it, and what follows is a
// device's result text (at most 299 bytes, as a status device holds it), output
// through dspy_message_output with transmission stopped, so nothing is sent. Odd: byte
// 1 gives the rendering's room (1-64), a heap block of exactly that size, and the rest
// is rendered with and without a command variable. Checked: the converted text stays
// terminated within its buffer and the device's size; the rendering stays terminated
// within its room and returns at most the room.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/multiviewer/avenue.h"
#include "router/fuzz/router_fuzz_start.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "tally/variable.h"

namespace {

constexpr size_t kAvenueTextFuzzMaxInput = 1024;
SDVIDX avenue_text_fuzz_device = SDVIDX_NULL;

SDVIDX avenue_text_fuzz_make_device() {
  const SDVIDX port = sdvalloc_port_create("1.1.1", 1, RM_AVNUHDLR, 3, sdvalloc_count);
  const SDVIDX index = port == SDVIDX_NULL ? port : sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) return index;
  statdev_clear(index);
  if (!statdev_setup(index, 3, 3, 0, 0, 1, 0, 60, SD_RDU_AVENUE)) return SDVIDX_NULL;
  return index;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  router_fuzz_start();
  variable_init();
  sdvalloc_init();
  statdev_init();
  avenue_init();
  avenue_text_fuzz_device = avenue_text_fuzz_make_device();
  if (avenue_text_fuzz_device == SDVIDX_NULL) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kAvenueTextFuzzMaxInput) return 0;
  const SDVIDX device = avenue_text_fuzz_device;
  // Stopped by another device: the output converts, compares and sends nothing.
  const MEMIDX stopper = static_cast<MEMIDX>((device + 1) & 0xFFFF);
  avenue_disable = stopper;
  if ((data[0] & 1) == 0) {
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    const uint8_t* split = static_cast<const uint8_t*>(memchr(rest, 0, n));
    const size_t cmd_n = split ? static_cast<size_t>(split - rest) : 0;
    std::string cmdvar(reinterpret_cast<const char*>(rest), cmd_n < 119 ? cmd_n : 119);
    const size_t text_at = split ? cmd_n + 1 : 0;
    std::string text(reinterpret_cast<const char*>(rest + text_at), n - text_at);
    text = text.substr(0, strnlen(text.c_str(), 299));
    AVENUE_OUTPUT out;
    avenue_cmdvar_apply(cmdvar.c_str(), device, &out);
    avenue_text_convert(text.c_str(), 60, &out);
    if (strnlen(out.text, sizeof out.text) > 60 || out.text_colour > 3) abort();
    STATUS_DEVICE* sd = _sdvalloc_lock(device, FALSE, __FILE__, __LINE__);
    if (!sd) abort();
    memcpy(sd->text[1], text.c_str(), text.size() + 1);
    _sdvalloc_unlock(device, __FILE__, __LINE__);
    // The device's port has no port index here: the writes end at once.
    avenue::dspy_message_output(3, device, 3, FALSE);
    if (avenue_disable != stopper) abort();
  } else {
    const WORD room = static_cast<WORD>(1 + data[1] % 64);
    std::string src(reinterpret_cast<const char*>(data + 2), size - 2);
    src = src.substr(0, strnlen(src.c_str(), src.size()));
    for (const char* cmdvar : {static_cast<const char*>(nullptr), "7;2;3"}) {
      std::vector<char> dst(room, '#');
      const WORD n = avenue_text_render(dst.data(), src.c_str(), room, cmdvar);
      if (n > room || strnlen(dst.data(), room) >= room) abort();
    }
  }
  avenue_disable = 0xFFFF;
  return 0;
}
