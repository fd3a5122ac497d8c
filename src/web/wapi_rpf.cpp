// Record-permission databases, their files and the run-length code.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "config/cfg_keys.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "exec/rws.h"
#include "platform/crc16.h"
#include "platform/dbgout.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "web/wapi_perm.h"
#include "web/wapi_user.h"
#include "web/websocket.h"

// Keeps permission decisions about records as bitmaps in memory, one database per user, record
// type, message type and privilege, backed by run-length coded files. A change request is checked
// and queued; the queue is then drained into the databases, the clients are told, and the changed
// databases go by index to the buffer task, which copies their bitmaps and replaces their files.
// Stored files come into memory when a load, a change or a permission check asks for them.
// Databases and queue share one lock and must be created by wapi_rpf_init before use. File
// replacement ends with a rename through this pointer.
int (*wapi_rpf_rename)(const char* from, const char* to) = rename;

namespace {

constexpr int kWapiRpfDebugWapi = 89;  // "9 - Debug WAPI"
constexpr int kDebugWprm = 90;  // "A - Debug WPrm"
// Compared and written over its full 8 bytes, so the closing NUL is part of what a file must begin
// with.
constexpr char kFileName[8] = {'K', 'M', 'R', 'E', 'C', 'P', 'M', 0};
constexpr WORD kWapiRpfPathMax = 120;

bool trace() { return debug_flag[kDebugWprm] && (debug_output_verbosity & 0x08); }
bool save_trace() { return debug_flag[kWapiRpfDebugWapi] && (debug_output_verbosity & 0x20); }

// Numbers in files and in the ring record are stored low byte first whatever the host order:
// 0x1234 is the bytes 34 12.
WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
void put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}
// Bytes of one area and of the image for a count of records.
DWORD area_bytes(DWORD count) { return (count + 7) / 8; }
// An image is the value area followed by the mask area, each rounded up to whole bytes: 20 records
// need 3 bytes per area and 6 for the image.
DWORD image_bytes(DWORD count) { return 2 * area_bytes(count); }

}  // namespace

// ---- Run-length code ----

BOOL wapi_rpf_compress(BUCKET* bucket, BYTE* dst_buffer1, WORD* len1, BYTE* dst_buffer2, WORD* len2,
                       const BYTE* src_buffer, WORD src_length) {
  // On entry len1 and len2 hold the capacities of the two outputs; they are replaced by the
  // lengths used on success alone. The bytes 00 00 00 00 FF give the code stream AA 04 00 00 A5 01
  // 00 and the literal stream FF.
  const int n = src_length;
  // The caller must supply src_length + 2 buckets. The split opens at most one bucket per source
  // byte, and it starts from the idle state set here in bucket 0.
  for (int k = 0; k < n + 2; ++k) bucket[k] = BUCKET{0, 0, RIDLE, 0};
  // Split into runs and literal stretches.
  int j = 0;
  for (int i = 0; i < n; ++i) {
    const BYTE b = src_buffer[i];
    BUCKET& c = bucket[j];
    switch (c.repeating) {
      case RIDLE:
        // A single byte is neither run nor literal yet; the next byte decides which it becomes.
        c = BUCKET{i, 1, RTBD, b};
        break;
      case RTBD:
        c.length = 2;
        c.repeating = b == c.type ? RP : NR;
        break;
      case RP:
        if (b == c.type) {
          ++c.length;
        } else {
          // The byte that ends a run opens a new undecided bucket, as it may start a run of its
          // own.
          bucket[++j] = BUCKET{i, 1, RTBD, b};
        }
        break;
      default:  // NR
        if (b != src_buffer[i - 1]) {
          ++c.length;
        } else {
          // The previous byte was already counted as a literal but turns out to start a run, so it
          // is given back. For A B B the literal shrinks from 2 to 1 and the new run starts at
          // index 1 with length 2. A literal bucket starts at length 2, so at least one byte stays
          // in it.
          --c.length;
          bucket[++j] = BUCKET{i - 1, 2, RP, b};
        }
        break;
    }
  }
  // With no input, bucket 0 is still idle and must not be emitted.
  const int used = n > 0 ? j + 1 : 0;
  // Merge neighbours: short runs join the literal stretches beside them.
  int k = -1;
  // Merging works in place: k does not pass i, so a bucket is read before its slot can be
  // overwritten. Neighbouring buckets cover adjoining source bytes, so adding the lengths while
  // keeping the first start still describes one unbroken stretch.
  for (int i = 0; i < used; ++i) {
    const BUCKET& b = bucket[i];
    if (k >= 0) {
      BUCKET& a = bucket[k];
      const bool a_rp = a.repeating == RP, b_rp = b.repeating == RP;
      // A run costs 4 code bytes, so up to 3 equal bytes are cheaper as literals beside an
      // existing stretch. A A B becomes one literal of 3 (3 code + 3 literal bytes) instead of a
      // run and a literal (4 + 3 + 1). Two adjoining runs stay separate, however short.
      if ((!a_rp && !b_rp) || (!a_rp && b_rp && b.length <= 3) || (a_rp && a.length <= 3 && !b_rp)) {
        a.length += b.length;
        a.repeating = NR;
        continue;
      }
    }
    bucket[++k] = b;
  }
  const int count = k + 1;
  // Code stream.
  const WORD cap1 = *len1, cap2 = *len2;
  WORD at1 = 0, at2 = 0;
  for (int i = 0; i < count; ++i) {
    const BUCKET& b = bucket[i];
    // A bucket still undecided at the end of the input is not RP, so it is written as a literal of
    // length 1.
    const int need = b.repeating == RP ? 4 : 3;
    if (at1 + need > cap1) return FALSE;
    dst_buffer1[at1++] = b.repeating == RP ? 0xAA : 0xA5;
    // The length goes out low byte first, as get16 reads it back: 300 becomes 2C 01.
    dst_buffer1[at1++] = static_cast<BYTE>(b.length);
    dst_buffer1[at1++] = static_cast<BYTE>(b.length >> 8);
    if (b.repeating == RP) dst_buffer1[at1++] = b.type;
  }
  // Literal stream.
  for (int i = 0; i < count; ++i) {
    const BUCKET& b = bucket[i];
    if (b.repeating == RP) continue;
    // Both capacity checks come before the bytes are written, so a FALSE return may leave partly
    // filled buffers but nothing beyond their ends.
    if (b.length > cap2 - at2) return FALSE;
    // Literals are copied straight from the source by start and length, which also brings in the
    // short runs merged into the stretch.
    memcpy(dst_buffer2 + at2, src_buffer + b.start, static_cast<size_t>(b.length));
    at2 = static_cast<WORD>(at2 + b.length);
  }
  *len1 = at1;
  *len2 = at2;
  return TRUE;
}

// Replays the code stream: AA fills a run from the code itself, A5 copies the next bytes of the
// literal stream. The result is the number of bytes produced; 0 means malformed input, or streams
// that describe nothing.
WORD wapi_rpf_expand(BYTE* dst_buffer, WORD dst_length, const BYTE* src_buffer1, WORD src_length1,
                     const BYTE* src_buffer2, WORD src_length2) {
  // The positions are wider than the 16-bit lengths they are added to, so the bound checks below
  // cannot wrap.
  DWORD out = 0, code = 0, lit = 0;
  while (code < src_length1) {
    const BYTE op = src_buffer1[code];
    if (op == 0xAA) {
      // The whole code must lie inside the stream before its length or fill byte is read; a run
      // takes 4 bytes, a literal 3.
      if (code + 4 > src_length1) return 0;
      const WORD l = get16(src_buffer1 + code + 1);
      if (out + l > dst_length) return 0;
      if (l) memset(dst_buffer + out, src_buffer1[code + 3], l);  // an empty run may have no buffer
      out += l;
      code += 4;
    } else if (op == 0xA5) {
      if (code + 3 > src_length1) return 0;
      const WORD l = get16(src_buffer1 + code + 1);
      // A literal is bounded on both sides, by the room left in the output and by the bytes left
      // in the literal stream.
      if (out + l > dst_length || lit + l > src_length2) return 0;
      if (l) memcpy(dst_buffer + out, src_buffer2 + lit, l);
      out += l;
      lit += l;
      code += 3;
    } else {
      return 0;  // never written by the compressor
    }
  }
  return static_cast<WORD>(out);
}

// ---- Files ----

BOOL wapi_rpf_header_parse(const BYTE* data, size_t length, WORD* start_index, WORD* index_count) {
  // Header fields by offset: 0 the file mark, 8 the number 1, 10 code stream length, 12 literal
  // stream length, 14 first record index, 16 record count, 18 CRC of the first 18 bytes, 20 CRC of
  // both streams. The last one is left to wapi_rpf_file_parse, since the streams need not be
  // present here.
  if (length < WAPI_RPF_HEADER_SIZE || memcmp(data, kFileName, 8) != 0) return FALSE;
  if (get16(data + 8) != 1 || get16(data + 18) != _calculate_array_CRC(data, 18, __LINE__)) return FALSE;
  const WORD start = get16(data + 14), count = get16(data + 16);
  // The range must end within 16-bit record indexes: start 65535 with count 1 passes, with count 2
  // it does not.
  if (static_cast<DWORD>(start) + count > 0x10000) return FALSE;
  // The writer's capacities: 4 code bytes and 1 literal byte per image byte.
  const DWORD n = image_bytes(count);
  // For 20 records the image has 6 bytes, so at most 24 code bytes and 6 literal bytes are
  // accepted.
  if (get16(data + 10) > 4 * n || get16(data + 12) > n) return FALSE;
  *start_index = start;
  *index_count = count;
  return TRUE;
}

// Checks header, length and stream CRC before expanding anything, so the bitmap stays untouched
// when one of them fails. The indexes are set before the expansion and can therefore be filled
// although the result is 0.
WORD wapi_rpf_file_parse(const BYTE* data, size_t length, WORD* start_index, WORD* index_count, BYTE* bitmap,
                         WORD bitmap_length) {
  WORD start = 0, count = 0;
  if (!wapi_rpf_header_parse(data, length, &start, &count)) return 0;
  const WORD l1 = get16(data + 10), l2 = get16(data + 12);
  // Bytes after the two streams are tolerated; missing ones are not.
  if (length < static_cast<size_t>(WAPI_RPF_HEADER_SIZE) + l1 + l2) return 0;
  const BYTE* code = data + WAPI_RPF_HEADER_SIZE;
  WORD crc = _calculate_array_CRC(code, l1, __LINE__);
  // The second CRC continues from the first, so the one stored value covers code and literals in
  // that order.
  crc = _calculate_array_CRC2(code + l1, l2, crc, __LINE__);
  if (crc != get16(data + 20)) return 0;
  *start_index = start;
  *index_count = count;
  return wapi_rpf_expand(bitmap, bitmap_length, code, l1, code + l1, l2);
}

namespace {

// A permission file's bytes: at most the header and the streams its range allows.
bool read_whole(const char* path, std::vector<BYTE>& data) {
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  // The bound comes from the largest range: 65536 records give two areas of 8192 bytes, an image
  // of 16384, and each image byte may need 4 code bytes and 1 literal byte.
  data.resize(WAPI_RPF_HEADER_SIZE + 5 * 16384 + 1);
  const size_t n = fread(data.data(), 1, data.size(), f);
  fclose(f);
  // The buffer shrinks to what was read; a short file is found by the length checks of the parser,
  // not here.
  data.resize(n);
  return true;
}

}  // namespace

BOOL wapi_record_permission_file_header_read(const char* path, WORD* start_index, WORD* index_count) {
  std::vector<BYTE> data;
  if (!read_whole(path, data)) return FALSE;
  // The mark is tested apart from the full header parse just to give a foreign file its own trace
  // message.
  if (data.size() < WAPI_RPF_HEADER_SIZE || memcmp(data.data(), kFileName, 8) != 0) {
    if (trace()) dbg_printf("\nERROR Header of %s", path);
    return FALSE;
  }
  if (!wapi_rpf_header_parse(data.data(), data.size(), start_index, index_count)) {
    if (trace()) dbg_printf("\nPermission file %s read error ", path);
    return FALSE;
  }
  return TRUE;
}

WORD wapi_record_permission_file_read(const char* path, WORD* start_index, WORD* index_count, BYTE* bitmap,
                                      WORD bitmap_length) {
  std::vector<BYTE> data;
  if (!read_whole(path, data)) return 0;
  // The result is the number of image bytes expanded, so a caller recognises a complete read by
  // comparing it with the image size it expected.
  return wapi_rpf_file_parse(data.data(), data.size(), start_index, index_count, bitmap, bitmap_length);
}

// Writes the image, values then mask, as a compressed file. FALSE means the file at path was not
// replaced.
BOOL wapi_record_permission_file_write_execute2(const char* path, WORD start_index, WORD index_count,
                                                const BYTE* bitmap) {
  const DWORD n = image_bytes(index_count);
  std::vector<BUCKET> buckets(n + 2);
  std::vector<BYTE> file(WAPI_RPF_HEADER_SIZE + 5 * n + 4);
  BYTE* code = file.data() + WAPI_RPF_HEADER_SIZE;
  WORD l1 = static_cast<WORD>(4 * n), l2 = static_cast<WORD>(n);
  // The literals need a buffer of their own: their place in the file follows the code stream,
  // whose length is known only after compression.
  std::vector<BYTE> literal(n + 1);
  if (!wapi_rpf_compress(buckets.data(), code, &l1, literal.data(), &l2, bitmap, static_cast<WORD>(n))) return FALSE;
  memcpy(code + l1, literal.data(), l2);
  BYTE* h = file.data();
  memcpy(h, kFileName, 8);
  put16(h + 8, 1);
  put16(h + 10, l1);
  put16(h + 12, l2);
  put16(h + 14, start_index);
  put16(h + 16, index_count);
  // The header CRC covers bytes 0 to 17, so the fields before it must be in place by now. The
  // stream CRC lies outside that range and can follow.
  put16(h + 18, _calculate_array_CRC(h, 18, __LINE__));
  put16(h + 20, _calculate_array_CRC2(code + l1, l2, _calculate_array_CRC(code, l1, __LINE__), __LINE__));
  const size_t total = WAPI_RPF_HEADER_SIZE + l1 + l2;
  // A new file beside the old one, renamed over it once whole: a stop mid-write
  // leaves the old file.
  char temporary[kWapiRpfPathMax + 8];
  snprintf(temporary, sizeof temporary, "%s.TMP", path);
  FILE* f = fopen(temporary, "wb");
  if (!f) return FALSE;
  const bool written = fwrite(file.data(), 1, total, f) == total;
  // The data must reach the disk before the rename, or a power loss could leave the new name on a
  // file without its contents.
  const bool synced = fflush(f) == 0 && fsync(fileno(f)) == 0;
  // fclose stands first in the condition so that the file is closed even when the write or the
  // sync failed. The rename is attempted only if everything before it succeeded.
  if (fclose(f) != 0 || !written || !synced || wapi_rpf_rename(temporary, path) != 0) {
    remove(temporary);
    return FALSE;
  }
  if (trace()) dbg_printf("\nBitmap written to file %s ", path);
  return TRUE;
}

// ---- Databases ----

namespace {

// Bit i of both areas stands for record start + i. A mask bit of 0 means no decision is stored for
// that record; with the mask bit set, the value bit tells permitted (1) from refused (0).
struct Database {
  bool used = false;
  char name[65] = {};
  WORD start = 0;
  // Wider than start because a range covering every 16-bit index has 65536 records, one more than
  // a WORD holds.
  DWORD count = 0;
  std::vector<BYTE> value, mask;  // each ceil(count / 8) bytes
};

// A checked change waiting in the queue. It carries indexes and its own copy of the type name, so
// nothing in it points into the requester's buffers.
struct RpfTaskMessage {
  BYTE web_socket_ctrl_index;
  BOOL privileged;
  BOOL permission;
  WORD user_index;
  WORD message_type;
  WORD record_index;
  char record_type[16];
};

// Guards the databases and the queue. Methods that hold it call others that take it again (a
// database write calls allocate and update), so it must let its holder enter repeatedly.
RW_SEMAPHORE rws_rpf;
std::once_flag rpf_once;
Database* databases = nullptr;  // WAPI_RP_DATABASES entries
std::deque<RpfTaskMessage>* rpm_queue = nullptr;

const WORD kMessageTypes[6] = {9, 3, 46, 10, 47, 48};  // DS SN LSN SD GN WO

// Holds the lock for a scope, so the early returns in the methods below release it as well. It
// takes the write side for readers too.
struct Hold {
  Hold() { rws_lockw(&rws_rpf); }
  ~Hold() { rws_unlockw(&rws_rpf); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

void database_name(char* name, size_t size, WORD user_index, const char* record_type, WORD message_type,
                   BOOL privileged) {
  // User 5, type "Router", message type 9, privileged gives "5:Router:9:1". The type is cut to 15
  // characters, the same cut a queued message makes, so both lead to the same database.
  snprintf(name, size, "%d:%.15s:%d:%d", user_index, record_type, message_type, privileged ? 1 : 0);
}

// The caller holds the lock, and the table must exist already.
MEMIDX find(const char* name) {
  for (WORD i = 0; i < WAPI_RP_DATABASES; ++i)
    if (databases[i].used && strcmp(databases[i].name, name) == 0) return i;
  return WAPI_RP_NONE;
}

// Gives back the existing database of that name, otherwise takes the first free slot. Nothing here
// frees a slot, so an index stays valid for its name; the write queued to the buffer task relies
// on that.
MEMIDX create(const char* name) {
  const MEMIDX found = find(name);
  if (found != WAPI_RP_NONE) return found;
  for (WORD i = 0; i < WAPI_RP_DATABASES; ++i) {
    if (databases[i].used) continue;
    Database& d = databases[i];
    d = Database{};
    d.used = true;
    snprintf(d.name, sizeof d.name, "%s", name);
    return i;
  }
  REPORT_ERROR(RPT_WARNING, "too many objects defined for object type");
  return WAPI_RP_NONE;
}

// Bit 0 is the lowest bit of byte 0, so i = 10 is bit 2 of byte 1. There is no range check: i must
// be below the database's count.
bool bit(const std::vector<BYTE>& area, DWORD i) { return (area[i / 8] >> (i % 8)) & 1; }
void set_bit(std::vector<BYTE>& area, DWORD i, bool on) {
  if (on) area[i / 8] = static_cast<BYTE>(area[i / 8] | (1 << (i % 8)));
  else area[i / 8] = static_cast<BYTE>(area[i / 8] & ~(1 << (i % 8)));
}

// Loads one database's file when it is not in memory yet: TRUE when the database
// exists afterwards.
bool load_one(WORD user_index, const char* record_type, WORD message_type, BOOL privileged) {
  char name[80];
  database_name(name, sizeof name, user_index, record_type, message_type, privileged);
  // A database in memory is not read again, because it may hold changes its file does not have
  // yet.
  if (find(name) != WAPI_RP_NONE) return true;
  char path[kWapiRpfPathMax];
  if (wapi_record_permission_file_path_and_name(path, sizeof path, user_index, record_type, message_type,
                                                privileged, FALSE, TRUE) == 0)
    return false;
  // The slot is taken after the file was found to exist, so asking for permissions that were never
  // stored uses up no slots.
  const MEMIDX idx = create(name);
  if (idx == WAPI_RP_NONE) return false;
  WORD start = 0, count = 0;
  if (!wapi_record_permission_file_header_read(path, &start, &count)) {
    REPORT_ERROR(RPT_WARNING, "Permission file read error");
    // The database exists, though empty, so TRUE is returned and later calls find it by name
    // without reading the file again.
    return true;
  }
  wapi_record_permission_database_bitmap_allocate(idx, start, count);
  Database& d = databases[idx];
  std::vector<BYTE> image(image_bytes(count));
  WORD s = 0, c = 0;
  const WORD got = wapi_record_permission_file_read(path, &s, &c, image.data(), static_cast<WORD>(image.size()));
  // The bits are taken over only from a complete image. Otherwise the areas stay zero, which means
  // no decision for the whole range.
  if (got == image.size()) {
    const DWORD a = area_bytes(count);
    memcpy(d.value.data(), image.data(), a);
    memcpy(d.mask.data(), image.data() + a, a);
  }
  if (trace()) dbg_printf("\nPermission file %s loaded: %u bytes ", path, got);
  return true;
}

}  // namespace

void wapi_rpf_init() {
  // Later calls do nothing, so the table and queue pointers stay the same once set.
  std::call_once(rpf_once, [] {
    rws_init(&rws_rpf, "rws_rpf", 130);
    databases = new Database[WAPI_RP_DATABASES];
    rpm_queue = new std::deque<RpfTaskMessage>;
  });
}

BOOL wapi_directory_setup(const char* str) {
  const char* p = strchr(str, '/');
  if (!p) return FALSE;
  std::string path;
  while (*p) {
    while (*p == '/') ++p;
    if (!*p) break;
    const char* end = strchr(p, '/');
    const size_t n = end ? static_cast<size_t>(end - p) : strlen(p);
    // Grows the path by one component per turn because mkdir makes a single level: "/a/b" checks
    // or creates "/a" first, then "/a/b".
    path += '/';
    path.append(p, n > 31 ? 31 : n);
    p += n;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        REPORT_ERROR(RPT_WARNING, "Directory error 3");
        return FALSE;
      }
      continue;
    }
    // The folder may have been created by someone else after the stat, so EEXIST counts as
    // success.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
      REPORT_ERROR(RPT_WARNING, "Directory error 2");
      return FALSE;
    }
  }
  return TRUE;
}

void wapi_record_permission_directory_setup() {
  // An empty permissions path means there is no folder to prepare; this is not reported here,
  // unlike in the path builder.
  if (fileuser_permissions_path[0] == 0) return;
  struct stat st;
  if (stat(fileuser_permissions_path, &st) == 0) return;
  if (!wapi_directory_setup(fileuser_permissions_path))
    REPORT_ERROR(RPT_WARNING, "Error creating object file directory");
}

// The record type becomes part of a file path, so separators, ".." and control characters are
// refused, as is a null pointer.
BOOL wapi_record_type_valid(const char* record_type) {
  if (!record_type) return FALSE;
  for (const char* p = record_type; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return FALSE;
  }
  return strstr(record_type, "..") ? FALSE : TRUE;
}

// Builds the path of one database's file and returns its length, or 0 for every failure. User 5,
// type "Transmitter", privileged gives "User05/Transmit/ADMN/" below the permissions path, then
// the message type's mnemonic and ".BIN".
WORD wapi_record_permission_file_path_and_name(char* path, WORD path_length, WORD user_index,
                                               const char* record_type, WORD message_type, BOOL privileged,
                                               BOOL create_directory, BOOL check_file) {
  if (fileuser_permissions_path[0] == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (!wapi_record_type_valid(record_type)) {
    if (trace()) dbg_printf("\nWAPI: refused record type %.15s ", record_type ? record_type : "");
    return 0;
  }
  char folder[kWapiRpfPathMax];
  const int fn = snprintf(folder, sizeof folder, "%s/User%02d/%.8s/%.4s", fileuser_permissions_path, user_index,
                          record_type, privileged ? "ADMN" : "USER");
  // A cut-off path would name a different folder, so truncation counts as failure, here and for
  // the complete path below.
  if (fn < 0 || fn >= static_cast<int>(sizeof folder)) return 0;
  if (create_directory && !wapi_directory_setup(folder)) return 0;
  const char* mnemonic = cfgsave_mtype_name_get(message_type);
  if (!mnemonic) return 0;
  const int n = snprintf(path, path_length, "%s/%s.BIN", folder, mnemonic);
  if (n < 0 || n >= path_length) return 0;
  if (check_file && access(path, F_OK) != 0) return 0;
  return static_cast<WORD>(n);
}

// Makes the database cover the given records, widening its range where needed and keeping stored
// decisions. Ranges do not shrink. New records start with mask 0, that is without a decision.
void wapi_record_permission_database_bitmap_allocate(WORD bitmap_index, WORD start_index, DWORD index_count) {
  if (bitmap_index >= WAPI_RP_DATABASES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // An empty range has no last index; the end computed below would wrap.
  if (index_count == 0) return;
  Hold hold;
  Database& d = databases[bitmap_index];
  if (d.count == 0) {
    d.start = start_index;
    d.count = index_count;
    d.value.assign(area_bytes(index_count), 0);
    d.mask.assign(area_bytes(index_count), 0);
    return;
  }
  // The new range spans both old and added records, gap included. A database of 100..107 asked to
  // take 90 gets start 90 and count 18.
  const DWORD s0 = d.start, e0 = d.start + d.count - 1;
  const DWORD s1 = start_index < s0 ? start_index : s0;
  const DWORD e = start_index + index_count - 1;
  const DWORD e1 = e > e0 ? e : e0;
  const DWORD c1 = e1 - s1 + 1;
  // The records already lie inside the range, so the bits stay where they are.
  if (s1 == s0 && c1 == d.count) return;
  std::vector<BYTE> value(area_bytes(c1), 0), mask(area_bytes(c1), 0);
  // Old bits move up by the distance the start moved down: in the example by 10, so record 100
  // goes from bit 0 to bit 10.
  const DWORD shift = s0 - s1;
  for (DWORD i = 0; i < d.count; ++i) {
    if (bit(d.mask, i)) set_bit(mask, i + shift, true);
    if (bit(d.value, i)) set_bit(value, i + shift, true);
  }
  d.start = static_cast<WORD>(s1);
  d.count = c1;
  d.value.swap(value);
  d.mask.swap(mask);
}

// Stores one decision. The record must already be inside the range, so a caller allocates first;
// an index outside is reported and changes nothing.
void wapi_record_permission_database_bitmap_update(WORD bitmap_index, WORD record_index, BOOL permission) {
  Hold hold;
  if (bitmap_index >= WAPI_RP_DATABASES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  Database& d = databases[bitmap_index];
  if (record_index < d.start || record_index - d.start >= static_cast<long>(d.count)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const DWORD i = record_index - d.start;
  set_bit(d.value, i, permission != FALSE);
  // The mask bit is set for a refusal too; without it, a refusal could not be told from a record
  // nobody decided on.
  set_bit(d.mask, i, true);
}

// Changes memory alone; the caller queues the file write. FALSE means a refused record type or a
// full table.
BOOL wapi_record_permssion_database_write_record(WORD user_index, const char* RecordType, WORD message_type,
                                                 WORD record_index, BOOL privileged, BOOL permission) {
  if (!wapi_record_type_valid(RecordType)) return FALSE;
  // Held across all steps, so no other task sees the database between its creation, its widening
  // and the stored decision.
  Hold hold;
  // The stored file first: a change must not start a database that replaces it.
  load_one(user_index, RecordType, message_type, privileged);
  char name[80];
  database_name(name, sizeof name, user_index, RecordType, message_type, privileged);
  // Covers the case where no file existed: load_one then made no database, and the change starts
  // an empty one.
  const MEMIDX idx = create(name);
  if (idx == WAPI_RP_NONE) return FALSE;
  wapi_record_permission_database_bitmap_allocate(idx, record_index, 1);
  wapi_record_permission_database_bitmap_update(idx, record_index, permission);
  return TRUE;
}

void wapi_record_permission_database_load_from_file(const char* UserName, const char* RecordType, BOOL privileged) {
  if (!wapi_record_type_valid(RecordType)) {
    if (trace()) dbg_printf("\nWAPI: refused record type %.15s ", RecordType ? RecordType : "");
    return;
  }
  const WORD user_index = wapi_user_index_retrieve(UserName, __LINE__);
  // Index 0 stands for an unknown user, here and in the other methods that look up a name.
  if (user_index == 0) return;
  Hold hold;
  for (WORD m : kMessageTypes) load_one(user_index, RecordType, m, privileged);
}

void wapi_record_permission_database_load_type(const char* UserName, const char* RecordType, WORD message_type,
                                               BOOL privileged) {
  if (!databases || !wapi_record_type_valid(RecordType)) return;
  const WORD user_index = wapi_user_index_retrieve(UserName, __LINE__);
  if (user_index == 0) return;
  Hold hold;
  load_one(user_index, RecordType, message_type, privileged);
}

// Looks in memory alone. A stored database that has not been loaded gives WAPI_RP_NONE, so load it
// first.
MEMIDX wapi_record_permission_database_handle(WORD user_index, const char* RecordType, WORD message_type,
                                              BOOL privileged) {
  char name[80];
  database_name(name, sizeof name, user_index, RecordType, message_type, privileged);
  Hold hold;
  return find(name);
}

// Counts the records that have a decision, permitted or refused, not the size of the range.
WORD wapi_record_permission_database_usage(MEMIDX idx) {
  if (idx >= WAPI_RP_DATABASES) return 0;
  Hold hold;
  const Database& d = databases[idx];
  WORD n = 0;
  for (DWORD i = 0; i < d.count; ++i)
    if (bit(d.mask, i)) ++n;
  return n;
}

// Steps through the decided records in index order. The caller starts with *record_index at 0xFFFF
// and passes back the index it last got; FALSE ends the scan. The lock is released between calls,
// so the continuation is worked out from the record index, which stays right even if the range was
// widened meanwhile.
BOOL wapi_record_permission_database_scan(MEMIDX idx, WORD message_type, MEMIDX* record_index, char* RecordName,
                                          WORD record_name_length, BOOL* permission) {
  if (idx >= WAPI_RP_DATABASES) return FALSE;
  Hold hold;
  const Database& d = databases[idx];
  DWORD i = 0;
  if (*record_index != 0xFFFF) {
    if (*record_index < d.start) return FALSE;
    // Continues after the last record: with start 100 and last record 104, i becomes 5, which is
    // record 105.
    i = *record_index - d.start + 1U;
  }
  for (; i < d.count; ++i) {
    if (!bit(d.mask, i)) continue;
    *record_index = static_cast<MEMIDX>(d.start + i);
    *permission = bit(d.value, i) ? TRUE : FALSE;
    if (record_name_length > 0) {
      RecordName[0] = 0;
      // The key up to its end, then EOT.
      const WORD n = cfgsave_get_record_name(message_type, *record_index, RecordName,
                                             static_cast<WORD>(record_name_length - 1), 4);
      WORD k = 0;
      while (k < n && k + 2 < record_name_length && RecordName[k] != 0 && RecordName[k] != 0x04) ++k;
      RecordName[k] = 0x04;
      RecordName[k + 1] = 0;
    }
    return TRUE;
  }
  return FALSE;
}

WORD wapi_record_permssion_database_read(WORD user_index, const char* RecordType, WORD message_type,
                                         BOOL privileged, WORD* start_index, WORD* index_count, BYTE* bitmap,
                                         WORD bitmap_length) {
  Hold hold;
  const MEMIDX idx = wapi_record_permission_database_handle(user_index, RecordType, message_type, privileged);
  if (idx == WAPI_RP_NONE) return 0;
  const Database& d = databases[idx];
  const DWORD a = area_bytes(d.count);
  // The buffer must hold both areas, so half of it is compared with the size of one. An empty
  // database gives 0 as well.
  if (bitmap_length / 2 < a || a == 0) {
    if (trace()) dbg_printf("\nzero-length database ");
    return 0;
  }
  memcpy(bitmap, d.value.data(), a);
  memcpy(bitmap + a, d.mask.data(), a);
  *start_index = d.start;
  *index_count = static_cast<WORD>(d.count);
  // The size of one area, not of the whole copy: the mask starts at this offset in the bitmap.
  return static_cast<WORD>(a);
}

// ---- Writes on the buffer task ----

void wapi_record_permission_file_write(const char* path, WORD user_index, const char* RecordType, WORD message_type,
                                       BOOL privileged) {
  char name[80];
  database_name(name, sizeof name, user_index, RecordType, message_type, privileged);
  MEMIDX idx;
  {
    Hold hold;
    // The database is passed on by index, not by content, so the buffer task writes the state it
    // finds when it gets there, later changes included.
    idx = find(name);
  }
  if (idx == WAPI_RP_NONE) {
    if (trace()) dbg_printf("(rp object not found) ");
    return;
  }
  const size_t len = strnlen(path, kWapiRpfPathMax - 1);
  char record[2 + 16 + kWapiRpfPathMax + 2];
  // 2 bytes of length, 16 for the two handler pointers, the path with its NUL and 2 for the index:
  // a path of 30 characters gives 51. The longest path, 119, gives 140, exactly the size of
  // record.
  const WORD total = static_cast<WORD>(21 + len);
  const CFGBUF_RINGBUF_HDLR fnc = wapi_record_permission_file_write_execute3;
  put16(reinterpret_cast<BYTE*>(record), total);
  // The handler is copied as raw bytes, which takes function pointers to be 8 bytes wide.
  memcpy(record + 2, &fnc, 8);
  memcpy(record + 10, &fnc, 8);
  memcpy(record + 18, path, len);
  record[18 + len] = 0;
  put16(reinterpret_cast<BYTE*>(record + 19 + len), idx);
  // The save loop gets here while holding rws_rpf, so this lock is taken inside that one. Code
  // that took them in the opposite order could deadlock.
  cfgbuf_lock_enter();
  cfgbuf_ringbuffer_data_put_nolock(record, total);
  cfgbuf_lock_exit();
  cfgbuf_post();
}

void wapi_record_permission_file_write_execute3(char* ringbuffer, int rb_pos, int rb_length) {
  char path[kWapiRpfPathMax];
  int at = rb_pos;
  WORD n = 0;
  for (;;) {
    const char c = ringbuffer[at];
    // The record may wrap at any byte of the ring, so each step goes through the modulo.
    at = (at + 1) % rb_length;
    if (c == 0) break;
    // Characters beyond the buffer are dropped but still consumed, so that the position ends up on
    // the database index behind the NUL.
    if (n + 1 < kWapiRpfPathMax) path[n++] = c;
  }
  path[n] = 0;
  BYTE raw[2];
  raw[0] = static_cast<BYTE>(ringbuffer[at]);
  raw[1] = static_cast<BYTE>(ringbuffer[(at + 1) % rb_length]);
  const WORD idx = get16(raw);
  if (idx >= WAPI_RP_DATABASES) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  WORD start;
  WORD count;
  std::vector<BYTE> image;
  {
    // The lock covers the copy alone; compressing and syncing the file come after it, so the web
    // tasks do not wait for the disk.
    Hold hold;
    const Database& d = databases[idx];
    start = d.start;
    count = static_cast<WORD>(d.count > 0xFFFF ? 0xFFFF : d.count);
    image.resize(image_bytes(d.count));
    const DWORD a = area_bytes(d.count);
    if (a) {
      memcpy(image.data(), d.value.data(), a);
      memcpy(image.data() + a, d.mask.data(), a);
    }
  }
  wapi_record_permission_file_write_execute2(path, start, count, image.data());
}

// ---- Changes ----

void wapi_record_permission_save_request(BYTE web_socket_ctrl_index, const char* UserName, const char* RecordType,
                                         const char* MsgType, const char* RecordName, BOOL privileged,
                                         BOOL permission) {
  const WORD user_index = wapi_user_index_retrieve(UserName, __LINE__);
  if (user_index == 0) {
    if (trace()) dbg_printf("\nWAPI: PR message: unknown user %s ", UserName);
    return;
  }
  const WORD mtype = cfgsave_mtype_get(MsgType);
  if (mtype == 0xFFFF) {
    if (trace()) dbg_printf("\nWAPI: PR message: unknown message type %s ", MsgType);
    return;
  }
  // The store's keys end with EOT (or NUL): the name is handed over with both.
  char key[kWapiRpfPathMax + 2];
  size_t n = 0;
  while (RecordName[n] && RecordName[n] != 0x04 && n < kWapiRpfPathMax - 1) {
    key[n] = RecordName[n];
    ++n;
  }
  key[n] = 0x04;
  key[n + 1] = 0;
  // The name is resolved now, and the queue carries the index. An unknown name ends here and is
  // not queued.
  const WORD record_index = cfgsave_record_index(MsgType, key);
  if (record_index == 0xFFFF) {
    if (trace()) dbg_printf("\nWAPI: PR message: unknown record %s ", RecordName);
    return;
  }
  if (!wapi_record_type_valid(RecordType)) {
    if (trace()) dbg_printf("\nWAPI: PR message: refused record type %.15s ", RecordType);
    return;
  }
  RpfTaskMessage m{};
  m.web_socket_ctrl_index = web_socket_ctrl_index;
  m.privileged = privileged;
  m.permission = permission;
  m.user_index = user_index;
  m.message_type = mtype;
  m.record_index = record_index;
  snprintf(m.record_type, sizeof m.record_type, "%.15s", RecordType);
  // The lock is taken for the push alone; the lookups above run without it. Memory and file change
  // later, in wapi_record_permission_save_execute.
  Hold hold;
  rpm_queue->push_back(m);
}

// Drains the queue in batches of consecutive changes with the same message type: types 9, 9, 3
// make two batches. FALSE means there was nothing to do.
BOOL wapi_record_permission_save_execute() {
  if (!rpm_queue) return FALSE;
  Hold hold;
  if (rpm_queue->empty()) return FALSE;
  while (!rpm_queue->empty()) {
    const WORD mtype = rpm_queue->front().message_type;
    std::vector<RpfTaskMessage> touched;
    int applied = 0;
    while (!rpm_queue->empty() && rpm_queue->front().message_type == mtype) {
      // Copied before the pop, which destroys the element at the front.
      const RpfTaskMessage m = rpm_queue->front();
      rpm_queue->pop_front();
      if (save_trace())
        dbg_printf("\nRPSave: %d,%s,%d,%d,%d,%d ", m.user_index, m.record_type, m.message_type, m.record_index,
                   m.privileged, m.permission);
      if (!wapi_record_permssion_database_write_record(m.user_index, m.record_type, m.message_type, m.record_index,
                                                       m.privileged, m.permission))
        continue;
      wapi_record_permission_client_update(m.web_socket_ctrl_index, m.user_index, m.record_type, m.message_type,
                                           m.record_index, m.privileged, m.permission, FALSE);
      ++applied;
      bool seen = false;
      // Several changes to one database need a single file write. The message type is not
      // compared, as it is the same throughout the batch.
      for (const RpfTaskMessage& t : touched)
        seen = seen || (t.user_index == m.user_index && t.privileged == m.privileged &&
                        strcmp(t.record_type, m.record_type) == 0);
      if (!seen) touched.push_back(m);
    }
    Websocket_global_flush();
    // Every database the batch changed is written.
    for (const RpfTaskMessage& t : touched) {
      char path[kWapiRpfPathMax];
      // Folders are created on the way, and the file need not exist, because this may be the first
      // permission saved for the user.
      if (wapi_record_permission_file_path_and_name(path, sizeof path, t.user_index, t.record_type, t.message_type,
                                                    t.privileged, TRUE, FALSE) == 0)
        continue;
      wapi_record_permission_file_write(path, t.user_index, t.record_type, t.message_type, t.privileged);
    }
    // Reached when no change of the batch could be stored; the first one stored fills touched as
    // well as applied.
    if (applied == 0 && touched.empty()) REPORT_ERROR(RPT_SOFTWARE, "Unexpected null message type");
  }
  return TRUE;
}

// ---- Clearing ----

namespace {

void clear_folder(const char* path, int level) {
  // Levels 0 to 6 are processed, which ends the recursion in an unexpectedly deep tree. The stored
  // layout needs levels 0 to 3: root, user, record type, ADMN or USER.
  if (level + 1 > 7) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  DIR* dir = opendir(path);
  if (!dir) return;
  // Names are collected first and the directory closed before anything is removed, so removals do
  // not disturb the listing and the recursion keeps no directories open.
  std::vector<std::string> folders, files;
  while (dirent* e = readdir(dir)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    std::string entry = std::string(path) + "/" + e->d_name;
    if (entry.size() > 200) continue;
    struct stat st;
    // lstat does not follow symbolic links: a link to a folder is removed as a file and its target
    // is not entered.
    if (lstat(entry.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) folders.emplace_back(entry);
    else files.emplace_back(entry);
  }
  closedir(dir);
  for (const std::string& f : folders) clear_folder(f.c_str(), level + 1);
  for (const std::string& f : files) {
    std_printf("\nRemoving permission file %s ", f.c_str());
    remove(f.c_str());
  }
}

}  // namespace

void wapi_rpf_clear() {
  if (fileuser_permissions_path[0] == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Files are removed while the folders remain. Databases already in memory keep their decisions.
  clear_folder(fileuser_permissions_path, 0);
}

// ---- Change checks ----

namespace {

// The record type folders of a user's stored permissions: the names under
// "<permissions>/User<nn>" (the first 8 characters of each record type name).
std::vector<std::string> stored_record_types(WORD user_index) {
  std::vector<std::string> names;
  if (fileuser_permissions_path[0] == 0) return names;
  char folder[kWapiRpfPathMax];
  const int n = snprintf(folder, sizeof folder, "%s/User%02d", fileuser_permissions_path, user_index);
  if (n < 0 || n >= static_cast<int>(sizeof folder)) return names;
  DIR* dir = opendir(folder);
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    // The returned names are handed to load_one as record types, so they must pass the same check;
    // the leading dot test also skips "." and "..".
    if (e->d_name[0] == '.' || !wapi_record_type_valid(e->d_name)) continue;
    names.emplace_back(e->d_name);
  }
  closedir(dir);
  return names;
}

// "<user>:" and ":<type>:1": the parts of an Admin database's name that name its user and
// message type.
bool admin_database_of(const Database& d, WORD user_index, WORD message_type, std::string* record_type) {
  if (!d.used) return false;
  char head[16], tail[16];
  // The colons keep numbers from matching in part: "5:" does not match user 55, and ":9:1" does
  // not match type 19. The final 1 is the privileged mark.
  snprintf(head, sizeof head, "%d:", user_index);
  snprintf(tail, sizeof tail, ":%d:1", message_type);
  const size_t length = strlen(d.name), h = strlen(head), t = strlen(tail);
  // The length test keeps head and tail from overlapping. What lies between them is the record
  // type, so "5:Router:9:1" gives "Router", and a type that contains colons stays whole.
  if (length < h + t || strncmp(d.name, head, h) != 0 || strcmp(d.name + length - t, tail) != 0) return false;
  if (record_type) record_type->assign(d.name + h, length - h - t);
  return true;
}

}  // namespace

// Answers from the privileged databases alone, over all record types of the user. Without a stored
// decision the answer is FALSE, as it is for an unknown user or record.
BOOL wapi_record_permission_change_allowed(WORD user_index, WORD message_type, WORD record_index) {
  if (!databases || user_index == 0 || record_index == 0xFFFF) return FALSE;
  Hold hold;
  // The stored files of the record types not in memory yet. A database in memory is
  // newer than its file (a change is written later by the buffer task); its folder is
  // the first 8 characters of its record type name.
  for (const std::string& folder : stored_record_types(user_index)) {
    bool loaded = false;
    for (WORD i = 0; i < WAPI_RP_DATABASES && !loaded; ++i) {
      std::string type;
      if (admin_database_of(databases[i], user_index, message_type, &type) && type.compare(0, 8, folder) == 0)
        loaded = true;
    }
    if (!loaded) load_one(user_index, folder.c_str(), message_type, TRUE);
  }
  bool permitted = false;
  for (WORD i = 0; i < WAPI_RP_DATABASES; ++i) {
    const Database& d = databases[i];
    if (!admin_database_of(d, user_index, message_type, nullptr)) continue;
    if (record_index < d.start || record_index - d.start >= static_cast<long>(d.count)) continue;
    const DWORD at = record_index - d.start;
    // A record inside the range without a mask bit was never decided on, so this database has no
    // say.
    if (!bit(d.mask, at)) continue;
    if (!bit(d.value, at)) return FALSE;  // a refusal under any record type name wins
    permitted = true;
  }
  return permitted ? TRUE : FALSE;
}
