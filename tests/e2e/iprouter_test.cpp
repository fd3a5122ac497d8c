// The TCP router drivers through the real program: a unit in its own namespace (its
// address 127.0.0.2) is given a router of the model by a DR message on its console, and
// output control by an OC message; a fake router of that make listens on 127.0.0.2 at the
// model's port. Checked both ways on the wire: the driver's queries go out, a status
// reply changes the router output (seen through output control following it), and the
// take that output control asks for arrives as the router's take command.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"
#include "e2e/iprouter_messages.h"
#include "e2e/keywords_messages.h"
#include "support/fake_symphony.h"

namespace {

using e2e::Console;
using e2e::Unit;

constexpr int kSymphonyModel = 54;

// True when the fake has seen the take of `src` to `dst` within `ms`.
template <class Router>
bool took(Router& router, const std::string& dst, const std::string& src, long ms) {
  return e2e::wait_for([&] {
    for (const auto& t : router.takes())
      if (t.dst == dst && t.src == src) return true;
    return false;
  }, ms);
}

// Output MON1 follows the source of VTR1. The router starts with VTR1 on CAM1 and MON1 on
// CAM3: the queries read both, MON1 is taken to CAM1; a change of VTR1 to CAM7 notified
// by the router is followed by the take of MON1 to CAM7.
TEST(IpRouters, SymphonyQueriesNotificationsAndTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::FakeSymphony sym("127.0.0.2");
    ASSERT_TRUE(sym.bound());
    sym.preset("VTR1", "CAM1");
    sym.preset("MON1", "CAM3");
    Unit unit;
    e2e::write_record_file(unit, "VC", {e2e::vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")});
    ASSERT_TRUE(unit.start());
    Console console;
    ASSERT_TRUE(console.connect()) << unit.log_tail();
    ASSERT_TRUE(console.send_message(e2e::dr_network_router(kSymphonyModel, "SYM", "7F000002", 4, 4)));
    ASSERT_TRUE(console.send_message(e2e::oc_control("SYM", "MON1", "sv(*RE,ROC_TAKE)XPT('SYM::VTR1')")));
    ASSERT_TRUE(e2e::wait_for([&] { return sym.connected(); }, 30000)) << unit.log_tail();

    EXPECT_TRUE(took(sym, "MON1", "CAM1", 30000)) << sym.received() << unit.log_tail();
    EXPECT_EQ("CAM1", sym.source("MON1"));
    const std::vector<std::string> queries = sym.queries();
    EXPECT_NE(std::find(queries.begin(), queries.end(), "VTR1"), queries.end()) << sym.received();
    EXPECT_NE(sym.received().find("DI() { dst = \"VTR1\" }"), std::string::npos) << sym.received();

    // Router output control keeps a take open until the output's status confirms it (or
    // its time runs out): the change comes once MON1 has been read again.
    const size_t asked = sym.queries().size();
    ASSERT_TRUE(e2e::wait_for([&] {
      const std::vector<std::string> q = sym.queries();
      return std::find(q.begin() + static_cast<long>(asked), q.end(), "MON1") != q.end();
    }, 10000)) << sym.received();
    ASSERT_TRUE(sym.route("VTR1", "CAM7"));
    EXPECT_TRUE(took(sym, "MON1", "CAM7", 10000)) << sym.received() << unit.log_tail();
    EXPECT_NE(sym.received().find("RT() { dst = \"MON1\" src = \"CAM7\" }"), std::string::npos) << sym.received();
    EXPECT_EQ(sym.protocol_errors(), 0) << sym.received();
    EXPECT_EQ(sym.connections(), 1) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
