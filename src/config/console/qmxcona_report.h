// Report records the unit sends the configuration console program: status-device
// texts (SR), GPI states (GR), time (TR), date (YR), device models (RT) and unit
// addresses (DI), their builders and their senders on the serial console.
//
// A sender keeps at most one pending buffer per report kind and subject: a newer
// report rebuilds a buffer that is still queued (TXB_MSG, same type and subject,
// not the transmitter's), and otherwise takes a new one. Pending slots: the time,
// date and device-model slots of each logical port here, a status device's `sdrbuf`
// entry in the device (through the console hooks), a node's IP-report slot in the
// unit network.
//
// Lock order: a status device's lock, then qmxcona_lock. Releases and retries are
// therefore called without qmxcona_lock held, on a buffer already unlinked from its
// queue and not yet freed.
#pragma once

#include "qmx_types.h"

constexpr WORD QMXCONA_NODE_COUNT = 56;
// The no-device value of a buffer's `device`: port field 2047, device field 4095.
constexpr DWORD QMXCONA_NO_DEVICE = 0x17FF0FFF;
constexpr WORD QMXCONA_REPORT_SIZE = 320;
constexpr WORD QMXCONA_RDT_LAST_MODEL = 56;
constexpr WORD QMXCONA_REF_CONSOLE = 10;  // reference type of a console report buffer

extern WORD time_report_txbufno[13];
extern WORD date_report_txbufno[13];
extern WORD RDT_report_txbufno[13];
extern WORD qmxcona_rdt_model;  // next model of the device-model sequence

// ---- Builders: the record into `buffer`, its length; 0 when none can be built ----
WORD build_status_device_report(SDVIDX statdev_index, char* buffer, WORD buffersize, BOOL never_null);
// With the device's name; 0 when the device has none.
WORD build_status_device_report2(SDVIDX statdev_index, char* buffer, WORD buffersize, BOOL never_null);
WORD _build_status_device_report(SDVIDX statdev_index, const char* name, char* buffer, WORD buffersize,
                                 BOOL never_null);
WORD build_gpi_report(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD buffersize);
WORD build_time_report(char* buffer, WORD buffersize);
WORD build_date_report(char* buffer, WORD buffersize);
WORD build_RDT_report(WORD model, char* buffer, WORD buffersize);
WORD build_IPR_report(WORD qmx_id, DWORD ip_address, char* buffer, WORD buffersize);

// ---- Senders (TRUE unless stated; nothing is sent while the console is offline) ----
// FALSE when the serial console is disabled.
BOOL send_status_device_report(SDVIDX statdev_index);
BOOL send_time_report();
BOOL send_date_report();
// The next model of the sequence, while device-model reports are enabled.
BOOL send_RDT_report();
BOOL send_ipr_report(WORD qmxnode);
// A record forwarded as it is, with no pending slot. Callers check
// QMXcona_tx_available first.
BOOL send_console_message(const char* buffer, WORD length);

// ---- Buffer maintenance for the protocol engine ----
// Rebuild the record of an unlinked buffer with current data and queue it again;
// FALSE (nothing queued) when it can no longer be built.
BOOL resend_console_sdr(WORD port, WORD buffer);
BOOL resend_console_tmr(WORD port, WORD buffer);
BOOL resend_console_dtr(WORD port, WORD buffer);
BOOL resend_console_rdt(WORD port, WORD buffer);
BOOL resend_console_ipr(WORD port, WORD buffer);
// Forget the pending slot (only while it names this buffer) and clear the buffer's
// `device` and `type`.
void release_console_sdr(WORD port, WORD buffer, BOOL delete_reference);
void release_console_tmr(WORD port, WORD buffer);
void release_console_dtr(WORD port, WORD buffer);
void release_console_rdt(WORD port, WORD buffer);
void release_console_ipr(WORD port, WORD buffer);
// By the buffer's type: the release above (nothing for a plain message); a
// device-model record is followed by the next model when `acknowledged`.
void qmxcona_release_by_type(WORD port, WORD buffer, BOOL acknowledged);
// By the buffer's type: the re-send above, or the unchanged frame queued again.
BOOL qmxcona_resend_by_type(WORD port, WORD buffer);

// ---- IP-report requests ----
void QMXcona_ipr_request(WORD qmxnode);
void QMXcona_ipr_execute();
void QMXcona_ipr_request_init();
void QMXcona_ipr_request_uninit();
// The queued requests (test view).
WORD QMXcona_ipr_pending();

// Removes a device's pending report buffer of the console port from its queue and
// frees it.
void QMXcona_sdr_delete(SDVIDX statdev_index);

// The pending slots of every port back to none and the device-model sequence to 0.
void qmxcona_report_reset();
