// The registry's name and address tables, and the getters of a device's fields.
#include <algorithm>
#include <cstring>

#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "system/syscheck.h"

namespace {

// Room for any name slot of the two tables, with its terminator.
constexpr WORD kSlotBuffer = 64;

// Copies at most size - 1 characters of text and a terminator; the length copied.
WORD bounded_copy(char* buffer, WORD size, const char* text) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t length = std::min<size_t>(std::strlen(text), size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<WORD>(length);
}

// The name at loc of the name table (empty when none).
void sname_text(NAME_LOC loc, char (&buffer)[kSlotBuffer]) {
  buffer[0] = '\0';
  hash_sname_get_name(ht_sname, buffer, kSlotBuffer - 1, loc);
  buffer[kSlotBuffer - 1] = '\0';
}

// Another live device than `self` whose name entry is `loc`; SDVIDX_NULL when none.
SDVIDX other_bearer(NAME_LOC loc, SDVIDX self) {
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) {
    if (index == self) continue;
    STATDEV_READ(r, index);
    if (r.sd != nullptr && r.sd->name_loc == loc) return index;
  }
  return SDVIDX_NULL;
}

// The key of the device (at most kSlotBuffer - 1 characters); its length, 0 when the
// device has no address entry (nothing reported).
WORD address_key(SDVIDX statdev_index, char (&key)[kSlotBuffer], SDTYPE* type = nullptr) {
  key[0] = '\0';
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr || r.sd->addr_loc == 0xFFFF) return 0;
  if (type != nullptr) *type = r.sd->type;
  hash_saddr_get_name(ht_saddr, key, kSlotBuffer - 1, r.sd->addr_loc);
  key[kSlotBuffer - 1] = '\0';
  return static_cast<WORD>(std::strlen(key));
}

}  // namespace

// ---- Name and address tables ----

BOOL sname_insert(const char* name, SDVIDX statdev_index) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  NAME_LOC loc = 0xFFFF;
  if (!hash_sname_insert(ht_sname, name, statdev_index, &loc) || loc == 0xFFFF) return FALSE;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->name_loc = loc;
  return TRUE;
}

BOOL saddr_insert(const char* name, SDVIDX statdev_index) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  NAME_LOC loc = 0xFFFF;
  if (!hash_saddr_insert(ht_saddr, name, statdev_index, &loc) || loc == 0xFFFF) return FALSE;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->addr_loc = loc;
  return TRUE;
}

BOOL sname_delete_by_index(SDVIDX statdev_index) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  NAME_LOC loc = 0xFFFF;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return FALSE;
    loc = r.sd->name_loc;
  }
  if (loc == 0xFFFF) return FALSE;
  // The sections of one display (and reported duplicates) share one entry: it goes
  // only with its last bearer, and never keeps carrying a departed device.
  BOOL ok = TRUE;
  const SDVIDX other = other_bearer(loc, statdev_index);
  if (other == SDVIDX_NULL) {
    ok = hash_sname_delete_by_index(ht_sname, &loc);
  } else {
    char name[kSlotBuffer];
    sname_text(loc, name);
    SDVIDX payload = SDVIDX_NULL;
    if (hash_sname_get_index(ht_sname, name, &payload) && payload == statdev_index)
      ok = hash_sname_insert(ht_sname, name, other, nullptr);
  }
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->name_loc = 0xFFFF;
  return ok;
}

BOOL saddr_delete_by_index(SDVIDX statdev_index) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  NAME_LOC loc = 0xFFFF;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return FALSE;
    loc = r.sd->addr_loc;
  }
  if (loc == 0xFFFF) return FALSE;
  const BOOL ok = hash_saddr_delete_by_index(ht_saddr, &loc);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->addr_loc = 0xFFFF;
  return ok;
}

BOOL sname_delete(const char* name) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  return hash_sname_delete(ht_sname, name);
}

BOOL sname_get_index(const char* name, SDVIDX* statdev_index_ptr) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  return hash_sname_get_index(ht_sname, name, statdev_index_ptr);
}

BOOL saddr_get_index(const char* name, SDVIDX* statdev_index_ptr) {
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  return hash_saddr_get_index(ht_saddr, name, statdev_index_ptr);
}

SDVIDX statdev_find_by_address(const char* address) {
  SDVIDX index = SDVIDX_NULL;
  return saddr_get_index(address, &index) ? index : SDVIDX_NULL;
}

// ---- Getters ----

WORD statdev_get_address(char* address, WORD address_buffer_size, SDVIDX statdev_index) {
  char key[kSlotBuffer];
  if (address_key(statdev_index, key) == 0) {
    if (address != nullptr && address_buffer_size > 0) address[0] = '\0';
    REPORT_ERROR(RPT_SOFTWARE, "statdev addr loc error ");
    return 0;
  }
  return bounded_copy(address, address_buffer_size, key);
}

WORD statdev_get_return_address(char* address, WORD address_buffer_size, SDVIDX statdev_index) {
  char key[kSlotBuffer];
  SDTYPE type = SD_NONE;
  WORD length = address_key(statdev_index, key, &type);
  if (length == 0) {
    if (address != nullptr && address_buffer_size > 0) address[0] = '\0';
    REPORT_ERROR(RPT_SOFTWARE, "statdev addr loc error ");
    return 0;
  }
  char& last = key[length - 1];
  switch (type) {
    case SD_RDU_2170:
      // Without the second console the sections 1-3 repeat over the digits.
      if (!console2_enable && last >= '1' && last <= '9') last = static_cast<char>('1' + (last - '1') % 3);
      break;
    case SD_RDU_ULM4:
      // The quadrant's letter, then "1".
      if (length < 2 || length + 2 > address_buffer_size || last < '1' || last > '9') {
        REPORT_ERROR(RPT_SOFTWARE, "ulm4 return address");
        break;
      }
      last = static_cast<char>('A' + (last - '1'));
      key[length] = '1';
      key[length + 1] = '\0';
      ++length;
      break;
    case SD_5312DEV: case SD_5312GPO: case SD_VGPIDEV: case SD_VGPIOUT: case SD_TCP5312DEV: case SD_TCP5312GPO:
      if (address_buffer_size < 2 || length < 2)
        REPORT_ERROR(RPT_FATAL, "");
      else
        key[1] = 'D';
      break;
    default:
      break;
  }
  return bounded_copy(address, address_buffer_size, key);
}

WORD statdev_get_name(char* name, WORD name_buffer_size, SDVIDX statdev_index) {
  if (sdvalloc_port_number(statdev_index) == SDVALLOC_NO_PORT) return 0;
  if (name == nullptr || name_buffer_size == 0) return 0;
  name[0] = '\0';
  // A device removed since its index was queued (a report or an update still on its
  // way) has no name any more: nothing to name, and nothing wrong.
  if (!sdvalloc_valid_device(statdev_index)) return 0;
  char text[kSlotBuffer];
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return 0;
    if (r.sd->name_loc == 0xFFFF) {
      // A device that lost its address too is one being removed: no name, no fault.
      if (r.sd->addr_loc != 0xFFFF) REPORT_ERROR(RPT_SOFTWARE, "statdev name loc error ");
      return 0;
    }
    sname_text(r.sd->name_loc, text);
  }
  // At most size - 1 characters: a name filling the buffer still ends in a NUL.
  return bounded_copy(name, name_buffer_size, text);
}

BOOL statdev_get_section(SDVIDX statdev_index, WORD* section) {
  char key[kSlotBuffer];
  const WORD length = address_key(statdev_index, key);
  // A device without an address key has been removed while its driver still held its
  // index: it has no section.
  if (length == 0) return FALSE;
  const char last = key[length - 1];
  if (last < '0' || last > '9') return FALSE;
  if (section != nullptr) *section = static_cast<WORD>(last - '0');
  return TRUE;
}

WORD statdev_get_text(WORD text_type, char* name, WORD name_buffer_size, SDVIDX statdev_index) {
  if (name == nullptr || name_buffer_size == 0) return 0;
  name[0] = '\0';
  if (text_type > 1) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr) return 0;
  char text[STATDEV_TEXT_SIZE];
  std::memcpy(text, r.sd->text[text_type], STATDEV_TEXT_SIZE);
  text[STATDEV_TEXT_SIZE - 1] = '\0';
  return bounded_copy(name, name_buffer_size, text);
}

WORD statdev_get_id(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->id : 0xFFFF;
}

SDTYPE statdev_get_type(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->type : SD_NONE;
}

WORD statdev_get_size(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->size : 0;
}

HASH_HDL statdev_get_variable_handle(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->variable_handle : 0xFFFF;
}

WORD statdev_get_model(SDVIDX statdev_index) { return statdev_model(statdev_get_type(statdev_index)); }

WORD statdev_get_interface(SDVIDX statdev_index) {
  if (!sdvalloc_valid_device(statdev_index)) return 0xFFFF;
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->interface_no : 0xFFFF;
}

void statdev_get_info(SDVIDX statdev_index, STATDEV_INFO info_type, void* info_ptr) {
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr || info_ptr == nullptr) return;
  const STATUS_DEVICE& sd = *r.sd;
  const WORD* word = nullptr;
  switch (info_type) {
    case SDINFO_TYPE: {
      const DWORD type = sd.type;
      std::memcpy(info_ptr, &type, sizeof type);
      return;
    }
    case SDINFO_IPADDRESS:
      std::memcpy(info_ptr, &sd.ipaddress, sizeof sd.ipaddress);
      return;
    case SDINFO_SIZE: word = &sd.size; break;
    case SDINFO_BASE: word = &sd.base; break;
    case SDINFO_NAME_LOC: word = &sd.name_loc; break;
    case SDINFO_ADDR_LOC: word = &sd.addr_loc; break;
    case SDINFO_INTERFACE: word = &sd.interface_no; break;
    case SDINFO_PHYSICAL_PORT: word = &sd.physical_port; break;
    case SDINFO_PORT_IDX: word = &sd.port_idx; break;
    case SDINFO_SECTION: word = &sd.section; break;
    case SDINFO_ID: word = &sd.id; break;
    case SDINFO_ANCHOR: word = &sd.anchor[0]; break;
    case SDINFO_CURSOR: word = &sd.cursor[0]; break;
    case SDINFO_VARIABLE_HANDLE: word = &sd.variable_handle; break;
    case SDINFO_REPLY_LENGTH: word = &sd.reply_length; break;
    case SDINFO_FLAGS: word = &sd.flags; break;
    case SDINFO_MODEL: word = &sd.model; break;
    case SDINFO_LAYOUT_INDEX: word = &sd.layout_index; break;
    case SDINFO_SECTION_COUNT: word = &sd.section_count; break;
    default:
      // Texts are read with statdev_get_text; the rest is no selector at all.
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
  std::memcpy(info_ptr, word, sizeof *word);
}
