// Look-ups, type codes and names, and the rebuilt "SD" and "SC" records.
#include "statdev/statdev_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "comm/comm_class.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_keys.h"

namespace {

constexpr WORD kFieldNameMax = 27;

// A UMD: every type but the empty, GPI group and panel types.
bool is_umd(SDTYPE type) {
  switch (type) {
    case SD_NULL: case SD_5311: case SD_5312DEV: case SD_5312GPO: case SD_VGPIDEV: case SD_VGPIOUT: case SD_5311V:
    case SD_ZOVIR: case SD_TCP5312DEV: case SD_TCP5312GPO:
      return false;
    default:
      return true;
  }
}

// A GPI device: the networked GPI boxes, and the GPI groups with a key longer than 6.
bool is_gpidev(SDTYPE type, size_t key_length) {
  switch (type) {
    case SD_5312DEV: case SD_VGPIDEV: case SD_TCP5312DEV:
      return true;
    case SD_5311: case SD_5311V: case SD_ZOVIR:
      return key_length > 6;
    default:
      return false;
  }
}

// Writes the letters and, when the device has a name and key, the rest; copies what
// fits in buffersize.
WORD write_record(const char* letters, const std::string& rest, char* buffer, WORD buffersize) {
  if (buffer == nullptr || buffersize == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  std::string record = letters;
  record += rest;
  if (buffersize < 2) REPORT_ERROR(RPT_FATAL, "");
  const size_t n = std::min<size_t>(record.size(), buffersize);
  std::memcpy(buffer, record.data(), n);
  return static_cast<WORD>(n);
}

// Name (at most 27) and key of a device; false when either is missing.
bool name_and_key(SDVIDX index, char (&name)[32], char (&key)[STATDEV_KEY_BUFFER]) {
  {
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->name_loc == 0xFFFF || r.sd->addr_loc == 0xFFFF) return false;
  }
  return statdev_get_name(name, kFieldNameMax + 1, index) != 0 && statdev_get_address(key, sizeof key, index) != 0;
}

}  // namespace

SDVIDX statdev_find_index_by_name(const char* sname) {
  SDVIDX index = SDVIDX_NULL;
  return sname_get_index(sname, &index) ? index : SDVIDX_NULL;
}

BOOL statdev_qmxtm_get_index(const char* saddr, SDVIDX* statdev_index_ptr) {
  return saddr_get_index(saddr, statdev_index_ptr);
}

SDVIDX statdev_find_section(SDVIDX statdev_index, WORD section) {
  char key[STATDEV_KEY_BUFFER];
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr || r.sd->addr_loc == 0xFFFF) return SDVIDX_NULL;
  }
  const WORD length = statdev_get_address(key, sizeof key, statdev_index);
  if (length == 0 || section > 8) return SDVIDX_NULL;
  key[length - 1] = static_cast<char>('1' + section);
  return statdev_find_by_address(key);
}

char statdev_get_type_code(const char* name) {
  if (name == nullptr) return 0;
  for (DWORD type = 0; type < _SD_RDU_MAXTYPE; ++type) {
    if (statdev_type_names[type] == nullptr || std::strcmp(statdev_type_names[type], name) != 0) continue;
    for (const SDTYPE_CODE* row = statdev_types; row->code != '\0'; ++row)
      if (row->type == static_cast<SDTYPE>(type)) return row->code;
  }
  return 0;
}

const char* statdev_get_type_name(SDTYPE code) {
  return static_cast<DWORD>(code) < _SD_RDU_MAXTYPE ? statdev_type_names[code] : nullptr;
}

WORD statdev_get_fieldname(SDVIDX statdev_index, char* name, WORD name_length) {
  if (name == nullptr || name_length == 0) return 0;
  name[0] = '\0';
  char device_name[32];
  if (statdev_get_name(device_name, kFieldNameMax + 1, statdev_index) == 0) return 0;
  char key[STATDEV_KEY_BUFFER] = {};
  const WORD key_length = statdev_get_address(key, sizeof key, statdev_index);
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr) return 0;
  char prefix[9] = "";
  const bool field = is_umd(r.sd->type) || is_gpidev(r.sd->type, key_length);
  if (field && r.sd->model != 0xFFFF && comm_hardware_tcpip(r.sd->model)) {
    const DWORD ip = r.sd->ipaddress;
    MySnprintf(prefix, sizeof prefix, "%02X%02X%02X%02X", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
               ip & 0xFF);
  }
  char text[64];
  MySnprintf(text, sizeof text, "%s%s", prefix, device_name);
  text[kFieldNameMax] = '\0';
  MySnprintf(name, name_length, "%s", text);
  return static_cast<WORD>(std::strlen(name));
}

WORD build_status_device_definition(DEVIDX io_index, char* buffer, WORD buffersize) {
  char name[32], key[STATDEV_KEY_BUFFER];
  if (!name_and_key(io_index, name, key)) return write_record("SD", "", buffer, buffersize);
  char field[32];
  statdev_get_fieldname(io_index, field, kFieldNameMax + 1);
  SDTYPE type = SD_NONE;
  WORD size = 0;
  {
    STATDEV_READ(r, io_index);
    if (r.sd == nullptr) return write_record("SD", "", buffer, buffersize);
    type = r.sd->type;
    size = r.sd->size;
  }
  // Room beyond the code itself: a formatter's buffer of four bytes or fewer is taken
  // for a mistake and reported.
  char code[8] = "";
  const BOOL extended = get_status_device_code(type, code, sizeof code);
  char numbers[8];
  MySnprintf(numbers, sizeof numbers, "00%02X", size & 0xFF);
  std::string rest = key;
  rest += '\0';
  rest += extended ? std::string("/") : std::string(code);
  rest += numbers;
  rest += field;
  rest += '\0';
  if (extended) rest += code;
  return write_record("SD", rest, buffer, buffersize);
}

WORD build_status_device_control_message(DEVIDX io_index, char* buffer, WORD buffersize) {
  char name[32], key[STATDEV_KEY_BUFFER];
  if (!name_and_key(io_index, name, key)) return write_record("SC", "", buffer, buffersize);
  char text[STATDEV_TEXT_SIZE];
  statdev_get_text(0, text, sizeof text, io_index);
  std::string rest = key;
  rest += '\0';
  rest += text;
  rest += '\0';
  return write_record("SC", rest, buffer, buffersize);
}
