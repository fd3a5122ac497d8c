// The console renditions of display texts: the two-lamp, lamp-list and Avitek
// converters on a table of texts, the room rules of their assembly, the device checks of
// the networked renditions and their colour maps, and every small room under the
// sanitizer (the result terminated, nothing written past dst).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/console/qmxcona.h"
#include "display_test_util.h"
#include "drivers/display/display_text.h"
#include "statdev/statdev_dispatch.h"

namespace QMX_UNITY_ID {

namespace {

using namespace disptest;

// Runs source texts through the console converters and compares both the string left in the buffer
// and the returned length with worked results. The fixture makes one display for each networked
// converter and writes the marks those converters look for into its info words, so a test can
// spoil a mark and expect an empty result. Besides the arguments, the networked results depend on
// the global QMXcona_rx_timer, which decides how colour zero is written; the fixture saves it
// before a test and restores it afterwards. Table tests go through run(), while tests that need
// another display, entry or buffer size call the converters directly.
enum class Conv { two_lamp, two_lamp_dual2, evertz, rdu2110e_offline, vipnet_online, avitek };

struct TextCase {
  Conv conv;
  const char* src;
  const char* result;
};

// Texts of the networked renditions are run on displays that their drivers marked.
class DisplayTextTest : public ComposeTest {
 protected:
  // The base set-up goes first because it starts the clocks and clears error_fatal before any
  // display is made.
  void SetUp() override {
    ComposeTest::SetUp();
    saved_rx_timer_ = QMXcona_rx_timer;
    net_ = display(SD_RDU_2110NET, 0, "");
    vip_ = display(SD_RDU_VIPNET, 0, "");
    // Word 0 carries the driver's mark, and a second word must be in range as well: word 2 for the
    // networked RDU, word 1 for VIPNET. Without both, the converter returns 0 and an empty string.
    statdev_info_set(net_, 0, 0xAAAA);
    statdev_info_set(net_, 2, 3);
    statdev_info_set(vip_, 0, 0xABCD);
    statdev_info_set(vip_, 1, 5);
  }
  void TearDown() override {
    // run() and several tests overwrite this global, so it has to go back or later tests would
    // inherit their value.
    QMXcona_rx_timer = saved_rx_timer_;
    ComposeTest::TearDown();
  }

  // room does not count the terminator, so dst takes the default 300 plus one and a caller must
  // not ask for more than 301. The Z fill keeps old stack bytes from passing as a terminator, and
  // the length check then compares the converter's count with the string really left.
  std::string run(Conv conv, const char* src, WORD room = 300) {
    char dst[302];
    std::memset(dst, 'Z', sizeof dst);
    WORD n = 0;
    switch (conv) {
      case Conv::two_lamp: n = rdu2160_text_copy(0, dst, src, room, FALSE, 1); break;
      // With dual TRUE and section 2 only the right lamp is shown, so the left lamp code in
      // "AC(257)CAM 1" vanishes and "CAM 1" remains.
      case Conv::two_lamp_dual2: n = rdu2160_text_copy(0, dst, src, room, TRUE, 2); break;
      case Conv::evertz: n = evertz_text_copy(0, dst, src, room); break;
      case Conv::rdu2110e_offline:
        // The two networked cases set the timer themselves, so table rows do not depend on their
        // order. The value stays set after the return.
        QMXcona_rx_timer = 0;
        n = rdu2110e_text_copy(0, dst, src, room, net_);
        break;
      case Conv::vipnet_online:
        QMXcona_rx_timer = 1000;
        n = vipnet_text_copy(0, dst, src, room, vip_);
        break;
      case Conv::avitek: n = avtk_text_copy(0, dst, src, room); break;
    }
    EXPECT_EQ(std::strlen(dst), n) << src;
    return dst;
  }

  SDVIDX net_ = SDVIDX_NULL;
  SDVIDX vip_ = SDVIDX_NULL;
  WORD saved_rx_timer_ = 0;
};

// In the two-lamp rows AC(256) and AC(257) set the left lamp to colour 0 and 1, AC(261) sets the
// right lamp to colour 1, and AC(300) the right lamp to 0; AC(0256) is dropped and lights nothing.
// In the lamp lists odd entries go left and even ones right: "1=1 2=0 3=1" puts lamps 1 and 3
// before the name and lamp 2 after it.
const TextCase kTextCases[] = {
    {Conv::two_lamp, "", ""},
    {Conv::evertz, "", "AJ(0)AC(2)AJ(1)AJ(2)"},
    {Conv::avitek, "", ""},
    {Conv::two_lamp, "AC(257)CAM 1", "AJ(0)AC(1)AF(16) AC(2)AF(0)CAM 1"},
    {Conv::two_lamp_dual2, "AC(257)CAM 1", "CAM 1"},
    {Conv::two_lamp, "AC(261)CAM 1AC(256)", "AJ(0)AC(0)AF(16) AC(2)AF(0)CAM 1AJ(2)AC(1)AF(16) AC(2)AF(0)"},
    {Conv::two_lamp, "AC(300)X", "XAJ(2)AC(0)AF(16) AC(2)AF(0)"},
    {Conv::two_lamp, "AC(0256)X", "X"},
    {Conv::two_lamp, "AC(0)CAM", "AC(0)CAM"},
    {Conv::evertz, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(2)CAMAJ(2)"},
    {Conv::rdu2110e_offline, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(0)CAMAJ(2)"},
    {Conv::vipnet_online, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(02)CAMAJ(2)"},
    {Conv::avitek, "AC(0)CAM", "CAM"},
    {Conv::two_lamp, "AJ(1)X", "AJ(1)X"},
    {Conv::evertz, "AJ(1)X", "AJ(0)AC(2)AJ(1)XAJ(2)"},
    {Conv::avitek, "AJ(1)X", "AJ(1)X"},
    {Conv::two_lamp, "DUR(5)X", "X"},
    {Conv::evertz, "DUR(5)X", "AJ(0)AC(2)AJ(1)DUR(5)XAJ(2)"},
    {Conv::two_lamp, "X AC x", "X AC x"},
    {Conv::avitek, "X AC x", "X AC x"},
    {Conv::evertz, "X AC x", "AJ(0)AC(2)AJ(1)X AC xAJ(2)"},
    {Conv::two_lamp, "AC(1 )X", "AC(1)X"},
    {Conv::two_lamp, "AC(1x2)X", "xAC(12)X"},
    {Conv::two_lamp, "AC()X", "AC()X"},
    {Conv::two_lamp, "AC(1", "AC(1"},
    {Conv::two_lamp, "AC( 1)X", " AC(1)X"},
    {Conv::evertz, "NAMELIN(16)1=1 2=0 3=1",
     "AJ(0)AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)AC(2)AJ(1)NAMEAJ(2)AF(16)AC(0)CHR(219)"},
    {Conv::two_lamp, "NAMELIN(16)1=1 2=0 3=1", "NAME1=1 2=0 3=1"},
    {Conv::evertz, "CAMLIN(16)1=0LIN(1) B", "AJ(0)AF(16)AC(0)CHR(219)AC(2)AJ(1)CAM BAJ(2)"},
    {Conv::evertz, "NAME LIN(16)", "AJ(0)AC(2)AJ(1)NAME AJ(2)"},
    {Conv::evertz, "LIN(16)1=1AC(1)2=0", "AJ(0)AF(16)AC(1)CHR(219)AC(2)AJ(1)AC(1)AJ(2)"},
    {Conv::avitek, "RGB(16711680)X", "AC(1)X"},
    {Conv::avitek, "RGB(65280)X", "AC(3)X"},
    {Conv::avitek, "RGB(255)X", "AC(1)X"},
    {Conv::avitek, "RGB(0)X", "AC(2)X"},
    {Conv::avitek, "RGB(16777216)X", "X"},
    {Conv::avitek, "RGB(16711680 )X", "AC(1)X"},
    {Conv::avitek, "AF(12)AC(5)Cam", "Cam"},
    // A ninth lamp entry is read and dropped.
    {Conv::evertz, "LIN(16)1=1 2=1 3=1 4=1 5=1 6=1 7=1 8=0 9=1",
     "AJ(0)AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)"
     "AC(2)AJ(1)AJ(2)AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)AF(0) AF(16)AC(1)CHR(219)AF(0) "
     "AF(16)AC(0)CHR(219)"},
};

TEST_F(DisplayTextTest, RenditionsOfTheTable) {
  for (const TextCase& c : kTextCases) {
    SCOPED_TRACE(std::string("source ") + c.src + ", rendition " + std::to_string(static_cast<int>(c.conv)));
    EXPECT_EQ(run(c.conv, c.src), c.result);
  }
}

// The single- and dual-section entries fix the general entry's dual argument and ignore
// their own: a single display shows both lamps whatever the section, a dual one the left
// lamp on section 1 and the right lamp on section 2 only.
TEST_F(DisplayTextTest, SingleAndDualEntriesFixTheSectionCount) {
  using Entry = WORD (*)(PPORT, char*, const char*, WORD, BOOL, WORD);
  // The first single row passes TRUE and the first dual row FALSE, the opposite of what each entry
  // fixes, so an entry that let own_dual through would fail there.
  struct Case {
    const char* what;
    Entry entry;
    BOOL own_dual;
    WORD section;
    const char* src;
    std::string result;
  };
  // Code 257 gives the left lamp colour 1 and code 263 the right lamp colour 3. Each lamp takes 27
  // characters, so the longest result is 27 + 5 + 27 = 59 and the room of 120 never limits a row.
  const std::string left = "AJ(0)AC(1)AF(16) AC(2)AF(0)";
  const std::string right = "AJ(2)AC(3)AF(16) AC(2)AF(0)";
  const std::string both = left + "CAM 1" + right;
  const Case cases[] = {
      {"single, own dual TRUE, section 2", rdu2160_single_text_copy, TRUE, 2, "AC(257)CAM 1AC(263)", both},
      {"single, section 1", rdu2160_single_text_copy, FALSE, 1, "AC(257)CAM 1AC(263)", both},
      {"single, section 0", rdu2160_single_text_copy, TRUE, 0, "AC(257)CAM 1AC(263)", both},
      {"dual, own dual FALSE, section 1", rdu2160_dual_text_copy, FALSE, 1, "AC(257)CAM 1AC(263)",
       left + "CAM 1"},
      {"dual, section 2", rdu2160_dual_text_copy, TRUE, 2, "AC(257)CAM 1AC(263)", "CAM 1" + right},
      {"dual, section 3 shows no lamp", rdu2160_dual_text_copy, FALSE, 3, "AC(257)CAM 1AC(263)", "CAM 1"},
      {"dual, no lamp codes", rdu2160_dual_text_copy, FALSE, 2, "AC(1)AJ(1)CAM DUR(5)2", "AC(1)AJ(1)CAM 2"},
      {"single, empty text", rdu2160_single_text_copy, TRUE, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char dst[128];
    std::memset(dst, 'Z', sizeof dst);
    const WORD n = c.entry(0, dst, c.src, 120, c.own_dual, c.section);
    EXPECT_EQ(dst, c.result);
    EXPECT_EQ(n, c.result.size());
  }
}

TEST_F(DisplayTextTest, TwoLampAssemblyStopsWhenALampNoLongerFits) {
  // Two lamps take 54 characters. With 30 of text the total is 84 and fits the room of 100; with
  // 60 it would be 114, and the result is then empty rather than cut short.
  const std::string lamps = "AC(257)AC(262)";
  const std::string t30(30, 'a');
  const std::string t60(60, 'b');
  EXPECT_EQ(run(Conv::two_lamp, (lamps + t30).c_str(), 100).size(), 84u);
  EXPECT_EQ(run(Conv::two_lamp, (lamps + t60).c_str(), 100), "");
}

TEST_F(DisplayTextTest, WorkAreasBoundTheText) {
  // The two-lamp converter keeps 127 characters of plain text, while the lamp-list one keeps all
  // 200 inside its 20 characters of framing.
  const std::string plain(200, 'p');
  EXPECT_EQ(run(Conv::two_lamp, plain.c_str()), std::string(127, 'p'));
  EXPECT_EQ(run(Conv::evertz, plain.c_str()), "AJ(0)AC(2)AJ(1)" + plain + "AJ(2)");
  // A source is never read past 299 characters.
  const std::string longer(400, 'q');
  EXPECT_EQ(run(Conv::avitek, longer.c_str(), 300).size(), 299u);
}

TEST_F(DisplayTextTest, LampListRoomBelowFiveIsEmpty) {
  // Room 0 is included: the converter must still write the terminator, since run() hands over a
  // buffer full of Z.
  for (WORD room = 0; room < 5; ++room) {
    SCOPED_TRACE(room);
    EXPECT_EQ(run(Conv::evertz, "CAM", room), "");
  }
  // The bare frame is four codes of five characters, so 20 is the smallest room that holds it; at
  // 19 nothing is written, not a part of it.
  EXPECT_EQ(run(Conv::evertz, "", 20), "AJ(0)AC(2)AJ(1)AJ(2)");
  EXPECT_EQ(run(Conv::evertz, "", 19), "");
}

TEST_F(DisplayTextTest, NetworkedRenditionsCheckTheDriversMarks) {
  // The old content shows that a refusal also empties dst, besides returning 0. It is put back
  // before later refusals for the same reason.
  char dst[64] = "stale";
  const SDVIDX other = display(SD_RDU_2110NET, 0, "");
  EXPECT_EQ(rdu2110e_text_copy(0, dst, "AC(1)CAM", 60, other), 0);
  EXPECT_STREQ(dst, "");
  statdev_info_set(other, 0, 0xAAAA);
  // The mark is right now, but 256 is just past the accepted range; 255 below is the last value
  // that passes.
  statdev_info_set(other, 2, 256);
  std::strcpy(dst, "stale");
  EXPECT_EQ(rdu2110e_text_copy(0, dst, "AC(1)CAM", 60, other), 0);
  EXPECT_STREQ(dst, "");
  statdev_info_set(other, 2, 255);
  EXPECT_GT(rdu2110e_text_copy(0, dst, "AC(1)CAM", 60, other), 0);
  // The VIPNET mark on a networked RDU display is no VIPNET display, and the reverse.
  std::strcpy(dst, "stale");
  EXPECT_EQ(vipnet_text_copy(0, dst, "CAM", 60, net_), 0);
  EXPECT_STREQ(dst, "");
  EXPECT_EQ(rdu2110e_text_copy(0, dst, "CAM", 60, vip_), 0);
  // VIPNET's own limit is lower: 128 in word 1 is refused although the mark is still in place. The
  // change does no harm to other tests, as the displays are made anew for each.
  statdev_info_set(vip_, 1, 128);
  EXPECT_EQ(_vipnet_text_copy(0, dst, "CAM", 60, vip_), 0);
  EXPECT_STREQ(dst, "");
}

TEST_F(DisplayTextTest, NetworkedRenditionsFollowTheSerialConsoleForColourZero) {
  char dst[64];
  // AC(4) is treated as colour zero. With the timer running it becomes colour 2, and with the
  // timer at 0 it stays 0; VIPNET writes the same colours with two digits.
  QMXcona_rx_timer = 1000;
  rdu2110e_text_copy(0, dst, "AC(4)X", 60, net_);
  EXPECT_STREQ(dst, "AJ(0)AC(2)AJ(1)AC(2)XAJ(2)");
  _vipnet_text_copy(0, dst, "AC(4)X", 60, vip_);
  EXPECT_STREQ(dst, "AJ(0)AC(2)AJ(1)AC(02)XAJ(2)");
  QMXcona_rx_timer = 0;
  rdu2110e_text_copy(0, dst, "AC(4)X", 60, net_);
  EXPECT_STREQ(dst, "AJ(0)AC(2)AJ(1)AC(0)XAJ(2)");
  _vipnet_text_copy(0, dst, "AC(4)X", 60, vip_);
  EXPECT_STREQ(dst, "AJ(0)AC(2)AJ(1)AC(00)XAJ(2)");
  // The other colours do not depend on it.
  _vipnet_text_copy(0, dst, "AC(3)X", 60, vip_);
  EXPECT_STREQ(dst, "AJ(0)AC(2)AJ(1)AC(03)XAJ(2)");
}

// Each room from 1 to 12 in a buffer of exactly room + 1 bytes: the sanitizer catches a
// byte written past it; the result is terminated and within the room.
TEST_F(DisplayTextTest, SmallRoomsStayInsideDst) {
  // The sources cover lamp codes, a lamp list, an RGB colour, and a malformed code beside ones
  // that some converters drop, so a small room can run out in different kinds of output.
  const char* const sources[] = {"AC(257)CAM 1AC(262)", "LIN(16)1=1 2=0AC(1)CAMERA ONE", "RGB(16711680)Cam 1 long",
                                 "AC(1x2)X DUR(5) AJ(1)"};
  for (WORD room = 1; room <= 12; ++room) {
    for (const char* src : sources) {
      // These numbers belong to the switch below and are not Conv values. run() is not used
      // because its fixed buffer of 302 bytes would hide a write just past room.
      for (int conv = 0; conv < 5; ++conv) {
        SCOPED_TRACE(std::to_string(room) + " " + src + " " + std::to_string(conv));
        auto dst = std::make_unique<char[]>(room + 1u);
        WORD n = 0;
        switch (conv) {
          case 0: n = rdu2160_text_copy(0, dst.get(), src, room, FALSE, 1); break;
          case 1: n = evertz_text_copy(0, dst.get(), src, room); break;
          case 2: n = rdu2110e_text_copy(0, dst.get(), src, room, net_); break;
          case 3: n = vipnet_text_copy(0, dst.get(), src, room, vip_); break;
          default: n = avtk_text_copy(0, dst.get(), src, room); break;
        }
        // Only the bounds are checked, so the timer's value does not matter here.
        EXPECT_LE(n, room);
        EXPECT_EQ(std::strlen(dst.get()), n);
      }
    }
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
