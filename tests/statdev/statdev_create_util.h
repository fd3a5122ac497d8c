// Helpers of the SD record tests: records built field by field on heap copies of
// their exact length, and recording fakes of every service the handler calls.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <cstdarg>

#include "comm/comm_class.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "statdev/statdev_create.h"
#include "statdev_registry_util.h"

namespace sdvtest {

// interface, port, address NUL, type, base, size, name NUL, extended type.
inline std::vector<char> sd_record(char interface_char, char port_char, const std::string& address, char type,
                                   const char* base, const char* size, const std::string& name,
                                   const char* extended = "00") {
  // The fixed fields take 11 bytes, so an empty address with the name "CAM1" gives 15. An empty
  // address or name still leaves its NUL, which keeps the later fields in place.
  std::vector<char> r;
  r.push_back(interface_char);
  r.push_back(port_char);
  r.insert(r.end(), address.begin(), address.end());
  r.push_back('\0');
  r.push_back(type);
  // base, size and extended are taken as exactly two characters without a NUL, so each pointer
  // must have at least two readable characters.
  r.insert(r.end(), base, base + 2);
  r.insert(r.end(), size, size + 2);
  r.insert(r.end(), name.begin(), name.end());
  r.push_back('\0');
  r.insert(r.end(), extended, extended + 2);
  return r;
}

// Every call of the handler's services, as text, in order.
inline std::vector<std::string>& service_calls() {
  // As a static of an inline function, the list is one object for all users of the header and
  // outlives a test; CreateTest::SetUp() empties it.
  static std::vector<std::string> calls;
  return calls;
}
// Handed out by reference so that a test can set it. While TRUE, the set-up and update fakes still
// record their call but return FALSE.
inline bool& binding_fails() {
  static bool fails = false;
  return fails;
}
// The bindings the fake comm layer holds, as (device, model): a set-up that took adds
// one, a removal takes it off.
inline std::vector<std::pair<DEVIDX, WORD>>& bindings() {
  static std::vector<std::pair<DEVIDX, WORD>> held;
  return held;
}
// Takes off every equal pair, so a device set up twice is gone after one removal. erase() already
// returns the next element, hence no step forward in that case; a pair not held changes nothing.
inline void unbind(DEVIDX d, WORD m) {
  auto& held = bindings();
  for (auto it = held.begin(); it != held.end();) it = (*it == std::make_pair(d, m)) ? held.erase(it) : it + 1;
}

// Declared apart from its definition because GCC takes the format attribute only on a declaration.
// It makes the compiler check the arguments of each note() against its format.
inline void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void note(const char* format, ...) {
  char text[160];
  va_list ap;
  va_start(ap, format);
  MyVsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  service_calls().push_back(text);
}

// The lambdas capture nothing, as they must convert to plain function pointers; that is why their
// state lives in the static accessors above. The default port, tcpip_installed and
// comm_device_bound leave no text, so count() can't see them, and comm_hardware_tcpip is the real
// function.
inline const STATDEV_SERVICES recording_services = {
    .comm_device_setup = [](WORD i, WORD p, DWORD a1, DWORD, WORD m, WORD, const char*, DEVIDX d, BOOL) -> BOOL {
      // Recorded before the failure switch is read, so a refused set-up is still counted but adds
      // no binding.
      note("setup i=%u p=%u ip=%08x m=%u d=%x", i, p, a1, m, d);
      if (binding_fails()) return FALSE;
      bindings().emplace_back(d, m);
      return TRUE;
    },
    .comm_device_update = [](WORD i, WORD p, DWORD a1, DWORD, WORD m, WORD, const char*, DEVIDX d, BOOL) -> BOOL {
      // An update leaves bindings() as it is, whether it succeeds or fails.
      note("update i=%u p=%u ip=%08x m=%u d=%x", i, p, a1, m, d);
      return binding_fails() ? FALSE : TRUE;
    },
    .comm_device_remove = [](SDVIDX s, DEVIDX, WORD p, WORD m, const char*, int) -> BOOL {
      // The binding is looked up by the status device index s, while set-up stored its DEVIDX; it
      // comes off only when both have the same value. The answer is TRUE even when nothing was
      // bound.
      note("remove s=%x p=%u m=%u", s, p, m);
      unbind(s, m);
      return TRUE;
    },
    .comm_device_default_ipport = [](WORD) -> WORD { return 7000; },
    .comm_hardware_tcpip = comm_hardware_tcpip,
    .tcpip_installed = []() -> BOOL { return TRUE; },
    .comm_remove_lock = [] { note("comm_remove_lock"); },
    .comm_remove_unlock = [] { note("comm_remove_unlock"); },
    .cfg_store = [](WORD mtype, const char*, WORD length, WORD, const char*, int) -> BOOL {
      note("store %u len=%u", mtype, length);
      return TRUE;
    },
    .cfg_delete = [](WORD mtype, const char*, WORD) -> BOOL {
      note("cfg_delete %u", mtype);
      return TRUE;
    },
    .gpiport_event = [](WORD, BOOL create, WORD port, WORD base, SDVIDX s, SDTYPE type) {
      note("gpi %s p=%u base=%u s=%x t=%u", create ? "create" : "remove", port, base, s, static_cast<unsigned>(type));
    },
    .dio5311_prelock = [](BOOL lock) { note("dio5311_prelock %d", lock); },
    .tally_calc_post = [](WORD origin) { note("calc_post %u", origin); },
    .tally_refresh_request = [](SDVIDX s, TALLY_OBJECT_TYPE t) { note("refresh s=%x t=%u", s, t); },
    .tally_queue_output_object_request_evaluate = [](SDVIDX s, TALLY_OBJECT_TYPE t) {
      note("evaluate s=%x t=%u", s, t);
    },
    .statdev_set_zez_property = [](SDVIDX s) { note("zez s=%x", s); },
    .clock_rdu_delete = [](SDVIDX s) { note("clock_delete s=%x", s); },
    .statdev_zez_report = [](SDVIDX s, const char* port) { note("zez_report s=%x %s", s, port); },
    .tally_single_evaluation_request = [](UNIT_TYPE u, SDVIDX s) { note("single u=%u s=%x", u, s); },
    .tally_queue_evaluation_request = [](TALLY_OBJECT_TYPE t, SDVIDX s) { note("queue_eval t=%u s=%x", t, s); },
    .gpiport_change_post = [](SDVIDX s) { note("gpi_post s=%x", s); },
    .gpiport_evaluation_request = [](UNIT_TYPE u, SDTYPE, WORD p, SDVIDX s) -> BOOL {
      note("gpi_eval u=%u p=%u s=%x", u, p, s);
      return TRUE;
    },
    .tally_sdr_update_request = [](SDVIDX s) { note("sdr s=%x", s); },
    .tally_queue_statdev_object_insert = [](WORD n, MEMIDX i, TALLY_OBJECT_TYPE t, SDVIDX s) {
      note("register n=%u i=%u t=%u s=%x", n, i, t, s);
    },
    .tally_queue_change_list_update2 = [](MEMIDX i, TALLY_OBJECT_TYPE t) { note("change_list i=%u t=%u", i, t); },
    .comm_device_shutdown = [](DEVIDX d, WORD p, WORD m) -> BOOL {
      // A shutdown keeps the binding, so comm_device_bound still answers TRUE afterwards; only a
      // removal takes it off.
      note("shutdown d=%x p=%u m=%u", d, p, m);
      return TRUE;
    },
    .comm_device_restart = [](WORD i, WORD p, DWORD a1, DWORD a2, WORD m, WORD old, const char* f, DEVIDX d,
                              BOOL x) -> BOOL {
      // A restart neither adds a binding nor obeys binding_fails().
      note("restart i=%u p=%u ip=%08x a2=%x m=%u old=%x f=%s d=%x x=%d", i, p, a1, a2, m, old, f, d, x);
      return TRUE;
    },
    .comm_device_bound = [](DEVIDX d, WORD m) -> BOOL {
      for (const auto& b : bindings())
        if (b == std::make_pair(d, m)) return TRUE;
      return FALSE;
    },
};

// Record tests: this unit is interface 1; the services record their calls.
class CreateTest : public RegistryTest {
 protected:
  // The base fixture is set up first and the hook saved before it is replaced. The lists are
  // cleared last, so a test starts with no calls, no bindings and set-ups that succeed.
  void SetUp() override {
    RegistryTest::SetUp();
    saved_interface_ = exec_hooks.my_interface_no;
    exec_hooks.my_interface_no = [] { return WORD{1}; };
    statdev_services = recording_services;
    service_calls().clear();
    bindings().clear();
    binding_fails() = false;
  }
  // Services and hook go back before the base fixture is torn down, so its clean-up runs without
  // the fakes.
  void TearDown() override {
    statdev_services = statdev_services_default;
    exec_hooks.my_interface_no = saved_interface_;
    RegistryTest::TearDown();
  }

  // Runs the handler on a heap copy of exactly the record's bytes.
  BOOL apply(const std::vector<char>& record, WORD* length = nullptr, bool stored = true) {
    // With no spare bytes behind the record, a memory checker can report a handler that reads past
    // its end.
    auto copy = std::make_unique<char[]>(record.size());
    std::copy(record.begin(), record.end(), copy.get());
    WORD used = 0;
    // With stored false the handler gets a null length pointer, and *length then comes back as 0
    // because used is never written.
    const BOOL result = statdev_create(copy.get(), stored ? &used : nullptr, static_cast<WORD>(record.size()), 2, 128);
    if (length != nullptr) *length = used;
    return result;
  }
  // Counts the calls that start with prefix: rfind() from position 0 can match only there. Keep
  // the prefix long enough: "gpi" also counts "gpi_post" and "gpi_eval" lines, "gpi " with the
  // blank does not.
  size_t count(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& c : service_calls()) n += c.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  WORD (*saved_interface_)() = nullptr;
};

}  // namespace sdvtest
