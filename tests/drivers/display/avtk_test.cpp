// The Avitek multiviewer driver with its port task running, one pty per serial port:
// the commands of a new window and of its changes, the functions of the result text,
// clock windows and the background cycle, parameters and pacing, direct text, removal
// and the transmit-buffer pool. Time runs scaled: every fixed wait passes through
// umd_ms at a tenth of its length and the executive's tick runs ten times faster, so the
// task's own counts keep their nominal values. Outcomes are waited for, never timed.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <chrono>
#include <vector>

#include "comm/comm_port_lock.h"
#include "comm/serial/serial_test_util.h"
#include "display_test_util.h"
#include "drivers/display/avtk.h"
#include "platform/sysport.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_hooks.h"
#include "tally/tally_sdr.h"
#include "support/driver_table_fake.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;
using serialtest::wait_until;
namespace av = avtk;

constexpr char kCr = '\r';

struct AvtkLog {
  std::mutex m;
  std::array<std::string, av::AVTK_PORTS> sent;  // each port's line, with '|' at each pacing pause
  WORD pause_ms = 0xFFFF;                         // the pacing pause marked in `sent`
  std::atomic<int> waits{0};                      // task-time waits of the port tasks
};
AvtkLog* g_avtk = nullptr;
DWORD g_avtk_tick_base = 0;
constexpr DWORD kAvtkDivisor = 10;

ssize_t avtk_test_write(int fd, const void* data, size_t length) {
  const ssize_t n = ::write(fd, data, length);
  if (n <= 0 || g_avtk == nullptr) return n;
  for (LPORT p = 0; p < av::AVTK_PORTS; ++p) {
    if (fd != comasync_port_fd(p)) continue;
    std::lock_guard<std::mutex> hold(g_avtk->m);
    g_avtk->sent[p].append(static_cast<const char*>(data), static_cast<size_t>(n));
  }
  return n;
}

DWORD avtk_test_duration(DWORD nominal) {
  if (g_avtk == nullptr) return nominal;
  if (nominal == av::AVTK_OPEN_WAIT_MS) return nominal;  // a failure bound, kept whole
  if (nominal == 250) ++g_avtk->waits;
  if (nominal == g_avtk->pause_ms) {
    // A pacing pause: the transmit task of a port whose burst count is full.
    for (LPORT p = 0; p < av::AVTK_PORTS; ++p) {
      av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[p];
      std::unique_lock<std::mutex> tx(c.cs_tx, std::try_to_lock);
      if (!tx.owns_lock()) continue;
      if (c._tx_state != av::AVTK_TX_IDLE && c._tx_count >= c.txmaxchar_count && c.txbuf_index < av::AVTK_TXBUFFERS) {
        std::lock_guard<std::mutex> hold(g_avtk->m);
        g_avtk->sent[p] += '|';
      }
    }
  }
  const DWORD ms = nominal / kAvtkDivisor;
  return ms == 0 ? 1 : ms;
}

// The custom rates the unit set, per device (a pty takes none).
struct AvtkSerialInfo {
  std::mutex m;
  std::map<int, SERIAL_INFO> by_fd;
};
AvtkSerialInfo g_avtk_serial;

int avtk_test_get_serial(int, SERIAL_INFO* info) {
  *info = SERIAL_INFO{};
  info->baud_base = 921600;
  return 0;
}

int avtk_test_set_serial(int fd, const SERIAL_INFO* info) {
  std::lock_guard<std::mutex> hold(g_avtk_serial.m);
  g_avtk_serial.by_fd[fd] = *info;
  return 0;
}

DWORD avtk_test_tick() {
  const DWORD now = read_timer_tick();
  return g_avtk_tick_base + (now - g_avtk_tick_base) * (g_avtk ? kAvtkDivisor : 1);
}

// The complete commands of a stream, each without its CR.
std::vector<std::string> commands_of(const std::string& s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == '|') continue;
    if (c == kCr) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += "[" + x + "]";
  return s;
}

class AvtkTest : public ::testing::Test {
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
    serial_device_ops.write = avtk_test_write;
    serial_device_ops.get_serial = avtk_test_get_serial;
    serial_device_ops.set_serial = avtk_test_set_serial;
    serialtest::record_applied_settings();
    comm_async_init();
    for (auto& f : logical_port_format) f[0] = '\0';
    tally_queue_logic_enable = FALSE;
    g_avtk = &log_;
    g_avtk_tick_base = read_timer_tick();
    exec_timer_tick = avtk_test_tick;
    umd_time.duration = avtk_test_duration;
    statdev_hooks = statdev_hooks_default;
    test_drivers().set(SD_RDU_AVTK, &av::avtk_driver, false);
    qmxtest::captured_stdout([] { av::avtk_msg_init(); });
  }
  void TearDown() override {
    qmxtest::captured_stdout([] { av::avtk_msg_shutdown(); });
    av::avtk_seams = {nullptr};
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    umd_time = umd_time_default;
    exec_timer_tick = read_timer_tick;
    g_avtk = nullptr;
    av::rdu_msg_pace = FALSE;
    tally_queue_logic_enable = FALSE;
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

  // A window with address key `key` ("1", the physical port digit, a body, the section
  // digit) and serial number `serial`, on that physical port.
  SDVIDX window(const char* key, DWORD serial, const std::string& text) {
    static int count = 0;
    const std::string name = "AVW" + std::to_string(++count);
    const WORD pport = static_cast<WORD>(std::stoi(std::string(1, key[1]), nullptr, 16));
    const SDVIDX d = umdtest::make_display(name.c_str(), key, SD_RDU_AVTK, 0,
                                           static_cast<WORD>(key[std::strlen(key) - 1] - '0'), text, serial, pport);
    EXPECT_NE(d, SDVIDX_NULL);
    made_.push_back(d);
    return d;
  }
  static LPORT lport_of(SDVIDX d) { return _get_logical_port(av::AVTK_MODEL, statdev_get_pport(d), FALSE); }
  static BOOL setup(SDVIDX d, std::string* out = nullptr) {
    BOOL ok = FALSE;
    const std::string text =
        qmxtest::captured_stdout([&] { ok = av::avtk_msg_setup(lport_of(d), 0, 0, "9600/7/e/2", av::AVTK_MODEL, d, TRUE); });
    if (out) *out = text;
    return ok;
  }
  std::string sent(LPORT lport) {
    std::lock_guard<std::mutex> hold(log_.m);
    return log_.sent[lport];
  }
  std::vector<std::string> commands(LPORT lport, size_t from = 0) {
    std::vector<std::string> all = commands_of(sent(lport));
    if (from >= all.size()) return {};
    return std::vector<std::string>(all.begin() + static_cast<long>(from), all.end());
  }
  // Waits until the port's line holds at least `count` commands after `from`.
  bool commands_until(LPORT lport, size_t from, size_t count, long ms = 15000) {
    return wait_until([&] { return commands(lport, from).size() >= count; }, ms);
  }
  bool main_loop(LPORT lport) {
    return wait_until([&] { return av::rdu_msg_ctrl[lport].inmainloop.load(); }, 20000);
  }
  // Waits until the port has sent everything it was given (its transmit path idle and
  // no work queued), then a few more task passes.
  void settle(LPORT lport) {
    av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[lport];
    wait_until([&] {
      std::lock_guard<std::mutex> hold(c.cs_tx);
      return c._tx_state == av::AVTK_TX_IDLE && c.changed_rdu.start == av::AVTK_NO_NODE &&
             c.new_rdu.start == av::AVTK_NO_NODE;
    });
    passes(lport, 3);
  }
  // Lets the port task run `n` more idle passes of its main loop (each one wait of the
  // task time).
  void passes(LPORT lport, int n) {
    (void)lport;
    const int from = log_.waits.load();
    wait_until([&] { return log_.waits.load() >= from + n; }, 20000);
  }
  static void set_text(SDVIDX d, const std::string& text) {
    STATDEV_WRITE(w, d);
    std::snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }
  static void background(LPORT lport, BOOL on) { av::rdu_msg_ctrl[lport].background = on; }
  // Writes `text` as the window's result text, posts the change and returns the
  // commands that went out for it (`expected` of them waited for).
  std::vector<std::string> change_commands(SDVIDX d, const std::string& text, size_t expected) {
    const LPORT lport = lport_of(d);
    const size_t before = commands(lport).size();
    set_text(d, text);
    av::avtk_msg_change_post(d);
    EXPECT_TRUE(commands_until(lport, before, expected)) << joined(commands(lport, before));
    settle(lport);
    return commands(lport, before);
  }
  static std::string variable(const std::string& name) {
    char value[80] = {};
    get_variable(static_cast<HASH_HDL>(-1), 2, name.c_str(), value, sizeof value);
    return value;
  }
  // A window set up on its port with the background refresh off, its first commands
  // (new window) sent.
  SDVIDX running(const char* key, DWORD serial, const std::string& text, size_t first_commands) {
    const SDVIDX d = window(key, serial, text);
    EXPECT_TRUE(setup(d));
    const LPORT lport = lport_of(d);
    background(lport, FALSE);
    EXPECT_TRUE(main_loop(lport));
    EXPECT_TRUE(commands_until(lport, 0, first_commands)) << joined(commands(lport));
    settle(lport);
    return d;
  }

  // The first `count` commands of the background refresh, switched on for them.
  std::vector<std::string> background_commands(LPORT lport, size_t count) {
    const size_t before = commands(lport).size();
    background(lport, TRUE);
    commands_until(lport, before, count, 30000);
    background(lport, FALSE);
    std::vector<std::string> cycle = commands(lport, before);
    if (cycle.size() > count) cycle.resize(count);
    return cycle;
  }

  AvtkLog log_;
  qmxtest::TempDir dir_;
  std::string saved_root_;
  std::unique_ptr<serialtest::PtySet> ptys_;
  std::vector<SDVIDX> made_;
  BOOL saved_fatal_ = TRUE;
};

const std::vector<std::string> kCam1 = {
    "ZC 010203 label 000000000", "ZC 010203 border 190190190",  "ZT 010203 1 0", "ZT 010203 2 0", "ZT 010203 3 0",
    "ZX 010203 \"Cam 1\" 3",     "ZL 010203 0 255255255 000000000 \"Cam 1\""};

TEST_F(AvtkTest, NewWindowGetsItsSevenCommandsOnce) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  EXPECT_EQ(commands(lport), kCam1);
  // Every command ends with CR; nothing else is on the line.
  std::string expected;
  for (const std::string& c : kCam1) expected += c + kCr;
  EXPECT_EQ(sent(lport), expected);
  // 57600 baud (a custom divisor on the 38400 setting), 8 data bits, no parity, one
  // stop bit.
  const termios t = serialtest::applied_settings(lport);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  {
    std::lock_guard<std::mutex> hold(g_avtk_serial.m);
    ASSERT_EQ(g_avtk_serial.by_fd.count(comasync_port_fd(lport)), 1u);
    const SERIAL_INFO& info = g_avtk_serial.by_fd[comasync_port_fd(lport)];
    ASSERT_NE(info.custom_divisor, 0);
    EXPECT_EQ(info.baud_base / info.custom_divisor, 57600);
    EXPECT_EQ(info.flags & SERIAL_SPD_MASK, SERIAL_SPD_CUST);
  }
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  // The same text again sends nothing.
  av::avtk_msg_change_post(d);
  settle(lport);
  EXPECT_EQ(commands(lport).size(), 7u) << joined(commands(lport));
}

// Each step changes the window's result text and posts the change; the commands the
// foreground output sends for it, in order.
struct TextStep {
  const char* text;
  std::vector<std::string> sent;
};

TEST_F(AvtkTest, FunctionsOfTheResultTextBecomeLampsColoursAndFont) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  const TextStep steps[] = {
      // The text itself is unchanged ("Cam 1"): only what the functions changed goes out.
      {"AC(5)Cam 1", {"ZT 010203 2 1"}},
      // The same text with functions again sends nothing.
      {"AC(5)Cam 1", {}},
      {"AC(1)Cam 1", {"ZT 010203 2 0"}},
      {"AC(3)AC(6)Cam 1", {"ZT 010203 3 1"}},
      {"AC(7)Cam 1", {}},
      {"AC(2)Cam 1", {"ZT 010203 3 0"}},
      {"RGB(16711680)Cam 1", {"ZL 010203 0 255000000 000000000 \"Cam 1\""}},
      // A target of 4 changes nothing: the text colour is the default again.
      {"RGB(67108864)Cam 1", {"ZL 010203 0 255255255 000000000 \"Cam 1\""}},
      {"RGB(16777471)Cam 1", {"ZC 010203 label 000000255", "ZL 010203 0 255255255 000000255 \"Cam 1\""}},
      {"AF(12)Cam 1", {"ZC 010203 label 000000000", "ZX 010203 \"Cam 1\" 12", "ZL 010203 0 255255255 000000000 \"Cam 1\""}},
      {"AJ(2)CamAF(3)", {"ZX 010203 \"AJ(2)Cam\" 3", "ZL 010203 0 255255255 000000000 \"AJ(2)Cam\""}},
      // A function with anything but digits in its brackets is text.
      {"AC(5)AC(-1)X",
       {"ZT 010203 2 1", "ZX 010203 \"AC(-1)X\" 3", "ZL 010203 0 255255255 000000000 \"AC(-1)X\""}},
      {"", {"ZT 010203 2 0", "ZX 010203 \" \" 3", "ZL 010203 0 255255255 000000000 \" \""}},
      // A double quote or a CR in a name would end the command: they are left out.
      {"Ca\"m\r 2\x01", {"ZX 010203 \"Cam 2\" 3", "ZL 010203 0 255255255 000000000 \"Cam 2\""}},
  };
  for (const TextStep& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(change_commands(d, s.text, s.sent.size()), s.sent);
  }
  // Every byte on the line is printable but the CR that ends each command.
  for (char c : sent(lport)) EXPECT_TRUE(c == kCr || c == '|' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
}

// The window's text is compared with the one its last foreground output sent, kept by
// the driver: a change of the plain text alone goes out, an unchanged text with
// functions is not sent again, and the device's result text is never rewritten.
TEST_F(AvtkTest, ForegroundSendsTheTextWhenItChangedAndLeavesTheResultText) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const TextStep steps[] = {
      {"Cam 2", {"ZX 010203 \"Cam 2\" 3", "ZL 010203 0 255255255 000000000 \"Cam 2\""}},
      {"Cam 3", {"ZX 010203 \"Cam 3\" 3", "ZL 010203 0 255255255 000000000 \"Cam 3\""}},
      {"Cam 3", {}},
      {"AC(5)RGB(16711680)Cam 3", {"ZT 010203 2 1", "ZL 010203 0 255000000 000000000 \"Cam 3\""}},
      {"AC(5)RGB(16711680)Cam 3", {}},
      {"AC(5)RGB(16711680)AF(3)Cam 3", {}},
      {"AC(5)RGB(16711680)Cam 4", {"ZX 010203 \"Cam 4\" 3", "ZL 010203 0 255000000 000000000 \"Cam 4\""}},
      {"AC(5)RGB(16711680)Cam 4", {}},
      {"Cam 4", {"ZT 010203 2 0", "ZL 010203 0 255255255 000000000 \"Cam 4\""}},
  };
  for (const TextStep& s : steps) {
    SCOPED_TRACE(s.text);
    EXPECT_EQ(change_commands(d, s.text, s.sent.size()), s.sent);
    // The result text the tally engine wrote stays as it was.
    STATDEV_READ(r, d);
    ASSERT_NE(r.sd, nullptr);
    EXPECT_STREQ(r.sd->text[1], s.text);
  }
}

TEST_F(AvtkTest, ClockWindowGetsNoTextLabelColourOrBorderAndFiveBackgroundSteps) {
  const SDVIDX d = running("14K21", 10999, "CLK", 5);
  const LPORT lport = lport_of(d);
  const std::vector<std::string> first = {"ZC 010999 clk 255255255", "ZT 010999 1 0", "ZT 010999 2 0",
                                          "ZT 010999 3 0", "ZL 010999 0 255255255 000000000 \"CLK\""};
  EXPECT_EQ(commands(lport), first);
  // The background cycle: clock colour, lamps 1-3, label command, and round again.
  const std::vector<std::string> cycle = background_commands(lport, 10);
  ASSERT_EQ(cycle.size(), 10u) << joined(cycle);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(cycle[i], first[i % 5]) << i;
}

TEST_F(AvtkTest, BackgroundCycleOfAWindowHasSevenSteps) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const std::vector<std::string> cycle = background_commands(lport_of(d), 8);
  ASSERT_EQ(cycle.size(), 8u) << joined(cycle);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(cycle[i], kCam1[i % 7]) << i;
}

TEST_F(AvtkTest, ParametersSetPacingAndAreReadBack) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  const std::string out = qmxtest::captured_stdout([&] {
    av::avtk_msg_paramset_fnc(lport, "RDU:txdelay=50;");
    av::avtk_msg_paramset_fnc(lport, "AVTK:txdelay=0;txcount=0;");
    av::avtk_msg_paramset_fnc(lport, "AVTK:txdelay=161;");
    av::avtk_msg_paramset_fnc(lport, "AVTK:colour=3;");
  });
  EXPECT_EQ(av::rdu_msg_pace.load(), FALSE);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].txmaxchar_time, 10);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].txmaxchar_count, 40);
  EXPECT_NE(out.find("AVTK: txchar_delay=10 for port 4 (new value 0 ignored)"), std::string::npos) << out;
  EXPECT_NE(out.find("AVTK: txchar_delay=10 for port 4 (new value 161 ignored)"), std::string::npos) << out;
  EXPECT_NE(out.find("AVTK: txchar_count=40 for port 4 (new value 0 ignored)"), std::string::npos) << out;
  EXPECT_NE(out.find("AVTK: paramset name colour unrecognized"), std::string::npos) << out;
  EXPECT_EQ(out.find("=50"), std::string::npos) << out;

  qmxtest::captured_stdout([&] {
    av::avtk_msg_paramset_fnc(lport, "AVTK:txdelay=20;txcount=32;background=0;transparency=260;transmit_delay=0");
  });
  EXPECT_EQ(av::rdu_msg_pace.load(), TRUE);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].txmaxchar_time, 20);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].txmaxchar_count, 32);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].background, FALSE);
  EXPECT_EQ(av::rdu_msg_ctrl[lport].trans, 4);
  EXPECT_EQ(variable("_READVAR_AVTKTXDELAY-04"), "20");
  EXPECT_EQ(variable("_READVAR_AVTKTXCOUNT-04"), "32");
  EXPECT_EQ(variable("_READVAR_AVTKBGND-04"), "0");
  EXPECT_EQ(variable("_READVAR_AVTKTRANSP-04"), "4");
  EXPECT_EQ(variable("_READVAR_AVTKTRNDLY-04"), "0");

  // Paced: 32 bytes, then a pause of 20 ms, then the next 32.
  {
    std::lock_guard<std::mutex> hold(log_.m);
    log_.pause_ms = 20;
  }
  const size_t mark = sent(lport).size();
  set_text(d, "AC(1)A much longer name for the window");
  av::avtk_msg_change_post(d);
  ASSERT_TRUE(commands_until(lport, 7, 2)) << joined(commands(lport, 7));
  settle(lport);
  const std::string paced = sent(lport).substr(mark);
  size_t run = 0;
  size_t pauses = 0;
  // The window's 7 commands had left 231 bytes counted: the first pause comes at once.
  for (char c : paced) {
    if (c == '|') {
      EXPECT_TRUE(run == 32 || (pauses == 0 && run == 0)) << run << " in " << paced;
      run = 0;
      ++pauses;
    } else {
      ++run;
      EXPECT_LE(run, 32u) << paced;
    }
  }
  EXPECT_GE(pauses, 3u) << paced;
  EXPECT_EQ(commands(lport, 7), (std::vector<std::string>{
                                    "ZX 010203 \"A much longer name for the window\" 3",
                                    "ZL 010203 4 255255255 000000000 \"A much longer name for the window\""}));
}

TEST_F(AvtkTest, DirectTextSendsItsLastFiveAndHoldsTheWindowCommands) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  const size_t mark = sent(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_direct_text_setup(d, lport, "XHELLO"); });
  ASSERT_TRUE(wait_until([&] { return sent(lport).size() >= mark + 5; }));
  settle(lport);
  EXPECT_EQ(sent(lport).substr(mark), "HELLO");
  // While it shows: no window commands, for a changed text neither.
  set_text(d, "AC(1)Cam 7");
  av::avtk_msg_change_post(d);
  settle(lport);
  EXPECT_EQ(sent(lport).substr(mark), "HELLO");
  // An empty direct text ends it; the changed text follows with its next output.
  qmxtest::captured_stdout([&] { av::avtk_direct_text_setup(d, lport, ""); });
  settle(lport);
  set_text(d, "AC(1)Cam 7");
  av::avtk_msg_change_post(d);
  ASSERT_TRUE(wait_until([&] { return sent(lport).find("Cam 7", mark) != std::string::npos; }));
  settle(lport);
  EXPECT_EQ(commands_of(sent(lport).substr(mark + 5)),
            (std::vector<std::string>{"ZX 010203 \"Cam 7\" 3", "ZL 010203 0 255255255 000000000 \"Cam 7\""}));
}

// A text that changed while the direct text showed goes out when the direct text ends,
// with no further change: the pass that ends it shows the window as it stands (it was
// lost when the end and the change were taken in one pass).
TEST_F(AvtkTest, ATextChangedUnderADirectTextShowsWhenItEnds) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  const size_t mark = sent(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_direct_text_setup(d, lport, "XHELLO"); });
  ASSERT_TRUE(wait_until([&] { return sent(lport).size() >= mark + 5; }));
  settle(lport);
  set_text(d, "AC(2)Cam 8");
  av::avtk_msg_change_post(d);
  settle(lport);
  EXPECT_EQ(sent(lport).substr(mark), "HELLO");
  qmxtest::captured_stdout([&] { av::avtk_direct_text_setup(d, lport, ""); });
  ASSERT_TRUE(wait_until([&] { return sent(lport).find("Cam 8", mark) != std::string::npos; }))
      << sent(lport).substr(mark);
  settle(lport);
  EXPECT_EQ(commands_of(sent(lport).substr(mark + 5)),
            (std::vector<std::string>{"ZX 010203 \"Cam 8\" 3", "ZL 010203 0 255255255 000000000 \"Cam 8\""}));
}

TEST_F(AvtkTest, RemovedWindowIsClearedByItsOwnSerialNumber) {
  // Address digits 231 give the serial number 10203: the clear names that window.
  const SDVIDX d = running("14010231", 10203, "Cam 1", 7);
  const SDVIDX other = window("14045601", 10456, "Cam 2");
  ASSERT_TRUE(setup(other));
  const LPORT lport = lport_of(d);
  ASSERT_TRUE(commands_until(lport, 7, 7));
  settle(lport);
  const size_t before = commands(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_msg_remove(lport, d, FALSE); });
  ASSERT_TRUE(commands_until(lport, before, 1));
  settle(lport);
  EXPECT_EQ(commands(lport, before), (std::vector<std::string>{"ZL 010203 0 255000000 000000255 \" \""}));
}

// Regression: the last window's clear was cut when its port stopped. At the slowest
// pacing (bursts of one byte, 160 ms apart) the task stopped the port, and with it the
// transmitter, while most of the command still waited in the buffer: the window kept its
// label and lamps. The task now lets the command leave first.
TEST_F(AvtkTest, TheLastWindowsClearLeavesWholeAtTheSlowestPacingBeforeThePortStops) {
  const SDVIDX d = running("14010231", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[lport];
  const size_t before = commands(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_msg_paramset_fnc(lport, "AVTK:txdelay=160;txcount=1;"); });
  ASSERT_EQ(av::rdu_msg_pace.load(), TRUE);
  {
    std::lock_guard<std::mutex> hold(log_.m);
    log_.pause_ms = 160;
  }
  qmxtest::captured_stdout([&] { av::avtk_msg_remove(lport, d, TRUE); });
  ASSERT_TRUE(wait_until([&] { return c.task_no.load() == TASK_NONE; }, 20000));
  commands_until(lport, before, 1, 2000);
  EXPECT_EQ(commands(lport, before), (std::vector<std::string>{"ZL 010203 0 255000000 000000255 \" \""}))
      << sent(lport);
  // It went out a byte at a time: a pacing pause after each byte. The seam marks a pause
  // only when it gets the transmit lock at once, so on a loaded machine a few go unmarked.
  const std::string line = sent(lport);
  const size_t paced = line.rfind("Z|L");
  const size_t unmarked = line.rfind("ZL ");
  const size_t at = paced == std::string::npos ? unmarked
                    : unmarked == std::string::npos ? paced
                                                    : std::max(paced, unmarked);
  ASSERT_NE(at, std::string::npos) << line;
  const std::string clear = line.substr(at);
  const size_t marks = static_cast<size_t>(std::count(clear.begin(), clear.end(), '|'));
  EXPECT_GE(marks * 4, (clear.size() - marks) * 3) << line;
  EXPECT_FALSE(async_port_ctrl[lport].installed) << "serial port still installed";
}

TEST_F(AvtkTest, ClearIsWithheldWhileADirectTextShows) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const SDVIDX other = window("14K21", 10204, "Cam 2");
  ASSERT_TRUE(setup(other));
  const LPORT lport = lport_of(d);
  ASSERT_TRUE(commands_until(lport, 7, 7));
  settle(lport);
  const size_t mark = sent(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_direct_text_setup(other, lport, "XTEXT"); });
  ASSERT_TRUE(wait_until([&] { return sent(lport).size() >= mark + 4; }));
  qmxtest::captured_stdout([&] { av::avtk_msg_remove(lport, d, FALSE); });
  settle(lport);
  EXPECT_EQ(sent(lport).substr(mark), "TEXT");
  av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[lport];
  std::lock_guard<std::recursive_mutex> hold(av::cs_removed_rdu);
  EXPECT_TRUE(c.removed_rdu.empty());
}

// Port 4 stops (its last window removed) while port 5 holds queued removals: the pool
// gets back only port 4's slots, so no slot is handed out twice.
TEST_F(AvtkTest, PortRemovalReturnsOnlyItsOwnRemoveSlots) {
  const SDVIDX a = running("14K11", 10203, "A", 7);
  const SDVIDX b = window("15K11", 10301, "B");
  const SDVIDX b2 = window("15K21", 10302, "B2");
  ASSERT_TRUE(setup(b));
  ASSERT_TRUE(setup(b2));
  const LPORT l4 = lport_of(a);
  const LPORT l5 = lport_of(b);
  ASSERT_TRUE(main_loop(l5));
  ASSERT_TRUE(commands_until(l5, 0, 14)) << joined(commands(l5));
  settle(l5);
  // Port 5's task is held at its comm-port lock while its removals wait.
  {
    lockw_logical_port(av::AVTK_MODEL, l5);
    qmxtest::captured_stdout([&] {
      av::avtk_msg_remove(l5, b, FALSE);
      av::avtk_msg_remove(l5, b2, FALSE);
    });
    std::set<WORD> held;
    {
      std::lock_guard<std::recursive_mutex> hold(av::cs_removed_rdu);
      held.insert(av::rdu_msg_ctrl[l5].removed_rdu.begin(), av::rdu_msg_ctrl[l5].removed_rdu.end());
    }
    ASSERT_EQ(held.size(), 2u);
    qmxtest::captured_stdout([&] { av::avtk_msg_remove(l4, a, FALSE); });
    ASSERT_TRUE(wait_until([&] { return av::rdu_msg_ctrl[l4].task_no.load() == TASK_NONE; }, 20000));
    std::lock_guard<std::recursive_mutex> hold(av::cs_removed_rdu);
    EXPECT_EQ(av::rduremtop, av::AVTK_REMOVE_SLOTS - 2);
    std::multiset<WORD> free_slots(av::rduremfreelist, av::rduremfreelist + av::rduremtop);
    for (WORD s : held) EXPECT_EQ(free_slots.count(s), 0u) << s;
    std::set<WORD> unique(free_slots.begin(), free_slots.end());
    EXPECT_EQ(unique.size(), free_slots.size());
    unlockw_logical_port(av::AVTK_MODEL, l5);
  }
  // The removals' blanks, in order; the port's own label refresh may come among them.
  const auto blanks = [&] {
    std::vector<std::string> zl;
    for (const std::string& c : commands(l5, 14))
      if (c.compare(0, 3, "ZL ") == 0) zl.push_back(c);
    return zl;
  };
  ASSERT_TRUE(wait_until([&] { return blanks().size() >= 2; }, 15000)) << joined(commands(l5));
  EXPECT_EQ(blanks(), (std::vector<std::string>{"ZL 010301 0 255000000 000000255 \" \"",
                                                "ZL 010302 0 255000000 000000255 \" \""}))
      << joined(commands(l5));
  ASSERT_TRUE(wait_until([] {
    std::lock_guard<std::recursive_mutex> hold(av::cs_removed_rdu);
    return av::rduremtop == av::AVTK_REMOVE_SLOTS;
  }));
}

// A window removed while its background cycle is under way is never output again.
TEST_F(AvtkTest, BackgroundForgetsARemovedWindow) {
  const SDVIDX a = running("14K11", 10203, "A", 7);
  const SDVIDX b = window("14K21", 10204, "B");
  ASSERT_TRUE(setup(b));
  const LPORT lport = lport_of(a);
  ASSERT_TRUE(commands_until(lport, 7, 7));
  settle(lport);
  static std::atomic<int> background_outputs{0};
  static std::atomic<SDVIDX> removed{SDVIDX_NULL};
  static std::atomic<int> removed_outputs{0};
  background_outputs = 0;
  removed = b;
  removed_outputs = 0;
  av::avtk_seams.background_output = [](LPORT, SDVIDX index) {
    ++background_outputs;
    if (index == removed.load()) ++removed_outputs;
  };
  // Background of b under way: b was handled last (a new window) and its cycle runs.
  background(lport, TRUE);
  ASSERT_TRUE(wait_until([] { return removed_outputs.load() >= 2; }, 30000));
  background(lport, FALSE);
  settle(lport);
  const size_t before = commands(lport).size();
  qmxtest::captured_stdout([&] { av::avtk_msg_remove(lport, b, FALSE); });
  ASSERT_TRUE(commands_until(lport, before, 1));
  settle(lport);
  removed_outputs = 0;
  const int base = background_outputs.load();
  background(lport, TRUE);
  ASSERT_TRUE(wait_until([&] { return background_outputs.load() >= base + 8; }, 30000));
  background(lport, FALSE);
  settle(lport);
  EXPECT_EQ(removed_outputs.load(), 0);
  for (const std::string& c : commands(lport, before + 1)) EXPECT_EQ(c.find("010204"), std::string::npos) << c;
}

// With every transmit buffer taken, a further port reports it at WARNING level, sends
// nothing and the unit runs on.
// A command stuck on the line (its burst started, the transmitter switched on, no ready
// event ever coming) holds the buffer: the next open waits its 500 ms, reports the
// time-out, switches the transmitter off under the buffer's lock and starts afresh. The
// stuck bytes never reach the line, a late ready event sends none, and the next command
// goes out whole.
TEST_F(AvtkTest, AnOpenThatTimesOutStopsTheTransmitterAndTheNextCommandGoesOutWhole) {
  const SDVIDX d = running("14K11", 10203, "Cam 1", 7);
  const LPORT lport = lport_of(d);
  av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[lport];
  const std::string before = sent(lport);
  {
    ASSERT_EQ(exec_mailbox_pend(nullptr, &c.tx_open, 1000), RET_OK) << "the path is idle: its token is there";
    std::lock_guard<std::mutex> hold(c.cs_tx);
    ASSERT_LT(c.txbuf_index, av::AVTK_TXBUFFERS);
    const char stuck[] = "STUCK COMMAND\r";
    std::memcpy(av::rdu_msg_txbuffer[c.txbuf_index], stuck, sizeof stuck - 1);
    c._tx_get = 1;
    c._tx_put = sizeof stuck - 1;
    c._tx_bytecount = c._tx_put - 1;
    c._tx_state = av::AVTK_TX_SENDING;
    tx_flag[lport] |= 2;  // switched on; the line never asks for the next byte
  }
  const std::string report = qmxtest::captured_stdout([&] { av::avtk_msg_buffer_open(lport); });
  EXPECT_NE(report.find("AVTK: transmit timeout on COM" + std::to_string(lport + 1)), std::string::npos) << report;
  EXPECT_EQ(report.find("FATAL"), std::string::npos) << report;
  {
    std::lock_guard<std::mutex> hold(c.cs_tx);
    EXPECT_EQ(c._tx_state, av::AVTK_TX_OPEN);
    EXPECT_EQ(c._tx_put, 0);
    EXPECT_EQ(c._tx_get, 0);
    EXPECT_EQ(tx_flag[lport] & 2, 0) << "the transmitter is off";
  }
  // The serial thread's ready event, late: nothing of the stuck command goes out.
  av::avtk_msg_intpt(lport, AE_TX_READY, nullptr);
  EXPECT_EQ(sent(lport), before);
  const std::string next = "ZX 010203 \"Cam 2\" 3\r";
  EXPECT_EQ(av::avtk_msg_buffer_write(lport, next.data(), static_cast<WORD>(next.size())), next.size());
  av::avtk_msg_buffer_close(lport);
  EXPECT_TRUE(wait_until([&] { return sent(lport).size() >= before.size() + next.size(); }));
  settle(lport);
  EXPECT_EQ(sent(lport), before + next);
  EXPECT_EQ(exec_mailbox_pend(nullptr, &c.tx_open, 1000), RET_OK) << "the token is back once the command has left";
  exec_mailbox_post(MAILBOX_DATA{}, &c.tx_open);
}

// A line that takes nothing (here: paced at one byte every 2 s, so that every command
// stays in the buffer): each command of a new window after the first waits its 500 ms
// for the buffer and times out. The wait is made with the port's lock given up, and the
// lock is held for one command only: a take of it (a set-up or removal of a window on
// the port) comes in within a command, never after the window's seven (3 s of waits)
// under the lock.
TEST_F(AvtkTest, ANewWindowOnALineThatTakesNothingLetsATakeOfThePortLockIn) {
  const SDVIDX d = window("14K11", 10203, "Cam 1");
  const LPORT lport = lport_of(d);
  av::AVTK_MSG_CTRL& c = av::rdu_msg_ctrl[lport];
  av::rdu_msg_pace = TRUE;
  c.txmaxchar_count = 1;
  c.txmaxchar_time = 20000;  // 2 s at the test's tenth
  std::vector<long> waits;
  size_t timeouts = 0;
  ASSERT_TRUE(setup(d));
  background(lport, FALSE);
  const std::string printed = qmxtest::captured_stdout([&] {
    ASSERT_TRUE(wait_until([&] { return !sent(lport).empty(); }, 20000)) << "the first command never began";
    // Five takes among the window's six commands (each waits out its 500 ms on the line
    // that takes nothing, some 3 s in all): 150 ms apart, so that the last is made well
    // within the window's output even when this thread is held off the processor for
    // a while (300 ms apart, a loaded two-core machine once had the window's output end
    // first).
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto start = std::chrono::steady_clock::now();
      { LogicalPortLock port(av::AVTK_MODEL, lport); }
      waits.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    timeouts = qmxtest::count_of(qmxtest::stdout_so_far(), "AVTK: transmit timeout on COM");
    av::rdu_msg_pace = FALSE;
    c.txmaxchar_time = 10;
    c.txmaxchar_count = 40;
    // The line at its usual pace again: the window's output ends and the port is left
    // as every other case leaves it.
    EXPECT_TRUE(main_loop(lport));
    settle(lport);
  });
  EXPECT_GE(timeouts, 1u) << "no command waited for the line\n" << printed;
  EXPECT_LT(timeouts, 6u) << "the takes were not made during the window's output\n" << printed;
  EXPECT_EQ(printed.find("FATAL"), std::string::npos) << printed;
  // Within a command's wait (500 ms) and room for a loaded machine, far under the
  // window's seven.
  for (size_t i = 0; i < waits.size(); ++i) EXPECT_LT(waits[i], 1500) << "take " << i << " waited for the window";
}

TEST_F(AvtkTest, PortWithoutATransmitBufferStaysSilent) {
  {
    std::lock_guard<std::mutex> hold(av::avtk_txbuffer_lock);
    av::txbuftop = 0;
  }
  const SDVIDX d = window("14K11", 10203, "Cam 1");
  ASSERT_TRUE(setup(d));
  const LPORT lport = lport_of(d);
  std::string out;
  ASSERT_TRUE(main_loop(lport));
  settle(lport);
  EXPECT_TRUE(sent(lport).empty()) << sent(lport);
  EXPECT_EQ(ptys_->drain(lport, 50), "");
  EXPECT_EQ(av::rdu_msg_ctrl[lport].txbuf_index, av::AVTK_TXBUFFER_NONE);
}

TEST_F(AvtkTest, TooManyPortsIsAWarning) {
  {
    std::lock_guard<std::mutex> hold(av::avtk_txbuffer_lock);
    av::txbuftop = 0;
  }
  const std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(av::avtk_txbuffer_take(4)); });
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(out.find("Too many different ports assigned"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
