// Serial port formats ("38400/8/e/2") and the tty line settings of a logical port.
#include <termios.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "comm/serial/comasync.h"
#include "comm/serial/comasync_internal.h"
#include "comm/serial/serdev.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Standard speeds, searched in this order; every other rate is a custom divisor.
struct SpeedRow {
  int baud;
  speed_t code;
};
constexpr SpeedRow kSpeeds[] = {{38400, B38400}, {115200, B115200}, {19200, B19200}, {9600, B9600},
                                {4800, B4800},   {2400, B2400},     {1200, B1200},   {300, B300}};

// Applies `speed` on top of the settings in `t`: pending data discarded, then set at once.
bool apply_speed(int fd, struct termios t, speed_t speed) {
  serial_device_ops.tcflush(fd, TCIOFLUSH);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return serial_device_ops.tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

BOOL cpchar(char a, char b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(a) == lower(b) ? TRUE : FALSE;
}

WORD get_comm_format(const char* text, DWORD* baud, WORD* data, WORD* parity, WORD* stop) {
  DWORD b = 0;
  unsigned d = 0;
  WORD p = parity ? *parity : 0;
  WORD s = 1;
  WORD count = 0;
  const auto done = [&](WORD result) {
    if (baud) *baud = b;
    if (data) *data = static_cast<WORD>(d);
    if (parity) *parity = p;
    if (stop) *stop = s;
    return result;
  };
  if (!text) return done(0);
  int state = 0;
  const char* word = nullptr;  // rest of the parity word still to match
  for (const char* c = text; *c; ++c) {
    const char ch = *c;
    switch (state) {
      case 0:
        if (is_digit(ch)) {
          b = static_cast<DWORD>(ch - '0');
          ++count;
          state = 1;
        }
        break;
      case 1:
        if (is_digit(ch))
          b = b * 10 + static_cast<DWORD>(ch - '0');
        else
          state = 2;
        break;
      case 2:
        if (is_digit(ch)) {
          d = static_cast<unsigned>(ch - '0');
          ++count;
          state = 3;
        }
        break;
      case 3:
        if (is_digit(ch))
          d = (d * 10 + static_cast<unsigned>(ch - '0')) & 0xFFFF;
        else
          state = 4;
        break;
      case 4:
        if (is_space(ch) || ch == '/') break;
        if (cpchar(ch, 'e')) {
          p = 'e';
          word = "ven";
        } else if (cpchar(ch, 'n')) {
          p = 'n';
          word = "one";
        } else if (cpchar(ch, 'o')) {
          p = 'o';
          word = "dd";
        } else {
          return done(count);
        }
        ++count;
        state = 5;
        break;
      case 5:
        if (*word && cpchar(ch, *word)) {
          ++word;
        } else if (ch == '/' || is_space(ch)) {
          state = 8;
        } else {
          return done(static_cast<WORD>(count - 1));
        }
        break;
      default:  // 8: before the stop bits
        if (is_space(ch) || ch == '/') break;
        if (is_digit(ch)) {
          s = static_cast<WORD>(ch - '0');
          return done(static_cast<WORD>(count + 1));
        }
        return done(count);
    }
  }
  return done(count);
}

void comm_format_defaults(WORD fields, DWORD* baud, WORD* data, WORD* parity, WORD* stop) {
  if (fields < 1) *baud = 9600;
  if (fields < 2) *data = 7;
  if (fields < 3) *parity = 'e';
  if (fields < 4) *stop = 2;
}

BOOL set_custom_speed(int speed, int fd) {
  SERIAL_INFO info{};
  if (serial_device_ops.get_serial(fd, &info) < 0) return FALSE;
  int divisor = speed > 0 ? info.baud_base / speed : 0;
  if (divisor == 0) divisor = 1;
  info.custom_divisor = divisor;
  info.flags = (info.flags & ~SERIAL_SPD_MASK) | SERIAL_SPD_CUST;
  if (serial_device_ops.set_serial(fd, &info) < 0) return FALSE;
  serial_device_ops.tcflush(fd, TCIOFLUSH);
  return TRUE;
}

BOOL serial_port_baudrateset(int port, int baud) {
  if (!serial_enable || port < 0 || port >= ASYNC_PORT_COUNT) return FALSE;
  const int fd = comasync_port_fd(static_cast<WORD>(port));
  struct termios kept{};
  if (fd < 0 || serial_device_ops.tcgetattr(fd, &kept) != 0) {
    std_printf("\n%s [perror: %s]", "Fail to set baud rate ", strerror(fd < 0 ? EBADF : errno));
    return FALSE;
  }
  // The speed changes on the device's current settings, so that a speed change alone
  // never leaves the line with 5 data bits and its receiver off.
  for (const SpeedRow& row : kSpeeds) {
    if (row.baud != baud) continue;
    if (apply_speed(fd, kept, row.code)) return TRUE;
    std_printf("\n%s [perror: %s]", "Fail to set baud rate ", strerror(errno));
    serial_device_ops.tcsetattr(fd, TCSANOW, &kept);
    return FALSE;
  }
  if (!apply_speed(fd, kept, B38400)) {
    std_printf("\n%s [perror: %s]", "Fail to set 38400 baud rate ", strerror(errno));
    serial_device_ops.tcsetattr(fd, TCSANOW, &kept);
    return FALSE;
  }
  if (!set_custom_speed(baud, fd)) {
    std_printf("\n%s [perror: %s]", "Fail to set non standarded baud rate ", strerror(errno));
    serial_device_ops.tcsetattr(fd, TCSANOW, &kept);
    return FALSE;
  }
  return TRUE;
}

int serial_port_setdsp(int port, int data_bits, int stop_bits, int parity, int) {
  if (!serial_enable || port < 0 || port >= ASYNC_PORT_COUNT) return 0;
  // Every value is checked before anything changes: a refused one leaves the line
  // as it was.
  tcflag_t size = 0;
  if (data_bits == 7) {
    size = CS7;
  } else if (data_bits == 8) {
    size = CS8;
  } else {
    std_printf("\n%s [perror: %s]", "Unsupported data size ", strerror(EINVAL));
    return -1;
  }
  const int letter = (parity >= 'A' && parity <= 'Z') ? parity - 'A' + 'a' : parity;
  if (letter != 'e' && letter != 'o' && letter != 'n') {
    std_printf("\n%s [perror: %s]", "Do not support parity ", strerror(EINVAL));
    return -1;
  }
  if (stop_bits != 1 && stop_bits != 2) {
    std_printf("\n%s [perror: %s]", "Do not support stopbit ", strerror(EINVAL));
    return -1;
  }
  const int fd = comasync_port_fd(static_cast<WORD>(port));
  struct termios t{};
  if (fd < 0 || serial_device_ops.tcgetattr(fd, &t) != 0) {
    std_printf("\n%s [perror: %s]", "Fail to get line settings ", strerror(fd < 0 ? EBADF : errno));
    return -1;
  }
  const bool break_mode = async_port_ctrl[port].allow_break_char != FALSE;
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cflag = (t.c_cflag & ~CSIZE) | size;
  if (letter == 'n') {
    t.c_cflag &= ~PARENB;
    t.c_iflag &= ~INPCK;
  } else {
    t.c_cflag |= PARENB;
    if (letter == 'o')
      t.c_cflag |= PARODD;
    else
      t.c_cflag &= ~PARODD;
    if (!break_mode) t.c_iflag |= INPCK;
  }
  if (stop_bits == 2)
    t.c_cflag |= CSTOPB;
  else
    t.c_cflag &= ~CSTOPB;
  // Input arrives unchanged: no CR/LF mapping, no stripping, no XON/XOFF flow control.
  t.c_iflag &= ~(ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF);
  t.c_oflag = 0;
  t.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  // Break-character mode marks a break as 0xFF 0x00 0x00 and doubles a received 0xFF;
  // any other mode takes the bytes as they come, also after a port that was in it.
  if (break_mode)
    t.c_iflag |= IGNPAR | PARMRK;
  else
    t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
  serial_device_ops.tcflush(fd, TCIOFLUSH);
  if (serial_device_ops.tcsetattr(fd, TCSANOW, &t) != 0) {
    std_printf("\n%s [perror: %s]", "Fail to set line settings ", strerror(errno));
    return -1;
  }
  return 0;
}

void AsyncPortFormat(WORD port, const char* format) {
  if (port > ASYNC_PORT_COUNT) return;
  DWORD baud = 0;
  WORD data = 0, parity = 0, stop = 0;
  comasync_format_record(port, format, &baud, &data, &parity, &stop);
  std_printf("\nAsyncPortFormat lport %u baud %u data %d par %c stop %d ", port, baud, data, parity, stop);
  if (port >= ASYNC_PORT_COUNT || comasync_port_fd(port) < 0) {
    REPORT_ERROR(RPT_INFO, "Port not yet installed: not reformatted ");
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(async_port_ctrl[port].port_rcs);
  comasync_apply_format(port, baud, data, parity, stop);
  std_printf("\nAsync_installEx lport %u baud %u data %d par %c stop %d ", port, baud, data, parity, stop);
}

void comasync_apply_format(WORD port, DWORD baud, WORD data, WORD parity, WORD stop) {
  // A device that is down takes the port's format when it is opened again.
  if (comasync_device_down(port)) return;
  // The line values are checked first: a refused one changes neither speed nor line.
  if ((data != 7 && data != 8) || (stop != 1 && stop != 2) ||
      !(cpchar(static_cast<char>(parity), 'e') || cpchar(static_cast<char>(parity), 'o') ||
        cpchar(static_cast<char>(parity), 'n'))) {
    serial_port_setdsp(port, data, stop, parity, 16);
    return;
  }
  if (serial_port_baudrateset(port, static_cast<int>(baud))) {
    comm_async_port_error[port] = static_cast<char>(comm_async_port_error[port] & ~1);
  } else {
    comm_async_port_error[port] = static_cast<char>(comm_async_port_error[port] | 1);
    REPORT_ERROR(RPT_WARNING, "BAUD RATE INVALID FOR PORT !");
  }
  serial_port_setdsp(port, data, stop, parity, 16);
}
