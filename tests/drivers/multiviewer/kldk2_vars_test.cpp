// Kaleido-K2 / Alto system variables with their read-backs, the interface and gateway
// lookups, and the driver's start-up options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_addr.h"
#include "kldk2_test_util.h"
#include "option_table.h"
#include "system/qmxarg.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;

// The buffer starts as an empty text, so a variable without a value reads as "" and a test can
// compare against that.
std::string readvar(const char* name) {
  char value[VAR_VALUE_MAX] = "";
  get_variable(0, 2, name, value, sizeof value);
  return value;
}

// The system-variable handler writes the driver's process-wide settings, so this fixture saves
// them before each test and puts them back afterwards. Tests call the handler directly through
// handled() and then look at three things: the printed output, the read-back variable and the
// setting itself.
class Kldk2Vars : public Kldk2Test {
 protected:
  void SetUp() override {
    Kldk2Test::SetUp();
    // A list overwrites just the table entries it has names for. Without the clearing, names from
    // an earlier test could still be found by the lookups.
    std::memset(kldk2_servicenode_table, 0, sizeof kldk2_servicenode_table);
    std::memset(kldAlto_servicenode_table, 0, sizeof kldAlto_servicenode_table);
    // TearDown restores by position, so the order here and the indices there must be changed
    // together: 0 is the transmit time, 1 the receive time-out, 2 the start-up delay. The same
    // holds for the four words below.
    saved_ = {kldk2_txtime, kldk2_rxtimeout, kldk2_tx_startup_delay};
    saved_words_ = {kldk2_use_kx_style_address, kldk2_text_dynamic, kldk2_tx_compress, kldk2_tx_background};
    saved_alto2_ = kldk2_use_alto2;
  }
  void TearDown() override {
    kldk2_txtime = saved_[0];
    kldk2_rxtimeout = saved_[1];
    kldk2_tx_startup_delay = saved_[2];
    kldk2_use_kx_style_address = saved_words_[0];
    kldk2_text_dynamic = saved_words_[1];
    kldk2_tx_compress = saved_words_[2];
    kldk2_tx_background = saved_words_[3];
    kldk2_use_alto2 = saved_alto2_;
    char old[VAR_VALUE_MAX];
    // The lookup refills its table from this variable, so a list left behind would bring its nodes
    // into a later test even though SetUp clears the table.
    destroy_variable(0, 2, "_SYSVAR_KALEIDO_LIST", old);
    Kldk2Test::TearDown();
  }
  // Runs the handler without storing the value in the system variable itself, and returns what it
  // printed. A test that needs the stored value uses set_variable instead.
  std::string handled(SYSVAR_TYPE type, const std::string& value) {
    return captured([&] { kldk2_variable_hdlr(type, value.c_str()); });
  }
  std::vector<long> saved_;
  std::vector<WORD> saved_words_;
  BOOL saved_alto2_ = FALSE;
};

// An interface is one character, not a decimal number: b gives 11 and z gives 55. In "CAM1=12" the
// 2 replaces the 1, so the interface is 2, and a character that is no digit, such as "-", counts
// as 0.
TEST_F(Kldk2Vars, ServiceNodeLists) {
  struct Case {
    const char* what;
    std::string value;
    const char* readback;
    const char* name;  // looked up afterwards
    WORD interface_no;
  };
  // A name may have 39 characters. At 40 the whole list is refused, and CAM1, read correctly
  // before the long name, is no longer found either.
  const std::string long_name(40, 'N');
  const Case cases[] = {
      {"two entries", "CAM1=3;CAM2=b", "2-OK", "CAM2", 11},
      {"first of two", "CAM1=3;CAM2=b", "2-OK", "CAM1", 3},
      {"last digit decides", "CAM1=12", "1-OK", "CAM1", 2},
      {"no faux-hex digit", "CAM1=-", "1-OK", "CAM1", 0},
      {"upper and lower letters", "X=Z;Y=z;W=g", "3-OK", "Y", 55},
      {"unknown name", "CAM1=3", "1-OK", "CAM3", KLDK2_NO_INTERFACE},
      {"40-character name", "CAM1=3;" + long_name + "=4", "ERROR", "CAM1", KLDK2_NO_INTERFACE},
      {"39-character name", std::string(39, 'N') + "=4", "1-OK", "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs an empty table: CAM2 from the two-entry rows would otherwise stay in the
    // second entry while later rows write just the first.
    std::memset(kldk2_servicenode_table, 0, sizeof kldk2_servicenode_table);
    const std::string out = handled(SV_KALEIDO_LIST, c.value);
    EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), c.readback);
    EXPECT_EQ(kldk2_frame_interface_no(c.name), c.interface_no);
    if (std::string(c.readback) == "ERROR") {
      EXPECT_NE(out.find("KLDK2: Bad service node table"), std::string::npos) << out;
    }
  }
}

TEST_F(Kldk2Vars, AFullListWithATrailingNameIsInvalidAndWritesNothingOutside) {
  std::string list;
  // Each entry ends in a semicolon. The valid case below drops the last one, while the two invalid
  // cases use it to start one name more than the table holds.
  for (int i = 0; i < KLDK2_LIST_ENTRIES; ++i) list += "N" + std::to_string(i) + "=1;";
  // 256 entries exactly are valid.
  handled(SV_KALEIDO_LIST, list.substr(0, list.size() - 1));
  EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), "256-OK");
  EXPECT_EQ(kldk2_frame_interface_no("N255"), 1);
  // The name begins after all 256 entries are filled and has no "=" to complete it. It must be
  // refused while its characters are read, because there is no entry left to hold them.
  const std::string out = handled(SV_KALEIDO_LIST, list + "TRAIL");
  EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), "ERROR");
  EXPECT_NE(out.find("KLDK2: Bad service node table"), std::string::npos) << out;
  EXPECT_EQ(kldk2_frame_interface_no("N0"), KLDK2_NO_INTERFACE) << "table cleared";
  handled(SV_KALEIDO_LIST, list + "N256=2");
  EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), "ERROR") << "a 257th entry";
}

TEST_F(Kldk2Vars, AShorterListKeepsTheLaterEntriesOfALongerOne) {
  handled(SV_KALEIDO_LIST, "A=1;B=2;C=3");
  // X takes the place of A in the first entry, while B and C stay in the second and third. The
  // read-back counts the entries of this list alone, hence 1 and not 3.
  handled(SV_KALEIDO_LIST, "X=5");
  EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), "1-OK");
  EXPECT_EQ(kldk2_frame_interface_no("X"), 5);
  EXPECT_EQ(kldk2_frame_interface_no("C"), 3);
  EXPECT_EQ(kldk2_frame_interface_no("A"), KLDK2_NO_INTERFACE);
  // The Alto list reports into the same read-back and is looked up apart.
  handled(SV_ALTO_LIST, "A=1");
  EXPECT_EQ(readvar("_READVAR_KALEIDO_LIST"), "1-OK");
  // A is found here although X has replaced it in the Kaleido table, and X is unknown here: the
  // two lists fill separate tables.
  EXPECT_EQ(kldAlto_frame_interface_no("A"), 1);
  EXPECT_EQ(kldAlto_frame_interface_no("X"), KLDK2_NO_INTERFACE);
}

TEST_F(Kldk2Vars, TheLastNodeOfALongListGetsItsInterface) {
  std::string list;
  // The first ten entries have 8 characters and the later ones 9, so the loop stops after 23
  // entries at 197. With LASTNODE=7 the list is 207 characters long, and a copy cut at 200 would
  // lose its last node.
  for (int i = 0; list.size() < 190; ++i) list += "NODE" + std::to_string(i) + "=" + std::to_string(i % 10) + ";";
  list += "LASTNODE=7";
  ASSERT_GE(list.size(), 200u);
  set_variable(0, 2, "_SYSVAR_KALEIDO_LIST", list.c_str());
  // A frame creation re-reads the whole value.
  std::memset(kldk2_servicenode_table, 0, sizeof kldk2_servicenode_table);
  // The table was zeroed just before, so finding the node shows that the lookup read the variable
  // again, to its very end.
  EXPECT_EQ(kldk2_frame_interface_no("LASTNODE"), 7);
  EXPECT_EQ(kldk2_frame_interface_no("NODE1"), 1);
}

TEST_F(Kldk2Vars, Parameters) {
  struct Case {
    const char* value;
    const char* readvar;
    const char* readback;
    std::function<bool()> check;
  };
  // Rows run in order and partly build on each other. TxTime=20000 also raises the receive
  // time-out from 15000 to 23000, yet RxTime=10000 in the next row is taken as given. In the last
  // row, StartupTxDelay=x must turn the 45 of the row before into 0, and the blanks before both
  // names are skipped.
  const Case cases[] = {
      {"TxTime=20000", "_READVAR_K2TXTIME", "20000", [] { return kldk2_txtime == 20000 && kldk2_rxtimeout == 23000; }},
      {"RxTime=10000", "_READVAR_K2RXTIME", "10000", [] { return kldk2_rxtimeout == 10000; }},
      {"TxBackground=off", "_READVAR_K2BKGND", "OFF", [] { return kldk2_tx_background == TXKXB_LAYOUT; }},
      {"TxBackground=silent", "_READVAR_K2BKGND", "silent", [] { return kldk2_tx_background == KXTXB_OFF; }},
      {"TxBackground=KstsRequest", "_READVAR_K2BKGND", "KstsRequest",
       [] { return kldk2_tx_background == TXKXB_KSTSMSG; }},
      {"TxBackground=ENABLE", "_READVAR_K2BKGND", "ON", [] { return kldk2_tx_background == KXTXB_K2STYLE; }},
      {"TxCompress=maybe", "_READVAR_KXCOMPRESS", "?", [] { return kldk2_tx_compress == 1; }},
      {"TxCompress=Off", "_READVAR_KXCOMPRESS", "OFF", [] { return kldk2_tx_compress == 0; }},
      {"UseKxStyleAddress=on", "_READVAR_KXADDRESS", "ON", [] { return kldk2_use_kx_style_address == 1; }},
      {"text=dynamic", "_READVAR_K2TXTDYN", "ON", [] { return kldk2_text_dynamic == K2DYN_TRUE; }},
      {"text=static", "_READVAR_K2TXTDYN", "OFF", [] { return kldk2_text_dynamic == K2DYN_FALSE; }},
      {"StartupTxDelay=45", "_READVAR_K2STTXDLY", "45", [] { return kldk2_tx_startup_delay == 45; }},
      {" TxTime=7000; StartupTxDelay=x", "_READVAR_K2STTXDLY", "0",
       [] { return kldk2_txtime == 7000 && kldk2_tx_startup_delay == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // These starting values make the checks meaningful: the raised time-out starts from 15000, and
    // "maybe" must leave compression at 1 while its read-back shows "?".
    kldk2_rxtimeout = 15000;
    kldk2_tx_background = KXTXB_K2STYLE;
    kldk2_tx_compress = 1;
    handled(SV_KALEIDO_PARM, c.value);
    EXPECT_EQ(readvar(c.readvar), c.readback);
    EXPECT_TRUE(c.check());
  }
  const std::string out = handled(SV_KALEIDO_PARM, "Colour=red");
  EXPECT_NE(out.find("SV_KALEIDO_PARM unrecognized name Colour:red "), std::string::npos) << out;
  // A name of 40 characters ends the pass unapplied.
  kldk2_txtime = 5000;
  handled(SV_KALEIDO_PARM, std::string(40, 'n') + "=1;TxTime=9000");
  EXPECT_EQ(kldk2_txtime, 5000);
}

TEST_F(Kldk2Vars, AltoVersion) {
  char old[VAR_VALUE_MAX];
  // Removes a read-back left by an earlier run of the handler, so that the empty text expected
  // below can only mean that the unknown value wrote none.
  destroy_variable(0, 2, "_READVAR_ALTOVER", old);
  kldk2_use_alto2 = FALSE;
  // The value is compared with its letter case: this spelling is unknown, while ID_FROM_NAME
  // further down is accepted.
  handled(SV_ALTO_VERSION, "id_from_name");
  EXPECT_FALSE(kldk2_use_alto2);
  EXPECT_EQ(readvar("_READVAR_ALTOVER"), "") << "no read-back for an unknown value";
  handled(SV_ALTO_VERSION, "2");
  EXPECT_TRUE(kldk2_use_alto2);
  EXPECT_TRUE(kldk2_alto_mode2());
  EXPECT_EQ(readvar("_READVAR_ALTOVER"), "2:IDFROMSERIALNO");
  handled(SV_ALTO_VERSION, "ID_FROM_NAME");
  EXPECT_FALSE(kldk2_use_alto2);
  EXPECT_EQ(readvar("_READVAR_ALTOVER"), "1:IDFROMNAME");
}

TEST_F(Kldk2Vars, GatewayListAndLookup) {
  const WORD saved_interface = my_interface_no;
  // The number before the first colon of a gateway list names the unit it is meant for, and this
  // test plays unit 3.
  my_interface_no = 3;
  DWORD ip = 0;
  SDVIDX index = SDVIDX_NULL;
  // No gateway, then one: without a list every node uses the one.
  std::string out = captured([&] { EXPECT_FALSE(kldk2_find_gateway("N1", &ip, &index)); });
  EXPECT_NE(out.find("KLDK2 multiple gateways defined without gateway list"), std::string::npos) << out;
  SDVIDX gw1 = SDVIDX_NULL, gw2 = SDVIDX_NULL;
  ASSERT_TRUE(gateway("GW1", kldk2test::address_of("10.0.0.1"), &gw1));
  EXPECT_TRUE(kldk2_find_gateway("ANY", &ip, &index));
  EXPECT_EQ(ip, kldk2test::address_of("10.0.0.1"));
  EXPECT_EQ(index, gw1);
  ASSERT_TRUE(gateway("GW2", kldk2test::address_of("10.0.0.2"), &gw2));
  out = captured([&] { EXPECT_FALSE(kldk2_find_gateway("ANY", &ip, &index)); });
  EXPECT_NE(out.find("KLDK2 multiple gateways defined without gateway list"), std::string::npos) << out;

  // The unit prefix is removed and the text ends at the first blank. What remains reads as
  // gateways separated by colons, each with its nodes separated by semicolons: GW1 serves N1 and
  // N2, GW2 serves N3.
  handled(SV_GATEWAY_LIST, "3:GW1=N1;N2:GW2=N3 trailing");
  EXPECT_STREQ(kldk2_gateway_list, "GW1=N1;N2:GW2=N3");
  struct Case {
    const char* node;
    BOOL found;
    SDVIDX index;
  };
  const Case cases[] = {{"N2", TRUE, gw1}, {"N3", TRUE, gw2}, {"n3", FALSE, SDVIDX_NULL}, {"N4", FALSE, SDVIDX_NULL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    // Cleared for each row so that the index found for the row before cannot pass as this row's
    // result.
    index = SDVIDX_NULL;
    EXPECT_EQ(kldk2_find_gateway(c.node, &ip, &index), c.found);
    if (c.found) {
      EXPECT_EQ(index, c.index);
    }
  }
  EXPECT_TRUE(kldk2_find_gateway("N3", &ip, &index));
  EXPECT_EQ(ip, kldk2test::address_of("10.0.0.2"));
  // A list naming a device that is no gateway is a fault.
  handled(SV_GATEWAY_LIST, "3:NOGW=N9");
  out = captured([&] { EXPECT_FALSE(kldk2_find_gateway("N9", &ip, &index)); });
  // Another unit's list, or none, empties it.
  handled(SV_GATEWAY_LIST, "4:GW1=N1");
  EXPECT_STREQ(kldk2_gateway_list, "");
  // A valid list is stored first, so that the empty text afterwards shows that a list without a
  // unit prefix clears the old one.
  handled(SV_GATEWAY_LIST, "3:GW1=N1");
  handled(SV_GATEWAY_LIST, "GW1=N1");
  EXPECT_STREQ(kldk2_gateway_list, "");
  my_interface_no = saved_interface;
}

TEST_F(Kldk2Vars, StartUpOptions) {
  // The option names must be in the table before qmxarg_process can match them.
  option_table_install();
  const long saved_open = kldk2_open_id_wait;
  kldk2_rxtimeout = 15000;
  kldk2_open_id_wait = 15000;
  kldk2_txtime = 5000;
  // The three numbers are the receive time-out, the wait for the open id and the transmit time.
  // Each is judged by itself: 500 is refused and the wait stays 15000, while 1000 and 30000 are
  // still applied.
  const std::string out = captured([] { qmxarg_process("kldk2_params=1000,500,30000"); });
  EXPECT_EQ(kldk2_rxtimeout, 1000);
  EXPECT_EQ(kldk2_open_id_wait, 15000);
  EXPECT_EQ(kldk2_txtime, 30000);
  EXPECT_NE(out.find("QMXARG: new \"kldk2_open_id_wait\" ignored (using 15000) "), std::string::npos) << out;
  EXPECT_EQ(out.find("kldk2_rxtimeout\" ignored"), std::string::npos) << out;
  kldk2_use_alto2 = FALSE;
  qmxarg_process("kx_umd_id=serialno");
  EXPECT_TRUE(kldk2_use_alto2);
  qmxarg_process("kx_umd_id=NAME");
  EXPECT_FALSE(kldk2_use_alto2);
  // The fixture does not save this setting, so the test puts it back itself.
  kldk2_open_id_wait = saved_open;
}

}  // namespace

}  // namespace QMX_UNITY_ID
