// The 5311 driver's output test mode and its debug page data (see dio5311.h). One test
// state for the whole driver; only the debug console and the port layer's test entries
// change it, one key at a time.
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/dio5311_internal.h"
#include "gpi/gpi_hooks.h"
#include "platform/report.h"

namespace {

constexpr WORD kDio5311TestKeyEnter = 13, kDio5311TestKeyNext = 1072, kKeyNext2 = 1077, kDio5311TestKeyPrev = 1075,
               kKeyPrev2 = 1080, kDio5311TestKeyToggle = 84;

// First output of the test block, kept within 0-511.
int16_t test_base = 0;
WORD test_size = 1;
// Has the low test_size bits set; the two must change together.
DDWORD test_mask = 1;
// The number being typed; negative means none.
int16_t test_entry = -1;
BOOL test_auto = TRUE;
// In auto mode, whether a step switches the new block on or off.
BOOL test_gpi_on = TRUE;

// A shift by 64 is undefined in C++, so the full mask is a case of its own. Size 8 gives 0xFF.
DDWORD dio5311_test_mask_of(WORD size) { return size >= 64 ? ~DDWORD{0} : (DDWORD{1} << size) - 1; }

// The block at the base: never past output 511.
WORD block() {
  // At base 508 a block of 8 is cut to 4 outputs; test_size keeps its 8 for when the base moves
  // back.
  const int room = static_cast<int>(DIO5311_OUTPUTS) - test_base;
  return static_cast<WORD>(test_size < room ? test_size : room);
}

// The port index of a logical port with a running 5311 port; DIO5311_PORT_NONE else.
WORD running_port(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx >= DIO5311_PORTS || dio5311_port_ctrl[idx].main_task_no == DIO5311_TASK_NONE) return DIO5311_PORT_NONE;
  return idx;
}

// Switching off passes zeros in the masked positions, so both directions address the same outputs.
void block_switch(WORD idx, bool on) {
  dio5311_output_change(idx, static_cast<WORD>(test_base), block(), on ? test_mask : ~test_mask, test_mask);
}

// The old block goes off before the base moves, because block_switch works from test_base. With
// size 4 at base 10, a step clears 10-13 and sets 11-14. Next wraps from 511 to 0, while previous
// stops at 0. With test_gpi_on FALSE a step just clears the block it arrives at.
void dio5311_test_step(WORD idx, bool next) {
  if (test_auto && test_gpi_on) block_switch(idx, false);
  if (next)
    test_base = static_cast<int16_t>((test_base + 1) % DIO5311_OUTPUTS);
  else if (test_base > 0)
    --test_base;
  if (test_auto) block_switch(idx, test_gpi_on != FALSE);
}

}  // namespace

// Handles one key: digits build a number, and a following Enter or B takes it as the base, S as
// the size. Keys for a port without a running main task are ignored.
void dio5311_test(WORD logical_port, WORD action) {
  const WORD idx = running_port(logical_port);
  if (idx == DIO5311_PORT_NONE) return;
  if (action == kDio5311TestKeyEnter || action == 'B' || action == 'b') {
    // The number is folded into the output range: 600 becomes 88. Without a typed number the base
    // stays.
    if (test_entry >= 0) test_base = static_cast<int16_t>(test_entry % DIO5311_OUTPUTS);
    test_entry = -1;
  } else if (action >= '0' && action <= '9') {
    const int digit = action - '0';
    // The entry wraps at 16 bits. 3276 followed by 8 becomes -32768, which reads as no number
    // typed, so the next digit starts afresh.
    test_entry = test_entry < 0 ? static_cast<int16_t>(digit) : static_cast<int16_t>(static_cast<uint16_t>(test_entry * 10 + digit));
  } else if (action == 'A' || action == 'a') {
    test_auto = test_auto ? FALSE : TRUE;
  } else if (action == 'D' || action == 'd') {
    test_gpi_on = test_gpi_on ? FALSE : TRUE;
  } else if (action == 'S' || action == 's') {
    // A typed 0 leaves the size alone, and sizes above 64 become 64, the width of the mask.
    if (test_entry > 0) {
      test_size = static_cast<WORD>(test_entry < 64 ? test_entry : 64);
      test_mask = dio5311_test_mask_of(test_size);
    }
    test_entry = -1;
  } else if (action == 'T' || action == 't' || action == kDio5311TestKeyToggle) {
    dio5311_output_toggle(idx, static_cast<WORD>(test_base), block(), test_mask);
  } else if (action == kDio5311TestKeyNext || action == kKeyNext2) {
    dio5311_test_step(idx, true);
  } else if (action == kDio5311TestKeyPrev || action == kKeyPrev2) {
    dio5311_test_step(idx, false);
  }
}

// Sets the mode only; outputs change with the next step. The port argument is unused because the
// test state is shared.
void dio5311_test_auto_on(WORD) {
  test_gpi_on = TRUE;
  test_auto = TRUE;
}
void dio5311_test_auto_off(WORD) {
  test_gpi_on = FALSE;
  test_auto = TRUE;
}
void dio5311_test_manual(WORD) { test_auto = FALSE; }
// The mask folds the value into 0-511, as the other writers of test_base require.
void dio5311_test_set(WORD, WORD n) { test_base = static_cast<int16_t>(n & 0x1FF); }
WORD dio5311_test_get(WORD) { return static_cast<WORD>(test_base); }

// This and the four functions below need a known port but, unlike dio5311_test, do not ask for a
// running main task.
void dio5311_test_clear_current(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx < DIO5311_PORTS) block_switch(idx, false);
}
// Clears first, then moves, and leaves the new block as it is.
void dio5311_test_clear_next(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx >= DIO5311_PORTS) return;
  block_switch(idx, false);
  test_base = static_cast<int16_t>((test_base + 1) % DIO5311_OUTPUTS);
}
void dio5311_test_clear_prev(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx >= DIO5311_PORTS) return;
  block_switch(idx, false);
  if (test_base > 0) --test_base;
}
// Moves first, then sets; the block left behind stays on, so repeated calls light up a growing
// run.
void dio5311_test_set_next(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx >= DIO5311_PORTS) return;
  test_base = static_cast<int16_t>((test_base + 1) % DIO5311_OUTPUTS);
  block_switch(idx, true);
}
void dio5311_test_set_prev(WORD lport) {
  const WORD idx = dio5311_port_index(lport);
  if (idx >= DIO5311_PORTS) return;
  if (test_base > 0) --test_base;
  block_switch(idx, true);
}

namespace {
void test_key(WORD lport, WORD action) {
  if (lport >= DIO5311_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  dio5311_test(lport, action);
}
}  // namespace

void dio5311_test_next(WORD lport) { test_key(lport, kDio5311TestKeyNext); }
void dio5311_test_prev(WORD lport) { test_key(lport, kKeyPrev2); }
void dio5311_test_toggle(WORD lport) { test_key(lport, kDio5311TestKeyToggle); }

// Each pointer may be null when the caller does not want that value.
void dio5311_test_state(int16_t* base, WORD* size, int16_t* entry, BOOL* auto_mode, BOOL* gpi_on) {
  if (base) *base = test_base;
  if (size) *size = test_size;
  if (entry) *entry = test_entry;
  if (auto_mode) *auto_mode = test_auto;
  if (gpi_on) *gpi_on = test_gpi_on;
}

// Page 0 gives one entry per port, with its first input and input count (both 0 if it has none);
// page n gives the groups of port n - 1. An input_index above 2 falls back to 0.
void dio5311c_dump(WORD local_page_no, WORD input_index) {
  if (local_page_no == 0) {
    for (WORD p = 0; p < DIO5311_PORTS; ++p) {
      WORD first = 0, count = 0;
      {
        Dio5311Hold map(&rws_dioinp);
        for (WORD n = 0; n < DIO5311_INPUTS; ++n) {
          if (dio5311_input_ctrl[n].port_idx != p) continue;
          if (count == 0) first = n;
          ++count;
        }
      }
      gpi_hooks.dump_5311_1(0, p, dio5311_port_ctrl[p].logical_port, dio5311_port_ctrl[p].input_start_group, first,
                            count);
    }
    return;
  }
  const WORD p = static_cast<WORD>(local_page_no - 1);
  if (p >= DIO5311_PORTS) return;
  DIO5311PORT& port = dio5311_port_ctrl[p];
  const WORD status_index = input_index < 3 ? input_index : 0;
  for (WORD g = 0; g < DIO5311_GROUPS; ++g) {
    // Copied under the lock and passed on after it is released, so the dump hook never runs with
    // the lock held. Datatypes 1-4 match values[0] to values[3].
    BYTE values[4];
    {
      Dio5311Hold info(&port.rws_tally_info);
      values[0] = port.group[g].input_status[status_index];
      values[1] = port.group[g].input_defined_bitmap;
      values[2] = port.group[g].output_status;
      values[3] = port.group[g].output_defined_bitmap;
    }
    for (WORD datatype = 1; datatype <= 4; ++datatype)
      gpi_hooks.dump_5311_2(datatype, g, port.logical_port, values[datatype - 1]);
  }
}
