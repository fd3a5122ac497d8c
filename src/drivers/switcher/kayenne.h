// The Kayenne production switcher reader (row 56 "KAYENNE"). The switcher streams its
// state on a serial line as fixed-size tables (mix/effects ME0-ME4, extended effects
// EX0, still store SS0, outputs OP0-OP5, source names SN0-SN1), each a two-byte header
// (0xF8-0xFC, then 0xF1 plus the instance) and its data, and two control messages:
// 0xFD 0xF1 (drop what you have) and 0xFD 0xF2 (a set of tables is complete). The unit
// never sends anything. The port task reads the line in blocks of up to 512 bytes,
// finds headers by a sliding search over runs of bytes from 0xF0 up, keeps three
// buffers per table (receiving, newest, previous), and once all thirteen status tables
// have arrived decodes the changed ones into the switcher model (switcher_model.h):
// 300 bus outputs, their re-entry inputs and signals, the DPM signals, the on-air bus
// and the suite buses that follow each stage to the logical stage it is assigned to.
//
// Threads: set-up, removal, remote set-up and the Router's I/O events run in the
// configuration context; the port task takes the port's write lock for each read it
// parses and parses only on the active unit of a changeover pair.
#pragma once

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_frame.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD RM_GVKAYENNE = 56;
constexpr WORD KAYENNE_PORTS = 4;            // port records; also "no record"
constexpr WORD KAYENNE_TABLES = 15;          // table numbers 0-14
constexpr WORD KAYENNE_STATUS_TABLES = 13;   // tables 0-12 make a set
constexpr WORD KAYENNE_BUSES = 300;
constexpr WORD KAYENNE_INPUTS = 312;
constexpr WORD KAYENNE_SOURCE_LIMIT = 147;   // a source byte names sources 0-146
constexpr WORD KAYENNE_RX_SIZE = 512;        // the task's receive buffer
constexpr DWORD KAYENNE_RX_WAIT_MS = 3000;
constexpr LONG KAYENNE_CALC_MS = 500;        // the delayed tally calculation
constexpr const char* KAYENNE_FORMAT = "115200/8/n/1";
constexpr WORD KAYENNE_XOVER_NODE = 56;
constexpr WORD KAYENNE_BUS_ONAIR = 151;
constexpr WORD KAYENNE_BUS_OP1 = 152;
constexpr WORD KAYENNE_BUS_SUITE = 200;

// Table types: the low nibble of a header's first byte minus 8.
enum KAYENNE_TYPE : WORD { KYT_ME = 0, KYT_EX = 1, KYT_SS = 2, KYT_OP = 3, KYT_SN = 4, KYT_CONTROL = 5 };

// Per table number: which buffer receives the next copy, which holds the newest copy
// handed to processing and which the copy the model shows.
struct KAYENNE_TABLE {
  WORD buffer;
  WORD new_;
  WORD old;
  BOOL table_counted;
  WORD bytes_received;
  WORD bytes_expected;
  BOOL table_changed;
};

// The header search, kept from one read to the next.
enum KAYENNE_RX_STATE : WORD { KYRX_HUNTING = 0, KYRX_IN_TABLE = 1 };

// The driver's part of a port record (the frame's part: kayenne_frame.records).
struct KAYENNE_PORT {
  WORD table_count_sts;   // distinct status tables completed since the last invalidation
  WORD table_count_name;
  BOOL table_startup;     // the next processing pass is a full refresh
  KAYENNE_TABLE table_ctrl[KAYENNE_TABLES];
  QUEUE_START input_list;  // router inputs whose names are to be applied again
  const char* const* bus_names;
  const char* const* input_names;
  LONG calc_gtick;        // stamp of the delayed tally calculation
  LONG calc_timer;        // ms left before it; 0 or less: none pending
  // The header search and the open table.
  WORD rx_state;
  WORD rx_run;            // bytes from 0xF0 up in a row
  BYTE rx_first;          // the candidate header pair
  BYTE rx_second;
  WORD rx_table;
  BYTE* rx_area;
};

struct KAYENNE_BUS_CTRL {
  MEMIDX output_index;  // WORD_NONE: no output
};
struct KAYENNE_INPUT {
  MEMIDX input_index;  // WORD_NONE until made
  BOOL key_signal;
  BOOL startup;        // the source's names are to be applied again
  char short_name[7];
  char long_name[13];
};

extern KAYENNE_PORT kayenne_port[KAYENNE_PORTS];
extern SWITCHER_FRAME kayenne_frame;
extern KAYENNE_BUS_CTRL kayenne_bus_ctrl[KAYENNE_PORTS][KAYENNE_BUSES];
extern KAYENNE_INPUT kayenne_input_ctrl[KAYENNE_PORTS][KAYENNE_INPUTS];
extern BYTE kayenne_table_me[KAYENNE_PORTS][5][3][39];
extern BYTE kayenne_table_ex[KAYENNE_PORTS][1][3][12];
extern BYTE kayenne_table_ss[KAYENNE_PORTS][1][3][8];
extern BYTE kayenne_table_op[KAYENNE_PORTS][6][3][10];
extern BYTE kayenne_table_sn[KAYENNE_PORTS][2][3][19];
// The debug console's view of record 0 per table number: row 0 whether the table was
// counted since the last invalidation, row 1 whether a changed copy awaits a pass.
extern BYTE kayenne_table_debug[2][KAYENNE_TABLES];

// ---- Bus and source model (kayenne_tables.cpp) ----

// How a bus is decoded: by source flags (a mixer) or from one source byte.
enum KAYENNE_XTYPE : BYTE { KYB_MIX = 0, KYB_SEL = 1 };

// A bit of a table byte.
struct KAYENNE_LOC {
  WORD table_byte;
  BYTE table_bit;
};
// A source a mixer bus carries while every one of its `count` bits is set; count 0 is
// filler.
struct KAYENNE_SELECTION {
  WORD input_no;
  WORD count;
  KAYENNE_LOC loc[2];
};
struct KAYENNE_BUS_INFO {
  KAYENNE_XTYPE xtype;
  WORD table_no;
  WORD table_byte;                       // a source-byte bus: the byte of its source
  const KAYENNE_SELECTION* selection;    // a mixer bus: its selections (null: written elsewhere)
  WORD selections;
  WORD reentry_input;                    // KAYENNE_INPUTS: none
};

const char* kayenne_bus_name(WORD bus);
const char* kayenne_input_name(WORD input);
const KAYENNE_BUS_INFO& kayenne_bus_info(WORD bus);
extern const char* const* const kayenne_bus_names;
extern const char* const* const kayenne_input_names;
// Decoding order per table.
extern const WORD kayenne_bus_lookup_me[5][26];
extern const WORD kayenne_bus_lookup_ex[12];
extern const WORD kayenne_bus_lookup_ss[9];
extern const WORD kayenne_bus_lookup_op[6][8];
// The suite bus of (suite 0-1, logical stage 0-4, output kind 0-9) and the re-entry
// source of ME stage n-1's output kind.
WORD kayenne_bus_lookup_suite(WORD suite, WORD stage, WORD kind);
WORD kayenne_input_lookup_suite(WORD me, WORD kind);
// The on-air selections of an OP instance (8 used).
const KAYENNE_SELECTION* kayenne_onair_selection(WORD instance);

// ---- Driver-table operations: row 56 ----
BOOL kayenne_init();
BOOL kayenne_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                   BOOL first_device);
BOOL kayenne_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL kayenne_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL kayenne_remote_setup(WORD router_index);

// ---- The link (kayenne.cpp) ----
DWORD kayenne_task(void* user);
// One read cycle of the port task (each read waits up to 3,000 ms).
void kayenne_cycle(LPORT lport, BYTE* buffer);
// One read of a cycle (the caller holds the port's lock): `full` (the read filled the
// buffer) or a standby unit drops the bytes, abandons an open table and hunts; an
// active unit runs the name check and the header search. TRUE when the cycle ends
// (a table ended on the last byte, or the bytes were dropped).
BOOL kayenne_read(LPORT lport, const BYTE* bytes, WORD count, BOOL full);
// The header search alone; TRUE when a table ended on the last byte.
BOOL kayenne_receive(WORD record, const BYTE* bytes, WORD count);
// The end of a cycle with result `rc` (the caller holds the port's lock): the time-out
// code alone (0x800) sets hunting and invalidates; any other result runs the delayed
// tally calculation when it is due.
void kayenne_cycle_end(LPORT lport, COMERR rc);
void kayenne_invalidate_tables(WORD record, int line);
void kayenne_validate_tables(WORD record);
void kayenne_update_table_buffer(WORD record, WORD table_no);
BOOL kayenne_router_update(WORD record, BOOL startup);
// The record cleared as at set-up: frame fields, then kayenne_port_clear2.
void kayenne_port_clear(WORD record);
void kayenne_port_clear2(WORD record);
// The table's buffer `which` (0-2) of a record; null for none.
BYTE* kayenne_table_buffer(WORD record, WORD table_no, WORD which);
WORD kayenne_table_size(WORD table_no);
WORD kayenne_table_type(WORD table_no);
WORD kayenne_table_instance(WORD table_no);
const char* kayenne_table_name(WORD table_no);
// Counts an event of the record's port.
void kayenne_count(WORD index);
// Whether a trace line of `bits` is printed for the record's port.
bool kayenne_traced(WORD record, WORD bits);

// ---- Decoding (kayenne_decode.cpp) ----
BOOL kayenne_router_setup(MEMIDX router, WORD record);
MEMIDX kayenne_input_index(WORD record, WORD input);
BOOL kayenne_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kayenne_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kayenne_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kayenne_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kayenne_tblproc_sn(WORD record, WORD instance, const BYTE* table, BOOL* table_error);
void kayenne_input_name_check(WORD record);
