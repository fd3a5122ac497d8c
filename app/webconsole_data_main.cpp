// Prints one of the web console's data files (webconsole_data.h): qmxweb/statdev_types.js,
// with the argument "options" qmxweb/options.js, with "equipment" qmxweb/equipment.js, with
// "expressions <examples/README.md>" qmxweb/expressions.js.
#include <cstdio>
#include <cstring>
#include <string>

#include "webconsole_data.h"

int main(int argc, char** argv) {
  const char* kind = argc > 1 ? argv[1] : "";
  if (std::strcmp(kind, "expressions") == 0) {
    std::string module, complaint;
    if (argc < 3 || !webconsole_expressions_module(argv[2], module, complaint)) {
      std::fprintf(stderr, "webconsole_data: %s\n", argc < 3 ? "expressions: name examples/README.md" : complaint.c_str());
      return 1;
    }
    return std::fwrite(module.data(), 1, module.size(), stdout) == module.size() ? 0 : 1;
  }
  const std::string module = std::strcmp(kind, "options") == 0     ? webconsole_options_module()
                             : std::strcmp(kind, "equipment") == 0 ? webconsole_equipment_module()
                                                                    : webconsole_statdev_types_module();
  return std::fwrite(module.data(), 1, module.size(), stdout) == module.size() ? 0 : 1;
}
