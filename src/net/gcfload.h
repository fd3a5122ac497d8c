// Live pieces of the GCF configuration loader: its start-up step and the check the
// router's name messages make before applying a message.
#pragma once

#include "qmx_types.h"

// Start-up: nothing to set up.
void gcfload_init();
// TRUE: every configuration message may act.
BOOL gcfload_message_check(WORD mtype, const char* message, WORD length, WORD message_source,
                           WORD message_priority);
