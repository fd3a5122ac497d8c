// The serial switcher frame seen through every reader on it (Kalypso, BKDS-7700,
// MVS-8000, MVS-8000X, Kahuna, Kayenne, TSL serial): a port serves the router its
// set-up took it for, and the removal of a router the port does not serve (bound but
// refused as the port's second device, or refused on a line another driver holds)
// ends no task, gives back no LED or record and uninstalls no line.
#include <atomic>
#include <functional>
#include <string>

#include "drivers/switcher/bkds7700.h"
#include "drivers/switcher/kahuna_test_util.h"
#include "drivers/switcher/kalypso.h"
#include "drivers/switcher/kayenne.h"
#include "drivers/switcher/mvs8000_test_util.h"
#include "drivers/switcher/tslswr_drivers.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;

using SetupFn = BOOL (*)(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL);
using RemoveFn = BOOL (*)(LPORT, DEVIDX, BOOL);

// A reader on the frame: its rows, its frame, and a part of its own record that its
// removal gives back (checked to be in place while the port serves its router).
struct Reader {
  const char* name;
  WORD model;
  SetupFn setup;
  RemoveFn remove;
  SWITCHER_FRAME& frame;
  bool keep_port;
  std::function<bool(WORD record)> own_state;
};

bool always(WORD) { return true; }

const Reader& reader(size_t i) {
  static const Reader readers[] = {
      {"Kalypso", RM_KALYPSO, kalypso_setup, kalypso_remove, kalypso_frame, false,
       [](WORD record) { return kalypso_port[record].table_count_sts == 7; }},
      {"BKDS-7700", RM_BKDS7700, bkds7700_setup, bkds7700_remove, bkds7700_frame, false,
       [](WORD record) { return bkds7700_port[record].oplist_handle != BKDS7700_OPLIST_NONE; }},
      {"MVS-8000", RM_MVS8000, mvs8000_setup, mvs8000_remove, mvs8000_frame, false,
       [](WORD record) { return mvs8000_port[record].router_registered != WORD_NONE; }},
      {"MVS-8000X", RM_MVS8000X, mvs8000x_setup, mvs8000x_remove, mvs8000x_frame, false,
       [](WORD record) { return mvs8000x_port[record].router_registered != WORD_NONE; }},
      {"Kahuna", RM_KAHUNA, kahuna_setup, kahuna_remove, kahuna_frame, true, always},
      {"Kayenne", RM_GVKAYENNE, kayenne_setup, kayenne_remove, kayenne_frame, false, always},
      {"TSL serial", RM_TSLSWR, tslswr::setup, tslswr::remove, tslswr::frame(), false, always},
  };
  return readers[i];
}
constexpr size_t kReaders = 7;

// The MVS fixture brings both MVS builds (and the expression tables they need); the
// other readers are set up afresh beside them.
class SwitcherFrameTest : public mvstest::Mvs8000Test {
 protected:
  void SetUp() override {
    Mvs8000Test::SetUp();
    record_xover();
    // The port LEDs' start-up test is over: the MVS task waits for it before its first pass.
    comled_wait_end();
    ASSERT_TRUE(kalypso_init());
    ASSERT_TRUE(bkds7700_init());
    ASSERT_TRUE(kayenne_init());
    ASSERT_TRUE(tslswr::init());
  }
  void TearDown() override {
    for (size_t i = 0; i < kReaders; ++i) release_records(reader(i).frame);
    Mvs8000Test::TearDown();
  }
};

// The removal of the port's second router of the same reader (bound, refused at
// set-up) leaves the served router's record, task, LED and line; the served router's
// own removal then gives them up (a Kahuna keeps its task, record and line, forgetting
// the router).
TEST_F(SwitcherFrameTest, ASecondRoutersRemovalLeavesTheServedRoutersTaskAndLine) {
  for (size_t i = 0; i < kReaders; ++i) {
    const Reader& rd = reader(i);
    SCOPED_TRACE(rd.name);
    const MEMIDX served = make_router((std::string(rd.name) + " A").c_str());
    const MEMIDX refused = make_router((std::string(rd.name) + " B").c_str());
    qmxtest::captured_stdout([&] { ASSERT_TRUE(rd.setup(kPort, 0, 0, "", rd.model, served, TRUE)); });
    const WORD record = switcher_frame_record(rd.frame, kPort);
    ASSERT_LT(record, rd.frame.driver->records);
    if (rd.model == RM_KALYPSO) kalypso_port[record].table_count_sts = 7;
    const SWITCHER_RECORD before = rd.frame.records[record];
    ASSERT_NE(before.task_no, TASK_NONE);
    ASSERT_NE(before.comled_handle, WORD_NONE);
    ASSERT_TRUE(rd.own_state(record));

    std::string out =
        qmxtest::captured_stdout([&] { EXPECT_TRUE(rd.setup(kPort, 0, 0, "", rd.model, refused, FALSE)); });
    EXPECT_NE(out.find(rd.frame.driver->second_device), std::string::npos) << out;
    out = qmxtest::captured_stdout([&] { EXPECT_TRUE(rd.remove(kPort, refused, FALSE)); });
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(switcher_frame_record(rd.frame, kPort), record);
    const SWITCHER_RECORD& after = rd.frame.records[record];
    EXPECT_EQ(after.task_no, before.task_no);
    EXPECT_EQ(after.router_index, served);
    EXPECT_EQ(after.comled_handle, before.comled_handle);
    EXPECT_TRUE(rd.own_state(record));
    EXPECT_TRUE(AsyncInstalled(kPort));

    qmxtest::captured_stdout([&] { EXPECT_TRUE(rd.remove(kPort, served, TRUE)); });
    if (rd.keep_port) {
      EXPECT_EQ(switcher_frame_record(rd.frame, kPort), record);
      EXPECT_EQ(rd.frame.records[record].task_no, before.task_no);
      EXPECT_EQ(rd.frame.records[record].router_index, NONE);
      EXPECT_EQ(rd.frame.records[record].comled_handle, WORD_NONE);
      EXPECT_TRUE(AsyncInstalled(kPort));
      comasync_port_keeper_set(kPort, nullptr, rd.model);
      release_records(rd.frame);
    } else {
      EXPECT_GE(switcher_frame_record(rd.frame, kPort), rd.frame.driver->records);
      EXPECT_EQ(rd.frame.records[record].task_no, TASK_NONE);
    }
    EXPECT_FALSE(AsyncInstalled(kPort));
  }
}

// The refused router removed after the served one: a kept Kahuna port stays as the
// served router's removal left it, and a Kahuna set up there again takes its record,
// task and line up once more.
TEST_F(SwitcherFrameTest, ARefusedKahunasRemovalAfterTheServedOneLeavesTheKeptPort) {
  const MEMIDX served = make_router("KA");
  const MEMIDX refused = make_router("KB");
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, served, TRUE));
  qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, refused, FALSE)); });
  const WORD record = switcher_frame_record(kahuna_frame, kPort);
  ASSERT_LT(record, KAHUNA_PORTS);
  const TASKHDL task = kahuna_frame.records[record].task_no;
  ASSERT_NE(task, TASK_NONE);
  qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, served, FALSE)); });
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, refused, TRUE)); });
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(switcher_frame_record(kahuna_frame, kPort), record);
  EXPECT_EQ(kahuna_frame.records[record].task_no, task);
  EXPECT_EQ(kahuna_frame.records[record].router_index, NONE);
  EXPECT_TRUE(AsyncInstalled(kPort));
  const MEMIDX next = make_router("KC");
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, next, TRUE));
  EXPECT_EQ(switcher_frame_record(kahuna_frame, kPort), record);
  EXPECT_EQ(kahuna_frame.records[record].task_no, task);
  EXPECT_EQ(kahuna_frame.records[record].router_index, next);
  EXPECT_NE(kahuna_frame.records[record].comled_handle, WORD_NONE);
}

// A line another driver installed (a display, another model's router) stays that
// driver's: a reader bound there is not served, and its removal leaves the line, whose
// handler still gets the bytes.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(SwitcherFrameTest, ARouterOnALineAnotherDriverHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(kPort, PS_STD, "9600/8/n/1", other_driver_handler, nullptr));
  for (size_t i = 0; i < kReaders; ++i) {
    const Reader& rd = reader(i);
    SCOPED_TRACE(rd.name);
    const MEMIDX r = make_router((std::string(rd.name) + " L").c_str());
    qmxtest::captured_stdout([&] { EXPECT_TRUE(rd.setup(kPort, 0, 0, "", rd.model, r, FALSE)); });
    EXPECT_GE(switcher_frame_record(rd.frame, kPort), rd.frame.driver->records);
    qmxtest::captured_stdout([&] { rd.remove(kPort, r, TRUE); });
    EXPECT_TRUE(AsyncInstalled(kPort));
    other_driver_events = 0;
    ASSERT_TRUE(peer(kPort).send("x"));
    EXPECT_TRUE(qmxtest::FakePeer::wait_until([] { return other_driver_events.load() > 0; }));
  }
  AsyncUninstall(kPort);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
