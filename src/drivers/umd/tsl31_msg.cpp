// The TSL 3.1 serial display driver (see tsl31_msg.h).
#include "drivers/umd/tsl31_msg.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "drivers/umd/tsl31_text.h"
#include "platform/report.h"

namespace {

// Adapts the frame builder to the template's hook. The status device index is ignored because the
// ID comes as its own argument; an ID above 126 gives 0 and leaves the frame unwritten.
WORD tsl_frame_form(SDVIDX, WORD id, const char* text, size_t text_length, WORD tally_bits, BYTE* frame) {
  return tsl_form_cmd(id, text, text_length, tally_bits, frame);
}

// The TSL blank: the ID is the decimal number at characters 2-4 of the address.
WORD tsl_blank_form(SDVIDX, const char* address, BYTE* frame) {
  // The zeroed fourth byte terminates the three copied characters. Limiting the offset to the
  // address length makes an address shorter than two characters read as ID 0 instead of past its
  // end. "01017" yields "017", which base 10 turns into 17.
  char digits[4] = {};
  std::strncpy(digits, address + std::min<size_t>(2, std::strlen(address)), 3);
  return tsl_form_cmd(static_cast<WORD>(std::strtoul(digits, nullptr, 10)), "", 0, 0, frame);
}

std::atomic<WORD> tsl_intensity{255};

}  // namespace

RDU_MSG_STATE tsl_state;

// The wrappers below hand this table to the shared template, which reaches the TSL frame rules
// through its function pointers and the driver's own data through state.
const RDU_MSG_DRIVER tsl_driver = {
    .model = RM_TSLHDLR,
    .sdtype = SD_RDU_TSL,
    .prefix = "TSL",
    .remove_prefix = "TSL",
    .trace_prefix = "TSL",
    .led_name = "TSLUMD",
    .marker = TSL_LIST_MARKER,
    .default_format = "38400/8/e/1",
    .fixed_format = TRUE,
    .receive_events = FALSE,
    .max_id = TSL31_MAX_ID,
    .port_handle = TRUE,
    .tx_done_signal = TRUE,
    .whole_port_evaluation = FALSE,
    .queue_logic_report = FALSE,
    .change_window = TRUE,
    .background_refresh = FALSE,
    .frame_pause = FALSE,
    .id_pass_sends = FALSE,
    .direct_text_raw = FALSE,
    .remove_idle_port = FALSE,
    .text_read = tsl_text_read,
    .frame_form = tsl_frame_form,
    .blank_form = tsl_blank_form,
    .intpt = tsl_msg_intpt,
    .state = &tsl_state,
};

void tsl_msg_intpt(WORD logical_port, WORD interrupt_type, void*) {
  rdu_msg_intpt(tsl_driver, logical_port, interrupt_type);
}

BOOL tsl_init() { return rdu_msg_init(tsl_driver); }

// Only the logical port, the format and the status device index reach the template; both device
// addresses, the model and the first-device flag have no effect here.
BOOL tsl_msg_setup(LPORT logical_port, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL) {
  return rdu_msg_setup(tsl_driver, logical_port, format, status_device_index);
}

// TRUE says only that the removal was requested; no outcome comes back from the template.
BOOL tsl_msg_remove(LPORT, DEVIDX status_device_index, BOOL) {
  rdu_msg_remove_request(tsl_driver, status_device_index);
  return TRUE;
}

void tsl_msg_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void tsl_msg_prelock(BOOL) {}
// The unit type and memory index are dropped, so a change is passed on for the logical port as a
// whole.
void tsl_msg_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) { rdu_msg_change_fnc(tsl_driver, logical_port); }

void tsl_msg_change_post(SDVIDX statdev_index) { rdu_msg_change_post(tsl_driver, statdev_index); }

BOOL rdutsl_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index) {
  return rdu_msg_evaluation_request(tsl_driver, display_type, sd_type, pport, statdev_index);
}

BOOL tsl_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  return rdu_msg_direct_text_setup(tsl_driver, statdev_index, logical_port, text);
}

void tsl_msg_new_device() { rdu_msg_new_device(tsl_driver); }
BOOL tsl_msg_busy() { return rdu_msg_busy(tsl_driver); }

void tsl_msg_intensity_update() {
  // One read of the global serves both the comparison and the store, so the two cannot see
  // different values.
  const WORD global = rdu_global_intensity;
  if (tsl_intensity.load() != global) tsl_intensity.store(global);
}
WORD tsl_msg_intensity() { return tsl_intensity.load(); }

void tsl_shutdown() {
  rdu_msg_shutdown(tsl_driver);
  tsl_intensity.store(255);
}

const DRIVER_DESC tsl_msg_driver = {
    .name = "TSL",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdutsl_evaluation_request,
    .change_post = tsl_msg_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = tsl_direct_text_setup,
    .prelock = tsl_msg_prelock,
    .intensity_update = tsl_msg_intensity_update,
    .report_busy = tsl_msg_busy,
    .release_busy = tsl_msg_busy,
    .new_device = tsl_msg_new_device,
};
