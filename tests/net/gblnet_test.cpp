// Router-resource sharing: router ownership over the real Router, the Router's events
// as task messages, the start-up hold-off on the clock seam, node dumps, and node
// definitions and connections in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comled.h"
#include "config/cfg_setup.h"
#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/comtcpip_linux.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "comm/tcpip/netns_util.h"
#include "comm/tcpip/tcpip_test_util.h"
#include "exec/etslink.h"
#include "exec/exec.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "net/gblnet.h"
#include "net/gblnet_msg.h"
#include "panel/panel_standin.h"
#include "router/routerio_tally.h"
#include "net/vidiru.h"
#include "net/vidiru_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/router_test_util.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "support/child_process.h"
#include "system/option_globals.h"

namespace QMX_UNITY_ID {

namespace {

using routertest::NONE;
using routertest::RouterTest;

std::atomic<DWORD> fake_now{0};
DWORD now() { return fake_now.load(); }
void wait(DWORD ms) { fake_now += ms; }

void set_flags(MEMIDX r, DWORD flags) {
  auto* p = static_cast<ROUTER*>(array_lock_element(atp_router, r, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  p->flags = flags;
  array_unlock_element(atp_router, __FILE__, __LINE__);
}

// The routers of a list in order.
std::vector<MEMIDX> listed(const QUEUEBM_START& list) {
  std::vector<MEMIDX> out;
  WORD object = 0;
  for (WORD q = list.start; q != WORD_NONE && out.size() < 1000;) {
    const WORD here = q;
    q = queueBM_forward(&object, here);
    out.push_back(object);
  }
  return out;
}

// The list node that holds the router, 0xFFFF none.
WORD place_of(const QUEUEBM_START& list, MEMIDX router) {
  WORD object = 0;
  for (WORD q = list.start; q != WORD_NONE;) {
    const WORD here = q;
    q = queueBM_forward(&object, here);
    if (object == router) return here;
  }
  return WORD_NONE;
}

// Every message waiting in a task's queue, as word lists.
std::vector<std::vector<WORD>> drain(TASKHDL task) {
  std::vector<std::vector<WORD>> out;
  for (;;) {
    WORD type = 0;
    WORD body[10] = {};
    if (exec_message_pend(task, &type, body, sizeof body, EXEC_PEND_POLL, nullptr) != EXEC_RET_MAILBOX_FULL) break;
    EXPECT_EQ(type, EXECMSG_DEVICE_EVENT);
    out.emplace_back(body, body + (body[0] <= 10 ? body[0] : 10));
  }
  return out;
}
using Messages = std::vector<std::vector<WORD>>;

class GblnetTest : public RouterTest {
 protected:
  void SetUp() override {
    RouterTest::SetUp();
    saved_time_ = vidiru_time;
    vidiru_time.now_ms = now;
    vidiru_time.wait_ms = wait;
    fake_now = 1000;
    gblnet_init();
  }
  void TearDown() override {
    for (TASKHDL t : tasks_) {
      exec_message_setup(t, FALSE);
      exec_task_unassign(t);
    }
    // Lists go back to the pool before the routers and the memory map go.
    for (WORD n = 0; n < GBLNET_NODES; ++n) gblnet_node_clear(n);
    while (gblnet_pending_resource_list.start != WORD_NONE)
      __unqueueBM(&gblnet_pending_resource_list, nullptr, gblnet_pending_resource_list.start,
                  &gblnet_pending_resource_list.start, &gblnet_pending_resource_list.end, __FILE__, __LINE__);
    gblnet_manager_task_no = TASK_NONE;
    vidiru_time = saved_time_;
    RouterTest::TearDown();
  }
  // Queues for the manager and a node without running their tasks.
  TASKHDL manager_queue() {
    gblnet_manager_message_setup();
    tasks_.push_back(gblnet_manager_task_no);
    return gblnet_manager_task_no;
  }
  TASKHDL node_queue(WORD node) {
    gblnet_node_message_setup(node);
    tasks_.push_back(gblnet_node[node].task_no);
    return gblnet_node[node].task_no;
  }
  // The stored place and host agree with the list that holds the router.
  void expect_state(MEMIDX r, WORD host, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(router_host_index(r, 0, FALSE), host);
    const QUEUEBM_START& list =
        host < GBLNET_NODES ? gblnet_node[host].clnt_rsc_list : gblnet_pending_resource_list;
    EXPECT_EQ(router_queue_location(0, r, 0, FALSE), place_of(list, r));
    EXPECT_NE(place_of(list, r), WORD_NONE);
    for (WORD n = 0; n < GBLNET_NODES; ++n) {
      if (n != host) {
        EXPECT_EQ(place_of(gblnet_node[n].clnt_rsc_list, r), WORD_NONE) << n;
      }
    }
    if (host < GBLNET_NODES) {
      EXPECT_EQ(place_of(gblnet_pending_resource_list, r), WORD_NONE);
    }
  }
  void expect_local(MEMIDX r, const char* step) {
    SCOPED_TRACE(step);
    EXPECT_EQ(router_host_index(r, 0, FALSE), GBLNET_NO_NODE);
    EXPECT_EQ(router_queue_location(0, r, 0, FALSE), WORD_NONE);
    EXPECT_EQ(place_of(gblnet_pending_resource_list, r), WORD_NONE);
    for (WORD n = 0; n < GBLNET_NODES; ++n) EXPECT_EQ(place_of(gblnet_node[n].clnt_rsc_list, r), WORD_NONE) << n;
  }

  std::vector<TASKHDL> tasks_;

 private:
  VIDIRU_TIME saved_time_{};
};

// ---- Ownership ----

TEST_F(GblnetTest, OwnershipMovesBetweenPendingNodesAndLocal) {
  const MEMIDX vid = make_router("VID");   // implicit: a remote resource
  const MEMIDX aud = make_router("AUD");
  const MEMIDX own = make_router("OWN");
  set_flags(own, ROUTER_FLAG_EXPLICIT);   // explicit and local: not looked for
  const MEMIDX fixed = make_router("FIX");
  set_flags(fixed, ROUTER_FLAG_REMOTE | ROUTER_FLAG_EXPLICIT | ROUTER_FLAG_STATIC);
  EXPECT_EQ(gblnet_remote_resource_check(), 2);
  expect_local(vid, "before collection");

  gblnet_remote_resource_collect();
  EXPECT_EQ(listed(gblnet_pending_resource_list), (std::vector<MEMIDX>{vid, aud}));
  EXPECT_TRUE(gblnet_outstanding_resource_check());
  expect_local(own, "explicit local never collected");
  expect_local(fixed, "static never collected");

  struct Step {
    const char* name;
    WORD to;
  };
  const Step steps[] = {{"to node 2", 2}, {"again to node 2", 2}, {"across to node 3", 3},
                        {"back to pending", 64}, {"again pending", 64}, {"to node 2 from pending", 2}};
  for (const Step& s : steps) {
    gblnet_resource_identify(vid, s.to);
    expect_state(vid, s.to, s.name);
    expect_state(aud, 64, s.name);
  }
  EXPECT_EQ(listed(gblnet_node[2].clnt_rsc_list), (std::vector<MEMIDX>{vid}));
  EXPECT_EQ(listed(gblnet_pending_resource_list), (std::vector<MEMIDX>{aud}));

  // Refresh leaves hosted routers where they are.
  gblnet_remote_resource_refresh();
  expect_state(vid, 2, "refresh keeps the host");

  // Local from each state: hosted, pending, not looked for.
  gblnet_resource_becomes_local(vid);
  expect_local(vid, "hosted becomes local");
  gblnet_resource_becomes_local(aud);
  expect_local(aud, "pending becomes local");
  gblnet_resource_becomes_local(own);
  expect_local(own, "already local");
  EXPECT_FALSE(gblnet_outstanding_resource_check());
  EXPECT_EQ(gblnet_node[2].clnt_rsc_list.count, 0);

  // Collection takes every remote resource back, hosted ones included.
  gblnet_resource_identify(vid, 5);
  gblnet_remote_resource_collect();
  expect_state(vid, 64, "collect takes a hosted router back");
}

TEST_F(GblnetTest, ChecksMakeRoutersThatBecameLocalOrStaticLocal) {
  const MEMIDX a = make_router("A"), b = make_router("B"), c = make_router("C"), d = make_router("D");
  gblnet_remote_resource_collect();
  gblnet_resource_identify(c, 4);
  gblnet_resource_identify(d, 4);
  set_flags(a, ROUTER_FLAG_EXPLICIT);                                   // explicit and local
  set_flags(b, ROUTER_FLAG_REMOTE | ROUTER_FLAG_EXPLICIT);             // explicit, remote: stays
  set_flags(c, ROUTER_FLAG_REMOTE | ROUTER_FLAG_EXPLICIT | ROUTER_FLAG_STATIC);  // static
  gblnet_pending_list_check();
  expect_local(a, "pending, explicit and local");
  expect_state(b, 64, "pending, remote");
  expect_state(c, 4, "the pending check leaves node lists alone");
  gblnet_resource_list_check(4);
  expect_local(c, "hosted, static");
  expect_state(d, 4, "hosted, implicit");
  EXPECT_EQ(gblnet_remote_resource_check(), 2);
}

TEST_F(GblnetTest, StoredPlaceThatDisagreesWithTheListsIsFatal) {
  const MEMIDX a = make_router("A"), b = make_router("B");
  gblnet_remote_resource_collect();
  gblnet_resource_identify(a, 1);
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::function<void()> act;
  };
  const Case cases[] = {
      {"place names another router", [&] { router_queue_location(0, a, router_queue_location(0, b, 0, FALSE), TRUE); },
       [&] { gblnet_resource_identify(a, 2); }},
      {"no place with a host", [&] { router_queue_location(0, a, WORD_NONE, TRUE); router_host_index(a, 1, TRUE); },
       [&] { gblnet_resource_identify(a, 64); }},
      {"host equal to the new node", [&] { router_host_index(b, 1, TRUE); }, [&] { gblnet_resource_identify(b, 1); }},
      {"becomes local at a wrong place", [&] { router_queue_location(0, b, place_of(gblnet_node[1].clnt_rsc_list, a), TRUE); },
       [&] { gblnet_resource_becomes_local(b); }},
  };
  for (const Case& c : cases) {
    const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
      error_fatal = FALSE;
      c.spoil();
      c.act();
      fflush(stdout);
      _exit(0);
    });
    EXPECT_NE(r.output.find("FATAL"), std::string::npos) << c.name << "\n" << r.output;
  }
}

// ---- Events ----

TEST_F(GblnetTest, RouterEventsBecomeTaskMessages) {
  const TASKHDL mgr = manager_queue();
  const TASKHDL host = node_queue(2);
  const MEMIDX vid = make_router("VID");
  const MEMIDX out = create_router_output(vid, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  ASSERT_NE(out, NONE);
  drain(mgr);

  // Not hosted: a new resource.
  gblnet_event(GBLEVT_ROUTER_CREATE, vid, NONE);
  EXPECT_EQ(drain(mgr), (Messages{{3, GBLEVT_NEW_RESOURCE, vid}}));
  // An output status request for a router without host: a general resource request.
  gblnet_event(GBLEVT_OUTPUT_STSREQ, vid, out);
  Messages m = drain(mgr);
  EXPECT_EQ(m, (Messages{{3, GBLEVT_OUTPUT_STSREQ, out}}));
  gblnet_router_subscription_request_single(out);
  EXPECT_EQ(drain(mgr), (Messages{{2, GBLEVT_NEW_RESOURCE}}));

  // Hosted by node 2: redefinition to the host, then the manager; subscription to the
  // host; deletion to the host.
  gblnet_remote_resource_collect();
  gblnet_resource_identify(vid, 2);
  gblnet_event(GBLEVT_ROUTER_UPDATE, vid, NONE);
  EXPECT_EQ(drain(host), (Messages{{3, GBLEVT_CHG_RESOURCE, vid}}));
  EXPECT_EQ(drain(mgr), (Messages{{3, GBLEVT_CHG_RESOURCE, vid}}));
  gblnet_router_subscription_request_single(out);
  EXPECT_EQ(drain(host), (Messages{{3, GBLEVT_OUTPUT_CREATE, out}}));
  gblnet_event(GBLEVT_ROUTER_DELETE, vid, NONE);
  EXPECT_EQ(drain(host), (Messages{{3, GBLEVT_DEL_RESOURCE, vid}}));
  EXPECT_TRUE(drain(mgr).empty());

  // Defined local: to the manager, which makes it local.
  set_flags(vid, ROUTER_FLAG_EXPLICIT);
  gblnet_event(GBLEVT_ROUTER_UPDATE, vid, NONE);
  EXPECT_EQ(drain(mgr), (Messages{{3, GBLEVT_NEW_LOCAL_RESOURCE, vid}}));
  EXPECT_TRUE(drain(host).empty());

  // Output events and status.
  gblnet_event(GBLEVT_OUTPUT_CREATE, vid, out);
  gblnet_event(GBLEVT_OUTPUT_DELETE, vid, out);
  gblnet_event(GBLEVT_ROUTER_STARTUP, NONE, NONE);
  _gblnet_status_update(vid, out, FALSE, __FILE__, __LINE__);
  _gblnet_status_update(vid, out, TRUE, __FILE__, __LINE__);
  _gblnet_status_update(vid, out, TRUE, __FILE__, __LINE__);  // the same again: not queued twice
  gblnet_event(GBLEVT_CLIENT_RSCREQ, vid, out);                // codes 8-17: nothing
  EXPECT_EQ(drain(mgr), (Messages{{3, GBLEVT_OUTPUT_CREATE, out},
                                  {3, GBLEVT_OUTPUT_DELETE, out},
                                  {2, GBLEVT_ROUTER_STARTUP},
                                  {3, GBLEVT_OUTPUT_STATUS, out}}));
}

TEST_F(GblnetTest, CrosspointChangeOfTheRealRouterPostsOutputStatus) {
  const TASKHDL mgr = manager_queue();
  router_hooks.gblnet_event = gblnet_event;
  router_hooks._gblnet_status_update = _gblnet_status_update;
  const MEMIDX r = make_router("R");
  const MEMIDX o = create_router_output(r, "OUT", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  find_router_input(r, "IN1", TRUE, FALSE);
  find_router_input(r, "IN2", TRUE, FALSE);
  drain(mgr);
  ASSERT_TRUE(router_write_names(r, o, 1, TRUE, FALSE, 1, "IN1\0"));
  EXPECT_EQ(drain(mgr), (Messages{{3, GBLEVT_OUTPUT_STATUS, o}}));
  router_write_names(r, o, 1, TRUE, FALSE, 1, "IN1\0");  // unchanged: nothing
  EXPECT_TRUE(drain(mgr).empty());
}

TEST_F(GblnetTest, EventsBeforeTheManagerAreDroppedAndOutOfRangeIsFatal) {
  const MEMIDX r = make_router("R");
  gblnet_event(GBLEVT_ROUTER_CREATE, r, NONE);
  _gblnet_status_update(r, 0, TRUE, __FILE__, __LINE__);
  EXPECT_EQ(gblnet_manager_task_no, TASK_NONE);
  const qmxtest::ChildResult c = qmxtest::run_in_child([&] {
    error_fatal = FALSE;
    gblnet_event(18, r, NONE);
    gblnet_startup_event(16, 0, 0);
    fflush(stdout);
    _exit(0);
  });
  EXPECT_EQ(routertest::count_of(c.output, "FATAL"), 2u) << c.output;
}

// ---- Hold-off ----

struct HoldStep {
  DWORD at;       // seam time since INIT
  WORD event;
  WORD model, port;
  bool waiting;   // the answer
};

TEST_F(GblnetTest, HoldOffOnTheSeam) {
  struct Case {
    const char* name;
    std::vector<HoldStep> steps;
  };
  const Case cases[] = {
      {"no device: the first poll after 90 s",
       {{89999, GLBEV_POLL, 0, 0, true}, {90000, GLBEV_POLL, 0, 0, false}, {90250, GLBEV_POLL, 0, 0, false}}},
      {"a device with tags every 10 s: 15 s after the last",
       {{1000, GLBEV_DRS, 69, 1, true},
        {5000, GLBEV_DRSTART, 0, 0, true},
        {15000, GLBEV_DRSTART, 0, 0, true},
        {25000, GLBEV_DRSTART, 0, 0, true},
        {39999, GLBEV_POLL, 0, 0, true},
        {40000, GLBEV_POLL, 0, 0, false}}},
      {"two devices: one done leaves it, the second ends it",
       {{1000, GLBEV_DRS, 69, 1, true},
        {1000, GLBEV_DRS, 69, 2, true},
        {2000, GLBEV_DRSDONE, 69, 1, true},
        {2000, GLBEV_DRSDONE, 69, 1, true},
        {3000, GLBEV_DRSDONE, 69, 2, false}}},
      {"done before any registration is ignored",
       {{1000, GLBEV_DRSDONE, 69, 1, true}, {89999, GLBEV_POLL, 0, 0, true}, {90000, GLBEV_POLL, 0, 0, false}}},
      {"a registered device that never sends: the overall limit",
       {{1000, GLBEV_DRS, 69, 1, true},
        {16000, GLBEV_POLL, 0, 0, true},
        {239999, GLBEV_POLL, 0, 0, true},
        {240000, GLBEV_POLL, 0, 0, false}}},
      {"INIT when ready does nothing",
       {{90000, GLBEV_POLL, 0, 0, false}, {90001, GLBEV_INIT, 0, 0, false}, {200000, GLBEV_POLL, 0, 0, false}}},
      {"DR restarts the step",
       {{80000, GLBEV_DR, 0, 0, true}, {94999, GLBEV_POLL, 0, 0, true}, {95000, GLBEV_POLL, 0, 0, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_now = 5000;
    gblnet_startup_state = GLBST_IDLE;
    gblnet_wait_init();
    EXPECT_EQ(gblnet_startup_state, GLBST_DR);
    EXPECT_TRUE(gblnet_waiting());
    for (const HoldStep& s : c.steps) {
      fake_now = 5000 + s.at;
      EXPECT_EQ(gblnet_startup_event(s.event, s.model, s.port) != FALSE, s.waiting) << s.at << " " << s.event;
      EXPECT_EQ(gblnet_waiting() != FALSE, s.waiting) << s.at;
    }
  }
}

TEST_F(GblnetTest, HoldOffDevicesAndUnknownCombinations) {
  gblnet_wait_init();
  std::string out = routertest::captured([] {
    for (WORD port = 0; port < 9; ++port) gblnet_startup_event(GLBEV_DRS, 69, port);
  });
  EXPECT_EQ(routertest::count_of(out, "Too many GLBLNET holdoff devices defined"), 1u) << out;
  EXPECT_EQ(gblnet_holdoff_device_put, GBLNET_HOLDOFF_DEVICES);
  gblnet_holdoff_device_setup(141, 0);  // past the last model: ignored
  EXPECT_EQ(gblnet_holdoff_device_put, GBLNET_HOLDOFF_DEVICES);

  debug_flag[GBLNET_DEBUG_FLAG] = TRUE;
  const WORD saved = debug_output_verbosity;
  debug_output_verbosity = 1;
  out = routertest::captured([] { gblnet_startup_event(GLBEV_DR, 0, 0); });  // DRS with DR
  EXPECT_NE(out.find("gblnetStEvent: unknown event code combination 0x30|0x3=0x33 "), std::string::npos) << out;
  for (WORD port = 0; port < 8; ++port) gblnet_startup_event(GLBEV_DRSDONE, 69, port);
  out = routertest::captured([] { gblnet_startup_event(GLBEV_POLL, 0, 0); });  // READY with POLL
  EXPECT_NE(out.find("unknown event code combination 0x50|0x2=0x52 "), std::string::npos) << out;
  debug_output_verbosity = saved;
  debug_flag[GBLNET_DEBUG_FLAG] = FALSE;
}

TEST_F(GblnetTest, WaitBlocksUntilReady) {
  fake_now = 0;
  gblnet_wait_init();
  std::atomic<bool> through{false};
  std::thread node_task([&] {
    gblnet_wait();
    through = true;
  });
  EXPECT_TRUE(gblnet_waiting());
  EXPECT_FALSE(through.load());
  fake_now = 90000;
  EXPECT_FALSE(gblnet_startup_event(GLBEV_POLL, 0, 0));
  node_task.join();
  EXPECT_TRUE(through.load());
}

// ---- Dump ----

TEST_F(GblnetTest, DumpLines) {
  comled_reset();  // link records only: no LED task in this process
  GBLNET_NODE& c = gblnet_node[3];
  c.client_node = TRUE;
  snprintf(c.ip_address_string, sizeof c.ip_address_string, "10.0.0.7");
  GBLNET_NODE& s = gblnet_node[12];
  s.client_node = FALSE;
  s.socket = 7;
  snprintf(s.ip_address_string, sizeof s.ip_address_string, "10.0.0.9");
  char line[120];
  gblnet_dump_node(0, 3, line, sizeof line);
  EXPECT_STREQ(line, "03:Client 10.0.0.7 skt=65535 (no resources)  comm=NONE     ");
  gblnet_dump_node(0, 12, line, sizeof line);
  EXPECT_STREQ(line, "12:Server 10.0.0.9 skt=00007 (no outputs)    comm=NONE     ");
  __queueBM_after(&s.srvr_opu_list, 40, s.srvr_opu_list.end, &s.srvr_opu_list.start, &s.srvr_opu_list.end, __FILE__,
                  __LINE__);
  s.comled_handle = _comled_register3(96, 0, 4000, 0x0A000009, 12, "VIDIRU2", __FILE__, __LINE__);
  ASSERT_NE(s.comled_handle, GBLNET_NO_COMLED);
  char expected[120];
  snprintf(expected, sizeof expected, "12:Server 10.0.0.9 skt=00007 (has outputs)   comm=%02u,%05lu ",
           static_cast<unsigned>(s.comled_handle), static_cast<unsigned long>(comled_debug_get_timer(s.comled_handle)));
  gblnet_dump_node(0, 12, line, sizeof line);
  EXPECT_STREQ(line, expected);
  __queueBM_after(&c.clnt_rsc_list, 5, c.clnt_rsc_list.end, &c.clnt_rsc_list.start, &c.clnt_rsc_list.end, __FILE__,
                  __LINE__);
  gblnet_dump_node(0, 3, line, sizeof line);
  EXPECT_STREQ(line, "03:Client 10.0.0.7 skt=65535 (has resources) comm=NONE     ");
  EXPECT_EQ(gblnet_dump_node(0, 64, line, sizeof line), 0);
  EXPECT_STREQ(line, "");
  // A short buffer is cut, never overrun.
  char small[12];
  EXPECT_EQ(gblnet_dump_node(0, 3, small, sizeof small), sizeof small - 1);
  EXPECT_STREQ(small, "03:Client 1");
  comled_unregister(s.comled_handle);
  s.comled_handle = GBLNET_NO_COMLED;
}

// ---- Definitions and connections, in a namespace of the test's own ----

// A TCP connection from `from` to the unit's port 10004; -1 when refused.
int connect_from(const char* from, const char* to) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, from, &a.sin_addr);
  sockaddr_in b{};
  b.sin_family = AF_INET;
  b.sin_port = htons(GBLNET_PORT);
  inet_pton(AF_INET, to, &b.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&b), sizeof b) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// TRUE once the unit has closed the connection (end of stream within ms).
bool closed_by_unit(int fd, int ms = 5000) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, ms) <= 0) return false;
  char c;
  return recv(fd, &c, 1, 0) == 0;
}

void define(DWORD address) { gblnet_clnt_define(0, "", "", address, 0, 0); }

TEST_F(GblnetTest, DefinitionsAndConnections) {
  vidiru_time = vidiru_time_default;
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks& c) {
    // Row 0 (NET1) is eth1, the unit's router-sharing interface, at 10.0.0.5; the
    // peers' addresses are on the loopback.
    NS_CHECK(c, nstest::sh("ip addr flush dev eth1") && nstest::sh("ip addr add 10.0.0.5/24 dev eth1") &&
                    nstest::sh("ip addr add 10.0.0.7/32 dev lo") && nstest::sh("ip addr add 10.0.0.9/32 dev lo"));
    etslink_net = comtcpip_etslink_ops;
    comtcpip_netcfg_reset();
    comm_tcpip_init();
    NS_CHECK(c, comm_tcpip_setup() == TRUE);
    TCPIP_installed = TRUE;
    exec_hooks._vidiru_get_local_IPDW = _vidiru_get_local_IPDW;
    comtcpip_network_device[COMTCPIP_EPORT_GBLNET] = 0;
    NS_CHECK(c, gblnet_local_ipdw() == 0x0A000005);
    comled_init();
    lock_level_error_detect = TRUE;  // lock order checked from here (a report is FATAL)
    error_fatal = TRUE;
    exec_task_thread_execute();

    // Without a client definition nothing listens and router events go nowhere.
    NS_CHECK(c, connect_from("10.0.0.7", "10.0.0.5") < 0);
    gblnet_event(GBLEVT_OUTPUT_STATUS, 0, 0);
    NS_CHECK(c, gblnet_manager_task_no == TASK_NONE);

    // The own address makes no node; a peer defined twice makes one client node.
    define(0x0A000005);
    define(0x0A000007);
    define(0x0A000007);
    NS_CHECK(c, tcptest::wait_until([] { return gblnet_client_nodelist.start != WORD_NONE; }));
    NS_CHECK(c, tcptest::wait_until([] { return exec_message_queue_empty(gblnet_manager_task_no) != FALSE; }));
    NS_CHECK(c, gblnet_nodetop == 63);
    NS_CHECK(c, gblnet_node[0].client_node && gblnet_node[0].ip_address == 0x0A000007);
    NS_CHECK(c, std::string(gblnet_node[0].ip_address_string) == "10.0.0.7");
    NS_CHECK(c, gblnet_node[0].task_no != TASK_NONE);
    NS_CHECK(c, tcptest::wait_until([] { return gblnet_node[0].ThreadID != GBLNET_UNBOUND; }));

    // The same peer connecting gets a server node with a task of its own.
    const int first = connect_from("10.0.0.7", "10.0.0.5");
    NS_CHECK(c, first >= 0);
    NS_CHECK(c, tcptest::wait_until([] { return gblnet_server_nodelist.start != WORD_NONE; }));
    NS_CHECK(c, gblnet_nodetop == 62);
    NS_CHECK(c, !gblnet_node[1].client_node && gblnet_node[1].ip_address == 0x0A000007);
    NS_CHECK(c, gblnet_node[1].task_no != TASK_NONE && gblnet_node[1].task_no != gblnet_node[0].task_no);
    NS_CHECK(c, gblnet_node[1].ThreadID == GBLNET_UNBOUND);
    // The node tasks wait out the hold-off and 75 s of run time; then the server task
    // takes the connection.
    gblnet_process_start = vidiru_time.now_ms() - 75000;
    gblnet_wait_end();
    NS_CHECK(c, tcptest::wait_until([] { return gblnet_node[1].socket != GBLNET_NO_SOCKET; }));
    const WORD held = gblnet_node[1].socket;
    // Reconnecting: the same node, the new connection, the old one closed.
    const int second = connect_from("10.0.0.7", "10.0.0.5");
    NS_CHECK(c, second >= 0);
    NS_CHECK(c, closed_by_unit(first));
    NS_CHECK(c, tcptest::wait_until([&] { return gblnet_node[1].socket != held && gblnet_node[1].socket != GBLNET_NO_SOCKET; }));
    NS_CHECK(c, gblnet_nodetop == 62);

    // 62 more client nodes fill the table; a 65th node is refused either way.
    for (DWORD i = 1; i <= 62; ++i) define(0x0A000100 + i);
    NS_CHECK(c, tcptest::wait_until([] { return gblnet_nodetop == 0; }));
    define(0x0A000201);
    const int refused = connect_from("10.0.0.9", "10.0.0.5");
    NS_CHECK(c, refused >= 0);
    NS_CHECK(c, closed_by_unit(refused));  // the mend: closed at once, no handle kept
    NS_CHECK(c, !closed_by_unit(second, 300));  // the existing nodes keep working
    char line[96];
    gblnet_dump_node(0, 1, line, sizeof line);
    NS_CHECK(c, std::string(line).rfind("01:Server 10.0.0.7 skt=", 0) == 0);
    close(first);
    close(second);
    close(refused);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(routertest::count_of(r.output, "GBLNET client node setup failed"), 1u) << r.output;
  EXPECT_EQ(routertest::count_of(r.output, "GBLNET server node setup failed"), 1u) << r.output;
  EXPECT_EQ(routertest::count_of(r.output, "FATAL"), 0u) << r.output;
}

// ---- The wire, the test playing the peer in both roles ----

const std::string ETX(1, '\x03');
const std::string NUL(1, '\0');

void set_router(MEMIDX r, DWORD flags, WORD interface_no) {
  auto* p = static_cast<ROUTER*>(array_lock_element(atp_router, r, __FILE__, __LINE__));
  ASSERT_NE(p, nullptr);
  p->flags = flags;
  p->interface_no = interface_no;
  array_unlock_element(atp_router, __FILE__, __LINE__);
}

// The peer's end of one node's connection (the unit connects to 10.0.0.7:10004).
struct PeerEnd {
  int fd = -1;
  std::string got;
  ~PeerEnd() {
    if (fd >= 0) close(fd);
  }
  bool send(const std::string& bytes) const {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Everything that arrives within ms of quiet.
  std::string read(int ms = 300) {
    std::string out;
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (poll(&p, 1, ms) > 0) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
};

// The peer's listening socket at 10.0.0.7:10004; -1 when it cannot be made.
int listen_as_peer() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(GBLNET_PORT);
  inet_pton(AF_INET, "10.0.0.7", &a.sin_addr);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) return -1;
  return fd;
}

// A node of the unit connected to the test's listener.
bool connect_node(WORD node, bool client, int listener, PeerEnd* peer) {
  GBLNET_NODE& n = gblnet_node[node];
  n.ip_address = 0x0A000007;
  snprintf(n.ip_address_string, sizeof n.ip_address_string, "10.0.0.7");
  n.client_node = client ? TRUE : FALSE;
  if (!gblnet_node_socket_setup(node, GBLNET_NO_SOCKET, TRUE)) return false;
  // The TCP layer connects on the first transfer.
  const BYTE probe[] = {'Z', 'H', 'E', 'L', 'L', 'O', '!', 0x03};
  if (_gblnet_send_message(node, probe, sizeof probe, 1000, __LINE__) != 0) return false;
  peer->fd = accept(listener, nullptr, nullptr);
  return peer->fd >= 0 && peer->read() == "ZHELLO!" + ETX;
}

std::vector<std::string> messages_of(const std::string& bytes) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\x03') {
      out.push_back(bytes.substr(start, i + 1 - start));
      start = i + 1;
    }
  return out;
}

class WireTest : public GblnetTest {
 protected:
  template <typename Body>
  void in_link(Body body) {
    vidiru_time = vidiru_time_default;
    const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks&) {
      if (!nstest::sh("ip addr add 10.0.0.7/32 dev lo")) _exit(91);
      comtcpip_sock_init();
      TCPIP_installed = TRUE;
      exec_hooks.my_interface_no = [] { return WORD{3}; };
      const int listener = listen_as_peer();
      if (listener < 0) _exit(92);
      PeerEnd server_peer, client_peer;
      // Node 1 serves the peer, node 0 uses it.
      if (!connect_node(1, false, listener, &server_peer) || !connect_node(0, true, listener, &client_peer)) _exit(93);
      body(server_peer, client_peer);
      fflush(stdout);
      _exit(::testing::Test::HasFailure() ? 1 : 0);
    });
    EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 15000 ? r.output.size() - 15000 : 0);
  }
  static WORD serve(PeerEnd& peer, const std::string& bytes) {
    EXPECT_TRUE(peer.send(bytes));
    return gblnet_receive(1, 1, 250, gblnet_server_receiver);
  }
  static WORD use(PeerEnd& peer, const std::string& bytes) {
    EXPECT_TRUE(peer.send(bytes));
    return gblnet_receive(1, 0, 250, gblnet_client_receiver);
  }
};

TEST_F(WireTest, ResourceListsBothWays) {
  in_link([&](PeerEnd& server_peer, PeerEnd& client_peer) {
    const MEMIDX vid = make_router("VID"), aud = make_router("AUD"), predef = make_router("_PREDEF");
    const MEMIDX fixed = make_router("FIX"), other = make_router("OTHER");
    for (MEMIDX r : {vid, aud, predef}) set_router(r, ROUTER_FLAG_EXPLICIT, 3);
    set_router(fixed, ROUTER_FLAG_EXPLICIT | ROUTER_FLAG_STATIC, 3);
    set_router(other, ROUTER_FLAG_EXPLICIT | ROUTER_FLAG_REMOTE, 4);
    EXPECT_EQ(serve(server_peer, "ZQRL" + ETX), 0);
    const std::string reply = server_peer.read();
    EXPECT_EQ(reply, "ZRRL02VID" + NUL + "AUD" + NUL + ETX);
    EXPECT_EQ(reply.size(), 15u);
    // A standby unit lists nothing.
    panel_standin_answers({.local_active = FALSE, .present = FALSE, .local_master = FALSE});
    serve(server_peer, "ZQRL" + ETX);
    EXPECT_EQ(server_peer.read(), "ZRRL00" + ETX);
    panel_standin_reset();

    // As a user: the routers the peer names are hosted by node 0; a reply of none
    // returns them to pending.
    const MEMIDX rr = make_router("RR"), ss = make_router("SS");
    gblnet_remote_resource_collect();
    EXPECT_EQ(use(client_peer, "ZRRL03RR" + NUL + "SS" + NUL + "VID" + NUL + ETX), 0);
    expect_state(rr, 0, "named RR");
    expect_state(ss, 0, "named SS");
    expect_local(vid, "own routers are never assigned");
    use(client_peer, "ZRRL01SS" + NUL + ETX);
    expect_state(rr, 64, "no longer named");
    use(client_peer, "ZRRL00" + ETX);
    expect_state(ss, 64, "a standby's empty list");
  });
}

TEST_F(WireTest, SubscriptionsAndStatus) {
  in_link([&](PeerEnd& server_peer, PeerEnd&) {
    const MEMIDX vid = make_router("VID");
    set_router(vid, ROUTER_FLAG_EXPLICIT, 3);
    const MEMIDX far = make_router("FAR");  // implicit: not this unit's to give
    find_router_input(vid, "002[0]", TRUE, FALSE);
    // The output does not exist yet: made and granted, its status follows.
    const std::string entry = "VID::001[0]" + NUL;
    EXPECT_EQ(serve(server_peer, "ZQSS01" + entry + ETX), 0);
    std::string got = server_peer.read();
    std::vector<std::string> m = messages_of(got);
    ASSERT_EQ(m.size(), 2u) << got;
    EXPECT_EQ(m[0], "ZRSS01" + entry + ETX);
    EXPECT_EQ(m[1], "DO000VID" + NUL + "001[0]" + NUL + ETX);
    const MEMIDX out = get_router_output_index(vid, "001[0]", 1);
    ASSERT_NE(out, NONE);
    EXPECT_EQ(gblnet_node[1].srvr_opu_list.count, 1);
    // A crosspoint change of a subscribed output goes to the subscriber.
    ASSERT_TRUE(router_write_names(vid, out, 1, TRUE, FALSE, 1, "002[0]\0"));
    gblnet_remote_router_status_update(1, out, TRUE, 1000);
    gblnet_send_txbuffer(1, 1000);
    EXPECT_EQ(server_peer.read(), "DO001VID" + NUL + "001[0]" + NUL + "002[0]" + NUL + ETX);

    // A local and a non-local router in one request: the granted entry is confirmed
    // with its status, the other named back.
    const std::string local = "VID::003[0]" + NUL, remote = "FAR::001[0]" + NUL;
    (void)far;
    serve(server_peer, "ZQSS02" + local + remote + ETX);
    m = messages_of(server_peer.read());
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0], "ZRSS01" + local + ETX);
    EXPECT_EQ(m[1], "DO000VID" + NUL + "003[0]" + NUL + ETX);
    EXPECT_EQ(m[2], "ZRSN01" + remote + ETX);
  });
}

TEST_F(WireTest, SubscriptionRequestsAreBatchedWithinTheBuffer) {
  in_link([&](PeerEnd&, PeerEnd& client_peer) {
    struct Case {
      const char* router;
      int outputs;
      const char* format;
      std::vector<int> counts;
    };
    const Case cases[] = {{"RR", 120, "%03d[0]", {50, 50, 20}},
                          {"ROUTER_NAME_OF_20_CH", 60, "OUTPUT_NAME_OF_%05d", {47, 13}}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.router);
      const MEMIDX r = make_router(c.router);
      for (int i = 0; i < c.outputs; ++i) {
        char name[32];
        snprintf(name, sizeof name, c.format, i);
        ASSERT_NE(find_router_output(r, name, TRUE, TRUE), NONE);
      }
      gblnet_resource_identify(r, 0);
      gblnet_router_subscription_request_all(0, r, 1000);
      const std::vector<std::string> m = messages_of(client_peer.read());
      ASSERT_EQ(m.size(), c.counts.size());
      for (size_t i = 0; i < m.size(); ++i) {
        EXPECT_EQ(m[i].substr(0, 4), "ZQSS");
        EXPECT_EQ(std::stoi(m[i].substr(4, 2), nullptr, 16), c.counts[i]);
        EXPECT_LE(m[i].size(), 2048u);
      }
      EXPECT_EQ(gblnet_node[0].clnt_srq_list.count, c.outputs);
      // The grant of the first batch takes its outputs off the waiting list.
      use(client_peer, "ZRSS" + m[0].substr(4, m[0].size() - 5) + ETX);
      EXPECT_EQ(gblnet_node[0].clnt_srq_list.count, c.outputs - c.counts[0]);
      for (QUEUEBM_START* q : {&gblnet_node[0].clnt_srq_list, &gblnet_node[0].clnt_rsc_list})
        while (q->start != WORD_NONE) __unqueueBM(q, nullptr, q->start, &q->start, &q->end, __FILE__, __LINE__);
    }
  });
}

TEST_F(WireTest, ReceiveFramingAndControlMessages) {
  in_link([&](PeerEnd& server_peer, PeerEnd& client_peer) {
    // "ZHELLO?": the held bytes first, then "ZHELLO!".
    const BYTE held[] = {'Z', 'R', 'R', 'L', '0', '0', 0x03};
    gblnet_write_txbuffer(1, held, sizeof held, 1000, nullptr);
    EXPECT_EQ(serve(server_peer, "ZHELLO?" + ETX), 0);
    EXPECT_EQ(server_peer.read(), "ZRRL00" + ETX + "ZHELLO!" + ETX);
    // A bare ETX is traffic, dispatched nowhere; a lone "Z" closes nothing.
    EXPECT_EQ(serve(server_peer, ETX), 0);
    EXPECT_EQ(serve(server_peer, "Z" + ETX), 0);
    EXPECT_EQ(serve(server_peer, "ZCLOS" + ETX), 0);
    EXPECT_NE(gblnet_node[1].socket, GBLNET_NO_SOCKET);
    EXPECT_EQ(server_peer.read(), "");
    EXPECT_EQ(gblnet_receive(1, 1, 250, gblnet_server_receiver), 1);  // nothing arrived

    // A "DO" split across a read time-out is applied whole.
    const MEMIDX rr = make_router("RR");
    const MEMIDX out = find_router_output(rr, "001[1]", TRUE, TRUE);
    find_router_input(rr, "002[1]", TRUE, FALSE);
    ASSERT_NE(out, NONE);
    EXPECT_EQ(use(client_peer, "DO001RR" + NUL + "001["), 1);
    EXPECT_EQ(use(client_peer, "1]" + NUL + "002[1]" + NUL + ETX), 0);
    char text[300] = {};
    get_router_status("RR::001[1]", text, sizeof text, FALSE, FALSE, EXP_NULL, DEVIDX_NONE, TOOBJ_NULL);
    EXPECT_STREQ(text, "002[1]");

    // "ZCLOSE" closes.
    EXPECT_EQ(serve(server_peer, "ZCLOSE" + ETX), 0);
    EXPECT_EQ(gblnet_node[1].socket, GBLNET_NO_SOCKET);
    EXPECT_EQ(gblnet_receive(1, 1, 250, gblnet_server_receiver), 2);
  });
}

// ---- The node tasks on the clock seam ----

// Each pause moves the seam's clock ten times its length, so that seconds of the
// program's timers pass in a fraction of the time (the socket waits stay real). While
// the watched peer socket holds something the test has not read yet (a message, or the
// close), the clock stands still: the test reads the time a message came at however
// late it gets to run. So it does while a connection waits on the test's listener and
// while the test takes it: the client may send before the test has accepted.
std::atomic<DWORD> task_now{1000};
std::atomic<int> task_watched_fd{-1};
std::atomic<int> task_listener_fd{-1};
std::atomic<bool> task_accepting{false};
DWORD task_clock() { return task_now.load(); }
bool task_unread(int fd) {
  pollfd p{fd, POLLIN, 0};
  return fd >= 0 && poll(&p, 1, 0) > 0;
}
void task_wait(DWORD ms) {
  if (!task_accepting.load() && !task_unread(task_listener_fd.load()) && !task_unread(task_watched_fd.load()))
    task_now += ms * 10;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST_F(WireTest, ClientTaskKeepsAliveClosesASilentPeerAndSaysCloseWhenDone) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks&) {
    if (!nstest::sh("ip addr add 10.0.0.7/32 dev lo")) _exit(91);
    comtcpip_sock_init();
    TCPIP_installed = TRUE;
    vidiru_time.now_ms = task_clock;
    vidiru_time.wait_ms = task_wait;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
    const int listener = listen_as_peer();
    if (listener < 0) _exit(92);
    // Hold-off and run time over, start-up window closed.
    gblnet_startup_state = GLBST_READY;
    gblnet_wait_end();
    gblnet_process_start = task_clock() - 75000;
    gblnet_startup = 0;
    comled_init();
    exec_task_thread_execute();
    const MEMIDX rr = make_router("RR");
    gblnet_remote_resource_collect();
    gblnet_clnt_define_execute(0, 0x0A000007);
    ASSERT_EQ(gblnet_node[0].ip_address, 0x0A000007u);
    const WORD request[2] = {2, GBLEVT_CLIENT_RSCREQ};
    gblnet_node_task_post(0, 2, request);

    task_listener_fd = listener;
    auto accept_peer = [&](PeerEnd* peer) {
      pollfd p{listener, POLLIN, 0};
      ASSERT_GT(poll(&p, 1, 10000), 0);
      // The waiting connection holds the clock; so does the flag until the accepted
      // end is watched.
      task_accepting = true;
      peer->fd = accept(listener, nullptr, nullptr);
      task_watched_fd = peer->fd;
      task_accepting = false;
    };
    // The next message within 10 s of real time, and the seam's time it came at: read
    // before its last byte (or the close) is taken, while the clock still stands. Once
    // all is read the tasks' waits move the clock again, however soon the test looks.
    auto next = [](PeerEnd& peer, DWORD* at) {
      std::string m;
      char c;
      pollfd p{peer.fd, POLLIN, 0};
      while (poll(&p, 1, 10000) > 0) {
        const DWORD before = task_clock();
        const ssize_t n = recv(peer.fd, &c, 1, 0);
        if (n <= 0) {
          if (at) *at = before;
          task_watched_fd = -1;  // the close is read: time runs on to the reconnection
          return std::string("EOF");
        }
        m += c;
        if (c == '\x03') {
          if (at) *at = before;
          break;
        }
      }
      return m;
    };
    PeerEnd peer;
    accept_peer(&peer);
    // The clock stands while "ZQRL" is unread; the answer goes out at that time.
    DWORD answered = 0;
    EXPECT_EQ(next(peer, &answered), "ZQRL" + ETX);
    ASSERT_TRUE(peer.send("ZRRL01RR" + NUL + ETX));
    // Hosting RR, the client sends "ZHELLO?" every 10 s; unanswered, it closes the
    // connection after 15 s of silence.
    DWORD t1 = 0, t2 = 0, closed = 0;
    EXPECT_EQ(next(peer, &t1), "ZHELLO?" + ETX);
    EXPECT_EQ(next(peer, &t2), "EOF");
    closed = t2;
    EXPECT_GE(t1 - answered, 10000u);
    EXPECT_LT(t1 - answered, 12000u);
    EXPECT_GE(closed - answered, 15000u);
    EXPECT_LT(closed - answered, 20000u);  // the test clock moves 1 s a pass
    expect_state(rr, 0, "a silent host keeps its routers");
    // The next keep-alive connects again; the first answer starts the client over with
    // a resource list request. Once RR is this unit's own and nothing is pending, the
    // client says "ZCLOSE" and closes.
    PeerEnd again;
    accept_peer(&again);
    EXPECT_EQ(next(again, nullptr), "ZHELLO?" + ETX);
    ASSERT_TRUE(again.send("ZHELLO!" + ETX));
    EXPECT_EQ(next(again, nullptr), "ZQRL" + ETX);
    ASSERT_TRUE(again.send("ZRRL01RR" + NUL + ETX));
    EXPECT_EQ(next(again, nullptr), "ZHELLO?" + ETX);
    ASSERT_TRUE(again.send("ZHELLO!" + ETX));
    expect_state(rr, 0, "hosted again");
    set_router(rr, ROUTER_FLAG_EXPLICIT, 3);
    std::string m, seen;
    for (int i = 0; i < 4; ++i) {
      m = next(again, nullptr);
      seen += m + "|";
      if (m != "ZHELLO?" + ETX) break;
      ASSERT_TRUE(again.send("ZHELLO!" + ETX));
    }
    EXPECT_EQ(m, "ZCLOSE" + ETX) << seen;
    EXPECT_EQ(next(again, nullptr), "EOF");
    expect_local(rr, "became local at the keep-alive check");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 15000 ? r.output.size() - 15000 : 0);
}

// The manager's queue waits on the seam: a wait that finds nothing moves the clock by
// its time-out (after a short real pause, so that other tasks get their turn).
RETURN_CODE seam_pend(TASKHDL task, WORD* type, void* body, WORD buflen, LONG timeout) {
  const RETURN_CODE rc = exec_message_pend(task, type, body, buflen, EXEC_PEND_POLL, nullptr);
  if (rc == EXEC_RET_MAILBOX_FULL || timeout < 0) return rc;
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  task_now += static_cast<DWORD>(timeout);
  return EXEC_RET_TIMEOUT;
}

TEST_F(WireTest, ManagerDefinesPeersDuringTheHoldOffAndAsksClientsInTurn) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks&) {
    comtcpip_sock_init();
    TCPIP_installed = TRUE;
    comled_init();
    for (HANDLE& e : cfg_setup_wait_ctrl) e = CreateEvent(nullptr, TRUE, TRUE, "cfg_setup_wait");
    vidiru_time.now_ms = task_clock;
    vidiru_time.wait_ms = [](DWORD ms) {
      task_now += ms;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    gblnet_message_pend = seam_pend;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
    gblnet_init();
    // A hold-off device that never reports: the hold-off lasts 240 s.
    gblnet_startup_event(GLBEV_DRS, 69, 1);
    const MEMIDX rr = make_router("RR");
    for (DWORD peer : {0x0A000007u, 0x0A000008u, 0x0A000009u}) gblnet_clnt_define(0, nullptr, nullptr, peer, 0, 0);
    exec_task_thread_execute();
    // The definitions are carried out while the hold-off still runs.
    EXPECT_TRUE(tcptest::wait_until([] { return gblnet_nodetop == 61; }, 10000));
    EXPECT_EQ(gblnet_startup_state, GLBST_DRS);
    EXPECT_NE(gblnet_node[0].task_no, TASK_NONE);
    EXPECT_NE(gblnet_node[2].task_no, TASK_NONE);
    // After it, each idle pass asks the next client for its routers.
    EXPECT_TRUE(tcptest::wait_until([] { return gblnet_startup_state == GLBST_READY; }, 20000));
    EXPECT_TRUE(tcptest::wait_until(
        [] {
          return gblnet_debug_event[0][4] >= 1 && gblnet_debug_event[1][4] >= 1 && gblnet_debug_event[2][4] >= 1;
        },
        30000));
    const int asked = gblnet_debug_event[0][4] + gblnet_debug_event[1][4] + gblnet_debug_event[2][4];
    EXPECT_LE(std::abs(gblnet_debug_event[0][4] - gblnet_debug_event[2][4]), 1) << asked;
    expect_state(rr, 64, "pending while nobody names it");
    // With no router to look for, every client is told to close.
    set_router(rr, ROUTER_FLAG_EXPLICIT, 3);
    EXPECT_TRUE(tcptest::wait_until(
        [] {
          return gblnet_debug_event[0][6] >= 1 && gblnet_debug_event[1][6] >= 1 && gblnet_debug_event[2][6] >= 1;
        },
        30000));
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 15000 ? r.output.size() - 15000 : 0);
}

TEST_F(WireTest, ServerTaskClosesASilentSubscriberAndResendsItsStatusWhenHeardAgain) {
  const qmxtest::ChildResult r = nstest::in_namespace([&](nstest::ChildChecks&) {
    if (!nstest::sh("ip addr add 10.0.0.7/32 dev lo")) _exit(91);
    comtcpip_sock_init();
    TCPIP_installed = TRUE;
    comled_init();
    vidiru_time.now_ms = task_clock;
    vidiru_time.wait_ms = task_wait;
    gblnet_message_pend = seam_pend;
    exec_hooks._vidiru_get_local_IPDW = [](int) -> DWORD { return 0x0A000005; };
    exec_hooks.my_interface_no = [] { return WORD{3}; };
    const int listener = listen_as_peer();
    if (listener < 0) _exit(92);
    gblnet_startup_state = GLBST_READY;
    gblnet_wait_end();
    gblnet_process_start = task_clock() - 75000;
    gblnet_startup = 0;
    exec_task_thread_execute();
    const MEMIDX vid = make_router("VID");
    set_router(vid, ROUTER_FLAG_EXPLICIT, 3);
    // The subscriber's connection: a handle to the test's end, handed to the server
    // node as an accepted one would be.
    auto link = [&](PeerEnd* peer, WORD* handle) {
      WORD& h = *handle;
      ASSERT_TRUE(gblnet_socket_setup(0x0A000007, &h));
      const BYTE probe[] = {'Z', 'H', 'E', 'L', 'L', 'O', '!', 0x03};
      WORD size = sizeof probe;
      _TCPIPSendBuffer(h, probe, &size, 1000, FALSE, __FILE__, __LINE__);
      peer->fd = accept(listener, nullptr, nullptr);
      ASSERT_EQ(peer->read(), "ZHELLO!" + ETX);
    };
    PeerEnd first;
    WORD h = GBLNET_NO_SOCKET;
    link(&first, &h);
    gblnet_srvr_define_execute(0, 0x0A000007, h);
    // Read before the request goes: the server may hear it and stamp it before this
    // thread runs again.
    const DWORD asked = task_clock();
    ASSERT_TRUE(first.send("ZQSS01VID::001[0]" + NUL + ETX));
    const std::string status = "DO000VID" + NUL + "001[0]" + NUL + ETX;
    // The grant and the status, then, silent for more than 20 s, the server closes
    // its side (the read ends at the close).
    EXPECT_EQ(first.read(5000), "ZRSS01VID::001[0]" + NUL + ETX + status);
    char c;
    pollfd p{first.fd, POLLIN, 0};
    EXPECT_GT(poll(&p, 1, 10000), 0);
    EXPECT_EQ(recv(first.fd, &c, 1, 0), 0);
    EXPECT_GT(task_clock() - asked, 20000u);
    EXPECT_EQ(gblnet_node[0].socket, GBLNET_NO_SOCKET);
    // The subscriber comes back: its first message brings the status of every output
    // it had subscribed to.
    PeerEnd second;
    link(&second, &h);
    const WORD adopt[3] = {3, GBLEVT_SRVRDEF, h};
    gblnet_node_task_post(0, 3, adopt);
    ASSERT_TRUE(second.send("ZHELLO?" + ETX));
    EXPECT_EQ(second.read(3000), "ZHELLO!" + ETX + status);
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output.substr(r.output.size() > 15000 ? r.output.size() - 15000 : 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
