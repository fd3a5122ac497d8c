// Time-code reader: the reader board on the serial I/O module reads SMPTE, SMPTE
// drop-frame or EBU time code with its user bits. A control task detects the board,
// sends it commands and turns its data into the control block; the interrupt handler
// parses the board's byte stream. Other modules read the control block (tcrGetCB),
// choose the date format, the frame offset and clock synchronisation, and register
// event handles for reports and for given frames of each second.
//
// Everything the module does to the hardware (ports 0x307 and 0x30B, the serial
// library's interrupt port 22, the module identity, the interrupt-A statistics, the
// clock LED and the task's waits) goes through one table of operations, tcr_port_io.
// Its defaults use the platform shims (ports read 0) and do nothing else, so a
// started task finds no reader on this platform. Nothing starts the task.
#pragma once

#include "qmx_types.h"

struct SYSTEMTIME;

enum TCR_STATUS : int {
  TCR_HARDWARE_UNDETERMINED = 0,
  TCR_NO_HARDWARE = 1,
  TCR_NO_READER = 2,
  TCR_READER_OKAY = 3,
};

enum TCR_TC_STATUS : int {
  TCR_TC_NOT_PRESENT = 0,
  TCR_TC_NOT_CHANGING = 1,
  TCR_TC_NOT_STABLE = 2,
  TCR_TC_PRESENT = 3,
};

enum TCR_TC_TYPE : int {
  TCR_TC_TYPE_NONE = 0,
  TCR_TC_TYPE_UNKNOWN = 1,
  TCR_TC_TYPE_SMPTE = 2,
  TCR_TC_TYPE_SMPTEDF = 3,
  TCR_TC_TYPE_EBU = 4,
  TCR_TC_TYPE_ERROR = 5,
};

enum TCR_DATE_FORMAT : int {
  TCR_DATE_NONE = 0,
  TCR_DATE_LEITCH = 1,
  TCR_DATE_SMPTE = 2,
};

enum TCR_REPORT_EVENT : int {
  TCR_RPT_STATUS = 0,
  TCR_RPT_TCSTATUS = 1,
  TCR_RPT_TCTYPE = 2,
  TCR_RPT_TIME = 3,
  TCR_RPT_USERBIT = 4,
  TCR_RPT_BITSTREAMERROR = 5,
  TCR_RPT_TIMEDISCONTINUITY = 6,
  TCR_RPT_COUNT = 7,
};

// Index of the fields of TCTIME::time.
enum TCR_FIELD : int {
  TCF_FRAMES = 0,
  TCF_SECONDS = 1,
  TCF_MINUTES = 2,
  TCF_HOURS = 3,
  TCF_DAY = 4,
  TCF_MONTH = 5,
  TCF_YEAR = 6,  // two digits
  TCF_CENTURY = 7,
  TCF_COUNT = 8,
};

struct TCTIME {
  TCR_TC_TYPE type;
  BYTE time[TCF_COUNT];
};

constexpr int TCR_ID_TEXT_SIZE = 32;

struct TCR_CB {
  TCR_STATUS status;
  char* hardware_id;  // "mod:%u, ver:%u", at most 31 characters
  char* reader_id;    // left empty
  TCR_TC_STATUS tcStatus;
  TCR_TC_TYPE type;
  TCTIME tctime;   // the last time code
  TCTIME ofsTime;  // tctime plus the frame offset (time bytes only)
  BYTE user_bits[5];
  BOOLEAN tcrNeeded;
  BOOLEAN clockSync;
  TCR_DATE_FORMAT dateFormat;
  int frameOffset;  // 0 or 1 in this system
  BYTE counter[16];  // zeroed; not used
};

// Flags the interrupt raises for the task.
enum TCR_FLAG : int {
  TCR_FLAG_CMD_AVAILABLE,
  TCR_FLAG_NEW_TIME,
  TCR_FLAG_USERBIT_CHANGE,
  TCR_FLAG_RESET,
  TCR_FLAG_TYPE_CHANGE,
  TCR_FLAG_BITSTREAM_ERROR,
  TCR_FLAG_STATUS_CHANGE,
  TCR_FLAG_TIMEINC_ERROR,
  TCR_FLAG_IDENT_READ,
  TCR_FLAG_STATUS_READ,
  TCR_FLAG_REFRESH_ERROR,
  TCR_FLAG_STATUS_SEQ_ERROR,
  TCR_FLAG_IDENT_SEQ_ERROR,
  TCR_FLAG_COUNT,
};

constexpr int TCR_FRAME_USERS = 16;
constexpr int TCR_FRAMES_MAX = 30;
constexpr int TCR_IDENT_SIZE = 17;

constexpr WORD TCR_STATUS_PORT = 0x307;
constexpr WORD TCR_DATA_PORT = 0x30B;
constexpr WORD TCR_SR_PORT = 22;  // serial-library port of the reader's interrupt
constexpr BYTE TCR_STATUS_READY = 0x10;

// Interrupt handler as the serial library calls it: (port, cause, user data).
typedef void (*TCR_INTERRUPT_HANDLER)(WORD port, BYTE cause, DWORD user);
// Clock-LED callback (user number).
typedef void (*TCR_CLKLED_CALLBACK)(WORD user);

// The module's port-I/O layer. Every row is required (no null rows).
struct TCR_PORT_IO {
  int (*inp)(WORD port);
  void (*outp)(WORD port, int value);
  // Serial library: install the handler on a port (port, mask, handler, user data)
  // and enable its interrupts (port, bits, value).
  void (*sr_sti)(WORD port, WORD mask, TCR_INTERRUPT_HANDLER handler, DWORD user);
  void (*sr_sei)(WORD port, WORD bits, WORD value);
  WORD (*sr_module_id)();
  WORD (*sr_module_rv)();
  // Interrupt A of the module: count since the last reset, and its time (twice the
  // millisecond tick) against the present tick2().
  DWORD (*inta_count)();
  void (*inta_count_reset)();
  DWORD (*inta_time)();
  DWORD (*tick2)();
  // A plain wait of the task (the 50 ms detection waits).
  void (*delay)(DWORD ms);
  // Waits up to ms for the task's event; TRUE when woken, FALSE on time-out.
  BOOL (*wait_event)(DWORD ms);
  // Wakes the task (from the interrupt).
  void (*wake)();
  // Signals a report or frame handle (set, then reset).
  void (*signal)(HANDLE handle);
  // TRUE once the executive asks the task to stop.
  BOOL (*task_abort)();
  // Clock LED and the port-LED module's start.
  void (*comled_wait)();
  void (*clkled_register)(WORD user, WORD colour_good, WORD colour_bad);
  void (*clkled_callback_register)(TCR_CLKLED_CALLBACK callback);
  void (*clkled_update)(WORD user, BOOL good);
  void (*clkled_unregister)(WORD user);
};

extern TCR_PORT_IO tcr_port_io;
extern const TCR_PORT_IO tcr_port_io_default;

// Reader state shared by the interrupt and the task.
struct TCR_READER {
  int tcType;
  BYTE readerStatus;
  BYTE tcErrorFlags;
  BYTE current_time[4];  // frames, seconds, minutes, hours
  BYTE current_user[5];
  BYTE time_limit[4];  // frames per second, 60, 60, 24
  BYTE add_time[5];
  BYTE tc_accurate;
  BYTE dropframe;
  BYTE newday;
  BYTE ident[TCR_IDENT_SIZE];
  BOOL flag[TCR_FLAG_COUNT];
  DWORD tcr_cmds;  // bit n: command n pending
  int timeLimit[TCF_COUNT];
  int tcOffset[TCF_COUNT];
  DWORD missed_interrupts;  // clock updates skipped for interrupt timing
};

// ---- Operations ----

// Sets up the control block and reader state, creates the event and starts the
// control task (nothing in this system calls it).
void tcrInit();
// Copies the control block under its lock.
void tcrGetCB(TCR_CB* cb);
TCR_CB* tcrGetCBptr();
BOOLEAN tcrClockSync(BOOLEAN enable);
BOOLEAN tcrAccurateTimeNeeded(BOOLEAN needed);
TCR_DATE_FORMAT tcrSetDateFormat(TCR_DATE_FORMAT format);
int tcrSetClockOffset(int frames);
HANDLE tcrSetReportHandle(TCR_REPORT_EVENT event, HANDLE handle);
// Registers the next frame-report user with a handle for one frame of each second.
// At most TCR_FRAME_USERS users: a further call is refused (FATAL report), 0.
HANDLE tcrSetFrameReportHandle(int frame, HANDLE handle);
void TimecodeToSystemtime(const TCTIME* tc, SYSTEMTIME* st);

// The control task (argument unused).
void* tcrCtrlTask(void* arg);
// The interrupt handler.
void tcrInterrupt(WORD port, BYTE cause, DWORD user);
// One pass of the task's flag handling (what a wake-up does).
void tcr_handle_flags();
// Marks a command (0-31) pending.
void tcr_queue_command(int cmd);
// Sends the next pending command, if any.
void sendNextCmd();
void calculateTimeLimit();
void calculateTcOffset();
// Milliseconds of a frame for a type; 0 outside the table.
int frame2ms(int type, int frame);
// Days of a month (1-12) of a full year; 0 for a month outside 1-12.
int MonthLen(int year, int month);
// Decodes the Leitch date of four user bytes into time[TCF_DAY..TCF_CENTURY];
// FALSE (the four bytes 0) unless month is 1-12 and the day lies within the month.
BOOL tcr_leitch_date(const BYTE user[4], BYTE time[TCF_COUNT]);
void updateClockLED();
void tcrClkLEDEvent(WORD user);

// Reader state (read-only outside the module).
const TCR_READER* tcr_reader();
// Back to the zeroed state of start-up: control block, reader state, handles and
// frame-report users; the layer back to its defaults. No task may be running.
void tcr_reset();
