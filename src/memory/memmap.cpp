// Program memory map: the globals and gates of the 79 arrays and their creation at
// start-up. The rows themselves (array_def, pgm_mem_names) are const data of the
// program, app/memory_map.cpp.
#include "memory/memmap.h"

#include <bitset>
#include <cstring>

#include "platform/report.h"

namespace {

// Which array types belong to the map (set by pgm_memory_init).
std::bitset<ARRAY_TYPE_COUNT> map_types;

}  // namespace

#define PGM_MEM_DEFINE_ROW(stem) \
  MEMHDL atp_##stem = 0;         \
  WORD pct_##stem = 0;           \
  DWORD psz_##stem = 0;
PGM_MEM_STEMS(PGM_MEM_DEFINE_ROW)
#undef PGM_MEM_DEFINE_ROW

GATE gate_status_device;
GATE gate_exp;
GATE gate_alm;
GATE gate_router;
GATE gate_reference;
GATE gate_var;
GATE gate_tcpip_buffer;
GATE gate_hashtable;
GATE gate_queue;

WORD array_type_lookup[ARRAY_TYPE_COUNT];

BOOL pgm_memory_init() {
  array_init();
  for (const ARRAY_DEF& row : array_def) {
    *row.count = row.count_init;
    *row.size = row.size_init;
  }
  for (WORD r = 0; r < PGM_MEM_ROWS; ++r) {
    const ARRAY_DEF& row = array_def[r];
    MEMHDL t = array_type_create(*row.count, *row.size, row.fill, nullptr);
    *row.hdlptr = t;
    if (t == WORD_NONE) return FALSE;
    // A shared gate is set up again at every row that names it, so it ends with the
    // name of its last row; a gate of an earlier set-up is released first.
    if (row.task_gate && array_info[t].task_gate == nullptr) {
      array_info[t].task_gate = row.task_gate;
      if (row.task_gate->semaphore != nullptr) rws_uninit(row.task_gate);
      rws_init(row.task_gate, pgm_mem_names[r], row.lock_level);
    }
    array_type_lookup[t] = r;
    map_types.set(t);
  }
  return TRUE;
}

void pgm_mem_clear(void* memory, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size) {
  if (new_size != old_size) REPORT_ERROR(RPT_FATAL, "");
  if (!memory || new_count <= old_count) return;
  memset(static_cast<BYTE*>(memory) + static_cast<size_t>(old_count) * new_size, 0,
         static_cast<size_t>(new_count - old_count) * new_size);
}

WORD pgm_mem_check(WORD array_type, WORD) {
  if (array_type >= ARRAY_TYPE_COUNT) return 0;
  return *array_def[array_type_lookup[array_type]].count;
}

WORD pgm_mem_row(WORD array_type) {
  if (array_type >= ARRAY_TYPE_COUNT || !map_types.test(array_type)) return WORD_NONE;
  return array_type_lookup[array_type];
}

void pgm_mem_forget() {
  map_types.reset();
  memset(array_type_lookup, 0, sizeof array_type_lookup);
}
