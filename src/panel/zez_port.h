// The controller port records: start-up of both panel ports and the small accessors
// other areas read (board heard, firmware text, the start-up grace period).
#pragma once

#include "panel/zez_link.h"
#include "qmx_types.h"

// Once at start-up, before any task: the CRC table, the boot-loader records, and per
// port the events (a failure is a FATAL report), the link fields, silence timer 10 s,
// board not heard, panel reset pending, no task, an empty data-event queue.
void zez_init();

BOOL get_comm_status(WORD port_no);
const char* get_firmware_version_text(WORD port_no);
// The front panel's receive-heartbeat event.
HANDLE zez_event_rx_hbt();

// Start-up grace period, in 20-second device periods.
void set_grace_period(WORD port_no, WORD period);
BOOL is_grace_period(WORD port_no);
void add_grace_fault(WORD port_no, BOOL fault);
