// The TSL UMD 3.1 / 4.0 serial display driver (see rdutsla.h).
#include "drivers/umd/rdutsla.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "comm/comm_port.h"
#include "drivers/umd/tsl4_message.h"
#include "platform/report.h"
#include "queue/queue.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"

namespace {

constexpr WORD kPortInfo = 2;
constexpr WORD kRdutslaUserDevices = 3;
constexpr WORD kRdutslaNoNode = 0xFFFF;

// The port a listed display was bound to; RDU_MSG_PORTS when none.
LPORT bound_port(SDVIDX display) {
  WORD lport = RDU_MSG_PORTS;
  statdev_info_get(display, kPortInfo, &lport);
  return lport < RDU_MSG_PORTS ? lport : RDU_MSG_PORTS;
}

WORD port_version(LPORT lport) { return lport < RDU_MSG_PORTS ? rdutsla_ctrl[lport].version : 4; }

void rdutsla_pair_set(SDVIDX display, SDVIDX pair) { statdev_info_dw_set(display, RDUTSLA_PAIR_INFO, pair); }

// The first display of the port's device list (other than `self`) for which `match`
// holds; SDVIDX_NULL when none. Comm-port lock held by the caller.
template <class Match>
SDVIDX device_find(LPORT lport, SDVIDX self, const Match& match) {
  RDU_MSG_CTRL& c = rdutsla_state.ctrl[lport];
  const WORD user = c.sdv_queue_user[kRdutslaUserDevices];
  for (WORD node = c.device_list.start; node != kRdutslaNoNode;) {
    SDVIDX index = SDVIDX_NULL;
    const WORD next = queueSDV_forward(user, &index, node);
    if (index != self && match(index)) return index;
    if (next == node) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    node = next;
  }
  return SDVIDX_NULL;
}

// Setup: the display starts unpaired; with pairing on, the first other display of
// the port with its ID becomes its pair (whether or not that one was paired).
void rdutsla_bound(LPORT lport, SDVIDX display) {
  std::snprintf(rdutsla_ctrl[lport].port_name, sizeof rdutsla_ctrl[lport].port_name, "%s",
                get_comm_port_name(lport));
  // The options as they stand now: a port's first displays are set up before its
  // task's first pass reads them.
  tsl_option_check(&rdutsla_ctrl[lport], rdutsla_ctrl[lport].port_name);
  rdutsla_pair_set(display, SDVIDX_NULL);
  if (!rdutsla_ctrl[lport].buddy_logic_enable) return;
  const WORD id = statdev_get_id(display);
  const SDVIDX pair = device_find(lport, display, [id](SDVIDX other) { return statdev_get_id(other) == id; });
  if (pair == SDVIDX_NULL) return;
  rdutsla_pair_set(display, pair);
  rdutsla_pair_set(pair, display);
}

// Removal: the first display whose pair link names the removed one is unpaired.
void rdutsla_unbound(LPORT lport, SDVIDX display) {
  const SDVIDX linked = device_find(lport, display, [display](SDVIDX other) { return rdutsla_pair(other) == display; });
  if (linked != SDVIDX_NULL) rdutsla_pair_set(linked, SDVIDX_NULL);
}

// Under the port lock: setups read the options too.
void rdutsla_pass_start(LPORT lport) {
  lockw_logical_port(RM_RDUTSLA, lport);
  tsl_option_check(&rdutsla_ctrl[lport], rdutsla_ctrl[lport].port_name);
  unlockw_logical_port(RM_RDUTSLA, lport);
}

// The normal output: the display's halves (with its pair while pairing is on) read
// into 16 columns, colour bytes and tally lamps, then formed at the port's version.
WORD rdutsla_output_form(LPORT lport, SDVIDX display, WORD, BYTE* frame) {
  char own[TSL4_RESULT_TEXT_SIZE] = {};
  char other[TSL4_RESULT_TEXT_SIZE] = {};
  WORD own_section = 0;
  WORD pair_section = 0;
  statdev_get_text(1, own, sizeof own, display);
  statdev_get_section(display, &own_section);
  const SDVIDX pair = rdutsla_ctrl[lport].buddy_logic_enable ? rdutsla_pair(display) : SDVIDX_NULL;
  const bool paired = pair != SDVIDX_NULL;
  if (paired) {
    statdev_get_text(1, other, sizeof other, pair);
    statdev_get_section(pair, &pair_section);
  }
  const TSL4_HALVES halves = tsl4_halves(own, own_section, paired ? other : nullptr, pair_section);
  char text[TSL4_RESULT_TEXT_SIZE] = {};
  BYTE colour_a = 0;
  BYTE colour_b = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(halves, text, &colour_a, &colour_b, &shared);
  const WORD length =
      rdutsla_form_cmd(display, text, shared.tally_bits, colour_a, colour_b, shared.justify, port_version(lport));
  std::memcpy(frame, text, length);
  return length;
}

// Direct text: no tally, no colour, left-justified, the port's version.
WORD rdutsla_frame_form(SDVIDX display, WORD, const char* text, size_t text_length, WORD tally_bits, BYTE* frame) {
  char buffer[TSL4_RESULT_TEXT_SIZE] = {};
  std::memcpy(buffer, text, std::min(text_length, sizeof buffer - 1));
  const WORD length = rdutsla_form_cmd(display, buffer, tally_bits, 0, 0, 0, port_version(bound_port(display)));
  std::memcpy(frame, buffer, length);
  return length;
}

// The blank of a display being removed: a whole valid message with no text, no tally
// and no colour, at its port's version.
WORD rdutsla_blank_form(SDVIDX display, const char*, BYTE* frame) {
  char buffer[TSL4_RESULT_TEXT_SIZE] = {};
  const WORD length = rdutsla_form_cmd(display, buffer, 0, 0, 0, 0, port_version(bound_port(display)));
  std::memcpy(frame, buffer, length);
  return length;
}

}  // namespace

RDUTSLA_CTRL rdutsla_ctrl[RDU_MSG_PORTS];
RDU_MSG_STATE rdutsla_state;

const RDU_MSG_DRIVER rdutsla_driver = {
    .model = RM_RDUTSLA,
    .sdtype = SD_RDU_TSLA,
    .prefix = "TSL",
    .remove_prefix = "TSLA",
    .trace_prefix = "TSLA",
    .led_name = "TSLUMD",
    .marker = RDUTSLA_LIST_MARKER,
    .default_format = "38400/8/e/1",
    .fixed_format = TRUE,
    .receive_events = FALSE,
    .max_id = RDUTSLA_MAX_ID,
    .port_handle = TRUE,
    .tx_done_signal = FALSE,
    .whole_port_evaluation = TRUE,
    .queue_logic_report = FALSE,
    .change_window = TRUE,
    .background_refresh = TRUE,
    .frame_pause = FALSE,
    .id_pass_sends = FALSE,  // each display goes out once, from the new list
    .direct_text_raw = FALSE,
    .remove_idle_port = TRUE,
    .text_read = nullptr,
    .frame_form = rdutsla_frame_form,
    .blank_form = rdutsla_blank_form,
    .intpt = rdutsla_intpt,
    .state = &rdutsla_state,
    .output_form = rdutsla_output_form,
    .bound = rdutsla_bound,
    .unbound = rdutsla_unbound,
    .pass_start = rdutsla_pass_start,
    .direct_text_id_refresh = TRUE,
};

void rdutsla_intpt(WORD logical_port, WORD interrupt_type, void*) {
  rdu_msg_intpt(rdutsla_driver, logical_port, interrupt_type);
}

BOOL rdutsla_init() {
  for (RDUTSLA_CTRL& c : rdutsla_ctrl) c = RDUTSLA_CTRL{.version = 4, .buddy_logic_enable = FALSE, .port_name = {}};
  return rdu_msg_init(rdutsla_driver);
}

BOOL rdutsla_setup(LPORT logical_port, DWORD, DWORD, const char* format, WORD, DEVIDX status_device_index, BOOL) {
  // Port 13 is no null port in this build: above 12 is refused.
  if (logical_port >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return rdu_msg_setup(rdutsla_driver, logical_port, format, status_device_index);
}

BOOL rdutsla_remove(LPORT, DEVIDX status_device_index, BOOL) {
  rdutsla_remove_request(status_device_index);
  return TRUE;
}

void rdutsla_register(WORD, WORD, BOOL, COMM_IO_EVENT_FNC) {}
void rdutsla_prelock(BOOL) {}
void rdutsla_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) { rdu_msg_change_fnc(rdutsla_driver, logical_port); }

void rdutsla_change_post(SDVIDX statdev_index) { rdu_msg_change_post(rdutsla_driver, statdev_index); }

BOOL rdutsla_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index) {
  return rdu_msg_evaluation_request(rdutsla_driver, display_type, sd_type, pport, statdev_index);
}

BOOL rdutsla_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text) {
  return rdu_msg_direct_text_setup(rdutsla_driver, statdev_index, logical_port, text);
}

WORD rdutsla_message_output(LPORT logical_port, SDVIDX statdev_index) {
  return rdu_msg_message_output(rdutsla_driver, logical_port, statdev_index);
}

BOOL rdutsla_remove_request(SDVIDX statdev_index) { return rdu_msg_remove_request(rdutsla_driver, statdev_index); }

SDVIDX rdutsla_pair(SDVIDX statdev_index) {
  DWORD pair = SDVIDX_NULL;
  statdev_info_dw_get(statdev_index, RDUTSLA_PAIR_INFO, &pair);
  return pair;
}

void rdutsla_shutdown() {
  rdu_msg_shutdown(rdutsla_driver);
  rdutsla_init();
}

const DRIVER_DESC rdutsla_umd_driver = {
    .name = "RDUTSLA",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = rdutsla_evaluation_request,
    .change_post = rdutsla_change_post,
    .takes_direct_text = TRUE,
    .direct_text_setup = rdutsla_direct_text_setup,
};
