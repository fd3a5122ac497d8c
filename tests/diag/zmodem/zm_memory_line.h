// An in-memory transfer line: readline takes from a script of bytes (ZM_TIMEOUT at
// its end, at once), sendline records. Put in place of the serial line through the
// zm_line seam; no thread, device or wait involved.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <string>

#include "diag/zmodem/zmline.h"

namespace zmtest {

struct MemoryLine {
  std::string input;
  size_t at = 0;
  std::string output;
  // Called when the script runs out (tests use it to raise a signal mid-run).
  void (*on_end)() = nullptr;
  // When set, every byte sent is also written here (a child process's output).
  int echo_fd = -1;
};
inline MemoryLine g_memory_line;

inline BOOL memory_open(int, int baudrate) { return baudrate > 0 ? TRUE : FALSE; }
inline int memory_read(int) {
  MemoryLine& m = g_memory_line;
  if (zm_signal_caught && zm_signal_action) zm_signal_action(static_cast<int>(zm_signal_caught));
  if (m.at < m.input.size()) return static_cast<unsigned char>(m.input[m.at++]);
  if (m.on_end) m.on_end();
  return ZM_TIMEOUT;
}
inline void memory_send(int ch) {
  g_memory_line.output += static_cast<char>(ch);
  if (g_memory_line.echo_fd >= 0) {
    const char c = static_cast<char>(ch);
    if (write(g_memory_line.echo_fd, &c, 1) != 1) g_memory_line.echo_fd = -1;
  }
}
inline void memory_purge() {}
inline void memory_flush() {}
inline void memory_close() {}

inline const ZM_LINE_OPS kMemoryLine = {.open = memory_open,
                                         .read = memory_read,
                                         .send = memory_send,
                                         .purge = memory_purge,
                                         .flush = memory_flush,
                                         .close = memory_close};

// Puts the memory line in place for a scope, with `input` as the far end's bytes.
class UseMemoryLine {
 public:
  explicit UseMemoryLine(std::string input) : saved_(zm_line) {
    g_memory_line = MemoryLine{};
    g_memory_line.input = std::move(input);
    zm_line = &kMemoryLine;
  }
  ~UseMemoryLine() { zm_line = saved_; }
  UseMemoryLine(const UseMemoryLine&) = delete;
  UseMemoryLine& operator=(const UseMemoryLine&) = delete;

 private:
  const ZM_LINE_OPS* saved_;
};

}  // namespace zmtest
