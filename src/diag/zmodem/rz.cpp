// File receiver: ZMODEM, YMODEM batch and XMODEM.
#include "diag/zmodem/rz.h"

#include <sys/stat.h>
#include <utime.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/crc16.h"
#include "platform/fileuser.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"

int RzPort = 2;
long RzBaudrate = 115200;
int RzRxtimeout = 100;
long RzZrwindow = 1400;
int RzVerbose = 0;
BOOL Rxascii = FALSE;
BOOL Rxbinary = FALSE;
BOOL Crcflg = FALSE;
int Lzmanag = 0;
BOOL MakeLCPathname = TRUE;
BOOL Rxclob = TRUE;
BOOL Nflag = FALSE;
int zconv = 0, zmanag = 0, ztrans = 0;
BOOL RzRestricted = FALSE;
BOOL RzZmodem = FALSE;
int RzErrors = 0;
char Pathname[RZ_PATHLEN + 1];
char secbuf[RZ_SECBUF + 1];
long Bytesleft = 0;
long Modtime = 0;
int Filemode = 0;
int tryzhdrtype = ZRINIT;
FILE* rz_err = nullptr;

FILE* (*rz_open_hook)(const char* name, const char* mode, char* path, size_t pathlen) = rz_open_file;
void (*rz_close_hook)(FILE* fp) = rz_close_file;

namespace {

constexpr long DEFBYTL = 2000000000L;
constexpr int RZ_SOH = 0x01;
constexpr int RZ_STX = 0x02;
constexpr int RZ_EOT = 0x04;
constexpr int RZ_ACK = 0x06;
constexpr int RZ_NAK = 0x15;
constexpr int RZ_WANTCRC = 'C';
constexpr int RZ_CPMEOF = 0x1A;
constexpr int WCEOT = -10;
constexpr int RZ_RETRYMAX = 5;
constexpr int ZM_MASK = 0x1F;  // management bits of ZF1
constexpr int ZMPROT = 7;
// Bytes drained after a bad block before the receiver answers anyway: a far end that
// never falls silent must not hold the run.
constexpr int DRAIN_MAX = 8192;

// Per-run state.
bool Batch = false;
bool Nozmodem = false;
bool Thisbinary = true;
bool RzEofseen = false;
bool Firstsec = true;
int Lastrx = 0;
int rz_blklen = 128;
int Lleft = 0;
FILE* fout = nullptr;
bool fout_layer = false;  // fout came from rz_open_hook (else it is /dev/null)
char fout_path[QMX_PATH_MAX];
const char* RzProgname = "rz";
FILE* rz_run_log = nullptr;  // the run's own "rzlog" stream with '-v'

const ZM_SIDE kRzSide = {.verbose = &RzVerbose,
                         .rxtimeout = &RzRxtimeout,
                         .window = &RzZrwindow,
                         .baudrate = &RzBaudrate,
                         .errors = &RzErrors,
                         .zmodem = &RzZmodem,
                         .log = &rz_err};

const char* const kUsage[] = {
    "Usage:  rz [-abeuvy]        (ZMODEM)\n",
    "or  rb [-abuvy]     (YMODEM)\n",
    "or  rx [-abcv] file (XMODEM or XMODEM-1k)\n",
    "      -a ASCII transfer (strip CR)\n",
    "      -b Binary transfer for all files\n",
    "      -B baudrate\n",
    "      -c Use 16 bit CRC (XMODEM)\n",
    "      -e Escape control characters  (ZMODEM)\n",
    "      -P Port\n",
    "      -v Verbose more v's give more info\n",
    "      -y Yes, clobber existing file if any\n",
};

void rz_usage() {
  for (const char* line : kUsage) fputs(line, rz_err);
}

// ---- Signals: caught for the run only ----

void rz_signal_handler(int signo) { zm_signal_caught = signo; }

// ---- Line helpers ----

// The attention string: 0xDD is skipped, 0xDE waits a second.
void zmputs(const char* s) {
  for (; *s; ++s) {
    const int c = static_cast<BYTE>(*s);
    if (c == 0xDD) continue;
    if (c == 0xDE)
      mysleep(1);
    else
      sendline(c);
  }
}

// On the transfer task, when readline found a caught signal: the far end is told and
// the program ends as a terminating signal would have ended it.
[[noreturn]] void rz_signal_exit(int signo) {
  if (RzZmodem) zmputs(Attn);
  canit();
  if (rz_err) {
    fprintf(rz_err, "rz: caught signal %d; exiting", signo);
    fflush(rz_err);
  }
  exec_program_exit(128 + signo);
}

// ---- File naming ----

bool has_lower(const char* s) {
  for (; *s; ++s)
    if (islower(static_cast<unsigned char>(*s))) return true;
  return false;
}

bool ends_with_cfg(const char* s) {
  const size_t n = strlen(s);
  return n >= 4 && strncasecmp(s + n - 4, ".CFG", 4) == 0;
}

// True when a path has a ".." component.
bool climbs(const char* p) {
  const size_t n = strlen(p);
  if (strcmp(p, "..") == 0 || strncmp(p, "../", 3) == 0 || strstr(p, "/../")) return true;
  return n >= 3 && strcmp(p + n - 3, "/..") == 0;
}

// The path half of the checks holds in every mode: a name from the far end never
// leaves the file area. The file layer turns "\" into "/", so both count as
// separators. Returns false (cancel sent, message written) when refused.
bool checkpath(const char* name) {
  char canon[RZ_PATHLEN + 1];
  size_t n = 0;
  for (; name[n] && n < RZ_PATHLEN; ++n) canon[n] = name[n] == '\\' ? '/' : name[n];
  canon[n] = '\0';
  if (RzRestricted) {
    char path[QMX_PATH_MAX];
    struct stat st {};
    if (_fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) > 0 && stat(path, &st) == 0) {
      canit();
      fprintf(rz_err, "\r\nrz: %s exists\n", name);
      return false;
    }
  }
  const bool absolute = canon[0] == '/' && strncmp(canon, "/usr/spool/uucppublic", 21) != 0;
  // The file layer drops a leading "." of a name, so "..." would become ".." there:
  // the path it would open is checked as well as the name.
  // (A ".CFG" name while no configuration folder is set is not translated: the file
  // layer would stop the unit over it, and rz_open_file refuses it anyway.)
  char path[QMX_PATH_MAX] = "";
  const bool placed = (ends_with_cfg(name) && !fileuser_cfg_path[0]) ||
                      _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__) > 0;
  if (absolute || !placed || strstr(canon, "../") || climbs(canon) || climbs(path)) {
    canit();
    fprintf(rz_err, "\r\nrz:\tSecurity Violation\r\n");
    return false;
  }
  return true;
}

// ---- Writing and closing ----

void close_fout() {
  if (!fout) return;
  if (fout_layer)
    rz_close_hook(fout);
  else
    fclose(fout);
  fout = nullptr;
  fout_layer = false;
}

void putsec(const char* buf, long n) {
  if (n <= 0 || !fout) return;
  if (Thisbinary) {
    fwrite(buf, 1, static_cast<size_t>(n), fout);
    return;
  }
  if (RzEofseen) return;
  for (long i = 0; i < n; ++i) {
    const int c = static_cast<BYTE>(buf[i]);
    if (c == '\r') continue;
    if (c == RZ_CPMEOF) {
      RzEofseen = true;
      return;
    }
    putc(c, fout);
  }
}

// 0, or ZM_ERROR when the file could not be written out.
int closeit() {
  if (!fout) return 0;
  const bool bad = fflush(fout) != 0 || ferror(fout);
  const int err = errno;
  close_fout();
  if (bad) {
    fprintf(rz_err, "file close ERROR\n");
    dbg_printf("\n%s [perror: %s]", Pathname, strerror(err));
    return ZM_ERROR;
  }
  if (Modtime && fout_path[0]) {
    struct utimbuf t {};
    t.actime = time(nullptr);
    t.modtime = static_cast<time_t>(Modtime);
    utime(fout_path, &t);
  }
  return 0;
}

// Header defaults of a file (as for a header with an empty name).
void header_defaults() {
  Bytesleft = DEFBYTL;
  Filemode = 0;
  Modtime = 0;
}

// ---- YMODEM / XMODEM blocks ----

int wcgetsec(char* rxbuf, int maxtime) {
  int errors = 0;
  for (Lastrx = 0; errors < RZ_RETRYMAX; ++errors) {
    int firstch = readline(maxtime);
    if (firstch == RZ_STX || firstch == RZ_SOH) {
      rz_blklen = firstch == RZ_STX ? 1024 : 128;
      const int sectcurr = readline(1);
      const int complement = readline(1);
      if (sectcurr >= 0 && complement >= 0 && sectcurr + complement == 0xFF) {
        WORD crc = 0;
        int checksum = 0;
        bool timed_out = false;
        for (int j = 0; j < rz_blklen; ++j) {
          firstch = readline(1);
          if (firstch < 0) {
            timed_out = true;
            break;
          }
          crc = crc1021_update(static_cast<BYTE>(firstch), crc);
          checksum += firstch;
          rxbuf[j] = static_cast<char>(firstch);
        }
        if (timed_out) {
          zperr("TIMEOUT");
        } else if (Crcflg) {
          const int c1 = readline(1);
          const int c2 = readline(1);
          if (c1 < 0 || c2 < 0) {
            zperr("TIMEOUT");
          } else {
            crc = crc1021_update(static_cast<BYTE>(c1), crc);
            crc = crc1021_update(static_cast<BYTE>(c2), crc);
            if (crc != 0) {
              zperr("CRC");
            } else {
              Firstsec = false;
              return sectcurr;
            }
          }
        } else {
          const int sum = readline(1);
          if (sum >= 0 && ((checksum - sum) & 0xFF) == 0) {
            Firstsec = false;
            return sectcurr;
          }
          zperr(sum < 0 ? "TIMEOUT" : "Checksum");
        }
      } else {
        zperr("Sector number garbled");
      }
    } else if (firstch == RZ_EOT && Lleft == 0) {
      return WCEOT;
    } else if (firstch == CAN) {
      if (Lastrx == CAN) {
        zperr("Sender CANcelled");
        return ZM_ERROR;
      }
      Lastrx = CAN;
      continue;
    } else if (firstch == ZM_TIMEOUT) {
      if (!Firstsec) zperr("TIMEOUT");
    } else {
      zperr("Got 0%o sector header", static_cast<unsigned>(firstch));
    }
    Lastrx = 0;
    for (int drained = 0; drained < DRAIN_MAX && readline(1) != ZM_TIMEOUT; ++drained) {
    }
    if (Firstsec) {
      sendline(Crcflg ? RZ_WANTCRC : RZ_NAK);
    } else {
      maxtime = 40;
      sendline(RZ_NAK);
    }
    Lleft = 0;
  }
  canit();
  return ZM_ERROR;
}

// Block 0 of a YMODEM batch into rpn.
int wcrxpn(char* rpn) {
  purgeline();
  for (;;) {
    Firstsec = true;
    RzEofseen = false;
    sendline(Crcflg ? RZ_WANTCRC : RZ_NAK);
    Lleft = 0;
    const int c = wcgetsec(rpn, 100);
    if (c == 0) break;
    if (c == WCEOT) {
      zperr("Pathname fetch returned %d", c);
      sendline(RZ_ACK);
      Lleft = 0;
      (void)readline(1);
      continue;
    }
    return ZM_ERROR;
  }
  sendline(RZ_ACK);
  return 0;
}

void report_block(int sct) {
  if (RzVerbose > 1) fprintf(rz_err, "%03d%c", sct, sct % 10 ? ' ' : '\r');
}

// The blocks of one file.
int wcrx() {
  Firstsec = true;
  int sectnum = 0;
  RzEofseen = false;
  int sendchar = Crcflg ? RZ_WANTCRC : RZ_NAK;
  for (;;) {
    sendline(sendchar);
    Lleft = 0;
    const int sectcurr = wcgetsec(secbuf, (sectnum & 0x7F) ? 50 : 130);
    report_block(sectcurr);
    if (sectcurr == ((sectnum + 1) & 0xFF)) {
      ++sectnum;
      const long cblklen = Bytesleft > rz_blklen ? rz_blklen : Bytesleft;
      putsec(secbuf, cblklen);
      if ((Bytesleft -= cblklen) < 0) Bytesleft = 0;
      sendchar = RZ_ACK;
    } else if (sectcurr == (sectnum & 0xFF)) {
      zperr("Received dup Sector");
      sendchar = RZ_ACK;
    } else if (sectcurr == WCEOT) {
      if (closeit()) return ZM_ERROR;
      sendline(RZ_ACK);
      Lleft = 0;
      return 0;
    } else if (sectcurr == ZM_ERROR) {
      return ZM_ERROR;
    } else {
      zperr("Sync Error");
      return ZM_ERROR;
    }
  }
}

// ---- ZMODEM ----

void ackbibi() {
  vfile("ackbibi:");
  stohdr(0L);
  for (int n = 3; --n >= 0;) {
    purgeline();
    zshhdr(ZFIN, Txhdr);
    const int c = readline(100);
    if (c == 'O') {
      (void)readline(1);
      vfile("ackbibi complete");
      return;
    }
    if (c == ZM_RCDO) return;
  }
}

int run_command(const char* text) {
  if (*text == '!') ++text;
  const int status = system(text);
  return status;
}

int tryz() {
  if (Nozmodem) return 0;
  for (int n = RzZmodem ? 15 : 5; --n >= 0;) {
    stohdr(0L);
    Txhdr[ZF0] = static_cast<char>(CANFC32 | CANFDX | CANOVIO | (Zctlesc ? ESCCTL : 0));
    zshhdr(tryzhdrtype, Txhdr);
    if (tryzhdrtype == ZSKIP) tryzhdrtype = ZRINIT;
    for (bool again = true; again;) {
      again = false;
      const int c = zgethdr(Rxhdr, 0);
      switch (c) {
        case ZRQINIT:
        case ZEOF:
        case ZM_TIMEOUT:
        default:
          break;
        case ZFILE: {
          zconv = static_cast<BYTE>(Rxhdr[ZF0]);
          zmanag = static_cast<BYTE>(Rxhdr[ZF1]);
          ztrans = static_cast<BYTE>(Rxhdr[ZF2]);
          tryzhdrtype = ZRINIT;
          const int d = zrdata(secbuf, 1024);
          if (d == GOTCRCW) {
            secbuf[Rxcount] = '\0';
            return ZFILE;
          }
          zshhdr(ZNAK, Txhdr);
          again = true;
          break;
        }
        case ZSINIT: {
          Zctlesc = (Rxhdr[ZF0] & TESCCTL) ? TRUE : FALSE;
          // Read into a buffer one longer than the string, so that what is kept is
          // always terminated even when the far end sends the full 33 bytes.
          char attn[ZATTNLEN + 2] = {};
          if (zrdata(attn, static_cast<int>(ZATTNLEN)) == GOTCRCW) {
            memset(Attn, 0, sizeof Attn);
            memcpy(Attn, attn, Rxcount < static_cast<int>(ZATTNLEN) ? static_cast<size_t>(Rxcount) : ZATTNLEN);
            stohdr(1L);
            zshhdr(ZACK, Txhdr);
          } else {
            zshhdr(ZNAK, Txhdr);
          }
          again = true;
          break;
        }
        case ZFREECNT:
          stohdr(0xFFFFFFFFL);
          zshhdr(ZACK, Txhdr);
          again = true;
          break;
        case ZCOMMAND: {
          const int ack_at_once = static_cast<BYTE>(Rxhdr[ZF0]) & ZCACK1;
          if (zrdata(secbuf, 1024) == GOTCRCW) {
            secbuf[Rxcount] = '\0';
            if (ack_at_once)
              stohdr(0L);
            else
              stohdr(static_cast<long>(run_command(secbuf)));
            purgeline();
            int sends = 0;
            do {
              zshhdr(ZCOMPL, Txhdr);
            } while (++sends < 20 && zgethdr(Rxhdr, 1) != ZFIN);
            ackbibi();
            return ZCOMPL;
          }
          zshhdr(ZNAK, Txhdr);
          again = true;
          break;
        }
        case ZCOMPL:
          again = true;
          break;
        case ZFIN:
          ackbibi();
          return ZCOMPL;
        case ZCAN:
          return ZM_ERROR;
      }
    }
  }
  return 0;
}

// One ZMODEM file: ZEOF or ZSKIP when it ended, ZM_ERROR on failure.
int rzfile() {
  RzEofseen = false;
  long rxbytes = 0;
  const int h = procheader(secbuf);
  if (h == RZ_REFUSED) return ZM_ERROR;
  if (h != 0) return (tryzhdrtype = ZSKIP);
  int n = 20;
  for (;;) {
    stohdr(rxbytes);
    zshhdr(ZRPOS, Txhdr);
    bool next_header = true;
    while (next_header) {
      next_header = false;
      int c = zgethdr(Rxhdr, 0);
      switch (c) {
        default:
          vfile("rzfile: zgethdr returned %d", c);
          return ZM_ERROR;
        case ZNAK:
        case ZM_TIMEOUT:
          if (--n < 0) {
            vfile("rzfile: zgethdr returned %d", c);
            return ZM_ERROR;
          }
          [[fallthrough]];
        case ZFILE:
          (void)zrdata(secbuf, 1024);
          break;
        case ZEOF:
          if (rclhdr(Rxhdr) != rxbytes) {
            // A ZEOF from before a repositioning: wait for the next header.
            RzErrors = 0;
            next_header = true;
            break;
          }
          if (closeit()) {
            tryzhdrtype = ZFERR;
            vfile("rzfile: closeit returned <> 0");
            return ZM_ERROR;
          }
          vfile("rzfile: normal EOF");
          return c;
        case ZM_ERROR:
          if (--n < 0) {
            vfile("rzfile: zgethdr returned %d", c);
            return ZM_ERROR;
          }
          zmputs(Attn);
          break;
        case ZSKIP:
          closeit();
          vfile("rzfile: Sender SKIPPED file");
          return c;
        case ZDATA: {
          if (rclhdr(Rxhdr) != rxbytes) {
            if (--n < 0) return ZM_ERROR;
            zmputs(Attn);
            break;
          }
          bool more = true;
          while (more) {
            more = false;
            c = zrdata(secbuf, 1024);
            switch (c) {
              case ZCAN:
                return ZM_ERROR;
              case ZM_ERROR:
                if (--n < 0) return ZM_ERROR;
                zmputs(Attn);
                break;
              case ZM_TIMEOUT:
                if (--n < 0) return ZM_ERROR;
                break;
              case GOTCRCW:
                n = 20;
                putsec(secbuf, Rxcount);
                rxbytes += Rxcount;
                stohdr(rxbytes);
                zshhdr(ZACK, Txhdr);
                sendline(XON);
                next_header = true;
                break;
              case GOTCRCQ:
                n = 20;
                putsec(secbuf, Rxcount);
                rxbytes += Rxcount;
                stohdr(rxbytes);
                zshhdr(ZACK, Txhdr);
                more = true;
                break;
              case GOTCRCG:
                n = 20;
                putsec(secbuf, Rxcount);
                rxbytes += Rxcount;
                more = true;
                break;
              case GOTCRCE:
                n = 20;
                putsec(secbuf, Rxcount);
                rxbytes += Rxcount;
                next_header = true;
                break;
              default:
                break;
            }
            if (more && RzVerbose > 1)
              fprintf(rz_err, "\r%7ld ZMODEM%s    ", rxbytes, Crc32 ? " CRC-32" : "");
          }
          break;
        }
      }
    }
  }
}

int rzfiles() {
  for (;;) {
    const int c = rzfile();
    if (c != ZEOF && c != ZSKIP) return c == ZM_ERROR ? ZM_ERROR : c;
    switch (tryz()) {
      case ZCOMPL:
        return 0;
      case ZFILE:
        continue;
      default:
        return ZM_ERROR;
    }
  }
}

// Cleanup of a failed receive.
int fubar() {
  canit();
  if (fout) {
    close_fout();
    if (RzRestricted && fout_path[0]) {
      unlink(fout_path);
      fprintf(rz_err, "\r\nrz: %s removed.\r\n", Pathname);
    }
  }
  return ZM_ERROR;
}

int wcreceive(int npats, char** patts) {
  if (Batch || npats == 0) {
    Crcflg = TRUE;
    const int c = tryz();
    if (c) {
      if (c == ZCOMPL) return 0;
      if (c == ZM_ERROR) return fubar();
      if (rzfiles() != 0) return fubar();
      return 0;
    }
    for (;;) {
      if (wcrxpn(secbuf) == ZM_ERROR) return fubar();
      secbuf[RZ_SECBUF] = '\0';
      if (secbuf[0] == 0) return 0;
      if (procheader(secbuf) != 0) return fubar();
      if (wcrx() == ZM_ERROR) return fubar();
    }
  }
  header_defaults();
  Thisbinary = !Rxascii || Rxbinary;
  if (strlen(patts[0]) > RZ_PATHLEN) return fubar();
  snprintf(Pathname, sizeof Pathname, "%s", patts[0]);
  if (!checkpath(Pathname)) return fubar();
  fprintf(rz_err, "\nrz: ready to receive %s\r\n", Pathname);
  fout = rz_open_hook(Pathname, "w", fout_path, sizeof fout_path);
  fout_layer = fout != nullptr;
  if (!fout) return ZM_ERROR;
  if (wcrx() == ZM_ERROR) return fubar();
  return 0;
}

// Reads a number option's value; false when it is missing.

}  // namespace

// ---- Public steps ----

void canit() {
  for (int i = 0; i < 10; ++i) sendline(CAN);
  for (int i = 0; i < 10; ++i) sendline(0x08);
  flushmo();
}

FILE* rz_open_file(const char* name, const char* mode, char* path, size_t pathlen) {
  if (pathlen) path[0] = '\0';
  // A ".CFG" name goes to the configuration folder; with none set the file layer
  // would stop the unit over a name from the far end.
  if (ends_with_cfg(name) && !fileuser_cfg_path[0]) return nullptr;
  char translated[QMX_PATH_MAX];
  if (_fileuser_path_translate(translated, sizeof translated, name, __FILE__, __LINE__) == 0) return nullptr;
  // The file layer stops the unit on an accounted path of FILEUSER_PATH_LIMIT or more
  // characters: such a name is refused like a file that cannot be opened.
  if (strlen(translated) >= FILEUSER_PATH_LIMIT) return nullptr;
  FILE* fp = _file_open(0, name, mode, __FILE__, __LINE__);
  if (fp && pathlen) snprintf(path, pathlen, "%s", translated);
  return fp;
}

void rz_close_file(FILE* fp) { _file_close(0, fp, __FILE__, __LINE__); }

int procheader(char* name) {
  const char* openmode = "wb";
  Thisbinary = !Rxascii || Rxbinary;
  if (Lzmanag) zmanag = Lzmanag;
  if (zconv == ZCNL) {
    if (!Rxbinary) Thisbinary = false;
  } else if (zconv == ZCBIN) {
    Thisbinary = true;
  } else if ((zmanag & ZM_MASK) == ZMAPND) {
    openmode = "ab";
  }
  header_defaults();
  const size_t namelen = strnlen(name, RZ_SECBUF);
  const char* info = name + namelen + 1;
  if (namelen < RZ_SECBUF && *info) {
    long length = DEFBYTL;
    unsigned long mtime = 0;
    unsigned mode = 0;
    const int got = sscanf(info, "%ld%lo%o", &length, &mtime, &mode);
    if (got >= 1) Bytesleft = length < 0 ? 0 : length;
    if (got >= 2) Modtime = static_cast<long>(mtime);
    if (got >= 3) Filemode = static_cast<int>(mode & 0xFFFFu);
    if (Filemode & 0xF000) Thisbinary = true;
    if (RzVerbose) fprintf(rz_err, "Incoming: %s %ld %lo %o\n", name, Bytesleft, static_cast<unsigned long>(Modtime),
                           static_cast<unsigned>(Filemode));
  } else {
    for (char* p = name; *p; ++p)
      if (*p == '/') *p = '_';
    const size_t n = strlen(name);
    if (n && name[n - 1] == '.') name[n - 1] = '\0';
  }
  if (strlen(name) > RZ_PATHLEN) {
    zperr("File name too long");
    return ZM_ERROR;
  }
  if (!RzZmodem && MakeLCPathname && !has_lower(name) && !(Filemode & 0xF000))
    for (char* p = name; *p; ++p) *p = static_cast<char>(tolower(static_cast<unsigned char>(*p)));
  snprintf(Pathname, sizeof Pathname, "%s", name);
  if (RzVerbose)
    fprintf(rz_err, "Receiving %s %s %s\n", name, Thisbinary ? "BIN" : "ASCII", openmode);
  if (!checkpath(name)) return RZ_REFUSED;
  if (Nflag) {
    // /dev/null is no file of the area: it is closed by fclose, not the file layer.
    fout = fopen("/dev/null", openmode);
    fout_layer = false;
    fout_path[0] = '\0';
    return fout ? 0 : ZM_ERROR;
  }
  fout = rz_open_hook(name, openmode, fout_path, sizeof fout_path);
  fout_layer = fout != nullptr;
  return fout ? 0 : ZM_ERROR;
}

void rxClear() {
  RzPort = 2;
  RzBaudrate = 115200;
  RzRxtimeout = 100;
  RzZrwindow = 1400;
  RzVerbose = 0;
  Rxascii = FALSE;
  Rxbinary = FALSE;
  Crcflg = FALSE;
  Zctlesc = TRUE;
  Lzmanag = 0;
  MakeLCPathname = TRUE;
  Rxclob = TRUE;
  Nflag = FALSE;
  zconv = zmanag = ztrans = 0;
  RzZmodem = FALSE;
  RzErrors = 0;
  tryzhdrtype = ZRINIT;
  memset(Attn, 0, sizeof Attn);
  Pathname[0] = '\0';
  header_defaults();
}

int RzMain(int argc, char** argv) {
  zmClear();
  RzRxtimeout = 100;
  rz_err = stderr;
  rz_run_log = nullptr;
  zm_side = &kRzSide;
  Txfcs32 = FALSE;
  Crc32t = FALSE;
  Crc32 = FALSE;
  fout = nullptr;
  fout_layer = false;
  fout_path[0] = '\0';
  const char* shell = getenv("SHELL");
  RzRestricted = (shell && (strstr(shell, "rsh") || strstr(shell, "rksh"))) ? TRUE : FALSE;

  // Invocation.
  RzProgname = argc > 0 && argv[0] ? argv[0] : "rz";
  while (*RzProgname == '-') ++RzProgname;
  if (const char* slash = strrchr(RzProgname, '/')) RzProgname = slash + 1;
  Batch = strcmp(RzProgname, "rz") == 0 || strcmp(RzProgname, "rb") == 0;
  Nozmodem = strcmp(RzProgname, "rb") == 0;

  // Options.
  bool bad = false, quiet = false, verbose_asked = false;
  int npats = 0;
  char** patts = nullptr;
  for (int i = 1; i < argc && !bad; ++i) {
    const char* cp = argv[i];
    if (*cp == '-') {
      ++cp;
      while (*cp && !bad) {
        int c = *cp++;
        if (c == '/' && *cp) c = toupper(static_cast<unsigned char>(*cp++));
        long value = 0;
        switch (c) {
          case '+': Lzmanag = ZMAPND; break;
          case 'a': Rxascii = TRUE; break;
          case 'b': Rxbinary = TRUE; break;
          case 'c': Crcflg = TRUE; break;
          case 'D': Nflag = TRUE; break;
          case 'e': Zctlesc = TRUE; break;
          case 'p': Lzmanag = ZMPROT; break;
          case 'q': quiet = true; RzVerbose = 0; break;
          case 'u': MakeLCPathname = FALSE; break;
          case 'v': verbose_asked = true; ++RzVerbose; break;
          case 'y': Rxclob = TRUE; break;
          case 'P':
            if (!zm_option_value(&i, argc, argv, &value)) bad = true;
            else RzPort = static_cast<int>(value);
            break;
          case 'B':
            if (!zm_option_value(&i, argc, argv, &value) || value <= 0) bad = true;
            else RzBaudrate = value;
            break;
          case 't':
            if (!zm_option_value(&i, argc, argv, &value) || value < 10 || value > 1000) bad = true;
            else RzRxtimeout = static_cast<int>(value);
            break;
          case 'w':
            if (!zm_option_value(&i, argc, argv, &value)) bad = true;
            else RzZrwindow = value;
            break;
          default: bad = true; break;
        }
      }
    } else if (!npats && argv[i][0]) {
      npats = argc - i;
      patts = argv + i;
    }
  }
  if (bad || npats > 1 || (Batch && npats)) {
    rz_usage();
    return RZ_FAILED;
  }
  if (verbose_asked) {
    rz_run_log = _file_open(0, "rzlog", "a", __FILE__, __LINE__);
    if (!rz_run_log) {
      std_printf("Can't open log file %s\n", "rzlog");
      return RZ_FAILED;
    }
    setvbuf(rz_run_log, nullptr, _IONBF, 0);
    rz_err = rz_run_log;
    fprintf(rz_err, "argv[0]=%s Progname=%s\n", argv[0], RzProgname);
  }
  if (!quiet && !verbose_asked) RzVerbose = 2;
  vfile("%s %s\n", RzProgname, "2.03 05-17-88");

  int outcome = RZ_OK;
  {
    ZmRunSignals signals(rz_signal_handler);
    zm_signal_action = rz_signal_exit;
    if (!modemInit(RzPort, static_cast<int>(RzBaudrate))) {
      outcome = RZ_FAILED;
    } else {
      if (wcreceive(npats, patts) == ZM_ERROR) {
        outcome = RZ_FAILED;
        canit();
        if (!RzZmodem) canit();
      }
      modemTerm();
    }
    zm_signal_action = nullptr;
  }
  close_fout();
  if (rz_run_log) {
    _file_close(0, rz_run_log, __FILE__, __LINE__);
    rz_run_log = nullptr;
  }
  rz_err = stderr;
  return outcome;
}
