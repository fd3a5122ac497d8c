// NVISION routers over UDP: up to four routers, each with a main and a backup
// address, read through destination status requests (0x5E) and the status messages
// the routers send (0x8000005E, 0x80000052), and switched by take messages (0x50).
//
// Every message is a sequence of big-endian 32-bit words with a four-word header:
// protocol 12, the sender's sequence number, the length in words, the command.
//
// One task per record listens on a socket of its own (any local port, peer port 5194),
// asks for the status of each newly created output and runs the take checks; one
// broadcast task shared by all records listens on port 5194 and hands each datagram to
// the record whose address sent it. An address counts as heard for 4,000 ms after a
// datagram from it; messages go to the main address while it is heard, else to the
// backup while that is heard, else to the main (the backup when no main is set).
//
// Locks: nvudp_lock(4) serialises set-up and removal; each record's cs_port guards
// run, the addresses, new_ip and the timers; cs_new_bus the new-I/O queues.
#pragma once

#include <mutex>

#include "comm/comm_model.h"
#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD RM_NVUDP = 58;
constexpr WORD NVUDP_RECORDS = 4;
constexpr WORD NVUDP_IP_PORT = 5194;
constexpr DWORD NVUDP_PROTOCOL = 12;
constexpr LONG NVUDP_HEARD_MS = 4000;
constexpr LONG NVUDP_REQUEST_MS = 1000;
constexpr WORD NVUDP_MAX_DEST = 16;
constexpr unsigned NVUDP_RX_BYTES = 8191;
constexpr WORD NVUDP_EVENT_WORDS = 128;

// run bits
constexpr WORD NVUDP_RUN_CONFIGURED = 0x01;
constexpr WORD NVUDP_RUN_TASK = 0x02;
constexpr WORD NVUDP_RUN_BROADCAST = 0x04;
constexpr WORD NVUDP_RUN_ALL = 0x07;

struct NVUDP_PORT {
  MEMIDX router_index;            // 0xFFFF free
  WORD iplist_handle;             // cursors, 8 none
  WORD oplist_handle;
  WORD ctrl_oplist_handle;
  DWORD ip_addr1;                 // main, host order; 0 none
  DWORD ip_addr2;                 // backup
  LONG rx_timer1;                 // ms the address still counts as heard
  LONG rx_timer1_gtick;
  LONG rx_timer2;
  LONG rx_timer2_gtick;
  WORD sock_current;              // second-table UDP handle, 0xFFFF none
  std::mutex cs_port;
  QUEUE_START new_bus_queue;      // outputs waiting for a request
  QUEUE_START new_inp_queue;      // inputs (not requested)
  QUEUE_START init_fnc_queue;     // parameter records: physical port, router, I/O, event
  WORD comled_handle;             // 0xFFFF none
  DWORD new_ip[2];                // addresses of a set-up not yet taken over; 0 none
  WORD port;                      // the record's own index
  WORD run;
  volatile TASKHDL task_no;       // TASK_NONE none
  LONG request_timer;
  LONG request_timer_gtick;
  std::mutex cs_new_bus;
  BOOL take_event;
  DWORD tx_sequence_no;
  BOOL counted;                   // the record holds one use of the broadcast socket
};

extern NVUDP_PORT nvudp_port_ctrl[NVUDP_RECORDS];
extern WORD nvudp_broadcast_socket;        // 0xFFFF none
extern WORD nvudp_broadcast_socket_usage;  // records holding a use
extern volatile TASKHDL nvudp_broadcast_task_no;
extern volatile BOOL nvudp_broadcast_task_run;
// Raw event words of the comm-debug pages; the driver never clears them.
extern WORD nvudp_event[NVUDP_EVENT_WORDS];

// ---- Driver-table operations (row "nvudp") ----
BOOL nvudp_init();
// A router's record (one is taken when it has none) gets the two addresses, runs and
// has its task. FALSE (WARNING, the records unchanged) when all four are in use.
BOOL nvudp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                 WORD device_model, DEVIDX device_index, BOOL first_device);
// Stops the router's record and waits until its task has released it; TRUE.
BOOL nvudp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Queues output (1) and input (18) creation for the record's task; FALSE otherwise.
BOOL nvudp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// ---- Exposed for tests ----
// One received datagram of `length` bytes as record `port`'s message: only the bytes
// received are read. The source records of a status applied, or the statuses of a
// take reply read (at most 16 either way); 0 for anything else.
WORD nvudp_rx_message_process(WORD port, const BYTE* data, unsigned length);
// One crosspoint: destination "%03ld[%d]" fed by source "%03ld[%d]".
void nvudp_deststs_process(WORD port, DWORD level, DWORD destination, DWORD source, DWORD flag);
// The address messages go to now; 0 none.
DWORD nvudp_get_ip_address(WORD port);
// The take callback handed to router output control.
void nvudp_take_event(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                      WORD num_input, MEMIDX* input_list);
// Record index of a router; 0xFFFF none.
WORD nvudp_record_of_router(MEMIDX router_index);
