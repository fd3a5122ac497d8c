// Display IDs: the number by which a display is addressed on its bus or network.
// A type reads its ID from its address and checks it, draws a free number from its
// port's pool, or has none. IDs are unique per physical port (the 14 port pools) and
// per driver port name (the 320 network-port pools), all under one lock.
#pragma once

#include "qmx_types.h"

constexpr WORD STATDEV_ID_PORT_POOLS = 14;
constexpr WORD STATDEV_ID_NET_POOLS = 320;
constexpr WORD STATDEV_ID_SLOTS = 4096;
constexpr WORD STATDEV_ID_FREELIST = 8192;

// Port pool of a physical port: free list (pops give 1, 2, 3 ... on a fresh pool) and,
// per ID, the device holding it (three entries per ID for the Thomson rule's sections).
struct STATDEV_ID_CTRL {
  WORD top;
  WORD freelist[STATDEV_ID_FREELIST];
  SDVIDX used[STATDEV_ID_SLOTS][3];
};

// Network-port pool of a driver port name.
struct RDUNET_ID_CTRL {
  WORD top;
  WORD freelist[STATDEV_ID_FREELIST];
  SDVIDX used[STATDEV_ID_SLOTS];
  char name[28];
};

extern STATDEV_ID_CTRL statdev_id_ctrl[STATDEV_ID_PORT_POOLS];
extern RDUNET_ID_CTRL rdunet_id_ctrl[STATDEV_ID_NET_POOLS];
extern WORD rdunet_id_put;

// All pools to their initial state; the lock made once.
void statdev_id_init();
// Assigns the device's ID by its type's rule (inside the device's write lock); TRUE
// when assigned without objection or the rule assigns none.
BOOL statdev_id_assign(SDVIDX statdev_index);
// Releases what the assignment recorded for the device (inside its write lock).
void statdev_id_delete(SDVIDX statdev_index);
// Runs body with the pools locked (tests and diagnostics read the pools).
void statdev_id_inspect(void (*body)(void* context), void* context);
