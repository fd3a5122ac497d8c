// libFuzzer target of the SMS-7000 driver's input paths. The first byte selects:
//   0  the receiver: the rest of the input is the router's byte stream (a byte 0xEE
//      followed by any byte stands for that byte with a line error); every few bytes
//      and at the end the reader takes and classifies every published message;
//   1  the classifier: the rest, as text, is a received message's text;
//   2  and 3  a "DQ" or an "AQ" reply's text after its keywords, read by the parser.
// Checked throughout: the ring positions stay in the ring, the buffer being filled is
// the one after the last published (or the last published itself when no frame is
// open), every message handed out is NUL-terminated inside its buffer, a parsed reply
// holds no more entries than it promises and its names fit their fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "drivers/layered/sms7appl.h"
#include "drivers/layered/sms7tran.h"

namespace {

constexpr size_t kMaxInput = 4096;
constexpr WORD kChannel = 0;

void check(bool ok) {
  if (!ok) abort();
}

void check_ring() {
  const CHAN_INFO& c = sms7000_chan_info[kChannel];
  check(c.rx_msg_get < SMS7_RX_BUFFERS && c.rx_msg_put1 < SMS7_RX_BUFFERS && c.rx_msg_put2 < SMS7_RX_BUFFERS);
  if (c.rxstate == RX_MSG)
    check(c.rx_msg_put1 == (c.rx_msg_put2 + 1) % SMS7_RX_BUFFERS && c.rx_msg_put1 != c.rx_msg_get);
  else
    check(c.rx_msg_put1 == c.rx_msg_put2);
  check(c.rxstate <= RX_NAK);
}

void read_all() {
  RX_MSG_INFO m = {};
  while (sms7000_rx_take(kChannel, &m)) {
    const char* data = sms7000_rx_msg_buf[kChannel][m.lock_handle].data;
    check(memchr(data, '\0', SMS7_RX_DATA) != nullptr);
    check(m.data_ptr >= data + 2 && m.data_ptr <= data + SMS7_RX_DATA);
    check(memchr(m.data_ptr, '\0', static_cast<size_t>(data + SMS7_RX_DATA + 1 - m.data_ptr)) != nullptr);
    check(m.type <= MSG_ER_B1_TA && m.type != MSG_NONE);
    sms7000e_release_message(kChannel, &m);
  }
  check(m.type == MSG_NONE);
}

void receiver(const uint8_t* data, size_t size) {
  sms7000e_transport_reset(kChannel);
  for (size_t i = 0; i < size; ++i) {
    bool error = false;
    uint8_t byte = data[i];
    if (byte == 0xEE && i + 1 < size) {
      error = true;
      byte = data[++i];
    }
    WORD code = 0;
    BOOL buffered = FALSE;
    SMS7000ServiceReceiver(kChannel, static_cast<char>(byte), error, &code, &buffered);
    check(code == 0xFFFF || code == 0 || (code >= 0x71 && code <= 0x77));
    check_ring();
    if (i % 97 == 96) read_all();
  }
  read_all();
}

void reply(const std::string& text, SMS7_MSG_TYPE type) {
  SMS7_REPLY r;
  if (!sms7000_reply_parse(text.c_str(), type, &r)) return;
  check(r.count < 32 && r.entries <= r.count);
  check(strnlen(r.destination, sizeof r.destination) < sizeof r.destination);
  check(strlen(r.destination) <= 21);
  for (WORD i = 0; i < r.entries; ++i) {
    check(strlen(r.entry[i].source) <= 21);
    check(strlen(r.entry[i].levels) <= 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sms7000_tables_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const uint8_t selector = data[0] % 4;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (selector) {
    case 0:
      receiver(data + 1, size - 1);
      break;
    case 1: {
      const char* content = nullptr;
      const SMS7_MSG_TYPE type = sms7000_classify(text.c_str(), &content);
      check(content >= text.c_str() && content <= text.c_str() + strlen(text.c_str()));
      check(type <= MSG_ER_B1_TA && type != MSG_NONE);
      break;
    }
    default:
      reply(text, selector == 2 ? MSG_DQ : MSG_AQ);
      break;
  }
  return 0;
}
