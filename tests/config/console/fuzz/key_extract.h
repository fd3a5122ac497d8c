// Shared by the console fuzz targets: every record-key extractor over a message as a
// handler gets it.
#pragma once

#include <vector>

#include "config/cfg_msgtab.h"
#include "config/msg_name.h"

// Runs every extractor on a heap copy of exactly `readable` bytes of `message`, so a
// read past what a handler may read is caught by the sanitizer.
inline void fuzz_extract_all_keys(const char* message, size_t readable) {
  std::vector<char> copy(message, message + readable);
  for (WORD row = 0; row < CFG_MTYPE_COUNT; row++)
    for (MSG_NAME_FN fn : message_type[row].msg_name) {
      if (!fn) continue;
      char key[CFG_KEY_BUFFER_SIZE];
      fn(key, CFG_KEY_BUFFER_SIZE, copy.data(), 0);
    }
}
