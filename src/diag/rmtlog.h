// Remote log: diagnostic records streamed to one engineer's TCP client on port 10022.
//
// Producers (the debug output in the two debug modes, the tally traces) append records
// to a ring of 1,024 records, only while a client is online; one task formats them as
// text lines and sends them. A new client first gets a start line and the listings of
// router output and input names, status-device names, the thread list and the
// networked GPI boxes. The mode is rmtlog_enable (platform/dbgout.h): 1 and 2 dump
// records in hexadecimal (2 adds the bytes as characters), 3 and 4 print debug text.
//
// Producers never wait for the task: a full ring drops the record and the task sends
// an overrun line. Appends from several threads reserve their slot under a short lock
// of their own, which the task's ring reset after a failed send takes too.
#pragma once

#include "comm/tcpip/comtcpip.h"
#include "platform/timebase.h"
#include "qmx_types.h"

constexpr int RMT_LOG_RECORDS = 1024;
constexpr int RMT_LOG_DATA_SIZE = 1024;
constexpr WORD RMTLOG_TCP_PORT = 10022;
constexpr WORD RMTLOG_NO_HANDLE = 0xFFFF;
constexpr int RMTLOG_ROQ_SLOTS = 16;

struct tag_rmt_log {
  DWORD threadID;
  dostime_t dostime;
  LONG time;
  WORD event;
  WORD line;
  BYTE length;
  BYTE size;
  BYTE buffer[RMT_LOG_DATA_SIZE];
};

// Time of day in each record (start-up option "rmtlog_realtime"; FALSE).
extern BOOL rmtlog_include_realtime;
extern BOOL rmtlog_overrun;
extern BOOL rmtlog_client_online;
extern TASKHDL rmtlog_task_no;

// Start-up: clears the flags, handles and ring; creates the event and the lock.
void rmtlog_init();
// Starts the task when the log is enabled and none runs.
void rmtlog_setup();
// Appends a record of `count` values of `size` bytes (1, 2 or 4), the values passed
// as DWORD arguments.
void rmtlog_event(WORD event, WORD line, WORD size, unsigned count, ...);
// Appends a record of count x size bytes copied from ptr (at most 1,024 kept).
void rmtlog_data(WORD event, WORD line, WORD size, WORD count, const void* ptr);
// The listener's accept callback: hands a new connection to the task.
void rmtlog_conect_callback(WORD handle, WORD event_code);
// Sends all of text; 0 or the transport's code. RMTLOG_NO_HANDLE sends nothing: 0.
COMERR rmtlog_send_message(WORD handle, const char* text, WORD length, DWORD timeout);
// One line (up to 1,007 characters) to the client being listed to; FALSE when no
// listing is in progress or the send failed.
int rmtlog_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Pieces exposed for tests ----
// The text of one record in the current mode; its length (at most size - 1).
int rmtlog_format(const tag_rmt_log& record, char* out, int size);
// Records waiting to be sent.
int rmtlog_pending();
// Wakes the task at once.
void rmtlog_wake();
// Waits up to ms for the task to end (after rmtlog_enable was set to 0); TRUE ended.
BOOL rmtlog_wait_ended(DWORD ms);
