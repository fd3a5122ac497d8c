// Port tables, translation, port locks, comm-port lists and the port-id registry.
#include "comm_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

// Model 7 stands for a plain serial device, model 20 folds physical ports 0 to 12 onto logical
// port 9, and model 2 has physical port 0 alone.
constexpr WORD kSerial = 7;
constexpr WORD kCoax = 20;
constexpr WORD kTcpRouter = 2;

TEST(PortNames, PhysicalAndLogicalNames) {
  // The first two connectors are swapped: index 0 is COM02 and index 1 is COM01, and from index 2
  // the name is the index plus one. Index 13 is the debug port, which comm_serial_pport_name names
  // but get_comm_port_name leaves empty.
  const char* expected[14] = {"COM02", "COM01", "COM03", "COM04", "COM05", "COM06", "COM07",
                              "COM08", "COM09", "COM10", "COM11", "COM12", "COM13", "DEBUG~"};
  for (WORD p = 0; p < 14; ++p) {
    EXPECT_STREQ(expected[p], comm_serial_pport_name(nullptr, 0, p)) << p;
    EXPECT_STREQ(p < 13 ? expected[p] : "", get_comm_port_name(p)) << p;
  }
  // Beyond the table the two functions differ as well: one answers "?", the other an empty string,
  // so a caller can't test both in the same way.
  EXPECT_STREQ("?", comm_serial_pport_name(nullptr, 0, 14));
  EXPECT_STREQ("", get_comm_port_name(14));
}

TEST_F(CommTest, SerialPortIdsAreNamedAfterTheirConnector) {
  // The lookup creates the record. The third argument, a device index, does not pick the record:
  // device 5 on model 7 and device 1 on model 8 share the one for port 0.
  COMCTRL* zero = get_physical_port_info(kSerial, 0, 5);
  COMCTRL* debug = get_physical_port_info(kSerial, 13, 5);
  ASSERT_NE(nullptr, zero);
  ASSERT_NE(nullptr, debug);
  // A port id is the record's index in comm_ctrl, so subtracting the array's start from the record
  // pointer gives the id.
  EXPECT_STREQ("COM02", comm_port_id_name(static_cast<WORD>(zero - comm_ctrl)));
  EXPECT_STREQ("DEBUG~", comm_port_id_name(static_cast<WORD>(debug - comm_ctrl)));
  EXPECT_EQ(0, zero->pport);
  EXPECT_EQ(kSerial, zero->model);
  EXPECT_EQ(COMM_HW_SERIAL, zero->hardware);
  // The same port gives the same record; another model finds the first's record.
  EXPECT_EQ(zero, get_physical_port_info(8, 0, 1));
  WORD model = 0;
  // Found only because port 0 was looked up above. Port 4 was not, so both serial lookups below
  // miss: they search the existing records and create none.
  EXPECT_EQ(TRUE, comm_port_serial_lookup(0, &model));
  EXPECT_EQ(kSerial, model);
  EXPECT_EQ(FALSE, comm_port_serial_lookup(4, &model));
  EXPECT_EQ(static_cast<WORD>(zero - comm_ctrl), comm_port_serial_lport(kSerial, 0));
  EXPECT_EQ(COMM_PORT_ID_NONE, comm_port_serial_lport(kSerial, 4));
  // No lookup for an all-ones device, a model beyond the table or port 14.
  EXPECT_EQ(nullptr, get_physical_port_info(kSerial, 0, DEVIDX_NONE));
  EXPECT_EQ(nullptr, get_physical_port_info(141, 0, 5));
  EXPECT_EQ(nullptr, get_physical_port_info(kSerial, 14, 5));
}

TEST_F(CommTest, CoaxPortsShareLogicalPortNine) {
  for (WORD p = 0; p <= 12; ++p) {
    EXPECT_EQ(9, _get_logical_port(kCoax, p, TRUE)) << p;
    EXPECT_EQ(TRUE, valid_physical_port(kCoax, p)) << p;
  }
  // The way back is a single port: logical port 9 gives physical port 9, although 13 physical
  // ports lead to it.
  EXPECT_EQ(9, get_physical_port(kCoax, 9));
  // The last argument asks for a report. With FALSE an unknown port just returns 0xFFFF; with
  // TRUE, as in the TCP/IP test below, the same refusal also prints FATAL.
  std::string out = captured([&] { EXPECT_EQ(0xFFFF, _get_logical_port(kCoax, 13, FALSE)); });
  EXPECT_EQ(std::string::npos, out.find("FATAL")) << out;
  EXPECT_EQ(FALSE, valid_physical_port(kCoax, 13));
}

TEST_F(CommTest, TcpipModelsUsePortZeroOnly) {
  EXPECT_EQ(0, _get_logical_port(kTcpRouter, 0, TRUE));
  EXPECT_EQ(TRUE, valid_physical_port(kTcpRouter, 0));
  EXPECT_EQ(FALSE, valid_physical_port(kTcpRouter, 1));
  std::string out = captured([&] { EXPECT_EQ(0xFFFF, _get_logical_port(kTcpRouter, 1, TRUE)); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  EXPECT_EQ(11, comm_led_no(kTcpRouter, 0));
}

TEST_F(CommTest, TranslationRefusals) {
  std::string out = captured([&] {
    EXPECT_EQ(0xFFFF, _get_logical_port(RM_USERDEF, 0, TRUE));
    EXPECT_EQ(0xFFFF, _get_logical_port(141, 0, TRUE));
    // The refusal value is 0xFFFF even though real rates can be larger, such as 115200. A caller
    // has to compare for equality, not for a range.
    EXPECT_EQ(0xFFFFu, get_logical_port_high_baud_rate(kSerial, 14));
  });
  EXPECT_NE(std::string::npos, out.find("GetLogPort on user-defined device type")) << out;
  EXPECT_EQ(2u, count_of(out, " bad model ")) << out;
  EXPECT_EQ(115200u, get_logical_port_high_baud_rate(kSerial, 0));
  EXPECT_EQ(76800u, get_logical_port_high_baud_rate(kSerial, 10));
  // Port 13 is a known port with no high rate and gives 0, unlike port 14, which is out of range
  // and gives 0xFFFF.
  EXPECT_EQ(0u, get_logical_port_high_baud_rate(kSerial, 13));
  out = captured([&] {
    // A refused translation returns 0, which is also a valid port number, so only the printed
    // report tells the two apart.
    EXPECT_EQ(0, comm_device_port_translate(14, kSerial));
    EXPECT_EQ(0, comm_device_port_translate(3, 141));
    EXPECT_EQ(3, comm_device_port_translate(3, kSerial));
  });
  EXPECT_NE(std::string::npos, out.find("Bad physical port")) << out;
  EXPECT_NE(std::string::npos, out.find("Bad model")) << out;
}

TEST_F(CommTest, LedNumbersOfTheSerialAndConsoleSets) {
  // Ports 0 to 7 take the even LEDs (twice the port) and ports 8 to 11 the odd ones: port 9 gives
  // 2 * (9 - 8) + 1 = 3. Port 12 has no LED and gives 0xFFFF.
  const WORD leds[12] = {0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7};
  for (WORD l = 0; l < 12; ++l) EXPECT_EQ(leds[l], comm_led_no(kSerial, l)) << l;
  EXPECT_EQ(0xFFFF, comm_led_no(kSerial, 12));
  EXPECT_EQ(15, comm_led_no(RM_QMXCONA, 0));
  EXPECT_EQ(0xFFFF, comm_led_no(141, 0));
}

struct SharedPortCase {
  WORD first_model;
  const char* name;
};

class SharedGpiPortTest : public CommTest, public ::testing::WithParamInterface<SharedPortCase> {};

TEST_P(SharedGpiPortTest, FirstModelNamesTheSharedPort) {
  const SharedPortCase& c = GetParam();
  // The first model to ask creates the record and fixes its name, so each case relies on starting
  // with an empty registry.
  const WORD first = comm_port_id_retrieve(c.first_model, 0x10010001, 0);
  // Fatal on failure, because the id is used for the name lookup next.
  ASSERT_LT(first, COMM_PORT_ID_COUNT);
  EXPECT_STREQ(c.name, comm_port_id_name(first));
  // Every later networked-GPI model, of either family, reuses it.
  for (WORD model : {116, 117, 127}) EXPECT_EQ(first, comm_port_id_retrieve(model, 0x10020001, 0)) << model;
}

INSTANTIATE_TEST_SUITE_P(PortRegistry, SharedGpiPortTest,
                         ::testing::Values(SharedPortCase{116, "ROQNET~"}, SharedPortCase{127, "VIONET~"},
                                           SharedPortCase{117, "ROQNET~"}));

TEST_F(CommTest, RouterPortsAreNamedAfterTheRouter) {
  g_router.names[4] = "NETRTR";
  const WORD id = comm_port_id_retrieve(kTcpRouter, 4, 0);
  ASSERT_LT(id, COMM_PORT_ID_COUNT);
  EXPECT_STREQ("NETRTR", comm_port_id_name(id));
  EXPECT_EQ(COMM_HW_TCPIP, comm_ctrl[id].hardware);
  // A router without a name has no port.
  EXPECT_EQ(COMM_PORT_ID_NONE, comm_port_id_retrieve(kTcpRouter, 5, 0));
}

TEST_F(CommTest, RegistryFullRefusesTheNextNameAndItsBinding) {
  char name[32];
  for (int i = 0; i < 1024; ++i) {
    snprintf(name, sizeof name, "P%04d", i);
    // Ids are handed out in creation order from 0, so the name P0017 must own id 17 when it is
    // looked up again below.
    ASSERT_EQ(i, comm_port_id_setup(name, kTcpRouter, COMM_HW_TCPIP));
  }
  // An existing name is still found.
  EXPECT_EQ(17, comm_port_id_setup("P0017", kTcpRouter, COMM_HW_TCPIP));
  std::string out = captured([&] { EXPECT_EQ(COMM_PORT_ID_NONE, comm_port_id_setup("P1024", kTcpRouter, 1)); });
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
  recording_ops(table_[kTcpRouter]);
  // The router gets a name because a nameless one has no port either. With it, the full registry
  // is what makes bind fail.
  g_router.names[4] = "ONEMORE";
  out = captured([&] { EXPECT_EQ(FALSE, bind(kTcpRouter, 0, 4)); });
  // The row's driver was replaced by a recording one, so an empty list proves that bind gave up
  // before calling the driver's setup.
  EXPECT_TRUE(g_driver.of("setup").empty());
}

TEST_F(CommTest, StepsThroughNamesInCreationAndNameOrder) {
  comm_port_id_setup("ZED", kTcpRouter, COMM_HW_TCPIP);
  comm_port_id_setup("ALPHA", kTcpRouter, COMM_HW_TCPIP);
  get_physical_port_info(kSerial, 2, 1);
  std::vector<WORD> ids;
  // 0xFFFF starts the walk before the first record. The by-hardware walk further down keeps its
  // place in an index that starts at 0 instead.
  WORD object = 0xFFFF;
  WORD id = 0;
  while (comm_port_id_next(&object, &id)) ids.push_back(id);
  EXPECT_EQ((std::vector<WORD>{0, 1, 2}), ids);

  std::vector<std::string> tcp_names;
  WORD index = 0;
  WORD model = 0;
  WORD pport = 0;
  WORD count = 0;
  char port_name[COMM_PORT_NAME_SIZE];
  // This walk goes by name and skips other hardware: ALPHA comes before ZED although it was
  // created second, and the serial COM03 is left out.
  while (comm_port_hardware_next(&index, COMM_HW_TCPIP, &model, &pport, &count, port_name, sizeof port_name))
    tcp_names.push_back(port_name);
  EXPECT_EQ((std::vector<std::string>{"ALPHA", "ZED"}), tcp_names);
  // The index holds the walk's position, so it has to go back to 0 before another hardware type is
  // searched.
  index = 0;
  ASSERT_EQ(TRUE, comm_port_hardware_next(&index, COMM_HW_SERIAL, &model, &pport, &count, port_name,
                                          sizeof port_name));
  EXPECT_STREQ("COM03", port_name);
  EXPECT_EQ(2, pport);
}

TEST_F(CommTest, RouterRecordPortFields) {
  router_register(6, 4, TRUE, null_init_fnc);
  EXPECT_EQ(6, get_device_physical_port(4));
  EXPECT_EQ(null_init_fnc, g_router.callbacks[4]);
  // Unregistering clears the callback even though the same function is passed again; the flag
  // decides, not the pointer.
  router_register(6, 4, FALSE, null_init_fnc);
  EXPECT_EQ(0xFFFF, get_device_physical_port(4));
  EXPECT_EQ(nullptr, g_router.callbacks[4]);
  comm_device_port_register(4, 2);
  EXPECT_EQ(2, get_device_logical_port(4));
}

// ---- Port locks ----

TEST_F(CommTest, LogicalPortLockTakesTheLockOfItsPhysicalPort) {
  // The function form and the macro form further down must reach the same table: hardware type
  // first, then physical port. Model 20 with logical port 9 is serial port 9.
  lockw_logical_port(kCoax, 9);
  EXPECT_EQ(TRUE, rws_locked(&rws_comm_port[COMM_HW_SERIAL][9]));
  unlockw_logical_port(kCoax, 9);
  EXPECT_EQ(FALSE, rws_locked(&rws_comm_port[COMM_HW_SERIAL][9]));
  LOCKW_LOGICAL_PORT(kTcpRouter, 1);
  EXPECT_EQ(TRUE, rws_locked(&rws_comm_port[COMM_HW_TCPIP][1]));
  UNLOCKW_LOGICAL_PORT(kTcpRouter, 1);
  EXPECT_EQ(FALSE, rws_locked(&rws_comm_port[COMM_HW_TCPIP][1]));
  // This returns the semaphore inside the lock entry and takes nothing.
  EXPECT_EQ(rws_comm_port[COMM_HW_SERIAL][3].semaphore, logical_port_mutex(kSerial, 3));
  lockw_physical_port(kSerial, 4);
  EXPECT_EQ(TRUE, rws_locked(&rws_comm_port[COMM_HW_SERIAL][4]));
  unlockw_physical_port(kSerial, 4);
  // Here the hardware type and port index the table directly, with no model to translate.
  lock_hardware_port(COMM_HW_TCPIP, 0);
  EXPECT_EQ(TRUE, rws_locked(&rws_comm_port[COMM_HW_TCPIP][0]));
  unlock_hardware_port(COMM_HW_TCPIP, 0);
}

struct LockErrorCase {
  WORD model;
  WORD lport;
  // Before the semicolon stand model, logical port, hardware and physical port; after it, one flag
  // for each, 1 when in range. For ":7,14,0,65535;1,0,1,0" model 7 and hardware 0 are good, port
  // 14 is not, and so no physical port was found (65535).
  const char* printed;  // the values and flags after the caller's position
};

class InlineLockErrorTest : public CommTest, public ::testing::WithParamInterface<LockErrorCase> {};

TEST_P(InlineLockErrorTest, OutOfRangeLocksNothing) {
  const LockErrorCase& c = GetParam();
  std::string out = captured([&] {
    LOCKW_LOGICAL_PORT(c.model, c.lport);
    // Checked between the two macros, since a lock wrongly taken here could be given back by the
    // unlock and go unseen afterwards.
    for (WORD h = 0; h < COMM_HARDWARE_COUNT; ++h)
      for (WORD p = 0; p < COMM_PORT_COUNT; ++p) EXPECT_EQ(FALSE, rws_locked(&rws_comm_port[h][p]));
    UNLOCKW_LOGICAL_PORT(c.model, c.lport);
  });
  // One trace comes from the lock and one from the unlock: each macro checks its arguments for
  // itself.
  EXPECT_EQ(2u, count_of(out, "\nlockoverflow:")) << out;
  EXPECT_NE(std::string::npos, out.find(c.printed)) << out;
  EXPECT_EQ(2u, count_of(out, "Logical port lock index out of range")) << out;
  EXPECT_NE(std::string::npos, out.find("port_test.cpp")) << out;
  EXPECT_EQ(std::string::npos, out.find("FATAL")) << out;
}

// The first two cases fail on the model and on the logical port. In the last two both are in
// range, but the model has no physical port for that logical port.
INSTANTIATE_TEST_SUITE_P(PortLocks, InlineLockErrorTest,
                         ::testing::Values(LockErrorCase{141, 0, ":141,0,65535,65535;0,1,0,0"},
                                           LockErrorCase{kSerial, 14, ":7,14,0,65535;1,0,1,0"},
                                           LockErrorCase{kTcpRouter, 5, ":2,5,1,65535;1,1,1,0"},
                                           LockErrorCase{75, 3, ":75,3,0,65535;1,1,1,0"}));

TEST_F(CommTest, CommPortListsRunOutAfter128) {
  std::vector<WORD> handles;
  for (int i = 0; i < 128; ++i) handles.push_back(comm_port_list_register());
  for (int i = 0; i < 128; ++i) EXPECT_EQ(i, handles[i]);
  // The answer on running out is 128, one past the last handle. It is not a usable handle, as the
  // refused unregister of 128 below shows.
  std::string out = captured([&] { EXPECT_EQ(128, comm_port_list_register()); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  lockw_comm_port_list(5);
  EXPECT_EQ(TRUE, locked_comm_port_list(5));
  unlockw_comm_port_list(5);
  EXPECT_EQ(FALSE, locked_comm_port_list(5));
  comm_port_list_unregister(5);
  // Handle 5 is the only free one at this point, so getting it back proves that unregistering
  // released it.
  EXPECT_EQ(5, comm_port_list_register());
  out = captured([&] { comm_port_list_unregister(128); });
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  // The list still names each handle once, 5 included since it was registered again, so this
  // returns all 128 to later tests.
  for (WORD h : handles) comm_port_list_unregister(h);
}

TEST_F(CommTest, PortListLockBelowPortLockIsAnOrderError) {
  const WORD handle = comm_port_list_register();
  std::string out = captured([&] {
    // The port lock has level 0x19 and the list lock 0x10. Code that needs both must take the list
    // lock first; the reverse order is reported, yet the calls go on, so both unlocks are still
    // needed.
    lockw_physical_port(kSerial, 3);
    lockw_comm_port_list(handle);
    unlockw_comm_port_list(handle);
    unlockw_physical_port(kSerial, 3);
  });
  EXPECT_NE(std::string::npos, out.find("locklvl cur=0x19 new=0x10")) << out;
  comm_port_list_unregister(handle);
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
