// Win32- and DOS-style calls over Linux: calendar time and the system clock, file and
// directory calls, the socket calls of the Windows socket interface and the DOS-era
// helpers (port I/O, interrupt masking, case-insensitive compares, number text).
//
// The system clock is read and set through one replaceable pair of operations
// (sysport_clock), so that tests never touch the host clock.
//
// File handles of CreateFile, FindFirstFile and ReadFile carry POSIX file descriptors
// (INVALID_HANDLE_VALUE, all ones, for none); SOCKET values are socket descriptors.
//
// Every call is reentrant except _chdir and changemode, which change process-wide
// state (the working directory, the terminal settings).
#pragma once

#include <sys/select.h>
#include <sys/time.h>

#include <cstdint>

#include "qmx_types.h"

// ---- Calendar time and the system clock ----

struct SYSTEMTIME {
  WORD wYear;          // full year
  WORD wMonth;         // 1-12
  WORD wDayOfWeek;     // 0-6, Sunday 0
  WORD wDay;           // 1-31
  WORD wHour;          // 0-23
  WORD wMinute;        // 0-59
  WORD wSecond;        // 0-60
  WORD wMilliseconds;  // 0-999
};

// 100-nanosecond units since 1970-01-01 00:00 UTC, low half first. Only compared.
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Clock seam: how the unit reads and sets the system clock (gettimeofday/settimeofday).
// Each returns 0 on success, -1 on failure.
struct SYSPORT_CLOCK_OPS {
  int (*get)(struct timeval* tv);
  int (*set)(const struct timeval* tv);
};
extern SYSPORT_CLOCK_OPS sysport_clock;
extern const SYSPORT_CLOCK_OPS sysport_clock_system;

// Local time of day and date from the system clock.
void GetLocalTime(SYSTEMTIME* st);
// The same in UTC.
void GetSystemTime(SYSTEMTIME* st);
// Re-reads the time-zone setting and sets the system clock to the given local time
// (out-of-range fields carry as mktime normalises them; daylight saving decided by
// the system). TRUE when the clock was set; FALSE when refused or not representable.
BOOL SetLocalTime(const SYSTEMTIME* st);
// Sets the system clock to the given UTC time (the counterpart of GetSystemTime).
// TRUE when the clock was set.
BOOL SetSystemTime(const SYSTEMTIME* st);
// Local-time record to FILETIME: seconds * 10,000,000 + wMilliseconds * 10,000. TRUE;
// FALSE (ft untouched) when the time lies before 1970 or cannot be represented.
BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* ft);
// FILETIME back to a UTC record. TRUE; FALSE (st untouched) when out of range.
BOOL FileTimeToSystemTime(const FILETIME* ft, SYSTEMTIME* st);
// Does nothing (ft untouched); FALSE.
BOOL DosDateTimeToFileTime(WORD fat_date, WORD fat_time, FILETIME* ft);
// The time stamp unit: read_timer_tick() * 2, wrapping at 2^32.
DWORD GetTickCount();
// The local date as "%04d-%02d-%02d" into a buffer of at least 11 bytes; returns it.
char* _strdate(char* buffer);
// The local time as "%02d:%02d:%02d" into a buffer of at least 9 bytes; returns it.
char* _strtime(char* buffer);

// ---- Files and directories ----

#ifndef INVALID_HANDLE_VALUE
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#endif

// A file handle is (descriptor + 1) * 32768: a kind of its own that never equals a
// handle-table number (1..32767), so CloseHandle can tell a file from a thread or an
// object and close just the descriptor (sysport_file_close). Masked to the table's
// size it names record 0, which is never handed out, so a table lookup made on a file
// handle by mistake finds a free record and changes nothing.
constexpr uintptr_t SYSPORT_FILE_HANDLE_UNIT = 32768u;

// A file handle for a descriptor (INVALID_HANDLE_VALUE for a negative one).
HANDLE sysport_file_handle(int fd);
// The descriptor a file handle carries; -1 for anything that is not a file handle.
int sysport_file_descriptor(HANDLE file);
// TRUE when `handle` is a file handle of CreateFile or FindFirstFile.
BOOL sysport_is_file_handle(HANDLE handle);
// Closes the descriptor of a file handle; TRUE when closed, FALSE for anything else.
BOOL sysport_file_close(HANDLE file);

// Opens `name` (as given, no translation) read-only, creating it with mode 0700 when
// absent. Every other argument is ignored. The file handle, or INVALID_HANDLE_VALUE.
HANDLE CreateFile(const char* name, DWORD access, DWORD share_mode, void* security, DWORD disposition,
                  DWORD flags, HANDLE template_file);
// One read of up to `count` bytes. TRUE with the bytes read in *read (0 at the end of
// the file); FALSE with *read 0 on error. `read` may be null; `overlapped` is ignored.
BOOL ReadFile(HANDLE file, void* buffer, DWORD count, DWORD* read, void* overlapped);
// Changes nothing; TRUE.
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access, const FILETIME* write);
// Changes nothing; TRUE.
BOOL SetFileAttributes(const char* name, DWORD attributes);
// Removes the file after translating its name to the unit's folders
// (_fileuser_path_translate). TRUE when removed.
BOOL DeleteFile(const char* name);
// Removes the file by the name as given. On failure prints "\nDeleteSystemFile: error:%s "
// (the error text) with dbg_printf_raw and gives FALSE.
BOOL DeleteSystemFile(const char* name);
// TRUE when `path` (as given) names a directory.
BOOL directory_exists(const char* path);
// Translates the name and makes it the working directory. 0; -1 after a SOFTWARE report
// "chdir error (1)" (not a directory) or "chdir error (2)" (the change failed), each
// followed by the name as passed and the error text on dbg_printf. Not reentrant.
int _chdir(const char* name);
// Creates the directory (mode 0775) named by the translated name, or by the name as
// given when `translate` is FALSE; at most 1024 bytes either way. 0 when it exists or
// was made; -1 after a SOFTWARE report "mkdir error" and "\n%s (%s) " (name, error).
int _mkdir(const char* name, BOOL translate);
// The working directory into buffer (length bytes); buffer, or null when it does not fit.
char* _getcwd(char* buffer, int length);
// Sizes of the file system holding `root`, in 4096-byte sectors: TRUE, or FALSE with
// the outputs untouched. Null outputs are skipped. Counts saturate at 0xFFFFFFFF.
BOOL GetDiskFreeSpace(const char* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                      DWORD* free_clusters, DWORD* total_clusters);
// Does nothing (outputs untouched); FALSE.
BOOL GetDiskFreeSpaceA(const char* root, DWORD* sectors_per_cluster, DWORD* bytes_per_sector,
                       DWORD* free_clusters, DWORD* total_clusters);
// The conversion GetDiskFreeSpace applies to a file system of `block_size`-byte blocks:
// bytes per sector 4096, sectors per cluster block_size / 4096 (at least 1; blocks
// smaller than 4096 bytes are counted in whole 4096-byte clusters), cluster counts
// saturated at 0xFFFFFFFF. Null outputs are skipped.
void sysport_disk_geometry(uint64_t block_size, uint64_t free_blocks, uint64_t total_blocks,
                           DWORD* sectors_per_cluster, DWORD* bytes_per_sector, DWORD* free_clusters,
                           DWORD* total_clusters);
// Searches `directory` and its subdirectories in directory order, depth first (links
// not followed), for an entry that is not a directory named `name`. 1 with the
// absolute path "<directory found>/<name>" in out (length bytes; a path that does not
// fit is passed over); 0 when none; -1 when `directory` cannot be opened (printed
// "WARNING: Cannot open directory %s %s-%d"; an unreadable subdirectory is printed
// the same way and passed over). The working directory is not changed.
int find_file(const char* directory, const char* name, char* out, int length);
// find_file from "." into a 100-byte path; the found file opened read-write, or
// INVALID_HANDLE_VALUE. `data` is not filled.
HANDLE FindFirstFile(const char* name, void* data);
// Closes a FindFirstFile handle. TRUE when a descriptor was closed.
BOOL FindClose(HANDLE find);
// 1: standard input to non-canonical mode without echo, keeping the settings from
// before (a repeated 1 keeps the first ones); otherwise restores the kept settings
// (nothing when none are kept).
void changemode(int dir);

// ---- Sockets (POSIX socket descriptors) ----

typedef int SOCKET;
#ifndef FIONBIO
#define FIONBIO 0x5421
#endif

// Puts the socket in non-blocking mode whatever *argument holds: every transport runs
// its sockets that way. A command other than FIONBIO is a FATAL report (then the
// socket is still made non-blocking). 0, or -1 when the flags cannot be read or set.
int ioctlsocket(SOCKET s, long command, DWORD* argument);
// Closes the socket; the result of close.
int closesocket(SOCKET s);
// POSIX select.
int _select(int nfds, fd_set* readfds, fd_set* writefds, fd_set* exceptfds, struct timeval* timeout);
// The calling thread's errno.
int WSAGetLastError_ex();
// Does nothing.
void WSASetLastError(int error);

// ---- DOS-era helpers ----

// Interrupt masking: nothing to mask on this platform.
void _disable();
void _enable();
// Port output (the board watchdog's port 0x30A among them): does nothing.
void outp(WORD port, int value);
// Port input: 0.
int inp(WORD port);
// A key waits at the local console: localkbd_kbhit (non-zero when one waits).
int kbhit();
// The next key of the local console: localkbd_getch (0 when none waits).
int getch();
// The text's value as a signed 64-bit number (atoll).
long long _atoi64(const char* text);
// The larger / the smaller of two signed 32-bit numbers.
inline int max(int a, int b) { return a > b ? a : b; }
inline int min(int a, int b) { return a < b ? a : b; }
// Compares `count` bytes ignoring letter case (NUL is an ordinary byte). 0 when all
// match (also for count 0); otherwise the first differing pair as stored, byte of a
// minus byte of b, each taken as a signed char (so "abc"/"ABD" gives 'c' - 'D' = 31).
int memicmp(const void* a, const void* b, unsigned int count);
// Digits of value in radix 2..36 (0-9 then a-z) into buffer, NUL-terminated; returns
// buffer. A negative value gives '-' and its magnitude in radix 10 and its 32-bit
// pattern in other radices. Needs 33 bytes at most (radix 2). Another radix gives "".
char* itoa(int value, char* buffer, int radix);
// Upper-cases text in place; returns it.
char* strupr(char* text);
// Lower-cases text in place; returns it.
char* _strlwr(char* text);
