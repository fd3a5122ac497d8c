// Maintenance around the record store (see cfg_maint.h).
#include "config/cfg_maint.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/cfg_chain.h"
#include "config/cfg_convert.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/msg_name.h"
#include "config/qmxstate.h"
#include "exec/thread.h"
#include "memory/nametbl.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/sysport.h"

namespace {

constexpr WORD kMtypeAI = 8;
constexpr WORD kMtypeDR = 0;
constexpr WORD kMtypeDI = 15;
constexpr WORD kMtypeCS = 34;
constexpr DWORD kDeleteWaitMs = 2000;
constexpr char kLocalIdFile[] = "QMX.ID";
constexpr char kLocalIdTmp[] = "tmp_QMX.ID";
constexpr char kDefaultId[] = "ID1";
constexpr WORD kIdLength = 3;

// Another thread is loading the configuration: an internal fault.
void check_not_loading() {
  if (cfg_file_startup && cfg_setup_thid != 0 && cfg_setup_thid != GetCurrentThreadId_raw()) LOG_ERROR(RPT_FATAL, "");
}

void delete_traced(const char* filename) {
  dbg_printf("\nDeleting %s ", filename);
  DeleteFile(filename);
}

void warn_errno() {
  const int err = errno;
  cfg_error_code = CFGERR_FILE;
  LOG_ERROR(RPT_WARNING, strerror(err));
}

void print_bytes(const BYTE* bytes, WORD count) {
  for (WORD i = 0; i < count; i++) {
    if (bytes[i] < 0x20 || bytes[i] > 0x7F) dbg_printf_raw("<%02x>", bytes[i]);
    else dbg_printf_raw("%c", bytes[i]);
  }
}

void print_should_be(WORD header_stored, WORD header_computed, WORD text_stored, WORD text_computed) {
  dbg_printf("\nrecord_header_crc %x should be %x", header_stored, header_computed);
  dbg_printf("\nmsg_crc %x should be %x", text_stored, text_computed);
}

}  // namespace

// ---- Deleting file sets ----

void cfg_files_delete() {
  for (WORD mtype = 0; mtype < CFG_MTYPE_COUNT; mtype++)
    if (message_type[mtype].deleteable) delete_traced(message_type[mtype].filename);
  cfg_hooks.wapi_rpf_clear();
  qmxstate_update(QMXSTATE_CFG, CFGF_DELETED);
  cfg_hooks.Sleep(kDeleteWaitMs);
}

void cfg_id_files_delete() {
  for (WORD mtype = 0; mtype < CFG_MTYPE_COUNT; mtype++)
    if (message_type[mtype].idfile) delete_traced(message_type[mtype].filename);
  cfg_hooks.Sleep(kDeleteWaitMs);
}

void cfg_clock_files_delete() {
  DeleteFile("clock.dat");
  DeleteFile(message_type[kMtypeCS].filename);
}

void cfg_ipid_files_delete() { DeleteFile(message_type[kMtypeDI].filename); }

void clear_message_type_counts() {
  memset(message_type_count1, 0, sizeof message_type_count1);
  memset(message_type_count2, 0, sizeof message_type_count2);
  memset(message_type_count3, 0, sizeof message_type_count3);
}

void cfg_file_router_dump() { hash_cfg_dump(message_type[kMtypeDR].ht); }

// ---- Dumps ----

void _cfg_file_dump(WORD mtype, BOOL show_message) {
  if (mtype >= CFG_MTYPE_COUNT) return;
  check_not_loading();
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (mt.index_length == 0) return;
  CfgLock rws(&cfg_rws);
  // A file held open by fast saving gets its counts first, so the dump sees them.
  cfg_file_close_held(mtype);
  dbg_printf("\ndumping cfg_file %s", mt.filename);
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  if (!fd) return;
  CFG_FILE header{};
  if (!cfg_file_check(mtype, fd, nullptr) || _fseek(fd, 0, SEEK_SET) != 0 ||
      _fread(&header, 1, sizeof header, fd) != sizeof header) {
    LOG_ERROR(RPT_WARNING, mt.filename);
    cfg_file_close(0, fd, __LINE__);
    return;
  }
  // The record-header form follows the file's own version; a type kept in the
  // 20-byte form is dumped only from a file of that form.
  const WORD header_size = cfgsave_record_header_size1(header.version, __FILE__, __LINE__);
  if (mt.version == 3 && header.version != 3) {
    cfg_file_close(0, fd, __LINE__);
    return;
  }
  const WORD ml = mt.message_length;
  std::vector<BYTE> rec(header_size + ml);
  const long slots = static_cast<long>(header.used) + header.unused;
  for (long i = 0; i < slots; i++) {
    if (_fread(rec.data(), 1, rec.size(), fd) != rec.size()) {
      warn_errno();
      break;
    }
    const CFG_RECORD* r = reinterpret_cast<const CFG_RECORD*>(rec.data() + header_size - sizeof(CFG_RECORD));
    const BYTE* text = rec.data() + header_size;
    const WORD hcrc = _calculate_array_CRC(rec.data(), header_size - 2, __LINE__);
    const WORD tcrc = _calculate_array_CRC(text, ml, __LINE__);
    if (hcrc != r->crc || tcrc != r->text_crc) {
      print_should_be(r->crc, hcrc, r->text_crc, tcrc);
      LOG_ERROR(RPT_WARNING, mt.filename);
      continue;
    }
    if (!r->used) continue;
    dbg_printf("\n");
    if (!(show_message && !(debug_output_verbosity & 0x01))) dbg_printf_raw("crc=%08x,%08x ", r->crc, r->text_crc);
    if (debug_output_verbosity & 0x02) {
      for (int which = 0; which < 2; which++) {
        if (!mt.msg_name[which]) continue;
        char key[CFG_KEY_BUFFER_SIZE] = {};
        char work[CFG_WORK_BUFFER_SIZE] = {};
        memcpy(work, text, ml);
        const WORD n = mt.msg_name[which](key, sizeof key, work, 0);
        if (n == 0) LOG_ERROR(RPT_FATAL, "");
        print_bytes(reinterpret_cast<const BYTE*>(key), n);
      }
    }
    if (show_message || (debug_output_verbosity & 0x03)) print_bytes(text, r->length <= ml ? r->length : ml);
  }
  cfg_file_close(0, fd, __LINE__);
}

void cfg_file_dump_all() {
  cfg_chain_walk(0, [](WORD mtype) {
    if (!message_type[mtype].skip && message_type[mtype].index_length != 0) _cfg_file_dump(mtype, FALSE);
  });
}

void cfg_file_dump(WORD mtype) { _cfg_file_dump(mtype, TRUE); }

// ---- Local identity ----

WORD cfg_read_local_id(char* return_buffer, WORD buffersize) {
  check_not_loading();
  if (!return_buffer || buffersize <= kIdLength) {
    LOG_ERROR(RPT_FATAL, "");
    if (return_buffer && buffersize > 0) return_buffer[0] = '\0';
    return 0;
  }
  auto use_default = [&](const char* why) {
    dbg_printf("\nUsing default local ID (%s)", why);
    strncopy(return_buffer, kDefaultId, static_cast<WORD>(buffersize - 1));
  };
  CfgLock rws(&cfg_rws);
  cfg_file_close_held(kMtypeAI);
  CFG_FHDL fd = cfg_file_open(0, kLocalIdFile, "rb", __LINE__);
  if (!fd) {
    use_default("No file");
    return 0;
  }
  bool bad = false;
  bool unused_slot = false;
  CFG_FILE header{};
  CFG_RECORD r{};
  BYTE text[kIdLength] = {};
  if (!cfg_file_check(kMtypeAI, fd, nullptr) || _fseek(fd, 0, SEEK_SET) != 0 ||
      _fread(&header, 1, sizeof header, fd) != sizeof header) {
    LOG_ERROR(RPT_WARNING, kLocalIdFile);
    bad = true;
  } else if (_fread(&r, 1, sizeof r, fd) != sizeof r || _fread(text, 1, kIdLength, fd) != kIdLength) {
    warn_errno();
    bad = true;
  } else {
    const WORD hcrc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&r), 10, __LINE__);
    const WORD tcrc = _calculate_array_CRC(text, kIdLength, __LINE__);
    if (hcrc != r.crc || tcrc != r.text_crc) {
      print_should_be(r.crc, hcrc, r.text_crc, tcrc);
      LOG_ERROR(RPT_WARNING, kLocalIdFile);
      bad = true;
    } else if (r.used) {
      dbg_printf("\nReading local ID from file");
      const WORD n = r.length < kIdLength ? r.length : kIdLength;
      const WORD copy = n < buffersize - 1 ? n : static_cast<WORD>(buffersize - 1);
      memcpy(return_buffer, text, copy);
      return_buffer[copy] = '\0';
    } else {
      unused_slot = true;
    }
  }
  cfg_file_close(0, fd, __LINE__);
  if (bad) use_default("bad ID file");
  else if (unused_slot) use_default("no ID in file");
  return 0;
}

BOOL cfg_write_local_id(const char* message) {
  check_not_loading();
  if (!message) return FALSE;
  CfgLock rws(&cfg_rws);
  cfg_file_close_held(kMtypeAI);
  cfg_file_ctrl[kMtypeAI].version = message_type[kMtypeAI].version;

  BYTE file[sizeof(CFG_FILE) + sizeof(CFG_RECORD) + kIdLength] = {};
  CFG_FILE header{};
  memcpy(header.name, message_type[kMtypeAI].name, strnlen(message_type[kMtypeAI].name, sizeof header.name));
  header.version = message_type[kMtypeAI].version;
  header.used = 1;
  header.unused = 0;
  header.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&header), CFG_FILE_CRC_BYTES, __LINE__);
  const WORD n = static_cast<WORD>(strnlen(message, kIdLength));
  BYTE* text = file + sizeof header + sizeof(CFG_RECORD);
  memcpy(text, message, n);
  CFG_RECORD r{};
  r.used = 1;
  r.next = 0xFFFF;
  r.prev = 0xFFFF;
  r.length = n;
  r.text_crc = _calculate_array_CRC(text, kIdLength, __LINE__);
  r.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&r), 10, __LINE__);
  memcpy(file, &header, sizeof header);
  memcpy(file + sizeof header, &r, sizeof r);

  // Written whole into a temporary file and renamed over the old one: a write cut
  // short never leaves a damaged "QMX.ID" (which would read back as "ID1", the wrong
  // interface), and a file that cannot be made is a failure the caller sees.
  CFG_FHDL fd = cfg_file_open(0, kLocalIdTmp, "wb+", __LINE__);
  if (!fd) {
    warn_errno();
    return FALSE;
  }
  bool ok = _fwrite(file, 1, sizeof file, fd) == sizeof file && fflush(fd) == 0 && fsync(fileno(fd)) == 0;
  if (!ok) warn_errno();
  cfg_file_close(0, fd, __LINE__);
  if (ok) {
    char from[1024], to[1024];
    _fileuser_path_translate(from, sizeof from, kLocalIdTmp, __FILE__, __LINE__);
    _fileuser_path_translate(to, sizeof to, kLocalIdFile, __FILE__, __LINE__);
    ok = from[0] && to[0] && rename(from, to) == 0;
    if (!ok) warn_errno();
  }
  if (!ok) DeleteFile(kLocalIdTmp);
  return ok ? TRUE : FALSE;
}
