// ZMODEM framing shared by the file receiver and sender: hex and binary headers, data
// subpackets, ZDLE escaping, CRC-16 and CRC-32, after the published ZMODEM protocol.
// Bytes go through readline/sendline of the transfer line (zmline.h).
//
// Reading operations return a byte 0-255, ZM_ERROR, ZM_TIMEOUT, ZM_RCDO, a subpacket
// end (GOTCRCE..GOTCRCW, CRC still to check by the caller), GOTCAN (five CAN) or, from
// header reading, the frame type ZCAN. Nothing here retries or cancels.
//
// All state is module-wide: one transfer runs at a time, on the transfer task.
#pragma once

#include <cstdio>

#include "diag/zmodem/zmline.h"
#include "qmx_types.h"

// ---- Protocol bytes ----
constexpr int ZPAD = '*';
constexpr int ZDLE = 0x18;
constexpr int ZDLEE = ZDLE ^ 0x40;
constexpr int ZBIN = 'A';
constexpr int ZHEX = 'B';
constexpr int ZBIN32 = 'C';
constexpr int XON = 0x11;
constexpr int XOFF = 0x13;
constexpr int CAN = 0x18;

// Frame types.
enum : int {
  ZRQINIT = 0, ZRINIT, ZSINIT, ZACK, ZFILE, ZSKIP, ZNAK, ZABORT, ZFIN, ZRPOS,
  ZDATA, ZEOF, ZFERR, ZCRC, ZCHALLENGE, ZCOMPL, ZCAN, ZFREECNT, ZCOMMAND, ZSTDERR
};

// Subpacket ends (after ZDLE) and the escaped DEL forms.
constexpr int ZCRCE = 'h';
constexpr int ZCRCG = 'i';
constexpr int ZCRCQ = 'j';
constexpr int ZCRCW = 'k';
constexpr int ZRUB0 = 'l';
constexpr int ZRUB1 = 'm';

// Results besides bytes.
constexpr int ZM_ERROR = -1;
constexpr int GOTOR = 0x100;
constexpr int GOTCRCE = ZCRCE | GOTOR;
constexpr int GOTCRCG = ZCRCG | GOTOR;
constexpr int GOTCRCQ = ZCRCQ | GOTOR;
constexpr int GOTCRCW = ZCRCW | GOTOR;
constexpr int GOTCAN = GOTOR | CAN;

// Header byte positions: a position least significant byte first; the same bytes as
// flags are ZF3..ZF0, so ZF0 is the fourth byte.
constexpr int ZP0 = 0, ZP1 = 1, ZP2 = 2, ZP3 = 3;
constexpr int ZF3 = 0, ZF2 = 1, ZF1 = 2, ZF0 = 3;

// ZRINIT ZF0 capability bits.
constexpr int CANFDX = 0x01;
constexpr int CANOVIO = 0x02;
constexpr int CANBRK = 0x04;
constexpr int CANFC32 = 0x20;
constexpr int ESCCTL = 0x40;
// ZSINIT ZF0: the sender wants control characters escaped.
constexpr int TESCCTL = 0x40;
// ZFILE ZF0 conversion and ZF1 management requests.
constexpr int ZCBIN = 1;
constexpr int ZCNL = 2;
constexpr int ZMAPND = 3;
// ZCOMMAND ZF0: acknowledge at once, do not run.
constexpr int ZCACK1 = 1;

// Result names, indexed by result + 3: "Carrier Lost", "TIMEOUT", "ERROR", the 20
// frame types, "xxxxx".
constexpr int FTOFFSET = 3;
constexpr int FRTYPES = 20;
extern const char* const frametypes[FRTYPES + FTOFFSET + 1];
// Frame end names, indexed by end - ZCRCE.
extern const char* const Zendnames[4];
// The name of a result, "xxxxx" beyond the table.
const char* zm_frame_name(int result);

// ---- The running side's settings ----
//
// Each side (receiver, sender) owns its verbosity, receive time-out (tenths), window,
// baud rate, error count, "ZMODEM established" flag and error stream; the frame layer
// reads them through zm_side, which a run points at its own before it starts.
struct ZM_SIDE {
  int* verbose;
  int* rxtimeout;
  long* window;
  long* baudrate;
  int* errors;
  BOOL* zmodem;
  FILE** log;  // error reports and traces (null: nothing written)
};
extern const ZM_SIDE* zm_side;

// ---- Variables shared by both sides ----
extern BOOL Zctlesc;   // escape every control character
extern BOOL Txfcs32;   // binary headers (and their subpackets) with CRC-32
extern BOOL Crc32t;    // CRC kind of the subpackets being sent
extern BOOL Crc32;     // the last header read was CRC-32
extern int Znulls;     // NULs before a ZDATA header
extern int lastsent;   // last byte put on the line by the escaping sender
constexpr size_t ZATTNLEN = 32;
extern char Attn[ZATTNLEN + 1];
extern int Rxcount;    // bytes of the last data subpacket read

// The last header read.
extern char Rxhdr[4];
extern char Txhdr[4];
extern int Rxtype;
extern int Rxframeind;
extern long Rxpos;

// ---- Sending ----
void zshhdr(int type, char* hdr);
void zsbhdr(int type, char* hdr);
void zsdata(char* buf, int length, int frameend);
void zsendline(int c);
void zputhex(int c);

// ---- Reading ----
// The next header: its type or a negative result. eflag 1 shows printable garbage,
// 2 all of it (verbose sides only).
int zgethdr(char* hdr, int eflag);
int zrbhdr(char* hdr);
int zrbhdr32(char* hdr);
int zrhhdr(char* hdr);
// A data subpacket of at most length + 1 bytes into buf (which holds length + 1):
// its end result after a good CRC, else ZM_ERROR, ZM_TIMEOUT, ZCAN or the result met.
int zrdata(char* buf, int length);
int zdlread();
int noxrd7();
int zgethex();

// ---- Header positions ----
void stohdr(long pos);
long rclhdr(char* hdr);

// ---- CRC-32 (IEEE 802.3, reflected 0xEDB88320) ----
extern const DWORD cr3tab[256];
inline DWORD UPDC32(int b, DWORD c) { return cr3tab[(c ^ static_cast<DWORD>(b)) & 0xFF] ^ (c >> 8); }
// What a CRC-32 run over data and its four (complemented) CRC bytes leaves.
constexpr DWORD ZM_CRC32_RESIDUE = 0xDEBB20E3;

// ---- Reports ----
// "Retry %d: " with the side's error count, the text and a new line, when verbose.
void zperr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A trace at verbosity 3 and more.
void vfile(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
