// Table CRC of the controller boards: table rule, check values, continuation.
#include "platform/crc16.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace QMX_UNITY_ID {

namespace {

// The table rule, worked out bit by bit: d << 8, eight left shifts in 16 bits,
// XOR 0xC0C1 after each shift that moves out a set top bit.
WORD reference_entry(unsigned d) {
  unsigned r = d << 8;
  for (int i = 0; i < 8; ++i) {
    const bool carry = (r & 0x8000u) != 0;
    r = (r << 1) & 0xFFFFu;
    if (carry) r ^= 0xC0C1u;
  }
  return static_cast<WORD>(r);
}

TEST(ZezCrc, TableFollowsTheRule) {
  crcInit();
  for (unsigned d = 0; d < 256; ++d) EXPECT_EQ(reference_entry(d), crcTable[d]) << "entry " << d;
  EXPECT_EQ(0x0000u, crcTable[0]);
  EXPECT_EQ(0xC0C1u, crcTable[1]);
}

TEST(ZezCrc, CheckValues) {
  crcInit();
  EXPECT_EQ(0u, ZEZ_CalculateCRC("", 0, 0));
  EXPECT_EQ(0xFA9Au, ZEZ_CalculateCRC("abc", 3, 0));
  EXPECT_EQ(0x4B7Au, ZEZ_CalculateCRC("123456789", 9, 0));
}

TEST(ZezCrc, ContinuationEqualsOnePass) {
  const char* digits = "123456789";
  for (int split = 0; split <= 9; ++split) {
    EXPECT_EQ(0x4B7Au, ZEZ_CalculateCRC(digits + split, 9 - split, ZEZ_CalculateCRC(digits, split, 0)))
        << "split " << split;
  }
  std::mt19937 gen(11);
  std::vector<BYTE> data(777);
  for (auto& b : data) b = static_cast<BYTE>(gen());
  const WORD whole = ZEZ_CalculateCRC(data.data(), 777, 0);
  WORD piecewise = 0;
  for (size_t pos = 0; pos < data.size(); pos += 100) {
    const int n = static_cast<int>(std::min<size_t>(100, data.size() - pos));
    piecewise = ZEZ_CalculateCRC(data.data() + pos, n, piecewise);
  }
  EXPECT_EQ(whole, piecewise);
}

TEST(ZezCrc, NothingToReadKeepsTheRemainder) {
  const char one = 'a';
  EXPECT_EQ(0x1234u, ZEZ_CalculateCRC(&one, 0, 0x1234));
  EXPECT_EQ(0x1234u, ZEZ_CalculateCRC(&one, -3, 0x1234));
  EXPECT_EQ(0x1234u, ZEZ_CalculateCRC(nullptr, 10, 0x1234));
}

// Regression: a CRC taken before start-up built the table must still be right.
// The death-test child is a fresh run of this program, so its table is unbuilt.
TEST(ZezCrcDeathTest, RightBeforeCrcInit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(ZEZ_CalculateCRC("abc", 3, 0) == 0xFA9A ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(ZezCrc, ConcurrentFirstUseGivesOneTable) {
  std::vector<WORD> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      crcInit();
      results[i] = ZEZ_CalculateCRC("123456789", 9, 0);
    });
  }
  for (auto& t : threads) t.join();
  for (WORD r : results) EXPECT_EQ(0x4B7Au, r);
}

}  // namespace

}  // namespace QMX_UNITY_ID
