/*
 * Evaluates a display's first text line, stores a changed result in its second, and counts
 * evaluations and report requests in two atomics that the accessors read.
 */
#include "tally/tally_single_standin.h"

#include <atomic>
#include <cstring>

#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"

BOOL tally_queue_logic_enable = TRUE;

namespace {
std::atomic<DWORD> evaluations{0};
std::atomic<DWORD> sdr_requests{0};
}  // namespace

WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line) {
  ++evaluations;
  char expression[STATDEV_TEXT_SIZE];
  statdev_get_text(0, expression, sizeof expression, statdev_index);
  char result[EXP_TEXT_SIZE] = "";
  _GetResultTextSdv(result, expression, statdev_index, unit_info, nullptr, FALSE, FALSE, TOOBJ_UMD, cfile, line);
  STATDEV_WRITE(w, statdev_index);
  // The lock is taken after the evaluation, so the device may be gone by now; that and an
  // unchanged text both answer 0.
  if (w.sd == nullptr || strncmp(w.sd->text[1], result, STATDEV_TEXT_SIZE) == 0) return 0;
  strncpy(w.sd->text[1], result, STATDEV_TEXT_SIZE - 1);
  // strncpy writes no NUL when the result fills the line.
  w.sd->text[1][STATDEV_TEXT_SIZE - 1] = '\0';
  return 1;
}

void tally_sdr_update_request(SDVIDX) { ++sdr_requests; }
void SDRwait_release() {}

DWORD tally_single_standin_evaluations() { return evaluations; }
DWORD tally_single_standin_sdr_requests() { return sdr_requests; }
