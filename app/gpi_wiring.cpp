// The GPI port layer's wiring (see gpi_wiring.h).
#include "gpi_wiring.h"

#include "config/cfg_hooks.h"
#include "config/console/console_hooks.h"
#include "diag/dbggpi.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport.h"
#include "panel/xover.h"
#include "panel/zez_event.h"
#include "router/router_hooks.h"
#include "statdev/statdev.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_net.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally_wiring.h"
#include "tally/tallyque.h"
#include "tally/variable.h"
#include "web/wapi_records.h"
#include "web/wapi_report.h"
#include "web/web_options.h"
#include "wiring_types.h"

// The parameter list is the router row's, not that of gpiport_event, because function pointers
// with different signatures do not convert into each other. The call in the body does the
// conversion argument by argument: a WORD info of 65535 arrives as the DWORD 65535.
void wiring_gpiport_router_event(WORD event, BOOL define, WORD port, WORD model, WORD interface_no, WORD extra) {
  // The cast changes the type and checks nothing, so the caller must post a number that the
  // layer's event enumeration knows. The assert on the GPIPEVT_ constants below keeps the numbers
  // on both sides equal; without it a renumbering on one side would still compile and select
  // another event.
  gpiport_event(static_cast<GPIPORTEVENT>(event), define, port, model, interface_no, extra);
}

// Here the status device's index and type take the last two info places, where the router's
// adapter passes its interface number and extra word. The receiver can tell the two layouts apart
// by the event, so the event has to match the adapter that was used.
void wiring_gpiport_statdev_event(WORD event, BOOL create, WORD port, WORD base, SDVIDX statdev_index,
                                  SDTYPE type) {
  // SDTYPE is an unscoped enumeration over DWORD, so it passes to a DWORD info without a cast and
  // keeps its value. The event goes from a plain WORD to an enumeration, which the language does
  // not do implicitly, hence the cast.
  gpiport_event(static_cast<GPIPORTEVENT>(event), create, port, base, statdev_index, type);
}

// A function that returns a value cannot be stored in a row that returns void, so the row gets
// this adapter. A caller going through the row has no way to see what gpiport_change_post
// returned.
void wiring_gpiport_change_post(SDVIDX statdev_index) { gpiport_change_post(statdev_index); }

// Nothing is copied: the pointer is taken from the device's record, so use or copy the text before
// the device is unlocked. Index 1 is the second line because the lines count from 0.
const char* wiring_statdev_result_text(const STATUS_DEVICE* device) { return device ? device->text[1] : ""; }

// Every assignment writes a different row and none reads another, so their order is free and a
// second run leaves the same tables. A row keeps its default until this has run, so it must come
// before the first call that needs the real function.
void gpi_wiring_fill() {
  // ---- GPI_HOOKS: the GPI port layer's calls upward ----
  GPI_HOOKS& gpi = gpi_hooks;
  gpi._tally_queue_object_insert = _tally_queue_object_insert;      // tally queues (tally)
  gpi.tally_output_object_validate = tally_output_object_validate;  // tally queues (tally)
  gpi.tally_queue_type_name = tally_queue_type_name;                // tally queues (tally)
  gpi._tally_output_object_name = _tally_output_object_name;        // tally queues (tally)
  gpi.statdev_get_info = statdev_get_info;                          // status devices
  gpi.statdev_get_model = statdev_get_model;                        // status devices
  gpi.statdev_model = statdev_model;                                // status devices
  gpi.get_statdev_type = get_statdev_type;                          // status devices
  gpi.gpiport_type_disabled = gpiport_type_disabled;                // status devices
  // The row and its function have different names here; a search for the row's name alone does not
  // lead to the web area's function.
  gpi.webserver_enable = web_webserver_enable;                      // web server settings (web)
  gpi._tally_queue_change_list_update = _tally_queue_change_list_update;  // tally queues (tally)
  gpi._tally_calc_post = _tally_calc_post;                                // tally task (tally)
  gpi.__tally_single = __tally_single;                                    // status-device evaluation (tally)
  // This row takes a wiring_ adapter, so a change to the row's signature has to be made in the
  // adapter too.
  gpi.tally_queue_logic_enable = wiring_tally_queue_logic_enable;         // tally task (tally)
  // These two rows hold addresses of variables, not functions. The layer therefore reads the
  // current value at each use; copying the value here would freeze it at what it was during the
  // fill.
  gpi.expression_handler_stack = &expression_handler_stack;               // expression engine (tally)
  gpi.expression_complexity = &expression_complexity;                     // expression engine (tally)
  gpi.statdev_info_set = statdev_info_set;                                // status devices
  gpi.statdev_info_get = statdev_info_get;                                // status devices
  // The four lock rows form two pairs, _sdvalloc_lock with _sdvalloc_unlock and __sdvalloc_lockr
  // with __sdvalloc_unlockr. Fill or replace both halves of a pair together, or a real lock would
  // meet the default of its partner.
  gpi._sdvalloc_lock = _sdvalloc_lock;                                    // status devices
  gpi._sdvalloc_unlock = _sdvalloc_unlock;                                // status devices
  gpi.__sdvalloc_lockr = __sdvalloc_lockr;                                // status devices
  gpi.__sdvalloc_unlockr = __sdvalloc_unlockr;                            // status devices
  gpi.statdev_result_text = wiring_statdev_result_text;                   // status devices
  gpi.statdev_port_register = statdev_port_register;                      // status devices
  gpi.statdev_port_unregister = statdev_port_unregister;                  // status devices
  gpi.statdev_port_prelock = statdev_port_prelock;                        // status devices
  gpi.statdev_destroy = statdev_destroy;                                  // status devices
  // Another lock pair: this row and the next have to come from the same owner.
  gpi.tally_queue_debug_lock = tally_queue_debug_lock;                    // tally queues (tally)
  gpi.tally_queue_debug_unlock = tally_queue_debug_unlock;                // tally queues (tally)
  gpi.statdev_ipaddress_by_index = statdev_ipaddress_by_index;            // status devices
  gpi.statdev_get_name = statdev_get_name;                                // status devices
  gpi.set_variable = set_variable;                                        // variable store (tally)
  // The bound function carries the suffix _array, which the row's name leaves out.
  gpi.zez_data_event = zez_data_event_array;                              // panel data events (panel)
  gpi.xover_local_active = xover_local_active;                            // changeover (panel)
  gpi.wapi_gpiport_retrieve = wapi_gpiport_retrieve;                    // kept GPI lists (web)
  gpi.wapi_gpi_report_request = wapi_gpi_report_request;                // GPI reports to web clients (web)
  gpi.dump_5311_1 = dump_5311_1;                                          // debug console (diag)
  gpi.dump_5311_2 = dump_5311_2;                                          // debug console (diag)
  gpi.dump_5312_1 = dump_5312_1;                                          // debug console (diag)
  gpi.dump_5312_2 = dump_5312_2;                                          // debug console (diag)
  gpi.dump_5312_device = dump_5312_device;                                // debug console (diag)
  // On its default until its owner is built: dbg_page_type_enable (debug pages).

  // ---- The lower areas' rows that call the GPI port layer ----
  exec_hooks.gpiport_setup_wait_in_progress = gpiport_setup_wait_in_progress;
  cfg_hooks.gpiport_configure = gpiport_configure;
  // The same function goes into the config table here and the console table on the next line,
  // since each area calls through its own table. A new signature for it affects both rows.
  cfg_hooks.gpiport_setup_wait_start = gpiport_setup_wait_start;
  console_hooks.gpiport_setup_wait_start = gpiport_setup_wait_start;
  router_hooks.gpiport_event = wiring_gpiport_router_event;
  // The router's table and this one both have a gpiport_event row, but with different parameter
  // types, so each needs its own adapter.
  statdev_services.gpiport_event = wiring_gpiport_statdev_event;
  statdev_services.dio5311_prelock = dio5311_prelock;
  statdev_services.gpiport_change_post = wiring_gpiport_change_post;
  statdev_services.gpiport_evaluation_request = gpiport_evaluation_request;
}

// ---- The rows' types (see wiring_types.h) ----
namespace {
// The event kinds the router and the status devices post are the layer's own.
static_assert(GPIPEVT_DR == GPIPEVT_DR_ && GPIPEVT_OC == GPIPEVT_OC_ && GPIPEVT_SD == GPIPEVT_SD_);
using wiring_types::forwards;
using wiring_types::kOwn;
using wiring_types::row_is;

// These asserts are checked while compiling and add no code. They compare types only: a row that
// was never assigned in gpi_wiring_fill still passes, so a new row needs both its assignment above
// and its assert here.
static_assert(row_is<&GPI_HOOKS::_tally_queue_object_insert, &_tally_queue_object_insert>);
static_assert(row_is<&GPI_HOOKS::tally_output_object_validate, &tally_output_object_validate>);
static_assert(row_is<&GPI_HOOKS::tally_queue_type_name, &tally_queue_type_name>);
static_assert(row_is<&GPI_HOOKS::_tally_output_object_name, &_tally_output_object_name>);
static_assert(row_is<&GPI_HOOKS::statdev_get_info, &statdev_get_info>);
static_assert(row_is<&GPI_HOOKS::statdev_get_model, &statdev_get_model>);
static_assert(row_is<&GPI_HOOKS::statdev_model, &statdev_model>);
static_assert(row_is<&GPI_HOOKS::get_statdev_type, &get_statdev_type>);
static_assert(row_is<&GPI_HOOKS::gpiport_type_disabled, &gpiport_type_disabled>);
// Each assert names its function again, independently of the assignment. When a row is bound to
// another function, change both places, or the assert goes on checking the old one.
static_assert(row_is<&GPI_HOOKS::webserver_enable, &web_webserver_enable>);
static_assert(row_is<&GPI_HOOKS::_tally_queue_change_list_update, &_tally_queue_change_list_update>);
static_assert(row_is<&GPI_HOOKS::_tally_calc_post, &_tally_calc_post>);
static_assert(row_is<&GPI_HOOKS::__tally_single, &__tally_single>);
static_assert(row_is<&GPI_HOOKS::tally_queue_logic_enable, &wiring_tally_queue_logic_enable>);
// A row that points at a variable is compared by its exact pointer type. The const means that the
// layer may read the variable but not write it through the row: for a DWORD variable the row would
// have to be const DWORD*, and a DWORD* would fail.
static_assert(std::is_same_v<decltype(GPI_HOOKS::expression_handler_stack), const decltype(expression_handler_stack)*>);
static_assert(std::is_same_v<decltype(GPI_HOOKS::expression_complexity), const decltype(expression_complexity)*>);
static_assert(row_is<&GPI_HOOKS::statdev_info_set, &statdev_info_set>);
static_assert(row_is<&GPI_HOOKS::statdev_info_get, &statdev_info_get>);
static_assert(row_is<&GPI_HOOKS::_sdvalloc_lock, &_sdvalloc_lock>);
static_assert(row_is<&GPI_HOOKS::_sdvalloc_unlock, &_sdvalloc_unlock>);
static_assert(row_is<&GPI_HOOKS::__sdvalloc_lockr, &__sdvalloc_lockr>);
static_assert(row_is<&GPI_HOOKS::__sdvalloc_unlockr, &__sdvalloc_unlockr>);
static_assert(row_is<&GPI_HOOKS::statdev_result_text, &wiring_statdev_result_text>);
static_assert(row_is<&GPI_HOOKS::statdev_port_register, &statdev_port_register>);
static_assert(row_is<&GPI_HOOKS::statdev_port_unregister, &statdev_port_unregister>);
static_assert(row_is<&GPI_HOOKS::statdev_port_prelock, &statdev_port_prelock>);
static_assert(row_is<&GPI_HOOKS::statdev_destroy, &statdev_destroy>);
static_assert(row_is<&GPI_HOOKS::tally_queue_debug_lock, &tally_queue_debug_lock>);
static_assert(row_is<&GPI_HOOKS::tally_queue_debug_unlock, &tally_queue_debug_unlock>);
static_assert(row_is<&GPI_HOOKS::statdev_ipaddress_by_index, &statdev_ipaddress_by_index>);
static_assert(row_is<&GPI_HOOKS::statdev_get_name, &statdev_get_name>);
static_assert(row_is<&GPI_HOOKS::set_variable, &set_variable>);
static_assert(row_is<&GPI_HOOKS::zez_data_event, &zez_data_event_array>);
static_assert(row_is<&GPI_HOOKS::xover_local_active, &xover_local_active>);
// This pair stands in the opposite order to the assignments above, which has no effect since each
// assert is independent.
static_assert(row_is<&GPI_HOOKS::wapi_gpi_report_request, &wapi_gpi_report_request>);
static_assert(row_is<&GPI_HOOKS::wapi_gpiport_retrieve, &wapi_gpiport_retrieve>);
static_assert(row_is<&GPI_HOOKS::dump_5311_1, &dump_5311_1>);
static_assert(row_is<&GPI_HOOKS::dump_5311_2, &dump_5311_2>);
static_assert(row_is<&GPI_HOOKS::dump_5312_1, &dump_5312_1>);
static_assert(row_is<&GPI_HOOKS::dump_5312_2, &dump_5312_2>);
static_assert(row_is<&GPI_HOOKS::dump_5312_device, &dump_5312_device>);
static_assert(row_is<&EXEC_HOOKS::gpiport_setup_wait_in_progress, &gpiport_setup_wait_in_progress>);
static_assert(row_is<&CFG_HOOKS::gpiport_configure, &gpiport_configure>);
static_assert(row_is<&CFG_HOOKS::gpiport_setup_wait_start, &gpiport_setup_wait_start>);
static_assert(row_is<&CONSOLE_HOOKS::gpiport_setup_wait_start, &gpiport_setup_wait_start>);
// The row is compared with the adapter, not with gpiport_event, whose signature differs. The link
// from the adapter on to the layer is what the forwards checks at the end cover.
static_assert(row_is<&ROUTER_HOOKS::gpiport_event, &wiring_gpiport_router_event>);
static_assert(row_is<&STATDEV_SERVICES::gpiport_event, &wiring_gpiport_statdev_event>);
static_assert(row_is<&STATDEV_SERVICES::dio5311_prelock, &dio5311_prelock>);
static_assert(row_is<&STATDEV_SERVICES::gpiport_change_post, &wiring_gpiport_change_post>);
static_assert(row_is<&STATDEV_SERVICES::gpiport_evaluation_request, &gpiport_evaluation_request>);
// The event and the infos are the router's WORDs and the status devices' index and
// type, widened to the layer's DWORD infos (nothing narrows on the way).
static_assert(forwards<&wiring_gpiport_router_event, &gpiport_event, kOwn, 1, kOwn, kOwn, kOwn, kOwn>());
// The list has one entry for each of the six arguments. The 1 and the 4 are positions counted from
// 0, those of create and statdev_index; kOwn stands for the other four. If a parameter is added or
// moved, the numbers have to move with it.
static_assert(forwards<&wiring_gpiport_statdev_event, &gpiport_event, kOwn, 1, kOwn, kOwn, 4, kOwn>());
// With a single argument the list is just position 0, statdev_index.
static_assert(forwards<&wiring_gpiport_change_post, &gpiport_change_post, 0>());
}  // namespace
