// The 5312 application messages and the UDP device table. A message is the 5-byte
// control header FunctionCode, MessageClass, Flags, DataLength (WORD, little-endian)
// and DataLength bytes of payload; at most 256 bytes, the transport's payload.
//
// The device table keeps up to 16 UDP devices by name and by address, in set-up order;
// each has an output-change queue (entries: address, state, duration, queue time) and
// a background query timer (an input query after 4,000 ms without traffic).
#pragma once

#include <deque>
#include <mutex>

#include "comm/tcpip/comerr.h"
#include "qmx_types.h"

constexpr WORD DIO5312COM_NAME_SIZE = 21;
constexpr LONG DIO5312COM_BACKGROUND_MS = 4000;
constexpr WORD DIO5312COM_MAX_CHANGES = 121;  // changes in one output-change message
constexpr WORD DIO5312TCP_MAX_CHANGES = 119;  // the same over TCP
constexpr LONG DIO5312TCP_RX_TIMEOUT_MS = 60000;  // a TCP device silent this long gets no changes
constexpr WORD DIO5312TCP_FIRST_DEVICE = 8;  // TCP devices take the numbers 8-15

struct DIO5312COM_CHANGE {
  DWORD address;
  DWORD state;
  DWORD duration;
  DWORD queued;  // tick
};

struct DIO5312COM_DEVICE {
  WORD ioaddress;  // 4096 while free
  WORD iolength;
  WORD next, prev;  // device list; 16 none
  BOOL used;
  char name[DIO5312COM_NAME_SIZE + 1];
  DWORD ipaddress;
  std::deque<DIO5312COM_CHANGE> changes;  // output-change queue, oldest first; guarded by cs_queue
  LONG tx_background_timer;
  LONG tx_background_gtick;
  std::mutex cs_background_timer;
  BOOL refresh_output;
  BOOL tcp;  // reached over its TCP connection (numbers 8-15)
  LONG rx_timer;  // TCP: ms left before the device counts as silent
  LONG rx_timer_gtick;
  std::mutex cs_rx_timer;
};

struct DIO5312COM_PORT {
  WORD start, end;  // device list; 16 none
  WORD ioaddress;   // the port's GPI base
  WORD iolength;
  BOOL tables;      // the name and address tables exist
  WORD devidxfreelist[16];
  WORD devidxtop;
  DIO5312COM_DEVICE device_ctrl[16];
  WORD next_device;
  std::recursive_mutex cs_queue;  // the output-change queues
  // The device list and the slots' use: held by the port task's walks over the list and
  // by a device's set-up and removal (another thread), so a walk never follows a slot
  // that is being unlinked. Taken before cs_queue.
  std::recursive_mutex cs_devices;
};

extern DIO5312COM_PORT dio5312com_port_ctrl[1];

void dio5312com_init();
void dio5312com_port_setup(WORD port_idx, WORD base, WORD len);
// The tables only, without the UDP transport (a port of TCP devices).
void dio5312com_tables_setup(WORD port_idx, WORD base, WORD len);
void dio5312com_port_remove(WORD port_idx);
// The slot, or 16 (table missing, no free slot: "Too many 5312 devices configured",
// address held by another slot: WARNING naming it).
WORD dio5312com_device_setup(WORD model, WORD port_idx, const char* device_name, DWORD ipaddress, WORD ioaddress,
                             WORD size);
// Removes the device of that name (its slot, its UDP device and the address it holds);
// the slot, or 16 when no device has that name.
WORD dio5312com_device_remove(WORD port_idx, const char* device_name);
// Takes the free slot device_no for a new device and appends it to the device list.
void dio5312com_device_take(WORD port_idx, WORD device_no, const char* device_name, DWORD ipaddress,
                            WORD ioaddress, WORD size, BOOL tcp);
void dio5312com_device_remove_by_index(WORD port_idx, WORD device_no);
WORD dio5312com_device_find_by_name(WORD port_idx, const char* name);
WORD dio5312com_device_find_by_addr(WORD port_idx, DWORD ipaddress);
WORD dio5312com_device_next(WORD port_idx, WORD device_no);
void dio5312com_comled_update(WORD port_idx);

COMERR dio5312com_receive(WORD port_idx, DWORD timeout);
void dio5312com_event(WORD port_idx, WORD device_no, WORD event, int line);
BOOL dio5312com_transmit(WORD port_idx, int line);
void dio5312com_retrieve(WORD port_idx);
void dio5312com_rx_process(WORD port_idx, WORD device_no, const BYTE* message, WORD length);

void dio5312com_output_change_queue(WORD port_idx, WORD device_no, DWORD address, DWORD state, DWORD duration);
BOOL dio5312com_output_change_execute(WORD port_idx);
BOOL dio5312com_send_output_change(WORD port_idx, WORD device_no);
void dio5312com_output_change_reset(WORD port_idx, WORD device_no);
DWORD dio5312com_output_change_count(WORD port_idx, WORD device_no);
void dio5312com_refresh_output_set(WORD port_idx, WORD device_no, BOOL value);
BOOL dio5312com_refresh_output_get(WORD port_idx, WORD device_no);
BOOL dio5312com_send_input_query(WORD port_idx, WORD device_no);
void dio5312com_send_next_input_query(WORD port_idx);

// Restarts the device's periodic input query timer (a packet came from it).
void dio5312com_UpdateTxBackgroundTimerForDevice(WORD port_idx, WORD device_no);
// Prints a packet of the port (transport header and message) on the debug output
// (debug flag 56, verbosity bit 0x01).
void dio5312com_message_print(WORD socket, const BYTE* message, WORD length);
// The device page: page 0 lists each slot with a name and an address through dump_5312_device.
void dio5312com_device_dump(WORD page_no, char* buffer, WORD size);
