// The DG, DT and GN records: what each body gives (result, events queued, records
// stored or deleted, reports), one table of cases per record.
#include <string>
#include <vector>

#include "gpi_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using gpitest::GpiTest;
using gpitest::rec;
using gpitest::z;

// An event as (info1, info2, info3).
using Ev = std::vector<DWORD>;

// Copies the events waiting for one kind in queue order. It compares the first three info values,
// so a fourth is not checked, and it expects every event to be a creation.
std::vector<Ev> queued(WORD kind) {
  std::vector<Ev> out;
  for (const auto& m : GpiTest::events(kind)) {
    EXPECT_EQ(m.create, 1u);
    out.push_back({m.info[0], m.info[1], m.info[2]});
  }
  return out;
}

// Used by both the DG and the DT table. FALSE is expected only where an entry names a bad port; a
// list that is malformed or meant for another interface still gives TRUE, with nothing queued or
// stored.
struct ListCase {
  const char* name;
  std::string body;
  BOOL result;
  std::vector<Ev> events;
  bool stored;
  // An empty text skips the output check; it does not assert that nothing was printed.
  const char* printed;  // a text the output must hold ("" none)
  // Counts the interface digit and the closing NUL if there is one: "120400" gives 7 through z()
  // and 6 without it.
  WORD length;          // reported record length
};

class DgRecordTest : public GpiTest, public ::testing::WithParamInterface<ListCase> {};

// After the interface digit come entries of five characters: one hex digit for the port and four
// for the base. "12000C" is port 2 at 12, rounded down to 8; 1800 is 6144. The third event value
// is 1 on the last entry only. Entries are queued as they are read, so port 2 stays queued when
// the E after it is refused. A dropped entry does not stop the record from being stored whole. An
// empty list still queues one event, (14, 10240, 1). Fourteen entries are the most accepted.
const ListCase kDgCases[] = {
    {"rounded down", z("12000C"), TRUE, {{2, 8, 1}}, true, "GPI port 02 base 8 ", 7},
    {"C and D are port 13", z("1C1800D1800"), TRUE, {{13, 6144, 0}, {13, 6144, 1}}, true, "GPI port 13 base 6144", 12},
    {"bad port after a good entry", z("120400E0000"), FALSE, {{2, 1024, 0}}, false, "GPIPORT DG: bad port", 12},
    {"port F", z("1F0000"), FALSE, {}, false, "GPIPORT DG: bad port", 7},
    {"base 10240 dropped", z("12280030010"), TRUE, {{3, 16, 1}}, true, "", 12},
    {"non-hex base dropped", z("120x0030010"), TRUE, {{3, 16, 1}}, true, "", 12},
    {"not whole entries", z("1204001"), TRUE, {}, false, "Bad port list", 8},
    {"empty list", z("1"), TRUE, {{14, 10240, 1}}, true, "", 2},
    {"foreign interface", z("220400"), TRUE, {}, false, "", 7},
    {"no NUL in the message", "120400", TRUE, {}, false, "Bad port list", 6},
    {"15 entries", z("1" + std::string(75, '0')), TRUE, {}, false, "Bad port list", 77},
    {"14 entries", z("1" + std::string(70, '0')), TRUE, std::vector<Ev>(13, Ev{0, 0, 0}), true, "", 72},
};

TEST_P(DgRecordTest, ResultEventsAndStore) {
  const ListCase& c = GetParam();
  std::vector<Ev> expected = c.events;
  // The row's vector constructor can only repeat one event, so it gives the first 13 and the last
  // one, with its end mark, is added here.
  if (std::string(c.name) == "14 entries") expected.push_back({0, 0, 1});
  WORD length = 0;
  BOOL result = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { result = call(gpiport_port_create, c.body, 1, &length); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(queued(GPIPEVT_DG), expected);
  if (c.stored) {
    // An ASSERT, since the lines below index stores[0] and must not run on an empty list.
    ASSERT_EQ(rec().stores.size(), 1u);
    EXPECT_FALSE(rec().stores[0].deleted);
    EXPECT_EQ(rec().stores[0].mtype, 36);
    EXPECT_EQ(rec().stores[0].body, c.body);
  } else {
    EXPECT_TRUE(rec().stores.empty());
  }
  if (c.printed[0]) {
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DgRecordTest, ::testing::ValuesIn(kDgCases),
                         [](const auto& info) {
                           // GoogleTest takes only letters, digits and underscores in a parameter
                           // name, so "port F" becomes "port_F". Names must still differ after
                           // this replacement.
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(GpiTest, DgWithMessageProcessOffOnlyReportsTheLength) {
  // The body is a valid one that would otherwise queue port 2 at 1024 and be stored, so the empty
  // queue and store below come from the flag alone.
  debug_flag[1] = FALSE;
  WORD length = 0;
  EXPECT_TRUE(call(gpiport_port_create, z("120400"), 1, &length));
  EXPECT_EQ(length, 7);
  EXPECT_TRUE(queued(GPIPEVT_DG).empty());
  EXPECT_TRUE(rec().stores.empty());
}

// Entries have the DG layout, but the four hex digits are a device type code: 0 gives type 11, 2
// gives 30 and 5 gives 54. In "1200063000A" both codes, 6 and 10, are dropped, so no event is
// queued at all, yet the record is stored and the result is TRUE.
const ListCase kDtCases[] = {
    {"5312 over TCP on port 13", z("1D0005"), TRUE, {{13, 54, 1}}, true, "GPI port 13 type 54", 7},
    {"two ports", z("120000D0002"), TRUE, {{2, 11, 0}, {13, 30, 1}}, true, "GPI port 02 type 11", 12},
    {"code 6 dropped", z("1200063000A"), TRUE, {}, true, "", 12},
    {"bad port", z("1E0000"), FALSE, {}, false, "GPIPORT DT: bad port", 7},
    {"not whole entries", z("10000"), TRUE, {}, false, "Bad port list", 6},
    {"empty list", z("1"), TRUE, {{14, 10240, 1}}, true, "", 2},
    {"foreign interface", z("3D0005"), TRUE, {}, false, "", 7},
};

class DtRecordTest : public GpiTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(DtRecordTest, ResultEventsAndStore) {
  const ListCase& c = GetParam();
  WORD length = 0;
  BOOL result = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { result = call(gpiport_device_type, c.body, 1, &length); });
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(length, c.length);
  EXPECT_EQ(queued(GPIPEVT_DT), c.events);
  if (c.stored) {
    ASSERT_EQ(rec().stores.size(), 1u);
    EXPECT_EQ(rec().stores[0].mtype, 44);
    EXPECT_EQ(rec().stores[0].body, c.body);
  } else {
    EXPECT_TRUE(rec().stores.empty());
  }
  if (c.printed[0]) {
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, DtRecordTest, ::testing::ValuesIn(kDtCases),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

TEST_F(GpiTest, DtNamingADisabledTypeIsIgnoredWhole) {
  // Only the second entry uses code 5. Port 2 with code 0 must not be queued either, so the whole
  // list has to be checked before its first event goes out, unlike the bad port in the DG table.
  rec().disabled_codes = {5};
  EXPECT_TRUE(call(gpiport_device_type, z("120000D0005")));
  EXPECT_TRUE(queued(GPIPEVT_DT).empty());
  EXPECT_TRUE(rec().stores.empty());
}

// With ignore_console_dt a DT from the serial console (source 2) is kept, not applied;
// from another source it is applied as ever.
TEST_F(GpiTest, DtFromTheSerialConsoleIsOnlyStoredWhenTheOptionSaysSo) {
  ignore_console_dt = TRUE;
  EXPECT_TRUE(call(gpiport_device_type, z("1D0005"), 2));
  EXPECT_TRUE(queued(GPIPEVT_DT).empty());
  ASSERT_EQ(rec().stores.size(), 1u);
  EXPECT_EQ(rec().stores[0].source, 2);
  // The same body from source 1 is the control: it queues the event that source 2 did not.
  EXPECT_TRUE(call(gpiport_device_type, z("1D0005"), 1));
  EXPECT_EQ(queued(GPIPEVT_DT), (std::vector<Ev>{{13, 54, 1}}));
}

// The web console gets each DG and DT list only while the web server is on.
TEST_F(GpiTest, TheWebConsoleGetsTheListsOnlyWithTheWebServer) {
  call(gpiport_port_create, z("120400"));
  call(gpiport_device_type, z("120000"));
  EXPECT_TRUE(rec().web_lists.empty());
  rec().webserver = true;
  call(gpiport_port_create, z("120400"));
  call(gpiport_device_type, z("120000"));
  // The list is passed on without its interface digit; the flag is false for DG and true for DT.
  EXPECT_EQ(rec().web_lists,
            (std::vector<std::pair<std::string, bool>>{{"20400", false}, {"20000", true}}));
}

// ---- GN ----

std::string gn(const std::string& key, const std::string& name) { return z(key) + z(name); }

TEST_F(GpiTest, GnStoresReplacesAndRefuses) {
  struct Step {
    const char* name;
    std::string body;
    BOOL result;
    std::vector<std::string> stores;  // "S:<body>" or "D:<body>", in order
  };
  const std::string door = gn("121024", "DOOR");
  const std::string light = gn("121024", "LIGHT");
  const std::string name28 = std::string(28, 'N');
  // The steps share one name store and depend on their order: "same name again" stores nothing
  // only because the step before it stored DOOR. Replacing a name records a delete and then a
  // store, both with the new body. Unlike DG and DT, a foreign interface gives FALSE here.
  const Step steps[] = {
      {"new name", door, TRUE, {"S:" + door}},
      {"same name again", door, TRUE, {}},
      {"new name for the key", light, TRUE, {"D:" + light, "S:" + light}},
      {"empty name removes it", gn("121024", ""), TRUE, {"D:" + gn("121024", "")}},
      {"empty name for an unnamed key", gn("121032", ""), TRUE, {}},
      {"name of 27 characters", gn("121040", std::string(27, 'N')), TRUE, {"S:" + gn("121040", std::string(27, 'N'))}},
      {"name of 28 characters", gn("121048", name28), FALSE, {}},
      {"foreign interface", gn("221024", "DOOR"), FALSE, {}},
      {"key of 32 characters", gn("12" + std::string(30, '7'), "DOOR"), FALSE, {}},
      {"name without its NUL", z("121024") + "DOOR", FALSE, {}},
      {"key without its NUL", "121024", FALSE, {}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Clears the recorded calls only; the names defined by earlier steps stay.
    rec().stores.clear();
    BOOL result = FALSE;
    const std::string out = qmxtest::captured_stdout([&] { result = call(gpiport_input_name_define, s.body); });
    EXPECT_EQ(result, s.result);
    std::vector<std::string> got;
    for (const auto& st : rec().stores) {
      EXPECT_EQ(st.mtype, 47);
      got.push_back((st.deleted ? "D:" : "S:") + st.body);
    }
    EXPECT_EQ(got, s.stores);
    // A refused name that is too long must appear in full in the output.
    if (std::string(s.name) == "name of 28 characters") {
      EXPECT_NE(out.find(name28), std::string::npos) << out;
    }
  }
  // The store holds the two names left, key and name.
  char key[40], name[40];
  OBJIDX cursor = 0xFFFF;
  std::vector<std::string> names;
  // The call returns zero while it delivers a name, and the cursor starts at 0xFFFF to begin the
  // walk.
  while (!gpiport_input_name_next(key, sizeof key, name, sizeof name, &cursor))
    names.push_back(std::string(key) + "=" + name);
  // Key 121024 was named, renamed and then emptied, and the refused steps left nothing, so 121040
  // remains. The key keeps its interface digit.
  EXPECT_EQ(names, (std::vector<std::string>{"121040=" + std::string(27, 'N')}));
}

// Only the first input read of the unit's life is an event; a kind above 7 is refused.
TEST_F(GpiTest, OneInputReadEventAndNoUnknownKind) {
  gpiport_event(GPIPEVT_IV, TRUE, 5, 0, 0, 0);
  gpiport_event(GPIPEVT_IV, TRUE, 6, 0, 0, 0);
  EXPECT_EQ(queued(GPIPEVT_IV), (std::vector<Ev>{{5, 0, 0}}));
  EXPECT_EQ(gpiport_iv_request, IVR_QUEUED);
  gpiport_event(static_cast<GPIPORTEVENT>(8), TRUE, 1, 2, 3, 4);
  // Looks through the other kinds to show that the refused event was not put in any of their
  // queues; IV is skipped because it rightly holds the event with 5.
  for (WORD k = 0; k < GPIPEVT_KINDS; ++k) {
    if (k != GPIPEVT_IV) {
      EXPECT_TRUE(queued(k).empty()) << k;
    }
  }
}

TEST_F(GpiTest, TypeTransitions) {
  struct T {
    GPIPORTEVENT event;
    GPIPORTTYPE current, proposed, result;
  };
  // An unknown type takes the proposal. DR turns 5311 into ZOVIR but leaves 5311V and 5312 alone,
  // and DT does not turn 5311 into 5312. DG refines GPI to 5312, while EVL leaves GPI as it is.
  // Under OC a conflict such as 5311 against ZOVIR gives OTHER, which later DR and DG events do
  // not change.
  const T table[] = {
      {GPIPEVT_DR_, GPIPORTTYPE_UNKNOWN, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_ZOVIR},
      {GPIPEVT_DR_, GPIPORTTYPE_5311, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_ZOVIR},
      {GPIPEVT_DR_, GPIPORTTYPE_5311V, GPIPORTTYPE_5311, GPIPORTTYPE_5311V},
      {GPIPEVT_DR_, GPIPORTTYPE_5312, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_5312},
      {GPIPEVT_DG, GPIPORTTYPE_GPI, GPIPORTTYPE_5312, GPIPORTTYPE_5312},
      {GPIPEVT_DT, GPIPORTTYPE_5311, GPIPORTTYPE_5312, GPIPORTTYPE_5311},
      {GPIPEVT_SD_, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_GPI, GPIPORTTYPE_ZOVIR},
      {GPIPEVT_IV, GPIPORTTYPE_UNKNOWN, GPIPORTTYPE_GPI, GPIPORTTYPE_GPI},
      {GPIPEVT_OC_, GPIPORTTYPE_GPI, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_ZOVIR},
      {GPIPEVT_OC_, GPIPORTTYPE_5312, GPIPORTTYPE_OTHER, GPIPORTTYPE_OTHER},
      {GPIPEVT_OC_, GPIPORTTYPE_5311, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_OTHER},
      {GPIPEVT_OC_, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_OTHER, GPIPORTTYPE_ZOVIR},
      {GPIPEVT_DR_, GPIPORTTYPE_OTHER, GPIPORTTYPE_ZOVIR, GPIPORTTYPE_OTHER},
      {GPIPEVT_DG, GPIPORTTYPE_OTHER, GPIPORTTYPE_GPI, GPIPORTTYPE_OTHER},
      {GPIPEVT_EVL, GPIPORTTYPE_GPI, GPIPORTTYPE_5311, GPIPORTTYPE_GPI},
  };
  for (const T& t : table)
    EXPECT_EQ(gpiport_type_update(2, t.event, t.current, t.proposed), t.result)
        << t.event << " " << t.current << " " << t.proposed;
}

}  // namespace

}  // namespace QMX_UNITY_ID
