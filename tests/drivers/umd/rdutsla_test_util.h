// Test support of the TSL 3.1 / 4.0 serial display driver: the serial display fixture
// with this driver started and its status-device rows in place, displays of type
// SD_RDU_TSLA made as the SD record makes them, and expected messages.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "drivers/umd/rdutsla.h"
#include "drivers/umd/tsl4_message.h"
#include "tally/variable.h"
#include "tsl31_test_util.h"

namespace umdtest {

class TslaTest : public TslTest {
 public:
  void SetUp() override {
    TslTest::SetUp();
    test_drivers().set(SD_RDU_TSLA, &rdutsla_umd_driver, false);
    // Options of earlier tests (the variables are global) read as absent.
    for (WORD p = 0; p < RDU_MSG_PORTS; ++p) {
      option("TslVer", p, "");
      option("TslPairing", p, "");
    }
    rdutsla_init();
  }
  void TearDown() override {
    rdutsla_shutdown();
    TslTest::TearDown();
  }

  // A display of this build: key "1<port><ID, 3 digits><section>", not yet set up.
  SDVIDX make_tsla(WORD lport, WORD id, WORD section, const std::string& result) {
    char key[16];
    std::snprintf(key, sizeof key, "1%X%03u%u", lport, id, section);
    return make_typed(SD_RDU_TSLA, lport, id, key, result);
  }
  // Made and set up on the logical port (serial ports map one to one).
  SDVIDX add_tsla(WORD lport, WORD id, WORD section, const std::string& result) {
    const SDVIDX d = make_tsla(lport, id, section, result);
    EXPECT_NE(d, SDVIDX_NULL);
    EXPECT_TRUE(rdutsla_setup(lport, 0, 0, "", RM_RDUTSLA, d, TRUE));
    return d;
  }
  RDU_MSG_CTRL& tsla_port(WORD lport) { return rdutsla_state.ctrl[lport]; }
  // Keeps the background refresh off and the change window open for the test.
  static void no_refresh() { rdu_msg_times.change_window = 600000; }
  // Sets a port option ("TslVer" or "TslPairing") of logical port lport.
  static void option(const char* which, WORD lport, const char* value) {
    const std::string name = std::string(which) + "_" + get_comm_port_name(lport);
    set_variable(static_cast<HASH_HDL>(-1), 2, name.c_str(), value);
  }
};

// A whole message: address, control, 16 columns, checksum, byte count and colours;
// its first 18 bytes for version 3.
inline std::string tsl4_msg(WORD id, BYTE control, const std::string& text, BYTE x1, BYTE x2, WORD version = 4) {
  std::string m;
  m += static_cast<char>(0x80 + (id & 0xFF));
  m += static_cast<char>(control);
  m += text.substr(0, 16);
  m.resize(18, ' ');
  m += static_cast<char>(tsl4_checksum(reinterpret_cast<const BYTE*>(m.data())));
  m += static_cast<char>(2);
  m += static_cast<char>(x1);
  m += static_cast<char>(x2);
  return version == 3 ? m.substr(0, 18) : m;
}

}  // namespace umdtest
