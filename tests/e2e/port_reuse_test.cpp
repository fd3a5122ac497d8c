// A serial port freed by a removed device and taken by another model in the same start
// of the program. Every serial device under the unit's root is a silent pty; the
// devices are configured and removed over the configuration console. Whatever the
// removed device's driver left behind must not touch the port once another model has
// taken it and given it back: the program keeps running and keeps taking messages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "support/unit_serial_devices.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;

constexpr char kPort = '5';
constexpr unsigned kModelKahuna = 0x27;
constexpr unsigned kModelKalypso = 0x17;

// One reuse of the port: the first model set up and removed, then the second set up
// and removed on the same port.
struct Reuse {
  const char* what;
  unsigned first_model;
  unsigned second_model;
};

const Reuse kReuses[] = {
    {"a switcher reader that keeps its port, then another reader", kModelKahuna, kModelKalypso},
};

TEST(PortReuse, APortFreedByARemovedDeviceAndReusedByAnotherModelKeepsTheProgramRunning) {
  for (const Reuse& reuse : kReuses) {
    SCOPED_TRACE(reuse.what);
    const qmxtest::ChildResult r = e2e::in_own_namespace([&reuse] {
      e2e::OtherSerialLines lines(qmxtest::kUnitSerialDevices);
      ASSERT_TRUE(lines.ok());
      Unit unit("serial_enable=on\n");
      Console console;
      ASSERT_TRUE(e2e::start_on_lines(unit, console, lines));

      const std::string opened = std::string("lport ") + kPort + " baud";
      const size_t opened_before = e2e::count_of(unit.log(), opened);
      ASSERT_TRUE(console.send_message(e2e::dr_serial("FIRST", reuse.first_model, kPort, 16, 16)));
      ASSERT_TRUE(e2e::wait_for([&] { return e2e::count_of(unit.log(), opened) > opened_before; }, 10000))
          << unit.log_tail();
      ASSERT_TRUE(console.send_message(e2e::dr_serial("FIRST", reuse.first_model, kPort, 0, 0)));
      ASSERT_TRUE(console.send_message(e2e::dr_serial("SECOND", reuse.second_model, kPort, 16, 16)));
      ASSERT_TRUE(e2e::wait_for([&] { return e2e::count_of(unit.log(), opened) > opened_before + 1; }, 10000))
          << unit.log_tail();
      ASSERT_TRUE(console.send_message(e2e::dr_serial("SECOND", reuse.second_model, kPort, 0, 0)));

      // The readers wait at most a few seconds for data: by then a task still reading
      // the given-back port has met it.
      const bool stopped = e2e::wait_for(
          [&] { return !unit.running() || unit.log().find("FATAL") != std::string::npos; }, 8000);
      EXPECT_FALSE(stopped) << unit.log_tail();

      // The port serves a new set-up of the first model, and the program goes on.
      const size_t opened_now = e2e::count_of(unit.log(), opened);
      ASSERT_TRUE(console.send_message(e2e::dr_serial("THIRD", reuse.first_model, kPort, 16, 16)));
      EXPECT_TRUE(e2e::wait_for([&] { return e2e::count_of(unit.log(), opened) > opened_now; }, 10000))
          << unit.log_tail();
      EXPECT_FALSE(e2e::wait_for(
          [&] { return !unit.running() || unit.log().find("FATAL") != std::string::npos; }, 3000))
          << unit.log_tail();
      EXPECT_TRUE(unit.running()) << unit.log_tail();
      lines.expect_silent();
    });
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
