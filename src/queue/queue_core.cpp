// The list engine's reports, log lines and dump lines.
#include "queue/queue_core.h"

#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

namespace qcore {

namespace {

// Writes the fault reports, monitor log lines and dump text for the list templates, and relinks no
// node itself. head_check looks only at the two head words, so a break between nodes is not
// noticed here. The log functions test no switch of their own: callers ask log_wanted first and
// pass the answer on. For each chain a dump calls the start, node, reverse and result writers in
// that order.
constexpr int DEBUG_FLAG_QUEUE_MONITOR = 48;  // "0 - queue monitor"
constexpr int DEBUG_FLAG_QUEUE_CHECKS = 111;  // "F - Tally Queue Checks"
constexpr WORD VERBOSITY_LOG = 2;
constexpr int THREAD_NAME_SIZE = 81;

const char* file_of(const char* file) { return extract_filename(file ? file : ""); }

}  // namespace

void internal_fault(Site own) { _report_error(RPT_FATAL, "", own.file, own.line, TRUE, FALSE); }

void software_fault(const char* comment, Site own) {
  _report_error(RPT_SOFTWARE, comment, own.file, own.line, TRUE, FALSE);
}

void head_check(int code, const WORD* start, const WORD* end, Site where) {
  // A sound head has both words 0xFFFF (empty) or neither. Start 7 with end 7 returns here; start
  // 7 with end 0xFFFF compares false with true and goes on to the report.
  if ((*start == NONE) == (*end == NONE)) return;
  // The debug file is opened here only when nobody has it, and only the file opened
  // here is closed again: a debug file kept open by its owner stays open.
  const bool opened = debug_file_idle() && debug_file_open(debug_file_open_mode) != nullptr;
  dbg_printf("\nqueue invalid (%d) %s-%d ", code, file_of(where.file), where.line);
  queue_dump("", FALSE);
  if (opened && debug_file_writeable() != nullptr) debug_file_close();
  // The report carries this position; the caller's position and the code stand only in the debug
  // line.
  _report_error(RPT_FATAL, "", __FILE__, __LINE__, TRUE, FALSE);
}

// Verbosity is a bit mask, not a level: 6 has the bit and logs, 5 does not.
bool log_wanted() { return debug_flag[DEBUG_FLAG_QUEUE_MONITOR] && (debug_output_verbosity & VERBOSITY_LOG) != 0; }

// An insert that got no node from the pool is logged too, with node 65535.
void log_insert(WORD node, Site caller) {
  char name[THREAD_NAME_SIZE] = "";
  const char* thread = get_current_thread_name(name, sizeof name);
  dbg_printf("\nqueue  [%04d] %15s:%4d thrd:%20s ", node, file_of(caller.file), caller.line, thread ? thread : "");
}

void log_unqueue(WORD node, Site caller) {
  char name[THREAD_NAME_SIZE] = "";
  const char* thread = get_current_thread_name(name, sizeof name);
  dbg_printf("\nunqueue[%04d] %15s:%d thrd:%20s ", node, file_of(caller.file), caller.line, thread ? thread : "");
}

void search_report(DWORD passed, Site own) {
  // passed counts nodes that did not match, so a search that succeeds late in a long chain is
  // reported as well.
  if (passed >= QUEUE_SEARCH_REPORT && debug_flag[DEBUG_FLAG_QUEUE_CHECKS]) {
    software_fault("queue search too long", own);
  }
}

void node_size_fault(MEMHDL, size_t) { internal_fault(QCORE_HERE); }

void dump_title(const char* title) { dbg_printf("\n\n%s", title ? title : ""); }

void dump_chain_start(WORD index, bool verbose) {
  if (!verbose) return;
  dbg_printf("\n%d:", index);
  dbg_printf("fwd ");
}

void dump_node(WORD index, bool verbose) {
  if (verbose) dbg_printf("%d ", index);
}

void dump_reverse(bool verbose) {
  if (verbose) dbg_printf("rev ");
}

void dump_chain_result(int chain, WORD head, DWORD count, int errors, WORD stopped_at) {
  if (errors > 0) {
    dbg_printf("\nQueue #%03d at qidx %d has Error(s) at %d", chain, head, stopped_at);
  } else {
    dbg_printf("\nQueue #%03d at qidx %d has %d element(s) (Err = %d)", chain, head, static_cast<int>(count), 0);
  }
}

}  // namespace qcore
