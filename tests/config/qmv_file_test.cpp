// The console program's project file: the whole text for a fixture configuration,
// the empty configuration, the block size and a restart on a change mid-write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "config/qmv_file.h"
#include "config/cfg_options.h"
#include "store_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::cfgtest;

namespace cfgtest {
namespace {

// Drives the project-file writer one step at a time and compares the bytes it leaves with text
// written out in full. The row callbacks below are put into cfg_hooks by fixture(), which also
// stores two DG records; write_all() then raises qmv_file_changed and calls qmv_write_section()
// until the temporary file has become the final one. Hooks must be set after SetUp(), because the
// base fixture resets them, and before the first step. Progress is watched through the globals
// qmv_file_ctrl and qmv_file_changed.
constexpr WORD DG = 36;

// Ends each line with CR LF, the last one too, so a trailing "" in a list yields the blank line
// between sections: {"Port=0", ""} gives "Port=0\r\n\r\n".
std::string crlf(std::initializer_list<const char*> lines) {
  std::string s;
  for (const char* l : lines) {
    s += l;
    s += "\r\n";
  }
  return s;
}

// ---- The fixture configuration ----

void statdevs(QMV_EACH_STATDEV each, void* ctx) {
  // The three Studio A rows differ in their position 1 to 3 and must merge into one [Unit1]; the
  // second has empty text, so no Control2 line appears. Gallery becomes [Unit2], while Relays must
  // come out as [GPIOutput1] and not as a unit. Serial numbers lose two leading characters and the
  // last: "01000123X" is written as 000123.
  const QMV_STATDEV list[] = {
      {"Studio A", "01000123X", 1, 0, 2, 0, 5, 1, 0, 16, 7, "CAM 1", "Room One", 1, 2, 3, TRUE},
      {"Studio A", "01000124X", 2, 0, 2, 0, 5, 1, 0, 16, 7, "", "", 0, 0, 0, FALSE},
      {"Studio A", "01000125X", 3, 0, 2, 0, 5, 1, 0, 16, 7, "CAM 3", nullptr, 0, 0, 0, FALSE},
      {"Gallery", "13000200Y", 1, 1, 3, 0x0A000005, 6, 1, 8, 20, 2, "", "", 4, 5, 6, FALSE},
      {"Relays", "01000300Z", 0, 0, 5, 0, 9, 94, 1, 8, 0, "AC(x)", "", 0, 0, 0, FALSE},
  };
  // The rows live on this function's stack, so a receiver may use the pointer only during the
  // call.
  for (const QMV_STATDEV& d : list) each(&d, ctx);
}

void routers(QMV_EACH_ROUTER each, void* ctx) {
  // _PREDEF must leave no section, so SonyR is [Resource1]. The address strings are two digits and
  // two groups of eight hex digits: 15, C0A80001, 0000000A becomes IPAddress=C0A80001 00000000 and
  // Address=10. The last part of a format is dropped, and Sbe's empty one turns into 9600/7/none.
  const QMV_ROUTER list[] = {
      {"_PREDEF", 0, 0, 0, "00", FALSE, ""},
      {"SonyR", 9, 1, 3, "130000001F00000002", FALSE, "38400/8/o/1"},
      {"Phil", 22, 0, 4, "140000001200000000", FALSE, "9600/8/n/1"},
      {"Sbe", 40, 1, 5, "15C0A800010000000A", FALSE, ""},
      {"User", 0, 1, 6, "160000000100000002", FALSE, "9600/8/n/1"},
      {"Hub", 60, 1, 7, "160A00000100002328", FALSE, "9600/8/n/1"},
  };
  for (const QMV_ROUTER& r : list) each(&r, ctx);
}

void items(QMV_EACH_ITEM each, void* ctx) {
  // OUT1 is handed over first but expected second in the file, so the output does not follow
  // callback order. IN2 has neither a short nor a long name and is expected to be left out.
  const QMV_ITEM list[] = {
      {"OUT1", "", "Mon", "Phil", TRUE, 1, 3, 4},
      {"IN1", "Cam1", "Camera 1", "SonyR", FALSE, 2, 5, 4},
      {"IN2", "", "", "SonyR", FALSE, 0, 3, 4},
  };
  for (const QMV_ITEM& i : list) each(&i, ctx);
}

void controls(QMV_EACH_OUTPUT_CONTROL each, void* ctx) {
  const QMV_OUTPUT_CONTROL c = {"Phil", "OUT1", "IF(a)"};
  each(&c, ctx);
}

void signals(QMV_EACH_SIGNAL each, void* ctx) {
  // Sig1 yields three sections: its own with Type=17, then one with Type=0 for each of these two
  // ends. Hidden must yield none.
  static const QMV_SIGNAL_END ends[] = {{"SonyR", "IN1"}, {"Phil", "IN3"}};
  const QMV_SIGNAL list[] = {
      {"Sig1", 17, 0, "SonyR", "OUT7", ends, 2},
      {"Hidden", 16, 1, "SonyR", "OUT8", nullptr, 0},
  };
  for (const QMV_SIGNAL& s : list) each(&s, ctx);
}

void variables(QMV_EACH_VARIABLE each, void* ctx) {
  // The _READVAR_X entry is left out without using up a number, so Name becomes NVar2 and not
  // NVar3.
  const QMV_VARIABLE list[] = {{"Count", "5"}, {"_READVAR_X", "1"}, {"Name", "abc"}};
  for (const QMV_VARIABLE& v : list) each(&v, ctx);
}

// The code is a hex digit that the file shows in decimal: '3' gives Type=3 and 'B' gives Type=11.
char type_code(WORD sdtype) { return sdtype == 5 ? '3' : sdtype == 6 ? 'B' : 0; }
const char* long_name(WORD model) {
  // Static, so the returned pointer stays valid after the return; the next call overwrites it.
  static std::string s;
  s = "MODEL" + std::to_string(model);
  return s.c_str();
}

class QmvFileTest : public StoreTest {
 protected:
  // The base SetUp() has to run first: it empties the folders, resets the hooks and performs the
  // load.
  void SetUp() override {
    StoreTest::SetUp();
    qmvfile_enable = TRUE;
    qmv_file_init();
    unlink(qmv().c_str());
  }
  void TearDown() override {
    unlink(qmv().c_str());
    unlink(temp().c_str());
    StoreTest::TearDown();
  }
  static std::string qmv() { return cfg_folder() + "/VIZ1000.qmv"; }
  static std::string temp() { return cfg_folder() + "/VIZ1000_temp.qmv"; }
  static void fixture() {
    cfg_hooks.qmv_status_devices = statdevs;
    cfg_hooks.qmv_routers = routers;
    cfg_hooks.qmv_router_items = items;
    cfg_hooks.qmv_output_controls = controls;
    cfg_hooks.qmv_signals = signals;
    cfg_hooks.qmv_variables = variables;
    cfg_hooks.statdev_type_code = type_code;
    cfg_hooks.comm_long_device_name = long_name;
    // After its first character a record holds groups of five: one digit and four hex digits.
    // "20010" and "30020" give Base1=1 2 16 and Base2=1 3 32. The second record has seven
    // characters there, which is no whole number of groups, and must only cause the bad port list
    // report.
    for (std::string text : {std::string("1") + "20010" + "30020", std::string("2") + "1234567"}) {
      char buf[CFG_WORK_BUFFER_SIZE] = {};
      memcpy(buf, text.data(), text.size());
      cfg_store(DG, buf, static_cast<WORD>(text.size()), CFG_SRC_CONSOLE);
    }
    // Works off the storage queue, so both records are stored before the writer runs.
    drain();
  }
  // Steps until the file is renamed into place; the temporary file never grows by
  // more than one block per step.
  static void write_all() {
    qmv_file_changed = TRUE;
    // The bound turns a writer that never finishes into a failure instead of a hang.
    for (int step = 0; step < 1000; step++) {
      struct stat st {};
      const off_t before = stat(temp().c_str(), &st) == 0 ? st.st_size : 0;
      const WORD r = qmv_write_section();
      const off_t after = stat(temp().c_str(), &st) == 0 ? st.st_size : 0;
      if (r == 1) {
        // If the temporary file shrank, it was started anew and its whole size counts: 5000 before
        // and 300 after checks 300, whereas 2048 before and 4096 after checks 2048.
        EXPECT_LE(after - (after >= before ? before : 0), 2048);
      }
      // A return of 0 is not enough, since a switched-off writer returns 0 as well; file_end tells
      // the two apart.
      if (r == 0 && qmv_file_ctrl.file_end) return;
    }
    ADD_FAILURE() << "the write did not end";
  }
};

TEST_F(QmvFileTest, FixtureConfigurationText) {
  fixture();
  std::string out = captured([] { write_all(); });
  EXPECT_NE(out.find("QMV:Bad port list"), std::string::npos);
  // Sizes in the unit sections run to the end of the last part: 0 + 3 * 16 = 48 for Studio A and 8
  // + 20 = 28 for Gallery, whose unused positions start at 28 with width 0.
  const std::string want =
      crlf({"[Interface]", "Port=0", "Format=38400/7/even", ""}) +
      crlf({"[Window1]", "View=0", "PosH=200", "PosV=200", "Units=1 0 0", ""}) +
      crlf({"[Layout1]", "Name=Room One", ""}) +
      crlf({"[Unit1]", "Name=Studio A", "Serial=000123", "Port=1 2", "Type=3", "Base=0", "Size=48", "Intensity=7",
            "Start=0 16 32", "Width=16 16 16", "Control1=CAM 1", "Format1=0", "Lock1=0", "TVar1=0", "Format2=0",
            "Lock2=0", "TVar2=0", "Control3=CAM 3", "Format3=0", "Lock3=0", "TVar3=0", "Layout=0 1 2 3 1", ""}) +
      crlf({"[Unit2]", "Name=Gallery", "Serial=000200", "Port=2 a000005", "Type=11", "Base=0", "Size=28",
            "Intensity=2", "Start=8 28 28", "Width=20 0 0", "Format1=0", "Lock1=0", "TVar1=0", "Format2=0", "Lock2=0",
            "TVar2=0", "Format3=0", "Lock3=0", "TVar3=0", "Layout=0 4 5 6 0", ""}) +
      crlf({"[Resource1]", "Name=SonyR", "Port=1 11", "Type=MODEL9", "Address=31", "IPAddress=00000000 00000000",
            "Format=38400/8/o", ""}) +
      crlf({"[Resource2]", "Name=Phil", "Port=0 4", "Type=MODEL22", "Address=13", "IPAddress=00000000 00000000",
            "Format=9600/8/n", ""}) +
      crlf({"[Resource3]", "Name=Sbe", "Port=1 5", "Type=MODEL40", "Address=10", "IPAddress=C0A80001 00000000",
            "Format=9600/7/none", ""}) +
      crlf({"[Resource4]", "Name=User", "Port=1 6", "Type=MODEL0", "Address=0", "IPAddress=00000000 00000000",
            "Format=9600/8/n", ""}) +
      crlf({"[Resource5]", "Name=Hub", "Port=1 7", "Type=MODEL60", "Address=0", "IPAddress=0A000001 00002328",
            "Format=9600/8/n", ""}) +
      crlf({"[ResourceItem1]", "Name=IN1", "Short=Cam1", "Long=Camera 1", "Resource=SonyR", "Type=1", "Priority=2",
            "Style=4 4", ""}) +
      crlf({"[ResourceItem2]", "Name=OUT1", "Short=", "Long=Mon", "Resource=Phil", "Type=2", "Priority=1",
            "Style=3 4", ""}) +
      crlf({"[ResourceOutput1]", "Resource=Phil", "Name=OUT1", "Control=IF(a)", "TVar=0", ""}) +
      crlf({"[Signal1]", "Name=Sig1", "Type=17", "Connect=SonyR::OUT7", ""}) +
      crlf({"[Signal2]", "Name=Sig1", "Type=0", "Connect=SonyR::IN1", ""}) +
      crlf({"[Signal3]", "Name=Sig1", "Type=0", "Connect=Phil::IN3", ""}) +
      crlf({"[GPIOutput1]", "Name=Relays", "Port=1 5", "Base=1", "Size=8", "Control=AC(x)", "TVar=0", ""}) +
      crlf({"[GPIInput]", "Base1=1 2 16", "Base2=1 3 32", ""}) +
      crlf({"[Total]", "Units=2", "Resources=5", "ResourceItems=2", "ResourceOutputs=1", "Signals=3", "GPIOutputs=1",
            "GPIInputs=2", "TimerCounters=0", "NVar1=Count", "VVar1=5", "NVar2=Name", "VVar2=abc", "TVar=2"});
  EXPECT_EQ(read_bytes(qmv()), want);
  struct stat st {};
  EXPECT_NE(stat(temp().c_str(), &st), 0);  // renamed into place
}

TEST_F(QmvFileTest, EmptyConfiguration) {
  // No fixture() here, so the writer sees the default hooks. It must still describe one display
  // unit of size 160, and [Total] counts that unit.
  captured([] { write_all(); });
  const std::string want =
      crlf({"[Interface]", "Port=0", "Format=38400/7/even", ""}) +
      crlf({"[Window1]", "View=0", "PosH=200", "PosV=200", "Units=1 0 0", ""}) +
      crlf({"[Layout1]", "Name=Untitled 1", ""}) +
      crlf({"[Unit1]", "Name=Display Unit 1", "Serial=000001", "Port=2 2", "Type=0", "Base=0", "Size=160",
            "Intensity=0", "Start=0 160 160", "Width=160 0 0", "Format1=0", "Lock1=0", "TVar1=0", "Format2=0",
            "Lock2=0", "TVar2=0", "Format3=0", "Lock3=0", "TVar3=0", "Layout=0 0 0 5 0", ""}) +
      crlf({"[Total]", "Units=1", "Resources=0", "ResourceItems=0", "ResourceOutputs=0", "Signals=0", "GPIOutputs=0",
            "GPIInputs=0", "TimerCounters=0", "TVar=0"});
  EXPECT_EQ(read_bytes(qmv()), want);
}

// Many variables: the [Total] section takes several blocks.
void many_variables(QMV_EACH_VARIABLE each, void* ctx) {
  // Each variable takes two lines, about 46 bytes together, so 400 of them make some 18 KB, far
  // more than one block of 2048.
  for (int i = 0; i < 400; i++) {
    const std::string name = "Variable" + std::to_string(i);
    const QMV_VARIABLE v = {name.c_str(), "some value text"};
    each(&v, ctx);
  }
}

TEST_F(QmvFileTest, ChangeMidWriteRestartsAndTheOldFileStaysWhole) {
  // A recognisable old content shows that the final file is untouched until the rename.
  write_bytes(qmv(), "OLD FILE");
  cfg_hooks.qmv_variables = many_variables;
  qmv_file_changed = TRUE;
  // Run into the [Total] section, which is written in several blocks.
  for (int step = 0; step < 100 && !(qmv_file_ctrl.state == ST_TOTAL && qmv_file_ctrl.section_write_offset > 0);
       step++)
    ASSERT_EQ(qmv_write_section(), 1);
  // Part of the section is still unwritten; without this the change below would not fall in the
  // middle of a write.
  ASSERT_LT(qmv_file_ctrl.section_write_offset, qmv_file_ctrl.section_store_offset);
  EXPECT_EQ(read_bytes(qmv()), "OLD FILE");
  // A change: the next step starts again from the first section.
  qmv_file_changed = TRUE;
  ASSERT_EQ(qmv_write_section(), 1);
  EXPECT_EQ(qmv_file_ctrl.state, ST_INTERFACE);
  // The restart truncated the temporary file. The blank line after the section is not there yet;
  // it comes with a later step.
  EXPECT_EQ(read_bytes(temp()), crlf({"[Interface]", "Port=0", "Format=38400/7/even"}));
  EXPECT_FALSE(qmv_file_changed);
  EXPECT_EQ(read_bytes(qmv()), "OLD FILE");
  captured([] {
    for (int step = 0; step < 200 && qmv_write_section() == 1; step++) {
    }
  });
  const std::string done = read_bytes(qmv());
  EXPECT_EQ(done.substr(0, 11), "[Interface]");
  // File numbers start at 1 and the names at 0, so the 400th entry is Variable399.
  EXPECT_NE(done.find("NVar400=Variable399"), std::string::npos);
}

TEST_F(QmvFileTest, SwitchedOffDoesNothing) {
  qmvfile_enable = FALSE;
  qmv_file_changed = TRUE;
  // The change flag is raised, so only the switch can be what holds the writer back.
  EXPECT_EQ(qmv_write_section(), 0);
  struct stat st {};
  EXPECT_NE(stat(temp().c_str(), &st), 0);
  qmvfile_enable = TRUE;
  qmv_file_changed = FALSE;
}

}  // namespace
}  // namespace cfgtest

}  // namespace QMX_UNITY_ID
