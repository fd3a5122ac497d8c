// Fuzz target: arbitrary Cookie header values through the workstation cookie check,
// and arbitrary Origin / Referer and Host values through the same-host check.
//
// Input: the first byte splits the rest into two texts (its value modulo the length).
// The cookie check runs on the first text for the user name the second names (cut to
// 30 characters), with a key in a temporary system folder; it must never take a value
// it did not make, so a cookie it made for that user, appended to the first text, is
// known and the first text alone is known only when it holds that very cookie. The
// same-host check runs on the two texts both ways.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "platform/paths.h"
#include "web/web_host.h"
#include "web/web_login_limit.h"

namespace {

char key_folder[] = "/tmp/qmx_cookie_fuzz_XXXXXX";

// The key file and its folder go when the run ends.
void folder_remove() {
  const std::string key = std::string(key_folder) + "/" + WEB_LOGIN_KEY_FILE;
  remove(key.c_str());
  rmdir(key_folder);
}

bool folder_made() {
  static bool made = [] {
    if (!mkdtemp(key_folder)) return false;
    snprintf(fileuser_system_path, sizeof fileuser_system_path, "%s", key_folder);
    atexit(folder_remove);
    return true;
  }();
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !folder_made()) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
  const std::string first = rest.substr(0, split).c_str();  // up to a NUL, as a header is
  const std::string second = rest.substr(split).c_str();
  const std::string user = second.substr(0, 30);
  web_same_host(first.c_str(), second.c_str());
  web_same_host(second.c_str(), first.c_str());
  const BOOL known = web_login_device_known(first.c_str(), user.c_str());
  char made[WEB_LOGIN_COOKIE_SIZE];
  if (!user.empty() && web_login_device_cookie(user.c_str(), made, sizeof made)) {
    const std::string mine = std::string(WEB_LOGIN_DEVICE_COOKIE) + "=" + made;
    if (!web_login_device_known((first + "; " + mine).c_str(), user.c_str())) abort();
    // A random text is a cookie of this unit's only by holding one it made before.
    if (known && first.find(std::string(WEB_LOGIN_DEVICE_COOKIE) + "=") == std::string::npos) abort();
  }
  return 0;
}
