// The crosspoint table of a router as a reader outside the router area sees it: each
// output's name and the name of the first input it selects, and the hand-on of a
// change of an output (or the going of a router) to the web console.
#include <algorithm>
#include <cstring>

#include "memory/array.h"
#include "memory/memmap.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routerio.h"
#include "router/rxpt.h"

using router_detail::NONE;

namespace {

// The index of the first input a locked output selects; none when it selects none.
MEMIDX first_selected_input(ROUTER_OUTPUT* o) {
  MEMIDX position = router_status_start(o);
  MEMIDX input = NONE;
  if (!router_status(o, &input, &position)) return NONE;
  return input;
}

// Name and counts of a locked router.
void router_head(MEMIDX router_index, const ROUTER* r, ROUTER_XPT_HEAD* head) {
  head->router_index = router_index;
  head->name[0] = '\0';
  get_router_name(head->name, sizeof head->name, router_index);
  head->outputs = r->output_count;
  head->inputs = r->input_count;
}

// The I/O's device name, else its configured name, into name (ROUTER_XPT_NAME_MAX + 1
// bytes); FALSE when it has neither (gone). Takes the I/O array's write lock: never
// called under the router array's gate.
bool io_name(bool output, MEMIDX router_index, MEMIDX io_index, char* name) {
  name[0] = '\0';
  for (WORD type : {WORD{1}, WORD{0}}) {
    const WORD n = output ? get_router_output_name(router_index, name, ROUTER_XPT_NAME_MAX, type, io_index)
                          : get_router_input_name(router_index, name, ROUTER_XPT_NAME_MAX, type, io_index);
    if (n > 0) {
      name[ROUTER_XPT_NAME_MAX] = '\0';
      return true;
    }
  }
  name[0] = '\0';
  return false;
}

// Fills the entry's names from its indexes; FALSE when the output, or the input it
// selects, is gone.
bool entry_names(MEMIDX router_index, ROUTER_XPT_ENTRY* e) {
  if (!io_name(true, router_index, e->output_index, e->output_name)) return false;
  if (e->input_index == NONE) {
    e->input_name[0] = '\0';
    return true;
  }
  return io_name(false, router_index, e->input_index, e->input_name);
}

ROUTER_XPT_ENTRY unnamed(MEMIDX output_index, MEMIDX input_index) {
  ROUTER_XPT_ENTRY e{};
  e.output_index = output_index;
  e.input_index = input_index;
  return e;
}

}  // namespace

MEMIDX router_next_in_use(MEMIDX from) {
  WORD index = from;
  if (index == NONE || !array_scan2(atp_router, &index)) return NONE;
  return index;
}

WORD router_xpt_table(MEMIDX router_index, ROUTER_XPT_HEAD* head, std::vector<ROUTER_XPT_ENTRY>* entries) {
  if (entries) entries->clear();
  if (!head) return 0;
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
    if (!r) {
      *head = ROUTER_XPT_HEAD{};
      head->router_index = NONE;
      return 0;
    }
    router_head(router_index, r.get(), head);
    if (!entries) return 0;
    entries->reserve(r->output_count);
    router_detail::queue_walk(r->output_list.start, [&](WORD, WORD output) {
      auto o = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output);
      if (!o) return;
      entries->push_back(unnamed(output, first_selected_input(o.get())));
    });
  }
  // The names, outside the gate; an I/O gone meanwhile is left out.
  std::erase_if(*entries, [&](ROUTER_XPT_ENTRY& e) { return !entry_names(router_index, &e); });
  // The list is in creation order; a reader gets the order of the outputs' names.
  std::sort(entries->begin(), entries->end(), [](const ROUTER_XPT_ENTRY& a, const ROUTER_XPT_ENTRY& b) {
    const int c = strcmp(a.output_name, b.output_name);
    return c != 0 ? c < 0 : a.output_index < b.output_index;
  });
  return static_cast<WORD>(entries->size());
}

BOOL router_xpt_entry(MEMIDX output_index, ROUTER_XPT_HEAD* head, ROUTER_XPT_ENTRY* entry) {
  if (!head || !entry) return FALSE;
  {
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto o = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!o || o->router == NONE) return FALSE;
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, o->router);
    if (!r) return FALSE;
    router_head(o->router, r.get(), head);
    *entry = unnamed(output_index, first_selected_input(o.get()));
  }
  return entry_names(head->router_index, entry) ? TRUE : FALSE;
}

void router_xpt_report(MEMIDX router_index, MEMIDX output_index) {
  router_hooks.wapi_router_xpt_report(router_index, output_index);
}

void router_remove_report(MEMIDX router_index) { router_hooks.wapi_router_remove_report(router_index); }
