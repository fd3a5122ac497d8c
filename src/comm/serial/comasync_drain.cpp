// The bounded wait for a port's transmitter to go idle before the port stops (see
// comasync.h).
#include <chrono>
#include <thread>

#include "comm/serial/comasync.h"
#include "comm/serial/serdev.h"

namespace {

constexpr auto kDrainPoll = std::chrono::milliseconds(2);

// Bits of one character on the line at the port's format.
DWORD line_bits(WORD port, DWORD* baud) {
  DWORD b = 0;
  WORD data = 0, parity = 0, stop = 0;
  const WORD fields = get_comm_format(comm_async_format[port], &b, &data, &parity, &stop);
  comm_format_defaults(fields, &b, &data, &parity, &stop);
  *baud = b;
  const bool parity_bit = parity != 0 && parity != 'n' && parity != 'N';
  return 1u + data + (parity_bit ? 1u : 0u) + stop;
}

// The device's own output queue is empty (or the device cannot tell).
bool device_drained(WORD port) {
  const int fd = comasync_port_fd(port);
  if (fd < 0 || serial_device_ops.output_queued == nullptr) return true;
  int queued = 0;
  return serial_device_ops.output_queued(fd, &queued) != 0 || queued <= 0;
}

}  // namespace

DWORD comasync_line_time(WORD port, DWORD bytes) {
  if (port >= ASYNC_PORT_COUNT || bytes == 0) return 0;
  DWORD baud = 0;
  const DWORD bits = line_bits(port, &baud);
  // A baud rate of 0 (a format without one) counts as the default's.
  const unsigned long long rate = baud != 0 ? baud : 9600;
  const unsigned long long on_line_us = (1000000ull * bits * bytes + rate - 1) / rate;
  const unsigned long long total_us = on_line_us + 1ull * serial_tx_delay * bytes;
  return static_cast<DWORD>((total_us + 999) / 1000);
}

DWORD comasync_pacing_time(DWORD bytes, WORD burst, WORD pause_ms) {
  if (burst == 0) return 0;
  return static_cast<DWORD>(pause_ms) * ((bytes + burst) / burst);
}

BOOL comasync_tx_drain(WORD port, DWORD bytes_left, DWORD pause_ms, BOOL (*idle)(WORD port, const void* context),
                       const void* context) {
  if (port >= ASYNC_PORT_COUNT) return FALSE;
  const DWORD bound = comasync_line_time(port, bytes_left) + pause_ms + COMASYNC_DRAIN_SLACK_MS;
  // The deadline is on the monotonic clock: the unit's wall clock follows time code.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound);
  for (;;) {
    if ((idle == nullptr || idle(port, context)) && device_drained(port)) return TRUE;
    if (std::chrono::steady_clock::now() >= deadline) return FALSE;
    std::this_thread::sleep_for(kDrainPoll);
  }
}
