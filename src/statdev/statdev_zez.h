// Announcements of networked status devices to the front panel (the panel's list of IP
// ports): the event UIPDEVT_NEW_IPPORT on panel port 0 with the driver port name and
// six values (model, device index, IP address twice, two IP ports).
#pragma once

#include "qmx_types.h"
#include "statdev/statdev.h"

// A new device of a network model whose type is announced: under the port name its
// driver gives (else the one of its name, statdev_name_extract; the type's default
// port name for the networked GPI models 116, 127 and 139), with the driver's IP port
// and 0 as the two ports.
void statdev_set_zez_property(const char* statdev_name, SDVIDX statdev_index, SDTYPE statdev_type, DWORD ipaddress);
// The same, with the name, type and address read from the device.
void statdev_set_zez_property_of(SDVIDX statdev_index);
// A networked device under port_name, its own IP port (else the driver's) twice. No
// event, and a SOFTWARE report, without an IP address or an IP port; the INFO report
// "networked status device not reported to ZEZ" for a network type not announced.
void statdev_zez_report(SDVIDX statdev_index, const char* port_name);
// The event itself.
void statdev_zez_new_ipport(const char* port_name, WORD model, SDVIDX statdev_index, DWORD ipaddress, WORD ipport1,
                            WORD ipport2);
