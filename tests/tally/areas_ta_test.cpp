// Tally areas: TA records (bounds, deletion, storing, destination names), the
// tally-area trace over real routers and signals, the questions and the debug lines,
// and a trace run racing TA records.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "signals_test_support.h"
#include "tally/trace2.h"
#include "tally/trace_internal.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;
using tallyq::drain_task_queue;

struct Stored {
  WORD mtype;
  std::string body;
};
std::vector<Stored> stored;

BOOL record_store(WORD mtype, const char* message, WORD length, WORD, const char*, int) {
  stored.push_back({mtype, std::string(message, length)});
  return TRUE;
}

// A TA body: interface, area, type and count in hex, then the NUL-ended destinations.
std::string ta_body(int area, int type, const std::vector<std::string>& dests, int count = -1) {
  char head[8];
  snprintf(head, sizeof head, "1%02x%02x%02x", static_cast<unsigned>(area), static_cast<unsigned>(type),
           static_cast<unsigned>(count < 0 ? static_cast<int>(dests.size()) : count));
  std::string b = head;
  for (const std::string& d : dests) b += d + std::string(1, '\0');
  return b;
}

class Areas : public SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    stored.clear();
    tally_area_cfg_store = record_store;
    trace_tally_area_enable = TRUE;
    drain_task_queue();
  }
  void TearDown() override {
    tally_area_cfg_store = tally_area_cfg_store_default;
    trace_tally_area_enable = TRUE;
    SignalTest::TearDown();
  }
  // Applies a TA body from an exactly sized heap buffer; the length it reports.
  static WORD ta(const std::string& body) {
    std::vector<char> buffer(body.begin(), body.end());
    WORD length = 0;
    EXPECT_TRUE(tally_type_create(buffer.data(), &length, static_cast<WORD>(buffer.size()), 1, 255));
    return length;
  }
  static std::vector<MEMIDX> dests(WORD area, WORD type) {
    std::vector<MEMIDX> out(64);
    out.resize(tally_area_destinations(area, type, out.data(), static_cast<WORD>(out.size())));
    return out;
  }
  static size_t trace_requests() {
    size_t n = 0;
    for (const auto& m : drain_task_queue()) n += m.code == EXECMSG_EVALUATE_ONAIR_TRACE;
    return n;
  }
};

TEST_F(Areas, RecordsOutsideTheAreasAndTypesChangeNothing) {
  router("RR");
  for (const auto& [area, type] : std::vector<std::pair<int, int>>{{0, 1}, {49, 1}, {1, 9}, {0x31, 1}}) {
    SCOPED_TRACE(std::to_string(area) + "/" + std::to_string(type));
    EXPECT_EQ(ta(ta_body(area, type, {"RR::OUT"})), 7);
    EXPECT_TRUE(stored.empty());
    EXPECT_EQ(tally_area_max_used(), -1);
  }
  EXPECT_EQ(trace_requests(), 0u);
  // Fields that are not hexadecimal, and a body shorter than the fixed fields.
  EXPECT_EQ(ta(std::string("1zz0101RR::OUT") + '\0'), 7);
  EXPECT_EQ(ta("101"), 7);
  EXPECT_TRUE(stored.empty());
}

TEST_F(Areas, AssignStoreDeleteTypeAndArea) {
  const MEMIDX rr = router("RR");
  const MEMIDX a = output(rr, "A"), b = output(rr, "B");
  const std::string body = ta_body(2, 3, {"RR::A", "RR::B"});
  EXPECT_EQ(ta(body), body.size());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].mtype, TALLY_AREA_MESSAGE_TYPE);
  EXPECT_EQ(stored[0].body, body);
  EXPECT_EQ(dests(1, 2), (std::vector<MEMIDX>{a, b}));
  EXPECT_TRUE(router_output_tally_area_get(a, 1, 2));
  EXPECT_EQ(tally_area_max_used(), 1);
  EXPECT_EQ(tally_type_max_used(1), 2);
  EXPECT_EQ(tally_area_destination_find(b, 1, 2), 1);
  // The same output again: listed once, one trace request.
  drain_task_queue();
  ta(ta_body(2, 3, {"RR::A", "RR::A"}));
  EXPECT_EQ(dests(1, 2), (std::vector<MEMIDX>{a, b}));
  EXPECT_EQ(trace_requests(), 0u);
  ta(ta_body(2, 1, {"RR::A"}));
  EXPECT_EQ(trace_requests(), 1u);
  // Count 0 empties the type and is stored.
  stored.clear();
  ta(ta_body(2, 3, {}));
  EXPECT_TRUE(dests(1, 2).empty());
  EXPECT_FALSE(router_output_tally_area_get(a, 1, 2));
  EXPECT_EQ(stored.size(), 1u);
  EXPECT_EQ(trace_requests(), 1u);
  // Type 0 deletes the whole area and is not stored.
  stored.clear();
  ta(ta_body(2, 0, {}));
  EXPECT_TRUE(dests(1, 0).empty());
  EXPECT_FALSE(router_output_tally_area_get(a, 1, 0));
  EXPECT_TRUE(stored.empty());
  EXPECT_EQ(tally_area_max_used(), 1);  // the maxima never go down
}

TEST_F(Areas, DestinationNamesAndTheUndefinedRouter) {
  const MEMIDX rr = router("RR");
  const MEMIDX x = output(rr, std::string(20, 'x'));
  const std::string n39 = "RR::" + std::string(35, 'x');
  const std::string n40 = "RR::" + std::string(36, 'y');
  forget("NEW");
  const std::string body = ta_body(1, 1, {n39, n40, "NEW::OUT9"});
  EXPECT_EQ(ta(body), body.size());
  MEMIDX nr = NONE;
  ASSERT_TRUE(find_router_index("NEW", &nr));
  EXPECT_TRUE(router_is_implicit(nr));
  const MEMIDX out9 = find_router_output2(nr, "OUT9", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  ASSERT_NE(out9, NONE);
  EXPECT_TRUE(router_output_status_required(out9));
  EXPECT_EQ(dests(0, 0), (std::vector<MEMIDX>{x, out9}));
}

// A count beyond the content: only destinations ending inside it are read (the heap
// buffer is exactly sized, so a read past it is an ASan report).
TEST_F(Areas, ACountBeyondTheContentStopsAtItsEnd) {
  const MEMIDX rr = router("RR");
  const MEMIDX a = output(rr, "A");
  output(rr, "B");
  const std::string whole = ta_body(1, 1, {"RR::A"}, 0xFF);
  EXPECT_EQ(ta(whole), whole.size());
  EXPECT_EQ(dests(0, 0), (std::vector<MEMIDX>{a}));
  // The last destination without its end mark ends the record before it.
  const std::string cut = ta_body(1, 2, {"RR::A"}, 2) + "RR::B";
  EXPECT_EQ(ta(cut), cut.size() - 5);
  EXPECT_EQ(dests(0, 1), (std::vector<MEMIDX>{a}));
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(stored.back().body, cut.substr(0, cut.size() - 5));
}

TEST_F(Areas, ClearingAnOutputRecordClearsItsAssignments) {
  ROUTER_OUTPUT out{};
  out.tally_type_assignment[3][0] = 0x5;
  out.tally_type_count = 2;
  out.flags = RIO_FLAG_TALLY_AREA | 0x1;
  onair_destination_init(&out);
  EXPECT_EQ(out.tally_type_assignment[3][0], 0);
  EXPECT_EQ(out.tally_type_count, 0);
  EXPECT_EQ(out.flags, 0x1u);
  onair_destination_init(nullptr);
}

// ---- The trace ----

TEST_F(Areas, CrosspointsSignalsAndTheChangeList) {
  const MEMIDX rr = router("RR"), sw = router("SW");
  const MEMIDX rout = output(rr, "ROUT"), cam1 = input(rr, "CAM1"), cam2 = input(rr, "CAM2");
  const MEMIDX pgm = output(sw, "PGM", OPT_MIXER);
  route(rr, rout, cam1);
  signal_connect("FEED", "RR", "ROUT", 0, "SW", "SWIN", 0);
  const MEMIDX swin = get_router_input_index(sw, "SWIN", 1);
  const MEMIDX local = input(sw, "LOCAL");
  mix(sw, pgm, swin);
  mix(sw, pgm, local);
  ta(ta_body(1, 2, {"SW::PGM"}));
  constexpr DEVIDX kReader1 = 11, kReader2 = 12;
  _tally_queue_object_insert(1, cam1, TIOBJ_RIN, kReader1, TOOBJ_ROC, __FILE__, __LINE__);
  _tally_queue_object_insert(1, cam2, TIOBJ_RIN, kReader2, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  const DWORD posts = tally_event.calc_post[1];
  trace_all_tally_areas();
  for (MEMIDX in : {cam1, swin, local}) EXPECT_TRUE(tally_input(in, 0, 1)) << in;
  EXPECT_FALSE(tally_input(cam1, 0, 0));
  EXPECT_FALSE(tally_input(cam2, 0, 1));
  EXPECT_EQ(tally_input_bits(cam1, 0), 0x2);
  EXPECT_TRUE(router_output_status_required(rout));
  EXPECT_GT(tally_event.calc_post[1], posts);
  std::vector<tallyq::Request> r = tallyq::take_requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kReader1}), 1);
  // Nothing changed: no post, no request.
  const DWORD after = tally_event.calc_post[1];
  trace_all_tally_areas();
  EXPECT_EQ(tally_event.calc_post[1], after);
  EXPECT_TRUE(tallyq::take_requests().empty());
  // The crosspoint moves: CAM1 loses its bit (once), CAM2 gains it.
  route(rr, rout, cam2);
  // An evaluation registers its object again; the recording stub does not.
  _tally_queue_object_insert(1, cam1, TIOBJ_RIN, kReader1, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  trace_all_tally_areas();
  EXPECT_FALSE(tally_input(cam1, 0, 1));
  EXPECT_TRUE(tally_input(cam2, 0, 1));
  r = tallyq::take_requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kReader1}), 1);
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kReader2}), 1);
  // The questions by resource name, areas and types counted from 1.
  EXPECT_TRUE(check_tally_input("RR::CAM2", 1, 2, FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL));
  for (const auto& [area, type] : std::vector<std::pair<int, int>>{{0, 2}, {1, 0}, {49, 2}, {1, 9}, {1, 1}})
    EXPECT_FALSE(check_tally_input("RR::CAM2", static_cast<TLYIDX>(area), static_cast<TLYIDX>(type), FALSE, FALSE, 0,
                                   DEVIDX_NONE, TOOBJ_NULL))
        << area << "/" << type;
  EXPECT_FALSE(check_tally_input("NOPE::CAM2", 1, 2, FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL));
  MEMIDX none = NONE;
  EXPECT_FALSE(find_router_index("NOPE", &none));
  // Switched off: the result stays as it was.
  trace_tally_area_enable = FALSE;
  route(rr, rout, cam1);
  trace_all_tally_areas();
  EXPECT_TRUE(tally_input(cam2, 0, 1));
}

TEST_F(Areas, AnInputReachedFromTwoDestinationsLeavesOnce) {
  const MEMIDX rr = router("RR");
  const MEMIDX o1 = output(rr, "O1"), o2 = output(rr, "O2"), cam = input(rr, "CAM"), other = input(rr, "OTHER");
  route(rr, o1, cam);
  route(rr, o2, cam);
  ta(ta_body(3, 1, {"RR::O1", "RR::O2"}));
  constexpr DEVIDX kReader = 21;
  _tally_queue_object_insert(1, cam, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  trace_all_tally_areas();
  EXPECT_TRUE(tally_input(cam, 2, 0));
  route(rr, o1, other);
  route(rr, o2, other);
  _tally_queue_object_insert(1, cam, TIOBJ_RIN, kReader, TOOBJ_ROC, __FILE__, __LINE__);
  tallyq::take_requests();
  trace_all_tally_areas();
  EXPECT_FALSE(tally_input(cam, 2, 0));
  const std::vector<tallyq::Request> r = tallyq::take_requests();
  EXPECT_EQ(std::count(r.begin(), r.end(), tallyq::Request{TOOBJ_ROC, kReader}), 1);
}

// Signal chains: the depth limit ends a long chain; a loop ends at the output met again.
TEST_F(Areas, ChainsLongerThanTheLimitAndLoops) {
  const MEMIDX rr = router("RR");
  constexpr int kLinks = 8;
  std::vector<MEMIDX> ins;
  for (int i = 0; i < kLinks; ++i) {
    const std::string o = "O" + std::to_string(i), in = "I" + std::to_string(i);
    output(rr, o);
    ins.push_back(input(rr, in));
  }
  // Output Oi shows input Ii, which signal Si feeds from output O(i+1).
  for (int i = 0; i < kLinks; ++i) {
    route(rr, find_router_output2(rr, ("O" + std::to_string(i)).c_str(), FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL), ins[i]);
    if (i + 1 < kLinks)
      signal_connect(("S" + std::to_string(i)).c_str(), "RR", ("O" + std::to_string(i + 1)).c_str(), 0, "RR",
                     ("I" + std::to_string(i)).c_str(), 0);
  }
  ta(ta_body(1, 1, {"RR::O0"}));
  trace_level_maximum = 3;
  const DWORD overflows = tally_area_trace_overflows();
  trace_all_tally_areas();
  for (int i = 0; i < kLinks; ++i) EXPECT_EQ(tally_input(ins[i], 0, 0), i < 3 ? TRUE : FALSE) << i;
  EXPECT_EQ(tally_area_trace_overflows(), overflows + 1);
  // Close the chain into a loop: the last output's input is fed from O0.
  trace_level_maximum = 60;
  signal_connect("BACK", "RR", "O0", 0, "RR", ("I" + std::to_string(kLinks - 1)).c_str(), 0);
  trace_all_tally_areas();
  for (int i = 0; i < kLinks; ++i) EXPECT_TRUE(tally_input(ins[i], 0, 0)) << i;
  EXPECT_EQ(tally_area_trace_overflows(), overflows + 1);
}

TEST_F(Areas, DebugLines) {
  const MEMIDX rr = router("RR");
  const MEMIDX o = output(rr, "OUT", OPT_MIXER), cam = input(rr, "CAM"), cam2 = input(rr, "CAM2");
  ASSERT_LT(cam, 256);
  ASSERT_LT(cam2, 256);
  // An input with an index of 256 or more: tallied, but not listed.
  MEMIDX high = NONE;
  for (int i = 0; i < 600 && (high == NONE || high < 256); ++i) high = input(rr, "H" + std::to_string(i));
  ASSERT_GE(high, 256);
  for (MEMIDX in : {cam, cam2, high}) mix(rr, o, in);
  ta(ta_body(1, 1, {"RR::OUT"}));
  trace_all_tally_areas();
  EXPECT_TRUE(tally_input(high, 0, 0));
  char buffer[256];
  EXPECT_TRUE(tally_area_dump(buffer, sizeof buffer, 0, 0));
  EXPECT_STREQ(buffer, "area=00 type=00 op=RR::OUT ");
  EXPECT_FALSE(tally_area_dump(buffer, sizeof buffer, 0, 1));
  EXPECT_STREQ(buffer, "area=00 type=01 op=");
  EXPECT_TRUE(tally_area_dump(buffer, 12, 0, 0));
  EXPECT_STREQ(buffer, "area=00 typ");
  tally_status_dump(buffer, sizeof buffer, 0, 0);
  EXPECT_STREQ(buffer, cam < cam2 ? "area=00 tlytyp=0: RR:CAM,CAM2" : "area=00 tlytyp=0: RR:CAM2,CAM");
  tally_status_dump(buffer, 22, 0, 0);
  EXPECT_STREQ(buffer, "area=00 tlytyp=0: RR:");
}

TEST_F(Areas, DestinationReachedByAnInput) {
  const MEMIDX rr = router("RR"), sw = router("SW");
  const MEMIDX rout = output(rr, "ROUT"), cam = input(rr, "CAM");
  output(rr, "IDLE");
  route(rr, rout, cam);
  output(sw, "PGM", OPT_MIXER);
  signal_connect("FEED", "RR", "ROUT", 0, "SW", "SWIN", 0);
  mix(sw, find_router_output2(sw, "PGM", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL), get_router_input_index(sw, "SWIN", 1));
  ta(ta_body(3, 2, {"RR::IDLE", "SW::PGM"}));
  char buffer[64];
  const struct {
    const char* input;
    const char* area;
    const char* type;
    const char* result;
  } cases[] = {
      {"RR::CAM", "2", "1", "SW::PGM"}, {"SW::SWIN", "2", "1", "SW::PGM"}, {"RR::CAM", "2", "0", ""},
      {"RR::CAM", "48", "1", ""},       {"RR::CAM", "2", "8", ""},         {"RR::CAM", "", "1", ""},
      {"RR::CAM", "-1", "1", ""},       {"RR::NONE", "2", "1", ""},
  };
  for (const auto& c : cases) {
    const WORD n = trace_tally_destination(c.input, c.area, c.type, "", buffer, sizeof buffer, FALSE, FALSE, 0, 0xFFFF,
                                           TOOBJ_NULL);
    EXPECT_STREQ(buffer, c.result) << c.input << " " << c.area << "/" << c.type;
    EXPECT_EQ(n, strlen(c.result));
  }
  EXPECT_EQ(trace_tally_destination("RR::CAM", "2", "1", "", buffer, 0, FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL), 0);
}

// Without any area a run has nothing to do: it posts nothing and leaves the router
// gate alone (it returns while another thread holds the gate).
TEST_F(Areas, WithoutAreasARunLeavesTheGateAlone) {
  const MEMIDX rr = router("RR");
  route(rr, output(rr, "OUT"), input(rr, "CAM"));
  ASSERT_EQ(tally_area_max_used(), -1);
  tallyq::take_requests();
  const DWORD posts = tally_event.calc_post[1];
  std::atomic<bool> held{false}, release{false}, returned_while_held{false};
  std::thread holder([&] {
    trace_detail::RouterGate gate;
    held = true;
    // Held until the run has returned, or long enough for a run that waits for it.
    for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  while (!held) std::this_thread::yield();
  trace_all_tally_areas();
  returned_while_held = !release;
  release = true;
  holder.join();
  EXPECT_TRUE(returned_while_held);
  EXPECT_EQ(tally_event.calc_post[1], posts);
  EXPECT_TRUE(tallyq::take_requests().empty());
}

// An area far from the first, on inputs far apart: its row alone carries the bits, and
// a move of the crosspoint moves them.
TEST_F(Areas, AHighAreaOnHighAndLowInputs) {
  const MEMIDX rr = router("RR");
  const MEMIDX o = output(rr, "OUT", OPT_MIXER), low = input(rr, "LOW"), other = input(rr, "OTHER");
  MEMIDX high = NONE;
  for (int i = 0; i < 600 && (high == NONE || high < 512); ++i) high = input(rr, "H" + std::to_string(i));
  ASSERT_GE(high, 512);
  mix(rr, o, low);
  mix(rr, o, high);
  ta(ta_body(40, 8, {"RR::OUT"}));
  const DWORD posts = tally_event.calc_post[1];
  trace_all_tally_areas();
  EXPECT_GT(tally_event.calc_post[1], posts);
  for (const MEMIDX in : {low, high, other})
    for (TLYIDX a = 0; a < static_cast<TLYIDX>(TALLY_AREAS); ++a)
      EXPECT_EQ(tally_input_bits(in, a), a == 39 && in != other ? 0x80 : 0) << in << " area " << a;
  // The same again: no difference, no post.
  const DWORD same = tally_event.calc_post[1];
  trace_all_tally_areas();
  EXPECT_EQ(tally_event.calc_post[1], same);
  // Only OTHER now: the bits move to it.
  route(rr, o, other);
  trace_all_tally_areas();
  EXPECT_GT(tally_event.calc_post[1], same);
  EXPECT_EQ(tally_input_bits(low, 39), 0);
  EXPECT_EQ(tally_input_bits(high, 39), 0);
  EXPECT_EQ(tally_input_bits(other, 39), 0x80);
  EXPECT_TRUE(tally_input(other, 39, 7));
}

// One thread traces in a loop while another applies and deletes TA records.
TEST_F(Areas, TraceRacesRecords) {
  const MEMIDX rr = router("RR");
  std::vector<MEMIDX> cams;
  for (int i = 0; i < 4; ++i) {
    const MEMIDX o = output(rr, "O" + std::to_string(i));
    cams.push_back(input(rr, "C" + std::to_string(i)));
    route(rr, o, cams.back());
  }
  std::atomic<bool> done{false};
  // The tracer gives way between its runs: back to back, its read gates could keep the
  // records' writer waiting for good on a busy machine (the case then never ended).
  std::thread tracer([&] {
    while (!done) {
      trace_all_tally_areas();
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 10000; ++i) {
    const int area = 1 + i % 3;
    ta(ta_body(area, 1 + i % 2, {"RR::O" + std::to_string(i % 4), "RR::O" + std::to_string((i + 1) % 4)}));
    if (i % 3 == 2) ta(ta_body(area, i % 2 ? 0 : 1 + i % 2, {}));
    if (i % 8 == 0) drain_task_queue();  // the trace requests fill the task's mailbox
  }
  done = true;
  tracer.join();
  trace_all_tally_areas();
  std::vector<BYTE> raced;
  for (TLYIDX a = 0; a < 3; ++a)
    for (MEMIDX c : cams) raced.push_back(tally_input_bits(c, a));
  // A fresh run over the same destination lists.
  trace_all_tally_areas();
  std::vector<BYTE> fresh;
  for (TLYIDX a = 0; a < 3; ++a)
    for (MEMIDX c : cams) fresh.push_back(tally_input_bits(c, a));
  EXPECT_EQ(raced, fresh);
  // The result is what the lists say.
  for (TLYIDX a = 0; a < 3; ++a)
    for (WORD t = 0; t < 2; ++t)
      for (MEMIDX o : dests(a, t)) {
        std::vector<MEMIDX> st;
        EXPECT_TRUE(router_output_tally_area_get(o, a, t));
      }
  drain_task_queue();
}

}  // namespace

}  // namespace QMX_UNITY_ID
