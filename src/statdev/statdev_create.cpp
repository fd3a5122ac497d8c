// The "SD" record handler: split the record, form the device's key by its type, then
// create, change or delete the device and bind it to its driver.
#include "statdev/statdev_create.h"
#include "statdev/statdev_dispatch.h"

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "memory/nametbl.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_keys.h"
#include "statdev/clock1.h"
#include "statdev/statdev_zez.h"
#include "system/option_globals.h"

namespace {

void no_gpiport_event(WORD, BOOL, WORD, WORD, SDVIDX, SDTYPE) {}
void no_lock(BOOL) {}
void no_calc_post(WORD) {}
void no_object_request(SDVIDX, TALLY_OBJECT_TYPE) {}
void no_device_call(SDVIDX) {}
BOOL tcpip_installed() { return TCPIP_installed; }
void no_single_request(UNIT_TYPE, SDVIDX) {}
void no_queue_request(TALLY_OBJECT_TYPE, SDVIDX) {}
BOOL no_gpi_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX) { return FALSE; }
void no_object_insert(WORD, MEMIDX, TALLY_OBJECT_TYPE, SDVIDX) {}
void no_change_list_update(MEMIDX, TALLY_OBJECT_TYPE) {}

}  // namespace

const STATDEV_SERVICES statdev_services_default = {
    .comm_device_setup = comm_device_setup,
    .comm_device_update = comm_device_update,
    .comm_device_remove = __comm_device_remove,
    .comm_device_default_ipport = comm_device_default_ipport,
    .comm_hardware_tcpip = comm_hardware_tcpip,
    .tcpip_installed = tcpip_installed,
    .comm_remove_lock = comm_remove_lock,
    .comm_remove_unlock = comm_remove_unlock,
    .cfg_store = _cfg_store,
    .cfg_delete = cfg_delete,
    .gpiport_event = no_gpiport_event,
    .dio5311_prelock = no_lock,
    .tally_calc_post = no_calc_post,
    .tally_refresh_request = no_object_request,
    .tally_queue_output_object_request_evaluate = no_object_request,
    .statdev_set_zez_property = statdev_set_zez_property_of,
    .clock_rdu_delete = clock_rdu_delete,
    .statdev_zez_report = statdev_zez_report,
    .tally_single_evaluation_request = no_single_request,
    .tally_queue_evaluation_request = no_queue_request,
    .gpiport_change_post = no_device_call,
    .gpiport_evaluation_request = no_gpi_request,
    .tally_sdr_update_request = no_device_call,
    .tally_queue_statdev_object_insert = no_object_insert,
    .tally_queue_change_list_update2 = no_change_list_update,
    .comm_device_shutdown = comm_device_shutdown,
    .comm_device_restart = comm_device_restart,
    .comm_device_bound = comm_device_bound,
};
STATDEV_SERVICES statdev_services = statdev_services_default;

namespace {

// Debug flags of the handler.
constexpr WORD kStatdevCreateFlagMessageProcess = 1;
constexpr WORD kStatdevCreateFlagBadAddress = 55;
constexpr WORD kFlagPortCreate = 110;
constexpr WORD kFlagProcessFailed = 119;
// Origin of a tally post for a configuration change.
constexpr WORD kStatdevCreateCalcPostConfig = 2;

// The record's fields, each inside the content.
struct SdRecord {
  char interface_char = 0;
  char port_char = 0;
  std::string address;
  char type_char = 0;
  char base[3] = {};
  char size[3] = {};
  std::string name;  // the name field as received
  char extended[3] = {};
  WORD length = 0;  // interface character through the extended type
};

// Splits the record; FALSE when a field does not fit in the content.
bool split(const char* buffer, WORD content, SdRecord* rec) {
  if (buffer == nullptr || content < 2) return false;
  size_t pos = 2;
  const void* nul = std::memchr(buffer + pos, '\0', content - pos);
  if (nul == nullptr) return false;
  const size_t address_end = static_cast<const char*>(nul) - buffer;
  pos = address_end + 1;
  if (pos + 5 > content) return false;  // type, base, size
  const size_t name_start = pos + 5;
  nul = std::memchr(buffer + name_start, '\0', content - name_start);
  if (nul == nullptr) return false;
  const size_t name_end = static_cast<const char*>(nul) - buffer;
  // The two extended-type characters follow the name's NUL. A record rebuilt from a
  // device (the web console's copy) carries them only after a "/" type: without them
  // such a record ends at the name's NUL.
  const bool extended = name_end + 3 <= content;
  if (!extended && (buffer[pos] == '/' || name_end + 1 != content)) return false;
  rec->interface_char = buffer[0];
  rec->port_char = buffer[1];
  rec->address.assign(buffer + 2, address_end - 2);
  rec->type_char = buffer[pos];
  std::memcpy(rec->base, buffer + pos + 1, 2);
  std::memcpy(rec->size, buffer + pos + 3, 2);
  rec->name.assign(buffer + name_start, name_end - name_start);
  if (extended) std::memcpy(rec->extended, buffer + name_end + 1, 2);
  rec->length = static_cast<WORD>(extended ? name_end + 3 : name_end + 1);
  return true;
}

int statdev_create_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to n hex digits; a character that is not one ends the number.
DWORD hex_number(const char* text, size_t n) { return static_cast<DWORD>(ascii_hex_to_long(text, static_cast<int>(n))); }

// Exactly n hex digits into *value.
bool hex_exact(const std::string& text, size_t at, size_t n, DWORD* value) {
  if (text.size() < at + n) return false;
  for (size_t i = at; i < at + n; ++i)
    if (statdev_create_hex_digit(text[i]) < 0) return false;
  *value = hex_number(text.c_str() + at, n);
  return true;
}

bool network_name_form(SDTYPE type) {
  switch (type) {
    case SD_RDU_KLDK2NET: case SD_RDU_BARCONET: case SD_RDU_KLDALTONET: case SD_RDU_2110NET: case SD_RDU_VIPNET:
    case SD_RDU_ULM4HD: case SD_RDU_TSLC: case SD_RDU_TSLS: case SD_RDU_TSLU: case SD_RDU_FOURAE: case SD_RDU_GSWR:
    case SD_RDU_PRD2: case SD_RDU_HVNET: case SD_RDU_LOGGER: case SD_TMVCTRL: case SD_RDU_LOGSRV: case SD_RDU_TSL5U:
      return true;
    default:
      return false;
  }
}

// Types that read their IP address from the first 8 name characters, without a port.
bool ip_name_prefix(SDTYPE type) {
  return type == SD_RDU_KMMVNET || type == SD_5312DEV || type == SD_VGPIDEV || type == SD_TCP5312DEV;
}

TALLY_OBJECT_TYPE statdev_create_tally_type(SDTYPE type) { return statdev_gpi_group(type) ? TOOBJ_GPO : TOOBJ_UMD; }

// What the record defines, once its key is formed.
struct Definition {
  SDTYPE type = SD_NONE;
  WORD model = 0xFFFF;
  WORD interface_no = 0;
  WORD port = 0;
  WORD base = 0;
  WORD size = 0;
  WORD section = 0;
  DWORD ipaddress = 0;
  WORD ipport = 0;
  std::string name;  // the device's name
  char key[STATDEV_KEY_BUFFER] = {};
};

void refusal(const SdRecord& rec, int point) {
  if (debug_flag[kFlagProcessFailed]) dbg_printf("\nstatdev %s process failed %d ", rec.name.c_str(), point);
}

void report_text(WORD level, const char* format, const char* a, const char* b) {
  char text[128];
  MySnprintf(text, sizeof text, format, a, b);
  REPORT_ERROR(level, text);
}

// The network name form: 8 hex digits of IP address, then ":" and 4 hex digits of IP
// port, or the name at once.
bool take_network_name(const SdRecord& rec, Definition* def) {
  DWORD ip = 0;
  if (!hex_exact(rec.name, 0, 8, &ip)) return false;
  def->ipaddress = ip;
  DWORD ipport = 0;
  size_t name_at = 8;
  if (rec.name.size() > 8 && rec.name[8] == ':' && hex_exact(rec.name, 9, 4, &ipport)) {
    def->ipport = static_cast<WORD>(ipport);
    name_at = 13;
  } else if (def->type == SD_RDU_TSL5U) {
    char port_name[SDVALLOC_PORT_NAME_SIZE];
    const SDLOOKUP& row = statdev_lookup[def->type];
    if (!extract_resource_device(port_name, rec.name.c_str() + 8, sizeof port_name))
      MySnprintf(port_name, sizeof port_name, "%s", row.default_port_name);
    def->ipport = statdev_driver_get_ipport(def->type, port_name);
  }
  def->name = rec.name.substr(name_at, 27);
  return true;
}

// Forms the key and the type's fields; 0 when formed, else the point of refusal
// (reports given here).
int form_key(const SdRecord& rec, Definition* def) {
  const char* address = rec.address.c_str();
  const char ic = rec.interface_char;
  const char pc = rec.port_char;
  char* key = def->key;
  const WORD key_size = sizeof def->key;
  WORD n = 0;
  switch (def->type) {
    case SD_NULL:
      return 10;
    case SD_RDU_KMMVFRM: {
      n = statdev_kmmvfrm_address_string1(key, key_size, address, rec.name.c_str());
      WORD interface_no = 0, port = 0;
      DWORD ip = 0;
      if (n != 0 && statdev_kmmvfrm_port(&interface_no, &port, &ip, rec.name.c_str())) {
        def->interface_no = interface_no;
        def->port = port;
        def->ipaddress = ip;
      } else {
        def->name.clear();
      }
      break;
    }
    case SD_RDU_KLDK2FRM: case SD_RDU_BARCOSRC: case SD_RDU_2110FRM: case SD_RDU_HVFRM:
      if (def->type == SD_RDU_KLDK2FRM) n = statdev_kldk2frm_address_string1(key, key_size, address, rec.name.c_str());
      else if (def->type == SD_RDU_BARCOSRC) n = statdev_barcosrc_address_string1(key, key_size, address, rec.name.c_str());
      else n = statdev_rdu2110frm_address_string1(key, key_size, address, rec.name.c_str());
      if (n != 0) {
        def->interface_no = ascii_faux_hex_to_int(key, 1);
        def->port = 0;
        def->ipaddress = 0;
      }
      break;
    case SD_RDU_KLDALTOFRM: {
      n = static_cast<WORD>(rec.address.size() + 2);
      if (n > STATDEV_ADDRESS_MAX) return 11;
      MySnprintf(key, key_size, "%c%c%s", ic, pc, address);
      const bool mode2 = statdev_driver_alto_mode2(SD_RDU_KLDALTOFRM);
      const int fault = key[n - 1] != '1' ? 1 : (mode2 && n < 4) ? 2 : 0;
      if (fault != 0) {
        if (debug_flag[kStatdevCreateFlagBadAddress]) {
          char text[128];
          MySnprintf(text, sizeof text, "%s: bad address %s (%d) ", rec.name.c_str(), address, fault);
          REPORT_ERROR(RPT_INFO, text);
        }
        return 12;
      }
      def->interface_no = ascii_faux_hex_to_int(key, 1);
      def->port = 0;
      def->ipaddress = 0;
      def->section = 1;
      return 0;
    }
    case SD_RDU_2170:
      n = statdev_2170_address_string(key, key_size, ic, pc, address);
      break;
    case SD_RDU_QMXTM:
      n = statdev_qmxtm_address_string(key, key_size, ic, address);
      if (n != 0) def->ipaddress = static_cast<DWORD>(statdev_create_hex_digit(address[0]));
      break;
    case SD_RDU_ULM4:
      n = statdev_ulm4_address_string(key, key_size, ic, pc, address);
      if (n != 0 && rec.address.back() > '1') return 13;
      break;
    case SD_5311: case SD_5311V:
      n = statdev_5311_address_string(key, key_size, ic, pc, address);
      if (n != 0 && def->type == SD_5311V && rec.address.size() > 3) return 14;
      def->base = static_cast<WORD>(hex_number(address, 3));
      break;
    case SD_5312DEV: case SD_5312GPO: case SD_VGPIDEV: case SD_VGPIOUT: case SD_TCP5312DEV: case SD_TCP5312GPO:
      n = statdev_5312_address_string(key, key_size, ic, pc, address, 0);
      def->base = rec.address.size() > 1 ? static_cast<WORD>(hex_number(address + 1, 4)) : 0;
      def->port = 0;
      break;
    default:
      n = statdev_address_string(key, key_size, ic, pc, address);
      break;
  }
  if (n == 0) {
    switch (def->type) {
      case SD_RDU_KMMVFRM: case SD_RDU_KLDK2FRM: case SD_RDU_BARCOSRC:
        if (debug_flag[kStatdevCreateFlagBadAddress]) report_text(RPT_INFO, "%s: bad address %s ", rec.name.c_str(), address);
        break;
      case SD_RDU_2110FRM: case SD_RDU_HVFRM:
        if (debug_flag[kStatdevCreateFlagBadAddress]) report_text(RPT_WARNING, "%s: bad address %s ", rec.name.c_str(), address);
        break;
      default:
        REPORT_ERROR(RPT_WARNING, "");
        break;
    }
    return 15;
  }
  const char last = key[n - 1];
  switch (def->type) {
    case SD_5311: case SD_5311V: case SD_5312DEV: case SD_5312GPO: case SD_VGPIDEV: case SD_VGPIOUT:
    case SD_TCP5312DEV: case SD_TCP5312GPO: case SD_RDU_QMXTM:
      def->section = 0;
      break;
    default:
      def->section = static_cast<WORD>(last - '0');
      break;
  }
  // Sections each family allows.
  switch (def->type) {
    case SD_RDU_KMMVCOM: case SD_RDU_KMMVNET: case SD_RDU_KLDK2NET: case SD_RDU_BARCONET: case SD_RDU_KLDALTONET:
    case SD_RDU_2110NET: case SD_RDU_VIPNET: case SD_RDU_ULM4HD: case SD_RDU_HVNET: case SD_RDU_KMMVFRM:
    case SD_RDU_KLDK2FRM: case SD_RDU_BARCOSRC: case SD_RDU_2110FRM: case SD_RDU_HVFRM:
      if (def->section != 1) return 16;
      break;
    case SD_RDU_TSLC: case SD_RDU_TSLS: case SD_RDU_TSLU: case SD_RDU_FOURAE: case SD_RDU_GSWR: case SD_RDU_PRD2:
    case SD_RDU_LOGGER: case SD_TMVCTRL: case SD_RDU_LOGSRV: case SD_RDU_TSL5U:
      if (def->section != 1 && def->section != 2) return 16;
      break;
    default:
      break;
  }
  // Fields the name or the address carry.
  if (network_name_form(def->type)) {
    if (!take_network_name(rec, def)) return 17;
  } else if (ip_name_prefix(def->type)) {
    DWORD ip = 0;
    // Refused: a name field without its 8 IP digits has no name part.
    if (rec.name.size() < 8 || !hex_exact(rec.name, 0, 8, &ip)) return 17;
    def->ipaddress = ip;
    def->name = rec.name.substr(8, 27);
    if (def->type == SD_RDU_KMMVNET) def->port = 0;
  } else if (def->type == SD_RDU_AVTK) {
    DWORD serial = 0;
    long value = 0;
    if (!statdev_avtk_serial(address, &serial, &value)) {
      char text[128];
      MySnprintf(text, sizeof text, "AVTK: %s invalid serial # (%06ld)", rec.name.c_str(), value);
      REPORT_ERROR(RPT_INFO, text);
      return 18;
    }
    def->ipaddress = serial;
  }
  if ((def->type == SD_5311 || def->type == SD_5311V) && def->base + def->size >= 4096) {
    dbg_printf("\nGPI output %s invalid: base=%d size=%d ", rec.name.c_str(), def->base, def->size);
    REPORT_ERROR(RPT_SOFTWARE, "GPI output base+length out of range (discarded)");
    return 19;
  }
  if ((def->type == SD_5312DEV || def->type == SD_5312GPO || def->type == SD_TCP5312DEV ||
       def->type == SD_TCP5312GPO) &&
      !statdev_services.tcpip_installed()) {
    REPORT_ERROR(RPT_WARNING, "5312/ROQ:Network not installed");
    return 20;
  }
  return 0;
}

// Takes the six locks of the duplicate-name check in order; releases them in reverse.
class DuplicateCheckLocks {
 public:
  DuplicateCheckLocks(WORD hardware, WORD port) : hardware_(hardware), port_(port) {
    statdev_services.comm_remove_lock();
    statdev_drivers_prelock(TRUE);
    statdev_services.dio5311_prelock(TRUE);
    statdev_port_lock();
    lockw_hardware_port(hardware_, port_);
    statdev_drivers_port_prelock(TRUE);
  }
  ~DuplicateCheckLocks() {
    statdev_drivers_port_prelock(FALSE);
    unlockw_hardware_port(hardware_, port_);
    statdev_port_unlock();
    statdev_services.dio5311_prelock(FALSE);
    statdev_drivers_prelock(FALSE);
    statdev_services.comm_remove_unlock();
  }
  DuplicateCheckLocks(const DuplicateCheckLocks&) = delete;
  DuplicateCheckLocks& operator=(const DuplicateCheckLocks&) = delete;

 private:
  WORD hardware_;
  WORD port_;
};

void duplicate_name_check(SDVIDX index, const Definition& def) {
  const COM_MODEL* row = comm_model_row(def.model);
  DuplicateCheckLocks locks(row != nullptr ? row->hardware : 0, def.port);
  STATDEV_WRITE(w, index);
  const bool multisection = statdev_lookup[def.type].multisection;
  std::string new_key = def.key;
  std::string new_stem = multisection && !new_key.empty() ? new_key.substr(0, new_key.size() - 1) : new_key;
  HASHSCAN_WKSPC wkspc{};
  SDVIDX other = SDVIDX_NULL;
  for (HASH_HDL h = ht_sname; hash_sname_name_scan(h, &wkspc, def.name.c_str(), &other); h = 0xFFFF) {
    if (other == index) continue;
    char other_key[STATDEV_KEY_BUFFER] = {};
    {
      STATDEV_READ(r, other);
      if (r.sd == nullptr || r.sd->addr_loc == 0xFFFF) continue;
    }
    statdev_get_address(other_key, sizeof other_key, other);
    std::string compared = other_key;
    if (multisection && !compared.empty()) compared.pop_back();
    if (multisection && debug_flag[kFlagPortCreate])
      dbg_printf("\nsname %s index %d xadd %s yadd %s ", def.name.c_str(), other, new_stem.c_str(), compared.c_str());
    if (compared == new_stem) continue;
    char text[192];
    MySnprintf(text, sizeof text, "RDU %d dup name (not removed): %s:%s,%s,%s,%s", static_cast<int>(other),
               def.name.c_str(), new_key.c_str(), multisection ? new_stem.c_str() : "", compared.c_str(),
               multisection ? other_key : "");
    REPORT_ERROR(RPT_WARNING, text);
  }
}

// Undoes a creation whose table inserts failed: entries made, then the index.
void discard(SDVIDX index) {
  saddr_delete_by_index(index);
  sname_delete_by_index(index);
  sdvalloc_device_delete(index);
}

// The driver model a device of `type` is set up on; 0xFFFF for none.
WORD model_of(SDTYPE type) {
  return static_cast<DWORD>(type) < _SD_RDU_MAXTYPE ? statdev_lookup[type].model : 0xFFFF;
}

// A device found at its key takes the record's definition in place. One that takes
// another model leaves the driver that holds it first (the removal must reach the old
// driver while the record still reads as its device, and a port's list may keep no
// entry of a driver that no longer has the device: a later removal on that port would
// find it there) and is set up on its new model's driver as creation does; so is one
// that no driver holds (a GPI group removed while its record waits for the GPI port
// layer). Otherwise a change the driver must see re-binds it in place.
BOOL change_device(SDVIDX index, const SdRecord& rec, const Definition& def, bool* changed) {
  char old_name[32] = {};
  {
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->name_loc == 0xFFFF) return TRUE;
  }
  const WORD was_model = model_of(statdev_get_type(index));
  const bool held = was_model != 0xFFFF && statdev_services.comm_device_bound(index, was_model);
  if (held && was_model != def.model)
    (statdev_services.comm_device_remove)(index, 0xFFFF, statdev_get_pport(index), was_model, __FILE__, __LINE__);
  const bool bind = !held || was_model != def.model;
  statdev_get_name(old_name, 29, index);
  if (def.name != old_name) {
    sname_delete_by_index(index);
    if (!sname_insert(def.name.c_str(), index)) {
      REPORT_ERROR(RPT_WARNING, "");
      refusal(rec, 30);
      return FALSE;
    }
  }
  STATUS_DEVICE before{};
  {
    STATDEV_WRITE(w, index);
    if (w.sd == nullptr) return FALSE;
    before = *w.sd;
    w.sd->type = def.type;
    w.sd->size = def.size;
    w.sd->base = def.base;
    w.sd->ipaddress = def.ipaddress;
    w.sd->ipport = def.ipport;
    w.sd->section = def.section;
    // Set up anew, the device is on the port its definition names (a network model
    // takes port 0 whatever its key's port digit): its removal looks for it there.
    if (bind) {
      w.sd->interface_no = def.interface_no;
      w.sd->physical_port = def.port;
    }
    w.sd->flags |= SDFLAG_UPDATE;
    w.sd->model = statdev_model(def.type);
    if (w.sd->model == 0xFFFF) REPORT_ERROR(RPT_WARNING, "status device type without a driver model");
    w.sd->size = statdev_size(def.type, def.size);
    if (w.sd->size == 0) REPORT_ERROR(RPT_WARNING, "status device of size 0");
  }
  // A new IP port is a change too: the device already sends to it, and a record not
  // stored would send it back to the old port after the next start.
  *changed = statdev_changed(index, before.type, before.interface_no, before.ipaddress, before.size, before.base,
                             old_name, def.name.c_str()) ||
             before.ipport != def.ipport;
  if (bind) {
    if (!statdev_services.comm_device_setup(def.interface_no, def.port, def.ipaddress, 0, def.model, 0xFFFF, "", index,
                                            FALSE)) {
      REPORT_ERROR(RPT_INFO, "");
      statdev_destroy(index);
      refusal(rec, 31);
      return FALSE;
    }
    statdev_section_enumerate(index);
  } else if (statdev_lookup[def.type].refresh && *changed) {
    if (!statdev_services.comm_device_update(def.interface_no, def.port, def.ipaddress, 0, def.model, 0xFFFF, "",
                                             index, FALSE)) {
      REPORT_ERROR(RPT_INFO, "");
      statdev_destroy(index);
      refusal(rec, 31);
      return FALSE;
    }
    statdev_section_enumerate(index);
  }
  if (*changed) statdev_services.tally_calc_post(kStatdevCreateCalcPostConfig);
  return TRUE;
}

// Creation; *index stays null when no device index could be had.
BOOL create_device(const SdRecord& rec, const Definition& def, SDVIDX* index) {
  const size_t key_length = std::strlen(def.key);
  BOOL new_port = FALSE;
  const SDVIDX port = sdvalloc_port_create_ex(rec.name.c_str(), static_cast<WORD>(def.key[key_length - 1] - '0'),
                                              def.model, def.port, sdvalloc_count, &new_port);
  if (debug_flag[kFlagPortCreate]) dbg_printf("\nstsdev: new port %x created: %s,%s ", port, def.name.c_str(), def.key);
  const SDVIDX created = port != SDVIDX_NULL ? sdvalloc_device_create(port) : SDVIDX_NULL;
  if (debug_flag[kFlagPortCreate]) dbg_printf("sdvidx=%x ", created);
  // A port made for this device goes with it when the device is not made or refused:
  // refused devices must not use up the status-device ports.
  const auto drop_new_port = [&] {
    if (new_port) sdvalloc_port_discard(port);
  };
  if (created == SDVIDX_NULL) {
    drop_new_port();
    // The record is kept, so that a later start makes the display.
    char text[128];
    MySnprintf(text, sizeof text, "SD %s,%s: no status device index (record stored, no display made)", def.key,
               def.name.c_str());
    REPORT_ERROR(RPT_WARNING, text);
    return TRUE;
  }
  statdev_clear(created);
  duplicate_name_check(created, def);
  if (!saddr_insert(def.key, created) || !sname_insert(def.name.c_str(), created)) {
    discard(created);
    drop_new_port();
    REPORT_ERROR(RPT_WARNING, "");
    refusal(rec, 40);
    return FALSE;
  }
  statdev_setup(created, def.interface_no, def.port, def.ipaddress, def.ipport, def.section, def.base, def.size,
                def.type);
  if (!statdev_services.comm_device_setup(def.interface_no, def.port, def.ipaddress, 0, def.model, 0xFFFF, "", created,
                                          FALSE)) {
    REPORT_ERROR(RPT_INFO, "");
    statdev_destroy(created);
    drop_new_port();
    refusal(rec, 41);
    return FALSE;
  }
  statdev_section_enumerate(created);
  statdev_services.statdev_set_zez_property(created);
  statdev_services.tally_refresh_request(created, statdev_create_tally_type(def.type));
  statdev_services.tally_calc_post(kStatdevCreateCalcPostConfig);
  *index = created;
  return TRUE;
}

void delete_stored(const char* message, WORD length) {
  statdev_services.cfg_delete(STATDEV_MTYPE_SD, message, length);
  statdev_services.cfg_delete(STATDEV_MTYPE_SC, message, length);
  statdev_services.cfg_delete(STATDEV_MTYPE_SA, message, length);
}

// What a display shows and how it is placed: kept across a change of its model, which
// makes the device anew on the new model's driver.
struct Shown {
  char text[2][STATDEV_TEXT_SIZE] = {};
  WORD anchor[2] = {0xFFFF, 0xFFFF};
  WORD cursor[2] = {0xFFFF, 0xFFFF};
  WORD intensity = 0;
  RACK_LOC location{};
  bool kept = false;
};

Shown shown_of(SDVIDX index) {
  Shown s;
  STATDEV_READ(r, index);
  if (r.sd == nullptr) return s;
  std::memcpy(s.text, r.sd->text, sizeof s.text);
  for (int i = 0; i < 2; ++i) {
    s.text[i][STATDEV_TEXT_SIZE - 1] = '\0';
    s.anchor[i] = r.sd->anchor[i];
    s.cursor[i] = r.sd->cursor[i];
  }
  s.intensity = r.sd->intensity;
  s.location = r.sd->location;
  s.kept = true;
  return s;
}

void show_again(SDVIDX index, const Shown& s) {
  if (!s.kept) return;
  STATDEV_WRITE(w, index);
  if (w.sd == nullptr) return;
  std::memcpy(w.sd->text, s.text, sizeof s.text);
  for (int i = 0; i < 2; ++i) {
    w.sd->anchor[i] = s.anchor[i];
    w.sd->cursor[i] = s.cursor[i];
  }
  w.sd->intensity = s.intensity;
  w.sd->location = s.location;
}

// TRUE when a device of type `now` cannot simply take type `next` in place: its index,
// its lists and its port belong to its driver (the index is allocated from the driver
// model's own status-device port), so another driver must make it anew.
bool driver_changes(SDTYPE now, SDTYPE next) {
  if (now == next) return false;
  if (static_cast<DWORD>(now) >= _SD_RDU_MAXTYPE || static_cast<DWORD>(next) >= _SD_RDU_MAXTYPE) return true;
  const SDLOOKUP& a = statdev_lookup[now];
  const SDLOOKUP& b = statdev_lookup[next];
  return a.model != b.model || a.kmumd != b.kmumd || a.hardware != b.hardware ||
         statdev_gpi_group(now) != statdev_gpi_group(next);
}

// TRUE when the device at a key, of type `now`, is freed and made anew as `next`: when
// the driver changes, except for the 5311 groups and between GPI groups, whose records
// stay (a 5311 group's record is the GPI port layer's to give back once its driver has
// let it go) and are taken in place: change_device takes them off the driver that holds
// them before they are set up on the next. A network GPI group's record is nobody
// else's: made another kind, it goes, and the new device takes an index of its own
// driver's port.
bool replaced_anew(SDTYPE now, SDTYPE next) {
  if (!driver_changes(now, next)) return false;
  const auto serial_group = [](SDTYPE t) { return t == SD_5311 || t == SD_5311V; };
  if (serial_group(now) || serial_group(next)) return false;
  return !(statdev_gpi_group(now) && statdev_gpi_group(next));
}

// Takes a device off its driver and frees it (a GPI group only when its record is this
// handler's to free: see replaced_anew). The device leaves the driver and
// port it was set up on: the model its stored type names (the clock-module types too:
// the Vezizod display is one of them and is set up on its own driver) and its port.
BOOL unbind_and_destroy(SDVIDX index, const char* name) {
  const SDTYPE stored = statdev_get_type(index);
  const WORD port = statdev_get_pport(index);
  if (static_cast<DWORD>(stored) < _SD_RDU_MAXTYPE && statdev_lookup[stored].kmumd)
    statdev_services.clock_rdu_delete(index);
  // Only a device a driver holds is taken off: a GPI group removed earlier keeps its
  // record with no driver holding it, and a set-up that binds nothing (a disabled or
  // virtual model, the standby partner's skip) leaves none.
  const WORD model = model_of(stored);
  if (model != 0xFFFF && statdev_services.comm_device_bound(index, model))
    (statdev_services.comm_device_remove)(index, 0xFFFF, port, model, __FILE__, __LINE__);
  dbg_printf("\nstatdev: deleting RDU %s", name);
  return statdev_destroy(index);
}

BOOL delete_device(const char* buffer, WORD* message_length, const SdRecord& rec, const Definition& def) {
  if (statdev_gpi_group(def.type)) {
    SDVIDX index = SDVIDX_NULL;
    if (!sname_get_index(def.name.c_str(), &index)) return TRUE;
    // A name borne by a device of another kind names no GPI group.
    const SDTYPE stored = statdev_get_type(index);
    if (!statdev_gpi_group(stored)) return TRUE;
    statdev_services.gpiport_event(GPIPEVT_SD, FALSE, def.port, def.base, index, def.type);
    char key[STATDEV_KEY_BUFFER];
    const WORD length = statdev_get_address(key, sizeof key, index);
    if (length != 0) {
      dbg_printf("\nstatdev: Removing GPI %s:%s", def.name.c_str(), key);
      // The group leaves the driver and port it was set up on (creation binds it on its
      // type's model: the 5312 and virtual kinds on their network ports, not on the
      // serial 5311 driver), or no driver would find it and its port list would keep it.
      // Once removed, no driver holds it: a second removal before the GPI port layer
      // gives the record back finds nothing to take off.
      const WORD model = model_of(stored);
      if (model != 0xFFFF && statdev_services.comm_device_bound(index, model))
        (statdev_services.comm_device_remove)(index, 0xFFFF, statdev_get_pport(index), model, __FILE__, __LINE__);
      if (message_length != nullptr) delete_stored(key, static_cast<WORD>(length + 1));
    }
    if (statdev_lookup[def.type].destroy) statdev_destroy(index);
    statdev_section_enumerate(index);
    return TRUE;
  }
  const SDVIDX index = statdev_find_by_address(def.key);
  if (index == SDVIDX_NULL) {
    if (error_report_level <= RPT_INFO) {
      REPORT_ERROR(RPT_INFO, "");
      if (rec.type_char == '/')
        dbg_printf("intfc=%d addr=%s name=%s type=%c,%c%c,%d ", def.interface_no, rec.address.c_str(),
                   def.name.c_str(), rec.type_char, rec.extended[0], rec.extended[1], static_cast<int>(def.type));
      else
        dbg_printf("intfc=%d addr=%s name=%s type=%c,%d ", def.interface_no, rec.address.c_str(), def.name.c_str(),
                   rec.type_char, static_cast<int>(def.type));
    }
    return TRUE;
  }
  // The device leaves the driver its stored type names, whatever type the removal
  // message gives: a removal naming another model must not take the device out of a
  // driver that never had it.
  const SDTYPE stored = statdev_get_type(index);
  if (static_cast<DWORD>(stored) >= _SD_RDU_MAXTYPE ||
      (!statdev_lookup[stored].kmumd && statdev_lookup[stored].model == 0xFFFF))
    return TRUE;
  if (message_length != nullptr) delete_stored(buffer, rec.length);
  return unbind_and_destroy(index, def.name.c_str());
}

// Frame records of a multiviewer chassis that is not set up yet, kept from the replay
// of the record files: records replay in slot order, and a chassis deleted and made
// again lands after its frames. Each is set up again once a chassis is set up.
struct WaitingFrame {
  std::string text;
  WORD source = 0;
};
std::mutex statdev_create_waiting_cs;
std::vector<WaitingFrame> statdev_create_waiting;
constexpr size_t kStatdevCreateWaitingMax = 4096;

void statdev_create_frame_wait(const char* message_buffer, WORD length, WORD source, const std::string& name) {
  std::lock_guard<std::mutex> g(statdev_create_waiting_cs);
  if (statdev_create_waiting.size() >= kStatdevCreateWaitingMax) return;
  statdev_create_waiting.push_back({std::string(message_buffer, length), source});
  if (debug_flag[kFlagProcessFailed]) dbg_printf("\nstatdev %s waits for its chassis ", name.c_str());
}

// Sets up again every waiting frame; one whose chassis is still missing waits on.
void statdev_create_frames_retry() {
  std::vector<WaitingFrame> waiting;
  {
    std::lock_guard<std::mutex> g(statdev_create_waiting_cs);
    waiting.swap(statdev_create_waiting);
  }
  for (WaitingFrame& f : waiting) {
    WORD length = 0;
    statdev_create(f.text.data(), &length, static_cast<WORD>(f.text.size()), f.source, 0);
  }
}

}  // namespace

BOOL statdev_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                    WORD) {
  SdRecord rec;
  const bool whole = split(message_buffer, messsage_content_length, &rec);
  if (message_length != nullptr) *message_length = whole ? rec.length : messsage_content_length;
  if (!whole) {
    REPORT_ERROR(RPT_WARNING, "incomplete status device record (discarded)");
    return FALSE;
  }
  if (!debug_flag[kStatdevCreateFlagMessageProcess]) return TRUE;
  if (rec.address.empty()) {
    REPORT_ERROR(RPT_WARNING, "zero-length status device address (device ignored) ");
    return FALSE;
  }
  if (rec.name.size() > STATDEV_NAME_MAX) {
    REPORT_ERROR(RPT_WARNING, rec.name.c_str());
    return FALSE;
  }
  Definition def;
  def.type = get_status_device_type(rec.type_char, rec.extended);
  if (def.type == SD_NONE) {
    dbg_printf("\nstatdev %s,%s: unknown type %c ", rec.name.c_str(), rec.address.c_str(), rec.type_char);
    return FALSE;
  }
  if (statdev_type_disabled(def.type)) return FALSE;
  def.model = statdev_lookup[def.type].model;
  if (def.model == 0xFFFF) {
    dbg_printf("\nstatdev %s,%s: UMD type not supported ", rec.name.c_str(), rec.address.c_str());
    return FALSE;
  }
  def.interface_no = ascii_faux_hex_to_int(&rec.interface_char, 1);
  const int port_digit = statdev_create_hex_digit(rec.port_char);
  def.port = statdev_services.comm_hardware_tcpip(def.model) ? 0 : static_cast<WORD>(port_digit < 0 ? 0 : port_digit);
  def.size = static_cast<WORD>(hex_number(rec.size, 2));
  def.base = static_cast<WORD>(hex_number(rec.base, 2));
  def.name = rec.name;
  if (const int point = form_key(rec, &def); point != 0) {
    refusal(rec, point);
    if (def.type == SD_RDU_KMMVFRM && point == 15 && message_source == CFG_SRC_LOAD && def.size != 0)
      statdev_create_frame_wait(message_buffer, rec.length, message_source, rec.name);
    return FALSE;
  }
  if (std::strlen(def.key) > STATDEV_ADDRESS_MAX) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (def.interface_no != exec_hooks.my_interface_no()) return FALSE;
  if (def.ipport == 0) def.ipport = statdev_services.comm_device_default_ipport(def.model);
  if (def.size == 0) return delete_device(message_buffer, message_length, rec, def);
  // A definition to be kept must fit a record of its file: one that does not would make
  // a display that the next start no longer knows.
  if (message_length != nullptr && rec.length > message_type[STATDEV_MTYPE_SD].message_length) {
    REPORT_ERROR(RPT_WARNING, "status device record longer than a stored record (discarded)");
    return FALSE;
  }

  if (debug_flag[kFlagPortCreate]) dbg_printf("\nstatdev address %s name %s ", def.key, def.name.c_str());
  bool changed = false;
  SDVIDX index = statdev_find_by_address(def.key);
  Shown shown;
  if (index != SDVIDX_NULL && replaced_anew(statdev_get_type(index), def.type)) {
    // Another model at the same address: the device leaves its old driver and is made
    // anew on the new one, keeping what it shows.
    if (debug_flag[kFlagPortCreate]) dbg_printf("\nRDU %s changes model", def.key);
    const SDTYPE was = statdev_get_type(index);
    if (statdev_gpi_group(was))
      statdev_services.gpiport_event(GPIPEVT_SD, FALSE, statdev_get_pport(index), def.base, index, was);
    shown = shown_of(index);
    char old_name[STATDEV_NAME_MAX + 2] = {};
    statdev_get_name(old_name, sizeof old_name, index);
    unbind_and_destroy(index, old_name);
    index = SDVIDX_NULL;
  }
  if (index != SDVIDX_NULL) {
    if (debug_flag[kFlagPortCreate]) dbg_printf("\nold RDU %s", def.key);
    // A GPI group made another kind of device in place: its definition still waiting
    // for the GPI port set-up must go with it, or the late set-up would meet a device
    // of the new kind under the old definition.
    const SDTYPE was = statdev_get_type(index);
    if (statdev_gpi_group(was) && !statdev_gpi_group(def.type))
      statdev_services.gpiport_event(GPIPEVT_SD, FALSE, statdev_get_pport(index), def.base, index, was);
    if (!change_device(index, rec, def, &changed)) return FALSE;
    if (statdev_find_by_address(def.key) != index) return TRUE;  // a device without a name: nothing done
  } else {
    changed = true;
    if (!create_device(rec, def, &index)) return FALSE;
    if (index != SDVIDX_NULL) show_again(index, shown);
  }
  if (changed && message_length != nullptr)
    (statdev_services.cfg_store)(STATDEV_MTYPE_SD, message_buffer, rec.length, message_source, __FILE__, __LINE__);
  if (index == SDVIDX_NULL) return TRUE;  // no device index: nothing to act on
  if (changed) statdev_services.tally_queue_output_object_request_evaluate(index, statdev_create_tally_type(def.type));
  if (statdev_gpi_group(def.type)) {
    statdev_services.gpiport_event(GPIPEVT_SD, TRUE, def.port, def.base, index, def.type);
    statdev_services.statdev_set_zez_property(index);
  }
  if (def.type == SD_RDU_KMMVNET || def.type == SD_RDU_KMMVCOM) statdev_create_frames_retry();
  return TRUE;
}

// ---- Finding a device from a record's address ----

SDVIDX statdev_find(char* saddress, WORD saddress_length, char interface_no, char port_no, const char* address) {
  if (saddress == nullptr || saddress_length == 0 || address == nullptr) return SDVIDX_NULL;
  saddress[0] = '\0';
  const auto found = [&](WORD n) -> SDVIDX { return n != 0 ? statdev_find_by_address(saddress) : SDVIDX_NULL; };
  SDVIDX index = found(statdev_5311_address_string(saddress, saddress_length, interface_no, port_no, address));
  if (index == SDVIDX_NULL)
    index = found(statdev_5312_address_string(saddress, saddress_length, interface_no, port_no, address, 0));
  if (index == SDVIDX_NULL)
    index = found(statdev_address_string(saddress, saddress_length, interface_no, port_no, address));
  if (index == SDVIDX_NULL)
    index = found(statdev_2170_address_string(saddress, saddress_length, interface_no, port_no, address));
  if (index == SDVIDX_NULL) index = found(statdev_kldk2frm_address_string2(saddress, saddress_length, address));
  if (index == SDVIDX_NULL) index = found(statdev_kmmvfrm_address_string2(saddress, saddress_length, address));
  if (index == SDVIDX_NULL)
    index = found(statdev_qmxtm_address_string2(saddress, saddress_length, interface_no, address));
  if (index == SDVIDX_NULL)
    index = found(statdev_ulm4_address_string(saddress, saddress_length, interface_no, port_no, address));
  if (index == SDVIDX_NULL && statdev_console1_mvp_address) {
    index = found(statdev_address_string(saddress, saddress_length, '0', '1', address));
    const SDTYPE type = index != SDVIDX_NULL ? statdev_get_type(index) : SD_NONE;
    if (type != SD_RDU_2110FRM && type != SD_RDU_HVFRM) index = SDVIDX_NULL;
  }
  return index;
}
