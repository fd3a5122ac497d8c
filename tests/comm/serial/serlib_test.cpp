// The channel and LED register library: channel mapping and the LED image.
#include <gtest/gtest.h>

#include "comm/serial/serlib.h"

namespace QMX_UNITY_ID {

namespace {

// Checks the values the library returns together with what it leaves in the global tables
// scc_ctrl, sr_cdt and led_status. Those tables outlive a test, so each test starts with sr_init,
// and within a test the order of calls matters because later checks build on earlier writes.
struct OpenCase {
  WORD protocol, style, port;
  WORD channel;
};

TEST(Serlib, ChannelMapping) {
  sr_init();
  // Two refusals are told apart: 255 where the port has no channel, 0xFFFF for protocol 2, style 5
  // or port 14.
  const OpenCase cases[] = {
      {PP_SYNC, PS_SBUS, 1, 21}, {PP_SYNC, PS_SBUS, 0, 255},  {PP_ASYNC, PS_STD, 10, 12}, {PP_ASYNC, PS_STD, 11, 14},
      {PP_ASYNC, PS_STD, 3, 3},  {PP_ASYNC, PS_STD, 12, 255}, {PP_ASYNC, PS_STD, 13, 0},  {PP_SYNC, PS_STD, 0, 12},
      {PP_SYNC, PS_COAX, 1, 20}, {PP_ASYNC, PS_SBUS, 11, 16}, {PP_ASYNC, PS_TCR, 5, 22},  {PP_ASYNC, PS_COAX, 4, 11},
      {2, PS_STD, 1, 0xFFFF},    {PP_ASYNC, 5, 1, 0xFFFF},    {PP_ASYNC, PS_STD, 14, 0xFFFF},
  };
  for (const OpenCase& c : cases) {
    EXPECT_EQ(sr_open(c.protocol, c.style, c.port), c.channel) << c.protocol << "/" << c.style << "/" << c.port;
  }
  // A mapping to no channel records nothing.
  EXPECT_EQ(sr_open(PP_SYNC, PS_SBUS, 1), 21);
  EXPECT_EQ(scc_ctrl[1].sync, TRUE);
  EXPECT_EQ(scc_ctrl[1].lport, 1);
  EXPECT_EQ(sr_open(PP_SYNC, PS_SBUS, 0), 255);
  EXPECT_EQ(scc_ctrl[1].lport, 1);
  EXPECT_EQ(sr_cdt[21].lport, 1);
  EXPECT_EQ(sr_open(PP_ASYNC, PS_RS485, 2), 2);
  EXPECT_EQ(sr_cdt[2].mode & 0x04, 0x04);
}

TEST(Serlib, LedImage) {
  sr_init();
  // Start-up lights LED 13 green only.
  EXPECT_EQ(led_read(13), 0x01);
  EXPECT_EQ(led_status[0], 0);
  // The second argument masks the bits to replace, the third gives their new values.
  led_write(2, 0x03, 0x01);
  EXPECT_EQ(led_status[0], 1);
  led_write(2, 0x03, 0x02);
  EXPECT_EQ(led_status[0], 2);
  led_write(2, 0x01, 0x01);  // green added, red kept
  EXPECT_EQ(led_read(2), 0x03);
  led_write(0, 0x03, 0x03);
  // Each LED has two bits, four LEDs to a byte, but not in ascending order: LED 2 holds bits 0-1
  // and LED 0 bits 4-5, giving 0x33 here.
  EXPECT_EQ(led_status[0], 0x03 | 16 | 32);
  led_write(7, 0x02, 0x02);
  EXPECT_EQ(led_status[1], 128);
  led_write(16, 0x03, 0x03);  // out of range: ignored
  EXPECT_EQ(led_status[3], 1 << 2);
  led_write(2, 0x03, 0);
  EXPECT_EQ(led_read(2), 0);
}

TEST(Serlib, FixedAnswersWithoutHardware) {
  sr_init();
  EXPECT_EQ(sr_gei(23), 0xFFFF);
  EXPECT_EQ(sr_gei(3), 0);
  EXPECT_EQ(sr_gtm(3), sr_cdt[3].dtr_mask);
  EXPECT_EQ(sr_gtm(13), 0);
  // Preset to ones so that the zeros below prove the call wrote all eight bytes.
  BYTE regs[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(sr_register_read(4, regs), 4);
  for (BYTE r : regs) EXPECT_EQ(r, 0);
  EXPECT_EQ(sr_register_read(13, regs), 0);
  EXPECT_TRUE(sr_sbd(3, 57600));
  EXPECT_FALSE(sr_sbd(13, 57600));
  EXPECT_TRUE(sr_sbd(13, 76800));
  EXPECT_EQ(sr_fifo_put(22, nullptr, 0), 4u);
  EXPECT_EQ(sr_fifo_put(3, nullptr, 0), 0x4000u);
  // Nonzero beforehand, so the 0 checked below must come from the call.
  WORD length = 9;
  EXPECT_EQ(sr_fifo_get(3, nullptr, &length), 0u);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(sr_fifo_get(22, nullptr, &length), 0x10000u);
  sr_sti(13, 0x01, [](WORD, WORD, void*) {}, nullptr);
  EXPECT_EQ(sr_ins(13), 1);
  sr_trm();
  EXPECT_EQ(sr_ins(13), 0);
  // Takes a channel, not an LED number; the LED is the one in the channel's sr_cdt entry.
  set_led(3);
  EXPECT_EQ(led_read(sr_cdt[3].led), 0x01);
  reset_led(3);
  EXPECT_EQ(led_read(sr_cdt[3].led), 0);
}

}  // namespace

}  // namespace QMX_UNITY_ID
