// Support of the 5311 driver's tests: the driver on a fresh state for each case, its
// serial ports on ptys (the box side on the masters), and recorders in place of the
// tally engine, the status devices and the front panel.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/serial_test_util.h"
#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_test_support.h"

namespace dio5311test {

// A status device as the driver sees it: its model, base and size, its three
// information words and its result text.
struct Device {
  WORD model = DIO5311_MODEL;
  WORD base = 0;
  WORD size = 1;
  WORD info[3] = {0, 0, 0};
  std::string text;
  bool destroyed = false;
};

struct Box {
  std::mutex lock;
  std::map<SDVIDX, Device> devices;
  std::vector<MEMIDX> change_list;
  int calc_posts = 0;
  std::vector<std::vector<DWORD>> zez;  // (event, values...) of events 23 and 24
  std::vector<SDVIDX> evaluated;
  std::vector<std::vector<WORD>> dump1;
  void clear() {
    devices.clear();
    change_list.clear();
    calc_posts = 0;
    zez.clear();
    evaluated.clear();
    dump1.clear();
  }
};
inline Box& box() {
  static Box b;
  return b;
}

// A fake device pointer standing for the index (never dereferenced).
inline STATUS_DEVICE* as_device(SDVIDX index) {
  return reinterpret_cast<STATUS_DEVICE*>(static_cast<uintptr_t>(index));
}

inline void install_driver_hooks() {
  GPI_HOOKS& h = gpi_hooks;
  h.statdev_get_info = [](SDVIDX s, STATDEV_INFO which, void* out) {
    std::lock_guard<std::mutex> g(box().lock);
    const Device& d = box().devices[s];
    WORD v = 0;
    if (which == 0) v = d.size;
    if (which == 1) v = d.base;
    if (which == 19) v = d.model;
    *static_cast<WORD*>(out) = v;
  };
  h.statdev_model = [](SDTYPE t) -> WORD { return t == 11 ? 94 : t == 43 ? 95 : 0; };
  h.statdev_info_set = [](SDVIDX s, WORD n, WORD v) {
    std::lock_guard<std::mutex> g(box().lock);
    if (n < 3) box().devices[s].info[n] = v;
  };
  h.statdev_info_get = [](SDVIDX s, WORD n, WORD* v) -> WORD {
    std::lock_guard<std::mutex> g(box().lock);
    *v = n < 3 ? box().devices[s].info[n] : 0;
    return *v;
  };
  h._sdvalloc_lock = [](SDVIDX s, BOOL, const char*, int) { return as_device(s); };
  h.__sdvalloc_lockr = [](SDVIDX s, const char*, int) { return as_device(s); };
  h.statdev_result_text = [](const STATUS_DEVICE* d) -> const char* {
    std::lock_guard<std::mutex> g(box().lock);
    return box().devices[static_cast<SDVIDX>(reinterpret_cast<uintptr_t>(d))].text.c_str();
  };
  h.statdev_destroy = [](SDVIDX s) -> BOOL {
    std::lock_guard<std::mutex> g(box().lock);
    box().devices[s].destroyed = true;
    return TRUE;
  };
  h._tally_queue_change_list_update = [](MEMIDX n, TALLY_OBJECT_TYPE, const char*, int) {
    std::lock_guard<std::mutex> g(box().lock);
    box().change_list.push_back(n);
  };
  h._tally_calc_post = [](WORD, const char*, int) {
    std::lock_guard<std::mutex> g(box().lock);
    ++box().calc_posts;
  };
  h.__tally_single = [](SDVIDX s, const UNIT_SDV*, const char*, int) -> WORD {
    std::lock_guard<std::mutex> g(box().lock);
    box().evaluated.push_back(s);
    return 0;
  };
  h.zez_data_event = [](WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) -> BOOL {
    std::lock_guard<std::mutex> g(box().lock);
    std::vector<DWORD> e{event};
    e.insert(e.end(), values, values + count);
    box().zez.push_back(e);
    return TRUE;
  };
  h.dump_5311_1 = [](WORD page, WORD p, WORD lport, WORD start, WORD first, WORD count) {
    std::lock_guard<std::mutex> g(box().lock);
    box().dump1.push_back({page, p, lport, start, first, count});
  };
}

// The driver on a fresh state, its thirteen serial devices on ptys (the set-up decision
// left unfinished, so the poll tasks wait until a case lets them run).
class Dio5311Test : public gpitest::GpiTest {
 protected:
  static void SetUpTestSuite() {
    GpiTest::SetUpTestSuite();
    static bool done = false;
    if (done) return;
    serialtest::exec_ready();  // tasks: the serial callbacks and the driver's own
    comm_port_list_init();
    comled_reset();
    done = true;
  }
  void SetUp() override {
    GpiTest::SetUp();
    gpi_driver_ops = gpi_driver_table;
    box().clear();
    install_driver_hooks();
    ptys_ = std::make_unique<serialtest::PtySet>(qmx_root_get());
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    comm_async_init();
    dio5311_init();
  }
  void TearDown() override {
    for (WORD l = 0; l < DIO5311_LPORTS; ++l) {
      const WORD idx = dio5311_port_index(l);
      if (idx < DIO5311_PORTS) dio5311_port_remove_execute(idx, l, TRUE);
    }
    comm_async_uninit();
    ptys_.reset();
    GpiTest::TearDown();
  }

  // A device of the table on a logical port, set up as an output group.
  static BOOL output_device(SDVIDX index, WORD base, WORD size, LPORT lport = 2, WORD model = DIO5311_MODEL) {
    {
      std::lock_guard<std::mutex> g(box().lock);
      Device& d = box().devices[index];
      d.base = base;
      d.size = size;
      d.model = model;
    }
    return dio5311_output_setup(lport, index);
  }
  static void result(SDVIDX index, const std::string& text) {
    {
      std::lock_guard<std::mutex> g(box().lock);
      box().devices[index].text = text;
    }
    dio5311_output_status_update(index);
  }
  // The request the port would send now.
  static std::vector<BYTE> request(WORD port_idx, DDWORD* groups = nullptr, bool outputs_only = false) {
    BYTE buf[DIO5311_REQUEST_SIZE];
    DDWORD g = 0;
    const WORD n = dio5311_request_build(port_idx, buf, &g, outputs_only);
    if (groups) *groups = g;
    return std::vector<BYTE>(buf, buf + n);
  }
  static BYTE outputs(WORD port_idx, WORD group) { return dio5311_port_ctrl[port_idx].group[group].output_status; }
  static bool output_on(WORD port_idx, WORD output) { return (outputs(port_idx, output / 8) >> (output % 8)) & 1; }

  std::unique_ptr<serialtest::PtySet> ptys_;
};

}  // namespace dio5311test
