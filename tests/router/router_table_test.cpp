// Router table: find-or-create by name, set-up, kinds, numbers and change tests.
#include <cstring>
#include <string>

#include "platform/strutil.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

// Drives the router table through its public calls on a freshly initialised memory map and checks
// return codes, pool counts and recorded events. A test gets its router from make_router or
// get_router_index, usually shapes it with router_setup, then asks the predicates or change tests
// about it. Pool counts taken before and after a refused creation show that nothing stays
// allocated. The fixture's hooks append global events to recorded.gblnet, so a test that counts
// events clears that list after its own preparation.
class RouterTableTest : public RouterTest {};

// Used counts of the pools a router creation touches.
struct PoolCounts {
  // These are elements in use, not capacities, so equal counts before and after mean no net
  // allocation in these four pools.
  WORD routers, inputs, outputs, queue;
  bool operator==(const PoolCounts&) const = default;
};
PoolCounts pool_counts() {
  return {array_used(atp_router), array_used(atp_router_input), array_used(atp_router_output), array_used(atp_queue)};
}

TEST_F(RouterTableTest, EmptyNameFailsAndTakesNothing) {
  const PoolCounts before = pool_counts();
  // 1234 is a marker: starting from NONE would hide a failing call that wrote NONE into the
  // caller's index.
  MEMIDX index = 1234;
  EXPECT_EQ(get_router_index("", &index), RETVAL_FAIL);
  EXPECT_EQ(get_router_index(nullptr, &index), RETVAL_FAIL);
  EXPECT_EQ(index, 1234);
  EXPECT_EQ(pool_counts(), before);
}

TEST_F(RouterTableTest, StaticNameCreatesImplicitStaticVirtualRouterWithUnitKey) {
  MEMIDX index = NONE;
  ASSERT_EQ(get_router_index("*ST", &index), RETVAL_CREATED);
  EXPECT_TRUE(router_is_implicit(index));
  EXPECT_FALSE(router_is_explicit(index));
  EXPECT_TRUE(router_is_static(index));
  EXPECT_TRUE(router_is_virtual(index));
  EXPECT_TRUE(router_is_local(index));
  EXPECT_FALSE(router_locally_defined(index));
  char key[32];
  // The key is one interface character, a '0' and the name, so "*ST" gives 1 + 1 + 3 = 5
  // characters.
  ASSERT_EQ(get_router_address(key, sizeof key, index), 5u);
  EXPECT_EQ(std::string(key), std::string(1, static_cast<char>(get_faux_hex_char(my_interface_no))) + "0*ST");
  char name[32];
  EXPECT_EQ(get_router_name(name, sizeof name, index), 3u);
  EXPECT_STREQ(name, "*ST");
  // Both start at 99, unlike the expected 0 and 14, so a value router_info did not write would
  // show.
  WORD model = 99, port = 99;
  router_info(index, &model, &port);
  EXPECT_EQ(model, 0);
  EXPECT_EQ(port, 14);

  MEMIDX again = NONE;
  EXPECT_EQ(get_router_index("*ST", &again), RETVAL_FOUND);
  EXPECT_EQ(again, index);
}

// A name alike in its first 16 characters shares the address key of an existing
// router: it is refused and nothing of it stays (no element, no name, no key).
TEST_F(RouterTableTest, NameSharingAnAddressKeyIsRefusedAndGivesEverythingBack) {
  // The two names differ only in their 18th character, past the 16 that reach the key.
  const MEMIDX first = make_router("ABCDEFGHIJKLMNOP-1");
  const PoolCounts before = pool_counts();
  MEMIDX index = NONE;
  std::string out = captured([&] { EXPECT_EQ(get_router_index("ABCDEFGHIJKLMNOP-2", &index), RETVAL_FAIL); });
  EXPECT_EQ(count_of(out, "WARNING"), 1u) << out;
  EXPECT_EQ(pool_counts(), before);
  EXPECT_FALSE(find_router_index("ABCDEFGHIJKLMNOP-2", &index));
  char key[32];
  get_router_address(key, sizeof key, first);
  WORD holder = NONE;
  // The key must still lead to the first router; undoing the refused creation by deleting the
  // shared key would lose it.
  ASSERT_TRUE(hash_raddr_get_index(ht_raddr, key, &holder));
  EXPECT_EQ(holder, first);
  // The first router is still whole.
  MEMIDX found = NONE;
  EXPECT_EQ(get_router_index("ABCDEFGHIJKLMNOP-1", &found), RETVAL_FOUND);
  EXPECT_EQ(found, first);
}

TEST_F(RouterTableTest, SetupCutsSizesAboveCapacity) {
  const MEMIDX r = make_router("R1");
  std::string out = captured([&] {
    // 5000 outputs are cut to 4096 while 10 inputs fit, hence exactly one warning. The interface
    // (3) comes before the port (2) here, whereas router_change takes the interface last.
    EXPECT_TRUE(router_setup(r, 5000, 10, 1, 3, 2, 0, 0, FALSE, FALSE, TRUE, "9600,8,N,1"));
  });
  EXPECT_EQ(count_of(out, "WARNING"), 1u) << out;
  EXPECT_EQ(count_of(out, "Created router size too large - truncated"), 1u) << out;
  // The stored count is the capacity: a redefinition with 4096 outputs is no change.
  EXPECT_FALSE(router_change(r, 4096, 10, 1, 2, FALSE, TRUE, "R1", "9600,8,N,1", 3));
  EXPECT_TRUE(router_locally_defined(r));
  EXPECT_TRUE(router_is_explicit(r));
}

TEST_F(RouterTableTest, VirtualModels) {
  const MEMIDX r = make_router("V");
  const struct {
    WORD model;
    BOOL is_virtual;
  } cases[] = {{0, TRUE}, {90, TRUE}, {32, TRUE}, {1, FALSE}};
  // One router takes all the models in turn, so each set-up must also replace the kind left by the
  // row before.
  for (const auto& c : cases) {
    router_setup(r, 16, 16, c.model, 56, 14, 0, 0, FALSE, FALSE, FALSE, "");
    EXPECT_EQ(router_is_virtual(r), c.is_virtual) << "model " << c.model;
    EXPECT_EQ(router_model_is_virtual(c.model), c.is_virtual) << "model " << c.model;
  }
}

TEST_F(RouterTableTest, ChangeTests) {
  const MEMIDX r = make_router("CH");
  router_setup(r, 32, 16, 1, 3, 2, 0, 0, FALSE, FALSE, TRUE, "F1");
  // Events of the set-up are dropped, so the single one counted below comes from router_change,
  // which reports an update even when nothing differs.
  recorded.gblnet.clear();
  EXPECT_FALSE(router_change(r, 32, 16, 1, 2, FALSE, TRUE, "CH", "F1", 3));
  ASSERT_EQ(recorded.gblnet.size(), 1u);
  EXPECT_EQ(recorded.gblnet[0].first, GBLEVT_ROUTER_UPDATE);
  EXPECT_EQ(recorded.gblnet[0].second, r);

  const struct {
    WORD outputs, inputs, model, port;
    const char* name;
    const char* format;
    // Each row departs from the baseline in exactly one field, so a TRUE can be traced to that
    // field.
    WORD interface_no;
  } differences[] = {
      {33, 16, 1, 2, "CH", "F1", 3}, {32, 17, 1, 2, "CH", "F1", 3}, {32, 16, 2, 2, "CH", "F1", 3},
      {32, 16, 1, 4, "CH", "F1", 3}, {32, 16, 1, 2, "CX", "F1", 3}, {32, 16, 1, 2, "CH", "F2", 3},
      {32, 16, 1, 2, "CH", "F1", 4},
  };
  for (const auto& d : differences) {
    // The baseline is restored for each row, so a row is never compared with what an earlier one
    // may have stored.
    router_setup(r, 32, 16, 1, 3, 2, 0, 0, FALSE, FALSE, TRUE, "F1");
    EXPECT_TRUE(router_change(r, d.outputs, d.inputs, d.model, d.port, FALSE, TRUE, d.name, d.format, d.interface_no))
        << d.outputs << " " << d.inputs << " " << d.model << " " << d.port << " " << d.name << " " << d.format;
  }
  // The format of a Sony MVS-8000 switcher never changes.
  EXPECT_FALSE(router_format_change(28, 0, r, "X"));
  // The first call stores "F9", which is why the same call repeated finds no change.
  EXPECT_TRUE(router_format_change(1, 0, r, "F9"));
  EXPECT_FALSE(router_format_change(1, 0, r, "F9"));
  // Model change tests.
  router_setup(r, 32, 16, 1, 3, 2, 0, 0, FALSE, FALSE, TRUE, "F1");
  // The baseline is port 2 and model 1: the same pair is no change, while model 5 or port 3 is
  // one.
  EXPECT_FALSE(router_model_change(r, 2, 1, FALSE, FALSE));
  EXPECT_TRUE(router_model_change(r, 2, 5, FALSE, FALSE));
  // The last flag alone turns an equal pair into a change, yet with both flags set even port 3 is
  // none.
  EXPECT_TRUE(router_model_change(r, 2, 1, FALSE, TRUE));
  EXPECT_TRUE(router_model_change(r, 3, 1, FALSE, FALSE));
  EXPECT_FALSE(router_model_change(r, 3, 1, TRUE, TRUE));
}

// Numbers are handed out from 0 and given back at every destroy, so the number of
// a destroyed input is the next one handed out.
TEST_F(RouterTableTest, InputNumbersAreGivenBackAtDestroy) {
  const MEMIDX r = make_router("N");
  const MEMIDX a = create_router_input(r, "A", 1, CM_CREATE_NEW, NONE);
  const MEMIDX b = create_router_input(r, "B", 1, CM_CREATE_NEW, NONE);
  auto number = [](MEMIDX input) {
    auto* in = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, input, __FILE__, __LINE__));
    const WORD n = in ? in->input_no : NONE;
    if (in) array_unlock_element(atp_router_input, __FILE__, __LINE__);
    return n;
  };
  EXPECT_EQ(number(a), 0);
  EXPECT_EQ(number(b), 1);
  router_input_destroy(r, a);
  const MEMIDX c = create_router_input(r, "C", 1, CM_CREATE_NEW, NONE);
  // B still holds 1, so the new input fills the gap at 0 instead of continuing at 2.
  EXPECT_EQ(number(c), 0);
  const MEMIDX out1 = create_router_output(r, "O1", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  router_output_destroy(r, out1);
  const MEMIDX out2 = create_router_output(r, "O2", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, out2, __FILE__, __LINE__));
  ASSERT_NE(o, nullptr);
  // Output numbers run apart from input numbers: two inputs are alive, yet the output gets 0.
  EXPECT_EQ(o->output_no, 0);
  array_unlock_element(atp_router_output, __FILE__, __LINE__);
}

TEST_F(RouterTableTest, RemoteRouterRaisesCreateAndDeleteEvents) {
  const MEMIDX r = make_router("REM");
  // Cleared after make_router, so only the set-up and the destroy can account for the two events.
  recorded.gblnet.clear();
  router_setup(r, 8, 8, 1, 7, 2, 0, 0, TRUE, FALSE, TRUE, "");
  EXPECT_TRUE(router_is_remote(r));
  EXPECT_FALSE(router_is_local(r));
  router_destroy(r);
  ASSERT_EQ(recorded.gblnet.size(), 2u);
  EXPECT_EQ(recorded.gblnet[0].first, GBLEVT_ROUTER_CREATE);
  EXPECT_EQ(recorded.gblnet[1].first, GBLEVT_ROUTER_DELETE);
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
