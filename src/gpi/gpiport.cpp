// The GPI port table, the configuration events and the DG, DT and GN records (see
// gpiport.h).
#include "gpi/gpiport.h"

#include <cstring>
#include <map>
#include <string>

#include "comm/comm_addr.h"
#include "comm/comm_port.h"
#include "config/cfg_save.h"
#include "gpi/gpi_hooks.h"
#include "gpi/gpiport_internal.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

GPIPORT gpiport_ctrl[GPIPORT_COUNT];
MSGEVT gpiport_dg_rxd = ME_IDLE, gpiport_dt_rxd = ME_IDLE, gpiport_iv_rxd = ME_IDLE;
MSGSTS gpiport_dg_sts = MS_IDLE, gpiport_dt_sts = MS_IDLE, gpiport_iv_sts = MS_IDLE;
IVREQUEST gpiport_iv_request = IVR_IDLE;
BOOL gpiport_events_finished = FALSE;
GPIPORT_LIST port_list_5311, port_list_5312, port_list_zovir;
BOOL ignore_console_dt = FALSE;
BYTE gpiport_debug_event[128];

const GPIPORT_CFG_CALLS gpiport_cfg_calls_default = {.store = _cfg_store, .remove = cfg_delete};
GPIPORT_CFG_CALLS gpiport_cfg_calls = gpiport_cfg_calls_default;

// Set-up decision's own start (gpiport_setup.cpp).
void gpiport_setup_state_init();
// Channel map and input queues to their start state (gpiport_input.cpp).
void gpiport_input_init();

namespace gpiport_detail {

std::mutex cs_event_found;
EventKind gpiport_event_ctrl[GPIPEVT_KINDS];

bool debug_on() { return debug_flag[kDebugFlag] != FALSE; }

void count(BYTE slot) {
  if (slot < sizeof gpiport_debug_event) ++gpiport_debug_event[slot];
}

}  // namespace gpiport_detail

using namespace gpiport_detail;

namespace {

const char* const kTypeNames[11] = {"UNKN", "GPI ", "5311", "531V", "5312", "RPP ", "OTHR", "", "", "", ""};
const char* const kEventNames[GPIPEVT_KINDS] = {"DR", "DG", "DT", "OC", "SD", "IV", "EVL", "CFG"};

// The DT codes that this layer knows (device codes 0-5).
constexpr WORD kDeviceCodes = 6;
// Diagnostic counter slots.
enum : BYTE {
  kCntEvent = 0,        // + event kind (0-7)
  kCntDgRecord = 10,
  kCntDtRecord = 11,
  kCntGnRecord = 12,
  kCntBadList = 13,
  kCntBadPort = 14,
  kCntForeign = 15,
  kCntDroppedEntry = 16,
  kCntDisabled = 17,
  kCntGnStored = 18,
  kCntGnDeleted = 19,
};

// ---- Input names ----
// Keys (interface, port and address text) of at most 31 characters; names of at most
// 27 characters. Guarded by names_lock.
constexpr size_t kNameKeyMax = 31;
constexpr size_t kNameMax = 27;
std::mutex names_lock;
std::map<std::string, std::string> input_names;

void port_init(GPIPORT& p) {
  p.type = GPIPORTTYPE_UNKNOWN;
  p.event = 0;
  p.logical_port = GPIPORT_NONE;
  p.base_address = static_cast<SHORT>(GPI_BASE_NONE);
  for (WORD i = 0; i < 256; ++i) {
    p.device_list[i] = {0xFFFFFFFF, 0};
    p.gpiportdevfreelist[i] = static_cast<WORD>(255 - i);
  }
  p.gpiportdevtop = 256;
}

void list_init(GPIPORT_LIST& list) {
  for (DWORD& e : list.entry) e = 0xFFFFFFFF;
  list.put = 0;
  list.bitmap = 0;
}

void tables_init() {
  gpiport_dg_rxd = gpiport_dt_rxd = gpiport_iv_rxd = ME_IDLE;
  gpiport_dg_sts = gpiport_dt_sts = gpiport_iv_sts = MS_IDLE;
  gpiport_iv_request = IVR_IDLE;
  gpiport_events_finished = FALSE;
  list_init(port_list_5311);
  list_init(port_list_5312);
  list_init(port_list_zovir);
  for (GPIPORT& p : gpiport_ctrl) port_init(p);
  {
    std::lock_guard<std::mutex> hold(cs_event_found);
    for (EventKind& k : gpiport_event_ctrl) {
      k.queue.clear();
      k.change_gtick = 0;
      k.change_timer = 0;
    }
  }
  memset(gpiport_debug_event, 0, sizeof gpiport_debug_event);
  gpiport_setup_state_init();
  gpiport_input_init();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Four hexadecimal digits; -1 when any is not one.
long hex4(const char* p) {
  long v = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = hex_digit(p[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The GPI port of a list entry's port digit: 0-11 with a 5311 logical port, C and D
// as 13; GPIPORT_NONE for anything else.
WORD entry_port(char digit) {
  const int d = hex_digit(digit);
  if (d < 0 || d > 13) return GPIPORT_NONE;
  if (d >= 12) return GPIPORT_NETWORK;
  const WORD lport = _get_logical_port(94, static_cast<WORD>(d), TRUE);
  return lport <= 13 ? static_cast<WORD>(d) : GPIPORT_NONE;
}

// A DG or DT list: the text after the interface character up to its NUL within the
// content. FALSE when the content holds no NUL after the interface character.
struct PortList {
  const char* text;
  WORD length;       // characters before the NUL
  WORD record_length;  // interface character, list and NUL
};

bool port_list(const char* body, WORD content_length, PortList* list) {
  if (content_length < 2) return false;
  const void* nul = memchr(body + 1, '\0', content_length - 1u);
  if (nul == nullptr) return false;
  list->text = body + 1;
  list->length = static_cast<WORD>(static_cast<const char*>(nul) - (body + 1));
  list->record_length = static_cast<WORD>(list->length + 2);
  return true;
}

bool foreign_interface(char interface_char) {
  return ascii_faux_hex_to_int(&interface_char, 1) != my_interface_no;
}

// The checks DG and DT share after the length report: message process, interface,
// list shape. Returns 0 to go on, else the handler's result + 1.
int list_checks(const char* body, bool terminated, const PortList& list) {
  if (!debug_flag[kMessageProcessFlag]) return TRUE + 1;
  if (foreign_interface(body[0])) {
    count(kCntForeign);
    REPORT_ERROR(RPT_INFO, "");
    return TRUE + 1;
  }
  // A list that is not NUL-terminated inside the message, is not whole entries, or
  // holds more entries than the lists can take is refused whole and not stored.
  if (!terminated || list.length % 5 != 0 || list.length / 5 > GPI_LIST_ENTRIES) {
    count(kCntBadList);
    REPORT_ERROR(RPT_WARNING, "Bad port list");
    return TRUE + 1;
  }
  return 0;
}

}  // namespace

const char* gpiport_type_name(WORD type) { return type < 11 ? kTypeNames[type] : ""; }
const char* gpiport_event_name(WORD event) { return event < GPIPEVT_KINDS ? kEventNames[event] : ""; }

BOOL gpiport_init() {
  tables_init();
  gpiport_wait_init();
  gpiport_input_name_init();
  return TRUE;
}

void gpiport_reset_for_test() { tables_init(); }

namespace {

// Numbers the queued events (under cs_event_found).
uint64_t event_seq = 0;

// A status device removed or defined anew: the definitions of it still waiting for the
// set-up go. The set-up runs seconds after a burst of changes, by when the index may
// name another device (another model at the same key, or a new device that took the
// freed index); the newest definition, queued after this, is the one that counts.
void forget_device(EventKind& kind, SDVIDX statdev_index) {
  const size_t before = kind.queue.size();
  std::erase_if(kind.queue, [&](const EventMessage& m) { return static_cast<SDVIDX>(m.info[2]) == statdev_index; });
  if (kind.queue.size() != before && debug_on())
    dbg_printf("\ngpiport_event SD: %u waiting definition(s) of sdv=%x forgotten ",
               static_cast<unsigned>(before - kind.queue.size()), static_cast<unsigned>(statdev_index));
}

}  // namespace

void gpiport_setup() {}

void gpiport_event(GPIPORTEVENT event, BOOL create, DWORD info1, DWORD info2, DWORD info3, DWORD info4) {
  if (event >= GPIPEVT_KINDS) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (event == GPIPEVT_IV) {
    // Only the first input read of the unit's life is an event; the test and the set
    // are outside the lock (a second one slipping through is handled alike).
    if (gpiport_iv_request != IVR_IDLE) return;
    gpiport_iv_request = IVR_QUEUED;
  }
  if (debug_on())
    dbg_printf("\ngpiport_event %s: create=%d info(hex)=%x,%x,%x,%x ", kEventNames[event], create,
               static_cast<unsigned>(info1), static_cast<unsigned>(info2), static_cast<unsigned>(info3),
               static_cast<unsigned>(info4));
  count(static_cast<BYTE>(kCntEvent + static_cast<int>(event)));
  std::lock_guard<std::mutex> hold(cs_event_found);
  EventKind& kind = gpiport_event_ctrl[event];
  if (event == GPIPEVT_SD_) forget_device(kind, static_cast<SDVIDX>(info3));
  kind.queue.push_back({create, {info1, info2, info3, info4}, ++event_seq});
  kind.change_timer = kChangeTimerMs;
  gpiport_events_finished = FALSE;
}

GPIPORTTYPE gpiport_type_update(WORD physical_port, GPIPORTEVENT event, GPIPORTTYPE current_type,
                                GPIPORTTYPE new_type) {
  GPIPORTTYPE result = current_type;
  if (current_type > GPIPORTTYPE_OTHER) {
    REPORT_ERROR(RPT_FATAL, "");
  } else if (current_type == GPIPORTTYPE_OTHER) {
    result = GPIPORTTYPE_OTHER;
  } else {
    const bool open = current_type == GPIPORTTYPE_UNKNOWN || current_type == GPIPORTTYPE_GPI;
    const bool serial = current_type == GPIPORTTYPE_5311 || current_type == GPIPORTTYPE_5311V;
    switch (event) {
      case GPIPEVT_DR_:
        if (open) result = new_type;
        else if (serial && new_type == GPIPORTTYPE_ZOVIR) result = new_type;
        break;
      case GPIPEVT_DG:
      case GPIPEVT_DT:
      case GPIPEVT_SD_:
      case GPIPEVT_IV:
        if (open) result = new_type;
        break;
      case GPIPEVT_OC_:
        if (open) result = new_type;
        else if (current_type != GPIPORTTYPE_ZOVIR) result = GPIPORTTYPE_OTHER;
        break;
      default:
        REPORT_ERROR(RPT_FATAL, "");
        break;
    }
  }
  if (debug_on())
    dbg_printf("\ngpi_port_type port=%02d event=%s cur=%s new=%s ret=%s ", physical_port, gpiport_event_name(event),
               gpiport_type_name(current_type), gpiport_type_name(new_type), gpiport_type_name(result));
  return result;
}

WORD get_5311gpio_model(WORD port) {
  return port < GPIPORT_COUNT && gpiport_ctrl[port].type == GPIPORTTYPE_5311V ? 95 : 94;
}

// ---- DG and DT ----

namespace {

// What tells the DG and DT records apart in the steps they share.
struct ListRecord {
  WORD mtype;
  GPIPORTEVENT event;
  BOOL istype;           // the web console's flag: a DT list
  const char* bad_port;  // the warning of a bad port digit
};
constexpr ListRecord kDgRecord = {GPIPORT_MTYPE_DG, GPIPEVT_DG, FALSE, "GPIPORT DG: bad port"};
constexpr ListRecord kDtRecord = {GPIPORT_MTYPE_DT, GPIPEVT_DT, TRUE, "GPIPORT DT: bad port"};

// The steps before the entries: the list, the web console's copy, the length, the
// option of DT, the checks and the empty list. 0 when the entries are to be applied,
// else the handler's result + 1.
int list_record_begin(const ListRecord& kind, char* body, WORD* message_length, WORD content_length,
                      WORD source, PortList* list) {
  const bool terminated = port_list(body, content_length, list);
  if (terminated) {
    if (kind.event == GPIPEVT_DG) dbg_printf("\nDG:PL=%s ", list->text);
    if (gpi_hooks.webserver_enable()) gpi_hooks.wapi_gpiport_retrieve(static_cast<BYTE>(body[0]), list->text, kind.istype);
  }
  if (message_length) *message_length = terminated ? list->record_length : content_length;
  if (kind.event == GPIPEVT_DT && terminated && ignore_console_dt && source == 2) {
    gpiport_cfg_calls.store(kind.mtype, body, list->record_length, source, __FILE__, __LINE__);
    return TRUE + 1;
  }
  if (const int r = list_checks(body, terminated, *list)) return r;
  if (list->length == 0) {
    gpiport_event(kind.event, TRUE, GPIPORT_NONE, GPI_BASE_NONE, 1, 0);
    gpiport_cfg_calls.store(kind.mtype, body, list->record_length, source, __FILE__, __LINE__);
    return TRUE + 1;
  }
  return 0;
}

// The port of the entry at `at`; GPIPORT_NONE after the warning for a bad digit.
WORD list_entry_port(const ListRecord& kind, const char* entry) {
  const WORD port = entry_port(entry[0]);
  if (port == GPIPORT_NONE) {
    count(kCntBadPort);
    REPORT_ERROR(RPT_WARNING, kind.bad_port);
  }
  return port;
}

}  // namespace

BOOL gpiport_port_create(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                         WORD message_source, WORD) {
  if (message_buffer == nullptr) return FALSE;
  count(kCntDgRecord);
  PortList list{};
  if (const int r = list_record_begin(kDgRecord, message_buffer, message_length, messsage_content_length,
                                      message_source, &list))
    return static_cast<BOOL>(r - 1);
  for (WORD at = 0; at < list.length; at = static_cast<WORD>(at + 5)) {
    const char* entry = list.text + at;
    const WORD port = list_entry_port(kDgRecord, entry);
    if (port == GPIPORT_NONE) return FALSE;
    const long value = hex4(entry + 1);
    if (value < 0 || value >= GPI_CHANNELS) {
      count(kCntDroppedEntry);
      if (debug_on()) dbg_printf("\nGPIRT PORT DG: lport %02d bad base address %ld - PORT EXCLUDED !", port, value);
      continue;
    }
    WORD base = static_cast<WORD>(value);
    if (base % 8 != 0) {
      if (debug_on()) dbg_printf("\nGPIPORT DG: lport %02d base_address %d rounded down to multiple of 8 ", port, base);
      base = static_cast<WORD>(base & ~7u);
      if (debug_on()) dbg_printf("(%d) ", base);
    }
    dbg_printf("\nGPI port %02d base %d ", port, base);
    const DWORD last = at + 5 >= list.length ? 1 : 0;
    gpiport_event(GPIPEVT_DG, TRUE, port, base, last, 0);
  }
  gpiport_cfg_calls.store(GPIPORT_MTYPE_DG, message_buffer, list.record_length, message_source, __FILE__, __LINE__);
  return TRUE;
}

BOOL gpiport_device_type(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                         WORD message_source, WORD) {
  if (message_buffer == nullptr) return FALSE;
  count(kCntDtRecord);
  PortList list{};
  if (const int r = list_record_begin(kDtRecord, message_buffer, message_length, messsage_content_length,
                                      message_source, &list))
    return static_cast<BOOL>(r - 1);
  // A record naming a disabled device type is ignored whole.
  for (WORD at = 0; at < list.length; at = static_cast<WORD>(at + 5)) {
    const long code = hex4(list.text + at + 1);
    if (code >= 0 && code < kDeviceCodes && gpi_hooks.gpiport_type_disabled(static_cast<WORD>(code))) {
      count(kCntDisabled);
      return TRUE;
    }
  }
  for (WORD at = 0; at < list.length; at = static_cast<WORD>(at + 5)) {
    const char* entry = list.text + at;
    const WORD port = list_entry_port(kDtRecord, entry);
    if (port == GPIPORT_NONE) return FALSE;
    const long code = hex4(entry + 1);
    if (code < 0 || code >= kDeviceCodes) {
      count(kCntDroppedEntry);
      if (debug_on()) dbg_printf("\nGPIRT PORT DT: lport %02d bad type %ld - PORT EXCLUDED !", port, code);
      continue;
    }
    const DWORD type = gpi_hooks.get_statdev_type(static_cast<WORD>(code));
    dbg_printf("\nGPI port %02d type %u ", port, static_cast<unsigned>(type));
    const DWORD last = at + 5 >= list.length ? 1 : 0;
    gpiport_event(GPIPEVT_DT, TRUE, port, type, last, 0);
  }
  gpiport_cfg_calls.store(GPIPORT_MTYPE_DT, message_buffer, list.record_length, message_source, __FILE__, __LINE__);
  return TRUE;
}

// ---- GN ----

void gpiport_input_name_init() {
  std::lock_guard<std::mutex> hold(names_lock);
  input_names.clear();
}

BOOL gpiport_input_name_define(char* message_buffer, WORD* message_length, WORD messsage_content_length,
                               WORD message_source, WORD) {
  if (message_buffer == nullptr) return FALSE;
  count(kCntGnRecord);
  // Key (interface, port, address) NUL, name NUL: both strings inside the content.
  const void* key_end = memchr(message_buffer, '\0', messsage_content_length);
  if (key_end == nullptr) {
    if (message_length) *message_length = messsage_content_length;
    return FALSE;
  }
  const size_t key_length = static_cast<size_t>(static_cast<const char*>(key_end) - message_buffer);
  const char* name = message_buffer + key_length + 1;
  const size_t rest = messsage_content_length - key_length - 1;
  const void* name_end = rest ? memchr(name, '\0', rest) : nullptr;
  if (name_end == nullptr) {
    if (message_length) *message_length = messsage_content_length;
    return FALSE;
  }
  const size_t name_length = static_cast<size_t>(static_cast<const char*>(name_end) - name);
  const WORD length = static_cast<WORD>(key_length + 1 + name_length + 1);
  if (message_length) *message_length = length;
  if (!debug_flag[kMessageProcessFlag]) return TRUE;
  if (name_length > kNameMax) {
    REPORT_ERROR(RPT_WARNING, name);
    return FALSE;
  }
  // The key must fit the name store's keys and carry the interface and port characters.
  if (key_length < 2 || key_length > kNameKeyMax) return FALSE;
  if (foreign_interface(message_buffer[0])) return FALSE;
  const std::string key(message_buffer, key_length);
  const std::string text(name, name_length);
  bool store = false;
  bool remove = false;
  {
    std::lock_guard<std::mutex> hold(names_lock);
    auto it = input_names.find(key);
    if (it == input_names.end()) {
      store = !text.empty();
    } else if (it->second != text) {
      remove = true;
      input_names.erase(it);
      store = !text.empty();
    }
    if (store) input_names.emplace(key, text);
  }
  if (remove) {
    count(kCntGnDeleted);
    gpiport_cfg_calls.remove(GPIPORT_MTYPE_GN, message_buffer, length);
  }
  if (store) {
    count(kCntGnStored);
    gpiport_cfg_calls.store(GPIPORT_MTYPE_GN, message_buffer, length, message_source, __FILE__, __LINE__);
  }
  return TRUE;
}

BOOL gpiport_input_name_next(char* address, WORD address_buffer_length, char* name, WORD name_buffer_length,
                             OBJIDX* objidx_ptr) {
  if (objidx_ptr == nullptr) return TRUE;
  const WORD at = *objidx_ptr == 0xFFFF ? 0 : static_cast<WORD>(*objidx_ptr + 1);
  std::lock_guard<std::mutex> hold(names_lock);
  if (at >= input_names.size()) return TRUE;
  auto it = input_names.begin();
  std::advance(it, at);
  if (address && address_buffer_length) MySnprintf(address, address_buffer_length, "%s", it->first.c_str());
  if (name && name_buffer_length) MySnprintf(name, name_buffer_length, "%s", it->second.c_str());
  *objidx_ptr = at;
  return FALSE;
}
