// In-memory GCF file store: variable-size object types (one memory block per object
// behind a header part, a sorted name index and a creation-order list), GCF files of
// fixed-size records in three kinds (raw, format, temp) with a 448-byte header each,
// and named path sets held in the object store.
//
// Nothing in the unit calls the store yet (fmem_init is not run at start-up); it is
// kept whole so a later step can wire it in.
//
// Locks: cs_vobject guards the object types, cs_gcf_fm_ctrl the file tables; file
// operations take cs_gcf_fm_ctrl first and cs_vobject inside it. Both may be taken
// again by the task holding them. Broken arguments give a FATAL report; with the fatal
// switch off the operation then returns without touching memory.
#pragma once

#include <cstddef>

#include "qmx_types.h"

// ---- Variable-size object types ----

constexpr WORD VOBJECT_NONE = 0xFFFF;

void vobject_init();
void* vobject_alloc(size_t size);
void* vobject_realloc(void* ptr, size_t size);
void vobject_free(void* ptr);

// New type: block_size indices at first, growing by block_size; names of name_size
// bytes (text) or name_size bytes compared as fixed-length strings.
WORD vobject_type_create(WORD block_size, WORD name_size, BOOL string);
// Gives the handle back and releases the type's storage.
void vobject_type_delete(WORD type);
// The object of that name (unchanged when it exists), else a new zero-filled one of
// header_size + content_size bytes. VOBJECT_NONE on a broken argument.
WORD vobject_create(WORD type, const char* name, DWORD content_size, DWORD header_size);
WORD vobject_create_ext(WORD type, const char* name, DWORD content_size, DWORD header_size);
void vobject_delete_by_name(WORD type, const char* name);
void vobject_delete_by_index(WORD type, WORD index);
void vobject_rename(WORD type, WORD index, const char* name);
WORD vobject_find(WORD type, const char* name);
WORD vobject_name_get(WORD type, WORD index, char* name, WORD buffer_length);
// Creation order, wrapping (FALSE only for an empty type).
BOOL vobject_next1(WORD type, WORD* index);
// Creation order from VOBJECT_NONE; FALSE after the last.
BOOL vobject_next2(WORD type, WORD* index);
// Record transfer: the record size is that of the object's file.
void vobject_record_read(WORD type, WORD index, DWORD recno, void* buffer, DWORD buf_len);
void vobject_record_write(WORD type, WORD index, DWORD recno, const void* buffer, DWORD buf_len);
WORD vobject_get_info_index(WORD type, WORD index);
WORD vobject_type_get(WORD type);
// The object's memory; past the 448-byte header when mem_type is 1.
BYTE* vobject_memory_pointer(WORD kind, WORD index, WORD mem_type);
// Sizes of an object (0 for an index not in use).
DWORD vobject_content_size(WORD type, WORD index);
WORD vobject_used(WORD type);
WORD vobject_allocated(WORD type);

// ---- GCF files ----

enum GCF_KIND : WORD { GCF_RAW = 0, GCF_FORMAT = 1, GCF_TEMP = 2 };
constexpr int GCF_KINDS = 3;
constexpr WORD GCF_FILES = 512;
constexpr WORD GCF_FILE_NONE = 0xFFFF;
constexpr DWORD GCF_HEADER_SIZE = 448;
constexpr size_t GCF_STORE_NAME_MAX = 151;

#pragma pack(push, 1)
struct GCF_FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
struct GCF_FM_HEADER_TAG {
  WORD vobject_type;
  WORD file_type;
  char magic[9];
  char name[129];
  char v_name[129];
  BYTE reserved;
  GCF_FILETIME update_time;
  WORD timestamp;
  char file_id[30];
  WORD file_pri;
  char section_name[30];
  WORD priority;
  WORD section_no;
  WORD section_line;
  WORD section_count;
  DWORD record_count;
  DWORD record_size;
  DWORD field_count;
  DWORD field_size[20];
  WORD vohdl;
  WORD newfile;
};
#pragma pack(pop)
static_assert(sizeof(GCF_FM_HEADER_TAG) == GCF_HEADER_SIZE);

struct GCF_FM_CTRL_TAG {
  DWORD record_size;
  WORD vohdl;
  BYTE mark;
};

extern const char gcf_magic_name[];
extern WORD file_vobject_type[GCF_KINDS];
extern GCF_FM_CTRL_TAG gcf_fm_ctrl[GCF_KINDS][GCF_FILES];
extern WORD gcf_fm_info_lookup[GCF_KINDS][GCF_FILES];
extern DWORD minium_GCF_size;

BOOL vobject_header_read(WORD kind, const char* name, GCF_FM_HEADER_TAG* header);
BOOL vobject_header_read1(WORD kind, WORD index, GCF_FM_HEADER_TAG* header);
void vobject_header_write(WORD kind, WORD index, const GCF_FM_HEADER_TAG* header);

void fmem_init();
WORD fmem_create_file(WORD kind, const char* file_name, WORD section_no, DWORD record_size, DWORD record_count);
WORD fmem_create_file1(GCF_FM_HEADER_TAG* header);
WORD fmem_delete_file(WORD kind, const char* file_name, WORD section_no);
void fmem_delete_file1(WORD kind, WORD fp);
void fmem_record_write(WORD kind, WORD fp, DWORD recno, const void* buffer, DWORD size);
void fmem_record_read(WORD kind, WORD fp, DWORD recno, void* buffer, DWORD size);
BOOL fmem_read_header(WORD kind, const char* file_name, WORD section_no, GCF_FM_HEADER_TAG* header);
BOOL fmem_read_header1(WORD kind, WORD fp, GCF_FM_HEADER_TAG* header);
void fmem_write_header(WORD fp, GCF_FM_HEADER_TAG* header);
void fmem_write(WORD fp, GCF_FM_HEADER_TAG* header, const void* buffer, DWORD size);
void fmem_read(const char* name, GCF_FM_HEADER_TAG* header, void* buffer, DWORD size);
void gcf_set_min_gcf_size(DWORD size);
WORD fmem_insert_file(WORD kind_from, WORD kind_to, const char* file_name, WORD section_no);
void fmem_rename(WORD kind, WORD fp, const char* name);
WORD fmem_find_first(WORD kind, WORD* v_index);
WORD fmem_find_next(WORD kind, WORD* v_index);
WORD fmem_open(WORD kind, const char* v_name);
DWORD fmem_block_read(WORD kind, WORD fp, DWORD offset, DWORD length, void* buffer);
DWORD fmem_block_write(WORD kind, WORD fp, DWORD offset, DWORD length, const void* buffer);

// ---- Path sets ----

constexpr int PATH_LIST_MAX = 10;
constexpr int PATH_NAME_SIZE = 138;
struct PATH_LIST {
  char list[PATH_LIST_MAX][PATH_NAME_SIZE];
  int count;
};
static_assert(sizeof(PATH_LIST) == 1384);
constexpr WORD FMPATH_NO_SET = 40;
extern OBTHDL fmpath_object_type;

void fmpath_init();
void fmpath_create(const char* path_name, WORD ndf_section_no);
WORD fmpath_find_first_path(const char* pathset_name, char* path_name, WORD pathname_size);
WORD fmpath_find_next_path(WORD objidx, WORD count, char* path_name, WORD pathname_size);
WORD fmpath_find_first_set(char* pathset_name, WORD name_len, WORD* index);
WORD fmpath_find_next_set(char* pathset_name, WORD name_len, WORD* index);
