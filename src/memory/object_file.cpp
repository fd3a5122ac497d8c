// Object store engine, part three: store files and the registry that ties a file name
// to the type holding its contents.
//
// File layout (little-endian):
//   0   8  "OBJECT", NUL, reserved 0
//   8   2  version 1
//   10  2  block_size       12  2  object_size       14  2  name_size (slot bytes)
//   16  4  object_option    20  2  used (objects in use when the file was created)
//   22  2  CRC-16/ARC of bytes 0..21
// then slot i at 24 + i * (name_size + object_size + 2): the name slot as the store
// keeps it, the payload, and the CRC-16/ARC of both (from 0), little-endian. Gaps
// between written slots read as zeros. The header is written once, when the file is
// made; later stores use the header's sizes to place their slots.
//
// Registry (stores with one): file_database_handle maps a file name of at most 12
// characters (13-byte string slot) to its type handle; file_name_lookup_handle maps
// the handle's two bytes (in memory order) to the 13-byte file name. Names longer
// than 12 characters are refused: cut to the slot they would meet another file's name.
//
// Every call runs under the store's critical section, file work included.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "memory/object_internal.h"
#include "platform/crc16.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/strutil.h"

namespace {

constexpr char kFileType[8] = {'O', 'B', 'J', 'E', 'C', 'T', 0, 0};

void put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v);
  p[1] = static_cast<BYTE>(v >> 8);
}

void put32(BYTE* p, DWORD v) {
  put16(p, static_cast<WORD>(v));
  put16(p + 2, static_cast<WORD>(v >> 16));
}

WORD get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
DWORD get32(const BYTE* p) { return get16(p) | (static_cast<DWORD>(get16(p + 2)) << 16); }

void header_encode(BYTE* out, const MEM_OBJECT* r) {
  memcpy(out, kFileType, sizeof kFileType);
  put16(out + 8, OBJECT_FILE_VERSION);
  put16(out + 10, r->block_size);
  put16(out + 12, r->object_size);
  put16(out + 14, r->name_size);
  put32(out + 16, r->object_option);
  put16(out + 20, r->used);
  put16(out + 22, _calculate_array_CRC(out, 22, __LINE__));
}

// Reads the header at the start of the file; FALSE when it is short or its CRC fails.
// `filetype`, `version` and `object_option` are carried but not judged.
bool header_read(FILE* fp, OBJECT_FILE_HEADER* h) {
  BYTE in[OBJECT_FILE_HEADER_SIZE];
  if (fseek(fp, 0, SEEK_SET) != 0 || fread(in, 1, sizeof in, fp) != sizeof in) return false;
  if (_calculate_array_CRC(in, 22, __LINE__) != get16(in + 22)) return false;
  memcpy(h->filetype, in, sizeof h->filetype);
  h->version = get16(in + 8);
  h->block_size = get16(in + 10);
  h->object_size = get16(in + 12);
  h->name_size = get16(in + 14);
  h->object_option = get32(in + 16);
  h->used = get16(in + 20);
  h->header_crc = get16(in + 22);
  return true;
}

long slot_offset(const OBJECT_FILE_HEADER& h, WORD index) {
  return OBJECT_FILE_HEADER_SIZE + static_cast<long>(index) * (h.name_size + h.object_size + 2);
}

// An accounted file, closed on the thread that opened it.
class StoreFile {
 public:
  StoreFile(const char* name, const char* mode) : fp_(name ? _file_open(0, name, mode, __FILE__, __LINE__) : nullptr) {}
  ~StoreFile() {
    if (fp_) _file_close(0, fp_, __FILE__, __LINE__);
  }
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  FILE* get() const { return fp_; }

 private:
  FILE* fp_;
};

bool has_registry(const OBJECT_STORE* s) {
  return s->file_database_handle != 0xFFFF && s->file_name_lookup_handle != 0xFFFF;
}

bool registry_name_ok(const char* filename) {
  return filename && strnlen(filename, OBJECT_FILE_NAME_SIZE) < OBJECT_FILE_NAME_SIZE;
}

// The registered type of a file name; 0xFFFF when none. *entry gets the registry index.
OBTHDL registry_find(OBJECT_STORE* s, const char* filename, OBJIDX* entry) {
  OBTHDL handle = 0xFFFF;
  OBJIDX index = 0xFFFF;
  if (has_registry(s) && registry_name_ok(filename))
    index = ostore_find4(s, s->file_database_handle, filename, OBJECT_FILE_NAME_SIZE, &handle, sizeof handle,
                         __FILE__, __LINE__);
  if (index == 0xFFFF) handle = 0xFFFF;
  if (entry) *entry = index;
  return handle;
}

// The type to work on: the caller's handle (tag checked), else the file's registered type.
OBTHDL resolve_type(OBJECT_STORE* s, const OBTHDL* object_type_handle, const char* filename) {
  if (object_type_handle && *object_type_handle != 0xFFFF) {
    ostore_check_tag(s, *object_type_handle);
    return *object_type_handle;
  }
  return registry_find(s, filename, nullptr);
}

// Writes one object into its slot of the file, making the file (with a header taken
// from the type) when it does not exist. FALSE when nothing could be written.
bool store_one(const MEM_OBJECT* r, WORD index, const char* filename) {
  if (!filename) return false;
  StoreFile update(filename, "r+b");
  std::optional<StoreFile> made;
  FILE* fp = update.get();
  OBJECT_FILE_HEADER h{};
  if (fp) {
    // An existing file places the slot by its own header; one that is not a store
    // file is left alone rather than written at a position made of garbage.
    if (!header_read(fp, &h)) return false;
  } else {
    made.emplace(filename, "w+b");
    fp = made->get();
    if (!fp) return false;
    BYTE out[OBJECT_FILE_HEADER_SIZE];
    header_encode(out, r);
    if (fwrite(out, 1, sizeof out, fp) != sizeof out) return false;
    h.name_size = r->name_size;
    h.object_size = r->object_size;
  }
  const BYTE* name = ostore_name_slot(r, index);
  const BYTE* payload = ostore_payload(r, index);
  WORD crc = _calculate_array_CRC(name, r->name_size, __LINE__);
  crc = _calculate_array_CRC2(payload, r->object_size, crc, __LINE__);
  BYTE tail[2];
  put16(tail, crc);
  if (fseek(fp, slot_offset(h, index), SEEK_SET) != 0) return false;
  if (r->name_size && fwrite(name, 1, r->name_size, fp) != r->name_size) return false;
  if (r->object_size && fwrite(payload, 1, r->object_size, fp) != r->object_size) return false;
  return fwrite(tail, 1, sizeof tail, fp) == sizeof tail;
}

WORD advance(WORD cursor) { return static_cast<WORD>((cursor == 0xFFFF ? 0 : cursor) + 1); }

}  // namespace

BOOL ostore_type_file_register(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, WORD block_size,
                               WORD object_size, WORD name_size) {
  ObjectSection cs(s);
  if (!has_registry(s) || !registry_name_ok(filename)) return FALSE;
  OBTHDL handle = registry_find(s, filename, nullptr);
  if (handle == 0xFFFF) {
    handle = ostore_type_create(s, block_size, object_size, name_size, TRUE);
    if (handle == 0xFFFF) return FALSE;
    ostore_create2(s, s->file_database_handle, filename, &handle);
    char key[sizeof(OBTHDL)];
    memcpy(key, &handle, sizeof key);
    char stored_name[OBJECT_FILE_NAME_SIZE] = {};
    strncopy(stored_name, filename, OBJECT_FILE_NAME_SIZE - 1);
    ostore_create2(s, s->file_name_lookup_handle, key, stored_name);
  }
  if (object_type_handle) *object_type_handle = handle;
  return TRUE;
}

BOOL ostore_types_register(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename) {
  ObjectSection cs(s);
  OBJECT_FILE_HEADER h{};
  {
    StoreFile file(filename, "rb");
    if (!file.get() || !header_read(file.get(), &h)) return FALSE;
  }
  // A type of block size 0 could never hold an object.
  if (h.block_size == 0) return FALSE;
  return ostore_type_file_register(s, object_type_handle, filename, h.block_size, h.object_size, h.name_size);
}

OBTHDL ostore_type_file_reference(OBJECT_STORE* s, const char* filename) {
  ObjectSection cs(s);
  return registry_find(s, filename, nullptr);
}

OBJIDX ostore_type_file_referenceX(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename) {
  ObjectSection cs(s);
  OBJIDX entry = 0xFFFF;
  const OBTHDL handle = registry_find(s, filename, &entry);
  if (object_type_handle) *object_type_handle = handle;
  return entry;
}

BOOL ostore_file_next(OBJECT_STORE* s, OBTHDL* object_type_handle, OBJIDX* index, char* filename,
                      WORD filename_length) {
  ObjectSection cs(s);
  if (!has_registry(s)) return FALSE;
  OBTHDL handle = 0xFFFF;
  const BOOL more = ostore_next3(s, s->file_database_handle, index, &handle, filename, filename_length);
  if (more && object_type_handle) *object_type_handle = handle;
  return more;
}

BOOL ostore_file_get_name(OBJECT_STORE* s, OBTHDL type_handle, char* filename, WORD filename_length) {
  if (filename_length < OBJECT_FILE_NAME_SIZE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  ObjectSection cs(s);
  if (!has_registry(s)) return FALSE;
  char key[sizeof(OBTHDL)];
  memcpy(key, &type_handle, sizeof key);
  return ostore_find4(s, s->file_name_lookup_handle, key, sizeof key, filename, filename_length, __FILE__,
                      __LINE__) != 0xFFFF;
}

BOOL ostore_file_find(OBJECT_STORE*, const char* filespec, char* filename, WORD filename_length, LONG* index) {
  if (!filespec || !filename || !index) return FALSE;
  _finddata_t entry{};
  if (*index < 0) {
    std::vector<char> path(4096);
    if (_fileuser_path_translate(path.data(), static_cast<LONG>(path.size()), filespec, __FILE__, __LINE__) == 0)
      return FALSE;
    const long handle = _findfirst(path.data(), &entry);
    if (handle < 0) return FALSE;
    *index = static_cast<LONG>(handle);
  } else if (_findnext(*index, &entry) != 0) {
    return FALSE;
  }
  strncopy(filename, entry.name, filename_length);
  return TRUE;
}

BOOL ostore_type_store(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, OBJIDX* index) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_lookup(s, resolve_type(s, object_type_handle, filename));
  if (!r || r->used == 0) return FALSE;
  const WORD c = *index;
  const WORD at = c == 0xFFFF ? r->start : c < r->allocated ? r->object_queue[c].next : 0xFFFF;
  *index = at;
  if (at == 0xFFFF) return FALSE;
  return store_one(r, at, filename);
}

void ostore_store(OBJECT_STORE* s, OBTHDL* object_type_handle, WORD index, const char* filename, BYTE*, WORD, BYTE*,
                  WORD) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_lookup(s, resolve_type(s, object_type_handle, filename));
  if (!r) return;
  if (index >= r->allocated) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  store_one(r, index, filename);
}

BOOL ostore_type_retrieve(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, WORD* index, BYTE* name,
                          WORD name_size, BYTE* object, WORD object_size) {
  ObjectSection cs(s);
  OBTHDL local = 0xFFFF;
  OBTHDL* handle = object_type_handle ? object_type_handle : &local;
  char registered[OBJECT_FILE_NAME_SIZE + 1] = {};
  if (*handle != 0xFFFF && !filename) {
    ostore_check_tag(s, *handle);
    if (ostore_file_get_name(s, *handle, registered, sizeof registered)) filename = registered;
  }
  const WORD cursor = *index == 0xFFFF ? 0 : *index;
  StoreFile file(filename, "rb");
  OBJECT_FILE_HEADER h{};
  if (!filename || !file.get() || !header_read(file.get(), &h)) {
    *index = advance(*index);
    return FALSE;
  }
  if (cursor < h.used) {
    if (*handle == 0xFFFF) {
      // A header whose type could never hold or load an object is refused here,
      // before it is registered.
      if (h.block_size == 0 || h.name_size > name_size || h.object_size > object_size ||
          !ostore_type_file_register(s, handle, filename, h.block_size, h.object_size, h.name_size)) {
        *index = advance(cursor);
        return FALSE;
      }
    }
    const MEM_OBJECT* r = ostore_lookup(s, *handle);
    const bool fits = name_size >= h.name_size && object_size >= h.object_size && (name || h.name_size == 0) &&
                      (object || h.object_size == 0);
    BYTE crc_bytes[2];
    if (r && fits && fseek(file.get(), slot_offset(h, cursor), SEEK_SET) == 0 &&
        (h.name_size == 0 || fread(name, 1, h.name_size, file.get()) == h.name_size) &&
        (h.object_size == 0 || fread(object, 1, h.object_size, file.get()) == h.object_size) &&
        fread(crc_bytes, 1, sizeof crc_bytes, file.get()) == sizeof crc_bytes) {
      WORD crc = _calculate_array_CRC(name, h.name_size, __LINE__);
      crc = _calculate_array_CRC2(object, h.object_size, crc, __LINE__);
      if (crc == get16(crc_bytes)) {
        // The store reads a whole name slot and payload of the type's sizes: hand it
        // copies padded to those sizes, never the caller's buffers beyond what was read.
        std::vector<BYTE> slot_name(std::max<size_t>(h.name_size, r->name_size) + 1, 0);
        std::vector<BYTE> payload(std::max<size_t>(h.object_size, r->object_size) + 1, 0);
        if (h.name_size) memcpy(slot_name.data(), name, h.name_size);
        if (h.object_size) memcpy(payload.data(), object, h.object_size);
        ostore_create2(s, *handle, reinterpret_cast<const char*>(slot_name.data()), payload.data());
      }
    }
  }
  *index = advance(cursor);
  return *index < h.used;
}
