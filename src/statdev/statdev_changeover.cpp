// Shutdown and restart of the display bindings on changeover.
#include "statdev/statdev_changeover.h"

#include <vector>

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_internal.h"

namespace {

// Shuts down and restarts driver bindings, for all devices on a changeover or for a single port.
// Each entry point first copies the binding fields of every device into a list and then works from
// that copy, calling the driver services without a device lock. Services are called only for
// devices on this machine's own interface. The model number decides whether a restart passes
// address zero, passes the device's IP address, or is left out.
struct Binding {
  SDVIDX index;
  WORD interface_no;
  WORD physical_port;
  WORD model;
  DWORD ipaddress;
};

// Every device's binding fields, read under its read lock (no lock is held while the
// driver table is called).
std::vector<Binding> bindings() {
  std::vector<Binding> all;
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) {
    STATDEV_READ(r, index);
    // A device can disappear between the scan step and the read lock; it is then left out.
    if (r.sd != nullptr) all.push_back({index, r.sd->interface_no, r.sd->physical_port, r.sd->model, r.sd->ipaddress});
  }
  return all;
}

// Both ends of a range are included, so {91, 91} matches just model 91.
bool in(WORD model, std::initializer_list<std::pair<WORD, WORD>> ranges) {
  for (const auto& [first, last] : ranges)
    if (model >= first && model <= last) return true;
  return false;
}

// What a changeover restart does for a model.
enum class Restart { kAddressZero, kIpAddress, kSkip, kUnknown };

// The three lists together cover 91 to 140 without overlap: 98 restarts with address zero, 113
// with its IP address, 93 is skipped, and 141 is unknown. A new model must be added to one of
// them.
Restart restart_kind(WORD model) {
  if (in(model, {{91, 91}, {94, 95}, {97, 104}, {107, 109}, {111, 111}, {114, 114}, {118, 118}, {120, 120},
                 {125, 125}, {129, 129}}))
    return Restart::kAddressZero;
  if (in(model, {{112, 113}, {115, 117}, {119, 119}, {121, 123}, {127, 128}, {138, 140}})) return Restart::kIpAddress;
  if (in(model, {{92, 93}, {96, 96}, {105, 106}, {110, 110}, {124, 124}, {126, 126}, {130, 137}})) return Restart::kSkip;
  return Restart::kUnknown;
}

// The restart list of a port restart, which differs from the changeover's.
Restart port_restart_kind(WORD model) {
  if (in(model, {{91, 91}, {94, 95}, {97, 104}, {107, 107}, {111, 111}, {114, 114}, {120, 120}}))
    return Restart::kAddressZero;
  if (in(model, {{112, 113}, {115, 117}, {119, 119}, {127, 128}, {139, 140}})) return Restart::kIpAddress;
  if (in(model, {{110, 110}, {134, 135}, {137, 137}})) return Restart::kSkip;
  return Restart::kUnknown;
}

// Callers filter out kSkip and kUnknown first, since any kind but kIpAddress would restart with
// address 0.
void restart(const Binding& b, Restart kind) {
  const DWORD address = kind == Restart::kIpAddress ? b.ipaddress : 0;
  statdev_services.comm_device_restart(b.interface_no, b.physical_port, address, 0, b.model, 0xFFFF, "", b.index,
                                       FALSE);
}

bool local(const Binding& b) { return b.interface_no == exec_hooks.my_interface_no(); }

}  // namespace

void statdev_shutdown() {
  for (const Binding& b : bindings()) {
    // Cleared before the interface test, so devices of other interfaces lose the flag as well.
    statdev_id_init_flag_clear(b.index);
    if (!local(b)) continue;
    // Also catches 0xFFFF, the value of a device without a model. Models within the range but not
    // in the list below, such as 92 or 124, are passed over without a report.
    if (b.model < 91 || b.model > 140) {
      dbg_printf("\nunknown model %d", b.model);
      REPORT_ERROR(RPT_SOFTWARE, "");
      continue;
    }
    if (in(b.model, {{91, 91}, {97, 104}, {107, 109}, {111, 123}, {125, 125}, {127, 129}, {138, 140}}))
      statdev_services.comm_device_shutdown(b.index, b.physical_port, b.model);
  }
}

void statdev_restart() {
  for (const Binding& b : bindings()) {
    if (!local(b)) continue;
    const Restart kind = restart_kind(b.model);
    if (kind == Restart::kUnknown) {
      REPORT_ERROR(RPT_SOFTWARE, "Uknown status device model ");
      dbg_printf("%d", b.model);
    } else if (kind != Restart::kSkip) {
      restart(b, kind);
    }
  }
}

void statdev_port_shutdown(WORD pport) {
  static constexpr WORD kSerialDisplayModels[] = {91, 111, 120, 114};
  for (const Binding& b : bindings()) {
    statdev_id_init_flag_clear(b.index);
    if (!local(b) || b.physical_port != pport) continue;
    // Each device gets one call per listed model, whatever its own model is.
    for (WORD model : kSerialDisplayModels) statdev_services.comm_device_shutdown(b.index, pport, model);
  }
}

void statdev_port_restart(WORD statdev_model, WORD num_port, const WORD* port_list) {
  bool chosen = false;
  WORD port = 0;
  for (const Binding& b : bindings()) {
    if (!local(b) || b.model != statdev_model) continue;
    if (!chosen) {
      bool listed = false;
      // port_list names the ports to pass over. With devices on ports 2, 5, 2 and 6 and a list of
      // {2}, port 5 is chosen and only its devices restart. With num_port 0 the list is not read
      // and the first matching device sets the port.
      for (WORD i = 0; i < num_port && !listed; ++i) listed = port_list[i] == b.physical_port;
      if (listed) continue;
      chosen = true;
      port = b.physical_port;
    }
    if (b.physical_port != port) continue;
    const Restart kind = port_restart_kind(b.model);
    if (kind == Restart::kUnknown)
      REPORT_ERROR(RPT_SOFTWARE, "");
    else if (kind != Restart::kSkip)
      restart(b, kind);
  }
}
