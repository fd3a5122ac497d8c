// The ZIZU names receiver (row "SWR-ZIZU", model 57): a router read from a Kayak
// switcher over two serial ports. Its tally comes from the switcher's MPK parallel-tally
// port, read by the DD35 / Kayak reader (drivers/switcher/mpkdd35.h) on the router's own
// logical port; its input names and bus crosspoints come over the switcher's ZIZU port,
// the logical port given as the router's first address, served by the ZIZU driver's
// port task (rdu_zizu.h).
//
// The switcher's inputs are router inputs named by their numbers in decimal. Its buses
// are router outputs named after the outputs table (PP and ME1-ME4 × PGM ... K4K at
// levels 0-4, AUX1-AUX48 at level 16) or "%03d[%d]" from output and level. Outputs whose
// names are 8 hexadecimal digits are the MPK side's buses.
//
// Locks: set-up and removal hold the router's logical-port write lock (model 22); the
// entries and lookups change under swr_zizu's table lock, which is innermost and never
// held across a call into the Router or the ZIZU driver.
#pragma once

#include "comm/comm_model.h"
#include "qmx_types.h"
#include "tally/exp.h"

constexpr WORD RM_SWR_ZIZU = 57;
constexpr WORD RM_PHILDD35 = 22;
constexpr WORD SWR_ZIZU_ENTRIES = 4;
constexpr WORD SWR_ZIZU_NO_ENTRY = 4;    // lookups: none
constexpr LPORT SWR_ZIZU_NO_PORT = 13;   // entry ports: free
constexpr WORD SWR_ZIZU_NO_CURSOR = 8;   // no input-list cursor
constexpr WORD SWR_ZIZU_OUTPUT_ROWS = 98;
constexpr const char* SWR_ZIZU_MPK_FORMAT = "38400/8/e/2";
constexpr const char* SWR_ZIZU_ZIZU_FORMAT = "38400/8/n/1";

struct SWR_ZIZU_CTRL {
  LPORT mpk_logical_port;   // the router's logical port; 13 while free
  LPORT zizu_logical_port;  // the ZIZU port; 13 while free
  MEMIDX router_index;      // WORD_NONE while free
  WORD iplist_handle;       // cursor in the router's input list; 8 none
  BOOL iplist_firstcall;    // not used
  BOOL tx_longname;         // the poll's current name request is for the long name
};

extern SWR_ZIZU_CTRL swr_zizu_ctrl[SWR_ZIZU_ENTRIES];
extern WORD swr_mpk_port_lookup[13];
extern WORD swr_zizu_port_lookup[13];
// The switcher's buses: 98 names and {level, output} pairs, then a row with no name and
// level and output 0xFFFF.
extern const char* const swr_zizu_outputs_name[SWR_ZIZU_OUTPUT_ROWS + 1];
extern const WORD swr_zizu_outputs_level_output[SWR_ZIZU_OUTPUT_ROWS + 1][2];

// ---- Driver-table operations ----

BOOL swr_zizu_init();
// device_address1 is the ZIZU logical port. FALSE for an address of 0, 0xFFFFFFFF or
// the router's own port, and when the MPK side cannot be set up; a ZIZU port of 13 or
// more, one another router already reads names from, or no free entry: reported, the
// MPK side alone, TRUE.
BOOL swr_zizu_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                    WORD device_model, DEVIDX device_index, BOOL first_device);
// Lets the ZIZU port go (it stays while ZIZU status devices use it) and removes the
// MPK side. TRUE.
BOOL swr_zizu_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void swr_zizu_lock(BOOL lock);
// The Router's I/O events of the router: input created (18) asks the switcher for its
// names, output created or changed (1, 2) queues its crosspoint request or hands a
// hexadecimal output to the MPK side. TRUE.
BOOL swr_zizu_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL swr_zizu_remote_setup(WORD router_index);
BOOL swr_zizu_take(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index, MEMIDX list_length,
                   MEMIDX* input_list);
void swr_zizu_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
BOOL swr_zizu_update(LPORT logical_port, DWORD device_address1, DWORD device_address2, const char* format,
                     WORD device_model, DEVIDX device_index, BOOL first_device);
void swr_zizu_report(PPORT pport, DWORD id, char* dst, WORD dst_length, DWORD location, DWORD length, WORD format);
void swr_zizu_storage(const char* device_name, const char* record_name, const char* info);

// ---- The ZIZU port task's poll and received messages ----

// The next input whose name to ask for: long and short names in turn along the
// router's inputs (with next FALSE the current one, nothing moves). Always FALSE: the
// port task asks only for the names queued when inputs are created.
BOOL swr_zizu_get_next_input(LPORT zizu_lport, BOOL next, BOOL* longname, WORD* input);
// The next bus of the outputs table after *next_output that the router has an output
// for: its level and output (unchanged when none). TRUE.
BOOL swr_zizu_get_next_output(LPORT zizu_lport, WORD* level, WORD* output, WORD* next_output);
// A name response entry: the input's short or long name from a 4 or 8 character field.
void swr_zizu_input_name_update(LPORT zizu_lport, BOOL longname, WORD input, const BYTE* name);
// A crosspoint status response: the router outputs of that level and output take the
// input.
void swr_zizu_crosspoint_status_update(LPORT zizu_lport, WORD level, WORD output, WORD input);
