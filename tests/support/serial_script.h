// A fuzz input played as a serial line: the serial layer's device seam reads the
// script's bytes one at a time (a read error once they are spent) and drops what is
// sent, while the target takes its own event bytes from the same script.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"
#include "exec/rws.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/unit_root.h"

namespace qmxtest::serial_script {

inline const uint8_t* next_byte = nullptr;
inline const uint8_t* end_byte = nullptr;

inline void start(const uint8_t* data, size_t size) {
  next_byte = data;
  end_byte = data + size;
}
inline bool more() { return next_byte != end_byte; }
// The script's next byte, 0 once it is spent.
inline uint8_t take() { return next_byte == end_byte ? 0 : *next_byte++; }

inline ssize_t script_read(int, void* buf, size_t) {
  if (next_byte == end_byte) return -1;  // a read error
  *static_cast<uint8_t*>(buf) = *next_byte++;
  return 1;
}
inline ssize_t drop_write(int, const void*, size_t n) { return static_cast<ssize_t>(n); }

// The target's one-time set-up: a unit root for the debug output, the lock module,
// and the line `lport` open on the script; reports and debug output kept quiet.
inline void open_line(WORD lport) {
  static qmxtest::TempDir root;
  error_fatal = FALSE;
  if (!qmxtest::start_debug_on_root(root.path())) abort();
  rws_module_init();
  serial_enable = TRUE;
  port_fd[lport] = 1000;  // any descriptor: the seam never uses it
  serial_device_ops.read = script_read;
  serial_device_ops.write = drop_write;
  // The script's line never hangs up: a read past its end is a line error.
  serial_device_ops.hung_up = [](int) -> BOOL { return FALSE; };
  debug_output_enable = FALSE;
  error_report_level = RPT_FATAL + 1;
}

}  // namespace qmxtest::serial_script
