// The tally engine's functions in the shapes of the lower areas' hook rows.
#include "tally_wiring.h"

#include "tally/tally.h"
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
