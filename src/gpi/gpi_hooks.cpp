// Neutral defaults of the GPI port layer's upward services.
#include "gpi/gpi_hooks.h"

namespace {

// Gives every upward service a default that can be called before the real one is installed.
// gpi_hooks_default gathers these functions, and gpi_hooks starts as a changeable copy of it; the
// layer calls through the copy. Functions with a text buffer leave an empty string there, and
// lookups answer with a "none" value.
void no_insert(WORD, MEMIDX, TALLY_OBJECT_TYPE, DEVIDX, TALLY_OBJECT_TYPE, const char*, int) {}
// Accepts every type, also those outside 5-8.
BOOL any_object(TALLY_OBJECT_TYPE, const char*, int) { return TRUE; }
const char* no_type_name(TALLY_OBJECT_TYPE) { return ""; }
// Returns the caller's own buffer, so the result is null when the buffer is null.
char* no_object_name(DEVIDX, TALLY_OBJECT_TYPE, char* buffer, UINT length, const char*, int) {
  if (buffer && length) buffer[0] = '\0';
  return buffer;
}
// No status devices: every information word reads 0xFF bytes (port none, model none).
void no_info(SDVIDX, STATDEV_INFO, void*) {}
WORD no_model(SDVIDX) { return 0; }
WORD no_type_model(SDTYPE) { return 0; }
// SDTYPE is 32 bits wide, so the value is 0x0000FFFF and not 0xFFFFFFFF.
SDTYPE no_type(WORD) { return static_cast<SDTYPE>(0xFFFF); }
BOOL not_disabled(WORD) { return FALSE; }
OBJIDX no_retrieve(WORD, const char*, BOOL) { return 0xFFFF; }
void no_report(WORD, WORD, BOOL) {}
BOOL no_webserver() { return FALSE; }
BOOL no_zez_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }

void no_change_list(MEMIDX, TALLY_OBJECT_TYPE, const char*, int) {}
void no_calc_post(WORD, const char*, int) {}
WORD no_single(SDVIDX, const UNIT_SDV*, const char*, int) { return 0; }
// TRUE makes the drivers skip their whole-port passes.
BOOL queue_logic_on() { return TRUE; }
// The product with kComplexity is 6144 x 30 = 184,320, too large for a WORD, so it must be worked
// out in a wider type.
const WORD kHandlerStack = 6144;
const WORD kComplexity = 30;
void no_info_set(SDVIDX, WORD, WORD) {}
// Clears *info as well, so the caller never reads an unset value.
WORD no_info_get(SDVIDX, WORD, WORD* info) {
  if (info) *info = 0;
  return 0;
}
// Null means no device was locked; no_text accepts that null and answers "".
STATUS_DEVICE* no_lock(SDVIDX, BOOL, const char*, int) { return nullptr; }
void no_unlock(SDVIDX, const char*, int) {}
STATUS_DEVICE* no_lockr(SDVIDX, const char*, int) { return nullptr; }
const char* no_text(const STATUS_DEVICE*) { return ""; }
void no_port(WORD, WORD) {}
void no_prelock(BOOL) {}
BOOL no_destroy(SDVIDX) { return FALSE; }
void no_dump1(WORD, WORD, WORD, WORD, WORD, WORD) {}
void no_dump2(WORD, WORD, WORD, BYTE) {}
void no_dump_device(const char*, WORD) {}
// A unit without a changeover partner counts as the active one.
BOOL active_unit(WORD) { return TRUE; }
void no_debug_lock(BOOL) {}
DWORD no_ipaddress(SDVIDX) { return 0; }
WORD no_name(char* name, WORD size, SDVIDX) {
  if (name && size) name[0] = '\0';
  return 0;
}

WORD no_variable(HASH_HDL, WORD, const char*, const char*) { return 0xFFFF; }
void no_page(const char*) {}

}  // namespace

const GPI_HOOKS gpi_hooks_default = {
    ._tally_queue_object_insert = no_insert,
    .tally_output_object_validate = any_object,
    .tally_queue_type_name = no_type_name,
    ._tally_output_object_name = no_object_name,
    .statdev_get_info = no_info,
    .statdev_get_model = no_model,
    .statdev_model = no_type_model,
    .get_statdev_type = no_type,
    .gpiport_type_disabled = not_disabled,
    .wapi_gpiport_retrieve = no_retrieve,
    .wapi_gpi_report_request = no_report,
    .webserver_enable = no_webserver,
    ._tally_queue_change_list_update = no_change_list,
    ._tally_calc_post = no_calc_post,
    .__tally_single = no_single,
    .tally_queue_logic_enable = queue_logic_on,
    .expression_handler_stack = &kHandlerStack,
    .expression_complexity = &kComplexity,
    .statdev_info_set = no_info_set,
    .statdev_info_get = no_info_get,
    ._sdvalloc_lock = no_lock,
    ._sdvalloc_unlock = no_unlock,
    .__sdvalloc_lockr = no_lockr,
    .__sdvalloc_unlockr = no_unlock,
    .statdev_result_text = no_text,
    .statdev_port_register = no_port,
    .statdev_port_unregister = no_port,
    .statdev_port_prelock = no_prelock,
    .statdev_destroy = no_destroy,
    .dump_5311_1 = no_dump1,
    .dump_5311_2 = no_dump2,
    .dump_5312_1 = no_dump1,
    .dump_5312_2 = no_dump2,
    .dump_5312_device = no_dump_device,
    .xover_local_active = active_unit,
    .tally_queue_debug_lock = no_debug_lock,
    .tally_queue_debug_unlock = no_debug_lock,
    .statdev_ipaddress_by_index = no_ipaddress,
    .statdev_get_name = no_name,
    .zez_data_event = no_zez_event,
    .set_variable = no_variable,
    .dbg_page_type_enable = no_page,
};

// Assigning a row here leaves gpi_hooks_default as it was, so copying the defaults back undoes all
// replacements.
GPI_HOOKS gpi_hooks = gpi_hooks_default;
