// The start-up option table: every option row and on/off switch of the program, and
// the settings or operations each names. The option processor (system/qmxarg.h)
// reads the table installed by option_table_install. An object library, so test
// programs that read options install the program's own table.
#pragma once

#include <cstddef>

#include "system/qmxarg.h"

extern const QMXARG_OPTION option_table[];
extern const size_t option_table_count;
extern const tag_qmxarg_std_boolean qmxarg_std_boolean[QMXARG_STD_BOOLEAN_COUNT];

// Hands both tables to the option processor.
void option_table_install();
