// Fuzz target: "FT" file names and "DBC"/"DBQ" fields of arbitrary content. The first
// byte picks the handler: a file name through the "FT" name resolution (every name
// accepted must resolve inside the system folder or the log folder, with no ".."
// component), or a code and parameter through the "DBC" handler (keys queued only as
// far as the parameter holds them). No file is touched.
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "web/wapi_dbgh.h"
#include "web/wapi_ftp.h"

namespace {

bool inside(const std::string& path, const char* folder) {
  const size_t n = strlen(folder);
  return path.compare(0, n, folder) == 0 && path.size() > n + 1 && path[n] == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    qmx_root_set("/tmp/qmx-fuzz-root");
    // The configuration folder is chosen at start-up on a unit; names ending ".CFG"
    // resolve into it.
    snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", "/tmp/qmx-fuzz-root/home/UNIT1");
    ready = true;
  }
  if (size < 1) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    const std::string name = rest.substr(0, rest.find('\0'));
    char path[256];
    if (wapi_ft_path(name.c_str(), path, sizeof path)) {
      const std::string p(path);
      if (!inside(p, fileuser_system_path) && !inside(p, fileuser_log_path)) abort();
      if (p.find("/../") != std::string::npos || (p.size() >= 3 && p.compare(p.size() - 3, 3, "/..") == 0)) abort();
    }
  } else {
    if (rest.size() < 2) return 0;
    const char code[3] = {rest[0], rest[1], 0};
    const std::string param = rest.substr(2, rest.find('\0', 2) == std::string::npos ? std::string::npos
                                                                                     : rest.find('\0', 2) - 2);
    webterm_init();
    wapi_debug_usercontrol_return(0, "DBC", "op1", code, param.empty() ? nullptr : param.c_str(), FALSE);
    int keys = 0;
    while (webterm_kbhit()) {
      webterm_getch();
      ++keys;
    }
    if (2 * static_cast<size_t>(keys) + 1 > param.size() + (keys == 0 ? 1 : 0)) abort();
  }
  return 0;
}
