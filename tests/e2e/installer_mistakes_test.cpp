// Mistakes an installer makes on a real site, through the real program: a record file
// overwritten by other bytes, or cut short, is kept as found before the store makes it
// anew or repairs it, and the lines about it name the file (a file with records beyond
// its header's counts, as a process ended mid-write leaves it, is repaired quietly);
// the debug file stays bounded; a known option with a bad value, a missing serial
// device and an unusable root folder each give a line that names what is wrong.
#include <dirent.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "e2e/e2e_messages.h"
#include "e2e/e2e_records.h"
#include "e2e/e2e_unit.h"

namespace QMX_UNITY_ID {

namespace {

using e2e::Unit;

// Names in `folder` that begin with `prefix`.
std::vector<std::string> names_starting(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
    closedir(dir);
  }
  return found;
}

// 176 random bytes over the routers' record file before the start: the unit starts,
// the bytes are kept beside the file under a name that says so, one WARNING names the
// file, what is wrong and the copy, the format check's line names the file, and the
// routers' file is made anew.
TEST(DamagedRecords, ARecordFileOfOtherBytesIsKeptAsFoundAndNamed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    std::mt19937 random(191);
    std::string noise(176, '\0');
    for (char& c : noise) c = static_cast<char>(random() & 0xFF);
    { std::ofstream(unit.record_file("DR"), std::ios::binary) << noise; }
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::vector<std::string> copies = names_starting(unit.config_dir(), "DR.CFG.damaged-");
    ASSERT_EQ(copies.size(), 1u) << unit.log_tail();
    const std::string copy = unit.config_dir() + "/" + copies[0];
    EXPECT_EQ(e2e::read_file(copy), noise);
    const std::string log = unit.log();
    EXPECT_EQ(e2e::count_of(log, "record file DR.CFG damaged ("), 1u) << unit.log_tail();
    EXPECT_NE(log.find("): copy kept as " + copy), std::string::npos) << unit.log_tail();
    EXPECT_NE(log.find("webserver disabled (file DR.CFG)"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(e2e::read_file(unit.record_file("DR")).substr(0, 4), "KMDR");
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// Three TSL 5.0 displays' records, as the console sends them without their mnemonic.
std::vector<std::string> three_displays() {
  std::vector<std::string> texts;
  for (int id = 1; id <= 3; id++)
    texts.push_back(e2e::sd_tsl5(id, static_cast<uint16_t>(9100 + id), "D" + std::to_string(id)).substr(2));
  return texts;
}

// Bytes of one SD record: its 20-byte header and its text area.
const size_t kSdRecord = 20 + e2e::record_text_size("SD");

// SD.CFG cut in the middle of its third counted record (203 of its 241 bytes): the
// bytes as found are kept beside it under the damaged-copy name, one line names the
// file, what is wrong and the copy, and the file is repaired to its two whole records.
TEST(DamagedRecords, AFileCutInsideACountedRecordIsKeptAsFoundAndNamed) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    const std::vector<std::string> texts = three_displays();
    std::string image = e2e::record_file_image("SD", texts);
    ASSERT_EQ(image.size(), 16 + 3 * kSdRecord);
    image.resize(16 + 2 * kSdRecord + 37);
    e2e::write_record_image(unit, "SD", image);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::vector<std::string> copies = names_starting(unit.config_dir(), "SD.CFG.damaged-");
    ASSERT_EQ(copies.size(), 1u) << unit.log_tail();
    const std::string copy = unit.config_dir() + "/" + copies[0];
    EXPECT_EQ(e2e::read_file(copy), image);
    const std::string log = unit.log();
    EXPECT_EQ(e2e::count_of(log, "record file SD.CFG damaged ("), 1u) << unit.log_tail();
    EXPECT_NE(log.find("record file SD.CFG damaged (it holds 2 whole records of the 3 its header counts): copy kept as " +
                       copy),
              std::string::npos)
        << unit.log_tail();
    // Repaired to what was left whole.
    const std::string now = e2e::read_file(unit.record_file("SD"));
    EXPECT_EQ(now.size(), 16 + 2 * kSdRecord);
    const e2e::RecordTexts left = e2e::record_texts(now, "SD");
    EXPECT_TRUE(left.ok);
    EXPECT_EQ(left.texts, std::vector<std::string>(texts.begin(), texts.begin() + 2));
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// SD.CFG whose header counts two records while a third whole one follows (a header
// not yet rewritten after its records): the load takes all three and counts them,
// and keeps no copy and names no damage.
TEST(DamagedRecords, AFileWithAnUncountedWholeRecordIsRepairedWithoutACopy) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit;
    const std::vector<std::string> texts = three_displays();
    std::string image = e2e::record_file_image("SD", texts);
    // The header counts two used records, its CRC made anew.
    std::string header = image.substr(0, 10);
    e2e::put16(&header, 2);
    e2e::put16(&header, 0);
    e2e::put16(&header, e2e::crc16_arc(reinterpret_cast<const uint8_t*>(header.data()), header.size()));
    image.replace(0, 16, header);
    e2e::write_record_image(unit, "SD", image);
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    EXPECT_TRUE(names_starting(unit.config_dir(), "SD.CFG.damaged-").empty()) << unit.log_tail();
    const std::string log = unit.log();
    EXPECT_EQ(log.find("damaged"), std::string::npos) << unit.log_tail();
    const std::string now = e2e::read_file(unit.record_file("SD"));
    EXPECT_EQ(now.size(), 16 + 3 * kSdRecord);
    EXPECT_EQ(e2e::record_texts(now, "SD").texts, texts);
    EXPECT_EQ(now.substr(16), image.substr(16));
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The debug file open all run (debug_file=on) with its limit set low: past 1 KiB it is
// renamed to its previous copy "debug.txt.1" and begun anew, so the log folder holds
// about twice the limit however long the unit runs.
TEST(DebugFileLimit, PastItsLimitTheDebugFileBecomesItsPreviousCopy) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("debug_file=on\ndebug_file_limit=1\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string folder = unit.root() + "/home/QMXLOG/";
    EXPECT_TRUE(e2e::wait_for([&] { return !e2e::read_file(folder + "debug.txt.1").empty(); }, 20000))
        << unit.log_tail();
    const std::string previous = e2e::read_file(folder + "debug.txt.1");
    const std::string current = e2e::read_file(folder + "debug.txt");
    // Renamed once past the limit: the copy holds at least the limit and at most one
    // more write; the new file is below the limit until its next rotation.
    EXPECT_GE(previous.size(), 1024u);
    EXPECT_LT(previous.size(), 1024u + 2048u);
    EXPECT_LT(current.size(), 1024u + 2048u);
    EXPECT_EQ(names_starting(folder, "debug.txt").size(), 2u);
    EXPECT_NE(unit.log().find("Startup argument: debug_file_limit=1"), std::string::npos);
    EXPECT_EQ(unit.log().find("QMXARG: bad value"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The program started on `root` (its QMX_ROOT) with its output kept in `log`; waits up
// to `ms` for it to end. exited/status as waitpid gives them; killed when it runs on.
struct Ended {
  bool exited = false;
  int status = -1;
  std::string output;
};
Ended run_to_end(const std::string& root, const std::string& log, long ms) {
  Ended e;
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    setenv("QMX_ROOT", root.c_str(), 1);
    const char* binary = getenv("QMX_E2E_BINARY");
    if (binary == nullptr || binary[0] == '\0') binary = QMX_BINARY;
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  const bool ended = e2e::wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, ms);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  } else if (WIFEXITED(status)) {
    e.exited = true;
    e.status = WEXITSTATUS(status);
  }
  e.output = e2e::read_file(log);
  return e;
}

// Known options with values they do not take: each is named with its value and what it
// takes (not called unrecognised), keeps its setting, and the unit runs on.
TEST(StartupMistakes, AKnownOptionWithABadValueIsNamedWithTheValuesItTakes) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    Unit unit("tally_hold=abc\nrestart_log=yes\nserial_enable=no\n");
    ASSERT_TRUE(unit.start());
    ASSERT_TRUE(unit.loaded()) << unit.log_tail();
    const std::string log = unit.log();
    for (const char* line : {"QMXARG: bad value tally_hold=abc (takes a hold-off time in ms, 0 to 1999) - ignored ",
                             "QMXARG: bad value restart_log=yes (takes on or off) - ignored ",
                             "QMXARG: bad value serial_enable=no (takes on, off, enable or disable) - ignored "})
      EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << unit.log_tail();
    EXPECT_EQ(log.find("unrecognized argument"), std::string::npos) << unit.log_tail();
    EXPECT_EQ(log.find("FATAL"), std::string::npos) << unit.log_tail();
    EXPECT_TRUE(unit.running()) << unit.log_tail();
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// The serial card's devices missing while serial_enable keeps its default (on, the word
// "no" being none of its values): the stop names the device and the option that runs
// the unit without the card, and no shell line about the missing core-dump helper
// stands in for the cause.
TEST(StartupMistakes, AMissingSerialDeviceIsNamedWithTheOptionThatRunsWithoutTheCard) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::TempDir dir;
    const std::string root = dir.path();
    for (const char* d : {"/home", "/home/QMXLOG", "/home/UNIT1", "/root", "/root/QMXSYS", "/dev"})
      mkdir((root + d).c_str(), 0755);
    std::ofstream(root + "/home/QMXROOT.TXT") << "UNIT1\n";
    std::ofstream(root + "/root/QMXSYS/QMXARG.TXT")
        << "autoreboot=off\nfatal_error=on\nstdmsg=on\nwebserver=off\nbootctrl_time=disable\nserial_enable=no\n";
    const Ended e = run_to_end(root, root + "/program.log", 60000);
    EXPECT_TRUE(e.exited) << e.output;
    EXPECT_NE(e.status, 0) << e.output;
    EXPECT_NE(e.output.find("QMXARG: bad value serial_enable=no (takes on, off, enable or disable) - ignored "),
              std::string::npos)
        << e.output;
    EXPECT_NE(e.output.find("serial device " + root + "/dev/ttyXR"), std::string::npos) << e.output;
    EXPECT_NE(e.output.find(" cannot be opened (No such file or directory): serial_enable=off runs the unit without "
                            "the serial card "),
              std::string::npos)
        << e.output;
    EXPECT_EQ(e.output.find("not found"), std::string::npos) << e.output;
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

// QMX_ROOT naming a folder that does not exist, or a file: one line naming it and
// QMX_ROOT, and the program ends with a failure status before it starts any task.
TEST(StartupMistakes, AnUnusableRootFolderIsOneLineAndANonZeroExit) {
  const qmxtest::ChildResult r = e2e::in_own_namespace([] {
    qmxtest::TempDir dir;
    std::ofstream(dir.path() + "/plain-file") << "x";
    struct Case {
      std::string root;
      std::string why;
    };
    const Case cases[] = {{dir.path() + "/no-such-folder", "No such file or directory"},
                          {dir.path() + "/plain-file", "Not a directory"}};
    for (const Case& c : cases) {
      const Ended e = run_to_end(c.root, dir.path() + "/program.log", 30000);
      EXPECT_TRUE(e.exited) << e.output;
      EXPECT_EQ(e.status, 2) << e.output;
      EXPECT_NE(e.output.find("root folder " + c.root + " cannot be used (" + c.why +
                              "): QMX_ROOT must name an existing folder the program may write in"),
                std::string::npos)
          << e.output;
      // Nothing else was started: no task, no configuration folder, no FATAL.
      EXPECT_EQ(e.output.find("FATAL"), std::string::npos) << e.output;
      EXPECT_EQ(e.output.find("configuration folder"), std::string::npos) << e.output;
      EXPECT_LT(e2e::count_of(e.output, "\n"), 4u) << e.output;
    }
  });
  EXPECT_TRUE(r.exited) << r.output;
  EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace

}  // namespace QMX_UNITY_ID
