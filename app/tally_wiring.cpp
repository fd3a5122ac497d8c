// The tally engine's functions in the shapes of the lower areas' hook rows.
#include "tally_wiring.h"

#include <tuple>
#include <type_traits>

#include "statdev/statdev_update.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "wiring_types.h"

// Thin adapters that give the tally functions the shorter signatures of the hook rows by filling
// in the remaining arguments. The file and line they pass are their own, so a location reported by
// the callee points here and not at the hook's caller.
void wiring_tally_evaluate_all_request() { tally_evaluate_all_request(TRUE, __FILE__, __LINE__); }

// Load and store are each atomic, but a get followed by a set is not one step; another thread may
// store in between.
LONG wiring_tally_start_time_get() { return __atomic_load_n(&tally_start_time, __ATOMIC_SEQ_CST); }
void wiring_tally_start_time_set(LONG value) { __atomic_store_n(&tally_start_time, value, __ATOMIC_SEQ_CST); }

void wiring_tally_calc_post(WORD origin) { _tally_calc_post(origin, __FILE__, __LINE__); }

void wiring_tally_output_object_request_evaluate(SDVIDX statdev_index, TALLY_OBJECT_TYPE type) {
  _tally_queue_output_object_request_evaluate(statdev_index, type, __FILE__, __LINE__);
}

void wiring_tally_statdev_object_insert(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                        SDVIDX statdev_index) {
  _tally_queue_statdev_object_insert(length, tally_input_object, tiotype, statdev_index, __FILE__, __LINE__);
}

void wiring_tally_change_list_update2(MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype) {
  _tally_queue_change_list_update2(tally_input_object, tiotype, __FILE__, __LINE__);
}

DWORD wiring_rdu_tally_single(SDVIDX statdev_index) {
  return __tally_single(statdev_index, &statdev_unit, __FILE__, __LINE__);
}

BOOL wiring_tally_queue_logic_enable() { return tally_queue_logic_enable; }

// ---- Each adapter hands its parameters on in the callee's exact types (wiring_types.h) ----
namespace {
using wiring_types::forwards;
using wiring_types::params_of;

// The numbers list the parameters handed on; arguments the adapter supplies itself, such as file
// and line, are left out. Without these checks an integer parameter of another width would be
// converted silently.
static_assert(forwards<&wiring_tally_calc_post, &_tally_calc_post, 0>());
static_assert(forwards<&wiring_tally_output_object_request_evaluate, &_tally_queue_output_object_request_evaluate, 0,
                       1>());
static_assert(forwards<&wiring_tally_statdev_object_insert, &_tally_queue_statdev_object_insert, 0, 1, 2, 3>());
static_assert(forwards<&wiring_tally_change_list_update2, &_tally_queue_change_list_update2, 0, 1>());
static_assert(forwards<&wiring_rdu_tally_single, &__tally_single, 0>());
// The start reference is stored and read whole.
static_assert(std::is_same_v<std::tuple_element_t<0, params_of<&wiring_tally_start_time_set>>, LONG>);
// If the variable became wider than LONG, the getter would otherwise cut its value without an
// error.
static_assert(std::is_same_v<decltype(tally_start_time), LONG>);
}  // namespace
