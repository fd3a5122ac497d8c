// The networked 5312 GPI handler: what other areas call of it today.
#pragma once

// Port name of the 5312 devices' common status-device port.
const char* dio5312_default_port_name();
