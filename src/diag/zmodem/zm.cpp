// ZMODEM frame layer.
#include "diag/zmodem/zm.h"

#include <cstdarg>

#include "platform/crc16.h"

const char* const frametypes[FRTYPES + FTOFFSET + 1] = {
    "Carrier Lost", "TIMEOUT",    "ERROR",   "ZRQINIT", "ZRINIT",    "ZSINIT",   "ZACK",
    "ZFILE",        "ZSKIP",      "ZNAK",    "ZABORT",  "ZFIN",      "ZRPOS",    "ZDATA",
    "ZEOF",         "ZFERR",      "ZCRC",    "ZCHALLENGE", "ZCOMPL", "ZCAN",     "ZFREECNT",
    "ZCOMMAND",     "ZSTDERR",    "xxxxx"};
const char* const Zendnames[4] = {"ZCRCE", "ZCRCG", "ZCRCQ", "ZCRCW"};

const char* zm_frame_name(int result) {
  const int i = result + FTOFFSET;
  if (i < 0 || i > FRTYPES + FTOFFSET) return frametypes[FRTYPES + FTOFFSET];
  return frametypes[i];
}

const ZM_SIDE* zm_side = nullptr;

BOOL Zctlesc = TRUE;
BOOL Txfcs32 = FALSE;
BOOL Crc32t = FALSE;
BOOL Crc32 = FALSE;
int Znulls = 0;
int lastsent = 0;
char Attn[ZATTNLEN + 1];
int Rxcount = 0;
char Rxhdr[4];
char Txhdr[4];
int Rxtype = 0;
int Rxframeind = 0;
long Rxpos = 0;

// ---- CRC-32 table, built at compile time ----

namespace {

struct Crc32Table {
  DWORD v[256];
};

constexpr Crc32Table make_crc32_table() {
  Crc32Table t{};
  for (DWORD d = 0; d < 256; ++d) {
    DWORD r = d;
    for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    t.v[d] = r;
  }
  return t;
}
constexpr Crc32Table kCrc32 = make_crc32_table();
static_assert(kCrc32.v[1] == 0x77073096u && kCrc32.v[255] == 0x2D02EF8Du);

}  // namespace

#define QMX_CR3_ROW(i)                                                                                   \
  kCrc32.v[i], kCrc32.v[i + 1], kCrc32.v[i + 2], kCrc32.v[i + 3], kCrc32.v[i + 4], kCrc32.v[i + 5], \
      kCrc32.v[i + 6], kCrc32.v[i + 7]
const DWORD cr3tab[256] = {
    QMX_CR3_ROW(0),   QMX_CR3_ROW(8),   QMX_CR3_ROW(16),  QMX_CR3_ROW(24),  QMX_CR3_ROW(32),  QMX_CR3_ROW(40),
    QMX_CR3_ROW(48),  QMX_CR3_ROW(56),  QMX_CR3_ROW(64),  QMX_CR3_ROW(72),  QMX_CR3_ROW(80),  QMX_CR3_ROW(88),
    QMX_CR3_ROW(96),  QMX_CR3_ROW(104), QMX_CR3_ROW(112), QMX_CR3_ROW(120), QMX_CR3_ROW(128), QMX_CR3_ROW(136),
    QMX_CR3_ROW(144), QMX_CR3_ROW(152), QMX_CR3_ROW(160), QMX_CR3_ROW(168), QMX_CR3_ROW(176), QMX_CR3_ROW(184),
    QMX_CR3_ROW(192), QMX_CR3_ROW(200), QMX_CR3_ROW(208), QMX_CR3_ROW(216), QMX_CR3_ROW(224), QMX_CR3_ROW(232),
    QMX_CR3_ROW(240), QMX_CR3_ROW(248),
};
#undef QMX_CR3_ROW

// ---- Side settings ----

namespace {

int side_verbose() { return zm_side && zm_side->verbose ? *zm_side->verbose : 0; }
int side_rxtimeout() { return zm_side && zm_side->rxtimeout ? *zm_side->rxtimeout : 100; }
FILE* side_log() { return zm_side && zm_side->log ? *zm_side->log : nullptr; }
int side_errors() { return zm_side && zm_side->errors ? *zm_side->errors : 0; }

long garbage_limit() {
  const long window = zm_side && zm_side->window ? *zm_side->window : 1400;
  const long baud = zm_side && zm_side->baudrate ? *zm_side->baudrate : 115200;
  return window + baud;
}

void mark_zmodem() {
  if (zm_side && zm_side->zmodem) *zm_side->zmodem = TRUE;
}

WORD crc16(int c, WORD crc) { return crc1021_update(static_cast<BYTE>(c), crc); }

}  // namespace

void zperr(const char* fmt, ...) {
  FILE* log = side_log();
  if (side_verbose() <= 0 || !log) return;
  fprintf(log, "Retry %d: ", side_errors());
  va_list ap;
  va_start(ap, fmt);
  vfprintf(log, fmt, ap);
  va_end(ap);
  fputc('\n', log);
}

void vfile(const char* fmt, ...) {
  FILE* log = side_log();
  if (side_verbose() < 3 || !log) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(log, fmt, ap);
  va_end(ap);
  fputc('\n', log);
}

// ---- Sending ----

void zsendline(int c) {
  c &= 0xFF;
  if (c & 0x60) {
    sendline(lastsent = c);
    return;
  }
  bool escape;
  switch (c) {
    case 0x10: case 0x11: case 0x13: case 0x18: case 0x90: case 0x91: case 0x93:
      escape = true;
      break;
    case 0x0D: case 0x8D:
      escape = Zctlesc || (lastsent & 0x7F) == '@';
      break;
    default:
      escape = Zctlesc;
      break;
  }
  if (escape) {
    sendline(ZDLE);
    c ^= 0x40;
  }
  sendline(lastsent = c);
}

void zputhex(int c) {
  static const char digits[] = "0123456789abcdef";
  if (side_verbose() > 8) vfile("zputhex: %02X", c & 0xFF);
  sendline(digits[(c & 0xF0) >> 4]);
  sendline(digits[c & 0x0F]);
}

void zshhdr(int type, char* hdr) {
  vfile("zshhdr: %s %lx", zm_frame_name(type), static_cast<unsigned long>(rclhdr(hdr)));
  sendline(ZPAD);
  sendline(ZPAD);
  sendline(ZDLE);
  sendline(ZHEX);
  zputhex(type);
  Crc32t = FALSE;
  WORD crc = crc16(type, 0);
  for (int n = 0; n < 4; ++n) {
    zputhex(hdr[n]);
    crc = crc16(hdr[n], crc);
  }
  zputhex(crc >> 8);
  zputhex(crc);
  sendline(0x0D);
  sendline(0x8A);
  if (type != ZFIN && type != ZACK) sendline(XON);
  flushmo();
}

namespace {

void zsbh32(char* hdr, int type) {
  sendline(ZBIN32);
  zsendline(type);
  DWORD crc = UPDC32(type, 0xFFFFFFFFu);
  for (int n = 0; n < 4; ++n) {
    crc = UPDC32(static_cast<BYTE>(hdr[n]), crc);
    zsendline(hdr[n]);
  }
  crc = ~crc;
  for (int n = 0; n < 4; ++n) {
    zsendline(static_cast<int>(crc & 0xFF));
    crc >>= 8;
  }
}

void zsda32(const char* buf, int length, int frameend) {
  DWORD crc = 0xFFFFFFFFu;
  for (int i = 0; i < length; ++i) {
    const BYTE b = static_cast<BYTE>(buf[i]);
    zsendline(b);
    crc = UPDC32(b, crc);
  }
  sendline(ZDLE);
  sendline(frameend);
  crc = UPDC32(frameend, crc);
  crc = ~crc;
  for (int n = 0; n < 4; ++n) {
    zsendline(static_cast<int>(crc & 0xFF));
    crc >>= 8;
  }
}

}  // namespace

void zsbhdr(int type, char* hdr) {
  vfile("zsbhdr: %s %lx", zm_frame_name(type), static_cast<unsigned long>(rclhdr(hdr)));
  if (type == ZDATA)
    for (int n = Znulls; --n >= 0;) sendline(0);
  sendline(ZPAD);
  sendline(ZDLE);
  Crc32t = Txfcs32;
  if (Txfcs32) {
    zsbh32(hdr, type);
  } else {
    sendline(ZBIN);
    zsendline(type);
    WORD crc = crc16(type, 0);
    for (int n = 0; n < 4; ++n) {
      zsendline(hdr[n]);
      crc = crc16(hdr[n], crc);
    }
    zsendline(crc >> 8);
    zsendline(crc);
  }
  flushmo();
}

void zsdata(char* buf, int length, int frameend) {
  vfile("zsdata: %d %s", length, (frameend >= ZCRCE && frameend <= ZCRCW) ? Zendnames[frameend - ZCRCE] : "");
  if (Crc32t) {
    zsda32(buf, length, frameend);
  } else {
    WORD crc = 0;
    for (int i = 0; i < length; ++i) {
      zsendline(buf[i]);
      crc = crc16(buf[i], crc);
    }
    sendline(ZDLE);
    sendline(frameend);
    crc = crc16(frameend, crc);
    zsendline(crc >> 8);
    zsendline(crc);
  }
  if (frameend == ZCRCW) sendline(XON);
  flushmo();
}

// ---- Reading ----

int noxrd7() {
  for (;;) {
    int c = readline(side_rxtimeout());
    if (c < 0) return c;
    c &= 0x7F;
    switch (c) {
      case XON:
      case XOFF:
        continue;
      case '\r':
      case '\n':
      case ZDLE:
        return c;
      default:
        if (Zctlesc && !(c & 0x60)) continue;
        return c;
    }
  }
}

int zdlread() {
  int c;
  for (;;) {
    c = readline(side_rxtimeout());
    if (c < 0) return c;
    if (c & 0x60) return c;
    if (c == ZDLE) break;
    if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
    if (Zctlesc && !(c & 0x60)) continue;
    return c;
  }
  for (;;) {
    // The ZDLE was the first CAN; four more make five.
    if ((c = readline(side_rxtimeout())) < 0) return c;
    if (c == CAN && (c = readline(side_rxtimeout())) < 0) return c;
    if (c == CAN && (c = readline(side_rxtimeout())) < 0) return c;
    if (c == CAN && (c = readline(side_rxtimeout())) < 0) return c;
    switch (c) {
      case CAN:
        return GOTCAN;
      case ZCRCE:
      case ZCRCG:
      case ZCRCQ:
      case ZCRCW:
        return c | GOTOR;
      case ZRUB0:
        return 0x7F;
      case ZRUB1:
        return 0xFF;
      case XON:
      case XOFF:
      case XON | 0x80:
      case XOFF | 0x80:
        continue;
      default:
        if (Zctlesc && !(c & 0x60)) continue;
        if ((c & 0x60) == 0x40) return c ^ 0x40;
        break;
    }
    if (side_verbose() > 1) zperr("Bad escape sequence %x", c);
    return ZM_ERROR;
  }
}

int zgethex() {
  int c = noxrd7();
  if (c < 0) return c;
  int n = c - '0';
  if (n > 9) n -= ('a' - ':');
  if (n & ~0xF) return ZM_ERROR;
  c = noxrd7();
  if (c < 0) return c;
  int m = c - '0';
  if (m > 9) m -= ('a' - ':');
  if (m & ~0xF) return ZM_ERROR;
  c = (n << 4) | m;
  if (side_verbose() > 8) vfile("zgethex: %02X", c);
  return c;
}

int zrbhdr(char* hdr) {
  int c = zdlread();
  if (c & ~0xFF) return c;
  Rxtype = c;
  WORD crc = crc16(c, 0);
  for (int n = 0; n < 4; ++n) {
    if ((c = zdlread()) & ~0xFF) return c;
    crc = crc16(c, crc);
    hdr[n] = static_cast<char>(c);
  }
  for (int n = 0; n < 2; ++n) {
    if ((c = zdlread()) & ~0xFF) return c;
    crc = crc16(c, crc);
  }
  if (crc != 0) {
    zperr("Bad CRC");
    return ZM_ERROR;
  }
  mark_zmodem();
  return Rxtype;
}

int zrbhdr32(char* hdr) {
  int c = zdlread();
  if (c & ~0xFF) return c;
  Rxtype = c;
  DWORD crc = UPDC32(c, 0xFFFFFFFFu);
  for (int n = 0; n < 4; ++n) {
    if ((c = zdlread()) & ~0xFF) return c;
    crc = UPDC32(c, crc);
    hdr[n] = static_cast<char>(c);
  }
  for (int n = 0; n < 4; ++n) {
    if ((c = zdlread()) & ~0xFF) return c;
    crc = UPDC32(c, crc);
  }
  if (crc != ZM_CRC32_RESIDUE) {
    zperr("Bad CRC");
    return ZM_ERROR;
  }
  mark_zmodem();
  return Rxtype;
}

int zrhhdr(char* hdr) {
  int c = zgethex();
  if (c < 0) return c;
  Rxtype = c;
  WORD crc = crc16(c, 0);
  for (int n = 0; n < 4; ++n) {
    if ((c = zgethex()) < 0) return c;
    crc = crc16(c, crc);
    hdr[n] = static_cast<char>(c);
  }
  for (int n = 0; n < 2; ++n) {
    if ((c = zgethex()) < 0) return c;
    crc = crc16(c, crc);
  }
  if (crc != 0) {
    zperr("Bad CRC");
    return ZM_ERROR;
  }
  // The line end of a hex header.
  c = readline(1);
  if (c == 0x0D || c == 0x8D) (void)readline(1);
  mark_zmodem();
  return Rxtype;
}

int zgethdr(char* hdr, int eflag) {
  Rxframeind = Rxtype = 0;
  const long limit = garbage_limit();
  long garbage = 0;
  int cancount = 5;
  int c;
  // Each pass reads one byte of the search; `pending` holds a byte already read
  // that is to be counted as garbage.
  for (;;) {
    c = readline(side_rxtimeout());
    bool is_garbage = false;
    if (c == ZM_TIMEOUT || c == ZM_RCDO) goto done;
    if (c == CAN) {
      bool again = true;
      while (again) {
        again = false;
        if (--cancount <= 0) {
          c = ZCAN;
          goto done;
        }
        c = readline(1);
        if (c == ZM_TIMEOUT) break;
        if (c == ZCRCW) {
          c = ZM_ERROR;
          goto done;
        }
        if (c == ZM_RCDO) goto done;
        if (c == CAN) {
          again = true;
          continue;
        }
        is_garbage = true;
      }
      if (!is_garbage) continue;
    } else if (c != ZPAD && c != (ZPAD | 0x80)) {
      is_garbage = true;
    }
    if (!is_garbage) {
      // A pad: further pads are skipped, then ZDLE and the kind letter.
      cancount = 5;
      while ((c = noxrd7()) == ZPAD) {
      }
      if (c == ZM_TIMEOUT || c == ZM_RCDO) goto done;
      if (c == ZDLE) {
        c = noxrd7();
        switch (c) {
          case ZM_TIMEOUT:
          case ZM_RCDO:
            goto done;
          case ZBIN:
            Rxframeind = ZBIN;
            Crc32 = FALSE;
            c = zrbhdr(hdr);
            goto header;
          case ZBIN32:
            Rxframeind = ZBIN32;
            Crc32 = TRUE;
            c = zrbhdr32(hdr);
            goto header;
          case ZHEX:
            Rxframeind = ZHEX;
            Crc32 = FALSE;
            c = zrhhdr(hdr);
            goto header;
          case CAN:
            // As a CAN met in the search.
            if (--cancount <= 0) {
              c = ZCAN;
              goto done;
            }
            continue;
          default:
            break;
        }
      }
    }
    // Garbage.
    if (++garbage > limit) {
      zperr("Garbage count exceeded");
      return ZM_ERROR;
    }
    if (side_verbose() > 0 && side_log() && c >= 0) {
      const int shown = c & 0x7F;
      if ((eflag == 1 && (shown & 0x60)) || eflag > 1) fputc(shown, side_log());
    }
    cancount = 5;
  }
header:
  Rxpos = rclhdr(hdr);
done:
  if (c == GOTCAN) c = ZCAN;
  switch (c) {
    case ZNAK:
    case ZCAN:
    case ZM_ERROR:
    case ZM_TIMEOUT:
    case ZM_RCDO:
      zperr("Got %s", zm_frame_name(c));
      [[fallthrough]];
    default:
      if (c >= -3 && c <= FRTYPES)
        vfile("zgethdr: %s %lx", zm_frame_name(c), static_cast<unsigned long>(Rxpos));
      else
        vfile("zgethdr: %d %lx", c, static_cast<unsigned long>(Rxpos));
  }
  return c;
}

int zrdata(char* buf, int length) {
  const bool c32 = Rxframeind == ZBIN32;
  WORD crc = 0;
  DWORD crc32 = 0xFFFFFFFFu;
  Rxcount = 0;
  int count = 0;
  int c;
  for (;;) {
    c = zdlread();
    if (c & ~0xFF) {
      switch (c) {
        case GOTCRCE:
        case GOTCRCG:
        case GOTCRCQ:
        case GOTCRCW: {
          const int end = c;
          if (c32)
            crc32 = UPDC32(c & 0xFF, crc32);
          else
            crc = crc16(c & 0xFF, crc);
          for (int n = 0; n < (c32 ? 4 : 2); ++n) {
            c = zdlread();
            if (c & ~0xFF) {
              if (c == GOTCAN) {
                zperr("Sender Canceled");
                return ZCAN;
              }
              if (c == ZM_TIMEOUT) {
                zperr("TIMEOUT");
                return c;
              }
              zperr("Bad data subpacket");
              return c < 0 ? c : ZM_ERROR;
            }
            if (c32)
              crc32 = UPDC32(c, crc32);
            else
              crc = crc16(c, crc);
          }
          if (c32 ? crc32 != ZM_CRC32_RESIDUE : crc != 0) {
            zperr("Bad CRC");
            return ZM_ERROR;
          }
          Rxcount = count;
          vfile(c32 ? "zrdat32: %d %s" : "zrdata: %d  %s", Rxcount, Zendnames[(end - GOTCRCE) & 3]);
          return end;
        }
        case GOTCAN:
          zperr("Sender Canceled");
          return ZCAN;
        case ZM_TIMEOUT:
          zperr("TIMEOUT");
          return c;
        default:
          zperr("Bad data subpacket");
          return c;
      }
    }
    if (count > length) {
      zperr("Data subpacket too long");
      return ZM_ERROR;
    }
    buf[count++] = static_cast<char>(c);
    if (c32)
      crc32 = UPDC32(c, crc32);
    else
      crc = crc16(c, crc);
  }
}

// ---- Header positions ----

void stohdr(long pos) {
  Txhdr[ZP0] = static_cast<char>(pos & 0xFF);
  Txhdr[ZP1] = static_cast<char>((pos >> 8) & 0xFF);
  Txhdr[ZP2] = static_cast<char>((pos >> 16) & 0xFF);
  Txhdr[ZP3] = static_cast<char>((pos >> 24) & 0xFF);
}

long rclhdr(char* hdr) {
  unsigned long l = static_cast<BYTE>(hdr[ZP3]);
  l = (l << 8) | static_cast<BYTE>(hdr[ZP2]);
  l = (l << 8) | static_cast<BYTE>(hdr[ZP1]);
  l = (l << 8) | static_cast<BYTE>(hdr[ZP0]);
  return static_cast<long>(l);
}
