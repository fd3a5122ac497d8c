// Helpers of the BKDS-7700 reader tests: the switcher tests' fixture with the reader
// set up afresh, a time seam that logs every nominal wait in one timeline with the
// break requests the serial device receives, and builders of requests and replies.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "tally/tally.h"

namespace bktest {

using swtest::Bytes;
using swtest::cat;
constexpr MEMIDX NONE = 0xFFFF;
constexpr WORD kPgm = 1;
constexpr WORD kMe1Pvw = 6;
constexpr WORD kExtbox3 = 14;
constexpr WORD kAux1 = 28;

// A reply message for the bus of (cc1, cc2) carrying the map bytes `map` names
// (16 bytes, byte 0 first); only the bytes that are not zero are sent.
inline Bytes message(BYTE cc1, BYTE cc2, const Bytes& map) {
  BYTE bmh = 0, bml = 0;
  Bytes data;
  for (int i = 0; i < 16; ++i) {
    if (map[i] == 0) continue;
    if (i < 8) bmh = static_cast<BYTE>(bmh | (0x80 >> i));
    else bml = static_cast<BYTE>(bml | (0x80 >> (i - 8)));
    data.push_back(map[i]);
  }
  Bytes m = {static_cast<BYTE>(5 + data.size()), 0x24, cc1, cc2, bmh, bml};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}
// A map with the given sources set.
inline Bytes map_of(std::initializer_list<int> sources) {
  Bytes map(16, 0);
  for (int s : sources) map[15 - s / 8] = static_cast<BYTE>(map[15 - s / 8] | (1 << (s % 8)));
  return map;
}
inline std::string hex(const Bytes& b) {
  std::string s;
  char t[4];
  for (BYTE c : b) {
    snprintf(t, sizeof t, "%02x ", c);
    s += t;
  }
  return s;
}

// ---- The time seam and the break requests, in one timeline ----

struct Timeline {
  std::mutex mx;
  std::vector<std::string> events;  // "wait <nominal ms>", "break on", "break off"
};
inline Timeline timeline;
inline std::atomic<DWORD> reply_wait_ms{3000};  // what the 20 ms reply wait lasts

inline void log_event(const std::string& e) {
  std::lock_guard<std::mutex> hold(timeline.mx);
  timeline.events.push_back(e);
}
inline std::vector<std::string> events() {
  std::lock_guard<std::mutex> hold(timeline.mx);
  return timeline.events;
}
// Nominal waits: the 20 ms reply wait lasts reply_wait_ms, the others a tenth.
inline DWORD seam_duration(DWORD ms) {
  log_event("wait " + std::to_string(ms));
  return ms == BKDS7700_REPLY_MS ? reply_wait_ms.load() : ms / 10;
}
inline int break_request(int fd, unsigned long request, void* record) {
  if (request == SERIAL_REQ_BREAK) {
    log_event(*static_cast<int*>(record) ? "break on" : "break off");
    return 0;
  }
  return serial_device_ops_system.uart_request(fd, request, record);
}

class BkdsTest : public swtest::SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    {
      std::lock_guard<std::mutex> hold(timeline.mx);
      timeline.events.clear();
    }
    reply_wait_ms = 3000;
    saved_channel_ = debug_channel;
    saved_verbosity_ = debug_output_verbosity;
    memset(bkds7700_event, 0, sizeof bkds7700_event);
    ASSERT_TRUE(bkds7700_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SWITCHER_LPORTS; ++lport) {
      const WORD record = switcher_frame_record(bkds7700_frame, lport);
      if (record >= BKDS7700_PORTS) continue;
      if (bkds7700_frame.records[record].task_no != TASK_NONE)
        bkds7700_remove(lport, bkds7700_frame.records[record].router_index, TRUE);
      else
        switcher_frame_detach(bkds7700_frame, lport);
    }
    debug_channel = saved_channel_;
    debug_output_verbosity = saved_verbosity_;
    SwitcherTest::TearDown();
  }

  // A record on `lport` bound to a new router named `name`, without port or task.
  WORD attach(const char* name, LPORT lport, MEMIDX* router = nullptr) {
    return attach_to(bkds7700_frame, name, lport, router);
  }
  static WORD record_of(LPORT lport) { return switcher_frame_record(bkds7700_frame, lport); }
  static BKDS7700_PORT& port_of(LPORT lport) { return bkds7700_port[record_of(lport)]; }
  // Bytes of a reply through the receive machine, the request having been sent.
  static void reply(WORD record, const Bytes& bytes) {
    bkds7700_port[record]._port_state = bkds7700::PST_RXAKM;
    for (BYTE b : bytes) bkds7700_receive(record, b);
  }
  static Bytes map(WORD record, WORD bus) {
    return Bytes(bkds7700_map_new[record][bus], bkds7700_map_new[record][bus] + 16);
  }
  // The next request the record would send, or empty.
  static Bytes next_request(WORD record) {
    BYTE b[4] = {};
    const WORD n = bkds7700_build_request(record, b, FALSE);
    return Bytes(b, b + n);
  }
  // The output of a bus name on the router, made as configuration makes it: a device
  // name of that text, then bound by the I/O event.
  static MEMIDX configured_output(MEMIDX router, LPORT lport, const char* name) {
    const MEMIDX o = create_router_output(router, name, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    bkds7700_init_fnc(lport, router, o, 1);
    return o;
  }

 private:
  WORD saved_channel_ = 0;
  WORD saved_verbosity_ = 0;
};

}  // namespace bktest
