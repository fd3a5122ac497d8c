// Driver dispatch of change posts and evaluation requests.
#include "statdev/statdev_dispatch.h"

#include <cstring>
#include <vector>

#include "platform/report.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

namespace {

// Stands for "no port index": the start value of the index locals here. In dispatch,
// SD_EVAL_PORT_IDX reports it as fatal, while SD_EVAL_PORT takes it as a cue to register the
// device.
constexpr WORD NO_PORT_IDX = 0xFFFF;

void fatal_empty(const char* cfile, int line) { _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE); }

// The driver's eval_form picks the callback and the index it receives: the physical port, the port
// index, or the device alone. TRUE also covers requests with nothing to run, so it is no proof
// that a driver evaluated anything.
BOOL statdev_dispatch(UNIT_TYPE display_type, SDTYPE t, WORD pport, WORD port_idx, SDVIDX device_index,
                      const char* filename, int line) {
  const DRIVER_DESC* d = statdev_driver(t);
  if (d == nullptr) return TRUE;  // the types without a driver (no device can carry them): nothing
  switch (d->eval_form) {
    case SD_EVAL_NONE:
      return TRUE;
    case SD_EVAL_WARNING:
      _report_error(RPT_WARNING, "tvar not supported for display type", filename, line, FALSE, FALSE);
      return TRUE;
    case SD_EVAL_TALLY:
      statdev_services.tally_single_evaluation_request(display_type, device_index);
      return TRUE;
    case SD_EVAL_PPORT: {
      const BOOL r = d->evaluation_request ? d->evaluation_request(display_type, t, pport, device_index) : FALSE;
      // With eval_result unset, the callback's answer is dropped and the caller gets TRUE, even if
      // there was no callback. With it set, a missing callback yields FALSE.
      return d->eval_result ? r : TRUE;
    }
    case SD_EVAL_PORT_IDX: {
      if (port_idx == NO_PORT_IDX) fatal_empty(__FILE__, __LINE__);
      const BOOL r = d->evaluation_request ? d->evaluation_request(display_type, t, port_idx, device_index) : FALSE;
      return d->eval_result ? r : TRUE;
    }
    case SD_EVAL_DEVICE:
      if (d->device_evaluation_request) d->device_evaluation_request(display_type, device_index);
      return TRUE;
    case SD_EVAL_PORT:
      // A device without a port index is not evaluated on this pass; it is handed to the
      // registration call and the request counts as accepted.
      if (port_idx == NO_PORT_IDX) {
        statdev_port_idx_register(device_index, NO_PORT_IDX);
        return TRUE;
      }
      return d->port_evaluation_request ? d->port_evaluation_request(display_type, port_idx, device_index) : FALSE;
    case SD_EVAL_TRACED:
      return d->traced_evaluation_request
                 ? d->traced_evaluation_request(display_type, t, pport, device_index, filename, line)
                 : FALSE;
  }
  return TRUE;
}

}  // namespace

void statdev_change_post(SDVIDX statdev_index, BOOL) {
  SDTYPE type = SD_NULL;
  WORD port_idx = NO_PORT_IDX;
  {  // both fields under one short read lock; the driver is called unlocked
    STATDEV_READ(lock, statdev_index);
    if (lock.sd == nullptr) return;
    type = lock.sd->type;
    port_idx = lock.sd->port_idx;
  }
  // Tested ahead of the row lookup so that an absent table ends quietly, whereas a type without a
  // row in an installed table is reported as fatal.
  if (statdev_drivers == nullptr) return;  // no drivers installed: nothing to post to
  const DRIVER_DESC* d = statdev_driver(type);
  if (d == nullptr) {  // no driver: 10, 12, 30, 41, 44, 54 and anything above 55
    fatal_empty(__FILE__, __LINE__);
    return;
  }
  // The port form wins when a driver has both callbacks. The index is passed unchecked, so a
  // port_change_post callback must cope with 0xFFFF.
  if (d->port_change_post)
    d->port_change_post(statdev_index, port_idx);
  else if (d->change_post)
    d->change_post(statdev_index);
}

// Filters a request before it reaches a driver: EXP_ROPC goes straight to the tally engine,
// EXP_STATDEV goes on to statdev_dispatch, and other unit types are accepted without action. The
// filename and line are the caller's, so the reports made with them point at the requester.
BOOL _statdev_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, WORD port_idx,
                                 SDVIDX device_index, const char* filename, int line) {
  statdev_index_is_valid(display_type, device_index, TRUE);
  if (display_type == EXP_NULL) {
    _report_error(RPT_WARNING, "TVAR dspytype unknown", filename, line, FALSE, FALSE);
    return TRUE;
  }
  // This test precedes the unit type checks, so the value _SD_RDU_MAXTYPE stops an EXP_ROPC
  // request too. Larger values are rejected further down, for EXP_STATDEV alone.
  if (sdvtype == _SD_RDU_MAXTYPE) {
    _report_error(RPT_WARNING, "TVAR sdvtype unknown", filename, line, FALSE, FALSE);
    return TRUE;
  }
  if (display_type == EXP_ROPC) {
    statdev_services.tally_single_evaluation_request(EXP_ROPC, device_index);
    return TRUE;
  }
  if (display_type != EXP_STATDEV) return TRUE;
  if (sdvtype > _SD_RDU_MAXTYPE) {
    _report_error(RPT_FATAL, "Evaluation request: sdv type out of range ", filename, line, FALSE, FALSE);
    return TRUE;
  }
  return statdev_dispatch(display_type, sdvtype, pport, port_idx, device_index, filename, line);
}

// Copies the three fields under the read lock and dispatches after releasing it, so the device may
// change in between. FALSE when the device does not exist.
BOOL statdev_evaluation_request2(SDVIDX statdev_index) {
  SDTYPE type = SD_NULL;
  WORD pport = 0;
  WORD port_idx = NO_PORT_IDX;
  {
    STATDEV_READ(lock, statdev_index);
    if (lock.sd == nullptr) return FALSE;
    type = lock.sd->type;
    pport = lock.sd->physical_port;
    port_idx = lock.sd->port_idx;
  }
  return _statdev_evaluation_request(EXP_STATDEV, type, pport, port_idx, statdev_index, __FILE__, __LINE__);
}

// The fatal flag governs the report for a bad index; an unknown unit type is reported whatever the
// flag says. The value 0xFFFFFFFF passes for any unit type because it is tested first.
BOOL statdev_index_is_valid(UNIT_TYPE unit_type, DEVIDX device_index, BOOL fatal) {
  BOOL valid = FALSE;
  if (device_index == 0xFFFFFFFF) {
    valid = TRUE;
  } else if (unit_type == EXP_STATDEV || unit_type == EXP_BUTTON) {
    // Bit 28 must be set, and bits 27 and 12 to 15 clear: 0x10000005 passes, 0x10001000 and
    // 0x18000005 fail.
    valid = (device_index & 0x10000000) != 0 && (device_index & 0x0800F000) == 0;
  } else if (unit_type == EXP_ROPC || unit_type == EXP_QMXTM || unit_type == EXP_RESOURCE) {
    // Leaves bits 0 to 15 and bit 27 free to use: 0x08000012 passes, 0x00010000 fails.
    valid = (device_index & 0xF7FF0000) == 0;
  } else {
    fatal_empty(__FILE__, __LINE__);
  }
  if (!valid && fatal) fatal_empty(__FILE__, __LINE__);
  return valid;
}

void statdev_info_set(SDVIDX statdev_index, WORD info_index, WORD info) {
  if (info_index > 15) {
    fatal_empty(__FILE__, __LINE__);
    return;
  }
  STATDEV_WRITE(lock, statdev_index);
  if (lock.sd != nullptr) lock.sd->device_info.w[info_index] = info;
}

// A bad index or missing device returns 0 and leaves *info untouched, so the return value alone
// cannot tell failure from a stored 0.
WORD statdev_info_get(SDVIDX statdev_index, WORD info_index, WORD* info) {
  if (info_index > 15) {
    fatal_empty(__FILE__, __LINE__);
    return 0;
  }
  STATDEV_READ(lock, statdev_index);
  if (lock.sd == nullptr) return 0;
  const WORD value = lock.sd->device_info.w[info_index];
  if (info != nullptr) *info = value;
  return value;
}

void statdev_info_dw_set(SDVIDX statdev_index, WORD info_index, DWORD info) {
  if (info_index > 7) {
    fatal_empty(__FILE__, __LINE__);
    return;
  }
  STATDEV_WRITE(lock, statdev_index);
  if (lock.sd != nullptr) lock.sd->device_info.dw[info_index] = info;
}

DWORD statdev_info_dw_get(SDVIDX statdev_index, WORD info_index, DWORD* info) {
  if (info_index > 7) {
    fatal_empty(__FILE__, __LINE__);
    return 0;
  }
  STATDEV_READ(lock, statdev_index);
  if (lock.sd == nullptr) return 0;
  const DWORD value = lock.sd->device_info.dw[info_index];
  if (info != nullptr) *info = value;
  return value;
}

// Compares and stores in one pass under the write lock, returning TRUE if the stored text changed.
// Source text beyond LIMIT characters is neither stored nor counted as a change.
BOOL statdev_device_text_compare(SDVIDX statdev_index, const char* src) {
  STATDEV_WRITE(lock, statdev_index);
  if (lock.sd == nullptr) return FALSE;
  char* dst = lock.sd->text[1];
  constexpr size_t LIMIT = STATDEV_TEXT_SIZE - 1;  // room for the terminator inside the field
  BOOL changed = FALSE;
  size_t n = 0;
  for (; n < LIMIT && src[n] != '\0'; ++n) {
    if (dst[n] != src[n]) changed = TRUE;
    dst[n] = src[n];
  }
  // Catches a new text that is a prefix of the old one: with "ABC" stored and "AB" given, the loop
  // sees no difference, but dst[2] is still 'C'.
  if (dst[n] != '\0') changed = TRUE;
  dst[n] = '\0';
  return changed;
}

BOOL status_device_is_GPI(SDVIDX statdev_index) {
  switch (statdev_get_type(statdev_index)) {
    case SD_5311: case SD_5312DEV: case SD_5312GPO: case SD_TCP5312DEV: case SD_TCP5312GPO: return TRUE;
    default: return FALSE;
  }
}

// Works by exclusion, so a newly added type counts as UMD until it is listed here. It is not the
// opposite of status_device_is_GPI: SD_VGPIDEV is FALSE in both.
BOOL status_device_is_UMD(SDVIDX statdev_index) {
  switch (statdev_get_type(statdev_index)) {
    case SD_NULL: case SD_5311: case SD_5312DEV: case SD_5312GPO: case SD_VGPIDEV: case SD_VGPIOUT:
    case SD_5311V: case SD_ZOVIR: case SD_TCP5312DEV: case SD_TCP5312GPO:
      return FALSE;
    default:
      return TRUE;
  }
}

BOOL status_device_is_GPIDEV(SDVIDX statdev_index) {
  switch (statdev_get_type(statdev_index)) {
    case SD_5312DEV: case SD_VGPIDEV: case SD_TCP5312DEV:
      return TRUE;
    // For these types the type alone does not decide; the result of statdev_get_address must
    // exceed 6, so 6 gives FALSE and 7 gives TRUE.
    case SD_5311: case SD_5311V: case SD_ZOVIR: {
      char key[STATDEV_ADDRESS_MAX + 2] = "";
      return statdev_get_address(key, sizeof key, statdev_index) > 6 ? TRUE : FALSE;
    }
    default:
      return FALSE;
  }
}

WORD statdev_get_pport(SDVIDX statdev_index) {
  WORD pport = 0;
  statdev_get_info(statdev_index, SDINFO_PHYSICAL_PORT, &pport);
  return pport;
}

WORD statdev_get_port_idx(SDVIDX statdev_index) {
  WORD port_idx = NO_PORT_IDX;
  statdev_get_info(statdev_index, SDINFO_PORT_IDX, &port_idx);
  return port_idx;
}

// Ordering is that of str against the stored text, which stays unmodified. A length of 0 compares
// the whole strings. A missing device returns 0, the same as a match.
int statdev_text_compare(SDVIDX statdev_index, const char* str, WORD length) {
  STATDEV_WRITE(lock, statdev_index);
  if (lock.sd == nullptr) return 0;
  return length == 0 ? std::strcmp(str, lock.sd->text[1]) : std::strncmp(str, lock.sd->text[1], length);
}

// Handles one device per call, keeping its position in scan_ctrl: FALSE means call again, TRUE
// means the round is over. The first call needs start set.
BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL* scan_ctrl, BOOL start) {
  if (start) {
    scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
    scan_ctrl->done = FALSE;
  }
  if (scan_ctrl->sdvalloc_port_objidx == 0xFFFF) scan_ctrl->statdev_index = 0;
  if (sdvalloc_scan_all(&scan_ctrl->statdev_index, &scan_ctrl->sdvalloc_port_objidx)) {
    const SDVIDX index = scan_ctrl->statdev_index;
    if (tally_refresh_in_tally_task)
      statdev_services.tally_queue_evaluation_request(TOOBJ_UMD, index);
    else
      statdev_services.tally_queue_output_object_request_evaluate(index,
                                                                  status_device_is_GPI(index) ? TOOBJ_GPO : TOOBJ_UMD);
    return FALSE;
  }
  // Resetting the position makes a further call without start begin a new round from index 0,
  // though done then stays TRUE.
  scan_ctrl->sdvalloc_port_objidx = 0xFFFF;
  scan_ctrl->done = TRUE;
  return TRUE;
}

namespace {

void refresh_port(WORD physical_port, bool by_layout, WORD layout_index) {
  std::vector<SDVIDX> selected;
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) {
    STATDEV_READ(r, index);
    if (r.sd == nullptr || r.sd->physical_port != physical_port) continue;
    // Devices flagged SDFLAG_LAYOUT_DEFAULT are picked for any layout: a refresh of layout 3 takes
    // those on layout 3 plus the flagged ones on the same port.
    if (!by_layout || r.sd->layout_index == layout_index || (r.sd->flags & SDFLAG_LAYOUT_DEFAULT))
      selected.push_back(index);
  }
  // A device deleted since the scan is skipped quietly by statdev_change_post, but its update
  // request is still sent.
  for (SDVIDX d : selected) {  // no device lock held across the driver calls
    statdev_change_post(d, TRUE);
    statdev_services.tally_sdr_update_request(d);
  }
}

}  // namespace

void statdev_text_layout_refresh_request(WORD physical_port, WORD layout_index) {
  refresh_port(physical_port, true, layout_index);
}

// The 0 is a filler, as layout_index is not read when by_layout is false.
void statdev_text_refresh_request(WORD physical_port) { refresh_port(physical_port, false, 0); }
