// TSL TCP client over loopback: 200 displays of one driver port at two addresses
// (100 each), listeners on 127.0.0.2 and 127.0.0.3.
//   BM_AllChanged: every display changed at once; time until the last message is at
//   both listeners (goal: within 20 ms).
//   BM_OneChange: one display changed; time until its message is at its listener
//   (goal: p99 under 1 ms; the p99 is reported as a counter).
//   BM_OneChangeAfterIdle: the same, each change after 30 ms of quiet (the pace of
//   BM_Kldk2OneChange below), shown for comparison, no goal: after a quiet spell the
//   driver's task and the listener wake on idle processors, which on a virtual machine
//   costs far more than a wake-up in a busy stream of changes.
// The networked RDU driver against it, in the same run: one port "BNR" with two
// connections (listeners on 127.0.0.4 and 127.0.0.5) and 200 frames "BNR::f<n>".
//   BM_RdunetOneChange: one frame changed; time until its message is at both
//   listeners (goal: p99 within 1.5 x BM_OneChange's).
//   BM_RdunetAllChanged: every frame changed at once, "StartupDelay=NoDelay"; time
//   until the last frame's message is at both listeners (goal: within 2.5 x
//   BM_AllChanged, which sends half as many messages).
// The VIPNET driver against it, in the same run: one port "BVIP" of 200 displays at two
// addresses (listeners on 127.0.0.6 and 127.0.0.7).
//   BM_VipnetOneChange: one display's expression changed and its evaluation requested;
//   time until its message is at its listener (goal: p99 within 1.5 x BM_OneChange's).
// The Kaleido-K2 / Alto driver against it, in the same run: one service node "BK2" at
// 127.0.0.8 with 100 frames "BK2::1" to "BK2::100", played by a node on 127.0.0.8:13000
// (the node's fixed port: run the program in a network namespace of its own when the
// port is taken) that answers each frame's transfer with "<ack/>" once its last message
// has come, and every other message on its own. Each change sets a frame's expression
// and posts it as the status-device core does; the node's task evaluates the frame and
// sends its transfer (label and status message) on its connection.
//   BM_Kldk2OneChange: one frame changed; time until its whole transfer is at the node
//   (goal: p99 within 1.5 x BM_OneChange's, p99_vs_one; p99_vs_idle compares with
//   BM_OneChangeAfterIdle).
//   BM_Kldk2AllChanged: the 100 frames changed at once; time until every frame's
//   transfer is at the node (goal: within 100 x 25 ms: each transfer waits for its
//   answer and the receive goes on 20 ms past it; max_vs_goal).
// The node task's own waits run at their nominal length; its start-up countdown is cut
// short. After each round the task is given 30 ms to finish that receive, so the next
// post finds it waiting.
// The Barco wall client against it, in the same run when the program runs in a network
// namespace of its own (QMX_UMD_NETNS set: the wall's port 8881 is fixed): a wall
// controller on 127.0.0.8 listing one module "Left" at 127.0.0.9, both answering every
// packet at once, and the wall's task running.
//   BM_BarcoChangePost: one source's result changed and its change post made, the wall
//   task idle; time until the source's packet is at its module (goal: p99 within
//   2 x BM_OneChange's, p99_vs_one). Each change comes after 20 ms of quiet, so the
//   task and the module wake on idle processors: p99_vs_idle compares with
//   BM_OneChangeAfterIdle, the same kind of wait. Heartbeats and the online timer are
//   kept out of the way.
// Fixed waits of the TSL, RDU and Barco drivers run at a tenth of their length so the set-up
// is quick.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "drivers/display/rdunet.h"
#include "drivers/multiviewer/barco_internal.h"
#include "drivers/multiviewer/multiviewer_time.h"
#include "drivers/display/vipnet.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/multiviewer/kldk2_internal.h"
#include "statdev/statdev_hooks.h"
#include "drivers/umd/rdutslc.h"
#include "drivers/umd/tsl4_message.h"
#include "support/fake_peer.h"
#include "tally/tally_sdr.h"
#include "support/netns_rerun.h"
#include "umd_bench_env.h"
#include "support/driver_table_fake.h"

namespace {

constexpr int kPerAddress = 100;

struct Bench {
  tslctest::FakeDisplay* a = nullptr;
  tslctest::FakeDisplay* b = nullptr;
  std::vector<SDVIDX> displays;  // first kPerAddress at a, then at b
};

std::vector<BYTE> message(WORD id, const std::string& result) {
  char text[TSL4_RESULT_TEXT_SIZE];
  BYTE ca = 0;
  BYTE cb = 0;
  TSL4_SHARED shared;
  tsl4_halves_read(tsl4_halves(result.c_str(), 1, nullptr, 0), text, &ca, &cb, &shared);
  const WORD n = rdutslc::tsl_form_cmd3(id, text, shared.tally_bits, ca, cb, shared.justify, 4);
  return std::vector<BYTE>(text, text + n);
}

using umdbench::holds;
using umdbench::result_set;

Bench& bench() {
  static Bench made = [] {
    Bench b;
    umdbench::environment_start(10);
    rdutslc_init();

    b.a = new tslctest::FakeDisplay("127.0.0.2");
    b.b = new tslctest::FakeDisplay("127.0.0.3", b.a->port());
    const SDVIDX port = sdvalloc_port_create("BENCH::d", 1, 121, 0, 2 * kPerAddress + 3);
    for (int i = 0; i < 2 * kPerAddress; ++i) {
      const SDVIDX index = sdvalloc_device_create(port);
      statdev_clear(index);
      const std::string name = "BENCH::d" + std::to_string(i);
      const std::string key = "KB" + std::to_string(i);
      const DWORD address = i < kPerAddress ? b.a->address() : b.b->address();
      if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
          !statdev_setup(index, 1, 0, address, b.a->port(), 1, 0, 16, SD_RDU_TSLC))
        std::abort();
      {
        STATDEV_WRITE(w, index);
        w.sd->id = static_cast<WORD>(1 + i % kPerAddress);
        w.sd->section = 1;
      }
      result_set(index, "START");
      if (!rdutslc_setup(0, address, 0, "", 121, index, TRUE)) std::abort();
      b.displays.push_back(index);
    }
    // Every display has gone out once and the port is in its normal state.
    const WORD p = rdutslc_port_of("BENCH");
    if (!tslctest::wait_until([&] { return rdutslc_task_state(p) == TASK_NORMAL; }, 60000)) std::abort();
    if (!tslctest::wait_until([&] { return holds(*b.b, message(kPerAddress, "START")); }, 60000)) std::abort();
    tslctest::wait_until([] { return false; }, 2000);
    return b;
  }();
  return made;
}

void BM_AllChanged(benchmark::State& state) {
  Bench& b = bench();
  int round = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    b.a->clear();
    b.b->clear();
    const auto last_a = message(kPerAddress, text);
    const auto last_b = message(kPerAddress, text);
    const auto start = std::chrono::steady_clock::now();
    for (SDVIDX index : b.displays) {
      result_set(index, text);
      rdutslc_change_post(index);
    }
    while (!holds(*b.a, last_a) || !holds(*b.b, last_b)) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_AllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// The p99 of BM_OneChange and of BM_OneChangeAfterIdle of this run, seconds; 0 until
// they ran.
double one_change_p99 = 0;
double one_change_idle_p99 = 0;

// The median of the latencies (seconds) as the counter p50_us.
void p50_counter(benchmark::State& state, std::vector<double> latencies) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  state.counters["p50_us"] = latencies[latencies.size() / 2] * 1e6;
}

// One display changed per round; `idle_ms` of quiet after each round. The p99 (seconds).
double one_change(benchmark::State& state, int idle_ms) {
  Bench& b = bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const SDVIDX index = b.displays[static_cast<size_t>(round) % b.displays.size()];
    const bool at_a = static_cast<size_t>(round) % b.displays.size() < kPerAddress;
    tslctest::FakeDisplay& listener = at_a ? *b.a : *b.b;
    const std::string text = "ONE " + std::to_string(++round);
    const WORD id = static_cast<WORD>(1 + (round - 1) % kPerAddress);
    const auto expected = message(id, text);
    listener.clear();
    const auto start = std::chrono::steady_clock::now();
    result_set(index, text);
    rdutslc_change_post(index);
    while (!holds(listener, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    if (idle_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(idle_ms));
  }
  p50_counter(state, latencies);
  umdbench::latency_counters(state, latencies);
  return latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
}

void BM_OneChange(benchmark::State& state) { one_change_p99 = one_change(state, 0); }
BENCHMARK(BM_OneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// The same with the Kaleido-K2 node task's pace: each change after 30 ms of quiet (see
// BM_Kldk2OneChange).
void BM_OneChangeAfterIdle(benchmark::State& state) { one_change_idle_p99 = one_change(state, 30); }
BENCHMARK(BM_OneChangeAfterIdle)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

[[noreturn]] void net_fail(int line) {
  fprintf(stderr, "rdunet benchmark set-up failed at line %d\n", line);
  std::abort();
}

// The networked RDU driver's port with its two connections and kFrames frames.
constexpr int kFrames = 200;

struct NetBench {
  tslctest::FakeDisplay* a = nullptr;
  tslctest::FakeDisplay* b = nullptr;
  std::vector<SDVIDX> frames;
};

// The frame message of display `id` with `text` at the global intensity.
std::vector<BYTE> frame_message(WORD id, const std::string& text) {
  const std::string m =
      "%" + std::to_string(id) + "D%" + std::to_string(rdu_global_intensity) + "I%1S" + text + "%0S%Z";
  return std::vector<BYTE>(m.begin(), m.end());
}

SDVIDX net_device(SDVIDX port, const std::string& name, SDTYPE type, DWORD address, WORD ipport, WORD id) {
  static int keys = 0;
  const SDVIDX index = sdvalloc_device_create(port);
  statdev_clear(index);
  const std::string key = "KN" + std::to_string(++keys);
  if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
      !statdev_setup(index, 1, 0, address, ipport, 1, 0, 16, type))
    net_fail(__LINE__);
  STATDEV_WRITE(w, index);
  w.sd->id = id;
  w.sd->section = 1;
  w.sd->ipaddress = address;
  w.sd->ipport = ipport;
  if (type == SD_RDU_2110FRM) w.sd->flags |= SDFLAG_ID_4DIGIT;
  return index;
}

NetBench& net_bench() {
  static NetBench made = [] {
    NetBench b;
    bench();  // the common environment, started once
    if (!rdunet::rdu2110e_msg_init()) net_fail(__LINE__);
    static const DRIVER_DESC post = {.name = "RDU2110E",
                                     .eval_form = SD_EVAL_TRACED,
                                     .change_post = rdunet::rdu2110e_msg_change_post,
                                     .takes_direct_text = TRUE};
    for (SDTYPE t : {SD_RDU_2110NET, SD_RDU_2110FRM, SD_RDU_HVNET, SD_RDU_HVFRM}) test_drivers().set(t, &post, false);
    rdunet::rdu2110e_variable_hdlr(SV_RDUNET_PARM, "StartupDelay=NoDelay;");
    b.a = new tslctest::FakeDisplay("127.0.0.4");
    b.b = new tslctest::FakeDisplay("127.0.0.5", b.a->port());
    const SDVIDX port = sdvalloc_port_create("BNR::x", 1, 122, 0, kFrames + 3);
    const SDVIDX c1 = net_device(port, "BNR-1", SD_RDU_2110NET, b.a->address(), b.a->port(), 0);
    const SDVIDX c2 = net_device(port, "BNR-2", SD_RDU_2110NET, b.b->address(), b.b->port(), 0);
    if (!rdunet::rdu2110net_msg_setup(0, b.a->address(), 0, "", rdunet::RDUNET_MODEL_NET, c1, TRUE) ||
        !rdunet::rdu2110net_msg_setup(0, b.b->address(), 0, "", rdunet::RDUNET_MODEL_NET, c2, TRUE))
      net_fail(__LINE__);
    for (int i = 0; i < kFrames; ++i) {
      const SDVIDX f = net_device(port, "BNR::f" + std::to_string(i), SD_RDU_2110FRM, 0, 0, static_cast<WORD>(1 + i));
      result_set(f, "START");
      if (!rdunet::rdu2110frm_msg_setup(0, 0, 0, "", rdunet::RDUNET_MODEL_FRM, f, TRUE)) net_fail(__LINE__);
      b.frames.push_back(f);
    }
    // Every frame has gone out once and the port is in its normal state.
    const WORD p = rdunet::rdu2110e_port_of("BNR");
    if (p >= rdunet::RDUNET_PORTS) net_fail(__LINE__);
    const auto last = frame_message(kFrames, "START");
    if (!tslctest::wait_until([&] {
          return rdunet::rdu_msg_ctrl[p].task_state == TASK_NORMAL && holds(*b.a, last) && holds(*b.b, last);
        }, 60000)) {
      const std::vector<BYTE> got = b.a->bytes();
      std::abort();
    }
    tslctest::wait_until([] { return false; }, 2000);
    return b;
  }();
  return made;
}

void BM_RdunetAllChanged(benchmark::State& state) {
  NetBench& b = net_bench();
  int round = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    b.a->clear();
    b.b->clear();
    const auto last = frame_message(kFrames, text);
    const auto start = std::chrono::steady_clock::now();
    for (SDVIDX index : b.frames) {
      result_set(index, text);
      rdunet::rdu2110e_msg_change_post(index);
    }
    while (!holds(*b.a, last) || !holds(*b.b, last)) std::this_thread::yield();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(BM_RdunetAllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_RdunetOneChange(benchmark::State& state) {
  NetBench& b = net_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const size_t slot = static_cast<size_t>(round) % b.frames.size();
    const std::string text = "ONE " + std::to_string(++round);
    const auto expected = frame_message(static_cast<WORD>(1 + slot), text);
    b.a->clear();
    b.b->clear();
    const auto start = std::chrono::steady_clock::now();
    result_set(b.frames[slot], text);
    rdunet::rdu2110e_msg_change_post(b.frames[slot]);
    while (!holds(*b.a, expected) || !holds(*b.b, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_RdunetOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

struct VipBench {
  tslctest::FakeDisplay* a = nullptr;
  tslctest::FakeDisplay* b = nullptr;
  std::vector<SDVIDX> displays;  // first kPerAddress at a, then at b
};

std::vector<BYTE> vip_message(WORD id, const std::string& text) {
  const std::string m = "%" + std::to_string(id) + "D%0I%1S" + text + "%0S%Z";
  return std::vector<BYTE>(m.begin(), m.end());
}

// The expression of a display: a plain text, which evaluates to itself.
void expression_set(SDVIDX index, const std::string& text) {
  STATDEV_WRITE(w, index);
  snprintf(w.sd->text[0], sizeof w.sd->text[0], "%s", text.c_str());
}

VipBench& vip_bench() {
  static VipBench made = [] {
    VipBench b;
    bench();  // the common environment, started once
    vipnet::vipnet_init();
    b.a = new tslctest::FakeDisplay("127.0.0.6");
    b.b = new tslctest::FakeDisplay("127.0.0.7", b.a->port());
    const SDVIDX port = sdvalloc_port_create("BVIP::d", 1, 115, 0, 2 * kPerAddress + 3);
    for (int i = 0; i < 2 * kPerAddress; ++i) {
      const DWORD address = i < kPerAddress ? b.a->address() : b.b->address();
      const SDVIDX d = net_device(port, "BVIP::d" + std::to_string(i), SD_RDU_VIPNET, address, b.a->port(),
                                  static_cast<WORD>(1 + i % kPerAddress));
      expression_set(d, "START");
      result_set(d, "START");
      if (!vipnet::vipnet_setup(0, address, 0, "", 115, d, TRUE)) net_fail(__LINE__);
      b.displays.push_back(d);
    }
    const WORD p = vipnet::vipnet_port_of("BVIP");
    if (p >= vipnet::VIPNET_PORTS) net_fail(__LINE__);
    if (!tslctest::wait_until([&] {
          return vipnet::vipnet_task_state(p) == TASK_NORMAL && holds(*b.b, vip_message(kPerAddress, "START"));
        }, 60000))
      net_fail(__LINE__);
    tslctest::wait_until([] { return false; }, 2000);
    return b;
  }();
  return made;
}

void BM_VipnetOneChange(benchmark::State& state) {
  VipBench& b = vip_bench();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const size_t slot = static_cast<size_t>(round) % b.displays.size();
    tslctest::FakeDisplay& listener = slot < kPerAddress ? *b.a : *b.b;
    const std::string text = "ONE " + std::to_string(++round);
    const auto expected = vip_message(static_cast<WORD>(1 + slot % kPerAddress), text);
    listener.clear();
    const auto start = std::chrono::steady_clock::now();
    expression_set(b.displays[slot], text);
    if (!vipnet::vipnet_evaluation_request(EXP_STATDEV, SD_RDU_VIPNET, 0, b.displays[slot])) net_fail(__LINE__);
    while (!holds(listener, expected)) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
  }
  umdbench::latency_counters(state, latencies);
}
BENCHMARK(BM_VipnetOneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

// ---- The Kaleido-K2 / Alto driver ----

constexpr int kNodeFrames = 100;

// The node's side: every message answered "<ack/>"; the transfers that carry the round's
// text counted, once per frame address, when their status message (the transfer's last)
// has come.
struct Kldk2Bench {
  std::unique_ptr<qmxtest::FakePeer> peer;
  WORD n = KLDK2_NODES;
  SDVIDX node = SDVIDX_NULL;
  std::vector<SDVIDX> frames;  // frame "BK2::<i + 1>" at [i]
  std::mutex mx;
  std::string token;    // `text="<round's text>"`
  int pending = -1;     // address of a label with the token, its status message to come
  std::vector<bool> seen;
  std::atomic<int> complete{0};

  void arm(const std::string& text) {
    std::lock_guard<std::mutex> g(mx);
    token = "text=\"" + text + "\"";
    pending = -1;
    seen.assign(kNodeFrames + 1, false);
    complete = 0;
  }
  void take(const std::string& request) {
    std::lock_guard<std::mutex> g(mx);
    if (request.find("<setKDynamicText>") != std::string::npos) {
      pending = -1;
      const size_t at = request.find("address=\"");
      if (!token.empty() && request.find(token) != std::string::npos && at != std::string::npos)
        pending = std::atoi(request.c_str() + at + 9);
    } else if (request.find("<setKStatusMessage>") != std::string::npos) {
      if (pending > 0 && pending <= kNodeFrames && !seen[static_cast<size_t>(pending)]) {
        seen[static_cast<size_t>(pending)] = true;
        ++complete;
      }
      pending = -1;
    }
  }
  // Spins until `count` transfers of the round came; FALSE after ms.
  bool wait_complete(int count, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (complete.load() < count) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
};

// A node or frame device in the status-device port its SD record gives: the node's
// "<address>:<port><name>", a frame's own "<node>::<frame>", so both share one port.
SDVIDX kldk2_device(const std::string& name, SDTYPE type, DWORD address) {
  static int keys = 0;
  char port_name[64];
  if (type == SD_RDU_KLDALTONET)
    snprintf(port_name, sizeof port_name, "%08X:32C8%s", static_cast<unsigned>(address), name.c_str());
  else
    snprintf(port_name, sizeof port_name, "%s", name.c_str());
  const SDVIDX port = sdvalloc_port_create(port_name, 1, statdev_lookup[type].model, 0, sdvalloc_count);
  if (port == SDVIDX_NULL) net_fail(__LINE__);
  const SDVIDX index = sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) net_fail(__LINE__);
  statdev_clear(index);
  const std::string key = "KK" + std::to_string(++keys);
  if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index) ||
      !statdev_setup(index, 1, 0, address, 0, 1, 0, 16, type))
    net_fail(__LINE__);
  statdev_section_enumerate(index);
  return index;
}

Kldk2Bench& kldk2_bench() {
  static Kldk2Bench* made = [] {
    auto* b = new Kldk2Bench;
    bench();  // the common environment, started once
    b->peer = qmxtest::FakePeer::tcp_listener("127.0.0.8", KLDK2_IPPORT);
    if (!b->peer->ok()) {
      fprintf(stderr, "127.0.0.8:%u cannot be had: run the benchmark in a network namespace of its own\n",
              static_cast<unsigned>(KLDK2_IPPORT));
      net_fail(__LINE__);
    }
    // A frame's transfer is answered once, on its last message (the status message),
    // after it was counted; every other message on its own.
    b->peer->script("\r", [b](const std::string& request) {
      b->take(request);
      return request.find("<setKDynamicText>") != std::string::npos ? std::string() : std::string("<ack/>\r");
    });
    kldk2net_init();
    tally_queue_logic_enable = TRUE;  // as the program runs
    const DWORD address = ntohl(inet_addr("127.0.0.8"));
    b->node = kldk2_device("BK2", SD_RDU_KLDALTONET, address);
    if (!kldAltoNet_setup(0, address, 0, "", KLDALTONET_MODEL, b->node, TRUE)) net_fail(__LINE__);
    b->n = kldk2_node_of("BK2");
    if (b->n >= KLDK2_NODES) net_fail(__LINE__);
    b->arm("START");
    for (int i = 1; i <= kNodeFrames; ++i) {
      const SDVIDX f = kldk2_device("BK2::" + std::to_string(i), SD_RDU_KLDALTOFRM, 0);
      expression_set(f, "AC(1)'START'");
      if (!kldAltoFrm_setup(0, 0, 0, "", KLDALTOFRM_MODEL, f, FALSE)) net_fail(__LINE__);
      b->frames.push_back(f);
    }
    // The node's 60 s start-up countdown cut short; then the identity and every frame once.
    {
      KLDSERVICENODE& node = kldk2_servicenode[b->n];
      std::lock_guard<std::mutex> g(node.cs_startup);
      node.startup_time = 0;
    }
    if (!b->wait_complete(kNodeFrames, 60000)) net_fail(__LINE__);
    if (kldk2_servicenode[b->n].task_state != TSKS_RUNNING) net_fail(__LINE__);
    tslctest::wait_until([] { return false; }, 1000);
    return b;
  }();
  return *made;
}

// The frame's new expression (a quoted text with a colour) and its post, as the
// status-device core makes them.
void kldk2_change(Kldk2Bench& b, SDVIDX frame, const std::string& text) {
  expression_set(frame, "AC(1)'" + text + "'");
  kldAltoFrm_change_post(frame, b.n);
}

// The node's task goes on receiving 20 ms past the node's answer: the next post waits
// until it is back in its wait.
void kldk2_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

void BM_Kldk2OneChange(benchmark::State& state) {
  Kldk2Bench& b = kldk2_bench();
  // One change first: the task has left the wait of its periodic pass.
  b.arm("WARM");
  kldk2_change(b, b.frames[0], "WARM");
  if (!b.wait_complete(1, 10000)) {
    state.SkipWithError("the first change never came");
    return;
  }
  kldk2_settle();
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const size_t slot = static_cast<size_t>(round) % b.frames.size();
    const std::string text = "ONE " + std::to_string(++round);
    b.arm(text);
    const auto start = std::chrono::steady_clock::now();
    kldk2_change(b, b.frames[slot], text);
    if (!b.wait_complete(1, 10000)) {
      state.SkipWithError("the change never came");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    kldk2_settle();
  }
  p50_counter(state, latencies);
  umdbench::latency_counters(state, latencies);
  if (latencies.empty()) return;
  const double p99 = latencies[latencies.size() * 99 / 100];
  if (one_change_p99 > 0) state.counters["p99_vs_one"] = p99 / one_change_p99;
  if (one_change_idle_p99 > 0) state.counters["p99_vs_idle"] = p99 / one_change_idle_p99;
}
BENCHMARK(BM_Kldk2OneChange)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

void BM_Kldk2AllChanged(benchmark::State& state) {
  Kldk2Bench& b = kldk2_bench();
  int round = 0;
  double most = 0;
  for (auto _ : state) {
    const std::string text = "ALL " + std::to_string(++round);
    b.arm(text);
    const auto start = std::chrono::steady_clock::now();
    for (SDVIDX f : b.frames) kldk2_change(b, f, text);
    if (!b.wait_complete(kNodeFrames, 20000)) {
      state.SkipWithError("not every frame came");
      break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    most = std::max(most, seconds);
    state.SetIterationTime(seconds);
    kldk2_settle();
  }
  state.counters["max_ms"] = most * 1e3;
  state.counters["max_vs_goal"] = most / (kNodeFrames * 0.025);
}
BENCHMARK(BM_Kldk2AllChanged)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
struct BarcoBench {
  std::unique_ptr<qmxtest::FakePeer> wall;
  std::unique_ptr<qmxtest::FakePeer> module;
  SDVIDX source = SDVIDX_NULL;
  std::atomic<int> seen{0};  // the number in the last source name the module received
};

SDVIDX barco_device(const char* name, const char* key, SDTYPE type) {
  const SDVIDX port = sdvalloc_port_create(name, 1, statdev_lookup[type].model, 0, 4);
  const SDVIDX index = sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) net_fail(__LINE__);
  statdev_clear(index);
  if (!sname_insert(name, index) || !saddr_insert(key, index) || !statdev_setup(index, 1, 0, 0, 0, 1, 0, 60, type))
    net_fail(__LINE__);
  return index;
}

BarcoBench* barco_bench() {
  static BarcoBench* made = [] {
    if (!qmxtest::in_own_netns("QMX_UMD_NETNS")) return static_cast<BarcoBench*>(nullptr);
    auto* b = new BarcoBench;
    bench();  // the common environment, started once
    // Heartbeats and the online timer out of the measured window; other waits at a tenth.
    multiviewer_time.duration = [](DWORD ms) -> DWORD { return ms == 19999 || ms == 30000 ? 6000000 : ms / 10; };
    barco_init();
    const std::string reply = "<XML><PACKETRESULT></PACKETRESULT></XML>";
    const std::string list =
        "<XML><PACKETRESULT><TRANSACTIONRESULT SERIAL=\"1\"><COMMANDRESULT ID=\"getwall\" SERIAL=\"1\" ERROR=\"0\">"
        "<WALL ID=\"BWALL\"><MODULE ID=\"Left\" ADDRESS=\"127.0.0.9\"></MODULE></WALL>"
        "</COMMANDRESULT></TRANSACTIONRESULT></PACKETRESULT></XML>";
    b->wall = qmxtest::FakePeer::tcp_listener("127.0.0.8", BARCO_IPPORT);
    b->module = qmxtest::FakePeer::tcp_listener("127.0.0.9", BARCO_IPPORT);
    if (!b->wall->ok() || !b->module->ok()) net_fail(__LINE__);
    b->wall->script("</XML>\n", [reply, list](const std::string& request) {
      return request.find("\"getwall\"") != std::string::npos ? list : reply;
    });
    b->module->script("</XML>\n", [b, reply](const std::string& request) {
      const size_t at = request.find("<NAME>BARCO ");
      if (at != std::string::npos) b->seen = std::atoi(request.c_str() + at + 12);
      return reply;
    });
    const SDVIDX wall = barco_device("BWALL", "BW1", SD_RDU_BARCONET);
    if (!barcowall_setup(0, 0x7F000008, 0, "", BARCONET_MODEL, wall, TRUE)) net_fail(__LINE__);
    b->source = barco_device("BWALL::Left.1", "BS1", SD_RDU_BARCOSRC);
    if (!barcosrce_setup(0, 0, 0, "", BARCOSRC_MODEL, b->source, FALSE)) net_fail(__LINE__);
    if (!tslctest::wait_until([] { return barco_wall[0].task_state == BARCO_TSKS_RUNNING; }, 60000))
      net_fail(__LINE__);
    // The module's connection made by a first packet.
    result_set(b->source, "BARCO 0");
    b->seen = -1;
    barcosrc_change_post(b->source);
    if (!tslctest::wait_until([b] { return b->seen.load() == 0; }, 60000)) net_fail(__LINE__);
    tslctest::wait_until([] { return false; }, 500);
    return b;
  }();
  return made;
}

void BM_BarcoChangePost(benchmark::State& state) {
  BarcoBench* b = barco_bench();
  if (b == nullptr) {
    state.SkipWithError("needs a network namespace of its own (QMX_UMD_NETNS): port 8881 is fixed");
    return;
  }
  std::vector<double> latencies;
  int round = 0;
  for (auto _ : state) {
    const int n = ++round;
    const std::string text = "BARCO " + std::to_string(n);
    const auto start = std::chrono::steady_clock::now();
    result_set(b->source, text);
    barcosrc_change_post(b->source);
    while (b->seen.load() != n) std::this_thread::yield();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    latencies.push_back(seconds);
    state.SetIterationTime(seconds);
    // The reply taken and the task back at its wait before the next change.
    tslctest::wait_until([] { return false; }, 20);
  }
  umdbench::latency_counters(state, latencies);
  if (latencies.empty()) return;
  const double p99 = latencies[latencies.size() * 99 / 100];  // sorted by latency_counters
  if (one_change_p99 > 0) state.counters["p99_vs_one"] = p99 / one_change_p99;
  if (one_change_idle_p99 > 0) state.counters["p99_vs_idle"] = p99 / one_change_idle_p99;
}
BENCHMARK(BM_BarcoChangePost)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(500);

}  // namespace
