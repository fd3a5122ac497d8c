// The Thomson serial display driver (see rdu_thma_msg.h).
#include "drivers/umd/rdu_thma_msg.h"

#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/tsl31_text.h"
#include "statdev/statdev_dispatch.h"

namespace {

// The display's section and section count; FALSE when the section cannot be read.
bool section_of(SDVIDX display, WORD* section, WORD* count) {
  // The section is read first; on failure *count is left untouched, so callers start from zeroed
  // variables and use them only after TRUE.
  if (!statdev_get_section(display, section)) return false;
  *count = 0;
  // The result of this call is not looked at. A count still at 0 is refused later by
  // rdu_thma_form_cmd, which wants 1-3.
  statdev_get_info(display, SDINFO_SECTION_COUNT, count);
  return true;
}

WORD thma_frame_form(SDVIDX display, WORD id, const char* text, size_t text_length, WORD tally_bits, BYTE* frame) {
  WORD section = 0, count = 0;
  // The ID is tested first, so ID 257 returns 0 without the display being read. A length of 0
  // means no frame was formed.
  if (id > RDU_THMA_MAX_ID || !section_of(display, &section, &count)) return 0;
  return rdu_thma_form_cmd(id, section, count, text, text_length, tally_bits, frame, RDU_MSG_FRAME_MAX);
}

// The Thomson blank of a section: built while the display still exists.
WORD thma_blank_form(SDVIDX display, const char*, BYTE* frame) {
  WORD section = 0, count = 0;
  // The blank's caller passes no ID, so it is taken from the display itself; the unnamed text
  // parameter plays no part.
  const WORD id = statdev_get_id(display);
  if (id > RDU_THMA_MAX_ID || !section_of(display, &section, &count)) return 0;
  return rdu_thma_blank_form(id, section, count, frame, RDU_MSG_FRAME_MAX);
}

}  // namespace

// The template reaches this state through the .state pointer of the table below.
RDU_MSG_STATE rdu_thma_state;

// Everything that sets this driver apart from others on the template: limits, switches and hooks.
// The wrappers below add no logic of their own beyond handing this table over. max_id is the limit
// the two frame hooks test as well.
const RDU_MSG_DRIVER rdu_thma_driver = {
    .model = RM_RDUTHMA,
    .sdtype = SD_RDU_THMA,
    .prefix = "THMA",
    .remove_prefix = "THMA",
    .trace_prefix = "THMA",
    .led_name = "THMAUMD",
    .marker = RDU_THMA_LIST_MARKER,
    .default_format = "38400/8/e/1",
    .fixed_format = TRUE,
    .receive_events = TRUE,
    .max_id = RDU_THMA_MAX_ID,
    .port_handle = FALSE,
    .tx_done_signal = FALSE,
    .whole_port_evaluation = TRUE,
    .queue_logic_report = FALSE,
    .change_window = FALSE,
    .background_refresh = TRUE,
    .frame_pause = FALSE,
    .id_pass_sends = FALSE,
    .direct_text_raw = FALSE,
    .remove_idle_port = TRUE,
    .text_read = tsl_text_read,
    .frame_form = thma_frame_form,
    .blank_form = thma_blank_form,
    .intpt = rdu_thma_intpt,
    .state = &rdu_thma_state,
};

// The callback carries no driver of its own, so this wrapper supplies the table; user_data is
// ignored.
void rdu_thma_intpt(WORD logical_port, WORD interrupt_type, void*) {
  rdu_msg_intpt(rdu_thma_driver, logical_port, interrupt_type);
}

BOOL rdu_thma_init() { return rdu_msg_init(rdu_thma_driver); }

// Both device addresses, the model and the first-device flag are dropped: the port, the format and
// the display are enough for the template.
BOOL rdu_thma_setup(LPORT logical_port, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL) {
  return rdu_msg_setup(rdu_thma_driver, logical_port, format, status_device_index);
}

// This only places a request with the template, so TRUE says the request was made, not that the
// display is already gone.
BOOL rdu_thma_remove(LPORT, DEVIDX status_device_index, BOOL) {
  rdu_msg_remove_request(rdu_thma_driver, status_device_index);
  return TRUE;
}

void rdu_thma_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void rdu_thma_prelock(BOOL) {}
void rdu_thma_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) { rdu_msg_change_fnc(rdu_thma_driver, logical_port); }

void rdu_thma_change_post(SDVIDX statdev_index) { rdu_msg_change_post(rdu_thma_driver, statdev_index); }

BOOL rdu_thma_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index) {
  return rdu_msg_evaluation_request(rdu_thma_driver, display_type, sd_type, pport, statdev_index);
}

BOOL rdu_thma_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  return rdu_msg_direct_text_setup(rdu_thma_driver, statdev_index, logical_port, text);
}

void rdu_thma_shutdown() { rdu_msg_shutdown(rdu_thma_driver); }

// Direct texts need both entries: the flag announces them and the function delivers them to the
// template.
const DRIVER_DESC rdu_thma_umd_driver = {
    .name = "RDUTHMA",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdu_thma_evaluation_request,
    .change_post = rdu_thma_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdu_thma_direct_text_setup,
};
