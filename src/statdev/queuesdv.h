// Status-device queues: doubly linked lists of SDVIDX values over the shared pool of
// 32-bit queue nodes (queue/queuedw.h), as the display drivers keep them (the devices
// of a port, the changed ones, those waiting for evaluation ...).
//
// Two things are added to the plain queue operations:
//   - one recursive critical section, cs_queueSDV, guards every status-device queue
//     of the system; queueSDV_lockw/unlockw hold it across a sequence of operations
//     (read a head, then queue or unqueue at it) so the sequence is one step;
//   - a queue user (normally one list of one driver port) has a membership bitmap of
//     one bit per device number 0-4095 (bits 0-11 of the index), so one user never
//     queues a device twice. The guard keys on the device number alone: devices of
//     different ports with the same device number share a bit. Unlinking and linking
//     leave the bits as they are: a device moved to another list stays marked for the
//     user that first queued it until that user unqueues it.
// User QUEUESDV_NO_USER (8192) queues and unqueues without the guard.
//
// A malformed index given or returned is a FATAL report (empty comment); the
// operation goes on. Nothing here locks a status device.
#pragma once

#include "exec/handle.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD QUEUESDV_USERS = 2048;
constexpr WORD QUEUESDV_NO_USER = 8192;
// Bitmap bytes of a user: one bit per device number 0-4095.
constexpr WORD QUEUESDV_BITMAP_BYTES = 512;

// One queue user: its membership bitmap (bit n & 7 of byte n / 8 for device n), null
// while the user number is free.
struct SDVCTRL_CTRL {
  BYTE* bitmap;
};

// The user table, guarded by cs_queueSDV.
extern SDVCTRL_CTRL queueSDV_ctrl[QUEUESDV_USERS];
// The one critical section of every status-device queue (recursive, no lock level).
extern CRITICAL_SECTION cs_queueSDV;

// Start-up: makes the critical section, clears the user table and fills the free list
// (user 0 is handed out first, then 1, 2 ...).
void queueSDV_init();
// The next free user number with a zeroed bitmap (a freed number comes back first).
// All 2048 in use: FATAL report and QUEUESDV_NO_USER.
WORD queueSDV_user_alloc();
// Frees the user's bitmap and gives the number back; returns `user`. A number not in
// use is a FATAL report and nothing is freed.
WORD queueSDV_user_free(WORD user);

// Queues the device after / before node `current` (appending is current = *end; an
// empty queue takes it as its only node). FALSE with nothing queued when the user
// has the device's bit set, or when the pool yields no node.
BOOL queueSDV_after(WORD user, SDVIDX index, WORD current, WORD* start, WORD* end);
BOOL queueSDV_before(WORD user, SDVIDX index, WORD current, WORD* start, WORD* end);
// Removes and frees node `current`, its index into *index (may be null), and clears
// the device's bit of a real user. FALSE when no node was removed (current 0xFFFF).
BOOL unqueueSDV(WORD user, SDVIDX* index, WORD current, WORD* start, WORD* end);
// The index of node `current` into *index (may be null); the next / previous node
// number, 0xFFFF at the end. `user` is not used.
WORD queueSDV_forward(WORD user, SDVIDX* index, WORD current);
WORD queueSDV_reverse(WORD user, SDVIDX* index, WORD current);
// Takes node `current` out of its queue without freeing it (bits unchanged); its
// index into *index (may be null). FALSE for current 0xFFFF or an empty queue
// (SOFTWARE "Attempt to unlink from empty queue").
BOOL queueSDV_unlink(WORD user, SDVIDX* index, WORD current, WORD* start, WORD* end);
// Links the detached node qindex after / before `current` (as the only node of an
// empty queue); bits unchanged. TRUE.
BOOL queueSDV_link_after(WORD user, WORD qindex, WORD current, WORD* start, WORD* end);
BOOL queueSDV_link_before(WORD user, WORD qindex, WORD current, WORD* start, WORD* end);
// Enter / leave cs_queueSDV around a sequence of operations. `user` is not used.
void queueSDV_lockw(WORD user);
void queueSDV_unlockw(WORD user);
