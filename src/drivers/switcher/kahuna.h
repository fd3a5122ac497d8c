// The Kahuna production switcher reader (row 39 "KAHUNA"). The switcher streams its
// state on a serial line as a cycle of fixed-size tables (mix/effects ME0-ME3, the EX
// channels EX0-EX1, still store SS0, outputs OP0-OP5, source names SN0-SN1), each sent
// as a doubled header byte and its data, the cycle closed by 0xD2 0xD2; the unit never
// sends anything. The port task reads the line in blocks, frames the tables with a
// byte machine into three buffers per table (receiving, newest, previous), learns
// which tables this switcher sends, and after each complete cycle decodes the changed
// tables into the switcher model (switcher_model.h): one router output per bus,
// re-entry inputs with their signals, key-source marks and source names.
//
// Threads: set-up, removal, remote set-up and the Router's I/O events run in the
// configuration context; everything else in the port task, which holds the port's
// write lock for a whole receive turn. The task decodes on a standby unit too.
#pragma once

#include "comm/comm_model.h"
#include "drivers/switcher/switcher_bus.h"
#include "drivers/switcher/switcher_frame.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr WORD RM_KAHUNA = 39;
constexpr WORD KAHUNA_PORTS = 4;          // port records; also "no record"
constexpr WORD KAHUNA_TABLES = 15;        // table numbers 0-14
constexpr WORD KAHUNA_STATUS_TABLES = 11; // tables 0-10 are processed
constexpr WORD KAHUNA_BUSES = 182;
constexpr WORD KAHUNA_INPUTS = 233;
constexpr WORD KAHUNA_RX_SIZE = 512;      // the task's receive buffer
constexpr DWORD KAHUNA_RX_WAIT_MS = 1000;
constexpr LONG KAHUNA_LEARN_MS = 15000;
constexpr LONG KAHUNA_TABLE_LOSS_MS = 60000;
constexpr LONG KAHUNA_SILENCE_MS = 10000;
constexpr const char* KAHUNA_FORMAT = "115200/8/n/1";
constexpr WORD KAHUNA_TABLE_SS = 6;
constexpr WORD KAHUNA_BUS_ONAIR = 149;
constexpr WORD KAHUNA_NAME_SIZE = 12;     // a long name: 11 characters

// Table types (bits 4-6 of a header byte).
enum KAHUNA_TYPE : WORD { KT_ME = 0, KT_EX = 1, KT_SS = 2, KT_OP = 3, KT_SN = 4, KT_MARKER = 5 };

// Per table number: which buffer receives the next copy, which holds the newest copy
// handed to processing and which the previous one (what the model shows); the framing
// counts and the loss timer.
struct KAHUNA_TABLE {
  WORD buffer;
  WORD new_;
  WORD old;
  BOOL table_counted;
  WORD bytes_received;
  WORD bytes_expected;
  BOOL table_changed;
  LONG rx_timeout;
};

// Byte machine states.
enum KAHUNA_RX_STATE : WORD {
  KRX_IDLE = 0,
  KRX_HEADER_REPEAT = 1,
  KRX_SKIP_REPEAT = 2,
  KRX_DATA = 3,
  KRX_SKIP_DATA = 4,
  KRX_MARKER_REPEAT = 5,
};

// The driver's part of a port record (the frame's part: kahuna_frame.records).
struct KAHUNA_PORT {
  BOOL timer_startup;      // learn the table set again at the next end-of-cycle marker
  LONG startup_timeout;    // ms left of the learning window; 0 = not learning
  LONG comm_timeout;       // ms of silence still allowed before learning again
  WORD expected_table;     // bit n: status table n belongs to the cycle (learnt)
  WORD no_status_table;    // bits set in expected_table
  WORD table_count_sts;    // distinct status tables completed since the last invalidation
  WORD table_count_name;
  BOOL table_startup;      // the next processing pass is a full refresh
  KAHUNA_TABLE table_ctrl[KAHUNA_TABLES];
  QUEUE_START inp_list;    // router inputs whose names are to be applied again
  WORD router_type;
  // The byte machine, kept from one received chunk to the next.
  WORD rx_state;
  BYTE rx_header;
  WORD rx_table;
  WORD rx_instance;
  BYTE rx_previous;
  BYTE* rx_area;
  LONG elapsed_ref;        // the turn's elapsed-time reference
};

struct KAHUNA_BUS_CTRL {
  MEMIDX op_index;  // WORD_NONE: no output
  WORD inp_limit;
};
struct KAHUNA_INP {
  MEMIDX inp_index;  // WORD_NONE until made
  BOOL startup;      // the name must be applied again
  char short_name[6];
  char long_name[KAHUNA_NAME_SIZE];
};

extern KAHUNA_PORT kahuna_port[KAHUNA_PORTS];
extern SWITCHER_FRAME kahuna_frame;
extern KAHUNA_BUS_CTRL kahuna_bus_ctrl[KAHUNA_PORTS][KAHUNA_BUSES];
extern KAHUNA_INP kahuna_inp_ctrl[KAHUNA_PORTS][KAHUNA_INPUTS];
extern BYTE kahuna_table_me[KAHUNA_PORTS][4][3][27];
extern BYTE kahuna_table_ex[KAHUNA_PORTS][2][3][21];
extern BYTE kahuna_table_ss[KAHUNA_PORTS][1][3][19];
extern BYTE kahuna_table_op[KAHUNA_PORTS][6][3][10];
extern BYTE kahuna_table_sn[KAHUNA_PORTS][1][3][19];

// ---- Bus and source model (kahuna_tables.cpp) ----

enum KAHUNA_KTYPE : BYTE {
  BT_PGMO = 0, BT_PSTO = 1, BT_OSEL = 2, BT_EXTMODE = 3, BT_EXTLOOP = 4, BT_EXTMIX = 5,
  BT_EXTSEL = 6, BT_OP = 7, BT_SSRECD = 8, BT_SSMODE = 9, BT_CKS = 10, BT_ONAIR = 11,
};
struct BUS_INFO {
  KAHUNA_XTYPE xtype;
  KAHUNA_MODE mode;
  KAHUNA_KTYPE ktype;
  WORD inp_selection;
  BOOL create_bus;
  WORD inp_limit[2];
  WORD reentry_inp;  // 0: none
  TABLE_LOC xpt_status;
  TABLE_LOC vkm_status;
  TABLE_LOC use_status;
  WORD cobus;        // 0: none
};
extern const BUS_INFO* const kahuna_bus_info;             // [KAHUNA_BUSES]
extern const char* const* const kahuna_bus_names;         // [KAHUNA_BUSES]
extern const char* const* const kahuna_inp_names;         // [KAHUNA_INPUTS]
extern const WORD* const kahuna_inp_info;                 // [KAHUNA_INPUTS]: bus, WORD_NONE none
extern const WORD (*const inp_selection_table)[10][2];    // [11]
// Buses decoded per instance, in processing order.
extern const WORD kahuna_bus_lookup_me[4][24];
extern const WORD kahuna_bus_lookup_ex[2][15];
extern const WORD kahuna_bus_lookup_ss[19];
extern const WORD kahuna_bus_lookup_op[4][8];

// ---- Driver-table operations: row 39 ----
BOOL kahuna_init();
BOOL kahuna_setup(LPORT lport, DWORD address1, DWORD address2, const char* format, WORD model, DEVIDX device_index,
                  BOOL first_device);
BOOL kahuna_remove(LPORT lport, DEVIDX device_index, BOOL last_device);
BOOL kahuna_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL kahuna_remote_setup(WORD router_index);

// ---- The link (kahuna.cpp) ----
DWORD kahuna_task(void* user);
// One receive turn of the port task (takes the port's lock; waits up to 1,000 ms).
void kahuna_turn(LPORT lport, BYTE* buffer);
// The turn's elapsed-time reference restarts (the start of every receive turn).
void kahuna_turn_start(LPORT lport);
// One received chunk of a turn: the timers, the name check and the byte machine.
// `full`: the read filled the receive buffer; its bytes are thrown away. TRUE when the
// turn ends (a message ended on the chunk's last byte, or the bytes were thrown away).
BOOL kahuna_chunk(LPORT lport, const BYTE* bytes, WORD count, BOOL full);
// The byte machine alone; TRUE when a message ended on the last byte.
BOOL kahuna_receive(WORD record, const BYTE* bytes, WORD count);
// A receive turn without data (1,000 ms): timers, then invalidation.
void kahuna_receive_timeout(LPORT lport);
void invalidate_tables(WORD record);
void validate_tables(WORD record);
void update_table_buffer(WORD record, WORD table_no);
BOOL kahuna_router_update(WORD record, BOOL startup);
// The table's buffer `which` (0-2) of a record; null for a table that is not stored.
BYTE* kahuna_table_buffer(WORD record, WORD table_no, WORD which);
WORD kahuna_table_size(WORD table_no);

// ---- Decoding (kahuna_decode.cpp) ----
BOOL kahuna_router_setup(WORD model, MEMIDX router, WORD record);
MEMIDX kahuna_inp_index(WORD record, WORD input);
BOOL kahuna_tblproc_me(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kahuna_tblproc_ex(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kahuna_tblproc_ss(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
BOOL kahuna_tblproc_op(WORD record, WORD instance, WORD table_no, BOOL startup, BOOL* table_error);
void kahuna_tblproc_sn(WORD record, WORD instance, const BYTE* table, BOOL* table_error);
void check_cks_input(WORD record, MEMIDX router, WORD bus, WORD source);
void kahuna_inp_name_check(WORD record);
