// Helpers of the layered router driver tests: the program environment (the router
// tests' environment plus the executive's tasks, the TCP handle layer and the
// configuration waits), a fixture with scaled driver waits and recording upward
// services, a recording transport for the application layer, and the re-run of one test
// in a network namespace of its own (the SMS-7000 TCP build always connects to port
// 12345, so its link tests need fixed addresses).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_setup.h"
#include "drivers/layered/layered_hooks.h"
#include "drivers/layered/layered_time.h"
#include "drivers/layered/sms7appl.h"
#include "router/rname.h"
#include "router/router_test_util.h"
#include "router/rxpt.h"
#include "support/wait_until.h"
#include "tally/variable.h"

namespace layeredtest {

constexpr MEMIDX NONE = 0xFFFF;
constexpr DWORD LOOP1 = 0x7F000001;  // 127.0.0.1
constexpr DWORD LOOP2 = 0x7F000002;  // 127.0.0.2

using qmxtest::wait_until;

// ---- Environment: tasks run, TCP handles and configuration waits exist ----

class LayeredEnvironment : public ::testing::Environment {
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
    ASSERT_TRUE(sms7000e_init());
  }
};
inline ::testing::Environment* const layered_environment =
    ::testing::AddGlobalTestEnvironment(new LayeredEnvironment);

// ---- Recording upward services ----

struct Recorded {
  std::mutex mx;
  std::vector<std::string> watchdogs;  // "reg <name>", "update <handle> <ms>", "unreg <handle>"
  DWORD next_watchdog = 0;
  std::vector<std::string> names;  // "out|in <router> <io> <short label>/<long label>"
  std::vector<MEMIDX> xpt_requests;  // outputs handed to the unit-to-unit network
};
inline Recorded rec;

inline const LAYERED_HOOKS recording_hooks = {
    .xover_watchdog_register =
        [](const char* name) -> DWORD {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back(std::string("reg ") + name);
          return rec.next_watchdog++;
        },
    .xover_watchdog_update =
        [](DWORD handle, DWORD ms) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back("update " + std::to_string(handle) + " " + std::to_string(ms));
        },
    .xover_watchdog_unregister =
        [](DWORD handle) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.watchdogs.push_back("unreg " + std::to_string(handle));
        },
    ._vidiru_IO_name_update =
        [](BOOL isoutput, MEMIDX router, MEMIDX io, const char* short_name, WORD short_length, const char* long_name,
           WORD long_length, const char*, int) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.names.push_back(std::string(isoutput ? "out " : "in ") + std::to_string(router) + " " +
                              std::to_string(io) + " " + std::string(short_name, short_length) + "/" +
                              std::string(long_name, long_length));
        },
    .vidiru_xpt_update_request =
        [](MEMIDX output) {
          std::lock_guard<std::mutex> lock(rec.mx);
          rec.xpt_requests.push_back(output);
        },
};

// ---- A recording transport for the application layer ----

struct SentLog {
  std::mutex mx;
  std::vector<std::string> texts;
  std::vector<WORD> channels;  // the channel each text was sent on
};
inline SentLog sent;

inline const SMS7_TRANSPORT recording_transport = {
    .name = "test",
    .transport_init = [] { return TRUE; },
    .transport_reset = sms7000e_transport_reset,
    .install = [](WORD, MEMIDX, WORD*, DWORD, const char*) { return TRUE; },
    .uninstall = [](WORD, WORD) { return TRUE; },
    .receive_message = sms7000e_receive_message,
    .release_message = sms7000e_release_message,
    .send_message =
        [](WORD device_no, const char* message, WORD, WORD) -> COMERR {
          std::lock_guard<std::mutex> lock(sent.mx);
          sent.texts.emplace_back(message);
          sent.channels.push_back(device_no);
          return 0;
        },
};
inline WORD recording_device_no[SMS7_LPORTS_TCP] = {SMS7_CHANNEL_NONE, SMS7_CHANNEL_NONE};
inline WORD recording_polltime = SMS7_POLLTIME_DEFAULT;
inline const SMS7_BUILD recording_build = {
    .name = "test",
    .transport = &recording_transport,
    .tcp = TRUE,
    .second_message = "BK\tI\t15\t",
    .device_no = recording_device_no,
    .logical_ports = SMS7_LPORTS_TCP,
    .polltime = &recording_polltime,
};

// ---- Fixture ----

// Routers of the router tests' fixture; driver waits scaled to a tenth; recording
// upward services; every router bound by a test removed after it.
class LayeredTest : public routertest::RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    ASSERT_TRUE(variable_init());
    comled_reset();
    layered_time.duration = [](DWORD nominal) { return nominal / 10; };
    layered_hooks = recording_hooks;
    {
      std::lock_guard<std::mutex> lock(rec.mx);
      rec.watchdogs.clear();
      rec.names.clear();
      rec.xpt_requests.clear();
      rec.next_watchdog = 0;
    }
    {
      std::lock_guard<std::mutex> lock(sent.mx);
      sent.texts.clear();
      sent.channels.clear();
    }
  }
  void TearDown() override {
    for (WORD d = 0; d < SMS7_CHANNELS; ++d) {
      SMS7_CHANNEL& ch = sms7000_channel[d];
      if (ch.build == &recording_build) release_test_channel(d);
      else if (ch.build) sms7000e_remove(0, ch.device_index, TRUE);
    }
    for (WORD& q : sms7000_qa_bus_mark) q = 0;
    sms7000_take_msg_TA = TRUE;
    layered_hooks = layered_hooks_default;
    layered_time = layered_time_default;
    for (int f : {SMS7_FLAG_REQUEST_DISABLE, SMS7_FLAG_ENET_TRAFFIC}) debug_flag[f] = FALSE;
    RouterTest::TearDown();
  }

  // A channel of the recording build serving `router`, as set-up leaves one, with a
  // task number marked so takes are sent (no task runs).
  static WORD test_channel(MEMIDX router, const SMS7_POOL& pool = sms7000_pool,
                           const SMS7_BUILD& build = recording_build) {
    EXPECT_GT(*pool.top, 0);
    const WORD d = static_cast<WORD>(pool.first + pool.freelist[--*pool.top]);
    SMS7_CHANNEL& ch = sms7000_channel[d];
    ch.build = &build;
    ch.device_index = router;
    ch.task_no = 255;
    ch.oplist_handle = 8;
    ch.t = SMS7_TASK_STATE{};
    ch.t.names = 0xFFFF;
    sms7000_logical_port[d] = 0;
    sms7000e_transport_reset(d);
    return d;
  }
  static void release_test_channel(WORD d, const SMS7_POOL& pool = sms7000_pool) {
    SMS7_CHANNEL& ch = sms7000_channel[d];
    ch.build = nullptr;
    ch.device_index = NONE;
    ch.task_no = TASK_NONE;
    sms7000_logical_port[d] = 0xFFFF;
    pool.freelist[(*pool.top)++] = static_cast<WORD>(d - pool.first);
  }
  static std::vector<std::string> sent_texts() {
    std::lock_guard<std::mutex> lock(sent.mx);
    return sent.texts;
  }

  static MEMIDX add_output(MEMIDX router, const char* device) {
    return create_router_output(router, device, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  }
  static MEMIDX add_input(MEMIDX router, const char* device) {
    return create_router_input(router, device, 1, CM_CREATE_NEW, NONE);
  }
  // The inputs an output selects, as device names joined by ",", "?" when the output
  // does not exist.
  static std::string selected(MEMIDX router, const char* output) {
    const MEMIDX o = get_router_output_index(router, output, 1);
    if (o == NONE) return "?";
    MEMIDX list[8];
    const WORD n = get_router_status5(o, list, 8);
    std::string out;
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, list[i]);
      out += (i ? "," : "") + std::string(name);
    }
    return out;
  }
  // The read-back variable of the SMS-7000 settings.
  static std::string readback(const char* name) {
    char value[128] = "";
    get_variable(WORD_NONE, 2, name, value, sizeof value);
    return value;
  }
};

// ---- One test alone in a network namespace ----

// Runs the test program again, inside a network namespace of its own with loopback up,
// with the one test `test_name` and QMX_LAYERED_NETNS set: the exit status (0 passed)
// and, in *output, what the run printed.
inline int run_alone_in_netns(const char* test_name, std::string* output) {
  char self[512] = "";
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  const std::string command = std::string("env -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE "
                              "unshare --net sh -c 'ip link set lo up && QMX_LAYERED_NETNS=1 exec ") +
                              self + " --gtest_filter=" + test_name + "' 2>&1";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, got);
  return pclose(p);
}
inline bool in_own_netns() { return getenv("QMX_LAYERED_NETNS") != nullptr; }

// The test body runs in its own namespace: outside it, re-runs itself there.
#define LAYERED_IN_OWN_NETNS()                                                      \
  if (!::layeredtest::in_own_netns()) {                                            \
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();    \
    const std::string name = std::string(info->test_suite_name()) + "." + info->name(); \
    std::string output;                                                             \
    EXPECT_EQ(::layeredtest::run_alone_in_netns(name.c_str(), &output), 0) << output; \
    return;                                                                         \
  }

}  // namespace layeredtest
