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
//   BM_RduChangePostToFirstByte: the same for the serial RDU port driver (rows
//     RDUHDLR/VEZIZOD), unpaced, idle line, with 1 display (port 7) and with 200
//     displays (port 8) on the port; the change goes from the port task to the
//     transmit task before the serial layer sends it. Goals: p99 within 2 x the p99
//     of BM_ChangePostToFirstByte/1 of the same run (p99_vs_tsl), and with 200
//     displays within 1.2 x the p99 with one (p99_vs_1). other_first counts the posts
//     whose first message on the line was another display's background refresh (it
//     goes first when its second has come in the pass the post woke).
//   BM_KaleidoChangePostToFirstByte: the Kaleido serial driver (row KLDOHDLR, port 9),
//     one window "W1" of the default layout with its link online; a changed text is
//     posted with the port task idle (the line idle, the previous change's three frames
//     acknowledged) and the time runs to the first byte of its first frame (TC) on the
//     line. The test side plays the multiviewer: it answers each frame ACK (NAK when its
//     checksum is wrong) and each SYN ACK as it reads them. Goal: p99 within 1.5 x the
//     p99 of BM_ChangePostToFirstByte/1 of the same run (p99_vs_tsl). other_first counts
//     the posts whose first frame was not the window's TC.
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
#include "drivers/display/rdu_msge_port.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/umd/rdu_msg.h"
#include "drivers/umd/rdu_thma_text.h"
#include "drivers/umd/rdutdca_text.h"
#include "drivers/umd/tsl31_msg.h"
#include "drivers/umd/tsl31_text.h"
#include "memory/memmap.h"
#include "memory/object.h"
#include "router/router.h"
#include "statdev/clock1.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "statdev/statdev_internal.h"
#include "support/child_process.h"
#include "support/fake_kaleido.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "tally/variable.h"
#include "support/driver_table_fake.h"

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

// The Kaleido serial driver: the 299-character result converted into a window's text
// and colours and formatted into its window commands (background: WT, IX, TC, TB,
// SX), no transmission (goal: under 5 µs).
void BM_KaleidoWindowCommands299(benchmark::State& state) {
  const std::string result = result_text_299();
  char text[kldo::KLDO_TEXT_SIZE];
  char commands[6][kldo::KLDO_BUFFER_SIZE];
  WORD lengths[6];
  for (auto _ : state) {
    const kldo::KLDO_CONVERSION c = kldo::kldo_convert(result.c_str(), text);
    benchmark::DoNotOptimize(kldo::kldo_window_commands(0, c, text, 200, TRUE, commands, lengths));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_KaleidoWindowCommands299);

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
    // The object stores (the routers' tables are kept in them).
    object_init();
    hobject_init();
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

// The p99 of BM_ChangePostToFirstByte/1 of this run, µs; 0 until it ran.
double tsl_idle_p99_us = 0;

// p50, p99, largest and count over 1 ms of the latencies (µs) as the benchmark's
// counters; the p99 (0 without latencies).
double serial_display_latency_counters(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return 0;
  std::sort(us.begin(), us.end());
  const double p99 = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = p99;
  state.counters["max_us"] = us.back();
  state.counters["over_1ms"] = static_cast<double>(std::count_if(us.begin(), us.end(), [](double v) { return v > 1000; }));
  return p99;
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
  const double p99 = serial_display_latency_counters(state, us);
  if (idle_line && count == 1) tsl_idle_p99_us = p99;
}

void BM_ChangePostToFirstByte(benchmark::State& state) {
  change_post_latency(state, state.range(0) == 1 ? 3 : 4, true);
}
BENCHMARK(BM_ChangePostToFirstByte)->Arg(1)->Arg(100)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_ChangePostToFirstByteLineBusy(benchmark::State& state) { change_post_latency(state, 5, false); }
BENCHMARK(BM_ChangePostToFirstByteLineBusy)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---- The serial RDU port driver ----

namespace rm = rdu_msge;

// The p99 of BM_RduChangePostToFirstByte/1 of this run, µs; 0 until it ran.
double rdu_one_p99_us = 0;

// The RDU driver's start, once, after the unit's.
void rdu_bench_start() {
  static const bool started = [] {
    unit();
    clock_init();
    rm::rdu_msg_init();
    return true;
  }();
  (void)started;
}

// A three-colour display with ID id and address "R<id>" on the port, set up with the
// driver as the SD record sets it up.
SDVIDX rdu_bench_display(LPORT lport, WORD id) {
  char name[32];
  char key[16];
  std::snprintf(name, sizeof name, "RDUB%u_%u", lport, id);
  std::snprintf(key, sizeof key, "1%XR%03u1", lport, id);
  const WORD model = statdev_lookup[SD_RDU_3COLOUR].model;
  const SDVIDX port = sdvalloc_port_create(name, 1, model, lport, sdvalloc_count);
  if (port == SDVIDX_NULL) return SDVIDX_NULL;
  const SDVIDX index = sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) return SDVIDX_NULL;
  statdev_clear(index);
  if (!sname_insert(name, index) || !saddr_insert(key, index)) return SDVIDX_NULL;
  if (!statdev_setup(index, 1, lport, 0, 0, 1, 0, 16, SD_RDU_3COLOUR)) return SDVIDX_NULL;
  statdev_section_enumerate(index);
  {
    STATDEV_WRITE(w, index);
    w.sd->id = id;
    w.sd->section = 1;
    std::snprintf(w.sd->text[1], sizeof w.sd->text[1], "AC(1)R%03u", id);
  }
  const LPORT logical = _get_logical_port(rm::RDU_MODEL_RDUHDLR, lport, FALSE);
  if (logical != lport) return SDVIDX_NULL;
  if (!rm::rdu_msg_setup(logical, 0, 0, "", rm::RDU_MODEL_RDUHDLR, index, TRUE)) return SDVIDX_NULL;
  return index;
}

bool rdu_bench_tx_idle(LPORT lport) {
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[lport];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  return c._tx_state == rm::RDU_TX_IDLE;
}

// Appends whatever the master holds now; the bytes read.
size_t rdu_bench_take(WORD lport, std::string& got) {
  size_t n = 0;
  char buf[4096];
  for (;;) {
    pollfd p = {unit().master[lport], POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return n;
    const ssize_t r = read(unit().master[lport], buf, sizeof buf);
    if (r <= 0) return n;
    got.append(buf, static_cast<size_t>(r));
    n += static_cast<size_t>(r);
  }
}

// The port's start-up wait cut short; then until its main loop runs with no new
// display left to introduce and the line idle, everything on the line read. FALSE
// after ms.
bool rdu_bench_port_quiet(LPORT lport, int ms) {
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[lport];
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_startup);
    p.rdu_startup_time = 0;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  std::string got;
  int quiet = 0;
  while (Clock::now() < end) {
    const bool read_some = rdu_bench_take(lport, got) > 0;
    bool fresh = false;
    {
      std::lock_guard<std::recursive_mutex> hold(p.cs_new_rdu);
      fresh = p.new_rdu.start != 0xFFFF;
    }
    // Quiet for 50 ms in a row: the introductions are over.
    quiet = (p.inmainloop.load() && !fresh && !read_some && rdu_bench_tx_idle(lport)) ? quiet + 1 : 0;
    if (quiet >= 50) return true;
    usleep(1000);
  }
  return false;
}

// Until the line is idle; FALSE after ms.
bool rdu_bench_line_idle(LPORT lport, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!rdu_bench_tx_idle(lport)) {
    if (Clock::now() > end) return false;
    usleep(20);
  }
  return true;
}

// Spins on a zero-time poll of the master until a byte came (appended to got) or ms
// passed; true when it came.
bool rdu_bench_first_byte(LPORT lport, std::string& got, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    pollfd p = {unit().master[lport], POLLIN, 0};
    if (poll(&p, 1, 0) != 1) continue;
    char byte = 0;
    if (read(unit().master[lport], &byte, 1) != 1) return false;
    got.push_back(byte);
    return true;
  }
  return false;
}

// Reads until the line is idle and the master empty (the whole of what the post
// sent); FALSE after ms.
bool rdu_bench_rest(LPORT lport, std::string& got, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < end) {
    const bool idle = rdu_bench_tx_idle(lport);
    if (rdu_bench_take(lport, got) == 0 && idle) return true;
    usleep(50);
  }
  return false;
}

// TRUE when got holds a message to head (a display's address escape) with text in it.
bool rdu_bench_holds(const std::string& got, const char* head, const char* text) {
  for (size_t at = got.find(head); at != std::string::npos; at = got.find(head, at + 1)) {
    const size_t next = got.find("%Z", at);
    const size_t found = got.find(text, at);
    if (found != std::string::npos && (next == std::string::npos || found < next)) return true;
  }
  return false;
}

// Reads until got holds the message to head with text; FALSE after ms.
bool rdu_bench_until(LPORT lport, std::string& got, const char* head, const char* text, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!rdu_bench_holds(got, head, text)) {
    if (Clock::now() > end) return false;
    if (rdu_bench_take(lport, got) == 0) usleep(50);
  }
  return true;
}

void BM_RduChangePostToFirstByte(benchmark::State& state) {
  rdu_bench_start();
  const WORD count = static_cast<WORD>(state.range(0));
  const LPORT lport = count == 1 ? 7 : 8;
  std::vector<SDVIDX> displays;
  for (WORD n = 0; n < count; ++n) {
    const SDVIDX d = rdu_bench_display(lport, static_cast<WORD>(n + 1));
    if (d == SDVIDX_NULL) {
      state.SkipWithError("display not set up");
      return;
    }
    displays.push_back(d);
  }
  if (!rdu_bench_port_quiet(lport, 120000)) {
    state.SkipWithError("the port never came to its main loop");
    return;
  }
  std::vector<double> us;
  size_t i = 0;
  int other_first = 0;
  for (auto _ : state) {
    const size_t n = i % displays.size();
    const SDVIDX d = displays[n];
    // Each display's text changes each round.
    const char* const word = ((i / displays.size()) & 1) ? "ONE" : "TWO";
    {
      STATDEV_WRITE(w, d);
      std::snprintf(w.sd->text[1], sizeof w.sd->text[1], "AC(%d)%s", ((i / displays.size()) & 1) ? 1 : 2, word);
    }
    ++i;
    if (!rdu_bench_line_idle(lport, 2000)) {
      state.SkipWithError("line never idle");
      break;
    }
    std::string got;
    rdu_bench_take(lport, got);  // a background refresh just ended
    got.clear();
    const auto t0 = Clock::now();
    rm::rdu_msg_change_post(d);
    if (!rdu_bench_first_byte(lport, got, 2000)) {
      state.SkipWithError("no message");
      break;
    }
    const auto t1 = Clock::now();
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    char head[16];
    const int head_size = std::snprintf(head, sizeof head, "%%%zuD", n + 1);
    // The glyph download of the minute, or a background refresh whose second came,
    // may go before the change in a buffer of its own.
    if (!rdu_bench_until(lport, got, head, word, 2000)) {
      state.SkipWithError("the change never came");
      break;
    }
    if (!rdu_bench_rest(lport, got, 2000)) {
      state.SkipWithError("line never idle after the message");
      break;
    }
    if (got.compare(0, static_cast<size_t>(head_size), head) != 0) ++other_first;
  }
  const double p99 = serial_display_latency_counters(state, us);
  state.counters["other_first"] = other_first;
  if (tsl_idle_p99_us > 0) state.counters["p99_vs_tsl"] = p99 / tsl_idle_p99_us;
  if (count == 1) rdu_one_p99_us = p99;
  if (count > 1 && rdu_one_p99_us > 0) state.counters["p99_vs_1"] = p99 / rdu_one_p99_us;
}
BENCHMARK(BM_RduChangePostToFirstByte)->Arg(1)->Arg(200)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// ---- The Kaleido serial driver ----

constexpr LPORT kKaleidoPort = 9;

// The multiviewer's side of the line: frames cut from the bytes read, each answered
// ACK (NAK when its checksum is wrong), each SYN answered ACK.
struct KaleidoLine {
  std::string frame;
  bool in_frame = false;
  std::vector<std::string> payloads;  // of the good frames, in order
  size_t bad = 0;

  void answer(BYTE b) {
    if (write(unit().master[kKaleidoPort], &b, 1) != 1) ++bad;
  }
  void take(char c) {
    if (!in_frame) {
      if (c == static_cast<char>(kldo::KLDO_STX)) {
        in_frame = true;
        frame.assign(1, c);
      } else if (c == static_cast<char>(kldo::KLDO_SYN)) {
        answer(kldo::KLDO_ACK);
      }
      return;
    }
    frame += c;
    if (c != static_cast<char>(kldo::KLDO_EOT)) {
      if (frame.size() > kldo::KLDO_BUFFER_SIZE) {
        in_frame = false;
        ++bad;
      }
      return;
    }
    in_frame = false;
    // Good when it is the frame of its own payload (checksum and framing as the
    // multiviewer checks them).
    const std::string payload = frame.size() >= 5 ? frame.substr(1, frame.size() - 4) : std::string();
    if (frame.size() < 5 || frame != qmxtest::FakeKaleido::frame(payload)) {
      ++bad;
      answer(kldo::KLDO_NAK);
      return;
    }
    payloads.push_back(payload);
    answer(kldo::KLDO_ACK);
  }
  // Takes and answers whatever the master holds now; the bytes read.
  size_t serve() {
    char buf[512];
    size_t n = 0;
    for (;;) {
      pollfd p = {unit().master[kKaleidoPort], POLLIN, 0};
      if (poll(&p, 1, 0) != 1) return n;
      const ssize_t r = read(unit().master[kKaleidoPort], buf, sizeof buf);
      if (r <= 0) return n;
      for (ssize_t i = 0; i < r; ++i) take(buf[i]);
      n += static_cast<size_t>(r);
    }
  }
  // Serves the line until `payload` has been answered; FALSE after ms.
  bool serve_until(const std::string& payload, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (std::find(payloads.begin(), payloads.end(), payload) != payloads.end()) return true;
      if (Clock::now() > end) return false;
      if (serve() == 0) usleep(20);
    }
  }
};

// TRUE while the port task has nothing to send: no frame or sync on the line or
// waiting for its answer, no window in its changed list.
bool kaleido_tx_idle() {
  return kldo::kldo_link[kKaleidoPort]._tx_state.load() == kldo::KLDO_TX_IDLE &&
         (kldo::changed_dspy_port.load() & (1u << kKaleidoPort)) == 0;
}

// Serves the line until the task has been idle with the line quiet for quiet_ms in a
// row; FALSE after ms.
bool kaleido_quiet(KaleidoLine& line, int quiet_ms, int ms) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  auto since = Clock::now();
  while (Clock::now() < end) {
    if (line.serve() > 0 || !kaleido_tx_idle()) since = Clock::now();
    if (Clock::now() - since >= std::chrono::milliseconds(quiet_ms)) return true;
    usleep(50);
  }
  return false;
}

// The window's result text.
void kaleido_text_set(SDVIDX index, const char* text) {
  STATDEV_WRITE(w, index);
  std::snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text);
}

// The driver with window "W1" on port 9, started once after the unit: its start-up cut
// short, the first refresh answered, the link online (the link monitor's report made
// here: its timer task is not run), the window's first change sent; SDVIDX_NULL when
// something failed.
SDVIDX kaleido_bench_window(KaleidoLine& line) {
  static const SDVIDX made = [&line]() -> SDVIDX {
    unit();
    // The router tables: the driver's internal router lives in them.
    if (!router_init()) return SDVIDX_NULL;
    test_drivers().set(SD_RDU_KALEIDO, &kldo::kldo_driver, false);
    if (!kldo::kldo_init()) return SDVIDX_NULL;
    const WORD pport = get_physical_port(kldo::RM_KLDOHDLR, kKaleidoPort);
    const SDVIDX port = sdvalloc_port_create("W1", 1, kldo::RM_KLDOHDLR, pport, 16);
    if (port == SDVIDX_NULL) return SDVIDX_NULL;
    const SDVIDX index = sdvalloc_device_create(port);
    if (index == SDVIDX_NULL) return SDVIDX_NULL;
    statdev_clear(index);
    char key[16];
    std::snprintf(key, sizeof key, "1%X0011", pport & 15);
    if (!sname_insert("W1", index) || !saddr_insert(key, index) ||
        !statdev_setup(index, 1, pport, 0, 0, 1, 0, 60, SD_RDU_KALEIDO))
      return SDVIDX_NULL;
    statdev_section_enumerate(index);
    kaleido_text_set(index, "AC(1)START");
    if (!kldo::kldo_setup(kKaleidoPort, 0, 0, "", kldo::RM_KLDOHDLR, index, TRUE)) return SDVIDX_NULL;
    {
      std::lock_guard<std::recursive_mutex> hold(kldo::kldo_port[kKaleidoPort].cs_startup);
      kldo::kldo_port[kKaleidoPort].startup_time = 0;
    }
    kldo::kaleido_comled_callback(kKaleidoPort, 0);
    if (!line.serve_until("SXW1 \"START\" ", 10000)) return SDVIDX_NULL;
    if (!kaleido_quiet(line, 100, 10000)) return SDVIDX_NULL;
    return index;
  }();
  return made;
}

void BM_KaleidoChangePostToFirstByte(benchmark::State& state) {
  static KaleidoLine line;
  const SDVIDX w = kaleido_bench_window(line);
  if (w == SDVIDX_NULL) {
    state.SkipWithError("the Kaleido window was not set up");
    return;
  }
  std::vector<double> us;
  int other_first = 0;
  size_t i = 0;
  // The change before the first round starts the hold-off of the background refresh,
  // which each post renews: every round's post finds the task waiting.
  kaleido_text_set(w, "AC(3)WARM");
  kldo::kldo_change_post(w);
  if (!line.serve_until("SXW1 \"WARM\" ", 2000) || !kaleido_quiet(line, 5, 2000)) {
    state.SkipWithError("the first change never came");
    return;
  }
  for (auto _ : state) {
    const bool odd = (i++ & 1) != 0;
    kaleido_text_set(w, odd ? "AC(1)ONE" : "AC(2)TWO");
    const std::string sx = odd ? "SXW1 \"ONE\" " : "SXW1 \"TWO\" ";
    // The task back in its wait once the previous change is acknowledged.
    if (!kaleido_quiet(line, 1, 2000)) {
      state.SkipWithError("line never idle");
      break;
    }
    line.payloads.clear();
    const auto t0 = Clock::now();
    kldo::kldo_change_post(w);
    char byte = 0;
    bool came = false;
    const auto end = t0 + std::chrono::milliseconds(2000);
    while (!came && Clock::now() < end) {
      pollfd p = {unit().master[kKaleidoPort], POLLIN, 0};
      if (poll(&p, 1, 0) == 1) came = read(unit().master[kKaleidoPort], &byte, 1) == 1;
    }
    const auto t1 = Clock::now();
    if (!came) {
      state.SkipWithError("no frame");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    line.take(byte);
    if (!line.serve_until(sx, 2000)) {
      state.SkipWithError("the window's text never came");
      break;
    }
    if (line.payloads.empty() || line.payloads.front().rfind("TCW1 ", 0) != 0) ++other_first;
  }
  const double p99 = serial_display_latency_counters(state, us);
  state.counters["other_first"] = other_first;
  state.counters["bad_frames"] = static_cast<double>(line.bad);
  if (tsl_idle_p99_us > 0) state.counters["p99_vs_tsl"] = p99 / tsl_idle_p99_us;
}
BENCHMARK(BM_KaleidoChangePostToFirstByte)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
