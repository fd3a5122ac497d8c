// Kahuna decoders' trace lines: each verbosity bit's lines appear while the debug
// console follows the reader's port and that bit is set, and never otherwise.
#include <functional>

#include "drivers/switcher/kahuna_test_util.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;

class KahunaTraceTest : public SwitcherTest {
 protected:
  void SetUp() override {
    SwitcherTest::SetUp();
    saved_channel_ = debug_channel;
    saved_verbosity_ = debug_output_verbosity;
    debug_output_verbosity = 0;
    record_ = attach("SW", kPort, &router_);
    ASSERT_LT(record_, KAHUNA_PORTS);
    me0_ = zeros(27);
    ex0_ = zeros(21);
    ss0_ = ss_plain();
    op0_ = zeros(10);
    learn(kPort, cycle());
  }
  void TearDown() override {
    debug_channel = saved_channel_;
    debug_output_verbosity = saved_verbosity_;
    SwitcherTest::TearDown();
  }
  Bytes cycle() const { return cat({me(0, me0_), ex(0, ex0_), ss(ss0_), op(0, op0_)}); }
  void send() { turn(kPort, cat({cycle(), kEndOfCycle})); }

  WORD record_ = KAHUNA_PORTS;
  MEMIDX router_ = NONE;
  Bytes me0_, ex0_, ss0_, op0_;
  WORD saved_channel_ = 0;
  WORD saved_verbosity_ = 0;
};

// What each bit's lines begin with; a family of bits shares its lines (0x2 traces what
// 0x4 traces and more).
struct Family {
  WORD bits;
  std::vector<std::string> markers;
};
const Family kFamilies[] = {
    {0x80, {"KAHN ME"}},
    {0x40, {"KAHN EX"}},
    {0x06, {"KAHN OP"}},
    {0x08, {"KAHN SN: "}},
    {0x100, {"KAHN SN i/p", "KAHN name check"}},
};

std::string repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct TraceCase {
  const char* what;
  WORD bit;
  WORD family;                        // the bits whose lines these are
  std::function<void()> prepare;      // untraced: brings the state the step changes
  std::function<void()> step;         // traced
  std::vector<std::string> present;   // with the bit set
  std::vector<std::string> absent;    // with the bit set, still not traced
};

TEST_F(KahunaTraceTest, EachVerbosityBitTracesItsOwnLinesOnTheFollowedPortOnly) {
  const std::string five = std::to_string(kahuna_inp_index(record_, 5));
  const std::function<void()> op_before = [&] {
    op0_[0] = 6;
    op0_[3] = 0x00;
    send();
  };
  const std::function<void()> op_step = [&] {
    op0_[0] = 7;     // OP1: source 7
    op0_[3] = 0x01;  // OP1 on air
    send();
  };
  const TraceCase cases[] = {
      {"ME decoder",
       0x80, 0x80,
       [&] {
         me0_[0] = 6;
         me0_[1] = 0x00;
         me0_[3] = 0x00;
         send();
       },
       [&] {
         me0_[0] = 7;    // K1V: source 7
         me0_[1] = 0x01; // keyer 1 video in use, key not
         me0_[3] = 0x11; // ME1PGMA: BGA and keyer 1
         send();
       },
       {"KAHN ME0 ME1PGMA new ", "i/p 137 slot 1 use 1 (on) ", "i/p 129 slot 1 use 1 (on) ",
        "i/p 130 slot 1 use 0 (off) ", "i/p 138 slot 0 use 1 (off) ", "KAHN ME0 ME1K1V new ", "src 7 "},
       {}},
      {"EX decoder",
       0x40, 0x40,
       [&] {
         ex0_[0] = 0x00;
         ex0_[12] = 0x00;
         ex0_[13] = 8;
         send();
       },
       [&] {
         ex0_[0] = 0x01;   // EXAMIX1: pair 1 A on, B off
         ex0_[12] = 0x01;  // pair 1 keyed
         ex0_[13] = 9;     // EXASRC1A: source 9
         send();
       },
       {"KAHN EX0 EXAMIX1 new ", "i/p 185 bit 1 (on) ", "i/p 186 bit 0 (off) ", "KAHN EX0 EXASRC1A new ",
        "src 9 key 1 ", "KAHN EX0 EXAMODE new ", "i/p 1 bit 1 (on) "},
       {"EXALOOP"}},
      {"EX decoder, mix buses whose bytes stand",
       0x40, 0x40,
       [&] {
         ex0_[12] = 0x00;
         ex0_[13] = 10;
         send();
       },
       [&] {
         ex0_[13] = 11;
         send();
       },
       {"KAHN EX0 EXAMIX1 new ", "(unchanged) ", "src 11 key 0 "},
       {"i/p 185 "}},
      {"OP buses and on-air bits that changed",
       0x4, 0x06,
       op_before, op_step,
       {"KAHN OP0 OP1 src 7 key 0 carries: 7 ", "KAHN OP0 ONAIR bit 0 (on) carries: OP1 "},
       {"KAHN OP0 OP2 ", "KAHN OP0 ONAIR bit 1 "}},
      {"every OP bus and on-air bit",
       0x2, 0x06,
       op_before, op_step,
       // The buses are decoded in pairs, key bus first; input 0 is "<NOXPT>".
       {"KAHN OP0 OP1 src 7 key 0 carries: 7 ", "KAHN OP0 OP2 src 0 key 0 carries: <NOXPT> ",
        "KAHN OP0 ONAIR bit 0 (on) carries: OP1 ", "KAHN OP0 ONAIR bit 3 (off) carries: OP1 "},
       {}},
      {"the bytes of an SN table",
       0x8, 0x08,
       [] {},
       [] { turn(kPort, sn(name_table(5, "CAM 5"))); },
       {"KAHN SN: 05 43 41 4d 20 35 " + repeat("00 ", 13)},
       {}},
      {"the name decoder",
       0x100, 0x100,
       [] { turn(kPort, sn(name_table(5, "OTHER"))); },
       [] {
         turn(kPort, sn(name_table(5, "CAMERA 5")));
         turn(kPort, sn(name_table(5, "CAMERA 5")));
       },
       {"KAHN SN i/p 5 name CAMERA 5 (new) ", "KAHN SN i/p 5 name CAMERA 5 (same) "},
       {}},
      {"the name check",
       0x100, 0x100,
       [&] {
         turn(kPort, sn(name_table(5, "CAMERA 5")));
         const MEMIDX in = kahuna_inp_index(record_, 5);
         ASSERT_TRUE(kahuna_init_fnc(kPort, router_, in, 6));
       },
       [] { turn(kPort, {0x80}); },
       {"KAHN name check index " + five + " i/p 5 name CAMERA 5 "},
       {}},
  };
  for (const TraceCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The bit alone, on the followed port: its lines and no other family's.
    debug_channel = kPort;
    debug_output_verbosity = 0;
    c.prepare();
    debug_output_verbosity = c.bit;
    std::string out = qmxtest::captured_stdout(c.step);
    for (const std::string& text : c.present) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    for (const std::string& text : c.absent) EXPECT_EQ(out.find(text), std::string::npos) << text << "\n" << out;
    for (const Family& f : kFamilies) {
      if (f.bits == c.family) continue;
      for (const std::string& m : f.markers) EXPECT_EQ(out.find(m), std::string::npos) << m << "\n" << out;
    }
    // Every other bit set: none of its lines.
    debug_output_verbosity = 0;
    c.prepare();
    debug_output_verbosity = static_cast<WORD>(0xFFFF & ~c.family);
    out = qmxtest::captured_stdout(c.step);
    for (const Family& f : kFamilies) {
      if (f.bits != c.family) continue;
      for (const std::string& m : f.markers) EXPECT_EQ(out.find(m), std::string::npos) << m << "\n" << out;
    }
    // Every bit set while the console follows another port: no decoder line at all.
    debug_output_verbosity = 0;
    c.prepare();
    debug_channel = kPort + 1;
    debug_output_verbosity = 0xFFFF;
    out = qmxtest::captured_stdout(c.step);
    EXPECT_EQ(out.find("KAHN"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
