// Change callbacks, button evaluation, output-control parameters, predicates,
// descriptions and per-device lookups.
#include "comm_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

// Calls land here in the order the change table makes them, each tagged with the callback that
// received it. The vector outlives a single test, so the fixture empties it before each one.
std::vector<std::pair<int, DriverCall>> g_cb;

// Registered callbacks receive no context argument, so three thin wrappers add a number to tell
// them apart and share this recorder.
void cb(int which, LPORT lport, UNIT_TYPE type, MEMIDX index) {
  DriverCall c;
  c.lport = lport;
  c.type = type;
  c.index = index;
  g_cb.push_back({which, c});
}
void cb1(LPORT l, UNIT_TYPE t, MEMIDX i) { cb(1, l, t, i); }
void cb2(LPORT l, UNIT_TYPE t, MEMIDX i) { cb(2, l, t, i); }
void cb3(LPORT l, UNIT_TYPE t, MEMIDX i) { cb(3, l, t, i); }

class ChangeTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    g_cb.clear();
  }
};

// Three registrations fill entries 0 to 2, and removing the middle one leaves a hole. As the count
// stays at 3, the update has to walk past that hole to reach entry 2; a walk that stopped there
// would miss cb3.
TEST_F(ChangeTest, UnregisteredEntryIsSkippedOthersCalledWithNullEvaluation) {
  comm_change_register2(7, 1, cb1);
  comm_change_register2(8, 2, cb2);
  comm_change_register2(9, 3, cb3);
  comm_change_unregister2(8, 2, cb2);
  EXPECT_EQ(3, comm_change_registered);  // never lowered
  comm_change_update(EXP_NULL, 0xFFFF);
  ASSERT_EQ(2u, g_cb.size());
  EXPECT_EQ(1, g_cb[0].first);
  EXPECT_EQ(1, g_cb[0].second.lport);
  EXPECT_EQ(3, g_cb[1].first);
  EXPECT_EQ(3, g_cb[1].second.lport);
  // Type and index reach the callbacks unchanged from the update call; only the logical port comes
  // from the registration.
  for (const auto& [which, c] : g_cb) {
    EXPECT_EQ(EXP_NULL, c.type);
    EXPECT_EQ(0xFFFF, c.index);
  }
  // The freed entry is taken again first.
  comm_change_register2(10, 4, cb2);
  // Index 1 is the entry model 8 gave up. Appending instead would have put model 10 at index 3.
  EXPECT_EQ(cb2, comm_change_ctrl[1].fnc);
  EXPECT_EQ(10, comm_change_ctrl[1].model);
}

// The second registration differs in port and function, yet it is dropped because model 40 already
// has an entry. The first one wins; it is not replaced.
TEST_F(ChangeTest, RegisterThreeKeepsOneEntryPerModel) {
  comm_change_register3(40, 1, cb1);
  comm_change_register3(40, 2, cb2);
  EXPECT_EQ(1, comm_change_registered);
  comm_change_update(EXP_NULL, 0xFFFF);
  ASSERT_EQ(1u, g_cb.size());
  EXPECT_EQ(1, g_cb[0].first);
}

// Callbacks made through comm_change_register2 stay silent for EXP_BUTTON. Button evaluations
// travel through comm_button_change_evaluation_request instead.
TEST_F(ChangeTest, ButtonEvaluationIsNotAGeneralUpdate) {
  comm_change_register2(7, 1, cb1);
  comm_change_update(EXP_BUTTON, 3);
  EXPECT_TRUE(g_cb.empty());
}

TEST_F(ChangeTest, FullTableRegistersNothingMore) {
  // Identical registrations are not merged here, unlike with comm_change_register3, so repeating
  // one is enough to fill the table. The scan then shows that the late cb2 neither got in nor
  // overwrote an entry.
  for (int i = 0; i < COMM_CHANGE_COUNT; ++i) comm_change_register2(7, 1, cb1);
  comm_change_register2(7, 2, cb2);
  for (const COMM_CHANGE_CTRL& e : comm_change_ctrl) EXPECT_EQ(cb1, e.fnc);
}

// This form takes no function: the update calls the change operation in the model's table row.
// Entries are told apart by port as well as model, so removing port 4 leaves port 5 of the same
// model registered.
TEST_F(ChangeTest, ModelChangeOperationRegisteredByModel) {
  table_[7].change = rec_change;
  comm_change_register(7, 4);
  comm_change_register(7, 5);
  comm_change_unregister(7, 4);
  comm_change_update(EXP_NULL, 0xFFFF);
  const auto calls = g_driver.of("change");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(5, calls[0].lport);
}

// The hooks read these variables at call time, so a test can move the switcher to another port or
// model without installing the hooks again.
WORD g_input_pport = 3;
WORD g_input_model = 7;
WORD input_pport(MEMIDX) { return g_input_pport; }
WORD input_model(MEMIDX) { return g_input_model; }

TEST_F(ChangeTest, SwitcherButtonGoesToTheSerialDriversChange) {
  comm_hooks.router_input_host_pport = input_pport;
  comm_hooks.router_input_host_model = input_model;
  table_[7].change = rec_change;
  g_input_pport = 3;
  g_input_model = 7;
  std::string out = captured([&] { comm_button_change_evaluation_request(EXP_BUTTON, 42); });
  auto calls = g_driver.of("change");
  ASSERT_EQ(1u, calls.size());
  EXPECT_EQ(3, calls[0].lport);
  EXPECT_EQ(EXP_BUTTON, calls[0].type);
  EXPECT_EQ(42, calls[0].index);
  EXPECT_EQ(std::string::npos, out.find("FATAL")) << out;
  // A switcher on a TCP/IP model is reported; nothing is called for port 0's logical
  // port 0 without a change operation.
  g_input_model = 40;
  out = captured([&] { comm_button_change_evaluation_request(EXP_BUTTON, 42); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  // The recorder was not cleared after the first request, so a count of 1 is that earlier call and
  // means the second request added none.
  EXPECT_EQ(1u, g_driver.of("change").size());
}

TEST_F(ChangeTest, OutputControlVersionAndParameters) {
  EXPECT_EQ(3, comm_routeroc_version(40));
  // Version 2 is the answer for a row without a real take operation, whether it holds the
  // placeholder or a null pointer. Giving the row one changes the answer to 1.
  EXPECT_EQ(2, comm_routeroc_version(7));  // null_take_fnc counts as none
  table_[7].take = rec_take;
  EXPECT_EQ(1, comm_routeroc_version(7));
  table_[7].take = nullptr;
  EXPECT_EQ(2, comm_routeroc_version(7));

  // The parameters are looked up by router, so router 4 must first be mapped to model 7 for the
  // row's routeroc_param to count.
  g_router.models[4] = 7;
  table_[7].routeroc_param = 1;
  DWORD time = 0;
  DWORD count = 0;
  // Starts non-zero so that the 0 expected below can only come from the call writing it.
  DWORD restart = 9;
  comm_routeroc_param_setup(4, &time, &count, &restart);
  EXPECT_EQ(15000u, time);
  EXPECT_EQ(2u, count);
  EXPECT_EQ(0u, restart);
  table_[7].routeroc_param = 3;
  // Null output pointers are allowed and skipped, so a caller can ask for the time alone.
  comm_routeroc_param_setup(4, &time, nullptr, nullptr);
  EXPECT_EQ(2000u, time);
  // A marker value: an unknown router must leave the caller's variable as it was, so callers need
  // to set their own defaults first.
  time = 1;
  comm_routeroc_param_setup(5, &time, nullptr, nullptr);  // no such router
  EXPECT_EQ(1u, time);
}

// ---- Classification ----

TEST_F(CommTest, NetworkRouterNeedsTheSwitchAndAPlainNetworkRouter) {
  comm_netrouter_enable = FALSE;
  for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) EXPECT_EQ(FALSE, comm_network_router(m, TRUE, FALSE)) << m;
  comm_netrouter_enable = TRUE;
  EXPECT_EQ(TRUE, comm_network_router(2, FALSE, TRUE));
  EXPECT_EQ(FALSE, comm_network_router(1, TRUE, FALSE));
  EXPECT_EQ(FALSE, comm_network_router(69, TRUE, FALSE));
  std::string out = captured([&] { EXPECT_EQ(FALSE, comm_network_router(141, TRUE, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
  g_router.models[4] = 2;
  EXPECT_EQ(TRUE, comm_network_router3(4, TRUE));
  comm_netrouter_enable = FALSE;
  EXPECT_EQ(FALSE, comm_network_router3(4, TRUE));
  // With the switch off, the second argument decides: TRUE makes the switch count and the router
  // is refused, FALSE ignores it and the model alone answers.
  EXPECT_EQ(TRUE, comm_network_router3(4, FALSE));
}

// One predicate with a model it accepts and one it refuses. Some predicates also log a SOFTWARE
// message for a model number out of range while others refuse silently, hence the flag.
struct PredicateCase {
  const char* name;
  BOOL (*fnc)(WORD);
  WORD yes;
  WORD no;
  bool reports_out_of_range;
};

class PredicateTest : public CommTest, public ::testing::WithParamInterface<PredicateCase> {};

TEST_P(PredicateTest, AnswersFromTheRow) {
  const PredicateCase& c = GetParam();
  // Compared with TRUE itself, so a predicate returning some other non-zero value fails.
  EXPECT_EQ(TRUE, c.fnc(c.yes));
  EXPECT_EQ(FALSE, c.fnc(c.no));
  std::string out = captured([&] { EXPECT_EQ(FALSE, c.fnc(141)); });
  EXPECT_EQ(c.reports_out_of_range, out.find("SOFTWARE") != std::string::npos) << out;
}

const PredicateCase kPredicates[] = {
    {"router", comm_device_type_router, 7, 116, false},
    {"statdev", comm_device_type_statdev, 116, 7, false},
    {"serial", comm_hardware_serial, 7, 2, false},
    {"tcpip", comm_hardware_tcpip, 2, 7, false},
    {"network", comm_network_device, 2, 7, true},
    {"network_router2", comm_network_router2, 69, 7, true},
    {"screen", comm_screen_device, 116, 117, true},
    {"subscreen", comm_subscreen_device, 117, 116, true},
    {"gpio", comm_gpio, 116, 7, false},
    {"switcher", comm_switcher, 40, 7, false},
    {"alarm", comm_alarm_device, 19, 7, false},
    {"should_tx", comm_device_should_tx, 7, 141, true},
};

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Classification, PredicateTest, ::testing::ValuesIn(kPredicates),
                         [](const ::testing::TestParamInfo<PredicateCase>& info) { return info.param.name; });

TEST_F(CommTest, AccessorsAndNames) {
  EXPECT_EQ(92, comm_find_model_by_name("DBGPORT"));
  // The search is case-sensitive, and 141, an out-of-range model number, is its answer for no
  // match.
  EXPECT_EQ(141, comm_find_model_by_name("dbgport"));
  EXPECT_EQ(141, comm_find_model_by_name("NOSUCH"));
  EXPECT_STREQ("SONY-SBE", comm_device_name(40));
  EXPECT_EQ(8004, comm_device_default_ipport(40));
  EXPECT_EQ(COMM_IPTYPE_NONE, comm_device_iptype(7));
  EXPECT_EQ(FALSE, comm_comhdl_type_valid(4, 80));
  EXPECT_EQ(TRUE, comm_comhdl_type_valid(0, 255));
  EXPECT_EQ(FALSE, comm_comhdl_type_valid(0, 256));
  std::string out = captured([&] { EXPECT_EQ(FALSE, comm_comhdl_type_valid(5, 0)); });
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
  EXPECT_STREQ("GVG M2100", comm_short_device_name(13));
  // A model without a description yields a null pointer, while an out-of-range number yields "?".
  // Callers must check for null before using the text as a string.
  EXPECT_EQ(nullptr, comm_short_device_name(90));
  EXPECT_STREQ("?", comm_short_device_name(141));
  EXPECT_STREQ("Virtual Router", comm_long_device_name(0));
  EXPECT_EQ(nullptr, comm_long_device_name(91));
  EXPECT_STREQ("5312 TCP/IP Output", comm_long_device_name(140));
}

TEST(ShortNameSearch, PunctuatedDescriptionsNeverMatch) {
  WORD code = 0xFFFF;
  EXPECT_EQ(0, comm_short_device_name_search("GVG M2100", &code));
  EXPECT_EQ(0, comm_short_device_name_search("GVGM2100", &code));
  // Still the starting value after two misses: the code is written only on a match, so the return
  // value must be checked first.
  EXPECT_EQ(0xFFFF, code);
  // A plain description matches, also with punctuation in the name.
  EXPECT_EQ(1, comm_short_device_name_search("Quartz", &code));
  EXPECT_EQ(25, code);
  EXPECT_EQ(1, comm_short_device_name_search("Q-u.a r_t z", &code));
  // Several rows share "ULM16": the count and the last of them.
  EXPECT_EQ(3, comm_short_device_name_search("ULM16", &code));
  EXPECT_EQ(102, code);
}

WORD named_router(WORD router, char* buffer, WORD length) { return fake_router_name(router, buffer, length); }

// The cut falls at whichever separator comes first, and the result is the length kept:
// "ROUTER1:A/B" gives 7. A router without a name gives 0, as does RM_DBGPORT even for router 1,
// which has one.
TEST_F(CommTest, DeviceNameIsCutAtColonOrSlash) {
  comm_hooks.router_get_name = named_router;
  g_router.names[1] = "ROUTER1:A/B";
  g_router.names[2] = "R/1";
  g_router.names[3] = "PLAIN";
  char name[32];
  EXPECT_EQ(7, comm_get_device_name(7, 1, name, sizeof name));
  EXPECT_STREQ("ROUTER1", name);
  EXPECT_EQ(1, comm_get_device_name(7, 2, name, sizeof name));
  EXPECT_STREQ("R", name);
  EXPECT_EQ(5, comm_get_device_name(7, 3, name, sizeof name));
  EXPECT_EQ(0, comm_get_device_name(7, 4, name, sizeof name));
  EXPECT_EQ(0, comm_get_device_name(RM_DBGPORT, 1, name, sizeof name));
  // The size includes the terminator, so 4 bytes hold three characters, and the result counts what
  // was stored rather than the full name.
  EXPECT_EQ(3, comm_get_device_name(7, 1, name, 4));  // "ROU", bounded
}

BOOL fake_addresses(WORD, DWORD* a1, DWORD* a2) {
  *a1 = 0x0A000001;
  *a2 = 0x0A000002;
  return TRUE;
}

TEST_F(CommTest, IpInfoOnlyForTcpipModels) {
  DWORD a1 = 0;
  DWORD a2 = 0;
  WORD port = 9;
  // A refusal still writes every output: both addresses become all ones and the port 0, replacing
  // the different values set above.
  EXPECT_EQ(FALSE, comm_get_device_ipinfo(7, 1, &a1, &a2, &port));
  EXPECT_EQ(0xFFFFFFFFu, a1);
  EXPECT_EQ(0xFFFFFFFFu, a2);
  EXPECT_EQ(0, port);
  comm_hooks.router_get_device_address = fake_addresses;
  EXPECT_EQ(TRUE, comm_get_device_ipinfo(2, 1, &a1, &a2, &port));
  EXPECT_EQ(0x0A000001u, a1);
  EXPECT_EQ(0x0A000002u, a2);
  EXPECT_EQ(12345, port);
  EXPECT_EQ(12345, comm_get_device_ipport(2, 1));
  EXPECT_EQ(0, comm_get_device_ipport(7, 1));
  // A router whose format names its port (a video hub on ":9990") is reported on that
  // port, not the model's default; a format without one keeps the default.
  static const char* format = ":9990";
  // The format variable is static, so the lambda reads it without a capture and the later
  // assignment takes effect without installing the hook again.
  comm_hooks.get_router_comm_format = [](WORD, char* buffer, WORD length) -> WORD {
    return static_cast<WORD>(snprintf(buffer, length, "%s", format));
  };
  EXPECT_EQ(TRUE, comm_get_device_ipinfo(2, 1, &a1, &a2, &port));
  EXPECT_EQ(9990, port);
  format = "9600/8/n/1";
  EXPECT_EQ(TRUE, comm_get_device_ipinfo(2, 1, &a1, &a2, &port));
  EXPECT_EQ(12345, port);
  EXPECT_EQ(10016, comm_get_device_ipport(116, 0x10010001));
}

TEST_F(CommTest, DevicePortnameNeedsTheRowsOperation) {
  char port[COMM_PORT_NAME_SIZE] = "";
  // Model 117 has no port name operation in its row, so the call fails; model 116 has one, which
  // supplies the name.
  EXPECT_EQ(FALSE, comm_device_portname(117, 0x10010001, port, sizeof port, nullptr));
  EXPECT_EQ(TRUE, comm_device_portname(116, 0x10010001, port, sizeof port, nullptr));
  EXPECT_STREQ("gpibox", port);
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
