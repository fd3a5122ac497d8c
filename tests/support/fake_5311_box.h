// Test support: a serial 5311 GPI box played on the master side of a pty. The box reads
// poll requests strictly (F0, a count N of at most 64, N triples of ascending group
// numbers with bit 7 clear and a zero third byte, the two 7-bit checksum bytes of the
// 16-bit sum of N and the triples, F1) and answers each good request with one pair per
// requested group from its scripted inputs: bits 0-5 the group and bit 6 input 0, then
// inputs 1-7 in bits 0-6. A bad request is counted and not answered. A box of the second
// kind (`framed`) answers with one frame in the request's own format instead: F0, N, a
// triple per requested group (bits 0-5 the group, bit 6 input 0; inputs 1-7; 00), the
// two 7-bit checksum bytes and F1. No program header.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class Fake5311Box {
 public:
  // One decoded request: (group, outputs of the group) in request order.
  using Request = std::vector<std::pair<int, uint8_t>>;

  explicit Fake5311Box(bool framed = false) : framed_(framed) {
    if (!pty_.open()) return;
    running_ = true;
    thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~Fake5311Box() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
  }
  Fake5311Box(const Fake5311Box&) = delete;
  Fake5311Box& operator=(const Fake5311Box&) = delete;

  bool ok() const { return pty_.master >= 0 && pty_.slave >= 0; }
  const std::string& slave_path() const { return pty_.slave_path; }
  bool slave_settings(termios* t) const { return tcgetattr(pty_.slave, t) == 0; }

  // Input 8g + b of the box.
  void set_input(int input, bool on) {
    std::lock_guard<std::mutex> g(lock_);
    const uint8_t bit = static_cast<uint8_t>(1u << (input % 8));
    uint8_t& s = inputs_[static_cast<size_t>(input / 8) % 64];
    s = static_cast<uint8_t>(on ? (s | bit) : (s & ~bit));
  }
  // Stops or resumes answering (the box stays silent but keeps reading).
  void set_answering(bool on) { answering_ = on; }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  // The outputs the box was last asked for in group `group`; -1 when the last request
  // did not hold the group, or none came yet.
  int last_outputs(int group) {
    std::lock_guard<std::mutex> g(lock_);
    if (requests_.empty()) return -1;
    for (const auto& [asked, outputs] : requests_.back())
      if (asked == group) return outputs;
    return -1;
  }
  // The raw bytes of every good request, in order.
  std::vector<std::vector<uint8_t>> raw_requests() {
    std::lock_guard<std::mutex> g(lock_);
    return raw_;
  }
  int protocol_errors() const { return errors_; }

 private:
  // Takes every whole frame from the front of pending_; false while one is incomplete.
  bool take_frame() {
    size_t start = 0;
    while (start < pending_.size() && pending_[start] != 0xF0) {
      ++errors_;  // bytes outside a frame
      ++start;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(start));
    if (pending_.size() < 2) return false;
    const size_t n = pending_[1];
    if (n > 64) {
      ++errors_;
      pending_.erase(pending_.begin());
      return true;
    }
    const size_t length = 3 * n + 5;
    if (pending_.size() < length) return false;
    std::vector<uint8_t> frame(pending_.begin(), pending_.begin() + static_cast<long>(length));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
    unsigned sum = static_cast<unsigned>(n);
    bool good = frame[length - 1] == 0xF1;
    Request request;
    int last = -1;
    for (size_t k = 0; k < n; ++k) {
      const uint8_t b0 = frame[2 + 3 * k], b1 = frame[3 + 3 * k], b2 = frame[4 + 3 * k];
      if ((b0 & 0x80) || (b1 & 0x80) || b2 != 0) good = false;
      const int group = b0 & 0x3F;
      if (group <= last) good = false;
      last = group;
      sum += b0 + b1 + b2;
      request.push_back({group, static_cast<uint8_t>(((b0 >> 6) & 1) | (b1 << 1))});
    }
    sum &= 0xFFFF;
    if (frame[2 + 3 * n] != (sum & 0x7F) || frame[3 + 3 * n] != ((sum >> 7) & 0x7F)) good = false;
    if (!good) {
      ++errors_;
      return true;
    }
    std::vector<uint8_t> answer;
    {
      std::lock_guard<std::mutex> g(lock_);
      requests_.push_back(request);
      raw_.push_back(frame);
      for (const auto& [group, outputs] : request) {
        const uint8_t state = inputs_[static_cast<size_t>(group)];
        answer.push_back(static_cast<uint8_t>(group | ((state & 1) << 6)));
        answer.push_back(static_cast<uint8_t>(state >> 1));
        if (framed_) answer.push_back(0x00);
      }
    }
    if (framed_ && !answer.empty()) answer = framed_answer(answer);
    if (answering_ && !answer.empty()) {
      const ssize_t w = write(pty_.master, answer.data(), answer.size());
      if (w != static_cast<ssize_t>(answer.size())) ++errors_;
    }
    return true;
  }

  // The group triples framed as a request is: F0, N, the triples, checksum, F1.
  static std::vector<uint8_t> framed_answer(const std::vector<uint8_t>& triples) {
    const uint8_t n = static_cast<uint8_t>(triples.size() / 3);
    unsigned sum = n;
    for (uint8_t b : triples) sum += b;
    std::vector<uint8_t> out;
    out.reserve(triples.size() + 5);
    out.push_back(0xF0);
    out.push_back(n);
    for (uint8_t b : triples) out.push_back(b);
    out.push_back(static_cast<uint8_t>(sum & 0x7F));
    out.push_back(static_cast<uint8_t>((sum >> 7) & 0x7F));
    out.push_back(0xF1);
    return out;
  }

  void run() {
    while (running_) {
      pollfd p = {pty_.master, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      uint8_t buffer[512];
      const ssize_t n = read(pty_.master, buffer, sizeof buffer);
      if (n <= 0) continue;
      pending_.insert(pending_.end(), buffer, buffer + n);
      while (take_frame()) {
      }
    }
  }

  const bool framed_;
  PtyEnd pty_;
  std::vector<uint8_t> pending_;  // the box thread's own
  std::array<uint8_t, 64> inputs_{};
  std::vector<Request> requests_;
  std::vector<std::vector<uint8_t>> raw_;
  std::atomic<int> errors_{0};
  std::atomic<bool> answering_{true};
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex lock_;
};

}  // namespace qmxtest
