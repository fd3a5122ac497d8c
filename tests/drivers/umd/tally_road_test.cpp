// The road of a crosspoint change to a display, in one process with the real parts: a
// fake video hub on a loopback socket reports a new crosspoint to the video hub driver,
// the router puts the output on the tally change list, the tally task walks the
// output's dependency queue and asks the display's driver for an evaluation, the TSL
// TCP client's task evaluates the display (__tally_single) and posts the change, and the
// display controller listening on another loopback socket receives the new text.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "comm/comm_port.h"
#include "drivers/iprouter/bmvhe.h"
#include "router/rname.h"
#include "rdutslc_test_util.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "statdev/sdvalloc.h"
#include "support/child_process.h"
#include "system/system_hooks.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "wiring.h"

namespace {

using tslctest::FakeDisplay;
using tslctest::message_hex;
using tslctest::wait_until;

// A video hub on a loopback address: answers the driver's routing request with the
// current crosspoint of output 0, and pushes a new one on request.
class Hub {
 public:
  Hub() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 4);
    socklen_t len = sizeof a;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Hub() {
    stop_ = true;
    thread_.join();
    if (client_ >= 0) close(client_);
    close(listener_);
  }
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  WORD port() const { return port_; }
  int requests() const { return requests_; }
  // Output 0 now selects `input` (0-based); the hub reports it unasked.
  void route(int input) {
    input_ = input;
    std::lock_guard<std::mutex> g(lock_);
    if (client_ >= 0) send_text(routing());
  }

 private:
  std::string routing() const { return "VIDEO OUTPUT ROUTING:\r0 " + std::to_string(input_.load()) + "\r\r"; }
  void send_text(const std::string& text) { ::send(client_, text.data(), text.size(), MSG_NOSIGNAL); }
  void run() {
    std::string pending;
    while (!stop_) {
      pollfd p[2] = {{listener_, POLLIN, 0}, {client_, POLLIN, 0}};
      if (poll(p, client_ >= 0 ? 2 : 1, 5) <= 0) continue;
      std::lock_guard<std::mutex> g(lock_);
      if (p[0].revents & POLLIN) {
        if (client_ >= 0) close(client_);
        client_ = accept(listener_, nullptr, nullptr);
        pending.clear();
        continue;
      }
      char buffer[2048];
      const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        close(client_);
        client_ = -1;
        continue;
      }
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end = pending.find("\r\r"); end != std::string::npos; end = pending.find("\r\r")) {
        const std::string request = pending.substr(0, end + 2);
        pending.erase(0, end + 2);
        ++requests_;
        if (request == "VIDEO OUTPUT ROUTING:\r\r") send_text(routing());
      }
    }
  }

  int listener_ = -1;
  std::atomic<int> client_{-1};
  WORD port_ = 0;
  std::atomic<int> input_{0};
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::thread thread_;
};

// The input a router output selects, as its device name ("" none).
std::string selected(MEMIDX router, MEMIDX output) {
  MEMIDX list[4];
  if (get_router_status5(output, list, 4) != 1) return "";
  char name[32] = "";
  get_router_input_name(router, name, sizeof name - 1, 1, list[0]);
  return name;
}

bool has_message(FakeDisplay& display, const std::string& hex) {
  for (const auto& m : display.messages())
    if (tslctest::hex(m) == hex) return true;
  return false;
}

class TallyRoad : public tslctest::RdutslcTest {};

TEST_F(TallyRoad, ACrosspointReportedByTheHubReachesTheDisplayAsItsNewText) {
  auto r = qmxtest::run_in_child([&] {
    // The program's wiring (the core and system rows stay as the test program has them),
    // then the router, the video hub driver and the tally engine with its tasks.
    const EXEC_HOOKS saved_exec = exec_hooks;
    const SYSTEM_HOOKS saved_system = system_hooks;
    wiring_fill();
    exec_hooks = saved_exec;
    system_hooks = saved_system;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return TRUE; };
    ASSERT_TRUE(router_init());
    ASSERT_TRUE(bmvhe_init());
    tally_init();
    tally_setup();
    exec_task_thread_execute();
    ASSERT_TRUE(wait_until([] { return tally_task_running != FALSE; }));

    Hub hub;
    MEMIDX router = 0xFFFF;
    ASSERT_EQ(get_router_index("HUB", &router), RETVAL_CREATED);
    const MEMIDX output = create_router_output(router, "001[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    ASSERT_NE(output, 0xFFFF);
    const std::string format = ":" + std::to_string(hub.port()) + ":" + std::to_string(hub.port());
    ASSERT_TRUE(bmvhe_setup(0, 0x7F000001, 0, format.c_str(), RM_BMVHE, router, TRUE));
    router_register(0, router, TRUE, bmvhe_init_fnc);
    ASSERT_TRUE(wait_until([&] { return selected(router, output) == "001[1]"; }));

    FakeDisplay display("127.0.0.2");
    const SDVIDX cam = bind("ROAD::cam", 1, "", display.address(), display.port());
    ASSERT_TRUE(wait_until([&] { return display.messages().size() >= 3; })) << "probes and the first text";
    // The display now shows "CAM 6"; nothing evaluates it until its input changes.
    {
      STATUS_DEVICE* sd = _sdvalloc_lock(cam, TRUE, __FILE__, __LINE__);
      ASSERT_NE(sd, nullptr);
      snprintf(sd->text[0], sizeof sd->text[0], "CAM 6");
      _sdvalloc_unlock(cam, __FILE__, __LINE__);
    }
    // The display reads the output, registered as the evaluation of a reading
    // expression registers it.
    _tally_queue_object_insert(1, output, TIOBJ_ROP, cam, TOOBJ_UMD, __FILE__, __LINE__);
    const std::string expected = message_hex(1, "CAM 6");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(has_message(display, expected)) << "not evaluated before the crosspoint changes";

    hub.route(5);
    EXPECT_TRUE(wait_until([&] { return selected(router, output) == "006[1]"; }));
    EXPECT_TRUE(wait_until([&] { return has_message(display, expected); })) << "the new text reaches the display";
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, cam);
    EXPECT_STREQ(text, "CAM 6");
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
