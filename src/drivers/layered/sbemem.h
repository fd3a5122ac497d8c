// Sony SBE router control: the mirrored table pages. The device describes itself in two
// pages of 16,384 bytes (type and level names, source and destination records,
// crosspoints, tally tables) and sends them in packets (page, address, bytes) after a
// table request and whenever they change. Per port the unit keeps an exact mirror with
// an old copy, one change bit and one update bit per byte and one crosspoint-change bit
// per (page, level, destination); it knows when every byte has arrived since the last
// connection reset, and turns the pages into six lookup stores of the object store
// (type and level names to indices, (type, number) to crosspoint-table index and back).
//
// The port's table task (SBEd_task) sleeps until the first tables may be processed,
// then processes the mirror on request and drives the router binding (sbebind.cpp).
// Packets are written by the port's application task; both hold the port's table lock
// rws_SBEd (recursive) for writing.
#pragma once

#include "drivers/layered/sbetran.h"
#include "exec/exec.h"
#include "exec/rws.h"
#include "queue/queue.h"
#include "qmx_types.h"

constexpr DWORD SBE_PAGE_SIZE = 16384;
constexpr DWORD SBE_PAGES = 2;
constexpr DWORD SBE_BITMAP_SIZE = SBE_PAGE_SIZE / 8;
constexpr DWORD SBE_TABLE_COMPLETE = SBE_PAGES * SBE_PAGE_SIZE;  // 0x8000
constexpr WORD SBE_RECORDS = 1024;                              // per port, both pages
constexpr WORD SBE_RECORDS_PER_PAGE = 512;
constexpr WORD SBE_TYPES = 32;
constexpr WORD SBE_LEVELS = 16;
constexpr WORD SBE_XPT_LEVELS = 8;  // levels of the extended-crosspoint area
constexpr WORD SBE_TALLY_GROUPS = 8;
constexpr WORD SBE_NAME_CHARS = 8;  // type and level names

// Page offsets.
constexpr DWORD SBE_OFS_TYPES = 0x0000;
constexpr DWORD SBE_OFS_LEVELS = 0x0080;
constexpr DWORD SBE_OFS_ENCODING = 0x00FD;  // page 1: page 0 records in binary
constexpr DWORD SBE_OFS_16LEVEL = 0x00FF;   // page 1: levels 8-15 exist
constexpr DWORD SBE_OFS_SOURCES = 0x0100;
constexpr DWORD SBE_OFS_DESTS = 0x0900;
constexpr DWORD SBE_OFS_XPT_AREA = 0x1540;
constexpr DWORD SBE_OFS_TALLY1 = 0x17C0;
constexpr DWORD SBE_OFS_TALLY2 = 0x18E4;
constexpr DWORD SBE_OFS_EXT_XPT = 0x2000;

typedef WORD SONY_TYPE_NUMBER_TABLE_INDEX;
typedef WORD SONY_XPT_TABLE_INDEX;
typedef WORD SONY_PHYSICAL_XPT;
typedef BYTE SONY_TYPE_INDEX;
typedef BYTE SONY_LEVEL_INDEX;

// A device name split up: flags 1 level name, 2 number, 4 type name.
struct SONY_MNEMONIC {
  char type_name[SBE_NAME_CHARS + 1];
  char level_name[SBE_NAME_CHARS + 1];
  WORD number;
};

struct tag_SBEd_port_ctrl {
  BYTE _TableDataNew[SBE_PAGES][SBE_PAGE_SIZE];
  BYTE _TableDataOld[SBE_PAGES][SBE_PAGE_SIZE];
  BYTE _TableDataChange[SBE_PAGES][SBE_BITMAP_SIZE];
  BYTE _TableDataUpdate[SBE_PAGES][SBE_BITMAP_SIZE];
  BYTE _DestChanged[SBE_PAGES][SBE_XPT_LEVELS][64];
  DWORD _TableDataCount;
  BOOL TableDataChangeFlag;
  BOOL NamesChanged;
  BOOL CrosspointsChanged;
  BOOL TallyChanged;
  BOOL Reset;
  OBTHDL db_dst_tpn;
  OBTHDL db_src_tpn;
  OBTHDL db_dst_idx;
  OBTHDL db_src_idx;
  OBTHDL db_type;
  OBTHDL db_level;
  MEMIDX router_index;
  char router_name[21];
  QUEUE_START new_io_queue;
  LONG new_io_timer;
  LONG new_io_gtick;
  BOOL memory_process;
  RW_SEMAPHORE rws_SBEd;
  DWORD ThreadID;
  TASKHDL task_no;
  MAILBOX task_rdy;
  BOOL run;
  HANDLE table_receive_wait;
  WORD table_process_wait;
  MEMIDX tally_bus[SBE_TALLY_GROUPS][2];
  BOOL tally_bus_report[SBE_TALLY_GROUPS];
  BOOL tally_bus_reported;
  // Bitmap bytes of _TableDataChange that may hold set bits, per page: first..last
  // (first above last: none), so processing visits only that stretch.
  DWORD change_first[SBE_PAGES];
  DWORD change_last[SBE_PAGES];
  // Per destination crosspoint index, the name forms bound to an output: bit l the
  // name on level l, bit 8 + l its '$' form, bit 16 the name without level, bit 17
  // its '$' form. A table crosspoint change updates only those.
  DWORD dest_forms[SBE_RECORDS];
};
typedef tag_SBEd_port_ctrl SBED_CTRL;
extern SBED_CTRL SBEd_port_ctrl[SBE_PORTS];

extern char SBEd_tally_bus_prefix[SBE_NAME_CHARS + 1];
extern const char SBEd_confirm_bus_prefix;
extern const char SBEd_physical_io_prefix;
extern const char* const SBEd_tally_dst_name[SBE_TALLY_GROUPS][2];

void SBEd_init();
void SBEd_port_init(WORD port);
// Creates the six lookup stores (part of SBEd_setup).
void SBEd_stores_create(WORD port);
void SBEd_setup(WORD port, MEMIDX router_index);
void SBEd_reset(WORD port);
BOOL SBEd_ready(WORD port);
void SBEd_memory_report(WORD port, WORD page, DWORD addr, const BYTE* data, DWORD length);
void SBEd_memory_process_request(WORD port);
void SBEd_tables_ready(WORD port);
// Step 1 of processing: every set change bit cleared and classified (names,
// crosspoints with their destination change bits, tally).
void SBEd_memory_classify(WORD port);
// Table processing (the port's table task only, once it runs); TRUE when the Router changed.
BOOL SBEd_memory_process(WORD port);
void SBEd_remove(WORD port);
void SBEd_port_remove(WORD port);

// Lookups, TRUE when found (out pointers may be null).
BOOL SBEd_type_find(WORD port, const char* type_name, SONY_TYPE_INDEX* type_index);
BOOL SBEd_level_find(WORD port, const char* level_name, SONY_LEVEL_INDEX* level_index);
BOOL SBEd_dst_find1(WORD port, BYTE type, WORD number, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line);
BOOL SBEd_src_find1(WORD port, BYTE type, WORD number, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line);
BOOL SBEd_src_find2(WORD port, const char* io_name, SONY_XPT_TABLE_INDEX* xpt_index, const char* file, int line);
BOOL SBEd_dst_tn_find(WORD port, SONY_XPT_TABLE_INDEX xpt_index, BYTE* type, WORD* number, BYTE* level_bits);
BOOL SBEd_src_tn_find(WORD port, SONY_XPT_TABLE_INDEX xpt_index, BYTE* type, WORD* number);

// Splits a device name; flags (1 level, 2 number, 4 type), 0 when unusable.
WORD SBEd_extract_names(const char* name, SONY_MNEMONIC* mnemonic, const char* file, int line);
void SBEd_set_tally_bus_prefix(WORD port, const char* value);

// Decoding of the pages (the mirror of `port`).
// The type/number word of record `index` (0-1023) of the sources (dst FALSE) or
// destinations: FALSE for an empty record.
BOOL SBEd_record_decode(WORD port, BOOL dst, WORD index, BYTE* type, WORD* number, SONY_XPT_TABLE_INDEX* xpt_index,
                        BYTE* level_bits);
// Type t (0-31) and level l (0-15) names, up to 8 characters (buffer of 9).
void SBEd_type_name(WORD port, BYTE type, char* name);
void SBEd_level_name(WORD port, BYTE level, char* name);
// The extended-crosspoint entry (source crosspoint index + 1, 0 none).
WORD SBEd_ext_xpt_get(WORD port, WORD page, BYTE level, WORD dest);
void SBEd_ext_xpt_set(WORD port, WORD page, BYTE level, WORD dest, WORD value);
// Reads and clears the crosspoint-change bit of (page, level, destination).
BOOL SBEd_dest_changed_take(WORD port, WORD page, BYTE level, WORD dest);

// ---- Router binding (sbebind.cpp) ----
// Binds the router's outputs and inputs after processing; TRUE when the Router changed.
BOOL SBEd_router_bind(WORD port, BOOL names_changed, BOOL reset);
void SBEd_tally_table_update(WORD port);
void SBEd_tally_group_update(WORD port, WORD g);
void SBEd_newio_check(WORD port);
