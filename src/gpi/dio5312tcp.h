// The 5312 devices' TCP frame link: one client connection per device to its port 10023,
// both directions carrying "KMVI" frames: an 11-byte frame header (magic, Command,
// TCPDataLength, HeaderCRC, DataCRC; little-endian) followed by one application message
// (5-byte control header and payload, at most 256 bytes). Both CRCs are ZEZ_CalculateCRC
// from 0: the header CRC over bytes 0-6, the data CRC over the TCPDataLength bytes from
// offset 11.
//
// Receiving: each device keeps its own assembly buffer across reads (emptied when its
// connection drops), so a frame may arrive in any pieces and with any pauses. A valid
// frame is copied once into the port's receive ring (16 slots, 15 usable) with its
// device number and DIO5312EVT_RXMSG is raised. A reset frame (Command 1, header only)
// or an invalid frame raises DIO5312EVT_RESET once; after an invalid one the stream is
// skipped to the next "KMVI". Once the device is connected every RESET is followed by
// DIO5312EVT_RESETDONE, and so is the device's change from not connected to connected:
// the handler then sends every output again.
//
// dio5312tcp_receive_bytes is the read seam: the receive task hands it what the socket
// gave; tests and the fuzz target feed it from memory.
#pragma once

#include <mutex>

#include "comm/tcpip/comerr.h"
#include "gpi/dio5312udp.h"
#include "qmx_types.h"

constexpr WORD DIO5312TCP_IPPORT = 10023;
constexpr WORD DIO5312TCP_HEADER_SIZE = 11;
constexpr WORD DIO5312TCP_CTRL_SIZE = 5;
constexpr WORD DIO5312TCP_DATA_SIZE = 256;
constexpr WORD DIO5312TCP_MAX_TCPDATA = DIO5312TCP_CTRL_SIZE + DIO5312TCP_DATA_SIZE;  // 261
constexpr WORD DIO5312TCP_RX_SLOTS = 16;
constexpr WORD DIO5312TCP_ASSEMBLY = 512;
constexpr BYTE DIO5312TCP_CMD_MESSAGE = 0;
constexpr BYTE DIO5312TCP_CMD_RESET = 1;
constexpr COMERR DIO5312TCP_ERR_FULL = 0x200;
constexpr COMERR DIO5312TCP_ERR_INVALID = 0x400;

struct __attribute__((packed)) DIO5312_TCPHEADER {
  char MagicNumber[4];
  BYTE Command;
  WORD TCPDataLength;
  WORD HeaderCRC;
  WORD DataCRC;
};
static_assert(sizeof(DIO5312_TCPHEADER) == DIO5312TCP_HEADER_SIZE, "the frame header is 11 bytes");

struct __attribute__((packed)) DIO5312_CTRLHEADER {
  BYTE FunctionCode;
  BYTE MessageClass;
  BYTE Flags;
  WORD DataLength;
};
static_assert(sizeof(DIO5312_CTRLHEADER) == DIO5312TCP_CTRL_SIZE, "the control header is 5 bytes");

struct __attribute__((packed)) DIO5312TCP_BUFCTRL {
  DIO5312_TCPHEADER TcpHeader;
  DIO5312_CTRLHEADER CtrlHeader;
  BYTE data[DIO5312TCP_DATA_SIZE];
  WORD device_no;  // the sender of a received frame
};
static_assert(sizeof(DIO5312TCP_BUFCTRL) == 274, "a frame slot holds 272 bytes and the device number");

// The link's part of a TCP device.
struct DIO5312TCP_LINK {
  WORD socket;  // TCP client handle; 0xFFFF none
  std::mutex cs_connected;
  BOOL connected;
  DWORD ipaddress;
  DIO5312TCP_BUFCTRL tx_buffer_tcp;  // the frame being built
  BYTE rx_assembly[DIO5312TCP_ASSEMBLY];
  WORD rx_count;  // bytes held in rx_assembly
  BOOL rx_skipping;  // after an invalid frame: looking for the next "KMVI"
  WORD tcp_comled_handle;  // 0xFFFF none
};

// Sends a whole frame on the device's connection; the result of the TCP layer.
typedef COMERR (*DIO5312TCP_SENDER)(WORD socket, const BYTE* frame, WORD length, DWORD timeout);

struct DIO5312TCP_LINKPORT {
  DIO5312TCP_BUFCTRL rx_buffer_tcp[DIO5312TCP_RX_SLOTS];
  WORD rx_put_tcp, rx_get_tcp;
  std::recursive_mutex cs_rx_buffer;
  DIO5312TCP_LINK device[DIO5312_DEVICES];
  DIO5312UDP_NOTIFY notify;  // the handler's event entry; null: events are dropped
  DIO5312TCP_SENDER sender;  // the TCP layer's send; replaceable for tests
};

extern DIO5312TCP_LINKPORT dio5312tcp_link_port[1];
// The receive wait of every receive task and the send time-out of every frame is the
// option tcp5312_wait_msec (system/option_globals.h): the option layer sets it.

// Start-up: every device without a connection, not connected, empty ring and buffers.
void dio5312tcp_link_init();
// TRUE when the frame's magic is "KMVI" and both CRCs match.
BOOL dio5312tcp_msg_valid(WORD port_idx, const BYTE* frame);
// Fills the header of a frame whose control header and payload are in place: magic,
// Command 0, TCPDataLength = DataLength + 5 and both CRCs. Returns the frame's length,
// or 0 when DataLength exceeds 256.
WORD dio5312tcp_frame_complete(DIO5312TCP_BUFCTRL* frame);

// The read seam: bytes that arrived from the device, in order. Returns 0, or 0x400 when
// a frame was invalid or the ring was full (the rest of the bytes are still taken).
COMERR dio5312tcp_receive_bytes(WORD port_idx, WORD device_no, const BYTE* bytes, unsigned size);
// One receive pass of the device's task: waits up to timeout ms for data, reads it and
// hands it to dio5312tcp_receive_bytes. 1 when the connection is down.
COMERR dio5312tcp_receive(WORD port_idx, DWORD timeout, WORD device_no);
// Sets the connection flag; a change from FALSE to TRUE raises RESETDONE, a change to
// FALSE empties the device's assembly buffer.
void dio5312tcp_connected(WORD port_idx, WORD device_no, BOOL status);
BOOL dio5312tcp_is_connected(WORD port_idx, WORD device_no);

// The oldest stored frame: TRUE with its device, control header and message length
// (5 + DataLength). Hold dio5312tcp_rx_lock from open to close.
void dio5312tcp_rx_lock(WORD port_idx);
void dio5312tcp_rx_unlock(WORD port_idx);
BOOL dio5312tcp_receive_open(WORD port_idx, WORD* device_no, BYTE** message, WORD* length);
void dio5312tcp_receive_close(WORD port_idx);
WORD dio5312tcp_rx_waiting(WORD port_idx);

// Sending: the device's frame slot from its control header on, 256 + 5 bytes of room.
COMERR dio5312tcp_send_open(WORD port_idx, WORD device_no, BYTE** message, WORD* length);
// Completes and sends the frame; nothing is sent to a device that is not connected; a
// send time-out marks it not connected.
void dio5312tcp_send_close(WORD port_idx, WORD device_no, DWORD timeout);

// ---- TCP devices of the handler's table (numbers 8-15) ----

// Start-up: the link, with the handler's event entry.
void dio5312tcp_init();
// A TCP device by name: a new one takes the lowest free number from 8 ("Too many 5312
// devices configured" and 16 when none is left); a known one takes the new base (below
// 4096) and size (not 0) and keeps its address and connection. A device with an address
// other than 0xFFFFFFFF gets its connection to port 10023 and its receive task.
WORD dio5312tcp_device_setup(WORD model, WORD port_idx, const char* device_name, DWORD ipaddress, WORD ioaddress,
                             WORD size);
// Main task: the oldest received frame to the message handling; TRUE when one was taken.
BOOL dio5312tcp_retrieve(WORD port_idx);
// Main task: counts the devices' receive timers down (60,000 ms after their last message).
void dio5312tcp_tick(WORD port_idx);
// Stops every receive task and closes the connections (port removal, tests).
void dio5312tcp_stop_all(WORD port_idx);
// Ends one device's link: its receive task stopped, its connection closed, its LED given
// back (the caller frees the slot in the device table).
void dio5312tcp_device_remove(WORD port_idx, WORD device_no);
// Refreshes the device's communication LED with 4,000 ms (when it has one).
void dio5312tcp_comled_update(WORD port_idx, WORD device_no);
// The receive task of a device: TASK_NONE when it has none.
TASKHDL dio5312tcp_rx_task_no(WORD port_idx, WORD device_no);
