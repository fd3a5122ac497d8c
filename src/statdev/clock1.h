// Named clocks: the clock table and its names, the unit's time and date
// synchronisation settings (kept in "clock.dat"), the configuration records CS, QT,
// QY, TS and YS, the per-display bookkeeping of clock fields and clock digits, and the
// display units' %-escapes that set their clocks (device address, time, character
// definitions).
//
// A display shows a clock through two kinds of text tokens: AT(clock name) selects a
// clock, SP(digit) places one of its digits (1-19). While a device is evaluated its
// clock fields are rebuilt in three steps: clock_assignment_setup, the recording calls
// (clock_display_start / clock_display / clock_display2), clock_assignment_check. The
// serial display driver's port task then calls clock_refresh and
// clock_system_parameter_refresh to keep the display units' clocks set.
//
// Locks. The clock table (atp_clock, gate level 48) is taken before any status
// device's port lock; every call that needs both takes the table first. The table's
// write lock guards the per-port globals below (except current_tally_clock, kept
// under the device lock by the evaluation, and current_rdumsg_clock, kept by the
// display driver's port task). Devices are locked for writing one at a time.
#pragma once

#include "platform/timebase.h"
#include "qmx_types.h"
#include "queue/queue.h"
#include "sysvar_type.h"

// ---- Limits and constants ----

constexpr WORD CLOCK_MAX = 64;             // clock indices 0-63
constexpr WORD CLOCK_NAME_MAX = 26;        // longest clock name
constexpr WORD CLOCK_PORTS = 13;           // logical ports of the serial display driver
constexpr WORD CLOCK_NONE = 0xFFFF;        // no clock / no node
constexpr WORD CLOCK_RDU_MODEL = 91;       // driver-table row of the serial display units
constexpr WORD CLOCK_MTYPE_CS = 34;        // configuration-message type of CS
constexpr WORD CLOCK_FILE_USER = 11;       // file user of "clock.dat"
constexpr WORD CLOCK_DIGITS = 19;          // SP digits 1-19
constexpr WORD CLOCK_VARIABLES = 4;        // clock variables 0-3 of a display unit
constexpr BYTE CLOCK_BYTE_NONE = 255;

// Time synchronisation (clock_time_sync).
enum CLKTS : int {
  CTS_INT = 0,   // internal clock
  CTS_EXT = 1,   // always follow external time code
  CTS_AUTO = 2,  // follow good external time code, else internal
};

// Date synchronisation (clock_date_sync).
enum CLKDS : int {
  CDS_INT = 0,     // internal date
  CDS_LEITCH = 1,  // date carried in time code the Leitch way
  CDS_SMPTE = 2,   // date carried in time code the SMPTE way
};

// One clock (element of atp_clock).
struct RDU_CLOCK {
  NAME_LOC name_loc;  // entry in the clock name table
  BYTE mode;          // 1, 2 or 3: mode digits of the time escape
  BYTE direction;     // modes 2 and 3: 0 gives clock-mode digit 3, else 4
  BYTE reference;     // kept from the record
  BYTE ovr_ctrl;      // kept from the record
  BYTE adj_ctrl;      // 0 adds the adjustment, else subtracts it
  RTIME adjustment;   // offset applied to the clock (fraction in frames)
  BYTE fps;           // frames per second (the record's code + 1)
  char clk_ctrl[1];
  char rst_ctrl[1];
  QUEUE_START statdev_list[CLOCK_PORTS];  // per logical port: devices showing the clock
  RTIME freeze_time;                      // not used: the caller of clock_refresh gives it
};

// ---- Per-port state (logical ports 0-12 of the serial display driver) ----

extern QUEUE_START clock_list[CLOCK_PORTS];            // clocks shown on the port (WORD queue)
extern WORD clock_qindex[CLOCK_PORTS][CLOCK_MAX];     // node of each clock in it, 0xFFFF none
extern WORD clock_list_length[CLOCK_PORTS];           // clocks in clock_list
extern WORD clock_assignment_count[CLOCK_PORTS];      // (device, clock) assignments
extern WORD current_tally_clock[CLOCK_PORTS];         // clock of the last AT field recorded
extern WORD current_rdumsg_clock[CLOCK_PORTS];        // clock of the last AT token translated
extern WORD clock_variable[CLOCK_PORTS];              // variable number the next refresh sends

// ---- Settings ----

extern CLKTS clock_time_sync;
extern CLKDS clock_date_sync;
extern BOOL clock_frame_advance;
extern BOOL clock_type_displayed;
extern HASH_HDL ht_clock_names;

// Character codes of the display unit's system parameters: digit d (0-18) of clock
// variable v; 0xFF none.
extern const BYTE system_variable_map[CLOCK_VARIABLES][CLOCK_DIGITS];
// Clock variable + 1 implied by a digit 0-64; 255 none.
extern const BYTE system_variable_map2[65];

// ---- Start-up ----

// Clears the per-port state, makes the name table and reads "clock.dat" (under the
// root folder). A file of anything but 12 bytes, or a value out of range, counts as 0
// with one report naming the file. A missing file leaves the time-code reader alone.
// A repeated call starts from an empty clock table. FALSE when the name table cannot
// be made.
BOOL clock_init();

// ---- Configuration records (each returns TRUE) ----

// CS: defines, changes (mode 1-3) or deletes (mode 0) a clock. message_length (may be
// null) receives the record's length; when given, the record is stored or deleted.
BOOL clock_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                  WORD message_priority);
// QT / QY: a time (date) report for the external ports and the serial console.
BOOL clock_time_request(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                        WORD message_source, WORD message_priority);
BOOL clock_date_request(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                        WORD message_source, WORD message_priority);
// TS: time sync and frame advance, rewrites "clock.dat", sets the time of day when one
// is given and every field is in range. YS: the date source the same way, and the
// date. Records shorter than their fixed fields change nothing.
BOOL clock_time_set(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);
BOOL clock_date_set(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD message_priority);

// ---- Names ----

// TRUE with the index for a known name; FALSE for an empty or unknown name, and FALSE
// with a FATAL report for an index of 64 or more.
BOOL get_clock_index(const char* name, WORD* clock_index);
// The same with the limit 256, storing a byte.
BOOL get_clock_index_byte(const char* name, BYTE* clock_index);
// Copies the clock's name (at most length - 1 characters, terminated); its length.
WORD get_clock_name(char* buffer, WORD length, WORD clock_index);
// Enters the name for the clock and records its location; TRUE on success.
BOOL clock_name_insert(const char* name, WORD clock_index);
// Removes the clock's name / a name.
BOOL clock_delete_by_index(WORD clock_index);
BOOL clock_delete_by_name(const char* name);

// ---- Clock fields of a display (evaluation side) ----

// Before an evaluation: clears the device's clock fields.
void clock_assignment_setup(SDVIDX statdev_index);
// An AT field of the device.
void clock_display_start(SDVIDX statdev_index, const char* clock_name);
// An SP digit of the current AT field; output (may be null) is set empty; 0.
WORD clock_display(SDVIDX statdev_index, WORD digit, char* output);
// The clock variable implied by a digit; output (may be null) is set empty; 0.
WORD clock_display2(SDVIDX statdev_index, WORD digit, char* output);
// After the evaluation: brings the clock lists in line with the fields recorded.
// Serial display units (model 91) only. A clock leaves a port's clock list when its
// last device on that port leaves it. Call without the device locked (the clock
// table is taken first).
void clock_assignment_check(SDVIDX statdev_index);
// Takes the device off every clock's device list (its assignment bits all clear).
// Call without the device locked.
void clock_rdu_delete(SDVIDX statdev_index);
// Takes the clock off every device and port. Call without any device locked.
void clock_delete(WORD clock_index);

// ---- Display driver side (logical_port 0-12; buffers of length bytes, one byte
// ---- kept for a terminator) ----

void clock_token_process_setup(WORD logical_port);
void clock_AT_token_process(WORD logical_port, SDVIDX statdev_index, WORD clock_index);
// The character code of one digit of the current AT clock; bytes written (0 or 1).
WORD clock_SP_token_process(WORD logical_port, SDVIDX statdev_index, char* buffer, WORD length, WORD digit);
// The next clock variable's device escapes and time escape; bytes written. 0 when the
// port has no clocks, or after one round of its clocks and four variable numbers
// without a device to address.
WORD clock_refresh(WORD logical_port, char* buffer, WORD length, WORD* refresh_count, RTIME freeze_time);
// Escapes zeroing the device's unused clock variables; bytes written.
WORD clock_reset(WORD logical_port, SDVIDX statdev_index, char* buffer, WORD length);
// The device's character-definition escape when its digits changed (or forced).
WORD clock_system_parameter_refresh(SDVIDX statdev_index, char* buffer, WORD length, BOOL force);

// ---- Port queries ----

BOOL clocks_on_port(WORD logical_port);
WORD get_clock_count(WORD logical_port);
// Also selects timer handler bit 0 when not 0.
WORD get_clock_assignment_count(WORD logical_port);

// ---- Time arithmetic (fraction in frames at fps; the second time's hours mod 24;
// ---- the result is a time of day) ----

RTIME time_add(RTIME time1, RTIME time2, BYTE fps);
RTIME time_sub(RTIME time1, RTIME time2, BYTE fps);

// ---- Time-code state and settings ----

BOOL clock_reference_present();
// 30, or 25 for EBU; the first call prints the time-code type. 0 (FATAL) otherwise.
WORD clock_reference_fps();
// Time-sync character of the time report: '0', '1', '3'; with frame advance '4', '5',
// '7'.
char clock_time_synched();
// The date-sync setting (CLKDS).
int clock_date_synched();
BOOL clock_on_hold();
BOOL clock_freeze();
// Handler of "_SYSVAR_CLOCK_FRAMEADVANCE": nothing.
void clock_variable_hdlr(SYSVAR_TYPE type, const char* text);

// ---- Calls down into areas not built yet, and the store ----
// The defaults are the real store and neutral stand-ins for the serial console's
// reports; tests put recording fakes in the rows.
struct CLOCK_SERVICES {
  BOOL (*cfg_store)(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                    int line);
  BOOL (*cfg_delete)(WORD mtype, const char* message, WORD message_length);
  // The serial console's time and date reports. Default: nothing sent.
  void (*send_time_report)();
  void (*send_date_report)();
};
extern CLOCK_SERVICES clock_services;
extern const CLOCK_SERVICES clock_services_default;
