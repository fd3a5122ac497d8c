// The Snell & Wilcox switcher driver against a switcher played on a pty (the drivers'
// time ten times faster): the switcher model built in the Router with its re-entry
// signals, set-up and removal rules, the table messages into crosspoints, the receiver's
// framing, and the receive task's pacing on the time seam.
#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <vector>

#include "comm/serial/serdev.h"
#include "comm/serial/serial_test_util.h"
#include "drivers/router/rtrdrv_hooks.h"
#include "drivers/router/snellwilcox.h"
#include "drivers/serialrouter/serialrouter_test_util.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "router/routerio_tally.h"
#include "support/fake_snell_switcher.h"
#include "tally/signals.h"
#include "tally/tally.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

using qmxtest::SnellTable;

constexpr LPORT SW_PORT = 5;
constexpr LPORT SW_OTHER_PORT = 6;
constexpr LPORT SW_BARE_PORT = 9;  // bound without port or task

std::vector<std::string> snw_watchdogs;
const RTRDRV_HOOKS recording_rtrdrv_hooks = {
    .dbg_page_type_enable = [](const char*) {},
    .xover_watchdog_register = [](const char* name) -> WORD {
      snw_watchdogs.push_back(std::string("reg ") + name);
      return 7;
    },
    .xover_watchdog_update = [](WORD, WORD) {},
    .xover_watchdog_unregister = [](WORD handle) { snw_watchdogs.push_back("unreg " + std::to_string(handle)); },
};

// A character error on the line: the next byte of this value read on the port is
// marked as a line error (read fails).
std::atomic<int> error_byte{-1};
ssize_t marking_read(int fd, void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.read(fd, buffer, length);
  if (n == 1 && error_byte.load() == static_cast<BYTE*>(buffer)[0]) {
    error_byte = -1;
    errno = EIO;
    return -1;
  }
  return n;
}

std::string to_string(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

class SnellWilcoxTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    ASSERT_TRUE(signal_init());
    signal_cfg_calls = {.store = [](WORD, const char*, WORD, WORD, const char*, int) -> BOOL { return TRUE; },
                        .remove = [](WORD, const char*, WORD) -> BOOL { return TRUE; }};
    router_hooks.signal_source_disconnect = signal_source_disconnect;
    router_hooks.signal_destination_disconnect = signal_destination_disconnect;
    router_hooks.signal_reference_find = signal_reference_find;
    router_hooks.get_signal_name = get_signal_name;
    snw_watchdogs.clear();
    rtrdrv_hooks = recording_rtrdrv_hooks;
    ASSERT_TRUE(snellwilcox_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SNW_LPORTS; ++lport) {
      if (snellwilcox_port_index[lport] == SNW_NONE) continue;
      if (lport == SW_BARE_PORT)
        snellwilcox_port_detach(lport);
      else
        snellwilcox_remove(lport, async_workspace[lport]._router_index, TRUE);
    }
    serial_device_ops = serial_device_ops_system;
    rtrdrv_hooks = rtrdrv_hooks_default;
    signal_cfg_calls = signal_cfg_calls_default;
    SerialRouterTest::TearDown();
  }
  MEMIDX serve(const char* name = "SW", LPORT lport = SW_PORT) {
    const MEMIDX r = make_router(name);
    EXPECT_TRUE(snellwilcox_setup(lport, 0, 0, "9600/8/n/1", RM_SNELLWILCOX, r, TRUE));
    return r;
  }
  static WORD index(LPORT lport = SW_PORT) { return snellwilcox_port_index[lport]; }
  static DWORD processed(LPORT lport = SW_PORT) { return snellwilcox_tables_processed[index(lport)].load(); }
  // Sends bytes on the switcher's line and waits until the task has processed `count`
  // tables in all.
  bool send_and_wait(const std::vector<uint8_t>& bytes, DWORD count) {
    if (!peer(SW_PORT).send(to_string(bytes))) return false;
    return wait_until([&] { return processed() >= count; });
  }
  // The inputs an output shows, by name.
  static std::set<std::string> sources(MEMIDX router, const char* output) {
    std::set<std::string> names;
    const MEMIDX o = get_router_output_index(router, output, 1);
    MEMIDX list[16];
    const WORD n = get_router_status5(o, list, 16);
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router, name, sizeof name - 1, 1, list[i]);
      names.insert(name);
    }
    return names;
  }
  static OUTPUT_TYPE output_type(MEMIDX output) {
    auto* o = static_cast<ROUTER_OUTPUT*>(array_lock_element(atp_router_output, output, __FILE__, __LINE__));
    if (!o) return OPT_NULL;
    const OUTPUT_TYPE t = o->output_type;
    array_unlock_element(atp_router_output, __FILE__, __LINE__);
    return t;
  }
  static MEMIDX input(MEMIDX router, const char* name) { return get_router_input_index(router, name, 1); }
};

const char* const kReentries[SNW_REENTRIES] = {
    "PGM",    "PST",    "KDF",    "KDK",    "ME1BGA", "ME1BGB", "ME1K1F", "ME1K1K", "ME1K2F", "ME1K2K",
    "ME2BGA", "ME2BGB", "ME2K1F", "ME2K1K", "ME2K2F", "ME2K2K", "AUX1",   "AUX2",   "AUX3",   "AUX4",
    "PGMOUTC", "PGMOUTN", "CLEANC", "CLEANN", "ME1OUTC", "ME1OUTN", "ME2OUTC", "ME2OUTN"};

// ---- Set-up and removal ----

TEST_F(SnellWilcoxTest, SetUpBuildsTheSwitcherModelAndRemovalTakesItsSignalsBack) {
  serialtest::record_applied_settings();
  const MEMIDX r = serve();
  // The fixed format, whatever the record says.
  const termios t = serialtest::applied_settings(SW_PORT);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  // 38 bus outputs: the first 8 mixing, the others single-source.
  for (WORD b = 0; b < SNW_BUSES; ++b) {
    SCOPED_TRACE(snellwilcox_names[b]);
    const MEMIDX o = get_router_output_index(r, snellwilcox_names[b], 1);
    ASSERT_NE(o, NONE);
    EXPECT_EQ(output_type(o), b < 8 ? OPT_MIXER : OPT_SWITCH);
  }
  // The named inputs, none for "0" or the empty names 52-64; IFTB.
  for (WORD v = 1; v < SNW_IN_NAMES; ++v) {
    if (snellwilcox_in_names[v][0]) {
      EXPECT_NE(input(r, snellwilcox_in_names[v]), NONE) << v;
    }
  }
  EXPECT_EQ(input(r, "0"), NONE);
  EXPECT_EQ(std::string(snellwilcox_in_names[52]) + snellwilcox_in_names[64], "");
  EXPECT_STREQ(snellwilcox_in_names[65], "33");
  EXPECT_STREQ(snellwilcox_in_names[160], "128");
  EXPECT_NE(input(r, "IFTB"), NONE);
  // Each re-entry input fed by a signal "SW<name>" from the bus output of its name.
  std::vector<MEMIDX> reentry_inputs;
  for (const char* name : kReentries) {
    SCOPED_TRACE(name);
    const MEMIDX in = input(r, name);
    ASSERT_NE(in, NONE);
    reentry_inputs.push_back(in);
    MEMIDX s = NONE;
    ASSERT_EQ(signal_find((std::string("SW") + name).c_str(), &s), RETVAL_FOUND);
    EXPECT_EQ(router_input_signal(in), s);
    EXPECT_EQ(signal_router(s), r);
    EXPECT_EQ(signal_output(s), get_router_output_index(r, name, 1));
    EXPECT_EQ(signal_type(s), SIGT_OFFAIR);
    MEMIDX dest[4];
    ASSERT_EQ(signal_destinations(s, dest, 4), 1);
    EXPECT_EQ(dest[0], in);
  }
  // Watchdog and LED registered.
  EXPECT_EQ(snw_watchdogs, std::vector<std::string>({"reg SnellWilcox"}));
  const WORD led = async_workspace[SW_PORT]._comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  EXPECT_EQ(comled_ctrl[led].model, RM_SNELLWILCOX);

  ASSERT_TRUE(snellwilcox_remove(SW_PORT, r, TRUE));
  for (size_t i = 0; i < reentry_inputs.size(); ++i) {
    SCOPED_TRACE(kReentries[i]);
    EXPECT_EQ(router_input_signal(reentry_inputs[i]), NONE);
    MEMIDX s = NONE;
    if (signal_find((std::string("SW") + kReentries[i]).c_str(), &s) == RETVAL_FOUND) {
      MEMIDX dest[4];
      EXPECT_EQ(signal_destinations(s, dest, 4), 0);
      EXPECT_EQ(signal_output(s), NONE);
    }
  }
  EXPECT_EQ(snw_watchdogs, std::vector<std::string>({"reg SnellWilcox", "unreg 7"}));
  EXPECT_NE(comled_ctrl[led].model, RM_SNELLWILCOX);
  EXPECT_EQ(snellwilcox_port_index[SW_PORT], SNW_NONE);
}

TEST_F(SnellWilcoxTest, OneSwitcherPerPortAndTwoInAll) {
  serve("SW");
  const MEMIDX second = make_router("SW2");
  EXPECT_FALSE(snellwilcox_setup(SW_PORT, 0, 0, "", RM_SNELLWILCOX, second, FALSE));
  EXPECT_TRUE(snellwilcox_setup(SW_OTHER_PORT, 0, 0, "", RM_SNELLWILCOX, second, TRUE));
  const MEMIDX third = make_router("SW3");
  const std::string out = qmxtest::captured_stdout(
      [&] { EXPECT_FALSE(snellwilcox_setup(7, 0, 0, "", RM_SNELLWILCOX, third, TRUE)); });
  EXPECT_NE(out.find("Too many Snell & Wilcoxs config'd"), std::string::npos) << out;
  EXPECT_EQ(snellwilcox_port_index[7], SNW_NONE);
  AsyncUninstall(7);
}

// The port serves the switcher that set it up: its removal gives everything back, the
// line too, also while the port's binding still holds another device (a router of
// another model refused on the line); the removal of a router the port does not serve
// takes nothing, and the switcher's tables go on being read.
TEST_F(SnellWilcoxTest, TheServedSwitchersRemovalGivesTheLineUpWhileAnotherDeviceIsStillBound) {
  const MEMIDX r = serve("SW");
  const WORD at = index();
  const TASKHDL task = snellwilcox_rx_task_no[at];
  ASSERT_NE(task, SNW_TASK_NONE);
  const WORD led = async_workspace[SW_PORT]._comled_handle;
  ASSERT_LT(led, COMLED_HANDLES);
  const MEMIDX stranger = make_router("SWX");
  EXPECT_TRUE(snellwilcox_remove(SW_PORT, stranger, FALSE));
  EXPECT_EQ(index(), at);
  EXPECT_EQ(snellwilcox_rx_task_no[at], task);
  EXPECT_EQ(async_workspace[SW_PORT]._comled_handle, led);
  EXPECT_EQ(comled_ctrl[led].model, RM_SNELLWILCOX);
  EXPECT_EQ(snw_watchdogs, std::vector<std::string>({"reg SnellWilcox"}));
  EXPECT_TRUE(AsyncInstalled(SW_PORT));
  EXPECT_NE(router_input_signal(input(r, "PGM")), NONE);
  SnellTable table;
  table.block0[0] = 5;
  ASSERT_TRUE(send_and_wait(table.message(), processed() + 1));
  EXPECT_EQ(selected(r, "PGM"), "5");

  EXPECT_TRUE(snellwilcox_remove(SW_PORT, r, FALSE));
  EXPECT_FALSE(AsyncInstalled(SW_PORT));
  EXPECT_EQ(index(), SNW_NONE);
  EXPECT_EQ(snellwilcox_rx_task_no[at], SNW_TASK_NONE);
  EXPECT_NE(comled_ctrl[led].model, RM_SNELLWILCOX);
  EXPECT_EQ(snw_watchdogs, std::vector<std::string>({"reg SnellWilcox", "unreg 7"}));
  EXPECT_EQ(router_input_signal(input(r, "PGM")), NONE);
  // Set up again: a slot, a task and the line.
  serve("SW2");
  EXPECT_NE(index(), SNW_NONE);
  EXPECT_NE(snellwilcox_rx_task_no[index()], SNW_TASK_NONE);
  EXPECT_TRUE(AsyncInstalled(SW_PORT));
}

// ---- Tables ----

TEST_F(SnellWilcoxTest, TablesBecomeCrosspointsOnTheModel) {
  const MEMIDX r = serve();
  struct Case {
    const char* what;
    std::function<void(SnellTable&)> change;
    std::function<void()> check;
  };
  const std::set<std::string> none;
  const Case cases[] = {
      {"PGM on 5", [](SnellTable& t) { t.block0[0] = 5; }, [&] { EXPECT_EQ(selected(r, "PGM"), "5"); }},
      {"PGM on 0, not an input of the model", [](SnellTable& t) { t.block0[0] = 0; },
       [&] {
         EXPECT_EQ(input(r, "0"), NONE);
         EXPECT_EQ(selected(r, "PGM"), "5");
       }},
      {"PGM on 55, no name", [](SnellTable& t) { t.block0[0] = 55; }, [&] { EXPECT_EQ(selected(r, "PGM"), "5"); }},
      {"PGM on 128", [](SnellTable& t) { t.block0[0] = 160; }, [&] { EXPECT_EQ(selected(r, "PGM"), "128"); }},
      {"downstream key on", [](SnellTable& t) { t.block0[6] = 0x10 | 0x01; },
       [&] {
         EXPECT_EQ(sources(r, "PGMOUTC"), std::set<std::string>({"KDF"}));
         EXPECT_EQ(sources(r, "CLEANC"), std::set<std::string>({"PGM"}));
       }},
      {"downstream key on, nothing else", [](SnellTable& t) { t.block0[6] = 0x10; },
       [&] {
         EXPECT_EQ(sources(r, "PGMOUTC"), std::set<std::string>({"KDF"}));
         EXPECT_EQ(sources(r, "CLEANC"), none);
       }},
      {"mix byte 0x41", [](SnellTable& t) { t.block0[6] = 0x41; },
       [&] {
         EXPECT_EQ(sources(r, "CLEANC"), std::set<std::string>({"PGM", "ME1OUTC"}));
         EXPECT_EQ(sources(r, "PGMOUTC"), none);
       }},
      {"key fill and key on the program output", [](SnellTable& t) { t.block0[6] = 0x0C; },
       [&] {
         EXPECT_EQ(sources(r, "PGMOUTC"), std::set<std::string>({"KDF", "KDK"}));
         EXPECT_EQ(sources(r, "CLEANC"), none);
       }},
      {"ME1 and AUX mixes", [](SnellTable& t) {
         t.me1[6] = 0x03;  // byte 18: ME1BGA, ME1BGB on ME1OUTC
         t.me1[8] = 0x02;  // byte 20: AUX2 on ME1OUTC
         t.block0[7] = 0x08;  // byte 8 bit 3: KDK on PGMOUTN
       },
       [&] {
         EXPECT_EQ(sources(r, "ME1OUTC"), std::set<std::string>({"ME1BGA", "ME1BGB", "AUX2"}));
         EXPECT_EQ(sources(r, "PGMOUTN"), std::set<std::string>({"KDK"}));
       }},
      {"fade to black", [](SnellTable& t) { t.block0[8] = 0x80; },
       [&] {
         for (const char* o : {"PGMOUTCFTB", "PGMOUTNFTB", "CLEANCFTB", "CLEANNFTB"})
           EXPECT_EQ(selected(r, o), "IFTB") << o;
         EXPECT_EQ(sources(r, "CLEANC"), none);  // byte 9's AUX bits clear
       }},
      {"fade ended", [](SnellTable& t) { t.block0[8] = 0x00; },
       [&] {
         EXPECT_EQ(selected(r, "PGMOUTCFTB"), "PGMOUTC");
         EXPECT_EQ(selected(r, "PGMOUTNFTB"), "PGMOUTN");
         EXPECT_EQ(selected(r, "CLEANCFTB"), "CLEANC");
         EXPECT_EQ(selected(r, "CLEANNFTB"), "CLEANN");
       }},
      {"buses of both M/Es and the AUX buses", [](SnellTable& t) {
         t.me1[0] = 3;   // byte 12: ME1BGA
         t.me2[5] = 37;  // byte 28: ME2K2K on BLACK
         t.aux = {1, 2, 3, 4, 5, 6, 7, 8};
       },
       [&] {
         EXPECT_EQ(selected(r, "ME1BGA"), "3");
         EXPECT_EQ(selected(r, "ME2K2K"), "BLACK");
         for (int a = 1; a <= 8; ++a) EXPECT_EQ(selected(r, "AUX" + std::to_string(a)), std::to_string(a));
       }},
      // Input "0" made by hand here shows what the driver reports for a value of 0.
      {"no AUX block: every AUX bus on input 0", [&](SnellTable& t) {
         add_input(r, "0");
         t.with_aux = false;
       },
       [&] {
         for (int a = 1; a <= 8; ++a) EXPECT_EQ(selected(r, "AUX" + std::to_string(a)), "0") << a;
         EXPECT_EQ(selected(r, "ME1BGA"), "3");
       }},
  };
  SnellTable table;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(table);
    const DWORD before = processed();
    const DWORD posts = tally_event.calc_post[1].load();
    ASSERT_TRUE(send_and_wait(table.message(), before + 1));
    c.check();
    EXPECT_EQ(tally_event.calc_post[1].load(), posts + 1);
  }
}

// ---- Receiver ----

TEST_F(SnellWilcoxTest, TheReceiverTakesWholeMessagesOnly) {
  const MEMIDX r = serve();
  // 53 bytes from F0 to FF (block 0 and 41 filler bytes), checksum right.
  const auto framed = [](std::vector<uint8_t> body) {
    body.insert(body.begin(), 0xF0);
    body.push_back(0xFF);
    unsigned sum = 0;
    for (uint8_t b : body) sum += b;
    body.push_back(static_cast<uint8_t>(0x100 - (sum & 0xFF)));
    return body;
  };
  std::vector<uint8_t> longest(51, 0x01);
  longest[0] = 9;  // PGM on 9 (the filler makes the table end without crosspoints)
  ASSERT_EQ(framed(longest).size(), 54u);
  ASSERT_TRUE(send_and_wait(framed(longest), 1));
  EXPECT_EQ(memcmp(_snellwilcox_old_table[index()], framed(longest).data(), 53), 0);
  // One byte more: dropped; the receiver is idle again.
  std::vector<uint8_t> too_long(52, 0x02);
  ASSERT_TRUE(peer(SW_PORT).send(to_string(framed(too_long))));
  // A wrong checksum: dropped.
  SnellTable good;
  good.block0[0] = 4;
  std::vector<uint8_t> bad = good.message();
  bad.back() = static_cast<uint8_t>(bad.back() + 1);
  ASSERT_TRUE(peer(SW_PORT).send(to_string(bad)));
  // The next good table is the second processed: neither of the others was.
  ASSERT_TRUE(send_and_wait(good.message(), 2));
  EXPECT_EQ(processed(), 2u);
  EXPECT_EQ(selected(r, "PGM"), "4");
  // The same table again: not processed again.
  SnellTable next = good;
  next.block0[0] = 6;
  ASSERT_TRUE(peer(SW_PORT).send(to_string(good.message())));
  // The receiver holds a complete message until the task takes it, and bytes coming
  // meanwhile are lost (a pty delivers the next message at once, a line at 38400 baud
  // does not): the switcher sends its table again, as it does on its own, until the
  // next is processed. Had the same table been processed again, the count would pass 3.
  ASSERT_TRUE(wait_until([&] {
    return peer(SW_PORT).send(to_string(next.message())) && wait_until([&] { return processed() >= 3; }, 500);
  }, 20000));
  EXPECT_TRUE(wait_until([&] { return selected(r, "PGM") == "6"; }));
  pause_ms(100);
  EXPECT_EQ(processed(), 3u);
  // An unknown block marker: no crosspoints, yet the last processed table, with its
  // tally post.
  std::vector<uint8_t> unknown = framed({7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF3, 1, 2});
  const DWORD posts = tally_event.calc_post[1].load();
  // Sent until taken: a repeat of the last table may still be held in the receiver (a
  // repeat of a processed table is not processed again, nor posted).
  ASSERT_TRUE(wait_until([&] {
    return peer(SW_PORT).send(to_string(unknown)) && wait_until([&] { return processed() >= 4; }, 500);
  }, 20000));
  EXPECT_EQ(processed(), 4u);
  EXPECT_EQ(selected(r, "PGM"), "6");
  EXPECT_EQ(memcmp(_snellwilcox_old_table[index()], unknown.data(), unknown.size() - 1), 0);
  EXPECT_EQ(tally_event.calc_post[1].load(), posts + 1);
}

TEST_F(SnellWilcoxTest, ACharacterErrorReturnsTheReceiverToIdle) {
  const MEMIDX r = serve();
  serial_device_ops.read = marking_read;
  SnellTable broken;
  broken.block0[0] = 0x77;  // the byte marked as a line error
  broken.block0[1] = 2;
  const std::vector<uint8_t> b = broken.message();
  error_byte = 0x77;
  ASSERT_TRUE(peer(SW_PORT).send(to_string(b)));
  ASSERT_TRUE(wait_until([] { return error_byte.load() == -1; }));
  // The rest of the broken table is ignored while idle; the next table is taken.
  SnellTable good;
  good.block0[0] = 3;
  ASSERT_TRUE(send_and_wait(good.message(), 1));
  pause_ms(100);
  EXPECT_EQ(processed(), 1u);
  EXPECT_EQ(selected(r, "PGM"), "3");
  EXPECT_EQ(selected(r, "PST"), "");
}

// ---- Pacing on the time seam ----

TEST_F(SnellWilcoxTest, ASteadyLinkLosesNoTableAndASilentOneIsResetOnce) {
  // No port and no task: the test is the line and the task, and counts the time.
  const MEMIDX r = make_router("SB");
  ASSERT_TRUE(snellwilcox_router_setup(r));
  ASSERT_TRUE(snellwilcox_port_attach(SW_BARE_PORT, r));
  const WORD i = index(SW_BARE_PORT);
  for (int n = 0; n < 40; ++n) {
    SCOPED_TRACE(n);
    SnellTable t;
    t.block0[0] = static_cast<uint8_t>(1 + n % 32);
    const std::vector<uint8_t> m = t.message();
    // Half the table, a time-out of the task's wait, the other half and the post.
    for (size_t k = 0; k < m.size() / 2; ++k) snellwilcox_receive(SW_BARE_PORT, m[k]);
    snellwilcox_task_pass(SW_BARE_PORT, FALSE, SNW_WAIT_MS);
    for (size_t k = m.size() / 2; k < m.size(); ++k) snellwilcox_receive(SW_BARE_PORT, m[k]);
    snellwilcox_task_pass(SW_BARE_PORT, TRUE, 0);
    ASSERT_EQ(snellwilcox_tables_processed[i].load(), static_cast<DWORD>(n + 1));
    EXPECT_EQ(selected(r, "PGM"), std::to_string(1 + n % 32));
  }
  EXPECT_EQ(snellwilcox_receiver_resets[i].load(), 0u);
  // A half message, then silence: 1,000 ms of time-outs reset the receiver once.
  SnellTable t;
  const std::vector<uint8_t> m = t.message();
  for (size_t k = 0; k < 10; ++k) snellwilcox_receive(SW_BARE_PORT, m[k]);
  for (int pass = 0; pass < 3; ++pass) snellwilcox_task_pass(SW_BARE_PORT, FALSE, SNW_WAIT_MS);
  EXPECT_EQ(snellwilcox_receiver_resets[i].load(), 0u);
  EXPECT_EQ(async_workspace[SW_BARE_PORT]._rx_state, SNW_RX_MESSAGE);
  snellwilcox_task_pass(SW_BARE_PORT, FALSE, SNW_WAIT_MS);
  EXPECT_EQ(snellwilcox_receiver_resets[i].load(), 1u);
  EXPECT_EQ(async_workspace[SW_BARE_PORT]._rx_state, SNW_RX_IDLE);
  EXPECT_EQ(async_workspace[SW_BARE_PORT]._rx_put, 0);
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
