// The configuration-message table of the whole program (const data of the
// composition root; see config/cfg_msgtab.h for the row and handler contract).
#pragma once

#include "config/cfg_msgtab.h"

extern const QMXM_STRING QMXMStrings_table[CFG_MTYPE_COUNT];
