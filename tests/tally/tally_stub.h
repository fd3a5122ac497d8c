// Stub units and the one-time start of the expression engine, shared by the tests, the
// fuzz target and the benchmark (no test framework here). Debug output must be started
// (debug_init) before engine_ready.
#pragma once

#include <mutex>
#include <string>

#include "exec/rws.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "tally/exp.h"
#include "tally/variable.h"

namespace tallystub {

// Locks, name tables, the memory map, the variable store and the expression engine,
// once per program.
inline void engine_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    rws_module_init();
    object_init();
    hobject_init();
    pgm_memory_init();
    variable_init();
    ExpInit();
  });
}

// Object names are "OBJ" and the index.
inline WORD stub_name(char* name, WORD size, DWORD index) {
  if (size == 0) return 0;
  const std::string text = "OBJ" + std::to_string(index);
  const size_t n = text.size() < size ? text.size() : size;
  text.copy(name, n);
  name[n] = '\0';
  return static_cast<WORD>(n);
}

// Where the stub units' cmdvar events go (nowhere while null).
inline void (*cmdvar_observer)(DWORD index, WORD event) = nullptr;

// A unit of either table shape whose operations answer fixed values.
template <typename UNIT>
constexpr UNIT stub_unit(UNIT_TYPE type) {
  return UNIT{
      .type = type,
      .get_name = [](char* n, WORD s, auto i) { return stub_name(n, s, i); },
      .get_size = [](auto) -> WORD { return 16; },
      .get_id = [](auto) -> WORD { return 1; },
      .get_model = [](auto) -> int { return 1; },
      .get_pport = [](auto) -> WORD { return 0; },
      .get_port_idx = [](auto) -> WORD { return 0; },
      .get_variable_handle = [](auto) -> HASH_HDL { return WORD_NONE; },
      .clock_assignment_setup = [](auto) {},
      .clock_assignment_check = [](auto) {},
      .cmdvar_event =
          [](auto i, WORD e) {
            if (cmdvar_observer) cmdvar_observer(i, e);
          },
  };
}

inline const UNIT_SDV stub_sdv_unit = stub_unit<UNIT_SDV>(EXP_STATDEV);
inline const UNIT_ROC stub_roc_unit = stub_unit<UNIT_ROC>(EXP_ROPC);
inline const UNIT_BTN stub_btn_unit = stub_unit<UNIT_BTN>(EXP_RESOURCE);

}  // namespace tallystub
