// Helpers of the M-2100 reader tests: the switcher fixture with both readers started,
// the receivers' clock on a test value, builders of framed master-control messages and
// of panel messages, and set-up of a reader on a pty port or of a record without port
// fed directly.
#pragma once

#include <atomic>
#include <cstring>
#include <string>

#include "comm/comm_port.h"
#include "comm/comled.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/m2100.h"
#include "system/option_globals.h"
#include "tally/tally.h"

namespace swtest {

using srtest::wait_until;

// The receivers' clock (switcher_time.now_ms).
inline std::atomic<DWORD> m21_now{1000};

// A framed master-control message: STX, count, the message, the checksum.
inline Bytes m21_frame(const Bytes& msg) {
  const BYTE hi = static_cast<BYTE>(msg.size() >> 8);
  const BYTE lo = static_cast<BYTE>(msg.size() & 0xFF);
  Bytes f = {0x02, hi, lo};
  BYTE sum = static_cast<BYTE>(hi + lo);
  for (BYTE b : msg) {
    f.push_back(b);
    sum = static_cast<BYTE>(sum + b);
  }
  f.push_back(static_cast<BYTE>(-sum));
  return f;
}
// A classic message of `len` bytes (header included) with the given bytes set.
inline Bytes m21_classic(std::initializer_list<std::pair<int, BYTE>> bytes, size_t len = 47) {
  Bytes m(len, 0);
  const BYTE header[4] = {0x01, 0x01, 0x00, 0x02};
  for (size_t i = 0; i < 4 && i < len; ++i) m[i] = header[i];
  for (const auto& [at, v] : bytes)
    if (static_cast<size_t>(at) < len) m[at] = v;
  return m;
}
// A QMC message: the header, then data bytes (data byte k is message byte 4 + k).
inline Bytes m21_qmc(std::initializer_list<std::pair<int, BYTE>> data, size_t len = 26) {
  Bytes m(len, 0);
  const BYTE header[4] = {0x01, 0x01, 0x00, 0x50};
  for (size_t i = 0; i < 4; ++i) m[i] = header[i];
  for (const auto& [at, v] : data)
    if (static_cast<size_t>(at) + 4 < len) m[at + 4] = v;
  return m;
}
// A panel message: FE, the nine name bytes (name, NUL-padded), the flag, DC.
inline Bytes pnl_message(const std::string& name, BYTE active) {
  Bytes m = {0xFE};
  for (size_t i = 0; i < 9; ++i) m.push_back(i < name.size() ? static_cast<BYTE>(name[i]) : 0);
  m.push_back(active);
  m.push_back(0xDC);
  return m;
}
inline std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class M2100Test : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    saved_channel_ = debug_channel;
    debug_channel = 255;  // the event counters count
    std::memset(m2100a_event, 0, sizeof m2100a_event);
    std::memset(m21pnla_event, 0, sizeof m21pnla_event);
    m21_now += 1000000;  // the clock never goes back: a record keeps its last byte's time
    switcher_time.now_ms = [] { return m21_now.load(); };
    ASSERT_TRUE(m2100a_init());
    ASSERT_TRUE(m21pnla_init());
  }
  void TearDown() override {
    cfg_setup_wait_end(0);  // a test may have held the tasks before their first pass
    for (LPORT lport = 0; lport < m2100::PORTS; ++lport) {
      if (m2100a_swr_ctrl[lport].msg_proc_task_id != TASK_NONE)
        qmxtest::captured_stdout([&] { m2100a_remove(lport, 0, TRUE); });
      if (m21pnla_swr_ctrl[lport].msg_proc_task_id != TASK_NONE)
        qmxtest::captured_stdout([&] { m21pnla_remove(lport, 0, TRUE); });
    }
    debug_channel = saved_channel_;
    SwitcherTest::TearDown();
  }

  // The LED as after its time-out: dark until the next refresh.
  static void led_dark(WORD handle) {
    if (handle < COMLED_HANDLES) comled_ctrl[handle].timer = 0;
  }
  static PPORT pport_of(WORD model, LPORT lport) { return get_physical_port(model, lport); }

  // The master control on a pty port, registered (its task running, its model made).
  MEMIDX setup_mc(LPORT lport, const char* name) {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(m2100a_setup(lport, 0, 0, "", RM_GVM2100A, r, TRUE));
    // The task starts on a loaded machine too before registration's own wait runs out.
    EXPECT_TRUE(wait_until([&] { return m2100a_swr_ctrl[lport].task_running.load(); }));
    m2100a_register(pport_of(RM_GVM2100A, lport), r, TRUE, m2100a_init_fnc);
    m21_now += 1;  // the line silent since the task started
    return r;
  }
  // A record without port or task bound to a new router with its model made: the
  // buffers are filled with push() and decoded with pass().
  MEMIDX attach_mc(LPORT lport, const char* name) {
    const MEMIDX r = make_router(name);
    m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
    s.device_index = r;
    router_register(pport_of(RM_GVM2100A, lport), r, TRUE, m2100a_init_fnc);
    m2100::task_start(s);
    EXPECT_TRUE(m2100::m2100a_resource_setup(lport));
    return r;
  }
  // A complete message put in the record's next buffer as the receiver does.
  static void push(LPORT lport, const Bytes& msg) {
    m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
    const WORD put = s.put.load();
    m2100::RCV_MSG& m = s.rcv_msg[put];
    m.len = static_cast<WORD>(msg.size());
    std::memcpy(m.buf, msg.data(), msg.size());
    m.full = true;
    s.put = static_cast<WORD>((put + 1) % m2100::RX_BUFFERS);
  }
  BOOL pass(LPORT lport) { return m2100::process(m2100a_swr_ctrl[lport], decode_state_); }
  void restart_decoding(LPORT lport) {
    m2100::task_start(m2100a_swr_ctrl[lport]);
    decode_state_ = m2100::DECODE_STATE{};
  }

  // Bytes to the reader over its pty.
  void send(LPORT lport, const Bytes& bytes) { peer(lport).send(as_text(bytes)); }
  static BYTE mc_events(WORD index) { return m2100a_event[index]; }
  static BYTE pnl_events(WORD index) { return m21pnla_event[index]; }
  // Waits until the master control's receiver has taken `count` bytes in all.
  static bool mc_bytes(int count) {
    return wait_until([&] { return m2100a_event[m2100::M2100E_BYTE] >= count; });
  }

 private:
  WORD saved_channel_ = 0;
  m2100::DECODE_STATE decode_state_;
};

}  // namespace swtest
