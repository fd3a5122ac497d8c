// Debug page of the tally queues.
#include "diag/dbgtallyq.h"

#include <cstdio>
#include <cstring>

#include "diag/dbgpage.h"
#include "diag/remterm.h"
#include "exec/thread.h"
#include "gpi/gpiport.h"
#include "memory/array.h"
#include "memory/arraysize.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "queue/queuetly.h"
#include "router/routerio_tally.h"
#include "statdev/sdvalloc.h"
#include "system/kbdcon.h"
#include "tally/tallyque.h"

namespace {

constexpr WORD kDbgTallyqNone = 0xFFFF;
constexpr WORD kDbgTallyqFirstLine = 3;
constexpr WORD kObjects = 2000;
constexpr WORD kScratch = 200;
const char* const kSubmodeName[2] = {"ITERATE", "UPDATE "};

typedef WORD (*QUEUE_DUMP)(WORD index, WORD entry, char* text, WORD length);

WORD gpi_iterate(WORD index, WORD entry, char* text, WORD length) {
  return gpiport_tally_iterate_dump(index, entry, text, length);
}
WORD gpi_update(WORD index, WORD entry, char* text, WORD length) {
  return gpiport_tally_update_dump(index, entry, text, length);
}

QUEUE_DUMP dump_of(WORD mode, WORD submode) {
  const bool update = submode == 1;
  switch (mode) {
    case 0:
      return update ? router_input_tally_update_dump : router_input_tally_iterate_dump;
    case 1:
      return update ? router_output_tally_update_dump : router_output_tally_iterate_dump;
    case 2:
      return update ? gpi_update : gpi_iterate;
    default:
      return nullptr;
  }
}

// One entry: the text of the entry after `*entry` (the head when none has been read)
// and the step on; FALSE at the end of the queue.
bool next_entry(QUEUE_DUMP dump, WORD index, WORD* entry, bool* started, char* text) {
  if (*started && *entry == kDbgTallyqNone) return false;
  text[0] = '\0';
  const WORD from = *entry;
  const WORD next = dump(index, from, text, kScratch);
  *started = true;
  if (text[0] == '\0') return false;  // an empty queue, or an entry that could not be read
  if (next != kDbgTallyqNone && next == from) {
    REPORT_ERROR(RPT_FATAL, "tally queue entry loops");
    return false;
  }
  *entry = next;
  return true;
}

WORD last_drawn_line = kDbgTallyqFirstLine;
WORD shown_mode = 0xFFFF;
WORD shown_submode = 0xFFFF;

}  // namespace

WORD dbg_tally_queue_entries(WORD mode, WORD submode, WORD index, WORD skip,
                             char lines[DBG_TALLY_QUEUE_LINES][DBG_TALLY_QUEUE_TEXT]) {
  const QUEUE_DUMP dump = dump_of(mode, submode);
  if (dump == nullptr) return 0;
  if (mode == 2) {
    // A typed index past the last channel is no GPI input: the GPI layer would take
    // it for an internal error and stop the unit.
    if (index >= GPI_CHANNELS) return 0;
    if (!gpiport_tally_queue_test("DBGDUM", index, __LINE__)) return 0;
  }
  WORD entry = kDbgTallyqNone;
  bool started = false;
  char text[DBG_TALLY_QUEUE_TEXT];
  for (WORD s = 0; s < skip; ++s) {
    if (!next_entry(dump, index, &entry, &started, text)) return 0;
  }
  WORD n = 0;
  while (n < DBG_TALLY_QUEUE_LINES && next_entry(dump, index, &entry, &started, text)) {
    snprintf(lines[n], DBG_TALLY_QUEUE_TEXT, "%s", text);
    ++n;
  }
  return n;
}

void dbg_tally_queue_object_name(WORD mode, WORD index, char* name, size_t size) {
  if (mode == 2) {
    snprintf(name, size, "%03d", index);
    return;
  }
  const WORD array = mode == 1 ? atp_router_output : atp_router_input;
  if (index >= array_used(array) || !array_item_used(array, index)) {
    snprintf(name, size, "%10s", "");
    return;
  }
  char text[128] = "";
  _tally_input_object_name(index, mode == 1 ? TIOBJ_ROP : TIOBJ_RIN, text, sizeof text, __FILE__, __LINE__);
  snprintf(name, size, "%s", text);
}

void dump_tally_queue_screen_header(WORD) {
  const WORD mode = display_mode;
  const WORD submode = display_submode;
  char text[96];
  scr_puts(1, 1, "                     ");
  snprintf(text, sizeof text, "%s - %s", mode < 3 ? page_mode_name[DBG_SCREEN_DUMP_TALLY_QUEUES][mode] : "?",
           submode < 2 ? kSubmodeName[submode] : "?");
  scr_puts(1, 1, text);
  char name[128];
  dbg_tally_queue_object_name(mode, page_no, name, sizeof name);
  snprintf(text, sizeof text, "%-36.36s", name);
  scr_puts(1, 22, text);
  snprintf(text, sizeof text, "index %-3d of %-3d %5s", page_no, kObjects, debug_page_print_active ? "(P)" : "");
  scr_puts(1, 59, text);
}

void dump_tally_queue_new_screen(WORD lcl_page_type) {
  new_screen(lcl_page_type);
  dump_tally_queue_screen_header(lcl_page_type);
}

DWORD dump_tally_queues(void*) {
  dbg_page_lock();
  display_mode = 0;
  dbg_page_unlock();
  last_drawn_line = kDbgTallyqFirstLine;
  shown_mode = shown_submode = 0xFFFF;
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    const WORD submode = display_submode;
    if (pass.init || mode != shown_mode || submode != shown_submode) {
      if (!pass.init) new_screen(pass.type);
      dump_tally_queue_screen_header(pass.type);
      shown_mode = mode;
      shown_submode = submode;
    }
    dbg_page_gate();
    const WORD io_array = mode == 1 ? atp_router_output : atp_router_input;
    sdvalloc_lock_all();
    array_lockw(io_array);
    array_lockw(atp_var);
    static char lines[DBG_TALLY_QUEUE_LINES][DBG_TALLY_QUEUE_TEXT];
    const WORD n = dbg_tally_queue_entries(mode, submode, pass.page_no, display_line_offset, lines);
    scr_lock();
    remterm_lock();
    WORD line = kDbgTallyqFirstLine;
    for (WORD i = 0; i < n; ++i, ++line) {
      char padded[DBG_TALLY_QUEUE_TEXT];
      snprintf(padded, sizeof padded, "%-29s", lines[i]);
      scr_puts(line, 1, padded);
      scr_out();
    }
    for (WORD l = line; l <= last_drawn_line; ++l) scr_puts(l, 1, "                             ");
    last_drawn_line = line;
    remterm_unlock();
    scr_unlock();
    array_unlockw(atp_var);
    array_unlockw(io_array);
    sdvalloc_unlock_all();
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
