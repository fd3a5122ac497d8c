// Test support: the text items of a panel record as the simulated board received it
// (each item without its NUL).
#pragma once

#include <string>
#include <vector>

namespace paneltest {

inline std::vector<std::string> record_items(const std::string& frame) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < frame.size()) {
    const size_t end = frame.find('\0', at);
    if (end == std::string::npos) {
      out.push_back(frame.substr(at) + "<no NUL>");
      break;
    }
    out.push_back(frame.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

}  // namespace paneltest
