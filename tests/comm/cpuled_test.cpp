// The status LEDs, painted by chosen ticks (one cpuled_tick per 50 ms pass).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "comm/cpuled.h"
#include "comm/serial/serlib.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

std::vector<WORD> g_callbacks;
void record_callback(WORD user) { g_callbacks.push_back(user); }

class StatusLed : public ::testing::Test {
 protected:
  void SetUp() override {
    sr_init();
    cpuled_reset();
    saved_blink_ = cpuled_activity_blink;
    cpuled_activity_blink = FALSE;
    SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    g_callbacks.clear();
  }
  void TearDown() override {
    cpuled_reset();
    cpuled_activity_blink = saved_blink_;
    SetupQMX_unit_selected_in_ROQ_Setup_Console = FALSE;
    error_fatal = saved_fatal_;
  }
  // The CPU LED's colour after each of `n` ticks.
  static std::vector<WORD> run(int n, WORD led = CPULED_LED) {
    std::vector<WORD> out;
    for (int i = 0; i < n; ++i) {
      cpuled_tick();
      out.push_back(led_read(led));
    }
    return out;
  }
  BOOL saved_blink_ = FALSE;
  BOOL saved_fatal_ = TRUE;
};

TEST_F(StatusLed, NeverUpdatedUserBlinksItsColoursEvery5TicksWithCallback) {
  cpuled_register(5, 2, 0);
  cpuled_callback_register(record_callback);
  const std::vector<WORD> seen = run(20);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], ((i / 5) % 2 == 0) ? 2 : 0) << i;
  EXPECT_EQ(g_callbacks, std::vector<WORD>(20, 5));
}

TEST_F(StatusLed, LowestBadUserWins) {
  cpuled_register(1, 3, 2);
  cpuled_register(3, 1, 0);
  cpuled_update(1, FALSE);
  cpuled_update(3, FALSE);
  const std::vector<WORD> seen = run(10);
  EXPECT_EQ(seen[0], 3);
  EXPECT_EQ(seen[5], 2);
  // User 1 good again: user 3's colours (green, off).
  cpuled_update(1, TRUE);
  const std::vector<WORD> next = run(10);
  EXPECT_NE(std::find(next.begin(), next.end(), 1), next.end());
  for (WORD c : next) EXPECT_TRUE(c == 1 || c == 0);
  cpuled_update(3, TRUE);
  EXPECT_EQ(run(1)[0], 0x01);
}

TEST_F(StatusLed, EventFlickersThenGreen) {
  cpuled_register(3, 3, 0);
  cpuled_update(3, TRUE);
  run(3);  // any phase
  cpuled_event(0);
  std::vector<WORD> seen = run(19);
  int off = 0, green = 0;
  for (WORD c : seen) (c == 0 ? off : green) += (c == 0 || c == 1) ? 1 : 0;
  EXPECT_EQ(off + green, 19);
  EXPECT_GE(off, 7);
  EXPECT_LE(off, 8);
  // The 20th pass ends the event (the LED is left as it is), then steady green.
  run(1);
  for (WORD c : run(10)) EXPECT_EQ(c, 1);
}

TEST_F(StatusLed, EventWaitsForTheFaultToClear) {
  cpuled_register(3, 3, 0);
  cpuled_update(3, FALSE);
  cpuled_event(2);
  for (WORD c : run(40)) EXPECT_TRUE(c == 3 || c == 0);
  cpuled_update(3, TRUE);
  const std::vector<WORD> seen = run(5);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 2), seen.end());
}

TEST_F(StatusLed, ActivityBlink) {
  cpuled_register(3, 3, 0);
  cpuled_update(3, TRUE);
  cpuled_activity_blink = TRUE;
  const std::vector<WORD> seen = run(80);
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], (i % 40 <= 4) ? 0 : 1) << i;
}

// Every selection flashes 11 times, not only the first one.
TEST_F(StatusLed, EverySelectionFlashes11Times) {
  cpuled_register(3, 3, 0);
  cpuled_update(3, TRUE);
  for (int selection = 0; selection < 2; ++selection) {
    SetupQMX_unit_selected_in_ROQ_Setup_Console = TRUE;
    cpuled_activity_blink = TRUE;
    int flashes = 0;
    WORD last = 1;
    for (int i = 0; i < 400 && SetupQMX_unit_selected_in_ROQ_Setup_Console; ++i) {
      const WORD c = run(1)[0];
      if (c == 3 && last != 3) ++flashes;  // green and red for 750 ms, then off
      last = c;
    }
    EXPECT_FALSE(SetupQMX_unit_selected_in_ROQ_Setup_Console) << selection;
    EXPECT_FALSE(cpuled_activity_blink);
    EXPECT_EQ(flashes, 11) << selection;
    run(2);  // the painting task sees the unit deselected
  }
}

TEST_F(StatusLed, SeventeenthLedIsFatalAndOtherLedsWork) {
  for (WORD led = 0; led < 16; ++led) stsled_register(led, 0, 2, 0);
  // All 16 LEDs have slots: a 17th cannot exist; an LED number above 15 is ignored.
  EXPECT_EQ(cpuled_list_length, 16);
  cpuled_reset();
  for (WORD led = 0; led < 16; ++led) stsled_register(led, 0, 2, 0);
  cpuled_list_lookup[15] = STSLED_NONE;  // as if LED 15 had no slot while all are taken
  const std::string out = qmxtest::captured_stdout([] { stsled_register(15, 1, 1, 1); });
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(cpuled_list_length, 16);
}

TEST_F(StatusLed, UnregisterSwitchesTheLedOff) {
  clkled_register(2, 2, 0);
  clkled_register(3, 2, 2);
  clkled_update(2, TRUE);
  clkled_update(3, TRUE);
  EXPECT_EQ(run(1, CLKLED_LED)[0], 1);
  clkled_unregister(3);
  EXPECT_EQ(led_read(CLKLED_LED), 0);
  for (WORD c : run(5, CLKLED_LED)) EXPECT_EQ(c, 0);
  clkled_register(3, 2, 2);
  EXPECT_EQ(run(1, CLKLED_LED)[0], 1);
}

}  // namespace

}  // namespace QMX_UNITY_ID
