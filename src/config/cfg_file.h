// Record files: one file per stored message type, a 16-byte header followed by
// fixed-size records, and the primitives that open, check, create and grow them.
//
// File format (little-endian):
//   header  CFG_FILE: name[8] ("KM" + mnemonic, NUL-padded), version, used (signed),
//           unused (signed), crc (CRC-16/ARC of bytes 0..13)
//   record n at 16 + n * (message_length + H), H = 12 (versions 1, 2, 4) or 20 (3):
//           header (CFG_RECORD, or RECORD_INFO_TAG + CFG_RECORD for version 3), then
//           message_length bytes of text (the message without its mnemonic, NUL-padded;
//           a free record is filled with 0x77 grown, 0x55 freed, 0x99 repaired)
// A sound file is exactly 16 + (used + unused) * (message_length + H) bytes long.
//
// Names: a type's root file is its `filename`; the file layer places ".CFG" names
// (except "PI.CFG") in the configuration folder, all others in the system folder.
//
// Locks: cfg_rws (level 118) guards the record files and cfg_file_ctrl; cfg_hash_rws
// (level 119) guards the key tables; both are taken for writing, cfg_rws first. The
// primitives here are called with cfg_rws held, except cfg_get_record_number, which
// takes it itself.
//
// Failures: an open, seek, read or write failure sets CFGERR_FILE and is reported with
// the system's error text (WARNING) and through cfg_report_error (SYSTEM); a wrong
// name or length sets CFGERR_DATA, a wrong header CRC CFGERR_CRC. The checks leave the
// file untouched; the caller decides what becomes of an unusable file.
#pragma once

#include <cstdio>

#include "exec/rws.h"
#include "qmx_types.h"

typedef FILE* CFG_FHDL;

// File header.
struct CFG_FILE {
  char name[8];
  WORD version;
  SHORT used;
  SHORT unused;
  WORD crc;
};
static_assert(sizeof(CFG_FILE) == 16);
constexpr int CFG_FILE_CRC_BYTES = 14;

// Record header of versions 1, 2 and 4.
struct CFG_RECORD {
  WORD used;      // 1 in use, 0 free
  WORD next;      // 0xFFFF, not read
  WORD prev;      // 0xFFFF, not read
  WORD length;    // text length; message_length in a free record
  WORD text_crc;  // CRC of the whole text area
  WORD crc;       // CRC of bytes 0..9 of this header
};
static_assert(sizeof(CFG_RECORD) == 12);

// Key-table payload of the version-3 types, and the first 8 bytes of their record
// headers. Bit k of admin_bit and user_bit (byte k / 8, bit k % 8) is web account k.
struct RECORD_INFO_TAG {
  WORD record_no;     // record number; 0xFFFF while accepted but not yet written
  BYTE admin_bit[2];  // web permission bits
  BYTE user_bit[2];
  WORD display;       // web display setting; 0xFFFF marks a pending deletion
};
static_assert(sizeof(RECORD_INFO_TAG) == 8);
constexpr WORD CFG_RECORD_UNWRITTEN = 0xFFFF;
constexpr WORD CFG_DISPLAY_DELETING = 0xFFFF;

// Record header of version 3.
struct CFG_RECORD1 {
  RECORD_INFO_TAG info;
  CFG_RECORD old_header;
};
static_assert(sizeof(CFG_RECORD1) == 20);

// Fillers of a free record's text area.
constexpr BYTE CFG_FILL_GROWN = 0x77;
constexpr BYTE CFG_FILL_FREED = 0x55;
constexpr BYTE CFG_FILL_REPAIRED = 0x99;

// Per-type file state.
struct tag_cfg_file_ctrl {
  DWORD pos;       // cleared at load; not otherwise used
  CFG_FHDL fd;     // open handle of the type's file, or null
  WORD used;       // header counts of the root file as last read or written
  WORD unused;
  WORD version;    // record-header version the type is handled with; 0 until the load
};
extern tag_cfg_file_ctrl cfg_file_ctrl[50];

// Cause of the last failure.
enum CFG_ERROR_CODE : WORD {
  CFGERR_OK = 0,
  CFGERR_FILE = 1,   // open, seek, read or write failed
  CFGERR_DATA = 2,   // wrong name or size
  CFGERR_CRC = 3,    // header CRC wrong
  CFGERR_FATAL = 4,  // key table or record pool refused an entry
};
extern WORD cfg_error_code;

extern RW_SEMAPHORE cfg_rws;       // level 118
extern RW_SEMAPHORE cfg_hash_rws;  // level 119
constexpr BYTE CFG_RWS_LEVEL = 118;
constexpr BYTE CFG_HASH_RWS_LEVEL = 119;

// Holds a store lock (taken for writing) for a scope.
class CfgLock {
 public:
  explicit CfgLock(RW_SEMAPHORE* rws, const char* cfile = __builtin_FILE(), int line = __builtin_LINE())
      : rws_(rws), cfile_(cfile), line_(line) {
    _rws_lockw(rws_, cfile_, line_);
  }
  ~CfgLock() { _rws_unlockw(rws_, cfile_, line_); }
  CfgLock(const CfgLock&) = delete;
  CfgLock& operator=(const CfgLock&) = delete;

 private:
  RW_SEMAPHORE* rws_;
  const char* cfile_;
  int line_;
};

// Record-header sizes by version (index 0 unused).
extern const WORD cfgsave_record_header_size_lookup[5];

// The record view every record operation builds from the type's handled version:
// a zeroed header buffer of 20 (version 3) or 12 bytes, the CFG_RECORD inside it, and
// the key-table payload (the RECORD_INFO_TAG of version 3, else a WORD record number).
struct CFG_RECORD_VIEW {
  BYTE header[sizeof(CFG_RECORD1)];
  WORD header_size;
  CFG_RECORD* record;     // inside header
  RECORD_INFO_TAG* info;  // inside header for version 3, else null
  WORD record_no;         // the payload of the other versions
  void* payload;          // info or &record_no
  WORD payload_size;      // 8 or 2
};
// Builds the view for the type's version in cfg_file_ctrl; FALSE (FATAL report) for a
// version of 0 or above 4.
BOOL cfg_record_view_build(WORD mtype, CFG_RECORD_VIEW* view);

// ---- File primitives ----

// Opens through the file layer (accounted to the calling thread); null on failure.
CFG_FHDL cfg_file_open(WORD u, const char* filename, const char* format, int line);
void cfg_file_close(WORD u, CFG_FHDL fd, int line);
// Move `count` bytes (size is ignored); the result is the bytes moved.
size_t _fread(void* buffer, size_t size, size_t count, CFG_FHDL fd);
size_t _fwrite(const void* buffer, size_t size, size_t count, CFG_FHDL fd);
// The write behind _fwrite (stdio by default): the one place where tests inject
// failed writes into the record files.
extern size_t (*cfg_file_write)(const void* buffer, size_t count, CFG_FHDL fd);
// stdio seek; 0 on success.
int _fseek(CFG_FHDL fd, long pos, int cur);

// TRUE when the type is handled with version 3 (version still 0: FATAL, FALSE).
BOOL cfgsave_new_header(WORD mtype, const char* cfile, int line);
// Header size of a version; 0 or above 4: WARNING "invalid file version (1)", 12.
WORD cfgsave_record_header_size1(WORD version, const char* cfile, int line);
// Header size of the type's handled version (0 counts as 1).
WORD cfgsave_record_header_size2(WORD mtype, const char* cfile, int line);
// CRC of a record header in the type's version (18 or 10 bytes); version 0: FATAL, 0.
WORD CALC_RECORD_HEADER_CRC(WORD mtype, const void* header_ptr);

// Full check of an open file: name, exact length, header CRC. `size` (may be null)
// receives the length. Type 37 passes unread. The version is not compared.
BOOL cfg_file_check(WORD mtype, CFG_FHDL fd, DWORD* size);
// 0 sound, 1 sound but of another version (no report), 2 unusable. Type 37: 0.
WORD cfg_file_check2(WORD mtype, CFG_FHDL fd);
// 0 sound and without used records, 1 sound with used records (position left at the
// end), 2 unusable or of another version. Type 37: 0.
WORD cfg_file_check4(WORD mtype, CFG_FHDL fd);
// Read-back test of a root file (diagnostic; nothing calls it).
void cfg_file_check3(WORD mtype);
// 0 and the header's version in *version, or 2.
WORD cfg_file_version(WORD mtype, CFG_FHDL fd, WORD* version);
// New root file: header of the type's version and block_size free records. FALSE
// when it cannot be created, reopened or its header written in full.
BOOL cfg_file_create(WORD mtype);
// Appends block_size free records to the root file, then counts them in the header
// and cfg_file_ctrl. Any failed step gives FALSE and leaves the file, its header and
// the counts as they were.
BOOL cfg_file_expand(WORD user, WORD mtype, WORD block_size);
// Closes the type's root file held open by fast saving, after writing the counts
// of its cfg_file_ctrl entry into its header (a failed write is reported, WARNING).
// Every operation that opens, grows or reads a root file calls it first, so that a
// header never falls behind records already written. TRUE when a file was held.
BOOL cfg_file_close_held(WORD mtype);
// Results of cfg_file_check_repair.
enum CFG_REPAIR : WORD {
  CFG_REPAIR_SOUND = 0,     // counts and length agree
  CFG_REPAIR_NEEDED = 1,    // sound header, the length holds *records whole records
                            // (other than the counts say) or ends in a partial one
  CFG_REPAIR_UNUSABLE = 2,  // I/O error, or wrong header CRC, name or version
};
// The load's check of a root file of the type's current version: header CRC, name
// and version must be right; the records are then taken from the file's length
// (*records, whole records only). With `cut`, a partial record at the end is cut
// off. A file left by a process that ended before its header was rewritten (fast
// saving, or a growth cut short) is thus repairable: its records are read and its
// header rewritten with the counts found. Position left at 0.
WORD cfg_file_check_repair(WORD mtype, CFG_FHDL fd, WORD* records, BOOL cut);
// Header updates (seek 0, read, change, new crc, write back). The first three copy
// the new counts into cfg_file_ctrl. Counts that would fall to or below 0 are left
// alone and reported (SOFTWARE, empty comment).
BOOL cfg_file_increment_used(WORD mtype, CFG_FHDL fd, WORD used, WORD unused);
BOOL cfg_file_increment_unused(WORD mtype, CFG_FHDL fd, WORD used, WORD unused);
// All records counted as free; *num_record receives the new unused count.
BOOL cfg_file_header_clear(WORD mtype, CFG_FHDL fd, WORD* num_record);
BOOL cfg_file_header_write(CFG_FHDL fd, WORD used, WORD unused);
BOOL cfg_file_header_read(CFG_FHDL fd, WORD* used, WORD* unused);
// Reports "code %d: " + str at level error_type (to the debug file).
void cfg_report_error(WORD error_type, const char* str, WORD line);
// Length of a file in bytes, 0 when it cannot be opened.
long get_file_size(WORD user, const char* filename);
// `used` of the root file's header, 0 when it cannot be read. Takes cfg_rws.
WORD cfg_get_record_number(WORD mtype);
