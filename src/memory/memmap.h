// Program memory map: the 79 element arrays on which the system keeps its run-time
// records (routers and their inputs and outputs, signals, status devices, the node
// pools of the queues, variables, clocks, on-air trace work areas, tally-area local
// names and the blocks of several name tables), declared together in array_def.
//
// Each row has three globals named after its stem: atp_<stem> (the array handle,
// set by pgm_memory_init and passed to every element-array call), pct_<stem> (the
// configured element count) and psz_<stem> (the configured element size). The
// configured values start at the row's initial values and only grow, inside the
// sizing (arraysize.h) that runs in an element request.
//
// Rows share gates: gate_status_device 48, gate_exp 64, gate_alm 72, gate_router 80,
// gate_reference 96, gate_var 117, gate_tcpip_buffer 128, gate_hashtable 148 and
// gate_queue 176 (the highest, taken last by every grouped lock). A gate is named
// after the last row that names it. Rows 12, 13, 25, 26 and 28 have no gate.
#pragma once

#include "exec/rws.h"
#include "memory/array.h"
#include "qmx_types.h"

constexpr WORD PGM_MEM_ROWS = 79;

// One row of the map (constant).
struct ARRAY_DEF {
  MEMHDL* hdlptr;            // the row's atp_ global
  WORD* count;               // the row's pct_ global
  DWORD* size;               // the row's psz_ global
  WORD count_init;           // initial element count
  DWORD size_init;           // initial element size in bytes
  WORD count_increment;      // count step of a growth
  DWORD size_increment;      // size step of a growth
  ARRAY_RESIZE_FN resize;    // per-element growth callback; no row has one
  ARRAY_INIT_FN initialize;  // after-growth hook, or none
  GATE* task_gate;           // the gate guarding the array, or none (never locked)
  BYTE lock_level;           // the gate's lock level
  BYTE fill;                 // byte written over the first memory block
};

// Row numbers, in map order.
enum PGM_MEM_ROW : WORD {
  PMR_ROUTER = 0,
  PMR_VROUTER_INFO,
  PMR_ROUTER_OUTPUT,
  PMR_ROUTER_INPUT,
  PMR_INAME_HASHTABLE,
  PMR_INAME_HASHNODE,
  PMR_ONAME_HASHTABLE,
  PMR_ONAME_HASHNODE,
  PMR_ROUTER_HASHTABLE,
  PMR_ROUTER_HASHNODE,
  PMR_RADDR_HASHTABLE,
  PMR_RADDR_HASHNODE,
  PMR_SDC_HASHTABLE,
  PMR_SDC_HASHNODE,
  PMR_STATDEV,
  PMR_SNAME_HASHTABLE,
  PMR_SNAME_HASHNODE,
  PMR_SADDR_HASHTABLE,
  PMR_SADDR_HASHNODE,
  PMR_SIGNAL_HASHTABLE,
  PMR_SIGNAL_HASHNODE,
  PMR_SIGNAL,
  PMR_QUEUE,
  PMR_REFERENCE,
  PMR_ONAIR_ARRAY,
  PMR_PROGRAM_STACK,
  PMR_PRESET_STACK,
  PMR_ONAIR_LOOKUP,
  PMR_ONAIR_SIGNALS,
  PMR_QSORT_ARRAY,
  PMR_EXP,
  PMR_VAR,
  PMR_VAS_HASHTABLE,
  PMR_VAS_HASHNODE,
  PMR_VAA_HASHTABLE,
  PMR_VAA_HASHNODE,
  PMR_VAP_HASHTABLE,
  PMR_VAP_HASHNODE,
  PMR_QMXM_HASHTABLE,
  PMR_QMXM_HASHNODE,
  PMR_CFG_HASHTABLE,
  PMR_CFG_HASHNODE,
  PMR_TCPIP_BUFFER,
  PMR_CLOCK,
  PMR_CLOCK_HASHTABLE,
  PMR_CLOCK_HASHNODE,
  PMR_QUEUEDW,
  PMR_QSORTDW_ARRAY,
  PMR_QUEUEMSG,
  PMR_LAYOUT_HASHTABLE,
  PMR_LAYOUT_HASHNODE,
  PMR_ALM_CHNL,
  PMR_ALM_CHNL_HASHTABLE,
  PMR_ALM_CHNL_HASHNODE,
  PMR_ALM_PORT,
  PMR_ALM_PORT_HASHTABLE,
  PMR_ALM_PORT_HASHNODE,
  PMR_QUEUECFGBUF,
  PMR_QUEUEPRMBUF,
  PMR_QUEUEEVENT,
  PMR_QUEUETALLY,
  PMR_QUEUEDD,
  PMR_QSORTDD_ARRAY,
  PMR_LOCAL_INAME_0,
  PMR_LOCAL_INAME_7 = PMR_LOCAL_INAME_0 + 7,
  PMR_LOCAL_ONAME_0,
  PMR_LOCAL_ONAME_7 = PMR_LOCAL_ONAME_0 + 7,
};
static_assert(PMR_LOCAL_ONAME_7 + 1 == PGM_MEM_ROWS);

// The stems of the rows, in row order (used to declare and define the globals).
#define PGM_MEM_STEMS(X)                                                                                               \
  X(router)                                                                                                            \
  X(vrouter_info) X(router_output) X(router_input) X(iname_hashtable) X(iname_hashnode) X(oname_hashtable)             \
      X(oname_hashnode) X(router_hashtable) X(router_hashnode) X(raddr_hashtable) X(raddr_hashnode) X(sdc_hashtable)   \
          X(sdc_hashnode) X(statdev) X(sname_hashtable) X(sname_hashnode) X(saddr_hashtable) X(saddr_hashnode)         \
              X(signal_hashtable) X(signal_hashnode) X(signal) X(queue) X(reference) X(onair_array) X(program_stack)   \
                  X(preset_stack) X(onair_lookup) X(onair_signals) X(qsort_array) X(exp) X(var) X(vas_hashtable)       \
                      X(vas_hashnode) X(vaa_hashtable) X(vaa_hashnode) X(vap_hashtable) X(vap_hashnode)                \
                          X(qmxm_hashtable) X(qmxm_hashnode) X(cfg_hashtable) X(cfg_hashnode) X(tcpip_buffer) X(clock) \
                              X(clock_hashtable) X(clock_hashnode) X(queueDW) X(qsortDW_array) X(queueMSG)             \
                                  X(layout_hashtable) X(layout_hashnode) X(alm_chnl) X(alm_chnl_hashtable)             \
                                      X(alm_chnl_hashnode) X(alm_port) X(alm_port_hashtable) X(alm_port_hashnode)      \
                                          X(queueCFGBUF) X(queuePRMBUF) X(queueEvent) X(queueTally) X(queueDD)         \
                                              X(qsortDD_array) X(local_iname_0) X(local_iname_1) X(local_iname_2)      \
                                                  X(local_iname_3) X(local_iname_4) X(local_iname_5) X(local_iname_6)  \
                                                      X(local_iname_7) X(local_oname_0) X(local_oname_1)               \
                                                          X(local_oname_2) X(local_oname_3) X(local_oname_4)           \
                                                              X(local_oname_5) X(local_oname_6) X(local_oname_7)

#define PGM_MEM_DECLARE_ROW(stem) \
  extern MEMHDL atp_##stem;       \
  extern WORD pct_##stem;         \
  extern DWORD psz_##stem;
PGM_MEM_STEMS(PGM_MEM_DECLARE_ROW)
#undef PGM_MEM_DECLARE_ROW

// The gates of the map.
extern GATE gate_status_device;
extern GATE gate_exp;
extern GATE gate_alm;
extern GATE gate_router;
extern GATE gate_reference;
extern GATE gate_var;
extern GATE gate_tcpip_buffer;
extern GATE gate_hashtable;
extern GATE gate_queue;

// The map, its row names (the usage dump prints them, gates are named after them)
// and the array type -> row table (0 for arrays made outside the map). The rows and
// names are const data of the program (app/memory_map.cpp, library qmx_memory_map):
// every program and test that links the core links them too.
extern const ARRAY_DEF array_def[PGM_MEM_ROWS];
extern const char* const pgm_mem_names[PGM_MEM_ROWS];
extern WORD array_type_lookup[ARRAY_TYPE_COUNT];

// Creates the 79 arrays in row order on a freshly initialised element-array module
// (so the array type of row N is N), sets up the gates and fills array_type_lookup.
// FALSE as soon as one array cannot be created. Called once by start-up.
BOOL pgm_memory_init();
// After-growth hook of the local-name rows: zero-fills the added elements. A change
// of element size is a FATAL report (the clearing still follows).
void pgm_mem_clear(void* memory, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);
// The configured count of the row of array_type; the second argument is ignored.
WORD pgm_mem_check(WORD array_type, WORD current_num_elements);
// The map row whose array array_type is, or 0xFFFF for an array made outside the map.
WORD pgm_mem_row(WORD array_type);
// Forgets which arrays belong to the map (the element-array module calls it when it
// drops every array).
void pgm_mem_forget();
