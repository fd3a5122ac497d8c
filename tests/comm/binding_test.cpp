// Device binding: the order and locks of the driver calls, first and last devices,
// failures, and the policy rules that skip or refuse a device.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "comm_test_util.h"
#include "comm/serial/comasync.h"
#include "comm/comm_driver.h"
#include "exec/exec_standins.h"
#include "option_table.h"
#include "system/qmxarg.h"
#include "system/system_hooks.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

// The number is repeated in texts the tests look for, such as "M007" and "with model 7", and some
// tests take the next model up (8) as a second router. A new value has to be carried into those
// places.
constexpr WORD kSerialRouter = 7;  // a serial router row of the test table
// Several expected texts spell this port out as "pport 3" or "port 3", so they change together
// with it.
constexpr WORD kPort = 3;

// The driver calls of one row are replaced by recorders, and the tests read the calls back from
// g_driver by name. A test that needs other driver behaviour overwrites a single function pointer
// in table_ after this set-up has run.
class BindingTest : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    // The base set-up has to come first, so that the recorders and port settings written here are
    // laid over its state and not the other way round.
    recording_ops(table_[kSerialRouter]);
    g_driver.port_hardware = COMM_HW_SERIAL;
    g_driver.port_pport = kPort;
  }
};

// The recorded flag means "first device" in a set-up and "last device" in a removal. Binding 5
// then 6 must record TRUE, FALSE; removing 5 then 6 must record FALSE, TRUE.
TEST_F(BindingTest, TwoDevicesOnOnePortFirstThenNotFirstAndRemovedLastThenLast) {
  std::string out = captured([&] {
    EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
    EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, 6));
  });
  const auto setups = g_driver.of("setup");
  ASSERT_EQ(2u, setups.size());
  EXPECT_EQ(TRUE, setups[0].flag);
  EXPECT_EQ(FALSE, setups[1].flag);
  // The recorder notes which locks were held at the moment the driver was called, so this checks
  // the state inside the call and not after it.
  for (const DriverCall& c : setups) {
    EXPECT_EQ(kPort, c.lport);
    EXPECT_TRUE(c.model_lock);
    EXPECT_TRUE(c.port_lock);
  }
  // The change operation is registered for the first device only.
  WORD entries = 0;
  // The scan counts the entries of rec_change alone, so entries that belong to other code do not
  // disturb the result.
  for (WORD i = 0; i < comm_change_registered; ++i)
    if (comm_change_ctrl[i].fnc == rec_change) ++entries;
  EXPECT_EQ(1, entries);
  // Both devices queued, the router's I/O-event callback registered for each.
  COMCTRL* record = get_physical_port_info(kSerialRouter, kPort, 5);
  ASSERT_NE(nullptr, record);
  // The counter and the list are kept separately and must agree: two binds give a count of 2 and
  // the entries 5 and 6 in the order of binding.
  EXPECT_EQ(2, record->num_device);
  ASSERT_EQ(2u, record->device_list.size());
  EXPECT_EQ(5u, record->device_list[0].device_index);
  EXPECT_EQ(6u, record->device_list[1].device_index);
  EXPECT_EQ(2u, g_driver.of("register").size());
  EXPECT_EQ(2u, g_router.outputs_init.size());

  // The output is appended to that of the binds, so the two text checks at the end of the test
  // cover both halves.
  out += captured([&] {
    EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter));
    // The callback stays while a device is left on the port.
    WORD left = 0;
    for (WORD i = 0; i < comm_change_registered; ++i)
      if (comm_change_ctrl[i].fnc == rec_change) ++left;
    // Device 6 still needs the change callback here; dropping it with device 5 would leave 6
    // without change handling.
    EXPECT_EQ(1, left);
    EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 6, kPort, kSerialRouter));
  });
  const auto removes = g_driver.of("remove");
  ASSERT_EQ(2u, removes.size());
  EXPECT_EQ(FALSE, removes[0].flag);
  EXPECT_EQ(TRUE, removes[1].flag);
  for (const DriverCall& c : removes) {
    EXPECT_TRUE(c.model_lock);
    EXPECT_TRUE(c.remove_lock);
    EXPECT_FALSE(c.port_lock);  // released so the driver may stop its own tasks
  }
  // Device 6 was the last one, so by now the callback must be gone from the table.
  for (WORD i = 0; i < comm_change_registered; ++i) EXPECT_NE(comm_change_ctrl[i].fnc, rec_change);
  // The record pointer was fetched while both devices were bound. The record itself has to stay in
  // place when its list empties.
  EXPECT_EQ(0, record->num_device);
  EXPECT_TRUE(record->device_list.empty());
  // Unregistration of the I/O-event callback after each unlink.
  const auto registers = g_driver.of("register");
  // Two registrations from the binds come first, then two unregistrations from the removals, which
  // is why entries 2 and 3 are the ones with FALSE.
  ASSERT_EQ(4u, registers.size());
  EXPECT_EQ(FALSE, registers[2].flag);
  EXPECT_EQ(FALSE, registers[3].flag);
  EXPECT_EQ(std::string::npos, out.find("locklvl")) << out;
  EXPECT_EQ(std::string::npos, out.find("FATAL")) << out;
}

// A set-up counts as done only when the driver answers exactly 1. The answer 2 is non-zero and
// still a failure, unlike in an update, where any non-zero answer will do.
TEST_F(BindingTest, SetupResultOtherThanOneFailsAndLeavesNoCallback) {
  // Regression: a failed first set-up left its change callback registered, and each
  // retry added another.
  g_driver.setup_result = 2;
  std::string out = captured([&] {
    // Three attempts let a callback that piles up show itself, and show that an earlier failure
    // does not stop the driver from being asked again.
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_EQ(FALSE, bind(kSerialRouter, kPort, 5));
  });
  char expected[64];
  snprintf(expected, sizeof expected, "Setup fail: pport 3 model %d", kSerialRouter);
  // The report is printed once per attempt, hence three times and not only for the first failure.
  EXPECT_EQ(3u, count_of(out, expected)) << out;
  EXPECT_EQ(3u, g_driver.of("setup").size());
  for (WORD i = 0; i < comm_change_registered; ++i) EXPECT_NE(comm_change_ctrl[i].fnc, rec_change);
  // The port's record can be fetched after a failed set-up, but it must hold no trace of the
  // refused device.
  COMCTRL* record = get_physical_port_info(kSerialRouter, kPort, 5);
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(record->device_list.empty());
  EXPECT_EQ(0, record->num_device);
}

TEST_F(BindingTest, UpdateCountsAnyNonZeroResultAndLeavesTheListAlone) {
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  // This 7 is the driver's answer and only happens to equal the model number. It stands for any
  // non-zero value other than TRUE.
  g_driver.update_result = 7;
  EXPECT_EQ(TRUE, update(kSerialRouter, kPort, 5));
  g_driver.update_result = 0;
  // A failed update prints the same "Setup fail" text as a failed set-up; the 7 in that text is
  // the model.
  std::string out = captured([&] { EXPECT_EQ(FALSE, update(kSerialRouter, kPort, 5)); });
  EXPECT_NE(std::string::npos, out.find("Setup fail: pport 3 model 7")) << out;
  const auto updates = g_driver.of("update");
  ASSERT_EQ(2u, updates.size());
  EXPECT_EQ(FALSE, updates[0].flag);  // a device is bound: not first
  // One successful and one failed update have gone by, and the count is still the 1 from the bind:
  // an update neither adds a device nor drops one on failure.
  EXPECT_EQ(1, get_physical_port_info(kSerialRouter, kPort, 5)->num_device);
}

TEST_F(BindingTest, EmptyPortIsSetUpButNothingQueued) {
  // This message is looked for in the debug file, not in the captured output that the other tests
  // search.
  std::string file = capture_debug_file([&] { EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, DEVIDX_NONE)); });
  EXPECT_NE(std::string::npos, file.find("\nEmpty port set up ")) << file;
  ASSERT_EQ(1u, g_driver.of("setup").size());
  // The driver was asked to set up the port, but with no device there is nothing to register the
  // I/O-event callback for.
  EXPECT_TRUE(g_driver.of("register").empty());
  COMCTRL* record = get_physical_port_info(kSerialRouter, kPort, 5);
  ASSERT_NE(nullptr, record);
  EXPECT_TRUE(record->device_list.empty());
  EXPECT_EQ(0, record->num_device);
}

TEST_F(BindingTest, PerPortFormatOverrideReplacesTheRecordsFormat) {
  const char* seen = nullptr;
  // The variable is static because the driver entry is a plain function pointer: a lambda can be
  // stored there only if it captures nothing, so it cannot write to a local.
  static const char* s_format;
  table_[kSerialRouter].setup = [](LPORT, DWORD, DWORD, const char* format, WORD, DEVIDX, BOOL) -> BOOL {
    s_format = format;
    return TRUE;
  };
  snprintf(logical_port_format[kPort], COMM_PORT_FORMAT_SIZE, "%s", "9600/8/n/1");
  // The call is made directly because bind takes no format. The record's format is "38400/8/n/1",
  // the port's override is "9600/8/n/1", and the driver must be given the override.
  EXPECT_EQ(TRUE, comm_device_setup(kThisUnit, kPort, 0, 0, kSerialRouter, 0xFFFF, "38400/8/n/1", 5, FALSE));
  seen = s_format;
  ASSERT_NE(nullptr, seen);
  EXPECT_STREQ("9600/8/n/1", seen);
}

TEST_F(BindingTest, RemovingAnUnknownDeviceIsReported) {
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  // Only device 5 is on the port, so 9 is not found. The call fails, names the device in
  // hexadecimal and never reaches the driver's remove.
  std::string out = captured([&] { EXPECT_EQ(FALSE, comm_device_remove(DEVIDX_NONE, 9, kPort, kSerialRouter)); });
  EXPECT_NE(std::string::npos, out.find("device not found on shutdown ")) << out;
  EXPECT_NE(std::string::npos, out.find("dev=0x9")) << out;
  EXPECT_TRUE(g_driver.of("remove").empty());
}

// The binding is asked by device and model: held from the set-up that took until the
// removal, under the model it was set up on only.
TEST_F(BindingTest, ABindingIsHeldUnderItsModelFromSetUpToRemoval) {
  constexpr WORD kOtherSerialRouter = kSerialRouter + 1;
  EXPECT_EQ(FALSE, comm_device_bound(5, kSerialRouter));
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  EXPECT_EQ(TRUE, comm_device_bound(5, kSerialRouter));
  // Device and model must both match. Device 5 under model 8 and device 6 under model 7 each miss
  // on one of the two.
  EXPECT_EQ(FALSE, comm_device_bound(5, kOtherSerialRouter));
  EXPECT_EQ(FALSE, comm_device_bound(6, kSerialRouter));
  // The "no device" index never counts as bound, even while the port has a device.
  EXPECT_EQ(FALSE, comm_device_bound(DEVIDX_NONE, kSerialRouter));
  EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter));
  EXPECT_EQ(FALSE, comm_device_bound(5, kSerialRouter));
  // A set-up the driver refuses binds nothing.
  table_[kSerialRouter].setup = [](LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) -> BOOL { return FALSE; };
  // The output is captured only to keep the expected failure report out of the test log.
  captured([&] { EXPECT_EQ(FALSE, bind(kSerialRouter, kPort, 7)); });
  EXPECT_EQ(FALSE, comm_device_bound(7, kSerialRouter));
}

// A removal takes off only what its own model bound. Two models of one kind of hardware
// share a port's list: a removal under the other model finds the device's entry there,
// but the device is the first model's driver's, and the other driver must not be asked
// to take it off (it would unlink a display from lists it never had); the entry stays
// for its own model's removal.
TEST_F(BindingTest, ARemovalUnderAnotherModelLeavesTheDeviceToTheDriverThatHoldsIt) {
  constexpr WORD kOtherSerialRouter = kSerialRouter + 1;
  // The second row gets recorders as well, so a removal passed to the wrong driver would show up
  // as a "remove" call in g_driver.
  recording_ops(table_[kOtherSerialRouter]);
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  // The case means something only if both models lead to the same record. Otherwise the removal
  // would miss the device simply by looking in another list.
  ASSERT_EQ(get_physical_port_info(kSerialRouter, kPort, 5), get_physical_port_info(kOtherSerialRouter, kPort, 5))
      << "the two models must share the port's list for this case";
  // The entry is on the shared list, yet under the other model it is treated like a device that is
  // not there: FALSE and the "not found" report.
  std::string out =
      captured([&] { EXPECT_EQ(FALSE, comm_device_remove(DEVIDX_NONE, 5, kPort, kOtherSerialRouter)); });
  EXPECT_TRUE(g_driver.of("remove").empty());
  EXPECT_NE(std::string::npos, out.find("device not found on shutdown")) << out;
  EXPECT_EQ(TRUE, comm_device_bound(5, kSerialRouter));
  out = captured([&] { EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter)); });
  const auto removes = g_driver.of("remove");
  ASSERT_EQ(1u, removes.size());
  // The refused removal left the entry in place, so this one finds it as the only device and tells
  // the driver it is the last.
  EXPECT_EQ(TRUE, removes[0].flag);  // the port's last device
  EXPECT_EQ(FALSE, comm_device_bound(5, kSerialRouter));
  EXPECT_EQ(std::string::npos, out.find("device not found on shutdown")) << out;
}

// On the standby unit of a redundant pair the set-up binds nothing for a model whose
// rows say so: its removal finds nothing to take off, by rule, and reports nothing.
TEST_F(BindingTest, TheStandbyPartnersUnboundDeviceIsRemovedWithoutAReport) {
  // Having a partner while not being the active unit is what makes this unit the standby.
  g_router.partner = TRUE;
  g_router.local_active = FALSE;
  std::string out = captured([&] {
    // Skipping the set-up is success for the caller. TRUE here does not mean bound, which is why
    // comm_device_bound is asked separately.
    EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
    EXPECT_EQ(FALSE, comm_device_bound(5, kSerialRouter));
    comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter);
  });
  EXPECT_TRUE(g_driver.of("setup").empty());
  EXPECT_TRUE(g_driver.of("remove").empty());
  EXPECT_EQ(std::string::npos, out.find("device not found on shutdown")) << out;
  // The active unit binds it, and a device it never bound is still reported.
  g_router.local_active = TRUE;
  out = captured([&] {
    EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
    // The silence belongs to the standby state only. On the active unit an unknown device such as
    // 9 is reported again.
    EXPECT_EQ(FALSE, comm_device_remove(DEVIDX_NONE, 9, kPort, kSerialRouter));
  });
  // The count is 1 although bind was called twice, because the standby's bind never reached the
  // driver.
  EXPECT_EQ(1u, g_driver.of("setup").size());
  EXPECT_NE(std::string::npos, out.find("device not found on shutdown")) << out;
}

TEST_F(BindingTest, ShutdownLeavesNostopModelsBound) {
  table_[kSerialRouter].attrib |= CMA_NOSTOP;
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  // The shutdown reports success although the device stays bound, so a caller cannot read TRUE as
  // "removed".
  EXPECT_EQ(TRUE, comm_device_shutdown(5, kPort, kSerialRouter));
  EXPECT_TRUE(g_driver.of("remove").empty());
  // The attribute is looked up at the time of the shutdown and not stored at binding: once it is
  // cleared, the same device is taken off by the next call.
  table_[kSerialRouter].attrib &= ~static_cast<DWORD>(CMA_NOSTOP);
  EXPECT_EQ(TRUE, comm_device_shutdown(5, kPort, kSerialRouter));
  EXPECT_EQ(1u, g_driver.of("remove").size());
}

TEST_F(BindingTest, RemoveLockIsReentrantInsideARemoval) {
  // A driver's remove may take comm_remove_lock again (it already holds both).
  static bool s_inner_ok;
  // A static keeps its value when the test is repeated in one process, so it is reset before use.
  s_inner_ok = false;
  table_[kSerialRouter].remove = [](LPORT, DEVIDX, BOOL) -> BOOL {
    // The removal already holds this lock when it calls the driver. If a second take by the same
    // task were not allowed, the test would hang or report here.
    comm_remove_lock();
    s_inner_ok = rws_locked(&comm_remove_rws) != FALSE;
    comm_remove_unlock();
    return TRUE;
  };
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  std::string out = captured([&] { EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter)); });
  EXPECT_TRUE(s_inner_ok);
  EXPECT_EQ(std::string::npos, out.find("locklvl")) << out;
}

// A removed device's driver that keeps its serial port (its task still reading the line)
// gives the port up when another model is set up on it, before the set-up takes the
// model lock and the port's lock: giving it up ends the kept task, and that task takes
// the port's lock on its turns, so under the set-up's locks it could never end. A
// set-up of the keeper's own model leaves the port kept for it.
std::atomic<int> g_gave_up{0};
// Stays false when the helper thread could not get through the port's lock in time, which is what
// happens if the set-up already holds it.
std::atomic<bool> g_kept_task_took_the_lock{false};

// This stands in for a driver that must wait for its task to end. It plays the task's turn on
// another thread, because the caller's own thread might be let through a lock it already holds.
void keeper_whose_task_takes_the_port_lock(WORD lport) {
  ++g_gave_up;
  // The kept task's turn, on its own thread, as the keeper waits for the task's end.
  auto took = std::make_shared<std::atomic<bool>>(false);
  // The thread is detached and not joined: if the lock is held by the caller, a join would never
  // return. The flag is shared by pointer because the thread may outlive this function.
  std::thread([lport, took] {
    LOCKW_LOGICAL_PORT(kSerialRouter, lport);
    UNLOCKW_LOGICAL_PORT(kSerialRouter, lport);
    *took = true;
  }).detach();
  // The time limit turns a deadlock into a failed check. The steady clock is used so that a change
  // of the system time cannot shorten or stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!*took && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  g_kept_task_took_the_lock = took->load();
}

TEST_F(BindingTest, AKeptSerialPortIsGivenUpBeforeAnotherModelsSetUpTakesThePortsLocks) {
  // This 5 is a model number; the 5 passed to bind further down is a device index.
  constexpr WORD kOtherSerialRouter = 5;
  // The member gave_up is the number of times the keeper is expected to be called during the
  // set-up.
  struct Case {
    const char* what;
    WORD kept_for;
    int gave_up;
  };
  const Case cases[] = {
      {"kept for another model", kOtherSerialRouter, 1},
      {"kept for the model set up", kSerialRouter, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_gave_up = 0;
    g_kept_task_took_the_lock = false;
    // The keeper is installed before the bind, together with the model the port is kept for. The
    // bind then compares that model with its own to decide whether to call it.
    comasync_port_keeper_set(kPort, keeper_whose_task_takes_the_port_lock, c.kept_for);
    captured([&] { EXPECT_EQ(TRUE, bind(kSerialRouter, kPort, 5)); });
    EXPECT_EQ(g_gave_up.load(), c.gave_up);
    // When the port was given up, the task must have got the lock and the port must no longer be
    // marked as kept. Otherwise the mark must survive the set-up.
    if (c.gave_up) {
      EXPECT_TRUE(g_kept_task_took_the_lock.load());
      EXPECT_FALSE(comasync_port_kept(kPort));
    } else {
      EXPECT_TRUE(comasync_port_kept(kPort));
    }
    // The port is still kept in the second case, so the keeper is cleared by hand to stop it from
    // being called later.
    comasync_port_keeper_set(kPort, nullptr, c.kept_for);
    // Removing the device empties the port, so each round starts with a first set-up.
    captured([&] { EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter)); });
  }
}

// ---- Policy rules: one row per rule ----

struct PolicyCase {
  const char* name;
  // Runs before the capture starts, so anything it prints is not searched for the texts below.
  // Only the output of act is.
  std::function<void(CommTest&, Table&)> arrange;
  std::function<void(CommTest&)> act;
  std::vector<std::string> printed;      // texts that must appear
  std::vector<std::string> not_printed;  // texts that must not
};

// The table's lambdas stand outside the fixture and get it as a CommTest. They cast it to this
// class to reach the public wrappers; the cast holds because PolicyTest is what runs the table.
class PolicyTest : public CommTest, public ::testing::WithParamInterface<PolicyCase> {
 public:
  BOOL do_bind(WORD model, WORD pport, DEVIDX device, BOOL xover = FALSE) { return bind(model, pport, device, xover); }
  BOOL do_update(WORD model, WORD pport, DEVIDX device) { return update(model, pport, device); }
  BOOL do_restart(WORD model, WORD pport, DEVIDX device) { return restart(model, pport, device); }
};

TEST_P(PolicyTest, Rule) {
  const PolicyCase& c = GetParam();
  c.arrange(*this, table_);
  const std::string out = captured([&] { c.act(*this); });
  // The text and the whole output are added to the failure message, as the test body is shared and
  // the line number alone does not tell which text was missing.
  for (const std::string& text : c.printed) EXPECT_NE(std::string::npos, out.find(text)) << text << "\n" << out;
  for (const std::string& text : c.not_printed) EXPECT_EQ(std::string::npos, out.find(text)) << text << "\n" << out;
}

// The name of each row becomes part of the test's name, so it must be unique and made of letters,
// digits and underscores.
const PolicyCase kPolicyCases[] = {
    {"device_disable_skips_every_binding_call",
     [](CommTest&, Table& t) {
       recording_ops(t[kSerialRouter]);
       // The start-up option reaches the driver table as the application routes it.
       system_hooks.comm_device_disable = comm_device_disable;
       option_table_install();
       qmxarg_process("device_disable=M007");
       // The hook is global, so it is put back once the option has been processed and later tests
       // start from the default.
       system_hooks.comm_device_disable = system_hooks_default.comm_device_disable;
     },
     [](CommTest& ct) {
       auto& p = static_cast<PolicyTest&>(ct);
       EXPECT_EQ(TRUE, comm_device_disabled(kSerialRouter));
       EXPECT_EQ(TRUE, p.do_bind(kSerialRouter, kPort, 5));
       EXPECT_EQ(TRUE, p.do_update(kSerialRouter, kPort, 5));
       EXPECT_EQ(TRUE, p.do_restart(kSerialRouter, kPort, 5));
       EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 5, kPort, kSerialRouter));
       // All four calls above answered TRUE without reaching the driver: a disabled model looks
       // like success to its callers.
       EXPECT_TRUE(g_driver.calls.empty());
     },
     {},
     {"FATAL"}},
    {"disable_names_are_exact",
     [](CommTest&, Table&) {
       // Neither the lower-case form nor an unknown name may disable anything. The check goes
       // through every model, so a loose match on some other row would show as well.
       comm_device_disable("m007");
       comm_device_disable("NOSUCH");
     },
     [](CommTest&) {
       for (WORD m = 0; m < NUM_DEVICE_MODEL; ++m) EXPECT_EQ(FALSE, comm_device_disabled(m)) << m;
       // A model number beyond the table is answered with FALSE and must not be used as an index.
       EXPECT_EQ(FALSE, comm_device_disabled(0xFFFF));
     },
     {},
     {}},
    {"model_141_refused",
     [](CommTest&, Table&) {},
     [](CommTest& ct) { EXPECT_EQ(FALSE, static_cast<PolicyTest&>(ct).do_bind(141, kPort, 5)); },
     {"\ncommdevsetup model 141 >= 141"},
     {"FATAL"}},
    {"serial_model_on_console_port",
     [](CommTest&, Table& t) { recording_ops(t[kSerialRouter]); },
     [](CommTest& ct) {
       // Port 1 is the console's. The refusal comes before the driver is called, while the
       // console's own model is let through in the next row.
       EXPECT_EQ(FALSE, static_cast<PolicyTest&>(ct).do_bind(kSerialRouter, 1, 5));
       EXPECT_TRUE(g_driver.calls.empty());
     },
     {"Attempt to overwrite console port"},
     {}},
    {"console_model_on_console_port",
     [](CommTest&, Table& t) { recording_ops(t[RM_QMXCONA]); },
     [](CommTest& ct) {
       EXPECT_EQ(TRUE, static_cast<PolicyTest&>(ct).do_bind(RM_QMXCONA, 1, 0));
       EXPECT_EQ(1u, g_driver.of("setup").size());
     },
     {},
     {"Attempt to overwrite console port"}},
    {"networked_router_corrected_to_port_0",
     [](CommTest&, Table& t) {
       recording_ops(t[2]);
       g_router.names[4] = "NETRTR";
       g_driver.port_hardware = COMM_HW_TCPIP;
       g_driver.port_pport = 0;
     },
     [](CommTest& ct) {
       auto& p = static_cast<PolicyTest&>(ct);
       ASSERT_EQ(TRUE, p.do_bind(2, 0, 4));
       // Port 3 is wrong on purpose. The update, the restart and the removal each go on with port
       // 0 and print their own text about it.
       EXPECT_EQ(TRUE, p.do_update(2, 3, 4));
       EXPECT_EQ(TRUE, p.do_restart(2, 3, 4));
       EXPECT_EQ(TRUE, comm_device_remove(DEVIDX_NONE, 4, 3, 2));
       // The restart re-binds on port 0, so two devices sat on the port.
       const auto removes = g_driver.of("remove");
       ASSERT_EQ(2u, removes.size());
       EXPECT_EQ(0, removes[0].lport);
       EXPECT_EQ(0, g_driver.of("update")[0].lport);
     },
     {"Netwkd router port corrected on device update ", "Netwkd router port corrected on restart ",
      "Netwkd router port corrected on device remove "},
     {"FATAL"}},
    {"coax_model_shares_the_record_of_port_9",
     [](CommTest&, Table& t) { recording_ops(t[20]); },
     [](CommTest& ct) {
       // For this model port 4 leads to port 9: the driver is given 9, and the device is found on
       // the record fetched for port 9.
       EXPECT_EQ(TRUE, static_cast<PolicyTest&>(ct).do_bind(20, 4, 8));
       COMCTRL* nine = get_physical_port_info(20, 9, 8);
       ASSERT_NE(nullptr, nine);
       ASSERT_EQ(1u, nine->device_list.size());
       EXPECT_EQ(8u, nine->device_list[0].device_index);
       EXPECT_EQ(9, g_driver.of("setup")[0].lport);
       // The pointer difference is the record's index in comm_ctrl, and the port name is looked up
       // by that index.
       EXPECT_STREQ("COM10", comm_port_id_name(static_cast<WORD>(nine - comm_ctrl)));
     },
     {},
     {"FATAL"}},
    {"model_without_port_tables_refused",
     [](CommTest&, Table& t) { recording_ops(t[75]); },
     [](CommTest& ct) {
       // Without port tables no port can be worked out, so each binding call fails before the
       // driver and the lookups answer 0xFFFF or FALSE. It must end as an ordinary failure,
       // without a FATAL text.
       auto& p = static_cast<PolicyTest&>(ct);
       EXPECT_EQ(FALSE, p.do_bind(75, kPort, 5));
       EXPECT_EQ(FALSE, p.do_update(75, kPort, 5));
       EXPECT_EQ(FALSE, p.do_restart(75, kPort, 5));
       EXPECT_EQ(FALSE, comm_device_remove(DEVIDX_NONE, 5, kPort, 75));
       EXPECT_TRUE(g_driver.calls.empty());
       EXPECT_EQ(0xFFFF, _get_logical_port(75, kPort, FALSE));
       EXPECT_EQ(FALSE, valid_physical_port(75, kPort));
       EXPECT_EQ(0xFFFF, comm_led_no(75, kPort));
     },
     {"Setup fail: pport 3 model 75"},
     {"FATAL"}},
    {"alarm_controller_bound_without_range_report",
     [](CommTest&, Table& t) { recording_ops(t[RM_KMALMS]); },
     [](CommTest& ct) {
       EXPECT_EQ(TRUE, static_cast<PolicyTest&>(ct).do_bind(RM_KMALMS, kPort, 5));
       EXPECT_EQ(1u, g_driver.of("setup").size());
     },
     {},
     {"FATAL", "Router model number out of range"}},
    {"router_bit_outside_router_range_reported",
     [](CommTest&, Table& t) {
       recording_ops(t[100]);
       // Row 100 is given the router bit although its number lies outside the routers' range. Only
       // the report is checked, not the result of the bind.
       t[100].attrib |= CMA_ROUTER;
       serial_row(t[100], CMA_ROUTER);
     },
     [](CommTest& ct) { static_cast<PolicyTest&>(ct).do_bind(100, kPort, 5); },
     {"Router model number out of range"},
     {}},
    {"standby_unit_skips_false_if_always_setup_rows",
     [](CommTest&, Table& t) {
       recording_ops(t[kSerialRouter]);
       recording_ops(t[RM_QMXTM]);
       t[RM_QMXTM].portname = ngpi_portname;
       // With this flag TRUE the row is set up on the standby unit too, while the serial router's
       // bind is skipped there.
       t[RM_QMXTM].false_if_always_setup = TRUE;
       g_router.partner = TRUE;
       g_router.local_active = FALSE;
     },
     [](CommTest& ct) {
       auto& p = static_cast<PolicyTest&>(ct);
       EXPECT_EQ(TRUE, p.do_bind(kSerialRouter, kPort, 5));
       EXPECT_TRUE(g_driver.of("setup").empty());
       EXPECT_EQ(TRUE, p.do_bind(RM_QMXTM, 0, 0x10010001));
       EXPECT_EQ(1u, g_driver.of("setup").size());
       // The last argument overrides the standby rule: the same bind that was skipped above now
       // reaches the driver, and the count goes from 1 to 2.
       EXPECT_EQ(TRUE, p.do_bind(kSerialRouter, kPort, 5, TRUE));
       EXPECT_EQ(2u, g_driver.of("setup").size());
     },
     {},
     {"FATAL"}},
    {"another_units_device_not_bound",
     [](CommTest&, Table& t) { recording_ops(t[kSerialRouter]); },
     [](CommTest&) {
       // The first argument is the unit that owns the device. For a unit other than this one the
       // call succeeds and does nothing.
       EXPECT_EQ(TRUE, comm_device_setup(9, kPort, 0, 0, kSerialRouter, 0xFFFF, "", 5, FALSE));
       EXPECT_TRUE(g_driver.calls.empty());
     },
     {},
     {}},
    {"virtual_and_user_defined_models_skipped",
     [](CommTest&, Table&) {},
     [](CommTest& ct) {
       auto& p = static_cast<PolicyTest&>(ct);
       // These models have no driver work to do here, so the bind answers TRUE and must not end in
       // a FATAL text.
       EXPECT_EQ(TRUE, p.do_bind(RM_USERDEF, kPort, 5));
       EXPECT_EQ(TRUE, p.do_bind(RM_DEFAULT, kPort, 5));
       EXPECT_EQ(TRUE, p.do_bind(136, kPort, 5));
     },
     {},
     {"FATAL"}},
    {"port_out_of_range_refused",
     [](CommTest&, Table&) {},
     [](CommTest& ct) { EXPECT_EQ(FALSE, static_cast<PolicyTest&>(ct).do_bind(kSerialRouter, 14, 5)); },
     {"WARNING"},
     {}},
    {"debug_port_starts_the_debug_console_once",
     [](CommTest&, Table&) {},
     [](CommTest& ct) {
       auto& p = static_cast<PolicyTest&>(ct);
       // The debug console is started once per process: bind in a fresh one.
       const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
         // The debug port keeps a task number of the executive's.
         exec_init1();
         exec_init2();
         // The counter runs on through the process, so both later readings are taken as
         // differences from this one.
         const int before = display_page_init_standin_calls();
         const BOOL first = p.do_bind(RM_DBGPORT, 13, 0, TRUE);
         const int after_first = display_page_init_standin_calls() - before;
         // A second debug device on the port is not the first: no second console.
         const BOOL second = p.do_bind(RM_DBGPORT, 13, 1, TRUE);
         const int after_second = display_page_init_standin_calls() - before;
         // A failed check inside the child would not reach the parent, so the child prints its
         // results and the parent compares the line.
         printf("\nRESULT %u %d %u %d %s\n", first, after_first, second, after_second,
                comm_port_id_name(comm_port_serial_lport(RM_DBGPORT, 13)));
         // Pushes the line out before the child ends, so it cannot be lost in the buffer.
         fflush(stdout);
       });
       EXPECT_TRUE(r.exited);
       // Read in order: the first bind succeeded with one console start, the second returned 0 and
       // the total stayed at 1, and the port's name is "DEBUG~".
       EXPECT_NE(std::string::npos, r.output.find("\nRESULT 1 1 0 1 DEBUG~\n")) << r.output;
     },
     {},
     {}},
    {"binding_switched_off_by_debug_flag_52",
     [](CommTest&, Table& t) {
       recording_ops(t[kSerialRouter]);
       debug_flag[52] = TRUE;
     },
     [](CommTest& ct) {
       EXPECT_EQ(TRUE, static_cast<PolicyTest&>(ct).do_bind(kSerialRouter, kPort, 5));
       EXPECT_TRUE(g_driver.calls.empty());
       // The flag is global and would switch binding off for the tests that follow.
       debug_flag[52] = FALSE;
     },
     {},
     {}},
    {"remote_router_runs_its_remote_setup",
     [](CommTest&, Table& t) {
       t[kSerialRouter].remote_setup = [](WORD router) -> BOOL {
         g_router.handles[router] = 77;
         return TRUE;
       };
       // The recorders are installed after remote_setup and must leave it alone; the 77 checked
       // below shows that it was still there.
       recording_ops(t[kSerialRouter]);
       g_router.remote = true;
     },
     [](CommTest& ct) {
       EXPECT_EQ(TRUE, static_cast<PolicyTest&>(ct).do_bind(kSerialRouter, kPort, 5));
       // Entry 5 is the device index passed to bind, so the remote set-up is given the device as
       // its router number.
       EXPECT_EQ(77, g_router.handles[5]);
       EXPECT_TRUE(g_driver.of("setup").empty());
     },
     {},
     {}},
    {"replacing_a_model_is_noted",
     [](CommTest&, Table& t) { recording_ops(t[kSerialRouter]); },
     [](CommTest&) {
       // The sixth argument is the model that held the port before: 8 here, which gives "replacing
       // port 3 model 8 with model 7".
       EXPECT_EQ(TRUE, comm_device_setup(kThisUnit, kPort, 0, 0, kSerialRouter, 8, "", 5, FALSE));
     },
     {"Replacing port", "\nreplacing port 3 model 8 with model 7"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Binding, PolicyTest, ::testing::ValuesIn(kPolicyCases),
                         [](const ::testing::TestParamInfo<PolicyCase>& info) { return info.param.name; });

TEST_F(CommTest, TakeGoesToTheDriverOnlyWhenItHasOne) {
  MEMIDX inputs[2] = {4, 5};
  // A driver without a take call is no error: the answer is TRUE and nothing is recorded.
  EXPECT_EQ(TRUE, comm_take(kSerialRouter, CTE_START, 1, 2, 2, inputs));
  EXPECT_TRUE(g_driver.calls.empty());
  table_[kSerialRouter].take = rec_take;
  // This flag turns on the trace line checked below. It is cleared again straight after the call
  // because it is global.
  debug_flag[15] = TRUE;
  std::string out = captured([&] { EXPECT_EQ(TRUE, comm_take(kSerialRouter, CTE_RETRY, 1, 2, 2, inputs)); });
  debug_flag[15] = FALSE;
  ASSERT_EQ(1u, g_driver.of("take").size());
  EXPECT_EQ(CTE_RETRY, g_driver.of("take")[0].type);
  // The trace follows the arguments: router 1, output 2, length 2, then one "input" for each of
  // the two entries, 4 and 5.
  EXPECT_NE(std::string::npos, out.find("\ncomm_take: ev 1 rtrx 1 opx 2 len 2 input 4 input 5 ")) << out;
}

TEST_F(CommTest, NewDeviceCallsTheDisplayDriversInOrder) {
  static std::vector<std::string> s_order;
  // The list is static so that the capture-free lambdas can reach it, and therefore has to be
  // emptied in case the test is repeated.
  s_order.clear();
  // The list's drivers with a new-device call, in list order; one without is passed over.
  static constexpr DRIVER_DESC kldk2 = {.name = "K2", .new_device = [] { s_order.push_back("kldk2"); }};
  static constexpr DRIVER_DESC rdutslu = {.name = "TSLU", .new_device = [] { s_order.push_back("rdutslu"); }};
  // The member new_device is left out and so is null, which is the case that must be passed over
  // without a call.
  static constexpr DRIVER_DESC rdu2170 = {.name = "2170"};
  static constexpr DRIVER_DESC rdu_msg = {.name = "RDU", .new_device = [] { s_order.push_back("rdu_msg"); }};
  // The null pointer at the end marks the end of the list, as no length is passed along.
  static constexpr const DRIVER_DESC* list[] = {&kldk2, &rdutslu, &rdu2170, &rdu_msg, nullptr};
  const DRIVER_DESC* const* saved = comm_drivers;
  comm_drivers = list;
  comm_new_device(1, 2, TRUE);
  // The global list is put back before the check, so other tests do not see this one.
  comm_drivers = saved;
  EXPECT_EQ((std::vector<std::string>{"kldk2", "rdutslu", "rdu_msg"}), s_order);
}

TEST_F(CommTest, PortConflictNamesBothModels) {
  recording_ops(table_[kSerialRouter]);
  ASSERT_EQ(TRUE, bind(kSerialRouter, kPort, 5));
  std::string out = captured([&] {
    // Model 7 holds port 3. Asking for model 7 again is no conflict, model 8 on the same port is
    // one, and model 8 on the free port 4 is not.
    EXPECT_EQ(FALSE, comm_device_conflict(0, kSerialRouter, kPort));
    EXPECT_EQ(TRUE, comm_device_conflict(0, 8, kPort));
    EXPECT_EQ(FALSE, comm_device_conflict(0, 8, 4));
  });
  // Exactly one report is expected, from the middle call; the two that find no conflict stay
  // silent.
  EXPECT_EQ(1u, count_of(out, "\nPort conflict on port 3 model "));
}

TEST_F(CommTest, HandlerInitCallsEveryRowOnceInOrder) {
  for (COM_MODEL& row : table_) row.init = [] { return rec_init(); };
  recording_ops(table_[0]);
  EXPECT_EQ(TRUE, comm_hdlr_init());
  // The table has 141 rows, numbered 0 to 140, which is also the limit that refuses model 141 in
  // the policy rules.
  EXPECT_EQ(141u, g_driver.of("init").size());
}

TEST_F(CommTest, DeviceIndexForms) {
  // Status-device form: bit 28, port handle in 16-26, device number in 0-11.
  EXPECT_EQ(TRUE, comm_device_index_is_valid(0x10020003, 116, FALSE));
  // Bit 12 lies between the device number (0-11) and the port handle (16-26), so it belongs to
  // neither field.
  EXPECT_EQ(FALSE, comm_device_index_is_valid(0x10021003, 116, FALSE));  // bit 12
  EXPECT_EQ(FALSE, comm_device_index_is_valid(0x00020003, 116, FALSE));  // no bit 28
  // A field with all bits set means "none": here the port handle is 0x7FF, in the next line the
  // device number is 0xFFF. Either one makes the whole index null.
  EXPECT_EQ(TRUE, comm_device_index_is_null(0x17FF0003, 116, FALSE));
  EXPECT_EQ(TRUE, comm_device_index_is_null(0x10020FFF, 116, FALSE));
  EXPECT_EQ(FALSE, comm_device_index_is_null(0x10020003, 116, FALSE));
  // Router form: bits 0-15 and 27 only.
  EXPECT_EQ(TRUE, comm_device_index_is_valid(0x0800FFFE, kSerialRouter, FALSE));
  // This is 65536, bit 16 alone, just above the 16 bits the router form allows.
  EXPECT_EQ(FALSE, comm_device_index_is_valid(0x00010000, kSerialRouter, FALSE));
  // Valid and null are separate questions: the "no device" index passes as valid and is also null.
  EXPECT_EQ(TRUE, comm_device_index_is_valid(DEVIDX_NONE, kSerialRouter, FALSE));
  EXPECT_EQ(TRUE, comm_device_index_is_null(DEVIDX_NONE, 116, FALSE));
  EXPECT_EQ(TRUE, comm_device_index_not_valid(0x00010000, kSerialRouter, FALSE));
  EXPECT_EQ(TRUE, comm_device_index_not_null(5, kSerialRouter, FALSE));
  // The last argument asks for a report of a bad index. The number in brackets differs by form: 2
  // for the router form, 1 for the status-device form, where 0x00010003 is printed as 65539.
  std::string out = captured([&] { comm_device_index_is_valid(0x00010000, kSerialRouter, TRUE); });
  EXPECT_NE(std::string::npos, out.find("\ninvalid devidx(2): devidx=65536 model=")) << out;
  EXPECT_NE(std::string::npos, out.find("FATAL")) << out;
  out = captured([&] { comm_device_index_is_valid(0x00010003, 116, TRUE); });
  EXPECT_NE(std::string::npos, out.find("\ninvalid devidx(1): devidx=65539 model=")) << out;
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
