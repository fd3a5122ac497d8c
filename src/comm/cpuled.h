// The status LEDs: the CPU LED (13) and the clock LED (9) show the unit's own state.
// Users (0-31) register on an LED with two colours and report good or bad; the LED is
// steady green while all are good, blinks the two colours of the lowest bad user, can
// flicker an event colour for a second, blinks slowly for activity, and flashes when
// the setup console has selected the unit. cpuled_tick paints every LED once (one
// 50 ms pass of the painting task); tests call it directly.
//
// cs_cpuled guards the slots and users; a callback runs with it held and must not call
// back into this module.
#pragma once

#include "qmx_types.h"

constexpr WORD STSLED_SLOTS = 16;
constexpr WORD STSLED_USERS = 32;
constexpr WORD STSLED_NONE = 16;
constexpr WORD CPULED_LED = 13;
constexpr WORD CLKLED_LED = 9;
constexpr int STSLED_EVENT_MS = 1000;
constexpr int STSLED_TICK_MS = 50;

typedef void (*STSLED_CALLBACK)(WORD user);

struct tag_cpuled_list {
  WORD led_no;  // STSLED_NONE: free
  int event_timer;
  WORD event_colour;
  short high_user;  // -1 none
  STSLED_CALLBACK fnc;
};
struct tag_cpuled_ctrl {
  WORD colour1;
  WORD colour2;
  BOOL flag;  // TRUE good
  BOOL registered;
};
extern tag_cpuled_list cpuled_list[STSLED_SLOTS];
extern WORD cpuled_list_length;
extern WORD cpuled_list_lookup[STSLED_SLOTS];
extern tag_cpuled_ctrl cpuled_ctrl[STSLED_SLOTS][STSLED_USERS];

// Start-up option "cpuled_blink": the slow activity blink.
extern BOOL cpuled_activity_blink;
// Written by the setup console when the PC selects (TRUE) or deselects this unit.
extern BOOL SetupQMX_unit_selected_in_ROQ_Setup_Console;
extern WORD flash_timer, flash_status, flash_count, cpuled_selected_blinks;

// Start-up: tables cleared, the painting task created.
void cpuled_init();
// One painting pass over every LED in use (the task's 50 ms step); `tick` counts passes.
void cpuled_tick();
extern DWORD cpuled_tick_count;
// Clears every slot and user (start-up; tests).
void cpuled_reset();

void stsled_register(WORD led_no, WORD user, WORD colour1, WORD colour2);
void stsled_unregister(WORD led_no, WORD user);
void stsled_update(WORD led_no, DWORD user, BOOL flag);
void stsled_event(WORD led_no, WORD colour);
void slsled_callback_register(WORD led_no, STSLED_CALLBACK callback);

void cpuled_register(WORD user, WORD colour1, WORD colour2);
void cpuled_unregister(WORD user);
void cpuled_update(WORD user, BOOL flag);
void cpuled_event(WORD colour);
void cpuled_callback_register(STSLED_CALLBACK callback);
void clkled_register(WORD user, WORD colour1, WORD colour2);
void clkled_unregister(WORD user);
void clkled_update(WORD user, BOOL flag);
void clkled_event(WORD colour);
void clkled_callback_register(STSLED_CALLBACK callback);

// The wait for the port LED test before painting starts: comled_init points it at
// the monitor's comled_wait (no wait before that).
extern void (*cpuled_led_test_wait)();
