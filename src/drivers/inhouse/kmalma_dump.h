// Stand-in of the alarm-controller driver's debug dump until that driver is built: no
// port is in use, so the callback is never called.
#pragma once

#include "qmx_types.h"

// Receives one line and its nesting level 0-4 (port, device, channel, signal,
// condition).
typedef void (*KMALMA_DUMP_FNC)(char* str, WORD datatype);
constexpr WORD KMALMA_DUMP_ALL_PORTS = 0xFFFF;

inline void kmalma_port_dump(WORD port, KMALMA_DUMP_FNC fnc) {
  (void)port;
  (void)fnc;
}
