// Status-device evaluation (see tally_sdr.h).
#include "tally/tally_sdr.h"

#include <cstdio>
#include <cstring>

#include "config/console/qmvumd.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_cmdvar.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_update.h"
#include "tally/tally_hooks.h"
#include "tally/tallyque.h"

namespace {

constexpr int DBG_SHOW_CHANGE = 16;  // "0 - Show change events"

bool index_has_device_form(SDVIDX index) {
  // The shared check passes 0xFFFFFFFF as a valid "no object", so the null index has to be refused
  // by a test of its own.
  if (tallyqueue_output_object_index_is_valid(index, TOOBJ_UMD, FALSE) && index != SDVIDX_NULL) return true;
  REPORT_ERROR(RPT_SOFTWARE, "Attempt to evaluate invalid tally object ");
  dbg_printf("%x ", index);
  return false;
}

// Copies at most EXP_TEXT_MAX characters of a text line (which need not hold a NUL).
void copy_line(char* to, const char* line) {
  // The target needs room for EXP_TEXT_MAX + 1 characters, the last one for the NUL.
  const size_t n = strnlen(line, EXP_TEXT_MAX);
  memcpy(to, line, n);
  to[n] = '\0';
}

// Asks for the device's reports: the serial console's through the refresh list, the
// networked consoles', the peer units' and the web console's directly. FALSE when the
// index failed its second check.
bool request_reports(SDVIDX index) {
  // Held across marking and queueing. The refresh task unqueues and clears the pending bit under
  // the same lock, so bit and list membership change together.
  rws_lockw(&refresh_list_rws);
  if (tally_sdr_ops.QMXcona_online()) {
    // A non-zero answer means the report-pending bit was already set: the device is on the list
    // and must not be linked a second time.
    if (!statdev_sdr_update(index, TRUE)) {
      if (!index_has_device_form(index)) {
        rws_unlockw(&refresh_list_rws);
        return false;
      }
      queueSDV_after(QUEUESDV_NO_USER, index, statdev_sdr_refresh_list.end, &statdev_sdr_refresh_list.start,
                    &statdev_sdr_refresh_list.end);
      ++SDRwaitEvent.queued;
    }
    // Released for a device that was already listed too; an extra wake-up just finds less, or
    // nothing, to send.
    ReleaseSemaphore(refresh_semaphore, 1, nullptr);
  }
  tally_hooks.vidiru_sdr_update_request(index);
  tally_sdr_ops.qmvnet_sdr_update_request(index);
  tally_hooks.wapi_statdev_report_request(index);
  rws_unlockw(&refresh_list_rws);
  return true;
}

}  // namespace


BOOL tally_queue_logic_enable = TRUE;

const TALLY_SDR_OPS tally_sdr_ops_default = {
    .QMXcona_online = QMXcona_online,
    .QMXcona_tx_busy = QMXcona_tx_busy,
    .send_status_device_report = send_status_device_report,
    .qmvnet_sdr_update_request = qmvnet_sdr_update_request,
};
TALLY_SDR_OPS tally_sdr_ops = tally_sdr_ops_default;

WORD __tally_single(SDVIDX statdev_index, const UNIT_SDV* unit_info, const char* cfile, int line) {
  if (!index_has_device_form(statdev_index)) return 0;
  const UNIT_SDV* unit = unit_info != nullptr ? unit_info : &statdev_unit;

  char expression[EXP_TEXT_SIZE];
  bool editing = false;
  {
    // This scope ends before the evaluation, which works on the local copy and so does not hold up
    // the port.
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return 0;
    copy_line(expression, w.sd->text[0]);
    // A cursor of 0xFFFF means nobody is editing the text. With any other value the edit variant
    // below runs and also yields the positions.
    editing = w.sd->cursor[0] != 0xFFFF;
  }
  const TALLY_OBJECT_TYPE type = tally_queue_status_device_object_type(statdev_index);

  char result[EXP_TEXT_SIZE] = "";
  int length;
  if (!editing) {
    length = _GetResultTextSdv(result, expression, statdev_index, unit, nullptr, FALSE, TRUE, type, cfile, line);
  } else {
    WORD positions[STATDEV_TEXT_SIZE] = {};
    length = _GetResultTextEdit(result, expression, positions, statdev_index, unit, nullptr, FALSE, FALSE, type,
                                cfile, line);
    STATDEV_WRITE(w, statdev_index);
    if (w.sd != nullptr) {
      w.sd->cursor[1] = static_cast<WORD>(w.sd->cursor[0] & 0x0FFF);
      w.sd->anchor[1] = static_cast<WORD>(w.sd->anchor[0] & 0x0FFF);
      memcpy(w.sd->pos, positions, sizeof w.sd->pos);
    }
  }
  result[EXP_TEXT_MAX] = '\0';
  if (length > EXP_TEXT_SIZE) tally_parse_overflow_log(expression, result);

  WORD change = 0;
  bool report_wanted = false;
  {
    // The device is looked up again because the lock was free during the evaluation; flags and old
    // text are read as they are now.
    STATDEV_WRITE(w, statdev_index);
    if (w.sd == nullptr) return 0;  // removed while it was evaluated
    // The flag is consumed here, so it forces one change even when the text stays the same.
    if (w.sd->flags & SDFLAG_EDIT) {
      w.sd->flags = static_cast<WORD>(w.sd->flags & ~SDFLAG_EDIT);
      change |= TALLY_CHG_FORCED;
    }
    char* old_text = w.sd->text[1];
    // At most one of the three text bits is set, and the forced bit may join it: "" replaced by
    // "CAM 1" gives 0x01, or 0x09 when forced.
    if (strncmp(old_text, result, STATDEV_TEXT_SIZE) != 0) {
      if (result[0] == '\0')
        change |= TALLY_CHG_EMPTIED;
      else if (old_text[0] == '\0')
        change |= TALLY_CHG_APPEARED;
      else
        change |= TALLY_CHG_TEXT;
      if (debug_flag[DBG_SHOW_CHANGE]) dbg_printf("\ntallyChange:<%.299s>,<%s>", old_text, result);
      copy_line(old_text, result);
    }
    // Asks for a report without counting as a change: the driver gets no post and the returned
    // bits stay as they are.
    if (w.sd->flags & SDFLAG_UPDATE) {
      w.sd->flags = static_cast<WORD>(w.sd->flags & ~SDFLAG_UPDATE);
      report_wanted = true;
    }
  }

  const WORD local_change = statdev_local_change(statdev_index) ? TALLY_CHG_CMDVAR : 0;
  if (change != 0 || local_change != 0) {
    if (debug_flag[DBG_SHOW_CHANGE])
      dbg_printf("\ntallyChange: sdvidx=%x chg=%d,%d %s-%d ", statdev_index, change, local_change,
                 extract_filename(cfile), line);
    // The command-variable bit is not passed on, so a change of that variable alone is posted with
    // change 0.
    statdev_change_post(statdev_index, change);
  }
  if ((report_wanted || change != 0 || local_change != 0) && !request_reports(statdev_index)) return 0;
  return static_cast<WORD>(change | local_change);
}

void tally_parse_overflow_log(const char* source, const char* parsed) {
  debug_file_lock();
  // If the debug file is already open, its handle is used and left open; only a file opened here
  // is closed again.
  const bool opened = debug_file_writeable() == nullptr;
  FILE* file = opened ? debug_file_open("a+") : debug_file_writeable();
  if (file != nullptr) {
    fprintf(file, "\nparse buffer overflow %.80s-%.80s", source, parsed);
    if (opened) debug_file_close();
  }
  debug_file_unlock();
  REPORT_ERROR(RPT_FATAL, "");
}

void tally_sdr_update_request(SDVIDX) {}
