// Services of areas above the GPI port layer that the layer calls: one table of
// function pointers, each row named after the function it stands for. The defaults
// are neutral (they do nothing, answer FALSE, 0 or "none"); the composition root puts
// the real functions in as their areas are built, and tests put recorders in.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

// The status devices' enumerations, declared with their fixed types (the status
// devices sit above this layer).
enum SDTYPE : DWORD;
enum STATDEV_INFO : WORD;
struct STATUS_DEVICE;
struct UNIT_SDV;

struct GPI_HOOKS {
  // ---- Tally engine ----
  // Registers the output object on `length` inputs from tally_input_object on (the
  // engine never registers a GPI input above 10,239).
  void (*_tally_queue_object_insert)(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                     DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char* filename,
                                     int line);
  // TRUE for the output object types 5-8.
  BOOL (*tally_output_object_validate)(TALLY_OBJECT_TYPE tootype, const char* cfile, int line);
  // "TLO:UMD" ...; "" above 8.
  const char* (*tally_queue_type_name)(TALLY_OBJECT_TYPE type);
  // The object's name into name_buffer (at most length - 1 characters); name_buffer.
  char* (*_tally_output_object_name)(DEVIDX tooindex, TALLY_OBJECT_TYPE tootype, char* name_buffer,
                                     UINT name_buffer_length, const char* cfile, int line);
  // ---- Status devices ----
  void (*statdev_get_info)(SDVIDX statdev_index, STATDEV_INFO info_type, void* info_ptr);
  WORD (*statdev_get_model)(SDVIDX statdev_index);
  WORD (*statdev_model)(SDTYPE sdtype);
  SDTYPE (*get_statdev_type)(WORD gpio_type);
  BOOL (*gpiport_type_disabled)(WORD gpio_type);
  // ---- Web console ----
  // Keeps the raw DG (istype FALSE) or DT (istype TRUE) list per interface character.
  OBJIDX (*wapi_gpiport_retrieve)(WORD interface_no, const char* port_list, BOOL istype);
  void (*wapi_gpi_report_request)(WORD port, WORD gpi_address, BOOL state);
  BOOL (*webserver_enable)();
  // ---- Tally engine, for the 5311 driver ----
  // Puts an input that changed on the engine's change list.
  void (*_tally_queue_change_list_update)(MEMIDX tioindex, TALLY_OBJECT_TYPE tiotype, const char* filename,
                                          int line);
  // Asks the tally task for a calculation pass.
  void (*_tally_calc_post)(WORD tally_change_origin, const char* filename, int line);
  // Evaluates one status device (unit null: the status devices' own); the change bits.
  WORD (*__tally_single)(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line);
  // TRUE while the engine evaluates through its queues (drivers skip whole-port passes).
  BOOL (*tally_queue_logic_enable)();
  // The evaluating tasks' stack: expression_handler_stack x expression_complexity.
  const WORD* expression_handler_stack;
  const WORD* expression_complexity;
  // ---- Status devices, for the 5311 driver (every device index 32 bits) ----
  void (*statdev_info_set)(SDVIDX statdev_index, WORD info_index, WORD info);
  WORD (*statdev_info_get)(SDVIDX statdev_index, WORD info_index, WORD* info);
  STATUS_DEVICE* (*_sdvalloc_lock)(SDVIDX index, BOOL check_device, const char* cfile, int line);
  void (*_sdvalloc_unlock)(SDVIDX index, const char* cfile, int line);
  STATUS_DEVICE* (*__sdvalloc_lockr)(SDVIDX index, const char* cfile, int line);
  void (*__sdvalloc_unlockr)(SDVIDX index, const char* cfile, int line);
  // The result text (the device's second text line) of a locked device; "" for null.
  const char* (*statdev_result_text)(const STATUS_DEVICE* device);
  void (*statdev_port_register)(WORD port, WORD hdw);
  void (*statdev_port_unregister)(WORD port, WORD hdw);
  void (*statdev_port_prelock)(BOOL lock);
  BOOL (*statdev_destroy)(SDVIDX statdev_index);
  // ---- Debug pages: the 5311 page's two line writers ----
  void (*dump_5311_1)(WORD page, WORD port_idx, WORD logical_port, WORD start_group, WORD first_input, WORD count);
  void (*dump_5311_2)(WORD datatype, WORD group, WORD logical_port, BYTE value);
  // ---- Debug pages: the 5312 pages' line writers ----
  // The port line "port %d base=%04d defd start %03d start %03d length %03d" and the key help.
  void (*dump_5312_1)(WORD datatype, WORD index, WORD base, WORD start1, WORD start2, WORD length);
  // One group byte of a row (datatype 1 "inpsts", 2 "inpdef", 3 "outsts", 4 "outdef").
  void (*dump_5312_2)(WORD datatype, WORD group, WORD index, BYTE infobyte);
  // One device line of the device page.
  void (*dump_5312_device)(const char* text, WORD index);
  // ---- For the 5312 handler ----
  // TRUE on the active unit of a changeover pair (callers pass node 56).
  BOOL (*xover_local_active)(WORD node);
  // The tally engine's debug lock around the processing of one received message.
  void (*tally_queue_debug_lock)(BOOL expcode_lock);
  void (*tally_queue_debug_unlock)(BOOL expcode_lock);
  // A network status device's IP address (first octet in the top byte); 0 none.
  DWORD (*statdev_ipaddress_by_index)(SDVIDX statdev_index);
  // The device's name (at most size - 1 characters); its length.
  WORD (*statdev_get_name)(char* name, WORD size, SDVIDX statdev_index);
  // ---- Front panel ----
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
  // ---- For the remote panels ----
  // Sets a variable (static table WORD_NONE, type 2: text); the variable's index.
  WORD (*set_variable)(HASH_HDL static_handle, WORD type, const char* name, const char* value);
  // Enables a debug-console page by name.
  void (*dbg_page_type_enable)(const char* name);
};

extern GPI_HOOKS gpi_hooks;
extern const GPI_HOOKS gpi_hooks_default;
