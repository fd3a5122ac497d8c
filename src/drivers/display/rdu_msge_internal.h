// Pieces shared by the display-language writers; internal to the display drivers.
#pragma once

#include "drivers/display/rdu_msge.h"

namespace rdu_msge {

// A five-line display: an SD_RDU_2110 whose flags carry the five-line mark (0x200).
bool rdu_five_line(SDTYPE type, WORD flags);
// TRUE while a direct text is active on the port and has started (its start request
// taken): ID messages are held back then.
bool rdu_direct_text_started(LPORT logical_port);

}  // namespace rdu_msge
