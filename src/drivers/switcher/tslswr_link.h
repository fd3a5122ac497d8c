// The TCP link every TSL switcher reader shares (TSL 3.1/4.0 and TSL 5.0, each as
// client and as server): four port records per build with their free list, set-up and
// removal, the per-switcher task with its states (idle, reset, normal), the client's
// main and backup connections (switcher_tcpclient.h) or the server's listening socket
// with the latest connection winning, the 250 ms receive window that feeds the
// protocol reader, and the queue of router I/O events. A const per-build table
// (TSLSWR_LINK_BUILD) holds what differs between builds, the protocol reader among it.
//
// Threads: set-up and removal (configuration), the Router's callers of init_fnc, the
// TCP layer's accept and receive threads (server callback), and one task per record,
// which alone reads the connection and runs the protocol reader.
// Locks: the build's lock `cs` serialises set-up and removal; `cs_socket` (the TCP
// callback's only lock) guards a server record's new and closed connection notices;
// the client's cs_port its addresses and handles. Removal never holds a lock while it
// waits for the task.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "comm/tcpip/comtcpip.h"
#include "drivers/switcher/switcher_tcpclient.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD TSLSWR_LINK_PORTS = 4;
constexpr WORD TSLSWR_LINK_RX_SIZE = 4096;
constexpr DWORD TSLSWR_LINK_WINDOW_MS = 250;
constexpr DWORD TSLSWR_LINK_IDLE_MS = 500;
constexpr DWORD TSLSWR_LINK_REMOVE_STEP_MS = 20;
constexpr DWORD TSLSWR_LINK_REMOVE_WAIT_MS = 20000;
constexpr LONG TSLSWR_LINK_WATCHDOG_MS = 5000;
constexpr LONG TSLSWR_LINK_SERVER_LED_MS = 4000;
constexpr WORD TSLSWR_LINK_CHANGEOVER_NODE = 56;
constexpr WORD TSLSWR_LINK_EVENTS = 128;

enum TSLSWR_TSKS : WORD { TSLSWR_TSKS_IDLE = 0, TSLSWR_TSKS_RESET = 1, TSLSWR_TSKS_INACTIVE = 2, TSLSWR_TSKS_NORMAL = 3 };

// What a build supplies.
struct TSLSWR_LINK_BUILD {
  const char* name;           // "TSLSWRC", "TSLSWRS", "TSL5SWRC", "TSL5SWRS"
  WORD model;                 // driver-table row: comm LED model, front-panel events' model
  BOOL server;
  DWORD default_port;
  BOOL drain_on_reset;        // the reset pass reads pending input first
  BOOL watchdog;              // client: 5,000 ms of silence lead to a reset pass
  const char* page_name;      // debug page enabled after set-up, or null
  BOOL (*debug_on)();
  BYTE* events;               // TSLSWR_LINK_EVENTS wrapping diagnostic counters
  TCPIP_CALLBACK callback;    // server: the build's TCP callback (tslswr_link_callback)
  // The protocol reader of a record: bound to the router at set-up (`fresh`: a newly
  // taken record, whose task has not started; otherwise only the display names are
  // cleared); the comm LED handed over; the ring emptied; one read fed (`apply`
  // FALSE: parsed and dropped); the option check of the normal pass (may be null).
  void (*proto_start)(WORD record, MEMIDX router, BOOL fresh);
  void (*proto_led)(WORD record, WORD comled_handle);
  void (*proto_reset_ring)(WORD record);
  void (*proto_chunk)(WORD record, const BYTE* bytes, size_t count, BOOL apply);
  void (*proto_option_check)(WORD record);
};

struct TSLSWR_LINK;

struct TSLSWR_LINK_PORT {
  TSLSWR_LINK* link = nullptr;
  WORD port = 0;                       // the record's number, 0-3
  std::atomic<WORD> task_state{TSLSWR_TSKS_IDLE};
  std::atomic<MEMIDX> router_index{0xFFFF};
  WORD iplist_handle = 8, oplist_handle = 8, ctrl_oplist_handle = 8;
  WORD comled_handle = 0xFFFF;
  std::atomic<BOOL> run{FALSE};
  std::atomic<TASKHDL> task_no{256};
  QUEUE_START init_fnc_queue{0xFFFF, 0xFFFF};
  std::recursive_mutex cs_new_bus;
  SWITCHER_TCPCLIENT client;           // client: the connections; every build: ip_port
  // Server: listening socket, connection in use, and the notices of the TCP layer.
  WORD server_socket = 0xFFFF;
  WORD current_socket = 0xFFFF;
  WORD new_socket = 0xFFFF;            // guarded by link->cs_socket
  WORD closed_socket = 0xFFFF;         // guarded by link->cs_socket
  WORD listen_port = 0;                // the port the listening socket was installed on
  LONG start_timer = 0, start_timer_gtick = 0;
  LONG rx_timer = 0, rx_timer_gtick = 0;  // client silence watchdog
  BYTE rx_ctrl[TSLSWR_LINK_RX_SIZE] = {};
};

struct TSLSWR_LINK {
  const TSLSWR_LINK_BUILD* build;
  TSLSWR_LINK_PORT ports[TSLSWR_LINK_PORTS];
  WORD freelist[TSLSWR_LINK_PORTS];
  WORD top;
  std::recursive_mutex cs;
  std::mutex cs_socket;
};

// Start-up: free list 3, 2, 1, 0 (record 0 handed out first), every record free.
void tslswr_link_init(TSLSWR_LINK& link);
// Set-up of the router `device_index` (the addresses: client only). FALSE for a
// client's main address 0 or all ones (WARNING "Invalid IP address - setup ignored")
// and when no record is free (WARNING).
BOOL tslswr_link_setup(TSLSWR_LINK& link, DWORD device_address1, DWORD device_address2, const char* format,
                       DEVIDX device_index);
// Ends the router's record: the task is told to stop and waited for (20,000 ms at
// most, then a WARNING); a record without task is freed here. TRUE.
BOOL tslswr_link_remove(TSLSWR_LINK& link, DEVIDX device_index);
// Router I/O events: output (1) and input (18) created are queued for the task, TRUE;
// FALSE for every other event.
BOOL tslswr_link_init_fnc(TSLSWR_LINK& link, PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                          WORD io_event);
// A server build's TCP callback body.
void tslswr_link_callback(TSLSWR_LINK& link, WORD socket, WORD event_code);

// Inspection (tests, debug): the record serving a router (TSLSWR_LINK_PORTS: none).
WORD tslswr_link_record_of(const TSLSWR_LINK& link, MEMIDX router_index);
