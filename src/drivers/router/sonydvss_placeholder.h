// Placeholders of the Sony DVS router driver's services that the S-Bus link and the
// Sony name store call: the driver's receive mailbox and its name-handle clears. The
// driver's own build replaces this file; until then each call is recorded (read by
// tests) and does nothing else.
#pragma once

#include <vector>

#include "qmx_types.h"

// Posts the driver's receive mailbox (sbus_rx_data_rdy) with zero data.
void sbus_rx_data_rdy_post();
// Clear the driver's name handle of a Sony input / output.
void sonydvss_sourcename_clear(WORD logical_input);
void sonydvss_destname_clear(WORD logical_output);

// What the placeholders were called with, in order.
struct SONYDVSS_PLACEHOLDER_CALLS {
  DWORD rx_posts;
  std::vector<WORD> source_clears;
  std::vector<WORD> dest_clears;
};
SONYDVSS_PLACEHOLDER_CALLS sonydvss_placeholder_calls();
void sonydvss_placeholder_reset();
