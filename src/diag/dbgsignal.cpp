// Debug page of the signals and the signal interconnects of the debug file.
#include "diag/dbgsignal.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/dbgflags.h"
#include "diag/dbgpage.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/arraysize.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "tally/signals.h"

namespace {

constexpr MEMIDX kDbgSignalNone = 0xFFFF;
constexpr WORD kSignalsPerPage = 10;
constexpr WORD kDbgSignalFirstLine = 2;     // each pass starts here; the first signal is drawn on the next
constexpr WORD kDbgSignalFullLine = 18;     // passing it fixes the signals a page holds
constexpr WORD kLastScreenLine = 24;
constexpr WORD kDbgSignalNameLen = 22;

struct DbgSignalLines {
  char (*text)[DBG_SIGNAL_LINE];
  WORD count;
};

void add(DbgSignalLines* l, bool new_line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void add(DbgSignalLines* l, bool new_line, const char* format, ...) {
  if (new_line || l->count == 0) {
    if (l->count >= DBG_SIGNAL_MAX_LINES) return;
    l->text[l->count++][0] = '\0';
  }
  char piece[DBG_SIGNAL_LINE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(piece, sizeof piece, format, ap);
  va_end(ap);
  dbg_line_add(l->text[l->count - 1], DBG_SIGNAL_LINE, "%s", piece);
}

// "PRI %s", "SEC %s" or the placeholder: the object's first name, else its second.
void dbgsignal_io_name(DbgSignalLines* l, bool output, MEMIDX router, MEMIDX io, const char* missing) {
  char name[kDbgSignalNameLen];
  for (WORD which = 0; which < 2; ++which) {
    const WORD n = output ? get_router_output_name(router, name, kDbgSignalNameLen - 1, which, io)
                          : get_router_input_name(router, name, kDbgSignalNameLen - 1, which, io);
    if (n != 0) {
      name[n < kDbgSignalNameLen - 1 ? n : kDbgSignalNameLen - 1] = '\0';
      add(l, false, "%s %s", which == 0 ? "PRI" : "SEC", name);
      return;
    }
  }
  add(l, false, "%s", missing);
}

bool dbgsignal_router_name(MEMIDX router, char* name) {
  if (router == kDbgSignalNone) return false;
  const WORD n = get_router_name(name, kDbgSignalNameLen - 1, router);
  name[n < kDbgSignalNameLen - 1 ? n : kDbgSignalNameLen - 1] = '\0';
  return n != 0;
}

}  // namespace

WORD dbg_signal_lines(WORD count, MEMIDX signal_index, char lines[DBG_SIGNAL_MAX_LINES][DBG_SIGNAL_LINE],
                      WORD* reference_lines) {
  DbgSignalLines l{lines, 0};
  *reference_lines = 0;
  _array_enter(atp_router);
  SIGNAL s;
  bool found = false;
  {
    const SIGNAL* p = static_cast<const SIGNAL*>(array_lock_element(atp_signal, signal_index, __FILE__, __LINE__));
    if (p != nullptr) {
      memcpy(static_cast<void*>(&s), p, sizeof s);
      array_unlock_element(atp_signal, __FILE__, __LINE__);
      found = true;
    }
  }
  if (!found) {
    _array_exit(atp_router);
    return 0;
  }
  add(&l, true, "%03d: %03d: ", count, signal_index);
  char name[kDbgSignalNameLen];
  if (get_signal_name(name, kDbgSignalNameLen, signal_index)) {
    add(&l, false, "%s type %d remote %d ", name, static_cast<int>(s.type), (s.flags & SIGNAL_FLAG_REMOTE) ? 1 : 0);
  }
  char rname[kDbgSignalNameLen];
  if (s.router == kDbgSignalNone) {
    add(&l, false, "No src ");
  } else if (dbgsignal_router_name(s.router, rname)) {
    add(&l, true, "   output %s::", rname);
    dbgsignal_io_name(&l, true, s.router, s.output, "src router out?");
  } else {
    add(&l, false, "src router? ");
  }
  if (s.reference.start == kDbgSignalNone) {
    add(&l, true, "   No sig references");
    *reference_lines = 1;
  }
  router_detail::queue_walk(s.reference.start, [&](WORD, WORD ref_index) {
    const REFERENCE ref = router_detail::reference_read(ref_index);
    ++*reference_lines;
    if (ref.type == REF_ROUTER_INPUT) {
      ROUTER_INPUT in;
      MEMIDX router = kDbgSignalNone;
      if (const void* p = array_lock_element(atp_router_input, ref.index, __FILE__, __LINE__)) {
        memcpy(static_cast<void*>(&in), p, sizeof in);
        array_unlock_element(atp_router_input, __FILE__, __LINE__);
        router = in.router;
      }
      if (router == kDbgSignalNone) {
        add(&l, true, "NULL ref");
      } else if (dbgsignal_router_name(router, rname)) {
        add(&l, true, "   input  %s::", rname);
        dbgsignal_io_name(&l, false, router, ref.index, "router inp?");
      } else {
        add(&l, true, "router?");
      }
    } else if (ref.type == REF_ONAIR) {
      add(&l, true, "   Onair bit %d", s.onair);
    } else {
      add(&l, true, "   Ref type %d?", static_cast<int>(ref.type));
    }
  });
  _array_exit(atp_router);
  return l.count;
}

DWORD dump_signal_array(void*) {
  WORD per_page = kSignalsPerPage;
  static char lines[DBG_SIGNAL_MAX_LINES][DBG_SIGNAL_LINE];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    WORD line = kDbgSignalFirstLine;
    WORD drawn = 0;
    WORD c = 0;
    for (WORD i = 0; array_scan2(atp_signal, &i); ++i) {
      ++c;
      const WORD page_of = static_cast<WORD>((c - 1) / per_page);
      if (page_of < pass.page_no) continue;
      if (page_of > pass.page_no) break;
      dbg_page_gate();
      WORD refs = 0;
      const WORD n = dbg_signal_lines(c, i, lines, &refs);
      if (n == 0) continue;
      ++drawn;
      for (WORD k = 0; k < n; ++k) {
        ++line;
        if (line <= kLastScreenLine) {
          dbg_page_line(line, lines[k]);
        }
        // Reference lines (and the empty-list note) are the last n - refs .. n - 1.
        if (k + refs >= n && line > kDbgSignalFullLine && drawn < per_page) per_page = drawn;
      }
      Sleep(0);
      if (page_type != pass.type) break;
      dbg_page_pacing();
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
