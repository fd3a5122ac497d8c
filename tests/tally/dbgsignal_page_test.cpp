// The debug console's signal lines over real signals (the helpers name inputs and outputs by
// their second name): the source output, one line per
// destination input, the empty reference list, a missing source, and the count that
// pushes a page past its last line.
#include <string>
#include <vector>

#include "diag/dbgsignal.h"
#include "signals_test_support.h"

namespace QMX_UNITY_ID {

namespace {

using namespace sigtest;

class SignalLines : public SignalTest {
 protected:
  std::vector<std::string> lines_of(WORD count, MEMIDX signal, WORD* refs = nullptr) {
    char lines[DBG_SIGNAL_MAX_LINES][DBG_SIGNAL_LINE];
    WORD r = 0;
    const WORD n = dbg_signal_lines(count, signal, lines, &r);
    if (refs) *refs = r;
    return std::vector<std::string>(lines, lines + n);
  }
};

TEST_F(SignalLines, SourceAndDestinations) {
  const MEMIDX src = router("SRC1");
  const MEMIDX dst = router("DST1");
  output(src, "OUT1");
  input(dst, "IN1");
  input(dst, "IN2");
  signal_connect("S1", "SRC1", "OUT1", 0, "DST1", "IN1", 0);
  signal_connect("S1", "SRC1", "OUT1", 0, "DST1", "IN2", 0);
  MEMIDX s = NONE;
  ASSERT_EQ(signal_find("S1", &s), RETVAL_FOUND);
  char first[64];
  snprintf(first, sizeof first, "003: %03d: S1 type %d remote 0 ", s, static_cast<int>(signal_type(s)));
  WORD refs = 0;
  EXPECT_EQ(lines_of(3, s, &refs),
            (std::vector<std::string>{first, "   output SRC1::SEC OUT1", "   input  DST1::SEC IN1", "   input  DST1::SEC IN2"}));
  EXPECT_EQ(refs, 2);

  // Without a source and without references.
  signal_source_disconnect(s);
  signal_destination_disconnect(s, NONE);
  snprintf(first, sizeof first, "001: %03d: S1 type %d remote 0 No src ", s, static_cast<int>(signal_type(s)));
  EXPECT_EQ(lines_of(1, s, &refs), (std::vector<std::string>{first, "   No sig references"}));
  EXPECT_EQ(refs, 1);
  EXPECT_TRUE(lines_of(1, 0x3FFF).empty());
}

TEST_F(SignalLines, ThirtyDestinationsFillMoreThanAPage) {
  router("SRC1");
  const MEMIDX dst = router("DST1");
  output(router("SRC1"), "OUT1");
  for (int k = 0; k < 30; ++k) {
    const std::string name = "IN" + std::to_string(k);
    input(dst, name);
    signal_connect("WIDE", "SRC1", "OUT1", 0, "DST1", name.c_str(), 0);
  }
  MEMIDX s = NONE;
  ASSERT_EQ(signal_find("WIDE", &s), RETVAL_FOUND);
  WORD refs = 0;
  const std::vector<std::string> lines = lines_of(1, s, &refs);
  EXPECT_EQ(refs, 30);
  ASSERT_EQ(lines.size(), 32u);  // the signal, its source and 30 inputs: past line 18
  EXPECT_EQ(lines[2], "   input  DST1::SEC IN0");
  EXPECT_EQ(lines[31], "   input  DST1::SEC IN29");
}

}  // namespace

}  // namespace QMX_UNITY_ID
