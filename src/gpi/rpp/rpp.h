// The RPP bus: a half-duplex RS-485 multidrop line on which the unit is the only
// master and polls up to 16 devices (remote panels with 40 inputs and 40 outputs,
// Line 21 decoders). Three layers live here:
//   - the link (rpplink.cpp): a byte state machine, rpp_interrupt, run by the serial
//     layer's callback thread of the port for every transmit-ready and receive event;
//     it polls the devices, stores their input bytes, reports edges, sends output
//     frames, moves device memory and gives new devices their bus address;
//   - the device layer (rppdev.cpp): one record per device number, the output and
//     memory rings the link sends from, the periodic processing rpp_process run by the
//     remote panel model's port task, and the input reads of the tally threads;
//   - the Line 21 store (rppln21.cpp, rpp_ln21.h): the copy of a decoder's memory.
//
// 8 bus ports (rpp_port_ctrl), reached from a logical serial port through the remote
// panel model's zovir_lport[].port_idx (gpi/zovir.h).
//
// Locks: each bus port has one short link lock, taken by the callback thread for a
// whole event and by every device-layer operation that reads or changes the fields the
// two sides share (flag arrays, mt_mode, mt_start, out_count, ring indices); inside it
// the user-change guard (rpp_lock_user_change) over the per-user change flags, the edge
// counters and the input states, which the tally threads' reads take alone; inside
// both the input report ring's lock (gpi/zovir.h). Nothing is allocated.
#pragma once

#include "gpi/rpp/rpp_ln21.h"
#include "qmx_types.h"

constexpr WORD RPP_PORT_COUNT = 8;        // bus ports 0-7
constexpr WORD RPP_DEVICE_COUNT = 16;     // device numbers (bus addresses) 0-15
constexpr BYTE RPP_ASSIGN_ADDRESS = 127;  // devices without an address yet
constexpr WORD RPP_RING_SLOTS = 16;       // output and memory rings (15 entries)
constexpr WORD RPP_READ_BUFFER_SIZE = 100;
constexpr WORD RPP_OUT_DATA_SIZE = 200;
constexpr WORD RPP_INPUTS = 40;           // inputs (and outputs) of a panel
constexpr WORD RPP_USERS = 8;             // users of the per-user change flags

// Device types, the group 7 byte of an answer.
constexpr BYTE RPP_TYPE_PANEL_11 = 0x11;
constexpr BYTE RPP_TYPE_PANEL_41 = 0x41;
constexpr BYTE RPP_TYPE_LN21 = 0x82;

// Kinds of bus work (rpp_tx_ready).
enum RPPRQ : WORD { RPPRQ_STDOUT = 0, RPPRQ_MEM = 1, NUM_RPPRQ = 2 };

// One device of a bus. `input_state`, `input_change`, `input_trncnt` and
// `input_change_user_flag` change under the user-change guard (the link's receive path
// and rpp_process hold the link lock as well).
struct RPP_DEVICE_CTRL {
  BYTE device_id;                            // the device number; 255 while clear
  BYTE serial_id[17];                        // serial-number text of the assignment
  BYTE device_type;                          // copy of input_state[7]
  BYTE input_state[8];                       // 0-4 inputs, 5 status, 7 type
  BYTE input_change[8];                      // bits changed since last consumed
  BYTE input_toggle[2][8];                   // not used; zero
  BYTE input_trncnt[2][8][8];                // [0] rises, [1] falls per group and bit
  BYTE input_change_user_flag[2][8][8];      // [0] went high, [1] went low; per group, user
  WORD device_status;                        // copy of input_state[5]; bit 0: reset
  RPP_LN21_DEVICE_CTRL rpp_ln21_ctrl;        // Line 21 store of a 0x82 device
};

// One queued memory request.
struct RPP_MEM_BUFFER_TAG {
  BYTE r_w;  // 1 read (2 write: never queued)
  BYTE device_no;
  DWORD location;
  WORD length;
  BOOL hex;
  BYTE data[33];
};

// One queued output frame: byte 0 the frame length n, bytes 1..n the frame.
struct RPP_OUTPUT_BUFFER_TAG {
  BYTE output_data[30];
};

// One bus port. Written by the link (callback thread) and the device layer (port task)
// under the bus port's link lock.
struct RPP_PORT_CTRL {
  BYTE cstate;                 // link state
  DWORD t_count;               // link time: +1 per transmit-ready, +15 per timer expiry
  DWORD q_time0;               // t_count of the last poll's address byte
  DWORD q_time[16];            // per device, t_count of its last poll
  BYTE q_count;                // polls since the last assignment ended
  BYTE q_attempt;              // repeats of the current poll
  BOOL ndr;                    // kept for the dump
  BYTE n_count;                // idle transmit-ready events; above 14: time-out
  BYTE groups;                 // group mask of the answer being received
  BYTE in_index, in_count;     // next store position, bytes still expected
  BYTE in_data[8];             // the answer's group bytes in group order
  BOOL rx_valid_message;       // a memory read has been completed
  int req_msg_start_no, req_msg_end_no, current_msg_no;  // message range of a request
  BYTE mt_mode;                // 0 none, 1 reading, 2 writing, 3 read complete
  BYTE mt_flag;                // request in progress: 0 none, 1 read, 2 write
  BOOL mt_start;               // the command frame is still to be loaded
  BYTE mt_device;              // device of the transfer (127 during assignment)
  BYTE mt_nvm;                 // non-volatile memory flag (always 0 here)
  BOOL mt_next_write;          // the next data byte of a write is due
  DWORD mt_address;            // device memory address (24 bits on the wire)
  WORD mt_length, mt_index;    // bytes to move, bytes moved
  BYTE* mt_data;               // destination of a read, source of a write (not owned)
  BYTE mt_write_data[33];
  WORD mt_total_length, mt_left_length;
  BYTE read_buffer[RPP_READ_BUFFER_SIZE];
  BYTE address;                // device being polled; 255 none
  BYTE last_address;
  WORD next_device_no;         // where the next poll search starts
  BOOL device_id_assign_flag[16];  // the device has its bus address
  BYTE device_id_assign;       // device being assigned; 255 none
  BYTE device_serial_id[17];   // serial-number text sent during assignment
  BYTE device_assign_state;    // 0 idle, 1 serial being written, 2 address being written
  BYTE next_assign_device_no;
  BOOL device_active[16];      // answers polls (the front panel reads it)
  BOOL device_reset[16];       // the next answer becomes a full read
  BOOL device_online[16];      // an inactive device answered
  BOOL device_offline[16];     // the device stopped answering
  BOOL device_on_port[16];     // configured on this bus
  BYTE received_char_flag;     // the last byte of a text had been received
  DWORD rw_message_time_count; // t_count when the last memory command was loaded
  BYTE check_rw_timeout_flag;
  BYTE tx_mt_device_id;        // device whose memory command is loaded, not sent; 255
  BYTE qic_in_tx_mt_flag;      // the poll began while that command was loaded
  WORD out_index, out_count;   // next byte and bytes left of the frame being sent
  BYTE out_data[RPP_OUT_DATA_SIZE];
  BYTE out_select;             // device of the last memory command frame
  RPP_MEM_BUFFER_TAG memory_buffer[RPP_RING_SLOTS];
  WORD memory_tx_get, memory_tx_put1, memory_tx_put2;
  RPP_OUTPUT_BUFFER_TAG output_buffer[RPP_RING_SLOTS];
  WORD output_tx_get, output_tx_put1, output_tx_put2;
  RPP_DEVICE_CTRL device_ctrl[RPP_DEVICE_COUNT];
  LONG tx_timer;               // ms left on the transmit timer
  LONG tx_timer_gtick;         // its stamp (exec_elapsed_time)
};

extern RPP_PORT_CTRL rpp_port_ctrl[RPP_PORT_COUNT];

// ---- The link ----

// The port's serial event handler: 1 transmitter ready, 2 byte received, 3 byte while
// reception is off. A logical port without a bus port is ignored. user_data unused.
void rpp_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// All 8 bus ports to their start state (once, before any port is installed).
void rpp_port_init();
// The guard of the per-user flags, edge counters and input states.
void rpp_lock_user_change();
void rpp_unlock_user_change();
// The control block of the bus port named by the debug channel (else the debug index)
// when 0-7, on the debug output; nothing otherwise.
void rpp_port_dump();

// ---- The device layer (bus port 0-7, device number 0-15) ----
//
// A device number of 16 or more is refused before any record is touched (results 0).

// rpp_port_init, then every device record cleared.
void rpp_init();
void rpp_device_setup(WORD port_no, WORD device_no);
void rpp_device_remove(WORD port_no, WORD device_no);
// Periodic processing: memory time-out, completed reads, address assignment, device
// state changes, memory requests, the transmit timer. Run on every port-task pass.
void rpp_process(WORD port_no);
// Number of active devices on the bus.
WORD rpp_isr(WORD port_no);
// Room in the output ring (RPPRQ_STDOUT) or the memory ring (RPPRQ_MEM); 0 otherwise.
BOOL rpp_tx_ready(WORD port_no, WORD type);
// Queues an output frame for an active panel: preset (pattern), mask of groups 0-4
// sent, data[5]. 0 when refused (inactive, not a panel, ring full).
BOOL rpp_standard_output_write(WORD port_no, WORD device_no, BYTE preset, BYTE mask, const BYTE* data);
// Queues a memory read of an active Line 21 decoder; 0 when refused.
BOOL rpp_refresh_memory_read(WORD port_no, WORD device_no, DWORD location, WORD length);
// Text of `length` bytes of device memory from `location` (format 0 decimal, 1 hex,
// 2 characters); empty for a device other than a Line 21 decoder.
void rpp_memory_read(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location, WORD length,
                     WORD format);
// Input reads of panels (types 0x11 and 0x41; inputs 0-39); 0 otherwise.
BOOL rpp_standard_input_read(WORD port_no, WORD device_no, WORD standard_input_no);
WORD rpp_standard_input_toggle_read(WORD port_no, WORD device_no, WORD standard_input_no, WORD hi_to_low,
                                    WORD modulus);
BOOL rpp_standard_input_change_flag_read(WORD port_no, WORD device_no, WORD standard_input_no, WORD hi_to_low,
                                         WORD user_bit_number);
// Clears the edge counters of the input and its bit in every user's flags (panels).
void rpp_standard_input_status_reset(WORD port_idx, WORD device_no, WORD standard_input_no);
// Eight bytes as "%02x " (bounded by bufsize): data_type 0 input_state, 1/2 rise/fall
// counters of group index mod 8, 3/4 high/low user flags of that group.
void rpp_dump(char* buffer, WORD bufsize, WORD port_no, WORD device_no, WORD index, WORD data_type);

// ---- Between the link and the device layer ----

// The bus port's link lock (see the file comment).
void rpp_link_lock(WORD port_no);
void rpp_link_unlock(WORD port_no);
// The logical serial port of a bus port (from the remote panel model's record).
WORD rpp_logical_port(WORD port_no);
// Files the completed read of the bus port into the device's Line 21 store; 1 when the
// store changed. Run by rpp_process with the link lock held.
BOOL rpp_ln21_process_rx_data(WORD port_no, WORD device_no);
// Text of a range of the device's Line 21 store (see rpp_ln21_text).
void rpp_get_ln21_memory_data(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location,
                              WORD length, WORD format);
// The Line 21 store of a device after its record was cleared.
void rpp_init_ln21_device(WORD port_no, WORD device_no);

// The memory command frame (select, memory code, mode bytes, command, 24-bit address,
// the first data byte of a write, escapes from the 0x10 byte on) into out, which
// holds at least 24 bytes; its length. mode 1 read, 2 write.
WORD rpp_memory_frame(BYTE* out, BYTE device, BYTE nvm, BYTE mode, DWORD address, WORD length, BYTE first_data);
