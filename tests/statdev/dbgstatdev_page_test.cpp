// The debug console's status-device and global-variable lines over real devices and
// variables: the eight views of a TSL display, the text offset, the selected port,
// and an unreadable variable.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "diag/dbgstatdev.h"
#include "statdev_registry_util.h"

namespace QMX_UNITY_ID {

namespace {

using sdvtest::make_device;
using sdvtest::RegistryTest;

std::string device_line(SDVIDX index, WORD view, WORD offset) {
  char text[256] = "";
  EXPECT_TRUE(dbg_status_device_line(index, view, offset, text, sizeof text)) << view;
  return text;
}

TEST_F(RegistryTest, StatusDeviceLineInEveryView) {
  const SDVIDX tsl = make_device({.name = "TSL1", .key = "12T0011", .type = SD_RDU_TSL, .size = 16});
  ASSERT_NE(tsl, SDVIDX_NULL);
  {
    STATUS_DEVICE* sd = sdvalloc_lock(tsl, TRUE);
    ASSERT_NE(sd, nullptr);
    snprintf(sd->text[0], sizeof sd->text[0], "%s", "CAMERA ONE ON AIR");
    snprintf(sd->text[1], sizeof sd->text[1], "%s", "second");
    sd->refresh_count = 7;
    sd->event[0] = 0x12;
    sd->event[1] = 0x34;
    sd->device_info.w[2] = 0xAB;
    sdvalloc_unlock(tsl);
  }
  char prefix[64];
  snprintf(prefix, sizeof prefix, "%03d:%10s:%-10s ", sdvalloc_device_number(tsl), "12T0011", "TSL1");
  WORD flags = 0;
  {
    STATDEV_READ(r, tsl);
    flags = r.sd->flags;
  }
  char idx[96];
  snprintf(idx, sizeof idx, "idx %08x id 001 ref 007 flg 0x%02x ", tsl, flags);
  const struct {
    WORD view;
    WORD offset;
    std::string after;
  } cases[] = {
      {0, 0, "CAMERA ONE ON AIR"},
      {0, 7, "ONE ON AIR"},
      {0, 20, ""},  // the offset past the text: the prefix alone
      {1, 0, "second"},
      {2, 0, idx},
      {3, 0, "type " + std::to_string(SD_RDU_TSL) + " base 000 size 016 ipa 00000000 ipp 0"},
      {4, 0, "port 02 layout 65535 text:           "},
      {5, 0, "info 0x00 0x00 0xab 0x00 0x00 0x00 0x00 0x00 "},
      {6, 0, "partEval:12 fullEval:34 "},
      {7, 0, "type " + std::to_string(SD_RDU_TSL) + " base 000 size 016 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(device_line(tsl, c.view, c.offset), prefix + c.after) << c.view << "/" << c.offset;
  }

  // The device's own "__TEXT" variable in view 4.
  HASH_HDL handle = 0;
  {
    STATDEV_READ(r, tsl);
    handle = r.sd->variable_handle;
  }
  ASSERT_NE(handle, 0xFFFF);
  set_variable(handle, 0, "__TEXT", "HELLO");
  EXPECT_EQ(device_line(tsl, 4, 0), std::string(prefix) + "port 02 layout 65535 text:HELLO      ");

  // A device without an address entry.
  {
    STATUS_DEVICE* sd = sdvalloc_lock(tsl, TRUE);
    const NAME_LOC saved = sd->addr_loc;
    sd->addr_loc = 0xFFFF;
    sdvalloc_unlock(tsl);
    EXPECT_EQ(device_line(tsl, 2, 0), "DELETED ? ");
    sd = sdvalloc_lock(tsl, TRUE);
    sd->addr_loc = saved;
    sdvalloc_unlock(tsl);
  }
}

TEST_F(RegistryTest, StatusDevicePageFindsOnlyAPortThatExists) {
  const SDVIDX tsl = make_device({.name = "TSL1", .key = "12T0011", .type = SD_RDU_TSL, .size = 16});
  ASSERT_NE(tsl, SDVIDX_NULL);
  SDVIDX port = 0;
  char name[SDVALLOC_PORT_NAME_SIZE] = "";
  ASSERT_TRUE(dbg_status_device_port(sdvalloc_port_handle(tsl), &port, name));
  EXPECT_EQ(sdvalloc_port_handle(port), sdvalloc_port_handle(tsl));
  EXPECT_EQ(sdvalloc_device_number(port), 0);
  EXPECT_STRNE(name, "");
  EXPECT_FALSE(dbg_status_device_port(static_cast<WORD>(sdvalloc_port_handle(tsl) + 1), &port, name));
  EXPECT_FALSE(dbg_status_device_port(0xFFFF, &port, name));
  // The handle as typed with + and minus: the port number, the class bit set for it.
  ASSERT_TRUE(dbg_status_device_port(sdvalloc_port_number(tsl), &port, name));
  EXPECT_EQ(sdvalloc_port_handle(port), sdvalloc_port_handle(tsl));
}

TEST_F(RegistryTest, GlobalVariableLines) {
  set_variable(0, 2, "DBGPAGEVAR", "ABCDEFGH");
  char line[256];
  dbg_global_variable_line(12, "DBGPAGEVAR", 0, line, sizeof line);
  EXPECT_EQ(std::string(line), "0012                     DBGPAGEVAR:ABCDEFGH");
  dbg_global_variable_line(12, "DBGPAGEVAR", 3, line, sizeof line);
  EXPECT_EQ(std::string(line), "0012                     DBGPAGEVAR:DEFGH");
  dbg_global_variable_line(12, "DBGPAGEVAR", 8, line, sizeof line);
  EXPECT_EQ(std::string(line), "0012                     DBGPAGEVAR:");
  // A name the store does not hold (deleted meanwhile): its event code and the note.
  dbg_global_variable_line(13, "NOSUCHVAR", 0, line, sizeof line);
  EXPECT_EQ(std::string(line), "[00]                      NOSUCHVAR:<name too long/deleted ?>");
  // The scan the page makes finds the variable.
  HASHSCAN_WKSPC wkspc{};
  char name[32];
  WORD index = 0;
  bool found = false;
  for (BOOL more = variable_global_dump(&wkspc, name, sizeof name, &index); more;
       more = variable_global_dump(nullptr, name, sizeof name, &index)) {
    found = found || std::string(name) == "DBGPAGEVAR";
  }
  EXPECT_TRUE(found);
  char value[8];
  destroy_variable(0, 2, "DBGPAGEVAR", value);
}

}  // namespace

}  // namespace QMX_UNITY_ID
