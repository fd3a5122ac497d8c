// The road of a crosspoint change to a display, in one process with the real parts and
// configured the way a user configures it: the display's SC record, through the
// program's configuration-message table, gives it the expression XPT(router::output);
// its first evaluation reads the output and so puts the display, under its own status
// device index, on the output's dependency queue. Then a fake video hub on a loopback
// socket reports a new crosspoint to the video hub driver, the router puts the output on
// the tally change list, the tally task walks the output's dependency queue and asks the
// display's driver for an evaluation, the TSL TCP client's task evaluates the display
// (__tally_single) and posts the change, and the display controller listening on
// another loopback socket receives the new text.
#include <gtest/gtest.h>

#include <string>

#include "comm/comm_port.h"
#include "config/cfg_msgtab.h"
#include "drivers/iprouter/bmvhe.h"
#include "router/rname.h"
#include "rdutslc_test_util.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_create.h"
#include "support/child_process.h"
#include "support/fake_videohub.h"
#include "system/system_hooks.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"
#include "tally/tallyque.h"
#include "wiring.h"

namespace QMX_UNITY_ID {

namespace {

using tslctest::FakeDisplay;
using tslctest::message_hex;
using tslctest::wait_until;

// The input a router output selects, as its device name ("" none).
std::string selected(MEMIDX router, MEMIDX output) {
  MEMIDX list[4];
  if (get_router_status5(output, list, 4) != 1) return "";
  char name[32] = "";
  get_router_input_name(router, name, sizeof name - 1, 1, list[0]);
  return name;
}

// An SC record (interface and port characters, address, expression, no edit position)
// handed to the handler the program's configuration-message table names for "SC", as a
// console's record is.
BOOL sc_record(const char* key, const std::string& expression) {
  QMXM_CREATE_FN handler = nullptr;
  if (!QMXM_index(STATDEV_MTYPE_SC, &handler, nullptr) || handler == nullptr) return FALSE;
  std::string record = std::string(key) + '\0' + expression + '\0' + "FFFF" + "FFFF";
  return handler(record.data(), nullptr, static_cast<WORD>(record.size()), CFG_SRC_CONSOLE, 255);
}

bool has_message(FakeDisplay& display, const std::string& hex) {
  for (const auto& m : display.messages())
    if (tslctest::hex(m) == hex) return true;
  return false;
}

class TallyRoad : public tslctest::RdutslcTest {};

TEST_F(TallyRoad, ACrosspointReportedByTheHubReachesTheDisplayAsItsNewText) {
  auto r = qmxtest::run_in_child([&] {
    // The program's wiring (the core and system rows stay as the test program has them),
    // then the router, the video hub driver and the tally engine with its tasks.
    const EXEC_HOOKS saved_exec = exec_hooks;
    const SYSTEM_HOOKS saved_system = system_hooks;
    wiring_fill();
    exec_hooks = saved_exec;
    system_hooks = saved_system;
    umd_hooks.xover_local_active2 = [](WORD, BOOL) -> BOOL { return TRUE; };
    ASSERT_TRUE(router_init());
    ASSERT_TRUE(bmvhe_init());
    tally_init();
    tally_setup();
    exec_task_thread_execute();
    ASSERT_TRUE(wait_until([] { return tally_task_running != FALSE; }));

    // A video hub of one output: it greets the driver with its full routing table and
    // reports a new crosspoint unasked.
    qmxtest::FakeVideoHub hub("127.0.0.1", 1, 16);
    ASSERT_TRUE(hub.bound());
    MEMIDX router = 0xFFFF;
    ASSERT_EQ(get_router_index("HUB", &router), RETVAL_CREATED);
    const MEMIDX output = create_router_output(router, "001[1]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
    ASSERT_NE(output, 0xFFFF);
    const std::string format = ":" + std::to_string(hub.port()) + ":" + std::to_string(hub.port());
    ASSERT_TRUE(bmvhe_setup(0, 0x7F000001, 0, format.c_str(), RM_BMVHE, router, TRUE));
    router_register(0, router, TRUE, bmvhe_init_fnc);
    ASSERT_TRUE(wait_until([&] { return selected(router, output) == "001[1]"; }));

    FakeDisplay display("127.0.0.2");
    // This unit is interface 1; the display's record key is "10CAM1" (interface 1, port
    // 0, address CAM1).
    exec_hooks.my_interface_no = [] { return WORD{1}; };
    const SDVIDX cam = bind("ROAD::cam", 1, "", display.address(), display.port(), 121, SD_RDU_TSLC, "10CAM1");
    ASSERT_GT(cam, DWORD{0xFFFF}) << "a status device's index as the allocator gives it";
    ASSERT_TRUE(wait_until([&] { return display.messages().size() >= 3; })) << "probes and the first text";

    // The user's configuration: the display shows the input the hub's output selects.
    ASSERT_TRUE(sc_record("10CAM1", "XPT(HUB::001[1])"));
    EXPECT_TRUE(wait_until([&] { return has_message(display, message_hex(1, "HUB::001[1]")); }))
        << "the expression evaluated";
    // Its evaluation registered the display on the output under its whole index.
    EXPECT_TRUE(wait_until([&] { return router_output_tally_object_queued(output, cam, TOOBJ_UMD) != FALSE; }));
    EXPECT_FALSE(router_output_tally_object_queued(output, cam & 0xFFFF, TOOBJ_UMD));
    const std::string expected = message_hex(1, "HUB::006[1]");
    EXPECT_FALSE(has_message(display, expected)) << "nothing shows the new crosspoint before the hub reports it";

    ASSERT_TRUE(hub.route(0, 5));
    EXPECT_TRUE(wait_until([&] { return selected(router, output) == "006[1]"; }));
    EXPECT_TRUE(wait_until([&] { return has_message(display, expected); })) << "the new crosspoint reaches the display";
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, cam);
    EXPECT_STREQ(text, "HUB::006[1]");
    printf("\n[%s]\n", ::testing::Test::HasFailure() ? "failed" : "ok");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  ASSERT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
