// Status-device evaluation and the status-report refresh task.
//
// __tally_single turns one status device's expression (text line 0) into its result
// text (line 1) and makes a change known: to the device's driver (statdev_change_post),
// to the serial configuration console (through the refresh list and the refresh task),
// to the networked consoles and peer units, and to the web console. The tally task
// calls it for the display types it serves itself; every display and GPI-output driver
// calls it from its own task for its own devices, with its own unit.
//
// The refresh task sends the serial console's status-device reports. An evaluation only
// marks the device (report-pending bit) and queues it once; before each report the task
// waits, at most SDRwait_timeout ms, while a display transmitter is busy.
//
// Locks: the device's port lock only for short copies (never across the evaluation);
// refresh_list_rws (level 46) after the device's lock has been released.
#pragma once

#include <atomic>

#include "exec/handle.h"
#include "exec/rws.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "tally/exp.h"

// Change bits of __tally_single.
constexpr WORD TALLY_CHG_APPEARED = 0x01;  // the result was empty and now is not
constexpr WORD TALLY_CHG_EMPTIED = 0x02;   // the result became empty
constexpr WORD TALLY_CHG_TEXT = 0x04;      // one non-empty result replaced another
constexpr WORD TALLY_CHG_FORCED = 0x08;    // flag bit 1 asked for a change
constexpr WORD TALLY_CHG_CMDVAR = 0x10;    // the device's command variable changed

// While set, displays are evaluated through the dependency queues and single evaluation
// requests, and the drivers skip their whole-port evaluation passes. TRUE at start.
extern BOOL tally_queue_logic_enable;

// Evaluates status device statdev_index with unit_info (statdev_unit of
// statdev/statdev_update.h when null), stores
// the result and publishes a change; the change bits (TALLY_CHG_*), 0 for an index
// without the status-device form (SOFTWARE report) or of no device.
WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line);
// A result longer than a text line: both texts to the debug file, then a FATAL report.
void tally_parse_overflow_log(const char* source, const char* parsed);
// Called by drivers after a device was evaluated or re-sent; nothing to do.
void tally_sdr_update_request(SDVIDX statdev_index);

// ---- The refresh list and task ----

// Devices whose serial-console report is due, each at most once (report-pending bit);
// guarded by refresh_list_rws ("sdv_refresh_list", level 46).
extern QUEUE_START statdev_sdr_refresh_list;
extern RW_SEMAPHORE refresh_list_rws;
// Released once per evaluation that may make a report due (maximum 65535).
extern HANDLE refresh_semaphore;
// Binary: display drivers release it when they have nothing left to send.
extern HANDLE SDRwait_semaphore;
// Longest wait of SDRwait_check, ms (500); a seam for tests.
extern DWORD SDRwait_timeout;

// Before each report: waits up to SDRwait_timeout while a display transmitter is busy.
void SDRwait_check();
// From display driver tasks after a transmission: lets the refresh task go on when no
// display transmitter is busy.
void SDRwait_release();
// Sends the reports of every device on the refresh list (each after SDRwait_check);
// the number sent.
DWORD tally_refresh_list_work();
// Empties the refresh list and clears the report-pending bit of every device on it.
void tally_refresh_list_clear();
// The refresh task: waits for configuration, then serves the list until asked to end.
DWORD refresh_task(void* user_ptr);

// The serial console's calls of the evaluator and the refresh task; tests put recording
// fakes in them.
struct TALLY_SDR_OPS {
  BOOL (*QMXcona_online)();
  WORD (*QMXcona_tx_busy)();
  BOOL (*send_status_device_report)(SDVIDX statdev_index);
  void (*qmvnet_sdr_update_request)(SDVIDX statdev_index);
};
extern TALLY_SDR_OPS tally_sdr_ops;
extern const TALLY_SDR_OPS tally_sdr_ops_default;

// Branches taken, for the debug console.
struct SDRWAIT_EVENT {
  std::atomic<DWORD> check{0};      // SDRwait_check calls
  std::atomic<DWORD> waited{0};     // ... that found a transmitter busy and waited
  std::atomic<DWORD> timed_out{0};  // ... whose wait ran out
  std::atomic<DWORD> release{0};    // SDRwait_release calls
  std::atomic<DWORD> released{0};   // ... that released the semaphore
  std::atomic<DWORD> held{0};       // ... held back by a busy transmitter
  std::atomic<DWORD> queued{0};     // devices put on the refresh list
  std::atomic<DWORD> reports{0};    // reports sent by the refresh task
};
extern SDRWAIT_EVENT SDRwaitEvent;
