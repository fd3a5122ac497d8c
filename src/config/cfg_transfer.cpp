// The record-file transfer between units (see cfg_transfer.h).
#include "config/cfg_transfer.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/cfg_convert.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "exec/thread.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// Largest mnemonic plus record text the walk handles; the work buffer is one byte larger, so a
// zero follows even the longest message.
constexpr WORD kMaxWithMnemonic = 323;
constexpr int kSlotsPerPause = 10;
constexpr DWORD kPauseMs = 20;

bool takes_part(WORD mtype) { return message_type[mtype].index_length != 0 && message_type[mtype].transferable; }

// The next transferable type along the first chain after `mtype`; FALSE at its end.
bool next_type(WORD* mtype) {
  // A link at or above CFG_MTYPE_COUNT ends the chain. The caller's type is written only on
  // success, so at the end the cursor still names the last type.
  WORD m = message_type[*mtype].next[0];
  while (m < CFG_MTYPE_COUNT && !takes_part(m)) m = message_type[m].next[0];
  if (m >= CFG_MTYPE_COUNT) return false;
  *mtype = m;
  return true;
}

// Record-header size of a file version; 0 for a version the store does not know.
WORD header_size_of(WORD version) {
  // The CFG_RECORD is the tail of either header size, which is why the reader takes it from the
  // end of the header and not from a fixed offset.
  if (version == 3) return 20;
  if (version == 1 || version == 2 || version == 4) return 12;
  return 0;
}

// The type's file opened for reading, checked, its header read; null otherwise
// (WARNING with the file's name when the check or the header read failed).
CFG_FHDL open_checked(WORD mtype, CFG_FILE* header, bool* unopened) {
  // `unopened` tells the two kinds of null apart: true when the open itself failed, false when the
  // file opened but its content was refused.
  const char* filename = message_type[mtype].filename;
  *unopened = false;
  CFG_FHDL fd = cfg_file_open(0, filename, "rb", __LINE__);
  if (!fd) {
    *unopened = true;
    return nullptr;
  }
  if (!cfg_file_check(mtype, fd, nullptr) || _fseek(fd, 0, SEEK_SET) != 0 ||
      _fread(header, 1, sizeof *header, fd) != sizeof *header) {
    LOG_ERROR(RPT_WARNING, filename);
    cfg_file_close(0, fd, __LINE__);
    return nullptr;
  }
  return fd;
}

void print_damaged(const BYTE* header_bytes, WORD header_size, const char* text, WORD mtype, WORD stored_crc,
                   WORD computed_crc, WORD stored_text_crc, WORD computed_text_crc) {
  (void)header_bytes;
  const WORD length = message_type[mtype].message_length;
  dbg_printf("\nrecord_header_crc 0x%x should be 0x%x (len=%d)", stored_crc, computed_crc, header_size - 2);
  dbg_printf("\nmsg_crc 0x%x should be 0x%x (len=%d)", stored_text_crc, computed_text_crc, length);
  for (WORD i = 0; i < length; i++) {
    if (i % 16 == 0) dbg_printf("\n");
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F)
      dbg_printf("%c", c);
    else
      dbg_printf("<%02x>", c);
  }
  dbg_printf("\nweb_server_status=%d recheader_len=%d mtype=%d ", web_get_web_server_status(), header_size, mtype);
}

}  // namespace

// Loops over the slots until one message is copied or the chain ends. The cursor is moved past a
// copied slot before returning, so the next call goes on with the following one.
BOOL cfg_file_transfer(char* buffer, WORD* buffer_length, WORD* mt, WORD* rno, CFGTFR_HOOK* hook) {
  if (!buffer || !buffer_length || !mt || !rno) return FALSE;
  // While the start-up runs, only the set-up thread may read the files; a set-up thread id of 0
  // lifts the restriction.
  if (cfg_file_startup && cfg_setup_thid != 0 && cfg_setup_thid != GetCurrentThreadId_raw()) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (*mt == CFG_TRANSFER_START) {
    *mt = first_message_type[0];
    *rno = 0;
  }
  if (*mt >= CFG_MTYPE_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // One variable carries the capacity in and the length out, so the capacity is saved before the
  // zero that means "no message" is stored.
  const WORD capacity = *buffer_length;
  *buffer_length = 0;
  if (!takes_part(*mt)) {
    if (!next_type(mt)) return FALSE;
    *rno = 0;
  }
  WORD header_size = header_size_of(cfg_file_ctrl[*mt].version);
  if (header_size == 0) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (message_type[*mt].version == 3 && header_size != 20) return TRUE;

  CfgLock lock(&cfg_rws);
  // The counts in the file header decide how many slots are read, so the held file has to be
  // closed before they are taken.
  cfg_file_close_held(*mt);
  CFG_FILE file_header{};
  bool unopened = false;
  CFG_FHDL fd = open_checked(*mt, &file_header, &unopened);
  if (!fd) {
    if (!unopened) return FALSE;  // the check or the header read failed: the transfer ends
    // A file that cannot be opened would stop the transfer for good: passed over.
    LOG_ERROR(RPT_WARNING, message_type[*mt].filename);
    const bool more = next_type(mt);
    *rno = 0;
    return more ? TRUE : FALSE;
  }
  BOOL result = TRUE;
  bool found = false;
  int looked = 0;
  // Mnemonic, then the record text behind it; cleared, with room for the longest text.
  std::vector<char> work(kMaxWithMnemonic + 1, 0);
  std::vector<BYTE> header(20, 0);
  WORD prefix = message_type[*mt].prefix_length;
  memcpy(work.data(), message_type[*mt].name + 2, prefix);
  while (!found) {
    const MESSAGE_TYPE& type = message_type[*mt];
    const WORD length = type.message_length;
    if (prefix + length > kMaxWithMnemonic) {
      LOG_ERROR(RPT_FATAL, "");
      break;
    }
    const WORD slots = static_cast<WORD>(file_header.used + file_header.unused);
    // Slots of equal size follow a 16-byte file header. With a text length of 50 and a 12-byte
    // record header, slot 3 starts at 16 + 3 * 62 = 202.
    const long at = 16 + static_cast<long>(*rno) * (length + header_size);
    memset(work.data() + prefix, 0, work.size() - prefix);
    // A read that stops at the end of the file need not set errno; clearing it keeps an older
    // error from being reported for this slot.
    errno = 0;
    const bool readable = *rno < slots && _fseek(fd, at, SEEK_SET) == 0 &&
                          _fread(header.data(), 1, header_size, fd) == header_size &&
                          _fread(work.data() + prefix, 1, length, fd) == length;
    if (*rno >= slots) {
      // A file without slots: nothing to look at.
    } else if (!readable) {
      // Reported and passed over, so that a short file cannot stop the transfer.
      cfg_error_code = CFGERR_FILE;
      LOG_ERROR(RPT_WARNING, errno ? strerror(errno) : "short read");
    } else {
      CFG_RECORD r{};
      memcpy(&r, header.data() + header_size - sizeof r, sizeof r);
      const WORD crc = CALC_RECORD_HEADER_CRC(*mt, header.data());
      const WORD text_crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(work.data() + prefix), length, __LINE__);
      // The used flag and the stored length are believed only after both checksums match.
      if (crc == r.crc && text_crc == r.text_crc) {
        if (r.used) {
          // The stored length is capped by the type's text length: with a 3-letter mnemonic and a
          // type length of 50, a stored 40 gives 43 and a stored 60 gives 53.
          const WORD total = static_cast<WORD>(prefix + (r.length < length ? r.length : length));
          // The test is strict, so a message of 43 characters needs a capacity of at least 44 and
          // the caller keeps room for a terminator. A longer one is reported and passed over.
          if (total < capacity) {
            memcpy(buffer, work.data(), total);
            *buffer_length = total;
            found = true;
          } else {
            LOG_ERROR(RPT_SOFTWARE, "Message too long");
          }
        } else if (hook && hook->fnc) {
          hook->fnc(hook);
        }
      } else {
        print_damaged(header.data(), header_size, work.data() + prefix, *mt, r.crc, crc, r.text_crc, text_crc);
        LOG_ERROR(RPT_WARNING, type.filename);
      }
    }
    (*rno)++;
    if (*rno >= slots) {
      cfg_file_close(0, fd, __LINE__);
      fd = nullptr;
      *rno = 0;
      // This also runs right after a record was copied, so the last slot of the last type can
      // yield its message together with FALSE.
      if (!next_type(mt)) {
        result = FALSE;
        break;
      }
      header_size = header_size_of(cfg_file_ctrl[*mt].version);
      if (header_size == 0) {
        LOG_ERROR(RPT_FATAL, "");
        break;
      }
      fd = open_checked(*mt, &file_header, &unopened);
      if (!fd) break;  // the next call meets it
      prefix = message_type[*mt].prefix_length;
      memset(work.data(), 0, work.size());
      memcpy(work.data(), message_type[*mt].name + 2, prefix);
    }
    if (++looked % kSlotsPerPause == 0) cfg_hooks.Sleep(kPauseMs);
  }
  if (fd) cfg_file_close(0, fd, __LINE__);
  if (*buffer_length > capacity) LOG_ERROR(RPT_FATAL, "");
  return result;
}
