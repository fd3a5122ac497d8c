// Storing and deleting records (see cfg_save.h).
#include "config/cfg_save.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "config/cfg_options.h"
#include "config/cfg_hooks.h"
#include "config/cfg_keys.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "config/cfg_convert.h"
#include "config/msg_name.h"
#include "config/qmxstate.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "system/option_globals.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/sysport.h"

// Applies store and delete requests to the key tables, the record-number pools and the record
// files. A request goes to the change buffer through _cfg_store; the execute functions then find
// the key, reuse or assign a record number, build the record with its CRCs in memory and write it
// at its computed offset. Secure saving opens, counts and closes the file for a new record, while
// fast saving holds it open with its counts in cfg_file_ctrl until a close writes them. Where both
// locks are held, cfg_rws is taken before cfg_hash_rws.
BOOL cfg_initializing = FALSE;
// Zero lets any thread execute; once an id is set, check_thread and cfg_file_clear raise a fatal
// report on any other thread.
DWORD cfg_setup_thid = 0;

namespace {

bool cfg_save_flag(int n) { return debug_flag[n] != FALSE; }

// The stored name starts with "KM", so "KMSD" gives "SD".
const char* mnemonic(WORD mtype) { return message_type[mtype].name + 2; }

// Store sources whose records are written.
bool stored_source(WORD source) {
  // Sources missing here, such as the load's replay (1), switcher signals (4) and remove handlers
  // (6), are applied without being written. cfg_store_execute uses known_source to tell them from
  // numbers outside the enum.
  switch (source) {
    case CFG_SRC_CONSOLE: case CFG_SRC_PEER: case CFG_SRC_WEBSET: case CFG_SRC_TM_SAVE:
    case CFG_SRC_SBE: case CFG_SRC_NONVOLATILE: case CFG_SRC_WEB:
      return true;
    default:
      return false;
  }
}

// Relies on CFG_SRC_WEB being the highest source; a source added above it would be reported as
// fatal.
bool known_source(WORD source) { return source <= CFG_SRC_WEB; }

// Once the load has begun, only its thread executes.
void check_thread() {
  if (cfg_setup_thid != 0 && GetCurrentThreadId_raw() != cfg_setup_thid) LOG_ERROR(RPT_FATAL, "");
}

// An open, seek or write failure of an execution.
void io_failure() {
  const int err = errno;
  cfg_error_code = CFGERR_FILE;
  LOG_ERROR(RPT_WARNING, strerror(err));
}

void open_failure(const char* filename) {
  // errno is saved before the formatting call, which may change it.
  const int err = errno;
  char text[80];
  MySnprintf(text, sizeof text, "File open error %s", filename);
  cfg_error_code = CFGERR_FILE;
  LOG_ERROR(RPT_WARNING, strerror(err));
  cfg_report_error(RPT_SYSTEM, text, __LINE__);
}

// The bytes of one built record: on the stack for every record size the types use,
// on the heap beyond. Not cleared: the record builders write every byte.
class RecordBytes {
 public:
  explicit RecordBytes(size_t size) : size_(size) {
    // heap_ stays empty while the record fits into local_, and data() picks the buffer by that
    // emptiness. The pointer it returns is valid only as long as this object lives.
    if (size > sizeof local_) heap_.resize(size);
  }
  BYTE* data() { return heap_.empty() ? local_ : heap_.data(); }
  size_t size() const { return size_; }

 private:
  BYTE local_[sizeof(CFG_RECORD1) + CFG_WORK_BUFFER_SIZE];
  std::vector<BYTE> heap_;
  size_t size_;
};

// CRC-16/ARC continued over NUL bytes eight at a time. Over NULs the CRC is linear in
// its start value, so eight NUL steps from any value are those from its low byte XOR
// those from its high byte: two table look-ups instead of eight dependent steps.
class NulRunCrc {
 public:
  // Runs 512 start values through eight steps each, 4096 CRC steps in all, so an instance is worth
  // building only once.
  NulRunCrc() {
    for (unsigned v = 0; v < 256; ++v) {
      low_[v] = eight_nuls(static_cast<WORD>(v));
      high_[v] = eight_nuls(static_cast<WORD>(v << 8));
    }
  }
  // Takes whole groups of eight from the tables and the rest one by one: n = 21 needs two table
  // steps for 16 bytes and then five single steps.
  WORD over(WORD crc, size_t n) const {
    for (; n >= 8; n -= 8) crc = static_cast<WORD>(low_[crc & 0xFF] ^ high_[crc >> 8]);
    for (; n > 0; --n) crc = calculate_CRC(0, crc);
    return crc;
  }

 private:
  static WORD eight_nuls(WORD crc) {
    for (int i = 0; i < 8; ++i) crc = calculate_CRC(0, crc);
    return crc;
  }
  WORD low_[256];
  WORD high_[256];
};

// Slots of equal size follow the 16-byte file header. With 100 text bytes and a 12-byte record
// header, record 3 starts at 16 + 3 * 112 = 352. Changing a type's message_length therefore moves
// every record after the first.
long record_offset(WORD mtype, const CFG_RECORD_VIEW& view, WORD record_no) {
  return 16L + static_cast<long>(record_no) * (message_type[mtype].message_length + view.header_size);
}

// Writes a built record at `offset` (-1: the end) and flushes it to the file.
bool write_record(CFG_FHDL fd, long offset, const BYTE* record, size_t size) {
  const int seek = offset < 0 ? _fseek(fd, 0, SEEK_END) : _fseek(fd, offset, SEEK_SET);
  // The flush is part of the test so that a write error held back by buffering shows up here,
  // while the caller can still undo its pool and key changes.
  if (seek != 0 || _fwrite(record, 1, size, fd) != size || fflush(fd) != 0) {
    io_failure();
    return false;
  }
  return true;
}

// Writes a built record of a held file at `offset` with one positioned write: the
// record is with the system when the call returns (a killed process loses nothing
// stored), without the seek and the read-ahead a stdio seek costs. Held files are
// unbuffered, so no stdio buffer holds an older copy of what is written here.
bool write_record_held(CFG_FHDL fd, long offset, const BYTE* record, size_t size) {
  size_t done = 0;
  // pwrite may take only part of the record, so the loop goes on from the bytes already done.
  while (done < size) {
    const ssize_t n = pwrite(fileno(fd), record + done, size - done, offset + static_cast<long>(done));
    // The signal came before any byte was written, so the same piece is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Zero progress counts as a failure too; otherwise the loop could run for ever.
    if (n <= 0) {
      io_failure();
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The type's root file as fast saving holds it: the held handle, or a new one
// (unbuffered: see write_record_held).
CFG_FHDL hold_root(WORD mtype) {
  tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
  if (!ctrl.fd) {
    ctrl.fd = _file_open_raw(0, message_type[mtype].filename, "rb+", __FILE__, __LINE__);
    // setvbuf is only valid before any other operation on the stream, so it must directly follow
    // the open.
    if (ctrl.fd) setvbuf(ctrl.fd, nullptr, _IONBF, 0);
  }
  return ctrl.fd;
}

// Gives 0xFFFF both for a type that has no pool slot and for a slot whose pool has not been
// created.
MEMHDL pool(WORD mtype) { return message_type[mtype].atp_stack ? *message_type[mtype].atp_stack : 0xFFFF; }

// A number from the pool, growing it by block_size when none is free; 0xFFFF when
// there is none to give.
WORD pool_assign(WORD mtype) {
  const MEMHDL h = pool(mtype);
  if (h == 0xFFFF) return 0xFFFF;
  if (array_available(h) == 0 && !cfg_pool_grow(mtype, message_type[mtype].block_size)) return 0xFFFF;
  // Looked at again after growing, so that the assignment is reached only with a free element.
  if (array_available(h) == 0) return 0xFFFF;
  return _array_element_assign(h, __FILE__, __LINE__);
}

// Takes a new record's key out of the table again (its record was not written).
void key_undo(WORD mtype, const char* key) {
  CfgLock hash(&cfg_hash_rws);
  hash_cfg_delete(message_type[mtype].ht, key, message_type[mtype].index_length);
}

// Enters the key of a new record with its number. `loc` is where the execution's
// search found the key (0xFFFF: not found): while that entry still holds the key, its
// payload is written there without a second search; otherwise the key is inserted.
bool key_enter(WORD mtype, const char* key, CFG_RECORD_VIEW& view, WORD record_no, NAME_LOC loc) {
  // The number must be in the payload before the payload enters the table. Types with an info
  // block carry it there, the others as the bare record_no.
  if (view.info) view.info->record_no = record_no; else view.record_no = record_no;
  const MESSAGE_TYPE& mt = message_type[mtype];
  CfgLock hash(&cfg_hash_rws);
  // The search that gave loc ran under an earlier hold of cfg_hash_rws, released since then. The
  // entry may have been removed or reused meanwhile, so it is used only if it still holds this
  // key.
  if (hash_cfg_holds(mt.ht, loc, key)) {
    hash_cfg_write(mt.ht, loc, view.payload, 0, FALSE);
    return true;
  }
  if (hash_cfg_insert(mt.ht, key, mt.index_length, view.payload, nullptr)) return true;
  cfg_error_code = CFGERR_FATAL;
  LOG_ERROR(RPT_WARNING, "");
  LOG_ERROR(RPT_FATAL, "");
  return false;
}

// Secure new record: grow first, count it in the header, then write it.
bool store_new_secure(WORD mtype, CFG_RECORD_VIEW& view, const char* key, NAME_LOC loc, const char* text,
                      WORD length) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  const MEMHDL h = pool(mtype);
  if (h == 0xFFFF) return false;
  if (array_available(h) == 0) {
    // Pool and file grow by the same number of records, so that the number handed out next has a
    // slot in the file.
    if (!cfg_pool_grow(mtype, mt.block_size) || !cfg_file_expand(0, mtype, mt.block_size)) {
      io_failure();
      cfg_report_error(RPT_SYSTEM, "", __LINE__);
      return false;
    }
  }
  const WORD record_no = pool_assign(mtype);
  if (record_no == 0xFFFF) return false;
  if (!key_enter(mtype, key, view, record_no, loc)) {
    cfg_pool_free(mtype, record_no);
    return false;
  }
  const long offset = record_offset(mtype, view, record_no);
  // The file must already reach the record (grown above): its length is taken from
  // the handle the store writes through, or by name when it cannot be opened.
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  // The size query below may change errno, so the reason of a failed open is kept here and put
  // back before open_failure reads it.
  const int open_errno = errno;
  struct stat st {};
  // A failed fstat counts as length 0 and so leads to the fatal report on the next line.
  const long size = !fd ? get_file_size(0, mt.filename) : fstat(fileno(fd), &st) == 0 ? static_cast<long>(st.st_size) : 0;
  if (size == 0 || size < offset) LOG_ERROR(RPT_FATAL, "");
  bool ok = false;
  if (!fd) {
    errno = open_errno;
    open_failure(mt.filename);
  } else {
    RecordBytes record(view.header_size + mt.message_length);
    cfg_record_build(mtype, view, text, length, record.data());
    // The header count comes first, and the record is written only if counting succeeded.
    ok = cfg_file_increment_used(mtype, fd, 1, 1) && write_record(fd, offset, record.data(), record.size());
    cfg_file_close(0, fd, __LINE__);
  }
  if (!ok) {
    // Nothing was stored: the number and the key go back, so that neither the pool
    // nor the key table claims a record the file does not hold.
    cfg_pool_free(mtype, record_no);
    key_undo(mtype, key);
  }
  return ok;
}

// Fast new record: the file stays open and its counts live in cfg_file_ctrl.
bool store_new_fast(WORD mtype, CFG_RECORD_VIEW& view, const char* key, NAME_LOC loc, const char* text,
                    WORD length) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
  const WORD record_no = pool_assign(mtype);
  if (record_no == 0xFFFF) return false;
  // Used and unused slots together are the number of slots the file has, and so also the number of
  // the first slot behind its end.
  const long total = static_cast<long>(ctrl.used) + ctrl.unused;
  // With 8 used and 2 unused slots, number 10 gives d = 0: the write itself lengthens the file by
  // one slot. Number 12 gives d = 2 and would leave a gap, so the file is expanded first.
  const long d = static_cast<long>(record_no) - total;
  if (d > 0) {
    dbg_printf("\ncfgSave(F): expanding file %d rec=%d size=%d ", mtype, record_no, static_cast<int>(total));
    // Grows by at least one block: d = 2 with a block_size of 50 adds 50 records.
    const WORD grow = static_cast<WORD>(d > mt.block_size ? d : mt.block_size);
    if (!cfg_file_expand(0, mtype, grow)) {
      io_failure();
      cfg_report_error(RPT_SYSTEM, "", __LINE__);
      cfg_pool_free(mtype, record_no);
      return false;
    }
  }
  CFG_FHDL fd = hold_root(mtype);
  if (!fd) {
    open_failure(mt.filename);
    cfg_pool_free(mtype, record_no);
    return false;
  }
  if (!key_enter(mtype, key, view, record_no, loc)) {
    cfg_pool_free(mtype, record_no);
    return false;
  }
  RecordBytes record(view.header_size + mt.message_length);
  cfg_record_build(mtype, view, text, length, record.data());
  // Computed afresh instead of reusing total, because the expansion above may have changed the
  // counts.
  const long at_end = static_cast<long>(ctrl.used) + ctrl.unused;
  if (!write_record_held(fd, record_offset(mtype, view, record_no), record.data(), record.size())) {
    cfg_file_close_held(mtype);
    cfg_pool_free(mtype, record_no);
    key_undo(mtype, key);
    return false;
  }
  // From 8 used and 2 unused, number 10 lies at the end and gives 9 and 2, as the file gained a
  // slot. Number 4 fills an existing slot and gives 9 and 1.
  if (record_no == at_end) {
    ctrl.used++;
  } else if (ctrl.unused > 0) {
    // A free slot inside the file was taken: counted now, so that the header
    // written at the close is right without the load's recount.
    ctrl.used++;
    ctrl.unused--;
  }
  return true;
}

// Writes an existing record in place (root) or appends it (set).
bool store_existing(BYTE sub_index, WORD mtype, CFG_RECORD_VIEW& view, const char* filename, WORD record_no,
                    const char* text, WORD length) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  RecordBytes record(view.header_size + mt.message_length);
  // Must precede cfg_record_build, because the info block is written out as the front part of the
  // record header.
  if (view.info) view.info->record_no = record_no;
  cfg_record_build(mtype, view, text, length, record.data());
  if (sub_index == CFG_ROOT) {
    // The fast path leaves the counts alone, since overwriting a record in use changes neither of
    // them.
    if (cfg_file_fast_save) {
      CFG_FHDL fd = hold_root(mtype);
      if (!fd) {
        open_failure(filename);
        return false;
      }
      if (write_record_held(fd, record_offset(mtype, view, record_no), record.data(), record.size())) return true;
      cfg_file_close_held(mtype);
      return false;
    }
    CFG_FHDL fd = cfg_file_open(0, filename, "rb+", __LINE__);
    if (!fd) {
      open_failure(filename);
      return false;
    }
    const bool ok = write_record(fd, record_offset(mtype, view, record_no), record.data(), record.size());
    cfg_file_close(0, fd, __LINE__);
    return ok;
  }
  CFG_FHDL fd = cfg_file_open(0, filename, "rb+", __LINE__);
  if (!fd) {
    // A set's file comes into being with its first record, so a failed open first leads to
    // creating it and only a second failure is reported.
    if (!web_sub_file_create(mtype, filename)) return false;
    fd = cfg_file_open(0, filename, "rb+", __LINE__);
  }
  if (!fd) {
    open_failure(filename);
    return false;
  }
  // A set file is never searched for an older record of the same key: storing a key twice leaves
  // two records, the later one behind the earlier.
  bool ok = write_record(fd, -1, record.data(), record.size());
  // Counted only once the record is in the file, so a failed write leaves the header's count as it
  // was.
  if (ok) ok = cfg_file_increment_used(mtype, fd, 1, 0) != FALSE;
  cfg_file_close(0, fd, __LINE__);
  return ok;
}

// Writes a free record over record_no of the root file and counts it free.
bool free_record(WORD mtype, const CFG_RECORD_VIEW& view, WORD record_no, bool verbose) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  // A held file keeps its counts in cfg_file_ctrl and gets them into its header at the close. If
  // it stayed open, that later header write would overwrite the count changed below through a
  // second handle.
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  if (!fd) {
    if (verbose && cfg_save_flag(CFG_DBG_STORE)) dbg_printf("(not opened)");
    return true;
  }
  bool ok = true;
  if (!cfg_file_increment_unused(mtype, fd, 1, 1)) {
    if (verbose && cfg_save_flag(CFG_DBG_STORE)) dbg_printf("(not incremented)");
  } else {
    RecordBytes record(view.header_size + mt.message_length);
    cfg_record_build_free(mtype, view, CFG_FILL_FREED, record.data());
    ok = write_record(fd, record_offset(mtype, view, record_no), record.data(), record.size());
  }
  cfg_file_close(0, fd, __LINE__);
  return ok;
}

// The key-table part of a deletion: the record number to free, or 0xFFFF.
WORD delete_key(WORD mtype, CFG_RECORD_VIEW& view, const char* key_in, const char* message, bool by_index,
                bool verbose) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  char key[CFG_KEY_BUFFER_SIZE] = {};
  CfgLock hash(&cfg_hash_rws);
  NAME_LOC loc;
  if (by_index) {
    // Copies a full key buffer, so key_in must point to CFG_KEY_BUFFER_SIZE readable bytes and not
    // just to a short string.
    memcpy(key, key_in, CFG_KEY_BUFFER_SIZE);
    loc = hash_cfg_get(mt.ht, key, mt.index_length, view.payload);
  } else {
    // Without a ready key, the search builds it from the message text and leaves it in key, where
    // the deletion below needs it.
    loc = cfgsave_key_search(mtype, message, key, view.payload);
  }
  if (verbose && cfg_save_flag(CFG_DBG_STORE))
    dbg_printf("\n\tcmp: %d,%d:%.*s ", mt.index_length, static_cast<int>(strnlen(key, CFG_KEY_BUFFER_SIZE)),
               static_cast<int>(strnlen(key, CFG_KEY_BUFFER_SIZE)), key);
  if (loc == 0xFFFF) return 0xFFFF;
  // The entry must still carry the deleting mark. Any other display value means the key is wanted
  // again, so entry and record both stay.
  if (view.info && view.info->display != CFG_DISPLAY_DELETING) return 0xFFFF;  // overtaken by a store
  const WORD record_no = view.info ? view.info->record_no : view.record_no;
  if (!hash_cfg_delete(mt.ht, key, mt.index_length)) LOG_ERROR(RPT_SOFTWARE, "");
  return record_no;
}

// The length is compared first, so a longer message that merely begins with the text does not
// remove a set.
bool is_set_remove_text(const char* message, WORD length) {
  return length == 8 && strncasecmp(message, CFG_SET_REMOVE_TEXT, 8) == 0;
}

}  // namespace

// ---- Shared helpers ----

BOOL cfg_key_copy(char* key, const char* index_buffer) {
  // The terminator is sought in all but the last byte of the buffer size, so at least one NUL
  // always follows the copied key. Two letters and the terminator copy three bytes and clear the
  // rest.
  const void* end = memchr(index_buffer, CFG_KEY_END, CFG_KEY_BUFFER_SIZE - 1);
  // Without a terminator the caller's key is left untouched.
  if (!end) return FALSE;
  memset(key, 0, CFG_KEY_BUFFER_SIZE);
  memcpy(key, index_buffer, static_cast<const char*>(end) - index_buffer + 1);
  return TRUE;
}

// The root uses the type's plain file name, set 3 a directory whose name ends in 3. FALSE comes
// back for an unknown type, a sub_index above CFG_ROOT, an empty name and one that does not fit,
// so a cut-off path is never used.
BOOL cfg_set_file_name(BYTE sub_index, WORD mtype, char* buf, size_t size) {
  if (mtype >= CFG_MTYPE_COUNT || sub_index > CFG_ROOT) return FALSE;
  const char* root = message_type[mtype].filename;
  if (sub_index == CFG_ROOT && root && size > 0) {
    // Every store asks for its root name: a plain copy when it fits, without a format.
    const size_t n = strnlen(root, size);
    if (n < size) {
      memcpy(buf, root, n + 1);
      return n > 0 ? TRUE : FALSE;
    }
  }
  const int n = sub_index == CFG_ROOT
                    ? MySnprintf(buf, size, "%s", message_type[mtype].filename)
                    : MySnprintf(buf, size, "c:/%s%d/%s", sub_dir_prefix_name, sub_index, message_type[mtype].filename);
  return n > 0 && static_cast<size_t>(n) < size ? TRUE : FALSE;
}

// Replaces an existing pool of the type. With `taken`, the numbers are all assigned at once, so
// none is available until cfg_pool_free returns one or the pool grows.
BOOL cfg_pool_create(WORD mtype, WORD count, BOOL taken) {
  MEMHDL* slot = message_type[mtype].atp_stack;
  if (!slot) return FALSE;
  if (*slot != 0xFFFF) array_type_destroy(*slot);
  *slot = array_type_create(count, sizeof(WORD), 0, nullptr);
  if (*slot == 0xFFFF) return FALSE;
  if (taken)
    for (WORD i = 0; i < count; i++) _array_element_assign(*slot, __FILE__, __LINE__);
  return TRUE;
}

BOOL cfg_pool_grow(WORD mtype, WORD count) {
  const MEMHDL h = pool(mtype);
  if (h == 0xFFFF || count == 0) return FALSE;
  const DWORD wanted = static_cast<DWORD>(array_allocated(h)) + count;
  // 0xFFFF means "no record", so the pool must stay below that size. The sum is made as a DWORD
  // because a WORD would wrap: 65000 + 1000 is refused as 66000 instead of passing as 464.
  if (wanted >= 0xFFFF) return FALSE;
  return _array_realloc(h, static_cast<WORD>(wanted), sizeof(WORD), nullptr, nullptr, __FILE__, __LINE__);
}

BOOL cfg_pool_free(WORD mtype, WORD record_no) {
  const MEMHDL h = pool(mtype);
  // Accepts the 0xFFFF of a failed assignment and answers FALSE without touching the pool.
  if (h == 0xFFFF || record_no == 0xFFFF) return FALSE;
  return array_element_delete(h, record_no, __FILE__, __LINE__);
}

WORD cfg_crc_nul_run(WORD crc, size_t n) {
  // Built on the first call, under the language's guarantee that concurrent first calls initialise
  // it once; later calls only read it.
  static const NulRunCrc table;
  return table.over(crc, n);
}

void cfg_record_build(WORD mtype, const CFG_RECORD_VIEW& view, const char* text, WORD length, BYTE* out) {
  const WORD ml = message_type[mtype].message_length;
  // Longer text is cut to the slot, which also keeps the padding length ml - length from going
  // negative.
  if (length > ml) length = ml;
  BYTE header[sizeof(CFG_RECORD1)];
  memcpy(header, view.header, sizeof header);
  // For types with an info block the common record fields begin behind it, otherwise at the start
  // of the header.
  CFG_RECORD* r = reinterpret_cast<CFG_RECORD*>(header + (view.info ? sizeof(RECORD_INFO_TAG) : 0));
  r->used = 1;
  r->next = 0xFFFF;
  r->prev = 0xFFFF;
  r->length = length;
  // The text CRC covers the whole slot, including the NULs that the memset below puts behind the
  // text. For 20 bytes of text in a 100-byte slot it is continued over 80 NULs, which are ten
  // table steps.
  const WORD crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(text), length, __LINE__);
  r->text_crc = cfg_crc_nul_run(crc, static_cast<size_t>(ml - length));
  // Has to come after all other header fields, text_crc included, since it is computed over the
  // header as it stands.
  r->crc = CALC_RECORD_HEADER_CRC(mtype, header);
  memcpy(out, header, view.header_size);
  memcpy(out + view.header_size, text, length);
  memset(out + view.header_size + length, 0, ml - length);
}

// Fills the slot with `filler` and gives it the full length, so that its text CRC covers the whole
// slot. The header starts from zeros and holds no record number, which lets cfg_file_clear write
// one built record to every slot.
void cfg_record_build_free(WORD mtype, const CFG_RECORD_VIEW& view, BYTE filler, BYTE* out) {
  const WORD ml = message_type[mtype].message_length;
  BYTE header[sizeof(CFG_RECORD1)] = {};
  CFG_RECORD* r = reinterpret_cast<CFG_RECORD*>(header + (view.info ? sizeof(RECORD_INFO_TAG) : 0));
  BYTE* text = out + view.header_size;
  memset(text, filler, ml);
  r->used = 0;
  r->next = 0xFFFF;
  r->prev = 0xFFFF;
  r->length = ml;
  r->text_crc = _calculate_array_CRC(text, ml, __LINE__);
  r->crc = CALC_RECORD_HEADER_CRC(mtype, header);
  memcpy(out, header, view.header_size);
}

// ---- Requests ----

BOOL _cfg_store(WORD mtype, const char* message, WORD message_length, WORD message_source, const char* cfile,
                int line) {
  // Must run before the message is buffered: for types with an info block the execution expects
  // the key to be in the table already and otherwise drops the record.
  cfg_update_msg_header_info(mtype, message, message_length, message_source);
  _cfgbuf_message_store(CFG_ROOT, mtype, message, message_length, message_source, CFG_ACTION_STORE, cfile, line);
  return TRUE;
}

// Stores two pieces as one text, with nothing put between them. The lengths are added as int so
// that the sum cannot wrap, and a text of exactly CFGBUF_TEXT_SIZE bytes still fits.
BOOL cfg_append(WORD mtype, const char* message, WORD message_length, const char* append, WORD append_length,
                WORD message_source) {
  if (static_cast<int>(message_length) + append_length > CFGBUF_TEXT_SIZE) {
    LOG_ERROR(RPT_WARNING, "cfg_append message too long");
    return FALSE;
  }
  char joined[CFGBUF_TEXT_SIZE] = {};
  memcpy(joined, message, message_length);
  memcpy(joined + message_length, append, append_length);
  return _cfg_store(mtype, joined, static_cast<WORD>(message_length + append_length), message_source, __FILE__,
                    __LINE__);
}

// ---- Executions ----

BOOL cfg_store_execute(BYTE sub_index, WORD mtype, const char* message, WORD message_length, WORD message_source) {
  if (mtype >= CFG_MTYPE_COUNT || !message) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const MESSAGE_TYPE& mt = message_type[mtype];
  const bool trace = cfg_save_flag(CFG_DBG_STORE) || cfg_save_flag(CFG_DBG_SETUPQMX);
  if (cfg_save_flag(CFG_DBG_NO_SAVE) || sub_index > CFG_ROOT) return TRUE;
  check_thread();
  // While the load replays the files, nothing is written back to them; the caller gets TRUE as for
  // a stored record.
  if (cfg_initializing) {
    if (cfg_save_flag(CFG_DBG_STORE) && (debug_output_verbosity & 0x02))
      dbg_printf("\ncfg_store mtype %s (not stored:1)", mnemonic(mtype));
    return TRUE;
  }
  if (!stored_source(message_source)) {
    if (known_source(message_source)) {
      if (trace) dbg_printf("\ncfg_store mtype %s (not stored:2)", mnemonic(mtype));
      return TRUE;
    }
    LOG_ERROR(RPT_FATAL, "");
  }
  char filename[64];
  if (!cfg_set_file_name(sub_index, mtype, filename, sizeof filename)) return FALSE;
  // Counted ahead of the checks below, so messages of types without a record file and messages
  // that are too long are included.
  message_type_count2[mtype]++;
  if (trace) dbg_printf("\ncfg_store mtype %s ", mnemonic(mtype));
  if (mt.index_length == 0) {
    if (trace) dbg_printf("\ncfg_store mtype %s (not stored:3)", mnemonic(mtype));
    return TRUE;
  }
  if (message_length > mt.message_length) {
    if (trace) dbg_printf("\ncfg_store mtype %s (not stored:4)", mnemonic(mtype));
    LOG_ERROR(RPT_WARNING, "Message too long");
    return FALSE;
  }
  cfg_error_code = CFGERR_OK;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;

  // The extractors read the text inside a cleared work buffer, so that the fields of
  // a short record end inside it.
  char text[CFG_WORK_BUFFER_SIZE] = {};
  // The length check above bounds this copy, which holds only while no type's message_length
  // exceeds CFG_WORK_BUFFER_SIZE.
  memcpy(text, message, message_length);
  char key[CFG_KEY_BUFFER_SIZE] = {};

  // Held to the end of the function, so that the record number, the key entry and the file
  // contents change together.
  CfgLock rws(&cfg_rws);
  char panel[] = "\x04Storing configuration...";
  cfg_hooks.zez_program_message(panel, 5000);
  NAME_LOC loc;
  {
    // Held for the search alone and released before any file work; key_enter takes it again and
    // checks loc anew.
    CfgLock hash(&cfg_hash_rws);
    loc = cfgsave_key_search(mtype, text, key, view.payload);
    if (cfg_save_flag(CFG_DBG_STORE)) cfgsave_print_message("cfg_store idx", key, mt.index_length);
  }
  WORD record_no = 0xFFFF;
  if (view.info) {
    if (loc == 0xFFFF) return TRUE;  // the request side entered it; it is gone again
    // This store overrides a deletion still waiting, so the record must not be written with the
    // deleting mark.
    if (view.info->display == CFG_DISPLAY_DELETING) view.info->display = 0;
    // May still be 0xFFFF, when the key has been entered but no slot given yet; such a record
    // takes the path for new ones below.
    record_no = view.info->record_no;
  } else if (loc != 0xFFFF) {
    record_no = view.record_no;
  }
  if (record_no != 0xFFFF)
    return store_existing(sub_index, mtype, view, filename, record_no, text, message_length) ? TRUE : FALSE;
  // Record numbers are assigned through the root only. A record for a set whose key has no number
  // yet is left unwritten, and the result is still TRUE.
  if (sub_index != CFG_ROOT) return TRUE;
  const bool ok = cfg_file_fast_save ? store_new_fast(mtype, view, key, loc, text, message_length)
                                     : store_new_secure(mtype, view, key, loc, text, message_length);
  return ok ? TRUE : FALSE;
}

BOOL cfg_store_local_execute(WORD mtype, const char* message, WORD message_length, WORD message_source) {
  return cfg_store_execute(CFG_ROOT, mtype, message, message_length, message_source);
}

BOOL cfg_delete_execute(BYTE sub_index, WORD mtype, const char* message, WORD message_length) {
  if (mtype >= CFG_MTYPE_COUNT || !message) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const MESSAGE_TYPE& mt = message_type[mtype];
  const bool f8 = cfg_save_flag(CFG_DBG_STORE), f61 = cfg_save_flag(CFG_DBG_SETUPQMX);
  if (f61) dbg_printf("\ncfg_delete_exec mtype=%s msg=%.*s ", mnemonic(mtype), static_cast<int>(message_length), message);
  else if (f8) dbg_printf("\ncfg_delete mtype=%s msg=%.*s ", mnemonic(mtype), static_cast<int>(message_length), message);
  check_thread();
  if (cfg_initializing) {
    if (f8) dbg_printf("(not delete)");
    else if (f61) dbg_printf("(not deleted)");
    return FALSE;
  }
  if (sub_index > CFG_ROOT) return TRUE;
  char filename[64];
  if (!cfg_set_file_name(sub_index, mtype, filename, sizeof filename)) return FALSE;
  if (mt.index_length == 0) {
    if (f8 || f61) dbg_printf("(not stored)");
    return TRUE;
  }
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  if (f61) dbg_printf("(about to delete from flash disk)");
  char text[CFG_WORK_BUFFER_SIZE] = {};
  // At most CFGBUF_TEXT_SIZE bytes are taken; the cleared rest of the buffer ends the fields for
  // the key extractor.
  memcpy(text, message, message_length < CFGBUF_TEXT_SIZE ? message_length : CFGBUF_TEXT_SIZE);
  CfgLock rws(&cfg_rws);
  if (sub_index != CFG_ROOT) {
    // A set's records carry the root's keys: the one deletion a set knows is its
    // whole file.
    if (is_set_remove_text(message, message_length)) DeleteFile(filename);
    return TRUE;
  }
  // The key goes first, then the slot is overwritten as free, and the number returns to the pool
  // last. A number is thus available again only after the attempt to clear its old record.
  const WORD record_no = delete_key(mtype, view, nullptr, text, false, true);
  if (record_no == 0xFFFF) {
    if (f8 || f61) dbg_printf("(not found)");
    return TRUE;
  }
  const bool ok = free_record(mtype, view, record_no, true);
  cfg_pool_free(mtype, record_no);
  return ok ? TRUE : FALSE;
}

BOOL cfg_delete_local_execute(WORD mtype, const char* message, WORD message_length) {
  return cfg_delete_execute(CFG_ROOT, mtype, message, message_length);
}

// Deletes by a ready-made key instead of a message text. It works on the root only: for a set, or
// a type without a record file, it does nothing and returns TRUE.
BOOL cfg_delete_by_index_execute(BYTE sub_index, WORD mtype, const char* index_name, WORD length) {
  if (mtype >= CFG_MTYPE_COUNT || !index_name) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (cfg_save_flag(CFG_DBG_STORE)) dbg_printf("\ncfg_delete_idx mtype %s ", mnemonic(mtype));
  check_thread();
  if (cfg_initializing) {
    if (cfg_save_flag(CFG_DBG_STORE)) dbg_printf("(not delete)");
    return TRUE;
  }
  if (sub_index != CFG_ROOT || mt.index_length == 0) return TRUE;
  CFG_RECORD_VIEW view{};
  if (!cfg_record_view_build(mtype, &view)) return FALSE;
  char key[CFG_KEY_BUFFER_SIZE] = {};
  // Cut to the buffer and padded with NULs, because delete_key copies the full buffer size.
  memcpy(key, index_name, length < sizeof key ? length : sizeof key);
  CfgLock rws(&cfg_rws);
  const WORD record_no = delete_key(mtype, view, key, nullptr, true, false);
  if (record_no == 0xFFFF) return TRUE;
  const bool ok = free_record(mtype, view, record_no, false);
  cfg_pool_free(mtype, record_no);
  if (ok && cfg_save_flag(CFG_DBG_STORE)) dbg_printf("\ncfg_delete_by_index done: %s:%.*s", mnemonic(mtype), static_cast<int>(length), key);
  return ok ? TRUE : FALSE;
}

// Ends the holding of files by fast saving. store_new_fast changes the counts in memory only, so
// without this step the headers would lag behind the records. Returns TRUE if at least one file
// was held.
BOOL cfg_files_close() {
  CfgLock rws(&cfg_rws);
  dbg_printf("\ncfgSave: close all files ");
  BOOL any = FALSE;
  for (WORD mtype = 0; mtype < CFG_MTYPE_COUNT; mtype++) {
    tag_cfg_file_ctrl& ctrl = cfg_file_ctrl[mtype];
    if (!ctrl.fd) continue;
    any = TRUE;
    // The steps depend on their order: the new header is written, then flushed, and only then
    // checked. A failure is reported, but the file is closed all the same.
    if (!cfg_file_header_write(ctrl.fd, ctrl.used, ctrl.unused) || fflush(ctrl.fd) != 0 ||
        !cfg_file_check(mtype, ctrl.fd, nullptr))
      LOG_ERROR(RPT_WARNING, message_type[mtype].filename);
    dbg_printf("%d:%s ", mtype, mnemonic(mtype));
    _file_close_raw(0, ctrl.fd, __FILE__, __LINE__);
    ctrl.fd = nullptr;
  }
  return any;
}

// ---- Locks and lookups ----

void cfg_lock() {
  // The same order as in the executions, so that two threads cannot each hold one lock while
  // waiting for the other.
  _rws_lockw(&cfg_rws, __FILE__, __LINE__);
  _rws_lockw(&cfg_hash_rws, __FILE__, __LINE__);
}

void cfg_unlock() {
  _rws_unlockw(&cfg_hash_rws, __FILE__, __LINE__);
  _rws_unlockw(&cfg_rws, __FILE__, __LINE__);
}

// Tells only whether the key exists and copies no record out. The message buffer is ignored, yet
// its stated length must reach the type's message_length or a fatal report is raised.
BOOL cfg_check(WORD mtype, const char* index_buffer, const char*, WORD message_buffer_length) {
  if (mtype >= CFG_MTYPE_COUNT || !index_buffer) return FALSE;
  if (message_buffer_length < message_type[mtype].message_length) LOG_ERROR(RPT_FATAL, "");
  return cfg_message_check(mtype, index_buffer);
}

// Answers from the key table without reading a file. FALSE also covers a type without a record
// file, a table not created yet and a key lacking its terminator.
BOOL cfg_message_check(WORD mtype, const char* index_buffer) {
  if (mtype >= CFG_MTYPE_COUNT || !index_buffer || message_type[mtype].index_length == 0 ||
      message_type[mtype].ht == 0xFFFF)
    return FALSE;
  char key[CFG_KEY_BUFFER_SIZE] = {};
  if (!cfg_key_copy(key, index_buffer)) return FALSE;
  CfgLock rws(&cfg_rws);
  CfgLock hash(&cfg_hash_rws);
  return hash_cfg_find(message_type[mtype].ht, key, message_type[mtype].index_length, nullptr);
}

void cfgsave_print_message(const char* str, const char* message, WORD length) {
  if (!cfg_save_flag(CFG_DBG_STORE)) return;
  dbg_printf("\n%s:", str);
  for (WORD i = 0; i < length; i++) {
    // The cast keeps bytes above 0x7F from turning negative where char is signed. A key terminator
    // of 0x04 is printed as <04>.
    const BYTE c = static_cast<BYTE>(message[i]);
    if (c < 0x20 || c > 0x7E) dbg_printf_raw("<%02x>", c);
    else dbg_printf_raw("%c", c);
  }
}

// ---- Record-file check at the buffer task's start ----

namespace {

// A repairable file (sound header, records taken from its length): does one of its
// whole records say it is in use?
bool repairable_holds_records(WORD mtype, CFG_FHDL fd, WORD records) {
  CFG_FILE header{};
  if (_fread(&header, 1, sizeof header, fd) != sizeof header) return false;
  const long header_size = header.version == 3 ? 20 : 12;
  const long record_size = header_size + message_type[mtype].message_length;
  for (WORD i = 0; i < records; i++) {
    CFG_RECORD r{};
    // The common fields are the last 12 bytes of the record header. In a version 3 file with 100
    // text bytes, those of record 1 lie at 16 + 120 + 20 - 12 = 144.
    if (_fseek(fd, 16 + i * record_size + header_size - 12, SEEK_SET) != 0 || _fread(&r, 1, sizeof r, fd) != sizeof r)
      return false;
    if (r.used) return true;
  }
  return false;
}

}  // namespace

void cfgsave_file_check() {
  if (!cfgbuf_filecheck_enabled) return;
  bool missing = false, bad = false, records = false;
  {
    CfgLock lock(&cfg_rws);
    for (WORD mtype = 0; mtype < CFG_MTYPE_COUNT; mtype++) {
      const MESSAGE_TYPE& mt = message_type[mtype];
      if (!mt.cfg_file || mt.index_length == 0) continue;
      // Closes a held file first, so that the check does not meet header counts older than the
      // records.
      cfg_file_close_held(mtype);
      CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
      if (!fd) {
        missing = true;
        continue;
      }
      switch (cfg_file_check4(mtype, fd)) {
        case 0:
          break;
        case 1:
          records = true;
          break;
        default: {
          // A file the load repairs (records whole, header counts behind) is sound.
          WORD whole = 0;
          // The first check has moved the file position, so the repair test starts again from the
          // beginning.
          if (_fseek(fd, 0, SEEK_SET) == 0 && cfg_file_check_repair(mtype, fd, &whole, FALSE) == CFG_REPAIR_NEEDED) {
            if (repairable_holds_records(mtype, fd, whole)) records = true;
          } else {
            bad = true;
          }
        }
      }
      cfg_file_close(0, fd, __LINE__);
    }
  }
  // One state stands for all files, the worst finding winning: a missing file outranks a bad one,
  // and that outranks records in use. One missing and one bad file give CFGF_DELETED.
  qmxstate_update(QMXSTATE_CFG, missing ? CFGF_DELETED : bad ? CFGF_ERROR : records ? CFGF_WRITTEN : CFGF_INITD);
}

// ---- Clearing a type, executing stored texts ----

BOOL cfg_file_clear(WORD mtype) {
  if (mtype >= CFG_MTYPE_COUNT) return FALSE;
  if (cfg_setup_thid != 0 && GetCurrentThreadId_raw() != cfg_setup_thid) {
    LOG_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  MESSAGE_TYPE& mt = message_type[mtype];
  {
    CfgLock hash(&cfg_hash_rws);
    if (mt.ht != 0xFFFF) hash_cfg_remove(mt.ht);
    // A fresh, empty table replaces the old one, as the record numbers in the old entries would
    // point at cleared slots.
    mt.ht = hash_cfg_setup(mt.cfg_file);
    if (mt.ht == 0xFFFF) LOG_ERROR(RPT_FATAL, "");
  }
  CfgLock lock(&cfg_rws);
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  if (!fd) {
    cfg_error_code = CFGERR_FILE;
    LOG_ERROR(RPT_WARNING, mt.filename);
    return FALSE;
  }
  CFG_RECORD_VIEW view{};
  WORD records = 0;
  bool ok = cfg_record_view_build(mtype, &view) && cfg_file_header_clear(mtype, fd, &records);
  if (ok) {
    // The held counts follow the cleared file: a file of 40 slots now has 0 used and 40 unused.
    cfg_file_ctrl[mtype].used = 0;
    cfg_file_ctrl[mtype].unused = records;
    RecordBytes record(view.header_size + mt.message_length);
    cfg_record_build_free(mtype, view, CFG_FILL_FREED, record.data());
    // Skips the 16-byte file header, which cfg_file_header_clear has already dealt with.
    ok = _fseek(fd, 16, SEEK_SET) == 0;
    for (WORD n = 0; ok && n < records; n++) ok = _fwrite(record.data(), 1, record.size(), fd) == record.size();
    ok = ok && fflush(fd) == 0;
  }
  if (!ok) {
    cfg_error_code = CFGERR_FILE;
    // errno may be 0 when the failure came from a check and not from a system call; the file name
    // is reported then.
    LOG_ERROR(RPT_WARNING, errno ? strerror(errno) : mt.filename);
  } else {
    dbg_printf("\ncfg_file_clear done: %s", mt.name + 2);
  }
  cfg_file_close(0, fd, __LINE__);
  return ok ? TRUE : FALSE;
}

namespace {

// Mnemonic + the first message_length bytes of a text, executed as a message.
void execute_with_mnemonic(WORD mtype, const char* text, WORD text_length, WORD message_source) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  char work[CFG_WORK_BUFFER_SIZE] = {};
  const WORD prefix = mt.prefix_length;
  const WORD room = static_cast<WORD>(CFG_KEY_BUFFER_SIZE - prefix);
  // Mnemonic and content together never exceed CFG_KEY_BUFFER_SIZE. A text shorter than `length`
  // is followed by NULs, and the message is still executed with the full length.
  const WORD length = mt.message_length < room ? mt.message_length : room;
  memcpy(work, mt.name + 2, prefix);
  memcpy(work + prefix, text, text_length < length ? text_length : length);
  cfgbuf_message_execute(work, static_cast<WORD>(prefix + length), message_source, qmv_message_default_priority);
}

}  // namespace

void cfgsave_message_execute(WORD mtype, const char* message, WORD message_source) {
  // QMXMStrings is null until the composition root hands it in, so it is tested before the row is
  // read.
  if (mtype >= CFG_MTYPE_COUNT || !message || !QMXMStrings || !QMXMStrings[mtype].fnc) return;
  // `message` is read for up to the type's message_length, limited by the key buffer, without
  // stopping at a NUL; the caller must provide that many bytes.
  execute_with_mnemonic(mtype, message, message_type[mtype].message_length, message_source);
}

void cfgsave_message_remove_execute(WORD mtype, char* name, WORD message_source) {
  if (mtype >= CFG_MTYPE_COUNT || !name || !QMXMStrings || !QMXMStrings[mtype].rem) return;
  const WORD prefix = message_type[mtype].prefix_length;
  char text[CFG_KEY_BUFFER_SIZE] = {};
  // Given a buffer, the handler only writes the content of a removing record and does not apply
  // it. Executing that content below keeps the caller's message_source, where the handler itself
  // would use source 6. The size leaves room for the mnemonic and a final NUL.
  QMXMStrings[mtype].rem(name, text, static_cast<WORD>(sizeof text - prefix - 1));
  execute_with_mnemonic(mtype, text, static_cast<WORD>(sizeof text - prefix - 1), message_source);
}
