// Test support: a driver table for the panel's tables and records. Every row is a TCP
// row without attributes except a TCP router (35, also the Encore row 34), a display
// server (50), a TCP display (70), a serial display (20) and a serial router (21).
#pragma once

#include <cstdio>

#include "comm/comm_model.h"
#include "panel/panel_test_util.h"
#include "panel/zez_data.h"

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

// A panel test on this driver table (the previous one put back afterwards), with the
// connection tables cleared.
class PanelModelsTest : public PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    saved_models_ = comm_models;
    saved_count_ = max_device_model;
    comm_models_install(test_models(), NUM_DEVICE_MODEL);
    zez_data_event_init();
  }
  void TearDown() override {
    if (saved_models_) comm_models_install(saved_models_, saved_count_);
    PanelTest::TearDown();
  }

 private:
  const COM_MODEL* saved_models_ = nullptr;
  WORD saved_count_ = 0;
};

}  // namespace paneltest
