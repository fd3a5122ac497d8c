// Neutral defaults of the GPI port layer's upward services.
#include "gpi/gpi_hooks.h"

namespace {

void no_insert(WORD, MEMIDX, TALLY_OBJECT_TYPE, DEVIDX, TALLY_OBJECT_TYPE, const char*, int) {}
BOOL any_object(TALLY_OBJECT_TYPE, const char*, int) { return TRUE; }
const char* no_type_name(TALLY_OBJECT_TYPE) { return ""; }
char* no_object_name(DEVIDX, TALLY_OBJECT_TYPE, char* buffer, UINT length, const char*, int) {
  if (buffer && length) buffer[0] = '\0';
  return buffer;
}
// No status devices: every information word reads 0xFF bytes (port none, model none).
void no_info(SDVIDX, STATDEV_INFO, void*) {}
WORD no_model(SDVIDX) { return 0; }
WORD no_type_model(SDTYPE) { return 0; }
SDTYPE no_type(WORD) { return static_cast<SDTYPE>(0xFFFF); }
BOOL not_disabled(WORD) { return FALSE; }
OBJIDX no_retrieve(WORD, const char*, BOOL) { return 0xFFFF; }
void no_report(WORD, WORD, BOOL) {}
BOOL no_webserver() { return FALSE; }
BOOL no_zez_event(WORD, WORD, int, const char*, const char*, WORD, const DWORD*) { return FALSE; }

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
    .zez_data_event = no_zez_event,
};

GPI_HOOKS gpi_hooks = gpi_hooks_default;
