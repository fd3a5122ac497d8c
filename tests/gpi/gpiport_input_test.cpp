// The channel map, the reads through it and the inputs' tally-object queues.
#include <string>
#include <vector>

#include "gpi_test_support.h"
#include "queue/queuetly.h"

namespace QMX_UNITY_ID {

namespace {

using gpitest::calls_of;
using gpitest::GpiTest;
using gpitest::rec;

constexpr DEVIDX kA = 0x10000001;
constexpr DEVIDX kB = 0x10000002;
constexpr DEVIDX kC = 0x20;

struct Registration {
  WORD length;
  MEMIDX input;
  DEVIDX object;
  TALLY_OBJECT_TYPE type;
  bool operator==(const Registration&) const = default;
};
std::vector<Registration>& registrations() {
  static std::vector<Registration> r;
  return r;
}

// Records each registration and, as the tally engine does, appends the object to each
// input of the range that does not hold it yet.
void record_insert(WORD length, MEMIDX input, TALLY_OBJECT_TYPE, DEVIDX object, TALLY_OBJECT_TYPE type,
                   const char*, int) {
  registrations().push_back({length, input, object, type});
  for (DWORD g = input; g < DWORD{input} + length && g < GPI_CHANNELS; ++g)
    if (!gpiport_gpi_input_tally_object_queued(static_cast<MEMIDX>(g), object, type))
      gpiport_gpi_input_tally_queue(static_cast<MEMIDX>(g), object, type);
}

using Queue = std::vector<std::pair<TALLY_OBJECT_TYPE, DEVIDX>>;
Queue walk(bool update, WORD input) {
  Queue out;
  WORD node = 0xFFFF, next = 0xFFFF;
  DEVIDX index;
  TALLY_OBJECT_TYPE type;
  while (update ? gpiport_gpi_input_tally_update_next(input, node, &next, &index, &type)
                : gpiport_gpi_input_tally_iterate_next(input, node, &next, &index, &type)) {
    out.push_back({type, index});
    if (next == 0xFFFF) break;
    node = next;
  }
  return out;
}

class GpiInputTest : public GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    registrations().clear();
    gpi_hooks._tally_queue_object_insert = record_insert;
  }
  void TearDown() override {
    for (WORD g = 0; g < GPI_CHANNELS; ++g) {
      gpiport_gpi_input_tally_queue_shift(g);
      gpiport_gpi_input_tally_queue_shift(g);
    }
    GpiTest::TearDown();
  }
  static void port(WORD p, GPIPORTTYPE type, WORD base) {
    gpiport_ctrl[p].type = type;
    gpiport_ctrl[p].base_address = static_cast<SHORT>(base);
  }
};

TEST_F(GpiInputTest, TheMapSplitsTheChannelsAtTheBases) {
  struct Probe {
    WORD channel;
    GPIPORTTYPE type;
    PPORT port;
  };
  // Bases 0 and 2048; a 5312 port enters as port 13; an untyped port and one without
  // a base take no channels.
  port(4, GPIPORTTYPE_5311, 2048);
  port(1, GPIPORTTYPE_ZOVIR, 0);
  port(13, GPIPORTTYPE_5312, 6144);
  port(7, GPIPORTTYPE_GPI, 512);
  port(8, GPIPORTTYPE_5311, GPI_BASE_NONE);
  gpiport_input_map();
  const Probe probes[] = {{0, GPIPORTTYPE_ZOVIR, 1},    {2047, GPIPORTTYPE_ZOVIR, 1}, {2048, GPIPORTTYPE_5311, 4},
                          {6143, GPIPORTTYPE_5311, 4},  {6144, GPIPORTTYPE_5312, 13}, {10239, GPIPORTTYPE_5312, 13}};
  for (const Probe& p : probes) {
    EXPECT_EQ(gpiport_channel(p.channel).port_type, p.type) << p.channel;
    EXPECT_EQ(gpiport_channel(p.channel).physical_port, p.port) << p.channel;
  }
  // One port at 512 alone: the channels below it belong to no port.
  gpiport_reset_for_test();
  port(3, GPIPORTTYPE_5311V, 512);
  gpiport_input_map();
  EXPECT_EQ(gpiport_channel(511).port_type, GPIPORTTYPE_UNKNOWN);
  EXPECT_EQ(gpiport_channel(511).physical_port, GPIPORT_NONE);
  EXPECT_EQ(gpiport_channel(512).port_type, GPIPORTTYPE_5311V);
}

TEST_F(GpiInputTest, ReadsGoToTheDriverOfTheChannel) {
  port(0, GPIPORTTYPE_5311, 0);
  port(5, GPIPORTTYPE_ZOVIR, 1024);
  port(13, GPIPORTTYPE_5312, 2048);
  gpiport_input_map();
  rec().on[{0, 10}] = true;
  rec().on[{1, 3000}] = true;
  EXPECT_TRUE(gpiport_input_read(10, kA, TOOBJ_UMD));
  EXPECT_FALSE(gpiport_input_read(1500, kA, TOOBJ_UMD));
  EXPECT_TRUE(gpiport_input_read(3000, kA, TOOBJ_UMD));
  EXPECT_EQ(gpiport_input_toggle_read(1030, 1, 4, kA, TOOBJ_UMD), 3);
  char text[16] = "old";
  EXPECT_EQ(gpiport_input_mixer_group_read(text, sizeof text, 2040, 16, 1, 0, nullptr, kB, TOOBJ_GPO), 5);
  EXPECT_STREQ(text, "m2040");  // a group over two ports: the first port's driver
  EXPECT_EQ(gpiport_input_select_group_read(text, sizeof text, 100, 2, 1, 0, 0, "", kB, TOOBJ_GPO), 4);
  gpiport_input_status_reset(3000, 4, kB, TOOBJ_GPO);
  EXPECT_EQ(calls_of("5311"), (std::vector<std::string>{"5311.read(10)", "5311.select(100,2)"}));
  EXPECT_EQ(calls_of("RPP"), (std::vector<std::string>{"RPP.read(1500)", "RPP.toggle(1030,1,4)", "RPP.mixer(2040,16)"}));
  EXPECT_EQ(calls_of("5312"), (std::vector<std::string>{"5312.read(3000)", "5312.reset(3000,4)"}));
  EXPECT_TRUE(gpiport_input_read2(3000));
  EXPECT_EQ(registrations().size(), 7u);  // read2 registers nobody
}

TEST_F(GpiInputTest, OutOfRangeAndUnservedChannels) {
  // 10240: refused, no event, no registration, no driver.
  const std::string out = qmxtest::captured_stdout([] { EXPECT_FALSE(gpiport_input_read(10240, kA, TOOBJ_UMD)); });
  EXPECT_NE(out.find("Value out of range"), std::string::npos) << out;
  EXPECT_TRUE(registrations().empty());
  EXPECT_EQ(gpiport_iv_request, IVR_IDLE);
  EXPECT_TRUE(events(GPIPEVT_IV).empty());
  // Below every base: 0, but registered, and the one input-read event queued.
  port(2, GPIPORTTYPE_5311, 512);
  gpiport_input_map();
  EXPECT_FALSE(gpiport_input_read(7, kA, TOOBJ_UMD));
  EXPECT_EQ(registrations(), (std::vector<Registration>{{1, 7, kA, TOOBJ_UMD}}));
  EXPECT_EQ(events(GPIPEVT_IV).size(), 1u);
  EXPECT_TRUE(rec().calls.empty());
  // A group read past the end empties dst and gives 0.
  char text[8] = "old";
  qmxtest::captured_stdout([&] { EXPECT_EQ(gpiport_input_mixer_group_read(text, sizeof text, 10240, 2, 1, 0, nullptr, kA, TOOBJ_UMD), 0); });
  EXPECT_STREQ(text, "");
}

TEST_F(GpiInputTest, ChangeFlagsOfARange) {
  port(0, GPIPORTTYPE_5311, 0);
  port(13, GPIPORTTYPE_5312, 10232);
  gpiport_input_map();
  // Starting at 10236, length 8: registered as one range, four channels read, four
  // reported out of range.
  rec().flag[{1, 10237}] = true;
  DDWORD mask = 0;
  const std::string out =
      qmxtest::captured_stdout([&] { mask = gpiport_input_change_flag_read(10236, 8, 1, 2, kA, TOOBJ_UMD); });
  EXPECT_EQ(mask, 0x2u);
  EXPECT_EQ(registrations(), (std::vector<Registration>{{8, 10236, kA, TOOBJ_UMD}}));
  EXPECT_EQ(calls_of("5312").size(), 4u);
  EXPECT_EQ(qmxtest::count_of(out, "Value out of range"), 4u);
  // Only 64 inputs are read: the flags of later ones stay with their driver.
  rec().calls.clear();
  rec().flag[{0, 63}] = true;
  rec().flag[{0, 64}] = true;
  EXPECT_EQ(gpiport_input_change_flag_read(0, 100, 1, 0, kA, TOOBJ_UMD), DDWORD{1} << 63);
  EXPECT_EQ(calls_of("5311").size(), 64u);
}

// A channel of no driver kind in the range gives a 0 bit and the read goes on: the
// bits of the channels the drivers served are kept (their flags, which the drivers
// clear as they answer, are not lost). The map leaves no hole above its lowest base,
// so the driverless channels here are the ones below it.
TEST_F(GpiInputTest, DriverlessChannelsGiveZeroBitsAndTheReadGoesOn) {
  port(0, GPIPORTTYPE_5311, 4);
  gpiport_input_map();
  rec().flag[{0, 4}] = true;
  rec().flag[{0, 6}] = true;
  EXPECT_EQ(gpiport_input_change_flag_read(2, 6, 1, 0, kA, TOOBJ_UMD), 0x14u);
  EXPECT_EQ(calls_of("5311"), (std::vector<std::string>{"5311.flag(4,1,0)", "5311.flag(5,1,0)", "5311.flag(6,1,0)",
                                                         "5311.flag(7,1,0)"}));
  EXPECT_EQ(registrations(), (std::vector<Registration>{{6, 2, kA, TOOBJ_UMD}}));
}

// A reader already in the input's update queue reads again without asking the tally
// engine to search the queue; after the input's shift it registers anew.
TEST_F(GpiInputTest, ARegisteredReaderIsNotSearchedForAgainUntilTheShift) {
  port(0, GPIPORTTYPE_5311, 0);
  gpiport_input_map();
  gpiport_input_read(40, kA, TOOBJ_UMD);
  gpiport_input_read(40, kA, TOOBJ_UMD);
  EXPECT_EQ(registrations().size(), 1u);
  gpiport_input_read(40, kB, TOOBJ_UMD);  // another reader is registered
  gpiport_input_read(40, kB, TOOBJ_UMD);
  EXPECT_EQ(registrations().size(), 2u);
  gpiport_input_read(40, kA, TOOBJ_UMD);  // the last one found: A is searched for
  EXPECT_EQ(registrations().size(), 3u);
  EXPECT_EQ(walk(true, 40), (Queue{{TOOBJ_UMD, kA}, {TOOBJ_UMD, kB}}));
  gpiport_gpi_input_tally_queue_shift(40);
  gpiport_input_read(40, kA, TOOBJ_UMD);
  EXPECT_EQ(registrations().size(), 4u);
  EXPECT_EQ(walk(true, 40), (Queue{{TOOBJ_UMD, kA}}));
  EXPECT_EQ(calls_of("5311").size(), 6u);  // every read reached the driver
}

TEST_F(GpiInputTest, QueuesHoldTheReadersSinceTheLastShift) {
  gpi_hooks._tally_queue_object_insert = record_insert;
  for (DEVIDX o : {kA, kB, kA, kC, kB}) gpiport_input_read(100, o, o == kC ? TOOBJ_ROC : TOOBJ_UMD);
  EXPECT_EQ(walk(true, 100), (Queue{{TOOBJ_UMD, kA}, {TOOBJ_UMD, kB}, {TOOBJ_ROC, kC}}));
  EXPECT_TRUE(walk(false, 100).empty());
  gpiport_gpi_input_tally_queue_shift(100);
  EXPECT_TRUE(walk(true, 100).empty());
  EXPECT_EQ(walk(false, 100), (Queue{{TOOBJ_UMD, kA}, {TOOBJ_UMD, kB}, {TOOBJ_ROC, kC}}));
  // The next evaluation registers anew; the next shift drops the old iteration queue.
  gpiport_input_read(100, kB, TOOBJ_UMD);
  gpiport_gpi_input_tally_queue_shift(100);
  EXPECT_EQ(walk(false, 100), (Queue{{TOOBJ_UMD, kB}}));
  // The dump names the nodes and steps on.
  char text[64] = "";
  gpi_hooks.tally_queue_type_name = [](TALLY_OBJECT_TYPE t) { return t == TOOBJ_UMD ? "TLO:UMD" : "?"; };
  gpi_hooks._tally_output_object_name = [](DEVIDX, TALLY_OBJECT_TYPE, char* b, UINT n, const char*, int) {
    snprintf(b, n, "SDV");
    return b;
  };
  EXPECT_EQ(gpiport_tally_iterate_dump(100, 0xFFFF, text, sizeof text), 0xFFFF);
  EXPECT_STREQ(text, "TLO:UMD:SDV");
  // Out of range: refused, no queue touched.
  const std::string out = qmxtest::captured_stdout([] { gpiport_gpi_input_tally_queue_shift(10240); });
  EXPECT_NE(out.find("GPI input value out of range"), std::string::npos);
  EXPECT_TRUE(gpiport_tally_queue_test("x", 10239, 1));
}

}  // namespace

}  // namespace QMX_UNITY_ID
