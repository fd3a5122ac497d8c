// The bounded wait, before a multiviewer's serial port stops, for the command its
// driver handed the port's event handler: Avenue and Zandar send a command byte by
// byte from a buffer (`get` the next byte to send, `put` the end of the command),
// one command at a time. Uninstalling the port while bytes are still in that buffer
// or in the line's own queue cuts the command, and the last one sent to a removed
// display is what clears it.
#pragma once

#include <atomic>

#include "qmx_types.h"

// Waits until the handler has sent every byte up to `put` and the line has put them
// on the wire, at most their line time plus the drain's slack (comasync_tx_drain).
// TRUE when drained, FALSE at the bound. Takes no lock: call it with the port's locks
// released.
BOOL mv_line_drain(LPORT lport, const std::atomic<WORD>& get, const std::atomic<WORD>& put);
