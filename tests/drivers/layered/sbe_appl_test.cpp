// Sony SBE application layer and router binding: binding of outputs and inputs by
// device name, crosspoints from the table and from reports, tally groups, labels and
// stored labels, preferences, new-I/O retries, and the whole road against a fake
// device on port 8004 (in a network namespace of its own).
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "comm/comm_wait.h"
#include "drivers/layered/sbeappl.h"
#include "sbe_test_util.h"
#include "memory/object.h"
#include "queue/queueprm.h"
#include "exec/thread.h"
#include "router/rinfo.h"
#include "support/debug_capture.h"
#include "support/fake_sbe_device.h"
#include "support/held_clock.h"

namespace QMX_UNITY_ID {

namespace {

class SbeApplTest : public sbetest::SbeTest {};

using qmxtest::captured_stdout;
using qmxtest::FakeSbeDevice;
using qmxtest::SbePages;

std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s += static_cast<char>(b);
  return s;
}

// Types CAM (0) and VTR (1); levels VID, AUD, KEY; destinations CAM001 and CAM002
// (VID), CAM007 (VID and KEY), CAM010 (levels 1 and 3); sources VTR001-VTR012 at
// crosspoint indices 0-11; CAM001 on VID takes VTR002; tally group 0 lists sources
// 0 and 1 in column 0.
SbePages standard_pages() {
  SbePages p;
  p.type(0, "CAM");
  p.type(1, "VTR");
  p.level(0, "VID");
  p.level(1, "AUD");
  p.level(2, "KEY");
  p.dest(0, 0, 1, 0, 0x01);
  p.dest(1, 0, 2, 1, 0x01);
  p.dest(6, 0, 7, 6, 0x05);
  p.dest(9, 0, 10, 9, 0x0A);
  for (int i = 0; i < 12; ++i) p.source(i, 1, i + 1, i);
  p.crosspoint(0, 0, 1);
  p.tally(0, 0)[0] = 0x01;
  p.tally(0, 0)[16] = 0x05;
  return p;
}

TEST_F(SbeApplTest, FirstProcessingBindsOutputsAndInputs) {
  bind_port(0);
  const MEMIDX cam1 = output("CAM001[VID]");
  const MEMIDX cam1c = output("$CAM001[VID]");
  const MEMIDX cam2c = output("$CAM002[VID]");
  const MEMIDX phys = output("#003[2]");
  const MEMIDX g1 = output("TlyG1");
  const MEMIDX r1 = output("TlyR1");
  const MEMIDX cam10 = output("CAM010");
  const MEMIDX vtr5 = input("VTR005");
  const MEMIDX phys_in = input("#012[2]");
  load(0, standard_pages());
  debug_flag[18] = TRUE;
  const std::string out = captured_stdout([] { SBEd_memory_process(0); });
  debug_flag[18] = FALSE;

  EXPECT_EQ(out_words(cam1), (std::vector<WORD>{1, 1, 1, 1, 2}));
  EXPECT_EQ(out_words(cam1c), (std::vector<WORD>{2, 1, 1, 1, 2}));
  EXPECT_EQ(out_words(cam2c), (std::vector<WORD>{2, 2, 1, 1, 3}));
  EXPECT_EQ(out_words(phys), (std::vector<WORD>{8, 0, 3, 0, 4}));
  EXPECT_EQ(out_words(g1)[0], 4);
  EXPECT_EQ(out_words(g1)[2], 0);
  EXPECT_EQ(SBEd_port_ctrl[0].tally_bus[0][0], g1);
  EXPECT_EQ(SBEd_port_ctrl[0].tally_bus[0][1], r1);
  EXPECT_EQ(in_words(vtr5), (std::vector<WORD>{1, 5, 0, 2, 6}));
  EXPECT_EQ(in_words(phys_in), (std::vector<WORD>{8, 0, 3, 0, 13}));
  // Two levels and no level specifier: not bound for takes.
  EXPECT_EQ(out_words(cam10)[2], 0);
  EXPECT_EQ(SBEd_router_output_setup(0, cam10, nullptr), 2);
  EXPECT_NE(out.find("give a level specifier [x]"), std::string::npos) << out;

  // The extended-crosspoint table, on both the plain and the '$' name.
  EXPECT_EQ(selected(router_, "CAM001[VID]"), "VTR002[VID]");
  EXPECT_EQ(selected(router_, "$CAM001[VID]"), "VTR002[VID]");
  // The tally group: sources 0 and 1 in column 0, none in column 1.
  EXPECT_EQ(selected(router_, "TlyG1"), "VTR001,VTR002");
  EXPECT_EQ(selected(router_, "TlyR1"), "");
  // Every plain input is asked for its description (VTR005, and the inputs the
  // crosspoint and the tally group made: VTR002[VID], VTR001, VTR002); #012[2] is not.
  EXPECT_EQ(SBEa_tx_count(0, FALSE), 4);

  // A later change of one extended-crosspoint byte reaches the bound output.
  SbePages pages = standard_pages();
  pages.crosspoint(0, 0, 4);
  SBEd_memory_report(0, 0, 0x2000, pages.page[0].data() + 0x2000, 2);
  SBEd_memory_process(0);
  EXPECT_EQ(selected(router_, "CAM001[VID]"), "VTR005[VID]");
  EXPECT_EQ(selected(router_, "$CAM001[VID]"), "VTR005[VID]");
}

TEST_F(SbeApplTest, CrosspointReportsSetLevelledNames) {
  bind_port(0);
  for (const char* name : {"CAM007", "CAM007[VID]", "CAM007[KEY]", "$CAM007[VID]", "$CAM007[KEY]", "#003[2]"})
    output(name);
  load(0, standard_pages());
  SBEd_memory_process(0);
  // From another address: ignored.
  std::string report = bytes({0x05, 0x07, 0x00, 0x05});
  SBEa_RxProcess(0, 2, 0x09, 0, reinterpret_cast<BYTE*>(report.data()), 4, FALSE);
  EXPECT_EQ(selected(router_, "CAM007[VID]"), "");
  // Source 5 onto destination 7 on levels 0 and 2, from address 1.
  SBEa_RxProcess(0, 1, 0x09, 0, reinterpret_cast<BYTE*>(report.data()), 4, FALSE);
  EXPECT_EQ(selected(router_, "CAM007[VID]"), "VTR005[VID]");
  EXPECT_EQ(selected(router_, "CAM007[KEY]"), "VTR005[KEY]");
  EXPECT_EQ(selected(router_, "$CAM007[VID]"), "VTR005[VID]");
  EXPECT_EQ(selected(router_, "$CAM007[KEY]"), "VTR005[KEY]");
  EXPECT_EQ(selected(router_, "CAM007"), "");
  EXPECT_EQ(SBEd_ext_xpt_get(0, 0, 0, 6), 5);
  EXPECT_EQ(SBEd_ext_xpt_get(0, 0, 2, 6), 5);
  EXPECT_EQ(SBEd_ext_xpt_get(0, 0, 1, 6), 0);
  // A physical report: source 12 onto destination 3, level mask 0x02.
  std::string physical = bytes({0x02, 0x03, 0x00, 0x0C});
  SBEa_RxProcess(0, 1, 0x01, 0, reinterpret_cast<BYTE*>(physical.data()), 4, FALSE);
  EXPECT_EQ(selected(router_, "#003[2]"), "#012[2]");
}

TEST_F(SbeApplTest, TallyGroupsStayInsideTheirBytesAndTheList) {
  bind_port(0);
  const MEMIDX g1 = output("TlyG1");
  const MEMIDX r1 = output("TlyR1");
  SbePages pages;
  pages.type(1, "VTR");
  pages.type(2, "ABCDEFGH");
  for (int i = 0; i < 512; ++i) pages.source(i, i < 64 ? 2 : 1, i % 1000, i);
  uint8_t* t = pages.tally(0, 0);
  for (int i = 0; i < 16; ++i) t[i] = 0xFF;     // all 128 presence bits
  for (int i = 16; i < 32; ++i) t[i] = 0x55;    // each tally byte: all four sources, column 0
  uint8_t* next = pages.tally(0, 1);
  for (int i = 0; i < 32; ++i) next[i] = 0xAA;  // the next group's bytes would put sources on column 1
  load(0, pages);
  SBEd_memory_process(0);
  SBEd_tally_group_update(0, 0);
  // Column 0: the sources of the first 16 presence bits (0-63), cut at whole names
  // within 256 characters; column 1 takes nothing from the following bytes.
  std::string list;
  {
    MEMIDX inputs[128];
    const WORD n = get_router_status5(g1, inputs, 128);
    for (WORD i = 0; i < n; ++i) {
      char name[32] = "";
      get_router_input_name(router_, name, sizeof name - 1, 1, inputs[i]);
      list += (i ? "," : "") + std::string(name);
    }
  }
  EXPECT_LE(list.size(), 256u);
  EXPECT_EQ(list.size(), 21u * 11u + 20u) << list;
  for (size_t at = 0; at < list.size(); at += 12) EXPECT_EQ(list.substr(at, 8), "ABCDEFGH") << list;
  EXPECT_EQ(selected(router_, "TlyR1"), "");
  (void)r1;
}

TEST_F(SbeApplTest, DeviceNamesBecomeLabelsAndStoredLabelsComeBack) {
  bind_port(0);
  const MEMIDX cam1 = output("CAM001[VID]");
  const MEMIDX cam1c = output("$CAM001[VID]");
  const MEMIDX vtr5 = input("VTR005");
  load(0, standard_pages());
  SBEd_memory_process(0);
  // A descriptive name of destination index 0 (0x0C1B): short labels by default.
  std::string descr = bytes({0, 0, 0, 0, 0x01, 0x00, 0x01}) + std::string("Camera One") + std::string(1, '\0');
  SBEa_RxProcess(0, 1, 0x0C, 0x1B, reinterpret_cast<BYTE*>(descr.data()), static_cast<int>(descr.size()), FALSE);
  char label[64] = "";
  get_router_styled_output_name(router_, cam1, label, 63, DS_SHORT);
  EXPECT_STREQ(label, "Camera One");
  get_router_styled_output_name(router_, cam1c, label, 63, DS_SHORT);
  EXPECT_STREQ(label, "Camera One");
  // An alias record (0x0C31) of source index 4 with only channel 3 (0x10) set: channel 3
  // becomes the alias channel and the name the long label.
  std::string alias = bytes({0, 0, 0, 0, 0x00, 0x10, 0x00, 0x05}) + std::string("Tape Five") + std::string(7, '\0');
  SBEa_RxProcess(0, 1, 0x0C, 0x31, reinterpret_cast<BYTE*>(alias.data()), static_cast<int>(alias.size()), FALSE);
  EXPECT_EQ(SBEa_port_ctrl[0].alias_channel, 3);
  get_router_styled_input_name(router_, vtr5, label, 63, DS_LONG);
  EXPECT_STREQ(label, "Tape Five");
  // A stored record re-applied through the storage operation, and one that creates a
  // missing output.
  const char info[] = "Short\0Long Label\0";
  SBEd_storage("SBE1", "OCAM001[VID]", info);
  get_router_styled_output_name(router_, cam1, label, 63, DS_LONG);
  EXPECT_STREQ(label, "Long Label");
  SBEd_storage("SBE1", "OCAM099[AUD]", info);
  const MEMIDX created = get_router_output_index(router_, "CAM099[AUD]", 1);
  ASSERT_NE(created, 0xFFFF);
  get_router_styled_output_name(router_, created, label, 63, DS_SHORT);
  EXPECT_STREQ(label, "Short");
  SBEd_storage("OTHER", "OCAM098[AUD]", info);  // another router: nothing
  EXPECT_EQ(get_router_output_index(router_, "CAM098[AUD]", 1), 0xFFFF);
}

TEST_F(SbeApplTest, PreferencesSetIntervalsNamesAndAliasChannel) {
  bind_port(0);
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[0];
  SBEa_router_prefs_apply(0, "HbTime=5000;BgTime=8000;");
  EXPECT_EQ(a._hb_interval, 5000);
  EXPECT_EQ(a._bg_interval, 5000);
  std::string out = captured_stdout([] { SBEa_router_prefs_apply(0, "ShortName=nonesuch;"); });
  EXPECT_EQ(a.short_name, SNT_DESCR);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  SBEa_router_prefs_apply(0, "ShortName=NONE;LongName=description;");
  EXPECT_EQ(a.short_name, SNT_NONE);
  EXPECT_EQ(a.long_name, SNT_DESCR);
  SBEa_router_prefs_apply(0, "ShortName=description;");
  EXPECT_EQ(a.short_name, SNT_DESCR);
  SBEa_router_prefs_apply(0, "AliasChnl=7; BgNameReq=On; TlyPfx=Bus;");
  EXPECT_EQ(a.alias_channel, 7);
  EXPECT_TRUE(a.iplist_enable);
  EXPECT_STREQ(SBEd_tally_bus_prefix, "Bus");
  SBEa_router_prefs_apply(0, "HbTime=99;BgTime=20000;Mystery=1;");
  EXPECT_EQ(a._hb_interval, 5000);
  out = captured_stdout([] { SBEa_router_prefs_apply(0, "Mystery=1;"); });
  EXPECT_NE(out.find("unknown keyword"), std::string::npos) << out;
  // With channel 7 chosen no alias name is applied.
  load(0, standard_pages());
  SBEd_memory_process(0);
  const MEMIDX vtr5 = input("VTR005");
  std::string alias = bytes({0, 0, 0, 0, 0x00, 0xFE, 0x00, 0x05}) + std::string("Tape Five") + std::string(7, '\0');
  SBEa_RxProcess(0, 1, 0x0C, 0x31, reinterpret_cast<BYTE*>(alias.data()), static_cast<int>(alias.size()), FALSE);
  char label[64] = "";
  get_router_styled_input_name(router_, vtr5, label, 63, DS_LONG);
  EXPECT_STREQ(label, "");
}

TEST_F(SbeApplTest, UnknownNewOutputIsRetriedUntilTheLimit) {
  bind_port(0);
  layered_time.duration = [](DWORD nominal) { return nominal / 1000; };
  load(0, standard_pages());
  SBEd_memory_process(0);
  const MEMIDX o = output("XYZ001[VID]");
  DWORD entry = 0;
  std::string out = captured_stdout([] { SBEd_newio_check(0); });
  ASSERT_TRUE(SBEd_newio_found(0, &entry));
  EXPECT_EQ(entry, 0x10000u + o);
  EXPECT_NE(out.find("New O/P setup fail, try later"), std::string::npos);
  captured_stdout([] { SBEd_newio_check(0); });
  EXPECT_TRUE(SBEd_newio_found(0, &entry));
  // 60 s (scaled) after the last request the queue is given up.
  ASSERT_TRUE(layeredtest::wait_until([] {
    SBEd_newio_check(0);
    DWORD e = 0;
    return !SBEd_newio_found(0, &e);
  }));
  // A known output queued later is bound at the next check.
  const MEMIDX cam2 = output("CAM002[VID]");
  SBEd_newio_check(0);
  EXPECT_EQ(out_words(cam2)[1], 2);
}

// ---- The whole road against a fake device ----

class SbeRoadTest : public SbeApplTest {};

// Waits until the fake holds a frame satisfying pred; the frame.
std::string wait_frame(FakeSbeDevice& dev, const std::function<bool(const std::string&)>& pred, size_t from = 0) {
  std::string found;
  FakeSbeDevice::wait_until([&] {
    const std::vector<std::string> f = dev.frames();
    for (size_t i = from; i < f.size(); ++i)
      if (pred(f[i])) {
        found = f[i];
        return true;
      }
    return false;
  });
  return found;
}

bool is_take(const std::string& f) { return f.size() == 15 && f[4] == 0 && (f[9] == 1 || f[9] == 9); }

TEST_F(SbeRoadTest, ConnectTablesTakesRetriesAndResets) {
  LAYERED_IN_OWN_NETNS();
  FakeSbeDevice dev;
  ASSERT_TRUE(dev.ok());
  dev.poll(20);
  const MEMIDX cam1 = add_output(router_, "CAM001[VID]");
  const MEMIDX cam2c = add_output(router_, "$CAM002[VID]");
  const MEMIDX phys = add_output(router_, "#003[2]");
  const MEMIDX vtr5 = add_input(router_, "VTR005");
  const MEMIDX phys_in = add_input(router_, "#012[2]");
  ASSERT_TRUE(SBEa_setup(0, layeredtest::LOOP1, 8, "", RM_SONY_SBE, devidx_from_memidx(router_), TRUE));
  const WORD port = SBEa_port_of(router_);
  ASSERT_EQ(port, 0);
  // The router's I/O existed before the driver: their events as the Router gives them.
  SBEa_init_fnc(0, router_, cam1, RIOE_OUTPUT_NEW);
  SBEa_init_fnc(0, router_, cam2c, RIOE_OUTPUT_NEW);
  SBEa_init_fnc(0, router_, phys, RIOE_OUTPUT_NEW);
  SBEa_init_fnc(0, router_, vtr5, RIOE_INPUT_NEW);
  SBEa_init_fnc(0, router_, phys_in, RIOE_INPUT_NEW);

  // "TR" some time after the connection; takes are refused until the tables are whole.
  ASSERT_FALSE(wait_frame(dev, [](const std::string& f) { return f[4] == 38; }).empty());
  EXPECT_EQ(dev.connections(), 1);
  MEMIDX list[1] = {vtr5};
  EXPECT_FALSE(SBEa_take(CTE_REQUEST, router_, cam1, 1, list));
  EXPECT_EQ(SBEa_tx_count(0, FALSE), 0);
  for (const std::string& packet : FakeSbeDevice::table_packets(standard_pages(), 1000)) ASSERT_TRUE(dev.send(packet));
  ASSERT_TRUE(layeredtest::wait_until([&] { return out_words(cam1)[1] == 1; }));
  EXPECT_TRUE(SBEd_ready(0));
  std::string out = captured_stdout([] { comm_wait(5000); });
  EXPECT_EQ(out.find("comm_wait() timeout"), std::string::npos) << out;

  // An ordinary take: command 1 with table indices (destination 0, source 4, level VID).
  size_t seen = dev.frames().size();
  EXPECT_TRUE(SBEa_take(CTE_REQUEST, router_, cam1, 1, list));
  std::string take = wait_frame(dev, is_take, seen);
  EXPECT_EQ(take.substr(8), bytes({0x01, 0x01, 0x08, 0x01, 0x01, 0x00, 0x05}));
  // A confirm-bus take: command 9 with table indices.
  seen = dev.frames().size();
  EXPECT_TRUE(SBEa_take(CTE_REQUEST, router_, cam2c, 1, list));
  take = wait_frame(dev, is_take, seen);
  EXPECT_EQ(take.substr(8), bytes({0x01, 0x09, 0x08, 0x01, 0x02, 0x00, 0x05}));
  // A physical take: command 9 with physical numbers, and the Router set at once.
  seen = dev.frames().size();
  MEMIDX plist[1] = {phys_in};
  EXPECT_TRUE(SBEa_take(CTE_REQUEST, router_, phys, 1, plist));
  take = wait_frame(dev, is_take, seen);
  EXPECT_EQ(take.substr(8), bytes({0x01, 0x09, 0x08, 0x02, 0x03, 0x00, 0x0C}));
  EXPECT_TRUE(layeredtest::wait_until([&] { return selected(router_, "#003[2]") == "#012[2]"; }));

  // A device-type request is answered once per connection.
  const std::string request = FakeSbeDevice::sb(0x03, 1, bytes({0x1F, 0xFF, 0x00, 0x01}));
  const std::string reply = bytes({0x00, 0x0C, 0x00, 0x06, 0x00, 0x08, 0x00, 0x00, 0x01, 0x04, 0x08, 0x1F, 0xFF, 0x1F});
  ASSERT_TRUE(dev.send(request));
  ASSERT_TRUE(dev.send(request));
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.count_frames(reply) >= 1; }));
  EXPECT_TRUE(FakeSbeDevice::wait_until([&] { return SBEa_tx_count(0, FALSE) == 0 && SBEa_tx_count(0, TRUE) == 0; }));
  EXPECT_EQ(dev.count_frames(reply), 1u);

  // Requests left unacknowledged: sent three times, then the connection is reset. The
  // resets go on every few hundred (scaled) milliseconds while the device stays so, and
  // this thread may be held off the processor past the next: the heartbeats are counted
  // on the first connection.
  dev.poll(20, false);
  seen = dev.frames().size();
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.connections() >= 2; }, 20000));
  std::vector<std::string> f = dev.frames();
  const std::vector<int> on = dev.frame_connections();
  size_t heartbeats = 0;
  for (size_t i = seen; i < f.size(); ++i)
    if (on[i] == 1 && f[i][4] == 32) ++heartbeats;
  EXPECT_EQ(heartbeats, 3u);
  // After the reset: answered once more on the new connection, and a TR again.
  dev.poll(20, true);
  ASSERT_FALSE(wait_frame(dev, [](const std::string& x) { return x[4] == 38; }, seen).empty());
  ASSERT_TRUE(dev.send(request));
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.count_frames(reply) >= 2; }));

  // Silence: 5 s (scaled) without data resets the connection (and again while it lasts).
  const int connected = dev.connections();
  dev.poll(0);
  ASSERT_TRUE(FakeSbeDevice::wait_until([&] { return dev.connections() > connected; }, 20000));

  // A set-up with a new address connects there.
  FakeSbeDevice other("127.0.0.2");
  ASSERT_TRUE(other.ok());
  other.poll(20);
  ASSERT_TRUE(SBEa_setup(0, layeredtest::LOOP2, 8, "", RM_SONY_SBE, devidx_from_memidx(router_), FALSE));
  EXPECT_TRUE(FakeSbeDevice::wait_until([&] { return other.connections() == 1; }));
  EXPECT_EQ(dev.protocol_errors(), 0);
  EXPECT_EQ(other.protocol_errors(), 0);
}

TEST_F(SbeRoadTest, FifthRouterFindsNoPort) {
  LAYERED_IN_OWN_NETNS();
  std::vector<MEMIDX> routers = {router_, make_router("SBE2"), make_router("SBE3"), make_router("SBE4")};
  for (MEMIDX r : routers)
    ASSERT_TRUE(SBEa_setup(0, layeredtest::LOOP1, 8, "", RM_SONY_SBE, devidx_from_memidx(r), TRUE));
  tag_SBEa_port_ctrl before[SBE_PORTS];
  memcpy(before, SBEa_port_ctrl, sizeof before);
  const MEMIDX fifth = make_router("SBE5");
  std::string out;
  out = captured_stdout([&] {
    EXPECT_FALSE(SBEa_setup(0, layeredtest::LOOP1, 8, "", RM_SONY_SBE, devidx_from_memidx(fifth), TRUE));
  });
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  for (WORD p = 0; p < SBE_PORTS; ++p) {
    EXPECT_EQ(SBEa_port_ctrl[p].router_index, before[p].router_index);
    EXPECT_EQ(SBEa_port_ctrl[p].task_no, before[p].task_no);
  }
  EXPECT_EQ(SBEa_port_of(fifth), SBE_PORTS);
  for (MEMIDX r : routers) SBEa_remove(0, devidx_from_memidx(r), TRUE);
  for (WORD p = 0; p < SBE_PORTS; ++p) EXPECT_EQ(SBEa_port_ctrl[p].task_no, SBE_TASK_NONE);
}

}  // namespace

namespace {

// The requests waiting to be sent, as {code, info1, info2}.
std::vector<std::vector<DWORD>> waiting(WORD port) {
  std::vector<std::vector<DWORD>> out;
  for (WORD node = SBEa_port_ctrl[port]._tx_queue.start; node != 0xFFFF;) {
    DWORD r[3] = {};
    const WORD next = queuePRMBUF_forward(r, sizeof r, node);
    out.push_back({r[0], r[1], r[2]});
    node = next;
  }
  return out;
}

TEST_F(SbeRoadTest, ARouterWhoseDeviceRefusesIsRemovedWithoutSittingOutItsReceiveCall) {
  LAYERED_IN_OWN_NETNS();
  // Nothing listens on port 8: every connect is refused. A receive call counts its time
  // on the executive's clock, held here: only a task that sees its end leaves a call
  // that keeps failing.
  qmxtest::HeldExecClock clock;
  ASSERT_TRUE(SBEa_setup(0, layeredtest::LOOP1, 8, "", RM_SONY_SBE, devidx_from_memidx(router_), TRUE));
  ASSERT_TRUE(layeredtest::wait_until([] { return SBEa_port_ctrl[0].port_state == SBES_RX; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into its refused receive
  std::atomic<bool> removed{false};
  std::thread removal([&] {
    SBEa_remove(0, devidx_from_memidx(router_), TRUE);
    removed = true;
  });
  // Well inside the executive's 20 s exit time-out; with the clock held, a task that
  // sits out its call's second never comes back.
  const bool in_time = layeredtest::wait_until([&] { return removed.load(); }, 10000);
  clock.release();
  removal.join();
  EXPECT_TRUE(in_time);
  EXPECT_EQ(SBEa_port_ctrl[0].task_no, SBE_TASK_NONE);
  EXPECT_EQ(SBEa_port_of(router_), SBE_PORTS);
}

TEST_F(SbeApplTest, BackgroundStepsSendHeartbeatsAndDescriptionRequests) {
  bind_port(0);
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[0];
  const MEMIDX phys = input("#001[1]");
  const MEMIDX vtr5 = input("VTR005");
  while (SBEd_newio_done(0)) {
  }
  a.iplist_handle = router_input_list_register(router_);
  SBEa_router_prefs_apply(0, "BgNameReq=on;");
  // A background step that is not a heartbeat's: the first non-physical input.
  exec_elapsed_time(&a._hb_gtick);
  a._bg_timer = 100000;
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_EQ(waiting(0), (std::vector<std::vector<DWORD>>{{SBER_DESCRIPTION, vtr5, 0}}));
  // Nothing runs while a request waits; then the scan reaches the end of the list.
  a._bg_timer = 100000;
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_EQ(waiting(0).size(), 1u);
  SBEa_tx_clear(0);
  a._bg_timer = 100000;
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_TRUE(waiting(0).empty());
  EXPECT_TRUE(a.iplist_firstcall);
  // A heartbeat once its interval has passed.
  a._bg_timer = 100000;
  a._hb_timer = 100000;
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_EQ(waiting(0), (std::vector<std::vector<DWORD>>{{SBER_HEARTBEAT, 0, 0}}));
  router_input_list_unregister(a.iplist_handle, router_);
  a.iplist_handle = 8;
  (void)phys;
}

TEST_F(SbeApplTest, TablesAreAskedForAfterTheDelayAndProcessedAfterTheQuietTime) {
  bind_port(0);
  tag_SBEa_port_ctrl& a = SBEa_port_ctrl[0];
  a._tblreq_timer = 1;  // runs out at the next step
  exec_elapsed_time(&a._tblreq_gtick);
  Sleep(2);
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_EQ(waiting(0), (std::vector<std::vector<DWORD>>{{SBER_TABLES, 0, 0}}));
  EXPECT_EQ(a._tx_table_request_loc, a._tx_queue.start);
  EXPECT_GT(a._tblrun_timer, 0);
  // The first table packet finishes the table request, wherever it waits.
  SBEa_tx_execute(0);  // sent (no connection here: failed and finished)
  SBEa_tx_request(0, SBER_TABLES, 0, 0);
  std::string packet = bytes({0x00, 0x10}) + std::string(16, '\x01');
  SBEa_RxProcess(0, 1, 0x04, 0, reinterpret_cast<BYTE*>(packet.data()), static_cast<int>(packet.size()), TRUE);
  EXPECT_TRUE(waiting(0).empty());
  EXPECT_EQ(a._tx_table_request_loc, 0xFFFF);
  EXPECT_EQ(SBEd_port_ctrl[0]._TableDataCount, 16u);
  // Processing is asked for once the packets stop for the quiet time.
  EXPECT_FALSE(SBEd_port_ctrl[0].memory_process);
  a._tblrun_timer = 1;
  exec_elapsed_time(&a._tblrun_gtick);
  Sleep(2);
  SBEa_TimedEvent(0, 0, TRUE);
  EXPECT_TRUE(SBEd_port_ctrl[0].memory_process);
}

}  // namespace

}  // namespace QMX_UNITY_ID
