// Fuzz target: the Barco reply side and source rendering.
//
// Input: byte 0 chooses the road, the rest (at most 4,000 bytes) is its material.
//  0: reply bytes through the collector, handed out by a fake connection in reads of
//     the sizes the next bytes choose (1-255 each, then the bytes themselves);
//  1: the text as a reply: its command result (240 bytes, as the wall task reads it)
//     and, when there is one, the module list it holds, with connections made through
//     a recording fake;
//  2: the text as a module list directly;
//  3: the text as a source name and as result texts: the name split, the renderer,
//     character references and the layout packet.
// Checked: replies held lie within the receive area and are terminated; outputs stay
// terminated within their buffers; a module made holds a connection only with an
// address; nothing crashes or hangs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "drivers/multiviewer/barco_internal.h"
#include "drivers/umd/umd_program_start.h"
#include "platform/report.h"

namespace {

constexpr size_t kBarcoFuzzMaxInput = 4000;

// The fake connection's reads.
std::vector<std::string>& barco_fuzz_reads = *new std::vector<std::string>;
size_t barco_fuzz_next = 0;

COMERR barco_fuzz_receive(WORD, BYTE* buffer, WORD* size, DWORD) {
  if (barco_fuzz_next >= barco_fuzz_reads.size()) return 26;  // nothing within the time-out
  const std::string& r = barco_fuzz_reads[barco_fuzz_next++];
  const WORD n = static_cast<WORD>(r.size() < *size ? r.size() : *size);
  std::memcpy(buffer, r.data(), n);
  *size = n;
  return 0;
}

WORD barco_fuzz_handles = 0;
COMERR barco_fuzz_install(const char*, WORD* handle) {
  *handle = static_cast<WORD>(100 + (barco_fuzz_handles++ % 100));
  return 0;
}
void barco_fuzz_uninstall(WORD) {}

void barco_fuzz_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    umdtest::bench_program_start();
    barco_init();
    error_fatal = TRUE;
    barco_seams.tcp_receive = barco_fuzz_receive;
    barco_seams.tcp_install = barco_fuzz_install;
    barco_seams.tcp_uninstall = barco_fuzz_uninstall;
  });
}

// Wall 0 as a fresh list finds it: every module free, their LED registrations given
// back (the wall's own is marked failed, so none is asked for).
void barco_fuzz_wall_reset() {
  BARCOWALL& wall = barco_wall[0];
  for (BARCOMODULE& m : wall.module)
    if (m.comled_handle < COMLED_HANDLES) comled_unregister(m.comled_handle);
  wall.modidxtop = 0;
  for (int m = BARCO_MODULES - 1; m >= 0; --m) wall.modidxfreelist[wall.modidxtop++] = static_cast<WORD>(m);
  for (WORD m = 0; m < BARCO_MODULES; ++m) {
    barco_module_clear(0, m);
    wall.module[m].layout_name[0] = '\0';
  }
  wall.comled_handle = COMLED_NO_HANDLE;
  wall.device_index = SDVIDX_NULL;
}

void barco_fuzz_check_modules() {
  for (const BARCOMODULE& m : barco_wall[0].module) {
    if (strnlen(m.name, sizeof m.name) >= sizeof m.name) abort();
    if (m.socket != BARCO_NO_HANDLE && m.name[0] == '\0') abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kBarcoFuzzMaxInput + 1) return 0;
  barco_fuzz_once();
  const uint8_t road = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string c_text(text.c_str());  // up to the first NUL, as text arrives in a buffer

  switch (road) {
    case 0: {
      barco_fuzz_reads.clear();
      barco_fuzz_next = 0;
      size_t at = 0;
      while (at < text.size()) {
        const size_t n = static_cast<uint8_t>(text[at]) % 255 + 1;
        ++at;
        barco_fuzz_reads.push_back(text.substr(at, n));
        at += n;
      }
      _barco_receiver(0, 1, 10, __LINE__);
      const WORD put = barco_rxbuffer_put[0];
      if (put >= BARCO_RX_REPLIES) abort();
      for (WORD i = 0; i < put; ++i) {
        const BARCO_RXCTRL& r = barco_rxbuffer_ctrl[0][i];
        if (r.ptr < barco_rxbuffer[0] || r.ptr + r.length >= barco_rxbuffer[0] + BARCO_RX_SIZE) abort();
        if (strncasecmp(reinterpret_cast<const char*>(r.ptr + r.length - 6), "</XML>", 6) != 0) abort();
      }
      break;
    }
    case 1: {
      barco_fuzz_wall_reset();
      char contents[240];
      if (get_command_result(c_text.c_str(), nullptr, nullptr, contents, sizeof contents)) {
        if (strnlen(contents, sizeof contents) >= sizeof contents) abort();
        setup_module(0, contents);
      }
      barco_fuzz_check_modules();
      break;
    }
    case 2: {
      barco_fuzz_wall_reset();
      setup_module(0, c_text.c_str());
      barco_fuzz_check_modules();
      {
        // The modules listed, named in a layout text of the same bytes.
        std::vector<char> packet(2000);
        const WORD n = barco_layout_format(0, c_text.c_str(), packet.data(), static_cast<WORD>(packet.size()));
        if (n >= packet.size() || (n && strlen(packet.data()) != n)) abort();
      }
      char address[20];
      if (get_module_ip_address(c_text.c_str(), "A", address, sizeof address) && strnlen(address, sizeof address) >= sizeof address)
        abort();
      break;
    }
    default: {
      char wall[28], module[28], source[28];
      if (barco_name_split(c_text.c_str(), wall, module, source, sizeof wall))
        if (strnlen(wall, 28) >= 28 || strnlen(module, 28) >= 28 || strnlen(source, 28) >= 28 || !module[0] || !source[0])
          abort();
      const std::string result = c_text.substr(0, 299);
      char rendered[BARCO_RENDER_SIZE];
      WORD length = 0;
      BYTE colour = 0;
      if (barco_render(result.c_str(), rendered, &length, &colour) == BARCO_RENDER_OK &&
          (length >= BARCO_RENDER_SIZE - 1 || strlen(rendered) != length))
        abort();
      std::vector<char> encoded(64 + length);
      if (barco_render(result.c_str(), rendered, &length, &colour) == BARCO_RENDER_OK) {
        const WORD n = xml_encode(encoded.data(), rendered, static_cast<WORD>(encoded.size()));
        if (n >= encoded.size() || strlen(encoded.data()) != n) abort();
      }
      char tag_contents[64];
      WORD tag = BARCO_TK_NONE, list[4], used = 0, contents_length = 0;
      char values[4][16];
      get_tag(c_text.c_str(), &tag, list, values[0], 4, 16, tag_contents, sizeof tag_contents, &contents_length, nullptr);
      if (strnlen(tag_contents, sizeof tag_contents) >= sizeof tag_contents) abort();
      for (const auto& v : values)
        if (strnlen(v, sizeof v) >= sizeof v) abort();
      get_tag(c_text.c_str(), &tag, list, values[0], 4, 16, nullptr, 0, nullptr, &used);
      if (used > c_text.size()) abort();
      break;
    }
  }
  return 0;
}
