// The console line's file-transfer receiver and its task (see ftran.h).
#include "config/console/ftran.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>

#include "config/console/qmxcona.h"
#include "config/console/qmxcona_setup.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/version.h"

namespace {

int open_for_writing(const char* name) { return open(name, O_WRONLY | O_CREAT | O_TRUNC, 0200); }

}  // namespace

int (*ft_file_open)(const char* name) = open_for_writing;

namespace {

enum { TS_IDLE = 0, TS_HEADER = 1, TS_DATA = 2 };
enum { HS_SIZE = 0, HS_ATTR, HS_DATE, HS_TIME, HS_CRC, HS_NAMELEN, HS_NAME, HS_SUM };

constexpr const char* kReady = "Ready for file transfer.\r\n";
constexpr const char* kErrors[13] = {
    "#00 File transfer complete.\r\n",
    "#01 Invalid character in header record.\r\n",
    "#02 File too large.\r\n",
    "#03 File name too long.\r\n",
    "#04 Header record check failed.\r\n",
    "#05 Invalid character in data record.\r\n",
    "#06 Data record too long.\r\n",
    "#07 Not enough data in data record.\r\n",
    "#08 Data record check failed.\r\n",
    "#09 File offset too large.\r\n",
    "#10 Not enough memory.\r\n",
    "#11 Incorrect CRC value.\r\n",
    "#12 Cannot save file.\r\n",
};
enum : int {
  R_COMPLETE = 1, R_HEADER_CHAR = 2, R_TOO_LARGE = 3, R_NAME_LONG = 4, R_HEADER_CHECK = 5, R_DATA_CHAR = 6,
  R_DATA_LONG = 7, R_DATA_SHORT = 8, R_DATA_CHECK = 9, R_OFFSET = 10, R_MEMORY = 11, R_CRC = 12, R_SAVE = 13,
};

struct FHEADER {
  DWORD lSize;
  BYTE bAttr;
  DWORD lDate;
  DWORD lTime;
  WORD nCRC;
  WORD nNameLen;
  char szName[255];
  WORD nCheck;
};

// Receiver state: the file-transfer task's own.
FHEADER FileHeader;
int nTransferState = TS_IDLE;
int nHeaderState = HS_SIZE;
int nCount = 0;
WORD nSum = 0;
WORD nCRC = 0;
int nProgress = 0;
BYTE bEncodedData[64];
std::unique_ptr<BYTE[]> pbFileImage;
// A reply that found no room in the last run's output.
char held_reply[FT_REPLY_SIZE];
int held_length = 0;

// The ring: the serial callback thread writes nPostPut, the task nPostGet.
BYTE PostBuffer[FT_RING_SIZE];
std::atomic<int> nPostPut{0}, nPostGet{0};

MAILBOX qmx_ft_rdy;
std::atomic<bool> ft_mailbox_ready{false};
TASKHDL ft_task_no = TASK_NONE;

int write_text(char* out, int size, std::string_view text) {
  if (!out || size <= 0) return static_cast<int>(text.size());
  const int n = static_cast<int>(text.size()) < size - 1 ? static_cast<int>(text.size()) : size - 1;
  std::memcpy(out, text.data(), static_cast<size_t>(n));
  out[n] = 0;
  return static_cast<int>(text.size());
}

void header_clear() {
  FileHeader = FHEADER{};
  nCount = 0;
  nSum = 0;
  nProgress = 0;
}

// DOS granularity, as the sender's file system keeps it: even seconds.
BOOL set_file_time(const char* name) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(FileHeader.lDate / 10000) - 1900;
  tm.tm_mon = static_cast<int>(FileHeader.lDate / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(FileHeader.lDate % 100);
  tm.tm_hour = static_cast<int>(FileHeader.lTime / 10000);
  tm.tm_min = static_cast<int>(FileHeader.lTime / 100 % 100);
  tm.tm_sec = static_cast<int>(FileHeader.lTime % 100) / 2 * 2;
  tm.tm_isdst = -1;
  const time_t when = mktime(&tm);
  if (when == static_cast<time_t>(-1)) return TRUE;  // no representable time: left unset
  const struct timespec times[2] = {{when, 0}, {when, 0}};
  return utimensat(AT_FDCWD, name, times, 0) == 0 ? TRUE : FALSE;
}

// The attribute bits on a POSIX file: read-only (bit 0) leaves it readable only.
BOOL set_file_attributes(const char* name) {
  const mode_t mode = (FileHeader.bAttr & 0x01) ? 0400 : 0600;
  return chmod(name, mode) == 0 ? TRUE : FALSE;
}

int save_file() {
  if (nCRC != FileHeader.nCRC) return R_CRC;
  const char* name = FileHeader.szName;
  const int fd = ft_file_open(name);
  if (fd < 0) return R_SAVE;
  DWORD done = 0;
  bool ok = true;
  while (done < FileHeader.lSize) {
    const DWORD piece = FileHeader.lSize - done < 32767 ? FileHeader.lSize - done : 32767;
    const ssize_t n = write(fd, pbFileImage.get() + done, piece);
    if (n != static_cast<ssize_t>(piece)) {
      ok = false;
      break;
    }
    done += piece;
  }
  close(fd);
  if (!ok) return R_SAVE;
  if (!set_file_time(name) || !set_file_attributes(name)) return R_SAVE;
  return R_COMPLETE;
}

// The data record just ended by ':': 0 or a result; progress text into `progress`.
int store_record(char* progress, int size, int* progress_length) {
  // A partial last group is completed with zeros, never with an earlier record's values.
  const int groups = (nCount + 3) / 4;
  for (int i = nCount; i < groups * 4; ++i) bEncodedData[i] = 0;
  BYTE decoded[48];
  int n = 0;
  for (int g = 0; g < groups; ++g) {
    const BYTE* v = bEncodedData + g * 4;
    const DWORD value = v[0] + 64u * v[1] + 4096u * v[2] + 262144u * v[3];
    decoded[n++] = static_cast<BYTE>(value);
    decoded[n++] = static_cast<BYTE>(value >> 8);
    decoded[n++] = static_cast<BYTE>(value >> 16);
  }
  if (n < 5) return R_DATA_SHORT;
  WORD sum = 0;
  for (int i = 0; i < n - 1; ++i) sum = static_cast<WORD>(sum + decoded[i]);
  nSum = sum;
  if ((sum & 0xFF) != decoded[n - 1]) return R_DATA_CHECK;
  const DWORD offset = decoded[0] | decoded[1] << 8 | decoded[2] << 16 | static_cast<DWORD>(decoded[3]) << 24;
  const DWORD length = static_cast<DWORD>(n - 5);
  // In 64 bits: an offset near 2^32 must not wrap past the test.
  const DDWORD end = static_cast<DDWORD>(offset) + length;
  if (end > static_cast<DDWORD>(FileHeader.lSize) + 48) return R_OFFSET;
  std::memcpy(pbFileImage.get() + offset, decoded + 4, length);
  DWORD counted = length;
  int result = 0;
  if (end < FileHeader.lSize) {
    const int pct = static_cast<int>(static_cast<DDWORD>(offset) * 100 / FileHeader.lSize);
    if (pct != nProgress) {
      nProgress = pct;
      char text[16];
      const int t = MySnprintf(text, sizeof text, "\r%3u%%", static_cast<unsigned>(pct));
      *progress_length = write_text(progress, size, std::string_view(text, static_cast<size_t>(t)));
    }
  } else {
    counted = offset < FileHeader.lSize ? FileHeader.lSize - offset : 0;
    result = R_COMPLETE;
  }
  for (DWORD i = 0; i < counted; ++i) nCRC = calculate_CRC(decoded[4 + i], nCRC);
  if (result == R_COMPLETE) result = save_file();
  return result;
}

int finish(int result, char* out, int size) {
  nTransferState = TS_IDLE;
  nHeaderState = HS_SIZE;
  pbFileImage.reset();
  char text[80];
  const int n = MySnprintf(text, sizeof text, "\r%s%s", result == R_COMPLETE ? "100%\r\n" : "", kErrors[result - 1]);
  dbg_printf("\nSoftware transfer: %s", kErrors[result - 1]);
  return write_text(out, size, std::string_view(text, static_cast<size_t>(n)));
}

BYTE hex_value(char c) { return qmxcona_hex(static_cast<BYTE>(c)); }

// One header character: 0 or a result.
int header_char(char c) {
  const bool digit = c >= '0' && c <= '9';
  const BYTE hex = hex_value(c);
  if (nHeaderState != HS_SUM) nSum = static_cast<WORD>(nSum + static_cast<BYTE>(c));
  ++nCount;
  switch (nHeaderState) {
    case HS_SIZE:
      if (!digit) return R_HEADER_CHAR;
      FileHeader.lSize = FileHeader.lSize * 10 + static_cast<DWORD>(c - '0');
      if (FileHeader.lSize > FT_MAX_SIZE) return R_TOO_LARGE;
      if (nCount == 10) nHeaderState = HS_ATTR, nCount = 0;
      return 0;
    case HS_ATTR:
      if (c != '0' && c != '1') return R_HEADER_CHAR;
      FileHeader.bAttr = static_cast<BYTE>(FileHeader.bAttr * 2 + (c - '0'));
      if (nCount == 8) nHeaderState = HS_DATE, nCount = 0;
      return 0;
    case HS_DATE:
      if (!digit) return R_HEADER_CHAR;
      FileHeader.lDate = FileHeader.lDate * 10 + static_cast<DWORD>(c - '0');
      if (nCount == 8) nHeaderState = HS_TIME, nCount = 0;
      return 0;
    case HS_TIME:
      if (!digit) return R_HEADER_CHAR;
      FileHeader.lTime = FileHeader.lTime * 10 + static_cast<DWORD>(c - '0');
      if (nCount == 6) nHeaderState = HS_CRC, nCount = 0;
      return 0;
    case HS_CRC:
      if (hex == 0xFF) return R_HEADER_CHAR;
      FileHeader.nCRC = static_cast<WORD>(FileHeader.nCRC * 16 + hex);
      if (nCount == 4) nHeaderState = HS_NAMELEN, nCount = 0;
      return 0;
    case HS_NAMELEN:
      if (!digit) return R_HEADER_CHAR;
      FileHeader.nNameLen = static_cast<WORD>(FileHeader.nNameLen * 10 + (c - '0'));
      if (nCount == 3) {
        if (FileHeader.nNameLen > 254) return R_NAME_LONG;
        // A name of no characters would never end: refused as a bad header.
        if (FileHeader.nNameLen == 0) return R_HEADER_CHAR;
        nHeaderState = HS_NAME;
        nCount = 0;
      }
      return 0;
    case HS_NAME:
      if (c < 0x20 || c > 0x7E) return R_HEADER_CHAR;
      FileHeader.szName[nCount - 1] = c;
      if (nCount == FileHeader.nNameLen) {
        FileHeader.szName[nCount] = 0;
        nHeaderState = HS_SUM;
        nCount = 0;
      }
      return 0;
    case HS_SUM:
      if (hex == 0xFF) return R_HEADER_CHAR;
      FileHeader.nCheck = static_cast<WORD>(FileHeader.nCheck * 16 + hex);
      if (nCount == 2) {
        nTransferState = TS_IDLE;
        nCount = 0;
        if ((nSum & 0xFF) != (FileHeader.nCheck & 0xFF)) return R_HEADER_CHECK;
      }
      return 0;
    default:
      return R_HEADER_CHAR;
  }
}

}  // namespace

int FTInitialize(char* poutput, int poutput_length) {
  nTransferState = TS_IDLE;
  nHeaderState = HS_SIZE;
  header_clear();
  pbFileImage.reset();
  held_length = 0;
  nPostGet = 0;
  nPostPut = 0;
  char text[200];
  const int n = MySnprintf(text, sizeof text, "### %s\r\n%s", QMX_1000_version, kReady);
  return write_text(poutput, poutput_length, std::string_view(text, static_cast<size_t>(n)));
}

void FTCharPost(char ch) {
  const int put = nPostPut.load();
  const int next = (put + 1) % FT_RING_SIZE;
  if (next == nPostGet.load()) return;  // full: dropped
  PostBuffer[put] = static_cast<BYTE>(ch);
  nPostPut.store(next);
}

int FTCharProcess(char ch, char* poutput, int poutput_length) {
  if (poutput && poutput_length > 0) poutput[0] = 0;
  int result = 0;
  if (ch == ';') {
    nTransferState = TS_HEADER;
    nHeaderState = HS_SIZE;
    header_clear();
    pbFileImage.reset();
    return 0;
  }
  if (ch == ':' && nHeaderState == HS_SUM && nTransferState != TS_HEADER) {
    int progress = 0;
    if (nTransferState == TS_DATA) {
      result = store_record(poutput, poutput_length, &progress);
    } else {
      pbFileImage.reset(new (std::nothrow) BYTE[static_cast<size_t>(FileHeader.lSize) + 48]());
      if (!pbFileImage) {
        result = R_MEMORY;
      } else {
        nTransferState = TS_DATA;
        nCRC = 0;
      }
    }
    nCount = 0;
    if (result == 0) return progress;
    return finish(result, poutput, poutput_length);
  }
  if (ch == '\r' && nTransferState == TS_IDLE && nHeaderState != HS_SUM)
    return write_text(poutput, poutput_length, kReady);
  if (static_cast<BYTE>(ch) < 0x20 || static_cast<BYTE>(ch) >= 0x80) return 0;
  if (nTransferState == TS_HEADER) {
    result = header_char(ch);
  } else if (nTransferState == TS_DATA) {
    if (ch < 0x3F || ch == 0x7F) {
      result = R_DATA_CHAR;
    } else if (nCount >= 64) {
      result = R_DATA_LONG;
    } else {
      bEncodedData[nCount++] = static_cast<BYTE>(ch - 0x3F);
    }
  }
  return result == 0 ? 0 : finish(result, poutput, poutput_length);
}

int FTProcess(char* poutput, int poutput_length) {
  int total = 0;
  if (poutput && poutput_length > 0) poutput[0] = 0;
  const int room = poutput_length - 1;
  if (held_length > 0) {
    if (held_length > room) return 0;
    std::memcpy(poutput, held_reply, static_cast<size_t>(held_length));
    total = held_length;
    held_length = 0;
  }
  while (nPostGet.load() != nPostPut.load()) {
    const int get = nPostGet.load();
    const char ch = static_cast<char>(PostBuffer[get]);
    nPostGet.store((get + 1) % FT_RING_SIZE);
    char reply[FT_REPLY_SIZE];
    const int n = FTCharProcess(ch, reply, sizeof reply);
    if (n <= 0) continue;
    if (total + n > room) {
      // The byte has already changed the state: its reply goes out next run.
      std::memcpy(held_reply, reply, static_cast<size_t>(n));
      held_length = n;
      break;
    }
    std::memcpy(poutput + total, reply, static_cast<size_t>(n));
    total += n;
  }
  if (poutput && poutput_length > 0) poutput[total] = 0;
  return total;
}

void ft_wake() {
  if (ft_mailbox_ready.load()) exec_mailbox_post(MAILBOX_DATA{}, &qmx_ft_rdy);
}

DWORD ft_rx_task(void* logical_port) {
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(logical_port));
  if (port != 1) LOG_ERROR(RPT_FATAL, "");
  for (;;) {
    LONG elapsed = 0;
    exec_mailbox_pend2(nullptr, &qmx_ft_rdy, 100, &elapsed);
    char reply[FT_REPLY_SIZE];
    if (FTProcess(reply, sizeof reply) > 0) QMXcona_send_text(port, reply);
    if (exec_task_return(ft_task_no)) return 0;
  }
}

BOOL ft_task_start(WORD port) {
  return qmxcona_task_begin(&ft_task_no, &qmx_ft_rdy, &ft_mailbox_ready, 10000, ft_rx_task,
                            reinterpret_cast<void*>(static_cast<uintptr_t>(port)), 2, TRUE, "file transfer task");
}

void ft_task_stop() { qmxcona_task_end(&ft_task_no, &qmx_ft_rdy, &ft_mailbox_ready); }
