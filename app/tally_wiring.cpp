// The tally engine's functions in the shapes of the lower areas' hook rows.
#include "tally_wiring.h"

#include "statdev/statdev_update.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"

void wiring_tally_evaluate_request(WORD unit, LONG device_index, BOOL force) {
  tally_evaluate_request(static_cast<UNIT_TYPE>(unit), static_cast<DEVIDX>(device_index), force);
}

void wiring_tally_evaluate_all_request() { tally_evaluate_all_request(TRUE, __FILE__, __LINE__); }

BOOL wiring_tally_queue_object_insert(WORD count, WORD input_index, BYTE input_type, WORD output_index,
                                      BYTE output_type, const char* file, int line) {
  _tally_queue_object_insert(count, input_index, input_type, output_index, output_type, file, line);
  return TRUE;
}

LONG wiring_tally_start_time_get() { return __atomic_load_n(&tally_start_time, __ATOMIC_SEQ_CST); }
void wiring_tally_start_time_set(LONG value) { __atomic_store_n(&tally_start_time, value, __ATOMIC_SEQ_CST); }

char* wiring_tally_output_object_name(DEVIDX index, BYTE type, char* buffer, WORD length, const char* file,
                                      int line) {
  return _tally_output_object_name(index, type, buffer, length, file, line);
}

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
