// Driver dispatch of change posts and evaluation requests.
#include "statdev/statdev_dispatch.h"

#include <cstring>
#include <vector>

#include "platform/report.h"
#include "statdev/statdev_create.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "system/option_globals.h"

namespace {

constexpr WORD NO_PORT_IDX = 0xFFFF;

void fatal_empty(const char* cfile, int line) { _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE); }

// Types whose drivers take no evaluation request from the core.
bool warning_row(SDTYPE t) {
  switch (t) {
    case SD_NULL: case SD_RDU_STATIC: case SD_RDU_KMMVCOM:
      return true;
    default:
      return false;
  }
}

using Form1 = BOOL (*)(UNIT_TYPE, SDTYPE, WORD, SDVIDX);

// The form-1 and form-2 rows: the operation, whether it takes the port index, whether its
// result is passed back.
struct Row12 {
  Form1 fn;
  bool port_idx;
  bool result;
};

bool row12(SDTYPE t, Row12* row) {
  const STATDEV_HOOKS& h = statdev_hooks;
  switch (t) {
    case SD_RDU_3COLOUR: case SD_RDU_2COLOUR: case SD_RDU_1COLOUR: case SD_RDU_2110: case SD_RDU_ULM4:
    case SD_RDU_VEZIZOD:
      *row = {h.rdu_msg_evaluation_request, false, false}; return true;
    case SD_5311: case SD_5312GPO: case SD_VGPIOUT: case SD_5311V: case SD_TCP5312GPO:
      *row = {statdev_services.gpiport_evaluation_request, false, false}; return true;
    case SD_RDU_TSL: *row = {h.rdutsl_evaluation_request, false, false}; return true;
    case SD_RDU_AVTK: *row = {h.avtk_msg_evaluation_request, false, false}; return true;
    case SD_RDU_VIPNET: case SD_RDU_ULM4HD: *row = {h.vipnet_evaluation_request, false, true}; return true;
    case SD_RDU_TSLC: case SD_RDU_PRD2: *row = {h.rdutslc_evaluation_request, true, true}; return true;
    case SD_RDU_TSLS: *row = {h.rdutsls_evaluation_request, true, true}; return true;
    case SD_RDU_TSLU: *row = {h.rdutslu_evaluation_request, true, true}; return true;
    case SD_RDU_FOURAE: *row = {h.rdufourae_evaluation_request, false, true}; return true;
    case SD_RDU_TSLA: *row = {h.rdutsla_evaluation_request, false, false}; return true;
    case SD_RDU_THMA: *row = {h.rdu_thma_evaluation_request, false, false}; return true;
    case SD_RDU_LOGGER: *row = {h.rdu_logger_evaluation_request, false, false}; return true;
    case SD_TMVCTRL: *row = {h.tmvctrl_evaluation_request, false, false}; return true;
    case SD_RDU_LOGSRV: *row = {h.rdu_logger_s_evaluation_request, false, false}; return true;
    // A TM-port device changed by a crosspoint or variable would otherwise reach its client
    // only on a general evaluation, which a status change never brings.
    case SD_RDU_QMXTM: *row = {h.qmxtm_evaluation_request, false, false}; return true;
    case SD_RDU_TSL5U: *row = {h.rdutsl5u_evaluation_request, true, true}; return true;
    default:
      return false;
  }
}

BOOL statdev_dispatch(UNIT_TYPE display_type, SDTYPE t, WORD pport, WORD port_idx, SDVIDX device_index,
                      const char* filename, int line) {
  const STATDEV_HOOKS& h = statdev_hooks;
  if (warning_row(t)) {
    _report_error(RPT_WARNING, "tvar not supported for display type", filename, line, FALSE, FALSE);
    return TRUE;
  }
  Row12 row{};
  if (row12(t, &row)) {
    if (!row.port_idx) {
      const BOOL r = row.fn(display_type, t, pport, device_index);
      return row.result ? r : TRUE;
    }
    if (port_idx == NO_PORT_IDX) fatal_empty(__FILE__, __LINE__);
    const BOOL r = row.fn(display_type, t, port_idx, device_index);
    return row.result ? r : TRUE;
  }
  switch (t) {
    // The TDC driver evaluates its displays only on the tally engine's general evaluation,
    // which a display set up or changed at run time never gets: the tally task evaluates it.
    // ZIZU: its driver would only send the old result again; the tally task evaluates the
    // device, and a changed result comes back to the driver as a change post.
    // Switcher names: the server's own evaluation does nothing while the tally engine's
    // queue logic is on, so a name would never follow its expression; the tally task
    // evaluates it and a changed name reaches the server's change post.
    // Barco walls and sources: their wall task evaluates nothing while the queue logic is
    // on; the tally task evaluates each, and the change post queues it for the wall task.
    // Avenue: its driver only evaluates on a general evaluation, which does nothing while
    // the queue logic is on; the tally task evaluates it and a changed result reaches
    // the driver's change post.
    // Zandar PIPs of type 9: nothing else evaluates them while the queue logic is on, so a
    // PIP would never follow its expression; a changed result reaches the change post.
    case SD_RDU_KALEIDO: case SD_RDU_ZANDAR: case SD_RDU_2170: case SD_RDU_TDCA: case SD_RDU_ZIZU: case SD_RDU_GSWR:
    case SD_RDU_BARCONET: case SD_RDU_BARCOSRC: case SD_RDU_AVENUE: case SD_RDU_6630:
      statdev_services.tally_single_evaluation_request(display_type, device_index);
      return TRUE;
    case SD_RDU_KMMVNET: case SD_RDU_KMMVFRM:
      h.kmmv_evaluation_request(display_type, device_index);
      return TRUE;
    case SD_RDU_KLDK2NET: case SD_RDU_KLDK2FRM: case SD_RDU_KLDALTONET: case SD_RDU_KLDALTOFRM:
      if (port_idx == NO_PORT_IDX) {
        statdev_port_idx_register(device_index, NO_PORT_IDX);
        return TRUE;
      }
      return h.kldk2_evaluation_request(display_type, port_idx, device_index);
    case SD_RDU_2110NET: case SD_RDU_2110FRM: case SD_RDU_HVNET: case SD_RDU_HVFRM:
      return h._rdu2110e_evaluation_request(display_type, t, pport, device_index, filename, line);
    default:  // the types without a driver (no device can carry them): nothing
      return TRUE;
  }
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
  const STATDEV_HOOKS& h = statdev_hooks;
  switch (type) {
    case SD_NULL: case SD_RDU_STATIC: return;
    case SD_RDU_3COLOUR: case SD_RDU_2COLOUR: case SD_RDU_1COLOUR: case SD_RDU_2110: case SD_RDU_ULM4:
    case SD_RDU_VEZIZOD:
      h.rdu_msg_change_post(statdev_index); return;
    case SD_RDU_KALEIDO: h.kldo_change_post(statdev_index); return;
    case SD_RDU_AVENUE: h.avenue_change_post(statdev_index); return;
    case SD_RDU_ZANDAR: case SD_RDU_6630: h.zndr_change_post(statdev_index); return;
    case SD_5311: case SD_5312GPO: case SD_VGPIOUT: case SD_5311V: case SD_TCP5312GPO:
      statdev_services.gpiport_change_post(statdev_index); return;
    case SD_RDU_KMMVCOM: h.kmmvcom_change_post(statdev_index); return;
    case SD_RDU_KMMVNET: h.kmmvnet_change_post(statdev_index); return;
    case SD_RDU_KMMVFRM: h.kmmvfrm_change_post(statdev_index); return;
    case SD_RDU_KLDK2NET: h.kldk2net_change_post(statdev_index, port_idx); return;
    case SD_RDU_KLDK2FRM: h.kldk2frm_change_post(statdev_index, port_idx); return;
    case SD_RDU_BARCONET: h.barconet_change_post(statdev_index); return;
    case SD_RDU_BARCOSRC: h.barcosrc_change_post(statdev_index); return;
    case SD_RDU_2170: h.rdu2170_change_post(statdev_index); return;
    case SD_RDU_KLDALTONET: h.kldAltoNet_change_post(statdev_index, port_idx); return;
    case SD_RDU_KLDALTOFRM: h.kldAltoFrm_change_post(statdev_index, port_idx); return;
    case SD_RDU_TSL: h.tsl_msg_change_post(statdev_index); return;
    case SD_RDU_2110NET: case SD_RDU_2110FRM: case SD_RDU_HVNET: case SD_RDU_HVFRM:
      h.rdu2110e_msg_change_post(statdev_index); return;
    case SD_RDU_AVTK: h.avtk_msg_change_post(statdev_index); return;
    case SD_RDU_QMXTM: h.qmxtm_change_post(statdev_index); return;
    case SD_RDU_VIPNET: case SD_RDU_ULM4HD: h.vipnet_change_post(statdev_index); return;
    case SD_RDU_ZIZU: h.rdu_zizu_change_post(statdev_index); return;
    case SD_RDU_TSLC: case SD_RDU_PRD2: h.rdutslc_change_post(statdev_index); return;
    case SD_RDU_TSLS: h.rdutsls_change_post(statdev_index); return;
    case SD_RDU_TSLU: h.rdutslu_change_post(statdev_index); return;
    case SD_RDU_FOURAE: h.rdufourae_change_post(statdev_index); return;
    case SD_RDU_TSLA: h.rdutsla_change_post(statdev_index); return;
    case SD_RDU_TDCA: h.rdutdca_change_post(statdev_index); return;
    case SD_RDU_THMA: h.rdu_thma_change_post(statdev_index); return;
    case SD_RDU_GSWR: h.rdu_gswr_change_post(statdev_index); return;
    case SD_RDU_LOGGER: h.rdu_logger_change_post(statdev_index); return;
    case SD_TMVCTRL: h.tmvctrl_change_post(statdev_index); return;
    case SD_RDU_LOGSRV: h.rdu_logger_s_change_post(statdev_index); return;
    case SD_RDU_TSL5U: h.rdutsl5u_change_post(statdev_index); return;
    default:  // no driver: 10, 12, 30, 41, 44, 54 and anything above 55
      fatal_empty(__FILE__, __LINE__);
      return;
  }
}

BOOL _statdev_evaluation_request(UNIT_TYPE display_type, SDTYPE sdvtype, WORD pport, WORD port_idx,
                                 SDVIDX device_index, const char* filename, int line) {
  statdev_index_is_valid(display_type, device_index, TRUE);
  if (display_type == EXP_NULL) {
    _report_error(RPT_WARNING, "TVAR dspytype unknown", filename, line, FALSE, FALSE);
    return TRUE;
  }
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

BOOL statdev_index_is_valid(UNIT_TYPE unit_type, DEVIDX device_index, BOOL fatal) {
  BOOL valid = FALSE;
  if (device_index == 0xFFFFFFFF) {
    valid = TRUE;
  } else if (unit_type == EXP_STATDEV || unit_type == EXP_BUTTON) {
    valid = (device_index & 0x10000000) != 0 && (device_index & 0x0800F000) == 0;
  } else if (unit_type == EXP_ROPC || unit_type == EXP_QMXTM || unit_type == EXP_RESOURCE) {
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

int statdev_text_compare(SDVIDX statdev_index, const char* str, WORD length) {
  STATDEV_WRITE(lock, statdev_index);
  if (lock.sd == nullptr) return 0;
  return length == 0 ? std::strcmp(str, lock.sd->text[1]) : std::strncmp(str, lock.sd->text[1], length);
}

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
    if (!by_layout || r.sd->layout_index == layout_index || (r.sd->flags & SDFLAG_LAYOUT_DEFAULT))
      selected.push_back(index);
  }
  for (SDVIDX d : selected) {  // no device lock held across the driver calls
    statdev_change_post(d, TRUE);
    statdev_services.tally_sdr_update_request(d);
  }
}

}  // namespace

void statdev_text_layout_refresh_request(WORD physical_port, WORD layout_index) {
  refresh_port(physical_port, true, layout_index);
}

void statdev_text_refresh_request(WORD physical_port) { refresh_port(physical_port, false, 0); }
