// Prints the equipment page (docs/equipment.md) written from the driver table.
#include <cstdio>

#include "equipment_table.h"

int main() {
  const std::string page = equipment::page();
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
}
