// Prints the web console's qmxweb/statdev_types.js (webconsole_data.h).
#include <cstdio>
#include <string>

#include "webconsole_data.h"

int main() {
  const std::string module = webconsole_statdev_types_module();
  return std::fwrite(module.data(), 1, module.size(), stdout) == module.size() ? 0 : 1;
}
