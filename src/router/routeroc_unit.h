// The callback table through which the expression engine reads the object it
// evaluates for router output control (and, with the same shape, for switcher
// source-name resources): its name, sizes, port and variable table. Router output
// control fills one (roc_unit); the engine only calls it.
#pragma once

#include "qmx_types.h"

// Operations on a 16-bit object index (get_port_idx takes it as 32 bits).
struct UNIT_ROC {
  UNIT_TYPE type;
  WORD (*get_name)(char* name, WORD size, MEMIDX index);
  WORD (*get_size)(MEMIDX index);
  WORD (*get_id)(MEMIDX index);
  int (*get_model)(MEMIDX index);
  WORD (*get_pport)(MEMIDX index);
  WORD (*get_port_idx)(DWORD index);
  HASH_HDL (*get_variable_handle)(MEMIDX index);
  void (*clock_assignment_setup)(MEMIDX index);
  void (*clock_assignment_check)(MEMIDX index);
  void (*cmdvar_event)(MEMIDX index, WORD event);
};
