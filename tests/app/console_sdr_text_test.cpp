// The text a status report carries for a display: serial TSL 3.1, Thomson, two-colour
// RDU, RDU-2110 (serial and networked), VIPNET, ULM-4HD, Avitek and Kaleido-K2/Alto displays report it as
// the display shows it (their colour codes re-coded for the console, lamps drawn, other
// The text a status report carries for a display: serial TSL 3.1, Thomson and Zandar displays
// report it as the display shows it (their colour codes re-coded for the console, other
// display codes dropped); every other display type reports its result text as it is.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "console_wiring.h"
#include "memory/memmap.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev.h"
#include "support/child_process.h"
#include "support/unit_root.h"
#include "tally/variable.h"

namespace QMX_UNITY_ID {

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
  WORD marker = 0;       // info word 0 of the display's driver (0: none set)
  WORD port_word = 0;    // the info word that holds its port
  WORD port = 0;
};
const Row kRows[] = {
    {"tsl31", SD_RDU_TSL, "AC(2)CAM 5AJ(1) LIVE", "AC(3)CAM 5 LIVE"},
    {"tsl31b", SD_RDU_TSL, "AC(0)AC(3)LIN(2)X", "AC(2)AC(2)X"},
    {"thomson", SD_RDU_THMA, "AC(1)STUDIO AC(2)1", "AC(1)STUDIO AC(3)1"},
    {"tdc", SD_RDU_TDCA, "AC(2)CAM 1", "AC(2)CAM 1"},
    {"tsl40", SD_RDU_TSLA, "AC(1)AC(2)LIN(2)CAM 6", "AC(1)AC(2)LIN(2)CAM 6"},
    {"tsl5", SD_RDU_TSL5U, "AC(2)AC(3)TSL5 B", "AC(2)AC(3)TSL5 B"},
    {"twocolour", SD_RDU_2COLOUR, "AC(257)CAM 1", "AJ(0)AC(1)AF(16) AC(2)AF(0)CAM 1"},
    {"evertz", SD_RDU_2110, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(2)CAMAJ(2)"},
    // The serial console is not online here: colour 0 stays 0.
    {"rdunet", SD_RDU_2110NET, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(0)CAMAJ(2)", 0xAAAA, 2, 3},
    {"rdufrm", SD_RDU_2110FRM, "LIN(16)1=1 2=0X", "AJ(0)AF(16)AC(1)CHR(219)AC(2)AJ(1)AJ(2)AF(16)AC(0)CHR(219)", 0xAAAA,
     2, 255},
    {"rdunet_unlisted", SD_RDU_2110NET, "AC(0)CAM", ""},
    {"vipnet", SD_RDU_VIPNET, "AC(0)CAM", "AJ(0)AC(2)AJ(1)AC(00)CAMAJ(2)", 0xABCD, 1, 4},
    {"ulm4hd", SD_RDU_ULM4HD, "AC(1)CAM", "AJ(0)AC(2)AJ(1)AC(01)CAMAJ(2)", 0xABCD, 1, 127},
    {"vipnet_port", SD_RDU_VIPNET, "AC(0)CAM", "", 0xABCD, 1, 128},
    {"avitek", SD_RDU_AVTK, "RGB(16711680)AC(5)Cam 2", "AC(1)Cam 2"},
    {"threecolour", SD_RDU_3COLOUR, "AC(257)CAM 1", "AC(257)CAM 1"},
    {"rdu2170", SD_RDU_2170, "AC(257)CAM 1", "AC(257)CAM 1"},
    // Kaleido-K2 / Alto devices: drawn as the multiviewer tile, lamps either side.
    {"k2net", SD_RDU_KLDK2NET, "GW", "AJ(0)AC(2)AJ(1)GWAJ(2)"},
    {"k2frm", SD_RDU_KLDK2FRM, "AC(6)Studio 1", "AJ(0)AC(2)AJ(1)AC(2)Studio 1AJ(2)"},
    {"altonet", SD_RDU_KLDALTONET, "Quad", "AJ(0)AC(2)AJ(1)QuadAJ(2)"},
    {"altofrm", SD_RDU_KLDALTOFRM, "CAM 1LIN(16)1=2 2=0",
     "AJ(0)AF(16)AC(2)CHR(219)AC(2)AJ(1)CAM 1AJ(2)AF(16)AC(0)CHR(219)"},
    {"kaleido", SD_RDU_KALEIDO, "AC(33)Cam SP(2)1", "AJ(1)AC(1)Cam 1"},
    // Avenue: centred, in its text colour, colour codes mapped, other codes taken out.
    {"avenue", SD_RDU_AVENUE, "AC(37 )News", "AJ(1)AC(2)AC(3)News"},
    {"avenue2", SD_RDU_AVENUE, "AJ(2)GC(4)Cam 1", "AJ(1)AC(2)Cam 1"},
    // Zandar PIPs of type 8 as the PIP shows them (the display's colour code first);
    // type 9 keeps its result text.
    {"zandar", SD_RDU_ZANDAR, "AC(84)CAM 1AJ(1)*", "AC(2)AC(1)CAM 1"},
    {"zandar9", SD_RDU_6630, "AC(84)CAM 1AJ(1)*", "AC(84)CAM 1AJ(1)*"},
};

TEST(ConsoleSdrText, DisplaysWithARenditionReportTheirShownText) {
  qmxtest::TempDir root;
  const qmxtest::ChildResult r = qmxtest::run_in_child([&] {
    if (!qmxtest::start_core_on_root(root.path()) || !pgm_memory_init() || !variable_init()) _exit(2);
    sdvalloc_init();
    if (!statdev_init()) _exit(3);
    for (const Row& row : kRows) {
      SCOPED_TRACE(row.name);
      const SDVIDX index = make_display(row.name, row.type, row.result);
      ASSERT_NE(index, 0xFFFFFFFFu);
      if (row.marker != 0) {
        statdev_info_set(index, 0, row.marker);
        statdev_info_set(index, row.port_word, row.port);
      }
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

}  // namespace QMX_UNITY_ID
