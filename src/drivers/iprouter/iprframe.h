// The frame shared by the TCP router drivers: a small fixed table of port records, one
// per router served, each with its own executive task that
//   - keeps a TCP client connection to the router's main address and, when one is
//     configured, to a backup address, and switches between them;
//   - reads the byte stream into a ring, cuts it into lines and hands each line to the
//     driver's parser;
//   - takes the Router's I/O events (new outputs and inputs) from a parameter-buffer
//     queue, one per cycle;
//   - runs a transmit check each cycle: takes through router output control, queries
//     of newly created outputs and inputs, the cyclic poll;
//   - resets the connection when an awaited response does not come.
//
// A driver is one const IPR_DRIVER (its constants, line ends and protocol hooks) and
// one IPR_DRIVER_STATE (its records, free list and driver lock); its driver-table
// operations are thin calls of the iprframe_ functions with its state.
//
// Router info word 0 of a router served holds its port index + 1 (0: none); every entry
// that starts from a router index finds its port through it.
//
// Times are measured on the executive's tick (exec_elapsed_time), so tests drive the
// poll, response and reset times through exec_timer_tick.
//
// Locks: the driver lock `cs` (setup, removal, port allocation) before a record's
// `cs_port` (new addresses and socket handles) and `cs_new_bus` (the new-output and
// new-input queues). The take callback runs on the port task inside the router output
// control call that the task itself makes.
#pragma once

#include "comm/comm_model.h"
#include "comm/tcpip/comerr.h"
#include "drivers/iprouter/iprring.h"
#include "qmx_types.h"
#include "queue/queue.h"

constexpr WORD IPR_PORTS_MAX = 16;       // records of the largest driver
constexpr WORD IPR_NOT_REGISTERED = 8;   // list cursor not registered
constexpr WORD IPR_SOCKET_NONE = 0xFFFF;
constexpr WORD IPR_WATCHDOG_NONE = 0xFFFF;
constexpr WORD IPR_TASK_NONE = 256;

// Debug flags the frame reads.
constexpr int IPR_FLAG_ENET_TRAFFIC = 12;  // "7000 Enet traffic"
constexpr int IPR_FLAG_TRACE_CHANGES = 37;  // "Trace Changes"
constexpr int IPR_FLAG_SIMULATE = 47;       // "Simulate network": nothing sent, no response time-out
constexpr int IPR_FLAG_EQX = 76;            // "EQXRtr"

// Result bits of iprframe_message_receive (bits 0x02-0x40 come from the parser).
constexpr UINT IPR_RX_BYTES = 0x01;     // bytes arrived during the call
constexpr UINT IPR_RX_STATUS = 0x02;    // a crosspoint status line was processed
constexpr UINT IPR_RX_OLABEL = 0x04;    // an output label line was processed
constexpr UINT IPR_RX_ILABEL = 0x08;    // an input label line was processed
constexpr UINT IPR_RX_NOLABEL = 0x40;   // a label line without a usable name
constexpr UINT IPR_RX_USEFUL = 0x3E;    // any useful line
constexpr UINT IPR_RX_LEFT = 0x80;      // bytes left in the ring at return
constexpr UINT IPR_RX_TIMEOUT = 0x100;  // the call ended by time-out

enum IPR_TASK_STATE : WORD { TSKS_IDLE = 0, TSKS_RESET = 1, TSKS_INACTIVE = 2, TSKS_NORMAL = 3 };
// Outstanding query (the protocol fills request_io and request_lvl).
enum IPR_REQUEST_TYPE : WORD { RQT_NULL = 0, RQT_OUTPUT = 1, RQT_INPUT = 2, RQT_TAKE = 3, RQT_STATUS = 4 };

// The take callback handed to router output control: (event, port, router, output,
// number of inputs, the wanted inputs). The Router's ROC_TAKE_CALLBACK has this type.
typedef void (*IPR_TAKE_FNC)(COMTAKE_EVENT event, WORD logical_port, MEMIDX router_index, MEMIDX output_index,
                             WORD num_input, MEMIDX* input_list);
// Router output control's status entry and take engine for one output
// (router_control_output_update): num_input device names, NUL-separated, in iname_list.
typedef DWORD (*IPR_OUTPUT_UPDATE_FNC)(WORD logical_port, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                                       const char* iname_list, WORD ctrlbits, long take_timeout, IPR_TAKE_FNC fnc);

struct IPR_PORT;
struct IPR_DRIVER_STATE;

// One driver: its constants and its protocol.
struct IPR_DRIVER {
  const char* name;           // debug prefix and report text ("BMVHE")
  const char* watchdog_name;  // changeover-watchdog user name ("bmvhe")
  WORD model;                 // driver-table row
  WORD ports;                 // records (at most IPR_PORTS_MAX)
  WORD ring_size;             // receive ring (a power of two)
  WORD overflow_level;        // more unconsumed bytes than this before a read: "Buffer Overflow"
  DWORD default_ip_port;      // TCP port of main and backup unless set-up finds others
  const char* line_ends;      // each of these bytes ends a line
  BOOL crlf_one_end;          // CR followed by LF is one line end
  LONG poll_ms;               // cyclic poll period
  LONG response_ms;           // time-out of a query or take
  LONG reset_ms;              // reset time after which both connections are reset
  LONG take_timeout_ms;       // take time handed to router output control
  LONG led_timeout_ms;        // port LED time-out at registration
  IPR_TAKE_FNC take_event;    // the driver's take callback (finds the port itself)

  // ---- Protocol hooks (all on the port task) ----
  // Parser back to its start state (task start and every reset).
  void (*rx_start)(IPR_PORT& port);
  // One line: the ring, its first position, its length with its end; result bits.
  WORD (*rx_line)(IPR_PORT& port, const IPR_RXBUF& ring, UINT pos, UINT length);
  // Number and level of an output (output TRUE) or input; FALSE when it has none.
  BOOL (*io_number)(IPR_PORT& port, BOOL output, MEMIDX io_index, WORD* number, WORD* level);
  // Query of a newly announced output (input) whose numbers are known.
  void (*query_new)(IPR_PORT& port, BOOL output, WORD number, WORD level);
  // The cyclic poll of this cycle (tx_cycle already counted).
  void (*poll)(IPR_PORT& port);
  // Sends the take of output_index to the first input of the list; FALSE when nothing
  // was sent (numbers missing).
  BOOL (*take)(IPR_PORT& port, MEMIDX output_index, WORD num_input, const MEMIDX* input_list);
  // TCP ports from the format text when a new record is taken (ip_port[] holds the
  // defaults on entry).
  void (*set_ports)(IPR_PORT& port, const char* format);

  // ---- Where a protocol departs from the frame (null: the frame's own) ----
  LONG drain_ms;              // time-out of each receive of the reset's drain (0: 50 ms)
  BOOL outputs_only;          // only I/O event 1 (output created) is queued
  BOOL keeps_response;        // the parser alone ends an awaited response
  // The transmit check of the normal state; FALSE when it sent the port to TSKS_RESET.
  BOOL (*tx_check)(IPR_PORT& port);
  // The reset state after the frame's part (ring emptied, reset time counted, main and
  // backup switched): drain, log in or ping, and choose the next state.
  void (*reset)(IPR_PORT& port);
  // The normal state in place of the frame's.
  void (*normal)(IPR_PORT& port);
  // Cuts and parses what the ring holds in place of the frame's line scan.
  UINT (*scan)(IPR_PORT& port);
  // One queued I/O event in place of the frame's handling.
  void (*io_event)(IPR_PORT& port, MEMIDX io_index, WORD io_event);
  // At the start of every task cycle, after set-up and the address take-over: TRUE ends
  // the cycle there (the port is or was just put in TSKS_INACTIVE and the driver did
  // the cycle's work itself). Null: a port is never inactive.
  BOOL (*inactive)(IPR_PORT& port);
};

// One port record. The port task owns everything but new_ip (set-up hands addresses
// over, under cs_port) and init_fnc_queue (the Router's side fills it; the queue pool
// guards itself).
struct IPR_PORT {
  IPR_DRIVER_STATE* owner;
  IPR_TASK_STATE task_state;
  MEMIDX router_index;       // none when the record is free
  WORD iplist_handle;        // cursors on the router's lists; 8 not registered
  WORD oplist_handle;
  WORD ctrl_oplist_handle;
  DWORD ip_addr1;            // main address in use (a.b.c.d as bits 31-24 ... 7-0); 0 none
  DWORD ip_addr2;            // backup address in use; 0 none
  WORD sock_main;            // TCP handles; IPR_SOCKET_NONE none
  WORD sock_backup;          // the same handle as sock_main without a separate backup
  WORD sock_current;         // the handle read and written
  CRITICAL_SECTION cs_port;  // guards new_ip and the socket handles
  QUEUE_START new_bus_queue;   // outputs waiting for their first query (cs_new_bus)
  QUEUE_START new_inp_queue;   // inputs waiting for their first query (cs_new_bus)
  QUEUE_START init_fnc_queue;  // Router I/O events: 4 DWORDs (port, router, I/O, event)
  WORD watchdog_handle;      // changeover-watchdog user; IPR_WATCHDOG_NONE not registered
  WORD comled_handle;        // port LED; 0xFFFF none
  DWORD new_ip[2];           // addresses handed over and not yet applied; 0 nothing
  WORD port;                 // the record's own index
  volatile BOOL run;         // the task keeps running while TRUE
  volatile WORD task_no;     // IPR_TASK_NONE: no task
  BOOL boolSwitchSocket;     // set by a receive path to force a reset at the end of the cycle
  LONG request_timer, request_timer_gtick;    // ms to the next cyclic poll
  LONG response_timer, response_timer_gtick;  // ms left of the awaited response; 0 none
  LONG transmit_timer, transmit_timer_gtick;
  LONG reset_timer, reset_timer_gtick;        // time counted towards a connection reset
  IPR_RXBUF rx_ctrl;
  BOOL skip_lf;              // the last line ended at CR: an LF right after belongs to it
  WORD tx_cycle;             // cyclic polls since the last reset
  CRITICAL_SECTION cs_new_bus;
  IPR_REQUEST_TYPE request_type;
  WORD request_io;
  WORD request_lvl;
  WORD level_defined;        // bit n: an output or input of level n was announced
  BOOL take_event;           // a take was sent; consumed by the transmit check
  DWORD ip_port[2];          // TCP ports of the main and the backup address
  WORD rx_state;             // the driver's parser state
  // Protocol state that only some drivers use.
  MEMIDX request_io_index;   // the output of the outstanding request; none
  WORD model;                // the driver-table row the router was set up with
  BOOL prompt_found;         // the login's first prompt has been seen since the reset
  LONG request_response_timer, request_response_timer_gtick;  // ms left of a query's answer; 0 none
  LONG ping_response_timer, ping_response_timer_gtick;        // ms left of a ping's answer; 0 none
  LONG tx_take_timeout;      // ms left of the take in progress; 0 none
  LONG take_timer_gtick;
  BYTE level_bitmap[32];     // bit (level - 1): the level is in level_list
  WORD level_list[256];      // levels in use, in the order first seen
  WORD level_put;            // entries of level_list
  WORD level_get;            // next entry of level_list to ask for
};

// One driver's records, free list and lock.
struct IPR_DRIVER_STATE {
  const IPR_DRIVER* driver;
  IPR_PORT port_ctrl[IPR_PORTS_MAX];
  WORD freelist[IPR_PORTS_MAX];  // stack of free record indices
  WORD top;                      // entries on the stack
  CRITICAL_SECTION cs;           // the driver lock
  BOOL initialised;
};

// ---- Seams ----

// Router output control's entry, of the type of the Router's
// router_control_output_update (the stand-in of iprroc_standin.h until the program
// links the Router's own); tests put a recording output control here.
extern IPR_OUTPUT_UPDATE_FNC iprframe_output_update;
// Longest single wait of the transport for bytes in a receive (250 ms); tests shorten it.
extern DWORD iprframe_transport_wait_ms;
// The task's fixed pauses (the idle sleep, the pause after a transport error); tests
// put a pause that moves the executive's clock instead of waiting.
extern void (*iprframe_pause)(DWORD ms);

// ---- Driver-table operations (through the driver's own thin wrappers) ----

// Fills the free list (record 0 handed out first) and initialises every record and
// the locks. Once per process; a second call only returns TRUE.
BOOL iprframe_init(IPR_DRIVER_STATE& state);
// Binds the router to a record (the same again when it has one), hands the addresses
// over and starts the port task when the record has none. TRUE; FALSE with a WARNING
// when every record is taken.
BOOL iprframe_setup(IPR_DRIVER_STATE& state, DWORD device_address1, DWORD device_address2, const char* format,
                    MEMIDX router_index);
// Asks the port task of the router to end and waits (250 ms steps) until it has freed
// its record. TRUE; a router without a port is a SOFTWARE report.
BOOL iprframe_remove(IPR_DRIVER_STATE& state, MEMIDX router_index);
// The Router's I/O-event callback: queues events 1 (output created) and 18 (input
// created), TRUE; FALSE for every other event.
BOOL iprframe_init_fnc(IPR_DRIVER_STATE& state, PPORT physical_port, MEMIDX router_index, MEMIDX io_index,
                       WORD io_event);
// The frame's half of a take callback: finds the port, lets the driver send the take,
// then arms the response time-out and restarts the poll timer.
void iprframe_take_event(IPR_DRIVER_STATE& state, COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                         WORD num_input, const MEMIDX* input_list);

// ---- Services for the protocols (port task) ----

// The record serving the router, null when none.
IPR_PORT* iprframe_port_of_router(IPR_DRIVER_STATE& state, MEMIDX router_index);
// Sends one message on sock_current. 0, or the transport's error.
COMERR iprframe_send(IPR_PORT& port, const char* buffer, WORD length);
// Arms the response time-out (driver's response_ms, tick restarted).
void iprframe_arm_response(IPR_PORT& port);
// The awaited answer came: no outstanding query, poll timer restarted, no time-out.
void iprframe_query_done(IPR_PORT& port);
// Reports one crosspoint (one input by device name) through router output control.
DWORD iprframe_output_report(IPR_PORT& port, MEMIDX output_index, const char* input_name);
// "%03u[%u]": the device name of a router number on a level (buffer of at least 20 bytes).
void iprframe_device_name(char* buffer, DWORD number, DWORD level);
// TCP ports from a format ":<main>[:<backup>]" into ip_port[] (a port of 0 or past
// 65535 is not taken); bit 0 the main port was given, bit 1 the backup's.
WORD iprframe_ports_from_format(IPR_PORT& port, const char* format);
// Without ports in the format: the main and backup ports from the global variables
// "_EQXP1:<router name>" and "_EQXP2:<router name>" (decimal, 0 not taken).
void iprframe_ports_from_router_variables(IPR_PORT& port);
// Marks the port LED active for 4,000 ms.
void iprframe_led_active(IPR_PORT& port);
// TRUE while the debug output of the driver is on.
BOOL iprframe_debug();

// ---- Parts of the port task (exposed for tests and benchmarks) ----

// Reads and parses until the time-out, a useful line or (see the source) a stalled
// line; result bits IPR_RX_*.
UINT iprframe_message_receive(IPR_PORT& port, LONG timeout, BOOL reset);
// Cuts and parses the lines held in the ring (no read); result bits as above.
UINT iprframe_scan(IPR_PORT& port);
// Puts bytes through the ring as reads from the connection would (overflow check,
// append bounded by the free space, scan); result bits of the scans.
UINT iprframe_feed(IPR_PORT& port, const char* data, UINT length);
// Consumes `increment` bytes from the oldest unconsumed byte (the line just handled).
void iprframe_consume(IPR_PORT& port, UINT increment, int line);
// Takes one queued I/O event and handles it (the driver's io_event or the frame's);
// FALSE when none was queued.
BOOL iprframe_init_fnc_check(IPR_PORT& port);
// Takes the head of the new-output queue (its info word 4 cleared); none when empty.
MEMIDX iprframe_new_output(IPR_PORT& port);
// The same for the new-output (output TRUE) or the new-input queue.
MEMIDX iprframe_new_io(IPR_PORT& port, BOOL output);
// Appends an output (input) to its new-object queue and marks it queued in its info
// word 4 (end index + 1); FALSE when the queue pool is out of nodes.
BOOL iprframe_queue_new_io(IPR_PORT& port, BOOL output, MEMIDX io_index);
// The frame's transmit check (takes, response time-out, new I/Os, cyclic poll).
BOOL iprframe_tx_request_check(IPR_PORT& port);
