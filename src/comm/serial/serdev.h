// The serial device operations: every call the asynchronous ports make on a tty
// goes through this one table, so that tests can stand in for what a pty cannot do
// (the UART driver's serial record for custom speeds, its private register-read and
// break requests, line-error and break markings in the input) and inject failures.
// The default rows are the system calls.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include "qmx_types.h"

// The UART driver's serial record, as far as the custom speed uses it.
struct SERIAL_INFO {
  int baud_base;
  int custom_divisor;
  int flags;
};

// The UART driver's private requests.
constexpr unsigned long SERIAL_REQ_REGISTER_READ = 0x5461;
constexpr unsigned long SERIAL_REQ_BREAK = 0x5465;
// Speed flags of the serial record: mask and the custom-speed value.
constexpr int SERIAL_SPD_MASK = 0x1030;
constexpr int SERIAL_SPD_CUST = 0x0030;

struct SERIAL_DEVICE_OPS {
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, size_t length);
  ssize_t (*write)(int fd, const void* buffer, size_t length);
  int (*tcgetattr)(int fd, struct termios* settings);
  int (*tcsetattr)(int fd, int action, const struct termios* settings);
  int (*tcflush)(int fd, int selector);
  // TIOCGSERIAL / TIOCSSERIAL; -1 with errno when the device has no serial record.
  int (*get_serial)(int fd, SERIAL_INFO* info);
  int (*set_serial)(int fd, const SERIAL_INFO* info);
  // A private request of the UART driver (register read, break) with its record.
  int (*uart_request)(int fd, unsigned long request, void* record);
  // The modem input lines (TIOCMGET bits: TIOCM_CTS, TIOCM_DSR ...); -1 with errno when
  // the device has none (a pty).
  int (*modem_status)(int fd, int* bits);
  // Bytes written to the device and not yet sent on the line (TIOCOUTQ); -1 with errno
  // when the device cannot tell.
  int (*output_queued)(int fd, int* bytes);
  // Puts the device open at handle `fresh` in the place of handle `fd` (dup2), so that
  // every holder of `fd` reaches the fresh device; -1 with errno on failure. `fresh`
  // stays open.
  int (*replace)(int fresh, int fd);
  // TRUE when the device at `fd` has hung up (a pty whose other side closed, a line that
  // hung up) or the handle is not open.
  BOOL (*hung_up)(int fd);
};

// The table in use; tests replace rows and copy serial_device_ops_system back.
extern SERIAL_DEVICE_OPS serial_device_ops;
extern const SERIAL_DEVICE_OPS serial_device_ops_system;
