// The Kalypso production switcher reader (row 23 "KALYPSO"), which also reads the
// Zodiak switcher under its own names. The switcher streams its state on a serial line
// as a cycle of fixed-size tables (mix/effects ME0-ME3, the EX channels EX0-EX1, still
// store SS0, outputs OP0-OP5, source names SN0-SN1), each sent as a doubled header byte
// and its data, the cycle closed by 0xD2 0xD2; messages of a second class (a byte from
// 0xE0 up and nine more) are skipped, and the unit never sends anything. The port task
// reads the line in blocks of up to 1,024 bytes, frames the tables with a byte machine
// into three buffers per table (receiving, newest, previous), and once all thirteen
// status tables of a cycle have arrived decodes the changed ones into the switcher
// model (switcher_model.h): one router output per bus, re-entry inputs with their
// signals, key-source marks, source names, and the EX loops, whose source input is tied
// to its mix channel by a moving re-entry signal.
//
// Threads: set-up, removal, remote set-up and the Router's I/O events run in the
// configuration context; the port task takes the port's write lock for each received
// chunk and processes it only on the active unit of a changeover pair.
#pragma once

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_bus.h"
#include "drivers/switcher/switcher_frame.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD RM_KALYPSO = 23;
constexpr WORD KALYPSO_PORTS = 8;           // port records; also "no record"
constexpr WORD KALYPSO_TABLES = 15;         // table numbers 0-14
constexpr WORD KALYPSO_STATUS_TABLES = 13;  // tables 0-12 make a cycle
constexpr WORD KALYPSO_BUSES = 182;
constexpr WORD KALYPSO_INPUTS = 305;
constexpr WORD KALYPSO_RX_SIZE = 1024;      // the task's receive buffer
constexpr DWORD KALYPSO_RX_WAIT_MS = 3000;
constexpr const char* KALYPSO_FORMAT = "115200/8/n/1";
constexpr WORD KALYPSO_BUS_ONAIR = 133;
constexpr WORD KALYPSO_SKIP_BYTES = 9;      // bytes after the first of a skipped message
constexpr WORD KALYPSO_XOVER_NODE = 56;
constexpr WORD KALYPSO_DEBUG_FLAG_EXDVE = 42;  // "A - Defeat Kalypso ExDve"

// Table types (bits 4-6 of a header byte).
enum KALYPSO_TYPE : WORD { KLT_ME = 0, KLT_EX = 1, KLT_SS = 2, KLT_OP = 3, KLT_SN = 4, KLT_MARKER = 5 };

// Per table number: which buffer receives the next copy, which holds the newest copy
// handed to processing and which the previous one (what the model shows).
struct KALYPSO_TABLE {
  WORD buffer;
  WORD new_;
  WORD old;
  BOOL table_counted;
  WORD bytes_received;
  WORD bytes_expected;
  BOOL table_changed;
};

// Byte machine states.
enum KALYPSO_RX_STATE : WORD {
  KLRX_IDLE = 0,
  KLRX_HEADER_REPEAT = 1,
  KLRX_DATA = 2,
  KLRX_MARKER_REPEAT = 3,
  KLRX_SKIP = 4,
};

// The driver's part of a port record (the frame's part: kalypso_frame.records).
struct KALYPSO_PORT {
  WORD table_count_sts;   // distinct status tables completed since the last invalidation
  WORD table_count_name;
  BOOL table_startup;     // the next processing pass is a full refresh
  KALYPSO_TABLE table_ctrl[KALYPSO_TABLES];
  QUEUE_START input_list;  // router inputs whose names are to be applied again
  const char* const* bus_names;
  const char* const* input_names;
  WORD router_type;       // the model the record was set up with
  // The byte machine, kept from one received chunk to the next.
  WORD rx_state;
  BYTE rx_header;
  WORD rx_table;
  BYTE rx_previous;
  WORD rx_skip;
  BYTE* rx_area;
};

struct KALYPSO_BUS_CTRL {
  MEMIDX output_index;  // WORD_NONE: no output
  WORD input_limit;
};
struct KALYPSO_INPUT {
  MEMIDX input_index;  // WORD_NONE until made
  BOOL key_signal;
  BOOL startup;        // the names must be applied again
  char short_name[7];
  char long_name[13];
};

extern KALYPSO_PORT kalypso_port[KALYPSO_PORTS];
extern SWITCHER_FRAME kalypso_frame;
extern KALYPSO_BUS_CTRL kalypso_bus_ctrl[KALYPSO_PORTS][KALYPSO_BUSES];
extern KALYPSO_INPUT kalypso_input_ctrl[KALYPSO_PORTS][KALYPSO_INPUTS];
extern BYTE kalypso_table_me[KALYPSO_PORTS][4][3][23];
extern BYTE kalypso_table_ex[KALYPSO_PORTS][2][3][21];
extern BYTE kalypso_table_ss[KALYPSO_PORTS][1][3][3];
extern BYTE kalypso_table_op[KALYPSO_PORTS][6][3][10];
extern BYTE kalypso_table_sn[KALYPSO_PORTS][2][3][19];

// ---- Bus and source model (kalypso_tables.cpp) ----

// Decoder kind of a bus.
enum class KALYPSO_KTYPE : BYTE {
  BT_PGMOUT = 0, BT_PSTOUT = 1, BT_OUTSEL = 2, BT_EXTMODE = 3, BT_EXTLOOP = 4, BT_EXTMIX = 5,
  BT_EXTSEL = 6, BT_OUTPUT = 7, BT_SSRECD = 8, BT_SSMODE = 9, BT_ONAIR = 10,
};
struct KALYPSO_BUS_INFO {
  KAHUNA_XTYPE xtype;
  KAHUNA_MODE mode;
  KALYPSO_KTYPE ktype;
  WORD input_selection;
  BOOL create_bus;
  WORD input_limit[2];  // element 0 for model 23, element 1 for any other model
  WORD reentry_input;   // 0: none
  TABLE_LOC xpt_status;
  TABLE_LOC vkm_status;
  TABLE_LOC use_status;  // EX mix buses: the loop-source byte
  WORD cobus;            // 0: none
};
extern const KALYPSO_BUS_INFO kalypso_bus_info[KALYPSO_BUSES];
extern const char* const kalypso_bus_names[KALYPSO_BUSES];
extern const char* const kalypso_input_names[KALYPSO_INPUTS];
// The Kalypso's names but for the Zodiak's own on 14 buses (AUX1-AUX13 and SWPVW for
// OP1-OP6 and OP41-OP48) and on their re-entry inputs; built from the Kalypso's.
extern const char* const (&zodiak_bus_names)[KALYPSO_BUSES];
extern const char* const (&zodiak_input_names)[KALYPSO_INPUTS];
extern const WORD kalypso_input_info[KALYPSO_INPUTS];  // the bus of a re-entry input; WORD_NONE none
extern const WORD input_selection_table[13][8][2];
// Buses decoded per instance, in processing order.
extern const WORD kalypso_bus_lookup_me[4][22];
extern const WORD kalypso_bus_lookup_ex[2][15];
extern const WORD kalypso_bus_lookup_ss[3];
extern const WORD kalypso_bus_lookup_op[6][8];

// ---- Driver-table operations: row 23 ----
BOOL kalypso_init();
BOOL kalypso_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                   BOOL first_device);
BOOL kalypso_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL kalypso_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL kalypso_remote_setup(WORD router_index);
// Set-up and removal for a model: 23 names the switcher Kalypso, any other Zodiak.
BOOL _kalypso_setup(WORD model, LPORT lport, const char* format, DEVIDX device_index, BOOL first_device);
// A removal of a switcher the port does not serve leaves the port: TRUE.
BOOL _kalypso_remove(WORD model, LPORT lport, DEVIDX device_index);

// ---- The link (kalypso.cpp) ----
DWORD kalypso_task(void* user);
// One receive turn of the port task (waits up to 3,000 ms per read).
void kalypso_turn(LPORT lport, BYTE* buffer);
// One received chunk of a turn (the caller holds the port's lock): on the active unit
// the name check and the byte machine; `full` (the read filled the buffer) or a standby unit
// drops the chunk and leaves the machine idle. TRUE when the turn ends (a message
// ended on the chunk's last byte, or the chunk was dropped).
BOOL kalypso_chunk(LPORT lport, const BYTE* bytes, WORD count, BOOL full);
// The byte machine alone; TRUE when a message ended on the last byte.
BOOL kalypso_receive(WORD record, const BYTE* bytes, WORD count);
// The end of a turn's reads with result `rc` (the caller holds the port's lock): the time-out code alone (0x800) sets the
// machine idle and invalidates the tables; any other result only ends the turn.
void kalypso_read_end(LPORT lport, COMERR rc);
void _invalidate_tables(WORD record, int line);
void kalypso_validate_tables(WORD record);
void kalypso_update_table_buffer(WORD record, WORD table_no);
BOOL kalypso_router_update(WORD record, BOOL startup);
// The table's buffer `which` (0-2) of a record; null for none.
BYTE* kalypso_table_buffer(WORD record, WORD table_no, WORD which);
WORD kalypso_table_size(WORD table_no);

// The debug console's table dump: receives one byte of a `new` buffer of record 0,
// with the table kind (0 ME, 1 EX, 2 SS, 3 OP), the instance and the byte number.
typedef void (*KALYPSO_DUMP_FNC)(BYTE* dpt, WORD datatype, WORD instance, WORD tbidx);
// Display mode 1 writes the OP tables' "dmpop: ..." lines on the screen instead of
// calling back. Nothing while record 0 is not in use.
void kalypso_table_dump(KALYPSO_DUMP_FNC fnc, WORD display_mode);

// ---- Decoding (kalypso_decode.cpp) ----
BOOL kalypso_router_setup(WORD model, MEMIDX router, WORD record);
MEMIDX kalypso_input_index(WORD record, WORD input);
BOOL kalypso_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kalypso_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kalypso_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kalypso_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
void kalypso_tblproc_sn(WORD record, WORD instance, const BYTE* table, BOOL* table_error);
void kalypso_input_name_check(WORD record);
// The EX loop signals (router name + mix bus name): moved off an input, onto an input
// from the bus's output, and announced to partner units.
void kalypso_signal_connect(WORD record, MEMIDX router, MEMIDX output, MEMIDX input, WORD bus);
void kalypso_signal_disconnect(WORD record, MEMIDX router, MEMIDX input, WORD bus);
void kalypso_remote_signal_connect(WORD record, MEMIDX router, MEMIDX output, MEMIDX input, WORD bus,
                                   WORD input_number);
