// Test support: a controller board (front panel or changeover board) played on the
// master side of a pty. It reads every byte the unit writes, keeps the raw bytes,
// decodes link frames (F1 ... F2, strict: length, escapes, checksum, end byte) and
// boot-loader frames (F8 ..., escapes, table CRC), acknowledges link frames (F3) when
// asked, and answers the boot loader as a board would: 'b' with its program version
// and CRC, 'd' with 'd', each 'e' with 'g' (a status chosen by the test), and after an
// upload the new program's version. It sends link frames, boot-loader frames and
// single bytes. Its own encoders only: no program header.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace boardsim {

// The boards' table CRC (poly 0xC0C1 shifted left, byte step from the low end).
inline uint16_t table_crc(const std::string& data, uint16_t r = 0) {
  static uint16_t table[256];
  static bool built = false;
  if (!built) {
    for (int d = 0; d < 256; ++d) {
      uint16_t v = static_cast<uint16_t>(d << 8);
      for (int i = 0; i < 8; ++i) v = static_cast<uint16_t>((v & 0x8000) ? (v << 1) ^ 0xC0C1 : v << 1);
      table[d] = v;
    }
    built = true;
  }
  for (unsigned char b : data) r = static_cast<uint16_t>((r >> 8) ^ table[(b ^ r) & 0xFF]);
  return r;
}

// A link frame around `msg` as the board sends it.
inline std::string link_frame(const std::string& msg) {
  std::string out = "\xF1";
  const size_t n = msg.size();
  const char hi = static_cast<char>((n >> 7) & 0x7F), lo = static_cast<char>(n & 0x7F);
  out += hi;
  out += lo;
  uint16_t sum = static_cast<uint16_t>(static_cast<unsigned char>(hi) + static_cast<unsigned char>(lo));
  for (unsigned char b : msg) {
    sum = static_cast<uint16_t>(sum + b);
    if (b >= 0xF0) {
      out += '\xF0';
      out += static_cast<char>((b + 0x10) & 0xFF);
    } else {
      out += static_cast<char>(b);
    }
  }
  out += static_cast<char>((sum >> 7) & 0x7F);
  out += static_cast<char>(sum & 0x7F);
  out += '\xF2';
  return out;
}

// A boot-loader frame around `msg`.
inline std::string btl_frame(const std::string& msg) {
  std::string body;
  body += static_cast<char>(msg.size() & 0xFF);
  body += static_cast<char>((msg.size() >> 8) & 0xFF);
  body += msg;
  const uint16_t crc = table_crc(body);
  body += static_cast<char>(crc & 0xFF);
  body += static_cast<char>(crc >> 8);
  std::string out = "\xF8";
  for (unsigned char b : body) {
    if (b >= 0xF8 && b <= 0xFB) out += '\xF9';
    out += static_cast<char>(b);
  }
  return out;
}

inline std::string le16(unsigned v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                     static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
}

// A firmware file: the 32-byte header (version word = platform << 16 | version, its
// CRC by the boards' table CRC, spoilt when !good_crc) and the program.
inline std::string firmware_file(uint32_t version_word, uint32_t crc, const std::string& program,
                                 uint32_t start = 0x9D004000, bool good_crc = true) {
  std::string h = "TESTPGM ";
  h += le32(version_word);
  h += le32(static_cast<uint32_t>(program.size()));
  h += le32(start);
  h += le32(crc);
  h += le32(0);
  uint32_t header_crc = table_crc(h);
  if (!good_crc) header_crc ^= 1;
  h += le32(header_crc);
  return h + program;
}

class Board {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Board(int master) : fd_(master) {
    running_ = true;
    thread_ = std::thread([this] {
      realtime();
      run();
    });
  }
  ~Board() {
    running_ = false;
    thread_.join();
  }
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // ---- Behaviour ----
  std::atomic<bool> auto_ack{true};        // answer each good link frame with F3
  std::atomic<bool> btl_answer{true};      // answer the boot loader at all
  std::atomic<int> version{0xFFFF};        // the program the board reports ('c')
  std::atomic<int> crc{0xFFFF};
  std::atomic<int> after_upload_version{-1};  // reported after 'h' 0 (-1: unchanged)
  std::atomic<int> after_upload_crc{-1};
  std::function<int(int record)> write_status = [](int) { return 0; };  // 'g' Status per 'e'

  // ---- What the unit sent ----
  std::vector<std::string> frames() {
    std::lock_guard<std::mutex> hold(m_);
    return frames_;
  }
  std::vector<std::string> btl_messages() {
    std::lock_guard<std::mutex> hold(m_);
    return btl_;
  }
  std::string raw() {
    std::lock_guard<std::mutex> hold(m_);
    return raw_;
  }
  int bad_frames() {
    std::lock_guard<std::mutex> hold(m_);
    return bad_;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(m_);
    frames_.clear();
    btl_.clear();
    raw_.clear();
    bad_ = 0;
  }
  // Waits until pred() holds on the state, at most ms.
  bool wait(const std::function<bool()>& pred, long ms = 5000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> lock(m_);
    while (!pred_locked(pred)) {
      if (cv_.wait_until(lock, end) == std::cv_status::timeout) return pred_locked(pred);
    }
    return true;
  }
  bool wait_frames(size_t n, long ms = 5000) {
    return wait([&] { return frames_.size() >= n; }, ms);
  }
  bool wait_btl(size_t n, long ms = 5000) {
    return wait([&] { return btl_.size() >= n; }, ms);
  }
  bool wait_raw(size_t n, long ms = 5000) {
    return wait([&] { return raw_.size() >= n; }, ms);
  }

  // ---- Sending ----
  void send_raw(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(write_m_);
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void send_frame(const std::string& msg) { send_raw(link_frame(msg)); }
  void send_btl(const std::string& msg) { send_raw(btl_frame(msg)); }

 private:
  bool pred_locked(const std::function<bool()>& pred) { return pred(); }

  // A board has a processor of its own: it answers however busy the unit is. Its thread
  // runs above every real-time priority the unit's tasks take (the port's callback task
  // runs at 49, the highest task at the maximum less 2); at a normal priority those
  // tasks, and those of the other test programs run beside this one, keep it from
  // answering for longer than the boot loader's 1000 ms wait. Where real-time
  // scheduling is refused it keeps its priority.
  static void realtime() {
    sched_param p{};
    p.sched_priority = sched_get_priority_max(SCHED_RR) - 1;
    pthread_setschedparam(pthread_self(), SCHED_RR, &p);
  }

  void run() {
    while (running_) {
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char buf[512];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) byte(buf[i]);
    }
  }

  void note(const std::function<void()>& f) {
    {
      std::lock_guard<std::mutex> hold(m_);
      f();
    }
    cv_.notify_all();
  }

  void byte(unsigned char b) {
    note([&] { raw_ += static_cast<char>(b); });
    if (in_btl_) {
      btl_byte(b);
      return;
    }
    if (state_ == 0) {
      if (b == 0xF1) {
        state_ = 1;
        cur_.clear();
        wire_len_ = 0;
        sum_ = 0;
      } else if (b == 0xF8) {
        in_btl_ = true;
        btl_state_ = 0;
        btl_body_.clear();
        btl_dle_ = false;
      }
      return;  // F3, F4 and the boot-loader acknowledgements stay in raw()
    }
    // Inside a link frame: ACK/NAK bytes may come between its bytes.
    if (b == 0xF3 || b == 0xF4) return;
    switch (state_) {
      case 1:
        hi_ = b;
        sum_ = b;
        state_ = 2;
        break;
      case 2:
        wire_len_ = static_cast<size_t>(((hi_ & 0x7F) << 7) | (b & 0x7F));
        sum_ = static_cast<uint16_t>(sum_ + b);
        state_ = wire_len_ ? 3 : 5;
        break;
      case 3:
        if (b == 0xF0) {
          state_ = 4;
          break;
        }
        cur_ += static_cast<char>(b);
        sum_ = static_cast<uint16_t>(sum_ + b);
        if (cur_.size() == wire_len_) state_ = 5;
        break;
      case 4: {
        const unsigned char v = static_cast<unsigned char>((b - 0x10) & 0xFF);
        cur_ += static_cast<char>(v);
        sum_ = static_cast<uint16_t>(sum_ + v);
        state_ = cur_.size() == wire_len_ ? 5 : 3;
        break;
      }
      case 5:
        ok_ = b == ((sum_ >> 7) & 0x7F);
        state_ = 6;
        break;
      case 6:
        ok_ = ok_ && b == (sum_ & 0x7F);
        state_ = 7;
        break;
      case 7:
        state_ = 0;
        if (b == 0xF2 && ok_) {
          note([&] { frames_.push_back(cur_); });
          if (auto_ack) send_raw("\xF3");
        } else {
          note([&] { ++bad_; });
        }
        break;
      default:
        state_ = 0;
    }
  }

  // The unit's boot-loader frame after its F8 (escapes removed; CRC checked).
  void btl_byte(unsigned char b) {
    if (!btl_dle_ && b == 0xF9) {
      btl_dle_ = true;
      return;
    }
    if (!btl_dle_ && b == 0xF8) {
      // Inside a frame an F8 is always escaped: this one starts the next frame, and the
      // one before was cut off (the unit sends a frame again when its wait runs out).
      // Reading on as its data would swallow the new frame and every one after it.
      note([&] { ++bad_; });
      btl_body_.clear();
      return;
    }
    btl_dle_ = false;
    btl_body_ += static_cast<char>(b);
    if (btl_body_.size() < 2) return;
    const size_t len = static_cast<unsigned char>(btl_body_[0]) | (static_cast<unsigned char>(btl_body_[1]) << 8);
    if (btl_body_.size() < len + 4) return;
    in_btl_ = false;
    const std::string covered = btl_body_.substr(0, len + 2);
    const uint16_t want = table_crc(covered);
    const uint16_t got = static_cast<uint16_t>(static_cast<unsigned char>(btl_body_[len + 2]) |
                                               (static_cast<unsigned char>(btl_body_[len + 3]) << 8));
    if (want != got) {
      note([&] { ++bad_; });
      if (btl_answer) send_raw("\xFB");
      return;
    }
    const std::string msg = btl_body_.substr(2, len);
    note([&] { btl_.push_back(msg); });
    if (!btl_answer) return;
    send_raw("\xFA");
    answer_btl(msg);
  }

  void answer_btl(const std::string& msg) {
    if (msg.empty()) return;
    switch (msg[0]) {
      case 'b':
        send_btl(std::string("c") + le16(static_cast<unsigned>(version.load())) + le16(static_cast<unsigned>(crc.load())));
        break;
      case 'd':
        send_btl(msg);
        break;
      case 'e': {
        const int status = write_status(records_++);
        send_btl(std::string("g") + static_cast<char>(status));
        break;
      }
      case 'h':
        if (msg.size() > 1 && msg[1] == 0 && after_upload_version >= 0) {
          version = after_upload_version.load();
          crc = after_upload_crc.load();
        }
        break;
      default:
        break;
    }
  }

  int fd_;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::mutex m_;
  std::mutex write_m_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
  std::vector<std::string> btl_;
  std::string raw_;
  int bad_ = 0;
  // Link decoder (reader thread only).
  int state_ = 0;
  unsigned char hi_ = 0;
  size_t wire_len_ = 0;
  uint16_t sum_ = 0;
  bool ok_ = false;
  std::string cur_;
  // Boot-loader decoder.
  bool in_btl_ = false;
  int btl_state_ = 0;
  bool btl_dle_ = false;
  std::string btl_body_;
  int records_ = 0;
};

}  // namespace boardsim
