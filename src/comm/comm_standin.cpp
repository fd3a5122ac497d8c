// Stand-in model predicates over the driver table's attribute and hardware columns.
#include "comm/comm_standin.h"

#include <initializer_list>

#include "platform/report.h"

namespace {

// Both ends are included; a single row is written with first equal to last.
struct RowRange {
  WORD first;
  WORD last;
};

// A row outside every range gives FALSE, so the predicates need no upper limit of their own: their
// last ranges end at or below 140.
bool in_rows(WORD model, std::initializer_list<RowRange> rows) {
  for (const RowRange& r : rows)
    if (model >= r.first && model <= r.last) return true;
  return false;
}

}  // namespace

// Rows 0 and 19 are the gaps below 90: 18 and 20 give TRUE, 19 gives FALSE.
BOOL comm_device_type_router(WORD model) { return in_rows(model, {{1, 18}, {20, 89}}); }

BOOL comm_hardware_serial(WORD model) {
  return in_rows(model, {{0, 1},     {3, 8},     {10, 33},   {35, 36},   {38, 39},   {42, 42},   {44, 47},
                         {49, 52},   {55, 57},   {61, 61},   {64, 66},   {70, 70},   {73, 75},   {78, 78},
                         {85, 85},   {90, 95},   {97, 100},  {107, 107}, {111, 111}, {114, 114}, {118, 118},
                         {120, 120}, {125, 126}, {129, 130}, {136, 136}});
}

BOOL comm_gpio(WORD model) { return in_rows(model, {{94, 95}, {116, 117}, {127, 128}, {139, 140}}); }

BOOL comm_screen_device(WORD model) {
  // The check is there for the report; the ranges alone would already answer FALSE.
  if (model >= NUM_DEVICE_MODEL) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  return in_rows(model, {{101, 101}, {103, 103}, {105, 105}, {108, 108}, {112, 112}, {116, 116}, {127, 127},
                         {132, 132}, {139, 139}});
}
