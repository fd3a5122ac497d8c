// Fuzz target: arbitrary (cause, data) interrupts of the time-code reader, then the
// task's flag handling; afterwards every control-block field must be within range.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "statdev/tcr.h"

namespace {

// The byte that data-port reads return. While it is null, the data port reads 0x10 like the other
// ports.
const uint8_t* next_data = nullptr;
int fz_inp(WORD port) { return port == TCR_DATA_PORT && next_data ? *next_data : 0x10; }
void fz_outp(WORD, int) {}
void fz_nothing() {}
void fz_signal(HANDLE) {}
BOOL fz_wait(DWORD) { return FALSE; }
BOOL fz_abort() { return TRUE; }
DWORD fz_one() { return 1; }
DWORD fz_zero() { return 0; }
int fz_clock_set(const struct timeval*) { return 0; }

void check(bool ok) {
  if (!ok) abort();
}

void check_time(const TCTIME& t) {
  check(t.type >= TCR_TC_TYPE_NONE && t.type <= TCR_TC_TYPE_ERROR);
  // Day, month and year have only an upper limit here, so 0 passes for each of them.
  check(t.time[TCF_FRAMES] < TCR_FRAMES_MAX && t.time[TCF_SECONDS] < 60 && t.time[TCF_MINUTES] < 60 &&
        t.time[TCF_HOURS] < 24);
  check(t.time[TCF_DAY] <= 31 && t.time[TCF_MONTH] <= 12 && t.time[TCF_YEAR] <= 99);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  error_fatal = FALSE;
  debug_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tcr_reset();
  tcr_port_io.inp = fz_inp;
  tcr_port_io.outp = fz_outp;
  tcr_port_io.wake = fz_nothing;
  tcr_port_io.signal = fz_signal;
  tcr_port_io.wait_event = fz_wait;
  tcr_port_io.task_abort = fz_abort;
  tcr_port_io.inta_count = fz_one;
  tcr_port_io.inta_time = fz_zero;
  tcr_port_io.tick2 = fz_zero;
  // A time that the reader sets goes to this stub and leaves the machine's clock alone; the system
  // functions are put back before returning.
  sysport_clock.set = fz_clock_set;
  if (size > 0) {
    // The first byte chooses the settings: clock sync, date format, frame offset.
    tcrClockSync(data[0] & 1);
    // For a first byte of 0x0D the sync is 1, the date format is (0x0D >> 1) & 3 = 2 and the
    // offset is 1.
    tcrSetDateFormat(static_cast<TCR_DATE_FORMAT>((data[0] >> 1) & 3));
    tcrSetClockOffset((data[0] >> 3) & 1);
    ++data;
    --size;
  }
  // Bytes are taken in pairs of cause and data. With 5 bytes left, two interrupts run and the
  // fifth byte is ignored; with none left, i + 1 < size is false at once.
  for (size_t i = 0; i + 1 < size; i += 2) {
    next_data = &data[i + 1];
    tcrInterrupt(TCR_SR_PORT, data[i], 0);
    // Bit 0 of the cause also decides whether the flags are handled now, so an input can let
    // several interrupts pile up before the task's turn.
    if (data[i] & 0x01) tcr_handle_flags();
  }
  // The input buffer belongs to the fuzzer, so no pointer into it is kept past the loop.
  next_data = nullptr;
  tcr_handle_flags();
  TCR_CB cb;
  tcrGetCB(&cb);
  check(cb.status >= TCR_HARDWARE_UNDETERMINED && cb.status <= TCR_READER_OKAY);
  check(cb.tcStatus >= TCR_TC_NOT_PRESENT && cb.tcStatus <= TCR_TC_PRESENT);
  check(cb.type >= TCR_TC_TYPE_NONE && cb.type <= TCR_TC_TYPE_ERROR);
  check(cb.dateFormat >= TCR_DATE_NONE && cb.dateFormat <= TCR_DATE_SMPTE);
  check_time(cb.tctime);
  check_time(cb.ofsTime);
  const TCR_READER* r = tcr_reader();
  check(r->tcType >= TCR_TC_TYPE_NONE && r->tcType <= TCR_TC_TYPE_ERROR);
  check(r->current_time[TCF_FRAMES] < TCR_FRAMES_MAX && r->current_time[TCF_SECONDS] < 60 &&
        r->current_time[TCF_MINUTES] < 60 && r->current_time[TCF_HOURS] < 24);
  sysport_clock = sysport_clock_system;
  return 0;
}
