// The system-variable list of the whole program: const data of the composition root,
// one row per system variable, its handler named where the owning area is built.
#pragma once

#include "tally/variable.h"

constexpr WORD SYSTEM_VARIABLE_COUNT = 61;
extern const SYSTEM_VARIABLE system_variable_list[];
