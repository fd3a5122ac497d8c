// Test support of the TSL 5.0 UDP driver: the program environment (shared with the
// other network display tests), loopback datagram displays, a recording front-panel
// hook and a fixture that removes every display it bound and waits for the tasks.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_hooks.h"
#include "comm/comm_class.h"
#include "drivers/umd/rdutsl5u.h"
#include "tally/tally_sdr.h"
#include "drivers/umd/rdutsl5u_internal.h"
#include "rdutslc_test_util.h"
#include "statdev/statdev_net.h"
#include "support/fake_udp_display.h"

namespace tsl5test {

using umdtest::FakeUdpDisplay;
using tslctest::wait_until;

// Front-panel events at the display drivers' hook: (event, values).
struct PanelEvent {
  WORD event;
  std::vector<DWORD> values;
};
inline std::mutex panel_lock;
inline std::vector<PanelEvent> panel_events;

inline std::string hex(const std::vector<BYTE>& m) { return umdtest::hex(m.data(), m.size()); }

// The datagram a result text gives for display `id`, as hex.
inline std::string packet_hex(WORD id, const char* result) {
  char text[TSL5_MESSAGE_SIZE] = "";
  BYTE tally = 0;
  tsl5_result_read(result, text, &tally);
  const WORD n = tsl5_form(id, text, 0, tally, 0);
  return umdtest::hex(text, n);
}

class Tsl5uTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    sdvtest::RegistryTest::SetUp();
    rdutsl5u_init();
    tslctest::time_divisor = 50;
    tslctest::unit_active = TRUE;
    umd_time.duration = [](DWORD ms) { return ms / tslctest::time_divisor; };
    umd_hooks = umd_hooks_default;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return tslctest::unit_active; };
    umd_hooks.zez_data_event = [](WORD, WORD event, int, const char*, const char*, WORD count,
                                  const DWORD* values) -> BOOL {
      std::lock_guard<std::mutex> g(panel_lock);
      panel_events.push_back({event, std::vector<DWORD>(values, values + count)});
      return TRUE;
    };
    {
      std::lock_guard<std::mutex> g(panel_lock);
      panel_events.clear();
    }
    comm_hooks.statdev_get_netinfo = statdev_get_netinfo;
    comm_hooks.statdev_name_extract = statdev_name_extract;
  }
  void TearDown() override {
    tslctest::unit_active = TRUE;
    tally_queue_logic_enable = TRUE;
    for (SDVIDX index : bound_) unbind(index);
    bound_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDUTSL5U_PORTS; ++p)
        if (rdutsl5u_task_no(p) != TASK_NONE) return false;
      return true;
    }, 30000)) << "a port task did not end";
    EXPECT_EQ(rdutsl5u_free_remove_slots(), RDUTSL5U_REMOVE_SLOTS);
    for (const std::string& name : variables_) umdtest::global_set(name.c_str(), "");
    umd_hooks = umd_hooks_default;
    umd_time = umd_time_default;
    comm_hooks = comm_hooks_default;
    sdvtest::RegistryTest::TearDown();
  }

  // A display named `name` with ID and result text (expression and result alike, so
  // its evaluation changes nothing), at `address` and UDP port `ipport`, bound. Port 0
  // takes what the core gives a TSL 5.0 address without a port: the driver's port for
  // the port name, else the model's default.
  SDVIDX make(const char* name, WORD id, const std::string& result, DWORD address, WORD ipport, WORD section = 1) {
    char key[32];
    snprintf(key, sizeof key, "T5K%u", ++keys_);
    const SDVIDX index = umdtest::make_display(name, key, SD_RDU_TSL5U, id, section, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    if (ipport == 0) {
      char socket_name[UMD_NAME_SIZE];
      char port_name[UMD_NAME_SIZE];
      statdev_name_extract(index, socket_name, sizeof socket_name, port_name, sizeof port_name, "RDUTSL5U~");
      ipport = rdutsl5u_get_ipport(port_name);
      if (ipport == 0) ipport = comm_device_default_ipport(RDUTSL5U_MODEL);
    }
    STATDEV_WRITE(w, index);
    w.sd->ipaddress = address;
    w.sd->ipport = ipport;
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", result.c_str());
    return index;
  }
  SDVIDX bind(const char* name, WORD id, const std::string& result, DWORD address, WORD ipport, WORD section = 1) {
    const SDVIDX index = make(name, id, result, address, ipport, section);
    EXPECT_TRUE(rdutsl5u_setup(0, address, 0, "", RDUTSL5U_MODEL, index, TRUE)) << name;
    bound_.push_back(index);
    return index;
  }
  SDVIDX bind(const char* name, WORD id, const std::string& result, FakeUdpDisplay& at, WORD section = 1) {
    return bind(name, id, result, at.address(), at.port(), section);
  }
  void unbind(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) == RDUTSL5U_MARKER) rdutsl5u_remove(0, index, FALSE);
  }
  // A new result (expression and result text), posted as the core posts a change.
  void change(SDVIDX index, const std::string& result) {
    text_set(index, result, true);
    rdutsl5u_change_post(index);
  }
  // TRUE once the driver has evaluated every new display of `index`'s port: its list of
  // new displays is empty and the pass that took the last one has let the port go. The
  // first pass sends every display before that evaluation, so a first datagram alone does
  // not say it is done; until it is, the driver's evaluation of an older expression can
  // store its result over a text the test has just set.
  static bool taken_in(SDVIDX index) {
    const WORD port = rdutsl5u_get_port(index);
    if (port >= RDUTSL5U_PORTS) return false;
    TSL5U_CTRL& c = rdutsl5u_ctrl[port];
    if (!wait_until([&] {
          std::lock_guard<std::recursive_mutex> g(c.cs_new_rdu);
          return c.new_rdu.start == 0xFFFF;
        }))
      return false;
    Tsl5uPortLock lock(port);  // held by the pass while it evaluates the display it took
    return true;
  }
  // The expression alone: the next evaluation gives the new result.
  void expression_set(SDVIDX index, const std::string& result) { text_set(index, result, false); }
  void option(const char* name, const char* value) {
    umdtest::global_set(name, value);
    variables_.push_back(name);
  }
  static size_t events_of(WORD event) {
    std::lock_guard<std::mutex> g(panel_lock);
    size_t n = 0;
    for (const PanelEvent& e : panel_events) n += e.event == event ? 1 : 0;
    return n;
  }
  // Entries of the comm layer's change table that call this driver.
  static WORD change_entries() {
    WORD n = 0;
    for (const COMM_CHANGE_CTRL& e : comm_change_ctrl) n = static_cast<WORD>(n + (e.fnc == rdutsl5u_change_fnc));
    return n;
  }
  // TRUE when a datagram equal to `expected` (hex) reaches `at` in time.
  static bool receives(FakeUdpDisplay& at, const std::string& expected, long ms = 8000) {
    return wait_until([&] {
      for (const auto& d : at.datagrams())
        if (hex(d.bytes) == expected) return true;
      return false;
    }, ms);
  }

  std::vector<SDVIDX> bound_;
  std::vector<std::string> variables_;
  unsigned keys_ = 0;

 private:
  static void text_set(SDVIDX index, const std::string& result, bool also_result) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", result.c_str());
    if (also_result) snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", result.c_str());
  }
};

}  // namespace tsl5test
