// The controller boards' boot loader: byte engines on the serial callback thread, the
// upload on the port task; they meet through three events under zez_mutex.
#include "panel/zez_btl.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "comm/serial/comasync.h"
#include "exec/handle.h"
#include "panel/zez_link.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"

ZEZ_BTL_CTRL uipbtl_control[2];
WORD uipbtl_event[2][256];
DWORD zez_btl_wait_ms = 1000;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

constexpr BYTE BTL_ACK = 0xFA;
constexpr BYTE BTL_NAK = 0xFB;
constexpr BYTE BTL_DLE = 0xF9;
constexpr WORD kRecordMax = 512;

const char* const kFirmwareFile[2] = {"UIPPGM.BIN", "ACOPGM.BIN"};

inline WORD ring(DWORD i) { return static_cast<WORD>(i % BTL_RING_SIZE); }

void firmware_path(WORD port_no, char* dst, size_t size) {
  std::snprintf(dst, size, "%s/%s", fileuser_system_path, kFirmwareFile[port_no & 1]);
}

// Sends one byte through the escaper (held: zez_mutex). TRUE when the byte itself went
// out (the step is done); FALSE when its escape went out and the step repeats.
bool emit(ZEZ_BTL_CTRL& c, LPORT lport, BYTE b, bool add_crc) {
  if (c._tx_dle) {
    c._tx_dle = FALSE;
    if (add_crc) c._tx_crc = ZEZ_CalculateCRC(&c._tx_chr, 1, c._tx_crc);
    AsyncSendChar(lport, c._tx_chr);
    return true;
  }
  if (b >= 0xF8 && b <= 0xFB) {
    c._tx_chr = b;
    c._tx_dle = TRUE;
    AsyncSendChar(lport, BTL_DLE);
    return false;
  }
  if (add_crc) c._tx_crc = ZEZ_CalculateCRC(&b, 1, c._tx_crc);
  AsyncSendChar(lport, b);
  return true;
}

// Accepts or rejects a received frame (held: zez_mutex).
void answer(ZEZ_BTL_CTRL& c, LPORT lport, bool ok) {
  if (c._tx_state != TXBTL_IDLE)
    c._tx_acknak = ok ? TAK_BTLACK : TAK_BTLNAK;
  else
    AsyncSendChar(lport, ok ? BTL_ACK : BTL_NAK);
}

WORD le16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
void put16(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
void put32(BYTE* p, DWORD v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

void btl_trace_tx(WORD port_no, const BYTE* buffer, WORD msglen, int line) {
  if (!debug_flag[64]) return;
  dbg_printf("\nUIPBTL[%d,%04d] %s: ", port_no, line, "TX");
  for (WORD i = 0; i < msglen && i < 16; ++i) dbg_printf("%02x ", buffer[i]);
}

// The firmware file, read once per upload.
struct Firmware {
  ZEZ_FILEHEADER header{};
  std::vector<BYTE> program;  // the bytes after the header as far as the file has them
};

enum class FileResult { Ok, Missing, Short, BadCrc };

FileResult read_firmware(WORD port_no, Firmware& fw, bool with_program) {
  char path[QMX_PATH_MAX + 16];
  firmware_path(port_no, path, sizeof path);
  if (debug_flag[64]) dbg_printf("\nOpening file: %s", path);
  FILE* f = std::fopen(path, "rb");
  if (!f) return FileResult::Missing;
  const size_t got = std::fread(&fw.header, 1, sizeof fw.header, f);
  if (got < sizeof fw.header) {
    std::fclose(f);
    return FileResult::Short;
  }
  const WORD crc = ZEZ_CalculateCRC(&fw.header, 28, 0);
  if (crc != static_cast<WORD>(fw.header.fileheader_crc) || (fw.header.fileheader_crc >> 16) != 0) {
    std::fclose(f);
    return FileResult::BadCrc;
  }
  if (with_program) {
    BYTE chunk[4096];
    size_t n;
    while (fw.program.size() < fw.header.pgm_length && (n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      fw.program.insert(fw.program.end(), chunk, chunk + n);
  }
  std::fclose(f);
  return FileResult::Ok;
}

// The upload's bookkeeping on the port task.
struct Upload {
  WORD port;
  LPORT lport;
  ZEZ_BTL_CTRL& c;
  const Firmware& fw;
  DWORD records = 0;
  int tries = 0;  // record-write failures and restarts together
  bool done = false;
  BOOL result = TRUE;

  void set_state(WORD s) {
    Lock hold(zez_mutex);
    c._task_state = s;
  }
  WORD state() {
    Lock hold(zez_mutex);
    return c._task_state;
  }
  void send_d(WORD numrec) { uipbtl_tx_upload_start(port, lport, numrec, TRUE); }

  // Sends the record at pgm_upcount, skipping records of 0xFF only; 'h' 0 when none
  // is left. A record the file does not hold ends the upload.
  void send_record() {
    const DWORD length = fw.header.pgm_length;
    while (c.pgm_upcount < length) {
      c.pgm_reclen = c.pgm_dncount < kRecordMax ? c.pgm_dncount : kRecordMax;
      if (c.pgm_upcount + c.pgm_reclen > fw.program.size()) {
        if (debug_flag[64]) dbg_printf("\n%s file read error - abort firmware update ", zez_port_name[port]);
        done = true;
        return;
      }
      const BYTE* rec = fw.program.data() + c.pgm_upcount;
      bool blank = true;
      for (DWORD i = 0; i < c.pgm_reclen && blank; ++i) blank = rec[i] == 0xFF;
      if (blank) {
        c.pgm_upcount += c.pgm_reclen;
        c.pgm_dncount -= c.pgm_reclen;
        continue;
      }
      std_printf("\n%s application record %04ld address 0x%04lx (%u%%) sent ", zez_port_name[port],
                 static_cast<long>(records), static_cast<unsigned long>(fw.header.pgm_start + c.pgm_upcount),
                 static_cast<unsigned>(static_cast<unsigned long long>(c.pgm_upcount) * 100 / length));
      uipbtl_tx_record_write(port, lport, fw.header.pgm_start + c.pgm_upcount, static_cast<WORD>(c.pgm_reclen), FALSE,
                             rec);
      ++records;
      return;
    }
    if (debug_flag[64])
      dbg_printf("\n%s code upload finished dnc=%d upc=%d pgmlen=%d ", zez_port_name[port],
                 static_cast<int>(c.pgm_dncount), static_cast<int>(c.pgm_upcount), static_cast<int>(length));
    uipbtl_tx_upload_end(port, lport, 0);
    set_state(TSKBTL_END);
  }

  void begin_records() {
    c.pgm_upcount = 0;
    c.pgm_dncount = fw.header.pgm_length;
    records = 0;
    set_state(TSKBTL_DATA);
    send_record();
  }

  void on_message(const BYTE* m, WORD len) {
    const WORD s = state();
    const BYTE cmd = m[0];
    if (s == TSKBTL_RQVER && cmd == 'c' && len >= 5) {
      const WORD version = le16(m + 1);
      const WORD crc = le16(m + 3);
      const WORD file_version = static_cast<WORD>(fw.header.pgm_version);
      if (version == 0xFFFF || crc == 0xFFFF) {
        if (debug_flag[64]) dbg_printf("\nZEZ program not present ");
        send_d(static_cast<WORD>(fw.header.pgm_length));
        set_state(TSKBTL_START);
      } else if (version == file_version && crc == static_cast<WORD>(fw.header.pgm_crc)) {
        if (debug_flag[64])
          dbg_printf("\n%s program version %d verified by panel controller: CRC=%04lx ", zez_port_name[port], version,
                     static_cast<unsigned long>(crc));
        uipbtl_tx_upload_end(port, lport, 2);
        set_state(TSKBTL_RUN);
      } else {
        if (debug_flag[64])
          dbg_printf("\n%s program version %d upload rejected by panel controller: CRC=%04lx ", zez_port_name[port],
                     version, static_cast<unsigned long>(crc));
        send_d(static_cast<WORD>(fw.header.pgm_length));
        set_state(TSKBTL_START);
      }
    } else if (s == TSKBTL_START && cmd == 'd') {
      begin_records();
    } else if (s == TSKBTL_DATA && cmd == 'd') {
      send_record();
    } else if (s == TSKBTL_DATA && cmd == 'g' && len >= 2) {
      if (m[1] == 0) {
        // The record is written: only now does the upload move past it.
        c.pgm_upcount += c.pgm_reclen;
        c.pgm_dncount -= c.pgm_reclen;
        send_record();
      } else if (++tries >= 3) {
        std_printf("\nBootloader failed to flash write address 0x%04lx (try=%d)",
                   static_cast<unsigned long>(fw.header.pgm_start + c.pgm_upcount), 3);
        result = FALSE;
        done = true;
      } else {
        send_record();
      }
    } else if (s == TSKBTL_RUN && cmd == 'h') {
      if (debug_flag[64]) dbg_printf("\n%s controller will now run firmware (1) ", zez_port_name[port]);
      done = true;
    }
  }

  void on_ack() {
    const WORD s = state();
    if (s == TSKBTL_END) {
      uipbtl_tx_reqver(port, lport);
      set_state(TSKBTL_RQVER);
    } else if (s == TSKBTL_RUN) {
      if (debug_flag[64]) dbg_printf("\n%s controller will now run ZEZ firmware (2) ", zez_port_name[port]);
      done = true;
    }
  }

  void on_timeout() {
    if (debug_flag[64]) dbg_printf("\n%s TIMEOUT task_state=%d ", zez_port_name[port], state());
    bool restart = false;
    {
      Lock hold(zez_mutex);
      if (++c._tx_retry > 2) {
        c._tx_retry = 0;
        c._task_state = TSKBTL_RQVER;
        restart = true;
      }
    }
    if (restart) {
      if (debug_flag[64]) dbg_printf("(abort after 3 retries) ");
      if (++tries > 2) {
        std_printf("\nBootloader not responding! (try=%d)", 3);
        result = FALSE;
        done = true;
        return;
      }
    }
    switch (state()) {
      case TSKBTL_RQVER:
        uipbtl_tx_reqver(port, lport);
        break;
      case TSKBTL_START:
        c.pgm_upcount = 0;
        c.pgm_dncount = fw.header.pgm_length;
        send_d(static_cast<WORD>(fw.header.pgm_length / kRecordMax));
        break;
      case TSKBTL_DATA:
        c.pgm_reclen = c.pgm_dncount < kRecordMax ? c.pgm_dncount : kRecordMax;
        send_record();
        break;
      case TSKBTL_END:
        uipbtl_tx_upload_end(port, lport, 0);
        break;
      case TSKBTL_RUN:
        uipbtl_tx_upload_end(port, lport, 2);
        break;
      default:
        break;
    }
  }

  // Takes every complete message out of the ring.
  void drain_messages() {
    for (;;) {
      BYTE m[BTL_RING_SIZE];
      WORD len = 0;
      {
        Lock hold(zez_mutex);
        if (c._rx_get == c._rx_put1) return;
        const WORD avail = ring(c._rx_put1 + BTL_RING_SIZE - c._rx_get);
        const BYTE cmd = c._rx_buffer[c._rx_get];
        std_printf("\n%s msg received get=%d put=%d cmd=%02x ", zez_port_name[port], c._rx_get, c._rx_put1, cmd);
        WORD size = uiptbl_message_size(cmd);
        if (size == 0 || size > avail) {
          // Unknown, or shorter than its command: nothing received is trusted.
          if (debug_flag[64])
            dbg_printf("\n%s unknown command get=%d put1=%d put2=%d ", zez_port_name[port], c._rx_get, c._rx_put1,
                       c._rx_put2);
          c._rx_get = c._rx_put1;
          return;
        }
        for (WORD i = 0; i < size; ++i) m[i] = c._rx_buffer[ring(c._rx_get + i)];
        c._rx_get = ring(c._rx_get + size);
        len = size;
        if (cmd == 'f' && c._task_state == TSKBTL_RQVER) {
          const WORD extra = le16(m + 5);
          const WORD left = ring(c._rx_put1 + BTL_RING_SIZE - c._rx_get);
          c._rx_get = ring(c._rx_get + (extra < left ? extra : left));
          continue;
        }
        if (debug_flag[64]) {
          dbg_printf("\nUIPBTL%s:", "RX");
          for (WORD i = 0; i < len && i < 16; ++i) dbg_printf("[%02X]", m[i]);
        }
      }
      on_message(m, len);
      if (done) return;
    }
  }
};

}  // namespace

WORD uiptbl_message_size(BYTE cmd) {
  switch (cmd) {
    case 'a':
    case 'b':
      return 1;
    case 'c':
      return 5;
    case 'd':
      return 4;
    case 'e':
      return 8;
    case 'f':
    case 'i':
      return 7;
    case 'g':
    case 'h':
      return 2;
    default:
      return 0;
  }
}

void zez_btl_init(WORD port_no) {
  if (port_no > 1) return;
  Lock hold(zez_mutex);
  ZEZ_BTL_CTRL& c = uipbtl_control[port_no];
  c._tx_state = TXBTL_IDLE;
  c._rx_state = RXBTL_IDLE;
  c._task_state = TSKBTL_RQVER;
  c._tx_upcount = c._tx_dncount = 0;
  c._tx_dle = c._rx_dle = FALSE;
  c._tx_acknak = TAK_BTLIDLE;
  c._tx_retry = 0;
  c._rx_put1 = c._rx_put2 = c._rx_get = 0;
  c.port_no = port_no;
  static const char* const names[3] = {"btlevt_ack", "btlevt_nak", "btlevt_rxmsg"};
  HANDLE* events[3] = {&c.event_rx_ack, &c.event_rx_nak, &c.event_rx_msg};
  for (int i = 0; i < 3; ++i) {
    if (*events[i]) continue;
    *events[i] = CreateEvent(nullptr, FALSE, FALSE, names[i]);
    if (!*events[i]) REPORT_ERROR(RPT_FATAL, "ZEZ boot loader event");
  }
}

void zez_btl_prep(WORD port_no, WORD* version, WORD* crc, WORD* platform) {
  *version = *crc = *platform = 0xFFFF;
  if (port_no > 1) return;
  Firmware fw;
  switch (read_firmware(port_no, fw, false)) {
    case FileResult::Missing:
      REPORT_ERROR(RPT_WARNING, "Error opening panel controller firmware file");
      return;
    case FileResult::Short:
      REPORT_ERROR(RPT_WARNING, "Bad peripheral controller firmware file header");
      return;
    case FileResult::BadCrc:
      REPORT_ERROR(RPT_WARNING, "Bad peripheral controller firmware file CRC");
      return;
    case FileResult::Ok:
      break;
  }
  if (debug_flag[64])
    dbg_printf("\n%s code file %d bytes program size %d bytes ", zez_port_name[port_no], static_cast<int>(ZEZ_FILE_SIZE),
               static_cast<int>(fw.header.pgm_length));
  *version = static_cast<WORD>(fw.header.pgm_version);
  *crc = static_cast<WORD>(fw.header.pgm_crc);
  *platform = static_cast<WORD>(fw.header.pgm_version >> 16);
}

BOOL zez_btl_main(WORD port_no, LPORT logical_port, WORD* version, WORD* crc, WORD* platform) {
  *version = *crc = *platform = 0xFFFF;
  if (port_no > 1) return TRUE;
  Firmware fw;
  switch (read_firmware(port_no, fw, true)) {
    case FileResult::Missing: {
      REPORT_ERROR(RPT_WARNING, "Error opening panel controller firmware file");
      char path[QMX_PATH_MAX + 16];
      firmware_path(port_no, path, sizeof path);
      std_printf("\n file=%s ", path);
      return TRUE;
    }
    case FileResult::Short:
      REPORT_ERROR(RPT_WARNING, "Bad panel controller firmware file header");
      return TRUE;
    case FileResult::BadCrc:
      REPORT_ERROR(RPT_WARNING, "Bad panel controller firmware file CRC");
      return TRUE;
    case FileResult::Ok:
      break;
  }
  if (debug_flag[64])
    dbg_printf("\n%s code file %d bytes program size %d bytes ", zez_port_name[port_no], static_cast<int>(ZEZ_FILE_SIZE),
               static_cast<int>(fw.header.pgm_length));
  *version = static_cast<WORD>(fw.header.pgm_version);
  *crc = static_cast<WORD>(fw.header.pgm_crc);
  *platform = static_cast<WORD>(fw.header.pgm_version >> 16);

  ZEZ_BTL_CTRL& c = uipbtl_control[port_no];
  Upload up{.port = port_no, .lport = logical_port, .c = c, .fw = fw};
  uipbtl_tx_reqver(port_no, logical_port);
  up.set_state(TSKBTL_RQVER);
  const HANDLE events[3] = {c.event_rx_msg, c.event_rx_ack, c.event_rx_nak};
  while (!up.done) {
    // The wait may end early without an event (the emulation layer's contract): it
    // counts as a time-out only once its full time has passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(zez_btl_wait_ms);
    DWORD r = WAIT_TIMEOUT;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      r = WaitForMultipleObjects(3, events, FALSE, static_cast<DWORD>(left.count()));
      if (r != WAIT_TIMEOUT) break;
    }
    if (r == WAIT_OBJECT_0) {
      up.drain_messages();
    } else if (r == WAIT_OBJECT_0 + 1) {
      up.on_ack();
    } else if (r == WAIT_OBJECT_0 + 2 || r == WAIT_TIMEOUT) {
      up.on_timeout();
    } else {
      std_printf("\nUIPBTL unknown event rx'd ");
      REPORT_ERROR(RPT_FATAL, "UIPBTL wait");
      return FALSE;
    }
  }
  return up.result;
}

void uipbtl_interrupt(WORD logical_port, WORD interrupt_type, void*) {
  if (logical_port >= 13) return;
  const short panel = zez_port_lookup[logical_port];
  if (panel < 0 || panel > 1) return;
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(logical_port, 4);
      return;
    case AE_TX_READY:
      uipbtl_tx_interrupt(static_cast<WORD>(panel), logical_port);
      return;
    case AE_RECEIVE: {
      BYTE b = 0;
      if (AsyncReceiveChar(logical_port, &b) == 0) uipbtl_rx_interrupt(static_cast<WORD>(panel), logical_port, b);
      return;
    }
    case AE_LINE: {
      BYTE b = 0;
      AsyncReceiveChar(logical_port, &b);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "UIPBTL unknown serial callback");
      return;
  }
}

BOOL uipbtl_tx_interrupt(WORD port_no, LPORT lport) {
  if (port_no > 1) return FALSE;
  Lock hold(zez_mutex);
  ZEZ_BTL_CTRL& c = uipbtl_control[port_no];
  switch (c._tx_state) {
    case TXBTL_BC1:
      if (!c._tx_dle) c._tx_crc = 0;
      if (emit(c, lport, static_cast<BYTE>(c._tx_dncount), true)) c._tx_state = TXBTL_BC2;
      return TRUE;
    case TXBTL_BC2:
      if (emit(c, lport, static_cast<BYTE>(c._tx_dncount >> 8), true))
        c._tx_state = c._tx_dncount == 0 ? TXBTL_CRC1 : TXBTL_DATA;
      return TRUE;
    case TXBTL_DATA:
      if (emit(c, lport, c._tx_buffer[c._tx_upcount % BTL_RING_SIZE], true)) {
        ++c._tx_upcount;
        if (c._tx_upcount >= c._tx_dncount) c._tx_state = TXBTL_CRC1;
      }
      return TRUE;
    case TXBTL_CRC1:
      if (emit(c, lport, static_cast<BYTE>(c._tx_crc), false)) c._tx_state = TXBTL_CRC2;
      return TRUE;
    case TXBTL_CRC2:
      if (emit(c, lport, static_cast<BYTE>(c._tx_crc >> 8), false)) {
        c._tx_state = TXBTL_ACKNAK;
        AsyncEnableInterrupt(lport, 2, 0);
        if (c._tx_acknak != TAK_BTLIDLE) {
          AsyncSendChar(lport, c._tx_acknak == TAK_BTLACK ? BTL_ACK : BTL_NAK);
          c._tx_acknak = TAK_BTLIDLE;
        }
      }
      return TRUE;
    default:
      return FALSE;
  }
}

BOOL uipbtl_rx_interrupt(WORD port_no, LPORT lport, BYTE chr) {
  if (port_no > 1) return FALSE;
  Lock hold(zez_mutex);
  ZEZ_BTL_CTRL& c = uipbtl_control[port_no];
  if (c._rx_dle) {
    c._rx_dle = FALSE;
  } else {
    if ((chr == BTL_ACK || chr == BTL_NAK) && c._tx_state == TXBTL_ACKNAK) {
      SetEvent(chr == BTL_ACK ? c.event_rx_ack : c.event_rx_nak);
      c._tx_state = TXBTL_IDLE;
      c._rx_state = RXBTL_IDLE;
      return FALSE;
    }
    if (chr == BTL_DLE) {
      c._rx_dle = TRUE;
      return c._rx_state != RXBTL_IDLE;
    }
  }
  switch (c._rx_state) {
    case RXBTL_IDLE:
      if (chr != 0xF8) return FALSE;
      c._rx_crc = 0;
      c._rx_state = RXBTL_BC1;
      return TRUE;
    case RXBTL_BC1:
      c._rx_crc = ZEZ_CalculateCRC(&chr, 1, c._rx_crc);
      c._rx_dncount = chr;
      c._rx_state = RXBTL_BC2;
      return TRUE;
    case RXBTL_BC2: {
      c._rx_crc = ZEZ_CalculateCRC(&chr, 1, c._rx_crc);
      c._rx_dncount = static_cast<WORD>(c._rx_dncount | (chr << 8));
      c._rx_put2 = c._rx_put1;
      c._rx_upcount = 0;
      if (c._rx_dncount >= BTL_RING_SIZE) {
        c._rx_state = RXBTL_IDLE;
        return FALSE;
      }
      // A message that would run over unread ones is refused; the board repeats it.
      const WORD used = ring(c._rx_put1 + BTL_RING_SIZE - c._rx_get);
      if (c._rx_dncount > BTL_RING_SIZE - 1 - used) {
        c._rx_state = RXBTL_IDLE;
        answer(c, lport, false);
        return FALSE;
      }
      c._rx_state = c._rx_dncount == 0 ? RXBTL_CRC1 : RXBTL_DATA;
      return TRUE;
    }
    case RXBTL_DATA:
      c._rx_crc = ZEZ_CalculateCRC(&chr, 1, c._rx_crc);
      c._rx_buffer[c._rx_put2] = chr;
      c._rx_put2 = ring(c._rx_put2 + 1U);
      ++c._rx_upcount;
      if (c._rx_upcount >= c._rx_dncount) c._rx_state = RXBTL_CRC1;
      return TRUE;
    case RXBTL_CRC1:
      if (chr != static_cast<BYTE>(c._rx_crc)) break;
      c._rx_state = RXBTL_CRC2;
      return TRUE;
    case RXBTL_CRC2:
      if (chr != static_cast<BYTE>(c._rx_crc >> 8)) break;
      c._rx_put1 = c._rx_put2;
      c._rx_state = RXBTL_IDLE;
      SetEvent(c.event_rx_msg);
      answer(c, lport, true);
      return FALSE;
    default:
      c._rx_state = RXBTL_IDLE;
      return FALSE;
  }
  c._rx_state = RXBTL_IDLE;
  answer(c, lport, false);
  return FALSE;
}

void uipbtl_tx_write(WORD port_no, LPORT logical_port, const BYTE* buffer, WORD msglen) {
  if (port_no > 1 || msglen >= BTL_RING_SIZE) return;
  btl_trace_tx(port_no, buffer, msglen, __LINE__);
  {
    Lock hold(zez_mutex);
    ZEZ_BTL_CTRL& c = uipbtl_control[port_no];
    std::memcpy(c._tx_buffer, buffer, msglen);
    c._tx_dncount = msglen;
    c._tx_upcount = 0;
    c._tx_crc = 0;
    c._tx_dle = FALSE;
    c._tx_state = TXBTL_BC1;
    // An acknowledgement not yet taken belongs to the previous frame: the upload must
    // not read it as this one's.
    if (c.event_rx_ack) ResetEvent(c.event_rx_ack);
    if (c.event_rx_nak) ResetEvent(c.event_rx_nak);
  }
  zez_tx_btlmsg(port_no, 0xF8);
  (void)logical_port;
}

void uipbtl_tx_reset(WORD port_no, LPORT lport) {
  const BYTE m[1] = {'a'};
  uipbtl_tx_write(port_no, lport, m, 1);
}

void uipbtl_tx_reqver(WORD port_no, LPORT lport) {
  const BYTE m[1] = {'b'};
  uipbtl_tx_write(port_no, lport, m, 1);
}

void uipbtl_tx_upload_start(WORD port_no, LPORT lport, WORD numrec, BOOL erase) {
  BYTE m[4] = {'d'};
  put16(m + 1, numrec);
  m[3] = erase ? 1 : 0;
  uipbtl_tx_write(port_no, lport, m, 4);
}

void uipbtl_tx_upload_end(WORD port_no, LPORT lport, BYTE mode) {
  const BYTE m[2] = {'h', mode};
  uipbtl_tx_write(port_no, lport, m, 2);
}

void uipbtl_tx_record_write(WORD port_no, LPORT lport, DWORD address, WORD reclen, BOOL erase,
                            const BYTE* code_buffer) {
  if (reclen > BTL_RING_SIZE - 9) return;
  BYTE m[BTL_RING_SIZE];
  m[0] = 'e';
  put32(m + 1, address);
  put16(m + 5, reclen);
  m[7] = erase ? 1 : 0;
  std::memcpy(m + 8, code_buffer, reclen);
  uipbtl_tx_write(port_no, lport, m, static_cast<WORD>(8 + reclen));
}

void uipbtl_tx_record_response(WORD port_no, LPORT lport, BOOL ok) {
  const BYTE m[2] = {'g', static_cast<BYTE>(ok ? 0 : 1)};
  uipbtl_tx_write(port_no, lport, m, 2);
}

void uipbtl_tx_record_read(WORD port_no, LPORT lport, DWORD address, WORD reclen) {
  BYTE m[7] = {'f'};
  put32(m + 1, address);
  put16(m + 5, reclen);
  uipbtl_tx_write(port_no, lport, m, 7);
}
