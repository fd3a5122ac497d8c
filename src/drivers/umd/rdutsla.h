// The TSL UMD 3.1 / 4.0 serial display driver: model RDUTSLA (driver-table row 125),
// status devices of type SD_RDU_TSLA on logical serial ports 0-12. Each display has an
// ID 0-4,096 (its low 8 bits address it on the line); two displays with one ID on a
// port with pairing on share one message, 8 columns each. Built on the serial
// display-driver template (rdu_msg.h) with the TSL 4.0 reader and former
// (tsl4_message.h); per port it adds the TSL version and pairing options.
//
// Driver words of a display: 0 the list marker 0xABCF while it is on a device list,
// 1 its node there, 2 its logical port; double word 3 the display paired with it
// (SDVIDX_NULL when unpaired).
#pragma once

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/umd/rdu_msg.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

constexpr WORD RM_RDUTSLA = 125;
constexpr WORD RDUTSLA_LIST_MARKER = 0xABCF;
constexpr WORD RDUTSLA_MAX_ID = 4096;
constexpr WORD RDUTSLA_PAIR_INFO = 3;       // driver double word naming the pair
constexpr size_t RDUTSLA_PORT_NAME_SIZE = 28;

// The build's own part of a port's control block (the template's RDU_MSG_CTRL holds
// the lists, task and transmit state). version and buddy_logic_enable are written by
// the port task only (option check) and read plainly by setups and outputs.
struct RDUTSLA_CTRL {
  WORD version;                          // 3: TSL 3.1 (18 bytes); 4: TSL 4.0 (22 bytes)
  BOOL buddy_logic_enable;               // pairing of displays with one ID
  char port_name[RDUTSLA_PORT_NAME_SIZE];  // the logical port's name (option names)
};
extern RDUTSLA_CTRL rdutsla_ctrl[RDU_MSG_PORTS];

extern const RDU_MSG_DRIVER rdutsla_driver;
extern RDU_MSG_STATE rdutsla_state;

// ---- Driver-table operations of row 125 ----

BOOL rdutsla_init();  // TRUE
BOOL rdutsla_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdutsla_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);  // TRUE
void rdutsla_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);  // nothing
void rdutsla_prelock(BOOL lock);  // nothing
void rdutsla_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);  // whole-port evaluation asked for

// The serial event handler of the driver's ports (the transport's callback thread).
void rdutsla_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Calls of the status devices ----

void rdutsla_change_post(SDVIDX statdev_index);
BOOL rdutsla_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
BOOL rdutsla_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);

// ---- Inner steps (the port task; exposed for tests) ----

// Builds the display's message (paired when pairing is on and it has a pair) and
// writes it to its port; the bytes written.
WORD rdutsla_message_output(LPORT logical_port, SDVIDX statdev_index);
// Queues the display's removal (see rdu_msg_remove_request).
BOOL rdutsla_remove_request(SDVIDX statdev_index);
// The display paired with this one; SDVIDX_NULL when none.
SDVIDX rdutsla_pair(SDVIDX statdev_index);

// Ends the port tasks and returns the driver to its start (program end and tests).
void rdutsla_shutdown();

extern const DRIVER_DESC rdutsla_umd_driver;  // TSL serial displays (audio): how the lower areas reach it (comm/comm_driver.h)
