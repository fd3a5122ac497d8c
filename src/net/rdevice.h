// Remote-device messages: the bodies that carry router crosspoints ("DO"), status
// device and GPI reports ("SR", "GR"), variables ("VC"), signals ("SG"), I/O labels
// ("ON", "IN") and output requests ("DQ", "DC") between units and to outside clients.
// Fields are NUL-separated ASCII, numbers "%03x", and a message ends with ETX (0x03).
//
// Builders write into the caller's buffer and return the length, 0 when nothing was
// built (missing name, static router, unknown variable, buffer too small). Receivers
// take the message without its ETX and never read past `length`.
#pragma once

#include "qmx_types.h"
#include "sysvar_type.h"

constexpr char RDEVICE_ETX = 0x03;

// The router of an output; 0xFFFF none.
MEMIDX router_of_output(MEMIDX output_index);

// ---- Builders ----
WORD routput_remote_update(MEMIDX output_index, char* output_buffer, WORD output_buffer_length);
WORD routput_remote_update2(const char* router_name, const char* output_name, char* output_buffer,
                            WORD output_buffer_length);
WORD rstatdev_remote_update(SDVIDX statdev_index, char* buffer, WORD buffer_length);
WORD rstatdev_remote_update2(SDVIDX statdev_index, char* buffer, WORD buffer_length);
WORD rgpi_remote_update(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD buffer_length);
WORD variable_remote_update(const char* variable_name, char* buffer, WORD buffer_length);
// dest_list: num_dest pairs of NUL-terminated router and input names, back to back.
WORD rdevice_signal_connect(char* buffer, WORD buffer_size, const char* signal_name, BOOL connect,
                            const char* srouter, const char* soutput, WORD num_dest, const char* dest_list);
WORD _rdevice_io_name_update(char* buffer, WORD buffer_length, BOOL isoutput, MEMIDX router_index, MEMIDX IO_index,
                             const char* short_name, WORD short_name_length, const char* long_name,
                             WORD long_name_length, const char* cfile, int line);
// "SG1" for an existing signal: its source and destinations; the ETX alone when a
// name is missing, 0 when the signal has no name.
WORD rdevice_signal_update_refresh(MEMIDX signal_index, char* buffer, WORD buffer_size);
WORD rdevice_newfiles(char* buffer, WORD buffer_length);
WORD rdevice_dosboot(char* buffer, WORD buffer_length);
WORD rdevice_reboot(char* buffer, WORD buffer_length);
WORD rdevice_ll3(char* buffer, WORD buffer_length);
WORD routput_request_update(MEMIDX output_index, const char* prefix, char* output_buffer, WORD output_buffer_length);

// ---- Receivers ----
WORD routput_rx_process(const char* buffer, WORD length);  // "DO"; returns length
void rdevice_sdr_process(const char* buffer, WORD length);  // "SR"
void variable_rx_process(const char* message_buffer, WORD length);  // "VC"
void rdevice_signal_connect_process(const char* message, WORD length);  // "SG"
WORD rdevice_io_name_update_process(BOOL isoutput, const char* message, WORD length);  // "ON"/"IN"
MEMIDX routput_request_process(const char* buffer, WORD length);        // "DQ"
MEMIDX routput_request_reply_process(const char* buffer, WORD length);  // "DC"
