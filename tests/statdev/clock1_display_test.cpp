// Named clocks on serial display units: clock fields and variables, the clock and port
// lists, the display-text tokens and the %-escapes of clock refresh, reset and
// character definitions.
#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <functional>
#include <thread>

#include "clock1_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace clocktest;
using sdvtest::captured;

// The time escape as the display unit reads it.
std::string time_escape(int variable, int h, int m, int s, int f, int fps, int mode_digit, int tally) {
  // Thirteen characters follow the V: time, frame rate less one, mode digit and tally in hex.
  // Variable 1 at 10:20:31 frame 14, 25 fps, mode 0 and tally 0 gives "%1V1020311424000". The
  // variable here counts from 1, while the tables count from 0.
  char text[40];
  snprintf(text, sizeof text, "%%%dV%02d%02d%02d%02d%02d%1d%02x", variable, h, m, s, f, fps - 1, mode_digit, tally);
  return text;
}

// The buffer is filled with 'z' first, so the NUL at the returned length must have been written by
// the refresh. The length has to stay below size for that check to be valid.
std::string refresh(WORD port, WORD* count = nullptr, RTIME freeze = {0, 0, 0, 0}, WORD size = 128) {
  std::vector<char> buffer(size, 'z');
  const WORD n = clock_refresh(port, buffer.data(), size, count, freeze);
  EXPECT_EQ(buffer[n], '\0');
  return std::string(buffer.data(), n);
}

TEST_F(ClockTest, TwoClockFieldsGetThePrimaryAndTheNextVariable) {
  const WORD a = define("A"), b = define("B");
  const SDVIDX d = make_display("D1", "K1", 7);
  // With no digit from 16 to 19 in use, the first field's clock becomes the primary and gets
  // variable 0.
  evaluate(d, {{"A", {1, 2, 3}}, {"B", {1, 2}}});
  const CLOCK_CTRL k = clk_of(d);
  EXPECT_EQ(k.variable[a], 0);
  EXPECT_EQ(k.variable[b], 1);
  EXPECT_EQ(k.primary, a);
  EXPECT_EQ(k.local_clock_count, 2);
  EXPECT_EQ(k.variable_list[0], 0);
  EXPECT_EQ(k.variable_list[1], 1);
  EXPECT_EQ(k.sp_list[0].count, 3);
  // Digit n is bit n - 1, so digits 1, 2 and 3 give 1 + 2 + 4 = 0x07.
  EXPECT_EQ(k.sp_list[0].new_bitmap[0], 0x07);
  const WORD p = port_of(d);
  EXPECT_EQ(get_clock_count(p), 2);
  // Counts pairs of clock and device, not clocks: one display with two clocks gives 2 here, and so
  // does the clock count.
  EXPECT_EQ(get_clock_assignment_count(p), 2);
  EXPECT_TRUE(clocks_on_port(p));
  EXPECT_TRUE(lists_consistent({d}));
  // The same fields again change no list.
  evaluate(d, {{"A", {1, 2, 3}}, {"B", {1, 2}}});
  EXPECT_EQ(get_clock_assignment_count(p), 2);
  EXPECT_TRUE(lists_consistent({d}));
}

TEST_F(ClockTest, DigitsChooseThePrimaryAndImplyVariables) {
  const WORD a = define("A"), b = define("B");
  const SDVIDX d = make_display("D1", "K1", 7);
  // A digit of 16-19 makes B the primary although A comes first.
  evaluate(d, {{"A", {1}}, {"B", {17}}});
  CLOCK_CTRL k = clk_of(d);
  EXPECT_EQ(k.primary, b);
  // The primary holds variable 0 whatever its place among the fields, so A moves on to variable 1.
  EXPECT_EQ(k.variable[b], 0);
  EXPECT_EQ(k.variable[a], 1);
  // A digit recorded through clock_display2 implies variable 2 (digits 13-20).
  clock_assignment_setup(d);
  clock_display_start(d, "A");
  // Non-empty at the start, so the empty string below shows that the call cleared it.
  char out[4] = "xy";
  EXPECT_EQ(clock_display2(d, 14, out), 0);
  EXPECT_STREQ(out, "");
  clock_assignment_check(d);
  k = clk_of(d);
  // Digits 13-20 imply variable 1.
  EXPECT_EQ(k.variable[a], 1);
  // B was not named between setup and check, so the check took its variable away.
  EXPECT_EQ(k.variable[b], CLOCK_BYTE_NONE);
  EXPECT_TRUE(lists_consistent({d}));
}

TEST_F(ClockTest, FieldErrorsAreReported) {
  define("A");
  const SDVIDX d = make_display("D1", "K1", 7);
  clock_assignment_setup(d);
  std::string out = captured([&] { clock_display_start(d, "MISSING"); });
  EXPECT_NE(out.find("Unknown clock MISSING"), std::string::npos) << out;
  // An unknown name also clears the port's current tally clock, so later tokens do not go on with
  // the clock of an earlier field.
  EXPECT_EQ(current_tally_clock[port_of(d)], CLOCK_NONE);
  // Eight fields fill the display's list, although they name the same clock: places are counted
  // per field and not per clock. The next one is refused with a message.
  for (int i = 0; i < 8; ++i) clock_display_start(d, "A");
  out = captured([&] { clock_display_start(d, "A"); });
  EXPECT_NE(out.find("Too many clock fields in RDU "), std::string::npos) << out;
  out = captured([&] {
    // Digits run from 1 to 19, so 0 and 20 lie just outside on either side. The null output is
    // accepted here because nothing is written for a bad digit.
    EXPECT_EQ(clock_display(d, 0, nullptr), 0);
    EXPECT_EQ(clock_display(d, 20, nullptr), 0);
    EXPECT_EQ(clock_display2(d, 20, nullptr), 0);
  });
  EXPECT_EQ(sdvtest::count_of(out, "Bad sp(digit)"), 3u) << out;
  clock_assignment_check(d);
  // The refused ninth field left no trace in the recorded list.
  EXPECT_EQ(clk_of(d).clock_old.count, 8);
  EXPECT_TRUE(lists_consistent({d}));
}

TEST_F(ClockTest, OtherDisplayTypesGetNoClocks) {
  define("A");
  sdvtest::DeviceSpec spec{"NET1", "N1"};
  // A device of this type has a model other than CLOCK_RDU_MODEL, and the evaluation then leaves
  // the clock and port lists alone, even with a valid clock name and digit.
  spec.type = SD_RDU_TSL;
  const SDVIDX d = sdvtest::make_device(spec);
  ASSERT_NE(d, SDVIDX_NULL);
  ASSERT_NE(statdev_get_model(d), CLOCK_RDU_MODEL);
  evaluate(d, {{"A", {1}}});
  for (WORD p = 0; p < CLOCK_PORTS; ++p) EXPECT_FALSE(clocks_on_port(p));
  EXPECT_EQ(clk_of(d).assignment[0], 0);
}

TEST_F(ClockTest, RefreshAddressesTheDevicesThenSendsTheTime) {
  const WORD a = define("A");
  const SDVIDX d = make_display("D1", "K1", 12);
  evaluate(d, {{"A", {1, 2}}});
  const WORD p = port_of(d);
  // Starts with a value that is neither 0 nor the answer, so the 2 below shows that the count is
  // set and not added to. It counts escapes: one address and one time.
  WORD count = 3;
  const std::string text = refresh(p, &count);
  RTIME now;
  get_current_time(&now, 30);
  // The expected text is built from a time read after the refresh, so the time source has to give
  // the same frame both times.
  EXPECT_EQ(text, "%12D" + time_escape(1, now.wHour, now.wMinute, now.wSecond, now.wFraction, 30, 9, 0));
  EXPECT_EQ(count, 2);
  // The port remembers where the next refresh starts looking, one variable further on.
  EXPECT_EQ(clock_variable[p], 1);
  (void)a;
}

TEST_F(ClockTest, RefreshRotatesThroughVariablesAndClocks) {
  define("A");
  define("B");
  const SDVIDX d1 = make_display("D1", "K1", 1);
  const SDVIDX d2 = make_display("D2", "K2", 2);
  evaluate(d1, {{"A", {1}}, {"B", {1}}});
  evaluate(d2, {{"A", {1}}});
  const WORD p = port_of(d1);
  // Both displays must be on one port, or there would be no common address list to check.
  ASSERT_EQ(port_of(d2), p);
  RTIME now;
  get_current_time(&now, 30);
  const std::string t1 = time_escape(1, now.wHour, now.wMinute, now.wSecond, now.wFraction, 30, 9, 0);
  const std::string t2 = time_escape(2, now.wHour, now.wMinute, now.wSecond, now.wFraction, 30, 9, 0);
  // Clock A at variable 0 (both devices), then B at variable 1 (D1 only), and round.
  EXPECT_EQ(refresh(p), "%1D%-2D" + t1);
  EXPECT_EQ(refresh(p), "%1D" + t2);
  EXPECT_EQ(refresh(p), "%1D%-2D" + t1);
  // A buffer too small for the time escape still takes the addresses.
  EXPECT_EQ(refresh(p, nullptr, {0, 0, 0, 0}, 8), "%1D");
}

TEST_F(ClockTest, RefreshUsesTheFreezeTimeWhileOnHold) {
  define("A", "24", "00000102");
  const SDVIDX d = make_display("D1", "K1", 4);
  evaluate(d, {{"A", {1}}});
  captured([] { run_record(clock_time_set, "3          "); });
  // Without the hold the freeze time passed below would not be used, so there is no point in going
  // on.
  ASSERT_TRUE(clock_on_hold());
  // 10:20:30.480 at 25 fps is frame 12; the adjustment adds 1 s 2 frames.
  EXPECT_EQ(refresh(port_of(d), nullptr, {10, 20, 30, 480}), "%4D" + time_escape(1, 10, 20, 31, 14, 25, 0, 0));
  // With time code present the clock follows the time of day again.
  tcrGetCBptr()->tcStatus = TCR_TC_PRESENT;
  RTIME now;
  get_current_time(&now, 25);
  const RTIME want = time_add(now, {0, 0, 1, 2}, 25);
  // The freeze time is passed as before, but the expected text follows the running time with mode
  // digit 9: the time code status decides which of the two is used.
  EXPECT_EQ(refresh(port_of(d), nullptr, {10, 20, 30, 480}),
            "%4D" + time_escape(1, want.wHour, want.wMinute, want.wSecond, want.wFraction, 25, 9, 0));
}

TEST_F(ClockTest, ModeDigitsOfTheTimeEscape) {
  struct Case {
    char mode, direction;
    int digit, tally;
  } cases[] = {{'2', '0', 3, 0}, {'2', '1', 4, 0}, {'3', '0', 3, 2}, {'3', '5', 4, 2}};
  const SDVIDX d = make_display("D1", "K1", 9);
  for (const Case& c : cases) {
    // The record redefines clock M for each case, so the display is evaluated again afterwards to
    // pick it up.
    captured([&] { run_record(clock_create, cs_record("M", c.mode, "24", "01000000", '1', c.direction)); });
    evaluate(d, {{"M", {1}}});
    // The refresh before has moved the port on to the next variable. Going back to 0 makes each
    // case start from the same place.
    clock_variable[port_of(d)] = 0;
    RTIME now;
    get_current_time(&now, 25);
    // The clock is set with 01:00:00:00, and the expected time is now less that hour, in all four
    // cases. The direction changes the mode digit, 3 for '0' and 4 for '1' or '5', and mode '3'
    // adds tally 2.
    const RTIME t = time_sub(now, {1, 0, 0, 0}, 25);
    EXPECT_EQ(refresh(port_of(d)), "%9D" + time_escape(1, t.wHour, t.wMinute, t.wSecond, t.wFraction, 25, c.digit, c.tally));
  }
}

TEST_F(ClockTest, PortWithoutClocksGivesNothing) {
  EXPECT_FALSE(clocks_on_port(0));
  EXPECT_EQ(refresh(0), "");
  EXPECT_EQ(get_clock_count(0), 0);
  EXPECT_EQ(get_clock_assignment_count(0), 0);
  // CLOCK_PORTS is one past the last port. It must give an empty, terminated text like a port
  // without clocks.
  EXPECT_EQ(refresh(CLOCK_PORTS), "");
}

TEST_F(ClockTest, RefreshEndsWhenNoDeviceCanBeAddressed) {
  // A clock left on the port's list without devices.
  const WORD a = define("A");
  {
    // The guard has its own block so that the table is released before refresh is called.
    CLOCK_TABLE_WRITE(t);
    // The list node, the stored queue index and the length belong together and are changed under
    // one lock. The removal further down relies on them to undo this.
    ASSERT_TRUE(_queue_after(a, clock_list[0].end, &clock_list[0].start, &clock_list[0].end, __FILE__, __LINE__));
    clock_qindex[0][a] = clock_list[0].end;
    ++clock_list_length[0];
  }
  // The refresh must give up after looking round instead of searching on for a device to address.
  // The second call starts from the position the first one left behind.
  EXPECT_EQ(refresh(0), "");
  EXPECT_EQ(refresh(0), "");
  {
    CLOCK_TABLE_WRITE(t);
    clock_detail::port_list_remove(0, a);
  }
  // A clock whose only device holds it at no variable 0-3: the fifth clock of a
  // display, once the other four are deleted.
  for (const char* n : {"C1", "C2", "C3", "C4", "C5"}) define(n);
  const SDVIDX d = make_display("D1", "K1", 3);
  evaluate(d, {{"C1", {}}, {"C2", {}}, {"C3", {}}, {"C4", {}}, {"C5", {}}});
  // A display has variables 0 to 3, so four clocks get one each and the fifth gets none.
  EXPECT_EQ(clk_of(d).variable[index_of("C5")], CLOCK_BYTE_NONE);
  const WORD p = port_of(d);
  EXPECT_EQ(refresh(p).substr(0, 3), "%3D");
  // Deleting the other four does not hand a free variable to C5 by itself. C5 stays on the port's
  // list, but no device can be addressed for it.
  for (const char* n : {"C1", "C2", "C3", "C4"}) captured([&] { run_record(clock_create, cs_record(n, '0')); });
  EXPECT_EQ(get_clock_count(p), 1);
  EXPECT_EQ(refresh(p), "");
  EXPECT_EQ(refresh(p), "");
  EXPECT_TRUE(lists_consistent({d}));
}

TEST_F(ClockTest, CharacterDefinitionsFollowTheDigits) {
  define("A");
  define("B");
  const SDVIDX d = make_display("D1", "K1", 21);
  evaluate(d, {{"A", {1, 2, 9}}, {"B", {3, 16}}});
  char buffer[128];
  // Digit 16 makes B the primary clock: B at variable 0 (digits 3 and 16: codes 03
  // 09), A at variable 1 (digits 1, 2, 9: codes 0d 0e 2c); A's codes come first (its
  // local clock is 0).
  WORD n = clock_system_parameter_refresh(d, buffer, sizeof buffer, FALSE);
  // The number before Q is the count of hex characters: five digits with two each make 10.
  EXPECT_EQ(std::string(buffer, n), "%21D%10Q0d0e2c0309");
  CLOCK_CTRL k = clk_of(d);
  // Indexed by variable and then by digit less one. The value is the running number of the
  // character, counted from 1 in the order in which the codes are sent, and CLOCK_BYTE_NONE marks
  // a digit not in use.
  EXPECT_EQ(k.char_list[1][0], 1);
  EXPECT_EQ(k.char_list[1][1], 2);
  EXPECT_EQ(k.char_list[1][8], 3);
  EXPECT_EQ(k.char_list[0][2], 4);
  EXPECT_EQ(k.char_list[0][15], 5);
  EXPECT_EQ(k.char_list[0][0], CLOCK_BYTE_NONE);
  // Nothing changed: nothing written, unless forced.
  EXPECT_EQ(clock_system_parameter_refresh(d, buffer, sizeof buffer, FALSE), 0);
  // The forced call sends the same text again and does not renumber the characters.
  n = clock_system_parameter_refresh(d, buffer, sizeof buffer, TRUE);
  EXPECT_EQ(std::string(buffer, n), "%21D%10Q0d0e2c0309");
  // The same digits again: still nothing; fewer digits: written.
  evaluate(d, {{"A", {1, 2, 9}}, {"B", {3, 16}}});
  EXPECT_EQ(clock_system_parameter_refresh(d, buffer, sizeof buffer, FALSE), 0);
  evaluate(d, {{"A", {1}}, {"B", {3, 16}}});
  n = clock_system_parameter_refresh(d, buffer, sizeof buffer, FALSE);
  // Digits 2 and 9 of A are gone, which leaves three codes and 3 * 2 = 6.
  EXPECT_EQ(std::string(buffer, n), "%21D%6Q0d0309");
  // Digits 16-19 have codes for variable 0 only: B at variable 1 loses digit 16.
  evaluate(d, {{"A", {16}}, {"B", {1, 16}}});
  n = clock_system_parameter_refresh(d, buffer, sizeof buffer, FALSE);
  // Both fields use digit 16, and A comes first, so A is the primary at variable 0 with code 09.
  // B's digit 1 gives 0d, and its digit 16 has no code at variable 1, hence two codes and not
  // three.
  EXPECT_EQ(std::string(buffer, n), "%21D%4Q090d");
  k = clk_of(d);
  EXPECT_EQ(k.char_list[1][15], CLOCK_BYTE_NONE);
  // Too little room: nothing.
  const std::string out = captured([&] { EXPECT_EQ(clock_system_parameter_refresh(d, buffer, 8, TRUE), 0); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
}

TEST_F(ClockTest, DigitTokensWriteTheirCharacterCodes) {
  const WORD a = define("A");
  const WORD b = define("B");
  const SDVIDX d = make_display("D1", "K1", 21);
  evaluate(d, {{"A", {1, 2, 9}}, {"B", {3}}});
  char buffer[16];
  // The characters must be numbered before the tokens can be turned into codes. Four digits give
  // "%21D%8Q" and eight hex characters, 15 in all, which with the NUL just fill the 16 bytes.
  clock_system_parameter_refresh(d, buffer, sizeof buffer, TRUE);
  const WORD p = port_of(d);
  // Clears the port's current clock, so a digit token gives nothing until a clock token has chosen
  // one.
  clock_token_process_setup(p);
  EXPECT_EQ(clock_SP_token_process(p, d, buffer, sizeof buffer, 1), 0);
  clock_AT_token_process(p, d, a);
  ASSERT_EQ(clock_SP_token_process(p, d, buffer, sizeof buffer, 9), 1);
  // A's digits 1, 2 and 9 are characters 1, 2 and 3, and B's digit 3 follows as character 4. The
  // token writes that number as a single byte.
  EXPECT_EQ(buffer[0], 3);
  clock_AT_token_process(p, d, b);
  ASSERT_EQ(clock_SP_token_process(p, d, buffer, sizeof buffer, 3), 1);
  EXPECT_EQ(buffer[0], 4);
  // One byte has no room for the code and its terminator, so nothing is returned, although the
  // digit is valid.
  EXPECT_EQ(clock_SP_token_process(p, d, buffer, 1, 3), 0);
  const std::string out = captured([&] {
    // Digit 4 lies in the valid range but was not among B's fields, so it has no character. Digit
    // 0 fails the range check instead, which gives the other message.
    EXPECT_EQ(clock_SP_token_process(p, d, buffer, sizeof buffer, 4), 0);
    EXPECT_EQ(clock_SP_token_process(p, d, buffer, sizeof buffer, 0), 0);
  });
  EXPECT_NE(out.find("Too many clock digits configured for one display "), std::string::npos) << out;
  EXPECT_NE(out.find("Bad sp(digit)"), std::string::npos) << out;
}

TEST_F(ClockTest, ResetZeroesTheUnusedVariables) {
  define("A");
  const SDVIDX d = make_display("D1", "K1", 6);
  evaluate(d, {{"A", {1}}});
  char buffer[128];
  const WORD zero = 0;
  WORD n = clock_reset(zero, d, buffer, sizeof buffer);
  const std::string z = "0000000000000";
  // Clock A holds the first variable, so the other three are set to zeros, thirteen characters
  // each like a real time escape.
  EXPECT_EQ(std::string(buffer, n), "%6D%2V" + z + "%3V" + z + "%4V" + z);
  n = clock_reset(zero, d, buffer, 20);
  // The address takes 3 characters and one escape 3 + 13 = 16, which with the NUL makes exactly
  // 20. The next escape is left out whole.
  EXPECT_EQ(std::string(buffer, n), "%6D%2V" + z);
  // Four bytes would hold the address alone. An address with nothing after it is not sent, so the
  // result is 0.
  captured([&] { EXPECT_EQ(clock_reset(zero, d, buffer, 4), 0); });
}

// ---- Consistency of the clock and port lists ----

struct Step {
  // Printed when the lists do not agree after the step, which tells which change broke them.
  const char* what;
  std::function<void(const std::vector<SDVIDX>&)> run;
};

TEST_F(ClockTest, ListsStayConsistentThroughDeletes) {
  for (const char* n : {"A", "B", "C"}) define(n);
  std::vector<SDVIDX> d = {make_display("D1", "K1", 1, 2), make_display("D2", "K2", 2, 2),
                           make_display("D3", "K3", 3, 3)};
  for (SDVIDX s : d) ASSERT_NE(s, SDVIDX_NULL);
  // The steps build on each other, so their order matters: displays lose and regain clocks, a
  // clock is deleted while shown, and one is defined again under its old name. Clock indexes are
  // looked up when a step runs, since an index taken earlier could be out of date.
  const Step steps[] = {
      {"D1 shows A B", [](auto& v) { evaluate(v[0], {{"A", {1}}, {"B", {2}}}); }},
      {"D2 shows A C", [](auto& v) { evaluate(v[1], {{"A", {1}}, {"C", {2}}}); }},
      {"D3 shows B C", [](auto& v) { evaluate(v[2], {{"B", {1}}, {"C", {2}}}); }},
      {"D1 drops A", [](auto& v) { evaluate(v[0], {{"B", {2}}}); }},
      {"D2 off the lists", [](auto& v) { clock_rdu_delete(v[1]); }},
      {"D2 shows A again", [](auto& v) { evaluate(v[1], {{"A", {1}}}); }},
      {"clock C deleted", [](auto&) { clock_delete(index_of("C")); }},
      {"D3 shows C (now gone) and B", [](auto& v) { evaluate(v[2], {{"C", {1}}, {"B", {2}}}); }},
      {"CS deletes B", [](auto&) { run_record(clock_create, cs_record("B", '0')); }},
      {"B defined again", [](auto&) { run_record(clock_create, cs_record("B", '1')); }},
      {"D1 shows A B", [](auto& v) { evaluate(v[0], {{"A", {1}}, {"B", {2}}}); }},
      {"D3 shows B", [](auto& v) { evaluate(v[2], {{"B", {1}}}); }},
      {"D1 off the lists", [](auto& v) { clock_rdu_delete(v[0]); }},
      {"D3 off the lists", [](auto& v) { clock_rdu_delete(v[2]); }},
      {"D2 shows nothing", [](auto& v) { evaluate(v[1], {}); }},
  };
  std::string out = captured([&] {
    for (const Step& s : steps) {
      s.run(d);
      // Checked after each step and not just at the end, because a later delete could hide a
      // broken link.
      EXPECT_TRUE(lists_consistent(d)) << s.what;
    }
  });
  EXPECT_EQ(out.find("locklvl"), std::string::npos) << out;
  // The last three steps take D1 and D3 off and leave D2 with no field, so each port must be empty
  // again, in clocks as well as in assignments.
  for (WORD p = 0; p < CLOCK_PORTS; ++p) {
    EXPECT_FALSE(clocks_on_port(p)) << p;
    EXPECT_EQ(get_clock_assignment_count(p), 0) << p;
  }
  for (SDVIDX s : d)
    for (BYTE bits : clk_of(s).assignment) EXPECT_EQ(bits, 0);
}

TEST_F(ClockTest, DeletedDeviceLeavesEveryClock) {
  for (const char* n : {"A", "B"}) define(n);
  const SDVIDX d1 = make_display("D1", "K1", 1);
  const SDVIDX d2 = make_display("D2", "K2", 2);
  evaluate(d1, {{"A", {1}}, {"B", {2}}});
  evaluate(d2, {{"A", {1}}});
  const WORD p = port_of(d1);
  // D1 contributes two pairs and D2 one. Deleting D1 removes its two, and B, which no other
  // display shows, leaves the port's list with it.
  EXPECT_EQ(get_clock_assignment_count(p), 3);
  clock_rdu_delete(d1);
  EXPECT_EQ(get_clock_assignment_count(p), 1);
  EXPECT_EQ(get_clock_count(p), 1);
  EXPECT_TRUE(lists_consistent({d1, d2}));
  // The remaining device is still refreshed.
  EXPECT_EQ(refresh(p).substr(0, 3), "%2D");
}

TEST_F(ClockTest, RefreshRunsBesideEvaluationsAndDeletes) {
  for (const char* n : {"A", "B", "C"}) define(n);
  const SDVIDX d1 = make_display("D1", "K1", 1);
  const SDVIDX d2 = make_display("D2", "K2", 2);
  const WORD p = port_of(d1);
  // Shared between the two threads without a lock, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> refreshes{0};
  const std::string out = captured([&] {
    // The display driver's port task.
    std::thread driver([&] {
      char buffer[128];
      // The loop tests at its end, so at least one refresh runs even if the evaluations are over
      // before this thread starts.
      do {
        WORD count = 0;
        clock_refresh(p, buffer, sizeof buffer, &count, RTIME{0, 0, 0, 0});
        clock_system_parameter_refresh(d1, buffer, sizeof buffer, FALSE);
        ++refreshes;
      } while (!done);
    });
    // The evaluations and the configuration path.
    for (int i = 0; i < 300; ++i) {
      // The second clock alternates between B and C, so clocks join and leave the port's list
      // while the driver walks it.
      evaluate(d1, {{"A", {1, 2}}, {i % 2 ? "B" : "C", {3}}});
      evaluate(d2, {{i % 3 ? "C" : "A", {16}}});
      // True for i = 25, 75 and so on up to 275, six times: C is deleted and defined again while
      // it may be in use.
      if (i % 50 == 25) {
        run_record(clock_create, cs_record("C", '0'));
        run_record(clock_create, cs_record("C", '1'));
      }
      // True for i = 35, 105, 175 and 245. At 175 the display goes right after clock C was made
      // again, and the next evaluation puts D2 back on the lists.
      if (i % 70 == 35) clock_rdu_delete(d2);
    }
    done = true;
    // The thread uses variables of this test by reference, so it has to end before they go out of
    // scope. After the join the lists can be checked without interference.
    driver.join();
  });
  EXPECT_GT(refreshes.load(), 0);
  EXPECT_EQ(out.find("locklvl"), std::string::npos) << out;
  EXPECT_TRUE(lists_consistent({d1, d2}));
}

}  // namespace

}  // namespace QMX_UNITY_ID
