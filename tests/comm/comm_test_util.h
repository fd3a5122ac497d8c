// Helpers shared by the communication-area tests: the program environment (temporary
// root folder, debug output, semaphores), a driver table of the test's own whose rows
// follow the unit's models where the tests need them and whose driver records every
// call, and a fixture that installs that table and starts the area afresh.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "comm/serial/comasync.h"
#include "comm/comm_change.h"
#include "comm/comm_class.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_wait.h"
#include "exec/rws.h"
#include "platform/crash.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "system/option_globals.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "exec/exec.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "support/debug_capture.h"

namespace commtest {

// GoogleTest runs this once around the whole test program, so the tests share one temporary root
// and one debug setup; what must be fresh for each test belongs in CommTest::SetUp.
class CommEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = new qmxtest::TempDir();
    // A fatal failure here makes GoogleTest skip all tests, so none runs without its root folder.
    ASSERT_TRUE(qmxtest::start_debug_on_root(dir_->path()));
  }
  void TearDown() override {
    delete dir_;
    dir_ = nullptr;
  }

 private:
  qmxtest::TempDir* dir_ = nullptr;
};

// As an inline variable this has one definition however many test sources include the header, so
// the environment is registered once. GoogleTest owns the object from here on and deletes it.
inline ::testing::Environment* const comm_environment = ::testing::AddGlobalTestEnvironment(new CommEnvironment);

// ---- The recording driver ----

struct DriverCall {
  std::string op;        // "setup", "update", "remove", "init", "change", "register", "take"
  WORD model = 0;        // the row's model (setup/update), or the change entry's port
  LPORT lport = 0;
  DEVIDX device = 0;
  BOOL flag = FALSE;     // first_device / last_device / reg
  bool model_lock = false;   // comm_model held
  bool remove_lock = false;  // comm_remove held
  bool port_lock = false;    // the port lock of the call's port held
  WORD type = 0;             // change: the UNIT_TYPE; take: the event
  MEMIDX index = 0;          // change: the index
};

// The rec_ functions append to calls and answer with the result fields, so a test sets a result
// field before the call whose outcome it is to steer.
struct DriverLog {
  std::mutex m;
  std::vector<DriverCall> calls;
  BOOL setup_result = TRUE;
  BOOL update_result = TRUE;
  BOOL remove_result = TRUE;
  // observed() looks at this one port lock, not at the port of the call being recorded; a test
  // that checks port_lock sets this pair to the port it uses first.
  WORD port_hardware = 0;  // the port lock observed: rws_comm_port[port_hardware][port_pport]
  WORD port_pport = 0;

  void add(DriverCall call) {
    std::lock_guard<std::mutex> hold(m);
    calls.push_back(std::move(call));
  }
  // Returns copies in call order, so the result stays valid after later calls or a clear().
  std::vector<DriverCall> of(const std::string& op) {
    std::lock_guard<std::mutex> hold(m);
    std::vector<DriverCall> out;
    for (const DriverCall& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  // Puts the three results back to TRUE but leaves port_hardware and port_pport as they are.
  void clear() {
    std::lock_guard<std::mutex> hold(m);
    calls.clear();
    setup_result = update_result = remove_result = TRUE;
  }
};
inline DriverLog g_driver;

// Samples the three locks while the driver call is still running, so the flags show the state in
// which the driver was entered. Callers fill in the remaining fields and pass the entry to add().
inline DriverCall observed(const char* op) {
  DriverCall c;
  c.op = op;
  c.model_lock = rws_locked(&comm_model_rws) != FALSE;
  c.remove_lock = rws_locked(&comm_remove_rws) != FALSE;
  c.port_lock = rws_locked(&rws_comm_port[g_driver.port_hardware][g_driver.port_pport]) != FALSE;
  return c;
}

inline BOOL rec_init() {
  g_driver.add(observed("init"));
  return TRUE;
}
// The call is logged before the result is returned, so a setup made to fail through setup_result
// still appears in the log. The unnamed arguments are not recorded.
inline BOOL rec_setup(LPORT lport, DWORD, DWORD, const char*, WORD model, DEVIDX device, BOOL first) {
  DriverCall c = observed("setup");
  c.lport = lport;
  c.model = model;
  c.device = device;
  c.flag = first;
  g_driver.add(c);
  return g_driver.setup_result;
}
inline BOOL rec_update(LPORT lport, DWORD, DWORD, const char*, WORD model, DEVIDX device, BOOL first) {
  DriverCall c = observed("update");
  c.lport = lport;
  c.model = model;
  c.device = device;
  c.flag = first;
  g_driver.add(c);
  return g_driver.update_result;
}
// A remove call carries no model, so the entry's model stays 0; tests identify it by lport and
// device.
inline BOOL rec_remove(LPORT lport, DEVIDX device, BOOL last) {
  DriverCall c = observed("remove");
  c.lport = lport;
  c.device = device;
  c.flag = last;
  g_driver.add(c);
  return g_driver.remove_result;
}
inline void rec_register(WORD pport, WORD device, BOOL reg, COMM_IO_EVENT_FNC) {
  DriverCall c = observed("register");
  // The physical port is stored in lport, because DriverCall has no field of its own for it.
  c.lport = pport;
  c.device = device;
  c.flag = reg;
  g_driver.add(c);
}
// Does not go through observed(), so the three lock flags stay false whatever is locked; they say
// nothing for a "change" entry.
inline void rec_change(LPORT lport, UNIT_TYPE type, MEMIDX index) {
  DriverCall c;
  c.op = "change";
  c.lport = lport;
  c.type = type;
  c.index = index;
  g_driver.add(c);
}
// The router goes into device and the output into index. As with rec_change, the lock flags are
// not sampled. recording_ops does not install this function, so a test that wants "take" entries
// sets row.take itself.
inline BOOL rec_take(COMTAKE_EVENT event, MEMIDX router, MEMIDX output, MEMIDX, MEMIDX*) {
  DriverCall c;
  c.op = "take";
  c.type = event;
  c.device = router;
  c.index = output;
  g_driver.add(c);
  return TRUE;
}

// The row of a recording driver: every slot that the binding calls records.
inline void recording_ops(COM_MODEL& row) {
  // Replaces six slots only: lock, init_fnc, remote_setup and take keep what the row had, as do
  // its port tables and attributes.
  row.init = rec_init;
  row.setup = rec_setup;
  row.update = rec_update;
  row.remove = rec_remove;
  row.register_port = rec_register;
  row.change = rec_change;
}

// ---- The test's driver table ----

using Table = std::array<COM_MODEL, NUM_DEVICE_MODEL>;

// Gives the function slots of a zeroed row a target other than a null pointer. It overwrites
// earlier choices, so it must run before a row gets its own functions. portname is not touched and
// stays null unless a row sets it.
inline void null_ops(COM_MODEL& row) {
  row.init = null_init;
  row.setup = null_setup;
  row.remove = null_remove;
  row.register_port = null_register;
  row.lock = null_prelock;
  row.init_fnc = null_init_fnc;
  row.remote_setup = null_remote_setup_fnc;
  row.take = null_take_fnc;
  row.change = null_change_fnc;
  row.update = null_update_fnc;
}

inline void set_name(COM_MODEL& row, const char* name) { snprintf(row.name, sizeof row.name, "%s", name); }

inline void serial_row(COM_MODEL& row, DWORD attrib) {
  row.hardware = COMM_HW_SERIAL;
  row.iptype = COMM_IPTYPE_NONE;
  row.attrib = attrib;
  row.max_logical = 13;
  row.logical_port = async_logical_port;
  row.physical_port = async_physical_port;
  row.high_baudrate = async_high_baudrate;
  row.led_no = async_led_no;
}

// Sets every field that serial_row sets, plus ipport, so it can be laid over a serial row, as
// make_table does for rows 2, 40 and 69.
inline void tcpip_row(COM_MODEL& row, DWORD attrib, WORD ipport) {
  row.hardware = COMM_HW_TCPIP;
  row.iptype = COMM_IPTYPE_TCP;
  row.ipport = ipport;
  row.attrib = attrib;
  row.max_logical = 2;
  row.logical_port = TCPIP_logical_port;
  row.physical_port = TCPIP_physical_port;
  row.high_baudrate = TCPIP_high_baudrate;
  row.led_no = TCPIP_led_no;
}

// Gives the same socket and port names for any device; both are cut to the caller's lengths.
inline BOOL ngpi_portname(SDVIDX, char* socket, WORD socket_length, char* port, WORD port_length, const char*) {
  snprintf(socket, socket_length, "%s", "sock");
  snprintf(port, port_length, "%s", "gpibox");
  return TRUE;
}

// Rows 1-89 serial routers, 91-140 networked status devices, with the unit's model
// names and the attributes the tests rely on for the rows they name.
inline Table make_table() {
  // The braces zero every row, so a field not set below is 0 or null.
  Table t{};
  for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) {
    COM_MODEL& row = t[m];
    row.type = m;
    char name[16];
    snprintf(name, sizeof name, "M%03d", m);
    set_name(row, name);
    null_ops(row);
    row.false_if_always_setup = TRUE;
    // Rows 0 and 90 match neither branch and leave the loop without port tables; both are filled
    // in by name further down.
    if (m >= 1 && m <= 89)
      serial_row(row, CMA_ROUTER | CMA_SERIAL);
    else if (m >= 91)
      tcpip_row(row, CMA_DISPLAY, 0);
  }
  // Takes away the port tables but keeps hardware, attributes and functions. It must follow
  // serial_row, which would set the tables again.
  const auto no_tables = [](COM_MODEL& row) {
    row.logical_port = row.physical_port = nullptr;
    row.high_baudrate = nullptr;
    row.led_no = nullptr;
  };
  set_name(t[0], "USERDEF");
  serial_row(t[0], CMA_VIRTUAL | CMA_NOSTOP);
  no_tables(t[0]);
  t[0].max_logical = 0;
  set_name(t[1], "SMS7000A");
  set_name(t[2], "SMS7000E");
  tcpip_row(t[2], CMA_ROUTER | CMA_NETWORK, 12345);
  set_name(t[19], "KMALMS");
  serial_row(t[19], CMA_ALMDEV | CMA_SERIAL);
  set_name(t[20], "KMW6");
  // Replaces the loop's attributes and three of its tables; hardware, max_logical and led_no
  // remain those of a serial row.
  t[20].attrib = CMA_ROUTER | CMA_COAX | CMA_SERIAL;
  t[20].logical_port = coax_logical_port;
  t[20].physical_port = coax_physical_port;
  t[20].high_baudrate = coax_high_baudrate;
  set_name(t[40], "SONY-SBE");
  tcpip_row(t[40], CMA_ROUTER | CMA_NETWORK | CMA_ROCV3 | CMA_MIXER, 8004);
  set_name(t[69], "KFRAME");
  tcpip_row(t[69], CMA_ROUTER | CMA_NETWORK | CMA_MIXER | CMA_PRDSWR, 2012);
  for (WORD m = 73; m <= 89; ++m) {
    // Rows 79 and 80 keep their serial tables; the other 15 rows from 73 to 89 lose them.
    if (m == 79 || m == 80) continue;
    no_tables(t[m]);
  }
  set_name(t[75], "FORASWS");
  t[75].attrib = CMA_ROUTER | CMA_MIXER;
  set_name(t[90], "DEFAULT");
  serial_row(t[90], CMA_VIRTUAL);
  set_name(t[92], "DBGPORT");
  serial_row(t[92], CMA_SYSPORT);
  // The only row with FALSE here; the loop gave every row TRUE.
  t[92].false_if_always_setup = FALSE;
  // Setup, remove and register_port come from the unit's own debug port row, so these calls run
  // its code instead of the null functions. The other slots stay null functions.
  t[92].setup = debug_port_model_row()->setup;
  t[92].remove = debug_port_model_row()->remove;
  t[92].register_port = debug_port_model_row()->register_port;
  set_name(t[93], "QMXCONA");
  serial_row(t[93], CMA_SYSPORT);
  // Must come after serial_row, which sets async_led_no.
  t[93].led_no = console_led_no;
  // Only the name changes; the row stays the networked display that the loop made.
  set_name(t[110], "QMXTM");
  set_name(t[136], "TCR");
  serial_row(t[136], CMA_VIRTUAL);
  set_name(t[116], "DEV5312");
  tcpip_row(t[116], CMA_DISPLAY | CMA_GPIO | CMA_SCREEN, 10016);
  t[116].portname = ngpi_portname;
  set_name(t[117], "DIO5312");
  tcpip_row(t[117], CMA_DISPLAY | CMA_GPIO | CMA_SUBSCREEN, 0);
  set_name(t[127], "VGPIDEV");
  tcpip_row(t[127], CMA_DISPLAY | CMA_GPIO | CMA_SCREEN, 10016);
  t[127].portname = ngpi_portname;
  return t;
}

// ---- Router records the hooks read ----

struct RouterFake {
  std::map<WORD, std::string> names;
  std::map<WORD, WORD> ports;
  std::map<WORD, WORD> handles;
  std::map<WORD, COMM_IO_EVENT_FNC> callbacks;
  std::map<WORD, WORD> models;
  std::vector<DEVIDX> outputs_init;
  bool remote = false;
  BOOL partner = FALSE;
  BOOL local_active = TRUE;
};
inline RouterFake g_router;

// An unknown router yields an empty string and 0. For a known one the length is measured after the
// cut: "ROUTER" into a buffer of 4 gives "ROU" and 3.
inline WORD fake_router_name(WORD router, char* buffer, WORD length) {
  auto it = g_router.names.find(router);
  if (it == g_router.names.end()) {
    if (length) buffer[0] = 0;
    return 0;
  }
  snprintf(buffer, length, "%s", it->second.c_str());
  return static_cast<WORD>(std::string(buffer).size());
}
inline void fake_port_set(WORD router, WORD port, COMM_IO_EVENT_FNC fnc) {
  g_router.ports[router] = port;
  g_router.callbacks[router] = fnc;
}
// The count() test keeps the lookup from inserting an entry: operator[] alone would add a 0 for an
// unknown router, and the answer would be 0 instead of 0xFFFF.
inline WORD fake_port(WORD router) { return g_router.ports.count(router) ? g_router.ports[router] : 0xFFFF; }
inline void fake_handle_set(WORD router, WORD handle) { g_router.handles[router] = handle; }
inline WORD fake_handle(WORD router) { return g_router.handles.count(router) ? g_router.handles[router] : 0xFFFF; }
inline WORD fake_model(WORD router) { return g_router.models.count(router) ? g_router.models[router] : 141; }
inline void fake_outputs_init(DEVIDX device) { g_router.outputs_init.push_back(device); }
inline BOOL fake_remote(WORD) { return g_router.remote ? TRUE : FALSE; }
inline BOOL fake_partner(WORD) { return g_router.partner; }
inline BOOL fake_local_active(WORD) { return g_router.local_active; }

// Standard output of a stretch of a test (reports and debug lines go there).
template <class Body>
std::string captured(const Body& body) {
  std::string out = qmxtest::captured_stdout(body);
  // Carriage returns are dropped so that expected texts can be written with "\n" alone.
  std::erase(out, '\r');
  return out;
}

using qmxtest::capture_debug_file;
using qmxtest::count_of;

// This unit's interface number in the tests.
constexpr WORD kThisUnit = 3;

// Each test: the test's table installed, the area started afresh, hooks neutral with
// the router fake behind them, the fatal switch off, the lock-order check on.
class CommTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table is a member of the fixture, so the pointer passed to the install stays valid
    // throughout the test.
    table_ = make_table();
    comm_models_install(table_.data(), NUM_DEVICE_MODEL);
    // Starting from the defaults drops any hook an earlier test replaced; the fakes go on top.
    comm_hooks = comm_hooks_default;
    comm_hooks.router_get_name = fake_router_name;
    comm_hooks.router_port_set = fake_port_set;
    comm_hooks.router_port = fake_port;
    comm_hooks.router_handle_set = fake_handle_set;
    comm_hooks.router_handle = fake_handle;
    comm_hooks.router_get_model = fake_model;
    comm_hooks.router_outputs_init = fake_outputs_init;
    comm_hooks.router_is_remote = fake_remote;
    comm_hooks.vidiru_partner = fake_partner;
    comm_hooks.xover_local_active = fake_local_active;
    g_router = RouterFake{};
    g_driver.clear();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    saved_check_ = lock_level_error_detect;
    lock_level_error_detect = TRUE;
    // The serial console owns physical port 1.
    comm_hooks.QMXcona_enabled = [] { return TRUE; };
    // Must agree with the unit number that bind, update and restart pass.
    exec_hooks.my_interface_no = [] { return static_cast<WORD>(kThisUnit); };
    for (int f : {14, 15, 16, 52, 81, 119}) debug_flag[f] = FALSE;
    comm_netrouter_enable = FALSE;
    // Debug lines without the stamp, so a line's text follows its "\n".
    saved_stamp_ = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    // No serial device here: the serial ports have their own tests on ptys.
    saved_serial_ = serial_enable;
    serial_enable = FALSE;
    // The table, hooks and switches above must be in place before the area starts. The old values
    // are also saved by now, so TearDown, which runs even when this assertion fails, restores real
    // ones.
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
  }
  void TearDown() override {
    error_fatal = saved_fatal_;
    lock_level_error_detect = saved_check_;
    exec_hooks.my_interface_no = exec_hooks_default.my_interface_no;
    comm_hooks = comm_hooks_default;
    dbg_printf_timestamp = saved_stamp_;
    serial_enable = saved_serial_;
  }

  // Binds on this unit with no previous model and no changeover request.
  BOOL bind(WORD model, WORD pport, DEVIDX device, BOOL xover = FALSE) {
    return comm_device_setup(kThisUnit, pport, 0, 0, model, 0xFFFF, "", device, xover);
  }
  BOOL update(WORD model, WORD pport, DEVIDX device) {
    return comm_device_update(kThisUnit, pport, 0, 0, model, 0xFFFF, "", device, FALSE);
  }
  BOOL restart(WORD model, WORD pport, DEVIDX device) {
    return comm_device_restart(kThisUnit, pport, 0, 0, model, 0xFFFF, "", device, FALSE);
  }

  Table table_{};
  BOOL saved_fatal_ = TRUE;
  BOOL saved_check_ = FALSE;
  BOOL saved_stamp_ = TRUE;
  BOOL saved_serial_ = TRUE;
};

}  // namespace commtest
