// Router definitions: DR, PRR and the default router.
//
// DR record: interface digit (base 56), port digit (hex), address 1 and 2 (8 hex
// digits each), model (2 hex), input and output counts (3 hex each), the name and its
// NUL at 26, then the format and its NUL; length 28 + n + m. A count of 0 deletes.
#include "router/rdefine.h"

#include <cstring>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "config/cfg_load.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_save.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"

using router_detail::NONE;

// Stays NONE until router_default_setup has created the default router and found it by name.
MEMIDX default_router_index = NONE;
const char default_router_name[] = "_PREDEF";

namespace {

// Reads the flag at the moment of the call, so the function table follows the change when loading
// ends.
BOOL loading() { return cfg_file_startup; }

// One interface digit, one port digit, 16 address digits, 2 for the model and 3 for each count: 1
// + 1 + 16 + 2 + 3 + 3 = 26.
constexpr WORD kDrFixed = 26;         // bytes before the name
constexpr WORD kDrMinimum = 28;       // a one-character name with both NULs
constexpr WORD kDrNameMax = 21;
constexpr WORD kModelMax = 90;
// A key built from addresses takes 2 + 16 = 18 characters and a NUL, which fits.
constexpr WORD kKeySize = 24;
constexpr WORD kMessageProcessFlag = 1;

// Works on a fixed field that has no terminator. A NUL inside the field counts as a bad digit, so
// the scan stops there.
bool all_hex(const char* p, int n) {
  for (int i = 0; i < n; ++i) {
    const char c = p[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

DWORD hex32(const char* p) {
  DWORD value = 0;
  ascii_hex_to_long2(p, 8, &value);
  return value;
}

// The front panel's port event of a router: model, index, both addresses, both ports.
void port_event(WORD event, const char* name, WORD model, MEMIDX router_index, DWORD address1, DWORD address2,
                const char* format) {
  // Both ports start at 0, so the event carries 0 for one the lookup does not set. The order of
  // the six values matches the delete event in router_create, and the two have to stay alike.
  WORD p1 = 0, p2 = 0;
  router_get_ipport(model, router_index, format, &p1, &p2);
  const DWORD values[6] = {model, router_index, address1, address2, p1, p2};
  router_hooks.zez_data_event(0, event, __LINE__, name, nullptr, 6, values);
}

void set_addresses(MEMIDX router_index, DWORD address1, DWORD address2) {
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router_index);
  if (!r) return;
  r->address1 = address1;
  r->address2 = address2;
}

// A definition that could not be completed: the record goes (except a binding that
// failed while the configuration loads: the device may be there at the next start),
// then the router.
void undo_definition(const char* name, MEMIDX router_index, bool from_store, bool binding) {
  // A router whose keys cannot be entered loses its record even during loading; one whose device
  // cannot be bound loses it only after loading. With from_store false no record is touched. The
  // router itself is destroyed in each case.
  if (from_store && !(binding && router_define_calls.loading()))
    router_define_calls.delete_by_index(CFG_MTYPE_DR, name, static_cast<WORD>(strlen(name)));
  dbg_printf("\nrd: %s-%d", name, router_index);
  router_destroy(router_index);
}

}  // namespace

const ROUTER_DEFINE_CALLS router_define_calls_default = {
    .store = _cfg_store,
    .delete_by_index = cfg_delete_by_index,
    .device_setup = comm_device_setup,
    .device_remove = __comm_device_remove,
    .loading = loading,
};
// The code below calls through this writable copy, so replacing an entry changes every path that
// uses it, while the const table keeps the defaults for putting them back.
ROUTER_DEFINE_CALLS router_define_calls = router_define_calls_default;

// Checks the record's shape first, then takes one of three paths: delete, create or redefine.
// message_length has two roles: it returns how many bytes the record used, and a null pointer
// marks a record that is not to be stored, which also skips the stored-size check.
BOOL router_create(char* message, WORD* message_length, WORD content_length, WORD message_source, WORD) {
  if (!message) return FALSE;
  // Every field must end within the content: a record cut short is refused whole.
  const char* name = message + kDrFixed;
  // Content under 28 bytes cannot hold the fixed fields and two NULs. It gives a null name_end,
  // which carries through format to a null format_end, so a single test further down catches every
  // short record.
  const char* name_end = content_length >= kDrMinimum
                             ? static_cast<const char*>(memchr(name, '\0', content_length - kDrFixed))
                             : nullptr;
  const char* format = name_end ? name_end + 1 : nullptr;
  const char* format_end =
      format ? static_cast<const char*>(memchr(format, '\0', static_cast<size_t>(message + content_length - format)))
             : nullptr;
  // format_end has to be tested first: it proves that the content reaches past the count fields
  // that all_hex then reads.
  if (!format_end || !all_hex(message + 20, 3) || !all_hex(message + 23, 3)) {
    REPORT_ERROR(RPT_WARNING, "Bad router definition");
    // The end of a malformed record is unknown, so the whole content is reported as used.
    if (message_length) *message_length = content_length;
    return FALSE;
  }
  const size_t n = static_cast<size_t>(name_end - name);
  // Counts the format's NUL. Name RT1 with format AB puts the name's NUL at 29, the format at 30
  // and its NUL at 32, so length is 33 = 28 + 3 + 2.
  const WORD length = static_cast<WORD>(format_end - message + 1);
  dbg_printf("\nRouter create %.*s", static_cast<int>(kDrFixed + n), message);
  // Set before the remaining checks, so a caller can step over a record that is well formed but
  // then refused or skipped.
  if (message_length) *message_length = length;
  // With the flag clear, a well-formed record is acknowledged with TRUE and changes nothing.
  if (!debug_flag[kMessageProcessFlag]) return TRUE;

  if (n > kDrNameMax) {
    REPORT_ERROR(RPT_WARNING, name);
    return FALSE;
  }
  if (n == 0) {
    REPORT_ERROR(RPT_INFO, "");
    return FALSE;
  }
  const WORD num_input = ascii_hex_to_int(message + 20, 3);
  const WORD num_output = ascii_hex_to_int(message + 23, 3);
  const WORD model = ascii_hex_to_int(message + 18, 2);
  if (model > kModelMax) {
    REPORT_ERROR(RPT_INFO, name);
    return FALSE;
  }
  const WORD my = exec_hooks.my_interface_no();
  // The default router of a unit with no number carries no digit: it is this unit's.
  const WORD interface_no = message[0] ? ascii_faux_hex_to_int(message, 1) : my;
  WORD port = comm_device_port_translate(ascii_hex_to_int(message + 1, 1), model);
  // For these models the port digit of the record is dropped, and the later comparison and binding
  // work with port 0.
  if (comm_network_router2(model)) port = 0;
  const DWORD address1 = hex32(message + 2);
  const DWORD address2 = hex32(message + 10);
  const BOOL is_static = name[0] == '*' ? TRUE : FALSE;
  const BOOL remote = (interface_no != my && !comm_network_router(model, TRUE, FALSE)) ? TRUE : FALSE;
  const bool remove = num_input == 0 || num_output == 0;

  // A unit with no number writes no digit: its keys take the stand-in character.
  const char unit_char = message[0] ? message[0] : router_key_char(ROUTER_INTERFACE_NONE);
  const char port_char = message[1] ? message[1] : '0';
  char key[kKeySize] = {};
  // A router with model 0 or a remote one is keyed by its name; others are keyed by both address
  // fields as written, so digits 1 and 0 with addresses 0a000001 and 00000000 give
  // 100a00000100000000. Clearing format affects only the set-up and comparison below: message and
  // length still describe the full record for storing.
  if (model == 0 || remote) {
    MySnprintf(key, sizeof key, "%c%c%.*s", unit_char, port_char, ROUTER_ADDR_NAME_MAX, name);
    format = "";
  } else {
    MySnprintf(key, sizeof key, "%c%c%.16s", unit_char, port_char, message + 2);
  }

  MEMIDX index = NONE;
  const bool exists = find_router_index(name, &index) != FALSE;

  if (remove) {
    // These start from the record and are replaced by the router's own values when it exists, so
    // the event describes what was really removed.
    WORD event_model = model;
    MEMIDX event_index = NONE;
    char event_format[ROUTER_FORMAT_SIZE] = {};
    WORD p1 = 0, p2 = 0;
    if (exists) {
      dbg_printf("\nrouter remove3 %s,%s: ", name, key);
      WORD old_model = 0, old_port = 0;
      // Model, port, format and IP ports are all read before the device is removed and the router
      // destroyed, since index no longer leads to them afterwards.
      router_info(index, &old_model, &old_port);
      event_model = old_model;
      event_index = index;
      get_router_comm_format(index, event_format, sizeof event_format);
      router_get_ipport(event_model, index, event_format, &p1, &p2);
      router_hooks.gpiport_event(GPIPEVT_DR, FALSE, old_port, old_model, interface_no, 0);
      router_define_calls.delete_by_index(CFG_MTYPE_DR, name, static_cast<WORD>(n));
      router_define_calls.device_remove(DEVIDX_NONE, index, old_port, old_model, __FILE__, __LINE__);
      dbg_printf("\nrd: %s-%d", name, index);
      router_destroy(index);
    } else {
      // An unknown name still produces the delete event, with NONE as index, when the record is
      // for this unit and its model is not 0. The deletion then returns TRUE.
      router_get_ipport(event_model, NONE, format, &p1, &p2);
    }
    if (event_model != 0 && interface_no == my) {
      const DWORD values[6] = {event_model, event_index, address1, address2, p1, p2};
      router_hooks.zez_data_event(0, UIPDEVT_DEL_IPPORT, __LINE__, name, nullptr, 6, values);
    }
    return TRUE;
  }

  // A definition to be kept must fit a record of its file: one that does not would make
  // a router that the next start no longer knows.
  if (message_length && length > message_type[CFG_MTYPE_DR].message_length) {
    REPORT_ERROR(RPT_WARNING, "router record longer than a stored record (discarded)");
    return FALSE;
  }

  const bool networked = model != 0 && (interface_no == my || comm_network_router(model, TRUE, interface_no == my));

  if (!exists) {
    index = array_element_assign(atp_router);
    // Nothing has been stored or announced yet, so running out of elements needs no undoing.
    if (index == NONE) return FALSE;
    clear_router(index);
    router_setup(index, num_output, num_input, model, interface_no, port, address1, address2, remote, is_static, TRUE,
                 format);
    const bool stored = message_length != nullptr;
    // The record is stored before the keys and the device are known to work. Every failure below
    // must therefore go through undo_definition, which takes it out again where needed.
    if (stored) router_define_calls.store(CFG_MTYPE_DR, message, length, message_source, __FILE__, __LINE__);
    if (networked && !comm_device_router_server_model(model))
      port_event(UIPDEVT_NEW_IPPORT, name, model, index, address1, address2, format);
    if (!raddr_insert(ht_raddr, key, index) || !rname_insert(ht_router_names, name, index)) {
      undo_definition(name, index, stored, false);
      return FALSE;
    }
    router_prefs_store(name);
    // A new router has no earlier model, so NUM_DEVICE_MODEL stands where the redefinition passes
    // old_model.
    if (!router_define_calls.device_setup(interface_no, port, address1, address2, model, NUM_DEVICE_MODEL, format,
                                               index, FALSE)) {
      undo_definition(name, index, stored, true);
      return FALSE;
    }
    router_hooks.gpiport_event(GPIPEVT_DR, TRUE, port, model, interface_no, 0);
    return TRUE;
  }

  // Redefinition.
  char old_key[kKeySize] = {};
  get_router_address(old_key, sizeof old_key, index);
  // Comparing 19 characters covers the 18 of an address key and its NUL. An empty old key does not
  // count as a change.
  const bool address_change = old_key[0] && strncmp(old_key, key, 19) != 0;
  BOOL was_remote = FALSE;
  if (address_change) {
    dbg_printf("\naddress change %s->%s", old_key, key);
    // A key begins with its interface digit, so the old key still tells which unit the router
    // belonged to.
    was_remote = ascii_faux_hex_to_int(old_key, 1) != my ? TRUE : FALSE;
  }
  // The old entries must go before the new key is inserted, which is why a failed insert has to
  // put the old key back. At that point the router's fields have not been altered.
  raddr_delete_by_index(ht_raddr, index);
  raddr_delete(ht_raddr, name);
  if (!raddr_insert(ht_raddr, key, index)) {
    // Never leave the router without an address key.
    if (old_key[0]) raddr_insert(ht_raddr, old_key, index);
    return FALSE;
  }
  WORD old_model = 0, old_port = 0;
  // The old model and port, and the three comparisons that follow, have to be taken before
  // router_change overwrites the element. The old pair is needed again to remove the device.
  router_info(index, &old_model, &old_port);
  const BOOL model_change =
      router_model_change(index, port, model, address_change ? was_remote : (remote ? FALSE : TRUE), remote);
  const BOOL interface_change = router_interface_change(index, interface_no);
  BOOL format_change = FALSE;
  if (model != 0 && model != ROUTER_MODEL_DEFAULT)
    format_change = router_format_change(model, _get_logical_port(model, port, TRUE), index, format);
  // Both counts are passed as ROUTER_IO_CAPACITY; the counts in the record serve the delete test
  // and the creation path.
  const BOOL changed = router_change(index, ROUTER_IO_CAPACITY, ROUTER_IO_CAPACITY, model, port, remote, TRUE, name,
                                     format, interface_no);
  // router_change receives no addresses, so they are written separately.
  set_addresses(index, address1, address2);
  // Repeating a definition that changes nothing writes no record, and a null message_length
  // suppresses storing altogether.
  if ((changed || address_change || format_change) && message_length) {
    dbg_printf("\nStoring router change %s", name);
    router_define_calls.store(CFG_MTYPE_DR, message, length, message_source, __FILE__, __LINE__);
  }
  const bool rebind = model_change || address_change;
  // A new model or address removes the old device and binds again. A change of interface alone
  // does one half: it removes when the router is now remote, and binds when it is not. Old models
  // 0 and ROUTER_MODEL_DEFAULT are skipped.
  if ((rebind || (interface_change && remote)) && old_model != 0 && old_model != ROUTER_MODEL_DEFAULT) {
    dbg_printf("\ndevice remove2 %s,%s: model change %d port %d->%d type %d->%d address %s->%s", name, key,
               model_change, old_port, port, old_model, model, old_key, key);
    router_define_calls.device_remove(DEVIDX_NONE, index, old_port, old_model, __FILE__, __LINE__);
  }
  router_prefs_store(name);
  if (rebind || (interface_change && !remote)) {
    if (model != 0 && model != ROUTER_MODEL_DEFAULT &&
        !router_define_calls.device_setup(interface_no, port, address1, address2, model, old_model, format, index,
                                               FALSE)) {
      undo_definition(name, index, message_length != nullptr, true);
      return FALSE;
    }
    // Also reached for model 0 and the default model, where the device set-up is skipped by the
    // condition above.
    router_output_init(index);
  }
  if (networked) port_event(UIPDEVT_NEW_IPPORT, name, model, index, address1, address2, format);
  router_hooks.gpiport_event(GPIPEVT_DR, TRUE, port, model, interface_no, 0);
  return TRUE;
}

// The record is two leading bytes, the name with its NUL, and two style digits, so its length is n
// + 5. For RT1 the NUL is at 5, the digits are at 6 and 7, and the length is 8.
BOOL router_name_migrate(char* message, WORD* message_length, WORD content_length, WORD message_source, WORD) {
  if (!message) return FALSE;
  const char* name = message + 2;
  const char* name_end =
      content_length > 2 ? static_cast<const char*>(memchr(name, '\0', content_length - 2)) : nullptr;
  const size_t n = name_end ? static_cast<size_t>(name_end - name) : 0;
  if (!name_end || n + 5 > content_length) {
    REPORT_ERROR(RPT_WARNING, "Bad name migration record");
    if (message_length) *message_length = content_length;
    return FALSE;
  }
  const WORD length = static_cast<WORD>(n + 5);
  if (message_length) *message_length = length;
  MEMIDX index = NONE;
  if (!find_router_index(name, &index)) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    // The record was well formed and its length is already reported, so an unknown router does not
    // count as a failure.
    return TRUE;
  }
  const char short_style = message[3 + n];
  const char long_style = message[4 + n];
  // The low end is a parameter because 0 may be stored as a style but does not count as one for
  // the event below.
  const auto in_range = [](char c, char low) { return c >= low && c <= '4'; };
  bool change = false;
  {
    // The gate covers the comparison and both writes and ends with this block, so the store and
    // the event hook run after it is given up.
    auto gate = ROUTER_ARRAY_LOCK(atp_router);
    auto r = ROUTER_ELEMENT(ROUTER, atp_router, index);
    if (r && in_range(short_style, '0') && in_range(long_style, '0')) {
      const WORD s = static_cast<WORD>(short_style - '0');
      const WORD l = static_cast<WORD>(long_style - '0');
      change = r->migrate[0] != s || r->migrate[1] != l;
      r->migrate[0] = s;
      r->migrate[1] = l;
    }
  }
  if (change && message_length)
    router_define_calls.store(CFG_MTYPE_PRR, message, length, message_source, __FILE__, __LINE__);
  // Digits 2 and 3 give 1; 0 and 3 give 2, as does a digit outside 0 to 4. The event goes out even
  // when the stored styles did not change.
  router_hooks.trace_and_migrate_event(index, (in_range(short_style, '1') && in_range(long_style, '1')) ? 1 : 2);
  return TRUE;
}

void router_default_setup() {
  // Both tests are needed: the index may still be set although the router has since been removed,
  // and then it is created again.
  if (default_router_index != NONE && find_router_index(default_router_name, nullptr)) return;
  char record[64] = {};
  // Builds a record in the form router_create parses: 26 fixed characters, with each count of 256
  // written as 100, then the 7-letter name and its NUL, 34 in all.
  const int written = MySnprintf(record, sizeof record, "%c%d%016lx%02x%03x%03x%s%c",
                                 get_faux_hex_char(exec_hooks.my_interface_no()), 0, 0UL, ROUTER_MODEL_DEFAULT, 256,
                                 256, default_router_name, '\0');
  if (written <= 0) return;
  // The name's NUL is written by %c; the terminator ends the (empty) format.
  router_create(record, nullptr, static_cast<WORD>(written + 1), 1, 255);
  MEMIDX index = NONE;
  // Looked up by name because router_create does not return the index. If nothing was created,
  // default_router_index keeps its value.
  if (find_router_index(default_router_name, &index)) default_router_index = index;
}
