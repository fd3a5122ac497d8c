// Command variables, command-variable events and device variables.
#include "statdev/statdev_cmdvar.h"

#include <cstring>

#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_internal.h"
#include "tally/variable.h"

namespace {

// This variable sits in the same table and under the same kStaticVariables value as the "VS"
// variables, so a "VS" record that names "DE" writes the text statdev_cmdvar_copy returns.
constexpr const char* kCommandVariable = "DE";
constexpr WORD kStaticVariables = 0;

// The report has no text, so the caller's file and line are what tell one from another.
void report_empty(WORD level, const char* cfile, int line) { _report_error(level, "", cfile, line, FALSE, FALSE); }

bool has_text(const char* s) { return s != nullptr && *s != '\0'; }

// The device a "VS" record names; SDVIDX_NULL when none.
SDVIDX find_device(const char* name, const char* address) {
  SDVIDX index = SDVIDX_NULL;
  if (has_text(name) && has_text(address)) {
    char key[29] = "";
    // The first two characters are interface and port, the rest the address text: "01A3" is passed
    // as '0', '1' and "A3". A one-character address skips the search, since address + 2 would
    // point past its NUL.
    if (address[1] != '\0') index = statdev_find(key, sizeof key, address[0], address[1], address + 2);
    if (index != SDVIDX_NULL) {
      char found_name[STATDEV_NAME_MAX + 2] = "";
      statdev_get_name(found_name, sizeof found_name, index);
      if (std::strcmp(found_name, name) == 0) return index;
    }
    // An address match under another name is dropped here, so it cannot be returned if the search
    // by name finds nothing.
    index = SDVIDX_NULL;
    if (sname_get_index(name, &index))
      REPORT_ERROR(RPT_INFO, "Unaddressed dev varibl:found by device name");
    else
      REPORT_ERROR(RPT_WARNING, "Orphaned device variable ignored ");
    return index;
  }
  if (has_text(name)) {
    sname_get_index(name, &index);
  } else if (has_text(address)) {
    // With no name to compare, the whole string is looked up as a key, without being split as
    // above.
    saddr_get_index(address, &index);
  } else {
    report_empty(RPT_FATAL, __FILE__, __LINE__);
  }
  return index;
}

}  // namespace

BOOL statdev_local_change(SDVIDX statdev_index) {
  const SDTYPE type = statdev_get_type(statdev_index);
  switch (type) {
    case SD_RDU_AVENUE: case SD_RDU_ZANDAR: case SD_RDU_6630: case SD_RDU_KMMVCOM: case SD_RDU_KMMVNET:
    case SD_RDU_KMMVFRM: case SD_RDU_KLDK2NET: case SD_RDU_KLDK2FRM: case SD_RDU_2170: case SD_RDU_KLDALTONET:
    case SD_RDU_KLDALTOFRM: case SD_RDU_FOURAE:
      return statdev_command_variable(statdev_index, STATDEV_CMDVAR_TALLY);
    case SD_RDU_PROBEL: case SD_ROUTER:
      report_empty(RPT_FATAL, __FILE__, __LINE__);
      return FALSE;
    case SD_NONE:
      // Removed while its driver still held its index: nothing to change.
      return FALSE;
    default:
      // Lower types not listed above just take no commands, so they return FALSE without a report.
      if (type > SD_TCP5312GPO) report_empty(RPT_FATAL, __FILE__, __LINE__);
      return FALSE;
  }
}

BOOL statdev_command_variable(SDVIDX statdev_index, WORD user_flag) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return FALSE;
  // A device being removed has given up its variables already; its driver may still
  // report a change it was busy with.
  if (w.sd->variable_handle == 0xFFFF) return FALSE;
  // The index is kept in the device after the first lookup, and 0xFFFF means not looked up yet.
  // Later calls go straight to variable_change.
  if (w.sd->cmdvar_index == 0xFFFF) {
    MEMIDX index = 0xFFFF;
    const RETVAL found = get_variable_index(w.sd->variable_handle, kStaticVariables, kCommandVariable, &index);
    if (found == RETVAL_CREATED) {
      w.sd->cmdvar_index = index;
      return TRUE;
    }
    if (found != RETVAL_FOUND) {
      report_empty(RPT_FATAL, __FILE__, __LINE__);
      return FALSE;
    }
    w.sd->cmdvar_index = index;
  }
  return variable_change(w.sd->cmdvar_index, user_flag);
}

void statdev_cmdvar_copy(SDVIDX statdev_index, char* buffer, WORD buffer_size) {
  if (buffer_size == 0) return;
  // Emptied first, so that each early return below leaves a terminated string.
  buffer[0] = '\0';
  // Write access, although the text is only read, because the index found is stored in the device.
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  if (w.sd->cmdvar_index == 0xFFFF) {
    MEMIDX index = 0xFFFF;
    // Unlike statdev_command_variable, this only searches and does not create the variable.
    if (find_variable_index(w.sd->variable_handle, kStaticVariables, kCommandVariable, &index) != RETVAL_FOUND) return;
    w.sd->cmdvar_index = index;
  }
  get_variable_by_index(w.sd->cmdvar_index, buffer, buffer_size);
}

void statdev_cmdvar_event(SDVIDX statdev_index, WORD event) {
  if (event > CMV_WRITE) return;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  // Bits add up until the next 0: events 1 then 2 leave both CMV_READ and CMV_WRITE set. Without a
  // 0 at the start of an evaluation, bits of the previous one would remain.
  if (event == 0)
    w.sd->cmdvar_reference = CMV_IDLE;
  else
    w.sd->cmdvar_reference = static_cast<CMV_STATE>(w.sd->cmdvar_reference | event);
}

DWORD statdev_cmdvar_status(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  // A missing device also reads as CMV_IDLE, so callers cannot tell the two apart.
  return w.sd == nullptr ? CMV_IDLE : w.sd->cmdvar_reference;
}

void statdev_auxvar_refresh(SDVIDX) {}

BOOL statdev_variable_write(const char* name, const char* address, const char* variable_name,
                            const char* variable_text) {
  const SDVIDX statdev_index = find_device(name, address);
  if (statdev_index == SDVIDX_NULL) {
    REPORT_ERROR(RPT_INFO, "");
    return FALSE;
  }
  if (!sdvalloc_valid_device(statdev_index)) {
    report_empty(RPT_FATAL, __FILE__, __LINE__);
    return FALSE;
  }
  BOOL changed = FALSE;
  MEMIDX index = 0xFFFF;
  {
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return FALSE;
    const HASH_HDL table = w.sd->variable_handle;
    bool registered = false;
    if (find_variable_index(table, kStaticVariables, variable_name, &index) == RETVAL_FOUND) {
      // The old text must be read before the write below, or the comparison would find no change.
      char old_text[VAR_VALUE_MAX + 1] = "";
      get_variable_by_index(index, old_text, sizeof old_text);
      changed = std::strcmp(old_text, variable_text) != 0 ? TRUE : FALSE;
      set_variable_by_index(index, variable_text, kStaticVariables);
      // Registration follows even when the text is the same; only the change list depends on a
      // difference.
      registered = true;
    } else if (*variable_text != '\0') {
      set_variable(table, kStaticVariables, variable_name, variable_text);
      // The index is looked up again after creation. The reset to 0xFFFF lets the checks below
      // notice a failed lookup.
      index = 0xFFFF;
      find_variable_index(table, kStaticVariables, variable_name, &index);
      changed = TRUE;
      registered = true;
    }
    if (registered) {
      if (index == 0xFFFF)
        report_empty(RPT_SOFTWARE, __FILE__, __LINE__);
      else
        statdev_services.tally_queue_statdev_object_insert(1, index, TIOBJ_VAR, statdev_index);
    }
  }
  // Writing "A" over "A" skips this and returns FALSE; "B" or an empty text over "A" queues the
  // dependants.
  if (changed) {
    if (index == 0xFFFF)
      report_empty(RPT_SOFTWARE, __FILE__, __LINE__);
    else
      statdev_services.tally_queue_change_list_update2(index, TIOBJ_VAR);
  }
  return changed;
}

void statdev_dump_static_variables(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr) return;
  dbg_printf("\nsdv%d statvars: ", statdev_index);
  HASHSCAN_WKSPC scan{};
  char name[VAR_NAME_MAX + 1] = "";
  WORD index = 0xFFFF;
  // The first call passes the workspace to start the scan; later calls pass null to continue it.
  for (BOOL more = variable_static_dump(r.sd->variable_handle, &scan, name, sizeof name, &index); more;
       more = variable_static_dump(r.sd->variable_handle, nullptr, name, sizeof name, &index)) {
    char text[256] = "";
    get_variable_by_index(index, text, sizeof text);
    dbg_printf("%s:%s ", name, text);
  }
}
