// GPI output dispatch and test keys (see gpiport.h): a GPI output group is a status
// device; its set-up, removal, update, evaluation request and change notice go to the
// driver of its port's type, checked against the status device's model.
#include "comm/comm_port.h"
#include "gpi/gpi_drivers.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "platform/report.h"

namespace {

constexpr STATDEV_INFO kInfoPhysicalPort = static_cast<STATDEV_INFO>(6);  // SDINFO_PHYSICAL_PORT
constexpr WORD kGpiportOutputModel5311 = 94, kGpiportOutputModel5311V = 95, kGpiportOutputModelZovir = 32;
constexpr WORD kGpiportOutputModelDev5312 = 116, kGpiportOutputModel5312 = 117, kModelVgpiDev = 127,
               kGpiportOutputModelVgpiOut = 128, kModelDvt5312 = 139, kGpiportOutputModel5312T = 140;
// The status-device types of 5312 output groups.
constexpr DWORD kGpiportOutputSd5312Gpo = 31, kGpiportOutputSdVgpiOut = 42, kGpiportOutputSdTcp5312Gpo = 55;

const GPI_DRIVER_OPS& gpiport_output_row(GPI_DRIVER_KIND kind) { return gpi_driver_ops[kind]; }

// Model 32 is not in this pair, although ZOVIR ports exist. The callers below test devices on
// ZOVIR ports with this function too, so an output there has to carry model 94 or 95 to be
// accepted.
bool serial_model(WORD model) { return model == kGpiportOutputModel5311 || model == kGpiportOutputModel5311V; }
bool network_model(WORD model) {
  // Wider than network_output_model: it also takes the device models 116, 127 and 139. Those three
  // get past the early exits in dispatch and are judged by their port's type.
  return model == kGpiportOutputModelDev5312 || model == kGpiportOutputModel5312 || model == kModelVgpiDev ||
         model == kGpiportOutputModelVgpiOut || model == kModelDvt5312 || model == kGpiportOutputModel5312T;
}
// The output models whose updates always go to the 5312 handler.
bool network_output_model(WORD model) {
  return model == kGpiportOutputModel5312 || model == kGpiportOutputModelVgpiOut || model == kGpiportOutputModel5312T;
}

struct Device {
  WORD physical_port;
  WORD model;
  GPIPORTTYPE type;  // of the device's GPI port; UNKNOWN for a port above 13
};

// Reads the port and model through the hooks and adds the port's type. If no valid port is
// reported, 0xFFFF fails the range test and the type stays UNKNOWN, which dispatch and
// gpiport_change_post answer with TRUE and no driver call.
Device gpiport_output_device_of(SDVIDX statdev_index) {
  Device d{0xFFFF, 0, GPIPORTTYPE_UNKNOWN};
  gpi_hooks.statdev_get_info(statdev_index, kInfoPhysicalPort, &d.physical_port);
  d.model = gpi_hooks.statdev_get_model(statdev_index);
  // The range test guards the index into gpiport_ctrl, so a type other than UNKNOWN also proves
  // that physical_port is a valid index.
  if (d.physical_port < GPIPORT_COUNT) d.type = gpiport_ctrl[d.physical_port].type;
  return d;
}

// Returns FALSE so that a caller can report and refuse in one return statement.
BOOL unexpected_model() {
  REPORT_ERROR(RPT_SOFTWARE, "unexpected model type");
  return FALSE;
}

// The logical port's physical port under `model`; FALSE with the report when above 13.
bool physical_port_of(WORD model, LPORT logical_port, WORD* physical_port) {
  *physical_port = get_physical_port(model, logical_port);
  if (*physical_port < GPIPORT_COUNT) return true;
  REPORT_ERROR(RPT_SOFTWARE, "Value out of range");
  return false;
}

enum class Op { SETUP, REMOVE, UPDATE };

// Chooses the driver by the type of the device's own port, not by logical_port. The 5312 output
// models are taken out first for update and removal, since those must reach the 5312 handler even
// when the port type is unknown or different.
BOOL dispatch(Op op, LPORT logical_port, DEVIDX device_index) {
  const Device d = gpiport_output_device_of(device_index);
  if (op == Op::UPDATE && network_output_model(d.model))
    return gpiport_output_row(GPI_DRIVER_5312).output_update(0, device_index);
  // A 5312 output leaves the handler's output list whatever its port says, or the port
  // task would go on evaluating (and reporting) a device that is gone.
  if (op == Op::REMOVE && network_output_model(d.model))
    return gpiport_output_row(GPI_DRIVER_5312).output_remove(0, device_index);
  WORD physical = 0;
  switch (d.type) {
    case GPIPORTTYPE_5311:
    case GPIPORTTYPE_5311V:
      if (!serial_model(d.model)) return unexpected_model();
      // For the 5311 driver this is just a range check: the physical number is dropped and the
      // driver receives the logical port.
      if (!physical_port_of(d.model, logical_port, &physical)) return FALSE;
      switch (op) {
        case Op::SETUP: return gpiport_output_row(GPI_DRIVER_5311).output_setup(logical_port, device_index);
        case Op::REMOVE: return gpiport_output_row(GPI_DRIVER_5311).output_remove(logical_port, device_index);
        case Op::UPDATE: return gpiport_output_row(GPI_DRIVER_5311).output_update(logical_port, device_index);
      }
      return FALSE;
    case GPIPORTTYPE_5312:
      if (!network_model(d.model)) return unexpected_model();
      // Set-up is answered TRUE without a driver call, because the configuration task sets up 5312
      // outputs from their status-device events. An update gets here just for models 116, 127 and
      // 139.
      return op == Op::UPDATE ? gpiport_output_row(GPI_DRIVER_5312).output_update(0, device_index) : TRUE;
    case GPIPORTTYPE_ZOVIR:
      if (!serial_model(d.model)) return unexpected_model();
      // The translation uses model 32 and not the device's own 94 or 95, because the port
      // numbering wanted is that of the ZOVIR ports.
      if (!physical_port_of(kGpiportOutputModelZovir, logical_port, &physical)) return FALSE;
      switch (op) {
        case Op::SETUP: return gpiport_output_row(GPI_DRIVER_ZOVIR).output_setup(logical_port, device_index);
        case Op::REMOVE: return gpiport_output_row(GPI_DRIVER_ZOVIR).output_remove(logical_port, device_index);
        // Update takes the physical port while set-up and removal take the logical one; keep the
        // two apart when changing these calls.
        case Op::UPDATE: return gpiport_output_row(GPI_DRIVER_ZOVIR).output_update(physical, device_index);
      }
      return FALSE;
    // Ports of type UNKNOWN, GPI or OTHER have no output driver yet, so there is nothing to do and
    // that counts as success.
    default: return TRUE;
  }
}

// The driver row of a test key's model; null for a model without one.
const GPI_DRIVER_OPS* test_row(WORD model, WORD* port) {
  if (model == kGpiportOutputModelZovir) return &gpiport_output_row(GPI_DRIVER_ZOVIR);
  if (serial_model(model)) return &gpiport_output_row(GPI_DRIVER_5311);
  // The 5312 handler is addressed as port 0, so the caller's port variable is overwritten here.
  // Callers that still need the logical port must pass a copy.
  if (network_model(model)) {
    *port = 0;
    return &gpiport_output_row(GPI_DRIVER_5312);
  }
  return nullptr;
}

}  // namespace

BOOL gpiport_output_setup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL) {
  return dispatch(Op::SETUP, logical_port, device_index);
}

BOOL gpiport_output_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
  return dispatch(Op::REMOVE, logical_port, device_index);
}

BOOL gpiport_output_update(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL) {
  return dispatch(Op::UPDATE, logical_port, device_index);
}

// Returns TRUE when the request was handed to a driver. The three 5312 output types are recognised
// by sdvtype alone, before physical_port is looked at, so for them the port may lie outside the
// GPI range.
BOOL gpiport_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD physical_port, SDVIDX statdev_index) {
  const DWORD type = sdvtype;
  if (type == kGpiportOutputSd5312Gpo || type == kGpiportOutputSdVgpiOut || type == kGpiportOutputSdTcp5312Gpo) {
    gpiport_output_row(GPI_DRIVER_5312).evaluation_request(display_type, sdvtype, physical_port, statdev_index);
    return TRUE;
  }
  // From here on the port is used as an index, so a number of GPIPORT_COUNT or above ends the
  // request without a report.
  if (physical_port >= GPIPORT_COUNT) return FALSE;
  GPI_DRIVER_KIND kind;
  switch (gpiport_ctrl[physical_port].type) {
    case GPIPORTTYPE_5311:
    case GPIPORTTYPE_5311V: kind = GPI_DRIVER_5311; break;
    case GPIPORTTYPE_ZOVIR: kind = GPI_DRIVER_ZOVIR; break;
    default: return FALSE;
  }
  // Both the model belonging to the type and the model of the device itself must be 94 or 95. A
  // mismatch in either one is reported and the driver is not asked.
  if (!serial_model(gpi_hooks.statdev_model(sdvtype)) || !serial_model(gpi_hooks.statdev_get_model(statdev_index))) {
    unexpected_model();
    return FALSE;
  }
  gpiport_output_row(kind).evaluation_request(display_type, sdvtype, physical_port, statdev_index);
  return TRUE;
}

// Tells the driver that a status device changed. Output models 117, 128 and 140 go to the 5312
// handler whatever their port says; the rest follow the port type, and a port without a driver
// gives TRUE.
BOOL gpiport_change_post(SDVIDX statdev_index) {
  const Device d = gpiport_output_device_of(statdev_index);
  if (network_output_model(d.model)) return gpiport_output_row(GPI_DRIVER_5312).output_status_update(statdev_index);
  switch (d.type) {
    case GPIPORTTYPE_5311:
    case GPIPORTTYPE_5311V:
      if (!serial_model(d.model)) return unexpected_model();
      return gpiport_output_row(GPI_DRIVER_5311).output_status_update(statdev_index);
    case GPIPORTTYPE_ZOVIR:
      if (!serial_model(d.model)) return unexpected_model();
      // ZOVIR is served by a full output update instead of a status update. The physical port is
      // in range here, since the type was read through it.
      return gpiport_output_row(GPI_DRIVER_ZOVIR).output_update(d.physical_port, statdev_index);
    default: return TRUE;
  }
}

// ---- Test keys ----

namespace {
constexpr WORD kGpiportOutputKeyNext = 1072, kGpiportOutputKeyPrev = 1080, kGpiportOutputKeyToggle = 84;
}

// The test keys share one pattern: test_row picks the driver and may replace this by-value port
// with 0, and a model without a driver makes the key do nothing.
void gpiport_test_next(WORD port, WORD model) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test(port, kGpiportOutputKeyNext);
}
void gpiport_test_prev(WORD port, WORD model) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test(port, kGpiportOutputKeyPrev);
}
void gpiport_test_toggle(WORD port, WORD model) {
  // ZOVIR has its own toggle entry; the 5311 and 5312 drivers receive toggle as key code 84
  // through the general test entry.
  if (model == kGpiportOutputModelZovir) {
    gpiport_output_row(GPI_DRIVER_ZOVIR).test_toggle(port);
    return;
  }
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test(port, kGpiportOutputKeyToggle);
}
void gpiport_test_auto_on(WORD port, WORD model) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test_auto_on(port);
}
void gpiport_test_auto_off(WORD port, WORD model) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test_auto_off(port);
}
void gpiport_test_manual(WORD port, WORD model) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test_manual(port);
}
void gpiport_test_set(WORD port, WORD model, WORD n) {
  if (const GPI_DRIVER_OPS* r = test_row(model, &port)) r->test_set(port, n);
}
WORD gpiport_test_get(WORD port, WORD model) {
  const GPI_DRIVER_OPS* r = test_row(model, &port);
  // A model without a driver reads as 0, which the caller cannot tell from a driver that answers
  // 0.
  return r ? r->test_get(port) : 0;
}
// The set and clear keys pass the logical port to every driver, the 5312 handler too.
void gpiport_test_add_prev(WORD port, WORD model) {
  // The copy absorbs the overwrite in test_row. With model 117 and port 3, unused becomes 0 while
  // the driver is still called with 3.
  WORD unused = port;
  if (const GPI_DRIVER_OPS* r = test_row(model, &unused)) r->test_set_prev(port);
}
void gpiport_test_add_next(WORD port, WORD model) {
  WORD unused = port;
  if (const GPI_DRIVER_OPS* r = test_row(model, &unused)) r->test_set_next(port);
}
void gpiport_test_remove_prev(WORD port, WORD model) {
  WORD unused = port;
  if (const GPI_DRIVER_OPS* r = test_row(model, &unused)) r->test_clear_prev(port);
}
void gpiport_test_remove_next(WORD port, WORD model) {
  WORD unused = port;
  if (const GPI_DRIVER_OPS* r = test_row(model, &unused)) r->test_clear_next(port);
}
namespace {
// Clears the current output, then steps to the previous or next one.
void test_goto(WORD port, WORD model, bool next) {
  // As in the set and clear keys, the copy keeps the logical port intact for both driver calls
  // that follow.
  WORD unused = port;
  if (const GPI_DRIVER_OPS* r = test_row(model, &unused)) {
    r->test_clear_current(port);
    if (next) r->test_set_next(port);
    else r->test_set_prev(port);
  }
}
}  // namespace

void gpiport_test_goto_prev(WORD port, WORD model) { test_goto(port, model, false); }
void gpiport_test_goto_next(WORD port, WORD model) { test_goto(port, model, true); }
