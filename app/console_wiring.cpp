// The configuration consoles' rows of the composition root (see console_wiring.h).
#include "console_wiring.h"

#include "config/console/console_hooks.h"
#include "config/console/qmxcona_status.h"
#include "platform/strutil.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

INT console_statdev_sdr_text(SDVIDX statdev_index, char* text, WORD room) {
  if (room == 0) return -1;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return -1;
  // The display drivers' own conversions are not built yet: the result text as it is.
  const WORD length = strncopy(text, sd->text[1], static_cast<WORD>(room - 1));
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return length;
}

BOOL console_statdev_sdrbuf_update(SDVIDX statdev_index, WORD port, WORD (*update)(WORD current, void* ctx),
                                   void* ctx) {
  if (port >= STATDEV_SDRBUF_COUNT) return FALSE;
  STATUS_DEVICE* sd = _sdvalloc_lock(statdev_index, TRUE, __FILE__, __LINE__);
  if (!sd) return FALSE;
  // A device showing local clocks with a cursor gets no reports.
  const bool silent = sd->clk.local_clock_count != 0 && sd->cursor[0] != 0xFFFF;
  if (!silent) sd->sdrbuf[port] = update(sd->sdrbuf[port], ctx);
  _sdvalloc_unlock(statdev_index, __FILE__, __LINE__);
  return silent ? FALSE : TRUE;
}

void console_wiring_fill() {
  CONSOLE_HOOKS& c = console_hooks;
  c.statdev_get_return_address = statdev_get_return_address;  // status devices
  c.statdev_get_name = statdev_get_name;                      // status devices
  c.statdev_sdr_text = console_statdev_sdr_text;              // status devices
  c.statdev_sdrbuf_update = console_statdev_sdrbuf_update;    // status devices
  c.statdev_reference_delete = statdev_reference_delete;      // status devices
  // The ZMODEM watcher is not built: a break bit pauses the console and the pause
  // runs in the ZMODEM line format.
  c.zmodem_char = qmxcona_zmodem_char_standin;
  c.zmodem_format = qmxcona_zmodem_format_standin;
  // On their defaults until their owners are built: clock_time_synched,
  // clock_reference_present, clock_date_synched (clock), vidiru_* (net),
  // xover_local_mode (panel).
}
