// Line 21 decoders on their own serial line in the real program, configured over its
// console as a user configures them: a KML21 router on serial port 2 (ttyXR9, a pty
// whose far side is the bus simulator playing decoder 5), its output "005[0]", and a
// TSL 5.0 display whose expression reads three bytes of decoder 5's memory at 0x1000
// (4096) as characters. On the wire: polls of id 5 with 0xFF fillers between them, the
// decoder's full read, the memory command for 0x1000; on the console: "ABC" in the
// display's result once the decoder has answered.
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/rpp_line.h"
#include "support/rpp_bus_sim.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::Unit;
using e2e::contains;
using e2e::hex_tail;
using rppsim::Bytes;

// The unit's other serial devices; port 2 is ttyXR9.
const char* const kDevices[] = {"ttyXR14", "ttyXR10", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5",
                                "ttyXR4",  "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr char kLineDevice[] = "ttyXR9";
constexpr uint16_t kDisplayPort = 45871;

TEST(Kml21, ADecoderIsPolledByIdAndItsXdsTextReachesADisplay) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    e2e::RppLine line;
    ASSERT_TRUE(lines.ok() && line.ok());
    // The simulator plays the far side of the line through the pty master.
    rppsim::BusSim sim(line.master());
    rppsim::Device decoder = rppsim::make_device("", 0x82);
    decoder.address = 5;
    decoder.memory[0x1000] = {3, 'A', 'B', 'C'};
    sim.add(decoder);
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kLineDevice, line.slave_path()}}));

    // One input: the router table takes no router without inputs.
    ASSERT_TRUE(console.send_message(e2e::dr_serial("L21", 30, '2', 1, 2)));
    ASSERT_TRUE(console.send_message(e2e::ro_output("L21", "DEC5", "005[0]")));
    ASSERT_TRUE(console.send_message(e2e::sd_tsl5(1, kDisplayPort, "L21D")));
    ASSERT_TRUE(console.send_message(e2e::sc(1, "HST('d:L21::5','4096','3','s')")));

    // Decoder 5 is polled, with fillers while the unit waits, and read in full.
    ASSERT_TRUE(e2e::wait_for([&] { return sim.polls(5) >= 3; }, 30000)) << hex_tail(sim.sent()) << unit.log_tail();
    EXPECT_TRUE(contains(sim.sent(), {0xF2, 0x05})) << hex_tail(sim.sent());
    EXPECT_TRUE(e2e::wait_for([&] { return contains(sim.sent(), {0xF3, 0xBF}); }, 5000)) << hex_tail(sim.sent());
    EXPECT_TRUE(e2e::wait_for([&] { return contains(sim.sent(), {0xFF, 0xFF, 0xFF}); }, 5000)) << hex_tail(sim.sent());
    // The display's expression asks for the range: the decoder's memory is read
    // (message 14 at 0x1000, a length byte first) and the text reaches the result at
    // the display's next evaluation (the first showed what the unit held: nothing; the
    // engine evaluates every device again each 30 s).
    EXPECT_TRUE(e2e::wait_for(
        [&] { return contains(sim.sent(), {0xF4, 0x05, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x00, 0x10, 0x00, 0x05, 0x0B}); },
        30000))
        << hex_tail(sim.sent()) << unit.log_tail();
    const std::string report_head = std::string("SR10") + e2e::display_address(1) + '\0' + "L21D" + '\0';
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          const std::string& got = console.received();
          const size_t at = got.rfind(report_head);
          return at != std::string::npos && got.find(std::string("ABC") + '\0', at) != std::string::npos;
        },
        75000))
        << hex_tail(Bytes(console.received().begin(), console.received().end()), 400) << "\nline: "
        << hex_tail(sim.sent(), 600) << "\nanswers dropped as late: " << sim.late() << unit.log_tail();
    // Only the decoder's own line carried traffic.
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
