// Name atoms over the general object store.
#include "memory/atom.h"

#include "exec/handle.h"
#include "memory/object.h"
#include "platform/report.h"

NAME_TYPE_CTRL name_type_ctrl[NAME_TYPE_COUNT];
CRITICAL_SECTION cs_names = nullptr;

namespace {

// Every atom type: blocks of 4 names, a 1-byte object that carries nothing.
constexpr WORD ATOM_BLOCK = 4;
constexpr WORD ATOM_OBJECT_SIZE = 1;

constexpr const char* ATOM_UNKNOWN = "Name atom not recognized";

// cs_names held for the scope of a call.
class NamesSection {
 public:
  NamesSection() { EnterCriticalSection(&cs_names); }
  ~NamesSection() { LeaveCriticalSection(&cs_names); }
  NamesSection(const NamesSection&) = delete;
  NamesSection& operator=(const NamesSection&) = delete;
};

// An atom type in range; otherwise a FATAL report.
bool atom_type_ok(WORD name_type) {
  if (name_type < NAME_TYPE_COUNT) return true;
  LOG_ERROR(RPT_FATAL, "");
  return false;
}

}  // namespace

void names_init() {
  for (NAME_TYPE_CTRL& t : name_type_ctrl) {
    t.name_size = 0;
    t.name_type = 0xFFFF;
  }
  if (!cs_names) InitializeCriticalSection(&cs_names, 0);
}

void name_type_create(WORD name_type, WORD name_size) {
  if (!atom_type_ok(name_type)) return;
  NamesSection cs;
  name_type_ctrl[name_type].name_type = object_type_create(ATOM_BLOCK, ATOM_OBJECT_SIZE, name_size, TRUE);
  name_type_ctrl[name_type].name_size = name_size;
}

WORD name_create(WORD name_type, const char* name) {
  if (!atom_type_ok(name_type)) return 0xFFFF;
  NamesSection cs;
  return object_create_ext(name_type_ctrl[name_type].name_type, name, nullptr);
}

char* name_retrieve(WORD name_type, WORD name_index, char* name_buffer, WORD name_buffer_length) {
  if (!atom_type_ok(name_type)) return name_buffer;
  NamesSection cs;
  const OBTHDL type = name_type_ctrl[name_type].name_type;
  WORD length = 0;
  // Only an atom in use is read: an index past the type would be a fault of the
  // store's, where an unknown atom is an ordinary condition here.
  if (object_valid(type, name_index)) length = object_name_get(type, name_index, name_buffer, name_buffer_length);
  if (length == 0) {
    if (name_buffer && name_buffer_length) name_buffer[0] = 0;
    LOG_ERROR(RPT_WARNING, ATOM_UNKNOWN);
  }
  return name_buffer;
}

char* name_retrieve2(WORD name_type, WORD name_index) {
  if (!atom_type_ok(name_type)) return nullptr;
  NamesSection cs;
  const OBTHDL type = name_type_ctrl[name_type].name_type;
  char* name = object_valid(type, name_index) ? object_name_get2(type, name_index, nullptr) : nullptr;
  if (!name) LOG_ERROR(RPT_WARNING, ATOM_UNKNOWN);
  return name;
}
