// The serial RDU port driver with its port task running, one pty per serial port:
// start-up wait, ID phase, formats, parameters, the work of the main loop, direct text
// and removal. Time runs scaled: every fixed wait passes through umd_ms at a tenth (or
// less) of its length, and the executive's tick runs as many times faster, so the
// task's own counts (start-up steps, background interval, sync period) keep their
// nominal values. Waits are counted through the seam, never measured; the bytes are
// read on the pty and cut by the strict reader of the display language.
#include <gtest/gtest.h>
#include <sys/time.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_param.h"
#include "comm/serial/serial_test_util.h"
#include "display_test_util.h"
#include "drivers/display/rdu_msge_port.h"
#include "platform/sysport.h"
#include "statdev/clock1.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_hooks.h"
#include "tally/tally_sdr.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
using serialtest::wait_until;

// What the seam and the serial layer saw.
struct TaskLog {
  std::mutex m;
  std::array<std::string, rm::RDU_MSG_PORTS> sent;  // written to each port's line
  std::atomic<int> divisor{10};
  std::atomic<int> steps{0};                // 250 ms waits taken
  std::atomic<int> steps_at_first_byte{-1}; // ... when the watched port's first byte went out
  std::atomic<long> id_phase_bytes{-1};     // bytes of the watched port when its main loop first waited
  LPORT watched = 3;
  std::vector<int> glyph_at;                // the step at each glyph download of the watched port
  std::function<void(int)> at_step;         // run at each 250 ms wait, with its number
};
TaskLog* g_task = nullptr;
DWORD g_tick_base = 0;

ssize_t rdu_task_test_write(int fd, const void* data, size_t length) {
  const ssize_t n = ::write(fd, data, length);
  if (n <= 0 || g_task == nullptr) return n;
  for (LPORT p = 0; p < rm::RDU_MSG_PORTS; ++p) {
    if (fd != comasync_port_fd(p)) continue;
    std::lock_guard<std::mutex> hold(g_task->m);
    if (p == g_task->watched && g_task->sent[p].empty()) g_task->steps_at_first_byte = g_task->steps.load();
    g_task->sent[p].append(static_cast<const char*>(data), static_cast<size_t>(n));
    if (p == g_task->watched) {
      const std::string& all = g_task->sent[p];
      size_t found = 0;
      for (size_t at = all.find("%Y%36L"); at != std::string::npos; at = all.find("%Y%36L", at + 1)) ++found;
      if (found > g_task->glyph_at.size()) g_task->glyph_at.push_back(g_task->steps.load());
    }
  }
  return n;
}

DWORD rdu_task_test_duration(DWORD nominal) {
  if (g_task == nullptr) return nominal;
  if (nominal == 250) {
    const int n = ++g_task->steps;
    if (g_task->steps_at_first_byte.load() >= 0 && g_task->id_phase_bytes.load() < 0) {
      // The first wait after the ID phase: its messages are all composed; let the
      // transmitter finish them.
      const LPORT w = g_task->watched;
      wait_until([w] {
        rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[w];
        std::lock_guard<std::mutex> hold(c.cs_tx);
        return c._tx_state == rm::RDU_TX_IDLE;
      });
      std::lock_guard<std::mutex> hold(g_task->m);
      g_task->id_phase_bytes = static_cast<long>(g_task->sent[w].size());
    }
    if (g_task->at_step) g_task->at_step(n);
  }
  // The wait for the transmit buffer is a failure bound, not a cadence: it keeps its
  // real length, so a busy machine's slow serial thread does not time it out.
  if (nominal == rm::RDU_OPEN_WAIT_MS) return nominal;
  const DWORD ms = nominal / static_cast<DWORD>(g_task->divisor.load());
  return ms == 0 ? 1 : ms;
}

DWORD rdu_task_test_tick() {
  const DWORD now = read_timer_tick();
  return g_tick_base + (now - g_tick_base) * static_cast<DWORD>(g_task ? g_task->divisor.load() : 1);
}

size_t count_of(const std::string& s, const std::string& piece) {
  size_t n = 0;
  for (size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + piece.size())) ++n;
  return n;
}

// Content messages of display `id` (its address escape, not the glyph download).
size_t contents_of(const std::string& s, WORD id) {
  const std::string head = "%" + std::to_string(id) + "D";
  size_t n = 0;
  for (size_t at = s.find(head); at != std::string::npos; at = s.find(head, at + 1))
    if (s.compare(at + head.size(), 2, "%Y") != 0) ++n;
  return n;
}

// The port's comm-port lock, held by the test: the task's next pass waits for it.
class PortHeld {
 public:
  explicit PortHeld(LPORT lport) : lport_(lport) { lockw_logical_port(rdu_msge::RDU_MODEL_RDUHDLR, lport_); }
  ~PortHeld() { unlockw_logical_port(rdu_msge::RDU_MODEL_RDUHDLR, lport_); }
  PortHeld(const PortHeld&) = delete;
  PortHeld& operator=(const PortHeld&) = delete;

 private:
  LPORT lport_;
};

std::string id_of(WORD id) { return "%" + std::to_string(id) + "N%-" + std::to_string(id) + "N"; }

// The unit's clock as the tests set it (seconds since the epoch).
std::atomic<long> g_task_clock_seconds{0};
int rdu_task_clock_get(timeval* tv) {
  tv->tv_sec = static_cast<time_t>(g_task_clock_seconds.load());
  tv->tv_usec = 0;
  return 0;
}
int rdu_task_clock_set(const timeval*) { return -1; }

// "hhmmss" of a clock value as the unit's local time.
std::string hhmmss_of(long seconds) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  char text[8];
  std::snprintf(text, sizeof text, "%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// The clock `name` (mode 1, 30 frames, no adjustment) made by its configuration record,
// shown on display `d` with digits 1 and 2 as an evaluation records them; taken off
// the display and deleted again at the end.
class ClockShown {
 public:
  ClockShown(const char* name, SDVIDX d) : name_(name), d_(d) {
    run_record('1');
    EXPECT_TRUE(get_clock_index(name, &index_)) << name;
    clock_assignment_setup(d);
    clock_display_start(d, name);
    clock_display(d, 1, nullptr);
    clock_display(d, 2, nullptr);
    clock_assignment_check(d);
  }
  ~ClockShown() {
    clock_rdu_delete(d_);
    run_record('0');
  }
  ClockShown(const ClockShown&) = delete;
  ClockShown& operator=(const ClockShown&) = delete;

 private:
  // Name, its end, the mode, direction, reference, adjustment and override controls,
  // the frame-rate code, the adjustment and two texts; not stored.
  void run_record(char mode) {
    std::string r = name_;
    r.push_back('\0');
    r.push_back(mode);
    r += "0000";
    r += "29";
    r += "00000000";
    r += "t1";
    r.push_back('\0');
    r += "t2";
    r.push_back('\0');
    std::vector<char> copy(r.begin(), r.end());
    qmxtest::captured_stdout(
        [&] { clock_create(copy.data(), nullptr, static_cast<WORD>(copy.size()), 2, 128); });
  }
  std::string name_;
  SDVIDX d_;
  WORD index_ = CLOCK_NONE;
};

class RduPortTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_root_ = qmx_root_get();
    qmx_root_set(dir_.path().c_str());
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    ptys_ = std::make_unique<serialtest::PtySet>(dir_.path());
    ASSERT_TRUE(ptys_->ok());
    clocks_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_tx_delay = 0;
    serial_device_ops = serial_device_ops_system;
    serial_device_ops.write = rdu_task_test_write;
    comm_async_init();
    for (auto& f : logical_port_format) f[0] = '\0';
    tally_queue_logic_enable = FALSE;
    g_task = &log_;
    g_tick_base = read_timer_tick();
    exec_timer_tick = rdu_task_test_tick;
    umd_time.duration = rdu_task_test_duration;
    // The status-device core reaches the driver as the program wires it.
    statdev_hooks = statdev_hooks_default;
    for (SDTYPE t : {SD_RDU_3COLOUR, SD_RDU_2COLOUR, SD_RDU_1COLOUR, SD_RDU_2110, SD_RDU_ULM4, SD_RDU_VEZIZOD})
      test_drivers().set(t, &rm::rdu_msg_driver, false);
    qmxtest::captured_stdout([] { rm::rdu_msg_init(); });
  }
  void TearDown() override {
    qmxtest::captured_stdout([] { rm::rdu_msg_shutdown(); });
    log_.at_step = nullptr;
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    umd_time = umd_time_default;
    exec_timer_tick = read_timer_tick;
    g_task = nullptr;
    rm::rdu_msg_pace = FALSE;
    rm::rdu_msg_testmode_delete = FALSE;
    rm::rdu_port_seams = {nullptr, nullptr, nullptr};
    tally_queue_logic_enable = FALSE;
    sysport_clock = sysport_clock_system;
    for (SDVIDX index : made_) statdev_destroy(index);
    SDVIDX port = 0;
    OBJIDX objidx = 0;
    std::vector<OBTHDL> ports;
    for (BOOL more = sdvalloc_port_scan(&port, &objidx, TRUE); more; more = sdvalloc_port_scan(&port, &objidx, FALSE))
      ports.push_back(sdvalloc_port_handle(port));
    for (OBTHDL handle : ports) sdvalloc_port_remove(handle);
    statdev_port_register_init();
    for (auto& f : logical_port_format) f[0] = '\0';
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    serial_enable = FALSE;
    error_fatal = saved_fatal_;
    ptys_.reset();
    qmx_root_set(saved_root_.c_str());
  }

  // A display with address key `key` ("1", the physical port digit, a body, the
  // section digit), on that physical port.
  SDVIDX display(SDTYPE type, WORD id, const char* key, const std::string& text, WORD flags = 0) {
    static int serial = 0;
    const std::string name = "RPT" + std::to_string(++serial);
    const WORD pport = static_cast<WORD>(std::stoi(std::string(1, key[1]), nullptr, 16));
    const SDVIDX d = umdtest::make_display(name.c_str(), key, type, id, static_cast<WORD>(key[4] - '0'), text, 0, pport);
    EXPECT_NE(d, SDVIDX_NULL);
    if (flags) {
      STATDEV_WRITE(w, d);
      w.sd->flags = static_cast<WORD>(w.sd->flags | flags);
    }
    made_.push_back(d);
    return d;
  }
  static LPORT lport_of(SDVIDX d) { return _get_logical_port(rm::RDU_MODEL_RDUHDLR, statdev_get_pport(d), FALSE); }
  static BOOL setup(SDVIDX d, const char* format = "", WORD model = rm::RDU_MODEL_RDUHDLR, std::string* out = nullptr) {
    BOOL ok = FALSE;
    const std::string text = qmxtest::captured_stdout([&] { ok = rm::rdu_msg_setup(lport_of(d), 0, 0, format, model, d, TRUE); });
    if (out) *out = text;
    return ok;
  }
  // Everything read on the port's pty so far; the whole stream must be in the grammar,
  // without the transmitter's pause bytes.
  std::string wire(LPORT lport) {
    read_[lport] += ptys_->drain(lport, 20);
    // An escape still on its way may end the stream half read; everything else must be
    // in the grammar.
    const rdulang::Decoded dec = rdulang::decode(read_[lport], false);
    EXPECT_TRUE(dec.ok() || dec.cut)
        << dec.error << " at " << dec.error_at << ": " << rdulang::show(read_[lport]);
    return read_[lport];
  }
  bool wire_until(LPORT lport, const std::function<bool(const std::string&)>& pred, long ms = 8000) {
    return wait_until([&] { return pred(wire(lport)); }, ms);
  }
  static bool port_up(LPORT lport) {
    return rm::rdu_msg_ctrl[lport].txbuf_index != rm::RDU_MSG_TXBUFFER_NONE && comasync_port_fd(lport) >= 0;
  }
  speed_t speed(LPORT lport) const {
    const termios t = settings(lport);
    return cfgetospeed(&t);
  }
  static void set_expression(SDVIDX d, const std::string& text) {
    STATDEV_WRITE(w, d);
    std::snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text.c_str());
  }
  termios settings(LPORT lport) const {
    termios t{};
    EXPECT_EQ(tcgetattr(ptys_->master(lport), &t), 0);
    return t;
  }
  static std::string variable(const std::string& name) {
    char value[80] = {};
    get_variable(static_cast<HASH_HDL>(-1), 2, name.c_str(), value, sizeof value);
    return value;
  }
  // Displays 5 ("13AB1") and 6 ("13CD1") set up on port 3, its main loop reached.
  bool running_pair(SDVIDX* a, const std::string& text_a, SDVIDX* b, const std::string& text_b) {
    *a = display(SD_RDU_3COLOUR, 5, "13AB1", text_a);
    *b = display(SD_RDU_3COLOUR, 6, "13CD1", text_b);
    return setup(*a) && setup(*b) && main_loop(lport_of(*a));
  }
  // Waits until the port's start-up wait and ID phase are over (its main loop waits).
  bool main_loop(LPORT lport) {
    return wait_until([&] { return log_.id_phase_bytes.load() >= 0 || rm::rdu_port_ctrl[lport].inmainloop.load(); },
                      15000);
  }

  TaskLog log_;
  qmxtest::TempDir dir_;
  std::string saved_root_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::array<std::string, rm::RDU_MSG_PORTS> read_;
  std::vector<SDVIDX> made_;
  BOOL saved_fatal_ = TRUE;
};

constexpr LPORT kPort = 3;

// Two displays 3 s apart: one task, silence until 10 s after the second, then the ID
// reset and each display's ID and content, five compositions per pass.
TEST_F(RduPortTaskTest, StartUpWaitRunsTenSecondsAfterTheLastSetUpThenTheIdPhase) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  const SDVIDX b = display(SD_RDU_3COLOUR, 6, "13CD1", "CD");
  ASSERT_EQ(lport_of(a), kPort);
  ASSERT_TRUE(setup(a));
  const TASKHDL task = rm::rdu_port_ctrl[kPort].task_no.load();
  ASSERT_NE(task, TASK_NONE);
  ASSERT_TRUE(wait_until([&] { return log_.steps.load() >= 12; }));  // 3 s
  ASSERT_TRUE(setup(b));
  const int steps_at_b = log_.steps.load();
  EXPECT_EQ(rm::rdu_port_ctrl[kPort].task_no.load(), task) << "a second task";
  ASSERT_TRUE(main_loop(kPort));
  // 40 steps of 250 ms after the second set-up (one either way: the set-up races a step).
  const int waited = log_.steps_at_first_byte.load() - steps_at_b;
  EXPECT_GE(waited, 39);
  EXPECT_LE(waited, 41);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.size() >= static_cast<size_t>(log_.id_phase_bytes); }));
  const std::string ids = wire(kPort).substr(0, static_cast<size_t>(log_.id_phase_bytes.load()));
  EXPECT_EQ(ids.rfind(rm::rdu_id_reset_text, 0), 0u) << rdulang::show(ids);
  EXPECT_EQ(count_of(ids, rm::rdu_id_reset_text), 1u);
  EXPECT_EQ(count_of(ids, "%0S%2UAB" + id_of(5)), 1u) << rdulang::show(ids);
  EXPECT_EQ(count_of(ids, "%0S%2UCD" + id_of(6)), 1u) << rdulang::show(ids);
  // Pass one composes a, b, a, b, a and wrote IDs; pass two b, a, b, a, b and ends it.
  EXPECT_EQ(contents_of(ids, 5), 5u) << rdulang::show(ids);
  EXPECT_EQ(contents_of(ids, 6), 5u) << rdulang::show(ids);
  EXPECT_LT(ids.find(id_of(5)), ids.find("%5D")) << "content before the ID";
  EXPECT_NE(ids.find("AB%6S"), std::string::npos) << rdulang::show(ids);
}

// One display: ten compositions in two passes. New router I/O in the last 2 s of the
// wait stretches what is left to 4 s.
TEST_F(RduPortTaskTest, OneDisplayComposesTenTimesAndANewDeviceLateInTheWaitExtendsIt) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 7, "13EF1", "EF");
  std::atomic<int> extended_at{-1};
  log_.at_step = [&](int n) {
    // Step 34 of 40 leaves 1,500 ms: a new device makes it 4,000.
    if (n == 34 && extended_at.load() < 0) {
      rm::rdu_msg_new_device();
      extended_at = n;
    }
  };
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  ASSERT_EQ(extended_at.load(), 34);
  // 34 steps, then 16 more for the 4 s.
  EXPECT_GE(log_.steps_at_first_byte.load(), 49);
  EXPECT_LE(log_.steps_at_first_byte.load(), 51);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.size() >= static_cast<size_t>(log_.id_phase_bytes); }));
  const std::string ids = wire(kPort).substr(0, static_cast<size_t>(log_.id_phase_bytes.load()));
  EXPECT_EQ(contents_of(ids, 7), 10u) << rdulang::show(ids);
  EXPECT_EQ(count_of(ids, id_of(7)), 1u) << rdulang::show(ids);

  // An early new device changes nothing: the wait is not shortened either.
  rm::rdu_port_ctrl[kPort].rdu_startup_time = 5000;
  rm::rdu_msg_new_device();
  EXPECT_EQ(rm::rdu_port_ctrl[kPort].rdu_startup_time, 5000);
  rm::rdu_port_ctrl[kPort].rdu_startup_time = 0;
}

// Serial formats: the port's own format wins, the display types choose otherwise; a
// second format is reported and the first kept; another model on the port is refused.
TEST_F(RduPortTaskTest, TheSerialFormatFollowsThePortAndTheDisplayTypes) {
  constexpr WORD kFiveLine = 0x200;
  std::snprintf(logical_port_format[6], sizeof logical_port_format[6], "%s", "19200/8/n/1");
  struct Case {
    const char* key;
    SDTYPE type;
    WORD flags;
    LPORT lport;
    speed_t speed;
    const char* format;  // a pty keeps neither the data bits nor the parity
    bool two_stop;
  };
  // A five-line SD_RDU_2110 gets the model's high rate for the port, or 115200.
  const DWORD high = get_logical_port_high_baud_rate(rm::RDU_MODEL_RDUHDLR, 4);
  const speed_t five_speed = (high == 0 || high == 0xFFFF || high == 115200) ? B115200 : B0;
  const Case cases[] = {
      {"13AA1", SD_RDU_3COLOUR, 0, 3, B38400, "38400/7/e/2", true},
      {"14BB1", SD_RDU_2110, kFiveLine, 4, five_speed, nullptr, true},
      {"15CC1", SD_RDU_2110, 0, 5, B9600, "9600/7/e/2", true},
      {"16DD1", SD_RDU_2110, kFiveLine, 6, B19200, "19200/8/n/1", false},  // the port's own format
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const SDVIDX d = display(c.type, 9, c.key, "X", c.flags);
    ASSERT_EQ(lport_of(d), c.lport);
    ASSERT_TRUE(setup(d));
    ASSERT_TRUE(wait_until([&] { return port_up(c.lport); }));
    const termios t = settings(c.lport);
    if (c.speed != B0) {
      EXPECT_EQ(cfgetospeed(&t), c.speed);
    }
    if (c.format) {
      EXPECT_STREQ(rm::rdu_port_ctrl[c.lport].port_format, c.format);
    }
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
  }
  EXPECT_EQ(variable("_READVAR_COMM6_FORMAT"), "19200/8/n/1");

  // A three-line SD_RDU_2110 on port 3, set up as 38400: reported, the port keeps its format.
  const SDVIDX three = display(SD_RDU_2110, 10, "13EE1", "Y");
  std::string out;
  ASSERT_TRUE(setup(three, "", rm::RDU_MODEL_RDUHDLR, &out));
  EXPECT_NE(out.find("RDU port format conflict: (38400/7/e/2,9600/7/e/2) on port 3 "), std::string::npos) << out;
  EXPECT_STREQ(rm::rdu_port_ctrl[3].port_format, "38400/7/e/2");

  // Removing the last three-line SD_RDU_2110 of port 5 switches it to 38400/7/e/2.
  const SDVIDX on5 = made_[2];
  qmxtest::captured_stdout([&] { rm::rdu_msg_remove(5, on5, TRUE); });
  ASSERT_TRUE(wait_until([&] { return speed(5) == B38400; }));
  EXPECT_NE(settings(5).c_cflag & CSTOPB, 0u);

  // ... but not on a port with its own format.
  const SDVIDX three6 = display(SD_RDU_2110, 11, "16FF1", "Z");
  ASSERT_TRUE(setup(three6));
  EXPECT_EQ(rm::rdu_msg_ctrl[6].rdu_2110_count, 1);
  qmxtest::captured_stdout([&] { rm::rdu_msg_remove(6, three6, TRUE); });
  EXPECT_EQ(rm::rdu_msg_ctrl[6].rdu_2110_count, 0);
  EXPECT_EQ(speed(6), static_cast<speed_t>(B19200));
  EXPECT_EQ(settings(6).c_cflag & CSTOPB, 0u);

  // Another model on the port.
  COMCTRL* record = get_logical_port_info(rm::RDU_MODEL_RDUHDLR, 7);
  ASSERT_NE(record, nullptr);
  record->device_list.push_back({107, 0x1234});
  const SDVIDX on7 = display(SD_RDU_3COLOUR, 12, "17GG1", "W");
  out.clear();
  const BOOL ok = setup(on7, "", rm::RDU_MODEL_RDUHDLR, &out);
  record->device_list.pop_back();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("Port conflict"), std::string::npos) << out;
  EXPECT_EQ(rm::rdu_port_ctrl[7].task_no.load(), TASK_NONE);
}

// The port's parameter string, set as the user sets it: the intensity is broadcast
// before the next content, the out-of-range values are ignored. Test-mode delete ends
// every display message.
TEST_F(RduPortTaskTest, ParametersOnARunningPortAndTestModeDelete) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  std::string out = qmxtest::captured_stdout([] { comm_parameter_list_apply("3,RDU:intensity=200;txdelay=200;txcount=0"); });
  ASSERT_TRUE(wait_until([] { return rm::rdu_msg_ctrl[kPort].port_intensity1 == 200; })) << out;
  EXPECT_EQ(rm::rdu_msg_ctrl[kPort].txmaxchar_time, 60);
  EXPECT_EQ(rm::rdu_msg_ctrl[kPort].txmaxchar_count, 40);
  EXPECT_EQ(variable("_READVAR_INTNS-03"), "200");
  const size_t before = wire(kPort).size();
  rm::rdu_msg_change_post(a);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("%5D", before) != std::string::npos; }));
  const std::string after = wire(kPort).substr(before);
  EXPECT_LT(after.find("%D%200I"), after.find("%5D")) << rdulang::show(after);
  EXPECT_EQ(count_of(after, "%D%200I"), 1u) << rdulang::show(after);

  rm::rdu_msg_testmode_delete = TRUE;
  const size_t mark = wire(kPort).size();
  rm::rdu_msg_change_post(a);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("%Z%D%0x%3x", mark) != std::string::npos; }))
      << rdulang::show(wire(kPort).substr(mark));
}

// Five change posts of one display before the task looks: one entry, one message.
// Changed displays all go in one pass, new ones one per pass.
TEST_F(RduPortTaskTest, ChangePostsCollapseAndNewDisplaysGoOnePerPass) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(running_pair(&a, "AB", &b, "CD"));
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
  {
    std::lock_guard<std::recursive_mutex> dt(rm::rdu_msg_ctrl[kPort].cs_direct_text);
    std::lock_guard<std::recursive_mutex> hold(p.cs_changed_rdu);
    for (int i = 0; i < 5; ++i) rm::rdu_msg_change_post(a);
    rm::rdu_msg_change_post(b);
    EXPECT_TRUE(rm::rdu_msg_busy());
    int listed = 0;
    for (WORD node = p.changed_rdu.start; node != 0xFFFF; ++listed) {
      SDVIDX index = SDVIDX_NULL;
      const WORD next = queueSDV_forward(p.sdv_queue_user[1], &index, node);
      if (next == node) break;
      node = next;
    }
    EXPECT_EQ(listed, 2) << "one entry per display";
  }
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::recursive_mutex> hold(p.cs_changed_rdu);
    return p.changed_rdu.start == 0xFFFF;
  }));
  EXPECT_TRUE(wait_until([] { return !rm::rdu_msg_busy(); }));

  // Three new displays: each ID in a pass of its own (20 ms pends between them).
  const SDVIDX c = display(SD_RDU_3COLOUR, 21, "13G11", "G");
  const SDVIDX d = display(SD_RDU_3COLOUR, 22, "13G21", "H");
  const SDVIDX e = display(SD_RDU_3COLOUR, 23, "13G31", "I");
  {
    PortHeld hold(kPort);  // all three queued before the task looks
    ASSERT_TRUE(setup(c));
    ASSERT_TRUE(setup(d));
    ASSERT_TRUE(setup(e));
  }
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find(id_of(23)) != std::string::npos; }));
  const std::string s = wire(kPort);
  EXPECT_LT(s.find(id_of(21)), s.find(id_of(22)));
  EXPECT_LT(s.find(id_of(22)), s.find(id_of(23)));
}

// A general evaluation (change slot, EXP_NULL): with the queue logic off every display
// of the port; with it on only those on the evaluation list.
TEST_F(RduPortTaskTest, GeneralEvaluationWalksTheDeviceListOnlyWithQueueLogicOff) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(running_pair(&a, "AC(1)'AB'", &b, "AC(1)'CD'"));
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
  tally_queue_logic_enable = FALSE;
  set_expression(a, "'A2'");
  set_expression(b, "'B2'");
  size_t mark = wire(kPort).size();
  rm::rdu_msg_change_fnc(kPort, EXP_STATDEV, 0);  // other types do nothing
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_evaluate);
    EXPECT_FALSE(p.evaluation_request);
  }
  rm::rdu_msg_change_fnc(kPort, EXP_NULL, 0);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) {
    return s.find("A2%6S", mark) != std::string::npos && s.find("B2%6S", mark) != std::string::npos;
  })) << rdulang::show(wire(kPort).substr(mark));

  // With the queue logic on: the listed display only, even with the general request.
  tally_queue_logic_enable = TRUE;
  set_expression(a, "'A3'");
  set_expression(b, "'B3'");
  mark = wire(kPort).size();
  EXPECT_TRUE(rm::rdu_msg_evaluation_request(EXP_STATDEV, SD_RDU_3COLOUR, statdev_get_pport(b), b));
  rm::rdu_msg_change_fnc(kPort, EXP_NULL, 0);
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("B3%6S", mark) != std::string::npos; }));
  // A few background refreshes later a still shows its old result.
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return contents_of(s.substr(mark), 5) >= 2; }));
  EXPECT_EQ(wire(kPort).find("A3", mark), std::string::npos);
  EXPECT_NE(wire(kPort).find("A2%6S", mark), std::string::npos);
}

// Background refresh: one display a second, its ID every 8th refresh; the glyph
// download once per 60 s of waits.
TEST_F(RduPortTaskTest, BackgroundRefreshOneASecondIdEveryEighthAndTheGlyphsOncePerMinute) {
  log_.divisor = 25;
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  const int start_steps = log_.steps.load();
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return contents_of(s, 5) >= 10 + 17; }, 20000));
  const int steps = log_.steps.load() - start_steps;
  const std::string s = wire(kPort);
  const std::string refresh = s.substr(static_cast<size_t>(log_.id_phase_bytes.load()));
  // 17 refreshes at one a second: about 68 waits of 250 ms. The tick runs on real time
  // (scaled), so on a busy machine each late wait counts a little more time and fewer
  // waits make up the 17 seconds.
  EXPECT_GE(steps, 17 * 4 - 8);
  EXPECT_LE(steps, 18 * 4 + 4);
  // The ID the new list sends once the main loop runs, then every 8th counted
  // refresh (the ID phase counted the first); no glyph download before 60 s of waits.
  EXPECT_EQ(count_of(refresh, "%5D%Y%36L"), 0u) << rdulang::show(refresh);
  EXPECT_EQ(count_of(refresh, id_of(5)), 3u) << rdulang::show(refresh);
  const size_t first = refresh.find(id_of(5));
  const size_t second = refresh.find(id_of(5), first + 1);
  const size_t third = refresh.find(id_of(5), second + 1);
  ASSERT_NE(third, std::string::npos);
  EXPECT_EQ(contents_of(refresh.substr(first, second - first), 5), 7u);   // counts 2 to 8
  EXPECT_EQ(contents_of(refresh.substr(second, third - second), 5), 8u);  // counts 9 to 16
  // The glyph download goes with the first composition of a pass in which the sync
  // timer wraps (60 s of waits: 240 of 250 ms, a few more when short waits count 20 ms);
  // a wrap pass without a background refresh sends none, so it comes in some period.
  // Which period's pass has one depends on how the short waits shift the refreshes against
  // the wraps: on an idle machine the 10th or the 16th (25-40 s). So the wait is counted in
  // the task's own waits (forty periods at most), not in time, which a loaded machine
  // stretches several times over.
  const int last_step = start_steps + 40 * 240 + 24;
  wire_until(kPort, [&](const std::string& w) {
    return count_of(w, "%5D%Y%36L") >= 1 || log_.steps.load() > last_step;
  }, 240000);
  ASSERT_GE(count_of(wire(kPort), "%5D%Y%36L"), 1u) << "no glyph download in " << log_.steps.load() - start_steps << " waits";
  int glyph_steps = 0;
  {
    std::lock_guard<std::mutex> hold(log_.m);
    ASSERT_FALSE(log_.glyph_at.empty());
    glyph_steps = log_.glyph_at.front() - start_steps;
  }
  const int period = (glyph_steps + 40) / 240;
  EXPECT_GE(period, 1) << glyph_steps;
  EXPECT_GE(glyph_steps, period * 240 - 40);
  EXPECT_LE(glyph_steps, period * 240 + 24);
}

// Clocks: a clock update request and a frame event of the time-code reader each set
// the task to write the port's clocks.
TEST_F(RduPortTaskTest, ClockUpdateRequestSetsEveryPortsRefreshCount) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  rm::rdu_msg_clock_update_request();
  for (LPORT l = 0; l < rm::RDU_MSG_PORTS; ++l)
    EXPECT_EQ(rm::rdu_port_ctrl[l].clock_refresh_count.load(), get_clock_assignment_count(l)) << l;
}

// Clock values of a display's clock: the update request sends them; while the clocks
// are on hold (external time code asked for, none present) they keep the time the
// task took last, until the time-code reader's frame event makes it now.
TEST_F(RduPortTaskTest, ClockValuesGoOutOnRequestAndTakeTheTimeOfTheFrameEvent) {
  const long start = 1700000000;
  const long later = start + 5400 + 17;
  g_task_clock_seconds = start;
  sysport_clock = {rdu_task_clock_get, rdu_task_clock_set};
  const CLKTS saved_sync = clock_time_sync;
  clock_time_sync = CTS_EXT;
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  {
    ClockShown shown("RPTCLOCK", a);
    ASSERT_EQ(get_clock_assignment_count(kPort), 1);
    const std::regex value("%5D%1V([0-9]{6})");
    // Every clock value of display 5 from `from` on, as "hhmmss".
    const auto values = [&](size_t from) {
      std::vector<std::string> out;
      const std::string s = wire(kPort).substr(from);
      for (auto it = std::sregex_iterator(s.begin(), s.end(), value); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
      return out;
    };
    size_t mark = wire(kPort).size();
    rm::rdu_msg_clock_update_request();
    ASSERT_TRUE(wait_until([&] { return !values(mark).empty(); }, 8000)) << rdulang::show(wire(kPort).substr(mark));
    EXPECT_EQ(values(mark).front(), hhmmss_of(start));

    // An hour and a half later by the unit's clock: the values keep the task's time.
    g_task_clock_seconds = later;
    mark = wire(kPort).size();
    rm::rdu_msg_clock_update_request();
    ASSERT_TRUE(wait_until([&] { return !values(mark).empty(); }, 8000));
    for (const std::string& v : values(mark)) EXPECT_EQ(v, hhmmss_of(start));

    // The frame event: the time becomes now, and the next values carry it.
    mark = wire(kPort).size();
    ASSERT_NE(rm::rdu_msg_tcr_event, nullptr);
    SetEvent(rm::rdu_msg_tcr_event);
    rm::rdu_msg_clock_update_request();
    const bool taken = wait_until([&] {
      const std::vector<std::string> v = values(mark);
      return std::find(v.begin(), v.end(), hhmmss_of(later)) != v.end();
    }, 8000);
    ResetEvent(rm::rdu_msg_tcr_event);
    EXPECT_TRUE(taken) << rdulang::show(wire(kPort).substr(mark));
  }
  clock_time_sync = saved_sync;
  WORD gone = CLOCK_NONE;
  EXPECT_FALSE(get_clock_index("RPTCLOCK", &gone));
  EXPECT_EQ(get_clock_assignment_count(kPort), 0);
}

// Direct text: 49 of 60 characters kept; show-address mode on every display and back.
TEST_F(RduPortTaskTest, DirectTextKeepsFortyNineCharactersAndShowAddressModeComesAndGoes) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "XY");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  const std::string sixty(60, 'x');
  const size_t mark = wire(kPort).size();
  qmxtest::captured_stdout([&] { rm::rdu_direct_text_setup(a, kPort, sixty.c_str()); });
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("%5D%2X", mark) != std::string::npos; }));
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return count_of(s.substr(mark), "x") >= 49; }));
  EXPECT_EQ(count_of(wire(kPort).substr(mark), std::string(49, 'x')), 1u);
  EXPECT_EQ(count_of(wire(kPort).substr(mark), std::string(50, 'x')), 0u);
  // The end: ten ESC, then the content again.
  qmxtest::captured_stdout([&] { rm::rdu_direct_text_setup(a, kPort, ""); });
  const size_t end_mark = wire(kPort).size();
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("XY%6S", end_mark) != std::string::npos; }));

  const size_t ssn = wire(kPort).size();
  qmxtest::captured_stdout([&] { rm::rdu_direct_text_setup(a, kPort, "***SSN1"); });
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("%1SAB", ssn) != std::string::npos; }))
      << rdulang::show(wire(kPort).substr(ssn));
  qmxtest::captured_stdout([&] { rm::rdu_direct_text_setup(a, kPort, "***SSN0"); });
  const size_t back = wire(kPort).size();
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find("XY%6S", back) != std::string::npos; }));
  EXPECT_EQ(wire(kPort).find("%1SAB", back), std::string::npos);
}

// Removal: zero IDs after the changed and new work, one per pass; two displays removed
// together both get theirs before the port stops; the port then goes down.
TEST_F(RduPortTaskTest, RemovedDisplaysGetTheirZeroIdsBeforeThePortGoesDown) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(running_pair(&a, "AB", &b, "CD"));
  EXPECT_TRUE(rm::rdu_msg_port_used(kPort));
  const size_t mark = wire(kPort).size();
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
  {
    // Both removals come while the task waits at its exit check, after its zero-ID step
    // found nothing: it finds the device list empty and two zero IDs queued.
    statdev_port_prelock(TRUE);
    int seen = log_.steps.load();
    for (int quiet = 0; quiet < 8;) {  // no wait taken for 8 of its 25 ms passes: the task is held
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      const int now = log_.steps.load();
      quiet = now == seen ? quiet + 1 : 0;
      seen = now;
    }
    EXPECT_TRUE(rm::rdu_msg_remove(kPort, a, FALSE));
    EXPECT_TRUE(rm::rdu_msg_remove(kPort, b, TRUE));
    statdev_port_prelock(FALSE);
  }
  ASSERT_TRUE(wait_until([&] { return p.task_no.load() == TASK_NONE; }, 10000));
  wire_until(kPort, [&](const std::string& w) { return count_of(w.substr(mark), "%0S%2UCD%0N%-0N") >= 1; });
  const std::string s = wire(kPort).substr(mark);
  EXPECT_EQ(count_of(s, "%0S%2UAB%0N%-0N"), 1u) << rdulang::show(s);
  EXPECT_EQ(count_of(s, "%0S%2UCD%0N%-0N"), 1u) << rdulang::show(s);
  EXPECT_FALSE(rm::rdu_msg_port_used(kPort));
  EXPECT_EQ(rm::rdu_msg_ctrl[kPort].txbuf_index, rm::RDU_MSG_TXBUFFER_NONE);
  EXPECT_EQ(rm::rdu_msg_ctrl[kPort].tx_task_no.load(), TASK_NONE);
  EXPECT_EQ(p.comled_handle, 0xFFFF);
  EXPECT_FALSE(async_port_ctrl[kPort].installed) << "serial port still installed";
  EXPECT_EQ(rm::rduremtop, rm::RDU_REMOVE_SLOTS);
}

// A change, a new display and a removal all waiting at once: the zero ID goes out
// after the changed display's content and the new display's ID.
TEST_F(RduPortTaskTest, AZeroIdFollowsTheChangedAndNewWork) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(running_pair(&a, "'A1'", &b, "CD"));
  const SDVIDX c = display(SD_RDU_3COLOUR, 7, "13EF1", "EF");
  tally_queue_logic_enable = TRUE;
  set_expression(a, "'A2'");
  const size_t mark = wire(kPort).size();
  {
    PortHeld hold(kPort);  // all three wait before the task looks
    EXPECT_TRUE(rm::rdu_msg_evaluation_request(EXP_STATDEV, SD_RDU_3COLOUR, statdev_get_pport(a), a));
    ASSERT_TRUE(setup(c));
    EXPECT_TRUE(rm::rdu_msg_remove(kPort, b, FALSE));
  }
  const std::string zero = "%0S%2UCD%0N%-0N";
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return s.find(zero, mark) != std::string::npos; }))
      << rdulang::show(wire(kPort).substr(mark));
  const std::string s = wire(kPort);
  const size_t changed_at = s.find("A2%6S", mark);
  const size_t new_at = s.find(id_of(7), mark);
  const size_t zero_at = s.find(zero, mark);
  ASSERT_NE(changed_at, std::string::npos) << rdulang::show(s.substr(mark));
  ASSERT_NE(new_at, std::string::npos) << rdulang::show(s.substr(mark));
  EXPECT_LT(changed_at, zero_at) << rdulang::show(s.substr(mark));
  EXPECT_LT(new_at, zero_at) << rdulang::show(s.substr(mark));
  EXPECT_EQ(count_of(s.substr(mark), zero), 1u);
}

// Regression: the last display's zero ID was cut when its port stopped. At the slowest
// pacing (bursts of one byte, 160 ms apart) the task stopped the port, and with it the
// transmitter, while most of the frame still waited in the buffer: the display kept its
// old ID and text. The task now lets the frame leave first.
TEST_F(RduPortTaskTest, TheLastZeroIdLeavesWholeAtTheSlowestPacingBeforeThePortStops) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
  rm::RDU_MSG_CTRL& c = rm::rdu_msg_ctrl[kPort];
  size_t mark = 0;
  {
    // The task waits for the lock: what it sent before leaves unpaced, then the line
    // slows to its slowest and the display goes.
    PortHeld hold(kPort);
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> tx(c.cs_tx);
      return c._tx_state == rm::RDU_TX_IDLE;
    }));
    mark = wire(kPort).size();
    qmxtest::captured_stdout([] { rm::rdu_msg_paramset_fnc(kPort, "RDU:txdelay=160;txcount=1"); });
    ASSERT_EQ(c.txmaxchar_time, 160);
    ASSERT_EQ(c.txmaxchar_count, 1);
    rm::rdu_msg_pace = TRUE;
    EXPECT_TRUE(rm::rdu_msg_remove(kPort, a, TRUE));
  }
  ASSERT_TRUE(wait_until([&] { return p.task_no.load() == TASK_NONE; }, 20000));
  // Everything the task queued was on the line when the port stopped.
  const std::regex zero_id("%0S%2UAB%0N%-0N%1[0-9]+W%-1[0-9]+W");
  wire_until(kPort, [&](const std::string& w) { return std::regex_search(w.substr(mark), zero_id); }, 2000);
  const std::string s = wire(kPort).substr(mark);
  EXPECT_TRUE(std::regex_search(s, zero_id)) << rdulang::show(s);
  // It is the last frame on the line (an ID refresh sent before it may precede it).
  EXPECT_TRUE(std::regex_search(s, std::regex("%0S%2UAB%0N%-0N%1[0-9]+W%-1[0-9]+W$"))) << rdulang::show(s);
  EXPECT_FALSE(async_port_ctrl[kPort].installed) << "serial port still installed";
  EXPECT_EQ(c.txbuf_index, rm::RDU_MSG_TXBUFFER_NONE);
}

// Two ports with queued removals; one stops while the other still waits: the other's
// zero IDs go out and no slot is handed out twice.
TEST_F(RduPortTaskTest, APortStoppingLeavesAnotherPortsQueuedRemovals) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  const SDVIDX b = display(SD_RDU_3COLOUR, 6, "14CD1", "CD");
  const SDVIDX c = display(SD_RDU_3COLOUR, 7, "14EF1", "EF");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(setup(b));
  ASSERT_TRUE(setup(c));
  ASSERT_TRUE(wait_until([&] { return rm::rdu_port_ctrl[3].inmainloop.load() && rm::rdu_port_ctrl[4].inmainloop.load(); }, 15000));
  rm::RDU_PORT_CTRL& p4 = rm::rdu_port_ctrl[4];
  // Port 4's task is held: its removals stay queued while port 3 stops.
  auto hold4 = std::make_unique<PortHeld>(4);
  EXPECT_TRUE(rm::rdu_msg_remove(4, b, FALSE));
  EXPECT_TRUE(rm::rdu_msg_remove(4, c, TRUE));
  EXPECT_TRUE(rm::rdu_msg_remove(3, a, TRUE));
  ASSERT_TRUE(wait_until([] { return rm::rdu_port_ctrl[3].task_no.load() == TASK_NONE; }, 10000));
  {
    std::lock_guard<std::recursive_mutex> hold(rm::cs_removed_rdu);
    std::vector<WORD> free_slots(rm::rduremfreelist, rm::rduremfreelist + rm::rduremtop);
    std::sort(free_slots.begin(), free_slots.end());
    EXPECT_EQ(std::adjacent_find(free_slots.begin(), free_slots.end()), free_slots.end()) << "a slot free twice";
    for (WORD slot : p4.removed_rdu)
      EXPECT_FALSE(std::binary_search(free_slots.begin(), free_slots.end(), slot)) << "port 4's slot is free";
  }
  hold4.reset();
  ASSERT_TRUE(wait_until([&] { return p4.task_no.load() == TASK_NONE; }, 10000));
  // The serial layer may still be writing the last bytes the task queued.
  wire_until(4, [](const std::string& w) { return count_of(w, "%0S%2UEF%0N%-0N") >= 1; });
  const std::string s = wire(4);
  EXPECT_EQ(count_of(s, "%0S%2UCD%0N%-0N"), 1u) << rdulang::show(s);
  EXPECT_EQ(count_of(s, "%0S%2UEF%0N%-0N"), 1u) << rdulang::show(s);
  EXPECT_EQ(rm::rduremtop, rm::RDU_REMOVE_SLOTS);
}

// A removal while the background step holds the head of the device list out: the list
// stays sound and the display is not listed again.
TEST_F(RduPortTaskTest, ARemovalWhileTheBackgroundStepHoldsTheHeadLeavesTheListSound) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(running_pair(&a, "AB", &b, "CD"));
  static std::atomic<int> held{0};
  static std::atomic<SDVIDX> g_remove{SDVIDX_NULL};
  held = 0;
  g_remove = a;
  rm::rdu_port_seams.background_held = [](LPORT lport) {
    // The first time the head is a: remove it now, from another thread, as the
    // configuration side would.
    if (held.load() != 0 || lport != kPort) return;
    rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
    SDVIDX listed = SDVIDX_NULL;
    if (p.device_list.start != 0xFFFF) queueSDV_forward(p.sdv_queue_user[3], &listed, p.device_list.start);
    if (listed == g_remove.load()) return;  // a is listed: the head held is b
    held = 1;
    std::thread remover([] { rm::rdu_msg_remove(kPort, g_remove.load(), FALSE); });
    remover.join();
    held = 2;
  };
  ASSERT_TRUE(wait_until([] { return held.load() == 2; }, 10000));
  rm::rdu_port_seams.background_held = nullptr;
  // b alone stays listed, and goes on being refreshed; a gets its zero ID.
  rm::RDU_PORT_CTRL& p = rm::rdu_port_ctrl[kPort];
  ASSERT_TRUE(wire_until(kPort, [](const std::string& s) { return s.find("%0S%2UAB%0N%-0N") != std::string::npos; }));
  const size_t mark = wire(kPort).size();
  ASSERT_TRUE(wire_until(kPort, [&](const std::string& s) { return contents_of(s.substr(mark), 6) >= 3; }, 10000));
  EXPECT_EQ(contents_of(wire(kPort).substr(mark), 5), 0u);
  {
    int listed = 0;
    for (WORD node = p.device_list.start; node != 0xFFFF && listed < 10; ++listed) {
      SDVIDX index = SDVIDX_NULL;
      node = queueSDV_forward(p.sdv_queue_user[3], &index, node);
      EXPECT_EQ(index, b);
    }
    EXPECT_EQ(listed, 1);
  }
}

// A set-up between the task's exit decision and its end: the display gets a task
// again and is sent.
TEST_F(RduPortTaskTest, ASetUpAtTheExitDecisionStartsANewTaskAndTheDisplayIsSent) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  const SDVIDX b = display(SD_RDU_3COLOUR, 6, "13CD1", "CD");
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(main_loop(kPort));
  static std::atomic<int> state{0};
  static std::atomic<SDVIDX> g_new{SDVIDX_NULL};
  state = 0;
  g_new = b;
  rm::rdu_port_seams.exit_decided = [](LPORT lport) {
    if (lport != kPort || state.load() != 0) return;
    state = 1;
    // The set-up comes from the configuration side; it waits for the port lock the
    // task holds, so let it start and give it a moment to queue on the lock.
    std::thread([] {
      qmxtest::captured_stdout([] { rm::rdu_msg_setup(kPort, 0, 0, "", rm::RDU_MODEL_RDUHDLR, g_new.load(), TRUE); });
      state = 2;
    }).detach();
    for (int i = 0; i < 100 && state.load() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  // Once the locks are free, the set-up runs before the old task ends.
  rm::rdu_port_seams.exit_unlocked = [](LPORT lport) {
    if (lport != kPort) return;
    for (int i = 0; i < 100 && state.load() == 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  made_.push_back(b);
  EXPECT_TRUE(rm::rdu_msg_remove(kPort, a, TRUE));
  ASSERT_TRUE(wait_until([] { return state.load() == 2; }, 15000));
  rm::rdu_port_seams.exit_decided = nullptr;
  rm::rdu_port_seams.exit_unlocked = nullptr;
  // A task runs for b and sends its content after its start-up wait.
  ASSERT_TRUE(wait_until([] { return rm::rdu_port_ctrl[kPort].task_no.load() != TASK_NONE; }, 5000));
  ASSERT_TRUE(wire_until(kPort, [](const std::string& s) { return contents_of(s, 6) >= 1; }, 15000));
}

// A line that takes nothing (here: paced at one byte every 2 s, so that every message
// stays in the buffer): each message of the ID phase waits its 500 ms for the buffer
// and times out. It waits before the port's lock is taken, which is held for one
// message only: the configuration's take of the lock (a display's set-up, its
// duplicate name check) comes in within a message, never after a pass of two displays'
// reset, IDs and five contents (4 s) under the lock.
TEST_F(RduPortTaskTest, TheIdPhaseOnALineThatTakesNothingLetsTheConfigurationIn) {
  const SDVIDX a = display(SD_RDU_3COLOUR, 5, "13AB1", "AB");
  const SDVIDX b = display(SD_RDU_3COLOUR, 6, "13CD1", "CD");
  rm::rdu_msg_pace = TRUE;
  rm::rdu_msg_ctrl[kPort].txmaxchar_count = 1;
  rm::rdu_msg_ctrl[kPort].txmaxchar_time = 20000;  // 2 s at the test's tenth
  std::vector<long> waits;
  ASSERT_TRUE(setup(a));
  ASSERT_TRUE(setup(b));
  ASSERT_TRUE(wait_until([&] { return log_.steps_at_first_byte.load() >= 0; }, 15000));
  for (int i = 0; i < 6; ++i) {
    const auto start = std::chrono::steady_clock::now();
    { PortHeld held(kPort); }
    waits.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  const bool in_id_phase = !rm::rdu_port_ctrl[kPort].inmainloop.load();
  rm::rdu_msg_pace = FALSE;
  rm::rdu_msg_ctrl[kPort].txmaxchar_time = 60;
  rm::rdu_msg_ctrl[kPort].txmaxchar_count = 40;
  EXPECT_TRUE(in_id_phase) << "the takes were not made during the ID phase";
  // The line at its usual pace again: the phase ends and the port is left as every
  // other case leaves it.
  EXPECT_TRUE(main_loop(kPort));
  // Within a message's wait (500 ms) and room for a loaded machine, far under a pass (4 s).
  for (size_t i = 0; i < waits.size(); ++i) EXPECT_LT(waits[i], 1500) << "take " << i << " waited for the ID phase";
}

}  // namespace

}  // namespace QMX_UNITY_ID
