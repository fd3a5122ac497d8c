// Test support: a strict fake Telex ADAM intercom on a pty master. It reads the
// unit's frames (a text ended by CR, or by two uppercase hexadecimal checksum digits
// and LF), checks every frame's trailer (a frame whose checksum is wrong, lower-case
// or missing before its LF counts as bad), keeps every frame and the label writes it
// took, and answers each frame with one line: a scripted line when one is queued,
// else "OK" to the sync, the init string and a label write, the stored label (four
// blanks when none) to a source-label query, and "!" to anything else. In checksum
// mode its lines carry their checksum and end in LF, else they end in CR. It can be
// made silent (no answers) and can send raw bytes; scripted answers replace the next
// frames' answers, so that every frame still gets exactly one line.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/peer_thread.h"
#include "support/pty_end.h"

namespace qmxtest {

class FakeAdamIntercom {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FakeAdamIntercom(bool checksum_mode) : checksum_(checksum_mode) {
    ok_ = pty_.open();
    if (ok_) thread_ = qmxtest::peer_thread([this] { run(); });
  }
  ~FakeAdamIntercom() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  FakeAdamIntercom(const FakeAdamIntercom&) = delete;
  FakeAdamIntercom& operator=(const FakeAdamIntercom&) = delete;

  bool ok() const { return ok_; }
  const std::string& slave_path() const { return pty_.slave_path; }
  int slave() const { return pty_.slave; }

  // The checksum digits of a text: the two's complement of its byte sum.
  static std::string checksum_of(const std::string& text) {
    unsigned sum = 0;
    for (unsigned char c : text) sum += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return digits;
  }
  // A line as the intercom sends it in either mode.
  static std::string line(const std::string& text, bool checksum) {
    return checksum ? text + checksum_of(text) + "\n" : text + "\r";
  }

  void set_checksum_mode(bool on) {
    std::lock_guard<std::mutex> lock(mx_);
    checksum_ = on;
  }
  void set_silent(bool silent) { silent_ = silent; }
  // The next frames are answered with these texts (each sent as a line of the mode).
  void script(const std::vector<std::string>& texts) {
    std::lock_guard<std::mutex> lock(mx_);
    for (const std::string& t : texts) scripted_.push_back({false, t});
  }
  // The next frame is answered with these bytes as they stand.
  void script_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    scripted_.push_back({true, bytes});
  }
  // The frame that matches `frame_text` is answered with `answer` (raw bytes) instead.
  void answer_once(const std::string& frame_text, const std::string& answer) {
    std::lock_guard<std::mutex> lock(mx_);
    once_[frame_text] = answer;
  }
  // The label the intercom holds for a source, as if written before.
  void set_label(const std::string& source, const std::string& label) {
    std::lock_guard<std::mutex> lock(mx_);
    labels_[source] = label;
  }
  bool send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> lock(mx_);
    return write_all(bytes);
  }

  // The texts of the frames received so far (trailer removed), in order.
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> lock(mx_);
    return frames_;
  }
  // The frames with their trailers, as on the wire.
  std::vector<std::string> wire_frames() {
    std::lock_guard<std::mutex> lock(mx_);
    return wire_;
  }
  std::string received() {
    std::lock_guard<std::mutex> lock(mx_);
    return raw_;
  }
  int bad_trailers() {
    std::lock_guard<std::mutex> lock(mx_);
    return bad_;
  }
  std::map<std::string, std::string> labels() {
    std::lock_guard<std::mutex> lock(mx_);
    return labels_;
  }
  size_t count_of(const std::string& wire_frame) {
    std::lock_guard<std::mutex> lock(mx_);
    size_t n = 0;
    for (const std::string& w : wire_)
      if (w == wire_frame) ++n;
    return n;
  }
  size_t frame_count() {
    std::lock_guard<std::mutex> lock(mx_);
    return wire_.size();
  }
  static bool wait_until(const std::function<bool()>& pred, long ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
  }
  // Waits until the wire frame has been seen `times` times.
  bool wait_for(const std::string& wire_frame, long ms = 10000, size_t times = 1) {
    return wait_until([&] { return count_of(wire_frame) >= times; }, ms);
  }

 private:
  bool write_all(const std::string& bytes) {
    size_t at = 0;
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (at < bytes.size() && Clock::now() < end) {
      const ssize_t n = ::write(pty_.master, bytes.data() + at, bytes.size() - at);
      if (n > 0)
        at += static_cast<size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return at == bytes.size();
  }

  static bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

  // One frame ended by `end` (mutex held): kept, checked and answered.
  void frame(const std::string& body, char end) {
    std::string text = body;
    bool good = true;
    if (end == '\n') {
      if (text.size() < 3 || !upper_hex(text[text.size() - 2]) || !upper_hex(text[text.size() - 1])) {
        good = false;
      } else {
        const std::string digits = text.substr(text.size() - 2);
        text.resize(text.size() - 2);
        good = digits == checksum_of(text);
      }
    } else if (text.empty()) {
      good = false;
    }
    wire_.push_back(body + end);
    frames_.push_back(text);
    if (!good) ++bad_;
    if (silent_) return;
    const auto once = once_.find(text);
    if (once != once_.end()) {
      const std::string answer = once->second;
      once_.erase(once);
      write_all(answer);
      return;
    }
    if (!scripted_.empty()) {
      const auto [raw, t] = scripted_.front();
      scripted_.pop_front();
      write_all(raw ? t : line(t, checksum_));
      return;
    }
    write_all(line(answer_for(text), checksum_));
  }

  std::string answer_for(const std::string& text) {
    if (text == "OK" || text == "CSM+") return "OK";
    const size_t q = text.find('?');
    if (text.rfind("NA", 0) == 0 && q == 4) {
      const std::string id = text.substr(2, 2) + text.substr(5);
      const auto known = labels_.find(id);
      return id + "NA" + (known == labels_.end() ? std::string(4, ' ') : known->second);
    }
    const size_t na = text.find("NA");
    if (na != std::string::npos && na > 0 && text.size() == na + 6) {
      labels_[text.substr(0, na)] = text.substr(na + 2);
      return "OK";
    }
    return "!";
  }

  void run() {
    std::string pending;
    while (!stop_) {
      pollfd pfd{pty_.master, POLLIN, 0};
      if (::poll(&pfd, 1, 10) <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(pty_.master, buf, sizeof buf);
      if (n <= 0) continue;
      std::lock_guard<std::mutex> lock(mx_);
      for (ssize_t i = 0; i < n; ++i) {
        raw_.push_back(buf[i]);
        if (buf[i] == '\r' || buf[i] == '\n') {
          frame(pending, buf[i]);
          pending.clear();
        } else {
          pending.push_back(buf[i]);
        }
      }
    }
  }

  PtyEnd pty_;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::mutex mx_;
  bool checksum_;
  std::deque<std::pair<bool, std::string>> scripted_;  // (raw, text)
  std::map<std::string, std::string> once_;
  std::vector<std::string> frames_;
  std::vector<std::string> wire_;
  std::string raw_;
  std::map<std::string, std::string> labels_;
  int bad_ = 0;
  std::thread thread_;
};

}  // namespace qmxtest
