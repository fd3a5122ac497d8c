// Serial displays: reading a full result text and building the TSL, Thomson and TDC
// frames (goal under 1 µs each), and for TSL the time from a change post to the first
// byte of its frame on the line (a pty master), with 1 and with 100 displays on the
// port. The latency benchmarks report p50 and p99 in µs.
//   BM_ChangePostToFirstByte: the change is posted on an idle line, once the previous
//     frame's transmit-done has been signalled (goal: p99 under 1 ms).
//   BM_ChangePostToFirstByteLineBusy: the change is posted as soon as the previous
//     frame's last byte is read, so the new frame first waits for that frame's
//     transmit-done (the serial layer's transmit pause, 300 µs, comes after each byte);
//     shown for comparison, no goal.
//   BM_ComposeCodes299: the display message language's composer, a 299-character result
//     with codes (LIN, AC lamps and colours, AF, CH, "%") into the port's transmit
//     buffer, no transmission (goal: within 20 x BM_ReadAndFrame299 of the same run).
// The reader spins on a zero-time poll of the pty master, so the figures hold the
// driver's task wake-up, its work and the pty's own delivery, not the reader's wake-up.
// Rare waits of several ms (max_us, over_1ms) are the machine's: on a virtual machine a
// scheduler trace shows a thread woken on an idle processor now and then not running
// for 1-20 ms, whatever the thread.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm_models.h"
#include "drivers/display/rdu_msge.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/rdutdca_text.h"
#include "drivers/umd/tsl31_msg.h"
#include "drivers/umd/tsl31_text.h"
#include "memory/memmap.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/variable.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string result_text_299() {
  std::string s = "AC(3)";
  while (s.size() < 280) s += "CAM 1 AF(2) LIN(1) ";
  s.resize(294);
  s += "AC(5)";
  return s;
}

// Reads the 299-character result with `read` (text, its size, the code word it
// fills) and frames it with `form` (text, its length, the code word, the frame).
template <size_t FrameSize, typename Read, typename Form>
void read_and_frame(benchmark::State& state, Read read, Form form) {
  const std::string result = result_text_299();
  char text[300];
  BYTE frame[FrameSize];
  for (auto _ : state) {
    WORD code = 0;
    const WORD length = read(result.c_str(), text, sizeof text, &code);
    benchmark::DoNotOptimize(form(text, length, code, frame));
    benchmark::ClobberMemory();
  }
}

void BM_ReadAndFrame299(benchmark::State& state) {
  read_and_frame<TSL31_FRAME_SIZE>(state, tsl_text_read, [](char* text, WORD length, WORD bits, BYTE* frame) {
    return tsl_form_cmd(5, text, length, bits, frame);
  });
}
BENCHMARK(BM_ReadAndFrame299);

void BM_ThomsonReadAndFrame299(benchmark::State& state) {
  read_and_frame<RDU_THMA_FRAME_MAX>(state, tsl_text_read, [](char* text, WORD length, WORD bits, BYTE* frame) {
    return rdu_thma_form_cmd(0x1A, 1, 2, text, length, bits, frame, RDU_THMA_FRAME_MAX);
  });
}
BENCHMARK(BM_ThomsonReadAndFrame299);

void BM_TdcReadAndFrame299(benchmark::State& state) {
  read_and_frame<RDUTDCA_FRAME_MAX>(state, rdutdca_text_read, [](char* text, WORD length, WORD colour, BYTE* frame) {
    return rdutdca_form_cmd(0x1A, text, length, colour, frame);
  });
}
BENCHMARK(BM_TdcReadAndFrame299);

// The unit as far as the driver needs it, on a temporary root whose serial devices
// are ptys; started once.
struct Unit {
  qmxtest::TempDir dir;
  int master[ASYNC_PORT_COUNT];
  int hold[ASYNC_PORT_COUNT];
  std::vector<SDVIDX> displays;

  Unit() {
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
    const std::string dev = dir.path() + "/dev";
    mkdir(dev.c_str(), 0755);
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      master[port] = posix_openpt(O_RDWR | O_NOCTTY);
      grantpt(master[port]);
      unlockpt(master[port]);
      const std::string link = dir.path() + port_name[port];
      if (symlink(ptsname(master[port]), link.c_str()) != 0) std::perror("symlink");
      hold[port] = open(ptsname(master[port]), O_RDWR | O_NOCTTY);
    }
    serial_enable = TRUE;
    comm_async_init();
    rdu_msg_services.setup_wait = [] {};
    rdu_msg_times.startup = 100;
    if (getenv("TSLBENCH_TRACE")) debug_channel = 3;
    rdu_msg_times.startup_step = 20;
    tsl_init();
  }

  SDVIDX add(WORD lport, WORD id) {
    char name[32];
    std::snprintf(name, sizeof name, "BENCH%u_%u", lport, id);
    const SDVIDX port = sdvalloc_port_create(name, 1, RM_TSLHDLR, lport, 256);
    const SDVIDX index = sdvalloc_device_create(port);
    statdev_clear(index);
    char key[16];
    std::snprintf(key, sizeof key, "1%X%03u", lport, id);
    sname_insert(name, index);
    saddr_insert(key, index);
    statdev_setup(index, 1, lport, 0, 0, 1, 0, 16, SD_RDU_TSL);
    {
      STATDEV_WRITE(w, index);
      w.sd->id = id;
    }
    statdev_device_text_compare(index, "START");
    tsl_msg_setup(lport, 0, 0, "", RM_TSLHDLR, index, TRUE);
    return index;
  }

  // Spins on a zero-time poll of the master until one byte came (and is read) or ms
  // passed; true when it came.
  bool spin_one_byte(WORD lport, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p = {master[lport], POLLIN, 0};
      char byte = 0;
      if (poll(&p, 1, 0) == 1) return read(master[lport], &byte, 1) == 1;
    }
    return false;
  }

  // Reads until `count` bytes came or ms passed; the bytes read.
  size_t read_bytes(WORD lport, size_t count, int ms) {
    size_t got = 0;
    char buf[4096];
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got < count) {
      const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      if (left <= 0) break;
      pollfd p = {master[lport], POLLIN, 0};
      if (poll(&p, 1, left) <= 0) break;
      const ssize_t n = read(master[lport], buf, std::min(sizeof buf, count - got));
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }
};

Unit& unit() {
  static Unit* u = new Unit();
  return *u;
}

// A 299-character result of three lines with lamps, colours, fonts, special
// characters and "%".
std::string compose_text_299() {
  std::string s = "AC(257)AC(261)";
  const char* const lines[] = {"LIN(1)", "LIN(2)", "LIN(4)"};
  for (int k = 0; s.size() < 299; ++k) {
    s += lines[k % 3];
    s += "CAM 1 AF(2)CH(3)100% AC(3)ON AIR";
  }
  s.resize(299);
  return s;
}

void BM_ComposeCodes299(benchmark::State& state) {
  unit();
  constexpr WORD kPort = 6;
  rdu_msge::rdu_msg_tx_init();
  rdu_msge::rdu_msg_txbuffer_take(kPort);
  const SDVIDX port = sdvalloc_port_create("COMPOSE", 1, statdev_lookup[SD_RDU_3COLOUR].model, kPort, 16);
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  sname_insert("COMPOSE", index);
  saddr_insert("16CMP1", index);
  statdev_setup(index, 1, kPort, 0, 0, 1, 0, 16, SD_RDU_3COLOUR);
  const std::string text = compose_text_299();
  {
    STATDEV_WRITE(w, index);
    w.sd->id = 7;
    std::memcpy(w.sd->text[1], text.c_str(), text.size() + 1);
  }
  WORD bytes = 0;
  for (auto _ : state) {
    bytes = rdu_msge::_rdu_message_output(kPort, index, FALSE, FALSE, 0);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes"] = bytes;
  if (bytes == 0) state.SkipWithError("nothing composed");
}
BENCHMARK(BM_ComposeCodes299);

// TRUE once the port's last frame has ended and its transmit-done is signalled and not
// yet taken, that is the driver's next frame can start at once; FALSE after ms.
bool line_idle(WORD lport, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    bool done = false;
    {
      RDU_MSG_CTRL& c = tsl_state.ctrl[lport];
      std::lock_guard<std::mutex> hold(c.tx_lock);
      done = c._tx_state == RDU_TX_DONE;
    }
    if (done) {
      PORT_CTRL& p = async_port_ctrl[lport];
      std::lock_guard<std::mutex> hold(p.tx_mutex);
      if (p.tx_cond_state == 1) return true;
    }
    if (Clock::now() > end) return false;
    usleep(20);
  }
}

// Port 3 carries one display, port 4 a hundred; the busy-line run uses port 5.
void change_post_latency(benchmark::State& state, WORD lport, bool idle_line) {
  Unit& u = unit();
  const WORD count = static_cast<WORD>(state.range(0));
  std::vector<SDVIDX> displays;
  for (WORD id = 0; id < count; ++id) displays.push_back(u.add(lport, id));
  u.read_bytes(lport, 18u * count, 10000);  // every display's first frame
  std::vector<double> us;
  size_t i = 0;
  for (auto _ : state) {
    const SDVIDX d = displays[i % displays.size()];
    statdev_device_text_compare(d, (i & 1) ? "AC(1)ONE" : "AC(2)TWO");
    ++i;
    if (idle_line && !line_idle(lport, 2000)) {
      state.SkipWithError("line never idle");
      break;
    }
    const auto t0 = Clock::now();
    tsl_msg_change_post(d);
    if (!u.spin_one_byte(lport, 2000)) {
      state.SkipWithError("no frame");
      break;
    }
    const auto t1 = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    if (u.read_bytes(lport, 17, 2000) != 17) {
      state.SkipWithError("short frame");
      break;
    }
  }
  if (!us.empty()) {
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    state.counters["max_us"] = us.back();
    state.counters["over_1ms"] = static_cast<double>(std::count_if(us.begin(), us.end(), [](double v) { return v > 1000; }));
  }
}

void BM_ChangePostToFirstByte(benchmark::State& state) {
  change_post_latency(state, state.range(0) == 1 ? 3 : 4, true);
}
BENCHMARK(BM_ChangePostToFirstByte)->Arg(1)->Arg(100)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ChangePostToFirstByteLineBusy(benchmark::State& state) { change_post_latency(state, 5, false); }
BENCHMARK(BM_ChangePostToFirstByteLineBusy)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
