// Prints the web console's qmxweb/statdev_types.js, or with the argument "equipment" its
// qmxweb/equipment.js (webconsole_data.h).
#include <cstdio>
#include <cstring>
#include <string>

#include "webconsole_data.h"

int main(int argc, char** argv) {
  const bool equipment = argc > 1 && std::strcmp(argv[1], "equipment") == 0;
  const std::string module = equipment ? webconsole_equipment_module() : webconsole_statdev_types_module();
  return std::fwrite(module.data(), 1, module.size(), stdout) == module.size() ? 0 : 1;
}
