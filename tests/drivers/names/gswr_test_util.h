// Test support of the switcher-names server: a fixture on the ZIZU tests' program
// start with the driver's waits scaled through its time seam, a recording front
// panel, a changeover fake, devices of type SD_RDU_GSWR on one serial status-device
// port, and the name frames of a client's byte stream.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/tcpip/comtcpip.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_gswr.h"
#include "support/fake_tcp_display.h"
#include "support/loopback.h"
#include "tally/exp.h"
#include "zizu_test_util.h"
#include "support/driver_table_fake.h"

namespace gswrtest {

using qmxtest::FakeTcpDisplayClient;
using qmxtest::free_port;
using serialtest::wait_until;

struct PanelEvent {
  WORD event;
  std::vector<DWORD> values;
};
inline std::mutex panel_mx;
inline std::vector<PanelEvent> panel_events;
inline BOOL panel_record(WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) {
  std::lock_guard<std::mutex> g(panel_mx);
  panel_events.push_back({event, std::vector<DWORD>(values, values + count)});
  return TRUE;
}
inline std::vector<PanelEvent> panel_seen() {
  std::lock_guard<std::mutex> g(panel_mx);
  return panel_events;
}
inline std::atomic<BOOL> unit_active{TRUE};

// The nominal waits at a tenth: pass 50 ms, slot 100 ms, start-up wait 1 s.
inline DWORD gswr_scaled(DWORD nominal_ms) { return nominal_ms / 10; }

// The names of the frames in a byte stream, in order; a frame that does not check
// out gives "<bad>".
inline std::vector<std::string> names_of(const std::vector<uint8_t>& wire) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < wire.size(); ++i) {
    if (wire[i] != 0x02) continue;
    const std::string frame(wire.begin() + static_cast<long>(start), wire.begin() + static_cast<long>(i + 1));
    start = i + 1;
    if (frame.size() < 25 || frame.compare(0, 10, "\x01N0NQ\tS\t1\t") != 0) {
      out.push_back("<bad>");
      continue;
    }
    const size_t tab = frame.size() - 15;
    out.push_back(frame.substr(10, tab - 10));
  }
  return out;
}

// The frame of a name, as the driver forms it.
inline std::vector<uint8_t> frame_of(const std::string& name) {
  BYTE out[RDU_GSWR_FRAME_MAX];
  const UINT n = gswr_name_tx2(name.c_str(), out, sizeof out);
  return std::vector<uint8_t>(out, out + n);
}

class GswrTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The TCP handles and the expression engine, once: the program start of the ZIZU
    // tests has neither.
    static std::once_flag once;
    std::call_once(once, [] {
      comtcpip_sock_init();
      ExpInit();
    });
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    names_time.duration = gswr_scaled;
    names_hooks = names_hooks_default;
    names_hooks.zez_data_event = panel_record;
    names_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return unit_active.load(); };
    unit_active = TRUE;
    statdev_hooks = statdev_hooks_default;
    test_drivers().set(SD_RDU_GSWR, &rdu_gswr_driver, false);
    rdu_gswr_init();
    std::lock_guard<std::mutex> g(panel_mx);
    panel_events.clear();
  }
  void TearDown() override {
    unit_active = TRUE;
    for (SDVIDX index : made_) rdu_gswr_remove(0, index, FALSE);
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDU_GSWR_PORTS; ++p)
        if (rdu_gswr_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    for (SDVIDX index : made_) statdev_destroy(index);
    SDVIDX port = 0;
    OBJIDX objidx = 0;
    std::vector<OBTHDL> ports;
    for (BOOL more = sdvalloc_port_scan(&port, &objidx, TRUE); more; more = sdvalloc_port_scan(&port, &objidx, FALSE))
      ports.push_back(sdvalloc_port_handle(port));
    for (OBTHDL handle : ports) sdvalloc_port_remove(handle);
    statdev_port_register_init();
    statdev_hooks = statdev_hooks_default;
    test_drivers().clear();
    names_hooks = names_hooks_default;
    names_time = names_time_default;
    error_fatal = saved_fatal_;
  }

  // A device named `name` (port name before "::") with ID, IP port and text on serial
  // port `pport` (one status-device port per serial port); not set up.
  SDVIDX make(const char* name, WORD id, WORD ipport, const std::string& text, WORD pport = 5) {
    char key[16];
    std::snprintf(key, sizeof key, "G%zu", made_.size() + 1000 * static_cast<size_t>(pport));
    const SDVIDX port = sdvalloc_port_create(name, 1, RDU_GSWR_MODEL, pport, 300);
    if (port == SDVIDX_NULL) return SDVIDX_NULL;
    const SDVIDX index = sdvalloc_device_create(port);
    if (index == SDVIDX_NULL) return SDVIDX_NULL;
    statdev_clear(index);
    if (!sname_insert(name, index) || !saddr_insert(key, index)) return SDVIDX_NULL;
    if (!statdev_setup(index, 1, pport, 0, ipport, 1, 0, 64, SD_RDU_GSWR)) return SDVIDX_NULL;
    {
      STATDEV_WRITE(w, index);
      w.sd->id = id;
      w.sd->ipport = ipport;
    }
    set_text(index, text);
    made_.push_back(index);
    return index;
  }
  SDVIDX add(const char* name, WORD id, WORD ipport, const std::string& text, WORD pport = 5) {
    const SDVIDX d = make(name, id, ipport, text, pport);
    EXPECT_NE(d, SDVIDX_NULL);
    EXPECT_TRUE(rdu_gswr_setup(pport, 0, 0, "", RDU_GSWR_MODEL, d, TRUE));
    return d;
  }
  // A new text, stored as the expression too: a plain text evaluates to itself, so the
  // driver's evaluation of a new device keeps it.
  static void set_text(SDVIDX index, const std::string& text) {
    STATDEV_WRITE(w, index);
    snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text.c_str());
    snprintf(w.sd->text[1], sizeof w.sd->text[1], "%s", text.c_str());
  }

  static bool listening(WORD port) { return rdu_gswr_server_handle(port) != 0xFFFF; }
  static std::unique_ptr<FakeTcpDisplayClient> connect_client(WORD tcp_port) {
    auto c = std::make_unique<FakeTcpDisplayClient>();
    EXPECT_TRUE(c->connect_to("127.0.0.1", tcp_port, 5000));
    return c;
  }
  // Waits until the client has read `n` frames; their names.
  static std::vector<std::string> frames(FakeTcpDisplayClient& c, size_t n, long ms = 20000) {
    std::vector<std::string> got;
    wait_until([&] {
      got = names_of(c.bytes());
      return got.size() >= n;
    }, ms);
    return got;
  }

  std::vector<SDVIDX> made_;
  BOOL saved_fatal_ = TRUE;
};

}  // namespace gswrtest
