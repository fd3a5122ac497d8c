// Helpers of the named-clock tests: a fixture with recording fakes in the store, the
// reports, the display driver's update request and the system clock; CS, TS and YS
// records; serial display devices with set IDs; and the consistency check of the
// clock and port lists.
#pragma once

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/sysport.h"
#include "queue/queue.h"
#include "statdev/clock1.h"
#include "statdev/clock1_internal.h"
#include "statdev/tcr.h"
#include "statdev_registry_util.h"

namespace clocktest {

// What the fakes saw.
struct Calls {
  std::vector<std::string> stored;   // CS records stored
  std::vector<std::string> deleted;  // CS records deleted
  std::vector<std::string> pages;    // debug page prefixes enabled
  int time_reports = 0, date_reports = 0, ext_time = 0, ext_date = 0, updates = 0;
  std::vector<timeval> clock_sets;  // system clock settings
};
inline Calls calls;
// The system clock as the fake reads it.
inline timeval fake_now{};

inline int fake_get(timeval* tv) {
  *tv = fake_now;
  return 0;
}
inline int fake_set(const timeval* tv) {
  calls.clock_sets.push_back(*tv);
  return 0;
}

// The local time of day a system-clock value stands for.
inline std::tm local_of(const timeval& tv) {
  std::tm tm{};
  const time_t t = tv.tv_sec;
  localtime_r(&t, &tm);
  return tm;
}

// Resolved path of a file under the root folder.
inline std::string unit_path(const char* name) {
  char path[1024];
  _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
  return path;
}

inline std::string read_file(const std::string& path) {
  std::string out;
  if (FILE* f = fopen(path.c_str(), "rb")) {
    char buf[64];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
  }
  return out;
}

inline void write_file(const std::string& path, const std::string& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// Three little-endian int32 values.
inline std::string le3(int a, int b, int c) {
  std::string s;
  for (int v : {a, b, c})
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((static_cast<unsigned>(v) >> (8 * i)) & 0xFF));
  return s;
}

// A CS record: name, NUL, the five digits, the frame-rate code, the adjustment
// (hhmmssff) and two NUL-terminated texts.
inline std::string cs_record(const std::string& name, char mode, const char* code = "29",
                             const char* adjustment = "00000000", char adj_ctrl = '0', char direction = '0') {
  std::string r = name;
  r.push_back('\0');
  r.push_back(mode);
  r.push_back(direction);
  r.push_back('0');  // reference
  r.push_back(adj_ctrl);
  r.push_back('0');  // override
  r += code;
  r += adjustment;
  r += "text1";
  r.push_back('\0');
  r += "text2";
  r.push_back('\0');
  return r;
}

// Runs a handler on a heap copy of exactly the record's bytes; the length consumed.
inline WORD run_record(BOOL (*handler)(char*, WORD*, WORD, WORD, WORD), const std::string& record,
                  bool with_length = true) {
  std::vector<char> copy(record.begin(), record.end());
  WORD used = 0xFFFF;
  EXPECT_TRUE(handler(copy.data(), with_length ? &used : nullptr, static_cast<WORD>(copy.size()), 2, 128));
  return used;
}

inline WORD index_of(const char* name) {
  WORD idx = CLOCK_NONE;
  return get_clock_index(name, &idx) ? idx : CLOCK_NONE;
}

// A copy of a clock's record (fps 0 when the clock is not in use).
inline RDU_CLOCK clock_copy(WORD idx) {
  CLOCK_TABLE_READ(t);
  const RDU_CLOCK* c = t.clock(idx);
  RDU_CLOCK copy{};
  if (c) copy = *c;
  return copy;
}

class ClockTest : public sdvtest::RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // Printed lines keep their leading "\n" (no time stamp in front).
    saved_timestamp_ = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    calls = Calls{};
    fake_now = {1700000000, 250000};
    sysport_clock = {fake_get, fake_set};
    clock_services = clock_services_default;
    clock_services.cfg_store = [](WORD mtype, const char* m, WORD len, WORD, const char*, int) -> BOOL {
      EXPECT_EQ(mtype, CLOCK_MTYPE_CS);
      calls.stored.emplace_back(m, len);
      return TRUE;
    };
    clock_services.cfg_delete = [](WORD mtype, const char* m, WORD len) -> BOOL {
      EXPECT_EQ(mtype, CLOCK_MTYPE_CS);
      calls.deleted.emplace_back(m, len);
      return TRUE;
    };
    clock_services.send_time_report = [] { ++calls.time_reports; };
    clock_services.send_date_report = [] { ++calls.date_reports; };
    statdev_hooks.ExtPortRequestTimeReport = [] { ++calls.ext_time; };
    statdev_hooks.ExtPortRequestDateReport = [] { ++calls.ext_date; };
    static const DRIVER_DESC clocks = {.name = "clocks", .clock_update_request = [] { ++calls.updates; }};
    test_drivers().add(&clocks);
    statdev_hooks.dbg_page_type_enable = [](const char* name) { calls.pages.emplace_back(name); };
    tcr_reset();
    unlink(unit_path("clock.dat").c_str());
    unlink(unit_path("clock.tmp").c_str());
    sdvtest::captured([] { ASSERT_TRUE(clock_init()); });
  }
  void TearDown() override {
    unlink(unit_path("clock.dat").c_str());
    rmdir(unit_path("clock.tmp").c_str());
    unlink(unit_path("clock.tmp").c_str());
    sdvtest::captured([] { clock_init(); });
    tcr_reset();
    sysport_clock = sysport_clock_system;
    clock_services = clock_services_default;
    dbg_printf_timestamp = saved_timestamp_;
    RegistryTest::TearDown();
  }

  // A clock defined with mode 1, frame-rate code 29 and no adjustment.
  static WORD define(const char* name, const char* code = "29", const char* adjustment = "00000000",
                     char mode = '1', char adj_ctrl = '0') {
    sdvtest::captured([&] { run_record(clock_create, cs_record(name, mode, code, adjustment, adj_ctrl)); });
    return index_of(name);
  }

 private:
  BOOL saved_timestamp_ = TRUE;
};

// A serial display unit (model 91) on physical port `port_no` with the given ID.
inline SDVIDX make_display(const char* name, const char* key, WORD id, WORD port_no = 2) {
  sdvtest::DeviceSpec spec{name, key};
  spec.type = SD_RDU_3COLOUR;
  spec.port_no = port_no;
  const SDVIDX sdv = sdvtest::make_device(spec);
  if (sdv == SDVIDX_NULL) return sdv;
  STATDEV_WRITE(w, sdv);
  w.sd->id = id;
  return sdv;
}

inline WORD port_of(SDVIDX sdv) {
  STATDEV_READ(r, sdv);
  return clock_detail::logical_port(*r.sd);
}

// One evaluation of a device showing the clocks named (each with the SP digits given).
struct Field {
  const char* clock;
  std::vector<WORD> digits;
};
inline void evaluate(SDVIDX sdv, const std::vector<Field>& fields) {
  clock_assignment_setup(sdv);
  for (const Field& f : fields) {
    clock_display_start(sdv, f.clock);
    for (WORD d : f.digits) clock_display(sdv, d, nullptr);
  }
  clock_assignment_check(sdv);
}

inline CLOCK_CTRL clk_of(SDVIDX sdv) {
  STATDEV_READ(r, sdv);
  return r.sd->clk;
}

// Every port count, queue node and assignment bit agrees with the lists: a port's
// clock list holds exactly the clocks with a device there, each device listed under a
// clock has its bit and node, and no other device has either.
inline ::testing::AssertionResult lists_consistent(const std::vector<SDVIDX>& devices) {
  CLOCK_TABLE_READ(t);
  for (WORD p = 0; p < CLOCK_PORTS; ++p) {
    WORD length = 0, assignments = 0;
    bool in_queue[CLOCK_MAX] = {};
    for (WORD node = clock_list[p].start; node != 0xFFFF;) {
      WORD c = CLOCK_NONE;
      const WORD next = queue_forward(&c, node);
      if (c >= CLOCK_MAX || clock_qindex[p][c] != node)
        return ::testing::AssertionFailure() << "port " << p << " node " << node << " clock " << c;
      in_queue[c] = true;
      ++length;
      node = next;
    }
    if (length != clock_list_length[p])
      return ::testing::AssertionFailure() << "port " << p << " length " << clock_list_length[p] << " != " << length;
    for (WORD c = 0; c < CLOCK_MAX; ++c) {
      if (!in_queue[c] && clock_qindex[p][c] != CLOCK_NONE)
        return ::testing::AssertionFailure() << "port " << p << " stale node of clock " << c;
      const RDU_CLOCK* rc = t.clock(c);
      WORD devices_here = 0;
      for (WORD node = rc ? rc->statdev_list[p].start : 0xFFFF; node != 0xFFFF;) {
        SDVIDX sdv = SDVIDX_NULL;
        const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &sdv, node);
        const CLOCK_CTRL k = clk_of(sdv);
        if (port_of(sdv) != p || k.qindex[c] != node || !(k.assignment[c / 8] & (1u << (c % 8))))
          return ::testing::AssertionFailure() << "clock " << c << " lists device " << std::hex << sdv
                                               << " without its bit or node";
        ++devices_here;
        node = next;
      }
      assignments = static_cast<WORD>(assignments + devices_here);
      if ((devices_here > 0) != in_queue[c])
        return ::testing::AssertionFailure() << "port " << p << " clock " << c << " devices " << devices_here
                                             << " in queue " << in_queue[c];
    }
    if (assignments != clock_assignment_count[p])
      return ::testing::AssertionFailure() << "port " << p << " assignments " << clock_assignment_count[p]
                                           << " != " << assignments;
  }
  for (SDVIDX sdv : devices) {
    const CLOCK_CTRL k = clk_of(sdv);
    for (WORD c = 0; c < CLOCK_MAX; ++c) {
      const bool bit = (k.assignment[c / 8] & (1u << (c % 8))) != 0;
      if (bit != (k.qindex[c] != CLOCK_NONE))
        return ::testing::AssertionFailure() << "device " << std::hex << sdv << std::dec << " clock " << c
                                             << " bit " << bit << " node " << k.qindex[c];
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace clocktest
