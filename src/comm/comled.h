// The communication monitor ("Port comms monitor") and the port LEDs.
//
// Drivers register each device link with a time-out and report every good message
// with an update; a link with no update within its time-out is offline. The monitor
// turns that into the front port LEDs (green all links of the LED online, red none,
// both some), driver callbacks, front-panel and web port-status events, router
// output-control readiness and, on request, a unit failure when several ports go
// offline together.
//
// The handle of a link is its record's index (0-255; COMLED_NO_HANDLE none). The
// monitor task waits on its mailbox and runs comled_cycle with the milliseconds the
// wait measured; tests call comled_cycle directly with chosen times.
//
// Locks: cs_comled guards records, bit sets and timers (held for a whole cycle);
// cs_comled_callback guards the callbacks, which run with both held and must not call
// back into this module.
#pragma once

#include "qmx_types.h"

constexpr WORD COMLED_HANDLES = 256;
constexpr WORD COMLED_NO_HANDLE = 256;
constexpr WORD COMLED_LEDS = 16;
constexpr WORD COMLED_WORDS = 32;  // flag words per LED, 8 handles each
constexpr WORD COMLED_NO_LED = 0xFFFF;
constexpr WORD COMLED_ENET_LED = 11;
constexpr WORD COMLED_FREE_LPORT = 14;
constexpr LONG COMLED_DEFAULT_TIMEOUT = 4000;
constexpr LONG COMLED_CYCLE_MS = 500;
constexpr LONG COMLED_ERRBLINK_MS = 250;
constexpr WORD COMLED_NAME_SIZE = 20;
constexpr WORD UIPDEVT_COMLED_CHANGE = 4;
constexpr WORD UIPDEVT_TIMER_PREVAL = 21;

typedef DWORD COMLED_FLAGS;
typedef void (*COMLED_CALLBACK)(LPORT lport, WORD status);

struct tag_comled_ctrl {
  WORD model;  // max_device_model: free
  DEVIDX device_index;
  DWORD id1, id2;
  char name[COMLED_NAME_SIZE];
  LPORT lport;  // 14 in a free record
  WORD port_idx;
  WORD led_no;  // COMLED_NO_LED when the model's port gives none
  LONG timer;   // ms online left; 0 offline
  COMLED_CALLBACK fnc;
  char cfile[COMLED_NAME_SIZE];
  int line;
  LONG timer_preval;
  LONG errtimeout;
  LONG errtimer;
  BYTE onled, offled;
  BOOL on;
  OBJIDX webcom_hdl;
  BOOL heard;  // an update (a good message from the device) came since the link was set up
};

extern tag_comled_ctrl comled_ctrl[COMLED_HANDLES];
extern COMLED_FLAGS comled_reg[COMLED_LEDS][COMLED_WORDS];
extern COMLED_FLAGS comled_run[COMLED_LEDS][COMLED_WORDS];
extern COMLED_FLAGS comled_reg_copy[COMLED_LEDS][COMLED_WORDS];
extern COMLED_FLAGS comled_run_copy[COMLED_LEDS][COMLED_WORDS];
extern DWORD comled_high_handle;
extern const char* const comled_name[COMLED_LEDS];
extern const WORD comled_cancel_list[14];
extern BOOL comled_cancel_ctrl[COMLED_LEDS];

// Settings: start-up options "multiport_fail_check" (0 off, 1 on without the ENET
// LED, 2 with it) and "multiport_fail_fatal"; comled_using_HST is set by the tally
// engine when an expression first reads a port's link state; comled_fail_test (the
// keyboard's LED test) makes _comled_update do nothing.
extern BOOL comled_multiport_failure_check;
extern BOOL comled_multiport_failure_fatal;
extern BOOL comled_using_HST;
extern BOOL comled_fail_test;
void comled_fail_test_set(BOOL on);
// Option operation of "multiport_fail_check" / "task_check2": on, off, exclude_enet,
// include_enet or a number.
bool opt_multiport_fail_check(const char* name, const char* word);

// Start-up: the wait event, free records, the monitor task.
void comled_init();
// Every record free, bit sets and sums cleared, the wait event unset (start-up; tests).
void comled_reset();

WORD _comled_register2(WORD model, LPORT lport, WORD port_idx, LONG timeout, DWORD id1, DWORD id2,
                       const char* name, DEVIDX device_index, BOOL server_mode, WORD socket, const char* cfile,
                       int line);
WORD _comled_register(WORD model, LPORT lport, LONG timeout, const char* cfile, int line);
WORD _comled_register3(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, const char* name,
                       const char* cfile, int line);
WORD _comled_register4(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                       const char* cfile, int line);
WORD _comled_register_zez(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                          WORD socket, const char* cfile, int line);
WORD _comled_register5(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, const char* name,
                       const char* cfile, int line);
WORD _comled_register6(WORD model, LPORT lport, LONG timeout, DWORD id1, DWORD id2, DEVIDX device_index,
                       const char* name, const char* cfile, int line);

void _comled_update(WORD handle, DWORD timeout, const char* cfile, int line);
void _comled_update2(WORD handle, DWORD timeout, const char* cfile, int line);
void _comled_update_zez(WORD handle, DWORD timeout, WORD socket, const char* cfile, int line);

#define comled_register(m, lp, t) _comled_register((m), (lp), (t), __FILE__, __LINE__)
#define comled_update(h, t) _comled_update((h), (t), __FILE__, __LINE__)
#define comled_update2(h, t) _comled_update2((h), (t), __FILE__, __LINE__)

void comled_unregister(WORD handle);
void comled_callback_register(WORD handle, COMLED_CALLBACK callback);
// Both colours off on every LED of the cancel list (the standby unit).
void comled_cancel();

BOOL comled_wait_init();
void comled_wait();
// TRUE once the "comled_wait" event is set (comled_wait would return at once); never
// waits, for callers that must not block and look again later.
BOOL comled_wait_done();
void comled_wait_end();
void comled_wait_start();

// Bit 0: the port's first link is online; bit 1: every link on its LED is; 0 none.
DWORD comled_port_status(LPORT lport);
// 1 online, 0 offline, 255 not registered. Needs no lock (safe from any lock held).
WORD comled_get_runmode(WORD handle);
// Whether the link's device was ever heard: a new link counts online for its first
// time-out without a word from its device, so "offline" alone does not tell a device
// never reached from one reached and then lost. COMLED_HEARD once an update (a good
// message from the device) came since the link was set up, COMLED_UNHEARD before (a link
// set up anew starts unheard), COMLED_NOT_REGISTERED for a free handle. Needs no lock.
constexpr WORD COMLED_UNHEARD = 0;
constexpr WORD COMLED_HEARD = 1;
constexpr WORD COMLED_NOT_REGISTERED = 255;
WORD comled_heard(WORD handle);
// The web status channel `from` is gone: every link that reported to it reports to `to`
// (another channel of its LED) from now on, or to none (0xFFFF).
void comled_webcom_moved(OBJIDX from, OBJIDX to);
BOOL comled_device_status(LPORT lport);
DWORD comled_debug_get_timer(WORD handle);
// Mode 0: one registration; mode 1: one LED's bit sets.
void comled_dump(WORD mode, WORD index, char* buffer, int length);
void comled_dump_all();

// The start-up LED test: six patterns on all 16 LEDs, comled_led_test_pause between
// them (500 ms; tests record the image there), then the "comled_wait" event is set.
// Links register, update and go during its pauses; what they paint on the LEDs is
// painted, in its order, when the test ends.
void comled_led_test();
extern void (*comled_led_test_pause)(DWORD ms);
// One monitor cycle with the elapsed milliseconds; the next cycle time (at most 500).
LONG comled_cycle(LONG elapsed);

// Sets the colour bits of the LED of a model's logical port (mask as led_write).
void comm_led_set(WORD model, LPORT lport, WORD colour_mask, WORD colour_value);
