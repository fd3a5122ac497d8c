// The program at scale, configured over its console as a user configures it: a 256 x 256
// video hub and a thousand TSL 5.0 displays over UDP on one driver port, display d
// showing its own name and the input that hub output (d mod 256) + 1 selects, with a
// tally of whether that output is on its home input. One output then changes 200
// times, 50 ms apart, starting while the display driver is still setting up its new
// displays. Every change reaches every display that reads the output within a second,
// none is lost, and no other display ever shows anything but its own steady text.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "support/fake_udp_display.h"
#include "support/fake_videohub.h"
#include "support/tsl5_decode.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Clock;
using e2e::Console;
using e2e::Unit;
using qmxtest::FakeUdpDisplay;
using qmxtest::FakeVideoHub;
using qmxtest::tsl5_decode;

constexpr int kDisplays = 1000;
constexpr int kPorts = 256;          // hub inputs and outputs
constexpr int kChanges = 200;
constexpr int kChangedOutput = 101;  // 1-based; read by displays 100, 356, 612 and 868
constexpr long kChangeGapMs = 50;
constexpr long kWaitMs = 2000;       // a change not shown by then is lost
constexpr long kLimitMs = 1000;      // ... and one shown later than this is late

long ms_between(Clock::time_point from, Clock::time_point to) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

// The hub output display d reads (1-based).
int output_of(int d) { return d % kPorts + 1; }
// The device name of a hub input or output as an expression writes it (1-based).
std::string hub_device(int n) {
  char text[24];
  snprintf(text, sizeof text, "VH::%03d[1]", n);
  return text;
}
std::string name_of(int d) { return "D" + std::to_string(d); }

// Display d: its name and the input its output selects; home tally (lamp 1) while the
// output selects the input of its own number, away tally (lamp 2) otherwise.
std::string expression(int d) {
  const std::string xpt = "XPT('" + hub_device(output_of(d)) + "')";
  return "IF(EQ(" + xpt + ",'" + hub_device(output_of(d)) + "'),AC(1)AC(1),AC(2)AC(2))'" + name_of(d) + " '" + xpt;
}

// What a display shows: its text and TSL 5.0 control word (brightness 3, the tallies).
using e2e::Shown;
constexpr uint16_t kHome = e2e::tsl5_control(1, 1, 1);
constexpr uint16_t kAway = e2e::tsl5_control(2, 2, 2);
Shown expected(int d, int input) {
  return {name_of(d) + " " + hub_device(input), input == output_of(d) ? kHome : kAway};
}

// Change k moves the changed output to the next of three other inputs, then home again.
int input_of_change(int k) { return (kChangedOutput - 1 + (k + 1) % 4) % kPorts + 1; }

// Every datagram the displays received, decoded once, kept per display index.
class Displays {
 public:
  struct Seen {
    Clock::time_point at;
    Shown shown;
  };
  explicit Displays(FakeUdpDisplay& socket) : socket_(socket), seen_(kDisplays + 1) {}

  // Decodes what arrived since the last call.
  void update() {
    const auto all = socket_.datagrams();
    for (; done_ < all.size(); ++done_) {
      const qmxtest::Tsl5Packet p = tsl5_decode(all[done_].bytes);
      if (!p.error.empty()) errors_.push_back(p.error);
      if (p.flags != 0 || p.screen != 0) errors_.push_back("flags or screen set");
      for (const auto& m : p.messages) {
        if (m.index < 1 || m.index > kDisplays) {
          errors_.push_back("index " + std::to_string(m.index));
          continue;
        }
        seen_[m.index].push_back({all[done_].at, {m.text, m.control}});
      }
    }
  }
  const std::vector<Seen>& of(int d) const { return seen_[static_cast<size_t>(d)]; }
  const std::vector<std::string>& errors() const { return errors_; }
  size_t datagrams() const { return done_; }
  // The first arrival at or after `from` of `shown` on display d, if any.
  const Seen* first(int d, const Shown& shown, Clock::time_point from) const {
    for (const Seen& s : of(d))
      if (s.at >= from && s.shown == shown) return &s;
    return nullptr;
  }

 private:
  FakeUdpDisplay& socket_;
  size_t done_ = 0;
  std::vector<std::vector<Seen>> seen_;
  std::vector<std::string> errors_;
};

// The texts of the records in use in the unit's record file of `type`.
std::multiset<std::string> record_texts(const Unit& unit, const std::string& type) {
  const e2e::RecordTexts r = e2e::unit_records(unit, type);
  return {r.texts.begin(), r.texts.end()};
}

TEST(Scale, AThousandDisplaysFollowEveryChangeOfTheirOutputWhileTheyAreSetUp) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    FakeVideoHub hub("127.0.0.1", kPorts, kPorts);
    FakeUdpDisplay socket("127.0.0.1");
    ASSERT_TRUE(hub.bound() && socket.bound());
    for (int o = 0; o < kPorts; ++o) hub.preset(o, o);  // every output on its home input
    Unit unit;
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    // The console is closed after 10 s without traffic: a keep-alive every few seconds,
    // and what the unit reports is read as it comes.
    auto keepalive_at = Clock::now();
    const auto tend_console = [&] {
      console.received();
      if (e2e::ms_since(keepalive_at) < 3000) return;
      console.send_message("ZCONSOL1");
      keepalive_at = Clock::now();
    };

    // The configuration: the hub, then each display and its expression. The displays
    // share the driver port "UMD" (a name before "::"), as displays on one network
    // receiver do. The link's own flow control paces the messages; the unit's reports
    // are read after each hundred.
    std::multiset<std::string> sd_texts, sc_texts;
    ASSERT_TRUE(console.send_message(e2e::dr_videohub("VH", kPorts, kPorts, hub.port())));
    for (int d = 1; d <= kDisplays; ++d) {
      const std::string sd = e2e::sd_tsl5(d, socket.port(), "UMD::" + name_of(d));
      const std::string sc = e2e::sc(d, expression(d));
      ASSERT_TRUE(console.send_message(sd) && console.send_message(sc));
      sd_texts.insert(sd.substr(2));
      sc_texts.insert(sc.substr(2));
      if (d % 100 == 0) tend_console();
    }
    ASSERT_TRUE(e2e::wait_for([&] { return hub.connected(); }, 30000)) << unit.log_tail();

    // Once the driver's port has waited out its start-up time, every display shows its
    // own text: the first pass over the displays and their first evaluation.
    Displays displays(socket);
    const auto all_shown = [&] {
      for (int d = 1; d <= kDisplays; ++d)
        if (!displays.first(d, expected(d, output_of(d)), Clock::time_point())) return false;
      return true;
    };
    ASSERT_TRUE(e2e::wait_for([&] {
      tend_console();
      displays.update();
      return all_shown() || !unit.running();
    }, 60000)) << "displays shown: " << displays.datagrams() << " datagrams\n" << unit.log_tail();
    ASSERT_TRUE(unit.running()) << unit.log_tail();
    const auto shown_at = Clock::now();

    // The changes start at once: the driver is still setting up its thousand new
    // displays (one a pass), and the changes must not wait for that.
    std::vector<int> readers;
    for (int d = 1; d <= kDisplays; ++d)
      if (output_of(d) == kChangedOutput) readers.push_back(d);
    ASSERT_EQ(readers.size(), 4u);
    int changes_sent = 0, received = 0, lost = 0, late = 0;
    long slowest = 0;
    std::vector<Clock::time_point> sent(kChanges);
    for (int k = 0; k < kChanges && unit.running(); ++k) {
      const int input = input_of_change(k);
      sent[k] = Clock::now();
      ASSERT_TRUE(hub.route(kChangedOutput - 1, input - 1))
          << "change " << k << ": the hub has no driver connected\n" << unit.log_tail(20000);
      ++changes_sent;
      const auto reached = [&](int d) { return displays.first(d, expected(d, input), sent[k]) != nullptr; };
      for (;;) {
        displays.update();
        if (std::all_of(readers.begin(), readers.end(), reached) || e2e::ms_since(sent[k]) >= kWaitMs) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      for (int d : readers) {
        const Displays::Seen* s = displays.first(d, expected(d, input), sent[k]);
        if (!s) {
          ++lost;
          ADD_FAILURE() << "change " << k << " (input " << input << ") never reached display " << d;
          continue;
        }
        ++received;
        const long ms = ms_between(sent[k], s->at);
        slowest = std::max(slowest, ms);
        if (ms > kLimitMs) {
          ++late;
          ADD_FAILURE() << "change " << k << " reached display " << d << " after " << ms << " ms";
        }
      }
      tend_console();
      std::this_thread::sleep_for(std::chrono::milliseconds(kChangeGapMs));
    }
    const auto changes_done = Clock::now();

    // The displays that read other outputs: nothing but their own steady text (a blank
    // before the driver's first evaluation). A datagram that repeats a display's text
    // is the driver's background refresh, one display per idle pass, and a pass is idle
    // only once no new display is left to set up: the first refresh comes after the
    // set-up (by at most about a refresh period), so the changes sent well before it
    // were sent while the driver was still setting up its displays.
    struct Others {
      Clock::time_point first_refresh = Clock::time_point::max();
      int refreshes = 0;
      int wrong = 0;
      std::string first_wrong;
    };
    const auto others = [&] {
      Others o;
      for (int d = 1; d <= kDisplays; ++d) {
        if (output_of(d) == kChangedOutput) continue;
        const Shown steady = expected(d, output_of(d));
        bool shown = false;
        for (const Displays::Seen& s : displays.of(d)) {
          if (!shown && s.shown == Shown{"", 0xC0}) continue;
          if (!(s.shown == steady) && o.wrong++ == 0)
            o.first_wrong = "display " + std::to_string(d) + " showed \"" + s.shown.text + "\" control " +
                            std::to_string(s.shown.control);
          if (shown) {
            ++o.refreshes;
            o.first_refresh = std::min(o.first_refresh, s.at);
          }
          shown = true;
        }
      }
      return o;
    };
    EXPECT_TRUE(e2e::wait_for([&] {
      tend_console();
      displays.update();
      return others().first_refresh != Clock::time_point::max() || !unit.running();
    }, 30000)) << "no background refresh";
    const Others other = others();
    EXPECT_EQ(other.wrong, 0) << other.first_wrong;
    // The readers show only states their output had.
    for (int d : readers)
      for (const Displays::Seen& s : displays.of(d)) {
        bool known = s.shown == Shown{"", 0xC0} || s.shown == expected(d, kChangedOutput);
        for (int k = 0; k < kChanges; ++k) known = known || s.shown == expected(d, input_of_change(k));
        EXPECT_TRUE(known) << "display " << d << " showed \"" << s.shown.text << "\" " << s.shown.control;
      }
    int during_setup = 0;
    for (int k = 0; k < changes_sent; ++k)
      if (sent[k] < other.first_refresh) ++during_setup;
    EXPECT_TRUE(displays.errors().empty()) << displays.errors().size() << " bad packets, first: "
                                           << displays.errors().front();
    EXPECT_EQ(hub.protocol_errors(), 0) << hub.received();

    printf("\nscale: %d displays, output %d read by %zu; changes sent %d, deliveries %d received, %d lost, "
           "%d late, slowest %ld ms; %d changes sent before the driver's first background refresh "
           "(%s), %d refresh datagrams to other displays; change phase %ld ms\n",
           kDisplays, kChangedOutput, readers.size(), changes_sent, received, lost, late, slowest, during_setup,
           other.first_refresh == Clock::time_point::max()
               ? "none"
               : (std::to_string(ms_between(shown_at, other.first_refresh)) + " ms after all were shown").c_str(),
           other.refreshes, ms_between(shown_at, changes_done));
    EXPECT_EQ(changes_sent, kChanges);
    EXPECT_EQ(received, kChanges * static_cast<int>(readers.size()));
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(late, 0);
    // The scenario's premise: the changes began while the driver was setting up.
    EXPECT_GT(during_setup, 0) << "the driver had set up its displays before the first change";

    // The configuration is stored: every display and every expression, once.
    EXPECT_TRUE(e2e::wait_for([&] {
      tend_console();
      return record_texts(unit, "SD") == sd_texts &&
             record_texts(unit, "SC") == sc_texts;
    }, 30000)) << record_texts(unit, "SD").size() << " SD, "
               << record_texts(unit, "SC").size() << " SC records";
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  // The figures, for the record of the run.
  const size_t figures = r.output.find("\nscale: ");
  if (figures != std::string::npos)
    printf("%s", r.output.substr(figures, r.output.find('\n', figures + 1) - figures + 1).c_str());
}

}  // namespace

}  // namespace QMX_UNITY_ID
