// The ZIZU link's receive road: one 255-byte frame (a name response of 28 long names,
// the longest a switcher sends and more) fed byte by byte to rdu_zizu_intpt on the
// serial device seam, its message then taken off the ring.
//   IntptFrame: the frame through the receive machine (answered with ACK).
//   ReadBytesOnly: the same bytes read through the same seam, nothing else done.
//   Goal: IntptFrame within 3 x ReadBytesOnly.
// The port task's name road on a pty whose master a fake switcher plays, answering
// every name at once with ACK and a name response:
//   Drain100: 100 devices of one port change their names; the time until the port has
//     no name waiting (each name framed, sent, acknowledged and answered in turn).
//   BareExchange100: the same 100 name frames exchanged over a pty pair of the same set
//     (port 4's, which the driver never opens) by this thread and a second fake's, with
//     nothing else done.
// The serial layer's pause between transmitted bytes is set to 0 for both, so the
// figures compare the driver's work with the bare exchange, not the line's pacing.
//   Goal: Drain100 within 2 x BareExchange100, and under 1 s.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm_models.h"
#include "drivers/names/names_time.h"
#include "memory/memmap.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "support/child_process.h"
#include "support/fake_zizu_switcher.h"
#include "support/unit_root.h"
#include "tally/variable.h"

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"
#include "drivers/names/rdu_zizu.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/report.h"
#include "support/driver_table_fake.h"

namespace {

constexpr WORD kZizuBenchPort = 5;
std::vector<BYTE> zizu_bench_wire;
size_t zizu_bench_at = 0;
DWORD zizu_bench_tick() { return 1; }
DWORD (*zizu_bench_real_tick)() = nullptr;

ssize_t zizu_bench_read(int, void* buf, size_t) {
  *static_cast<BYTE*>(buf) = zizu_bench_wire[zizu_bench_at++ % zizu_bench_wire.size()];
  return 1;
}
ssize_t zizu_bench_write(int, const void*, size_t n) { return static_cast<ssize_t>(n); }

void zizu_bench_setup() {
  static bool done = false;
  if (done) return;
  done = true;
  error_fatal = FALSE;
  zizu_bench_real_tick = exec_timer_tick;
  exec_timer_tick = zizu_bench_tick;
  serial_enable = TRUE;
  port_fd[kZizuBenchPort] = 1000;
  serial_device_ops.read = zizu_bench_read;
  serial_device_ops.write = zizu_bench_write;
  std::vector<BYTE> data{0x02, 0x02, 0x01, 28};
  while (data.size() < 255) data.push_back(static_cast<BYTE>('A' + data.size() % 26));
  BYTE sum = 0;
  for (BYTE b : data) sum = static_cast<BYTE>(sum + b);
  zizu_bench_wire = {0x02, 255};
  zizu_bench_wire.insert(zizu_bench_wire.end(), data.begin(), data.end());
  zizu_bench_wire.push_back(static_cast<BYTE>(0x100 - sum));
  rdu_zizu_init();
  rdu_zizu_entry_take(kZizuBenchPort);
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[rdu_zizu_port_lookup[kZizuBenchPort]];
  for (HANDLE* h : {&p._event_tx_req, &p._event_tx_ack, &p._event_tx_nak, &p._event_rx_msg})
    *h = CreateEvent(nullptr, FALSE, FALSE, "zizu bench");
  rdu_zizu_link_reset(p);
}

void BM_ZizuIntptFrame(benchmark::State& state) {
  zizu_bench_setup();
  for (auto _ : state) {
    zizu_bench_at = 0;
    for (size_t i = 0; i < zizu_bench_wire.size(); ++i) rdu_zizu_intpt(kZizuBenchPort, AE_RECEIVE, nullptr);
    benchmark::DoNotOptimize(rdu_zizu_rx_take(kZizuBenchPort));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zizu_bench_wire.size()));
}
BENCHMARK(BM_ZizuIntptFrame);

void BM_ZizuReadBytesOnly(benchmark::State& state) {
  zizu_bench_setup();
  for (auto _ : state) {
    zizu_bench_at = 0;
    for (size_t i = 0; i < zizu_bench_wire.size(); ++i) {
      BYTE b = 0;
      AsyncReceiveChar(kZizuBenchPort, &b);
      benchmark::DoNotOptimize(b);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * zizu_bench_wire.size()));
}
BENCHMARK(BM_ZizuReadBytesOnly);

constexpr WORD kZizuDrainPort = 3;
constexpr WORD kZizuBarePort = 4;
constexpr int kZizuDrainNames = 100;

// The unit as far as the driver needs it, on a temporary root whose serial devices are
// ptys, and the fake switcher on port 3's master; made once.
struct ZizuBenchUnit {
  qmxtest::TempDir dir;
  int master[ASYNC_PORT_COUNT] = {};
  int hold[ASYNC_PORT_COUNT] = {};
  std::unique_ptr<qmxtest::FakeZizuSwitcher> sw;
  std::unique_ptr<qmxtest::FakeZizuSwitcher> bare;
  std::vector<SDVIDX> devices;
  bool driver = false;

  ZizuBenchUnit() {
    qmxtest::start_core_on_root(dir.path());
    exec_init2();
    exec_task_thread_execute();
    pgm_memory_init();
    sdvalloc_init();
    comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
    serial_enable = FALSE;
    comm_setup();
    statdev_init();
    variable_init();
    comled_reset();
    mkdir((dir.path() + "/dev").c_str(), 0755);
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      master[port] = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master[port]);
      unlockpt(master[port]);
      termios t{};
      tcgetattr(master[port], &t);
      cfmakeraw(&t);
      tcsetattr(master[port], TCSANOW, &t);
      fcntl(master[port], F_SETFL, fcntl(master[port], F_GETFL) | O_NONBLOCK);
      if (symlink(ptsname(master[port]), (dir.path() + port_name[port]).c_str()) != 0) std::perror("symlink");
      hold[port] = open(ptsname(master[port]), O_RDWR | O_NOCTTY);
      tcgetattr(hold[port], &t);
      cfmakeraw(&t);
      tcsetattr(hold[port], TCSANOW, &t);
    }
    sw = std::make_unique<qmxtest::FakeZizuSwitcher>(master[kZizuDrainPort]);
    bare = std::make_unique<qmxtest::FakeZizuSwitcher>(master[kZizuBarePort]);
    serial_tx_delay = 0;
  }

  // The driver with its devices on port 3, their first names drained.
  void start_driver() {
    if (driver) return;
    driver = true;
    // The link benchmarks' seam and clock give way to the real ones.
    if (zizu_bench_real_tick) exec_timer_tick = zizu_bench_real_tick;
    serial_device_ops = serial_device_ops_system;
    port_fd[kZizuBenchPort] = -1;
    serial_enable = TRUE;
    comm_async_init();
    names_time.duration = [](DWORD nominal_ms) { return nominal_ms / 20; };
    rdu_zizu_services.setup_wait = [] {};
    rdu_zizu_services.comm_wait = [] {};
    test_drivers().set(SD_RDU_ZIZU, &rdu_zizu_driver, false);
    rdu_zizu_init();
    for (int id = 1; id <= kZizuDrainNames; ++id) {
      char name[32];
      char key[16];
      std::snprintf(name, sizeof name, "ZB%d", id);
      std::snprintf(key, sizeof key, "1%X%03d2", kZizuDrainPort, id);
      const SDVIDX port = sdvalloc_port_create(name, 1, RM_RDU_ZIZU, kZizuDrainPort, 300);
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      sname_insert(name, index);
      saddr_insert(key, index);
      statdev_setup(index, 1, kZizuDrainPort, 0, 0, 2, 0, 16, SD_RDU_ZIZU);
      {
        STATDEV_WRITE(w, index);
        w.sd->id = static_cast<WORD>(id);
        w.sd->section = 2;
      }
      statdev_device_text_compare(index, "START");
      rdu_zizu_setup(kZizuDrainPort, 0, 0, "", RM_RDU_ZIZU, index, TRUE);
      devices.push_back(index);
    }
    drained(30000);
  }
  static bool drained(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (rdu_zizu_busy()) {
      if (std::chrono::steady_clock::now() > end) return false;
    }
    return true;
  }
};

ZizuBenchUnit& zizu_bench_unit() {
  static ZizuBenchUnit* unit = new ZizuBenchUnit();
  return *unit;
}

// Reads from fd until `count` bytes came; false after 2 s.
bool zizu_bench_read(int fd, BYTE* buf, size_t count) {
  size_t got = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) continue;
    const ssize_t n = read(fd, buf + got, count - got);
    if (n > 0) got += static_cast<size_t>(n);
  }
  return true;
}

void BM_ZizuBareExchange100(benchmark::State& state) {
  ZizuBenchUnit& u = zizu_bench_unit();
  const int fd = u.hold[kZizuBarePort];
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int id = 1; id <= kZizuDrainNames; ++id) {
      const std::string text = (round % 2 ? "A" : "B") + std::to_string(id);
      const qmxtest::ZizuBytes frame = qmxtest::zizu_frame(qmxtest::zizu_name_message(true, static_cast<BYTE>(id), text));
      if (write(fd, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) state.SkipWithError("write");
      BYTE answer[1 + 16];  // ACK, then the name response's frame
      if (!zizu_bench_read(fd, answer, sizeof answer)) {
        state.SkipWithError("no answer");
        return;
      }
      const BYTE ack = 0x06;
      if (write(fd, &ack, 1) != 1) state.SkipWithError("write");
    }
  }
}
BENCHMARK(BM_ZizuBareExchange100)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZizuDrain100(benchmark::State& state) {
  ZizuBenchUnit& u = zizu_bench_unit();
  u.start_driver();
  int round = 0;
  for (auto _ : state) {
    ++round;
    for (int i = 0; i < kZizuDrainNames; ++i) {
      const std::string text = (round % 2 ? "A" : "B") + std::to_string(i + 1);
      statdev_device_text_compare(u.devices[static_cast<size_t>(i)], text.c_str());
      rdu_zizu_change_post(u.devices[static_cast<size_t>(i)]);
    }
    if (!ZizuBenchUnit::drained(10000)) {
      state.SkipWithError("names not drained");
      return;
    }
  }
}
BENCHMARK(BM_ZizuDrain100)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
