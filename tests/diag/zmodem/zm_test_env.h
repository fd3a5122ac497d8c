// Test support for the transfer line and frame layer: the unit's serial ports on
// ptys, the line open on the console port, a side of the test's own with its error
// stream in a temporary file, and readline's unit shortened to 10 ms.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "comm/serial/serial_test_util.h"
#include "diag/zmodem/rz.h"
#include "diag/zmodem/zm.h"
#include "diag/zmodem/zmline.h"

namespace zmtest {

class LineTest : public serialtest::SerialTest {
 protected:
  void SetUp() override {
    serialtest::SerialTest::SetUp();
    saved_unit_ = zm_readline_unit_ms;
    zm_readline_unit_ms = 10;
    log_ = tmpfile();
    ASSERT_NE(nullptr, log_);
    side_ = {.verbose = &verbose_, .rxtimeout = &rxtimeout_, .window = &window_, .baudrate = &baud_,
             .errors = &errors_, .zmodem = &zmodem_, .log = &log_};
    saved_side_ = zm_side;
    zm_side = &side_;
    Zctlesc = FALSE;
    lastsent = 0;
    ASSERT_TRUE(modemInit(1, 115200));
    pty().drain(PDCOMM_PORT, 20);
  }
  void TearDown() override {
    modemTerm();
    pdcomm_full_wait_ms = PDCOMM_FULL_WAIT_MS;
    zm_side = saved_side_;
    zm_readline_unit_ms = saved_unit_;
    Zctlesc = TRUE;
    if (log_) fclose(log_);
    serialtest::SerialTest::TearDown();
  }
  // Everything the frame layer reported so far.
  std::string log_text() {
    fflush(log_);
    std::string out;
    rewind(log_);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, log_)) > 0) out.append(buf, n);
    fseek(log_, 0, SEEK_END);
    return out;
  }
  void far_end_sends(const std::string& bytes) { pty().send(PDCOMM_PORT, bytes); }
  std::string unit_sent(size_t count, int ms = 3000) { return pty().receive(PDCOMM_PORT, count, ms); }

  int verbose_ = 1;
  int rxtimeout_ = 5;  // 50 ms with the shortened unit
  long window_ = 1400;
  long baud_ = 115200;
  int errors_ = 0;
  BOOL zmodem_ = FALSE;
  FILE* log_ = nullptr;
  ZM_SIDE side_{};
  const ZM_SIDE* saved_side_ = nullptr;
  int saved_unit_ = 100;
};

}  // namespace zmtest
