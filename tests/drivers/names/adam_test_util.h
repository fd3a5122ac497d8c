// Helpers of the ADAM label writer tests: the serial router tests' fixture (the
// program environment, thirteen serial devices played by ptys, the Router with
// recording hooks) with port 5 played by a fake ADAM intercom, the driver's waits at a
// fifth through its time seam, the executive's tick held by the test (the receiver's
// 20 ms gap steps only when a case steps it), routers whose inputs are made by the
// Router's own calls, and a port bound without its task for the receiver's cases.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "drivers/names/adam.h"
#include "drivers/names/names_time.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "support/fake_adam_intercom.h"

namespace adamtest {

using qmxtest::FakeAdamIntercom;
using srtest::NONE;

constexpr LPORT ADAM_TEST_PORT = 5;
constexpr const char* ADAM_TEST_FORMAT = "9600/8/n/1";

inline std::atomic<DWORD> adam_test_now{1000};
inline DWORD adam_test_tick() { return adam_test_now.load(); }

inline std::string cr(const std::string& text) { return text + "\r"; }
inline std::string lf(const std::string& text) { return FakeAdamIntercom::line(text, true); }

class AdamTest : public srtest::SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    saved_tick_ = exec_timer_tick;
    exec_timer_tick = adam_test_tick;
    saved_time_ = names_time;
    names_time.duration = [](DWORD ms) { return ms / 5; };
    saved_channel_ = debug_channel;
    saved_name_flag_ = debug_flag[1];
    debug_flag[1] = TRUE;
    intercom_ = std::make_unique<FakeAdamIntercom>(false);
    ASSERT_TRUE(intercom_->ok());
    // Port 5's device becomes the intercom's pty.
    const std::string link = std::string(qmx_root_get()) + port_name[ADAM_TEST_PORT];
    comm_async_uninit();
    unlink(link.c_str());
    ASSERT_EQ(0, symlink(intercom_->slave_path().c_str(), link.c_str()));
    comm_async_init();
    memset(adam_event, 0, sizeof adam_event);
    // The records as the program starts: no cycle step taken, the checksum mode unknown.
    for (ADAM_PORT& p : adam_port) {
      p._tx_cycle = 0;
      p.checksum_mode = adam::CSM_UNKNOWN;
    }
    ASSERT_TRUE(adam_init());
    // A reply an earlier case left unclaimed would release this case's first write at once.
    for (ADAM_PORT& p : adam_port)
      while (exec_mailbox_pend(nullptr, &p.tx_rdy, 1) != EXEC_RET_TIMEOUT) {
      }
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < ADAM_LPORTS; ++lport) {
      ADAM_PORT* p = adam_port_of(lport);
      if (!p) continue;
      if (p->task_no == TASK_NONE) {
        unbind_receiver(lport);
        continue;
      }
      adam_remove(lport, devidx_from_memidx(p->router_index), TRUE);
    }
    exec_timer_tick = saved_tick_;
    names_time = saved_time_;
    debug_channel = saved_channel_;
    debug_flag[1] = saved_name_flag_;
    SerialRouterTest::TearDown();
    intercom_.reset();
  }

  FakeAdamIntercom& intercom() { return *intercom_; }

  // A router with inputs of these device names, each named "I<n>" in its configuration.
  MEMIDX adam_router(const char* name, const std::vector<std::string>& devices) {
    const MEMIDX r = make_router(name);
    for (const std::string& d : devices) add_input(r, d);
    return r;
  }
  static MEMIDX input(MEMIDX router, const std::string& device) { return get_router_input_index(router, device.c_str(), 1); }
  // The input's labels as an SN record sets them (a name event reaches the driver).
  static void name(const char* router, const std::string& device, const std::string& short_label,
                   const std::string& long_label = "") {
    BOOL change = FALSE, deleted = FALSE;
    _router_input_name(router, device.c_str(), "00", "3", "4", short_label.c_str(), long_label.c_str(), nullptr,
                       nullptr, &change, &deleted);
  }
  // Set-up as the communication area makes it: the row's setup, then its I/O hook.
  static BOOL bind(MEMIDX router, LPORT lport = ADAM_TEST_PORT, BOOL first = TRUE) {
    const BOOL ok = adam_setup(lport, 0, 0, ADAM_TEST_FORMAT, RM_ADAM, devidx_from_memidx(router), first);
    if (ok && first) router_register(get_physical_port(RM_ADAM, lport), router, TRUE, adam_init_fnc);
    return ok;
  }
  static BOOL event(MEMIDX router, const std::string& device, WORD io_event, LPORT lport = ADAM_TEST_PORT) {
    return adam_init_fnc(get_physical_port(RM_ADAM, lport), router, input(router, device), io_event);
  }
  static WORD info(MEMIDX input_index, WORD word) {
    WORD value = 0;
    router_input_info_get(input_index, word, &value);
    return value;
  }

  // A record bound to the port with its serial port open and no task: the case reads
  // the ring itself.
  static ADAM_PORT& bind_receiver(MEMIDX router, LPORT lport = ADAM_TEST_PORT) {
    const WORD idx = adamportfreelist[--adamporttop];
    adam_port_clear(idx);
    ADAM_PORT& p = adam_port[idx];
    p.logical_port = lport;
    p.router_index = router;
    p._rx_get = p._rx_put1 = p._rx_put2 = 0;
    p._rx_state = adam::RXS_IDLE;
    p._rx_dropping = false;
    adam_port_lookup[lport] = idx;
    EXPECT_TRUE(AsyncInstall(lport, PS_STD, ADAM_TEST_FORMAT, adam_interrupt, nullptr));
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
    return p;
  }
  static void unbind_receiver(LPORT lport) {
    AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
    AsyncUninstall(lport);
    adamportfreelist[adamporttop++] = adam_port_lookup[lport];
    adam_port_lookup[lport] = ADAM_NO_RECORD;
  }
  // The published lines the task has not taken, as text (without taking them).
  static std::vector<std::string> unread(const ADAM_PORT& p) {
    std::vector<std::string> lines;
    for (int g = p._rx_get; g != p._rx_put2;) {
      g = (g + 1) % ADAM_RX_LINES;
      const ADAM_RXBUFFER& b = p.rxbuffer[g];
      lines.emplace_back(reinterpret_cast<const char*>(b.buffer), b.bytecount);
    }
    return lines;
  }
  static int published(const ADAM_PORT& p) { return (p._rx_put2 - p._rx_get + ADAM_RX_LINES) % ADAM_RX_LINES; }

  // The frames from index `from` on.
  std::vector<std::string> wire_from(size_t from) {
    const std::vector<std::string> all = intercom().wire_frames();
    return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<long>(from), all.end())
                             : std::vector<std::string>{};
  }

 private:
  DWORD (*saved_tick_)() = nullptr;
  NAMES_TIME saved_time_{};
  WORD saved_channel_ = 0xFFFF;
  BOOL saved_name_flag_ = TRUE;
  std::unique_ptr<FakeAdamIntercom> intercom_;
};

}  // namespace adamtest
