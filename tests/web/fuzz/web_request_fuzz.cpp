// Fuzz target: arbitrary request text through the name/value parser and its readers, and
// arbitrary request paths through the served-file name resolution.
//
// Input: the whole input, up to its first NUL, is both a query string and a request
// path. The parser works on a copy holding exactly that text and its terminator, so
// AddressSanitizer sees any read past it; every name and value must lie inside the copy,
// and the readers' values must stay within their slots. A path the resolution accepts
// must name a file inside the system folder or the log folder, with no ".." component,
// no backslash and a name the file layer accounts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/fileuser.h"
#include "platform/paths.h"
#include "web/web_file.h"
#include "web/web_page.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

bool inside(const char* p, const std::vector<char>& text) {
  return p >= text.data() && p < text.data() + text.size();
}

bool below(const std::string& name, const char* folder) {
  const std::string prefix = std::string(folder) + "/";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0;
}

void fuzz_query(const std::string& input) {
  std::vector<char> text(input.begin(), input.end());
  text.push_back('\0');
  short error = 0;
  FORM_VARIABLE* list = GetFormVariableList(text.data(), &error);
  check((list == nullptr) == (error != 0) || error == -2);
  for (FORM_VARIABLE* n = list; n; n = n->pNext) {
    check(inside(n->pVar, text));
    check(n->pVal == nullptr || inside(n->pVal, text));
  }
  const char* names[] = {"a", "au", "ap", "ap1", list && list->pVar ? list->pVar : "x"};
  for (const char* name : names) {
    const std::string wanted = name;  // the readers trim values in place
    BYTE value[WEB_PARAM_VALUE_SIZE];
    web_get_request_param_one(list, reinterpret_cast<const BYTE*>(wanted.c_str()), value, sizeof value);
    check(strnlen(reinterpret_cast<char*>(value), sizeof value) < sizeof value);
    WEB_PARAM_VALUE values[WEB_PARAM_VALUES_MAX];
    const int count = web_get_request_param(list, reinterpret_cast<const BYTE*>(wanted.c_str()), values);
    check(count >= 0 && count <= WEB_PARAM_VALUES_MAX);
    for (int i = 0; i < count; ++i)
      check(strnlen(reinterpret_cast<char*>(values[i]), WEB_PARAM_VALUE_SIZE) < WEB_PARAM_VALUE_SIZE);
    const int rows = web_get_request_param_check_box(list, reinterpret_cast<const BYTE*>("b"),
                                                     reinterpret_cast<const BYTE*>(wanted.c_str()), "off", values);
    check(rows >= 0 && rows <= WEB_PARAM_VALUES_MAX);
  }
  DeleteFormVariableList(list);
}

void fuzz_path(const std::string& path) {
  char name[WEB_FILE_NAME_MAX + 1];
  if (!web_file_name_resolve(path.c_str(), name, sizeof name)) {
    check(name[0] == '\0');
    return;
  }
  const std::string file = name;
  check(below(file, fileuser_system_path) || below(file, fileuser_log_path));
  check(file.size() < FILEUSER_PATH_LIMIT);
  check(file.find('\\') == std::string::npos);
  check(file.find("/../") == std::string::npos && file.compare(file.size() - 3, 3, "/..") != 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool rooted = qmx_root_set("/tmp/qmxfuzz") != FALSE;
  check(rooted);
  const std::string input(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
  fuzz_query(input);
  fuzz_path(input);
  return 0;
}
