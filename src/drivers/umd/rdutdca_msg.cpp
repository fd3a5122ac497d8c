// The TDC serial display driver (see rdutdca_msg.h).
#include "drivers/umd/rdutdca_msg.h"

#include "drivers/umd/rdutdca_text.h"

namespace {

// Fits the frame builder to the signature the driver table needs. The display index is dropped
// because the ID comes in as an argument, and it is passed on without a range check here.
WORD tdc_frame_form(SDVIDX, WORD id, const char* text, size_t text_length, WORD colour, BYTE* frame) {
  return rdutdca_form_cmd(id, text, text_length, colour, frame);
}

// Unlike the text frame, this one looks the ID up from the display itself; the text argument is
// ignored.
WORD tdc_blank_form(SDVIDX display, const char*, BYTE* frame) {
  const WORD id = statdev_get_id(display);
  // RDUTDCA_MAX_ID itself still gets a frame; one above it returns 0 and leaves `frame` untouched.
  return id > RDUTDCA_MAX_ID ? 0 : rdutdca_blank_form(id, frame);
}

}  // namespace

RDU_MSG_STATE rdutdca_state;

// Designated initialisers must follow the member order of RDU_MSG_DRIVER, so a new entry has to go
// in at its declared place.
const RDU_MSG_DRIVER rdutdca_driver = {
    .model = RM_RDUTDCA,
    .sdtype = SD_RDU_TDCA,
    .prefix = "TDC",
    .remove_prefix = "TDCA",
    .trace_prefix = "TDCA",
    .led_name = "TDCUMD",
    .marker = RDUTDCA_LIST_MARKER,
    .default_format = "9600/8/n/1",
    .fixed_format = TRUE,
    .receive_events = TRUE,
    .max_id = RDUTDCA_MAX_ID,
    .port_handle = FALSE,
    .tx_done_signal = FALSE,
    .whole_port_evaluation = TRUE,
    .queue_logic_report = TRUE,
    .change_window = TRUE,
    .background_refresh = FALSE,
    .frame_pause = TRUE,
    .id_pass_sends = TRUE,
    .direct_text_raw = TRUE,
    .remove_idle_port = TRUE,
    .text_read = rdutdca_text_read,
    .frame_form = tdc_frame_form,
    .blank_form = tdc_blank_form,
    .intpt = rdutdca_intpt,
    .state = &rdutdca_state,
};

// The table holds this function and the function hands the same table back, which tells the shared
// handler whose state to use.
void rdutdca_intpt(WORD logical_port, WORD interrupt_type, void*) {
  rdu_msg_intpt(rdutdca_driver, logical_port, interrupt_type);
}

BOOL rdutdca_init() { return rdu_msg_init(rdutdca_driver); }

// Both device addresses, the model and the first-device flag are ignored.
BOOL rdutdca_setup(LPORT logical_port, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL) {
  return rdu_msg_setup(rdutdca_driver, logical_port, format, status_device_index);
}

// TRUE means only that the request was handed over; it carries no result of the removal.
BOOL rdutdca_remove(LPORT, DEVIDX status_device_index, BOOL) {
  rdu_msg_remove_request(rdutdca_driver, status_device_index);
  return TRUE;
}

// Accepts the callback and drops it, so nothing is registered here.
void rdutdca_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void rdutdca_prelock(BOOL) {}
// The unit type and memory index are dropped: the shared code learns the port, not which memory
// changed.
void rdutdca_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) { rdu_msg_change_fnc(rdutdca_driver, logical_port); }

void rdutdca_change_post(SDVIDX statdev_index) { rdu_msg_change_post(rdutdca_driver, statdev_index); }

BOOL rdutdca_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  return rdu_msg_direct_text_setup(rdutdca_driver, statdev_index, logical_port, text);
}

void rdutdca_shutdown() { rdu_msg_shutdown(rdutdca_driver); }

const DRIVER_DESC rdutdca_umd_driver = {
    .name = "RDUTDCA",
    .eval_form = SD_EVAL_TALLY,
    .change_post = rdutdca_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdutdca_direct_text_setup,
};
