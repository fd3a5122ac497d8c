// A remote panel on an RPP bus in the real program, configured over its console as a
// user configures it: a ZOVIR router on serial port 2 (ttyXR9, a pty whose far side is
// the bus simulator playing panel serial 1234), the port based at GPI input 1024, an
// output control naming the panel (serial 1234, base 0), and a DIO5311A lamp group on
// the port (outputs 0-15) lit while input 1027 (button 3 of the panel) is on. On the
// wire: the panel's address assignment, polls and its full read; the lamps off as set
// bits of pattern 0; after the button is pressed, output 0 in pattern 255. A Line 21
// decoder on the same bus (serial 555) is read for a second group's result text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/displays_messages.h"
#include "e2e/e2e_unit.h"
#include "e2e/gpi_messages.h"
#include "e2e/keywords_messages.h"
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

// The unit's other serial devices; GPI port 2 is ttyXR9.
const char* const kDevices[] = {"ttyXR14", "ttyXR10", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5",
                                "ttyXR4",  "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR15"};
constexpr char kBusDevice[] = "ttyXR9";
// The set-up decision runs once configuration traffic has been quiet.
constexpr long kSetupMs = 60000;

// Whether the device at `address` was read in full: a confirm of mask 0xBF in the
// exchange a poll of that address began. The link goes on sending a command frame
// it has begun while it waits for an answer, so the frame's bytes may stand between
// the poll and the confirm, or around the confirm.
bool full_read_of(const std::vector<Bytes>& frames, uint8_t address) {
  int polled = -1;
  for (const Bytes& f : frames) {
    if (f.size() >= 2 && f[0] == 0xF2) polled = f[1];
    if (f.size() >= 2 && f[0] == 0xF3 && f[1] == 0xBF && polled == address) return true;
  }
  return false;
}

TEST(Zovir, APanelIsAssignedPolledAndItsButtonLightsALampGroup) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    e2e::RppLine bus;
    ASSERT_TRUE(lines.ok() && bus.ok());
    rppsim::BusSim sim(bus.master());
    const size_t panel = sim.add(rppsim::make_device("1234", 0x41));
    const size_t decoder = sim.add(rppsim::make_device("555", 0x82));
    sim.with(decoder, [](rppsim::Device& d) {
      d.memory[0x1000] = {3, 'A', 'B', 'C'};
      return 0;
    });
    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kBusDevice, bus.slave_path()}}));

    ASSERT_TRUE(console.send_message(e2e::dr_serial("RCP", 32, '2', 1, 1)));
    ASSERT_TRUE(console.send_message(e2e::dg({"20400"})));
    ASSERT_TRUE(console.send_message(e2e::oc_control("RCP", "1234", "0")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('2', "0001", "A", "00", "LAMPS")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "0001", "IV(1027)")));
    // A Line 21 decoder on the same bus, and a second group whose result text is the
    // decoder's memory at 0x1000 (4096), three bytes as characters.
    ASSERT_TRUE(console.send_message(e2e::oc_control("RCP", "555", "100")));
    ASSERT_TRUE(console.send_message(e2e::sd_serial('2', "0401", "A", "00", "L21")));
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "0401", "HST('d:RCP::555','4096','3','s')")));

    // The panel is given its address (device 0: serial text to 128, the number to 144
    // of device 127) and polled from then on.
    ASSERT_TRUE(e2e::wait_for([&] { return sim.polls(0) >= 3; }, kSetupMs))
        << hex_tail(sim.sent()) << unit.log_tail();
    const Bytes sent = sim.sent();
    EXPECT_TRUE(contains(sent, {0xF4, 0x7F, 0xFA, 0x10, 0x01, 0xFA, 0x5F, 0x80, 0x00, 0x00, 0x31, 0x05, 0x0C,
                                0xF4, 0x7F, 0xFA, 0x08, 0x32, 0xF4, 0x7F, 0xFA, 0x08, 0x33, 0xF4, 0x7F, 0xFA,
                                0x08, 0x34}))
        << hex_tail(sent);
    EXPECT_TRUE(contains(sent, {0xF4, 0x7F, 0xFA, 0x10, 0x00, 0xFA, 0x4F, 0x90, 0x00, 0x00, 0x00, 0x0C, 0xF2, 0x00}))
        << hex_tail(sent);
    EXPECT_EQ(sim.address(panel), 0);
    // Once active the panel is read in full (confirm 0xBF). With the button off the
    // lamps' outputs 0-15 (groups 0 and 1) are written as set bits into pattern 0.
    EXPECT_TRUE(e2e::wait_for([&] { return contains(sim.sent(), {0xF4, 0x00, 0xF6, 0x00, 0x03, 0xF0, 0x7F, 0xF0, 0x7F}); },
                              20000))
        << hex_tail(sim.sent()) << unit.log_tail();
    EXPECT_TRUE(full_read_of(sim.frames(), 0)) << hex_tail(sim.sent(), 400);

    // Button 3 pressed: the panel answers with group 0, the group byte goes back, and
    // the lamp group's output 0 goes into pattern 255 (the other fifteen stay in
    // pattern 0).
    sim.set_input(panel, 3, true);
    EXPECT_TRUE(e2e::wait_for([&] { return contains(sim.sent(), {0xF4, 0x00, 0xF6, 0xF0, 0x7F, 0x01, 0x01}); }, 20000))
        << hex_tail(sim.sent()) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return contains(sim.sent(), {0xF4, 0x00, 0xF6, 0x00, 0x03, 0xF0, 0x7E, 0xF0, 0x7F}); },
                              20000))
        << hex_tail(sim.sent());
    EXPECT_TRUE(contains(sim.sent(), {0xF3, 0x01})) << hex_tail(sim.sent());
    EXPECT_TRUE(console.receives(e2e::sr_serial('2', "0001", "LAMPS", "1"), 20000))
        << console.received() << unit.log_tail();
    // The decoder's text: asked for by the report and read from the decoder (message 15
    // at 0x1000, a length byte first): the read is sent and the decoder has given every
    // byte of it.
    const Bytes read15 = {0xF4, 0x01, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x00, 0x10, 0x00, 0x05, 0x0B};
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          return contains(sim.sent(), read15) && sim.with(decoder, [](rppsim::Device& d) { return d.reading.empty(); });
        },
        20000))
        << hex_tail(sim.sent()) << unit.log_tail();
    // The text is shown in the group's result at its next evaluation; the new text alone
    // does not ask for one (its pass runs the change list only). The unit's evaluation
    // of every device, due 30 s after the link came online, may have run before the read
    // when the set-up was slow, so the engineer applies the group's expression again:
    // its evaluation reads the text the unit now holds.
    ASSERT_TRUE(console.send_message(e2e::sc_serial('2', "0401", "HST('d:RCP::555','4096','3','s')")));
    EXPECT_TRUE(console.receives(e2e::sr_serial('2', "0401", "L21", "ABC"), kSetupMs))
        << console.received() << hex_tail(sim.sent()) << unit.log_tail();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
