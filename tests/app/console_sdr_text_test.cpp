// The text a status report carries for a display: serial TSL 3.1, Thomson and Zandar displays
// report it as the display shows it (their colour codes re-coded for the console, other
// display codes dropped); every other display type reports its result text as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_wiring.h"
#include "memory/memmap.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "tally/variable.h"

namespace {

// A status device of type `type` whose result text is `result`.
SDVIDX make_display(const char* name, SDTYPE type, const char* result) {
  const SDVIDX port = sdvalloc_port_create(name, 1, 91, 2, sdvalloc_count);
  const SDVIDX index = port == 0xFFFFFFFF ? port : sdvalloc_device_create(port);
  if (index == 0xFFFFFFFF) return index;
  statdev_clear(index);
  if (!statdev_setup(index, 3, 2, 0, 0, 1, 0, 16, type)) return 0xFFFFFFFF;
  STATUS_DEVICE* sd = _sdvalloc_lock(index, FALSE, __FILE__, __LINE__);
  if (sd == nullptr) return 0xFFFFFFFF;
  strncpy(sd->text[1], result, sizeof sd->text[1] - 1);
  _sdvalloc_unlock(index, __FILE__, __LINE__);
  return index;
}

std::string report_text(SDVIDX index, WORD room = 300) {
  char text[300] = {};
  const INT n = console_statdev_sdr_text(index, text, room);
  return n < 0 ? "<none>" : std::string(text, static_cast<size_t>(n));
}

struct Row {
  const char* name;
  SDTYPE type;
  const char* result;
  const char* reported;
};
const Row kRows[] = {
    {"tsl31", SD_RDU_TSL, "AC(2)CAM 5AJ(1) LIVE", "AC(3)CAM 5 LIVE"},
    {"tsl31b", SD_RDU_TSL, "AC(0)AC(3)LIN(2)X", "AC(2)AC(2)X"},
    {"thomson", SD_RDU_THMA, "AC(1)STUDIO AC(2)1", "AC(1)STUDIO AC(3)1"},
    {"tdc", SD_RDU_TDCA, "AC(2)CAM 1", "AC(2)CAM 1"},
    {"tsl40", SD_RDU_TSLA, "AC(1)AC(2)LIN(2)CAM 6", "AC(1)AC(2)LIN(2)CAM 6"},
    {"tsl5", SD_RDU_TSL5U, "AC(2)AC(3)TSL5 B", "AC(2)AC(3)TSL5 B"},
    // Zandar PIPs of type 8 as the PIP shows them (the display's colour code first);
    // type 9 keeps its result text.
    {"zandar", SD_RDU_ZANDAR, "AC(84)CAM 1AJ(1)*", "AC(2)AC(1)CAM 1"},
    {"zandar9", SD_RDU_6630, "AC(84)CAM 1AJ(1)*", "AC(84)CAM 1AJ(1)*"},
};

TEST(ConsoleSdrText, SerialTslAndThomsonDisplaysReportTheirShownText) {
  qmxtest::TempDir root;
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init() || !variable_init()) _exit(2);
    sdvalloc_init();
    if (!statdev_init()) _exit(3);
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.name);
      const SDVIDX index = make_display(row.name, row.type, row.result);
      ASSERT_NE(index, 0xFFFFFFFFu);
      EXPECT_EQ(report_text(index), row.reported);
    }
    // The room bounds the text, for the re-coded types too.
    const SDVIDX small = make_display("small", SD_RDU_TSL, "AC(2)ABCDEFGH");
    ASSERT_NE(small, 0xFFFFFFFFu);
    const std::string cut = report_text(small, 6);
    EXPECT_LE(cut.size(), 5u) << cut;
    EXPECT_EQ(report_text(small, 0), "<none>");
    fflush(stdout);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
