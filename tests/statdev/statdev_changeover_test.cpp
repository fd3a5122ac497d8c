// Display bindings on changeover: which models are shut down and restarted, and how,
// as recorded calls of the driver table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "statdev/statdev_changeover.h"
#include "statdev/statdev_dispatch.h"
#include "statdev_create_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sdvtest;

// Both ends of each range count, so a single model is written twice: {91, 91} matches only 91.
bool in(WORD model, std::initializer_list<std::pair<WORD, WORD>> ranges) {
  for (const auto& [first, last] : ranges)
    if (model >= first && model <= last) return true;
  return false;
}

// Tests create devices, overwrite their models where needed, empty the recorded call list just
// before the step under test, then compare the list with the strings built here. Without the
// emptying, calls recorded earlier would count as part of the step.
class Changeover : public CreateTest {
 protected:
  // A failed creation is noted but does not stop the test, so SDVIDX_NULL can still be returned.
  // The type is the same for every device; tests that need a certain model write it afterwards
  // with set_model.
  SDVIDX device(const char* name, const char* key, WORD port_no, DWORD ipaddress = 0, WORD interface_no = 1) {
    const SDVIDX index = make_device({.name = name, .key = key, .type = SD_RDU_3COLOUR, .port_no = port_no,
                                      .ipaddress = ipaddress, .interface_no = interface_no});
    EXPECT_NE(index, SDVIDX_NULL);
    return index;
  }
  void set_model(SDVIDX index, WORD model) {
    STATDEV_WRITE(w, index);
    w.sd->model = model;
  }
  // rfind with start position 0 can match only at the beginning of the string, so this is a prefix
  // test that keeps the recorded order.
  std::vector<std::string> calls(const char* prefix) {
    std::vector<std::string> out;
    for (const std::string& c : service_calls())
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
  // Must match the recorded text character for character: the index in hex, port and model in
  // decimal, as in "p=2 m=91".
  static std::string shutdown_call(SDVIDX d, WORD port, WORD model) {
    char text[80];
    std::snprintf(text, sizeof text, "shutdown d=%x p=%u m=%u", d, port, model);
    return text;
  }
  // The fixed fields (i=1, a2=0, old=ffff, empty f, x=0) are compared too, so a change in any of
  // those arguments fails the test. The address is eight hex digits: 0xC0A80114 gives c0a80114.
  static std::string restart_call(SDVIDX d, WORD port, DWORD ip, WORD model) {
    char text[120];
    std::snprintf(text, sizeof text, "restart i=1 p=%u ip=%08x a2=0 m=%u old=ffff f= d=%x x=0", port, ip, model, d);
    return text;
  }
};

TEST_F(Changeover, EveryModelIsShutDownAndRestartedByItsList) {
  // The address is non-zero so that a restart with the device's address can be told from one with
  // 0.
  const SDVIDX d = device("CAM1", "12ABC1", 2, 0xC0A80114);
  // 90 and 141 lie just outside the known range 91 to 140 and exercise the report at both ends.
  for (WORD model = 90; model <= 141; ++model) {
    SCOPED_TRACE(model);
    set_model(d, model);
    service_calls().clear();
    const std::string out_shutdown = captured([] { statdev_shutdown(); });
    const bool known = model >= 91 && model <= 140;
    // A known model outside these ranges, such as 92, expects neither a call nor a report.
    const bool stops = in(model, {{91, 91}, {97, 104}, {107, 109}, {111, 123}, {125, 125}, {127, 129}, {138, 140}});
    EXPECT_EQ(calls("shutdown"),
              stops ? std::vector<std::string>{shutdown_call(d, 2, model)} : std::vector<std::string>{});
    EXPECT_EQ(out_shutdown.find("unknown model " + std::to_string(model)) != std::string::npos, !known);
    EXPECT_EQ(count_of(out_shutdown, "SOFTWARE"), known ? 0u : 1u) << out_shutdown;

    service_calls().clear();
    const std::string out_restart = captured([] { statdev_restart(); });
    // This list and the next share no model, so at most one restart is expected. Together they
    // hold the models shut down above plus 94 and 95.
    const bool zero = in(model, {{91, 91}, {94, 95}, {97, 104}, {107, 109}, {111, 111}, {114, 114}, {118, 118},
                                 {120, 120}, {125, 125}, {129, 129}});
    const bool with_ip = in(model, {{112, 113}, {115, 117}, {119, 119}, {121, 123}, {127, 128}, {138, 140}});
    std::vector<std::string> expected;
    if (zero) expected.push_back(restart_call(d, 2, 0, model));
    if (with_ip) expected.push_back(restart_call(d, 2, 0xC0A80114, model));
    EXPECT_EQ(calls("restart"), expected);
    EXPECT_EQ(out_restart.find("Uknown status device model ") != std::string::npos, !known) << out_restart;
  }
}

TEST_F(Changeover, ModelsOnlyRestarted) {
  const SDVIDX d = device("CAM1", "12ABC1", 2);
  for (WORD model : {94, 95}) {
    set_model(d, model);
    service_calls().clear();
    statdev_shutdown();
    statdev_restart();
    // The whole list is compared, not just the restarts, so a shutdown call for 94 or 95 would
    // fail here.
    EXPECT_EQ(service_calls(), std::vector<std::string>{restart_call(d, 2, 0, model)});
  }
}

TEST_F(Changeover, AnotherUnitsDeviceOnlyLosesItsIdSentFlag) {
  const SDVIDX mine = device("CAM1", "12ABC1", 2);
  const SDVIDX other = device("CAM2", "22ABC1", 2, 0, 2);
  for (SDVIDX d : {mine, other}) {
    set_model(d, 91);
    // Called for its effect: it leaves the flag set, so the later EXPECT_FALSE shows that the
    // shutdown cleared it.
    statdev_id_init_flag(d);
  }
  service_calls().clear();
  statdev_shutdown();
  EXPECT_EQ(service_calls(), std::vector<std::string>{shutdown_call(mine, 2, 91)});
  for (SDVIDX d : {mine, other}) EXPECT_FALSE(statdev_id_init_flag(d));  // cleared for both
  service_calls().clear();
  statdev_restart();
  EXPECT_EQ(service_calls(), std::vector<std::string>{restart_call(mine, 2, 0, 91)});
}

TEST_F(Changeover, PortShutdownCallsTheSerialDisplayModelsInOrder) {
  const SDVIDX on_port = device("CAM1", "13ABC1", 3);
  const SDVIDX elsewhere = device("CAM2", "14ABC1", 4);
  statdev_id_init_flag(elsewhere);
  service_calls().clear();
  statdev_port_shutdown(3);
  // One device gets four calls, one per model, whatever its own model is; the order is 91, 111,
  // 120, 114, not ascending.
  EXPECT_EQ(service_calls(), (std::vector<std::string>{shutdown_call(on_port, 3, 91), shutdown_call(on_port, 3, 111),
                                                       shutdown_call(on_port, 3, 120), shutdown_call(on_port, 3, 114)}));
  // The flag is cleared even though this device is on port 4 and got no shutdown call.
  EXPECT_FALSE(statdev_id_init_flag(elsewhere));
}

TEST_F(Changeover, PortRestartPicksTheFirstPortNotListed) {
  const SDVIDX a = device("A", "12AAA1", 2);
  const SDVIDX b = device("B", "13BBB1", 3, 0x0A000005);
  const SDVIDX c = device("C", "13CCC1", 3);
  const SDVIDX e = device("E", "14EEE1", 4);
  for (SDVIDX d : {a, b, c, e}) set_model(d, 91);
  // The chosen port is the first unlisted one in scan order.
  WORD first_unlisted = 0xFFFF;
  // 0xFFFF means nothing found yet. Only port 2 needs excluding, since no device here uses the
  // other listed port, 5.
  for (SDVIDX d : scan_all())
    if (first_unlisted == 0xFFFF && statdev_get_pport(d) != 2) first_unlisted = statdev_get_pport(d);
  const WORD listed[] = {2, 5};
  service_calls().clear();
  statdev_port_restart(91, 2, listed);
  // Both devices of the chosen port are restarted. The address of b is not passed, because model
  // 91 restarts with 0.
  const std::vector<std::string> on_port_3 = {restart_call(b, 3, 0, 91), restart_call(c, 3, 0, 91)};
  const std::vector<std::string> on_port_4 = {restart_call(e, 4, 0, 91)};
  EXPECT_EQ(service_calls(), first_unlisted == 3 ? on_port_3 : on_port_4);
  // With port 4 listed as well, port 3 is the one.
  const WORD listed2[] = {2, 4};
  service_calls().clear();
  statdev_port_restart(91, 2, listed2);
  EXPECT_EQ(service_calls(), on_port_3);
  // A networked model restarts with its address; a skipped one with nothing; an
  // unlisted one is reported.
  set_model(b, 112);
  service_calls().clear();
  // With a count of 0 no port is excluded. Only b has model 112, so c on the same port, still 91,
  // is left alone.
  statdev_port_restart(112, 0, listed);
  EXPECT_EQ(service_calls(), std::vector<std::string>{restart_call(b, 3, 0x0A000005, 112)});
  set_model(b, 134);
  service_calls().clear();
  statdev_port_restart(134, 0, listed);
  EXPECT_TRUE(service_calls().empty());
  set_model(b, 92);
  const std::string out = captured([&] { statdev_port_restart(92, 0, listed); });
  EXPECT_EQ(count_of(out, "SOFTWARE"), 1u) << out;
}

}  // namespace

}  // namespace QMX_UNITY_ID
