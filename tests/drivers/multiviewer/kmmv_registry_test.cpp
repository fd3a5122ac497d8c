// ULM-16 registry: chassis numbers and their limit, frame keys and numbers, the names
// kept whole, removals and the start-up queue, frames set up before their chassis,
// set-ups that cannot have their socket or task, a request racing a removal, and the
// port lists of the debug iterators.
#include <cstring>
#include <future>
#include <mutex>

#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "kmmv_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using kmmvtest::wait_until;

const DWORD kNowhere = kmmvtest::address_of("127.0.0.2");

class KmmvRegistry : public kmmvtest::KmmvTest {
 protected:
  static std::string captured(const std::function<void()>& f) {
    ::testing::internal::CaptureStdout();
    f();
    return ::testing::internal::GetCapturedStdout();
  }
  // The frame number the chassis hands out next; KMMV_FRAMES when none is free.
  static WORD free_at_top(WORD n) {
    std::lock_guard<std::recursive_mutex> g(kmmv_chassis[n].cs_frame_queue);
    return kmmv_chassis[n].frame_free.empty() ? KMMV_FRAMES : kmmv_chassis[n].frame_free.back();
  }  // An offline chassis `name` (n) with frames name::1..3 (a, b, c), all waiting to start.
  void offline_with_three_frames(const char* name, WORD& n, SDVIDX& a, SDVIDX& b, SDVIDX& c) {
    const std::string chassis_name = name;
    ASSERT_TRUE(chassis(name, quoted("x"), kNowhere));
    n = kmmv_chassis_of(name);
    ASSERT_TRUE(frame((chassis_name + "::1").c_str(), quoted("a"), &a));
    ASSERT_TRUE(frame((chassis_name + "::2").c_str(), quoted("b"), &b));
    ASSERT_TRUE(frame((chassis_name + "::3").c_str(), quoted("c"), &c));
    EXPECT_EQ(kmmv_startup_queue(n), (std::vector<WORD>{0, 1, 2})) << "offline: every frame waits";
  }
};

// Removals held back from the chassis task (the task takes its messages one a turn,
// after its passes), for the case to hand over when it chooses.
std::mutex held_lock;
std::vector<std::pair<WORD, DWORD>> held_removals;

MEMIDX hold_frame_removals(TASKHDL task, WORD type, const void* body, WORD length) {
  if (type != KMMV_MSG_REMOVE_FRAME) return exec_message_send(task, type, body, length);
  DWORD frame_no = 0;
  std::memcpy(&frame_no, body, sizeof frame_no);
  std::lock_guard<std::mutex> g(held_lock);
  held_removals.emplace_back(type, frame_no);
  return 0;
}

TEST_F(KmmvRegistry, ChassisNumbersFromZeroAndTheSeventeenthIsRefused) {
  for (int i = 0; i < KMMV_CHASSIS; ++i) {
    const std::string name = "C" + std::to_string(i);
    ASSERT_TRUE(chassis(name.c_str(), quoted("x"), kNowhere)) << name;
    EXPECT_EQ(kmmv_chassis_of(name.c_str()), i);
    EXPECT_NE(kmmv_task_no(static_cast<WORD>(i)), TASK_NONE);
    EXPECT_NE(kmmv_socket(static_cast<WORD>(i)), 0xFFFF);
  }
  BOOL r = TRUE;
  const std::string out = captured([&] { r = chassis("C16", quoted("x"), kNowhere); });
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("Too many multiviewers defined"), std::string::npos) << out;
  EXPECT_EQ(kmmv_chassis_of("C16"), KMMV_CHASSIS);
}

TEST_F(KmmvRegistry, FrameKeysNumbersAndChassisOfAColonName) {
  SDVIDX ch1 = SDVIDX_NULL, ch1a = SDVIDX_NULL;
  ASSERT_TRUE(chassis("CH1", quoted("x"), kNowhere, &ch1));
  ASSERT_TRUE(chassis("CH1:A", quoted("x"), kNowhere, &ch1a));
  const WORD n1 = kmmv_chassis_of("CH1");
  const WORD n1a = kmmv_chassis_of("CH1:A");
  const struct {
    const char* name;
    WORD chassis;
    WORD frame;
    const char* key;
  } cases[] = {
      {"CH1::5", n1, 0, "binding.Tally05"},
      {"CH1::Cam 5", n1, 1, "frame.Cam 5"},
      {"CH1:A::7", n1a, 0, "binding.Tally07"},
      {"CH1::123", n1, 2, "binding.Tally123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SDVIDX f = SDVIDX_NULL;
    ASSERT_TRUE(frame(c.name, quoted("t"), &f));
    EXPECT_EQ(statdev_info_get(f, 0, nullptr), c.chassis);
    EXPECT_EQ(statdev_info_get(f, 1, nullptr), c.frame);
    EXPECT_EQ(kmmv_frame_key(c.chassis, c.frame), c.key);
  }
  EXPECT_EQ(kmmv_frame_queue(n1), (std::vector<WORD>{0, 1, 2}));
  // Names without a chassis or a frame part are refused.
  for (const char* bad : {"CH1", "::5", "CH1::"}) EXPECT_FALSE(frame(bad, quoted("t"))) << bad;
}

TEST_F(KmmvRegistry, TheSixtyFifthFrameIsRefusedOtherChassisUnaffected) {
  ASSERT_TRUE(chassis("FULL", quoted("x"), kNowhere));
  ASSERT_TRUE(chassis("OTHER", quoted("x"), kNowhere));
  for (int i = 0; i < KMMV_FRAMES; ++i) {
    const std::string name = "FULL::" + std::to_string(i);
    ASSERT_TRUE(frame(name.c_str(), quoted("t"))) << name;
  }
  EXPECT_FALSE(frame("FULL::64", quoted("t")));
  EXPECT_TRUE(frame("OTHER::1", quoted("t")));
}

// A name longer than 17 characters is kept and found whole: its frames attach and a
// second set-up of the device takes no further chassis.
TEST_F(KmmvRegistry, ATwentyCharacterChassisNameAcceptsItsFrames) {
  const char* name = "ABCDEFGHIJKLMNOPQRST";
  SDVIDX index = SDVIDX_NULL;
  ASSERT_TRUE(chassis(name, quoted("x"), kNowhere, &index));
  const WORD n = kmmv_chassis_of(name);
  ASSERT_LT(n, KMMV_CHASSIS);
  SDVIDX f = SDVIDX_NULL;
  EXPECT_TRUE(frame("ABCDEFGHIJKLMNOPQRST::1", quoted("t"), &f));
  EXPECT_EQ(statdev_info_get(f, 0, nullptr), n);
  EXPECT_EQ(kmmv_frames_waiting(), 0u);
  EXPECT_TRUE(kmmvnet_setup(0, kNowhere, 0, "", KMMVNET_MODEL, index, FALSE));
  EXPECT_EQ(kmmv_chassis_of(name), n);
  int bound = 0;
  for (WORD c = 0; c < KMMV_CHASSIS; ++c) bound += kmmv_chassis[c].name[0] != '\0' ? 1 : 0;
  EXPECT_EQ(bound, 1);
}

TEST_F(KmmvRegistry, ChassisRemovalDetachesItsFramesAndTheirRequestsPostNothing) {
  SDVIDX ch = SDVIDX_NULL, a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(chassis("RM", quoted("x"), kNowhere, &ch));
  const WORD n = kmmv_chassis_of("RM");
  ASSERT_TRUE(frame("RM::1", quoted("a"), &a));
  ASSERT_TRUE(frame("RM::2", quoted("b"), &b));
  kmmvnet_remove(0, ch, FALSE);
  chassis_.clear();
  ASSERT_TRUE(wait_until([&] { return kmmv_task_no(n) == TASK_NONE && kmmv_chassis[n].name[0] == '\0'; }));
  for (SDVIDX f : {a, b}) {
    EXPECT_EQ(statdev_info_get(f, 0, nullptr), 16);
    EXPECT_EQ(statdev_info_get(f, 1, nullptr), 64);
  }
  static std::atomic<int> posts{0};
  posts = 0;
  kmmv_seams.post = [](TASKHDL, WORD, const void*, WORD) -> MEMIDX {
    ++posts;
    return 0;
  };
  kmmv_evaluation_request(EXP_STATDEV, a);
  kmmv_evaluation_request(EXP_STATDEV, b);
  EXPECT_EQ(posts, 0);
}

TEST_F(KmmvRegistry, ARemovedFrameLeavesTheStartUpQueueAndItsNumberIsNext) {
  WORD n = 0;
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL, c = SDVIDX_NULL;
  ASSERT_NO_FATAL_FAILURE(offline_with_three_frames("SQ", n, a, b, c));
  kmmvfrm_remove(0, b, FALSE);
  EXPECT_EQ(kmmv_frame_queue(n), (std::vector<WORD>{0, 2})) << "off the queues at once";
  EXPECT_EQ(kmmv_startup_queue(n), (std::vector<WORD>{0, 2}));
  // The number comes back once the chassis task has taken the removal.
  ASSERT_TRUE(wait_until([&] { return free_at_top(n) == 1; }));
  SDVIDX d = SDVIDX_NULL;
  ASSERT_TRUE(frame("SQ::4", quoted("d"), &d));
  EXPECT_EQ(statdev_info_get(d, 1, nullptr), 1) << "the freed number is handed out next";
}

// A frame removed while its chassis task has not yet taken the removal: its device is
// destroyed at once, and the task's next passes (online now, its start-up sends) must
// find the frame gone rather than look the destroyed device up ("No status device
// name"). The frame's number is kept until the task takes the removal, and handed out
// next after it.
TEST_F(KmmvRegistry, AFrameRemovedBeforeItsTaskTakesTheRemovalIsLeftByTheTasksPasses) {
  WORD n = 0;
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL, c = SDVIDX_NULL;
  ASSERT_NO_FATAL_FAILURE(offline_with_three_frames("GONE", n, a, b, c));
  {
    std::lock_guard<std::mutex> g(held_lock);
    held_removals.clear();
  }
  kmmv_seams.post = hold_frame_removals;
  ASSERT_TRUE(kmmvfrm_remove(0, b, FALSE));
  std::erase(frames_, b);
  // The status-device core destroys the device once its driver has let it go.
  ASSERT_TRUE(statdev_destroy(b));
  EXPECT_EQ(kmmv_frame_queue(n), (std::vector<WORD>{0, 2}));
  EXPECT_EQ(kmmv_startup_queue(n), (std::vector<WORD>{0, 2}));
  EXPECT_EQ(kmmv_frame_key(n, 1), "");
  EXPECT_FALSE(kmmv_frame_holds(n, b));
  // Online (the simulated network): the task's passes send the frames still there.
  const std::string printed = captured([&] {
    debug_flag[47] = TRUE;
    EXPECT_TRUE(wait_until([&] { return kmmv_online(n) && kmmv_startup_queue(n).empty(); }, 5000));
    // A few more turns of the task, each with its passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  });
  EXPECT_EQ(printed.find("SOFTWARE"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("No status device name"), std::string::npos) << printed;
  EXPECT_NE(free_at_top(n), 1) << "the number waits for the task to take the removal";
  // The removal reaches the task: the number goes back and is handed out next.
  kmmv_seams.post = kmmv_seams_default.post;
  std::vector<std::pair<WORD, DWORD>> removals;
  {
    std::lock_guard<std::mutex> g(held_lock);
    removals.swap(held_removals);
  }
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].second, 1u);
  EXPECT_TRUE(kmmv_task_message_send(n, removals[0].first, removals[0].second));
  ASSERT_TRUE(wait_until([&] { return free_at_top(n) == 1; }));
  SDVIDX d = SDVIDX_NULL;
  ASSERT_TRUE(frame("GONE::4", quoted("d"), &d));
  EXPECT_EQ(statdev_info_get(d, 1, nullptr), 1);
  EXPECT_TRUE(kmmv_frame_holds(n, d));
}

MEMIDX hold_chassis_removals(TASKHDL task, WORD type, const void* body, WORD length) {
  if (type != KMMV_MSG_REMOVE_CHASSIS) return exec_message_send(task, type, body, length);
  std::lock_guard<std::mutex> g(held_lock);
  held_removals.emplace_back(type, 0);
  return 0;
}

// A chassis removed and set up again under its name before its task takes the removal
// gets a record of its own, with its own task and socket, which the old task's end of
// the old record leaves alone.
TEST_F(KmmvRegistry, AChassisSetUpAgainBeforeItsTaskTakesTheRemovalHasARecordOfItsOwn) {
  SDVIDX first = SDVIDX_NULL;
  ASSERT_TRUE(chassis("AGAIN", quoted("x"), kNowhere, &first));
  const WORD old_n = kmmv_chassis_of("AGAIN");
  ASSERT_LT(old_n, KMMV_CHASSIS);
  {
    std::lock_guard<std::mutex> g(held_lock);
    held_removals.clear();
  }
  kmmv_seams.post = hold_chassis_removals;
  ASSERT_TRUE(kmmvnet_remove(0, first, FALSE));
  std::erase(chassis_, first);
  ASSERT_TRUE(statdev_destroy(first));
  EXPECT_EQ(kmmv_chassis_of("AGAIN"), KMMV_CHASSIS) << "a chassis being removed is not found by its name";
  EXPECT_NE(kmmv_task_no(old_n), TASK_NONE) << "its task has not taken the removal yet";

  SDVIDX again = SDVIDX_NULL;
  ASSERT_TRUE(chassis("AGAIN", quoted("y"), kNowhere, &again));
  const WORD n = kmmv_chassis_of("AGAIN");
  ASSERT_LT(n, KMMV_CHASSIS);
  EXPECT_NE(n, old_n);
  EXPECT_EQ(statdev_info_get(again, 0, nullptr), n);
  EXPECT_NE(kmmv_task_no(n), TASK_NONE);
  EXPECT_NE(kmmv_socket(n), 0xFFFF);
  SDVIDX a = SDVIDX_NULL;
  ASSERT_TRUE(frame("AGAIN::1", quoted("a"), &a));
  EXPECT_TRUE(kmmv_frame_holds(n, a));

  // The old task takes its removal: the old record goes, the new one stays whole.
  kmmv_seams.post = kmmv_seams_default.post;
  std::vector<std::pair<WORD, DWORD>> removals;
  {
    std::lock_guard<std::mutex> g(held_lock);
    removals.swap(held_removals);
  }
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_TRUE(kmmv_task_message_send(old_n, removals[0].first, removals[0].second));
  ASSERT_TRUE(wait_until([&] { return kmmv_task_no(old_n) == TASK_NONE && kmmv_chassis[old_n].name[0] == '\0'; }));
  EXPECT_EQ(kmmv_chassis_of("AGAIN"), n);
  EXPECT_NE(kmmv_task_no(n), TASK_NONE);
  EXPECT_NE(kmmv_socket(n), 0xFFFF);
  EXPECT_TRUE(kmmv_frame_holds(n, a));
}

// Frames whose chassis is not set up yet are kept with their WARNING and attached once
// the chassis is.
TEST_F(KmmvRegistry, FramesBeforeTheirChassisAttachWhenItIsSetUp) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  BOOL r = FALSE;
  const std::string out = captured([&] { r = frame("LATE::1", quoted("a"), &a); });
  EXPECT_TRUE(r);
  EXPECT_NE(out.find("Chassis not found for frame"), std::string::npos) << out;
  ASSERT_TRUE(frame("LATE::Cam", quoted("b"), &b));
  EXPECT_EQ(kmmv_frames_waiting(), 2u);
  EXPECT_EQ(statdev_info_get(a, 0, nullptr), 16);
  EXPECT_EQ(statdev_info_get(a, 1, nullptr), 64);
  ASSERT_TRUE(chassis("LATE", quoted("x"), kNowhere));
  const WORD n = kmmv_chassis_of("LATE");
  EXPECT_EQ(kmmv_frames_waiting(), 0u);
  EXPECT_EQ(statdev_info_get(a, 0, nullptr), n);
  EXPECT_EQ(kmmv_frame_key(n, statdev_info_get(a, 1, nullptr)), "binding.Tally01");
  EXPECT_EQ(kmmv_frame_key(n, statdev_info_get(b, 1, nullptr)), "frame.Cam");
  EXPECT_EQ(kmmv_frame_queue(n).size(), 2u);
}

// With every TCP handle taken the set-up fails and keeps nothing; once one is free the
// same name gets its socket and task.
TEST_F(KmmvRegistry, NoSocketKeepsNothingAndTheSameNameWorksOnceOneIsFree) {
  std::vector<WORD> taken;
  for (;;) {
    WORD h = 0xFFFF;
    if (_TCPIPInstall(0, "127.0.0.2:9", nullptr, 0, 0, &h, 0, __FILE__, __LINE__) != 0) break;
    taken.push_back(h);
  }
  SDVIDX index = SDVIDX_NULL;
  const std::string out = captured([&] {
    index = device("NOSOCK", SD_RDU_KMMVNET, quoted("x"), kNowhere);
    EXPECT_FALSE(kmmvnet_setup(0, kNowhere, 0, "", KMMVNET_MODEL, index, TRUE));
  });
  EXPECT_NE(out.find("KMMV TCPIP setup fail"), std::string::npos) << out;
  EXPECT_EQ(kmmv_chassis_of("NOSOCK"), KMMV_CHASSIS) << "slot and name cleared";
  for (WORD h : taken) _TCPIPUninstall(h, __FILE__, __LINE__);
  ASSERT_TRUE(kmmvnet_setup(0, kNowhere, 0, "", KMMVNET_MODEL, index, TRUE));
  chassis_.push_back(index);
  const WORD n = kmmv_chassis_of("NOSOCK");
  ASSERT_LT(n, KMMV_CHASSIS);
  EXPECT_NE(kmmv_socket(n), 0xFFFF);
  EXPECT_NE(kmmv_task_no(n), TASK_NONE);
}

TEST_F(KmmvRegistry, NoTaskNumberKeepsNothingAndTheSameNameWorksOnceOneIsFree) {
  std::vector<TASKHDL> taken;
  for (;;) {
    const TASKHDL t = exec_task_assign();
    if (t == TASK_NONE) break;
    taken.push_back(t);
  }
  SDVIDX index = device("NOTASK", SD_RDU_KMMVNET, quoted("x"), kNowhere);
  EXPECT_FALSE(kmmvnet_setup(0, kNowhere, 0, "", KMMVNET_MODEL, index, TRUE));
  EXPECT_EQ(kmmv_chassis_of("NOTASK"), KMMV_CHASSIS);
  for (TASKHDL t : taken) exec_task_unassign(t);
  ASSERT_TRUE(kmmvnet_setup(0, kNowhere, 0, "", KMMVNET_MODEL, index, TRUE));
  chassis_.push_back(index);
  const WORD n = kmmv_chassis_of("NOTASK");
  ASSERT_LT(n, KMMV_CHASSIS);
  EXPECT_NE(kmmv_socket(n), 0xFFFF);
  EXPECT_NE(kmmv_task_no(n), TASK_NONE);
}

// A request for the chassis while its removal holds the task locks waits for them and
// then finds no task: nothing is posted to a number being given back.
TEST_F(KmmvRegistry, ARequestRacingARemovalPostsNothing) {
  SDVIDX ch = SDVIDX_NULL;
  ASSERT_TRUE(chassis("RACE", quoted("x"), kNowhere, &ch));
  const WORD n = kmmv_chassis_of("RACE");
  static std::atomic<bool> held{false};
  static std::atomic<bool> release{false};
  static std::atomic<int> posts{0};
  held = false;
  release = false;
  posts = 0;
  kmmv_seams.removal_hold = [](WORD) {
    held = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  };
  kmmv_seams.post = [](TASKHDL task, WORD type, const void* body, WORD length) -> MEMIDX {
    if (type == KMMV_MSG_EVALUATE) ++posts;
    return exec_message_send(task, type, body, length);
  };
  kmmvnet_remove(0, ch, FALSE);
  chassis_.clear();
  ASSERT_TRUE(wait_until([] { return held.load(); }));
  std::atomic<bool> returned{false};
  std::thread request([&] {
    kmmv_evaluation_request(EXP_STATDEV, ch);
    returned = true;
  });
  // While the removal holds the locks the request neither posts nor returns.
  EXPECT_FALSE(wait_until([&] { return posts > 0 || returned; }, 200));
  release = true;
  request.join();
  EXPECT_TRUE(wait_until([&] { return kmmv_task_no(n) == TASK_NONE && kmmv_chassis[n].name[0] == '\0'; }));
  EXPECT_EQ(posts, 0);
}

TEST_F(KmmvRegistry, PortIteratorsWalkEachListedPortOnce) {
  ASSERT_TRUE(chassis("IT", quoted("x"), kNowhere));
  ASSERT_TRUE(frame("IT::1", quoted("a")));
  const SDVIDX f = device("IT::2", SD_RDU_KMMVFRM, quoted("b"));
  ASSERT_TRUE(kmmvfrm_setup(3, 0, 0, "", KMMVFRM_MODEL, f, FALSE));
  frames_.push_back(f);
  const auto walk = [](BOOL (*lock)(LPORT*, WORD*, WORD*), BOOL (*unlock)(LPORT, WORD*, WORD*)) {
    std::vector<LPORT> seen;
    LPORT lport = 0xFFFF;
    WORD current = 0, next = 0;
    if (!lock(&lport, &current, &next)) return seen;
    do {
      seen.push_back(lport);
    } while (unlock(lport, &current, &next) && lock(&lport, &current, &next));
    return seen;
  };
  EXPECT_EQ(walk(kmmvfrm_port_lock, kmmvfrm_port_unlock), (std::vector<LPORT>{0, 3}));
  const std::vector<LPORT> net = walk(kmmvnet_port_lock, kmmvnet_port_unlock);
  EXPECT_EQ(net, std::vector<LPORT>{0});
}

}  // namespace

}  // namespace QMX_UNITY_ID
