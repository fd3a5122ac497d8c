// CRC-16/ARC: check values, byte table, stepwise and continued calculation.
#include "platform/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "exec/thread.h"
#include "include/qmx_exit.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// Bit-at-a-time CRC-16/ARC, independent of the table.
WORD reference_crc(const BYTE* p, size_t n, WORD crc) {
  // The byte goes into the low end and bits leave on the right, because this CRC works on
  // reflected bits; 0xA001 is the polynomial 0x8005 with its bits reversed. Byte 0x80 from 0 takes
  // seven plain shifts down to 1, and the eighth shift drops that 1 and leaves 0xA001, the value
  // expected for table entry 128.
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<WORD>((crc >> 1) ^ 0xA001) : static_cast<WORD>(crc >> 1);
  }
  return crc;
}

const BYTE* bytes(const char* s) { return reinterpret_cast<const BYTE*>(s); }

// The seed fixes the whole sequence, so a failing run can be repeated with the same bytes. Each
// generator output is cut to its low eight bits.
std::vector<BYTE> random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<BYTE> v(n);
  for (auto& b : v) b = static_cast<BYTE>(gen());
  return v;
}

TEST(Crc16, CheckValues) {
  EXPECT_EQ(0u, _calculate_array_CRC(bytes(""), 0, __LINE__));
  // 0xBB3D is the published check value of CRC-16/ARC for these nine digits.
  EXPECT_EQ(0xBB3Du, _calculate_array_CRC(bytes("123456789"), 9, __LINE__));
  WORD crc = 0;
  // Each result is the start value of the next call, so the loop has to begin at 0 and keep byte
  // order to match the array function.
  for (const char* p = "123456789"; *p; ++p) crc = calculate_CRC(static_cast<BYTE>(*p), crc);
  EXPECT_EQ(0xBB3Du, crc);
}

TEST(Crc16, TableEntriesAreByteRemainders) {
  EXPECT_EQ(0x0000u, crc16_table[0]);
  EXPECT_EQ(0xC0C1u, crc16_table[1]);
  EXPECT_EQ(0xC181u, crc16_table[2]);
  EXPECT_EQ(0xA001u, crc16_table[128]);
  for (unsigned i = 0; i < 256; ++i) {
    // The remainder of byte i is the CRC of that one byte from 0.
    BYTE b = static_cast<BYTE>(i);
    EXPECT_EQ(reference_crc(&b, 1, 0), crc16_table[i]) << "entry " << i;
  }
}

TEST(Crc16, MatchesBitwiseReferenceOnRandomData) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // Lengths run from 37 bytes for seed 1 to 740 bytes for seed 20.
    auto data = random_bytes(seed * 37, seed);
    const WORD expected = reference_crc(data.data(), data.size(), 0);
    EXPECT_EQ(expected, _calculate_array_CRC(data.data(), static_cast<int>(data.size()), __LINE__));
    WORD step = 0;
    for (BYTE b : data) step = calculate_CRC(b, step);
    EXPECT_EQ(expected, step);
  }
}

TEST(Crc16, ContinuedOverPiecesEqualsOnePass) {
  const char* digits = "123456789";
  // Digits 1-3, then 4-9, as the file readers do with data kept in pieces.
  EXPECT_EQ(0xBB3Du,
            _calculate_array_CRC2(bytes(digits + 3), 6, _calculate_array_CRC(bytes(digits), 3, __LINE__), __LINE__));
  // Both ends are included on purpose: split 0 continues from an empty head whose CRC is 0, and
  // split 9 continues over no bytes at all.
  for (int split = 0; split <= 9; ++split) {
    WORD head = _calculate_array_CRC(bytes(digits), split, __LINE__);
    EXPECT_EQ(0xBB3Du, _calculate_array_CRC2(bytes(digits + split), 9 - split, head, __LINE__)) << "split " << split;
  }
  auto data = random_bytes(1000, 7);
  const WORD whole = _calculate_array_CRC(data.data(), 1000, __LINE__);
  // Each pair gives the start of the second and of the third piece. {333, 334} makes pieces of
  // 333, 1 and 666 bytes, while {500, 500} has an empty middle piece that must pass the CRC
  // through unchanged.
  const int cuts[][2] = {{0, 1000}, {1, 999}, {333, 334}, {999, 1000}, {500, 500}};
  for (const auto& c : cuts) {
    WORD crc = _calculate_array_CRC(data.data(), c[0], __LINE__);
    crc = _calculate_array_CRC2(data.data() + c[0], c[1] - c[0], crc, __LINE__);
    crc = _calculate_array_CRC2(data.data() + c[1], 1000 - c[1], crc, __LINE__);
    EXPECT_EQ(whole, crc) << c[0] << "/" << c[1];
  }
}

TEST(Crc16, ZeroLengthContinuationKeepsStartValue) {
  EXPECT_EQ(0x1234u, _calculate_array_CRC2(bytes("x"), 0, 0x1234, __LINE__));
}

// Regression: a negative length must not walk the caller's data (ASan checks the
// one-byte heap block).
TEST(Crc16, NegativeLengthReadsNothing) {
  auto one = std::make_unique<BYTE[]>(1);
  one[0] = 0x55;
  EXPECT_EQ(0u, _calculate_array_CRC(one.get(), -1, __LINE__));
  EXPECT_EQ(0u, _calculate_array_CRC(one.get(), -100000, __LINE__));
}

TEST(Crc16, NegativeContinuationLengthIsFatalReportAndKeepsStartValue) {
  TempDir dir;
  ASSERT_TRUE(qmx_root_set(dir.path().c_str()));
  // The id is read before the child starts, and the child's report is expected to carry this same
  // number.
  const int tid = static_cast<int>(FindCurrentThreadId());
  auto one = std::make_unique<BYTE[]>(1);

  auto r = run_in_child([&] {
    // With the switch off the report is printed but the call returns, so the kept start value can
    // be seen after it.
    error_fatal = FALSE;
    EtsSetDebugName(GetCurrentThread(), "crc");
    WORD crc = _calculate_array_CRC2(one.get(), -5, 0xBEEF, __LINE__);
    printf("\nresult=%04X", crc);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  char tail[64];
  snprintf(tail, sizeof tail, "  thread-%d-crc\nresult=BEEF", tid);
  const std::string out = qmxtest::console_text(r.output);
  // A search with rfind limited to position 0 tests for a prefix, so nothing may be printed ahead
  // of the report.
  ASSERT_EQ(0u, out.rfind("\nFATAL: crc16.cpp-", 0)) << r.output;
  EXPECT_NE(std::string::npos, out.find(tail)) << r.output;

  // The same bad call with the switch on must end the process, with the fatal exit code as its
  // status.
  auto stop = run_in_child([&] {
    error_fatal = TRUE;
    _calculate_array_CRC2(one.get(), -1, 0, __LINE__);
  });
  ASSERT_TRUE(stop.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, stop.status);
}

}  // namespace

}  // namespace QMX_UNITY_ID
