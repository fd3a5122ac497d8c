// Stand-in of the router output control's variable writer, which the variable
// store's VS handler calls, until output controls are built. It records what it is
// given and answers router_standin_variable_changed.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// Writes static variable `name` of the output control named `output_name`; TRUE
// when its text changed.
BOOL roc_variable_write(const char* output_name, const char* name, const char* text);

struct ROC_VARIABLE_WRITE_RECORD {
  std::string output_name;
  std::string name;
  std::string text;
};
extern BOOL router_standin_variable_changed;  // TRUE unless a test sets it
std::vector<ROC_VARIABLE_WRITE_RECORD> roc_variable_writes();
void roc_variable_writes_clear();
