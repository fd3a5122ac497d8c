// In-memory GCF file store (see gcfmem.h).
#include "net/gcfmem.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "exec/exec.h"
#include "memory/object.h"
#include "platform/bformat.h"
#include "platform/report.h"

// ---- Variable-size object types ----

namespace {

struct VOBJQLINK {
  WORD next;
  WORD prev;
};

struct MEM_VOBJECT {
  BOOL in_use = FALSE;
  std::vector<char> name_space;
  std::vector<std::vector<BYTE>> object_space;
  std::vector<WORD> index_stack;
  std::vector<WORD> index_lookup;
  std::vector<BYTE> index_usage;
  std::vector<DWORD> object_header;
  std::vector<DWORD> object_size;
  WORD block_size = 0;
  WORD name_size = 0;
  WORD allocated = 0;
  WORD used = 0;
  BOOL string = TRUE;
  std::vector<VOBJQLINK> object_queue;
  WORD start = VOBJECT_NONE;
  WORD end = VOBJECT_NONE;
};

std::vector<MEM_VOBJECT> vobject_control;
std::vector<WORD> vobject_handle_list;  // free handles, taken from the back
WORD vobject_type_used = 0;
WORD vobject_type_allocated = 0;
std::recursive_mutex cs_vobject;
std::recursive_mutex cs_gcf_fm_ctrl;

void broken() { REPORT_ERROR(RPT_FATAL, ""); }

// The type of a handle in use, else a FATAL report and null.
MEM_VOBJECT* type_of(WORD type) {
  if (type >= vobject_control.size() || !vobject_control[type].in_use) {
    broken();
    return nullptr;
  }
  return &vobject_control[type];
}

bool index_in_use(const MEM_VOBJECT& t, WORD index) {
  return index < t.allocated && (t.index_usage[index / 8] & (1u << (index % 8))) != 0;
}

// The object of an index in use, else a FATAL report and null.
MEM_VOBJECT* object_of(WORD type, WORD index) {
  MEM_VOBJECT* t = type_of(type);
  if (!t) return nullptr;
  if (!index_in_use(*t, index)) {
    broken();
    return nullptr;
  }
  return t;
}

const char* slot(const MEM_VOBJECT& t, WORD index) { return &t.name_space[static_cast<size_t>(index) * t.name_size]; }

int compare_names(const MEM_VOBJECT& t, const char* a, const char* b) {
  if (t.string) return std::strcmp(a, b);
  return std::memcmp(a, b, t.name_size - 1u);
}

// The name as a slot holds it (text cut to name_size - 1; fixed-length: name_size - 1
// bytes and a NUL).
void store_name(MEM_VOBJECT& t, WORD index, const char* name) {
  char* s = &t.name_space[static_cast<size_t>(index) * t.name_size];
  std::memset(s, 0, t.name_size);
  if (!name) return;
  if (t.string)
    std::memcpy(s, name, strnlen(name, t.name_size - 1u));
  else
    std::memcpy(s, name, t.name_size - 1u);
}

// A probe name in slot form, for comparing.
std::vector<char> probe_name(const MEM_VOBJECT& t, const char* name) {
  std::vector<char> p(t.name_size, '\0');
  if (name) {
    if (t.string)
      std::memcpy(p.data(), name, strnlen(name, t.name_size - 1u));
    else
      std::memcpy(p.data(), name, t.name_size - 1u);
  }
  return p;
}

void vobject_qsort(MEM_VOBJECT& t) {
  std::sort(t.index_lookup.begin(), t.index_lookup.begin() + t.used,
            [&](WORD a, WORD b) { return compare_names(t, slot(t, a), slot(t, b)) < 0; });
}

// Halving search of the name index: the object index, or VOBJECT_NONE.
WORD vobject_bsearch(const MEM_VOBJECT& t, const char* name) {
  const std::vector<char> key = probe_name(t, name);
  int lo = 0;
  int hi = static_cast<int>(t.used) - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const WORD idx = t.index_lookup[static_cast<size_t>(mid)];
    const int c = compare_names(t, slot(t, idx), key.data());
    if (c == 0) return idx;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return VOBJECT_NONE;
}

void grow(MEM_VOBJECT& t) {
  const WORD old = t.allocated;
  const WORD now = static_cast<WORD>(old + t.block_size);
  t.name_space.resize(static_cast<size_t>(now) * t.name_size, '\0');
  t.object_space.resize(now);
  t.index_stack.resize(now);
  t.index_lookup.resize(now);
  for (WORD i = old; i < now; i++) t.index_stack[i] = t.index_lookup[i] = i;
  t.index_usage.resize((now + 7u) / 8u, 0);
  t.object_header.resize(now, 0);
  t.object_size.resize(now, 0);
  t.object_queue.resize(now, VOBJQLINK{VOBJECT_NONE, VOBJECT_NONE});
  t.allocated = now;
}

void remove_object(MEM_VOBJECT& t, WORD index) {
  auto end = t.index_lookup.begin() + t.used;
  auto at = std::find(t.index_lookup.begin(), end, index);
  if (at != end) std::rotate(at, at + 1, end);
  std::vector<BYTE>().swap(t.object_space[index]);
  t.object_header[index] = t.object_size[index] = 0;
  t.used--;
  t.index_stack[t.used] = index;
  t.index_lookup[t.used] = index;
  store_name(t, index, nullptr);
  t.index_usage[index / 8] = static_cast<BYTE>(t.index_usage[index / 8] & ~(1u << (index % 8)));
  VOBJQLINK& q = t.object_queue[index];
  if (q.prev != VOBJECT_NONE)
    t.object_queue[q.prev].next = q.next;
  else
    t.start = q.next;
  if (q.next != VOBJECT_NONE)
    t.object_queue[q.next].prev = q.prev;
  else
    t.end = q.prev;
  q = VOBJQLINK{VOBJECT_NONE, VOBJECT_NONE};
}

}  // namespace

void vobject_init() {}

void* vobject_alloc(size_t size) {
  void* p = exec_alloc(size);
  if (p) std::memset(p, 0, size);
  return p;
}
void* vobject_realloc(void* ptr, size_t size) { return exec_realloc(ptr, size); }
void vobject_free(void* ptr) { exec_free(ptr); }

WORD vobject_type_create(WORD block_size, WORD name_size, BOOL string) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (block_size == 0 || name_size == 0) {
    broken();
    return VOBJECT_NONE;
  }
  if (vobject_type_used == vobject_type_allocated) {
    const WORD old = vobject_type_allocated;
    vobject_type_allocated = static_cast<WORD>(old + block_size);
    vobject_control.resize(vobject_type_allocated);
    // Handles are taken from the back: the lowest first.
    for (WORD h = vobject_type_allocated; h > old; h--) vobject_handle_list.insert(vobject_handle_list.begin(), h - 1);
  }
  const WORD handle = vobject_handle_list.back();
  vobject_handle_list.pop_back();
  vobject_type_used++;
  MEM_VOBJECT& t = vobject_control[handle];
  t = MEM_VOBJECT{};
  t.in_use = TRUE;
  t.block_size = block_size;
  t.string = string;
  t.name_size = static_cast<WORD>(string ? name_size : name_size + 1);
  grow(t);
  return handle;
}

void vobject_type_delete(WORD type) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (vobject_type_used == 0 || !type_of(type)) {
    if (vobject_type_used == 0) broken();
    return;
  }
  vobject_control[type] = MEM_VOBJECT{};  // storage released
  vobject_handle_list.push_back(type);
  vobject_type_used--;
}

WORD vobject_create(WORD type, const char* name, DWORD content_size, DWORD header_size) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = type_of(type);
  if (!t) return VOBJECT_NONE;
  const WORD found = vobject_bsearch(*t, name);
  if (found != VOBJECT_NONE) return found;
  if (t->used == t->allocated) {
    if (t->allocated > 0xFFFE - t->block_size) {
      broken();
      return VOBJECT_NONE;
    }
    grow(*t);
  }
  const WORD index = t->index_stack[t->used];
  t->object_space[index].assign(static_cast<size_t>(header_size) + content_size, 0);
  t->object_header[index] = header_size;
  t->object_size[index] = content_size;
  t->index_usage[index / 8] = static_cast<BYTE>(t->index_usage[index / 8] | (1u << (index % 8)));
  store_name(*t, index, name);
  t->object_queue[index] = VOBJQLINK{VOBJECT_NONE, t->end};
  if (t->end != VOBJECT_NONE)
    t->object_queue[t->end].next = index;
  else
    t->start = index;
  t->end = index;
  t->index_lookup[t->used] = index;
  t->used++;
  vobject_qsort(*t);
  return index;
}

WORD vobject_create_ext(WORD type, const char* name, DWORD content_size, DWORD header_size) {
  return vobject_create(type, name, content_size, header_size);
}

void vobject_delete_by_index(WORD type, WORD index) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = object_of(type, index);
  if (t) remove_object(*t, index);
}

void vobject_delete_by_name(WORD type, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = type_of(type);
  if (!t) return;
  const WORD index = vobject_bsearch(*t, name);
  if (index == VOBJECT_NONE) {
    broken();
    return;
  }
  remove_object(*t, index);
}

void vobject_rename(WORD type, WORD index, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = object_of(type, index);
  if (!t) return;
  store_name(*t, index, name);
  vobject_qsort(*t);
}

WORD vobject_find(WORD type, const char* name) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = type_of(type);
  return t ? vobject_bsearch(*t, name) : VOBJECT_NONE;
}

WORD vobject_name_get(WORD type, WORD index, char* name, WORD buffer_length) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = object_of(type, index);
  if (!t || !name || buffer_length == 0) {
    if (t) broken();
    return 0;
  }
  const size_t n = std::min<size_t>(strnlen(slot(*t, index), t->name_size), buffer_length - 1u);
  std::memcpy(name, slot(*t, index), n);
  name[n] = '\0';
  return static_cast<WORD>(n);
}

BOOL vobject_next1(WORD type, WORD* index) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = type_of(type);
  if (!t || !index) return FALSE;
  if (t->start == VOBJECT_NONE) return FALSE;
  if (*index == VOBJECT_NONE || !index_in_use(*t, *index) || t->object_queue[*index].next == VOBJECT_NONE)
    *index = t->start;
  else
    *index = t->object_queue[*index].next;
  return TRUE;
}

BOOL vobject_next2(WORD type, WORD* index) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  MEM_VOBJECT* t = type_of(type);
  if (!t || !index) return FALSE;
  if (*index == VOBJECT_NONE)
    *index = t->start;
  else if (index_in_use(*t, *index))
    *index = t->object_queue[*index].next;
  else
    *index = VOBJECT_NONE;
  return *index != VOBJECT_NONE;
}

WORD vobject_type_get(WORD type) {
  for (WORD k = 0; k < GCF_KINDS; k++)
    if (file_vobject_type[k] == type && type != VOBJECT_NONE) return k;
  return 0xFFFF;
}

WORD vobject_get_info_index(WORD type, WORD index) {
  const WORD kind = vobject_type_get(type);
  if (kind == 0xFFFF || index >= GCF_FILES) return GCF_FILE_NONE;
  return gcf_fm_info_lookup[kind][index];
}

namespace {
// The record's bytes within the object: start and the count that fits (0: none).
BYTE* record_at(WORD type, WORD index, DWORD recno, DWORD* fits) {
  *fits = 0;
  MEM_VOBJECT* t = object_of(type, index);
  if (!t) return nullptr;
  const WORD fp = vobject_get_info_index(type, index);
  const WORD kind = vobject_type_get(type);
  if (fp >= GCF_FILES || kind == 0xFFFF) {
    broken();
    return nullptr;
  }
  const unsigned long long size = gcf_fm_ctrl[kind][fp].record_size;
  const unsigned long long start = static_cast<unsigned long long>(recno) * size;
  if (start >= t->object_size[index]) {
    REPORT_ERROR(RPT_WARNING, "out of file boundary");
    return nullptr;
  }
  // A record running past the content is cut at its end.
  *fits = static_cast<DWORD>(std::min<unsigned long long>(size, t->object_size[index] - start));
  return t->object_space[index].data() + t->object_header[index] + start;
}
}  // namespace

void vobject_record_read(WORD type, WORD index, DWORD recno, void* buffer, DWORD buf_len) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (!buffer) return broken();
  std::memset(buffer, 0, buf_len);
  DWORD fits = 0;
  const BYTE* at = record_at(type, index, recno, &fits);
  if (at) std::memcpy(buffer, at, std::min(buf_len, fits));
}

void vobject_record_write(WORD type, WORD index, DWORD recno, const void* buffer, DWORD buf_len) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (!buffer) return broken();
  DWORD fits = 0;
  BYTE* at = record_at(type, index, recno, &fits);
  if (!at) return;
  std::memset(at, 0, fits);
  std::memcpy(at, buffer, std::min(buf_len, fits));
}

BYTE* vobject_memory_pointer(WORD kind, WORD index, WORD mem_type) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (kind >= GCF_KINDS) {
    broken();
    return nullptr;
  }
  MEM_VOBJECT* t = object_of(file_vobject_type[kind], index);
  if (!t) return nullptr;
  return t->object_space[index].data() + (mem_type == 1 ? GCF_HEADER_SIZE : 0);
}

DWORD vobject_content_size(WORD type, WORD index) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (type >= vobject_control.size() || !vobject_control[type].in_use) return 0;
  const MEM_VOBJECT& t = vobject_control[type];
  return index_in_use(t, index) ? t.object_size[index] : 0;
}

WORD vobject_used(WORD type) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  return type < vobject_control.size() && vobject_control[type].in_use ? vobject_control[type].used : 0;
}

WORD vobject_allocated(WORD type) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  return type < vobject_control.size() && vobject_control[type].in_use ? vobject_control[type].allocated : 0;
}

// ---- Headers ----

namespace {
// The object's memory when it holds a whole header, else a FATAL report and null.
BYTE* header_of(WORD kind, WORD index) {
  if (kind >= GCF_KINDS) {
    broken();
    return nullptr;
  }
  MEM_VOBJECT* t = object_of(file_vobject_type[kind], index);
  if (!t) return nullptr;
  if (t->object_space[index].size() < GCF_HEADER_SIZE) {
    broken();
    return nullptr;
  }
  return t->object_space[index].data();
}
}  // namespace

BOOL vobject_header_read1(WORD kind, WORD index, GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  const BYTE* m = header_of(kind, index);
  if (!m || !header) return FALSE;
  std::memcpy(header, m, GCF_HEADER_SIZE);
  return TRUE;
}

BOOL vobject_header_read(WORD kind, const char* name, GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  if (kind >= GCF_KINDS) {
    broken();
    return FALSE;
  }
  const WORD index = vobject_find(file_vobject_type[kind], name);
  if (index == VOBJECT_NONE) return FALSE;
  return vobject_header_read1(kind, index, header);
}

void vobject_header_write(WORD kind, WORD index, const GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> lock(cs_vobject);
  BYTE* m = header_of(kind, index);
  if (!m || !header) return;
  std::memset(m, 0, GCF_HEADER_SIZE);
  std::memcpy(m, header, GCF_HEADER_SIZE);
}

// ---- GCF files ----

const char gcf_magic_name[] = "kmmagic";
WORD file_vobject_type[GCF_KINDS] = {VOBJECT_NONE, VOBJECT_NONE, VOBJECT_NONE};
GCF_FM_CTRL_TAG gcf_fm_ctrl[GCF_KINDS][GCF_FILES];
WORD gcf_fm_info_lookup[GCF_KINDS][GCF_FILES];
DWORD minium_GCF_size = 0;

namespace {
constexpr WORD kFileTypeBlock = 3;
constexpr WORD kStoreNameSize = 152;

struct FREE_LIST {
  std::array<WORD, GCF_FILES> list{};
  WORD top = 0;
};
FREE_LIST fmctrl_free[GCF_KINDS];  // raw, format, temp

WORD take_number(WORD kind) {
  FREE_LIST& f = fmctrl_free[kind];
  if (f.top == 0) return GCF_FILES;
  return f.list[--f.top];
}
void give_number(WORD kind, WORD fp) {
  FREE_LIST& f = fmctrl_free[kind];
  if (f.top < GCF_FILES) f.list[f.top++] = fp;
}

void store_name_of(char* out, const char* file_name, WORD section_no) {
  MySnprintf(out, GCF_STORE_NAME_MAX + 1, "%s:%04x", file_name ? file_name : "", section_no);
}

bool kind_ok(WORD kind) {
  if (kind < GCF_KINDS && file_vobject_type[kind] != VOBJECT_NONE) return true;
  broken();
  return false;
}

// The object index of a file number in use, else VOBJECT_NONE.
WORD object_of_file(WORD kind, WORD fp) {
  if (kind >= GCF_KINDS || fp >= GCF_FILES) return VOBJECT_NONE;
  return gcf_fm_ctrl[kind][fp].vohdl;
}

// Bytes of the file image the header says it holds, bounded by the object's memory.
DWORD image_size(WORD kind, WORD index) {
  const BYTE* m = header_of(kind, index);
  if (!m) return 0;
  GCF_FM_HEADER_TAG h;
  std::memcpy(&h, m, sizeof h);
  const unsigned long long said = static_cast<unsigned long long>(h.record_count) * h.record_size + GCF_HEADER_SIZE;
  const MEM_VOBJECT& t = vobject_control[file_vobject_type[kind]];
  return static_cast<DWORD>(std::min<unsigned long long>(said, t.object_space[index].size()));
}
}  // namespace

void fmem_init() {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  vobject_init();
  for (WORD k = 0; k < GCF_KINDS; k++) {
    FREE_LIST& f = fmctrl_free[k];
    for (WORD i = 0; i < GCF_FILES; i++) f.list[i] = static_cast<WORD>(GCF_FILES - 1 - i);
    f.top = GCF_FILES;
    file_vobject_type[k] = vobject_type_create(kFileTypeBlock, kStoreNameSize, TRUE);
    for (WORD i = 0; i < GCF_FILES; i++) {
      gcf_fm_info_lookup[k][i] = 0xFFFF;
      gcf_fm_ctrl[k][i] = GCF_FM_CTRL_TAG{0, VOBJECT_NONE, 0};
    }
  }
}

WORD fmem_create_file(WORD kind, const char* file_name, WORD section_no, DWORD record_size, DWORD record_count) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  if (!kind_ok(kind)) return GCF_FILE_NONE;
  char name[GCF_STORE_NAME_MAX + 1];
  store_name_of(name, file_name, section_no);
  // A store name in use keeps its one file number: a second number bound to the same
  // object would point at freed memory once either file is deleted.
  const WORD existing = vobject_find(file_vobject_type[kind], name);
  if (existing != VOBJECT_NONE && existing < GCF_FILES && gcf_fm_info_lookup[kind][existing] < GCF_FILES)
    return gcf_fm_info_lookup[kind][existing];
  const WORD fp = take_number(kind);
  if (fp >= GCF_FILES) {
    broken();
    return GCF_FILE_NONE;
  }
  const unsigned long long want = static_cast<unsigned long long>(record_count) * record_size;
  const DWORD content = static_cast<DWORD>(std::max<unsigned long long>(want, minium_GCF_size));
  const WORD index = vobject_create(file_vobject_type[kind], name, content, GCF_HEADER_SIZE);
  if (index == VOBJECT_NONE || index >= GCF_FILES) {
    if (index != VOBJECT_NONE) vobject_delete_by_index(file_vobject_type[kind], index);
    give_number(kind, fp);
    broken();
    return GCF_FILE_NONE;
  }
  gcf_fm_ctrl[kind][fp] = GCF_FM_CTRL_TAG{record_size, index, 0};
  gcf_fm_info_lookup[kind][index] = fp;
  return fp;
}

WORD fmem_create_file1(GCF_FM_HEADER_TAG* header) {
  if (!header) {
    broken();
    return GCF_FILE_NONE;
  }
  char v_name[sizeof header->v_name + 1] = {};
  std::memcpy(v_name, header->v_name, sizeof header->v_name);
  const WORD fp =
      fmem_create_file(header->vobject_type, v_name, header->section_no, header->record_size, header->record_count);
  if (fp != GCF_FILE_NONE) header->vohdl = fp;
  return fp;
}

void fmem_delete_file1(WORD kind, WORD fp) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  if (!kind_ok(kind)) return;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) {
    broken();
    return;
  }
  vobject_delete_by_index(file_vobject_type[kind], index);
  if (index < GCF_FILES) gcf_fm_info_lookup[kind][index] = 0xFFFF;
  gcf_fm_ctrl[kind][fp] = GCF_FM_CTRL_TAG{0, VOBJECT_NONE, 0};
  give_number(kind, fp);
}

WORD fmem_delete_file(WORD kind, const char* file_name, WORD section_no) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!kind_ok(kind)) return GCF_FILE_NONE;
  char name[GCF_STORE_NAME_MAX + 1];
  store_name_of(name, file_name, section_no);
  const WORD index = vobject_find(file_vobject_type[kind], name);
  if (index == VOBJECT_NONE || index >= GCF_FILES) return GCF_FILE_NONE;
  const WORD fp = gcf_fm_info_lookup[kind][index];
  if (fp >= GCF_FILES) return GCF_FILE_NONE;
  fmem_delete_file1(kind, fp);
  return fp;
}

void fmem_record_write(WORD kind, WORD fp, DWORD recno, const void* buffer, DWORD size) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (kind >= GCF_KINDS) return;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return broken();
  vobject_record_write(file_vobject_type[kind], index, recno, buffer, size);
}

void fmem_record_read(WORD kind, WORD fp, DWORD recno, void* buffer, DWORD size) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (kind >= GCF_KINDS) return;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE || size < gcf_fm_ctrl[kind][fp].record_size) return broken();
  vobject_record_read(file_vobject_type[kind], index, recno, buffer, size);
}

BOOL fmem_read_header(WORD kind, const char* file_name, WORD section_no, GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  char name[GCF_STORE_NAME_MAX + 1];
  store_name_of(name, file_name, section_no);
  return vobject_header_read(kind, name, header);
}

BOOL fmem_read_header1(WORD kind, WORD fp, GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return FALSE;
  return vobject_header_read1(kind, index, header);
}

void fmem_write_header(WORD fp, GCF_FM_HEADER_TAG* header) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!header) return broken();
  const WORD kind = header->vobject_type;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return broken();
  header->vohdl = index;
  vobject_header_write(kind, index, header);
}

void fmem_write(WORD fp, GCF_FM_HEADER_TAG* header, const void* buffer, DWORD size) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!header || header->vobject_type != GCF_RAW) return broken();
  if (object_of_file(GCF_RAW, fp) == VOBJECT_NONE) return broken();
  if (size < gcf_fm_ctrl[GCF_RAW][fp].record_size) REPORT_ERROR(RPT_WARNING, "buffer size error");
  fmem_write_header(fp, header);
  fmem_record_write(GCF_RAW, fp, 0, buffer, size);
}

void fmem_read(const char* name, GCF_FM_HEADER_TAG* header, void* buffer, DWORD size) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!kind_ok(GCF_RAW) || !header || !buffer) return broken();
  char v_name[GCF_STORE_NAME_MAX + 1];
  store_name_of(v_name, name, 0);
  const WORD index = vobject_find(file_vobject_type[GCF_RAW], v_name);
  if (index == VOBJECT_NONE || index >= GCF_FILES || gcf_fm_info_lookup[GCF_RAW][index] >= GCF_FILES)
    return broken();
  const WORD fp = gcf_fm_info_lookup[GCF_RAW][index];
  if (size < gcf_fm_ctrl[GCF_RAW][fp].record_size) REPORT_ERROR(RPT_WARNING, "buffer size error");
  vobject_header_read1(GCF_RAW, index, header);
  vobject_record_read(file_vobject_type[GCF_RAW], index, 0, buffer, size);
}

void gcf_set_min_gcf_size(DWORD size) { minium_GCF_size = size; }

WORD fmem_insert_file(WORD kind_from, WORD kind_to, const char* file_name, WORD section_no) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  if (!kind_ok(kind_from) || !kind_ok(kind_to)) return 0;
  GCF_FM_HEADER_TAG h;
  if (!fmem_read_header(kind_from, file_name, section_no, &h)) {
    broken();
    return 0;
  }
  char name[GCF_STORE_NAME_MAX + 1];
  store_name_of(name, file_name, section_no);
  if (vobject_find(file_vobject_type[kind_to], name) != VOBJECT_NONE) {
    REPORT_ERROR(RPT_FATAL, "GCF: has same vobject name");
    return 0;
  }
  const WORD fp = fmem_create_file(kind_to, file_name, section_no, h.record_size, h.record_count);
  if (fp == GCF_FILE_NONE) {
    REPORT_ERROR(RPT_FATAL, "GCF: has same vobject name");
    return 0;
  }
  const WORD from = vobject_find(file_vobject_type[kind_from], name);
  const WORD to = gcf_fm_ctrl[kind_to][fp].vohdl;
  const std::vector<BYTE>& src = vobject_control[file_vobject_type[kind_from]].object_space[from];
  std::vector<BYTE>& dst = vobject_control[file_vobject_type[kind_to]].object_space[to];
  const unsigned long long want = static_cast<unsigned long long>(h.record_count) * h.record_size + GCF_HEADER_SIZE;
  const size_t n = static_cast<size_t>(std::min<unsigned long long>(want, std::min(src.size(), dst.size())));
  std::memcpy(dst.data(), src.data(), n);
  h.vobject_type = kind_to;
  fmem_write_header(fp, &h);
  return h.section_count;
}

void fmem_rename(WORD kind, WORD fp, const char* name) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!kind_ok(kind)) return;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return broken();
  vobject_rename(file_vobject_type[kind], index, name);
}

WORD fmem_find_next(WORD kind, WORD* v_index) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!kind_ok(kind) || !v_index) return GCF_FILE_NONE;
  if (!vobject_next2(file_vobject_type[kind], v_index)) return GCF_FILE_NONE;
  return *v_index < GCF_FILES ? gcf_fm_info_lookup[kind][*v_index] : GCF_FILE_NONE;
}

WORD fmem_find_first(WORD kind, WORD* v_index) {
  if (v_index) *v_index = VOBJECT_NONE;
  return fmem_find_next(kind, v_index);
}

WORD fmem_open(WORD kind, const char* v_name) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  if (!kind_ok(kind)) return GCF_FILE_NONE;
  const WORD index = vobject_find(file_vobject_type[kind], v_name);
  return index < GCF_FILES ? gcf_fm_info_lookup[kind][index] : GCF_FILE_NONE;
}

DWORD fmem_block_read(WORD kind, WORD fp, DWORD offset, DWORD length, void* buffer) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  if (!buffer) return broken(), 0;
  std::memset(buffer, 0, length);
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return broken(), 0;
  const DWORD end = image_size(kind, index);
  const BYTE* m = vobject_control[file_vobject_type[kind]].object_space[index].data();
  DWORD moved = 0;
  for (DWORD at = offset; at < end && moved < length; at++) static_cast<BYTE*>(buffer)[moved++] = m[at];
  return moved;
}

DWORD fmem_block_write(WORD kind, WORD fp, DWORD offset, DWORD length, const void* buffer) {
  std::lock_guard<std::recursive_mutex> fm(cs_gcf_fm_ctrl);
  std::lock_guard<std::recursive_mutex> vo(cs_vobject);
  if (!buffer) return broken(), 0;
  const WORD index = object_of_file(kind, fp);
  if (index == VOBJECT_NONE) return broken(), 0;
  const DWORD end = image_size(kind, index);
  BYTE* m = vobject_control[file_vobject_type[kind]].object_space[index].data();
  DWORD moved = 0;
  for (DWORD at = offset; at < end && moved < length; at++) m[at] = static_cast<const BYTE*>(buffer)[moved++];
  return moved;
}

// ---- Path sets ----

OBTHDL fmpath_object_type = 0xFFFF;

namespace {
constexpr WORD kPathBlock = 4;
constexpr WORD kPathNameSize = 152;

void copy_path(char* out, WORD size, const char* path) {
  const size_t n = std::min<size_t>(strnlen(path, PATH_NAME_SIZE - 1), size - 1u);
  std::memcpy(out, path, n);
  out[n] = '\0';
}
}  // namespace

void fmpath_init() { fmpath_object_type = object_type_create(kPathBlock, sizeof(PATH_LIST), kPathNameSize, TRUE); }

void fmpath_create(const char* path_name, WORD ndf_section_no) {
  if (fmpath_object_type == 0xFFFF || !path_name) return broken();
  char name[32];
  MySnprintf(name, sizeof name, "pathset%04d", ndf_section_no);
  PATH_LIST set{};
  const OBJIDX index = object_create4(fmpath_object_type, name, &set, FALSE, nullptr);
  if (index == 0xFFFF) return;
  if (set.count < 0 || set.count > PATH_LIST_MAX) set.count = 0;
  if (set.count < PATH_LIST_MAX) {
    copy_path(set.list[set.count], PATH_NAME_SIZE, path_name);
    set.count++;
  }
  object_write(fmpath_object_type, index, &set, 0, FALSE);
}

WORD fmpath_find_first_path(const char* pathset_name, char* path_name, WORD pathname_size) {
  if (pathname_size == 0 || !path_name) {
    broken();
    return 0xFFFF;
  }
  path_name[0] = '\0';
  if (fmpath_object_type == 0xFFFF || !pathset_name) return 0xFFFF;
  PATH_LIST set{};
  const OBJIDX index = object_find2(fmpath_object_type, pathset_name, &set);
  if (index == 0xFFFF || set.count <= 0 || set.count > PATH_LIST_MAX) return 0xFFFF;
  copy_path(path_name, pathname_size, set.list[0]);
  return index;
}

WORD fmpath_find_next_path(WORD objidx, WORD count, char* path_name, WORD pathname_size) {
  if (pathname_size == 0 || !path_name) {
    broken();
    return PATH_LIST_MAX;
  }
  path_name[0] = '\0';
  PATH_LIST set{};
  if (fmpath_object_type == 0xFFFF || !object_get_by_index(fmpath_object_type, objidx, &set)) return PATH_LIST_MAX;
  if (set.count < 0 || set.count > PATH_LIST_MAX || count >= set.count) return PATH_LIST_MAX;
  copy_path(path_name, pathname_size, set.list[count]);
  return static_cast<WORD>(count + 1);
}

WORD fmpath_find_next_set(char* pathset_name, WORD name_len, WORD* index) {
  if (!index || !pathset_name || name_len == 0 || fmpath_object_type == 0xFFFF) return FMPATH_NO_SET;
  PATH_LIST set{};
  if (!object_next2(fmpath_object_type, index, &set)) return FMPATH_NO_SET;
  object_name_get(fmpath_object_type, *index, pathset_name, name_len);
  return static_cast<WORD>(*index + 1);
}

WORD fmpath_find_first_set(char* pathset_name, WORD name_len, WORD* index) {
  if (!index) return FMPATH_NO_SET;
  *index = 0xFFFF;
  return fmpath_find_next_set(pathset_name, name_len, index) == FMPATH_NO_SET ? FMPATH_NO_SET : 1;
}
