// Prints one of the web console's data files (webconsole_data.h): qmxweb/statdev_types.js,
// or with the argument "options" qmxweb/options.js.
#include <cstdio>
#include <cstring>
#include <string>

#include "webconsole_data.h"

int main(int argc, char** argv) {
  const bool options = argc > 1 && std::strcmp(argv[1], "options") == 0;
  const std::string module = options ? webconsole_options_module() : webconsole_statdev_types_module();
  return std::fwrite(module.data(), 1, module.size(), stdout) == module.size() ? 0 : 1;
}
