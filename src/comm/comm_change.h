// Change callbacks, switcher button evaluation and router output-control parameters.
//
// Drivers that refresh a whole port at once register a change callback; the tally
// task calls every registered callback after each general evaluation. The table has
// 256 entries and is guarded by cs_change, which is held while the callbacks run: a
// callback must not register or unregister, only flag its port and wake its task.
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"

constexpr WORD COMM_CHANGE_COUNT = 256;

struct COMM_CHANGE_CTRL {
  COMM_CHANGE_FNC fnc;   // null when the entry is free
  LPORT logical_port;
  RM model;              // 141 when free
};
extern COMM_CHANGE_CTRL comm_change_ctrl[COMM_CHANGE_COUNT];
// Entries comm_change_update visits: one more than the highest ever registered.
extern WORD comm_change_registered;

// Creates cs_change (once), frees every entry, comm_change_registered 0.
void comm_change_init();
// Takes the first free entry for the row's `change` operation (when it has one).
void comm_change_register(WORD model, LPORT logical_port);
// Frees the first entry with the port and the row's `change` operation.
void comm_change_unregister(WORD model, LPORT logical_port);
// Takes the first free entry for `fnc`.
void comm_change_register2(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc);
// Frees the first entry whose callback is `fnc` (model and port not compared).
void comm_change_unregister2(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc);
void comm_change_unregister3(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc);
// As comm_change_register2 only when no entry exists for the model yet.
void comm_change_register3(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc);
// Appends the table's location to the memory information buffer, once.
void comm_change_print();
// Calls every registered callback with (its port, type, index); EXP_BUTTON refused (INFO).
void comm_change_update(UNIT_TYPE type, MEMIDX index);
// Hands a switcher button to the driver of the switcher's port.
void comm_button_change_evaluation_request(UNIT_TYPE type, MEMIDX router_input_index);
// Calls the hosting router's model's `btn_evaluate(port_idx, input)`.
void comm_single_button_evaluate(MEMIDX router_input_index);

// ---- Router output-control parameters ----

struct COMM_ROUTEROC_PARAM {
  DWORD retry_time;     // ms
  DWORD retry_count;
  DWORD retry_restart;
};
extern const COMM_ROUTEROC_PARAM comm_routeroc_param[4];
// Fills each non-null pointer from the row the router's model selects.
void comm_routeroc_param_setup(MEMIDX router_index, DWORD* retry_time, DWORD* retry_count, DWORD* retry_restart);
// Take protocol: 3 with ROCV3, else 1 with a real `take`, else 2.
WORD comm_routeroc_version(WORD model);
