// The console program's project file "VIZ1000.qmv": an export of the live
// configuration (status devices, routers and their named inputs and outputs, output
// controls, signals, GPI ports, global variables) in the program's own text format,
// written by the configuration-change buffer task a block at a time.
//
// The file lies in the folder of the root record files. It is written as
// "VIZ1000_temp.qmv", one section kind per step, at most 2,048 bytes per call, and
// renamed over "VIZ1000.qmv" when complete, so that the old file stays whole until
// then. A change while a write runs restarts it from the first section. Nothing is
// done while qmvfile_enable is off.
//
// Locks: only the buffer task writes; qmv_file_changed is guarded by cs_qmv. The
// live configuration is read through the rows of cfg_hooks.h (each owner locks its
// own records) and "DG.CFG" under cfg_rws.
#pragma once

#include <cstdio>

#include "qmx_types.h"

enum QMV_STATE : WORD {
  ST_IDLE = 0,
  ST_INTERFACE = 1,
  ST_WINDOW = 2,
  ST_UNIT = 3,
  ST_LAYOUT = 4,
  ST_RESOURCE = 5,
  ST_RESOURCE_ITEM = 6,
  ST_RESOURCE_OUTPUT = 7,
  ST_SIGNAL = 8,
  ST_GPI_OUTPUT = 9,
  ST_GPI_INPUT = 10,
  ST_TOTAL = 11,
};

struct QMV_FILE_TAG {
  char name[30];
  char name_temp[30];
  FILE* fp;
  WORD state;
  DWORD memory_size;
  WORD block_size;
  DWORD section_write_offset;
  DWORD section_store_offset;
  WORD file_end;
  WORD total_unit;
  WORD total_resource;
  WORD total_resource_item;
  WORD total_resource_output;
  WORD total_signal;
  WORD total_gpi_output;
  WORD total_gpi_input;
  WORD total_glb_var;
  BOOL qmv_file_write;
  BOOL qmv_file_exists;
};

// One GPI input port of the [GPIInput] section.
struct QMV_GPI_INPUT_TAG {
  WORD inter_no;
  WORD port;
  WORD base;
};
constexpr WORD QMV_GPI_INPUT_MAX = 728;

extern QMV_FILE_TAG qmv_file_ctrl;

// Names, block size, section buffer, cleared state; notes whether the file exists.
void qmv_file_init();
// One step of writing: 1 when a block was written (or tried), 0 when there was
// nothing to do or the temporary file could not be made or opened (WARNING).
WORD qmv_write_section();
// State ST_IDLE, offsets, pools and totals cleared, no write running.
void clear_qmv_ctrl();
// Produces the sections that follow the state into the section buffer and advances
// the state.
void qmv_get_next_section(QMV_FILE_TAG* qmv_ctrl);
// The GPI input ports of "DG.CFG" (at most QMV_GPI_INPUT_MAX): their number.
WORD get_gpi_input(QMV_GPI_INPUT_TAG* gpi_port);
// TRUE when the file exists (name as the file layer translates it).
BOOL qmv_file_exists(const char* filename);
