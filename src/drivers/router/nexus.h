// The Nexus router driver (row 38 "NEXUS"): Stage Tec Nexus systems over a serial port
// (the port's format, no default), at most 4 ports, several routers per port, each
// covering the Nexus nodes of the 32-bit node mask in its first device address (0: nodes
// 1-31). The protocol is nexus_link.h; the serial port, its rings and the task's start
// are the serial router core's (srcore.h). Takes reach the driver through the callback
// it hands to router output control; the row's take slot does nothing.
//
// Writing never waits for the transmitter: a frame the transmit ring cannot take is
// dropped, reported and counted, and the command's retries take over.
#pragma once

#include <mutex>

#include "comm/comm_model.h"
#include "drivers/router/nexus_link.h"
#include "drivers/serialrouter/srcore.h"
#include "qmx_types.h"
#include "router/routeroc.h"

constexpr WORD RM_NEXUS = 38;
constexpr WORD NEXUS_RECORDS = 4;
constexpr WORD NEXUS_ROUTERS = 16;         // routers of one port
constexpr WORD NEXUS_OUTPUTS = 4000;       // outputs of one port
constexpr long NEXUS_TAKE_TIMEOUT_MS = 5000;
constexpr DWORD NEXUS_PASS_MS = 100;
constexpr WORD NEXUS_NAME_SIZE = 8;

struct NEXUS_ROUTER {
  MEMIDX router;  // 0xFFFF: free
  DWORD mask;
};
struct NEXUS_OUTPUT {
  char name[NEXUS_NAME_SIZE];
  MEMIDX router;
  MEMIDX index;  // the router's output of that name (its deletion removes the entry)
};

struct NEXUS_PORT {
  SRCORE_PORT core;
  std::recursive_mutex link_lock;  // the link, the routers and the output list
  NEXUS_LINK link;
  char port_format[30];
  NEXUS_ROUTER routers[NEXUS_ROUTERS];
  NEXUS_OUTPUT outputs[NEXUS_OUTPUTS];
  int output_count;
};

extern NEXUS_PORT nexus_port[NEXUS_RECORDS];
extern SRCORE_STATE nexus_state;
extern BYTE nexus_event[128];

// ---- Driver-table operations: row 38 ----
BOOL nexus_init();
BOOL nexus_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL nexus_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nexus_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Task and callbacks (exposed for tests) ----
DWORD nexus_task(void* ptr);
void nexus_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// One pass of the port task after `elapsed` ms (under the port's lock).
void nexus_port_pass(NEXUS_PORT& port, int elapsed);
// Router output control's take callback: queues a take of the output to the first input.
void nexus_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
