// Table-driven debug pages: the renderer of DATA_DISPLAY rows.
#include "diag/dbgtable.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "diag/dbgpage.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"

const DATA_DISPLAY* current_screen_item = nullptr;

namespace {

constexpr size_t kLineSize = 256;  // the page task's line buffer
constexpr int kMaxLabels = 200;

// Label width W of the page on show (longest label + 2).
WORD label_width = 2;

template <typename T>
T dbgtable_load(const void* base, size_t item) {
  T v;
  memcpy(&v, static_cast<const BYTE*>(base) + item * sizeof(T), sizeof v);
  return v;
}

// Values are read by copy: event counters may stand at any byte of their arrays.
DWORD read_value(const DATA_DISPLAY& row, WORD item) {
  if (!row.ptr) return 0;
  // Debug flags are BOOLs, listed or not.
  const BOOL* flag = static_cast<const BOOL*>(row.ptr);
  if (row.is_flag || (flag >= debug_flag && flag < debug_flag + DEBUG_FLAG_COUNT)) return dbgtable_load<BOOL>(row.ptr, item);
  switch (row.type) {
    case DT_BYTE:
    case DT_BYTEHEX:
    case DT_ARRAY_BYTE:
    case DT_ARRAY_BYTE_F1:
    case DT_ARRAY_BYTE_F2:
    case DT_ARRAY_BYTE_F3:
    case DT_ARRAY_BYTE_F4:
    case DT_ARRAY_AVENUE:
      return dbgtable_load<BYTE>(row.ptr, item);
    case DT_WORD:
    case DT_WORD2:
    case DT_WORDHEX:
    case DT_ARRAY_LOGWORD:
    case DT_ARRAY_WORD:
    case DT_ARRAY_WORD_NOHEX:
      return dbgtable_load<WORD>(row.ptr, item);
    default:
      if (row.type >= DT_BIT0 && row.type <= DT_BIT7) return dbgtable_load<BYTE>(row.ptr, item);
      return dbgtable_load<DWORD>(row.ptr, item);
  }
}

// The three texts of a single value: plain, selected, selectable.
struct SINGLE_FORMAT {
  DATATYPE type;
  const char* plain;
  const char* selected;
  const char* selectable;
};
constexpr SINGLE_FORMAT kSingle[] = {
    {DT_BYTE, "%03u", "[%03u]", " %03u "},
    {DT_BYTEHEX, "%02x", "[%02x]", " %02x "},
    {DT_WORD, "%03u", "[%03u]", " %03u  "},
    {DT_WORD2, "%-5u", "[%-5u]", " %-5u  "},
    {DT_WORDHEX, "%04x", "[%04x]", " %04x "},
    {DT_DWORD, "%05u", "[%05u]", " %05u "},
    {DT_DWORDHEX, "%08x", "[%08x]", " %08x "},
    {DT_PTR, "%08lx", "[%08lx]", " %08lx  "},
    {DT_PTRVAL, "%08lx", "[%08lx]", " %08lx  "},
};

const SINGLE_FORMAT* single_format(DATATYPE type) {
  for (const SINGLE_FORMAT& f : kSingle) {
    if (f.type == type) return &f;
  }
  return nullptr;
}

void put(WORD line, WORD column, const char* text) { scr_puts(line, column, text); }

void draw_single(const DATA_DISPLAY& row, WORD item, char* buf) {
  WORD column = row.column;
  if (row.str) column = static_cast<WORD>(column + label_width);
  if (row.allow_tabbing && column > 0) --column;
  const char* fmt;
  const bool selected = row.allow_tabbing && current_screen_item == &row;
  if (row.type == DT_IPADDRESS) {
    fmt = !row.allow_tabbing ? "%03lu.%03lu.%03lu.%03lu"
                             : (selected ? "[%03lu.%03lu.%03lu.%03lu]" : " %03lu.%03lu.%03lu.%03lu ");
    const DWORD v = read_value(row, item);
    snprintf(buf, kLineSize, fmt, static_cast<unsigned long>(v >> 24), static_cast<unsigned long>((v >> 16) & 0xFF),
             static_cast<unsigned long>((v >> 8) & 0xFF), static_cast<unsigned long>(v & 0xFF));
  } else if (row.type >= DT_BIT0 && row.type <= DT_BIT7) {
    fmt = !row.allow_tabbing ? "%u" : (selected ? "[%u]" : " %u  ");
    snprintf(buf, kLineSize, fmt, static_cast<unsigned>((read_value(row, item) >> (row.type - DT_BIT0)) & 1));
  } else if (row.type == DT_PTR || row.type == DT_PTRVAL) {
    const SINGLE_FORMAT* f = single_format(row.type);
    unsigned long v = row.type == DT_PTRVAL
                          ? static_cast<unsigned long>(reinterpret_cast<uintptr_t>(row.ptr))
                          : (row.ptr ? static_cast<unsigned long>(*static_cast<const uintptr_t*>(row.ptr)) : 0UL);
    if (row.type == DT_PTR && v == 0) return;
    fmt = !row.allow_tabbing ? f->plain : (selected ? f->selected : f->selectable);
    snprintf(buf, kLineSize, fmt, v);
  } else {
    const SINGLE_FORMAT* f = single_format(row.type);
    if (!f) return;
    fmt = !row.allow_tabbing ? f->plain : (selected ? f->selected : f->selectable);
    snprintf(buf, kLineSize, fmt, static_cast<unsigned>(read_value(row, item)));
  }
  put(row.line, column, buf);
}

void draw_array(const DATA_DISPLAY& row, WORD i, char* buf) {
  const WORD a = row.str ? static_cast<WORD>(strlen(row.str) + 1) : 0;
  const unsigned v = static_cast<unsigned>(read_value(row, i));
  WORD line = row.line;
  WORD column = row.column;
  switch (row.type) {
    case DT_ARRAY_BYTE:
    case DT_ARRAY_LOGWORD:
    case DT_ARRAY_BYTE_F1:
    case DT_ARRAY_BYTE_F2:
      if (i >= 320) return;
      line = static_cast<WORD>(row.line + i / 16);
      if (row.type == DT_ARRAY_BYTE_F2) {
        column = static_cast<WORD>(row.column + (3 * i) % 64);
      } else {
        column = static_cast<WORD>(row.column + a + (i % 16) * 4 + 4);
      }
      if (i % 16 == 0 && (row.type == DT_ARRAY_BYTE || row.type == DT_ARRAY_LOGWORD)) {
        snprintf(buf, kLineSize, "%02x:", i);
        put(line, static_cast<WORD>(row.column + a), buf);
      }
      snprintf(buf, kLineSize, i % 16 == 7 ? "%02x--" : "%02x  ", v & 0xFF);
      break;
    case DT_ARRAY_BYTE_F3:
      if (i >= 320) return;
      line = static_cast<WORD>(row.line + i / 16);
      column = static_cast<WORD>(row.column + a + (3 * i) % 64);
      snprintf(buf, kLineSize, "%02x ", v & 0xFF);
      break;
    case DT_ARRAY_BYTE_F4:
      column = static_cast<WORD>(row.column + a + 3 * i + 2);
      if (column > 80) return;
      snprintf(buf, kLineSize, "%02x ", v & 0xFF);
      break;
    case DT_ARRAY_WORD:
    case DT_ARRAY_WORD_NOHEX:
      if (i >= 160) return;
      line = static_cast<WORD>(row.line + i / 8);
      column = static_cast<WORD>(row.column + a + (i % 8) * (row.type == DT_ARRAY_WORD ? 5 : 6));
      snprintf(buf, kLineSize, row.type == DT_ARRAY_WORD ? "%04x " : "%05u", v);
      break;
    case DT_ARRAY_DWORD:
    case DT_ARRAY_INT:
      if (i >= 80) return;
      line = static_cast<WORD>(row.line + i / 4);
      column = static_cast<WORD>((row.column & 0xFF) + a + (i % 4) * 10);
      snprintf(buf, kLineSize, "%08lx", static_cast<unsigned long>(v));
      break;
    case DT_ARRAY_AVENUE:
      if (i >= 500) return;
      line = static_cast<WORD>(row.line + 1 + (i / 25) % 20);
      column = static_cast<WORD>(row.column + (i % 25) * 3 + 3);
      if (i % 50 == 0) {
        snprintf(buf, kLineSize, "%x:", i / 50);
        put(line, row.column, buf);
      }
      snprintf(buf, kLineSize, i % 5 == 4 ? "%02x " : "%02x-", v & 0xFF);
      break;
    default:
      return;
  }
  if (line > 24) return;
  put(line, column, buf);
}

void draw_row(const DATA_DISPLAY& row, char* buf) {
  switch (row.type) {
    case DT_STRING: {
      // A text is drawn within its declared size (data_size characters when above 1).
      const char* s = static_cast<const char*>(row.ptr);
      const size_t limit = row.data_size > 1 && row.data_size < kLineSize - 2 ? row.data_size : kLineSize - 2;
      if (!s || strnlen(s, limit) == 0) return;
      snprintf(buf, kLineSize, "%.*s ", static_cast<int>(strnlen(s, limit)), s);
      put(row.line, static_cast<WORD>(row.str ? row.column + label_width : row.column), buf);
      return;
    }
    case DT_MACADDRESS: {
      const BYTE* m = static_cast<const BYTE*>(row.ptr);
      if (!m) return;
      snprintf(buf, kLineSize, "%02x.%02x.%02x.%02x.%02x.%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      put(row.line, static_cast<WORD>(row.str ? row.column + label_width : row.column), buf);
      return;
    }
    case DT_TIME:
    case DT_DATE: {
      timespec ts;
      clock_gettime(CLOCK_REALTIME, &ts);
      tm t;
      localtime_r(&ts.tv_sec, &t);
      if (row.type == DT_TIME) {
        snprintf(buf, kLineSize, "%02u:%02u:%02u:%02u", static_cast<unsigned>(t.tm_hour),
                 static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
                 static_cast<unsigned>(ts.tv_nsec / 1000000) % 100);
      } else {
        snprintf(buf, kLineSize, "%02u-%02u-%02u", static_cast<unsigned>(t.tm_year % 100),
                 static_cast<unsigned>(t.tm_mon + 1), static_cast<unsigned>(t.tm_mday));
      }
      put(row.line, row.column, buf);
      return;
    }
    case DT_USER:
      REPORT_ERROR(RPT_FATAL, "debug page row type");
      return;
    default:
      break;
  }
  const bool array = (row.type >= DT_ARRAY_BYTE && row.type <= DT_ARRAY_AVENUE);
  for (WORD i = 0; i < row.data_size; ++i) {
    if (array) {
      draw_array(row, i, buf);
    } else {
      draw_single(row, i, buf);
    }
    dbg_page_pacing();
  }
}

}  // namespace

void display_page_data_pass(const DATA_DISPLAY* table, WORD page, BOOL init) {
  char buf[kLineSize];
  if (!table) return;
  if (init) {
    size_t width = 0;
    int labels = 0;
    for (const DATA_DISPLAY* r = table; r->type != DT_TERM; ++r) {
      if (r->page != page || !r->str) continue;
      if (++labels > kMaxLabels) {
        REPORT_ERROR(RPT_FATAL, "debug page labels");
        break;
      }
      snprintf(buf, sizeof buf, "%s", r->str);
      put(r->line, r->column, buf);
      const size_t n = strlen(buf);
      if (n > width) width = n;
      dbg_page_pacing();
    }
    label_width = static_cast<WORD>(width + 2);
  }
  for (const DATA_DISPLAY* r = table; r->type != DT_TERM; ++r) {
    if (r->page == page) draw_row(*r, buf);
  }
}

void dbg_page_table_set(WORD type, const DATA_DISPLAY* table) {
  if (type >= DBG_PAGE_TYPE_COUNT || !table) return;
  page_types[type] = table;
  debug_tasks[type] = display_page_data;
}

DWORD display_page_data(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const DATA_DISPLAY* table = pass.type < DBG_PAGE_TYPE_COUNT ? page_types[pass.type] : nullptr;
    display_page_data_pass(table, pass.page_no, pass.init);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
