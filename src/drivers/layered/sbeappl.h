// Sony SBE router control ("SONY-SBE", model 40): the application layer. Up to four
// routers, each on a port 0-3 with its own task (SBEa_task) that runs the transport
// (sbetran.h), the timers and every transmission. The device polls: requests wait in
// `_tx_queue` and leave one per DP; each waits in `_tx_ack_queue` for its AK/NK and is
// sent again after 2,000 ms, at most three times before the connection is reset. The
// timed event asks for the tables 3 s after each connect, has them processed 500 ms
// after the last table packet, sends heartbeats and background description requests
// while nothing waits, and resets the connection after 5 s without data.
//
// Router driver words: router info word 0 = port + 1; output info word 0 bits 1 named,
// 2 confirm bus ('$'), 4 tally bus, 8 physical ('#'); input info word 0 bits 1 named,
// 8 physical; info words 1-4 are the binding's (sbemem.h, sbebind.cpp).
//
// Every timer and wait passes through layered_ms (layered_time.h).
#pragma once

#include "comm/comm_model.h"
#include "drivers/layered/sbemem.h"
#include "qmx_types.h"

constexpr WORD RM_SONY_SBE = 40;
constexpr WORD SBE_EVENTS = 128;
constexpr WORD SBE_TASK_NONE = 256;

enum SBES_STATE : BYTE { SBES_IDLE = 0, SBES_START = 1, SBES_RX = 2 };
enum SONY_NAME_ASSIGNMENT : BYTE { SNT_NONE = 0, SNT_DESCR = 1, SNT_ALIAS = 2 };

// Request codes.
enum SBE_REQUEST : DWORD {
  SBER_TABLES = 1,
  SBER_DESCRIPTION = 2,
  SBER_TAKE = 3,
  SBER_TAKE_PHYSICAL = 4,
  SBER_TAKE_CONFIRM = 5,
  SBER_HEARTBEAT = 6,
  SBER_DEVICE_TYPE = 7,
};

// Output and input info word 0 bits.
constexpr WORD SBE_IO_NAMED = 1;
constexpr WORD SBE_IO_CONFIRM = 2;
constexpr WORD SBE_IO_TALLY = 4;
constexpr WORD SBE_IO_PHYSICAL = 8;

struct SBE_DEVICE_INFO {
  DWORD ip_address;
  DWORD id;
};

struct tag_SBEa_port_ctrl {
  SBE_DEVICE_INFO device_info[2];  // 0: configured; 1: the one the connection was opened to
  MEMIDX router_index;
  TASKHDL task_no;
  BOOL run;
  WORD comled_handle;
  QUEUE_START _tx_queue;
  QUEUE_START _tx_ack_queue;
  MEMIDX _tx_table_request_loc;
  WORD _tx_transmits;
  LONG _tx_timer, _tx_gtick;
  LONG _rx_timer, _rx_gtick;
  LONG _hb_timer, _hb_gtick, _hb_interval;
  LONG _tblreq_timer, _tblreq_gtick;
  LONG _tblrun_timer, _tblrun_gtick;
  LONG _bg_timer, _bg_gtick, _bg_interval;
  BYTE port_state;
  WORD iplist_handle;
  BOOL iplist_firstcall;
  BOOL iplist_enable;
  BYTE short_name;
  BYTE long_name;
  signed char alias_channel;
  BOOL device_type_reply_sent;
};
extern tag_SBEa_port_ctrl SBEa_port_ctrl[SBE_PORTS];
extern BYTE SBEa_event[SBE_EVENTS];
// The receive control each port's task hands the transport.
extern SBERXBUFCTL SBEa_rx_ctrl[SBE_PORTS];

// ---- Driver-table operations ----
BOOL SBEa_init();
BOOL SBEa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format, WORD device_model,
                DEVIDX device_index, BOOL first_device);
BOOL SBEa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL SBEa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL SBEa_take(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length, MEMIDX* input_list);

// The configured name of an I/O, else its device name (size bytes with the NUL).
void SBEa_io_name(MEMIDX router, MEMIDX io, BOOL output, char* name, WORD size);
// The port of a router (router info word 0 - 1), SBE_PORTS when none.
WORD SBEa_port_of(MEMIDX router_index);

// ---- Requests ----
BOOL SBEa_tx_request(WORD port, DWORD code, DWORD info1, DWORD info2);
void SBEa_request_tables(WORD port);
void SBEa_request_device_type_reply(WORD port);
void SBEa_request_heartbeat(WORD port);
void SBEa_request_take(WORD port, MEMIDX output_index, MEMIDX input_index);
void _SBEa_request_description(WORD port, MEMIDX io_index, BOOL output, const char* filename, int line);
// Requests waiting to be sent / for their acknowledgement.
WORD SBEa_tx_count(WORD port, BOOL acknowledge_queue);

// ---- Task steps ----
void SBEa_TimedEvent(WORD port, WORD event, BOOL received);
void SBEa_TransportEvent(WORD port, BYTE msg_type);
void SBEa_tx_execute(WORD port);
void SBEa_tx_finished(WORD port);
void SBEa_tx_table_request_finished(WORD port, BOOL last_packet);
void SBEa_tx_clear(WORD port);
BOOL SBEa_execute_take(WORD port, WORD take_type, MEMIDX output_index, MEMIDX input_index, int line);
BOOL SBEa_execute_description(WORD port, MEMIDX io_index, BOOL output);
int SBEa_RxProcess(WORD port, BYTE fadr, BYTE cc1, BYTE cc2, BYTE* ptr, int length, BOOL packet_continues);
BOOL SBEa_process_name(WORD port, BOOL output, WORD index, const char* name);
BOOL SBEa_process_alias(WORD port, BOOL output, WORD index, const char* name);
void SBEa_router_prefs_process(WORD port);
// Applies a preference text to the port (the body of SBEa_router_prefs_process).
void SBEa_router_prefs_apply(WORD port, const char* text);

// ---- Binding (sbebind.cpp) ----
WORD SBEd_router_output_setup(WORD port, MEMIDX output_index, BOOL* created);
WORD SBEd_router_input_setup(WORD port, MEMIDX input_index, BOOL* created);
BOOL SBEd_router_output_update(WORD port, MEMIDX output_index, BOOL refresh);
BOOL SBEd_router_output_update2(WORD port, WORD dst, WORD src, BYTE level_bits);
BOOL SBEd_router_output_update3(WORD port, WORD dst, WORD src, BYTE level_bits);
BOOL SBEd_set_router_output_name1(WORD port, WORD xpt_index, const char* name, BYTE typemap);
BOOL SBEd_set_router_input_name1(WORD port, WORD xpt_index, const char* name, BYTE typemap);
void SBEd_storage(const char* device_name, const char* record_name, const char* info);
void _SBEd_newio_process_request(WORD port, MEMIDX io_index, BOOL output, const char* file, int line);
BOOL SBEd_newio_found(WORD port, DWORD* entry);
BOOL SBEd_newio_done(WORD port);
BOOL SBEd_newio_not_ready(WORD port);
BOOL SBEd_newio_retrieve(WORD port, DWORD* entry);
