// Neutral defaults of the router's upward services.
#include "router/router_hooks.h"

#include <atomic>
#include <cstring>

#include "router/router.h"

namespace {

// Parameters stay unnamed because nothing reads them, but their types must match the hook's
// pointer type exactly or the table below no longer compiles.
void no_gblnet_event(WORD, MEMIDX, MEMIDX) {}
void no_output(MEMIDX) {}
void nothing() {}
void no_destination(MEMIDX, MEMIDX) {}
// The index behind the second argument is left unwritten, so a caller may use it only after a TRUE
// result.
BOOL no_reference(MEMIDX, MEMIDX*) { return FALSE; }
BOOL no_signal_name(char* buffer, WORD length, MEMIDX) {
  // Writing the NUL needs at least one byte of room; with length 0 the buffer is left as it was.
  if (buffer && length) buffer[0] = '\0';
  return FALSE;
}
// Clears the output's tally-area assignment, as the tally engine's own does.
void clear_tally_areas(ROUTER_OUTPUT* output) {
  if (!output) return;
  memset(output->tally_type_assignment, 0, sizeof output->tally_type_assignment);
  output->tally_type_count = 0;
  // Flag, count and assignment bytes are cleared together so that they agree. Only bit 0x8 goes:
  // flags of 0x9 become 0x1, and the output stays accepted.
  output->flags &= ~RIO_FLAG_TALLY_AREA;
}
void no_dependency(WORD, MEMIDX, TALLY_OBJECT_TYPE, DEVIDX, TALLY_OBJECT_TYPE, const char*, int) {}
void no_status_update(MEMIDX, MEMIDX, BOOL, const char*, int) {}
void no_change_list(MEMIDX, BYTE, const char*, int) {}
void no_usl_event(WORD, SDVIDX) {}
void no_gpiport_event(WORD, BOOL, WORD, WORD, WORD, WORD) {}
BOOL no_zez_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }
void no_migrate_event(MEMIDX, WORD) {}
// Until the tally engine keeps it: a start reference of the router's own.
std::atomic<LONG> own_tally_start_time{-1};
// Reads -1 until the first set. The value is atomic, so this pair needs no router lock.
LONG own_tally_start_time_get() { return own_tally_start_time.load(); }
void own_tally_start_time_set(LONG value) { own_tally_start_time.store(value); }

// Hands back the caller's own buffer, so a null buffer gives a null result.
char* no_object_name(SDVIDX, TALLY_OBJECT_TYPE, char* buffer, UINT length, const char*, int) {
  if (buffer && length) buffer[0] = '\0';
  return buffer;
}
// The result is a literal, never null, and must be neither written to nor freed.
const char* no_type_name(BYTE) { return ""; }
void no_calc_post(WORD, const char*, int) {}
// Answers TRUE, unlike the other BOOL defaults here, so that by default no message is held back.
BOOL message_may_act(WORD, const char*, WORD, WORD, WORD) { return TRUE; }
// No expression engine: every item gives the empty result and consumes nothing.
int no_result(char* result, const char*, MEMIDX, const UNIT_ROC*, WORD* parsed, BOOL, BOOL, TALLY_OBJECT_TYPE,
              const char*, int) {
  if (result) result[0] = '\0';
  // A count of 0 means no input was used up, so a caller stepping through text by this count does
  // not advance.
  if (parsed) *parsed = 0;
  return 1;
}
// Serves as both the lock and the unlock hook, and excludes nobody.
void no_lock(BOOL) {}
BOOL no_evaluation(SDVIDX, TALLY_OBJECT_TYPE, const char*, int) { return FALSE; }
void no_refresh(SDVIDX, TALLY_OBJECT_TYPE) {}
void no_evaluation_request(TALLY_OBJECT_TYPE, DEVIDX) {}
void no_trace(BOOL) {}
// Reports length 0 along with the emptied value, so the count and the text agree.
WORD no_variable(HASH_HDL, WORD, const char*, char* value, WORD length) {
  if (value && length) value[0] = '\0';
  return 0;
}
// The value is dropped, and a later read through no_variable still gives an empty text.
WORD no_variable_write(HASH_HDL, WORD, const char*, const char*) { return 0; }
void no_xpt_report(MEMIDX, MEMIDX) {}
void no_remove_report(MEMIDX) {}

}  // namespace

// Designated initialisers have to follow the member order of ROUTER_HOOKS. A new hook needs an
// entry here too, since a pointer left out without a default of its own would be null when called.
const ROUTER_HOOKS router_hooks_default = {
    .gblnet_event = no_gblnet_event,
    .vidiru_xpt_update_cancel = no_output,
    .vidiru_prelock = nothing,
    .vidiru_unprelock = nothing,
    .signal_source_disconnect = no_output,
    .signal_destination_disconnect = no_destination,
    .signal_reference_find = no_reference,
    .get_signal_name = no_signal_name,
    .onair_destination_init = clear_tally_areas,
    ._tally_queue_object_insert = no_dependency,
    .device_supervisor_device_create_event = nothing,
    .vidiru_xpt_update_request = no_output,
    ._gblnet_status_update = no_status_update,
    ._tally_queue_change_list_update = no_change_list,
    .debug_usl_event = no_usl_event,
    .gpiport_event = no_gpiport_event,
    .zez_data_event = no_zez_event,
    .trace_and_migrate_event = no_migrate_event,
    .tally_start_time_get = own_tally_start_time_get,
    .tally_start_time_set = own_tally_start_time_set,
    ._tally_output_object_name = no_object_name,
    .tally_queue_type_name = no_type_name,
    ._tally_calc_post = no_calc_post,
    ._tally_queue_change_list_update2 = no_change_list,
    .gcfload_message_check = message_may_act,
    ._GetResultTextRoc = no_result,
    .tally_queue_roc_debug_lock = no_lock,
    .tally_queue_roc_debug_unlock = no_lock,
    ._tally_queue_output_object_request_evaluate = no_evaluation,
    .tally_refresh_request = no_refresh,
    .tally_queue_evaluation_request = no_evaluation_request,
    .tally_onair_trace_request = no_trace,
    .get_variable = no_variable,
    .set_variable = no_variable_write,
    .wapi_router_xpt_report = no_xpt_report,
    .wapi_router_remove_report = no_remove_report,
};
// The modifiable copy: entries can be replaced one by one while router_hooks_default keeps the
// neutral set. It stays below that table because objects in one source file are initialised in
// order of definition.
ROUTER_HOOKS router_hooks = router_hooks_default;
