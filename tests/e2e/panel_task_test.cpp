// The front-panel board on the real program's front-panel line (ttyXR14, a pty whose far
// side is the board simulator): after start the board receives its pages one per
// acknowledgement in their fixed order, the start-up notice "<|Y.a.4" after the others;
// the board's messages then act on the unit: a restart notice brings every page again,
// a refused save-and-reboot leaves the unit's network table as it was (the next "<|D"
// page shows the same values), a refused identity with a restart command reboots
// nothing, a changeover board's report on its own line (ttyXR15) shows in the unit
// entry, and a watchdog notice records an LTTng trace through the "lttng" found first
// on PATH.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/e2e_unit.h"
#include "e2e/rpp_line.h"
#include "e2e/serial_lines.h"
#include "panel/board_sim.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;

// The unit's other serial devices (ttyXR15 is the changeover board's line).
const char* const kDevices[] = {"ttyXR10", "ttyXR8", "ttyXR7", "ttyXR6", "ttyXR5", "ttyXR4",
                                "ttyXR3",  "ttyXR2", "ttyXR1", "ttyXR0", "ttyXR9"};

std::string with_nul(const std::string& text) { return text + std::string(1, '\0'); }

// The page a frame carries.
std::string page_of(const std::string& frame) {
  const size_t end = frame.find('\0');
  const std::string first = frame.substr(0, end);
  if (first.rfind("<|A.a.\xFF", 0) == 0) return "<|A " + first.substr(7);
  if (first.rfind(">|Z", 0) == 0 || first.rfind("<|Y", 0) == 0) return first;
  return first.substr(0, 3);
}

std::vector<std::string> pages(boardsim::Board& board, size_t from = 0) {
  std::vector<std::string> out;
  const std::vector<std::string> frames = board.frames();
  for (size_t i = from; i < frames.size(); ++i) out.push_back(page_of(frames[i]));
  return out;
}

size_t index_of(const std::vector<std::string>& v, const std::string& page) {
  for (size_t i = 0; i < v.size(); ++i)
    if (v[i] == page) return i;
  return v.size();
}

// Whether the board has received `page` (from frame `from` on), read from one copy of
// its frames: the board goes on receiving while it is asked.
bool has_page(boardsim::Board& board, const std::string& page, size_t from = 0) {
  const std::vector<std::string> got = pages(board, from);
  return index_of(got, page) < got.size();
}

// The frame of the last "<|D" page from `from` on; empty when none.
std::string last_nic_page(boardsim::Board& board, size_t from) {
  const std::vector<std::string> frames = board.frames();
  std::string last;
  for (size_t i = from; i < frames.size(); ++i)
    if (frames[i].rfind("<|D", 0) == 0) last = frames[i];
  return last;
}

TEST(PanelTask, FrontPanelPagesAndMessagesOnTheLine) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    e2e::OtherSerialLines lines(kDevices);
    e2e::RppLine front, changeover;
    ASSERT_TRUE(lines.ok() && front.ok() && changeover.ok());
    boardsim::Board board(front.master());
    boardsim::Board vur(changeover.master());
    Unit unit("serial_enable=on\nlttng_report_enable=on\n");
    ASSERT_TRUE(lines.link(unit));
    ASSERT_TRUE(unit.link_device("ttyXR14", front.slave_path()));
    ASSERT_TRUE(unit.link_device("ttyXR15", changeover.slave_path()));
    // The recording "lttng" first on PATH.
    const std::string bin = unit.root() + "/bin";
    const std::string record = unit.root() + "/lttng.calls";
    mkdir(bin.c_str(), 0755);
    std::ofstream(bin + "/lttng") << "#!/bin/sh\necho \"$@\" >> " << record << "\n";
    chmod((bin + "/lttng").c_str(), 0755);
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
    ASSERT_TRUE(unit.start());

    // Start-up: every page once in the table's order, the start-up notice after them.
    ASSERT_TRUE(e2e::wait_for([&] { return has_page(board, "<|Y.a.4"); }, 60000))
        << testing::PrintToString(pages(board)) << unit.log_tail();
    const std::vector<std::string> got = pages(board);
    const size_t notice = index_of(got, "<|Y.a.4");
    size_t previous = 0;
    for (const char* page : {"<|A QMX", "<|D", "<|E", "<|X", "<|A MB", ">|Z.c.1"}) {
      const size_t at = index_of(got, page);
      EXPECT_LT(at, notice) << page << " " << testing::PrintToString(got);
      EXPECT_GE(at, previous) << page << " " << testing::PrintToString(got);
      previous = at;
    }
    EXPECT_EQ(0, board.bad_frames());
    EXPECT_NE(std::string::npos, unit.log().find("ZEZ task starting (port=0)")) << unit.log_tail();
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();

    // The board restarted: the port is cleared and its pages come again.
    const std::string nic_before = last_nic_page(board, 0);
    ASSERT_FALSE(nic_before.empty());
    size_t mark = board.frames().size();
    board.send_frame(with_nul(">|G.a.0"));
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("ZEZ: Device has started") != std::string::npos; }, 10000))
        << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return has_page(board, "<|X", mark); }, 10000))
        << testing::PrintToString(pages(board, mark));
    const std::vector<std::string> again = pages(board, mark);
    EXPECT_LT(index_of(again, "<|A QMX"), index_of(again, "<|D")) << testing::PrintToString(again);
    EXPECT_LT(index_of(again, "<|D"), index_of(again, "<|X")) << testing::PrintToString(again);

    // A new address with a gateway outside every subnet: refused, the table as it was.
    board.send_frame(with_nul(">|D.c.C0A80102.D.d.FFFFFF00.D.b.0A000001"));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Save and reboot not accepted! (Gateway Address Invalid)") != std::string::npos; },
        10000))
        << unit.log_tail();
    // An identity out of range with the restart command: refused, no reboot.
    board.send_frame(with_nul(">|D.a.57.G.a.1"));
    EXPECT_TRUE(e2e::wait_for(
        [&] { return unit.log().find("Save and reboot not accepted! (QMX ID Invalid)") != std::string::npos; }, 10000))
        << unit.log_tail();
    mark = board.frames().size();
    board.send_frame(with_nul(">|G.a.0"));
    EXPECT_TRUE(e2e::wait_for([&] { return !last_nic_page(board, mark).empty(); }, 10000))
        << testing::PrintToString(pages(board, mark));
    EXPECT_EQ(nic_before, last_nic_page(board, mark));
    EXPECT_EQ(std::string::npos, unit.log().find("ZEZ: COMMAND - Restart QMX")) << unit.log_tail();

    // The changeover board's task runs too: its command word goes out; the board's
    // report (this unit side A, A active, both ready) makes the changeover present, which
    // the front panel's next unit entry shows.
    EXPECT_TRUE(e2e::wait_for([&] { return has_page(vur, ">|P"); }, 20000))
        << testing::PrintToString(pages(vur));
    vur.send_frame(with_nul(">|P.c.7,0,0,0"));
    EXPECT_TRUE(e2e::wait_for([&] { return vur.raw().find('\xF3') != std::string::npos; }, 10000));
    mark = board.frames().size();
    board.send_frame(with_nul(">|G.a.0"));
    EXPECT_TRUE(e2e::wait_for(
        [&] {
          const std::vector<std::string> f = board.frames();
          for (size_t i = mark; i < f.size(); ++i)
            if (page_of(f[i]) == "<|A QMX" && f[i].find(std::string("\0.k.A - ", 8)) != std::string::npos) return true;
          return false;
        },
        10000))
        << testing::PrintToString(pages(board, mark));

    // The watchdog's notice: an LTTng trace recorded.
    board.send_frame(with_nul(">|G.a.21"));
    EXPECT_TRUE(e2e::wait_for([&] { return e2e::read_file(record) == "start\nstop\n"; }, 15000))
        << e2e::read_file(record) << unit.log_tail();
    EXPECT_TRUE(e2e::wait_for([&] { return unit.log().find("LTTNG trace finished") != std::string::npos; }, 10000))
        << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
    lines.expect_silent();
  });
  EXPECT_TRUE(r.exited && r.status == 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
