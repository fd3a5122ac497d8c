// The Avenue frame driver's records: set-up and removal through the driver-table
// operations, registration, presence of chassis, modules and channels, the queues, the
// port lock, the port task's start and the comm-debug rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "avenue_test_util.h"
#include "comm/comled.h"
#include "comm_debug_table.h"
#include "diag/dbgtable.h"
#include "platform/screen.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using avtest::AvenueTest;
using avtest::AVENUE_TEST_PORT;
using avtest::Bytes;
using avtest::FakeAvenue;
using avtest::wait_until;

// Built like the longer frames: 0x05 is the length, and 0x05 + 0x01 + 0x01 + 0xF9 = 0x100. This is
// also the frame that avenue_write_sync() sends.
const Bytes kLinkCheck = {0x00, 0x05, 0x01, 0x01, 0xF9};
// Both helpers take numbers as they stand on the wire, counted from 1: the driver's chassis 0,
// slot 2 is module_request(1, 3).
Bytes chassis_request(uint16_t wire) { return FakeAvenue::frame(2, wire, 1); }
Bytes module_request(uint16_t wire, uint8_t slot) { return FakeAvenue::frame(2, wire, 4, {slot}); }

// Every chassis and module of the port passes both queue checks.
void expect_queues_sound(WORD idx) {
  for (WORD a = 0; a < AVENUE_CHASSIS; ++a) {
    // Chassis without a record are skipped, but an existing chassis is checked for all slots, used
    // or not, since an unused slot must be consistent as well.
    if (!get_chassis(idx, a)) continue;
    EXPECT_TRUE(avenue_chassis_queue_check(idx, a)) << a;
    for (BYTE s = 0; s < AVENUE_SLOTS; ++s) EXPECT_TRUE(avenue_module_queue_check(idx, a, s)) << a << "/" << int{s};
  }
}

// ---- Presence (records only: a port index with devices registered, no serial port) ----

class AvenuePresenceTest : public AvenueTest {
 protected:
  // Channels sit in slots 0 and 2 with slot 1 empty, so a queue that took in unused slots would
  // show it. Slot 0 has two channels, which lets a case remove one while the slot stays in use.
  WORD idx_ = 0;
  SDVIDX a_ = 0, b_ = 0, c_ = 0;
  void SetUp() override {
    AvenueTest::SetUp();
    a_ = device("1.1.1");
    b_ = device("1.1.2");
    c_ = device("1.3.1");
    idx_ = bind_receiver({a_, b_, c_});
  }
  AVENUE_CHASSIS_REC& rec() { return *get_chassis(idx_, 0); }
  AVENUE_CHANNEL& channel(BYTE slot, BYTE ch) { return rec().module[slot].channel[ch]; }
  // Chassis and modules found, every bound channel polled, caches filled.
  void all_present() {
    // The order matters: the chassis queues its modules and each module then queues its channels.
    // The cache values written afterwards differ from the unset marks, so a reset can be seen.
    chassis_online(idx_, 0);
    module_online(idx_, 0, 0);
    module_online(idx_, 0, 2);
    for (AVENUE_CHANNEL* ch : {&channel(0, 0), &channel(0, 1), &channel(2, 0)}) {
      ch->tallyA_status = 3;
      ch->text_colour = 1;
      std::memcpy(ch->text, "News", 5);
    }
  }
  // A reset cache matches no real display state: the five values are AVENUE_UNSET and the text is
  // the AVENUE_TEXT_NOT_SET mark, not an empty string, which would be a valid blank display.
  static bool cache_reset(const AVENUE_CHANNEL& ch) {
    return ch.tallyA_status == AVENUE_UNSET && ch.tallyA_colour == AVENUE_UNSET && ch.tallyB_status == AVENUE_UNSET &&
           ch.tallyB_colour == AVENUE_UNSET && ch.text_colour == AVENUE_UNSET &&
           std::string(reinterpret_cast<const char*>(ch.text)) == AVENUE_TEXT_NOT_SET;
  }
};

TEST_F(AvenuePresenceTest, ChassisPresentQueuesItsModulesInUseAndAModulePresentPollsItsChannels) {
  // A qloc other than AVENUE_NO_NODE means the chassis is queued to be asked for. It leaves that
  // queue once it is found.
  EXPECT_NE(rec().qloc, AVENUE_NO_NODE);
  // Bit n stands for slot n, so slots 0 and 2 give 0b101.
  EXPECT_EQ(rec().use_bitmap, 0b101u);
  EXPECT_EQ(rec().module_count, 3);
  chassis_online(idx_, 0);
  EXPECT_EQ(rec().qloc, AVENUE_NO_NODE);
  // In a queue value the lowest byte is the channel and the next one the slot, with FF where the
  // entry names none: 0x000002FF is slot 2 as a module, and 0x00000200 below is channel 0 of slot
  // 2.
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].module_queue), (std::vector<DWORD>{0x000000FF, 0x000002FF}));
  module_online(idx_, 0, 2);
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].channel_queue), (std::vector<DWORD>{0x00000200}));
  EXPECT_TRUE(is_device_online(idx_, c_));
  EXPECT_FALSE(is_device_online(idx_, a_));
  expect_queues_sound(idx_);
}

TEST_F(AvenuePresenceTest, FailedExchangesAndNotThereAnswersTable) {
  struct Case {
    const char* what;
    std::vector<WORD> upcounts;  // 0 stands for a good exchange
    bool lost;
  };
  // A failed exchange adds 1 and a not-there answer 3, and the chassis is lost when the sum
  // reaches 4. So 1+1+1 = 3 keeps it, 3+1 = 4 loses it, and a good exchange starts again from 0.
  const Case cases[] = {
      {"four failed exchanges in a row", {1, 1, 1, 1}, true},
      {"three failed exchanges", {1, 1, 1}, false},
      {"two not-there answers", {3, 3}, true},
      {"a not-there answer and a failed exchange", {3, 1}, true},
      {"a failed exchange and a not-there answer", {1, 3}, true},
      {"a good exchange clears the count", {1, 1, 1, 0, 1, 1, 1}, false},
      {"a not-there answer, a good exchange, a not-there answer", {3, 0, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The row before may have lost the chassis, so presence, queues and cache values are set up
    // anew.
    all_present();
    for (WORD up : c.upcounts) {
      if (up == 0)
        chassis_comm_ok(idx_, 0);
      else
        chassis_offline(idx_, 0, up);
    }
    if (c.lost) {
      EXPECT_NE(rec().qloc, AVENUE_NO_NODE);
      // The count is back at 0 after the loss, so a chassis that returns has its full allowance
      // again.
      EXPECT_EQ(rec().commerr_count, 0);
      EXPECT_TRUE(avenue_queue_values(avenue_ctrl[idx_].module_queue).empty());
      EXPECT_TRUE(avenue_queue_values(avenue_ctrl[idx_].channel_queue).empty());
      EXPECT_FALSE(is_device_online(idx_, a_));
      // Caches of a lost chassis are forgotten, because the display may have changed or lost power
      // meanwhile and old values would suppress the writes it needs.
      EXPECT_TRUE(cache_reset(channel(0, 0)));
      EXPECT_TRUE(cache_reset(channel(0, 1)));
      EXPECT_TRUE(cache_reset(channel(2, 0)));
    } else {
      EXPECT_EQ(rec().qloc, AVENUE_NO_NODE);
      EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].channel_queue).size(), 3u);
      EXPECT_EQ(channel(0, 0).tallyA_status, 3);
      // This row ends with failures still counted. Clearing them keeps them out of the next row's
      // sum.
      chassis_comm_ok(idx_, 0);
    }
    expect_queues_sound(idx_);
  }
}

TEST_F(AvenuePresenceTest, AModuleNotThereIsAskedForAgainAndItsChannelsAreNotPolled) {
  all_present();
  module_offline(idx_, 0, 0);
  // Slot 0 goes back to the module queue alone; slot 2 stays online with its channel polled and
  // its cache kept.
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].module_queue), (std::vector<DWORD>{0x000000FF}));
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].channel_queue), (std::vector<DWORD>{0x00000200}));
  EXPECT_TRUE(cache_reset(channel(0, 0)));
  EXPECT_FALSE(cache_reset(channel(2, 0)));
  expect_queues_sound(idx_);
}

TEST_F(AvenuePresenceTest, ARemovedChannelLeavesTheSlotAskedForWhenTheChassisReturns) {
  all_present();
  ASSERT_TRUE(avenue_device_unregister(idx_, b_));
  avenue_channel_remove(idx_, b_);
  // The bit belongs to the slot, not to the channel: a_ still uses slot 0, so removing b_ must not
  // clear it, or the module would not be asked for when the chassis returns.
  EXPECT_EQ(rec().use_bitmap & 1u, 1u);
  // Four failures of 1 each reach the loss limit of 4.
  for (int i = 0; i < 4; ++i) chassis_offline(idx_, 0, 1);
  ASSERT_NE(rec().qloc, AVENUE_NO_NODE);
  chassis_online(idx_, 0);
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].module_queue), (std::vector<DWORD>{0x000000FF, 0x000002FF}));
  module_online(idx_, 0, 0);
  // The single value 0 is chassis 0, slot 0, channel 0, which is a_. Slot 2 is missing because its
  // module has not been reported online yet.
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx_].channel_queue), (std::vector<DWORD>{0x00000000}));
  EXPECT_TRUE(is_device_online(idx_, a_));
  EXPECT_FALSE(is_device_online(idx_, b_));
  expect_queues_sound(idx_);
  // Registered again for the fixture's removal.
  avenue_channel_setup(idx_, b_);
  avenue_device_register(idx_, b_);
}

TEST_F(AvenuePresenceTest, QueueWalkingRotatesAndARequeuedChannelIsReadNext) {
  all_present();
  SDVIDX d = SDVIDX_NULL;
  // A channel that is read goes to the back, so the walk is a_, b_, c_ and round again.
  ASSERT_TRUE(get_next_channel(idx_, &d));
  EXPECT_EQ(d, a_);
  ASSERT_TRUE(get_next_channel(idx_, &d));
  EXPECT_EQ(d, b_);
  // Without this the next one would be c_; requeueing puts a_ at the front.
  requeue_channel(idx_, 0, 0, 0);
  ASSERT_TRUE(get_next_channel(idx_, &d));
  EXPECT_EQ(d, a_);
  WORD address = 0;
  // The chassis queue holds those still to be found, so it is empty while chassis 0 is present and
  // gives an address again after the loss.
  EXPECT_FALSE(get_next_chassis(idx_, &address));
  for (int i = 0; i < 4; ++i) chassis_offline(idx_, 0, 1);
  ASSERT_TRUE(get_next_chassis(idx_, &address));
  EXPECT_EQ(address, 0);
  chassis_online(idx_, 0);
  BYTE slot = 0;
  ASSERT_TRUE(get_next_module(idx_, &address, &slot));
  EXPECT_EQ(slot, 0);
  ASSERT_TRUE(get_next_module(idx_, &address, &slot));
  EXPECT_EQ(slot, 2);
  // With slots 0 and 2 waiting, the third call returns to slot 0: a module asked for stays queued
  // until it is reported online.
  ASSERT_TRUE(get_next_module(idx_, &address, &slot));
  EXPECT_EQ(slot, 0);
  expect_queues_sound(idx_);
}

TEST_F(AvenuePresenceTest, ValueMarksShowOnTheCommDebugRows) {
  avenue_device_debug_set(idx_, 0, 0, 0, AVENUE_FLAG_TEXT | AVENUE_FLAG_TALLY_A);
  avenue_device_debug_set(idx_, 12, 9, 4, AVENUE_FLAG_TALLY_B_COLOUR);
  // Clearing one flag leaves the others of the same channel, so only the tally A mark remains in
  // the first cell.
  avenue_device_debug_clr(idx_, 0, 0, 0, AVENUE_FLAG_TEXT);
  EXPECT_EQ(avenue_device_status[0][0], AVENUE_FLAG_TALLY_A);
  // The second index counts channels across the chassis, five to a slot: slot 9, channel 4 is 9 *
  // 5 + 4 = 49.
  EXPECT_EQ(avenue_device_status[12][49], AVENUE_FLAG_TALLY_B_COLOUR);
  avenue_event[AVENUE_EV_SENT] = 0x2A;
  const BOOL saved_vga = vga_output;
  vga_output = FALSE;
  screen_enable = TRUE;
  std::string page42, page43, page44;
  for (auto [page, text] : {std::pair<WORD, std::string*>{42, &page42}, {43, &page43}, {44, &page44}}) {
    scr_clear_screen();
    display_page_data_pass(comm_debug_table, page, TRUE);
    // The page is read back as 25 rows of 80 characters. The line break added after each row keeps
    // a searched string from matching across two rows.
    for (WORD line = 1; line <= 25; ++line) {
      std::string row(80, '\0');
      video_read(row.data(), nullptr, static_cast<WORD>(line - 1), 0, 80);
      *text += row + "\n";
    }
  }
  vga_output = saved_vga;
  EXPECT_NE(page42.find("AVENUE"), std::string::npos) << page42;
  EXPECT_NE(page42.find("2a"), std::string::npos) << page42;
  // Chassis 0, slot 0, channel 0 opens page 43; chassis 12, slot 9, channel 4 ends its
  // line of page 44.
  EXPECT_NE(page43.find("04-"), std::string::npos) << page43;
  EXPECT_NE(page44.find("20 "), std::string::npos) << page44;
}

// ---- Set-up and removal ----

TEST_F(AvenueTest, ADeviceNamed111IsChassis0Slot0Channel0AndChassis1OnTheWire) {
  // bind() runs the real set-up, which takes a port index and starts the task, so the request
  // awaited below comes from that task and not from the case.
  const SDVIDX d = device("1.1.1");
  ASSERT_TRUE(bind(d));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  ASSERT_LT(idx, AVENUE_PORTS);
  ASSERT_NE(get_chassis(idx, 0), nullptr);
  EXPECT_EQ(get_chassis(idx, 0)->module[0].channel[0].statdev_index, d);
  EXPECT_TRUE(avenue_device_registered(d));
  EXPECT_NE(avenue_task_no[AVENUE_TEST_PORT].load(), TASK_NONE);
  EXPECT_TRUE(fake().wait_for(chassis_request(1))) << fake().wire();
  EXPECT_EQ(fake().protocol_errors(), 0);
}

TEST_F(AvenueTest, AChassisOf101IsAcceptedButNeverSetUpOrPolled) {
  const SDVIDX good = device("1.1.1");
  const SDVIDX far = device("101.1.1");
  ASSERT_TRUE(bind(good));
  // The set-up reports success although the chassis number is beyond the driver's range, so the
  // rejection shows in the registration and the queue and not in the return value.
  EXPECT_TRUE(bind(far));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  EXPECT_FALSE(avenue_device_registered(far));
  EXPECT_EQ(get_chassis(idx, 100), nullptr);
  EXPECT_EQ(avenue_queue_values(avenue_ctrl[idx].chassis_queue), (std::vector<DWORD>{0x0000FFFF}));
  fake().answer_chassis(true);
  EXPECT_TRUE(fake().wait_for(module_request(1, 1))) << fake().wire();
  // That something is never sent can only be checked once the sweep is over. The second link check
  // shows the task has gone on past it, so a request for 101 would have been seen by then.
  EXPECT_TRUE(fake().wait_for(kLinkCheck, 10000, 2)) << fake().wire();
  EXPECT_EQ(fake().count_of(chassis_request(101)), 0u);
}

TEST_F(AvenueTest, AnInvalidNameIsAcceptedAndBindsNothing) {
  const SDVIDX bad = device("1.11.1");
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(bind(bad)); });
  EXPECT_NE(out.find("Invalid Avenue address"), std::string::npos) << out;
  // The port index is not taken either: a name that cannot be read must not use up one of the few
  // ports.
  EXPECT_EQ(avenue_port_of(AVENUE_TEST_PORT), AVENUE_NO_PORT);
  // The list of bound devices is emptied, because this set-up left nothing to remove.
  bound_.clear();
}

TEST_F(AvenueTest, AFifthPortGetsTheFatalReportNoIndexAndNoTask) {
  const SDVIDX d = device("1.1.1", 6);
  // The case changes global state and provokes a fatal report, so it runs in a child process.
  // Assertions made there would not reach the parent; the exit status carries the outcome, one bit
  // for each check. Status 5, for example, would mean that the set-up failed (1) and a task was
  // started (4).
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    // The top index counts down from AVENUE_PORTS as ports are taken, so 0 leaves none free.
    avenueporttop = 0;  // four ports in use
    const BOOL ok = avenue_setup(6, 0, 0, "", RM_AVNUHDLR, d, TRUE);
    int failures = 0;
    if (!ok) failures |= 1;
    if (avenue_port_of(6) != AVENUE_NO_PORT) failures |= 2;
    if (avenue_task_no[6].load() != TASK_NONE) failures |= 4;
    if (async_port_ctrl[6].installed) failures |= 8;
    if (avenue_device_registered(d)) failures |= 16;
    // _exit does not flush the stdio buffers, and without this the parent could miss the message
    // it looks for.
    fflush(stdout);
    _exit(failures);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Too many different AVNU ports assigned"), std::string::npos) << r.output;
}

TEST_F(AvenueTest, DevicesOfTwoPortsSharingADeviceFieldAreBothRegistered) {
  const SDVIDX a = device("1.1.1", AVENUE_TEST_PORT);
  const SDVIDX b = device("1.1.1", 6);
  // The precondition of the case: the low 12 bits are equal, so a registration kept by these bits
  // alone would treat the two devices as one.
  ASSERT_EQ(a & 0xFFF, b & 0xFFF) << std::hex << a << " " << b;
  ASSERT_TRUE(bind(a, AVENUE_TEST_PORT));
  ASSERT_TRUE(bind(b, 6));
  EXPECT_TRUE(avenue_device_registered(a));
  EXPECT_TRUE(avenue_device_registered(b));
  EXPECT_NE(get_chassis(avenue_port_of(6), 0)->qloc, AVENUE_NO_NODE);
  // Removing b must clear the entry of its own port and leave a registered.
  ASSERT_TRUE(unbind(b, 6));
  EXPECT_TRUE(avenue_device_registered(a));
  EXPECT_FALSE(avenue_device_registered(b));
}

TEST_F(AvenueTest, TheLastRemovalGivesEverythingBack) {
  const SDVIDX a = device("1.1.1");
  const SDVIDX b = device("1.2.1");
  const int users = avtest::free_queue_users();
  ASSERT_TRUE(bind(a));
  ASSERT_TRUE(bind(b));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  ASSERT_LT(idx, AVENUE_PORTS);
  // Four queue users are taken for the port, not for each device: two devices are bound and the
  // count drops by 4 once.
  EXPECT_EQ(avtest::free_queue_users(), users - 4);
  const WORD led = avenue_ctrl[idx].comled_handle;
  EXPECT_LT(led, COMLED_HANDLES);
  LPORT lport = 0xFFFF;
  WORD current = 0, next = 0;
  // The lock hands out a port in use through lport. The unlock returns FALSE here because this
  // port is the only one, and in doing so it also gives the lock back before the removals below
  // need it.
  ASSERT_TRUE(avenue_port_lock(&lport, &current, &next));
  EXPECT_EQ(lport, AVENUE_TEST_PORT);
  EXPECT_FALSE(avenue_port_unlock(lport, &current, &next));

  ASSERT_TRUE(unbind(a));
  // The first removal must leave index, task and serial port alone, since b still uses them.
  EXPECT_EQ(avenue_port_of(AVENUE_TEST_PORT), idx);
  EXPECT_TRUE(async_port_ctrl[AVENUE_TEST_PORT].installed);
  ASSERT_TRUE(unbind(b));
  EXPECT_EQ(avenue_port_of(AVENUE_TEST_PORT), AVENUE_NO_PORT);
  EXPECT_EQ(avenueporttop, AVENUE_PORTS);
  EXPECT_EQ(avenue_task_no[AVENUE_TEST_PORT].load(), TASK_NONE);
  EXPECT_EQ(avtest::free_queue_users(), users);
  for (WORD user : avenue_ctrl[idx].sdv_queue_user) EXPECT_EQ(user, QUEUESDV_NO_USER);
  EXPECT_EQ(avenue_ctrl[idx].comled_handle, 0xFFFF);
  EXPECT_FALSE(async_port_ctrl[AVENUE_TEST_PORT].installed);
  EXPECT_FALSE(avenue_ctrl[idx].chassis_object_type);
  lport = 0xFFFF;
  // No port is left to lock, so nothing has to be unlocked afterwards.
  EXPECT_FALSE(avenue_port_lock(&lport, &current, &next));
  EXPECT_FALSE(avenue_device_registered(a));
}

// The port goes down with the last of its own channels, though the binding still holds
// another model's device on the line (a router its driver refused): the binding's
// `last` is FALSE for that removal.
TEST_F(AvenueTest, ThePortGoesDownWithItsLastChannelThoughAnotherModelsDeviceStaysBound) {
  const SDVIDX a = device("1.1.1");
  const SDVIDX b = device("1.2.1");
  const int users = avtest::free_queue_users();
  ASSERT_TRUE(bind(a));
  ASSERT_TRUE(bind(b));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  ASSERT_LT(idx, AVENUE_PORTS);
  for (SDVIDX d : {a, b}) {
    // avenue_remove is called directly, to pass FALSE for `last`, so the device is taken out of
    // the fixture's list by hand and is not removed a second time.
    std::erase(bound_[AVENUE_TEST_PORT], d);
    ASSERT_TRUE(avenue_remove(AVENUE_TEST_PORT, d, FALSE));
    // After a, the port must still be running for b; the checks after the loop cover the removal
    // of b.
    if (d == a) {
      EXPECT_EQ(avenue_port_of(AVENUE_TEST_PORT), idx);
      EXPECT_NE(avenue_task_no[AVENUE_TEST_PORT].load(), TASK_NONE);
      EXPECT_TRUE(async_port_ctrl[AVENUE_TEST_PORT].installed);
    }
  }
  EXPECT_EQ(avenue_port_of(AVENUE_TEST_PORT), AVENUE_NO_PORT);
  EXPECT_EQ(avenueporttop, AVENUE_PORTS);
  EXPECT_EQ(avenue_task_no[AVENUE_TEST_PORT].load(), TASK_NONE);
  EXPECT_FALSE(async_port_ctrl[AVENUE_TEST_PORT].installed);
  EXPECT_EQ(avtest::free_queue_users(), users);
  EXPECT_EQ(avenue_ctrl[idx].comled_handle, 0xFFFF);
  // Set up again as the port's first channel of this driver: a port of its own again.
  const SDVIDX c = device("1.1.2");
  ASSERT_TRUE(bind(c));
  EXPECT_LT(avenue_port_of(AVENUE_TEST_PORT), AVENUE_PORTS);
  EXPECT_TRUE(async_port_ctrl[AVENUE_TEST_PORT].installed);
  EXPECT_TRUE(fake().wait_for(chassis_request(1))) << fake().wire();
}

// Mend: the port's queue users go back at its last removal.
TEST_F(AvenueTest, SixHundredSetUpAndRemovalCyclesLeaveQueueUsersAndTaskNumbersAsTheyWere) {
  // Waits are shortened to a hundredth so that 600 starts and stops of the task take little time.
  avtest::time_divisor = 100;
  const SDVIDX d = device("1.1.1");
  const int users = avtest::free_queue_users();
  // The numbers handed out next, as a set: free numbers are kept on a stack, so a
  // cycle may change their order but never which of them are free.
  constexpr int kTop = 8;
  const auto next_numbers = [] {
    std::vector<TASKHDL> taken;
    for (int i = 0; i < kTop; ++i) taken.push_back(exec_task_assign());
    // The numbers go back in reverse order, so the stack of free ones ends as it was found and the
    // probe does not disturb what it measures.
    for (auto it = taken.rbegin(); it != taken.rend(); ++it)
      if (*it != TASK_NONE) exec_task_unassign(*it);
    std::sort(taken.begin(), taken.end());
    return taken;
  };
  const std::vector<TASKHDL> first = next_numbers();
  // All eight numbers must be real ones; otherwise the later comparison could match on TASK_NONE
  // entries and prove nothing.
  ASSERT_EQ(std::count(first.begin(), first.end(), TASK_NONE), 0);
  // Even a small loss adds up: four queue users kept in each cycle would come to 2400. Set-up and
  // removal are called directly, so the fixture's list of bound devices is not involved.
  for (int i = 0; i < 600; ++i) {
    ASSERT_TRUE(avenue_setup(AVENUE_TEST_PORT, 0, 0, "", RM_AVNUHDLR, d, TRUE)) << i;
    ASSERT_TRUE(avenue_remove(AVENUE_TEST_PORT, d, TRUE)) << i;
  }
  EXPECT_EQ(avtest::free_queue_users(), users);
  // The last port task gives its number back as its thread ends, which a busy machine
  // may delay.
  std::vector<TASKHDL> after;
  // Up to 1000 tries of 10 ms allow about ten seconds, and the loop stops as soon as the sets
  // agree.
  for (int wait = 0; wait < 1000; ++wait) {
    after = next_numbers();
    if (after == first) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(after, first);
}

// Decided: one lock per port; set-up and removal wait while a presence step holds it.
TEST_F(AvenueTest, SetUpAndRemovalWaitForThePortLockHeldInsideAPresenceStep) {
  const SDVIDX a = device("1.1.1");
  const SDVIDX b = device("1.2.1");
  const SDVIDX c = device("2.1.1");
  // With no answers the chassis are never found and stay in the chassis queue, so
  // get_next_chassis() below has an entry to step to.
  fake().set_silent(true);
  ASSERT_TRUE(bind(a));
  ASSERT_TRUE(bind(b));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  // These are static because the lambda put into presence_hold captures nothing. They keep their
  // values between runs of the test, hence the reset below.
  static std::mutex mx;
  static std::condition_variable cv;
  static bool held = false, release = false;
  static std::thread::id holder;
  held = release = false;
  holder = std::thread::id();
  avenue_seams.presence_hold = [](WORD) {
    // The port task passes through the same step. Only the stepper thread may stop here, or the
    // task could take its place and hold the lock.
    if (std::this_thread::get_id() != holder) return;
    std::unique_lock<std::mutex> lock(mx);
    held = true;
    cv.notify_all();
    cv.wait(lock, [] { return release; });
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "set-up" : "removal");
    {
      std::lock_guard<std::mutex> lock(mx);
      held = release = false;
    }
    std::thread stepper([&] {
      holder = std::this_thread::get_id();
      WORD address = 0;
      get_next_chassis(idx, &address);
    });
    {
      std::unique_lock<std::mutex> lock(mx);
      // Going on before the step is held would let the set-up finish first, and the check for
      // waiting would then fail without reason.
      ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [] { return held; }));
    }
    std::atomic<bool> done{false};
    std::thread other([&] {
      // The first round sets c up and the second removes it again, so the same lock is tried from
      // both sides and the port ends with a and b.
      if (round == 0)
        bind(c);
      else
        unbind(c);
      done = true;
    });
    // The other side has reached the port lock once the comm-port lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The set-up or removal must still be waiting at this point; once released, both threads can
    // be joined.
    EXPECT_FALSE(done.load());
    {
      std::lock_guard<std::mutex> lock(mx);
      release = true;
    }
    cv.notify_all();
    stepper.join();
    other.join();
    EXPECT_TRUE(done.load());
    expect_queues_sound(idx);
  }
  EXPECT_FALSE(avenue_device_registered(c));
}

// ---- The port task's start ----

TEST_F(AvenueTest, TheFirstRequestWaitsUntilOneSecondAfterTheLastOfABurstOfSetUps) {
  static std::atomic<int> rounds{0};
  rounds = 0;
  // The hook counts the waits of the start-up round by their length and still returns the scaled
  // time, so the task runs as usual while the case follows its rounds.
  multiviewer_time.duration = [](DWORD ms) {
    if (ms == AVENUE_STARTUP_ROUND_MS) ++rounds;
    return avtest::scaled(ms);
  };
  const SDVIDX a = device("1.1.1");
  const SDVIDX b = device("1.2.1");
  const SDVIDX c = device("1.3.1");
  ASSERT_TRUE(bind(a));
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  // The second and third devices come after 4 and 8 rounds, before the ten rounds of the start
  // delay are over. If a set-up did not restart the delay, the first request would go out about 2
  // rounds after c, well short of the 9 checked below.
  ASSERT_TRUE(wait_until([&] { return rounds.load() >= 4; }));
  ASSERT_TRUE(bind(b));
  ASSERT_TRUE(wait_until([&] { return rounds.load() >= 8; }));
  EXPECT_EQ(fake().frame_count(), 0u);
  ASSERT_TRUE(bind(c));
  const int at_last = rounds.load();
  ASSERT_TRUE(fake().wait_for(chassis_request(1))) << fake().wire();
  // Ten rounds of 100 ms at least after the last set-up (the one running then included).
  EXPECT_GE(rounds.load() - at_last, 9);
  EXPECT_LE(avenue_ctrl[idx].startup_time, 0);
}

TEST_F(AvenueTest, TheStartSweepAsksEveryChassisThenItsModulesThenChecksTheLinkEvery2s) {
  fake().answer_chassis(true);
  // Slots 1 and 3 are the ones used by the first two devices on chassis 1. The device on chassis 2
  // is expected to stay offline.
  fake().set_modules({1, 3});
  ASSERT_TRUE(bind(device("1.1.1")));
  ASSERT_TRUE(bind(device("1.3.2")));
  ASSERT_TRUE(bind(device("2.1.1")));
  ASSERT_TRUE(fake().wait_for(kLinkCheck, 10000, 3)) << fake().wire();
  const std::vector<FakeAvenue::Frame> frames = fake().frames();
  ASSERT_GE(frames.size(), 6u);
  EXPECT_EQ(frames[0].bytes, chassis_request(1));
  EXPECT_EQ(frames[1].bytes, chassis_request(2));
  // Modules are asked for after both chassis requests, and slot 2, which no device uses, is
  // skipped.
  EXPECT_EQ(frames[2].bytes, module_request(1, 1));
  EXPECT_EQ(frames[3].bytes, module_request(1, 3));
  // Then the first outputs of the devices present and the link checks.
  EXPECT_EQ(std::count_if(frames.begin(), frames.begin() + 4, [](const FakeAvenue::Frame& f) { return f.bytes == kLinkCheck; }),
            0);
  // The link checks are 2 s apart (200 ms at a tenth).
  std::vector<FakeAvenue::Clock::time_point> checks;
  for (const auto& f : frames)
    if (f.bytes == kLinkCheck) checks.push_back(f.at);
  for (size_t i = 1; i < checks.size(); ++i)
    EXPECT_GE(checks[i] - checks[i - 1], std::chrono::milliseconds(150)) << i;
  const WORD idx = avenue_port_of(AVENUE_TEST_PORT);
  EXPECT_TRUE(is_device_online(idx, bound_[AVENUE_TEST_PORT][0]));
  EXPECT_TRUE(is_device_online(idx, bound_[AVENUE_TEST_PORT][1]));
  EXPECT_FALSE(is_device_online(idx, bound_[AVENUE_TEST_PORT][2]));
  EXPECT_GE(avenue_event[AVENUE_EV_ACKD], 3);
  EXPECT_EQ(fake().protocol_errors(), 0);
}

// The port's last removal ends its task while the start sweep asks frames that never
// answer: the request on the line still has its answer wait, but the task sends no
// further request (each another whole wait, under the removal), and the channels of
// frames never found get no blank.
TEST_F(AvenueTest, ATaskEndedInItsSweepOfSilentFramesSendsNoFurtherRequest) {
  // With eight silent frames the sweep still has requests to make when the removal starts, so a
  // task that carried on would show further frames.
  constexpr int kFrames = 8;
  std::vector<SDVIDX> devices;
  for (int f = 1; f <= kFrames; ++f) {
    devices.push_back(device((std::to_string(f) + ".1.1").c_str()));
    ASSERT_TRUE(bind(devices.back()));
  }
  // The task must already be in its sweep; an earlier removal would end it in the start delay and
  // test nothing.
  ASSERT_TRUE(fake().wait_for(chassis_request(1), 10000)) << fake().wire();
  // Taken before the first removal, so frames sent during any of the eight removals are counted.
  const auto removal = FakeAvenue::Clock::now();
  for (SDVIDX d : devices) ASSERT_TRUE(unbind(d));
  EXPECT_EQ(avenue_task_no[AVENUE_TEST_PORT].load(), TASK_NONE);
  size_t later = 0;
  std::string wire;
  for (const FakeAvenue::Frame& f : fake().frames()) {
    if (f.at < removal) continue;
    ++later;
    wire += FakeAvenue::hex(f.bytes) + "\n";
  }
  // At most the one whose send had begun as the removal started.
  EXPECT_LE(later, 1u) << wire;
}

}  // namespace

}  // namespace QMX_UNITY_ID
