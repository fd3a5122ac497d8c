// The R12 preset store: group lists, takes, the file "<router>.R12" (its checks, its
// CRC, the temporary file that keeps the old presets whole on a failed write), the
// save delays counted on the test's clock, the NEWFILES deletion and the debug lines.
#include <sys/stat.h>

#include <fstream>

#include "drivers/inhouse/inhouse_test_util.h"
#include "platform/crc16.h"
#include "platform/pathxlate.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

constexpr LPORT R12_PORT = 5;
// The port tests write the same number into the preferences as SlaveAddress=7, and r12_frame puts
// this one into the frames they send, so the two must change together.
constexpr BYTE R12_SLAVE = 7;

// Works on a bare record: no kmr12_setup is called, and the tests call the preset functions
// directly on store_. The router's name PR makes the file PR.R12.
class Kmr12PresetTest : public InhouseTest {
 protected:
  void SetUp() override {
    InhouseTest::SetUp();
    kmr12_port_init(store_);
    // Output names count from 1 while buses count from 0, so bus 3 is output 004 and bus 7 is
    // output 008. The router has only levels 1 and 2 of 004 and levels 1 and 3 of 008.
    store_.device_index = router_with("PR", {{4, 1}, {4, 2}, {8, 1}, {8, 3}});
  }
  static std::string path_of(const char* name) {
    char path[1024];
    _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
    return path;
  }
  static std::string file(const char* name) { return qmxtest::read_text(path_of(name)); }
  static bool exists(const char* name) {
    struct stat st{};
    return stat(path_of(name).c_str(), &st) == 0;
  }
  // The group's buses in list order, and the lookup of each of them.
  std::vector<int> buses(BYTE group) {
    std::vector<int> out;
    // A list entry is an index into the pool that all groups share, not a bus, so the bus has to
    // be read from the pool record. Entries from put onwards are unused.
    const kmr12::PRESET_LIST& g = store_.preset_list[group];
    for (WORD i = 0; i < g.put; ++i) out.push_back(store_.preset_pool[g.list[i]].bus);
    return out;
  }
  // A preset carries six inputs, one per level, and 250 means that the level has none. Shorter
  // lists are filled up with 250: {44} becomes 44 and five times 250. The resize matters because
  // kmr12_preset_load gets a bare pointer without a length.
  void load(BYTE group, WORD bus, std::vector<WORD> inputs = {1, 2, 3, 250, 250, 250}) {
    inputs.resize(6, 250);
    kmr12_preset_load(&store_, group, bus, inputs.data());
  }
  int total() {
    int n = 0;
    for (const kmr12::PRESET_LIST& g : store_.preset_list) n += g.put;
    return n;
  }
  KMR12_PORT store_;
};

TEST_F(Kmr12PresetTest, GroupListsKeepLoadingOrderWithoutHoles) {
  load(5, 7);
  load(5, 3);
  load(5, 9);
  EXPECT_EQ(buses(5), std::vector<int>({7, 3, 9}));
  // Clearing the middle bus closes the gap: bus 9 moves from list position 2 to 1, and its lookup
  // entry has to follow. KMR12_BUSES in the lookup marks a bus without a preset, and KMR12_PRESETS
  // in the list marks a free position.
  kmr12_preset_clear(&store_, 5, 3);
  EXPECT_EQ(buses(5), std::vector<int>({7, 9}));
  EXPECT_EQ(store_.preset_list[5].lookup[7], 0);
  EXPECT_EQ(store_.preset_list[5].lookup[9], 1);
  EXPECT_EQ(store_.preset_list[5].lookup[3], KMR12_BUSES);
  EXPECT_EQ(store_.preset_list[5].list[2], KMR12_PRESETS);
  // A reload overwrites in place.
  load(5, 9, {44, 250, 250});
  EXPECT_EQ(buses(5), std::vector<int>({7, 9}));
  EXPECT_EQ(store_.preset_pool[store_.preset_list[5].list[1]].input[0], 44);
  // A clear of a bus or group without presets changes nothing.
  kmr12_preset_clear(&store_, 5, 100);
  kmr12_preset_clear_group(&store_, 6);
  EXPECT_EQ(total(), 2);
  kmr12_preset_clear_all(&store_);
  EXPECT_EQ(total(), 0);
  // An empty store has presettop at KMR12_PRESETS; other tests use this value as proof that
  // nothing is stored.
  EXPECT_EQ(store_.presettop, KMR12_PRESETS);
}

TEST_F(Kmr12PresetTest, RangeChecksReportAndStoreNothing) {
  struct Case {
    const char* name;
    std::function<void()> act;
    const char* report;
  };
  // Each number is the first beyond its range or the largest the field can carry: groups run from
  // 0 to 127, so 0x80 is one too many, and 16383 is the highest value of 14 bits.
  const Case cases[] = {
      {"load group 0x80", [&] { load(0x80, 1); }, "KMR12: received group out of range "},
      {"clear group 0x80", [&] { kmr12_preset_clear(&store_, 0x80, 1); }, "KMR12: received group out of range "},
      {"take group 0x80", [&] { kmr12_preset_take(&store_, 0x80); }, "KMR12: received group out of range "},
      {"clear-group 0x80", [&] { kmr12_preset_clear_group(&store_, 0x80); }, "KMR12: received group out of range "},
      // The bus field carries 14 bits; the lookup table holds 250 buses.
      {"load bus 250", [&] { load(1, 250); }, "KMR12: received bus out of range "},
      {"load bus 16383", [&] { load(1, 16383); }, "KMR12: received bus out of range "},
      {"clear bus 250", [&] { kmr12_preset_clear(&store_, 1, 250); }, "KMR12: received bus out of range "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = qmxtest::captured_stdout(c.act);
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    EXPECT_EQ(total(), 0);
    EXPECT_EQ(store_.presettop, KMR12_PRESETS);
  }
}

TEST_F(Kmr12PresetTest, SixHundredPresetsThenTheNextNewPairFails) {
  // Fills groups 0, 1 and 2 with buses 0 to 199 each. The limit belongs to the shared pool, so the
  // next load fails although group 3 is still empty.
  for (int i = 0; i < 600; ++i) load(static_cast<BYTE>(i / 200), static_cast<WORD>(i % 200));
  EXPECT_EQ(total(), 600);
  const std::string out = qmxtest::captured_stdout([&] { load(3, 0); });
  EXPECT_NE(out.find("KMR12: preset load failed "), std::string::npos) << out;
  EXPECT_EQ(total(), 600);
  EXPECT_EQ(store_.preset_list[3].put, 0);
  // Group 0 already has bus 10, so this load reuses its record and works with a full pool.
  load(0, 10, {99});
  // Follows the whole chain: the bus gives the list position, the list position gives the pool
  // index, and the pool record holds the input.
  EXPECT_EQ(store_.preset_pool[store_.preset_list[0].list[store_.preset_list[0].lookup[10]]].input[0], 99);
}

TEST_F(Kmr12PresetTest, ATakeSetsOnlyTheLevelsWithInputs) {
  load(2, 3, {10, 250, 250});  // 004[1] <- 011[1]
  load(2, 7, {250, 250, 5});   // 008[3] <- 006[3]
  // Inputs also count from 0, so input 10 on level 1 is selected as 011[1]. Levels holding 250
  // must stay untouched, which is why 004[2] and 008[1] remain without a selection.
  kmr12_preset_take(&store_, 2);
  EXPECT_EQ(selected(store_.device_index, "004[1]"), "011[1]");
  EXPECT_EQ(selected(store_.device_index, "004[2]"), "");
  EXPECT_EQ(selected(store_.device_index, "008[1]"), "");
  EXPECT_EQ(selected(store_.device_index, "008[3]"), "006[3]");
  EXPECT_EQ(store_.pstsave_timer, 0) << "a take arms no save";
}

TEST_F(Kmr12PresetTest, FileRoundTripsAndChecks) {
  // Empty store: 128 zero counts and the CRC.
  ASSERT_TRUE(kmr12_preset_store(&store_));
  // 128 groups with a two-byte count each make 256 bytes, and the CRC adds two.
  EXPECT_EQ(file("PR.R12").size(), 258u);
  EXPECT_FALSE(exists("PR.R12.tmp"));
  // A group of all 250 buses, and one more group.
  for (WORD b = 0; b < 250; ++b) load(9, b, {b, static_cast<WORD>(b + 1), 250, 250, 250, 7});
  load(127, 3);
  ASSERT_TRUE(kmr12_preset_store(&store_));
  const std::string image = file("PR.R12");
  // Each preset takes 16 bytes: two each for the group, the bus and the six inputs.
  EXPECT_EQ(image.size(), 258u + 251 * 16);
  // Groups 0 to 8 are empty and take two bytes each, so the count of group 9 starts at offset 18,
  // low byte first.
  EXPECT_EQ(static_cast<BYTE>(image[9 * 2]), 250);
  KMR12_PORT back;
  kmr12_port_init(back);
  // The file name comes from the router, so the second record needs the same router to find the
  // file.
  back.device_index = store_.device_index;
  ASSERT_TRUE(kmr12_preset_retrieve(&back));
  EXPECT_EQ(kmr12_preset_image(back), kmr12_preset_image(store_));
  EXPECT_EQ(back.preset_list[9].put, 250);
  EXPECT_EQ(back.preset_list[9].lookup[249], 249);

  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    const char* report;
  };
  // The changed byte belongs to the CRC itself, so the layout stays valid and only the sum
  // disagrees. The 20 bytes cut off are the CRC, the one record of group 127 and that group's
  // count; this is reported as a bad record, not as a CRC error.
  const Case cases[] = {
      {"last byte changed", [](std::string& f) { f.back() = static_cast<char>(f.back() ^ 1); },
       "KMR12: preset file crc error - presets no loaded"},
      {"cut short", [](std::string& f) { f.resize(f.size() - 20); }, "KMR12: invalid preset file record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string spoilt = image;
    c.spoil(spoilt);
    std::ofstream(path_of("PR.R12"), std::ios::binary) << spoilt;
    const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(kmr12_preset_retrieve(&back)); });
    EXPECT_NE(out.find(c.report), std::string::npos) << out;
    // Before the first case this record still held the 251 presets read above, so a refused file
    // empties the store instead of leaving the earlier presets in place.
    EXPECT_EQ(back.presettop, KMR12_PRESETS);
  }
  std::remove(path_of("PR.R12").c_str());
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(kmr12_preset_retrieve(&back)); });
  EXPECT_NE(out.find("KMR12: Preset file not found"), std::string::npos) << out;
}

// An image with a correct CRC over the given groups (count and records each).
std::vector<BYTE> crafted(const std::vector<std::pair<int, std::vector<int>>>& groups) {
  std::vector<BYTE> out;
  // All 128 groups are written in order, because the format has no group directory: a group that
  // is not listed still needs its zero count.
  for (int g = 0; g < 128; ++g) {
    std::vector<int> b;
    int count = 0;
    for (const auto& [group, list] : groups)
      if (group == g) b = list, count = static_cast<int>(list.size());
    // A count above the list's length repeats its first bus.
    out.push_back(static_cast<BYTE>(count & 0xFF));
    out.push_back(static_cast<BYTE>(count >> 8));
    for (int bus : b) {
      // Words are stored low byte first. Bus 4 of group 1 gives 1, 0, 4, 0, then input 1 for level
      // 1 and 250 for the other five levels.
      const BYTE rec[16] = {static_cast<BYTE>(g), 0, static_cast<BYTE>(bus & 0xFF), static_cast<BYTE>(bus >> 8), 1, 0,
                            250, 0, 250, 0, 250, 0, 250, 0, 250, 0};
      out.insert(out.end(), rec, rec + 16);
    }
  }
  // The sum covers the counts and records but not itself, so it must be taken before its own two
  // bytes are appended.
  const WORD crc = _calculate_array_CRC2(out.data(), static_cast<int>(out.size()), 0, __LINE__);
  out.push_back(static_cast<BYTE>(crc & 0xFF));
  out.push_back(static_cast<BYTE>(crc >> 8));
  return out;
}

TEST_F(Kmr12PresetTest, AFileIsCheckedWholeBeforeAnythingLoads) {
  std::vector<int> all250(250);
  for (int i = 0; i < 250; ++i) all250[i] = i;
  struct Case {
    const char* name;
    std::vector<BYTE> image;
    bool loads;
  };
  // Every image has a matching CRC, so a refusal can only come from the contents. The same bus in
  // two groups is allowed, twice in one group is not. The last image keeps each group within 250
  // buses, but 250 + 250 + 101 is one more than the pool holds.
  const Case cases[] = {
      {"good", crafted({{1, {4, 5}}, {2, {4}}}), true},
      {"bus 250", crafted({{1, {4, 250}}}), false},
      {"same bus twice", crafted({{1, {4, 4}}}), false},
      {"601 presets", crafted({{1, all250}, {2, all250}, {3, std::vector<int>(all250.begin(), all250.begin() + 101)}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(0, 1);  // something for a refused file to clear
    EXPECT_EQ(kmr12_preset_image_load(store_, c.image.data(), c.image.size()), c.loads ? TRUE : FALSE);
    if (c.loads) {
      EXPECT_EQ(buses(1), std::vector<int>({4, 5}));
      // Equal images also show that the preset loaded into group 0 beforehand is gone: loading a
      // file replaces the store and does not add to it.
      EXPECT_EQ(kmr12_preset_image(store_), c.image);
    } else {
      EXPECT_EQ(total(), 0);
    }
  }
}

// The write seam fails after `limit` bytes.
std::atomic<size_t> write_limit{0};
// The limit applies to each call by itself, with no running total. The element size is 1, so the
// result counts bytes, and a result below length is how the caller learns of the failure.
size_t short_write(const void* data, size_t length, FILE* f) {
  const size_t n = std::min(length, write_limit.load());
  return fwrite(data, 1, n, f);
}

TEST_F(Kmr12PresetTest, AFailedWriteLeavesTheOldFileWhole) {
  load(1, 1);
  ASSERT_TRUE(kmr12_preset_store(&store_));
  const std::string old_file = file("PR.R12");
  // With bus 1 from above this makes 39 presets, so the new image has 258 + 39 * 16 = 882 bytes.
  for (int b = 2; b < 40; ++b) load(1, static_cast<WORD>(b));
  const size_t new_size = kmr12_preset_image(store_).size();
  kmr12_file_ops.write = short_write;
  // The limits stop the write before the first byte, after one byte, at the size of an empty
  // store's file, and one byte short of the end, where only half of the CRC is lacking.
  for (size_t limit : {size_t{0}, size_t{1}, size_t{258}, new_size - 1}) {
    SCOPED_TRACE(limit);
    write_limit = limit;
    const std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(kmr12_preset_store(&store_)); });
    EXPECT_NE(out.find("KMR12: presets not saved"), std::string::npos) << out;
    EXPECT_EQ(out.find("saved to disk"), std::string::npos) << out;
    EXPECT_EQ(file("PR.R12"), old_file);
    EXPECT_FALSE(exists("PR.R12.tmp"));
  }
  // The replaced write function stays in use, but now lets the full image through, so the same
  // store can be saved after the failures.
  write_limit = new_size;
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(kmr12_preset_store(&store_)); });
  EXPECT_NE(out.find("KMR12: 39 presets in 1 groups saved to disk "), std::string::npos) << out;
  EXPECT_EQ(file("PR.R12").size(), new_size);
}

TEST_F(Kmr12PresetTest, WithoutARouterNameNothingIsWritten) {
  KMR12_PORT nameless;
  kmr12_port_init(nameless);
  const std::string out = qmxtest::captured_stdout([&] {
    EXPECT_FALSE(kmr12_preset_store(&nameless));
    EXPECT_FALSE(kmr12_preset_retrieve(&nameless));
  });
  // Two reports are expected, one from the store and one from the retrieve.
  EXPECT_EQ(qmxtest::count_of(out, "KMR12 router name not found"), 2u) << out;
}

TEST_F(Kmr12PresetTest, RouterNamesAreCutToNineteenCharacters) {
  char name[32];
  const MEMIDX r = make_router("ABCDEFGHIJKLMNOPQRST");
  ASSERT_TRUE(kmr12_preset_file_name(r, name, sizeof name));
  // The nineteen characters are those of the whole file name: 15 of the router's 20 letters and
  // the four of ".R12".
  EXPECT_STREQ(name, "ABCDEFGHIJKLMNO.R12");
  EXPECT_FALSE(kmr12_preset_file_name(NONE, name, sizeof name));
}

// Runs the driver through kmr12_setup and a peer on the line, so loads, clears and takes arrive as
// frames. The router is named R12, which makes the file R12.R12.
class Kmr12PresetPortTest : public InhouseTest {
 protected:
  MEMIDX serve() {
    const MEMIDX r = router_with("R12", {{4, 1}});
    prefs("R12", "SlaveAddress=7");
    EXPECT_TRUE(kmr12_setup(R12_PORT, 0, 0, "", RM_KMR12, r, TRUE));
    EXPECT_TRUE(wait_until([] { return !inh_calls().empty(); }));
    return r;
  }
  KMR12_PORT& port() { return *kmr12_port(R12_PORT); }
  static std::string path_of(const char* name) {
    char path[1024];
    _fileuser_path_translate(path, sizeof path, name, __FILE__, __LINE__);
    return path;
  }
  // Gives 0 for a file that does not exist. This cannot be mistaken for a saved store, since even
  // an empty one takes 258 bytes.
  static size_t size_of(const char* name) {
    struct stat st{};
    return stat(path_of(name).c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  }
};

TEST_F(Kmr12PresetPortTest, SavedTenSecondsAfterALoadAndThirtyAfterAClear) {
  // The clock is replaced before the set-up, so time advances only where the test adds to fake_now
  // and the timer values can be compared exactly.
  exec_timer_tick = fake_tick;
  serve();
  // B1: group 3, mask 0x01, bus 4, one triplet (level 1, input 9).
  ASSERT_TRUE(peer(R12_PORT).send(r12_frame(R12_SLAVE, {0xB1, 0x03, 0x01, 0x00, 0x04, 0x41, 0x00, 0x09})));
  // Waiting for the full delay shows that the frame was handled before the clock is moved;
  // advancing earlier would leave those 9000 ms out of the countdown.
  ASSERT_TRUE(wait_until([&] { return port().pstsave_timer == KMR12_LOAD_SAVE_MS; }));
  fake_now += 9000;
  ASSERT_TRUE(wait_until([&] { return port().pstsave_timer == 1000; }));
  EXPECT_EQ(size_of("R12.R12"), 0u);
  fake_now += 1000;
  ASSERT_TRUE(wait_until([&] { return size_of("R12.R12") == 258 + 16; }));
  EXPECT_EQ(port().pstsave_timer, 0);
  // BA: clear group 3, bus 4.
  ASSERT_TRUE(peer(R12_PORT).send(r12_frame(R12_SLAVE, {0xBA, 0x03, 0x00, 0x04})));
  ASSERT_TRUE(wait_until([&] { return port().pstsave_timer == KMR12_CLEAR_SAVE_MS; }));
  fake_now += 29000;
  ASSERT_TRUE(wait_until([&] { return port().pstsave_timer == 1000; }));
  // One second before the end of the clear's delay the file still contains the cleared preset.
  EXPECT_EQ(size_of("R12.R12"), 258u + 16);
  fake_now += 1000;
  // Saving an empty store rewrites the file with its zero counts and CRC; the file is not deleted.
  ASSERT_TRUE(wait_until([&] { return size_of("R12.R12") == 258; }));
}

TEST_F(Kmr12PresetPortTest, TheTaskReadsTheFileAndATakeAppliesIt) {
  // A file of one preset: group 2, bus 3 (004), level 1 input 7 (008[1]).
  KMR12_PORT source;
  kmr12_port_init(source);
  const MEMIDX r = router_with("R12", {{4, 1}});
  // Sharing the router makes this separate record write the very file that the port will read
  // after its set-up.
  source.device_index = r;
  const WORD in[6] = {7, 250, 250, 250, 250, 250};
  kmr12_preset_load(&source, 2, 3, in);
  ASSERT_TRUE(kmr12_preset_store(&source));
  prefs("R12", "SlaveAddress=7");
  ASSERT_TRUE(kmr12_setup(R12_PORT, 0, 0, "", RM_KMR12, r, TRUE));
  // The take must wait for this, because a take of group 2 before the file is read would find no
  // preset.
  ASSERT_TRUE(wait_until([&] { return port().preset_list[2].put == 1; }));
  ASSERT_TRUE(peer(R12_PORT).send(r12_frame(R12_SLAVE, {0xB2, 0x02, 0x00})));
  ASSERT_TRUE(wait_until([&] { return selected(r, "004[1]") == "008[1]"; }));
  // NEWFILES: the file of every port with a record and a named router goes.
  const std::string out = qmxtest::captured_stdout([] { kmr12_files_delete(); });
  EXPECT_NE(out.find("Deleting R12.R12 "), std::string::npos) << out;
  EXPECT_EQ(size_of("R12.R12"), 0u);
}

TEST_F(Kmr12PresetPortTest, DebugLinesAsTheScreenShowsThem) {
  serve();
  // The debug function takes the index of the port's record, not the logical port number, and
  // prints that index after "Port".
  const WORD index = kmr12_port_by_logical_port[R12_PORT];
  const WORD in[6] = {1, 2, 3, 250, 250, 250};
  kmr12_preset_load(&port(), 5, 7, in);
  const std::string pad80(80, ' ');
  struct Case {
    WORD group, index, mode;
    std::string line;
  };
  const std::string p = std::to_string(index);
  // The mode decides what index means: a pool index in mode 0, a list position in mode 1 and a bus
  // in mode 2. An index past its range gives 80 blanks, while an unknown mode or group 128 gives
  // an empty line. The trailing blanks differ from line to line and are compared exactly.
  const Case cases[] = {
      {5, 0, 0, "Port " + p + " pstidx 0 Grp 5 Bus 7 Input 1,2,3,250,250,250" + std::string(16, ' ')},
      {5, 0, 1, "Port " + p + " Group 5 listidx 0 pstidx 0 Grp 5 Bus 7 Input 1,2,3,250,250,250  "},
      {5, 1, 1, "Port " + p + " Group 5 listidx 1" + std::string(50, ' ')},
      {5, 7, 2, "Port " + p + " Group 5 Bus 7 lstidx 0 pstidx 0 Grp 5 Bus 7 Input 1,2,3,250,250,250       "},
      {5, 8, 2, "Port " + p + " Group 5 Bus 8" + std::string(51, ' ')},
      {5, 600, 0, pad80},
      {5, 250, 1, pad80},
      {5, 250, 2, pad80},
      {5, 0, 3, ""},
      {128, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.group) + "/" + std::to_string(c.index) + "/" + std::to_string(c.mode));
    // The buffer starts with text, so an empty result proves that the function wrote the
    // terminator itself.
    char line[256] = "x";
    kmr12_dump_preset(line, sizeof line, index, c.group, c.index, c.mode);
    EXPECT_EQ(std::string(line), c.line);
  }
  char line[256] = "x";
  // Group, index and mode are valid here, so the empty line is due to the port index 4 alone.
  kmr12_dump_preset(line, sizeof line, 4, 5, 0, 0);
  EXPECT_STREQ(line, "");
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
