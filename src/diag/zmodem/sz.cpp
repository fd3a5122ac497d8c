// File sender: ZMODEM, YMODEM batch and XMODEM.
#include "diag/zmodem/sz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "diag/zmodem/zm.h"
#include "diag/zmodem/zmline.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "qmx_types.h"

namespace {

// ---- Settings (szClear) ----
int SzPort = 2;
long SzBaudrate = 115200;
int SzRxtimeout = 600;
long SzZrwindow = 1400;
int SzVerbose = 3;
BOOL Wantfcs32 = TRUE;
int sz_blklen = 128;
int blkopt = 0;
int Tframlen = 0;
unsigned Txwindow = 0;
int Txwspac = 0;
int Rxbuflen = 16384;
int Lzconv = 0;
int SzLzmanag = 0;
bool Lskipnocor = false;
bool Fullname = false;
bool Dottoslash = false;
bool Unlinkafter = false;
bool Modem2 = false;
bool Command = false;
bool Cmdack1 = false;
const char* Cmdstr = nullptr;
int Cmdtries = 11;
int Test = 0;
bool Restricted = false;

// ---- Per run ----
int SzErrors = 0;
BOOL SzZmodem = FALSE;
FILE* sz_err = nullptr;  // the run's error stream: its "szlog" stream, else stderr
FILE* sz_run_log = nullptr;
const char* SzProgname = "sz";
int Rxflags = 0;
int Filesleft = 0;
long Totalleft = 0;
int Filcnt = 0;
int errcnt = 0;
int Exitcode = 0;
bool SzCrcflg = false;
bool Optiong = false;
bool Ascii = false;
bool SzEofseen = false;
int Lfseen = 0;
bool in_regular = false;
FILE* in = nullptr;
bool in_layer = false;  // `in` came from the file layer (closed through it)
long Txpos = 0, Lrxpos = 0, Lastsync = 0, bytcnt = 0;
int Beenhereb4 = 0;
int Totsecs = 0;
char txbuf[1024];

const ZM_SIDE kSzSide = {.verbose = &SzVerbose,
                         .rxtimeout = &SzRxtimeout,
                         .window = &SzZrwindow,
                         .baudrate = &SzBaudrate,
                         .errors = &SzErrors,
                         .zmodem = &SzZmodem,
                         .log = &sz_err};

constexpr int SZ_NAK = 0x15;
constexpr int SZ_ACK = 0x06;
constexpr int SZ_SOH = 0x01;
constexpr int SZ_STX = 0x02;
constexpr int SZ_EOT = 0x04;
constexpr int SZ_CPMEOF = 0x1A;
constexpr int SZ_WANTCRC = 'C';
constexpr int WANTG = 'G';
constexpr int SZ_RETRYMAX = 10;
constexpr int OK = 0;
constexpr int ERROR = ZM_ERROR;

const char* const kBabble[] = {
    "Send file(s) with ZMODEM/YMODEM/XMODEM Protocol",
    "   (Y) = Option applies to YMODEM only",
    "   (Z) = Option applies to ZMODEM only",
    "Usage: sz [-2+abdefkLlNnquvwYy] [-] file ...",
    "   sz [-2Ceqv] -c COMMAND",
    "   sb [-2adfkquv] [-] file ...",
    "   sx [-2akquv] [-] file",
    "   + Append to existing destination file (Z)",
    "   a (ASCII) change NL to CR/LF",
    "   b Binary file transfer override",
    "   B baudrate",
    "   c send COMMAND (Z)",
    "   d Change '.' to '/' in pathnames (Y/Z)",
    "   e Escape all control characters (Z)",
    "   f send Full pathname (Y/Z)",
    "   i send COMMAND, ack Immediately (Z)",
    "   k Send 1024 byte packets (Y)",
    "   L N Limit subpacket length to N bytes (Z)",
    "   l N Limit frame length to N bytes (l>=L) (Z)",
    "   n send file if source newer (Z)",
    "   N send file if source newer or longer (Z)",
    "   o Use 16 bit CRC instead of 32 bit CRC (Z)",
    "   p Protect existing destination file (Z)",
    "   P Port",
    "   r Resume/Recover interrupted file transfer (Z)",
    "   q Quiet (no progress reports)",
    "   u Unlink file after transmission",
    "   v Verbose - provide debugging information",
    "   w N Window is N bytes (Z)",
    "   Y Yes, overwrite existing file, skip if not present at rx (Z)",
    "   y Yes, overwrite existing file (Z)",
    "- as pathname sends standard input as sPID.sz or environment ONAME",
};

void sz_usage() {
  for (const char* line : kBabble) fprintf(stderr, "%s\n", line);
}

void err_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void err_printf(const char* fmt, ...) {
  if (!sz_err) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(sz_err, fmt, ap);
  va_end(ap);
}

// Text of the test modes goes on the line.
void line_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void line_printf(const char* fmt, ...) {
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  const int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  for (int i = 0; i < n && i < static_cast<int>(sizeof text) - 1; ++i) sendline(static_cast<unsigned char>(text[i]));
  flushmo();
}

// ---- Signals: caught for the run only ----

volatile std::sig_atomic_t sz_sigint_ignored = 0;
bool streaming = false;  // zsendfdata runs: an interrupt stops the stream only
int sz_caught = 0;  // the signal that ended the run

void sz_signal_handler(int signo) {
  if (signo == SIGINT && sz_sigint_ignored) return;
  zm_signal_caught = signo;
}

// The line returns at once while a caught signal waits: readline asks here.
void sz_signal_note(int) {}

bool is_number(const char* word) {
  char* end = nullptr;
  (void)strtol(word, &end, 10);
  return end != word && *end == '\0';
}

// A caught signal ends the run (SIGINT only while it is not ignored).
bool stopped() {
  const int s = zm_signal_caught;
  if (s == 0) return false;
  if (s == SIGINT && sz_sigint_ignored) {
    zm_signal_caught = 0;
    return false;
  }
  if (!sz_caught) sz_caught = s;
  return true;
}

void canit_at(int where) {
  purgeline();
  for (int i = 0; i < 10; ++i) sendline(CAN);
  for (int i = 0; i < 10; ++i) sendline(8);
  flushmo();
  std_printf("canit at line %d\n", where);
}
#define canit() canit_at(__LINE__)

// ---- Files ----

void close_in() {
  if (!in) return;
  if (in_layer)
    _file_close(0, in, __FILE__, __LINE__);
  else if (in != stdin)
    fclose(in);
  in = nullptr;
  in_layer = false;
}


// ---- ZMODEM ----

int sendzsinit() {
  if (!Zctlesc || (Rxflags & TESCCTL)) return OK;
  for (int tries = 0; tries < 20; ++tries) {
    if (stopped()) return ERROR;
    stohdr(0);
    Txhdr[ZF0] = static_cast<char>(TESCCTL);
    zshhdr(ZSINIT, Txhdr);
    char attn[1] = {'\0'};
    zsdata(attn, 1, ZCRCW);
    switch (zgethdr(Rxhdr, 1)) {
      case ZCAN: return ERROR;
      case ZACK: return OK;
      default:
        if (++SzErrors > 19) return ERROR;
        continue;
    }
  }
  return ERROR;
}

int getzrxinit() {
  for (int n = 10; --n >= 0;) {
    if (stopped()) return ERROR;
    switch (zgethdr(Rxhdr, 1)) {
      case ZCHALLENGE:
        stohdr(Rxpos);
        zshhdr(ZACK, Txhdr);
        continue;
      case ZCOMMAND:
        stohdr(0);
        zshhdr(ZRQINIT, Txhdr);
        continue;
      case ZRINIT: {
        Rxflags = 0xFF & Rxhdr[ZF0];
        Txfcs32 = (Wantfcs32 && (Rxflags & CANFC32)) ? TRUE : FALSE;
        Zctlesc = (Zctlesc || (Rxflags & TESCCTL)) ? TRUE : FALSE;
        Rxbuflen = (0xFF & Rxhdr[ZP0]) + ((0xFF & Rxhdr[ZP1]) << 8);
        if (!(Rxflags & CANFDX)) Txwindow = 0;
        vfile("Rxbuflen=%d Tframlen=%d", Rxbuflen, Tframlen);
        sz_sigint_ignored = 1;
        if (Rxbuflen < 32 || Rxbuflen > 1024) {
          Rxbuflen = 1024;
          vfile("Rxbuflen=%d", Rxbuflen);
        }
        if (Tframlen >= 32 && Tframlen < Rxbuflen) Rxbuflen = Tframlen;
        vfile("Rxbuflen=%d", Rxbuflen);
        if (!Command && !in_regular) return ERROR;
        if (sz_blklen < 1024) {
          if (SzBaudrate > 300) sz_blklen = 256;
          if (SzBaudrate > 1200) sz_blklen = 512;
          if (SzBaudrate > 2400) sz_blklen = 1024;
        }
        if (Rxbuflen && sz_blklen > Rxbuflen) sz_blklen = Rxbuflen;
        if (blkopt && sz_blklen > blkopt) sz_blklen = blkopt;
        vfile("Rxbuflen=%d blklen=%d", Rxbuflen, sz_blklen);
        vfile("Txwindow = %u Txwspac = %d", Txwindow, Txwspac);
        return sendzsinit();
      }
      case ZCAN:
      case ZM_TIMEOUT:
      case ZM_RCDO:
        return ERROR;
      case ZRQINIT:
        if (Rxhdr[ZF0] == ZCOMMAND) continue;
        [[fallthrough]];
      default:
        zshhdr(ZNAK, Txhdr);
        continue;
    }
  }
  return ERROR;
}

// The receiver's answer during or after the data.
int getinsync(bool flag) {
  for (;;) {
    if (stopped()) return ERROR;
    const int c = zgethdr(Rxhdr, 0);
    if (c == ZM_TIMEOUT && streaming && zm_signal_caught == SIGINT) {
      // An interrupt while the stream runs: the wait for the receiver goes on.
      zm_signal_caught = 0;
      continue;
    }
    switch (c) {
      case ZCAN:
      case ZABORT:
      case ZFIN:
      case ZM_TIMEOUT:
      case ZM_RCDO:
        return ERROR;
      case ZRPOS:
        clearerr(in);
        if (fseek(in, Rxpos, SEEK_SET) != 0) return ERROR;
        SzEofseen = false;
        bytcnt = Lrxpos = Txpos = Rxpos;
        if (Lastsync == Rxpos) {
          if (++Beenhereb4 > 4 && sz_blklen > 32) sz_blklen /= 2;
        }
        Lastsync = Rxpos;
        return c;
      case ZACK:
        Lrxpos = Rxpos;
        if (flag || Txpos == Rxpos) return ZACK;
        continue;
      case ZRINIT:
      case ZSKIP:
        close_in();
        return c;
      default:
        zsbhdr(ZNAK, Txhdr);
        continue;
    }
  }
}

// Fills txbuf with up to sz_blklen bytes of the file (text converted with '-a').
int zfilbuf() {
  const int n = static_cast<int>(fread(txbuf, 1, static_cast<size_t>(sz_blklen), in));
  if (n < sz_blklen) SzEofseen = true;
  return n;
}

// One interruption test stream: text instead of the file's data.
int stream_test() {
  static const char qbf[] = "The quick brown fox jumped over the lazy dog's back 1234567890\r\n";
  long tcount = 0;
  int caught = 0;
  sz_sigint_ignored = 0;
  while (tcount < 20000) {
    if (zm_signal_caught == SIGINT) {
      zm_signal_caught = 0;
      ++caught;
      line_printf("\r\n\n\n***** Signal Caught *****\r");
      stohdr(0);
      zsbhdr(ZDATA, Txhdr);
      continue;
    }
    if (stopped()) return ERROR;
    for (const char* p = qbf; *p; ++p) sendline(*p);
    flushmo();
    tcount += static_cast<long>(sizeof qbf - 1);
  }
  sz_sigint_ignored = 1;
  zm_signal_caught = 0;
  canit();
  mysleep(3);
  purgeline();
  line_printf("\nsz: Tcount = %ld\n", tcount);
  if (caught < 5) line_printf("ERROR: Interrupts Not Caught\n");
  close_in();
  return OK;
}

int zsendfdata_run();

int zsendfdata() {
  streaming = true;
  const int r = zsendfdata_run();
  streaming = false;
  sz_sigint_ignored = 1;
  return r;
}

int zsendfdata_run() {
  Lrxpos = 0;
  Beenhereb4 = 0;
  int c = 0;
  bool waiting = false;  // waiting for the receiver as after a ZCRCW
  bool examine = false;  // bytes may wait on the line after the answer
  for (;;) {
    if (waiting) {
      c = getinsync(false);
    gotack:
      switch (c) {
        case ZSKIP: return ZSKIP;
        case ZACK:
        case ZRPOS: break;
        case ZRINIT: return OK;
        default:
          close_in();
          return ERROR;
      }
      waiting = false;
      examine = true;
    }
    if (examine) {
      examine = false;
      bool again = false;
      for (int b = readline(0); b >= 0; b = readline(0)) {
        if (b == CAN || b == ZPAD) {
          c = getinsync(true);
          again = true;
          break;
        }
        if ((b & 0x7F) == XOFF) readline(1);
      }
      if (again) goto gotack;
    }
    sz_sigint_ignored = 0;
    if (Test == 1) {
      stohdr(Txpos);
      zsbhdr(ZDATA, Txhdr);
      return stream_test();
    }
    long newcnt = Rxbuflen;
    long Txwcnt = 0;
    stohdr(Txpos);
    zsbhdr(ZDATA, Txhdr);
    int e = ZCRCG;
    bool interrupted = false;
    do {
      if (zm_signal_caught == SIGINT) {
        // The stream stops; the receiver's header decides how it goes on.
        zm_signal_caught = 0;
        interrupted = true;
        break;
      }
      if (stopped()) {
        close_in();
        return ERROR;
      }
      const int n = zfilbuf();
      if (SzEofseen)
        e = ZCRCE;
      else if (bytcnt == Lastsync)
        e = ZCRCW;
      else if (Rxbuflen && (newcnt -= n) <= 0)
        e = ZCRCW;
      else if (Txwindow && (Txwcnt += n) >= Txwspac) {
        Txwcnt = 0;
        e = ZCRCQ;
      } else
        e = ZCRCG;
      if (SzVerbose > 1) err_printf("\r%7ld ZMODEM%s    ", Txpos, Crc32t ? " CRC-32" : "");
      zsdata(txbuf, n, e);
      bytcnt = Txpos += n;
      if (e == ZCRCW) {
        interrupted = true;
        break;
      }
      // The receiver interrupts the stream with a header when it has lost data.
      bool answered = false;
      for (int b = readline(0); b >= 0; b = readline(0)) {
        if (b == CAN || b == ZPAD) {
          c = getinsync(true);
          if (c == ZACK) break;
          zsdata(txbuf, 0, ZCRCE);
          answered = true;
          break;
        }
        if ((b & 0x7F) == XOFF) readline(1);
      }
      if (answered) goto gotack;
      if (Txwindow) {
        long tcount = 0;
        while ((tcount = Txpos - Lrxpos) >= static_cast<long>(Txwindow)) {
          vfile("%ld window >= %u", tcount, Txwindow);
          if (e != ZCRCQ) zsdata(txbuf, 0, e = ZCRCQ);
          c = getinsync(true);
          if (c != ZACK) {
            zsdata(txbuf, 0, ZCRCE);
            goto gotack;
          }
        }
        vfile("window = %ld", tcount);
      }
    } while (!SzEofseen);
    if (interrupted) {
      waiting = true;
      continue;
    }
    sz_sigint_ignored = 1;
    for (;;) {
      stohdr(Txpos);
      zsbhdr(ZEOF, Txhdr);
      c = getinsync(false);
      if (c == ZACK) continue;
      break;
    }
    if (c == ZRPOS) {
      // Streaming resumes there.
      examine = false;
      continue;
    }
    if (c == ZRINIT) return OK;
    if (c == ZSKIP) return ZSKIP;
    close_in();
    return ERROR;
  }
}

// CRC-32 of the file's first n bytes (the whole file when shorter).
DWORD file_crc(long n) {
  DWORD crc = 0xFFFFFFFFu;
  rewind(in);
  for (long i = 0; i < n; ++i) {
    const int b = getc(in);
    if (b == EOF) break;
    crc = UPDC32(b, crc);
  }
  rewind(in);
  return ~crc;
}

int zsendfile(char* buf, int blen) {
  for (;;) {
    if (stopped()) return ERROR;
    Txhdr[ZF0] = static_cast<char>(Lzconv);
    Txhdr[ZF1] = static_cast<char>(SzLzmanag | (Lskipnocor ? 0x80 : 0));
    Txhdr[ZF2] = 0;
    Txhdr[ZF3] = 0;
    zsbhdr(ZFILE, Txhdr);
    zsdata(buf, blen, ZCRCW);
    bool resend = false;
    while (!resend) {
      if (stopped()) return ERROR;
      int c = zgethdr(Rxhdr, 1);
      switch (c) {
        case ZRINIT: {
          // An earlier answer: read on up to the next header, or send again.
          int b;
          while ((b = readline(50)) >= 0)
            if (b == ZPAD) break;
          if (b != ZPAD) resend = true;
          continue;
        }
        case ZCAN:
        case ZM_TIMEOUT:
        case ZM_RCDO:
        case ZABORT:
        case ZFIN:
          return ERROR;
        case ZSKIP:
          close_in();
          return c;
        case ZRPOS:
          clearerr(in);
          if (fseek(in, Rxpos, SEEK_SET) != 0) return ERROR;
          Txpos = Rxpos;
          Lastsync = Rxpos - 1;
          bytcnt = Txpos;
          SzEofseen = false;
          return zsendfdata();
        case ZCRC: {
          const DWORD crc = file_crc(Rxpos > 0 ? Rxpos - 1 : 0);
          stohdr(static_cast<long>(crc));
          zsbhdr(ZCRC, Txhdr);
          continue;
        }
        default:
          resend = true;
          continue;
      }
    }
  }
}

void saybibi() {
  for (;;) {
    stohdr(0);
    zshhdr(ZFIN, Txhdr);
    switch (zgethdr(Rxhdr, 0)) {
      case ZFIN:
        sendline('O');
        sendline('O');
        flushmo();
        return;
      case ZCAN:
      case ZM_TIMEOUT:
      case ZM_RCDO:
        return;
      default:
        if (stopped()) return;
        break;
    }
  }
}

int zsendcmd(const char* buf, int blen) {
  int errors = 0;
  char cmd[256];
  const int len = blen < static_cast<int>(sizeof cmd) ? blen : static_cast<int>(sizeof cmd) - 1;
  memcpy(cmd, buf, static_cast<size_t>(len));
  cmd[len] = '\0';
  for (;;) {
    stohdr(0);
    Txhdr[ZF0] = static_cast<char>(Cmdack1 ? ZCACK1 : 0);
    zsbhdr(ZCOMMAND, Txhdr);
    zsdata(cmd, len + 1, ZCRCW);
    for (;;) {
      if (stopped()) return ERROR;
      const int saved = SzRxtimeout;
      SzRxtimeout = 100;
      const int c = zgethdr(Rxhdr, 1);
      SzRxtimeout = saved;
      switch (c) {
        case ZRINIT: continue;
        case ZRQINIT:
          vfile("******** RZ *******");
          if (system("rz") == -1) zperr("rz not run");
          vfile("******** SZ *******");
          continue;
        case ZCOMPL:
          Exitcode = static_cast<int>(Rxpos);
          saybibi();
          return OK;
        case ZSKIP:
        case ZABORT:
        case ZFIN:
        case ZRPOS:
        case ZCAN:
        case ZM_RCDO:
          return ERROR;
        case ZM_ERROR:
        case ZM_TIMEOUT:
          if (++errors > Cmdtries) return ERROR;
          break;
        default:
          if (++errors > 20) return ERROR;
          break;
      }
      break;  // send again
    }
  }
}

// ---- XMODEM / YMODEM ----

// The receiver's start byte.
int getnak() {
  int firstch = 0;
  for (;;) {
    if (stopped()) return ERROR;
    firstch = readline(800);
    switch (firstch) {
      case ZPAD:
        if (getzrxinit() != OK) return ERROR;
        Ascii = false;  // text conversion is the receiver's
        SzZmodem = TRUE;
        Crc32t = Txfcs32;
        return OK;
      case ZM_TIMEOUT:
        zperr("Timeout on pathname");
        return ERROR;
      case WANTG:
        Optiong = true;
        sz_blklen = 1024;
        [[fallthrough]];
      case SZ_WANTCRC:
        SzCrcflg = true;
        [[fallthrough]];
      case SZ_NAK:
        return OK;
      case CAN: {
        int c = readline(20);
        if (c == CAN) c = readline(20);
        if (c == CAN) c = readline(20);
        if (c == CAN) return ERROR;
        continue;
      }
      default:
        continue;
    }
  }
}

int wcputsec(char* buf, int sectnum, int cseclen) {
  const int seen = (Totsecs += cseclen / 128);
  if (SzVerbose > 2)
    err_printf("Sector %3d %2dk\n", seen, seen / 8);
  else if (SzVerbose > 1)
    err_printf("\rSector %3d %2dk ", seen, seen / 8);
  for (int attempts = 0; attempts <= SZ_RETRYMAX; ++attempts) {
    if (stopped()) return ERROR;
    SzErrors = attempts;
    sendline(cseclen == 1024 ? SZ_STX : SZ_SOH);
    sendline(sectnum & 0xFF);
    sendline(~sectnum & 0xFF);
    int checksum = 0;
    WORD crc = 0;
    for (int i = 0; i < cseclen; ++i) {
      const int b = static_cast<unsigned char>(buf[i]);
      sendline(b);
      crc = crc1021_update(static_cast<BYTE>(b), crc);
      checksum += b;
    }
    if (SzCrcflg) {
      sendline(crc >> 8);
      sendline(crc & 0xFF);
    } else {
      sendline(checksum & 0xFF);
    }
    flushmo();
    if (Optiong) return OK;
    int firstch = readline(SzRxtimeout);
    for (;;) {
      if (firstch == SZ_ACK) return OK;
      if (firstch == SZ_NAK) {
        zperr("NAK on sector");
        break;
      }
      if (firstch == SZ_WANTCRC) {
        if (sectnum == 1) SzCrcflg = true;
        zperr("NAK on sector");
        break;
      }
      if (firstch == ZM_TIMEOUT) {
        zperr("Timeout on sector ACK");
        break;
      }
      if (firstch == CAN) {
        if ((firstch = readline(SzRxtimeout)) == CAN) {
          zperr("Cancelled");
          return ERROR;
        }
        continue;
      }
      zperr("Got %02x for sector ACK", firstch & 0xFF);
      for (;;) {
        if (stopped()) return ERROR;
        const int c = readline(SzRxtimeout);
        if (c == SZ_NAK || c == SZ_WANTCRC || c == ZM_TIMEOUT) break;
        if (c == CAN && readline(SzRxtimeout) == CAN) return ERROR;
      }
      break;
    }
  }
  zperr("Retry Count Exceeded");
  return ERROR;
}

// Fills buf with up to count bytes; '-a' sends a line feed as CR LF.
int filbuf(char* buf, int count) {
  if (!Ascii) {
    const int m = static_cast<int>(fread(buf, 1, static_cast<size_t>(count), in));
    if (m <= 0) return 0;
    for (int i = m; i < count; ++i) buf[i] = SZ_CPMEOF;
    return m;
  }
  int m = count;
  char* p = buf;
  if (Lfseen) {
    *p++ = '\n';
    --m;
    Lfseen = 0;
  }
  int c = 0;
  while ((c = getc(in)) != EOF) {
    if (c == '\n') {
      *p++ = '\r';
      if (--m == 0) {
        Lfseen = 1;
        break;
      }
    }
    *p++ = static_cast<char>(c);
    if (--m == 0) break;
  }
  if (m == count) return 0;
  for (int i = m; i > 0; --i) *p++ = SZ_CPMEOF;
  return count;
}

int wctx(long flen) {
  vfile("wctx:file length=%ld", flen);
  int firstch = 0;
  do {
    if (stopped()) return ERROR;
    firstch = readline(SzRxtimeout);
    if (firstch == CAN) {
      zperr("Receiver CANcelled");
      return ERROR;
    }
  } while (firstch != SZ_NAK && firstch != SZ_WANTCRC && firstch != WANTG && firstch != ZM_TIMEOUT);
  if (firstch == SZ_WANTCRC || firstch == WANTG) SzCrcflg = true;
  int sectnum = 0;
  long sent = 0;
  for (;;) {
    if (sz_blklen == 1024 && flen - sent <= 896) sz_blklen = 128;
    const int n = filbuf(txbuf, sz_blklen);
    if (n <= 0) break;
    if (wcputsec(txbuf, ++sectnum, sz_blklen) == ERROR) return ERROR;
    sent += sz_blklen;
  }
  close_in();
  int attempts = 0;
  do {
    if (stopped()) return ERROR;
    purgeline();
    sendline(SZ_EOT);
    flushmo();
    ++attempts;
    firstch = readline(SzRxtimeout);
  } while (firstch != SZ_ACK && attempts < SZ_RETRYMAX);
  if (attempts == SZ_RETRYMAX && firstch != SZ_ACK) {
    zperr("No ACK on EOT");
    return ERROR;
  }
  return OK;
}

// ---- The header of one file ----

int wctxpn(const char* name, long size, long mtime, unsigned mode, bool named) {
  if (Modem2) {
    if (named) err_printf("Sending %s, %ld blocks: ", name, (size + 127) >> 7);
    err_printf("Give your local XMODEM receive command now.\r\n");
    return OK;
  }
  zperr("Awaiting pathname nak for %s", *name ? name : "<END>");
  if (!SzZmodem && getnak() != OK) return ERROR;
  char sent[1024];
  snprintf(sent, sizeof sent, "%s", name);
  if (Dottoslash) {
    for (char* p = sent; *p; ++p)
      if (*p == '.') *p = '/';
    char* base = strrchr(sent, '/');
    base = base ? base + 1 : sent;
    const size_t bl = strlen(base);
    if (bl > 8 && strlen(sent) + 1 < sizeof sent) {
      memmove(base + 9, base + 8, bl - 8 + 1);
      base[8] = '.';
    }
  }
  memset(txbuf, 0, sizeof txbuf);
  const char* shown = sent;
  if (!Fullname && !Dottoslash)
    if (const char* slash = strrchr(sent, '/')) shown = slash + 1;
  const size_t nl = strnlen(shown, sizeof txbuf - 2);
  memcpy(txbuf, shown, nl);
  char* p = txbuf + nl + 1;
  if (*name) {
    if (size > 0)
      Totalleft -= size;
    if (--Filesleft <= 0) Totalleft = 0;
    if (Totalleft < 0) Totalleft = 0;
    if (Filesleft < 0) Filesleft = 0;
  }
  if (!Ascii && named && *name) {
    snprintf(p, sizeof txbuf - static_cast<size_t>(p - txbuf), "%lu %lo %o 0 %d %ld", static_cast<unsigned long>(size),
             static_cast<unsigned long>(mtime), mode, Filesleft, Totalleft);
  }
  if (txbuf[125])
    sz_blklen = 1024;
  else {
    const long blocks = (size + 127) >> 7;
    txbuf[126] = static_cast<char>((blocks >> 8) & 0xFF);
    txbuf[127] = static_cast<char>(blocks & 0xFF);
  }
  if (SzZmodem) return zsendfile(txbuf, static_cast<int>(1 + strlen(p) + (p - txbuf)));
  if (wcputsec(txbuf, 0, 128) == ERROR) return ERROR;
  return OK;
}

// ---- Sending files ----

bool restricted_refuses(const char* name) {
  if (!Restricted) return false;
  if (strstr(name, "../") || (name[0] == '/' && strncmp(name, "/usr/spool/uucppublic", 21) != 0)) {
    canit();
    err_printf("\r\nsz:\tSecurity Violation\r\n");
    return true;
  }
  return false;
}

// One file: OK (also skipped or unreadable), ERROR fails the run.
int wcs(const char* oname) {
  if (restricted_refuses(oname)) return ERROR;
  char sname[256];
  const char* name = oname;
  bool named = true;
  struct stat st {};
  if (strcmp(oname, "-") == 0) {
    const char* on = getenv("ONAME");
    if (on && *on)
      snprintf(sname, sizeof sname, "%s", on);
    else
      snprintf(sname, sizeof sname, "s%d.sz", 0);
    name = sname;
    in = stdin;
    in_layer = false;
    named = false;
  } else {
    in = _file_open(0, oname, "rb", __FILE__, __LINE__);
    if (!in) {
      ++errcnt;
      return OK;
    }
    in_layer = true;
  }
  in_regular = fstat(fileno(in), &st) == 0 && S_ISREG(st.st_mode);
  ++Filcnt;
  SzEofseen = false;
  Lfseen = 0;
  Totsecs = 0;
  const long size = in_regular ? static_cast<long>(st.st_size) : 0;
  const int r = wctxpn(name, size, static_cast<long>(st.st_mtime), static_cast<unsigned>(st.st_mode), named && in_regular);
  if (r == ERROR) {
    close_in();
    return ERROR;
  }
  if (r == ZSKIP) {
    close_in();
    return OK;
  }
  if (SzZmodem) {
    close_in();
  } else if (wctx(size) == ERROR) {
    close_in();
    return ERROR;
  }
  if (Unlinkafter && named) {
    char path[512];
    if (_fileuser_path_translate(path, sizeof path, oname, __FILE__, __LINE__) > 0) unlink(path);
  }
  return OK;
}

int wcsend(int argc, char** argv) {
  SzCrcflg = false;
  for (int i = 0; i < argc; ++i) {
    Totsecs = 0;
    if (wcs(argv[i]) == ERROR) return ERROR;
  }
  Totsecs = 0;
  if (Filcnt == 0) {
    if (Modem2) {
      canit();
      err_printf("\r\nCan't open any requested files.\r\n");
    }
    return ERROR;
  }
  if (SzZmodem)
    saybibi();
  else if (!Modem2)
    return wctxpn("", 0, 0, 0, false);
  return OK;
}

// Counts the readable files and their total size.
void countem(int argc, char** argv) {
  Filesleft = 0;
  Totalleft = 0;
  for (int i = 0; i < argc; ++i) {
    char path[512];
    struct stat st {};
    if (SzVerbose > 2) err_printf("\nCountem: %03d %s ", i, argv[i]);
    if (_fileuser_path_translate(path, sizeof path, argv[i], __FILE__, __LINE__) > 0 && access(path, R_OK) == 0 &&
        stat(path, &st) == 0) {
      ++Filesleft;
      Totalleft += static_cast<long>(st.st_size);
      if (SzVerbose > 2) err_printf(" %ld", static_cast<long>(st.st_size));
    }
  }
  if (SzVerbose > 2) err_printf("\ncountem: Total %d %ld\n", Filesleft, Totalleft);
}

// ---- Character transparency test ----

void hit_enter() {
  line_printf("Hit Enter.%c", XON);
  for (int c = readline(500); c >= 0 && c != '\r'; c = readline(500)) {
  }
}

void transparency(int mode) {
  line_printf("\r\n\nCharacter Transparency Test Mode %d\r\n", mode);
  line_printf("If Enter is not echoed as carriage return, please set the terminal to show it.\r\n");
  hit_enter();
  for (int i = 0; i < 256; ++i) {
    if (!(i % 8)) line_printf("\r\n");
    line_printf("%02x ", i);
    sendline(i);
    line_printf("  ");
    if (i == 0x7F) {
      line_printf("\r\n");
      hit_enter();
    }
  }
  sendline(XON);
  line_printf("\r\nEnter Characters, echo is in hex.\r\n");
  line_printf("Hit SPACE or pause 40 seconds for exit.\r");
  for (;;) {
    if (stopped()) break;
    const int c = readline(400);
    if (c < 0 || c == ' ') break;
    line_printf("%02x\r\n", c);
  }
  line_printf("\r\nMode %d character transparency test ends.\r\n", mode);
}


}  // namespace

void szClear() {
  SzPort = 2;
  SzBaudrate = 115200;
  SzRxtimeout = 600;
  SzZrwindow = 1400;
  SzVerbose = 3;
  Zctlesc = TRUE;
  Wantfcs32 = TRUE;
  sz_blklen = 128;
  blkopt = 0;
  Tframlen = 0;
  Txwindow = 0;
  Txwspac = 0;
  Rxbuflen = 16384;
  Lzconv = 0;
  SzLzmanag = 0;
  Lskipnocor = false;
  Fullname = false;
  Dottoslash = false;
  Unlinkafter = false;
  Modem2 = false;
  Command = false;
  Cmdack1 = false;
  Cmdstr = nullptr;
  Cmdtries = 11;
  Test = 0;
  SzErrors = 0;
  SzZmodem = FALSE;
  Filesleft = 0;
  Totalleft = 0;
  Filcnt = 0;
  errcnt = 0;
  Exitcode = 0;
  SzCrcflg = false;
  Optiong = false;
  Ascii = false;
  Rxflags = 0;
  Txfcs32 = FALSE;
  Crc32t = FALSE;
  Znulls = 0;
}

int SzMain(int argc, char** argv) {
  zmClear();
  szClear();
  zm_side = &kSzSide;
  sz_err = stderr;
  sz_run_log = nullptr;
  sz_caught = 0;
  if (const char* zn = getenv("ZNULLS"); zn && *zn) Znulls = atoi(zn);
  const char* shell = getenv("SHELL");
  Restricted = shell && (strstr(shell, "rsh") || strstr(shell, "rksh"));
  SzProgname = argc > 0 && argv[0] ? argv[0] : "sz";
  if (const char* slash = strrchr(SzProgname, '/')) SzProgname = slash + 1;
  SzRxtimeout = 600;

  // Options.
  bool bad = false, quiet = false;
  int npats = 0;
  char** patts = nullptr;
  for (int i = 1; i < argc && !bad; ++i) {
    const char* cp = argv[i];
    if (cp[0] == '-' && cp[1]) {
      ++cp;
      while (*cp && !bad) {
        int c = *cp++;
        if (c == '/' && *cp) c = toupper(static_cast<unsigned char>(*cp++));
        long v = 0;
        switch (c) {
          case '+': SzLzmanag = 3; break;
          case 'a': Lzconv = 2; Ascii = true; break;
          case 'b': Lzconv = 1; break;
          case 'd': Dottoslash = true; Fullname = true; break;
          case 'e': Zctlesc = TRUE; break;
          case 'f': Fullname = true; break;
          case 'k': sz_blklen = 1024; break;
          case 'N': SzLzmanag = 1; break;
          case 'n': SzLzmanag = 5; break;
          case 'o': Wantfcs32 = FALSE; break;
          case 'p': SzLzmanag = 7; break;
          case 'q': case 'r':
            if (c == 'r') Lzconv = 3;
            quiet = true;
            SzVerbose = 0;
            break;
          case 'T': ++Test; break;
          case 'u': Unlinkafter = true; break;
          case 'v': ++SzVerbose; break;
          case 'X': Modem2 = true; break;
          case 'y': SzLzmanag = 4; break;
          case 'Y': SzLzmanag = 4; Lskipnocor = true; break;
          case 'c': case 'i':
            // The command is the one and only word after the option.
            if (i + 2 != argc || *cp) {
              bad = true;
              break;
            }
            Command = true;
            Cmdack1 = c == 'i';
            Cmdstr = argv[++i];
            break;
          case 'B':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v <= 0) bad = true;
            else SzBaudrate = v;
            break;
          case 'C':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v < 0) bad = true;
            else Cmdtries = static_cast<int>(v);
            break;
          case 'L':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v < 24 || v > 1024) bad = true;
            else blkopt = static_cast<int>(v);
            break;
          case 'l':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v < 32 || v > 1024) bad = true;
            else Tframlen = static_cast<int>(v);
            break;
          case 'P':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i])) bad = true;
            else SzPort = static_cast<int>(v);
            break;
          case 't':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v < 10 || v > 1000) bad = true;
            else SzRxtimeout = static_cast<int>(v);
            break;
          case 'w':
            if (!zm_option_value(&i, argc, argv, &v) || !is_number(argv[i]) || v < 0) {
              bad = true;
              break;
            }
            Txwindow = static_cast<unsigned>(v < 256 ? 256 : (v > 0xFFFFFF ? 0xFFFFFF : v));
            Txwindow = (Txwindow / 64) * 64;
            Txwspac = static_cast<int>(Txwindow / 4);
            if (blkopt > Txwspac || (!blkopt && Txwspac < 1024)) blkopt = Txwspac;
            break;
          default: bad = true; break;
        }
      }
    } else if (!npats) {
      npats = argc - i;
      patts = argv + i;
      break;
    }
  }
  if (bad || (npats < 1 && !Command && !Test)) {
    sz_usage();
    return SZ_USAGE;
  }
  if (SzVerbose > 0) {
    sz_run_log = _file_open(0, "szlog", "a", __FILE__, __LINE__);
    if (!sz_run_log) {
      std_printf("Can't open log file %s\n", "szlog");
      return SZ_FAILED;
    }
    sz_err = sz_run_log;
  }
  if (!quiet && SzVerbose == 0) SzVerbose = 2;
  vfile("%s %s\n", SzProgname, "sz 2.12 05-29-88");

  int outcome = SZ_OK;
  {
    ZmRunSignals signals(sz_signal_handler);
    sz_sigint_ignored = 0;
    zm_signal_action = sz_signal_note;
    if (!modemInit(SzPort, static_cast<int>(SzBaudrate))) {
      outcome = SZ_FAILED;
    } else {
      if (Test > 1) {
        transparency(1);
        transparency(2);
      } else {
        int r = OK;
        if (!Modem2) {
          for (const char* p = "rz\r"; *p; ++p) sendline(*p);
          flushmo();
          countem(npats, patts);
          stohdr(0);
          if (Command) Txhdr[ZF0] = static_cast<char>(ZCOMMAND);
          zshhdr(ZRQINIT, Txhdr);
        }
        if (Command) {
          in_regular = false;
          if (getzrxinit() != OK)
            r = ERROR;
          else
            r = zsendcmd(Cmdstr, static_cast<int>(strlen(Cmdstr)));
        } else {
          r = wcsend(npats, patts);
        }
        if (r != OK) {
          outcome = SZ_FAILED;
          canit();
        }
      }
      if (sz_caught || stopped()) {
        canit();
        err_printf("sz: caught signal %d; exiting\n", sz_caught);
        outcome = SZ_FAILED;
      }
      modemTerm();
    }
    zm_signal_action = nullptr;
    sz_sigint_ignored = 0;
  }
  close_in();
  if (SzVerbose > 1) err_printf("\n");
  if (sz_run_log) {
    _file_close(0, sz_run_log, __FILE__, __LINE__);
    sz_run_log = nullptr;
  }
  sz_err = stderr;
  return outcome;
}

#undef canit
