// The internal router of a serial multiviewer driver: one router per unit named after
// the driver ("KALEIDO" or "ZANDAR" followed by the faux-hex digit of the unit's
// interface number plus one), its input and output counts in its definition as the
// driver gives them. The inputs are layout names: the name routed to a port's output
// is the layout its multiviewer is told to show.
//
// Kaleido: 256 inputs, 8 outputs, the definition stored, one output "COM%02d" per
// logical port served (logical port + 1) defined through mv_router_output_create.
// Zandar: 16 inputs, 13 outputs, the definition not stored, the router made by name
// when the definition made none, its outputs found by the ports' names.
#pragma once

#include "qmx_types.h"

constexpr MEMIDX MV_ROUTER_NONE = 0xFFFF;

// How a driver's router is defined and found.
struct MV_ROUTER_SHAPE {
  const char* prefix = "";
  WORD inputs = 256;
  WORD outputs = 8;
  // The definition goes to the configuration store (kept over a restart).
  bool stored = true;
  // The unit digit written when the interface number has none ('\0': no digit).
  char no_digit = '0';
  // Looked up by get_router_index, which makes a bare router of the name when the
  // definition made none; otherwise only found.
  bool made_by_name = false;
};

// The router's name for a driver prefix ("KALEIDO" gives "KALEIDO2" on unit 1).
void mv_router_name(const char* prefix, char* name, WORD size);
// Defines the router (a definition record through the router core, message source 2,
// priority 255) and looks it up; its index, MV_ROUTER_NONE when it could not be had.
MEMIDX mv_router_create(const MV_ROUTER_SHAPE& shape);
// Defines the port's output (router name, "COM%02d" twice, output type and control
// type "0") and looks it up by its second name; MV_ROUTER_NONE when not found.
MEMIDX mv_router_output_create(const char* prefix, MEMIDX router_index, LPORT lport);
// The name of the input routed to the output, at most `size` - 1 characters; its
// length, 0 when nothing is routed.
WORD mv_router_routed_name(MEMIDX router_index, MEMIDX output_index, char* name, WORD size);
