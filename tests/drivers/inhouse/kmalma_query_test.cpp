// The alarm queries ALX and ALN over a model built through the driver's report
// handlers (devices of known names, channels, signals, conditions and statuses), the
// override names from inputs of the alarm router, and the queries' locks against a
// device reset and an override write started on the port task.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_port_lock.h"
#include "drivers/inhouse/inhouse_test_util.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmalma_object.h"
#include "router/rname.h"
#include "support/fake_alarm_network.h"

namespace QMX_UNITY_ID {
using namespace ::inhtest;

namespace inhtest {
namespace {

// The fixture opens this logical port, and the cases take the RM_KMALMA lock for the same number;
// the two must agree, or a case would change the model under another port's lock.
constexpr LPORT QRY_PORT = 7;

using qmxtest::AlarmChannel;
using qmxtest::AlarmController;
using qmxtest::AlarmSignal;

// Zero-filled, so a report byte that the builder leaves unset reaches the handler as 0.
std::vector<BYTE> qry_payload(size_t size) { return std::vector<BYTE>(size, 0); }
// Writes a fixed-width field with no terminator: a short name is padded with spaces and a long one
// is cut, so "S0" in a field of 4 becomes "S0" and two spaces. The payload must already reach at +
// size, since nothing here grows it.
void qry_name(std::vector<BYTE>& p, size_t at, const std::string& name, size_t size) {
  for (size_t i = 0; i < size; ++i) p[at + i] = i < name.size() ? static_cast<BYTE>(name[i]) : ' ';
}

// Feeds the controller's configuration and statuses to the report handlers, as the
// controller's replies would.
WORD qry_build(KMALMA_COMCTRL& port, const AlarmController& c) {
  WORD index;
  {
    // The device is set up under the port's logical lock. The inner block releases that lock
    // before the write lock on the model is taken below.
    LogicalPortLockInline lock(RM_KMALMA, QRY_PORT);
    index = kmalma_device_setup(port, c.name.c_str());
  }
  // A controller without channels gets no report at all. Its device is then known by name but has
  // no channel model, which is the state the NOCH cases query.
  if (c.channels.empty()) return index;
  KMALMA_DEVCTRL& dev = kmalma_devctrl[index];
  // Held across the whole series of reports, so no reader meets a half-built device. There is no
  // return between here and the unlock, and an early exit added in between would leave the port
  // locked.
  rws_lockw(&port.rws);
  // The reports go from the outside in: device, channel, signal, then condition. Each one carries
  // the counts for the level below it, here the number of channels in byte 11.
  std::vector<BYTE> p = qry_payload(12);
  p[11] = static_cast<BYTE>(c.channels.size());
  kmalma_devsts_process(port, dev, 12, p.data());
  for (size_t ch = 0; ch < c.channels.size(); ++ch) {
    const AlarmChannel& chan = c.channels[ch];
    int total = 0;
    for (const AlarmSignal& s : chan.signals) total += static_cast<int>(s.conditions.size());
    // Channel report: the zero-based channel in byte 0, the name in bytes 12 to 22, then the
    // signal count, the condition maximum and the conditions summed over all its signals. Queries
    // count from one, so channel 0 here is "#1" there.
    p = qry_payload(34);
    p[0] = static_cast<BYTE>(ch);
    qry_name(p, 12, chan.name, 11);
    p[31] = static_cast<BYTE>(chan.signals.size());
    p[32] = chan.condition_max;
    p[33] = static_cast<BYTE>(total);
    kmalma_chnlcfg_process(port, dev, 34, p.data());
    for (size_t s = 0; s < chan.signals.size(); ++s) {
      // Signal report: channel and signal numbers, a four-character name in bytes 2 to 5, and the
      // number of conditions in byte 8.
      p = qry_payload(9);
      p[0] = static_cast<BYTE>(ch);
      p[1] = static_cast<BYTE>(s);
      qry_name(p, 2, chan.signals[s].name, 4);
      p[7] = chan.condition_max;
      p[8] = static_cast<BYTE>(chan.signals[s].conditions.size());
      kmalma_sigcfg_process(port, dev, 9, p.data());
      for (size_t cd = 0; cd < chan.signals[s].conditions.size(); ++cd) {
        // Condition report: its three zero-based numbers, a sixteen-character name in bytes 3 to
        // 18, and the status in byte 19.
        p = qry_payload(21);
        p[0] = static_cast<BYTE>(ch);
        p[1] = static_cast<BYTE>(s);
        p[2] = static_cast<BYTE>(cd);
        qry_name(p, 3, chan.signals[s].conditions[cd].name, 16);
        p[19] = chan.signals[s].conditions[cd].status;
        p[20] = 1;
        kmalma_sigsts_process(port, dev, 21, p.data());
      }
    }
    // The channel's status report comes last, once its signals and conditions have been
    // configured. Its bytes come from the fake network's own builder, so both describe a channel
    // alike.
    const std::vector<uint8_t> status = qmxtest::FakeAlarmNetwork::channel_status(chan, ch);
    kmalma_chnlsts_process(port, dev, static_cast<WORD>(status.size()), status.data());
  }
  rws_unlockw(&port.rws);
  return index;
}

// The order of the pairs is kept and becomes the condition number: the second pair is condition
// "#2" in a query.
AlarmSignal qry_signal(const char* name, std::vector<std::pair<const char*, BYTE>> conds) {
  AlarmSignal s{name, {}};
  for (const auto& [n, st] : conds) s.conditions.push_back({n, st});
  return s;
}

// The members are in the order of the query's arguments, so a case can leave off the trailing
// ones. The pointers are borrowed and must outlive the call to alx.
struct Alx {
  const char* det;
  const char* chnl;
  const char* sig;
  const char* cond;
  const char* mask;
  const char* style;
  const char* length = "";
  const char* qty = "";
  const char* idx = "";
  UNIT_TYPE type = EXP_STATDEV;
};

// The buffer is eight characters longer than the query is told and filled with '~', so that a
// write just past the stated length shows. The result is read up to its terminator, so
// buffer_length must be at least 1.
std::string alx(const Alx& q, short buffer_length = 300) {
  std::vector<char> text(static_cast<size_t>(buffer_length) + 8, '~');
  kmalma_get_alarm_status(text.data(), buffer_length, q.det, q.chnl, q.sig, q.cond, q.mask, q.style, q.length, q.qty,
                          q.idx, FALSE, q.type);
  EXPECT_EQ(text[static_cast<size_t>(buffer_length)], '~') << "written past the buffer";
  return text.data();
}

// One ALX query and the text it must give.
struct AlxCase {
  const char* what;
  Alx q;
  const char* want;
};
// The array is taken by reference so that N is deduced from it. A mismatch is reported with the
// row's description, and the remaining rows still run.
template <size_t N>
void expect_alx(const AlxCase (&cases)[N]) {
  for (const AlxCase& c : cases) EXPECT_EQ(alx(c.q), c.want) << c.what;
}

// Return code 0 is expected for every lookup, also for one that finds nothing; such a lookup shows
// only as empty text.
std::string aln(const char* det, const char* chnl, const char* sig, const char* cond, const char* style) {
  char text[300];
  std::memset(text, '~', sizeof text);
  EXPECT_EQ(kmalma_get_alarm_name(text, sizeof text, det, chnl, sig, cond, style, FALSE, EXP_STATDEV), 0);
  return text;
}

class KmalmaQueryTest : public InhouseTest {
 protected:
  void SetUp() override {
    InhouseTest::SetUp();
    ASSERT_TRUE(kmalma_init());
    // The clock is replaced before the port is opened, so the port's task counts on the test's
    // clock from its first reading. InhouseTest::TearDown puts the saved clock back.
    exec_timer_tick = fake_tick;
    router_ = make_router("ALMNET");
    ASSERT_TRUE(kmalma_setup(QRY_PORT, 0, 0, "", RM_KMALMA, router_, TRUE));
    // The cases step the clock for the port task's timers.
    ASSERT_TRUE(kmalma_task_counting(port()));
  }
  void TearDown() override {
    // The seam is cleared first, so a case that left early cannot pass its hook on to the next
    // one. The ports are then removed while the test's clock is still in place, before the base
    // class restores the real one.
    kmalma_query_step = nullptr;
    for (LPORT lport = 0; lport < KMALMA_LPORTS; ++lport)
      if (kmalma_port(lport)) kmalma_remove(lport, 0, TRUE);
    InhouseTest::TearDown();
  }
  // Dereferences without a check, so it may be used only between a successful kmalma_setup and the
  // removal in TearDown.
  KMALMA_COMCTRL& port() { return *kmalma_port(QRY_PORT); }

  // ALM1: channels CHAN0 (S0: C00 active, C01 normal; S1: C10 new), CHAN1 (S0: N0
  // normal) and CHAN2 (S0: X active, Y past). ALM2: channels "#5" (P0: P past) and
  // EMPTY (no signals). ABC1, CD1 and ABD1: one active condition each. NOCH: no
  // channels reported.
  void standard_model() {
    // The expected counts come from this model. ALM1 has two active (C00, X), two normal (C01,
    // N0), one new (C10) and one past (Y), six in all. With the three one-condition devices below,
    // five conditions are active over the port.
    AlarmController alm1{"ALM1", 0x10, {}};
    alm1.channels.push_back({"CHAN0", 10, {qry_signal("S0", {{"C00", AC_ACT}, {"C01", AC_NORM}}),
                                           qry_signal("S1", {{"C10", AC_NEW}})}});
    alm1.channels.push_back({"CHAN1", 10, {qry_signal("S0", {{"N0", AC_NORM}})}});
    alm1.channels.push_back({"CHAN2", 10, {qry_signal("S0", {{"X", AC_ACT}, {"Y", AC_PAST}})}});
    alm1_ = qry_build(port(), alm1);
    AlarmController alm2{"ALM2", 0x11, {}};
    alm2.channels.push_back({"#5", 10, {qry_signal("P0", {{"P", AC_PAST}})}});
    alm2.channels.push_back({"EMPTY", 10, {}});
    qry_build(port(), alm2);
    // ABC1 and ABD1 share the prefix AB, and CD1 is set up between them. This tells the two orders
    // apart: "*" lists them as built, while "AB;CD" lists all matches of its first element before
    // those of the second.
    for (const char* name : {"ABC1", "CD1", "ABD1"}) {
      AlarmController one{name, 0x12, {}};
      one.channels.push_back({"A", 10, {qry_signal("S", {{"Q", AC_ACT}})}});
      qry_build(port(), one);
    }
    qry_build(port(), AlarmController{"NOCH", 0x13, {}});
  }
  // The labels are only stored with the router here; the alarm model takes them over when the
  // configuration timer next runs out. The returned input lets a case rename it later.
  MEMIDX input(const char* device, const char* short_label, const char* long_label) {
    const MEMIDX io = add_input(router_, device);
    set_router_input_name(io, short_label, long_label);
    return io;
  }
  // The port task applies the overrides once its configuration timer runs out.
  // Runs out the configuration timer on the port task, which then reads the override
  // names; done once query `q` reads `settled` (the timer reads 0 before the names are
  // written).
  void run_configuration_timer(const Alx& q, const std::string& settled) {
    // The timer is set before the clock steps. In the other order the task could use up the step
    // while no timer was running, and nothing would then run this one out.
    port()._cfg_timer = 1;
    fake_now += 100;
    // A failed ASSERT here returns from this helper only; the calling case goes on.
    ASSERT_TRUE(wait_until([&] { return port()._cfg_timer.load() == 0; }));
    ASSERT_TRUE(wait_until([&] { return alx(q) == settled; })) << alx(q);
  }
  MEMIDX router_ = NONE;
  // Index of ALM1's device record, for cases that reset or watch it directly. Valid only after
  // standard_model.
  WORD alm1_ = KMALMA_NONE;
};

// A list goes through the mask letter by letter and through the model within each, so ",AN" gives
// C00, X and then C10. A text already listed is not repeated: channel CHAN2 with "AP" gives signal
// 1 once, though both X and Y are in it. An index past the end wraps, so 3 of three items is item
// 0.
TEST_F(KmalmaQueryTest, AlxListsAndCountsTheConditionsOfTheMaskedStatuses) {
  standard_model();
  const AlxCase cases[] = {
      {"channel numbers of active conditions", {"ALM1", "", "", "", "A", "0"}, "13"},
      {"with a separator", {"ALM1", "", "", "", ", A", "0"}, "1, 3"},
      {"lower-case letters", {"ALM1", "", "", "", ", a", "0"}, "1, 3"},
      {"summary of active conditions", {"ALM1", "", "", "", "A", ""}, "2"},
      {"summary counts a status named twice twice", {"ALM1", "", "", "", "AA", ""}, "4"},
      {"summary of every status (empty mask)", {"ALM1", "", "", "", "", ""}, "6"},
      {"summary at depth 0", {"", "", "", "", "A", ""}, "5"},
      {"summary of a pattern", {"AB*", "", "", "", "A", ""}, "2"},
      {"summary at depth 2", {"ALM1", "#3", "", "", "A", ""}, "1"},
      {"summary at depth 3", {"ALM1", "#1", "#1", "", "AO", ""}, "2"},
      {"summary at depth 4", {"ALM1", "#1", "#1", "#1", "A", ""}, "1"},
      {"summary at depth 4, other status", {"ALM1", "#1", "#1", "#1", "N", ""}, "0"},
      {"summary of a device without channels", {"NOCH", "", "", "", "A", ""}, "0"},
      {"prefixes per status, one item per device",
       {"", "", "", "", "AN:ALARM ;P:OLD ", "1"},
       "ALARM ALM1ALARM ABC1ALARM CD1ALARM ABD1OLD ALM2"},
      {"bad letter", {"ALM1", "", "", "", "AX", "0"}, "ALXbadMask"},
      {"bad letter, lower case", {"ALM1", "", "", "", "x", "0"}, "ALXbadMask"},
      {"letters then ';'", {"ALM1", "", "", "", "A;N", "0"}, "ALXbadMask"},
      {"bad letter in a summary", {"ALM1", "", "", "", "Q", ""}, "ALXbadMask"},
      {"prefix pattern", {"ABC*", "", "", "", ",A", "1"}, "ABC1"},
      {"two prefixes", {"AB;CD", "", "", "", ",A", "1"}, "ABC1,ABD1,CD1"},
      {"every device", {"*", "", "", "", ",A", "1"}, "ALM1,ABC1,CD1,ABD1"},
      {"idx 0", {"ALM1", "", "", "", ",AN", "D", "", "", "0"}, "C00"},
      {"idx 1", {"ALM1", "", "", "", ",AN", "D", "", "", "1"}, "X"},
      {"idx 2", {"ALM1", "", "", "", ",AN", "D", "", "", "2"}, "C10"},
      {"idx 3 wraps", {"ALM1", "", "", "", ",AN", "D", "", "", "3"}, "C00"},
      {"qty 2", {"ALM1", "", "", "", ",AN", "D", "", "2", ""}, "C00,X"},
      {"idx 1, qty 2", {"ALM1", "", "", "", ",AN", "D", "", "2", "1"}, "X,C10"},
      {"output control: ',' whatever the separator", {"ALM1", "", "", "", "; AN", "D", "", "", "", EXP_ROPC},
       "C00,X,C10"},
      {"a long field left out, a later short one written", {"ALM1", "", "", "", "A", "1 0", "4", "1", ""}, " 1"},
      {"length limits the room", {"ALM1", "", "", "", ", A", "0", "6"}, "1, 3"},
      {"length cuts the separator", {"ALM1", "", "", "", ", A", "0", "3"}, "1,"},
      {"length 0", {"ALM1", "", "", "", ", A", "0", "0"}, ""},
      {"bad mask cut to the list's room", {"ALM1", "", "", "", "Z", "0", "4"}, "ALX"},
      {"bad mask cut to the summary's room", {"ALM1", "", "", "", "Z", "", "4"}, "ALXb"},
      {"status words", {"ALM1", "", "", "", ",NAP", "5"}, "NEW,ACTV,PAST"},
      {"status codes", {"ALM1", "", "", "", ",NAP", "4"}, "3,2,1"},
      {"letter fields and literals",
       {"", "", "", "", "; P", "A/B/C/D/b/c/d"},
       "ALM1/CHAN2/S0/Y/3/1/2; ALM2/#5/P0/P/1/1/1"},
      {"literals after the last field are not written", {"ALM1", "#3", "", "", "P", "0--"}, "1"},
      {"first character always a field", {"ALM1", "#3", "", "", "P", "--0"}, "-1"},
      {"channel by name: signal numbers", {"ALM1", "CHAN2", "", "", "AP", "0"}, "1"},
      {"depth 3: condition numbers", {"ALM1", "#3", "S0", "", ",AP", "0"}, "1,2"},
      {"depth 3: condition names", {"ALM1", "#3", "#1", "", ",AP", "1"}, "X,Y"},
      {"depth 4: one item", {"ALM1", "#3", "#1", "Y", "P", "1D"}, "Y"},
      {"channel escaped by '##'", {"ALM2", "##5", "", "", "P", "1"}, "P0"},
      {"unknown device", {"NOPE", "", "", "", "A", "0"}, ""},
      {"unknown device summary", {"NOPE", "", "", "", "A", ""}, ""},
      {"slot out of range", {"ALM1", "#5", "", "", "A", "0"}, ""},
      {"'#5' names no channel", {"ALM2", "#5", "", "", "P", "1"}, ""},
      {"slot without object", {"ALM2", "#3", "", "", "P", "1"}, ""},
      {"unknown channel name", {"ALM1", "CHAN9", "", "", "A", "0"}, ""},
      {"a device without channels", {"NOCH", "#1", "", "", "A", ""}, ""},
      {"a channel without signals", {"ALM2", "EMPTY", "S0", "", "A", ""}, ""},
  };
  expect_alx(cases);
}

TEST_F(KmalmaQueryTest, TheResultStaysWithinSmallBuffers) {
  standard_model();
  // A field is written whole or not at all (a later shorter one may still fit); the
  // list keeps one character spare.
  const std::pair<short, const char*> cases[] = {{1, ""}, {2, ""}, {5, "CD1"}, {6, "ALM1"}, {11, "ALM1,ABC1"}};
  // Room is needed for the text, the terminator and the spare character. In 5, ALM1 would need 4 +
  // 2, so it is passed over and CD1 fits with 3 + 2. In 11, "ALM1,ABC1" fits exactly with 9 + 2.
  for (const auto& [n, want] : cases) {
    EXPECT_EQ(alx({"", "", "", "", ",AN", "A"}, n), want) << n;
    EXPECT_LT(alx({"ALM1", "", "", "", "X", "0"}, n).size(), static_cast<size_t>(n));
    EXPECT_LT(alx({"", "", "", "", "", ""}, n).size(), static_cast<size_t>(n));
  }
  // Length 0 leaves no room even for a terminator, so the query is called directly: alx would read
  // its unterminated buffer as text.
  char one = '~';
  kmalma_get_alarm_status(&one, 0, "", "", "", "", "A", "1", "", "", "", FALSE, EXP_STATDEV);
  EXPECT_EQ(one, '~');
}

TEST_F(KmalmaQueryTest, WindowModes) {
  struct Case {
    WORD mode;
    int start, qty, num_item;
    std::vector<int> admitted;  // counters 0..5 admitted
  };
  // Mode 0 admits everything. Mode 1 admits one item, with start wrapped into num_item: 4 of 3
  // becomes 1, and -1 becomes 2. Mode 2 admits the first qty, at most num_item. Mode 3 admits qty
  // from start, which is not wrapped. Mode 4 admits nothing.
  const Case cases[] = {
      {0, 0, 0, 3, {0, 1, 2, 3, 4, 5}}, {1, 1, 0, 3, {1}},    {1, 4, 0, 3, {1}},
      {1, -1, 0, 3, {2}},               {1, 0, 0, 0, {}},     {2, 0, 2, 3, {0, 1}},
      {2, 0, 5, 3, {0, 1, 2}},          {3, 1, 2, 3, {1, 2}}, {3, 4, 9, 3, {4, 5}},
      {4, 0, 9, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> got;
    int counter = 0;
    for (int i = 0; i < 6; ++i)
      if (kmalma_display_window(c.mode, c.start, c.qty, c.num_item, &counter)) got.push_back(i);
    // The counter advances on refused items too, so it ends at 6 in every mode; an item's position
    // does not depend on what was admitted before it.
    EXPECT_EQ(counter, 6);
    EXPECT_EQ(got, c.admitted) << c.mode << " " << c.start << " " << c.qty;
  }
}

TEST_F(KmalmaQueryTest, AlnConvertsBetweenNumbersAndNames) {
  standard_model();
  struct Case {
    const char *det, *chnl, *sig, *cond, *style, *want;
  };
  // The deepest part given is the one converted: "#2" gives the name CHAN1, and CHAN1 gives the
  // number 2. Style "1" asks for the name and "0" for the number. A "##5" stands for the literal
  // name "#5", whereas "#5" is slot five.
  const Case cases[] = {
      {"ALM1", "#2", "", "", "", "CHAN1"},  {"ALM1", "#2", "", "", "1", "CHAN1"},
      {"ALM1", "#2", "", "", "2", ""},      {"ALM1", "CHAN1", "", "", "", "2"},
      {"ALM2", "##5", "", "", "", "1"},     {"ALM2", "#5", "", "", "", ""},
      {"ALM1", "#1", "#2", "", "", "S1"},   {"ALM1", "#1", "S1", "", "0", "2"},
      {"ALM1", "#3", "#1", "#2", "", "Y"},  {"ALM1", "#3", "#1", "Y", "", "2"},
      {"ALM1", "#3", "#1", "Z", "", ""},    {"ALM1", "", "", "", "", ""},
      {"NOCH", "#1", "", "", "", ""},       {"NOPE", "#1", "", "", "", ""},
      {"ALM2", "EMPTY", "", "", "", "2"},   {"ALM2", "EMPTY", "S0", "", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(aln(c.det, c.chnl, c.sig, c.cond, c.style), c.want) << c.det << ":" << c.chnl << ":" << c.sig << ":"
                                                                   << c.cond << " style " << c.style;
}

TEST_F(KmalmaQueryTest, OverrideNamesFromTheRouterInputsAndTheirFields) {
  standard_model();
  // The paths address objects by slot and by name, at all four levels. The last three inputs lead
  // to nothing in the model: a slot past ALM1's three channels, a signal under a channel without
  // any, and an unknown device.
  input("ALM1", "DS", "DL");
  input("ALM1:#2", "SHORT2", "A LONG NAME OF TWENTY FIVE");
  input("ALM1:CHAN2", "SH3", "LN3");
  input("ALM1:#3:S0", "SS", "SL");
  input("ALM1:#3:S0:Y", "CS", "CL");
  input("ALM1:#9", "NINE", "NINE");
  input("ALM2:EMPTY:S0", "NONE", "NONE");
  input("NOPE:#1", "NONE", "NONE");
  // ALM1's only past condition is Y, and its path is the one with an override at each level. One
  // query for it therefore shows the short and long names of device, channel, signal and condition
  // together.
  run_configuration_timer({"ALM1", "", "", "", "P", "e/f/g/h E/F/G/H"}, "DS/SH3/SS/CS DL/LN3/SL/CL");
  // In the first row, the normal condition C01 lies in CHAN0, which has no override, so its item
  // is a bare "/". N0 lies in CHAN1 and brings the names given to "#2".
  const AlxCase cases[] = {
      {"channel 2: 19 characters at most", {"ALM1", "", "", "", ",O", "2/3"}, "/,SHORT2/A LONG NAME OF TWEN"},
      {"device short and long names at depth 0", {"ALM1*", "", "", "", "P", "2/3"}, "DS/DL"},
      {"channel names at depth 1", {"ALM1", "", "", "", "P", "2/3"}, "SH3/LN3"},
      {"signal names at depth 2", {"ALM1", "#3", "", "", "P", "2/3"}, "SS/SL"},
      {"condition names at depth 3", {"ALM1", "#3", "#1", "", "P", "2/3"}, "CS/CL"},
      {"letter fields", {"ALM1", "", "", "", "P", "e/f/g/h E/F/G/H"}, "DS/SH3/SS/CS DL/LN3/SL/CL"},
      {"other objects keep empty names", {"ALM1", "#1", "", "", ",AN", "2/3"}, "/"},
      {"'#9' changed nothing", {"ALM1", "", "", "", ",AON", "f"}, "SH3,SHORT2"},
      {"a signal under a channel without signals: nothing", {"ALM2", "", "", "", "P", "e/f/g"}, "//"},
  };
  expect_alx(cases);

  // After a device reset the device lists nothing, counts 0 and has no names.
  {
    LogicalPortLockInline lock(RM_KMALMA, QRY_PORT);
    kmalma_device_reset(port(), kmalma_devctrl[alm1_]);
  }
  EXPECT_EQ(alx({"ALM1", "", "", "", ",AONP", "1"}), "");
  // The reset device is still known by name, so its summary is "0" as for NOCH; an unknown device
  // would give empty text.
  EXPECT_EQ(alx({"ALM1", "", "", "", "", ""}), "0");
  EXPECT_EQ(alx({"ALM1", "#3", "", "", "P", "1"}), "");
  EXPECT_EQ(aln("ALM1", "#2", "", "", ""), "");
  EXPECT_EQ(aln("ALM1", "CHAN1", "", "", ""), "");
  // The other devices stay listed.
  EXPECT_EQ(alx({"", "", "", "", ",P", "1"}), "ALM2");
}

// Faults the bookkeeping mends: items past the 40th and past character 255 are still
// checked for repeats; a pattern element of 85 characters and override path parts of
// 20 are cut at their buffers.
TEST_F(KmalmaQueryTest, RepeatsAreFoundPastFortyItemsAndCharacter255) {
  AlarmController big{"BIG", 0x20, {}};
  int made = 0;
  // CH0 takes all 45 conditions, ten in each of four signals and five in a fifth. CH1 is then
  // reported without signals, so the walk also has to pass an empty channel.
  for (int ch = 0; ch < 2; ++ch) {
    AlarmChannel chan{"CH" + std::to_string(ch), 10, {}};
    for (int s = 0; s < 6 && made < 45; ++s) {
      AlarmSignal sig{"S" + std::to_string(s), {}};
      for (int c = 0; c < 10 && made < 45; ++c) {
        char name[16];
        std::snprintf(name, sizeof name, "KA%03d", made++);
        sig.conditions.push_back({name, AC_ACT});
      }
      chan.signals.push_back(sig);
    }
    big.channels.push_back(chan);
  }
  // KA042 and KA044 occur again as new conditions, which ",AN" reaches after all the active ones.
  // Their first entries lie at characters 252 to 256 and 264 to 268 of the list, across and beyond
  // the limit of 255.
  big.channels.push_back({"CH2", 10, {qry_signal("S0", {{"KA042", AC_NEW}, {"KA044", AC_NEW}, {"KB000", AC_NEW}})}});
  qry_build(port(), big);
  std::string want;
  for (int i = 0; i < 45; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "KA%03d", i);
    want += (i ? "," : "") + std::string(name);
  }
  // 45 names of five characters and 44 commas make 269, so the list does pass the limit, and it
  // still fits the 300 characters alx offers.
  ASSERT_GT(want.size(), 255u);
  want += ",KB000";
  EXPECT_EQ(alx({"BIG", "", "", "", ",AN", "D"}), want);
  // The window still counts the items taken back: 48 conditions, the last one KB000.
  EXPECT_EQ(alx({"BIG", "", "", "", ",AN", "D", "", "", "47"}), "KB000");
}

TEST_F(KmalmaQueryTest, LongPatternElementsAndPathPartsAreCut) {
  standard_model();
  // However far it is cut, the element is still a run of A's and matches no device. The first
  // query shows that the element after it is read from its proper start.
  const std::string element(85, 'A');
  // The joined string is a temporary that lives until the end of this statement, which covers the
  // call. An Alx kept in a variable would be left with a dangling pointer.
  EXPECT_EQ(alx({(element + ";ABC").c_str(), "", "", "", ",A", "1"}), "ABC1");
  EXPECT_EQ(alx({(element + "*").c_str(), "", "", "", ",A", "1"}), "");
  // Parts of 20 characters: cut to 16, then compared by the name's own length.
  _kmalma_name_override(("ALM1:CHAN2" + std::string(15, ' ')).c_str(), "CUT", "CUT LONG");
  _kmalma_name_override(("ALM1:#3:S0:Y" + std::string(19, ' ')).c_str(), "YS", "YL");
  _kmalma_name_override((std::string(20, 'D') + ":#1").c_str(), "NO", "NO");
  EXPECT_EQ(alx({"ALM1", "", "", "", "P", "f/F/h/H"}), "CUT/CUT LONG/YS/YL");
  // Asks for the short device name over all devices and statuses. Empty text means that the
  // override with the twenty-character device name reached none of them.
  EXPECT_EQ(alx({"", "", "", "", ",AONP", "e"}), "");
}

// ---- The model locks: a query paused inside its walk ----

// The seam: on the query's first condition, start the port task's change and give it
// up to about 100 steps to happen; with the lock held it cannot, and the query's text
// is wholly from before it.
struct QueryPause {
  // Counts the seam's calls; only the first one starts the change and waits, and later ones just
  // add to the count.
  std::atomic<int> calls{0};
  std::function<void()> start;
  std::function<bool()> happened;
  bool happened_during_pause = false;
};
// The seam is a plain function pointer and cannot carry a capture, so the running case is reached
// through this global. It points to a local of the case and must be null again before that local
// goes.
QueryPause* qry_pause = nullptr;

void qry_pause_step() {
  if (qry_pause == nullptr || qry_pause->calls++ != 0) return;
  qry_pause->start();
  // Waits about 200 milliseconds in all if the change stays blocked, and leaves at once if it
  // happens. The wait must be bounded, because the port task cannot go on until this query
  // returns.
  for (int i = 0; i < 100; ++i) {
    if (qry_pause->happened()) {
      qry_pause->happened_during_pause = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(KmalmaQueryTest, ADeviceResetOnThePortTaskWaitsForTheQuery) {
  standard_model();
  const std::string before = alx({"ALM1", "", "", "", ", AONP", "1D"});
  // Mask order again: active C00 and X, normal C01 and N0, new C10, past Y.
  ASSERT_EQ(before, "CHAN0C00, CHAN2X, CHAN0C01, CHAN1N0, CHAN0C10, CHAN2Y");
  KMALMA_DEVCTRL& dev = kmalma_devctrl[alm1_];
  QueryPause pause;
  // The poll watchdog runs out on the port task, which resets every device of the port.
  pause.start = [&] {
    port().link._rx_timer = 1;
    fake_now += 100;
  };
  pause.happened = [&] {
    // Read through volatile so that each poll fetches the value from memory again, as another
    // thread is to change it. The value 0xFFFF marks a device whose model is gone.
    const volatile OBTHDL* type = &dev.object_type;
    return *type == 0xFFFF;
  };
  qry_pause = &pause;
  kmalma_query_step = qry_pause_step;
  const std::string during = alx({"ALM1", "", "", "", ", AONP", "1D"});
  kmalma_query_step = nullptr;
  qry_pause = nullptr;
  // One call for each of ALM1's six conditions: after the pause on the first, the walk went on
  // over the whole device.
  EXPECT_EQ(pause.calls.load(), 6);
  EXPECT_FALSE(pause.happened_during_pause);
  EXPECT_EQ(during, before);
  // With the query over, the reset that was held back can proceed. The poll now takes the port's
  // lock, so it sees the device before or after the reset and not halfway.
  ASSERT_TRUE(wait_until([&] {
    LogicalPortLockInline lock(RM_KMALMA, QRY_PORT);
    return dev.object_type == 0xFFFF;
  }));
  EXPECT_EQ(alx({"ALM1", "", "", "", ", AONP", "1D"}), "");
  EXPECT_EQ(alx({"ALM1", "", "", "", "", ""}), "0");
}

TEST_F(KmalmaQueryTest, AnOverrideWriteOnThePortTaskWaitsForTheQuery) {
  standard_model();
  input("ALM1:#1", "S1", "L1");
  const MEMIDX second = input("ALM1:#3", "S3", "L3");
  run_configuration_timer({"ALM1", "", "", "", ", A", "2/3"}, "S1/L1, S3/L3");
  // Changes the router's label only. The alarm model keeps S3 until the timer set in pause.start
  // runs out, so the paused query has an old and a new text to tell apart.
  set_router_input_name(second, "NEW3", "NEWLONG3");
  QueryPause pause;
  pause.start = [&] {
    port()._cfg_timer = 1;
    fake_now += 100;
  };
  // Read on the paused query's thread, which holds every model lock.
  pause.happened = [&] {
    const KMALMA_DEVCTRL& d = kmalma_devctrl[alm1_];
    // Slot "#3" is index 2 of the device's object list. The test of ch guards against a channel
    // that is not there before its name is read.
    kmalma::Held<KMALMA_CHNL> ch(d.object_type, d.object_list[2]);
    return ch && std::strcmp(ch->short_name, "NEW3") == 0;
  };
  qry_pause = &pause;
  kmalma_query_step = qry_pause_step;
  const std::string during = alx({"ALM1", "", "", "", ", A", "2/3"});
  kmalma_query_step = nullptr;
  qry_pause = nullptr;
  EXPECT_FALSE(pause.happened_during_pause);
  EXPECT_EQ(during, "S1/L1, S3/L3");
  // Shows that the write was only delayed, not lost: once the query has released its locks, the
  // new names appear, and CHAN0's stay as they were.
  EXPECT_TRUE(wait_until([&] { return alx({"ALM1", "", "", "", ", A", "2/3"}) == "S1/L1, NEW3/NEWLONG3"; }));
}

}  // namespace
}  // namespace inhtest

}  // namespace QMX_UNITY_ID
