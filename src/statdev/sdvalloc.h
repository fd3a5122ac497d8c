// Status-device indices, ports and per-port locks.
//
// Every status device is one STATUS_DEVICE record in the device table of its
// status-device port: a named group of devices that one driver port serves ("COM3",
// "VIPNET~", or the port part of a device name "port::display"). A port's table is a
// type of the status-device object store (memory/sdvalloc.h) with its own
// reader/writer lock; the port registry (a general-store type) maps each port name to
// its table's handle.
//
// SDVIDX, a 32-bit index of port and device:
//   bits 0-11   device number (slot of the record in the port's table), 0xFFF none
//   bits 12-15  0
//   bits 16-23  port handle bits 0-7
//   bits 24-26  port handle bits 8-10 (the port number is bits 16-26: 0-2047, 0x7FF none)
//   bit 27      0
//   bit 28      tag, set in every well-formed index
//   bits 29-31  port handle bits 13-15 (the store's class 0x8000 sets bit 31)
// 0xFFFFFFFF is the null index. Port p, device d: 0x90000000 + p * 0x10000 + d.
// A well-formed index (other than null) has the tag and bits 12-15 and 27 clear;
// where a call "checks" an index, a malformed one is a FATAL report (empty comment)
// and the call goes on.
//
// Locks. All records of one port share the port's reader/writer lock. The calls
// below count per thread and port: the outermost lock of a thread takes the port's
// lock, inner ones only count, and the unlock that brings the thread's last count on
// the port (write plus read) to 0 releases it. A read lock taken inside a write lock
// is served by the write lock. A write lock asked for while the thread holds only
// read locks on the port is the FATAL report "Writelock inside readlock" (caller's
// file and line); with the fatal switch off it is served under the read lock already
// held (counted as a write level), never by waiting for the thread itself.
// Hold the write lock to change a record, the read lock to read one; never keep a
// record pointer after the matching unlock. Locks of several ports are taken in
// registry order (sdvalloc_lock_all does). The lock path allocates nothing and takes
// no lock but the port's own.
//
// Ports come into being with their first device and stay, empty if need be, while
// the program runs; a port made for a device that was refused goes with it. At most SDVALLOC_LOCKABLE_PORTS ports exist: the store has
// reader/writer locks for that many tables, and a port beyond them is refused.
#pragma once

#include "qmx_types.h"

// The status-device record (defined by the status-device registry).
struct STATUS_DEVICE;

constexpr SDVIDX SDVIDX_TAG = 0x10000000;
// Bits that a well-formed index has clear.
constexpr SDVIDX SDVIDX_ZERO_BITS = 0x0800F000;
constexpr WORD SDVALLOC_NO_PORT = 0x7FF;
constexpr WORD SDVALLOC_NO_DEVICE = 0xFFF;
// Columns of the per-thread lock counters (port numbers 0-1023) and their rows
// (thread numbers 1-2047).
constexpr WORD SDVALLOC_COUNTER_PORTS = 1024;
constexpr WORD SDVALLOC_COUNTER_THREADS = 2048;
// Ports whose tables have a reader/writer lock of the store (port numbers 0-511).
constexpr WORD SDVALLOC_LOCKABLE_PORTS = 512;
// Port names are cut to 63 characters.
constexpr WORD SDVALLOC_PORT_NAME_SIZE = 64;
// Lock level of the device tables' own locks.
constexpr WORD SDVALLOC_TABLE_LOCK_LEVEL = 48;

// Port registry: one named general-store object per port, its 2-byte payload the
// port's table handle. Made by sdvalloc_init.
extern OBTHDL sdvalloc_port_id_type_hdl;

// ---- Fields of an index ----

// Port number (bits 16-26).
inline WORD sdvalloc_port_number(SDVIDX index) { return static_cast<WORD>((index >> 16) & 0x7FF); }
// Device number (bits 0-11).
inline WORD sdvalloc_device_number(SDVIDX index) { return static_cast<WORD>(index & 0xFFF); }
// Port handle: ((index >> 24) & 0xE7) << 8 | (index >> 16) & 0xFF.
inline OBTHDL sdvalloc_port_handle(SDVIDX index) {
  return static_cast<OBTHDL>((((index >> 24) & 0xE7) << 8) | ((index >> 16) & 0xFF));
}
// TRUE for the null index or one with the tag and bits 12-15 and 27 clear.
inline BOOL sdvalloc_well_formed(SDVIDX index) {
  return index == SDVIDX_NULL || ((index & SDVIDX_TAG) && !(index & SDVIDX_ZERO_BITS));
}

// ---- Start-up ----

// Makes the store's critical section cs_sdv_object and the port registry (block 16,
// payload 2, 64-byte names), and zeroes the lock counters. Once, before any status
// device exists.
void sdvalloc_init();

// ---- Building and checking indices ----

// Class bit 31, the handle's bits 0-10 and 13-15, the tag and device (low 12 bits).
void sdvalloc_index_create(SDVIDX* index, OBTHDL port_handle, WORD device);
// New port field and class bits from the handle (2047 gives the no-port value); the
// device field stays; the tag is set.
void sdvalloc_port_set(SDVIDX* index, OBTHDL port_handle);
// New device field (low 12 bits; 4095 gives the no-device value); the rest stays; the
// tag is set.
void sdvalloc_device_set(SDVIDX* index, WORD device);
// TRUE when the port number is not 0x7FF.
BOOL sdvalloc_valid_port(SDVIDX index);
// TRUE when the index is not null and its device number is not 0xFFF.
BOOL sdvalloc_valid_device(SDVIDX index);

// ---- Ports and devices ----

// Port of a new device of driver-table row `model` named device_name; returns the
// port's index with device 0. The port name: "COM<serial_pport>" for a serial model;
// the GPI boxes' common port for a GPIO model; for a network display model whose
// driver groups its displays by the status-device name split into driver ports of one
// status-device port each (121-124, 131, 138) its driver port: the name after its
// network address (8 hex digits, and ":" with 4 more when given) up to a "::", else
// the type's default port name; otherwise the device name (for a screen-device model from its 9th character,
// or its 14th after a ':' there) up to a "::", else the display driver's name for
// models 112 and 132, else "VIPNET~" for model 115, else the name itself. A new port
// gets a zeroed table of sdv_to_allocate records (all made at once, so records never
// move). 0xFFFFFFFF for a router model, and with the SOFTWARE report "too many
// status-device ports" when all SDVALLOC_LOCKABLE_PORTS ports exist. `section` is not
// used.
SDVIDX sdvalloc_port_create(const char* device_name, WORD section, WORD model, PPORT serial_pport,
                            WORD sdv_to_allocate);
// The same; *created tells whether the port was made by this call.
SDVIDX sdvalloc_port_create_ex(const char* device_name, WORD section, WORD model, PPORT serial_pport,
                               WORD sdv_to_allocate, BOOL* created);
// Deletes the port's table and its registry entry.
void sdvalloc_port_remove(OBTHDL port_handle);
// Removes a port that holds no device (a port made for a device that was then
// refused); TRUE when removed. A port with a device stays.
BOOL sdvalloc_port_discard(SDVIDX port_index);
// A free slot of the port's table, zeroed (a freed slot is reused first): the
// device's index. Null index: SOFTWARE "unexpected null sdvidx value", 0xFFFFFFFF; a
// full table: SOFTWARE "sdvidx device create failed", 0xFFFFFFFF.
SDVIDX sdvalloc_device_create(SDVIDX port_index);
// Frees the device's slot; FALSE (with the null-index report) for the null index.
BOOL sdvalloc_device_delete(SDVIDX device_index);

// ---- Scans ----

// First (`first`: *objidx = 0) or next (*objidx + 1) port of the registry: the port's
// index with device 0 into *index and its registry object number into *objidx. FALSE
// after the last port (*index then not meaningful).
BOOL sdvalloc_port_scan(SDVIDX* index, OBJIDX* objidx, BOOL first);
// First (slot 0) or next (after the index's device) used device of the index's port,
// written into the device field; FALSE with device 0xFFF after the last.
BOOL sdvalloc_device_scan(SDVIDX* index, BOOL first);
// Every device of every port: start with *index 0 and *objidx 0xFFFF; each TRUE
// leaves the next device's index in *index. Ports without devices are passed over.
// FALSE after the last. An index of 0 on a later call is a FATAL report.
BOOL sdvalloc_scan_all(SDVIDX* index, OBJIDX* objidx);
// Next used device at or after the one named (index 0: port 0, device 0) into
// *found; FALSE with device 0xFFF at the end of the port. The caller steps on.
BOOL sdvalloc_scan2(SDVIDX index, SDVIDX* found);
// Devices over all ports.
DWORD sdvalloc_used();
// Name of the port of registry object objidx (NUL-terminated within length); buffer.
char* sdvalloc_port_name(OBJIDX objidx, char* buffer, WORD length);

// ---- Locks (the record pointer, or null after a report; see the file comment) ----

// Write lock of the device's port; the device's record. check_device: a device
// number of 0xFFF is a FATAL report. Null index: SOFTWARE "unexpected null sdvidx
// value" at the caller's position, null, nothing locked.
STATUS_DEVICE* _sdvalloc_lock(SDVIDX index, BOOL check_device, const char* cfile, int line);
// Releases one write level.
void _sdvalloc_unlock(SDVIDX index, const char* cfile, int line);
// Read lock of the device's port; the device's record.
STATUS_DEVICE* _sdvalloc_lockr(SDVIDX index, const char* cfile, int line);
STATUS_DEVICE* __sdvalloc_lockr(SDVIDX index, const char* cfile, int line);
// Releases one read level.
void _sdvalloc_unlockr(SDVIDX index, const char* cfile, int line);
void __sdvalloc_unlockr(SDVIDX index, const char* cfile, int line);
// Write lock of the whole port; the start of its table (the record of slot 0).
STATUS_DEVICE* sdvalloc_port_lock(SDVIDX index);
void sdvalloc_port_unlock(SDVIDX index);
// The device's record without any lock (no caller in the system).
STATUS_DEVICE* _sdvalloc_nolock(SDVIDX index, const char* cfile, int line);
// Write-locks every port in registry order / unlocks them in reverse order.
void sdvalloc_lock_all();
void sdvalloc_unlock_all();

#define sdvalloc_lock(index, check_device) _sdvalloc_lock((index), (check_device), __FILE__, __LINE__)
#define sdvalloc_unlock(index) _sdvalloc_unlock((index), __FILE__, __LINE__)
#define sdvalloc_lockr(index) _sdvalloc_lockr((index), __FILE__, __LINE__)
#define sdvalloc_unlockr(index) _sdvalloc_unlockr((index), __FILE__, __LINE__)
#define sdvalloc_nolock(index) _sdvalloc_nolock((index), __FILE__, __LINE__)

// Counts of the calling thread on a port (diagnostics and tests); 0 for a port
// number outside the counters.
LONG sdvalloc_lock_count_write(WORD port_number);
LONG sdvalloc_lock_count_read(WORD port_number);
