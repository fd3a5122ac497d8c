// Output build of the I/O template, with the output-only operations: network fields,
// whole-router offers and the status-required mark.
#include "router/routerio_impl.h"
#include "router/rinfo.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"

using routerio::NONE;

MEMIDX create_router_output2(MEMIDX router_index, const char* name, WORD name_type, OUTPUT_TYPE output_type,
                             CONTROL_TYPE control_type, CREATE_MODE mode, MEMIDX existing_index, DEVIDX too_index,
                             TALLY_OBJECT_TYPE too_type) {
  return routerio::create<true>(router_index, name, name_type, output_type, control_type, mode, existing_index,
                                too_index, too_type);
}
MEMIDX create_router_output(MEMIDX router_index, const char* name, WORD name_type, OUTPUT_TYPE output_type,
                            CONTROL_TYPE control_type, CREATE_MODE mode, MEMIDX existing_index) {
  return create_router_output2(router_index, name, name_type, output_type, control_type, mode, existing_index,
                               DEVIDX_NONE, TOOBJ_NULL);
}
MEMIDX find_router_output2(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe, DEVIDX too_index,
                           TALLY_OBJECT_TYPE too_type) {
  return routerio::find<true>(router_index, name, create, subscribe, too_index, too_type);
}
MEMIDX find_router_output(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe) {
  return find_router_output2(router_index, name, create, subscribe, DEVIDX_NONE, TOOBJ_NULL);
}
MEMIDX get_router_output_index2(MEMIDX router_index, const char* name, WORD name_type, TALLY_OBJECT_TYPE too_type,
                                DEVIDX too_index) {
  return routerio::index_by_name<true>(router_index, name, name_type, too_type, too_index);
}
MEMIDX get_router_output_index(MEMIDX router_index, const char* name, WORD name_type) {
  return get_router_output_index2(router_index, name, name_type, TOOBJ_NULL, DEVIDX_NONE);
}
BOOL router_output_insert(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  return routerio::insert<true>(router_index, io_index, name, name_type);
}
BOOL router_output_rename(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  return routerio::rename<true>(router_index, io_index, name, name_type);
}
BOOL delete_router_output_name(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  return routerio::delete_name<true>(router_index, io_index, name_type);
}
WORD _get_router_output_name(MEMIDX router_index, char* buffer, WORD length, WORD name_type, MEMIDX io_index,
                             const char* file, int line) {
  return routerio::get_name<true>(router_index, buffer, length, name_type, io_index, file, line);
}
void clear_router_output(MEMIDX io_index) { routerio::clear<true>(io_index); }
BOOL router_output_reference_insert(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  return routerio::reference_insert<true>(io_index, index, type);
}
void router_output_reference_delete(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  router_hooks.vidiru_prelock();
  routerio::reference_delete<true>(io_index, index, type, true);
  router_hooks.vidiru_unprelock();
}
void router_output_reference_cancel(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  routerio::reference_delete<true>(io_index, index, type, false);
}
BOOL create_dual_named_output(MEMIDX router_index, const char* primary, const char* secondary) {
  return routerio::dual_named<true>(router_index, primary, secondary, DEVIDX_NONE, TOOBJ_NULL);
}
BOOL create_primary_named_output(MEMIDX router_index, const char* primary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  return routerio::primary_named<true>(router_index, primary, too_index, too_type);
}

BOOL router_output_reference_find(MEMIDX io_index, MEMIDX* input_index) {
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, io_index);
  if (!io) return FALSE;
  BOOL result = FALSE;
  router_detail::reference_walk(&io->reference, [&](const REFERENCE& ref) {
    if (ref.type == REF_SIGNAL) {
      MEMIDX found = NONE;
      result = router_hooks.signal_reference_find(ref.index, &found);
      if (result && input_index) *input_index = found;
    }
    return false;
  });
  return result;
}

void router_output_gblnet_init(ROUTER_OUTPUT* output) {
  if (!output) return;
  output->gblnet_info.host_node_index = ROUTER_GBLNET_NODE_NONE;
  queueBMX_setup(&output->gblnet_info.subscribed_node_list, nullptr, ROUTER_GBLNET_NODE_NONE);
  memset(output->gblnet_info.subscribed_node_list_bitmap, 0, sizeof output->gblnet_info.subscribed_node_list_bitmap);
  for (MEMIDX& q : output->gblnet_info.qloc) q = NONE;
}

namespace {

// Walks the router's outputs in creation order, calling each(output index).
template <class Each>
void walk_outputs(ROUTER* r, Each each) {
  router_detail::queue_walk(r->output_list.start, [&](WORD, WORD output) { each(output); });
}

}  // namespace

void router_outputs_init(MEMIDX router_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_AT(router_index);
  if (!r || !r->init_fnc) return;
  walk_outputs(r.get(), [&](MEMIDX output) {
    auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output);
    if (io && r->init_fnc(r->port, router_index, output, RIOE_OUTPUT_NEW)) io->flags |= RIO_FLAG_ACCEPTED;
  });
  router_hooks.device_supervisor_device_create_event();
}

void router_outputs_reset(MEMIDX router_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_AT(router_index);
  if (!r || !r->init_fnc) return;
  walk_outputs(r.get(), [&](MEMIDX output) {
    auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output);
    if (io) io->flags &= ~RIO_FLAG_ACCEPTED;
  });
}

void router_output_accepted(MEMIDX output_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto io = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
  if (io) io->flags |= RIO_FLAG_ACCEPTED;
}

// Clears the crosspoints of every output, without change notices.
void router_outputs_clear(MEMIDX router_index) {
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto r = ROUTER_AT(router_index);
  if (!r) return;
  walk_outputs(r.get(), [](MEMIDX output) { router_xpt_clear(output, nullptr, 0); });
}

void router_output_release(ROUTER_OUTPUT* output) {
  if (!output) return;
  router_output_tally_queues_release(output);
  rlocal_release(TRUE, &output->local_name);
  router_output_gblnet_release(output);
  // The selected inputs and the crosspoint bitmap go with the output.
  while (output->status.start != NONE) {
    if (!_unqueue(nullptr, output->status.start, &output->status.start, &output->status.end, __FILE__, __LINE__))
      break;
  }
  if (output->inputs) {
    exec_free(output->inputs);
    output->inputs = nullptr;
  }
}
