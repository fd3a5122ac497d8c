// Stand-in for the router services of the communication area (see the header).
#include "comm/comm_standin_router.h"

#include "platform/report.h"

// The router record's port fields, kept by the router area; the communication area
// reaches them through the router rows of its own hook table.
void router_port_register(MEMIDX router_index, WORD physical_port, BOOL reg,
                          BOOL (*init_fnc)(PPORT, MEMIDX, MEMIDX, WORD));
WORD router_port_get(MEMIDX router_index);
void router_handle_set(MEMIDX router_index, WORD logical_port);
WORD router_handle_get(MEMIDX router_index);

void router_register(WORD physical_port, WORD device_index, BOOL reg, BOOL (*init_fnc)(PPORT, MEMIDX, MEMIDX, WORD)) {
  router_port_register(device_index, physical_port, reg, init_fnc);
}

WORD get_device_physical_port(MEMIDX router_index) { return router_port_get(router_index); }

void comm_device_port_register(MEMIDX router_index, WORD logical_port) { router_handle_set(router_index, logical_port); }

WORD get_device_logical_port(MEMIDX router_index) { return router_handle_get(router_index); }

BOOL comm_switcher(WORD) { return FALSE; }

BOOL comm_network_router(WORD, BOOL, BOOL) { return FALSE; }

WORD _get_logical_port(WORD model, WORD pport, BOOL) {
  if (model == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "GetLogPort on user-defined device type");
    return 0xFFFF;
  }
  if (model > 140 || pport > 13) return 0xFFFF;
  return pport;
}

void comm_port_format(WORD, WORD, const char*) {}
