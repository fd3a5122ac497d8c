// Fuzz target: the transfer's readers on arbitrary bytes.
//
// Input: byte 0 chooses the reader (bits 0-1: 0 zgethdr, 1 zrdata after a CRC-16
// header, 2 zrdata after a CRC-32 header, 3 procheader; bit 2: Zctlesc), bytes 1-3
// are the ZFILE flags procheader sees, the rest (at most 8,192 bytes) is what the
// far end sent on an in-memory line, or the header block. procheader opens through a
// recording seam that writes nothing and traps on any path outside the root folder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "diag/zmodem/rz.h"
#include "diag/zmodem/zm.h"
#include "diag/zmodem/zm_memory_line.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "platform/report.h"

namespace {

constexpr size_t kInputMax = 8192;

std::string g_root;
FILE* g_null = nullptr;

int g_verbose = 0, g_rxtimeout = 1, g_errors = 0;
long g_window = 1400, g_baud = 115200;
BOOL g_zmodem = FALSE;
FILE* g_log = nullptr;
const ZM_SIDE kSide = {.verbose = &g_verbose,
                       .rxtimeout = &g_rxtimeout,
                       .window = &g_window,
                       .baudrate = &g_baud,
                       .errors = &g_errors,
                       .zmodem = &g_zmodem,
                       .log = &g_log};

bool inside_root(const std::string& path) {
  if (path.compare(0, g_root.size() + 1, g_root + "/") != 0) return false;
  if (path.find("/../") != std::string::npos) return false;
  return path.size() < 3 || path.compare(path.size() - 3, 3, "/..") != 0;
}

FILE* recording_open(const char* name, const char*, char* path, size_t pathlen) {
  char translated[QMX_PATH_MAX];
  if (_fileuser_path_translate(translated, sizeof translated, name, __FILE__, __LINE__) == 0) return nullptr;
  if (!inside_root(translated)) __builtin_trap();
  if (pathlen) path[0] = '\0';
  return nullptr;  // nothing is written: the header is refused as unopenable
}

void setup_once() {
  static bool done = false;
  if (done) return;
  done = true;
  // Nothing is opened, so the root folder need not exist.
  g_root = "/qmx-fuzz-root";
  qmx_root_set(g_root.c_str());
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s/home/QMXCFG/CFG1", g_root.c_str());
  g_null = fopen("/dev/null", "w");
  error_report_level = RPT_FATAL + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  setup_once();
  const size_t n = size - 4 < kInputMax ? size - 4 : kInputMax;
  const std::string rest(reinterpret_cast<const char*>(data + 4), n);
  zm_side = &kSide;
  g_zmodem = FALSE;
  Zctlesc = (data[0] & 4) ? TRUE : FALSE;
  rz_err = g_null;
  zmtest::UseMemoryLine line(rest);
  switch (data[0] & 3) {
    case 0:
      for (int i = 0; i < 4; ++i) {
        char hdr[4] = {};
        const int c = zgethdr(hdr, 0);
        if (c == ZM_TIMEOUT) break;
      }
      break;
    case 1:
    case 2: {
      Rxframeind = (data[0] & 3) == 2 ? ZBIN32 : ZBIN;
      // Exactly the size the callers give (length + 1), so an overrun is caught.
      std::vector<char> buf(1025);
      const int c = zrdata(buf.data(), 1024);
      if (c >= GOTCRCE && c <= GOTCRCW && (Rxcount < 0 || Rxcount > 1025)) __builtin_trap();
      break;
    }
    case 3: {
      rxClear();
      zconv = data[1];
      zmanag = data[2];
      ztrans = data[3];
      RzVerbose = 0;
      std::vector<char> block(RZ_SECBUF + 1, '\0');
      memcpy(block.data(), rest.data(), rest.size() < RZ_SECBUF ? rest.size() : RZ_SECBUF);
      FILE* (*saved)(const char*, const char*, char*, size_t) = rz_open_hook;
      rz_open_hook = recording_open;
      procheader(block.data());
      rz_open_hook = saved;
      if (strlen(Pathname) > RZ_PATHLEN) __builtin_trap();
      break;
    }
  }
  rz_err = stderr;
  zm_side = nullptr;
  return 0;
}
