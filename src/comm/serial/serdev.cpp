// The serial device operations on the real system calls (see serdev.h).
#include "comm/serial/serdev.h"

#include <fcntl.h>
#include <poll.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Passes the device table's rows on to the matching Linux calls. Failures come back as -1 with
// errno as the system call left it, except in the hang-up test, which answers TRUE or FALSE. The
// functions keep no state of their own. Two tables use them: a constant one, and a writable copy
// that starts out equal to it.
int sys_open(const char* path, int flags) { return ::open(path, flags); }
int sys_close(int fd) { return ::close(fd); }
ssize_t sys_read(int fd, void* buffer, size_t length) { return ::read(fd, buffer, length); }
ssize_t sys_write(int fd, const void* buffer, size_t length) { return ::write(fd, buffer, length); }
int sys_tcgetattr(int fd, struct termios* t) { return ::tcgetattr(fd, t); }
int sys_tcsetattr(int fd, int action, const struct termios* t) { return ::tcsetattr(fd, action, t); }
int sys_tcflush(int fd, int selector) { return ::tcflush(fd, selector); }

int sys_get_serial(int fd, SERIAL_INFO* info) {
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) < 0) return -1;
  info->baud_base = s.baud_base;
  info->custom_divisor = s.custom_divisor;
  info->flags = s.flags;
  return 0;
}

// Reads the current record first because TIOCSSERIAL takes a whole serial_struct: starting from a
// zeroed one would also overwrite the fields that SERIAL_INFO does not carry.
int sys_set_serial(int fd, const SERIAL_INFO* info) {
  serial_struct s{};
  if (ioctl(fd, TIOCGSERIAL, &s) < 0) return -1;
  s.baud_base = info->baud_base;
  s.custom_divisor = info->custom_divisor;
  s.flags = info->flags;
  return ioctl(fd, TIOCSSERIAL, &s);
}

int sys_uart_request(int fd, unsigned long request, void* record) { return ioctl(fd, request, record); }
int sys_modem_status(int fd, int* bits) { return ioctl(fd, TIOCMGET, bits); }
int sys_output_queued(int fd, int* bytes) { return ioctl(fd, TIOCOUTQ, bytes); }
// dup2 returns the target handle on success, so replacing handle 3 yields 3; the table's
// convention is 0.
int sys_replace(int fresh, int fd) { return ::dup2(fresh, fd) < 0 ? -1 : 0; }
BOOL sys_hung_up(int fd) {
  // Timeout 0 makes this an immediate check. poll reports the three fault bits unasked, so POLLOUT
  // alone, or nothing ready, gives FALSE.
  pollfd p = {fd, POLLOUT, 0};
  return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? TRUE : FALSE;
}

}  // namespace

const SERIAL_DEVICE_OPS serial_device_ops_system = {
    .open = sys_open,
    .close = sys_close,
    .read = sys_read,
    .write = sys_write,
    .tcgetattr = sys_tcgetattr,
    .tcsetattr = sys_tcsetattr,
    .tcflush = sys_tcflush,
    .get_serial = sys_get_serial,
    .set_serial = sys_set_serial,
    .uart_request = sys_uart_request,
    .modem_status = sys_modem_status,
    .output_queued = sys_output_queued,
    .replace = sys_replace,
    .hung_up = sys_hung_up,
};

SERIAL_DEVICE_OPS serial_device_ops = serial_device_ops_system;
