// The start-up options of the debug console.
#include "diag/dbg_options.h"

#include "diag/dbgpage.h"
#include "platform/dbgout.h"
#include "system/qmxarg_options.h"

bool opt_debug_page_type(const char* name, const char* text) {
  return qmxopt::indexed_switch(name, text, enable_page_type, DBG_PAGE_TYPE_COUNT);
}

bool opt_debug_page(const char*, const char* text) {
  long type, number;
  if (!qmxopt::read_long(text, type) || !qmxopt::read_literal(text, ',') || !qmxopt::read_long(text, number) ||
      !qmxopt::rest_is_blank(text)) {
    return false;
  }
  // A type the console does not have would be an internal error at the first key. The
  // page number keeps its low 8 bits, of a number that is a page number at all.
  if (type < 0 || type >= DBG_PAGE_TYPE_COUNT || number < 0 || number > INT32_MAX) return false;
  page_type = static_cast<WORD>(type);
  page_no = static_cast<WORD>(number & 0xFF);
  return true;
}
