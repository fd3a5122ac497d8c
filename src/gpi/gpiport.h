// The GPI port layer: the table of the unit's 14 GPI ports and their types, the
// configuration records DG (base addresses), DT (device types) and GN (input names),
// the configuration events from which the set-up decision settles each port's driver,
// the channel map of the 10,240 GPI input channels with the reads of tally
// expressions, each input's tally-object queues, and the routing of GPI output status
// devices and test keys to the driver of their port.
//
// Threads: the record handlers and gpiport_configure run in the configuration task;
// gpiport_event is called from any task (cs_event_found guards the event queues);
// reads come from whatever task evaluates an expression. The channel map is published
// whole by the configuration task: readers never see a half-written entry.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

// The status-device type, declared with its fixed type (the status devices sit above).
enum SDTYPE : DWORD;

// ---- Ports, types, events ----

constexpr WORD GPIPORT_COUNT = 14;       // GPI ports 0-13
constexpr WORD GPIPORT_NONE = 14;        // "no port"
constexpr WORD GPIPORT_NETWORK = 13;     // the port of every 5312 device
constexpr WORD GPI_CHANNELS = 10240;     // channels 0-10239
constexpr WORD GPI_BASE_NONE = 10240;    // base address not set
constexpr WORD GPI_LIST_ENTRIES = 14;    // entries of a DG/DT list and of a driver port list

enum GPIPORTTYPE : WORD {
  GPIPORTTYPE_UNKNOWN = 0,
  GPIPORTTYPE_GPI = 1,
  GPIPORTTYPE_5311 = 2,
  GPIPORTTYPE_5311V = 3,
  GPIPORTTYPE_5312 = 4,
  GPIPORTTYPE_ZOVIR = 5,
  GPIPORTTYPE_OTHER = 6,
};

enum GPIPORTEVENT : WORD {
  GPIPEVT_DR_ = 0,  // router definition (the router area names it GPIPEVT_DR)
  GPIPEVT_DG = 1,
  GPIPEVT_DT = 2,
  GPIPEVT_OC_ = 3,  // output-control definition (GPIPEVT_OC in the router area)
  GPIPEVT_SD_ = 4,  // status-device definition (GPIPEVT_SD in the status devices)
  GPIPEVT_IV = 5,
  GPIPEVT_EVL = 6,
  GPIPEVT_CFG = 7,
};
constexpr WORD GPIPEVT_KINDS = 8;

// Bits of GPIPORT::event.
constexpr DWORD GPIPORT_EVENT_DR = 0x01, GPIPORT_EVENT_DG = 0x02, GPIPORT_EVENT_DT = 0x04, GPIPORT_EVENT_OC = 0x08,
                GPIPORT_EVENT_SD = 0x10;

struct GPIDEVICE {
  DWORD base_address;  // 0xFFFFFFFF at start
  DWORD serial_no;
};

// One GPI port; written by the configuration task only.
struct GPIPORT {
  GPIPORTTYPE type;
  DWORD event;          // GPIPORT_EVENT_* seen for the port
  LPORT logical_port;   // 14 = not set
  SHORT base_address;   // 10240 = not set
  GPIDEVICE device_list[256];
  WORD gpiportdevfreelist[256];
  WORD gpiportdevtop;
};
extern GPIPORT gpiport_ctrl[GPIPORT_COUNT];

// Configuration state words (MSGEVT / MSGSTS / IVR_ values).
enum MSGEVT : WORD { ME_IDLE = 0, ME_RXD = 1, ME_DONE = 2 };
enum MSGSTS : WORD { MS_IDLE = 0, MS_FALSE = 1, MS_TRUE = 2 };
enum IVREQUEST : WORD { IVR_IDLE = 0, IVR_FOUND = 1, IVR_QUEUED = 2, IVR_UNQUEUED = 3, IVR_HANDLED = 4 };
extern MSGEVT gpiport_dg_rxd, gpiport_dt_rxd, gpiport_iv_rxd;
extern MSGSTS gpiport_dg_sts, gpiport_dt_sts, gpiport_iv_sts;
extern IVREQUEST gpiport_iv_request;
extern BOOL gpiport_events_finished;

// A driver port list: entries (GPI port << 16) | base, a count, and a bitmap of the
// ports entered (a port enters a list at most once).
struct GPIPORT_LIST {
  DWORD entry[GPI_LIST_ENTRIES];
  WORD put;
  WORD bitmap;
};
extern GPIPORT_LIST port_list_5311, port_list_5312, port_list_zovir;

// Set by the option ignore_console_dt: DT records from the serial console are stored
// but not applied.
extern BOOL ignore_console_dt;
// Debug counters of the configuration code (shown under "GPIPORT").
extern BYTE gpiport_debug_event[128];

// Four-character labels; "" for values without one.
const char* gpiport_type_name(WORD type);
const char* gpiport_event_name(WORD event);

// Start-up: every table to its start state, the wait event, the name store. TRUE.
BOOL gpiport_init();
// Start-up step kept in the order; nothing to do.
void gpiport_setup();
// Queues one configuration event (any task). Only the first input-read event of the
// unit's life is queued; an event kind above 7 is a FATAL report, nothing queued.
void gpiport_event(GPIPORTEVENT event, BOOL create, DWORD info1, DWORD info2, DWORD info3, DWORD info4);
// The type a port takes when an event proposes new_type (the transition table).
GPIPORTTYPE gpiport_type_update(WORD physical_port, GPIPORTEVENT event, GPIPORTTYPE current_type,
                                GPIPORTTYPE new_type);
// 95 for a 5311V port, else 94.
WORD get_5311gpio_model(WORD port);

// ---- Records (configuration-message table handlers) ----
constexpr WORD GPIPORT_MTYPE_DG = 36, GPIPORT_MTYPE_DT = 44, GPIPORT_MTYPE_GN = 47;
BOOL gpiport_port_create(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                         WORD message_source, WORD message_priority);
BOOL gpiport_device_type(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                         WORD message_source, WORD message_priority);
BOOL gpiport_input_name_define(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                               WORD message_source, WORD message_priority);
// Input names: cursor 0xFFFF starts; FALSE with an entry delivered, TRUE at the end.
void gpiport_input_name_init();
BOOL gpiport_input_name_next(char* address, WORD address_buffer_length, char* name, WORD name_buffer_length,
                             OBJIDX* objidx_ptr);

// ---- Input reads (tally expressions) ----

// The input's state (0 for a channel no driver serves); registers the reader.
BOOL gpiport_input_read(WORD channel, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
// The same without registering a reader (web console).
BOOL gpiport_input_read2(WORD channel);
// Bit i: input channel+i has its change flag set (i < 64). Channels that no driver
// serves and channels above 10239 give 0 bits; the others are still read.
DDWORD gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low, WORD user_bit_number, SDVIDX tooidx,
                                      TALLY_OBJECT_TYPE tootype);
WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
// Group texts: dst emptied first; the length written (the driver of the first
// channel serves the whole group).
WORD gpiport_input_mixer_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low, WORD offset,
                                    const char* cascade, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);
WORD gpiport_input_select_group_read(char* dst, WORD dst_length, WORD channel, WORD length, WORD hi_to_low,
                                     WORD offset, WORD user_bit_number, const char* cascade, SDVIDX tooidx,
                                     TALLY_OBJECT_TYPE tootype);
void gpiport_input_status_reset(WORD channel, WORD length, SDVIDX tooidx, TALLY_OBJECT_TYPE tootype);

// One channel of the map as readers see it.
struct GPIPORT_CHANNEL {
  GPIPORTTYPE port_type;  // UNKNOWN when no driver serves it
  PPORT physical_port;    // 14 when none (0 before the first map)
};
GPIPORT_CHANNEL gpiport_channel(WORD channel);
// Rebuilds the channel map from the port table and publishes it whole.
void gpiport_input_map();
// A driver reports an input change: to the console-over-TCP clients, then the web.
void gpiport_gpi_update_request(WORD port, WORD address, BOOL state);

// ---- Tally-object queues of the inputs (the tally engine's queue layer) ----

// Appends the object to the input's update queue; TRUE when a node was taken.
BOOL gpiport_gpi_input_tally_queue(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// TRUE when the object stands in the input's update queue.
BOOL gpiport_gpi_input_tally_object_queued(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
BOOL old_gpiport_gpi_input_tally_object_queued(MEMIDX gpi_input, DEVIDX tooindex, TALLY_OBJECT_TYPE tootype);
// Frees the iteration queue and makes the update queue the iteration queue.
MEMIDX gpiport_gpi_input_tally_queue_shift(MEMIDX gpi_input);
void gpiport_gpi_input_tally_unqueue(MEMIDX gpi_input, WORD qindex);
// Steps: qindex 0xFFFF reads the head; FALSE only for an empty queue at the head.
BOOL gpiport_gpi_input_tally_next(WORD queue_type, MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                  TALLY_OBJECT_TYPE* tootype);
BOOL gpiport_gpi_input_tally_iterate_next(MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                          TALLY_OBJECT_TYPE* tootype);
BOOL gpiport_gpi_input_tally_update_next(MEMIDX gpi_input, WORD qindex, WORD* next, DEVIDX* tooindex,
                                         TALLY_OBJECT_TYPE* tootype);
// One node as "%s:%s" into buffer; the next node.
MEMIDX gpiport_tally_dump(WORD queue_type, MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen);
MEMIDX gpiport_tally_iterate_dump(MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen);
MEMIDX gpiport_tally_update_dump(MEMIDX gpi_input, MEMIDX qindex, char* buffer, WORD buflen);
// FALSE (with a FATAL report naming str and line) for an input above 10239.
BOOL gpiport_tally_queue_test(const char* str, WORD gpi_input, int line);

// ---- Output dispatch (driver-table rows of the GPI output models) ----

BOOL gpiport_output_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                          WORD device_model, DEVIDX device_index, BOOL first_device);
BOOL gpiport_output_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL gpiport_output_update(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                           WORD device_model, DEVIDX device_index, BOOL first_device);
// Status-device core entries.
BOOL gpiport_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD physical_port,
                                SDVIDX statdev_index);
BOOL gpiport_change_post(SDVIDX statdev_index);
// Test keys by model (port: the logical port).
void gpiport_test_next(WORD port, WORD model);
void gpiport_test_prev(WORD port, WORD model);
void gpiport_test_toggle(WORD port, WORD model);
void gpiport_test_auto_on(WORD port, WORD model);
void gpiport_test_auto_off(WORD port, WORD model);
void gpiport_test_manual(WORD port, WORD model);
void gpiport_test_set(WORD port, WORD model, WORD n);
WORD gpiport_test_get(WORD port, WORD model);
void gpiport_test_add_prev(WORD port, WORD model);
void gpiport_test_add_next(WORD port, WORD model);
void gpiport_test_remove_prev(WORD port, WORD model);
void gpiport_test_remove_next(WORD port, WORD model);
void gpiport_test_goto_prev(WORD port, WORD model);
void gpiport_test_goto_next(WORD port, WORD model);

// ---- Set-up decision ----

// Runs the decision; TRUE while the set-up is unfinished.
BOOL gpiport_configure();
BOOL gpiport_wait_init();
void gpiport_setup_wait_start();
void gpiport_setup_wait_end();
void gpiport_setup_wait();
// TRUE while a 10 ms wait on the set-up event times out.
BOOL gpiport_setup_wait_in_progress();
// Announces each typed GPI port to the front panel.
void gpiport_zez_register();
