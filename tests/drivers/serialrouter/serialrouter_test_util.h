// Helpers of the serial router driver tests: the program environment (the router tests'
// environment plus the executive's tasks and the configuration waits), a fixture whose
// thirteen serial devices are ptys played by fake peers (a fake Leitch router on port 3),
// the serial ports opened as at start-up, the drivers' time run ten times faster, and
// recording upward services; and a test driver on the core, the reference form with
// its own poll request ("Q<lvl>,<out>"), take command ("T<lvl>,<out>,<in>") and a parser
// that keeps every message it is given.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/serialrouter/leitcha.h"
#include "drivers/serialrouter/serialrouter_hooks.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "drivers/serialrouter/srcore.h"
#include "platform/paths.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router_test_util.h"
#include "router/rxpt.h"
#include "support/debug_capture.h"
#include "support/fake_leitch_router.h"
#include "support/fake_peer.h"
#include "tally/variable.h"

namespace srtest {

using Clock = std::chrono::steady_clock;
constexpr MEMIDX NONE = 0xFFFF;
constexpr LPORT LEITCH_PORT_NO = 3;  // the fake Leitch router's port
constexpr LPORT TEST_PORT_NO = 4;    // the test driver's port

inline bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
  return qmxtest::FakePeer::wait_until(pred, ms);
}
inline void pause_ms(long ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// ---- Environment: tasks run, configuration waits exist ----

class SerialRouterEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const EXEC_HOOKS saved_exec = exec_hooks;
    const SYSTEM_HOOKS saved_system = system_hooks;
    wiring_fill();
    exec_hooks = saved_exec;
    system_hooks = saved_system;
    ASSERT_TRUE(cfg_init());
    exec_init2();
    exec_task_thread_execute();
  }
};
inline ::testing::Environment* const serialrouter_environment =
    ::testing::AddGlobalTestEnvironment(new SerialRouterEnvironment);

// ---- Recording upward services ----

struct Recorded {
  std::mutex mx;
  std::vector<std::string> watchdogs;  // "reg <name>" / "unreg <handle>"
  WORD next_watchdog = 0;
  int held = 0;                        // registered and not yet unregistered
};
inline Recorded rec;

inline const SERIALROUTER_HOOKS recording_hooks = {
    .xover_watchdog_register =
        [](const char* name) -> WORD {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back(std::string("reg ") + name);
          ++rec.held;
          return rec.next_watchdog++;
        },
    .xover_watchdog_update = [](WORD, WORD) {},
    .xover_watchdog_unregister =
        [](WORD handle) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back("unreg " + std::to_string(handle));
          --rec.held;
        },
};

// ---- The test driver: the reference form on the core ----

struct TestDriverLog {
  std::mutex mx;
  std::vector<std::string> messages;  // every message handed to the parser, in order
};
inline TestDriverLog gnr_log;
inline std::atomic<bool> gnr_hold{false};  // the task leaves the receive ring alone while set
inline BYTE gnr_event[SRE_COUNT];

inline std::vector<std::string> gnr_messages() {
  std::lock_guard<std::mutex> lock(gnr_log.mx);
  return gnr_log.messages;
}

DWORD gnr_task(void* ptr);
void gnr_interrupt(WORD lport, WORD type, void*);

inline const SRCORE_DRIVER gnr_driver = {
    .tag = "GNR",
    .multiple_warning = "attempt to assign multiple Generic routers on one port",
    .remove_warning = nullptr,
    .no_dest_text = "No dest defined on GENERIC port",
    .no_dest_level = RPT_WARNING,
    .non_numeric_text = "Generic bus non-numeric or missing level",
    .watchdog_name = "Generic",
    .default_format = "38400/8/e/2",
    .records = 4,
    .led_model = RM_LEITCH32A,
    .lock_model = RM_LEITCH32A,
    .ctrl_list = FALSE,
    .wait_config = TRUE,
    .task = gnr_task,
    .stack_size = [] { return static_cast<DWORD>(65536); },
    .interrupt = gnr_interrupt,
    .rx_char = nullptr,
    .rx_complete = nullptr,
    .tx_started = nullptr,
    .parse =
        [](const BYTE* message, WORD length, SRCORE_XPT* xpt) -> BOOL {
          std::lock_guard<std::mutex> lock(gnr_log.mx);
          gnr_log.messages.emplace_back(reinterpret_cast<const char*>(message), length);
          *xpt = SRCORE_XPT{0, 0, 0};
          return TRUE;
        },
    .status_update = srcore_status_update,
    .poll_request =
        [](SRCORE_PORT&, WORD output, WORD level, char* buffer, WORD size) -> WORD {
          return static_cast<WORD>(snprintf(buffer, size, "Q%X,%X\r", level - 1u, output));
        },
    .take_command =
        [](SRCORE_PORT&, WORD output, WORD input, WORD level, char* buffer, WORD size) -> WORD {
          return static_cast<WORD>(snprintf(buffer, size, "T%X,%X,%X\r", level, output, input));
        },
    .setup_extra = nullptr,
    .remove_extra = nullptr,
};

inline std::array<SRCORE_PORT, 4> gnr_ports;
inline SRCORE_STATE gnr_state = {.driver = &gnr_driver, .ports = {}, .freelist = {}, .top = 0,
                                 .by_logical_port = {}, .events = gnr_event, .pool_lock = {}};

inline DWORD gnr_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  SRCORE_PORT* p = srcore_port(gnr_state, lport);
  while (p && gnr_hold) {
    exec_mailbox_pend(nullptr, &p->rx_rdy, 5);
    if (exec_task_return(p->main_task_no)) return 0;
  }
  return srcore_task(gnr_state, lport);
}
inline void gnr_interrupt(WORD lport, WORD type, void*) { srcore_interrupt(gnr_state, lport, type); }

inline void gnr_init() {
  for (WORD i = 0; i < gnr_ports.size(); ++i) gnr_state.ports[i] = &gnr_ports[i];
  srcore_init(gnr_state);
}

// ---- Fixture ----

class SerialRouterTest : public routertest::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_TRUE(variable_init());
    comled_reset();
    saved_root_ = qmx_root_get();
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    qmx_root_set(dir_.path().c_str());
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    router_ = std::make_unique<qmxtest::FakeLeitchRouter>();
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      std::string slave;
      if (port == LEITCH_PORT_NO) {
        slave = router_->slave_path();
      } else {
        peers_[port] = qmxtest::FakePeer::pty();
        slave = peers_[port]->slave_path();
      }
      ASSERT_EQ(0, symlink(slave.c_str(), (dir_.path() + port_name[port]).c_str()));
    }
    saved_enable_ = serial_enable;
    serial_enable = TRUE;
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
    serialrouter_time.duration = [](DWORD ms) { return ms / 10; };
    serialrouter_hooks = recording_hooks;
    {
      std::lock_guard<std::mutex> lock(rec.mx);
      rec.watchdogs.clear();
      rec.next_watchdog = 0;
      rec.held = 0;
    }
    {
      std::lock_guard<std::mutex> lock(gnr_log.mx);
      gnr_log.messages.clear();
    }
    gnr_hold = false;
    memset(leitcha_event, 0, sizeof leitcha_event);
    memset(gnr_event, 0, sizeof gnr_event);
    ASSERT_TRUE(leitcha_init());
    gnr_init();
    leitcha_echo_nospace = FALSE;
  }
  void TearDown() override {
    for (SRCORE_STATE* s : {&leitch_state, &gnr_state})
      for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
        if (SRCORE_PORT* p = srcore_port(*s, lport)) srcore_remove(*s, lport, p->device_index, TRUE);
    gnr_hold = false;
    srcore_output_update = router_control_output_update;
    srcore_tx_ready_probe = nullptr;
    serialrouter_time = serialrouter_time_default;
    serialrouter_hooks = serialrouter_hooks_default;
    debug_flag[LEITCH_FLAG_SIMULATE] = FALSE;
    comm_async_uninit();
    serial_enable = saved_enable_;
    qmx_root_set(saved_root_.c_str());
    RouterTest::TearDown();
  }

  // A router named `name` with outputs of the given device names.
  MEMIDX router_with_outputs(const char* name, const std::vector<std::string>& outputs) {
    const MEMIDX r = make_router(name);
    for (const std::string& o : outputs) add_output(r, o);
    return r;
  }
  static MEMIDX add_output(MEMIDX router, const std::string& device) {
    return create_router_output(router, device.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  static MEMIDX add_input(MEMIDX router, const std::string& device) {
    return create_router_input(router, device.c_str(), 1, CM_CREATE_NEW, NONE);
  }
  // The single input an output selects, as its device name ("" none, "?" no output).
  static std::string selected(MEMIDX router, const std::string& output) {
    const MEMIDX o = get_router_output_index(router, output.c_str(), 1);
    if (o == NONE) return "?";
    MEMIDX list[4];
    if (get_router_status5(o, list, 4) != 1) return "";
    char name[32] = "";
    get_router_input_name(router, name, sizeof name - 1, 1, list[0]);
    return name;
  }
  // Binds the router to the Leitch row (8) or the Harris row (47) on a port, as the
  // communication area does: set-up, then the row's I/O hook.
  static BOOL bind_leitch(MEMIDX router, LPORT lport = LEITCH_PORT_NO, WORD model = RM_LEITCH32A,
                          const char* format = "", BOOL first = TRUE) {
    const BOOL ok = model == RM_HARRIS ? harrisa_setup(lport, 0, 0, format, model, router, first)
                                       : leitcha_setup(lport, 0, 0, format, model, router, first);
    if (ok && first) router_register(lport, router, TRUE, model == RM_HARRIS ? harrisa_init_fnc : leitcha_init_fnc);
    return ok;
  }
  static BOOL bind_test(MEMIDX router, LPORT lport = TEST_PORT_NO, BOOL first = TRUE) {
    return srcore_setup(gnr_state, lport, "", 0, router, first);
  }
  static int tally_posts() {
    int n = 0;
    for (const std::string& h : routertest::recorded.handover)
      if (h.rfind("tally ", 0) == 0) ++n;
    return n;
  }
  static std::string variable(const char* name) {
    char text[128] = "";
    get_variable(WORD_NONE, 2, name, text, sizeof text);
    return text;
  }
  static WORD free_records(const SRCORE_STATE& s) { return s.top; }

  // The port's device gone before the serial ports are opened again (its open fails at
  // start, a FATAL report while the fatal switch is off): an install on it fails.
  void make_unopenable(LPORT lport) {
    comm_async_uninit();
    unlink((dir_.path() + port_name[lport]).c_str());
    comm_async_init();
  }

  qmxtest::FakeLeitchRouter& router() { return *router_; }
  qmxtest::FakePeer& peer(LPORT lport) { return *peers_[lport]; }

 private:
  qmxtest::TempDir dir_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  std::unique_ptr<qmxtest::FakeLeitchRouter> router_;
  std::array<std::unique_ptr<qmxtest::FakePeer>, ASYNC_PORT_COUNT> peers_;
};

}  // namespace srtest
