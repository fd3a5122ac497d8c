// The switcher tally model: the define-signal records of re-entries, the Kahuna model
// built in the Router (bus outputs, re-entry inputs and their signals), a router name
// too long for its re-entry signals, moving and announcing a re-entry signal, and the
// model of a switcher a partner unit owns.
#include "drivers/switcher/kahuna_test_util.h"

#include <algorithm>

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;

// The explicit length keeps the NUL bytes inside a record, where a conversion from a plain C
// string would stop at the first one.
std::string as_string(const char* record, WORD length) { return std::string(record, length); }

// The signal's destination inputs, by device name.
std::vector<std::string> destinations(MEMIDX router, const char* signal) {
  MEMIDX index = NONE;
  // An unknown signal gives "?", so a caller can tell it from a known signal without destinations,
  // which gives an empty list.
  if (signal_find(signal, &index) != RETVAL_FOUND) return {"?"};
  MEMIDX inputs[8];
  const WORD n = signal_destinations(index, inputs, 8);
  std::vector<std::string> names;
  for (WORD i = 0; i < n; ++i) {
    char name[32] = "";
    get_router_input_name(router, name, sizeof name - 1, 1, inputs[i]);
    names.push_back(name);
  }
  return names;
}

// The records are compared byte for byte, NULs included. A creation record is the signal name with
// its NUL (12 bytes), four digits, then two pairs of router and bus name (5 + 8 bytes each): 12 +
// 4 + 13 + 13 = 42.
TEST(SwitcherSignalRecord, CreateAndDeleteRecordsHoldTheirFieldsExactly) {
  char record[SWITCHER_RECORD_SIZE];
  const WORD length = switcher_signal_record(record, sizeof record, "SWR1", "ME1PGMA", FALSE);
  EXPECT_EQ(length, 42);
  // The literal is split after the first NUL because \0 followed by digits would be read as one
  // octal escape and swallow two of them.
  EXPECT_EQ(as_string(record, length), std::string("SWR1ME1PGMA\0" "0001" "SWR1\0ME1PGMA\0SWR1\0ME1PGMA\0", 42));
  // A removal keeps the name and the digits but has two empty strings in place of the first pair:
  // 16 + 2 + 13 = 31 bytes.
  const WORD removal = switcher_signal_record(record, sizeof record, "SWR1", "ME1PGMA", TRUE);
  EXPECT_EQ(as_string(record, removal), std::string("SWR1ME1PGMA\0" "0001" "\0\0SWR1\0ME1PGMA\0", 31));
  // A record that does not fit the buffer is not made.
  EXPECT_EQ(switcher_signal_record(record, 30, "SWR1", "ME1PGMA", FALSE), 0);
}

using SwitcherModelTest = SwitcherTest;

TEST_F(SwitcherModelTest, KahunaModelHasEveryBusOutputAndReentryWithItsSignal) {
  MEMIDX r = NONE;
  const WORD record = attach("SWR1", kPort, &r);
  ASSERT_LT(record, KAHUNA_PORTS);
  WORD outputs = 0;
  for (WORD bus = 0; bus < KAHUNA_BUSES; ++bus) {
    const MEMIDX o = get_router_output_index(r, kahuna_bus_names[bus], 1);
    SCOPED_TRACE(kahuna_bus_names[bus]);
    // A bus without create_bus must have no output, and its op_index must then be NONE too, so the
    // missing buses are compared as well.
    EXPECT_EQ(o != NONE, kahuna_bus_info[bus].create_bus != FALSE);
    EXPECT_EQ(kahuna_bus_ctrl[record][bus].op_index, o);
    if (o != NONE) ++outputs;
    // Zero stands for no re-entry, so the input numbers checked below start at 1.
    const WORD in = kahuna_bus_info[bus].reentry_inp;
    if (!in) continue;
    const MEMIDX input = get_router_input_index(r, kahuna_bus_names[bus], 1);
    ASSERT_NE(input, NONE);
    EXPECT_EQ(kahuna_inp_ctrl[record][in].inp_index, input);
    WORD number = 0, driver = 0;
    router_input_info_get(input, 0, &number);
    router_input_info_get(input, 1, &driver);
    EXPECT_EQ(number, in);
    EXPECT_EQ(driver, 1);
    const std::string signal = std::string("SWR1") + kahuna_bus_names[bus];
    MEMIDX s = NONE;
    ASSERT_EQ(signal_find(signal.c_str(), &s), RETVAL_FOUND);
    // The re-entry loops back into the same router: its signal comes from the bus output and has
    // one destination, the input of the same name.
    EXPECT_EQ(signal_output(s), o);
    EXPECT_EQ(destinations(r, signal.c_str()), std::vector<std::string>{kahuna_bus_names[bus]});
  }
  // The loop takes its expectations from kahuna_bus_info, so a create_bus changed there would go
  // unnoticed without this fixed total.
  EXPECT_EQ(outputs, 178);
}

TEST_F(SwitcherModelTest, ARouterNameTooLongForItsSignalsStillGetsEveryOutput) {
  // 16 characters: only "OPn" re-entries (at most 4 characters) make a signal name of
  // at most 20; every other signal is refused with a WARNING naming it.
  const char* kName = "ABCDEFGHIJKLMNOP";
  MEMIDX r = NONE;
  // The warnings are printed while the router is attached, so that output is kept for the search
  // below. A failed ASSERT in the lambda leaves the lambda only, not the test.
  std::string out = qmxtest::captured_stdout([&] { ASSERT_LT(attach(kName, kPort, &r), KAHUNA_PORTS); });
  WORD refused = 0, outputs = 0;
  for (WORD bus = 0; bus < KAHUNA_BUSES; ++bus) {
    if (get_router_output_index(r, kahuna_bus_names[bus], 1) != NONE) ++outputs;
    if (!kahuna_bus_info[bus].reentry_inp) continue;
    const std::string signal = std::string(kName) + kahuna_bus_names[bus];
    MEMIDX s = NONE;
    const bool made = signal_find(signal.c_str(), &s) == RETVAL_FOUND && signal_output(s) != NONE;
    // OP32 brings the name to exactly 20 characters and is made; a bus name of five characters
    // would bring it to 21 and be refused.
    EXPECT_EQ(made, signal.size() <= 20) << signal;
    // Only the signal is lost to the long name; the re-entry input must still be there.
    EXPECT_NE(get_router_input_index(r, kahuna_bus_names[bus], 1), NONE) << signal;
    if (signal.size() > 20) {
      ++refused;
      EXPECT_NE(out.find(signal), std::string::npos) << signal;
    }
  }
  EXPECT_EQ(outputs, 178);
  EXPECT_EQ(refused, 104);
}

TEST_F(SwitcherModelTest, AReentryMovedLeavesOnlyItsNewDestinationAndAnnouncesEachConnect) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SWR1", kPort, &r), KAHUNA_PORTS);
  const WORD record = switcher_frame_record(kahuna_frame, kPort);
  const MEMIDX bus = kahuna_bus_ctrl[record][24].op_index;  // ME1PSTA: no re-entry of its own
  const MEMIDX in5 = kahuna_inp_index(record, 5);
  const MEMIDX in7 = kahuna_inp_index(record, 7);
  const char* kSignal = "SWR1ME1PSTA";
  // NONE as from or to means no input on that side. The announced field is the running total of
  // connects after the step, not the count of the step itself.
  struct Step {
    MEMIDX from, to;
    const char* to_name;
    std::vector<std::string> leaves;
    size_t announced;
  };
  // The moves run in sequence, each starting from the input the one before left. The last only
  // disconnects, so the total stays 2 and the newest announcement is still the one for input 7.
  const Step steps[] = {
      {NONE, in5, "5", {"5"}, 1},
      {in5, in7, "7", {"7"}, 2},
      {in7, NONE, "", {}, 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.to_name);
    switcher_reentry_move(r, "SWR1", "ME1PSTA", bus, step.from, step.to, step.to_name);
    EXPECT_EQ(destinations(r, kSignal), step.leaves);
    std::lock_guard<std::mutex> hold(calls.mx);
    ASSERT_EQ(calls.connects.size(), step.announced);
    // The length 30 takes in the NUL that ends the literal; the input name and its own NUL follow.
    EXPECT_EQ(calls.connects.back(), std::string("SWR1ME1PSTA SWR1 ME1PSTA SWR1\0", 30) +
                                         (step.announced == 1 ? "5" : "7") + std::string(1, '\0'));
  }
  // Losing its last destination does not delete the signal: it is still found, with flag bit 0
  // set.
  MEMIDX s = NONE;
  ASSERT_EQ(signal_find(kSignal, &s), RETVAL_FOUND);
  EXPECT_EQ(signal_flags(s) & 1, 1u);
}

TEST_F(SwitcherModelTest, RemoteSetupBuildsTheSameModelWithoutAPortRecord) {
  // The router is made without attach, so the model found below can only come from the remote
  // set-up.
  const MEMIDX r = make_router("SWR1");
  const WORD free_before = kahuna_frame.top;
  EXPECT_TRUE(kahuna_remote_setup(r));
  // An unchanged top shows that no port record was taken from the frame.
  EXPECT_EQ(kahuna_frame.top, free_before);
  WORD outputs = 0;
  for (WORD bus = 0; bus < KAHUNA_BUSES; ++bus)
    if (get_router_output_index(r, kahuna_bus_names[bus], 1) != NONE) ++outputs;
  EXPECT_EQ(outputs, 178);
  EXPECT_NE(get_router_input_index(r, "OUTUT4", 1), NONE);
  MEMIDX s = NONE;
  ASSERT_EQ(signal_find("SWR1OP32", &s), RETVAL_FOUND);
  EXPECT_EQ(destinations(r, "SWR1OP32"), std::vector<std::string>{"OP32"});
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
