// Configuration folders: the field-15 commands carried out on a temporary root (select
// by a root file written whole or not at all, rename, copy, delete, the out-of-range
// action), names that could reach outside the base folder refused, and the folder list.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/setupqmx_cfd.h"
#include "platform/paths.h"
#include "support/debug_capture.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {

namespace {

int reboots = 0;
void count_reboot() { reboots++; }
int stop_before_rename(const char*, const char*) { return -1; }  // the writer stopped

class Cfd : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmx_cfd_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ASSERT_TRUE(qmxtest::start_debug_on_root(root_));
    home_ = root_ + "/home/";
    mkdir((root_ + "/outside").c_str(), 0755);
    put(root_ + "/outside/keep.cfg", "outside");
    reboots = 0;
    SetupQMX_reboot = count_reboot;
    use_multi_partition = FALSE;
    fileuser_cfg_path_state = RPS_CONSOLE;
    snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%sCUR", home_.c_str());
  }
  void TearDown() override {
    SetupQMX_reboot = watchdog_default_;
    SetupQMX_rootfile_commit = commit_default_;
    use_multi_partition = FALSE;
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  static void put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  static std::string get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& path) { return std::filesystem::exists(path); }
  // Each file holds its own name as text, so a copied or renamed file can be recognised by its
  // content.
  void folder(const std::string& name, std::initializer_list<const char*> files = {}) {
    mkdir((home_ + name).c_str(), 0755);
    for (const char* f : files) put(home_ + name + "/" + f, f);
  }
  // A device-set message's data that does not address the unit: the fields directly.
  void command(const std::string& fields) {
    SetupQMX_select_config_folder(0x0A000007, 10021, reinterpret_cast<const BYTE*>(fields.data()),
                                  static_cast<WORD>(fields.size()), FALSE);
  }
  // A field's value is a list of commands: a two-digit action, 01, and a name. The tests use 02 to
  // select, 03 and 04 for a rename's source and target, 05 and 06 for a copy's, and 07 to delete.
  static std::string field15(const std::string& value) { return "15:" + value + '\0'; }
  // Everything under the root folder, to see that a refused command changed nothing.
  std::string tree() const {
    // Lists paths, not contents. Log paths are skipped because a refused command may write a
    // warning there.
    std::string s;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_)) {
      const std::string p = e.path().string();
      if (p.find("/home/QMXLOG") != std::string::npos) continue;
      s += p.substr(root_.size()) + "\n";
    }
    return s;
  }

  std::string root_, home_;
  // These initialisers run when the fixture is constructed, before SetUp replaces the hooks, so
  // they hold the defaults that TearDown puts back.
  void (*watchdog_default_)() = SetupQMX_reboot;
  int (*commit_default_)(const char*, const char*) = SetupQMX_rootfile_commit;
};

TEST_F(Cfd, SelectWritesTheRootFileSetsThePathAndRestarts) {
  put(home_ + "QMXROOT.TXT", "CUR");
  command(field15("0201CFG2"));
  EXPECT_EQ(get(home_ + "QMXROOT.TXT"), "CFG2");
  // The new name is written to the .tmp file and then renamed over the root file; a leftover would
  // mean the last step was missed.
  EXPECT_FALSE(exists(home_ + "QMXROOT.TXT.tmp"));
  EXPECT_STREQ(fileuser_cfg_path, (home_ + "CFG2").c_str());
  EXPECT_EQ(fileuser_cfg_path_state, RPS_CONSOLE);
  EXPECT_EQ(reboots, 1);
}

TEST_F(Cfd, SelectWithMultiPartitionUsesItsBaseFolder) {
  use_multi_partition = TRUE;
  mkdir((home_ + "QMXCFG").c_str(), 0755);
  command(field15("0201CFG2"));
  EXPECT_EQ(get(home_ + "QMXCFG/QMXROOT.TXT"), "CFG2");
  EXPECT_STREQ(fileuser_cfg_path, (home_ + "QMXCFG/CFG2").c_str());
  EXPECT_EQ(reboots, 1);
}

TEST_F(Cfd, AWriterStoppedBeforeTheRenameLeavesTheOldRootFile) {
  put(home_ + "QMXROOT.TXT", "CUR");
  // The hook fails where the finished .tmp file would replace the root file, so the old content
  // must remain whole.
  SetupQMX_rootfile_commit = stop_before_rename;
  command(field15("0201CFG2"));
  EXPECT_EQ(get(home_ + "QMXROOT.TXT"), "CUR");
}

TEST_F(Cfd, SelectUnderOverrideDoesNothing) {
  put(home_ + "QMXROOT.TXT", "CUR");
  fileuser_cfg_path_state = RPS_OVERRIDE;
  command(field15("0201CFG2"));
  EXPECT_EQ(get(home_ + "QMXROOT.TXT"), "CUR");
  EXPECT_STREQ(fileuser_cfg_path, (home_ + "CUR").c_str());
  EXPECT_EQ(reboots, 0);
}

TEST_F(Cfd, RenameNeedsItsSourceInTheSameField) {
  folder("OLD", {"SD.CFG"});
  command(field15("0401NEW"));
  EXPECT_TRUE(exists(home_ + "OLD/SD.CFG"));
  EXPECT_FALSE(exists(home_ + "NEW"));
  command(field15("0301OLD") + field15("0401NEW"));  // the source in an earlier field
  EXPECT_FALSE(exists(home_ + "NEW"));
  // The comma keeps both commands in one field, which is as long as a source name is remembered.
  command(field15("0301OLD,0401NEW"));
  EXPECT_FALSE(exists(home_ + "OLD"));
  EXPECT_EQ(get(home_ + "NEW/SD.CFG"), "SD.CFG");
}

TEST_F(Cfd, RenameOntoAnExistingFolderIsRefused) {
  folder("OLD", {"a.cfg"});
  folder("NEW", {"b.cfg"});
  command(field15("0301OLD,0401NEW"));
  EXPECT_TRUE(exists(home_ + "OLD/a.cfg"));
  EXPECT_TRUE(exists(home_ + "NEW/b.cfg"));
  // A move into the existing folder, as mv does, would show up here as NEW/OLD.
  EXPECT_FALSE(exists(home_ + "NEW/OLD"));
}

TEST_F(Cfd, CopyTakesOnlyTheDottedFiles) {
  folder("A", {"SD.CFG", "QMX.ID", "NODOT"});
  // The name has a dot but belongs to a folder, so it shows that the copy takes files alone.
  mkdir((home_ + "A/sub.dir").c_str(), 0755);
  command(field15("0501A,0601B"));
  EXPECT_EQ(get(home_ + "B/SD.CFG"), "SD.CFG");
  EXPECT_EQ(get(home_ + "B/QMX.ID"), "QMX.ID");
  EXPECT_FALSE(exists(home_ + "B/NODOT"));
  EXPECT_FALSE(exists(home_ + "B/sub.dir"));
  EXPECT_TRUE(exists(home_ + "A/NODOT"));
  command(field15("0601C"));  // no source
  EXPECT_FALSE(exists(home_ + "C"));
}

TEST_F(Cfd, DeleteRemovesTheFolderButNeverFollowsALink) {
  folder("GONE", {"SD.CFG"});
  // The link inside the folder must be removed as a link; following it would delete keep.cfg.
  symlink((root_ + "/outside").c_str(), (home_ + "GONE/link").c_str());
  command(field15("0701GONE"));
  EXPECT_FALSE(exists(home_ + "GONE"));
  EXPECT_EQ(get(root_ + "/outside/keep.cfg"), "outside");
  symlink((root_ + "/outside").c_str(), (home_ + "LINK").c_str());
  command(field15("0701LINK"));  // a link, not a folder
  EXPECT_EQ(get(root_ + "/outside/keep.cfg"), "outside");
}

TEST_F(Cfd, ActionAboveSevenEndsTheField) {
  folder("X");
  folder("Y");
  // 09 ends its field, so 0701Y after the comma is dropped, while 0701X in the next field is
  // carried out.
  const std::string out = qmxtest::captured_stdout([&] { command(field15("0901X,0701Y") + field15("0701X")); });
  EXPECT_NE(out.find("CFD command action code out of range "), std::string::npos) << out;
  EXPECT_TRUE(exists(home_ + "Y"));   // the rest of that field is not read
  EXPECT_FALSE(exists(home_ + "X"));  // the next field is
}

TEST_F(Cfd, NamesThatCouldReachOutsideAreRefused) {
  // CUR exists so that the rename and copy cases have a good source and are refused for their
  // target alone.
  folder("CUR", {"SD.CFG"});
  folder("a");
  const std::string before = tree();
  // Besides parent and subfolder paths, the list holds empty names, a single dot, shell
  // characters, a backslash and a tab. A refusal leaves the tree as it was, logs a warning and
  // asks for no restart.
  const char* values[] = {"0701..",       "0701a/b",       "0701$(id)",    "0701`id`",      "0701",
                          "0701.",        "0701a;rm",      "0701a\\b",     "0701a\tb",      "0301CUR,0401../x",
                          "0501CUR,0601..", "0301CUR,0401", "0701../outside", "0201..",     "0201a/b",
                          "0701*"};
  for (const char* v : values) {
    const std::string out = qmxtest::captured_stdout([&] { command(field15(v)); });
    EXPECT_EQ(tree(), before) << v;
    EXPECT_NE(out.find("WARNING"), std::string::npos) << v << out;
  }
  EXPECT_EQ(reboots, 0);
  EXPECT_EQ(get(root_ + "/outside/keep.cfg"), "outside");
}

TEST_F(Cfd, NameLengthLimits) {
  const std::string n86(86, 'd'), n87(87, 'd');
  folder(n86);
  folder(n87.substr(0, 87));
  command(field15("0701" + n87));
  EXPECT_TRUE(exists(home_ + n87));
  command(field15("0701" + n86));
  EXPECT_FALSE(exists(home_ + n86));
  // A rename's two names may total 79 characters.
  folder(std::string(40, 'o'));
  // 40 + 40 = 80 is one too many, and 40 + 39 = 79 passes. The source stays after the first
  // attempt and serves the second.
  command(field15("0301" + std::string(40, 'o') + ",0401" + std::string(40, 'n')));
  EXPECT_TRUE(exists(home_ + std::string(40, 'o')));
  command(field15("0301" + std::string(40, 'o') + ",0401" + std::string(39, 'n')));
  EXPECT_TRUE(exists(home_ + std::string(39, 'n')));
  // An argument above 99 characters is refused and not read on as commands.
  folder("Z");
  // If the argument were cut at 99 and reading went on, the trailing 0701Z would delete Z.
  command(field15("0501" + std::string(100, 'q') + "0701Z"));
  EXPECT_TRUE(exists(home_ + "Z"));
}

TEST_F(Cfd, FieldsRunningPastTheDataAreNotRead) {
  folder("Q");
  const std::string d = field15("0701Q");
  // One byte less drops the closing NUL, so the field is unfinished and its delete is not carried
  // out.
  SetupQMX_select_config_folder(0, 0, reinterpret_cast<const BYTE*>(d.data()), static_cast<WORD>(d.size() - 1), FALSE);
  EXPECT_TRUE(exists(home_ + "Q"));
  command("0c:host" + std::string(1, '\0') + "17:x" + std::string(1, '\0') + field15("0701Q"));  // 17 ends the list
  EXPECT_TRUE(exists(home_ + "Q"));
  // Without the 17 in between, the field after 0c is read and Q is deleted.
  command("0c:host" + std::string(1, '\0') + field15("0701Q"));
  EXPECT_FALSE(exists(home_ + "Q"));
}

TEST_F(Cfd, FolderListCurrentFirst) {
  use_multi_partition = TRUE;
  const std::string base = home_ + "QMXCFG/";
  mkdir(base.c_str(), 0755);
  for (const char* f : {"A", "CUR", "B"}) mkdir((base + f).c_str(), 0755);
  put(base + "QMXROOT.TXT", "CUR");
  snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%sCUR", base.c_str());
  char buffer[64];
  WORD length = sizeof buffer, index = 0;
  const int n = find_and_send_config_folders(buffer, &length, &index, base.c_str(), 0);
  // CUR comes first as the current folder, then the others; QMXROOT.TXT is a file and is left out.
  // The text takes 3 + 7 + 6 + 6 + 1 = 23 bytes, so index becomes 23 and length falls from 64 to
  // 41.
  const std::string want = std::string("15:0101CUR,0101A,0101B") + '\0';
  ASSERT_EQ(n, static_cast<int>(want.size()));
  EXPECT_EQ(std::string(buffer, want.size()), want);
  EXPECT_EQ(index, want.size());
  EXPECT_EQ(length, sizeof buffer - want.size());
  // 10 bytes cannot hold the 23, so the call returns -1 and index stays at 0.
  length = 10;
  index = 0;
  EXPECT_EQ(find_and_send_config_folders(buffer, &length, &index, base.c_str(), 0), -1);
  EXPECT_EQ(index, 0);
}

TEST_F(Cfd, FolderListOfNoFolderIsTheNul) {
  mkdir((root_ + "/empty").c_str(), 0755);
  char buffer[8] = "xxxxxxx";
  WORD length = sizeof buffer, index = 0;
  // With no folder found not even the 15: prefix is written; the 1 counts the NUL.
  EXPECT_EQ(find_and_send_config_folders(buffer, &length, &index, (root_ + "/empty").c_str(), 0), 1);
  EXPECT_EQ(buffer[0], '\0');
}

TEST_F(Cfd, CheckAndNewFolder) {
  const std::string f = root_ + "/made";
  // With a null file name the folder alone is tested; with a name that file must be in it too.
  EXPECT_FALSE(SetupQMX_cfd_check(f.c_str(), nullptr));
  SetupQMX_cfd_newfolder(f.c_str());
  EXPECT_TRUE(SetupQMX_cfd_check(f.c_str(), nullptr));
  EXPECT_FALSE(SetupQMX_cfd_check(f.c_str(), "SD.CFG"));
  put(f + "/SD.CFG", "x");
  EXPECT_TRUE(SetupQMX_cfd_check(f.c_str(), "SD.CFG"));
  // One level is made at a time: without the parent nothing is created.
  SetupQMX_cfd_newfolder((root_ + "/no/parent").c_str());
  EXPECT_FALSE(exists(root_ + "/no"));
}

}  // namespace

}  // namespace QMX_UNITY_ID
