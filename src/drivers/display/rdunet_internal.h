// Networked RDU driver internals shared by its registry, output and task files.
#pragma once

#include <mutex>

#include "comm/comm_port_lock.h"
#include "drivers/display/rdunet.h"

namespace rdunet {

// The driver lock: port numbers, port names, port creation and removal.
std::recursive_mutex& rdunet_driver_lock();

class RdunetDriverLock {
 public:
  RdunetDriverLock() { rdunet_driver_lock().lock(); }
  ~RdunetDriverLock() { rdunet_driver_lock().unlock(); }
  RdunetDriverLock(const RdunetDriverLock&) = delete;
  RdunetDriverLock& operator=(const RdunetDriverLock&) = delete;
};

using RdunetPortLock = DriverPortLock<rdu2110e_port_lockw, rdu2110e_port_unlockw>;

class RdunetPreLock {
 public:
  RdunetPreLock();
  ~RdunetPreLock();
  RdunetPreLock(const RdunetPreLock&) = delete;
  RdunetPreLock& operator=(const RdunetPreLock&) = delete;
};

using rdunet_guard = std::lock_guard<std::recursive_mutex>;

WORD rdunet_word(SDVIDX device, WORD n);
void rdunet_word_set(SDVIDX device, WORD n, WORD value);
// The device's port while it is registered; RDUNET_NO_PORT otherwise.
WORD rdunet_port_of_device(SDVIDX device);
bool rdunet_simulated();
bool rdunet_traced(WORD port);
void rdunet_count(WORD port, WORD counter);
// Frees the port's number, name, connections and queue users (driver lock held).
void rdunet_port_free(WORD port);
// The port's connection index of a socket name; 0xFFFF when none (port lock held).
WORD rdunet_connection_find(const RDUNET_CTRL& c, const char* name);
// Registers a comm LED for the connection when it has none.
void rdunet_led_register(RDUNET_CTRL& c, RDUNET_SOCKET& s);

}  // namespace rdunet
