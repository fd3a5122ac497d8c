// Helpers of the TCP router driver tests: the program environment (the router tests'
// environment plus the executive's tasks, the TCP handle layer and the configuration
// waits), a fixture with a manual executive clock and recording upward services, and a
// fake router: a TCP server on a loopback address that records every byte and answers
// each request (text up to and including the request end the test gives, "\r\r" for
// the video hub) by script.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/iprouter/bmvhe.h"
#include "drivers/iprouter/evtzsym.h"
#include "drivers/iprouter/harrise.h"
#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/utahe.h"
#include "drivers/iprouter/pesae.h"
#include "drivers/iprouter/pesane.h"
#include "drivers/iprouter/quartze.h"
#include "drivers/iprouter/vikinx.h"
#include "drivers/iprouter/iprframe.h"
#include "drivers/iprouter/iprouter_hooks.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "support/fake_tcp_router.h"
#include "router/router_test_util.h"
#include "router/rxpt.h"
#include "tally/variable.h"

namespace iprtest {

using Clock = std::chrono::steady_clock;
constexpr MEMIDX NONE = 0xFFFF;
constexpr DWORD LOOP1 = 0x7F000001;  // 127.0.0.1
constexpr DWORD LOOP2 = 0x7F000002;  // 127.0.0.2

// Polls `pred` every 2 ms for at most `ms` real milliseconds.
inline bool wait_until(const std::function<bool()>& pred, long ms = 5000) {
  const auto start = Clock::now();
  while (!pred()) {
    if (Clock::now() - start > std::chrono::milliseconds(ms)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- The executive's clock, moved by the tests ----

inline std::atomic<DWORD> manual_tick{1000000};
inline DWORD manual_clock() { return manual_tick.load(); }
inline void advance(DWORD ms) { manual_tick += ms; }

// ---- Environment: tasks run, TCP handles and configuration waits exist ----

class IpRouterEnvironment : public ::testing::Environment {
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
    ASSERT_TRUE(comtcpip_sock_init());
    for (IPR_DRIVER_STATE* state : driver_states) ASSERT_TRUE(iprframe_init(*state));
  }
  // Every TCP router driver the tests bind routers to.
  static inline IPR_DRIVER_STATE* const driver_states[] = {&bmvhe_ports, &evtzsym_ports, &vikinx_ports, &harrise_ports,
                                                                &hlrce_ports, &utahe_ports, &pesae_ports, &pesane_ports,
                                                                &quartze_ports};
};
inline ::testing::Environment* const iprouter_environment =
    ::testing::AddGlobalTestEnvironment(new IpRouterEnvironment);

// ---- Recording upward services ----

struct NameUpdate {
  BOOL output;
  MEMIDX router;
  MEMIDX io;
  std::string short_name;
  std::string long_name;
};
struct Recorded {
  std::mutex mx;
  std::vector<NameUpdate> names;
  std::vector<std::string> watchdogs;  // "reg <name>" / "unreg <handle>"
  WORD next_watchdog = 0;
  std::atomic<bool> standby{false};  // what the changeover answers: this unit is not active
};
inline Recorded rec;

// Router output control's entry as the program has it (the frame's default), kept by the
// fixture while a test puts a recorder in front of it.
inline IPR_OUTPUT_UPDATE_FNC program_output_update = nullptr;

inline const IPROUTER_HOOKS recording_hooks = {
    ._vidiru_IO_name_update =
        [](BOOL output, MEMIDX router, MEMIDX io, const char* s, WORD sl, const char* l, WORD ll, const char*, int) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.names.push_back({output, router, io, std::string(s, sl), std::string(l, ll)});
        },
    .xover_watchdog_register =
        [](const char* name) -> WORD {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back(std::string("reg ") + name);
          return rec.next_watchdog++;
        },
    .xover_watchdog_unregister =
        [](WORD handle) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back("unreg " + std::to_string(handle));
        },
    .xover_local_active = [](WORD) -> BOOL { return rec.standby ? FALSE : TRUE; },
};

// Tally change-list posts of router outputs (one per crosspoint change).
inline int tally_posts() {
  int n = 0;
  for (const std::string& h : routertest::recorded.handover)
    if (h.rfind("tally ", 0) == 0) ++n;
  return n;
}

// Short and long device labels of an input (output TRUE: an output).
inline std::pair<std::string, std::string> labels(BOOL output, MEMIDX io) {
  std::pair<std::string, std::string> result;
  const WORD array = output ? atp_router_output : atp_router_input;
  void* p = array_lock_element(array, io, __FILE__, __LINE__);
  if (!p) return result;
  if (output)
    result = {static_cast<ROUTER_OUTPUT*>(p)->short_name, static_cast<ROUTER_OUTPUT*>(p)->long_name};
  else
    result = {static_cast<ROUTER_INPUT*>(p)->short_name, static_cast<ROUTER_INPUT*>(p)->long_name};
  array_unlock_element(array, __FILE__, __LINE__);
  return result;
}

// ---- The fake router ----

class FakeHub : public qmxtest::FakeTcpRouter {
 public:
  // Listens on `address` at `port` (0: a free one); a request ends with `request_end`.
  explicit FakeHub(const char* address, std::string request_end = "\r\r", WORD port = 0)
      : FakeTcpRouter(address, port), request_end_(std::move(request_end)) {
    start();
  }
  ~FakeHub() override { stop(); }

  // The answer to each complete request ("" none); set before the traffic it serves.
  void script(std::function<std::string(const std::string&)> answer) {
    std::lock_guard<std::mutex> lock(lock_);
    answer_ = std::move(answer);
  }
  void silent(bool on) { silent_ = on; }
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_.size();
  }
  // Sends bytes on the current connection (waits up to 2 s for one).
  void send_text(const std::string& text) {
    wait_until([this] { return connected(); }, 2000);
    FakeTcpRouter::send_text(text);
  }

 private:
  void parse_locked() override {
    for (size_t end = pending_.find(request_end_); end != std::string::npos; end = pending_.find(request_end_)) {
      const std::string request = pending_.substr(0, end + request_end_.size());
      pending_.erase(0, end + request_end_.size());
      requests_.push_back(request);
      if (silent_ || !answer_) continue;
      const std::string reply = answer_(request);
      if (!reply.empty()) send_locked(reply);
    }
  }

  const std::string request_end_;
  std::atomic<bool> silent_{false};
  std::function<std::string(const std::string&)> answer_;
  std::vector<std::string> requests_;
};

// The device name of the single input the output selects ("" none, "?" no output).
inline std::string source_of(MEMIDX router, const char* output) {
  const MEMIDX o = get_router_output_index(router, output, 1);
  if (o == NONE) return "?";
  MEMIDX list[4];
  if (get_router_status5(o, list, 4) != 1) return "";
  char name[32] = "";
  get_router_input_name(router, name, sizeof name - 1, 1, list[0]);
  return name;
}


// Router output control that asks once for a take of `wanted` to `output` when a report
// of that output shows another input.
struct TakeWish {
  MEMIDX output = NONE;
  MEMIDX wanted = NONE;
  std::atomic<int> asked{0};
};
inline TakeWish wish;

inline DWORD wishing_update(WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD ctrlbits, long timeout,
                     IPR_TAKE_FNC fnc) {
  const DWORD result = program_output_update(lport, router, output, n, names, ctrlbits, timeout, fnc);
  if (n == 1 && output == wish.output && wish.asked == 0 && get_router_input_index(router, names, 1) != wish.wanted) {
    ++wish.asked;
    fnc(CTE_REQUEST, lport, router, output, 1, &wish.wanted);
  }
  return result;
}

// ---- Fixture ----


// Routers of the router tests' fixture; the executive on the manual clock; recording
// upward services; short transport waits; every port bound by a test removed after it.
class IpRouterTest : public routertest::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_TRUE(variable_init());
    comled_reset();
    saved_tick_ = exec_timer_tick;
    exec_timer_tick = manual_clock;
    saved_wait_ = iprframe_transport_wait_ms;
    iprframe_transport_wait_ms = 10;
    saved_pause_ = iprframe_pause;
    // The task's fixed pauses last a few real milliseconds.
    iprframe_pause = [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms < 5 ? ms : 5)); };
    iprouter_hooks = recording_hooks;
    program_output_update = iprframe_output_update;
    {
      std::lock_guard<std::mutex> lock(rec.mx);
      rec.names.clear();
      rec.watchdogs.clear();
      rec.next_watchdog = 0;
      rec.standby = false;
    }
  }
  void TearDown() override {
    for (IPR_DRIVER_STATE* state : IpRouterEnvironment::driver_states)
      for (IPR_PORT& p : state->port_ctrl)
        if (p.owner && p.router_index != NONE) iprframe_remove(*state, p.router_index);
    iprframe_pause = saved_pause_;
    iprframe_output_update = program_output_update;
    iprouter_hooks = iprouter_hooks_default;
    iprframe_transport_wait_ms = saved_wait_;
    exec_timer_tick = saved_tick_;
    for (int f : {IPR_FLAG_SIMULATE, IPR_FLAG_TRACE_CHANGES}) debug_flag[f] = FALSE;
    RouterTest::TearDown();
  }

  // A router named `name` with the outputs "%03d[1]" of the numbers given.
  MEMIDX router_with_outputs(const char* name, const std::vector<int>& outputs) {
    const MEMIDX r = make_router(name);
    for (int n : outputs) add_output(r, n);
    return r;
  }
  static MEMIDX add_output(MEMIDX router, int number) {
    return create_router_output(router, device(number).c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  static MEMIDX add_input(MEMIDX router, int number) {
    return create_router_input(router, device(number).c_str(), 1, CM_CREATE_NEW, NONE);
  }
  static std::string device(int number) {
    char name[16];
    snprintf(name, sizeof name, "%03d[1]", number);
    return name;
  }
  // The single input an output selects, as its device name ("" none).
  static std::string selected(MEMIDX router, int output) { return source_of(router, device(output).c_str()); }
  // Binds the router to the driver as the communication area does: set-up, then the
  // driver's I/O-event callback.
  static BOOL bind(MEMIDX router, DWORD address1, DWORD address2, const char* format) {
    const BOOL ok = bmvhe_setup(0, address1, address2, format, RM_BMVHE, router, TRUE);
    if (ok) router_register(0, router, TRUE, bmvhe_init_fnc);
    return ok;
  }
  static IPR_PORT* port_of(MEMIDX router) { return iprframe_port_of_router(bmvhe_ports, router); }
  static std::string format(WORD p1, WORD p2) { return ":" + std::to_string(p1) + ":" + std::to_string(p2); }
  static bool in_normal(MEMIDX router) {
    const IPR_PORT* p = port_of(router);
    return p && p->task_state == TSKS_NORMAL;
  }

 private:
  DWORD (*saved_tick_)() = nullptr;
  DWORD saved_wait_ = 250;
  void (*saved_pause_)(DWORD) = nullptr;
};

}  // namespace iprtest

namespace iprtest {

// A record of the driver's own, never given a task: bytes reach the driver's scan and
// parser through iprframe_feed as reads from the connection would.
template <const IPR_DRIVER* Driver>
class ScratchPortTest : public IpRouterTest {
 protected:
  void SetUp() override {
    IpRouterTest::SetUp();
    iprframe_init(scratch_);
    port_ = &scratch_.port_ctrl[0];
  }
  void TearDown() override {
    port_->router_index = NONE;
    IpRouterTest::TearDown();
  }
  // Binds the record to the router (info word 0) with an empty ring.
  IPR_PORT& bind_scratch(MEMIDX router) {
    port_->router_index = router;
    router_info_set(router, 0, static_cast<WORD>(port_->port + 1));
    rb_clear(port_->rx_ctrl);
    return *port_;
  }
  UINT feed(const std::string& bytes) { return iprframe_feed(*port_, bytes.data(), static_cast<UINT>(bytes.size())); }
  static inline IPR_DRIVER_STATE scratch_ = {.driver = Driver, .port_ctrl = {}, .freelist = {}, .top = 0, .cs = {},
                                             .initialised = FALSE};
  IPR_PORT* port_ = nullptr;
};

// An output named "%03d[%d]" of the number and level.
inline MEMIDX output_on(MEMIDX router, int number, int level) {
  char name[24];
  snprintf(name, sizeof name, "%03d[%d]", number, level);
  return create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
}

}  // namespace iprtest
