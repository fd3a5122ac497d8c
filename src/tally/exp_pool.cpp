// The evaluator's shared state: start-up, the work-area and auto-variable pools, the
// keywords' variable access and the debug stores.
#include <algorithm>
#include <cstring>
#include <string>

#include "exec/exec.h"
#include "exec/thread.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "platform/report.h"
#include "tally/codetree.h"
#include "tally/exp_debug.h"
#include "tally/exp_internal.h"
#include "tally/tally_hooks.h"
#include "tally/variable.h"

// ---- Pools ----

namespace {
CRITICAL_SECTION cs_exp_wksp;
CRITICAL_SECTION cs_exp_avh;
CRITICAL_SECTION cs_exp_debug;

// RAII over a critical section of the handle layer.
class Section {
 public:
  explicit Section(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Section() { LeaveCriticalSection(cs_); }
  Section(const Section&) = delete;
  Section& operator=(const Section&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};
}  // namespace

EXP exp_workspace[EXP_WKSP_COUNT];
DWORD expwksptop = 0;
static DWORD expwkspfreelist[EXP_WKSP_COUNT];

HASH_HDL exp_avh_list[EXP_AVH_COUNT];
DWORD expavhnulltop = 0;
DWORD expavhreadytop = 0;
static DWORD expavhnullfreelist[EXP_AVH_COUNT];
static DWORD expavhreadyfreelist[EXP_AVH_COUNT];

RW_SEMAPHORE expcode_rws;

void exp_wksp_init() {
  // Slot 0 on top, so that slots are taken in rising order.
  for (DWORD i = 0; i < EXP_WKSP_COUNT; ++i) expwkspfreelist[i] = EXP_WKSP_COUNT - 1 - i;
  expwksptop = EXP_WKSP_COUNT;
}

namespace {
// Work areas a thread gave back during its current front-end call, reused by the
// same call without the pool's lock and returned to the pool, in one take of
// cs_exp_wksp, when the outermost call ends. The cache is the top of the thread's
// view of the free stack: taken last-given-first, and handed back bottom first, so the
// pool ends in the order direct gives would have left it. Outside a call (depth 0)
// every take and give goes to the pool at once: at rest the pool holds every free
// work area.
struct WkspCallCache {
  static constexpr DWORD kSlots = 16;
  DWORD slots[kSlots];
  DWORD count = 0;
  DWORD depth = 0;
};
thread_local WkspCallCache wksp_cache;

// Hands the cache back to the pool (bottom first). Call under cs_exp_wksp.
void wksp_cache_flush(WkspCallCache& c) {
  for (DWORD i = 0; i < c.count && expwksptop < EXP_WKSP_COUNT; ++i) expwkspfreelist[expwksptop++] = c.slots[i];
  c.count = 0;
}
}  // namespace

void exp_wksp_call_begin() { ++wksp_cache.depth; }

void exp_wksp_call_end() {
  WkspCallCache& c = wksp_cache;
  if (c.depth > 0) --c.depth;
  if (c.depth > 0 || c.count == 0) return;
  Section s(&cs_exp_wksp);
  wksp_cache_flush(c);
}

EXP* exp_wksp_alloc() {
  WkspCallCache& c = wksp_cache;
  if (c.depth > 0 && c.count > 0) return &exp_workspace[c.slots[--c.count]];
  {
    Section s(&cs_exp_wksp);
    if (expwksptop > 0) return &exp_workspace[expwkspfreelist[--expwksptop]];
  }
  LOG_ERROR(RPT_FATAL, "");
  return nullptr;
}

void exp_wksp_free(EXP* ptr) {
  if (ptr == nullptr) return;
  const DWORD slot = static_cast<DWORD>(ptr - exp_workspace);
  if (slot >= EXP_WKSP_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  WkspCallCache& c = wksp_cache;
  if (c.depth > 0) {
    if (c.count == WkspCallCache::kSlots) {
      Section s(&cs_exp_wksp);
      wksp_cache_flush(c);
    }
    c.slots[c.count++] = slot;
    return;
  }
  Section s(&cs_exp_wksp);
  if (expwksptop < EXP_WKSP_COUNT) expwkspfreelist[expwksptop++] = slot;
}

void exp_auto_variable_init() {
  for (DWORD i = 0; i < EXP_AVH_COUNT; ++i) {
    exp_avh_list[i] = WORD_NONE;
    expavhnullfreelist[i] = EXP_AVH_COUNT - 1 - i;
  }
  expavhnulltop = EXP_AVH_COUNT;
  expavhreadytop = 0;
}

DWORD exp_auto_variable_alloc() {
  bool failed = false;
  {
    Section s(&cs_exp_avh);
    if (expavhreadytop == 0) {
      if (expavhnulltop == 0) {
        failed = true;
      } else {
        const DWORD slot = expavhnullfreelist[--expavhnulltop];
        if (exp_avh_list[slot] != WORD_NONE) failed = true;
        else exp_avh_list[slot] = hash_vas_setup();
        expavhreadyfreelist[expavhreadytop++] = slot;
      }
    }
    if (!failed) return expavhreadyfreelist[--expavhreadytop];
  }
  LOG_ERROR(RPT_FATAL, "");
  return EXP_AVH_COUNT;
}

void exp_auto_variable_free(DWORD avh_index) {
  if (avh_index >= EXP_AVH_COUNT) return;  // the namespace of a failed allocation
  Section s(&cs_exp_avh);
  if (exp_avh_list[avh_index] == WORD_NONE) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  destroy_variables_in_namespace(exp_avh_list[avh_index], 0);
  if (expavhreadytop < EXP_AVH_COUNT) expavhreadyfreelist[expavhreadytop++] = avh_index;
}

namespace {
// The table of a namespace, WORD_NONE (after a FATAL report) when it has none.
HASH_HDL avh_table(DWORD avh_index) {
  const HASH_HDL table = avh_index < EXP_AVH_COUNT ? exp_avh_list[avh_index] : WORD_NONE;
  if (table == WORD_NONE) LOG_ERROR(RPT_FATAL, "");
  return table;
}
}  // namespace

WORD exp_auto_variable_get(DWORD avh_index, const char* pszName, char* pszDest, WORD nMaxLength, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE tootype) {
  const HASH_HDL table = avh_table(avh_index);
  if (table == WORD_NONE) {
    if (nMaxLength > 0) pszDest[0] = '\0';
    return 0;
  }
  return GetVar(table, pszName, pszDest, nMaxLength, tooindex, tootype);
}

WORD exp_auto_variable_set(DWORD avh_index, const char* pszName, const char* pszSource, SDVIDX tooindex,
                           TALLY_OBJECT_TYPE tootype) {
  const HASH_HDL table = avh_table(avh_index);
  if (table == WORD_NONE) return 0;
  return SetVar(table, pszName, pszSource, tooindex, tootype);
}

// ---- Variable access ----

namespace {
// Class of a name by its first character; *name_out skips a leading '*'.
WORD variable_class(const char* name, const char** name_out) {
  *name_out = name;
  if (name[0] == '*') {
    *name_out = name + 1;
    return 0;
  }
  return name[0] == '!' ? 1 : 2;
}
}  // namespace

namespace {
// A variable as a check keeps it: its table, class and name.
std::string variable_check_key(HASH_HDL handle, WORD cls, const char* name) {
  return std::to_string(handle) + '\1' + std::to_string(cls) + '\1' + name;
}

// The variable's text: during a check what the checked text set, else the store's.
WORD read_variable(HASH_HDL handle, WORD cls, const char* name, char* dest, WORD size, SDVIDX tooindex,
                   TALLY_OBJECT_TYPE tootype) {
  if (ExpCheck* check = exp_check) {
    const auto it = check->written.find(variable_check_key(handle, cls, name));
    if (it != check->written.end()) {
      if (size == 0) return 0;
      const size_t n = std::min<size_t>(it->second.size(), size - 1u);
      memcpy(dest, it->second.data(), n);
      dest[n] = '\0';
      return static_cast<WORD>(n);
    }
  }
  return get_variable3(handle, cls, name, dest, size, tooindex, tootype);
}

// Sets the variable: during a check into the check's own table (as long as the store
// would keep it), else into the store. `changed` (may be null): the text differs.
WORD write_variable(HASH_HDL handle, WORD cls, const char* name, const char* value, BOOL* changed, SDVIDX tooindex,
                    TALLY_OBJECT_TYPE tootype) {
  if (ExpCheck* check = exp_check) {
    const size_t n = strnlen(value, VAR_VALUE_MAX);
    check->written[variable_check_key(handle, cls, name)].assign(value, n);
    if (changed != nullptr) *changed = FALSE;
    return static_cast<WORD>(n);
  }
  return set_variable2(handle, cls, name, value, changed, tooindex, tootype);
}
}  // namespace

WORD GetVar(HASH_HDL handle, const char* pszName, char* pszDest, WORD nMaxLength, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype) {
  const char* name;
  const WORD cls = variable_class(pszName, &name);
  return read_variable(handle, cls, name, pszDest, nMaxLength, tooindex, tootype);
}

WORD SetVar(HASH_HDL handle, const char* pszName, const char* pszSource, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype) {
  const char* name;
  const WORD cls = variable_class(pszName, &name);
  BOOL changed = FALSE;
  const WORD stored = write_variable(handle, cls, name, pszSource, cls == 2 ? &changed : nullptr, tooindex, tootype);
  if (cls == 2 && changed && tally_hooks.xover_local_active()) tally_hooks.vidiru_variable_update_request(name);
  return stored;
}

BOOL SetIntVar(HASH_HDL handle, const char* pszName, const char* pszSource, SDVIDX tooindex,
               TALLY_OBJECT_TYPE tootype) {
  if (pszName[0] == '\0') return FALSE;
  const char* name;
  const WORD cls = variable_class(pszName, &name);
  // The hidden copy lives in the same class under "~~" (auto variables "!~~").
  char hidden[26];
  if (cls == 1) MySnprintf(hidden, sizeof hidden, "!~~%s", name + 1);
  else MySnprintf(hidden, sizeof hidden, "~~%s", name);
  char old[27];
  read_variable(handle, cls, hidden, old, sizeof old, tooindex, tootype);
  const bool differs = strcmp(old, pszSource) != 0;
  write_variable(handle, cls, hidden, pszSource, nullptr, tooindex, tootype);
  return differs ? TRUE : FALSE;
}

// ---- Start-up ----

void ExpInit() {
  InitializeCriticalSection(&cs_exp_debug, 0);
  exec_set_cs_debug_name(&cs_exp_debug, __FILE__, __LINE__);
  InitializeCriticalSection(&cs_exp_wksp, 0);
  InitializeCriticalSection(&cs_exp_avh, 0);
  rws_init(&expcode_rws, "expcode_rws", 48);
  exp_wksp_init();
  make_codetree(&expc_cfg, code_tree, pszCodes, "", 0);
  exp_code_tree_dump();
  exp_auto_variable_init();
}

// ---- Debug stores ----

char expression_log[EXP_LOG_LINES][EXP_LOG_LINE_SIZE];
WORD expression_level = 0;
char exp_trace_log[EXP_TRACE_LOG_SIZE];
DWORD exp_trace_log_put = 0;
static BOOL exp_trace_log_full_displayed = FALSE;
static LONG debug_parse_time_max = 0;
static LONG debug_parse_time_min = 10000;
static LONG debug_parse_time_average = 0;
static LONG debug_parse_time_count = 0;
static LONG debug_parse_time_stamp = 0;
static LONG debug_parse_time_report_stamp = 0;

void lock_exp_debug() { EnterCriticalSection(&cs_exp_debug); }
void unlock_exp_debug() { LeaveCriticalSection(&cs_exp_debug); }

namespace {
constexpr int kFlagSrdbg = 4;
constexpr int kFlagExpressionTrace = 70;
bool trace_mask(WORD bits) { return debug_flag[kFlagExpressionTrace] && (debug_output_verbosity & bits) != 0; }

// Appends text to the trace log within the bound of the build.
void trace_log_append(const char* text, DWORD bound) {
  if (exp_trace_log_put > bound) {
    if (!exp_trace_log_full_displayed) {
      exp_trace_log_full_displayed = TRUE;
      dbg_printf("\nExp trace log full (%d ,%d ; 0x%x, 0x%x) ", static_cast<int>(exp_trace_log_put),
                 static_cast<int>(EXP_TRACE_LOG_SIZE), static_cast<unsigned>(exp_trace_log_put),
                 static_cast<unsigned>(EXP_TRACE_LOG_SIZE));
    }
    return;
  }
  const size_t room = EXP_TRACE_LOG_SIZE - 1 - exp_trace_log_put;
  size_t n = strlen(text);
  if (n > room) n = room;
  memcpy(exp_trace_log + exp_trace_log_put, text, n);
  exp_trace_log_put += static_cast<DWORD>(n);
  exp_trace_log[exp_trace_log_put] = '\0';
}
}  // namespace

void exp_debug_level_entry(int nLevel, const EXP* calling_exp, UNIT_TYPE unit_type, const char* text) {
  if (debug_flag[kFlagSrdbg] && nLevel < EXP_LOG_LINES) {
    Section s(&cs_exp_debug);
    MySnprintf(expression_log[nLevel], EXP_LOG_LINE_SIZE, "type=%d:idx=%d:%.*s", static_cast<int>(unit_type),
               static_cast<int>(calling_exp->index), EXP_LOG_LINE_SIZE - 40, text);
    expression_level = static_cast<WORD>(nLevel);
  }
  if (trace_mask(0x40)) dbg_printf("\nExpEval: lvl=%d <%s> ", nLevel, text);
}

void exp_debug_level_exit(bool editor, UNIT_TYPE unit_type, const EXP* calling_exp, const char* text) {
  if (!trace_mask(0x10 | 0x40)) return;
  const DWORD thread = GetCurrentThreadId();
  if (thread != exec_current_thread && (debug_output_verbosity & 0x2) == 0) return;
  if (unit_type != EXP_STATDEV) return;
  if (calling_exp->index != debug_index && (debug_output_verbosity & 0x4) == 0) return;
  const DWORD bound = editor ? EXP_TRACE_LOG_SIZE - 1 : 1048575;
  char line[EXP_TEXT_SIZE + 32];
  Section s(&cs_exp_debug);
  MySnprintf(line, sizeof line, "Exp1(%03d):%.*s\r\n", static_cast<int>(thread), EXP_TEXT_MAX, text);
  trace_log_append(line, bound);
  MySnprintf(line, sizeof line, "Exp2(%03d):%s\r\n", static_cast<int>(thread), calling_exp->szResult);
  trace_log_append(line, bound);
}

void exp_debug_front_end_start(bool editor, DEVIDX index) {
  (void)editor;
  if (trace_mask(0x8) && index == debug_index) {
    Section s(&cs_exp_debug);
    exp_trace_log_put = 0;
    exp_trace_log[0] = '\0';
    exp_trace_log_full_displayed = FALSE;
  }
  if (trace_mask(0x10)) exp_parse_time(0);
}

void exp_debug_front_end_end() {
  if (trace_mask(0x10)) exp_parse_time(1);
}

void exp_parse_time(int event) {
  Section s(&cs_exp_debug);
  if (event == 0) {
    LONG stamp = debug_parse_time_report_stamp;
    if (exec_elapsed_check(stamp) > 250 && debug_parse_time_count > 0) {
      dbg_printf("\nexpression parse time average=%d (cnt=%d) total=%d min=%d max=%d ",
                 static_cast<int>(debug_parse_time_average / debug_parse_time_count),
                 static_cast<int>(debug_parse_time_count), static_cast<int>(debug_parse_time_average),
                 static_cast<int>(debug_parse_time_min), static_cast<int>(debug_parse_time_max));
      debug_parse_time_max = 0;
      debug_parse_time_min = 10000;
      debug_parse_time_average = 0;
      debug_parse_time_count = 0;
    }
    exec_elapsed_time(&debug_parse_time_report_stamp);
    exec_elapsed_time(&debug_parse_time_stamp);
    return;
  }
  const LONG ms = exec_elapsed_check(debug_parse_time_stamp);
  debug_parse_time_average += ms;
  if (ms < debug_parse_time_min) debug_parse_time_min = ms;
  if (ms > debug_parse_time_max) debug_parse_time_max = ms;
  ++debug_parse_time_count;
}
