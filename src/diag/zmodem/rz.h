// The file receiver: receives files from the far end of the transfer line with
// ZMODEM, falling back to YMODEM batch when no ZMODEM sender answers, or a single file
// with XMODEM. The transfer task's command line calls RzMain with the typed words
// ("rz", "rb", "RZ name" ...); files land in the unit's file area through the file
// layer (bare names in the system folder). One run at a time, on the transfer task.
#pragma once

#include <cstddef>
#include <cstdio>

#include "diag/zmodem/zm.h"
#include "qmx_types.h"

// Outcome of a run.
constexpr int RZ_OK = 0;
constexpr int RZ_FAILED = 128;

// ---- Settings (every run starts from the defaults, rxClear) ----
extern int RzPort;           // accepted ('-P'); the line is always the console port
extern long RzBaudrate;      // 115200 ('-B'); 0 gives the usage text
extern int RzRxtimeout;      // tenths, 100 ('-t' 10-1000)
extern long RzZrwindow;      // 1400 ('-w'): enters the garbage limit only
extern int RzVerbose;        // 0, then 2 unless '-q' or '-v' ('-v' adds 1)
extern BOOL Rxascii;         // '-a': text files, CR dropped, end at ^Z
extern BOOL Rxbinary;        // '-b': binary overrides a text request
extern BOOL Crcflg;          // '-c': CRC-16 for XMODEM (batch runs always)
extern int Lzmanag;          // '-+' 3 (append), '-p' 7
extern BOOL MakeLCPathname;  // cleared by '-u'
extern BOOL Rxclob;          // '-y' (always on)
extern BOOL Nflag;           // '-D': every file to /dev/null
extern int zconv, zmanag, ztrans;  // requests of the current ZFILE
extern BOOL RzRestricted;    // SHELL names rsh or rksh
extern BOOL RzZmodem;        // a ZMODEM header was received in this run
extern int RzErrors;         // error count of the reports

// Longest file name taken (Pathname holds it and a NUL); a longer one is refused,
// never cut.
constexpr size_t RZ_PATHLEN = 256;
extern char Pathname[RZ_PATHLEN + 1];
// Block and subpacket buffer: 1,024 bytes and the one extra byte a subpacket may
// carry, plus a terminator so that a header block is always a string.
constexpr int RZ_SECBUF = 1025;
extern char secbuf[RZ_SECBUF + 1];
extern long Bytesleft;
extern long Modtime;
extern int Filemode;
extern int tryzhdrtype;

// The run's error stream: the controller's standard error, or "rzlog" with '-v'.
extern FILE* rz_err;

// Where received files are opened: the file layer by default. `path` gets the
// file's place in the file system (pathlen bytes). Null when the file cannot be
// opened; tests and the fuzz target record opens here instead.
extern FILE* (*rz_open_hook)(const char* name, const char* mode, char* path, size_t pathlen);
extern void (*rz_close_hook)(FILE* fp);
FILE* rz_open_file(const char* name, const char* mode, char* path, size_t pathlen);
void rz_close_file(FILE* fp);

// One receive run with the typed words; RZ_OK or RZ_FAILED.
int RzMain(int argc, char** argv);
// Restores the settings above (called by zmClear).
void rxClear();

// Steps of a run, exposed for tests.
// Takes a file header block (name, NUL, information): ZM_ERROR when the file cannot
// be opened or its name is too long, RZ_REFUSED when the name points outside the
// file area (the run must fail), else 0 with the file open.
constexpr int RZ_REFUSED = -4;
int procheader(char* name);
// Sends the cancel sequence: ten CAN, ten backspaces.
void canit();
