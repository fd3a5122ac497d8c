// Kaleido-K2 / Alto frame text for the console report: colour codes kept (four
// colours), layout codes dropped, the lamp section drawn as lamps either side of the
// centred body; the body's and the output's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "kldk2_test_util.h"

namespace QMX_UNITY_ID {

namespace {

std::string kldk2_shown(const std::string& src, WORD room = 600) {
  std::vector<char> dst(room + 1, 'x');
  const WORD n = kldk2_text_copy(0, dst.data(), src.c_str(), room);
  const std::string out(dst.data());
  EXPECT_EQ(out.size(), n) << src;
  return out;
}

std::string kldk2_printed(const std::function<void()>& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

std::string lamp(int value) { return "AF(16)AC(" + std::to_string(value) + ")CHR(219)"; }

struct Kldk2TextRow {
  const char* src;
  std::string shown;
};

TEST(Kldk2Text, CodesAndLampsAsTheTileShowsThem) {
  const std::string sep = "AF(0) ";
  const Kldk2TextRow rows[] = {
      {"AC(6)Studio 1", "AJ(0)AC(2)AJ(1)AC(2)Studio 1AJ(2)"},
      {"AC(300)CAM", "AJ(0)AC(2)AJ(1)CAMAJ(2)"},
      {"AJ(1)AF(3)NEWS", "AJ(0)AC(2)AJ(1)NEWSAJ(2)"},
      {"Acme", "AJ(0)AC(2)AJ(1)AcmeAJ(2)"},
      {"SPORT", "AJ(0)AC(2)AJ(1)SPORTAJ(2)"},
      {"AC (1)X", "AJ(0)AC(2)AJ(1)AC(1)XAJ(2)"},
      {"AC(1 )X", "AJ(0)AC(2)AJ(1)AC(1)XAJ(2)"},
      {"ac(7)lower", "AJ(0)AC(2)AJ(1)AC(3)lowerAJ(2)"},
      {"AC(3", "AJ(0)AC(2)AJ(1)AC(3AJ(2)"},
      {"DUR(5)", "AJ(0)AC(2)AJ(1)DUR(5)AJ(2)"},
      {"GC(1)SP(2)AT(3)AG(4)A", "AJ(0)AC(2)AJ(1)AAJ(2)"},
      {"LIN(2)Two", "AJ(0)AC(2)AJ(1)TwoAJ(2)"},
      {"CAM 1LIN(16)1=2 2=0", "AJ(0)" + lamp(2) + "AC(2)AJ(1)CAM 1AJ(2)" + lamp(0)},
      {"LIN(16)1=1 2=2 3=3 4=4 5=5",
       "AJ(0)" + lamp(1) + sep + lamp(3) + sep + lamp(5) + "AC(2)AJ(1)AJ(2)" + lamp(2) + sep + lamp(4)},
      // A trailing blank ends the pass inside the lamp section: the section shows as typed.
      {"LIN(16)1=2 2=0 ", "AJ(0)" + lamp(2) + "AC(2)AJ(1)LIN(16)1=2 2=0 AJ(2)" + lamp(0)},
  };
  for (const Kldk2TextRow& row : rows) EXPECT_EQ(kldk2_shown(row.src), row.shown) << row.src;
}

TEST(Kldk2Text, TheSeventeenthLampIsIgnored) {
  std::string src = "LIN(16)";
  for (int i = 1; i <= 17; ++i) src += std::to_string(i) + "=" + std::to_string(i % 10) + " ";
  src += "X";
  const std::string out = kldk2_shown(src, 2000);
  size_t lamps = 0;
  for (size_t at = out.find("CHR(219)"); at != std::string::npos; at = out.find("CHR(219)", at + 1)) ++lamps;
  EXPECT_EQ(lamps, 16u) << out;
  // The values in order, alternating sides: the 16th (value 6) is the last right lamp.
  EXPECT_EQ(out.substr(out.size() - lamp(6).size()), lamp(6)) << out;
}

TEST(Kldk2Text, TheBodyHoldsTwoHundredFiftyFiveCharacters) {
  const std::string fits(255, 'a');
  EXPECT_EQ(kldk2_shown(fits), "AJ(0)AC(2)AJ(1)" + fits + "AJ(2)");
  std::string out;
  const std::string log = kldk2_printed([&] { out = kldk2_shown(std::string(256, 'a')); });
  EXPECT_EQ(out, "");
  EXPECT_NE(log.find("kldk2_text_copy dest overflow"), std::string::npos) << log;
}

// Every room from 1 to 80 bytes gives either nothing (0, an empty text) or a whole
// rendering that ends within the room.
TEST(Kldk2Text, EveryRoomGivesNothingOrATerminatedText) {
  const char* texts[] = {"AC(6)Studio 1", "CAM 1LIN(16)1=2 2=0", "LIN(16)1=1 2=2 3=3 4=4 5=5", "AC(3"};
  for (const char* src : texts) {
    const std::string whole = kldk2_shown(src);
    for (WORD room = 1; room <= 80; ++room) {
      std::vector<char> dst(room);  // exactly the room: ASan sees any write past it
      const WORD n = kldk2_text_copy(0, dst.data(), src, room);
      const std::string got(dst.data(), strnlen(dst.data(), room));
      ASSERT_LT(got.size(), room) << "terminated within the room";
      if (n == 0) {
        EXPECT_EQ(got, "") << src << " room " << room;
      } else {
        EXPECT_EQ(got, whole) << src << " room " << room;
        EXPECT_EQ(n, whole.size());
        EXPECT_GT(room, whole.size());
      }
    }
    EXPECT_EQ(kldk2_text_copy(0, std::vector<char>(whole.size()).data(), src, static_cast<WORD>(whole.size())), 0)
        << "no room for the terminator";
  }
}

}  // namespace

}  // namespace QMX_UNITY_ID
