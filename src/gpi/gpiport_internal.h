// Inside the GPI port layer: the event queues shared by the intake (gpiport.cpp) and
// the set-up decision (gpiport_setup.cpp), the debug switches, and the seams through
// which tests see the records stored.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>

#include "gpi/gpiport.h"

namespace gpiport_detail {

constexpr int kDebugFlag = 31;           // "F - GPIPORT debug"
constexpr int kMessageProcessFlag = 1;   // "1 - message process"
constexpr int kTallyQueueDebugFlag = 71; // "7 - TlyQ Debug"
constexpr LONG kChangeTimerMs = 15000;   // a waiting message of a kind is dropped after this
constexpr LONG kOverallTimeoutMs = 10000;

// One configuration event: create flag and four info words (the 20-byte message), and
// the number it was queued under (rising, never reused), by which the set-up finds it
// again after another task changed the queue.
struct EventMessage {
  DWORD create;
  DWORD info[4];
  uint64_t seq = 0;
};

// One queue per event kind, oldest first; appended at the tail by any task. Removed by
// the configuration task as it takes them, and, for the status-device kind, when their
// device is removed or defined anew (the queue keeps only what the set-up may still
// meet). Guarded by cs_event_found.
struct EventKind {
  std::deque<EventMessage> queue;
  LONG change_gtick;
  LONG change_timer;
};
extern std::mutex cs_event_found;
extern EventKind gpiport_event_ctrl[GPIPEVT_KINDS];

bool debug_on();
// Counts a branch of the configuration code.
void count(BYTE slot);

}  // namespace gpiport_detail

// Where the record handlers store and delete their records: the configuration store
// (cfg_store, cfg_delete) unless a test put recorders in.
struct GPIPORT_CFG_CALLS {
  BOOL (*store)(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                int line);
  BOOL (*remove)(WORD mtype, const char* message, WORD message_length);
};
extern GPIPORT_CFG_CALLS gpiport_cfg_calls;
extern const GPIPORT_CFG_CALLS gpiport_cfg_calls_default;

// Back to the state of gpiport_init without the name store (tests).
void gpiport_reset_for_test();
