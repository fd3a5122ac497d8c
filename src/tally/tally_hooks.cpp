// Neutral defaults of the tally engine's upward calls.
#include "tally/tally_hooks.h"

namespace {
BOOL hook_active() { return TRUE; }
void hook_nothing_name(const char*) {}
BOOL hook_not_busy(WORD) { return FALSE; }
void hook_nothing_device(SDVIDX) {}
void hook_no_log(WORD, int, DWORD, DWORD, DWORD, DWORD) {}
BOOL hook_no_webserver() { return FALSE; }
void hook_keep_nothing(const char*, WORD) {}
}  // namespace

// Every row is filled, so callers can call through the table without a null test. A row added to
// the struct but not here would be a null pointer.
const TALLY_HOOKS tally_hooks_default = {
    .xover_local_active = hook_active,
    .vidiru_variable_update_request = hook_nothing_name,
    .ExtPortTrafficBusy = hook_not_busy,
    .vidiru_sdr_update_request = hook_nothing_device,
    .wapi_statdev_report_request = hook_nothing_device,
    .rmtlog_event = hook_no_log,
    .webserver_enable = hook_no_webserver,
    .wapi_tally_area_retrieve = hook_keep_nothing,
};
// A writable copy: replacing rows leaves the defaults intact, and assigning tally_hooks_default
// restores them all.
TALLY_HOOKS tally_hooks = tally_hooks_default;
