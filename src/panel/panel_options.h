// The front panel's start-up settings, and the operations of the option rows that set
// them (the program's option table names both).
#pragma once

#include "qmx_types.h"

// Logical serial ports of the two boards: front panel (0) and changeover board (12);
// 13 is no port (option "uipcom=<front>,<changeover>", each a number or "off").
extern LPORT zez_com1_port;
extern LPORT zez_com2_port;
// Boot-loader runs allowed (option "uipbootloader=" enable/on, disable/off; TRUE).
extern BOOL zez_bootloader_enable;
// Data-event queue drop rules: at most this many events per port, 0 no limit (8,000),
// and the age in ms past which the oldest goes at an insertion, 0 none (30,000).
extern DWORD event_queue_limit;
extern LONG event_queue_timeout;

// Changeover mode of an A/B pair (option "xover_default_mode": "legacy", "hold" or
// "hold_on_fail", "fail_on", "fail_off"; XOM_DISABLE without it).
enum XOVER_MODE : WORD { XOM_DISABLE = 0, XOM_HOLD = 1, XOM_FAIL_OFF = 2, XOM_FAIL_ON = 3 };
extern WORD xover_mode;
// The changeover watch (option "xover_watch_enable"; TRUE).
extern BOOL xover_watch_timer_enable;

// "uipcom=%s,%s": both ports; a value over 9 characters is reported and changes
// nothing. FALSE when the line has not two fields.
bool panel_option_uipcom(const char* name, const char* line);
// "uipbootloader=%s": enable/on or disable/off; another word changes nothing.
bool panel_option_uipbootloader(const char* name, const char* line);
// "zez_event_queue_limit=" / "zez_event_queue_timeout=": a number, echoed as
// "\ntq_chglist_limit:%ld=>%ld " / "\ntq_chglist_timeout:%ld=>%ld "; a value beyond
// 32 bits changes nothing. FALSE when the text is no number.
bool panel_option_event_queue_limit(const char* name, const char* text);
bool panel_option_event_queue_timeout(const char* name, const char* text);
// "xover_default_mode=": the mode and its echo ("\nChangeover mode: ..."); another
// word changes nothing.
bool panel_option_xover_default_mode(const char* name, const char* word);
