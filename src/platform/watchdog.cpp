// Software reboot: on this unit a reboot is the end of the program, after which the
// unit's start-up script starts it again.
#include "platform/watchdog.h"

#include <cstdio>
#include <unistd.h>

BOOL VOD4000_exit_enabled = TRUE;

void watchdog_reboot() { watchdog_reboot_status(0); }

void watchdog_reboot_status(int status) {
  if (!VOD4000_exit_enabled) return;
  fflush(stdout);
  fflush(stderr);
  // Other threads keep running: leave without static destructors or atexit hooks.
  _exit(status);
}
