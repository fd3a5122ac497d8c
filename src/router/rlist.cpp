// Iteration lists of a router's outputs, inputs and controlled outputs, and the
// cursors other modules walk them with.
//
// Every cursor operation takes the router gate's writer lock for its whole run, so
// cursor moves are serialised across all routers and a cursor never moves while
// another task repairs it.
#include <algorithm>

#include "platform/report.h"
#include "router/router.h"
#include "router/router_internal.h"
#include "router/rxpt.h"

using router_detail::NONE;
using router_detail::RouterList;

namespace {

// The fields of one list in a router record.
struct ListFields {
  QUEUE_START* list;
  MEMIDX* cursors;
  WORD* stack;
  WORD* top;
};

ListFields fields_of(ROUTER* r, RouterList which) {
  switch (which) {
    case RouterList::outputs:
      return {&r->output_list, r->next_output, r->oplistfreelist, &r->oplisttop};
    case RouterList::inputs:
      return {&r->input_list, r->next_input, r->iplistfreelist, &r->iplisttop};
    case RouterList::ctrl_outputs:
      break;
  }
  return {&r->ctrl_output_list, r->ctrl_next_output, r->ctrloplistfreelist, &r->ctrloplisttop};
}

// Runs body(fields) under the writer lock with the router element locked; `fallback`
// when the router does not exist.
template <class T, class Body>
T with_list(MEMIDX router_index, RouterList which, T fallback, Body body) {
  auto gate = ROUTER_ARRAY_LOCKW(atp_router);
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  if (!r) return fallback;
  return body(fields_of(r.get(), which));
}

// The payload of a node and the node after it (none after the last; a node that is
// its own successor counts as the last).
MEMIDX read_node(WORD node, WORD* next) {
  WORD payload = NONE;
  const WORD after = queue_forward(&payload, node);
  *next = after == node ? NONE : after;
  return payload;
}

bool user_valid(WORD user) {
  if (user < ROUTER_CURSORS) return true;
  REPORT_ERROR(RPT_FATAL, "");
  return false;
}

WORD hand_out(MEMIDX router_index, RouterList which) {
  return with_list<WORD>(router_index, which, ROUTER_CURSORS, [](ListFields f) -> WORD {
    if (*f.top == 0) return ROUTER_CURSORS;
    *f.top = static_cast<WORD>(*f.top - 1);
    return f.stack[*f.top];
  });
}

void give_back(WORD user, MEMIDX router_index, RouterList which) {
  if (user >= ROUTER_CURSORS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  with_list<int>(router_index, which, 0, [user](ListFields f) {
    // A number that is already free stays free once: taking it twice would hand
    // one cursor to two users.
    if (*f.top >= ROUTER_CURSORS || std::find(f.stack, f.stack + *f.top, user) != f.stack + *f.top) return 0;
    f.stack[*f.top] = user;
    *f.top = static_cast<WORD>(*f.top + 1);
    return 0;
  });
}

BOOL present(MEMIDX router_index, RouterList which) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  if (!r) return FALSE;
  return fields_of(r.get(), which).list->start != NONE ? TRUE : FALSE;
}

MEMIDX round_robin(WORD user, MEMIDX router_index, RouterList which, bool advance) {
  if (!user_valid(user)) return NONE;
  return with_list<MEMIDX>(router_index, which, NONE, [&](ListFields f) -> MEMIDX {
    if (f.list->start == NONE) return NONE;
    const WORD node = f.cursors[user] == NONE ? f.list->start : f.cursors[user];
    WORD next = NONE;
    const MEMIDX element = read_node(node, &next);
    if (advance) f.cursors[user] = next == NONE ? f.list->start : next;
    return element;
  });
}

// One step of a scan (no wrap); the cursor moves to the node after the one read.
MEMIDX scan_step(ListFields f, WORD user, BOOL firstcall) {
  if (f.list->start == NONE) return NONE;
  const WORD node = firstcall ? f.list->start : f.cursors[user];
  if (node == NONE) return NONE;
  WORD next = NONE;
  const MEMIDX element = read_node(node, &next);
  f.cursors[user] = next;
  return element;
}

MEMIDX scan(WORD user, MEMIDX router_index, RouterList which, BOOL firstcall) {
  if (!user_valid(user)) return NONE;
  return with_list<MEMIDX>(router_index, which, NONE,
                           [&](ListFields f) { return scan_step(f, user, firstcall); });
}

void repair(MEMIDX router_index, MEMIDX index, RouterList which) {
  auto gate = ROUTER_ARRAY_LOCKW(atp_router);
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  if (!r) return;
  MEMIDX node = NONE;
  if (which == RouterList::inputs) {
    auto in = ROUTER_ELEMENT(ROUTER_INPUT, atp_router_input, index);
    if (in) node = in->input_list_loc;
  } else {
    auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, index);
    if (out) node = which == RouterList::outputs ? out->output_list_loc : out->ctrl_output_list_loc;
  }
  router_detail::list_cursors_repair(r.get(), which, node);
}

}  // namespace

namespace router_detail {

void list_cursors_repair(ROUTER* r, RouterList which, MEMIDX node) {
  if (!r) return;
  if (node == NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const ListFields f = fields_of(r, which);
  WORD next = NONE;
  read_node(node, &next);
  for (WORD u = 0; u < ROUTER_CURSORS; ++u)
    if (f.cursors[u] == node) f.cursors[u] = next;
}

}  // namespace router_detail

WORD router_output_list_register(MEMIDX router_index) { return hand_out(router_index, RouterList::outputs); }
WORD router_input_list_register(MEMIDX router_index) { return hand_out(router_index, RouterList::inputs); }
WORD router_ctrl_output_list_register(MEMIDX router_index) {
  return hand_out(router_index, RouterList::ctrl_outputs);
}
void router_output_list_unregister(WORD user, MEMIDX router_index) {
  give_back(user, router_index, RouterList::outputs);
}
void router_input_list_unregister(WORD user, MEMIDX router_index) { give_back(user, router_index, RouterList::inputs); }
void router_ctrl_output_list_unregister(WORD user, MEMIDX router_index) {
  give_back(user, router_index, RouterList::ctrl_outputs);
}
BOOL router_output_list_present(WORD, MEMIDX router_index) { return present(router_index, RouterList::outputs); }
BOOL router_input_list_present(WORD, MEMIDX router_index) { return present(router_index, RouterList::inputs); }
MEMIDX router_output_next(WORD user, MEMIDX router_index) {
  return round_robin(user, router_index, RouterList::outputs, true);
}
MEMIDX router_input_next(WORD user, MEMIDX router_index) {
  return round_robin(user, router_index, RouterList::inputs, true);
}
MEMIDX router_output_current(WORD user, MEMIDX router_index) {
  return round_robin(user, router_index, RouterList::outputs, false);
}
MEMIDX router_input_current(WORD user, MEMIDX router_index) {
  return round_robin(user, router_index, RouterList::inputs, false);
}
MEMIDX router_output_list_scan(WORD user, MEMIDX router_index, BOOL firstcall) {
  return scan(user, router_index, RouterList::outputs, firstcall);
}
MEMIDX router_input_list_scan(WORD user, MEMIDX router_index, BOOL firstcall) {
  return scan(user, router_index, RouterList::inputs, firstcall);
}

MEMIDX router_ctrl_output_next2(WORD user, MEMIDX router_index, BOOL firstcall, BOOL check_all) {
  if (!user_valid(user)) return NONE;
  return with_list<MEMIDX>(router_index, RouterList::ctrl_outputs, NONE, [&](ListFields f) -> MEMIDX {
    MEMIDX candidate = scan_step(f, user, firstcall);
    if (candidate == NONE || check_all) return candidate;
    while (!roc_output_change_flag(candidate, FALSE, FALSE)) {
      if (f.cursors[user] == NONE) return NONE;
      candidate = scan_step(f, user, FALSE);
      if (candidate == NONE) return NONE;
    }
    roc_output_change_flag(candidate, TRUE, FALSE);
    return candidate;
  });
}

MEMIDX router_ctrl_output_next(WORD user, MEMIDX router_index, BOOL firstcall) {
  return router_ctrl_output_next2(user, router_index, firstcall, FALSE);
}

void router_output_list_update(MEMIDX router_index, MEMIDX output_index) {
  repair(router_index, output_index, RouterList::outputs);
}
void router_input_list_update(MEMIDX router_index, MEMIDX input_index) {
  repair(router_index, input_index, RouterList::inputs);
}
void router_ctrl_output_list_update(MEMIDX router_index, MEMIDX output_index) {
  repair(router_index, output_index, RouterList::ctrl_outputs);
}

void router_ctrl_output_insert(MEMIDX router_index, MEMIDX output_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  auto out = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
  if (!r || !out || out->router != router_index) return;
  // One node per output: a second set-up would leave a node that outlives the output.
  if (out->ctrl_output_list_loc != NONE) return;
  QUEUE_START* list = &r->ctrl_output_list;
  if (_queue_after(output_index, list->end, &list->start, &list->end, __FILE__, __LINE__))
    out->ctrl_output_list_loc = list->end;
}
