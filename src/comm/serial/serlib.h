// The board's serial channel and LED register library. The unit's UARTs, SCCs and
// time-code reader are described channel by channel so that callers can map a
// protocol, style and logical port to a channel and keep per-channel bookkeeping;
// no register is ever accessed on this platform (the asynchronous ports work
// through the tty devices, comasync.h). The front LEDs are an in-memory image of
// four latch registers: nothing lights on this machine.
//
// Channels 0-22 (23 descriptors); an operation given a channel above 22 does nothing
// and returns its "nothing" value. No locks: the callers serialise (start-up, the
// synchronous install, the LED tasks each own their LEDs).
#pragma once

#include "qmx_types.h"

constexpr WORD SR_CHANNEL_COUNT = 23;
constexpr BYTE SR_CHANNEL_NONE = 255;
constexpr WORD SR_LED_COUNT = 16;
constexpr WORD SR_LED_NONE = 65535;

enum PORT_PROTOCOL : WORD { PP_ASYNC = 0, PP_SYNC = 1 };
enum PORT_STYLE : WORD { PS_STD = 0, PS_COAX = 1, PS_SBUS = 2, PS_TCR = 3, PS_RS485 = 4 };

// Channel handler, as the interrupt entries would call it.
typedef void (*SR_HANDLER)(WORD channel, WORD type, void* user);

// Channel descriptor. `mode` bits: 0x01 handler installed, 0x02 FIFO on, 0x04 RS-485.
struct CSTR {
  WORD imsk;
  WORD mode;
  WORD errstat;
  WORD lport;
  BYTE parity_mask;
  WORD type;  // 0 UART, 1 SCC, 2 time-code reader
  WORD port;  // I/O base address
  WORD led;   // 0-15, SR_LED_NONE none
  WORD imr, eoi, vecno;
  WORD dtr_mask, txe_mask;
  WORD txsel_mask, txsel_value;
  void* old_vector;
  void (*hdlrvec)();
  SR_HANDLER uservec;
  WORD* hdw_setup;  // handlers on the shared vector
  long divisor;     // clock base of the baud divisor
  WORD scc_no;      // 0 or 1, 255 none
};
extern CSTR sr_cdt[SR_CHANNEL_COUNT];

// Channel of (protocol, style, logical port 0-13); SR_CHANNEL_NONE none.
extern const BYTE port_selection[2][5][14];

// Per-SCC record of the channel that uses it.
struct SCC_CTRL {
  WORD lport;
  SR_HANDLER uservec;
  WORD port_index;
  BOOL sync;
  SR_HANDLER scc_hdlr;
};
extern SCC_CTRL scc_ctrl[2];
extern WORD scc_write_log[2][16];
extern WORD inta_cfgEnables;
extern WORD intb_cfgEnables;

// LED latch records: latch address, green and red masks, latch index 0-3.
struct LEDPORT {
  WORD port;
  BYTE green_mask;
  BYTE red_mask;
  WORD status;
};
extern const LEDPORT led_port[SR_LED_COUNT];
// The four latch images.
extern WORD led_status[4];

// Per-channel event flags: 0x01 receive, 0x02 overrun, 0x04 parity or framing,
// 0x08 break, 0x10 transmit.
extern BYTE serial_event_flags[32];
// Wrapping diagnostic counters; the asynchronous ports index them by logical port.
extern BYTE serial_debug_error[32][8];
// Bit 0: a serial operation met a condition the supervisor reports once and clears.
extern DWORD serial_fatal_error;
extern BOOL serial_debug_enable;

// ---- Start-up and handlers ----

// Start-up: interrupt images, LED images cleared with LED 13 green, SCC images
// loaded, SCC records emptied.
void sr_init();
void sr_uninit();
// Removes the handler of every channel that has one.
void sr_trm();
// Installs (handler) or removes (null) a channel handler: bookkeeping only.
void sr_sti(WORD channel, WORD mask, SR_HANDLER handler, void* user);
void sr_sei(WORD channel, WORD bits, WORD value);
// Maps (protocol 0-1, style 0-4, port 0-13) to a channel and records the port in it;
// 0xFFFF for arguments out of range, SR_CHANNEL_NONE when the table has no channel
// (nothing recorded then).
WORD sr_open(WORD protocol, WORD style, WORD port);
void sr_close(WORD channel);
void sr_dest(WORD channel);
void sr_cti(WORD channel);
void sr_stb(WORD channel, WORD value);
void sr_uart_dtroff(WORD channel);
void sr_scc_auto(WORD channel, BOOL on);
void sr_tcrwr(WORD channel, WORD value);
void sr_txctrl_automode(WORD channel, BOOL on);

// ---- Status and modem control (no hardware: fixed answers) ----

WORD sr_stm(WORD channel, WORD mask, WORD value);  // 0
WORD sr_gtm(WORD channel);  // dtr_mask of a non-SCC channel, else 0
WORD sr_lsr(WORD channel);
WORD sr_mdm(WORD channel);
WORD sr_glcr(WORD channel);
WORD sr_sts(WORD channel);
WORD sr_rdc(WORD channel);
WORD sr_gei(WORD channel);  // 0; 0xFFFF above channel 22
WORD sr_scc_cmd(WORD channel, WORD command);
WORD sr_tcrrd(WORD channel);
WORD sr_tcrint(WORD channel);
void sr_wrc(WORD channel, BYTE value);  // event flag 0x10 of a non-SCC channel
// Writes 8 zero bytes and returns the channel for a non-SCC channel; 0 for an SCC.
WORD sr_register_read(WORD channel, BYTE* regs);
WORD get_port_address(WORD channel);
WORD sr_port(WORD channel);
WORD sr_ins(WORD channel);  // bit 0x01 of mode
void sr_fifo(WORD channel, BOOL on);
// 0 with an empty result for UART and SCC channels, 0x10000 otherwise.
DWORD sr_fifo_get(WORD channel, BYTE* buffer, WORD* length);
// 0x4000, 4 for the time-code channel.
DWORD sr_fifo_put(WORD channel, const BYTE* buffer, WORD length);
BOOL sr_sbd(WORD channel, DWORD baud);
void sr_lcr(WORD channel, WORD value);
void sr_rst(WORD channel);
void sr_txctrl(WORD channel, BOOL on);
void sr_txctrl_set(WORD channel, BOOL on);

// ---- LED image ----

// Colour mask bit 0x01 sets/clears the LED's green bit from value bit 0x01, mask bit
// 0x02 the red bit from value bit 0x02. LEDs above 15 are ignored.
void led_write(WORD led, WORD colour_mask, WORD colour_value);
// led_write on the channel's LED.
void led_ctrl(WORD channel, WORD colour_mask, WORD colour_value);
// Green bit of the channel's LED on / off.
void set_led(WORD channel);
void reset_led(WORD channel);
// The LED's colour (two bits: 0x01 green, 0x02 red) as the image holds it.
WORD led_read(WORD led);
