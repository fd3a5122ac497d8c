// The GPI port layer's part of the composition root: its own upward rows
// (GPI_HOOKS) and the lower areas' rows that wait for it, filled by wiring_fill.
#pragma once

#include "qmx_types.h"

enum SDTYPE : DWORD;
struct STATUS_DEVICE;

void gpi_wiring_fill();

// ROUTER_HOOKS::gpiport_event: a router (DR) or output-control (OC) definition, its
// infos as the router's 16-bit words.
void wiring_gpiport_router_event(WORD event, BOOL define, WORD port, WORD model, WORD interface_no, WORD extra);
// STATDEV_SERVICES::gpiport_event: a GPI status-device definition.
void wiring_gpiport_statdev_event(WORD event, BOOL create, WORD port, WORD base, SDVIDX statdev_index,
                                  SDTYPE type);
// STATDEV_SERVICES::gpiport_change_post: the change notice, its result dropped.
void wiring_gpiport_change_post(SDVIDX statdev_index);
// The result text (second text line) of a locked status device; "" for null.
const char* wiring_statdev_result_text(const STATUS_DEVICE* device);
