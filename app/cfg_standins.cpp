// Stand-ins for the handlers of areas not built yet (see cfg_standins.h).
#include "cfg_standins.h"

#include <mutex>

#include "config/cfg_save.h"

namespace {

std::mutex standin_mutex;
CFG_STANDIN_CALL standin_last{"", 0, 0, 0, 0};

void record(const char* handler, WORD length, WORD source, WORD priority) {
  std::lock_guard<std::mutex> lock(standin_mutex);
  const DWORD calls = standin_last.calls + 1;
  standin_last = CFG_STANDIN_CALL{handler, length, source, priority, calls};
}

// Records the call and keeps the content whole under the handler's row with the
// caller's source, as the real handler will, so that the store runs end to end.
BOOL create(const char* handler, WORD row, char* message_buffer, WORD* message_length, WORD content_length,
            WORD source, WORD priority, bool consumes) {
  record(handler, content_length, source, priority);
  if (message_buffer) _cfg_store(row, message_buffer, content_length, source, __FILE__, __LINE__);
  if (message_length) *message_length = consumes ? content_length : 0;
  return TRUE;
}

}  // namespace

CFG_STANDIN_CALL cfg_standin_last_call() {
  std::lock_guard<std::mutex> lock(standin_mutex);
  return standin_last;
}

#define CFG_STANDIN_CREATE(H, ROW, CONSUMES)                                                          \
  BOOL cfg_standin_##H(char* message_buffer, WORD* message_length, WORD messsage_content_length,          \
                       WORD message_source, WORD message_priority) {                                     \
    return create(#H, ROW, message_buffer, message_length, messsage_content_length, message_source,      \
                  message_priority, CONSUMES);                                                           \
  }

CFG_STANDIN_CREATE(webconsole_info_store, 38, true)

#undef CFG_STANDIN_CREATE
