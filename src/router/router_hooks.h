// Services of areas above the router that the router calls: one table of function
// pointers, each row named after the function it stands for. The defaults are
// neutral (they do nothing, or answer "none"); the composition root puts the real
// functions in as their areas are built, and tests put recorders in.
#pragma once

#include "qmx_types.h"
#include "queue/queuetly.h"

struct ROUTER_OUTPUT;
struct UNIT_ROC;

struct ROUTER_HOOKS {
  // Router sharing: event (GBLNET_EVENT), router index, output index or none.
  void (*gblnet_event)(WORD event, MEMIDX router_index, MEMIDX output_index);
  // Unit-to-unit network: cancels an output's pending crosspoint reports.
  void (*vidiru_xpt_update_cancel)(MEMIDX output_index);
  // Unit-to-unit network: bracket the deletion of an I/O's references.
  void (*vidiru_prelock)();
  void (*vidiru_unprelock)();
  // Signals: the source router of a signal is going.
  void (*signal_source_disconnect)(MEMIDX signal_index);
  // Signals: the signal no longer feeds the router input (none: any input).
  void (*signal_destination_disconnect)(MEMIDX signal_index, MEMIDX input_index);
  // Signals: TRUE with a router input the signal refers to.
  BOOL (*signal_reference_find)(MEMIDX signal_index, MEMIDX* input_index);
  // Signals: the signal's name; FALSE when it has none.
  BOOL (*get_signal_name)(char* buffer, WORD length, MEMIDX signal_index);
  // Tally areas: clears the output's tally-area assignment.
  void (*onair_destination_init)(ROUTER_OUTPUT* output);
  // Tally queues: the output object (a 32-bit index: a status device's is 0x90000000
  // and up) depends on the input object (TIOBJ_RIN / TIOBJ_ROP); the callee's own type.
  void (*_tally_queue_object_insert)(WORD length, MEMIDX tally_input_object, TALLY_OBJECT_TYPE tiotype,
                                     DEVIDX tally_output_object, TALLY_OBJECT_TYPE tootype, const char* filename,
                                     int line);
  // Device supervisor: re-arms the context dump after a device creation.
  void (*device_supervisor_device_create_event)();
  // Unit-to-unit network: queues the output for a crosspoint report to each peer.
  void (*vidiru_xpt_update_request)(MEMIDX output_index);
  // Router sharing: with change TRUE posts the output's new status; FALSE does nothing.
  void (*_gblnet_status_update)(MEMIDX router_index, MEMIDX output_index, BOOL change, const char* file, int line);
  // Tally change list: the input object (TIOBJ_RIN / TIOBJ_ROP) changed; wakes the
  // tally task.
  void (*_tally_queue_change_list_update)(MEMIDX object_index, BYTE object_type, const char* file, int line);
  // Speed statistics: an event (0: a crosspoint changed) of a status device (the
  // router's crosspoint event passes 0).
  void (*debug_usl_event)(WORD event, SDVIDX statdev_index);
  // GPI port set-up: a router was defined (define TRUE) or removed.
  void (*gpiport_event)(WORD event, BOOL define, WORD port, WORD model, WORD interface_no, WORD extra);
  // Front panel: a data event (port, event, caller's line, two names or null, count
  // values). TRUE when queued.
  BOOL (*zez_data_event)(WORD port, WORD event, int line, const char* name1, const char* name2, WORD count,
                         const DWORD* values);
  // Tally engine's name migration: action 1 puts the router on the list, 2 takes it off.
  void (*trace_and_migrate_event)(MEMIDX router_index, WORD action);
  // The tally engine's start reference of output-control readiness (-1: not checked,
  // 0: armed, else a tick); each read and write is one atomic access.
  LONG (*tally_start_time_get)();
  void (*tally_start_time_set)(LONG value);
  // Tally engine: writes the name of a tally output object (type TOOBJ_UMD..TOOBJ_BTN)
  // into buffer (at most length - 1 characters) and returns buffer.
  char* (*_tally_output_object_name)(SDVIDX tooindex, TALLY_OBJECT_TYPE tootype, char* name_buffer,
                                     UINT name_buffer_length, const char* cfile, int line);
  // Tally engine: the dump name of a tally object type ("" above 8).
  const char* (*tally_queue_type_name)(BYTE type);
  // Tally engine: posts an evaluation (origin 1 a status change, 2 a configuration change).
  void (*_tally_calc_post)(WORD origin, const char* file, int line);
  // Tally change list of the name messages: the object (TIOBJ_RIN / TIOBJ_ROP) changed.
  void (*_tally_queue_change_list_update2)(MEMIDX object_index, BYTE object_type, const char* file, int line);
  // Configuration loading: TRUE when the message may act (the name messages ask).
  BOOL (*gcfload_message_check)(WORD mtype, const char* message, WORD length, WORD source, WORD priority);

  // ---- Output control's calls into the tally engine ----
  // Expression engine: evaluates one item of an output-control expression from the
  // start of `source` into `result` (room for 300), registering the record's
  // dependencies; *parsed (may be null) gets the characters consumed. Result length
  // plus 1. Its callers hold the evaluation locks (tally_queue_roc_debug_lock).
  int (*_GetResultTextRoc)(char* result, const char* source, MEMIDX index, const UNIT_ROC* unit, WORD* parsed,
                           BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* file, int line);
  // The expression-engine locks around output-control work (level 5); with tally-queue
  // debugging on also the output-control lock and the router gate. Unlock with the
  // same argument.
  void (*tally_queue_roc_debug_lock)(BOOL expcode_lock);
  void (*tally_queue_roc_debug_unlock)(BOOL expcode_lock);
  // Requests the evaluation of one tally output object (TOOBJ_ROC: roc_evaluate_single
  // in the tally task). FALSE when refused.
  BOOL (*_tally_queue_output_object_request_evaluate)(SDVIDX index, TALLY_OBJECT_TYPE type, const char* file,
                                                      int line);
  // Requests a dependency refresh of a new tally output object.
  void (*tally_refresh_request)(SDVIDX index, TALLY_OBJECT_TYPE type);
  // Asks the tally task itself to evaluate one output object.
  void (*tally_queue_evaluation_request)(TALLY_OBJECT_TYPE type, DEVIDX index);
  // Requests an on-air trace (force: even while the configuration buffer is busy).
  void (*tally_onair_trace_request)(BOOL force);
  // Variable store: a variable's text (its length, 0 when absent or empty) and its
  // write (characters stored); type 0 is the record's own table `handle`.
  WORD (*get_variable)(HASH_HDL handle, WORD type, const char* name, char* value, WORD length);
  WORD (*set_variable)(HASH_HDL handle, WORD type, const char* name, const char* value);

  // ---- The web console's crosspoint messages ----
  // An output's crosspoints changed (written already): pushes the output's entry to
  // the web clients. Runs on the task that learnt the change; never waits on a socket.
  void (*wapi_router_xpt_report)(MEMIDX router_index, MEMIDX output_index);
  // The router is going (its records still readable): pushes its removal.
  void (*wapi_router_remove_report)(MEMIDX router_index);
};

// GPI port set-up events: a router definition, a remote panel named by an OC record.
constexpr WORD GPIPEVT_DR = 0;
constexpr WORD GPIPEVT_OC = 3;
// Front-panel port events of a router definition.
constexpr WORD UIPDEVT_NEW_IPPORT = 5;
constexpr WORD UIPDEVT_DEL_IPPORT = 6;

extern ROUTER_HOOKS router_hooks;
extern const ROUTER_HOOKS router_hooks_default;
