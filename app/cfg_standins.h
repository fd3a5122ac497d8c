// Stand-ins for the create and remove handlers of configuration messages whose
// owning areas are not built yet. Each records its call, keeps the content whole
// under its row with the caller's source (_cfg_store) and accepts the record; the
// area that builds the real handler puts it in its row of the message table and
// deletes the stand-in here in the same change.
#pragma once

#include <string>

#include "qmx_types.h"

// The last call of any stand-in, and how many calls there were.
struct CFG_STANDIN_CALL {
  std::string handler;    // name of the handler stood in for
  WORD content_length;    // content bytes available (create), buffer size (remove)
  WORD message_source;    // create only
  WORD message_priority;  // create only
  DWORD calls;            // calls of every stand-in so far
};
CFG_STANDIN_CALL cfg_standin_last_call();

// Create stand-ins: record the call, store the content length in *message_length
// and return TRUE.
BOOL cfg_standin_webconsole_info_store(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source, WORD message_priority);
