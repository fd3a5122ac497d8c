// Test support: a Sony MVS-8000 (or MVS-8000X) switcher played on a pty, from its wire
// format alone. Frames are a length byte and that many bytes. The switcher answers the
// unframed 0x30 that follows a break with 0x84, a source-name frame (20 F0 10 k name;
// the X: 20 F0 50 k-high k-low name) with 0x84 (0x85 when told to refuse one), and a
// bus status request with a frame of the bus's reply prefix (the request with bit 7 of
// its second byte set) and the bus's state (unless told to keep silent on it); it pushes
// unsolicited status messages on demand. Any other byte is kept as a protocol error. The test links the slave's path
// where the program looks for its serial device. No program header here.
#pragma once

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeMvs8000 {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit FakeMvs8000(bool x_build = false) : x_(x_build) {
    if (!pty_.open()) {
      ok_ = false;
      return;
    }
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeMvs8000() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  FakeMvs8000(const FakeMvs8000&) = delete;
  FakeMvs8000& operator=(const FakeMvs8000&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // The state bytes a request (without its length byte) is answered with.
  void set_state(const Bytes& request, const Bytes& state) {
    std::lock_guard<std::mutex> g(lock_);
    state_[request] = state;
  }
  // Sends one status message (its length byte first) at once.
  bool push(const Bytes& message) {
    Bytes frame = {static_cast<uint8_t>(message.size())};
    frame.insert(frame.end(), message.begin(), message.end());
    std::lock_guard<std::mutex> g(lock_);
    return write_all(frame);
  }
  // The next name frame is refused with 0x85.
  void refuse_next_name() { refuse_name_ = true; }
  // Breaks are answered (0x84) or ignored.
  void answer_breaks(bool on) { answer_breaks_ = on; }
  // Requests are answered or ignored.
  void answer_requests(bool on) { answer_requests_ = on; }
  // This request (without length byte) goes unanswered from now on.
  void silence(const Bytes& request) {
    std::lock_guard<std::mutex> g(lock_);
    silenced_.push_back(request);
  }

  // Status requests received (without length byte), in order.
  std::vector<Bytes> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  size_t request_count() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_.size();
  }
  // How often this request came.
  size_t request_count(const Bytes& request) {
    std::lock_guard<std::mutex> g(lock_);
    size_t n = 0;
    for (const Bytes& r : requests_) n += r == request;
    return n;
  }
  // Names received as "<k>:<name>", in order.
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> g(lock_);
    return names_;
  }
  // Every frame received (length byte included) and the 0x30 of each break, in order.
  std::vector<Bytes> frames() {
    std::lock_guard<std::mutex> g(lock_);
    return frames_;
  }
  int breaks() const { return breaks_; }
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
  }
  static bool wait_until(const std::function<bool()>& pred, long ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

 private:
  bool write_all(const Bytes& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = write(pty_.master, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EAGAIN) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool is_name(const Bytes& f) const {
    return f.size() >= (x_ ? 5u : 4u) && f[0] == 0x20 && f[1] == 0xF0 && f[2] == (x_ ? 0x50 : 0x10);
  }
  // The request forms the switcher knows.
  bool is_request(const Bytes& f) const {
    if (f.size() == 3 && f[0] == 0x24 && f[2] == 0xFF) return true;
    if (f.size() == 3 && (f[0] == 0x14 || f[0] == 0x15) && f[2] == 0x10) return true;
    if (f.size() == 2 && f[0] >= 0x30 && f[0] <= 0x60) return true;
    if (f.size() == 2 && f[0] <= (x_ ? 0x05 : 0x03)) return true;
    return f.size() == 2 && f[0] == 0x29 && x_;
  }
  Bytes default_state(const Bytes& f) const {
    if (f[0] == 0x24) return x_ ? Bytes{0, 0, 0, 0, 0} : Bytes{0, 0, 0};
    return x_ ? Bytes{0x00, 0x01} : Bytes{0x01};
  }
  // A complete frame (length byte excluded); the lock is held.
  void frame(const Bytes& f) {
    Bytes whole = {static_cast<uint8_t>(f.size())};
    whole.insert(whole.end(), f.begin(), f.end());
    frames_.push_back(whole);
    if (is_name(f)) {
      const size_t head = x_ ? 5 : 4;
      const int k = x_ ? (f[3] << 8) | f[4] : f[3];
      names_.push_back(std::to_string(k) + ":" + std::string(f.begin() + static_cast<long>(head), f.end()));
      write_all({static_cast<uint8_t>(refuse_name_.exchange(false) ? 0x85 : 0x84)});
      return;
    }
    if (!is_request(f)) {
      errors_.push_back("unknown frame of " + std::to_string(f.size()) + " bytes");
      return;
    }
    requests_.push_back(f);
    if (!answer_requests_) return;
    for (const Bytes& s : silenced_)
      if (s == f) return;
    Bytes reply = f;
    reply[1] = static_cast<uint8_t>(reply[1] | 0x80);
    const auto s = state_.find(f);
    const Bytes state = s != state_.end() ? s->second : default_state(f);
    reply.insert(reply.end(), state.begin(), state.end());
    Bytes out = {static_cast<uint8_t>(reply.size())};
    out.insert(out.end(), reply.begin(), reply.end());
    write_all(out);
  }
  void take(uint8_t b) {
    std::lock_guard<std::mutex> g(lock_);
    if (expected_ > 0) {
      pending_.push_back(b);
      if (pending_.size() == expected_) {
        expected_ = 0;
        frame(pending_);
        pending_.clear();
      }
      return;
    }
    if (b == 0x30) {
      ++breaks_;
      frames_.push_back({0x30});
      if (answer_breaks_) write_all({0x84});
      return;
    }
    if (b >= 1 && b <= 22) {
      expected_ = b;
      pending_.clear();
      return;
    }
    errors_.push_back("stray byte " + std::to_string(b));
  }
  void run() {
    while (running_) {
      pollfd p{pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[256];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      for (ssize_t i = 0; i < n; ++i) take(buffer[i]);
    }
  }

  PtyEnd pty_;
  bool x_;
  bool ok_ = true;
  std::atomic<bool> running_{false};
  std::atomic<bool> refuse_name_{false};
  std::atomic<bool> answer_breaks_{true};
  std::atomic<bool> answer_requests_{true};
  std::atomic<int> breaks_{0};
  std::thread thread_;
  std::mutex lock_;
  size_t expected_ = 0;
  Bytes pending_;
  std::map<Bytes, Bytes> state_;
  std::vector<Bytes> requests_;
  std::vector<Bytes> silenced_;
  std::vector<Bytes> frames_;
  std::vector<std::string> names_;
  std::vector<std::string> errors_;
};

}  // namespace qmxtest
