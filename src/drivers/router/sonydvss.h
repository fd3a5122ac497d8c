// The Sony DVS router driver (model SONYDVSS, driver-table row 9): reads a Sony DVS
// video router over S-Bus (sbus.h) and sends it the unit's names.
//
// Receive side (sonydvss.cpp). The driver keeps an image of the router's two 16 KB table
// pages, filled by the router's memory reports (page 0: I/Os 1-512, page 1: 513-1,024):
// type names at 0x0000 (8 characters each), level names at 0x0080, source entries
// (4 bytes) at 0x0100, destination entries (5 bytes) at 0x0900, the name area ending at
// 0x12FF, the crosspoint words of the one-level table at 0x1540 (its first byte on page
// 0 is the expansion marker, 0xFF for the 8-level table) and of the 8-level table at
// 0x2000 (1,024 bytes a level). Each page moves 0 -> 1 -> 2 -> 3 as reports cover its
// byte 0, 0x12FF and 0x3FFF; a changed name area sends both back to 0. Once complete,
// a naming pass gives the Router's outputs and inputs their second names and reports
// the crosspoints; crosspoint messages (command 9) and physical crosspoint reports
// update single entries in between.
//
// Transmit side (sonydvss_tx.cpp). A timer task sends one 27-byte name record per round:
// a changed name from the Sony name store first, else the next record of the background
// cycle over destinations and sources. A record the link refuses (the previous one still
// waits for a poll) is kept and offered again before anything new; the store's queue and
// the cycle counters move only when a record is accepted.
//
// Locks: the comm port list, then the logical port (set-up, removal). The receive task
// holds the port's read lock for a round and inside it cs_sonyname (naming pass),
// cs_sonytable_crc (table update) or cs_sonytables (physical rows). The timer task holds
// cs_sonyname for its whole round, pause included.
#pragma once

#include <atomic>

#include "comm/comm_model.h"
#include "exec/exec.h"
#include "qmx_types.h"

constexpr WORD SONY_PAGE_SIZE = 0x4000;
constexpr WORD SONY_IO_MAX = 1024;
constexpr WORD SONY_LEVELS = 8;
constexpr WORD SONY_BITMAP_BYTES = SONY_IO_MAX / 8;
constexpr WORD SONY_XPT_NONE = 0xFFFF;
constexpr BYTE SONY_LEVEL_NONE = 0xFF;
constexpr WORD SONY_LABEL_SIZE = 21;  // labels: at most 20 characters
constexpr WORD SONY_RECORD_DATA = 24;
constexpr WORD SONY_RECORD_SIZE = 30;  // out_buffer
constexpr WORD SONY_PREFS_SIZE = 129;
constexpr WORD SONY_PORTS = 2;
constexpr TASKHDL SONY_TASK_NONE = 256;
constexpr DWORD SONY_LED_MS = 4000;

// Table page offsets.
constexpr WORD SONY_TYPE_NAMES = 0x0000;
constexpr WORD SONY_LEVEL_NAMES = 0x0080;
constexpr WORD SONY_NUMBER_FORMAT = 0x00FD;
constexpr WORD SONY_SOURCE_ENTRIES = 0x0100;
constexpr WORD SONY_DEST_ENTRIES = 0x0900;
constexpr WORD SONY_NAME_AREA_END = 0x12FF;
constexpr WORD SONY_XPT_MODE1 = 0x1540;
constexpr WORD SONY_XPT_MODE2 = 0x2000;
constexpr WORD SONY_PAGE_END = 0x3FFF;

enum TXSTATE : WORD { SNYTXS_OUTPUT = 0, SNYTXS_INPUT = 1 };

// ---- Table image and crosspoint state ----

extern BYTE TableData[2][SONY_PAGE_SIZE];
extern WORD TableState[2];
extern WORD TableDataCRC[2];  // changes counted per page (debug page words)
extern BOOL extended_table;
extern BYTE expansion_table;
extern WORD XptStatus[SONY_LEVELS][SONY_IO_MAX];
extern BYTE XptChange[SONY_LEVELS][SONY_IO_MAX];
extern WORD XptPhysical[2 * SONY_IO_MAX][SONY_LEVELS];
extern BYTE LevelPhysical[2 * SONY_IO_MAX][SONY_LEVELS];
extern volatile BYTE GlobalXptChange;
extern volatile BYTE GlobalNameChange;

// ---- Name transmission state ----

extern WORD SonySourceName[SONY_IO_MAX];
extern WORD SonyDestName[SONY_IO_MAX];
extern WORD SonySourceNameList[SONY_IO_MAX];
extern WORD SonyDestNameList[SONY_IO_MAX];
extern WORD SonySourceNameListPut, SonySourceNameListGet, SonyDestNameListPut, SonyDestNameListGet;
extern BYTE SonySourceNameListBitmap[SONY_BITMAP_BYTES];
extern BYTE SonyDestNameListBitmap[SONY_BITMAP_BYTES];
extern BYTE SonySourceNameRefreshBitmap[SONY_BITMAP_BYTES];
extern BYTE SonyDestNameRefreshBitmap[SONY_BITMAP_BYTES];
extern BYTE NameAssignmentBitmap[SONY_BITMAP_BYTES];
extern WORD SourceNameCounter, DestNameCounter;
extern WORD SourceNameUsedCount, DestNameUsedCount;
extern WORD SourceNameMessageCount, DestNameMessageCount;
extern WORD SourceNameMessageLength, DestNameMessageLength;
extern BYTE SonySourceNameEvent[SONY_IO_MAX][4];  // names, empty names, changed names sent
extern BYTE SonyDestNameEvent[SONY_IO_MAX][4];

// ---- Transmission settings ----

extern BYTE PacketCounter;
extern BYTE MaxPacket;
extern WORD sony_tx_interval;
extern BYTE out_buffer[SONY_RECORD_SIZE];
extern BOOL SonyTxOptionIOAlternate, SonyTxOptionBackground, SonyTxOptionCFDuring, SonyTxOptionCFEnding,
    SonyTxOptionForeground, SonyTxOptionGroupIncrement, SonyTxOptionIOIncrement, SonyTxOptionNoTX,
    SonyTxOptionPacketIncrement, SonyTxOptionUnusedNames, SonyTxOptionCFDefault, SonyTxOptionTest;

// ---- Port bookkeeping ----

extern LPORT sonydvss_logical_port;    // 0xFFFF none served
extern MEMIDX sony_router_index;   // 0xFFFF none
extern BYTE sony_target_device;
extern MEMIDX sonydvss_router_index[SONY_PORTS];
extern TASKHDL rx_task_no[SONY_PORTS];
extern TASKHDL timer_task_no[SONY_PORTS];
extern WORD sony_comled_handle[SONY_PORTS];
extern MAILBOX sbus_rx_data_rdy;
// Set by removal before it ends the port's tasks: a long record pause ends early.
extern std::atomic<BOOL> sonydvss_stopping[SONY_PORTS];
extern BOOL sonydvss_expansion_override;  // start-up option "sonydvss_expansion" (0: none)

// ---- Time seam: the driver's waits (the program's own by default; tests record) ----

struct SONYDVSS_TIME {
  // Pauses the calling task (the timer task's 250 ms and record pause).
  void (*pause)(DWORD ms);
  // Waits for the receive mailbox at most ms.
  void (*wait_rx)(DWORD ms);
};
extern SONYDVSS_TIME sonydvss_time;
extern const SONYDVSS_TIME sonydvss_time_default;

// ---- Driver-table operations ----

BOOL sonydvss_init();
BOOL sonydvss_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD model, DEVIDX device_index, BOOL first_device);
BOOL sonydvss_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void sonydvss_prelock(BOOL lock);
BOOL sonydvss_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);

// Called by the name store when a name is deleted: forget that Sony I/O's handle.
void sonydvss_sourcename_clear(WORD logical_input);
void sonydvss_destname_clear(WORD logical_output);
// Posts the receive task's mailbox (the S-Bus link, for each queued frame).
void sbus_rx_data_rdy_post();
// Posts so far (tests and the debug pages).
DWORD sbus_rx_data_rdy_posts();

// The start-up option "sonydvss_expansion=%s": a number sets the override.
bool opt_sonydvss_expansion(const char* name, const char* word);

// ---- Receive side ----

// One frame as taken from the link (header included).
void sonydvss_frame_process(const BYTE* frame, WORD length);
// The table update of a memory report; a page above 1 is ignored.
void sonydvss_process_memory_report(WORD address, WORD length, WORD page, const BYTE* data);
// The tables are complete (page 0 in state 3, page 1 too when extended).
BOOL sonydvss_tables_complete();
// The naming pass when a flag asks for one and the tables are complete (takes
// cs_sonyname); the passes run so far.
void sonydvss_naming_pass();
DWORD sonydvss_naming_passes();
// The router state as set-up leaves it (image zero, crosspoints none, pages in state 0,
// the table mode from the override or 2); with `names` the naming lists and counters too.
void sonydvss_state_reset(BOOL names);
// One round of the receive task after its wait: frames, naming pass.
void sonydvss_receive_round(LPORT port);

// ---- Transmit side ----

void sonydvss_prefs_process(MEMIDX router_index);
BYTE TxGetPacketNumber();
BYTE TxGetContinueFlag();
BYTE TxGetGroupNumber();
BYTE TxGetUpperIONumber(BOOL FirstRecord, WORD StartingIO, WORD IONumber);
BYTE TxGetLowerIONumber(BOOL FirstRecord, WORD StartingIO, WORD IONumber);
BYTE TxGetUpperDstNumber(WORD StartingIO);
BYTE TxGetLowerDstNumber(WORD StartingIO);
BYTE TxGetUpperSrcNumber(WORD StartingIO);
BYTE TxGetLowerSrcNumber(WORD StartingIO);
TXSTATE TxGetState(TXSTATE state, BOOL LastRecord);
// Back to the defaults of every transmission setting and the kept record.
void sonydvss_tx_reset();
// One round of the timer task (cs_sonyname held, pause included); *state is the task's
// cycle state. TRUE when the round ran (else the task pauses 250 ms).
BOOL sonydvss_timer_round(TXSTATE* state);
// The naming pass tells the transmit side its lists were rebuilt.
void sonydvss_tx_lists_rebuilt();
DWORD sonydvss_timer_task(void* user);
DWORD sonydvss_receive_task(void* user);

// ---- Debug ----

void sony_source_name_handles_dump(char* buffer, WORD size, WORD index);
void sony_dest_name_handles_dump(char* buffer, WORD size, WORD index);
void sonydvss_table_dump();
BOOL sonydvss_table_check();
