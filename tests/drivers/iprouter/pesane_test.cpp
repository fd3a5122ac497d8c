// The PERC2000 driver for numbered routers: numeric status and name data judged in a
// port record's ring (no connection), then the port tasks of a router with a main and a
// backup address against fake control systems on port 12000 of two loopback addresses,
// inside a network namespace of the test's own.
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pesa_test_util.h"
#include "support/fake_pesa.h"
#include "support/netns_rerun.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr char NETNS[] = "QMX_IPROUTER_NETNS";

class PesaneParserTest : public ScratchPortTest<&pesane_driver> {
 protected:
  bool judge(const std::string& bytes, PESA_RXINFO& info) {
    rb_append(port_->rx_ctrl, bytes.data(), static_cast<WORD>(bytes.size()));
    return pesa_scan(*port_, pesane_message_parse, info) != FALSE;
  }
  void TearDown() override {
    debug_flag[PESA_FLAG_IGNORE_CHECKSUMS] = FALSE;
    ScratchPortTest::TearDown();
  }
};

TEST_F(PesaneParserTest, NumericStatusNamesAndVerdicts) {
  const MEMIDX r = make_router("PN");
  output_on(r, 7, 1);
  output_on(r, 7, 2);
  for (int level : {1, 2, 3}) {
    char name[16];
    snprintf(name, sizeof name, "012[%d]", level);
    ASSERT_NE(NONE, create_router_input(r, name, 1, CM_CREATE_NEW, NONE));
  }
  bind_scratch(r);
  PESA_RXINFO info = {};
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UD1", "(7,,12,x,14,x)"), info));
  EXPECT_EQ(MSC_UD1, info.mc);
  EXPECT_EQ(MSR_OK, info.mr);
  EXPECT_EQ("012[1]", source_of(r, "007[1]"));
  EXPECT_EQ("014[2]", source_of(r, "007[2]"));
  // Numbers with leading zeros name the same devices; a status in the last group.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("UD2", "(007,E,0014,x)"), info));
  EXPECT_EQ(MSC_UD2, info.mc);
  EXPECT_EQ(MSR_RERR, info.mr);
  EXPECT_EQ("014[1]", source_of(r, "007[1]"));
  // Source names: levels 1 and 3 of source 12 are named, level 2 is not.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("KQSRC", "(SRC,CAM12,Camera 12,12,1,,1)"), info));
  EXPECT_EQ(MSC_KQ, info.mc);
  EXPECT_EQ(MSR_OK, info.mr);
  EXPECT_EQ(std::make_pair(std::string("CAM12"), std::string("Camera 12")),
            labels(FALSE, get_router_input_index(r, "012[1]", 1)));
  EXPECT_EQ(std::make_pair(std::string("CAM12"), std::string("Camera 12")),
            labels(FALSE, get_router_input_index(r, "012[3]", 1)));
  EXPECT_NE("CAM12", labels(FALSE, get_router_input_index(r, "012[2]", 1)).first);
  // Groups of another keyword are not applied; an empty keyword in the last group.
  ASSERT_TRUE(judge(qmxtest::pesa_reply("KQSRC", "(DST,MON,Monitor,12,,1)(,x)"), info));
  EXPECT_EQ(MSR_RERR, info.mr);
  EXPECT_EQ("Camera 12", labels(FALSE, get_router_input_index(r, "012[3]", 1)).second);

  struct Case {
    const char* name;
    std::string bytes;
    PESA_MSC mc;
    RXRESULT mr;
  };
  std::string bad = qmxtest::pesa_reply("IS1", "(G)");
  bad[bad.size() - 2] = bad[bad.size() - 2] == '0' ? '1' : '0';
  const Case cases[] = {
      {"UD1 without data", qmxtest::pesa_reply("UD1", ""), MSC_UD1, MSR_OK},
      {"UD1 none", qmxtest::pesa_reply("UD1", "(N)"), MSC_UD1, MSR_OK},
      {"IS1 good", qmxtest::pesa_reply("IS1", "(G)"), MSC_IS1, MSR_OK},
      {"IS1 timed out", qmxtest::pesa_reply("IS1", "(T)"), MSC_IS1, MSR_RERR},
      {"IS1 other", qmxtest::pesa_reply("IS1", "(Z)"), MSC_IS1, MSR_MERR},
      {"URD good", qmxtest::pesa_reply("URD", "(G)"), MSC_URD, MSR_OK},
      {"a named command", qmxtest::pesa_reply("UDN", "(G)"), MSC_UKWN, MSR_UKWN},
      {"bad checksum", bad, MSC_IS1, MSR_MERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(judge(c.bytes, info));
    EXPECT_EQ(c.mc, info.mc);
    EXPECT_EQ(c.mr, info.mr);
  }
  // "Ignore Checksums": the bad checksum is still reported, and the reply accepted.
  debug_flag[PESA_FLAG_IGNORE_CHECKSUMS] = TRUE;
  const std::string out = routertest::captured([&] { ASSERT_TRUE(judge(bad, info)); });
  EXPECT_EQ(MSR_OK, info.mr);
  EXPECT_NE(std::string::npos, out.find("Pesa Checksum Error")) << out;
}

class PesaneTaskTest : public IpRouterTest {
 protected:
  static std::vector<IPR_PORT*> ports_of(MEMIDX router) {
    std::vector<IPR_PORT*> out;
    for (IPR_PORT& p : pesane_ports.port_ctrl)
      if (p.owner && p.router_index == router) out.push_back(&p);
    return out;
  }
  static size_t count(qmxtest::FakePesa& hub, const std::string& request) {
    const std::vector<std::string> r = hub.requests();
    return static_cast<size_t>(std::count(r.begin(), r.end(), request));
  }
};

TEST_F(PesaneTaskTest, MainAndBackupPollsTakesNamesAndSetUps) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("PesaneTaskTest.MainAndBackupPollsTakesNamesAndSetUps", NETNS));
    return;
  }
  qmxtest::FakePesa main_pe("127.0.0.1", 12000, true);
  auto backup_pe = std::make_unique<qmxtest::FakePesa>("127.0.0.2", 12000, true);
  ASSERT_TRUE(main_pe.bound());
  ASSERT_TRUE(backup_pe->bound());
  main_pe.preset("5", 2, "3");
  main_pe.name_source("12", "CAM12", "Camera 12", 2);
  const MEMIDX r = make_router("PN");
  output_on(r, 5, 2);
  AutoClock clock;
  ASSERT_TRUE(pesane_setup(0, LOOP1, LOOP2, "", RM_PESANE, r, TRUE));
  router_register(0, r, TRUE, pesane_init_fnc);
  // One port and connection per address; each confirms its far end and polls.
  ASSERT_EQ(2u, ports_of(r).size());
  ASSERT_TRUE(wait_until([&] { return count(main_pe, "UD1") >= 9 && count(*backup_pe, "UD1") >= 9; }, 20000))
      << main_pe.received() << "|" << backup_pe->received();
  EXPECT_EQ("URD", main_pe.requests().front());
  EXPECT_EQ("URD", backup_pe->requests().front());
  ASSERT_TRUE(wait_until([&] { return count(main_pe, "UD2 (5)") >= 1; }, 20000)) << main_pe.received();
  EXPECT_EQ("003[2]", source_of(r, "005[2]"));

  // The backup router goes: a take asked for by the main port's report reaches the main
  // router.
  backup_pe.reset();
  wish.output = get_router_output_index(r, "005[2]", 1);
  ASSERT_NE(NONE, create_router_input(r, "012[2]", 1, CM_CREATE_NEW, NONE));
  wish.wanted = get_router_input_index(r, "012[2]", 1);
  wish.asked = 0;
  iprframe_output_update = wishing_update;
  main_pe.route("5", 2, "4");
  ASSERT_TRUE(wait_until([&] { return count(main_pe, "IS1 (5,,12)") == 1; }, 20000)) << main_pe.received();
  ASSERT_TRUE(wait_until([&] { return source_of(r, "005[2]") == "012[2]"; }, 20000));
  iprframe_output_update = program_output_update;
  // The new input is named 5 s later.
  ASSERT_TRUE(wait_until([&] { return count(main_pe, "KQSRC") >= 1; }, 20000)) << main_pe.received();
  ASSERT_TRUE(wait_until([&] {
    return labels(FALSE, get_router_input_index(r, "012[2]", 1)).second == "Camera 12";
  }, 5000));
  // With no new input the names are asked for again every 50 s: two more rounds while
  // the router's inputs stay as they are.
  const auto input_count = [&] {
    int n = 0;
    char name[16];
    for (int number = 0; number < 100; ++number)
      for (int level = 1; level <= 4; ++level) {
        snprintf(name, sizeof name, "%03d[%d]", number, level);
        n += get_router_input_index(r, name, 1) != NONE;
      }
    return n;
  };
  const int inputs = input_count();
  const size_t asked = count(main_pe, "KQSRC");
  ASSERT_TRUE(wait_until([&] { return count(main_pe, "KQSRC") >= asked + 2; }, 30000)) << main_pe.received();
  EXPECT_EQ(inputs, input_count());

  // A set-up with the main address alone ends the backup port.
  ASSERT_TRUE(pesane_setup(0, LOOP1, 0, "", RM_PESANE, r, TRUE));
  ASSERT_TRUE(wait_until([&] { return ports_of(r).size() == 1; }, 10000));
  EXPECT_EQ(ports_of(r)[0]->port + 1, router_info_get(r, 0, nullptr));
  EXPECT_EQ(0, main_pe.protocol_errors()) << main_pe.received();

  // Neither address: no port; equal addresses: one.
  const MEMIDX none = make_router("PX");
  EXPECT_TRUE(pesane_setup(0, 0, 0xFFFFFFFF, "", RM_PESANE, none, TRUE));
  EXPECT_TRUE(ports_of(none).empty());
  const MEMIDX same = make_router("PY");
  EXPECT_TRUE(pesane_setup(0, LOOP2, LOOP2, "", RM_PESANE, same, TRUE));
  EXPECT_EQ(1u, ports_of(same).size());
  ASSERT_TRUE(pesane_remove(0, same, TRUE));
  EXPECT_TRUE(ports_of(same).empty());
}

TEST_F(PesaneTaskTest, SilenceAndWrongRepliesLeadToANewStart) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("PesaneTaskTest.SilenceAndWrongRepliesLeadToANewStart", NETNS));
    return;
  }
  // Declared before the hub, so that they outlive the hub's thread, which reads them.
  std::atomic<int> mode{0};  // 0 answers, 1 silent, 2 wrong replies
  std::atomic<int> bad{0};
  FakeHub hub("127.0.0.1", "\x04", 12000);
  hub.script([&](const std::string& request) -> std::string {
    std::string command, data;
    if (!qmxtest::pesa_request(request, &command, &data)) {
      ++bad;
      return "";
    }
    if (command == "URD") return mode == 1 ? "" : qmxtest::pesa_reply("URD", "(G)");
    if (mode == 1) return "";
    if (mode == 2) return qmxtest::pesa_reply("XX", "");
    if (command == "UD1") return qmxtest::pesa_reply("UD1", "");
    return "";
  });
  const auto urds = [&] {
    const std::vector<std::string> r = hub.requests();
    return std::count_if(r.begin(), r.end(), [](const std::string& q) { return q.find("URD") != std::string::npos; });
  };
  const MEMIDX r = make_router("PS");
  AutoClock clock;
  ASSERT_TRUE(pesane_setup(0, LOOP1, 0, "", RM_PESANE, r, TRUE));
  router_register(0, r, TRUE, pesane_init_fnc);
  ASSERT_TRUE(wait_until([&] { return hub.request_count() >= 4; }, 20000)) << hub.received();
  // No reply to a poll: a new start with "URD".
  mode = 1;
  ASSERT_TRUE(wait_until([&] { return urds() >= 2; }, 20000)) << hub.received();
  // The silent router's connection is made anew.
  ASSERT_TRUE(wait_until([&] { return hub.connections() >= 2; }, 20000)) << hub.received();
  mode = 0;
  const size_t polls = hub.request_count();
  ASSERT_TRUE(wait_until([&] { return hub.request_count() >= polls + 3; }, 20000));
  // Replies of the wrong kind: resynchronisation, and after 15 s a new start.
  const long before = urds();
  mode = 2;
  ASSERT_TRUE(wait_until([&] { return urds() > before; }, 30000)) << hub.received();
  EXPECT_EQ(0, bad.load());
}

// A router that refuses every connection (nothing listens at its address): each send of
// the port task goes on for its second, the connect delay after each refusal. The
// removal tells the task that it is ending, so the send gives up within a slice and the
// removal (the configuration) does not wait it out. It used to wait until the send's
// second was over and the task saw that it was to end.
TEST_F(PesaneTaskTest, TheRemovalOfARouterThatRefusesDoesNotWaitOutTheSend) {
  if (!qmxtest::in_own_netns(NETNS)) {
    EXPECT_EQ(0, qmxtest::run_alone_in_netns("PesaneTaskTest.TheRemovalOfARouterThatRefusesDoesNotWaitOutTheSend", NETNS));
    return;
  }
  std::vector<long> removals;
  routertest::captured([&] {
    for (int i = 0; i < 4; ++i) {
      const MEMIDX r = make_router(("PR" + std::to_string(i)).c_str());
      AutoClock clock;
      ASSERT_TRUE(pesane_setup(0, LOOP1, 0, "", RM_PESANE, r, TRUE));
      ASSERT_EQ(1u, ports_of(r).size());
      // Into the sends at different points of their second.
      std::this_thread::sleep_for(std::chrono::milliseconds(600 + 130 * i));
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(pesane_remove(0, r, TRUE));
      removals.push_back(static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
      EXPECT_TRUE(ports_of(r).empty());
    }
  });
  // The removal's own look at the task's end (250 ms) and room for a loaded machine,
  // under the send's second and the look after it.
  for (size_t i = 0; i < removals.size(); ++i) EXPECT_LT(removals[i], 900) << "removal " << i << " waited out the send";
}

TEST_F(PesaneTaskTest, AFifthPortIsRefusedAndABackupWithoutARecordIsReported) {
  std::string out = routertest::captured([&] {
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(pesane_setup(0, LOOP1, 0, "", RM_PESANE, make_router(("Q" + std::to_string(i)).c_str()), TRUE));
    EXPECT_TRUE(pesane_setup(0, LOOP1, LOOP2, "", RM_PESANE, make_router("Q3"), TRUE));
  });
  EXPECT_NE(std::string::npos, out.find("backup")) << out;
  out = routertest::captured([&] { EXPECT_FALSE(pesane_setup(0, LOOP1, 0, "", RM_PESANE, make_router("Q4"), TRUE)); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
