// Helpers of the Kayenne reader tests: the switcher tests' fixture with the Kayenne
// driver set up afresh and a changeover answer the test sets (recorded calls), and
// builders of Kayenne table messages and sets.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kayenne.h"
#include "tally/tally.h"

namespace kytest {

using swtest::Bytes;
using swtest::cat;
using swtest::zeros;
constexpr MEMIDX NONE = 0xFFFF;

// The changeover answer and how often it was asked, by node.
inline std::atomic<bool>& active = swtest::xover_active;
using swtest::xover_asks;
using swtest::xover_last_node;

// A table message: 0xF8 plus the type, 0xF1 plus the instance, then the data.
inline Bytes table(WORD type, WORD instance, const Bytes& data) {
  Bytes m = {static_cast<BYTE>(0xF8 + type), static_cast<BYTE>(0xF1 + instance)};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}
inline Bytes me(WORD instance, const Bytes& data) { return table(KYT_ME, instance, data); }
inline Bytes ex(const Bytes& data) { return table(KYT_EX, 0, data); }
inline Bytes ss(const Bytes& data) { return table(KYT_SS, 0, data); }
inline Bytes op(WORD instance, const Bytes& data) { return table(KYT_OP, instance, data); }
inline Bytes sn(WORD instance, const Bytes& data) { return table(KYT_SN, instance, data); }
inline const Bytes kDone = {0xFD, 0xF2};
inline const Bytes kDrop = {0xFD, 0xF1};

// The switcher's state as its thirteen status tables carry it.
struct Set {
  Bytes me[5] = {zeros(39), zeros(39), zeros(39), zeros(39), zeros(39)};
  Bytes ex = zeros(12);
  Bytes ss = zeros(8);
  Bytes op[6] = {zeros(10), zeros(10), zeros(10), zeros(10), zeros(10), zeros(10)};

  // The tables in order, without the closing message; `leave_out` (0-12) is not sent.
  Bytes tables(int leave_out = -1) const {
    Bytes all;
    int t = 0;
    const auto add = [&](const Bytes& m) {
      if (t++ != leave_out) all.insert(all.end(), m.begin(), m.end());
    };
    for (WORD i = 0; i < 5; ++i) add(kytest::me(i, me[i]));
    add(kytest::ex(ex));
    add(kytest::ss(ss));
    for (WORD i = 0; i < 6; ++i) add(kytest::op(i, op[i]));
    return all;
  }
  Bytes bytes() const { return cat({tables(), kDone}); }
};

using swtest::name_table;

class KayenneTest : public swtest::SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    swtest::record_xover();
    saved_channel_ = debug_channel;
    saved_verbosity_ = debug_output_verbosity;
    ASSERT_TRUE(kayenne_init());
  }
  void TearDown() override {
    swtest::release_records(kayenne_frame);
    debug_channel = saved_channel_;
    debug_output_verbosity = saved_verbosity_;
    SwitcherTest::TearDown();
  }

  // A record on `lport` bound to a new router named `name`, without port or task.
  WORD attach(const char* name, LPORT lport, MEMIDX* router = nullptr) {
    return attach_to(kayenne_frame, name, lport, router);
  }
  static WORD record_of(LPORT lport) { return switcher_frame_record(kayenne_frame, lport); }
  static KAYENNE_PORT& port_of(LPORT lport) { return kayenne_port[record_of(lport)]; }
  // One read, as the task hands it over.
  static BOOL feed(LPORT lport, const Bytes& bytes) {
    return kayenne_read(lport, bytes.data(), static_cast<WORD>(bytes.size()), FALSE);
  }
  // The bytes of the table's receive buffer.
  static Bytes receiving(WORD record, WORD t) {
    const BYTE* b = kayenne_table_buffer(record, t, kayenne_port[record].table_ctrl[t].buffer);
    return Bytes(b, b + kayenne_table_size(t));
  }

 private:
  WORD saved_channel_ = 0;
  WORD saved_verbosity_ = 0;
};

}  // namespace kytest
