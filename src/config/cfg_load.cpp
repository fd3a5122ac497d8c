// Loading the stored configuration and reading single records (see cfg_load.h).
#include "config/cfg_load.h"

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "config/cfg_chain.h"
#include "config/cfg_convert.h"
#include "config/cfg_damaged.h"
#include "config/cfg_file.h"
#include "config/cfg_hooks.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "config/msg_name.h"
#include "config/qmxstate.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "system/system_hooks.h"

BOOL cfg_file_startup = TRUE;

namespace {

constexpr WORD kCfgLoadMaxIndexLength = 64;
constexpr WORD kMtypePI = 38;
constexpr WORD kMtypeXover = 49;
constexpr DWORD kLoadPauseMs = 250;
constexpr WORD kLoadPauseEvery = 50;

// Bad-file codes of the per-file reader.
enum : WORD { BAD_NONE = 0, BAD_HEADER_WRITE = 1, BAD_HEADER_SEEK = 2, BAD_RECORDS = 3, BAD_HEADER_READ = 4,
              BAD_CHECK = 5, BAD_CREATE = 6 };

// The CPU status LED user that shows the load.
constexpr WORD kLoadLedUser = 3;

// Types whose root file was copied aside by this load: one copy per file and load, of
// the file as found, before the first change the load makes to it.
bool damaged_kept[CFG_MTYPE_COUNT];

void keep_damaged(WORD mtype, const char* filename, const char* what) {
  if (damaged_kept[mtype]) return;
  damaged_kept[mtype] = true;
  cfg_file_keep_damaged(filename, what);
}

const char* bad_file_text(WORD bad) {
  switch (bad) {
    case BAD_HEADER_WRITE: return "its header could not be written back";
    case BAD_HEADER_SEEK: return "its header could not be reached";
    case BAD_RECORDS: return "its records could not all be read";
    case BAD_HEADER_READ: return "its header could not be read";
    default: return "its header's CRC, name, version or the file's length is wrong";
  }
}

bool loadable(WORD mtype) { return !message_type[mtype].skip && message_type[mtype].index_length != 0; }

void cfg_load_warn_errno() {
  const int err = errno;
  LOG_ERROR(RPT_WARNING, strerror(err));
}

void panel_message(const char* text) {
  char buffer[64];
  buffer[0] = 0x04;
  strncpy(buffer + 1, text, sizeof buffer - 2);
  buffer[sizeof buffer - 1] = '\0';
  cfg_hooks.zez_program_message(buffer, 5000);
}

// Reads one record (header of the view's form and the text area) at the current
// position; false on a short read.
bool read_record(CFG_FHDL fd, CFG_RECORD_VIEW& view, char* text, WORD ml) {
  return _fread(view.header, 1, view.header_size, fd) == view.header_size && _fread(text, 1, ml, fd) == ml;
}

bool record_sound(WORD mtype, const CFG_RECORD_VIEW& view, const char* text, WORD ml) {
  return CALC_RECORD_HEADER_CRC(mtype, view.header) == view.record->crc &&
         _calculate_array_CRC(reinterpret_cast<const BYTE*>(text), ml, __LINE__) == view.record->text_crc;
}

// The store writes a file's records before the header that counts them (growth, fast
// saving), so a process ended at any point leaves at least the counted records, perhaps
// with uncounted whole or partial ones after them; the repair takes those quietly. A
// file holding fewer whole records than its header counts lost records that were
// stored (a copy that ended early, a full disk, a cut transfer): it is kept as found
// before the repair cuts it to what is left. The file's position is left at 0.
void keep_if_records_lost(WORD mtype, CFG_FHDL fd, const char* filename) {
  WORD whole = 0, used = 0, unused = 0;
  if (cfg_file_check_repair(mtype, fd, &whole, FALSE) != CFG_REPAIR_NEEDED) return;
  const bool read = cfg_file_header_read(fd, &used, &unused);
  _fseek(fd, 0, SEEK_SET);
  if (!read) return;
  const long counted = static_cast<long>(static_cast<SHORT>(used)) + static_cast<SHORT>(unused);
  if (static_cast<long>(whole) >= counted) return;
  char what[80];
  MySnprintf(what, sizeof what, "it holds %d whole records of the %ld its header counts", whole, counted);
  keep_damaged(mtype, filename, what);
}

// Pass 1 of the load for one type.
void pass_versions(WORD mtype) {
  if (!loadable(mtype)) return;
  cfg_error_code = CFGERR_OK;
  cfg_file_close_held(mtype);
  tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
  CFG_FHDL fd = cfg_file_open(0, message_type[mtype].filename, "rb+", __LINE__);
  if (!fd) {
    ctrl.version = message_type[mtype].version;
    return;
  }
  WORD version = 0;
  if (cfg_file_version(mtype, fd, &version) == 0) {
    ctrl.version = message_type[mtype].version;
    cfg_file_close(0, fd, __LINE__);
    return;
  }
  cfg_file_close(0, fd, __LINE__);
  keep_damaged(mtype, message_type[mtype].filename, "its header could not be read");
  cfg_file_create(mtype);
}

void delete_file(const char* filename) {
  if (!DeleteFile(filename)) dbg_printf("(error deleting file) ");
}

// Pass 2 of the load for one type.
void pass_check(WORD mtype) {
  if (!loadable(mtype)) return;
  if (message_type[mtype].index_length > kCfgLoadMaxIndexLength) LOG_ERROR(RPT_FATAL, "");
  const char* filename = message_type[mtype].filename;
  CFG_FHDL fd = cfg_file_open(0, filename, "rb+", __LINE__);
  if (!fd) return;
  WORD result = cfg_file_check2(mtype, fd);
  if (result == 2) {
    // A sound header whose file holds other than the counted records: its records are
    // read and the header rewritten in the per-file pass, which first keeps a copy of
    // a file that lost counted records (see keep_if_records_lost).
    WORD records = 0;
    if (cfg_file_check_repair(mtype, fd, &records, FALSE) != CFG_REPAIR_UNUSABLE) {
      dbg_printf("\nfile <%s> holds %d records: header to be repaired ", filename, records);
      result = 3;
    }
  }
  if (result == 1) {
    dbg_printf("\nOld version file %s deleted: Please reload configuration ", filename);
    system_hooks.cpuled_update(kLoadLedUser, FALSE);
    cfg_file_close(0, fd, __LINE__);
    keep_damaged(mtype, filename, "a record file of another version");
    delete_file(filename);
    return;
  }
  if (result == 2) {
    cfg_file_close(0, fd, __LINE__);
    keep_damaged(mtype, filename, bad_file_text(BAD_CHECK));
    delete_file(filename);
    return;
  }
  WORD used = 0, unused = 0;
  if (cfg_file_header_read(fd, &used, &unused)) {
    cfg_file_ctrl[mtype].used = used;
    cfg_file_ctrl[mtype].unused = unused;
  }
  cfg_file_close(0, fd, __LINE__);
}

// Enters a key of record n with the record's header information (version 3) or its
// number; cfg_hash_rws is held by the caller.
bool insert_key(WORD mtype, CFG_RECORD_VIEW& view, const char* key, WORD n) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (view.info)
    view.info->record_no = n;
  else
    view.record_no = n;
  return hash_cfg_insert(mt.ht, key, mt.index_length, view.payload, nullptr) != FALSE;
}

// The records of one open file (see cfg_setup_one_file). Returns a bad-file code.
WORD read_records(WORD mtype, WORD first, WORD sub_index2, WORD records, WORD header_total, CFG_FHDL fd,
                  const char* filename, WORD* total_record, WORD user_idx) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  const WORD ml = mt.message_length;
  const WORD prefix = mt.prefix_length;
  const WORD source = first ? CFG_SRC_LOAD : CFG_SRC_WEBSET;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return BAD_CHECK;
  if (first && !cfg_pool_create(mtype, records, TRUE)) return BAD_CHECK;
  // Mnemonic, then the text in a cleared buffer of the buffer task's size.
  std::vector<char> work(prefix + CFG_WORK_BUFFER_SIZE + ml);
  char* text = work.data() + prefix;
  WORD used = 0, freed = 0;
  if (_fseek(fd, 16, SEEK_SET) != 0) {
    cfg_error_code = CFGERR_FILE;
    cfg_load_warn_errno();
    records = 0;
  }
  for (WORD n = 0; n < records; n++) {
    panel_message("Loading configuration...");
    std::fill(work.begin(), work.end(), '\0');
    if (!read_record(fd, view, text, ml)) {
      cfg_error_code = CFGERR_FILE;
      cfg_load_warn_errno();
      break;
    }
    const long offset = 16L + static_cast<long>(n) * (ml + view.header_size);
    if (!record_sound(mtype, view, text, ml)) {
      LOG_ERROR(RPT_SYSTEM, "file record crc error");
      dbg_printf("\ncrc error in %s", filename);
      freed++;
      if (first) {
        if (!damaged_kept[mtype]) {
          char what[48];
          MySnprintf(what, sizeof what, "record %d fails its CRC", n);
          fflush(fd);
          keep_damaged(mtype, filename, what);
        }
        std::vector<BYTE> record(view.header_size + ml);
        cfg_record_build_free(mtype, view, CFG_FILL_REPAIRED, record.data());
        if (_fseek(fd, offset, SEEK_SET) != 0 || _fwrite(record.data(), 1, record.size(), fd) != record.size() ||
            fflush(fd) != 0 || _fseek(fd, offset + static_cast<long>(record.size()), SEEK_SET) != 0) {
          cfg_error_code = CFGERR_FILE;
          cfg_load_warn_errno();
          break;
        }
        if (!cfg_pool_free(mtype, n)) {
          cfg_error_code = CFGERR_FATAL;
          LOG_ERROR(RPT_FATAL, "");
        }
      }
    } else if (view.record->used == 0) {
      freed++;
      if (first && !cfg_pool_free(mtype, n)) {
        cfg_error_code = CFGERR_FATAL;
        LOG_ERROR(RPT_FATAL, "");
      }
    } else {
      const WORD length = view.record->length <= ml ? view.record->length : ml;
      if (sub_index2 == CFG_ROOT) {
        CfgLock hash(&cfg_hash_rws);
        for (int which = 0; which < 2; which++) {
          const MSG_NAME_FN fn = mt.msg_name[which];
          if (!fn) continue;
          char key[CFG_KEY_BUFFER_SIZE] = {};
          if (fn(key, sizeof key, text, 0) == 0) {
            cfg_error_code = CFGERR_FATAL;
            LOG_ERROR(RPT_FATAL, "");
            continue;
          }
          if (first) {
            if (!insert_key(mtype, view, key, n)) {
              cfg_error_code = CFGERR_FATAL;
              LOG_ERROR(RPT_FATAL, "");
            }
          } else {
            RECORD_INFO_TAG found{};
            if (hash_cfg_get(mt.ht, key, mt.index_length, &found) == 0xFFFF && mtype != CFG_MTYPE_NP) {
              RECORD_INFO_TAG info{};
              if (view.info) info = *view.info;
              info.record_no = CFG_RECORD_UNWRITTEN;
              hash_cfg_insert(mt.ht, key, mt.index_length, view.info ? static_cast<void*>(&info) : &info.record_no,
                              nullptr);
            }
          }
        }
      }
      memcpy(work.data(), mt.name + 2, prefix);
      const WORD message_length = static_cast<WORD>(prefix + ml);
      if (sub_index2 != CFG_ROOT) {
        _cfgbuf_message_store(sub_index2, mtype, text, length, source, CFG_ACTION_STORE, __FILE__, __LINE__);
      } else if (first) {
        cfg_initializing = TRUE;
        QMXM_CREATE_FN fn = nullptr;
        if (QMXM_lookup2(work.data(), prefix, &fn)) {
          message_type_count1[mtype]++;
          cfgbuf_message_queue(work.data(), message_length, source, qmv_message_default_priority);
        }
        cfg_initializing = FALSE;
      } else if (mtype == CFG_MTYPE_NP) {
        cfg_hooks.web_update_user(text, length, user_idx);
      } else {
        cfgbuf_message_queue_1(work.data(), message_length, source, qmv_message_default_priority);
        if (total_record) (*total_record)++;
      }
      used++;
    }
    if (first && n % kLoadPauseEvery == 0) cfg_hooks.Sleep(kLoadPauseMs);
  }
  if (!first) return cfg_error_code == CFGERR_FILE ? BAD_RECORDS : BAD_NONE;
  array_stack_sort(*mt.atp_stack);
  if (static_cast<long>(used) + freed != header_total) LOG_ERROR(RPT_SYSTEM, "used/unused error");
  if (cfg_error_code == CFGERR_FILE) return BAD_RECORDS;
  if (_fseek(fd, 0, SEEK_SET) != 0) return BAD_HEADER_SEEK;
  if (!cfg_file_header_write(fd, used, freed)) return BAD_HEADER_WRITE;
  cfg_file_ctrl[mtype].used = used;
  cfg_file_ctrl[mtype].unused = freed;
  return BAD_NONE;
}

}  // namespace

BOOL cfg_setup() {
  cfg_file_startup = TRUE;
  cfg_setup_thid = GetCurrentThreadId_raw();
  std::fill(std::begin(damaged_kept), std::end(damaged_kept), false);
  for (WORD mtype = 0; mtype < CFG_MTYPE_COUNT; mtype++) {
    cfg_file_close_held(mtype);
    tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
    ctrl.pos = 0;
    ctrl.used = 0;
    ctrl.unused = 0;
  }
  cfg_chain_walk(0, pass_versions);
  system_hooks.cpuled_register(kLoadLedUser, 3, 0);
  system_hooks.cpuled_update(kLoadLedUser, TRUE);
  cfg_chain_walk(0, pass_check);
  bool tables = true;
  cfg_chain_walk(0, [&](WORD mtype) {
    MESSAGE_TYPE& mt = message_type[mtype];
    if (!tables || mt.index_length == 0) return;
    if (mt.index_length > kCfgLoadMaxIndexLength) LOG_ERROR(RPT_FATAL, "");
    if (mt.ht != 0xFFFF) hash_cfg_remove(mt.ht);
    mt.ht = hash_cfg_setup(mt.cfg_file);
    if (mt.ht == 0xFFFF) tables = false;
  });
  if (!tables) return FALSE;
  for (int chain = 0; chain < 2; chain++)
    cfg_chain_walk(chain, [](WORD mtype) { cfg_setup_one_file(mtype, 1, CFG_ROOT, CFG_ROOT, nullptr, 0xFFFF); });
  cfg_hooks.web_account_init();
  cfg_file_startup = FALSE;
  exec_task_priority_set(256, 0);
  return TRUE;
}

BOOL cfg_setup_one_file(WORD mtype, WORD first, WORD sub_index1, WORD sub_index2, WORD* total_record, WORD user_idx) {
  if (total_record) *total_record = 0;
  if (mtype >= CFG_MTYPE_COUNT) return FALSE;
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (mt.index_length > kCfgLoadMaxIndexLength) LOG_ERROR(RPT_FATAL, "");
  if (!loadable(mtype)) return FALSE;
  char filename[64];
  if (!cfg_set_file_name(first ? CFG_ROOT : static_cast<BYTE>(sub_index1), mtype, filename, sizeof filename))
    return FALSE;
  if (!first) {
    if (mt.version != 3 && mtype != CFG_MTYPE_NP) return TRUE;
    if (!cfg_file_exists(filename)) {
      if (mt.cfg_file && mtype != kMtypePI && mtype != kMtypeXover) qmxstate_update(QMXSTATE_CFG, CFGF_DELETED);
      return TRUE;
    }
  }
  cfg_error_code = CFGERR_OK;
  if (first) cfg_file_close_held(mtype);
  WORD bad = BAD_NONE;
  bool not_found = false;
  CFG_FHDL fd = cfg_file_open(0, filename, "rb+", __LINE__);
  if (!fd) {
    not_found = true;
  } else {
    WORD records = 0;
    bool checked;
    if (first) {
      keep_if_records_lost(mtype, fd, filename);
      checked = cfg_file_check_repair(mtype, fd, &records, TRUE) != CFG_REPAIR_UNUSABLE;
    } else {
      checked = cfg_file_check(mtype, fd, nullptr) != FALSE;
    }
    WORD used = 0, unused = 0;
    if (!checked) {
      bad = BAD_CHECK;
      LOG_ERROR(RPT_WARNING, filename);
    } else if (!cfg_file_header_read(fd, &used, &unused)) {
      bad = BAD_HEADER_READ;
      LOG_ERROR(RPT_WARNING, filename);
    } else {
      const WORD header_total = static_cast<WORD>(used + unused);
      if (!first) records = header_total;
      bad = read_records(mtype, first, sub_index2, records, header_total, fd, filename, total_record, user_idx);
      if (bad != BAD_NONE) LOG_ERROR(RPT_WARNING, filename);
    }
    cfg_file_close(0, fd, __LINE__);
  }
  if (bad != BAD_NONE) {
    dbg_printf("\nfile <%s> bad errcode=%d ", filename, bad);
    LOG_ERROR(RPT_WARNING, "File read/write error");
  }
  if (!first) return TRUE;
  if (bad == BAD_NONE && !not_found) return TRUE;
  if (bad != BAD_NONE) keep_damaged(mtype, filename, bad_file_text(bad));
  cfg_pool_create(mtype, mt.block_size, FALSE);
  if (!cfg_file_create(mtype)) {
    dbg_printf("\nfile <%s> create error (1)", filename);
    if (bad != BAD_NONE) dbg_printf("\nfile <%s> bad ", filename);
    if (not_found) dbg_printf("\nfile <%s> not found ", filename);
    qmxstate_update(QMXSTATE_CFG, CFGF_DELETED);
    cfg_error_code = CFGERR_FILE;
    cfg_report_error(RPT_SYSTEM, "File create", __LINE__);
    return FALSE;
  }
  qmxstate_update(QMXSTATE_CFG, CFGF_INITD);
  return TRUE;
}

BOOL cfg_resetup() {
  if (cfg_setup_thid != 0 && GetCurrentThreadId_raw() != cfg_setup_thid) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  cfg_file_startup = TRUE;
  {
    CfgLock lock(&cfg_rws);
    cfg_chain_walk(0, [](WORD mtype) {
      const MESSAGE_TYPE& mt = message_type[mtype];
      CFG_RECORD_VIEW view{};
      if (mt.index_length == 0 || mt.ht == 0xFFFF || !cfg_record_view_build(mtype, &view)) return;
      cfg_file_close_held(mtype);
      CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
      if (!fd) return;
      WORD used = 0, unused = 0;
      if (!cfg_file_check(mtype, fd, nullptr) || !cfg_file_header_read(fd, &used, &unused)) {
        LOG_ERROR(RPT_WARNING, mt.filename);
        cfg_file_close(0, fd, __LINE__);
        return;
      }
      dbg_printf("\nfile %s records used %d unused %d ", mt.name, used, unused);
      const WORD ml = mt.message_length;
      const WORD prefix = mt.prefix_length;
      std::vector<char> work(prefix + CFG_WORK_BUFFER_SIZE + ml);
      char* text = work.data() + prefix;
      const WORD total = static_cast<WORD>(used + unused);
      if (_fseek(fd, 16, SEEK_SET) != 0) {
        cfg_load_warn_errno();
        cfg_file_close(0, fd, __LINE__);
        return;
      }
      for (WORD n = 0; n < total; n++) {
        std::fill(work.begin(), work.end(), '\0');
        if (!read_record(fd, view, text, ml)) {
          cfg_error_code = CFGERR_FILE;
          cfg_load_warn_errno();
          break;
        }
        if (!record_sound(mtype, view, text, ml)) {
          LOG_ERROR(RPT_SYSTEM, "file record crc error");
          continue;
        }
        if (view.record->used == 0) continue;
        {
          CfgLock hash(&cfg_hash_rws);
          for (const MSG_NAME_FN fn : mt.msg_name) {
            char key[CFG_KEY_BUFFER_SIZE] = {};
            if (fn && fn(key, sizeof key, text, 0) != 0) insert_key(mtype, view, key, n);
          }
        }
        memcpy(work.data(), mt.name + 2, prefix);
        cfg_initializing = TRUE;
        cfgbuf_message_execute(work.data(), static_cast<WORD>(prefix + ml), CFG_SRC_LOAD, qmv_message_default_priority);
        cfg_initializing = FALSE;
      }
      cfg_file_close(0, fd, __LINE__);
    });
    cfg_hooks.web_account_init();
    cfg_file_startup = FALSE;
  }
  return TRUE;
}

// ---- Readers ----

namespace {

// Opens the root file for a reader after closing a held one (its counts written).
CFG_FHDL reader_open(WORD mtype) {
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, message_type[mtype].filename, "rb+", __LINE__);
  if (!fd) {
    const int err = errno;
    char text[80];
    MySnprintf(text, sizeof text, "File open error %s", message_type[mtype].filename);
    cfg_error_code = CFGERR_FILE;
    LOG_ERROR(RPT_WARNING, strerror(err));
    cfg_report_error(RPT_SYSTEM, text, __LINE__);
  }
  return fd;
}

void read_error(WORD mtype, const char* where, int line) {
  _report_error(RPT_WARNING, message_type[mtype].filename, where, line, TRUE, FALSE);
}

}  // namespace

WORD cfg_read(WORD mtype, const char* index_buffer, char* message, WORD message_buffer_length) {
  if (mtype >= CFG_MTYPE_COUNT || !index_buffer || !message) return FALSE;
  const MESSAGE_TYPE& mt = message_type[mtype];
  message_type_count2[mtype]++;
  if (message_buffer_length < mt.message_length) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (mt.index_length == 0 || mt.ht == 0xFFFF) return FALSE;
  cfg_error_code = CFGERR_OK;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  char key[CFG_KEY_BUFFER_SIZE] = {};
  if (!cfg_key_copy(key, index_buffer)) return FALSE;
  CfgLock rws(&cfg_rws);
  NAME_LOC loc;
  {
    CfgLock hash(&cfg_hash_rws);
    loc = hash_cfg_get(mt.ht, key, mt.index_length, view.payload);
  }
  const WORD record_no = view.info ? view.info->record_no : view.record_no;
  if (loc == 0xFFFF || record_no == CFG_RECORD_UNWRITTEN || (view.info && view.info->display == CFG_DISPLAY_DELETING))
    return FALSE;
  CFG_FHDL fd = reader_open(mtype);
  if (!fd) return FALSE;
  BOOL result = FALSE;
  const long offset = 16L + static_cast<long>(record_no) * (mt.message_length + view.header_size);
  if (_fseek(fd, offset, SEEK_SET) != 0) {
    read_error(mtype, "Read Error3", __LINE__);
  } else if (_fread(view.header, 1, view.header_size, fd) != view.header_size) {
    read_error(mtype, "Read Error2", __LINE__);
  } else if (_fread(message, 1, mt.message_length, fd) != mt.message_length) {
    read_error(mtype, "Read Error1", __LINE__);
  } else {
    result = view.record->used != 0 && record_sound(mtype, view, message, mt.message_length) ? TRUE : FALSE;
  }
  cfg_file_close(0, fd, __LINE__);
  return static_cast<WORD>(result);
}

BOOL cfg_read2(WORD mtype, WORD record_no, char* message, WORD message_buffer_length, WORD* message_length) {
  if (mtype >= CFG_MTYPE_COUNT || !message) return FALSE;
  const MESSAGE_TYPE& mt = message_type[mtype];
  message_type_count2[mtype]++;
  const WORD prefix = mt.prefix_length;
  if (message_buffer_length < mt.message_length + prefix) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (mt.index_length == 0) return FALSE;
  cfg_error_code = CFGERR_OK;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  CfgLock rws(&cfg_rws);
  CFG_FHDL fd = reader_open(mtype);
  if (!fd) return FALSE;
  BOOL result = FALSE;
  const long offset = 16L + static_cast<long>(record_no) * (mt.message_length + view.header_size);
  if (_fseek(fd, offset, SEEK_SET) != 0) {
    read_error(mtype, "Read Error3", __LINE__);
  } else if (_fread(view.header, 1, view.header_size, fd) != view.header_size) {
    read_error(mtype, "Read Error2 ", __LINE__);
    dbg_printf("recno=%d ", record_no);
  } else {
    memcpy(message, mt.name + 2, prefix);
    if (_fread(message + prefix, 1, mt.message_length, fd) != mt.message_length) {
      read_error(mtype, "Read Error1", __LINE__);
    } else if (record_sound(mtype, view, message + prefix, mt.message_length)) {
      result = TRUE;
      if (message_length) *message_length = static_cast<WORD>(view.record->length + prefix);
    } else {
      read_error(mtype, "CRC Error", __LINE__);
    }
  }
  cfg_file_close(0, fd, __LINE__);
  return result;
}

BOOL cfgsave_scan(WORD mtype, BOOL firstcall, HASHSCAN_WKSPC* wkspc_ptr, MEMIDX* ptr_record_no, char* message,
                  WORD message_buffer_length, WORD* message_length) {
  if (mtype >= CFG_MTYPE_COUNT || !wkspc_ptr) return FALSE;
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (mt.ht == 0xFFFF) return FALSE;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  if (!hash_cfg_scan2(firstcall ? mt.ht : 0xFFFF, wkspc_ptr, nullptr, 0, view.payload)) return FALSE;
  const WORD record_no = view.info ? view.info->record_no : view.record_no;
  if (ptr_record_no) *ptr_record_no = record_no;
  if (record_no == CFG_RECORD_UNWRITTEN) return FALSE;
  return cfg_read2(mtype, record_no, message, message_buffer_length, message_length);
}
