// Helpers of the Kalypso reader tests: the switcher tests' fixture with the Kalypso
// driver set up afresh and a changeover answer the test sets (recorded calls), and
// builders of Kalypso table messages and cycles.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kalypso.h"

namespace kltest {

using swtest::Bytes;
using swtest::cat;
using swtest::zeros;
constexpr MEMIDX NONE = 0xFFFF;

// The changeover answer and how often it was asked, by node.
inline std::atomic<bool>& active = swtest::xover_active;
using swtest::xover_asks;
using swtest::xover_last_node;

inline Bytes table(BYTE header, const Bytes& data) { return swtest::message(header, data); }
inline Bytes me(WORD instance, const Bytes& data) { return table(static_cast<BYTE>(0x81 + instance), data); }
inline Bytes ex(WORD instance, const Bytes& data) { return table(static_cast<BYTE>(0x91 + instance), data); }
inline Bytes ss(const Bytes& data) { return table(0xA1, data); }
inline Bytes op(WORD instance, const Bytes& data) { return table(static_cast<BYTE>(0xB1 + instance), data); }
inline Bytes sn(WORD instance, const Bytes& data) { return table(static_cast<BYTE>(0xC1 + instance), data); }
inline const Bytes kEndOfCycle = {0xD2, 0xD2};
inline const Bytes kReset = {0xD1, 0xD1};
// A message of the skipped class: 0xE5 and nine bytes below 0x80.
inline Bytes skipped() { return {0xE5, 1, 2, 3, 4, 5, 6, 7, 8, 0x7F}; }

// The switcher's state as its thirteen status tables carry it.
struct Cycle {
  Bytes me[4] = {zeros(23), zeros(23), zeros(23), zeros(23)};
  Bytes ex[2] = {zeros(21), zeros(21)};
  Bytes ss = zeros(3);
  Bytes op[6] = {zeros(10), zeros(10), zeros(10), zeros(10), zeros(10), zeros(10)};

  // The tables in order, without the end marker; `leave_out` (0-12) is not sent.
  Bytes tables(int leave_out = -1) const {
    Bytes all;
    int t = 0;
    const auto add = [&](const Bytes& m) {
      if (t++ != leave_out) all.insert(all.end(), m.begin(), m.end());
    };
    for (WORD i = 0; i < 4; ++i) add(kltest::me(i, me[i]));
    for (WORD i = 0; i < 2; ++i) add(kltest::ex(i, ex[i]));
    add(kltest::ss(ss));
    for (WORD i = 0; i < 6; ++i) add(kltest::op(i, op[i]));
    return all;
  }
  Bytes bytes() const { return cat({tables(), kEndOfCycle}); }
};

using swtest::name_table;

class KalypsoTest : public swtest::SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    swtest::record_xover();
    debug_flag[KALYPSO_DEBUG_FLAG_EXDVE] = FALSE;
    saved_channel_ = debug_channel;
    ASSERT_TRUE(kalypso_init());
  }
  void TearDown() override {
    swtest::release_records(kalypso_frame);
    debug_flag[KALYPSO_DEBUG_FLAG_EXDVE] = FALSE;
    debug_channel = saved_channel_;
    SwitcherTest::TearDown();
  }

  // A record on `lport` bound to a new router named `name`, without port or task.
  WORD attach(const char* name, LPORT lport, MEMIDX* router = nullptr) {
    return attach_to(kalypso_frame, name, lport, router);
  }
  static WORD record_of(LPORT lport) { return switcher_frame_record(kalypso_frame, lport); }
  static KALYPSO_PORT& port_of(LPORT lport) { return kalypso_port[record_of(lport)]; }
  // One received chunk, as the task hands it over.
  static BOOL feed(LPORT lport, const Bytes& bytes) {
    return kalypso_chunk(lport, bytes.data(), static_cast<WORD>(bytes.size()), FALSE);
  }

 private:
  WORD saved_channel_ = 0;
};

}  // namespace kltest
