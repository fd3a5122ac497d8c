// Barco wall client records: the split of source names, walls and sources set up and
// removed (through the wall task), the default wall, the limits of modules and
// sources, wall names kept whole and the queue entries that keep a whole device index.
#include <cstring>

#include "barco_test_util.h"
#include "exec/exec.h"
#include "queue/queuedd.h"

namespace QMX_UNITY_ID {

namespace {

using barcotest::address_of;
using barcotest::captured;
using barcotest::wait_until;

TEST(BarcoNames, SplitIntoWallModuleAndSource) {
  // With no "::" the wall part comes back empty. The last dot separates the source, so "A.B.D"
  // gives module "A.B" and source "D". A single colon separates too, but without a wall part the
  // source then carries the module's name in front: "M1:S2" gives "M1S2", while "W::M:7" gives
  // plain "7".
  const struct {
    const char* name;
    bool ok;
    const char* wall;
    const char* module;
    const char* source;
  } cases[] = {
      {"WALL1::Left.Mon-3", true, "WALL1", "Left.Mon", "3"},
      {"Mod_2.7", true, "", "Mod_2", "7"},
      {"A.B.D", true, "", "A.B", "D"},
      {"ABC", false, "", "", ""},
      {"A.", false, "", "", ""},
      {"::M.1", true, "", "M", "1"},
      {"M1:S2", true, "", "M1", "M1S2"},
      {"W::M:7", true, "W", "M", "7"},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The "?" shows whether a part was written: an expected empty wall must be stored as an empty
    // string, not left untouched.
    char wall[28] = "?", module[28] = "?", source[28] = "?";
    EXPECT_EQ(barco_name_split(c.name, wall, module, source, 28), c.ok ? TRUE : FALSE);
    if (!c.ok) continue;
    EXPECT_STREQ(wall, c.wall);
    EXPECT_STREQ(module, c.module);
    EXPECT_STREQ(source, c.source);
  }
}

TEST(BarcoNames, ANameReachingThePartSizeFails) {
  char wall[12], module[12], source[12];
  // Eleven characters fit a part of 12 bytes; twelve reach it.
  EXPECT_TRUE(barco_name_split("W::ABCDEFGH.1", wall, module, source, 12));
  EXPECT_STREQ(module, "ABCDEFGH");
  EXPECT_TRUE(barco_name_split("W::ABCDEFGHI.1", wall, module, source, 12));
  // Nine module letters behind "W::" pass above and ten fail here, which pins the boundary for a
  // name with a wall part.
  EXPECT_FALSE(barco_name_split("W::ABCDEFGHIJ.1", wall, module, source, 12));
  EXPECT_FALSE(barco_name_split("ABCDEFGHIJKL.1", wall, module, source, 12));
  EXPECT_FALSE(barco_name_split("M.12345678901", wall, module, source, 12));
}

class BarcoRecords : public barcotest::BarcoTest {};

const DWORD kWallAddress = address_of("127.0.0.3");

TEST_F(BarcoRecords, ASourceBeforeAnyWallMakesWallZeroTheDefaultAndTheWallTakesIt) {
  SDVIDX src = SDVIDX_NULL;
  ASSERT_TRUE(source("Mod_2.7", &src));
  EXPECT_EQ(barco_wall_default, 0);
  // The three words are the wall number, the module number in that wall and the source number in
  // that module.
  EXPECT_EQ(words(src), (std::vector<WORD>{0, 0, 0}));
  EXPECT_EQ(barco_wall[0].module[0].name, std::string("Mod_2"));
  EXPECT_EQ(barco_wall[0].module[0].ipaddress, 0u) << "no address until the wall lists it";
  EXPECT_EQ(barco_wall[0].main_task_no, TASK_NONE);

  SDVIDX w = SDVIDX_NULL;
  // The wall takes over record 0, which the source had already claimed, so the source's numbers
  // stay valid and the wall count is 1, not 2.
  EXPECT_TRUE(wall("WALL1", kWallAddress, &w));
  EXPECT_EQ(statdev_info_get(w, 0, nullptr), 0);
  EXPECT_NE(barco_wall[0].main_task_no, TASK_NONE);
  EXPECT_EQ(barco_wall[0].ipaddress, kWallAddress);
  EXPECT_EQ(barco_wall[0].name, std::string("WALL1"));
  EXPECT_EQ(barco_wall_count, 1);
  EXPECT_NE(barco_wall[0].comled_handle, BARCO_NO_HANDLE);
  // The source stays where it was.
  EXPECT_EQ(queued(0, 0), (std::vector<WORD>{0}));
}

TEST_F(BarcoRecords, AWallWithAddressZeroStaysTheDefaultAndItsRecordIsTakenAgain) {
  SDVIDX w0 = SDVIDX_NULL;
  EXPECT_TRUE(wall("ZERO", 0, &w0));
  EXPECT_EQ(barco_wall_default, 0);
  SDVIDX w1 = SDVIDX_NULL;
  // FALSE does not mean nothing happened: the device still gets wall number 0 and the record takes
  // the new name, as the next checks show.
  EXPECT_FALSE(wall("NEXT", kWallAddress, &w1)) << "the record's task exists already";
  EXPECT_EQ(statdev_info_get(w1, 0, nullptr), 0);
  EXPECT_EQ(barco_wall[0].name, std::string("NEXT"));
  EXPECT_EQ(barco_wall[1].main_task_no, TASK_NONE);
}

TEST_F(BarcoRecords, AWallPartNamingNoWallIsRefused) {
  ASSERT_TRUE(wall("WALL1", kWallAddress));
  BOOL r = TRUE;
  // A default wall exists here, yet a name with an unknown wall part must not fall back to it.
  const std::string out = captured([&] { r = source("W1::M1.5"); });
  EXPECT_FALSE(r);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(out.find("Wall spec'd in module W1::M1.5 not found"), std::string::npos) << out;
  // The refusal has to come before a module record is made, or a mistyped wall name would use up
  // one of the sixteen.
  EXPECT_EQ(module_of(0, "M1"), BARCO_NO_MODULE);
  // A name that does not split: WARNING, refused.
  EXPECT_FALSE(source("NOSEPARATOR"));
}

TEST_F(BarcoRecords, TheSixtyFifthSourceOfAModuleIsNotRecordedYetAccepted) {
  ASSERT_TRUE(wall("WALL1", kWallAddress));
  for (int i = 0; i < BARCO_SOURCES; ++i) {
    const std::string name = "WALL1::Left." + std::to_string(i);
    ASSERT_TRUE(source(name.c_str())) << name;
  }
  SDVIDX extra = SDVIDX_NULL;
  // TRUE does not prove that a source has a place. Numbers 0 to 63 are taken, so this one is
  // accepted but left out of the queue, and only recorded() tells the difference.
  EXPECT_TRUE(source("WALL1::Left.64", &extra));
  const WORD m = module_of(0, "Left");
  EXPECT_EQ(queued(0, m).size(), 64u);
  EXPECT_FALSE(recorded(extra));
}

TEST_F(BarcoRecords, ASourceNeedingASeventeenthModuleIsNotRecordedAndWarned) {
  ASSERT_TRUE(wall("WALL1", kWallAddress));
  for (int i = 0; i < BARCO_MODULES; ++i) {
    const std::string name = "WALL1::M" + std::to_string(i) + ".1";
    ASSERT_TRUE(source(name.c_str())) << name;
  }
  BOOL r = FALSE;
  SDVIDX extra = SDVIDX_NULL;
  // M0 to M15 fill the table, so M16 is the seventeenth. The set-up still returns TRUE, and the
  // printed warning is the visible sign.
  const std::string out = captured([&] { r = source("WALL1::M16.1", &extra); });
  EXPECT_TRUE(r);
  EXPECT_NE(out.find("Too many Barco modules"), std::string::npos) << out;
  EXPECT_EQ(module_of(0, "M16"), BARCO_NO_MODULE);
  EXPECT_FALSE(recorded(extra));
  // A source of a module already there is still recorded.
  EXPECT_TRUE(source("WALL1::M3.2"));
  EXPECT_EQ(queued(0, module_of(0, "M3")).size(), 2u);
}

TEST_F(BarcoRecords, ARemovedSourceGetsWordsEightSixteenSixtyFourAndItsNumberIsNext) {
  ASSERT_TRUE(wall("WALL1", kWallAddress));
  SDVIDX a = SDVIDX_NULL, b = SDVIDX_NULL, c = SDVIDX_NULL;
  ASSERT_TRUE(source("WALL1::Left.1", &a));
  ASSERT_TRUE(source("WALL1::Left.2", &b));
  EXPECT_EQ(words(a), (std::vector<WORD>{0, 0, 0}));
  EXPECT_EQ(words(b), (std::vector<WORD>{0, 0, 1}));
  EXPECT_TRUE(barcosrce_remove(0, a, FALSE));
  // The removal call returns before the work is done, because the wall task carries it out;
  // reading the words without this wait would race with that task.
  ASSERT_TRUE(wait_until([&] { return words(a)[0] == BARCO_NO_WALL; }));
  // Each value is one past the highest valid number: modules run from 0 to 15 and sources from 0
  // to 63.
  EXPECT_EQ(words(a), (std::vector<WORD>{8, 16, 64}));
  EXPECT_EQ(queued(0, 0), (std::vector<WORD>{1}));
  ASSERT_TRUE(source("WALL1::Left.3", &c));
  EXPECT_EQ(words(c), (std::vector<WORD>{0, 0, 0})) << "the freed number first";
  // The queue keeps set-up order, not number order: the new source reuses number 0 but stands
  // behind number 1.
  EXPECT_EQ(queued(0, 0), (std::vector<WORD>{1, 0}));
}

TEST_F(BarcoRecords, RemovingTheSecondWallLeavesTheFirst) {
  SDVIDX w1 = SDVIDX_NULL, w2 = SDVIDX_NULL, s1 = SDVIDX_NULL, s2 = SDVIDX_NULL;
  ASSERT_TRUE(wall("WALL1", kWallAddress, &w1));
  ASSERT_TRUE(wall("WALL2", address_of("127.0.0.4"), &w2));
  ASSERT_TRUE(source("WALL1::Left.1", &s1));
  ASSERT_TRUE(source("WALL2::Right.1", &s2));
  EXPECT_EQ(words(s2), (std::vector<WORD>{1, 0, 0}));
  // Keeping the handle lets the later check prove that wall 0 still runs the same task, not a
  // restarted one.
  const TASKHDL first = barco_wall[0].main_task_no;
  EXPECT_TRUE(barcowall_remove(0, w2, FALSE));
  ASSERT_TRUE(wait_until([] { return barco_wall[1].main_task_no == TASK_NONE; }));
  // Removing a wall also releases its sources, though no removal was asked for s2 itself.
  EXPECT_EQ(words(s2), (std::vector<WORD>{8, 16, 64}));
  EXPECT_EQ(barco_wall_count, 1);
  EXPECT_EQ(barco_wall[0].main_task_no, first);
  EXPECT_EQ(words(s1), (std::vector<WORD>{0, 0, 0}));
  EXPECT_EQ(queued(0, 0), (std::vector<WORD>{0}));
  // A wall device without a wall number is refused.
  const SDVIDX stray = device("STRAY", SD_RDU_BARCONET);
  // Word 0 of a wall device holds its wall number, which the removal needs to find the record.
  statdev_info_set(stray, 0, BARCO_NO_WALL);
  EXPECT_FALSE(barcowall_remove(0, stray, FALSE));
}

// A wall keeps its name beyond 19 characters: a source names it whole. (A device name
// holds at most 26 characters, so with "::" and "M.1" the wall part has at most 21.)
TEST_F(BarcoRecords, AWallNameBeyondNineteenCharactersIsFoundByItsSources) {
  const char* name = "ABCDEFGHIJKLMNOPQRSTU";
  ASSERT_EQ(std::strlen(name), 21u);
  ASSERT_TRUE(wall(name, kWallAddress));
  EXPECT_EQ(barco_wall[0].name, std::string(name));
  SDVIDX s = SDVIDX_NULL;
  // This name uses the full device name length: 21 letters, "::" and "L.1" make 26.
  EXPECT_TRUE(source("ABCDEFGHIJKLMNOPQRSTU::L.1", &s));
  EXPECT_EQ(words(s), (std::vector<WORD>{0, 0, 0}));
  char id[28];
  EXPECT_TRUE(barco_source_name(s, id, sizeof id));
  EXPECT_STREQ(id, "1");
  // The split of a name with a 25-character wall part.
  char wall_part[40], module_part[40], source_part[40];
  // This calls the split directly because the name has 30 characters, more than a device name can
  // hold.
  EXPECT_TRUE(barco_name_split("ABCDEFGHIJKLMNOPQRSTUVWXY::L.1", wall_part, module_part, source_part, 40));
  EXPECT_STREQ(wall_part, "ABCDEFGHIJKLMNOPQRSTUVWXY");
}

TEST_F(BarcoRecords, AQueueEntryKeepsAWholeIndexWithBitThirtyOne) {
  // Bits are set in both halves, including the top one, so cutting the index to 16 bits or losing
  // its sign bit would show. Source 63 is the highest number.
  const SDVIDX index = 0x8001F005u;
  BARCOSOURCECTL& ctl = barco_wall[0].module[0].src_ctl;
  ASSERT_TRUE(_queueDD_after(barco_entry_make(index, 63), ctl.source_queue.end, &ctl.source_queue.start,
                             &ctl.source_queue.end, __FILE__, __LINE__));
  DDWORD entry = 0;
  ASSERT_TRUE(_unqueueDD(&entry, ctl.source_queue.start, &ctl.source_queue.start, &ctl.source_queue.end, __FILE__,
                         __LINE__));
  EXPECT_EQ(barco_entry_device(entry), index);
  EXPECT_EQ(barco_entry_source(entry), 63);
}

TEST_F(BarcoRecords, DisabledBarcoAcceptsAndKeepsNothing) {
  debug_flag[BARCO_FLAG_DISABLE] = TRUE;
  EXPECT_TRUE(wall("WALL1", kWallAddress));
  EXPECT_TRUE(source("WALL1::Left.1"));
  // The flag is global and would disable later cases too. Only EXPECT checks stand between setting
  // and clearing it, so a failed check cannot skip this line.
  debug_flag[BARCO_FLAG_DISABLE] = FALSE;
  EXPECT_EQ(barco_wall_default, BARCO_NO_WALL);
  EXPECT_EQ(barco_wall[0].main_task_no, TASK_NONE);
}

TEST_F(BarcoRecords, PortListsOfTheDebugIterators) {
  ASSERT_TRUE(wall("WALL1", kWallAddress));
  ASSERT_TRUE(source("WALL1::Left.1"));
  LPORT lport = 0xFFFF;
  WORD current = 0, next = 0;
  std::vector<LPORT> seen;
  // Each successful lock is paired with an unlock before the next lock is tried, and the loop
  // stops as soon as either returns FALSE.
  if (barcowall_port_lock(&lport, &current, &next)) {
    do seen.push_back(lport);
    while (barcowall_port_unlock(lport, &current, &next) && barcowall_port_lock(&lport, &current, &next));
  }
  EXPECT_EQ(seen, (std::vector<LPORT>{0}));
}

}  // namespace

}  // namespace QMX_UNITY_ID
