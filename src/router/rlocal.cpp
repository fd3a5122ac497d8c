// Local names of router inputs and outputs per tally area.
#include "router/rlocal.h"

#include "exec/exec.h"
#include "memory/arraysize.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/router.h"
#include "router/router_internal.h"

using router_detail::NONE;

namespace {

// Characters a local name keeps.
constexpr WORD kLocalNameLength = 80;

// The array handles of the areas, by area (filled by the program memory map).
const MEMHDL* const atp_src_local_name[RLOCAL_AREA_MAX] = {
    &atp_local_iname_0, &atp_local_iname_1, &atp_local_iname_2, &atp_local_iname_3,
    &atp_local_iname_4, &atp_local_iname_5, &atp_local_iname_6, &atp_local_iname_7,
};
// The position is the area number, as in the input table. Both tables hold addresses of the
// handles, not their values, so rlocal_array reads the handle that is current at each call.
const MEMHDL* const atp_dst_local_name[RLOCAL_AREA_MAX] = {
    &atp_local_oname_0, &atp_local_oname_1, &atp_local_oname_2, &atp_local_oname_3,
    &atp_local_oname_4, &atp_local_oname_5, &atp_local_oname_6, &atp_local_oname_7,
};

BOOL area_ok(WORD tally_area) {
  // The first limit can move at run time; the second keeps the index inside the handle tables and
  // each I/O's own table, however far the count is raised.
  if (tally_area >= name_tally_area_count || tally_area >= RLOCAL_AREA_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return TRUE;
}

// The I/O's local-name table entry of an area, under the I/O's element lock.
template <class Record, class Body>
auto with_entry(WORD io_array, MEMIDX ioindex, WORD tally_area, Body body) {
  auto io = router_detail::Element<Record>(io_array, ioindex, __FILE__, __LINE__);
  if (!io || !io->local_name) {
    REPORT_ERROR(RPT_FATAL, "");
    // The body still runs, without an entry, so each caller decides its own failure result:
    // rlocal_set gives FALSE, rlocal_get gives 0.
    return body(nullptr);
  }
  return body(&io->local_name[tally_area]);
}

}  // namespace

MEMHDL rlocal_array(BOOL dest, WORD tally_area) {
  // Checks the table size only, not name_tally_area_count, so that rlocal_release can also reach
  // areas above the present count.
  if (tally_area >= RLOCAL_AREA_MAX) return NONE;
  return dest ? *atp_dst_local_name[tally_area] : *atp_src_local_name[tally_area];
}

void rlocal_init() {}

BOOL rlocal_set(BOOL dest, WORD tally_area, MEMIDX ioindex, const char* name) {
  if (!area_ok(tally_area)) return FALSE;
  const MEMHDL area_array = rlocal_array(dest, tally_area);
  auto set = [&](MEMIDX* entry) -> BOOL {
    if (!entry) return FALSE;
    if (*entry == NONE) {
      const MEMIDX element = array_element_assign(area_array);
      if (element == NONE) {
        REPORT_ERROR(RPT_FATAL, "");
        return FALSE;
      }
      // The new text is emptied before its index goes into the entry, so the comparison below
      // starts from an empty text. A first name that is itself empty therefore takes an element
      // but returns FALSE.
      auto text = router_detail::Element<char>(area_array, element, __FILE__, __LINE__);
      if (text) text.get()[0] = '\0';
      *entry = element;
    }
    auto text = router_detail::Element<char>(area_array, *entry, __FILE__, __LINE__);
    if (!text) return FALSE;
    WORD change = 0;
    strncmpcpy(text.get(), name ? name : "", kLocalNameLength, &change);
    return change ? TRUE : FALSE;
  };
  return dest ? with_entry<ROUTER_OUTPUT>(atp_router_output, ioindex, tally_area, set)
              : with_entry<ROUTER_INPUT>(atp_router_input, ioindex, tally_area, set);
}

WORD rlocal_get(BOOL dest, WORD tally_area, MEMIDX ioindex, char* name, WORD name_size) {
  // Emptied before the checks, so the caller holds a terminated text on each early return.
  if (name && name_size) name[0] = '\0';
  if (!area_ok(tally_area)) return 0;
  const MEMHDL area_array = rlocal_array(dest, tally_area);
  auto get = [&](MEMIDX* entry) -> WORD {
    if (!entry || *entry == NONE || !name || name_size == 0) return 0;
    auto text = router_detail::Element<char>(area_array, *entry, __FILE__, __LINE__);
    if (!text) return 0;
    WORD size = name_size;
    return strncopy3(name, text.get(), &size);
  };
  return dest ? with_entry<ROUTER_OUTPUT>(atp_router_output, ioindex, tally_area, get)
              : with_entry<ROUTER_INPUT>(atp_router_input, ioindex, tally_area, get);
}

void rlocal_release(BOOL dest, MEMIDX** local_name) {
  if (!local_name || !*local_name) return;
  // Walks all RLOCAL_AREA_MAX entries whatever the run-time count is, because the table always has
  // that size.
  for (WORD a = 0; a < RLOCAL_AREA_MAX; ++a) {
    const MEMIDX element = (*local_name)[a];
    if (element != NONE) array_element_delete(rlocal_array(dest, a), element, __FILE__, __LINE__);
  }
  exec_free(*local_name);
  *local_name = nullptr;
}
