// Bindings of multiviewer windows and Avenue channels read from the device name:
// Kaleido and Zandar windows assigned to named layouts (or to the controller's default
// layout), and the address, slot and channel of an Avenue channel.
#pragma once

#include "qmx_types.h"

constexpr WORD STATDEV_NO_LAYOUT = 64;  // layout_index of a window on no layout
constexpr WORD STATDEV_NO_WINDOW = 32;  // id of a window with an invalid designation

// Kaleido names: "layout::W<n>" / "layout::I<n>" (also lower case), or "W<n>" / "I<n>"
// alone for the default layout; W1-W16 are windows 0-15, I1-I16 windows 16-31.
// Zandar names: "layout::<n>" or "<n>" alone; windows 0-15. The window number goes
// into `id` (0 when the name designates no window, 32 when the number is out of
// range: no assignment then). A window already on a layout leaves it first. Takes the
// device's write lock, then the controller's.
void statdev_kaleido_layout_assign(WORD kldo_port, SDVIDX statdev_index);
void statdev_zandar_layout_assign(WORD zndr_port, SDVIDX statdev_index);
// Takes the window off its layout (freeing the layout's slot when it was the last
// window) or off the default layout; layout_index becomes 64, layout_qindex 0xFFFF.
void statdev_kaleido_layout_deassign(WORD kldo_port, SDVIDX statdev_index);
void statdev_zandar_layout_deassign(WORD zndr_port, SDVIDX statdev_index);

// Avenue channel "address.slot.channel" (any non-digits between the numbers): driver
// words 0-2 = address - 1, slot - 1, channel - 1 and TRUE when all three are non-zero,
// slot - 1 < max_slot and channel - 1 < max_channel; otherwise the WARNING
// "Invalid Avenue address", words 0 and 1 at 0xFFFF and FALSE.
BOOL statdev_avenue_device_setup(SDVIDX statdev_index, WORD max_slot, WORD max_channel);
// The stored address (word 0), slot and channel (low bytes of words 1 and 2); each
// pointer may be null. TRUE when the address is set, and TRUE when address is null.
BOOL statdev_avenue_device_address(SDVIDX statdev_index, WORD* address, BYTE* slot, BYTE* channel);
// The Avenue status word (driver word 4); set: word = (word & ~mask) | value, returned.
WORD statdev_avenue_device_status_get(SDVIDX statdev_index);
WORD statdev_avenue_device_status_set(SDVIDX statdev_index, WORD mask, WORD value);
