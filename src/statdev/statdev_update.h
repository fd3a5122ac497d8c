// The tally engine's services on status devices: re-registration of a device's tally
// dependencies (one device, all devices, or one per call of a resumable scan), the
// removal of its tally-queue references, the evaluation request of every device, the
// driver time stamp, and the unit through which the evaluator reads a status device.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"
#include "statdev/statdev_dispatch.h"
#include "tally/exp.h"

// The status-device unit of the expression evaluator.
extern const UNIT_SDV statdev_unit;

// Re-registers the device's tally dependencies: evaluates its expression text with
// `create` on and keeps no result (the FATAL report "Parse Buffer overflow" for a
// result beyond 300 characters).
void statdev_single_update(SDVIDX statdev_index);
// statdev_single_update of every device.
void statdev_tally_all_update();
// An evaluation request (status-device object type) for every device.
void statdev_tally_all_evaluate();
// One step of the dependency-refresh scan: re-registers the next device and returns
// FALSE; TRUE at the end of a pass, which sets `done` and starts the next call on a
// new pass. `start` restarts the pass and clears `done`.
BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start);
// The same, except that `start` only restarts the pass, and the end of a pass sets
// `done` without restarting the position (the scan then stays at its end).
BOOL statdev_update_refresh_next2(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start);
// Takes the newest entry off the device's tally queue: its object index and type, and
// 0xFFFF as its queue location; TRUE. FALSE (out-parameters untouched) when the queue
// is empty. A caller empties the queue by calling until FALSE.
BOOL status_device_tally_unqueue(SDVIDX statdev_index, MEMIDX* tally_object_index, TALLY_OBJECT_TYPE* tally_type,
                                 MEMIDX* tally_queue_loc);
// Stores the current date and time in the time-stamp view of the driver's area (words
// 0-3).
void statdev_set_timestamp(SDVIDX statdev_index);
// No operation (the driver information of a device is set by its driver).
void statdev_device_info_set();
