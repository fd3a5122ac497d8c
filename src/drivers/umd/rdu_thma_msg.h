// The Thomson serial display driver: model RDUTHMA (driver-table row 129), status
// devices of type SD_RDU_THMA. A display has an ID 1-256 and up to three sections,
// each a status device; a frame carries one section's eight characters and two tally
// lamps. Built on the serial display-driver template (rdu_msg.h): its frames wait for
// the transmit-done mailbox, every pass runs the whole-port evaluation, changes go out
// at once, an idle line re-sends its displays in turn once the hold-off has run out,
// and the port is removed when its last display is.
#pragma once

#include "comm/comm_driver.h"
#include "comm/comm_model.h"
#include "drivers/umd/rdu_msg.h"
#include "qmx_types.h"
#include "statdev/statdev.h"

constexpr WORD RM_RDUTHMA = 129;
constexpr WORD RDU_THMA_LIST_MARKER = 0xAAAA;

extern const RDU_MSG_DRIVER rdu_thma_driver;
extern RDU_MSG_STATE rdu_thma_state;

// ---- Driver-table operations of row 129 ----
BOOL rdu_thma_init();
BOOL rdu_thma_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX status_device_index, BOOL first_device);
BOOL rdu_thma_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);  // TRUE
void rdu_thma_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc);  // nothing
void rdu_thma_prelock(BOOL lock);  // nothing
void rdu_thma_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);  // whole-port evaluation asked for

void rdu_thma_intpt(WORD logical_port, WORD interrupt_type, void* user_data);

// ---- Calls of the status devices ----
void rdu_thma_change_post(SDVIDX statdev_index);
BOOL rdu_thma_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport, SDVIDX statdev_index);
BOOL rdu_thma_direct_text_setup(SDVIDX statdev_index, WORD logical_port, const char* text);

// Ends the port tasks and returns the driver to its start (program end and tests).
void rdu_thma_shutdown();

extern const DRIVER_DESC rdu_thma_umd_driver;  // Thomson serial displays: how the lower areas reach it (comm/comm_driver.h)
