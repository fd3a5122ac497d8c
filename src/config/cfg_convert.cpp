// Format check and conversion; web configuration sets (see cfg_convert.h).
#include "config/cfg_convert.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/cfg_chain.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "config/cfgbuf.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "queue/queuedw.h"

// clang-format off
const TMP_CONVERT_FILE_NAME_TAG tmp_convert_file_name[CFG_TMP_CONVERT_ROWS] = {
    {0, "tmp_DR.CFG"},  {1, "tmp_DP.CFG"},  {2, "tmp_DN.CFG"},  {3, "tmp_SN.CFG"},   {4, "tmp_RI.CFG"},
    {5, "tmp_RO.CFG"},  {6, "tmp_RCI.CFG"}, {7, "tmp_RCO.CFG"}, {9, "tmp_DS.CFG"},   {10, "tmp_SD.CFG"},
    {11, "tmp_SC.CFG"}, {12, "tmp_SA.CFG"}, {13, "tmp_VC.CFG"}, {14, "tmp_OC.CFG"},  {16, "tmp_DO.CFG"},
    {17, "tmp_LR.CFG"}, {18, "tmp_QC.CFG"}, {19, "tmp_QD.CFG"}, {20, "tmp_QDN.CFG"}, {21, "tmp_QO.CFG"},
    {22, "tmp_QR.CFG"}, {23, "tmp_QSN.CFG"}, {24, "tmp_QT.CFG"}, {25, "tmp_QV.CFG"}, {26, "tmp_RT.CFG"},
    {27, "tmp_SR.CFG"}, {28, "tmp_TR.CFG"}, {29, "tmp_TS.CFG"}, {30, "tmp_XD.CFG"},  {31, "tmp_YS.CFG"},
    {32, "tmp_YR.CFG"}, {33, "tmp_QY.CFG"}, {34, "tmp_CS.CFG"}, {36, "tmp_DG.CFG"},  {38, "tmp_PI.CFG"},
    {39, "tmp_VS.CFG"}, {44, "tmp_DT.CFG"},
};
// clang-format on
const OLD_NP_ID_VERSION_TAG old_np_id_version[3] = {{1, 75}, {2, 94}, {4, 96}};
// Indexed by message type, as message_type is. check_type sets an entry once its temporary file is
// complete; the renaming and the FALSE form of the deletion go by these flags, so they must be
// cleared before a new check.
WORD converted_cfg_file[50];
WORD web_server_status = 1;

const char sub_dir_prefix_name[] = "cfg_";
char web_sub_dir_name[8][21];
QUEUE_START web_sub_dir_queue = {0xFFFF, 0xFFFF};
// Null until web_sub_dir_init has run; that null is the test for "not created yet" there and in
// web_sub_dir_write.
CRITICAL_SECTION cs_web_sub_dir = nullptr;
WORD web_cfg_resetup_flag = 0;

namespace {

// Longest index a type may have. A longer one is reported as FATAL by the format check and by the
// copy of a set.
constexpr WORD kMaxIndexLength = 64;
constexpr char kNpTmp[] = "tmp_NP.ID";
constexpr char kNpFile[] = "NP.ID";
// Text length of a record in the current "NP.ID"; the row for version 4 in old_np_id_version has
// the same 96.
constexpr WORD kNpTextLength = 96;
constexpr WORD kCopyBatch = 200;

// The resolved path of a unit file name; empty when it does not fit.
std::string resolved(const char* name) {
  char path[1024];
  _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
  return path;
}

// Replaces `to` by `from` in one step, so that a crash leaves either the old or the
// new file, never neither.
bool rename_over(const char* from, const char* to) {
  const std::string a = resolved(from), b = resolved(to);
  return !a.empty() && !b.empty() && rename(a.c_str(), b.c_str()) == 0;
}

// The table is searched, not indexed, because the type numbers in it have gaps: 8, 15, 35 and 37,
// for example, have no row and give null.
const char* tmp_name(WORD mtype) {
  for (const auto& row : tmp_convert_file_name)
    if (row.msg_type == mtype) return row.name;
  return nullptr;
}

// The line names the file at fault, so that an engineer knows which one to look at.
void disable_web(int err, const char* filename) {
  dbg_printf("\ncfg_file_format_check: err=%d: webserver disabled (file %s) ", err, filename);
  web_server_status = 0;
}

// A file created afresh and opened for update; null (reported) on failure.
CFG_FHDL create_tmp(const char* name, const char* report) {
  // "wb+" cuts a file left by an earlier run to nothing, so old bytes cannot remain behind the new
  // records.
  CFG_FHDL fd = cfg_file_open(0, name, "wb+", __LINE__);
  if (!fd) {
    // errno is saved first, because the reporting calls below may change it.
    const int err = errno;
    cfg_error_code = CFGERR_FILE;
    LOG_ERROR(RPT_WARNING, strerror(err));
    cfg_report_error(RPT_SYSTEM, report, __LINE__);
    return nullptr;
  }
  cfg_file_close(0, fd, __LINE__);
  return cfg_file_open(0, name, "rb+", __LINE__);
}

// The element size is 1, so the result is a byte count and a short write counts as a failure.
bool write_all(CFG_FHDL fd, const void* data, size_t size) { return _fwrite(data, 1, size, fd) == size; }

// The old header with the current version and a new CRC.
bool write_new_header(CFG_FHDL fd, CFG_FILE header, WORD version) {
  header.version = version;
  header.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&header), CFG_FILE_CRC_BYTES, __LINE__);
  return write_all(fd, &header, sizeof header);
}

// A 12-byte record header ends in its own CRC, so that one covers the first 10 bytes. The text CRC
// covers the whole text area, including the bytes behind the record's length.
bool old_record_sound(const CFG_RECORD& r, const BYTE* text, WORD text_length) {
  return _calculate_array_CRC(reinterpret_cast<const BYTE*>(&r), 10, __LINE__) == r.crc &&
         _calculate_array_CRC(text, text_length, __LINE__) == r.text_crc;
}

// CRC of the text as if zeros filled it up to `area`: the text's CRC is carried on over area -
// length zero bytes. With length 30 and area 96 that is 66 zeros. It needs length <= area and at
// most 512 bytes of filling.
WORD padded_crc(const BYTE* text, WORD length, WORD area) {
  static const BYTE nulls[512] = {};
  return _calculate_array_CRC2(nulls, area - length, _calculate_array_CRC(text, length, __LINE__), __LINE__);
}

// One type of the format check; false ends the check (a conversion failed).
bool check_type(WORD mtype, bool* converted) {
  const MESSAGE_TYPE& mt = message_type[mtype];
  if (mtype == CFG_MTYPE_NP) np_file_check();
  if (!mt.cfg_file) return true;
  if (mt.index_length > kMaxIndexLength) LOG_ERROR(RPT_FATAL, "");
  if (mt.skip || mt.index_length == 0) return true;
  // A held file has newer counts in memory than in its header; closing it writes them before the
  // file is opened again here.
  cfg_file_close_held(mtype);
  CFG_FHDL fd = cfg_file_open(0, mt.filename, "rb+", __LINE__);
  // A file that does not open has nothing to convert, and the web server keeps its status.
  if (!fd) return true;
  // The second test accepts a file whose length alone is wrong, and with FALSE it cuts nothing. It
  // refuses any version but the current one, so an older file has to pass cfg_file_check in full.
  if (!cfg_file_check(mtype, fd, nullptr) && cfg_file_check_repair(mtype, fd, nullptr, FALSE) == CFG_REPAIR_UNUSABLE) {
    disable_web(3, mt.filename);
    cfg_file_close(0, fd, __LINE__);
    return true;
  }
  CFG_FILE header{};
  // Besides giving the version, this read leaves fd at byte 16, where cfg_convert_cfg_file expects
  // the first record.
  if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(&header, 1, sizeof header, fd) != sizeof header) {
    disable_web(2, mt.filename);
    cfg_file_close(0, fd, __LINE__);
    return true;
  }
  if (header.version != mt.version) {
    dbg_printf("\nOld version file %s found: convert it to HTTP version ", mt.filename);
    const BOOL ok = cfg_convert_cfg_file(mtype, &header, fd);
    cfg_file_close(0, fd, __LINE__);
    if (!ok) {
      // Removes the temporary files of the types converted before this one as well. No original
      // has been replaced yet, so the whole set stays in its old version and not in a mixture.
      cfg_delete_http_cfg_file(TRUE);
      disable_web(1, mt.filename);
      return false;
    }
    // The original is not replaced here: the renaming waits until the whole chain has been
    // converted.
    converted_cfg_file[mtype] = 1;
    *converted = true;
    return true;
  }
  cfg_file_close(0, fd, __LINE__);
  return true;
}

}  // namespace

// ---- Format check ----

WORD web_get_web_server_status() { return web_server_status; }

// All types are converted before any is renamed. After a failed conversion `going` turns the
// remaining steps of the walk into no-ops and the renaming is left out. "NP.ID" is outside this
// rule, as np_file_check replaces it at once.
void cfg_file_format_check() {
  memset(converted_cfg_file, 0, sizeof converted_cfg_file);
  bool converted = false;
  bool going = true;
  cfg_chain_walk(0, [&](WORD mtype) {
    if (going) going = check_type(mtype, &converted);
  });
  if (going && converted) cfg_rename_tmp_cfg_file();
}

// Copies slot by slot, used and unused alike, so each record keeps its position in the file. The
// first bad record or failed write ends the loop with FALSE; the incomplete temporary file is then
// left for the caller to delete.
BOOL cfg_convert_cfg_file(WORD mtype, const CFG_FILE* old_file_header, CFG_FHDL fd) {
  if (mtype >= CFG_MTYPE_COUNT || !old_file_header || !fd) return FALSE;
  const char* name = tmp_name(mtype);
  if (!name) {
    // No temporary name for this type: it is not converted, and the load deals with
    // the old file.
    dbg_printf("\ncfg_convert: no temporary file for %s ", message_type[mtype].filename);
    return FALSE;
  }
  const MESSAGE_TYPE& mt = message_type[mtype];
  const WORD ml = mt.message_length;
  CFG_FHDL out = create_tmp(name, "cfg TMP File create");
  if (!out) return FALSE;
  bool ok = write_new_header(out, *old_file_header, mt.version);
  if (!ok) LOG_ERROR(RPT_WARNING, name);
  // Widened to long before adding. A header with 3 used and 5 unused records gives 8 slots.
  const long slots = static_cast<long>(old_file_header->used) + old_file_header->unused;
  std::vector<BYTE> text(ml);
  for (long i = 0; ok && i < slots; i++) {
    CFG_RECORD old{};
    // Both reads must be complete before the CRCs are compared, or stale bytes of the previous
    // record could be tested.
    if (_fread(&old, 1, sizeof old, fd) != sizeof old || _fread(text.data(), 1, ml, fd) != ml ||
        !old_record_sound(old, text.data(), ml)) {
      ok = false;
      break;
    }
    CFG_RECORD1 rec{};
    // The record number is the slot's position, counted from 0.
    rec.info.record_no = static_cast<WORD>(i);
    rec.info.admin_bit[0] = rec.info.admin_bit[1] = 0xFF;
    rec.old_header = old;
    // A stored length above the type's text length is cut to it, so the copy below stays inside
    // both buffers: with ml 60, a length of 70 becomes 60.
    const WORD length = old.length <= ml ? old.length : ml;
    rec.old_header.length = length;
    // The old CRC covered whatever stood behind the text. The new record has zeros there, so the
    // CRC is made again for the zero-filled area.
    rec.old_header.text_crc = padded_crc(text.data(), length, ml);
    // Calculated last, over the 8 bytes of info and the first 10 of the old header. Those 18 bytes
    // are all of the 20-byte header but the CRC itself, as CALC_RECORD_HEADER_CRC takes them for
    // version 3.
    rec.old_header.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&rec), 18, __LINE__);
    // The zeros put in here are the filling that padded_crc counted; header and text then go out
    // in one write.
    std::vector<BYTE> record(sizeof rec + ml, 0);
    memcpy(record.data(), &rec, sizeof rec);
    memcpy(record.data() + sizeof rec, text.data(), length);
    if (!write_all(out, record.data(), record.size())) {
      LOG_ERROR(RPT_WARNING, name);
      ok = false;
    }
  }
  // Buffered bytes are pushed out now, so that a write the disk refuses makes the conversion fail
  // before the file can replace the original.
  if (ok && fflush(out) != 0) ok = false;
  cfg_file_close(0, out, __LINE__);
  return ok ? TRUE : FALSE;
}

void cfg_delete_http_cfg_file(BOOL flag) {
  for (const auto& row : tmp_convert_file_name) {
    if (flag) DeleteFile(row.name);
    else if (converted_cfg_file[row.msg_type]) DeleteFile(message_type[row.msg_type].filename);
  }
}

void cfg_rename_tmp_cfg_file() {
  for (const auto& row : tmp_convert_file_name) {
    // Types without the flag keep their file. A rename that fails is reported and the loop goes on
    // with the next type.
    if (!converted_cfg_file[row.msg_type]) continue;
    if (!rename_over(row.name, message_type[row.msg_type].filename)) {
      const int err = errno;
      LOG_ERROR(RPT_WARNING, strerror(err));
    }
  }
}

// The size decides, together with the name, because the text length differs between the layouts.
// The version is looked at only when the file has to be converted.
BOOL np_file_check() {
  cfg_file_close_held(CFG_MTYPE_NP);
  CFG_FHDL fd = cfg_file_open(0, kNpFile, "rb+", __LINE__);
  if (!fd) return TRUE;
  CFG_FILE header{};
  long size = -1;
  if (_fseek(fd, 0, SEEK_SET) != 0 || _fread(&header, 1, sizeof header, fd) != sizeof header ||
      _fseek(fd, 0, SEEK_END) != 0 || (size = ftell(fd)) < 0) {
    const int err = errno;
    cfg_error_code = CFGERR_FILE;
    LOG_ERROR(RPT_WARNING, strerror(err));
    cfg_file_close(0, fd, __LINE__);
    return FALSE;
  }
  // Header plus slots of 96 + 12 bytes: 10 used and 6 unused records give 16 + 16 * 108 = 1744.
  const long current = 16L + (static_cast<long>(header.used) + header.unused) * (kNpTextLength + 12);
  // Compared over the width of the field, so a name that fills it needs no terminator.
  if (size == current && strncmp(header.name, message_type[CFG_MTYPE_NP].name, sizeof header.name) == 0) {
    cfg_file_close(0, fd, __LINE__);
    return TRUE;
  }
  BOOL ok = FALSE;
  // Measuring the size left fd at the end; the conversion reads from the first record.
  if (_fseek(fd, 16, SEEK_SET) == 0) ok = convert_np_to_current(&header, fd);
  cfg_file_close(0, fd, __LINE__);
  if (ok && rename_over(kNpTmp, kNpFile)) return TRUE;
  // Reached when the conversion or the rename failed. Both files go and the result is still TRUE,
  // since FALSE is kept for a file that could not be read.
  DeleteFile(kNpFile);
  DeleteFile(kNpTmp);
  return TRUE;
}

BOOL convert_np_to_current(const CFG_FILE* old_file_header, CFG_FHDL fd) {
  if (!old_file_header || !fd) return FALSE;
  CFG_FHDL out = create_tmp(kNpTmp, "NP.ID TMP File create");
  if (!out) return FALSE;
  // Stays 0 for a version not in the table, and the conversion then fails before a record is read.
  WORD old_length = 0;
  for (const auto& row : old_np_id_version)
    if (row.version == old_file_header->version) old_length = row.message_len;
  bool ok = old_length != 0;
  if (!ok) LOG_ERROR(RPT_SOFTWARE, kNpTmp);
  if (ok && !write_new_header(out, *old_file_header, message_type[CFG_MTYPE_NP].version)) {
    LOG_ERROR(RPT_WARNING, kNpTmp);
    ok = false;
  }
  const long slots = static_cast<long>(old_file_header->used) + old_file_header->unused;
  for (long i = 0; ok && i < slots; i++) {
    CFG_RECORD r{};
    // Cleared for each record and longer than the longest old text, so nothing of the previous
    // record shows through.
    BYTE text[kNpTextLength + 32] = {};
    if (_fread(&r, 1, sizeof r, fd) != sizeof r || _fread(text, 1, old_length, fd) != old_length ||
        !old_record_sound(r, text, old_length)) {
      ok = false;
      break;
    }
    WORD length = r.length <= old_length ? r.length : old_length;
    if (i < 16) {
      // The web accounts: a record with a second string gains the fields the newer
      // layouts added after it.
      const size_t first = strnlen(reinterpret_cast<const char*>(text), old_length);
      // The second string starts behind the first one's terminator: for "ab", 0, "cd", first is 2
      // and text[3] is 'c'. The length test comes first, so a text without a terminator is not
      // read past its old length.
      const bool second = first + 1 < old_length && text[first + 1] != 0;
      // Adds 21 bytes: 18 of 0xFF, then 6, 6 and 0. A full old text of 75 bytes becomes exactly
      // 96; a record without room for them keeps its length.
      if (second && old_file_header->version == 1 && length + 21 <= kNpTextLength) {
        memset(text + length, 0xFF, 18);
        text[length + 18] = 6;
        text[length + 19] = 6;
        text[length + 20] = 0;
        length = static_cast<WORD>(length + 21);
      } else if (second && old_file_header->version == 2 && length + 2 <= kNpTextLength) {
        text[length] = 6;
        text[length + 1] = 0;
        length = static_cast<WORD>(length + 2);
      }
    }
    // The bytes behind the length must be zero, because padded_crc counts them as zeros and the
    // whole area is written.
    memset(text + length, 0, sizeof text - length);
    r.length = length;
    r.text_crc = padded_crc(text, length, kNpTextLength);
    // Follows the changes of length and text_crc, which it covers.
    r.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&r), 10, __LINE__);
    if (!write_all(out, &r, sizeof r) || !write_all(out, text, kNpTextLength)) {
      LOG_ERROR(RPT_WARNING, kNpTmp);
      ok = false;
    }
  }
  if (ok && fflush(out) != 0) ok = false;
  cfg_file_close(0, out, __LINE__);
  return ok ? TRUE : FALSE;
}

// ---- Web configuration sets ----

void web_sub_dir_init() {
  // The section is created once, but a later call still empties the queue: requests waiting then
  // are dropped.
  if (!cs_web_sub_dir) InitializeCriticalSection(&cs_web_sub_dir, 0);
  EnterCriticalSection(&cs_web_sub_dir);
  DWORD entry;
  while (web_sub_dir_queue.start != 0xFFFF &&
         _unqueueDW(&entry, web_sub_dir_queue.start, &web_sub_dir_queue.start, &web_sub_dir_queue.end, QMX_HERE)) {
  }
  web_cfg_resetup_flag = 0;
  LeaveCriticalSection(&cs_web_sub_dir);
}

// cfg_rws is held for one file at a time and released before the queued messages are executed, so
// other users of the store get in between files.
void web_write_config_file(WORD sub_index1, WORD sub_index2, WORD user_idx) {
  WORD total = 0;
  cfg_chain_walk(0, [&](WORD mtype) {
    const MESSAGE_TYPE& mt = message_type[mtype];
    if (mt.index_length > kMaxIndexLength) LOG_ERROR(RPT_FATAL, "");
    if (mt.skip || mt.index_length == 0) return;
    WORD count = 0;
    {
      CfgLock rws(&cfg_rws);
      cfg_setup_one_file(mtype, 0, sub_index1, sub_index2, &count, user_idx);
    }
    total = static_cast<WORD>(total + count);
    // Tested after a whole file, so a batch can exceed 200: files of 150 and 120 records are
    // executed together as 270.
    if (total >= kCopyBatch) {
      while (cfgbuf_message_unqueue_1()) {
      }
      total = 0;
    }
  });
  // Executes what is left of the last batch, which did not reach the limit.
  while (cfgbuf_message_unqueue_1()) {
  }
}

BOOL web_sub_dir_write(WORD sub_index1, WORD sub_index2, WORD user_idx) {
  // 8 to 2 and 2 to 8 pass; 8 to 8 and 3 to 5 are refused, as is an index above 8.
  const bool one_root = (sub_index1 == CFG_ROOT && sub_index2 < CFG_ROOT) || (sub_index2 == CFG_ROOT && sub_index1 < CFG_ROOT);
  if (!one_root) return FALSE;
  if (!cs_web_sub_dir) web_sub_dir_init();
  EnterCriticalSection(&cs_web_sub_dir);
  web_cfg_resetup_flag = 1;
  // A copy from the root (8) to set 2 for user 5 gives 0x00050208.
  const DWORD entry = (static_cast<DWORD>(user_idx) << 16) | (static_cast<DWORD>(sub_index2) << 8) | sub_index1;
  _queueDW_after(entry, web_sub_dir_queue.end, &web_sub_dir_queue.start, &web_sub_dir_queue.end, QMX_HERE);
  LeaveCriticalSection(&cs_web_sub_dir);
  // Posted after the section is left, so it is not held during the call.
  cfgbuf_post();
  return TRUE;
}

// TRUE means that the requests were stored, not that the files are gone. Files the set does not
// have get no request, and types whose version is not 3 are passed over.
BOOL web_sub_dir_delete(WORD sub_index) {
  if (sub_index >= CFG_ROOT) return FALSE;
  CfgLock rws(&cfg_rws);
  cfg_chain_walk(0, [&](WORD mtype) {
    const MESSAGE_TYPE& mt = message_type[mtype];
    if (mt.skip || mt.index_length == 0 || mt.version != 3) return;
    char name[64];
    if (!cfg_set_file_name(static_cast<BYTE>(sub_index), mtype, name, sizeof name) || !cfg_file_exists(name)) return;
    _cfgbuf_message_store(sub_index, mtype, CFG_SET_REMOVE_TEXT, 8, CFG_SRC_WEBSET, CFG_ACTION_DELETE, __FILE__,
                          __LINE__);
  });
  return TRUE;
}

void web_sub_dir_rename(WORD sub_index, const char* new_name) {
  if (sub_index >= CFG_ROOT || !new_name) return;
  // Only the first 20 characters count, as no more are stored: a longer name that differs after
  // them changes nothing. With the terminator they fill the 21 bytes.
  if (strncmp(web_sub_dir_name[sub_index], new_name, 20) != 0)
    MySnprintf(web_sub_dir_name[sub_index], sizeof web_sub_dir_name[sub_index], "%.20s", new_name);
}

// The file must exist already, since "rb+" does not create one. Both counts stay 0 from the
// initialisation, so the 16 bytes written are a complete file without records.
void web_sub_empty_file(WORD, WORD mtype, const char* file_name) {
  CFG_FHDL fd = cfg_file_open(0, file_name, "rb+", __LINE__);
  if (!fd) {
    LOG_ERROR(RPT_SYSTEM, "File open");
    return;
  }
  CFG_FILE header{};
  memcpy(header.name, message_type[mtype].name, strnlen(message_type[mtype].name, sizeof header.name));
  header.version = message_type[mtype].version;
  header.crc = _calculate_array_CRC(reinterpret_cast<const BYTE*>(&header), CFG_FILE_CRC_BYTES, __LINE__);
  if (!write_all(fd, &header, sizeof header) || fflush(fd) != 0) LOG_ERROR(RPT_SYSTEM, "File write");
  cfg_file_close(0, fd, __LINE__);
}

BOOL check_make_dir(const char* dir) {
  if (!dir || !dir[0]) return FALSE;
  if (directory_exists(dir)) return TRUE;
  if (_mkdir(dir, FALSE) == 0) return TRUE;
  LOG_ERROR(RPT_SYSTEM, "Sub dir. create");
  LOG_ERROR(RPT_SYSTEM, dir);
  return FALSE;
}

// The folder comes first, because opening with "wb+" does not make one. An existing file of that
// name is emptied.
BOOL web_sub_file_create(WORD mtype, const char* file_name) {
  // The folder is the one the file layer puts the file in.
  const std::string path = resolved(file_name);
  const size_t slash = path.rfind('/');
  if (path.empty() || slash == std::string::npos || !check_make_dir(path.substr(0, slash).c_str())) return FALSE;
  CFG_FHDL fd = cfg_file_open(0, file_name, "wb+", __LINE__);
  if (!fd) {
    LOG_ERROR(RPT_SYSTEM, "File create");
    LOG_ERROR(RPT_SYSTEM, file_name);
    cfg_report_error(RPT_SYSTEM, "", __LINE__);
    return FALSE;
  }
  cfg_file_close(0, fd, __LINE__);
  web_sub_empty_file(0, mtype, file_name);
  return TRUE;
}

BOOL cfg_file_exists(const char* file_name) {
  const std::string path = resolved(file_name);
  struct stat st {};
  // A folder or device of that name gives FALSE: it must be a regular file.
  return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? TRUE : FALSE;
}
