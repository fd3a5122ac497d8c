// The TSL 3.1 serial display driver: model TSLHDLR (driver-table row 111), status
// devices of type SD_RDU_TSL. Every display is one status device with an ID 0-126 on
// logical serial ports 0-12 (13 is the null port); one line carries any number of
// displays, each frame addressed to one by its ID. Built on the serial display-driver
// template (rdu_msg.h) with the TSL frame and code rules of tsl31_text.h.
#pragma once

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/umd/rdu_msg.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

constexpr WORD RM_TSLHDLR = 111;
constexpr WORD TSL_LIST_MARKER = 0xAAAA;

// The driver's template table and its own tables.
extern const RDU_MSG_DRIVER tsl_driver;
extern RDU_MSG_STATE tsl_state;

// ---- Driver-table operations of row 111 ----

BOOL tsl_init();  // TRUE
BOOL tsl_msg_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL tsl_msg_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);  // TRUE
void tsl_msg_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);  // nothing
void tsl_msg_prelock(BOOL lock);  // nothing
void tsl_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);  // wakes the port task

// The serial event handler of the driver's ports (the transport's callback thread).
void tsl_msg_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Calls of the status devices, the tally engine and the consoles ----

void tsl_msg_change_post(SDVIDX statdev_index);
BOOL rdutsl_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
BOOL tsl_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);
void tsl_msg_new_device();
BOOL tsl_msg_busy();
// Takes over the status devices' global display intensity (the TSL frame does not use it).
void tsl_msg_intensity_update();
WORD tsl_msg_intensity();  // the driver's copy (255 until the first update)

// Ends the port tasks and returns the driver to its start (program end and tests).
void tsl_shutdown();

extern const DRIVER_DESC tsl_msg_driver;  // TSL serial displays: how the lower areas reach it (comm/comm_driver.h)
