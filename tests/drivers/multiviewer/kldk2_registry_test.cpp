// Kaleido-K2 / Alto registry: node, frame and gateway set-up, removal requests and the
// releases the node tasks run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kldk2_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using kldk2test::Kldk2Test;
using kldk2test::wait_until;

const DWORD kNowhere = kldk2test::address_of("127.0.0.9");

class Kldk2Registry : public Kldk2Test {
 protected:
  WORD node_no(SDVIDX index) { return statdev_info_get(index, 1, nullptr); }
  WORD word(SDVIDX index, WORD w) { return statdev_info_get(index, w, nullptr); }
};

TEST_F(Kldk2Registry, NodesAreNumberedInOrderAndAReleasedNumberComesBackFirst) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL, c = SDVIDX_NULL;
  ASSERT_TRUE(node("NA", kNowhere, &a));
  ASSERT_TRUE(node("NB", kNowhere + 1, &b));
  EXPECT_EQ(kldk2_node_of("NA"), 0);
  EXPECT_EQ(kldk2_node_of("NB"), 1);
  // Info words: marker, number, address halves.
  EXPECT_EQ(word(b, 0), KLDK2_MARKER);
  EXPECT_EQ(word(b, 1), 1);
  EXPECT_EQ(word(b, 2), static_cast<WORD>((kNowhere + 1) & 0xFFFF));
  EXPECT_EQ(word(b, 3), static_cast<WORD>((kNowhere + 1) >> 16));
  EXPECT_EQ(statdev_port_idx_get(b), 1);
  EXPECT_NE(kldk2_servicenode[1].task_no, KLDK2_NO_TASK);
  EXPECT_TRUE(kldk2_servicenode[1].alto);

  ASSERT_TRUE(kldAltoNet_remove(0, b, TRUE));
  ASSERT_TRUE(wait_until([] { return kldk2test::released(1); }));
  ASSERT_TRUE(node("NC", kNowhere + 2, &c));
  EXPECT_EQ(kldk2_node_of("NC"), 1);
  EXPECT_EQ(kldk2_node_of("NA"), 0) << "the other node stays";
}

TEST_F(Kldk2Registry, ASecondDeviceOfANodeNameGetsNoNodeAndNoInfoWords) {
  SDVIDX first = SDVIDX_NULL, second = SDVIDX_NULL;
  ASSERT_TRUE(node("TWIN", kNowhere, &first));
  EXPECT_TRUE(node("TWIN", kNowhere + 5, &second));
  EXPECT_EQ(word(second, 0), 0);
  EXPECT_EQ(kldk2_servicenode[kldk2_node_of("TWIN")].ipaddress, kNowhere);
  // Its removal is refused and closes nothing.
  posts_clear();
  const std::string out = captured([&] { kldAltoNet_remove(0, second, TRUE); });
  EXPECT_NE(out.find("invalid statdev user info"), std::string::npos) << out;
  EXPECT_EQ(posts_of(EXECMSG_PORT_REMOVE), 0u);
}

TEST_F(Kldk2Registry, FrameNamesAndTheirNode) {
  ASSERT_TRUE(node("AB", kNowhere));
  const WORD n = kldk2_node_of("AB");
  struct Case {
    const char* name;
    BOOL result;
    const char* printed;
  };
  const Case cases[] = {
      {"AB::3", TRUE, nullptr},
      {"AB:3", FALSE, nullptr},
      {"AB::", FALSE, nullptr},
      {"::3", FALSE, nullptr},
      {"XY::3", FALSE, "Service nod not found "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SDVIDX index = SDVIDX_NULL;
    BOOL r = FALSE;
    const std::string out = captured([&] { r = frame(c.name, &index); });
    EXPECT_EQ(r, c.result);
    if (c.printed != nullptr) {
      EXPECT_NE(out.find(c.printed), std::string::npos) << out;
    }
    if (c.result) {
      EXPECT_EQ(word(index, 0), KLDK2_MARKER);
      EXPECT_EQ(word(index, 1), n);
      EXPECT_EQ(word(index, 5), 0);
      EXPECT_EQ(statdev_port_idx_get(index), n);
      EXPECT_EQ(kldk2_servicenode[n].frmctl.frame[0].device_index, index);
    } else {
      EXPECT_NE(word(index, 0), KLDK2_MARKER);
    }
  }
  EXPECT_EQ(frame_queue(n).size(), 1u);
}

TEST_F(Kldk2Registry, OnlyTheFirstFrameOfANodeRestartsIt) {
  ASSERT_TRUE(node("FN", kNowhere));
  const WORD n = kldk2_node_of("FN");
  posts_clear();
  SDVIDX f1 = SDVIDX_NULL, f2 = SDVIDX_NULL, f3 = SDVIDX_NULL;
  ASSERT_TRUE(frame("FN::1", &f1));
  ASSERT_TRUE(frame("FN::2", &f2));
  ASSERT_TRUE(frame("FN::x", &f3));
  EXPECT_EQ(posts_of(EXECMSG_DEVICE_INIT), 1u);
  // Both queues hold the frames in set-up order, each with its whole index.
  const std::vector<std::pair<SDVIDX, WORD>> expected = {{f1, 0}, {f2, 1}, {f3, 2}};
  EXPECT_EQ(frame_queue(n), expected);
  EXPECT_EQ(frame_queue(n, true), expected);
}

TEST_F(Kldk2Registry, GatewaysUpToEightAndAKnownAddressTakesNone) {
  std::vector<SDVIDX> devices;
  for (int g = 0; g < 8; ++g) {
    SDVIDX index = SDVIDX_NULL;
    const std::string name = "GW" + std::to_string(g);
    ASSERT_TRUE(gateway(name.c_str(), kNowhere + static_cast<DWORD>(g), &index));
    EXPECT_EQ(word(index, 0), KLDK2_MARKER);
    EXPECT_EQ(word(index, 4), g);
    devices.push_back(index);
  }
  EXPECT_EQ(kldk2_gateway_count, 8);
  SDVIDX again = SDVIDX_NULL;
  EXPECT_TRUE(gateway("GWA", kNowhere + 3, &again));
  EXPECT_EQ(word(again, 0), 0);
  BOOL r = TRUE;
  const std::string out = captured([&] { r = gateway("GW9", kNowhere + 9); });
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("Too many gateways defined"), std::string::npos) << out;
  EXPECT_EQ(kldk2_gateway_count, 8);
  // A gateway's removal closes no node.
  ASSERT_TRUE(node("KEEP", kNowhere + 20));
  posts_clear();
  EXPECT_TRUE(kldk2net_remove(0, devices[0], TRUE));
  EXPECT_EQ(posts_of(EXECMSG_PORT_REMOVE), 0u);
}

TEST_F(Kldk2Registry, The257thNodeIsRefused) {
  // Tasks are counted apart: every node gets a stand-in task number.
  kldk2_seams.task_start = [](WORD srvnode) {
    kldk2_servicenode[srvnode].task_no = static_cast<TASKHDL>(1000 + srvnode);
    return true;
  };
  kldk2_seams.post = [](TASKHDL, WORD, const void*, WORD) -> MEMIDX { return 0; };
  for (int i = 0; i < KLDK2_NODES; ++i) {
    const std::string name = "M" + std::to_string(i);
    ASSERT_TRUE(node(name.c_str(), kNowhere)) << name;
  }
  EXPECT_EQ(kld2_highest_servicenode, KLDK2_NODES - 1);
  SDVIDX extra = SDVIDX_NULL;
  BOOL r = FALSE;
  const std::string out = captured([&] { r = node("M256", kNowhere, &extra); });
  EXPECT_TRUE(r);
  EXPECT_NE(out.find("Too many Alto modules defined"), std::string::npos) << out;
  EXPECT_EQ(kldk2_node_of("M256"), KLDK2_NODES);
  EXPECT_EQ(word(extra, 0), 0);
  for (int n = KLDK2_NODES - 1; n >= 0; --n) kldk2net_remove_execute(static_cast<WORD>(n));
}

TEST_F(Kldk2Registry, WithoutATaskNumberNothingIsKeptAndTheNameSetsUpLater) {
  std::vector<TASKHDL> taken;
  captured([&] {
    for (TASKHDL t = exec_task_assign(); t != TASK_NONE; t = exec_task_assign()) taken.push_back(t);
  });
  ASSERT_FALSE(taken.empty());
  SDVIDX index = SDVIDX_NULL;
  BOOL r = TRUE;
  captured([&] { r = node("LATE", kNowhere, &index); });
  EXPECT_FALSE(r);
  EXPECT_EQ(kldk2_node_of("LATE"), KLDK2_NODES);
  EXPECT_EQ(word(index, 0), 0);
  // Its number went back: the next node takes the lowest free one.
  WORD lowest = KLDK2_NODES;
  for (WORD n = 0; n < KLDK2_NODES && lowest == KLDK2_NODES; ++n)
    if (kldk2_servicenode[n].name[0] == '\0') lowest = n;
  EXPECT_EQ(kldk2_servicenode[lowest].comled_handle, 0xFFFF);

  exec_task_unassign(taken.back());
  taken.pop_back();
  EXPECT_TRUE(kldAltoNet_setup(0, kNowhere, 0, "", KLDALTONET_MODEL, index, TRUE));
  const WORD n = kldk2_node_of("LATE");
  ASSERT_EQ(n, lowest);
  EXPECT_NE(kldk2_servicenode[n].task_no, KLDK2_NO_TASK);
  EXPECT_EQ(word(index, 0), KLDK2_MARKER);
  for (TASKHDL t : taken) exec_task_unassign(t);
}

TEST_F(Kldk2Registry, FrameRemovalReleasesItsNumberAndLeavesBothQueues) {
  ASSERT_TRUE(node("FR", kNowhere));
  const WORD n = kldk2_node_of("FR");
  SDVIDX f1 = SDVIDX_NULL, f2 = SDVIDX_NULL, f3 = SDVIDX_NULL;
  ASSERT_TRUE(frame("FR::1", &f1));
  ASSERT_TRUE(frame("FR::2", &f2));
  ASSERT_TRUE(kldk2frm_remove(0, f1, FALSE));
  ASSERT_TRUE(wait_until([&] { return frame_queue(n).size() == 1; }));
  EXPECT_EQ(frame_queue(n, true).size(), 1u);
  EXPECT_EQ(kldk2_servicenode[n].frmctl.frame[0].device_index, SDVIDX_NULL);
  // The released number is handed out next.
  ASSERT_TRUE(frame("FR::3", &f3));
  EXPECT_EQ(word(f3, 5), 0);
  // A second removal of the same device gives nothing back twice.
  kldk2frm_remove_execute(n, 1);
  kldk2frm_remove_execute(n, 1);
  EXPECT_EQ(kldk2_servicenode[n].frmctl.k2fridxtop, KLDK2_FRAMES - 1);
}

TEST_F(Kldk2Registry, NodeReleaseDetachesItsFramesWhoseRemovalPostsNothing) {
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(node("RA", kNowhere, &a));
  ASSERT_TRUE(node("RB", kNowhere + 1, &b));
  const WORD na = kldk2_node_of("RA");
  SDVIDX fa = SDVIDX_NULL, fb = SDVIDX_NULL;
  ASSERT_TRUE(frame("RA::1", &fa));
  ASSERT_TRUE(frame("RB::1", &fb));
  ASSERT_TRUE(kldAltoNet_remove(0, a, TRUE));
  ASSERT_TRUE(wait_until([&] { return kldk2test::released(na); }));
  EXPECT_EQ(kldk2_servicenode[na].task_no, KLDK2_NO_TASK);
  EXPECT_EQ(kldk2_servicenode[na].frmctl.frame, nullptr);
  EXPECT_NE(word(fa, 0), KLDK2_MARKER);
  EXPECT_EQ(word(fb, 0), KLDK2_MARKER) << "the other node's frame is untouched";
  // A node that takes the freed number keeps its frames when the detached one goes.
  ASSERT_TRUE(node("RC", kNowhere + 2));
  SDVIDX fc = SDVIDX_NULL;
  ASSERT_TRUE(frame("RC::1", &fc));
  ASSERT_EQ(kldk2_node_of("RC"), na);
  posts_clear();
  captured([&] { kldk2frm_remove(0, fa, FALSE); });
  EXPECT_EQ(posts_of(EXECMSG_DEVICE_DELETE), 0u);
  EXPECT_EQ(frame_queue(na).size(), 1u);
  EXPECT_EQ(kldk2_servicenode[kldk2_node_of("RB")].name[0], 'R');
}

// The devices the offline refresh evaluated, in order.
std::mutex refresh_mx;
std::vector<SDVIDX> refreshed;
std::vector<SDVIDX> refreshed_taken() {
  std::lock_guard<std::mutex> g(refresh_mx);
  std::vector<SDVIDX> out;
  out.swap(refreshed);
  return out;
}
WORD refresh_record(SDVIDX index) {
  std::lock_guard<std::mutex> g(refresh_mx);
  refreshed.push_back(index);
  return 0;
}

// A frame whose node went first (the chassis made another model at its key) stays
// detached; made another model at its own key later, its removal is no fault: no
// report, nothing posted. Its changes are dropped the same way.
TEST_F(Kldk2Registry, AFrameOutlivingItsNodeIsRemovedLaterWithoutAReport) {
  SDVIDX a = SDVIDX_NULL, fa = SDVIDX_NULL;
  ASSERT_TRUE(node("LN", kNowhere, &a));
  const WORD n = kldk2_node_of("LN");
  ASSERT_TRUE(frame("LN::1", &fa));
  ASSERT_TRUE(kldAltoNet_remove(0, a, TRUE));
  ASSERT_TRUE(wait_until([&] { return kldk2test::released(n); }));
  posts_clear();
  const std::string out = captured([&] {
    kldAltoFrm_change_post(fa, n);
    EXPECT_TRUE(kldAltoFrm_remove(0, fa, FALSE));
  });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(kldk2test::posts_taken().size(), 0u);
  // A device never set up on the driver is still reported.
  const SDVIDX stranger = device("LN::2", SD_RDU_KLDALTOFRM);
  const std::string other = captured([&] { kldAltoFrm_remove(0, stranger, FALSE); });
  EXPECT_NE(other.find("invalid statdev user info"), std::string::npos) << other;
}

// A node and a frame removed while the node's release still waits on the node's task:
// the node's name is free at once, and the frame lets its device go at once, so that
// neither the node's walks of its frames nor its release touch the index, which another
// device may take as soon as the removal returns (here: info words of their own).
TEST_F(Kldk2Registry, AFrameRemovedBeforeItsNodesReleaseIsNotTouchedByIt) {
  kldk2_seams.task_start = [](WORD srvnode) {
    kldk2_servicenode[srvnode].task_no = static_cast<TASKHDL>(1000 + srvnode);
    return true;
  };
  // Posts are recorded, never delivered: the releases run when the test says.
  kldk2_seams.post = [](TASKHDL task, WORD type, const void* body, WORD length) -> MEMIDX {
    DWORD index = 0;
    if (length >= sizeof index) std::memcpy(&index, body, sizeof index);
    std::lock_guard<std::mutex> g(kldk2test::posts_mx);
    kldk2test::posts.push_back({task, type, index});
    return 0;
  };
  kldk2_seams.evaluate = refresh_record;
  SDVIDX a = SDVIDX_NULL, fa = SDVIDX_NULL, fb = SDVIDX_NULL;
  ASSERT_TRUE(node("PN", kNowhere, &a));
  const WORD n = kldk2_node_of("PN");
  ASSERT_TRUE(frame("PN::1", &fa));
  ASSERT_TRUE(frame("PN::2", &fb));
  const WORD frame_a = word(fa, 5);
  posts_clear();
  ASSERT_TRUE(kldAltoNet_remove(0, a, TRUE));
  // The name is free at once: defined again, it is a node of its own with its info words.
  SDVIDX again = SDVIDX_NULL;
  ASSERT_TRUE(node("PN", kNowhere, &again));
  EXPECT_NE(kldk2_node_of("PN"), n);
  EXPECT_EQ(word(again, 0), KLDK2_MARKER);
  EXPECT_EQ(word(again, 1), kldk2_node_of("PN"));
  ASSERT_TRUE(kldAltoFrm_remove(0, fa, FALSE));
  ASSERT_EQ(posts_of(EXECMSG_DEVICE_DELETE), 1u);
  // The index now another device's, with info words of its own.
  statdev_info_set(fa, 0, KLDK2_MARKER);
  statdev_info_set(fa, 1, n);
  statdev_info_set(fa, 5, frame_a);
  refreshed_taken();
  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), std::vector<SDVIDX>{fb}) << "a frame on its way out is not evaluated";
  // The node defined again goes first, so that the node numbers go back in their first
  // order (the next test's nodes are numbered 0, 1 ... again).
  const WORD n_again = kldk2_node_of("PN");
  ASSERT_TRUE(kldAltoNet_remove(0, again, TRUE));
  kldk2net_remove_execute(n_again);
  const std::string out = captured([&] { kldk2net_remove_execute(n); });
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(word(fa, 0), KLDK2_MARKER) << "the node's release left the index's new device alone";
  EXPECT_TRUE(kldk2test::released(n));
  // The frame still held when the node went is detached: its own removal is quiet.
  posts_clear();
  const std::string later = captured([&] { kldAltoFrm_remove(0, fb, FALSE); });
  EXPECT_EQ(later.find("SOFTWARE"), std::string::npos) << later;
  EXPECT_EQ(kldk2test::posts_taken().size(), 0u);
}


TEST_F(Kldk2Registry, OfflineFramesRefreshTenAPassAndWrapToTheHead) {
  // The node without a task: the test runs the refresh passes itself.
  kldk2_seams.task_start = [](WORD) { return true; };
  kldk2_seams.evaluate = refresh_record;
  refreshed_taken();
  ASSERT_TRUE(node("RF", kNowhere));
  const WORD n = kldk2_node_of("RF");
  std::vector<SDVIDX> frames(12, SDVIDX_NULL);
  for (size_t i = 0; i < frames.size(); ++i)
    ASSERT_TRUE(frame(("RF::" + std::to_string(i + 1)).c_str(), &frames[i]));
  const auto slice = [&](size_t from, size_t to) {
    return std::vector<SDVIDX>(frames.begin() + static_cast<long>(from), frames.begin() + static_cast<long>(to));
  };

  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), slice(0, 10)) << "ten frames in queue order";
  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), slice(10, 12)) << "the rest";
  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), slice(0, 10)) << "from the head again";

  // The last frame released: the pass after the 11th wraps at the new end.
  ASSERT_TRUE(kldk2frm_remove_execute(n, word(frames[11], 5)));
  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), slice(10, 11));
  kldk2_offline_refresh(n);
  EXPECT_EQ(refreshed_taken(), slice(0, 10));
  // A node without frames refreshes nothing.
  kldk2net_remove_execute(n);
  kldk2_offline_refresh(n);
  EXPECT_TRUE(refreshed_taken().empty());
}

TEST_F(Kldk2Registry, TheNodesTaskRefreshesItsFramesWhileItHasNoConnection) {
  kldk2test::time_divisor = 20;  // the countdown in 3 s
  kldk2_seams.evaluate = refresh_record;
  ASSERT_TRUE(node("RT", kNowhere));
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL;
  ASSERT_TRUE(frame("RT::1", &a));
  ASSERT_TRUE(frame("RT::2", &b));
  // Both frames in turn, pass after pass.
  std::vector<SDVIDX> seen;
  EXPECT_TRUE(wait_until([&] {
    for (SDVIDX i : refreshed_taken()) seen.push_back(i);
    return std::count(seen.begin(), seen.end(), a) >= 3 && std::count(seen.begin(), seen.end(), b) >= 3;
  }, 20000));
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i % 2 == 0 ? a : b) << i;
}

}  // namespace

}  // namespace QMX_UNITY_ID
