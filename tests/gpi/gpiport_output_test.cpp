// GPI output dispatch: set-up, removal, update, change notice and evaluation requests
// of GPI output status devices by their port's type and their model; test keys.
#include <string>
#include <vector>

#include "gpi_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using gpitest::GpiTest;
using gpitest::rec;
using Calls = std::vector<std::string>;

// Appears in the recorded calls in decimal, as 268435461.
constexpr SDVIDX kDevice = 0x10000005;

struct DispatchCase {
  const char* name;
  GPIPORTTYPE port_type;  // of the device's port 3
  WORD model;
  // Expected from the update and the change notice, but not checked for model 140, and the notice
  // on a 5312 port is TRUE regardless.
  BOOL result;
  Calls setup, update, change;  // driver calls of set-up + removal, update, change notice
  bool unexpected;              // "unexpected model type" reported
};

// The device sits on port 3, yet the 5312 handler is given port 0 in its calls. A remote-panel
// port has its change notice carried out as an output update, where a 5311 port gets a status
// update.
const DispatchCase kCases[] = {
    {"5311 on a 5311 port", GPIPORTTYPE_5311, 94, TRUE,
     {"5311.output_setup(3,268435461)", "5311.output_remove(3,268435461)"}, {"5311.output_update(3,268435461)"},
     {"5311.output_status_update(268435461)"}, false},
    {"DIO5311A on a remote-panel port", GPIPORTTYPE_ZOVIR, 94, TRUE,
     {"RPP.output_setup(3,268435461)", "RPP.output_remove(3,268435461)"}, {"RPP.output_update(3,268435461)"},
     {"RPP.output_update(3,268435461)"}, false},
    {"DIO5311V on a 5312 port", GPIPORTTYPE_5312, 95, FALSE, {}, {}, {}, true},
    {"5312 group on a 5312 port", GPIPORTTYPE_5312, 116, TRUE, {}, {"5312.output_update(0,268435461)"}, {}, false},
    {"DIO5312T on a 5311 port", GPIPORTTYPE_5311, 140, FALSE, {"5312.output_remove(0,268435461)"},
     {"5312.output_update(0,268435461)"}, {"5312.output_status_update(268435461)"}, true},
    {"DIO5312T on an unknown port", GPIPORTTYPE_UNKNOWN, 140, TRUE, {"5312.output_remove(0,268435461)"},
     {"5312.output_update(0,268435461)"}, {"5312.output_status_update(268435461)"}, false},
    {"anything on an OTHER port", GPIPORTTYPE_OTHER, 60, TRUE, {}, {}, {}, false},
};

class DispatchTest : public GpiTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DispatchTest, ByPortTypeAndModel) {
  const DispatchCase& c = GetParam();
  gpiport_ctrl[3].type = c.port_type;
  // The layer learns the device's port and model through the status-device hooks, so this entry
  // must agree with the port typed above and the model passed below.
  rec().devices[kDevice] = {3, c.model};
  // Only set-up and removal run under the capture, so the message looked for at the end has to
  // come from one of them; update and notice print outside it.
  const std::string out = qmxtest::captured_stdout([&] {
    const BOOL setup = gpiport_output_setup(3, 0, 0, "", c.model, kDevice, TRUE);
    const BOOL remove = gpiport_output_remove(3, kDevice, TRUE);
    // The set-up and removal of a model the port does not take fail; a 5312 output
    // model's update and removal go to the 5312 handler whatever the port.
    EXPECT_EQ(setup, c.unexpected ? FALSE : TRUE);
    // Model 140 on a 5311 port shows the difference: its set-up is refused, while its removal
    // still reaches the 5312 handler and succeeds.
    EXPECT_EQ(remove, c.unexpected && c.model != 140 ? FALSE : TRUE);
  });
  EXPECT_EQ(rec().calls, c.setup);
  // Cleared between the steps so that each list holds the calls of one step alone.
  rec().calls.clear();
  const BOOL update = gpiport_output_update(3, 0, 0, "", c.model, kDevice, FALSE);
  EXPECT_EQ(rec().calls, c.update);
  rec().calls.clear();
  const BOOL change = gpiport_change_post(kDevice);
  EXPECT_EQ(rec().calls, c.change);
  // A change notice on a 5312 port needs nothing of the port layer (TRUE whatever the
  // model); a 5312 output model's update and notice go to its handler.
  if (c.model != 140) {
    EXPECT_EQ(update, c.result);
    // For model 95 on the 5312 port the update gives FALSE but the notice TRUE.
    EXPECT_EQ(change, c.port_type == GPIPORTTYPE_5312 ? TRUE : c.result);
  }
  EXPECT_EQ(out.find("unexpected model type") != std::string::npos, c.unexpected) << out;
}

INSTANTIATE_TEST_SUITE_P(Rows, DispatchTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n = info.param.name;
  for (char& ch : n)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

TEST_F(GpiTest, EvaluationRequests) {
  struct E {
    const char* name;
    GPIPORTTYPE port_type;
    DWORD sdtype;
    WORD model;
    Calls calls;
  };
  // The model each type stands for, answered by the statdev_model hook. In the last case type 11
  // stands for model 94 while the device is a 117, and no driver is called.
  rec().type_models = {{11, 94}, {43, 95}, {42, 128}};
  const E cases[] = {
      {"type 42 on an unknown port", GPIPORTTYPE_UNKNOWN, 42, 128, {"5312.evaluation_request(42,4,268435461)"}},
      {"type 11 on a 5312 port", GPIPORTTYPE_5312, 11, 94, {}},
      {"type 11 on a 5311 port", GPIPORTTYPE_5311, 11, 94, {"5311.evaluation_request(11,4,268435461)"}},
      {"type 43 on a remote-panel port", GPIPORTTYPE_ZOVIR, 43, 95, {"RPP.evaluation_request(43,4,268435461)"}},
      {"device of another model on a 5311 port", GPIPORTTYPE_5311, 11, 117, {}},
  };
  for (const E& e : cases) {
    SCOPED_TRACE(e.name);
    rec().calls.clear();
    gpiport_ctrl[4].type = e.port_type;
    rec().devices[kDevice] = {4, e.model};
    // The capture only keeps the layer's messages out of the test output; its text is dropped.
    qmxtest::captured_stdout(
        [&] { gpiport_evaluation_request(UNIT_TYPE{}, static_cast<SDTYPE>(e.sdtype), 4, kDevice); });
    EXPECT_EQ(rec().calls, e.calls);
  }
}

TEST_F(GpiTest, TestKeysGoToTheDriverOfTheModel) {
  struct K {
    WORD model;
    Calls calls;
  };
  // The model alone picks the driver, as no port is typed here; model 30 belongs to none. RPP has
  // a toggle operation of its own, while the other two get the toggle as test key 84. Going to the
  // next output takes two calls, clearing the current one before setting the next. For the 5312
  // those two carry port 2, but its test, set and get calls carry 0.
  const K cases[] = {
      {32, {"RPP.test(2,1072)", "RPP.test_toggle(2)", "RPP.test_set(2,9)", "RPP.test_get(2)",
            "RPP.test_clear_current(2)", "RPP.test_set_next(2)"}},
      {95, {"5311.test(2,1072)", "5311.test(2,84)", "5311.test_set(2,9)", "5311.test_get(2)",
            "5311.test_clear_current(2)", "5311.test_set_next(2)"}},
      {139, {"5312.test(0,1072)", "5312.test(0,84)", "5312.test_set(0,9)", "5312.test_get(0)",
             "5312.test_clear_current(2)", "5312.test_set_next(2)"}},
      {30, {}},
  };
  for (const K& k : cases) {
    SCOPED_TRACE(k.model);
    rec().calls.clear();
    gpiport_test_next(2, k.model);
    gpiport_test_toggle(2, k.model);
    gpiport_test_set(2, k.model, 9);
    // The 7 is the recording row's fixed answer; without a driver the layer itself gives 0.
    EXPECT_EQ(gpiport_test_get(2, k.model), k.calls.empty() ? 0 : 7);
    gpiport_test_goto_next(2, k.model);
    EXPECT_EQ(rec().calls, k.calls);
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
