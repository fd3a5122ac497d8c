// The driver table: every row's values against the model groups, written out here as
// the group lists they come from, and the table's name lookup.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "config/console/qmxcona_setup.h"
#include "drivers/display/rdunet.h"
#include "drivers/iprouter/bmvhe.h"
#include "drivers/switcher/m2100.h"
#include "drivers/switcher/mpk3040.h"
#include "drivers/switcher/mpkdd35.h"
#include "drivers/iprouter/evtzsym.h"
#include "drivers/iprouter/harrise.h"
#include "drivers/iprouter/hlrce.h"
#include "drivers/iprouter/utahe.h"
#include "drivers/iprouter/pesae.h"
#include "drivers/iprouter/pesane.h"
#include "drivers/iprouter/quartz.h"
#include "drivers/iprouter/quartze.h"
#include "drivers/iprouter/vikinx.h"
#include "drivers/multiviewer/avenue.h"
#include "drivers/multiviewer/barco.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldo.h"
#include "drivers/multiviewer/kmmv.h"
#include "drivers/multiviewer/tmvctrl.h"
#include "drivers/multiviewer/zndr.h"
#include "drivers/layered/nvser.h"
#include "drivers/layered/nvudp.h"
#include "drivers/layered/sms7appl.h"
#include "drivers/layered/sms7ndx.h"
#include "drivers/inhouse/kmcp58.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmw6a.h"
#include "drivers/router/nexus.h"
#include "drivers/display/rdu2170.h"
#include "drivers/display/vipnet.h"
#include "drivers/display/avtk.h"
#include "drivers/router/probel.h"
#include "drivers/router/sigmaa.h"
#include "drivers/router/snellwilcox.h"
#include "drivers/switcher/gvg4000.h"
#include "drivers/switcher/kahuna.h"
#include "drivers/switcher/kalypso.h"
#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/kframe.h"
#include "drivers/switcher/mvs8000.h"
#include "drivers/switcher/tslswr_drivers.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/tenxla.h"
#include "drivers/router/vd6464.h"
#include "drivers/serialrouter/bcs3000a.h"
#include "drivers/serialrouter/datateka.h"
#include "drivers/serialrouter/eos2000.h"
#include "drivers/serialrouter/horizona.h"
#include "drivers/serialrouter/leitcha.h"
#include "drivers/serialrouter/pesaa.h"
#include "drivers/serialrouter/utaha.h"
#include "gpi/dio5312.h"
#include "gpi/gpiport.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm_models.h"
#include "drivers/umd/rdutsl5u.h"
#include "drivers/umd/rdufourae.h"
#include "drivers/names/rdu_logger.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/names/rdu_gswr.h"
#include "drivers/names/swr_zizu.h"
#include "drivers/umd/rdutsls.h"
#include "drivers/umd/rdutslu.h"
#include "net/tmport.h"
#include "statdev/statdev_net.h"
#include "drivers/umd/rdu_thma_msg.h"
#include "drivers/umd/rdutdca_msg.h"
#include "drivers/umd/rdutsla.h"
#include "drivers/umd/tsl31_msg.h"
#include "platform/crash.h"

namespace QMX_UNITY_ID {

namespace {

// "1, 3-8, 10" -> {1, 3, 4, 5, 6, 7, 8, 10}
std::set<int> rows(const std::string& list) {
  // Splits the list at commas and reads each part as one number or as a range with both ends
  // included, so "3-8" adds six rows. Blanks around numbers do no harm because std::stoi skips
  // leading ones and stops at the first character that is no digit. An empty list gives an empty
  // set, repeated numbers collapse, and a range written backwards adds nothing.
  std::set<int> out;
  std::stringstream ss(list);
  std::string part;
  while (std::getline(ss, part, ',')) {
    const size_t dash = part.find('-');
    // A part of blanks only, such as one left by a trailing comma, is skipped here because
    // std::stoi throws on text without digits.
    if (part.find_first_not_of(' ') == std::string::npos) continue;
    if (dash == std::string::npos) {
      out.insert(std::stoi(part));
    } else {
      for (int r = std::stoi(part.substr(0, dash)); r <= std::stoi(part.substr(dash + 1)); ++r) out.insert(r);
    }
  }
  return out;
}

// The position is the row number, so a name inserted in the middle shifts every later expectation.
// The fixed size makes a 142nd name a compile error, while a missing one leaves a null pointer at
// the end that fails the name comparison. A new driver row also means raising the 141 in the loops
// and in the failed-lookup check of NamesAreUniqueAndFoundByName.
const char* const kNames[141] = {
    "USERDEF", "SMS7000A", "SMS7000E", "HORIZONA", "GVG4000A", "GVG3000A", "BCS3000A", "PESALYNX", "LEITCH32",
    "SONYDVSS", "UTAHA", "PROBSYS3", "DATATEKX", "GVM2100A", "GVM21PNL", "SIGMAA", "BTSMPK", "TALIA", "PESA3500",
    "KMALMS", "KMW6", "BCSMARS", "PHILDD35", "KALYPSO", "BKDS7700", "QUARTZ", "NVISION", "PRBLGSP", "MVS8000",
    "KMR12", "KML21", "ADAM", "ZOVIR", "ENCOREA", "ENCOREE", "SNLWILC", "VD6464", "NV9000", "NEXUS", "KAHUNA",
    "SONY-SBE", "PESAE", "KMRCP58", "VIKINX", "USSC12", "USAVS1", "USRCP1", "HARRIS", "HARRISIP", "PROBSYS2",
    "PROBAUR", "PROBFRW", "PROBKX", "QUARTZE", "EVTZSYM", "KAYAK", "KAYENNE", "SWR-ZIZU", "nvudp", "hlrce",
    "utahe", "SMS7NDXA", "SMS7NDXE", "HARRIS2E", "TENXLA", "MVS8000X", "DATATEKA", "PESANE", "BMVHE", "KFRAME",
    "TSLSWR", "TSLSWRC", "TSLSWRS", "SIERRAA", "DAKINP", "FORASWS", "NV9000L", "EVSSWRC", "OESINP", "TSL5SWRC",
    "TSL5SWRS", "SWP08E", "CALRECE", "CALRECS", "swr_atem", "XVS7000", "KMSWRS", "KMSWRC", "EVSSCOR", "EMBERP",
    "DEFAULT", "RDUHDLR", "DBGPORT", "QMXCONA", "DIO5311A", "DIO5311V", "QMXNODE", "KLDOHDLR", "ZANDHDLR",
    "AVNUHDLR", "KMMVCOM", "KMMVNET", "KMMVFRM", "KLDK2NET", "KLDK2FRM", "BARCONET", "BARCOSRC", "RDU2170",
    "ALTONET", "ALTOFRM", "QMXTM", "TSLHDLR", "RDU21NET", "RDU21FRM", "AVTKHDLR", "VIPNET", "DEV5312", "DIO5312",
    "VEZIZOD", "ULM4HD", "RDU-ZIZU", "RDUTSLC", "RDUTSLS", "RDUTSLU", "RDU4AE", "RDUTSLA", "RDUTDCA", "VGPIDEV",
    "VGPIOUT", "RDUTHMA", "RDUGSWR", "RDUPRD2", "HVNET", "HVFRM", "RDU_LOG", "TMVCTRL", "TCR", "RDU_LSV",
    "RDUTSL5U", "DVT5312", "DIO5312T"
};

// Rows carrying each attribute bit 0-26.
const char* const kAttributeRows[27] = {
    "0, 90, 136",
    "1-18, 20-89",
    "91, 94-95, 97-135, 137-140",
    "92-93",
    "2, 34, 37, 40-41, 43, 48, 53-54, 58-60, 62-63, 67-69, 71-72, 76-77, 79-84, 86-89, 115, 119, 121-124, 127-128, "
    "131-135, 137-140",
    "",
    "19",
    "0, 6, 21, 23, 32-34, 37, 53, 72, 76, 78, 80, 82-83, 86, 88-89, 91, 108-109, 112-113, 115, 118, 121-124, 131-135, "
    "137-138",
    "40",
    "20, 29",
    "0, 4-5, 9, 13-14, 16, 22-24, 28, 35, 39-40, 55-57, 65, 69-72, 75, 77, 79-80, 85-87",
    "0, 4-5, 9, 23, 39, 56",
    "0, 91, 100-102, 107, 111-113, 115, 118-119, 121-126, 129-135, 137-138",
    "126, 134, 137",
    "",
    "101, 103, 105, 108, 112, 116, 127, 132, 139",
    "102, 104, 106, 109, 113, 117, 128, 133, 140",
    "122",
    "72, 80, 86",
    "123, 138",
    "122, 130",
    "94-95, 116-117, 127-128, 139-140",
    "58, 84, 116-117, 123, 138",
    "139-140",
    "1, 3-8, 10-33, 35-36, 38-39, 44-47, 49-52, 55-57, 61, 64-66, 73, 78, 85",
    "4, 13-14, 23-24, 28, 39, 56, 65, 69-72, 74, 79-80, 85-87",
    "70-72, 86-87",
};

// Being in this list decides several fields in expected_row: hardware 0, iptype 5, max_logical 13
// and the async port tables, unless a more special case is tested first. Row 9 is left out on
// purpose of its own hardware value 3, while the coax rows 20 and 29 are in it and differ only in
// their port tables.
const char* const kSerialRows =
    "0-1, 3-8, 10-33, 35-36, 38-39, 42, 44-47, 49-52, 55-57, 61, 64-66, 70, 73-75, 78, 85, 90-95, 97-100, 107, 111, "
    "114, 118, 120, 125-126, 129-130, 136";
// All six rows expect hardware 4, but only 102, 104 and 106 also take the virtual port tables and
// 14 logical ports. Rows 109, 113 and 133 fall through to the TCPIP tables with 2.
const char* const kVirtualRows = "102, 104, 106, 109, 113, 133";
// The rows expected to hold FALSE in false_if_always_setup; every row outside the list is expected
// to hold TRUE.
const char* const kNotAlwaysSetUp =
    "0, 6, 21, 23, 32-34, 37, 53, 72, 76, 78, 80, 86, 88-89, 91-96, 103-106, 108-109, 112-113, 115, 118, 121-124, "
    "131-135, 137-138";
// The three lists give routeroc_param the values 1, 2 and 3, and a row in none of them, such as 7
// or 90, expects 0. They share no row; if one were entered twice, the lower value would win
// because expected_row tests the lists in this order.
const char* const kRoc1 = "1, 33, 61, 66, 78";
// These are the same rows as those below 90 in attribute list 4, so a change to one list is worth
// checking against the other.
const char* const kRoc2 = "2, 34, 37, 40-41, 43, 48, 53-54, 58-60, 62-63, 67-69, 71-72, 76-77, 79-84, 86-89";
const char* const kRoc3 = "6, 8, 21-32, 36, 39, 42, 47, 55-57, 64-65, 70, 74-75, 85";
// These rows expect null in all four port pointers. Their other fields are still checked: row 73
// is serial and expects 13 logical ports, row 81 expects 2.
const char* const kNoPortTables = "0, 73-78, 81-89";

// Keyed by port with the rows as the value, so a row in no list expects port 0. To give another
// row a port already present, extend that port's list: a second entry with the same key would be
// dropped without any message. A row under two ports would end up with the higher one, because the
// map is walked in ascending order.
const std::map<int, const char*> kIpPorts = {
    {12345, "2, 34, 62"}, {9193, "37, 76"},  {8004, "40"},        {12000, "41, 67"}, {4381, "43"},
    {23, "48, 54, 63"},   {4843, "53, 68, 81, 88, 89"},           {5194, "58, 84"},  {52116, "59"},
    {5001, "60"},         {2012, "69"},      {9800, "71, 72, 82, 83, 86, 112, 115, 119, 121, 122, 123, 132, 134, 137"},
    {9801, "87"},         {6669, "77"},      {60531, "79, 80"},   {10000, "96"},     {10001, "102"},
    {13000, "103, 108"},  {8881, "105"},     {10013, "110"},      {10016, "116, 127"}, {2010, "124"},
    {4003, "131"},        {80, "135"},       {8900, "138"},       {10023, "139"},
};

// What one table row should hold, apart from its name and operations. The last four members are
// compared as addresses, so a row pointing at a different array with equal contents still fails.
struct Expected {
  WORD type;
  DWORD attrib;
  WORD hardware;
  WORD iptype;
  WORD ipport;
  BOOL always;
  WORD roc;
  WORD max_logical;
  const WORD* logical;
  const WORD* physical;
  const DWORD* baud;
  const WORD* led;
};

// Builds the expectation from the row number and the lists alone and never reads
// comm_models_table, so a mistake in the table cannot repeat itself here. Everything starts at
// zero or null, and the fields are filled from the general lists first and the port tables last.
// Where a row belongs to several groups, the order of the tests decides.
Expected expected_row(int r) {
  Expected e{};
  // A row's type is its own number except in four rows that carry another row's: HARRIS (47) has
  // that of HARRISIP (48), utahe (60) that of hlrce (59), NV9000L (76) that of NV9000 (37), and
  // RDUPRD2 (131) that of RDUTSLC (121).
  e.type = static_cast<WORD>(r == 47 ? 48 : r == 60 ? 59 : r == 76 ? 37 : r == 131 ? 121 : r);
  // List n sets bit n. Row 0 stands in lists 0, 7, 10, 11 and 12, which gives 1 + 128 + 1024 +
  // 2048 + 4096 = 0x1C81. Lists 5 and 14 are empty and nothing sets a bit above 26, so those bits
  // must be clear in every row.
  for (int bit = 0; bit < 27; ++bit)
    if (rows(kAttributeRows[bit]).count(r)) e.attrib |= 1u << bit;
  const bool serial = rows(kSerialRows).count(r) > 0;
  // Serial rows give 0, row 9 gives 3, the virtual rows give 4 and the rest 1. No row is in both
  // the serial and the virtual list, so the order between those two does not matter at present.
  e.hardware = serial ? 0 : r == 9 ? 3 : rows(kVirtualRows).count(r) ? 4 : 1;
  // The rows named by number are tested before the serial group, and whatever is left gives 0.
  // Rows 58 and 84 expect 2, rows 123 and 138 expect 3, and the six rows 116, 117, 127, 128, 139
  // and 140 expect 4.
  e.iptype = (r == 58 || r == 84) ? 2 : (r == 123 || r == 138) ? 3 : rows("116-117, 127-128, 139-140").count(r) ? 4
             : serial ? 5 : 0;
  for (const auto& [port, list] : kIpPorts)
    if (rows(list).count(r)) e.ipport = static_cast<WORD>(port);
  e.always = rows(kNotAlwaysSetUp).count(r) ? FALSE : TRUE;
  e.roc = rows(kRoc1).count(r) ? 1 : rows(kRoc2).count(r) ? 2 : rows(kRoc3).count(r) ? 3 : 0;
  // Row 0 has to be tested first: it is in kSerialRows too and would otherwise expect 13. Row 9 is
  // not in that list and so expects 2.
  e.max_logical = r == 0 ? 0 : serial ? 13 : (r == 102 || r == 104 || r == 106) ? 14 : 2;
  // Leaves the four port pointers null. It has to come after the other fields are set and before
  // the choice of tables, because rows such as 0, 73 and 85 are serial and would otherwise be
  // given the async tables.
  if (rows(kNoPortTables).count(r)) return e;
  // Both rows are also serial, so this branch must stay ahead of the serial one. They share the
  // LED table of the async rows and differ in the other three tables.
  if (r == 20 || r == 29) {
    e.logical = coax_logical_port;
    e.physical = coax_physical_port;
    e.baud = coax_high_baudrate;
    e.led = async_led_no;
  } else if (r == 9) {
    e.logical = sony_logical_port;
    e.physical = sony_physical_port;
    e.baud = sony_high_baudrate;
    e.led = sony_led_no;
  } else if (r == 102 || r == 104 || r == 106) {
    e.logical = virtual_logical_port;
    e.physical = virtual_physical_port;
    e.baud = virtual_high_baudrate;
    e.led = virtual_led_no;
  } else if (serial) {
    e.logical = async_logical_port;
    e.physical = async_physical_port;
    e.baud = async_high_baudrate;
    // The console row, 93, uses the async ports and baud rates but has an LED table of its own.
    e.led = r == 93 ? console_led_no : async_led_no;
  } else {
    e.logical = TCPIP_logical_port;
    e.physical = TCPIP_physical_port;
    e.baud = TCPIP_high_baudrate;
    e.led = TCPIP_led_no;
  }
  return e;
}

// Compares the data fields of all rows with expected_row. Of the operations it only requires that
// five slots are not null; which function belongs in them is checked by the tests further down.
// EXPECT rather than ASSERT lets one run list every field that differs, and the trace adds the row
// number to each message.
TEST(DriverTable, EveryRowMatchesItsGroups) {
  for (int r = 0; r < 141; ++r) {
    SCOPED_TRACE(r);
    const COM_MODEL& row = comm_models_table[r];
    const Expected e = expected_row(r);
    EXPECT_STREQ(kNames[r], row.name);
    EXPECT_EQ(e.type, row.type);
    EXPECT_EQ(e.attrib, row.attrib);
    EXPECT_EQ(e.hardware, row.hardware);
    EXPECT_EQ(e.iptype, row.iptype);
    EXPECT_EQ(e.ipport, row.ipport);
    EXPECT_EQ(e.always, row.false_if_always_setup);
    EXPECT_EQ(e.roc, row.routeroc_param);
    EXPECT_EQ(e.max_logical, row.max_logical);
    EXPECT_EQ(e.logical, row.logical_port);
    EXPECT_EQ(e.physical, row.physical_port);
    EXPECT_EQ(e.baud, row.high_baudrate);
    EXPECT_EQ(e.led, row.led_no);
    // The slots every caller calls without testing are filled.
    EXPECT_NE(nullptr, row.init);
    EXPECT_NE(nullptr, row.setup);
    EXPECT_NE(nullptr, row.remove);
    EXPECT_NE(nullptr, row.lock);
    EXPECT_NE(nullptr, row.update);
  }
}

TEST(DriverTable, TheMpkReadersRows) {
  const COM_MODEL& bts = comm_models_table[16];
  EXPECT_EQ(mpk3040_setup, bts.setup);
  EXPECT_EQ(mpk3040_remove, bts.remove);
  // An empty slot is a different expectation from null_change_fnc, which is a real function.
  // Exchanging one for the other in the table fails this test.
  EXPECT_EQ(nullptr, bts.change);
  const COM_MODEL& dd35 = comm_models_table[22];
  EXPECT_EQ(mpkDD35_setup, dd35.setup);
  EXPECT_EQ(mpkDD35_init_fnc, dd35.init_fnc);
  EXPECT_EQ(mpkDD35_change, dd35.change);
  EXPECT_EQ(null_take_fnc, dd35.take);
  const COM_MODEL& kayak = comm_models_table[55];
  EXPECT_EQ(kayak_setup, kayak.setup);
  EXPECT_EQ(kayak_remove, kayak.remove);
  // This row has a take function of its own, unlike the DD35 row above, whose slot holds the null
  // operation.
  EXPECT_EQ(kayak_take_fnc, kayak.take);
  EXPECT_EQ(kayak_change, kayak.change);
}

// First checks that rows without a driver hold the null operations, then compares groups of driven
// rows with the functions listed for them. The groups have separate structs because they fix
// different slots: what is the same in a whole group is checked in its loop, and what varies is a
// member of its struct.
TEST(DriverTable, OperationsOfTheRowsWithoutADriver) {
  for (int r = 0; r < 141; ++r) {
    SCOPED_TRACE(r);
    const COM_MODEL& row = comm_models_table[r];
    // Rows whose drivers are built.
    static const std::set<int> driven = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 79, 80, 91, 92, 93, 94, 95, 97, 98, 99, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126, 127, 128, 129, 130, 131, 132, 133, 134, 135, 137, 138, 139, 140};
    // What remains for the checks below is rows 0, 12, 73-78, 81-90, 96 and 136. Adding a number
    // to driven only takes that row out of this loop; its operations are then checked only where
    // another list or test names them.
    if (driven.count(r)) continue;
    EXPECT_EQ(null_setup, row.setup);
    EXPECT_EQ(null_remove, row.remove);
    EXPECT_EQ(null_take_fnc, row.take);
    // Row 90, DEFAULT, is the one row here that registers its port with the router although its
    // set-up, removal and take are null operations.
    EXPECT_EQ(r == 90 ? router_register : null_register, row.register_port);
  }
  // The debug port's operations are the crash handler's.
  const COM_MODEL& debug = comm_models_table[92];
  // The expected functions are read from the row that debug_port_model_row returns, so this checks
  // that the two agree in three slots, not which functions they hold.
  EXPECT_EQ(debug_port_model_row()->setup, debug.setup);
  EXPECT_EQ(debug_port_model_row()->remove, debug.remove);
  EXPECT_EQ(debug_port_model_row()->register_port, debug.register_port);
  // The router drivers' rows: each names its own driver; takes come through router output
  // control (take slot null) except the Horizon's, which takes through its own slot.
  // Harris serial installs its I/O hook itself; the Sony DVS locks its port list;
  // Sigma opens no port. Every row leaves the report, storage, port-name and button
  // slots empty and updates nothing.
  struct RouterRow {
    // Index into comm_models_table. The entries need not be in order, and a row missing from the
    // list is simply not compared by this loop.
    int row;
    COMM_INIT_FNC init;
    COMM_SETUP_FNC setup;
    COMM_REMOVE_FNC remove;
    COMM_REGISTER_FNC register_port;
    COMM_LOCK_FNC lock;
    COMM_IO_EVENT_FNC init_fnc;
    COMM_TAKE_FNC take;
    // Compared exactly as written: row 2 expects null_change_fnc, row 3 an empty slot.
    COMM_CHANGE_FNC change;
  };
  // Entries are filled by position in the order of the members above. Several rows share most of a
  // driver and are told apart by the set-up alone: 11 and 49-52 all use probelGRP_init and
  // probelGRP_remove, and 48 differs from 63 only in harrise_setup against harrise_setup2. In such
  // a group a wrong set-up function is the one operation that gives a mix-up away.
  const RouterRow router_rows[] = {
      // SMS-7000 native, serial and TCP builds.
      {1, sms7000a_init, sms7000a_setup, sms7000a_remove, router_register, null_prelock, sms7000a_init_fnc,
       null_take_fnc, null_change_fnc},
      {2, sms7000e_init, sms7000e_setup, sms7000e_remove, router_register, null_prelock, sms7000e_init_fnc,
       null_take_fnc, null_change_fnc},
      {3, horizona_init, horizona_setup, horizona_remove, router_register, null_prelock, null_init_fnc,
       horizona_take_request, nullptr},
      // BCS-3000 and Mars: one source built twice.
      {6, bcs3000a_init, bcs3000a_setup, bcs3000a_remove, router_register, null_prelock, bcs3000a_init_fnc,
       null_take_fnc, bcs3000a_change},
      {21, bcsmars_init, bcsmars_setup, bcsmars_remove, router_register, null_prelock, bcsmars_init_fnc,
       null_take_fnc, bcsmars_change},
      // Pesa serial: one core, two rows.
      {7, pesalynxa_init, pesalynxa_setup, pesalynxa_remove, router_register, null_prelock, pesalynxa_init_fnc,
       null_take_fnc, nullptr},
      {8, leitcha_init, leitcha_setup, leitcha_remove, router_register, null_prelock, leitcha_init_fnc, null_take_fnc,
       leitcha_change},
      {9, sonydvss_init, sonydvss_setup, sonydvss_remove, router_register, sonydvss_prelock, sonydvss_init_fnc,
       null_take_fnc, nullptr},
      // Utah serial: one core, four rows (AVS-2 works as RCP-1).
      {10, utaha_init, utaha_setup, utaha_remove, router_register, null_prelock, utaha_init_fnc, null_take_fnc,
       utaha_change_fnc},
      // Pro-Bel: one driver built twice.
      {11, probelGRP_init, probelGRP_setup, probelGRP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {17, eos2000a_init, eos2000a_setup, eos2000a_remove, router_register, null_prelock, eos2000a_init_fnc,
       null_take_fnc, nullptr},
      {18, pesa3500a_init, pesa3500a_setup, pesa3500a_remove, router_register, null_prelock, pesa3500a_init_fnc,
       null_take_fnc, nullptr},
      {15, null_init, sigmaa_setup, sigmaa_remove, sigmaa_register, null_prelock, null_init_fnc, null_take_fnc, nullptr},
      {26, nvision_init, nvision_setup, nvision_remove, router_register, null_prelock, nvision_init_fnc,
       null_take_fnc, null_change_fnc},
      {27, probelGSP_init, probelGSP_setup, probelGSP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, null_change_fnc},
      // The in-house readers: R12 and W6 on the coax maps, the CP58 panel listener.
      {19, kmalma_init, kmalma_setup, kmalma_remove, router_register, null_prelock, kmalma_init_fnc, null_take_fnc,
       nullptr},
      {20, kmw6a_init, kmw6a_setup, kmw6a_remove, router_register, null_prelock, kmw6a_init_fnc, null_take_fnc,
       null_change_fnc},
      {29, kmr12_init, kmr12_setup, kmr12_remove, router_register, null_prelock, kmr12_init_fnc, null_take_fnc,
       null_change_fnc},
      {42, kmcp58_init, kmcp58_setup, kmcp58_remove, router_register, null_prelock, kmcp58_init_fnc, null_take_fnc,
       null_change_fnc},
      {35, snellwilcox_init, snellwilcox_setup, snellwilcox_remove, router_register, snellwilcox_prelock,
       null_init_fnc, null_take_fnc, nullptr},
      // The GVG 4000 reader serves both rows.
      {4, gvg4000a_init, gvg4000a_setup, gvg4000a_remove, router_register, gvg4000a_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {5, gvg4000a_init, gvg4000a_setup, gvg4000a_remove, router_register, gvg4000a_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {36, ncp_init, ncp_setup, ncp_remove, router_register, null_prelock, ncp_init_fnc, null_take_fnc, null_change_fnc},
      // The Kalypso and Kahuna switcher readers: each names its partner-unit model builder.
      {23, kalypso_init, kalypso_setup, kalypso_remove, router_register, null_prelock, kalypso_init_fnc,
       null_take_fnc, null_change_fnc},
      {39, kahuna_init, kahuna_setup, kahuna_remove, router_register, null_prelock, kahuna_init_fnc, null_take_fnc,
       null_change_fnc},
      // The M-2100 readers: the master control registers itself (it creates its model
      // once its task runs); the panel listener has no I/O events of its own.
      {13, m2100a_init, m2100a_setup, m2100a_remove, m2100a_register, null_prelock, m2100a_init_fnc, null_take_fnc,
       nullptr},
      {14, m21pnla_init, m21pnla_setup, m21pnla_remove, router_register, null_prelock, null_init_fnc, null_take_fnc,
       nullptr},
      {24, bkds7700_init, bkds7700_setup, bkds7700_remove, router_register, null_prelock, bkds7700_init_fnc,
       null_take_fnc, null_change_fnc},
      {56, kayenne_init, kayenne_setup, kayenne_remove, router_register, null_prelock, kayenne_init_fnc,
       null_take_fnc, null_change_fnc},
      {38, nexus_init, nexus_setup, nexus_remove, router_register, null_prelock, nexus_init_fnc, null_take_fnc,
       null_change_fnc},
      {41, pesae_init, pesae_setup, pesae_remove, router_register, null_prelock, pesae_init_fnc, null_take_fnc,
       null_change_fnc},
      {43, vikinx_init, vikinx_setup, vikinx_remove, router_register, null_prelock, vikinx_init_fnc, null_take_fnc,
       null_change_fnc},
      {44, utahsc12a_init, utahsc12a_setup, utahsc12a_remove, router_register, utahsc12a_prelock, utahsc12a_init_fnc,
       null_take_fnc, utahsc12a_change_fnc},
      {45, utahavs1a_init, utahavs1a_setup, utahavs1a_remove, router_register, utahavs1a_prelock, utahavs1a_init_fnc,
       null_take_fnc, utahavs1a_change_fnc},
      {46, utahrcp1a_init, utahrcp1a_setup, utahrcp1a_remove, router_register, utahrcp1a_prelock, utahrcp1a_init_fnc,
       null_take_fnc, utahrcp1a_change_fnc},
      {47, harrisa_init, harrisa_setup, harrisa_remove, harrisa_register_port, harrisa_lock, harrisa_init_fnc,
       null_take_fnc, harrisa_change},
      {48, harrise_init, harrise_setup, harrise_remove, router_register, null_prelock, harrise_init_fnc, null_take_fnc,
       null_change_fnc},
      {49, probelGRP_init, probel_system2_setup, probelGRP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {50, probelGRP_init, probel_aurora_setup, probelGRP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {51, probelGRP_init, probel_freeway_setup, probelGRP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {52, probelGRP_init, probel_miranda_setup, probelGRP_remove, router_register, null_prelock, null_init_fnc,
       null_take_fnc, nullptr},
      {25, quartz_init, quartz_setup, quartz_remove, router_register, null_prelock, quartz_init_fnc, null_take_fnc,
       null_change_fnc},
      {53, quartze_init, quartze_setup, quartze_remove, router_register, null_prelock, quartze_init_fnc, null_take_fnc,
       null_change_fnc},
      {54, evtzsym_init, evtzsym_setup, evtzsym_remove, router_register, null_prelock, evtzsym_init_fnc, null_take_fnc,
       null_change_fnc},
      {58, nvudp_init, nvudp_setup, nvudp_remove, router_register, null_prelock, nvudp_init_fnc, null_take_fnc,
       null_change_fnc},
      {59, hlrce_init, hlrce_setup, hlrce_remove, router_register, null_prelock, hlrce_init_fnc, null_take_fnc,
       null_change_fnc},
      {60, utahe_init, utahe_setup, utahe_remove, router_register, null_prelock, utahe_init_fnc, null_take_fnc,
       null_change_fnc},
      // SMS-7000 indexed, serial and TCP builds.
      {61, sms7ndxa_init, sms7ndxa_setup, sms7ndxa_remove, router_register, null_prelock, sms7ndxa_init_fnc,
       null_take_fnc, nullptr},
      {62, sms7ndxe_init, sms7ndxe_setup, sms7ndxe_remove, router_register, null_prelock, sms7ndxe_init_fnc,
       null_take_fnc, nullptr},
      {63, harrise_init, harrise_setup2, harrise_remove, router_register, null_prelock, harrise_init_fnc, null_take_fnc,
       null_change_fnc},
      {64, tenxla_init, tenxla_setup, tenxla_remove, router_register, null_prelock, tenxla_init_fnc, null_take_fnc,
       null_change_fnc},
      {66, datateka_init, datateka_setup, datateka_remove, router_register, null_prelock, datateka_init_fnc,
       null_take_fnc, null_change_fnc},
      {67, pesane_init, pesane_setup, pesane_remove, router_register, null_prelock, pesane_init_fnc, null_take_fnc,
       null_change_fnc},
      {68, bmvhe_init, bmvhe_setup, bmvhe_remove, router_register, null_prelock, bmvhe_init_fnc, null_take_fnc,
       null_change_fnc},
      // The K-Frame tally reader.
      {69, kframe_init, kframe_setup, kframe_remove, router_register, null_prelock, kframe_init_fnc, null_take_fnc,
       null_change_fnc},
      // The TSL switcher readers: serial, TSL 3.1/4.0 client and server, TSL 5.0 client and server.
      {70, tslswr::init, tslswr::setup, tslswr::remove, router_register, null_prelock, tslswr::init_fnc,
       null_take_fnc, null_change_fnc},
      {71, tslswrc::init, tslswrc::setup, tslswrc::remove, router_register, null_prelock, tslswrc::init_fnc,
       null_take_fnc, null_change_fnc},
      {72, tslswrs::init, tslswrs::setup, tslswrs::remove, router_register, null_prelock, tslswrs::init_fnc,
       null_take_fnc, null_change_fnc},
      {79, tsl5swrc::init, tsl5swrc::setup, tsl5swrc::remove, router_register, null_prelock, tsl5swrc::init_fnc,
       null_take_fnc, null_change_fnc},
      {80, tsl5swrs::init, tsl5swrs::setup, tsl5swrs::remove, router_register, null_prelock, tsl5swrs::init_fnc,
       null_take_fnc, null_change_fnc},
  };
  for (const RouterRow& e : router_rows) {
    SCOPED_TRACE(e.row);
    const COM_MODEL& row = comm_models_table[e.row];
    EXPECT_EQ(e.init, row.init);
    EXPECT_EQ(e.setup, row.setup);
    EXPECT_EQ(e.remove, row.remove);
    EXPECT_EQ(e.register_port, row.register_port);
    EXPECT_EQ(e.lock, row.lock);
    EXPECT_EQ(e.init_fnc, row.init_fnc);
    // Only rows 4, 5, 23, 24, 35, 39 and 56 of this list have a remote set-up of their own, so it
    // is chosen here by row number instead of being a member of RouterRow. A driver that gains one
    // needs a new case in this chain, or its row is still expected to hold null_remote_setup_fnc.
    EXPECT_EQ(e.row == 35   ? snellwilcox_router_setup
              : e.row == 4 || e.row == 5 ? gvg4000a_router_setup
              : e.row == 39 ? kahuna_remote_setup
              : e.row == 23 ? kalypso_remote_setup
              : e.row == 56 ? kayenne_remote_setup
              : e.row == 24 ? bkds7700_remote_setup
                            : null_remote_setup_fnc,
              row.remote_setup);
    EXPECT_EQ(e.take, row.take);
    EXPECT_EQ(e.change, row.change);
    // From here on the expectation is the same for every router row. Update must be the null
    // function, while the four slots after it must be empty pointers.
    EXPECT_EQ(null_update_fnc, row.update);
    EXPECT_EQ(nullptr, row.report);
    EXPECT_EQ(nullptr, row.storage);
    EXPECT_EQ(nullptr, row.portname);
    EXPECT_EQ(nullptr, row.btn_evaluate);
  }
  EXPECT_STREQ("nvudp", comm_models_table[58].name);
  // The MVS-8000 rows: their readers, the source-name re-evaluation and button slots.
  struct MvsRow {
    int row;
    COMM_INIT_FNC init;
    COMM_SETUP_FNC setup;
    COMM_REMOVE_FNC remove;
    COMM_IO_EVENT_FNC init_fnc;
    COMM_REMOTE_SETUP_FNC remote_setup;
    COMM_CHANGE_FNC change;
    COMM_BTN_EVALUATE_FNC btn_evaluate;
  };
  // These two rows cannot join router_rows: that loop expects an empty btn_evaluate and picks the
  // remote set-up from a fixed list of rows, and both slots are filled here. The X row has its own
  // function in every member, so a table row that mixes the two sets fails.
  const MvsRow mvs_rows[] = {
      {28, mvs8000_init, mvs8000_setup, mvs8000_remove, mvs8000_init_fnc, mvs8000_remote_setup, mvs8000_change_fnc,
       mvs8000_single_button_evaluate},
      {65, mvs8000x_init, mvs8000x_setup, mvs8000x_remove, mvs8000x_init_fnc, mvs8000x_remote_setup,
       mvs8000x_change_fnc, mvs8000x_single_button_evaluate},
  };
  for (const MvsRow& e : mvs_rows) {
    SCOPED_TRACE(e.row);
    const COM_MODEL& row = comm_models_table[e.row];
    EXPECT_EQ(e.init, row.init);
    EXPECT_EQ(e.setup, row.setup);
    EXPECT_EQ(e.remove, row.remove);
    // Registration, lock, take and update do not differ between the two rows, so they are checked
    // here as constants and have no member in MvsRow.
    EXPECT_EQ(router_register, row.register_port);
    EXPECT_EQ(null_prelock, row.lock);
    EXPECT_EQ(e.init_fnc, row.init_fnc);
    EXPECT_EQ(e.remote_setup, row.remote_setup);
    EXPECT_EQ(null_take_fnc, row.take);
    EXPECT_EQ(e.change, row.change);
    EXPECT_EQ(null_update_fnc, row.update);
    EXPECT_EQ(e.btn_evaluate, row.btn_evaluate);
  }
  // The GPI output models set up and remove their groups through the GPI port layer;
  // the 5311 models update through it too, the 5312 ones through their own handler.
  for (int r : {94, 95, 117, 128, 140}) {
    SCOPED_TRACE(r);
    EXPECT_EQ(gpiport_output_setup, comm_models_table[r].setup);
    EXPECT_EQ(gpiport_output_remove, comm_models_table[r].remove);
    // The limit of 95 splits the list above: 94 and 95 expect the update of the port layer, while
    // 117, 128 and 140 expect dio5312_setup. Another row added to the list falls on one side by
    // its number alone.
    EXPECT_EQ(r <= 95 ? gpiport_output_update : dio5312_setup, comm_models_table[r].update);
  }
  // The serial configuration console's are the console's own.
  const COM_MODEL& console = comm_models_table[93];
  EXPECT_EQ(QMXcona_comm_setup, console.setup);
  EXPECT_EQ(QMXcona_comm_remove, console.remove);
  EXPECT_EQ(null_take_fnc, console.take);
  EXPECT_EQ(null_register, console.register_port);
  // The serial display drivers' are their own; their other slots are the null ones.
  struct DisplayRow {
    // Carries only the slots that vary among the serial display drivers. The take, update, I/O
    // event and remote set-up slots are checked as null operations in the loop below.
    int row;
    COMM_INIT_FNC init;
    COMM_SETUP_FNC setup;
    COMM_REMOVE_FNC remove;
    COMM_REGISTER_FNC register_port;
    COMM_LOCK_FNC lock;
    COMM_CHANGE_FNC change;
  };
  // This array hides the helper function rows() for the rest of the test, so a row list in text
  // form cannot be expanded below this point. Row 107 is the exception among the entries: it has
  // its own set-up, removal and registration, but null operations for init, lock and change.
  const DisplayRow rows[] = {
      {111, tsl_init, tsl_msg_setup, tsl_msg_remove, tsl_msg_register, tsl_msg_prelock, tsl_msg_change_fnc},
      {125, rdutsla_init, rdutsla_setup, rdutsla_remove, rdutsla_register, rdutsla_prelock, rdutsla_change_fnc},
      {126, rdutdca_init, rdutdca_setup, rdutdca_remove, rdutdca_register, rdutdca_prelock, rdutdca_change_fnc},
      {129, rdu_thma_init, rdu_thma_setup, rdu_thma_remove, rdu_thma_register, rdu_thma_prelock, rdu_thma_change_fnc},
      {114, avtk::avtk_msg_init, avtk::avtk_msg_setup, avtk::avtk_msg_remove, avtk::avtk_msg_register,
       avtk::avtk_msg_prelock, avtk::avtk_msg_change_fnc},
      {107, null_init, rdu2170::rdu2170_setup, rdu2170::rdu2170_remove, rdu2170::rdu2170_register, null_prelock,
       null_change_fnc},
  };
  for (const DisplayRow& d : rows) {
    SCOPED_TRACE(d.row);
    const COM_MODEL& row = comm_models_table[d.row];
    EXPECT_EQ(d.init, row.init);
    EXPECT_EQ(d.setup, row.setup);
    EXPECT_EQ(d.remove, row.remove);
    EXPECT_EQ(d.register_port, row.register_port);
    EXPECT_EQ(d.lock, row.lock);
    EXPECT_EQ(d.change, row.change);
    EXPECT_EQ(null_take_fnc, row.take);
    EXPECT_EQ(null_update_fnc, row.update);
    EXPECT_EQ(null_init_fnc, row.init_fnc);
    EXPECT_EQ(null_remote_setup_fnc, row.remote_setup);
  }
}

// The VIPNET and ULM-4HD rows share one driver: set-up is also the update, the
// status-device core names the port, no other operation.
TEST(DriverTable, VipnetAndUlm4hdRows) {
  for (int r : {115, 119}) {
    SCOPED_TRACE(r);
    // The port-name slot is not read in this test. PortNamesOfTheNetworkedDisplayModels covers it,
    // as both rows are in its split set.
    const COM_MODEL& row = comm_models_table[r];
    EXPECT_EQ(vipnet::vipnet_init, row.init);
    EXPECT_EQ(vipnet::vipnet_setup, row.setup);
    EXPECT_EQ(vipnet::vipnet_remove, row.remove);
    // The same function as in the setup slot, so an update runs the whole set-up again.
    EXPECT_EQ(vipnet::vipnet_setup, row.update);
    EXPECT_EQ(null_register, row.register_port);
    EXPECT_EQ(null_take_fnc, row.take);
    EXPECT_EQ(null_init_fnc, row.init_fnc);
  }
}

TEST(DriverTable, PortNamesOfTheNetworkedDisplayModels) {
  // Networked displays and frames split their device name; network parents (multiviewer
  // nodes, Barco walls, networked GPI devices) are named by their own name.
  const std::set<int> split = {102, 104, 106, 109, 113, 115, 119, 123, 124, 130, 133, 134, 135, 137, 138};
  // Shares no row with split, so it makes no difference which set is asked first when the expected
  // function is chosen.
  const std::set<int> own_name = {101, 103, 105, 108, 116, 127, 139};
  // Rows whose drivers fill their whole row (the TSL TCP builds and the serial TSL rows).
  const std::set<int> drivers_rows = {110, 111, 112, 121, 122, 125, 131, 132, 134};
  for (int r = 0; r < 141; ++r) {
    SCOPED_TRACE(r);
    // The skip comes before the expected function is chosen, so row 134 is passed over although it
    // is in split as well; NetworkDisplayRows checks it together with 121, 122 and 131. Row 110 is
    // checked in RowsCheckedSlotBySlot, and rows 112 and 132 in NetworkedRduRows.
    if (drivers_rows.count(r)) continue;
    const COMM_PORTNAME_FNC expected =
        split.count(r) ? statdev_name_extract : own_name.count(r) ? statdev_port_name : nullptr;
    // A row in neither set must have an empty slot. A driver that gains a port-name function
    // therefore fails here until its row is entered in one of the sets.
    EXPECT_EQ(comm_models_table[r].portname, expected);
  }
}

// The network display rows (TSL TCP client, server, UDP, For-A, TSL 5.0, tally logger
// client): their driver's operations, update is the set-up again, the status-device
// core's name extraction names the port, no further operation.
// The networked RDU rows: the connection rows (RDU21NET, HVNET) set up, update and name
// through the driver; the frame rows (RDU21FRM, HVFRM) set up and remove through it and
// name through the status-device core; all four take the driver's change operation.
TEST(DriverTable, NetworkedRduRows) {
  for (int r : {112, 132}) {
    SCOPED_TRACE(r);
    const COM_MODEL& row = comm_models_table[r];
    EXPECT_EQ(rdunet::rdu2110e_msg_init, row.init);
    EXPECT_EQ(rdunet::rdu2110net_msg_setup, row.setup);
    // Set-up and update of a connection row are one function, unlike the frame rows below, whose
    // update does nothing.
    EXPECT_EQ(rdunet::rdu2110net_msg_setup, row.update);
    EXPECT_EQ(rdunet::rdu2110net_remove, row.remove);
    EXPECT_EQ(rdunet::rdu2110net_name_extract, row.portname);
    EXPECT_EQ(rdunet::rdu2110e_msg_change_fnc, row.change);
  }
  for (int r : {113, 133}) {
    SCOPED_TRACE(r);
    const COM_MODEL& row = comm_models_table[r];
    // The driver's init sits in the connection rows only; the frame rows hold the null one
    // although they use the same driver for set-up, removal and change.
    EXPECT_EQ(null_init, row.init);
    EXPECT_EQ(rdunet::rdu2110frm_msg_setup, row.setup);
    EXPECT_EQ(null_update_fnc, row.update);
    EXPECT_EQ(rdunet::rdu2110frm_remove, row.remove);
    EXPECT_EQ(statdev_name_extract, row.portname);
    EXPECT_EQ(rdunet::rdu2110e_msg_change_fnc, row.change);
  }
  // The slots in which connection and frame rows do not differ, checked once for all four.
  // Together with the two loops above this covers every operation slot of these rows.
  for (int r : {112, 113, 132, 133}) {
    SCOPED_TRACE(r);
    const COM_MODEL& row = comm_models_table[r];
    EXPECT_EQ(null_register, row.register_port);
    EXPECT_EQ(null_prelock, row.lock);
    EXPECT_EQ(null_init_fnc, row.init_fnc);
    EXPECT_EQ(null_remote_setup_fnc, row.remote_setup);
    EXPECT_EQ(null_take_fnc, row.take);
    EXPECT_EQ(nullptr, row.report);
    EXPECT_EQ(nullptr, row.storage);
    EXPECT_EQ(nullptr, row.btn_evaluate);
  }
}

// The network display rows (TSL TCP client, server, UDP, For-A, TSL 5.0): their driver's
// operations, update is the set-up again, the status-device core's name extraction
// names the port, no further operation.
TEST(DriverTable, NetworkDisplayRows) {
  // Taking the member types from COM_MODEL with decltype keeps this list in step with the model
  // when the signature of an operation changes; only init is spelled out. Row 131 is expected to
  // hold the same functions as row 121, which fits expected_row, where it carries type 121.
  const struct {
    int row;
    BOOL (*init)();
    decltype(COM_MODEL::setup) setup;
    decltype(COM_MODEL::remove) remove;
    decltype(COM_MODEL::change) change;
  } rows[] = {
      {121, rdutslc_init, rdutslc_setup, rdutslc_remove, rdutslc_change_fnc},
      {122, rdutsls_init, rdutsls_setup, rdutsls_remove, rdutsls_change_fnc},
      {123, rdutslu_init, rdutslu_setup, rdutslu_remove, rdutslu_change_fnc},
      {124, rdufourae_init, rdufourae_setup, rdufourae_remove, rdufourae_change_fnc},
      {135, tmvctrl_init, tmvctrl_setup, tmvctrl_remove, tmvctrl_change_fnc},
      {131, rdutslc_init, rdutslc_setup, rdutslc_remove, rdutslc_change_fnc},
      {138, rdutsl5u_init, rdutsl5u_setup, rdutsl5u_remove, rdutsl5u_change_fnc},
      {134, rdu_logger_init, rdu_logger_setup, rdu_logger_remove, rdu_logger_change_fnc},
  };
  for (const auto& e : rows) {
    SCOPED_TRACE(e.row);
    const COM_MODEL& row = comm_models_table[e.row];
    EXPECT_EQ(e.init, row.init);
    EXPECT_EQ(e.setup, row.setup);
    // Compared with the set-up member a second time, so a driver with a separate update function
    // would need a member of its own in this list.
    EXPECT_EQ(e.setup, row.update);
    EXPECT_EQ(e.remove, row.remove);
    EXPECT_EQ(e.change, row.change);
    EXPECT_EQ(statdev_name_extract, row.portname);
    EXPECT_EQ(null_register, row.register_port);
    EXPECT_EQ(null_prelock, row.lock);
    EXPECT_EQ(null_take_fnc, row.take);
  }
  // For-A: its name and default TCP port.
  EXPECT_STREQ("RDU4AE", comm_models_table[124].name);
  // The port is also in kIpPorts, as are those of rows 135 and 138 below, so a changed default has
  // to be entered in both places.
  EXPECT_EQ(2010, comm_models_table[124].ipport);
  // Multiviewer layout control: its name and default TCP port.
  EXPECT_STREQ("TMVCTRL", comm_models_table[135].name);
  EXPECT_EQ(80, comm_models_table[135].ipport);
  // TSL 5.0 over UDP: set up without the comm-port pre-lock.
  const COM_MODEL& tsl5 = comm_models_table[138];
  EXPECT_EQ(8900, tsl5.ipport);
  // The value expected_row gives to rows 123 and 138 alone.
  EXPECT_EQ(3, tsl5.iptype);
  // Looks at single bits of the attribute word; the whole word of this row is compared in
  // EveryRowMatchesItsGroups.
  EXPECT_NE(0u, tsl5.attrib & CMA_NO_PRELOCK);
  EXPECT_NE(0u, tsl5.attrib & CMA_UDP);
}

// The ULM-16 rows (the chassis, serial and TCP, and frame operations) and the Barco
// rows (wall and source operations): the port-name operation of the networked ones,
// the null ones elsewhere.
TEST(DriverTable, MultiviewerChassisAndFrameRows) {
  // The port-name function varies within this group and so is a member: the two rows without a
  // network port, 99 and 100, have none, the parents 101, 103, 105 and 108 use statdev_port_name,
  // and the frame and source rows use statdev_name_extract.
  const struct {
    int row;
    BOOL (*init)();
    decltype(COM_MODEL::setup) setup;
    decltype(COM_MODEL::remove) remove;
    decltype(COM_MODEL::change) change;
    COMM_PORTNAME_FNC portname;
    const char* name;
  } rows[] = {
      {99, avenue_init, avenue_setup, avenue_remove, avenue_change_fnc, nullptr, "AVNUHDLR"},
      {100, kmmvcom_init, kmmvcom_setup, kmmvcom_remove, kmmvcom_change_fnc, nullptr, "KMMVCOM"},
      {101, kmmvnet_init, kmmvnet_setup, kmmvnet_remove, kmmvnet_change_fnc, statdev_port_name, "KMMVNET"},
      {102, kmmvfrm_init, kmmvfrm_setup, kmmvfrm_remove, kmmvfrm_change_fnc, statdev_name_extract, "KMMVFRM"},
      {103, kldk2net_init, kldk2net_setup, kldk2net_remove, kldk2net_change_fnc, statdev_port_name, "KLDK2NET"},
      {104, kldk2frm_init, kldk2frm_setup, kldk2frm_remove, kldk2frm_change_fnc, statdev_name_extract, "KLDK2FRM"},
      {105, barco_init, barcowall_setup, barcowall_remove, barcowall_change_fnc, statdev_port_name, "BARCONET"},
      {106, null_init, barcosrce_setup, barcosrce_remove, barcosrce_change_fnc, statdev_name_extract, "BARCOSRC"},
      {108, kldAltoNet_init, kldAltoNet_setup, kldAltoNet_remove, null_change_fnc, statdev_port_name, "ALTONET"},
      {109, null_init, kldAltoFrm_setup, kldAltoFrm_remove, null_change_fnc, statdev_name_extract, "ALTOFRM"},
  };
  for (const auto& e : rows) {
    SCOPED_TRACE(e.row);
    const COM_MODEL& row = comm_models_table[e.row];
    EXPECT_STREQ(e.name, row.name);
    EXPECT_EQ(e.init, row.init);
    EXPECT_EQ(e.setup, row.setup);
    EXPECT_EQ(e.remove, row.remove);
    EXPECT_EQ(e.change, row.change);
    // PortNamesOfTheNetworkedDisplayModels expects the same functions through its split and
    // own_name sets, so a change of this slot has to be made in both tests.
    EXPECT_EQ(e.portname, row.portname);
    EXPECT_EQ(null_register, row.register_port);
    EXPECT_EQ(null_prelock, row.lock);
    EXPECT_EQ(null_take_fnc, row.take);
    EXPECT_EQ(null_update_fnc, row.update);
    EXPECT_EQ(null_init_fnc, row.init_fnc);
    EXPECT_EQ(nullptr, row.report);
  }
}

// Rows checked slot by slot: every operation is the one named here, the null operation
// where none is named (the report, storage, port-name and button slots: none).
struct WholeRow {
  // Together with name the only member without a default. An entry that left it out would be
  // compared with row 0.
  int row;
  const char* name;
  // The defaults are the null operations, so an entry names only what its driver provides, and a
  // slot that the table fills but the entry does not mention fails the comparison. Designated
  // initializers must follow the order in which the members are declared here.
  COMM_INIT_FNC init = null_init;
  COMM_SETUP_FNC setup = null_setup;
  COMM_REMOVE_FNC remove = null_remove;
  COMM_REGISTER_FNC register_port = null_register;
  COMM_LOCK_FNC lock = null_prelock;
  COMM_IO_EVENT_FNC init_fnc = null_init_fnc;
  COMM_REMOTE_SETUP_FNC remote_setup = null_remote_setup_fnc;
  COMM_TAKE_FNC take = null_take_fnc;
  COMM_CHANGE_FNC change = null_change_fnc;
  COMM_SETUP_FNC update = null_update_fnc;
  // From this member on the default is an empty pointer and no longer a null function, in line
  // with what the table holds in these slots for rows without such an operation.
  COMM_REPORT_FNC report = nullptr;
  COMM_STORAGE_FNC storage = nullptr;
  COMM_PORTNAME_FNC portname = nullptr;
  COMM_BTN_EVALUATE_FNC btn_evaluate = nullptr;
};

TEST(DriverTable, RowsCheckedSlotBySlot) {
  const WholeRow rows[] = {
      // The ZIZU names receiver: every operation its own, the router's registration.
      {.row = 57, .name = "SWR-ZIZU", .init = swr_zizu_init, .setup = swr_zizu_setup,
       .remove = swr_zizu_remove, .register_port = router_register, .lock = swr_zizu_lock,
       .init_fnc = swr_zizu_init_fnc, .remote_setup = swr_zizu_remote_setup, .take = swr_zizu_take,
       .change = swr_zizu_change_fnc, .update = swr_zizu_update, .report = swr_zizu_report,
       .storage = swr_zizu_storage},
      // Kaleido serial: init, set-up, removal, registration and pre-lock.
      {.row = 97, .name = "KLDOHDLR", .init = kldo::kldo_init, .setup = kldo::kldo_setup,
       .remove = kldo::kldo_remove, .register_port = kldo::kldo_register, .lock = kldo::kldo_prelock},
      // Zandar: the same; changes reach it through the status-device core, so its change
      // operation stays null.
      {.row = 98, .name = "ZANDHDLR", .init = zndr_init, .setup = zndr_setup, .remove = zndr_remove,
       .register_port = zndr_register, .lock = zndr_prelock},
      // The TM port: its device set-up (also the update), removal, change and port name.
      {.row = 110, .name = "QMXTM", .setup = QmxTmPortStatdevSetup, .remove = TmPortStatdevRemove,
       .change = TmPortStatdevChangeFnc, .update = QmxTmPortStatdevSetup, .portname = tmport_portname},
      // The switcher-names server: its driver's operations on the serial card's port maps,
      // the status-device core's name extraction names the server port, an update changes
      // nothing.
      {.row = 130, .name = "RDUGSWR", .init = rdu_gswr_init, .setup = rdu_gswr_setup,
       .remove = rdu_gswr_remove, .change = rdu_gswr_change_fnc, .portname = statdev_name_extract},
  };
  // Unlike the loops above, this one compares every operation slot, so nothing in these five rows
  // can change unnoticed.
  for (const WholeRow& e : rows) {
    SCOPED_TRACE(e.row);
    const COM_MODEL& row = comm_models_table[e.row];
    EXPECT_STREQ(e.name, row.name);
    EXPECT_EQ(e.init, row.init);
    EXPECT_EQ(e.setup, row.setup);
    EXPECT_EQ(e.remove, row.remove);
    EXPECT_EQ(e.register_port, row.register_port);
    EXPECT_EQ(e.lock, row.lock);
    EXPECT_EQ(e.init_fnc, row.init_fnc);
    EXPECT_EQ(e.remote_setup, row.remote_setup);
    EXPECT_EQ(e.take, row.take);
    EXPECT_EQ(e.change, row.change);
    EXPECT_EQ(e.update, row.update);
    EXPECT_EQ(e.report, row.report);
    EXPECT_EQ(e.storage, row.storage);
    EXPECT_EQ(e.portname, row.portname);
    EXPECT_EQ(e.btn_evaluate, row.btn_evaluate);
  }
  // The ZIZU receiver's line is the DD35 reader's.
  const COM_MODEL& zizu = comm_models_table[57];
  const COM_MODEL& dd35 = comm_models_table[22];
  // Compares two table rows with each other, not with constants; EveryRowMatchesItsGroups pins the
  // values. Both rows expect hardware 0, iptype 5, port 0, routeroc_param 3 and 13 logical ports,
  // and both stand in attribute lists 1, 10 and 24, which gives 0x1000402.
  EXPECT_EQ(dd35.hardware, zizu.hardware);
  EXPECT_EQ(dd35.iptype, zizu.iptype);
  EXPECT_EQ(dd35.ipport, zizu.ipport);
  EXPECT_EQ(dd35.attrib, zizu.attrib);
  EXPECT_EQ(dd35.routeroc_param, zizu.routeroc_param);
  EXPECT_EQ(dd35.max_logical, zizu.max_logical);
  EXPECT_EQ(13, comm_models_table[98].max_logical);   // Zandar: one port per router output
  EXPECT_EQ(0, comm_models_table[130].hardware);      // the names server stays serial
}

TEST(DriverTable, NamesAreUniqueAndFoundByName) {
  // Installs the table before the lookups by name, with its row count, which is also what a failed
  // lookup returns.
  comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
  std::set<std::string> seen;
  // insert reports false in second when the name is already in the set, so the later of two equal
  // names is the row reported.
  for (int r = 0; r < 141; ++r) EXPECT_TRUE(seen.insert(comm_models_table[r].name).second) << r;
  EXPECT_EQ(92, comm_find_model_by_name("DBGPORT"));
  // An unknown name gives 141, one past the last row, so a caller must compare the result with the
  // row count before using it as an index.
  EXPECT_EQ(141, comm_find_model_by_name("NOSUCHMD"));
  // Row 0 is a valid answer, so a result of 0 cannot be taken to mean that nothing was found.
  EXPECT_EQ(0, comm_find_model_by_name("USERDEF"));
  EXPECT_EQ(140, comm_find_model_by_name("DIO5312T"));
  // Replaces the installed table with none, so that tests running later in this process do not
  // depend on this one having run.
  comm_models_install(nullptr, 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
