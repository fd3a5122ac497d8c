// The S-Bus link: the frame layer between the Sony DVS router driver and the
// synchronous serial port that carries Sony S-Bus. The unit is a slave station with its
// own one-byte address: it answers the master's polls (command 0x80 to its address) by
// releasing the one frame waiting to be sent, acknowledges data frames (command & 0x8F
// in 0x84, 0x89, 0x8C) with 01 0D <slave> except broadcasts (destination 0xFF), queues
// them for the driver (at most 299 waiting) and wakes the driver's receive task.
//
// One link in the program: its state is file-scope, so one S-Bus port is served at a
// time. Frames: destination, command, source, then data; a sent frame is at most 1,024
// bytes (1,021 data bytes).
//
// Concurrency. The receive step runs on the port's receive context; SBusSend/SBusSendTo
// and SBusGet on the driver's tasks (one sender, one reader). The receive queue has one
// producer and one consumer, each writing only its own position. The transmit buffer is
// handed over through its state word: a send fills it and sets T_FULL last; a poll hands
// the waiting frame to the port (which copies it) and only then sets T_EMPTY. No lock.
#pragma once

#include "qmx_types.h"

constexpr WORD SBUS_QUEUE_ENTRIES = 300;   // entries of the receive queue (299 usable)
constexpr WORD SBUS_RX_AREA_SIZE = 16384;  // the receive area inside the link's buffer
constexpr WORD SBUS_FRAME_MAX = 1024;      // longest frame sent, header included
constexpr WORD SBUS_HEADER = 3;            // destination, command, source
constexpr BYTE SBUS_CMD_POLL = 0x80;
constexpr BYTE SBUS_CMD_ACK = 0x0D;
constexpr BYTE SBUS_BROADCAST = 0xFF;
constexpr BYTE SBUS_MASTER = 0x01;

enum TSTATE : WORD { T_EMPTY = 0, T_FULL = 1, T_WAIT = 2 };

// Empties the queue, places the receive area and transmit buffer, keeps the low byte of
// slave_address as the unit's address, fills the buffer area with 0x55, and installs the
// synchronous port (S-Bus style) with the link's receive handler; SyncInstall's result.
BOOLEAN SBusInitialize(WORD port, WORD slave_address);
// Uninstalls the port; SyncUninstall's result.
BOOLEAN SBusUninitialize(WORD port);
// Places a frame for the master (destination 0x01, command, the unit's address, data)
// to leave at the next poll. FALSE, nothing changed, while a frame is waiting or when
// length + 3 exceeds 1,024.
BOOLEAN SBusSend(WORD port, BYTE command, WORD length, const BYTE* data);
// The same to another destination.
BOOLEAN SBusSendTo(WORD port, BYTE toaddr, BYTE command, WORD length, const BYTE* data);
// Copies the oldest queued frame, header included and cut to 1,024 bytes, into data
// (room for 1,024 bytes), its length into *length; FALSE when none is queued.
BOOLEAN SBusGet(WORD port, WORD* length, BYTE* data);
// The port's handler: event 2 (a frame received) runs the receive step, others nothing.
void service_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);

// The number of queued frames not yet taken (tests and debug pages).
WORD sbus_queued_count();
