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
  // ---- Front panel ----
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
};

extern GPI_HOOKS gpi_hooks;
extern const GPI_HOOKS gpi_hooks_default;
