// The network definition file: sections, address letters, settings, folders and
// syntax errors through recording callbacks, and the file read from the unit's root.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "config/cfg_msgtab.h"
#include "net/ndfhdl.h"
#include "platform/paths.h"
#include "platform/pathxlate.h"
#include "support/debug_capture.h"

namespace QMX_UNITY_ID {

namespace {

// The callbacks have no parameter for a context of their own, so all recorders append to this one
// list.
std::vector<std::string> calls;

// Row and column are template arguments because the callback's parameters carry neither; each
// table place gets its own function that knows where it stands.
template <int Row, int Column>
void recorder(WORD line, const char* s1, const char* s2, DWORD p1, DWORD p2, DWORD p3) {
  char text[400];
  snprintf(text, sizeof text, "%d.%d %u %s %s %08x %u %u", Row, Column, line, s1 ? s1 : "-", s2 ? s2 : "-", p1, p2, p3);
  calls.push_back(text);
}

class NdfhdlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_info_[0] = ndfhdl_info[0];
    // The table is global and used by the real reader, so every row is kept here and put back in
    // TearDown.
    for (WORD r = 0; r < NDFHDL_ROWS; ++r) saved_info_[r] = ndfhdl_info[r];
    saved_sharing_ = ndfhdl_router_sharing_fnc;
    saved_console_ = ndfhdl_console_client_fnc;
    ndfhdl_info[0] = {{recorder<0, 0>, nullptr, nullptr}};
    ndfhdl_info[1] = {{recorder<1, 0>, recorder<1, 1>, nullptr}};
    ndfhdl_info[2] = {{recorder<2, 0>, nullptr, nullptr}};
    ndfhdl_info[3] = {{recorder<3, 0>, nullptr, nullptr}};
    ndfhdl_info[4] = {{recorder<4, 0>, nullptr, nullptr}};
    // The two single hooks get the same functions as columns 0 and 1 of row 1, so an address
    // marked G is recorded as 1.0 and one marked T as 1.1.
    ndfhdl_router_sharing_fnc = recorder<1, 0>;
    ndfhdl_console_client_fnc = recorder<1, 1>;
    calls.clear();
    saved_gcf_ = gcf_message_default_priority;
    saved_qmv_ = qmv_message_default_priority;
    network_info = {};
  }
  void TearDown() override {
    for (WORD r = 0; r < NDFHDL_ROWS; ++r) ndfhdl_info[r] = saved_info_[r];
    ndfhdl_router_sharing_fnc = saved_sharing_;
    ndfhdl_console_client_fnc = saved_console_;
    gcf_message_default_priority = saved_gcf_;
    qmv_message_default_priority = saved_qmv_;
  }
  // Reads the text as the file; what it printed.
  static std::string read(const std::string& text) {
    // The lambda returns nothing, which ASSERT_NE needs, since it leaves the function with a plain
    // return.
    return qmxtest::captured_stdout([&] {
      // fmemopen takes a non-const pointer, but a stream opened with "r" does not write to the
      // text.
      FILE* fp = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
      ASSERT_NE(fp, nullptr);
      // TRUE is expected for texts with a syntax error too; such an error shows only in the
      // printed output.
      EXPECT_TRUE(ndfhdl_read(fp));
      fclose(fp);
    });
  }

 private:
  NDFHDL_INFO saved_info_[NDFHDL_ROWS]{};
  NDFHDL_FNC saved_sharing_ = nullptr;
  NDFHDL_FNC saved_console_ = nullptr;
  WORD saved_gcf_ = 128, saved_qmv_ = 128;
};

using Calls = std::vector<std::string>;

TEST_F(NdfhdlTest, SectionsLinesAndCallbacks) {
  struct Case {
    const char* name;
    std::string text;
    Calls expected;
  };
  // Each "--" opens the next section, the first one section 0. The second field of a record is a
  // running count for addresses, where a bare address takes two (2 and 3), but the number of the
  // key for settings, such as 4 for LogFileSize. A folder on an unknown server gives no call.
  const Case cases[] = {
      {"lines before the first -- are ignored", "10.0.0.9\nfoo=1.2.3.4\n--\nsrv=10.0.0.1\n",
       {"0.0 0 srv - 0a000001 0 0"}},
      {"address letters: G sharing only, T console only, bare both, X neither",
       "--\n--\n10.0.0.7,G\n10.0.0.8,t\n10.0.0.9\n10.0.0.10,X\n ; a comment\n\n",
       {"1.0 0 - - 0a000007 0 0", "1.1 1 - - 0a000008 0 0", "1.0 2 - - 0a000009 0 0", "1.1 3 - - 0a000009 0 0"}},
      {"Diagnostic 1 is off, ON is on; LogFileSize 0 is 1000",
       "--\n--\n--\nDiagnostic=1\nDiagnostic=ON\nLogFileSize=0\nQmvnetAutoSetup=on\nQmxName=UNIT-ONE\n",
       {"2.0 1 - - 00000000 0 0", "2.0 1 - - 00000001 0 0", "2.0 4 - - 000003e8 0 0", "2.0 10 - - 00000001 0 0",
        "2.0 0 UNIT-ONE - 00000000 0 0"}},
      {"folders: known server, unknown server, default and given priority",
       "--\nsrv=10.0.0.1\n--\n--\n--\n//srv/err\n//other/err\n--\n//srv/a,7\nGcfDefaultPriority=5\n",
       {"0.0 0 srv - 0a000001 0 0", "3.0 0 err - 0a000001 0 0", "4.0 0 a - 0a000001 0 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, not for each case, so the list is emptied here.
    calls.clear();
    read(c.text);
    EXPECT_EQ(calls, c.expected);
  }
}

TEST_F(NdfhdlTest, SettingsAndPriorities) {
  // A value of 0 selects the default for three of these keys: 128 for QmvDefaultPriority, 250000
  // for MinGCFSize and 10 for LogFileDuration. The others are taken as given.
  const std::string out = read(
      "--\nsrv=10.0.0.1\n--\n--\nGcfDefaultPriority=200\nQmvDefaultPriority=0\nLogFileRenameChar=_\n"
      "MinGCFSize=0\nLogCheckTime=9\nLogFileDuration=0\nFileFile=ABCDEFGHIJKLMNOP\n--\n--\n//srv/folder\n");
  EXPECT_EQ(gcf_message_default_priority, 200);
  EXPECT_EQ(qmv_message_default_priority, 128);
  EXPECT_EQ(network_info.QmvCfgPriority, 128u);
  EXPECT_EQ(network_info.LogFileRenChar, '_');
  EXPECT_EQ(network_info.MinGCFSize, 250000u);
  EXPECT_EQ(network_info.LogCheckTime, 9u);
  EXPECT_EQ(network_info.LogFileDuration, 10u);
  // Of the 16 letters given, 12 are kept.
  EXPECT_STREQ(network_info.FileFileName, "ABCDEFGHIJKL");
  ASSERT_FALSE(calls.empty());
  // The default priority must be read before the folders that use it; here section 2 sets it and
  // section 4 takes it up.
  EXPECT_EQ(calls.back(), "4.0 0 folder - 0a000001 0 200");  // the folder without priority takes 200
  EXPECT_EQ(out.find("error"), std::string::npos) << out;
}

TEST_F(NdfhdlTest, SyntaxErrorStopsTheReadingAndReturns) {
  struct Case {
    const char* name;
    std::string text;
    std::string message;
  };
  // In all cases but the last, a valid line follows the bad one. It would leave a recorded call or
  // a LogFileSize of 5 if reading went on.
  const Case cases[] = {
      {"address", "--\n--\n10.0.0\n10.0.0.7\n", "NetDefFile error: 10.0.0: syntax error in section 1 "},
      {"setting", "--\n--\n--\nNoSuchKey=1\n10.0.0.7\n", "NetDefFile error: NoSuchKey=1: syntax error in section 2 "},
      {"rename character", "--\n--\n--\nLogFileRenameChar=\x01\nLogFileSize=5\n",
       "NetDefFile error: LogFileRenameChar=\x01: syntax error in section 2 "},
      {"server", "--\nnoequals\nsrv=1.2.3.4\n", "NetDefFile error: noequals: syntax error in section 0 "},
      {"folder", "--\n--\n--\n--\nnot-a-folder\n", "NetDefFile error: not-a-folder: syntax error in section 3 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    network_info = {};
    const std::string out = read(c.text);
    // The message repeats the offending line and gives its section, counted from 0 after the first
    // "--".
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_TRUE(calls.empty()) << calls.size();  // nothing after the error line is read
    EXPECT_EQ(network_info.LogFileSize, 0u);
  }
}

TEST_F(NdfhdlTest, TheFileInTheUnitsRoot) {
  char path[512];
  _fileuser_path_translate(path, sizeof path, "GNDF.TXT", __FILE__, __LINE__);
  // A file left in the root would spoil the first half, which expects none to be there.
  std::remove(path);
  // A missing file is not a failure: the call returns TRUE and only prints that nothing was found.
  std::string out = qmxtest::captured_stdout([] { EXPECT_TRUE(ndfhdl_execute()); });
  EXPECT_NE(out.find("GNDF not found "), std::string::npos) << out;
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before it is read.
  std::ofstream(path) << "header\n--\n--\n10.0.0.7,G\n";
  out = qmxtest::captured_stdout([] { EXPECT_TRUE(ndfhdl_execute()); });
  std::remove(path);
  EXPECT_NE(out.find("GNDF found "), std::string::npos) << out;
  // The list holds the second run only, as the run without a file made no calls.
  EXPECT_EQ(calls, (Calls{"1.0 0 - - 0a000007 0 0"}));
}

}  // namespace

}  // namespace QMX_UNITY_ID
