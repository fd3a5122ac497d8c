// The board's serial channel and LED register library (see serlib.h): bookkeeping
// only, no register access.
#include "comm/serial/serlib.h"

#include <cstring>
#include <initializer_list>

namespace {

// Keeps an in-memory model of the serial channels, the two SCCs and the LED latches. sr_init fills
// the channel table and has to run first, since the table is zeroed until then; sr_open turns
// protocol, style and port into the channel number that the other channel calls take as an index.
// An installed handler shows in the channel's mode bit, in a counter shared by its group of
// channels and, for an SCC channel, in the SCC's record. LED calls change latch images, which
// led_read turns back into colours. Nothing here takes a lock.
constexpr BYTE N = SR_CHANNEL_NONE;
constexpr WORD kTcrChannel = 22;
constexpr WORD kSccCount = 2;
constexpr WORD kSccSetupPairs = 11;

WORD hdw1_setup = 0;
WORD hdw2_setup = 0;
WORD hdw3_setup = 0;

void sr_c1v() {}
void sr_c2v() {}
void sr_c3v() {}
void sr_cnull(WORD, WORD, void*) {}

// SCC register set-up: pairs of register and value.
const WORD scc_setup[kSccCount][kSccSetupPairs][2] = {
    {{9, 0xC0}, {4, 0x44}, {3, 0xC0}, {5, 0x60}, {11, 0x56}, {12, 0x0A}, {13, 0}, {14, 3}, {3, 0xC1}, {5, 0x68}, {1, 0x12}},
    {{9, 0xC0}, {4, 0x44}, {3, 0xC0}, {5, 0x60}, {11, 0x56}, {12, 0x0A}, {13, 0}, {14, 3}, {3, 0xC1}, {5, 0x68}, {1, 0x12}},
};

// Indexes the table unchecked, so callers test the channel range first.
bool is_scc(WORD channel) { return sr_cdt[channel].type == 1; }

// Starts uservec as sr_cnull, so the descriptor holds a callable function even with no handler
// installed. scc_no 255 keeps these channels out of the `scc_no < 2` branches of sr_open and
// sr_sti.
CSTR uart(WORD port, WORD led, WORD* hdw, long divisor, void (*vec)()) {
  CSTR c{};
  c.type = 0;
  c.port = port;
  c.led = led;
  c.dtr_mask = 0x01;
  c.hdlrvec = vec;
  c.uservec = sr_cnull;
  c.hdw_setup = hdw;
  c.divisor = divisor;
  c.scc_no = 255;
  return c;
}

CSTR scc(WORD port, WORD scc_no, WORD txsel) {
  CSTR c{};
  c.type = 1;
  c.port = port;
  c.led = SR_LED_NONE;
  c.txe_mask = 0x02;
  c.txsel_mask = 0x0F;
  c.txsel_value = txsel;
  c.hdlrvec = sr_c3v;
  c.uservec = sr_cnull;
  c.hdw_setup = &hdw3_setup;
  c.divisor = 4915200;
  c.scc_no = scc_no;
  return c;
}

// The channel table as start-up leaves it: on-board UARTs 0-1, the UART card 2-11
// (9-11 share one UART through line selection), SCC channels 12-21, the time-code
// reader 22. Channels 0-11 carry the LEDs COM1..COM12.
void cdt_load() {
  sr_cdt[0] = uart(1016, 0, &hdw1_setup, 115200, sr_c1v);
  sr_cdt[1] = uart(760, 1, &hdw1_setup, 115200, sr_c1v);
  for (WORD ch = 2; ch <= 11; ++ch) {
    // Channels lie 8 addresses apart: channel 2 at 0x100, channel 8 at 0x130. Channels 9-11 all
    // end up at 0x138, where the select values 0, 1 and 2 tell them apart.
    sr_cdt[ch] = uart(static_cast<WORD>(0x100 + 8 * (ch - 2)), ch, &hdw2_setup, 921600, sr_c2v);
    if (ch >= 9) {
      sr_cdt[ch].port = 0x100 + 8 * 7;
      sr_cdt[ch].txsel_mask = 0x03;
      sr_cdt[ch].txsel_value = static_cast<WORD>(ch - 9);
    }
  }
  for (WORD ch = 12; ch <= 21; ++ch) {
    // Channels 12 and 17 belong to SCC 0, the other eight to SCC 1. The select value counts on
    // across both, 0-9.
    const bool scc0 = ch == 12 || ch == 17;
    sr_cdt[ch] = scc(scc0 ? 786 : 784, scc0 ? 0 : 1, static_cast<WORD>(ch - 12));
  }
  CSTR tcr{};
  tcr.type = 2;
  tcr.port = 779;
  tcr.led = SR_LED_NONE;
  tcr.hdlrvec = sr_c3v;
  tcr.uservec = sr_cnull;
  tcr.hdw_setup = &hdw3_setup;
  tcr.scc_no = 255;
  sr_cdt[kTcrChannel] = tcr;
}

// Replays the pairs in order, so the last value for a register wins: register 3 gets 0xC0 and then
// 0xC1, and its image ends as 0xC1. Registers without a pair keep what they held.
void scc_images_load() {
  for (WORD s = 0; s < kSccCount; ++s)
    for (WORD i = 0; i < kSccSetupPairs; ++i) scc_write_log[s][scc_setup[s][i][0] & 0x0F] = scc_setup[s][i][1];
}

}  // namespace

CSTR sr_cdt[SR_CHANNEL_COUNT] = {};
SCC_CTRL scc_ctrl[2] = {};
WORD scc_write_log[2][16] = {};
WORD inta_cfgEnables = 0;
WORD intb_cfgEnables = 0;
WORD led_status[4] = {};
BYTE serial_event_flags[32] = {};
BYTE serial_debug_error[32][8] = {};
DWORD serial_fatal_error = 0;
BOOL serial_debug_enable = FALSE;

// Asynchronous port 13 gives channel 0; port 12 has none.
const BYTE port_selection[2][5][14] = {
    {
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, N, 0},          // PS_STD
        {11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, 11, N, 0},  // PS_COAX
        {N, N, N, N, N, N, N, N, N, N, N, 16, N, 0},             // PS_SBUS
        {22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, N, 0},  // PS_TCR
        {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, N, 0},          // PS_RS485
    },
    {
        {12, 14, N, N, N, N, N, N, N, N, N, N, N, N},            // PS_STD
        {N, 20, N, N, N, N, N, N, N, N, N, N, N, N},             // PS_COAX
        {N, 21, N, N, N, N, N, N, N, N, N, N, N, N},             // PS_SBUS
        {22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, 22, N, N},  // PS_TCR
        {N, N, N, N, N, N, N, N, N, N, N, N, N, N},              // PS_RS485
    },
};

// LEDs 0-3 on latch 0 with their own masks; 4-15 in groups of four on latches 1-3.
const LEDPORT led_port[SR_LED_COUNT] = {
    {788, 16, 32, 0}, {788, 4, 8, 0},   {788, 1, 2, 0},   {788, 64, 128, 0},
    {789, 1, 2, 1},   {789, 4, 8, 1},   {789, 16, 32, 1}, {789, 64, 128, 1},
    {790, 1, 2, 2},   {790, 4, 8, 2},   {790, 16, 32, 2}, {790, 64, 128, 2},
    {791, 1, 2, 3},   {791, 4, 8, 3},   {791, 16, 32, 3}, {791, 64, 128, 3},
};

void sr_init() {
  // Comes first because the transmit loop below reads txe_mask from the table. It replaces whole
  // descriptors, so installed handlers, recorded ports and mode bits are lost.
  cdt_load();
  inta_cfgEnables = 0x70;
  intb_cfgEnables = 0;
  memset(led_status, 0, sizeof led_status);
  // Has to follow the memset, which would wipe it. LED 13 is on latch 3 with green mask 4, so
  // led_status[3] starts as 4.
  led_write(13, 0x01, 0x01);
  scc_images_load();
  for (WORD ch = 0; ch < SR_CHANNEL_COUNT; ++ch)
    if (sr_cdt[ch].txe_mask) sr_txctrl(ch, FALSE);
  for (SCC_CTRL& s : scc_ctrl) {
    s = SCC_CTRL{};
    s.uservec = sr_cnull;
    s.lport = 0;
  }
  for (CSTR& c : sr_cdt) c.parity_mask = 0;
}

void sr_uninit() { inta_cfgEnables = 0; }

void sr_trm() {
  // The null handler selects the removal path of sr_sti, which lowers the shared counters as well.
  for (WORD ch = 0; ch < SR_CHANNEL_COUNT; ++ch)
    if (sr_cdt[ch].mode & 0x01) sr_sti(ch, 0, nullptr, nullptr);
}

void sr_sti(WORD channel, WORD mask, SR_HANDLER handler, void*) {
  if (channel >= SR_CHANNEL_COUNT) return;
  CSTR& c = sr_cdt[channel];
  if (handler) {
    c.uservec = handler;
    // Counts a channel once: installing again over an existing handler replaces uservec but leaves
    // the shared counter alone, so a single removal balances it.
    if (!(c.mode & 0x01)) {
      if (c.hdw_setup) ++*c.hdw_setup;
      if (is_scc(channel) && c.scc_no < 2) {
        // The sync flag comes from sr_open, so the port is opened before its handler is installed.
        // For a synchronous SCC, imsk is left untouched here and on removal.
        if (!scc_ctrl[c.scc_no].sync) c.imsk = mask;
        scc_ctrl[c.scc_no].uservec = handler;
      }
      c.mode |= 0x01;
    }
    if (channel != kTcrChannel && !(mask & 0x10)) sr_txctrl(channel, TRUE);
    return;
  }
  c.uservec = sr_cnull;
  if (c.mode & 0x01) {
    // The second test keeps the counter from dropping below zero.
    if (c.hdw_setup && *c.hdw_setup) --*c.hdw_setup;
    if (is_scc(channel) && c.scc_no < 2 && !scc_ctrl[c.scc_no].sync) c.imsk = 0;
    // Clears the handler and FIFO bits together but keeps RS-485: mode 0x07 becomes 0x04.
    c.mode &= static_cast<WORD>(~0x03);
  }
  sr_txctrl(channel, FALSE);
}

// Acts on the time-code channel alone. Bit 0x80 of the image is set when a bit chosen by `bits` is
// also set in `value`: bits 0x01 with value 1 sets it, with value 0 clears it.
void sr_sei(WORD channel, WORD bits, WORD value) {
  if (channel != kTcrChannel) return;
  if (bits & value)
    inta_cfgEnables |= 0x80;
  else
    inta_cfgEnables &= static_cast<WORD>(~0x80);
}

WORD sr_open(WORD protocol, WORD style, WORD port) {
  if (protocol > 1 || style > 4 || port > 13) return 0xFFFF;
  // Asynchronous PS_STD port 10 gives channel 12, which is on SCC 0, so scc_ctrl[0] records port
  // 10 with sync FALSE. Several ports can share a channel: asynchronous PS_COAX ports 0-11 all
  // give channel 11, whose lport then names the port opened last.
  const BYTE channel = port_selection[protocol][style][port];
  // A port with no channel is refused by the caller; nothing is recorded for it.
  if (channel == SR_CHANNEL_NONE || channel >= SR_CHANNEL_COUNT) return SR_CHANNEL_NONE;
  CSTR& c = sr_cdt[channel];
  if (style == PS_RS485) c.mode |= 0x04;
  c.lport = port;
  // The record belongs to the SCC, not the channel, so opening another channel of the same SCC
  // overwrites its port and sync flag.
  if (c.scc_no < 2) {
    scc_ctrl[c.scc_no].lport = port;
    scc_ctrl[c.scc_no].sync = protocol == PP_SYNC;
  }
  return channel;
}

void sr_close(WORD) {}
void sr_dest(WORD) {}
void sr_cti(WORD) {}
void sr_stb(WORD, WORD) {}
void sr_uart_dtroff(WORD) {}
void sr_scc_auto(WORD, BOOL) {}
void sr_tcrwr(WORD, WORD) {}
void sr_txctrl_automode(WORD, BOOL) {}

WORD sr_stm(WORD, WORD, WORD) { return 0; }
WORD sr_gtm(WORD channel) {
  if (channel >= SR_CHANNEL_COUNT || is_scc(channel)) return 0;
  return sr_cdt[channel].dtr_mask;
}
WORD sr_lsr(WORD) { return 0; }
WORD sr_mdm(WORD) { return 0; }
WORD sr_glcr(WORD) { return 0; }
WORD sr_sts(WORD) { return 0; }
WORD sr_rdc(WORD) { return 0; }
WORD sr_gei(WORD channel) { return channel >= SR_CHANNEL_COUNT ? 0xFFFF : 0; }
WORD sr_scc_cmd(WORD, WORD) { return 0; }
WORD sr_tcrrd(WORD) { return 0; }
WORD sr_tcrint(WORD) { return 0; }

void sr_wrc(WORD channel, BYTE) {
  if (channel < SR_CHANNEL_COUNT && !is_scc(channel)) serial_event_flags[channel] |= 0x10;
}

// A null regs is accepted: the channel is still returned and nothing is written.
WORD sr_register_read(WORD channel, BYTE* regs) {
  if (channel >= SR_CHANNEL_COUNT || is_scc(channel)) return 0;
  if (regs) memset(regs, 0, 8);
  return channel;
}

WORD get_port_address(WORD channel) { return channel < SR_CHANNEL_COUNT ? sr_cdt[channel].port : 0; }
WORD sr_port(WORD channel) { return get_port_address(channel); }
WORD sr_ins(WORD channel) { return channel < SR_CHANNEL_COUNT ? (sr_cdt[channel].mode & 0x01) : 0; }

void sr_fifo(WORD channel, BOOL on) {
  if (channel >= SR_CHANNEL_COUNT || !is_scc(channel)) return;
  if (on)
    sr_cdt[channel].mode |= 0x02;
  else
    sr_cdt[channel].mode &= static_cast<WORD>(~0x02);
  sr_sei(channel, 0x01, on ? 1 : 0);
}

// A null length is accepted. For the time-code reader or a channel out of range, *length is left
// as it was.
DWORD sr_fifo_get(WORD channel, BYTE*, WORD* length) {
  if (channel < SR_CHANNEL_COUNT && sr_cdt[channel].type <= 1) {
    if (length) *length = 0;
    return 0;
  }
  return 0x10000;
}

DWORD sr_fifo_put(WORD channel, const BYTE*, WORD) { return channel == kTcrChannel ? 4 : 0x4000; }

// Only SCC channels are limited to the listed rates: 115200 gives FALSE there, while a UART
// channel, or one out of range, gets TRUE for any rate.
BOOL sr_sbd(WORD channel, DWORD baud) {
  if (channel >= SR_CHANNEL_COUNT || !is_scc(channel)) return TRUE;
  for (DWORD rate : {150u, 300u, 600u, 1200u, 2400u, 4800u, 9600u, 19200u, 38400u, 76800u})
    if (rate == baud) return TRUE;
  return FALSE;
}

// Keeps the low two bits: value 0x07 is stored as 0x03. Other channel types are ignored.
void sr_lcr(WORD channel, WORD value) {
  if (channel < SR_CHANNEL_COUNT && is_scc(channel)) sr_cdt[channel].parity_mask = static_cast<BYTE>(value & 0x03);
}

// Reloads the images of both SCCs, whichever one the channel belongs to.
void sr_rst(WORD channel) {
  if (channel < SR_CHANNEL_COUNT && is_scc(channel)) scc_images_load();
}

void sr_txctrl(WORD channel, BOOL) { sr_stm(channel, 0, 0); }
void sr_txctrl_set(WORD channel, BOOL) { sr_stm(channel, 0, 0); }

// A colour whose mask bit is clear keeps its state, as do the other LEDs on the same latch. For
// LED 5 (latch 1, green 4, red 8), mask 0x03 with value 0x02 clears bit 4 and sets bit 8;
// led_read(5) then returns 0x02.
void led_write(WORD led, WORD colour_mask, WORD colour_value) {
  if (led >= SR_LED_COUNT) return;
  const LEDPORT& l = led_port[led];
  if (l.status > 3) return;
  WORD& image = led_status[l.status];
  if (colour_mask & 0x01) {
    if (colour_value & 0x01)
      image |= l.green_mask;
    else
      image &= static_cast<WORD>(~l.green_mask);
  }
  if (colour_mask & 0x02) {
    if (colour_value & 0x02)
      image |= l.red_mask;
    else
      image &= static_cast<WORD>(~l.red_mask);
  }
}

// Channels without an LED carry SR_LED_NONE (65535), which led_write drops as out of range.
void led_ctrl(WORD channel, WORD colour_mask, WORD colour_value) {
  if (channel < SR_CHANNEL_COUNT) led_write(sr_cdt[channel].led, colour_mask, colour_value);
}

void set_led(WORD channel) { led_ctrl(channel, 0x01, 0x01); }
void reset_led(WORD channel) { led_ctrl(channel, 0x01, 0x00); }

WORD led_read(WORD led) {
  if (led >= SR_LED_COUNT) return 0;
  const LEDPORT& l = led_port[led];
  const WORD image = led_status[l.status];
  return static_cast<WORD>(((image & l.green_mask) ? 0x01 : 0) | ((image & l.red_mask) ? 0x02 : 0));
}
