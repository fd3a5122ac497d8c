// The TDC serial display driver: model RDUTDCA (driver-table row 126), status devices
// of type SD_RDU_TDCA with IDs 1-126. A frame carries one display's text (up to 16
// characters) and one of three colours. Built on the serial display-driver template
// (rdu_msg.h): its frames wait for the transmit-done mailbox and each is followed by a
// 900 ms pause (the line's pacing); the ID pass sends; direct text goes out raw; every
// pass runs the whole-port evaluation; the port is removed when its last display is.
#pragma once

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/umd/rdu_msg.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

constexpr WORD RM_RDUTDCA = 126;
constexpr WORD RDUTDCA_LIST_MARKER = 0xABCF;

extern const RDU_MSG_DRIVER rdutdca_driver;
extern RDU_MSG_STATE rdutdca_state;

// ---- Driver-table operations of row 126 ----
BOOL rdutdca_init();
BOOL rdutdca_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                   WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdutdca_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);  // TRUE
void rdutdca_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);  // nothing
void rdutdca_prelock(BOOL lock);  // nothing
void rdutdca_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);  // whole-port evaluation asked for

void rdutdca_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Calls of the status devices ----
void rdutdca_change_post(SDVIDX statdev_index);
BOOL rdutdca_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);

// Ends the port tasks and returns the driver to its start (program end and tests).
void rdutdca_shutdown();

extern const DRIVER_DESC rdutdca_umd_driver;  // TDC serial displays: how the lower areas reach it (comm/comm_driver.h)
