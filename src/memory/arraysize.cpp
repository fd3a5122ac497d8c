// Array sizing: growth groups of the program memory map and their rules.
#include "memory/arraysize.h"

#include <algorithm>
#include <initializer_list>

#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

WORD name_tally_area_count = 4;

namespace {

constexpr int ARRAYSIZE_DEBUG_FLAG_MEMORY_ERROR_DUMP = 50;  // "2 - memory error dump"
constexpr DWORD VALUE_MOST = 65535;

enum class Group {
  SIGNAL,
  ROUTER,
  ROUTER_OUTPUT,
  ROUTER_INPUT,
  STATUS_DEVICE,
  VARIABLE,
  CFG_NAMES,
  LAYOUT_NAMES,
  CLOCK,
  ALARM_CHANNEL,
  ALARM_PORT,
  SINGLE,       // grows alone: name-node pools, vas nodes, queue pools, plain arrays
  TALLY_NAMES,  // grows alone while its tally area exists
  FIXED,        // never grows
};

Group group_of(WORD row) {
  switch (row) {
    case PMR_SIGNAL:
    case PMR_ONAIR_LOOKUP:
    case PMR_SIGNAL_HASHTABLE:
    case PMR_SIGNAL_HASHNODE:
    case PMR_ONAIR_SIGNALS:
    case PMR_PROGRAM_STACK:
    case PMR_PRESET_STACK:
      return Group::SIGNAL;
    case PMR_ROUTER:
    case PMR_ROUTER_HASHTABLE:
    case PMR_ROUTER_HASHNODE:
    case PMR_RADDR_HASHTABLE:
    case PMR_RADDR_HASHNODE:
    case PMR_INAME_HASHTABLE:
    case PMR_ONAME_HASHTABLE:
      return Group::ROUTER;
    case PMR_ROUTER_OUTPUT:
      return Group::ROUTER_OUTPUT;
    case PMR_ROUTER_INPUT:
    case PMR_ONAIR_ARRAY:
      return Group::ROUTER_INPUT;
    case PMR_STATDEV:
    case PMR_SNAME_HASHTABLE:
    case PMR_SNAME_HASHNODE:
    case PMR_SADDR_HASHTABLE:
    case PMR_SADDR_HASHNODE:
    case PMR_VAS_HASHTABLE:
      return Group::STATUS_DEVICE;
    case PMR_VAR:
    case PMR_VAA_HASHTABLE:
    case PMR_VAA_HASHNODE:
    case PMR_VAP_HASHTABLE:
    case PMR_VAP_HASHNODE:
      return Group::VARIABLE;
    case PMR_CFG_HASHTABLE:
    case PMR_CFG_HASHNODE:
      return Group::CFG_NAMES;
    case PMR_LAYOUT_HASHTABLE:
    case PMR_LAYOUT_HASHNODE:
      return Group::LAYOUT_NAMES;
    case PMR_CLOCK:
    case PMR_CLOCK_HASHTABLE:
    case PMR_CLOCK_HASHNODE:
      return Group::CLOCK;
    case PMR_ALM_CHNL:
    case PMR_ALM_CHNL_HASHTABLE:
    case PMR_ALM_CHNL_HASHNODE:
      return Group::ALARM_CHANNEL;
    case PMR_ALM_PORT:
    case PMR_ALM_PORT_HASHTABLE:
    case PMR_ALM_PORT_HASHNODE:
      return Group::ALARM_PORT;
    case PMR_INAME_HASHNODE:
    case PMR_ONAME_HASHNODE:
    case PMR_VAS_HASHNODE:
    case PMR_QUEUE:
    case PMR_QUEUEDW:
    case PMR_QUEUEDD:
    case PMR_QUEUEMSG:
    case PMR_QUEUEEVENT:
    case PMR_QUEUETALLY:
    case PMR_TCPIP_BUFFER:
    case PMR_VROUTER_INFO:
    case PMR_QUEUECFGBUF:
    case PMR_QUEUEPRMBUF:
    case PMR_REFERENCE:
    case PMR_EXP:
      return Group::SINGLE;
    case PMR_SDC_HASHTABLE:
    case PMR_SDC_HASHNODE:
    case PMR_QMXM_HASHTABLE:
    case PMR_QMXM_HASHNODE:
    case PMR_QSORT_ARRAY:
    case PMR_QSORTDW_ARRAY:
    case PMR_QSORTDD_ARRAY:
      return Group::FIXED;
    default:
      return row >= PMR_LOCAL_INAME_0 && row <= PMR_LOCAL_ONAME_7 ? Group::TALLY_NAMES : Group::FIXED;
  }
}

// One growth: the requester and the configured values from before it, so that an
// array whose reallocation fails gets its old values back.
struct Growth {
  WORD array_type;
  const char* file;
  int line;
  WORD saved_count[PGM_MEM_ROWS];
  DWORD saved_size[PGM_MEM_ROWS];
  bool changed;
};

WORD type_of(WORD row) { return *array_def[row].hdlptr; }
DWORD count_of(WORD row) { return *array_def[row].count; }

// The row's own steps; the count is kept modulo 2^16 (its overflow was reported).
void own_step(WORD row) {
  const ARRAY_DEF& d = array_def[row];
  *d.count = static_cast<WORD>(*d.count + d.count_increment);
  *d.size += d.size_increment;
}

void report_overrun(const Growth& g, WORD row) {
  dbg_printf("\narray_type %d overrun %s-%d ", type_of(row), extract_filename(g.file), g.line);
}

void guarded_count(const Growth& g, WORD row, DWORD value) {
  if (value > VALUE_MOST) {
    report_overrun(g, row);
    LOG_ERROR(RPT_FATAL, "Array overrun");
    return;
  }
  *array_def[row].count = static_cast<WORD>(value);
}

void guarded_size(const Growth& g, WORD row, DWORD value) {
  if (value > VALUE_MOST) {
    report_overrun(g, row);
    LOG_ERROR(RPT_SOFTWARE, "");
    return;
  }
  *array_def[row].size = value;
}

// Reallocates the row's array to its configured values. When the array did not
// reach them (the memory could not be had), its configured values go back to what
// they were before this growth, so the map never claims room the array lacks.
bool reallocate(Growth& g, WORD row, const char* file, int line) {
  const ARRAY_DEF& d = array_def[row];
  WORD t = *d.hdlptr;
  BOOL changed = _array_realloc(t, *d.count, *d.size, d.resize, d.initialize, file, line);
  if (array_allocated(t) < *d.count || array_info[t].element_size < *d.size) {
    *d.count = g.saved_count[row];
    *d.size = g.saved_size[row];
  }
  return changed != FALSE;
}

void reallocate_rows(Growth& g, std::initializer_list<WORD> rows) {
  for (WORD row : rows) g.changed = reallocate(g, row, g.file, g.line) || g.changed;
}

void grow_group(Growth& g, WORD row) {
  switch (group_of(row)) {
    case Group::SIGNAL: {
      own_step(PMR_SIGNAL);
      const DWORD signals = count_of(PMR_SIGNAL);
      guarded_size(g, PMR_SIGNAL_HASHTABLE, 4 * signals);
      guarded_count(g, PMR_SIGNAL_HASHNODE, signals);
      guarded_count(g, PMR_ONAIR_LOOKUP, signals);
      reallocate_rows(g, {PMR_SIGNAL, PMR_ONAIR_LOOKUP, PMR_SIGNAL_HASHNODE, PMR_SIGNAL_HASHTABLE});
      break;
    }
    case Group::ROUTER: {
      own_step(PMR_ROUTER);
      const DWORD routers = count_of(PMR_ROUTER);
      guarded_size(g, PMR_ROUTER_HASHTABLE, 4 * routers);
      guarded_count(g, PMR_ROUTER_HASHNODE, routers);
      guarded_size(g, PMR_RADDR_HASHTABLE, 4 * routers);
      guarded_count(g, PMR_RADDR_HASHNODE, routers);
      guarded_count(g, PMR_ONAIR_ARRAY, 160 * routers);
      guarded_count(g, PMR_INAME_HASHTABLE, 4 * routers);
      guarded_count(g, PMR_ONAME_HASHTABLE, 4 * routers);
      reallocate_rows(g, {PMR_ROUTER, PMR_ROUTER_HASHNODE, PMR_ROUTER_HASHTABLE, PMR_RADDR_HASHNODE,
                          PMR_RADDR_HASHTABLE, PMR_INAME_HASHTABLE, PMR_ONAME_HASHTABLE});
      break;
    }
    case Group::ROUTER_OUTPUT: {
      own_step(PMR_ROUTER_OUTPUT);
      const DWORD outputs = count_of(PMR_ROUTER_OUTPUT);
      guarded_count(g, PMR_ONAME_HASHNODE, std::max(4 * outputs, count_of(PMR_ONAME_HASHNODE)));
      reallocate_rows(g, {PMR_ROUTER_OUTPUT, PMR_ONAME_HASHNODE});
      break;
    }
    case Group::ROUTER_INPUT: {
      own_step(PMR_ROUTER_INPUT);
      const DWORD inputs = count_of(PMR_ROUTER_INPUT);
      guarded_count(g, PMR_INAME_HASHNODE, std::max(4 * inputs, count_of(PMR_INAME_HASHNODE)));
      guarded_count(g, PMR_ONAIR_ARRAY, 4 * inputs);
      reallocate_rows(g, {PMR_ROUTER_INPUT, PMR_INAME_HASHNODE, PMR_ONAIR_ARRAY});
      break;
    }
    case Group::STATUS_DEVICE: {
      own_step(PMR_STATDEV);
      const DWORD devices = count_of(PMR_STATDEV);
      guarded_size(g, PMR_SNAME_HASHTABLE, 4 * devices);
      guarded_count(g, PMR_SNAME_HASHNODE, devices);
      guarded_size(g, PMR_SADDR_HASHTABLE, 4 * devices);
      guarded_count(g, PMR_SADDR_HASHNODE, devices);
      guarded_size(g, PMR_VAS_HASHTABLE, 32);
      guarded_count(g, PMR_VAS_HASHTABLE, devices);
      reallocate_rows(g, {PMR_STATDEV, PMR_SNAME_HASHNODE, PMR_SNAME_HASHTABLE, PMR_SADDR_HASHNODE, PMR_SADDR_HASHTABLE,
                          PMR_VAS_HASHNODE, PMR_VAS_HASHTABLE});
      break;
    }
    case Group::VARIABLE:
      for (WORD r : {PMR_VAR, PMR_VAP_HASHTABLE, PMR_VAP_HASHNODE, PMR_VAA_HASHTABLE, PMR_VAA_HASHNODE}) own_step(r);
      reallocate_rows(g, {PMR_VAR, PMR_VAA_HASHNODE, PMR_VAA_HASHTABLE, PMR_VAP_HASHNODE, PMR_VAP_HASHTABLE});
      break;
    case Group::CFG_NAMES:
      own_step(PMR_CFG_HASHTABLE);
      own_step(PMR_CFG_HASHNODE);
      reallocate_rows(g, {PMR_CFG_HASHNODE, PMR_CFG_HASHTABLE});
      break;
    case Group::LAYOUT_NAMES:
      own_step(PMR_LAYOUT_HASHTABLE);
      own_step(PMR_LAYOUT_HASHNODE);
      reallocate_rows(g, {PMR_LAYOUT_HASHNODE, PMR_LAYOUT_HASHTABLE});
      break;
    case Group::CLOCK:
      for (WORD r : {PMR_CLOCK, PMR_CLOCK_HASHTABLE, PMR_CLOCK_HASHNODE}) own_step(r);
      reallocate_rows(g, {PMR_CLOCK, PMR_CLOCK_HASHNODE, PMR_CLOCK_HASHTABLE});
      break;
    case Group::ALARM_CHANNEL:
      for (WORD r : {PMR_ALM_CHNL, PMR_ALM_CHNL_HASHTABLE, PMR_ALM_CHNL_HASHNODE}) own_step(r);
      reallocate_rows(g, {PMR_ALM_CHNL, PMR_ALM_CHNL_HASHNODE, PMR_ALM_CHNL_HASHTABLE});
      break;
    case Group::ALARM_PORT:
      for (WORD r : {PMR_ALM_PORT, PMR_ALM_PORT_HASHTABLE, PMR_ALM_PORT_HASHNODE}) own_step(r);
      reallocate_rows(g, {PMR_ALM_PORT, PMR_ALM_PORT_HASHNODE, PMR_ALM_PORT_HASHTABLE});
      break;
    case Group::SINGLE:
      own_step(row);
      reallocate_rows(g, {row});
      break;
    case Group::TALLY_NAMES: {
      own_step(row);
      const WORD area = row >= PMR_LOCAL_ONAME_0 ? static_cast<WORD>(row - PMR_LOCAL_ONAME_0)
                                                 : static_cast<WORD>(row - PMR_LOCAL_INAME_0);
      if (area < name_tally_area_count) {
        array_rlocal_realloc(type_of(row));
        // Not counted for the growth trace line.
        reallocate(g, row, __FILE__, __LINE__);
      }
      break;
    }
    case Group::FIXED:
      break;
  }
}

}  // namespace

void pgm_mem_calc(WORD array_type, WORD current_count, DWORD current_size, char* filename, int line) {
  const WORD row = pgm_mem_row(array_type);
  if (row == WORD_NONE) return;
  const ARRAY_DEF& d = array_def[row];
  const DWORD configured = static_cast<DWORD>(*d.count) * *d.size;
  if (configured > static_cast<DWORD>(current_count) * current_size) return;

  dump_realloc(array_type, row);
  if (static_cast<DWORD>(*d.count) + d.count_increment > VALUE_MOST) {
    dbfile_printf("\nFATAL: array size overflow (1) on type %d,%s record %d size %d,%d ", array_type,
                  pgm_mem_names[row], row, current_count, static_cast<int>(current_size));
    log_error(RPT_FATAL, "", filename, line);
  }
  if (static_cast<int32_t>(*d.size + d.size_increment) < 0) {
    dbfile_printf("\nFATAL: array size overflow (2) on type %d,%s record %d size %d,%d ", array_type,
                  pgm_mem_names[row], row, current_count, static_cast<int>(current_size));
    log_error(RPT_FATAL, "", filename, line);
  }

  Growth g{};
  g.array_type = array_type;
  g.file = filename;
  g.line = line;
  for (WORD r = 0; r < PGM_MEM_ROWS; ++r) {
    g.saved_count[r] = *array_def[r].count;
    g.saved_size[r] = *array_def[r].size;
  }
  grow_group(g, row);

  if (g.changed && debug_flag[ARRAYSIZE_DEBUG_FLAG_MEMORY_ERROR_DUMP]) {
    dbg_printf("\nPgmMemAlloc: type=%d cnt=%d sz=%d %s-%d ", array_type, current_count, static_cast<int>(current_size),
               extract_filename(filename), line);
  }
}

void dump_realloc(WORD, WORD) {}

void array_rlocal_realloc(int) {}
