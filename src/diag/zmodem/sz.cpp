// The ZMODEM file sender.
#include "diag/zmodem/sz.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "diag/zmodem/zm.h"
#include "diag/zmodem/zmline.h"
#include "platform/pathxlate.h"
#include "qmx_types.h"

namespace {

int SzVerbose = 0;
int SzRxtimeout = 100;
long SzWindow = 0;
long SzBaudrate = 115200;
int SzErrors = 0;
BOOL SzZmodem = FALSE;
FILE* sz_log = nullptr;
const ZM_SIDE kSzSide = {.verbose = &SzVerbose,
                         .rxtimeout = &SzRxtimeout,
                         .window = &SzWindow,
                         .baudrate = &SzBaudrate,
                         .errors = &SzErrors,
                         .zmodem = &SzZmodem,
                         .log = &sz_log};

constexpr int kSubpacket = 1024;
constexpr int kTries = 10;
long rx_buflen = 0;  // the receiver's buffer length, 0: full streaming

void header_pos(long pos) {
  Txhdr[ZP0] = static_cast<char>(pos & 0xFF);
  Txhdr[ZP1] = static_cast<char>((pos >> 8) & 0xFF);
  Txhdr[ZP2] = static_cast<char>((pos >> 16) & 0xFF);
  Txhdr[ZP3] = static_cast<char>((pos >> 24) & 0xFF);
}

long rx_pos() {
  return static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP0])) |
         (static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP1])) << 8) |
         (static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP2])) << 16) |
         (static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP3])) << 24);
}

// Start string and ZRQINIT; waits for the receiver's ZRINIT.
bool getzrxinit() {
  for (int n = 0; n < kTries; ++n) {
    switch (zgethdr(Rxhdr, 1)) {
      case ZRINIT: {
        const int flags = static_cast<unsigned char>(Rxhdr[ZF0]);
        Txfcs32 = (flags & CANFC32) ? TRUE : FALSE;
        if (flags & ESCCTL) Zctlesc = TRUE;
        rx_buflen = static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP0])) |
                    (static_cast<long>(static_cast<unsigned char>(Rxhdr[ZP1])) << 8);
        return true;
      }
      case ZCHALLENGE:
        header_pos(rx_pos());
        zshhdr(ZACK, Txhdr);
        continue;
      case ZCAN:
      case ZM_RCDO:
        return false;
      case ZRQINIT:
        if (Rxhdr[ZF0] == ZCOMMAND) continue;
        [[fallthrough]];
      default:
        header_pos(0);
        zshhdr(ZNAK, Txhdr);
        continue;
    }
  }
  return false;
}

// With -e the receiver is told to escape every control character.
bool sendzsinit() {
  if (!Zctlesc) return true;
  for (int n = 0; n < kTries; ++n) {
    header_pos(0);
    Txhdr[ZF0] = static_cast<char>(TESCCTL);
    zsbhdr(ZSINIT, Txhdr);
    char attn[1] = {'\0'};
    zsdata(attn, 1, ZCRCW);
    const int c = zgethdr(Rxhdr, 1);
    if (c == ZACK) return true;
    if (c == ZCAN || c == ZM_RCDO) return false;
  }
  return false;
}

// Waits for the receiver's answer during or after the data; returns the header type
// (ZRPOS sets *pos).
int getinsync(long* pos) {
  for (;;) {
    const int c = zgethdr(Rxhdr, 0);
    switch (c) {
      case ZRPOS:
        *pos = rx_pos();
        return c;
      case ZACK:
      case ZRINIT:
      case ZSKIP:
      case ZCAN:
      case ZM_RCDO:
      case ZM_TIMEOUT:
        return c;
      default:
        if (++SzErrors > kTries) return ZCAN;
        break;
    }
  }
}

// The file's data from `pos` to its end, then ZEOF. Returns 0 when the receiver
// confirmed the file, ZSKIP when it skipped it, ZM_ERROR otherwise.
int zsendfdata(FILE* in, long size) {
  long pos = 0;
  char buf[kSubpacket];
  for (int round = 0; round < kTries;) {
    if (fseek(in, pos, SEEK_SET) != 0) return ZM_ERROR;
    header_pos(pos);
    zsbhdr(ZDATA, Txhdr);
    bool restarted = false;
    for (;;) {
      const size_t n = fread(buf, 1, sizeof buf, in);
      const bool last = pos + static_cast<long>(n) >= size;
      zsdata(buf, static_cast<int>(n), last ? ZCRCE : ZCRCG);
      pos += static_cast<long>(n);
      if (last) break;
      // The receiver interrupts the stream with a header when it has lost data.
      const int c = readline(0);
      if (c == ZPAD || c == CAN) {
        long at = pos;
        const int h = getinsync(&at);
        if (h == ZRPOS) {
          pos = at;
          restarted = true;
          ++round;
          break;
        }
        if (h == ZSKIP) return ZSKIP;
        if (h == ZCAN || h == ZM_RCDO) return ZM_ERROR;
      }
    }
    if (restarted) continue;
    for (;;) {
      header_pos(pos);
      zsbhdr(ZEOF, Txhdr);
      long at = pos;
      const int h = getinsync(&at);
      if (h == ZRINIT) return 0;
      if (h == ZSKIP) return ZSKIP;
      if (h == ZRPOS) {
        pos = at;
        ++round;
        break;
      }
      if (h == ZCAN || h == ZM_RCDO) return ZM_ERROR;
      if (++round >= kTries) return ZM_ERROR;
    }
  }
  return ZM_ERROR;
}

// ZFILE with the name and its information, then the data.
int zsendfile(const char* name, FILE* in, long size, long mtime, unsigned mode, int left, long left_bytes) {
  char info[kSubpacket];
  const size_t nl = strnlen(name, 255);
  memcpy(info, name, nl);
  info[nl] = '\0';
  const int il = snprintf(info + nl + 1, sizeof info - nl - 1, "%lu %lo %o 0 %d %ld", static_cast<unsigned long>(size),
                          static_cast<unsigned long>(mtime), mode, left, left_bytes);
  const int length = static_cast<int>(nl) + 1 + (il > 0 ? il : 0) + 1;
  for (int n = 0; n < kTries; ++n) {
    header_pos(0);
    Txhdr[ZF0] = static_cast<char>(ZCBIN);
    zsbhdr(ZFILE, Txhdr);
    zsdata(info, length, ZCRCW);
    for (;;) {
      const int c = zgethdr(Rxhdr, 1);
      if (c == ZRINIT) continue;  // the receiver's earlier answer: wait for this one's
      if (c == ZSKIP) return 0;
      if (c == ZRPOS) {
        if (rx_pos() != 0) {
          // A restart point: the stream begins there.
          if (fseek(in, rx_pos(), SEEK_SET) != 0) return ZM_ERROR;
        }
        return zsendfdata(in, size);
      }
      if (c == ZCAN || c == ZM_RCDO || c == ZABORT || c == ZFIN) return ZM_ERROR;
      break;  // time-out, NAK or garbage: send the ZFILE again
    }
  }
  return ZM_ERROR;
}

void saybibi() {
  for (int n = 0; n < 3; ++n) {
    header_pos(0);
    zshhdr(ZFIN, Txhdr);
    const int c = zgethdr(Rxhdr, 0);
    if (c == ZFIN) {
      sendline('O');
      sendline('O');
      flushmo();
      return;
    }
    if (c == ZCAN || c == ZM_RCDO) return;
  }
}

void canit() {
  for (int i = 0; i < 10; ++i) sendline(CAN);
  for (int i = 0; i < 10; ++i) sendline(8);
}

}  // namespace

int SzMain(int argc, char** argv) {
  zm_side = &kSzSide;
  Zctlesc = FALSE;
  Txfcs32 = FALSE;
  Crc32t = FALSE;
  SzErrors = 0;
  SzZmodem = FALSE;
  int first_file = argc;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') {
      first_file = i;
      break;
    }
    for (const char* p = a + 1; *p; ++p) {
      switch (*p) {
        case 'e': Zctlesc = TRUE; break;
        case 'k': break;
        case 'q': SzVerbose = 0; break;
        default: return SZ_USAGE;
      }
    }
  }
  if (first_file >= argc) return SZ_USAGE;
  if (!modemInit(1, static_cast<int>(SzBaudrate))) return SZ_FAILED;
  int outcome = SZ_OK;
  // Start string and ZRQINIT.
  for (const char* p = "rz\r"; *p; ++p) sendline(*p);
  header_pos(0);
  zshhdr(ZRQINIT, Txhdr);
  if (!getzrxinit() || !sendzsinit()) {
    outcome = SZ_FAILED;
  } else {
    SzZmodem = TRUE;
    Crc32t = Txfcs32;
    for (int i = first_file; i < argc && outcome == SZ_OK; ++i) {
      char path[512] = "";
      if (_fileuser_path_translate(path, sizeof path, argv[i], __FILE__, __LINE__) == 0) {
        outcome = SZ_FAILED;
        break;
      }
      struct stat st {};
      FILE* in = fopen(path, "rb");
      if (in == nullptr || fstat(fileno(in), &st) != 0) {
        if (in) fclose(in);
        outcome = SZ_FAILED;
        break;
      }
      const char* base = strrchr(argv[i], '/');
      base = base ? base + 1 : argv[i];
      const int r = zsendfile(base, in, static_cast<long>(st.st_size), static_cast<long>(st.st_mtime),
                              static_cast<unsigned>(st.st_mode), argc - i, static_cast<long>(st.st_size));
      fclose(in);
      if (r == ZM_ERROR) outcome = SZ_FAILED;
    }
    if (outcome == SZ_OK)
      saybibi();
    else
      canit();
  }
  modemTerm();
  return outcome;
}
