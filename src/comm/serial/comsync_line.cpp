// The synchronous port's line (see comsync_line.h).
#include "comm/serial/comsync_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "comm/serial/comsync.h"
#include "exec/thread_stack.h"
#include "platform/dbgout.h"
#include "platform/paths.h"

namespace {

constexpr const char* kDevicePath[SYNC_PORT_COUNT] = {"/dev/ttySB0", "/dev/ttySB1"};
// Running the FCS on over the complemented check bytes of an intact frame always ends in this one
// value, so the receiver need not split them off to compare.
constexpr WORD kFcsGood = 0xF0B8;      // the FCS-16 over a frame and its check sequence
// Applies to each wait, not to the whole frame: a slow line that keeps taking bytes may need
// longer in total.
constexpr int kWriteWaitMs = 100;      // a line that takes no bytes for this long drops the frame
constexpr int kHangupPauseMs = 20;     // a hung-up device is looked at again after this

// An fd of -1 means no line. While the reader runs, rx and rx_room are its own; senders take
// tx_lock, and comsync_line_close joins the reader before it closes the descriptors.
struct SYNC_LINE {
  int fd = -1;
  int wake = -1;  // eventfd: tells the reader to stop
  std::atomic<bool> stop{false};
  std::thread reader;
  std::mutex tx_lock;  // one frame on the line at a time
  std::vector<BYTE> rx_room;
  SYNC_LINE_RX rx{};
};
SYNC_LINE lines[SYNC_PORT_COUNT];

void deliver(const BYTE* frame, WORD size, int status, void* context) {
  // The context is the port number itself carried in a pointer, not an address, so it must not be
  // dereferenced.
  const WORD port = static_cast<WORD>(reinterpret_cast<uintptr_t>(context));
  comsync_frame_deliver(port, frame, size, status);
}

void read_line(WORD port) {
  thread_signal_stack_install();
  SYNC_LINE& l = lines[port];
  BYTE chunk[512];
  while (!l.stop.load(std::memory_order_acquire)) {
    pollfd p[2] = {{l.fd, POLLIN, 0}, {l.wake, POLLIN, 0}};
    // After a failed poll, such as one interrupted by a signal, revents says nothing, so the loop
    // starts over with the stop test.
    if (poll(p, 2, -1) < 0) continue;
    // Looked at before the data, so a close is not held up by a busy line; bytes still waiting are
    // left unread.
    if (p[1].revents & POLLIN) break;
    if (p[0].revents & POLLIN) {
      const ssize_t n = read(l.fd, chunk, sizeof chunk);
      if (n > 0) {
        comsync_line_feed(l.rx, chunk, static_cast<size_t>(n), deliver, reinterpret_cast<void*>(uintptr_t{port}));
        continue;
      }
    }
    // Poll reports these conditions unasked and without waiting. They are handled after the read,
    // so that bytes left by a far side that hung up are still taken first.
    if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      // Nobody on the far side for now: look again shortly rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(kHangupPauseMs));
    }
  }
}

bool write_all(int fd, const BYTE* bytes, size_t count) {
  while (count) {
    const ssize_t n = write(fd, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd p = {fd, POLLOUT, 0};
    // Covers a timeout and a failed poll. Bytes already written stay on the line without a closing
    // flag; the next frame's opening flag ends that fragment at a comsync_line_feed receiver.
    if (poll(&p, 1, kWriteWaitMs) <= 0) return false;
  }
  return true;
}

}  // namespace

// Works low bit first. The single byte 0xFF turns the preset into 0xFF00, and eight plain shifts
// leave 0x00FF; no bytes at all give 0xFFFF.
WORD comsync_line_fcs(const BYTE* data, size_t size) {
  WORD fcs = 0xFFFF;
  for (size_t i = 0; i < size; ++i) {
    fcs = static_cast<WORD>(fcs ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) fcs = static_cast<WORD>((fcs & 1) ? (fcs >> 1) ^ 0x8408 : fcs >> 1);
  }
  return fcs;
}

size_t comsync_line_encode(const BYTE* frame, WORD size, BYTE* out, size_t out_size) {
  const WORD fcs = static_cast<WORD>(~comsync_line_fcs(frame, size));
  const BYTE check[2] = {static_cast<BYTE>(fcs & 0xFF), static_cast<BYTE>(fcs >> 8)};
  size_t at = 0;
  // Counts on past the end of `out` without writing there, so the final test sees the full length
  // needed. After a return of 0, `out` may hold the start of the line form.
  auto put = [&](BYTE b) {
    if (at < out_size) out[at] = b;
    ++at;
  };
  auto put_stuffed = [&](BYTE b) {
    // 0x7E goes out as 0x7D 0x5E, and 0x7D as 0x7D 0x5D.
    if (b == SYNC_LINE_FLAG || b == SYNC_LINE_ESCAPE) {
      put(SYNC_LINE_ESCAPE);
      put(static_cast<BYTE>(b ^ SYNC_LINE_FLIP));
    } else {
      put(b);
    }
  };
  put(SYNC_LINE_FLAG);
  for (WORD i = 0; i < size; ++i) put_stuffed(frame[i]);
  // The check bytes can take the value of a flag or escape too, so they are stuffed like data. A
  // frame of just 0xFF becomes 7E FF 00 FF 7E.
  put_stuffed(check[0]);
  put_stuffed(check[1]);
  put(SYNC_LINE_FLAG);
  return at <= out_size ? at : 0;
}

// All progress is kept in `rx`, so a frame may be split anywhere between calls, even between an
// escape and its byte.
void comsync_line_feed(SYNC_LINE_RX& rx, const BYTE* bytes, size_t count, SYNC_LINE_SINK sink, void* context) {
  for (size_t i = 0; i < count; ++i) {
    const BYTE b = bytes[i];
    if (b == SYNC_LINE_FLAG) {
      // 0x7D right before a flag aborts the frame.
      const bool whole = !rx.discard && !rx.escape;
      // An opening flag arrives here with length 0 and yields nothing, so frames may share a flag
      // or have several between them. The upper limit keeps the size within a WORD.
      if (whole && rx.length >= 3 && rx.length - 2 <= 0xFFFF) {
        const int status = comsync_line_fcs(rx.frame, rx.length) == kFcsGood ? 0 : 4;
        sink(rx.frame, static_cast<WORD>(rx.length - 2), status, context);
      }
      rx.length = 0;
      rx.escape = false;
      rx.discard = false;
      continue;
    }
    if (rx.discard) continue;
    // A second 0x7D straight after an escape is not a new escape: it is decoded as data, to 0x5D.
    if (b == SYNC_LINE_ESCAPE && !rx.escape) {
      rx.escape = true;
      continue;
    }
    const BYTE value = rx.escape ? static_cast<BYTE>(b ^ SYNC_LINE_FLIP) : b;
    rx.escape = false;
    if (rx.length >= rx.capacity) {
      // The rest of an overlong frame is skipped up to its flag, which clears the mark for the
      // next frame.
      rx.discard = true;
      continue;
    }
    rx.frame[rx.length++] = value;
  }
}

BOOL comsync_line_open(WORD port, WORD rbuf_size) {
  if (port >= SYNC_PORT_COUNT) return FALSE;
  // Assigning a new thread over one still joinable would end the program, so an earlier reader is
  // stopped first.
  comsync_line_close(port);
  char path[512];
  if (!qmx_root_resolve(path, sizeof path, kDevicePath[port])) return FALSE;
  if (access(path, F_OK) != 0) return FALSE;  // no line: the port stays as it always was
  SYNC_LINE& l = lines[port];
  // Non-blocking, so that write_all can limit its waits with poll instead of hanging in write.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std_printf("\nCan not open sync port %s [perror: %s]", kDevicePath[port], strerror(errno));
    return FALSE;
  }
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    // Raw mode stops the tty from echoing, translating or interpreting frame bytes. A device
    // without terminal settings is used as it is.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
  }
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake < 0) {
    std_printf("\nCan not open sync port %s [perror: %s]", kDevicePath[port], strerror(errno));
    close(fd);
    return FALSE;
  }
  // Room for the longest frame the receive area takes and its check sequence.
  l.rx_room.assign(static_cast<size_t>(rbuf_size) + 2, 0);
  l.rx = SYNC_LINE_RX{l.rx_room.data(), l.rx_room.size(), 0, false, false};
  l.fd = fd;
  l.wake = wake;
  l.stop.store(false, std::memory_order_release);
  // Started last: the reader uses the descriptors and rx without a lock, so they must be set
  // before it runs.
  l.reader = std::thread(read_line, port);
  std_printf("\nSync line lport %u on %s ", port, kDevicePath[port]);
  return TRUE;
}

// Must not be called from the port's receive handler: that runs on the reader thread, which cannot
// join itself.
void comsync_line_close(WORD port) {
  if (port >= SYNC_PORT_COUNT) return;
  SYNC_LINE& l = lines[port];
  if (l.reader.joinable()) {
    l.stop.store(true, std::memory_order_release);
    const uint64_t one = 1;
    if (write(l.wake, &one, sizeof one) < 0) std_printf("\nSync line lport %u: wake-up lost ", port);
    l.reader.join();
  }
  // Waits for a frame being sent, so its descriptor is not closed under it.
  std::lock_guard<std::mutex> hold(l.tx_lock);
  if (l.fd >= 0) close(l.fd);
  if (l.wake >= 0) close(l.wake);
  l.fd = -1;
  l.wake = -1;
}

void comsync_line_send(WORD port, const BYTE* frame, WORD size) {
  if (port >= SYNC_PORT_COUNT || !frame) return;
  SYNC_LINE& l = lines[port];
  std::lock_guard<std::mutex> hold(l.tx_lock);
  if (l.fd < 0) return;
  // Worst case every byte stuffed, plus the check sequence and two flags.
  std::vector<BYTE> out(static_cast<size_t>(size) * 2 + 6);
  // The buffer holds the worst case: 10 bytes need at most 20, plus 4 for the check sequence and 2
  // flags, which is 26.
  const size_t n = comsync_line_encode(frame, size, out.data(), out.size());
  if (n && !write_all(l.fd, out.data(), n)) std_printf("\nSync line lport %u: frame not sent [%s] ", port, strerror(errno));
}
