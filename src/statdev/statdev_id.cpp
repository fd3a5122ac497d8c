// Display-ID assignment and release.
#include "statdev/statdev_id.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "comm/comm_class.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_keys.h"
#include "statdev/statdev_net.h"
#include "statdev/statdev_zez.h"

STATDEV_ID_CTRL statdev_id_ctrl[STATDEV_ID_PORT_POOLS];
RDUNET_ID_CTRL rdunet_id_ctrl[STATDEV_ID_NET_POOLS];
// Both the number of network pools in use and the index of the next one to take; only
// statdev_id_init lowers it.
WORD rdunet_id_put = 0;

namespace {

// cs_statdev_id: guards every pool, rdunet_id_put and the record of network pools.
std::recursive_mutex cs_statdev_id;
// The network pool that recorded each device holding a network slot.
std::unordered_map<SDVIDX, WORD> net_pool_of;

constexpr WORD kNoId = 0xFFFF;
// Given as the ID to a network or Alto device refused as a duplicate, while the slot goes on
// recording the earlier holder.
constexpr WORD kDuplicateMarker = 9999;

template <typename Pool>
void pool_init(Pool& p) {
  p.top = STATDEV_ID_SLOTS;
  // Popping from the top yields 1, 2, 3 and so on. With 4 slots the list would be 4, 3, 2, 1: 1
  // comes out first, and the 4 at the bottom is rejected by pop_free because it is no valid slot
  // index. Number 0 is never in the list.
  for (WORD i = 0; i < STATDEV_ID_FREELIST; ++i) p.freelist[i] = i < STATDEV_ID_SLOTS ? STATDEV_ID_SLOTS - i : 0;
}

// The n characters before the key's last one, as a decimal number.
DWORD digits(const char* key, size_t length, size_t n) {
  // A key too short for n digits gives all its characters but the last. For the key "AB0123X" and
  // n = 4 the loop reads indexes 2 to 5, "0123", and returns 123. The characters are not checked
  // to be digits.
  if (length < n + 1) n = length > 0 ? length - 1 : 0;
  DWORD v = 0;
  for (size_t i = length - 1 - n; i < length - 1; ++i) v = v * 10 + static_cast<DWORD>(key[i] - '0');
  return v;
}

// Pops until an ID whose slot is free; the last popped into *last. FALSE when the
// list ran out first.
bool pop_free(STATDEV_ID_CTRL& pool, WORD* last) {
  while (pool.top > 0) {
    // A popped number whose slot is occupied is dropped, not pushed back, because a device that
    // reads its number from its key may have taken that slot without touching the list.
    const WORD id = pool.freelist[--pool.top];
    *last = id;
    if (id < STATDEV_ID_SLOTS && pool.used[id][0] == SDVIDX_NULL) return true;
  }
  return false;
}

// The holder's type and section, under its write lock (taken and released here).
struct Holder {
  SDTYPE type = SD_NONE;
  WORD section = 0;
};
// Copies the two fields out so that the holder's lock is free again on return, and rule_rdu2110
// can then lock the same holder to change its ID. A holder that no longer exists gives SD_NONE and
// section 0.
Holder examine(SDVIDX holder) {
  Holder h;
  STATDEV_WRITE(w, holder);
  if (w.sd != nullptr) {
    h.type = w.sd->type;
    h.section = w.sd->section;
  }
  return h;
}

void warn(WORD level, const char* text) { REPORT_ERROR(level, text); }

// The network pool of a port name among the first `search` pools, taking a new one
// when none matches; 0xFFFF when all are taken (reported with too_many).
WORD net_pool(const char* port_name, WORD search, const char* too_many, SDVIDX index, bool announce) {
  // Names are compared only over the length a pool can store, so longer names that agree that far
  // share one pool.
  for (WORD i = 0; i < rdunet_id_put && i < search; ++i)
    if (std::strncmp(rdunet_id_ctrl[i].name, port_name, sizeof rdunet_id_ctrl[i].name - 1) == 0) return i;
  if (rdunet_id_put >= STATDEV_ID_NET_POOLS) {
    REPORT_ERROR(RPT_SOFTWARE, too_many);
    return 0xFFFF;
  }
  const WORD pool = rdunet_id_put++;
  MySnprintf(rdunet_id_ctrl[pool].name, sizeof rdunet_id_ctrl[pool].name, "%s", port_name);
  // Reached only when a new pool is taken, so the announcement is made once for a port name, not
  // for each device on it.
  if (announce) statdev_services.statdev_zez_report(index, port_name);
  return pool;
}

// The two records belong together: statdev_id_delete finds the pool through net_pool_of and then
// checks the slot. Writing over another device's slot leaves that device's net_pool_of entry in
// place, which is why the slot check is needed there.
void record_net(WORD pool, WORD id, SDVIDX index) {
  rdunet_id_ctrl[pool].used[id] = index;
  net_pool_of[index] = pool;
}

// Lives only during statdev_id_assign: sd is valid under the write lock held there, and key points
// into that function's local buffer.
struct Ctx {
  SDVIDX index;
  STATUS_DEVICE* sd;
  const char* key;
  size_t length;
  WORD section;
};

// Takes the ID from the key, so the number is fixed and a free-list device that already sits on it
// has to give way. An 'E' as third character selects four digits used as they stand; other keys
// also depend on type and section.
BOOL rule_rdu2110(Ctx& c) {
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[c.sd->physical_port];
  if (pool.top == 0) return FALSE;
  DWORD id = 0;
  bool ok = false;
  if (c.key[2] == 'E' || c.key[2] == 'e') {
    c.sd->flags |= SDFLAG_ID_4DIGIT;
    id = digits(c.key, c.length, 4);
    ok = id >= 1 && id < STATDEV_ID_SLOTS;
  } else {
    c.sd->flags &= static_cast<WORD>(~SDFLAG_ID_4DIGIT);
    const DWORD n = digits(c.key, c.length, c.sd->type == SD_RDU_2110 ? 3 : 4);
    // Section 2 takes the number after section 1: serial number 123 gives ID 123 for section 1 and
    // 124 for section 2. The limit is therefore tested on id, after the addition.
    id = c.section == 2 ? n + 1 : n;
    ok = n >= 1 && (c.section == 1 || c.section == 2) && id < STATDEV_ID_SLOTS;
  }
  if (!ok) {
    c.sd->id = 0;
    REPORT_ERROR(RPT_SOFTWARE, "rdu2110 serial# too high");
    return FALSE;
  }
  BOOL result = TRUE;
  c.sd->id = static_cast<WORD>(id);
  const SDVIDX holder = pool.used[id][0];
  // Finding the device itself in the slot is no conflict, so assigning again is allowed.
  if (holder != SDVIDX_NULL && holder != c.index) {
    const Holder h = examine(holder);
    if (h.type == SD_RDU_2110 || h.type == SD_RDU_VEZIZOD) {
      REPORT_ERROR(RPT_SOFTWARE, "Duplicate rdu2110 serial# ");
      c.sd->id = 0;
      return FALSE;  // slot 0 is never a free-list number: the holder keeps its slot
    }
    // The holder drew the number from the free list: it moves to another one.
    WORD moved = kNoId;
    const bool found = pop_free(pool, &moved);
    {
      STATDEV_WRITE(w, holder);
      // If the list runs out, the holder still gets the last number popped, but no slot records it
      // and the result is FALSE, although the new device does get its slot below.
      if (w.sd != nullptr && moved != kNoId) w.sd->id = moved;
    }
    if (found) pool.used[moved][0] = holder;
    else result = FALSE;
  }
  pool.used[id][0] = c.index;
  return result;
}

BOOL rule_tsl(Ctx& c) {
  const SDLOOKUP& row = statdev_lookup[c.sd->type];
  // 0xFFFF in any of these columns means the type has no ID rule in statdev_lookup, which is fatal
  // because the limits below would be meaningless.
  if (row.min_id == 0xFFFF || row.max_id == 0xFFFF || row.invalid_id == 0xFFFF || row.pad_id == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[c.sd->physical_port];
  if (pool.top == 0) return FALSE;
  // pad_id serves as the count of digits to read from the key.
  const DWORD id = digits(c.key, c.length, row.pad_id);
  if (id < row.min_id || id > row.max_id) {
    c.sd->id = row.invalid_id;
    warn(RPT_WARNING, "TSL/TDC rdu serial# too high");
    return FALSE;
  }
  BOOL result = TRUE;
  c.sd->id = static_cast<WORD>(id);
  const SDVIDX holder = pool.used[id][0];
  // SD_RDU_TSLA skips the conflict test: it may share a number, and the slot then records the
  // latest device.
  if (holder != SDVIDX_NULL && holder != c.index && c.sd->type != SD_RDU_TSLA) {
    const Holder h = examine(holder);
    if (h.type == SD_RDU_TSL || h.type == SD_RDU_TSLA || h.type == SD_RDU_TDCA || h.type == SD_RDU_THMA) {
      warn(RPT_WARNING, "Duplicate TSL rdu serial#");
      c.sd->id = 255;
    } else {
      warn(RPT_WARNING, "TSL rdu port has other rdu type");
      c.sd->id = row.invalid_id;
    }
    result = FALSE;
  }
  // A refused device is recorded too, under its substitute number. If a second TSL device asks for
  // 12, slot 12 keeps the first, the second gets 255 and slot 255, and the result is FALSE.
  if (c.sd->id < STATDEV_ID_SLOTS) pool.used[c.sd->id][0] = c.index;
  return result;
}

// Up to three devices share one number, one for each section, and each section has its own column
// in the slot. Number 12 with section 2 uses used[12][1], so it conflicts neither with section 1
// nor with section 3 of the same number.
BOOL rule_thomson(Ctx& c) {
  if (c.section == 0 || c.section > 3) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[c.sd->physical_port];
  if (pool.top == 0) return FALSE;
  const DWORD id = digits(c.key, c.length, 3);
  if (id < 1 || id > 256) {
    c.sd->id = 255;
    warn(RPT_WARNING, "TSL/TDC rdu serial# too high");
    return FALSE;
  }
  c.sd->id = static_cast<WORD>(id);
  SDVIDX& slot = pool.used[id][c.section - 1];
  if (slot != SDVIDX_NULL && slot != c.index) {
    warn(RPT_WARNING, "Duplicate Thomson rdu serial#");
    c.sd->id = 255;
    // Unlike in rule_tsl, the refused device is left without a slot under 255.
    return FALSE;
  }
  slot = c.index;
  return TRUE;
}

BOOL rule_zizu(Ctx& c) {
  // Keeps length - 3, an unsigned value used below as the digit count, at 1 or more.
  if (c.length < 4) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[c.sd->physical_port];
  if (pool.top == 0) return FALSE;
  // Reads everything between the first two characters and the last: "ZZ12A" has length 5, so two
  // digits are read and the ID is 12. Accepted numbers run from 0 to 126.
  const DWORD id = digits(c.key, c.length, c.length - 3);
  if (id >= 127) {
    c.sd->id = 255;
    warn(RPT_WARNING, "ZIZU rdu serial# too high");
    return FALSE;
  }
  BOOL result = TRUE;
  c.sd->id = static_cast<WORD>(id);
  const SDVIDX holder = pool.used[id][0];
  if (holder != SDVIDX_NULL && holder != c.index) {
    const Holder h = examine(holder);
    // Two ZIZU devices may share a number when their sections differ; the slot then records the
    // later one. The same section or another type is a conflict.
    if (h.type != SD_RDU_ZIZU || h.section == c.section) {
      warn(RPT_WARNING, h.type == SD_RDU_ZIZU ? "Duplicate ZIZU rdu serial#" : "ZIZU rdu port has other rdu type");
      c.sd->id = 255;
      result = FALSE;
    }
  }
  pool.used[c.sd->id][0] = c.index;
  return result;
}

BOOL rule_free_list(Ctx& c) {
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[c.sd->physical_port];
  if (c.sd->type == SD_RDU_AVTK && pool.top == 0) return FALSE;
  WORD id = kNoId;
  const bool found = pop_free(pool, &id);
  // Even when the list runs out, the device keeps the last number popped, but without a slot.
  // statdev_id_delete therefore compares the slot with the device before it releases anything.
  if (id != kNoId) c.sd->id = id;
  if (!found) return FALSE;
  pool.used[id][0] = c.index;
  return TRUE;
}

bool device_name(SDVIDX index, char (&name)[32], const char* missing) {
  {
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->name_loc == 0xFFFF) {
      REPORT_ERROR(RPT_SOFTWARE, missing);
      return false;
    }
  }
  statdev_get_name(name, 28, index);
  return true;
}

// Serves two groups. With rule_a the port name comes from the device name (VIPNET excepted), ID 0
// is refused and the slot is always taken over; the other types go through _statdev_name_extract,
// and some of them may share IDs. A device without a name is left without an ID, yet the result is
// TRUE.
BOOL rule_network(Ctx& c, bool rule_a) {
  char name[32];
  if (!device_name(c.index, name, "RDUNET name not found")) return TRUE;
  char port_name[32] = "";
  char socket[64];
  BOOL result = TRUE;
  const SDTYPE type = c.sd->type;
  if (!rule_a || type == SD_RDU_VIPNET) {
    if (!_statdev_name_extract(c.index, socket, sizeof socket, port_name, 29, statdev_lookup[type].default_port_name,
                               FALSE)) {
      if (type == SD_RDU_VIPNET) {
        REPORT_ERROR(RPT_SOFTWARE, "VIPNET device without port name discarded");
        // Only the result records the failure: the ID is still worked out and stored below.
        result = FALSE;
      }
    } else if (type == SD_RDU_VIPNET) {
      statdev_services.statdev_zez_report(c.index, port_name);
    }
  } else if (!extract_resource_device(port_name, name, 28)) {
    return TRUE;
  }
  const WORD pool = net_pool(port_name, STATDEV_ID_NET_POOLS, "Too many RDUNET ports", c.index, !rule_a);
  if (pool == 0xFFFF) return result;
  if (rule_a) c.sd->flags |= SDFLAG_ID_4DIGIT;
  const DWORD id = digits(c.key, c.length, 4);
  // An unusable number leaves the ID as it was and is not counted as a failure here. Zero is
  // unusable only for the rule_a types and SD_RDU_ULM4HD.
  if (id >= STATDEV_ID_SLOTS || ((rule_a || type == SD_RDU_ULM4HD) && id == 0)) return result;
  const SDVIDX holder = rdunet_id_ctrl[pool].used[id];
  const bool shares = type == SD_RDU_TSLC || type == SD_RDU_TSLS || type == SD_RDU_TSLU || type == SD_RDU_PRD2;
  // statdev_dup_id_allowed turns the whole duplicate test off; otherwise the four sharing types
  // pass it, but only outside rule_a.
  if (!statdev_dup_id_allowed && holder != SDVIDX_NULL && holder != c.index && (rule_a || !shares)) {
    const Holder h = examine(holder);
    if (rule_a) {
      if (h.type == SD_RDU_2110FRM || h.type == SD_RDU_VIPNET || h.type == SD_RDU_HVFRM)
        dbg_printf("\nRDU2110E duplicate serial# sdv1=%d sdv2=%d id=%d ", c.index, holder, static_cast<int>(id));
      else if (h.type != SD_RDU_2110NET && h.type != SD_RDU_HVNET)
        warn(RPT_WARNING, "rdu2110e port has other rdu type");
    }
    c.sd->id = kDuplicateMarker;
    return FALSE;
  }
  c.sd->id = static_cast<WORD>(id);
  // Among devices sharing an ID the slot goes to the first one, until one with section 1 arrives
  // and takes it over. A device that is not recorded here gets no net_pool_of entry from this
  // call.
  if (rule_a || holder == SDVIDX_NULL || c.section == 1) record_net(pool, static_cast<WORD>(id), c.index);
  return result;
}

BOOL rule_alto(Ctx& c) {
  char name[32];
  if (!device_name(c.index, name, "ALTO name not found")) return TRUE;
  const WORD max_frame = statdev_driver_max_frame(SD_RDU_KLDALTOFRM);
  if (!statdev_driver_alto_mode2(SD_RDU_KLDALTOFRM)) {
    char address[32];
    statdev_driver_address_from_name(SD_RDU_KLDALTOFRM, name, address, sizeof address);
    if (address[0] != '\0') {
      const DWORD id = n_atol(address, static_cast<int>(std::strlen(address)));
      // An ID above max_frame is ignored without a report, and the device keeps the ID it had.
      if (id <= max_frame) c.sd->id = static_cast<WORD>(id);  // no pool: nothing recorded
    }
    return TRUE;
  }
  char port_name[32];
  if (!extract_resource_device(port_name, name, 28)) {
    REPORT_ERROR(RPT_SOFTWARE, "Alto UMD - no port name prefix");
    return TRUE;
  }
  // The service-node limit bounds how many existing pools are searched for the name.
  const WORD pool = net_pool(port_name, statdev_driver_max_servicenode(SD_RDU_KLDALTOFRM), "Too many ALTO ports", c.index, false);
  if (pool == 0xFFFF) return TRUE;
  if (c.length < 4) {
    warn(RPT_WARNING, "Serial number too short");
    return TRUE;
  }
  // Uses what follows the first three characters, at most four of them: length 5 gives k = 2,
  // length 9 gives 4. The length test above keeps the subtraction from wrapping.
  const size_t k = c.length - 3 > 4 ? 4 : c.length - 3;
  // digits leaves out the last character of the length it is given, so passing one more makes it
  // include the real last one. For "ABC12" with k = 2 it reads indexes 3 and 4 and returns 12.
  const DWORD id = digits(c.key, c.length + 1, k);  // the last k characters
  if (id > max_frame) return TRUE;
  c.sd->id = static_cast<WORD>(id);
  // max_frame comes from the driver and is not tied to the pool size, so the slot is read only
  // when the ID lies inside the array.
  const SDVIDX holder = id < STATDEV_ID_SLOTS ? rdunet_id_ctrl[pool].used[id] : SDVIDX_NULL;
  if (!statdev_dup_id_allowed && holder != SDVIDX_NULL && holder != c.index) {
    if (examine(holder).type != SD_RDU_KLDALTOFRM) warn(RPT_WARNING, "ALTO port has other rdu type");
    c.sd->id = kDuplicateMarker;
    return FALSE;
  }
  if (c.sd->id < STATDEV_ID_SLOTS)
    record_net(pool, c.sd->id, c.index);
  else
    REPORT_ERROR(RPT_SOFTWARE, "Array overrun");
  return TRUE;
}

// Front-panel types: no ID; the device is announced under its driver port name.
BOOL rule_front_panel(Ctx& c) {
  const SDTYPE type = c.sd->type;
  const SDLOOKUP& row = statdev_lookup[type];
  char port_name[32] = "";
  if (type == SD_RDU_KLDK2NET || type == SD_RDU_KLDALTONET) {
    comm_device_portname(row.model, c.index, port_name, 28, row.default_port_name);
    const WORD ipport = comm_get_device_ipport(row.model, c.index);
    statdev_zez_new_ipport(port_name, row.model, c.index, c.sd->ipaddress, ipport, ipport);
    return TRUE;
  }
  char name[32];
  if (!device_name(c.index, name, "RDUNET name not found")) return TRUE;
  // The extractor of SD_RDU_2110NET is used for SD_RDU_HVNET as well; a length of 0 means the name
  // holds no port name.
  if (statdev_driver_port_name_extract(SD_RDU_2110NET, port_name, 28, name, static_cast<WORD>(std::strlen(name))) == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "RDU2110E device missing port name");
    return TRUE;
  }
  // An address of all zeros or all ones, or a port of 0, counts as not set: nothing is announced,
  // and that is no failure.
  if (c.sd->ipaddress != 0 && c.sd->ipaddress != 0xFFFFFFFF && c.sd->ipport != 0)
    statdev_zez_new_ipport(port_name, row.model, c.index, c.sd->ipaddress, c.sd->ipport, c.sd->ipport);
  return TRUE;
}

// Has to agree with apply_rule and statdev_id_delete: TRUE means that the type's rule indexes
// statdev_id_ctrl by physical port. A type missing from this list is taken as a port type and,
// unless apply_rule names it, draws its number from the free list.
bool port_rule(SDTYPE type) {
  switch (type) {
    case SD_RDU_2110FRM: case SD_RDU_VIPNET: case SD_RDU_HVFRM: case SD_RDU_ULM4HD: case SD_RDU_TSLC:
    case SD_RDU_TSLS: case SD_RDU_TSLU: case SD_RDU_FOURAE: case SD_RDU_GSWR: case SD_RDU_PRD2: case SD_RDU_LOGGER:
    case SD_TMVCTRL: case SD_RDU_LOGSRV: case SD_RDU_TSL5U: case SD_RDU_KLDALTOFRM: case SD_5311: case SD_5312GPO:
    case SD_VGPIOUT: case SD_5311V: case SD_TCP5312GPO: case SD_RDU_KLDK2NET: case SD_RDU_KLDALTONET:
    case SD_RDU_2110NET: case SD_RDU_HVNET: case SD_5312DEV: case SD_VGPIDEV: case SD_TCP5312DEV:
      return false;
    default:
      return true;
  }
}

BOOL apply_rule(Ctx& c) {
  const SDTYPE type = c.sd->type;
  // Guards the array index for the port rules, which use physical_port without testing it again.
  if (port_rule(type) && c.sd->physical_port >= STATDEV_ID_PORT_POOLS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  switch (type) {
    case SD_RDU_2110: case SD_RDU_VEZIZOD: return rule_rdu2110(c);
    case SD_RDU_TSL: case SD_RDU_TSLA: case SD_RDU_TDCA: return rule_tsl(c);
    case SD_RDU_THMA: return rule_thomson(c);
    case SD_RDU_ZIZU: return rule_zizu(c);
    case SD_RDU_2110FRM: case SD_RDU_VIPNET: case SD_RDU_HVFRM: return rule_network(c, true);
    case SD_RDU_ULM4HD: case SD_RDU_TSLC: case SD_RDU_TSLS: case SD_RDU_TSLU: case SD_RDU_FOURAE: case SD_RDU_GSWR:
    case SD_RDU_PRD2: case SD_RDU_LOGGER: case SD_TMVCTRL: case SD_RDU_LOGSRV: case SD_RDU_TSL5U:
      return rule_network(c, false);
    case SD_RDU_KLDALTOFRM: return rule_alto(c);
    case SD_5311: case SD_5312GPO: case SD_VGPIOUT: case SD_5311V: case SD_TCP5312GPO:
      // The last four characters are read as hexadecimal: a key ending in "001F" gives 31. A key
      // of four characters or fewer leaves the ID unchanged and still succeeds.
      if (c.length > 4) c.sd->id = static_cast<WORD>(ascii_hex_to_long(c.key + c.length - 4, 4));
      return TRUE;
    case SD_RDU_KLDK2NET: case SD_RDU_KLDALTONET: case SD_RDU_2110NET: case SD_RDU_HVNET:
      return rule_front_panel(c);
    case SD_5312DEV: case SD_VGPIDEV: case SD_TCP5312DEV: return TRUE;
    default: return rule_free_list(c);
  }
}

}  // namespace

// Resets only the pools and their records; the id fields of existing devices are not touched.
void statdev_id_init() {
  std::lock_guard<std::recursive_mutex> cs(cs_statdev_id);
  for (STATDEV_ID_CTRL& p : statdev_id_ctrl) {
    pool_init(p);
    // Filling the bytes with 0xFF makes each entry read as SDVIDX_NULL, the mark of a free slot.
    std::memset(p.used, 0xFF, sizeof p.used);
  }
  for (RDUNET_ID_CTRL& p : rdunet_id_ctrl) {
    pool_init(p);
    std::memset(p.used, 0xFF, sizeof p.used);
    p.name[0] = '\0';
  }
  rdunet_id_put = 0;
  net_pool_of.clear();
}

// Reads key, type and section before taking the device's write lock, then locks the device first
// and the pools second, the order statdev_id_delete uses too. The device may vanish in between,
// hence the null test after locking.
BOOL statdev_id_assign(SDVIDX statdev_index) {
  char key[STATDEV_KEY_BUFFER];
  const WORD length = statdev_get_address(key, sizeof key, statdev_index);
  const SDTYPE type = statdev_get_type(statdev_index);
  // The type is tested before it indexes statdev_lookup.
  if (static_cast<DWORD>(type) >= _SD_RDU_MAXTYPE || length < 2) return FALSE;
  // A min_serialno of 0 means that the type sets no minimum length.
  if (statdev_lookup[type].min_serialno != 0 && length < statdev_lookup[type].min_serialno) {
    dbg_printf("\nsdvidx=0x%x addr=%s len=%d ", statdev_index, key, length);
    REPORT_ERROR(RPT_SOFTWARE, "UMD serial# too short");
    return FALSE;
  }
  WORD section = 0;
  if (!statdev_get_section(statdev_index, &section)) return FALSE;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  std::lock_guard<std::recursive_mutex> cs(cs_statdev_id);
  Ctx c{statdev_index, w.sd, key, length, section};
  return apply_rule(c);
}

void statdev_id_delete(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr || statdev_gpi_group(w.sd->type)) return;
  STATUS_DEVICE& sd = *w.sd;
  std::lock_guard<std::recursive_mutex> cs(cs_statdev_id);
  // Network slots: only in the pool that recorded this device.
  if (auto it = net_pool_of.find(statdev_index); it != net_pool_of.end()) {
    RDUNET_ID_CTRL& pool = rdunet_id_ctrl[it->second];
    // The slot may have passed to another device with the same ID, so it is cleared only if it
    // still names this one; the net_pool_of entry goes in either case.
    if (sd.id < STATDEV_ID_SLOTS && pool.used[sd.id] == statdev_index) pool.used[sd.id] = SDVIDX_NULL;
    net_pool_of.erase(it);
    return;
  }
  // A device without an ID is no fault: the front-panel types never get one, and a
  // network type whose address gives no usable number, a device refused a pool or a
  // free-list device whose list ran out are left without one. It goes on below only to
  // free a port-pool slot that should still record it.
  if (sd.physical_port >= STATDEV_ID_PORT_POOLS) {
    if (!port_rule(sd.type) || sd.id == kNoId) return;  // network and Alto types keep no port slot
    dbfile_printf("\nstatdev_id_delete fatal: sdv=%x pport=%d", statdev_index, sd.physical_port);
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (!port_rule(sd.type)) return;  // nothing recorded in a port pool
  STATDEV_ID_CTRL& pool = statdev_id_ctrl[sd.physical_port];
  // Only what this device holds is released: a slot that records another device (a
  // number a free-list device kept from an exhausted list, a refused duplicate) stays.
  if (sd.type == SD_RDU_THMA) {
    // Sections count from 1 and columns from 0, so the section has to be within 1 to 3 before it
    // is used as an index.
    if (sd.id < STATDEV_ID_SLOTS && sd.section >= 1 && sd.section <= 3 &&
        pool.used[sd.id][sd.section - 1] == statdev_index)
      pool.used[sd.id][sd.section - 1] = SDVIDX_NULL;
    return;
  }
  // The slot this device holds: that of its `id`, or, when `id` was changed after the
  // assignment (a multiviewer window's number replaces it), the one recording it.
  WORD held = sd.id;
  if (held >= STATDEV_ID_SLOTS || pool.used[held][0] != statdev_index) {
    held = 0xFFFF;
    for (WORD id = 0; id < STATDEV_ID_SLOTS && held == 0xFFFF; ++id)
      if (pool.used[id][0] == statdev_index) held = id;
    if (held == 0xFFFF) return;
  }
  pool.used[held][0] = SDVIDX_NULL;
  const bool read_from_address = sd.type == SD_RDU_2110 || sd.type == SD_RDU_TSL || sd.type == SD_RDU_TSLA ||
                                 sd.type == SD_RDU_TDCA ||
                                 (sd.type == SD_RDU_VEZIZOD && !(sd.flags & SDFLAG_ID_4DIGIT));
  // These devices took their number from the key, not from the list, so only the slot is freed;
  // pushing the number would add an entry that was never popped for them.
  if (read_from_address) return;
  // Keeps the push below from writing past the end of the list.
  if (pool.top >= STATDEV_ID_FREELIST) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // The number returned goes on top, so it is the first one pop_free looks at next.
  pool.freelist[pool.top++] = held;
}

// Runs body with the pool mutex held, so other threads cannot assign or release IDs while it
// looks. The mutex is recursive, so body may call functions here that lock it again.
void statdev_id_inspect(void (*body)(void* context), void* context) {
  std::lock_guard<std::recursive_mutex> cs(cs_statdev_id);
  body(context);
}
