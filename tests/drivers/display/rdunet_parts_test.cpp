// Networked RDU driver pieces without a port task: port names from socket names, the
// frame composer into a port's buffer, the heartbeat test, the busy bits and the
// parameter handler with its read-back variables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "drivers/common/rdu2110e_null_refresh.h"
#include "rdunet_test_util.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using namespace rdunettest;

// Index of a port that is used here only for its transmit buffer. The tests set up no connection,
// so no port task empties it, and what one call composes stays there until buffer_take.
constexpr WORD kBufferPort = 255;

// Copies exactly _tx_put bytes rather than up to a NUL, then sets the put index back to 0 under
// the same lock. Without that reset the next composed text would be appended to this one.
std::string buffer_take(WORD p) {
  rn::RDUNET_CTRL& c = rn::rdu_msg_ctrl[p];
  std::lock_guard<std::recursive_mutex> g(c.cs_tx);
  std::string out(reinterpret_cast<const char*>(c.txbuffer), static_cast<size_t>(c._tx_put));
  c._tx_put = 0;
  return out;
}

std::string variable(const char* name) {
  char value[128] = "";
  get_variable(0, 2, name, value, sizeof value);
  return value;
}

// The base fixture runs rdu2110e_msg_init once per process and restores the parameter defaults
// before each test. No test here makes a device, so its teardown has no port task to wait for.
class RdunetParts : public RdunetTest {};

// The cases fix the naming rule: a trailing "-" or "_" with the digits after it is cut, so "A.B_7"
// gives "A.B". Digits that follow a letter or a space stay, as in "STUDIO12" and "X 12".
TEST_F(RdunetParts, PortNamesFromSocketNames) {
  struct Case {
    const char* socket;
    const char* port;
  } cases[] = {{"STUDIO12", "STUDIO12"}, {"CR3-12", "CR3"}, {"CR3-", "CR3"}, {"CR3-1", "CR3"},
               {"CR3", "CR3"},           {"A.B_7", "A.B"}, {"X 12", "X 12"}};
  for (const Case& k : cases) {
    char port_name[rn::RDUNET_NAME_SIZE] = "?";
    const WORD n = rn::rdu2110net_port_name_extract(port_name, sizeof port_name, k.socket, 0);
    EXPECT_STREQ(port_name, k.port) << k.socket;
    EXPECT_EQ(n, std::strlen(k.port)) << k.socket;
  }
  // The copy is bounded by the buffer.
  char small[4] = "";
  // Four bytes hold three characters and the terminating NUL, and the result counts only the
  // characters.
  EXPECT_EQ(rn::rdu2110net_port_name_extract(small, sizeof small, "STUDIO12", 0), 3);
  EXPECT_STREQ(small, "STU");
  // A socket name size shorter than the string.
  char part[rn::RDUNET_NAME_SIZE] = "";
  // A size of 6 leaves "CR3-12", which then loses its suffix. The 0 passed in the other calls
  // takes the whole string.
  EXPECT_EQ(rn::rdu2110net_port_name_extract(part, sizeof part, "CR3-12XYZ", 6), 3);
  EXPECT_STREQ(part, "CR3");
}

TEST_F(RdunetParts, DigitsOnlyAndEmptySocketNamesAreRefused) {
  for (const char* bad : {"1234", ""}) {
    char port_name[rn::RDUNET_NAME_SIZE] = "?";
    // Starts at 1 so that the 0 expected below can only come from the call.
    WORD n = 1;
    const std::string out =
        qmxtest::captured_stdout([&] { n = rn::rdu2110net_port_name_extract(port_name, sizeof port_name, bad, 0); });
    EXPECT_EQ(n, 0) << bad;
    EXPECT_NE(out.find("RDUNET name " + std::string(bad) + " invalid ! "), std::string::npos) << out;
  }
}

TEST_F(RdunetParts, ComposerEdgeCases) {
  // Text without printable characters gets one space, so "" and "AF(6)" both end in " %0S%Z".
  // AC(257) comes out as 1, which is 257 - 256. A command that is not accepted, such as AJ(-1) or
  // DUR(3), is sent as plain text, and a "%" in the text is doubled. With sync set, a heartbeat
  // "%D%Z" follows the message.
  struct Case {
    const char* text;
    BOOL sync;
    const char* sent;
  } cases[] = {
      {"ABC", FALSE, "%7D%200I%1SABC%0S%Z"},
      {"", FALSE, "%7D%200I%1S %0S%Z"},
      {"LIN(34)X", FALSE, "%7D%200I%1S%2SX%0S%Z"},
      {"AC(257)", FALSE, "%7D%200I%1S%1C %0S%Z"},
      {"AF(6)", FALSE, "%7D%200I%1S%2A %0S%Z"},
      {"AJ(-1)", FALSE, "%7D%200I%1SAJ(-1)%0S%Z"},
      {"AJ(5)T", FALSE, "%7D%200I%1S%1JT%0S%Z"},
      {"50%", FALSE, "%7D%200I%1S50%%%0S%Z"},
      {"ABC", TRUE, "%7D%200I%1SABC%0S%Z%D%Z"},
      {"DUR(3)", FALSE, "%7D%200I%1SDUR(3)%0S%Z"},
  };
  for (const Case& k : cases) {
    rn::rdu2110e_compose_text(kBufferPort, 7, 200, k.text, k.sync);
    const std::string got = buffer_take(kBufferPort);
    EXPECT_EQ(got, k.sent) << k.text;
    // Decoding the bytes checks that the message is well formed, apart from matching the expected
    // string.
    const rdulang::Decoded d = rdulang::decode(got);
    EXPECT_TRUE(d.ok()) << k.text << ": " << d.error << " at " << d.error_at;
  }
}

TEST_F(RdunetParts, PiecesPastTheBufferAreDroppedWithAReport) {
  // 300 characters of "%" become 600 bytes: the second such text no longer fits.
  const std::string percent(300, '%');
  std::string out = qmxtest::captured_stdout([&] {
    // This message takes 9 + 600 + 5 = 614 bytes. Two of them would need 1,228, so the first fits
    // whole and the second runs out of room part way.
    rn::rdu2110e_compose_text(kBufferPort, 1, 0, percent.c_str(), FALSE);
    rn::rdu2110e_compose_text(kBufferPort, 2, 0, percent.c_str(), FALSE);
  });
  // Also empties the buffer, which the write of exactly 1,023 bytes below depends on.
  const std::string got = buffer_take(kBufferPort);
  EXPECT_LE(got.size(), 1023u);
  EXPECT_GE(qmxtest::count_of(out, "RDUNET tx buffer overflow !"), 1u) << out;
  EXPECT_EQ(got.substr(0, 7), "%1D%0I%");
  // Exactly full is refused too: the buffer never holds more than 1,023 bytes.
  const std::string block(1023, 'A');
  EXPECT_EQ(rn::rdu2110e_msg_buffer_write(kBufferPort, block.c_str(), 1023), 1023);
  out = qmxtest::captured_stdout([&] { EXPECT_EQ(rn::rdu2110e_msg_buffer_write(kBufferPort, "B", 1), 0); });
  EXPECT_NE(out.find("RDUNET tx buffer overflow !"), std::string::npos);
  EXPECT_EQ(rn::rdu2110e_msg_buffer_write(kBufferPort, "", 0), 0);
  // The refused byte and the empty write have left the full buffer as it was.
  EXPECT_EQ(buffer_take(kBufferPort).size(), 1023u);
}

// The length decides, not the string: "%D%Z" with length 3 is no heartbeat. The four bytes must
// come first, in either case, and bytes after them do not matter.
TEST_F(RdunetParts, HeartbeatNeedsFourBytes) {
  struct Case {
    const char* block;
    size_t length;
    bool beat;
  } cases[] = {{"%D%Z", 4, true},    {"%d%z", 4, true},  {"%D%Zmore", 8, true}, {"%D%", 3, false},
               {"%D%Z", 3, false},   {"", 0, false},     {"%D%X", 4, false},   {"X%D%Z", 5, false}};
  for (const Case& k : cases)
    EXPECT_EQ(rn::rdu2110e_is_heartbeat(reinterpret_cast<const BYTE*>(k.block), k.length), k.beat)
        << k.block << "/" << k.length;
}

TEST_F(RdunetParts, PortsThirtyTwoApartKeepTheirOwnChangedBits) {
  ASSERT_FALSE(rn::rdu2110e_msg_busy());
  // 3 and 35 = 32 + 3 have the same position within a 32-bit word. If they shared one bit,
  // clearing port 3 would also clear port 35.
  rn::rdu2110e_changed_bit(3, true);
  rn::rdu2110e_changed_bit(35, true);
  rn::rdu2110e_changed_bit(3, false);
  EXPECT_TRUE(rn::rdu2110e_msg_busy()) << "port 35 still has changes waiting";
  rn::rdu2110e_changed_bit(255, true);
  rn::rdu2110e_changed_bit(35, false);
  EXPECT_TRUE(rn::rdu2110e_msg_busy());
  rn::rdu2110e_changed_bit(255, false);
  EXPECT_FALSE(rn::rdu2110e_msg_busy());
}

// A value out of range or not a number leaves the default: 50 for rx_timer, 99 for
// background_time, and 70000, which does not fit a WORD. Unknown names are skipped, and the last
// item needs no semicolon. Without a semicolon between them, "TxTime=500 OfflineTimer=200" sets
// only the first.
TEST_F(RdunetParts, ParameterTexts) {
  struct Case {
    const char* text;
    WORD background;
    int64_t offline;
    int64_t rx;
    const char* variable;
    const char* shown;
  } cases[] = {
      {"TxTime=500;OfflineTimer=30000;", 500, 30000, 10000, "_READVAR_RDUNET_OFLTIME", "30000"},
      {"rx_timer=50;", 1000, 15000, 10000, "_READVAR_RDUNET_RXTIME", "10000"},
      {"RxTimer=2500;", 1000, 15000, 2500, "_READVAR_RDUNET_RXTIME", "2500"},
      {"background_time=99;", 1000, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "1000"},
      {"TxTime=abc;", 1000, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "1000"},
      {"a=1;TxTime=700", 700, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "700"},
      {"TxTime=500 OfflineTimer=200", 500, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "500"},
      {"  txtime=65535;", 65535, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "65535"},
      {"TxTime=70000;", 1000, 15000, 10000, "_READVAR_RDUNET_BKGDTIME", "1000"},
      {"OfflineTimer=200;garbage", 1000, 200, 10000, "_READVAR_RDUNET_OFLTIME", "200"},
  };
  for (const Case& k : cases) {
    // Each case must start from the defaults, since its untouched settings are compared with 1000,
    // 15000 and 10000.
    rn::rdu2110e_parameters_default();
    rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, k.text);
    EXPECT_EQ(rn::rdu_background_refresh.load(), k.background) << k.text;
    EXPECT_EQ(rn::rdu_offline_timeout.load(), k.offline) << k.text;
    EXPECT_EQ(rn::rdu_rx_timeout.load(), k.rx) << k.text;
    EXPECT_EQ(variable(k.variable), k.shown) << k.text;
  }
  rn::rdu2110e_parameters_default();
  rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, "TxTime=500;OfflineTimer=30000;");
  EXPECT_EQ(vipnet_background_refresh.load(), 500) << "one setting serves both drivers";
  EXPECT_EQ(variable("_READVAR_RDUNET_BKGDTIME"), "500");
  // Other variables and an empty text change nothing.
  rn::rdu2110e_variable_hdlr(SV_RDUMSG_VERSION, "TxTime=800;");
  // 800 would be a valid time, so the 500 below shows that the variable number is checked before
  // the text is used.
  rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, "");
  EXPECT_EQ(rn::rdu_background_refresh.load(), 500);
}

// A delay of 0 is raised to 10, while NoDelay switches the delay off and stores 0. skipstartup
// turns off the refresh itself and leaves the delay at 20.
TEST_F(RdunetParts, StartupDelayAndNullRefresh) {
  struct Case {
    const char* text;
    BOOL refresh;
    BOOL enable;
    LONG delay;
    const char* shown;
  } cases[] = {
      {"StartupDelay=0;", TRUE, TRUE, 10, "10"},
      {"StartupDelay=35;", TRUE, TRUE, 35, "35"},
      {"StartupDelay=NoDelay;", TRUE, FALSE, 0, "No delay"},
      {"startupdelay=skipstartup;", FALSE, TRUE, 20, "off"},
      {"StartupDelay=3x;", TRUE, TRUE, 20, nullptr},
  };
  for (const Case& k : cases) {
    rn::rdu2110e_parameters_default();
    // Cleared so that the "3x" case can show that a refused value writes no read-back text. A
    // value left by the case before would hide that.
    umdtest::global_set("_READVAR_RDUNET_STARTUP", "");
    rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, k.text);
    EXPECT_EQ(rn::rdu_startup_refresh.load(), k.refresh) << k.text;
    EXPECT_EQ(rn::rdu_startup_refresh_delay_enable.load(), k.enable) << k.text;
    EXPECT_EQ(rn::rdu_startup_refresh_delay.load(), k.delay) << k.text;
    const std::string expected = k.shown == nullptr ? "" : k.shown;
    EXPECT_EQ(variable("_READVAR_RDUNET_STARTUP"), expected) << k.text;
  }
  struct Refresh {
    const char* text;
    BOOL on;
  } refresh[] = {{"NULLREFRESH=On;", TRUE}, {"null_refres=1;", TRUE}, {"null_refresh=on;", FALSE},
                 {"NullRefresh=maybe;", FALSE}};
  for (const Refresh& k : refresh) {
    rn::rdu2110e_parameters_default();
    rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, k.text);
    EXPECT_EQ(rdu2110e_null_refresh.load(), k.on) << k.text;
  }
  rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, "NullRefresh=on;");
  EXPECT_EQ(variable("_READVAR_RDUNET_REFR"), "UMDS");
  // No reset comes before this call, so NullRefresh=0 has to undo the "on" just set. Both items of
  // the text take effect.
  rn::rdu2110e_variable_hdlr(SV_RDUNET_PARM, "NullRefresh=0;ChangeDelayThreshold=7;");
  EXPECT_EQ(variable("_READVAR_RDUNET_REFR"), "NO UMDS");
  EXPECT_EQ(rn::rdu_startup_refresh_delay_threshold.load(), 7);
  EXPECT_EQ(variable("_READVAR_RDUNET_DELTH"), "7");
  rn::rdu2110e_parameters_default();
}

}  // namespace

}  // namespace QMX_UNITY_ID
