// Input and output names: the RI, RO, SN, DN, LSN, LDN, PRI and PRO handlers called
// with byte buffers, the remove handlers, the notices, and the name queries. The store,
// the tally rows and the driver's init_fnc are recorded.
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "router/rdefine.h"
#include "router/rname.h"
#include "router/rlocal.h"
#include "router_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::routertest;

namespace routertest {
namespace {

using Handler = BOOL (*)(char*, WORD*, WORD, WORD, WORD);

// What the replaced calls record. It lives at namespace scope because the lambdas that fill it
// capture nothing, and SetUp empties it for each test.
struct NameLog {
  std::vector<std::string> stores;  // "store <mtype> <length>"
  int calc_posts = 0;
};
NameLog name_log;

// Replaces the store call and keeps the default for the others. It records the message type and
// length and reports success without storing anything.
const ROUTER_DEFINE_CALLS recording_store = {
    .store =
        [](WORD mtype, const char*, WORD length, WORD, const char*, int) -> BOOL {
      name_log.stores.push_back("store " + std::to_string(mtype) + " " + std::to_string(length));
      return TRUE;
    },
    .delete_by_index = router_define_calls_default.delete_by_index,
    .device_setup = router_define_calls_default.device_setup,
    .device_remove = router_define_calls_default.device_remove,
    .loading = router_define_calls_default.loading,
};

// Fields joined, each terminated field with its NUL; fixed fields as given.
struct Body {
  std::string bytes;
  // Appends the text and one NUL. The string type keeps embedded NULs, so the size of bytes is the
  // true message length.
  Body& z(const std::string& text) {
    bytes += text;
    bytes.push_back('\0');
    return *this;
  }
  // Appends a field of fixed width without a NUL; the caller supplies the exact number of
  // characters.
  Body& f(const std::string& text) {
    bytes += text;
    return *this;
  }
};
// Body of an SN or DN message: two hex digits of priority and two style characters, then the short
// and the long label. The label priorities, two hex digits per label, come last and may be left
// out.
Body sn(const char* router, const char* io, const char* prio, const char* styles, const char* short_label,
        const char* long_label, const char* label_priorities = "") {
  Body b;
  b.z(router).z(io).f(prio).f(styles).z(short_label).z(long_label).f(label_priorities);
  return b;
}
// Body of an RI message, and also of an RO message when the two type digits are given.
Body ri(const char* router, const char* io, const char* device, const char* types = "") {
  Body b;
  b.z(router).z(io).z(device).f(types);
  return b;
}
// Body of an LSN or LDN message. The area is two digits and counts from 1, so "02" is area 1 in
// the rlocal calls.
Body lsn(const char* router, const char* io, const char* area, const char* label) {
  Body b;
  b.z(router).z(io).f(area).z(label);
  return b;
}
// Body of a PRI or PRO message. The mask digit is followed by a blank, and the two styles belong
// to the short and the long redirect in that order.
Body pri(const char* mask, const char* router, const char* io, const char* short_redirect,
         const char* long_redirect, const char* styles, const char* reentry) {
  Body b;
  b.f(mask).f(" ").z(router).z(io).z(short_redirect).z(long_redirect).f(styles).f(reentry);
  return b;
}

template <class T>
T record(WORD array, MEMIDX index) {
  // The element is copied while locked and returned by value, so the caller holds no lock. An
  // index that cannot be locked gives a zeroed record. The copy does not follow later changes, so
  // tests read again after each message.
  T copy{};
  void* p = array_lock_element(array, index, __FILE__, __LINE__);
  if (p) {
    copy = *static_cast<T*>(p);
    array_unlock_element(array, __FILE__, __LINE__);
  }
  return copy;
}
ROUTER_INPUT input_at(MEMIDX i) { return record<ROUTER_INPUT>(atp_router_input, i); }
ROUTER_OUTPUT output_at(MEMIDX o) { return record<ROUTER_OUTPUT>(atp_router_output, o); }
// Label priorities are hex text in the message, so the expected number is read with base 16.
WORD hex_of(const char* text) { return static_cast<WORD>(strtoul(text, nullptr, 16)); }

// Sends message bodies straight to the handlers and looks at the results: the records, the
// recorded stores and the driver events.
class NameTest : public RouterTest {
 protected:
  // The recorders are installed after the base set-up. debug_flag[1] is switched on because the
  // name handlers change nothing while it is off, apart from the redirects.
  void SetUp() override {
    RouterTest::SetUp();
    name_log = NameLog{};
    router_define_calls = recording_store;
    router_hooks._tally_calc_post = [](WORD, const char*, int) { ++name_log.calc_posts; };
    saved_flag_ = debug_flag[1];
    debug_flag[1] = TRUE;
  }
  // The store calls and the flag are global, so both go back to their earlier values before the
  // base class tears down.
  void TearDown() override {
    router_define_calls = router_define_calls_default;
    debug_flag[1] = saved_flag_;
    RouterTest::TearDown();
  }
  // The handler on a copy of the body with stale bytes after it, as a message buffer has.
  BOOL send(Handler fn, const Body& body, WORD* used = nullptr) {
    // The 64 stale bytes contain no NUL. A handler that looked for a terminator beyond the given
    // length would pick up Z characters.
    std::string buffer = body.bytes;
    buffer.append(64, 'Z');
    BOOL result = FALSE;
    last_output_ = captured([&] {
      // The length covers the body alone, not the stale bytes. The handler gets a writable copy,
      // so the caller's body can be sent again.
      result = fn(buffer.data(), used, static_cast<WORD>(body.bytes.size()), 3, 255);
    });
    return result;
  }
  // A pure lookup that gives NONE for an unknown name, so tests can use it to show that a router
  // was not made.
  MEMIDX router_of(const char* name) {
    MEMIDX index = NONE;
    return find_router_index(name, &index) ? index : NONE;
  }
  // The first FALSE turns off creation, which the fixtures elsewhere turn on with TRUE. A missing
  // router or input gives NONE.
  MEMIDX input_of(const char* router, const char* name) {
    const MEMIDX r = router_of(router);
    return r == NONE ? NONE : find_router_input(r, name, FALSE, FALSE);
  }
  MEMIDX output_of(const char* router, const char* name) {
    const MEMIDX r = router_of(router);
    return r == NONE ? NONE : find_router_output(r, name, FALSE, FALSE);
  }
  // Reduces the recorded driver calls to their event codes, in the order they came.
  std::vector<WORD> events() const {
    std::vector<WORD> e;
    for (const auto& x : io_events) e.push_back(x.event);
    return e;
  }
  std::string last_output_;

 private:
  BOOL saved_flag_ = TRUE;
};

// ---- SN / DN ----

struct PriorityCase {
  const char* name;
  // Two hex digits, or empty to leave the field out of the message.
  const char* label_priorities;  // of the second SN
  bool replaced;
};

class SnPriority : public NameTest, public ::testing::WithParamInterface<PriorityCase> {};

// A lower number is the stronger priority. Against a label stored at 5, priorities 3 and 5 replace
// it and 6 does not. A 0, given or implied by a missing field, does not replace it either,
// although it is the lowest number.
TEST_P(SnPriority, ShortLabelStoredAtFiveIsReplacedOnlyByAStrongerOrEqualPriority) {
  const PriorityCase& c = GetParam();
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "3A", "OLD", "", "05")));
  const MEMIDX i = input_of("R", "CAM1");
  ASSERT_NE(i, NONE);
  // Makes sure the first message really stored priority 5; the cases below mean nothing otherwise.
  ASSERT_EQ(input_at(i).name_priority[0], 5);
  send(router_input_name, sn("R", "CAM1", "01", "3A", "NEW", "", c.label_priorities));
  EXPECT_STREQ(input_at(i).short_name, c.replaced ? "NEW" : "OLD");
  // After a replacement the new priority is stored with the label, so 03 makes the next comparison
  // stricter. After a refusal the 5 stays.
  EXPECT_EQ(input_at(i).name_priority[0], c.replaced ? hex_of(c.label_priorities) : 5);
}

INSTANTIATE_TEST_SUITE_P(Names, SnPriority,
                         ::testing::Values(PriorityCase{"p03", "03", true}, PriorityCase{"p05", "05", true},
                                           PriorityCase{"p06", "06", false}, PriorityCase{"p00", "00", false},
                                           PriorityCase{"absent", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The first label carries no priority and is stored at 0. FF may replace it but is kept as 0, so
// it leaves no lasting claim on the label.
TEST_F(NameTest, PriorityFFIsAcceptedOverZeroAndStoredAsZero) {
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "3A", "OLD", "")));
  const MEMIDX i = input_of("R", "CAM1");
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "3A", "FF", "", "FF")));
  EXPECT_STREQ(input_at(i).short_name, "FF");
  EXPECT_EQ(input_at(i).name_priority[0], 0);
  // Stored as 0: any later priority replaces it.
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "3A", "LATER", "", "09")));
  EXPECT_STREQ(input_at(i).short_name, "LATER");
}

TEST_F(NameTest, RepeatedNameIsNotStoredAgainWhileRepeatedDeletesAre) {
  WORD used = 0;
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "02", "2B", "S", "LONG"), &used));
  // The handler reports the bytes it consumed: "R" 2, "CAM1" 5, priority 2, styles 2, "S" 2 and
  // "LONG" 5, with the NULs counted, which makes 18.
  EXPECT_EQ(used, 2 + 5 + 2 + 2 + 2 + 5);
  // An identical message returns FALSE and is not stored again; the store list still holds the one
  // entry of 18 bytes.
  EXPECT_FALSE(send(router_input_name, sn("R", "CAM1", "02", "2B", "S", "LONG")));
  EXPECT_EQ(name_log.stores, (std::vector<std::string>{"store 3 18"}));
  // With both labels empty the message is a delete. It returns TRUE and is stored on both rounds,
  // which brings the total to 3.
  for (int n = 0; n < 2; ++n) EXPECT_TRUE(send(router_input_name, sn("R", "CAM1", "00", "00", "", "")));
  EXPECT_EQ(name_log.stores.size(), 3u);
}

struct DeleteCase {
  const char* name;
  bool output;
  // The driver's delete event: 10 for an input, 9 for an output.
  WORD event;
};
class NameDelete : public NameTest, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(NameDelete, ResetsStylesAndPriorityAndTellsTheDriver) {
  const DeleteCase& c = GetParam();
  // The router and its driver are set up before the first name, so the delete has a driver to
  // tell.
  const MEMIDX r = make_router("R");
  router_port_set(r, 2, recording_init_fnc);
  const Handler fn = c.output ? router_output_name : router_input_name;
  ASSERT_TRUE(send(fn, sn("R", "X", "07", "2B", "S", "L")));
  const MEMIDX io = c.output ? output_of("R", "X") : input_of("R", "X");
  ASSERT_NE(io, NONE);
  // Drops the events from creating and naming the I/O, so those checked below come from the
  // delete.
  io_events.clear();
  // The delete carries styles "2B" on purpose. They must not be taken over: the record goes back
  // to DS_LONG and DS_STYLEA, with priority 0.
  ASSERT_TRUE(send(fn, sn("R", "X", "00", "2B", "", "")));
  const STYLE a = c.output ? output_at(io).styleA : input_at(io).styleA;
  const STYLE b = c.output ? output_at(io).styleB : input_at(io).styleB;
  const WORD priority = c.output ? output_at(io).priority : input_at(io).priority;
  EXPECT_EQ(a, DS_LONG);
  EXPECT_EQ(b, DS_STYLEA);
  EXPECT_EQ(priority, 0);
  const std::vector<WORD> e = events();
  // The event is searched for and not compared as a whole list, because a delete may raise others
  // beside it.
  EXPECT_NE(std::find(e.begin(), e.end(), c.event), e.end());
  // Type 2 is stored for an output and 3 for an input. The length is 2 + 2 + 2 + 2 + 1 + 1 = 10,
  // the last two being the empty labels.
  EXPECT_EQ(name_log.stores.back(), std::string("store ") + (c.output ? "2" : "3") + " 10");
}

INSTANTIATE_TEST_SUITE_P(Names, NameDelete,
                         ::testing::Values(DeleteCase{"input", false, 10}, DeleteCase{"output", true, 9}),
                         [](const auto& info) { return std::string(info.param.name); });

// A short label that repeats the I/O's own name, with an empty long label, is treated as a delete.
// Both labels and both configured flags must go, although the message is not empty.
TEST_F(NameTest, ShortLabelEqualToTheNameActsAsNoLabels) {
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "3A", "S", "L")));
  const MEMIDX i = input_of("R", "CAM1");
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "00", "3A", "CAM1", "")));
  EXPECT_STREQ(input_at(i).short_name, "");
  EXPECT_STREQ(input_at(i).long_name, "");
  EXPECT_EQ(input_at(i).flags & (RIO_FLAG_SHORT_CFG | RIO_FLAG_LONG_CFG), 0u);
  // For an unknown I/O the same message creates nothing.
  EXPECT_FALSE(send(router_input_name, sn("R", "CAM2", "00", "3A", "CAM2", "")));
  // The I/O is not made just to have its labels deleted.
  EXPECT_EQ(input_of("R", "CAM2"), NONE);
}

TEST_F(NameTest, UnknownRouterIsMadeImplicitlyWithAnInputOnlyWhenLabelled) {
  // Without labels the message returns FALSE but leaves the new router behind, with no input in
  // it. The second message has a label and makes its input as well.
  EXPECT_FALSE(send(router_input_name, sn("NEWR", "A", "00", "3A", "", "")));
  ASSERT_NE(router_of("NEWR"), NONE);
  EXPECT_EQ(input_of("NEWR", "A"), NONE);
  EXPECT_TRUE(send(router_input_name, sn("NEWR", "B", "00", "3A", "LAB", "")));
  EXPECT_NE(input_of("NEWR", "B"), NONE);
}

TEST_F(NameTest, MessageProcessFlagOffChangesNothingButRedirectsStillApply) {
  // The target is set up while the flag is still on, because the redirect below needs a label to
  // fetch.
  ASSERT_TRUE(send(router_input_name, sn("R2", "CAM1", "01", "3A", "TARGET", "")));
  debug_flag[1] = FALSE;
  // With the flag off the handler returns TRUE, yet not even the router is made. The result alone
  // therefore does not show that anything happened.
  EXPECT_TRUE(send(router_input_name, sn("R", "X", "01", "3A", "S", "")));
  EXPECT_EQ(router_of("R"), NONE);
  EXPECT_TRUE(send(router_input_create, ri("R", "X", "")));
  EXPECT_EQ(router_of("R"), NONE);
  WORD used = 0;
  // The redirect handler does not depend on the flag. It makes router R and input X and copies the
  // label "TARGET" from R2::CAM1.
  send(router_input_name_migrate, pri("1", "R", "X", "R2::CAM1", "", "30", "0"), &used);
  const MEMIDX x = input_of("R", "X");
  ASSERT_NE(x, NONE);
  EXPECT_STREQ(input_at(x).short_name, "TARGET");
  EXPECT_EQ(name_log.stores.size(), 2u);  // the first SN, then the PRI
}

// ---- Notices ----

TEST_F(NameTest, OneLabelChangeGivesTheNoticesInOrderThenARepeatGivesNone) {
  const MEMIDX r = make_router("R");
  router_port_set(r, 2, recording_init_fnc);
  ASSERT_TRUE(send(router_input_create, ri("R", "CAM1", "")));
  const MEMIDX i = input_of("R", "CAM1");
  // Creating the input raises events of its own, so the logs are emptied to leave just those of
  // the label change.
  io_events.clear();
  recorded.handover.clear();
  ASSERT_TRUE(send(router_input_name, sn("R", "CAM1", "01", "2A", "SHORT", "")));
  // The order matters as well as the set of events. In the handover log the tally entry must
  // likewise come before the new-device call.
  EXPECT_EQ(events(), (std::vector<WORD>{6, 12, 8, 21}));
  EXPECT_EQ(recorded.handover,
            (std::vector<std::string>{"tally2 " + std::to_string(i) + " 1", "newdev"}));
  io_events.clear();
  recorded.handover.clear();
  // An unchanged label still gives the driver event 12, but neither the tally nor the new-device
  // call is reached.
  EXPECT_FALSE(send(router_input_name, sn("R", "CAM1", "01", "2A", "SHORT", "")));
  EXPECT_EQ(events(), (std::vector<WORD>{12}));  // the update notice only
  EXPECT_TRUE(recorded.handover.empty());
  // The output build: its own events and comm_new_device for an output.
  ASSERT_TRUE(send(router_output_create, ri("R", "MON", "", "10")));
  io_events.clear();
  ASSERT_TRUE(send(router_output_name, sn("R", "MON", "01", "2B", "M", "")));
  std::vector<WORD> e = events();
  // Events 1 and 2 offer the output to the driver. They are taken out so that the comparison
  // covers just the notices of the label change.
  e.erase(std::remove_if(e.begin(), e.end(), [](WORD v) { return v == 1 || v == 2; }), e.end());
  // Events 5, 11 and 7 take the places of the input's 6, 12 and 8. Events 23 and 24 follow.
  EXPECT_EQ(e, (std::vector<WORD>{5, 11, 7, 23, 24}));
}

TEST_F(NameTest, LocalLabelNoticesAndTheDeleteWhenNoLabelsAreLeft) {
  // Area "01" has to lie within the configured count, or the message would be refused.
  name_tally_area_count = 4;
  const MEMIDX r = make_router("R");
  router_port_set(r, 2, recording_init_fnc);
  ASSERT_TRUE(send(router_output_create, ri("R", "MON", "", "10")));
  const MEMIDX o = output_of("R", "MON");
  io_events.clear();
  recorded.handover.clear();
  // The output had no labels, so this is a first label. The stored length is 2 + 4 + 2 + 6 = 14,
  // with the NULs of "R", "MON" and "AREA1" counted.
  ASSERT_TRUE(send(router_output_local_name, lsn("R", "MON", "01", "AREA1")));
  std::vector<WORD> e = events();
  e.erase(std::remove_if(e.begin(), e.end(), [](WORD v) { return v == 1 || v == 2; }), e.end());
  EXPECT_EQ(e, (std::vector<WORD>{11, 5, 7, 25}));
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"tally2 " + std::to_string(o) + " 2"}));
  EXPECT_EQ(name_log.stores.back(), "store 45 14");
  io_events.clear();
  // An empty text removes the one label the output had. With none left the driver gets the delete
  // event 9 in place of 11, and the styles return to their defaults.
  ASSERT_TRUE(send(router_output_local_name, lsn("R", "MON", "01", "")));
  e = events();
  e.erase(std::remove_if(e.begin(), e.end(), [](WORD v) { return v == 1 || v == 2; }), e.end());
  EXPECT_EQ(e, (std::vector<WORD>{9, 5, 7, 25}));
  EXPECT_EQ(output_at(o).styleA, DS_LONG);
}

// ---- RI, RO, LSN, PRI ----

struct Scenario {
  const char* name;
  // A function object and not a plain body, so the cases can stand in one table. The fixture class
  // is named here before it is defined, which a reference parameter allows.
  std::function<void(class ScenarioTest&)> run;
};
// The using lines make protected members public, because the scenario lambdas are not members of
// the fixture.
class ScenarioTest : public NameTest, public ::testing::WithParamInterface<Scenario> {
 public:
  using NameTest::input_of;
  using NameTest::last_output_;
  using NameTest::output_of;
  using NameTest::router_of;
  using NameTest::send;
};

// Each scenario runs as its own test on a fresh fixture. An ASSERT inside a lambda leaves only
// that lambda, which is enough because nothing follows the call in the test body.
const Scenario kScenarios[] = {
    {"RiExistingNameAttachesDevice",
     [](ScenarioTest& t) {
       ASSERT_TRUE(t.send(router_input_create, ri("R", "CAM1", "")));
       // Forgets the store of the first record, so the empty list below speaks for the second
       // record alone.
       name_log.stores.clear();
       EXPECT_TRUE(t.send(router_input_create, ri("R", "CAM1", "001[1]")));
       EXPECT_TRUE(name_log.stores.empty());
       const MEMIDX r = t.router_of("R");
       // Name kind 1 is the device name and 0 the configured name. Both must lead to the same
       // input, which shows the device was attached to it and no second input made.
       EXPECT_EQ(get_router_input_index(r, "001[1]", 1), get_router_input_index(r, "CAM1", 0));
       EXPECT_TRUE(input_at(t.input_of("R", "CAM1")).flags & RIO_FLAG_DEFINED);
     }},
    {"RiEmptyNameIsOfferedThenRefused",
     [](ScenarioTest& t) {
       // The record is handed to the store before the empty name is refused, so one store is seen
       // although the result is FALSE. Its length is 2 + 1 + 5 = 8.
       EXPECT_FALSE(t.send(router_input_create, ri("R", "", "DEV9")));
       EXPECT_EQ(name_log.stores, (std::vector<std::string>{"store 4 8"}));
     }},
    {"RoTypeChangeIsStoredAgain",
     [](ScenarioTest& t) {
       ASSERT_TRUE(t.send(router_output_create, ri("R", "MON", "", "10")));
       EXPECT_EQ(output_at(t.output_of("R", "MON")).output_type, OPT_SWITCH);
       EXPECT_EQ(output_at(t.output_of("R", "MON")).control_type, CT_PREDEFINED);
       // The same record again returns TRUE, as the first did, but is not stored a second time.
       EXPECT_TRUE(t.send(router_output_create, ri("R", "MON", "", "10")));
       EXPECT_EQ(name_log.stores.size(), 1u);
       WORD used = 0;
       EXPECT_TRUE(t.send(router_output_create, ri("R", "MON", "", "23"), &used));
       // "R" 2, "MON" 4, the empty device name 1 and the two type digits make 9.
       EXPECT_EQ(used, 9);
       // A changed type counts as new data: the record is stored again and both types of the
       // existing output are replaced.
       EXPECT_EQ(name_log.stores.size(), 2u);
       EXPECT_EQ(output_at(t.output_of("R", "MON")).output_type, OPT_MIXER);
       EXPECT_EQ(output_at(t.output_of("R", "MON")).control_type, CT_FOLLOW);
     }},
    {"LsnAreaOutOfRangeIsRefusedSilently",
     [](ScenarioTest& t) {
       name_tally_area_count = 4;
       // Areas in the message run from 1 to the count. 0 and 5 lie just outside for a count of 4.
       for (const char* area : {"00", "05"}) {
         EXPECT_FALSE(t.send(router_input_local_name, lsn("R", "CAM1", area, "LOCAL")));
         EXPECT_EQ(count_of(t.last_output_, "WARNING"), 0u);
       }
       // The area is refused before the router is looked up or made, so nothing is left behind.
       EXPECT_EQ(t.router_of("R"), NONE);
       EXPECT_TRUE(name_log.stores.empty());
     }},
    {"LsnSetsThenLabelEqualToNameRemoves",
     [](ScenarioTest& t) {
       name_tally_area_count = 4;
       ASSERT_TRUE(t.send(router_input_local_name, lsn("R", "CAM1", "02", "LOCAL")));
       const MEMIDX i = t.input_of("R", "CAM1");
       char text[96] = {};
       // Area "02" of the message is area 1 here. The result is the length of "LOCAL".
       EXPECT_EQ(rlocal_get(FALSE, 1, i, text, sizeof text), 5);
       EXPECT_TRUE(input_at(i).flags & RIO_FLAG_LOCAL);
       EXPECT_EQ(name_log.stores, (std::vector<std::string>{"store 46 15"}));
       // A local label equal to the I/O's name removes the label and its flag. The removal is
       // stored like the setting was, so two stores are expected.
       ASSERT_TRUE(t.send(router_input_local_name, lsn("R", "CAM1", "02", "CAM1")));
       EXPECT_EQ(rlocal_get(FALSE, 1, i, text, sizeof text), 0);
       EXPECT_FALSE(input_at(i).flags & RIO_FLAG_LOCAL);
       EXPECT_EQ(name_log.stores.size(), 2u);
     }},
    {"PriStylesZeroClearsBothRedirects",
     [](ScenarioTest& t) {
       WORD used = 0;
       // Styles "12" set a short and a long redirect. The targets need no labels for this; the
       // flags and the target names are what counts here.
       t.send(router_input_name_migrate, pri("1", "R", "X", "R2::A", "R2::B", "12", "0"), &used);
       const MEMIDX x = t.input_of("R", "X");
       ASSERT_TRUE(input_at(x).flags & RIO_FLAG_LONG_REDIRECT);
       // The target names are still given, but styles "00" win over them: both flags go and the
       // short target name is emptied.
       EXPECT_TRUE(t.send(router_input_name_migrate, pri("1", "R", "X", "R2::A", "R2::B", "00", "0"), &used));
       EXPECT_EQ(input_at(x).flags & (RIO_FLAG_SHORT_REDIRECT | RIO_FLAG_LONG_REDIRECT), 0u);
       EXPECT_STREQ(input_at(x).short_redirect, "");
       EXPECT_EQ(input_at(x).redirect_style[1], 0);
       // Nothing set any more: the same message changes nothing and is not stored.
       const size_t stores = name_log.stores.size();
       EXPECT_FALSE(t.send(router_input_name_migrate, pri("1", "R", "X", "R2::A", "R2::B", "00", "0"), &used));
       EXPECT_EQ(name_log.stores.size(), stores);
     }},
    {"PriTakesTheTargetShortLabelOrItsName",
     [](ScenarioTest& t) {
       ASSERT_TRUE(t.send(router_input_name, sn("R2", "CAM1", "01", "3A", "C1SHORT", "")));
       WORD used = 0;
       // Mask 1 with styles "30" redirects the short label. X does not exist yet and is made by
       // the message.
       EXPECT_TRUE(t.send(router_input_name_migrate, pri("1", "R", "X", "R2::CAM1", "", "30", "0"), &used));
       const MEMIDX x = t.input_of("R", "X");
       EXPECT_STREQ(input_at(x).short_name, "C1SHORT");
       EXPECT_TRUE(input_at(x).flags & RIO_FLAG_SHORT_REDIRECT);
       EXPECT_EQ(input_at(x).redirect_style[0], 3);
       // The redirect is stored with the number of bytes the handler consumed.
       EXPECT_EQ(name_log.stores.back(), "store 42 " + std::to_string(used));
       // A target without a short label gives its name as written.
       ASSERT_NE(find_router_input(t.router_of("R2"), "BARE", TRUE, FALSE), NONE);
       t.send(router_input_name_migrate, pri("1", "R", "Y", "R2::BARE", "", "30", "0"));
       EXPECT_STREQ(input_at(t.input_of("R", "Y")).short_name, "BARE");
     }},
    {"PriUnknownTargetLeavesLabelsAndAnEmptyRouter",
     [](ScenarioTest& t) {
       ASSERT_TRUE(t.send(router_input_name, sn("R", "X", "01", "3A", "KEEP", "")));
       // Looking up the target makes router R9 but no input in it. The label X already had stays,
       // since there is nothing to replace it with.
       t.send(router_input_name_migrate, pri("1", "R", "X", "R9::NOPE", "", "30", "0"));
       EXPECT_STREQ(input_at(t.input_of("R", "X")).short_name, "KEEP");
       const MEMIDX r9 = t.router_of("R9");
       ASSERT_NE(r9, NONE);
       WORD i = 0;
       bool any = false;
       // array_scan2 moves i to the next used entry, and the loop steps past it. Any input that
       // belongs to R9 would show.
       for (; array_scan2(atp_router_input, &i); ++i) any = any || input_at(i).router == r9;
       EXPECT_FALSE(any);
     }},
    {"PriReentryMarkWritesTheInputOnly",
     [](ScenarioTest& t) {
       WORD used = 0;
       EXPECT_TRUE(t.send(router_input_name_migrate, pri("2", "R", "X", "", "", "00", "1"), &used));
       // The mask and its blank 2, "R" 2, "X" 2, two empty redirects, two styles and the reentry
       // digit make 11.
       EXPECT_EQ(used, 2 + 2 + 2 + 1 + 1 + 2 + 1);
       const MEMIDX x = t.input_of("R", "X");
       EXPECT_TRUE(router_input_reentry(x, FALSE, FALSE, nullptr));
       // The mark is already set, so the same message changes nothing and returns FALSE.
       EXPECT_FALSE(t.send(router_input_name_migrate, pri("2", "R", "X", "", "", "00", "1"), &used));
       // PRO reads the field and writes nothing with it.
       EXPECT_FALSE(t.send(router_output_name_migrate, pri("2", "R", "O", "", "", "00", "1"), &used));
       // The output itself was made by the message; just the reentry flag is missing from it.
       EXPECT_EQ(output_at(t.output_of("R", "O")).flags & RIO_FLAG_REENTRY, 0u);
     }},
};

TEST_P(ScenarioTest, Run) { GetParam().run(*this); }
INSTANTIATE_TEST_SUITE_P(Names, ScenarioTest, ::testing::ValuesIn(kScenarios),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Output offers of RO records ----

// One offer to the driver: the event and the output's device name as the driver could
// read it at that moment.
struct Offer {
  WORD event;
  std::string device_name;
  // Lets the tests compare whole offers, event and name together.
  bool operator==(const Offer&) const = default;
  // Gives readable text when a comparison of offers fails.
  friend std::ostream& operator<<(std::ostream& os, const Offer& o) {
    return os << "event " << o.event << " name \"" << o.device_name << "\"";
  }
};
std::vector<Offer> offers;
// Answer to events 1 and 2, in turn (then TRUE).
std::vector<BOOL> offer_answers;

// A driver callback that looks the device name up at the moment of the offer, as a real driver
// might. Other events return FALSE and are not recorded.
BOOL name_reading_init_fnc(PPORT, MEMIDX router, MEMIDX io, WORD event) {
  if (event != 1 && event != 2) return FALSE;
  char name[32] = "";
  get_router_output_name(router, name, sizeof name, 1, io);
  offers.push_back({event, name});
  // The prepared answers are used up front to back; once they run out, the output is accepted.
  if (offer_answers.empty()) return TRUE;
  const BOOL answer = offer_answers.front();
  offer_answers.erase(offer_answers.begin());
  return answer;
}

// An output defined by an RO record after its driver was set up is offered to the
// driver once its device name can be read: a driver that looks the name up at the
// offer (and answers it) would otherwise never learn of the output.
TEST_F(NameTest, RoRecordOffersTheOutputOnceItsDeviceNameIsIn) {
  // With no prepared answers the first offer is accepted. With one FALSE the first offer is
  // refused, so acceptance has to come from a later one.
  struct OfferCase {
    const char* what;
    std::vector<BOOL> answers;  // the driver's answers to its offers
  };
  const OfferCase cases[] = {
      {"a driver that answers at once", {}},
      {"a driver that refuses the output while it has no device name", {FALSE}},
  };
  int n = 0;
  for (const OfferCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new router for every case, R1 and then R2, so the output of the first case cannot answer
    // for the second.
    const std::string router = "R" + std::to_string(++n);
    const MEMIDX r = make_router(router.c_str());
    // The driver is bound before the record arrives; that is the order in which the device name
    // can come too late for the first offer.
    router_port_set(r, 2, name_reading_init_fnc);
    offers.clear();
    offer_answers = c.answers;
    ASSERT_TRUE(send(router_output_create, ri(router.c_str(), "CAM1", "001[1]", "10")));
    size_t readable = 0;
    for (const Offer& o : offers) {
      EXPECT_EQ(o.event, 1);
      if (o.device_name == "001[1]") ++readable;
    }
    // Earlier offers without a name are allowed, but exactly one must come with the name readable,
    // and the next check requires it to be the last.
    EXPECT_EQ(readable, 1u) << "offers with the device name readable";
    ASSERT_FALSE(offers.empty());
    EXPECT_EQ(offers.back(), (Offer{1, "001[1]"}));
    const MEMIDX o = output_of(router.c_str(), "CAM1");
    ASSERT_NE(o, NONE);
    // In the second case this shows that the early refusal was not final: the later offer was
    // accepted and recorded in the flags.
    EXPECT_TRUE(output_at(o).flags & RIO_FLAG_ACCEPTED);
    // The same record again brings nothing new: no further offer.
    offers.clear();
    ASSERT_TRUE(send(router_output_create, ri(router.c_str(), "CAM1", "001[1]", "10")));
    EXPECT_TRUE(offers.empty()) << offers.size() << " offers";
  }
  // The answers are global, so leftovers would change what the callback returns in another test.
  offer_answers.clear();
}

// An input defined by an RI record on a router whose driver is set up: the driver is
// told of the new input (event 18) at its creation, before the record's device name is
// in. A driver that reads the name at the event found none and was never told again.
// Once the record brings the name, the driver is told once more with the name readable.
std::vector<Offer> input_events;

// The input counterpart of name_reading_init_fnc: it records the new-input event with the device
// name as read at that moment.
BOOL name_reading_input_fnc(PPORT, MEMIDX router, MEMIDX io, WORD event) {
  if (event != RIOE_INPUT_NEW) return FALSE;
  char name[32] = "";
  get_router_input_name(router, name, sizeof name, 1, io);
  input_events.push_back({event, name});
  return TRUE;
}

TEST_F(NameTest, RiRecordRaisesTheNewInputEventOnceItsDeviceNameIsIn) {
  struct InputCase {
    const char* what;
    // A null pointer skips the earlier record altogether, while "" sends one without a device
    // name.
    const char* first_device;  // an earlier RI record's device name ("" for none)
  };
  const InputCase cases[] = {
      {"an input the record creates", nullptr},
      {"an input an earlier record made without device name", ""},
  };
  int n = 0;
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string router = "I" + std::to_string(++n);
    const MEMIDX r = make_router(router.c_str());
    router_port_set(r, 2, name_reading_input_fnc);
    if (c.first_device) ASSERT_TRUE(send(router_input_create, ri(router.c_str(), "CAM1", c.first_device)));
    // In the second case the earlier record raised an event of its own, which must not count for
    // the record under test.
    input_events.clear();
    ASSERT_TRUE(send(router_input_create, ri(router.c_str(), "CAM1", "001")));
    ASSERT_FALSE(input_events.empty());
    EXPECT_EQ(input_events.back(), (Offer{RIOE_INPUT_NEW, "001"})) << input_events.size() << " events";
    size_t readable = 0;
    for (const Offer& o : input_events) readable += o.device_name == "001" ? 1 : 0;
    // An event with an empty name may come first, but just one may carry "001". A second would
    // announce the same input twice to a driver that already knows it.
    EXPECT_EQ(readable, 1u) << "events with the device name readable";
    ASSERT_NE(input_of(router.c_str(), "CAM1"), NONE);
    // The same record again brings nothing new: no further event.
    input_events.clear();
    ASSERT_TRUE(send(router_input_create, ri(router.c_str(), "CAM1", "001")));
    EXPECT_TRUE(input_events.empty()) << input_events.size() << " events";
  }
}

// ---- Remove handlers ----

TEST_F(NameTest, RemoveBodyIsExactAndBounded) {
  // The key holds the router and the I/O name with a NUL between them; the literal adds the last
  // one.
  char key[] = "R\0IO";
  std::vector<char> buffer(60, 'x');
  router_input_name_remove(key, buffer.data(), 60);
  // The names are followed by priority "00", styles "00" and two empty labels, 11 bytes in all.
  // This is the delete form of an SN or DN body.
  const char expected[] = {'R', 0, 'I', 'O', 0, '0', '0', '0', '0', 0, 0};
  EXPECT_EQ(0, memcmp(buffer.data(), expected, sizeof expected));
  // The byte after the body is untouched, so the rest of the buffer is not cleared or filled.
  EXPECT_EQ(buffer[sizeof expected], 'x');
  std::vector<char> small(50, 'x');
  // A size of 50 brings a FATAL report, but the 11 bytes are still written in full.
  const std::string out = captured([&] { router_output_name_remove(key, small.data(), 50); });
  EXPECT_EQ(count_of(out, "FATAL"), 1u) << out;
  EXPECT_EQ(0, memcmp(small.data(), expected, sizeof expected));
}

TEST_F(NameTest, RemoveWithoutBufferAppliesTheDeleteAtOnce) {
  // The label priorities are 00 for the short label and 07 for the long one.
  ASSERT_TRUE(send(router_input_name, sn("R", "IO", "07", "2B", "S", "L", "0007")));
  const MEMIDX i = input_of("R", "IO");
  char key[] = "R\0IO";
  // With no buffer to fill, the delete is carried out directly. It has no priority strong enough
  // to replace the 7, so the long label survives while the styles and the I/O's priority are
  // reset.
  captured([&] { router_input_name_remove(key, nullptr, 0); });
  // The short label (priority 0) goes; the long one, stored at 7, stays.
  EXPECT_STREQ(input_at(i).short_name, "");
  EXPECT_STREQ(input_at(i).long_name, "L");
  EXPECT_EQ(input_at(i).styleA, DS_LONG);
  EXPECT_EQ(input_at(i).priority, 0);
}

// ---- Bad bodies ----

struct BadCase {
  const char* name;
  Handler fn;
  std::string body;
};
// Every body is tried twice, as given and with length 0. Both times nothing may be stored and no
// router made.
class BadBody : public NameTest, public ::testing::WithParamInterface<BadCase> {};

TEST_P(BadBody, IsRefusedWithNothingChanged) {
  const BadCase& c = GetParam();
  const WORD routers = array_used(atp_router);
  // The exact bytes on the heap: a read past them is an ASan error.
  for (size_t cut : {c.body.size(), size_t{0}}) {
    // The vector is exactly as long as the message, so there are no spare bytes to hide a read
    // past its end.
    std::vector<char> buffer(c.body.begin(), c.body.begin() + static_cast<long>(cut));
    // An empty vector may have no storage to point at. One byte gives the handler a real pointer
    // while the length stays 0.
    if (buffer.empty()) buffer.push_back('Q');
    WORD used = 0;
    // Starts as TRUE so that FALSE has to come from the handler.
    BOOL result = TRUE;
    captured([&] { result = c.fn(buffer.data(), &used, static_cast<WORD>(cut), 3, 255); });
    EXPECT_FALSE(result) << cut;
    EXPECT_TRUE(name_log.stores.empty());
    EXPECT_EQ(array_used(atp_router), routers) << "a router was made";
  }
}

// The length 7 is needed because the text contains NULs, at which the plain constructor would
// stop. It must stand before kBadCases, which copies it during start-up.
const std::string kCamName = std::string("R\0CAM1\0", 7);
// Most bodies end inside a field or before its NUL; the last is complete but has a label of 81
// characters. Where a digit follows a NUL the literal is split, because "\01" would be read as one
// octal character.
const BadCase kBadCases[] = {
    {"RiUnterminated", router_input_create, std::string("R\0CAM1\0DEV", 10)},
    {"RoCutInTypes", router_output_create, std::string("R\0CAM1\0DEV\0" "1", 12)},
    {"SnUnterminated", router_input_name, kCamName + "013AS"},
    {"DnCutInStyles", router_output_name, kCamName + "013"},
    {"LsnCutInArea", router_input_local_name, kCamName + "0"},
    {"LdnUnterminated", router_output_local_name, kCamName + "01LABEL"},
    {"PriCutInStyles", router_input_name_migrate, std::string("1 ") + kCamName + std::string("R2::A\0\0" "3", 8)},
    {"ProWithoutReentry", router_output_name_migrate, std::string("1 ") + kCamName + std::string("\0\0" "00", 4)},
    {"SnLabelTooLong", router_input_name, kCamName + "013A" + std::string(81, 'L') + std::string("\0\0", 2)},
};
INSTANTIATE_TEST_SUITE_P(Names, BadBody, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Levels ----

struct LevelCase {
  const char* device;
  BOOL numeric_ok;
  // 65535 stands for a number or level that could not be read.
  WORD number, level;
  const char* name_part;
  const char* level_text;
  // The signed form uses -1 for a missing or non-numeric level.
  int numeric_level;
};
class Levels : public NameTest, public ::testing::WithParamInterface<LevelCase> {};

// Number and level succeed together: "005[2]" gives TRUE with 5 and 2, while "012[V]" gives FALSE
// but still returns 12. A name without a closing bracket is not split. Blanks around and inside
// the brackets are dropped, and a level is cut to four characters, so 12345 becomes 1234.
TEST_P(Levels, SplitTheDeviceName) {
  const LevelCase& c = GetParam();
  ASSERT_TRUE(send(router_input_create, ri("R", "IN", c.device)));
  const MEMIDX r = router_of("R");
  const MEMIDX i = input_of("R", "IN");
  WORD number = 0, level = 0;
  EXPECT_EQ(get_router_numeric_input_and_level(r, i, 1, &number, &level), c.numeric_ok);
  EXPECT_EQ(number, c.number);
  EXPECT_EQ(level, c.level);
  // Five bytes for the level are four characters and the NUL.
  char name[21] = {}, lv[5] = {};
  get_router_input_name_and_level(r, i, name, sizeof name, lv, sizeof lv, 1);
  EXPECT_STREQ(name, c.name_part);
  EXPECT_STREQ(lv, c.level_text);
  EXPECT_EQ(get_router_input_numeric_level(r, i, 1), c.numeric_level);
}

INSTANTIATE_TEST_SUITE_P(
    Names, Levels,
    ::testing::Values(LevelCase{"005[2]", TRUE, 5, 2, "005", "2", 2},
                      LevelCase{"005", FALSE, 65535, 65535, "005", "", -1},
                      LevelCase{"012[V]", FALSE, 12, 65535, "012", "V", -1},
                      LevelCase{"12 [ 3 ] x", TRUE, 12, 3, "12", "3", 3},
                      LevelCase{"ab[xyz", FALSE, 65535, 65535, "ab[xyz", "", -1},
                      LevelCase{"7[12345]", TRUE, 7, 1234, "7", "1234", 1234}));

TEST_F(NameTest, LevelNameFormAndLongNumber) {
  ASSERT_TRUE(send(router_input_create, ri("R", "IN", "005")));
  ASSERT_TRUE(send(router_input_create, ri("R", "HEX", "0123456789")));
  const MEMIDX r = router_of("R");
  WORD number = 0;
  char level[5] = "old";
  // Without a level buffer the number alone decides, so "005" succeeds although it has no level.
  EXPECT_TRUE(get_router_numeric_input_and_levelname(r, input_of("R", "IN"), 1, &number, nullptr, 0));
  EXPECT_EQ(number, 5);
  // Once a buffer is given, a missing level is a failure. The buffer is emptied all the same, so
  // the "old" text does not survive.
  EXPECT_FALSE(get_router_numeric_input_and_levelname(r, input_of("R", "IN"), 1, &number, level, sizeof level));
  EXPECT_STREQ(level, "");
  DWORD value = 0;
  EXPECT_TRUE(get_router_input_long_number(r, input_of("R", "HEX"), 1, &value));
  // The number is read as hex and from the first eight digits; the rest of "0123456789" is left
  // out.
  EXPECT_EQ(value, 0x01234567u);
  EXPECT_FALSE(get_router_input_long_number(r, input_of("R", "IN"), 0, &value));  // "IN" is no hex name
  WORD lv = 0;
  // Here the buffer takes the name. "005" is 3 characters and fits, and the missing level is
  // returned as 65535.
  EXPECT_EQ(get_router_input_name_and_numeric_level(r, input_of("R", "IN"), level, sizeof level, 1, &lv), 3);
  EXPECT_EQ(lv, 65535);
}

// ---- Names and styles ----

TEST_F(NameTest, BestStyledAndPreferredNames) {
  const MEMIDX r = make_router("R");
  const MEMIDX i = create_router_input(r, "CONF", 0, CM_CREATE_NEW, NONE);
  char buffer[32] = {};
  STYLE type = DS_LONG;
  // With no labels and no device name the configured name is the best there is, and the type
  // reports it as DS_PRIMARY.
  EXPECT_EQ(get_router_best_input_name(i, buffer, sizeof buffer, &type), 4);
  EXPECT_STREQ(buffer, "CONF");
  EXPECT_EQ(type, DS_PRIMARY);
  // Adds a device name to the existing input, so the calls below have two names to choose from.
  create_router_input(r, "009[1]", 1, CM_CREATE_EXISTING, i);
  EXPECT_EQ(get_router_styled_input_name(r, i, buffer, 20, DS_SHORT), 0);
  // The first form gives nothing when the short label is missing. The second falls back to the
  // device name without its level, "009".
  EXPECT_EQ(get_router_styled_input_name2(r, i, buffer, 20, DS_SHORT), 3);
  EXPECT_STREQ(buffer, "009");
  EXPECT_EQ(get_router_styled_input_name(r, i, buffer, 20, DS_SECONDARY), 3);
  const STYLE list[2] = {DS_LONG, DS_PRIMARY};
  // The list is tried in order: there is no long label, so the second entry decides and its type
  // is returned.
  EXPECT_EQ(get_router_preferred_input_name(r, i, buffer, 20, &type, list, 2), 4);
  EXPECT_EQ(type, DS_PRIMARY);
  // A source name is the router and the I/O name joined by two colons, here 1 + 2 + 4 = 7
  // characters.
  EXPECT_EQ(get_router_source_name(r, buffer, sizeof buffer, 0, i), 7);
  EXPECT_STREQ(buffer, "R::CONF");
  EXPECT_STREQ(get_router_input_style_code(4), "A");
  // A style number without a code of its own gives "0".
  EXPECT_STREQ(get_router_output_style_code(14), "0");
  // Lower case is accepted, and an unknown code gives 65535.
  EXPECT_EQ(get_router_input_style("b"), DS_STYLEB);
  EXPECT_EQ(get_router_output_style("z"), 65535);
}

// ---- Labels written by drivers ----

struct DriverCase {
  WORD priority;
  bool written;
  WORD stored_after;
};
class DriverLabel : public NameTest, public ::testing::WithParamInterface<DriverCase> {};

// The stored priority is 3. A 2 is stronger, so both label and priority are replaced. A 4 is
// weaker and refused, and so is 0, as with the labels set by messages.
TEST_P(DriverLabel, PriorityGate) {
  const DriverCase& c = GetParam();
  const MEMIDX r = make_router("R");
  const MEMIDX i = find_router_input(r, "IN", TRUE, FALSE);
  ASSERT_TRUE(set_router_input_name_conditionally2(i, "FIRST", nullptr, 3));
  EXPECT_EQ(set_router_input_name_conditionally2(i, "NEXT", nullptr, c.priority), c.written ? TRUE : FALSE);
  EXPECT_STREQ(input_at(i).short_name, c.written ? "NEXT" : "FIRST");
  EXPECT_EQ(input_at(i).priority, c.stored_after);
}
INSTANTIATE_TEST_SUITE_P(Names, DriverLabel,
                         ::testing::Values(DriverCase{0, false, 3}, DriverCase{2, true, 2}, DriverCase{4, false, 3}));

TEST_F(NameTest, DriverLabelsKeepConfiguredOnesAndClearsCount) {
  ASSERT_TRUE(send(router_input_name, sn("R", "IN", "00", "3A", "CFG", "")));
  const MEMIDX i = input_of("R", "IN");
  recorded.handover.clear();
  // The two labels are judged separately. The configured short label stays, the free long label is
  // filled and marked as coming from the device, and one change is enough for TRUE.
  EXPECT_TRUE(set_router_input_label_conditionally(i, "DEVS", 4, "DEVLONG", 7));
  EXPECT_STREQ(input_at(i).short_name, "CFG");
  EXPECT_STREQ(input_at(i).long_name, "DEVLONG");
  EXPECT_TRUE(input_at(i).flags & RIO_FLAG_LONG_DEV);
  recorded.handover.clear();
  // A clear of a non-empty label is a change and reaches the tally change list.
  EXPECT_TRUE(set_router_input_name_conditionally2(i, nullptr, "", 0));
  EXPECT_STREQ(input_at(i).long_name, "");
  EXPECT_EQ(recorded.handover, (std::vector<std::string>{"tally " + std::to_string(i) + " 1"}));
  // The label is already empty, so clearing it again is no change.
  EXPECT_FALSE(set_router_input_name_conditionally2(i, nullptr, "", 0));
}

TEST_F(NameTest, ProjectFileReaderListsLabelledInputsThenOutputs) {
  ASSERT_TRUE(send(router_input_name, sn("R", "IN", "05", "2B", "SI", "LI")));
  ASSERT_TRUE(send(router_output_name, sn("R", "OUT", "00", "3A", "SO", "")));
  // An input without labels; it must be missing from the list below.
  ASSERT_NE(find_router_input(router_of("R"), "BARE", TRUE, FALSE), NONE);
  std::vector<std::string> seen;
  qmv_router_items(
      [](const QMV_ITEM* item, void* ctx) {
        // The callback captures nothing, so the result vector reaches it through the context
        // pointer.
        static_cast<std::vector<std::string>*>(ctx)->push_back(
            std::string(item->router_name) + "/" + item->device_name + "/" + item->short_name + "/" +
            item->long_name + "/" + std::to_string(item->output) + "/" + std::to_string(item->priority) + "/" +
            std::to_string(item->style_a) + std::to_string(item->style_b));
      },
      &seen);
  // Inputs come before outputs, told apart by the 0 or 1 in the fifth field. Styles appear as
  // numbers: B is 5 and A is 4, so "2B" reads 25 and "3A" reads 34.
  EXPECT_EQ(seen, (std::vector<std::string>{"R/IN/SI/LI/0/5/25", "R/OUT/SO//1/0/34"}));
}

}  // namespace
}  // namespace routertest

}  // namespace QMX_UNITY_ID
