// Signal connection as tally expressions call it, in a minimal recording form until the
// signals module is built; that module replaces this file.
#pragma once

#include <string>
#include <vector>

#include "qmx_types.h"

// With a signal name: the named signal loses every destination and gets (source router,
// output) as its source; without one, the signal of *signal_index gets a further
// destination. An empty destination only resets. Here each call is recorded, a name
// is given a stable index in *signal_index.
void signal_connect2(const char* signal_name, const char* srouter, const char* soutput, const char* drouter,
                     const char* dinput, BOOL create, MEMIDX* signal_index, MEMIDX* srouter_index,
                     MEMIDX* output_index);

struct SIGNAL_STANDIN_CALL {
  bool named;            // a signal name was passed
  std::string signal;    // the name, or the name of the signal *signal_index held
  std::string srouter;
  std::string soutput;
  std::string drouter;
  std::string dinput;
  BOOL create;
};
std::vector<SIGNAL_STANDIN_CALL> signal_standin_calls();
void signal_standin_calls_clear();
