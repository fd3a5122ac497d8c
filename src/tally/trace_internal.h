// Shared by the trace modules: the on-air lock, I/O reads and the registration of the
// evaluated object on what a trace passes.
#pragma once

#include <mutex>
#include <vector>

#include "memory/array.h"
#include "qmx_types.h"
#include "queue/queuetly.h"
#include "tally/trace.h"

namespace trace_detail {

constexpr MEMIDX NONE = 0xFFFF;

// The router arrays' gate (shared by routers, their I/Os and the signals) for the
// scope, taken without counting a reader lock: the holder may still create and
// delete routers, I/Os and signals, which a counted lock forbids.
class RouterGate {
 public:
  RouterGate();
  ~RouterGate();
  RouterGate(const RouterGate&) = delete;
  RouterGate& operator=(const RouterGate&) = delete;
};

// The on-air tables (words, free-bit stacks, bit owners) are locked together.
std::recursive_mutex& onair_lock();

// The record of an element in use, read in place; for a caller that holds the router
// gate (which guards the router, I/O and signal arrays alike). Null for an index out of
// range or free.
template <class T>
T* gated_record(WORD array_type, MEMIDX index) {
  if (array_type >= ARRAY_TYPE_COUNT) return nullptr;
  const ARRAY& a = array_info[array_type];
  if (index >= a.num_element || a.memory == nullptr || a.status == nullptr || a.status[index] != 0) return nullptr;
  return reinterpret_cast<T*>(static_cast<char*>(a.memory) + static_cast<size_t>(index) * a.element_size);
}
// Under the router gate: the signal feeding an input, the source output of a signal.
MEMIDX gated_input_signal(MEMIDX input_index);
MEMIDX gated_signal_output(MEMIDX signal_index);

// The inputs switched to the output, in its status-list order (the gated form for a
// caller that holds the router gate).
void output_status(MEMIDX output_index, std::vector<MEMIDX>* inputs);
void gated_output_status(MEMIDX output_index, std::vector<MEMIDX>* inputs);
// insert_traced_input for a caller that holds the router gate.
void gated_insert_traced_input(WORD tl_user, MEMIDX input_index);
// Input fields (0xFFFF / 0 for an unknown input).
WORD input_priority(MEMIDX input_index);
// The source output of the signal that feeds the input, 0xFFFF none.
MEMIDX input_feeding_output(MEMIDX input_index);
// Registers the evaluated object on an input or output; nothing without one (type
// TOOBJ_NULL or the 32-bit none DEVIDX_NONE).
void register_object(MEMIDX io_index, TALLY_OBJECT_TYPE tiotype, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// A remote-log event of the traces (debug flag 124).
void rmtlog(WORD event, int line, DWORD v1, DWORD v2 = 0, DWORD v3 = 0, DWORD v4 = 0);

// A workspace for the scope; hdl is 0xFFFF when none was free.
class Workspace {
 public:
  Workspace() : hdl(tl_wksp_alloc()) {}
  ~Workspace() {
    if (hdl != NONE) tl_wksp_free(hdl);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  std::vector<MEMIDX> list() const;
  bool contains(MEMIDX input_index) const;
  const WORD hdl;
};

// A cleared outputs-traced bitmap.
extern const BYTE kNoOutputsTraced[TRACE_OUTPUTS_TRACED_SIZE];

}  // namespace trace_detail
