// Test support: a driver table for the panel's tables and records. Every row is a TCP
// row without attributes except a TCP router (35, also the Encore row 34), a display
// server (50), a TCP display (70), a serial display (20) and a serial router (21).
#pragma once

#include <cstdio>

#include "comm/comm_model.h"

namespace paneltest {

constexpr WORD kRouterModel = 35, kEncoreModel = 34, kServerModel = 50, kDisplayModel = 70;
constexpr WORD kSerialDisplay = 20, kSerialRouter = 21;

inline const COM_MODEL* test_models() {
  static COM_MODEL rows[NUM_DEVICE_MODEL];
  for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) {
    rows[m] = COM_MODEL{};
    rows[m].type = m;
    std::snprintf(rows[m].name, sizeof rows[m].name, "M%u", m);
    rows[m].hardware = COMM_HW_TCPIP;
  }
  rows[kRouterModel].attrib = CMA_ROUTER;
  rows[kEncoreModel].attrib = CMA_ROUTER;
  rows[kServerModel].attrib = CMA_UMDSRV;
  rows[kDisplayModel].attrib = CMA_DISPLAY;
  rows[kSerialDisplay].attrib = CMA_DISPLAY;
  rows[kSerialDisplay].hardware = COMM_HW_SERIAL;
  rows[kSerialRouter].attrib = CMA_ROUTER;
  rows[kSerialRouter].hardware = COMM_HW_SERIAL;
  return rows;
}

}  // namespace paneltest
