// The Sony DVS router driver with the test as S-Bus master through the synchronous
// port's frame seam: the table image and its page states, crosspoint messages and
// physical reports, the naming pass into a real Router, the name records byte for byte,
// the transmit preferences, the foreground names under a polling master, set-up and
// removal through the driver table's row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/serial/comsync.h"
#include "comm_models.h"
#include "drivers/router/sbus.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "router/rinfo.h"
#include "tally/signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using sigtest::NONE;
using Frame = std::vector<BYTE>;

constexpr WORD kPort = 1;  // the synchronous port with an S-Bus channel
constexpr BYTE kSlave = 0x23;
constexpr BYTE kTarget = 0x30;

// ---- The bus as the master hears it ----

struct Wire {
  std::mutex mx;
  std::vector<Frame> frames;
};
Wire wire;

void take(WORD, const BYTE* frame, WORD size, void*) {
  std::lock_guard<std::mutex> lock(wire.mx);
  wire.frames.emplace_back(frame, frame + size);
}
// The name records heard so far (acknowledgements left out).
std::vector<Frame> records() {
  std::lock_guard<std::mutex> lock(wire.mx);
  std::vector<Frame> out;
  for (const Frame& f : wire.frames)
    if (f.size() > 3 && (f[1] & 0x0F) == 0x0C) out.push_back(f);
  return out;
}
void wire_clear() {
  std::lock_guard<std::mutex> lock(wire.mx);
  wire.frames.clear();
}
bool deliver(const Frame& f) {
  return comsync_frame_deliver(kPort, f.data(), static_cast<WORD>(f.size()), 0) != FALSE;
}
void poll() { deliver({kSlave, 0x80, 0x01}); }

// ---- The time seam: pauses recorded, none waited ----

std::mutex pauses_mx;
std::vector<DWORD> pauses;
void record_pause(DWORD ms) {
  std::lock_guard<std::mutex> lock(pauses_mx);
  pauses.push_back(ms);
}

bool wait_until(const std::function<bool()>& pred, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ---- The router's tables as the router would hold them ----

struct Image {
  BYTE page[2][SONY_PAGE_SIZE] = {};
  void type(WORD t, const char* name) { strncpy(reinterpret_cast<char*>(&page[t / 16][(t % 16) * 8]), name, 8); }
  void level(WORD l, const char* name) { strncpy(reinterpret_cast<char*>(&page[0][0x80 + l * 8]), name, 8); }
  // BCD entries of I/Os 1-512.
  void source(WORD io, WORD type, WORD number) {
    BYTE* e = &page[0][0x100 + (io - 1) * 4];
    e[0] = static_cast<BYTE>((type << 4) | (number / 100));
    e[1] = static_cast<BYTE>(((number / 10 % 10) << 4) | (number % 10));
  }
  void dest(WORD io, WORD type, WORD number, BYTE levels) {
    BYTE* e = &page[0][0x900 + (io - 1) * 5];
    e[0] = static_cast<BYTE>((type << 4) | (number / 100));
    e[1] = static_cast<BYTE>(((number / 10 % 10) << 4) | (number % 10));
    e[4] = levels;
  }
  // Crosspoint word of the 8-level table (level 1-8, destination 1-512, source 1-based).
  void xpt(WORD level, WORD dest, WORD source) {
    BYTE* w = &page[0][0x2000 + (level - 1) * 1024 + (dest - 1) * 2];
    w[0] = static_cast<BYTE>(source >> 8);
    w[1] = static_cast<BYTE>(source);
  }
};

Frame memory_report(const Image& img, WORD page, WORD from, WORD length, bool extended) {
  Frame f = extended ? Frame{kSlave, 0x8C, 0x01, 0x04, static_cast<BYTE>(page)} : Frame{kSlave, 0x84, 0x01};
  f.push_back(static_cast<BYTE>(from >> 8));
  f.push_back(static_cast<BYTE>(from));
  f.insert(f.end(), &img.page[page][from], &img.page[page][from] + length);
  return f;
}

class SonyDvss : public sigtest::SignalTest {
 protected:
  void SetUp() override {
    SignalTest::SetUp();
    static std::once_flag once;
    std::call_once(once, [] {
      comm_models_install(comm_models_table, NUM_DEVICE_MODEL);
      serial_enable = FALSE;
      sigtest::captured_stdout([] {
        ASSERT_TRUE(comm_init());
        ASSERT_TRUE(comm_setup());
        exec_task_thread_execute();
        ASSERT_TRUE(sonydvss_init());
      });
    });
    sonydvss_tx_reset();
    sonydvss_state_reset(TRUE);
    sonydvss_expansion_override = 0;
    sonyname_init();
    wire_clear();
    pauses.clear();
    sonydvss_time.pause = record_pause;
    comsync_frame_taker_set(take, nullptr);
    sony_ = router("SONY");
    router_port_set(sony_, 1, sonydvss_init_fnc);
  }
  void TearDown() override {
    if (serving_) {
      SBusUninitialize(kPort);
      sonydvss_logical_port = 0xFFFF;
      sony_router_index = NONE;
      sonydvss_router_index[kPort] = NONE;
      sony_target_device = 0;
    }
    comsync_frame_taker_set(nullptr, nullptr);
    sonydvss_time = sonydvss_time_default;
    sonyname_enable = FALSE;
    sonyname_init();
    sonydvss_expansion_override = 0;
    debug_flag[29] = FALSE;
    SignalTest::TearDown();
  }

  // Serves the router as set-up does, without its tasks: the test runs their rounds.
  void serve(BYTE target = kTarget) {
    sigtest::captured_stdout([&] {
      sonyname_setup(kPort, sony_, target ? TRUE : FALSE);
      ASSERT_TRUE(SBusInitialize(kPort, kSlave));
    });
    sonydvss_logical_port = kPort;
    sony_router_index = sony_;
    sonydvss_router_index[kPort] = sony_;
    sony_target_device = target;
    sonydvss_state_reset(FALSE);
    serving_ = true;
  }
  // One frame heard, then the receive task's round.
  static void feed(const Frame& f) {
    ASSERT_TRUE(deliver(f));
    sonydvss_receive_round(kPort);
  }
  // A read-through of a page in reports of 512 bytes.
  static void read_through(const Image& img, WORD page, bool extended) {
    for (DWORD from = 0; from < SONY_PAGE_SIZE; from += 512)
      feed(memory_report(img, page, static_cast<WORD>(from), 512, extended));
  }
  // Until the tables are complete (a first read-through changes the names, so the
  // router's next one completes them).
  static void complete(const Image& img, bool extended = false) {
    for (int i = 0; i < 2; ++i) {
      read_through(img, 0, false);
      if (extended) read_through(img, 1, true);
    }
  }
  void prefs(const char* text) {
    sigtest::captured_stdout([&] { router_prefs_save(static_cast<SYSVAR_TYPE>(0), "SONY", text); });
  }
  static TXSTATE rounds(int n, TXSTATE state = SNYTXS_OUTPUT, bool polled = true) {
    for (int i = 0; i < n; ++i) {
      EXPECT_TRUE(sonydvss_timer_round(&state));
      if (polled) poll();
    }
    return state;
  }
  // The input selected on an output, by that output's name of the type; its names of
  // type 0 and 1 ("" when none).
  std::pair<std::string, std::string> selected(const char* output, WORD name_type) {
    const MEMIDX o = get_router_output_index(sony_, output, name_type);
    if (o == NONE) return {"no output", ""};
    MEMIDX list[4];
    if (get_router_status5(o, list, 4) == 0) return {"", ""};
    char a[40] = "", b[40] = "";
    get_router_input_name(sony_, a, sizeof a, 0, list[0]);
    get_router_input_name(sony_, b, sizeof b, 1, list[0]);
    return {a, b};
  }

  MEMIDX sony_ = NONE;
  bool serving_ = false;
};

// ---- Tables ----

TEST_F(SonyDvss, PageStatesFollowTheReportsAndOnePassRunsWhenComplete) {
  serve();
  const Image blank;  // equal to the image: no change sends the pages back
  feed(memory_report(blank, 0, 0x1200, 0x100, false));  // 0x12FF before byte 0
  EXPECT_EQ(TableState[0], 0);
  struct Step {
    WORD from, length, state;
  };
  const Step steps[] = {{0x0000, 0x10, 1}, {0x1200, 0x100, 2}, {0x3F00, 0x100, 3}};
  const DWORD passes = sonydvss_naming_passes();
  for (const Step& s : steps) {
    feed(memory_report(blank, 0, s.from, s.length, false));
    EXPECT_EQ(TableState[0], s.state) << s.from;
  }
  EXPECT_EQ(sonydvss_naming_passes(), passes + 1);
  // A repeated identical report changes nothing.
  const WORD crc = TableDataCRC[0];
  feed(memory_report(blank, 0, 0x0000, 0x10, false));
  EXPECT_EQ(TableState[0], 3);
  EXPECT_EQ(TableDataCRC[0], crc);
  EXPECT_EQ(sonydvss_naming_passes(), passes + 1);
}

TEST_F(SonyDvss, ATypeNameChangeSendsBothPagesBackUntilReadThroughAgain) {
  serve();
  Image img;
  img.type(0, "CAM");
  complete(img);
  ASSERT_TRUE(sonydvss_tables_complete());
  const DWORD passes = sonydvss_naming_passes();
  img.type(0, "VTR");
  feed(memory_report(img, 0, 0, 16, false));  // covers byte 0, yet back to 0
  EXPECT_EQ(TableState[0], 0);
  EXPECT_EQ(TableState[1], 0);
  feed(memory_report(img, 0, 0x1200, 0x100, false));
  feed(memory_report(img, 0, 0x3F00, 0x100, false));
  EXPECT_EQ(TableState[0], 0);
  EXPECT_EQ(sonydvss_naming_passes(), passes);
  read_through(img, 0, false);
  EXPECT_EQ(TableState[0], 3);
  EXPECT_EQ(sonydvss_naming_passes(), passes + 1);
}

TEST_F(SonyDvss, ExtendedReportsMakePageOneNeeded) {
  serve();
  Image img;
  img.type(0, "CAM");
  read_through(img, 0, false);
  feed(memory_report(img, 1, 0, 16, true));
  EXPECT_TRUE(extended_table);
  read_through(img, 0, false);
  EXPECT_EQ(TableState[0], 3);
  EXPECT_FALSE(sonydvss_tables_complete());  // page 1 not yet through
  read_through(img, 1, true);
  EXPECT_TRUE(sonydvss_tables_complete());
  // A page above 1 is ignored.
  const WORD states[2] = {TableState[0], TableState[1]};
  feed({kSlave, 0x8C, 0x01, 0x04, 0x02, 0x00, 0x00, 0x55});
  EXPECT_EQ(TableState[0], states[0]);
  EXPECT_EQ(TableState[1], states[1]);
}

TEST_F(SonyDvss, TheExpansionMarkerChoosesTheLevelsUnlessTheOptionOverrides) {
  struct Case {
    BYTE marker;
    BOOL override_mode;
    BYTE mode;
  };
  const Case cases[] = {{0xFF, 0, 2}, {0x00, 0, 1}, {0x12, 0, 1}, {0xFF, 1, 1}, {0x00, 2, 2}};
  serve();
  for (const Case& c : cases) {
    sonydvss_expansion_override = c.override_mode;
    sonydvss_state_reset(FALSE);
    feed({kSlave, 0x84, 0x01, 0x15, 0x40, c.marker, 0x01});
    feed({kSlave, 0x84, 0x01, 0x15, 0x40, static_cast<BYTE>(c.marker ^ 0x01), 0x02});  // a change
    feed({kSlave, 0x84, 0x01, 0x15, 0x40, c.marker, 0x03});
    EXPECT_EQ(expansion_table, c.mode) << static_cast<int>(c.marker) << " " << c.override_mode;
  }
}

TEST_F(SonyDvss, BadMemoryReportsAreIgnored) {
  serve();
  const Frame cases[] = {
      {kSlave, 0x84, 0x02, 0x00, 0x00, 0x41},              // another sender
      {kSlave, 0x84, 0x01, 0x40, 0x00, 0x41},              // address above 0x3FFF
      {kSlave, 0x84, 0x01, 0x00},                          // shorter than its header
      {kSlave, 0x8C, 0x01, 0x04, 0x00, 0x00},              // extended, short
      {kSlave, 0x8C, 0x01, 0x04, 0x00, 0x40, 0x00, 0x41},  // extended, address above 0x3FFF
  };
  for (const Frame& f : cases) feed(f);
  EXPECT_EQ(TableState[0], 0);
  EXPECT_FALSE(extended_table);
  EXPECT_EQ(TableData[0][0], 0);
  // A report running past the page end is cut there.
  feed({kSlave, 0x84, 0x01, 0x3F, 0xFF, 0x77, 0x88});
  EXPECT_EQ(TableData[0][0x3FFF], 0x77);
}

// ---- Crosspoint messages and physical reports ----

TEST_F(SonyDvss, CrosspointMessagesSetTheLevelsOfTheirRecords) {
  serve();
  // LEV 05: levels 1 and 3; destination 0x203 (DH 2), source 0x104 (SH 1).
  feed({kSlave, 0x89, 0x01, 0x05, 0x03, 0x21, 0x04});
  EXPECT_EQ(XptStatus[0][0x202], 0x103);
  EXPECT_EQ(XptStatus[2][0x202], 0x103);
  EXPECT_EQ(XptStatus[1][0x202], SONY_XPT_NONE);
  EXPECT_EQ(XptChange[0][0x202], 2);
  // Destination 0 and 1,025 skipped, the next record still read.
  feed({kSlave, 0x89, 0x01, 0x01, 0x00, 0x00, 0x05,  // destination 0
        0x01, 0x01, 0x40, 0x05,                      // destination 1,025
        0x02, 0x07, 0x00, 0x09,                      // destination 7, level 2, source 9
        0x01, 0x08, 0x00});                          // 3 bytes left: no record
  EXPECT_EQ(XptStatus[1][6], 8);
  EXPECT_EQ(XptStatus[0][7], SONY_XPT_NONE);
  for (WORD l = 0; l < SONY_LEVELS; ++l) EXPECT_EQ(XptStatus[l][0x400 - 1], SONY_XPT_NONE);
  // Another sender is ignored.
  feed({kSlave, 0x89, 0x02, 0x01, 0x09, 0x00, 0x01});
  EXPECT_EQ(XptStatus[0][8], SONY_XPT_NONE);
  EXPECT_EQ(GlobalXptChange, 0);  // tables not complete: stored, not passed on
}

TEST_F(SonyDvss, APhysicalReportFillsAtMostEightTriplesOfItsRow) {
  serve();
  Frame f = {kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x01, 0x00, 0x03};  // destination 3
  for (BYTE i = 1; i <= 9; ++i) f.insert(f.end(), {0x00, static_cast<BYTE>(10 * i), i});
  f[9 + 3 * 2 + 2] = 9;           // third triple: level 9, none
  f[9 + 3 * 3] = 0x04;            // fourth triple: number 0x428 (above 1,024), none
  feed(f);
  const WORD row = 2 * 2 + 1;
  EXPECT_EQ(XptPhysical[row][0], 9);
  EXPECT_EQ(LevelPhysical[row][0], 0);
  EXPECT_EQ(XptPhysical[row][2], 29);
  EXPECT_EQ(LevelPhysical[row][2], SONY_LEVEL_NONE);
  EXPECT_EQ(XptPhysical[row][3], SONY_XPT_NONE);
  EXPECT_EQ(XptPhysical[row][7], 79);
  EXPECT_EQ(LevelPhysical[row][7], 7);
  EXPECT_EQ(XptPhysical[row + 2][0], SONY_XPT_NONE);  // the ninth went nowhere
  // A source row; an I/O out of range or a short frame is ignored.
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x02, 0x03});
  EXPECT_EQ(XptPhysical[0][0], 0x101);
  EXPECT_EQ(LevelPhysical[0][0], 2);
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01});  // I/O 0
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x05, 0x01});  // I/O 1,025
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x00, 0x00});                          // short
  for (const auto& r : XptPhysical)
    for (WORD n : r) EXPECT_NE(n, 4) << "an ignored report was stored";
  EXPECT_EQ(XptPhysical[0][0], 0x101);
}

// ---- Naming ----

Image camera_image() {
  Image img;
  img.type(0, "CAM");
  img.level(0, "VID");
  img.level(1, "AUD");
  img.dest(1, 0, 1, 0x01);  // CAM001 on level 1 only
  img.dest(2, 0, 2, 0x03);  // CAM002 on levels 1 and 2
  img.source(1, 0, 11);
  img.source(2, 0, 12);
  img.page[0][0x1540] = 0xFF;  // 8 levels
  img.xpt(1, 1, 2);            // CAM001 <- CAM012 on level 1
  img.xpt(1, 2, 1);
  img.xpt(2, 2, 2);
  return img;
}

TEST_F(SonyDvss, TheNamingPassNamesOutputsAndReportsCrosspointsByLabel) {
  output(sony_, "CAM001[VID]");
  output(sony_, "CAM001");
  output(sony_, "CAM002[VID]");
  output(sony_, "CAM002[AUD]");
  serve();
  complete(camera_image());
  ASSERT_TRUE(sonydvss_tables_complete());
  EXPECT_EQ(selected("CAM001", 1), (std::pair<std::string, std::string>{"", "CAM012"}));
  EXPECT_EQ(selected("CAM001[VID]", 1), (std::pair<std::string, std::string>{"", "CAM012[VID]"}));
  EXPECT_EQ(selected("CAM002[VID]", 1).second, "CAM011[VID]");
  EXPECT_EQ(selected("CAM002[AUD]", 1).second, "CAM012[AUD]");
  // A two-level destination is not reported by its plain label.
  EXPECT_EQ(get_router_output_index(sony_, "CAM002", 1), NONE);

  // A crosspoint message moves CAM001 on level 1 to CAM011.
  feed({kSlave, 0x89, 0x01, 0x01, 0x01, 0x00, 0x01});
  EXPECT_EQ(selected("CAM001", 1).second, "CAM011");
  EXPECT_EQ(selected("CAM001[VID]", 1).second, "CAM011[VID]");
  EXPECT_EQ(XptChange[0][0], 1);  // the image still shows CAM012
  // The router's memory report agrees later: settled.
  Image img = camera_image();
  img.xpt(1, 1, 1);
  feed(memory_report(img, 0, 0x2000, 4, false));
  EXPECT_EQ(XptChange[0][0], 0);
}

TEST_F(SonyDvss, KnownPhysicalNumbersNameTheCrosspoints) {
  output(sony_, "CAM001");
  output(sony_, "CAM001[VID]");
  serve();
  // Destination 1: physical 5 on physical level 1; source 2: physical 7 on level 1.
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x05, 0x01});
  feed({kSlave, 0x8C, 0x01, 0x17, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x07, 0x01});
  complete(camera_image());
  EXPECT_EQ(selected("5", 0), (std::pair<std::string, std::string>{"7", "CAM012"}));
  EXPECT_EQ(selected("5[1]", 0), (std::pair<std::string, std::string>{"7[1]", "CAM012[VID]"}));
  // The configured outputs now bear both names.
  EXPECT_EQ(get_router_output_index(sony_, "5", 0), get_router_output_index(sony_, "CAM001", 1));
  EXPECT_EQ(get_router_output_index(sony_, "5[1]", 0), get_router_output_index(sony_, "CAM001[VID]", 1));
}

TEST_F(SonyDvss, ACrosspointOnlyPassKeepsTheDestinationNames) {
  serve();
  output(sony_, "CAM001");
  output(sony_, "CAM002[VID]");
  BOOL change = FALSE, deleted = FALSE;
  _router_output_name("SONY", "CAM001", "01", "", "", "", "CAM 1", "", "", &change, &deleted);
  _router_output_name("SONY", "CAM002[VID]", "01", "", "", "", "CAM 2", "", "", &change, &deleted);
  complete(camera_image());
  ASSERT_NE(SonyDestName[0], 0);
  ASSERT_NE(SonyDestName[1], 0);
  const WORD used = DestNameUsedCount;
  EXPECT_EQ(used, 2);
  // A crosspoint change alone: the other destination keeps its handle and place.
  feed({kSlave, 0x89, 0x01, 0x01, 0x01, 0x00, 0x01});
  EXPECT_NE(SonyDestName[1], 0);
  EXPECT_NE(SonyDestName[0], 0);
  EXPECT_EQ(DestNameUsedCount, used);
  EXPECT_EQ(selected("CAM001", 1).second, "CAM011");
}

// ---- Name records ----

// A complete table state with Sony destinations and sources named directly.
struct Named {
  WORD dest[4];
  WORD source[4];
};

class SonyRecords : public SonyDvss {
 protected:
  void SetUp() override {
    SonyDvss::SetUp();
    serve();
    TableState[0] = 3;
    BOOL change = FALSE;
    const char* dests[] = {"CAM 1", "CAM 2", "ABCDEFGHIJKLMNOPQRST"};
    for (WORD i = 0; i < 3; ++i) SonyDestName[i] = sonyname_store(0, dests[i], &change);
    SonySourceName[0] = sonyname_store(0, "VTR 1", &change);
  }
  // The preferences as the router's variable stores them. The naming pass their event
  // asks for is not run: the lists here are the test's own.
  void prefs(const char* text) {
    SonyDvss::prefs(text);
    GlobalNameChange = 0;
  }
  // Cycles of the given lengths; the lists hold the named I/Os.
  static void cycles(WORD dest_length, WORD source_length) {
    DestNameMessageLength = dest_length;
    SourceNameMessageLength = source_length;
    DestNameCounter = SourceNameCounter = 0;
  }
  static Frame record(BYTE command, BYTE packet, BYTE dest, BYTE hi, BYTE lo, const std::string& name) {
    Frame f = {0x01, command, kSlave, 0x1B, kTarget, packet, 0x01, 0x01, dest, hi, lo};
    for (size_t i = 0; i < 16; ++i) f.push_back(i < name.size() ? static_cast<BYTE>(name[i]) : 0);
    return f;
  }
};

TEST_F(SonyRecords, DefaultRecordsByteForByte) {
  cycles(3, 1);
  rounds(4);
  const std::vector<Frame> got = records();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].size(), 27u);
  EXPECT_EQ(got[0], record(0x4C, 1, 1, 0, 1, "CAM 1"));
  EXPECT_EQ(got[1], record(0x4C, 1, 0, 0, 1, "VTR 1"));  // alternation: a source
  EXPECT_EQ(got[2], record(0x4C, 1, 1, 0, 2, "CAM 2"));
  EXPECT_EQ(got[3], record(0x4C, 1, 0, 0, 2, ""));        // unused names: an empty one
  EXPECT_EQ(SonyDestNameEvent[0][0], 1);
  EXPECT_EQ(SonySourceNameEvent[1][1], 1);
  EXPECT_EQ(pauses, (std::vector<DWORD>{40, 40, 40, 40}));
}

TEST_F(SonyRecords, PacketNumberingIoNumbersAndNameLength) {
  prefs("TxOption=Pa;MaxPacket=3;");  // destinations one after the other
  cycles(4, 0);
  rounds(4);
  std::vector<Frame> got = records();
  ASSERT_EQ(got.size(), 4u);
  const BYTE packets[] = {1, 2, 3, 1};
  const BYTE commands[] = {0x4C, 0x4C, 0x0C, 0x4C};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(got[i][5], packets[i]) << i;
    EXPECT_EQ(got[i][1], commands[i]) << i;
  }
  EXPECT_EQ(got[2], record(0x0C, 3, 1, 0, 3, "ABCDEFGHIJKLMNOP"));  // cut to 16
  // "I" off: only I/O 1 carries its number.
  wire_clear();
  prefs("TxOption=i;");
  cycles(3, 0);
  rounds(3);
  got = records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ((Frame{got[0][9], got[0][10]}), (Frame{0, 1}));
  EXPECT_EQ((Frame{got[1][9], got[1][10]}), (Frame{0, 0}));
  EXPECT_EQ((Frame{got[2][9], got[2][10]}), (Frame{0, 0}));
}

TEST_F(SonyRecords, PreferenceTexts) {
  struct Case {
    const char* text;
    std::function<bool()> holds;
  };
  const Case cases[] = {
      {"txtime=100;", [] { return sony_tx_interval == 100; }},
      {"TxTime=25", [] { return sony_tx_interval == 25; }},
      {"TxTime=30x;", [] { return sony_tx_interval == 40; }},  // not ended by ';': not taken
      {"MaxPacket=0;", [] { return MaxPacket == 1; }},
      {"MaxPacket=500;", [] { return MaxPacket == 160; }},
      {"MaxPacket=7;", [] { return MaxPacket == 7; }},
      {"TxOption=ab;", [] { return !SonyTxOptionIOAlternate && !SonyTxOptionBackground && SonyTxOptionForeground; }},
      {"TxOption=fuPGN;", [] {
         return !SonyTxOptionForeground && !SonyTxOptionUnusedNames && SonyTxOptionPacketIncrement &&
                SonyTxOptionGroupIncrement && SonyTxOptionNoTX;
       }},
      {"TxOption=R;", [] {
         return !SonyTxOptionNoTX && !SonyTxOptionTest && !SonyTxOptionCFEnding && !SonyTxOptionGroupIncrement &&
                !SonyTxOptionCFDefault && SonyTxOptionPacketIncrement && SonyTxOptionUnusedNames &&
                SonyTxOptionIOAlternate;
       }},
      {"TxOption=T;", [] {
         return !SonyTxOptionPacketIncrement && !SonyTxOptionGroupIncrement && !SonyTxOptionUnusedNames &&
                !SonyTxOptionNoTX && SonyTxOptionTest && SonyTxOptionCFDefault && SonyTxOptionBackground;
       }},
      {"namepref=3;TxOption=x;TxTime=10;", [] { return !SonyTxOptionCFDefault && sony_tx_interval == 10; }},
  };
  for (const Case& c : cases) {
    sonydvss_tx_reset();
    prefs(c.text);
    EXPECT_TRUE(c.holds()) << c.text;
  }
}

TEST_F(SonyRecords, TheRecordPauseAndTheRefreshPause) {
  prefs("TxTime=100;TxOption=b;");
  // Background off: nothing to send, the round still pauses the record pause.
  rounds(1);
  EXPECT_EQ(pauses, (std::vector<DWORD>{100}));
  prefs("TxOption=B;");
  cycles(3, 0);
  pauses.clear();
  memset(SonyDestNameRefreshBitmap, 0, sizeof SonyDestNameRefreshBitmap);
  SonyDestNameRefreshBitmap[0] = 0x02;  // destination 2 marked: no pause before it
  rounds(2);
  EXPECT_EQ(pauses, (std::vector<DWORD>{0, 100}));
  EXPECT_EQ(SonyDestNameRefreshBitmap[0], 0);
}

TEST_F(SonyRecords, AlternationAndEmptyCycles) {
  // Alternation on, the source cycle empty: it only moves the state.
  cycles(3, 0);
  TXSTATE state = rounds(4);
  std::vector<Frame> got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][8], 1);
  EXPECT_EQ(got[1][8], 1);
  EXPECT_EQ(got[1][10], 2);
  EXPECT_EQ(state, SNYTXS_OUTPUT);
  // Alternation off: the destination cycle to its last record, then the sources.
  wire_clear();
  prefs("TxOption=a;");
  cycles(3, 1);
  DestNameMessageCount = SourceNameMessageCount = 0;
  rounds(5);
  got = records();
  ASSERT_EQ(got.size(), 5u);
  const BYTE kinds[] = {1, 1, 1, 0, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(got[i][8], kinds[i]) << i;
  // Without unused names the empty ones are not sent; with the debug flag neither.
  wire_clear();
  prefs("TxOption=A;");
  debug_flag[29] = TRUE;
  cycles(3, 3);
  rounds(6);
  for (const Frame& f : records()) EXPECT_NE(f[11], 0) << "an empty name was sent";
}

TEST_F(SonyRecords, ARefusedRecordIsOfferedAgainBeforeAnythingNew) {
  prefs("TxOption=a;");  // destinations only, one after the other
  cycles(3, 0);
  TXSTATE state = SNYTXS_OUTPUT;
  ASSERT_TRUE(sonydvss_timer_round(&state));  // CAM 1 waits for a poll
  ASSERT_TRUE(sonydvss_timer_round(&state));  // CAM 2 refused: kept
  EXPECT_EQ(DestNameCounter, 1);
  EXPECT_EQ(pauses.back(), 1u);
  poll();
  ASSERT_TRUE(sonydvss_timer_round(&state));  // CAM 2 again
  poll();
  ASSERT_TRUE(sonydvss_timer_round(&state));
  poll();
  const std::vector<Frame> got = records();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0][10], 1);
  EXPECT_EQ(got[1][10], 2);
  EXPECT_EQ(got[2][10], 3);
}

TEST_F(SonyRecords, DebugLinesOfTheRecordsAndTheHandles) {
  cycles(3, 1);
  const BOOL saved_flag = debug_flag[18];
  const WORD saved_verbosity = debug_output_verbosity;
  debug_flag[18] = TRUE;  // "2 - Sony debug"
  debug_output_verbosity = 0x07;
  const std::string out = sigtest::captured_stdout([] { rounds(4); });
  debug_flag[18] = saved_flag;
  debug_output_verbosity = saved_verbosity;
  EXPECT_NE(out.find("SonyDstIO=0 MsgCnt=0 MsgLen=3 "), std::string::npos) << out;
  // The record's data: hex for the others, each printable byte as itself.
  EXPECT_NE(out.find("SBUS:TX2 1b,0,01,01,01,01,00,01,CAM 1,00,00,00,00,00,00,00,00,00,00,00"), std::string::npos)
      << out;
  EXPECT_NE(out.find("SBUS:TX4 1b,0,01,01,01,00,00,01,VTR 1,00"), std::string::npos) << out;
  EXPECT_NE(out.find("SBUS:TX5 1b,0,01,01,01,00,00,02,00"), std::string::npos) << out;  // source 2: empty
  // The handle lines: the name padded to the longest shown so far; "null" without a
  // handle or past the cycle's length.
  char line[120];
  sony_dest_name_handles_dump(line, sizeof line, 1);
  char handle[8];
  snprintf(handle, sizeof handle, "%03d", SonyDestName[1]);
  EXPECT_EQ(std::string(line), "001: nmhdl=" + std::string(handle) + " <CAM 2> TxName=1 TxNull=0 txChg=0");
  sony_dest_name_handles_dump(line, sizeof line, 5);
  EXPECT_EQ(std::string(line), "005: nmhdl=000 <null > TxName=0 TxNull=0 txChg=0");
  sony_source_name_handles_dump(line, sizeof line, 1);
  EXPECT_EQ(std::string(line), "001: nmhdl=000 <null> TxName=0 TxNull=1 txChg=0");  // its empty name went out
}

// ---- Foreground names under a polling master ----

TEST_F(SonyDvss, ChangedNamesAreEachSentOnceWhileTheMasterPolls) {
  std::vector<std::string> names;
  for (int i = 1; i <= 20; ++i) {
    char name[16];
    snprintf(name, sizeof name, "CAM%03d", i);
    output(sony_, name);
  }
  serve();
  TableState[0] = 3;
  for (int i = 1; i <= 20; ++i) {
    char name[16];
    snprintf(name, sizeof name, "CAM%03d", i);
    ASSERT_TRUE(sonyname_logical_output_store(sony_, name, static_cast<WORD>(i - 1), TRUE));
  }
  prefs("TxOption=b;TxTime=0;");  // foreground only, no pause: records outrun the polls
  std::atomic<bool> stop{false};
  // The master polls; the receive task's rounds run the naming passes the events ask for.
  std::thread master([&] {
    while (!stop) {
      poll();
      sonydvss_receive_round(kPort);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  std::thread timer([&] {
    TXSTATE state = SNYTXS_OUTPUT;
    while (!stop) sonydvss_timer_round(&state);
  });
  for (int i = 1; i <= 20; ++i) {
    char name[16], label[16];
    snprintf(name, sizeof name, "CAM%03d", i);
    snprintf(label, sizeof label, "Name %d", i);
    BOOL change = FALSE, deleted = FALSE;
    _router_output_name("SONY", name, "01", "", "", "", label, "", "", &change, &deleted);
  }
  const bool all = wait_until([] { return records().size() >= 20; });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  stop = true;
  master.join();
  timer.join();
  EXPECT_TRUE(all);
  const std::vector<Frame> got = records();
  ASSERT_EQ(got.size(), 20u);
  for (int i = 1; i <= 20; ++i) {
    char label[16];
    snprintf(label, sizeof label, "Name %d", i);
    int seen = 0;
    for (const Frame& f : got)
      if (std::string(f.begin() + 11, f.end()).c_str() == std::string(label) && f[10] == i) ++seen;
    EXPECT_EQ(seen, 1) << label;
  }
}

TEST_F(SonyDvss, WithoutARouterAddressNothingIsSentAndTheStoreIsDisabled) {
  output(sony_, "CAM001");
  serve(0);
  EXPECT_FALSE(sonyname_enable);
  TableState[0] = 3;
  BOOL change = FALSE, deleted = FALSE;
  _router_output_name("SONY", "CAM001", "01", "", "", "", "Name", "", "", &change, &deleted);
  DestNameMessageLength = 5;
  TXSTATE state = SNYTXS_OUTPUT;
  EXPECT_FALSE(sonydvss_timer_round(&state));
  poll();
  EXPECT_TRUE(records().empty());
}

// ---- Name clears and I/O events ----

TEST_F(SonyDvss, NameClearsAndTheirRange) {
  serve();
  SonySourceName[1023] = 9;
  SonyDestName[5] = 8;
  NameAssignmentBitmap[0] = 0x20;
  sonydvss_sourcename_clear(1023);
  sonydvss_destname_clear(5);
  EXPECT_EQ(SonySourceName[1023], 0);
  EXPECT_EQ(SonyDestName[5], 0);
  EXPECT_EQ(NameAssignmentBitmap[0], 0);
  EXPECT_EQ(GlobalNameChange, 0);  // tables not complete
  SonyDestName[511] = 7;
  const std::string out = sigtest::captured_stdout([] {
    sonydvss_sourcename_clear(1024);
    sonydvss_destname_clear(512);  // not extended: 512 destinations
  });
  EXPECT_EQ(sigtest::count_of(out, "FATAL"), 2) << out;
  TableState[0] = 3;
  sonydvss_destname_clear(511);
  EXPECT_EQ(SonyDestName[511], 0);
  EXPECT_EQ(GlobalNameChange, 1);
}

TEST_F(SonyDvss, IoEventsAskForANamingPass) {
  struct Case {
    WORD event;
    BOOL result;
  };
  const Case cases[] = {{1, TRUE}, {2, TRUE}, {5, TRUE}, {7, TRUE}, {11, TRUE}, {13, TRUE}, {17, TRUE},
                        {20, TRUE}, {3, FALSE}, {18, FALSE}, {19, FALSE}};
  for (const Case& c : cases) {
    GlobalNameChange = 0;
    EXPECT_EQ(sonydvss_init_fnc(1, sony_, NONE, c.event), c.result) << c.event;
    EXPECT_EQ(GlobalNameChange, c.result ? 1 : 0) << c.event;
  }
}

TEST_F(SonyDvss, TheExpansionOptionTexts) {
  struct Case {
    const char* word;
    BOOL mode;
    const char* text;
  };
  const Case cases[] = {{"2", 2, "Sony Sbus Expansion Table mode is now 2 "},
                        {"x", 2, "Sony Sbus Expansion Table remains at 2 "},
                        {"1", 1, "Sony Sbus Expansion Table mode is now 1 "}};
  for (const Case& c : cases) {
    const std::string out = sigtest::captured_stdout([&] { opt_sonydvss_expansion("sonydvss_expansion", c.word); });
    EXPECT_EQ(sonydvss_expansion_override, c.mode);
    EXPECT_NE(out.find(c.text), std::string::npos) << out;
  }
}

// ---- Set-up and removal through the driver table's row ----

TEST_F(SonyDvss, SetUpServesOneRouterAndRemovalEndsTheTasks) {
  sonydvss_time = sonydvss_time_default;
  const COM_MODEL* row = comm_model_row(RM_SONYDVSS);
  ASSERT_NE(row, nullptr);
  const DWORD address = (static_cast<DWORD>(kTarget) << 24) | kSlave;
  std::string out = sigtest::captured_stdout([&] {
    EXPECT_TRUE(row->setup(kPort, address, 0, "", RM_SONYDVSS, sony_, TRUE));
  });
  EXPECT_NE(out.find("Sony Sbus table expansion mode = 2 "), std::string::npos) << out;
  EXPECT_EQ(sony_router_index, sony_);
  EXPECT_EQ(sony_target_device, kTarget);
  EXPECT_NE(rx_task_no[kPort], SONY_TASK_NONE);
  EXPECT_NE(timer_task_no[kPort], SONY_TASK_NONE);
  // The receive task hears the bus: a crosspoint message reaches the status.
  ASSERT_TRUE(deliver({kSlave, 0x89, 0x01, 0x01, 0x02, 0x00, 0x03}));
  EXPECT_TRUE(wait_until([] { return XptStatus[0][1] == 2; }));
  // A second router is accepted and ignored; a logical port above 1 is refused.
  const MEMIDX other = router("SONY2");
  EXPECT_TRUE(row->setup(kPort, address, 0, "", RM_SONYDVSS, other, TRUE));
  EXPECT_EQ(sony_router_index, sony_);
  out = sigtest::captured_stdout([&] { EXPECT_FALSE(row->setup(2, address, 0, "", RM_SONYDVSS, other, TRUE)); });
  EXPECT_NE(out.find("FATAL"), std::string::npos);
  // Removing the ignored router, even as the last device of the served port, leaves the
  // served one as it is: its tasks, its link and its bus.
  EXPECT_TRUE(row->remove(kPort, other, TRUE));
  EXPECT_NE(rx_task_no[kPort], SONY_TASK_NONE);
  EXPECT_NE(timer_task_no[kPort], SONY_TASK_NONE);
  EXPECT_EQ(sony_router_index, sony_);
  ASSERT_TRUE(deliver({kSlave, 0x89, 0x01, 0x01, 0x02, 0x00, 0x04}));
  EXPECT_TRUE(wait_until([] { return XptStatus[0][1] == 3; }));
  // A long record pause: the timer task sits in it once its rounds run (the tables
  // complete, the naming pass the preferences ask for done).
  const DWORD passes = sonydvss_naming_passes();
  prefs("TxTime=60000;TxOption=b;");
  TableState[0] = 3;
  sbus_rx_data_rdy_post();
  ASSERT_TRUE(wait_until([&] { return sonydvss_naming_passes() > passes; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Removing the served router ends both tasks, without waiting out the pause, and
  // uninstalls the link.
  out = sigtest::captured_stdout([&] { EXPECT_TRUE(row->remove(kPort, sony_, TRUE)); });
  EXPECT_EQ(out.find("Task exit timeout"), std::string::npos) << out;
  EXPECT_EQ(rx_task_no[kPort], SONY_TASK_NONE);
  EXPECT_EQ(timer_task_no[kPort], SONY_TASK_NONE);
  EXPECT_EQ(sony_router_index, NONE);
  EXPECT_FALSE(deliver({kSlave, 0x80, 0x01}));  // the port is not installed
}

}  // namespace

}  // namespace QMX_UNITY_ID
