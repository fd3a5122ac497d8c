// The unit network's settings (system variables), the node-list operations, the
// iteration over known units for other subsystems, the deferred writing of unit
// address records, transmit pacing and the traffic log.
#pragma once

#include "net/vidiru.h"
#include "queue/queue.h"
#include "qmx_types.h"
#include "sysvar_type.h"

// Settings: plain globals written by the system-variable task, read without a lock.
extern LONG vidiru_txrate;                       // null period in ms (4,000)
extern BOOL vidiru_bogus_interface_id_allowed;   // unit ids of 56 and more accepted (FALSE)
extern QUEUE_START vidiru_node_write;            // queued address-record writes (12-byte entries)
extern BYTE vidiru_event[16][VIDIRU_NODES];      // per-node wrapping counters
// The debug console's view of the traffic (written by the transmit and receive paths).
constexpr WORD VIDIRU_DEBUG_EVENTS = 320;
constexpr WORD VIDIRU_DEBUG_PERMITTED = 288;     // + node mod 16: cfg_transfer_permitted
constexpr WORD VIDIRU_DEBUG_STATE = 304;         // + node mod 16: the node's state
extern BYTE vidiru_debug_event[VIDIRU_DEBUG_EVENTS];  // path counters, then the bytes above
extern char vidiru_msg_rx_dspy[VIDIRU_NODES][8];  // first 4 characters of the last message received
extern char vidiru_msg_tx_dspy[VIDIRU_NODES][8];  // and of the last one sent

// Handler of the unit network's system variables (transmit rate, configuration
// transfer, receive and transmit time-outs, parameters).
void vidiru_variable_hdlr(SYSVAR_TYPE type, const char* info);

// ---- Deferred address-record writes ----
// Applies one record "%c%08lx%08lx" (unit, new address, old address): the address
// records' handler, message source 2, priority 0. Tests put a recorder here.
typedef BOOL (*VIDIRU_NODE_WRITE_HOOK)(char* record, WORD* length, WORD content_length, WORD source, WORD priority);
extern VIDIRU_NODE_WRITE_HOOK vidiru_node_write_apply;
void vidiru_node_write_init();
// Appends (id, ip, del); FALSE when the parameter pool yields no node.
BOOL vidiru_node_write_queue(WORD id, DWORD ip, BOOL del);
// Applies every queued entry: an add as (id, ip, 0), a delete as (id, 0, ip).
void vidiru_node_write_execute();
// One record directly: action 0 (id, 0, old), 1 (id, new, 0), 2 (id, new, new),
// 3 (id, new, old); other actions write nothing.
void vidiru_node_write_execute2(WORD action, WORD new_id, DWORD new_ip, DWORD old_ip);

// ---- Transmit pacing: about 50 sends in 250 ms per node ----
void vidiru_txmsg_pace_init(WORD qmxnode);
void vidiru_txmsg_pace(WORD qmxnode);

// ---- Traffic log: configuration messages per second over the last up to 4 s ----
// Clears the slots and starts the task that advances them once a second.
void vidiru_traffic_log_init();
// One second passes: the next slot is zeroed and counts from now (the task's step).
void vidiru_traffic_log_tick();
void vidiru_traffic_log_update();   // every send and receipt: counts nothing
void vidiru_traffic_log_update2();  // one configuration message passed on
WORD vidiru_traffic_log_status();   // the mean count per second
void vidiru_traffic_log_read(WORD counts[4]);  // the 4 slots as they stand (debug page)
