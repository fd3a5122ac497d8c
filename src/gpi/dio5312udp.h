// The 5312 devices' UDP transport: "KMUDP001" datagrams on port 10016, one port (index
// 0) with a receive ring of 64 slots and, for each of 16 device slots, a transmit queue
// of 32 slots delivered stop-and-wait with sequence numbers, acknowledgements,
// retransmission and a reset handshake; a registry that finds a device by address.
//
// The handler's receive task calls dio5312udp_receive; its main task everything else of
// a device's machine (open, process, close, queueing, transmit). Timers count with
// exec_elapsed_time. Rings: put names the slot written last, the next to write is
// put + 1, the next to read get + 1; empty when put = get, full when put + 1 = get.
//
// Locks: cs_rx_buffer guards the receive ring (the main task holds it around one open,
// process and close); each device's cs_event_flag its front-panel bits.
#pragma once

#include <mutex>

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD DIO5312_DEVICES = 16;  // slots 0-15; 16 = none
constexpr WORD DIO5312_DEVICE_NONE = 16;
constexpr WORD DIO5312UDP_IPPORT = 10016;
constexpr WORD DIO5312UDP_SOCKET_NONE = 64;
constexpr WORD DIO5312UDP_RX_SLOTS = 64;
constexpr WORD DIO5312UDP_TX_SLOTS = 32;
constexpr WORD DIO5312UDP_DATA_SIZE = 256;
constexpr WORD DIO5312UDP_HEADER_SIZE = 19;
constexpr WORD DIO5312UDP_MODEL = 116;          // DEV5312
constexpr WORD DIO5312UDP_VIRTUAL_MODEL = 127;  // VGPIDEV
constexpr LONG DIO5312UDP_RESET_MS = 2000;
constexpr LONG DIO5312UDP_QUEUE_TIMEOUT_MS = 5000;
constexpr LONG DIO5312UDP_RESET_TRIES = 20;

// Transport command bits.
constexpr BYTE DIO5312UDP_CMD_DATA = 0x01;
constexpr BYTE DIO5312UDP_CMD_ACK = 0x02;
constexpr BYTE DIO5312UDP_CMD_RESET = 0x04;
constexpr BYTE DIO5312UDP_CMD_RESET_ACK = 0x08;
constexpr BYTE DIO5312UDP_CMD_BROADCAST = 0x40;
constexpr BYTE DIO5312UDP_CMD_ILLEGAL = 0xB0;

// Send results beside 0.
constexpr COMERR DIO5312UDP_ERR_FULL = 0x200;
constexpr COMERR DIO5312UDP_ERR_RESET = 0x4000;
constexpr COMERR DIO5312UDP_ERR_NOTHING = 0x1000;

// The handler's port-task events; the transports report RXMSG, TXMSG, RESET and
// RESETDONE.
enum DIO5312_COMEVENT : WORD {
  DIO5312EVT_IDLE = 0,
  DIO5312EVT_GENERAL = 1,
  DIO5312EVT_TIMEOUT = 2,
  DIO5312EVT_EVALUATE = 3,
  DIO5312EVT_EVALUATE_SINGLE = 4,
  DIO5312EVT_RXMSG = 5,
  DIO5312EVT_TXMSG = 6,
  DIO5312EVT_OPCHG = 7,
  DIO5312EVT_REMOVE = 8,
  DIO5312EVT_EXIT = 9,
  DIO5312EVT_RESET = 10,
  DIO5312EVT_RESETDONE = 11,
  DIO5312EVT_FAIL = 12,
};

struct __attribute__((packed)) DIO5312UDP_HEADER {
  char packetid[8];
  BYTE cmd;
  WORD mseq;
  WORD aseq;
  WORD didx;
  WORD sidx;
  WORD length;
};
static_assert(sizeof(DIO5312UDP_HEADER) == DIO5312UDP_HEADER_SIZE, "the transport header is 19 bytes");

struct __attribute__((packed)) DIO5312UDP_MESSAGE {
  DIO5312UDP_HEADER header;
  BYTE data[DIO5312UDP_DATA_SIZE];
};
static_assert(sizeof(DIO5312UDP_MESSAGE) == 275, "a packet slot offers 275 bytes");

struct DIO5312UDP_BUFCTRL {
  DIO5312UDP_MESSAGE message;
  WORD sequence_no;  // not used
  DWORD ipaddress;   // sender of a received packet, destination of a queued one
  WORD port;         // UDP port of the sender
  LONG timestamp;    // when a transmit slot was queued
  WORD size;         // bytes received into a receive slot
};

typedef void (*DIO5312UDP_NOTIFY)(WORD port_idx, WORD device_no, WORD event, int line);
typedef void (*DIO5312UDP_MSGPRN)(WORD socket, const BYTE* message, WORD length);

struct DIO5312UDP_DEVICE {
  LONG tx_timer;
  LONG tx_reset_timer;
  LONG tx_reset_counter;
  LONG tx_offline_timer;
  LONG tx_timer_gtick;
  LONG tx_offline_gtick;
  WORD tx_retry;
  LONG tx_retry_timeout;
  OBJIDX obj_device;  // registry entry; 0xFFFF none
  WORD remote_device_index;
  DWORD ipaddress;
  WORD sequence_in_expected;
  WORD sequence_in_received;
  WORD sequence_in_acknowledged;
  WORD sequence_out;
  BOOL sequence_out_acknowledged;
  DIO5312UDP_BUFCTRL tx_buffer[DIO5312UDP_TX_SLOTS];
  WORD tx_put, tx_get;
  LONG tx_timestamp;
  WORD comled_handle;  // 0xFFFF none
  char device_name[28];
  UINT event_flag;  // 0x08 received, 0x10 sent; guarded by cs_event_flag
  std::mutex cs_event_flag;
  LONG zez_tx_report_gtick, zez_rx_report_gtick;
  BOOL virtual_device;
  // A device that stops answering is reset every two seconds for as long as it stays
  // away: it is reported once, again only when the send error changes, and once when a
  // packet comes from it again.
  int send_error;      // errno of the last send that failed; 0 after one that went
  BOOL away_reported;  // "does not answer" reported, its return not yet
  int away_error;      // the send error that report named
};

// The address registry: one entry per registered device, named by its address.
struct DIO5312UDP_REGISTRY_ENTRY {
  BOOL used;
  DWORD ipaddress;
  WORD device_no;
};

struct DIO5312UDP_PORT {
  DIO5312UDP_BUFCTRL rx_buffer[DIO5312UDP_RX_SLOTS];
  DIO5312UDP_DEVICE device_ctrl[DIO5312_DEVICES];
  WORD rx_put, rx_get;
  WORD socket;
  DIO5312UDP_REGISTRY_ENTRY registry[DIO5312_DEVICES];
  std::recursive_mutex cs_rx_buffer;
  DIO5312UDP_NOTIFY notify;
  DIO5312UDP_MSGPRN msgprn;
};

extern DIO5312UDP_PORT dio5312udp_port_ctrl[1];
// Retransmission times in ms: [0] 5312 devices (50), [1] virtual devices (250).
extern DWORD dio5312udp_tx_retry_time[2];

// Sequence numbers run 1 ... 32,767, then 1 again.
WORD dio5312udp_next_sequence(WORD n);

// ---- Port ----

// Start-up: the UDP layer, then the port and every device slot to their start state.
void dio5312udp_init();
// Opens the handle (local port 10016, id "KMUDP001") unless open; stores the callbacks.
// A failed open gives a WARNING naming the port and leaves the handle 64, so the next
// set-up tries again.
void dio5312udp_port_setup(WORD port_idx, DIO5312UDP_NOTIFY notify, DIO5312UDP_MSGPRN msgprn);
void dio5312udp_port_remove(WORD port_idx);

// ---- Devices ----

// Registers the address for the slot; 16 when the address was new, else the slot it was
// registered for before (device_no when nothing changed).
WORD dio5312udp_device_setup(WORD model, WORD port_idx, WORD device_no, const char* device_name, DWORD ipaddress);
void dio5312udp_device_update(WORD port_idx, WORD device_no, DWORD ipaddress);
void dio5312udp_device_shutdown(WORD port_idx, WORD device_no);
void dio5312udp_device_restart(WORD port_idx, WORD device_no);
void dio5312udp_device_remove(WORD port_idx, WORD device_no);
void dio5312udp_device_reset(WORD port_idx, WORD device_no, int line);
WORD dio5312udp_device_find(WORD port_idx, DWORD ipaddress);
DWORD dio5312udp_device_ipaddress(WORD port_idx, WORD device_no);
BOOL dio5312dp_device_ready(WORD port_idx, WORD device_no);
void dio5312udp_tick(WORD port_idx);
// type 1: index 0, type 2: index 1; the value, or 0xFFFF for another type.
DWORD dio5312udp_parameter_set(WORD type, DWORD value);

// ---- Receiving ----

// Waits up to timeout ms for one datagram and stores it: 0 stored, 0x1000 nothing,
// 0x200 the ring was full (emptied).
COMERR dio5312udp_receive(WORD port_idx, DWORD timeout);
// Stores a datagram already read (from memory) as the receive task would: 0 stored,
// 0x1000 not taken (sender's port), 0x200 the ring is full (nothing changed).
COMERR dio5312udp_receive_datagram(WORD port_idx, const BYTE* datagram, unsigned size, DWORD address, WORD from_port);
void dio5312udp_rx_buffer_lock(WORD port_idx);
void dio5312udp_rx_buffer_unlock(WORD port_idx);
// TRUE: an application message of *length bytes from *device_no at *data.
BOOL dio5312udp_receive_open(WORD port_idx, WORD* device_no, BYTE** data, WORD* length);
void dio5312udp_receive_close(WORD port_idx, WORD device_no);
void dio5312udp_receive_next(WORD port_idx);

// ---- Sending ----

// 0: *data is the next free slot's data area of *length bytes; 0x4000 reset pending;
// 0x200 queue full.
COMERR dio5312udp_send_open(WORD port_idx, WORD device_no, BYTE** data, WORD* length);
void dio5312udp_send_close(WORD port_idx, WORD device_no, WORD length, DWORD timeout);
// One step of the device's transmit machine; TRUE when it sent a packet or began a reset.
BOOL dio5312udp_transmit(WORD port_idx, WORD device_no);

// ---- Front panel ----

// The device's event bits, cleared by the read; handle = port x 80 + slot.
UINT comudpROQ_event_flag(WORD device_handle);
void dio5312udp_comled_update(WORD port_idx, WORD device_no);
