// Kaleido-K2 / Alto start-up settings and their option operations.
#include "drivers/multiviewer/kldk2.h"
#include "platform/dbgout.h"
#include "system/qmxarg_options.h"

// Holds the multiviewer's tunable waits and its choice between name and number addressing, with
// the two parsers that overwrite them from option text for the output and task code to read.
long kldk2_rxtimeout = 15000;
long kldk2_open_id_wait = 15000;
long kldk2_txtime = 5000;
BOOL kldk2_use_alto2 = FALSE;

bool opt_kldk2_params(const char*, const char* text) {
  long values[3];
  // Nothing is stored until the whole text has parsed, so a missing comma or a trailing word
  // leaves all three settings as they were.
  if (!qmxopt::read_long(text, values[0]) || !qmxopt::read_literal(text, ',') || !qmxopt::read_long(text, values[1]) ||
      !qmxopt::read_literal(text, ',') || !qmxopt::read_long(text, values[2]) || !qmxopt::rest_is_blank(text))
    return false;
  struct Param {
    long* setting;
    const char* rejected;
  };
  const Param params[3] = {
      {&kldk2_rxtimeout, "\nQMXARG: new \"kldk2_rxtimeout\" ignored (using %ld) "},
      {&kldk2_open_id_wait, "\nQMXARG: new \"kldk2_open_id_wait\" ignored (using %ld) "},
      {&kldk2_txtime, "\nQMXARG: new \"kldk2_txtime\" ignored (using %ld) "},
  };
  // Each value out of range is rejected with its own line; the others are still taken.
  bool all_taken = true;
  for (int i = 0; i < 3; ++i) {
    // Both limits count as valid. With "20000,500,3000" the first and third values are stored, 500
    // is refused and the result is false.
    if (values[i] >= 1000 && values[i] <= 30000) {
      *params[i].setting = values[i];
    } else {
      std_printf(params[i].rejected, *params[i].setting);
      all_taken = false;
    }
  }
  return all_taken;
}

bool opt_kx_umd_id(const char*, const char* word) {
  if (qmxopt::is_word(word, "serialno"))
    kldk2_use_alto2 = TRUE;
  else if (qmxopt::is_word(word, "name"))
    kldk2_use_alto2 = FALSE;
  else
    return false;
  return true;
}
