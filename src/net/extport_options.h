// The start-up settings of the External Interface Port and the configuration console's
// second connection, and the operations of the option rows that set them (the
// program's option table names both).
#pragma once

#include "qmx_types.h"

extern BOOL extport_enable;                 // the servers are installed (TRUE)
extern BOOL ExtPortHoldOpen;                // FALSE
extern BOOL ExtPortCfgSave;                 // FALSE
extern DWORD console2_comm_option;          // bit 0: pace tally reports, bit 1: status displays (0)
extern DWORD console2_comm_busy_threshold;  // messages in a window before busy (10)
extern DWORD console2_comm_timeout;         // port 10014's silence limit, ms (300,000)
extern WORD console2_comm_priority;         // 0-3 (0)

// The system layer's row for "console2_enable=on", which also enables the port.
void extport_enable_set(BOOL enable);

// "console2_comm_option=", "console2_comm_busy_threshold=", "console2_comm_timeout=",
// "console2_comm_priority=": a decimal value, echoed; FALSE when the text is no number
// (the row did not match). A priority outside 0-3 is 0.
bool extport_option_console2_comm_option(const char* name, const char* text);
bool extport_option_console2_comm_busy_threshold(const char* name, const char* text);
bool extport_option_console2_comm_timeout(const char* name, const char* text);
bool extport_option_console2_comm_priority(const char* name, const char* text);
