// Status-device hooks: the calls of the status-device area into areas above it (the
// display drivers). Each row is named after the function it stands for; the defaults
// are neutral stand-ins until the owner is built, and the composition root fills the
// rows at start-up. Tests put recording fakes in the rows.
#pragma once

#include "qmx_types.h"

struct STATDEV_HOOKS {
  // Port name of a networked RDU2110 / HV display from its device name (name_length
  // characters), at most port_name_size - 1 characters and a NUL into port_name;
  // returns its length, 0 when the name has no such form. Default: an empty name, 0.
  WORD (*rdu2110net_port_name_extract)(char* port_name, WORD port_name_size, const char* device_name,
                                       WORD name_length);
  // Front-panel data event (port, event, line, two names, info_count 32-bit values);
  // TRUE when queued. Default: nothing queued, FALSE.
  BOOL (*zez_data_event)(WORD port_no, WORD data_event, WORD line, const char* name1, const char* name2,
                         WORD info_count, ...);
};

extern STATDEV_HOOKS statdev_hooks;
extern const STATDEV_HOOKS statdev_hooks_default;
