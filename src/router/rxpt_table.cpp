// The crosspoint table of a router as a reader outside the router area sees it: each
// output's number and the number of the first input it selects, and the hand-on of a
// change of an output (or the going of a router) to the web console.
#include <algorithm>

#include "memory/array.h"
#include "memory/memmap.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/rxpt.h"

using router_detail::NONE;

namespace {

// The number of the first input a locked output selects; ROUTER_IO_CAPACITY when it
// selects none.
WORD first_selected_number(ROUTER_OUTPUT* o) {
  MEMIDX position = router_status_start(o);
  MEMIDX input = NONE;
  if (!router_status(o, &input, &position) || input == NONE) return ROUTER_IO_CAPACITY;
  auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, input);
  return in ? in->input_no : ROUTER_IO_CAPACITY;
}

// Name and counts of a locked router.
void router_head(MEMIDX router_index, const ROUTER* r, ROUTER_XPT_HEAD* head) {
  head->router_index = router_index;
  head->name[0] = '\0';
  get_router_name(head->name, sizeof head->name, router_index);
  head->outputs = r->output_count;
  head->inputs = r->input_count;
}

}  // namespace

MEMIDX router_next_in_use(MEMIDX from) {
  WORD index = from;
  if (index == NONE || !array_scan2(atp_router, &index)) return NONE;
  return index;
}

WORD router_xpt_table(MEMIDX router_index, ROUTER_XPT_HEAD* head, ROUTER_XPT_ENTRY* entries, WORD size) {
  if (!head) return 0;
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  if (!r) {
    *head = ROUTER_XPT_HEAD{};
    head->router_index = NONE;
    return 0;
  }
  router_head(router_index, r.get(), head);
  WORD n = 0;
  router_detail::queue_walk(r->output_list.start, [&](WORD, WORD output) {
    if (!entries || n >= size) return;
    auto o = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output);
    if (!o) return;
    entries[n++] = ROUTER_XPT_ENTRY{o->output_no, first_selected_number(o.get())};
  });
  // The list is in creation order; a reader gets output-number order.
  std::sort(entries, entries + n,
            [](const ROUTER_XPT_ENTRY& a, const ROUTER_XPT_ENTRY& b) { return a.output_no < b.output_no; });
  return n;
}

BOOL router_xpt_entry(MEMIDX output_index, ROUTER_XPT_HEAD* head, ROUTER_XPT_ENTRY* entry) {
  if (!head || !entry) return FALSE;
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto o = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
  if (!o || o->router == NONE) return FALSE;
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, o->router);
  if (!r) return FALSE;
  router_head(o->router, r.get(), head);
  *entry = ROUTER_XPT_ENTRY{o->output_no, first_selected_number(o.get())};
  return TRUE;
}

void router_xpt_report(MEMIDX router_index, MEMIDX output_index) {
  router_hooks.wapi_router_xpt_report(router_index, output_index);
}

void router_remove_report(MEMIDX router_index) { router_hooks.wapi_router_remove_report(router_index); }
