// The status-device registry: start-up, a device's initial values, set-up, removal
// and change test, the per-device flags and counters, section counting and the
// reference hooks.
#include <cstring>

#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev.h"
#include "statdev/statdev_id.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_dispatch.h"
#include "tally/variable.h"

// Holds the registry's table handles and global display state, and carries a device record from
// its first values to its removal. Start-up makes both tables before anything else is reset.
// statdev_clear puts the "none" values into a record, and statdev_setup then writes the definition
// over them but leaves name_loc and addr_loc alone. Removal runs the other way: ID and variables
// first, then address and name, and the record last. Record access goes through the port's read or
// write lock, and a null sd ends the work early.
HASH_HDL ht_sname = 0xFFFF;
HASH_HDL ht_saddr = 0xFFFF;
WORD rdu_global_flags = 0;
WORD rdu_global_intensity = 255;

namespace {

// The enum is wider than the table, so this guards the indexing of statdev_lookup: 55 passes,
// while 56 and SD_NONE (0xFFFF) fail.
bool type_in_range(SDTYPE type) { return static_cast<DWORD>(type) < _SD_RDU_MAXTYPE; }

// Runs body(index) on every device of every port.
template <typename F>
void statdev_for_every_device(F&& body) {
  // No device lock is taken here, so a body that touches the record must lock it itself.
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) body(index);
}

}  // namespace

// Made on first use, so it does not depend on the initialisation order of other files. Being
// recursive, it may be taken again by the thread that holds it.
std::recursive_mutex& statdev_detail::name_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// ---- Start-up ----

BOOL statdev_init() {
  // A handle other than 0xFFFF is kept, so a repeated start-up does not make a second table and
  // only tries again for one that failed.
  if (ht_sname == 0xFFFF) ht_sname = hash_sname_setup();
  if (ht_saddr == 0xFFFF) ht_saddr = hash_saddr_setup();
  if (ht_sname == 0xFFFF || ht_saddr == 0xFFFF) return FALSE;
  statdev_port_register_init();
  rdu_global_flags = 0;
  rdu_global_intensity = 255;
  statdev_id_init();
  queueSDV_init();
  statdev_detail::type_disable_take_over();
  return TRUE;
}

// ---- A device's record ----

void statdev_clear(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  STATUS_DEVICE& sd = *w.sd;
  // Zero is a real value for many index fields (port 0 exists), so those get 0xFFFF after the
  // wipe. A new field whose "none" is not zero needs its own line below.
  std::memset(&sd, 0, sizeof sd);
  sd.interface_no = sd.physical_port = sd.port_idx = sd.id = sd.section = 0xFFFF;
  sd.variable_handle = sd.cmdvar_index = sd.name_loc = sd.addr_loc = sd.qmvumd_qloc = 0xFFFF;
  sd.layout_qindex = sd.layout_index = sd.model = 0xFFFF;
  sd.anchor[0] = sd.anchor[1] = sd.cursor[0] = sd.cursor[1] = 0xFFFF;
  sd.location.rack = sd.location.rack_unit = sd.location.monitor_type = 0xFFFF;
  sd.reference = {0xFFFF, 0xFFFF};
  sd.tally_queue = {0xFFFF, 0xFFFF};
  for (WORD& b : sd.sdrbuf) b = 0xFFFF;
  sd.cmdvar_reference = CMV_IDLE;
  for (MEMIDX& q : sd.clk.qindex) q = 0xFFFF;
  for (BYTE& v : sd.clk.variable) v = 255;
  for (BYTE& v : sd.clk.variable_list) v = 4;
  for (WORD& l : sd.clk.clock_new.list) l = 0xFFFF;
  for (WORD& l : sd.clk.clock_old.list) l = 0xFFFF;
  sd.clk.variable_next = 1;
  sd.clk.primary = 0xFFFF;
  // The wipe cleared this too; it must be written back for the record to know its own index.
  sd.statdev_index = statdev_index;
}

BOOL statdev_setup(SDVIDX statdev_index, WORD interface_no, WORD port_no, DWORD dw_ipaddress, WORD ipport,
                   WORD section, WORD base, WORD size, SDTYPE type) {
  // A type outside the table registers as kind 0 (serial) instead of reading past the last row.
  statdev_port_register(port_no, type_in_range(type) ? statdev_lookup[type].hardware : 0);
  const HASH_HDL variables = hash_vas_setup();
  if (variables == 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) {
    // No record owns the new table yet, so it is released here or its handle would be lost.
    hash_vas_remove(variables);
    return FALSE;
  }
  STATUS_DEVICE& sd = *w.sd;
  sd.variable_handle = variables;
  sd.size = size;
  sd.base = base;
  sd.type = type;
  sd.ipaddress = dw_ipaddress;
  sd.ipport = ipport;
  sd.interface_no = interface_no;
  sd.physical_port = port_no;
  sd.section = section;
  sd.text[0][0] = '\0';
  sd.text[1][0] = '\0';
  sd.reply_length = 0;
  sd.intensity = 0;
  std::memset(&sd.device_info, 0, sizeof sd.device_info);
  statdev_id_assign(statdev_index);
  sd.flags |= SDFLAG_UPDATE;
  sd.model = statdev_model(type);
  if (sd.model == 0xFFFF) REPORT_ERROR(RPT_WARNING, "status device type without a driver model");
  // Replaces the requested size stored above: a fixed size in the type's row wins, and the request
  // stands only where the row holds 0. A size of 0, like a missing model, only gives a warning,
  // and set-up still succeeds.
  sd.size = statdev_size(type, size);
  if (sd.size == 0) REPORT_ERROR(RPT_WARNING, "status device of size 0");
  return TRUE;
}

BOOL statdev_destroy(SDVIDX statdev_index) {
  dbg_printf("\nstatdev_destroy: sdvidx=0x%x ", statdev_index);
  statdev_reference_delete(statdev_index, 0, 0);
  {
    // The inner block ends the write lock before the name lock is taken further down.
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return FALSE;
    statdev_id_delete(statdev_index);
    if (w.sd->variable_handle != 0xFFFF) {
      // Each variable is released first: its record goes back to the pool and a
      // running timer stops, so that it cannot later ask for the evaluation of this
      // index, which a new device may have taken by then.
      destroy_variables_in_namespace(w.sd->variable_handle, 0);
      hash_vas_remove(w.sd->variable_handle);
    }
    w.sd->cmdvar_index = 0xFFFF;
    // Marks the table as gone, so that a repeated call after a later step failed does not release
    // it twice.
    w.sd->variable_handle = 0xFFFF;
  }
  statdev_section_enumerate(statdev_index);
  // Held to the end, so that reading name_loc, releasing the name and deleting the record form one
  // sequence for other holders of this lock.
  std::lock_guard<std::recursive_mutex> names(statdev_detail::name_lock());
  if (!saddr_delete_by_index(statdev_index)) return FALSE;
  // The name goes with its last bearer; a device without a name has none to release.
  NAME_LOC name_loc = 0xFFFF;
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd != nullptr) name_loc = r.sd->name_loc;
  }
  if (name_loc != 0xFFFF && !sname_delete_by_index(statdev_index)) return FALSE;
  return sdvalloc_device_delete(statdev_index);
}

// The size is compared with the stored one, which set-up has already passed through statdev_size,
// so the caller should pass the effective size. An index of no device counts as unchanged.
BOOL statdev_changed(SDVIDX statdev_index, SDTYPE statdev_type, WORD interface_no, DWORD ipaddress, WORD size,
                     WORD base, const char* old_name, const char* new_name) {
  {
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr) return FALSE;
    const STATUS_DEVICE& sd = *r.sd;
    if (sd.interface_no != interface_no || sd.ipaddress != ipaddress || sd.type != statdev_type || sd.size != size ||
        sd.base != base)
      return TRUE;
  }
  // Two null names are equal and one null name is a change; strcmp is reached only with two real
  // strings.
  if (old_name == nullptr || new_name == nullptr) return old_name != new_name ? TRUE : FALSE;
  return std::strcmp(old_name, new_name) != 0 ? TRUE : FALSE;
}

// ---- Per-device flags and counters ----

BOOL statdev_id_init_flag(SDVIDX statdev_index) {
  // Test and set happen under one write lock, so of two concurrent callers only one sees FALSE.
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  const BOOL was = (w.sd->flags & SDFLAG_ID_INIT) ? TRUE : FALSE;
  w.sd->flags |= SDFLAG_ID_INIT;
  return was;
}

void statdev_id_init_flag_clear(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->flags &= static_cast<WORD>(~SDFLAG_ID_INIT);
}

WORD statdev_id_refresh_count(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0;
  // After a refresh request the counter stands at 0xFFFF, so the next call wraps and returns 0,
  // the same value as for an index of no device.
  return ++w.sd->refresh_count;
}

void statdev_id_refresh_request(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->refresh_count = 0xFFFF;
}

void statdev_id_global_refresh_request() { statdev_for_every_device(statdev_id_refresh_request); }

BOOL statdev_sdr_update(SDVIDX statdev_index, BOOL set) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  const BOOL was = (w.sd->flags & SDFLAG_SDR) ? TRUE : FALSE;
  if (set)
    w.sd->flags |= SDFLAG_SDR;
  else
    w.sd->flags &= static_cast<WORD>(~SDFLAG_SDR);
  return was;
}

// The flag may be a mask of several bits. Devices are locked one after another, so a reader can
// meet some already changed and others not.
void statdev_flag_global_update(WORD flag, BOOL set) {
  statdev_for_every_device([&](SDVIDX index) {
    STATDEV_WRITE(w, index);
    if (w.sd == nullptr) return;
    if (set)
      w.sd->flags |= flag;
    else
      w.sd->flags &= static_cast<WORD>(~flag);
  });
}

void statdev_text_global_refresh_request() {
  // The port locks come before the device locks in the lock order, so they are taken once around
  // the whole scan and not inside the body.
  statdev_port_lock();
  statdev_for_every_device([](SDVIDX index) { statdev_change_post(index, TRUE); });
  statdev_port_unlock();
}

// ---- Sections ----

WORD statdev_section_enumerate(SDVIDX statdev_index) {
  char key[STATDEV_ADDRESS_MAX + 2];
  {
    // Checked first because statdev_get_address reports an error for a device without an address
    // entry. The block drops the read lock before that call.
    STATDEV_READ(r, statdev_index);
    if (r.sd == nullptr || r.sd->addr_loc == 0xFFFF) return 0;
  }
  const WORD length = statdev_get_address(key, sizeof key, statdev_index);
  if (length == 0 || length > STATDEV_ADDRESS_MAX - 1) return 0;
  SDVIDX found[8];
  WORD count = 0;
  for (char digit = '1'; digit <= '8'; ++digit) {
    // Only the last character varies: key "0312" tries "0311" to "0318". If "0311", "0312" and
    // "0315" exist, each of the three gets section_count 3.
    key[length - 1] = digit;
    SDVIDX index = SDVIDX_NULL;
    if (saddr_get_index(key, &index)) found[count++] = index;
  }
  // Each device's write lock in turn, never two at once.
  for (WORD i = 0; i < count; ++i) {
    STATDEV_WRITE(w, found[i]);
    // A device may have gone since the lookup; it is passed over, but the count stays as found.
    if (w.sd != nullptr) w.sd->section_count = count;
  }
  return count;
}

// ---- Reference hooks ----

BOOL statdev_reference_insert(SDVIDX, WORD, WORD) { return TRUE; }
void statdev_reference_delete(SDVIDX, WORD, WORD) {}
void statdev_reference_cancel(SDVIDX, WORD, WORD) {}
