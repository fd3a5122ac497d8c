// The program environment every multiviewer driver's tests run on, started once per
// test program whichever driver's environment asks first.
#pragma once

#include <mutex>

#include "drivers/umd/umd_program_start.h"

namespace mvtest {

inline void program_start_once() {
  static std::once_flag once;
  std::call_once(once, [] { umdtest::program_start(); });
}

}  // namespace mvtest
