// The console line's file-transfer receiver: before the console program's first
// valid frame, a sender may announce a file with a header record and send it as
// checksummed records of 6-bit characters. The receiver writes the file under the
// name given and answers each step with short text lines.
//
// Wire format (ASCII): ';' starts (and restarts) a transfer. Header: 10 decimal
// digits size (at most 10,485,760), 8 binary digits attributes, 8 decimal digits
// date YYYYMMDD, 6 decimal digits time HHMMSS, 4 hexadecimal digits CRC-16/ARC of
// the file, 3 decimal digits name length (1 to 254), the name (0x20-0x7E), 2
// hexadecimal digits: the low byte of the sum of every header character before
// them. ':' begins the data phase; each data record is up to 64 characters '?' to
// '~' (values 0-63, four to three bytes, lowest first) ended by ':'. A decoded
// record is a 32-bit little-endian file offset, the data and a check byte (low byte
// of the sum of the bytes before it). Control characters and bytes of 0x80 and above
// are ignored, apart from CR while idle ("Ready for file transfer.\r\n").
//
// One producer (the serial callback thread, FTCharPost) and one consumer (the
// file-transfer task, FTProcess) share the 5,000-byte character ring.
#pragma once

#include "qmx_types.h"

constexpr DWORD FT_MAX_SIZE = 10485760;
constexpr int FT_REPLY_SIZE = 81;
constexpr int FT_RING_SIZE = 5000;

// Creates or truncates the received file for writing (mode 0200) and gives its
// descriptor, -1 on failure; tests and fuzzing replace it.
extern int (*ft_file_open)(const char* name);

// Resets the receiver and writes the banner "### <version>\r\nReady for file
// transfer.\r\n"; its length.
int FTInitialize(char* poutput, int poutput_length);
// Puts a received byte into the ring; dropped when the ring is full.
void FTCharPost(char ch);
// Runs the receiver over the ring and collects the replies (at most
// poutput_length - 1 characters, terminated); their length. A reply that does not
// fit is kept, whole, for the next run.
int FTProcess(char* poutput, int poutput_length);
// One byte: its reply (terminated, when it fits) and the reply's length, 0 for none.
int FTCharProcess(char ch, char* poutput, int poutput_length);

// Wakes the file-transfer task (nothing while it is not running).
void ft_wake();
// The file-transfer task of the console port: every byte posted, or every 100 ms,
// runs FTProcess and sends the replies as text on the port.
DWORD ft_rx_task(void* logical_port);
BOOL ft_task_start(WORD port);
void ft_task_stop();
