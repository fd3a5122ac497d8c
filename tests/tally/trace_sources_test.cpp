// Source traces and the text builders on a fixture of routers and signals: loops,
// priority order, source lists, coloured displays, empty outputs, source numbers, the
// on-air destination, the GPI number list, the control-function version, name
// migration, and the depth and size bounds.
#include <pthread.h>

#include <unistd.h>

#include "signals_test_support.h"
#include "support/child_process.h"
#include "tally/trace_internal.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;
using trace_detail::Workspace;

// The helpers below call the trace functions with one fixed set of flags and no device, and return
// plain strings, so a test states its routing and then compares text.
class TraceTest : public SignalTest {
 protected:
  // The source inputs of an output in list order, by "router::name".
  static std::vector<std::string> sources(MEMIDX out, DWORD option = 0) {
    std::vector<std::string> names;
    // The loop has no bound of its own. It counts source numbers up from 0 and ends at the first
    // one trace_output refuses, so a trace that accepted every number would hang here.
    for (int n = 0;; ++n) {
      MEMIDX in = NONE;
      if (!trace_output(out, n, &in, FALSE, FALSE, TQC_OP_AND_ORG, option, DEVIDX_NONE, TOOBJ_NULL)) break;
      char text[64];
      // The host router is looked up from the input found, because a trace can cross a signal and
      // end on a router other than the one that owns out.
      get_router_source_name(router_input_host(in), text, sizeof text, 1, in);
      names.push_back(text);
    }
    return names;
  }
  // The display builders share one signature, so a single helper takes them by pointer. The
  // prefixes pgm, pst and nml default to empty text.
  static std::string text_of(WORD (*fn)(char*, WORD, const char*, const char*, const char*, const char*,
                                        const char*, BOOL, BOOL, DWORD, SDVIDX, TALLY_OBJECT_TYPE),
                             const char* resource, const char* style = "1", const char* pgm = "",
                             const char* pst = "", const char* nml = "") {
    char buffer[300];
    const WORD n = fn(buffer, sizeof buffer, resource, style, pgm, pst, nml, FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL);
    // Each call also checks the returned length against the text. EXPECT is needed here because
    // ASSERT does not compile in a function that returns a value.
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
  }
  // The length is passed as text, as a display definition would give it. A null sep leaves the
  // choice of separator to the type.
  static std::string source_list(const char* resource, const char* length, const char* sep, UNIT_TYPE type,
                                 const char* pgm = "", const char* style = "1") {
    char buffer[300];
    const WORD n = str_get_source_list(buffer, sizeof buffer, resource, style, length, pgm, "", "", sep, FALSE, FALSE,
                                       0, type, DEVIDX_NONE, TOOBJ_NULL);
    EXPECT_EQ(n, strlen(buffer));
    return buffer;
  }
  // The request is a source number in text form. The buffer starts uninitialised, so the tests
  // that expect "" also rely on the function writing a terminator when it finds nothing.
  static std::string src(const char* resource, const char* request) {
    char buffer[64];
    str_trace_device_output(resource, request, buffer, sizeof buffer, FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL);
    return buffer;
  }
};

TEST_F(TraceTest, LoopListsTheInputThatLeadsBack) {
  const MEMIDX a = router("RA"), b = router("RB");
  const MEMIDX aout = output(a, "AOUT"), bout = output(b, "BOUT");
  // The two signals close a ring: AOUT takes AIN, AIN is fed by BOUT, BOUT takes BIN, and BIN is
  // fed by AOUT again. The trace stops at RB::BIN, whose feed is the output it started from.
  signal_connect("AB", "RB", "BOUT", 0, "RA", "AIN", 0);
  signal_connect("BA", "RA", "AOUT", 0, "RB", "BIN", 0);
  route(a, aout, get_router_input_index(a, "AIN", 1));
  route(b, bout, get_router_input_index(b, "BIN", 1));
  EXPECT_EQ(sources(aout), (std::vector<std::string>{"RB::BIN"}));
  EXPECT_EQ(src("RA::AOUT", "0"), "RB::BIN");
}

TEST_F(TraceTest, EqualPrioritiesPutTheLaterInputFirst) {
  const MEMIDX r = router("RM");
  const MEMIDX mixer = output(r, "MIX", OPT_MIXER);
  const MEMIDX first = input(r, "FIRST"), second = input(r, "SECOND");
  mix(r, mixer, first);
  mix(r, mixer, second);
  EXPECT_EQ(sources(mixer), (std::vector<std::string>{"RM::SECOND", "RM::FIRST"}));
  EXPECT_EQ(src("RM::MIX", "0"), "RM::SECOND");
  // A lower number ranks first: 0 goes ahead of 5, which turns round the order that equal
  // priorities gave.
  set_priority(first, 0);
  set_priority(second, 5);
  EXPECT_EQ(sources(mixer), (std::vector<std::string>{"RM::FIRST", "RM::SECOND"}));
  // Source numbers out of range, or no number, give the empty text.
  for (const char* request : {"-1", "2", "", "x"}) EXPECT_EQ(src("RM::MIX", request), "") << request;
  // An unknown output and an unknown router are not errors for the caller; both give empty text.
  EXPECT_EQ(src("RM::NOSUCH", "0"), "");
  EXPECT_EQ(src("NOROUTER::MIX", "0"), "");
}

// Mixer RA::MIX gets four inputs. CAM, BBB and ZZZ are sources themselves, while FROMB leads over
// the signal FEED to RB::CAM, a second source with the name CAM.
class SourceList : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    const MEMIDX a = router("RA"), b = router("RB");
    const MEMIDX mixer = output(a, "MIX", OPT_MIXER);
    const MEMIDX cam = input(a, "CAM"), bbb = input(a, "BBB"), zzz = input(a, "ZZZ");
    const MEMIDX bout = output(b, "BOUT"), bcam = input(b, "CAM");
    route(b, bout, bcam);
    // FROMB is never made with input(); the connection has to come before the lookup of its index
    // in the mix loop.
    signal_connect("FEED", "RB", "BOUT", 0, "RA", "FROMB", 0);
    set_priority(cam, 3);
    set_priority(bbb, 1);
    // Priority 255 is what keeps ZZZ out of the expected lists, although it is mixed like the
    // others.
    set_priority(zzz, 255);
    set_priority(bcam, 1);
    for (MEMIDX in : {cam, bbb, zzz, get_router_input_index(a, "FROMB", 1)}) mix(a, mixer, in);
  }
};

TEST_F(SourceList, PrioritiesDuplicatesAndHiddenEntries) {
  // Four inputs give two entries: ZZZ is hidden, and the CAM of RA and the CAM of RB show as one
  // name. Without a given separator the type decides: a comma, a blank for EXP_STATDEV, or nothing
  // for EXP_QMXTM.
  EXPECT_EQ(source_list("RA::MIX", "100", nullptr, EXP_ROPC), "BBB,CAM");
  EXPECT_EQ(source_list("RA::MIX", "100", nullptr, EXP_STATDEV), "BBB CAM");
  EXPECT_EQ(source_list("RA::MIX", "100", nullptr, EXP_QMXTM), "BBBCAM");
  EXPECT_EQ(source_list("RA::MIX", "100", nullptr, EXP_RESOURCE), "BBB,CAM");
  EXPECT_EQ(source_list("RA::MIX", "100", " / ", EXP_ROPC), "BBB / CAM");
}

TEST_F(SourceList, DisplayLengthCuts) {
  // An entry takes its name plus a separator, 4 characters here, and goes in whole or not at all.
  // So 8 holds both entries, 7 holds one, and 2 holds none rather than a cut name.
  EXPECT_EQ(source_list("RA::MIX", "0", nullptr, EXP_ROPC), "");
  EXPECT_EQ(source_list("RA::MIX", "7", nullptr, EXP_ROPC), "BBB");  // no room for the separator after CAM
  EXPECT_EQ(source_list("RA::MIX", "8", nullptr, EXP_ROPC), "BBB,CAM");
  EXPECT_EQ(source_list("RA::MIX", "2", nullptr, EXP_ROPC), "");
  EXPECT_EQ(source_list("RA::NOSUCH", "100", nullptr, EXP_ROPC), "");
  EXPECT_EQ(source_list("RA::MIX", "", nullptr, EXP_ROPC), "");
}

TEST_F(TraceTest, EmptyStatusList) {
  const MEMIDX r = router("RE");
  output(r, "EMPTY");
  EXPECT_EQ(src("RE::EMPTY", "0"), "");
  // With no source there is no entry to colour, so the prefix must not appear on its own.
  EXPECT_EQ(text_of(str_status_display, "RE::EMPTY", "1", "P:"), "");
  EXPECT_EQ(source_list("RE::EMPTY", "100", nullptr, EXP_ROPC), "");
  // The destination display still names the output, but without any prefix, not even the normal
  // one.
  EXPECT_EQ(text_of(str_dst_display, "RE::EMPTY", "1", "P:", "S:", "N:"), "EMPTY");
}

TEST_F(TraceTest, ColouredDisplaysFollowTheOnAirState) {
  const MEMIDX sw = router("SW"), r = router("RR");
  const MEMIDX pgm = output(sw, "PGM"), rout = output(r, "ROUT"), cam = input(r, "CAM1");
  route(r, rout, cam);
  // The chain runs from RR::CAM1 through ROUT and the signal CAMSIG to SW::SWIN and on to SW::PGM,
  // the output that is declared on air.
  signal_connect("CAMSIG", "RR", "ROUT", 0, "SW", "SWIN", 0);
  route(sw, pgm, get_router_input_index(sw, "SWIN", 1));
  ASSERT_TRUE(ds(ds_body("ONAIR", '1', "SW", "PGM", {})));
  // The on-air state is worked out by trace_all_onair, not by the statement itself, so until that
  // runs the output still shows as normal.
  EXPECT_EQ(text_of(str_dst_display, "RR::ROUT", "1", "P:", "S:", "N:"), "N:ROUT");
  trace_all_onair();
  EXPECT_TRUE(program_input(cam));
  EXPECT_TRUE(check_program_input("RR::CAM1", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL));
  EXPECT_FALSE(check_preset_input("RR::CAM1", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL));
  EXPECT_FALSE(check_program_input("RR::NOSUCH", FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL));
  EXPECT_EQ(text_of(str_dst_display, "RR::ROUT", "1", "P:", "S:", "N:"), "P:ROUT");
  EXPECT_EQ(text_of(str_status_display, "SW::PGM", "1", "P:", "S:", "N:"), "P:CAM1");
  // CAM1 is on program, but the program prefix is empty here, and the display falls back to the
  // normal prefix.
  EXPECT_EQ(text_of(str_src_display, "RR::CAM1", "1", "", "S:", "N:"), "N:CAM1");
  EXPECT_EQ(source_list("SW::PGM", "100", nullptr, EXP_ROPC, "*"), "*CAM1");
  // Destination of the input: the signal's source output.
  char buffer[64];
  str_trace_destination("SW::SWIN", buffer, sizeof buffer, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  EXPECT_STREQ(buffer, "RR::ROUT");
  str_trace_destination("RR::CAM1", buffer, sizeof buffer, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL);
  EXPECT_STREQ(buffer, "");
  // SID: the input lies upstream of the output.
  EXPECT_TRUE(str_src_on_output("SW::PGM", "RR::CAM1", FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL));
  // SWIN lies downstream of ROUT, so it is no source of it. Text that is no router and input pair
  // gives FALSE as well.
  EXPECT_FALSE(str_src_on_output("RR::ROUT", "SW::SWIN", FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL));
  EXPECT_FALSE(str_src_on_output("RR::ROUT", "nonsense", FALSE, FALSE, 0, DEVIDX_NONE, TOOBJ_NULL));
}

TEST_F(TraceTest, ProgramDestinationIsTheHigherBit) {
  const MEMIDX r = router("RP");
  const MEMIDX o1 = output(r, "PGM1"), o2 = output(r, "PGM2"), cam = input(r, "CAM");
  route(r, o1, cam);
  route(r, o2, cam);
  ASSERT_TRUE(ds(ds_body("FIRST", '1', "RP", "PGM1", {})));
  ASSERT_TRUE(ds(ds_body("SECOND", '1', "RP", "PGM2", {})));
  // The result below depends on this bit order: SECOND must hold a higher bit than FIRST, so that
  // PGM2 wins over PGM1 for the shared input.
  ASSERT_EQ(signal_onair_bit(signal("SECOND")), 1);
  char buffer[64];
  // The return value is the length of the text: "RP::PGM2" has 8 characters.
  EXPECT_EQ(trace_program_destination("RP::CAM", "", buffer, sizeof buffer, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL), 8);
  EXPECT_STREQ(buffer, "RP::PGM2");
  EXPECT_EQ(trace_preset_destination("RP::CAM", "", buffer, sizeof buffer, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL), 0);
  // A destination exists, but a buffer of size 0 cannot take it, so the length is 0.
  EXPECT_EQ(trace_program_destination("RP::CAM", "", buffer, 0, FALSE, FALSE, DEVIDX_NONE, TOOBJ_NULL), 0);
}

TEST_F(TraceTest, StyledNames) {
  const MEMIDX r = router("RS");
  const MEMIDX in = input(r, "DEV[L1]");
  // The short name is stored with quotes around it, and style 2 is expected to show it without
  // them.
  set_router_input_name_conditionally2(in, "\"SHORT\"", "LONGER", 0);
  char name[32];
  for (const auto& [style, expected] : std::vector<std::pair<const char*, const char*>>{
           {"1", "DEV"}, {"2", "SHORT"}, {"3", "LONGER"}, {"C", "LONGER"}, {"0", ""}, {"?", ""}}) {
    str_style("RS::DEV[L1]", style, name, sizeof name, DEVIDX_NONE, TOOBJ_NULL);
    EXPECT_STREQ(name, expected) << style;
  }
  // Text without a router part is styled as it stands: the bracketed suffix goes and the rest
  // stays. An unknown router, in the next call, gives empty text.
  str_style("plain[L2]", "1", name, sizeof name, DEVIDX_NONE, TOOBJ_NULL);
  EXPECT_STREQ(name, "plain");
  str_style("NOROUTER::X", "1", name, sizeof name, DEVIDX_NONE, TOOBJ_NULL);
  EXPECT_STREQ(name, "");
}

// ---- GPI number list ----

struct MixerCase {
  // Number of the first GPI input to read, as text. Empty text gives an empty list.
  const char* start;
  const char* count;
  // The number shown for the input at start; later inputs add their offset. After "%" the first
  // digit is a minimum width, so "%310" means width 3 from 10, and inputs 1 to 3 show as 010, 011
  // and 012. A number above 999 is left out: from "999" the second input would be 1000.
  const char* input_start;
  // The GPI inputs that are on; the others are read but not listed.
  std::vector<WORD> on;
  const char* expected;
};

TEST_F(TraceTest, GpiNumberList) {
  const std::vector<MixerCase> cases = {
      {"1", "3", "%310", {1, 2, 3}, "010,011,012"},
      {"1", "3", "9", {2}, "10"},
      {"1", "3", "1", {1, 3}, "1,3"},
      {"1", "3", "%21", {1}, "01"},
      {"1", "2", "999", {1, 2}, "999"},
      {"1", "3", "x", {1}, ""},
      {"", "3", "1", {1}, ""},
  };
  for (const MixerCase& c : cases) {
    // The recorder is set up anew for each case; inputs left on by the case before would add
    // numbers to the list.
    gpi_rec::install();
    for (WORD g : c.on) gpi_rec::set(g, true);
    char buffer[64];
    str_set_virtual_mixer(buffer, sizeof buffer, c.start, c.count, c.input_start, FALSE, DEVIDX_NONE, TOOBJ_NULL);
    EXPECT_STREQ(buffer, c.expected) << c.start << "," << c.count << "," << c.input_start;
  }
  // The inputs read stop at the last GPI input.
  gpi_rec::install();
  char buffer[64];
  // 10230 + 65535 is 75765, more than a WORD can hold, so the end of the range has to be limited
  // without wrapping round. Ten reads are expected, the last of them at GPI_INPUT_LAST.
  str_set_virtual_mixer(buffer, sizeof buffer, "10230", "65535", "1", FALSE, DEVIDX_NONE, TOOBJ_NULL);
  const std::vector<WORD> reads = gpi_rec::reads();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads.back(), GPI_INPUT_LAST);
  EXPECT_EQ(reads.size(), 10u);
  // One byte has room for the terminator alone, so nothing is listed.
  EXPECT_EQ(str_set_virtual_mixer(buffer, 1, "1", "1", "1", FALSE, DEVIDX_NONE, TOOBJ_NULL), 0);
}

// ---- Control-function version ----

TEST_F(TraceTest, ControlFunctionVersion) {
  static const SYSTEM_VARIABLE kRow[] = {
      {.name = "_SYSVAR_CTLFNC_VERSION", .length = 0, .type = SV_CTLFNC_VERSION, .hdlr1 = trace_variable_hdlr,
       .hdlr2 = nullptr}};
  system_variable_list_set(kRow, 1);
  auto reply = [] {
    char text[64] = "";
    get_variable(WORD_NONE, 2, "_READVAR_CTLFNC_VERSION", text, sizeof text);
    return std::string(text);
  };
  // The unknown key A is passed over, and the key xpt is matched without regard to case.
  system_variable_execute("_SYSVAR_CTLFNC_VERSION", "A=1,xpt=3");
  EXPECT_EQ(fnc_vers_xpt, 3);
  EXPECT_EQ(reply(), "XPT=V3");
  // Clears the last reply; otherwise the old "XPT=V3" could pass for an answer to the next
  // request.
  set_variable(WORD_NONE, 2, "_READVAR_CTLFNC_VERSION", "");
  // A key without a value changes nothing: the version stays 3 and no reply is written.
  system_variable_execute("_SYSVAR_CTLFNC_VERSION", "xpt");
  EXPECT_EQ(fnc_vers_xpt, 3);
  EXPECT_EQ(reply(), "");  // nothing happened
  trace_variable_hdlr(SV_CTLFNC_VERSION, "XPT=5,xpt=7");  // the first pair wins
  EXPECT_EQ(fnc_vers_xpt, 5);
  system_variable_list_set(nullptr, 0);
}

// ---- Name migration ----

TEST_F(TraceTest, MigrationFollowsTheTraceOption) {
  // A physical router feeds, through a signal, a router whose input names migrate.
  const MEMIDX phys = router("PHYS");
  ASSERT_TRUE(router_setup(phys, 16, 16, 5, ROUTER_INTERFACE_NONE, ROUTER_PORT_CLEARED, 0, 0, FALSE, FALSE, FALSE,
                           ""));
  // The cases below are meant for a physical origin, so the test stops here if the setup left the
  // router virtual.
  ASSERT_FALSE(router_is_virtual(phys));
  const MEMIDX pout = output(phys, "POUT"), origin = input(phys, "ORIGIN");
  route(phys, pout, origin);
  const MEMIDX named = router("NAMED");
  signal_connect("MIG", "PHYS", "POUT", 0, "NAMED", "FED", 0);
  const MEMIDX fed = get_router_input_index(named, "FED", 1);
  set_router_input_name_conditionally2(fed, "VT1", "Video Tape 1", 0);
  // Event 1 puts the router on the migration list and event 2, at the end, takes it off again.
  trace_and_migrate_event(named, 1);
  MEMIDX listed[4];
  ASSERT_EQ(trace_and_migrate_list(listed, 4), 1);
  {
    // The router's migration styles: short label and long label.
    auto* rec = static_cast<ROUTER*>(array_lock_element(atp_router, named, __FILE__, __LINE__));
    rec->migrate[0] = 3;
    rec->migrate[1] = 4;
    array_unlock_element(atp_router, __FILE__, __LINE__);
  }
  auto labels = [&] {
    auto* rec = static_cast<ROUTER_INPUT*>(array_lock_element(atp_router_input, origin, __FILE__, __LINE__));
    // The text is copied while the record is locked, so nothing points into the record after the
    // unlock. A lone "|" means that both labels are empty.
    const std::string s = std::string(rec->short_name) + "|" + rec->long_name;
    array_unlock_element(atp_router_input, __FILE__, __LINE__);
    return s;
  };
  // The two options that hold migration back come first. Once names have migrated, the labels are
  // filled and an empty result could no longer be seen.
  trace_option_bitmap = TOBM_NM_VIRTUAL;
  trace_and_migrate_names();
  EXPECT_EQ(labels(), "|");
  trace_option_bitmap = TOBM_NM_EXTERN;  // the origin's router is not the source router's
  trace_and_migrate_names();
  EXPECT_EQ(labels(), "|");
  trace_option_bitmap = TOBM_NONE;
  trace_and_migrate_names();
  // With no option set, the labels of NAMED::FED travel back over the signal and through POUT to
  // the input ORIGIN.
  EXPECT_EQ(labels(), "VT1|Video Tape 1");
  trace_and_migrate_event(named, 2);
  EXPECT_EQ(trace_and_migrate_list(listed, 4), 0);
}

// ---- Bounds ----

// Runs body on a thread with the tally task's stack.
template <class Body>
void on_task_stack(Body body) {
  // Plain pthreads are used because std::thread offers no way to set the stack size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 6144 * 30);
  pthread_t thread;
  // A lambda without captures converts to the function pointer that pthread_create takes; the body
  // travels through arg instead.
  auto run = [](void* arg) -> void* {
    (*static_cast<Body*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &body), 0);
  // The thread works on the local body through a pointer, so it must end before this function
  // returns.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_F(TraceTest, UpstreamLoopEndsAtTheDepthCeiling) {
  const MEMIDX a = router("LA"), b = router("LB"), c = router("LC");
  const MEMIDX aout = output(a, "AOUT"), bout = output(b, "BOUT"), cout = output(c, "COUT");
  signal_connect("S1", "LB", "BOUT", 0, "LA", "AIN", 0);
  signal_connect("S2", "LC", "COUT", 0, "LB", "BIN", 0);
  // S2 and S3 form a ring between LB and LC that never comes back to AOUT. The check for the
  // starting output cannot end this trace; only the depth limit can.
  signal_connect("S3", "LB", "BOUT", 0, "LC", "CIN", 0);
  route(a, aout, get_router_input_index(a, "AIN", 1));
  route(b, bout, get_router_input_index(b, "BIN", 1));
  route(c, cout, get_router_input_index(c, "CIN", 1));
  // Asks for far more depth than allowed, so that the limit is cut to the ceiling and the trace
  // goes as deep as it ever may on the small stack.
  trace_level_maximum = 65535;
  EXPECT_EQ(trace_depth_limit(), TRACE_LEVEL_CEILING);
  std::vector<std::string> found;
  on_task_stack([&] { found = sources(aout); });
  ASSERT_EQ(found.size(), 1u);  // the input at the depth limit stands for its branch
  // The trace alternates between the two inputs, so which one it ends on depends on whether the
  // ceiling is odd or even.
  EXPECT_TRUE(found[0] == "LB::BIN" || found[0] == "LC::CIN") << found[0];
  // There is no result to compare here; the walk over the same ring just has to return within the
  // stack.
  on_task_stack([&] {
    Workspace ws;
    trace_all_inputs(ws.hdl, aout, aout, FALSE, FALSE, TQC_OP_ALL, 0, 0, DEVIDX_NONE, TOOBJ_NULL);
  });
}

// Filling the I/O pools leaves refused indices at the top of their free stacks, so
// this runs in a child process of its own.
TEST_F(TraceTest, LargeRoutersStayInBounds) {
  const auto result = qmxtest::run_in_child([this] {
    std::vector<MEMIDX> routers;
    for (int r = 0; r < 5; ++r) routers.push_back(router("BIG" + std::to_string(r)));
    MEMIDX last_in = NONE, last_out = NONE;
    MEMIDX last_router = NONE;
    for (MEMIDX r : routers) {
      for (int i = 0; i < ROUTER_IO_CAPACITY; ++i) {
        const MEMIDX in = input(r, "I" + std::to_string(i));
        const MEMIDX out = output(r, "O" + std::to_string(i));
        // Once a pool is used up the helpers return NONE, so the last valid index is kept, as
        // close to the end of the tables as the pools allow.
        if (in != NONE) last_in = in;
        if (out != NONE) {
          last_out = out;
          last_router = r;
        }
      }
    }
    ASSERT_NE(last_in, NONE);
    ASSERT_NE(last_out, NONE);
    const MEMIDX in_router = router_input_host(last_in);
    char rname[32], oname[32];
    get_router_name(rname, sizeof rname, last_router);
    get_router_output_name(last_router, oname, sizeof oname - 1, 1, last_out);
    route(in_router, last_out, last_in);  // an input of another router is refused or kept
    ASSERT_TRUE(ds(ds_body("BIGPGM", '1', rname, oname, {})));
    trace_all_onair();
    // ONAIR_INPUTS is used as an index itself, to check the upper bound of the lookup.
    EXPECT_FALSE(program_input(ONAIR_INPUTS));
    MEMIDX in = NONE;
    // Both traces must turn down output index 12000: this one with FALSE, trace_all_sources with
    // 0.
    EXPECT_FALSE(trace_output(12000, 0, &in, FALSE, FALSE, TQC_OP_AND_ORG, 0, DEVIDX_NONE, TOOBJ_NULL));
    BYTE traced[TRACE_OUTPUTS_TRACED_SIZE] = {};
    Workspace ws;
    EXPECT_EQ(trace_all_sources(ws.hdl, 12000, 12000, "", FALSE, FALSE, TQC_OP_AND_ORG, 0, 0, traced, 0xFFFF,
                                TOOBJ_NULL),
              0);
    // _exit does not flush the stdio buffers, so without this the failure messages could be lost.
    // Failures recorded in the child do not reach the parent's test result, so the exit status
    // carries them.
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  // The status is checked only after a normal exit is certain; a crash in the child fails here and
  // shows its output.
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
