// The 5312 handler without its tasks and without a socket: the UDP device table, the
// application messages (read back from the transport's transmit queue), the output
// numbers and changes, the input groups and reads, and the system variable.
#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>

#include "gpi/dio5311_test_support.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "comm/tcpip/comtcpip.h"
#include "exec/exec.h"
#include "gpi/dio5312com.h"
#include "gpi/dio5312tcp.h"
#include "gpi/dio5312udp.h"
#include "support/debug_capture.h"
#include "platform/dbgout.h"
#include "platform/timebase.h"
#include "system/option_globals.h"

using dio5311test::box;
using dio5311test::Device;
using gpitest::fake_now;

namespace {

constexpr WORD kBox = 116, kOut = 117, kVirtual = 127;

struct NetDevice {
  DWORD ip = 0;
  std::string name;
};
std::map<SDVIDX, NetDevice>& net() {
  static std::map<SDVIDX, NetDevice> m;
  return m;
}
size_t count_in(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}
std::vector<std::string>& variables() {
  static std::vector<std::string> v;
  return v;
}

void record_variable(const char* name, const char* format, ...) {
  char text[64];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  variables().push_back(std::string(name) + "=" + text);
}

class Dio5312Test : public gpitest::GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    box().clear();
    net().clear();
    variables().clear();
    dio5311test::install_driver_hooks();
    GPI_HOOKS& h = gpi_hooks;
    h.statdev_get_model = [](SDVIDX s) -> WORD {
      std::lock_guard<std::mutex> g(box().lock);
      return box().devices[s].model;
    };
    h.statdev_get_info = [](SDVIDX s, STATDEV_INFO which, void* out) {
      if (which == 21) {
        *static_cast<DWORD*>(out) = net()[s].ip;
        return;
      }
      std::lock_guard<std::mutex> g(box().lock);
      const Device& d = box().devices[s];
      *static_cast<WORD*>(out) = which == 0 ? d.size : which == 1 ? d.base : 0;
    };
    h.statdev_get_name = [](char* name, WORD size, SDVIDX s) -> WORD {
      return static_cast<WORD>(snprintf(name, size, "%s", net()[s].name.c_str()));
    };
    saved_glbvar_ = exec_hooks.glbvar_printf;
    exec_hooks.glbvar_printf = record_variable;
    comled_reset();
    dio5312_init();
    // The port's tables without opening UDP 10016: the handler's port set-up at base.
    port_at(1024);
  }
  void TearDown() override {
    exec_hooks.glbvar_printf = saved_glbvar_;
    dio5312udp_parameter_set(1, 50);
    dio5312udp_parameter_set(2, 250);
    GpiTest::TearDown();
  }

  static void port_at(WORD base) {
    dio5312com_port_ctrl[0].tables = TRUE;
    dio5312com_port_ctrl[0].ioaddress = base;
    dio5312_port_ctrl[0].ioaddress = base;
    const DWORD entry = (13u << 16) | base;
    dio5312_inputs_setup(1, &entry);
  }
  // A status device of the model at base with size; a network one with address and name.
  static SDVIDX device(SDVIDX s, WORD model, WORD base, WORD size, DWORD ip = 0, const char* name = "") {
    {
      std::lock_guard<std::mutex> g(box().lock);
      Device& d = box().devices[s];
      d.model = model;
      d.base = base;
      d.size = size;
    }
    net()[s] = {ip, name};
    return s;
  }
  static void result(SDVIDX s, const std::string& text) {
    std::lock_guard<std::mutex> g(box().lock);
    box().devices[s].text = text;
  }
  // The application messages queued in the device's transmit queue, oldest first.
  static std::vector<std::vector<BYTE>> queued(WORD slot) {
    const DIO5312UDP_DEVICE& d = dio5312udp_port_ctrl[0].device_ctrl[slot];
    std::vector<std::vector<BYTE>> out;
    for (WORD i = d.tx_get; i != d.tx_put;) {
      i = static_cast<WORD>((i + 1) % DIO5312UDP_TX_SLOTS);
      const DIO5312UDP_MESSAGE& m = d.tx_buffer[i].message;
      out.emplace_back(m.data, m.data + m.header.length);
    }
    return out;
  }
  static void drop_queued(WORD slot) {
    DIO5312UDP_DEVICE& d = dio5312udp_port_ctrl[0].device_ctrl[slot];
    d.tx_get = d.tx_put;
  }
  // The items (WORDs) of an output-change message.
  static std::vector<WORD> opc_items(const std::vector<BYTE>& m) {
    std::vector<WORD> items;
    const WORD count = static_cast<WORD>(m[10] | (m[11] << 8));
    for (WORD i = 0; i < count; i++) items.push_back(static_cast<WORD>(m[12 + 2 * i] | (m[13 + 2 * i] << 8)));
    return items;
  }
  // The queued output changes of a slot as (address, state).
  static std::vector<std::pair<DWORD, DWORD>> changes(WORD slot) {
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const DIO5312COM_CHANGE& c : dio5312com_port_ctrl[0].device_ctrl[slot].changes) out.push_back({c.address, c.state});
    return out;
  }
  static void message(WORD slot, const std::vector<BYTE>& m) {
    dio5312com_rx_process(0, slot, m.data(), static_cast<WORD>(m.size()));
  }

 private:
  void (*saved_glbvar_)(const char*, const char*, ...) = nullptr;
};

TEST_F(Dio5312Test, DeviceTable) {
  EXPECT_TRUE(dio5312_device_setup(device(1, kBox, 0, 64, 0x0A000001, "BOX1"), FALSE));
  EXPECT_EQ(dio5312com_device_find_by_name(0, "BOX1"), 0);
  // The same name again keeps the slot with the new address and size.
  EXPECT_TRUE(dio5312_device_setup(device(1, kBox, 0, 128, 0x0A000009, "BOX1"), FALSE));
  EXPECT_EQ(dio5312com_device_find_by_name(0, "BOX1"), 0);
  EXPECT_EQ(dio5312com_device_find_by_addr(0, 0x0A000009), 0);
  EXPECT_EQ(dio5312com_port_ctrl[0].device_ctrl[0].iolength, 128);
  EXPECT_EQ(dio5312udp_device_find(0, 0x0A000009), 0);
  // A new name on a known address: refused with a warning naming it; the first keeps it.
  std::string out = qmxtest::captured_stdout([] {
    EXPECT_EQ(dio5312com_device_setup(kBox, 0, "OTHER", 0x0A000009, 0, 8), DIO5312_DEVICE_NONE);
  });
  EXPECT_NE(out.find("10.0.0.9"), std::string::npos) << out;
  EXPECT_EQ(dio5312udp_device_find(0, 0x0A000009), 0);
  EXPECT_EQ(dio5312com_device_find_by_name(0, "OTHER"), DIO5312_DEVICE_NONE);
  // Up to 16; the 17th is refused.
  for (WORD n = 1; n < 16; n++) {
    const std::string name = "B" + std::to_string(n);
    EXPECT_EQ(dio5312com_device_setup(kBox, 0, name.c_str(), 0x0A000100u + n, 0, 8), n);
  }
  out = qmxtest::captured_stdout([] {
    EXPECT_EQ(dio5312com_device_setup(kBox, 0, "B16", 0x0A000200, 0, 8), DIO5312_DEVICE_NONE);
  });
  EXPECT_NE(out.find("Too many 5312 devices configured"), std::string::npos) << out;
}

TEST_F(Dio5312Test, BoxBindsGroupsAndAnOutputDeviceSwitchesItsOutputs) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  for (WORD g = 8; g < 16; g++) {
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].device_no, 0) << g;
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].addr_in_device, 8 * (g - 8)) << g;
  }
  EXPECT_EQ(dio5312_port_ctrl[0].group[7].device_no, DIO5312_DEVICE_NONE);
  EXPECT_EQ(dio5312_port_ctrl[0].group[16].device_no, DIO5312_DEVICE_NONE);
  // An output device at 70, size 2, result "1": address 6 on, then sent as an OPC.
  ASSERT_TRUE(dio5312_output_setup(device(2, kOut, 70, 2)));
  result(2, "1");
  dio5312_output_status_update(2);
  EXPECT_EQ(changes(0), (std::vector<std::pair<DWORD, DWORD>>{{6, 1}, {7, 0}}));  // refresh: both go
  EXPECT_FALSE(dio5312com_send_output_change(0, 0));
  const auto m = queued(0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(std::vector<BYTE>(m[0].begin(), m[0].begin() + 10), (std::vector<BYTE>{2, 1, 1, 11, 0, 0, 0, 0, 0, 3}));
  EXPECT_EQ(opc_items(m[0]), (std::vector<WORD>{0x4006, 0x0007}));
  // With refresh clear: an unchanged repeat queues nothing; mask 0b101 value 0b001.
  dio5312com_refresh_output_set(0, 0, FALSE);
  dio5312_output_status_update(2);
  EXPECT_TRUE(changes(0).empty());
  dio5312_output_change(0, 64, 3, 0b001, 0b101);  // outputs 64 on (already off), 66 off
  EXPECT_EQ(changes(0), (std::vector<std::pair<DWORD, DWORD>>{{0, 1}}));
  EXPECT_EQ(dio5312_port_ctrl[0].group[8].output_status & 0x07, 0x01);
  // On a standby unit output_status follows, nothing is queued.
  dio5312com_output_change_reset(0, 0);
  gpi_hooks.xover_local_active = [](WORD) -> BOOL { return FALSE; };
  dio5312_output_change(0, 64, 1, 0, 1);
  EXPECT_TRUE(changes(0).empty());
  EXPECT_EQ(dio5312_port_ctrl[0].group[8].output_status & 0x01, 0);
}

TEST_F(Dio5312Test, OutputChangeQueueAndMessages) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 0, 256, 0x0A000001, "BOX1"), FALSE));
  for (WORD i = 0; i < 130; i++) dio5312com_output_change_queue(0, 0, i, i & 1, 0);
  EXPECT_TRUE(dio5312com_send_output_change(0, 0));
  EXPECT_FALSE(dio5312com_send_output_change(0, 0));
  const auto m = queued(0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(opc_items(m[0]).size(), 121u);
  EXPECT_EQ(opc_items(m[1]).size(), 9u);
  EXPECT_EQ(opc_items(m[0])[1], 0x4001);
  EXPECT_EQ(m[0].size(), 5u + 7u + 2u * 121u);
  // The 2,001st drops the oldest.
  for (DWORD i = 0; i < 2001; i++) dio5312com_output_change_queue(0, 0, i, 1, 0);
  EXPECT_EQ(dio5312com_output_change_count(0, 0), 2000u);
  EXPECT_EQ(changes(0).front().first, 1u);
  // A head older than 30,000 ms is dropped by the next queueing.
  dio5312com_output_change_reset(0, 0);
  dio5312com_output_change_queue(0, 0, 1, 1, 0);
  fake_now += 30001;
  dio5312com_output_change_queue(0, 0, 2, 1, 0);
  EXPECT_EQ(changes(0), (std::vector<std::pair<DWORD, DWORD>>{{2, 1}}));
}

TEST_F(Dio5312Test, VirtualGroupGoesToEveryVirtualDeviceWithFunctionEight) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kVirtual, 0, 0, 0x0A000001, "V1"), FALSE));
  ASSERT_TRUE(dio5312_device_setup(device(3, kVirtual, 8, 0, 0x0A000002, "V2"), FALSE));
  EXPECT_EQ(dio5312_is_virtual(0, 0), 0);
  EXPECT_EQ(dio5312_is_virtual(0, 1), 1);
  EXPECT_TRUE(dio5312_port_ctrl[0].group[0].virtual_device);
  dio5312_output_change(0, 0, 1, 1, 1);
  EXPECT_EQ(changes(0), (std::vector<std::pair<DWORD, DWORD>>{{0, 1}}));
  EXPECT_EQ(changes(1), (std::vector<std::pair<DWORD, DWORD>>{{0, 1}}));
  dio5312com_send_output_change(0, 1);
  const auto m = queued(1);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0][0], 8);
  // A virtual device's output change is taken as input status; one that ends after its
  // four time bytes carries no format and is not read past.
  box().clear();
  message(1, {8, 1, 1, 4, 0, 0, 0, 0, 0});
  EXPECT_TRUE(box().change_list.empty());
  message(1, {8, 1, 1, 9, 0, 0, 0, 0, 0, 3, 1, 0, 2, 0x40});
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1024 + 8 + 2}));  // port base, device base, address
}

// Output set-ups: the edge of the output space, a full stack and a second set-up.
TEST_F(Dio5312Test, OutputSetupMends) {
  struct Case {
    WORD base, size;
    BOOL ok;
  };
  const Case cases[] = {{4094, 2, TRUE}, {4095, 1, TRUE}, {4095, 2, FALSE}, {0, 4096, TRUE}};
  SDVIDX s = 10;
  for (const Case& c : cases) {
    EXPECT_EQ(dio5312_output_setup(device(s, kOut, c.base, c.size)), c.ok) << c.base << "+" << c.size;
    s++;
  }
  // A second set-up of one device keeps its number: one node.
  const WORD count = dio5312_port_ctrl[0].gpiout_count;
  const WORD number = box().devices[10].info[2];
  EXPECT_TRUE(dio5312_output_setup(10));
  EXPECT_EQ(dio5312_port_ctrl[0].gpiout_count, count);
  EXPECT_EQ(box().devices[10].info[2], number);
  EXPECT_EQ(box().devices[10].info[0], DIO5312_MARKER);
  // No free output number: FALSE with a report.
  dio5312_port_ctrl[0].gpioutidxtop = 0;
  std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(dio5312_output_setup(device(40, kOut, 0, 1))); });
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_NE(box().devices[40].info[0], DIO5312_MARKER);
}

// Regression: a removed box kept its slot, its address and its groups, and the next
// device set up at that address was refused at every pass of the GPI set-up.
TEST_F(Dio5312Test, ARemovedBoxLetsGoOfItsAddressAndGroups) {
  const DWORD ip = 0xC0A80A1E;
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, ip, "BOX116"), FALSE));
  ASSERT_EQ(dio5312com_device_find_by_addr(0, ip), 0);
  EXPECT_TRUE(dio5312_device_remove(1));
  EXPECT_EQ(dio5312com_device_find_by_name(0, "BOX116"), DIO5312_DEVICE_NONE);
  EXPECT_EQ(dio5312com_device_find_by_addr(0, ip), DIO5312_DEVICE_NONE);
  EXPECT_EQ(dio5312udp_device_find(0, ip), DIO5312_DEVICE_NONE);
  EXPECT_EQ(dio5312com_port_ctrl[0].start, DIO5312_DEVICE_NONE);
  for (WORD g = 8; g < 16; g++) {
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].device_no, DIO5312_DEVICE_NONE) << g;
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].addr_in_device, DIO5312_ADDR_NONE) << g;
  }
  // The next device at that address is set up at its first try, without a report.
  const std::string out = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(dio5312_device_setup(device(2, kVirtual, 64, 64, ip, "BOX127"), FALSE));
  });
  EXPECT_EQ(out.find("already configured"), std::string::npos) << out;
  const WORD slot = dio5312com_device_find_by_name(0, "BOX127");
  ASSERT_LT(slot, DIO5312_DEVICES);
  EXPECT_EQ(dio5312udp_device_find(0, ip), slot);
  EXPECT_EQ(dio5312_is_virtual(0, slot), 0);
  // A second removal, or one of a device the handler never set up, does nothing.
  EXPECT_TRUE(dio5312_device_remove(1));
  EXPECT_EQ(dio5312com_device_find_by_name(0, "BOX127"), slot);
}

// Regression: a set-up refused because another device holds the address was reported
// at every pass of the GPI set-up (some 100 lines a second).
TEST_F(Dio5312Test, ARefusedAddressIsReportedOnceAgainWhenItChanges) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 0, 64, 0x0A000001, "BOX1"), FALSE));
  ASSERT_TRUE(dio5312_device_setup(device(2, kBox, 64, 64, 0x0A000002, "BOX2"), FALSE));
  std::string out = qmxtest::captured_stdout([&] {
    for (int pass = 0; pass < 25; pass++)
      EXPECT_EQ(dio5312com_device_setup(kVirtual, 0, "OTHER", 0x0A000001, 0, 64), DIO5312_DEVICE_NONE);
  });
  EXPECT_EQ(count_in(out, "10.0.0.1 already configured"), 1u) << out;
  // Its address changed (to one also held): reported again, once.
  out = qmxtest::captured_stdout([&] {
    for (int pass = 0; pass < 25; pass++)
      EXPECT_EQ(dio5312com_device_setup(kVirtual, 0, "OTHER", 0x0A000002, 0, 64), DIO5312_DEVICE_NONE);
  });
  EXPECT_EQ(count_in(out, "already configured"), 1u) << out;
  EXPECT_NE(out.find("10.0.0.2"), std::string::npos) << out;
  // Once the holder is removed the device is taken at its next try.
  EXPECT_TRUE(dio5312_device_remove(2));
  const WORD slot = dio5312com_device_setup(kVirtual, 0, "OTHER", 0x0A000002, 0, 64);
  EXPECT_LT(slot, DIO5312_DEVICES);
  EXPECT_EQ(dio5312udp_device_find(0, 0x0A000002), slot);
  // Refused again later (after it was taken and removed), it is reported afresh.
  dio5312com_device_remove(0, "OTHER");
  out = qmxtest::captured_stdout([&] {
    EXPECT_EQ(dio5312com_device_setup(kVirtual, 0, "OTHER", 0x0A000001, 0, 64), DIO5312_DEVICE_NONE);
  });
  EXPECT_EQ(count_in(out, "already configured"), 1u) << out;
}

// Regression: an output whose group no device serves was reported at every refresh
// (each reset of an unanswered box, every two seconds), and went on being reported
// after its status device was removed.
TEST_F(Dio5312Test, AnOutputWithoutADeviceIsReportedOnceAndItsRemovalEndsItsReports) {
  const SDVIDX out_device = device(5, kOut, 16, 8);
  ASSERT_TRUE(dio5312_output_setup(out_device));
  result(5, "255");
  std::string out = qmxtest::captured_stdout([&] {
    for (int refresh = 0; refresh < 10; refresh++) dio5312_output_refresh(0);
  });
  EXPECT_EQ(count_in(out, "5312 device not assigned on group"), 1u) << out;
  EXPECT_NE(out.find("group 2 (5312 port base 1024, outputs 16-23)"), std::string::npos) << out;
  // A box that comes to serve the group and goes again: the group is reported afresh.
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 16, 8, 0x0A000001, "BOX1"), FALSE));
  out = qmxtest::captured_stdout([&] { dio5312_output_refresh(0); });
  EXPECT_EQ(out.find("not assigned"), std::string::npos) << out;
  EXPECT_FALSE(changes(0).empty());
  EXPECT_TRUE(dio5312_device_remove(1));
  out = qmxtest::captured_stdout([&] {
    for (int refresh = 0; refresh < 10; refresh++) dio5312_output_refresh(0);
  });
  EXPECT_EQ(count_in(out, "5312 device not assigned on group"), 1u) << out;
  // Removed, the output status device leaves the port's list: nothing more is
  // evaluated or reported for it, and its output number is free again.
  const WORD top = dio5312_port_ctrl[0].gpioutidxtop;
  EXPECT_TRUE(dio5312_output_remove(0, out_device));
  EXPECT_EQ(dio5312_port_ctrl[0].gpiout_count, 0);
  EXPECT_EQ(dio5312_port_ctrl[0].gpioutidxtop, top + 1);
  EXPECT_NE(box().devices[5].info[0], DIO5312_MARKER);
  EXPECT_EQ(dio5312_port_ctrl[0].group[2].output_defined_bitmap, 0);
  out = qmxtest::captured_stdout([&] {
    for (int refresh = 0; refresh < 10; refresh++) dio5312_output_refresh(0);
  });
  EXPECT_EQ(out.find("not assigned"), std::string::npos) << out;
  // Set up again on the same group, it is reported once more.
  ASSERT_TRUE(dio5312_output_setup(out_device));
  out = qmxtest::captured_stdout([&] { dio5312_output_refresh(0); });
  EXPECT_EQ(count_in(out, "5312 device not assigned on group"), 1u) << out;
}

TEST_F(Dio5312Test, ARemovedBoxGivesItsGroupsBackToTheVirtualDevice) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kVirtual, 64, 64, 0x0A000001, "VIRT"), FALSE));
  ASSERT_TRUE(dio5312_device_setup(device(2, kBox, 128, 64, 0x0A000002, "BOX"), FALSE));
  const WORD v = dio5312com_device_find_by_name(0, "VIRT");
  const WORD b = dio5312com_device_find_by_name(0, "BOX");
  ASSERT_EQ(dio5312_port_ctrl[0].group[16].device_no, b);
  EXPECT_TRUE(dio5312_device_remove(2));
  for (WORD g = 16; g < 24; g++) {
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].device_no, v) << g;
    EXPECT_EQ(dio5312_port_ctrl[0].group[g].addr_in_device, 8 * (g - 8)) << g;
    EXPECT_TRUE(dio5312_port_ctrl[0].group[g].virtual_device) << g;
  }
  EXPECT_TRUE(dio5312_device_remove(1));
  EXPECT_EQ(dio5312_is_virtual(0, v), DIO5312_VIRTUALS);
  for (WORD g = 0; g < DIO5312_GROUPS; g++) {
    ASSERT_EQ(dio5312_port_ctrl[0].group[g].device_no, DIO5312_DEVICE_NONE) << g;
    ASSERT_FALSE(dio5312_port_ctrl[0].group[g].virtual_device) << g;
  }
}

TEST_F(Dio5312Test, InputStatusMessages) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 0, 64, 0x0A000001, "BOX1"), FALSE));
  // Format 4, items in groups 1, 1, 2, 3, 3: three groups in order, one calculation.
  message(0, {1, 5, 1, 13, 0, 4, 5, 0, 0x08, 0x40, 0x09, 0x40, 0x10, 0x40, 0x18, 0x40, 0x19, 0x40});
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1032, 1033, 1040, 1048, 1049}));
  EXPECT_EQ(box().calc_posts, 1);
  // Format 5, start 8, length 16: inputs 8-23 from two bitmap bytes (8 and 23 change).
  box().clear();
  message(0, {1, 6, 1, 9, 0, 5, 1, 0, 8, 0, 16, 0, 0x02, 0x80});
  EXPECT_FALSE(dio5312_input_read(1032));
  EXPECT_TRUE(dio5312_input_read(1033));  // unchanged, still on
  EXPECT_TRUE(dio5312_input_read(1047));
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1032, 1040, 1047}));
  // DataCount 100 in a message of 20 bytes: only the whole items are applied.
  box().clear();
  message(0, {1, 5, 1, 14, 0, 4, 100, 0, 0x20, 0x40, 0x21, 0x40, 0x22, 0x40, 0x23, 0x40, 0x24, 0x40, 0x25});
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1056, 1057, 1058, 1059, 1060}));
  // A DataLength beyond the bytes handed up drops the message.
  box().clear();
  message(0, {1, 5, 1, 200, 0, 4, 1, 0, 0x30, 0x40});
  EXPECT_TRUE(box().change_list.empty());
  EXPECT_FALSE(dio5312_input_read(1072));
}

TEST_F(Dio5312Test, ProcessedGroupAndReads) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 0, 64, 0x0A000001, "BOX1"), FALSE));
  EXPECT_EQ(dio5312_process_status_message(0, 2, 0x03, 0xFF), 0x03);
  box().clear();
  // Stored 0x03, status 0x05, reported 0x0F: input 1 falls, input 2 rises.
  EXPECT_EQ(dio5312_process_status_message(0, 2, 0x05, 0x0F), 0x06);
  EXPECT_EQ(dio5312_port_ctrl[0].group[2].input_status[0], 0x05);
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1041, 1042}));
  EXPECT_EQ(dio5312_input_toggle_read(1041, 2, 256), 1);
  EXPECT_EQ(dio5312_input_toggle_read(1042, 1, 256), 1);
  // A group without a device changes nothing.
  EXPECT_EQ(dio5312_process_status_message(0, 100, 0xFF, 0xFF), 0);
  // Toggle after three rises, modulus 2: 1.
  for (int i = 0; i < 3; i++) {
    dio5312_process_status_message(0, 4, 0x01, 0x01);
    dio5312_process_status_message(0, 4, 0x00, 0x01);
  }
  EXPECT_EQ(dio5312_input_toggle_read(1056, 1, 2), 1);
  // Inputs 3 and 5 of a range changed: reader 2 sees "3" and takes both; reader 0 both.
  dio5312_input_status_reset(1064, 8);
  dio5312_process_status_message(0, 5, 0x28, 0x28);
  char text[32];
  EXPECT_GT(dio5312_input_select_group_read(text, sizeof text, 1064, 8, 1, 0, 2, nullptr), 0);
  EXPECT_STREQ(text, "3");
  EXPECT_EQ(dio5312_input_select_group_read(text, sizeof text, 1064, 8, 1, 0, 2, nullptr), 0);
  EXPECT_TRUE(dio5312_input_change_flag_read(1067, 1, 0));
  EXPECT_TRUE(dio5312_input_change_flag_read(1069, 1, 0));
  // A change flag read with hi_to_low 0 clears and answers FALSE.
  dio5312_process_status_message(0, 5, 0x00, 0x28);
  EXPECT_FALSE(dio5312_input_change_flag_read(1067, 0, 1));
  EXPECT_FALSE(dio5312_input_change_flag_read(1067, 2, 1));
  EXPECT_TRUE(dio5312_input_change_flag_read(1067, 2, 3));
}

TEST_F(Dio5312Test, DefaultPortBaseReachesTheBoxInputs) {
  port_at(DIO5312_DEFAULT_BASE);
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  message(0, {1, 5, 1, 5, 0, 4, 1, 0, 3, 0x40});
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{6211}));
  EXPECT_TRUE(dio5312_input_read(6211));
  // The unit's reply to an empty query, and to a range of 3 from address 2.
  dio5312_process_status_message(0, 8, 0x14, 0xFF);  // addresses 2 and 4 on
  drop_queued(0);
  message(0, {1, 4, 1, 3, 0, 2, 0, 0});
  message(0, {1, 4, 1, 7, 0, 2, 1, 0, 0x02, 0x80, 3, 0});
  const auto m = queued(0);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], (std::vector<BYTE>{1, 5, 1, 3, 0, 4, 0, 0}));
  EXPECT_EQ(m[1], (std::vector<BYTE>{1, 5, 1, 9, 0, 4, 3, 0, 0x02, 0x40, 0x03, 0x00, 0x04, 0x40}));
}

TEST_F(Dio5312Test, BadDgPortMapsNothing) {
  const DWORD entry = (2u << 16) | 1024;
  const std::string out = qmxtest::captured_stdout([&] { dio5312_inputs_setup(1, &entry); });
  EXPECT_NE(out.find("DG message bad port value "), std::string::npos) << out;
  const std::string read = qmxtest::captured_stdout([] { EXPECT_FALSE(dio5312_input_read(1030)); });
  EXPECT_NE(read.find("DIO5312 IV(): no port found"), std::string::npos) << read;
}

TEST_F(Dio5312Test, SystemVariableSetsRetryTimes) {
  dio5312_variable_hdlr(SV_DIO5312_PARAM, "TxRetryTime=120;TxVirtualRetryTime=300;");
  EXPECT_EQ(dio5312udp_tx_retry_time[0], 120u);
  EXPECT_EQ(dio5312udp_tx_retry_time[1], 300u);
  EXPECT_EQ(variables(), (std::vector<std::string>{"5312_TxRetryTime=120", "5312_TxVirtRetryTime=300"}));
}

TEST_F(Dio5312Test, BackgroundQueryAfterFourSecondsOfSilence) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 0, 8, 0x0A000001, "BOX1"), FALSE));
  // The first query comes within 4,000 ms of the set-up; it is taken off the queue as
  // if delivered, then the device is silent.
  for (int i = 0; i < 500 && queued(0).empty(); i++) {
    fake_now += 10;
    dio5312com_transmit(0, __LINE__);
  }
  ASSERT_EQ(queued(0).size(), 1u);
  DIO5312UDP_DEVICE& d = dio5312udp_port_ctrl[0].device_ctrl[0];
  drop_queued(0);
  d.tx_retry = 0;
  d.sequence_out_acknowledged = TRUE;
  fake_now += 3990;
  dio5312com_transmit(0, __LINE__);
  EXPECT_TRUE(queued(0).empty());
  fake_now += 20;
  dio5312com_transmit(0, __LINE__);
  const auto m = queued(0);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0], (std::vector<BYTE>{1, 4, 1, 3, 0, 2, 0, 0}));
}

}  // namespace

#include "support/wait_until.h"

namespace QMX_UNITY_ID {

namespace {

// The port task itself (no UDP socket: the TCP flag keeps the receive task and the
// port away), its message wait shortened: a second start, a device reset and its return.
// The executive's clock stands still (the fixture's), so no retry or offline time of
// the unanswered device runs out and flushes its queue while the test reads it.
TEST_F(Dio5312Test, PortTaskResetAndOnlineEvents) {
  serialtest::exec_ready();
  gpiport_setup_wait_end();
  const LONG saved_pend = dio5312_pend_ms;
  dio5312_pend_ms = 20;
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  ASSERT_TRUE(dio5312_output_setup(device(2, kOut, 70, 2)));
  result(2, "1");
  EXPECT_TRUE(dio5312_port_start(0, TRUE));
  EXPECT_FALSE(dio5312_port_start(0, TRUE));
  // A reset of the device drops its queued changes and sets its refresh flag.
  dio5312com_refresh_output_set(0, 0, FALSE);
  dio5312com_output_change_queue(0, 0, 5, 1, 0);
  dio5312_event_notify(0, 0, DIO5312EVT_RESET, __LINE__);
  EXPECT_TRUE(qmxtest::wait_until(
      [] { return dio5312com_output_change_count(0, 0) == 0 && dio5312com_refresh_output_get(0, 0); }));
  // Back online: every output of the port is queued once and sent, the flag cleared.
  drop_queued(0);
  dio5312_event_notify(0, 0, DIO5312EVT_RESETDONE, __LINE__);
  EXPECT_TRUE(qmxtest::wait_until([] {
    for (const auto& m : queued(0))
      if (m[0] == 2 && opc_items(m) == std::vector<WORD>{0x4006, 0x0007}) return true;
    return false;
  }));
  EXPECT_FALSE(dio5312com_refresh_output_get(0, 0));
  // An output change from another thread reaches the queue while the task waits.
  std::thread tally([] { dio5312_output_change(0, 70, 1, 0, 1); });
  tally.join();
  EXPECT_TRUE(qmxtest::wait_until([] {
    for (const auto& m : queued(0))
      if (m[0] == 2 && opc_items(m) == std::vector<WORD>{0x0006}) return true;
    return false;
  }));
  dio5312_port_remove_execute(0, TRUE);
  dio5312_pend_ms = saved_pend;
}

// Mend: a start of the running port (a further device's set-up) waited for "rwsdiom2",
// which the port task holds through each message wait and takes again at once; with the
// task and the caller on one processor the start never got it. The case runs the
// process's new threads on the processor it is on.
TEST_F(Dio5312Test, AStartOfTheRunningPortGetsItsLocksWithTheTaskOnTheSameProcessor) {
  cpu_set_t saved;
  ASSERT_EQ(0, sched_getaffinity(0, sizeof saved, &saved));
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(0, sched_setaffinity(0, sizeof one, &one));
  serialtest::exec_ready();
  gpiport_setup_wait_end();
  const LONG saved_pend = dio5312_pend_ms;
  dio5312_pend_ms = 20;
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  EXPECT_TRUE(dio5312_port_start(0, TRUE));
  auto again = std::async(std::launch::async, [] { return dio5312_port_start(0, TRUE); });
  const bool done = again.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Every thread's processors back first, so that a start still waiting finishes.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    sched_setaffinity(static_cast<pid_t>(std::stol(entry.path().filename().string())), sizeof saved, &saved);
  EXPECT_TRUE(done) << "the second start still waits for the port task's lock";
  EXPECT_FALSE(again.get());
  dio5312_port_remove_execute(0, TRUE);
  dio5312_pend_ms = saved_pend;
}

// The port task's passes, counted through its active-unit check, and the unit's role.
std::atomic<int> g_passes{0};
std::atomic<bool> g_active{true};

class Dio5312PortTaskTest : public Dio5312Test {
 protected:
  void SetUp() override {
    Dio5312Test::SetUp();
    g_passes = 0;
    g_active = true;
    gpi_hooks.xover_local_active = [](WORD) -> BOOL {
      ++g_passes;
      return g_active ? TRUE : FALSE;
    };
    serialtest::exec_ready();
    gpiport_setup_wait_end();
    exec_timer_tick = read_timer_tick;  // the task's waits run on real time
    saved_pend_ = dio5312_pend_ms;
    dio5312_pend_ms = 20;
    saved_installed_ = TCPIP_installed;
  }
  void TearDown() override {
    dio5312_port_remove_execute(0, TRUE);
    dio5312_pend_ms = saved_pend_;
    TCPIP_installed = saved_installed_;
    Dio5312Test::TearDown();
  }
  // Returns once the task has taken every message posted before the call.
  static bool task_caught_up() {
    const int from = g_passes.load();
    return qmxtest::wait_until([from] { return g_passes.load() >= from + 2; });
  }
  static bool opc_queued(WORD slot, const std::vector<WORD>& items) {
    for (const auto& m : queued(slot))
      if (m[0] == 2 && opc_items(m) == items) return true;
    return false;
  }

 private:
  LONG saved_pend_ = 0;
  BOOL saved_installed_ = FALSE;
};

TEST_F(Dio5312PortTaskTest, StandbyUnitFollowsOutputStatusAndSendsNothing) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  ASSERT_TRUE(dio5312_output_setup(device(2, kOut, 70, 2)));
  ASSERT_TRUE(dio5312_port_start(0, TRUE));
  dio5312com_refresh_output_set(0, 0, FALSE);
  ASSERT_TRUE(task_caught_up());
  drop_queued(0);
  TCPIP_installed = TRUE;  // the standby pass refreshes the devices' LEDs
  g_active = false;
  // An output change from another thread while the task runs: the status follows.
  result(2, "1");
  std::thread tally([] { dio5312_output_status_update(2); });
  tally.join();
  EXPECT_EQ(dio5312_port_ctrl[0].group[8].output_status & 0xC0, 0x40);
  EXPECT_TRUE(changes(0).empty());
  // A change left in the queue and a send request: taken and dropped, nothing leaves.
  dio5312com_output_change_queue(0, 0, 5, 1, 0);
  dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
  dio5312_task_message_send(0, EXECMSG_TXEVENT, 0);
  ASSERT_TRUE(task_caught_up());
  EXPECT_TRUE(queued(0).empty());
  EXPECT_EQ(changes(0), (std::vector<std::pair<DWORD, DWORD>>{{5, 1}}));
  // Active again: the next send request takes the change that stayed.
  g_active = true;
  dio5312_task_message_send(0, EXECMSG_DEVICE_CHANGE, 0);
  EXPECT_TRUE(qmxtest::wait_until([] { return opc_queued(0, {0x4005}); }));
}

TEST_F(Dio5312PortTaskTest, RxEventOfASlotRetrievesOnItsOwnTransportOnly) {
  DWORD ip[4] = {0x0A000001, 0x0A000002, 0x0A000003, 0x0A000004};
  const char* names[4] = {"BOX0", "BOX1", "BOX2", "BOX3"};
  for (WORD i = 0; i < 4; i++) ASSERT_TRUE(dio5312_device_setup(device(10 + i, kBox, 64 * i, 64, ip[i], names[i]), FALSE));
  ASSERT_EQ(dio5312com_port_ctrl[0].device_ctrl[3].used, TRUE);
  ASSERT_FALSE(dio5312com_port_ctrl[0].device_ctrl[3].tcp);
  ASSERT_TRUE(dio5312_port_start(0, TRUE));
  ASSERT_TRUE(task_caught_up());
  // One datagram from slot 3's address waits on the UDP side, one frame on the TCP side.
  const BYTE datagram[4] = {1, 2, 3, 4};
  ASSERT_EQ(dio5312udp_receive_datagram(0, datagram, sizeof datagram, ip[3], DIO5312UDP_IPPORT), COMERR_OK);
  DIO5312TCP_LINKPORT& t = dio5312tcp_link_port[0];
  {
    std::lock_guard<std::recursive_mutex> hold(t.cs_rx_buffer);
    const WORD next = static_cast<WORD>((t.rx_put_tcp + 1) % DIO5312TCP_RX_SLOTS);
    memset(&t.rx_buffer_tcp[next], 0, sizeof t.rx_buffer_tcp[next]);
    t.rx_buffer_tcp[next].device_no = DIO5312_DEVICE_NONE;
    t.rx_put_tcp = next;
  }
  const auto udp_waiting = [] {
    const DIO5312UDP_PORT& u = dio5312udp_port_ctrl[0];
    return u.rx_put != u.rx_get;
  };
  ASSERT_TRUE(udp_waiting());
  dio5312_task_message_send(0, EXECMSG_RXEVENT, 3);
  EXPECT_TRUE(qmxtest::wait_until([&] { return !udp_waiting(); }));
  ASSERT_TRUE(task_caught_up());
  EXPECT_EQ(dio5312tcp_rx_waiting(0), 1);
  // Index 0 retrieves on both sides.
  dio5312_task_message_send(0, EXECMSG_RXEVENT, 0);
  EXPECT_TRUE(qmxtest::wait_until([] { return dio5312tcp_rx_waiting(0) == 0; }));
}

TEST_F(Dio5312PortTaskTest, GeneralEvaluationDoesNothingWithQueueLogicOn) {
  ASSERT_TRUE(dio5312_device_setup(device(1, kBox, 64, 64, 0x0A000001, "BOX1"), FALSE));
  ASSERT_TRUE(dio5312_output_setup(device(2, kOut, 70, 2)));
  ASSERT_TRUE(dio5312_port_start(0, TRUE));
  ASSERT_TRUE(task_caught_up());
  const auto evaluated = [] {
    std::lock_guard<std::mutex> g(box().lock);
    return box().evaluated;
  };
  gpi_hooks.tally_queue_logic_enable = []() -> BOOL { return TRUE; };
  dio5312_task_message_send(0, EXECMSG_GENERAL_EVALUATION_REQUEST, 0);
  ASSERT_TRUE(task_caught_up());
  EXPECT_TRUE(evaluated().empty());
  // With the queue logic off the same request evaluates the output device.
  gpi_hooks.tally_queue_logic_enable = []() -> BOOL { return FALSE; };
  dio5312_task_message_send(0, EXECMSG_GENERAL_EVALUATION_REQUEST, 0);
  EXPECT_TRUE(qmxtest::wait_until([&] { return evaluated() == std::vector<SDVIDX>{2}; }));
}

}  // namespace

// ---- Output test mode, debug pages and the message printout ----

namespace {

constexpr WORD kUp = 1072, kLeft = 1075;

struct Dump1 {
  WORD datatype, index, base, start1, start2, length;
};
std::vector<Dump1>& dump1_rows() {
  static std::vector<Dump1> v;
  return v;
}
std::vector<std::string>& dump_lines() {
  static std::vector<std::string> v;
  return v;
}

class Dio5312TestMode : public Dio5312Test {
 protected:
  void SetUp() override {
    Dio5312Test::SetUp();
    dio5312_test_base = 0;
    dio5312_test_size = 1;
    dio5312_test_mask = 1;
    dio5312_test_auto = TRUE;
    dio5312_test_gpi_on = TRUE;
    dio5312_test_outputs = TRUE;
    dio5312_test_entry = -1;
    dump1_rows().clear();
    dump_lines().clear();
    // A running port task (the keys act only then).
    dio5312_port_ctrl[0].main_task_no = 1;
  }
  void TearDown() override {
    dio5312_port_ctrl[0].main_task_no = DIO5312_TASK_NONE;
    Dio5312Test::TearDown();
  }
  static void keys(const std::string& text) {
    for (char c : text) dio5312_test(0, static_cast<WORD>(c));
  }
  // A box over the outputs from `base`, with nothing waiting to be sent.
  static WORD box_over(SDVIDX s, WORD base, const char* name) {
    EXPECT_TRUE(dio5312_device_setup(device(s, kBox, base, 256, 0x0A000000u + s, name), FALSE));
    const WORD slot = dio5312com_device_find_by_name(0, name);
    dio5312com_refresh_output_set(0, slot, FALSE);
    dio5312com_output_change_reset(0, slot);
    return slot;
  }
  static bool output_on(WORD output) {
    return (dio5312_port_ctrl[0].group[output / 8].output_status >> (output % 8)) & 1;
  }
};

TEST_F(Dio5312TestMode, TypedBaseAndSize) {
  keys("12b");
  EXPECT_EQ(dio5312_test_get(0), 12);
  keys("5s");
  EXPECT_EQ(dio5312_test_size, 5);
  EXPECT_EQ(dio5312_test_mask, 0x1Fu);
  // "s" with nothing typed leaves size and mask.
  keys("s");
  EXPECT_EQ(dio5312_test_size, 5);
  EXPECT_EQ(dio5312_test_mask, 0x1Fu);
  keys("100s");
  EXPECT_EQ(dio5312_test_size, 64);
  EXPECT_EQ(dio5312_test_mask, ~DDWORD{0});
  // Enter ends an entry as "b" does; the base wraps at 4096.
  keys("4100");
  dio5312_test(0, 13);
  EXPECT_EQ(dio5312_test_get(0), 4);
  // Without a port task nothing changes.
  dio5312_port_ctrl[0].main_task_no = DIO5312_TASK_NONE;
  keys("7b");
  EXPECT_EQ(dio5312_test_get(0), 4);
}

TEST_F(Dio5312TestMode, SteppingTheWindowSwitchesTheOutputsAtTheDevice) {
  const WORD slot = box_over(1, 0, "BOX1");
  keys("12b5s");
  dio5312_output_change(0, 12, 5, 0x1F, 0x1F);  // the window is on
  dio5312com_output_change_reset(0, slot);
  dio5312_test(0, kUp);
  // 12-16 off, then 13-17 on.
  std::vector<std::pair<DWORD, DWORD>> expected;
  for (DWORD o = 12; o <= 16; o++) expected.push_back({o, 0});
  for (DWORD o = 13; o <= 17; o++) expected.push_back({o, 1});
  EXPECT_EQ(changes(slot), expected);
  EXPECT_FALSE(output_on(12));
  for (WORD o = 13; o <= 17; o++) EXPECT_TRUE(output_on(o)) << o;
  EXPECT_EQ(dio5312_test_get(0), 13);
  // Left at 0 stays at 0; Up at 4095 wraps to 0 (manual: no switching).
  dio5312_test_manual(0);
  dio5312_test_set(0, 0);
  dio5312_test(0, kLeft);
  EXPECT_EQ(dio5312_test_get(0), 0);
  dio5312_test_set(0, 4095);
  dio5312_test(0, kUp);
  EXPECT_EQ(dio5312_test_get(0), 0);
}

TEST_F(Dio5312TestMode, ToggleStopsAtTheLastOutputAndOperationsActOnOutputs) {
  const WORD slot = box_over(1, 3840, "TOP");
  keys("4093b5st");
  for (WORD o = 4093; o <= 4095; o++) EXPECT_TRUE(output_on(o)) << o;
  EXPECT_FALSE(output_on(4092));
  EXPECT_EQ(changes(slot), (std::vector<std::pair<DWORD, DWORD>>{{253, 1}, {254, 1}, {255, 1}}));
  // clear_current: the window off whatever the settings; set_prev: one down, then on.
  dio5312com_output_change_reset(0, slot);
  dio5312_test_manual(0);
  dio5312_test_clear_current(0);
  for (WORD o = 4093; o <= 4095; o++) EXPECT_FALSE(output_on(o)) << o;
  dio5312_test_set_prev(0);
  EXPECT_EQ(dio5312_test_get(0), 4092);
  for (WORD o = 4092; o <= 4095; o++) EXPECT_TRUE(output_on(o)) << o;
  dio5312_test_clear_next(0);
  EXPECT_EQ(dio5312_test_get(0), 4093);
  for (WORD o = 4092; o <= 4095; o++) EXPECT_FALSE(output_on(o)) << o;
  // The port layer's next: Up through the driver row, auto on again.
  dio5312_test_auto_on(0);
  dio5312_test_next(0);
  EXPECT_EQ(dio5312_test_get(0), 4094);
  EXPECT_TRUE(output_on(4094));
  EXPECT_TRUE(output_on(4095));
}

TEST_F(Dio5312TestMode, InjectedInputsReachTheChangeList) {
  box_over(1, 0, "BOX1");
  keys("12b5s");
  keys("i");
  box().clear();
  dio5312_test(0, kUp);
  // Group 13 / 8 = 1 gets the mask's low byte: inputs 0-4 of the group (port base 1024).
  EXPECT_EQ(dio5312_port_ctrl[0].group[1].input_status[0] & 0x1F, 0x1F);
  EXPECT_EQ(box().change_list, (std::vector<MEMIDX>{1032, 1033, 1034, 1035, 1036}));
  EXPECT_TRUE(dio5312_input_read(1032));
  // Outputs are untouched.
  EXPECT_FALSE(output_on(13));
}

TEST_F(Dio5312TestMode, DebugPagesHandTheirLinesToTheConsole) {
  gpi_hooks.dump_5312_1 = [](WORD datatype, WORD index, WORD base, WORD start1, WORD start2, WORD length) {
    dump1_rows().push_back({datatype, index, base, start1, start2, length});
  };
  gpi_hooks.dump_5312_2 = [](WORD datatype, WORD group, WORD, BYTE value) {
    if (value) dump_lines().push_back(std::to_string(datatype) + ":" + std::to_string(group) + "=" + std::to_string(value));
  };
  gpi_hooks.dump_5312_device = [](const char* text, WORD) { dump_lines().push_back(text); };
  box_over(1, 64, "BOX1");
  box_over(2, 512, "LONGNAMEBOX");
  dio5312c_dump(0, 0);
  ASSERT_EQ(dump1_rows().size(), 1u);
  EXPECT_EQ(dump1_rows()[0].base, 1024);
  EXPECT_GT(dump1_rows()[0].length, 0);
  // Page 1: groups 0-63; group 8 (the box's first) has its inputs defined.
  dio5312_output_change(0, 64, 1, 1, 1);
  dump_lines().clear();
  dio5312c_dump(1, 0);
  EXPECT_NE(std::find(dump_lines().begin(), dump_lines().end(), "3:8=1"), dump_lines().end());
  dump_lines().clear();
  char buffer[256];
  dio5312com_device_dump(0, buffer, sizeof buffer);
  EXPECT_EQ(dump_lines(), (std::vector<std::string>{
                              "00:BOX1    : ipaddr=0a000001 ioaddr=064 len=256",
                              "01:LONGNAMEBOX: ipaddr=0a000002 ioaddr=512 len=256",
                          }));
  dump_lines().clear();
  dio5312com_device_dump(1, buffer, sizeof buffer);
  EXPECT_TRUE(dump_lines().empty());
}

TEST_F(Dio5312TestMode, MessagePrintout) {
  // A transport header ("KMUDP001", cmd, seqs, indexes, length) and the message.
  auto packet = [](const std::vector<BYTE>& m) {
    std::vector<BYTE> p = {'K', 'M', 'U', 'D', 'P', '0', '0', '1', 0x40, 1, 0, 0, 0, 1, 0, 1, 0};
    p.push_back(static_cast<BYTE>(m.size()));
    p.push_back(static_cast<BYTE>(m.size() >> 8));
    p.insert(p.end(), m.begin(), m.end());
    return p;
  };
  auto print = [&](const std::vector<BYTE>& m) {
    const std::vector<BYTE> p = packet(m);
    return qmxtest::captured_stdout([&] { dio5312com_message_print(0, p.data(), static_cast<WORD>(p.size())); });
  };
  const std::vector<BYTE> opc = {2, 1, 1, 13, 0, 0, 0, 0, 0, 3, 3, 0, 0x05, 0x40, 0x06, 0x00, 0x07, 0x40};
  debug_flag[56] = TRUE;
  const WORD saved_verbosity = static_cast<WORD>(debug_output_verbosity);
  debug_output_verbosity = 1;
  std::string out = print(opc);
  EXPECT_NE(out.find("5312com: OPC: flgs=0001 dataLen=13 time=0 dur=0 dfmt=3 dcnt=03 "
                     "addr=05 sts=ON  addr=06 sts=OFF addr=07 sts=ON  "),
            std::string::npos)
      << out;
  // Input status of format 4 and 5, a query of format 2.
  out = print({1, 5, 1, 5, 0, 4, 1, 0, 0x03, 0xC0});
  EXPECT_NE(out.find("5312com: IPC: flgs=0001 dataLen=05 dfmt=4 dcnt=01 addr=03 psts=ON  lsts=ON  "),
            std::string::npos)
      << out;
  out = print({1, 6, 1, 8, 0, 5, 1, 0, 0x08, 0x80, 2, 0, 0x02});
  EXPECT_NE(out.find("dfmt=5 dcnt=01 P:addr=08 len=02 Bitmap:008:off 009:on  "), std::string::npos) << out;
  out = print({1, 4, 1, 9, 0, 2, 2, 0, 0x01, 0x00, 0x10, 0x80, 0x04, 0x00});
  EXPECT_NE(out.find("5312com: IPQ: flgs=0001 dataLen=09 dfmt=2 dcnt=02 addr=01 len=01 addr=16 len=04 "),
            std::string::npos)
      << out;
  // A short output change: its header line only.
  out = print({2, 1, 1, 4, 0, 0, 0, 0, 0});
  EXPECT_NE(out.find("OPC: flgs=0001 dataLen=04 "), std::string::npos) << out;
  EXPECT_EQ(out.find("addr="), std::string::npos) << out;
  // Function 3: not printed, reported.
  out = print({3, 1, 1, 0, 0});
  EXPECT_NE(out.find("printout for this message type not support"), std::string::npos) << out;
  // Without verbosity bit 0x01, or a transport command: nothing.
  debug_output_verbosity = 2;
  EXPECT_EQ(print(opc).find("OPC"), std::string::npos);
  debug_output_verbosity = 1;
  std::vector<BYTE> command = packet(opc);
  command[17] = command[18] = 0;
  out = qmxtest::captured_stdout([&] { dio5312com_message_print(0, command.data(), static_cast<WORD>(command.size())); });
  EXPECT_EQ(out.find("OPC"), std::string::npos);
  debug_output_verbosity = saved_verbosity;
  debug_flag[56] = FALSE;
}

}  // namespace

}  // namespace QMX_UNITY_ID
