// The internal router of a serial multiviewer driver (see mv_router.h).
#include "drivers/multiviewer/mv_router.h"

#include <cstdio>
#include <cstring>

#include "exec/exec.h"
#include "platform/strutil.h"
#include "router/rdefine.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"

namespace {

// Turns a driver's shape into text records for the router core and looks the results up again by
// name. mv_router_create comes first: the index it returns is what mv_router_output_create and
// mv_router_routed_name work on, and both give up early on MV_ROUTER_NONE, so a failed creation
// can be passed on untested. Names are rebuilt from prefix and unit digit on each call; nothing is
// kept here in between.
constexpr WORD mv_router_source = 2;
constexpr WORD mv_router_priority = 255;
constexpr WORD mv_router_record_size = 96;

char mv_router_unit_digit(WORD offset, char no_digit = '0') {
  const BYTE c = get_faux_hex_char(static_cast<WORD>(exec_hooks.my_interface_no() + offset));
  return c != 0 ? static_cast<char>(c) : no_digit;
}

}  // namespace

void mv_router_name(const char* prefix, char* name, WORD size) {
  std::snprintf(name, size, "%s%c", prefix, mv_router_unit_digit(1));
}

MEMIDX mv_router_create(const MV_ROUTER_SHAPE& shape) {
  char record[mv_router_record_size] = {};
  const char digit = mv_router_unit_digit(1, shape.no_digit);
  // The mask holds each count to three hex digits, so the name starts at a fixed place: 256 inputs
  // and 8 outputs are written as "100" and "008".
  const int n = std::snprintf(record, sizeof record, "%c0000000000000000000%03X%03X%s%c",
                              mv_router_unit_digit(0, shape.no_digit), shape.inputs & 0xFFFu, shape.outputs & 0xFFFu,
                              shape.prefix, digit);
  if (n <= 0 || n + 2 >= static_cast<int>(sizeof record)) return MV_ROUTER_NONE;
  // The name's NUL, then an empty serial format and its NUL.
  WORD length = static_cast<WORD>(n + 2);
  router_create(record, shape.stored ? &length : nullptr, static_cast<WORD>(n + 2), mv_router_source,
                mv_router_priority);
  char name[32] = "";
  std::snprintf(name, sizeof name, "%s%c", shape.prefix, digit);
  MEMIDX index = MV_ROUTER_NONE;
  if (shape.made_by_name) return get_router_index(name, &index) != RETVAL_FAIL ? index : MV_ROUTER_NONE;
  if (!find_router_index(name, &index)) return MV_ROUTER_NONE;
  return index;
}

MEMIDX mv_router_output_create(const char* prefix, MEMIDX router_index, LPORT lport) {
  if (router_index == MV_ROUTER_NONE) return MV_ROUTER_NONE;
  char name[32] = "";
  mv_router_name(prefix, name, sizeof name);
  char output[8] = "";
  // Logical port 0 gives "COM01". The remainder keeps the number at two digits, so port 99 gives
  // "COM00".
  std::snprintf(output, sizeof output, "COM%02d", (lport + 1) % 100);
  char record[mv_router_record_size] = {};
  // The '\0' arguments separate the fields inside one record. snprintf counts them, so n is the
  // record's length where strlen would stop after the router name.
  const int n = std::snprintf(record, sizeof record, "%s%c%s%c%s%c00", name, '\0', output, '\0', output, '\0');
  if (n <= 0 || n >= static_cast<int>(sizeof record)) return MV_ROUTER_NONE;
  WORD length = static_cast<WORD>(n);
  router_output_create(record, &length, static_cast<WORD>(n), mv_router_source, mv_router_priority);
  return get_router_output_index(router_index, output, 1);
}

WORD mv_router_routed_name(MEMIDX router_index, MEMIDX output_index, char* name, WORD size) {
  if (size == 0) return 0;
  name[0] = '\0';
  if (router_index == MV_ROUTER_NONE || output_index == MV_ROUTER_NONE) return 0;
  char names[256] = {};
  WORD count = 0;
  // The array starts zeroed and the call is told of one byte less, which leaves a NUL at the end
  // for strnlen even when size is greater than the array.
  get_router_selected_names(router_index, output_index, &count, names, sizeof names - 1);
  if (count == 0) return 0;
  const size_t n = strnlen(names, size - 1u);
  std::memcpy(name, names, n);
  name[n] = '\0';
  return static_cast<WORD>(n);
}
