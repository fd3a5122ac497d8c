// The type table, checked by what must hold over all rows rather than by a copy of
// it, with a few rows compared column by column; the record type codes; the types
// disabled by name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "statdev/statdev.h"
#include "statdev_test_util.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::StatdevTest;

// Collects the numbers of the rows that satisfy a condition. Comparing the whole set catches a
// missing row as well as an extra one. The condition is a plain function pointer, so a lambda
// passed here cannot capture.
std::set<DWORD> types_where(bool (*pred)(const SDLOOKUP&)) {
  std::set<DWORD> found;
  for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t)
    if (pred(statdev_lookup[t])) found.insert(t);
  return found;
}

TEST(StatdevTypeTable, TypesWithoutModelAreProbelRouterAndRcp) {
  // 0xFFFF in the model column marks a row without a model. These numbers are row indexes, so
  // inserting a row before them would shift them.
  EXPECT_EQ(types_where([](const SDLOOKUP& r) { return r.model == 0xFFFF; }), (std::set<DWORD>{10, 12, 44}));
}

TEST(StatdevTypeTable, OnlyGpiGroupsKeepTheirRecordOnDelete) {
  // The same eight types must come out of two sources: the destroy column of the table and
  // statdev_gpi_group. The loop below checks every row, so the function cannot accept a type
  // outside the set either.
  const std::set<DWORD> gpi{11, 30, 31, 41, 42, 43, 54, 55};
  EXPECT_EQ(types_where([](const SDLOOKUP& r) { return !r.destroy; }), gpi);
  for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t)
    EXPECT_EQ(statdev_gpi_group(static_cast<SDTYPE>(t)) != FALSE, gpi.count(t) == 1) << t;
}

TEST(StatdevTypeTable, DefaultPortNamesAndNetworkPoolsSitOnNetworkHardware) {
  for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t) {
    const SDLOOKUP& row = statdev_lookup[t];
    // Hardware takes the values 0 and 1; the checks below treat 1 as network hardware.
    EXPECT_LE(row.hardware, 1) << t;
    if (row.default_port_name != nullptr) {
      const std::string name = row.default_port_name;
      // Fatal, because back() on an empty string is undefined.
      ASSERT_FALSE(name.empty()) << t;
      // A default port name ends in '~', as "RDUTSLC~" does, and may stand on network hardware
      // rows alone.
      EXPECT_EQ(name.back(), '~') << t;
      EXPECT_EQ(row.hardware, 1) << t;
    }
    // The rule runs one way: a row that uses the id control must have hardware 1, but hardware 1
    // does not require the control.
    if (row.use_rdunet_id_ctrl) {
      EXPECT_EQ(row.hardware, 1) << t;
    }
  }
}

TEST(StatdevTypeTable, EveryCodeReadsBackToItsType) {
  // Counts the types that gave a code, so that the loop cannot pass by skipping rows. 55 coded
  // types and the one without a code make 56 rows.
  int coded = 0;
  for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t) {
    const SDTYPE type = static_cast<SDTYPE>(t);
    char code[8];
    // TRUE means that the text is the second part of a code introduced by '/'; FALSE means a
    // single-character code. The read back below has to pick its arguments to match.
    const BOOL extended = get_status_device_code(type, code, sizeof code);
    if (code[0] == '\0') {
      EXPECT_EQ(t, 12u);  // the router type has no code
      continue;
    }
    ++coded;
    // For example FOURAE gives "24" with TRUE and is read back as '/' plus "24", while QMXTM gives
    // "Z" with FALSE and is read back from that one character.
    const SDTYPE back = extended ? get_status_device_type('/', code) : get_status_device_type(code[0], nullptr);
    // Two types share the code "6", so reading it back cannot return both; this is the one type
    // that does not come back as itself.
    if (t == SD_RDU_ZANDAR)
      EXPECT_EQ(back, SD_RDU_6630);  // "6" reads as the first of its two rows
    else
      EXPECT_EQ(back, type) << t << " " << code;
  }
  EXPECT_EQ(coded, 55);
}

// Rows given column by column.
struct SpotRow {
  // The row's index in both the type table and the name table.
  DWORD type;
  // May be nullptr, as for row 53, and then the name table must hold nullptr at that index too.
  const char* name;
  SDLOOKUP row;
};

TEST(StatdevTypeTable, SpotRowsMatchEveryColumn) {
  // Fields are named in the order SDLOOKUP declares them, as designated initializers require, so
  // reordering its members means reordering these rows. A new column also needs its own comparison
  // in the loop below.
  const SpotRow rows[] = {
      {0, "NULL", {.model = 91, .default_port_name = nullptr, .size = 0, .multisection = 0, .comdev_remove = 1, .kmumd = 1, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 0xFFFF}},
      {23, "TSL", {.model = 111, .default_port_name = nullptr, .size = 16, .multisection = 0, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 0, .max_id = 126, .invalid_id = 255, .pad_id = 3}},
      {35, "TSLC", {.model = 121, .default_port_name = "RDUTSLC~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4}},
      {38, "FOURAE", {.model = 124, .default_port_name = "RDUFOURAE~", .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 0xFFFF, .invalid_id = 0xFFFF, .pad_id = 4}},
      {45, "THMA", {.model = 129, .default_port_name = nullptr, .size = 16, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 0, .zez_report = 1, .use_rdunet_id_ctrl = 0, .hardware = 0, .min_serialno = 6, .min_id = 1, .max_id = 256, .invalid_id = 255, .pad_id = 3}},
      {53, nullptr, {.model = 138, .default_port_name = "RDUTSL5U~", .size = 64, .multisection = 1, .comdev_remove = 1, .kmumd = 0, .destroy = 1, .refresh = 1, .zez_report = 1, .use_rdunet_id_ctrl = 1, .hardware = 1, .min_serialno = 0, .min_id = 0xFFFF, .max_id = 126, .invalid_id = 255, .pad_id = 4}},
  };
  for (const SpotRow& spot : rows) {
    SCOPED_TRACE(spot.type);
    const SDLOOKUP& got = statdev_lookup[spot.type];
    const SDLOOKUP& want = spot.row;
    // A missing name is tested as a null pointer, so an empty string in the table would not count
    // as equal.
    if (spot.name == nullptr)
      EXPECT_EQ(statdev_type_names[spot.type], nullptr);
    else
      EXPECT_STREQ(statdev_type_names[spot.type], spot.name);
    EXPECT_EQ(got.model, want.model);
    // Port names are compared by content, since the table and the expected row need not share a
    // literal.
    if (want.default_port_name == nullptr)
      EXPECT_EQ(got.default_port_name, nullptr);
    else
      EXPECT_STREQ(got.default_port_name, want.default_port_name);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.multisection, want.multisection);
    EXPECT_EQ(got.comdev_remove, want.comdev_remove);
    EXPECT_EQ(got.kmumd, want.kmumd);
    EXPECT_EQ(got.destroy, want.destroy);
    EXPECT_EQ(got.refresh, want.refresh);
    EXPECT_EQ(got.zez_report, want.zez_report);
    EXPECT_EQ(got.use_rdunet_id_ctrl, want.use_rdunet_id_ctrl);
    EXPECT_EQ(got.hardware, want.hardware);
    EXPECT_EQ(got.min_serialno, want.min_serialno);
    EXPECT_EQ(got.min_id, want.min_id);
    EXPECT_EQ(got.max_id, want.max_id);
    EXPECT_EQ(got.invalid_id, want.invalid_id);
    EXPECT_EQ(got.pad_id, want.pad_id);
  }
}

// The second part has a meaning after '/'; the single-character cases pass nullptr for it.
struct CodeCase {
  char code1;
  const char* code2;
  SDTYPE type;
};

TEST(StatdevTypeCodes, RecordCodesName) {
  // Covers letters in either case ('a' and 'A', 'z' and 'Z') and two-character codes after '/'.
  // Unassigned codes such as "23" and "36", a bad digit as in "2g", an empty or null second part
  // and unknown first characters must all give SD_NONE.
  const CodeCase cases[] = {
      {'6', nullptr, SD_RDU_6630},   {'7', nullptr, SD_RDU_KALEIDO}, {'a', nullptr, SD_5311},
      {'A', nullptr, SD_5311},       {'Z', nullptr, SD_RDU_QMXTM},   {'z', nullptr, SD_RDU_QMXTM},
      {'/', "24", SD_RDU_FOURAE},    {'/', "35", SD_TCP5312GPO},     {'/', "2B", SD_RDU_THMA},
      {'/', "23", SD_NONE},          {'/', "36", SD_NONE},           {'/', "2g", SD_NONE},
      {'/', "", SD_NONE},            {'/', nullptr, SD_NONE},        {'!', nullptr, SD_NONE},
      {'\0', nullptr, SD_NONE},
  };
  // The message puts "" in place of a null second part, because streaming a null char pointer is
  // undefined.
  for (const CodeCase& c : cases)
    EXPECT_EQ(get_status_device_type(c.code1, c.code2), c.type) << c.code1 << (c.code2 ? c.code2 : "");
}

// The type, the text its code must have, and the expected return value, TRUE when the code belongs
// after '/'.
struct ReverseCase {
  SDTYPE type;
  const char* code;
  BOOL extended;
};

TEST(StatdevTypeCodes, TypesGiveTheirCode) {
  const ReverseCase cases[] = {
      {SD_RDU_FOURAE, "24", TRUE}, {SD_TCP5312GPO, "35", TRUE}, {SD_RDU_ZANDAR, "6", FALSE},
      {SD_RDU_6630, "6", FALSE},   {SD_ROUTER, "", FALSE},      {SD_RDU_QMXTM, "Z", FALSE},
  };
  for (const ReverseCase& c : cases) {
    // Filled with x beforehand, so the empty code expected for the router type has to be written
    // by the call and cannot be left over.
    char code[8] = "xxxxxxx";
    EXPECT_EQ(get_status_device_code(c.type, code, sizeof code), c.extended) << c.type;
    EXPECT_STREQ(code, c.code) << c.type;
  }
  // A short buffer stays terminated.
  char small[2] = {'x', 'x'};
  // "24" needs three bytes with its NUL and the buffer has two. The check is that the last byte
  // became the terminator; the first byte is left open.
  get_status_device_code(SD_RDU_FOURAE, small, sizeof small);
  EXPECT_EQ(small[1], '\0');
}

TEST(StatdevTypeCodes, GpiPortTypes) {
  // The position in this list is the GPI port type number, so the order matters: 0 is SD_5311 and
  // 1 is SD_5311V.
  const SDTYPE want[] = {SD_5311, SD_5311V, SD_5312DEV, SD_VGPIDEV, SD_ZOVIR, SD_TCP5312DEV};
  ASSERT_EQ(max_gpioport_types(), 6);
  for (WORD i = 0; i < 6; ++i) EXPECT_EQ(get_statdev_type(i), want[i]);
  // 6 is the first number past the end: it gives SD_NONE and counts as not disabled.
  EXPECT_EQ(get_statdev_type(6), SD_NONE);
  EXPECT_FALSE(gpiport_type_disabled(6));
}

TEST_F(StatdevTest, TypeQueriesReportTypesOutOfRange) {
  WORD model = 0;
  // 56 is the first value past the table. The query must return 0xFFFF and log the error, not read
  // beyond the last row.
  const std::string out = sdvtest::captured([&] { model = statdev_model(static_cast<SDTYPE>(56)); });
  EXPECT_EQ(model, 0xFFFF);
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
  // TSL has the fixed size 16 from its table row and ignores the 5 passed in, while the 2110 type
  // returns the 5.
  EXPECT_EQ(statdev_size(SD_RDU_TSL, 5), 16);
  EXPECT_EQ(statdev_size(SD_RDU_2110, 5), 5);
  // The lowest serial number accepted for TSL is 6, its min_serialno, so the limit itself passes
  // and 5 does not. VIPNET accepts 0.
  EXPECT_TRUE(statdev_minimum_serialno(SD_RDU_TSL, 6));
  EXPECT_FALSE(statdev_minimum_serialno(SD_RDU_TSL, 5));
  EXPECT_TRUE(statdev_minimum_serialno(SD_RDU_VIPNET, 0));
  EXPECT_FALSE(statdev_type_disabled(SD_NONE));
  const std::string out2 = sdvtest::captured([] { EXPECT_FALSE(statdev_type_disabled(static_cast<SDTYPE>(57))); });
  EXPECT_NE(out2.find("FATAL"), std::string::npos) << out2;
  // This type lies within the table but has no model. It returns the same 0xFFFF as an invalid
  // type, and the log text is what tells the cases apart.
  const std::string out3 = sdvtest::captured([&] { model = statdev_model(SD_RDU_PROBEL); });
  EXPECT_EQ(model, 0xFFFF);
  EXPECT_NE(out3.find("SOFTWARE"), std::string::npos) << out3;
}

// Disabling changes process state: each case runs in a child.
TEST(StatdevTypeDisable, ByExactName) {
  // Expectations failed in a child would not reach the parent's test result, so each step reports
  // through an exit status of its own: 2 to 5 name the step that failed and 0 means that all
  // passed.
  const auto r = qmxtest::run_in_child([] {
    std::set<DWORD> before;
    for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t)
      if (statdev_type_disabled(static_cast<SDTYPE>(t))) before.insert(t);
    // Nothing may be disabled at the start, otherwise the checks below could not tell which call
    // disabled a type.
    if (!before.empty()) _exit(2);
    // None of these three names may match, and an unmatched name must leave every type enabled.
    statdev_type_disable("avenue");  // case matters
    statdev_type_disable("NOSUCHTYPE");
    statdev_type_disable("-");
    for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t)
      if (statdev_type_disabled(static_cast<SDTYPE>(t))) _exit(3);
    statdev_type_disable("AVENUE");
    // Compares every type with the one expected, so disabling AVENUE must not touch a neighbour.
    for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t)
      if ((statdev_type_disabled(static_cast<SDTYPE>(t)) != FALSE) != (t == SD_RDU_AVENUE)) _exit(4);
    statdev_type_disable("GPIV");
    // "GPIV" disables port type 1, SD_5311V, and must leave type 0, SD_5311, enabled.
    if (!gpiport_type_disabled(1) || gpiport_type_disabled(0)) _exit(5);
    _exit(0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
}

// Names read by the option module before the registry exists are taken over at its
// start-up.
TEST(StatdevTypeDisable, OptionNamesTakenOverAtStartUp) {
  const auto r = qmxtest::run_in_child([] {
    system_standin::statdev_type_disable("ZANDAR");
    system_standin::statdev_type_disable("DIO5312T");
    // The option module has merely noted the names so far; the registry must not show them before
    // statdev_init runs.
    if (statdev_type_disabled(SD_RDU_ZANDAR)) _exit(2);
    if (!statdev_init()) _exit(3);
    for (DWORD t = 0; t < _SD_RDU_MAXTYPE; ++t) {
      // Start-up must take over both names and disable nothing else. "DIO5312T" is the table name
      // of SD_TCP5312GPO.
      const bool want = t == SD_RDU_ZANDAR || t == SD_TCP5312GPO;
      if ((statdev_type_disabled(static_cast<SDTYPE>(t)) != FALSE) != want) _exit(4);
    }
    _exit(0);
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
