// Test support of the For-A display driver: frames written out by hand, a display
// server on a loopback address that checks the checksum of every 70-byte frame it
// receives, and a fixture that removes every display it bound. The program
// environment (executive, driver table, TCP handles, LEDs, scaled time, changeover
// answer) is the TSL TCP client's.
#pragma once

#include <string>
#include <vector>

#include "drivers/umd/rdufourae.h"
#include "drivers/umd/rdufourae_internal.h"
#include "rdutslc_test_util.h"

namespace fouraetest {

using tslctest::FakeDisplay;
using tslctest::wait_until;

// The checksum written independently of the driver: two's complement of the sum of
// bytes 0-65, modulo 128.
inline BYTE checksum(const BYTE* frame) {
  unsigned sum = 0;
  for (int i = 0; i < 66; ++i) sum += frame[i];
  return static_cast<BYTE>((256 - (sum & 0xFF)) & 0x7F);
}

// n bytes 0x20 as hex.
inline std::string spaces(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += i ? " 20" : "20";
  return s;
}

// A frame as hex: header, control, the text padded with spaces to 64, checksum, 0x02
// and the two tally bytes.
inline std::string frame_hex(BYTE header, BYTE ctrl, const std::string& text, BYTE x1, BYTE x2) {
  BYTE f[RDUFOURAE_FRAME_SIZE];
  memset(f, ' ', sizeof f);
  f[0] = header;
  f[1] = ctrl;
  memcpy(f + 2, text.data(), std::min<size_t>(text.size(), 64));
  f[66] = checksum(f);
  f[67] = 0x02;
  f[68] = x1;
  f[69] = x2;
  return umdtest::hex(f, sizeof f);
}

// The reset frame: ID 127, 64 spaces, no tally.
inline const std::string kResetFrame = frame_hex(0xFF, 0x30, "", 0, 0);

// A display server that cuts what it receives into 70-byte frames and fails the
// test on any frame whose header lacks bit 7 or whose checksum is wrong.
class FrameDisplay : public FakeDisplay {
 public:
  explicit FrameDisplay(const char* address, WORD port = 0) : FakeDisplay(address, port) {}
  std::vector<std::string> frames() {
    std::vector<std::string> out;
    for (const auto& m : messages(RDUFOURAE_FRAME_SIZE)) {
      EXPECT_NE(m[0] & 0x80, 0) << "frame out of step: " << umdtest::hex(m.data(), m.size());
      EXPECT_EQ(m[66], checksum(m.data())) << "checksum of " << umdtest::hex(m.data(), m.size());
      out.push_back(umdtest::hex(m.data(), m.size()));
    }
    return out;
  }
  bool received(const std::string& frame) {
    for (const std::string& f : frames())
      if (f == frame) return true;
    return false;
  }
  int count(const std::string& frame) {
    int n = 0;
    for (const std::string& f : frames()) n += f == frame ? 1 : 0;
    return n;
  }
};

// Listeners on 127.0.0.2 and 127.0.0.3 on one TCP port (a driver port has one).
struct TwoDisplays {
  FrameDisplay a{"127.0.0.2"};
  FrameDisplay b{"127.0.0.3", a.port()};
};

// Binds For-A displays and removes them all at the end, waiting until every port's
// task has ended.
class RdufouraeTest : public tslctest::RdutslcTest {
 protected:
  void SetUp() override {
    tslctest::RdutslcTest::SetUp();
    rdufourae_init();
  }
  void TearDown() override {
    tslctest::unit_active = TRUE;
    for (SDVIDX index : fourae_bound_) unbind4(index);
    fourae_bound_.clear();
    EXPECT_TRUE(wait_until([] {
      for (WORD p = 0; p < RDUFOURAE_PORTS; ++p)
        if (rdufourae_task_no(p) != TASK_NONE) return false;
      return true;
    }, 20000)) << "a port task did not end";
    tslctest::RdutslcTest::TearDown();
  }

  // A display named `name` (port name before "::") at `address`:`ipport`.
  SDVIDX bind4(const char* name, WORD id, const char* result, DWORD address, WORD ipport, WORD section = 1) {
    char key[32];
    snprintf(key, sizeof key, "F%u", ++fourae_keys_);
    const SDVIDX index = umdtest::make_display(name, key, SD_RDU_FOURAE, id, section, result, address);
    EXPECT_NE(index, SDVIDX_NULL);
    {
      STATDEV_WRITE(w, index);
      w.sd->ipaddress = address;
      w.sd->ipport = ipport;
    }
    EXPECT_TRUE(rdufourae_setup(0, address, 0, "", 124, index, TRUE)) << name;
    fourae_bound_.push_back(index);
    return index;
  }
  void unbind4(SDVIDX index) {
    if (statdev_info_get(index, 0, nullptr) == RDUFOURAE_MARKER) rdufourae_remove(0, index, FALSE);
  }
  // The LED registration of a port's socket (0xFFFF none).
  static WORD socket_led(WORD port, const char* socket_name) {
    FouraePortLock lock(port);
    UMD_NETPORT& net = rdufourae_ctrl[port].net;
    const UMD_SOCKET* s = umd_socket_get(&net, umd_socket_find(&net, socket_name));
    return s == nullptr ? 0xFFFF : s->comled_handle;
  }

  std::vector<SDVIDX> fourae_bound_;
  unsigned fourae_keys_ = 0;
};

}  // namespace fouraetest
