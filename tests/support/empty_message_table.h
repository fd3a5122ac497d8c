// Test support: a configuration-message table with every mnemonic and no handler, for
// programs that run the configuration store without the program's own table.
#pragma once

#include "config/cfg_msgtab.h"

namespace qmxtest {

inline const QMXM_STRING* empty_message_table() {
  static QMXM_STRING rows[CFG_MTYPE_COUNT];
  static bool made = false;
  if (!made) {
    for (WORD i = 0; i < CFG_MTYPE_COUNT; i++) {
      rows[i].text = message_type[i].name + 2;
      rows[i].length = message_type[i].prefix_length;
      rows[i].msgtype = i;
    }
    made = true;
  }
  return rows;
}

}  // namespace qmxtest
