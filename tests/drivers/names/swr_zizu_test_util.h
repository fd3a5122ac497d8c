// Test support of the ZIZU names receiver: the ZIZU tests' program start and pty
// fixture with the Router added (the application's wiring, routers made as the DR
// record makes them and bound through the driver table), the MPK reader on its own
// pty, and a recording fake of the unit-to-unit name row.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_zizu_internal.h"
#include "drivers/names/swr_zizu.h"
#include "drivers/switcher/mpkdd35.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/system_hooks.h"
#include "tally/tally.h"
#include "wiring.h"
#include "zizu_test_util.h"

namespace swrtest {

using namespace zizutest;
constexpr MEMIDX NONE = 0xFFFF;
constexpr LPORT kMpkPort = 2;   // the router's port: the MPK side
constexpr LPORT kZizuPort = 3;  // device_address1: the ZIZU side

// One call of the unit-to-unit name row.
struct NameSent {
  BOOL isoutput;
  MEMIDX router;
  MEMIDX io;
  std::string short_name;
  WORD short_length;
  std::string long_name;
  WORD long_length;
};
inline std::mutex names_sent_lock;
inline std::vector<NameSent> names_sent;
inline void record_name_update(BOOL isoutput, MEMIDX router, MEMIDX io, const char* short_name, WORD short_length,
                               const char* long_name, WORD long_length, const char*, int) {
  std::lock_guard<std::mutex> hold(names_sent_lock);
  names_sent.push_back({isoutput, router, io, std::string(short_name, strnlen(short_name, short_length)), short_length,
                        std::string(long_name, strnlen(long_name, long_length)), long_length});
}
inline std::vector<NameSent> names_seen() {
  std::lock_guard<std::mutex> hold(names_sent_lock);
  return names_sent;
}

class SwrZizuTest : public ZizuTest {
 public:
  void SetUp() override {
    ZizuTest::SetUp();
    saved_exec_ = exec_hooks;
    saved_system_ = system_hooks;
    saved_statdev_ = statdev_hooks;
    wiring_fill();
    exec_hooks = saved_exec_;
    system_hooks = saved_system_;
    statdev_hooks = saved_statdev_;
    ASSERT_TRUE(router_init());
    names_hooks = names_hooks_default;
    names_hooks._vidiru_IO_name_update = record_name_update;
    {
      std::lock_guard<std::mutex> hold(names_sent_lock);
      names_sent.clear();
    }
    ASSERT_TRUE(mpkDD35_init());
    ASSERT_TRUE(swr_zizu_init());
    tally_event_clear();
  }
  void TearDown() override {
    for (const Bound& b : bound_) _comm_device_remove(b.router, b.pport, RM_SWR_ZIZU, __FILE__, __LINE__);
    for (LPORT l = 0; l < 13; ++l)
      if (mpkDD35_port_lookup[l].swtr_idx < MPKDD35_SWITCHERS)
        mpkDD35_remove(l, mpkDD35_port[mpkDD35_port_lookup[l].port_idx].router_index, TRUE);
    for (WORD r = 0; array_scan2(atp_router, &r); ++r) router_destroy(r);
    names_hooks = names_hooks_default;
    comm_hooks = comm_hooks_default;
    router_hooks = router_hooks_default;
    ZizuTest::TearDown();
  }

  // A router of model SWR-ZIZU named `name` on port `lport`, ZIZU port `zizu`, set up
  // through the driver table as its DR record does; the set-up's result.
  BOOL bind(const char* name, LPORT lport, DWORD zizu, MEMIDX* router) {
    MEMIDX r = NONE;
    get_router_index(name, &r);
    *router = r;
    const BOOL ok = comm_device_setup(exec_hooks.my_interface_no(), lport, zizu, 0, RM_SWR_ZIZU, 0, "", r, FALSE);
    if (ok) bound_.push_back({r, lport});
    return ok;
  }
  // Its removal through the driver table.
  BOOL unbind(MEMIDX router, LPORT lport) {
    for (size_t i = 0; i < bound_.size(); ++i)
      if (bound_[i].router == router) bound_.erase(bound_.begin() + static_cast<long>(i));
    return _comm_device_remove(router, lport, RM_SWR_ZIZU, __FILE__, __LINE__);
  }

  static MEMIDX add_input(MEMIDX router, const char* device) {
    return create_router_input(router, device, 1, CM_CREATE_NEW, NONE);
  }
  static MEMIDX add_output(MEMIDX router, const char* device) {
    return create_router_output(router, device, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  static std::string label(MEMIDX router, MEMIDX io, STYLE style) {
    char text[84] = "";
    get_router_styled_input_name(router, io, text, 80, style);
    return text;
  }
  static std::string long_label(MEMIDX router, const char* device) {
    const MEMIDX io = get_router_input_index(router, device, 1);
    return io == NONE ? "?" : label(router, io, DS_LONG);
  }
  // The input an output selects, by device name ("" none, "?" no such output).
  static std::string selected(MEMIDX router, const char* output) {
    const MEMIDX o = get_router_output_index(router, output, 1);
    if (o == NONE) return "?";
    MEMIDX list[4];
    if (get_router_status5(o, list, 4) != 1) return "";
    char name[32] = "";
    get_router_input_name(router, name, sizeof name - 1, 1, list[0]);
    return name;
  }
  static void name_update(LPORT zizu, bool longname, WORD input, const std::string& field) {
    swr_zizu_input_name_update(zizu, longname ? TRUE : FALSE, input, reinterpret_cast<const BYTE*>(field.c_str()));
  }
  // Bytes waiting on the master end of a port's pty (nothing blocks).
  std::string pending(LPORT lport) {
    const int fd = master(lport);
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string out;
    char buffer[256];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
    fcntl(fd, F_SETFL, flags);
    return out;
  }

 private:
  struct Bound {
    MEMIDX router;
    LPORT lport;
    WORD pport = 0;
    Bound(MEMIDX r, LPORT l) : router(r), lport(l), pport(l) {}
  };
  std::vector<Bound> bound_;
  EXEC_HOOKS saved_exec_{};
  SYSTEM_HOOKS saved_system_{};
  STATDEV_HOOKS saved_statdev_{};
};

}  // namespace swrtest
