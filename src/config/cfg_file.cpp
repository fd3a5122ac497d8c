// Record files: format, per-type state and the file primitives (see cfg_file.h).
#include "config/cfg_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/cfg_msgtab.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"

// Per type: the version and counts of its file and, while fast saving holds the file open, its
// handle in fd. Version 0 means that none has been set yet, and several functions below report
// that as FATAL.
tag_cfg_file_ctrl cfg_file_ctrl[50];
// Holds the code of the latest failure; a later success in these functions does not reset it.
WORD cfg_error_code = CFGERR_OK;
RW_SEMAPHORE cfg_rws;
RW_SEMAPHORE cfg_hash_rws;
// Indexed by file version, with 0 for the invalid version 0. Version 3 has 20 bytes because 8
// bytes of record info precede the 12-byte header.
const WORD cfgsave_record_header_size_lookup[5] = {0, 12, 12, 20, 12};

namespace {

constexpr WORD kNpType = CFG_MTYPE_NP;
// Upper limit of what cfg_file_check3 reads back from one file.
constexpr size_t kReadbackBufferSize = 500000;

// An open, seek, read or write failure: the system's error text, then the code.
void file_failure(const char* text, int line) {
  // errno is taken before anything else can change it, and the code is set before
  // cfg_report_error, which prints it.
  const int err = errno;
  cfg_error_code = CFGERR_FILE;
  _report_error(RPT_WARNING, strerror(err), __FILE__, line, TRUE, FALSE);
  cfg_report_error(RPT_SYSTEM, text, static_cast<WORD>(line));
}

// A wrong name, length or header CRC.
void data_failure(WORD code, int line) {
  cfg_error_code = code;
  cfg_report_error(RPT_SYSTEM, "", static_cast<WORD>(line));
}

// Leaves fd at byte 16, the first record.
bool read_header(CFG_FHDL fd, CFG_FILE* header) {
  return _fseek(fd, 0, SEEK_SET) == 0 && _fread(header, 1, sizeof *header, fd) == sizeof *header;
}

// Puts the new CRC into the caller's header too. The counts must be final by then, as the CRC is
// made from the header as it stands.
bool write_header(CFG_FHDL fd, CFG_FILE* header) {
  header->crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(header), CFG_FILE_CRC_BYTES, __LINE__);
  // Flushed here, so that a write the disk refuses shows as a failure of this call
  // and not only at the close.
  return _fseek(fd, 0, SEEK_SET) == 0 && _fwrite(header, 1, sizeof *header, fd) == sizeof *header && fflush(fd) == 0;
}

WORD header_crc(const CFG_FILE& header) {
  return _calculate_array_CRC(reinterpret_cast<const BYTE*>(&header), CFG_FILE_CRC_BYTES, __LINE__);
}

// The field need not be terminated, so the comparison stops at its width. The length test keeps a
// type name longer than the field from matching by its first characters.
bool name_matches(const CFG_FILE& header, WORD mtype) {
  return strncmp(header.name, message_type[mtype].name, sizeof header.name) == 0 &&
         strlen(message_type[mtype].name) <= sizeof header.name;
}

// Used and unused records both take up space. With 2 used, 8 unused, 100 bytes of text and a
// 20-byte record header this is 16 + 10 * 120 = 1216.
long expected_length(const CFG_FILE& header, WORD mtype, WORD record_header_size) {
  return 16L + (static_cast<long>(header.used) + header.unused) *
                   (static_cast<long>(message_type[mtype].message_length) + record_header_size);
}

// Steps shared by the checks: the header and the file's length.
struct Examined {
  CFG_FILE header;
  long length;
  // Taken from the version in the file, not from the type's current version, so that an older file
  // is measured by its own layout.
  WORD record_header_size;
};

// Judges nothing but the reading itself; the callers compare. It leaves fd at the end of the file,
// so a caller that goes on reading has to seek first.
bool examine(WORD mtype, CFG_FHDL fd, Examined* e) {
  if (!read_header(fd, &e->header)) {
    file_failure("", __LINE__);
    return false;
  }
  if (_fseek(fd, 0, SEEK_END) != 0 || (e->length = ftell(fd)) == -1) {
    file_failure("", __LINE__);
    return false;
  }
  e->record_header_size = cfgsave_record_header_size1(e->header.version, __FILE__, __LINE__);
  (void)mtype;
  return true;
}

// The header of a new file of the type, counts zero.
CFG_FILE new_header(WORD mtype) {
  // The CRC is still 0 here; write_header fills it in.
  CFG_FILE header{};
  const size_t n = strnlen(message_type[mtype].name, sizeof header.name);
  memcpy(header.name, message_type[mtype].name, n);
  header.version = message_type[mtype].version;
  return header;
}

}  // namespace

// The version comes from cfg_file_ctrl, so that entry must be set first. The pointers lead into
// the view itself: a copied view would still point at the header of the one it was copied from.
BOOL cfg_record_view_build(WORD mtype, CFG_RECORD_VIEW* view) {
  if (mtype >= CFG_MTYPE_COUNT || !view) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD version = cfg_file_ctrl[mtype].version;
  if (version == 0 || version > 4) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  memset(view->header, 0, sizeof view->header);
  view->header_size = cfgsave_record_header_size_lookup[version];
  view->record_no = 0;
  // In version 3 the info stands before the record header and is the payload. The other versions
  // have no info, and their payload is just the record number kept beside the header.
  if (version == 3) {
    view->info = reinterpret_cast<RECORD_INFO_TAG*>(view->header);
    view->record = reinterpret_cast<CFG_RECORD*>(view->header + sizeof(RECORD_INFO_TAG));
    view->payload = view->info;
    view->payload_size = sizeof(RECORD_INFO_TAG);
  } else {
    view->info = nullptr;
    view->record = reinterpret_cast<CFG_RECORD*>(view->header);
    view->payload = &view->record_no;
    view->payload_size = sizeof(WORD);
  }
  return TRUE;
}

// ---- File primitives ----

CFG_FHDL cfg_file_open(WORD u, const char* filename, const char* format, int line) {
  return _file_open(u, filename, format, __FILE__, line);
}

void cfg_file_close(WORD u, CFG_FHDL fd, int line) { _file_close(u, fd, __FILE__, line); }

// The size argument is ignored: `count` is a number of bytes, and so is the result. A caller
// passing 4 and 10 would get 10 bytes, not 40.
size_t _fread(void* buffer, size_t, size_t count, CFG_FHDL fd) { return fread(buffer, 1, count, fd); }

namespace {
size_t stdio_write(const void* buffer, size_t count, CFG_FHDL fd) { return fwrite(buffer, 1, count, fd); }
}  // namespace

// _fwrite goes through this pointer, so exchanging it redirects the writes of headers and records
// alike. A replacement must return the number of bytes written.
size_t (*cfg_file_write)(const void* buffer, size_t count, CFG_FHDL fd) = stdio_write;

size_t _fwrite(const void* buffer, size_t, size_t count, CFG_FHDL fd) { return cfg_file_write(buffer, count, fd); }

int _fseek(CFG_FHDL fd, long pos, int cur) { return fseek(fd, pos, cur); }

// TRUE stands for the 20-byte record header of version 3. An unset version is reported under the
// caller's file and line and gives FALSE.
BOOL cfgsave_new_header(WORD mtype, const char* cfile, int line) {
  const WORD version = mtype < CFG_MTYPE_COUNT ? cfg_file_ctrl[mtype].version : 0;
  if (version == 0) {
    _report_error(RPT_FATAL, "", cfile, line, TRUE, FALSE);
    return FALSE;
  }
  return version == 3 ? TRUE : FALSE;
}

// An invalid version still gives 12, so the length calculations of the callers have a usable size
// to go on with.
WORD cfgsave_record_header_size1(WORD version, const char* cfile, int line) {
  if (version == 0 || version > 4) {
    _report_error(RPT_WARNING, "invalid file version (1)", cfile, line, TRUE, FALSE);
    return 12;
  }
  return cfgsave_record_header_size_lookup[version];
}

WORD cfgsave_record_header_size2(WORD mtype, const char* cfile, int line) {
  WORD version = mtype < CFG_MTYPE_COUNT ? cfg_file_ctrl[mtype].version : 0;
  // A type whose version is not set yet counts as version 1, which gives 12 without a warning.
  if (version == 0) version = 1;
  return cfgsave_record_header_size1(version, cfile, line);
}

WORD CALC_RECORD_HEADER_CRC(WORD mtype, const void* header_ptr) {
  const WORD version = mtype < CFG_MTYPE_COUNT ? cfg_file_ctrl[mtype].version : 0;
  if (version == 0) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  // The whole record header without the CRC word at its end: 20 - 2 or 12 - 2 bytes.
  const int bytes = version == 3 ? 18 : 10;
  return _calculate_array_CRC(static_cast<const BYTE*>(header_ptr), bytes, __LINE__);
}

// Does not compare the version: an older file that is sound in its own layout passes, and the
// format check relies on that to find files to convert. "NP.ID" passes unread. `size` is set only
// after the name, length and CRC have all matched.
BOOL cfg_file_check(WORD mtype, CFG_FHDL fd, DWORD* size) {
  if (mtype == kNpType) return TRUE;
  Examined e{};
  if (!examine(mtype, fd, &e)) return FALSE;
  if (!name_matches(e.header, mtype)) {
    data_failure(CFGERR_DATA, __LINE__);
    return FALSE;
  }
  const long expected = expected_length(e.header, mtype, e.record_header_size);
  if (e.length != expected) {
    dbg_printf("\nfile size error mtype=%d,%s size=%d,%d ", mtype, message_type[mtype].filename,
               static_cast<int>(e.length), static_cast<int>(expected));
    data_failure(CFGERR_DATA, __LINE__);
    return FALSE;
  }
  if (header_crc(e.header) != e.header.crc) {
    data_failure(CFGERR_CRC, __LINE__);
    return FALSE;
  }
  if (size) *size = static_cast<DWORD>(e.length);
  // The checks moved fd to the end; a sound file is handed back at its beginning.
  if (_fseek(fd, 0, SEEK_SET) != 0) {
    file_failure("", __LINE__);
    return FALSE;
  }
  return TRUE;
}

namespace {

// cfg_file_check2 and cfg_file_check4: the same order, differing in what another
// version gives and in the result of a sound file.
WORD check_ordered(WORD mtype, CFG_FHDL fd, bool strict_version) {
  if (mtype == kNpType) return 0;
  Examined e{};
  if (!examine(mtype, fd, &e)) return 2;
  if (header_crc(e.header) != e.header.crc) {
    data_failure(CFGERR_CRC, __LINE__);
    return 2;
  }
  // Looked at before the name and length, so another version is told apart from damage as soon as
  // the header CRC has proved right.
  if (e.header.version != message_type[mtype].version) return strict_version ? 2 : 1;
  if (!name_matches(e.header, mtype)) {
    data_failure(CFGERR_DATA, __LINE__);
    return 2;
  }
  if (e.length != expected_length(e.header, mtype, e.record_header_size)) {
    dbg_printf("\nFile check error: mtype=%d,%s ", mtype, message_type[mtype].filename);
    data_failure(CFGERR_DATA, __LINE__);
    return 2;
  }
  // Returns without the seek below, so fd is still at the end of the file.
  if (strict_version && e.header.used > 0) return 1;
  if (_fseek(fd, 0, SEEK_SET) != 0) {
    file_failure("", __LINE__);
    return 2;
  }
  return 0;
}

}  // namespace

WORD cfg_file_check2(WORD mtype, CFG_FHDL fd) { return check_ordered(mtype, fd, false); }

WORD cfg_file_check4(WORD mtype, CFG_FHDL fd) { return check_ordered(mtype, fd, true); }

// Reads the file back after a save and prints a message if bytes are lacking; the caller gets no
// result.
void cfg_file_check3(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) return;
  const char* filename = message_type[mtype].filename;
  CFG_FHDL fd = cfg_file_open(0, filename, "rb+", __LINE__);
  if (!fd) return;
  // Stays 0 when the check fails, and then nothing is read back.
  DWORD size = 0;
  cfg_file_check(mtype, fd, &size);
  std::vector<BYTE> cfg_readback_buffer(kReadbackBufferSize);
  const size_t wanted = size < kReadbackBufferSize ? size : kReadbackBufferSize;
  if (_fread(cfg_readback_buffer.data(), 1, wanted, fd) < wanted) dbg_printf("\nCFG_SAVE: <%s> readback error ", filename);
  cfg_file_close(0, fd, __LINE__);
}

// Reads the version without checking CRC or name, and leaves fd at the beginning. 0 is success, 2
// a failed read or seek.
WORD cfg_file_version(WORD, CFG_FHDL fd, WORD* version) {
  CFG_FILE header{};
  if (!read_header(fd, &header) || _fseek(fd, 0, SEEK_SET) != 0) {
    file_failure("", __LINE__);
    return 2;
  }
  if (version) *version = header.version;
  return 0;
}

BOOL cfg_file_create(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const char* filename = message_type[mtype].filename;
  // "wb+" empties an existing file, so every record of the type is gone from here on.
  CFG_FHDL fd = cfg_file_open(0, filename, "wb+", __LINE__);
  if (!fd) {
    // A file the unit cannot create is a condition of its disk, not of the program:
    // it is reported, and the unit keeps running without that file.
    char text[80];
    MySnprintf(text, sizeof text, "file <%s> create err1", filename);
    LOG_ERROR(RPT_SYSTEM, text);
    file_failure("File create", __LINE__);
    return FALSE;
  }
  cfg_file_close(0, fd, __LINE__);
  fd = cfg_file_open(0, filename, "rb+", __LINE__);
  if (!fd) {
    file_failure("File open", __LINE__);
    return FALSE;
  }
  CFG_FILE header = new_header(mtype);
  // Set before cfg_file_expand, which takes the record layout from this version and reports FATAL
  // while it is 0.
  cfg_file_ctrl[mtype].version = message_type[mtype].version;
  cfg_file_ctrl[mtype].used = 0;
  cfg_file_ctrl[mtype].unused = 0;
  const bool written = write_header(fd, &header);
  // Closed first, because cfg_file_expand opens the file by itself.
  cfg_file_close(0, fd, __LINE__);
  if (!written) {
    // A short header leaves a file every check refuses: the creation failed.
    dbg_printf("\nfile <%s> create error (2)", filename);
    return FALSE;
  }
  // The result does not decide that of the creation: if the growth fails, the header with both
  // counts 0 is still a file of correct length.
  cfg_file_expand(0, mtype, message_type[mtype].block_size);
  return TRUE;
}

// Appends block_size unused records and then adds them to the unused count. If either step fails,
// the file is cut back to its old length, so that length and counts keep agreeing.
BOOL cfg_file_expand(WORD, WORD mtype, WORD block_size) {
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  // A file held open by fast saving carries counts newer than its header: they are
  // written before the header is read back and grown below.
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, message_type[mtype].filename, "rb+", __LINE__);
  if (!fd) {
    file_failure("File open error", __LINE__);
    return FALSE;
  }
  // Unbuffered, so that a failed append leaves nothing behind in the stream that a
  // later flush could still write past the end the file is cut back to.
  setvbuf(fd, nullptr, _IONBF, 0);

  // The records go in first and the header counts them only afterwards: a header
  // that counted records the file does not hold would make the next load discard
  // every record of the type.
  const long old_length = (_fseek(fd, 0, SEEK_END) == 0) ? ftell(fd) : -1;
  if (old_length < 0) {
    file_failure("", __LINE__);
    cfg_file_close(0, fd, __LINE__);
    return FALSE;
  }
  const WORD text_length = message_type[mtype].message_length;
  // One complete record, header and text, is built here and then repeated. The fill value remains
  // in the text, while the header part is overwritten below.
  std::vector<BYTE> record(view.header_size + text_length, CFG_FILL_GROWN);
  BYTE* text = record.data() + view.header_size;
  view.record->used = 0;
  // 0xFFFF in both links means that the record has no neighbour.
  view.record->next = 0xFFFF;
  view.record->prev = 0xFFFF;
  view.record->length = text_length;
  view.record->text_crc = _calculate_array_CRC(text, text_length, __LINE__);
  // Comes after all the other header fields, since it covers them. In version 3 that includes the
  // info, which stays zero in every record made here.
  view.record->crc = CALC_RECORD_HEADER_CRC(mtype, view.header);
  memcpy(record.data(), view.header, view.header_size);
  std::vector<BYTE> block;
  block.reserve(record.size() * block_size);
  // The block goes out in a single write: 10 records of 120 bytes make 1200.
  for (WORD i = 0; i < block_size; i++) block.insert(block.end(), record.begin(), record.end());

  bool ok = _fwrite(block.data(), 1, block.size(), fd) == block.size();
  if (!ok) {
    file_failure("", __LINE__);
  } else if (!cfg_file_increment_unused(mtype, fd, 0, block_size)) {
    ok = false;
  }
  // Also done when the records went in but the header could not be updated, because those records
  // would not be counted.
  if (!ok && ftruncate(fileno(fd), old_length) != 0) file_failure("", __LINE__);
  cfg_file_close(0, fd, __LINE__);
  return ok ? TRUE : FALSE;
}

namespace {

// Seek 0, read the header, change it, write it back with a new CRC.
template <typename Change>
BOOL update_header(CFG_FHDL fd, Change change) {
  CFG_FILE header{};
  if (!read_header(fd, &header)) {
    file_failure("", __LINE__);
    return FALSE;
  }
  change(header);
  if (!write_header(fd, &header)) {
    file_failure("", __LINE__);
    return FALSE;
  }
  return TRUE;
}

// Called after the header was written, so a failed write leaves the counts in memory as they were.
void counts_to_ctrl(WORD mtype, const CFG_FILE& header) {
  if (mtype >= CFG_MTYPE_COUNT) return;
  cfg_file_ctrl[mtype].used = static_cast<WORD>(header.used);
  cfg_file_ctrl[mtype].unused = static_cast<WORD>(header.unused);
}

// count -= by, unless count is already 0 or below (then reported and left alone).
void count_down(SHORT& count, WORD by) {
  if (by == 0) return;
  if (count <= 0) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return;
  }
  count = static_cast<SHORT>(count - by);
}

}  // namespace

// Taking one free record into use, with 1 and 1, turns 3 used and 7 unused into 4 and 6; the total
// and so the expected file length stay the same.
BOOL cfg_file_increment_used(WORD mtype, CFG_FHDL fd, WORD used, WORD unused) {
  CFG_FILE after{};
  const BOOL ok = update_header(fd, [&](CFG_FILE& h) {
    h.used = static_cast<SHORT>(h.used + used);
    count_down(h.unused, unused);
    after = h;
  });
  if (ok) counts_to_ctrl(mtype, after);
  return ok;
}

// The reverse direction: releasing a record passes 1 and 1, while growing a file passes 0 for used
// and the number of new records for unused.
BOOL cfg_file_increment_unused(WORD mtype, CFG_FHDL fd, WORD used, WORD unused) {
  CFG_FILE after{};
  const BOOL ok = update_header(fd, [&](CFG_FILE& h) {
    count_down(h.used, used);
    h.unused = static_cast<SHORT>(h.unused + unused);
    after = h;
  });
  if (ok) counts_to_ctrl(mtype, after);
  return ok;
}

// Counts every record as unused without touching the records themselves. 4 used and 6 unused
// become 0 and 10, and num_record receives 10; the file's length still fits.
BOOL cfg_file_header_clear(WORD mtype, CFG_FHDL fd, WORD* num_record) {
  CFG_FILE after{};
  const BOOL ok = update_header(fd, [&](CFG_FILE& h) {
    h.unused = static_cast<SHORT>(h.unused + h.used);
    h.used = 0;
    after = h;
  });
  if (ok) {
    counts_to_ctrl(mtype, after);
    if (num_record) *num_record = static_cast<WORD>(after.unused);
  }
  return ok;
}

// Sets absolute counts and leaves cfg_file_ctrl alone, since cfg_file_close_held passes the counts
// from there.
BOOL cfg_file_header_write(CFG_FHDL fd, WORD used, WORD unused) {
  return update_header(fd, [&](CFG_FILE& h) {
    h.used = static_cast<SHORT>(used);
    h.unused = static_cast<SHORT>(unused);
  });
}

// Gives the counts as they stand in the file, without a check of the CRC; either pointer may be
// null.
BOOL cfg_file_header_read(CFG_FHDL fd, WORD* used, WORD* unused) {
  CFG_FILE header{};
  if (!read_header(fd, &header)) {
    file_failure("", __LINE__);
    return FALSE;
  }
  if (used) *used = static_cast<WORD>(header.used);
  if (unused) *unused = static_cast<WORD>(header.unused);
  return TRUE;
}

void cfg_report_error(WORD error_type, const char* str, WORD line) {
  char text[120];
  const int n = MySnprintf(text, sizeof text, "code %d: %s", cfg_error_code, str ? str : "");
  // A result outside 0 to 119 does not fit the buffer with its terminator. It is reported as
  // FATAL, and the actual report still follows.
  if (n < 0 || n > 119) LOG_ERROR(RPT_FATAL, "");
  _report_error(error_type, text, __FILE__, line, TRUE, FALSE);
}

// 0 is the answer for an empty file as well as for one that cannot be opened or measured.
long get_file_size(WORD user, const char* filename) {
  const int h = file_open_ub(user, filename, O_RDONLY);
  if (h == 0) return 0;
  long size = 0;
  struct stat st {};
  if (h > 0 && fstat(h, &st) == 0) size = static_cast<long>(st.st_size);
  file_close_ub(user, h);
  return size;
}

// Counts the used records by the header on disk. The lock spans closing the held file and reading,
// so no other holder can change the counts in between.
WORD cfg_get_record_number(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) return 0;
  CfgLock lock(&cfg_rws);
  // A file held open by fast saving has its counts in memory: written first, so the
  // header counts every record already stored.
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, message_type[mtype].filename, "rb+", __LINE__);
  if (!fd) return 0;
  CFG_FILE header{};
  const bool ok = read_header(fd, &header);
  if (!ok) file_failure("", __LINE__);
  cfg_file_close(0, fd, __LINE__);
  return ok ? static_cast<WORD>(header.used) : 0;
}

// FALSE just means that no file was held. TRUE says that one was closed, even if writing its
// counts failed, which is reported.
BOOL cfg_file_close_held(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) return FALSE;
  tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
  if (!ctrl.fd) return FALSE;
  if (!cfg_file_header_write(ctrl.fd, ctrl.used, ctrl.unused) || fflush(ctrl.fd) != 0)
    _report_error(RPT_WARNING, message_type[mtype].filename, __FILE__, __LINE__, TRUE, FALSE);
  // Held files are opened outside the per-thread accounting (any thread holding
  // cfg_rws may close them).
  _file_close_raw(0, ctrl.fd, __FILE__, __LINE__);
  // Cleared at once, so that nothing uses the closed handle and a second call finds nothing to do.
  ctrl.fd = nullptr;
  return TRUE;
}

// Judges whether the records can be kept although the length is wrong. It requires a correct CRC,
// name and current version, and it never changes the counts in the header: after CFG_REPAIR_NEEDED
// those are left to the caller.
WORD cfg_file_check_repair(WORD mtype, CFG_FHDL fd, WORD* records, BOOL cut) {
  if (mtype >= CFG_MTYPE_COUNT) return CFG_REPAIR_UNUSABLE;
  Examined e{};
  if (!examine(mtype, fd, &e)) return CFG_REPAIR_UNUSABLE;
  if (header_crc(e.header) != e.header.crc || !name_matches(e.header, mtype) ||
      e.header.version != message_type[mtype].version || e.length < 16) {
    _fseek(fd, 0, SEEK_SET);
    return CFG_REPAIR_UNUSABLE;
  }
  const long record_size = static_cast<long>(message_type[mtype].message_length) + e.record_header_size;
  // With 120-byte records, a length of 1300 holds (1300 - 16) / 120 = 10 whole records and a tail
  // of 84 bytes; cutting leaves 1216.
  const long whole = (e.length - 16) / record_size;
  const long tail = (e.length - 16) % record_size;
  const long counted = static_cast<long>(e.header.used) + e.header.unused;
  // The counts in the header are SHORT, so more records than 0x7FFF could not be counted.
  if (whole > 0x7FFF) {
    _fseek(fd, 0, SEEK_SET);
    return CFG_REPAIR_UNUSABLE;
  }
  if (records) *records = static_cast<WORD>(whole);
  WORD result = CFG_REPAIR_SOUND;
  // Negative counts are tested separately, because their sum can still look right: -2 used and 12
  // unused also make 10.
  if (tail != 0 || whole != counted || e.header.used < 0 || e.header.unused < 0) {
    result = CFG_REPAIR_NEEDED;
    if (cut && tail != 0) {
      // ftruncate works on the descriptor, past the stream's buffer, so pending bytes are written
      // before the cut and not after it.
      fflush(fd);
      if (ftruncate(fileno(fd), 16 + whole * record_size) != 0) {
        file_failure("", __LINE__);
        result = CFG_REPAIR_UNUSABLE;
      }
    }
  }
  if (_fseek(fd, 0, SEEK_SET) != 0) {
    file_failure("", __LINE__);
    return CFG_REPAIR_UNUSABLE;
  }
  return result;
}
