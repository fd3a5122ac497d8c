// Path translation of DOS-style and bare names, and backslash conversion.
#include "platform/pathxlate.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <ostream>
#include <string>

#include "include/qmx_exit.h"
#include "platform/paths.h"
#include "platform/report.h"
#include "support/child_process.h"

namespace QMX_UNITY_ID {

namespace {

using qmxtest::run_in_child;
using qmxtest::TempDir;

// The ROUTER.CFG rows of the table below spell this folder out, so the two must change together.
constexpr const char* kCfgDir = "/home/QMXCFG/CFG1";

// Keeps the directory settings as the test found them, with a known configuration folder.
class PathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The copy is taken before anything else because TearDown runs even when the assertion on the
    // next line fails, and it would otherwise write back an unset buffer.
    memcpy(saved_cfg_, fileuser_cfg_path, sizeof saved_cfg_);
    ASSERT_TRUE(qmx_root_set("/"));
    snprintf(fileuser_cfg_path, sizeof fileuser_cfg_path, "%s", kCfgDir);
  }
  void TearDown() override {
    // The root goes back to a fixed "/", so a test that moved it does not change the paths of the
    // next one.
    qmx_root_set("/");
    memcpy(fileuser_cfg_path, saved_cfg_, sizeof saved_cfg_);
  }

  static std::string translate(const char* src) {
    char buf[512];
    // The returned count includes the terminating zero: "QMXARG.TXT" becomes 13 directory
    // characters plus 10, so 24 is returned. A path that does not fit returns 0 and fails the
    // check below, so this helper suits only names that fit 512 bytes.
    UINT n = _fileuser_path_translate(buf, sizeof buf, src, QMX_HERE);
    EXPECT_EQ(strlen(buf) + 1, n) << src;
    return buf;
  }

 private:
  char saved_cfg_[QMX_PATH_MAX];
};

struct XlateCase {
  const char* src;
  const char* path;  // with the initial directories and root "/"
  const char* rooted;  // with the root folder at /tmp/qmxroot
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// XlateCase. The brackets keep the empty name visible, as "[]".
void PrintTo(const XlateCase& c, std::ostream* os) { *os << "[" << c.src << "]"; }

// Paths are compared as exact text, so doubled slashes count: "./x.dat" loses its dot and "/x.dat"
// is appended to "/root/QMXSYS/". "C:" is dropped only when a slash or backslash follows it, and
// an extension counts only at the end of the name, which is why "a.CFG.bak" stays out of the
// configuration folder.
const XlateCase kXlateCases[] = {
    {"QMXARG.TXT", "/root/QMXSYS/QMXARG.TXT", "/tmp/qmxroot/root/QMXSYS/QMXARG.TXT"},
    {"C:/QMXBCKUP/CON2BKP.TXT", "/root/QMXSYS/QMXBCKUP/CON2BKP.TXT", "/tmp/qmxroot/root/QMXSYS/QMXBCKUP/CON2BKP.TXT"},
    {"c:\\QMXBCKUP\\CON2BKP.TXT", "/root/QMXSYS/QMXBCKUP/CON2BKP.TXT",
     "/tmp/qmxroot/root/QMXSYS/QMXBCKUP/CON2BKP.TXT"},
    {"debug.txt", "/home/QMXLOG/debug.txt", "/tmp/qmxroot/home/QMXLOG/debug.txt"},
    {"DEBUG.TXT", "/home/QMXLOG/DEBUG.TXT", "/tmp/qmxroot/home/QMXLOG/DEBUG.TXT"},
    {"snap.bmp", "/home/QMXLOG/snap.bmp", "/tmp/qmxroot/home/QMXLOG/snap.bmp"},
    {"C:/SNAP.BMP", "/home/QMXLOG/SNAP.BMP", "/tmp/qmxroot/home/QMXLOG/SNAP.BMP"},
    // The configuration folder comes from the root file, not from the root folder.
    {"ROUTER.CFG", "/home/QMXCFG/CFG1/ROUTER.CFG", "/home/QMXCFG/CFG1/ROUTER.CFG"},
    {"c:\\router.cfg", "/home/QMXCFG/CFG1/router.cfg", "/home/QMXCFG/CFG1/router.cfg"},
    {"PI.CFG", "/root/QMXSYS/PI.CFG", "/tmp/qmxroot/root/QMXSYS/PI.CFG"},
    {"pi.cfg", "/root/QMXSYS/pi.cfg", "/tmp/qmxroot/root/QMXSYS/pi.cfg"},
    {"/etc/hosts", "//etc/hosts", "/tmp/qmxroot//etc/hosts"},
    {"\\etc\\hosts", "//etc/hosts", "/tmp/qmxroot//etc/hosts"},
    {"./x.dat", "/root/QMXSYS//x.dat", "/tmp/qmxroot/root/QMXSYS//x.dat"},
    // Only the whole name "debug.txt" goes to the log directory.
    {"C:/sub/debug.txt", "/root/QMXSYS/sub/debug.txt", "/tmp/qmxroot/root/QMXSYS/sub/debug.txt"},
    {"D:/x.txt", "/root/QMXSYS/D:/x.txt", "/tmp/qmxroot/root/QMXSYS/D:/x.txt"},
    {"C:", "/root/QMXSYS/C:", "/tmp/qmxroot/root/QMXSYS/C:"},
    {"a.CFG.bak", "/root/QMXSYS/a.CFG.bak", "/tmp/qmxroot/root/QMXSYS/a.CFG.bak"},
    {"noext", "/root/QMXSYS/noext", "/tmp/qmxroot/root/QMXSYS/noext"},
    {"", "/root/QMXSYS/", "/tmp/qmxroot/root/QMXSYS/"},
};

// PathTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PathTranslate : public PathTest, public ::testing::WithParamInterface<XlateCase> {};

TEST_P(PathTranslate, InitialDirectories) {
  const XlateCase& c = GetParam();
  EXPECT_EQ(c.path, translate(c.src));
}

TEST_P(PathTranslate, FixedDirectoriesMoveUnderTheRootFolder) {
  const XlateCase& c = GetParam();
  // This replaces the "/" chosen in SetUp, while the configuration folder set there stays in
  // force.
  ASSERT_TRUE(qmx_root_set("/tmp/qmxroot"));
  EXPECT_EQ(c.rooted, translate(c.src));
}

INSTANTIATE_TEST_SUITE_P(Table, PathTranslate, ::testing::ValuesIn(kXlateCases));

// Destination of `size` usable bytes followed by guard bytes.
struct GuardedPath {
  std::array<char, 96> mem;
  GuardedPath() { mem.fill('#'); }
  // A start of 0 demands that nothing at all was written.
  bool intact_from(size_t from) const {
    for (size_t i = from; i < mem.size(); ++i)
      if (mem[i] != '#') return false;
    return true;
  }
};

TEST_F(PathTest, ExactFitAndOneByteShort) {
  const std::string expect = "/root/QMXSYS/QMXBCKUP/CON2BKP.TXT";
  // The path has 33 characters, so 34 bytes is the smallest size that holds it with its
  // terminator.
  const LONG exact = static_cast<LONG>(expect.size() + 1);

  GuardedPath fit;
  EXPECT_EQ(static_cast<UINT>(exact), _fileuser_path_translate(fit.mem.data(), exact, "C:/QMXBCKUP/CON2BKP.TXT", QMX_HERE));
  EXPECT_EQ(expect, fit.mem.data());
  EXPECT_TRUE(fit.intact_from(static_cast<size_t>(exact)));

  // A cut path could name another file: nothing but an empty text is left.
  GuardedPath shorter;
  // With 33 bytes every character would fit but the terminator would not.
  EXPECT_EQ(0u, _fileuser_path_translate(shorter.mem.data(), exact - 1, "C:/QMXBCKUP/CON2BKP.TXT", QMX_HERE));
  EXPECT_STREQ("", shorter.mem.data());
  EXPECT_TRUE(shorter.intact_from(static_cast<size_t>(exact - 1)));
}

TEST_F(PathTest, DirectoryPartDoesNotFit) {
  GuardedPath g;
  // Five bytes cannot hold even "/root/QMXSYS/", so this reaches the limit before the file name is
  // added.
  EXPECT_EQ(0u, _fileuser_path_translate(g.mem.data(), 5, "QMXARG.TXT", QMX_HERE));
  EXPECT_STREQ("", g.mem.data());
  EXPECT_TRUE(g.intact_from(5));

  GuardedPath none;
  EXPECT_EQ(0u, _fileuser_path_translate(none.mem.data(), 0, "QMXARG.TXT", QMX_HERE));
  // A negative size must count as no room, not turn into a huge unsigned one.
  EXPECT_EQ(0u, _fileuser_path_translate(none.mem.data(), -1, "QMXARG.TXT", QMX_HERE));
  EXPECT_TRUE(none.intact_from(0));
}

TEST_F(PathTest, EmptyConfigurationFolderIsFatal) {
  TempDir dir;
  // The fatal report ends the process, so the call runs in a child and the parent checks its exit
  // status and output.
  auto r = run_in_child([&] {
    // The log directory lies under the root folder, so this keeps the child away from the real
    // one.
    qmx_root_set(dir.path().c_str());
    fileuser_cfg_path[0] = '\0';
    error_fatal = TRUE;
    char buf[64];
    // A made-up file and line replace QMX_HERE so that the report can be shown to name the caller.
    _fileuser_path_translate(buf, sizeof buf, "ROUTER.CFG", "caller.cpp", 77);
    printf("\nstill running");
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(QMX_EXIT_FATAL, r.status);
  EXPECT_NE(std::string::npos, r.output.find("FATAL: caller.cpp-77")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("still running")) << r.output;
}

TEST_F(PathTest, EmptyConfigurationFolderIsUsedWithTheFatalSwitchOff) {
  auto r = run_in_child([] {
    fileuser_cfg_path[0] = '\0';
    error_fatal = FALSE;
    char buf[64];
    // The report is still printed, but the call returns: an empty folder, a slash and "ROUTER.CFG"
    // make 11 characters, hence 12.
    UINT n = _fileuser_path_translate(buf, sizeof buf, "ROUTER.CFG", "caller.cpp", 78);
    printf("|%s|%u|", buf, n);
  });
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos, r.output.find("FATAL: caller.cpp-78")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("|/ROUTER.CFG|12|")) << r.output;
}

struct ConvertCase {
  const char* src;
  const char* out;
};

void PrintTo(const ConvertCase& c, std::ostream* os) { *os << "[" << c.src << "]"; }

const ConvertCase kConvertCases[] = {
    {"C:\\a\\b.txt", "C:/a/b.txt"},
    {"/x/y", "/x/y"},
    {"\\\\srv\\share", "//srv/share"},
    {"", ""},
    {"debug.txt", "debug.txt"},  // no directory mapping
};

class PathConvert : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(PathConvert, BackslashesOnly) {
  const ConvertCase& c = GetParam();
  char buf[64];
  // An empty source returns 1 for its terminator, which keeps it distinct from the 0 of a failure.
  EXPECT_EQ(strlen(c.out) + 1, _fileuser_path_convert(buf, sizeof buf, c.src, QMX_HERE));
  EXPECT_STREQ(c.out, buf);
}

INSTANTIATE_TEST_SUITE_P(Table, PathConvert, ::testing::ValuesIn(kConvertCases));

TEST(PathConvert, Bounds) {
  GuardedPath fit;
  // The source is four characters, a, backslash, b and c, so five bytes fit exactly and four leave
  // an empty text.
  EXPECT_EQ(5u, _fileuser_path_convert(fit.mem.data(), 5, "a\\bc", QMX_HERE));
  EXPECT_STREQ("a/bc", fit.mem.data());
  EXPECT_TRUE(fit.intact_from(5));

  GuardedPath shorter;
  EXPECT_EQ(0u, _fileuser_path_convert(shorter.mem.data(), 4, "a\\bc", QMX_HERE));
  EXPECT_STREQ("", shorter.mem.data());
  EXPECT_TRUE(shorter.intact_from(4));

  GuardedPath none;
  EXPECT_EQ(0u, _fileuser_path_convert(none.mem.data(), 0, "a", QMX_HERE));
  EXPECT_TRUE(none.intact_from(0));
}

}  // namespace

}  // namespace QMX_UNITY_ID
