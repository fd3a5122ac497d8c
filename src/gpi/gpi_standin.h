// GPI-layer services that the status devices call, in a minimal form until the GPI
// area is built; it replaces this file.
#pragma once

// Default port name of the networked GPI boxes' common status-device port.
const char* dio5312_default_port_name();
