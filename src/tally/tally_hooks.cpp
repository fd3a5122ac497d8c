// Neutral defaults of the tally engine's upward calls.
#include "tally/tally_hooks.h"

namespace {
BOOL hook_active() { return TRUE; }
void hook_nothing_name(const char*) {}
BOOL hook_not_busy(WORD) { return FALSE; }
void hook_nothing() {}
void hook_nothing_lock(BOOL) {}
BOOL hook_no_port(WORD*, WORD*, WORD*) { return FALSE; }
BOOL hook_last_port(WORD, WORD*, WORD*) { return FALSE; }
WORD hook_no_alarm_status(char* buffer, short buffer_length, const char*, const char*, const char*, const char*,
                          const char*, const char*, const char*, const char*, const char*, BOOL, UNIT_TYPE) {
  if (buffer != nullptr && buffer_length > 0) buffer[0] = '\0';
  return 0;
}
WORD hook_no_alarm_name(char* buffer, short buffer_length, const char*, const char*, const char*, const char*,
                        const char*, BOOL, UNIT_TYPE) {
  if (buffer != nullptr && buffer_length > 0) buffer[0] = '\0';
  return 0;
}
void hook_nothing_device(SDVIDX) {}
BOOL hook_idle() { return FALSE; }
void hook_no_log(WORD, int, DWORD, DWORD, DWORD, DWORD) {}
BOOL hook_no_webserver() { return FALSE; }
void hook_keep_nothing(const char*, WORD) {}
}  // namespace

const TALLY_HOOKS tally_hooks_default = {
    .xover_local_active = hook_active,
    .vidiru_variable_update_request = hook_nothing_name,
    .ExtPortTrafficBusy = hook_not_busy,
    .sonyname_output_trace = hook_nothing,
    .sonyname_input_trace = hook_nothing,
    .rdu_msg_prelock = hook_nothing_lock,
    .rdu_msg_intensity_update = hook_nothing,
    .tsl_msg_intensity_update = hook_nothing,
    .rdu2110e_msg_intensity_update = hook_nothing,
    .rdu2170_port_lock = hook_no_port,
    .rdu2170_port_unlock = hook_last_port,
    .kldo_port_lock = hook_no_port,
    .kldo_port_unlock = hook_last_port,
    .zndr_port_lock = hook_no_port,
    .zndr_port_unlock = hook_last_port,
    .kmalma_get_alarm_status = hook_no_alarm_status,
    .kmalma_get_alarm_name = hook_no_alarm_name,
    .vidiru_sdr_update_request = hook_nothing_device,
    .wapi_statdev_report_request = hook_nothing_device,
    .rdu_msg_busy = hook_idle,
    .kldo_busy = hook_idle,
    .tsl_msg_busy = hook_idle,
    .rdu2110e_msg_busy = hook_idle,
    .zndr_busy = hook_idle,
    .rdu_zizu_busy = hook_idle,
    .avenue_busy = hook_idle,
    .rmtlog_event = hook_no_log,
    .webserver_enable = hook_no_webserver,
    .wapi_tally_area_retrieve = hook_keep_nothing,
};
TALLY_HOOKS tally_hooks = tally_hooks_default;
