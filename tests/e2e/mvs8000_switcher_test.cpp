// The MVS-8000 production switcher in the real program, configured over its console as
// a user configures it: the switcher "MV" on serial port 3 (ttyXR8, a pty played by a
// strict fake switcher), a source-name button N12 whose short label is an expression on
// the switcher's AUX1 bus, and TSL 5.0 displays on loopback showing AUX1 and GP1RED. The
// unit recovers the link with a break and 0x30, sweeps every bus in order, writes the
// button's name, follows pushed status messages, and re-sends every name after a
// refused one.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/e2e_unit.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/sony_bus_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_mvs8000.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeMvs8000;
using qmxtest::FakeUdpDisplay;
using Bytes = std::vector<uint8_t>;

const char* const kDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kSwitcherDevice[] = "ttyXR8";
constexpr char kSwitcherPort = '3';
constexpr unsigned kModelMvs8000 = 0x1C;
constexpr int kBuses = 111;

// The request bytes of bus n (without the length byte), as the bus table gives them.
Bytes request_of(int bus) {
  static const uint8_t codes[13] = {0x00, 0x01, 0x07, 0x08, 0x0D, 0x0E, 0x09, 0x0A, 0x0B, 0x0C, 0x0F, 0x10, 0x11};
  if (bus < 8) return {0x24, static_cast<uint8_t>(0x11 + bus), 0xFF};
  if (bus < 57) return {static_cast<uint8_t>(0x30 + bus - 8), 0x00};
  if (bus < 59) return {static_cast<uint8_t>(0x14 + bus - 57), 0x00, 0x10};
  const int s = bus - 59;
  return {static_cast<uint8_t>(s / 13), codes[s % 13]};
}
int bus_of(const Bytes& request) {
  for (int b = 0; b < kBuses; ++b)
    if (request_of(b) == request) return b;
  return -1;
}
size_t count_names(FakeMvs8000& sw, const std::string& name) {
  const auto names = sw.names();
  return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

TEST(Mvs8000Switcher, BreakSweepNamesAndPushedStatusThroughTheRealProgram) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    FakeMvs8000 sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);
    sw.set_state({0x30, 0x00}, {0x05});  // AUX1 on crosspoint 5

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kSwitcherDevice, sw.slave_path()}}));

    const std::vector<std::string> messages = {
        e2e::dr_serial("MV", kModelMvs8000, kSwitcherPort, 16, 16),
        e2e::ri_input("MV", "N12", "N12"),
        e2e::io_labels("SN", "MV", "N12", "XPT('MV::AUX1')", ""),
        e2e::sd_tsl5(1, display.port(), "MV::D1"),
        e2e::sc(1, "XPT('MV::AUX1')"),
        e2e::sd_tsl5(2, display.port(), "MV::D2"),
        e2e::sc(2, "XPT('MV::GP1RED')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    // The break's 0x30 comes before any request; then every bus in order.
    ASSERT_TRUE(FakeMvs8000::wait_until([&] { return sw.requests().size() >= static_cast<size_t>(kBuses); }, 60000))
        << sw.requests().size() << " requests\n" << unit.log_tail();
    const auto frames = sw.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front(), Bytes{0x30});
    const auto requests = sw.requests();
    const int first = bus_of(requests[0]);
    ASSERT_GE(first, 0);
    // A request whose reply a gap on a loaded machine cut is asked again later: the
    // first sweep's distinct buses follow each other in bus order.
    std::vector<int> order;
    for (const Bytes& q : requests) {
      const int bus = bus_of(q);
      ASSERT_GE(bus, 0);
      if (order.empty() || order.back() != bus) order.push_back(bus);
    }
    for (size_t i = 1; i < static_cast<size_t>(kBuses) && i < order.size(); ++i)
      EXPECT_EQ(order[i], (order[i - 1] + 1) % kBuses) << "at " << i;

    // AUX1 on crosspoint 5 shows its input; the button, an object of the same router,
    // gets the input's name without the router's.
    EXPECT_TRUE(show(watch, {{1, "MV::5", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return count_names(sw, "12:5") > 0; }, 30000))
        << unit.log_tail();
    bool framed = false;
    for (const Bytes& f : sw.frames())
      framed = framed || f == Bytes{0x05, 0x20, 0xF0, 0x10, 0x0C, '5'};
    EXPECT_TRUE(framed);

    // Pushed messages: after the sweep each bus is asked only every 55 s. The switcher
    // answers a request with what it last pushed, as a real one does: on a loaded machine
    // a request of the sweep whose reply was cut may still be asked again after a push.
    sw.set_state({0x30, 0x00}, {0x07});
    ASSERT_TRUE(sw.push({0x30, 0x80, 0x07}));
    EXPECT_TRUE(show(watch, {{1, "MV::7", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return count_names(sw, "12:7") > 0; }, 30000))
        << unit.log_tail();
    sw.set_state({0x24, 0x11, 0xFF}, {0x80, 0x00, 0x01});
    ASSERT_TRUE(sw.push({0x24, 0x91, 0xFF, 0x80, 0x00, 0x01}));
    EXPECT_TRUE(show(watch, {{2, "MV::121", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();

    // A refused name takes the link down: a break, then every name again.
    const int breaks = sw.breaks();
    const size_t sevens = count_names(sw, "12:7");
    sw.refuse_next_name();
    sw.set_state({0x30, 0x00}, {0x05});
    ASSERT_TRUE(sw.push({0x30, 0x80, 0x05}));
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return sw.breaks() > breaks; }, 30000)) << unit.log_tail();
    EXPECT_TRUE(FakeMvs8000::wait_until([&] { return count_names(sw, "12:5") >= 3; }, 30000))
        << unit.log_tail();

    // "30 80" without its data byte changes nothing.
    ASSERT_TRUE(sw.push({0x30, 0x80}));
    sw.set_state({0x30, 0x00}, {0x09});
    ASSERT_TRUE(sw.push({0x30, 0x80, 0x09}));  // after it: AUX1 on 9 still shows
    EXPECT_TRUE(show(watch, {{1, "MV::9", e2e::tsl5_control(0, 0, 0)}}, 30000)) << unit.log_tail();
    EXPECT_EQ(sevens, count_names(sw, "12:7"));

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_TRUE(sw.errors().empty()) << sw.errors().front();
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
