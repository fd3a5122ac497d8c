// The Line 21 reader link: the serial line of a KML21 port (gpi/kml21.h). It polls
// the port's Line 21 decoders by their ids (1-128, also their bus addresses), keeps a
// copy of each decoder's memory (the Line 21 store, gpi/rpp/rpp_ln21.h, with this
// link's own register map), reads memory ranges one message at a time and turns
// ranges of the copy into text. Byte protocol as on the RPP bus (gpi/rpp/rpp.h): 0xF2
// poll + id, 0xF3 confirm + group mask, the memory command frame; here transmission
// stays on while any decoder is set up, and with nothing to send every transmit-ready
// event sends the filler 0xFF (15 in a row are the time-out).
//
// Ports 0-3 (the KML21 port numbers), device numbers 0-15. The handler runs on the
// serial callback thread of the port, everything else in the KML21 port task or under
// its logical port's lock; both sides share the port block under its link lock.
#pragma once

#include "gpi/rpp/rpp_ln21.h"
#include "qmx_types.h"

constexpr WORD LN21RDR_PORTS = 4;
constexpr WORD LN21RDR_DEVICES = 16;
constexpr WORD LN21RDR_MESSAGES = 174;  // 14 register messages, 160 XDS records
constexpr WORD LN21RDR_READ_BUFFER = 100;
constexpr WORD LN21RDR_OUT_DATA = 200;
constexpr DWORD LN21RDR_READ_UNITS = 1200;  // link units (transmit-ready events) a read may take

// One decoder's record.
struct LN21RDR_DEVICE_CTRL {
  BYTE device_type;       // copy of group 7
  BYTE input_state[8];
  BYTE input_change[8];
  WORD device_status;     // copy of group 5; bit 0: the decoder was reset
  RPP_LN21_DEVICE_CTRL store;  // the copy of its memory
};

struct LN21RDR_PORT_CTRL {
  BYTE cstate;
  DWORD t_count;          // +1 per transmit-ready event
  DWORD q_time0;
  DWORD q_time[16];
  BYTE q_count;
  BYTE q_attempt;
  BOOL ndr;
  BYTE n_count;           // fillers in a row; above 14: time-out
  BYTE groups;
  BYTE in_index;
  BYTE in_count;
  BYTE in_data[8];
  BOOL rx_valid_message;  // a read has been filed since ln21rdr_isr last asked
  int req_msg_start_no, req_msg_end_no, current_msg_no;
  BYTE mt_mode;           // 0 none, 1 reading, 3 read complete
  BOOL mt_start;          // the command frame is still to be loaded
  BYTE mt_device;         // decoder id being read
  BYTE mt_nvm;
  BOOL mt_next_write;     // never set
  DWORD mt_address;
  WORD mt_length, mt_index;
  BYTE* mt_data;
  BYTE read_buffer[LN21RDR_READ_BUFFER];
  BYTE address;           // decoder id being polled; 255 none
  BYTE last_address;
  WORD next_device_no;
  BOOL device_active[16], device_reset[16], device_online[16], device_offline[16], device_on_port[16];
  BYTE received_char_flag;
  DWORD rx_message_time_count;  // t_count when the current read started
  BYTE tx_mt_device_id;
  BYTE qic_in_tx_mt_flag;
  WORD out_index, out_count;
  BYTE out_data[LN21RDR_OUT_DATA];
  BYTE out_select;
  BYTE device_id[16];     // decoder id of each device number (0 none)
  LN21RDR_DEVICE_CTRL device_ctrl[LN21RDR_DEVICES];
};

extern LN21RDR_PORT_CTRL ln21rdr_port_ctrl[LN21RDR_PORTS];
// The register map of a decoder on this link, and its message table.
extern const LN21_MAP ln21rdr_map;
extern const RPP_LN21_MESSAGE* const ln21rdr_start_message_location;  // LN21RDR_MESSAGES entries

// All 4 port blocks to their start state.
void ln21rdr_init();
// The serial event handler (AE_TX_READY, AE_RECEIVE, AE_LINE). A logical port without
// a KML21 port, or one with no decoder, gets no action.
void ln21rdr_interrupt(WORD logical_port, WORD interrupt_type, void* user_data);
// The periodic pass (decoder states, read time-out, filing, the next read).
void ln21rdr_process(WORD logical_port);
// TRUE once after a read has been filed.
BOOL ln21rdr_isr(WORD logical_port);
// A decoder (device number, its id taken from the model) comes or goes.
void ln21rdr_device_setup(WORD logical_port, WORD device_no);
void ln21rdr_device_remove(WORD logical_port, WORD device_no);
// Starts reading a range of decoder `device_id`; FALSE when the decoder is not active
// or the range touches no message.
BOOL ln21rdr_read_memory_data(WORD logical_port, WORD device_id, DWORD location, WORD length);
// Text of a range of a decoder's copy (format 0 decimal, 1 hex, 2 characters); empty
// when the last byte was never received.
void ln21rdr_get_request_data(WORD port_no, WORD device_no, char* buffer, WORD buffer_length, DWORD location,
                              WORD length, WORD format);
