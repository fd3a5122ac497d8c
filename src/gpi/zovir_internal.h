// The remote panel model's own state behind zovir.h, shared by its files.
#pragma once

#include <mutex>

#include "gpi/zovir.h"

constexpr WORD ZOVIR_CHANGES = 1024;         // change entries of a bus
constexpr WORD ZOVIR_REQUESTS = 4096;        // standing requests of one kind on a bus
constexpr WORD ZOVIR_OUTPUT_DEVICES = 512;   // GPI output status devices of a bus

struct ZovirRequest {
  WORD location, length, device;
};
struct ZovirChange {
  WORD device;
  BYTE pattern;
};
// The pattern numbers in use on a device, each once, in order of first use.
struct ZovirPatterns {
  BYTE list[256];
  WORD count;
};

// A bus's tables, guarded by `lock` (taken after the input table's lock).
struct ZovirBus {
  std::recursive_mutex lock;
  WORD device_list[ZOVIR_DEVICES];  // devices set up, in order of setup
  WORD device_count;
  WORD free_devices[ZOVIR_DEVICES];  // a stack
  WORD free_top;
  ZovirRequest requests[2][ZOVIR_REQUESTS];
  WORD request_count[2];
  WORD request_next[2];  // cyclic cursor; 0xFFFF start over
  WORD next_request_type;
  ZovirChange changes[ZOVIR_CHANGES];  // FIFO ring
  WORD change_head, change_count;
  SDVIDX gpiout[ZOVIR_OUTPUT_DEVICES];  // the GPI output status devices of the bus
  WORD gpiout_count;
  ZOVIR_IO output_ctrl[ZOVIR_OUTPUTS];
  ZovirPatterns patterns[ZOVIR_DEVICES];
};
extern ZovirBus zovir_bus[ZOVIR_BUS_PORTS];
extern std::recursive_mutex zovir_rws_input_ctrl;

// Queues a change entry for (device, pattern) and posts the change check; WARNING "Too
// many requests" (nothing queued) when the list is full.
void zovir_change_setup(WORD bus, WORD device, BYTE pattern);
// Adds the standing output request (pattern, device) once.
void zovir_request_setup_stdout(WORD bus, WORD device, BYTE pattern);
// A message to the logical port's task; false when it has none.
bool zovir_send(LPORT lport, WORD type, const void* body, WORD length);
