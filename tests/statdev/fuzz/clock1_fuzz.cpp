// libFuzzer target of the clock records (CS, TS, YS): any bytes, on a heap copy of
// exactly their length (so that ASan catches a read past the content), are applied to
// each handler. The length consumed never passes the content, and the system clock is
// set only to a time and date whose fields were all in range. Clocks made are deleted
// after each input.
#include <sys/time.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/sysport.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/tcr.h"
#include "support/child_process.h"
#include "support/unit_root.h"

namespace {

constexpr size_t kMaxInput = 200;
constexpr time_t kNow = 1700000000;

std::vector<timeval> sets;

int fz_get(timeval* tv) {
  *tv = {kNow, 0};
  return 0;
}
int fz_set(const timeval* tv) {
  sets.push_back(*tv);
  return 0;
}
BOOL fz_store(WORD, const char*, WORD, WORD, const char*, int) { return TRUE; }
BOOL fz_delete(WORD, const char*, WORD) { return TRUE; }

void check(bool ok) {
  if (!ok) abort();
}

int days_in(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

// The record applied to a handler through a copy of exactly its bytes.
WORD run(BOOL (*handler)(char*, WORD*, WORD, WORD, WORD), const uint8_t* data, size_t size) {
  auto record = std::make_unique<char[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(record.get(), data, size);
  WORD length = 0xFFFF;
  handler(record.get(), &length, static_cast<WORD>(size), 2, 128);
  check(length <= size);
  return length;
}

// The root folder: in memory when the machine has /dev/shm, since TS and YS rewrite
// "clock.dat" (with fsync) for nearly every input.
std::string root_path() {
  static qmxtest::TempDir fallback;
  char tmpl[] = "/dev/shm/qmxclockXXXXXX";
  if (mkdtemp(tmpl) == nullptr) return fallback.path();
  static std::string shm = tmpl;
  atexit([] {
    const std::string cmd = "rm -rf '" + shm + "'";
    if (system(cmd.c_str()) != 0) {
    }
  });
  return shm;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root_path()) || !pgm_memory_init()) abort();
  object_init();
  fileuser_init();
  sdvalloc_init();
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  if (!statdev_init()) abort();
  sysport_clock = {fz_get, fz_set};
  clock_services.cfg_store = fz_store;
  clock_services.cfg_delete = fz_delete;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
  if (!clock_init()) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  run(clock_create, data, size);

  sets.clear();
  run(clock_time_set, data, size);
  check(sets.size() <= 1);
  if (!sets.empty()) {
    // Only a record whose fields are in range sets the clock, to exactly those fields.
    const char* m = reinterpret_cast<const char*>(data);
    check(size >= 11);
    const int h = n_atoi(m + 1, 2), mi = n_atoi(m + 3, 2), s = n_atoi(m + 5, 2), f = n_atoi(m + 7, 2);
    const int fps = n_atoi(m + 9, 2) + 1;
    check(h <= 23 && mi <= 59 && s <= 59 && f < fps);
    std::tm tm{};
    const time_t t = sets[0].tv_sec;
    localtime_r(&t, &tm);
    check(tm.tm_hour == h && tm.tm_min == mi && tm.tm_sec == s);
  }

  sets.clear();
  run(clock_date_set, data, size);
  check(sets.size() <= 1);
  if (!sets.empty()) {
    const char* m = reinterpret_cast<const char*>(data);
    check(size >= 10);
    const int year = n_atoi(m + 1, 4), month = n_atoi(m + 5, 2), day = n_atoi(m + 7, 2);
    check(month >= 1 && month <= 12 && day >= 1 && day <= days_in(year, month));
  }
  check(clock_time_synched() != 0);
  check(clock_date_sync >= CDS_INT && clock_date_sync <= CDS_SMPTE);

  // Back to an empty clock table.
  clock_init();
  return 0;
}
