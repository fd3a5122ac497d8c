// Name atoms: one atom per name and type, names given back, over-long names, unknown
// atoms, types out of range and concurrent creation.
#include "memory/atom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "memory/object.h"
#include "object_test_support.h"
#include "platform/report.h"

namespace QMX_UNITY_ID {

namespace {

constexpr WORD NONE = 0xFFFF;

class Atoms : public ::testing::Test {
 protected:
  void SetUp() override {
    objtest::stores_ready();
    saved_fatal_ = error_fatal;
    error_fatal = FALSE;
    names_init();
  }
  void TearDown() override {
    for (NAME_TYPE_CTRL& t : name_type_ctrl)
      if (t.name_type != NONE) object_type_delete(t.name_type);
    names_init();
    error_fatal = saved_fatal_;
  }
  std::string retrieve(WORD type, WORD atom) {
    char buffer[128];
    memset(buffer, 0x7F, sizeof buffer);
    return std::string(name_retrieve(type, atom, buffer, sizeof buffer));
  }

 private:
  BOOL saved_fatal_ = TRUE;
};

TEST_F(Atoms, InitLeavesEveryTypeUncreated) {
  for (const NAME_TYPE_CTRL& t : name_type_ctrl) {
    EXPECT_EQ(t.name_size, 0);
    EXPECT_EQ(t.name_type, NONE);
  }
  name_type_create(3, 64);
  EXPECT_EQ(name_type_ctrl[3].name_size, 64);
  EXPECT_EQ(name_type_ctrl[3].name_type & OBJECT_TAG_MASK, OBJECT_TAG_GENERAL);
  EXPECT_TRUE(object_type_valid(name_type_ctrl[3].name_type, 4, 1, 64, ONT_STRINGZ));
}

// The same name gives the same atom; new names get 0, 1 ... in order of creation.
TEST_F(Atoms, SameNameSameAtom) {
  name_type_create(0, 64);
  EXPECT_EQ(name_create(0, "SD"), 0);
  EXPECT_EQ(name_create(0, "GPI"), 1);
  EXPECT_EQ(name_create(0, "SD"), 0);
  EXPECT_EQ(name_create(0, "TALLY"), 2);
  EXPECT_EQ(retrieve(0, 1), "GPI");
  const char* stored = name_retrieve2(0, 2);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored, "TALLY");
}

// With slots of 64 bytes a 63-character name comes back whole; a 70-character name
// comes back as its first 63 characters, and creating it again (or its kept part)
// gives the one atom.
TEST_F(Atoms, LongNamesCutOnceAndFoundAgain) {
  name_type_create(0, 64);
  std::string n63, n70;
  for (int i = 0; i < 63; ++i) n63 += static_cast<char>('A' + i % 26);
  for (int i = 0; i < 70; ++i) n70 += static_cast<char>('a' + i % 26);

  const WORD a63 = name_create(0, n63.c_str());
  EXPECT_EQ(retrieve(0, a63), n63);

  const WORD a70 = name_create(0, n70.c_str());
  ASSERT_NE(a70, NONE);
  EXPECT_NE(a70, a63);
  EXPECT_EQ(retrieve(0, a70), n70.substr(0, 63));
  EXPECT_EQ(name_create(0, n70.c_str()), a70);
  EXPECT_EQ(name_create(0, n70.substr(0, 63).c_str()), a70);
  EXPECT_EQ(object_count(name_type_ctrl[0].name_type), 2);
}

// Types are separate name spaces; creating a type again starts it empty.
TEST_F(Atoms, TypesAreIndependentAndRecreatedEmpty) {
  name_type_create(0, 16);
  name_type_create(7, 16);
  EXPECT_EQ(name_create(0, "alpha"), 0);
  EXPECT_EQ(name_create(0, "bravo"), 1);
  EXPECT_EQ(name_create(7, "bravo"), 0);
  EXPECT_EQ(retrieve(7, 0), "bravo");
  EXPECT_EQ(retrieve(0, 0), "alpha");

  const OBTHDL old = name_type_ctrl[0].name_type;
  name_type_create(0, 16);
  EXPECT_NE(name_type_ctrl[0].name_type, old);
  EXPECT_EQ(name_create(0, "bravo"), 0);
  object_type_delete(old);
}

// An atom not in use: WARNING "Name atom not recognized"; name_retrieve gives its
// buffer holding an empty name, name_retrieve2 none.
TEST_F(Atoms, UnknownAtomWarns) {
  name_type_create(0, 64);
  ASSERT_EQ(name_create(0, "only"), 0);
  for (WORD atom : {WORD{1}, WORD{3}, WORD{200}, NONE}) {
    char buffer[16];
    memset(buffer, 0x7F, sizeof buffer);
    char* result = nullptr;
    char* stored = buffer;
    const std::string out = objtest::captured([&] {
      result = name_retrieve(0, atom, buffer, sizeof buffer);
      stored = name_retrieve2(0, atom);
    });
    EXPECT_EQ(result, buffer) << atom;
    EXPECT_EQ(buffer[0], 0) << atom;
    EXPECT_EQ(stored, nullptr) << atom;
    EXPECT_EQ(objtest::count_of(out, "Name atom not recognized"), 2u) << atom;
    EXPECT_EQ(objtest::count_of(out, "WARNING"), 2u) << atom;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << atom;
  }
}

// A buffer shorter than the slot is the store's report; what fits comes back.
TEST_F(Atoms, ShortBufferGetsWhatFits) {
  name_type_create(0, 64);
  const WORD atom = name_create(0, "RECORDTYPE");
  char buffer[5];
  const std::string out = objtest::captured([&] { name_retrieve(0, atom, buffer, sizeof buffer); });
  EXPECT_STREQ(buffer, "RECO");
  EXPECT_NE(out.find("Name buffer too short"), std::string::npos);
}

// A type above 7 is a FATAL report in every call, which then does nothing.
TEST_F(Atoms, TypeAboveSevenIsFatal) {
  name_type_create(0, 64);
  char buffer[16] = "unchanged";
  WORD atom = 0;
  char* stored = buffer;
  const std::string out = objtest::captured([&] {
    name_type_create(8, 64);
    atom = name_create(8, "x");
    name_retrieve(8, 0, buffer, sizeof buffer);
    stored = name_retrieve2(8, 0);
  });
  EXPECT_EQ(objtest::count_of(out, "FATAL"), 4u);
  EXPECT_EQ(atom, NONE);
  EXPECT_EQ(stored, nullptr);
  EXPECT_STREQ(buffer, "unchanged");
  EXPECT_EQ(name_create(0, "x"), 0);
}

// A type never created reaches the store with 0xFFFF, which reports it.
TEST_F(Atoms, UncreatedTypeReportedByStore) {
  WORD atom = 0;
  const std::string out = objtest::captured([&] { atom = name_create(2, "x"); });
  EXPECT_EQ(atom, NONE);
  EXPECT_NE(out.find("FATAL"), std::string::npos);
}

// Threads creating the same names in different orders all get one atom per name.
TEST_F(Atoms, ConcurrentCreatesAgree) {
  name_type_create(1, 32);
  constexpr int kNames = 200;
  constexpr int kThreads = 4;
  std::vector<std::vector<WORD>> seen(kThreads, std::vector<WORD>(kNames, NONE));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int k = 0; k < kNames; ++k) {
        const int i = (t % 2 == 0) ? k : kNames - 1 - k;
        const std::string name = "rec" + std::to_string(i);
        seen[t][i] = name_create(1, name.c_str());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<WORD> atoms = seen[0];
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(seen[t], atoms);
  std::sort(atoms.begin(), atoms.end());
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(atoms[i], i);
  for (int i = 0; i < kNames; ++i) EXPECT_EQ(retrieve(1, seen[0][i]), "rec" + std::to_string(i));
}

}  // namespace

}  // namespace QMX_UNITY_ID
