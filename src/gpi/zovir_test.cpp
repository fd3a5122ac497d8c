// The remote panel model's output test mode and its dumps for the debug console (see
// zovir.h). The test state is one for all buses and is not locked: its callers are the
// keys of the GPI port layer's test operations.
#include "gpi/zovir.h"
#include "gpi/zovir_internal.h"
#include "platform/bformat.h"
#include "platform/report.h"

namespace {

short zovir_test_base = 0;
WORD zovir_test_size = 1;
DDWORD zovir_test_mask = 1;
BOOL zovir_test_auto = TRUE;
BOOL zovir_test_gpi_on = TRUE;

constexpr WORD kOutputs = ZOVIR_OUTPUTS;

WORD bus_of(WORD lport) { return lport < ZOVIR_LPORTS ? zovir_lport[lport].port_idx : WORD{ZOVIR_BUS_NONE}; }

WORD zovir_test_window() {
  const WORD left = static_cast<WORD>(kOutputs - zovir_test_base);
  return zovir_test_size < left ? zovir_test_size : left;
}

void switch_window(WORD lport, bool on) {
  const WORD bus = bus_of(lport);
  if (bus >= ZOVIR_BUS_PORTS) return;
  zovir_set_output_status(bus, on ? zovir_test_mask : ~zovir_test_mask, 255, static_cast<WORD>(zovir_test_base),
                          zovir_test_window(), TRUE);
}

void step_next() { zovir_test_base = static_cast<short>((zovir_test_base + 1) % kOutputs); }
void step_prev() {
  if (zovir_test_base > 0) --zovir_test_base;
}

}  // namespace

void zovir_test(WORD lport, WORD action) {
  if (lport >= ZOVIR_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "lport out of range");
    return;
  }
  const WORD bus = bus_of(lport);
  if (bus >= ZOVIR_BUS_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "lport not configured");
    return;
  }
  if (zovir_lport[lport].main_task_no.load() >= ZOVIR_NO_TASK) return;
  const bool next = action == 1072 || action == 1077;
  const bool prev = action == 1075 || action == 1080;
  if (next || prev) {
    if (zovir_test_auto && zovir_test_gpi_on) switch_window(lport, false);
    next ? step_next() : step_prev();
    if (zovir_test_auto) switch_window(lport, zovir_test_gpi_on != FALSE);
  } else if (action == 84) {
    zovir_toggle_output_status(lport, 255, static_cast<WORD>(zovir_test_base), zovir_test_window(), TRUE);
  }
}

void zovir_test_toggle(WORD lport) { zovir_test(lport, 84); }
void zovir_test_auto_on(WORD) {
  zovir_test_gpi_on = TRUE;
  zovir_test_auto = TRUE;
}
void zovir_test_auto_off(WORD) {
  zovir_test_gpi_on = FALSE;
  zovir_test_auto = TRUE;
}
void zovir_test_manual(WORD) { zovir_test_auto = FALSE; }
void zovir_test_set(WORD, WORD n) { zovir_test_base = static_cast<short>(n % kOutputs); }
WORD zovir_test_get(WORD) { return static_cast<WORD>(zovir_test_base); }
void zovir_test_clear_current(WORD lport) { switch_window(lport, false); }
void zovir_test_clear_next(WORD lport) {
  switch_window(lport, false);
  step_next();
}
void zovir_test_clear_prev(WORD lport) {
  switch_window(lport, false);
  step_prev();
}
void zovir_test_set_next(WORD lport) {
  step_next();
  switch_window(lport, true);
}
void zovir_test_set_prev(WORD lport) {
  step_prev();
  switch_window(lport, true);
}

// ---- Dumps ----

void zovir_dump_input_control(WORD address, char* buffer, WORD buffer_size) {
  if (buffer_size == 0) return;
  buffer[0] = 0;
  if (address >= ZOVIR_INPUTS) return;
  const ZOVIR_IO& e = zovir_input_ctrl[address];
  MySnprintf(buffer, buffer_size, "%04d Port=%d dev=%d grp=%d bit=%x,%02x ", address, e.port_idx, e.device_no, e.group,
             e.bitno, e.bit);
}

void zovir_dump_output_control(WORD port_idx, WORD address, char* buffer, WORD buffer_size) {
  if (buffer_size == 0) return;
  buffer[0] = 0;
  if (address >= 6144) return;
  const WORD bus = port_idx & 7;
  static constexpr ZOVIR_IO kUnmapped{ZOVIR_BUS_PORTS, ZOVIR_DEVICES, 5, 0, 0, 0};
  const ZOVIR_IO* e = zovir_output_entry(bus, address);
  if (!e) e = &kUnmapped;
  MySnprintf(buffer, buffer_size, "%04d Port=%d,%d dev=%d grp=%d bit=%d,%d ", address, bus, e->port_idx, e->device_no,
             e->group, e->bitno, e->bit);
}

void zovir_dump_device(WORD port_idx, WORD device_no, char* buffer, WORD buffer_size) {
  if (buffer_size == 0) return;
  buffer[0] = 0;
  if (device_no >= ZOVIR_DEVICES) return;
  const WORD bus = port_idx & 7;
  const ZOVIR_DEVC& d = zovir_port_ctrl[bus].devctrl[device_no];
  MySnprintf(buffer, buffer_size, "%04d Port=%d lp=%d sno=%ld base=%d id=%d ", device_no, bus, d.logical_port,
             static_cast<long>(d.serial_no), d.base_address, d.device_id);
}
