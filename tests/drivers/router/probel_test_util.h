// Helpers of the Pro-Bel driver tests: the program environment (the router tests'
// environment plus the object store, the variable store and the driver's records), a
// fixture with routers named by device names, and the driver's steps driven by the
// test: bytes in as the serial callback gets them, frames out as the transmit ring
// holds them. Frames sent to the driver come from the fake router's builder; expected
// frames are written out byte by byte in the tests, never built by the driver's writer.
#pragma once

#include <string>
#include <vector>

#include "comm/comm_param.h"
#include "comm/serial/comasync.h"
#include "drivers/router/probel.h"
#include "memory/object.h"
#include "router/rname.h"
#include "router/routeroc_test_util.h"
#include "router/rxpt.h"
#include "support/fake_probel.h"
#include "tally/variable.h"

namespace probeltest {

using Bytes = std::vector<BYTE>;
constexpr MEMIDX NONE = 0xFFFF;

class ProbelEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { object_init(); }
};
inline ::testing::Environment* const probel_environment = ::testing::AddGlobalTestEnvironment(new ProbelEnvironment);

// Frames as the router sends them (the fake router's builder, from the published
// protocol): DLE framing with a spoilt count when asked; RS-485 framing with the
// checksum given, or (-1) the right one.
inline Bytes dle_frame(const Bytes& message, int count_adjust = 0) {
  return qmxtest::FakeProbelRouter::frame(qmxtest::FakeProbelRouter::Framing::dle, message, count_adjust);
}
inline Bytes rs485_frame(const Bytes& message, int checksum = -1) {
  return qmxtest::FakeProbelRouter::frame(qmxtest::FakeProbelRouter::Framing::rs485, message, 0, checksum);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class ProbelTest : public routertest::RocTest {
 protected:
  void SetUp() override {
    RocTest::SetUp();
    ASSERT_TRUE(variable_init());
    comm_paramset_init();
    saved_serial_ = serial_enable;
    serial_enable = FALSE;  // nothing goes on a line: the rings are read directly
    ASSERT_TRUE(probelGRP_init());
    ASSERT_TRUE(probelGSP_init());
  }
  void TearDown() override {
    for (const PROBEL_DRIVER* d : {&probelGRP, &probelGSP})
      for (LPORT l = 0; l < PROBEL_LPORTS; ++l)
        if (PROBEL_PORT* p = probel_port(*d, l)) probel_detach(*p);
    serial_enable = saved_serial_;
    RocTest::TearDown();
  }

  // A router with outputs and inputs of these device names.
  MEMIDX router(const char* name, const std::vector<std::string>& outputs, const std::vector<std::string>& inputs = {}) {
    const MEMIDX r = make_router(name);
    for (const std::string& o : outputs)
      create_router_output(r, o.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
    for (const std::string& i : inputs) create_router_input(r, i.c_str(), 1, CM_CREATE_NEW, NONE);
    return r;
  }
  // The device name of the single input an output selects ("" none, "?" no such output).
  static std::string source(MEMIDX r, const char* output_name) {
    const MEMIDX o = get_router_output_index(r, output_name, 1);
    if (o == NONE) return "?";
    MEMIDX list[4];
    if (get_router_status5(o, list, 4) != 1) return "";
    char name[32] = "";
    get_router_input_name(r, name, sizeof name - 1, 1, list[0]);
    return name;
  }
  // Feeds bytes as the serial callback receives them.
  static void feed(PROBEL_PORT& p, const Bytes& bytes) {
    for (BYTE b : bytes) probel_rx_byte(p, b, FALSE);
  }
  // The bytes of the transmit ring from the first byte of the last frame to its end.
  static Bytes last_frame(const PROBEL_PORT& p) {
    Bytes out;
    if (p.tx_put1.load() == 0 && p.tx_put2.load() == 0) return out;  // nothing written
    for (int at = p.tx_put2.load();; at = (at + 1) & (PROBEL_RING - 1)) {
      out.push_back(p.tx_buf[at]);
      if (at == p.tx_put1.load()) break;
    }
    return out;
  }
  // Every byte written to the transmit ring so far (from position 1).
  static Bytes all_written(const PROBEL_PORT& p) {
    Bytes out;
    for (int at = 1; at <= p.tx_put1.load(); ++at) out.push_back(p.tx_buf[at]);
    return out;
  }
  // The transmitter has sent everything written (as the callback would), answers included.
  static void drain(PROBEL_PORT& p) {
    for (int i = 0; i < 2 * PROBEL_RING && (p.tx_get1.load() != p.tx_put1.load() || p.tx_ack.load() != 0); ++i)
      probel_tx_ready(p);
  }

  BOOL saved_serial_ = TRUE;
};

}  // namespace probeltest
