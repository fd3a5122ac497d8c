// The switcher tally model (see switcher_model.h).
#include "drivers/switcher/switcher_model.h"

#include <cstdio>
#include <cstring>

#include "drivers/switcher/switcher_hooks.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/routerio.h"
#include "tally/signals.h"

namespace {

// Appends a text and its NUL; false when it does not fit.
bool switcher_model_put(char* record, WORD size, WORD& at, const char* text) {
  const size_t n = strlen(text);
  // The extra byte is the NUL. With `size` 100 and `at` 95 a four-character text just fits, and a
  // five-character one is refused with `at` and the buffer unchanged.
  if (at + n + 1 > size) return false;
  memcpy(record + at, text, n + 1);
  at = static_cast<WORD>(at + n + 1);
  return true;
}

BOOL switcher_model_submit(const char* router_name, const char* reentry, BOOL remove) {
  char record[SWITCHER_RECORD_SIZE];
  const WORD length = switcher_signal_record(record, sizeof record, router_name, reentry, remove);
  // A record that does not fit never reaches the signal store, so the caller sees the same FALSE
  // as for a refused signal.
  if (length == 0) return FALSE;
  return _signal_create(record, nullptr, length, 4, 255);
}

}  // namespace

// For "SWR1" and "ME1PGM" the creating record holds the name (11 bytes with NUL), "0001" (4), the
// source pair (5 + 7) and the destination pair (5 + 7), 39 bytes in all. The removing record has
// two lone NULs for the source pair and is 29 bytes long.
WORD switcher_signal_record(char* record, WORD size, const char* router_name, const char* reentry, BOOL remove) {
  char name[2 * SWITCHER_RECORD_SIZE];
  const int n = snprintf(name, sizeof name, "%s%s", router_name, reentry);
  // snprintf returns the length it needed, so a value of the buffer size or more means the text
  // was cut. A cut name would stand for a different signal, hence the refusal.
  if (n < 0 || static_cast<size_t>(n) >= sizeof name) return 0;
  WORD at = 0;
  if (!switcher_model_put(record, size, at, name)) return 0;
  // Type "0" and the count "001" run together, without terminator.
  if (at + 4 > size) return 0;
  memcpy(record + at, "0001", 4);
  at = static_cast<WORD>(at + 4);
  // An empty source still writes its NUL, which keeps the destination fields in the same order for
  // both kinds of record.
  if (!switcher_model_put(record, size, at, remove ? "" : router_name) ||
      !switcher_model_put(record, size, at, remove ? "" : reentry) ||
      !switcher_model_put(record, size, at, router_name) || !switcher_model_put(record, size, at, reentry))
    return 0;
  return at;
}

BOOL switcher_reentry_signal_create(const char* router_name, const char* reentry) {
  return switcher_model_submit(router_name, reentry, FALSE);
}

BOOL switcher_reentry_signal_delete(const char* router_name, const char* reentry) {
  return switcher_model_submit(router_name, reentry, TRUE);
}

MEMIDX switcher_output_create(MEMIDX router, const char* bus_name, OUTPUT_TYPE type) {
  return create_router_output(router, bus_name, 1, type, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE);
}

MEMIDX switcher_input_create(MEMIDX router, const char* input_name) {
  return create_router_input(router, input_name, 1, CM_CREATE_NEW, WORD_NONE);
}

BOOL switcher_model_build(const SWITCHER_MODEL_SPEC& spec, MEMIDX router, MEMIDX* outputs, MEMIDX* reentries) {
  // Cleared ahead of the first return, so that after FALSE the caller's arrays hold WORD_NONE for
  // each bus that was not reached, never old indexes.
  for (WORD bus = 0; bus < spec.bus_count; ++bus) {
    if (outputs) outputs[bus] = WORD_NONE;
    if (reentries) reentries[bus] = WORD_NONE;
  }
  char router_name[SWITCHER_NAME_SIZE] = "";
  // The name is part of each signal's name, so it is checked before anything is created in the
  // router.
  if (get_router_name(router_name, sizeof router_name, router) == 0 || router_name[0] == '\0') return FALSE;
  for (WORD bus = 0; bus < spec.bus_count; ++bus) {
    if (!spec.bus_created(bus)) continue;
    const MEMIDX output = switcher_output_create(router, spec.bus_name(bus), spec.bus_type(bus));
    if (output == WORD_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      // Outputs, inputs and signals made for earlier buses stay in place, and their indexes are
      // already in the caller's arrays.
      return FALSE;
    }
    if (spec.bus_info) router_output_info_set(output, 0, bus);
    if (outputs) outputs[bus] = output;
    const char* reentry = spec.reentry(bus);
    // Only the re-entry is skipped here; the bus keeps the output made above.
    if (!reentry || (bus == 0 && !spec.reentry_bus0)) continue;
    const MEMIDX input = switcher_input_create(router, reentry);
    if (input == WORD_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      return FALSE;
    }
    if (reentries) reentries[bus] = input;
    // A refused signal (router name and bus together too long for a signal name) costs
    // this re-entry its tally link only; the buses after it are still built.
    if (!switcher_reentry_signal_create(router_name, reentry)) {
      char comment[2 * SWITCHER_NAME_SIZE + 8];
      snprintf(comment, sizeof comment, "%s%s", router_name, reentry);
      REPORT_ERROR(RPT_WARNING, comment);
    }
  }
  return TRUE;
}

// The signal is found by router name plus bus name, the same join switcher_signal_record uses; the
// two must stay alike or the move would address another signal.
void switcher_reentry_move(MEMIDX router, const char* router_name, const char* bus_name, MEMIDX bus_output,
                           MEMIDX old_input, MEMIDX new_input, const char* new_input_name) {
  char name[2 * SWITCHER_NAME_SIZE + 8];
  snprintf(name, sizeof name, "%s%s", router_name, bus_name);
  if (old_input != WORD_NONE) signal_disconnect_by_index(name, old_input);
  // With no new input the signal is left disconnected and nothing is announced.
  if (new_input == WORD_NONE) return;
  signal_connect_by_index(name, router, bus_output, new_input);
  switcher_reentry_announce(name, router_name, bus_name, new_input_name);
}

void switcher_reentry_announce(const char* signal_name, const char* router_name, const char* bus_name,
                               const char* input_name) {
  // One destination: router name (cut to 41), NUL, input name (cut to what remains), NUL.
  char list[SWITCHER_DEST_LIST_SIZE] = {};
  // At most 41 characters are taken, so the NUL after the router name always has its place in the
  // zero-filled list.
  size_t r = strnlen(router_name, SWITCHER_DEST_LIST_SIZE - 1);
  memcpy(list, router_name, r);
  // "SWR1" leaves 37 bytes, room for 36 characters of the input name and its NUL. A router name of
  // 41 characters leaves 0, and without the test below `room - 1` would wrap round to a huge
  // length.
  const size_t room = SWITCHER_DEST_LIST_SIZE - (r + 1);
  if (room > 0) {
    const size_t i = strnlen(input_name, room - 1);
    memcpy(list + r + 1, input_name, i);
  }
  char output[21] = "";
  snprintf(output, sizeof output, "%s", bus_name);
  switcher_hooks.vidiru_signal_connect(signal_name, TRUE, router_name, output, 1, list);
  signal_flag_update(signal_name, 1, 1);
}
