// Input build of the I/O template.
#include "router/routerio_impl.h"
#include "router/routerio_tally.h"

using routerio::NONE;

// Gives the input side of the I/O template its callable functions: each one forwards to a routerio
// body built with IsOutput false. The short forms go through the "2" forms with no tally object,
// so both take the same path. The release at the end is written out here rather than taken from
// the template, and works on a record pointer instead of an index.
MEMIDX create_router_input2(MEMIDX router_index, const char* name, WORD name_type, CREATE_MODE mode,
                            MEMIDX existing_index, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  // OPT_NULL and CT_NULL only fill the output parameters; the input build does not store them.
  return routerio::create<false>(router_index, name, name_type, OPT_NULL, CT_NULL, mode, existing_index, too_index,
                                 too_type);
}
MEMIDX create_router_input(MEMIDX router_index, const char* name, WORD name_type, CREATE_MODE mode,
                           MEMIDX existing_index) {
  // DEVIDX_NONE with TOOBJ_NULL makes tally_depend return at once, so no dependency is registered.
  return create_router_input2(router_index, name, name_type, mode, existing_index, DEVIDX_NONE, TOOBJ_NULL);
}
MEMIDX find_router_input2(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe, DEVIDX too_index,
                          TALLY_OBJECT_TYPE too_type) {
  return routerio::find<false>(router_index, name, create, subscribe, too_index, too_type);
}
MEMIDX find_router_input(MEMIDX router_index, const char* name, BOOL create, BOOL subscribe) {
  return find_router_input2(router_index, name, create, subscribe, DEVIDX_NONE, TOOBJ_NULL);
}
// Here the tally type comes before the tally index, the reverse of the create and find calls.
MEMIDX get_router_input_index2(MEMIDX router_index, const char* name, WORD name_type, TALLY_OBJECT_TYPE too_type, DEVIDX too_index) {
  return routerio::index_by_name<false>(router_index, name, name_type, too_type, too_index);
}
MEMIDX get_router_input_index(MEMIDX router_index, const char* name, WORD name_type) {
  return get_router_input_index2(router_index, name, name_type, TOOBJ_NULL, DEVIDX_NONE);
}
BOOL router_input_insert(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  return routerio::insert<false>(router_index, io_index, name, name_type);
}
BOOL router_input_rename(MEMIDX router_index, MEMIDX io_index, const char* name, WORD name_type) {
  return routerio::rename<false>(router_index, io_index, name, name_type);
}
BOOL delete_router_input_name(MEMIDX router_index, MEMIDX io_index, WORD name_type) {
  return routerio::delete_name<false>(router_index, io_index, name_type);
}
WORD _get_router_input_name(MEMIDX router_index, char* buffer, WORD length, WORD name_type, MEMIDX io_index,
                            const char* file, int line) {
  return routerio::get_name<false>(router_index, buffer, length, name_type, io_index, file, line);
}
void clear_router_input(MEMIDX io_index) { routerio::clear<false>(io_index); }
BOOL router_input_reference_insert(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  return routerio::reference_insert<false>(io_index, index, type);
}
void router_input_reference_delete(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  // The last argument asks for report cancelling, which the template does for outputs alone, so
  // for inputs delete and cancel have the same effect.
  routerio::reference_delete<false>(io_index, index, type, true);
}
void router_input_reference_cancel(MEMIDX io_index, MEMIDX index, REFERENCE_TYPE type) {
  routerio::reference_delete<false>(io_index, index, type, false);
}
BOOL create_dual_named_input(MEMIDX router_index, const char* primary, const char* secondary, DEVIDX too_index,
                             TALLY_OBJECT_TYPE too_type) {
  return routerio::dual_named<false>(router_index, primary, secondary, too_index, too_type);
}
BOOL create_primary_named_input(MEMIDX router_index, const char* primary, DEVIDX too_index, TALLY_OBJECT_TYPE too_type) {
  return routerio::primary_named<false>(router_index, primary, too_index, too_type);
}

// Accepts null. The tally queues are released first, then the local-name table that create
// attached to the record.
void router_input_release(ROUTER_INPUT* input) {
  if (!input) return;
  router_input_tally_queues_release(input);
  rlocal_release(FALSE, &input->local_name);
}
