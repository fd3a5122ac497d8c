// Grouped array locking and the memory usage dumps.
#include "memory/arraylock.h"

#include <mutex>
#include <span>

#include "exec/etslink.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"

namespace {

// One line of the lock table: requests on any member row lock the rows of `locks`
// in the order given (an empty list locks the requested array itself).
struct LockRule {
  std::span<const WORD> members;
  std::span<const WORD> locks;
};

constexpr WORD kSignalMembers[] = {PMR_SIGNAL,        PMR_ONAIR_LOOKUP,  PMR_SIGNAL_HASHTABLE, PMR_SIGNAL_HASHNODE,
                                   PMR_ONAIR_SIGNALS, PMR_PROGRAM_STACK, PMR_PRESET_STACK};
constexpr WORD kSignalLocks[] = {PMR_SIGNAL, PMR_ONAIR_LOOKUP, PMR_SIGNAL_HASHNODE, PMR_SIGNAL_HASHTABLE};
constexpr WORD kRouterMembers[] = {PMR_ROUTER,         PMR_ROUTER_HASHTABLE, PMR_ROUTER_HASHNODE, PMR_RADDR_HASHTABLE,
                                   PMR_RADDR_HASHNODE, PMR_INAME_HASHTABLE,  PMR_ONAME_HASHTABLE};
constexpr WORD kRouterLocks[] = {PMR_ROUTER,          PMR_ROUTER_HASHNODE, PMR_ROUTER_HASHTABLE, PMR_RADDR_HASHNODE,
                                 PMR_RADDR_HASHTABLE, PMR_INAME_HASHTABLE, PMR_ONAME_HASHTABLE};
constexpr WORD kInputMembers[] = {PMR_ROUTER_INPUT, PMR_ONAIR_ARRAY};
constexpr WORD kInputLocks[] = {PMR_ROUTER_INPUT, PMR_ONAIR_ARRAY, PMR_INAME_HASHNODE};
constexpr WORD kOutputMembers[] = {PMR_ROUTER_OUTPUT};
constexpr WORD kOutputLocks[] = {PMR_ROUTER_OUTPUT, PMR_ONAME_HASHNODE};
constexpr WORD kLocalOnames[] = {PMR_LOCAL_ONAME_0,     PMR_LOCAL_ONAME_0 + 1, PMR_LOCAL_ONAME_0 + 2,
                                 PMR_LOCAL_ONAME_0 + 3, PMR_LOCAL_ONAME_0 + 4, PMR_LOCAL_ONAME_0 + 5,
                                 PMR_LOCAL_ONAME_0 + 6, PMR_LOCAL_ONAME_7};
constexpr WORD kLocalInames[] = {PMR_LOCAL_INAME_0,     PMR_LOCAL_INAME_0 + 1, PMR_LOCAL_INAME_0 + 2,
                                 PMR_LOCAL_INAME_0 + 3, PMR_LOCAL_INAME_0 + 4, PMR_LOCAL_INAME_0 + 5,
                                 PMR_LOCAL_INAME_0 + 6, PMR_LOCAL_INAME_7};
constexpr WORD kInameNodes[] = {PMR_INAME_HASHNODE};
constexpr WORD kOnameNodes[] = {PMR_ONAME_HASHNODE};
constexpr WORD kStatdevMembers[] = {PMR_STATDEV,         PMR_SNAME_HASHTABLE, PMR_SNAME_HASHNODE,
                                    PMR_SADDR_HASHTABLE, PMR_SADDR_HASHNODE,  PMR_VAS_HASHTABLE};
constexpr WORD kStatdevLocks[] = {PMR_STATDEV,         PMR_SNAME_HASHNODE, PMR_SNAME_HASHTABLE, PMR_SADDR_HASHNODE,
                                  PMR_SADDR_HASHTABLE, PMR_VAS_HASHNODE,   PMR_VAS_HASHTABLE};
constexpr WORD kVasNodes[] = {PMR_VAS_HASHNODE};
constexpr WORD kQueueMembers[] = {PMR_QUEUE};
constexpr WORD kQueueLocks[] = {PMR_QUEUE, PMR_QSORT_ARRAY};
constexpr WORD kQueueDWMembers[] = {PMR_QUEUEDW};
constexpr WORD kQueueDWLocks[] = {PMR_QUEUEDW, PMR_QSORTDW_ARRAY};
constexpr WORD kQueueDDMembers[] = {PMR_QUEUEDD};
constexpr WORD kQueueDDLocks[] = {PMR_QUEUEDD, PMR_QSORTDD_ARRAY};
constexpr WORD kQueueMsg[] = {PMR_QUEUEMSG};
constexpr WORD kVariableMembers[] = {PMR_VAR, PMR_VAA_HASHTABLE, PMR_VAA_HASHNODE, PMR_VAP_HASHTABLE, PMR_VAP_HASHNODE};
constexpr WORD kVariableLocks[] = {PMR_VAR, PMR_VAA_HASHNODE, PMR_VAA_HASHTABLE, PMR_VAP_HASHNODE, PMR_VAP_HASHTABLE};
constexpr WORD kCfgMembers[] = {PMR_CFG_HASHTABLE, PMR_CFG_HASHNODE};
constexpr WORD kCfgLocks[] = {PMR_CFG_HASHNODE, PMR_CFG_HASHTABLE};
constexpr WORD kLayoutMembers[] = {PMR_LAYOUT_HASHTABLE, PMR_LAYOUT_HASHNODE};
constexpr WORD kLayoutLocks[] = {PMR_LAYOUT_HASHNODE, PMR_LAYOUT_HASHTABLE};
constexpr WORD kClockMembers[] = {PMR_CLOCK, PMR_CLOCK_HASHTABLE, PMR_CLOCK_HASHNODE};
constexpr WORD kClockLocks[] = {PMR_CLOCK, PMR_CLOCK_HASHNODE, PMR_CLOCK_HASHTABLE};
constexpr WORD kAlmChnlMembers[] = {PMR_ALM_CHNL, PMR_ALM_CHNL_HASHTABLE, PMR_ALM_CHNL_HASHNODE};
constexpr WORD kAlmChnlLocks[] = {PMR_ALM_CHNL, PMR_ALM_CHNL_HASHNODE, PMR_ALM_CHNL_HASHTABLE};
constexpr WORD kAlmPortMembers[] = {PMR_ALM_PORT, PMR_ALM_PORT_HASHTABLE, PMR_ALM_PORT_HASHNODE};
constexpr WORD kAlmPortLocks[] = {PMR_ALM_PORT, PMR_ALM_PORT_HASHNODE, PMR_ALM_PORT_HASHTABLE};
constexpr WORD kPlainMembers[] = {PMR_TCPIP_BUFFER, PMR_VROUTER_INFO, PMR_REFERENCE,
                                  PMR_QUEUECFGBUF,  PMR_QUEUEPRMBUF,  PMR_EXP};

// Within every list the gates' levels never decrease, and the queue gate (the
// highest level of the map) follows them all.
constexpr LockRule kLockTable[] = {
    {kSignalMembers, kSignalLocks},   {kRouterMembers, kRouterLocks},   {kInputMembers, kInputLocks},
    {kOutputMembers, kOutputLocks},   {kLocalOnames, kLocalOnames},     {kLocalInames, kLocalInames},
    {kInameNodes, kInameNodes},       {kOnameNodes, kOnameNodes},       {kStatdevMembers, kStatdevLocks},
    {kVasNodes, kVasNodes},           {kQueueMembers, kQueueLocks},     {kQueueDWMembers, kQueueDWLocks},
    {kQueueDDMembers, kQueueDDLocks}, {kQueueMsg, kQueueMsg},           {kVariableMembers, kVariableLocks},
    {kCfgMembers, kCfgLocks},         {kLayoutMembers, kLayoutLocks},   {kClockMembers, kClockLocks},
    {kAlmChnlMembers, kAlmChnlLocks}, {kAlmPortMembers, kAlmPortLocks}, {kPlainMembers, {}},
};

// The rule whose members hold the array's row, or none.
const LockRule* rule_for(WORD array_type) {
  const WORD row = pgm_mem_row(array_type);
  if (row == WORD_NONE) return nullptr;
  for (const LockRule& rule : kLockTable) {
    for (WORD member : rule.members) {
      if (member == row) return &rule;
    }
  }
  return nullptr;
}

// The queue pools' gate is reached through the "queue" array once the map exists.
bool queue_array_ready() { return pgm_mem_row(atp_queue) == PMR_QUEUE; }

// Page cursor of the usage dump, kept between calls.
struct UsageCursor {
  WORD next_row = 0;
  WORD lines = 0;
  DWORD total = 0;
};
UsageCursor usage;

constexpr WORD USAGE_LINES_PER_PAGE = 20;

// The platform fills the installed and the available memory; the initial figure is
// the available memory at the first reading and the largest block is the available
// memory (a process's address space has no smaller limit worth showing).
ETSMEMORYSTATS memory_figures() {
  static std::once_flag first;
  static DWORD initial_available = 0;
  ETSMEMORYSTATS stats{};
  EtsGetMemoryStats_ex(&stats);
  std::call_once(first, [&] { initial_available = stats.dwAvailable; });
  stats.dwInitAvailable = initial_available;
  stats.dwContiguous = stats.dwAvailable;
  return stats;
}

}  // namespace

void pgm_mem_lock(WORD array_type) {
  if (const LockRule* rule = rule_for(array_type)) {
    if (rule->locks.empty()) {
      _array_lockw(array_type, __FILE__, __LINE__);
    } else {
      for (WORD row : rule->locks) _array_lockw(*array_def[row].hdlptr, __FILE__, __LINE__);
    }
  }
  if (queue_array_ready()) _array_lockw(atp_queue, __FILE__, __LINE__);
}

void pgm_mem_unlock(WORD array_type) {
  if (queue_array_ready()) _array_unlockw(atp_queue, __FILE__, __LINE__);
  if (const LockRule* rule = rule_for(array_type)) {
    if (rule->locks.empty()) {
      _array_unlockw(array_type, __FILE__, __LINE__);
    } else {
      for (auto it = rule->locks.rbegin(); it != rule->locks.rend(); ++it) {
        _array_unlockw(*array_def[*it].hdlptr, __FILE__, __LINE__);
      }
    }
  }
}

BOOL dump_pgm_memory_usage(BOOL start) {
  if (start) {
    usage.next_row = 0;
    usage.total = 0;
  }
  usage.lines = 0;
  const BOOL timestamp = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  dbg_printf("\n\nMemory usage");
  while (usage.next_row < PGM_MEM_ROWS && usage.lines < USAGE_LINES_PER_PAGE) {
    const WORD row = usage.next_row++;
    const WORD t = *array_def[row].hdlptr;
    if (t >= ARRAY_TYPE_COUNT) continue;
    const ARRAY& a = array_info[t];
    const int n = a.num_element;
    const int used = n - a.last_used;
    const DWORD z = a.element_size;
    const int lc = a.lock_count.load();
    const long bytes_used = static_cast<long>(used) * static_cast<long>(z);
    if (n == 0) {
      dbg_printf("\n%02d: %-17s fixed block size %d sz:%04d lc:%d tot:%ld", t, pgm_mem_names[row],
                 static_cast<int>(*array_def[row].size), static_cast<int>(z), lc, bytes_used);
    } else if ((debug_output_verbosity & 0x1) != 0 || used > 0) {
      dbg_printf("\n%02d: %-17s %04d of %04d used (%03d%%) sz:%04d lc:%d tot:%ld", t, pgm_mem_names[row], used, n,
                 used * 100 / n, static_cast<int>(z), lc, bytes_used);
      ++usage.lines;
    }
    usage.total += static_cast<DWORD>(n) * z;
  }
  if (usage.next_row >= PGM_MEM_ROWS) {
    dbg_printf("\ntotal dynamic memory %ld bytes", static_cast<long>(usage.total));
    dump_memory_size(FALSE);
    dbg_printf_timestamp = timestamp;
    return FALSE;
  }
  dbg_printf_timestamp = timestamp;
  return TRUE;
}

void dump_memory_size(BOOL use_dbi_printf) {
  const ETSMEMORYSTATS stats = memory_figures();
  const BOOL timestamp = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  int (*print)(const char*, ...) = use_dbi_printf ? dbi_printf : std_printf;
  if (use_dbi_printf) dbi_printf("\nMemory found on startup");
  print("\nInstalled memory:               %9ld", static_cast<long>(stats.dwTotal));
  print("\nInital memory:                  %9ld", static_cast<long>(stats.dwInitAvailable));
  print("\nAvailable virtmem:              %9ld", static_cast<long>(stats.dwAvailable));
  print("\nLargest available virtmemblock: %9ld", static_cast<long>(stats.dwContiguous));
  dbg_printf_timestamp = timestamp;
}

void dump_memory_size2() {
  const ETSMEMORYSTATS stats = memory_figures();
  std_printf("\nAvailable %ld ", static_cast<long>(stats.dwAvailable));
  std_printf("largest: %ld ", static_cast<long>(stats.dwContiguous));
}

DWORD get_memory_size() { return memory_figures().dwAvailable; }

void pgm_memory_dump(const char* str, int def_no) {
  dbg_printf("\n\n%s", str ? str : "");
  if (def_no < 0 || def_no >= PGM_MEM_ROWS) return;
  const WORD t = *array_def[def_no].hdlptr;
  if (t >= ARRAY_TYPE_COUNT) return;
  const ARRAY& a = array_info[t];
  const BYTE* memory = static_cast<const BYTE*>(a.memory);
  if (!memory) return;
  if (a.element_size == 1) {
    for (DWORD i = 0; i < a.num_element; ++i) {
      if (i % 16 == 0) dbg_printf("\n");
      dbg_printf("%02x ", memory[i]);
    }
    return;
  }
  for (WORD e = 0; e < a.num_element; ++e) {
    if (!a.status || a.status[e] != 0) continue;
    dbg_printf("\n\n");
    const BYTE* element = memory + static_cast<size_t>(e) * a.element_size;
    for (DWORD i = 0; i < a.element_size; ++i) {
      if (a.element_size > 16 && i > 0 && i % 16 == 0) dbg_printf("\n");
      dbg_printf("%02x ", element[i]);
    }
  }
}
