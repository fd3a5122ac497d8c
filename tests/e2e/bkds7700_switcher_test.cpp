// The Sony BKDS-7700 production switcher in the real program, configured over its
// console as a user configures it: the switcher on serial port 3 (ttyXR8, a pty played
// by a strict fake switcher), an output "AUX3" defined after the switcher, a program
// signal on the program-out output PGMOUT, and TSL 5.0 displays on loopback showing
// PGM's source, the on-air state of input 4 and the buses the unit asks for. The unit
// brings the line up with its break sequence, asks bus by bus, follows PGM through the
// re-entry on PGMOUT, ignores a malformed reply, obeys a parameter string and keeps
// trying when the switcher falls silent.
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/e2e_unit.h"
#include "e2e/keywords_messages.h"
#include "e2e/serial_lines.h"
#include "e2e/serialrouter_messages.h"
#include "e2e/tsl5_shows.h"
#include "support/fake_bkds7700.h"
#include "support/fake_udp_display.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Console;
using e2e::show;
using e2e::Tsl5Watch;
using e2e::Unit;
using qmxtest::FakeBkds7700;
using qmxtest::FakeUdpDisplay;
using Request = std::array<uint8_t, 4>;

const char* const kBkdsDevices[] = {"ttyXR0", "ttyXR1", "ttyXR2", "ttyXR3",  "ttyXR4",  "ttyXR5", "ttyXR6",
                                    "ttyXR7", "ttyXR9", "ttyXR10", "ttyXR14", "ttyXR15"};
constexpr char kBkdsSwitcherDevice[] = "ttyXR8";
constexpr char kBkdsPort = '3';
constexpr unsigned kModelBkds7700 = 0x18;
constexpr Request kPgmRequest = {0x03, 0x24, 0x11, 0x00};
constexpr Request kAux3OnAir = {0x03, 0x24, 0x20, 0x82};
constexpr Request kAux3Plain = {0x03, 0x24, 0x20, 0x02};

// The requests from `from` on.
std::vector<Request> bkds_since(FakeBkds7700& sw, size_t from) {
  const std::vector<Request> all = sw.requests();
  return std::vector<Request>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
}

TEST(Bkds7700Switcher, RequestsBusByBusFollowsPgmThroughPgmoutAndRecoversTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kBkdsDevices);
    FakeBkds7700 sw;
    FakeUdpDisplay display("127.0.0.1");
    ASSERT_TRUE(lines.ok() && sw.ok() && display.bound());
    Tsl5Watch watch(display);

    Unit unit("serial_enable=on\n");
    Console console;
    ASSERT_TRUE(e2e::start_on_lines(unit, console, lines, {{kBkdsSwitcherDevice, sw.slave_path()}}));

    // PGM on source 3 ("4").
    sw.set_map(0x11, 0x00, FakeBkds7700::map_of({3}));
    const std::vector<std::string> messages = {
        e2e::dr_serial("BK", kModelBkds7700, kBkdsPort, 16, 16),
        e2e::ds_signal("AIR", '1', "BK", "PGMOUT", {}),
        e2e::sd_tsl5(1, display.port(), "BK::D1"),
        e2e::sc(1, "XPT('BK::PGM')"),
        e2e::sd_tsl5(2, display.port(), "BK::D2"),
        e2e::sc(2, "TSS('BK::4','1',AC(2),AC(3),AC(1))"),
        e2e::sd_tsl5(3, display.port(), "BK::D3"),
        e2e::sc(3, "V('_READVAR_BKDS_BUSES(3)')"),
    };
    for (const std::string& m : messages) ASSERT_TRUE(console.send_message(m));

    const uint16_t plain = e2e::tsl5_control(0, 0, 0);
    const uint16_t on_air = e2e::tsl5_control(2, 0, 0);
    const uint16_t off_air = e2e::tsl5_control(1, 0, 0);

    // The line comes up: a 0x30 before any request, then PGM first.
    ASSERT_TRUE(e2e::wait_for([&] { return sw.request_count() >= 1; }, 60000)) << unit.log_tail();
    ASSERT_FALSE(sw.breaks().empty());
    EXPECT_EQ(sw.breaks().front().second, 0u);
    EXPECT_EQ(sw.requests().front(), kPgmRequest);
    EXPECT_TRUE(show(watch, {{1, "BK::4", plain}, {2, "4", on_air}}, 60000)) << unit.log_tail();

    // AUX3 defined after the switcher: asked as a pair, on-air request first.
    ASSERT_TRUE(console.send_message(e2e::ro_output("BK", "AUX3", "AUX3")));
    const size_t before_aux = sw.request_count();
    ASSERT_TRUE(e2e::wait_for(
        [&] {
          const std::vector<Request> q = bkds_since(sw, before_aux);
          for (size_t i = 0; i + 1 < q.size(); ++i)
            if (q[i] == kAux3OnAir && q[i + 1] == kAux3Plain) return true;
          return false;
        },
        10000))
        << unit.log_tail();

    // PGM on BLACK alone: input 4 off air.
    sw.set_map(0x11, 0x00, FakeBkds7700::map_of({65}));
    EXPECT_TRUE(show(watch, {{1, "BK::BLACK", plain}, {2, "4", off_air}}, 10000)) << unit.log_tail();
    sw.set_map(0x11, 0x00, FakeBkds7700::map_of({3}));
    EXPECT_TRUE(show(watch, {{1, "BK::4", plain}, {2, "4", on_air}}, 10000)) << unit.log_tail();

    // A malformed reply for PGM (count 11, one byte named, BLACK in its six bytes)
    // changes nothing.
    const size_t mark = watch.mark();
    sw.answer_once(0x11, 0x00, {0x0B, 0x24, 0x11, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    ASSERT_TRUE(e2e::wait_for([&] { return !sw.once_pending(); }, 10000));
    const size_t after_bad = sw.request_count();
    ASSERT_TRUE(e2e::wait_for([&] { return sw.request_count() > after_bad + 20; }, 10000));
    EXPECT_EQ(watch.history(mark, 1).find("BLACK"), std::string::npos) << watch.history(mark, 1);
    EXPECT_TRUE(show(watch, {{1, "BK::4", plain}, {2, "4", on_air}}, 1000)) << unit.log_tail();

    // Only PGM and AUX3 from now on.
    ASSERT_TRUE(console.send_message(e2e::vc_variable("_SYSVAR_COMM_PARAMETER", "3,BKDS:buses=+PGM,AUX3")));
    EXPECT_TRUE(show(watch, {{3, "count=2", plain}}, 10000)) << unit.log_tail();
    const size_t after_param = sw.request_count();
    ASSERT_TRUE(e2e::wait_for([&] { return sw.request_count() > after_param + 12; }, 10000));
    const std::vector<Request> selected = bkds_since(sw, after_param + 2);
    for (const Request& q : selected)
      EXPECT_TRUE(q == kPgmRequest || q == kAux3OnAir || q == kAux3Plain)
          << std::hex << int(q[2]) << " " << int(q[3]);

    // The switcher falls silent: 0x30 about every 260 ms, no request after the first.
    // The fake stamps a byte when its reader gets it, and a reader held off the processor
    // for a moment reads several at once: the spacing is judged over the whole run of
    // breaks (a late first stamp shortens it by no more than that moment), not gap by gap.
    sw.fall_silent();
    const size_t silent_from = sw.breaks().size();
    ASSERT_TRUE(e2e::wait_for([&] { return sw.breaks().size() >= silent_from + 14; }, 20000)) << unit.log_tail();
    const auto breaks = sw.breaks();
    const size_t requests_then = breaks[silent_from + 1].second;
    for (size_t i = silent_from + 2; i < breaks.size(); ++i)
      EXPECT_EQ(breaks[i].second, requests_then) << "a request between breaks";
    const size_t gaps = breaks.size() - 1 - (silent_from + 1);
    const long span =
        std::chrono::duration_cast<std::chrono::milliseconds>(breaks.back().first - breaks[silent_from + 1].first)
            .count();
    EXPECT_GE(span, static_cast<long>(gaps) * 200) << gaps << " gaps";
    EXPECT_LE(span, static_cast<long>(gaps) * 1500) << gaps << " gaps";

    termios t{};
    ASSERT_TRUE(sw.slave_settings(&t));
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(sw.errors(), 0) << sw.error_log() << " of " << sw.request_count() << " requests";
    // A request is given up part-way only when the unit's transmitter lagged behind the
    // reply wait: rare.
    EXPECT_LT(sw.cut(), 20);
    EXPECT_TRUE(watch.bad().empty()) << watch.bad();
    lines.expect_silent();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
