// Neutral defaults of the store's upward calls (see cfg_hooks.h).
#include "config/cfg_hooks.h"

#include <cstring>

#include "exec/thread.h"

namespace {

// A null info is ignored, as in a record view of any version but 3. record_no stays as the caller
// set it, so a 0xFFFF "not yet written" mark survives.
void default_info(WORD, RECORD_INFO_TAG* info) {
  if (!info) return;
  memset(info->admin_bit, 0, sizeof info->admin_bit);
  memset(info->user_bit, 0, sizeof info->user_bit);
  info->display = 0;
}

void none() {}
void none_update_user(char*, WORD, WORD) {}
void none_program_message(char*, DWORD) {}
void none_word(WORD) {}
void none_change(WORD, const char*, WORD, WORD) {}
void sleep_ms(DWORD ms) { Sleep(ms); }
BOOL yes() { return TRUE; }
// FALSE reads differently by row: nothing changed, console off line, or, for gpiport_configure,
// set-up complete; TRUE there would mean still in progress.
BOOL no() { return FALSE; }
// Reports success although nothing is bound.
BOOL bind_none(WORD, WORD, DWORD, DWORD, WORD, WORD, const char*, DWORD, BOOL) { return TRUE; }
void none_post(WORD, const char*, int) {}
void none_evaluate(UNIT_TYPE, DEVIDX, BOOL) {}
void none_trace(BOOL) {}
// FALSE means no steps remain, so a caller that loops while TRUE stops after one call.
BOOL none_request(HASHSCAN_WKSPC*, BOOL*) { return FALSE; }
// Leaves count and total unwritten.
BOOL none_request2(HASHSCAN_WKSPC*, BOOL*, WORD*, WORD*) { return FALSE; }
// Never calls the callback; F lets one body serve all six listing rows.
template <typename F>
void list_none(F, void*) {}
char no_type_code(WORD) { return 0; }
const char* no_long_name(WORD) { return ""; }
// The stack is the product of both values: 6144 * 30 = 184,320 bytes, too large for a WORD. The
// table holds their addresses, so they need static storage.
constexpr WORD kStackPerLevel = 6144;
constexpr WORD kLevels = 30;

}  // namespace

// Initializers must follow the member order of CFG_HOOKS. A row left out would be null, and
// calling it would crash.
const CFG_HOOKS cfg_hooks_default = {
    .web_set_default_info = default_info,
    .web_account_init = none,
    .wapi_console_change_push = none_change,
    .web_update_user = none_update_user,
    .wapi_rpf_clear = none,
    .zez_program_message = none_program_message,
    .cpuled_event = none_word,
    .variable_refresh_event = none,
    .comm_interface_no_change = no,
    .comtcpip_local_network_info_save = no,
    .comtcpip_local_network_info_save2 = no,
    .Sleep = sleep_ms,
    .comm_device_setup = bind_none,
    .comm_post_cfg_init = yes,
    .tally_setup = none,
    ._tally_calc_post2 = none_post,
    .tally_evaluate_request = none_evaluate,
    .tally_onair_trace_request = none_trace,
    .variable_refresh = none,
    .expression_handler_stack = &kStackPerLevel,
    .expression_complexity = &kLevels,
    .statdev_intensity_init = none,
    .gpiport_configure = no,
    .gpiport_setup_wait_start = none,
    .xover_watchdog_start = none,
    .xover_check_activate = none,
    .xover_master_event = none_word,
    .ExtPortCfgRequestExecute = none_request,
    .ExtPortCfgRequestExecute2 = none_request2,
    .ExtPortCfgGenericRequestExecute = none,
    .vidiru_wapi_user_refresh_execute = none,
    .QMXcona_online = no,
    .QMXcona_enabled = no,
    .qmv_status_devices = list_none<QMV_EACH_STATDEV>,
    .qmv_routers = list_none<QMV_EACH_ROUTER>,
    .qmv_router_items = list_none<QMV_EACH_ITEM>,
    .qmv_output_controls = list_none<QMV_EACH_OUTPUT_CONTROL>,
    .qmv_signals = list_none<QMV_EACH_SIGNAL>,
    .qmv_variables = list_none<QMV_EACH_VARIABLE>,
    .statdev_type_code = no_type_code,
    .comm_long_device_name = no_long_name,
};

// A copy, so replacing rows here leaves the defaults intact for restoring.
CFG_HOOKS cfg_hooks = cfg_hooks_default;
